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

namespace records {

[[nodiscard]] inline std::error_code systemError(DWORD error)
{
    return { static_cast<int>(error), std::system_category() };
}

[[nodiscard]] inline std::error_code lastError()
{
    return systemError(::GetLastError());
}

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

// The identity of a file: its volume and its index there; and, to tell a file written since,
// its size and last write time.
struct Identity
{
    DWORD volume = 0;
    DWORD high = 0;
    DWORD low = 0;
    DWORD attributes = 0;
    std::uint64_t size = 0;
    std::uint64_t written = 0;
    bool operator==(const Identity &other) const
    {
        return volume == other.volume && high == other.high && low == other.low;
    }
    [[nodiscard]] bool sameVersion(const Identity &other) const
    {
        return *this == other && size == other.size && written == other.written;
    }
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

struct RecordFile::Impl
{
    Impl(const std::filesystem::path &path, std::chrono::milliseconds lockTimeout);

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
    void takeLock();
    // Throws FileCreateError when something other than the opened file stands at its name, and
    // RecordFileReplaced where another file does or the opened one was written since. Gives
    // false when nothing does: the file was removed by hand.
    bool stillOpenedFile() const;
    // Removes the leftovers of copies that ended while saving whose every record stands in
    // records; keeps the others under a conflict name.
    void clearLeftovers(std::string_view records) const;
    // Moves a leftover to a free "<name>.conflict-<time>": its new name, empty where it failed.
    std::filesystem::path keepAside(const std::filesystem::path &leftover) const;
    // Made with security where given (under Wine, the old file's access).
    Handle createTemporary(std::filesystem::path &temp, SECURITY_ATTRIBUTES *security) const;
    enum class RenameOutcome { Done, NameTaken, TryByName };
    RenameOutcome renameOpen(HANDLE temp, const std::filesystem::path &to, bool replace) const;
    // The whole text is written: the file is closed once read, so nothing can be shared from it.
    void replace(std::string_view bytes, std::size_t unchangedPrefix);

    const std::filesystem::path shownPath;
    const std::chrono::milliseconds lockTimeout;
    std::function<void()> whileWaiting; // while waiting for the lock
    std::function<void()> beforeRename; // for tests
    std::function<void(Step)> stepHook; // for tests
    // Tells the hook, where a test set one, that a step is done.
    void step(Step reached) const
    {
        if (stepHook)
            stepHook(reached);
    }
    std::filesystem::path target; // the file actually opened, in full
    Handle file; // open for reading until the whole file is read
    Identity opened;
    std::uint64_t fileSize = 0;
    std::uint64_t readSoFar = 0;
    bool readSteadily = true; // the file unwritten while it was read to its end
    Handle lockFile; // locked, or not valid
    Handle guard; // from lock() to the replacement: keeps the file where it is
};

} // namespace records
