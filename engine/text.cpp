/*
 * Decodes UTF-8 strictly, one character at a time, and bases the validity check, the search for
 * control characters and the escaped form for messages on that one decoder. decode moves the
 * position only when it succeeds, so a loop over text must stop at a bad byte or step over it
 * itself.
 */
#include "text.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kShownCharacters = 120;

// Decodes one UTF-8 character at text[*at]; -1 for a byte that starts none.
long decode(std::string_view text, size_t *at)
{
    // *at must be below text.size(), as the first byte is read unchecked. The cast keeps bytes
    // from 0x80 up from turning negative where char is signed.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(*at);
    int length = 0;
    long value = 0;
    long least = 0;
    if (lead < 0x80) {
        ++*at;
        return lead;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2, value = lead & 0x1f, least = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3, value = lead & 0x0f, least = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return -1;
    }
    if (*at + size_t(length) > text.size())
        return -1;
    for (int i = 1; i < length; ++i) {
        const unsigned char next = byte(*at + size_t(i));
        if ((next & 0xc0) != 0x80)
            return -1;
        // Each following byte adds six bits: c3 a9 starts as 3 and becomes 3 * 64 + 0x29, which is
        // 0xe9.
        value = (value << 6) | (next & 0x3f);
    }
    // Refuses what the lead byte alone lets through: e0 80 80 is an overlong 0, and f4 90 80 80
    // would be 0x110000.
    if (value < least || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
        return -1;
    *at += size_t(length);
    return value;
}

bool isControl(long c)
{
    // A failed decode's -1 would count as a control character here, so callers test for it first.
    return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0);
}

// Characters that show as nothing, as a space that is not one, or turn the text around.
bool isInvisible(long c)
{
    return c == 0xa0 || c == 0xad || c == 0x34f || c == 0x61c || c == 0x115f || c == 0x1160 ||
           c == 0x17b4 || c == 0x17b5 || (c >= 0x180b && c <= 0x180e) ||
           (c >= 0x2000 && c <= 0x200f) || (c >= 0x2028 && c <= 0x202f) ||
           (c >= 0x205f && c <= 0x206f) || c == 0x3000 || c == 0x3164 ||
           (c >= 0xfe00 && c <= 0xfe0f) || c == 0xfeff || c == 0xffa0 ||
           (c >= 0xfff0 && c <= 0xfffb) || (c >= 0xe0000 && c <= 0xe0fff);
}

void appendEscape(std::string *shown, const char *format, unsigned long value)
{
    char escape[16];
    std::snprintf(escape, sizeof escape, format, value);
    *shown += escape;
}

} // namespace

namespace Text {

// Leaves carriage returns in place, which lets the settings lexer find and report them. The result
// is a view into the caller's text and must not outlive it.
std::string_view trimmed(std::string_view text)
{
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool isUtf8(std::string_view text)
{
    for (size_t at = 0; at < text.size();) {
        if (decode(text, &at) < 0)
            return false;
    }
    return true;
}

long nextCharacter(std::string_view text, size_t *at)
{
    return decode(text, at);
}

bool isShownEscaped(long character)
{
    return isControl(character) || isInvisible(character);
}

bool hasControl(std::string_view text)
{
    for (size_t at = 0; at < text.size();) {
        // A byte that is not UTF-8 is passed over, not counted: a lone 85 is no control character
        // here, while c2 85 is one. Callers that mind bad bytes also ask isUtf8.
        const long c = decode(text, &at);
        if (c < 0)
            ++at;
        else if (isControl(c))
            return true;
    }
    return false;
}

std::string shown(std::string_view text)
{
    std::string shown;
    size_t characters = 0;
    for (size_t at = 0; at < text.size(); ++characters) {
        // Counts characters read, not those written, and a bad byte counts as one. Text of exactly
        // 120 is shown whole, as the loop ends before this test.
        if (characters == kShownCharacters)
            return shown + "...";
        const size_t start = at;
        const long c = decode(text, &at);
        if (c < 0) {
            appendEscape(&shown, "\\x%02lx", static_cast<unsigned char>(text[at++]));
        } else if (c == '\\') {
            // Doubled so that a backslash and a t in the text look different from a tab.
            shown += "\\\\";
        } else if (c == 0) {
            shown += "\\0";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c < 0x20 || c == 0x7f) {
            appendEscape(&shown, "\\x%02lx", static_cast<unsigned long>(c));
        } else if (isShownEscaped(c)) {
            appendEscape(&shown, c > 0xffff ? "\\U%08lx" : "\\u%04lx",
                         static_cast<unsigned long>(c));
        } else {
            shown.append(text.substr(start, at - start));
        }
    }
    return shown;
}

std::string systemError(int error)
{
    // A glibc function that returns null for a number it does not know, which then shows as
    // "error" and the number.
    const char *description = ::strerrordesc_np(error);
    std::string text = description ? description : "error " + std::to_string(error);
    // "No such file or directory" reads as "no such file or directory" after a colon;
    // "EIO" style capitals stay.
    if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z')
        text[0] = char(text[0] - 'A' + 'a');
    return text;
}

} // namespace Text
