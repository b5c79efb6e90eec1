#pragma once

#include "click/inputs.h"
#include "records/percent.h"
#include "records/record_buffer.h"
#include "records/registration.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace click {

// The birth picker's time of day, never changed from the one it was designed with: every birth
// text in the record file reads 16:26:01.
inline constexpr std::chrono::milliseconds kPickerTimeOfDay = std::chrono::hours(16)
    + std::chrono::minutes(26) + std::chrono::seconds(1) + std::chrono::milliseconds(948);

// The birth picker's date as designed, 30 December 2000: what it shows until a date is chosen.
inline constexpr std::chrono::year_month_day kPickerStartDate =
    std::chrono::year(2000) / std::chrono::December / 30;

// The birth value the record file stores for a date chosen in the picker.
[[nodiscard]] double birthValue(std::chrono::year_month_day date);

// The verdict window's two lines: "Петров Иван Сергеевич " and "гений 57%".
struct Verdict
{
    std::string namesLine;
    std::string verdictLine;
};

[[nodiscard]] std::string namesLine(const CheckedNames &names);
[[nodiscard]] std::string verdictLine(records::TestChoice test, std::int32_t storedPercent);

// An error text short enough for a message box: a hand-edited file can hold a megabyte-long
// percentage text, and a box that size would hang. Longer texts keep their first 1000 and last
// 500 characters.
[[nodiscard]] std::string shortenForBox(std::string_view message);

// What one press of "Тест" came to; a front end only shows it.
struct Outcome
{
    enum class Kind {
        MissingInputs, // nothing else happened; no message
        RefusedNames, // message holds the reasons; nothing was read or written
        Verdict,
        Failed, // message holds the error, shortened for a box
    };
    Kind kind = Kind::MissingInputs;
    MissingInputs missing; // after every press, for the labels
    std::vector<NameRefusal> refusals;
    Verdict verdict;
    std::string message;
    // What the person can do about it, for under the message; empty where there is nothing.
    std::string hint;
};

// What a press works with (records/registration.h): the record file, the lock's timeout, the
// draw (by default afresh from a clock-seeded generator) and the hooks.
using Settings = records::PressSettings;

// The test button's work, from the inputs to the verdict: checks the inputs and the names, looks
// the person up, and for a new person draws a percentage and registers it. Reads the record
// file afresh at every press: nothing read from it is trusted across presses.
class TestButton
{
public:
    explicit TestButton(Settings settings = {});

    [[nodiscard]] Outcome press(const Inputs &inputs);

private:
    // The record file's text between the load of a lookup and the save of a registration.
    records::RecordBuffer Memo1;

    Verdict lookUpOrRegister(const CheckedNames &names, double birth, records::TestChoice test);

    Settings settings;
};

} // namespace click
