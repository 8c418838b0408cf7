#ifndef ZARVO_CTLPARSE_H
#define ZARVO_CTLPARSE_H

#include "ctlcommand.h"

#include <string>
#include <vector>

// One operation and its numbers from its words, words[0] its name, as the command line
// and a line of standard input give them: the count of arguments, each a 32-bit
// integer within its range. On failure *why says what was wrong, in one line.
bool parseCtlCall(const std::vector<std::string> &words, CtlCall *call, std::string *why);

#endif
