#include "ctlcommand.h"

#include "controllerlink.h"
#include "registermap.h"

#include <array>
#include <limits>

namespace {

struct OperationInfo
{
    CtlOperation operation;
    const char *name;
    const char *arguments; // argument names as the usage text shows them
    const char *summary;
};

constexpr std::array kOperations{
    OperationInfo{CtlOperation::Open, "open", "", "open the port and close it again"},
    OperationInfo{CtlOperation::GetPoint, "get-point", "MODULE POINT",
                  "print the status of a point (modules count from 1)"},
    OperationInfo{CtlOperation::SendPoint, "send-point", "MODULE POINT 0|1",
                  "switch a point off (0) or on (1)"},
    OperationInfo{CtlOperation::SendIR, "send-ir", "N M Z",
                  "send IR code number N of module M, zone Z"},
    OperationInfo{CtlOperation::GetIR, "get-ir", "",
                  "print the number, module and zone of the IR code read back"},
    OperationInfo{CtlOperation::GetVariable, "get-variable", "N", "print the value of variable N"},
    OperationInfo{CtlOperation::GetTimer, "get-timer", "N", "print the value of timer N"},
    OperationInfo{CtlOperation::GetTime, "get-time", "",
                  "print the clock as HOUR MINUTE MONTH DATE YEAR DAY"},
    OperationInfo{CtlOperation::SetTime, "set-time", "H MIN MON DATE YEAR DAY", "set the clock"},
};

// The range of each argument the controller gives a meaning to, as the user types it
// (module numbers of the points from 1), so that a run out of range stops before it opens
// the port. The clock's values are the controller's to judge.
struct ArgumentRange
{
    CtlOperation operation;
    qsizetype position;
    const char *what;
    qint32 low;
    qint32 high;
};

// clang-format off
constexpr ArgumentRange kRanges[] = {
    {CtlOperation::GetPoint,    0, "module",   1, RegisterMap::kModules},
    {CtlOperation::GetPoint,    1, "point",    0, RegisterMap::kPointsPerModule - 1},
    {CtlOperation::SendPoint,   0, "module",   1, RegisterMap::kModules},
    {CtlOperation::SendPoint,   1, "point",    0, RegisterMap::kPointsPerModule - 1},
    {CtlOperation::SendIR,      0, "number",   0, RegisterMap::kIrNumberMax},
    {CtlOperation::SendIR,      1, "module",   0, RegisterMap::kIrModuleMax},
    {CtlOperation::SendIR,      2, "zone",     0, RegisterMap::kIrZoneMax},
    {CtlOperation::GetVariable, 0, "variable", 0, RegisterMap::kVariableCount - 1},
    {CtlOperation::GetTimer,    0, "timer",    0, RegisterMap::kTimerCount - 1},
};
// clang-format on

const ArgumentRange *findRange(CtlOperation operation, qsizetype position)
{
    for (const ArgumentRange &range : kRanges) {
        if (range.operation == operation && range.position == position)
            return &range;
    }
    return nullptr;
}

const OperationInfo *findOperation(const QString &name)
{
    for (const OperationInfo &info : kOperations) {
        if (name == QLatin1StringView(info.name))
            return &info;
    }
    return nullptr;
}

QStringList argumentNames(const OperationInfo &info)
{
    return QString::fromLatin1(info.arguments).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Plain decimal only: no spaces, no base prefixes, no locale digits, so that a
// typo is refused rather than read as some other number.
bool isDecimal(const QString &text)
{
    qsizetype start = 0;
    if (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-')))
        start = 1;
    if (start == text.size())
        return false;
    for (qsizetype i = start; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// Reads a 32-bit integer; on failure says why, naming the value as `what`.
bool readInt32(const QString &text, const QString &what, qint32 *value, QString *why)
{
    if (!isDecimal(text)) {
        *why = QStringLiteral("%1 '%2' is not an integer").arg(what, text);
        return false;
    }
    bool ok = false;
    const qlonglong wide = text.toLongLong(&ok, 10);
    if (!ok || wide < std::numeric_limits<qint32>::min() ||
        wide > std::numeric_limits<qint32>::max()) {
        *why = QStringLiteral("%1 '%2' is out of the 32-bit range").arg(what, text);
        return false;
    }
    *value = static_cast<qint32>(wide);
    return true;
}

CtlParseResult usageError(const QString &message)
{
    CtlParseResult result;
    result.kind = CtlParseResult::Kind::UsageError;
    result.usageError = message;
    return result;
}

// What an operation's call returned and filled in.
struct CallResult
{
    qint32 status = 0;
    const char *name = "";
    QList<qint32> values;
    bool oneLine = false;
};

CallResult callLink(const CtlCommand &command, ControllerLink &link)
{
    const QList<qint32> &a = command.arguments;
    CallResult call;
    switch (command.operation) {
    case CtlOperation::Open:
        call.name = "OpenPort";
        break;
    case CtlOperation::GetPoint: {
        // GetPoint takes the module's index, so the module number typed is one above it.
        qint32 status = 0;
        call.name = "GetPoint";
        call.status = link.GetPoint(a.at(0) - 1, a.at(1), &status);
        call.values = {status};
        break;
    }
    case CtlOperation::SendPoint:
        call.name = "SendPoint";
        call.status = link.SendPoint(a.at(0), a.at(1), a.at(2));
        break;
    case CtlOperation::SendIR:
        call.name = "SendIR";
        call.status = link.SendIR(a.at(0), a.at(1), a.at(2));
        break;
    case CtlOperation::GetIR: {
        qint32 number = 0;
        qint32 module = 0;
        qint32 zone = 0;
        call.name = "GetIR";
        call.status = link.GetIR(&number, &module, &zone);
        call.values = {number, module, zone};
        break;
    }
    case CtlOperation::GetVariable: {
        qint32 value = 0;
        call.name = "GetVariable";
        call.status = link.GetVariable(a.at(0), &value);
        call.values = {value};
        break;
    }
    case CtlOperation::GetTimer: {
        qint32 value = 0;
        call.name = "GetTimer";
        call.status = link.GetTimer(a.at(0), &value);
        call.values = {value};
        break;
    }
    case CtlOperation::GetTime: {
        qint32 hour = 0;
        qint32 minute = 0;
        qint32 month = 0;
        qint32 date = 0;
        qint32 year = 0;
        qint32 day = 0;
        call.name = "GetTime";
        call.status = link.GetTime(&hour, &minute, &month, &date, &year, &day);
        call.values = {hour, minute, month, date, year, day};
        call.oneLine = true;
        break;
    }
    case CtlOperation::SetTime:
        call.name = "SetTime";
        call.status = link.SetTime(a.at(0), a.at(1), a.at(2), a.at(3), a.at(4), a.at(5));
        break;
    }
    return call;
}

QString formatValues(const CallResult &call)
{
    if (call.values.isEmpty())
        return {};
    QStringList texts;
    for (const qint32 value : call.values)
        texts << QString::number(value);
    const QLatin1StringView separator =
        call.oneLine ? QLatin1StringView(" ") : QLatin1StringView("\n");
    return texts.join(separator) + QLatin1Char('\n');
}

// Read right after the failing call, before ClosePort can replace the link's error.
QString failureText(const ControllerLink &link, const char *operation, qint32 status)
{
    QString text = link.lastErrorText();
    if (text.isEmpty()) {
        text = QStringLiteral("%1 failed with status %2")
                   .arg(QLatin1StringView(operation), QString::number(status));
    }
    return QStringLiteral("zarvo-ctl: error %1: %2\n")
        .arg(QString::number(link.lastErrorNumber()), text);
}

} // namespace

CtlParseResult parseCtlArguments(const QStringList &arguments)
{
    if (arguments.contains(QLatin1StringView("--help")) ||
        arguments.contains(QLatin1StringView("-h"))) {
        CtlParseResult result;
        result.kind = CtlParseResult::Kind::Help;
        return result;
    }

    CtlCommand command;
    bool portGiven = false;
    qsizetype i = 0;
    // Options come before the operation; after it every word is a number, so "-5"
    // there is a value and not an option.
    for (; i < arguments.size() && arguments.at(i).startsWith(QLatin1Char('-')); ++i) {
        const QString &option = arguments.at(i);
        QString value;
        if (option == QLatin1StringView("--port")) {
            if (i + 1 == arguments.size())
                return usageError(QStringLiteral("--port needs a port number"));
            value = arguments.at(++i);
        } else if (option.startsWith(QLatin1StringView("--port="))) {
            value = option.mid(7);
        } else {
            return usageError(QStringLiteral("unknown option '%1'").arg(option));
        }
        if (portGiven)
            return usageError(QStringLiteral("--port is given more than once"));
        portGiven = true;
        QString why;
        if (!readInt32(value, QStringLiteral("port"), &command.port, &why))
            return usageError(why);
    }

    if (i == arguments.size())
        return usageError(QStringLiteral("no operation given"));
    const QString &name = arguments.at(i);
    const OperationInfo *info = findOperation(name);
    if (!info)
        return usageError(QStringLiteral("unknown operation '%1'").arg(name));
    command.operation = info->operation;

    const QStringList names = argumentNames(*info);
    const QStringList values = arguments.mid(i + 1);
    if (values.size() != names.size()) {
        QString expected = QStringLiteral("no arguments");
        if (names.size() == 1)
            expected = QStringLiteral("1 argument (%1)").arg(names.first());
        else if (names.size() > 1)
            expected = QStringLiteral("%1 arguments (%2)")
                           .arg(QString::number(names.size()), names.join(QLatin1Char(' ')));
        return usageError(QStringLiteral("%1 takes %2, %3 given")
                              .arg(name, expected, QString::number(values.size())));
    }
    for (qsizetype k = 0; k < values.size(); ++k) {
        qint32 value = 0;
        QString why;
        if (!readInt32(values.at(k), names.at(k), &value, &why))
            return usageError(QStringLiteral("%1: %2").arg(name, why));
        const ArgumentRange *range = findRange(command.operation, k);
        if (range && (value < range->low || value > range->high)) {
            return usageError(QStringLiteral("%1: %2 %3 is out of range (%4 to %5)")
                                  .arg(name, QLatin1StringView(range->what), values.at(k),
                                       QString::number(range->low), QString::number(range->high)));
        }
        command.arguments << value;
    }

    if (command.operation == CtlOperation::SendPoint && command.arguments.at(2) != 0 &&
        command.arguments.at(2) != 1) {
        return usageError(
            QStringLiteral("send-point: the value must be 0 (off) or 1 (on), not '%1'")
                .arg(values.at(2)));
    }

    CtlParseResult result;
    result.kind = CtlParseResult::Kind::Run;
    result.command = command;
    return result;
}

CtlRunResult runCtlCommand(const CtlCommand &command, ControllerLink &link)
{
    CtlRunResult result;
    const qint32 openStatus = link.OpenPort(command.port);
    if (openStatus < 0) {
        result.exitCode = kCtlExitLinkFailure;
        result.errorOutput = failureText(link, "OpenPort", openStatus);
        return result;
    }

    const CallResult call = callLink(command, link);
    if (call.status < 0) {
        result.exitCode = kCtlExitLinkFailure;
        result.errorOutput = failureText(link, call.name, call.status);
        // The port is still closed so the next run finds it free; the first error is the one told.
        link.ClosePort();
        return result;
    }
    result.output = formatValues(call);

    const qint32 closeStatus = link.ClosePort();
    if (closeStatus < 0) {
        result.exitCode = kCtlExitLinkFailure;
        result.errorOutput = failureText(link, "ClosePort", closeStatus);
    }
    return result;
}

QString ctlUsageHint()
{
    return QStringLiteral("Usage: zarvo-ctl [--port N] OPERATION [ARGS]\n"
                          "Run 'zarvo-ctl --help' for the operations and their arguments.\n");
}

QString ctlUsage()
{
    QStringList lines;
    lines << QStringLiteral("Usage: zarvo-ctl [--port N] OPERATION [ARGS]") << QString()
          << QStringLiteral(
                 "Opens controller port N (default 1) through the controller link, makes one")
          << QStringLiteral(
                 "call, prints what the controller returned, one value per line (get-time:")
          << QStringLiteral("all six on one line), and closes the port again.") << QString()
          << QStringLiteral("Operations:");
    qsizetype width = 0;
    QStringList heads;
    for (const OperationInfo &info : kOperations) {
        QString head = QLatin1StringView(info.name);
        if (*info.arguments)
            head += QLatin1Char(' ') + QLatin1StringView(info.arguments);
        width = qMax(width, head.size());
        heads << head;
    }
    for (qsizetype k = 0; k < heads.size(); ++k) {
        lines << QStringLiteral("  %1  %2")
                     .arg(heads.at(k).leftJustified(width),
                          QLatin1StringView(kOperations[k].summary));
    }
    lines << QString() << QStringLiteral("Ranges, checked before the port is opened:");
    qsizetype nameWidth = 0;
    for (const OperationInfo &info : kOperations)
        nameWidth = qMax(nameWidth, qsizetype(qstrlen(info.name)));
    for (qsizetype k = 0; k < qsizetype(kOperations.size()); ++k) {
        const QStringList names = argumentNames(kOperations[k]);
        QStringList ranges;
        for (qsizetype position = 0; position < names.size(); ++position) {
            if (const ArgumentRange *range = findRange(kOperations[k].operation, position))
                ranges << QStringLiteral("%1 %2 to %3")
                              .arg(names.at(position), QString::number(range->low),
                                   QString::number(range->high));
        }
        if (!ranges.isEmpty()) {
            lines << QStringLiteral("  %1  %2")
                         .arg(QString::fromLatin1(kOperations[k].name).leftJustified(nameWidth),
                              ranges.join(QLatin1StringView(", ")));
        }
    }
    lines << QString() << QStringLiteral("Options:")
          << QStringLiteral("  --port N, --port=N  the port to open (default 1)")
          << QStringLiteral("  -h, --help          show this text and exit") << QString()
          << QStringLiteral("Every argument is a decimal integer that fits in 32 bits.")
          << QString() << QStringLiteral("Exit status:") << QStringLiteral("  0  success")
          << QStringLiteral("  1  the link failed; its error number and text are on standard error")
          << QStringLiteral("  2  bad arguments, or arguments out of range; no port was opened")
          << QStringLiteral("  3  the operation was made, but its result could not be written to")
          << QStringLiteral("     standard output (a full disk, a closed output, a broken pipe)");
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
