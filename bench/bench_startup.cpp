// Time from launching the program to its main window being shown: this binary launches itself
// as a child that starts up exactly as Project1 does and reports the main window's first paint.
#include "Application.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QApplication>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

extern char **environ;

namespace {

class ShownProbe : public QObject
{
public:
    // Runs ahead of Form1's own handling of each event. At a paint it sends one byte through
    // standard output, which the parent has made the pipe, and ends the event loop only if that
    // write succeeded. Returning false lets the event go on to the window.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            const char done = 1;
            if (write(STDOUT_FILENO, &done, 1) == 1)
                QCoreApplication::exit(0);
        }
        return false;
    }
};

int child(int argc, char **argv)
{
    QApplication application(argc, argv);
    setUpApplication();
    TForm1 Form1;
    TForm2 Form2(&Form1);
    Form1.setResultWindow(&Form2);
    ShownProbe probe;
    Form1.installEventFilter(&probe);
    Form1.show();
    return application.exec();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0)
        return child(argc, argv);

    // The zero keeps a platform already set by the caller. It must be set before the launches,
    // since the child gets this environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::vector<double> times;
    for (int run = 0; run < 15; ++run) {
        int fds[2];
        if (pipe(fds) != 0)
            return 1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        char childFlag[] = "--child";
        char *childArgv[] = { argv[0], childFlag, nullptr };
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, childArgv, environ) != 0)
            return 1;
        // With the parent's write end still open, the read below would wait forever if a child
        // died before painting. Closed, such a child gives end of file, a read of 0, and the run
        // fails.
        close(fds[1]);
        char shown = 0;
        const bool ok = read(fds[0], &shown, 1) == 1;
        // Taken before waitpid, so the child's shutdown is not counted.
        const auto elapsed = std::chrono::steady_clock::now() - start;
        close(fds[0]);
        waitpid(pid, nullptr, 0);
        posix_spawn_file_actions_destroy(&actions);
        if (!ok)
            return 1;
        times.push_back(std::chrono::duration<double, std::milli>(elapsed).count());
    }
    std::sort(times.begin(), times.end());
    // With 15 sorted times the median is times[7], with seven on either side.
    std::printf("start-up to the main window shown (offscreen, %zu launches): median %.1f ms, "
                "fastest %.1f ms, slowest %.1f ms\n",
                times.size(), times[times.size() / 2], times.front(), times.back());
    return 0;
}
