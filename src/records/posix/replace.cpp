// The save: a new file written beside the record file and renamed over it.
#include "records/posix/impl.h"

#include "records/errors.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <linux/fs.h> // FICLONERANGE
#include <sys/ioctl.h>
#include <sys/xattr.h>
#endif

#include "records/leftovers.h"

#include <algorithm>
#include <cassert>
#include <random>
#include <thread>
#include <vector>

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
    // The same file, with the same size and times as when it was read: another program writing
    // it in place since (an editor) changes them, and its text must be read again.
    if (sameFile(there, opened) && stampOf(there) == stampOf(opened))
        return true;
    if (S_ISREG(there.st_mode))
        throw RecordFileReplaced(shownPath);
    throw FileCreateError(shownPath, replacedReason());
}

// Temporary files of copies that ended while saving. Only a lock holder makes them, and this copy
// holds the lock, so none is still being written. One whose every record stands in the new text
// goes; any other (an older copy's, a person's) is kept under a name no save touches.
void RecordFile::Impl::clearLeftovers(std::string_view records) const
{
    const std::string vouched = name + ".saving";
    const std::string prefix = vouched + ".";
    const auto clear = [&](const std::string &entry) {
        const Descriptor leftover = openNoFollow(folder.get(), entry, O_RDONLY);
        struct stat info
        {
        }, there {};
        if (!leftover.valid() || ::fstat(leftover.get(), &info) != 0 || !S_ISREG(info.st_mode))
            return;
        std::string text;
        if (static_cast<std::uint64_t>(info.st_size) <= kMaxRecordFileSize) {
            text.resize(static_cast<std::size_t>(info.st_size));
            std::size_t got = 0;
            while (got < text.size()) {
                const ssize_t n = ::pread(leftover.get(), text.data() + got, text.size() - got,
                                          static_cast<off_t>(got));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                got += static_cast<std::size_t>(n);
            }
            text.resize(got);
        }
        // The vouched name is given only after the sync: its last line is never torn.
        const bool covered =
            static_cast<std::uint64_t>(text.size()) == static_cast<std::uint64_t>(info.st_size)
            && everyLineIn(text, records, entry != vouched);
        if (::fstatat(folder.get(), entry.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0
            || !sameFile(there, info))
            return;
        if (covered)
            (void)::unlinkat(folder.get(), entry.c_str(), 0);
        else
            (void)keepAside(entry);
    };

    std::vector<std::string> found;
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
        if (entryName == vouched
            || (entryName.size() == prefix.size() + 6 && entryName.starts_with(prefix)))
            found.emplace_back(entryName);
    }
    ::closedir(entries);
    for (const std::string &entry : found)
        clear(entry);
}

