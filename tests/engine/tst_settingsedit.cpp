/*
 * Checks with Qt Test that settings edits change just the keys they name, and that a save either
 * puts the whole new text in place or leaves the file as it was. The text tests pass strings to
 * editSettingsText and settingsValueText. The file tests put link.ini in a temporary folder, call
 * writeSettingsEdits and compare bytes, and several then load the result with readLinkSettings,
 * which holds writer and reader to the same rules. Where permissions matter, the file is set up
 * first and rights are dropped for a scope, since root would otherwise get past the very refusals
 * being tested.
 */
#include "settingsedit.h"

#include "accessdrop.h"
#include "settingslexer.h"
#include "text.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <linux/capability.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Lets a QVariant hold the list, which QTest::addColumn and QFETCH need for the "edits" columns.
// It has to stand at global scope, ahead of the first addColumn that uses the type.
Q_DECLARE_METATYPE(std::vector<PortEdit>)

namespace {

// Most rows change a single port, so this wraps one port and its values in the list the editor
// takes. The values come by value and are moved on.
std::vector<PortEdit> edit(int port, SettingOverrides values)
{
    return {PortEdit{port, std::move(values)}};
}

// Bytes are compared as they are, so a byte order mark or a CR LF takes part in the result.
QByteArray bytesOf(const std::string &text)
{
    return QByteArray::fromStdString(text);
}

// A file with everything a user may put around the settings: a byte order mark,
// CR LF line ends, comments of both kinds, blank lines, odd spacing and a port the
// edits leave alone.
const QByteArray kUserFile = "\xef\xbb\xbf; my site\r\n"
                             "\r\n"
                             "[port1]   ; the main controller\r\n"
                             "device=/dev/ttyUSB0 ; the grey adapter\r\n"
                             "  baud =\t9600\r\n"
                             "# unit left at 1\r\n"
                             "\r\n"
                             "; the spare\r\n"
                             "[port2]\r\n"
                             "device = \"/dev/serial/by-id/usb-x,y\"   ; quoted\r\n"
                             "parity=N\r\n";

// Another user's ids, for a file that root keeps for someone else.
uid_t otherUser()
{
    // getpwnam returns null where the account does not exist, hence the fixed fallback. Its result
    // points to storage the next call may overwrite, so just the id is taken out of it.
    const struct passwd *nobody = ::getpwnam("nobody");
    return nobody ? nobody->pw_uid : 65534;
}

// Takes the account's primary group and does not look for a group of the same name, as that group
// is called differently from system to system.
gid_t otherGroup()
{
    const struct passwd *nobody = ::getpwnam("nobody");
    return nobody ? nobody->pw_gid : 65534;
}

} // namespace

// Qt Test runs the private slots in the order declared here, calling init before each test and
// again before each data row. A slot named X_data fills the table that X reads with QFETCH, so the
// two names must change together.
class SettingsEditTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void editText_data();
    void editText();
    void valueText_data();
    void valueText();
    void everyWriterReadsBack_data();
    void everyWriterReadsBack();
    void writesAndKeepsTheRest();
    void makesFileAndFolder();
    void mendsARefusedValue();
    void refusedNeverWritten_data();
    void refusedNeverWritten();
    void unreadableNeverOverwritten_data();
    void unreadableNeverOverwritten();
    void replacesByRename();
    void followsSymbolicLink();
    void keepsOwnerAndGroup();
    void refusesWhatCannotKeepItsOwner();
    void refusesHardLinkedFile();

private:
    void writeFile(const QByteArray &contents);
    QByteArray fileBytes() const;
    // The names in the folder besides the file: a temporary file left behind shows here.
    QStringList strays() const;
    // Reads the file as the link does: the port's device and trace as given, or refused.
    void readsBack(const char *writer, bool taken, const std::string &device,
                   const std::string &trace);

    // Owns the folder and deletes it with everything in it when init puts the next one in its
    // place, or when the test object goes.
    std::unique_ptr<QTemporaryDir> mDir;
    // Just a path after init: nothing exists there until a test makes a file, folder or link of
    // that name.
    QString mFile;
};

void SettingsEditTest::init()
{
    // A new folder for each run, so no row can pass or fail on a file that an earlier one left.
    mDir = std::make_unique<QTemporaryDir>();
    QVERIFY(mDir->isValid());
    mFile = mDir->filePath(QStringLiteral("link.ini"));
}

