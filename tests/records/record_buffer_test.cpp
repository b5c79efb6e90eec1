#include "click/messages.h"
#include "file_fixture.h"
#include "raised.h"

#include "records/errors.h"
#include "records/record_buffer.h"
#include "records/scan_path.h"
#include "records/text_loader.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#endif
#ifdef __linux__
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include <cstdlib>
#include <optional>

using records::RecordBuffer;
using namespace std::string_literals;

namespace {

using RecordBufferTest = FileFixture;

void load(RecordBuffer &memo, const fs::path &path)
{
    records::RecordFile file(path);
    memo.load(file);
}

TEST_F(RecordBufferTest, LoadTurnsEveryLineBreakIntoCrLf)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        { "", "" },
        { "a b c d 1\r\n", "a b c d 1\r\n" },
        { "a\nb\n", "a\r\nb\r\n" },
        { "a\rb", "a\r\nb" },
        { "a\n\rb", "a\r\n\r\nb" }, // LF CR is two breaks
        { "a\r\n\nb\r", "a\r\n\r\nb\r\n" },
        { "\r\r\n\n", "\r\n\r\n\r\n" },
        { std::string_view("\0\x98\xFF\r\n", 5), std::string_view("\0\x98\xFF\r\n", 5) },
        { std::string_view("\0\n", 2), std::string_view("\0\r\n", 3) },
    };
    for (const auto &[bytes, expected] : cases) {
        SCOPED_TRACE(std::string(bytes));
        RecordBuffer memo;
        load(memo, write("dat.tsx", bytes));
        EXPECT_EQ(memo.text(), expected);
    }
}

// The check runs on blocks of up to 64 bytes, on each path the processor has: put each kind of
// break at every place around their edges.
TEST_F(RecordBufferTest, LoadFindsLoneBreaksAtEveryBlockEdge)
{
    for (const records::ScanPath scanPath : records::availableScanPaths()) {
        SCOPED_TRACE(records::scanPathName(scanPath));
        const ForcedScanPath forced(scanPath);
        for (std::size_t at = 0; at < 200; ++at) {
            for (const std::string_view lineBreak : { "\r\n", "\r", "\n", "\n\r" }) {
                std::string bytes(at, 'a');
                bytes += lineBreak;
                bytes += std::string(at % 70, 'b');
                std::string expected(at, 'a');
                expected += lineBreak == "\n\r" ? "\r\n\r\n" : "\r\n";
                expected += std::string(at % 70, 'b');
                EXPECT_EQ(records::hasOnlyCrLf(bytes), lineBreak == "\r\n") << at;
                RecordBuffer memo;
                load(memo, write("dat.tsx", bytes));
                EXPECT_EQ(memo.text(), expected) << at << " " << lineBreak.size();
            }
        }
    }
}

// Large files are read and checked in pieces: a CR LF split between two pieces is whole, a lone
// break just after the split is not.
TEST_F(RecordBufferTest, LoadChecksBreaksAcrossReadPieces)
{
    constexpr std::size_t piece = records::kLoadPiece;
    for (const std::size_t at : { piece - 2, piece - 1, piece, piece + 1, 3 * piece - 1 }) {
        std::string whole(4 * piece, 'a');
        whole.replace(at, 2, "\r\n");
        RecordBuffer memo;
        load(memo, write("dat.tsx", whole));
        EXPECT_EQ(memo.text(), whole) << at;

        std::string lone(4 * piece, 'a');
        lone[at] = '\n';
        std::string expected = lone;
        expected.replace(at, 1, "\r\n");
        load(memo, write("dat.tsx", lone));
        EXPECT_EQ(memo.text().size(), expected.size()) << at;
        EXPECT_TRUE(memo.text() == expected) << at;
    }
}

TEST_F(RecordBufferTest, AppendKeepsWhetherTheTextEndedWithABreak)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        { "", "new\r\n" },
        { "a\r\n", "a\r\nnew\r\n" },
        { "a", "a\r\nnew" },
        { "a\r\n\r\n", "a\r\n\r\nnew\r\n" },
    };
    for (const auto &[before, after] : cases) {
        SCOPED_TRACE(std::string(before));
        RecordBuffer memo;
        load(memo, write("held.tsx", std::string(before)));
        memo.append("new");
        EXPECT_EQ(memo.text(), after);
    }
}

