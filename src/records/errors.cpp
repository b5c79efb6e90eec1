#include "records/errors.h"

#include "records/cp1251.h"

#include <system_error>

namespace records {

namespace {

// The full path with the system's separators, in UTF-8.
std::string shown(const std::filesystem::path &path)
{
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(path, error);
    if (error)
        full = path;
    full.make_preferred();
    const std::u8string utf8 = full.u8string();
    return std::string(utf8.begin(), utf8.end());
}

} // namespace

// A NUL byte would end what() early and cut the message; it shows as the NUL symbol instead.
ConvertError::ConvertError(std::string_view text)
    : RecordError([text] {
          std::u16string decoded = decodeCp1251(text);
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

FileOpenError::FileOpenError(const std::filesystem::path &path, const std::string &reason)
    : RecordError("Cannot open file \"" + shown(path) + "\". " + reason)
{ }

FileCreateError::FileCreateError(const std::filesystem::path &path, const std::string &reason)
    : RecordError("Cannot create file \"" + shown(path) + "\". " + reason)
{ }

CapacityError::CapacityError() : RecordError("Text exceeds memo capacity") { }

RecordLockBusy::RecordLockBusy(const std::filesystem::path &path)
    : RecordError("Файл записей «" + shown(path)
                  + "» сейчас занят другой копией программы. "
                    "Повторите попытку через несколько секунд.")
{ }

RecordLockError::RecordLockError(const std::filesystem::path &lockPath, const std::string &reason)
    : RecordError("Файл записей нельзя заблокировать от других копий программы: «" + shown(lockPath)
                  + "» — " + reason + ". Новая запись не сохранена, файл записей не изменён.")
{ }

} // namespace records
