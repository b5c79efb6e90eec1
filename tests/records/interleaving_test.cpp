// Copies of the program clicking at once, stopped at every pair of steps of a click in turn, and
// copies killed at every step: every verdict a copy showed stays in the file with its figure, no
// person stands twice, and dat.tsx is always there. Each copy is the real click, TestButton.
#include "click/click.h"
#include "cp1251_text.h"
#include "file_fixture.h"

#include "records/conversion.h"

#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace {

using records::Step;

constexpr Step kSteps[] = { Step::Opened,  Step::Read,   Step::Locked,  Step::ReadLocked,
                            Step::Written, Step::Synced, Step::Renamed, Step::Saved };

const char *nameOf(Step step)
{
    static const char *const names[] = { "Opened",  "Read",   "Locked",  "ReadLocked",
                                         "Written", "Synced", "Renamed", "Saved" };
    return names[static_cast<int>(step)];
}

click::Inputs person(const std::u16string &surname)
{
    return { surname, u"Иван", u"Сергеевич", click::kPickerStartDate, records::TestChoice::Genius };
}

// One running copy: a press on a thread of its own, stopped after one chosen step until released.
// Threads are copies enough: the lock belongs to an opening of the lock file, not to a process.
// Ivan Sergeevich with an ASCII surname, as the helpers below and the shell scripts name them.
click::Inputs latinPerson(const std::string &surname)
{
    return { std::u16string(surname.begin(), surname.end()), u"Ivan", u"Sergeevich",
             click::kPickerStartDate, records::TestChoice::Genius };
}

// A helper's task, RECORDS_TEST_CHILD split at '|'; empty in a plain run.
std::vector<std::string> childTask()
{
    const char *task = std::getenv("RECORDS_TEST_CHILD");
    if (!task)
        return {};
    std::vector<std::string> parts(1);
    for (const char *c = task; *c; ++c) {
        if (*c == '|')
            parts.emplace_back();
        else
            parts.back() += *c;
    }
    return parts;
}

class Copy
{
public:
    Copy(const fs::path &file, std::u16string who, int drawn, std::optional<Step> stopAt,
         bool noExchange = false)
        : surname(std::move(who))
    {
        settings.recordFile = file;
        settings.noExchange = noExchange;
        settings.lockTimeout = std::chrono::seconds(10);
        settings.draw = [drawn] { return drawn; };
        settings.whileWaiting = [this] { tell([this] { waiting = true; }); };
        settings.step = [this, stopAt](Step reached) {
            if (reached != stopAt)
                return;
            std::unique_lock lock(mutex);
            stopped = true;
            changed.notify_all();
            changed.wait(lock, [this] { return released; });
        };
        thread = std::thread([this] {
            click::TestButton button(settings);
            const click::Outcome result = button.press(person(this->surname));
            tell([&] {
                outcome = result;
                done = true;
            });
        });
    }
    ~Copy()
    {
        release();
        if (thread.joinable())
            thread.join();
    }

    // Until the copy has stopped at its step, waits for the lock, or has ended.
    void settle()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return stopped || waiting || done; });
    }
    void release()
    {
        tell([this] { released = true; });
    }
    // Released, and run until it ends or waits for another copy's lock.
    void goOn()
    {
        tell([this] {
            waiting = false;
            released = true;
        });
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return waiting || done; });
    }
    const click::Outcome &finish()
    {
        release();
        thread.join();
        return outcome;
    }
    bool hasStopped()
    {
        const std::lock_guard lock(mutex);
        return stopped;
    }

    const std::u16string surname;

private:
    void tell(const std::function<void()> &what)
    {
        const std::lock_guard lock(mutex);
        what();
        changed.notify_all();
    }

    click::Settings settings;
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false, waiting = false, done = false, released = false;
    click::Outcome outcome;
    std::thread thread;
};

// The persons of a record file and their figures, each counted.
struct Persons
{
    std::map<std::string, std::pair<int, int>> figures; // surname: figure, times
    std::string unreadable;
};

Persons personsIn(const std::string &text)
{
    Persons found;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        const std::string line = text.substr(start, end - start);
        start = end == std::string::npos ? text.size() : end + 2;
        const std::size_t space = line.find(' ');
        const std::size_t last = line.rfind(' ');
        const auto figure = records::TryStrToInt(line.substr(last + 1));
        if (space == std::string::npos || !figure) {
            found.unreadable += line + "|";
            continue;
        }
        auto &entry = found.figures[line.substr(0, space)];
        entry.first = *figure;
        ++entry.second;
    }
    return found;
}