std::string RecordFile::Impl::keepAside(const std::string &entry) const
{
    const auto now = std::chrono::system_clock::now();
    for (int n = 0; n < 100; ++n) {
        const std::string aside = conflictName(name, now, n);
#ifdef RENAME_NOREPLACE
        if (::renameat2(folder.get(), entry.c_str(), folder.get(), aside.c_str(), RENAME_NOREPLACE)
            == 0)
            return aside;
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
            return {};
#endif
        // No renameat2 here: a second link, then the old name goes; never over another file.
        if (::linkat(folder.get(), entry.c_str(), folder.get(), aside.c_str(), 0) == 0) {
            (void)::unlinkat(folder.get(), entry.c_str(), 0);
            return aside;
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

bool RecordFile::Impl::renameToName(const std::string &tempName, unsigned flags) const
{
    // A file server may refuse for a moment to replace a file someone has open (EBUSY): waited
    // for within the lock's timeout.
    const Deadline deadline = std::chrono::steady_clock::now() + lockTimeout;
    const auto busy = [&](int error) {
        if (error != EBUSY || std::chrono::steady_clock::now() >= deadline)
            return false;
        if (whileWaiting)
            whileWaiting();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return true;
    };
#ifdef RENAME_EXCHANGE
    for (;;) {
        if (::renameat2(folder.get(), tempName.c_str(), folder.get(), name.c_str(), flags) == 0)
            return true;
        if (errno == EEXIST) // RENAME_NOREPLACE: someone made a file at the name meanwhile
            throw RecordFileReplaced(shownPath);
        if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)
            break;
        if (!busy(errno))
            renameFailed(errno);
    }
#else
    (void)flags;
#endif
    // No such rename on this file system: the look at the name just made has to do.
    while (::renameat(folder.get(), tempName.c_str(), folder.get(), name.c_str()) != 0)
        if (!busy(errno))
            renameFailed(errno);
    return false;
}

void RecordFile::Impl::renameFailed(int error) const
{
    // The new text or the old file went from its name meanwhile: only a copy whose lock was
    // broken by hand does that, and the registration is made again on what it left.
    if (error == ENOENT)
        throw RecordFileReplaced(shownPath);
    if (error == EBUSY)
        throw FileCreateError(shownPath, Reason(Cause::HeldOpenForReplace), ErrorKind::HeldOpen,
                              systemError(error));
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
    // The file read, unwritten since (the exchange itself changes only its change time).
    if (sameFile(displaced, opened) && displaced.st_size == opened.st_size
        && stampOf(displaced).modified == stampOf(opened).modified) {
        (void)::unlinkat(folder.get(), tempName.c_str(), 0);
        return;
    }
    if (::renameat2(folder.get(), tempName.c_str(), folder.get(), name.c_str(), RENAME_EXCHANGE)
        != 0) {
        // This copy's text at the name, the other text beside it under a name no save touches:
        // both kept, and said so.
        const int error = errno;
        const std::string aside = keepAside(tempName);
        throw FileCreateError(shownPath,
                              keptAsideReason(inFolder(aside.empty() ? tempName : aside)),
                              ErrorKind::CannotCreate, systemError(error));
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

// A fresh "<name>.saving.XXXXXX": the name a person may be told of, "<name>.saving", is given
// only once the text is complete and synced.
Descriptor RecordFile::Impl::createTemporary(std::string &tempName) const
{
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device entropy;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    Descriptor temp;
    errno = EEXIST;
    for (int attempt = 0; !temp.valid() && errno == EEXIST && attempt < 100; ++attempt) {
        tempName = name + ".saving.";
        for (int i = 0; i < 6; ++i)
            tempName += letters[pick(entropy)];
        temp = openNoFollow(folder.get(), tempName, O_RDWR | O_CREAT | O_EXCL, 0600);
    }
    if (!temp.valid())
        throw FileCreateError(shownPath, systemError(errno));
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
    // all that is left of its records, and the missing file's message names it.
    if (standing)
        clearLeftovers(bytes);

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
    if (::fchown(temp.get(), opened.st_uid, opened.st_gid) != 0
        && ::fchown(temp.get(), static_cast<uid_t>(-1), opened.st_gid) != 0) {
        // Not a member of the file's group: the access below is carried whatever the group.
    }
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
    // With another owner or group, some user might still come out otherwise (a member of the
    // new group who matched another entry): then no save rather than a changed right.
    if (made.st_uid != opened.st_uid || made.st_gid != opened.st_gid) {
        const std::optional<Access> after = accessOf(temp.get());
        if (!after
            || !sameForEveryone(
                *after, *before, [](unsigned perms) { return perms; }, true))
            fail(EPERM, Cause::AclNotCarried);
    }
    step(Step::Written);
    if (::fdatasync(temp.get()) != 0)
        fail(errno);
    struct stat written
    {
    };
    if (::fstat(temp.get(), &written) != 0)
        fail(errno);
    // Complete and on the disk: only now the name a person may be told to rename. Where one
    // stands there already (a person's, kept), the fresh name stays.
    const std::string vouched = name + ".saving";
#ifdef RENAME_NOREPLACE
    if (::renameat2(folder.get(), tempName.c_str(), folder.get(), vouched.c_str(), RENAME_NOREPLACE)
        == 0)
        tempName = vouched;
#endif
    step(Step::Synced);

    // The write may have taken a while: look again right before the rename. A lock file removed
    // by hand meanwhile no longer keeps other copies out, so the one now at the name is taken,
    // and the record file must still be the one read, unwritten since.
    bool exists = false;
    try {
        if (!lockStillAtName())
            takeLock();
        exists = stillOpenedFile();
    } catch (...) {
        removeTemp();
        throw;
    }
    // Only the lock's holder replaces, and only the very file it read.
    assert(lockFile.valid() && lockStillAtName());
    if (beforeRename)
        beforeRename();
    // Not open while it is replaced: some file systems (FUSE, file servers) will not replace a
    // file its own process has open, or hide it rather than let it go.
    file.reset();
    // The file removed by hand is made anew, but never over one that someone has put at its name
    // since: that one's records would be lost.
    if (exists) {
        exchangeWithOpened(tempName);
    } else {
        try {
            (void)renameToName(tempName, kNoReplace);
        } catch (...) {
            removeTemp();
            throw;
        }
    }
    step(Step::Renamed);
    // The rename lives in the folder: until the folder is synced, a power cut may bring back the
    // old file.
    if (::fsync(folder.get()) != 0)
        throw FileCreateError(shownPath, Reason(Cause::Unsynced), ErrorKind::CannotCreate,
                              systemError(errno));
    // What now stands at the name is ours: a second save from here replaces it in turn, and a
    // read from here reads it.
    if (::fstat(temp.get(), &opened) != 0)
        opened = written;
    file = std::move(temp);
    readSoFar = 0;
    step(Step::Saved);
}

} // namespace records
