#include "enginethread.h"
#include "monitorwindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zarvo-monitor"));
    QApplication::setApplicationDisplayName(QStringLiteral("Zarvo Monitor"));
    QApplication::setDesktopFileName(QStringLiteral("org.zarvo.LumoMonitor"));
    QApplication::setApplicationVersion(QStringLiteral(ZARVO_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/monitor/icon.png")));
    // --help and --version as every program has them; the window takes no arguments.
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Watches a controller over time: reads variables, timers, I/O points and "
                       "the clock at an interval, shows each value, when it changed and its "
                       "failures, plots the numbers and exports what was read to CSV."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(app);
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "zarvo-monitor: takes no arguments, %lld given\n%s",
                     static_cast<long long>(parser.positionalArguments().size()),
                     "Try 'zarvo-monitor --help' for more information.\n");
        return 2;
    }
    int status = 0;
    {
        MonitorWindow window;
        window.show();
        status = app.exec();
    }
    // A link call the kernel still holds is not waited for: the program ends without
    // the clean-up that such a thread could still be using.
    if (EngineThread::leftBehind() > 0) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
