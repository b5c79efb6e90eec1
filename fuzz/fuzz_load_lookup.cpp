// Load, lookup and save over arbitrary file bytes: the load gives the normalised text, the
// lookup agrees with a plain reference scan and never changes the file, and a save writes back
// exactly the loaded text.
#include "fuzz_reference.h"

#include "click/click.h"
#include "records/errors.h"
#include "records/percent.h"
#include "records/record_line.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {

// The birth picker's designed value, as the click layer makes it.
const double kBirth = click::birthValue(click::kPickerStartDate);

std::string readFile(const std::filesystem::path &path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        std::abort();
    return std::string(std::istreambuf_iterator<char>(file), {});
}

void writeFile(const std::filesystem::path &path, std::string_view bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file.write(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        std::abort();
}

// A folder of this process's own for the record file.
std::filesystem::path folder()
{
    const auto made =
        std::filesystem::temp_directory_path() / ("fuzz_load_lookup-" + std::to_string(::getpid()));
    std::filesystem::create_directories(made);
    return made;
}

struct Expected
{
    bool error = false;
    bool utf8 = false; // the error is a line saved in UTF-8
    bool mark = false; // the error is the text's byte-order mark
    bool found = false;
    std::int32_t percent = 0;
};

Expected referenceLookup(const std::string &text, const std::vector<std::string> &key)
{
    Expected expected;
    if (reference::startsWithMark(text)) {
        expected.error = expected.mark = true;
        return expected;
    }
    for (const std::string &line : reference::lines(text)) {
        if (line.empty())
            break;
        if (reference::savedAsUtf8(line))
            return { true, true, false, 0 };
        const auto fields = reference::fields(line);
        const auto percent = reference::strToInt(fields[4]);
        if (!percent)
            return { true, false, false, 0 };
        if (fields[0] == key[0] && fields[1] == key[1] && fields[2] == key[2]
            && fields[3] == key[3]) {
            expected.found = true;
            expected.percent = *percent;
        }
    }
    return expected;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const std::filesystem::path path = folder() / "dat.tsx";
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    writeFile(path, bytes);

    const std::string normal = reference::normalise(bytes);
    const auto lines = reference::lines(normal);
    // Look up the person of the first line, so that matches happen often.
    std::vector<std::string> key =
        lines.empty() ? std::vector<std::string>(5) : reference::fields(lines[0]);
    key[3] = records::TimeToStr(kBirth);
    const Expected expected = referenceLookup(normal, key);

    // Every scan path the processor has must agree with the reference.
    records::RecordBuffer memo;
    for (const records::ScanPath scanPath : records::availableScanPaths()) {
        records::forceScanPath(scanPath);
        records::RecordFile lookedUp(path);
        try {
            const auto result =
                records::FindPercent(memo, lookedUp, key[0], key[1], key[2], kBirth);
            if (expected.error || result.found != expected.found
                || result.percent != expected.percent)
                std::abort();
        } catch (const records::RecordError &error) {
            if (error.kind() == records::ErrorKind::NotANumber) {
                if (!expected.error || expected.utf8 || expected.mark)
                    std::abort();
            } else {
                const bool mark = error.kind() == records::ErrorKind::Marked;
                if (!expected.error || mark != expected.mark || (!mark && !expected.utf8)
                    || (!mark && error.kind() != records::ErrorKind::SavedAsUtf8))
                    std::abort();
            }
        }
        if (memo.text() != normal || readFile(path) != bytes)
            std::abort();
    }

    records::RecordFile file(path);
    memo.save(file);
    if (readFile(path) != normal)
        std::abort();
    return 0;
}