// A new record goes where the reader stops: before the first empty line, whatever follows it.
TEST_F(RecordBufferTest, AppendRecordGoesBeforeTheFirstEmptyLine)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        { "", "new\r\n" },
        { "a\r\nb", "a\r\nb\r\nnew" },
        { "a\r\n", "a\r\nnew\r\n" },
        { "\r\nhidden\r\n", "new\r\n\r\nhidden\r\n" },
        { "\r\n", "new\r\n\r\n" },
        { "a\r\n\r\nhidden\r\nmore\r\n", "a\r\nnew\r\n\r\nhidden\r\nmore\r\n" },
        { "a\r\n\r\n", "a\r\nnew\r\n\r\n" },
        { "a\r\n\r\n\r\n\r\nb\r\n\r\n", "a\r\nnew\r\n\r\n\r\n\r\nb\r\n\r\n" },
        { "a\r\n\r\nhidden", "a\r\nnew\r\n\r\nhidden" },
    };
    for (const auto &[before, after] : cases) {
        SCOPED_TRACE(std::string(before));
        RecordBuffer memo;
        load(memo, write("held.tsx", std::string(before)));
        memo.appendRecord("new");
        EXPECT_EQ(memo.text(), after);
    }
}

TEST_F(RecordBufferTest, SaveWritesTheTextByteForByte)
{
    const std::string text = "\xCF\xE5\xF2\xF0\xEE\xE2 a b 16:26:01 57\r\n\0\x98 end"s;
    write("dat.tsx", "old contents that are longer than the new ones, much longer indeed");
    RecordBuffer memo;
    records::RecordFile file(path("dat.tsx"));
    load(memo, write("held.tsx", text));
    memo.save(file);
    EXPECT_EQ(read("dat.tsx"), text);
    EXPECT_EQ(entries(), "dat.tsx dat.tsx.lock held.tsx");
}

#ifdef __linux__
// Whether some block of the file is shared with another file.
bool sharesBlocks(const fs::path &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    constexpr unsigned most = 256;
    std::vector<std::uint64_t> room((sizeof(fiemap) + most * sizeof(fiemap_extent)) / 8 + 1);
    auto *map = reinterpret_cast<fiemap *>(room.data());
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = most;
    const bool mapped = ::ioctl(fd, FS_IOC_FIEMAP, map) == 0;
    ::close(fd);
    EXPECT_TRUE(mapped) << path;
    for (unsigned i = 0; mapped && i < map->fm_mapped_extents; ++i) {
        if (map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED)
            return true;
    }
    return false;
}
#endif

