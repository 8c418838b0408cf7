#include "classid.h"
#include "ctlcommand.h"
#include "linkloader.h"

#include <QCoreApplication>
#include <cstdio>

namespace {

void write(std::FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
}

} // namespace

int main(int argc, char *argv[])
{
    // The application object gives the program's folder, where the link plugins are looked for.
    const QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zarvo-ctl"));

    const CtlParseResult parsed = parseCtlArguments(QCoreApplication::arguments().mid(1));
    switch (parsed.kind) {
    case CtlParseResult::Kind::Help:
        write(stdout, ctlUsage());
        return kCtlExitSuccess;
    case CtlParseResult::Kind::UsageError:
        write(stderr, QStringLiteral("zarvo-ctl: %1\n").arg(parsed.usageError) + ctlUsageHint());
        return kCtlExitUsage;
    case CtlParseResult::Kind::Run:
        break;
    }

    QString error;
    const std::unique_ptr<ControllerLink> link =
        createLinkByClassId(QString(kControllerLinkClassId), &error);
    if (!link) {
        write(stderr, QStringLiteral("zarvo-ctl: %1\n").arg(error));
        return kCtlExitLinkFailure;
    }

    const CtlRunResult result = runCtlCommand(parsed.command, *link);
    write(stdout, result.output);
    write(stderr, result.errorOutput);
    return result.exitCode;
}
