// What Windows does differently: sharing modes, processes instead of forks, a lock released by
// the system when its holder is killed, Cyrillic folder names, read-only attributes, and the
// executable's version record.
#include "click/click.h"
#include "click/messages.h"
#include "file_fixture.h"
#include "raised.h"

#include "records/errors.h"
#include "records/percent.h"
#include "records/record_file.h"
#include "records/record_line.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>

using records::RecordBuffer;
using records::RecordFile;

namespace {

constexpr wchar_t kChildVariable[] = L"RECORDS_TEST_CHILD";

// Starts this test program again, running only the given helper test, which reads its task
// from the environment.
HANDLE startChild(const char *test, const std::wstring &task)
{
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self)
        + L"\" --gtest_brief=1 --gtest_also_run_disabled_tests " + L"--gtest_filter=WindowsChild."
        + std::wstring(test, test + std::strlen(test));
    ::SetEnvironmentVariableW(kChildVariable, task.c_str());
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    const BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0,
                                          nullptr, nullptr, &startup, &process);
    ::SetEnvironmentVariableW(kChildVariable, nullptr);
    if (!started)
        return nullptr;
    ::CloseHandle(process.hThread);
    return process.hProcess;
}

DWORD finish(HANDLE child, DWORD milliseconds = 120'000)
{
    DWORD code = 999;
    if (::WaitForSingleObject(child, milliseconds) == WAIT_OBJECT_0)
        ::GetExitCodeProcess(child, &code);
    else
        ::TerminateProcess(child, 998);
    ::CloseHandle(child);
    return code;
}

// The helper's task, split at '|'; empty when this is no child run.
std::vector<std::wstring> childTask()
{
    wchar_t value[4096] = {};
    if (::GetEnvironmentVariableW(kChildVariable, value, 4096) == 0)
        return {};
    std::vector<std::wstring> parts(1);
    for (const wchar_t *c = value; *c; ++c) {
        if (*c == L'|')
            parts.emplace_back();
        else
            parts.back() += *c;
    }
    return parts;
}

class WindowsRecordFile : public FileFixture
{
};

// Helper run as a child: registers count persons named prefix0, prefix1, ...
TEST(WindowsChild, DISABLED_ChildRegisters)
{
    const auto task = childTask();
    ASSERT_EQ(task.size(), 3u) << "runs only as a child of ConcurrentProcessesLoseNothing";
    const std::string prefix(task[1].begin(), task[1].end());
    for (int k = 0; k < std::stoi(task[2]); ++k)
        ASSERT_TRUE(registerPerson(task[0], prefix + std::to_string(k)));
}

// Helper run as a child: takes the lock, says so through a marker file, and waits to be killed.
TEST(WindowsChild, DISABLED_ChildHoldsTheLock)
{
    const auto task = childTask();
    ASSERT_EQ(task.size(), 2u) << "runs only as a child of AKilledHolderDoesNotBlock";
    RecordFile opened(task[0]);
    (void)opened.lock();
    ASSERT_TRUE(opened.locked());
    std::ofstream(fs::path(task[1])) << "locked";
    ::Sleep(INFINITE);
}

// Helper run as a child: registers a person and ends the process at once, its temporary file
// written and the replacement not yet made.
TEST(WindowsChild, DISABLED_ChildEndsMidSave)
{
    const auto task = childTask();
    ASSERT_EQ(task.size(), 1u) << "runs only as a child of ARegistrationEndedMidSaveLosesNothing";
    RecordFile opened(task[0]);
    RecordBuffer memo;
    memo.load(opened);
    (void)opened.lock();
    memo.appendRecord("Lost Ivan Sergeevich 16:26:01 3");
    opened.setBeforeRename([] { ::TerminateProcess(::GetCurrentProcess(), 9); });
    memo.save(opened);
}

// Helper run as a child: registers persons named prefix0, prefix1, ... until killed, count is
// reached or the seconds given (if any) have passed, and after each save that returned (a
// verdict shown) writes the name to its log. Also run by wine_and_linux_test.sh.
TEST(WindowsChild, DISABLED_ChildRegistersAndTells)
{
    const auto task = childTask();
    ASSERT_GE(task.size(), 4u) << "runs only as a child of AKilledCopyLosesNoShownVerdict";
    const std::string prefix(task[1].begin(), task[1].end());
    const auto end = std::chrono::steady_clock::now()
        + std::chrono::seconds(task.size() > 4 ? std::stoi(task[4]) : 3600);
    for (int k = 0; k < std::stoi(task[3]) && std::chrono::steady_clock::now() < end; ++k) {
        const std::string name = prefix + std::to_string(k);
        ASSERT_TRUE(registerPerson(task[0], name));
        std::ofstream(fs::path(task[2]), std::ios::app) << name << '\n';
    }
}

// One copy killed again and again at random moments, in the middle of its saves too, while
// another copy registers: every verdict either copy showed is in the file, the file never goes
// missing, and a later registration finds nothing of the killed copy's in its way.
TEST_F(WindowsRecordFile, AKilledCopyLosesNoShownVerdict)
{
    const fs::path file = write("dat.tsx", "");
    const fs::path steadyLog = path("steady.log"), killedLog = path("killed.log");
    const HANDLE steady = startChild("DISABLED_ChildRegistersAndTells",
                                     file.wstring() + L"|S_|" + steadyLog.wstring() + L"|150");
    ASSERT_NE(steady, nullptr);
    std::minstd_rand random(20261216);
    int kills = 0;
    for (int round = 0; round < 40; ++round) {
        const HANDLE killed = startChild("DISABLED_ChildRegistersAndTells",
                                         file.wstring() + L"|K" + std::to_wstring(round) + L"_|"
                                             + killedLog.wstring() + L"|1000");
        ASSERT_NE(killed, nullptr);
        ::Sleep(150 + random() % 400);
        kills += ::TerminateProcess(killed, 9) != 0;
        ::WaitForSingleObject(killed, 10'000);
        ::CloseHandle(killed);
        ASSERT_TRUE(fs::exists(file)) << "the name stood empty after kill " << round;
    }
    EXPECT_EQ(finish(steady), 0u);
    const std::string text = "\r\n" + read("dat.tsx");
    int shown = 0;
    for (const fs::path &log : { steadyLog, killedLog }) {
        std::ifstream lines(log);
        for (std::string name; std::getline(lines, name); ++shown)
            EXPECT_NE(text.find("\r\n" + name + " Ivan "), std::string::npos)
                << name << " was shown but is not in the file";
    }
    // Leftovers of killed saves are cleared by the next one where the file holds all they hold;
    // one holding a line the file lacks (a registration killed before its verdict showed) is
    // kept aside, visible, and holds nothing else the file lacks.
    EXPECT_TRUE(registerPerson(file, "Last"));
    const std::string after = "\r\n" + read("dat.tsx");
    int keptAside = 0;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name == "dat.tsx" || name == "dat.tsx.lock" || name.ends_with(".log"))
            continue;
        ++keptAside;
        ASSERT_TRUE(name.starts_with("dat.tsx.conflict-")) << name;
        EXPECT_EQ(::GetFileAttributesW(entry.path().c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
        std::ifstream lines(entry.path());
        int missing = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.ends_with('\r'))
                line.pop_back();
            missing += after.find("\r\n" + line + "\r\n") == std::string::npos;
        }
        EXPECT_LE(missing, 1) << name;
    }
    std::printf("[ figures  ] %d verdicts shown, %d kills, %d texts kept aside\n", shown, kills,
                keptAside);
}