void SettingsEditTest::writeFile(const QByteArray &contents)
{
    QFile file(mFile);
    // Opened without the Text flag, so line ends reach the disk exactly as given.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // This counts bytes taken into the buffer. They are flushed when file is destroyed at the end
    // of the function, before the caller reads the path again.
    QCOMPARE(file.write(contents), contents.size());
}

QByteArray SettingsEditTest::fileBytes() const
{
    QFile file(mFile);
    // The marker text keeps a file that cannot be opened from being taken for an empty one: a
    // comparison with the expected bytes then fails visibly.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

QStringList SettingsEditTest::strays() const
{
    // Hidden brings in names that start with a dot, and System brings in broken links and other
    // special files, so a leftover is listed whatever its form.
    QStringList names =
        QDir(mDir->path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    names.removeAll(QStringLiteral("link.ini"));
    return names;
}

void SettingsEditTest::editText_data()
{
    // The names and types here must match the QFETCH lines in editText exactly.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<std::vector<PortEdit>>("edits");
    QTest::addColumn<QByteArray>("expected");

    // The expected text is built from a copy, as replace works in place and kUserFile is shared by
    // several rows. The tab before 9600 and the blank before the comment are part of the patterns,
    // so losing either would fail the row.
    QTest::newRow("in place, spacing and comment kept")
        << kUserFile << edit(1, {{"baud", "19200"}, {"device", "/dev/ttyUSB1"}})
        << QByteArray(kUserFile)
               .replace("\t9600", "\t19200")
               .replace("device=/dev/ttyUSB0 ;", "device=/dev/ttyUSB1 ;");
    // The new key goes right below baud, the last real key of port 1, and above the comment "#
    // unit left at 1". That comment names the key but must not be taken for it.
    QTest::newRow("missing key after the port's last key, CR LF")
        << kUserFile << edit(1, {{"unit", "17"}})
        << QByteArray(kUserFile).replace("\t9600\r\n", "\t9600\r\nunit = 17\r\n");
    // kUserFile ends with a line end, so the first \r\n added here makes the blank line ahead of
    // the new header.
    QTest::newRow("new port at the end, CR LF")
        << kUserFile << edit(5, {{"device", "tcp://gw"}, {"unit", "3"}})
        << kUserFile + "\r\n[port5]\r\ndevice = tcp://gw\r\nunit = 3\r\n";
    // The old quotes belong to the value and go with it; the new value needs none and is written
    // bare.
    QTest::newRow("quoted value replaced, comment kept")
        << kUserFile << edit(2, {{"device", "/dev/ttyS1"}})
        << QByteArray(kUserFile).replace("\"/dev/serial/by-id/usb-x,y\"", "/dev/ttyS1");
    QTest::newRow("value that needs quotes")
        << QByteArray("[port1]\nbaud=9600\n") << edit(1, {{"device", "/dev/a;b"}})
        << QByteArray("[port1]\nbaud=9600\ndevice = \"/dev/a;b\"\n");
    // The last line has to be ended first, or the result would run together as "baud=9600unit =
    // 2".
    QTest::newRow("no line end at the end of the file")
        << QByteArray("[port1]\nbaud=9600") << edit(1, {{"unit", "2"}})
        << QByteArray("[port1]\nbaud=9600\nunit = 2\n");
    // Two line ends are added here: one closes the baud line, the other makes the blank line
    // before the header.
    QTest::newRow("new port after a file without a line end")
        << QByteArray("[port1]\nbaud=9600") << edit(2, {{"unit", "2"}})
        << QByteArray("[port1]\nbaud=9600\n\n[port2]\nunit = 2\n");
    QTest::newRow("new port after a blank line: no second one")
        << QByteArray("[port1]\nbaud=9600\n\n") << edit(2, {{"unit", "2"}})
        << QByteArray("[port1]\nbaud=9600\n\n[port2]\nunit = 2\n");
    // With no key to follow, the new one goes directly under its header, ahead of the comment and
    // well before [port4].
    QTest::newRow("empty section header gets its first key")
        << QByteArray("[port3]\n; nothing yet\n[port4]\nunit=4\n") << edit(3, {{"unit", "9"}})
        << QByteArray("[port3]\nunit = 9\n; nothing yet\n[port4]\nunit=4\n");
    QTest::newRow("empty file") << QByteArray() << edit(1, {{"baud", "9600"}})
                                << QByteArray("[port1]\nbaud = 9600\n");
    // The mark must stay the first bytes of the file. Apart from it the file counts as empty, so
    // no blank line comes before the header.
    QTest::newRow("byte order mark only")
        << QByteArray("\xef\xbb\xbf") << edit(1, {{"baud", "9600"}})
        << QByteArray("\xef\xbb\xbf[port1]\nbaud = 9600\n");
    QTest::newRow("a key of another port is not taken")
        << QByteArray("[port1]\nunit=1\n[port2]\nunit=2\n") << edit(2, {{"unit", "5"}})
        << QByteArray("[port1]\nunit=1\n[port2]\nunit=5\n");
    QTest::newRow("a key in a comment is not taken")
        << QByteArray("[port1]\n; unit = 4\n") << edit(1, {{"unit", "5"}})
        << QByteArray("[port1]\nunit = 5\n; unit = 4\n");
    // Port 1 comes first in the list but is missing from the text, so it is added at the end,
    // while port 2 is changed where it stands. The order of the edits does not reorder the file.
    QTest::newRow("several ports at once")
        << QByteArray("[port2]\nunit=2\n")
        << std::vector<PortEdit>{{1, {{"unit", "1"}}}, {2, {{"unit", "3"}}}}
        << QByteArray("[port2]\nunit=3\n\n[port1]\nunit = 1\n");
    // A port with no values must not leave an empty [port3] header behind.
    QTest::newRow("nothing to do") << kUserFile << std::vector<PortEdit>{{3, {}}} << kUserFile;
}

void SettingsEditTest::editText()
{
    QFETCH(QByteArray, text);
    QFETCH(std::vector<PortEdit>, edits);
    QFETCH(QByteArray, expected);
    QCOMPARE(bytesOf(editSettingsText(text.toStdString(), edits)), expected);
}

void SettingsEditTest::valueText_data()
{
    // Plain string literals in the rows are stored as QString, which is why these columns are
    // QString and not QByteArray.
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain") << "/dev/ttyUSB0"
                           << "/dev/ttyUSB0";
    QTest::newRow("comma") << "/dev/a,b"
                           << "\"/dev/a,b\"";
    // Inside quotes both the quote and the backslash get a backslash in front: /dev/a"b\c becomes
    // "/dev/a\"b\\c", with the outer quotes part of the text.
    QTest::newRow("quote and backslash") << "/dev/a\"b\\c"
                                         << "\"/dev/a\\\"b\\\\c\"";
    // Without quotes the blank would look like mere spacing at the end of the line and be lost on
    // reading.
    QTest::newRow("blank at the end") << "/dev/a "
                                      << "\"/dev/a \"";
    QTest::newRow("empty") << ""
                           << "\"\"";
}

// Whatever is written, the link reads back as the value given.
void SettingsEditTest::valueText()
{
    QFETCH(QString, value);
    QFETCH(QString, written);
    QCOMPARE(QString::fromStdString(settingsValueText(value.toStdString())), written);
    // For the empty value just the written form "" is checked here; it is not tried as a device.
    if (value.isEmpty())
        return;
    writeFile("[port1]\ndevice = " + written.toUtf8() + "\n");
    LinkSettings settings;
    LinkSettingsError error;
    QVERIFY2(readLinkSettings({mFile.toStdString(), true, {}}, &settings, &error),
             error.text.c_str());
    QCOMPARE(QString::fromStdString(settings.port(1).device), value);
}

// The writer's name goes into the failure messages, since one test calls this for several writers.
// A failed check returns from this helper and marks the test as failed, but the caller's next
// lines still run.
void SettingsEditTest::readsBack(const char *writer, bool taken, const std::string &device,
                                 const std::string &trace)
{
    LinkSettings settings;
    LinkSettingsError error;
    const bool read = readLinkSettings({mFile.toStdString(), true, {}}, &settings, &error);
    if (!taken) {
        QVERIFY2(!read, writer);
        // EINVAL shows that the text itself was refused; a file that was missing or could not be
        // opened must not pass for that.
        QCOMPARE(error.number, EINVAL);
        return;
    }
    QVERIFY2(read, (writer + (": " + error.text)).c_str());
    QCOMPARE(QString::fromStdString(settings.port(1).device), QString::fromStdString(device));
    QCOMPARE(QString::fromStdString(settings.port(1).traceFile), QString::fromStdString(trace));
}

// Whatever a value holds, the three ways to the file (zarvo-ctl settings' printout, the
// scan's block, the window's Save) write it so that the link reads back that value, or
// a value the link refuses anyway is refused again: never another value in silence.
// Nothing a terminal would show escaped is written raw.
void SettingsEditTest::everyWriterReadsBack_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("taken"); // whether the link takes the value at all

    QTest::newRow("semicolon") << "ttyUSB0;x" << true;
    QTest::newRow("semicolon after a blank") << "a ;b" << true;
    QTest::newRow("comma") << "a,b" << true;
    QTest::newRow("quote") << "a\"b" << true;
    QTest::newRow("in quotes") << "\"a\"" << true;
    QTest::newRow("backslash") << "a\\b" << true;
    // These are literal backslashes. The value must come back as the same characters, not as the
    // zero-width space it resembles, and its last backslash must not escape a closing quote.
    QTest::newRow("an escape's look") << "a\\u200b\\" << true;
    QTest::newRow("leading blanks") << "  a" << true;
    QTest::newRow("trailing blank") << "a " << true;
    QTest::newRow("empty") << "" << true;
    QTest::newRow("# at the start") << "#a" << true;
    QTest::newRow("; at the start") << ";a" << true;
    QTest::newRow("equals") << "a=b" << true;
    QTest::newRow("a section's look") << "[port2]" << true;
    QTest::newRow("non-ASCII") << QString::fromUtf8("Ger\xc3\xa4t-\xe2\x82\xac") << true;
    QTest::newRow("zero-width space") << QString::fromUtf8("a\xe2\x80\x8b") << true;
    // The literal is split because a hex escape takes in every hex digit that follows: "\xae" and
    // "b" joined would be read as one escape. The byte order mark and C1 rows are split for the
    // same reason.
    QTest::newRow("right-to-left override") << QString::fromUtf8("a\xe2\x80\xae"
                                                                 "b")
                                            << true;
    QTest::newRow("no-break space") << QString::fromUtf8("a\xc2\xa0") << true;
    QTest::newRow("byte order mark") << QString::fromUtf8("\xef\xbb\xbf"
                                                          "a")
                                     << true;
    // This character takes two UTF-16 units in the QString and four bytes in the file, so code
    // that treats single units as characters would break it.
    QTest::newRow("invisible beyond the BMP") << QString::fromUtf8("a\xf3\xa0\x81\x81") << true;
    QTest::newRow("all at once") << QString::fromUtf8(" #;,\"\\\xe2\x80\x8b= ") << true;
    // From here on the values hold control characters. They can be written and lexed without loss,
    // yet the link does not accept them as a setting.
    QTest::newRow("tab") << "a\tb" << false;
    QTest::newRow("escape sequence") << "\x1b[2J" << false;
    QTest::newRow("C1 control") << QString::fromUtf8("a\xc2\x9b"
                                                     "b")
                                << false;
    QTest::newRow("line break") << "a\n[port2]" << false;
    QTest::newRow("carriage return") << "a\rb" << false;
}

void SettingsEditTest::everyWriterReadsBack()
{
    QFETCH(QString, value);
    QFETCH(bool, taken);
    const std::string text = value.toStdString();
    const std::string written = settingsValueText(text);
    // Text::shown escapes what a terminal should not get raw, and doubles backslashes. If doubling
    // them is all it did to the written text, nothing in there needed escaping; a raw control
    // character would make the two sides differ.
    QCOMPARE(QString::fromStdString(Text::shown(written)),
             QString::fromStdString(written).replace("\\", "\\\\"));
    const std::string pair = "device = " + written;
    // One pair must lex as one line. For "a\n[port2]" this proves that the break was written as an
    // escape and did not start a section of its own. Even the values the link refuses must come
    // through here without a fault.
    const std::vector<SettingsLexer::Line> lines = SettingsLexer::lines(pair);
    QCOMPARE(lines.size(), size_t(1));
    QCOMPARE(QString::fromStdString(lines[0].fault), QString());
    QCOMPARE(QString::fromStdString(lines[0].value), value);

    // The prefixes make absolute paths, so a refusal can come just from the value itself: "#a" is
    // tried as /dev/#a. How it behaves at the very start of a value was settled by the lexer check
    // above.
    const std::string device = "/dev/" + text;
    const std::string trace = "/tmp/" + text;
    LinkSettings settings;
    settings.port(1).device = device;
    settings.port(1).trace = true;
    settings.port(1).traceFile = trace;
    // describePortSettings gives the port's lines without a header, so one is put in front to make
    // a file the link can read.
    writeFile("[port1]\n" + QByteArray::fromStdString(describePortSettings(settings, 1)));
    readsBack("zarvo-ctl settings", taken, device, trace);

    writeFile(QByteArray::fromStdString("[port1]\ndevice = " + settingsValueText(device) +
                                        "\ntrace = " + settingsValueText(trace) + "\n"));
    readsBack("the scan's block", taken, device, trace);

    // Neither key is in this file, so the editor has to add both. The commented unit line is there
    // to show that a refused edit leaves the bytes alone.
    const QByteArray before = "[port1]\nunit = 2 ; kept\n";
    writeFile(before);
    LinkSettingsError error;
    // The return value is compared with taken itself: the editor must refuse exactly what the link
    // would refuse on reading, and do so before it writes.
    QCOMPARE(writeSettingsEdits(mFile.toStdString(),
                                edit(1, {{"device", device}, {"trace", trace}}), &error),
             taken);
    if (taken)
        readsBack("the editor", taken, device, trace);
    else
        QCOMPARE(fileBytes(), before);
}

void SettingsEditTest::writesAndKeepsTheRest()
{
    writeFile(kUserFile);
    LinkSettingsError error;
    // One call covers the three cases together: baud is replaced in place, unit is added below it,
    // and port 7 gets a section at the end.
    QVERIFY2(writeSettingsEdits(mFile.toStdString(),
                                {{1, {{"unit", "17"}, {"baud", "38400"}}}, {7, {{"parity", "O"}}}},
                                &error),
             error.text.c_str());
    QCOMPARE(fileBytes(), QByteArray(kUserFile)
                              .replace("\t9600\r\n", "\t38400\r\nunit = 17\r\n")
                              .append("\r\n[port7]\r\nparity = O\r\n"));
    LinkSettings settings;
    QVERIFY(readLinkSettings({mFile.toStdString(), true, {}}, &settings, &error));
    QCOMPARE(settings.port(1).unit, 17);
    QCOMPARE(settings.port(1).baud, 38400);
    // Port 2 was not edited; its device comes back without the quotes, and the comma stays part of
    // the value.
    QCOMPARE(settings.port(2).device, std::string("/dev/serial/by-id/usb-x,y"));
    QCOMPARE(settings.port(7).parity, 'O');
    QCOMPARE(strays(), QStringList());
}

void SettingsEditTest::makesFileAndFolder()
{
    // Neither config nor config/zarvo exists yet, so the writer has to create both levels before
    // the file.
    const QString file = mDir->filePath(QStringLiteral("config/zarvo/link.ini"));
    LinkSettingsError error;
    QVERIFY2(writeSettingsEdits(file.toStdString(), edit(1, {{"device", "/dev/ttyUSB0"}}), &error),
             error.text.c_str());
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray("[port1]\ndevice = /dev/ttyUSB0\n"));
    // Temporary files are commonly made readable by their owner alone. A new settings file must
    // not keep such a narrow mode, so this one bit is masked out and checked, whatever the others
    // are.
    QCOMPARE(written.permissions() & QFileDevice::ReadOther, QFileDevice::ReadOther);
}

