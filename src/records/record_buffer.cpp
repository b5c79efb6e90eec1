#include "records/record_buffer.h"

#include "records/errors.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cstring>
#include <new>

namespace records {

namespace {

// Room kept after a loaded text, so that appending a line does not copy the whole text.
constexpr std::size_t kAppendReserve = 64 * 1024;

std::string readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw FileOpenError(path, file.errorString());

    std::string data;
    const auto expected = static_cast<std::size_t>(std::max<qint64>(file.size(), 0));
    data.reserve(expected + kAppendReserve);
    data.resize(expected);
    std::size_t got = 0;
    // The file may change size while it is read: read until the end, whatever size() said.
    for (;;) {
        if (got == data.size())
            data.resize(data.size() + kAppendReserve);
        const qint64 n = file.read(data.data() + got, static_cast<qint64>(data.size() - got));
        if (n < 0)
            throw FileOpenError(path, file.errorString());
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    data.resize(got);
    return data;
}

// The file a save must replace: the target of a symbolic link rather than the link itself.
QString saveTarget(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    const QString resolved = info.canonicalFilePath();
    return resolved.isEmpty() ? info.symLinkTarget() : resolved;
}

} // namespace

bool LineCursor::next(std::string_view &line)
{
    if (pos >= text.size())
        return false;
    const std::size_t start = pos;
    const void *lf = std::memchr(text.data() + start, '\n', text.size() - start);
    std::size_t end = text.size();
    pos = end;
    if (lf) {
        end = static_cast<std::size_t>(static_cast<const char *>(lf) - text.data());
        pos = end + 1;
        if (end > start && text[end - 1] == '\r')
            --end;
    }
    line = text.substr(start, end - start);
    return true;
}

void normaliseLineBreaks(std::string &text)
{
    const auto isCrLfOnly = [&text] {
        for (std::size_t i = text.find_first_of("\r\n"); i != std::string::npos;
             i = text.find_first_of("\r\n", i + 2)) {
            if (text[i] != '\r' || i + 1 == text.size() || text[i + 1] != '\n')
                return false;
        }
        return true;
    };
    if (isCrLfOnly())
        return;

    std::string normal;
    normal.reserve(text.size() + text.size() / 8 + kAppendReserve);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            normal += "\r\n";
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            normal += c;
        }
    }
    text = std::move(normal);
}

void RecordBuffer::load(const QString &path)
{
    try {
        std::string data = readAll(path);
        normaliseLineBreaks(data);
        buffer = std::move(data);
    } catch (const std::bad_alloc &) {
        throw CapacityError();
    } catch (const std::length_error &) {
        throw CapacityError();
    }
}

std::string_view RecordBuffer::line(std::size_t i) const
{
    LineCursor cursor(buffer);
    std::string_view current;
    for (std::size_t k = 0; k <= i; ++k) {
        if (!cursor.next(current))
            return {};
    }
    return current;
}

void RecordBuffer::append(std::string_view t)
{
    const bool endsWithBreak = !buffer.empty() && (buffer.back() == '\n' || buffer.back() == '\r');
    if (buffer.empty() || endsWithBreak) {
        buffer.append(t);
        buffer.append("\r\n");
    } else {
        buffer.append("\r\n");
        buffer.append(t);
    }
}

void RecordBuffer::save(const QString &path) const
{
    const QString target = saveTarget(path);
    // Never write in place: a failed write would leave a torn file behind.
    QSaveFile file(target);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw FileCreateError(path, file.errorString());
    const auto size = static_cast<qint64>(buffer.size());
    if (file.write(buffer.data(), size) != size) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw FileCreateError(path, reason);
    }
    if (!file.commit())
        throw FileCreateError(path, file.errorString());
}

} // namespace records