class InterleavingTest : public FileFixture
{
protected:
    // What every copy showed must stand in the file, once, with the figure shown.
    void expectShownAndKept(const std::vector<std::pair<std::u16string, click::Outcome>> &shown)
    {
        ASSERT_TRUE(fs::exists(path("dat.tsx"))) << "dat.tsx vanished";
        const Persons persons = personsIn(read("dat.tsx"));
        EXPECT_EQ(persons.unreadable, "");
        for (const auto &[name, figures] : persons.figures)
            EXPECT_EQ(figures.second, 1) << name << " stands " << figures.second << " times";
        for (const auto &[surname, outcome] : shown) {
            ASSERT_EQ(outcome.kind, click::Outcome::Kind::Verdict) << outcome.message;
            const std::string stored = cp1251(surname);
            const auto it = persons.figures.find(stored);
            ASSERT_NE(it, persons.figures.end()) << "a shown verdict is not in the file";
            EXPECT_EQ(outcome.verdict.verdictLine,
                      "гений " + std::to_string(it->second.first) + "%");
        }
    }
};

// Two copies, the first stopped after step a, the second then run up to step b (or until it
// waits for the first one's lock); then both go on. For two new persons; for one person both
// register at once, who must be shown one figure; with the owner changing the file's mode
// between the two copies (readable by all, then by its writers only), which must not change the
// lock either copy takes; with the lock file removed by hand, or replaced by another, while the
// first is stopped, so that both hold "the" lock at once; and on a file system that cannot
// exchange two names.
TEST_F(InterleavingTest, TwoCopiesStoppedAtEveryPairOfStepsLoseNothing)
{
    const std::string known = cp1251(u"Известный Иван Сергеевич 16:26:01 40\r\n");
    enum class Case { TwoPersons, OnePerson, ModeChanged, LockRemoved, LockReplaced, NoExchange };
    const std::pair<Case, const char *> variants[] = {
        { Case::TwoPersons, "two persons" },
        { Case::OnePerson, "one person" },
        { Case::ModeChanged, "two persons, mode changed" },
        { Case::LockRemoved, "two persons, lock file removed" },
        { Case::LockReplaced, "one person, lock file replaced" },
        { Case::NoExchange, "two persons, no exchange" },
    };
    for (const auto &[variant, what] : variants) {
        const bool samePerson = variant == Case::OnePerson || variant == Case::LockReplaced;
        const bool noExchange = variant == Case::NoExchange;
        for (const Step a : kSteps) {
            for (const Step b : kSteps) {
                SCOPED_TRACE(std::string(what) + ", first after " + nameOf(a) + ", second after "
                             + nameOf(b));
                write("dat.tsx", known);
                fs::permissions(path("dat.tsx"),
                                fs::perms::owner_read | fs::perms::owner_write
                                    | fs::perms::group_read | fs::perms::others_read);
                std::vector<std::pair<std::u16string, click::Outcome>> shown;
                {
                    Copy first(path("dat.tsx"), u"Первый", 11, a, noExchange);
                    first.settle();
                    ASSERT_TRUE(first.hasStopped());
                    if (variant == Case::ModeChanged)
                        fs::permissions(path("dat.tsx"),
                                        fs::perms::owner_read | fs::perms::owner_write);
                    if (variant == Case::LockRemoved)
                        fs::remove(path("dat.tsx.lock"));
                    if (variant == Case::LockReplaced) {
                        write("fresh.lock", "");
                        fs::permissions(path("fresh.lock"),
                                        fs::perms::owner_read | fs::perms::owner_write);
                        fs::rename(path("fresh.lock"), path("dat.tsx.lock"));
                    }
                    Copy second(path("dat.tsx"), samePerson ? u"Первый" : u"Второй", 22, b,
                                noExchange);
                    second.settle();
                    // The first goes on until it ends or waits for the second's lock; then the
                    // second goes on.
                    first.goOn();
                    second.release();
                    shown.emplace_back(first.surname, first.finish());
                    shown.emplace_back(second.surname, second.finish());
                }
                expectShownAndKept(shown);
                if (samePerson) {
                    EXPECT_EQ(shown[0].second.verdict.verdictLine,
                              shown[1].second.verdict.verdictLine);
                }
                EXPECT_EQ(entries(), "dat.tsx dat.tsx.lock");
                if (HasFailure())
                    return;
            }
        }
    }
}

