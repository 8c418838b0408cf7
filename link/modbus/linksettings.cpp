#include "linksettings.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The rates libmodbus can set; it quietly falls back to 9600 for any other.
constexpr int kSupportedBauds[] = {110,     300,     600,     1200,    2400,    4800,
                                   9600,    19200,   38400,   57600,   115200,  230400,
                                   460800,  500000,  576000,  921600,  1000000, 1152000,
                                   1500000, 2500000, 3000000, 3500000, 4000000};

constexpr qint64 kMaxFileSize = 64 * 1024;

const QString kKeyList = QStringLiteral(
    "device, baud, parity, data_bits, stop_bits, unit, timeout_ms, word_order, trace");

bool readInt(const QString &text, int *value)
{
    bool ok = false;
    *value = text.toInt(&ok, 10);
    return ok;
}

// Each parser stores a good value and returns an empty string, or says what is wrong.
QString parseDevice(const QString &text, PortSettings *port)
{
    if (text.startsWith(QLatin1String("tcp://"))) {
        const QUrl url(text, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty() || url.port() < 1 || !url.path().isEmpty() ||
            url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty())
            return QStringLiteral("is not of the form tcp://host:port");
    } else if (!text.startsWith(QLatin1Char('/'))) {
        return QStringLiteral("is not an absolute device path or tcp://host:port");
    }
    port->device = text;
    return {};
}

QString parseBaud(const QString &text, PortSettings *port)
{
    int baud = 0;
    if (!readInt(text, &baud))
        return QStringLiteral("is not a number");
    if (std::find(std::begin(kSupportedBauds), std::end(kSupportedBauds), baud) ==
        std::end(kSupportedBauds))
        return QStringLiteral("is not a baud rate the serial port supports");
    port->baud = baud;
    return {};
}

QString parseParity(const QString &text, PortSettings *port)
{
    const QString upper = text.toUpper();
    if (upper != QLatin1String("N") && upper != QLatin1String("E") && upper != QLatin1String("O"))
        return QStringLiteral("is not N, E or O");
    port->parity = upper.at(0).toLatin1();
    return {};
}

QString parseRanged(const QString &text, int low, int high, int *out)
{
    int value = 0;
    if (!readInt(text, &value))
        return QStringLiteral("is not a number");
    if (value < low || value > high)
        return QStringLiteral("is not %1 to %2").arg(low).arg(high);
    *out = value;
    return {};
}

QString parseDataBits(const QString &text, PortSettings *port)
{
    return parseRanged(text, 5, 8, &port->dataBits);
}

QString parseStopBits(const QString &text, PortSettings *port)
{
    return parseRanged(text, 1, 2, &port->stopBits);
}

QString parseUnit(const QString &text, PortSettings *port)
{
    return parseRanged(text, 1, 247, &port->unit);
}

QString parseTimeout(const QString &text, PortSettings *port)
{
    return parseRanged(text, 1, LinkSettings::kMaxTimeoutMs, &port->timeoutMs);
}

QString parseWordOrder(const QString &text, PortSettings *port)
{
    if (text == QLatin1String("high_first"))
        port->wordOrder = PortSettings::WordOrder::HighFirst;
    else if (text == QLatin1String("low_first"))
        port->wordOrder = PortSettings::WordOrder::LowFirst;
    else
        return QStringLiteral("is not high_first or low_first");
    return {};
}

QString parseTrace(const QString &text, PortSettings *port)
{
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        port->trace = true;
    else if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        port->trace = false;
    else
        return QStringLiteral("is not true or false");
    return {};
}

struct KeyParser
{
    QLatin1StringView key;
    QString (*parse)(const QString &, PortSettings *);
};

constexpr KeyParser kParsers[] = {
    {QLatin1StringView("device"), parseDevice},
    {QLatin1StringView("baud"), parseBaud},
    {QLatin1StringView("parity"), parseParity},
    {QLatin1StringView("data_bits"), parseDataBits},
    {QLatin1StringView("stop_bits"), parseStopBits},
    {QLatin1StringView("unit"), parseUnit},
    {QLatin1StringView("timeout_ms"), parseTimeout},
    {QLatin1StringView("word_order"), parseWordOrder},
    {QLatin1StringView("trace"), parseTrace},
};

bool fail(LinkSettingsError *error, int number, const QString &text)
{
    if (error) {
        error->number = number;
        error->text = text;
    }
    return false;
}

