#include "ctltext.h"

#include "ctltables.h"
#include "linksettings.h"
#include "text.h"

#include <algorithm>
#include <charconv>

namespace CtlText {

namespace {

// Plain decimal only: no spaces, no base prefixes, no locale digits, so that a
// typo is refused rather than read as some other number.
bool isDecimal(std::string_view text)
{
    if (text.starts_with('+') || text.starts_with('-'))
        text.remove_prefix(1);
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::vector<std::string> splitWords(std::string_view text)
{
    constexpr std::string_view kBlanks = " \t\r\v\f";
    std::vector<std::string> words;
    size_t start = text.find_first_not_of(kBlanks);
    while (start != text.npos) {
        const size_t end = std::min(text.find_first_of(kBlanks, start), text.size());
        words.emplace_back(text.substr(start, end - start));
        start = text.find_first_not_of(kBlanks, end);
    }
    return words;
}

std::vector<std::string> splitList(const std::string &text)
{
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        if (comma > start)
            items.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return items;
}

std::string joined(const std::vector<std::string> &words, const char *separator)
{
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i)
            text += separator;
        text += words[i];
    }
    return text;
}

std::string quoted(const std::string &text)
{
    return "'" + Text::shown(text) + "'";
}

std::string padded(std::string text, size_t width)
{
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

bool readInt32(const std::string &text, const std::string &what, int32_t *value, std::string *why)
{
    if (!isDecimal(text)) {
        *why = what + " " + quoted(text) + " is not an integer";
        return false;
    }
    const char *first = text.data() + (text.starts_with('+') ? 1 : 0);
    const char *last = text.data() + text.size();
    int32_t read = 0;
    const auto [end, error] = std::from_chars(first, last, read);
    if (error != std::errc() || end != last) {
        *why = what + " " + quoted(text) + " is out of the 32-bit range";
        return false;
    }
    *value = read;
    return true;
}

std::string lineText(int line)
{
    return "line " + std::to_string(line) + ": ";
}

std::string errorLine(int number, const std::string &text, const std::string &where)
{
    return std::string(CtlTables::kProgram) + ": " + where + "error " + std::to_string(number) +
           ": " + text + "\n";
}

} // namespace CtlText
