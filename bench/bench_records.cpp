// A click over record files of 1,000 to 1,000,000 persons, next to what it costs the tools a
// user would compare it with to find the same line (rg -c, grep -c -F) and to copy the file once
// with a sync (dd conv=fsync).
#include "record_generator.h"

#include "click/click.h"
#include "records/cp1251.h"

#include "records/percent.h"
#include "records/record_file.h"
#include "records/record_line.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

// The birth picker's designed value, as the click layer makes it.
const double kBirth = click::birthValue(click::kPickerStartDate);

// The inputs of a click for a generated person, as a window would give them.
click::Inputs inputsOf(const generator::Person &who)
{
    return { records::decodeCp1251(who.surname), records::decodeCp1251(who.name),
             records::decodeCp1251(who.patronymic),
             std::chrono::year(2000) / std::chrono::December / 30, records::TestChoice::Genius };
}

// The program's own click on file, kept from run to run as the window keeps it.
std::shared_ptr<click::TestButton> clickOn(const std::string &file)
{
    click::Settings settings;
    settings.recordFile = file;
    settings.draw = [] { return static_cast<std::int32_t>(records::DrawPercent()); };
    return std::make_shared<click::TestButton>(settings);
}
constexpr std::size_t kSizes[] = { 1'000, 10'000, 100'000, 1'000'000 };
constexpr std::size_t kLargest = kSizes[std::size(kSizes) - 1];

QString recordFile(const QTemporaryDir &dir, std::size_t persons)
{
    return dir.filePath(QStringLiteral("dat-%1.tsx").arg(persons));
}

void runCommand(benchmark::State &state, const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const auto &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        state.SkipWithError(("cannot run " + args[0]).c_str());
        return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
}

// Writes more than any processor cache holds, so that nothing of the last run stays there.
void evictCaches()
{
    static std::vector<char> elsewhere(128 << 20);
    static char value = 0;
    std::memset(elsewhere.data(), ++value, elsewhere.size());
    benchmark::ClobberMemory();
}

enum class Before {
    Nothing, // the file in the page cache, as the last click left it
    EmptyCaches, // as a click after the user has read the last answer
};

void lookup(benchmark::State &state, records::RecordBuffer &memo, const QString &file,
            const generator::Person &who, bool expectFound, Before before = Before::Nothing)
{
    for (auto _ : state) {
        if (before == Before::EmptyCaches) {
            state.PauseTiming();
            evictCaches();
            state.ResumeTiming();
        }
        records::RecordFile opened(file.toStdString());
        const auto result =
            records::FindPercent(memo, opened, who.surname, who.name, who.patronymic, kBirth);
        if (result.found != expectFound)
            state.SkipWithError("unexpected lookup result");
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * QFile(file).size());
}

// The benchmark of a lookup on this build of the scan.
std::string scanBenchmark(records::ScanPath path)
{
    return path == records::ScanPath::Baseline ? "scan_baseline" : "scan_avx2";
}

void registerFor(const QTemporaryDir &dir, std::size_t persons)
{
    const QString file = recordFile(dir, persons);
    const auto name = [persons](const char *kind) {
        std::string full(kind);
        full += '/';
        full += std::to_string(persons);
        return full;
    };

    // The program keeps its buffer's memory from click to click (every click reads the file into
    // it anew); so do the benchmarks of one file, across their repetitions, so that the first
    // run's page faults do not count as every click's.
    const auto memo = std::make_shared<records::RecordBuffer>();
    benchmark::RegisterBenchmark(name("lookup_first").c_str(),
                                 [file, memo](benchmark::State &state) {
                                     lookup(state, *memo, file, generator::person(0), true);
                                 });
    benchmark::RegisterBenchmark(
        name("lookup_last").c_str(), [file, memo, persons](benchmark::State &state) {
            lookup(state, *memo, file, generator::person(persons - 1), true);
        });
    benchmark::RegisterBenchmark(name("lookup_absent").c_str(),
                                 [file, memo, persons](benchmark::State &state) {
                                     lookup(state, *memo, file, generator::person(persons), false);
                                 });
    // A fixed count: emptying the caches costs far more than a small lookup.
    benchmark::RegisterBenchmark(name("lookup_last_cold").c_str(),
                                 [file, memo, persons](benchmark::State &state) {
                                     lookup(state, *memo, file, generator::person(persons - 1),
                                            true, Before::EmptyCaches);
                                 })
        ->Iterations(30);
    // The same on the portable scan, to show what the processor-specific one gains.
    benchmark::RegisterBenchmark(name("lookup_absent_baseline").c_str(),
                                 [file, memo, persons](benchmark::State &state) {
                                     const records::ScanPath chosen = records::scanPath();
                                     records::forceScanPath(records::ScanPath::Baseline);
                                     lookup(state, *memo, file, generator::person(persons), false);
                                     records::forceScanPath(chosen);
                                 });
    // Each build of the scan the processor can run, against the next simpler one.
    if (persons == kLargest) {
        for (const records::ScanPath path : records::availableScanPaths()) {
            const std::string scan = scanBenchmark(path);
            benchmark::RegisterBenchmark(
                name(scan.c_str()).c_str(), [file, memo, persons, path](benchmark::State &state) {
                    const records::ScanPath chosen = records::scanPath();
                    records::forceScanPath(path);
                    lookup(state, *memo, file, generator::person(persons), false);
                    records::forceScanPath(chosen);
                });
        }
    }
    benchmark::RegisterBenchmark(name("load").c_str(), [file, memo](benchmark::State &state) {
        for (auto _ : state) {
            records::RecordFile opened(file.toStdString());
            memo->load(opened);
            benchmark::DoNotOptimize(memo->text().data());
        }
    });
    // Only reading the file, as cat does (128 KiB at a time, into the same cached buffer): what
    // any lookup costs at the least, and how that grows with the file.
    benchmark::RegisterBenchmark(name("read_only").c_str(), [file](benchmark::State &state) {
        static std::vector<char> piece(128 << 10);
        for (auto _ : state) {
            const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                state.SkipWithError("cannot open the file");
                return;
            }
            while (::read(fd, piece.data(), piece.size()) > 0) { }
            ::close(fd);
        }
    });
    benchmark::RegisterBenchmark(name("grep").c_str(), [file, persons](benchmark::State &state) {
        const std::string path = file.toStdString();
        const std::string needle = generator::line(persons - 1);
        for (auto _ : state)
            runCommand(state, { "grep", "-c", "-F", "--", needle, path });
    })->UseRealTime();

    // ripgrep, which users reach for when grep is too slow. It refuses a Windows-1251 fixed
    // pattern as invalid UTF-8, so the line goes as a bytes-mode regex of escaped bytes, which
    // it searches as fast.
    benchmark::RegisterBenchmark(name("rg").c_str(), [file, persons](benchmark::State &state) {
        const std::string path = file.toStdString();
        std::string pattern = "(?-u)";
        char escaped[5];
        for (const unsigned char byte : generator::line(persons - 1)) {
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            pattern += escaped;
        }
        for (auto _ : state)
            runCommand(state, { "rg", "--no-config", "-c", "-e", pattern, "--", path });
    })->UseRealTime();

    // A whole lookup as a process of its own, started, run and ended, as rg and grep are above:
    // what a person waits for from launch to answer, less the windows.
    benchmark::RegisterBenchmark(name("process").c_str(), [file, persons](benchmark::State &state) {
        const std::string path = file.toStdString(), absent = std::to_string(persons);
        for (auto _ : state)
            runCommand(state, { "/proc/self/exe", "--lookup", path, absent });
    })->UseRealTime();

    // A press for a known person in the file's middle, as the window runs it, on the file and
    // on the same file without its last line break (which a press may wait on). Each row's
    // window is made (and its first, untimed press fills its buffer) as the row runs, so that
    // only one buffer of the file is held at a time, as in the program.
    if (persons == kLargest) {
        // Both written the same way, in one write: the kernel caches a file in pages as large as
        // it was written in, which alone changes how fast it reads.
        const QString terminated = dir.filePath(QStringLiteral("terminated-%1.tsx").arg(persons));
        const QString unterminated =
            dir.filePath(QStringLiteral("unterminated-%1.tsx").arg(persons));
        QFile whole(file);
        const QByteArray bytes = whole.open(QIODevice::ReadOnly) ? whole.readAll() : QByteArray();
        for (const auto &[path, text] :
             { std::pair { terminated, bytes }, std::pair { unterminated, bytes.chopped(2) } }) {
            QFile made(path);
            if (made.open(QIODevice::WriteOnly))
                made.write(text);
        }
        for (const auto &[row, path] : { std::pair { "press_known", terminated },
                                         std::pair { "press_known_unterminated", unterminated } })
            benchmark::RegisterBenchmark(
                name(row).c_str(),
                [persons, path = path.toStdString()](benchmark::State &state) {
                    const auto button = clickOn(path);
                    (void)button->press(inputsOf(generator::person(persons / 2)));
                    for (auto _ : state) {
                        const click::Outcome outcome =
                            button->press(inputsOf(generator::person(persons / 2)));
                        if (outcome.kind != click::Outcome::Kind::Verdict)
                            state.SkipWithError(outcome.message.c_str());
                    }
                })
                ->UseRealTime();
    }

    // A registering click on its own copy of the file, as the window runs it: each run adds
    // one new person.
    const QString clickFile = dir.filePath(QStringLiteral("click-%1/dat.tsx").arg(persons));
    QDir().mkpath(QFileInfo(clickFile).path());
    QFile::copy(file, clickFile);
    // Persons never registered before, across every run of the benchmark.
    auto next = std::make_shared<std::size_t>(persons + 1);
    benchmark::RegisterBenchmark(
        name("click").c_str(),
        [next, button = clickOn(clickFile.toStdString())](benchmark::State &state) {
            for (auto _ : state) {
                const click::Outcome outcome =
                    button->press(inputsOf(generator::person((*next)++)));
                if (outcome.kind != click::Outcome::Kind::Verdict)
                    state.SkipWithError(outcome.message.c_str());
            }
        })
        ->UseRealTime();
    benchmark::RegisterBenchmark(
        name("copy").c_str(),
        [file, dir = dir.path()](benchmark::State &state) {
            const std::string from = "if=" + file.toStdString();
            const std::string to = "of=" + (dir + QStringLiteral("/copy.tsx")).toStdString();
            for (auto _ : state)
                runCommand(state, { "dd", from, to, "bs=1M", "conv=fsync", "status=none" });
        })
        ->UseRealTime();
}

