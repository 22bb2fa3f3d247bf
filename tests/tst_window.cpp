// The real main window, driven as a user would: keys, clicks and message boxes.

#include "application.h"
#include "boxes.h"
#include "osoba.h"
#include "unit1.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <memory>

namespace {

template <typename T = QWidget> T* control(QWidget* form, const char* name)
{
    auto* found = form->findChild<T*>(QLatin1String(name));
    if (!found)
        qFatal("no control %s", name);
    return found;
}

const QList<QSize> iconSizes = {{16, 16}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}};

// Notes whether the application had an icon when the watched widget was first painted.
class FirstPaintWatcher : public QObject
{
public:
    bool painted = false;
    bool iconAtFirstPaint = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !painted) {
            painted = true;
            iconAtFirstPaint = !QApplication::windowIcon().isNull();
        }
        return false;
    }
};

QStringList memoLines(QWidget* form)
{
    const QString text = control<QPlainTextEdit>(form, "Memo1")->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

} // namespace

class TestWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<TForm1> form;

    template <typename T = QWidget> T* c(const char* name) { return control<T>(form.get(), name); }

    void addPerson(const QString& name, const QString& year);

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void controlsAsDesigned_data();
    void controlsAsDesigned();
    void windowAsDesigned();
    void startState();
    void listViewBehaviour();
    void tabOrder_data();
    void tabOrder();
    void inputsHaveAccessibleNames();

    void addFlow_data();
    void addFlow();
    void enterAddsOnlyOnAButton();
    void badYearShowsErrorBoxAndChangesNothing();
    void fullDiaryRefusesMore();
    void errorBoxEndsProgram_data();
    void errorBoxEndsProgram();
    void nameInputStaysOneLine_data();
    void nameInputStaysOneLine();
};

// Runs before any other window is shown: the icon must not hold up the first frame.
void TestWindow::initTestCase()
{
    QVERIFY(QApplication::windowIcon().isNull());
    TForm1 first;
    FirstPaintWatcher watcher;
    first.installEventFilter(&watcher);
    first.show();
    QVERIFY(QTest::qWaitForWindowExposed(&first));
    QTRY_VERIFY(watcher.painted);
    QVERIFY(!watcher.iconAtFirstPaint);
    QTRY_COMPARE(first.windowIcon().availableSizes(), iconSizes);
}

void TestWindow::init()
{
    Pocet = 0;
    form = std::make_unique<TForm1>();
    form->show();
    QApplication::setActiveWindow(form.get());
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
}

void TestWindow::cleanup()
{
    form.reset();
}

void TestWindow::addPerson(const QString& name, const QString& year)
{
    c<QLineEdit>("Edit1")->setText(name);
    c<QComboBox>("ComboBox1")->setEditText(year);
    QTest::mouseClick(c("Button1"), Qt::LeftButton);
}

void TestWindow::controlsAsDesigned_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("sizedToCaption");

    const auto row = [](const char* name, QRect geometry, const char* caption, bool sized) {
        QTest::newRow(name) << QString::fromLatin1(name) << geometry << QString::fromUtf8(caption)
                            << sized;
    };
    row("Button2", {54, 32, 75, 25}, "Uloz", false);
    row("Button3", {136, 32, 75, 25}, "Nacitaj", false);
    row("Button4", {216, 32, 75, 25}, "Export", false);
    row("Memo1", {440, 32, 288, 378}, "", false);
    row("Label1", {54, 80, 90, 14}, "Meno a priezvisko:", true);
    row("Edit1", {54, 96, 210, 21}, "", false);
    row("Label2", {54, 126, 77, 14}, "Rok narodenia: ", true);
    row("ComboBox1", {54, 144, 100, 21}, "1993", false);
    row("Label3", {54, 175, 48, 14}, "Pohlavie: ", true);
    row("RadioButton1", {54, 190, 37, 17}, "Muž", true);
    row("RadioButton2", {54, 208, 42, 17}, "Žena", true);
    row("Label4", {54, 232, 45, 14}, "Skupina: ", true);
    row("CheckBox1", {54, 248, 51, 17}, "Rodina", true);
    row("CheckBox2", {54, 264, 58, 17}, "Kamarat", true);
    row("Button1", {54, 385, 75, 25}, "Pridaj", false);
}

