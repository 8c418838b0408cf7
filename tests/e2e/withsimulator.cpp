// Runs one program against a simulator of its own: starts zarvo-sim on a new
// pseudo-terminal, writes a link settings file for it, runs the program with
// ZARVO_LINK_CONFIG naming that file, stops the simulator and exits as the
// program did.
//   zarvo-test-with-sim PROGRAM [ARGUMENT...]
#include "linksettingsfile.h"
#include "simulatorprocess.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

int failure(const QString &text)
{
    std::fprintf(stderr, "zarvo-test-with-sim: %s\n", qPrintable(text));
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    const QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty())
        return failure(QStringLiteral("usage: zarvo-test-with-sim PROGRAM [ARGUMENT...]"));
    const QString program = arguments.takeFirst();

    const QTemporaryDir dir;
    if (!dir.isValid())
        return failure(QStringLiteral("no temporary folder: %1").arg(dir.errorString()));
    SimulatorProcess sim;
    if (!sim.start({}))
        return failure(sim.errorText());
    const QString settings = dir.filePath(QStringLiteral("link.ini"));
    QString error;
    if (!writeLinkSettings(settings, sim.device(), 0, QByteArray(), &error))
        return failure(error);

    QProcess run;
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    run.setInputChannelMode(QProcess::ForwardedInputChannel);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZARVO_LINK_CONFIG"), settings);
    run.setProcessEnvironment(environment);
    run.start(program, arguments);
    if (!run.waitForStarted(10000))
        return failure(QStringLiteral("cannot start %1: %2").arg(program, run.errorString()));
    // The test's own timeout, not this program, decides how long is too long.
    run.waitForFinished(-1);
    if (run.exitStatus() != QProcess::NormalExit)
        return failure(QStringLiteral("%1 crashed").arg(program));
    if (!sim.isRunning())
        return failure(QStringLiteral("the simulator ended before %1 did").arg(program));
    return run.exitCode();
}