// Collects the medians of the repeated runs for the closing table.
class MedianReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.aggregate_name == "median")
                medians[run.run_name.function_name] =
                    run.GetAdjustedRealTime() * 1e-3; // to microseconds
        }
    }
    std::map<std::string, double> medians; // microseconds
};

long residentKb(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == field) {
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

// One registering click in a fresh process: how long it takes, its buffer's pages still to be
// faulted in, and how far memory rises above where it started.
int peakMemory(const QString &file)
{
    const long idle = residentKb("VmRSS:");
    rusage before {}, after {};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    {
        const click::Outcome outcome =
            clickOn(file.toStdString())->press(inputsOf(generator::person(1'049'999)));
        if (outcome.kind != click::Outcome::Kind::Verdict) {
            std::fprintf(stderr, "%s\n", outcome.message.c_str());
            return 1;
        }
    }
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    getrusage(RUSAGE_SELF, &after);
    std::printf("first click in a fresh process: %.1f ms, %ld page faults\n", took.count(),
                after.ru_minflt - before.ru_minflt);
    const long peak = residentKb("VmHWM:");
    const double fileKb = static_cast<double>(QFile(file).size()) / 1024.0;
    std::printf("peak memory of a click: %ld kB above an idle %ld kB, for a %.0f kB file: %.2f x "
                "the file\n",
                peak - idle, idle, fileKb, (peak - idle) / fileKb);
    return 0;
}

void printTable(const std::map<std::string, double> &medians)
{
    const auto at = [&](const std::string &name, std::size_t persons) {
        const auto found = medians.find(name + "/" + std::to_string(persons));
        return found == medians.end() ? 0.0 : found->second;
    };
    std::printf("\nMedians, microseconds; ratio = ours / baseline\n");
    std::printf("%9s %8s %8s %8s %8s %8s %8s %8s %7s %7s %7s %7s %8s %8s %7s\n", "persons", "load",
                "first", "last", "absent", "abs-base", "rg", "grep", "last/rg", "abs/rg", "last/gr",
                "last/ld", "click", "copy", "click/c");
    for (const std::size_t persons : kSizes) {
        const double rg = at("rg", persons), grep = at("grep", persons), copy = at("copy", persons);
        const double last = at("lookup_last", persons), absent = at("lookup_absent", persons);
        const double load = at("load", persons);
        std::printf("%9zu %8.0f %8.0f %8.0f %8.0f %8.0f %8.0f %8.0f %7.2f %7.2f %7.2f %7.2f %8.0f "
                    "%8.0f %7.2f\n",
                    persons, load, at("lookup_first", persons), last, absent,
                    at("lookup_absent_baseline", persons), rg, grep, last / rg, absent / rg,
                    last / grep, last / load, at("click", persons), copy,
                    at("click", persons) / copy);
    }
    std::printf("Every lookup reads the whole file; load: that read into the buffer alone; "
                "abs-base: on the portable scan\n");
    const double process = at("process", kLargest);
    std::printf("\nA lookup as a whole process on %zu persons: %.0f us, %.2f x rg, %.2f x grep -F "
                "(each a process too)\n",
                kLargest, process, process / at("rg", kLargest), process / at("grep", kLargest));
    const double known = at("press_known", kLargest);
    std::printf("A press for a known person: %.0f us; on the file without its last line break "
                "%.0f us, %.2f x (target: at most 1.1 x)\n",
                known, at("press_known_unterminated", kLargest),
                at("press_known_unterminated", kLargest) / known);
    std::printf("\nTargets on 1,000,000 persons: last/rg and abs/rg at most 1.0, last/grep at "
                "most 0.7, last/load at most 1.5, click/copy at most 1.3\n");
    std::printf("\nGrowth from 100,000 to 1,000,000 persons (target: at most 11 x)\n");
    for (const char *name :
         { "load", "lookup_last", "lookup_absent", "lookup_last_cold", "read_only", "click" })
        std::printf("%19s %6.2f x\n", name, at(name, 1'000'000) / at(name, 100'000));
    std::printf("lookup_last_cold: the caches emptied before each run; a small file otherwise "
                "stays in them from run to run, a large one cannot\nread_only: reading the file "
                "alone, as cat does\n");
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    std::printf("\nCPU: sse2 %d, avx2 %d\n", __builtin_cpu_supports("sse2") != 0,
                __builtin_cpu_supports("avx2") != 0);
#endif
    std::printf("Lookup scan path: %s\n", records::scanPathName(records::scanPath()));
    std::printf("\nEach scan build on %zu persons (an absent person), against the next simpler "
                "one (kept where it gains at least a quarter)\n",
                kLargest);
    double simpler = 0;
    for (const records::ScanPath path : records::availableScanPaths()) {
        const double time = at(scanBenchmark(path), kLargest);
        if (simpler > 0)
            std::printf("%19s %8.0f us, %5.2f x faster\n", records::scanPathName(path), time,
                        simpler / time);
        else
            std::printf("%19s %8.0f us\n", records::scanPathName(path), time);
        simpler = time;
    }
    // Huge pages hold the buffer where the system gives them on request ("madvise") or always.
    QFile hugePages(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
    if (hugePages.open(QIODevice::ReadOnly))
        std::printf("Transparent huge pages: %s", hugePages.readAll().constData());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "--peak-memory")
        return peakMemory(QString::fromLocal8Bit(argv[2]));
    if (argc == 4 && std::string(argv[1]) == "--lookup") {
        records::RecordBuffer memo;
        records::RecordFile opened(argv[2]);
        const generator::Person absent = generator::person(std::stoul(argv[3]));
        return records::FindPercent(memo, opened, absent.surname, absent.name, absent.patronymic,
                                    kBirth)
            .found;
    }
    if (argc == 3 && std::string(argv[1]) == "--generate") {
        generator::writeFile(QString::fromLocal8Bit(argv[2]), 1'000'000);
        return 0;
    }

    // The system's temporary folder: never the folder the bench runs in, nor the sources.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/bench-XXXXXX"));
    for (const std::size_t persons : kSizes)
        generator::writeFile(recordFile(dir, persons), persons);
    for (const std::size_t persons : kSizes)
        registerFor(dir, persons);

    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printTable(reporter.medians);
    benchmark::Shutdown();
    return 0;
}
