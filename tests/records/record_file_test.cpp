// The record file stays the program's own: links, special files, other users and other folders
// can neither redirect a save, hang a click, exhaust memory nor lose a record.
#include "click/messages.h"
#include "file_fixture.h"
#include "raised.h"

#include "records/errors.h"
#include "records/percent.h"
#include "records/record_file.h"
#include "records/record_line.h"

#include <chrono>

namespace {

// The lock as every system has it.
using RecordFileLockTest = FileFixture;

TEST_F(RecordFileLockTest, ASecondHolderWaitsThenGetsABusyError)
{
    const fs::path file = write("dat.tsx", "");
    {
        records::RecordFile first(file);
        (void)first.lock();
        EXPECT_TRUE(first.locked());
        const auto start = std::chrono::steady_clock::now();
        records::RecordFile second(file, std::chrono::milliseconds(200));
        int waits = 0;
        try {
            (void)second.lock([&] { ++waits; });
            ADD_FAILURE() << "the lock was taken twice";
        } catch (const records::RecordError &error) {
            // The lock file named, with the copy that holds it, as it wrote itself there.
            const std::string lockFile = path("dat.tsx.lock").string();
            EXPECT_TRUE(click::messageFor(error).starts_with("Блокировку файла записей «" + lockFile
                                                             + "» держит другая копия программы: "))
                << click::messageFor(error);
        }
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
        // The caller's window gets its turn all through the wait.
        EXPECT_GE(waits, 5);
        EXPECT_FALSE(second.locked());
    }
    records::RecordFile again(file, std::chrono::milliseconds(200));
    (void)again.lock();
    EXPECT_TRUE(again.locked());
}

// The wait for a saver keeps the lock it waited for until it is let go, so that no copy begins a
// save (which on exFAT and NTFS through FUSE empties the name first) while a missing record file
// is looked for again.
TEST_F(RecordFileLockTest, TheWaitForASaverKeepsSaversOutUntilLetGo)
{
    const fs::path file = write("dat.tsx", "");
    write("dat.tsx.lock", "");
    std::shared_ptr<void> waited =
        records::RecordFile::awaitSaver(file, std::chrono::milliseconds(500));
    ASSERT_TRUE(waited);
    records::RecordFile saver(file, std::chrono::milliseconds(200));
    EXPECT_EQ(kindRaisedBy([&] { (void)saver.lock(); }), records::ErrorKind::LockBusy);
    waited.reset();
    (void)saver.lock();
    EXPECT_TRUE(saver.locked());
}

TEST_F(RecordFileLockTest, ALockFileLeftByAnotherProgramIsUsed)
{
    write("dat.tsx", "");
    write("dat.tsx.lock", "999999999\nVerdict\nanother-host\n");
    records::RecordFile file(path("dat.tsx"), std::chrono::milliseconds(500));
    EXPECT_FALSE(file.locked());
    (void)file.lock();
    EXPECT_TRUE(file.locked());
}

} // namespace

#ifndef _WIN32

#include <climits>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#ifdef __linux__
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

using records::RecordBuffer;
using records::RecordFile;

namespace {

// Users and a group with no other use on the machine, for the tests run as root.
constexpr uid_t kOwner = 54001;
constexpr uid_t kOther = 54002;
constexpr gid_t kFamily = 54000;

// In a child: become uid with primary group gid and the extra groups given.
bool becomeUser(uid_t uid, gid_t gid, std::initializer_list<gid_t> groups = {})
{
    const std::vector<gid_t> list(groups);
    return setgroups(list.size(), list.data()) == 0 && setgid(gid) == 0 && setuid(uid) == 0;
}

bool chownPath(const fs::path &path, uid_t uid, gid_t gid)
{
    return lchown(path.c_str(), uid, gid) == 0;
}

std::string messageOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const records::RecordError &error) {
        return click::messageFor(error);
    }
    return "(no error)";
}

void makeFifo(const fs::path &at)
{
    ASSERT_EQ(mkfifo(at.c_str(), 0644), 0);
}

void makeSocket(const fs::path &at)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, at.c_str(), sizeof address.sun_path - 1);
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    close(s);
}

// For a child's exit code: 0 when registering a new person fails with exactly the expected
// message, which goes to the test's output either way.
int refusedWith(const fs::path &record, const std::string &expected)
{
    try {
        registerPerson(record, "New");
        return 1;
    } catch (const ClickFailed &failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return failure.what() == expected ? 0 : 2;
    }
}

// For a child's exit code: 0 when it registers Mine, 1 when the registration is refused with a
// way out that says part, 2 when refused otherwise; both texts go to the test's output.
int registeredOrTold(const fs::path &record, std::string_view part)
{
    try {
        registerPerson(record, "Mine");
        return 0;
    } catch (const ClickFailed &failure) {
        std::fprintf(stderr, "%s\n%s\n", failure.what(), failure.hint.c_str());
        return failure.hint.find(part) != std::string::npos ? 1 : 2;
    }
}

class RecordFileTest : public FileFixture
{
protected:
    static void requireRoot()
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to act as other users; skipped as uid " << geteuid();
    }
};

// A record file that is no regular file fails at once, never hangs, never fills the memory.
TEST_F(RecordFileTest, SpecialFilesFailAtOnceAndCostNoMemory)
{
    struct Case
    {
        const char *what;
        std::function<void(const fs::path &)> make;
        std::string expected;
    };
    const Case cases[] = {
        { "a FIFO with no writer", makeFifo, "это канал (FIFO), а не обычный файл" },
        { "a link to /dev/zero", [](const fs::path &at) { fs::create_symlink("/dev/zero", at); },
          "это устройство, а не обычный файл" },
        { "a folder", [](const fs::path &at) { ASSERT_TRUE(fs::create_directory(at)); },
          "это папка, а не обычный файл" },
        { "a socket", makeSocket, "это сокет, а не обычный файл" },
        { "a sparse file one byte past the limit",
          [](const fs::path &at) {
              std::ofstream(at, std::ios::binary).close();
              fs::resize_file(at, records::kMaxRecordFileSize + 1);
          },
          "Text exceeds memo capacity" },
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.what);
        const fs::path record = path("dat.tsx");
        row.make(record);
        const std::string full = "Cannot open file \"" + record.string() + "\". ";
        const std::string expected =
            row.expected.starts_with("Text") ? row.expected : full + row.expected;
        const ChildEnd end = runChild([&] { return refusedWith(record, expected); });
        EXPECT_EQ(end.code, 0) << expected;
        EXPECT_LT(end.grewKb, 256 * 1024) << "kB more at the peak";
        EXPECT_EQ(entries(), "dat.tsx") << "nothing created beside it";
        fs::remove(record);
    }
}

