/*
 * Checks how an INI-style file, the environment and the command line together decide the settings
 * of eight ports, and what is reported when one of them is wrong. A test writes bytes into a
 * temporary folder renewed by init(), has readLinkSettings() read them, and compares the result as
 * one line of text or the error as an exact number and message. Slots ending in _data supply rows
 * to the slot of the same name. Good input goes through read() and bad input mostly through
 * refuses(), which also checks that a failed read changes nothing. Later tests leave parsing for
 * the choice of file, overrides, the least timeout and the packaged example.
 */
#include "linksettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "accessdrop.h"
#include "text.h"

#include <QDir>
#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace {

// With required set, a file that is not there is an error, and messages about opening or reading
// it end in "(named by ZARVO_LINK_CONFIG)". Without it, a missing file means defaults.
LinkSettingsSource sourceOf(const QString &fileName, bool required)
{
    LinkSettingsSource source;
    source.fileName = QFile::encodeName(fileName).toStdString();
    source.required = required;
    return source;
}

// Every field in one line, so a table row can say which one a key changed.
QString describe(const PortSettings &port)
{
    // Each arg() fills the lowest-numbered marker still left, so the calls must stand in the order
    // of the markers. Two fields are folded: a trace file's path hides the trace flag, and a
    // negative RTS delay reads as "auto", so rts_delay_us=0 stays distinct from it.
    return QStringLiteral("device=%1 baud=%2 parity=%3 data_bits=%4 stop_bits=%5 unit=%6 "
                          "timeout_ms=%7 word_order=%8 trace=%9 serial_mode=%10 rts=%11 "
                          "rts_delay_us=%12 local_echo=%13")
        .arg(QString::fromStdString(port.device))
        .arg(port.baud)
        .arg(QLatin1Char(port.parity))
        .arg(port.dataBits)
        .arg(port.stopBits)
        .arg(port.unit)
        .arg(port.timeoutMs)
        .arg(port.wordOrder == PortSettings::WordOrder::HighFirst ? "high_first" : "low_first")
        .arg(!port.traceFile.empty() ? QString::fromStdString(port.traceFile)
             : port.trace            ? QStringLiteral("true")
                                     : QStringLiteral("false"))
        .arg(port.serialMode == PortSettings::SerialMode::Rs485 ? "rs485" : "rs232")
        .arg(port.rts == PortSettings::Rts::Up     ? "up"
             : port.rts == PortSettings::Rts::Down ? "down"
                                                   : "none")
        .arg(port.rtsDelayUs < 0 ? QStringLiteral("auto") : QString::number(port.rtsDelayUs))
        .arg(port.localEcho ? "true" : "false");
}

// The tail of the messages for bad escapes in brokenLine_data(). It shows the escapes as a user
// types them, so its backslashes are doubled for C++ alone, while the quoted line before it has
// them doubled once more by the reader.
const QString kBadEscape =
    QStringLiteral("has a backslash other than \\\\, \\\", \\uXXXX or \\UXXXXXXXX in quotes");

// Must match describe() character for character, because tests derive their expected text by
// replacing a piece of it. It is const and replace() edits in place, hence the QString(...) copy
// at each use. Port n differs only in its device, /dev/ttyS(n-1).
const QString kDefaultPort1 = QStringLiteral(
    "device=/dev/ttyS0 baud=19200 parity=E data_bits=8 stop_bits=1 unit=1 timeout_ms=500 "
    "word_order=high_first trace=false serial_mode=rs232 rts=none rts_delay_us=auto "
    "local_echo=false");

} // namespace

// QtTest runs the private slots as tests and pairs name_data() with name() by spelling, so
// renaming one without the other leaves a test without its rows. read() and refuses() sit under
// plain private and are therefore not run as tests.
class LinkSettingsTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before each test function and again before each data row, so no row sees a
    // file left by the row before.
    void init();

    void defaultsWithoutFile();
    void namedFileMustExist();
    void goodValue_data();
    void goodValue();
    void badValue_data();
    void badValue();
    void sectionsKeepToTheirPort();
    void syntaxUsersWrite_data();
    void syntaxUsersWrite();
    void noSettings_data();
    void noSettings();
    void brokenLine_data();
    void brokenLine();
    void notASettingsFile();
    void notARegularFile();
    void readErrorNamedByItsNumber();
    void quickSameSizeEditIsSeen();
    void source();
    void sourceOrder_data();
    void sourceOrder();
    void homeMustBeAbsolute_data();
    void homeMustBeAbsolute();
    void unreadableFile_data();
    void unreadableFile();
    void valueShownSafely_data();
    void valueShownSafely();
    void tcpAddress_data();
    void tcpAddress();
    void commandLineOverrides();
    void commandLineTakesWhatAFileCanHold();
    void leastTimeout_data();
    void leastTimeout();
    void exampleHasEveryKey();

private:
    // False can also mean that the test file could not be written. The error then stays as the
    // caller made it, so callers that expect a failure must check its number or text too.
    bool read(const QByteArray &contents, LinkSettings *settings, LinkSettingsError *error);
    // The file is refused with EINVAL and the message after its name, and the
    // settings read into keep what they held.
    void refuses(const QByteArray &contents, const QString &message);

    // Replacing the pointer destroys the previous QTemporaryDir, which deletes its folder and all
    // it holds.
    std::unique_ptr<QTemporaryDir> mDir;
    // Names a file in mDir that init() does not create. defaultsWithoutFile() and
    // namedFileMustExist() depend on its absence.
    QString mFile;
};

void LinkSettingsTest::init()
{
    mDir = std::make_unique<QTemporaryDir>();
    QVERIFY(mDir->isValid());
    mFile = mDir->filePath(QStringLiteral("link.ini"));
}

bool LinkSettingsTest::read(const QByteArray &contents, LinkSettings *settings,
                            LinkSettingsError *error)
{
    // Truncating matters when one test calls read() more than once: nothing of a longer earlier
    // file may remain behind the new contents.
    QFile file(mFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(contents) < 0)
        return false;
    // QFile buffers what is written. Closing flushes it, so the reader, which opens the file by
    // name, finds the whole contents and not an empty file.
    file.close();
    return readLinkSettings(sourceOf(mFile, true), settings, error);
}

// A failed check in here returns from this helper alone and not from the test that called it. The
// callers have it as their last statement, so nothing runs on after a failure.
void LinkSettingsTest::refuses(const QByteArray &contents, const QString &message)
{
    LinkSettings settings;
    // Ports are numbered from 1 and the array from 0, so this is port(1). 99 is a marker: it is
    // neither the default 1 nor a unit that a refused file sets, so finding it afterwards shows
    // that the failed read stored nothing.
    settings.ports[0].unit = 99;
    LinkSettingsError error;
    QVERIFY(!read(contents, &settings, &error));
    // Faults in the contents carry EINVAL, while a file that cannot be opened or read carries the
    // number of that failure, such as ENOENT or EACCES.
    QCOMPARE(error.number, EINVAL);
    QCOMPARE(QString::fromStdString(error.text), mFile + ": " + message);
    QCOMPARE(settings.port(1).unit, 99);
}

// An absent file that nobody named is a success.
void LinkSettingsTest::defaultsWithoutFile()
{
    LinkSettings settings;
    // Index 3 is port 4. A read must put all ports back to defaults and not just lay a file over
    // what was there, so this 1200 has to be 19200 again when the loop reaches n = 4.
    settings.ports[3].baud = 1200;
    LinkSettingsError error;
    QVERIFY(readLinkSettings(sourceOf(mFile, false), &settings, &error));
    QCOMPARE(describe(settings.port(1)), kDefaultPort1);
    // For n = 4 the expected text has /dev/ttyS3 where port 1 has /dev/ttyS0.
    for (int n = 1; n <= 8; ++n)
        QCOMPARE(describe(settings.port(n)),
                 QString(kDefaultPort1).replace("ttyS0", QStringLiteral("ttyS%1").arg(n - 1)));
}

