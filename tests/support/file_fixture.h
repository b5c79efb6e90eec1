#pragma once

#include "click/click.h"
#include "records/percent.h"
#include "records/record_file.h"
#include "records/record_line.h"
#include "records/scan_path.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

// The birth picker's value as designed, 30 December 2000, 16:26:01.948, as the click layer
// makes it: every record line the program writes carries its time of day, 16:26:01.
inline const double kPickerStart = click::birthValue(click::kPickerStartDate);

// Forces the lookup's scan path while it lives, and puts back the one chosen however the test
// ends.
class ForcedScanPath
{
public:
    explicit ForcedScanPath(records::ScanPath path) : chosen(records::scanPath())
    {
        records::forceScanPath(path);
    }
    ~ForcedScanPath() { records::forceScanPath(chosen); }
    ForcedScanPath(const ForcedScanPath &) = delete;
    ForcedScanPath &operator=(const ForcedScanPath &) = delete;

private:
    records::ScanPath chosen;
};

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

// A press that ended in an error box, with what the person reads there.
struct ClickFailed : std::runtime_error
{
    ClickFailed(const std::string &message, std::string way)
        : std::runtime_error(message), hint(std::move(way))
    { }
    std::string hint;
};

// Ivan Sergeevich with the given surname, registered with 7% if new, as a press of the test
// button does it (the click itself): true where this press saved him, false where he was known.
// A press that ends in an error box throws ClickFailed.
inline bool registerPerson(const fs::path &file, const std::string &surname)
{
    bool saved = false;
    click::Settings settings;
    settings.recordFile = file;
    settings.draw = [] { return 7; };
    settings.step = [&saved](records::Step step) { saved = saved || step == records::Step::Saved; };
    const click::Outcome outcome = click::TestButton(settings).press(
        { std::u16string(surname.begin(), surname.end()), u"Ivan", u"Sergeevich",
          click::kPickerStartDate, records::TestChoice::Genius });
    if (outcome.kind != click::Outcome::Kind::Verdict)
        throw ClickFailed(outcome.message, outcome.hint);
    return saved;
}

// The persons "<prefix><copy>_<k>" that copies registered (k below perCopy) who do not stand in
// text exactly once, each with how often they do; empty when all is well.
inline std::string notOnceEach(const std::string &text, const std::string &prefix, int copies,
                               int perCopy)
{
    const std::string lines = "\r\n" + text;
    std::string wrong;
    for (int copy = 0; copy < copies; ++copy) {
        for (int k = 0; k < perCopy; ++k) {
            const std::string line = std::string("\r\n") + prefix + std::to_string(copy) + "_"
                + std::to_string(k) + " Ivan ";
            std::size_t count = 0;
            for (auto at = lines.find(line); at != std::string::npos; at = lines.find(line, at + 1))
                ++count;
            if (count != 1)
                wrong += line.substr(2) + "x" + std::to_string(count) + " ";
        }
    }
    return wrong;
}

#ifndef _WIN32

struct ChildEnd
{
    int code = -1; // the exit code, 128 + the signal, or kHung
    long peakKb = 0;
    // The peak above what the child had when it started: pages it shares with its parent, who
    // may have run many tests before (a whole suite in one process), count in the peak.
    long grewKb = 0;
};

// This process's resident memory in kB, or 0 where /proc does not tell.
inline long residentKb()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}
constexpr int kHung = 999;

// A bound on a child's peak memory in kB, widened where AddressSanitizer keeps a shadow of every
// byte allocated (one eighth more) and memory of its own.
constexpr long memoryBoundKb(long kb)
{
#ifdef __SANITIZE_ADDRESS__
    return kb + kb / 8 + (64 << 10);
#else
    return kb;
#endif
}

// Runs body in a forked child, which exits with what body gives (90 and up when it throws).
inline pid_t startChild(const std::function<int()> &body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        int code = 90;
        try {
            code = body();
        } catch (const std::exception &error) {
            std::fprintf(stderr, "child: %s\n", error.what());
            code = 91;
        } catch (...) {
            code = 92;
        }
        _exit(code);
    }
    return pid;
}

// Waits for a child, killing it when it has not ended within limit.
inline ChildEnd finishChild(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    ChildEnd end;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    rusage usage {};
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            end.code = kHung;
            return end;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    end.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    end.peakKb = usage.ru_maxrss;
    return end;
}

inline ChildEnd runChild(const std::function<int()> &body,
                         std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const long before = residentKb();
    ChildEnd end = finishChild(startChild(body), limit);
    end.grewKb = end.peakKb - before;
    return end;
}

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
        // Never back into the test runner from a child, whatever it throws.
        try {
            _exit(body());
        } catch (...) {
            _exit(99);
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    fs::permissions(folder, fs::perms::owner_all);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

#endif
