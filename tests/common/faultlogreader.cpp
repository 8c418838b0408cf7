/*
 * Follows a growing log by keeping one file open and reading on from where the last call stopped.
 * Each call adds the new bytes to whatever was left over, parses the complete lines and keeps the
 * unfinished tail for the next call.
 */
#include "faultlogreader.h"

#include <QHash>

FaultLogReader::FaultLogReader(const QString &fileName) : mFile(fileName) {}

bool FaultLogReader::readNew(QList<LoggedRequest> *requests)
{
    requests->clear();
    if (!mFile.isOpen() && !mFile.open(QIODevice::ReadOnly)) {
        mError = QStringLiteral("cannot read %1: %2").arg(mFile.fileName(), mFile.errorString());
        return false;
    }
    mPartial += mFile.readAll();
    qsizetype start = 0;
    for (qsizetype end = mPartial.indexOf('\n'); end >= 0; end = mPartial.indexOf('\n', start)) {
        LoggedRequest request;
        if (!parse(mPartial.mid(start, end - start), &request))
            return false;
        requests->append(request);
        start = end + 1;
    }
    mPartial.remove(0, start);
    return true;
}

bool FaultLogReader::parse(const QByteArray &line, LoggedRequest *request)
{
    const QList<QByteArray> words = line.split(' ');
    QHash<QByteArray, QByteArray> fields;
    // Word 0 is the request number, so the key=value words start at 1.
    for (qsizetype i = 1; i < words.size(); ++i) {
        const qsizetype eq = words[i].indexOf('=');
        if (eq > 0)
            fields.insert(words[i].left(eq), words[i].mid(eq + 1));
    }
    bool numbered = false;
    request->number = words.value(0).toULongLong(&numbered);
    // Gives -1 for a missing field or one that isn't a number: "address=-" yields -1, "address=40"
    // yields 40.
    const auto number = [&fields](const char *key) {
        const QByteArray text = fields.value(key);
        bool ok = false;
        const int value = text.toInt(&ok);
        return ok ? value : -1;
    };
    request->unit = number("unit");
    request->function = number("function");
    request->address = number("address");
    request->count = number("count");
    request->fault = QString::fromLatin1(fields.value("fault"));
    request->exceptionCode = number("code");
    // Address and count may stay -1; the exception code is needed just for an exception fault.
    if (!numbered || request->unit < 0 || request->function < 0 || request->fault.isEmpty() ||
        (request->fault == u"exception" && request->exceptionCode < 0)) {
        mError = QStringLiteral("%1: not a fault log line: %2")
                     .arg(mFile.fileName(), QString::fromLatin1(line));
        return false;
    }
    return true;
}
