#pragma once

#include <QByteArrayView>
#include <QString>

// The text the list view shows for one list line, given the line's UTF-8 bytes. Each person
// takes exactly one line of the list view, whatever its name holds: every character that
// would start a new line there (line and paragraph separators and the like), or that the name
// input does not take, is shown as a visible sign in its place. The table and the files keep
// the name's own bytes; this text is for the eye only.
QString listViewText(QByteArrayView utf8Line);

// The longest name, in UTF-16 units of its list text, that the list view shows whole: what the
// name input holds.
inline constexpr qsizetype LongestWholeListedName = 32'767;

// Follows the part shown of a longer name, on screen, for a screen reader and in a copy alike.
inline const QString NameGoesOn =
    QStringLiteral("\u2026 [meno pokra\u010Duje]"); // "… [meno pokračuje]"

// The list view's text of a name: listViewText() of a name of at most LongestWholeListedName
// units; of a longer one, its first units up to that count, cut where a character ends (never
// inside a surrogate pair nor before a combining mark), then NameGoesOn. The list view lays out a
// line whole, at about 40 bytes a character, and a loaded name may be 64 MiB; the table keeps
// every byte. Converts only the bytes it shows and a few past them.
QString listViewName(QByteArrayView utf8Name);

// True for a character that ends a line: CR, LF, VT, FF, next line (U+0085), the line and
// paragraph separators (U+2028, U+2029) and the two non-characters U+FDD0 and U+FDD1 that Qt's
// text document takes as block bounds. The name input keeps nothing from one on; the list view
// shows a sign in its place.
bool isLineBreak(QChar c);