// The security descriptor's access list as text (SDDL), owner and group left out.
std::wstring accessListOf(const fs::path &file)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, nullptr, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return L"(unreadable)";
    wchar_t *text = nullptr;
    std::wstring list = L"(none)";
    if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
        list = text;
        ::LocalFree(text);
    }
    ::LocalFree(descriptor);
    return list;
}

// A save carries the record file's access list and attributes over to the new file: whoever
// could read or write the records still can, and nobody else. (Under Wine the access list is
// what the file's Unix mode gives; a list beyond that shows only on Windows.)
TEST_F(WindowsRecordFile, ASaveKeepsWhoMayReadAndWrite)
{
    const fs::path file = write("dat.tsx", "");
    // The owner and the system in full, the users' group reading, nothing inherited.
    const wchar_t *wanted = L"D:P(A;;FA;;;OW)(A;;FA;;;SY)(A;;FR;;;BU)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(wanted, SDDL_REVISION_1,
                                                                       &descriptor, nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    ASSERT_EQ(
        ::SetNamedSecurityInfoW(const_cast<wchar_t *>(file.c_str()), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, dacl, nullptr),
        static_cast<DWORD>(ERROR_SUCCESS));
    ::LocalFree(descriptor);
    ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN));
    // Wine keeps only what a Unix mode can say, and reports that: the list compared below is
    // the one the system reports, whatever it kept of the one set.
    const std::wstring before = accessListOf(file);

    // Where the file system keeps the temporary bit, the program's mark is both bits and a
    // hidden record file stays hidden; where it keeps the hidden bit alone, a hidden record file
    // may be a killed save's mark, and is shown again. Under Wine the new text is never marked,
    // and made hidden where the record file is.
    write("probe", "");
    ::SetFileAttributesW(path("probe").c_str(), FILE_ATTRIBUTE_TEMPORARY);
    const bool keepsTemporary =
        (::GetFileAttributesW(path("probe").c_str()) & FILE_ATTRIBUTE_TEMPORARY) != 0;
    fs::remove(path("probe"));
    const bool wine =
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;

    EXPECT_TRUE(registerPerson(file, "New"));
    EXPECT_EQ(read("dat.tsx"), "New Ivan Sergeevich 16:26:01 7\r\n");
    EXPECT_EQ(accessListOf(file), before);
    EXPECT_EQ(::GetFileAttributesW(file.c_str()),
              keepsTemporary || wine ? DWORD { FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN }
                                     : DWORD { FILE_ATTRIBUTE_ARCHIVE });
    // The lock file, the program's own, is hidden too.
    EXPECT_TRUE(::GetFileAttributesW(path("dat.tsx.lock").c_str()) & FILE_ATTRIBUTE_HIDDEN);
}