#ifdef __linux__
// Where the file system has reflinks, a save shares the blocks still as loaded with the old file
// instead of writing them again; a file written into in place since the load, a text whose line
// breaks were normalised and a save into another opening write everything. The bytes on disk
// are the text's in every case. (tests/on_xfs.sh runs this on XFS.)
TEST_F(RecordBufferTest, ASaveSharesTheTextStillAsLoadedWhereTheFileSystemCan)
{
    bool reflinks = false;
    {
        write("probe", std::string(1 << 16, 'p'));
        write("probe.copy", "");
        const int from = ::open(path("probe").c_str(), O_RDONLY | O_CLOEXEC);
        const int to = ::open(path("probe.copy").c_str(), O_WRONLY | O_CLOEXEC);
        reflinks = ::ioctl(to, FICLONE, from) == 0;
        ::close(from);
        ::close(to);
        fs::remove(path("probe"));
        fs::remove(path("probe.copy"));
        // Where a file system with reflinks was set up for this test, it must not pass by.
        if (!reflinks && std::getenv("VERDICT_REQUIRE_REFLINKS"))
            FAIL() << "no reflinks in " << dir;
    }
    std::string lines;
    for (int i = 0; lines.size() < (1 << 20); ++i)
        lines += "x" + std::to_string(i) + " y z 16:26:01 " + std::to_string(i % 101) + "\r\n";
    const std::string added = "n m p 16:26:01 7";
    // More than a block after the empty line, where the added line pushes it along.
    std::string rest = "\r\n";
    while (rest.size() < 3 * 4096)
        rest += "q r s 16:26:01 1\r\n";
    std::string lfOnly = lines;
    std::erase(lfOnly, '\r');

    enum class Then { Nothing, WriteInPlace, SaveIntoAnotherOpening };
    struct Case
    {
        const char *what;
        std::string file;
        Then then;
        std::string saved;
        bool shared;
    };
    const Case cases[] = {
        { "added at the end", lines, Then::Nothing, lines + added + "\r\n", true },
        { "added before an empty line", lines + rest, Then::Nothing, lines + added + "\r\n" + rest,
          true },
        // Refused: the text read is no longer the file's, and the click reads it again.
        { "written into in place since the load", lines, Then::WriteInPlace, "", false },
        { "line breaks normalised", lfOnly, Then::Nothing, lines + added + "\r\n", false },
        { "saved into another opening", lines, Then::SaveIntoAnotherOpening, lines + added + "\r\n",
          false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write("dat.tsx", c.file);
        // An old time, so that a write after the load shows in the file's times.
        const timespec old[2] = { { 1'000'000'000, 0 }, { 1'000'000'000, 0 } };
        ASSERT_EQ(::utimensat(AT_FDCWD, path("dat.tsx").c_str(), old, 0), 0);
        // A second name keeps the old file after the save (the save closes it and removes its
        // name), so that blocks it shares with the new one show as shared.
        fs::remove(path("old.link"));
        fs::create_hard_link(path("dat.tsx"), path("old.link"));
        RecordBuffer memo;
        std::optional<records::RecordFile> file(std::in_place, path("dat.tsx"));
        memo.load(*file);
        memo.appendRecord(added);
        if (c.then == Then::WriteInPlace) {
            std::fstream inPlace(path("dat.tsx"), std::ios::binary | std::ios::in | std::ios::out);
            inPlace.seekp(10);
            inPlace.write("Z", 1);
        }
        if (c.then == Then::SaveIntoAnotherOpening) {
            // At the same address, and read to the end too.
            file.reset();
            write("dat.tsx", "another " + c.file);
            file.emplace(path("dat.tsx"));
            RecordBuffer other;
            other.load(*file);
        }
        if (c.then == Then::WriteInPlace) {
            EXPECT_EQ(kindRaisedBy([&] { memo.save(*file); }), records::ErrorKind::Replaced);
            EXPECT_EQ(read("dat.tsx").substr(10, 1), "Z");
            continue;
        }
        memo.save(*file);
        EXPECT_EQ(read("dat.tsx"), c.saved);
        // Without reflinks the same saves write everything, with the same bytes.
        EXPECT_EQ(sharesBlocks(path("dat.tsx")), c.shared && reflinks);
    }
}
#endif

#ifdef __linux__
// What this process has read through read() and its kin so far, as the kernel counts it.
std::uint64_t bytesReadSoFar()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:")
            return value;
    }
    ADD_FAILURE() << "no rchar in /proc/self/io";
    return 0;
}
#endif

