#include "records/errors.h"
#include "records/record_file_backend.h"

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h> // FICLONERANGE
#include <sys/ioctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <utility>

namespace records {

namespace {

// The system's text for an error, in Russian where the system has Russian texts, whatever the
// user's locale: every other text of the program is Russian.
std::string systemReason(int error)
{
#ifdef __GLIBC__
    static const locale_t russian = ::newlocale(LC_ALL_MASK, "ru_RU.UTF-8", locale_t {});
    if (russian)
        return ::strerror_l(error, russian);
#endif
    return std::strerror(error);
}

// Why a file of this kind cannot be read or locked as a record file or a lock file.
std::string notRegular(mode_t mode)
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

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A descriptor that closes itself.
class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd(fd) { }
    Descriptor(Descriptor &&other) noexcept : fd(std::exchange(other.fd, -1)) { }
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        if (this != &other) {
            reset();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    ~Descriptor() { reset(); }

    [[nodiscard]] int get() const { return fd; }
    [[nodiscard]] bool valid() const { return fd >= 0; }
    // Closes now, giving the error of close() or 0.
    int reset()
    {
        const int result = fd >= 0 && ::close(fd) != 0 ? errno : 0;
        fd = -1;
        return result;
    }

private:
    int fd = -1;
};

// Opens a name in folder without following a link and without waiting on a FIFO.
Descriptor openNoFollow(int folder, const std::string &name, int flags, mode_t mode = 0)
{
    return Descriptor(::openat(folder, name.c_str(),
                               flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
}

#ifdef __linux__
constexpr const char *kAccessAcl = "system.posix_acl_access";
#endif

// The file's POSIX access ACL as the system stores it; empty where it has none, or the system
// keeps none. False, with errno, where it cannot be read.
bool accessAclOf(int fd, std::string &acl)
{
    acl.clear();
#ifdef __linux__
    acl.resize(256);
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, kAccessAcl, acl.data(), acl.size());
        if (size >= 0) {
            acl.resize(static_cast<std::size_t>(size));
            return true;
        }
        if (errno != ERANGE)
            break;
        acl.resize(acl.size() * 4);
    }
    acl.clear();
    return errno == ENODATA || errno == ENOTSUP;
#else
    (void)fd;
    return true;
#endif
}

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

struct RecordFile::Impl::State
{
    State(const std::filesystem::path &path, std::chrono::milliseconds lockTimeout);

    std::size_t read(char *into, std::size_t size);
    LockOutcome lock();
    void replace(std::string_view bytes, std::size_t unchangedPrefix);

    // Opens the file through the user's name and finds the folder that holds it. False when the
    // file found there is no longer the one opened.
    bool openFollowingLinks();
    // Reads the identity, size and kind of the open file, failing as the load must.
    void checkOpened();
    // Takes the lock on the lock file that the lock file's name leads to.
    void takeLock();
    // True while the lock file's name still leads to the file locked.
    [[nodiscard]] bool lockStillAtName() const;
    // Gives the lock file the record file's group, and read and write for exactly the classes
    // that may write the record file, where this process owns it.
    void fitLockAccess(int lockFile, const struct stat &lockInfo) const;
    // Throws RecordFileReplaced or FileCreateError when something other than the opened file
    // stands at its name. Gives false when nothing does: the file was removed by hand.
    bool stillOpenedFile() const;
    void clearLeftovers() const;
    // Puts the file at tempName in the record file's place where that place still holds the
    // file opened; false, changing nothing, where another one stands there now.
    bool exchangeIfStillOpened(const std::string &tempName) const;
    Descriptor createTemporary(std::string &tempName) const;
    // Shares the first bytes of the opened file with temp where the file system can, and the
    // file has not changed since it was opened: how many it shares, 0 where it cannot.
    std::size_t shareUnchanged(int temp, std::size_t unchangedPrefix) const;
    // Gives temp the opened file's access: permission bits without set-ID or sticky bits, and
    // its POSIX ACL, or none where it has none. False where that cannot be done.
    bool copyAccess(int temp) const;
    [[nodiscard]] std::filesystem::path inFolder(const std::string &entry) const;
    [[nodiscard]] std::string lockName() const { return name + ".lock"; }

