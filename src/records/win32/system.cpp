#include "records/win32/impl.h"

#include "records/cp1251.h"
#include "records/errors.h"

#include <thread>

namespace records {

// In Russian where the system has Russian texts, whatever the user's language: every other text
// of the program is Russian. Trailing spaces, line breaks and the full stop go, as the message
// frame adds its own.
std::string describe(std::error_code code)
{
    const auto error = static_cast<DWORD>(code.value());
    const DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    wchar_t *text = nullptr;
    DWORD length = 0;
    for (const WORD language : { WORD(MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT)), WORD(0) }) {
        length = ::FormatMessageW(flags, nullptr, error, language,
                                  reinterpret_cast<wchar_t *>(&text), 0, nullptr);
        if (length != 0)
            break;
    }
    if (length == 0)
        return {};
    std::u16string reason(reinterpret_cast<const char16_t *>(text), length);
    ::LocalFree(text);
    while (!reason.empty() && (reason.back() <= u' ' || reason.back() == u'.'))
        reason.pop_back();
    return toUtf8(reason);
}

bool underWine()
{
    static const bool wine = [] {
        const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
    }();
    return wine;
}

bool identify(HANDLE handle, Identity &identity)
{
    BY_HANDLE_FILE_INFORMATION info {};
    if (!::GetFileInformationByHandle(handle, &info))
        return false;
    const auto written =
        static_cast<std::int64_t>((std::uint64_t { info.ftLastWriteTime.dwHighDateTime } << 32)
                                  | info.ftLastWriteTime.dwLowDateTime);
    identity.device = info.dwVolumeSerialNumber;
    identity.inode = (std::uint64_t { info.nFileIndexHigh } << 32) | info.nFileIndexLow;
    identity.size = (std::uint64_t { info.nFileSizeHigh } << 32) | info.nFileSizeLow;
    identity.modified = identity.changed = written;
    identity.attributes = info.dwFileAttributes;
    return true;
}

// What stands at a name itself, a link not followed; false with the error when nothing can be
// opened there.
bool identifyName(const std::filesystem::path &name, Identity &identity)
{
    const Handle there(::CreateFileW(
        name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
        nullptr));
    return there.valid() && identify(there.get(), identity);
}

// The full name of an open file, links resolved: where its lock, temporary file and replacement
// go. The replacement calls want full names.
std::filesystem::path finalName(HANDLE handle)
{
    // Room for the longest path the system has.
    std::wstring full(32768, L'\0');
    const DWORD length =
        ::GetFinalPathNameByHandleW(handle, full.data(), static_cast<DWORD>(full.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= full.size())
        return {}; // with the system's error
    full.resize(length);
    // Kept with its \\?\ prefix, which lifts the old 260-character limit from every call made
    // with it; messages show the path without it.
    return full;
}

Reason kindReason(DWORD attributes)
{
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return notRegularReason(FileKind::Link);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return notRegularReason(FileKind::Folder);
    return notRegularReason(FileKind::Other);
}

// Locks the lock file's first byte, trying again until timeout while another holder has it.
// Failed leaves the system's error to be read.
LockTry lockWithin(HANDLE lockFile, std::chrono::milliseconds timeout,
                   const std::function<void()> &whileWaiting)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        OVERLAPPED at {};
        if (::LockFileEx(lockFile, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                         &at))
            return LockTry::Taken;
        if (::GetLastError() != ERROR_LOCK_VIOLATION && ::GetLastError() != ERROR_IO_PENDING)
            return LockTry::Failed;
        if (std::chrono::steady_clock::now() >= deadline)
            return LockTry::Busy;
        if (whileWaiting)
            whileWaiting();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Opens the lock file as every copy does, not through a link; disposition says whether one is
// created where none stands, hidden as the program's other files beside the records.
Handle openLockFile(const std::filesystem::path &lockPath, DWORD disposition)
{
    // Without delete sharing: while any copy has it open, nobody can remove it and let another
    // copy lock a new one at its name.
    return Handle(::CreateFileW(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                                FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

} // namespace records
