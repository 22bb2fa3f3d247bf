// How the list view wraps its lines: between words for ordinary persons, anywhere while it
// holds a run too long to wrap between words fast (typed, pasted or loaded).

#include "boxes.h"
#include "listwrap.h"
#include "osoba.h"
#include "scratchwindow.h"
#include "unit1.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextLayout>

namespace {

// A diary of count persons cycling through names, with years, genders and groups varied, so
// that the lines differ in length and in their last words.
QByteArray ordinaryDiary(const QStringList& names, int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i) {
        bytes += names[i % names.size()].toUtf8() + "\r\n";
        bytes += QByteArray::number(1931 + i) + (i % 2 ? "\r\nzena\r\n" : "\r\nmuz\r\n");
        bytes += i % 3 ? "ano\r\n" : "nie\r\n";
        bytes += i % 4 ? "ano\r\n" : "nie\r\n";
    }
    return bytes;
}

void writeDiary(const QByteArray& bytes)
{
    QFile file(QStringLiteral("diar.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Lays out the first blocks blocks of the view (all for -1) and gives each visual line that
// ends inside a word, as "line|what follows it". Fails when a line leaves a character out.
QStringList linesEndingInsideWords(QPlainTextEdit* memo, int blocks = -1)
{
    QStringList found;
    QAbstractTextDocumentLayout* documentLayout = memo->document()->documentLayout();
    for (QTextBlock block = memo->document()->begin();
         block.isValid() && (blocks < 0 || block.blockNumber() < blocks); block = block.next()) {
        documentLayout->blockBoundingRect(block); // the view lays out only what it shows
        const QString text = block.text();
        const QTextLayout* layout = block.layout();
        int laidOut = 0;
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const int end = line.textStart() + line.textLength();
            if (end < text.size() && text[end - 1] != u' ')
                found << text.mid(line.textStart(), line.textLength()) + u'|' + text.mid(end, 10);
            laidOut += line.textLength();
        }
        if (laidOut != text.size())
            found << QStringLiteral("characters left out of: ") + text;
    }
    return found;
}

// How many visual lines the view's blocks take beyond one each.
int wrappedLines(QPlainTextEdit* memo)
{
    int wrapped = 0;
    for (QTextBlock block = memo->document()->begin(); block.isValid(); block = block.next())
        wrapped += qMax(0, block.layout()->lineCount() - 1);
    return wrapped;
}

const QStringList SlovakNames = {
    QStringLiteral("Zuzana Nagyová"),   QStringLiteral("Ľubomír Šťastný"),
    QStringLiteral("Mária Kováčiková"), QStringLiteral("Ján Ďurčo"),
    QStringLiteral("Žofia Čerňanská"),  QStringLiteral("Ondrej Bartolomej Kráľovič")};

// How a test takes a long run out of the list view again.
enum Removal { Kept, Erased, Split, Undone, Reloaded };

} // namespace

class TestListView : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<TForm1> form;
    QPlainTextEdit* memo = nullptr;

    void load(const QByteArray& diary);

private slots:
    void init();
    void cleanup();

    void ordinaryLinesWrapBetweenWords_data();
    void ordinaryLinesWrapBetweenWords();
    void longRunBreaksAnywhereWhileListed_data();
    void longRunBreaksAnywhereWhileListed();
    void longRunsAsTheLayoutBreaksThem_data();
    void longRunsAsTheLayoutBreaksThem();
};

void TestListView::init()
{
    QVERIFY(openWindowInScratchFolder(dir, form));
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    memo = form->findChild<QPlainTextEdit*>(QStringLiteral("Memo1"));
}

void TestListView::cleanup()
{
    closeWindowAndScratchFolder(dir, form);
}

void TestListView::load(const QByteArray& diary)
{
    writeDiary(diary);
    BoxAnswerer boxes;
    QTest::mouseClick(form->findChild<QPushButton*>(QStringLiteral("Button3")), Qt::LeftButton);
    QCOMPARE(boxes.seen.size(), 0);
}

void TestListView::ordinaryLinesWrapBetweenWords_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::newRow("first name and surname") << SlovakNames;
    QTest::newRow("titles and middle names")
        << QStringList{"Ing. Peter Pavol Horváth", "Mgr. Anna Mária Hudecová", "MUDr. Ľudovít Štúr",
                       "prof. RNDr. Alžbeta Terézia Krajčírová Benková"};
    QTest::newRow("accents typed apart") << QStringList{
        QStringLiteral("Zuzana Nagyová Ďurčová").normalized(QString::NormalizationForm_D),
        QStringLiteral("Ľubomír Šťastný Kráľovič").normalized(QString::NormalizationForm_D)};
    QTest::newRow("long double names")
        << QStringList{"Kristína Alexandra Šebestová Ďurišová",
                       "Maximilián Bartolomej Kráľovič Veselovský Podhradský",
                       "Eva Ťažká Ľahká Šľachtická Čiernohorská Dlhá Široká"};
}