QString shownValue(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

// Reads the whole file into memory, so that what is parsed is one consistent snapshot.
bool readContents(const LinkSettingsSource &source, QByteArray *contents, bool *missing,
                  LinkSettingsError *error)
{
    const QString &name = source.fileName;
    *missing = false;
    const int fd = name.isEmpty() ? -1
                                  : ::open(QFile::encodeName(name).constData(),
                                           O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int err = name.isEmpty() ? ENOENT : errno;
        if (err == ENOENT && !source.required) {
            *missing = true;
            return true;
        }
        QString why = err == ENOENT ? QStringLiteral("no such file") : qt_error_string(err);
        if (source.required)
            why += QStringLiteral(" (named by ZARVO_LINK_CONFIG)");
        return fail(error, err, QStringLiteral("%1: %2").arg(name, why));
    }
    QFile file;
    file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    struct stat info = {};
    if (::fstat(fd, &info) < 0 || !S_ISREG(info.st_mode))
        return fail(error, EINVAL, QStringLiteral("%1: not a regular file").arg(name));
    if (info.st_size > kMaxFileSize)
        return fail(error, EFBIG,
                    QStringLiteral("%1: too large for a settings file (over %2 bytes)")
                        .arg(name)
                        .arg(kMaxFileSize));
    *contents = file.read(kMaxFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        return fail(error, EIO, QStringLiteral("%1: %2").arg(name, file.errorString()));
    return true;
}

bool parseSettings(const QString &name, const QSettings &ini, LinkSettings *settings,
                   LinkSettingsError *error)
{
    static const QRegularExpression portSection(QStringLiteral("^port([1-8])$"));
    const QStringList keys = ini.allKeys();
    for (const QString &fullKey : keys) {
        const QVariant value = ini.value(fullKey);
        const qsizetype slash = fullKey.indexOf(QLatin1Char('/'));
        if (slash < 0) {
            return fail(error, EINVAL,
                        QStringLiteral("%1: %2 = %3 stands outside the sections [port1] to [port8]")
                            .arg(name, fullKey, shownValue(value)));
        }
        const QString section = fullKey.left(slash);
        const QString key = fullKey.mid(slash + 1);
        const QRegularExpressionMatch match = portSection.match(section);
        if (!match.hasMatch()) {
            return fail(error, EINVAL,
                        QStringLiteral("%1: [%2] %3 = %4: unknown section (the sections are "
                                       "[port1] to [port8])")
                            .arg(name, section, key, shownValue(value)));
        }
        const auto parser = std::find_if(std::begin(kParsers), std::end(kParsers),
                                         [&key](const KeyParser &p) { return p.key == key; });
        if (parser == std::end(kParsers)) {
            return fail(error, EINVAL,
                        QStringLiteral("%1: [%2] %3 = %4: unknown key (the keys are %5)")
                            .arg(name, section, key, shownValue(value), kKeyList));
        }
        if (value.typeId() == QMetaType::QStringList) {
            return fail(error, EINVAL,
                        QStringLiteral("%1: [%2] %3 = %4 is a list, not one value (quote a value "
                                       "that holds a comma)")
                            .arg(name, section, key, shownValue(value)));
        }
        if (value.typeId() != QMetaType::QString) {
            return fail(
                error, EINVAL,
                QStringLiteral("%1: [%2] %3 does not hold plain text").arg(name, section, key));
        }
        const QString text = value.toString();
        PortSettings *port = &settings->ports[size_t(match.captured(1).toInt() - 1)];
        const QString wrong = parser->parse(text, port);
        if (!wrong.isEmpty()) {
            return fail(error, EINVAL,
                        QStringLiteral("%1: [%2] %3 = %4 %5").arg(name, section, key, text, wrong));
        }
    }
    return true;
}

} // namespace

bool PortSettings::isTcp() const
{
    return device.startsWith(QLatin1String("tcp://"));
}

QString PortSettings::tcpHost() const
{
    return isTcp() ? QUrl(device).host() : QString();
}

QString PortSettings::tcpService() const
{
    return isTcp() ? QString::number(QUrl(device).port()) : QString();
}

LinkSettings::LinkSettings()
{
    for (size_t i = 0; i < ports.size(); ++i)
        ports[i].device = QStringLiteral("/dev/ttyS%1").arg(i);
}

LinkSettingsSource linkSettingsSource()
{
    const QString named = qEnvironmentVariable("ZARVO_LINK_CONFIG");
    if (!named.isEmpty())
        return {QFileInfo(named).absoluteFilePath(), true};
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (folder.isEmpty())
        return {};
    return {folder + QStringLiteral("/zarvo/link.ini"), false};
}

bool readLinkSettings(const LinkSettingsSource &source, LinkSettings *settings,
                      LinkSettingsError *error)
{
    QByteArray contents;
    bool missing = false;
    if (!readContents(source, &contents, &missing, error))
        return false;
    LinkSettings parsed;
    if (!missing) {
        // QSettings keeps parsed files in a process-wide cache and trusts it while size and
        // modification time (to the millisecond) stay the same, so a quick same-size edit
        // would go unseen. A private copy under a fresh name is always read anew.
        QTemporaryFile copy;
        if (!copy.open() || copy.write(contents) != contents.size() || !copy.flush()) {
            return fail(
                error, EIO,
                QStringLiteral("%1: could not make a working copy in %2: %3")
                    .arg(source.fileName, QFileInfo(copy.fileName()).path(), copy.errorString()));
        }
        const QSettings ini(copy.fileName(), QSettings::IniFormat);
        if (ini.status() == QSettings::FormatError) {
            return fail(error, EINVAL,
                        QStringLiteral("%1: not a valid settings file (a broken line or section "
                                       "header)")
                            .arg(source.fileName));
        }
        if (!parseSettings(source.fileName, ini, &parsed, error))
            return false;
    }
    *settings = parsed;
    return true;
}
