// Opening the record file through the user's name, and reading it.
#include "records/posix/impl.h"

#include "records/errors.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

namespace records {

RecordFile::Impl::Impl(const std::filesystem::path &path, std::chrono::milliseconds timeout)
    : shownPath(path), lockTimeout(timeout)
{
    // Another copy may replace the file between the open and the look at its folder: then look
    // again. Only something that keeps swapping it makes this give up.
    for (int attempt = 0; !openFollowingLinks(); ++attempt) {
        if (attempt == 20)
            throw openError(path, ErrorKind::Replaced);
    }
}

void RecordFile::Impl::checkOpened()
{
    if (::fstat(file.get(), &opened) != 0)
        throw openError(shownPath, systemError(errno));
    if (!S_ISREG(opened.st_mode))
        throw openError(shownPath, ErrorKind::NotRegular, notRegular(opened.st_mode));
    if (static_cast<std::uint64_t>(opened.st_size) > kMaxRecordFileSize)
        throw tooLarge();
    // Reading a regular file never waits anyway; the flag only kept the open from blocking.
    ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
}

bool RecordFile::Impl::openFollowingLinks()
{
    const std::filesystem::path &path = shownPath;
    // The user's name for the file, links and all: the only place a link is followed.
    file = Descriptor(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) {
        const int error = errno;
        struct stat kind
        {
        };
        // A socket cannot be opened at all; say what it is rather than "no such device".
        if (error == ENXIO && ::stat(path.c_str(), &kind) == 0 && !S_ISREG(kind.st_mode))
            throw openError(path, ErrorKind::NotRegular, notRegular(kind.st_mode));
        if (error == ENOENT) {
            // A copy that ended half-way through a save may have left the newest text here.
            std::filesystem::path leftover = path;
            leftover += ".saving";
            if (::lstat(leftover.c_str(), &kind) != 0 || !S_ISREG(kind.st_mode))
                leftover.clear();
            throw missingFile(path, systemError(error), leftover);
        }
        throw openError(path, systemError(error));
    }
    checkOpened();

    // The folder of the file the links lead to, found link by link, each relative to the folder
    // it stands in: no absolute path is ever made, so a folder deeper than the system's path
    // limit works as any other.
    std::filesystem::path at = path;
    folderName = at.parent_path();
    folder = Descriptor(
        ::open(folderName.empty() ? "." : folderName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int hops = 0;; ++hops) {
        if (!folder.valid())
            throw openError(path, systemError(errno));
        name = at.filename().string();
        struct stat there
        {
        };
        if (name.empty() || ::fstatat(folder.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        if (!S_ISLNK(there.st_mode))
            // The folder found must hold the very file opened, not one put in its place since.
            return sameFile(there, opened);
        if (hops == 40)
            throw openError(path, systemError(ELOOP));
        std::string target(static_cast<std::size_t>(there.st_size) + 1, '\0');
        const ssize_t length =
            ::readlinkat(folder.get(), name.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size())
            return false; // changed meanwhile
        target.resize(static_cast<std::size_t>(length));
        at = target;
        folderName = at.is_absolute() ? at.parent_path() : folderName / at.parent_path();
        const std::string parent = at.parent_path().string();
        folder = Descriptor(::openat(folder.get(), parent.empty() ? "." : parent.c_str(),
                                     O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
}

std::filesystem::path RecordFile::Impl::inFolder(const std::filesystem::path &entry) const
{
    return folderName / entry;
}

std::size_t RecordFile::Impl::read(char *into, std::size_t size)
{
    // One byte past the limit tells a file that grew beyond it while being read.
    const std::size_t allowed =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, kMaxRecordFileSize + 1 - readSoFar));
    for (;;) {
        const ssize_t n = ::read(file.get(), into, allowed);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw openError(shownPath, systemError(errno));
        readSoFar += static_cast<std::uint64_t>(n);
        if (readSoFar > kMaxRecordFileSize)
            throw tooLarge();
        return static_cast<std::size_t>(n);
    }
}

} // namespace records
