/*
 * Merges the readings of several items into one CSV text in time order and writes it through
 * QSaveFile. writeCsv() first lists where each reading is, sorts that list by time, then formats a
 * row for each, taking the values from the histories themselves. The histories must therefore stay
 * unchanged for the length of the call.
 */
#include "csvexport.h"

#include "history.h"

#include <QDateTime>
#include <QSaveFile>

#include <algorithm>
#include <tuple>

namespace {

// RFC 4180: a field holding a comma, a quote or a line break is quoted, its quotes doubled.
QByteArray field(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\n') &&
        !bytes.contains('\r'))
        return bytes;
    // Doubling comes before the outer quotes are added, or those would be doubled too: a"b becomes
    // "a""b".
    bytes.replace("\"", "\"\"");
    return '"' + bytes + '"';
}

} // namespace

QString isoLocalTime(int64_t timeMs)
{
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(timeMs);
    const int offset = when.offsetFromUtc();
    // The sign is written apart, so hours and minutes come from the size alone: -12600 seconds is
    // 210 minutes, written -03:30.
    const int minutes = std::abs(offset) / 60;
    return when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
           QStringLiteral("%1%2:%3")
               .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

bool writeCsv(const QString &fileName, const std::vector<CsvSeries> &series, QString *error)
{
    // Every reading by its time; readings of one time keep the items' order.
    std::vector<std::tuple<int64_t, size_t, size_t>> order;
    for (size_t s = 0; s < series.size(); ++s) {
        const History &history = *series[s].history;
        for (size_t i = 0; i < history.size(); ++i)
            order.emplace_back(history.timeMs(i), s, i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto &a, const auto &b) { return std::get<0>(a) < std::get<0>(b); });

    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QObject::tr("cannot write %1: %2").arg(fileName, file.errorString());
        return false;
    }
    QByteArray text = "time,item,value,error_number,error\n";
    for (const auto &[timeMs, s, i] : order) {
        const History &history = *series[s].history;
        const WatchItem &item = series[s].item;
        text += isoLocalTime(timeMs).toUtf8() + ',' + field(item.name()) + ',';
        // Both branches keep five columns: a value leaves the last two empty, a failure leaves the
        // third empty.
        if (history.ok(i))
            text += field(valueText(item, history.values(i))) + ",,";
        else
            text += ',' + QByteArray::number(history.errorNumber(i)) + ',' +
                    field(history.errorText(i));
        text += '\n';
        // Written in pieces, so that a long history is not held twice.
        if (text.size() > 1 << 16) {
            // The result is not tested here, because QSaveFile remembers a failed write and
            // commit() then returns false.
            file.write(text);
            text.clear();
        }
    }
    file.write(text);
    if (!file.commit()) {
        if (error)
            *error = QObject::tr("cannot write %1: %2").arg(fileName, file.errorString());
        return false;
    }
    return true;
}
