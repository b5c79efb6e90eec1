#include "click/click.h"

#include "records/conversion.h"
#include "records/errors.h"
#include "records/record_file.h"
#include "records/record_line.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <string>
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

TestButton::TestButton(Settings settings) : settings(std::move(settings))
{
    if (!this->settings.draw)
        this->settings.draw = [] {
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
    } catch (const std::exception &error) {
        outcome.kind = Outcome::Kind::Failed;
        outcome.message = shortenForBox(error.what());
        outcome.hint = hintFor(error);
    }
    return outcome;
}

std::string TestButton::hintFor(const std::exception &error) const
{
    const auto *failure = dynamic_cast<const records::RecordError *>(&error);
    if (!failure)
        return {};
    const auto utf8 = [](const std::filesystem::path &path) {
        const std::u8string text = path.u8string();
        return std::string(text.begin(), text.end());
    };
    std::error_code ignored;
    std::filesystem::path file = std::filesystem::absolute(settings.recordFile, ignored);
    if (file.empty())
        file = settings.recordFile;
    file.make_preferred();
    const std::string folder = utf8(file.parent_path());
    const std::string name = utf8(file.filename());
    const std::string again = " и нажмите «Тест» ещё раз.";
    const std::string notSaved = "Ответ не сохранён, файл записей не изменён. ";

    using records::ErrorKind;
    switch (failure->kind()) {
    case ErrorKind::NotANumber: {
        const auto &convert = static_cast<const records::ConvertError &>(*failure);
        return (convert.line() ? "Строка " + std::to_string(convert.line()) + " файла «"
                               : std::string("Строка файла «"))
            + utf8(file)
            + "» не читается: в её конце должен стоять процент, целое число. Исправьте или "
              "удалите эту строку в текстовом редакторе, сохранив файл в кодировке "
              "Windows-1251,"
            + again;
    }
    case ErrorKind::SavedAsUtf8:
        return "Откройте файл «" + utf8(file)
            + "» в текстовом редакторе и сохраните его в кодировке Windows-1251 (в Блокноте: "
              "«ANSI»),"
            + again;
    case ErrorKind::Missing: {
        const auto &missing = static_cast<const records::RecordFileMissing &>(*failure);
        // A new empty file would be saved over the records the leftover holds.
        if (!missing.leftover().empty())
            return "Сохранение ответа было прервано, и все записи остались в скрытом файле «"
                + records::displayPath(missing.leftover())
                + "». Не создавайте новый файл: переименуйте этот файл в " + name
#ifdef _WIN32
                + " (сначала сделайте его видимым: в его свойствах снимите «Скрытый»)"
#endif
                + again;
        return "Программа хранит ответы в файле " + name
            + " в папке, из которой её запустили, и сама его не создаёт. Создайте в папке «"
            + folder + "» пустой файл " + name + again;
    }
    case ErrorKind::CannotOpen:
        return "Проверьте, что файл «" + utf8(file) + "» доступен вам для чтения," + again;
    case ErrorKind::HeldOpen:
        return "Файл «" + utf8(file)
            + "» открыт в другой программе, которая не даёт его заменить: закройте её" + again;
    case ErrorKind::LockBusy:
        return "Подождите, пока другая программа закончит работу с файлом записей," + again;
    case ErrorKind::OtherUsersFile:
        return notSaved + "Файл " + name + " принадлежит другому пользователю, а папка «" + folder
            + "» позволяет заменять файлы только их владельцам. Попросите владельца файла "
              "(или папки) перенести его в папку без такого ограничения либо запускайте "
              "программу в своей папке со своей копией файла.";
    case ErrorKind::Replaced:
        return notSaved + "Пока программа записывала ответ, файл " + name
            + " заменила другая программа. Нажмите «Тест» ещё раз: ответ будет записан в новый "
              "файл.";
    case ErrorKind::LockPlanted:
        return notSaved
            + "Этот файл блокировки создал не тот, кто может писать в файл записей. Попросите "
              "владельца папки удалить его, или сделайте файл "
            + name
            + " недоступным для чтения тем, кто не может в него писать: тогда файл блокировки не "
              "нужен.";
    case ErrorKind::CannotCreate:
    case ErrorKind::LockUnusable:
        return "Ответ не сохранён. Проверьте, что папка «" + folder + "» и файл " + name
            + " доступны вам для записи и на диске есть место," + again;
    case ErrorKind::TooLarge:
        return "Файл «" + utf8(file)
            + "» больше, чем программа может прочитать. Перенесите старые записи в другой файл"
            + again;
    case ErrorKind::UnstorableField:
        break;
    }
    return {};
}

Verdict TestButton::lookUpOrRegister(const CheckedNames &names, double birth,
                                     records::TestChoice test)
{
    const std::string &surname = names.names[0].stored;
    const std::string &name = names.names[1].stored;
    const std::string &patronymic = names.names[2].stored;
    for (int attempt = 1;; ++attempt) {
        try {
            records::RecordFile file(settings.recordFile, settings.lockTimeout);
            const auto lookup = [&] {
                return records::FindPercent(Memo1, file, surname, name, patronymic, birth);
            };
            records::LookupResult person = lookup();
            // Read without the lock; a new person is drawn only from the file as it stands
            // once the lock is held, which another copy may have changed meanwhile.
            if (!person.found && file.lock(settings.whileWaiting) == records::LockOutcome::Reopened)
                person = lookup();
            if (!person.found) {
                person.percent = settings.draw();
                Memo1.appendRecord(
                    records::FormatRecordLine(surname, name, patronymic, birth, person.percent));
                Memo1.save(file);
            }
            return { namesLine(names), verdictLine(test, person.percent) };
        } catch (const records::RecordFileReplaced &) {
            // Another copy saved in between, its lock broken by hand: nothing was written over
            // it, and this registration is made again on what it saved.
            if (attempt == 3)
                throw;
        }
    }
}

} // namespace click
