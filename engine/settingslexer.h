#ifndef ZARVO_SETTINGSLEXER_H
#define ZARVO_SETTINGSLEXER_H

#include "linksettings.h"

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

// The settings file as text: its bytes, its lines and what each line is. The link's
// reader and the editor both stand on this, so they never take a line differently.
namespace SettingsLexer {

// Stores the error, when asked for, and returns false.
bool fail(LinkSettingsError *error, int number, const std::string &text);

// Reads the whole file into memory, so that what is parsed is one consistent snapshot,
// and what fstat says of it. A name that does not exist at all is no file (true, with
// *missing set) unless the source requires one; a name that exists but cannot be read
// (a dangling link, a folder, no permission, too large) is an error naming it.
bool readFile(const LinkSettingsSource &source, std::string *contents, struct stat *info,
              bool *missing, LinkSettingsError *error);

// One line of the text, with offsets into it.
struct Line
{
    enum class Kind { Blank, Comment, Section, Pair, Other };

    Kind kind = Kind::Other;
    int number = 0;   // counted from 1
    size_t begin = 0; // the line's content, without its line end
    size_t end = 0;
    size_t next = 0;   // where the next line starts
    std::string name;  // a section's name or a pair's key
    std::string value; // a pair's value with its quotes and escapes undone
    bool quoted = false;
    // Where a pair's value stands as written, its quotes included.
    size_t valueBegin = 0;
    size_t valueEnd = 0;
    // Why the link refuses the line, empty when it takes it. A faulty line still has
    // the kind its shape gives it, so that an edit can mend a pair's value.
    std::string fault;

    bool hasEnd() const { return next > end; }
};

// The text's lines, a byte order mark at its start passed over, each judged as the
// link judges it.
std::vector<Line> lines(std::string_view text);

} // namespace SettingsLexer

#endif
