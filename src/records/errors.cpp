#include "records/errors.h"

#include "records/cp1251.h"
#include "records/record_file_backend.h"

#include <system_error>
#include <utility>

namespace records {

namespace {

// The full path with the system's separators, in UTF-8.
std::string shown(const std::filesystem::path &path)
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

} // namespace

// A NUL byte would end what() early and cut the message; it shows as the NUL symbol instead.
// A hand-edited percentage text may be hundreds of megabytes long: only its start and its end
// are quoted, as much as an error box shows, so that the message costs no memory worth naming.
ConvertError::ConvertError(std::string_view text)
    : RecordError([text] {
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
    : RecordError("Строка " + std::to_string(line)
                  + " файла записей сохранена в кодировке UTF-8, а программа читает этот файл "
                    "только в кодировке Windows-1251: записанный в ней человек не был бы узнан."),
      lineNumber(line)
{ }

FileOpenError::FileOpenError(const std::filesystem::path &path, const std::string &reason)
    : RecordError("Cannot open file \"" + shown(path) + "\". " + reason)
{ }

FileCreateError::FileCreateError(const std::filesystem::path &path, const std::string &reason)
    : RecordError("Cannot create file \"" + shown(path) + "\". " + reason)
{ }

CapacityError::CapacityError() : RecordError("Text exceeds memo capacity") { }

RecordFileReplaced::RecordFileReplaced(const std::filesystem::path &path)
    : FileCreateError(path, replacedReason())
{ }

UnreadableFieldError::UnreadableFieldError(std::string_view field)
    : RecordError("Запись не сохранена: поле «" + toUtf8(decodeCp1251(field))
                  + "» содержит пробел или перевод строки, и строку с ним нельзя было бы "
                    "прочитать.")
{ }

// Who holds it cannot be told from here; on Linux fuser names the process.
RecordLockBusy::RecordLockBusy(const std::filesystem::path &lockPath)
    : RecordError("Блокировку файла записей держит другая программа: «" + shown(lockPath)
                  + "». Новая запись не сохранена. Повторите попытку, когда эта программа "
                    "завершится"
#ifdef _WIN32
                    "."
#else
                    " (узнать её можно командой «fuser -v "
                  + shown(lockPath) + "»)."
#endif
    )
{ }

RecordLockError::RecordLockError(const std::filesystem::path &lockPath, const std::string &reason)
    : RecordError("Файл записей нельзя заблокировать от других копий программы: «" + shown(lockPath)
                  + "» — " + reason + ". Новая запись не сохранена, файл записей не изменён.")
{ }

} // namespace records
