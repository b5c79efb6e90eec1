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
    } catch (const records::ConvertError &error) {
        if (expected)
            std::abort();
        const std::string message(error.what());
        if (!message.starts_with('\'') || !message.ends_with("' is not a valid integer value"))
            std::abort();
    }
    return 0;
}
