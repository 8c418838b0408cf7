/*
 * Turns settings text into judged lines, and writes a value in the form its own reader undoes.
 * readFile loads the bytes, lines cuts them, and judge sorts each line, handing what is neither
 * blank nor a comment to readShape, which passes a pair's right side to readValue. A fault is
 * stored in its Line and does not stop the scan, so a caller gets the lines after it too.
 * readValue counts offsets within one line, and lines shifts them to the whole text.
 */
#include "settingslexer.h"

#include "text.h"
#include "uniquefd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr off_t kMaxFileSize = 64 * 1024;
constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";

using SettingsLexer::Line;
using Text::trimmed;

// Takes the same two characters as blanks as Text::trimmed does; readShape trims with that one and
// readValue with this one, so the two have to agree.
bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The character of a \\u or \\U escape's hex digits at the start of text; -1 when
// they are too few or name no character.
long hexCharacter(std::string_view text, size_t digits)
{
    if (text.size() < digits)
        return -1;
    long character = 0;
    for (size_t i = 0; i < digits; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0)
            return -1;
        character = character * 16 + digit;
        // Checked after each digit, so eight digits cannot overflow even a 32-bit long.
        if (character > 0x10ffff)
            return -1;
    }
    return character >= 0xd800 && character <= 0xdfff ? -1 : character;
}

