#include "click/messages.h"
#include "file_fixture.h"
#include "raised.h"

#include "records/errors.h"
#include "records/percent.h"
#include "records/record_file.h"
#include "records/record_line.h"
#include "records/text_loader.h"

#include <array>
#include <exception>
#include <limits>
#include <optional>

using records::FindPercent;
using records::LookupResult;
using records::RecordBuffer;
using records::TestChoice;

namespace {

// "Петров Иван Сергеевич" in Windows-1251.
const std::string kSurname = "\xCF\xE5\xF2\xF0\xEE\xE2";
const std::string kName = "\xC8\xE2\xE0\xED";
const std::string kPatronymic = "\xD1\xE5\xF0\xE3\xE5\xE5\xE2\xE8\xF7";
const std::string kPetrov = kSurname + " " + kName + " " + kPatronymic + " 16:26:01 ";

class FindPercentTest : public FileFixture
{
protected:
    // The lookup on every scan path the processor has; they must agree, error included.
    LookupResult find(std::string_view file, std::string_view surname = kSurname,
                      std::string_view name = kName, double birth = kPickerStart)
    {
        write("dat.tsx", file);
        std::optional<LookupResult> first;
        std::string firstError;
        std::exception_ptr error;
        for (const records::ScanPath scanPath : records::availableScanPaths()) {
            SCOPED_TRACE(records::scanPathName(scanPath));
            const ForcedScanPath forced(scanPath);
            LookupResult result;
            std::string message;
            try {
                records::RecordFile opened(path("dat.tsx"));
                result = FindPercent(memo, opened, surname, name, kPatronymic, birth);
            } catch (const records::RecordError &thrown) {
                message = click::messageFor(thrown);
                if (!error)
                    error = std::current_exception();
            }
            if (!first) {
                first = result;
                firstError = message;
            } else {
                EXPECT_EQ(result.found, first->found);
                EXPECT_EQ(result.percent, first->percent);
                EXPECT_EQ(message, firstError);
            }
        }
        EXPECT_EQ(read("dat.tsx"), file) << "a lookup changed the file";
        if (error)
            std::rethrow_exception(error);
        return *first;
    }

