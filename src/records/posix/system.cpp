#include "records/posix/impl.h"

#include "records/errors.h"

#include <fcntl.h>
#include <locale.h>
#include <string.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#endif

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace records {

// In Russian where the system has Russian texts, whatever the user's locale: every other text of
// the program is Russian.
std::string describe(std::error_code code)
{
#ifdef __GLIBC__
    static const locale_t russian = ::newlocale(LC_ALL_MASK, "ru_RU.UTF-8", locale_t {});
    if (russian)
        return ::strerror_l(code.value(), russian);
#endif
    return std::strerror(code.value());
}

// Why a file of this kind cannot be read or locked as a record file or a lock file.
Reason notRegular(mode_t mode)
{
    if (S_ISDIR(mode))
        return notRegularReason(FileKind::Folder);
    if (S_ISLNK(mode))
        return notRegularReason(FileKind::Link);
    if (S_ISFIFO(mode))
        return notRegularReason(FileKind::Fifo);
    if (S_ISSOCK(mode))
        return notRegularReason(FileKind::Socket);
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return notRegularReason(FileKind::Device);
    return notRegularReason(FileKind::Other);
}

FileStamp stampOf(const struct stat &info)
{
#ifdef __APPLE__
    const timespec &modified = info.st_mtimespec, &changed = info.st_ctimespec;
#else
    const timespec &modified = info.st_mtim, &changed = info.st_ctim;
#endif
    const auto nanoseconds = [](const timespec &time) {
        return std::int64_t { time.tv_sec } * 1'000'000'000 + time.tv_nsec;
    };
    return FileStamp { static_cast<std::uint64_t>(info.st_dev),
                       static_cast<std::uint64_t>(info.st_ino),
                       static_cast<std::uint64_t>(info.st_size), nanoseconds(modified),
                       nanoseconds(changed) };
}

struct flock firstByte(short type)
{
    struct flock range
    {
    };
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    return range;
}

int linkUnnamed(int fd, int folder, const char *name)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), folder, name, AT_SYMLINK_FOLLOW) == 0)
        return 0;
    if (errno != ENOENT)
        return errno;
    // No /proc here: a file's own descriptor, which needs the right to look up any file.
    return ::linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0 ? 0 : errno;
}

std::string fileSystemType(int folder)
{
#ifdef __linux__
    struct stat info
    {
    };
    if (::fstat(folder, &info) != 0)
        return {};
    // "36 35 98:0 /root /mount options... - type source options": the last mount of the
    // folder's device is the one it lies on (a later mount hides an earlier one).
    std::ifstream table("/proc/self/mountinfo");
    const std::string device =
        std::to_string(major(info.st_dev)) + ':' + std::to_string(minor(info.st_dev));
    std::string line, type;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers;
        fields >> id >> parent >> numbers;
        if (numbers != device)
            continue;
        const std::size_t separator = line.find(" - ");
        if (separator == std::string::npos)
            continue;
        std::istringstream(line.substr(separator + 3)) >> type;
    }
    return type;
#else
    (void)folder;
    return {};
#endif
}

// Opens a name in folder without following a link and without waiting on a FIFO.
Descriptor openNoFollow(int folder, const std::string &name, int flags, mode_t mode)
{
    return Descriptor(::openat(folder, name.c_str(),
                               flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
}

} // namespace records
