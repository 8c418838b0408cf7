#include "numericfield.h"

#include "error.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace Fields {

namespace {

// Field text with the blanks, tabs and line feeds the lenient reading ignores
// already skipped; anything outside ASCII reads as a character that ends a number.
class Cursor
{
public:
    explicit Cursor(QStringView text) : mText(text) { skipIgnored(); }

    bool atEnd() const { return mPos >= mText.size(); }
    char peek() const { return atEnd() ? '\0' : toAscii(mText[mPos]); }
    void advance()
    {
        ++mPos;
        skipIgnored();
    }

private:
    static char toAscii(QChar c)
    {
        const char16_t u = c.unicode();
        return u > 0 && u < 0x80 ? static_cast<char>(u) : '\x7f';
    }
    void skipIgnored()
    {
        while (!atEnd()) {
            const char16_t u = mText[mPos].unicode();
            if (u != u' ' && u != u'\t' && u != u'\n')
                break;
            ++mPos;
        }
    }

    QStringView mText;
    qsizetype mPos = 0;
};

bool isDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

int digitValue(char c, int base)
{
    int d = -1;
    if (c >= '0' && c <= '9')
        d = c - '0';
    else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
    return d < base ? d : -1;
}

// "&H" or "&O" whole numbers: any number of digits, never negative; a long one
// grows past the integer ranges (and eventually to infinity) instead of wrapping.
double readRadix(Cursor &in, int base)
{
    double value = 0.0;
    for (int d = digitValue(in.peek(), base); d >= 0; d = digitValue(in.peek(), base)) {
        value = value * base + d;
        in.advance();
    }
    return value;
}

// Far enough past any double's decimal exponent (about -324..308) that a
// clamped exponent still says which way an out-of-range result lies.
constexpr qint64 kExponentClamp = qint64(1) << 40;

double readDecimal(Cursor &in)
{
    bool negative = false;
    if (in.peek() == '+' || in.peek() == '-') {
        negative = in.peek() == '-';
        in.advance();
    }

    std::string mantissa;
    qint64 intDigits = 0;
    while (isDecimalDigit(in.peek())) {
        mantissa += in.peek();
        ++intDigits;
        in.advance();
    }
    qint64 fracDigits = 0;
    if (in.peek() == '.') {
        in.advance();
        mantissa += '.';
        while (isDecimalDigit(in.peek())) {
            mantissa += in.peek();
            ++fracDigits;
            in.advance();
        }
    }
    if (intDigits + fracDigits == 0)
        return 0.0;

    // An exponent counts only once it has a digit: "1e" and "1e+" are both 1.
    qint64 exponent = 0;
    const char marker = in.peek();
    if (marker == 'e' || marker == 'E' || marker == 'd' || marker == 'D') {
        Cursor probe = in;
        probe.advance();
        bool expNegative = false;
        if (probe.peek() == '+' || probe.peek() == '-') {
            expNegative = probe.peek() == '-';
            probe.advance();
        }
        if (isDecimalDigit(probe.peek())) {
            while (isDecimalDigit(probe.peek())) {
                if (exponent < kExponentClamp)
                    exponent = exponent * 10 + (probe.peek() - '0');
                probe.advance();
            }
            if (expNegative)
                exponent = -exponent;
            in = probe;
        }
    }

    const std::string number = mantissa + 'e' + std::to_string(exponent);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value,
                                           std::chars_format::scientific);
    if (ec == std::errc::result_out_of_range) {
        // Decimal position of the leading significant digit decides between
        // infinity and zero.
        const std::size_t first = mantissa.find_first_not_of("0.");
        if (first == std::string::npos) {
            value = 0.0;
        } else {
            const qint64 at = qint64(first);
            const qint64 lead = at < intDigits ? intDigits - at - 1 : intDigits - at;
            value = exponent + lead > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        }
    } else if (ec != std::errc() || end != number.data() + number.size()) {
        // Cannot happen for the text built above; keep the reading defined anyway.
        value = 0.0;
    }
    return negative ? -value : value;
}

// Half to even, from floor and an exact fraction so the FPU's rounding mode
// plays no part. The caller has checked that value is finite.
double roundHalfEven(double value)
{
    const double below = std::floor(value);
    const double fraction = value - below;
    if (fraction > 0.5)
        return below + 1.0;
    if (fraction < 0.5)
        return below;
    return std::fmod(below, 2.0) == 0.0 ? below : below + 1.0;
}

template <typename Int> Int roundChecked(double value, int bits)
{
    const double rounded = std::isfinite(value) ? roundHalfEven(value) : value;
    if (!(rounded >= double(std::numeric_limits<Int>::min()) &&
          rounded <= double(std::numeric_limits<Int>::max()))) {
        throw Error(Error::Overflow,
                    QStringLiteral("Overflow: %1 does not fit in a %2-bit integer")
                        .arg(QString::number(rounded, 'g', QLocale::FloatingPointShortest))
                        .arg(bits));
    }
    return static_cast<Int>(rounded);
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

} // namespace

double lenientRead(QStringView text)
{
    Cursor in(text);
    if (in.peek() == '&') {
        Cursor probe = in;
        probe.advance();
        const char kind = probe.peek();
        if (kind == 'h' || kind == 'H' || kind == 'o' || kind == 'O') {
            probe.advance();
            return readRadix(probe, kind == 'h' || kind == 'H' ? 16 : 8);
        }
        return 0.0;
    }
    return readDecimal(in);
}

qint32 roundTo32(double value)
{
    return roundChecked<qint32>(value, 32);
}

qint16 roundTo16(double value)
{
    return roundChecked<qint16>(value, 16);
}

QString integerText(qint64 value)
{
    return QString::number(value);
}

namespace {

template <typename Int> std::optional<Int> tryRound(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    const double rounded = roundHalfEven(value);
    if (rounded < double(std::numeric_limits<Int>::min()) ||
        rounded > double(std::numeric_limits<Int>::max()))
        return std::nullopt;
    return static_cast<Int>(rounded);
}

} // namespace

std::optional<qint32> tryRoundTo32(double value)
{
    return tryRound<qint32>(value);
}

std::optional<qint16> tryRoundTo16(double value)
{
    return tryRound<qint16>(value);
}

std::optional<double> tryStrictRead(QStringView text, const QLocale &locale)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    const QStringView core = text.mid(begin, end - begin);

    // QLocale would also skip other white space (line feeds, no-break spaces)
    // around the number; only blanks and tabs are allowed there.
    bool ok = !core.isEmpty() && !core.front().isSpace() && !core.back().isSpace();
    const double value = ok ? locale.toDouble(core, &ok) : 0.0;
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

double strictRead(QStringView text, const QLocale &locale)
{
    const std::optional<double> value = tryStrictRead(text, locale);
    if (!value) {
        throw Error(Error::TypeMismatch,
                    QStringLiteral("Type mismatch: \"%1\" is not a number").arg(text));
    }
    return *value;
}

} // namespace Fields
