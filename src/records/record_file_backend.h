#pragma once

// What every system's back-end of RecordFile shares; only the back-ends and the protocol
// (registration.cpp) include this. Each back-end defines RecordFile::Impl in its own folder:
// the primitives the protocol is written over, each acting on a file it holds or on a name in
// the record file's folder, never resolving a name again.
//
//   entry(suffix)              the record file's name with suffix, as a name in its folder
//   inFolder(entry)            the same, as the person reached it, for messages
//   lockPath()                 the lock file, for messages
//   lockOnce(deadline)         opens (or makes, whole) the lock file and locks its byte 0,
//                              waiting until deadline; false: the name changed, try again
//   lockAtName(), unlock()     whether the name still holds the file locked; lets go
//   stillOpenedFile()          the record file's name holds the file opened, unwritten since;
//                              false where nothing stands there; throws otherwise
//   checkWritable()            throws where this user may not replace the record file
//   leftoverEntries()          names a copy that ended while saving may have left
//   openLeftover(entry)        its text and identity; nullopt where it is gone, not a regular
//                              file, or a live copy's own (locked, or open without sharing)
//   remove(entry), moveAside(entry, to) removes a name, or moves it where no file stands
//   openToWriters(entry, stamp) gives a file this user made, kept aside for people to read, the
//                              record file's access
//   createTemporary(standing)  a new file with the record file's access, locked by this copy,
//                              unnamed where the system allows
//   writeTemporary, syncTemporary, nameTemporary(entry: false where taken)
//   stampAt(entry), stampOf(temp), openedStamp()
//   closeRecordFile()          lets go of the file read, before it is replaced
//   exchange(temp)             swaps the temporary file's name and the record file's in one
//                              step; false where the system cannot (nothing moved)
//   exchangeBack(temp)         undoes it; the system's error where it cannot
//   renameOver(temp, replace)  renames it to the record file's name in one step
//   syncFolder(), adopt(temp), discard(temp)
#include "records/errors.h"
#include "records/record_file.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace records {

// Which file something is, and which version of it: its size and when its bytes (modified)
// and the file itself (changed) last changed, in the system's own units.
struct FileStamp
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;

    [[nodiscard]] bool sameFile(const FileStamp &other) const
    {
        return device == other.device && inode == other.inode;
    }
    friend bool operator==(const FileStamp &, const FileStamp &) = default;
};

// A file beside the records that a copy which ended while saving left.
struct Leftover
{
    FileStamp stamp;
    std::string text;
    bool whole = false; // read to its end, and no larger than a record file may be
};

enum class MoveOutcome { Done, NameTaken, Failed };

// Whether entry, beside the records, still holds the file stamp identifies: only then is a name
// removed or moved.
template<typename Impl>
[[nodiscard]] bool holds(const Impl &impl, const std::filesystem::path &entry,
                         const FileStamp &stamp)
{
    const std::optional<FileStamp> there = impl.stampAt(entry);
    return there && there->sameFile(stamp);
}

// count letters and digits drawn afresh, for a temporary name nobody can guess.
[[nodiscard]] inline std::string randomLetters(int count)
{
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device entropy;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    std::string drawn;
    for (int i = 0; i < count; ++i)
        drawn += letters[pick(entropy)];
    return drawn;
}

// Who holds the lock: written by the holder into the lock file after the byte every copy
// locks, so that a copy kept waiting can name it. system tells whose process numbers they are.
struct Holder
{
    std::string system; // "linux" or "windows"
    std::uint64_t process = 0;
    std::string user;
    std::string host;
};

inline constexpr std::size_t kHolderAt = 1; // the lock file's byte the record starts at

[[nodiscard]] inline std::string holderRecord(const Holder &holder)
{
    return "verdict-machine\t" + holder.system + '\t' + std::to_string(holder.process) + '\t'
        + holder.user + '\t' + holder.host + '\n';
}

// The holder a lock file's bytes from kHolderAt on name; nullopt for anything else. Only the
// record file's writers can write there, but what a box shows is kept printable and short.
[[nodiscard]] inline std::optional<Holder> parseHolder(std::string_view bytes)
{
    const std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos || end > 600)
        return std::nullopt;
    std::vector<std::string> fields(1);
    for (const char c : bytes.substr(0, end)) {
        if (c == '\t')
            fields.emplace_back();
        else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || fields.back().size() >= 120)
            return std::nullopt;
        else
            fields.back() += c;
    }
    if (fields.size() != 5 || fields[0] != "verdict-machine" || fields[2].empty()
        || fields[2].size() > 19 || fields[2].find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return Holder { fields[1], std::stoull(fields[2]), fields[3], fields[4] };
}

// The holder named in a busy lock's error.
[[nodiscard]] inline Reason holderReason(const Holder &holder)
{
    return { .user = holder.user, .host = holder.host, .process = holder.process };
}
[[nodiscard]] inline Reason notRegularReason(FileKind kind)
{
    return { .fileKind = kind };
}

} // namespace records
