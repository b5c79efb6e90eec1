// The record file's thin front: the protocol is in registration.cpp, the primitives in the
// back-ends.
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

// Counting up before returning means 0 is never given out, so RecordBuffer can use 0 in loadedFrom
// for a text that matches no opening. The counter is atomic, so threads opening files at once
// still get different numbers.
std::uint64_t nextOpening()
{
    static std::atomic<std::uint64_t> openings { 0 };
    return ++openings;
}

} // namespace

RecordFile::RecordFile(const std::filesystem::path &path, std::chrono::milliseconds lockTimeout)
    : impl(std::make_unique<Impl>(path, lockTimeout)), serial(nextOpening())
{ }

// Defaulted here, where Impl is a complete type, as the unique_ptr needs to delete it.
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
    takeLock();
    // Both outcomes report Step::Locked; an exception from takeLock() or reopen() leaves it
    // unreported.
    const LockOutcome outcome = reopen() ? LockOutcome::Reopened : LockOutcome::Removed;
    step(Step::Locked);
    return outcome;
}

std::shared_ptr<void> RecordFile::awaitSaver(const std::filesystem::path &path,
                                             std::chrono::milliseconds lockTimeout,
                                             const std::function<void()> &whileWaiting)
{
    return Impl::awaitSaver(path, lockTimeout, whileWaiting);
}

std::chrono::nanoseconds RecordFile::unchangedFor() const
{
    return std::max(impl->unchangedFor(), std::chrono::nanoseconds(0));
}

bool RecordFile::reopen()
{
    if (!impl->reopen())
        return false;
    // A text loaded before this no longer matches opening(), so RecordBuffer::save offers no
    // prefix for sharing until it is loaded again. A failed reopening keeps the old number.
    serial = nextOpening();
    return true;
}

bool RecordFile::steady() const
{
    return impl->steady();
}

void RecordFile::step(Step reached)
{
    // Each step follows the ones before it; a save may follow a save.
    assert(static_cast<int>(reached) > lastStep
           || (reached == Step::Written && lastStep == static_cast<int>(Step::Saved)));
    // Recorded before the hook runs, so a hook that throws still leaves the step counted. A second
    // save takes this from Saved (7) back to Written (4).
    lastStep = static_cast<int>(reached);
    if (stepHook)
        stepHook(reached);
}

bool RecordFile::locked() const
{
    return impl->lockFile.valid();
}

} // namespace records