void TestWindow::controlsAsDesigned()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QFETCH(bool, sizedToCaption);

    QWidget* widget = c(name.toLatin1().constData());
    QCOMPARE(widget->pos(), geometry.topLeft());
    if (sizedToCaption) {
        // Grown to the caption where the fonts need it, never cut below its text.
        QVERIFY(widget->width() >= geometry.width());
        QVERIFY(widget->width() >= widget->sizeHint().width());
        QVERIFY(widget->height() >= widget->sizeHint().height());
    } else {
        QCOMPARE(widget->size(), geometry.size());
    }
    QString shown;
    if (auto* label = qobject_cast<QLabel*>(widget))
        shown = label->text();
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        shown = button->text();
    else if (auto* combo = qobject_cast<QComboBox*>(widget))
        shown = combo->currentText();
    else if (auto* edit = qobject_cast<QLineEdit*>(widget))
        shown = edit->text();
    else if (auto* memo = qobject_cast<QPlainTextEdit*>(widget))
        shown = memo->toPlainText();
    QCOMPARE(shown, caption);
}

void TestWindow::windowAsDesigned()
{
    QCOMPARE(form->windowTitle(), QStringLiteral("Vavodado"));
    QTRY_COMPARE(form->windowIcon().availableSizes(), iconSizes);
    QCOMPARE(form->geometry(), QRect(343, 137, 770, 541));
    for (auto* button : form->findChildren<QPushButton*>()) {
        QVERIFY2(!button->isDefault(), qPrintable(button->objectName()));
        QVERIFY2(button->autoDefault(), qPrintable(button->objectName())); // Enter presses it
    }
}

void TestWindow::startState()
{
    QVERIFY(memoLines(form.get()).isEmpty());
    QCOMPARE(QApplication::focusWidget(), c("Edit1"));
    QVERIFY(c<QLineEdit>("Edit1")->text().isEmpty());

    auto* year = c<QComboBox>("ComboBox1");
    QVERIFY(year->isEditable());
    QStringList items;
    for (int i = 0; i < year->count(); ++i)
        items << year->itemText(i);
    QCOMPARE(items, QStringList({"1993", "1994", "1995", "1996", "1997", "1998", "1999", "2000"}));
    QCOMPARE(year->currentIndex(), 0);

    QVERIFY(c<QRadioButton>("RadioButton1")->isChecked());
    QVERIFY(!c<QRadioButton>("RadioButton2")->isChecked());
    QVERIFY(!c<QCheckBox>("CheckBox1")->isChecked());
    QVERIFY(!c<QCheckBox>("CheckBox2")->isChecked());
}

void TestWindow::listViewBehaviour()
{
    auto* memo = c<QPlainTextEdit>("Memo1");
    QVERIFY(!memo->isReadOnly());
    QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(memo->verticalScrollBar()->isVisible());

    // Typing in the list view shows, but never reaches the diary; Tab leaves it.
    memo->setFocus();
    QTest::keyClicks(memo, QStringLiteral("typed"));
    QTest::keyClick(memo, Qt::Key_Tab);
    QCOMPARE(memo->toPlainText(), QStringLiteral("typed"));
    QCOMPARE(QApplication::focusWidget(), c("Button2"));
    QCOMPARE(Pocet, 0);

    addPerson("Eva", "1993");
    QCOMPARE(memoLines(form.get()), QStringList({"typed", "Eva 1993 Muž"}));
}

void TestWindow::tabOrder_data()
{
    QTest::addColumn<bool>("womanChecked");
    QTest::addColumn<QStringList>("order");
    const QStringList tail = {"CheckBox1", "CheckBox2", "Button1", "Memo1",
                              "Button2",   "Button3",   "Button4", "Edit1"};
    QTest::newRow("man checked") << false
                                 << QStringList({"Edit1", "ComboBox1", "RadioButton1"}) + tail;
    QTest::newRow("woman checked")
        << true << QStringList({"Edit1", "ComboBox1", "RadioButton2"}) + tail;
}

void TestWindow::tabOrder()
{
    QFETCH(bool, womanChecked);
    QFETCH(QStringList, order);

    c<QRadioButton>(womanChecked ? "RadioButton2" : "RadioButton1")->setChecked(true);
    c("Edit1")->setFocus();
    QStringList visited = {QApplication::focusWidget()->objectName()};
    while (visited.size() < order.size()) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(visited, order);
}

void TestWindow::inputsHaveAccessibleNames()
{
    // Screen readers name the text inputs by their label (each label is its input's buddy),
    // the rest by their own caption or name.
    for (const auto& [input, label] : {std::pair{"Edit1", "Label1"}, {"ComboBox1", "Label2"}}) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(c(input));
        const auto labels = accessible->relations(QAccessible::Label);
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.first().first->object(), c(label));
    }
    const QList<std::pair<const char*, QString>> named = {
        {"RadioButton1", "Muž"},  {"RadioButton2", "Žena"}, {"CheckBox1", "Rodina"},
        {"CheckBox2", "Kamarat"}, {"Memo1", "Zoznam osob"}, {"Button1", "Pridaj"},
        {"Button2", "Uloz"},      {"Button3", "Nacitaj"},   {"Button4", "Export"}};
    for (const auto& [name, accessibleName] : named) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(c(name));
        QCOMPARE(accessible->text(QAccessible::Name), accessibleName);
    }
}