// The same absent file as in defaultsWithoutFile(), but required: it now fails instead of giving
// defaults, and the message tells the user which variable named it.
void LinkSettingsTest::namedFileMustExist()
{
    LinkSettings settings;
    LinkSettingsError error;
    QVERIFY(!readLinkSettings(sourceOf(mFile, true), &settings, &error));
    QCOMPARE(error.number, ENOENT);
    QCOMPARE(QString::fromStdString(error.text),
             mFile + ": no such file (named by ZARVO_LINK_CONFIG)");
}

// A row holds one line for [port1], a piece of the default text and what that piece becomes. The
// rest of the text must stay equal, so a key that also changed another field fails. "from" has to
// be spelt as in kDefaultPort1, since replace() does nothing when it finds no match. For
// baud=9600, "baud=19200" becomes "baud=9600" and the other twelve fields keep their defaults.
void LinkSettingsTest::goodValue_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");

    QTest::newRow("device path") << QByteArray("device = /dev/ttyUSB3") << "device=/dev/ttyS0"
                                 << "device=/dev/ttyUSB3";
    QTest::newRow("device tcp") << QByteArray("device = tcp://gw.example:1502")
                                << "device=/dev/ttyS0"
                                << "device=tcp://gw.example:1502";
    // The square brackets keep the colons of the IPv6 address apart from the one before the port.
    QTest::newRow("device tcp v6") << QByteArray("device = tcp://[::1]:502") << "device=/dev/ttyS0"
                                   << "device=tcp://[::1]:502";
    // The quotes are needed for the comma. Unquoted, the value would be refused as a list, as the
    // "list value" row of badValue_data() shows.
    QTest::newRow("device quoted comma")
        << QByteArray("device = \"/dev/serial/by-path/pci-0:1,2\"") << "device=/dev/ttyS0"
        << "device=/dev/serial/by-path/pci-0:1,2";
    QTest::newRow("baud 9600") << QByteArray("baud=9600") << "baud=19200"
                               << "baud=9600";
    QTest::newRow("baud 115200") << QByteArray("baud=115200") << "baud=19200"
                                 << "baud=115200";
    QTest::newRow("parity N") << QByteArray("parity=N") << "parity=E"
                              << "parity=N";
    // A lower-case letter is taken and stored as the capital, so later code has one spelling to
    // compare.
    QTest::newRow("parity o") << QByteArray("parity=o") << "parity=E"
                              << "parity=O";
    QTest::newRow("data_bits 5") << QByteArray("data_bits=5") << "data_bits=8"
                                 << "data_bits=5";
    QTest::newRow("stop_bits 2") << QByteArray("stop_bits=2") << "stop_bits=1"
                                 << "stop_bits=2";
    // The upper end of the range; badValue_data() holds 0 and 248, the first values outside it on
    // either side.
    QTest::newRow("unit 247") << QByteArray("unit=247") << "unit=1"
                              << "unit=247";
    QTest::newRow("timeout_ms 1") << QByteArray("timeout_ms=1") << "timeout_ms=500"
                                  << "timeout_ms=1";
    QTest::newRow("timeout_ms 60000") << QByteArray("timeout_ms=60000") << "timeout_ms=500"
                                      << "timeout_ms=60000";
    QTest::newRow("word_order") << QByteArray("word_order=low_first") << "word_order=high_first"
                                << "word_order=low_first";
    QTest::newRow("trace") << QByteArray("trace=true") << "trace=false"
                           << "trace=true";
    // "from" and "to" are equal here because the result is the default. The row shows that the
    // capitalised word is accepted, not that it changes anything.
    QTest::newRow("trace False") << QByteArray("trace=False") << "trace=false"
                                 << "trace=false";
    // An absolute path in place of true or false is kept as the trace file, which describe()
    // prints instead of the flag.
    QTest::newRow("trace to a file") << QByteArray("trace=/tmp/zarvo.trace") << "trace=false"
                                     << "trace=/tmp/zarvo.trace";
    QTest::newRow("serial_mode") << QByteArray("serial_mode=rs485") << "serial_mode=rs232"
                                 << "serial_mode=rs485";
    QTest::newRow("rts") << QByteArray("rts=down") << "rts=none"
                         << "rts=down";
    // Zero is a delay in its own right and must not turn into "auto".
    QTest::newRow("rts_delay_us") << QByteArray("rts_delay_us=0") << "rts_delay_us=auto"
                                  << "rts_delay_us=0";
    QTest::newRow("local_echo") << QByteArray("local_echo = true") << "local_echo=false"
                                << "local_echo=true";
    QTest::newRow("local_echo TRUE") << QByteArray("local_echo=TRUE") << "local_echo=false"
                                     << "local_echo=true";
    // Quotes are taken off before the word is compared, and a comment may follow the closing
    // quote.
    QTest::newRow("local_echo quoted")
        << QByteArray("local_echo=\"True\" ; the USB adapter") << "local_echo=false"
        << "local_echo=true";
    QTest::newRow("local_echo False") << QByteArray("local_echo=False") << "local_echo=false"
                                      << "local_echo=false";
}

// On a refused line QVERIFY2 prints the reader's own message, which says more than a bare false
// would.
void LinkSettingsTest::goodValue()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, from);
    QFETCH(QString, to);
    LinkSettings settings;
    LinkSettingsError error;
    QVERIFY2(read("[port1]\n" + line + "\n", &settings, &error), error.text.c_str());
    QCOMPARE(describe(settings.port(1)), QString(kDefaultPort1).replace(from, to));
}

