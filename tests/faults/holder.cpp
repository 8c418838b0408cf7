// Holds port 1 open through the link until its standard input closes: the
// "another program" of the busy-port tests.
#include "classid.h"
#include "linkloader.h"

#include <QCoreApplication>
#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    const QCoreApplication app(argc, argv);
    QString why;
    const std::unique_ptr<ControllerLink> link = createLinkByClassId(kControllerLinkClassId, &why);
    if (!link) {
        std::fprintf(stderr, "zarvo-test-holder: %s\n", qPrintable(why));
        return 1;
    }
    if (link->OpenPort(1) < 0) {
        std::fprintf(stderr, "zarvo-test-holder: %s\n", qPrintable(link->lastErrorText()));
        return 1;
    }
    std::printf("holding port 1\n");
    std::fflush(stdout);
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return link->ClosePort() < 0 ? 1 : 0;
}
