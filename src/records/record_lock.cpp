#include "records/record_lock.h"

#include "records/errors.h"

#include <QLockFile>

namespace records {

RecordFileLock::RecordFileLock(const QString &recordPath, std::chrono::milliseconds timeout)
    : lock(std::make_unique<QLockFile>(recordPath + QStringLiteral(".lock")))
{
    // A click holds the lock for well under a second; a lock this old belongs to a copy that hung.
    lock->setStaleLockTime(std::chrono::seconds(10));
    isHeld = lock->tryLock(timeout);
    if (!isHeld && lock->error() == QLockFile::LockFailedError)
        throw RecordLockBusy(recordPath);
}

RecordFileLock::~RecordFileLock()
{
    if (isHeld)
        lock->unlock();
}

} // namespace records
