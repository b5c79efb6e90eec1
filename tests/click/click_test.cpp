#include "click/click.h"

#include "click_fixture.h"

#include "file_fixture.h"
#include "records/cp1251.h"
#include "records/leftovers.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif
#ifdef __linux__
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using click::NameField;
using click::Outcome;
using records::TestChoice;

const std::string kPetrovLine = cp1251(u"Петров Иван Сергеевич 16:26:01 ");

TEST(NameRulesTest, EveryRefusedFieldIsNamedInOneMessage)
{
    click::TestButton button;
    click::Inputs inputs = petrov();
    inputs.surname = u"Müller";
    inputs.patronymic = u"Zoë";
    const Outcome outcome = button.press(inputs);
    ASSERT_EQ(outcome.kind, Outcome::Kind::RefusedNames);
    ASSERT_EQ(outcome.refusals.size(), 2u);
    EXPECT_EQ(outcome.refusals[0].field, NameField::Surname);
    EXPECT_EQ(outcome.refusals[1].field, NameField::Patronymic);
    EXPECT_EQ(outcome.message,
              "Эти данные нельзя сохранить в файле записей:\n"
              "«Фамилия» содержит знак «ü» (U+00FC), которого нет в кодировке Windows-1251.\n"
              "«Отчество» содержит знак «ë» (U+00EB), которого нет в кодировке Windows-1251.");
}

TEST(VerdictTextTest, TheVerdictLineShowsTheChosenTestsPercentage)
{
    const struct
    {
        TestChoice test;
        std::int32_t stored;
        const char *line;
    } rows[] = {
        { TestChoice::Genius, 57, "гений 57%" },
        { TestChoice::Fool, 57, "дурак 43%" },
        { TestChoice::Genius, 0, "гений 0%" },
        { TestChoice::Fool, 0, "дурак 100%" },
        { TestChoice::Fool, 150, "дурак -50%" }, // hand-edited
        { TestChoice::Fool, INT32_MIN, "дурак 2147483748%" },
    };
    for (const auto &row : rows)
        EXPECT_EQ(click::verdictLine(row.test, row.stored), row.line);
}

TEST(ShortenForBoxTest, LongTextsKeepTheirHeadAndTailWholeCharacters)
{
    EXPECT_EQ(click::shortenForBox("Cannot open file"), "Cannot open file");
    const std::string exactly(2000, 'x');
    EXPECT_EQ(click::shortenForBox(exactly), exactly);

    // Two-byte letters count as one character each and are never cut in half.
    std::string head, middle, tail;
    for (int i = 0; i < 1000; ++i)
        head += "ж";
    for (int i = 0; i < 501; ++i)
        middle += "7";
    for (int i = 0; i < 500; ++i)
        tail += "щ";
    EXPECT_EQ(click::shortenForBox(head + middle + tail), head + " … " + tail);
    std::string huge = "'";
    huge.append(1 << 20, '7');
    huge += "' is not a valid integer value";
    const std::string shortened = click::shortenForBox(huge);
    EXPECT_EQ(shortened.substr(0, 1000), huge.substr(0, 1000));
    EXPECT_EQ(shortened.substr(1000, 5), " … ");
    EXPECT_EQ(shortened.substr(1005), huge.substr(huge.size() - 500));
}

// The whole press against a record file in a fresh folder: what the front end would show, and
// the bytes on disk.
class TestButtonTest : public FileFixture
{
protected:
    click::Settings settings(std::int32_t drawn = 57) const
    {
        click::Settings settings;
        settings.recordFile = path("dat.tsx");
        settings.lockTimeout = std::chrono::milliseconds(50);
        settings.draw = [drawn] { return drawn; };
        return settings;
    }
};

