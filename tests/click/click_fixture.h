#pragma once

// What the click layer's tests share: a person as the window would give them, and bytes as the
// record file holds them.
#include "click/click.h"
#include "click/inputs.h"
#include "cp1251_text.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// Петров Иван Сергеевич, born on the picker's starting date.
inline click::Inputs petrov(std::optional<records::TestChoice> test = records::TestChoice::Genius)
{
    return { u"Петров", u"Иван", u"Сергеевич", click::kPickerStartDate, test };
}

// How a box advises saving a text in Windows-1251: with the platform's own editor.
inline const std::string kInWindows1251Editor =
#ifdef _WIN32
    "в Блокноте: «ANSI»";
#else
    "в gedit: «Сохранить как», кодировка «Кириллица (Windows-1251)»";
#endif
