// The lock every copy takes on "<name>.lock" for a registration.
#include "records/posix/impl.h"

#include "records/errors.h"
#include "records/posix/access.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <thread>
#include <vector>

namespace records {

namespace {

// statfs' type of every FUSE mount.
constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;

// FUSE file systems whose data lies on this machine (a block device, a folder of its own): no
// other machine reaches their files but through them, so their locks, kept here, reach every
// copy. NTFS and exFAT partitions and sticks mount as fuseblk. (fusefat is not among them: beside
// another copy's saves it served a reader a text that was no version of the file, even under
// the lock; the kernel's own FAT driver, which desktops mount sticks with, is no FUSE.)
bool keepsItsDataHere(const std::string &type)
{
    for (const char *local : { "fuseblk", "fuse.gocryptfs", "fuse.encfs" }) {
        if (type == local)
            return true;
    }
    return false;
}

// Read and write on the lock file for exactly those who may write the record file.
unsigned lockPerms(unsigned recordPerms)
{
    return (recordPerms & 2) ? 6u : 0u;
}

// The lock file's mode where the mode alone must say who writes: its maker, and the group and
// others as they write the record file.
mode_t writersMode(const Access &record)
{
    return static_cast<mode_t>(0600 | lockPerms(record.groupPerms) << 3
                               | lockPerms(record.otherPerms));
}

std::string hostName()
{
    char name[256] = {};
    return ::gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

// Who the lock file says holds its lock, where that still may be so: a copy of this system on
// this computer whose process is gone wrote it before it ended (a copy of an older version, which
// tells nothing, may hold the lock since).
Reason holderOf(int lock)
{
    char bytes[640];
    const ssize_t got = ::pread(lock, bytes, sizeof bytes, kHolderAt);
    const std::optional<Holder> holder = got > 0
        ? parseHolder(std::string_view(bytes, static_cast<std::size_t>(got)))
        : std::nullopt;
    if (!holder
        || (holder->system == "linux" && holder->host == hostName()
            && ::kill(static_cast<pid_t>(holder->process), 0) != 0 && errno == ESRCH))
        return {};
    return holderReason(*holder);
}

using Deadline = std::chrono::steady_clock::time_point;

// Locks byte 0 of the lock file (type F_WRLCK or F_RDLCK), waiting until deadline while another
// copy holds it: 0, EWOULDBLOCK where it stayed held, or the system's error. A lock of the open
// file description: dropped when the last descriptor of this opening closes, also when the
// process is killed, and never by another descriptor of the same process closing. It conflicts
// with other openings' locks in this process too, and with classic POSIX locks of other
// processes (Wine's, a file server's).
int waitForFirstByte(int lock, short type, Deadline deadline,
                     const std::function<void()> &whileWaiting)
{
    struct flock locking = firstByte(type);
    while (::fcntl(lock, F_OFD_SETLK, &locking) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK && errno != EAGAIN && errno != EACCES)
            return errno;
        if (std::chrono::steady_clock::now() >= deadline)
            return EWOULDBLOCK;
        if (whileWaiting)
            whileWaiting();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

// Locks byte 0 of the lock file for a save, waiting until deadline while another copy holds it.
void lockFirstByte(const std::filesystem::path &lockPath, int lock, Deadline deadline,
                   const std::function<void()> &whileWaiting)
{
    const int error = waitForFirstByte(lock, F_WRLCK, deadline, whileWaiting);
    if (error == EWOULDBLOCK)
        throw lockBusy(lockPath, holderOf(lock));
    if (error != 0)
        throw lockError(lockPath, systemError(error));
}

// Whether a lock file of this user's may stand: one who may write the record file, root, or the
// record file's owner.
bool trustedLockOwner(uid_t uid, const Access &record)
{
    if (uid == 0 || uid == ::geteuid() || uid == record.owner)
        return true;
    return (record.permsOf(uid, groupsOf(uid)) & 2) != 0;
}

// Whether exactly those who may write the record file may open the lock file for writing.
bool writersOnly(int lock, const Access &record)
{
    // Only the users the two files name: this runs at every registration.
    const std::optional<Access> now = accessOf(lock);
    return now && sameForEveryone(*now, record, lockPerms, false);
}

// Gives the lock file the record file's group where this process may, and read and write for
// exactly those who may write the record file, where this process owns it.
void fitLockAccess(int lock, const struct stat &lockInfo, const Access &record)
{
    if (lockInfo.st_uid != ::geteuid())
        return;
    // The record file's group where this user is a member of it; the access below is right
    // whichever group the lock file has.
    struct stat info = lockInfo;
    if (info.st_gid != record.group && ::fchown(lock, static_cast<uid_t>(-1), record.group) == 0)
        info.st_gid = record.group;
    // Always written, so that no entry a folder's default gave it lies dormant behind an empty
    // mask; where the file system keeps no ACL, the mode is all.
    if (giveAccess(lock, record.carriedTo(info.st_uid, info.st_gid, lockPerms)))
        return;
    // The writers' access cannot be carried exactly (another user's lock file on a file system
    // without ACLs): never left to this user alone, the group and others write as they write the
    // record file, which in a team's folder is the team.
    (void)::fchmod(lock, writersMode(record));
}

// Whether a found lock file open to more than the writers is so only because the file system
// gives every file the same owner and mode (a Windows partition): the record file has them.
bool modesFixedAlike(const struct statfs &where, const std::string &fuseType,
                     const struct stat &lockInfo, const struct stat &recordInfo)
{
    // Partitions and sticks of Windows' file systems keep no owner nor mode of their own: the
    // mount gives every file the same ones, and a lock file made anew would be no narrower.
    constexpr decltype(statfs::f_type) msdos = 0x4d44, exfat = 0x2011BAB0, ntfs3 = 0x7366746e,
                                       ntfs = 0x5346544e;
    const bool windowsFileSystem = where.f_type == msdos || where.f_type == exfat
        || where.f_type == ntfs3 || where.f_type == ntfs || fuseType == "fuseblk";
    return windowsFileSystem && lockInfo.st_uid == recordInfo.st_uid
        && lockInfo.st_gid == recordInfo.st_gid
        && (lockInfo.st_mode & 07777) == (recordInfo.st_mode & 07777);
}

// Makes the lock file whole: with its owner, group and access before it has its name.
Descriptor createLockFile(int folder, const std::string &lockEntry, const Access &record)
{
#ifdef O_TMPFILE
    // Unnamed until it has its owner, group and access: a copy ended at any moment leaves no
    // lock file, or a right one.
    Descriptor made(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    struct stat info
    {
    };
    if (made.valid() && ::fstat(made.get(), &info) == 0) {
        fitLockAccess(made.get(), info, record);
        const int error = linkUnnamed(made.get(), folder, lockEntry.c_str());
        if (error == 0)
            return made;
        if (error == EEXIST) {
            errno = EEXIST;
            return Descriptor(); // another copy made one meanwhile
        }
    }
#endif
    // No unnamed files on this file system: made at its name, at once given the writers' bits as
    // the mode says them (a copy ended here leaves the narrow file that the next writer remakes),
    // then its exact access.
    Descriptor named = openNoFollow(folder, lockEntry, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (named.valid())
        (void)::fchmod(named.get(), writersMode(record));
    struct stat namedInfo
    {
    };
    if (named.valid() && ::fstat(named.get(), &namedInfo) == 0)
        fitLockAccess(named.get(), namedInfo, record);
    return named;
}

// Removes what a stranger put at entry, where this user may: true once it is gone.
bool removePlanted(int folder, const std::string &entry, const struct stat &planted)
{
    struct stat there
    {
    };
    if (::fstatat(folder, entry.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT; // gone meanwhile
    if (!sameFile(there, planted))
        return true; // replaced meanwhile: look again
    return ::unlinkat(folder, entry.c_str(), S_ISDIR(there.st_mode) ? AT_REMOVEDIR : 0) == 0;
}

// Who made what stands at the lock's name, for the box that names them.
Reason plantedReason(uid_t owner)
{
    const std::optional<User> user = userOf(owner);
    return { .user = user ? user->name : std::string(), .userId = owner };
}

} // namespace

void RecordFile::Impl::tellHolder() const
{
    // The user's name looked up once (a user database on the network may take a while to
    // answer); the process asked each time, as a forked copy is another.
    static thread_local std::pair<uid_t, std::string> known { static_cast<uid_t>(-1), {} };
    if (known.first != ::geteuid()) {
        const std::optional<User> user = userOf(::geteuid());
        known = { ::geteuid(), user ? user->name : std::to_string(::geteuid()) };
    }
    const std::string &userName = known.second;
    const std::string record =
        holderRecord({ "linux", static_cast<std::uint64_t>(::getpid()), userName, hostName() });
    // Nothing depends on it: a lock file that cannot take it locks as well.
    if (::pwrite(lockFile.get(), record.data(), record.size(), kHolderAt)
        == static_cast<ssize_t>(record.size()))
        (void)::ftruncate(lockFile.get(), static_cast<off_t>(kHolderAt + record.size()));
}

std::shared_ptr<void> RecordFile::Impl::awaitSaver(const std::filesystem::path &path,
                                                   std::chrono::milliseconds timeout,
                                                   const std::function<void()> &whileWaiting)
{
    std::filesystem::path lockPath = path;
    lockPath += ".lock";
    // A read lock waits for a saver's write lock, and needs no more than the right to read.
    Descriptor lock(
        ::open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!lock.valid())
        return nullptr;
    if (waitForFirstByte(lock.get(), F_RDLCK, std::chrono::steady_clock::now() + timeout,
                         whileWaiting)
        != 0)
        return nullptr;
    return std::make_shared<Descriptor>(std::move(lock)); // let go as the descriptor closes
}

bool RecordFile::Impl::reopen()
{
    Descriptor now = openNoFollow(folder.get(), name, O_RDONLY);
    if (!now.valid()) {
        if (errno == ENOENT)
            return false; // removed by hand: the save makes it anew from what was read
        if (errno == ELOOP)
            throw openError(shownPath, ErrorKind::Replaced);
        throw openError(shownPath, systemError(errno));
    }
    file = std::move(now);
    checkOpened();
    readSoFar = 0;
    return true;
}

std::chrono::nanoseconds RecordFile::Impl::unchangedFor() const
{
    // The change time, which no program can set back as it can the modification time.
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto since = [](const timespec &time) {
        return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
    };
#ifdef __APPLE__
    return since(now) - since(opened.st_ctimespec);
#else
    return since(now) - since(opened.st_ctim);
#endif
}

bool RecordFile::Impl::steady() const
{
    struct stat now
    {
    };
    if (!file.valid() || ::fstat(file.get(), &now) != 0)
        return false;
    return records::stampOf(now) == records::stampOf(opened); // the size, and the change time
}

bool RecordFile::Impl::lockOnce(Deadline deadline)
{
    lockFile.reset();
    const std::string lockEntry = name + ".lock";
    const std::filesystem::path lockPath = inFolder(lockEntry);
    const std::optional<Access> record = accessOf(file.get());
    if (!record)
        throw lockError(lockPath, systemError(errno));
    // Whoever may not write the records has nothing to lock, and makes no lock file (on a
    // read-only file system, it is told so).
    if (::faccessat(folder.get(), name.c_str(), W_OK, 0) != 0 && errno != ENOENT)
        throw createError(errno);

    // A FUSE mount of a share (sshfs, smbnetfs, a desktop's mount) keeps its locks on this
    // machine: a copy on another machine, or on the server's own folder, would never see them.
    // Where the type does not say the data lies here, it may be such a mount.
    struct statfs where
    {
    };
    const bool fuse = ::fstatfs(folder.get(), &where) == 0 && where.f_type == kFuseMagic;
    const std::string fuseType = fuse ? fileSystemType(folder.get()) : std::string();
    if (fuse && !keepsItsDataHere(fuseType)) {
        throw lockError(lockPath, ErrorKind::LockStaysHere,
                        { .text = fuseType.empty() ? "fuse" : fuseType });
    }

    // Open for writing, as a write lock needs: only the record file's writers can. An existing
    // file is opened without O_CREAT, which a sticky folder may refuse for another user's file;
    // a new one is made whole before it has its name.
    Descriptor candidate = openNoFollow(folder.get(), lockEntry, O_RDWR);
    bool created = false;
    if (!candidate.valid() && errno == ENOENT) {
        candidate = createLockFile(folder.get(), lockEntry, *record);
        created = candidate.valid();
    }
    struct stat info
    {
    };
    // What is in the way goes where the folder lets this user remove it, and is made anew (try
    // again); else whoever put it there is named.
    const auto removeOrName = [&](ErrorKind kind) {
        candidate.reset();
        if (!removePlanted(folder.get(), lockEntry, info))
            throw lockError(lockPath, kind, plantedReason(info.st_uid));
        return false;
    };
    if (!candidate.valid()) {
        const int error = errno;
        if (error == EEXIST || error == ENOENT)
            return false;
        // A read-only folder, say: no registration. Something that is no regular file, or a
        // file this user may not open: whoever put it there decides whether it is in the way or
        // was planted.
        if (::fstatat(folder.get(), lockEntry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            throw markedError(error).value_or(lockError(lockPath, systemError(error)));
        if (!trustedLockOwner(info.st_uid, *record))
            return removeOrName(ErrorKind::LockPlanted);
        if (!S_ISREG(info.st_mode))
            throw lockError(lockPath, ErrorKind::LockNotRegular, notRegular(info.st_mode));
        // A writer's lock file that this user, a writer too, may not open is narrower than the
        // writers (a copy killed while it gave a new one its access, where the file system has
        // no unnamed files). A copy that holds it finds its lock gone from the name before it
        // saves.
        if (error == EACCES)
            return removeOrName(ErrorKind::LockNarrow);
        throw markedError(error).value_or(lockError(lockPath, systemError(error)));
    }
    if (::fstat(candidate.get(), &info) != 0)
        throw lockError(lockPath, systemError(errno));
    // Made by someone who may not write the record file: a lock that stranger could hold for
    // ever.
    if (!trustedLockOwner(info.st_uid, *record))
        return removeOrName(ErrorKind::LockPlanted);
    if (!S_ISREG(info.st_mode))
        throw lockError(lockPath, ErrorKind::LockNotRegular, notRegular(info.st_mode));
    // Owner, group and access are set only on a lock file this copy makes: one found standing
    // may be a hard link to another of the owner's files, put there by someone who may link it,
    // and its rights must never be touched. Such a one, or one open to others than the record
    // file's writers, is removed under its own lock (no copy holding it is cut off) and made
    // anew; where the folder keeps it, it is locked as it stands, untouched.
    if (!created
        && (info.st_nlink != 1
            || (!writersOnly(candidate.get(), *record)
                && !modesFixedAlike(where, fuseType, info, opened)))) {
        lockFirstByte(lockPath, candidate.get(), deadline, whileWaiting);
        if (removePlanted(folder.get(), lockEntry, info))
            return false;
    }
    lockFirstByte(lockPath, candidate.get(), deadline, whileWaiting);
    lockFile = std::move(candidate);
    locked = info;
    lockedName = lockEntry;
    return true;
}

bool RecordFile::Impl::lockAtName() const
{
    struct stat there
    {
    };
    return lockFile.valid()
        && ::fstatat(folder.get(), lockedName.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0
        && sameFile(there, locked);
}

} // namespace records
