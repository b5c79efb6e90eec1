// The menu's command finds the person's data folder whatever the environment says, makes only
// what is missing inside the home folder, and says what is wrong where it cannot.
#include "data_folder.h"

#include "file_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>

namespace {

// Runs the launcher's code against a throwaway home with a made-up environment, so the real
// variables and user database play no part.
class LauncherTest : public FileFixture
{
protected:
    // userHome stands for the home folder in the user database; nullopt means that the database
    // has none.
    launcher::DataFolder prepare(std::map<std::string, std::string> variables,
                                 std::optional<std::string> userHome = std::nullopt)
    {
        // The lookup keeps its own copy of the map, so it does not depend on the parameter's
        // lifetime.
        return launcher::prepareDataFolder(
            { [variables](const char *name) -> std::optional<std::string> {
                 const auto found = variables.find(name);
                 // An unset variable gives nullopt while one set to "" gives an empty string; the
                 // rows for HOME unset and HOME empty rely on this difference.
                 if (found == variables.end())
                     return std::nullopt;
                 return found->second;
             },
              std::move(userHome) });
    }
};

TEST_F(LauncherTest, FindsOrMakesTheDataFolderInsideTheHomeOnly)
{
    // The home is a subfolder of the test's folder, so anything made beside it shows up in
    // entries() at the end.
    const std::string home = path("home").string();
    fs::create_directory(home);
    const std::string folder = home + "/.local/share/verdict-machine";
    struct Case
    {
        const char *what;
        std::map<std::string, std::string> variables;
        std::optional<std::string> userHome;
        std::string folder; // empty: refused
        std::string errorStart;
    };
    // Each row changes one source of the path. XDG_DATA_HOME counts only when absolute: home +
    // "/d" leads to "/d/verdict-machine" in the home, whereas "rel" falls back to .local/share.
    // The user database is asked only where HOME gives nothing.
    const Case cases[] = {
        { "the default", { { "HOME", home } }, std::nullopt, folder, "" },
        { "XDG_DATA_HOME inside the home",
          { { "HOME", home }, { "XDG_DATA_HOME", home + "/d" } },
          std::nullopt,
          home + "/d/verdict-machine",
          "" },
        { "a relative XDG_DATA_HOME ignored",
          { { "HOME", home }, { "XDG_DATA_HOME", "rel" } },
          std::nullopt,
          folder,
          "" },
        { "HOME empty: the user database's home", { { "HOME", "" } }, home, folder, "" },
        { "HOME unset: the user database's home", {}, home, folder, "" },
        { "no home anywhere",
          { { "HOME", "" } },
          std::nullopt,
          "",
          "Программа не нашла вашу домашнюю папку" },
        { "a missing XDG_DATA_HOME outside the home",
          { { "HOME", home }, { "XDG_DATA_HOME", path("elsewhere").string() } },
          std::nullopt,
          "",
          "Папки «" + path("elsewhere").string() + "» нет" },
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.what);
        // Each row starts from an empty home; otherwise folders made for an earlier row would hide
        // a failure to make them.
        fs::remove_all(home);
        fs::create_directory(home);
        const launcher::DataFolder data = prepare(row.variables, row.userHome);
        EXPECT_EQ(data.folder.string(), row.folder);
        // rfind with position 0 tests for a prefix. An empty errorStart matches any text, which is
        // why the rows that succeed check below that the error is empty.
        EXPECT_EQ(data.error.rfind(row.errorStart, 0), 0u) << data.error;
        if (!row.folder.empty()) {
            EXPECT_TRUE(data.error.empty()) << data.error;
            // A fresh folder comes with an empty record file already in it; file_size throws, and
            // so fails the test, if the file is absent.
            EXPECT_EQ(fs::file_size(row.folder + "/dat.tsx"), 0u);
        }
        // The folder outside the home must be reported as missing, not created.
        EXPECT_FALSE(fs::exists(path("elsewhere")));
    }
    // Nothing outside the home folder was ever made, and the root's .local least of all.
    EXPECT_EQ(entries(), "home");
}