// These rows have a well-formed line whose value or key is not acceptable. Such errors name the
// section and key, while those in brokenLine_data() name the line number. The message column
// leaves out the file name, which refuses() puts in front.
void LinkSettingsTest::badValue_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("message");

    const QByteArray p1 = "[port1]\n";
    QTest::newRow("device relative") << p1 + "device=ttyS0"
                                     << "[port1] device = ttyS0 is not an absolute device path or "
                                        "tcp://host[:port]";
    // The two spaces in "device =  is" are right: an empty value stands between them. Writing a
    // key with nothing after it does not select the default.
    QTest::newRow("device empty") << p1 + "device="
                                  << "[port1] device =  is not an absolute device path or "
                                     "tcp://host[:port]";
    QTest::newRow("tcp empty port") << p1 + "device=tcp://gw:"
                                    << "[port1] device = tcp://gw: is not of the form "
                                       "tcp://host[:port]";
    QTest::newRow("tcp port 0") << p1 + "device=tcp://gw:0"
                                << "[port1] device = tcp://gw:0 is not of the form "
                                   "tcp://host[:port]";
    QTest::newRow("tcp with path") << p1 + "device=tcp://gw:502/x"
                                   << "[port1] device = tcp://gw:502/x is not of the form "
                                      "tcp://host[:port]";
    // The whole value has to be a number: the leading 19 is not taken with the rest dropped.
    QTest::newRow("baud word") << p1 + "baud=19k2"
                               << "[port1] baud = 19k2 is not a number";
    // A plain number is not enough for baud. It must also be one of the rates the serial port
    // supports, which is why this has another message than "19k2".
    QTest::newRow("baud unsupported")
        << p1 + "baud=12345"
        << "[port1] baud = 12345 is not a baud rate the serial port supports";
    // libmodbus has no 2000000 and would silently use 9600.
    QTest::newRow("baud 2000000")
        << p1 + "baud=2000000"
        << "[port1] baud = 2000000 is not a baud rate the serial port supports";
    QTest::newRow("parity word") << p1 + "parity=even"
                                 << "[port1] parity = even is not N, E or O";
    QTest::newRow("data_bits 9") << p1 + "data_bits=9"
                                 << "[port1] data_bits = 9 is not 5 to 8";
    QTest::newRow("data_bits 4") << p1 + "data_bits=4"
                                 << "[port1] data_bits = 4 is not 5 to 8";
    QTest::newRow("stop_bits 0") << p1 + "stop_bits=0"
                                 << "[port1] stop_bits = 0 is not 1 to 2";
    QTest::newRow("unit 0") << p1 + "unit=0"
                            << "[port1] unit = 0 is not 1 to 247";
    QTest::newRow("unit 248") << p1 + "unit=248"
                              << "[port1] unit = 248 is not 1 to 247";
    // Numbers are decimal. A hexadecimal one is refused outright and is not read as 0 up to the x.
    QTest::newRow("unit hex") << p1 + "unit=0x10"
                              << "[port1] unit = 0x10 is not a number";
    QTest::newRow("timeout 0") << p1 + "timeout_ms=0"
                               << "[port1] timeout_ms = 0 is not 1 to 60000";
    QTest::newRow("timeout huge") << p1 + "timeout_ms=60001"
                                  << "[port1] timeout_ms = 60001 is not 1 to 60000";
    // The minus sign is parsed as part of a number, so the complaint is about the range and not
    // about "not a number".
    QTest::newRow("timeout negative") << p1 + "timeout_ms=-5"
                                      << "[port1] timeout_ms = -5 is not 1 to 60000";
    QTest::newRow("word_order") << p1 + "word_order=big"
                                << "[port1] word_order = big is not high_first or low_first";
    QTest::newRow("trace relative file") << p1 + "trace=zarvo.trace"
                                         << "[port1] trace = zarvo.trace is not true, false or an "
                                            "absolute file path";
    QTest::newRow("serial_mode") << p1 + "serial_mode=rs422"
                                 << "[port1] serial_mode = rs422 is not rs232 or rs485";
    QTest::newRow("rts") << p1 + "rts=on"
                         << "[port1] rts = on is not none, up or down";
    // A negative delay stands for "auto" inside PortSettings, but a file has to use the word.
    // Letting -1 through would open a second, undocumented spelling.
    QTest::newRow("rts_delay_us") << p1 + "rts_delay_us=-1"
                                  << "[port1] rts_delay_us = -1 is not 0 to 1000000 or auto";
    // Only the words trace takes: a number or another yes would be a guess.
    QTest::newRow("local_echo 1") << p1 + "local_echo=1"
                                  << "[port1] local_echo = 1 is not true or false";
    QTest::newRow("local_echo yes") << p1 + "local_echo=yes"
                                    << "[port1] local_echo = yes is not true or false";
    QTest::newRow("local_echo empty") << p1 + "local_echo="
                                      << "[port1] local_echo =  is not true or false";
    QTest::newRow("local_echo a path") << p1 + "local_echo=/tmp/echo"
                                       << "[port1] local_echo = /tmp/echo is not true or false";
    QTest::newRow("trace yes") << p1 + "trace=yes"
                               << "[port1] trace = yes is not true, false or an absolute file path";
    // An unquoted comma makes a list, and the message tells the user the remedy. It is checked
    // before the device path is, as /dev/a,/dev/b also starts like an absolute path.
    QTest::newRow("list value") << p1 + "device=/dev/a,/dev/b"
                                << "[port1] device = /dev/a,/dev/b is a list, not one value "
                                   "(quote a value that holds a comma)";
    // Nothing in a value is read as a typed value: this is text, and no number.
    QTest::newRow("not plain text") << p1 + "baud=@ByteArray(9600)"
                                    << "[port1] baud = @ByteArray(9600) is not a number";
    // The control character is reported ahead of the wrong parity, and the ESC byte is printed as
    // the four characters \x1b so that the message cannot drive a terminal.
    QTest::newRow("control characters shown escaped")
        << p1 + "parity=\x1b[2J"
        << "[port1] parity = \\x1b[2J holds a control character";
    // The message lists the keys in a fixed order, so a new key has to be added to this text, to
    // the next row and to the one in valueShownSafely_data().
    QTest::newRow("unknown key")
        << p1 + "speed=9600"
        << "[port1] speed = 9600: unknown key (the keys are device, baud, parity, data_bits, "
           "stop_bits, unit, timeout_ms, word_order, trace, serial_mode, rts, rts_delay_us, "
           "local_echo)";
    // Keys are matched with their case, unlike words such as True or the parity letter.
    QTest::newRow("key case") << p1 + "Baud=9600"
                              << "[port1] Baud = 9600: unknown key (the keys are device, baud, "
                                 "parity, data_bits, stop_bits, unit, timeout_ms, word_order, "
                                 "trace, serial_mode, rts, rts_delay_us, local_echo)";
    // A bad value in another port's section fails the file all the same.
    QTest::newRow("bad in other port") << QByteArray("[port1]\nunit=2\n[port8]\nbaud=fast")
                                       << "[port8] baud = fast is not a number";
}

// Adds the line end that the rows leave out. brokenLine() passes its contents on unchanged,
// because there the line end is part of what is tested.
void LinkSettingsTest::badValue()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, message);
    refuses(contents + "\n", message);
}

// Settings go to the port of their own section. Port 3 keeps baud 19200 although a later section
// sets 9600, port 8 keeps its own default device /dev/ttyS7, and port 1, which has no section,
// stays wholly at its defaults.
void LinkSettingsTest::sectionsKeepToTheirPort()
{
    LinkSettings settings;
    LinkSettingsError error;
    QVERIFY2(read("[port3]\ndevice=/dev/ttyUSB0\nunit=7\n[port8]\nbaud=9600\n", &settings, &error),
             error.text.c_str());
    QCOMPARE(QString::fromStdString(settings.port(3).device), QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(settings.port(3).unit, 7);
    QCOMPARE(settings.port(3).baud, 19200);
    QCOMPARE(settings.port(8).baud, 9600);
    QCOMPARE(QString::fromStdString(settings.port(8).device), QStringLiteral("/dev/ttyS7"));
    QCOMPARE(describe(settings.port(1)), kDefaultPort1);
}

// What files in use hold besides plain key=value lines; each row sets unit 5 of port 1.
void LinkSettingsTest::syntaxUsersWrite_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("device");

    // The device expected in rows that set none: port 1's default.
    const QString tty = QStringLiteral("/dev/ttyS0");
    QTest::newRow("plain") << QByteArray("[port1]\nunit=5\n") << tty;
    QTest::newRow("spaces and tabs around =") << QByteArray("[port1]\n  unit \t=\t 5  \n") << tty;
    QTest::newRow("comment after a value")
        << QByteArray("[port1]\nunit = 5   ; the second controller\n") << tty;
    QTest::newRow("comment after a header")
        << QByteArray("[port1]   ; the USB adapter\nunit = 5\n") << tty;
    QTest::newRow("spaces inside the brackets") << QByteArray("[ port1 ]\nunit = 5\n") << tty;
    QTest::newRow("quoted value") << QByteArray("[port1]\nunit = \"5\"\n") << tty;
    // A semicolon inside quotes belongs to the value, and the one after the closing quote starts a
    // comment. The row holds both, so cutting the line at the first semicolon would fail it.
    QTest::newRow("quoted ; and comma")
        << QByteArray("[port1]\nunit=5\ndevice = \"/dev/a;b,c\"  ; quoted\n")
        << QStringLiteral("/dev/a;b,c");
    // Without the C++ escapes the file has "/dev/a\"b\\c" in quotes, and the value read is
    // /dev/a"b\c.
    QTest::newRow("quoted escapes") << QByteArray("[port1]\nunit=5\ndevice=\"/dev/a\\\"b\\\\c\"\n")
                                    << QStringLiteral("/dev/a\"b\\c");
    // The first = splits key from value; later ones are part of the value. Names under /dev/by-id
    // can hold one.
    QTest::newRow("= inside a value") << QByteArray("[port1]\nunit=5\ndevice=/dev/by-id/a=b\n")
                                      << QStringLiteral("/dev/by-id/a=b");
    QTest::newRow("non-ASCII UTF-8") << QByteArray("[port1]\nunit=5\ndevice=/dev/G\xc3\xa4t\n")
                                     << QStringLiteral("/dev/G\u00e4t");
    // The carriage return right before a line feed belongs to the line end and must not reach the
    // value. One anywhere else is an error, as brokenLine_data() shows.
    QTest::newRow("CRLF line ends") << QByteArray("[port1]\r\nunit=5\r\n") << tty;
    // The three bytes are the UTF-8 byte order mark some editors put at the start of a file. It is
    // skipped there and nowhere else: valueShownSafely_data() has one on the second line, where it
    // becomes part of the key.
    QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf[port1]\nunit=5\n") << tty;
    QTest::newRow("no newline at the end") << QByteArray("[port1]\nunit=5") << tty;
    // The commented units 9 and 8 must neither take effect nor count as earlier uses of the key,
    // or unit=5 would be refused as a duplicate.
    QTest::newRow("comments and blank lines between")
        << QByteArray("; ports\n\n[port1]\n# unit = 9\n\n  ; unit = 8\nunit=5\n\n") << tty;
    QTest::newRow("empty section") << QByteArray("[port2]\n[port1]\nunit=5\n") << tty;
    QTest::newRow("character escapes in quotes")
        << QByteArray("[port1]\nunit=5\ndevice=\"/dev/a\\u00e4\\u200B\\U0001f600\"\n")
        << QString::fromUtf8("/dev/a\xc3\xa4\xe2\x80\x8b\xf0\x9f\x98\x80");
}

