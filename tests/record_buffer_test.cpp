/*
 * Checks how RecordBuffer turns a file's bytes into text and writes them back: load makes the line
 * breaks uniform, line and append work on the result, and save replaces the file. The tests work
 * on files in the fixture's folder, with write preparing one and read fetching its bytes past the
 * class under test. Break handling is tried around the block and piece sizes where a CR LF pair
 * can be split. The failure tests check the exception and also that the old text, file or folder
 * survives.
 */
#include "file_fixture.h"

#include "records/errors.h"
#include "records/record_buffer.h"

#include <QFileInfo>

using records::RecordBuffer;
using namespace std::string_literals;

namespace {

using RecordBufferTest = FileFixture;

TEST_F(RecordBufferTest, LoadTurnsEveryLineBreakIntoCrLf)
{
    // Cases with a NUL byte give their length, because a view made from a plain literal would stop
    // at it. In "\r\r\n\n" the breaks are a lone CR, a CR LF pair and a lone LF, hence three in
    // the result.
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
        memo.load(write("dat.tsx", bytes));
        EXPECT_EQ(memo.text(), expected);
    }
}

// The check runs on 64-byte blocks: put each kind of break at every place around their edges.
TEST_F(RecordBufferTest, LoadFindsLoneBreaksAtEveryBlockEdge)
{
    // 200 positions cross the edges at 64, 128 and 192. At 63 a CR is the last byte of one block
    // and its LF the first of the next.
    for (std::size_t at = 0; at < 200; ++at) {
        for (const std::string_view lineBreak : { "\r\n", "\r", "\n", "\n\r" }) {
            std::string bytes(at, 'a');
            bytes += lineBreak;
            // The tail runs from 0 to 69 bytes: at 0, 70 and 140 the break ends the file, and at
            // 69 more than a whole block follows it.
            bytes += std::string(at % 70, 'b');
            std::string expected(at, 'a');
            expected += lineBreak == "\n\r" ? "\r\n\r\n" : "\r\n";
            expected += std::string(at % 70, 'b');
            EXPECT_EQ(records::hasOnlyCrLf(bytes), lineBreak == "\r\n") << at;
            RecordBuffer memo;
            memo.load(write("dat.tsx", bytes));
            // Stops at the first wrong text, where an EXPECT could repeat the failure for up to
            // 800 combinations.
            ASSERT_EQ(memo.text(), expected) << at << " " << lineBreak.size();
        }
    }
}

// Large files are read and checked in pieces of 256 KiB: a CR LF split between two pieces is
// whole, a lone break just after the split is not.
TEST_F(RecordBufferTest, LoadChecksBreaksAcrossReadPieces)
{
    constexpr std::size_t piece = 256 * 1024;
    // At piece - 1 the CR ends the first piece and the LF opens the second; 3 * piece - 1 repeats
    // that at a later seam.
    for (const std::size_t at : { piece - 2, piece - 1, piece, piece + 1, 3 * piece - 1 }) {
        std::string whole(4 * piece, 'a');
        // Two bytes replace two, so the size stays 1 MiB and the pieces stay where they were.
        whole.replace(at, 2, "\r\n");
        RecordBuffer memo;
        memo.load(write("dat.tsx", whole));
        EXPECT_EQ(memo.text(), whole) << at;

        std::string lone(4 * piece, 'a');
        // At piece this LF opens the second piece after an 'a', so it must not pass for the end of
        // a split pair.
        lone[at] = '\n';
        std::string expected = lone;
        expected.replace(at, 1, "\r\n");
        // The same buffer is loaded again, so the earlier text must be replaced, not added to.
        memo.load(write("dat.tsx", lone));
        EXPECT_EQ(memo.text().size(), expected.size()) << at;
        // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of over 1 MiB.
        EXPECT_TRUE(memo.text() == expected) << at;
    }
}