#ifdef __linux__
// Every click reads the whole file, however long it was left alone and whatever its times say:
// a change that keeps the size and the times is seen too, and the lookup gives what the file
// says now.
TEST_F(RecordBufferTest, EveryLoadReadsTheWholeFile)
{
    std::string text;
    for (int i = 0; text.size() < (256 << 10); ++i)
        text += "x" + std::to_string(i) + " y z 16:26:01 " + std::to_string(i % 101) + "\r\n";
    const std::size_t percentAt = text.size() + 15;
    // An empty line after it, where a new record goes.
    text += "a b c 16:26:01 57\r\n\r\nnot read\r\n";

    enum class Change { None, OverwrittenTimesKept, Replaced, TextChanged };
    struct Case
    {
        const char *what;
        Change change;
        std::int32_t percent;
    };
    const Case cases[] = {
        { "left alone", Change::None, 57 },
        { "one byte written in place, size and times put back", Change::OverwrittenTimesKept, 37 },
        { "another file of the same size renamed over it", Change::Replaced, 37 },
        { "the text changed but not saved", Change::TextChanged, 57 },
    };
    // Times an hour old: a file long left alone.
    const timespec old[2] = { { 1'000'000'000, 0 }, { 1'000'000'000, 0 } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write(c.what, text);
        ASSERT_EQ(::utimensat(AT_FDCWD, path(c.what).c_str(), old, 0), 0);
        RecordBuffer memo;
        load(memo, path(c.what));
        switch (c.change) {
        case Change::OverwrittenTimesKept: {
            {
                std::fstream inPlace(path(c.what), std::ios::binary | std::ios::in | std::ios::out);
                inPlace.seekp(static_cast<std::streamoff>(percentAt));
                inPlace.write("3", 1);
            }
            ASSERT_EQ(::utimensat(AT_FDCWD, path(c.what).c_str(), old, 0), 0);
            break;
        }
        case Change::Replaced: {
            std::string other = text;
            other[percentAt] = '3';
            const fs::path replacement = write("other", other);
            ASSERT_EQ(::utimensat(AT_FDCWD, replacement.c_str(), old, 0), 0);
            fs::rename(replacement, path(c.what));
            break;
        }
        case Change::TextChanged:
            memo.appendRecord("d e f 16:26:01 1");
            break;
        case Change::None:
            break;
        }
        const std::uint64_t before = bytesReadSoFar();
        records::RecordFile file(path(c.what));
        const records::LookupResult found = FindPercent(memo, file, "a", "b", "c", kPickerStart);
        EXPECT_GE(bytesReadSoFar() - before, text.size());
        EXPECT_TRUE(found.found);
        EXPECT_EQ(found.percent, c.percent);
        EXPECT_EQ(memo.text(), this->read(c.what));
    }
}
#endif