void LinkSettingsTest::syntaxUsersWrite()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, device);
    LinkSettings settings;
    LinkSettingsError error;
    QVERIFY2(read(contents, &settings, &error), error.text.c_str());
    QCOMPARE(settings.port(1).unit, 5);
    QCOMPARE(QString::fromStdString(settings.port(1).device), device);
    // Port 2 is compared to see that none of the odd spellings spills into a port the file does
    // not set.
    QCOMPARE(describe(settings.port(2)), QString(kDefaultPort1).replace("ttyS0", "ttyS1"));
}

// A file that holds nothing but comments and blank lines leaves every port at its defaults.
void LinkSettingsTest::noSettings_data()
{
    QTest::addColumn<QByteArray>("contents");

    QTest::newRow("empty") << QByteArray();
    // The last line is a carriage return and line feed alone, which also counts as blank.
    QTest::newRow("blank lines") << QByteArray("\n  \n\t\n\r\n");
    QTest::newRow("; comments") << QByteArray(";\n; a comment\n  ;indented\n");
    // A commented-out setting stays out, whichever comment mark it has.
    QTest::newRow("# comments") << QByteArray("# device = /dev/ttyUSB0\n#unit=3\n");
    // A commented header opens no section, and the setting under it is not reported as standing
    // outside one.
    QTest::newRow("commented-out section") << QByteArray(";[port1]\n;unit=3\n#[port2]\n");
    // A comment is not a setting, so what it holds is not judged.
    QTest::newRow("comment not UTF-8") << QByteArray("; Ger\xe4t\n# \xff\xfe\n");
}

void LinkSettingsTest::noSettings()
{
    QFETCH(QByteArray, contents);
    LinkSettings settings;
    // Here the marker has to disappear. A read that succeeds replaces the settings completely,
    // even when the file sets nothing, whereas a refused one leaves them alone.
    settings.ports[0].unit = 99;
    LinkSettingsError error;
    QVERIFY2(read(contents, &settings, &error), error.text.c_str());
    for (int n = 1; n <= 8; ++n)
        QCOMPARE(describe(settings.port(n)),
                 QString(kDefaultPort1).replace("ttyS0", QStringLiteral("ttyS%1").arg(n - 1)));
}

