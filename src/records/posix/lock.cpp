// The lock every copy takes on "<name>.lock" for a registration.
#include "records/posix/impl.h"

#include "records/errors.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <thread>

namespace records {

namespace {

// The ACL a lock file gets beside a record file with this ACL: read and write for each entry
// that may write, nothing for the others. Entries are a 4-byte header, then 8 bytes each: tag,
// permissions, id.
std::string lockAcl(std::string acl)
{
    constexpr unsigned char write = 2, readWrite = 6;
    for (std::size_t at = 4; at + 8 <= acl.size(); at += 8) {
        const bool writes = static_cast<unsigned char>(acl[at + 2]) & write;
        acl[at + 2] = static_cast<char>(writes ? readWrite : 0);
        acl[at + 3] = 0;
    }
    return acl;
}

} // namespace

LockOutcome RecordFile::Impl::lock()
{
    takeLock();
    // Read without the lock: what the lookup read may have been replaced or changed since.
    struct stat there
    {
    };
    if (::fstatat(folder.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
        return LockOutcome::Unchanged; // removed by hand: the save makes it anew
    struct stat now
    {
    };
    if (sameFile(there, opened) && ::fstat(file.get(), &now) == 0
        && stampOf(now) == stampOf(opened))
        return LockOutcome::Unchanged;
    file = openNoFollow(folder.get(), name, O_RDONLY);
    if (!file.valid()) {
        if (errno == ELOOP)
            throw FileOpenError(shownPath, replacedReason(), ErrorKind::Replaced);
        throw FileOpenError(shownPath, systemError(errno));
    }
    checkOpened();
    readSoFar = 0;
    return LockOutcome::Reopened;
}

void RecordFile::Impl::fitLockAccess(int lock, const struct stat &lockInfo) const
{
    if (lockInfo.st_uid != ::geteuid())
        return;
    // Whoever may register may lock, and nobody else: a reader who could hold the lock would
    // stop every registration.
    mode_t wanted = S_IRUSR | S_IWUSR;
    if (opened.st_mode & S_IWGRP)
        wanted |= S_IRGRP | S_IWGRP;
    if (opened.st_mode & S_IWOTH)
        wanted |= S_IROTH | S_IWOTH;
    if (lockInfo.st_gid != opened.st_gid)
        (void)::fchown(lock, static_cast<uid_t>(-1), opened.st_gid); // where a member of it
    if ((lockInfo.st_mode & 07777) != wanted)
        (void)::fchmod(lock, wanted);
#ifdef __linux__
    // Users and groups named in the record file's ACL may write it too.
    std::string acl, lockHas;
    if (accessAclOf(file.get(), acl) && !acl.empty() && accessAclOf(lock, lockHas)) {
        const std::string wantedAcl = lockAcl(acl);
        if (lockHas != wantedAcl)
            (void)::fsetxattr(lock, kAccessAcl, wantedAcl.data(), wantedAcl.size(), 0);
    }
#endif
}

void RecordFile::Impl::takeLock()
{
    const std::string lockEntry = lockName();
    const std::filesystem::path lockPath = inFolder(lockEntry);
    const auto deadline = std::chrono::steady_clock::now() + lockTimeout;
    lockFile.reset();
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Read-only is enough for flock(). An existing file is opened without O_CREAT, which a
        // sticky folder may refuse for another user's file; a new one with O_EXCL, so that
        // nothing is ever created through a link.
        Descriptor candidate = openNoFollow(folder.get(), lockEntry, O_RDONLY);
        if (!candidate.valid() && errno == ENOENT)
            candidate = openNoFollow(folder.get(), lockEntry, O_RDONLY | O_CREAT | O_EXCL, 0600);
        if (!candidate.valid()) {
            if (errno == EEXIST || errno == ENOENT)
                continue;
            if (errno == ELOOP)
                throw RecordLockError(lockPath, notRegularReason(FileKind::Link));
            if (errno == EISDIR)
                throw RecordLockError(lockPath, notRegularReason(FileKind::Folder));
            // A read-only folder, or a lock file this user may not open: no registration.
            throw RecordLockError(lockPath, systemError(errno));
        }
        struct stat info
        {
        };
        if (::fstat(candidate.get(), &info) != 0)
            throw RecordLockError(lockPath, systemError(errno));
        if (!S_ISREG(info.st_mode))
            throw RecordLockError(lockPath, notRegular(info.st_mode));
        fitLockAccess(candidate.get(), info);

        while (::flock(candidate.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK)
                throw RecordLockError(lockPath, systemError(errno));
            if (std::chrono::steady_clock::now() >= deadline)
                throw RecordLockBusy(lockPath);
            if (whileWaiting)
                whileWaiting();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A lock file removed or replaced while this copy waited locks nobody out: lock the
        // one that now stands at the name.
        lockFile = std::move(candidate);
        locked = info;
        if (lockStillAtName())
            return;
        lockFile.reset();
    }
    throw RecordLockError(lockPath, replacedReason());
}

bool RecordFile::Impl::lockStillAtName() const
{
    struct stat there
    {
    };
    return lockFile.valid()
        && ::fstatat(folder.get(), lockName().c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0
        && sameFile(there, locked);
}

} // namespace records
