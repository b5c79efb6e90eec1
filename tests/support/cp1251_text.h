#pragma once

// Text as the record file holds it: the Windows-1251 bytes of a UTF-16 text, through the
// program's encoder, which cp1251_test.cpp checks against the code page's own table.
#include "records/cp1251.h"

#include <string>
#include <string_view>

inline std::string cp1251(std::u16string_view text)
{
    return records::encodeCp1251(text).value();
}