// Every line that is no header, pair, comment or blank fails the file, naming the line
// with anything unprintable in it escaped, so the text is whole and safe to show.
void LinkSettingsTest::brokenLine_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("message");

    const QByteArray p1 = "[port1]\n";
    QTest::newRow("line without =") << QByteArray("[port2]\ndevice /dev/pts/0\n")
                                    << "line 2: 'device /dev/pts/0' is not a section header, a "
                                       "key = value pair or a comment";
    QTest::newRow("a word") << p1 + "unit=2\ntrace\n"
                            << "line 3: 'trace' is not a section header, a key = value pair or "
                               "a comment";
    // The comment is cut off before the line is searched for =, so what is left is the bare word
    // "unit".
    QTest::newRow("= only in a comment") << p1 + "unit ; = 2\n"
                                         << "line 2: 'unit ; = 2' is not a section header, a key "
                                            "= value pair or a comment";
    // The byte e9 starts a three-byte UTF-8 sequence that never comes. It is refused rather than
    // replaced or dropped, as either would quietly name another device.
    QTest::newRow("invalid UTF-8 ending a device")
        << p1 + "device=/dev/pts/0\xe9\n"
        << "line 2: 'device=/dev/pts/0\\xe9' is not valid UTF-8";
    QTest::newRow("invalid UTF-8 ending a number")
        << p1 + "timeout_ms=50\xc3\n"
        << "line 2: 'timeout_ms=50\\xc3' is not valid UTF-8";
    // c0 80 is an overlong spelling of the NUL character. A lax decoder would turn it into a real
    // NUL, and code that takes C strings would then see the device end after /dev/pts/0.
    QTest::newRow("overlong UTF-8 NUL") << p1 + "device=/dev/pts/0\xc0\x80/x\n"
                                        << "line 2: 'device=/dev/pts/0\\xc0\\x80/x' is not valid "
                                           "UTF-8";
    // ed a0 80 would decode to U+D800, half of a UTF-16 pair, which UTF-8 does not allow.
    QTest::newRow("UTF-8 surrogate") << p1 + "device=/dev/\xed\xa0\x80\n"
                                     << "line 2: 'device=/dev/\\xed\\xa0\\x80' is not valid UTF-8";
    QTest::newRow("invalid UTF-8 in a key") << p1 + "un\xefit=2\n"
                                            << "line 2: 'un\\xefit=2' is not valid UTF-8";
    // The length must be passed because QByteArray would otherwise stop at the NUL. It is 7 for
    // "device=", 10 for the path, 1 for the NUL, 2 for "/x" and 1 for the line feed, 21 in all.
    // Change it together with the text.
    QTest::newRow("NUL in a value") << p1 + QByteArray("device=/dev/pts/0\0/x\n", 21)
                                    << "line 2: 'device=/dev/pts/0\\0/x' holds a NUL byte";
    // Length 15: 11 for "timeout_ms=", 2 for the digits, then the NUL and the line feed. The NUL
    // must not be taken as the end of a valid 50.
    QTest::newRow("NUL ending a number") << p1 + QByteArray("timeout_ms=50\0\n", 15)
                                         << "line 2: 'timeout_ms=50\\0' holds a NUL byte";
    QTest::newRow("duplicate section") << p1 + "unit=2\n\n[port1]\nbaud=9600\n"
                                       << "line 4: '[port1]' repeats the section [port1] of line 1";
    // Section names are compared without the spaces in the brackets. The message quotes the line
    // as written but gives the name trimmed.
    QTest::newRow("duplicate section spelt apart")
        << p1 + "[ port1 ]\n"
        << "line 2: '[ port1 ]' repeats the section [port1] of line 1";
    QTest::newRow("duplicate key") << p1 + "unit=2\nunit = 3\n"
                                   << "line 3: 'unit = 3' repeats the key unit of line 2";
    // Repeating a key is an error even when both values agree, so a later edit of one of them
    // cannot silently lose to the other.
    QTest::newRow("duplicate key, same value")
        << p1 + "device=/dev/x\nbaud=9600\ndevice=/dev/x\n"
        << "line 4: 'device=/dev/x' repeats the key device of line 2";
    QTest::newRow("header without ]")
        << QByteArray("[port1\nbaud=9600\n") << "line 1: '[port1' has no closing ] for its section";
    QTest::newRow("text after a header") << QByteArray("[port1] baud=9600\n")
                                         << "line 1: '[port1] baud=9600' has text after its "
                                            "section header";
    QTest::newRow("unknown section") << QByteArray("[port9]\nbaud=9600")
                                     << "line 1: '[port9]' names an unknown section (the sections "
                                        "are [port1] to [port8])";
    QTest::newRow("port0 section") << QByteArray("[port0]\nunit=2")
                                   << "line 1: '[port0]' names an unknown section (the sections "
                                      "are [port1] to [port8])";
    // A section is judged by its header, so an unknown one fails even with nothing in it. General
    // is worth a row of its own because QSettings gives that name a special meaning in INI files.
    QTest::newRow("unknown empty section") << QByteArray("[port1]\n[General]\n")
                                           << "line 2: '[General]' names an unknown section "
                                              "(the sections are [port1] to [port8])";
    // A setting ahead of the first header belongs to no port. It is not given to port 1, although
    // that section follows.
    QTest::newRow("outside sections") << QByteArray("unit=2\n[port1]\nunit=3")
                                      << "line 1: 'unit=2' stands outside the sections [port1] to "
                                         "[port8]";
    QTest::newRow("no key") << p1 + " = 2\n"
                            << "line 2: ' = 2' has no key before =";
    QTest::newRow("quote not closed") << p1 + "device=\"/dev/x\n"
                                      << "line 2: 'device=\"/dev/x' has a quote that is not closed";
    QTest::newRow("text after the quote") << p1 + "device=\"/dev/x\"y\n"
                                          << "line 2: 'device=\"/dev/x\"y' has text after its "
                                             "closing quote";
    QTest::newRow("quote inside a value") << p1 + "device=/dev/\"x\"\n"
                                          << "line 2: 'device=/dev/\"x\"' has a quote inside an "
                                             "unquoted value (quote the whole value)";
    // The message doubles a backslash that is really in the file. Shown single, \x41 would look
    // like the escape the reader prints for a raw byte.
    QTest::newRow("backslash unquoted") << p1 + "device=/dev/a\\x41\n"
                                        << "line 2: 'device=/dev/a\\\\x41' has a backslash outside "
                                           "quotes";
    QTest::newRow("other escape in quotes") << p1 + "device=\"/dev/a\\n\"\n"
                                            << "line 2: 'device=\"/dev/a\\\\n\"' " + kBadEscape;
    QTest::newRow("\\u with too few digits") << p1 + "device=\"/dev/\\u20b\"\n"
                                             << "line 2: 'device=\"/dev/\\\\u20b\"' " + kBadEscape;
    // U+D800 is a surrogate, which stands for no character by itself. This is the escaped twin of
    // the "UTF-8 surrogate" row.
    QTest::newRow("\\u of no character") << p1 + "device=\"/dev/\\ud800\"\n"
                                         << "line 2: 'device=\"/dev/\\\\ud800\"' " + kBadEscape;
    // The last code point in Unicode is 10FFFF, so 110000 is the first one past the end.
    QTest::newRow("\\U beyond Unicode") << p1 + "device=\"/dev/\\U00110000\"\n"
                                        << "line 2: 'device=\"/dev/\\\\U00110000\"' " + kBadEscape;
    // ESC and the tab are shown as escapes. The carriage return does not appear, since it was
    // removed with the line end before the line was judged.
    QTest::newRow("control characters escaped")
        << p1 + "\x1b[2J\tx\r\n"
        << "line 2: '\\x1b[2J\\tx' is not a section header, a key = "
           "value pair or a comment";
    // Of 300 characters 120 are shown, followed by three dots, so one huge line cannot flood a log
    // or a dialog.
    QTest::newRow("a long line is cut when shown")
        << p1 + QByteArray(300, 'x') + "\n"
        << "line 2: '" + QString(120, u'x') +
               "...' is not a section header, a key = value pair "
               "or a comment";
    // A line ends at a line feed: a carriage return inside would pass into the value.
    QTest::newRow("lone CR inside a line")
        << p1 + "device=/dev/a\rb\n"
        << "line 2: 'device=/dev/a\\rb' holds a carriage return inside the line";
    // Wherever it stands: a reader that ends lines there too would see other settings.
    QTest::newRow("lone CR in a comment")
        << p1 + "; note\rbaud=9600\n"
        << "line 2: '; note\\rbaud=9600' holds a carriage return inside the line";
    // There is no line feed here, so the whole file is a single line starting with #. Taking it as
    // a comment would ignore a section that an editor showing carriage returns as line ends
    // displays as active.
    QTest::newRow("lone CRs in a comment hide no section")
        << QByteArray("# x\r[port1]\runit=44\r")
        << "line 1: '# x\\r[port1]\\runit=44\\r' holds a carriage return inside the line";
    // A carriage return is part of a line end just when a line feed follows. At the end of the
    // file none does, so it counts as inside the line.
    QTest::newRow("CR ending the file without a line feed")
        << p1 + "unit=5\r"
        << "line 2: 'unit=5\\r' holds a carriage return inside the line";
    // The first fault in the file is the one told.
    QTest::newRow("first fault told") << p1 + "baud=fast\nspeed\n"
                                      << "[port1] baud = fast is not a number";
}

// Contents go in untouched, because some rows depend on the missing final line feed.
void LinkSettingsTest::brokenLine()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, message);
    refuses(contents, message);
}

// A file of another kind (here one the kernel fills in, of size 0 on disk) is no settings.
void LinkSettingsTest::notASettingsFile()
{
    LinkSettings settings;
    LinkSettingsError error;
    // Linux reports size 0 for this file although it has text. A reader that trusted the size
    // would take it as empty and quietly give the defaults.
    const QString status = QStringLiteral("/proc/self/status");
    QVERIFY(!readLinkSettings(sourceOf(status, true), &settings, &error));
    QCOMPARE(error.number, EINVAL);
    // The line goes on with the process's name, which depends on how the test program is called,
    // so the message is compared at its start and at its end but not between.
    QVERIFY2(QString::fromStdString(error.text).startsWith(status + ": line 1: 'Name:\\t"),
             error.text.c_str());
    QVERIFY2(QString::fromStdString(error.text)
                 .endsWith("' is not a section header, a key = value pair or a comment"),
             error.text.c_str());
}

// The path given is the temporary folder itself. unreadableFile() meets a folder by way of the
// lookup, where the file is not required and the message therefore lacks the part in brackets.
void LinkSettingsTest::notARegularFile()
{
    LinkSettings settings;
    LinkSettingsError error;
    QVERIFY(!readLinkSettings(sourceOf(mDir->path(), true), &settings, &error));
    QCOMPARE(QString::fromStdString(error.text),
             mDir->path() + ": not a regular file (named by ZARVO_LINK_CONFIG)");
}

// A file whose read fails reports that failure's number and its text, not another's.
void LinkSettingsTest::readErrorNamedByItsNumber()
{
    LinkSettings settings;
    LinkSettingsError error;
    // The kernel refuses to read this one without a security module that fills it in.
    const QString name = QStringLiteral("/proc/self/attr/current");
    QVERIFY(!readLinkSettings(sourceOf(name, true), &settings, &error));
    // Which failure the kernel gives is not fixed, so the expected text is built from
    // error.number. What is checked is that the number and the words describe the same failure.
    const QString text = QString::fromStdString(error.text);
    if (text.contains("is not a section header"))
        QCOMPARE(error.number, EINVAL); // a security module answered: read as a file
    else
        QCOMPARE(text, name + ": " + QString::fromStdString(Text::systemError(error.number)) +
                           " (named by ZARVO_LINK_CONFIG)");
}

