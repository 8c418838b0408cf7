/*
 * Runs the holder program as a child and uses its pipes as signals: a line starting "holding "
 * means the port is held, and closing its standard input tells it to let go.
 */
#include "portholder.h"

#include <QProcessEnvironment>

PortHolder::~PortHolder()
{
    release();
}

bool PortHolder::hold(const QString &linkConfig)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZARVO_LINK_CONFIG"), linkConfig);
    mProcess.setProcessEnvironment(environment);
    mProcess.start(QStringLiteral(ZARVO_TEST_HOLDER), {});
    if (!mProcess.waitForStarted(5000)) {
        mError = mProcess.errorString();
        return false;
    }
    while (!mProcess.canReadLine() && mProcess.waitForReadyRead(10000)) {
    }
    // If the holder ended or stayed silent, this line is empty and counts as a failure.
    const QByteArray line = mProcess.readLine();
    if (!line.startsWith("holding ")) {
        mProcess.waitForFinished(5000);
        mError = QString::fromLocal8Bit(line + mProcess.readAllStandardError()).trimmed();
        return false;
    }
    return true;
}

void PortHolder::release()
{
    if (mProcess.state() == QProcess::NotRunning)
        return;
    mProcess.closeWriteChannel();
    // The holder closes the port itself before it ends; killing it is the last resort.
    if (!mProcess.waitForFinished(5000)) {
        mProcess.kill();
        mProcess.waitForFinished(1000);
    }
}
