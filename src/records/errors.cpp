#include "records/errors.h"

#include "records/cp1251.h"

#include <QDir>
#include <QFileInfo>

namespace records {

namespace {

std::string fileMessage(const char *format, const QString &path, const QString &reason)
{
    const QString full = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    return QString::fromLatin1(format).arg(full, reason).toStdString();
}

} // namespace

// A NUL byte would end what() early and cut the message; it shows as the NUL symbol instead.
ConvertError::ConvertError(std::string_view text)
    : RecordError(QStringLiteral("'%1' is not a valid integer value")
                      .arg(decodeCp1251(text).replace(QChar(0), QChar(0x2400)))
                      .toStdString())
{ }

FileOpenError::FileOpenError(const QString &path, const QString &reason)
    : RecordError(fileMessage("Cannot open file \"%1\". %2", path, reason))
{ }

FileCreateError::FileCreateError(const QString &path, const QString &reason)
    : RecordError(fileMessage("Cannot create file \"%1\". %2", path, reason))
{ }

CapacityError::CapacityError() : RecordError("Text exceeds memo capacity") { }

RecordLockBusy::RecordLockBusy(const QString &path)
    : RecordError(QStringLiteral("Файл записей «%1» сейчас занят другой копией программы. "
                                 "Повторите попытку через несколько секунд.")
                      .arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()))
                      .toStdString())
{ }

RecordLockError::RecordLockError(const QString &lockPath, const QString &reason)
    : RecordError(QStringLiteral("Файл записей нельзя заблокировать от других копий программы: "
                                 "«%1» — %2. Новая запись не сохранена, файл записей не изменён.")
                      .arg(QDir::toNativeSeparators(QFileInfo(lockPath).absoluteFilePath()), reason)
                      .toStdString())
{ }

} // namespace records