TEST_F(WindowsRecordFile, ConcurrentProcessesLoseNothing)
{
    const fs::path file = write("dat.tsx", "");
    constexpr int copies = 3;
    constexpr int perCopy = 15;
    std::vector<HANDLE> children;
    for (int copy = 0; copy < copies; ++copy) {
        children.push_back(startChild("DISABLED_ChildRegisters",
                                      file.wstring() + L"|C" + std::to_wstring(copy) + L"_|"
                                          + std::to_wstring(perCopy)));
        ASSERT_NE(children.back(), nullptr);
    }
    for (const HANDLE child : children)
        EXPECT_EQ(finish(child), 0u);
    const std::string text = read("dat.tsx");
    EXPECT_EQ(notOnceEach(text, "C", copies, perCopy), "");
}

TEST_F(WindowsRecordFile, AKilledHolderDoesNotBlock)
{
    const fs::path file = write("dat.tsx", "");
    const fs::path marker = path("locked");
    const HANDLE child =
        startChild("DISABLED_ChildHoldsTheLock", file.wstring() + L"|" + marker.wstring());
    ASSERT_NE(child, nullptr);
    for (int i = 0; i < 600 && !fs::exists(marker); ++i)
        ::Sleep(50);
    ASSERT_TRUE(fs::exists(marker)) << "the child never took the lock";
    EXPECT_EQ(kindRaisedBy([&] { (void)RecordFile(file, std::chrono::milliseconds(200)).lock(); }),
              records::ErrorKind::LockBusy);
    ::TerminateProcess(child, 9);
    ::WaitForSingleObject(child, 10'000);
    ::CloseHandle(child);
    RecordFile next(file, std::chrono::seconds(5));
    (void)next.lock();
    EXPECT_TRUE(next.locked());
}

// While another copy saves, the file may be missing from its name for a moment: a click then
// waits for that copy's lock and finds the new file, rather than report it missing. Held past the
// click's patience, the file missing is what the click reports.
TEST_F(WindowsRecordFile, AClickDuringAnotherCopysSaveWaitsForIt)
{
    const std::string text = "Old Ivan Sergeevich 16:26:01 5\r\n";
    const fs::path file = write("dat.tsx", text);
    const auto missingReason = [&] {
        try {
            RecordFile(path("missing.tsx"));
        } catch (const records::RecordError &error) {
            const std::string message = click::messageFor(error);
            return message.substr(message.find("\". ") + 3);
        }
        return std::string("opened");
    }();
    // Another copy in the middle of its save: holding the lock, the file not at its name.
    HANDLE lockFile =
        ::CreateFileW((file.wstring() + L".lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(lockFile, INVALID_HANDLE_VALUE);
    OVERLAPPED at {};
    ASSERT_TRUE(::LockFileEx(lockFile, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at));
    fs::rename(file, path("dat.tsx.aside"));

    click::Settings settings;
    settings.recordFile = file;
    settings.lockTimeout = std::chrono::milliseconds(200);
    settings.draw = [] { return 99; };
    const click::Inputs old { u"Old", u"Ivan", u"Sergeevich", click::kPickerStartDate,
                              records::TestChoice::Genius };
    const click::Outcome impatient = click::TestButton(settings).press(old);
    EXPECT_EQ(impatient.kind, click::Outcome::Kind::Failed);
    EXPECT_TRUE(impatient.message.ends_with(missingReason)) << impatient.message;

    std::thread saver([&] {
        ::Sleep(300);
        fs::rename(path("dat.tsx.aside"), file);
        ::CloseHandle(lockFile);
    });
    settings.lockTimeout = std::chrono::seconds(10);
    const click::Outcome waited = click::TestButton(settings).press(old);
    saver.join();
    EXPECT_EQ(waited.verdict.verdictLine, "гений 5%") << waited.message;
    EXPECT_EQ(read("dat.tsx"), text);
}

// Another program holds the record file open for reading while a registration saves: the save
// waits for it within the lock's timeout and goes through when it lets go; held past that, the
// message names the file as open in another program and says what to do. The file is always
// the old or the new one, whole, and no temporary file of ours or of the system's is left.
// (Windows 10 and later replace a file others read with delete sharing at once; Wine, like older
// Windows, waits for it as for any reader.)
TEST_F(WindowsRecordFile, ASaveWhileAnotherProgramReadsTheFile)
{
    const std::string before = "Old Ivan Sergeevich 16:26:01 5\r\n";
    const std::string after = before + "New Ivan Sergeevich 16:26:01 7\r\n";
    struct Case
    {
        const char *what;
        DWORD sharing;
        int releaseAfterMs; // -1: held throughout
    };
    const Case cases[] = {
        { "reading, not delete shared", FILE_SHARE_READ, -1 },
        { "reading, delete shared", FILE_SHARE_READ | FILE_SHARE_DELETE, -1 },
        { "reading for a moment", FILE_SHARE_READ, 200 },
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.what);
        const fs::path file = write("dat.tsx", before);
        RecordBuffer memo;
        RecordFile opened(file, std::chrono::milliseconds(600));
        memo.load(opened);
        memo.appendRecord("New Ivan Sergeevich 16:26:01 7");
        HANDLE reader = ::CreateFileW(file.c_str(), GENERIC_READ, row.sharing, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(reader, INVALID_HANDLE_VALUE);
        std::thread letGo;
        if (row.releaseAfterMs >= 0) {
            letGo = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(row.releaseAfterMs));
                ::CloseHandle(reader);
                reader = INVALID_HANDLE_VALUE;
            });
        }
        bool saved = true;
        try {
            memo.save(opened);
        } catch (const records::RecordError &error) {
            saved = false;
            EXPECT_EQ(error.kind(), records::ErrorKind::HeldOpenForReplace);
            EXPECT_EQ(click::messageFor(error),
                      "Cannot create file \"" + file.string()
                          + "\". файл открыт в другой программе, которая не даёт его заменить; "
                            "закройте её и нажмите «Тест» ещё раз");
        }
        if (letGo.joinable())
            letGo.join();
        if (reader != INVALID_HANDLE_VALUE)
            ::CloseHandle(reader);
        EXPECT_EQ(read("dat.tsx"), saved ? after : before);
        if (row.releaseAfterMs >= 0) {
            EXPECT_TRUE(saved) << "the save gave up before the reader let go";
        }
        EXPECT_EQ(entries(), "dat.tsx dat.tsx.lock");
        std::printf("[ figures  ] %s: %s\n", row.what, saved ? "saved" : "refused, file kept");
    }
}

