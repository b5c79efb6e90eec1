// The integer conversion agrees with the reference on every text, accepted or refused, and its
// error names the text.
#include "fuzz_reference.h"

#include "records/conversion.h"
#include "records/errors.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const auto expected = reference::strToInt(text);
    const auto actual = records::TryStrToInt(text);
    if (expected != actual)
        std::abort();
    try {
        const std::int32_t value = records::StrToInt(text);
        if (!expected || value != *expected)
            std::abort();
        // What IntToStr writes reads back to the same value.
        if (records::TryStrToInt(records::IntToStr(value)) != value)
            std::abort();
    } catch (const records::RecordError &error) {
        if (expected)
            std::abort();
        // A short text is named whole: every byte one character (a NUL its symbol).
        std::size_t characters = 0;
        for (const char byte : error.reason().text)
            characters += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
        if (text.size() <= 1600 && characters != text.size())
            std::abort();
    }
    return 0;
}
