#ifdef _WIN32
#include "records/win32/impl.h"
#else
#include "records/posix/impl.h"
#endif

#include "records/errors.h"

#include <algorithm>
#include <atomic>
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
    const LockOutcome outcome = impl->lock();
    if (outcome == LockOutcome::Reopened)
        serial = nextOpening();
    return outcome;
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
