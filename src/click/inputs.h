#pragma once

#include "records/percent.h"

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace click {

// What the person entered, as the window holds it.
struct Inputs
{
    std::u16string surname;
    std::u16string name;
    std::u16string patronymic;
    std::chrono::year_month_day birthDate;
    std::optional<records::TestChoice> test; // none while neither test is chosen
};

// Which inputs are missing; every check runs, so each label can show its own input's state.
// Empty means no characters at all: a name of spaces is there, and is then refused as a name.
struct MissingInputs
{
    bool surname = false;
    bool name = false;
    bool patronymic = false;
    bool test = false;

    [[nodiscard]] bool any() const { return surname || name || patronymic || test; }
    friend bool operator==(const MissingInputs &, const MissingInputs &) = default;
};

[[nodiscard]] MissingInputs missingInputs(const Inputs &inputs);

enum class NameField { Surname, Name, Patronymic };

// "Фамилия", "Имя" or "Отчество", as messages name the fields.
[[nodiscard]] std::string_view fieldTitle(NameField field);

struct NameRefusal
{
    NameField field;
    std::string reason; // UTF-8, e.g. "содержит пробел, …"
};

// A name as the record file stores it (Windows-1251) and as the verdict shows it (UTF-8).
struct StorableName
{
    std::string stored;
    std::string shown;
};

struct CheckedNames
{
    std::array<StorableName, 3> names; // surname, name, patronymic; valid without refusals
    std::vector<NameRefusal> refusals; // in field order
};

// Takes white space off both ends of each name, composes what Windows-1251 stores composed, and
// refuses what the record file cannot carry. The file has no quoting: a space would split the
// line into other fields, and a line that cannot be read back stops every later lookup.
// Invisible characters would make two names that look the same two persons.
[[nodiscard]] CheckedNames checkNames(const Inputs &inputs);

// Why the record file cannot carry this name (trimmed and composed), or an empty text.
[[nodiscard]] std::string whyNotStorable(std::u32string_view name);

// The message box text for refused names, one line for each.
[[nodiscard]] std::string refusalMessage(const std::vector<NameRefusal> &refusals);

} // namespace click
