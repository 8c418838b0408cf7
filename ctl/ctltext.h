#ifndef ZARVO_CTLTEXT_H
#define ZARVO_CTLTEXT_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The words zarvo-ctl reads and the lines it writes.
namespace CtlText {

// Words separated by blanks: the command line's words, from a line of standard input.
std::vector<std::string> splitWords(std::string_view text);

// "a,b,c" as its items; empty ones are left out.
std::vector<std::string> splitList(const std::string &text);

std::string joined(const std::vector<std::string> &words, const char *separator);

// Text from the user between single quotes, control characters shown escaped.
std::string quoted(const std::string &text);

std::string padded(std::string text, size_t width);

// Reads a 32-bit integer in plain decimal; on failure says why, naming the value as `what`.
bool readInt32(const std::string &text, const std::string &what, int32_t *value, std::string *why);

// "line 3: ", for what came from a line of standard input.
std::string lineText(int line);

// "zarvo-ctl: error 110: text\n"; `where` names the line of standard input, if any.
std::string errorLine(int number, const std::string &text, const std::string &where = {});

} // namespace CtlText

#endif