TEST_F(TestButtonTest, ANewPersonIsDrawnRegisteredAndThenKnown)
{
    write("dat.tsx", "x y z 16:26:01 5");
    click::TestButton button(settings(57));
    const Outcome first = button.press(petrov());
    ASSERT_EQ(first.kind, Outcome::Kind::Verdict) << first.message;
    EXPECT_EQ(first.verdict.namesLine, "Петров Иван Сергеевич ");
    EXPECT_EQ(first.verdict.verdictLine, "гений 57%");
    // The file ended without a line break and still does.
    EXPECT_EQ(read("dat.tsx"), "x y z 16:26:01 5\r\n" + kPetrovLine + "57");

    // Known now, also to a fresh copy of the program, which would draw 3: the file stays.
    click::TestButton other(settings(3));
    const Outcome again = other.press(petrov(TestChoice::Fool));
    EXPECT_EQ(again.verdict.verdictLine, "дурак 43%");
    // Another birth date is the same person: only the time of day is stored.
    click::Inputs otherDate = petrov();
    otherDate.birthDate = std::chrono::year(1977) / std::chrono::August / 9;
    EXPECT_EQ(other.press(otherDate).verdict.verdictLine, "гений 57%");
    EXPECT_EQ(read("dat.tsx"), "x y z 16:26:01 5\r\n" + kPetrovLine + "57");
}

TEST_F(TestButtonTest, TrimmedAndComposedNamesAreTheStoredPerson)
{
    write("dat.tsx", cp1251(u"Йонов Иван Сергеевич 16:26:01 57\r\n"));
    click::Inputs inputs = petrov();
    inputs.surname = u" И\u0306онов ";
    const Outcome outcome = click::TestButton(settings(3)).press(inputs);
    EXPECT_EQ(outcome.verdict.namesLine, "Йонов Иван Сергеевич ");
    EXPECT_EQ(outcome.verdict.verdictLine, "гений 57%");
    EXPECT_EQ(read("dat.tsx"), cp1251(u"Йонов Иван Сергеевич 16:26:01 57\r\n"));
}

// Whatever the program registers, it can read back, and so can every later click: names whose
// Windows-1251 line happens to be valid UTF-8 of letters Windows-1251 lacks (С then і reads as
// U+0473) are registered and found like any; the rare ones whose line would read as UTF-8 of
// letters it has (Р then ° reads as а), which the lookup takes for a line an editor saved in
// UTF-8, are refused before anything is written.
TEST_F(TestButtonTest, EveryRegisteredLineReadsBackForEveryone)
{
    struct Case
    {
        const char *what;
        click::Inputs person;
        bool registers;
    };
    const auto named = [](std::u16string surname, std::u16string name, std::u16string patronymic) {
        click::Inputs inputs = petrov();
        inputs.surname = std::move(surname);
        inputs.name = std::move(name);
        inputs.patronymic = std::move(patronymic);
        return inputs;
    };
    const Case cases[] = {
        { "С and і, valid UTF-8 of U+0473", named(u"Сі", u"Ті", u"Ві"), true },
        { "a Latin name beside it", named(u"Сі", u"Wei", u"-"), true },
        { "Р and °, UTF-8 of а", named(u"Р°", u"Wei", u"-"), false },
        { "UTF-8 of а beside UTF-8 of U+0473", named(u"Р°Сі", u"Wei", u"-"), true },
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.what);
        write("dat.tsx", "");
        const Outcome first = click::TestButton(settings(31)).press(row.person);
        if (!row.registers) {
            EXPECT_EQ(first.kind, Outcome::Kind::RefusedNames);
            ASSERT_EQ(first.refusals.size(), 1u);
            EXPECT_EQ(first.refusals[0].field, click::NameField::Surname);
            EXPECT_NE(first.message.find("UTF-8"), std::string::npos) << first.message;
            EXPECT_EQ(read("dat.tsx"), "");
            continue;
        }
        EXPECT_EQ(first.kind, Outcome::Kind::Verdict) << first.message;
        // The same person again, and another person after that line.
        EXPECT_EQ(click::TestButton(settings(64)).press(row.person).verdict.verdictLine,
                  "гений 31%");
        const Outcome other = click::TestButton(settings(12)).press(petrov());
        EXPECT_EQ(other.verdict.verdictLine, "гений 12%") << other.message;
    }
}

TEST_F(TestButtonTest, NothingIsReadOrWrittenForMissingOrRefusedInputs)
{
    // No record file at all: a press that reached it would fail.
    click::TestButton button(settings());
    click::Inputs missing = petrov(std::nullopt);
    missing.name.clear();
    const Outcome incomplete = button.press(missing);
    EXPECT_EQ(incomplete.kind, Outcome::Kind::MissingInputs);
    EXPECT_EQ(incomplete.missing, (click::MissingInputs { false, true, false, true }));
    EXPECT_TRUE(incomplete.message.empty());

    click::Inputs spaced = petrov();
    spaced.surname = u"Римский Корсаков";
    EXPECT_EQ(button.press(spaced).kind, Outcome::Kind::RefusedNames);
    EXPECT_EQ(entries(), "");
}