// Three copies, a sample of stops: the lock passes along a queue and nobody's line is lost.
TEST_F(InterleavingTest, ThreeCopiesLoseNothing)
{
    const Step samples[][3] = {
        { Step::Read, Step::Read, Step::Read },
        { Step::Locked, Step::Opened, Step::Read },
        { Step::Synced, Step::Read, Step::ReadLocked },
        { Step::Renamed, Step::Locked, Step::Written },
    };
    for (const auto &stops : samples) {
        SCOPED_TRACE(std::string(nameOf(stops[0])) + " " + nameOf(stops[1]) + " "
                     + nameOf(stops[2]));
        write("dat.tsx", "");
        std::vector<std::pair<std::u16string, click::Outcome>> shown;
        {
            Copy first(path("dat.tsx"), u"Первый", 11, stops[0]);
            first.settle();
            Copy second(path("dat.tsx"), u"Второй", 22, stops[1]);
            second.settle();
            Copy third(path("dat.tsx"), u"Третий", 33, stops[2]);
            third.settle();
            first.release();
            second.release();
            third.release();
            shown.emplace_back(first.surname, first.finish());
            shown.emplace_back(second.surname, second.finish());
            shown.emplace_back(third.surname, third.finish());
        }
        expectShownAndKept(shown);
    }
}

// A copy killed after each step: the file is the old one or the new one, whole; the next click
// works; and whatever the killed copy left beside the records is removed only where every line
// of it stands in the file, else kept aside whole.
TEST_F(InterleavingTest, ACopyKilledAtEveryStepLosesNothing)
{
    const std::string known = cp1251(u"Известный Иван Сергеевич 16:26:01 40\r\n");
    for (const Step at : kSteps) {
        SCOPED_TRACE(std::string("killed after ") + nameOf(at));
        for (const fs::directory_entry &entry : fs::directory_iterator(dir))
            fs::remove(entry.path());
        write("dat.tsx", known);
        const ChildEnd end = runChild([&] {
            click::Settings settings;
            settings.recordFile = path("dat.tsx");
            settings.draw = [] { return 11; };
            settings.step = [at](Step reached) {
                if (reached == at)
                    raise(SIGKILL);
            };
            (void)click::TestButton(settings).press(person(u"Убитый"));
            return 0;
        });
        ASSERT_EQ(end.code, 128 + SIGKILL);
        const std::string after = read("dat.tsx");
        EXPECT_TRUE(after == known
                    || after == known + cp1251(u"Убитый Иван Сергеевич 16:26:01 11\r\n"))
            << after;

        // The next copies: the killed person once, with one figure from now on, and a new one.
        click::Settings settings;
        settings.recordFile = path("dat.tsx");
        settings.draw = [] { return 22; };
        std::vector<std::pair<std::u16string, click::Outcome>> shown;
        for (const char16_t *surname : { u"Убитый", u"Новый", u"Убитый" })
            shown.emplace_back(surname, click::TestButton(settings).press(person(surname)));
        expectShownAndKept(shown);
        EXPECT_EQ(shown[0].second.verdict.verdictLine, shown[2].second.verdict.verdictLine);
        // Only the kept-aside text of a save that ended with its new line unsaved, holding every
        // record the file held then.
        for (const fs::directory_entry &entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name == "dat.tsx" || name == "dat.tsx.lock")
                continue;
            EXPECT_TRUE(name.starts_with("dat.tsx.conflict-")) << name;
            EXPECT_EQ(read(name), after + cp1251(u"Убитый Иван Сергеевич 16:26:01 11\r\n"));
        }
    }
}

