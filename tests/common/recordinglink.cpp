/*
 * Each port operation passes its name, inputs and output pointers to record(), which logs the
 * call, then either fails it or fills the outputs from answers set up beforehand. Answers and
 * statuses are looked up by operation name, so the names given to the set-up methods must match
 * the strings used here, such as "GetPoint".
 */
#include "recordinglink.h"

#include <QThread>

QString RecordingLink::Call::text() const
{
    QStringList texts;
    // The first byValue arguments are the inputs; the rest are what the output variables held.
    // GetPoint(2, 5, &status) logs three arguments but reads "GetPoint(2,5)".
    for (const qint32 argument : arguments.first(byValue))
        texts << QString::number(argument);
    return operation + u'(' + texts.join(u',') + u')';
}

void RecordingLink::answer(const QString &operation, const QList<qint32> &values)
{
    mAnswers[operation].append(values);
}

void RecordingLink::answerAlways(const QString &operation, const QList<qint32> &values)
{
    mStandingAnswers.insert(operation, values);
}

void RecordingLink::failNext(const QString &operation, qint32 number, const QString &text,
                             qint32 status)
{
    // One failure is kept at a time, so a second replaces one not yet used; an empty operation
    // matches whichever call comes next.
    mFailure = Failure{operation, number, text, status};
}

void RecordingLink::succeedWith(const QString &operation, qint32 status)
{
    mSuccessStatus.insert(operation, status);
}

QStringList RecordingLink::operations() const
{
    QStringList names;
    for (const Call &call : calls)
        names << call.operation;
    return names;
}

QStringList RecordingLink::callTexts() const
{
    QStringList texts;
    for (const Call &call : calls)
        texts << call.text();
    return texts;
}

qint32 RecordingLink::OpenPort(qint32 port)
{
    return record(u"OpenPort", {port});
}

qint32 RecordingLink::SendIR(qint32 number, qint32 module, qint32 zone)
{
    return record(u"SendIR", {number, module, zone});
}

qint32 RecordingLink::ClosePort()
{
    return record(u"ClosePort", {});
}

qint32 RecordingLink::GetIR(qint32 *number, qint32 *module, qint32 *zone)
{
    return record(u"GetIR", {}, {number, module, zone});
}

qint32 RecordingLink::SendPoint(qint32 module, qint32 point, qint32 value)
{
    return record(u"SendPoint", {module, point, value});
}

qint32 RecordingLink::GetPoint(qint32 module, qint32 point, qint32 *status)
{
    return record(u"GetPoint", {module, point}, {status});
}

qint32 RecordingLink::GetTimer(qint32 timer, qint32 *value)
{
    return record(u"GetTimer", {timer}, {value});
}

qint32 RecordingLink::GetVariable(qint32 variable, qint32 *value)
{
    return record(u"GetVariable", {variable}, {value});
}

qint32 RecordingLink::GetTime(qint32 *hour, qint32 *minute, qint32 *month, qint32 *date,
                              qint32 *year, qint32 *day)
{
    return record(u"GetTime", {}, {hour, minute, month, date, year, day});
}

qint32 RecordingLink::SetTime(qint32 hour, qint32 minute, qint32 month, qint32 date, qint32 year,
                              qint32 day)
{
    return record(u"SetTime", {hour, minute, month, date, year, day});
}

qint32 RecordingLink::record(QStringView operation, const QList<qint32> &byValue,
                             const QList<qint32 *> &byReference)
{
    // The exchange clears the hold, so one call waits for it, and after 5000 ms goes on even if
    // the gate was not released.
    if (mHold.exchange(false)) {
        ++mHeldCalls;
        mGate.tryAcquire(1, 5000);
        --mHeldCalls;
    }
    const QString name = operation.toString();
    Call call{name, byValue, byValue.size(), QThread::currentThread()};
    // Read before the answers are written, so the log shows what the caller passed in; output
    // pointers must not be null.
    for (const qint32 *value : byReference)
        call.arguments << *value;
    calls.append(call);

    if (mFailure && (mFailure->operation.isEmpty() || mFailure->operation == name)) {
        // A failing call leaves outputs and queued answers untouched, so the next answer goes to a
        // later call.
        const Failure failure = *mFailure;
        mFailure.reset();
        mErrorNumber = failure.number;
        mErrorText = failure.text;
        return failure.status;
    }
    mErrorNumber = 0;
    mErrorText.clear();
    QList<QList<qint32>> &queue = mAnswers[name];
    // Queued answers go first, one per call; the standing one serves once they run out.
    const QList<qint32> values = queue.isEmpty() ? mStandingAnswers.value(name) : queue.takeFirst();
    // Surplus values are ignored and outputs without a value keep theirs: {7} for GetIR sets
    // number alone.
    for (qsizetype i = 0; i < byReference.size() && i < values.size(); ++i)
        *byReference[i] = values[i];
    return mSuccessStatus.value(name, 0);
}