TEST_F(TestButtonTest, FailuresEndThePressWithTheTextForTheBox)
{
    const Outcome missing = click::TestButton(settings()).press(petrov());
    EXPECT_EQ(missing.kind, Outcome::Kind::Failed);
    // The system's reason follows, in its own words.
    EXPECT_EQ(missing.message.rfind("Cannot open file \"" + path("dat.tsx").string() + "\". ", 0),
              0u)
        << missing.message;
    EXPECT_FALSE(fs::exists(path("dat.tsx")));

    const std::string unreadable = cp1251(u"Сидоров Пётр Ильич 16:26:01 57 \r\n");
    write("dat.tsx", unreadable);
    const Outcome failed = click::TestButton(settings()).press(petrov());
    EXPECT_EQ(failed.kind, Outcome::Kind::Failed);
    EXPECT_EQ(failed.message, "'57 ' is not a valid integer value");
    EXPECT_EQ(read("dat.tsx"), unreadable);
}

#ifndef _WIN32
// Another copy, its lock broken by hand, saves while this press saves: this press never saves
// over it, makes its registration again on what the other saved, and where that keeps
// happening, ends with a box that says so. (On Windows a registration holds the file so that
// nothing can be renamed over it meanwhile.)
TEST_F(TestButtonTest, AFileReplacedDuringTheSaveIsExtendedOrNamed)
{
    struct Case
    {
        const char *what;
        int replacements; // by the other copy, one in each of this press's tries
        Outcome::Kind kind;
        std::string saved;
    };
    const std::string theirs = "Other Ivan Sergeevich 16:26:01 3\r\n";
    const Case cases[] = {
        { "once", 1, Outcome::Kind::Verdict, theirs + kPetrovLine + "57\r\n" },
        // Tried again for as long as a lock is waited for, then named.
        { "at every try", 1'000'000, Outcome::Kind::Failed, theirs },
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.what);
        write("dat.tsx", "");
        click::Settings replaced = settings();
        int left = row.replacements;
        // The draw comes between the lock and the save: where the other copy saves meanwhile.
        replaced.draw = [&] {
            if (left-- > 0) {
                write("theirs.tsx", theirs);
                fs::rename(path("theirs.tsx"), path("dat.tsx"));
            }
            return 57;
        };
        const Outcome outcome = click::TestButton(replaced).press(petrov());
        EXPECT_EQ(outcome.kind, row.kind) << outcome.message;
        EXPECT_EQ(read("dat.tsx"), row.saved);
        if (row.kind == Outcome::Kind::Failed) {
            EXPECT_EQ(outcome.message.rfind("Cannot create file \"", 0), 0u) << outcome.message;
            EXPECT_NE(outcome.hint.find("заменила другая программа"), std::string::npos)
                << outcome.hint;
        }
        fs::remove(path("dat.tsx.lock"));
    }
}
#endif

