// How the list view wraps its lines: between words for ordinary persons, anywhere while it
// holds a run too long to wrap between words fast (typed, pasted or loaded). How it shows a name
// too long to show whole.

#include "boxes.h"
#include "listtext.h"
#include "listwrap.h"
#include "persons/osoba.h"
#include "scratchwindow.h"
#include "testmain.h"
#include "unit1.h"
#include "windowfixture.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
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

// A person whose list line is the name's text and ListedRest.
QByteArray personNamed(const QByteArray& name)
{
    return name + "\r\n1990\r\nzena\r\nano\r\nnie\r\n";
}

const QString ListedRest = QStringLiteral(" 1990 Žena Rodina");

QByteArray fileContents(const QString& name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// How a test takes a long run out of the list view again.
enum Removal { Kept, Erased, Split, Undone, Reloaded };

} // namespace

class TestListView : public WindowFixture
{
    Q_OBJECT

    QPlainTextEdit* memo = nullptr;

    void load(const QByteArray& diary);

private slots:
    void init();
    void cleanup();

    void ordinaryLinesWrapBetweenWords_data();
    void ordinaryLinesWrapBetweenWords();
    void editAtTheEndLaysOutWhatChanged_data();
    void editAtTheEndLaysOutWhatChanged();
    void longRunBreaksAnywhereWhileListed_data();
    void longRunBreaksAnywhereWhileListed();
    void longRunsAsTheLayoutBreaksThem_data();
    void longRunsAsTheLayoutBreaksThem();
    void longNameShownUpToTheCount_data();
    void longNameShownUpToTheCount();
    void cutNameKeptWholeByTheFiles();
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

void TestListView::editAtTheEndLaysOutWhatChanged_data()
{
    QTest::addColumn<int>("back");       // characters before the end where the text goes
    QTest::addColumn<bool>("replacing"); // the characters from there to the end
    QTest::addColumn<QString>("text");
    QTest::newRow("a line after the last") << 0 << false << QStringLiteral("\nEva Mala");
    QTest::newRow("words, then a line after the last")
        << 0 << false << QStringLiteral(" Eva\nAdam");
    QTest::newRow("a line end and a line inside the last") << 5 << false << QStringLiteral("\nEva");
    QTest::newRow("the last line's end replaced by a line") << 5 << true << QStringLiteral("\nEva");
}

// The line before an appended one keeps its layout; a line whose text an edit changed is laid
// out again. The layout of each line covers its text exactly.
void TestListView::editAtTheEndLaysOutWhatChanged()
{
    QFETCH(int, back);
    QFETCH(bool, replacing);
    QFETCH(QString, text);
    load(ordinaryDiary(SlovakNames, 12));
    QCOMPARE(linesEndingInsideWords(memo), QStringList()); // every line laid out
    QTextCursor cursor = memo->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.movePosition(QTextCursor::Left,
                        replacing ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor, back);
    cursor.insertText(text);
    QCOMPARE(linesEndingInsideWords(memo), QStringList());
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

void TestListView::longNameShownUpToTheCount_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shown");
    constexpr qsizetype Count = LongestWholeListedName;
    const auto as = [](qsizetype n) { return QByteArray(n, 'a'); };
    const auto shownAs = [](qsizetype n) { return QString(n, u'a'); };
    const QByteArray euro = QStringLiteral("€").toUtf8(); // three bytes, one unit
    QTest::newRow("exactly the count") << as(Count) << shownAs(Count);
    QTest::newRow("one over") << as(Count + 1) << shownAs(Count) + NameGoesOn;
    QTest::newRow("the count in three-byte characters")
        << euro.repeated(Count) << QStringLiteral("€").repeated(Count);
    QTest::newRow("one over in three-byte characters")
        << euro.repeated(Count + 1) << QStringLiteral("€").repeated(Count) + NameGoesOn;
    QTest::newRow("far over in three-byte characters")
        << euro.repeated(2 * Count) << QStringLiteral("€").repeated(Count) + NameGoesOn;
    // U+1F600 takes two units.
    QTest::newRow("pair across the cut")
        << as(Count - 1) + "\U0001F600b" << shownAs(Count - 1) + NameGoesOn;
    QTest::newRow("pair before the cut")
        << as(Count - 2) + "\U0001F600b"
        << shownAs(Count - 2) + QStringLiteral("\U0001F600") + NameGoesOn;
    QTest::newRow("exactly the count with a pair")
        << as(Count - 2) + "\U0001F600" << shownAs(Count - 2) + QStringLiteral("\U0001F600");
    QTest::newRow("combining mark after the cut")
        << as(Count - 1) + "e\u0301b" << shownAs(Count - 1) + NameGoesOn;
    QTest::newRow("combining marks across the cut")
        << as(Count - 2) + "e\u0301\u0302b" << shownAs(Count - 2) + NameGoesOn;
    QTest::newRow("combining mark before the cut")
        << as(Count - 2) + "e\u0301b"
        << shownAs(Count - 2) + QStringLiteral("e\u0301") + NameGoesOn;
    QTest::newRow("separator before the cut, as its sign")
        << as(Count - 1) + "\u2028b" << shownAs(Count - 1) + QStringLiteral("↵") + NameGoesOn;
    QTest::newRow("invalid byte before the cut")
        << as(Count - 1) + "\xFF\xFE" << shownAs(Count - 1) + QStringLiteral("\uFFFD") + NameGoesOn;
}

// The line shows the name up to the count, cut where a character ends, then the sign and the
// rest of the person's line; the table keeps the name's bytes.
void TestListView::longNameShownUpToTheCount()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    load(personNamed(name));
    QCOMPARE(memo->blockCount(), 1);
    const QString line = memo->toPlainText();
    QCOMPARE(line.size(), shown.size() + ListedRest.size());
    QCOMPARE(line.first(shown.size()), shown);
    QCOMPARE(line.sliced(shown.size()), ListedRest);
    QCOMPARE(Osoby[1].Meno, name);
}

// A name of 2 MiB: shown up to the count, while the save, a load of what it saved and the
// export keep every byte; a screen reader and a copy get the line as shown.
void TestListView::cutNameKeptWholeByTheFiles()
{
    const QByteArray name = QByteArray("Ján Kováč ").repeated(200'000) + "Koniec";
    const QByteArray diary = personNamed(name);
    load(diary);
    const QString line = memo->toPlainText();
    const QString head = QString::fromUtf8(name).first(LongestWholeListedName);
    QCOMPARE(line, head + NameGoesOn + ListedRest);

    BoxAnswerer boxes;
    QTest::mouseClick(form->findChild<QPushButton*>(QStringLiteral("Button2")), Qt::LeftButton);
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].text, QStringLiteral("Diar ulozeny - diar.txt"));
    QCOMPARE(fileContents(QStringLiteral("diar.txt")), diary);
    Osoby[1].Meno.clear();
    load(fileContents(QStringLiteral("diar.txt")));
    QCOMPARE(Osoby[1].Meno, name);
    QCOMPARE(memo->toPlainText(), line);
    QTest::mouseClick(form->findChild<QPushButton*>(QStringLiteral("Button4")), Qt::LeftButton);
    QCOMPARE(fileContents(QStringLiteral("export.csv")), name + ";1990;zena;ano;nie;\r\n");

    QAccessibleInterface* listView = QAccessible::queryAccessibleInterface(memo);
    QVERIFY(listView && listView->textInterface());
    QCOMPARE(listView->textInterface()->text(0, int(line.size())), line);
    memo->selectAll();
    memo->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), line);
}

VAVODADO_TEST_MAIN(TestListView)
#include "tst_listview.moc"
