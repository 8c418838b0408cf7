#ifndef ZARVO_FAULTLOGREADER_H
#define ZARVO_FAULTLOGREADER_H

#include <QFile>
#include <QList>
#include <QString>

// One line of the simulator's --fault-log: a request it received and the
// fault it played on it. Address and count are -1 when the line shows "-".
struct LoggedRequest
{
    quint64 number = 0;
    int unit = 0;
    int function = 0;
    int address = -1;
    int count = -1;
    QString fault;         // "none", "drop", "crc", "exception", ...
    int exceptionCode = 0; // of an exception fault
};

// Reads the lines the simulator has added since the last call, whole lines
// only, so it can follow the file while the simulator writes it.
class FaultLogReader
{
public:
    explicit FaultLogReader(const QString &fileName);

    // False with errorText set when the file cannot be read or a line is not
    // one the simulator writes.
    bool readNew(QList<LoggedRequest> *requests);
    QString errorText() const { return mError; }

private:
    bool parse(const QByteArray &line, LoggedRequest *request);

    QFile mFile;
    QByteArray mPartial;
    QString mError;
};

#endif
