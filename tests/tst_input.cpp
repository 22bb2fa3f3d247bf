// What the user types, picks, pastes or drops is what the diary keeps and lists: the real
// window, driven by key events, the clipboard, drops and input-method commits.

#include "boxes.h"
#include "filecontents.h"
#include "persons/osoba.h"
#include "scratchwindow.h"
#include "testmain.h"
#include "unit1.h"
#include "windowfixture.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

const QStringList YearItems = {"1993", "1994", "1995", "1996", "1997", "1998", "1999", "2000"};

// What the name input takes as a line break: the breaks of the list view and the diary file,
// and those Unicode defines besides (VT, FF, next line).
const QList<std::pair<const char*, QString>> LineBreaks = {
    {"LF", "\n"},         {"CR", "\r"},         {"CR LF", "\r\n"},
    {"VT", "\v"},         {"FF", "\f"},         {"U+0085", QString(QChar(0x85))},
    {"U+2028", "\u2028"}, {"U+2029", "\u2029"}, {"U+FDD0", QString(QChar(0xFDD0))},
};

enum class Way { Paste, Drop, InputMethod, MiddleClick };

} // namespace

Q_DECLARE_METATYPE(Way)

class TestInput : public WindowFixture
{
    Q_OBJECT

    QLineEdit* yearEdit() { return c<QComboBox>("ComboBox1")->lineEdit(); }
    QStringList yearItems();
    void typeYear(const QString& text);
    void pasteInto(QWidget* target, const QString& text);
    void dropInto(QLineEdit* target, const QString& text);
    void commitInto(QLineEdit* target, const QString& text);
    void middleClickInto(QLineEdit* target, const QString& text);

private slots:
    void init();
    void cleanup();

    void typedYearIsAddedAsTyped_data();
    void typedYearIsAddedAsTyped();
    void pickedYearTakesTheItemsText();

    void nameArrivesOnOneLine_data();
    void nameArrivesOnOneLine();
    void undoAndRedoBringNoBreakBack();
    void namesSurviveSaveAndLoad();
    void loadedSeparatorsShowOnOneLine();

    void yearWithNulIsQuotedWhole();
    void longTextsAreKeptWhole();
};

void TestInput::init()
{
    QVERIFY(openWindowInScratchFolder(dir, form));
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // Asked for, as an X display without a window manager activates nothing by itself.
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
}

void TestInput::cleanup()
{
    closeWindowAndScratchFolder(dir, form);
}

// The list view's lines as the user sees them: a line or paragraph separator shown as such
// would count as a line of its own here.
QStringList TestInput::yearItems()
{
    auto* box = c<QComboBox>("ComboBox1");
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

// Clicks into the year box, selects what it holds and types over it.
void TestInput::typeYear(const QString& text)
{
    QTest::mouseClick(yearEdit(), Qt::LeftButton);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), text);
}

void TestInput::pasteInto(QWidget* target, const QString& text)
{
    QApplication::clipboard()->setText(text);
    QTest::keyClick(target, Qt::Key_V, Qt::ControlModifier);
}

// A drop from another program at the end of the input's text, with the events a drag brings.
void TestInput::dropInto(QLineEdit* target, const QString& text)
{
    QMimeData data;
    data.setText(text);
    const QPoint at(target->width() - 4, target->height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    QVERIFY(drop.isAccepted());
}

// What an input method sends when the user confirms a composed text.
void TestInput::commitInto(QLineEdit* target, const QString& text)
{
    QInputMethodEvent composing(QStringLiteral("x"), {});
    QApplication::sendEvent(target, &composing);
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(target, &commit);
}

// The X11 selection, pasted with the middle button; only a platform with a selection has it.
void TestInput::middleClickInto(QLineEdit* target, const QString& text)
{
    QApplication::clipboard()->setText(text, QClipboard::Selection);
    QTest::mouseClick(target, Qt::MiddleButton, {}, {target->width() - 4, target->height() / 2});
}

void TestInput::typedYearIsAddedAsTyped_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("thenKey");
    QTest::addColumn<QString>("line");

    // Each of these is the start of an item, which a completing box would fill in.
    for (const char* year : {"1", "19", "199", "200", "2", "20"})
        QTest::newRow(year) << year << 0 << QStringLiteral("Eva %1 Muž").arg(year);
    QTest::newRow("an item") << "1997" << 0 << "Eva 1997 Muž";
    QTest::newRow("blanks, sign, hex") << " -$1" << 0 << "Eva -1 Muž";
    QTest::newRow("then Enter") << "19" << int(Qt::Key_Return) << "Eva 19 Muž";
    QTest::newRow("then Tab away") << "199" << int(Qt::Key_Tab) << "Eva 199 Muž";
    QTest::newRow("item then Enter") << "2000" << int(Qt::Key_Enter) << "Eva 2000 Muž";
}

