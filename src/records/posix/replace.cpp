// The save's primitives: a new file written beside the record file and put in its place.
#include "records/posix/impl.h"

#include "records/errors.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <linux/fs.h> // FICLONERANGE, FS_IOC_GETFLAGS
#include <sys/ioctl.h>
#endif

#include <algorithm>
#include <thread>

namespace records {

bool RecordFile::Impl::stillOpenedFile() const
{
    struct stat there
    {
    };
    if (::fstatat(folder.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return false;
        throw saveError(shownPath, systemError(errno));
    }
    // The same file, with the same size and times as when it was read: another program writing
    // it in place since (an editor) changes them, and its text must be read again.
    if (sameFile(there, opened) && records::stampOf(there) == records::stampOf(opened))
        return true;
    if (S_ISREG(there.st_mode))
        throw replacedFile(shownPath);
    throw saveError(shownPath, ErrorKind::NotRegular, notRegular(there.st_mode));
}

void RecordFile::Impl::checkWritable() const
{
    // A read-only record file stays unwritten, as it would be if written in place.
    if (::faccessat(folder.get(), name.c_str(), W_OK, 0) != 0)
        throw createError(errno);
    // An append-only folder or file lets the new text be made but never put in place: it would
    // stay behind at every press.
    if (std::optional<RecordError> marked = markedError(EPERM))
        throw *marked;
}

std::optional<RecordError> RecordFile::Impl::markedError(int error) const
{
#ifdef FS_IOC_GETFLAGS
    if (error != EPERM)
        return std::nullopt;
    // The file this copy holds, then its folder: either mark keeps the file from being replaced.
    const int record = file.valid() ? file.get() : -1;
    for (const int fd : { record, folder.get() }) {
        int flags = 0;
        if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
            continue;
        if (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) {
            return saveError(
                shownPath, (flags & FS_IMMUTABLE_FL) ? ErrorKind::Immutable : ErrorKind::AppendOnly,
                { .aside = fd == record ? shownPath : inFolder(name).parent_path() },
                systemError(error));
        }
    }
#else
    (void)error;
#endif
    return std::nullopt;
}

RecordError RecordFile::Impl::createError(int error) const
{
    if (std::optional<RecordError> marked = markedError(error))
        return *marked;
    return saveError(shownPath, systemError(error));
}

std::vector<std::filesystem::path> RecordFile::Impl::leftoverEntries() const
{
    const std::string vouched = name + ".saving";
    const std::string prefix = vouched + ".";
    std::vector<std::filesystem::path> found;
    const int listing = ::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return found;
    DIR *entries = ::fdopendir(listing);
    if (!entries) {
        ::close(listing);
        return found;
    }
    while (const dirent *entry = ::readdir(entries)) {
        const std::string_view entryName(entry->d_name);
        if (entryName == vouched
            || (entryName.size() == prefix.size() + 6 && entryName.starts_with(prefix)))
            found.emplace_back(std::string(entryName));
    }
    ::closedir(entries);
    return found;
}

std::optional<Leftover> RecordFile::Impl::openLeftover(const std::filesystem::path &entry) const
{
    const Descriptor leftover = openNoFollow(folder.get(), entry.native(), O_RDONLY);
    struct stat info
    {
    };
    if (!leftover.valid() || ::fstat(leftover.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    struct flock held = firstByte(F_WRLCK);
    if (::fcntl(leftover.get(), F_OFD_GETLK, &held) == 0 && held.l_type != F_UNLCK)
        return std::nullopt; // a live copy's, between its write and its rename
    Leftover found;
    found.stamp = records::stampOf(info);
    if (static_cast<std::uint64_t>(info.st_size) <= kMaxRecordFileSize) {
        found.text.resize(static_cast<std::size_t>(info.st_size));
        std::size_t got = 0;
        while (got < found.text.size()) {
            const ssize_t n = ::pread(leftover.get(), found.text.data() + got,
                                      found.text.size() - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        found.whole = got == found.text.size();
    }
    return found;
}

void RecordFile::Impl::remove(const std::filesystem::path &entry) const
{
    (void)::unlinkat(folder.get(), entry.c_str(), 0);
}

MoveOutcome RecordFile::Impl::moveAside(const std::filesystem::path &entry,
                                        const std::filesystem::path &to) const
{
#ifdef RENAME_NOREPLACE
    if (::renameat2(folder.get(), entry.c_str(), folder.get(), to.c_str(), RENAME_NOREPLACE) == 0)
        return MoveOutcome::Done;
    if (errno == EEXIST)
        return MoveOutcome::NameTaken;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return MoveOutcome::Failed;
#endif
    // No renameat2 here: a second link, then the old name goes; never over another file.
    if (::linkat(folder.get(), entry.c_str(), folder.get(), to.c_str(), 0) == 0) {
        (void)::unlinkat(folder.get(), entry.c_str(), 0);
        return MoveOutcome::Done;
    }
    return errno == EEXIST ? MoveOutcome::NameTaken : MoveOutcome::Failed;
}

void RecordFile::Impl::openToWriters(const std::filesystem::path &entry,
                                     const FileStamp &stamp) const
{
    // A copy killed before its temporary file (made under its name, where the file system has
    // no unnamed files) had its access left it readable by its maker alone.
    const Descriptor kept = openNoFollow(folder.get(), entry.string(), O_RDONLY);
    struct stat info
    {
    };
    if (!kept.valid() || ::fstat(kept.get(), &info) != 0 || !S_ISREG(info.st_mode)
        || !records::stampOf(info).sameFile(stamp) || info.st_uid != ::geteuid())
        return;
    const std::optional<Access> record = accessOf(file.get());
    const auto same = [](unsigned perms) { return perms; };
    if (record)
        (void)giveAccess(kept.get(), record->carriedTo(info.st_uid, info.st_gid, same));
}

Temporary RecordFile::Impl::createTemporary(bool /*standing*/) const
{
    Temporary temp;
    const auto failed = [&](int error, ErrorKind kind = ErrorKind::CannotCreate) {
        if (kind == ErrorKind::CannotCreate)
            throw createError(error);
        // Told so that the way out does not ask for a group this user is in.
        const std::vector<gid_t> groups = ownGroups();
        throw saveError(
            shownPath, kind,
            { .inGroup = std::find(groups.begin(), groups.end(), opened.st_gid) != groups.end() },
            systemError(error));
    };
#ifdef O_TMPFILE
    // Unnamed until it is complete: a copy ended before that leaves nothing behind.
    temp.fd = Descriptor(::openat(folder.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
#endif
    if (!temp.fd.valid()) {
        // A file system without unnamed files: one under a name of its own, that a person may
        // see half-written (its leftover is judged so).
        errno = EEXIST;
        for (int attempt = 0; !temp.fd.valid() && errno == EEXIST && attempt < 100; ++attempt) {
            const std::string tempName = name + ".saving." + randomLetters(6);
            temp.fd = openNoFollow(folder.get(), tempName, O_RDWR | O_CREAT | O_EXCL, 0600);
            if (temp.fd.valid())
                temp.name = tempName;
        }
        if (!temp.fd.valid())
            failed(errno);
    }
    struct flock mine = firstByte(F_WRLCK);
    (void)::fcntl(temp.fd.get(), F_OFD_SETLK, &mine);

    // Owner and group as before where this process may set them (root both, a member of the
    // file's group at least the group); else the new file is the saving user's, as any file that
    // user makes.
    if (::fchown(temp.fd.get(), opened.st_uid, opened.st_gid) != 0
        && ::fchown(temp.fd.get(), static_cast<uid_t>(-1), opened.st_gid) != 0) {
        // Not a member of the file's group: the access below is carried whatever the group.
    }
    struct stat made
    {
    };
    const std::optional<Access> before = accessOf(file.get());
    if (!before || ::fstat(temp.fd.get(), &made) != 0) {
        discard(temp);
        failed(errno);
    }
    // Exactly who could read and write the records before can do so now: where the owner or the
    // group changed, the old ones keep their access as ACL entries and the saver's group gains
    // nothing. Never the set-ID bits, nor the sticky bit.
    const auto same = [](unsigned perms) { return perms; };
    if (!giveAccess(temp.fd.get(), before->carriedTo(made.st_uid, made.st_gid, same))) {
        const int error = errno;
        // A file system that keeps no ACL, or no modes at all, may still have given the new
        // file the old one's access.
        const bool keepsNoModes = error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
        const std::optional<Access> fixed =
            keepsNoModes ? accessOf(temp.fd.get()) : std::optional<Access>();
        if (!fixed || !sameForEveryone(*fixed, *before, same, true)) {
            discard(temp);
            failed(error,
                   error == EPERM || error == EACCES ? ErrorKind::CannotCreate
                                                     : ErrorKind::AclNotCarried);
        }
    }
    // With another owner or group, some user might still come out otherwise (a member of the
    // new group who matched another entry): then no save rather than a changed right.
    if (made.st_uid != opened.st_uid || made.st_gid != opened.st_gid) {
        const std::optional<Access> after = accessOf(temp.fd.get());
        if (!after || !sameForEveryone(*after, *before, same, true)) {
            discard(temp);
            failed(EPERM, ErrorKind::AclNotCarried);
        }
    }
    return temp;
}

void RecordFile::Impl::writeTemporary(Temporary &temp, std::string_view bytes,
                                      std::size_t unchangedPrefix) const
{
    // The file is still open from the load: what is the same need not be written again.
    for (std::size_t written = shareUnchanged(temp.fd.get(), unchangedPrefix);
         written < bytes.size();) {
        const ssize_t n = ::pwrite(temp.fd.get(), bytes.data() + written, bytes.size() - written,
                                   static_cast<off_t>(written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw saveError(shownPath, systemError(n < 0 ? errno : ENOSPC));
        written += static_cast<std::size_t>(n);
    }
}

void RecordFile::Impl::syncTemporary(Temporary &temp) const
{
    if (::fdatasync(temp.fd.get()) != 0)
        throw saveError(shownPath, systemError(errno));
}

bool RecordFile::Impl::nameTemporary(Temporary &temp, const std::filesystem::path &entry) const
{
    if (temp.name.empty()) {
        const int error = linkUnnamed(temp.fd.get(), folder.get(), entry.c_str());
        if (error == EEXIST)
            return false;
        if (error != 0)
            throw saveError(shownPath, systemError(error));
        temp.name = entry;
        return true;
    }
#ifdef RENAME_NOREPLACE
    if (::renameat2(folder.get(), temp.name.c_str(), folder.get(), entry.c_str(), RENAME_NOREPLACE)
        == 0) {
        temp.name = entry;
        return true;
    }
    if (errno == EEXIST)
        return false;
#endif
    return true; // no rename that keeps another file: it keeps the name it was made with
}

std::optional<FileStamp> RecordFile::Impl::stampAt(const std::filesystem::path &entry) const
{
    struct stat there
    {
    };
    if (::fstatat(folder.get(), entry.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return records::stampOf(there);
}

FileStamp RecordFile::Impl::stampOf(const Temporary &temp) const
{
    struct stat info
    {
    };
    (void)::fstat(temp.fd.get(), &info);
    return records::stampOf(info);
}

int RecordFile::Impl::renameToName(const std::string &from, unsigned flags) const
{
    // A file server may refuse for a moment to replace a file someone has open (EBUSY): waited
    // for within the lock's timeout.
    const Deadline deadline = std::chrono::steady_clock::now() + lockTimeout;
    for (;;) {
#ifdef RENAME_EXCHANGE
        const int done = flags
            ? ::renameat2(folder.get(), from.c_str(), folder.get(), name.c_str(), flags)
            : ::renameat(folder.get(), from.c_str(), folder.get(), name.c_str());
#else
        const int done = ::renameat(folder.get(), from.c_str(), folder.get(), name.c_str());
#endif
        const int error = done == 0 ? 0 : errno;
        if (error != EBUSY || std::chrono::steady_clock::now() >= deadline)
            return error;
        if (whileWaiting)
            whileWaiting();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

namespace {

// The file system has no such rename: another way is taken.
bool unsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == ENOTSUP;
}

} // namespace

bool RecordFile::Impl::exchange(Temporary &temp) const
{
#ifdef RENAME_EXCHANGE
    const int error = renameToName(temp.name, RENAME_EXCHANGE);
    if (error != 0 && !unsupported(error))
        renameFailed(error);
    return error == 0;
#else
    (void)temp;
    return false;
#endif
}

std::error_code RecordFile::Impl::exchangeBack(Temporary &temp) const
{
#ifdef RENAME_EXCHANGE
    if (::renameat2(folder.get(), temp.name.c_str(), folder.get(), name.c_str(), RENAME_EXCHANGE)
        == 0)
        return {};
    return systemError(errno);
#else
    (void)temp;
    return systemError(ENOSYS);
#endif
}

void RecordFile::Impl::renameOver(Temporary &temp, bool replace) const
{
    int error = ENOSYS;
#ifdef RENAME_NOREPLACE
    // Never over a file someone has put at the name since it was found missing.
    if (!replace)
        error = renameToName(temp.name, RENAME_NOREPLACE);
#else
    (void)replace;
#endif
    if (unsupported(error))
        error = renameToName(temp.name, 0);
    if (error != 0)
        renameFailed(error);
}

void RecordFile::Impl::renameFailed(int error) const
{
    // Someone made a file at the name meanwhile (RENAME_NOREPLACE), or the new text or the old
    // file went from its name: the registration is made again on what stands there.
    if (error == EEXIST || error == ENOENT)
        throw replacedFile(shownPath);
    if (error == EBUSY)
        throw saveError(shownPath, ErrorKind::HeldOpenForReplace, {}, systemError(error));
    // A folder with the sticky bit lets only a file's owner replace it, whoever may write it.
    struct stat folderInfo
    {
    };
    if (error == EPERM && ::fstat(folder.get(), &folderInfo) == 0 && (folderInfo.st_mode & S_ISVTX)
        && opened.st_uid != ::geteuid())
        throw saveError(shownPath, systemError(error), ErrorKind::OtherUsersFile);
    throw createError(error);
}

void RecordFile::Impl::syncFolder() const
{
    if (::fsync(folder.get()) != 0)
        throw saveError(shownPath, ErrorKind::Unsynced, {}, systemError(errno));
}

void RecordFile::Impl::adopt(Temporary &&temp)
{
    struct flock release = firstByte(F_UNLCK);
    (void)::fcntl(temp.fd.get(), F_OFD_SETLK, &release);
    struct stat now
    {
    };
    if (::fstat(temp.fd.get(), &now) == 0)
        opened = now;
    file = std::move(temp.fd);
    readSoFar = 0;
}

void RecordFile::Impl::discard(Temporary &temp) const
{
    if (!temp.name.empty() && holds(*this, temp.name, stampOf(temp)))
        remove(temp.name);
    temp.fd.reset();
}

std::size_t RecordFile::Impl::shareUnchanged(int temp, std::size_t unchangedPrefix) const
{
#ifdef FICLONERANGE
    // A reflink shares whole blocks; the rest of the prefix is written like the changed part.
    const auto block = static_cast<std::size_t>(opened.st_blksize);
    // Only what was read through this very opening is known to be the same.
    unchangedPrefix = static_cast<std::size_t>(std::min<std::uint64_t>(unchangedPrefix, readSoFar));
    if (block == 0 || (block & (block - 1)) != 0 || unchangedPrefix < block)
        return 0;
    file_clone_range range {};
    range.src_fd = file.get();
    range.src_length = unchangedPrefix / block * block;
    if (::ioctl(temp, FICLONERANGE, &range) != 0)
        return 0; // no reflinks here, or not across these two files
    // Someone writing into the file in place, against the lock, since it was opened: then the
    // shared bytes might not be the ones read, and everything is written from the text.
    struct stat now
    {
    };
    if (::fstat(file.get(), &now) != 0 || records::stampOf(now) != records::stampOf(opened))
        return 0;
    return static_cast<std::size_t>(range.src_length);
#else
    (void)temp;
    (void)unchangedPrefix;
    return 0;
#endif
}

} // namespace records