// Under the error's own text, the way out: which line of which file, which folder needs the
// file, what to do when another program holds the lock or the file cannot be written.
TEST_F(TestButtonTest, EveryFailureSaysWhatToDo)
{
    const std::string file = fs::absolute(path("dat.tsx")).make_preferred().string();
    const std::string folder = fs::absolute(dir).make_preferred().string();
    const auto hintOf = [&](const click::Inputs &inputs) {
        return click::TestButton(settings()).press(inputs).hint;
    };

    EXPECT_EQ(hintOf(petrov()),
              "Программа хранит ответы в файле dat.tsx в папке, из которой её запустили, и сама "
              "его не создаёт. Создайте в папке «"
                  + folder + "» пустой файл dat.tsx и нажмите «Тест» ещё раз.");
    // Never the advice to make an empty file without a look at a save's leftover, nor to rename
    // it: who made it, and whether it holds every verdict shown, cannot be told.
    write("dat.tsx.saving", "a b c 16:26:01 1\r\n");
    const std::string leftoverHint = hintOf(petrov());
#ifdef _WIN32
    const std::string hidden = "скрытый ";
#else
    const std::string hidden; // no file is hidden by its name alone here
#endif
    EXPECT_EQ(leftoverHint.rfind("Рядом лежит " + hidden + "файл «" + file
                                     + ".saving», оставшийся от прерванного сохранения или "
                                       "положенный другим человеком",
                                 0),
              0u)
        << leftoverHint;
    EXPECT_EQ(leftoverHint.find("переименуйте"), std::string::npos) << leftoverHint;
    fs::remove(path("dat.tsx.saving"));

    write("dat.tsx", "x y z 16:26:01 5\r\n" + cp1251(u"a") + "\xD0\x9F b c 16:26:01 1\r\n");
    EXPECT_EQ(hintOf(petrov()),
              "Откройте файл «" + file
                  + "» в текстовом редакторе и сохраните его в кодировке Windows-1251 ("
                  + kInWindows1251Editor + "), и нажмите «Тест» ещё раз.");

    std::string lines;
    for (int i = 1; i < 3000; ++i) {
        lines += 'x';
        lines += std::to_string(i);
        lines += i == 1234 ? " y z 16:26:01 5x\r\n" : " y z 16:26:01 5\r\n";
    }
    write("dat.tsx", lines);
    EXPECT_EQ(hintOf(petrov()),
              "Строка 1234 файла «" + file
                  + "» не читается: в её конце должен стоять процент, целое число. Исправьте или "
                    "удалите эту строку в текстовом редакторе, сохранив файл в кодировке "
                    "Windows-1251, и нажмите «Тест» ещё раз.");

    write("dat.tsx", "");
    {
        records::RecordFile otherProgram(path("dat.tsx"));
        (void)otherProgram.lock();
        EXPECT_EQ(hintOf(petrov()),
                  "Подождите, пока другая программа закончит работу с файлом "
                  "записей, и нажмите «Тест» ещё раз.");
    }
    fs::remove(path("dat.tsx.lock"));
    fs::create_directory(path("dat.tsx.lock"));
    EXPECT_EQ(hintOf(petrov()),
              "Ответ не сохранён, файл записей не изменён. Уберите то, что стоит на месте файла "
              "блокировки «"
                  + file + ".lock» (программа создаст его сама), и нажмите «Тест» ещё раз.");
    fs::remove(path("dat.tsx.lock"));

    click::Inputs spaced = petrov();
    spaced.surname = u"Римский Корсаков";
    EXPECT_EQ(hintOf(spaced), "Исправьте отмеченное поле и нажмите «Тест» ещё раз.");
    EXPECT_EQ(click::TestButton(settings()).press(petrov()).hint, "");
}

#ifndef _WIN32
// Another copy saving on a file system that replaces a file by removing it first (NTFS through
// FUSE) leaves the name empty for a moment, under its lock: a lookup then waits for the lock and
// finds the person, and never tells to make a new empty file. (The Windows suite has its own:
// there a file held open cannot be removed.)
TEST_F(TestButtonTest, ANameLeftEmptyByASaverIsLookedForAgainOnceItIsDone)
{
    const std::string records = kPetrovLine + "57\r\n";
    write("dat.tsx", records);
    auto saver = std::make_unique<records::RecordFile>(path("dat.tsx"));
    (void)saver->lock();
    fs::remove(path("dat.tsx"));
    write("new.tsx", records);
    std::thread finish([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        fs::rename(path("new.tsx"), path("dat.tsx"));
        saver.reset(); // lets go of the lock
    });
    click::Settings waiting = settings(3);
    waiting.lockTimeout = std::chrono::seconds(5);
    const Outcome outcome = click::TestButton(waiting).press(petrov());
    finish.join();
    EXPECT_EQ(outcome.verdict.verdictLine, "гений 57%") << outcome.message << outcome.hint;
}
#endif

