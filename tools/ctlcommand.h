#ifndef ZARVO_CTLCOMMAND_H
#define ZARVO_CTLCOMMAND_H

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class ControllerLink;

// The one link operation a zarvo-ctl run makes between opening and closing the port.
enum class CtlOperation {
    Open,
    GetPoint,
    SendPoint,
    SendIR,
    GetIR,
    GetVariable,
    GetTimer,
    GetTime,
    SetTime,
};

// What the command line asks for. The arguments are the operation's numbers in
// the order they were typed, as the user wrote them (module numbers from 1).
struct CtlCommand
{
    qint32 port = 1;
    CtlOperation operation = CtlOperation::Open;
    QList<qint32> arguments;

    friend bool operator==(const CtlCommand &, const CtlCommand &) = default;
};

struct CtlParseResult
{
    enum class Kind { Run, Help, UsageError };

    Kind kind = Kind::UsageError;
    CtlCommand command; // meaningful for Run
    QString usageError; // meaningful for UsageError: what was wrong, one line
};

// What a run printed and how the program ends.
struct CtlRunResult
{
    int exitCode = 0;
    QString output;      // for standard output, one line per value
    QString errorOutput; // for standard error
};

inline constexpr int kCtlExitSuccess = 0;
inline constexpr int kCtlExitLinkFailure = 1;
inline constexpr int kCtlExitUsage = 2;
// The operation was made, but what it printed could not be written.
inline constexpr int kCtlExitOutputFailure = 3;

// Parses the arguments after the program name.
CtlParseResult parseCtlArguments(const QStringList &arguments);

// Opens the port, makes the command's one call, closes the port again and
// reports what the link filled in or why it failed.
CtlRunResult runCtlCommand(const CtlCommand &command, ControllerLink &link);

// The full usage text, for --help, ending in a newline.
QString ctlUsage();

// Two lines for after a usage error: the synopsis and where to find the rest.
QString ctlUsageHint();

#endif
