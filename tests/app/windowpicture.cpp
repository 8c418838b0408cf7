// Draws the window on a recording link and writes its picture to a file, with
// the client's own font configuration or, given --standard, fontconfig's.
//   zarvo-test-window-picture [--standard] FILE.png
#include "fontconfiguration.h"
#include "frmmain.h"
#include "recordinglink.h"

#include <QApplication>
#include <QPixmap>
#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    const bool standard = argc == 3 && std::strcmp(argv[1], "--standard") == 0;
    if (argc != (standard ? 3 : 2)) {
        std::fputs("usage: zarvo-test-window-picture [--standard] FILE.png\n", stderr);
        return 2;
    }
    if (!standard && !FontConfiguration::install()) {
        std::fputs("zarvo-test-window-picture: the client's font configuration did not load\n",
                   stderr);
        return 1;
    }
    QApplication app(argc, argv);
    frmMain window([] { return std::make_unique<RecordingLink>(); });
    if (!window.start())
        return 1;
    window.show();
    return window.grab().save(QString::fromLocal8Bit(argv[argc - 1])) ? 0 : 1;
}