// What a save finds beside the records, left by copies that ended half-way, by older versions
// or by a person: removed only where every record in it stands in the file, else kept whole under
// a name no save touches; and a missing record file's message names only a complete leftover.
TEST_F(InterleavingTest, LeftoversAreRemovedOnlyWhereTheFileHoldsTheirRecords)
{
    const std::string a = "A Ivan Sergeevich 16:26:01 1\r\n";
    const std::string b = "B Ivan Sergeevich 16:26:01 2\r\n";
    const std::string c = "C Ivan Sergeevich 16:26:01 3\r\n";
    struct Case
    {
        const char *what;
        std::string records;
        const char *leftoverName;
        std::string leftover;
        bool kept;
    };
    const Case cases[] = {
        { "unsynced, torn in its new line", a + b, "dat.tsx.saving.Ab12Cd", a + b + "C Iv", false },
        { "unsynced, older than the file", a + b, "dat.tsx.saving.Ab12Cd", a, false },
        { "unsynced, its own unfinished registration last", a + b, "dat.tsx.saving.Ab12Cd",
          a + b + c, false },
        { "synced, its own unfinished registration last", a + b, "dat.tsx.saving", a + b + c,
          false },
        { "unsynced, a line the file lacks before its last", a + b, "dat.tsx.saving.Ab12Cd",
          a + c + b, true },
        { "synced, a line the file lacks before its last", a + b, "dat.tsx.saving", c + a + b,
          true },
        // One line of a record is a prefix of another: only whole lines count.
        { "a line that is a prefix of a record's", a + b, "dat.tsx.saving",
          "A Ivan Sergeevich 16:26:01 \r\n" + b + c, true },
        { "a stranger's figure for a known person", a + b, "dat.tsx.saving",
          "A Ivan Sergeevich 16:26:01 99\r\n" + b + c, true },
        { "synced, torn (an older version's)", a + b, "dat.tsx.saving", a + b + "C Iv", true },
        { "the displaced old file", a + b, "dat.tsx.saving", a, false },
        { "a reinstall's empty file beside the records", "", "dat.tsx.saving", a + b + c, true },
        { "a person's file with a line for each", "", "dat.tsx.saving", a + b, true },
        { "kept aside before", a, "dat.tsx.conflict-20260101-120000", b, true },
    };
    click::Settings settings;
    settings.recordFile = path("dat.tsx");
    settings.draw = [] { return 50; };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.what);
        for (const fs::directory_entry &entry : fs::directory_iterator(dir))
            fs::remove(entry.path());
        write("dat.tsx", row.records);
        write(row.leftoverName, row.leftover);
        // Left by a copy killed before its file had the records' access.
        ASSERT_EQ(::chmod(path("dat.tsx").c_str(), 0664), 0);
        ASSERT_EQ(::chmod(path(row.leftoverName).c_str(), 0600), 0);
        const click::Outcome outcome = click::TestButton(settings).press(person(u"Новый"));
        ASSERT_EQ(outcome.kind, click::Outcome::Kind::Verdict) << outcome.message;
        EXPECT_EQ(read("dat.tsx"), row.records + cp1251(u"Новый Иван Сергеевич 16:26:01 50\r\n"));
        std::vector<std::string> others;
        for (const fs::directory_entry &entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name != "dat.tsx" && name != "dat.tsx.lock")
                others.push_back(name);
        }
        if (!row.kept) {
            EXPECT_TRUE(others.empty()) << others.front();
            continue;
        }
        ASSERT_EQ(others.size(), 1u);
        EXPECT_TRUE(others[0].starts_with("dat.tsx.conflict-")) << others[0];
        EXPECT_EQ(read(others[0]), row.leftover);
        // Kept aside for people to read: readable by every writer of the records, as they are.
        struct stat kept
        {
        };
        ASSERT_EQ(::stat(path(others[0]).c_str(), &kept), 0);
        EXPECT_EQ(kept.st_mode & 0777, others[0] == row.leftoverName ? 0600u : 0664u);
    }

    // With the record file gone, only the name given once a text is complete is offered.
    for (const fs::directory_entry &entry : fs::directory_iterator(dir))
        fs::remove(entry.path());
    write("dat.tsx.saving.Ab12Cd", a + "B Iv");
    click::Outcome outcome = click::TestButton(settings).press(person(u"Новый"));
    EXPECT_TRUE(outcome.hint.find("Создайте в папке") != std::string::npos) << outcome.hint;
    write("dat.tsx.saving", a + b);
    outcome = click::TestButton(settings).press(person(u"Новый"));
    EXPECT_TRUE(outcome.hint.find("dat.tsx.saving»") != std::string::npos) << outcome.hint;
}

