#include "records/errors.h"
#include "records/record_file_backend.h"

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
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

} // namespace

struct RecordFile::Impl::State
{
    State(const std::filesystem::path &path, std::chrono::milliseconds lockTimeout);

    std::size_t read(char *into, std::size_t size);
    void replace(std::string_view bytes, std::size_t unchangedPrefix);

    // Opens the file through the user's name and finds the folder that holds it. False when the
    // file found there is no longer the one opened.
    bool openFollowingLinks();
    // Reads the identity, size and kind of the open file, failing as the load must.
    void checkOpened();
    void takeLock(std::chrono::milliseconds timeout);
    // Throws FileCreateError when something other than the opened file stands at its name.
    // Gives false when nothing does: the file was removed by hand.
    bool stillOpenedFile() const;
    void clearLeftovers() const;
    Descriptor createTemporary(std::string &tempName) const;
    // Shares the first bytes of the opened file with temp where the file system can, and the
    // file has not changed since it was opened: how many it shares, 0 where it cannot.
    std::size_t shareUnchanged(int temp, std::size_t unchangedPrefix) const;
    [[nodiscard]] std::filesystem::path inFolder(const std::string &entry) const;

    const std::filesystem::path shownPath;
    Descriptor folder; // of the file actually opened
    std::string folderName;
    std::string name; // of the file in that folder
    Descriptor file; // open for reading
    struct stat opened
    {
    };
    Descriptor lock; // locked, or not valid
    std::uint64_t readSoFar = 0;
    // Bytes known to be as read earlier, through another opening, by the file's stamp.
    std::uint64_t vouchedFor = 0;
    std::string lockProblem; // why there is no lock, when there is none
};