#ifdef __linux__
// A record file or folder marked immutable or append-only: the system refuses the save to
// everyone, root too, and the box names the mark and the command that lifts it; nothing is left
// behind, and known persons are still answered.
TEST_F(TestButtonTest, AFileOrFolderMarkedAgainstChangeIsNamed)
{
    struct Case
    {
        const char *what;
        const char *marked; // the entry marked, in the folder
        int flag;
        std::string named;
        std::string lifted;
    };
    const Case cases[] = {
        { "an immutable file", "dat.tsx", FS_IMMUTABLE_FL,
          "файлу записей поставлен атрибут «неизменяемый»",
          "chattr -i '" + path("dat.tsx").string() + "'" },
        { "an append-only file", "dat.tsx", FS_APPEND_FL,
          "файлу записей поставлен атрибут «только добавление»",
          "chattr -a '" + path("dat.tsx").string() + "'" },
        { "an immutable folder", ".", FS_IMMUTABLE_FL,
          "его папке «" + dir.string() + "» поставлен атрибут «неизменяемый»",
          "chattr -i '" + dir.string() + "'" },
        { "an append-only folder", ".", FS_APPEND_FL,
          "его папке «" + dir.string() + "» поставлен атрибут «только добавление»",
          "chattr -a '" + dir.string() + "'" },
    };
    const std::string records = "a b c 16:26:01 1\r\n";
    for (const Case &row : cases) {
        SCOPED_TRACE(row.what);
        write("dat.tsx", records);
        const auto mark = [&](int flags) {
            const int fd = ::open(path(row.marked).c_str(), O_RDONLY | O_CLOEXEC);
            const bool done = fd >= 0 && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
            if (fd >= 0)
                ::close(fd);
            return done;
        };
        if (!mark(row.flag))
            GTEST_SKIP() << "cannot mark files here (needs root and ext4, XFS or btrfs): "
                         << std::strerror(errno);
        const Outcome refused = click::TestButton(settings()).press(petrov());
        click::Inputs known = petrov();
        known.surname = u"a";
        known.name = u"b";
        known.patronymic = u"c";
        const Outcome answered = click::TestButton(settings()).press(known);
        const std::string left = entries();
        ASSERT_TRUE(mark(0));
        EXPECT_NE(refused.message.find(row.named), std::string::npos) << refused.message;
        EXPECT_NE(refused.hint.find(row.lifted), std::string::npos) << refused.hint;
        EXPECT_EQ(answered.verdict.verdictLine, "гений 1%") << answered.message;
        EXPECT_EQ(read("dat.tsx"), records);
        EXPECT_TRUE(left == "dat.tsx" || left == "dat.tsx dat.tsx.lock") << left;
        fs::remove(path("dat.tsx.lock"));
    }
}
#endif

// Before a new person is drawn from a file whose last line has no break, the file must have
// stood unchanged a while (an editor writing it in place may be stalled mid-line): a file
// written a moment ago is watched a while, one that has stood still since is not waited for.
TEST_F(TestButtonTest, ADrawWatchesAFileWithoutAFinalBreakOnlyWhileItIsFresh)
{
    for (const bool fresh : { true, false }) {
        SCOPED_TRACE(fresh ? "written just now" : "written a while ago");
        write("dat.tsx", "x y z 16:26:01 5");
        if (!fresh)
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        int looks = 0;
        click::Settings watched = settings(57);
        watched.lockTimeout = std::chrono::seconds(5);
        watched.whileWaiting = [&] { ++looks; };
        const Outcome outcome = click::TestButton(watched).press(petrov());
        EXPECT_EQ(outcome.verdict.verdictLine, "гений 57%") << outcome.message;
        // The last line is not the person's: only the look before the draw waits, and only
        // until the file has stood still long enough.
        if (fresh)
            EXPECT_GT(looks, 1);
        else
            EXPECT_EQ(looks, 0);
        EXPECT_EQ(read("dat.tsx"), "x y z 16:26:01 5\r\n" + kPetrovLine + "57");
    }
}

