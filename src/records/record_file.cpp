#include "records/record_file_backend.h"

#include <algorithm>
#include <atomic>

namespace records {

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

RecordFile::RecordFile(const std::filesystem::path &path, std::chrono::milliseconds lockTimeout)
    : impl(std::make_unique<Impl>(path, lockTimeout))
{
    static std::atomic<std::uint64_t> openings { 0 };
    serial = ++openings;
}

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

bool RecordFile::locked() const
{
    return impl->locked();
}

std::optional<FileStamp> RecordFile::stamp() const
{
    return impl->stamp();
}

bool RecordFile::stillStamped(const FileStamp &earlier)
{
    return impl->stillStamped(earlier);
}

void RecordFile::replace(std::string_view bytes, std::size_t unchangedPrefix)
{
    impl->replace(bytes, std::min(unchangedPrefix, bytes.size()));
}

} // namespace records