// At the designed width and narrower ones, so that each word comes to a line's end at some.
void TestListView::ordinaryLinesWrapBetweenWords()
{
    QFETCH(QStringList, names);
    load(ordinaryDiary(names, MaxOsob));
    QCOMPARE(memo->blockCount(), MaxOsob);
    const int designed = memo->width();
    for (int width = designed; width >= designed / 2; width -= 11) {
        memo->resize(width, memo->height());
        QCOMPARE(linesEndingInsideWords(memo), QStringList());
        QVERIFY2(wrappedLines(memo) > 0, qPrintable(QString::number(width)));
    }
}

void TestListView::longRunBreaksAnywhereWhileListed_data()
{
    QTest::addColumn<QString>("run");
    QTest::addColumn<int>("removal");
    const QString longest(ListWrap::LongRun, u'x');
    QTest::newRow("longest that wraps between words") << longest << int(Kept);
    QTest::newRow("one more, erased") << longest + u'x' << int(Erased);
    // A run of LongRun ends in its blank: LongRun - 1 letters before the blank, LongRun after.
    QTest::newRow("split by a blank") << longest + longest.chopped(1) << int(Split);
    QTest::newRow("undone") << longest + u'x' << int(Undone);
    QTest::newRow("replaced by a load") << longest + u'x' << int(Reloaded);
}

// A run typed on a line of its own after ordinary persons, then taken out again: while the
// list holds a run longer than ListWrap::LongRun its lines break anywhere, and after it they
// wrap between words again.
void TestListView::longRunBreaksAnywhereWhileListed()
{
    QFETCH(QString, run);
    QFETCH(int, removal);
    constexpr int Ordinary = 12;
    load(ordinaryDiary(SlovakNames, Ordinary));
    memo->setFocus();
    memo->moveCursor(QTextCursor::End);
    QTest::keyClick(memo, Qt::Key_Return);
    QTest::keyClicks(memo, run);
    QCOMPARE(memo->toPlainText().split(u'\n').constLast(), run);
    const bool anywhere = run.size() > ListWrap::LongRun;
    QCOMPARE(memo->wordWrapMode() == QTextOption::WrapAnywhere, anywhere);

    switch (removal) {
    case Kept:
        break;
    case Erased:
        QTest::keyClick(memo, Qt::Key_Backspace);
        break;
    case Split:
        for (int i = 0; i < ListWrap::LongRun; ++i)
            QTest::keyClick(memo, Qt::Key_Left);
        QTest::keyClick(memo, Qt::Key_Space);
        break;
    case Undone:
        QTest::keyClick(memo, Qt::Key_Z, Qt::ControlModifier);
        break;
    case Reloaded:
        load(ordinaryDiary(SlovakNames, Ordinary));
        break;
    }
    QCOMPARE(memo->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    QCOMPARE(linesEndingInsideWords(memo, Ordinary), QStringList());
}

void TestListView::longRunsAsTheLayoutBreaksThem_data()
{
    QTest::addColumn<QString>("piece");
    QTest::addColumn<bool>("longRun");
    QTest::newRow("words") << QStringLiteral("Ján ") << false;
    QTest::newRow("words and years") << QStringLiteral("Ján 1990 ") << false;
    QTest::newRow("numbers, kept together") << QStringLiteral("1990 ") << true;
    QTest::newRow("accent typed apart") << QStringLiteral("Jána\u0301 ") << false;
    QTest::newRow("titles") << QStringLiteral("Novák, PhD. (Ing.) ") << false;
    QTest::newRow("Arabic") << QStringLiteral("محمد بن ") << false;
    QTest::newRow("no-break space") << QStringLiteral("Ján\u00A0") << true;
    QTest::newRow("blank after an opening bracket") << QStringLiteral("( x") << true;
    QTest::newRow("blank after ¡") << QStringLiteral("¡ x") << true;
    QTest::newRow("blank before a closing bracket") << QStringLiteral("x )") << true;
    QTest::newRow("blanks only") << QStringLiteral(" ") << true;
    QTest::newRow("hyphens, taken as unbroken") << QStringLiteral("Nagy-") << true;
}

// A piece repeated far beyond ListWrap::LongRun: a run the layout cannot break is always
// found; some it could break are taken as unbroken too, which costs only speed.
void TestListView::longRunsAsTheLayoutBreaksThem()
{
    QFETCH(QString, piece);
    QFETCH(bool, longRun);
    const QString text = piece.repeated(int(4 * ListWrap::LongRun / piece.size()));
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    qsizetype longest = 0;
    for (qsizetype from = 0, to = 0; to >= 0; from = to, to = breaks.toNextBoundary())
        longest = qMax(longest, to - from);
    if (longest > ListWrap::LongRun)
        QVERIFY(longRun);
    QCOMPARE(ListWrap::hasLongRun(text), longRun);
}

QTEST_MAIN(TestListView)
#include "tst_listview.moc"