void TestWindow::addFlow_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("year");
    QTest::addColumn<bool>("woman");
    QTest::addColumn<bool>("family");
    QTest::addColumn<bool>("friends");
    QTest::addColumn<QString>("line");

    QTest::newRow("defaults") << "Eva"
                              << "1993" << false << false << false << "Eva 1993 Muž";
    QTest::newRow("woman, friends") << "Eva"
                                    << "1993" << true << false << true << "Eva 1993 Žena Kamarat";
    QTest::newRow("both groups, typed year")
        << "Ján Kováč"
        << "1995" << false << true << true << "Ján Kováč 1995 Muž Rodina Kamarat";
    QTest::newRow("empty name, hex year")
        << ""
        << "$7CA" << false << false << true << " 1994 Muž Kamarat";
    QTest::newRow("name kept whole")
        << "  a;b \"c\"  "
        << " -12" << true << true << false << "  a;b \"c\"   -12 Žena Rodina";
}

void TestWindow::addFlow()
{
    QFETCH(QString, name);
    QFETCH(QString, year);
    QFETCH(bool, woman);
    QFETCH(bool, family);
    QFETCH(bool, friends);
    QFETCH(QString, line);

    auto* edit = c<QLineEdit>("Edit1");
    edit->insert(name); // key clicks cannot carry every letter
    auto* yearBox = c<QComboBox>("ComboBox1");
    yearBox->lineEdit()->selectAll();
    QTest::keyClicks(yearBox->lineEdit(), year);
    if (woman)
        QTest::mouseClick(c("RadioButton2"), Qt::LeftButton);
    if (family)
        QTest::mouseClick(c("CheckBox1"), Qt::LeftButton);
    if (friends)
        QTest::mouseClick(c("CheckBox2"), Qt::LeftButton);
    QTest::mouseClick(c("Button1"), Qt::LeftButton);

    QCOMPARE(memoLines(form.get()), QStringList{line});
    QCOMPARE(Pocet, 1);
    QCOMPARE(Osoby[1].Meno, name.toUtf8());
    QVERIFY(edit->text().isEmpty());
    // Everything but the name stays for the next person.
    QCOMPARE(yearBox->currentText(), year);
    QCOMPARE(c<QRadioButton>("RadioButton2")->isChecked(), woman);
    QCOMPARE(c<QCheckBox>("CheckBox1")->isChecked(), family);
    QCOMPARE(c<QCheckBox>("CheckBox2")->isChecked(), friends);

    QTest::keyClicks(edit, QStringLiteral("Next"));
    QTest::mouseClick(c("Button1"), Qt::LeftButton);
    QCOMPARE(memoLines(form.get()).size(), 2);
    QVERIFY(memoLines(form.get()).last().startsWith(QLatin1String("Next ")));
}

void TestWindow::enterAddsOnlyOnAButton()
{
    QTest::keyClicks(c("Edit1"), QStringLiteral("Eva"));
    QTest::keyClick(c("Edit1"), Qt::Key_Return);
    QTest::keyClick(c<QComboBox>("ComboBox1")->lineEdit(), Qt::Key_Return);
    QTest::keyClick(c<QComboBox>("ComboBox1")->lineEdit(), Qt::Key_Enter);
    QCOMPARE(Pocet, 0);
    QCOMPARE(c<QComboBox>("ComboBox1")->count(), 8);

    c("Button1")->setFocus();
    QTest::keyClick(c("Button1"), Qt::Key_Return);
    QCOMPARE(memoLines(form.get()), QStringList{"Eva 1993 Muž"});
    QTest::keyClick(c("Button1"), Qt::Key_Space);
    QTest::keyClick(c("Button1"), Qt::Key_Enter);
    QCOMPARE(Pocet, 3);
}