RecordFile::Impl::State::State(const std::filesystem::path &path,
                               std::chrono::milliseconds lockTimeout)
    : shownPath(path)
{
    // Another copy may replace the file between the open and the look at its folder: then look
    // again. Only something that keeps swapping it makes this give up.
    for (int attempt = 0; !openFollowingLinks(); ++attempt) {
        if (attempt == 20)
            throw FileOpenError(path, replacedReason());
    }
    takeLock(lockTimeout);

    // Another copy may have replaced the file while this one waited for the lock: read what now
    // stands at the name, which from here on is only ever looked at relative to its folder.
    file = openNoFollow(folder.get(), name, O_RDONLY);
    if (!file.valid())
        throw FileOpenError(path, errno == ELOOP ? replacedReason() : systemReason(errno));
    checkOpened();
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
    const char *encoded = path.c_str();
    file = Descriptor(::open(encoded, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) {
        const int error = errno;
        struct stat kind
        {
        };
        // A socket cannot be opened at all; say what it is rather than "no such device".
        if (error == ENXIO && ::stat(encoded, &kind) == 0 && !S_ISREG(kind.st_mode))
            throw FileOpenError(path, notRegular(kind.st_mode));
        throw FileOpenError(path, systemReason(error));
    }
    checkOpened();

    char *resolved = ::realpath(encoded, nullptr);
    if (!resolved) {
        if (errno == ENOENT)
            return false;
        throw FileOpenError(path, systemReason(errno));
    }
    const std::string full(resolved);
    std::free(resolved);
    const std::size_t slash = full.rfind('/');
    folderName = slash == 0 ? std::string("/") : full.substr(0, slash);
    name = full.substr(slash + 1);
    folder = Descriptor(::open(folderName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        throw FileOpenError(path, systemReason(errno));
    // The folder found must hold the very file opened, not one put in its place since.
    struct stat there
    {
    };
    return ::fstatat(folder.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0
        && sameFile(there, opened);
}

std::filesystem::path RecordFile::Impl::State::inFolder(const std::string &entry) const
{
    return std::filesystem::path(folderName) / entry;
}

void RecordFile::Impl::State::takeLock(std::chrono::milliseconds timeout)
{
    const std::string lockName = name + ".lock";
    const std::filesystem::path lockPath = inFolder(lockName);
    // Read-only is enough for flock(), and opens a lock file that another user created. An
    // existing file is opened without O_CREAT, which a sticky folder may refuse for another
    // user's file; a new one with O_EXCL, so that nothing is ever created through a link.
    Descriptor candidate;
    for (int attempt = 0; attempt < 100 && !candidate.valid(); ++attempt) {
        candidate = openNoFollow(folder.get(), lockName, O_RDONLY);
        if (!candidate.valid() && errno == ENOENT)
            candidate = openNoFollow(folder.get(), lockName, O_RDONLY | O_CREAT | O_EXCL, 0666);
        if (candidate.valid() || errno == EEXIST || errno == ENOENT)
            continue;
        if (errno == ELOOP)
            throw RecordLockError(lockPath, notRegularReason(FileKind::Link));
        if (errno == EISDIR)
            throw RecordLockError(lockPath, notRegularReason(FileKind::Folder));
        // No lock file can be had here (a read-only folder, say): reading still works.
        lockProblem = systemReason(errno);
        return;
    }
    if (!candidate.valid()) {
        lockProblem = systemReason(errno);
        return;
    }
    struct stat kind
    {
    };
    if (::fstat(candidate.get(), &kind) != 0) {
        lockProblem = systemReason(errno);
        return;
    }
    if (!S_ISREG(kind.st_mode))
        throw RecordLockError(lockPath, notRegular(kind.st_mode));

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (::flock(candidate.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) {
            lockProblem = systemReason(errno);
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            throw RecordLockBusy(shownPath);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    lock = std::move(candidate);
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
    if (!sameFile(there, opened))
        throw FileCreateError(shownPath, replacedReason());
    return true;
}

// Temporary files of copies killed while saving: ours by name and owner, and only a lock holder
// ever makes them, so none of them is still being written.
void RecordFile::Impl::State::clearLeftovers() const
{
    const std::string fixed = name + ".saving";
    const std::string prefix = fixed + ".";
    const auto clear = [this](const char *entry) {
        struct stat info
        {
        };
        if (::fstatat(folder.get(), entry, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)
            && info.st_uid == ::geteuid())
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

// The usual temporary name, or, where something that is not ours stands there, a fresh one.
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

void RecordFile::Impl::State::replace(std::string_view bytes, std::size_t unchangedPrefix)
{
    if (!lock.valid())
        throw RecordLockError(inFolder(name + ".lock"), lockProblem);
    // A read-only record file stays unwritten, as it would be if written in place.
    if (stillOpenedFile() && ::faccessat(folder.get(), name.c_str(), W_OK, 0) != 0)
        throw FileCreateError(shownPath, systemReason(errno));
    clearLeftovers();

    std::string tempName;
    Descriptor temp = createTemporary(tempName);
    const auto fail = [&](int error) {
        temp.reset();
        ::unlinkat(folder.get(), tempName.c_str(), 0);
        throw FileCreateError(shownPath, systemReason(error));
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
    // file's group at least the group), then the mode, which a change of owner may have cleared.
    if (::fchown(temp.get(), opened.st_uid, opened.st_gid) != 0
        && ::fchown(temp.get(), static_cast<uid_t>(-1), opened.st_gid) != 0) {
        // Neither: the new file is the saving user's, as any file that user makes.
    }
    if (::fchmod(temp.get(), opened.st_mode & 07777) != 0)
        fail(errno);
    if (::fdatasync(temp.get()) != 0)
        fail(errno);
    struct stat written
    {
    };
    if (::fstat(temp.get(), &written) != 0)
        fail(errno);
    if (const int error = temp.reset(); error != 0)
        fail(error);

    // The write may have taken a while: look again right before the rename.
    try {
        (void)stillOpenedFile();
    } catch (...) {
        ::unlinkat(folder.get(), tempName.c_str(), 0);
        throw;
    }
    if (::renameat(folder.get(), tempName.c_str(), folder.get(), name.c_str()) != 0)
        fail(errno);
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

bool RecordFile::Impl::locked() const
{
    return state->lock.valid();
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

} // namespace records
