// The record file stays the program's own: links, special files, other users and other folders
// can neither redirect a save, hang a click, exhaust memory nor lose a record.
#include "file_fixture.h"

#include "records/errors.h"
#include "records/percent.h"
#include "records/record_file.h"
#include "records/record_line.h"

#ifndef _WIN32

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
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
    } catch (const std::exception &error) {
        return error.what();
    }
    return "(no error)";
}

void makeFifo(const fs::path &at)
{
    ASSERT_EQ(mkfifo(at.c_str(), 0644), 0);
}

// For a child's exit code: 0 when registering a new person fails with Error and exactly the
// expected message, which goes to the test's output either way.
template<typename Error>
int refusedWith(const fs::path &record, const std::string &expected)
{
    try {
        registerPerson(record, "New");
        return 1;
    } catch (const Error &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return error.what() == expected ? 0 : 2;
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
        { "a socket",
          [](const fs::path &at) {
              sockaddr_un address {};
              address.sun_family = AF_UNIX;
              std::strncpy(address.sun_path, at.c_str(), sizeof address.sun_path - 1);
              const int s = socket(AF_UNIX, SOCK_STREAM, 0);
              ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
              close(s);
          },
          "это сокет, а не обычный файл" },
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
        const ChildEnd end =
            runChild([&] { return refusedWith<records::RecordError>(record, expected); });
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
    };
    const Case cases[] = {
        { "a link to another file",
          [&](const fs::path &at) { fs::create_symlink(path("victim"), at); } },
        { "another file", [&](const fs::path &at) { fs::copy_file(path("victim"), at); } },
        { "a folder", [](const fs::path &at) { ASSERT_TRUE(fs::create_directory(at)); } },
        { "a FIFO", makeFifo },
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
                  "Cannot create file \"" + record.string()
                      + "\". файл подменён другим, пока программа с ним работала");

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
            runChild([&] { return refusedWith<records::RecordLockError>(record, expected); },
                     std::chrono::seconds(6));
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

// In a sticky folder shared with another user, that user's lock file and temporary file neither
// stop the registration nor make it go ahead unlocked; neither of them is touched.
TEST_F(RecordFileTest, AnotherUsersFilesInAStickyFolder)
{
    requireRoot();
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    const fs::path record = write("dat.tsx", "");
    write("dat.tsx.lock", "");
    write("dat.tsx.saving", "theirs");
    write("dat.tsx.saving.Zz9xY1", "theirs too");
    ASSERT_TRUE(chownPath(record, kOther, kOther));
    for (const char *theirs : { "dat.tsx.lock", "dat.tsx.saving", "dat.tsx.saving.Zz9xY1" })
        ASSERT_TRUE(chownPath(path(theirs), kOwner, kOwner));

    const ChildEnd end = runChild([&] {
        if (!becomeUser(kOther, kOther))
            return 100;
        RecordFile opened(record);
        if (!opened.locked())
            return 1;
        // The lock is really taken: a second opener waits and gives up.
        const pid_t rival = fork();
        if (rival == 0) {
            try {
                RecordFile second(record, std::chrono::milliseconds(100));
                _exit(1);
            } catch (const records::RecordLockBusy &) {
                _exit(0);
            }
        }
        int status = 0;
        waitpid(rival, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return 2;
        RecordBuffer memo;
        memo.load(opened);
        memo.append("Mine Ivan Sergeevich 16:26:01 3");
        memo.save(opened);
        return 0;
    });
    EXPECT_EQ(end.code, 0);
    EXPECT_EQ(read("dat.tsx"), "Mine Ivan Sergeevich 16:26:01 3\r\n");
    EXPECT_EQ(read("dat.tsx.saving"), "theirs");
    EXPECT_EQ(read("dat.tsx.saving.Zz9xY1"), "theirs too");
    EXPECT_EQ(entries(), "dat.tsx dat.tsx.lock dat.tsx.saving dat.tsx.saving.Zz9xY1");
}

// A save keeps the file's owner, group and mode as far as the saver may set them.
TEST_F(RecordFileTest, ASaveKeepsOwnerGroupAndMode)
{
    requireRoot();
    struct Case
    {
        const char *what;
        std::function<bool()> become;
        uid_t owner; // after the save
    };
    const Case cases[] = {
        { "root", [] { return true; }, kOwner },
        { "a member of the file's group", [] { return becomeUser(kOther, kOther, { kFamily }); },
          kOther },
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.what);
        // alice's folder and file, writable by her family.
        ASSERT_EQ(chmod(dir.c_str(), 0775), 0);
        ASSERT_TRUE(chownPath(dir, kOwner, kFamily));
        const fs::path record = write("dat.tsx", "");
        ASSERT_TRUE(chownPath(record, kOwner, kFamily));
        ASSERT_EQ(chmod(record.c_str(), 0664), 0);

        const ChildEnd end =
            runChild([&] { return row.become() && registerPerson(record, "New") ? 0 : 1; });
        EXPECT_EQ(end.code, 0);
        struct stat after
        {
        };
        ASSERT_EQ(stat(record.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, row.owner);
        EXPECT_EQ(after.st_gid, kFamily);
        EXPECT_EQ(after.st_mode & 07777, 0664u);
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

} // namespace

#else

TEST(RecordFileTest, PosixOnly)
{
    GTEST_SKIP()
        << "FIFOs, sockets, other users and fork are POSIX; WindowsRecordFile covers Windows";
}

#endif
