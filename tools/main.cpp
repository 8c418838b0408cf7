#include "classid.h"
#include "ctlcommand.h"
#include "linkloader.h"

#include <QCoreApplication>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A standard descriptor closed at start would be the next one opened, the serial
// device's perhaps, and what is meant for the stream would go there. /dev/null
// takes its place. Says whether standard output was closed, so that a result
// written to it still counts as lost.
bool holdStandardDescriptors()
{
    bool outputClosed = false;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        if (fd == STDOUT_FILENO)
            outputClosed = true;
        // Opened in order, each takes the lowest free descriptor: this one.
        ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    }
    return outputClosed;
}

// Writes the text; 0 when all of it went out, else the errno of the failure.
int writeText(std::FILE *stream, const QString &text)
{
    if (text.isEmpty())
        return 0;
    const QByteArray bytes = text.toLocal8Bit();
    errno = 0;
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream) != size_t(bytes.size()) ||
        std::fflush(stream) != 0)
        return errno ? errno : EIO;
    return 0;
}

// Writes what the run printed. A result that could not be written is a failure of
// its own, told on standard error: a full disk, a closed output or a broken pipe
// shows only here, and a script reading the output would take nothing for an answer.
int finish(bool outputClosed, const QString &output, const QString &errorOutput, int exitCode)
{
    const int error = output.isEmpty() ? 0 : outputClosed ? EBADF : writeText(stdout, output);
    writeText(stderr, errorOutput);
    if (error == 0)
        return exitCode;
    const QString why = outputClosed ? QStringLiteral("it is closed")
                                     : QString::fromLocal8Bit(std::strerror(error));
    writeText(stderr, QStringLiteral("zarvo-ctl: cannot write to standard output: %1\n").arg(why));
    return exitCode == kCtlExitSuccess ? kCtlExitOutputFailure : exitCode;
}

} // namespace

int main(int argc, char *argv[])
{
    const bool outputClosed = holdStandardDescriptors();
    // The application object gives the program's folder, where the link plugins are looked for.
    const QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zarvo-ctl"));

    const CtlParseResult parsed = parseCtlArguments(QCoreApplication::arguments().mid(1));
    switch (parsed.kind) {
    case CtlParseResult::Kind::Help:
        return finish(outputClosed, ctlUsage(), QString(), kCtlExitSuccess);
    case CtlParseResult::Kind::UsageError:
        return finish(outputClosed, QString(),
                      QStringLiteral("zarvo-ctl: %1\n").arg(parsed.usageError) + ctlUsageHint(),
                      kCtlExitUsage);
    case CtlParseResult::Kind::Run:
        break;
    }

    QString error;
    const std::unique_ptr<ControllerLink> link =
        createLinkByClassId(QString(kControllerLinkClassId), &error);
    if (!link)
        return finish(outputClosed, QString(), QStringLiteral("zarvo-ctl: %1\n").arg(error),
                      kCtlExitLinkFailure);

    const CtlRunResult result = runCtlCommand(parsed.command, *link);
    return finish(outputClosed, result.output, result.errorOutput, result.exitCode);
}
