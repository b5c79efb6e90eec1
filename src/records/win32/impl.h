#pragma once

// The Windows back-end of RecordFile: what its open, lock and replace parts share. Only they
// include this.
#include "records/record_file_backend.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace records {

[[nodiscard]] inline std::error_code systemError(DWORD error)
{
    return { static_cast<int>(error), std::system_category() };
}

[[nodiscard]] inline std::error_code lastError()
{
    return systemError(::GetLastError());
}

// Whether this program runs under Wine, where files are Unix files behind the Windows calls.
[[nodiscard]] bool underWine();

// A handle that closes itself.
class Handle
{
public:
    Handle() = default;
    explicit Handle(HANDLE owned) : handle(owned) { }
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

// Which file something is (its volume and its index there) and which version (its size and
// last write time, as both of the stamp's times), with its attributes.
struct Identity : FileStamp
{
    DWORD attributes = 0;
};

[[nodiscard]] bool identify(HANDLE handle, Identity &identity);

// What stands at a name itself, a link not followed; false with the error when nothing can be
// opened there.
[[nodiscard]] bool identifyName(const std::filesystem::path &name, Identity &identity);

// The full name of an open file, links resolved: where its lock, temporary file and replacement
// go. The replacement calls want full names. Empty, with the system's error, where the system
// cannot give it.
[[nodiscard]] std::filesystem::path finalName(HANDLE handle);

[[nodiscard]] Reason kindReason(DWORD attributes);

enum class LockTry { Taken, Busy, Failed };

// Locks the lock file's first byte, trying again until timeout while another holder has it.
// Failed leaves the system's error to be read.
[[nodiscard]] LockTry lockWithin(HANDLE lockFile, std::chrono::milliseconds timeout,
                                 const std::function<void()> &whileWaiting = {});

// The lock file beside the record file at path, "<name>.lock".
[[nodiscard]] inline std::filesystem::path lockPathOf(const std::filesystem::path &path)
{
    std::filesystem::path lockPath = path;
    lockPath += L".lock";
    return lockPath;
}

// Opens the lock file as every copy does, not through a link; disposition says whether one is
// created where none stands.
[[nodiscard]] Handle openLockFile(const std::filesystem::path &lockPath, DWORD disposition);

// This copy's new text until it stands at the record file's name.
struct Temporary
{
    Handle handle;
    std::filesystem::path name; // in the folder
    // Which file it is, taken when it is made: under Wine a handle renamed by name no longer
    // tells its volume.
    FileStamp stamp;
};

struct RecordFile::Impl
{
    Impl(const std::filesystem::path &path, std::chrono::milliseconds lockTimeout);
    [[nodiscard]] static std::shared_ptr<void>
    awaitSaver(const std::filesystem::path &path, std::chrono::milliseconds timeout,
               const std::function<void()> &whileWaiting);

    [[nodiscard]] std::uint64_t size() const { return fileSize; }
    [[nodiscard]] std::size_t read(char *into, std::size_t size);

    // The system's error where nothing could be opened at the name; throws for what is there
    // but cannot be read.
    DWORD tryOpen();
    // Opens the file actually at target for reading, writing by others denied while it is read.
    DWORD openFile();
    void openTarget();
    // Throws the error an open failed with.
    [[noreturn]] void openFailed(DWORD error) const;
    // Its size and identity, once open.
    void readOpened();
    // Opens what stands at the record file's name now; false where nothing does.
    bool reopen();
    [[nodiscard]] bool steady() const;
    [[nodiscard]] std::chrono::nanoseconds unchangedFor() const;

    // The primitives of the protocol (record_file_backend.h).
    using Deadline = std::chrono::steady_clock::time_point;
    [[nodiscard]] std::filesystem::path entry(std::string_view suffix) const
    {
        std::filesystem::path named = target.filename();
        named += std::filesystem::path(std::string(suffix));
        return named;
    }
    [[nodiscard]] std::filesystem::path inFolder(const std::filesystem::path &entry) const
    {
        return target.parent_path() / entry;
    }
    [[nodiscard]] std::filesystem::path lockPath() const { return lockPathOf(target); }
    [[nodiscard]] bool lockOnce(Deadline deadline);
    [[nodiscard]] bool lockAtName() const;
    void unlock() { lockFile.reset(); }
    // Writes who holds the lock into the lock file, for copies kept waiting.
    void tellHolder() const;
    [[nodiscard]] bool stillOpenedFile() const;
    void checkWritable();
    [[nodiscard]] std::vector<std::filesystem::path> leftoverEntries() const;
    [[nodiscard]] std::optional<Leftover> openLeftover(const std::filesystem::path &entry) const;
    void remove(const std::filesystem::path &entry) const;
    void openToWriters(const std::filesystem::path &entry, const FileStamp &stamp) const;
    [[nodiscard]] MoveOutcome moveAside(const std::filesystem::path &entry,
                                        const std::filesystem::path &to) const;
    [[nodiscard]] Temporary createTemporary(bool standing) const;
    void writeTemporary(Temporary &temp, std::string_view bytes, std::size_t unchangedPrefix) const;
    void syncTemporary(Temporary &temp) const;
    [[nodiscard]] bool nameTemporary(Temporary &temp, const std::filesystem::path &entry) const;
    // Renames the temporary file to entry, through its handle where the system can, never over
    // another file: the system's error, or ERROR_SUCCESS.
    [[nodiscard]] DWORD moveTemporary(Temporary &temp, const std::filesystem::path &entry) const;
    [[nodiscard]] std::optional<FileStamp> stampAt(const std::filesystem::path &entry) const;
    [[nodiscard]] FileStamp stampOf(const Temporary &temp) const;
    [[nodiscard]] FileStamp openedStamp() const { return opened; }
    void closeRecordFile()
    {
        file.reset();
        guard.reset();
    }
    // Windows has no exchange of two names.
    [[nodiscard]] bool exchange(Temporary &) const { return false; }
    [[nodiscard]] std::error_code exchangeBack(Temporary &) const
    {
        return systemError(ERROR_NOT_SUPPORTED);
    }
    void renameOver(Temporary &temp, bool replace);
    // Whether the folder refuses even renaming this copy's own temporary file.
    [[nodiscard]] bool renameRefused(Temporary &temp) const;
    void syncFolder() const { } // each rename is written through
    void adopt(Temporary &&temp);
    void discard(Temporary &temp) const;

    const std::filesystem::path shownPath;
    const std::chrono::milliseconds lockTimeout;
    std::function<void()> whileWaiting; // while waiting for the lock
    std::filesystem::path target; // the file actually opened, in full
    Handle file; // open for reading until the whole file is read
    Identity opened;
    std::uint64_t fileSize = 0;
    std::uint64_t readSoFar = 0;
    bool readSteadily = true; // the file unwritten while it was read to its end
    Handle lockFile; // locked, or not valid
    Handle guard; // from lock() to the replacement: keeps the file where it is
    DWORD recordAttributes = INVALID_FILE_ATTRIBUTES; // as found before the save
    bool replacing = false; // the save replaces a file, rather than making one removed by hand
};

} // namespace records