// What stands at the name when the save comes is no longer the file that was loaded: nothing is
// written anywhere, and the error says why.
TEST_F(RecordFileTest, ASwapBetweenLoadAndSaveIsRefused)
{
    const std::string records = "Old Ivan Sergeevich 16:26:01 5\r\n";
    const std::string victim = "export PATH=/usr/bin\n";
    struct Case
    {
        const char *what;
        std::function<void(const fs::path &)> swap;
        const char *reason;
    };
    const char *replaced = "файл подменён другим, пока программа с ним работала";
    const Case cases[] = {
        { "a link to another file",
          [&](const fs::path &at) { fs::create_symlink(path("victim"), at); },
          "это символическая ссылка, а не обычный файл" },
        { "another file", [&](const fs::path &at) { fs::copy_file(path("victim"), at); },
          replaced },
        { "a folder", [](const fs::path &at) { ASSERT_TRUE(fs::create_directory(at)); },
          "это папка, а не обычный файл" },
        { "a FIFO", makeFifo, "это канал (FIFO), а не обычный файл" },
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.what);
        write("victim", victim);
        const fs::path record = write("dat.tsx", records);
        RecordBuffer memo;
        RecordFile opened(record);
        memo.load(opened);
        memo.append("New Ivan Sergeevich 16:26:01 9");

        fs::rename(record, path("moved-away"));
        row.swap(record);
        EXPECT_EQ(messageOf([&] { memo.save(opened); }),
                  "Cannot create file \"" + record.string() + "\". " + row.reason);

        EXPECT_EQ(read("victim"), victim);
        EXPECT_EQ(read("moved-away"), records);
        EXPECT_EQ(entries(), "dat.tsx dat.tsx.lock moved-away victim");
        if (fs::is_regular_file(fs::symlink_status(record))) {
            EXPECT_EQ(read("dat.tsx"), victim);
        }
        fs::remove(record);
        fs::remove(path("moved-away"));
    }
}

// Copies started in two folders whose record files link to one file share its lock: every
// registration ends up in that file exactly once.
TEST_F(RecordFileTest, TwoFoldersLinkingOneFileLoseNoRecord)
{
    for (const char *folder : { "shared", "a", "b" })
        fs::create_directory(path(folder));
    std::string base;
    for (int i = 0; i < 20000; ++i)
        base += "Base" + std::to_string(i) + " Ivan Sergeevich 16:26:01 1\r\n";
    write("shared/real.tsx", base);
    fs::create_symlink("../shared/real.tsx", path("a/dat.tsx"));
    fs::create_symlink(path("shared/real.tsx"), path("b/dat.tsx"));

    constexpr int copies = 4;
    constexpr int perCopy = 25;
    std::vector<pid_t> children;
    for (int copy = 0; copy < copies; ++copy) {
        const fs::path record = path(copy % 2 ? "a/dat.tsx" : "b/dat.tsx");
        children.push_back(startChild([&, copy] {
            for (int k = 0; k < perCopy; ++k) {
                if (!registerPerson(record, "C" + std::to_string(copy) + "_" + std::to_string(k)))
                    return 1;
            }
            return 0;
        }));
    }
    for (const pid_t child : children)
        EXPECT_EQ(finishChild(child, std::chrono::seconds(60)).code, 0);

    const std::string text = read("shared/real.tsx");
    EXPECT_TRUE(text.starts_with(base));
    EXPECT_EQ(notOnceEach(text, "C", copies, perCopy), "");
    EXPECT_EQ(entries(path("shared")), "real.tsx real.tsx.lock");
    EXPECT_TRUE(fs::is_symlink(path("a/dat.tsx")));
    EXPECT_TRUE(fs::is_symlink(path("b/dat.tsx")));
    EXPECT_EQ(entries(path("a")), "dat.tsx");
}

// Anything but a regular file at the lock file's name ends the click at once with a Russian
// message, creates nothing through a link, and writes nothing.
TEST_F(RecordFileTest, TheLockNameMustHoldARegularFile)
{
    struct Case
    {
        const char *what;
        std::function<void(const fs::path &)> make;
        const char *reason;
    };
    const Case cases[] = {
        { "a FIFO", makeFifo, "это канал (FIFO), а не обычный файл" },
        { "a socket", makeSocket, "это сокет, а не обычный файл" },
        { "a link to a file that does not exist",
          [&](const fs::path &at) { fs::create_symlink(path("created-through-link"), at); },
          "это символическая ссылка, а не обычный файл" },
        { "a link to a file",
          [&](const fs::path &at) {
              write("target", "");
              fs::create_symlink(path("target"), at);
          },
          "это символическая ссылка, а не обычный файл" },
        { "a folder", [](const fs::path &at) { ASSERT_TRUE(fs::create_directory(at)); },
          "это папка, а не обычный файл" },
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.what);
        const fs::path record = write("dat.tsx", "");
        const fs::path lock = path("dat.tsx.lock");
        row.make(lock);
        const std::string expected =
            "Файл записей нельзя заблокировать от других копий программы: «" + lock.string()
            + "» — " + row.reason + ". Новая запись не сохранена, файл записей не изменён.";
        const ChildEnd end =
            runChild([&] { return refusedWith(record, expected); }, std::chrono::seconds(6));
        EXPECT_EQ(end.code, 0) << expected;
        EXPECT_EQ(read("dat.tsx"), "");
        EXPECT_FALSE(fs::exists(path("created-through-link")));
        fs::remove(lock);
        fs::remove(path("target"));
    }
}

// Whatever stands at the usual temporary name, saves go on; what killed copies of this user
// left is cleared, and nothing of anyone else's is touched.
TEST_F(RecordFileTest, ObstaclesAtTheTemporaryNameDoNotBlockSaves)
{
    struct Case
    {
        const char *what;
        std::function<void()> make;
        const char *left; // besides the record file and its lock
    };
    const Case cases[] = {
        { "a folder", [&] { ASSERT_TRUE(fs::create_directory(path("dat.tsx.saving"))); },
          "dat.tsx.saving" },
        { "a FIFO", [&] { makeFifo(path("dat.tsx.saving")); }, "dat.tsx.saving" },
        { "a link",
          [&] {
              write("target", "kept");
              fs::create_symlink(path("target"), path("dat.tsx.saving"));
          },
          "dat.tsx.saving target" },
        { "what killed copies left, behind a folder",
          [&] {
              ASSERT_TRUE(fs::create_directory(path("dat.tsx.saving")));
              write("dat.tsx.saving.Ab3dE9", "half");
              write("dat.tsx.saving.other", "not of ours by name");
          },
          "dat.tsx.saving dat.tsx.saving.other" },
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.what);
        write("dat.tsx", "");
        row.make();
        EXPECT_TRUE(registerPerson(path("dat.tsx"), "First"));
        EXPECT_TRUE(registerPerson(path("dat.tsx"), "Second"));
        EXPECT_EQ(read("dat.tsx"),
                  "First Ivan Sergeevich 16:26:01 7\r\nSecond Ivan Sergeevich 16:26:01 7\r\n");
        EXPECT_EQ(entries(), std::string("dat.tsx dat.tsx.lock ") + row.left);
        if (fs::exists(path("target"))) {
            EXPECT_EQ(read("target"), "kept");
        }
        fs::remove_all(dir);
        ASSERT_TRUE(fs::create_directory(dir));
    }
}

