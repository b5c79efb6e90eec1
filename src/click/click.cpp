#include "click/click.h"

#include "click/messages.h"

#include "records/conversion.h"
#include "records/errors.h"
#include "records/record_file.h"
#include "records/record_line.h"

#include <cassert>
#include <chrono>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace click {

namespace {

// The byte offset of the character after the first count characters of a UTF-8 text.
std::size_t afterCharacters(std::string_view text, std::size_t count)
{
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
    const std::size_t headEnd = afterCharacters(message, longest / 2);
    const std::size_t tailStart = afterCharacters(message, count - longest / 4);
    return std::string(message.substr(0, headEnd)) + " … " + std::string(message.substr(tailStart));
}

TestButton::TestButton(Settings given) : settings(std::move(given))
{
    if (!settings.draw)
        settings.draw = [] {
            records::Randomize();
            return records::DrawPercent();
        };
}

Outcome TestButton::press(const Inputs &inputs)
{
    Outcome outcome;
    outcome.missing = missingInputs(inputs);
    if (outcome.missing.any())
        return outcome;
    CheckedNames names = checkNames(inputs);
    if (!names.refusals.empty()) {
        outcome.kind = Outcome::Kind::RefusedNames;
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

records::LookupResult TestButton::lookUpSteadily(records::RecordFile &file,
                                                 const CheckedNames &names, double birth)
{
    const std::string &surname = names.names[0].stored;
    const std::string &name = names.names[1].stored;
    const std::string &patronymic = names.names[2].stored;
    const auto deadline = std::chrono::steady_clock::now() + settings.lockTimeout;
    // A last line without a break counts once a second read finds it as it was.
    std::string lastLine;
    bool lastLineSeen = false;
    for (;;) {
        records::LookupResult person;
        std::exception_ptr unreadable; // a line torn by the writer reads as a broken one
        try {
            person = records::FindPercent(Memo1, file, surname, name, patronymic, birth);
        } catch (const records::ConvertError &) {
            unreadable = std::current_exception();
        } catch (const records::EncodingError &) {
            unreadable = std::current_exception();
        }
        const std::string_view text = Memo1.text();
        const bool steady = file.steady();
        const bool whole = text.empty() || text.ends_with('\n');
        const std::string_view last = text.substr(text.find_last_of('\n') + 1);
        if (steady && (whole || (lastLineSeen && last == lastLine))) {
            if (unreadable)
                std::rethrow_exception(unreadable);
            return person;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            throw records::FileOpenError(file.path(), records::Reason(records::Cause::BeingWritten),
                                         records::ErrorKind::BeingWritten);
        lastLine = steady ? std::string(last) : std::string();
        lastLineSeen = steady;
        if (settings.whileWaiting)
            settings.whileWaiting();
        // A writer caught in the act is read again soon; a last line without a break only once
        // it has held still a while, longer than a writer pauses between its pieces.
        std::this_thread::sleep_for(std::chrono::milliseconds(steady ? 30 : 5));
        if (!file.reopen())
            throw records::RecordFileMissing(
                file.path(), std::make_error_code(std::errc::no_such_file_or_directory), {});
    }
}

Verdict TestButton::lookUpOrRegister(const CheckedNames &names, double birth,
                                     records::TestChoice test)
{
    const std::string &surname = names.names[0].stored;
    const std::string &name = names.names[1].stored;
    const std::string &patronymic = names.names[2].stored;
    // Another program writing the file in place meanwhile (an editor saving) makes a save refuse:
    // the registration is made again on what it wrote, for as long as a lock is waited for.
    const auto deadline = std::chrono::steady_clock::now() + settings.lockTimeout;
    for (int attempt = 1;; ++attempt) {
        try {
            records::RecordFile file(settings.recordFile, settings.lockTimeout);
            file.setStepHook(settings.step);
            file.step(records::Step::Opened);
            records::LookupResult person = lookUpSteadily(file, names, birth);
            file.step(records::Step::Read);
            if (person.found)
                return { namesLine(names), verdictLine(test, person.percent) };
            // Read without the lock: another copy may have registered the person since. A new
            // person is drawn only from the file as it stands under the lock, read again.
            if (file.lock(settings.whileWaiting) == records::LockOutcome::Reopened)
                person = lookUpSteadily(file, names, birth);
            // The person is new in the file as every copy's last save left it.
            assert(file.locked());
            file.step(records::Step::ReadLocked);
            if (!person.found) {
                person.percent = settings.draw();
                Memo1.appendRecord(
                    records::FormatRecordLine(surname, name, patronymic, birth, person.percent));
                Memo1.save(file);
            }
            return { namesLine(names), verdictLine(test, person.percent) };
        } catch (const records::RecordFileReplaced &) {
            // Nothing was written over what the other program wrote.
            if (attempt >= 3 && std::chrono::steady_clock::now() >= deadline)
                throw;
        }
    }
}

} // namespace click
