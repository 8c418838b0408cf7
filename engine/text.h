#ifndef ZARVO_LINK_TEXT_H
#define ZARVO_LINK_TEXT_H

#include <string>
#include <string_view>

// Text from outside the link (a settings line, a value, a device path) as the
// link's messages may quote it, and the system's error texts.
namespace Text {

// The text without the blanks (spaces and tabs) at either end.
std::string_view trimmed(std::string_view text);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool isUtf8(std::string_view text);

// Whether the text holds a C0 control, DEL or a C1 control.
bool hasControl(std::string_view text);

// The character that starts at text[*at], with *at moved past it; -1, and *at left
// where it was, for a byte that starts no well-formed UTF-8 character.
long nextCharacter(std::string_view text, size_t *at);

// Whether shown() escapes the character: a control, or one that shows as nothing, as
// a space that is not one, or turns the text around.
bool isShownEscaped(long character);

// The text safe to show: a backslash doubled; control characters, invisible format
// characters and unusual spaces escaped (\x1b, \t, \u200b, \u00a0, \u202e, \ufeff);
// bytes that are not UTF-8 shown by their value (\xe9); cut after 120 characters
// with "...", so that a message stays readable and nothing reaches a terminal raw.
std::string shown(std::string_view text);

// The system's description of an errno value, lower case first as it follows a colon.
std::string systemError(int error);

} // namespace Text

#endif
