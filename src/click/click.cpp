/*
 * Carries one press from raw inputs to a finished Outcome, each stage returning early with its own
 * kind. Missing inputs and refused names end the press before the record file is reached; after
 * that, the encoded names and the birth value go to the records library, whose errors become a
 * message and a hint instead of leaving press. The text buffer and the settings are the state kept
 * between presses.
 */
#include "click/click.h"

#include "click/messages.h"

#include "records/conversion.h"
#include "records/errors.h"
#include "records/record_line.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace click {

namespace {

// The byte offset of the character after the first count characters of a UTF-8 text.
std::size_t afterCharacters(std::string_view text, std::size_t count)
{
    // A byte not of the form 10xxxxxx starts a character, and seen is compared before it grows. In
    // "дурак" with count 2 the starts at bytes 0 and 2 are passed, and byte 4 is returned.
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count)
            return i;
    return text.size();
}

std::size_t characterCount(std::string_view text)
{
    std::size_t count = 0;
    for (const char byte : text)
        count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    return count;
}

} // namespace

double birthValue(std::chrono::year_month_day date)
{
    return records::DateTimeValue(date, kPickerTimeOfDay);
}

std::string namesLine(const CheckedNames &names)
{
    std::string line;
    for (const StorableName &name : names.names)
        line += name.shown + ' ';
    return line;
}

std::string verdictLine(records::TestChoice test, std::int32_t storedPercent)
{
    return (test == records::TestChoice::Genius ? "гений " : "дурак ")
        + records::IntToStr(records::ShownPercent(storedPercent, test)) + '%';
}

std::string shortenForBox(std::string_view message)
{
    constexpr std::size_t longest = 2000;
    const std::size_t count = characterCount(message);
    if (count <= longest)
        return std::string(message);
    // Both cuts fall on character starts, so no letter is split. A message of 3000 characters
    // keeps 0 to 999 and 2500 to 2999; above 2000 the two parts cannot overlap.
    const std::size_t headEnd = afterCharacters(message, longest / 2);
    const std::size_t tailStart = afterCharacters(message, count - longest / 4);
    return std::string(message.substr(0, headEnd)) + " … " + std::string(message.substr(tailStart));
}

TestButton::TestButton(Settings given) : settings(std::move(given))
{
    // A draw given by the caller stays; the default one seeds anew at every draw.
    if (!settings.draw)
        settings.draw = [] {
            records::Randomize();
            return records::DrawPercent();
        };
}

Outcome TestButton::press(const Inputs &inputs)
{
    // The kind starts as MissingInputs, so the first return below needs to set only the missing
    // flags.
    Outcome outcome;
    outcome.missing = missingInputs(inputs);
    if (outcome.missing.any())
        return outcome;
    CheckedNames names = checkNames(inputs);
    if (!names.refusals.empty()) {
        outcome.kind = Outcome::Kind::RefusedNames;
        // The message is built before the refusals are moved out below.
        outcome.message = refusalMessage(names.refusals);
        outcome.hint = "Исправьте отмеченное поле и нажмите «Тест» ещё раз.";
        outcome.refusals = std::move(names.refusals);
        return outcome;
    }
    try {
        outcome.verdict = lookUpOrRegister(names, birthValue(inputs.birthDate), *inputs.test);
        outcome.kind = Outcome::Kind::Verdict;
    } catch (const records::RecordError &error) {
        outcome.kind = Outcome::Kind::Failed;
        outcome.message = shortenForBox(messageFor(error));
        outcome.hint = hintFor(error, settings.recordFile);
    } catch (const std::exception &error) {
        // Nothing of the records' own (memory ran out): the library's text, with no way out.
        outcome.kind = Outcome::Kind::Failed;
        outcome.message = shortenForBox(error.what());
    }
    return outcome;
}

Verdict TestButton::lookUpOrRegister(const CheckedNames &names, double birth,
                                     records::TestChoice test)
{
    const records::PersonKeys person { names.names[0].stored, names.names[1].stored,
                                       names.names[2].stored, birth };
    return { namesLine(names),
             verdictLine(test, records::LookUpOrRegister(Memo1, settings, person)) };
}

} // namespace click
