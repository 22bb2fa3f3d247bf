#include "listtext.h"

#include <QStringDecoder>
#include <QTextBoundaryFinder>

namespace {

constexpr char16_t EndOfFileMark = u'\x1A';

// The sign shown for a character that must not act in the list view, or 0 for any other: the
// line breaks, and the diary file's end mark, which the name input does not take. The control
// characters get their Unicode control pictures; the two separators get the marks Qt itself
// draws for them when asked to show them.
char16_t visibleSign(char16_t c)
{
    switch (c) {
    case u'\n':
        return u'\u240A'; // ␊
    case u'\v':
        return u'\u240B'; // ␋
    case u'\f':
        return u'\u240C'; // ␌
    case u'\r':
        return u'\u240D'; // ␍
    case EndOfFileMark:
        return u'\u241A'; // ␚, the diary file's end mark
    case u'\u0085':
        return u'\u2424'; // ␤, next line
    case u'\u2028':
        return u'\u21B5'; // ↵, line separator
    case u'\u2029':
        return u'\u00B6'; // ¶, paragraph separator
    case u'\uFDD0':
    case u'\uFDD1':
        return u'\uFFFD'; // non-characters the text document takes as frame bounds
    default:
        return 0;
    }
}

// Past the cut, the next character (up to two units) decides whether the cut ends a character.
constexpr qsizetype UnitsToConvert = LongestWholeListedName + 2;

// How many of the name's first bytes give at least UnitsToConvert units of text, ending where a
// sequence begins. Each byte that is not a continuation byte (10xxxxxx) begins a sequence,
// which gives one unit or two; no more than three bytes give one unit (an invalid byte gives a
// U+FFFD of its own), and three bytes more hold the sequence that the end may cut short.
qsizetype bytesToConvert(QByteArrayView utf8)
{
    const qsizetype most = qMin(utf8.size(), 3 * UnitsToConvert + 3);
    qsizetype starts = 0;
    for (qsizetype i = 0; i < most; ++i) {
        if ((uchar(utf8[i]) & 0xC0) != 0x80 && ++starts > UnitsToConvert)
            return i;
    }
    return most;
}

} // namespace

QString listViewName(QByteArrayView utf8Name)
{
    const qsizetype converted = bytesToConvert(utf8Name);
    QString text = listViewText(utf8Name.first(converted));
    if (converted == utf8Name.size() && text.size() <= LongestWholeListedName)
        return text;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    characters.setPosition(LongestWholeListedName);
    if (!characters.isAtBoundary())
        characters.toPreviousBoundary();
    text.truncate(characters.position());
    text += NameGoesOn;
    return text;
}

QString listViewText(QByteArrayView utf8Line)
{
    // QString::fromUtf8() drops a leading U+FEFF; a name may begin with one, and its line shows
    // it as the character it is.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                       QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(utf8Line);
    for (QChar& c : text) {
        if (const char16_t sign = visibleSign(c.unicode()))
            c = QChar(sign);
    }
    return text;
}

bool isLineBreak(QChar c)
{
    return c.unicode() != EndOfFileMark && visibleSign(c.unicode()) != 0;
}
