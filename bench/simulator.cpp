#include "simulator.h"

#include "linksettingsfile.h"
#include "report.h"

namespace Bench {

Simulator::Simulator(Line line, const QStringList &extraArguments, int timeoutMs)
    : mPaced(line == Line::Paced)
{
    QStringList arguments = {QStringLiteral("--baud"), QString::number(mConfig.baud),
                             QStringLiteral("--parity"),
                             QString(QChar::fromLatin1(mConfig.parity))};
    if (mPaced)
        arguments << QStringLiteral("--pace");
    arguments << extraArguments;
    if (!mProcess.start(arguments))
        fail(mProcess.errorText().toStdString());
    if (!mDir.isValid())
        fail("cannot make a temporary folder: " + mDir.errorString().toStdString());
    mConfig.device = mProcess.device();
    mSettingsFile = mDir.filePath(QStringLiteral("link.ini"));
    writeSettings(mSettingsFile, mConfig, timeoutMs);
}

void writeSettings(const QString &fileName, const LinkConfig &config, int timeoutMs)
{
    const QByteArray extra = "baud=" + QByteArray::number(config.baud) +
                             "\nparity=" + QByteArray(1, config.parity) + "\nunit=1\n";
    QString why;
    if (!writeLinkSettings(fileName, config.device, timeoutMs, extra, &why))
        fail(why.toStdString());
}

Line lineNamed(const QString &name)
{
    if (name == QLatin1String("instant"))
        return Line::Instant;
    if (name == QLatin1String("paced"))
        return Line::Paced;
    fail("--line: '" + name.toStdString() + "' is neither instant nor paced");
}

} // namespace Bench
