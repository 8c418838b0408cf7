#include "shownprobe.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <ctime>

#include <sys/resource.h>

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

void ShownProbe::report()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("shown %lld\nmaxrss_kb %ld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec,
                usage.ru_maxrss);
    std::fflush(stdout);
    QCoreApplication::quit();
}
