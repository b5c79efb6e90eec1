// The record file survives killed processes, concurrent copies and file-system faults.
#include "click/messages.h"
#include "file_fixture.h"

#include "records/conversion.h"
#include "records/errors.h"
#include "records/percent.h"
#include "records/record_file.h"
#include "records/record_line.h"

#ifndef _WIN32

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

using records::RecordBuffer;

namespace {

// For a child's exit code: 0 when registering a new person fails with the save error.
int refusesToRegister(const fs::path &file)
{
    try {
        registerPerson(file, "New");
        return 2;
    } catch (const ClickFailed &failure) {
        return std::string_view(failure.what()).starts_with("Cannot create file \"") ? 0 : 3;
    }
}

// A record file of about the given size, persons "Base0", "Base1", ...
std::string makeRecords(std::size_t bytes)
{
    std::string text;
    for (int i = 0; text.size() < bytes; ++i)
        text += records::FormatRecordLine("Base" + std::to_string(i), "Ivan", "Sergeevich",
                                          kPickerStart, i % 101)
            + "\r\n";
    return text;
}

// The one line a registration of surname adds, if text is before plus exactly that line.
bool isOneRegistration(const std::string &before, const std::string &after,
                       const std::string &surname)
{
    if (after.size() <= before.size() || after.compare(0, before.size(), before) != 0)
        return false;
    const std::string added = after.substr(before.size());
    const std::string head = surname + " Ivan Sergeevich 16:26:01 ";
    if (!added.starts_with(head) || !added.ends_with("\r\n"))
        return false;
    const auto percent =
        records::TryStrToInt(added.substr(head.size(), added.size() - head.size() - 2));
    return percent && *percent >= 0 && *percent <= 100;
}

// Whatever lies beside the record file other than the file and its lock file.
std::string strayFiles(const fs::path &folder)
{
    std::string names;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name != "dat.tsx" && name != "dat.tsx.lock")
            names += name + " ";
    }
    return names;
}

using DurabilityTest = FileFixture;

// Several copies registering at once: every registration ends up in the file exactly once.
TEST_F(DurabilityTest, ConcurrentCopiesLoseNoRegistration)
{
    const fs::path file = write("dat.tsx", makeRecords(1 << 20));
    constexpr int copies = 4;
    constexpr int perCopy = 40;
    std::vector<pid_t> children;
    for (int copy = 0; copy < copies; ++copy) {
        children.push_back(startChild([&, copy] {
            records::Randomize(static_cast<std::uint32_t>(copy));
            for (int k = 0; k < perCopy; ++k) {
                if (!registerPerson(file, "Copy" + std::to_string(copy) + "_" + std::to_string(k)))
                    return 1;
            }
            return 0;
        }));
    }
    for (const pid_t child : children)
        EXPECT_EQ(finishChild(child).code, 0);

    const std::string text = read("dat.tsx");
    EXPECT_EQ(notOnceEach(text, "Copy", copies, perCopy), "");
}

// A copy killed while it holds the lock does not block the next one.
TEST_F(DurabilityTest, TheLockOfAKilledCopyIsTakenOver)
{
    const fs::path file = write("dat.tsx", "");
    const pid_t child = startChild([&] {
        records::RecordFile opened(file);
        (void)opened.lock();
        raise(SIGKILL);
        return 0;
    });
    EXPECT_EQ(finishChild(child).code, 128 + SIGKILL);
    ASSERT_TRUE(fs::exists(path("dat.tsx.lock")));
    records::RecordFile next(file, std::chrono::seconds(5));
    EXPECT_EQ(next.lock(), records::LockOutcome::Reopened);
    EXPECT_TRUE(next.locked());
}

// What a command prints, or empty where it cannot be run.
std::string outputOf(const std::string &command)
{
    std::string output;
    if (std::FILE *pipe = popen(command.c_str(), "r")) {
        char piece[4096];
        while (const std::size_t n = std::fread(piece, 1, sizeof piece, pipe))
            output.append(piece, n);
        pclose(pipe);
    }
    return output;
}