TEST_F(RecordBufferTest, LineGivesWholeLinesAndEmptyPastTheEnd)
{
    const std::string longLine(100'000, 'x');
    RecordBuffer memo;
    memo.setText("first\r\n\r\n" + longLine + "\r\nlast");
    EXPECT_EQ(memo.line(0), "first");
    EXPECT_EQ(memo.line(1), "");
    EXPECT_EQ(memo.line(2), longLine);
    EXPECT_EQ(memo.line(3), "last");
    EXPECT_EQ(memo.line(4), "");
    EXPECT_EQ(memo.line(1'000'000), "");
    EXPECT_EQ(RecordBuffer().line(0), "");
}

TEST_F(RecordBufferTest, AppendKeepsWhetherTheTextEndedWithABreak)
{
    // An empty text counts as ending with a break, so the new line gets one. After "a" the break
    // goes in front of "new" and none follows, leaving the end open as before.
    const std::pair<std::string_view, std::string_view> cases[] = {
        { "", "new\r\n" },
        { "a\r\n", "a\r\nnew\r\n" },
        { "a", "a\r\nnew" },
        { "a\r\n\r\n", "a\r\n\r\nnew\r\n" },
    };
    for (const auto &[before, after] : cases) {
        SCOPED_TRACE(std::string(before));
        RecordBuffer memo;
        memo.setText(std::string(before));
        memo.append("new");
        EXPECT_EQ(memo.text(), after);
    }
}

TEST_F(RecordBufferTest, SaveWritesTheTextByteForByte)
{
    // The s suffix builds the string by length, so the NUL and the bytes after it are part of the
    // test.
    const std::string text = "\xCF\xE5\xF2\xF0\xEE\xE2 a b 16:26:01 57\r\n\0\x98 end"s;
    // Were the file overwritten without being shortened, the end of this longer text would remain.
    write("dat.tsx", "old contents that are longer than the new ones, much longer indeed");
    RecordBuffer memo;
    memo.setText(text);
    memo.save(path("dat.tsx"));
    EXPECT_EQ(read("dat.tsx"), text);
    // Hidden files are listed too, so a leftover temporary file would show.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(RecordBufferTest, LoadErrorNamesTheFullPathAndReason)
{
    RecordBuffer memo;
    memo.setText("kept");
    try {
        memo.load(path("dat.tsx"));
        FAIL() << "no error";
    } catch (const records::FileOpenError &error) {
        EXPECT_EQ(std::string(error.what()),
                  "Cannot open file \"" + path("dat.tsx").toStdString()
                      + "\". No such file or directory");
    }
    // A failed load must not clear what the buffer already held.
    EXPECT_EQ(memo.text(), "kept");

    // On POSIX a folder can be opened for reading, so a successful open alone is no proof of a
    // usable file.
    ASSERT_TRUE(QDir(dir.path()).mkdir("dat.tsx"));
    EXPECT_THROW(memo.load(path("dat.tsx")), records::FileOpenError);
}

TEST_F(RecordBufferTest, SaveKeepsASymbolicLinkAndThePermissions)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir("real"));
    write("real/records.txt", "old\r\n");
    ASSERT_TRUE(QFile::setPermissions(path("real/records.txt"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    // The relative target is resolved from the link's own folder, not from the current one.
    ASSERT_TRUE(QFile::link("real/records.txt", path("dat.tsx")));

    RecordBuffer memo;
    memo.load(path("dat.tsx"));
    memo.append("new");
    memo.save(path("dat.tsx"));

    // A save that moved a new file onto the link's name would leave a regular file here and the
    // old records in real.
    EXPECT_TRUE(QFileInfo(path("dat.tsx")).isSymLink());
    EXPECT_EQ(read("real/records.txt"), "old\r\nnew\r\n");
    // The mask drops QFile's owner flags and keeps user, group and other. The current user owns
    // the file, so the owner rights set above come back as user rights.
    EXPECT_EQ(QFile::permissions(path("real/records.txt")) & 0x0FFF,
              QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup);
}

TEST_F(RecordBufferTest, FailedSaveLeavesTheOldFileUntouched)
{
    write("dat.tsx", "old\r\n");
    const QString record = path("dat.tsx");
    const std::string prefix = "Cannot create file \"" + record.toStdString() + "\". ";
    // The outcome comes back as a number: 0 for the expected error, 1 if the save went through, 2
    // for another message.
    const int code = runWithoutWriteAccess(dir.path(), [&] {
        RecordBuffer memo;
        memo.setText("new\r\n");
        try {
            memo.save(record);
            return 1;
        } catch (const records::FileCreateError &error) {
            // Searching backwards from position 0 can match only at the start; the system's reason
            // after the prefix is left open.
            return std::string(error.what()).rfind(prefix, 0) == 0 ? 0 : 2;
        }
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(read("dat.tsx"), "old\r\n");
}

TEST_F(RecordBufferTest, SaveOverAFolderFailsAndLeavesItAlone)
{
    // The inner folder makes dat.tsx non-empty, and finding it afterwards shows that the save
    // cleared nothing away.
    ASSERT_TRUE(QDir(dir.path()).mkpath("dat.tsx/inside"));
    RecordBuffer memo;
    memo.setText("new\r\n");
    EXPECT_THROW(memo.save(path("dat.tsx")), records::FileCreateError);
    EXPECT_TRUE(QFileInfo(path("dat.tsx/inside")).isDir());
}

} // namespace
