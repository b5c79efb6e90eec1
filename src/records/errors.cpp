#include "records/errors.h"

#include "records/cp1251.h"

#include <system_error>
#include <utility>

namespace records {

std::string displayPath(const std::filesystem::path &path)
{
    std::filesystem::path full = path;
#ifdef _WIN32
    // The long-path prefix the program works with is not for people: \\?\C:\... is C:\...,
    // \\?\UNC\server\... is \\server\....
    std::wstring native = full.native();
    if (native.starts_with(L"\\\\?\\UNC\\"))
        native.replace(0, 8, L"\\\\");
    else if (native.starts_with(L"\\\\?\\") && native.size() > 5 && native[5] == L':')
        native.erase(0, 4);
    full = native;
#endif
    std::error_code error;
    if (std::filesystem::path absolute = std::filesystem::absolute(full, error); !error)
        full = std::move(absolute);
    full.make_preferred();
    const std::u8string utf8 = full.u8string();
    return std::string(utf8.begin(), utf8.end());
}

namespace {

// For logs and debuggers: what was done to which file, and the system's error.
std::string summary(ErrorKind kind, Operation operation, const std::filesystem::path &file,
                    std::error_code code)
{
    static constexpr const char *done[] = { "record error", "cannot open", "cannot create",
                                            "cannot lock" };
    std::string text = done[static_cast<int>(operation)];
    text += " (kind " + std::to_string(static_cast<int>(kind)) + ")";
    if (!file.empty())
        text += " \"" + displayPath(file) + "\"";
    if (code)
        text += ": " + code.message();
    return text;
}

} // namespace

RecordError::RecordError(ErrorKind kind, Operation operation, std::filesystem::path file,
                         std::error_code code, Reason reason)
    : std::runtime_error(summary(kind, operation, file, code)), errorKind(kind),
      failedOperation(operation), filePath(std::move(file)), systemCode(code),
      programReason(std::move(reason))
{ }

// A NUL byte would end the text early where it is shown; it shows as the NUL symbol instead.
// A hand-edited percentage text may be hundreds of megabytes long: only its start and its end
// are kept, as much as an error box shows, so that the error costs no memory worth naming.
RecordError notANumber(std::string_view text)
{
    constexpr std::size_t head = 1000, tail = 500;
    std::u16string decoded = text.size() <= head + tail + 100 ? decodeCp1251(text)
                                                              : decodeCp1251(text.substr(0, head))
            + u" … " + decodeCp1251(text.substr(text.size() - tail));
    for (char16_t &unit : decoded) {
        if (unit == 0)
            unit = 0x2400;
    }
    return RecordError(ErrorKind::NotANumber, Operation::None, {}, {}, { .text = toUtf8(decoded) });
}

RecordError lineInUtf8(std::size_t line)
{
    return RecordError(ErrorKind::SavedAsUtf8, Operation::None, {}, {}, { .line = line });
}

RecordError markedText(Mark mark)
{
    return RecordError(ErrorKind::Marked, Operation::None, {}, {}, { .mark = mark });
}

RecordError tooLarge()
{
    return RecordError(ErrorKind::TooLarge);
}

RecordError openError(const std::filesystem::path &path, std::error_code code, ErrorKind kind)
{
    return RecordError(kind, Operation::Open, path, code);
}

RecordError openError(const std::filesystem::path &path, ErrorKind kind, Reason reason,
                      std::error_code code)
{
    return RecordError(kind, Operation::Open, path, code, std::move(reason));
}

RecordError missingFile(const std::filesystem::path &path, std::error_code code,
                        const std::filesystem::path &leftover)
{
    return RecordError(ErrorKind::Missing, Operation::Open, path, code, { .aside = leftover });
}

RecordError saveError(const std::filesystem::path &path, std::error_code code, ErrorKind kind)
{
    return RecordError(kind, Operation::Create, path, code);
}

RecordError saveError(const std::filesystem::path &path, ErrorKind kind, Reason reason,
                      std::error_code code)
{
    return RecordError(kind, Operation::Create, path, code, std::move(reason));
}

RecordError replacedFile(const std::filesystem::path &path)
{
    return RecordError(ErrorKind::Replaced, Operation::Create, path);
}

bool isReplacedFile(const RecordError &error)
{
    return error.kind() == ErrorKind::Replaced && error.operation() == Operation::Create;
}

RecordError lockBusy(const std::filesystem::path &lockPath, Reason holder)
{
    return RecordError(ErrorKind::LockBusy, Operation::Lock, lockPath, {}, std::move(holder));
}

RecordError lockError(const std::filesystem::path &lockPath, std::error_code code)
{
    return RecordError(ErrorKind::LockUnusable, Operation::Lock, lockPath, code);
}

RecordError lockError(const std::filesystem::path &lockPath, ErrorKind kind, Reason reason)
{
    return RecordError(kind, Operation::Lock, lockPath, {}, std::move(reason));
}

} // namespace records
