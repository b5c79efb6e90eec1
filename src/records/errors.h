#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace records {

// What went wrong, one kind for each failure a person can meet, for whoever tells the person
// what it is and what to do about it. Where Reason holds more, the kind says which field.
enum class ErrorKind {
    NotANumber, // a line's percentage text: Reason::text, Reason::line
    SavedAsUtf8, // a line an editor saved in UTF-8: Reason::line
    Marked, // the file starts with an encoding's byte-order mark: Reason::mark
    TooLarge, // the record file is too large to be held in memory
    CannotOpen, // the record file cannot be opened or read: the system's error, code()
    Missing, // nothing at the record file's name; a leftover that may hold records: Reason::aside
    NotRegular, // something other than a regular file at the record file's name: Reason::fileKind
    HeldOpen, // another program keeps the record file from being read
    HeldOpenForReplace, // another program has the record file open and keeps it from being replaced
    BeingWritten, // another program keeps writing the record file in place while it is read
    OtherUsersFile, // the folder lets nobody but the file's owner replace it (sticky folder)
    Replaced, // another file was put at the record file's name while the program worked with it
    CannotCreate, // the record file cannot be written: the system's error, code()
    AclNotCarried, // the file's POSIX ACL cannot be given to the new file: Reason::inGroup
    SecurityNotCarried, // the file's Windows security cannot be given to the new file
    KeptAside, // a save's swap-back failed: the other copy's file lies at Reason::aside
    Unsynced, // the new text stands at the name, but the system did not confirm it on the disk
    Immutable, // the file or folder at Reason::aside is marked immutable (chattr +i)
    AppendOnly, // ... append-only (chattr +a): it may grow, never be replaced
    LockBusy, // another copy holds the lock: Reason::user, host and process, where it told
    LockUnusable, // the lock file cannot be opened or locked: the system's error, code()
    LockNotRegular, // something other than a regular file at the lock's name: Reason::fileKind
    LockReplaced, // the lock file is replaced again and again while the program takes it
    LockStaysHere, // the file system's locks do not reach other machines (FUSE): Reason::text
    LockPlanted, // the lock's name holds a file that Reason::user made, who may not write records
    LockNarrow, // a writer, Reason::user, made the lock file and left the other writers out of it
};

enum class FileKind { Folder, Link, Fifo, Socket, Device, Other };

// The byte-order mark a record file starts with. StrayUtf8 is UTF-8's mark before text that is
// no UTF-8 (Windows-1251 letters): the mark is the file's only fault.
enum class Mark { None, Utf8, StrayUtf8, Utf16LE, Utf16BE, Utf32LE, Utf32BE };

// What the program found beyond its kind, as the kind says.
struct Reason
{
    FileKind fileKind = FileKind::Other;
    // The file kept aside, the one marked (Immutable, AppendOnly), or a leftover (Missing).
    std::filesystem::path aside {};
    std::string user {}; // the user's name; empty where the system knows none for userId
    std::uint32_t userId = 0;
    // The copy that holds the lock, as it wrote itself into the lock file (LockBusy): its
    // computer and process, with user; empty where it told nothing.
    std::string host {};
    std::uint64_t process = 0;
    // The saving user is in the record file's group already.
    bool inGroup = false;
    Mark mark = Mark::None;
    // The offending text of the record file, in UTF-8, as much as an error box shows.
    std::string text {};
    // The record file's line it stands on, counted from 1; 0 where no line is known.
    std::size_t line = 0;
};

// What the program was doing with file() when it failed.
enum class Operation { None, Open, Create, Lock };

// Every failure of the record logic: its kind, what was being done to which file, the system's
// own error where the system gave one, and what the program found beyond that. One type, caught
// as one and told apart by its kind alone; the texts a person reads are written from these by
// whoever shows them; what() is a short technical summary for logs.
class RecordError : public std::runtime_error
{
public:
    RecordError(ErrorKind kind, Operation operation = Operation::None,
                std::filesystem::path file = {}, std::error_code code = {}, Reason reason = {});

    [[nodiscard]] ErrorKind kind() const { return errorKind; }
    [[nodiscard]] Operation operation() const { return failedOperation; }
    [[nodiscard]] const std::filesystem::path &file() const { return filePath; }
    [[nodiscard]] std::error_code code() const { return systemCode; }
    [[nodiscard]] const Reason &reason() const { return programReason; }

    // The line of the record file the failure stands on, once the lookup knows it.
    void setLine(std::size_t number) { programReason.line = number; }

private:
    ErrorKind errorKind;
    Operation failedOperation;
    std::filesystem::path filePath;
    std::error_code systemCode;
    Reason programReason;
};

// The system's text for an error, in Russian where the system has Russian texts, whatever the
// user's language: every other text of the program is Russian. Empty where it has none.
[[nodiscard]] std::string describe(std::error_code code);

// The same path with the system's separators, whole, in UTF-8, as messages show it.
[[nodiscard]] std::string displayPath(const std::filesystem::path &path);

// The failures as the records raise them.

// A percentage text that is not a whole number (NotANumber): text is the offending record text,
// in Windows-1251; a long one keeps its start and its end around " … ", and a NUL shows as the
// NUL symbol. The lookup sets its line.
[[nodiscard]] RecordError notANumber(std::string_view text);

// A record line saved in UTF-8 by a text editor (SavedAsUtf8): the program reads the record file
// as Windows-1251 only, so the person on it would never be recognised again.
[[nodiscard]] RecordError lineInUtf8(std::size_t line);

// The whole file starts with a byte-order mark (Marked).
[[nodiscard]] RecordError markedText(Mark mark);

// The record file is too large to be held in memory (TooLarge).
[[nodiscard]] RecordError tooLarge();

// The record file could not be opened or read: the system's error, or a finding of the
// program's own (not a regular file, replaced meanwhile).
[[nodiscard]] RecordError openError(const std::filesystem::path &path, std::error_code code,
                                    ErrorKind kind = ErrorKind::CannotOpen);
[[nodiscard]] RecordError openError(const std::filesystem::path &path, ErrorKind kind,
                                    Reason reason = {}, std::error_code code = {});

// Nothing stands at the record file's name (Missing). Where a copy ended in the middle of a save
// while the name was empty, its temporary file may hold the newest text: leftover names it.
[[nodiscard]] RecordError missingFile(const std::filesystem::path &path, std::error_code code,
                                      const std::filesystem::path &leftover);

// The record file could not be written.
[[nodiscard]] RecordError saveError(const std::filesystem::path &path, std::error_code code,
                                    ErrorKind kind = ErrorKind::CannotCreate);
[[nodiscard]] RecordError saveError(const std::filesystem::path &path, ErrorKind kind,
                                    Reason reason = {}, std::error_code code = {});

// Another regular file stands at the record file's name than the one read, or the one read has
// changed (Replaced, while saving): the registration must read the file again and be made anew.
[[nodiscard]] RecordError replacedFile(const std::filesystem::path &path);
[[nodiscard]] bool isReplacedFile(const RecordError &error);

// Another program holds the record file's lock for too long (LockBusy). holder: who it is, where
// the holder wrote it into the lock file (Reason::user, host, process), else empty.
[[nodiscard]] RecordError lockBusy(const std::filesystem::path &lockPath, Reason holder = {});

// The lock that keeps copies from saving over each other cannot be had at all: something other
// than a regular file stands at its name, or the lock file cannot be opened or locked.
[[nodiscard]] RecordError lockError(const std::filesystem::path &lockPath, std::error_code code);
[[nodiscard]] RecordError lockError(const std::filesystem::path &lockPath, ErrorKind kind,
                                    Reason reason = {});

} // namespace records