// QSettings on its own would keep serving a cached copy after an edit that keeps
// the size within the same millisecond.
void LinkSettingsTest::quickSameSizeEditIsSeen()
{
    for (int i = 0; i < 50; ++i) {
        LinkSettings settings;
        LinkSettingsError error;
        // Units 100 to 149 all have three digits, so the file keeps its size in each round, and
        // all lie within the allowed 1 to 247.
        const int unit = 100 + i;
        QVERIFY(read("[port1]\nunit=" + QByteArray::number(unit) + "\n", &settings, &error));
        QCOMPARE(settings.port(1).unit, unit);
    }
}

void LinkSettingsTest::source()
{
    // Saved before anything is changed, as the values are overwritten below.
    const QByteArray savedConfig = qgetenv("ZARVO_LINK_CONFIG");
    const QByteArray savedHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(mDir->path()));
    qunsetenv("ZARVO_LINK_CONFIG");
    const LinkSettingsSource standard = linkSettingsSource();
    qputenv("ZARVO_LINK_CONFIG", "relative/link.ini");
    const LinkSettingsSource named = linkSettingsSource();
    // Put back before the checks, because a failing QCOMPARE or QVERIFY returns at once and the
    // tests after it would run with these settings.
    qputenv("ZARVO_LINK_CONFIG", savedConfig);
    qputenv("XDG_CONFIG_HOME", savedHome);

    // The first place searched is compared, not the file chosen. No file exists in the temporary
    // folder, so the choice would depend on the system folders of the machine the test runs on.
    QCOMPARE(QString::fromStdString(standard.searched.front()), mDir->path() + "/zarvo/link.ini");
    QVERIFY(!standard.required);
    // A relative name in the variable is made absolute against the current folder, so messages
    // show where the file was really looked for.
    QCOMPARE(QString::fromStdString(named.fileName), QDir::currentPath() + "/relative/link.ini");
    QVERIFY(named.required);
}

namespace {

// Sets the variables the lookup reads for the life of the object, and puts them back.
class Environment
{
public:
    // A null value removes the variable, while an empty one that is not null sets it to the empty
    // string. Rows use QString() for "unset".
    void set(const char *name, const QString &value)
    {
        // The old value is saved the first time a name is set. Saving again on a second call would
        // store the test's own value and lose the original.
        if (!mSaved.contains(name)) {
            // getenv() tells an unset variable from an empty one. The optional keeps that
            // difference, so the destructor can remove the first and restore the second.
            const char *old = std::getenv(name);
            mSaved.insert(name, old ? std::optional<QByteArray>(old) : std::nullopt);
        }
        if (value.isNull())
            ::unsetenv(name);
        else
            ::setenv(name, QFile::encodeName(value).constData(), 1);
    }
    // Runs on each way out of the test, including the early return of a failed check, so these
    // tests need no clean-up code ahead of their comparisons.
    ~Environment()
    {
        for (auto it = mSaved.cbegin(); it != mSaved.cend(); ++it) {
            if (it.value())
                ::setenv(it.key().constData(), it.value()->constData(), 1);
            else
                ::unsetenv(it.key().constData());
        }
    }

private:
    QHash<QByteArray, std::optional<QByteArray>> mSaved;
};

// Creates missing parent folders first. A short write counts as failure, and the file is closed
// when the QFile goes out of scope, so it is complete on return.
bool writeFile(const QString &name, const QByteArray &contents)
{
    QDir().mkpath(QFileInfo(name).path());
    QFile file(name);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

} // namespace

// $ZARVO_LINK_CONFIG, else the first of the user's folder and the system folders that
// holds the file; a file in a later folder is never merged into an earlier one.
void LinkSettingsTest::sourceOrder_data()
{
    QTest::addColumn<QString>("named");     // ZARVO_LINK_CONFIG, relative to the folder
    QTest::addColumn<QString>("home");      // XDG_CONFIG_HOME; null: unset
    QTest::addColumn<QString>("dirs");      // XDG_CONFIG_DIRS; null: unset
    QTest::addColumn<QStringList>("files"); // files that exist
    QTest::addColumn<QString>("chosen");    // empty: none

    // The order is the order of the search, because the rows below use mid(1) and mid(2) to drop
    // the first one or two files.
    const QStringList all = {"home/zarvo/link.ini", "etc1/zarvo/link.ini", "etc2/zarvo/link.ini"};
    QTest::newRow("user first") << QString() << "home"
                                << "etc1:etc2" << all << "home/zarvo/link.ini";
    QTest::newRow("named wins") << "mine.ini"
                                << "home"
                                << "etc1:etc2" << (all + QStringList{"mine.ini"}) << "mine.ini";
    // The named file is not written, yet it is still the answer. Falling back to the user's file
    // would hide a mistyped name; reading it later fails because it is required.
    QTest::newRow("named even if missing") << "mine.ini"
                                           << "home"
                                           << "etc1" << all << "mine.ini";
    QTest::newRow("system folders in order") << QString() << "home"
                                             << "etc1:etc2" << all.mid(1) << "etc1/zarvo/link.ini";
    QTest::newRow("later system folder") << QString() << "home"
                                         << "etc1:etc2" << all.mid(2) << "etc2/zarvo/link.ini";
    // Both the name and XDG_CONFIG_HOME are unset, so the folder comes from HOME, which
    // sourceOrder() points at the temporary folder.
    QTest::newRow("HOME/.config when XDG_CONFIG_HOME unset")
        << QString() << QString() << "etc1" << QStringList{".config/zarvo/link.ini"}
        << ".config/zarvo/link.ini";
    QTest::newRow("relative folders ignored")
        << QString() << "home"
        << "etc2:relative" << QStringList{"etc2/zarvo/link.ini"} << "etc2/zarvo/link.ini";
    // With no file anywhere the name is empty and the source is not required.
    QTest::newRow("none") << QString() << "home"
                          << "etc1:etc2" << QStringList() << QString();
}

void LinkSettingsTest::sourceOrder()
{
    QFETCH(QString, named);
    QFETCH(QString, home);
    QFETCH(QString, dirs);
    QFETCH(QStringList, files);
    QFETCH(QString, chosen);
    const QString root = mDir->path() + '/';
    for (const QString &file : files)
        QVERIFY(writeFile(root + file, "[port1]\nunit=2\n"));
    // Turns a row's colon-separated list into real paths: "etc1:etc2" gets root in front of both
    // parts. The word "relative" is left bare so that it stays a relative path.
    const auto under = [&root](const QString &list) {
        // Null has to pass through unchanged. Splitting it would give one empty part, which would
        // become root itself, and the variable would be set instead of removed.
        if (list.isNull())
            return list;
        QStringList folders;
        for (const QString &folder : list.split(':'))
            folders << (folder == "relative" ? folder : root + folder);
        return folders.join(':');
    };
    Environment environment;
    environment.set("ZARVO_LINK_CONFIG", named.isEmpty() ? QString() : root + named);
    environment.set("XDG_CONFIG_HOME", under(home));
    environment.set("XDG_CONFIG_DIRS", under(dirs));
    // Set in all rows, so that a settings file in the real home of whoever runs the tests can
    // never be picked up.
    environment.set("HOME", mDir->path());
    const LinkSettingsSource source = linkSettingsSource();
    QCOMPARE(QString::fromStdString(source.fileName), chosen.isEmpty() ? QString() : root + chosen);
    QCOMPARE(source.required, !named.isEmpty());
}

// A relative HOME, like a relative XDG folder, would make the file depend on the folder
// the program was started in, so it is not looked in.
void LinkSettingsTest::homeMustBeAbsolute_data()
{
    QTest::addColumn<bool>("absolute");
    QTest::newRow("absolute HOME") << true;
    QTest::newRow("relative HOME ignored") << false;
}

void LinkSettingsTest::homeMustBeAbsolute()
{
    QFETCH(bool, absolute);
    QVERIFY(writeFile(mDir->filePath("home/.config/zarvo/link.ini"), "[port1]\nunit=2\n"));
    const QString started = QDir::currentPath();
    // From here the relative "home" leads to the file just written. Without this step the relative
    // row would pass simply because nothing was there to find.
    QVERIFY(QDir::setCurrent(mDir->path()));
    Environment environment;
    environment.set("ZARVO_LINK_CONFIG", QString());
    environment.set("XDG_CONFIG_HOME", QString());
    environment.set("XDG_CONFIG_DIRS", mDir->filePath("etc"));
    environment.set("HOME", absolute ? mDir->filePath("home") : QStringLiteral("home"));
    const LinkSettingsSource source = linkSettingsSource();
    // The current folder belongs to the whole process, so it is restored before the comparisons,
    // which may return early.
    QVERIFY(QDir::setCurrent(started));
    QCOMPARE(QString::fromStdString(source.fileName),
             absolute ? mDir->filePath("home/.config/zarvo/link.ini") : QString());
    // With an absolute HOME two places are searched, its .config and etc. A relative HOME is not
    // even listed, which leaves etc.
    QCOMPARE(source.searched.size(), size_t(absolute ? 2 : 1));
}

// A name that is there but cannot be read is an error naming it, never "no file":
// falling back to the defaults would send requests to a device nobody chose.
void LinkSettingsTest::unreadableFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("why");