void TestInput::typedYearIsAddedAsTyped()
{
    QFETCH(QString, typed);
    QFETCH(int, thenKey);
    QFETCH(QString, line);

    QTest::keyClicks(c("Edit1"), QStringLiteral("Eva"));
    typeYear(typed);
    if (thenKey)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(thenKey));
    QCOMPARE(c<QComboBox>("ComboBox1")->currentText(), typed);
    click("Button1");

    QCOMPARE(listed(), QStringList{line});
    QCOMPARE(c<QComboBox>("ComboBox1")->currentText(), typed);
    QCOMPARE(yearItems(), YearItems);
}

void TestInput::pickedYearTakesTheItemsText()
{
    auto* box = c<QComboBox>("ComboBox1");
    typeYear(QStringLiteral("7"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QCOMPARE(box->currentText(), QStringLiteral("1994"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    QCOMPARE(box->currentText(), QStringLiteral("1993"));

    typeYear(QStringLiteral("19"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down, Qt::AltModifier);
    QAbstractItemView* list = box->view();
    QTRY_VERIFY(list->isVisible());
    const QRect item = list->visualRect(box->model()->index(7, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
    QTRY_VERIFY(!list->isVisible());
    QCOMPARE(box->currentText(), QStringLiteral("2000"));

    click("Button1");
    QCOMPARE(listed(), QStringList{" 2000 Muž"});
    QCOMPARE(yearItems(), YearItems);
}

void TestInput::nameArrivesOnOneLine_data()
{
    QTest::addColumn<Way>("way");
    QTest::addColumn<QString>("arriving");
    QTest::addColumn<QString>("kept");

    const QList<std::pair<const char*, Way>> ways = {{"paste", Way::Paste},
                                                     {"drop", Way::Drop},
                                                     {"input method", Way::InputMethod},
                                                     {"middle click", Way::MiddleClick}};
    for (const auto& way : ways) {
        const auto row = [&way](const char* what) -> QTestData& {
            return QTest::addRow("%s, %s", way.first, what) << way.second;
        };
        row("plain") << "Eva Nová"
                     << "Jan Eva Nová";
        row("1A") << "Eva\x1A Nová\x1A"
                  << "Jan Eva Nová";
        for (const auto& lineBreak : LineBreaks)
            row(lineBreak.first) << "Eva" + lineBreak.second + "Nová"
                                 << "Jan Eva";
        row("break first") << "\u2029Eva"
                           << "Jan ";
    }
}

void TestInput::nameArrivesOnOneLine()
{
    QFETCH(Way, way);
    QFETCH(QString, arriving);
    QFETCH(QString, kept);

    auto* name = c<QLineEdit>("Edit1");
    QTest::keyClicks(name, QStringLiteral("Jan "));
    switch (way) {
    case Way::Paste:
        pasteInto(name, arriving);
        break;
    case Way::Drop:
        dropInto(name, arriving);
        break;
    case Way::InputMethod:
        commitInto(name, arriving);
        break;
    case Way::MiddleClick:
        if (!QApplication::clipboard()->supportsSelection())
            QSKIP("no selection on this platform; tst_input_x11 runs this on an X display");
        middleClickInto(name, arriving);
        break;
    }
    QCOMPARE(name->text(), kept);
    QCOMPARE(name->cursorPosition(), kept.size());
    // Typing goes on where the kept text ends.
    QTest::keyClicks(name, QStringLiteral("!"));
    QCOMPARE(name->text(), kept + '!');

    click("Button1");
    QCOMPARE(listed(), QStringList{kept + "! 1993 Muž"});
    QCOMPARE(Osoby[1].Meno, (kept + '!').toUtf8());
}

void TestInput::undoAndRedoBringNoBreakBack()
{
    auto* name = c<QLineEdit>("Edit1");
    QTest::keyClicks(name, QStringLiteral("Jan "));
    pasteInto(name, QStringLiteral("Eva\u2029Nová"));
    QTest::keyClicks(name, QStringLiteral("x"));
    QStringList seen = {name->text()};
    for (const QKeySequence::StandardKey step :
         {QKeySequence::Undo, QKeySequence::Undo, QKeySequence::Redo, QKeySequence::Redo}) {
        QTest::keySequence(name, step);
        seen << name->text();
    }
    for (const QString& text : std::as_const(seen))
        QVERIFY2(text.startsWith(QLatin1String("Jan ")) && !text.contains(QChar(0x2029)),
                 qPrintable(text));
    QCOMPARE(seen.first(), QStringLiteral("Jan Evax"));
    QCOMPARE(seen[1], QStringLiteral("Jan Eva")); // the typed x undone
    QCOMPARE(seen.last(), QStringLiteral("Jan Evax"));

    click("Button1");
    QCOMPARE(listed().size(), 1);
}

// Names as they arrive by paste, saved with "Uloz" and read back with "Nacitaj": every
// person comes back whole, and the file holds five lines per person.
void TestInput::namesSurviveSaveAndLoad()
{
    auto* name = c<QLineEdit>("Edit1");
    QByteArray expectedFile;
    QStringList pasted = {QStringLiteral("Ján Kováč"), QStringLiteral("Eva\x1ANová")};
    for (const auto& lineBreak : LineBreaks)
        pasted << "Eva" + lineBreak.second + "Nová";
    for (const QString& text : std::as_const(pasted)) {
        pasteInto(name, text);
        typeYear(QStringLiteral("1990"));
        expectedFile += name->text().toUtf8() + "\r\n1990\r\nmuz\r\nnie\r\nnie\r\n";
        click("Button1");
    }
    const QStringList shown = listed();
    QCOMPARE(shown.size(), pasted.size());
    QCOMPARE(shown[1], QStringLiteral("EvaNová 1990 Muž"));

    BoxAnswerer boxes;
    click("Button2");
    QCOMPARE(readAll("diar.txt"), expectedFile);

    form = std::make_unique<TForm1>();
    click("Button3");
    QCOMPARE(Pocet, pasted.size());
    QCOMPARE(listed(), shown);
    click("Button2");
    QCOMPARE(readAll("diar.txt"), expectedFile);
    QCOMPARE(boxes.seen.size(), 2); // the two saves' confirmations, no error
}

// A diary file may hold names with any separator inside a line (written by hand or by
// another program): each person is still one line of the list view, the separators shown as
// signs, and a save writes back every byte.
void TestInput::loadedSeparatorsShowOnOneLine()
{
    const QString fixture = QStringLiteral(FIXTURES_DIR "/names_with_separators.txt");
    QVERIFY(QFile::copy(fixture, QStringLiteral("diar.txt")));
    BoxAnswerer boxes;
    click("Button3");

    QCOMPARE(Pocet, 4);
    QCOMPARE(c<QPlainTextEdit>("Memo1")->document()->blockCount(), 4);
    QCOMPARE(listed(), QStringList({"Eva\u21B5Nová 1993 Žena Kamarat",
                                    "Ján\u00B6Kováč 1995 Muž Rodina Kamarat",
                                    "A\u2424B\u240BC\u240CD\uFFFDE 2000 Muž", "Ema 1994 Žena"}));
    QCOMPARE(Osoby[1].Meno, QByteArray("Eva\u2028Nová"));
    QCOMPARE(Osoby[2].Meno, QByteArray("Ján\u2029Kováč"));

    click("Button2");
    QCOMPARE(readAll("diar.txt"), readAll(fixture));
    QCOMPARE(boxes.seen.size(), 1);
}

void TestInput::yearWithNulIsQuotedWhole()
{
    BoxAnswerer boxes;
    typeYear(QString());
    pasteInto(yearEdit(), QStringLiteral("1") + QChar(0) + QStringLiteral("2x"));
    QCOMPARE(yearEdit()->text().size(), 4);
    click("Button1");

    QCOMPARE(boxes.seen.size(), 1);
    // Shown with the control picture for NUL, and nothing after it lost.
    QCOMPARE(boxes.seen[0].text, QStringLiteral("\"1\u24002x\" is an invalid integer."));
    QCOMPARE(Pocet, 0);
    QCOMPARE(listed(), QStringList());
}

// A name up to the name input's limit (32767 characters, which bounds the largest diary the
// program writes) and a year text of any length are kept whole.
void TestInput::longTextsAreKeptWhole()
{
    const QString longName(c<QLineEdit>("Edit1")->maxLength(), QLatin1Char('a'));
    QCOMPARE(longName.size(), 32767);
    pasteInto(c("Edit1"), longName);
    click("Button1");
    QCOMPARE(Osoby[1].Meno, longName.toUtf8());

    BoxAnswerer boxes;
    typeYear(QString());
    const QString longYear = QString(40000, QLatin1Char('9')) + 'x';
    pasteInto(yearEdit(), longYear);
    click("Button1");
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].text, '"' + longYear + "\" is an invalid integer.");
}

VAVODADO_TEST_MAIN(TestInput)
#include "tst_input.moc"
