#include "shownprobe.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

ShownProbe::ShownProbe(QWidget *window) : QObject(window)
{
    window->installEventFilter(this);
    // Nothing that takes this long is a start-up worth measuring.
    QTimer::singleShot(20000, this, [] {
        std::fputs("bench: the window was never painted\n", stderr);
        QCoreApplication::exit(2);
    });
}

bool ShownProbe::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Paint && !mSeen) {
        mSeen = true;
        // A zero timer runs once this paint and its flush are done.
        QTimer::singleShot(0, this, &ShownProbe::report);
    }
    return QObject::eventFilter(watched, event);
}

namespace {

// The peak resident set so far, as the kernel keeps it; -1 when unreadable.
long peakRssKb()
{
    std::FILE *status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    long kb = -1;
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) {
            kb = std::strtol(line + 6, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return kb;
}

} // namespace

void ShownProbe::report()
{
    // The time and the memory are taken at the same point, in the same way,
    // by every program that uses this probe.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("shown %lld\nvmhwm_kb %ld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec,
                peakRssKb());
    std::fflush(stdout);
    QCoreApplication::quit();
}
