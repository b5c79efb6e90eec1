#include "data_folder.h"

#include "records/errors.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace launcher {

namespace {

std::string reason(int error)
{
    return records::describe(std::error_code(error, std::generic_category()));
}

std::string shown(const std::filesystem::path &path)
{
    return records::displayPath(path);
}

std::optional<std::filesystem::path> absoluteFolder(const std::optional<std::string> &value)
{
    if (!value || value->empty() || value->front() != '/')
        return std::nullopt;
    return std::filesystem::path(*value).lexically_normal();
}

// Whether path lies below (or is) folder, by their components.
bool within(const std::filesystem::path &path, const std::filesystem::path &folder)
{
    auto at = path.begin();
    for (const auto &part : folder) {
        if (part.empty())
            continue;
        if (at == path.end() || *at != part)
            return false;
        ++at;
    }
    return true;
}

// What stands at path instead of a folder, for the message; empty when it is a folder (or a
// link to one).
std::string notAFolder(const std::filesystem::path &path)
{
    struct stat followed
    {
    }, itself {};
    if (::stat(path.c_str(), &followed) == 0)
        return S_ISDIR(followed.st_mode) ? std::string() : "файл, а не папка";
    if (::lstat(path.c_str(), &itself) == 0 && S_ISLNK(itself.st_mode))
        return "символическая ссылка, которая никуда не ведёт";
    return {};
}

// A user's name as the user database has it, else the number.
std::string userName(uid_t uid)
{
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry {};
    passwd *found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found
        && found->pw_name)
        return found->pw_name;
    return "с номером " + std::to_string(uid);
}

// Why nothing may be made at path (a folder or the record file), or empty where it may: only
// inside the home folder, links resolved, and only in a home of the user running the program
// (root included: files root makes in another user's home would shut that user out).
std::string whyNotMadeAt(const std::filesystem::path &path, const std::filesystem::path &home)
{
    struct stat homeInfo
    {
    };
    if (::stat(home.c_str(), &homeInfo) == 0 && homeInfo.st_uid != ::geteuid())
        return "«" + shown(path) + "» нет, а домашняя папка «" + shown(home)
            + "» принадлежит пользователю " + userName(homeInfo.st_uid)
            + ", тогда как программа запущена от имени пользователя " + userName(::geteuid())
            + ": в чужой домашней папке она ничего не создаёт. Запустите её от имени владельца "
              "этой папки (например, после «su - "
            + userName(homeInfo.st_uid) + "», а не «su»).";
    std::error_code error;
    const std::filesystem::path realHome = std::filesystem::canonical(home, error);
    const std::filesystem::path realParent =
        error ? std::filesystem::path() : std::filesystem::canonical(path.parent_path(), error);
    if (error || !within(realParent, realHome))
        return "«" + shown(path) + "» нет, а «" + shown(path.parent_path())
            + "» ведёт за пределы вашей домашней папки «" + shown(home)
            + "» (через символическую ссылку), а программа создаёт папки и файлы только внутри "
              "неё. Создайте недостающее сами или уберите ссылку и запустите программу снова.";
    return {};
}

} // namespace

DataFolder prepareDataFolder(const Environment &environment)
{
    std::optional<std::filesystem::path> home = absoluteFolder(environment.variable("HOME"));
    if (!home)
        home = absoluteFolder(environment.userDatabaseHome);
    if (!home)
        return { {},
                 "Программа не нашла вашу домашнюю папку: переменная окружения HOME пуста или не "
                 "задана, и система не знает домашней папки пользователя. Записи хранятся в "
                 "домашней папке, в «.local/share/verdict-machine»: задайте HOME и запустите "
                 "программу снова." };
    const std::filesystem::path data =
        absoluteFolder(environment.variable("XDG_DATA_HOME")).value_or(*home / ".local/share");
    const std::filesystem::path folder = data / "verdict-machine";

    // Folder by folder from the top: what is missing is made only inside the home folder.
    std::filesystem::path at;
    for (const auto &part : folder) {
        at /= part;
        if (const std::string instead = notAFolder(at); !instead.empty())
            return { {},
                     "Папку для записей «" + shown(folder) + "» нельзя открыть: на "
                         + (at == folder ? "её месте" : "месте «" + shown(at) + "»") + " стоит "
                         + instead + ". Переименуйте или удалите «" + shown(at)
                         + "» и запустите программу снова: папка будет создана заново." };
        struct stat info
        {
        };
        if (::stat(at.c_str(), &info) == 0)
            continue;
        if (errno != ENOENT)
            return { {},
                     "Папку для записей «" + shown(folder) + "» нельзя открыть: «" + shown(at)
                         + "» — " + reason(errno) + "." };
        if (!within(at, *home) || at == *home)
            return { {},
                     "Папки «" + shown(at)
                         + "» нет, а программа создаёт папки только внутри вашей домашней "
                           "папки «"
                         + shown(*home)
                         + "». Создайте её или уберите переменную XDG_DATA_HOME и запустите "
                           "программу снова." };
        if (const std::string why = whyNotMadeAt(at, *home); !why.empty())
            return { {}, "Папки " + why };
        if (::mkdir(at.c_str(), 0777) != 0 && errno != EEXIST)
            return {
                {}, "Папку для записей «" + shown(at) + "» нельзя создать: " + reason(errno) + "."
            };
    }
    // Only where nothing stands at the name, a link that leads nowhere included.
    const std::filesystem::path records = folder / "dat.tsx";
    struct stat there
    {
    };
    if (::lstat(records.c_str(), &there) != 0 && errno == ENOENT) {
        if (const std::string why = whyNotMadeAt(records, *home); !why.empty())
            return { {}, "Файла записей " + why };
    }
    const int made =
        ::open(records.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (made >= 0)
        ::close(made);
    else if (errno != EEXIST)
        return { {},
                 "Файл записей «" + shown(records) + "» нельзя создать: " + reason(errno) + "." };
    return { folder, {} };
}

} // namespace launcher