void TestWindow::badYearShowsErrorBoxAndChangesNothing()
{
    addPerson("Eva", "1993");
    BoxAnswerer boxes(BoxAnswerer::PressOk);
    addPerson("Jan", "19x5");

    QCOMPARE(boxes.seen.size(), 1);
    const SeenBox& box = boxes.seen.first();
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.title, applicationTitle());
    QCOMPARE(box.text, QStringLiteral("\"19x5\" is an invalid integer."));
    QVERIFY(box.informativeText.contains(QLatin1String("OK")));
    QVERIFY(box.informativeText.contains(QLatin1String("Cancel")));
    QCOMPARE(box.informativeText.count(QLatin1Char('\n')), 1);
    QCOMPARE(box.buttons, (QList{QMessageBox::Ok, QMessageBox::Cancel}));
    QCOMPARE(box.defaultButton, QMessageBox::Ok);

    QCOMPARE(Pocet, 1);
    QCOMPARE(memoLines(form.get()), QStringList{"Eva 1993 Muž"});
    QCOMPARE(c<QLineEdit>("Edit1")->text(), QStringLiteral("Jan"));

    // What the user typed is shown as typed, never as markup.
    addPerson("Jan", "<b>19</b>");
    QCOMPARE(boxes.seen.size(), 2);
    QCOMPARE(boxes.seen[1].text, QStringLiteral("\"<b>19</b>\" is an invalid integer."));
    QCOMPARE(boxes.seen[1].textFormat, Qt::PlainText);

    // The window goes on working.
    c<QComboBox>("ComboBox1")->setEditText(QStringLiteral("1994"));
    QTest::mouseClick(c("Button1"), Qt::LeftButton);
    QCOMPARE(memoLines(form.get()), QStringList({"Eva 1993 Muž", "Jan 1994 Muž"}));
}

void TestWindow::fullDiaryRefusesMore()
{
    for (int i = 0; i < MaxOsob; ++i)
        addPerson(QStringLiteral("P%1").arg(i), "1993");
    BoxAnswerer boxes(BoxAnswerer::PressOk);
    addPerson("Extra", "1993");
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen.first().text, QStringLiteral("Diar je plny, najviac 100 osob."));
    QCOMPARE(Pocet, 100);
    QCOMPARE(memoLines(form.get()).size(), 100);
    QCOMPARE(c<QLineEdit>("Edit1")->text(), QStringLiteral("Extra"));
}

void TestWindow::errorBoxEndsProgram_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("Cancel") << int(BoxAnswerer::PressCancel);
    QTest::newRow("Esc") << int(BoxAnswerer::PressEscape);
    QTest::newRow("closed") << int(BoxAnswerer::CloseBox);
}

// The program itself runs in a child process: this test executable started with --child.
void TestWindow::errorBoxEndsProgram()
{
    QFETCH(int, answer);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QGuiApplication::platformName());
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), QString::number(answer)});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(child.readAllStandardOutput(), QByteArray("\"19x5\" is an invalid integer.\n"));
}

void TestWindow::nameInputStaysOneLine_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("after");

    QTest::newRow("LF") << "" << 0 << "Eva\nNovak"
                        << "Eva";
    QTest::newRow("CR LF") << "" << 0 << "Eva\r\nNovak\r\n"
                           << "Eva";
    QTest::newRow("lone CR") << "" << 0 << "Eva\rNovak"
                             << "Eva";
    QTest::newRow("into the middle") << "AB" << 1 << "x\ny\nz"
                                     << "AxB";
    QTest::newRow("break first") << "AB" << 2 << "\nEva"
                                 << "AB";
    QTest::newRow("no break") << "AB" << 2 << "Eva"
                              << "ABEva";
}

void TestWindow::nameInputStaysOneLine()
{
    QFETCH(QString, before);
    QFETCH(int, cursor);
    QFETCH(QString, pasted);
    QFETCH(QString, after);

    auto* edit = c<QLineEdit>("Edit1");
    edit->setText(before);
    edit->setCursorPosition(cursor);
    QApplication::clipboard()->setText(pasted);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(edit->text(), after);

    edit->setText(pasted);
    QCOMPARE(edit->text(), pasted.section(QRegularExpression("[\r\n]"), 0, 0));
}

namespace {

// The child of errorBoxEndsProgram: the real program's start-up with a bad year entered.
int runChild(int argc, char** argv)
{
    TApplication application(argc, argv);
    TForm1 form;
    const auto answer = BoxAnswerer::Answer(QByteArray(argv[2]).toInt());
    BoxAnswerer boxes(answer);
    QTimer::singleShot(0, &form, [&form, &boxes] {
        control<QComboBox>(&form, "ComboBox1")->setEditText(QStringLiteral("19x5"));
        control<QPushButton>(&form, "Button1")->click();
        for (const SeenBox& box : std::as_const(boxes.seen))
            std::printf("%s\n", box.text.toUtf8().constData());
        std::fflush(stdout);
    });
    // Fails the parent's wait if the box did not end the program.
    QTimer::singleShot(20000, [] { std::exit(3); });
    return application.Run(form);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    TApplication app(argc, argv);
    TestWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window.moc"