// An editor saving dat.tsx in place (truncate, then write in pieces) again and again while two
// copies look up known persons: a half-written text never makes a known person new, so nobody is
// shown another figure and no copy saves over the editor's text; a file whose last line has no
// break (as a person may save it) still answers.
TEST_F(InterleavingTest, AnEditorSavingInPlaceNeverMakesAKnownPersonNew)
{
    // Lines of one length, written in pieces of a length none of whose multiples in the file is a
    // multiple of it: every half-written text ends inside a line, as most do.
    std::string text;
    constexpr int persons = 3000;
    for (int i = 0; i < persons; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "P%05d Ivan Sergeevich 16:26:01 %03d\r\n", i, i % 101);
        text += line;
    }
    constexpr std::size_t piece = 4099;
    write("dat.tsx", text);

    std::atomic<bool> stop = false;
    std::atomic<int> rewrites = 0;
    std::thread editor([&] {
        while (!stop) {
            const int fd = ::open(path("dat.tsx").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            for (std::size_t at = 0; at < text.size(); at += piece)
                ASSERT_GT(::write(fd, text.data() + at, std::min(piece, text.size() - at)), 0);
            ::close(fd);
            ++rewrites;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::atomic<int> shown = 0;
    std::mutex wrongMutex;
    std::string wrong;
    const auto lookUp = [&](int seed) {
        click::Settings settings;
        settings.recordFile = path("dat.tsx");
        settings.draw = [] { return 100; }; // no known person has it
        for (int k = 0; k < 150; ++k) {
            const int i = (seed * 7919 + k * 104729) % persons;
            char surname[16];
            std::snprintf(surname, sizeof surname, "P%05d", i);
            const click::Outcome outcome = click::TestButton(settings).press(latinPerson(surname));
            const std::string expected = "гений " + std::to_string(i % 101) + "%";
            if (outcome.kind != click::Outcome::Kind::Verdict
                || outcome.verdict.verdictLine != expected) {
                const std::lock_guard lock(wrongMutex);
                wrong += std::string(surname) + ": " + outcome.verdict.verdictLine + outcome.message
                    + "\n";
            }
            ++shown;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    };
    std::thread first(lookUp, 1), second(lookUp, 2);
    first.join();
    second.join();
    stop = true;
    editor.join();
    std::printf("[ figures  ] %d verdicts shown during %d in-place rewrites\n", shown.load(),
                rewrites.load());
    EXPECT_EQ(wrong, "");
    EXPECT_EQ(read("dat.tsx"), text);

    // The same file without a break after its last line is read as it stands.
    write("dat.tsx", text.substr(0, text.size() - 2));
    click::Settings settings;
    settings.recordFile = path("dat.tsx");
    const click::Outcome last = click::TestButton(settings).press(latinPerson("P02999"));
    EXPECT_EQ(last.verdict.verdictLine, "гений " + std::to_string(2999 % 101) + "%")
        << last.message;
}

// A writer that has just truncated dat.tsx (an editor saving in place) and not yet written it
// again leaves it empty for a moment: a known person pressed for then is not drawn anew from the
// empty text, nor is the editor's text replaced by the new line.
TEST_F(InterleavingTest, AFileJustTruncatedIsNoEmptyRecordFile)
{
    const std::string text = "Known Ivan Sergeevich 16:26:01 57\r\n";
    write("dat.tsx", text);
    const int fd = ::open(path("dat.tsx").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::thread editor([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
    });
    click::Settings settings;
    settings.recordFile = path("dat.tsx");
    settings.draw = [] { return 100; };
    const click::Outcome outcome = click::TestButton(settings).press(latinPerson("Known"));
    editor.join();
    EXPECT_EQ(outcome.verdict.verdictLine, "гений 57%") << outcome.message;
    EXPECT_EQ(read("dat.tsx"), text);
}

// Run by fuse_test.sh, which mounts the real folder through FUSE: a copy on the mount registers
// nobody (its lock would not reach a copy on another machine), says why, and changes nothing;
// a known person is still answered there; a copy on the real folder registers.
TEST(FuseTest, DISABLED_ACopyOnAFuseMountRegistersNobody)
{
    const char *mount = std::getenv("VERDICT_FUSE_FOLDER");
    const char *real = std::getenv("VERDICT_REAL_FOLDER");
    ASSERT_TRUE(mount && real) << "needs a FUSE mount: run by fuse_test.sh";
    const std::string known = cp1251(u"Известный Иван Сергеевич 16:26:01 40\r\n");
    std::ofstream(fs::path(real) / "dat.tsx", std::ios::binary) << known;
    click::Settings settings;
    settings.recordFile = fs::path(mount) / "dat.tsx";
    const click::Outcome refused = click::TestButton(settings).press(person(u"Новый"));
    EXPECT_EQ(refused.kind, click::Outcome::Kind::Failed);
    EXPECT_NE(refused.message.find("подключена через FUSE"), std::string::npos) << refused.message;
    const click::Outcome answered = click::TestButton(settings).press(person(u"Известный"));
    EXPECT_EQ(answered.verdict.verdictLine, "гений 40%") << answered.message;
    std::ifstream in(fs::path(real) / "dat.tsx", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), known);

    settings.recordFile = fs::path(real) / "dat.tsx";
    settings.draw = [] { return 9; };
    EXPECT_EQ(click::TestButton(settings).press(person(u"Новый")).verdict.verdictLine, "гений 9%");
}

// Run by local_fuse_test.sh on a Windows partition mounted read-only (as Linux mounts a
// hibernated Windows' one): a known person is answered, a new one refused as read-only, which is
// the whole reason, with nothing said of FUSE.
TEST(LocalFuseChild, DISABLED_AReadOnlyMountIsNamedSo)
{
    const char *folder = std::getenv("VERDICT_READ_ONLY_FOLDER");
    ASSERT_TRUE(folder) << "needs a read-only mount: run by local_fuse_test.sh";
    click::Settings settings;
    settings.recordFile = fs::path(folder) / "dat.tsx";
    const click::Outcome answered = click::TestButton(settings).press(person(u"Известный"));
    EXPECT_EQ(answered.verdict.verdictLine, "гений 40%") << answered.message;
    const click::Outcome refused = click::TestButton(settings).press(person(u"Новый"));
    EXPECT_EQ(refused.kind, click::Outcome::Kind::Failed);
    EXPECT_NE(refused.message.find(
                  records::describe(std::make_error_code(std::errc::read_only_file_system))),
              std::string::npos)
        << refused.message;
    EXPECT_EQ(refused.message.find("FUSE"), std::string::npos) << refused.message;
}

// Helper for smb_lock_test.py, skipped in a plain run: one press for a new person on the file
// given, expecting a verdict ("verdict"), a lock held elsewhere ("busy"), or holding the lock for
// two seconds once it has it, with a file made to say so ("hold"). The task comes as
// RECORDS_TEST_CHILD="file|surname|expect|marker".
TEST(ServerLockChild, DISABLED_PressesOnce)
{
    const std::vector<std::string> parts = childTask();
    ASSERT_FALSE(parts.empty()) << "runs only from smb_lock_test.py";
    ASSERT_EQ(parts.size(), 4u);
    click::Settings settings;
    settings.recordFile = parts[0];
    settings.lockTimeout = std::chrono::milliseconds(parts[2] == "busy" ? 300 : 10'000);
    if (parts[2] == "hold") {
        settings.step = [&](Step reached) {
            if (reached != Step::Locked)
                return;
            std::ofstream(parts[3]) << "held";
            std::this_thread::sleep_for(std::chrono::seconds(2));
        };
    }
    const click::Outcome outcome = click::TestButton(settings).press(latinPerson(parts[1]));
    if (parts[2] == "busy") {
        EXPECT_EQ(outcome.kind, click::Outcome::Kind::Failed);
        EXPECT_TRUE(outcome.message.starts_with("Блокировку файла записей держит"))
            << outcome.message;
    } else {
        EXPECT_EQ(outcome.kind, click::Outcome::Kind::Verdict) << outcome.message;
    }
}

// Helper for wine_and_linux_test.sh and local_fuse_test.sh, skipped in a plain run: registers
// persons "<prefix><k>" through the click for the seconds given (or until it has registered as
// many as the optional count), writing each name to the log once its verdict showed. The task
// comes as RECORDS_TEST_CHILD="file|prefix|log|seconds[|count]".
TEST(CrossSystemChild, DISABLED_RegistersAndTells)
{
    const std::vector<std::string> parts = childTask();
    ASSERT_FALSE(parts.empty()) << "runs only from wine_and_linux_test.sh";
    ASSERT_TRUE(parts.size() == 4 || parts.size() == 5);
    const int count = parts.size() == 5 ? std::stoi(parts[4]) : std::numeric_limits<int>::max();
    click::Settings settings;
    settings.recordFile = parts[0];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::stoi(parts[3]));
    for (int k = 0; k < count && std::chrono::steady_clock::now() < end; ++k) {
        const std::string name = parts[1] + std::to_string(k);
        const click::Outcome outcome = click::TestButton(settings).press(latinPerson(name));
        ASSERT_EQ(outcome.kind, click::Outcome::Kind::Verdict) << outcome.message;
        std::ofstream(parts[2], std::ios::app) << name << '\n';
    }
}

} // namespace

#endif
