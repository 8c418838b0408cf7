/*
 * Runs zarvo-sim as a child process and learns from its standard output which device it serves.
 * start() succeeds only once the serving line has been read, so device() and servingLine() are
 * filled from the same line. stop() asks the process to end and falls back on kill(), and the
 * destructor goes through stop() too.
 */
#include "simulatorprocess.h"

#include <QElapsedTimer>
#include <QRegularExpression>

SimulatorProcess::~SimulatorProcess()
{
    stop();
}

bool SimulatorProcess::start(const QStringList &arguments)
{
    mProcess.start(QStringLiteral(ZARVO_SIM_PROGRAM), arguments);
    if (!mProcess.waitForStarted(5000)) {
        mError = QStringLiteral("zarvo-sim did not start: %1").arg(mProcess.errorString());
        return false;
    }
    // A line ending "on /dev/pts/5" gives "/dev/pts/5" as the device.
    static const QRegularExpression serving(
        QStringLiteral("^zarvo-sim: serving unit \\d+ on (\\S+)$"));
    QElapsedTimer timer;
    timer.start();
    while (mDevice.isEmpty() && timer.elapsed() < 10000) {
        // Waiting in steps of 100 ms lets the loop check its ten second limit. An ended process
        // breaks the loop only when no full line is left to read.
        if (!mProcess.canReadLine() && !mProcess.waitForReadyRead(100) &&
            mProcess.state() == QProcess::NotRunning)
            break;
        while (mDevice.isEmpty() && mProcess.canReadLine()) {
            const QString line = QString::fromLocal8Bit(mProcess.readLine()).trimmed();
            const QRegularExpressionMatch match = serving.match(line);
            if (match.hasMatch()) {
                mDevice = match.captured(1);
                mServingLine = line;
            }
        }
    }
    if (mDevice.isEmpty()) {
        mError = QStringLiteral("zarvo-sim did not come up: %1")
                     .arg(QString::fromLocal8Bit(mProcess.readAllStandardError()).trimmed());
        stop();
        return false;
    }
    return true;
}

void SimulatorProcess::kill()
{
    if (!isRunning())
        return;
    mProcess.kill();
    mProcess.waitForFinished(5000);
}

void SimulatorProcess::stop()
{
    if (!isRunning())
        return;
    mProcess.terminate();
    if (!mProcess.waitForFinished(5000))
        kill();
}