    // Opening a dangling link gives ENOENT, the same number as a missing file. The source is not
    // required here, so telling the two apart by the number alone would end in the defaults.
    QTest::newRow("dangling symbolic link")
        << "dangling" << ENOENT << "a symbolic link to a file that does not exist";
    QTest::newRow("symbolic link loop") << "loop" << ELOOP << "too many levels of symbolic links";
    QTest::newRow("folder") << "folder" << EINVAL << "not a regular file";
    QTest::newRow("no permission") << "unreadable" << EACCES << "permission denied";
}

void LinkSettingsTest::unreadableFile()
{
    QFETCH(QString, kind);
    QFETCH(int, number);
    QFETCH(QString, why);
    const QString folder = mDir->path() + "/zarvo";
    QVERIFY(QDir().mkpath(folder));
    const QString name = folder + "/link.ini";
    // QFile::link() takes the target first and the link's name second. The loop is a link whose
    // target is itself.
    if (kind == "dangling")
        QVERIFY(QFile::link(mDir->path() + "/nonexistent/link.ini", name));
    else if (kind == "loop")
        QVERIFY(QFile::link(name, name));
    else if (kind == "folder")
        QVERIFY(QDir().mkpath(name));
    else {
        QVERIFY(writeFile(name, "[port1]\n"));
        // Write permission alone: the file exists and has valid contents, but opening it for
        // reading is refused.
        QVERIFY(QFile::setPermissions(name, QFileDevice::WriteOwner));
    }
    Environment environment;
    environment.set("ZARVO_LINK_CONFIG", QString());
    environment.set("XDG_CONFIG_HOME", mDir->path());
    const LinkSettingsSource source = linkSettingsSource();
    // The lookup settles on a name that is present, readable or not. Skipping it would move on to
    // a system folder and use settings the user did not mean.
    QCOMPARE(QString::fromStdString(source.fileName), name);
    QVERIFY(!source.required);

    // Root can read a file whatever its permission bits say, so the "no permission" row needs the
    // drop to be in effect while the file is read. Keep it a named object: a temporary would be
    // gone before the read.
    const FileAccessDrop drop;
    QVERIFY(drop.isDropped());
    LinkSettings settings;
    LinkSettingsError error;
    QVERIFY(!readLinkSettings(source, &settings, &error));
    QCOMPARE(error.number, number);
    QCOMPARE(QString::fromStdString(error.text), name + ": " + why);
}

// Whatever a value holds, the message that quotes it shows every character for what it
// is, stays on one line and is short enough to read.
void LinkSettingsTest::valueShownSafely_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("message");

    QTest::newRow("escape sequences") << QByteArray("device=/dev/\x1b[2J\x1b[31mRED")
                                      << "device = /dev/\\x1b[2J\\x1b[31mRED holds a control "
                                         "character";
    QTest::newRow("C1 control") << QByteArray("device=/dev/a\xc2\x9b"
                                              "b")
                                << "device = /dev/a\\u009bb holds a control character";
    QTest::newRow("DEL") << QByteArray("device=/dev/a\x7f")
                         << "device = /dev/a\\x7f holds a "
                            "control character";
    QTest::newRow("control escaped in quotes")
        << QByteArray("device=\"/dev/\\u001b[2J\"")
        << "device = /dev/\\x1b[2J holds a control character";
    // A tab is fine around the = but not within a value, and quotes do not change that.
    QTest::newRow("tab in quotes")
        << QByteArray("device=\"/dev/a\tb\"") << "device = /dev/a\\tb holds a control character";
    QTest::newRow("zero-width space") << QByteArray("baud=\xe2\x80\x8b"
                                                    "9600")
                                      << "baud = \\u200b9600 is not a number";
    // A no-break space is not trimmed as an ordinary space is, so it stays in the value and has to
    // be made visible.
    QTest::newRow("no-break space")
        << QByteArray("baud=9600\xc2\xa0") << "baud = 9600\\u00a0 is not a number";
    // Printed raw, U+202E would reverse the order in which the rest of the message is displayed.
    QTest::newRow("right-to-left override") << QByteArray("parity=\xe2\x80\xae"
                                                          "E")
                                            << "parity = \\u202eE is not N, E or O";
    QTest::newRow("byte order mark inside the file")
        << QByteArray("\xef\xbb\xbfunit=2")
        << "\\ufeffunit = 2: unknown key (the keys are device, baud, parity, data_bits, "
           "stop_bits, unit, timeout_ms, word_order, trace, serial_mode, rts, rts_delay_us, "
           "local_echo)";
    // The cut applies to values as it does to whole lines: 120 of the 60000 digits are shown, then
    // three dots.
    QTest::newRow("long value cut") << "baud=" + QByteArray(60000, '1')
                                    << "baud = " + QString(120, '1') + "... is not a number";
}

void LinkSettingsTest::valueShownSafely()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, message);
    refuses("[port1]\n" + line + "\n", "[port1] " + message);
}

void LinkSettingsTest::tcpAddress_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("service");

    QTest::newRow("name and port") << "tcp://gw.example:1502"
                                   << "gw.example"
                                   << "1502";
    QTest::newRow("Modbus's port by default") << "tcp://gw.example"
                                              << "gw.example"
                                              << "502";
    // The brackets belong to the notation and not to the address, so the host comes back without
    // them, ready to be looked up.
    QTest::newRow("IPv6") << "tcp://[::1]:1502"
                          << "::1"
                          << "1502";
    QTest::newRow("IPv6 without port") << "tcp://[fe80::1]"
                                       << "fe80::1"
                                       << "502";
    // Both parts are empty for a serial device.
    QTest::newRow("a path") << "/dev/ttyS0"
                            << ""
                            << "";
}

// The address goes through a file rather than straight into a PortSettings, so the accepted form
// and the way it is split are tested together.
void LinkSettingsTest::tcpAddress()
{
    QFETCH(QString, device);
    QFETCH(QString, host);
    QFETCH(QString, service);
    LinkSettings settings;
    LinkSettingsError error;
    QVERIFY2(read("[port1]\ndevice = " + device.toUtf8() + "\n", &settings, &error),
             error.text.c_str());
    QCOMPARE(QString::fromStdString(settings.port(1).tcpHost()), host);
    QCOMPARE(QString::fromStdString(settings.port(1).tcpService()), service);
}

