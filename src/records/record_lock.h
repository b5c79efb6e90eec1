#pragma once

#include <QString>

#include <chrono>
#include <memory>

namespace records {

// A lock shared by every running copy of the program, held from the load of a lookup to the end
// of the save that registers a person, so that no copy overwrites a line another copy just saved.
// It lives on a lock file beside the record file. The system drops it when its holder ends, even
// when killed, so a crashed copy never blocks the others.
class RecordFileLock
{
public:
    // Waits up to timeout for the lock and throws RecordLockBusy when it stays taken. Where no
    // lock file can be made (a read-only folder, say) nothing is locked: reading still works
    // there, and a save in such a place fails on its own.
    explicit RecordFileLock(const QString &recordPath,
                            std::chrono::milliseconds timeout = std::chrono::seconds(5));
    ~RecordFileLock();

    RecordFileLock(const RecordFileLock &) = delete;
    RecordFileLock &operator=(const RecordFileLock &) = delete;

    [[nodiscard]] bool held() const { return handle != nullptr; }

private:
    class Handle;
    std::unique_ptr<Handle> handle;
};

} // namespace records
