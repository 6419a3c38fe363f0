#pragma once

#include <QString>

// A path or a command inside a message that a box word-wraps must stay on
// one line: a path broken after one of its "/" reads as two words, and a
// command broken at a blank invites copying half of it.
//
// unbrokenText() puts a WORD JOINER (U+2060) between each two characters of
// `text` (between graphemes, so a combining mark stays with its letter) and
// turns its blanks into no-break spaces: line breaking never splits it, and
// neither draws anything new. Qt's own copy out of a label turns the no-break
// spaces back into blanks but keeps the joiners; what the program shows or
// prints elsewhere goes through withoutJoiners(), so a copy is the real path
// or command.
QString unbrokenText(const QString &text);

// `text` as it was before unbrokenText(): the joiners removed, and a no-break
// space between two of them a blank again. Text without joiners comes back
// unchanged.
QString withoutJoiners(const QString &text);

// The joiner itself.
inline constexpr char16_t kWordJoiner = u'\u2060';
