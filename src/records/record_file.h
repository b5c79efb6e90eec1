#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace records {

// The largest record file the program reads: far beyond any real one (a million persons take
// about 40 MB), and always within this program's memory.
inline constexpr std::uint64_t kMaxRecordFileSize = std::uint64_t { 1 } << 30;

// What RecordFile::lock found at the file's name once it held the lock.
enum class LockOutcome {
    Removed, // nothing: removed by hand meanwhile; the save makes it anew from what was read
    Reopened, // the file now at the name is the one opened, unread: read it again
};

// The steps of one click, in order; a registration goes through all of them, a lookup of a known
// person only the first two. Tests stop or end a copy after any of them.
enum class Step {
    Opened, // the record file is open for the lookup
    Read, // the lookup has read it, without the lock
    Locked, // the lock is held and the file at the name opened afresh
    ReadLocked, // the lookup has read it again, under the lock
    Written, // the new text is in a temporary file
    Synced, // ... on the disk, under the name a person may be told of
    Renamed, // the new text stands at the record file's name
    Saved, // the folder synced: the registration is done
};

// The record file during one click, from the lookup's load to the registration's save.
//
// Opening follows a symbolic link once, as the user set it up; from then on everything happens
// in the folder of the file actually opened, relative to that folder, and no name is resolved
// again. Only a regular file is read, and never more than kMaxRecordFileSize bytes.
//
// Reading takes no lock: a save replaces the file whole, so a reader sees one whole version, and
// steady() tells a read that another program writing in place (an editor) may have torn. A
// registration takes the lock shared by every running copy on every system: a byte-range lock on
// the first byte of "<name>.lock" beside the file actually opened, so copies that reach one file
// through links in different folders exclude each other; it is held until the destruction, and
// the system drops it when its holder ends, even when killed. The whole protocol is described
// in registration.h.
class RecordFile
{
public:
    // Throws a RecordError: Missing, NotRegular, Replaced (while opened), CannotOpen or TooLarge.
    // lockTimeout bounds every wait for another copy's lock.
    explicit RecordFile(const std::filesystem::path &path,
                        std::chrono::milliseconds lockTimeout = std::chrono::seconds(5));
    ~RecordFile();

    RecordFile(const RecordFile &) = delete;
    RecordFile &operator=(const RecordFile &) = delete;

    // The name the file was opened by, for messages.
    [[nodiscard]] const std::filesystem::path &path() const;

    // The size found when the file was opened.
    [[nodiscard]] std::uint64_t size() const;

    // Reads on from where the last read ended, up to size bytes; 0 at the end. Throws
    // CannotOpen when reading fails, TooLarge once the file has grown past the limit.
    [[nodiscard]] std::size_t read(char *into, std::size_t size);

    // Takes the lock for a registration (step 2 in registration.h), calling whileWaiting while
    // another holder keeps it, and opens the file now at the name, which must be read again.
    // Throws LockBusy past the timeout, one of the lock's kinds where it cannot be had at all,
    // one of the save's where this user may not write the record file.
    [[nodiscard]] LockOutcome lock(const std::function<void()> &whileWaiting = {});

    // Waits, within lockTimeout, until no copy holds the lock beside the record file at path,
    // calling whileWaiting meanwhile: a file system that replaces a file by removing it first
    // (NTFS through FUSE) leaves the name empty while a copy saves. The lock stays taken until
    // the result is dropped, so that no copy begins a save while the file is looked for again.
    // Null where no lock file stands there or it stayed held.
    [[nodiscard]] static std::shared_ptr<void>
    awaitSaver(const std::filesystem::path &path, std::chrono::milliseconds lockTimeout,
               const std::function<void()> &whileWaiting = {});

    // Opens the file at the name afresh, for another read; false where nothing stands there.
    // Keeps the lock where it is held.
    [[nodiscard]] bool reopen();

    // Whether the file opened is as it was when opened: the same size and change time. A read
    // counts only where the file stayed steady across it; another program writing it in place
    // (an editor saving) shows here.
    [[nodiscard]] bool steady() const;

    [[nodiscard]] bool locked() const;

    // How long the file opened has stood unchanged, by the system's clock and the file's own
    // change time; zero where that time is in the future (another machine's clock).
    [[nodiscard]] std::chrono::nanoseconds unchangedFor() const;

    // Tells this opening from every other one in the process, even one made later at the same
    // address: 1 for the first, then counting up. A reopening by lock() counts as a new one.
    [[nodiscard]] std::uint64_t opening() const { return serial; }

    // Puts bytes in place of the file opened (steps 4 to 6 in registration.h), taking the lock
    // first where lock() was not called: once it returns, the new text is on the disk. Refuses
    // with Replaced where the file opened was replaced or written since, NotRegular where
    // something else stands at the name, TooLarge where bytes could not be read back. The first
    // unchangedPrefix bytes are the opened file's own, as read: shared rather than written where
    // the file system can (reflinks).
    void replace(std::string_view bytes, std::size_t unchangedPrefix = 0);

    // Told after each step of a click (the press tells those it makes itself): tests stop or
    // end a copy there. Steps come in their order; a save may follow a save.
    void setStepHook(std::function<void(Step)> hook) { stepHook = std::move(hook); }
    void step(Step reached);

    // For tests: run inside replace() right before the new file takes the old one's place,
    // where another copy could meddle, and right after an exchange, before the displaced file
    // is looked at; and a save as on a file system that cannot exchange two names.
    void setBeforeRename(std::function<void()> hook) { beforeRename = std::move(hook); }
    void setAfterExchange(std::function<void()> hook) { afterExchange = std::move(hook); }
    void setNoExchange() { noExchange = true; }

    struct Impl; // one back-end for each kind of system: the primitives

private:
    void takeLock();
    void clearLeftovers(std::string_view records) const;

    std::unique_ptr<Impl> impl;
    std::uint64_t serial;
    int lastStep = -1;
    std::function<void(Step)> stepHook;
    std::function<void()> beforeRename, afterExchange;
    bool noExchange = false;
};

} // namespace records