// Expects a character hexCharacter accepted. 0xe9, for example, takes the two-byte branch: 0xc0 |
// 3 and 0x80 | 0x29 give the bytes c3 a9.
void appendUtf8(std::string *text, long c)
{
    const auto byte = [text](long value) { *text += static_cast<char>(value); };
    if (c < 0x80) {
        byte(c);
    } else if (c < 0x800) {
        byte(0xc0 | (c >> 6));
        byte(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        byte(0xe0 | (c >> 12));
        byte(0x80 | ((c >> 6) & 0x3f));
        byte(0x80 | (c & 0x3f));
    } else {
        byte(0xf0 | (c >> 18));
        byte(0x80 | ((c >> 12) & 0x3f));
        byte(0x80 | ((c >> 6) & 0x3f));
        byte(0x80 | (c & 0x3f));
    }
}

void appendEscape(std::string *text, const char *format, unsigned long value)
{
    char escape[16];
    std::snprintf(escape, sizeof escape, format, value);
    *text += escape;
}

// Reads a pair's value, which starts after the blanks at content[from]: stores it and
// where it stands, or the fault.
void readValue(std::string_view content, size_t from, Line *line)
{
    size_t start = from;
    while (start < content.size() && isBlank(content[start]))
        ++start;
    line->valueBegin = start;
    if (start == content.size() || content[start] != '"') {
        // With no ';' find gives npos, and the minimum makes the value run to the end of the line.
        // For "baud = 9600 ; fast" from is 6, valueBegin 7 and valueEnd 11, so the blank before
        // the comment is outside the value.
        size_t end = std::min(content.find(';', start), content.size());
        while (end > start && isBlank(content[end - 1]))
            --end;
        line->valueEnd = end;
        const std::string_view value = content.substr(start, end - start);
        line->value = std::string(value);
        if (value.find('"') != value.npos)
            line->fault = "has a quote inside an unquoted value (quote the whole value)";
        else if (value.find('\\') != value.npos)
            line->fault = "has a backslash outside quotes";
        return;
    }
    // Where the quoted value ends, a backslash taking the next character with it.
    size_t close = start + 1;
    // The span is found before anything is decoded, so valueBegin and valueEnd are set even when
    // an escape below is faulty. The step of two can pass the end of the line, hence the minimum
    // for valueEnd.
    while (close < content.size() && content[close] != '"')
        close += content[close] == '\\' ? 2 : 1;
    line->valueEnd = std::min(close + 1, content.size());

    std::string value;
    size_t i = start + 1;
    for (; i < content.size() && content[i] != '"'; ++i) {
        if (content[i] != '\\') {
            value += content[i];
            continue;
        }
        // A backslash that is the line's last character reads as '\0' here, gets no digits, and
        // ends as the fault below.
        const char escape = i + 1 < content.size() ? content[i + 1] : '\0';
        if (escape == '\\' || escape == '"') {
            value += escape;
            ++i;
            continue;
        }
        const size_t digits = escape == 'u' ? 4 : escape == 'U' ? 8 : 0;
        const long character = digits ? hexCharacter(content.substr(i + 2), digits) : -1;
        if (character < 0) {
            line->fault = "has a backslash other than \\\\, \\\", \\uXXXX or \\UXXXXXXXX in quotes";
            return;
        }
        appendUtf8(&value, character);
        i += 1 + digits;
    }
    if (i == content.size()) {
        line->fault = "has a quote that is not closed";
        return;
    }
    const std::string_view rest = trimmed(content.substr(i + 1));
    if (!rest.empty() && !rest.starts_with(';')) {
        line->fault = "has text after its closing quote";
        return;
    }
    // Stored only once the whole value has passed, so a faulty quoted value leaves value empty and
    // quoted false.
    line->value = std::move(value);
    line->quoted = true;
}

// Sets what a line that is neither blank nor a comment is, and what is wrong with its form.
void readShape(std::string_view content, Line *line)
{
    // Not npos, since judge passes on only lines that hold more than blanks.
    const size_t lead = content.find_first_not_of(" \t");
    const std::string_view text = trimmed(content);
    if (text.starts_with('[')) {
        const size_t close = text.find(']');
        if (close == text.npos) {
            line->fault = "has no closing ] for its section";
            return;
        }
        line->kind = Line::Kind::Section;
        line->name = std::string(trimmed(text.substr(1, close - 1)));
        const std::string_view rest = trimmed(text.substr(close + 1));
        if (!rest.empty() && !rest.starts_with(';'))
            line->fault = "has text after its section header";
        return;
    }
    // A ';' before any '=' starts a comment, so then the line holds no pair.
    const size_t equals = text.find_first_of("=;");
    if (equals == text.npos || text[equals] == ';') {
        line->fault = "is not a section header, a key = value pair or a comment";
        return;
    }
    line->kind = Line::Kind::Pair;
    line->name = std::string(trimmed(text.substr(0, equals)));
    if (line->name.empty()) {
        line->fault = "has no key before =";
        return;
    }
    // equals counts from the trimmed text, so the indentation is added back: in "  baud=1" lead is
    // 2 and equals is 4, and the value is looked for from 7.
    readValue(content, lead + equals + 1, line);
}

void judge(std::string_view content, Line *line)
{
    const std::string_view text = trimmed(content);
    if (text.empty()) {
        line->kind = Line::Kind::Blank;
    } else if (text.starts_with(';') || text.starts_with('#')) {
        // A comment holds no setting, so what is in it is not judged, but where it ends is.
        line->kind = Line::Kind::Comment;
    } else {
        // The byte checks that follow overwrite a fault of form, while the carriage return is
        // reported only when nothing else is wrong.
        readShape(content, line);
        if (content.find('\0') != content.npos)
            line->fault = "holds a NUL byte";
        else if (!Text::isUtf8(content))
            line->fault = "is not valid UTF-8";
    }
    // A line ends at a line feed. A carriage return elsewhere, even in a comment, would
    // end the line for some readers and not for others, and hide what follows it.
    if (line->fault.empty() && content.find('\r') != content.npos)
        line->fault = "holds a carriage return inside the line";
}

} // namespace

