#pragma once

#include <QObject>
#include <QStringView>

class QPlainTextEdit;

// Keeps a plain text view wrapping its lines between words, as a list view does, while
// breaking a word wider than the view anywhere, so that every character stays in view.
//
// Qt lays out such a word in time quadratic in its length (each visual line of it is measured
// to the word's end), and a list line may be a megabyte without a blank. So while the view holds
// an unbroken run of more than LongRun characters, its lines break anywhere instead, which is
// linear. A document has one wrap mode for all its lines; the choice follows every change of the
// text, also typing and pasting into the view.
//
// It also gives the view a layout that keeps the line before an appended line laid out, so
// that appending a long line after another lays out only the new one.
class ListWrap : public QObject
{
    Q_OBJECT

public:
    // Three lines of the view, far longer than any word of a person's line; a list full of
    // runs just this long lays out in about 1.6 times the time it takes when breaking anywhere
    // (measured; the time grows with the length of the runs).
    static constexpr qsizetype LongRun = 128;

    explicit ListWrap(QPlainTextEdit* view);

    // Appends lines as QPlainTextEdit::appendPlainText() does, in the wrap mode they need from
    // the start: a change of mode while the view holds one line lays that line out at once, so
    // a long line appended to an empty view would otherwise be laid out twice.
    void append(const QString& lines);

    // True when text has a run of more than LongRun characters with no break between words
    // that the view's layout surely takes.
    static bool hasLongRun(QStringView text);

private:
    void update(int position, int added);
    bool anyBlockHasLongRun() const;

    QPlainTextEdit* view;
};
