#include "watchitem.h"

#include "argumentranges.h"
#include "linkengine.h"

#include <QDateTime>
#include <QRegularExpression>

QString WatchItem::name() const
{
    switch (kind) {
    case Kind::Variable:
        return QStringLiteral("variable %1").arg(number);
    case Kind::Timer:
        return QStringLiteral("timer %1").arg(number);
    case Kind::Point:
        return QStringLiteral("module %1 point %2").arg(number).arg(point);
    case Kind::Clock:
        break;
    }
    return QStringLiteral("clock");
}

std::optional<WatchItem> WatchItem::fromName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^(?:(variable|timer) (0|[1-9]\\d{0,2})|module ([1-9]\\d?) point (0|[1-9]\\d?)|(clock))$"));
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return std::nullopt;
    WatchItem item;
    if (!match.captured(5).isEmpty()) {
        item.kind = Kind::Clock;
        return item;
    }
    if (!match.captured(3).isEmpty()) {
        item.kind = Kind::Point;
        item.number = match.captured(3).toInt();
        item.point = match.captured(4).toInt();
        if (!ArgumentRanges::kSendPointModule.contains(item.number) ||
            !ArgumentRanges::kPoint.contains(item.point))
            return std::nullopt;
        return item;
    }
    const bool variable = match.captured(1) == QLatin1String("variable");
    item.kind = variable ? Kind::Variable : Kind::Timer;
    item.number = match.captured(2).toInt();
    const ArgumentRanges::Range range =
        variable ? ArgumentRanges::kVariable : ArgumentRanges::kTimer;
    if (!range.contains(item.number))
        return std::nullopt;
    return item;
}

Reading readItem(LinkEngine &engine, const WatchItem &item)
{
    Reading reading;
    int32_t *v = reading.values.data();
    int32_t status = 0;
    switch (item.kind) {
    case WatchItem::Kind::Variable:
        status = engine.getVariable(item.number, &v[0]);
        break;
    case WatchItem::Kind::Timer:
        status = engine.getTimer(item.number, &v[0]);
        break;
    case WatchItem::Kind::Point:
        // The link takes a module's index; the user counts modules from 1.
        status = engine.getPoint(item.number - 1, item.point, &v[0]);
        break;
    case WatchItem::Kind::Clock:
        status = engine.getTime(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
        break;
    }
    reading.timeMs = QDateTime::currentMSecsSinceEpoch();
    if (status < 0) {
        reading.errorNumber = engine.errorNumber();
        reading.errorText = QString::fromStdString(engine.errorText());
        // A failure always has a number, so that it never passes for a value.
        if (reading.errorNumber == 0)
            reading.errorNumber = -1;
        reading.values = {};
    }
    return reading;
}

QString valueText(const WatchItem &item, const int32_t *values)
{
    if (item.isNumeric())
        return QString::number(values[0]);
    const auto two = [](int32_t n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    return QStringLiteral("%1-%2-%3T%4:%5 day %6")
        .arg(values[4])
        .arg(two(values[2]), two(values[3]), two(values[0]), two(values[1]))
        .arg(values[5]);
}
