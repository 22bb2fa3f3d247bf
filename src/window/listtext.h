#pragma once

#include <QByteArrayView>
#include <QString>

// The text the list view shows for one list line, given the line's UTF-8 bytes. Each person
// takes exactly one line of the list view, whatever its name holds: every character that
// would start a new line there (line and paragraph separators and the like), or that the name
// input does not take, is shown as a visible sign in its place. The table and the files keep
// the name's own bytes; this text is for the eye only.
QString listViewText(QByteArrayView utf8Line);

// True for a character that ends a line: CR, LF, VT, FF, next line (U+0085), the line and
// paragraph separators (U+2028, U+2029) and the two non-characters U+FDD0 and U+FDD1 that Qt's
// text document takes as block bounds. The name input keeps nothing from one on; the list view
// shows a sign in its place.
bool isLineBreak(QChar c);
