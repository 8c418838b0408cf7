#include "linkjob.h"
#include "settingswindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zarvo-link-settings"));
    QApplication::setApplicationDisplayName(QStringLiteral("Zarvo Link Settings"));
    QApplication::setDesktopFileName(QStringLiteral("org.zarvo.LinkSettings"));
    QApplication::setApplicationVersion(QStringLiteral(ZARVO_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/linksettings/icon.png")));
    // --help and --version as every program has them; the window takes no arguments.
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Sets up the controller link's ports in its settings file, tests a port "
                       "and finds a controller's line settings."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(app);
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "zarvo-link-settings: takes no arguments, %lld given\n%s",
                     static_cast<long long>(parser.positionalArguments().size()),
                     "Try 'zarvo-link-settings --help' for more information.\n");
        return 2;
    }
    int status = 0;
    {
        SettingsWindow window;
        window.show();
        status = app.exec();
    }
    // A link call the kernel still holds is not waited for: the program ends without
    // the clean-up that such a thread could still be using.
    if (LinkJob::leftBehind() > 0) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
