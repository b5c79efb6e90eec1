// The record file's protocol, the same for every copy on every system; each back-end follows it.
//
// 1. Lookup. Open dat.tsx by name and read it whole without any lock. The read counts only where
//    the file stayed steady across it (same size and change time before and after) and its last
//    line ends with a line break; else it is read again, within the lock timeout, and where it
//    never settles the click says another program is writing the file. A line without a break
//    that stays as it is across a second read counts too (a file a person saved so).
//    After: the text read is one whole version of the file.
// 2. Lock. An exclusive byte-range lock on byte 0 of dat.tsx.lock: an open-file-description
//    lock on Linux, LockFileEx on Windows. Both reach file servers (Samba maps Windows clients'
//    locks to POSIX locks on the server, the kernel's NFS and SMB clients send them on) and
//    exclude each other under Wine, which takes POSIX locks. The record file itself is never the
//    lock, and the choice never depends on its mode. On a FUSE mount, whose locks stay on the
//    machine that takes them, no lock is taken and no registration made (lookups go on).
//    After: no other copy, on any machine, is between its steps 3 and 6.
// 3. Read again. Under the lock dat.tsx is opened afresh and read whole, steadily, as in 1, and
//    the person looked up again: another copy may have registered them meanwhile. Nothing
//    decided before the lock is kept.
//    After: the text is what every copy's last save left; the person is new.
// 4. Write. Leftovers of copies that ended while saving are removed where every record they
//    hold stands in the new text, else kept as dat.tsx.conflict-<time>. The new text goes to a
//    fresh dat.tsx.saving.XXXXXX, which takes the old file's owner and access, and is synced;
//    only then is it renamed to dat.tsx.saving, the one name a person is ever told to use.
//    After: dat.tsx.saving, where it stands, is complete and on the disk.
// 5. Replace. Right before it, dat.tsx must still be the file read in 3 (the same file, size
//    and times); else another program wrote it, and the registration starts again at 3. The
//    read handle is closed, and dat.tsx.saving takes dat.tsx's place in one step (exchanged on
//    Linux, so that the displaced file can be checked once more and put back where it changed).
//    A busy file (EBUSY, a sharing violation) is waited for within the lock timeout.
//    After: dat.tsx holds the new text; it never stood empty or missing.
// 6. Sync the folder and let go of the lock.
//    After: the verdict shown is on the disk.
#ifdef _WIN32
#include "records/win32/impl.h"
#else
#include "records/posix/impl.h"
#endif

#include "records/errors.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <utility>

namespace records {

namespace {

std::uint64_t nextOpening()
{
    static std::atomic<std::uint64_t> openings { 0 };
    return ++openings;
}

} // namespace

RecordFile::RecordFile(const std::filesystem::path &path, std::chrono::milliseconds lockTimeout)
    : impl(std::make_unique<Impl>(path, lockTimeout)), serial(nextOpening())
{ }

RecordFile::~RecordFile() = default;

const std::filesystem::path &RecordFile::path() const
{
    return impl->shownPath;
}

std::uint64_t RecordFile::size() const
{
    return impl->size();
}

std::size_t RecordFile::read(char *into, std::size_t size)
{
    return impl->read(into, size);
}

LockOutcome RecordFile::lock(const std::function<void()> &whileWaiting)
{
    impl->whileWaiting = whileWaiting;
    impl->takeLock();
    const LockOutcome outcome = reopen() ? LockOutcome::Reopened : LockOutcome::Removed;
    step(Step::Locked);
    return outcome;
}

bool RecordFile::reopen()
{
    if (!impl->reopen())
        return false;
    serial = nextOpening();
    return true;
}

bool RecordFile::steady() const
{
    return impl->steady();
}

void RecordFile::setStepHook(std::function<void(Step)> hook)
{
    impl->stepHook = std::move(hook);
}

void RecordFile::step(Step reached) const
{
    impl->step(reached);
}

bool RecordFile::locked() const
{
    return impl->lockFile.valid();
}

void RecordFile::replace(std::string_view bytes, std::size_t unchangedPrefix)
{
    // A file the program could not read back would stop every later click.
    if (bytes.size() > kMaxRecordFileSize)
        throw CapacityError();
    if (!locked())
        impl->takeLock();
    assert(locked()); // no copy writes but the lock's holder
    impl->replace(bytes, std::min(unchangedPrefix, bytes.size()));
}

void RecordFile::setBeforeRename(std::function<void()> hook)
{
    impl->beforeRename = std::move(hook);
}

#ifndef _WIN32
void RecordFile::setAfterExchange(std::function<void()> hook)
{
    impl->afterExchange = std::move(hook);
}
#endif

} // namespace records
