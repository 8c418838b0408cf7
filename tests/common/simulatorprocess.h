#ifndef ZARVO_SIMULATORPROCESS_H
#define ZARVO_SIMULATORPROCESS_H

#include <QProcess>
#include <QString>
#include <QStringList>

// One zarvo-sim of a test's own, on a new pseudo-terminal unless the arguments
// name a device. It is stopped when it goes, or killed outright to make the
// device vanish.
class SimulatorProcess
{
public:
    SimulatorProcess() = default;
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess &) = delete;
    SimulatorProcess &operator=(const SimulatorProcess &) = delete;

    // Starts it and waits until it says which terminal it serves.
    bool start(const QStringList &arguments);
    QString device() const { return mDevice; }
    // "zarvo-sim: serving unit N on DEVICE", as it said it.
    QString servingLine() const { return mServingLine; }
    QString errorText() const { return mError; }
    bool isRunning() const { return mProcess.state() != QProcess::NotRunning; }
    qint64 processId() const { return mProcess.processId(); }
    // For the simulator's own tests: its exit, its standard error.
    QProcess &process() { return mProcess; }

    // SIGKILL: the process and its pseudo-terminal are gone when this returns.
    void kill();
    void stop();

private:
    QProcess mProcess;
    QString mDevice;
    QString mServingLine;
    QString mError;
};

#endif