// What stands where the folder or the record file should be is never written over or through.
TEST_F(LauncherTest, WhatStandsInTheWayIsNamedAndKept)
{
    const fs::path home = path("home");
    const fs::path share = home / ".local/share";
    struct Case
    {
        const char *what;
        std::function<void()> make;
        // Compared with the end of the message, which names the path in the way and what to do
        // about it.
        std::string errorEnd; // empty: the program starts
    };
    const Case cases[] = {
        { "a dangling link at the folder",
          [&] { fs::create_symlink(path("nowhere"), share / "verdict-machine"); },
          "стоит символическая ссылка, которая никуда не ведёт. Переименуйте или удалите «"
              + (share / "verdict-machine").string()
              + "» и запустите программу снова: папка будет создана заново." },
        { "a file at the folder", [&] { std::ofstream(share / "verdict-machine") << "x"; },
          "стоит файл, а не папка. Переименуйте или удалите «"
              + (share / "verdict-machine").string()
              + "» и запустите программу снова: папка будет создана заново." },
        { "records kept",
          [&] {
              fs::create_directory(share / "verdict-machine");
              std::ofstream(share / "verdict-machine/dat.tsx")
                  << "Petrov Ivan Sergeevich 16:26:01 57\r\n";
          },
          "" },
        { "a dangling link at the record file",
          [&] {
              // The folder itself is good here, so the launcher accepts it, but it must not create
              // the link's target "through" by opening the record file for writing.
              fs::create_directory(share / "verdict-machine");
              fs::create_symlink(path("through"), share / "verdict-machine/dat.tsx");
          },
          "" },
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.what);
        fs::remove_all(home);
        // The parents must exist before make() runs, since creating a link or a file does not
        // create the folders above it.
        fs::create_directories(share);
        row.make();
        const launcher::DataFolder data = prepare({ { "HOME", home.string() } });
        if (row.errorEnd.empty()) {
            EXPECT_EQ(data.folder, share / "verdict-machine");
        } else {
            EXPECT_TRUE(data.folder.empty());
            EXPECT_TRUE(data.error.ends_with(row.errorEnd)) << data.error;
        }
        // exists() follows links, but these are the targets' own paths, so each check fails if
        // something was created through a dangling link.
        EXPECT_FALSE(fs::exists(path("nowhere")));
        EXPECT_FALSE(fs::exists(path("through")));
        // True in the row that puts records there: the bytes must come back unchanged, with their
        // line end. For a link that leads nowhere it is false and nothing is read.
        if (fs::is_regular_file(share / "verdict-machine/dat.tsx")) {
            EXPECT_EQ(read("home/.local/share/verdict-machine/dat.tsx"),
                      "Petrov Ivan Sergeevich 16:26:01 57\r\n");
        }
    }
}

// Nothing is made outside the home folder through a link, nor in a home of another user (as
// root after "su" without "-", which keeps the user's HOME): the files root made there would shut
// the user out of their own records. Where everything stands already, the program starts.
TEST_F(LauncherTest, NothingIsMadeOutsideTheHomeOrInAnotherUsersHome)
{
    const fs::path home = path("home");
    const fs::path share = home / ".local/share";
    const fs::path outside = path("outside");
    struct Case
    {
        const char *what;
        std::function<void()> make;
        // Set for rows that give the home to another user id, which an ordinary user may not do.
        bool needsRoot;
        std::string errorStart; // empty: the program starts
    };
    // The rows that are refused lack the folder or the record file, so something would have to be
    // made. Their two counterparts have both in place already, and the same link or the same
    // foreign owner is then no obstacle.
    const Case cases[] = {
        { "a link at the data folder leading out of the home",
          [&] { fs::create_symlink(outside, share / "verdict-machine"); }, false,
          "Файла записей «" + (share / "verdict-machine/dat.tsx").string() + "» нет, а «"
              + (share / "verdict-machine").string() + "» ведёт за пределы вашей домашней папки" },
        { "a link at .local/share leading out of the home",
          [&] {
              // The default setup has made .local/share as a real folder, so it is removed first
              // to free the name for the link.
              fs::remove_all(home / ".local");
              fs::create_directory(home / ".local");
              fs::create_symlink(outside, share);
          },
          false, "Папки «" + (share / "verdict-machine").string() + "» нет, а «" },
        { "the records there already, through the link",
          [&] {
              fs::create_symlink(outside, share / "verdict-machine");
              std::ofstream(outside / "dat.tsx") << "";
          },
          false, "" },
        { "another user's home", [&] { ASSERT_EQ(chown(home.c_str(), 54001, 54001), 0); }, true,
          "Папки «" + (share / "verdict-machine").string() + "» нет, а домашняя папка «" },
        { "another user's home with the records made",
          [&] {
              fs::create_directory(share / "verdict-machine");
              std::ofstream(share / "verdict-machine/dat.tsx") << "";
              ASSERT_EQ(chown(home.c_str(), 54001, 54001), 0);
          },
          true, "" },
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.what);
        // Passing over the row, not skipping the test, keeps the results of the other rows when
        // run by an ordinary user.
        if (row.needsRoot && geteuid() != 0)
            continue; // only root can give a folder away
        fs::remove_all(home);
        // Removing the home deletes a link but not what it points to, so the outside folder has to
        // be emptied separately.
        fs::remove_all(outside);
        fs::create_directories(share);
        fs::create_directory(outside);
        row.make();
        // Taken after make(), so that it holds the row's own preparations and a later difference
        // can come only from the launcher. It lists the names directly inside the two folders.
        const std::string before = entries("outside") + "|" + entries("home");
        const launcher::DataFolder data = prepare({ { "HOME", home.string() } });
        if (row.errorStart.empty()) {
            // The folder is returned under its path in the home, even where that path is a link;
            // it is not resolved to the target.
            EXPECT_EQ(data.folder, share / "verdict-machine") << data.error;
            continue;
        }
        EXPECT_TRUE(data.folder.empty());
        EXPECT_EQ(data.error.rfind(row.errorStart, 0), 0u) << data.error;
        // A refusal must come before anything is made: neither folder may have gained or lost an
        // entry.
        EXPECT_EQ(entries("outside") + "|" + entries("home"), before);
    }
}

} // namespace