#ifndef _WIN32
// The read limit counts the text as held, line breaks turned into CR LF, and a registration
// that would make the file larger than the limit is refused with nothing written: the file
// stays one the program can read. Memory stays near the file's size, whatever it holds.
TEST_F(RecordBufferTest, TheSizeLimitCountsTheTextAsHeldAndHoldsForSaves)
{
    constexpr std::uint64_t limit = records::kMaxRecordFileSize;
    constexpr std::size_t bareCrs = 160 << 20;
    // Sparse up to the bare CRs at its end: only they take room on the disk.
    const auto makeFile = [&](const char *name, std::uint64_t size, std::size_t crs) {
        const fs::path at = write(name, "");
        fs::resize_file(at, size - crs);
        std::ofstream(at, std::ios::binary | std::ios::app) << std::string(crs, '\r');
        return at;
    };
    struct Case
    {
        const char *what;
        std::uint64_t size;
        std::size_t crs;
        bool registers;
    };
    const Case cases[] = {
        // 64 MiB short of the limit, but the bare CRs would take 160 MiB more as CR LF.
        { "bare CRs past the limit once normalised", limit - (64 << 20), bareCrs, false },
        { "a registration past the limit", limit - 8, 0, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = makeFile("dat.tsx", c.size, c.crs);
        const ChildEnd end = runChild(
            [&] {
                RecordBuffer memo;
                records::RecordFile opened(file);
                try {
                    memo.load(opened);
                    if (!c.registers)
                        return 1;
                    memo.append("Petrov Ivan Sergeevich 16:26:01 57");
                    (void)opened.lock();
                    memo.save(opened);
                    return 2;
                } catch (const records::RecordError &error) {
                    return click::messageFor(error) == "Text exceeds memo capacity" ? 0 : 3;
                }
            },
            std::chrono::seconds(60));
        EXPECT_EQ(end.code, 0);
        // The file once in memory, and not twice.
        EXPECT_LT(end.grewKb, memoryBoundKb(static_cast<long>(c.size / 1024 + (128 << 10))))
            << "kB more at the peak";
        EXPECT_EQ(fs::file_size(file), c.size);
        EXPECT_EQ(entries(), "dat.tsx" + std::string(c.registers ? " dat.tsx.lock" : ""));
        fs::remove(file);
        fs::remove(path("dat.tsx.lock"));
    }
}
#endif

TEST_F(RecordBufferTest, LoadErrorNamesTheFullPathAndReason)
{
    try {
        records::RecordFile file(path("dat.tsx"));
        FAIL() << "no error";
    } catch (const records::RecordError &error) {
        const std::string frame = "Cannot open file \"" + path("dat.tsx").string() + "\". ";
#ifdef _WIN32
        // The system's own reason, in whatever language it has.
        EXPECT_TRUE(click::messageFor(error).starts_with(frame)) << click::messageFor(error);
        EXPECT_GT(click::messageFor(error).size(), frame.size());
#else
        EXPECT_EQ(click::messageFor(error), frame + "Нет такого файла или каталога");
#endif
    }
}

// Memory kept from a large file goes back once a small one is loaded; a file that grew by a
// registration reuses it without touching fresh pages.
TEST_F(RecordBufferTest, LoadReusesMemoryAsTheFileGrowsAndGivesBackWhatIsFarBeyond)
{
    RecordBuffer memo;
    std::string text(32 << 20, 'a');
    load(memo, write("dat.tsx", text));
    EXPECT_GE(memo.capacity(), std::size_t { 32 << 20 });
    const char *const storage = memo.text().data();
    for (int click = 0; click < 3; ++click) {
        text += "\r\nФамилия Имя Отчество 16:26:01 57";
        write("dat.tsx", text);
#ifndef _WIN32
        rusage before {}, after {};
        getrusage(RUSAGE_SELF, &before);
#endif
        load(memo, path("dat.tsx"));
        EXPECT_EQ(memo.text().data(), storage) << "reallocated after click " << click;
#ifndef _WIN32
        getrusage(RUSAGE_SELF, &after);
        // A fresh 32 MiB buffer takes 8192 page faults.
        EXPECT_LT(after.ru_minflt - before.ru_minflt, 1000) << "after click " << click;
#endif
    }
    load(memo, write("dat.tsx", std::string(30 << 20, 'a')));
    EXPECT_GE(memo.capacity(), std::size_t { 32 << 20 }) << "a file of similar size reuses it";
    load(memo, write("dat.tsx", "a b c 16:26:01 1\r\n"));
    EXPECT_LT(memo.capacity(), std::size_t { 1 << 20 });
}

#ifndef _WIN32
TEST_F(RecordBufferTest, SaveKeepsASymbolicLinkAndThePermissions)
{
    fs::create_directory(path("real"));
    write("real/records.txt", "old\r\n");
    const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(path("real/records.txt"), mode);
    fs::create_symlink("real/records.txt", path("dat.tsx"));

    RecordBuffer memo;
    records::RecordFile file(path("dat.tsx"));
    memo.load(file);
    memo.append("new");
    memo.save(file);

    EXPECT_TRUE(fs::is_symlink(path("dat.tsx")));
    EXPECT_EQ(read("real/records.txt"), "old\r\nnew\r\n");
    EXPECT_EQ(fs::status(path("real/records.txt")).permissions(), mode);
    // The lock and the temporary file belong beside the file the link leads to.
    EXPECT_EQ(entries("real"), "records.txt records.txt.lock");
}
#endif

#ifndef _WIN32
// The lock can be had, but the folder takes no new file: the save fails and the file stays.
TEST_F(RecordBufferTest, FailedSaveLeavesTheOldFileUntouched)
{
    write("dat.tsx", "old\r\n");
    write("dat.tsx.lock", "");
    // Readable by the user the check runs as, whatever the umask.
    fs::permissions(path("dat.tsx"),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read
                        | fs::perms::others_read);
    const fs::path record = path("dat.tsx");
    const std::string prefix = "Cannot create file \"" + record.string() + "\". ";
    const int code = runWithoutWriteAccess(dir, [&] {
        RecordBuffer memo;
        try {
            records::RecordFile file(record);
            (void)file.lock();
            if (!file.locked())
                return 3;
            memo.append("new");
            memo.save(file);
            return 1;
        } catch (const records::RecordError &error) {
            return click::messageFor(error).rfind(prefix, 0) == 0 ? 0 : 2;
        }
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(read("dat.tsx"), "old\r\n");
}
#endif

} // namespace