// A Cyrillic folder name reaches the system whole and the messages in UTF-8.
TEST_F(WindowsRecordFile, ACyrillicFolder)
{
    const fs::path folder = path(u8"Записи пользователя");
    fs::create_directory(folder);
    const fs::path file = folder / "dat.tsx";
    try {
        RecordFile missing(file);
        FAIL() << "no error";
    } catch (const records::RecordError &error) {
        const std::u8string name = folder.filename().u8string();
        EXPECT_NE(click::messageFor(error).find(std::string(name.begin(), name.end())),
                  std::string::npos)
            << click::messageFor(error);
    }
    std::ofstream(file, std::ios::binary).close();
    EXPECT_TRUE(registerPerson(file, "First"));
    EXPECT_FALSE(registerPerson(file, "First"));
    EXPECT_TRUE(registerPerson(file, "Second"));
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              "First Ivan Sergeevich 16:26:01 7\r\nSecond Ivan Sergeevich 16:26:01 7\r\n");
}

// A read-only record file is still read, but never replaced; folders at the record file's or
// the lock's name are refused with their reasons.
TEST_F(WindowsRecordFile, ReadOnlyFilesAndFoldersInTheWay)
{
    const std::string records = "Known Ivan Sergeevich 16:26:01 5\r\n";
    const fs::path file = write("dat.tsx", records);
    ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(registerPerson(file, "Known"));
    EXPECT_THROW(registerPerson(file, "New"), ClickFailed);
    EXPECT_EQ(read("dat.tsx"), records);
    ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL));

    fs::remove(path("dat.tsx.lock"));
    fs::create_directory(path("dat.tsx.lock"));
    try {
        RecordFile blocked(file);
        (void)blocked.lock();
        ADD_FAILURE() << "a folder at the lock's name was accepted";
    } catch (const records::RecordError &error) {
        EXPECT_NE(click::messageFor(error).find("это папка"), std::string::npos)
            << click::messageFor(error);
    }
    fs::remove(path("dat.tsx.lock"));

    fs::remove(file);
    fs::create_directory(file);
    try {
        RecordFile folder(file);
        ADD_FAILURE() << "a folder was opened as the record file";
    } catch (const records::RecordError &error) {
        EXPECT_NE(click::messageFor(error).find("это папка"), std::string::npos)
            << click::messageFor(error);
    }
}

