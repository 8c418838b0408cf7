// Start-up time and peak memory of the client beside a minimal Qt Widgets
// program showing an empty window of the same size, many runs alternated.
#include "options.h"
#include "report.h"
#include "samples.h"

#include <QCoreApplication>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace Bench;

namespace {

long long monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

struct Run
{
    double shownMs = 0;
    double peakKb = 0;
    std::string output;
};

// Starts the program, reads when it says its window was shown, and takes its
// peak resident set from the kernel once it has gone.
Run runOnce(const std::string &program)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) == -1)
        fail(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);

    char *const argv[] = {const_cast<char *>(program.c_str()), nullptr};
    pid_t pid = 0;
    const long long started = monotonicNs();
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        fail("cannot start " + program + ": " + std::strerror(rc));
    }

    std::string output;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, std::size_t(n));
            continue;
        }
        if (n == -1 && errno == EINTR)
            continue;
        break;
    }
    ::close(out[0]);

    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) == -1) {
        if (errno != EINTR)
            fail("wait4: " + std::string(std::strerror(errno)));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(program + " did not exit cleanly (status " + std::to_string(status) + ")");

    Run run;
    const std::size_t at = output.find("shown ");
    if (at != std::string::npos)
        run.shownMs = double(std::stoll(output.substr(at + 6)) - started) / 1e6;
    run.peakKb = double(usage.ru_maxrss);
    run.output = output;
    return run;
}

// The medians of the "phase NAME MS" lines of the phases program's runs.
class PhaseTimes
{
public:
    void add(const std::string &output)
    {
        std::istringstream lines(output);
        std::string word, name;
        double ms = 0;
        while (lines >> word) {
            if (word != "phase" || !(lines >> name >> ms))
                continue;
            const auto at = std::find(mNames.begin(), mNames.end(), name);
            if (at == mNames.end()) {
                mNames.push_back(name);
                mTimes.emplace_back();
                mTimes.back().add(ms);
            } else {
                mTimes[std::size_t(at - mNames.begin())].add(ms);
            }
        }
    }

    void print(int runs) const
    {
        std::printf("   where the client's start-up goes, in process, medians of %d runs:\n", runs);
        double total = 0;
        for (std::size_t i = 0; i < mNames.size(); ++i) {
            std::printf("   %-24s %9.1f ms\n", mNames[i].c_str(), mTimes[i].median());
            total += mTimes[i].median();
        }
        std::printf("   %-24s %9.1f ms (from main() on)\n", "sum", total);
    }

private:
    std::vector<std::string> mNames;
    std::vector<Samples> mTimes;
};

} // namespace

int main(int argc, char *argv[])
{
    const QCoreApplication app(argc, argv);
    const Options options(QCoreApplication::arguments(),
                          {"client", "empty", "label", "phases", "runs"});
    const std::string client = QFile::encodeName(options.required("client")).toStdString();
    const std::string empty = QFile::encodeName(options.required("empty")).toStdString();
    const std::string label = QFile::encodeName(options.text("label")).toStdString();
    const std::string phases = QFile::encodeName(options.text("phases")).toStdString();
    const int runs = options.number("runs", 40);

    struct Program
    {
        std::string path;
        Samples ms;
        Samples kb;
    };
    std::vector<Program> programs = {{client, {}, {}}, {empty, {}, {}}};
    if (!label.empty())
        programs.push_back({label, {}, {}});

    PhaseTimes phaseTimes;
    // One of each first, unmeasured, so all start from a warm page cache.
    for (const Program &program : programs)
        runOnce(program.path);
    for (int i = 0; i < runs; ++i) {
        // Who goes first changes every run.
        for (std::size_t turn = 0; turn < programs.size(); ++turn) {
            Program &program = programs[(turn + std::size_t(i)) % programs.size()];
            const Run run = runOnce(program.path);
            if (run.shownMs <= 0)
                fail(program.path + " never said its window was shown");
            program.ms.add(run.shownMs);
            program.kb.add(run.peakKb);
        }
        // In the same rotation, so it runs under the same conditions.
        if (!phases.empty())
            phaseTimes.add(runOnce(phases).output);
    }

    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    printTitle("Start-up and memory: the client / an empty 461 x 605 Qt Widgets window",
               std::to_string(runs) + " runs each, taking turns, QT_QPA_PLATFORM=" +
                   (platform.isEmpty() ? std::string("(default)") : platform.toStdString()) +
                   ", process start to first paint done");
    printHeader("figure", "client", "empty");
    const Program &ours = programs[0];
    printRatio("start to shown median", ours.ms.median(), programs[1].ms.median(), 1.3, "ms");
    printRatio("start to shown p90", ours.ms.percentile(90), programs[1].ms.percentile(90), 0,
               "ms");
    printRatio("peak RSS median", ours.kb.median() / 1024.0, programs[1].kb.median() / 1024.0, 1.2,
               "MB");
    if (programs.size() > 2) {
        std::printf("   beside the same window with one label (its text loads the fonts):\n");
        printHeader("figure", "client", "one label");
        printRatio("start to shown median", ours.ms.median(), programs[2].ms.median(), 0, "ms");
        printRatio("peak RSS median", ours.kb.median() / 1024.0, programs[2].kb.median() / 1024.0,
                   0, "MB");
    }
    if (!phases.empty())
        phaseTimes.print(runs);
    return 0;
}
