#pragma once

// Where the menu's command runs the program: the person's own data folder, made on the first
// start with an empty record file in it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace launcher {

struct DataFolder
{
    std::filesystem::path folder; // ready, with dat.tsx in it; empty where error says why not
    std::string error; // for a message window, in Russian
};

// The environment as the launcher reads it, and the home folder the system's user database
// gives, where HOME does not.
struct Environment
{
    std::function<std::optional<std::string>(const char *)> variable;
    std::optional<std::string> userDatabaseHome;
};

// Finds the data folder ($XDG_DATA_HOME/verdict-machine, else ~/.local/share/verdict-machine),
// makes what is missing of it below the home folder (never anything outside it), and makes an
// empty dat.tsx there where nothing stands at that name. Nothing is ever made through a link.
[[nodiscard]] DataFolder prepareDataFolder(const Environment &environment);

} // namespace launcher
