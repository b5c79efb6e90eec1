// The save: a new file written beside the record file and renamed over it.
#include "records/posix/impl.h"

#include "records/errors.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#ifdef __linux__
#include <linux/fs.h> // FICLONERANGE
#include <sys/ioctl.h>
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <random>

namespace records {

namespace {
#ifdef RENAME_EXCHANGE // renameat2 comes with all its flags
constexpr unsigned kNoReplace = RENAME_NOREPLACE;
#else
constexpr unsigned kNoReplace = 0; // no renameat2 here: every rename is a plain one
#endif
} // namespace

bool RecordFile::Impl::stillOpenedFile() const
{
    struct stat there
    {
    };
    if (::fstatat(folder.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return false;
        throw FileCreateError(shownPath, systemError(errno));
    }
    if (sameFile(there, opened))
        return true;
    if (S_ISREG(there.st_mode))
        throw RecordFileReplaced(shownPath);
    throw FileCreateError(shownPath, replacedReason());
}

// Temporary files of copies killed while saving: ours by name and owner, and no longer locked by
// the copy writing them, so that one still being written is never taken for a leftover.
void RecordFile::Impl::clearLeftovers() const
{
    const std::string fixed = name + ".saving";
    const std::string prefix = fixed + ".";
    const auto clear = [this](const char *entry) {
        const Descriptor leftover = openNoFollow(folder.get(), entry, O_RDONLY);
        struct stat info
        {
        }, there {};
        if (leftover.valid() && ::fstat(leftover.get(), &info) == 0 && S_ISREG(info.st_mode)
            && info.st_uid == ::geteuid() && ::flock(leftover.get(), LOCK_EX | LOCK_NB) == 0
            && ::fstatat(folder.get(), entry, &there, AT_SYMLINK_NOFOLLOW) == 0
            && sameFile(there, info))
            ::unlinkat(folder.get(), entry, 0);
    };
    clear(fixed.c_str());

    const int listing = ::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return;
    DIR *entries = ::fdopendir(listing);
    if (!entries) {
        ::close(listing);
        return;
    }
    while (const dirent *entry = ::readdir(entries)) {
        const std::string_view entryName(entry->d_name);
        if (entryName.size() == prefix.size() + 6 && entryName.starts_with(prefix))
            clear(entry->d_name);
    }
    ::closedir(entries);
}

bool RecordFile::Impl::renameToName(const std::string &tempName, unsigned flags) const
{
#ifdef RENAME_EXCHANGE
    if (::renameat2(folder.get(), tempName.c_str(), folder.get(), name.c_str(), flags) == 0)
        return true;
    if (errno == EEXIST) // RENAME_NOREPLACE: someone made a file at the name meanwhile
        throw RecordFileReplaced(shownPath);
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        renameFailed(errno);
#else
    (void)flags;
#endif
    // No such rename on this file system: the look at the name just made has to do.
    if (::renameat(folder.get(), tempName.c_str(), folder.get(), name.c_str()) != 0)
        renameFailed(errno);
    return false;
}

void RecordFile::Impl::renameFailed(int error) const
{
    // A folder with the sticky bit lets only a file's owner replace it, whoever may write it.
    struct stat folderInfo
    {
    };
    if (error == EPERM && ::fstat(folder.get(), &folderInfo) == 0 && (folderInfo.st_mode & S_ISVTX)
        && opened.st_uid != ::geteuid())
        throw FileCreateError(shownPath, systemError(error), ErrorKind::OtherUsersFile);
    throw FileCreateError(shownPath, systemError(error));
}

void RecordFile::Impl::exchangeWithOpened(const std::string &tempName) const
{
#ifdef RENAME_EXCHANGE
    // Swapped in one step, the file displaced shows whether it was still the one opened: a check
    // and then a rename would leave a moment for another copy whose lock was broken (its lock
    // file removed by hand) to save in between, and its registration would be lost.
    try {
        if (!renameToName(tempName, RENAME_EXCHANGE))
            return;
    } catch (...) {
        (void)::unlinkat(folder.get(), tempName.c_str(), 0); // nothing moved: ours alone
        throw;
    }
    if (afterExchange)
        afterExchange();
    struct stat displaced
    {
    };
    // What cannot be looked at may be another copy's text: it stays where a person finds it.
    if (::fstatat(folder.get(), tempName.c_str(), &displaced, AT_SYMLINK_NOFOLLOW) != 0)
        throw FileCreateError(shownPath, keptAsideReason(inFolder(tempName)),
                              ErrorKind::CannotCreate, systemError(errno));
    if (sameFile(displaced, opened)) {
        // The old text, now under the temporary name; one left behind is cleared as a leftover.
        (void)::unlinkat(folder.get(), tempName.c_str(), 0);
        return;
    }
    if (::renameat2(folder.get(), tempName.c_str(), folder.get(), name.c_str(), RENAME_EXCHANGE)
        != 0) {
        // This copy's text at the name, the other copy's beside it: both kept, and said so.
        throw FileCreateError(shownPath, keptAsideReason(inFolder(tempName)),
                              ErrorKind::CannotCreate, systemError(errno));
    }
    // This copy's file is back under the temporary name, and goes.
    (void)::unlinkat(folder.get(), tempName.c_str(), 0);
    throw RecordFileReplaced(shownPath);
#else
    try {
        (void)renameToName(tempName, 0);
    } catch (...) {
        (void)::unlinkat(folder.get(), tempName.c_str(), 0);
        throw;
    }
#endif
}

// The usual temporary name, or, where something that is not ours stands there, a fresh one.
// Locked from its creation to the rename, so that no other copy clears it as a leftover.
Descriptor RecordFile::Impl::createTemporary(std::string &tempName) const
{
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL;
    tempName = name + ".saving";
    Descriptor temp = openNoFollow(folder.get(), tempName, flags, 0600);
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device entropy;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    for (int attempt = 0; !temp.valid() && errno == EEXIST && attempt < 100; ++attempt) {
        tempName = name + ".saving.";
        for (int i = 0; i < 6; ++i)
            tempName += letters[pick(entropy)];
        temp = openNoFollow(folder.get(), tempName, flags, 0600);
    }
    if (!temp.valid())
        throw FileCreateError(shownPath, systemError(errno));
    if (::flock(temp.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::unlinkat(folder.get(), tempName.c_str(), 0);
        throw FileCreateError(shownPath, systemError(error));
    }
    return temp;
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
    if (::fstat(file.get(), &now) != 0 || stampOf(now) != stampOf(opened))
        return 0;
    return static_cast<std::size_t>(range.src_length);
#else
    (void)temp;
    (void)unchangedPrefix;
    return 0;
#endif
}

void RecordFile::Impl::replace(std::string_view bytes, std::size_t unchangedPrefix)
{
    // A read-only record file stays unwritten, as it would be if written in place.
    const bool standing = stillOpenedFile();
    if (standing && ::faccessat(folder.get(), name.c_str(), W_OK, 0) != 0)
        throw FileCreateError(shownPath, systemError(errno));
    // Only beside a record file that stands: where it was removed by hand, a leftover may be
    // all that is left of its records.
    if (standing)
        clearLeftovers();

    std::string tempName;
    Descriptor temp = createTemporary(tempName);
    const auto removeTemp = [&] {
        temp.reset();
        ::unlinkat(folder.get(), tempName.c_str(), 0);
    };
    const auto fail = [&](int error, Cause cause = Cause::System) {
        removeTemp();
        throw FileCreateError(shownPath, Reason(cause), ErrorKind::CannotCreate,
                              systemError(error));
    };
    // The file is still open from the load: what is the same need not be written again.
    for (std::size_t written = shareUnchanged(temp.get(), unchangedPrefix);
         written < bytes.size();) {
        const ssize_t n = ::pwrite(temp.get(), bytes.data() + written, bytes.size() - written,
                                   static_cast<off_t>(written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(n < 0 ? errno : ENOSPC);
        written += static_cast<std::size_t>(n);
    }
    // Owner and group as before where this process may set them (root both, a member of the
    // file's group at least the group); else the new file is the saving user's, as any file that
    // user makes.
    if (::fchown(temp.get(), opened.st_uid, opened.st_gid) != 0)
        (void)::fchown(temp.get(), static_cast<uid_t>(-1), opened.st_gid);
    struct stat made
    {
    };
    const std::optional<Access> before = accessOf(file.get());
    if (!before || ::fstat(temp.get(), &made) != 0)
        fail(errno);
    // Exactly who could read and write the records before can do so now: where the owner or the
    // group changed, the old ones keep their access as ACL entries and the saver's group gains
    // nothing. Never the set-ID bits: a file anyone may write would become a program that runs
    // as the saving user. Nor the sticky bit, which means nothing on a file.
    if (!giveAccess(temp.get(), before->carriedTo(made.st_uid, made.st_gid, [](unsigned perms) {
            return perms;
        }))) {
        const int error = errno;
        fail(error, error == EPERM || error == EACCES ? Cause::System : Cause::AclNotCarried);
    }
    if (::fdatasync(temp.get()) != 0)
        fail(errno);
    struct stat written
    {
    };
    if (::fstat(temp.get(), &written) != 0)
        fail(errno);

    // The write may have taken a while: look again right before the rename. A lock file removed
    // by hand meanwhile no longer keeps other copies out, so the one now at the name is taken,
    // and the record file must still be the one read.
    bool exists = false;
    try {
        if (!lockStillAtName())
            takeLock();
        exists = stillOpenedFile();
    } catch (...) {
        removeTemp();
        throw;
    }
    if (beforeRename)
        beforeRename();
    // The file removed by hand is made anew, but never over one that someone has put at its name
    // since: that one's records would be lost.
    if (exists) {
        temp.reset();
        exchangeWithOpened(tempName);
    } else {
        try {
            (void)renameToName(tempName, kNoReplace);
        } catch (...) {
            removeTemp();
            throw;
        }
        temp.reset();
    }
    // The rename lives in the folder: until the folder is synced, a power cut may bring back the
    // old file, and the new text with it only in a leftover the next save clears.
    if (::fsync(folder.get()) != 0)
        throw FileCreateError(shownPath, systemError(errno));
    // What now stands at the name is ours: a second save from here replaces it in turn.
    opened.st_dev = written.st_dev;
    opened.st_ino = written.st_ino;
}

} // namespace records
