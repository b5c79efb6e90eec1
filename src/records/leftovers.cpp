#include "records/leftovers.h"

#include "records/conversion.h"

#include <ctime>
#include <optional>
#include <unordered_set>
#include <vector>

namespace records {

namespace {

// The lines of text without their breaks; torn tells whether the last one had none.
std::vector<std::string_view> linesOf(std::string_view text, bool &torn)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    torn = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.push_back(text.substr(start, i - start));
        // CR LF is one break: in "a\r\nb" i moves from 1 to 2 and start becomes 3, so no empty
        // line appears between.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    // After a final break start equals the size, so no extra line is added.
    if (start < text.size()) {
        lines.push_back(text.substr(start));
        torn = true;
    }
    return lines;
}

// Whether a line is one a registration writes: four fields, and a figure from 0 to 100.
bool recordLine(std::string_view line)
{
    std::size_t at = 0;
    for (int field = 0; field < 4; ++field) {
        at = line.find(' ', at);
        if (at == std::string_view::npos)
            return false;
        ++at;
    }
    const std::optional<std::int32_t> figure = TryStrToInt(line.substr(at));
    return figure && *figure >= 0 && *figure <= 100;
}

} // namespace

bool everyLineIn(std::string_view leftover, std::string_view records, bool allowTornEnd)
{
    bool torn = false;
    std::vector<std::string_view> wanted = linesOf(leftover, torn);
    if (!wanted.empty() && (torn ? allowTornEnd : recordLine(wanted.back())))
        wanted.pop_back();
    bool ignored = false;
    const std::vector<std::string_view> have = linesOf(records, ignored);
    const std::unordered_set<std::string_view> known(have.begin(), have.end());
    for (const std::string_view line : wanted)
        if (!line.empty() && !known.contains(line))
            return false;
    return true;
}

std::string conflictName(std::string_view name, std::chrono::system_clock::time_point when, int n)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local {};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string result(name);
    result.append(".conflict-").append(stamp);
    // Calls within one second share a stamp; only n tells them apart.
    if (n > 0)
        result.append("-").append(std::to_string(n));
    return result;
}

} // namespace records
