#ifndef ZARVO_RECORDINGLINK_H
#define ZARVO_RECORDINGLINK_H

#include "controllerlink.h"

#include <QHash>
#include <QList>
#include <QSemaphore>
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>

class QThread;

// A link that records every call with its arguments (by-reference ones as they
// went in), fills by-reference values from answers given beforehand, and fails
// on request with a given status, number and text. A successful call clears
// the error, as a real link may, so that reading the error too late shows up.
// On request a call waits inside the link until the test lets it through, as a
// slow controller would keep it.
class RecordingLink : public ControllerLink
{
public:
    struct Call
    {
        QString operation;
        QList<qint32> arguments;
        qsizetype byValue = 0;     // how many of the arguments were passed by value
        QThread *thread = nullptr; // the thread that made the call

        // "GetPoint(0,7)": the operation and its by-value arguments.
        QString text() const;
    };

    QList<Call> calls;

    // The values the next call of the operation fills in, in argument order.
    void answer(const QString &operation, const QList<qint32> &values);
    // What every call of the operation fills in when no answer is queued for it.
    void answerAlways(const QString &operation, const QList<qint32> &values);
    // The next call of the operation (any operation when empty) fails with the
    // status, and the link reports the number and text.
    void failNext(const QString &operation, qint32 number, const QString &text, qint32 status = -1);
    // The status a successful call of the operation returns (0 unless set).
    void succeedWith(const QString &operation, qint32 status);

    // The next call waits until letThrough() before it records and answers; at
    // most five seconds, so that a caller that cannot let it through fails
    // rather than hangs.
    void holdNextCall() { mHold = true; }
    // Lets one held call go on, now or when it comes.
    void letThrough() { mGate.release(); }
    // How many calls wait to be let through.
    int heldCalls() const { return mHeldCalls; }

    QStringList operations() const;
    QStringList callTexts() const;

    qint32 OpenPort(qint32 port) override;
    qint32 SendIR(qint32 number, qint32 module, qint32 zone) override;
    qint32 ClosePort() override;
    qint32 GetIR(qint32 *number, qint32 *module, qint32 *zone) override;
    qint32 SendPoint(qint32 module, qint32 point, qint32 value) override;
    qint32 GetPoint(qint32 module, qint32 point, qint32 *status) override;
    qint32 GetTimer(qint32 timer, qint32 *value) override;
    qint32 GetVariable(qint32 variable, qint32 *value) override;
    qint32 GetTime(qint32 *hour, qint32 *minute, qint32 *month, qint32 *date, qint32 *year,
                   qint32 *day) override;
    qint32 SetTime(qint32 hour, qint32 minute, qint32 month, qint32 date, qint32 year,
                   qint32 day) override;

    qint32 lastErrorNumber() const override { return mErrorNumber; }
    QString lastErrorText() const override { return mErrorText; }

private:
    struct Failure
    {
        QString operation;
        qint32 number = 0;
        QString text;
        qint32 status = -1;
    };

    qint32 record(QStringView operation, const QList<qint32> &byValue,
                  const QList<qint32 *> &byReference = {});

    QHash<QString, QList<QList<qint32>>> mAnswers;
    QHash<QString, QList<qint32>> mStandingAnswers;
    QHash<QString, qint32> mSuccessStatus;
    std::optional<Failure> mFailure;
    qint32 mErrorNumber = 0;
    QString mErrorText;
    std::atomic<bool> mHold = false;
    std::atomic<int> mHeldCalls = 0;
    QSemaphore mGate;
};

#endif
