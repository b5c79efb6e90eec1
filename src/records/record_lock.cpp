#include "records/record_lock.h"

#include "records/errors.h"

#include <QFile>
#include <QThread>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#else
#include <QLockFile>
#endif

namespace records {

namespace {

QString lockPath(const QString &recordPath)
{
    return recordPath + QStringLiteral(".lock");
}

} // namespace

#ifdef Q_OS_UNIX

// An flock() on the lock file. The file itself stays: removing it would let two copies lock two
// different files of the same name.
class RecordFileLock::Handle
{
public:
    explicit Handle(int fd) : fd(fd) { }
    ~Handle() { ::close(fd); }

private:
    int fd;
};

RecordFileLock::RecordFileLock(const QString &recordPath, std::chrono::milliseconds timeout)
{
    const QByteArray name = QFile::encodeName(lockPath(recordPath));
    // Read-only is enough for flock(), and opens a lock file that another user created.
    const int fd = ::open(name.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            // A file system without locks: go on unlocked, as where no lock file can be made.
            ::close(fd);
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            throw RecordLockBusy(recordPath);
        }
        QThread::msleep(10);
    }
    handle = std::make_unique<Handle>(fd);
}

#else

// Elsewhere Qt's lock file, which recognises the lock of a copy that no longer runs.
class RecordFileLock::Handle
{
public:
    explicit Handle(const QString &path) : lock(path) { }
    QLockFile lock;
};

RecordFileLock::RecordFileLock(const QString &recordPath, std::chrono::milliseconds timeout)
{
    auto candidate = std::make_unique<Handle>(lockPath(recordPath));
    candidate->lock.setStaleLockTime(std::chrono::seconds(3));
    if (candidate->lock.tryLock(timeout)) {
        handle = std::move(candidate);
        return;
    }
    if (candidate->lock.error() == QLockFile::LockFailedError)
        throw RecordLockBusy(recordPath);
}

#endif

RecordFileLock::~RecordFileLock() = default;

} // namespace records
