// The menu's command: runs the program in the person's own data folder, or, where that cannot
// be, says why in a window, so that a start from the menu never ends without a word.
#include "Application.h"
#include "data_folder.h"

#include "records/errors.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

std::optional<std::string> userDatabaseHome()
{
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry {};
    passwd *found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found
        || !found->pw_dir)
        return std::nullopt;
    return std::string(found->pw_dir);
}

int complain(int argc, char **argv, const std::string &message)
{
    std::fprintf(stderr, "verdict-machine: %s\n", message.c_str());
    QApplication application(argc, argv);
    // Named and drawn as the program's own windows: its name, its icon, its language.
    setUpApplication();
    QMessageBox::critical(nullptr, QApplication::applicationName(),
                          QString::fromStdString(message));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    const launcher::Environment environment {
        [](const char *name) -> std::optional<std::string> {
            const char *value = std::getenv(name);
            return value ? std::optional<std::string>(value) : std::nullopt;
        },
        userDatabaseHome(),
    };
    const launcher::DataFolder data = launcher::prepareDataFolder(environment);
    if (!data.error.empty())
        return complain(argc, argv, data.error);
    if (::chdir(data.folder.c_str()) != 0)
        return complain(
            argc, argv,
            "Папку для записей «" + records::displayPath(data.folder) + "» нельзя открыть: "
                + records::describe(std::error_code(errno, std::generic_category())) + ".");
    std::vector<char *> arguments { const_cast<char *>(VERDICT_PROGRAM) };
    for (int i = 1; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    ::execv(VERDICT_PROGRAM, arguments.data());
    return complain(argc, argv,
                    "Программу «" + std::string(VERDICT_PROGRAM) + "» нельзя запустить: "
                        + records::describe(std::error_code(errno, std::generic_category()))
                        + ". Переустановите пакет verdict-machine.");
}
