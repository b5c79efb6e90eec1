#include "records/cp1251.h"
#include "records/errors.h"
#include "records/record_file_backend.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>

namespace records {

namespace {

// The system's text for an error, in Russian where the system has Russian texts, whatever the
// user's language: every other text of the program is Russian. Trailing spaces, line breaks and
// the full stop go, as the message frame adds its own.
std::string systemReason(DWORD error)
{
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
        return "ошибка " + std::to_string(error);
    std::u16string reason(reinterpret_cast<const char16_t *>(text), length);
    ::LocalFree(text);
    while (!reason.empty() && (reason.back() <= u' ' || reason.back() == u'.'))
        reason.pop_back();
    return toUtf8(reason);
}

std::string lastReason()
{
    return systemReason(::GetLastError());
}

// A handle that closes itself.
class Handle
{
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle(handle) { }
    Handle(Handle &&other) noexcept : handle(std::exchange(other.handle, INVALID_HANDLE_VALUE)) { }
    Handle &operator=(Handle &&other) noexcept
    {
        if (this != &other) {
            reset();
            handle = std::exchange(other.handle, INVALID_HANDLE_VALUE);
        }
        return *this;
    }
    ~Handle() { reset(); }

    [[nodiscard]] HANDLE get() const { return handle; }
    [[nodiscard]] bool valid() const { return handle != INVALID_HANDLE_VALUE; }
    void reset()
    {
        if (valid())
            ::CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle = INVALID_HANDLE_VALUE;
};

// The identity of a file: its volume and its index there.
struct Identity
{
    DWORD volume = 0;
    DWORD high = 0;
    DWORD low = 0;
    DWORD attributes = 0;
    bool operator==(const Identity &other) const
    {
        return volume == other.volume && high == other.high && low == other.low;
    }
};

bool identify(HANDLE handle, Identity &identity)
{
    BY_HANDLE_FILE_INFORMATION info {};
    if (!::GetFileInformationByHandle(handle, &info))
        return false;
    identity = { info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow,
                 info.dwFileAttributes };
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
std::filesystem::path finalName(HANDLE handle, const std::filesystem::path &shown)
{
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD needed =
            ::GetFinalPathNameByHandleW(handle, full.data(), static_cast<DWORD>(full.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (needed == 0)
            throw FileOpenError(shown, lastReason());
        if (needed < full.size()) {
            full.resize(needed);
            break;
        }
        full.resize(needed + 1);
    }
    // \\?\C:\... names a drive path; shown to people without the prefix.
    if (full.starts_with(L"\\\\?\\") && full.size() > 6 && full[5] == L':')
        full.erase(0, 4);
    return full;
}

std::string kindReason(DWORD attributes)
{
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return notRegularReason(FileKind::Link);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return notRegularReason(FileKind::Folder);
    return notRegularReason(FileKind::Other);
}

// Retries a replacement for a short while when another program (an indexer, a virus scanner)
// has the file open for a moment.
template<typename Call>
bool retried(Call call)
{
    for (int attempt = 0;; ++attempt) {
        if (call())
            return true;
        const DWORD error = ::GetLastError();
        const bool busy = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED
            || error == ERROR_LOCK_VIOLATION || error == ERROR_UNABLE_TO_REMOVE_REPLACED;
        if (!busy || attempt == 40) {
            ::SetLastError(error);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

enum class LockTry { Taken, Busy, Failed };

// Locks the lock file's first byte, trying again until timeout while another holder has it.
// Failed leaves the system's error to be read.
LockTry lockWithin(HANDLE lockFile, std::chrono::milliseconds timeout,
                   const std::function<void()> &whileWaiting = {})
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

// Opens what stands at path for a look at it only, sharing everything, so that it keeps no
// other copy from replacing the file meanwhile.
Handle openToLookAt(const std::filesystem::path &path)
{
    return Handle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// The lock file beside the record file at path, "<name>.lock".
std::filesystem::path lockPathOf(const std::filesystem::path &path)
{
    std::filesystem::path lockPath = path;
    lockPath += L".lock";
    return lockPath;
}

// Opens the lock file as every copy does, not through a link; disposition says whether one is
// created where none stands.
Handle openLockFile(const std::filesystem::path &lockPath, DWORD disposition)
{
    return Handle(::CreateFileW(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr));
}

} // namespace

struct RecordFile::Impl::State
{
    State(const std::filesystem::path &path, std::chrono::milliseconds lockTimeout);

    // The system's error where nothing could be opened at the name; throws for what is there
    // but cannot be read.
    DWORD tryOpen();
    // Opens the file actually at target for reading, writing by others denied while it is read.
    DWORD openFile();
    void openTarget();
    // Its size and identity, once open.
    void readOpened();
    LockOutcome lock();
    void takeLock();
    // Throws FileCreateError when something other than the opened file stands at its name.
    // Gives false when nothing does: the file was removed by hand.
    bool stillOpenedFile() const;
    void clearLeftovers() const;
    Handle createTemporary(std::filesystem::path &temp) const;
    void replace(std::string_view bytes);

    const std::filesystem::path shownPath;
    const std::chrono::milliseconds lockTimeout;
    std::function<void()> whileWaiting; // while waiting for the lock
    std::function<void()> beforeRename; // for tests
    std::filesystem::path target; // the file actually opened, in full
    Handle file; // open for reading until the whole file is read
    Identity opened;
    std::uint64_t size = 0;
    std::uint64_t readSoFar = 0;
    Handle lockFile; // locked, or not valid
};

RecordFile::Impl::State::State(const std::filesystem::path &path,
                               std::chrono::milliseconds lockTimeout)
    : shownPath(path), lockTimeout(lockTimeout)
{
    DWORD error = tryOpen();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_SHARING_VIOLATION) {
        // ReplaceFileW is no single step: while another copy saves, the name may stand empty
        // or the file be held for the replacement. Saves happen only under the lock, so a
        // second try while holding it sees the file as it is.
        const Handle lockFile = openLockFile(lockPathOf(path), OPEN_EXISTING);
        if (lockFile.valid() && lockWithin(lockFile.get(), lockTimeout) == LockTry::Taken)
            error = tryOpen();
    }
    if (error != ERROR_SUCCESS)
        throw FileOpenError(path, systemReason(error));
}

DWORD RecordFile::Impl::State::tryOpen()
{
    // First only where the file is, through a link if the user made one.
    {
        const Handle probe = openToLookAt(shownPath);
        if (!probe.valid())
            return ::GetLastError();
        Identity kind;
        if (!identify(probe.get(), kind))
            throw FileOpenError(shownPath, lastReason());
        if (kind.attributes & FILE_ATTRIBUTE_DIRECTORY)
            throw FileOpenError(shownPath, notRegularReason(FileKind::Folder));
        if (::GetFileType(probe.get()) != FILE_TYPE_DISK)
            throw FileOpenError(shownPath, notRegularReason(FileKind::Device));
        target = finalName(probe.get(), shownPath);
    }
    const DWORD error = openFile();
    if (error == ERROR_SUCCESS)
        readOpened();
    return error;
}

DWORD RecordFile::Impl::State::openFile()
{
    // Read shared, writing by others denied while it is read; the name is not followed again.
    file = Handle(::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return file.valid() ? ERROR_SUCCESS : ::GetLastError();
}

void RecordFile::Impl::State::openTarget()
{
    if (const DWORD error = openFile(); error != ERROR_SUCCESS)
        throw FileOpenError(shownPath, systemReason(error));
    readOpened();
}

void RecordFile::Impl::State::readOpened()
{
    LARGE_INTEGER length {};
    if (!::GetFileSizeEx(file.get(), &length) || !identify(file.get(), opened))
        throw FileOpenError(shownPath, lastReason());
    if (opened.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        throw FileOpenError(shownPath, replacedReason());
    size = static_cast<std::uint64_t>(length.QuadPart);
    readSoFar = 0;
    if (size > kMaxRecordFileSize)
        throw CapacityError();
}

// Without a stamp, every registration reads the file again once it holds the lock.
LockOutcome RecordFile::Impl::State::lock()
{
    takeLock();
    Identity there;
    if (!identifyName(target, there) && ::GetLastError() == ERROR_FILE_NOT_FOUND)
        return LockOutcome::Unchanged; // removed by hand: the save makes it anew
    openTarget();
    return LockOutcome::Reopened;
}

void RecordFile::Impl::State::takeLock()
{
    const std::filesystem::path lockPath = lockPathOf(target);
    // Not through a link: a link or a folder at the name is refused below.
    Handle candidate = openLockFile(lockPath, OPEN_ALWAYS);
    if (!candidate.valid()) {
        const DWORD error = ::GetLastError();
        const DWORD attributes = ::GetFileAttributesW(lockPath.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES
            && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            throw RecordLockError(lockPath, kindReason(attributes));
        // No lock file can be had here (a read-only folder, say): no registration.
        throw RecordLockError(lockPath, systemReason(error));
    }
    Identity kind;
    if (!identify(candidate.get(), kind))
        throw RecordLockError(lockPath, lastReason());
    if (kind.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        throw RecordLockError(lockPath, kindReason(kind.attributes));

    // The system drops the lock when its holder ends, however it ends.
    switch (lockWithin(candidate.get(), lockTimeout, whileWaiting)) {
    case LockTry::Taken:
        lockFile = std::move(candidate);
        return;
    case LockTry::Busy:
        throw RecordLockBusy(lockPath);
    case LockTry::Failed:
        throw RecordLockError(lockPath, lastReason());
    }
}

bool RecordFile::Impl::State::stillOpenedFile() const
{
    Identity there;
    if (!identifyName(target, there)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            return false;
        throw FileCreateError(shownPath, systemReason(error));
    }
    if (there.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        throw FileCreateError(shownPath, replacedReason());
    if (!(there == opened))
        throw RecordFileReplaced(shownPath);
    return true;
}

// Temporary files of copies that ended while saving: only a lock holder ever makes them, so
// none of them is still being written. What cannot be deleted (another user's) stays.
void RecordFile::Impl::State::clearLeftovers() const
{
    std::filesystem::path fixed = target;
    fixed += L".saving";
    ::DeleteFileW(fixed.c_str());
    std::filesystem::path pattern = fixed;
    pattern += L".??????";
    WIN32_FIND_DATAW found {};
    const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (!(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            ::DeleteFileW((target.parent_path() / found.cFileName).c_str());
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

// The usual temporary name, or, where something that is not ours stands there, a fresh one.
Handle RecordFile::Impl::State::createTemporary(std::filesystem::path &temp) const
{
    const auto create = [](const std::filesystem::path &name) {
        return Handle(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    };
    temp = target;
    temp += L".saving";
    Handle made = create(temp);
    static constexpr wchar_t letters[] =
        L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device entropy;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters / sizeof *letters - 2);
    for (int attempt = 0; !made.valid() && attempt < 100; ++attempt) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS
            && error != ERROR_ACCESS_DENIED)
            break;
        temp = target;
        temp += L".saving.";
        for (int i = 0; i < 6; ++i)
            temp += std::wstring(1, letters[pick(entropy)]);
        made = create(temp);
    }
    if (!made.valid())
        throw FileCreateError(shownPath, lastReason());
    return made;
}

void RecordFile::Impl::State::replace(std::string_view bytes)
{
    file.reset();
    const bool exists = stillOpenedFile();
    // A read-only record file stays unwritten, as it would be if written in place.
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (exists && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        throw FileCreateError(shownPath, systemReason(ERROR_ACCESS_DENIED));
    clearLeftovers();

    std::filesystem::path temp;
    Handle out = createTemporary(temp);
    const auto fail = [&](DWORD error) {
        out.reset();
        ::DeleteFileW(temp.c_str());
        throw FileCreateError(shownPath, systemReason(error));
    };
    for (std::size_t written = 0; written < bytes.size();) {
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1 << 30));
        DWORD done = 0;
        if (!::WriteFile(out.get(), bytes.data() + written, chunk, &done, nullptr) || done == 0)
            fail(::GetLastError());
        written += done;
    }
    if (!::FlushFileBuffers(out.get()))
        fail(::GetLastError());
    out.reset();

    if (beforeRename)
        beforeRename();
    // The write may have taken a while: look again right before the replacement.
    bool stillThere = false;
    try {
        stillThere = stillOpenedFile();
    } catch (...) {
        ::DeleteFileW(temp.c_str());
        throw;
    }
    // Replacing keeps the old file's attributes and security; a file removed by hand meanwhile
    // is created anew.
    const bool replaced = stillThere
        ? retried([&] {
              return ::ReplaceFileW(target.c_str(), temp.c_str(), nullptr,
                                    REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                  != 0;
          })
        : retried([&] {
              return ::MoveFileExW(temp.c_str(), target.c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                  != 0;
          });
    if (!replaced) {
        const DWORD error = ::GetLastError();
        // ReplaceFileW can fail half-way with the old file already gone and the new one still
        // under its temporary name (ERROR_UNABLE_TO_MOVE_REPLACEMENT): put the new one in place
        // rather than delete the only copy left.
        if (::GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES
            && ::GetLastError() == ERROR_FILE_NOT_FOUND) {
            if (!::MoveFileExW(temp.c_str(), target.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
                throw FileCreateError(shownPath, systemReason(error));
        } else {
            fail(error);
        }
    }
    // What now stands at the name is ours: a second save from here replaces it in turn.
    identifyName(target, opened);
}

RecordFile::Impl::Impl(const std::filesystem::path &path, std::chrono::milliseconds lockTimeout)
    : shownPath(path), state(std::make_unique<State>(path, lockTimeout))
{ }

RecordFile::Impl::~Impl() = default;

std::uint64_t RecordFile::Impl::size() const
{
    return state->size;
}

std::size_t RecordFile::Impl::read(char *into, std::size_t size)
{
    if (!state->file.valid())
        return 0;
    // One byte past the limit tells a file that grew beyond it while being read.
    const auto allowed = static_cast<DWORD>(std::min<std::uint64_t>(
        std::min<std::size_t>(size, 1 << 30), kMaxRecordFileSize + 1 - state->readSoFar));
    DWORD done = 0;
    if (!::ReadFile(state->file.get(), into, allowed, &done, nullptr))
        throw FileOpenError(shownPath, lastReason());
    state->readSoFar += done;
    if (state->readSoFar > kMaxRecordFileSize)
        throw CapacityError();
    // Closed once read: the file is held open only while it is read or written.
    if (done == 0)
        state->file.reset();
    return done;
}

LockOutcome RecordFile::Impl::lock(const std::function<void()> &whileWaiting)
{
    state->whileWaiting = whileWaiting;
    return state->lock();
}

void RecordFile::Impl::takeLock()
{
    state->takeLock();
}

bool RecordFile::Impl::locked() const
{
    return state->lockFile.valid();
}

// No stamp here, so every load reads the file: when each Windows file system updates a file's
// times under another process's open handle has not been checked the way it has on Linux.
std::optional<FileStamp> RecordFile::Impl::stamp() const
{
    return std::nullopt;
}

bool RecordFile::Impl::stillStamped(const FileStamp &)
{
    return false;
}

// The whole text is written: the file is closed once read, so nothing can be shared from it.
void RecordFile::Impl::replace(std::string_view bytes, std::size_t /*unchangedPrefix*/)
{
    state->replace(bytes);
}

void RecordFile::Impl::setBeforeRename(std::function<void()> hook)
{
    state->beforeRename = std::move(hook);
}

} // namespace records
