/*
 * Loads a settings file and splits its text into lines, each classed as blank, comment, section or
 * key = value pair. readFile fetches the bytes; lines cuts them up and gives each line to judge,
 * which hands what is neither blank nor comment to readShape, and that hands a pair's value to
 * readValue. A malformed line does not stop the pass: its fault is recorded in its Line and the
 * next line is read. settingsValueText goes the other way, quoting and escaping a value by the
 * rules readValue follows.
 */
#include "settingslexer.h"

#include "text.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr off_t kMaxFileSize = 64 * 1024;
constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";

using SettingsLexer::Line;
using Text::trimmed;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Reads a pair's value, which starts after the blanks at content[from]: stores it and
// where it stands, or the fault.
void readValue(std::string_view content, size_t from, Line *line)
{
    // Offsets here count from the start of the line; lines() shifts them to the whole text.
    size_t start = from;
    while (start < content.size() && isBlank(content[start]))
        ++start;
    line->valueBegin = start;
    if (start == content.size() || content[start] != '"') {
        // An unquoted value runs to the first ';' or the line's end, less trailing blanks: in "a =
        // 5 ; x" it is "5", with valueBegin 4 and valueEnd 5. Quotes and backslashes after the ';'
        // belong to the comment and raise no fault.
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
    while (close < content.size() && content[close] != '"')
        close += content[close] == '\\' ? 2 : 1;
    // The range takes in both quotes. With no closing quote, or a backslash as the last character,
    // close ends at or past the end of the line, hence the limit.
    line->valueEnd = std::min(close + 1, content.size());

    std::string value;
    size_t i = start + 1;
    for (; i < content.size() && content[i] != '"'; ++i) {
        if (content[i] == '\\') {
            // The end is tested first, so content[i + 1] is never read past the line.
            if (i + 1 == content.size() || (content[i + 1] != '\\' && content[i + 1] != '"')) {
                line->fault = "has a backslash other than \\\\ or \\\" in quotes";
                return;
            }
            // Steps onto the escaped character, which is then appended as it is; an escaped quote
            // therefore does not end the loop.
            ++i;
        }
        value += content[i];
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
    // Stored only once every check has passed, so a faulty quoted value leaves value and quoted
    // untouched, whereas a faulty unquoted one is still stored.
    line->value = std::move(value);
    line->quoted = true;
}

// Sets what a line that is neither blank nor a comment is, and what is wrong with its form.
void readShape(std::string_view content, Line *line)
{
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
    // equals is an index into the trimmed text; adding lead turns it into one into content, where
    // the value's offsets are counted.
    readValue(content, lead + equals + 1, line);
}

// The checks on the whole line run after readShape and overwrite its fault, so a line with a bad
// quote and a NUL byte reports the NUL byte. Kind, name and value stay as readShape left them.
void judge(std::string_view content, Line *line)
{
    const std::string_view text = trimmed(content);
    // A comment holds no setting, so what is in it is not judged.
    if (text.empty()) {
        line->kind = Line::Kind::Blank;
        return;
    }
    if (text.starts_with(';') || text.starts_with('#')) {
        line->kind = Line::Kind::Comment;
        return;
    }
    readShape(content, line);
    if (content.find('\0') != content.npos)
        line->fault = "holds a NUL byte";
    else if (!Text::isUtf8(content))
        line->fault = "is not valid UTF-8";
    // A line ends at a line feed; a carriage return elsewhere would pass into a value.
    else if (content.find('\r') != content.npos)
        line->fault = "holds a carriage return inside the line";
}

} // namespace

namespace SettingsLexer {

// Always returns false, so that a caller can report and return in one statement; error may be
// null.
bool fail(LinkSettingsError *error, int number, const std::string &text)
{
    if (error) {
        error->number = number;
        error->text = text;
    }
    return false;
}

// Returns true with *missing set when an optional file does not exist; contents and info are then
// left as they were, so test missing before using them. After a failure contents may hold part of
// the file.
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
    // lstat looks at the name itself, so a symbolic link whose target is gone does not count as a
    // missing file: it goes on to open and fails there. An empty name counts as missing.
    if (name.empty() || (::lstat(name.c_str(), &link) < 0 && errno == ENOENT)) {
        if (!source.required) {
            *missing = true;
            return true;
        }
        return failWith(ENOENT, "no such file");
    }
    // O_NONBLOCK keeps the open from waiting on a pipe that has no writer, so the file type check
    // below gets to refuse it.
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT)
            return failWith(err, "a symbolic link to a file that does not exist");
        return failWith(err, Text::systemError(err));
    }
    // Closes the descriptor on every return from here on.
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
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
        // Checked after each block, since the reported size may be 0 or the file may grow while it
        // is read; contents exceeds the limit by at most one buffer. Exactly 65536 bytes still
        // pass.
        if (contents->size() > size_t(kMaxFileSize))
            return tooLarge();
    }
}

std::vector<Line> lines(std::string_view text)
{
    std::vector<Line> result;
    int number = 0;
    // A byte order mark is skipped but still counted, so the first line then begins at offset 3.
    for (size_t begin = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
         begin < text.size();) {
        Line line;
        const size_t feed = text.find('\n', begin);
        line.number = ++number;
        line.begin = begin;
        // next lies past the line feed while end excludes it and one carriage return before it.
        // For "a=1\r\nb=2\n" the lines have begin 0, end 3, next 5 and begin 5, end 8, next 9; the
        // final feed adds no empty line.
        line.next = feed == text.npos ? text.size() : feed + 1;
        line.end = feed == text.npos ? text.size() : feed;
        if (line.end > begin && text[line.end - 1] == '\r')
            --line.end;
        judge(text.substr(line.begin, line.end - line.begin), &line);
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

// Quotes an empty value, one with a blank at either end, and one holding a comma, semicolon, quote
// or backslash: a;b becomes "a;b", and a\b becomes "a\\b". The empty test comes first because
// front() and back() need a character.
std::string settingsValueText(std::string_view value)
{
    const bool plain = !value.empty() && !isBlank(value.front()) && !isBlank(value.back()) &&
                       value.find_first_of(",;\"\\") == value.npos;
    if (plain)
        return std::string(value);
    std::string quoted = "\"";
    for (const char c : value) {
        if (c == '\\' || c == '"')
            quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}
