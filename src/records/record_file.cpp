#include "records/record_file.h"

#include "records/errors.h"

#include <QFile>
#include <QThread>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#else
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#endif

namespace records {

#ifdef Q_OS_UNIX

namespace {

// Said when the name no longer refers to the file that was opened.
QString replacedReason()
{
    return QStringLiteral("файл подменён другим, пока программа с ним работала");
}

// The system's text for an error, in Russian where the system has Russian texts, whatever the
// user's locale: every other text of the program is Russian.
QString systemReason(int error)
{
#ifdef __GLIBC__
    static const locale_t russian = ::newlocale(LC_ALL_MASK, "ru_RU.UTF-8", locale_t {});
    if (russian)
        return QString::fromUtf8(::strerror_l(error, russian));
#endif
    return QString::fromLocal8Bit(std::strerror(error));
}

// Why a file of this kind cannot be read or locked as a record file or a lock file.
QString notRegularReason(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("это папка, а не обычный файл");
    if (S_ISLNK(mode))
        return QStringLiteral("это символическая ссылка, а не обычный файл");
    if (S_ISFIFO(mode))
        return QStringLiteral("это канал (FIFO), а не обычный файл");
    if (S_ISSOCK(mode))
        return QStringLiteral("это сокет, а не обычный файл");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("это устройство, а не обычный файл");
    return QStringLiteral("это не обычный файл");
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

class RecordFile::Impl
{
public:
    Impl(const QString &path, std::chrono::milliseconds lockTimeout);

    std::size_t read(char *into, std::size_t size);
    void replace(std::string_view bytes);

    QString shownPath; // as the caller named it
    struct stat opened
    {
    };
    Descriptor lock; // locked, or not valid

private:
    // Opens the file through the user's name and finds the folder that holds it. False when the
    // file found there is no longer the one opened.
    bool openFollowingLinks(const QString &path);
    // Reads the identity, size and kind of the open file, failing as the load must.
    void checkOpened();
    void takeLock(std::chrono::milliseconds timeout);
    // Throws FileCreateError when something other than the opened file stands at its name.
    // Gives false when nothing does: the file was removed by hand.
    bool stillOpenedFile() const;
    void clearLeftovers() const;
    Descriptor createTemporary(std::string &tempName) const;
    [[nodiscard]] QString inFolder(const std::string &entry) const;

    Descriptor folder; // of the file actually opened
    std::string folderName;
    std::string name; // of the file in that folder
    Descriptor file; // open for reading
    std::uint64_t readSoFar = 0;
    QString lockProblem; // why there is no lock, when there is none
};

RecordFile::Impl::Impl(const QString &path, std::chrono::milliseconds lockTimeout) : shownPath(path)
{
    // Another copy may replace the file between the open and the look at its folder: then look
    // again. Only something that keeps swapping it makes this give up.
    for (int attempt = 0; !openFollowingLinks(path); ++attempt) {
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

void RecordFile::Impl::checkOpened()
{
    if (::fstat(file.get(), &opened) != 0)
        throw FileOpenError(shownPath, systemReason(errno));
    if (!S_ISREG(opened.st_mode))
        throw FileOpenError(shownPath, notRegularReason(opened.st_mode));
    if (static_cast<std::uint64_t>(opened.st_size) > kMaxRecordFileSize)
        throw CapacityError();
    // Reading a regular file never waits anyway; the flag only kept the open from blocking.
    ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
}

bool RecordFile::Impl::openFollowingLinks(const QString &path)
{
    // The user's name for the file, links and all: the only place a link is followed.
    const QByteArray encoded = QFile::encodeName(path);
    file = Descriptor(::open(encoded.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) {
        const int error = errno;
        struct stat kind
        {
        };
        // A socket cannot be opened at all; say what it is rather than "no such device".
        if (error == ENXIO && ::stat(encoded.constData(), &kind) == 0 && !S_ISREG(kind.st_mode))
            throw FileOpenError(path, notRegularReason(kind.st_mode));
        throw FileOpenError(path, systemReason(error));
    }
    checkOpened();

    char *resolved = ::realpath(encoded.constData(), nullptr);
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

QString RecordFile::Impl::inFolder(const std::string &entry) const
{
    return QFile::decodeName(
        QByteArray::fromStdString(folderName == "/" ? "/" + entry : folderName + "/" + entry));
}

void RecordFile::Impl::takeLock(std::chrono::milliseconds timeout)
{
    const std::string lockName = name + ".lock";
    const QString lockPath = inFolder(lockName);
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
            throw RecordLockError(lockPath, notRegularReason(S_IFLNK));
        if (errno == EISDIR)
            throw RecordLockError(lockPath, notRegularReason(S_IFDIR));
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
        throw RecordLockError(lockPath, notRegularReason(kind.st_mode));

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
        QThread::msleep(10);
    }
    lock = std::move(candidate);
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
            throw FileOpenError(shownPath, systemReason(errno));
        readSoFar += static_cast<std::uint64_t>(n);
        if (readSoFar > kMaxRecordFileSize)
            throw CapacityError();
        return static_cast<std::size_t>(n);
    }
}

bool RecordFile::Impl::stillOpenedFile() const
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
void RecordFile::Impl::clearLeftovers() const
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
        throw FileCreateError(shownPath, systemReason(errno));
    return temp;
}

void RecordFile::Impl::replace(std::string_view bytes)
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
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t n = ::write(temp.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(n < 0 ? errno : ENOSPC);
        written += static_cast<std::size_t>(n);
    }
    // Owner and group as before where this process may set them (root both, a member of the
    // file's group at least the group), then the mode, which a change of owner may have cleared.
    if (::fchown(temp.get(), opened.st_uid, opened.st_gid) != 0)
        (void)::fchown(temp.get(), static_cast<uid_t>(-1), opened.st_gid);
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

#else

// Elsewhere Qt's files: a lock file that recognises the lock of a copy that no longer runs, and
// a save file that replaces the record file when complete, never writing it in place.
class RecordFile::Impl
{
public:
    Impl(const QString &path, std::chrono::milliseconds lockTimeout)
        : shownPath(path), file(path), lockFile(QFileInfo(path).canonicalFilePath() + ".lock")
    {
        const QFileInfo info(path);
        if (info.exists() && !info.isFile())
            throw FileOpenError(path, QStringLiteral("это не обычный файл"));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            throw FileOpenError(path, file.errorString());
        if (static_cast<std::uint64_t>(file.size()) > kMaxRecordFileSize)
            throw CapacityError();
        target = QFileInfo(path).canonicalFilePath();
        lockFile.setStaleLockTime(std::chrono::seconds(3));
        if (lockFile.tryLock(lockTimeout))
            return;
        if (lockFile.error() == QLockFile::LockFailedError)
            throw RecordLockBusy(path);
        lockProblem = QStringLiteral("файл блокировки не создаётся");
    }

    std::size_t read(char *into, std::size_t size)
    {
        const qint64 n = file.read(into, static_cast<qint64>(size));
        if (n < 0)
            throw FileOpenError(shownPath, file.errorString());
        readSoFar += static_cast<std::uint64_t>(n);
        if (readSoFar > kMaxRecordFileSize)
            throw CapacityError();
        return static_cast<std::size_t>(n);
    }

    void replace(std::string_view bytes)
    {
        if (!lockFile.isLocked())
            throw RecordLockError(lockFile.fileName(), lockProblem);
        QSaveFile saved(target);
        saved.setDirectWriteFallback(false);
        if (!saved.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            throw FileCreateError(shownPath, saved.errorString());
        const auto size = static_cast<qint64>(bytes.size());
        if (size > 0 && saved.write(bytes.data(), size) != size) {
            const QString reason = saved.errorString();
            saved.cancelWriting();
            throw FileCreateError(shownPath, reason);
        }
        if (!saved.commit())
            throw FileCreateError(shownPath, saved.errorString());
    }

    QString shownPath;
    QFile file;
    QString target;
    QLockFile lockFile;
    QString lockProblem;
    std::uint64_t readSoFar = 0;
};

#endif

RecordFile::RecordFile(const QString &path, std::chrono::milliseconds lockTimeout)
    : impl(std::make_unique<Impl>(path, lockTimeout))
{ }

RecordFile::~RecordFile() = default;

const QString &RecordFile::path() const
{
    return impl->shownPath;
}

std::uint64_t RecordFile::size() const
{
#ifdef Q_OS_UNIX
    return static_cast<std::uint64_t>(impl->opened.st_size);
#else
    return static_cast<std::uint64_t>(impl->file.size());
#endif
}

std::size_t RecordFile::read(char *into, std::size_t size)
{
    return impl->read(into, size);
}

bool RecordFile::locked() const
{
#ifdef Q_OS_UNIX
    return impl->lock.valid();
#else
    return impl->lockFile.isLocked();
#endif
}

void RecordFile::replace(std::string_view bytes)
{
    impl->replace(bytes);
}

} // namespace records