// The command line sets a port's values on top of the file, judged by the file's rules,
// and the settings say where each value came from.
void LinkSettingsTest::commandLineOverrides()
{
    LinkSettings settings;
    LinkSettingsError error;
    QVERIFY(read("; site\n[port2]\nunit = 7\nbaud = 9600\nlocal_echo = true\n[port3]\n", &settings,
                 &error));
    QVERIFY(applySettingOverride(&settings, 2, "baud", "38400", &error));
    QVERIFY(applySettingOverride(&settings, 2, "parity", "n", &error));
    // Port 3 has a header but no keys, so its echo comes from the command line alone. The checks
    // below see that ports 1 and 2 are not affected by it.
    QVERIFY(applySettingOverride(&settings, 3, "local_echo", "true", &error));
    QCOMPARE(settings.port(2).baud, 38400);
    QVERIFY(settings.port(2).localEcho);
    QVERIFY(settings.port(3).localEcho);
    QVERIFY(!settings.port(1).localEcho);
    QCOMPARE(settings.port(2).unit, 7);
    QCOMPARE(settings.port(1).baud, 19200);

    const QString file = mFile;
    // Each value is printed as it would stand in a file, with its origin as a comment behind it,
    // so the text can be pasted under a header. Changing a default, the order of the keys or the
    // lines of the input above changes this text.
    QCOMPARE(QString::fromStdString(describePortSettings(settings, 2)),
             "device = /dev/ttyS1  ; default\n"
             "baud = 38400  ; command line\n"
             "parity = N  ; command line\n"
             "data_bits = 8  ; default\n"
             "stop_bits = 1  ; default\n"
             "unit = 7  ; " +
                 file +
                 ":3\n"
                 "timeout_ms = 500  ; default\n"
                 "word_order = high_first  ; default\n"
                 "trace = false  ; default\n"
                 "serial_mode = rs232  ; default\n"
                 "rts = none  ; default\n"
                 "rts_delay_us = auto  ; default\n"
                 "local_echo = true  ; " +
                 file + ":5\n");
    QVERIFY(QString::fromStdString(describePortSettings(settings, 3))
                .endsWith("rts_delay_us = auto  ; default\nlocal_echo = true  ; command line\n"));
    QVERIFY(QString::fromStdString(describePortSettings(settings, 1))
                .endsWith("rts_delay_us = auto  ; default\nlocal_echo = false  ; default\n"));

    // A refused override gives the same words as a bad value in a file, with "command line" in
    // place of the section, and must leave the earlier 38400 in place.
    QVERIFY(!applySettingOverride(&settings, 2, "baud", "19k2", &error));
    QCOMPARE(error.number, EINVAL);
    QCOMPARE(QString::fromStdString(error.text), "command line: baud = 19k2 is not a number");
    QVERIFY(!applySettingOverride(&settings, 2, "speed", "1", &error));
    // Just the start is compared, because the full list of keys is already checked in
    // badValue_data().
    QVERIFY2(error.text.starts_with("command line: speed = 1: unknown key"), error.text.c_str());
    QCOMPARE(settings.port(2).baud, 38400);
    // A refused word leaves the port's echo as it was.
    QVERIFY(!applySettingOverride(&settings, 2, "local_echo", "on", &error));
    QCOMPARE(QString::fromStdString(error.text),
             "command line: local_echo = on is not true or false");
    QVERIFY(settings.port(2).localEcho);
    QVERIFY(applySettingOverride(&settings, 2, "local_echo", "false", &error));
    QVERIFY(!settings.port(2).localEcho);
}

// The command line may not set what no settings file could hold, so that every value
// in effect can be printed in the file's words.
void LinkSettingsTest::commandLineTakesWhatAFileCanHold()
{
    LinkSettings settings;
    LinkSettingsError error;
    // The lone byte e4 is an "ä" in Latin-1 but not valid UTF-8. No section is named in the
    // message, as the value came from no file.
    QVERIFY(!applySettingOverride(&settings, 1, "device", "/dev/G\xe4t", &error));
    QCOMPARE(error.number, EINVAL);
    QCOMPARE(QString::fromStdString(error.text),
             "command line: device = /dev/G\\xe4t is not valid UTF-8");
    QCOMPARE(QString::fromStdString(settings.port(1).device), QStringLiteral("/dev/ttyS0"));
}

// The least timeout is the time the longest request (SetTime's, 33 bytes) and the longest
// reply (GetTime's, 29 bytes) take on the line, each with the silence that ends it.
void LinkSettingsTest::leastTimeout_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("baud");
    QTest::addColumn<char>("parity");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<int>("least");

    // A character takes 11 bits here: start, eight data, parity and stop. The 33 + 29 bytes and
    // two silences of 3.5 characters make 69 characters, so 69 * 11 / 19200 is 39.5 ms, rounded up
    // to 40.
    QTest::newRow("19200 8E1") << "/dev/ttyS0" << 19200 << 'E' << 1 << 40;
    // 69 * 11 bits at 110 baud come to exactly 6900 ms, far above the default timeout of 500.
    QTest::newRow("110 8E1") << "/dev/ttyS0" << 110 << 'E' << 1 << 6900;
    // Without parity a character is 10 bits: 690 / 9600 is 71.9 ms, rounded up to 72.
    QTest::newRow("9600 8N1") << "/dev/ttyS0" << 9600 << 'N' << 1 << 72;
    // The second stop bit brings it back to 11 bits: 759 / 9600 is 79.06 ms. Rounding to the
    // nearest would give 79, so this row shows that the result is rounded up.
    QTest::newRow("9600 8N2") << "/dev/ttyS0" << 9600 << 'N' << 2 << 80;
    // No serial line is involved with TCP, so baud and parity are ignored, however slow the rate.
    QTest::newRow("tcp") << "tcp://gw:502" << 110 << 'E' << 1 << 0;
}

void LinkSettingsTest::leastTimeout()
{
    QFETCH(QString, device);
    QFETCH(int, baud);
    QFETCH(char, parity);
    QFETCH(int, stopBits);
    QFETCH(int, least);
    // The data bits are not set by any row and keep their default of 8.
    PortSettings port;
    port.device = device.toStdString();
    port.baud = baud;
    port.parity = parity;
    port.stopBits = stopBits;
    QCOMPARE(leastTimeoutMs(port), least);
}

// The example the package installs is one the link takes, and it sets every key, each to
// its default but the device.
void LinkSettingsTest::exampleHasEveryKey()
{
    // QFINDTESTDATA returns an empty string when it finds nothing, so the next check reports that
    // plainly instead of a confusing read error.
    const QString example = QFINDTESTDATA("../../docs/link.ini.example");
    QVERIFY2(!example.isEmpty(), "docs/link.ini.example is not beside the tests");
    LinkSettings settings;
    LinkSettingsError error;
    QVERIFY2(readLinkSettings(sourceOf(example, true), &settings, &error), error.text.c_str());
    const PortSettings defaults;
    const SettingOverrides shown = settingWords(settings.port(1));
    const SettingOverrides expected = settingWords(defaults);
    // Must come before the loop, which uses one index for both lists.
    QCOMPARE(shown.size(), expected.size());
    for (size_t i = 0; i < shown.size(); ++i) {
        const std::string &key = shown[i].first;
        const auto origin = settings.origins[0].find(key);
        // Equal values alone would not show that the example sets a key, since a key left out has
        // the default as well. The origin does: it has to be the file. Index 0 is port 1.
        QVERIFY2(origin != settings.origins[0].end() &&
                     origin->second.kind == SettingOrigin::Kind::File,
                 key.c_str());
        if (key != "device")
            QCOMPARE(QString::fromStdString(shown[i].second),
                     QString::fromStdString(expected[i].second));
    }
}

// This main() creates no application object, so the code under test has to work without one. The
// .moc file is included below because the class with Q_OBJECT is defined in a .cpp file.
QTEST_APPLESS_MAIN(LinkSettingsTest)
#include "tst_linksettings.moc"