// Once a registration returns, its line is on the disk: an image of the disk taken at that moment,
// then checked as after a power cut (the journal replayed), holds the new file. Run by
// power_cut_test.sh, which gives it a loop-mounted ext4 image that commits its journal only
// every ten minutes, so that nothing but the save's own syncs puts anything on the image.
// Disabled in the plain run of the suite, which has no such image.
TEST(PowerCutTest, DISABLED_ASavedRegistrationSurvivesAPowerCut)
{
    const char *image = std::getenv("VERDICT_POWER_CUT_IMAGE");
    const char *folder = std::getenv("VERDICT_POWER_CUT_FOLDER");
    ASSERT_TRUE(image && folder) << "needs a loop-mounted ext4 image: run by power_cut_test.sh";
    const fs::path record = fs::path(folder) / "dat.tsx";
    const std::string before = makeRecords(4 << 10);
    std::ofstream(record, std::ios::binary) << before;
    ::sync(); // the file as it was, on the disk

    ASSERT_TRUE(registerPerson(record, "Saved"));
    // The power goes now: the disk as it stands.
    const std::string copy = std::string(image) + ".cut";
    fs::copy_file(image, copy, fs::copy_options::overwrite_existing);
    const std::string check = outputOf("e2fsck -fy '" + copy + "' 2>&1; echo \"exit $?\"");
    // Mounted as the machine would mount it when it comes back.
    const fs::path mounted = copy + ".mnt";
    fs::create_directory(mounted);
    const std::string mount =
        outputOf("mount -o loop,ro '" + copy + "' '" + mounted.string() + "' 2>&1; echo $?");
    std::string after;
    if (mount == "0\n") {
        after = outputOf("cat '" + (mounted / "dat.tsx").string() + "'");
        (void)outputOf("umount '" + mounted.string() + "'");
    }
    std::error_code ignored; // a copy still mounted is the script's to clear
    fs::remove(mounted, ignored);
    fs::remove(copy, ignored);
    ASSERT_EQ(mount, "0\n") << "the image copied at the power cut does not mount";
    // 1: the journal replayed and summary counts mended, as after any power cut; 4 and up would be
    // damage left behind.
    EXPECT_TRUE(check.ends_with("exit 0\n") || check.ends_with("exit 1\n")) << check;
    EXPECT_TRUE(isOneRegistration(before, after, "Saved"))
        << "after the power cut the file holds " << after.size() << " bytes, "
        << (after == before ? "the old text" : "neither the old nor the new text");
}

// Each fault shows its error, and the file keeps every byte.
TEST_F(DurabilityTest, FileSystemFaultsShowTheirErrorAndKeepTheFile)
{
    const std::string records = makeRecords(64 << 10);
    const std::string known = "Base7";

    {
        SCOPED_TRACE("the file replaced by a folder");
        ASSERT_TRUE(fs::create_directory(path("dat.tsx")));
        try {
            registerPerson(path("dat.tsx"), "New");
            ADD_FAILURE() << "no error";
        } catch (const ClickFailed &failure) {
            EXPECT_TRUE(std::string_view(failure.what())
                            .starts_with("Cannot open file \"" + path("dat.tsx").string() + "\". "))
                << failure.what();
        }
        EXPECT_TRUE(fs::is_directory(path("dat.tsx")));
        ASSERT_TRUE(fs::remove(path("dat.tsx")));
    }
    {
        SCOPED_TRACE("the file read-only in a writable folder");
        const fs::path file = write("dat.tsx", records);
        fs::permissions(file,
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        fs::permissions(dir, fs::perms::all);
        const pid_t child = startChild([&] {
            if (!dropRoot())
                return 100;
            if (registerPerson(file, known))
                return 1; // the known person must be found, not registered
            return refusesToRegister(file);
        });
        EXPECT_EQ(finishChild(child).code, 0);
        EXPECT_EQ(read("dat.tsx"), records);
        fs::permissions(dir, fs::perms::owner_all);
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    }
    {
        SCOPED_TRACE("the file size limit reached during a save");
        const fs::path file = write("dat.tsx", records);
        const pid_t child = startChild([&] {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit { records.size() + 10, records.size() + 10 };
            setrlimit(RLIMIT_FSIZE, &limit);
            return refusesToRegister(file);
        });
        EXPECT_EQ(finishChild(child).code, 0);
        EXPECT_EQ(read("dat.tsx"), records);
        EXPECT_EQ(strayFiles(dir), "");
    }
    {
        SCOPED_TRACE("the file removed between lookup and save");
        const fs::path file = write("dat.tsx", records);
        RecordBuffer memo;
        records::RecordFile opened(file);
        ASSERT_FALSE(
            records::FindPercent(memo, opened, "New", "Ivan", "Sergeevich", kPickerStart).found);
        ASSERT_TRUE(fs::remove(file));
        memo.append(records::FormatRecordLine("New", "Ivan", "Sergeevich", kPickerStart, 5));
        memo.save(opened);
        // Nothing the buffer held is lost: the file comes back whole, with the new line.
        EXPECT_EQ(read("dat.tsx"), records + "New Ivan Sergeevich 16:26:01 5\r\n");
    }
}

} // namespace

#endif
