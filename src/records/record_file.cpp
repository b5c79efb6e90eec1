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

std::string notRegularReason(FileKind kind)
{
    switch (kind) {
    case FileKind::Folder:
        return "это папка, а не обычный файл";
    case FileKind::Link:
        return "это символическая ссылка, а не обычный файл";
    case FileKind::Fifo:
        return "это канал (FIFO), а не обычный файл";
    case FileKind::Socket:
        return "это сокет, а не обычный файл";
    case FileKind::Device:
        return "это устройство, а не обычный файл";
    case FileKind::Other:
        break;
    }
    return "это не обычный файл";
}

std::string replacedReason()
{
    return "файл подменён другим, пока программа с ним работала";
}

std::string aclReason()
{
    return "права доступа файла (ACL) нельзя перенести на новый файл, а без них "
           "файл стал бы доступен не тем, кому открыт сейчас";
}

std::string heldOpenReason()
{
    return "файл открыт другой программой, которая не даёт его читать (например, редактором); "
           "закройте её и повторите попытку";
}

std::string heldOpenForReplaceReason()
{
    return "файл открыт в другой программе, которая не даёт его заменить; закройте её и "
           "нажмите «Тест» ещё раз";
}

std::string securityReason()
{
    return "права доступа файла нельзя перенести на новый файл, а без них файл стал бы "
           "доступен не тем, кому открыт сейчас";
}

std::string keptAsideReason(const std::filesystem::path &aside)
{
    return "файл записей заменила другая программа, пока этот ответ сохранялся, и вернуть её "
           "файл на место не удалось: сейчас под этим именем ответ этой копии, а файл другой "
           "программы лежит рядом, «"
        + displayPath(aside) + "»; перенесите из него недостающие строки";
}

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
