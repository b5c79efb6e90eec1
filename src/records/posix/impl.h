#pragma once

// The POSIX back-end of RecordFile: what its open, lock and replace parts share. Only they
// include this.
#include "records/posix/access.h"
#include "records/record_file_backend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace records {

[[nodiscard]] inline std::error_code systemError(int error)
{
    return { error, std::generic_category() };
}

// Why a file of this kind cannot be read or locked as a record file or a lock file.
[[nodiscard]] Reason notRegular(mode_t mode);

// What the system tells of a file without reading it.
[[nodiscard]] FileStamp stampOf(const struct stat &info);

[[nodiscard]] inline bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A descriptor that closes itself.
class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor(int owned) : fd(owned) { }
    Descriptor(Descriptor &&other) noexcept : fd(std::exchange(other.fd, -1)) { }
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        if (this != &other) {
            reset();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    ~Descriptor() { reset(); }

    [[nodiscard]] int get() const { return fd; }
    [[nodiscard]] bool valid() const { return fd >= 0; }
    // Closes now, giving the error of close() or 0.
    int reset()
    {
        const int result = fd >= 0 && ::close(fd) != 0 ? errno : 0;
        fd = -1;
        return result;
    }

private:
    int fd = -1;
};

// Byte 0 of a file, the byte every lock of the program takes: the lock file's, and each copy's
// own temporary file's while it lives (a leftover that is locked is a live copy's).
[[nodiscard]] struct flock firstByte(short type);

// Gives an unnamed (O_TMPFILE) file a name in folder, never over another file: 0, or the error.
[[nodiscard]] int linkUnnamed(int fd, int folder, const char *name);

// The type of the file system folder lies on, as the system's mount table names it ("ext4",
// "fuseblk", "fuse.sshfs"); empty where the table cannot tell.
[[nodiscard]] std::string fileSystemType(int folder);

// Opens a name in folder without following a link and without waiting on a FIFO.
[[nodiscard]] Descriptor openNoFollow(int folder, const std::string &name, int flags,
                                      mode_t mode = 0);

// This copy's new text until it stands at the record file's name.
struct Temporary
{
    Descriptor fd;
    std::filesystem::path name; // in the folder; empty while it has none (O_TMPFILE)
};

struct RecordFile::Impl
{
    Impl(const std::filesystem::path &path, std::chrono::milliseconds lockTimeout);
    [[nodiscard]] static std::shared_ptr<void>
    awaitSaver(const std::filesystem::path &path, std::chrono::milliseconds timeout,
               const std::function<void()> &whileWaiting);

    [[nodiscard]] std::size_t read(char *into, std::size_t size);
    // Opens what stands at the name now, in the folder found at the opening; false where nothing
    // does.
    [[nodiscard]] bool reopen();
    [[nodiscard]] bool steady() const;
    [[nodiscard]] std::chrono::nanoseconds unchangedFor() const;
    void replace(std::string_view bytes, std::size_t unchangedPrefix);
    [[nodiscard]] std::uint64_t size() const { return static_cast<std::uint64_t>(opened.st_size); }

    // Opens the file through the user's name and finds the folder that holds it. False when the
    // file found there is no longer the one opened.
    bool openFollowingLinks();
    // Reads the identity, size and kind of the open file, failing as the load must.
    void checkOpened();

    // The primitives of the protocol (record_file_backend.h).
    using Deadline = std::chrono::steady_clock::time_point;
    [[nodiscard]] std::filesystem::path entry(std::string_view suffix) const
    {
        return name + std::string(suffix);
    }
    [[nodiscard]] std::filesystem::path inFolder(const std::filesystem::path &entry) const;
    [[nodiscard]] std::filesystem::path lockPath() const { return inFolder(entry(".lock")); }
    [[nodiscard]] bool lockOnce(Deadline deadline);
    [[nodiscard]] bool lockAtName() const;
    void unlock() { lockFile.reset(); }
    // Writes who holds the lock into the lock file, for copies kept waiting.
    void tellHolder() const;
    [[nodiscard]] bool stillOpenedFile() const;
    void checkWritable() const;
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
    [[nodiscard]] std::optional<FileStamp> stampAt(const std::filesystem::path &entry) const;
    [[nodiscard]] FileStamp stampOf(const Temporary &temp) const;
    [[nodiscard]] FileStamp openedStamp() const { return records::stampOf(opened); }
    void closeRecordFile() { file.reset(); }
    [[nodiscard]] bool exchange(Temporary &temp) const;
    [[nodiscard]] std::error_code exchangeBack(Temporary &temp) const;
    void renameOver(Temporary &temp, bool replace) const;
    void syncFolder() const;
    void adopt(Temporary &&temp);
    void discard(Temporary &temp) const;

    // The error a refused change of the record file gives: where the system refused it (EPERM)
    // because the file or its folder is marked immutable or append-only, that mark.
    [[nodiscard]] RecordError createError(int error) const;
    [[nodiscard]] std::optional<RecordError> markedError(int error) const;
    // A rename into the record file's name, waiting for a busy one within the lock's timeout:
    // 0, or the system's error.
    [[nodiscard]] int renameToName(const std::string &from, unsigned flags) const;
    [[noreturn]] void renameFailed(int error) const;
    // Shares the first bytes of the opened file with temp where the file system can, and the
    // file has not changed since it was opened: how many it shares, 0 where it cannot.
    std::size_t shareUnchanged(int temp, std::size_t unchangedPrefix) const;

    const std::filesystem::path shownPath;
    const std::chrono::milliseconds lockTimeout;
    std::function<void()> whileWaiting; // while waiting for the lock
    Descriptor folder; // of the file actually opened
    std::filesystem::path folderName; // for messages: as reached from the working folder
    std::string name; // of the file in that folder
    Descriptor file; // open for reading
    struct stat opened
    {
    };
    Descriptor lockFile; // locked, or not valid
    std::string lockedName; // the name in the folder of the file locked
    struct stat locked
    {
    };
    std::uint64_t readSoFar = 0;
};

} // namespace records