// In a sticky folder anyone may write to (like /tmp), a user who may not write the record file
// puts something at the lock file's name, which nobody but that user can remove. Where the
// record file is readable only by its writers, it is its own lock and nothing a stranger made is
// in the way: the lock is really taken, and nothing of the stranger's is touched. Where anyone
// may read it, a lock a reader could hold cannot be told from a real one: the registration ends
// at once with a message naming who planted it, and the file is untouched.
TEST_F(RecordFileTest, AStrangersLockInAStickyFolderBlocksNothing)
{
    requireRoot();
    struct Plant
    {
        const char *what;
        std::function<void(const fs::path &)> make;
    };
    const Plant plants[] = {
        { "their own file, mode 000",
          [](const fs::path &at) {
              std::ofstream(at) << "";
              ASSERT_EQ(chmod(at.c_str(), 0), 0);
          } },
        { "their file, held locked",
          [](const fs::path &at) {
              std::ofstream(at) << "";
              ASSERT_EQ(chmod(at.c_str(), 0644), 0);
          } },
        { "a symbolic link", [](const fs::path &at) { fs::create_symlink("/etc/passwd", at); } },
        { "a folder", [](const fs::path &at) { ASSERT_TRUE(fs::create_directory(at)); } },
        { "a FIFO", [](const fs::path &at) { makeFifo(at); } },
    };
    struct Record
    {
        mode_t mode;
        bool registers;
    };
    // Every copy locks the lock file, whatever the record file's mode: one a stranger keeps at
    // its name in a sticky folder is named, and nothing is written.
    const Record records[] = { { 0600, false }, { 0660, false }, { 0644, false } };
    for (const Record &record : records) {
        for (const Plant &plant : plants) {
            SCOPED_TRACE(std::string(plant.what) + ", record file " + std::to_string(record.mode));
            ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
            const fs::path file = write("dat.tsx", "Old Ivan Sergeevich 16:26:01 5\r\n");
            ASSERT_TRUE(chownPath(file, kOwner, kOwner));
            ASSERT_EQ(chmod(file.c_str(), record.mode), 0);
            const fs::path lock = path("dat.tsx.lock");
            plant.make(lock);
            ASSERT_TRUE(chownPath(lock, kOther, kOther));
            // The stranger holds whatever lock their file allows, for as long as the test runs.
            const int held = open(lock.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
            if (held >= 0)
                (void)flock(held, LOCK_EX | LOCK_NB);

            const auto start = std::chrono::steady_clock::now();
            const ChildEnd end = runChild([&] {
                if (!becomeUser(kOwner, kOwner))
                    return 100;
                try {
                    RecordFile opened(file, std::chrono::milliseconds(300));
                    RecordBuffer memo;
                    memo.load(opened);
                    (void)opened.lock();
                    // The lock is really taken: a second registration waits and gives up.
                    const pid_t rival = fork();
                    if (rival == 0) {
                        try {
                            RecordFile second(file, std::chrono::milliseconds(100));
                            (void)second.lock();
                            _exit(1);
                        } catch (const records::RecordError &error) {
                            _exit(error.kind() == records::ErrorKind::LockBusy ? 0 : 1);
                        }
                    }
                    int status = 0;
                    waitpid(rival, &status, 0);
                    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                        return 2;
                    memo.appendRecord("Mine Ivan Sergeevich 16:26:01 3");
                    memo.save(opened);
                    return 0;
                } catch (const records::RecordError &error) {
                    std::fprintf(stderr, "%s\n", click::messageFor(error).c_str());
                    const std::string expected = "Файл записей нельзя заблокировать от других "
                                                 "копий программы: «"
                        + lock.string()
                        + "» — его создал пользователь с номером 54002, который не может писать "
                          "в файл записей, и удалить его нельзя. Новая запись не сохранена, файл "
                          "записей не изменён.";
                    return error.kind() == records::ErrorKind::LockPlanted
                            && click::messageFor(error) == expected
                        ? 3
                        : 4;
                }
            });
            EXPECT_EQ(end.code, record.registers ? 0 : 3);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
            EXPECT_EQ(read("dat.tsx"),
                      record.registers
                          ? "Old Ivan Sergeevich 16:26:01 5\r\nMine Ivan Sergeevich 16:26:01 3\r\n"
                          : "Old Ivan Sergeevich 16:26:01 5\r\n");
            // Theirs stays as they left it, and no file of ours is left beside the records.
            struct stat planted
            {
            };
            EXPECT_EQ(lstat(lock.c_str(), &planted), 0);
            EXPECT_EQ(planted.st_uid, kOther);
            EXPECT_EQ(entries(), "dat.tsx dat.tsx.lock");
            if (held >= 0)
                close(held);
            ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
            fs::remove_all(lock);
            fs::remove(file);
        }
    }
}

// Whatever a reader who may not write the records puts at the lock's name is never a lever: the
// owner's registration changes no right of any file it leads to (a hard link to another of the
// owner's files, which the reader may link, a symbolic link), removes what the folder lets it
// remove, and names what it cannot; in a folder anyone may write to, with and without the
// sticky bit.
TEST_F(RecordFileTest, NothingPlantedAtTheLocksNameIsALever)
{
    requireRoot();
    struct Plant
    {
        const char *what;
        std::function<void(const fs::path &lock, const fs::path &victim)> make;
        bool removable; // by the owner where the folder has no sticky bit
        bool removableWhenSticky;
    };
    const Plant plants[] = {
        { "a hard link to another file of the owner's",
          [](const fs::path &lock, const fs::path &victim) {
              ASSERT_EQ(link(victim.c_str(), lock.c_str()), 0);
          },
          true, true }, // the file is the owner's, whoever linked it
        { "a symbolic link to it",
          [](const fs::path &lock, const fs::path &victim) {
              ASSERT_EQ(symlink(victim.c_str(), lock.c_str()), 0);
          },
          true, false },
        { "a FIFO", [](const fs::path &lock, const fs::path &) { makeFifo(lock); }, true, false },
        { "an empty folder",
          [](const fs::path &lock, const fs::path &) { ASSERT_EQ(mkdir(lock.c_str(), 0755), 0); },
          true, false },
        { "a folder with a file in it",
          [](const fs::path &lock, const fs::path &) {
              ASSERT_EQ(mkdir(lock.c_str(), 0755), 0);
              std::ofstream(lock / "theirs") << "x";
          },
          false, false },
    };
    for (const mode_t folderMode : { mode_t { 0777 }, mode_t { 01777 } }) {
        for (const Plant &plant : plants) {
            SCOPED_TRACE(std::string(plant.what) + (folderMode & S_ISVTX ? ", sticky" : ""));
            ASSERT_EQ(chmod(dir.c_str(), folderMode), 0);
            const fs::path record = write("dat.tsx", "Old Ivan Sergeevich 16:26:01 5\r\n");
            ASSERT_TRUE(chownPath(record, kOwner, kOwner));
            ASSERT_EQ(chmod(record.c_str(), 0644), 0);
            const fs::path victim = write("shared.txt", "theirs and mine\n");
            ASSERT_TRUE(chownPath(victim, kOwner, kOwner));
            ASSERT_EQ(chmod(victim.c_str(), 0666), 0);
            const fs::path lock = path("dat.tsx.lock");
            EXPECT_EQ(runChild([&] {
                          if (!becomeUser(kOther, kOther))
                              return 100;
                          plant.make(lock, victim);
                          return 0;
                      }).code,
                      0);

            const bool removable =
                folderMode & S_ISVTX ? plant.removableWhenSticky : plant.removable;
            const ChildEnd end = runChild([&] {
                if (!becomeUser(kOwner, kOwner))
                    return 100;
                return registeredOrTold(record, "Этот файл блокировки создал не тот");
            });
            EXPECT_EQ(end.code, removable ? 0 : 1);
            EXPECT_EQ(read("dat.tsx"),
                      removable
                          ? "Old Ivan Sergeevich 16:26:01 5\r\nMine Ivan Sergeevich 16:26:01 7\r\n"
                          : "Old Ivan Sergeevich 16:26:01 5\r\n");
            struct stat after
            {
            };
            ASSERT_EQ(stat(victim.c_str(), &after), 0);
            EXPECT_EQ(after.st_mode & 07777, 0666u);
            EXPECT_EQ(after.st_uid, kOwner);
            EXPECT_EQ(after.st_gid, kOwner);
            EXPECT_EQ(read("shared.txt"), "theirs and mine\n");
            if (removable) {
                // The lock file now is the owner's own, and no link to anything else.
                ASSERT_EQ(lstat(lock.c_str(), &after), 0);
                EXPECT_TRUE(S_ISREG(after.st_mode));
                EXPECT_EQ(after.st_nlink, 1u);
                EXPECT_EQ(after.st_uid, kOwner);
            }
            ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
            fs::remove_all(lock);
            fs::remove(victim);
            fs::remove(record);
        }
    }
}

// A registration by a user who may write another user's record file, but not replace it, since
// the folder has the sticky bit: the message says whose file it is, not that it is read-only.
TEST_F(RecordFileTest, AnotherUsersFileInAStickyFolderSaysWhoseItIs)
{
    requireRoot();
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    const fs::path file = write("dat.tsx", "");
    ASSERT_TRUE(chownPath(file, kOwner, kOwner));
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    const ChildEnd end = runChild([&] {
        if (!becomeUser(kOther, kOther))
            return 100;
        return registeredOrTold(file, "принадлежит другому пользователю");
    });
    EXPECT_EQ(end.code, 1);
    EXPECT_EQ(read("dat.tsx"), "");
    EXPECT_EQ(entries(), "dat.tsx dat.tsx.lock");
}

// A save keeps the file's owner, group and permission bits as far as the saver may set them,
// and never its set-ID or sticky bits: a record file anyone may write would otherwise become a
// program that runs as whoever registers next.
TEST_F(RecordFileTest, ASaveKeepsOwnerGroupAndModeButNoSetIdBits)
{
    requireRoot();
    const auto root = [] { return true; };
    const auto member = [] { return becomeUser(kOther, kOther, { kFamily }); };
    struct Case
    {
        const char *what;
        std::function<bool()> become;
        uid_t owner; // after the save
        mode_t folderMode, before, after;
    };
    const Case cases[] = {
        { "root", root, kOwner, 0775, 0664, 0664 },
        { "a member of the file's group", member, kOther, 0775, 0664, 0664 },
        { "root, set-user-ID", root, kOwner, 0775, 04777, 0777 },
        { "root, sticky", root, kOwner, 0775, 01666, 0666 },
        { "a member, set-user-ID and set-group-ID, in a set-group-ID folder", member, kOther, 02775,
          06775, 0775 },
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.what);
        // alice's folder and file, writable by her family.
        ASSERT_TRUE(chownPath(dir, kOwner, kFamily));
        ASSERT_EQ(chmod(dir.c_str(), row.folderMode), 0);
        const fs::path record = write("dat.tsx", "");
        ASSERT_TRUE(chownPath(record, kOwner, kFamily));
        ASSERT_EQ(chmod(record.c_str(), row.before), 0);

        const ChildEnd end =
            runChild([&] { return row.become() && registerPerson(record, "New") ? 0 : 1; });
        EXPECT_EQ(end.code, 0);
        struct stat after
        {
        };
        ASSERT_EQ(stat(record.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, row.owner);
        EXPECT_EQ(after.st_gid, kFamily);
        EXPECT_EQ(after.st_mode & 07777, row.after);
        EXPECT_EQ(read("dat.tsx"), "New Ivan Sergeevich 16:26:01 7\r\n");
        // The owner can still write the file: another registration as her succeeds.
        EXPECT_EQ(runChild([&] {
                      return becomeUser(kOwner, kOwner, { kFamily })
                              && registerPerson(record, "Hers")
                          ? 0
                          : 1;
                  }).code,
                  0);
        ASSERT_TRUE(chownPath(dir, 0, 0));
        fs::remove(record);
        fs::remove(path("dat.tsx.lock"));
    }
}

// An access ACL as the kernel stores it in "system.posix_acl_access": named users' entries
// between the owner's and the group's, the mask after the named groups.
std::string accessAcl(unsigned owner, std::initializer_list<std::pair<uid_t, unsigned>> users,
                      unsigned group, unsigned mask, unsigned other)
{
    std::string value;
    const auto put = [&value](std::uint32_t word, int bytes) {
        for (int i = 0; i < bytes; ++i)
            value += static_cast<char>((word >> (8 * i)) & 0xFF);
    };
    const auto entry = [&](std::uint16_t tag, unsigned perm, std::uint32_t id) {
        put(tag, 2);
        put(perm, 2);
        put(id, 4);
    };
    put(2, 4); // version
    entry(0x01, owner, ~0u);
    for (const auto &[uid, perm] : users)
        entry(0x02, perm, uid);
    entry(0x04, group, ~0u);
    entry(0x10, mask, ~0u);
    entry(0x20, other, ~0u);
    return value;
}

std::string aclOf(const fs::path &file)
{
    std::string value(1024, '\0');
    const ssize_t size =
        getxattr(file.c_str(), "system.posix_acl_access", value.data(), value.size());
    value.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
    return value;
}

// What a user may do with a file, read and write as two bits, checked by the kernel in a child
// that has become that user.
struct User
{
    const char *who;
    uid_t uid;
    std::vector<gid_t> groups;
};

int accessOf(const User &user, const fs::path &file)
{
    return runChild([&] {
               if (setgroups(user.groups.size(), user.groups.data()) != 0
                   || setgid(user.groups.front()) != 0 || setuid(user.uid) != 0)
                   return 100;
               return (access(file.c_str(), R_OK) == 0 ? 1 : 0)
                   | (access(file.c_str(), W_OK) == 0 ? 2 : 0);
           })
        .code;
}

// A save by anyone who may write the record file leaves exactly who may read and write it as it
// was: where the saver cannot keep the owner and group (a colleague named in the ACL, outside
// the file's group), the new file is the colleague's, the owner and the group keep their access
// through the ACL, and the colleague's own group gains nothing. The lock file, where one is
// needed, opens for exactly the writers.
TEST_F(RecordFileTest, ASaveNeitherWidensNorNarrowsWhoMayReadAndWrite)
{
    requireRoot();
    constexpr uid_t kRelative = 54003; // a member of the file's group
    constexpr uid_t kMate = 54004; // in the colleague's group only
    constexpr uid_t kStranger = 54009;
    const User users[] = {
        { "owner", kOwner, { kOwner, kFamily } },
        { "colleague", kOther, { kOther } },
        { "family member", kRelative, { kRelative, kFamily } },
        { "colleague's group mate", kMate, { kMate, kOther } },
        { "stranger", kStranger, { kStranger } },
    };
    struct Case
    {
        const char *what;
        mode_t mode; // then owner rw, the colleague rw by the ACL, the group's and others' bits
        std::vector<int> access; // of each user, before and after
    };
    const Case cases[] = {
        { "only writers read", 0660, { 3, 3, 3, 0, 0 } },
        { "anyone reads, group writes", 0664, { 3, 3, 3, 1, 1 } },
        { "the group shut out", 0600, { 3, 3, 0, 0, 0 } },
    };
    struct Saver
    {
        const char *what;
        std::string surname;
        std::function<bool()> become;
        uid_t owner; // of the file after the save
    };
    const Saver savers[] = {
        { "root", "Root", [] { return true; }, kOwner },
        { "the colleague named in the ACL", "Colleague", [] { return becomeUser(kOther, kOther); },
          kOther },
        { "the owner, after the colleague", "Owner",
          [] { return becomeUser(kOwner, kOwner, { kFamily }); }, kOwner },
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(chownPath(dir, kOwner, kFamily));
        ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
        const fs::path record = write("dat.tsx", "");
        ASSERT_TRUE(chownPath(record, kOwner, kFamily));
        const unsigned group = (row.mode >> 3) & 7, other = row.mode & 7;
        const std::string acl = accessAcl(6, { { kOther, 6 } }, group, 6, other);
        if (setxattr(record.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
            GTEST_SKIP() << "no POSIX ACLs on this file system: " << std::strerror(errno);
        for (std::size_t i = 0; i < std::size(users); ++i)
            ASSERT_EQ(accessOf(users[i], record), row.access[i]) << users[i].who;

        std::string expected;
        for (const Saver &saver : savers) {
            SCOPED_TRACE(saver.what);
            EXPECT_EQ(runChild([&] {
                          return saver.become() && registerPerson(record, saver.surname) ? 0 : 1;
                      }).code,
                      0);
            expected += saver.surname + " Ivan Sergeevich 16:26:01 7\r\n";
            EXPECT_EQ(read("dat.tsx"), expected);
            struct stat info
            {
            };
            ASSERT_EQ(stat(record.c_str(), &info), 0);
            EXPECT_EQ(info.st_uid, saver.owner);
            EXPECT_EQ(info.st_mode & 07000, 0u);
            for (std::size_t i = 0; i < std::size(users); ++i)
                EXPECT_EQ(accessOf(users[i], record), row.access[i]) << users[i].who;
            // Only writers may open the lock file, where there is one.
            const fs::path lock = path("dat.tsx.lock");
            if (fs::exists(lock)) {
                for (std::size_t i = 0; i < std::size(users); ++i)
                    EXPECT_EQ(accessOf(users[i], lock) != 0, (row.access[i] & 2) != 0)
                        << users[i].who << " and the lock file";
            }
        }
        ASSERT_TRUE(chownPath(dir, 0, 0));
        fs::remove(record);
        fs::remove(path("dat.tsx.lock"));
    }
}

// A folder's default ACL that gives a user who may not write the record file access to new
// files gives that user no way to the lock file: the lock file gets exactly the writers' access.
TEST_F(RecordFileTest, AFoldersDefaultAclOpensTheLockFileToNobodyElse)
{
    requireRoot();
    constexpr uid_t kReader = 54005;
    ASSERT_TRUE(chownPath(dir, kOwner, kOwner));
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    // New files in the folder: the reader rw, by the folder's default.
    const std::string defaults = accessAcl(7, { { kReader, 6 } }, 5, 7, 5);
    if (setxattr(dir.c_str(), "system.posix_acl_default", defaults.data(), defaults.size(), 0) != 0)
        GTEST_SKIP() << "no POSIX ACLs on this file system: " << std::strerror(errno);
    const fs::path record = write("dat.tsx", "");
    ASSERT_EQ(removexattr(record.c_str(), "system.posix_acl_access"), 0);
    ASSERT_TRUE(chownPath(record, kOwner, kOwner));
    ASSERT_EQ(chmod(record.c_str(), 0644), 0);
    EXPECT_EQ(runChild([&] {
                  return becomeUser(kOwner, kOwner) && registerPerson(record, "New") ? 0 : 1;
              }).code,
              0);
    const User reader { "reader", kReader, { kReader } };
    EXPECT_EQ(accessOf(reader, record), 1);
    EXPECT_EQ(accessOf(reader, path("dat.tsx.lock")), 0);
    EXPECT_EQ(aclOf(path("dat.tsx.lock")), "");
}

#ifdef __linux__
// In a child: from now on the system call fails with error, as a file system may fail it.
bool failSystemCall(long number, int error)
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(number), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & 0xFFFF)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program { static_cast<unsigned short>(std::size(filter)), filter };
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
        && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Where the new file cannot take the old one's ACL (no room left for it, say), the registration
// is refused and the file stays as it was, ACL and all: saved without it, the file would be open
// to the owning group, which the ACL shuts out.
TEST_F(RecordFileTest, AnAclThatCannotBeCarriedOverRefusesTheSave)
{
    const std::string text = "Old Ivan Sergeevich 16:26:01 5\r\n";
    const fs::path record = write("dat.tsx", text);
    ASSERT_EQ(chmod(record.c_str(), 0660), 0);
    const std::string acl = accessAcl(6, { { kOther, 6 } }, 0, 6, 0);
    if (setxattr(record.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "no POSIX ACLs on this file system: " << std::strerror(errno);
    const ChildEnd end = runChild([&] {
        if (!failSystemCall(SYS_fsetxattr, ENOSPC))
            return 100;
        return refusedWith(
            record,
            "Cannot create file \"" + record.string()
                + "\". права доступа файла (ACL) нельзя перенести на новый файл, а без них файл "
                  "стал бы доступен не тем, кому открыт сейчас");
    });
    if (end.code == 100)
        GTEST_SKIP() << "no seccomp filter can be set here to make the ACL fail";
    EXPECT_EQ(end.code, 0);
    EXPECT_EQ(read("dat.tsx"), text);
    EXPECT_EQ(aclOf(record), acl);
    EXPECT_EQ(entries(), "dat.tsx dat.tsx.lock");
}
#endif

#ifdef __linux__
// A colleague who may write the team's records makes the lock file on a file system without ACLs
// (every ACL call refused): the lock file cannot name the records' owner, but it is never left
// to the colleague alone, so the owner, in the team, still registers after the colleague's
// refused save.
TEST_F(RecordFileTest, AColleaguesLockFileWithoutAclsStaysOpenToTheTeam)
{
    requireRoot();
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    const fs::path record = write("dat.tsx", "Old Ivan Sergeevich 16:26:01 5\r\n");
    ASSERT_TRUE(chownPath(record, kOwner, kFamily));
    ASSERT_EQ(chmod(record.c_str(), 0664), 0);
    const ChildEnd colleague = runChild([&] {
        if (!becomeUser(kOther, kOther, { kFamily }) || !failSystemCall(SYS_fsetxattr, EOPNOTSUPP))
            return 100;
        // Asked of the owner, not to join a group the colleague is in.
        return registeredOrTold(record, "нажать «Тест» для этого человека.");
    });
    if (colleague.code == 100)
        GTEST_SKIP() << "no seccomp filter can be set here to refuse every ACL";
    EXPECT_EQ(colleague.code, 1);
    struct stat lock
    {
    };
    ASSERT_EQ(stat(path("dat.tsx.lock").c_str(), &lock), 0);
    EXPECT_EQ(lock.st_gid, kFamily);
    EXPECT_EQ(lock.st_mode & 0777, 0660u);
    const ChildEnd owner = runChild([&] {
        if (!becomeUser(kOwner, kOwner, { kFamily }))
            return 100;
        return registeredOrTold(record, "");
    });
    EXPECT_EQ(owner.code, 0);
    EXPECT_EQ(read("dat.tsx"),
              "Old Ivan Sergeevich 16:26:01 5\r\nMine Ivan Sergeevich 16:26:01 7\r\n");
}
#endif

#ifdef __linux__
// A save that finds it displaced another copy's file (that copy's lock broken by hand) swaps it
// back; where the swap back fails, nothing is removed: this copy's text stays at the name, the
// other copy's beside it, and the message says where, so that a person can join them.
TEST_F(RecordFileTest, AFailedSwapBackKeepsBothTexts)
{
    const std::string old = "Old Ivan Sergeevich 16:26:01 5\r\n";
    const fs::path record = write("dat.tsx", old);
    const ChildEnd end = runChild([&] {
        RecordBuffer memo;
        RecordFile first(record);
        memo.load(first);
        (void)first.lock();
        memo.appendRecord("First Ivan Sergeevich 16:26:01 1");
        first.setBeforeRename([&] {
            write("theirs", old + "Second Ivan Sergeevich 16:26:01 2\r\n");
            fs::rename(path("theirs"), record);
        });
        first.setAfterExchange([] {
            if (!failSystemCall(SYS_renameat2, EIO))
                _exit(100);
        });
        try {
            memo.save(first);
            return 1;
        } catch (const records::RecordError &error) {
            std::fprintf(stderr, "%s\n", click::messageFor(error).c_str());
            const std::string expected = "Cannot create file \"" + record.string()
                + "\". файл записей заменила другая программа, пока этот ответ сохранялся, и "
                  "вернуть её файл на место не удалось: сейчас под этим именем ответ этой копии, "
                  "а файл другой программы лежит рядом, «"
                + path("dat.tsx.saving").string() + "»; перенесите из него недостающие строки";
            return click::messageFor(error) == expected ? 0 : 2;
        }
    });
    if (end.code == 100)
        GTEST_SKIP() << "no seccomp filter can be set here to make the rename fail";
    EXPECT_EQ(end.code, 0);
    EXPECT_EQ(read("dat.tsx"), old + "First Ivan Sergeevich 16:26:01 1\r\n");
    EXPECT_EQ(read("dat.tsx.saving"), old + "Second Ivan Sergeevich 16:26:01 2\r\n");
}
#endif

#ifdef __linux__
// Another copy (its lock broken by hand) that exchanges its own text in right after this one's
// exchange, and ends before it can swap back: this copy's registration is not taken as done,
// since its text is no longer at the name, and is made again on what stands there.
TEST_F(RecordFileTest, AnExchangeThatLeftAnotherFileAtTheNameIsNotDone)
{
    const std::string old = "Old Ivan Sergeevich 16:26:01 5\r\n";
    const fs::path record = write("dat.tsx", old);
    {
        RecordBuffer memo;
        RecordFile first(record);
        memo.load(first);
        (void)first.lock();
        memo.appendRecord("First Ivan Sergeevich 16:26:01 1");
        first.setAfterExchange([&] {
            write("theirs", old + "Second Ivan Sergeevich 16:26:01 2\r\n");
            ASSERT_EQ(::renameat2(AT_FDCWD, path("theirs").c_str(), AT_FDCWD, record.c_str(),
                                  RENAME_EXCHANGE),
                      0);
        });
        EXPECT_EQ(kindRaisedBy([&] { memo.save(first); }), records::ErrorKind::Replaced);
    }
    EXPECT_EQ(read("dat.tsx"), old + "Second Ivan Sergeevich 16:26:01 2\r\n");
    EXPECT_TRUE(registerPerson(record, "First"));
    EXPECT_EQ(read("dat.tsx"),
              old
                  + "Second Ivan Sergeevich 16:26:01 2\r\n"
                    "First Ivan Sergeevich 16:26:01 7\r\n");
}
#endif

// A copy whose new text was moved from its temporary name before the replacement (a broken lock
// let another copy judge it) puts nothing in place, with or without an exchange: least of all the
// file a stranger put at that name.
TEST_F(RecordFileTest, AStrangersFileAtTheTemporaryNameIsNeverPutInPlace)
{
    for (const bool noExchange : { false, true }) {
        SCOPED_TRACE(noExchange ? "renamed over" : "exchanged");
        const fs::path record = write("dat.tsx", "Old Ivan Sergeevich 16:26:01 5\r\n");
        {
            RecordBuffer memo;
            RecordFile first(record);
            memo.load(first);
            ASSERT_EQ(first.lock(), records::LockOutcome::Reopened);
            memo.appendRecord("First Ivan Sergeevich 16:26:01 1");
            if (noExchange)
                first.setNoExchange();
            first.setBeforeRename([&] {
                fs::rename(path("dat.tsx.saving"), path("moved"));
                write("dat.tsx.saving", "Stranger Ivan Sergeevich 16:26:01 99\r\n");
            });
            EXPECT_EQ(kindRaisedBy([&] { memo.save(first); }), records::ErrorKind::Replaced);
        }
        EXPECT_EQ(read("dat.tsx"), "Old Ivan Sergeevich 16:26:01 5\r\n");
        EXPECT_EQ(read("dat.tsx.saving"), "Stranger Ivan Sergeevich 16:26:01 99\r\n");
        fs::remove(path("moved"));
        fs::remove(path("dat.tsx.saving"));
    }
}

// A record file removed by hand is made anew by the next registration, but a file someone put at
// its name meanwhile is never saved over: the registration is made again on that file.
TEST_F(RecordFileTest, AFileMadeAtARemovedFilesNameDuringASaveIsKept)
{
    const fs::path record = write("dat.tsx", "Old Ivan Sergeevich 16:26:01 5\r\n");
    {
        RecordBuffer memo;
        RecordFile first(record);
        memo.load(first);
        ASSERT_EQ(first.lock(), records::LockOutcome::Reopened);
        ASSERT_TRUE(fs::remove(record));
        memo.appendRecord("First Ivan Sergeevich 16:26:01 1");
        first.setBeforeRename([&] { write("dat.tsx", "Theirs Ivan Sergeevich 16:26:01 3\r\n"); });
        EXPECT_EQ(kindRaisedBy([&] { memo.save(first); }), records::ErrorKind::Replaced);
    }
    EXPECT_EQ(read("dat.tsx"), "Theirs Ivan Sergeevich 16:26:01 3\r\n");
    EXPECT_EQ(entries(), "dat.tsx dat.tsx.lock");
    EXPECT_TRUE(registerPerson(record, "First"));
    EXPECT_EQ(read("dat.tsx"),
              "Theirs Ivan Sergeevich 16:26:01 3\r\nFirst Ivan Sergeevich 16:26:01 7\r\n");
}

// The lock file belongs to the record file: whoever may write the record file may lock it, under
// any umask, and nobody else; its owner mends narrower bits on a later registration.
TEST_F(RecordFileTest, TheLockFileIsOpenToExactlyTheRecordFilesWriters)
{
    requireRoot();
    ASSERT_TRUE(chownPath(dir, kOwner, kFamily));
    ASSERT_EQ(chmod(dir.c_str(), 0775), 0);
    struct Case
    {
        const char *what;
        mode_t record;
        std::optional<mode_t> lockBefore; // a lock file the registering user made earlier
        mode_t lockAfter;
    };
    const Case cases[] = {
        { "group-writable file, umask 077", 0664, std::nullopt, 0660 },
        { "only the owner writes", 0644, std::nullopt, 0600 },
        { "a lock file made narrower earlier", 0664, 0600, 0660 },
        { "a lock file open to readers earlier", 0664, 0644, 0660 },
        { "read only by its writers", 0660, std::nullopt, 0660 },
        { "writable by all", 0666, std::nullopt, 0666 },
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.what);
        const fs::path record = write("dat.tsx", "");
        ASSERT_TRUE(chownPath(record, kOwner, kFamily));
        ASSERT_EQ(chmod(record.c_str(), row.record), 0);
        const fs::path lock = path("dat.tsx.lock");
        if (row.lockBefore) {
            write("dat.tsx.lock", "");
            ASSERT_TRUE(chownPath(lock, kOwner, kOwner));
            ASSERT_EQ(chmod(lock.c_str(), *row.lockBefore), 0);
        }
        EXPECT_EQ(runChild([&] {
                      umask(077);
                      return becomeUser(kOwner, kOwner, { kFamily })
                              && registerPerson(record, "New")
                          ? 0
                          : 1;
                  }).code,
                  0);
        struct stat info
        {
        };
        ASSERT_EQ(stat(lock.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, row.lockAfter);
        EXPECT_EQ(info.st_gid, kFamily);
        if (row.record & S_IWGRP) {
            // A family member registers after her, whatever her umask was.
            EXPECT_EQ(runChild([&] {
                          return becomeUser(kOther, kOther, { kFamily })
                                  && registerPerson(record, "Next")
                              ? 0
                              : 1;
                      }).code,
                      0);
        }
        fs::remove(record);
        fs::remove(lock);
    }
}

// A writer's lock file that the other writers may not open (a colleague's copy killed before it
// gave a new lock file its access, where the file system has no unnamed files) is made anew by
// the next writer, instead of locking everyone else out.
TEST_F(RecordFileTest, AWritersLockFileLeftNarrowIsMadeAnew)
{
    requireRoot();
    ASSERT_TRUE(chownPath(dir, kOwner, kFamily));
    ASSERT_EQ(chmod(dir.c_str(), 0775), 0);
    const fs::path record = write("dat.tsx", "");
    ASSERT_TRUE(chownPath(record, kOwner, kFamily));
    ASSERT_EQ(chmod(record.c_str(), 0640), 0);
    // The colleague writes the records through an entry of their own.
    const std::string acl = accessAcl(6, { { kOther, 6 } }, 4, 6, 0);
    if (setxattr(record.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "no POSIX ACLs on this file system: " << std::strerror(errno);
    const fs::path lock = write("dat.tsx.lock", "");
    ASSERT_TRUE(chownPath(lock, kOther, kOther));
    ASSERT_EQ(chmod(lock.c_str(), 0600), 0);

    const auto registers = [&](uid_t uid, const char *surname) {
        return runChild([&] {
                   // Both in the folder's group, which lets them make files there.
                   if (!becomeUser(uid, uid == kOwner ? kFamily : uid, { kFamily }))
                       return 1;
                   try {
                       return registerPerson(record, surname) ? 0 : 2;
                   } catch (const ClickFailed &failed) {
                       std::fprintf(stderr, "%s\n", failed.what());
                       return 3;
                   }
               })
            .code;
    };
    EXPECT_EQ(registers(kOwner, "Owner"), 0);
    EXPECT_EQ(registers(kOther, "Colleague"), 0);
    EXPECT_EQ(read("dat.tsx"),
              "Owner Ivan Sergeevich 16:26:01 7\r\nColleague Ivan Sergeevich 16:26:01 7\r\n");
    EXPECT_EQ(entries(), "dat.tsx dat.tsx.lock");

    // In a sticky folder nobody but its maker may remove it: the box names the maker, whose
    // next press mends it.
    ASSERT_TRUE(chownPath(dir, 0, 0));
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    ASSERT_TRUE(chownPath(lock, kOther, kOther));
    ASSERT_EQ(chmod(lock.c_str(), 0600), 0);
    EXPECT_EQ(registers(kOwner, "Refused"), 3);
    EXPECT_EQ(registers(kOther, "Mending"), 0);
    EXPECT_EQ(read("dat.tsx"),
              "Owner Ivan Sergeevich 16:26:01 7\r\nColleague Ivan Sergeevich 16:26:01 7\r\n"
              "Mending Ivan Sergeevich 16:26:01 7\r\n");
    EXPECT_EQ(runChild([&] {
                  const int opened = becomeUser(kOwner, kFamily, { kFamily })
                      ? open(lock.c_str(), O_RDWR | O_NOFOLLOW)
                      : -1;
                  return opened >= 0 ? 0 : 1;
              }).code,
              0)
        << "the owner still may not open the colleague's lock file";
}

// A lock file removed or replaced by hand while a copy is inside its save no longer keeps a
// second copy out: the first copy finds out before its rename, saves nothing over the second
// copy's registration, and its own registration, made again, joins it.
TEST_F(RecordFileTest, ALockFileRemovedDuringASaveLosesNoRegistration)
{
    struct Case
    {
        const char *what;
        std::function<void(const fs::path &)> meddle;
    };
    const Case cases[] = {
        { "removed", [](const fs::path &lock) { fs::remove(lock); } },
        { "replaced",
          [&](const fs::path &lock) {
              write("fresh.lock", "");
              fs::rename(path("fresh.lock"), lock);
          } },
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.what);
        const fs::path record = write("dat.tsx", "Old Ivan Sergeevich 16:26:01 5\r\n");
        bool secondSaved = false;
        {
            RecordBuffer memo;
            RecordFile first(record);
            memo.load(first);
            ASSERT_EQ(first.lock(), records::LockOutcome::Reopened);
            memo.appendRecord("First Ivan Sergeevich 16:26:01 1");
            first.setBeforeRename([&] {
                row.meddle(path("dat.tsx.lock"));
                // Another copy, which finds the lock free, registers and saves; it leaves the
                // first one's finished text alone, since the first still holds it.
                secondSaved = registerPerson(record, "Second");
                EXPECT_EQ(read("dat.tsx.saving"),
                          "Old Ivan Sergeevich 16:26:01 5\r\nFirst Ivan Sergeevich 16:26:01 1\r\n");
            });
            EXPECT_EQ(kindRaisedBy([&] { memo.save(first); }), records::ErrorKind::Replaced);
        }
        EXPECT_TRUE(secondSaved);
        EXPECT_EQ(read("dat.tsx"),
                  "Old Ivan Sergeevich 16:26:01 5\r\nSecond Ivan Sergeevich 16:26:01 7\r\n");
        // The first copy's registration made again, as a click does on this error.
        EXPECT_TRUE(registerPerson(record, "First"));
        EXPECT_EQ(read("dat.tsx"),
                  "Old Ivan Sergeevich 16:26:01 5\r\nSecond Ivan Sergeevich 16:26:01 7\r\n"
                  "First Ivan Sergeevich 16:26:01 7\r\n");
        // The second copy left the first one's text alone, since the first still held it, and
        // the first removed its own: nothing is left for a person to sort out.
        EXPECT_EQ(entries(), "dat.tsx dat.tsx.lock");
        fs::remove(record);
        fs::remove(path("dat.tsx.lock"));
    }
}

// A lookup takes no lock: a known person is answered while another program holds the lock for as
// long as it likes, and only a registration waits for it.
TEST_F(RecordFileTest, ALookupNeverWaitsForTheLock)
{
    const fs::path record = write("dat.tsx", "Known Ivan Sergeevich 16:26:01 5\r\n");
    const int holder = open(path("dat.tsx.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(holder, 0);
    // A classic POSIX lock on the first byte, as Wine and file servers take it.
    struct flock firstByte
    {
    };
    firstByte.l_type = F_WRLCK;
    firstByte.l_len = 1;
    ASSERT_EQ(fcntl(holder, F_SETLK, &firstByte), 0);
    const ChildEnd lookup = runChild(
        [&] {
            RecordFile opened(record, std::chrono::seconds(30));
            RecordBuffer memo;
            const auto result =
                records::FindPercent(memo, opened, "Known", "Ivan", "Sergeevich", kPickerStart);
            return result.found && result.percent == 5 ? 0 : 1;
        },
        std::chrono::seconds(10));
    EXPECT_EQ(lookup.code, 0) << "hung on the lock (999) or did not find the person";
    RecordFile registration(record, std::chrono::milliseconds(100));
    EXPECT_EQ(kindRaisedBy([&] { (void)registration.lock(); }), records::ErrorKind::LockBusy);
    close(holder);
}

// A folder whose absolute path is longer than the system's path limit works as any other:
// nothing needs that path, since everything is opened relative to the folder.
TEST_F(RecordFileTest, AFolderDeeperThanThePathLimitWorks)
{
    const std::string level(200, 'd');
    const ChildEnd end = runChild([&] {
        if (chdir(dir.c_str()) != 0)
            return 100;
        for (std::size_t depth = 0; depth * level.size() < 2 * PATH_MAX; ++depth) {
            if (mkdir(level.c_str(), 0755) != 0 || chdir(level.c_str()) != 0)
                return 101;
        }
        std::FILE *file = std::fopen("dat.tsx", "wb");
        if (!file || std::fputs("Known Ivan Sergeevich 16:26:01 5\r\n", file) < 0
            || std::fclose(file) != 0)
            return 102;
        if (!registerPerson("dat.tsx", "New") || registerPerson("dat.tsx", "Known"))
            return 1;
        std::FILE *saved = std::fopen("dat.tsx", "rb");
        if (!saved)
            return 103;
        char text[200] = {};
        const std::size_t size = std::fread(text, 1, sizeof text, saved);
        std::fclose(saved);
        return std::string(text, size)
                == "Known Ivan Sergeevich 16:26:01 5\r\nNew Ivan Sergeevich 16:26:01 7\r\n"
            ? 0
            : 2;
    });
    EXPECT_EQ(end.code, 0);
}

} // namespace

#endif
