#pragma once

// The POSIX back-end of RecordFile: what its open, lock and replace parts share. Only they
// include this.
#include "records/posix/access.h"
#include "records/record_file_backend.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace records {

[[nodiscard]] inline std::error_code systemError(int error)
{
    return { error, std::generic_category() };
}

// Why a file of this kind cannot be read or locked as a record file or a lock file.
[[nodiscard]] Reason notRegular(mode_t mode);

// What the system tells of an open file without reading it: which file it is, its size, and when
// its bytes (modified) and the file itself (changed: any write, truncation or attribute change)
// last changed, in nanoseconds since 1970.
struct FileStamp
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;

    friend bool operator==(const FileStamp &, const FileStamp &) = default;
};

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

// Opens a name in folder without following a link and without waiting on a FIFO.
[[nodiscard]] Descriptor openNoFollow(int folder, const std::string &name, int flags,
                                      mode_t mode = 0);

struct RecordFile::Impl
{
    Impl(const std::filesystem::path &path, std::chrono::milliseconds lockTimeout);

    [[nodiscard]] std::size_t read(char *into, std::size_t size);
    // Opens what stands at the name now, in the folder found at the opening; false where nothing
    // does.
    [[nodiscard]] bool reopen();
    [[nodiscard]] bool steady() const;
    void replace(std::string_view bytes, std::size_t unchangedPrefix);
    [[nodiscard]] std::uint64_t size() const { return static_cast<std::uint64_t>(opened.st_size); }

    // Opens the file through the user's name and finds the folder that holds it. False when the
    // file found there is no longer the one opened.
    bool openFollowingLinks();
    // Reads the identity, size and kind of the open file, failing as the load must.
    void checkOpened();
    // Takes the lock for a registration: byte 0 of "<name>.lock", made where there is none.
    void takeLock();
    // Calls tryLock until it succeeds, every few milliseconds while another holder keeps the
    // lock, until deadline.
    using Deadline = std::chrono::steady_clock::time_point;
    void waitForLock(const std::filesystem::path &lockPath, Deadline deadline,
                     const std::function<bool()> &tryLock) const;
    // True while the name locked still leads to the file locked.
    [[nodiscard]] bool lockStillAtName() const;
    // Whether a lock file of this user's may stand: one who may write the record file, root, or
    // the record file's owner.
    [[nodiscard]] bool trustedLockOwner(uid_t uid, const Access &record) const;
    // Removes what a stranger put at entry, where this user may: true once it is gone.
    [[nodiscard]] bool removePlanted(const std::string &entry, const struct stat &planted) const;
    [[nodiscard]] Reason plantedReason(uid_t owner) const;
    // Gives the lock file the record file's group where this process may, and read and write
    // for exactly those who may write the record file, where this process owns it.
    void fitLockAccess(int lockFile, const struct stat &lockInfo, const Access &record) const;
    // Whether exactly those who may write the record file may open the lock file for writing.
    [[nodiscard]] bool writersOnly(int lockFile, const Access &record) const;
    // Throws RecordFileReplaced or FileCreateError when something other than the opened file
    // stands at its name, or the opened file has changed since it was opened. Gives false when
    // nothing does: the file was removed by hand.
    bool stillOpenedFile() const;
    // Removes the leftovers of copies that ended while saving whose every record stands in
    // records; keeps the others under a conflict name.
    void clearLeftovers(std::string_view records) const;
    // A free name "<name>.conflict-<time>" for a text kept aside, and moves entry there; the
    // new name, or empty where it could not be moved.
    std::string keepAside(const std::string &entry) const;
    // Moves tempName to the record file's name by renameat2 with flags: true once done so.
    // Throws RecordFileReplaced where RENAME_NOREPLACE finds a file there. Where this file system
    // has no such rename, renames plainly and gives false.
    bool renameToName(const std::string &tempName, unsigned flags) const;
    // Puts the file at tempName in the record file's place where that place still holds the
    // file opened; throws RecordFileReplaced, changing nothing, where another one stands there.
    void exchangeWithOpened(const std::string &tempName) const;
    // Throws what a failed rename into the name means.
    [[noreturn]] void renameFailed(int error) const;
    Descriptor createTemporary(std::string &tempName) const;
    // Shares the first bytes of the opened file with temp where the file system can, and the
    // file has not changed since it was opened: how many it shares, 0 where it cannot.
    std::size_t shareUnchanged(int temp, std::size_t unchangedPrefix) const;
    [[nodiscard]] std::filesystem::path inFolder(const std::string &entry) const;

    const std::filesystem::path shownPath;
    const std::chrono::milliseconds lockTimeout;
    std::function<void()> whileWaiting; // while waiting for the lock
    std::function<void()> beforeRename; // for tests
    std::function<void()> afterExchange; // for tests
    std::function<void(Step)> stepHook; // for tests
    // Tells the hook, where a test set one, that a step is done.
    void step(Step reached) const
    {
        if (stepHook)
            stepHook(reached);
    }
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