    const std::filesystem::path shownPath;
    const std::chrono::milliseconds lockTimeout;
    std::function<void()> whileWaiting; // while waiting for the lock
    std::function<void()> beforeRename; // for tests
    Descriptor folder; // of the file actually opened
    std::filesystem::path folderName; // for messages: as reached from the working folder
    std::string name; // of the file in that folder
    Descriptor file; // open for reading
    struct stat opened
    {
    };
    Descriptor lockFile; // locked, or not valid
    struct stat locked
    {
    };
    std::uint64_t readSoFar = 0;
    // Bytes known to be as read earlier, through another opening, by the file's stamp.
    std::uint64_t vouchedFor = 0;
};

RecordFile::Impl::State::State(const std::filesystem::path &path,
                               std::chrono::milliseconds lockTimeout)
    : shownPath(path), lockTimeout(lockTimeout)
{
    // Another copy may replace the file between the open and the look at its folder: then look
    // again. Only something that keeps swapping it makes this give up.
    for (int attempt = 0; !openFollowingLinks(); ++attempt) {
        if (attempt == 20)
            throw FileOpenError(path, replacedReason());
    }
}

void RecordFile::Impl::State::checkOpened()
{
    if (::fstat(file.get(), &opened) != 0)
        throw FileOpenError(shownPath, systemReason(errno));
    if (!S_ISREG(opened.st_mode))
        throw FileOpenError(shownPath, notRegular(opened.st_mode));
    if (static_cast<std::uint64_t>(opened.st_size) > kMaxRecordFileSize)
        throw CapacityError();
    // Reading a regular file never waits anyway; the flag only kept the open from blocking.
    ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
}

bool RecordFile::Impl::State::openFollowingLinks()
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
            throw FileOpenError(path, notRegular(kind.st_mode));
        throw FileOpenError(path, systemReason(error));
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
            throw FileOpenError(path, systemReason(errno));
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
            throw FileOpenError(path, systemReason(ELOOP));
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

std::filesystem::path RecordFile::Impl::State::inFolder(const std::string &entry) const
{
    return folderName / entry;
}

LockOutcome RecordFile::Impl::State::lock()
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
    if (!file.valid())
        throw FileOpenError(shownPath, errno == ELOOP ? replacedReason() : systemReason(errno));
    checkOpened();
    readSoFar = 0;
    vouchedFor = 0;
    return LockOutcome::Reopened;
}

void RecordFile::Impl::State::fitLockAccess(int lock, const struct stat &lockInfo) const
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

void RecordFile::Impl::State::takeLock()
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
            throw RecordLockError(lockPath, systemReason(errno));
        }
        struct stat info
        {
        };
        if (::fstat(candidate.get(), &info) != 0)
            throw RecordLockError(lockPath, systemReason(errno));
        if (!S_ISREG(info.st_mode))
            throw RecordLockError(lockPath, notRegular(info.st_mode));
        fitLockAccess(candidate.get(), info);

        while (::flock(candidate.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK)
                throw RecordLockError(lockPath, systemReason(errno));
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

bool RecordFile::Impl::State::lockStillAtName() const
{
    struct stat there
    {
    };
    return lockFile.valid()
        && ::fstatat(folder.get(), lockName().c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0
        && sameFile(there, locked);
}

std::size_t RecordFile::Impl::State::read(char *into, std::size_t size)
{
    // One byte past the limit tells a file that grew beyond it while being read.
    const std::size_t allowed =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, kMaxRecordFileSize + 1 - readSoFar));
    for (;;) {
        const ssize_t n = ::read(file.get(), into, allowed);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw FileOpenError(shownPath, systemReason(errno));
        readSoFar += static_cast<std::uint64_t>(n);
        if (readSoFar > kMaxRecordFileSize)
            throw CapacityError();
        return static_cast<std::size_t>(n);
    }
}

