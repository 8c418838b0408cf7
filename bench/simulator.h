#ifndef ZARVO_BENCH_SIMULATOR_H
#define ZARVO_BENCH_SIMULATOR_H

#include "simulatorprocess.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace Bench {

// How the simulator's line behaves: answering at once, or no sooner than a
// 19200-baud 8E1 line would carry the frames.
enum class Line { Instant, Paced };

// Port 1 as the link settings file written for a simulator names it.
struct LinkConfig
{
    QString device;
    int baud = 19200;
    char parity = 'E';
};

// A benchmark's own simulator on a new pseudo-terminal, with a link settings
// file for it; both go when it goes. Ends the benchmark, saying why, when the
// simulator does not come up or the file cannot be written.
class Simulator
{
public:
    // extraArguments go to zarvo-sim (faults, say); timeoutMs > 0 sets the
    // link's reply timeout in the settings file.
    explicit Simulator(Line line, const QStringList &extraArguments = {}, int timeoutMs = 0);
    ~Simulator();
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    const LinkConfig &config() const { return mConfig; }
    // The file to give the link through ZARVO_LINK_CONFIG.
    const QString &settingsFile() const { return mSettingsFile; }
    bool paced() const { return mPaced; }

private:
    SimulatorProcess mProcess;
    QTemporaryDir mDir;
    LinkConfig mConfig;
    QString mSettingsFile;
    bool mPaced = false;
};

// Writes a settings file for port 1 on a device nobody need serve.
void writeSettings(const QString &fileName, const LinkConfig &config, int timeoutMs);

// "instant" or "paced", as the benchmarks' --line option takes it.
Line lineNamed(const QString &name);

} // namespace Bench

#endif
