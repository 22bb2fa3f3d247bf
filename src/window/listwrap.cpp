#include "listwrap.h"

#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QTextBlock>

namespace {

// Qt's plain text layout forgets the layout of the block where a change starts. A line appended
// at the end starts with the line end that closes the line before it, whose text stays as it
// was: that line keeps its layout, which otherwise the view lays out again at once (as long as
// the new line, a megabyte at most).
class AppendingLayout : public QPlainTextDocumentLayout
{
public:
    using QPlainTextDocumentLayout::QPlainTextDocumentLayout;

protected:
    void documentChanged(int from, int removed, int added) override
    {
        // The change without its first character starts in the next line only where that
        // character is the line end closing the line before; where nothing was removed and
        // the change reaches the document's end, that line's text is as it was. A line end
        // alone (an empty line) is told as it came, so that the change's end stays its own.
        const bool appended =
            removed == 0 && added > 1 && from + added == document()->characterCount() - 1;
        if (appended)
            QPlainTextDocumentLayout::documentChanged(from + 1, 0, added - 1);
        else
            QPlainTextDocumentLayout::documentChanged(from, removed, added);
    }
};

// A block's user state: it holds a long run. Blocks keep this across edits elsewhere, so one
// edit rescans only the blocks it touched.
constexpr int LongRunState = 1;

// Scripts whose letters the layout always lets a line start with after a blank. Not Thai and
// its neighbours, which it breaks by dictionary, nor Han and kana, which hold characters that
// must not start a line.
bool startsLineAfterBlank(QChar c)
{
    switch (c.script()) {
    case QChar::Script_Latin:
    case QChar::Script_Greek:
    case QChar::Script_Cyrillic:
    case QChar::Script_Arabic:
    case QChar::Script_Hebrew:
    case QChar::Script_Hangul:
        return c.isLetter();
    default:
        return false;
    }
}

// A blank that follows a word, or the full stop, comma or closing bracket after one, and is
// followed by a letter is a break that the layout always takes. Others may not be: after an
// opening bracket or "¡", between numbers (the layout keeps "1 000" together), before Thai. So
// a run measured between such blanks is never shorter than the layout's own. Marks (accents
// typed apart) go with the letter they follow.
bool breaksAfter(QStringView text, qsizetype blank)
{
    if (blank + 1 >= text.size() || !startsLineAfterBlank(text[blank + 1]))
        return false;
    qsizetype before = blank - 1;
    while (before > 0 && text[before].isMark())
        --before;
    if (before < 0)
        return false;
    const QChar c = text[before];
    return c.isLetterOrNumber() || QStringView(u".,;:!?)]}\"'").contains(c);
}

} // namespace

ListWrap::ListWrap(QPlainTextEdit* view) : QObject(view), view(view)
{
    auto* document = new QTextDocument(view);
    document->setDocumentLayout(new AppendingLayout(document));
    document->setDefaultFont(view->font());
    document->setPlainText(view->toPlainText());
    view->setDocument(document);
    connect(view->document(), &QTextDocument::contentsChange, this,
            [this](int position, int, int added) { update(position, added); });
    update(0, view->document()->characterCount());
}

// A run ends with its blank; the search goes from blank to blank.
bool ListWrap::hasLongRun(QStringView text)
{
    qsizetype runStart = 0;
    for (qsizetype blank = text.indexOf(u' '); blank >= 0; blank = text.indexOf(u' ', blank + 1)) {
        if (!breaksAfter(text, blank))
            continue;
        if (blank + 1 - runStart > LongRun)
            return true;
        runStart = blank + 1;
    }
    return text.size() - runStart > LongRun;
}

// Only a line appended to an empty view needs its mode before: lines appended after others
// are laid out when shown, and a change of mode then lays out nothing at once.
void ListWrap::append(const QString& lines)
{
    if (view->document()->isEmpty() && !lines.contains(u'\n') && hasLongRun(lines))
        view->setWordWrapMode(QTextOption::WrapAnywhere);
    view->appendPlainText(lines);
}

// Called before the view's layout hears of the change, so the layout that follows already
// uses the new mode.
void ListWrap::update(int position, int added)
{
    QTextDocument* document = view->document();
    bool longRunAdded = false;
    const QTextBlock end = document->findBlock(position + added).next();
    for (QTextBlock block = document->findBlock(position); block.isValid() && block != end;
         block = block.next()) {
        const bool longRun = hasLongRun(block.text());
        block.setUserState(longRun ? LongRunState : -1);
        longRunAdded = longRunAdded || longRun;
    }
    const bool anywhere =
        longRunAdded || (view->wordWrapMode() == QTextOption::WrapAnywhere && anyBlockHasLongRun());
    view->setWordWrapMode(anywhere ? QTextOption::WrapAnywhere
                                   : QTextOption::WrapAtWordBoundaryOrAnywhere);
}

bool ListWrap::anyBlockHasLongRun() const
{
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
        if (block.userState() == LongRunState)
            return true;
    }
    return false;
}