// A value the link refused in the file is mended by setting it.
void SettingsEditTest::mendsARefusedValue()
{
    // The file as it stands would fail to load, so the check has to fall on the text after the
    // edit. Checking the old text first would make the mistake impossible to correct this way.
    writeFile("[port1]\nbaud = 19k2 ; typo\n");
    LinkSettingsError error;
    QVERIFY2(writeSettingsEdits(mFile.toStdString(), edit(1, {{"baud", "19200"}}), &error),
             error.text.c_str());
    QCOMPARE(fileBytes(), QByteArray("[port1]\nbaud = 19200 ; typo\n"));
}

void SettingsEditTest::refusedNeverWritten_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<std::vector<PortEdit>>("edits");
    QTest::addColumn<QString>("message"); // after the file's name

    const QByteArray good = "[port1]\ndevice = /dev/ttyUSB0\n";
    QTest::newRow("baud") << good << edit(1, {{"baud", "19k2"}})
                          << ": [port1] baud = 19k2 is not a number";
    // A well-formed number is not enough: the rate must also be one the serial port can be set to.
    QTest::newRow("baud libmodbus cannot set")
        << good << edit(1, {{"baud", "2000000"}})
        << ": [port1] baud = 2000000 is not a baud rate the serial port supports";
    QTest::newRow("relative device")
        << good << edit(1, {{"device", "ttyUSB0"}})
        << ": [port1] device = ttyUSB0 is not an absolute device path or tcp://host[:port]";
    QTest::newRow("unknown key") << good << edit(1, {{"speed", "9600"}})
                                 << ": [port1] speed = 9600: unknown key (the keys are device, "
                                    "baud, parity, data_bits, stop_bits, unit, timeout_ms, "
                                    "word_order, trace)";
    // The message shows the break as the two characters \n, so it stays on one line.
    QTest::newRow("line break in a value")
        << good << edit(1, {{"device", "/dev/x\n[port2]"}})
        << ": [port1] device = /dev/x\\n[port2] holds a control character";
    // 9 is the first number past the valid range of 1 to 8.
    QTest::newRow("no such port") << good << edit(9, {{"unit", "1"}})
                                  << ": there is no port 9 (ports 1 to 8)";
    // The byte e4 opens a three-byte sequence in UTF-8, but a plain t follows, so the value cannot
    // be decoded. The message shows the byte as \xe4.
    QTest::newRow("bytes that are not UTF-8")
        << good << edit(1, {{"device", "/dev/G\xe4t"}})
        << ": [port1] device = /dev/G\\xe4t is not valid UTF-8";
    // Without the carriage returns as line ends, the edit would add a second [port1].
    QTest::newRow("carriage returns in a comment")
        << QByteArray("# x\r[port1]\runit=44\r") << edit(1, {{"unit", "4"}})
        << ": line 1: '# x\\r[port1]\\runit=44\\r' holds a carriage return inside the line";
    // The edit itself is fine, but the whole text has to be acceptable, not just the changed key.
    // The number in the message is the line's place in the file on disk.
    QTest::newRow("another line stays refused")
        << QByteArray("[port1]\nbogus line\n") << edit(1, {{"unit", "2"}})
        << ": line 2: 'bogus line' is not a section header, a key = value pair or a comment";
}