    RecordBuffer memo;
};

struct LookupCase
{
    const char *what;
    std::string file;
    bool found;
    std::int32_t percent;
};

TEST_F(FindPercentTest, FindsTheLastMatchingLineBeforeTheFirstEmptyOne)
{
    const LookupCase cases[] = {
        { "empty file", "", false, 0 },
        { "only line", kPetrov + "57\r\n", true, 57 },
        { "no final break", "x y z 16:26:01 3\r\n" + kPetrov + "57", true, 57 },
        { "LF only", "x y z 16:26:01 3\n" + kPetrov + "57\n", true, 57 },
        { "CR only", "x y z 16:26:01 3\r" + kPetrov + "57\r", true, 57 },
        { "two matches, the later wins", kPetrov + "57\r\n" + kPetrov + "12\r\n", true, 12 },
        { "after an empty line nothing is read", "x y z 16:26:01 3\r\n\r\n" + kPetrov + "57\r\n",
          false, 0 },
        { "empty first line", "\r\n" + kPetrov + "57\r\n", false, 0 },
        { "hex percentage", kPetrov + "$39\r\n", true, 57 },
        { "signed percentage", kPetrov + "-5\r\n", true, -5 },
        { "out of range but readable", kPetrov + "150\r\n", true, 150 },
        { "other birth text", kSurname + " " + kName + " " + kPatronymic + " 4:26:01 57\r\n", false,
          0 },
        { "case differs",
          "\xEF\xE5\xF2\xF0\xEE\xE2 " + kName + " " + kPatronymic + " 16:26:01 57\r\n", false, 0 },
        { "NUL bytes elsewhere", std::string("a\0b c d 16:26:01 1\r\n", 20) + kPetrov + "9\r\n",
          true, 9 },
        { "a byte Windows-1251 leaves undefined", "\x98 y z 16:26:01 3\r\n" + kPetrov + "57\r\n",
          true, 57 },
        { "a 1 MB line", std::string(1 << 20, 'x') + " y z 16:26:01 3\r\n" + kPetrov + "57\r\n",
          true, 57 },
        { "four spaces then a percentage", "    5\r\n" + kPetrov + "57\r\n", true, 57 },
        { "LF CR is an empty line between", "x y z 16:26:01 3\n\r" + kPetrov + "57\r\n", false, 0 },
        { "largest", kPetrov + "2147483647\r\n", true, 2147483647 },
        { "smallest", kPetrov + "-2147483648\r\n", true, std::numeric_limits<std::int32_t>::min() },
        { "hex all ones", kPetrov + "$FFFFFFFF\r\n", true, -1 },
        { "0x form", kPetrov + "0x64\r\n", true, 100 },
        { "plus sign", kPetrov + "+57\r\n", true, 57 },
        { "leading spaces", kPetrov + "  57\r\n", true, 57 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const LookupResult result = find(c.file);
        EXPECT_EQ(result.found, c.found);
        EXPECT_EQ(result.percent, c.percent);
    }
}

// The scan works on 64-byte blocks: lines of every length cross their edges at every place.
TEST_F(FindPercentTest, LinesAcrossBlockEdgesAreReadWhole)
{
    for (std::size_t pad = 0; pad < 140; ++pad) {
        SCOPED_TRACE(pad);
        const std::string filler =
            std::string(pad, 'x') + " y z 16:26:01 " + std::to_string(pad % 101);
        LookupResult result = find(filler + "\r\n" + kPetrov + "57\r\n" + filler + "\r\n");
        EXPECT_TRUE(result.found);
        EXPECT_EQ(result.percent, 57);
        // A surname as long as the entered one but different, and an unreadable line after it.
        result = find(filler + "\r\n" + std::string(kSurname.size(), 'x')
                      + kPetrov.substr(kSurname.size()) + std::string(pad % 3, ' ') + "7\r\n"
                      + kPetrov + "1");
        EXPECT_TRUE(result.found);
        EXPECT_EQ(result.percent, 1);
        EXPECT_EQ(kindRaisedBy([&] {
                      (void)find(filler + "\r\n" + std::string(pad, 'x') + " y z 16:26:01 5 \r\n"
                                 + kPetrov + "5");
                  }),
                  records::ErrorKind::NotANumber);
    }
}

// The fast scans take whole blocks of ordinary lines at once and read the rest one by one: every
// kind of line that needs reading, at every place in a block, among ordinary lines.
TEST_F(FindPercentTest, EveryUnusualLineIsReadWhereverItFallsInABlock)
{
    struct Kind
    {
        const char *what;
        std::string line;
        std::optional<std::int32_t> percent; // none: not found
        bool error = false;
        bool lastLine = false; // the file ends with it, without a break
    };
    const std::string other = "x y z 16:26:01 ";
    const Kind kinds[] = {
        { "the person's line", kPetrov + "12", 12 },
        { "the person's, four digits", kPetrov + "1234", 1234 },
        { "the person's, leading zeros", kPetrov + "0000000057", 57 },
        { "the person's, hex", kPetrov + "$39", 57 },
        { "the person's, a space before", kPetrov + " 7", 7 },
        { "the person's at the last line, no break", kPetrov + "9", 9, false, true },
        { "same surname, other name", kSurname + " x " + kPatronymic + " 16:26:01 12", {} },
        { "surname as a prefix", kSurname + "a " + kName + " " + kPatronymic + " 16:26:01 1", {} },
        { "four digits", other + "1234", {} },
        { "beyond 32 bits", other + "2147483648", {}, true },
        { "no digit", other, {}, true },
        { "letter in the percentage", other + "5x", {}, true },
        { "three spaces", "x y 16:26:01 5", {}, true },
        { "five spaces, readable", other + " 5", {} },
        { "five spaces, unreadable", other + "5 5", {}, true },
        { "an empty line, then the person", "\r\n" + kPetrov + "57", {} },
    };
    for (const Kind &kind : kinds) {
        for (std::size_t pad = 0; pad < 64; ++pad) {
            SCOPED_TRACE(std::string(kind.what) + ", pad " + std::to_string(pad));
            std::string file;
            for (int i = 0; i < 4; ++i)
                file += std::string(1 + (i == 0 ? pad : 0), 'x') + " y z 16:26:01 "
                    + std::to_string(i) + "\r\n";
            file += kind.line;
            if (!kind.lastLine)
                file += "\r\n" + other + "57\r\n" + std::string(70, 'q') + " y z 16:26:01 100\r\n";
            if (kind.error) {
                EXPECT_EQ(kindRaisedBy([&] { (void)find(file); }), records::ErrorKind::NotANumber);
                continue;
            }
            const LookupResult result = find(file);
            EXPECT_EQ(result.found, kind.percent.has_value());
            EXPECT_EQ(result.percent, kind.percent.value_or(0));
        }
    }
}

// Large files are looked up piece by piece as they are read; what a later piece holds still
// counts, including a lone line break that changes how an earlier line reads.
// Past a few pieces the file is read ahead on a second thread while the scan follows it.
TEST_F(FindPercentTest, ALargeFileIsReadWholeAcrossItsPieces)
{
    std::string filler;
    for (int i = 0; filler.size() < 5 * records::kLoadPiece + 100'000; ++i)
        filler.append("x")
            .append(std::to_string(i))
            .append(" y z 16:26:01 ")
            .append(std::to_string(i % 101))
            .append("\r\n");

    LookupResult result = find(filler + kPetrov + "57\r\n");
    EXPECT_TRUE(result.found);
    EXPECT_EQ(result.percent, 57);

    try {
        (void)find(filler + "x y z 16:26:01 5x\r\n" + kPetrov + "57\r\n");
        ADD_FAILURE() << "no error";
    } catch (const records::RecordError &error) {
        EXPECT_EQ(click::messageFor(error), "'5x' is not a valid integer value");
    }
    EXPECT_FALSE(find(filler + "\r\nx y z 16:26:01 5x\r\n").found);

    // A lone CR far into the file is a line break like any other, also just before the person.
    result = find(filler + "x y z 16:26:01 57\rq r s 16:26:01 5\r\n" + kPetrov + "9");
    EXPECT_TRUE(result.found);
    EXPECT_EQ(result.percent, 9);
    result = find(filler + "a b c 16:26:01 1\r" + kPetrov + "57\r\n" + filler);
    EXPECT_TRUE(result.found);
    EXPECT_EQ(result.percent, 57);

    // A CR as the last byte of the first piece, with or without an LF after it.
    constexpr std::size_t piece = records::kLoadPiece;
    const std::string head =
        filler.substr(0, filler.rfind("\r\n", piece - 40) + 2) + "p q r 16:26:01 ";
    const std::size_t fill = piece - 1 - head.size();
    for (const std::string_view afterCr : { "\n", "" }) {
        // Appended piece by piece: GCC 12 warns of an overlap in the chained form.
        std::string tail = "\r";
        tail.append(afterCr).append(kPetrov).append("8\r\n");
        std::string unreadable = head;
        unreadable.append(fill, '7').append(tail);
        ASSERT_EQ(unreadable[piece - 1], '\r');
        // too many sevens
        EXPECT_EQ(kindRaisedBy([&] { (void)find(unreadable); }), records::ErrorKind::NotANumber);
        std::string readable = head;
        readable.append(fill - 1, ' ').append("7").append(tail);
        result = find(readable);
        EXPECT_TRUE(result.found);
        EXPECT_EQ(result.percent, 8);
    }
}

TEST_F(FindPercentTest, KeysCompareExactlyButOnlyTheTimeOfDayOfTheBirthValueCounts)
{
    EXPECT_FALSE(find(kPetrov + "57\r\n", kSurname + " ").found);
    EXPECT_FALSE(find(kPetrov + "57\r\n", kSurname, "\xE8\xE2\xE0\xED").found);
    EXPECT_TRUE(find(kPetrov + "57\r\n", kSurname, kName, kPickerStart - 12000).found);
    EXPECT_FALSE(find(kPetrov + "57\r\n", kSurname, kName, kPickerStart + 1.0 / 86400).found);
}

// An unreadable percentage stops every lookup that reaches it, whoever is looked up.
TEST_F(FindPercentTest, AnUnreadablePercentageStopsTheLookup)
{
    const std::pair<std::string, std::string> cases[] = {
        { "x y z 16:26:01 57 \r\n" + kPetrov + "57\r\n", "'57 '" },
        { kPetrov + "57\r\nx y z 16:26:01 \r\n", "''" },
        { "short line\r\n" + kPetrov + "57\r\n", "''" },
        { kPetrov + "2147483648\r\n", "'2147483648'" },
        { "    \r\n" + kPetrov + "57\r\n", "''" },
        { "     \r\n" + kPetrov + "57\r\n", "' '" },
        { kPetrov + "-2147483649\r\n", "'-2147483649'" },
        { kPetrov + "$100000000\r\n", "'$100000000'" },
        { kPetrov + "57\t\r\n", "'57\t'" },
        // What a line written under a 12-hour locale format looks like.
        { kSurname + " a b 4:26:01 PM 57\r\n", "'PM 57'" },
    };
    for (const auto &[file, quoted] : cases) {
        SCOPED_TRACE(file);
        try {
            (void)find(file);
            ADD_FAILURE() << "no error";
        } catch (const records::RecordError &error) {
            EXPECT_EQ(click::messageFor(error), quoted + " is not a valid integer value");
        }
    }
    // Past the first empty line nothing is read, so nothing there can stop a lookup.
    EXPECT_TRUE(find(kPetrov + "57\r\n\r\nbroken\r\n").found);
}

// A registration in a file with an empty line is found by the next lookup, which then draws
// nothing new: the person's answer stays the same.
// The error of an unreadable line tells which line of the file it is, whatever its breaks.
TEST_F(FindPercentTest, AnUnreadableLineIsNumbered)
{
    std::string crlf, lf;
    for (int i = 1; i <= 5000; ++i) {
        std::string line = "x";
        line += std::to_string(i);
        line += i == 2501 ? " y z 16:26:01 5x" : " y z 16:26:01 5";
        crlf += line;
        crlf += "\r\n";
        lf += line;
        lf += '\n';
    }
    for (const std::string &file : { crlf, lf, "5x\r\n" + crlf }) {
        try {
            (void)find(file);
            ADD_FAILURE() << "read";
        } catch (const records::RecordError &error) {
            EXPECT_EQ(error.reason().line, file.starts_with("5x") ? 1u : 2501u);
            EXPECT_EQ(click::messageFor(error),
                      file.starts_with("5x") ? "'' is not a valid integer value"
                                             : "'5x' is not a valid integer value");
        }
    }
}

// A person's line that a text editor saved in UTF-8 would never match again, and the person
// would silently get a second line and a new figure: such a line stops the lookup, numbered, on
// every scan path and wherever it falls in a block. Windows-1251 lines whose letters look like
// the start of a UTF-8 character (С or Р before ё) are read as ever.
TEST_F(FindPercentTest, ALineSavedInUtf8StopsTheLookup)
{
    // "Петров Иван Сергеевич 16:26:01 57" in UTF-8.
    const std::string utf8Petrov = "\xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2 "
                                   "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD "
                                   "\xD0\xA1\xD0\xB5\xD1\x80\xD0\xB3\xD0\xB5\xD0\xB5"
                                   "\xD0\xB2\xD0\xB8\xD1\x87 16:26:01 57";
    // "Сёмин Рёма Вёдрович": Windows-1251 bytes D1 B8, D0 B8, C2 B8 read as UTF-8 pairs.
    const std::string lookalike = "\xD1\xB8\xEC\xE8\xED \xD0\xB8\xEC\xE0 "
                                  "\xC2\xB8\xE4\xF0\xEE\xE2\xE8\xF7 16:26:01 3";
    std::string before;
    for (int i = 1; i < 2500; ++i) {
        if (i % 3 == 0) {
            before += lookalike;
        } else {
            before += 'x';
            before += std::to_string(i);
            before += " y z 16:26:01 5";
        }
        before += "\r\n";
    }
    struct Case
    {
        const char *what;
        std::string file;
        std::size_t utf8Line; // 0: read as Windows-1251
    };
    const Case cases[] = {
        { "the first line", utf8Petrov + "\r\n" + kPetrov + "57\r\n", 1 },
        { "deep in a large file", kPetrov + "57\r\n" + before + utf8Petrov + "\r\n" + before,
          2501 },
        { "the last line, without a break", before + kPetrov + "57\r\n" + utf8Petrov, 2501 },
        { "only a guillemet in UTF-8", kPetrov + "57\r\n\xC2\xAB\x61 b c 16:26:01 1\r\n", 2 },
        { "after the first empty line", kPetrov + "57\r\n\r\n" + utf8Petrov + "\r\n", 0 },
        { "Windows-1251 letters that look like UTF-8", before + kPetrov + "57\r\n", 0 },
        { "plain ASCII, the same in both", "a b c 16:26:01 1\r\n" + kPetrov + "57\r\n", 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.utf8Line == 0) {
            EXPECT_EQ(find(c.file).percent, 57);
            continue;
        }
        try {
            (void)find(c.file);
            ADD_FAILURE() << "read as Windows-1251";
        } catch (const records::RecordError &error) {
            EXPECT_EQ(error.kind(), records::ErrorKind::SavedAsUtf8);
            EXPECT_EQ(error.reason().line, c.utf8Line);
        }
    }
}

TEST_F(FindPercentTest, ARegistrationIsFoundAgainAfterAnEmptyLine)
{
    const std::string hidden = "\r\nq w e 16:26:01 3\r\n";
    const fs::path record = write("dat.tsx", "a b c 16:26:01 1\r\n" + hidden);
    {
        records::RecordFile opened(record);
        ASSERT_FALSE(FindPercent(memo, opened, kSurname, kName, kPatronymic, kPickerStart).found);
        memo.appendRecord(
            records::FormatRecordLine(kSurname, kName, kPatronymic, kPickerStart, 42));
        memo.save(opened);
    }
    EXPECT_EQ(read("dat.tsx"), "a b c 16:26:01 1\r\n" + kPetrov + "42\r\n" + hidden);
    // The lookup tells the buffer where the empty line is; once a record moved it, two more
    // records still go before it, in their order, wherever the file's empty line stands.
    for (const std::string &file : { "a b c 16:26:01 1\r\n" + hidden, hidden,
                                     std::string("a b c 16:26:01 1\r\n"), std::string() }) {
        write("dat.tsx", file);
        records::RecordFile opened(record);
        RecordBuffer fresh;
        ASSERT_FALSE(FindPercent(fresh, opened, kSurname, kName, kPatronymic, kPickerStart).found);
        fresh.appendRecord("n 1");
        fresh.appendRecord("m 2");
        const std::size_t at =
            file.find(hidden) == std::string::npos ? file.size() : file.find(hidden);
        EXPECT_EQ(fresh.text(), file.substr(0, at) + "n 1\r\nm 2\r\n" + file.substr(at)) << file;
    }
    write("dat.tsx", "a b c 16:26:01 1\r\n" + kPetrov + "42\r\n" + hidden);
    records::RecordFile again(record);
    const LookupResult result =
        FindPercent(memo, again, kSurname, kName, kPatronymic, kPickerStart);
    EXPECT_TRUE(result.found);
    EXPECT_EQ(result.percent, 42);
}

TEST_F(FindPercentTest, AMissingFileIsAnOpenError)
{
    EXPECT_EQ(kindRaisedBy([&] { records::RecordFile(path("dat.tsx")); }),
              records::ErrorKind::Missing);
}

// The scan starts on the best path the processor has, and every path can be forced.
TEST(ScanPath, TheBestAvailablePathIsChosen)
{
    const auto paths = records::availableScanPaths();
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.front(), records::ScanPath::Baseline);
    EXPECT_EQ(records::scanPath(), paths.back());
    std::printf("[ figures  ] scan paths here:");
    for (const records::ScanPath path : paths)
        std::printf(" %s", records::scanPathName(path));
    std::printf("\n");
}

#ifndef _WIN32
TEST_F(FindPercentTest, AReadOnlyFolderStillFindsAKnownPersonAndRefusesToSave)
{
    const std::string file = "x y z 16:26:01 3\r\n" + kPetrov + "57\r\n";
    write("dat.tsx", file);
    // Readable by the user the check runs as, whatever the umask.
    fs::permissions(path("dat.tsx"),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read
                        | fs::perms::others_read);
    const fs::path record = path("dat.tsx");
    const int code = runWithoutWriteAccess(dir, [&] {
        try {
            records::RecordFile opened(record);
            RecordBuffer readOnly;
            const LookupResult result =
                FindPercent(readOnly, opened, kSurname, kName, kPatronymic, kPickerStart);
            if (!result.found || result.percent != 57)
                return 2;
            (void)opened.lock();
            return 3;
        } catch (const records::RecordError &error) {
            // Russian, naming the lock file that could not be made.
            if (error.operation() == records::Operation::Lock)
                return click::messageFor(error).find("нельзя заблокировать") != std::string::npos
                        && click::messageFor(error).find("dat.tsx.lock") != std::string::npos
                    ? 0
                    : 5;
            // Not even the record file may be written (as a user other than its owner): no
            // lock file is made for nothing.
            return click::messageFor(error).starts_with("Cannot create file \"" + record.string())
                    && !fs::exists(path("dat.tsx.lock"))
                ? 0
                : 6;
        } catch (...) {
            return 4;
        }
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(read("dat.tsx"), file);
}
#endif

#ifndef _WIN32
// A percentage text hundreds of megabytes long is quoted only in part: the error costs about the
// file's size in memory, and shows what an error box can show of it, start and end.
TEST_F(FindPercentTest, AHugeUnreadablePercentageIsQuotedInPart)
{
    std::string field(64 << 20, '7');
    field.front() = 'x';
    field.back() = 'y';
    const fs::path file = write("dat.tsx", "A B C 16:26:01 " + field + "\r\n");
    field = {};
    const ChildEnd end = runChild([&] {
        RecordBuffer buffer;
        records::RecordFile opened(file);
        try {
            (void)FindPercent(buffer, opened, kSurname, kName, kPatronymic, kPickerStart);
            return 1;
        } catch (const records::RecordError &error) {
            const std::string message = click::messageFor(error);
            const bool shown = message.starts_with("'x777")
                && message.ends_with("77y' is not a valid integer value")
                && message.find(" … ") != std::string::npos && message.size() < 2000;
            return shown ? 0 : 2;
        }
    });
    EXPECT_EQ(end.code, 0);
    EXPECT_LT(end.grewKb, memoryBoundKb((64 + 32) << 10)) << "kB more at the peak";
}
#endif

} // namespace
