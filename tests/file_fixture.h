#pragma once

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

// A fresh folder for each test, with helpers to put exact bytes into files and read them back.
class FileFixture : public ::testing::Test
{
protected:
    FileFixture() : dir(makeFolder()) { }
    ~FileFixture() override
    {
        std::error_code ignored;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(dir, ignored);
    }

    fs::path path(const fs::path &name) const { return dir / name; }

    fs::path write(const fs::path &name, std::string_view bytes) const
    {
        std::ofstream file(path(name), std::ios::binary | std::ios::trunc);
        EXPECT_TRUE(file.is_open()) << path(name);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path(name);
    }

    std::string read(const fs::path &name) const
    {
        std::ifstream file(path(name), std::ios::binary);
        EXPECT_TRUE(file.is_open()) << path(name);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    // Every name in the folder (or one inside it), sorted, separated by spaces.
    std::string entries(const fs::path &folder = {}) const
    {
        std::vector<std::string> names;
        for (const fs::directory_entry &entry : fs::directory_iterator(path(folder)))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        std::string joined;
        for (const std::string &name : names)
            joined += (joined.empty() ? "" : " ") + name;
        return joined;
    }

    const fs::path dir;

private:
    static fs::path makeFolder()
    {
        std::random_device entropy;
        const fs::path folder = fs::temp_directory_path()
            / ("records_test-" + std::to_string(entropy()) + std::to_string(entropy()));
        fs::create_directory(folder);
        return folder;
    }
};

#ifndef _WIN32

// In a forked child: become an unprivileged user when running as root, who writes anywhere.
inline bool dropRoot()
{
    return geteuid() != 0 || (setgid(65534) == 0 && setuid(65534) == 0);
}

// Runs body in a child process that cannot write into the test's folder: as an unprivileged user
// when the tests run as root (root writes anywhere), else after taking away the write bits.
// Gives the child's exit code.
inline int runWithoutWriteAccess(const fs::path &folder, const std::function<int()> &body)
{
    fs::permissions(folder,
                    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read
                        | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const pid_t child = fork();
    if (child == 0) {
        if (!dropRoot())
            _exit(100);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    fs::permissions(folder, fs::perms::owner_all);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

#endif