void SettingsEditTest::refusedNeverWritten()
{
    QFETCH(QByteArray, contents);
    QFETCH(std::vector<PortEdit>, edits);
    // Just the part before the first bracket is compared below. For port 9 that is ": there is no
    // port 9 ", so the range in brackets is not checked.
    QFETCH(QString, message);
    writeFile(contents);
    LinkSettingsError error;
    QVERIFY(!writeSettingsEdits(mFile.toStdString(), edits, &error));
    QCOMPARE(error.number, EINVAL);
    // The unknown key's list may grow with the link; the start of the text is the point.
    QVERIFY2(QString::fromStdString(error.text).startsWith(mFile + message.section(u'(', 0, 0)),
             error.text.c_str());
    QCOMPARE(fileBytes(), contents);
    QCOMPARE(strays(), QStringList());
}

void SettingsEditTest::unreadableNeverOverwritten_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("no permission") << "mode";
    QTest::newRow("a folder") << "folder";
    QTest::newRow("dangling symbolic link") << "dangling";
    QTest::newRow("too large") << "large";
}

// Reported with the very error the link gives when it reads the file.
void SettingsEditTest::unreadableNeverOverwritten()
{
    QFETCH(QString, kind);
    const QByteArray original = "[port1]\nunit = 3\n";
    // The owner may write this file but not read it. An editor that took the failed read for an
    // empty file could overwrite it, and the user's settings would be gone.
    if (kind == "mode") {
        writeFile(original);
        QVERIFY(QFile::setPermissions(mFile, QFileDevice::WriteOwner));
    } else if (kind == "folder") {
        QVERIFY(QDir().mkdir(mFile));
    } else if (kind == "dangling") {
        QVERIFY(QFile::link(mDir->filePath(QStringLiteral("gone.ini")), mFile));
    } else {
        // A single long comment line, valid in itself, so that its size is the one thing to object
        // to.
        writeFile(QByteArray(70000, ';'));
    }
    // Root may read a file whatever its mode, so without this the "no permission" row would not
    // fail when run as root. It stays in force until the function ends.
    FileAccessDrop drop;
    QVERIFY(drop.isDropped());
    LinkSettings settings;
    LinkSettingsError linkError;
    QVERIFY(!readLinkSettings({mFile.toStdString(), false, {}}, &settings, &linkError));

    LinkSettingsError error;
    QVERIFY(!writeSettingsEdits(mFile.toStdString(), edit(1, {{"unit", "4"}}), &error));
    // Compared with what the link reported a moment ago, not with fixed text, so the two cannot
    // drift apart unnoticed.
    QCOMPARE(error.number, linkError.number);
    QCOMPARE(QString::fromStdString(error.text), QString::fromStdString(linkError.text));
    QCOMPARE(strays(), QStringList());
    if (kind == "mode") {
        // Read permission must come back first, or fileBytes would return its "(unreadable)"
        // marker.
        QVERIFY(QFile::setPermissions(mFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QCOMPARE(fileBytes(), original);
    }
    // Writing through the link would have created its target.
    if (kind == "dangling")
        QVERIFY(!QFile::exists(mDir->filePath(QStringLiteral("gone.ini"))));
}

// The new contents arrive whole by a rename: a folder where no file can be made
// beside it leaves the file as it was, writable as it is; a success leaves a new
// file with the old one's mode.
void SettingsEditTest::replacesByRename()
{
    writeFile("[port1]\nunit = 3\n");
    QVERIFY(QFile::setPermissions(mFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    // Kept for its inode number, which tells a replaced file from one rewritten in place.
    struct stat before = {};
    QCOMPARE(::stat(QFile::encodeName(mFile).constData(), &before), 0);

    const QByteArray folder = QFile::encodeName(mDir->path());
    // Mode 0500 lets the folder be searched but lets no name be added. The file in it is still
    // 0600, so a writer that opened it directly would succeed and fail this test.
    QCOMPARE(::chmod(folder.constData(), 0500), 0);
    {
        FileAccessDrop drop;
        QVERIFY(drop.isDropped());
        LinkSettingsError error;
        QVERIFY(!writeSettingsEdits(mFile.toStdString(), edit(1, {{"unit", "4"}}), &error));
        QCOMPARE(error.number, EACCES);
        QVERIFY2(QString::fromStdString(error.text)
                     .startsWith(mFile + ": cannot be written (a temporary file in "),
                 error.text.c_str());
    }
    // Needed before the second save, which has to make its file here, and for the temporary folder
    // to be cleaned up.
    QCOMPARE(::chmod(folder.constData(), 0700), 0);
    QCOMPARE(fileBytes(), QByteArray("[port1]\nunit = 3\n"));

    LinkSettingsError error;
    QVERIFY2(writeSettingsEdits(mFile.toStdString(), edit(1, {{"unit", "4"}}), &error),
             error.text.c_str());
    QCOMPARE(fileBytes(), QByteArray("[port1]\nunit = 4\n"));
    struct stat after = {};
    QCOMPARE(::stat(QFile::encodeName(mFile).constData(), &after), 0);
    // A new inode under the same name shows that another file took the old one's place.
    QVERIFY(after.st_ino != before.st_ino);
    // The mask drops the file type and keeps the permission and special bits, so the new file must
    // have exactly the 0600 set above.
    QCOMPARE(after.st_mode & 07777, mode_t(0600));
    QCOMPARE(strays(), QStringList());
}

// A settings file kept elsewhere and linked into place stays linked.
void SettingsEditTest::followsSymbolicLink()
{
    const QString real = mDir->filePath(QStringLiteral("kept.ini"));
    QFile file(real);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[port1]\nunit = 3\n");
    // Closing flushes the text, so the editor finds it on disk.
    file.close();
    QVERIFY(QFile::link(real, mFile));
    LinkSettingsError error;
    QVERIFY2(writeSettingsEdits(mFile.toStdString(), edit(1, {{"unit", "4"}}), &error),
             error.text.c_str());
    // A rename onto the link's own name would have put a plain file there and left kept.ini with
    // the old text. The link must still point to it, and fileBytes below reads through the link.
    QCOMPARE(QFileInfo(mFile).symLinkTarget(), real);
    QCOMPARE(fileBytes(), QByteArray("[port1]\nunit = 4\n"));
}

// A file root saves for another user stays that user's, with its group and mode, so
// that its owner can still read it.
void SettingsEditTest::keepsOwnerAndGroup()
{
    if (::geteuid() != 0)
        QSKIP("giving a file to another user needs root");
    writeFile("[port1]\nunit = 3\n");
    const QByteArray name = QFile::encodeName(mFile);
    QCOMPARE(::chown(name.constData(), otherUser(), otherGroup()), 0);
    // With 0600, a new file left in root's name would shut out the user it belongs to, so losing
    // the owner here would really matter.
    QCOMPARE(::chmod(name.constData(), 0600), 0);
    LinkSettingsError error;
    QVERIFY2(writeSettingsEdits(mFile.toStdString(), edit(1, {{"unit", "4"}}), &error),
             error.text.c_str());
    QCOMPARE(fileBytes(), QByteArray("[port1]\nunit = 4\n"));
    struct stat after = {};
    QCOMPARE(::stat(name.constData(), &after), 0);
    QCOMPARE(after.st_uid, otherUser());
    QCOMPARE(after.st_gid, otherGroup());
    QCOMPARE(after.st_mode & 07777, mode_t(0600));
    QCOMPARE(strays(), QStringList());
}

// Where the new file cannot be given the old one's owner, nothing is written.
void SettingsEditTest::refusesWhatCannotKeepItsOwner()
{
    if (::geteuid() != 0)
        QSKIP("a file of another user's, writable here, needs root to be made");
    const QByteArray original = "[port1]\nunit = 3\n";
    writeFile(original);
    QCOMPARE(::chown(QFile::encodeName(mFile).constData(), otherUser(), otherGroup()), 0);
    // Declared outside the block because it is examined after the capability is back.
    LinkSettingsError error;
    {
        // Only the right to change owners is taken away. Root can still read the file and write to
        // the folder, so the save gets as far as handing over the new file and fails there with
        // EPERM.
        const CapabilityDrop drop({CAP_CHOWN});
        QVERIFY(drop.isDropped());
        QVERIFY(!writeSettingsEdits(mFile.toStdString(), edit(1, {{"unit", "4"}}), &error));
    }
    QCOMPARE(error.number, EPERM);
    // The start and the end of the message are checked separately; what stands between them is
    // left open.
    QVERIFY2(QString::fromStdString(error.text)
                 .startsWith(mFile + ": not written, as the saved file could not keep its owner "),
             error.text.c_str());
    QVERIFY2(QString::fromStdString(error.text)
                 .endsWith(" (operation not permitted): save it as its owner or as root"),
             error.text.c_str());
    QCOMPARE(fileBytes(), original);
    QCOMPARE(strays(), QStringList());
}

// A rename would leave the file's other names with the old text, so such a file is
// refused as it is.
void SettingsEditTest::refusesHardLinkedFile()
{
    const QByteArray original = "[port1]\nunit = 3\n";
    writeFile(original);
    const QString other = mDir->filePath(QStringLiteral("other.ini"));
    // Both names now lead to the same inode, whose link count is 2, the number the message has to
    // give.
    QCOMPARE(::link(QFile::encodeName(mFile).constData(), QFile::encodeName(other).constData()), 0);
    LinkSettingsError error;
    QVERIFY(!writeSettingsEdits(mFile.toStdString(), edit(1, {{"unit", "4"}}), &error));
    QCOMPARE(error.number, EMLINK);
    QCOMPARE(QString::fromStdString(error.text),
             mFile + ": has 2 hard links; not written, as saving would part them (the other "
                     "names would keep the old text): make it a file of one name, or edit it "
                     "by hand");
    QCOMPARE(fileBytes(), original);
    // other.ini is the test's own second name, so it is expected here; any further name would be a
    // leftover of the save.
    QCOMPARE(strays(), QStringList{"other.ini"});
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(SettingsEditTest)
#include "tst_settingsedit.moc"
