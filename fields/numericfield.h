#ifndef ZARVO_NUMERICFIELD_H
#define ZARVO_NUMERICFIELD_H

#include <QLocale>
#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <optional>

// Conversions between a numeric field's free text and the client's integers.
// All are pure; the failing ones throw Error.
namespace Fields {

// Reads the longest leading number, ignoring blanks, tabs and line feeds anywhere:
// sign, digits with one ".", an "E"/"D" exponent, or an "&H"/"&O" whole number.
// Gives 0 where no number reads. May give an infinity for a huge exponent.
double lenientRead(QStringView text);

// Round half to even into the signed range; Error::Overflow outside it (NaN and
// infinities included).
qint32 roundTo32(double value);
qint16 roundTo16(double value);

// Decimal digits with a leading "-" when negative; no blank, no grouping.
QString integerText(qint64 value);

// The whole text, blanks around it allowed, as one number written the way the
// locale writes numbers; Error::TypeMismatch otherwise (the empty text included).
double strictRead(QStringView text, const QLocale &locale = QLocale());

// The same readings for callers that treat "no number" as an ordinary outcome,
// not an error: nothing where the strict reading or the rounding fails.
std::optional<double> tryStrictRead(QStringView text, const QLocale &locale = QLocale());
std::optional<qint32> tryRoundTo32(double value);
std::optional<qint16> tryRoundTo16(double value);

// A field "read as an integer": the lenient reading rounded to 32 bits.
inline qint32 readInteger(QStringView text)
{
    return roundTo32(lenientRead(text));
}

} // namespace Fields

#endif
