#ifndef ZARVO_LINKSETTINGSFILE_H
#define ZARVO_LINKSETTINGSFILE_H

#include <QByteArray>
#include <QString>

// Writes, atomically, a link settings file whose port 1 is the device, with
// timeout_ms when timeoutMs is above 0 and the extra lines ("key=value\n")
// after them; a device or timeout_ms line among the extra lines replaces the
// one made of the argument. False, and why in *error when given, if it cannot
// be written.
bool writeLinkSettings(const QString &fileName, const QString &device, int timeoutMs = 0,
                       const QByteArray &extraLines = QByteArray(), QString *error = nullptr);
// The same for another port.
bool writeLinkSettings(const QString &fileName, int port, const QString &device, int timeoutMs,
                       const QByteArray &extraLines = QByteArray(), QString *error = nullptr);

#endif
