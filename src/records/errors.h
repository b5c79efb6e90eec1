#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace records {

// Every failure of the record logic. what() is the exact text the user sees, in UTF-8; paths
// are shown whole, with the system's separators, and reasons are UTF-8 too.
class RecordError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A percentage text that is not a whole number.
class ConvertError : public RecordError
{
public:
    // text is the offending record text, in Windows-1251.
    explicit ConvertError(std::string_view text);

    // The number of the record file's line that holds it, counted from 1; 0 where no file
    // line is known. The lookup sets it; the message stays the same.
    [[nodiscard]] std::size_t line() const { return lineNumber; }
    void setLine(std::size_t number) { lineNumber = number; }

private:
    std::size_t lineNumber = 0;
};

// A record line saved in UTF-8 (by a text editor): the program reads the record file as
// Windows-1251 only, so the person on it would never be recognised again.
class EncodingError : public RecordError
{
public:
    // line is the record file's line number, counted from 1.
    explicit EncodingError(std::size_t line);

    [[nodiscard]] std::size_t line() const { return lineNumber; }

private:
    std::size_t lineNumber;
};

// A record field that would make its line unreadable: a space splits it into other fields, a
// line break into other lines.
class UnreadableFieldError : public RecordError
{
public:
    // field is in Windows-1251.
    explicit UnreadableFieldError(std::string_view field);
};

// The record file could not be opened or read.
class FileOpenError : public RecordError
{
public:
    FileOpenError(const std::filesystem::path &path, const std::string &reason);
};

// The record file could not be written.
class FileCreateError : public RecordError
{
public:
    FileCreateError(const std::filesystem::path &path, const std::string &reason);
};

// Another regular file stands at the record file's name than the one read, or the one read has
// changed: the registration must read the file again and be made anew.
class RecordFileReplaced : public FileCreateError
{
public:
    explicit RecordFileReplaced(const std::filesystem::path &path);
};

// The record file is too large to be held in memory.
class CapacityError : public RecordError
{
public:
    CapacityError();
};

// Another program holds the record file's lock for too long.
class RecordLockBusy : public RecordError
{
public:
    explicit RecordLockBusy(const std::filesystem::path &lockPath);
};

// The lock that keeps copies from saving over each other cannot be had at all: something other
// than a regular file stands at its name, or the lock file cannot be opened or locked.
class RecordLockError : public RecordError
{
public:
    RecordLockError(const std::filesystem::path &lockPath, const std::string &reason);
};

} // namespace records
