// Opening the record file through the user's name, and reading it.
#include "records/win32/impl.h"

#include "records/errors.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace records {

namespace {

// Opens what stands at path for a look at it only, sharing everything, so that it keeps no
// other copy from replacing the file meanwhile.
Handle openToLookAt(const std::filesystem::path &path)
{
    return Handle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// The name as calls take it whatever its length: a path at or past the old 260-character limit
// gets the \\?\ prefix, which lifts it without any setting of the system's.
std::filesystem::path callable(const std::filesystem::path &name)
{
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(name, error);
    if (error || full.native().size() < MAX_PATH - 12 || full.native().starts_with(L"\\\\?\\"))
        return name;
    full = full.lexically_normal();
    full.make_preferred();
    const std::wstring &native = full.native();
    if (native.starts_with(L"\\\\"))
        return L"\\\\?\\UNC\\" + native.substr(2);
    return L"\\\\?\\" + native;
}

} // namespace

RecordFile::Impl::Impl(const std::filesystem::path &path, std::chrono::milliseconds timeout)
    : shownPath(path), lockTimeout(timeout)
{
    if (const DWORD error = tryOpen(); error != ERROR_SUCCESS)
        openFailed(error);
}

std::shared_ptr<void> RecordFile::Impl::awaitSaver(const std::filesystem::path &path,
                                                   std::chrono::milliseconds timeout,
                                                   const std::function<void()> &whileWaiting)
{
    // Held until dropped: no copy is between its lock and its rename, nor gets there meanwhile.
    struct Held
    {
        explicit Held(Handle taken) : lock(std::move(taken)) { }
        Held(const Held &) = delete;
        Held &operator=(const Held &) = delete;
        Handle lock;
        ~Held()
        {
            OVERLAPPED at {};
            (void)::UnlockFileEx(lock.get(), 0, 1, 0, &at);
        }
    };
    Handle lock = openLockFile(lockPathOf(callable(path)), OPEN_EXISTING);
    if (!lock.valid() || lockWithin(lock.get(), timeout, whileWaiting) != LockTry::Taken)
        return nullptr;
    return std::make_shared<Held>(std::move(lock));
}

void RecordFile::Impl::openFailed(DWORD error) const
{
    if (error == ERROR_SHARING_VIOLATION)
        throw openError(shownPath, ErrorKind::HeldOpen, {}, systemError(error));
    if (error == ERROR_FILE_NOT_FOUND) {
        // A save ended half-way with the name empty leaves the newest text here, hidden.
        std::filesystem::path leftover = callable(shownPath);
        leftover += L".saving";
        const DWORD attributes = ::GetFileAttributesW(leftover.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES
            || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            leftover.clear();
        throw missingFile(shownPath, systemError(error), leftover);
    }
    throw openError(shownPath, systemError(error));
}

DWORD RecordFile::Impl::tryOpen()
{
    // First only where the file is, through a link if the user made one.
    {
        const Handle probe = openToLookAt(callable(shownPath));
        if (!probe.valid())
            return ::GetLastError();
        Identity kind;
        if (!identify(probe.get(), kind))
            throw openError(shownPath, lastError());
        if (kind.attributes & FILE_ATTRIBUTE_DIRECTORY)
            throw openError(shownPath, ErrorKind::NotRegular, notRegularReason(FileKind::Folder));
        if (::GetFileType(probe.get()) != FILE_TYPE_DISK)
            throw openError(shownPath, ErrorKind::NotRegular, notRegularReason(FileKind::Device));
        target = finalName(probe.get());
        // Some systems (Wine) give no final name past the old path limit: the name as given
        // then, in full, links not followed.
        if (target.empty() && ::GetLastError() == ERROR_MORE_DATA)
            target = callable(std::filesystem::absolute(shownPath));
        if (target.empty())
            throw openError(shownPath, lastError());
    }
    const DWORD error = openFile();
    if (error == ERROR_SUCCESS)
        readOpened();
    return error;
}

DWORD RecordFile::Impl::openFile()
{
    // Another program with the file open for writing (an editor, another copy's replacement)
    // keeps it from being read: tried again until the lock's timeout.
    const auto deadline = std::chrono::steady_clock::now() + lockTimeout;
    for (;;) {
        // Read shared, writing by others denied while it is read; the name is not followed
        // again.
        file = Handle(::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (file.valid())
            return ERROR_SUCCESS;
        const DWORD error = ::GetLastError();
        if (error != ERROR_SHARING_VIOLATION || std::chrono::steady_clock::now() >= deadline)
            return error;
        if (whileWaiting)
            whileWaiting();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void RecordFile::Impl::openTarget()
{
    if (const DWORD error = openFile(); error != ERROR_SUCCESS)
        openFailed(error);
    readOpened();
}

void RecordFile::Impl::readOpened()
{
    LARGE_INTEGER length {};
    if (!::GetFileSizeEx(file.get(), &length) || !identify(file.get(), opened))
        throw openError(shownPath, lastError());
    if (opened.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        throw openError(shownPath, ErrorKind::NotRegular, kindReason(opened.attributes));
    fileSize = static_cast<std::uint64_t>(length.QuadPart);
    readSoFar = 0;
    readSteadily = true;
    if (fileSize > kMaxRecordFileSize)
        throw tooLarge();
}

std::size_t RecordFile::Impl::read(char *into, std::size_t size)
{
    if (!file.valid())
        return 0;
    // One byte past the limit tells a file that grew beyond it while being read.
    const auto allowed = static_cast<DWORD>(std::min<std::uint64_t>(
        std::min<std::size_t>(size, 1 << 30), kMaxRecordFileSize + 1 - readSoFar));
    DWORD done = 0;
    if (!::ReadFile(file.get(), into, allowed, &done, nullptr))
        throw openError(shownPath, lastError());
    readSoFar += done;
    if (readSoFar > kMaxRecordFileSize)
        throw tooLarge();
    // Closed once read: the file is held open only while it is read or written. Whether it was
    // written meanwhile (a program that does not keep others from reading, as under Wine) is
    // told first.
    if (done == 0) {
        Identity now;
        readSteadily = identify(file.get(), now) && now == opened;
        file.reset();
    }
    return done;
}

} // namespace records