// From the registration's lock to its replacement, nobody can delete the file or put another at
// its name: Wine, like FAT and exFAT, gives a new file the index of one just deleted, so a check
// of identity alone would let the registration overwrite a stranger's file.
TEST_F(WindowsRecordFile, NoOtherFileTakesTheNameDuringARegistration)
{
    const fs::path file = write("dat.tsx", "a b c 16:26:01 1\r\n");
    write("other.tsx", "someone else's\r\n");
    RecordFile opened(file);
    RecordBuffer memo;
    (void)records::FindPercent(memo, opened, "New", "Ivan", "Sergeevich", kPickerStart);
    (void)opened.lock();
    bool deleted = true, movedOver = true;
    opened.setBeforeRename([&] {
        deleted = ::DeleteFileW(file.c_str()) != 0;
        movedOver =
            ::MoveFileExW(path("other.tsx").c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    });
    memo.appendRecord(records::FormatRecordLine("New", "Ivan", "Sergeevich", kPickerStart, 7));
    memo.save(opened);
    EXPECT_FALSE(deleted);
    EXPECT_FALSE(movedOver);
    EXPECT_EQ(read("dat.tsx"), "a b c 16:26:01 1\r\nNew Ivan Sergeevich 16:26:01 7\r\n");
    EXPECT_EQ(read("other.tsx"), "someone else's\r\n");
}

// A copy whose new text was moved from its temporary name before the replacement (a broken lock
// let another copy judge it) puts nothing in place: neither its text, now under another name,
// nor the file a stranger put at its temporary name.
TEST_F(WindowsRecordFile, AStrangersFileAtTheTemporaryNameIsNeverPutInPlace)
{
    const fs::path file = write("dat.tsx", "a b c 16:26:01 1\r\n");
    {
        RecordFile opened(file);
        RecordBuffer memo;
        (void)records::FindPercent(memo, opened, "New", "Ivan", "Sergeevich", kPickerStart);
        (void)opened.lock();
        opened.setBeforeRename([&] {
            EXPECT_TRUE(::MoveFileExW(path("dat.tsx.saving").c_str(), path("moved").c_str(), 0));
            write("dat.tsx.saving", "stranger\r\n");
        });
        memo.appendRecord(records::FormatRecordLine("New", "Ivan", "Sergeevich", kPickerStart, 7));
        EXPECT_EQ(kindRaisedBy([&] { memo.save(opened); }), records::ErrorKind::Replaced);
    }
    EXPECT_EQ(read("dat.tsx"), "a b c 16:26:01 1\r\n");
    EXPECT_EQ(read("dat.tsx.saving"), "stranger\r\n");
}

// A copy that ends in the middle of a save leaves the old file whole and its lock free; the next
// registration clears its temporary file.
TEST_F(WindowsRecordFile, ARegistrationEndedMidSaveLosesNothing)
{
    const std::string before = "Known Ivan Sergeevich 16:26:01 5\r\n";
    const fs::path file = write("dat.tsx", before);
    EXPECT_EQ(finish(startChild("DISABLED_ChildEndsMidSave", file.wstring()), 60'000), 9u);
    EXPECT_EQ(read("dat.tsx"), before);
    EXPECT_NE(entries().find("dat.tsx.saving"), std::string::npos) << entries();
    EXPECT_TRUE(registerPerson(file, "Next"));
    EXPECT_EQ(read("dat.tsx"), before + "Next Ivan Sergeevich 16:26:01 7\r\n");
    // Its text held the records and its own unfinished registration, shown to nobody: removed,
    // with nothing left for a person to sort out.
    EXPECT_EQ(entries(), "dat.tsx dat.tsx.lock");
}

// Another file put at the name between the lookup and the lock is the one the registration
// reads again and extends.
TEST_F(WindowsRecordFile, AFileSwappedInBeforeTheLockIsReadAgain)
{
    const fs::path file = write("dat.tsx", "a b c 16:26:01 1\r\n");
    write("newer.tsx", "a b c 16:26:01 1\r\nNew Ivan Sergeevich 16:26:01 42\r\n");
    RecordFile opened(file);
    RecordBuffer memo;
    const auto lookup = [&] {
        return records::FindPercent(memo, opened, "New", "Ivan", "Sergeevich", kPickerStart);
    };
    ASSERT_FALSE(lookup().found);
    ASSERT_TRUE(::MoveFileExW(path("newer.tsx").c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING));
    ASSERT_EQ(opened.lock(), records::LockOutcome::Reopened);
    const records::LookupResult again = lookup();
    EXPECT_TRUE(again.found);
    EXPECT_EQ(again.percent, 42);
}

// A lock file held by a copy cannot be removed, so no second copy can lock a new one beside it.
TEST_F(WindowsRecordFile, AHeldLockFileCannotBeRemoved)
{
    const fs::path file = write("dat.tsx", "");
    RecordFile first(file);
    (void)first.lock();
    EXPECT_FALSE(::DeleteFileW(path("dat.tsx.lock").c_str()));
    EXPECT_EQ(kindRaisedBy([&] { (void)RecordFile(file, std::chrono::milliseconds(100)).lock(); }),
              records::ErrorKind::LockBusy);
}

// Removes a file as a Linux program on the same folder does, whatever Windows' sharing says:
// through Wine's start of a Unix program. False where that cannot be done (not under Wine).
bool removeAsLinux(const fs::path &file)
{
    using UnixName = char *(__cdecl *)(const wchar_t *);
    UnixName unixName = nullptr;
    // Copied byte for byte: a cast between function types is refused as a warning.
    const FARPROC found =
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
    std::memcpy(&unixName, &found, sizeof unixName);
    char *name = unixName ? unixName(fs::absolute(file).c_str()) : nullptr;
    if (!name)
        return false;
    const std::string bytes(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    std::wstring command = L"start.exe /wait /unix /usr/bin/rm -f \"";
    command += fs::path(std::u8string(bytes.begin(), bytes.end())).wstring() + L"\"";
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process))
        return false;
    ::CloseHandle(process.hThread);
    if (finish(process.hProcess, 30'000) != 0)
        return false;
    // Wine's start may return before the Unix program it started has ended.
    for (int wait = 0; wait < 1000 && fs::exists(file); ++wait)
        ::Sleep(10);
    return !fs::exists(file);
}

// Where another system removes the lock file a copy holds (a Linux user of the same folder, or of
// a share's server), a second copy locks a new one and saves. The first copy then registers
// again and saves nothing over the second's registration: neither when it finds out before its
// replacement (where it waited for the new lock while keeping the record file open, each kept
// the other out until a timeout and a box), nor while it waits for the second to let go of the
// record file (it replaced the file after the second did, and the second's verdict was lost).
TEST_F(WindowsRecordFile, ALockFileRemovedByAnotherSystemLosesNoRegistration)
{
    if (!::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
        GTEST_SKIP() << "only another system can remove a lock file a copy holds";
    struct Case
    {
        const char *when;
        bool duringTheWait;
    };
    for (const Case row :
         { Case { "before the last look", false }, Case { "during the wait", true } }) {
        SCOPED_TRACE(row.when);
        const fs::path file = write("dat.tsx", "Old Ivan Sergeevich 16:26:01 5\r\n");
        std::thread second;
        click::Outcome::Kind secondShown = click::Outcome::Kind::Failed;
        // Told once, at the second copy's first pass (a registration made again passes it again).
        std::promise<void> secondSynced;
        bool toldSynced = false;
        // Waits until the second copy has reached the step.
        const auto startSecondUntil = [&](std::promise<void> &reached) {
            if (!removeAsLinux(path("dat.tsx.lock"))) {
                ADD_FAILURE() << "the lock file could not be removed as Linux";
                return;
            }
            second = std::thread([&] {
                click::Settings settings;
                settings.recordFile = file;
                settings.draw = [] { return 7; };
                settings.step = [&](records::Step step) {
                    if (step == records::Step::Synced && !std::exchange(toldSynced, true))
                        secondSynced.set_value();
                };
                secondShown = click::TestButton(settings)
                                  .press({ u"Second", u"Ivan", u"Sergeevich",
                                           click::kPickerStartDate, records::TestChoice::Genius })
                                  .kind;
            });
            reached.get_future().wait();
        };
        // A program that has the record file open (a viewer): every replacement waits for it.
        HANDLE viewer = INVALID_HANDLE_VALUE;
        {
            RecordBuffer memo;
            RecordFile first(file);
            memo.load(first);
            ASSERT_EQ(first.lock(), records::LockOutcome::Reopened);
            memo.appendRecord("First Ivan Sergeevich 16:26:01 1");
            if (row.duringTheWait) {
                // The first copy has looked; it will wait for the viewer, and the second copy
                // comes to its replacement meanwhile.
                first.setBeforeRename([&] {
                    viewer = ::CreateFileW(file.c_str(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                    EXPECT_NE(viewer, INVALID_HANDLE_VALUE);
                    startSecondUntil(secondSynced);
                });
            } else {
                first.setStepHook([&](records::Step step) {
                    if (step == records::Step::Synced)
                        startSecondUntil(secondSynced);
                });
            }
            EXPECT_EQ(kindRaisedBy([&] { memo.save(first); }), records::ErrorKind::Replaced);
        }
        if (viewer != INVALID_HANDLE_VALUE)
            ::CloseHandle(viewer);
        if (!second.joinable())
            return;
        second.join();
        EXPECT_EQ(secondShown, click::Outcome::Kind::Verdict);
        EXPECT_EQ(read("dat.tsx"),
                  "Old Ivan Sergeevich 16:26:01 5\r\nSecond Ivan Sergeevich 16:26:01 7\r\n");
        EXPECT_TRUE(registerPerson(file, "First"));
        EXPECT_EQ(read("dat.tsx"),
                  "Old Ivan Sergeevich 16:26:01 5\r\nSecond Ivan Sergeevich 16:26:01 7\r\n"
                  "First Ivan Sergeevich 16:26:01 7\r\n");
        fs::remove(file);
    }
}

// Another program with the file open for writing (an editor) is waited for within the lock's
// timeout; then the message says what holds the file and what to do.
TEST_F(WindowsRecordFile, AFileHeldOpenForWritingIsWaitedForThenNamed)
{
    const fs::path file = write("dat.tsx", "a b c 16:26:01 1\r\n");
    const auto holdOpen = [&] {
        return ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE editor = holdOpen();
    ASSERT_NE(editor, INVALID_HANDLE_VALUE);
    const auto start = std::chrono::steady_clock::now();
    try {
        RecordFile blocked(file, std::chrono::milliseconds(200));
        ADD_FAILURE() << "read while another program writes it";
    } catch (const records::RecordError &error) {
        EXPECT_NE(click::messageFor(error).find("файл открыт другой программой, которая не даёт "
                                                "его читать (например, редактором); закройте её "
                                                "и повторите попытку"),
                  std::string::npos)
            << click::messageFor(error);
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    // Closed within the wait: the click goes on.
    std::thread closing([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::CloseHandle(editor);
    });
    EXPECT_NO_THROW(RecordFile(file, std::chrono::seconds(5)));
    closing.join();
}

// A person's file at the temporary name is kept aside whole (its line is no record line the
// records hold); a registration's text never saved goes with the registration.
TEST_F(WindowsRecordFile, APersonsFileAtTheTemporaryNameStays)
{
    const fs::path file = write("dat.tsx", "");
    write("dat.tsx.saving", "mine\r\n");
    {
        // A registration that ends between writing its temporary file and the replacement.
        RecordFile opened(file);
        RecordBuffer memo;
        memo.load(opened);
        (void)opened.lock();
        memo.appendRecord("Lost Ivan Sergeevich 16:26:01 3");
        opened.setBeforeRename([] { throw std::runtime_error("ended"); });
        EXPECT_THROW(memo.save(opened), std::runtime_error);
    }
    ASSERT_TRUE(registerPerson(file, "New"));
    // The person's text kept aside whole; the ended registration's gone.
    std::vector<std::string> kept;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("dat.tsx.conflict-"))
            kept.push_back(read(name));
        else
            EXPECT_TRUE(name == "dat.tsx" || name == "dat.tsx.lock") << name;
    }
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string> { "mine\r\n" }));
    EXPECT_EQ(read("dat.tsx"), "New Ivan Sergeevich 16:26:01 7\r\n");
    EXPECT_EQ(::GetFileAttributesW(file.c_str())
                  & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY),
              0u);
}

// Whatever stands at the temporary name (a folder, a person's read-only file), the registration
// goes on beside it, and a file there is kept.
TEST_F(WindowsRecordFile, ObstaclesAtTheTemporaryName)
{
    const fs::path file = write("dat.tsx", "");
    fs::create_directory(path("dat.tsx.saving"));
    ASSERT_TRUE(registerPerson(file, "First"));
    ASSERT_TRUE(fs::is_directory(path("dat.tsx.saving"))) << entries();
    fs::remove(path("dat.tsx.saving"));
    const fs::path readOnly = write("dat.tsx.saving", "mine\r\n");
    ASSERT_TRUE(::SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(registerPerson(file, "Second"));
    EXPECT_EQ(read("dat.tsx"),
              "First Ivan Sergeevich 16:26:01 7\r\nSecond Ivan Sergeevich 16:26:01 7\r\n");
    // The person's file, whose line the records lack, kept aside whole.
    const std::string names = entries();
    ASSERT_TRUE(names.starts_with("dat.tsx dat.tsx.conflict-") && names.ends_with(" dat.tsx.lock"))
        << names;
    const fs::path kept = path(names.substr(8, names.size() - 8 - 13));
    EXPECT_EQ(read(kept.filename()), "mine\r\n");
    ::SetFileAttributesW(kept.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// An empty leftover that shows as read-only (a killed copy's, marked by a person or a tool) is
// removed by the next save all the same.
TEST_F(WindowsRecordFile, AnEmptyReadOnlyLeftoverIsCleared)
{
    const fs::path file = write("dat.tsx", "");
    const fs::path left = write("dat.tsx.saving.AbCdEf", "");
    ASSERT_TRUE(::SetFileAttributesW(left.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(registerPerson(file, "First"));
    EXPECT_EQ(entries(), "dat.tsx dat.tsx.lock");
}

// A record file deeper than the old 260-character limit of Windows paths.
TEST_F(WindowsRecordFile, APathLongerThanTheOldLimit)
{
    std::wstring deep = L"\\\\?\\" + fs::absolute(dir).wstring();
    for (int i = 0; i < 3; ++i) {
        deep += L"\\" + std::wstring(120, static_cast<wchar_t>(L'a' + i));
        ASSERT_TRUE(::CreateDirectoryW(deep.c_str(), nullptr)) << ::GetLastError();
    }
    const std::wstring record = deep + L"\\dat.tsx";
    const HANDLE created = ::CreateFileW(record.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(created, INVALID_HANDLE_VALUE);
    ::CloseHandle(created);
    const fs::path shown = record.substr(4); // as a person would type it
    ASSERT_GT(shown.native().size(), 360u);
    EXPECT_TRUE(registerPerson(shown, "Deep"));
    EXPECT_FALSE(registerPerson(shown, "Deep"));
}

// The version record that the program's executable carries, compiled into this test program
// from the same resource script.
TEST(WindowsVersionRecord, ReadsBackAsDesigned)
{
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(self, &ignored);
    ASSERT_GT(size, 0u) << "no version record";
    std::vector<char> data(size);
    ASSERT_TRUE(::GetFileVersionInfoW(self, 0, size, data.data()));

    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void **>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000000u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000000u);

    struct Translation
    {
        WORD language;
        WORD codePage;
    } *translation = nullptr;
    ASSERT_TRUE(::VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation",
                                 reinterpret_cast<void **>(&translation), &length));
    EXPECT_EQ(translation->language, 0x0419);
    EXPECT_EQ(translation->codePage, 1251);

    const auto field = [&](const wchar_t *name) {
        const std::wstring key = std::wstring(L"\\StringFileInfo\\041904E3\\") + name;
        wchar_t *value = nullptr;
        UINT chars = 0;
        if (!::VerQueryValueW(data.data(), key.c_str(), reinterpret_cast<void **>(&value), &chars))
            return std::wstring(L"<missing>");
        return std::wstring(value, chars > 0 && value[chars - 1] == L'\0' ? chars - 1 : chars);
    };
    EXPECT_EQ(field(L"FileVersion"), L"1.0.0.0");
    EXPECT_EQ(field(L"ProductVersion"), L"1.0.0.0");
    EXPECT_EQ(field(L"CompanyName"), L"Verdict Machine developers");
    EXPECT_EQ(field(L"FileDescription"), L"");
    EXPECT_EQ(field(L"ProductName"), L"");
    EXPECT_EQ(field(L"LegalCopyright"), L"");

    // The program's icon, from data/, at several sizes.
    const HICON icon = static_cast<HICON>(
        ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, 0));
    ASSERT_NE(icon, nullptr) << "no icon resource";
    ICONINFO info {};
    ASSERT_TRUE(::GetIconInfo(icon, &info));
    BITMAP bitmap {};
    ::GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
    EXPECT_EQ(bitmap.bmWidth, 32);
    ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);
    ::DestroyIcon(icon);
}

} // namespace