bool RecordFile::Impl::State::stillOpenedFile() const
{
    struct stat there
    {
    };
    if (::fstatat(folder.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return false;
        throw FileCreateError(shownPath, systemReason(errno));
    }
    if (sameFile(there, opened))
        return true;
    if (S_ISREG(there.st_mode))
        throw RecordFileReplaced(shownPath);
    throw FileCreateError(shownPath, replacedReason());
}

// Temporary files of copies killed while saving: ours by name and owner, and no longer locked by
// the copy writing them, so that one still being written is never taken for a leftover.
void RecordFile::Impl::State::clearLeftovers() const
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

bool RecordFile::Impl::State::exchangeIfStillOpened(const std::string &tempName) const
{
#ifdef RENAME_EXCHANGE
    // Swapped in one step, the file displaced shows whether it was still the one opened: a check
    // and then a rename would leave a moment for another copy whose lock was broken (its lock
    // file removed by hand) to save in between, and its registration would be lost.
    if (::renameat2(folder.get(), tempName.c_str(), folder.get(), name.c_str(), RENAME_EXCHANGE)
        == 0) {
        struct stat displaced
        {
        };
        if (::fstatat(folder.get(), tempName.c_str(), &displaced, AT_SYMLINK_NOFOLLOW) == 0
            && !sameFile(displaced, opened)) {
            ::renameat2(folder.get(), tempName.c_str(), folder.get(), name.c_str(),
                        RENAME_EXCHANGE);
            return false;
        }
        ::unlinkat(folder.get(), tempName.c_str(), 0);
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        throw FileCreateError(shownPath, systemReason(errno));
#endif
    // No exchange on this file system: the check just made has to do.
    if (::renameat(folder.get(), tempName.c_str(), folder.get(), name.c_str()) != 0)
        throw FileCreateError(shownPath, systemReason(errno));
    return true;
}

// The usual temporary name, or, where something that is not ours stands there, a fresh one.
// Locked from its creation to the rename, so that no other copy clears it as a leftover.
Descriptor RecordFile::Impl::State::createTemporary(std::string &tempName) const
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
        throw FileCreateError(shownPath, systemReason(errno));
    if (::flock(temp.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::unlinkat(folder.get(), tempName.c_str(), 0);
        throw FileCreateError(shownPath, systemReason(error));
    }
    return temp;
}

std::size_t RecordFile::Impl::State::shareUnchanged(int temp, std::size_t unchangedPrefix) const
{
#ifdef FICLONERANGE
    // A reflink shares whole blocks; the rest of the prefix is written like the changed part.
    const auto block = static_cast<std::size_t>(opened.st_blksize);
    // Only what was read through this very opening, or vouched for, is known to be the same.
    unchangedPrefix = static_cast<std::size_t>(
        std::min<std::uint64_t>(unchangedPrefix, std::max(readSoFar, vouchedFor)));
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

bool RecordFile::Impl::State::copyAccess(int temp) const
{
    // Never the set-ID bits: a file anyone may write would become a program that runs as the
    // saving user. Nor the sticky bit, which means nothing on a file.
    if (::fchmod(temp, opened.st_mode & 0777) != 0)
        return false;
#ifdef __linux__
    // Set on the new file, the ACL also sets its group bits (the mask); removed, the new file has
    // just its mode, as the old one, whatever default ACL the folder gave it.
    std::string acl;
    if (!accessAclOf(file.get(), acl))
        return false;
    if (acl.empty())
        return ::fremovexattr(temp, kAccessAcl) == 0 || errno == ENODATA || errno == ENOTSUP;
    return ::fsetxattr(temp, kAccessAcl, acl.data(), acl.size(), 0) == 0;
#else
    return true;
#endif
}

void RecordFile::Impl::State::replace(std::string_view bytes, std::size_t unchangedPrefix)
{
    // A read-only record file stays unwritten, as it would be if written in place.
    if (stillOpenedFile() && ::faccessat(folder.get(), name.c_str(), W_OK, 0) != 0)
        throw FileCreateError(shownPath, systemReason(errno));
    clearLeftovers();

    std::string tempName;
    Descriptor temp = createTemporary(tempName);
    const auto removeTemp = [&] {
        temp.reset();
        ::unlinkat(folder.get(), tempName.c_str(), 0);
    };
    const auto fail = [&](int error, const std::string &reason = {}) {
        removeTemp();
        throw FileCreateError(shownPath, reason.empty() ? systemReason(error) : reason);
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
    // file's group at least the group), then the access, which a change of owner may have cleared.
    if (::fchown(temp.get(), opened.st_uid, opened.st_gid) != 0
        && ::fchown(temp.get(), static_cast<uid_t>(-1), opened.st_gid) != 0) {
        // Neither: the new file is the saving user's, as any file that user makes.
    }
    // Nobody may gain access through a save: without its ACL the file would be open to others.
    if (!copyAccess(temp.get()))
        fail(errno, aclReason());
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
    if (!exists) {
        if (::renameat(folder.get(), tempName.c_str(), folder.get(), name.c_str()) != 0)
            fail(errno);
    } else {
        bool placed = false;
        try {
            placed = exchangeIfStillOpened(tempName);
        } catch (...) {
            removeTemp();
            throw;
        }
        if (!placed) {
            removeTemp();
            throw RecordFileReplaced(shownPath);
        }
    }
    temp.reset();
    // The rename lives in the folder: until the folder is synced, a power cut may bring back the
    // old file, and the new text with it only in a leftover the next save clears.
    if (::fsync(folder.get()) != 0)
        throw FileCreateError(shownPath, systemReason(errno));
    // What now stands at the name is ours: a second save from here replaces it in turn.
    opened.st_dev = written.st_dev;
    opened.st_ino = written.st_ino;
}

RecordFile::Impl::Impl(const std::filesystem::path &path, std::chrono::milliseconds lockTimeout)
    : shownPath(path), state(std::make_unique<State>(path, lockTimeout))
{ }

RecordFile::Impl::~Impl() = default;

std::uint64_t RecordFile::Impl::size() const
{
    return static_cast<std::uint64_t>(state->opened.st_size);
}

std::size_t RecordFile::Impl::read(char *into, std::size_t size)
{
    return state->read(into, size);
}

LockOutcome RecordFile::Impl::lock(const std::function<void()> &whileWaiting)
{
    state->whileWaiting = whileWaiting;
    return state->lock();
}

void RecordFile::Impl::takeLock()
{
    state->takeLock();
}

bool RecordFile::Impl::locked() const
{
    return state->lockFile.valid();
}

bool RecordFile::Impl::stillStamped(const FileStamp &earlier)
{
    if (stamp() != earlier)
        return false;
    state->vouchedFor = earlier.size;
    return true;
}

std::optional<FileStamp> RecordFile::Impl::stamp() const
{
    struct stat now
    {
    };
    if (::fstat(state->file.get(), &now) != 0)
        return std::nullopt;
    return stampOf(now);
}

void RecordFile::Impl::replace(std::string_view bytes, std::size_t unchangedPrefix)
{
    state->replace(bytes, unchangedPrefix);
}

void RecordFile::Impl::setBeforeRename(std::function<void()> hook)
{
    state->beforeRename = std::move(hook);
}

} // namespace records
