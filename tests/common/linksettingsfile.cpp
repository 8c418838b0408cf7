#include "linksettingsfile.h"

#include <QFile>
#include <QSaveFile>

bool writeLinkSettings(const QString &fileName, const QString &device, int timeoutMs,
                       const QByteArray &extraLines, QString *error)
{
    return writeLinkSettings(fileName, 1, device, timeoutMs, extraLines, error);
}

bool writeLinkSettings(const QString &fileName, int port, const QString &device, int timeoutMs,
                       const QByteArray &extraLines, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    // A line break in the path would end the device line and start another key.
    if (device.contains(u'\n') || device.contains(u'\r'))
        return fail(QStringLiteral("the device path '%1' holds a line break").arg(device));
    // The link takes each key once, so a key the extra lines set is left to them.
    const auto setByExtra = [&extraLines](const QByteArray &key) {
        return extraLines.startsWith(key) || extraLines.contains('\n' + key);
    };
    QByteArray text = "[port" + QByteArray::number(port) + "]\n";
    if (!setByExtra("device="))
        text += "device=" + QFile::encodeName(device) + '\n';
    if (timeoutMs > 0 && !setByExtra("timeout_ms="))
        text += "timeout_ms=" + QByteArray::number(timeoutMs) + '\n';
    text += extraLines;
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        return fail(QStringLiteral("cannot write %1: %2").arg(fileName, file.errorString()));
    return true;
}