// A line that does not read, caught by the read without the lock, may be another copy's save
// half-way on a file system that replaces in two steps: it is read again under the lock, where
// no copy saves, and named only where it still does not read.
TEST_F(TestButtonTest, ALineThatDoesNotReadIsReadAgainUnderTheLock)
{
    const std::string torn = kPetrovLine + "\r\n"; // the percentage not there yet
    click::Settings settings = this->settings(3);
    settings.step = [&](records::Step step) {
        if (step != records::Step::Read)
            return;
        write("whole.tsx", kPetrovLine + "57\r\n");
        fs::rename(path("whole.tsx"), path("dat.tsx"));
    };
    write("dat.tsx", torn);
    const Outcome saved = click::TestButton(settings).press(petrov());
    EXPECT_EQ(saved.verdict.verdictLine, "гений 57%") << saved.message;
    EXPECT_EQ(read("dat.tsx"), kPetrovLine + "57\r\n");

    write("dat.tsx", torn);
    const Outcome named = click::TestButton(this->settings(3)).press(petrov());
    EXPECT_EQ(named.message, "'' is not a valid integer value");
    EXPECT_EQ(read("dat.tsx"), torn);
}

// A file an editor saved with a byte-order mark: its encoding is named before any line is read,
// so the first person in it is never taken for a new one, and nothing is written.
TEST_F(TestButtonTest, AFileWithAByteOrderMarkIsNamedAndNothingWritten)
{
    const std::u16string petrovLine = u"Петров Иван Сергеевич 16:26:01 57\r\n";
    const std::u16string otherLine = u"Сидоров Пётр Ильич 16:26:01 3\r\n";
    const auto utf8 = [](std::u16string_view text) { return records::toUtf8(text); };
    const auto utf16 = [](std::u16string_view text, bool bigEndian) {
        std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (const char16_t unit : text) {
            const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
            bytes += bigEndian ? high : low;
            bytes += bigEndian ? low : high;
        }
        return bytes;
    };
    const std::string bom = "\xEF\xBB\xBF";
    click::Inputs smith = petrov();
    smith.surname = u"Smith";
    smith.name = u"John";
    smith.patronymic = u"Jay";
    struct Case
    {
        const char *what;
        std::string file;
        click::Inputs person;
        const char *named; // in the message
    };
    const Case cases[] = {
        { "UTF-8, one Latin line", bom + "Smith John Jay 16:26:01 57", smith,
          "UTF-8 с меткой порядка байтов" },
        { "UTF-8, one Cyrillic line", bom + utf8(petrovLine), petrov(),
          "UTF-8 с меткой порядка байтов" },
        { "UTF-8, several lines, the person second", bom + utf8(otherLine + petrovLine), petrov(),
          "UTF-8 с меткой порядка байтов" },
        { "UTF-16 LE", utf16(petrovLine + otherLine, false), petrov(), "UTF-16 LE" },
        { "UTF-16 BE", utf16(petrovLine, true), petrov(), "UTF-16 BE" },
        { "UTF-32 LE", std::string("\xFF\xFE\0\0P\0\0\0", 8), petrov(), "UTF-32 LE" },
        { "UTF-32 BE", std::string("\0\0\xFE\xFF\0\0\0P", 8), petrov(), "UTF-32 BE" },
        { "Windows-1251 with a stray mark", bom + cp1251(petrovLine + otherLine), petrov(),
          "метка кодировки UTF-8" },
        { "a stray mark, a person further on", bom + cp1251(otherLine + petrovLine), petrov(),
          "метка кодировки UTF-8" },
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.what);
        write("dat.tsx", row.file);
        const Outcome outcome = click::TestButton(settings(99)).press(row.person);
        EXPECT_EQ(outcome.kind, Outcome::Kind::Failed) << outcome.verdict.verdictLine;
        EXPECT_NE(outcome.message.find(row.named), std::string::npos) << outcome.message;
        EXPECT_NE(outcome.hint.find("Windows-1251"), std::string::npos) << outcome.hint;
        EXPECT_EQ(read("dat.tsx"), row.file);
        EXPECT_EQ(entries(), "dat.tsx");
    }
    // Once saved as Windows-1251, the first person is known.
    write("dat.tsx", cp1251(petrovLine));
    EXPECT_EQ(click::TestButton(settings(99)).press(petrov()).verdict.verdictLine, "гений 57%");
}

