// The lock every copy takes on "<name>.lock" for a registration.
#include "records/win32/impl.h"

#include "records/cp1251.h"
#include "records/errors.h"

#include <algorithm>

namespace records {

bool RecordFile::Impl::reopen()
{
    Identity there;
    if (!identifyName(target, there) && ::GetLastError() == ERROR_FILE_NOT_FOUND)
        return false; // removed by hand: the save makes it anew from what was read
    guard.reset();
    openTarget();
    if (!lockFile.valid())
        return true;
    // Held until the replacement: while it is open nobody can delete or rename the file, so
    // no other file can take its name (and, where file indexes are reused, its identity)
    // unseen. The read handle, open until then, already keeps deletes out.
    guard = Handle(::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    Identity guarded;
    if (!guard.valid())
        throw openError(shownPath, lastError());
    if (!identify(guard.get(), guarded) || !guarded.sameFile(opened))
        throw openError(shownPath, ErrorKind::Replaced);
    return true;
}

std::chrono::nanoseconds RecordFile::Impl::unchangedFor() const
{
    FILETIME now {};
    ::GetSystemTimeAsFileTime(&now);
    const std::uint64_t ticks = (std::uint64_t { now.dwHighDateTime } << 32) | now.dwLowDateTime;
    // Both in 100-nanosecond ticks.
    return std::chrono::nanoseconds((static_cast<std::int64_t>(ticks) - opened.modified) * 100);
}

bool RecordFile::Impl::steady() const
{
    if (!file.valid())
        return readSteadily;
    Identity now;
    return identify(file.get(), now) && now == opened;
}

namespace {

std::string computerName()
{
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!::GetComputerNameW(name, &size))
        return {};
    return toUtf8(std::u16string_view(reinterpret_cast<const char16_t *>(name), size));
}

// Who the lock file says holds its lock, where that still may be so: a Windows copy on this
// computer whose process is gone wrote it before it ended.
Reason holderOf(HANDLE lock)
{
    char bytes[640];
    OVERLAPPED at {};
    at.Offset = kHolderAt;
    DWORD got = 0;
    const std::optional<Holder> holder = ::ReadFile(lock, bytes, sizeof bytes, &got, &at) && got > 0
        ? parseHolder({ bytes, got })
        : std::nullopt;
    if (!holder)
        return {};
    if (holder->system == "windows" && holder->host == computerName()) {
        const HANDLE process =
            ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(holder->process));
        if (!process && ::GetLastError() == ERROR_INVALID_PARAMETER)
            return {};
        if (process)
            ::CloseHandle(process);
    }
    return holderReason(*holder);
}

} // namespace

void RecordFile::Impl::tellHolder() const
{
    wchar_t user[257] = {};
    DWORD size = 257;
    const std::string name = ::GetUserNameW(user, &size) && size > 0
        ? toUtf8(std::u16string_view(reinterpret_cast<const char16_t *>(user), size - 1))
        : std::string();
    const std::string record =
        holderRecord({ "windows", ::GetCurrentProcessId(), name, computerName() });
    // Nothing depends on it: a lock file that cannot take it locks as well.
    OVERLAPPED at {};
    at.Offset = kHolderAt;
    DWORD written = 0;
    if (::WriteFile(lockFile.get(), record.data(), static_cast<DWORD>(record.size()), &written, &at)
        && written == record.size()) {
        FILE_END_OF_FILE_INFO end {};
        end.EndOfFile.QuadPart = static_cast<LONGLONG>(kHolderAt + record.size());
        (void)::SetFileInformationByHandle(lockFile.get(), FileEndOfFileInfo, &end, sizeof end);
    }
}

bool RecordFile::Impl::lockOnce(Deadline deadline)
{
    lockFile.reset();
    const std::filesystem::path lockPath = lockPathOf(target);
    // Not through a link: a link or a folder at the name is refused below.
    Handle candidate = openLockFile(lockPath, OPEN_ALWAYS);
    if (!candidate.valid()) {
        const DWORD error = ::GetLastError();
        const DWORD attributes = ::GetFileAttributesW(lockPath.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES
            && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            throw lockError(lockPath, ErrorKind::LockNotRegular, kindReason(attributes));
        // No lock file can be had here (a read-only folder, say): no registration.
        throw lockError(lockPath, systemError(error));
    }
    Identity kind;
    if (!identify(candidate.get(), kind))
        throw lockError(lockPath, lastError());
    if (kind.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        throw lockError(lockPath, ErrorKind::LockNotRegular, kindReason(kind.attributes));
    // One an earlier version of the program left in sight is hidden too.
    if (!(kind.attributes & FILE_ATTRIBUTE_HIDDEN)) {
        FILE_BASIC_INFO basic {};
        basic.FileAttributes = kind.attributes | FILE_ATTRIBUTE_HIDDEN;
        (void)::SetFileInformationByHandle(candidate.get(), FileBasicInfo, &basic, sizeof basic);
    }

    // The system drops the lock when its holder ends, however it ends.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    switch (
        lockWithin(candidate.get(), std::max(left, std::chrono::milliseconds(0)), whileWaiting)) {
    case LockTry::Taken:
        lockFile = std::move(candidate);
        return true;
    case LockTry::Busy:
        throw lockBusy(lockPath, holderOf(candidate.get()));
    case LockTry::Failed:
        throw lockError(lockPath, lastError());
    }
    return false;
}

bool RecordFile::Impl::lockAtName() const
{
    // Under Wine a Linux user may remove or replace the lock file while it is held.
    Identity held, there;
    return lockFile.valid() && identify(lockFile.get(), held) && identifyName(lockPath(), there)
        && held.sameFile(there);
}

} // namespace records
