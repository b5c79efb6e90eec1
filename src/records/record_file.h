#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace records {

// The largest record file the program reads: far beyond any real one (a million persons take
// about 40 MB), and always within this program's memory.
inline constexpr std::uint64_t kMaxRecordFileSize = std::uint64_t { 1 } << 30;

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

// The record file during one click, from the lookup's load to the registration's save.
//
// Opening follows a symbolic link once, as the user set it up; from then on everything happens
// in the folder of the file actually opened, relative to that folder, and no name is resolved
// again. Only a regular file is read, and never more than kMaxRecordFileSize bytes.
//
// The lock shared by every running copy lives on "<name>.lock" beside the file actually opened,
// so copies that reach one file through links in different folders exclude each other. It is
// held from the open to the destruction, so that no copy saves over a line another copy just
// saved, and the system drops it when its holder ends, even when killed. Where no lock file can
// be had (a read-only folder, say) the file can still be read, but replace() refuses.
class RecordFile
{
public:
    // Throws FileOpenError (missing, not a regular file, replaced while opened), CapacityError
    // (too large), RecordLockBusy (another copy holds the lock past timeout) or RecordLockError
    // (something other than a regular file stands at the lock file's name).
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
    // FileOpenError when reading fails, CapacityError once the file has grown past the limit.
    [[nodiscard]] std::size_t read(char *into, std::size_t size);

    [[nodiscard]] bool locked() const;

    // The opened file's stamp as it is now. None where the system does not give both times:
    // then nothing may be told about the bytes without reading them.
    [[nodiscard]] std::optional<FileStamp> stamp() const;

    // True when the opened file's stamp is still the one given, taken when its bytes were read
    // through an earlier opening: they then count as read through this one (see replace).
    [[nodiscard]] bool stillStamped(const FileStamp &earlier);

    // Tells this opening from every other one in the process, even one made later at the same
    // address: 1 for the first, then counting up.
    [[nodiscard]] std::uint64_t opening() const { return serial; }

    // Writes bytes to a new file beside the record file, syncs it, and renames it over the file
    // that was opened, so the old text stays whole whatever goes wrong. The new file keeps the
    // old one's mode, and its owner and group where this process may set them. Refuses, writing
    // nothing, without the lock (RecordLockError) or when anything but the opened file now
    // stands at its name (FileCreateError); a file removed by hand meanwhile is created anew.
    //
    // The first unchangedPrefix bytes are the opened file's own first bytes, as read (or as
    // vouched for by stillStamped). Where the file system can share them with the new file
    // (reflinks), and the opened file is still as it was when opened, they are shared rather
    // than written: a save then costs about the length of what changed.
    void replace(std::string_view bytes, std::size_t unchangedPrefix = 0);

    class Impl; // one back-end for each kind of system

private:
    std::unique_ptr<Impl> impl;
    std::uint64_t serial;
};

} // namespace records