namespace SettingsLexer {

bool fail(LinkSettingsError *error, int number, const std::string &text)
{
    if (error) {
        error->number = number;
        error->text = text;
    }
    return false;
}

bool readFile(const LinkSettingsSource &source, std::string *contents, struct stat *info,
              bool *missing, LinkSettingsError *error)
{
    const std::string &name = source.fileName;
    *missing = false;
    const auto failWith = [&](int number, const std::string &why) {
        std::string text = name + ": " + why;
        if (source.required)
            text += " (named by ZARVO_LINK_CONFIG)";
        return fail(error, number, text);
    };
    struct stat link = {};
    // lstat does not follow a link, so a dangling one counts as existing and fails at open
    // instead. Errors other than ENOENT also go on to open, which reports its own.
    if (name.empty() || (::lstat(name.c_str(), &link) < 0 && errno == ENOENT)) {
        if (!source.required) {
            *missing = true;
            return true;
        }
        return failWith(ENOENT, "no such file");
    }
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one; both kinds are then refused as not regular
    // files.
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT)
            return failWith(err, "a symbolic link to a file that does not exist");
        return failWith(err, Text::systemError(err));
    }
    const UniqueFd closer(fd);
    // Asked of the open descriptor, so info describes the very file that is read.
    // writeSettingsEdits later compares it with the file on disk to notice a change.
    if (::fstat(fd, info) < 0)
        return failWith(errno, Text::systemError(errno));
    if (!S_ISREG(info->st_mode))
        return failWith(EINVAL, "not a regular file");
    const auto tooLarge = [&] {
        return failWith(EFBIG, "too large for a settings file (over " +
                                   std::to_string(kMaxFileSize) + " bytes)");
    };
    if (info->st_size > kMaxFileSize)
        return tooLarge();
    // Files the kernel fills in report size 0, so read to the end whatever the size says.
    contents->clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failWith(errno, Text::systemError(errno));
        if (n == 0)
            return true;
        contents->append(buffer, size_t(n));
        // Catches a file that grew after fstat or reported a smaller size. Exactly 65536 bytes
        // pass, and one more is refused.
        if (contents->size() > size_t(kMaxFileSize))
            return tooLarge();
    }
}

std::vector<Line> lines(std::string_view text)
{
    std::vector<Line> result;
    int number = 0;
    // The mark is skipped but still counted in the offsets, which index the text as it was passed
    // in. Empty text gives no lines, and a line feed at the very end starts no further line.
    for (size_t begin = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
         begin < text.size();) {
        Line line;
        const size_t feed = text.find('\n', begin);
        line.number = ++number;
        line.begin = begin;
        line.next = feed == text.npos ? text.size() : feed + 1;
        line.end = feed == text.npos ? text.size() : feed;
        // Only one carriage return belongs to the line end; a second stays in the content and
        // becomes a fault. "a=1\r\nb=2" gives begin 0, end 3, next 5, then begin 5 with end and
        // next both 8.
        if (feed != text.npos && line.end > begin && text[line.end - 1] == '\r')
            --line.end;
        judge(text.substr(line.begin, line.end - line.begin), &line);
        // In "[port1]\nbaud = 9600" the pair begins at 8, so its value's 7 to 11 becomes 15 to 19.
        if (line.kind == Line::Kind::Pair) {
            line.valueBegin += line.begin;
            line.valueEnd += line.begin;
        }
        begin = line.next;
        result.push_back(std::move(line));
    }
    return result;
}

} // namespace SettingsLexer

std::string settingsValueText(std::string_view value)
{
    // A value goes bare only if readValue would return it unchanged: outer blanks would be trimmed
    // and a ';' would cut it short. An empty value is written as "". The emptiness test comes
    // first because front and back need a character.
    bool plain = !value.empty() && !isBlank(value.front()) && !isBlank(value.back()) &&
                 value.front() != '#' && value.find_first_of(",;\"\\") == value.npos;
    for (size_t at = 0; plain && at < value.size();) {
        const long c = Text::nextCharacter(value, &at);
        // A byte that decodes to nothing leaves at where it is, but it also clears plain, which
        // ends the loop.
        plain = c >= 0 && !Text::isShownEscaped(c);
    }
    if (plain)
        return std::string(value);
    std::string quoted = "\"";
    for (size_t at = 0; at < value.size();) {
        const size_t start = at;
        const long c = Text::nextCharacter(value, &at);
        if (c < 0) {
            // Not a character at all: written so that the link refuses it, never as a raw byte.
            appendEscape(&quoted, "\\x%02lx", static_cast<unsigned char>(value[at++]));
        } else if (c == '\\' || c == '"') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (Text::isShownEscaped(c)) {
            appendEscape(&quoted, c > 0xffff ? "\\U%08lx" : "\\u%04lx",
                         static_cast<unsigned long>(c));
        } else {
            quoted.append(value.substr(start, at - start));
        }
    }
    return quoted + '"';
}
