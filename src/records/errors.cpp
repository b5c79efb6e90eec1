#include "records/errors.h"

#include "records/cp1251.h"
#include "records/record_file_backend.h"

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

// A NUL byte would end what() early and cut the message; it shows as the NUL symbol instead.
// A hand-edited percentage text may be hundreds of megabytes long: only its start and its end
// are quoted, as much as an error box shows, so that the message costs no memory worth naming.
ConvertError::ConvertError(std::string_view text)
    : RecordError(ErrorKind::NotANumber, [text] {
          constexpr std::size_t head = 1000, tail = 500;
          std::u16string decoded = text.size() <= head + tail + 100
              ? decodeCp1251(text)
              : decodeCp1251(text.substr(0, head)) + u" … "
                  + decodeCp1251(text.substr(text.size() - tail));
          for (char16_t &unit : decoded) {
              if (unit == 0)
                  unit = 0x2400;
          }
          std::string message = "'";
          message += toUtf8(decoded);
          message += "' is not a valid integer value";
          return message;
      }())
{ }

EncodingError::EncodingError(std::size_t line)
    : RecordError(
        ErrorKind::SavedAsUtf8,
        "Строка " + std::to_string(line)
            + " файла записей сохранена в кодировке UTF-8, а программа читает этот файл "
              "только в кодировке Windows-1251: записанный в ней человек не был бы узнан."),
      lineNumber(line)
{ }

FileOpenError::FileOpenError(const std::filesystem::path &path, std::error_code code,
                             ErrorKind kind)
    : FileOpenError(path, describe(code), kind, code)
{ }

FileOpenError::FileOpenError(const std::filesystem::path &path, const std::string &reason,
                             ErrorKind kind, std::error_code code)
    : RecordError(kind, "Cannot open file \"" + displayPath(path) + "\". " + reason, path, code)
{ }

RecordFileMissing::RecordFileMissing(const std::filesystem::path &path, std::error_code code,
                                     std::filesystem::path leftover)
    : FileOpenError(path, code, ErrorKind::Missing), leftoverPath(std::move(leftover))
{ }

FileCreateError::FileCreateError(const std::filesystem::path &path, std::error_code code,
                                 ErrorKind kind)
    : FileCreateError(path, describe(code), kind, code)
{ }

FileCreateError::FileCreateError(const std::filesystem::path &path, const std::string &reason,
                                 ErrorKind kind, std::error_code code)
    : RecordError(kind, "Cannot create file \"" + displayPath(path) + "\". " + reason, path, code)
{ }

CapacityError::CapacityError() : RecordError(ErrorKind::TooLarge, "Text exceeds memo capacity") { }

RecordFileReplaced::RecordFileReplaced(const std::filesystem::path &path)
    : FileCreateError(path, replacedReason(), ErrorKind::Replaced)
{ }

UnreadableFieldError::UnreadableFieldError(std::string_view field)
    : RecordError(ErrorKind::UnstorableField,
                  "Запись не сохранена: поле «" + toUtf8(decodeCp1251(field))
                      + "» содержит пробел или перевод строки, и строку с ним нельзя было бы "
                        "прочитать.")
{ }

// Who holds it cannot be told from here; on Linux fuser names the process.
RecordLockBusy::RecordLockBusy(const std::filesystem::path &lockPath)
    : RecordError(ErrorKind::LockBusy,
                  "Блокировку файла записей держит другая программа: «" + displayPath(lockPath)
                      + "». Новая запись не сохранена. Повторите попытку, когда эта программа "
                        "завершится"
#ifdef _WIN32
                        "."
#else
                        " (узнать её можно командой «fuser -v "
                      + displayPath(lockPath) + "»)."
#endif
                  ,
                  lockPath)
{ }

RecordLockError::RecordLockError(const std::filesystem::path &lockPath, std::error_code code)
    : RecordError(ErrorKind::LockUnusable,
                  "Файл записей нельзя заблокировать от других копий программы: «"
                      + displayPath(lockPath) + "» — " + describe(code)
                      + ". Новая запись не сохранена, файл записей не изменён.",
                  lockPath, code)
{ }

RecordLockError::RecordLockError(const std::filesystem::path &lockPath, const std::string &reason,
                                 ErrorKind kind)
    : RecordError(kind,
                  "Файл записей нельзя заблокировать от других копий программы: «"
                      + displayPath(lockPath) + "» — " + reason
                      + ". Новая запись не сохранена, файл записей не изменён.",
                  lockPath)
{ }

} // namespace records
