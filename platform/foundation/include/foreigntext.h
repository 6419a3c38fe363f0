#pragma once

#include <QString>
#include <QStringView>

// Text that comes from the database or from the user (a value, a column
// name, a driver's message that quotes a value, a path) shown where the
// program's own text stands too: in a message box or a grid cell. Such
// text must not add lines to a message nor reorder what is drawn around
// it, so its control characters are shown as visible marks. Only what is
// shown is changed, never a value itself.
namespace foreigntext {

// Every control character as a visible mark: C0 controls (line breaks and
// tabs too) as their control pictures (U+2400 ...), DEL as U+2421, and C1
// controls, the line and paragraph separators and the bidirectional
// controls (U+061C, U+200E/F, U+202A-E, U+2066-9) as "<U+XXXX>".
QString visible(QStringView text);

// Only the bidirectional controls shown as "<U+XXXX>": for a grid cell,
// whose single-line drawing already shows line breaks as blanks.
QString visibleBidiControls(QStringView text);

// visible(text), for inserting into a sentence of the program's; when it
// holds right-to-left letters, as an isolated piece of its own (U+2068 ...
// U+2069), so that they cannot carry the sentence's neutral characters
// (quotes, blanks, periods) along.
QString isolated(QStringView text);

} // namespace foreigntext