#ifndef _WIN32
TEST_F(TestButtonTest, AnErrorTooLongForABoxKeepsItsHeadAndTail)
{
    // A missing file deep in folders with long names: the message quotes the whole path.
    fs::path deep = dir;
    for (int i = 0; i < 10; ++i)
        deep /= std::string(250, char('a' + i));
    click::Settings far = settings();
    far.recordFile = deep / "dat.tsx";
    const std::string full =
        "Cannot open file \"" + far.recordFile.string() + "\". Нет такого файла или каталога";
    ASSERT_GT(full.size(), 2500u);
    const Outcome outcome = click::TestButton(far).press(petrov());
    EXPECT_EQ(outcome.kind, Outcome::Kind::Failed);
    const std::string tail = "Нет такого файла или каталога";
    // 500 characters at the end: the reason's 29 letters and 471 bytes of the path before it.
    EXPECT_EQ(outcome.message,
              full.substr(0, 1000) + " … " + full.substr(full.size() - tail.size() - 471));
}

#endif

TEST_F(TestButtonTest, ABusyLockEndsARegistrationButNotALookup)
{
    const std::string file = kPetrovLine + "57\r\n";
    write("dat.tsx", file);
    records::RecordFile otherProgram(path("dat.tsx"));
    (void)otherProgram.lock();

    int waits = 0;
    click::Settings waiting = settings();
    waiting.whileWaiting = [&] { ++waits; };
    click::TestButton button(waiting);
    EXPECT_EQ(button.press(petrov()).verdict.verdictLine, "гений 57%");
    EXPECT_EQ(waits, 0);

    click::Inputs newcomer = petrov();
    newcomer.surname = u"Сидоров";
    const Outcome busy = button.press(newcomer);
    EXPECT_EQ(busy.kind, Outcome::Kind::Failed);
    // The holder is named as it wrote itself into the lock file: this very process here.
#ifdef _WIN32
    const auto process = static_cast<unsigned long>(::GetCurrentProcessId());
#else
    const auto process = static_cast<unsigned long>(::getpid());
#endif
    EXPECT_EQ(busy.message.rfind("Блокировку файла записей «" + path("dat.tsx.lock").string()
                                     + "» держит другая копия программы: пользователь ",
                                 0),
              0u)
        << busy.message;
    EXPECT_NE(
        busy.message.find(", процесс " + std::to_string(process) + ". Новая запись не сохранена."),
        std::string::npos)
        << busy.message;
    EXPECT_GT(waits, 0);
    EXPECT_EQ(read("dat.tsx"), file);
}

TEST_F(TestButtonTest, ARefusedSaveLeavesTheFileAsItWas)
{
    write("dat.tsx", "");
    fs::create_directory(path("dat.tsx.lock"));
    const Outcome outcome = click::TestButton(settings()).press(petrov());
    EXPECT_EQ(outcome.kind, Outcome::Kind::Failed);
    EXPECT_EQ(outcome.message.rfind("Файл записей нельзя заблокировать от других копий программы: «"
                                        + path("dat.tsx.lock").string() + "» — ",
                                    0),
              0u)
        << outcome.message;
    EXPECT_EQ(read("dat.tsx"), "");
}

// A leftover kept aside for a person to read gets a free name however many conflict files stand
// for this second already, and none of them is touched.
TEST_F(TestButtonTest, AKeptLeftoverFindsAFreeNamePastEveryTakenOne)
{
    write("dat.tsx", "");
    write("dat.tsx.saving", "mine\r\n"); // no record line: kept, never removed
    // Taken for this second and the next two, so that the press falls among them.
    const auto now = std::chrono::system_clock::now();
    std::vector<std::string> planted;
    for (int second = 0; second < 3; ++second) {
        for (int n = 0; n <= 120; ++n) {
            planted.push_back(
                records::conflictName("dat.tsx", now + std::chrono::seconds(second), n));
            write(planted.back(), "planted " + planted.back());
        }
    }
    const Outcome outcome = click::TestButton(settings()).press(petrov());
    ASSERT_EQ(outcome.kind, Outcome::Kind::Verdict) << outcome.message;
    EXPECT_EQ(read("dat.tsx"), kPetrovLine + "57\r\n");
    for (const std::string &name : planted)
        EXPECT_EQ(read(name), "planted " + name);
    std::vector<std::string> kept;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (std::find(planted.begin(), planted.end(), name) == planted.end() && name != "dat.tsx"
            && name != "dat.tsx.lock")
            kept.push_back(name);
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].starts_with("dat.tsx.conflict-")) << kept[0];
    EXPECT_EQ(read(kept[0]), "mine\r\n");
}

} // namespace
