// The line reader on any bytes: it either refuses the percentage text or gives fields that join
// back into the line; and a line written from any space-free texts reads back the same.
#include "fuzz_reference.h"

#include "records/errors.h"
#include "records/record_line.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Splits the input into four space-free texts and a percentage, all taken from the data.
void checkRoundTrip(std::string_view data)
{
    std::string parts[3];
    std::size_t part = 0;
    for (const char c : data) {
        if (c == '\n') {
            if (++part == 3)
                break;
        } else if (c != ' ' && c != '\r') {
            parts[part] += c;
        }
    }
    std::int32_t percent = 0;
    if (data.size() >= 4)
        std::memcpy(&percent, data.data() + data.size() - 4, 4);
    double birth = 0;
    if (data.size() >= 8)
        std::memcpy(&birth, data.data(), 8);

    const std::string line =
        records::FormatRecordLine(parts[0], parts[1], parts[2], birth, percent);
    const records::Tchel chel = records::ParseRecordLine(line);
    if (chel.Surname != parts[0] || chel.Name != parts[1] || chel.Patronymic != parts[2]
        || chel.Birth != records::TimeToStr(birth) || chel.Percent != percent)
        std::abort();
}

void checkReader(std::string_view data)
{
    const std::string line(data);
    const auto expected = reference::fields(line);
    try {
        const records::Tchel chel = records::ParseRecordLine(line);
        if (chel.Surname != expected[0] || chel.Name != expected[1]
            || chel.Patronymic != expected[2] || chel.Birth != expected[3])
            std::abort();
        const auto percent = reference::strToInt(expected[4]);
        if (!percent || *percent != chel.Percent)
            std::abort();
    } catch (const records::RecordError &) {
        if (reference::strToInt(expected[4]))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    checkReader(bytes);
    checkRoundTrip(bytes);
    return 0;
}
