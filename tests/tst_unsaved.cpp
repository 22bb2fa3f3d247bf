// The questions asked before an action would lose persons the user entered, on the real window
// in a scratch working folder: ending the program, loading over unsaved persons, and saving
// over another diary.

#include "application.h"
#include "boxes.h"
#include "filecontents.h"
#include "otherprogram.h"
#include "persons/diaryfile.h"
#include "persons/osoba.h"
#include "scratchwindow.h"
#include "testmain.h"
#include "testorchild.h"
#include "unit1.h"
#include "windowfixture.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSessionManager>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <memory>

using Replies = QList<BoxAnswerer::Reply>;
Q_DECLARE_METATYPE(Replies)

namespace {

const QString EndQuestion =
    QStringLiteral("Diar obsahuje neulozene osoby. Ulozit ich do diar.txt?");
const QString LoadQuestion =
    QStringLiteral("Diar obsahuje neulozene osoby. Nacitanim diar.txt sa stratia.");
const QString ReplaceQuestion = QStringLiteral("Subor diar.txt obsahuje iny diar. Prepisat ho?");
const QString Saved = QStringLiteral("Diar ulozeny - diar.txt");
const QString NotFound = QStringLiteral("Subor diar.txt nenajdeny.");
// The error box of a save that the closing question asked for names the file.
// A folder at the file's name: Windows refuses to open a folder as a file with "Access denied".
#ifdef Q_OS_WIN
const QString FolderError = QStringLiteral("Access denied.");
#else
const QString FolderError = QStringLiteral("Is a directory.");
#endif
// Closing, the save's error for a folder at the name: on Linux its text names the file; on
// Windows it is the plain refusal, as "Uloz" shows it.
#ifdef Q_OS_WIN
const QString ClosingSaveError = FolderError;
#else
const QString ClosingSaveError = "diar.txt: " + FolderError;
#endif

// What the file holds before a test: these bytes, or one of the markers below.
const QByteArray NoFile = "<missing>"; // as readAll() says
const QByteArray Folder = "<folder>";
const QByteArray Locked = "<locked>"; // empty, another program holding its lock

// Another diary: one person.
const QByteArray OtherDiary = "Old\r\n1950\r\nmuz\r\nano\r\nano\r\n";
// The person the tests add, as saved.
const QByteArray EvaSaved = "Eva\r\n1993\r\nmuz\r\nnie\r\nnie\r\n";

// Another diary of the same size: the first name's first letter changed.
QByteArray otherBytesOfSameSize(QByteArray bytes)
{
    bytes[0] = bytes[0] == 'X' ? 'Y' : 'X';
    return bytes;
}

void prepareFile(const QByteArray& before)
{
    if (before == Folder)
        QVERIFY(QDir().mkdir(QStringLiteral("diar.txt")));
    else if (before != NoFile)
        writeFile(QStringLiteral("diar.txt"), before);
}

QStringList texts(const QList<SeenBox>& seen)
{
    QStringList result;
    for (const SeenBox& box : seen)
        result << box.text;
    return result;
}

// Another program saves a new file and renames it over the name.
void replaceByRename(const QByteArray& bytes)
{
    writeFile(QStringLiteral("diar.new"), bytes);
    QVERIFY(renameOver(QStringLiteral("diar.new"), QStringLiteral("diar.txt")));
}

// How another program changes the file between a load or a save and the next save.
enum Change {
    Rewritten,
    SameSizeLater,
    SameSizeTimesPutBack,
    Touched,
    ModeChanged,
    RenamedSameBytes,
    RenamedSameSize,
    Removed,
    Emptied
};

void changeFile(Change change)
{
    const QString diary = QStringLiteral("diar.txt");
    switch (change) {
    case Rewritten:
        writeFile(QStringLiteral("diar.txt"), "New\r\n2001\r\n");
        break;
    case SameSizeLater:
        QVERIFY(rewriteOneSecondLater(diary, otherBytesOfSameSize(readAll(diary))));
        break;
    case SameSizeTimesPutBack: // both times as they were
        QVERIFY(overwriteKeepingTimes(diary, otherBytesOfSameSize(readAll(diary))));
        break;
    case Touched:
        QVERIFY(touch(diary));
        break;
    case ModeChanged:
        QVERIFY(changeOnlyItsMetadata(diary));
        break;
    case RenamedSameBytes:
        replaceByRename(readAll("diar.txt"));
        break;
    case RenamedSameSize:
        replaceByRename(otherBytesOfSameSize(readAll("diar.txt")));
        break;
    case Removed:
        QVERIFY(QFile::remove(QStringLiteral("diar.txt")));
        break;
    case Emptied:
        writeFile(QStringLiteral("diar.txt"), QByteArray());
        break;
    }
}

void addEva(QWidget* form)
{
    add(form, QStringLiteral("Eva"));
}

} // namespace

class TestUnsaved : public WindowFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void questionsAsWorded_data();
    void questionsAsWorded();
    void closingAsks_data();
    void closingAsks();
    void endingIsAskedOnce();
    void loadAsks_data();
    void loadAsks();
    void saveAsks_data();
    void saveAsks();
    void changedByAnotherProgram_data();
    void changedByAnotherProgram();
    void endMarkDecidesWhatIsCompared_data();
    void endMarkDecidesWhatIsCompared();
    void changedWhileAsking_data();
    void changedWhileAsking();
    void stoppedLoad_data();
    void stoppedLoad();
    void nothingToLoseAsksNothing();
// Windows lets every program ask at a logout: there is no session manager that lets none. Its
// hold on the logout (ShutdownBlockReasonCreate) is a stub in Wine 8, which a test cannot show.
#ifndef Q_OS_WIN
    void logoutThatLetsNoneAskSavesNothing();
#endif
    void closingSaveErrorBox_data();
    void closingSaveErrorBox();
    void errorBoxEnds_data();
    void errorBoxEnds();
};

void TestUnsaved::initTestCase()
{
    // A window closed here must not end the test program.
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

void TestUnsaved::init()
{
    QVERIFY(openWindowInScratchFolder(dir, form));
    QApplication::setActiveWindow(form.get());
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
}

void TestUnsaved::cleanup()
{
    closeWindowAndScratchFolder(dir, form);
}

void TestUnsaved::questionsAsWorded_data()
{
    QTest::addColumn<QString>("action"); // the button pressed, or "close"
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("defaultButton");
    QTest::newRow("ending") << "close" << EndQuestion << QStringList{"Uloz", "Neukladaj", "Zrus"}
                            << "Uloz";
    QTest::newRow("loading") << "Button3" << LoadQuestion << QStringList{"Nacitaj", "Zrus"}
                             << "Zrus";
    QTest::newRow("saving") << "Button2" << ReplaceQuestion << QStringList{"Prepis", "Zrus"}
                            << "Zrus";
}

void TestUnsaved::questionsAsWorded()
{
    QFETCH(QString, action);
    QFETCH(QString, text);
    QFETCH(QStringList, buttons);
    QFETCH(QString, defaultButton);
    prepareFile(OtherDiary);
    addEva(form.get());

    BoxAnswerer boxes(BoxAnswerer::PressEscape);
    if (action == QLatin1String("close"))
        QVERIFY(!form->close());
    else
        click(action.toLatin1().constData());
    QCOMPARE(boxes.seen.size(), 1);
    const SeenBox& box = boxes.seen[0];
    QCOMPARE(box.title, applicationTitle());
    QCOMPARE(box.text, text);
    QCOMPARE(box.textFormat, Qt::PlainText);
    QCOMPARE(box.buttonTexts, buttons);
    QCOMPARE(box.defaultText, defaultButton);
    QCOMPARE(box.escapeText, QStringLiteral("Zrus"));
    // Esc changed nothing.
    QVERIFY(form->isVisible());
    QCOMPARE(readAll("diar.txt"), OtherDiary);
    QCOMPARE(listed(), QStringList{"Eva 1993 Muž"});
    QCOMPARE(Pocet, 1);
    QCOMPARE(form->windowTitle(), QStringLiteral("Vavodado"));
}

void TestUnsaved::closingAsks_data()
{
    QTest::addColumn<bool>("bySystem"); // the window system's close request, or QWidget::close()
    QTest::addColumn<bool>("unsaved");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<Replies>("replies");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<QByteArray>("after");

    const QStringList end = {EndQuestion};
    for (const bool bySystem : {false, true}) {
        const char* how = bySystem ? "window system: " : "close(): ";
        const auto row = [how](const char* name) -> QTestData& {
            return QTest::addRow("%s%s", how, name);
        };
        row("nothing unsaved") << bySystem << false << NoFile << Replies{} << QStringList{} << true
                               << NoFile;
        row("Uloz") << bySystem << true << NoFile << Replies{"Uloz"} << end << true << EvaSaved;
        row("Neukladaj") << bySystem << true << NoFile << Replies{"Neukladaj"} << end << true
                         << NoFile;
        row("Zrus") << bySystem << true << NoFile << Replies{"Zrus"} << end << false << NoFile;
    }
    QTest::newRow("Enter saves") << false << true << NoFile << Replies{BoxAnswerer::PressEnter}
                                 << end << true << EvaSaved;
    QTest::newRow("Esc") << false << true << NoFile << Replies{BoxAnswerer::PressEscape} << end
                         << false << NoFile;
    QTest::newRow("box closed") << false << true << NoFile << Replies{BoxAnswerer::CloseBox} << end
                                << false << NoFile;
    QTest::newRow("Uloz over our empty file")
        << false << true << QByteArray() << Replies{"Uloz"} << end << true << EvaSaved;
    QTest::newRow("Uloz, Prepis another diary")
        << false << true << OtherDiary << Replies{"Uloz", "Prepis"}
        << QStringList{EndQuestion, ReplaceQuestion} << true << EvaSaved;
    QTest::newRow("Uloz, Zrus on another diary")
        << false << true << OtherDiary << Replies{"Uloz", "Zrus"}
        << QStringList{EndQuestion, ReplaceQuestion} << false << OtherDiary;
    QTest::newRow("Neukladaj keeps another diary")
        << false << true << OtherDiary << Replies{"Neukladaj"} << end << true << OtherDiary;
    // The error box of a failed save keeps the program (its Cancel: see errorBoxEnds).
    QTest::newRow("save fails, OK")
        << false << true << Folder << Replies{"Uloz", BoxAnswerer::PressOk}
        << QStringList{EndQuestion, ClosingSaveError} << false << Folder;
}

void TestUnsaved::closingAsks()
{
    QFETCH(bool, bySystem);
    QFETCH(bool, unsaved);
    QFETCH(QByteArray, before);
    QFETCH(Replies, replies);
    QFETCH(QStringList, boxes);
    QFETCH(bool, closes);
    QFETCH(QByteArray, after);
    prepareFile(before);
    if (unsaved)
        addEva(form.get());
    const QStringList shown = listed();

    BoxAnswerer answerer(replies, BoxAnswerer::CloseBox);
    if (bySystem)
        form->windowHandle()->close();
    else
        QCOMPARE(form->close(), closes);
    QCOMPARE(texts(answerer.seen), boxes);
    QCOMPARE(form->isVisible(), !closes);
    QCOMPARE(listed(), shown);
    QCOMPARE(Pocet, int(unsaved));
    QCOMPARE(QDir().exists(QStringLiteral("diar.txt")), after != NoFile);
    if (after != Folder)
        QCOMPARE(readAll("diar.txt"), after);
}

// Asked again while it asks (a close, the error box of a failed save), the ending is refused
// without a second question.
void TestUnsaved::endingIsAskedOnce()
{
    addEva(form.get());
    BoxAnswerer boxes({"Zrus", "Zrus"});
    bool endedWhileAsking = true;
    boxes.whileOpen = [&] {
        // A second question inside the first would wait for an answer that never comes: the
        // answerer is busy in this very call.
        QWidget* question = QApplication::activeModalWidget();
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [question] {
            if (QApplication::activeModalWidget() != question)
                failTestsHere(QStringLiteral("The ending was asked again while it was asked"));
        });
        watch.start(0);
        form->close();
        endedWhileAsking = form->mayEnd();
    };
    QVERIFY(!form->close());
    QVERIFY(!endedWhileAsking);
    QCOMPARE(texts(boxes.seen), QStringList{EndQuestion});
    QVERIFY(form->isVisible());

    // The next close asks again.
    boxes.whileOpen = nullptr;
    QVERIFY(!form->close());
    QCOMPARE(boxes.seen.size(), 2);
}

void TestUnsaved::loadAsks_data()
{
    QTest::addColumn<bool>("unsaved");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<Replies>("replies");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<bool>("loads");

    const QStringList load = {LoadQuestion};
    QTest::newRow("nothing unsaved") << false << OtherDiary << Replies{} << QStringList{} << true;
    QTest::newRow("Nacitaj") << true << OtherDiary << Replies{"Nacitaj"} << load << true;
    QTest::newRow("Zrus") << true << OtherDiary << Replies{"Zrus"} << load << false;
    QTest::newRow("Enter") << true << OtherDiary << Replies{BoxAnswerer::PressEnter} << load
                           << false;
    QTest::newRow("Esc") << true << OtherDiary << Replies{BoxAnswerer::PressEscape} << load
                         << false;
    QTest::newRow("box closed") << true << OtherDiary << Replies{BoxAnswerer::CloseBox} << load
                                << false;
    QTest::newRow("no file") << true << NoFile << Replies{} << QStringList{NotFound} << false;
    QTest::newRow("a folder") << true << Folder << Replies{} << QStringList{NotFound} << false;
}

void TestUnsaved::loadAsks()
{
    QFETCH(bool, unsaved);
    QFETCH(QByteArray, before);
    QFETCH(Replies, replies);
    QFETCH(QStringList, boxes);
    QFETCH(bool, loads);
    prepareFile(before);
    if (unsaved)
        addEva(form.get());
    const QStringList shown = listed();

    BoxAnswerer answerer(replies, BoxAnswerer::CloseBox);
    click("Button3");
    QCOMPARE(texts(answerer.seen), boxes);
    QCOMPARE(listed(), loads ? QStringList{"Old 1950 Muž Rodina Kamarat"} : shown);
    QCOMPARE(Pocet, loads ? 1 : int(unsaved));
    if (before != Folder)
        QCOMPARE(readAll("diar.txt"), before);
    // What was loaded is saved: ending asks only while the unsaved persons are still there.
    QCOMPARE(form->close(), loads || !unsaved);
}

void TestUnsaved::saveAsks_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<bool>("loadFirst");
    QTest::addColumn<Replies>("replies");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QByteArray>("after");

    const QByteArray loadedAndEva = OtherDiary + EvaSaved;
    QTest::newRow("no file") << NoFile << false << Replies{} << QStringList{Saved} << EvaSaved;
    QTest::newRow("empty file") << QByteArray() << false << Replies{} << QStringList{Saved}
                                << EvaSaved;
    QTest::newRow("another diary, Prepis") << OtherDiary << false << Replies{"Prepis"}
                                           << QStringList{ReplaceQuestion, Saved} << EvaSaved;
    QTest::newRow("another diary, Zrus")
        << OtherDiary << false << Replies{"Zrus"} << QStringList{ReplaceQuestion} << OtherDiary;
    QTest::newRow("another diary, Enter") << OtherDiary << false << Replies{BoxAnswerer::PressEnter}
                                          << QStringList{ReplaceQuestion} << OtherDiary;
    QTest::newRow("another diary, Esc") << OtherDiary << false << Replies{BoxAnswerer::PressEscape}
                                        << QStringList{ReplaceQuestion} << OtherDiary;
    QTest::newRow("another diary, box closed")
        << OtherDiary << false << Replies{BoxAnswerer::CloseBox} << QStringList{ReplaceQuestion}
        << OtherDiary;
    QTest::newRow("the diary loaded")
        << OtherDiary << true << Replies{} << QStringList{Saved} << loadedAndEva;
    QTest::newRow("a folder") << Folder << false << Replies{BoxAnswerer::PressOk}
                              << QStringList{FolderError} << Folder;
}

void TestUnsaved::saveAsks()
{
    QFETCH(QByteArray, before);
    QFETCH(bool, loadFirst);
    QFETCH(Replies, replies);
    QFETCH(QStringList, boxes);
    QFETCH(QByteArray, after);
    prepareFile(before);
    BoxAnswerer answerer(replies, BoxAnswerer::CloseBox);
    if (loadFirst)
        click("Button3");
    addEva(form.get());
    const QStringList shown = listed();

    click("Button2");
    QCOMPARE(texts(answerer.seen), boxes);
    QCOMPARE(listed(), shown);
    if (after != Folder)
        QCOMPARE(readAll("diar.txt"), after);
    // A save that went through leaves nothing unsaved; otherwise ending still asks.
    const bool savedIt = boxes.endsWith(Saved);
    QCOMPARE(form->close(), savedIt);
}

void TestUnsaved::changedByAnotherProgram_data()
{
    QTest::addColumn<bool>("loaded"); // the diary came from a load, or from a save
    QTest::addColumn<int>("change");
    QTest::addColumn<Replies>("replies");
    QTest::addColumn<bool>("asks");
    QTest::addColumn<bool>("saves");

    for (const bool loaded : {true, false}) {
        const auto row = [loaded](const char* name) -> QTestData& {
            return QTest::addRow("%s, %s", loaded ? "loaded" : "saved", name);
        };
        row("rewritten, Prepis") << loaded << int(Rewritten) << Replies{"Prepis"} << true << true;
        row("rewritten, Zrus") << loaded << int(Rewritten) << Replies{"Zrus"} << true << false;
        row("same size, a second later, Prepis")
            << loaded << int(SameSizeLater) << Replies{"Prepis"} << true << true;
        row("same size, a second later, Zrus")
            << loaded << int(SameSizeLater) << Replies{"Zrus"} << true << false;
        row("same size, times put back, Prepis")
            << loaded << int(SameSizeTimesPutBack) << Replies{"Prepis"} << true << true;
        row("same size, times put back, Zrus")
            << loaded << int(SameSizeTimesPutBack) << Replies{"Zrus"} << true << false;
        // The same content: the same diary, whatever else changed.
        row("touched") << loaded << int(Touched) << Replies{} << false << true;
        row("mode changed") << loaded << int(ModeChanged) << Replies{} << false << true;
        row("renamed over it, the same bytes")
            << loaded << int(RenamedSameBytes) << Replies{} << false << true;
        row("renamed over it, the same size, Zrus")
            << loaded << int(RenamedSameSize) << Replies{"Zrus"} << true << false;
        row("removed") << loaded << int(Removed) << Replies{} << false << true;
        row("emptied") << loaded << int(Emptied) << Replies{} << false << true;
    }
}

void TestUnsaved::changedByAnotherProgram()
{
    QFETCH(bool, loaded);
    QFETCH(int, change);
    QFETCH(Replies, replies);
    QFETCH(bool, asks);
    QFETCH(bool, saves);
    // A save first shows its confirmation.
    BoxAnswerer answerer((loaded ? Replies{} : Replies{BoxAnswerer::PressOk}) + replies,
                         BoxAnswerer::CloseBox);
    if (loaded) {
        prepareFile(OtherDiary);
        click("Button3");
    } else {
        addEva(form.get());
        click("Button2");
    }
    addEva(form.get());
    const QByteArray ours = (loaded ? OtherDiary : EvaSaved) + EvaSaved;
    const qsizetype boxesBefore = answerer.seen.size();

    const QByteArray stampBefore = stampOf("diar.txt");
    QTest::qSleep(20); // the change time moves on, even on a coarse clock
    changeFile(Change(change));
    // Every change is one the file's stamp shows.
    QVERIFY(stampOf("diar.txt") != stampBefore);
    const QByteArray changed = readAll("diar.txt");
    click("Button2");
    const QStringList saved = saves ? QStringList{Saved} : QStringList{};
    QCOMPARE(texts(answerer.seen).mid(boxesBefore),
             (asks ? QStringList{ReplaceQuestion} : QStringList{}) + saved);
    QCOMPARE(readAll("diar.txt"), saves ? ours : changed);
    QCOMPARE(Pocet, 2);
    // Saved or not, the persons are there; ending asks only while they are unsaved.
    QCOMPARE(form->close(), saves);
}

// A load reads nothing for the sake of what follows the end mark: it knows the whole content
// of a file only where its last read took all of it (a short tail comes with the mark); of
// another it knows the stamp alone, and any change of that asks.
void TestUnsaved::endMarkDecidesWhatIsCompared_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("change"); // or -1: none
    QTest::addColumn<bool>("asks");

    const QByteArray markLast = OtherDiary + "\x1A";
    const QByteArray shortTail = OtherDiary + "\x1AHidden\r\n";
    const QByteArray longTail = OtherDiary + "\x1A" + QByteArray(1024 * 1024, 'h');
    QTest::newRow("the mark last, touched") << markLast << int(Touched) << false;
    QTest::newRow("the mark last, same size, times put back")
        << markLast << int(SameSizeTimesPutBack) << true;
    QTest::newRow("a short tail, touched") << shortTail << int(Touched) << false;
    QTest::newRow("a long tail, unchanged") << longTail << -1 << false;
    QTest::newRow("a long tail, touched") << longTail << int(Touched) << true;
    QTest::newRow("a long tail, mode changed") << longTail << int(ModeChanged) << true;
}

void TestUnsaved::endMarkDecidesWhatIsCompared()
{
    QFETCH(QByteArray, before);
    QFETCH(int, change);
    QFETCH(bool, asks);
    prepareFile(before);
    BoxAnswerer boxes({asks ? BoxAnswerer::Reply("Zrus") : BoxAnswerer::PressOk});
    click("Button3");
    QCOMPARE(Pocet, 1);
    addEva(form.get());
    QTest::qSleep(20); // the change time moves on, even on a coarse clock
    if (change >= 0)
        changeFile(Change(change));
    const QByteArray changed = readAll("diar.txt");
    click("Button2");
    QCOMPARE(texts(boxes.seen), asks ? QStringList{ReplaceQuestion} : QStringList{Saved});
    QCOMPARE(readAll("diar.txt"), asks ? changed : OtherDiary + EvaSaved);
}

// Another program saves while the question is open: the save replaces nothing and asks again
// about what is there now.
void TestUnsaved::changedWhileAsking_data()
{
    QTest::addColumn<bool>("removed"); // or rewritten
    QTest::addColumn<Replies>("replies");
    QTest::addColumn<QStringList>("boxes");
    QTest::newRow("rewritten") << false << Replies{"Prepis", "Prepis"}
                               << QStringList{ReplaceQuestion, ReplaceQuestion, Saved};
    QTest::newRow("removed") << true << Replies{"Prepis"} << QStringList{ReplaceQuestion, Saved};
}

void TestUnsaved::changedWhileAsking()
{
    QFETCH(bool, removed);
    QFETCH(Replies, replies);
    QFETCH(QStringList, boxes);
    prepareFile(OtherDiary);
    addEva(form.get());

    BoxAnswerer answerer(replies);
    QByteArray seenAtSecondQuestion;
    answerer.whileOpen = [&] {
        if (answerer.seen.size() == 2)
            seenAtSecondQuestion = readAll("diar.txt");
        if (answerer.seen.size() != 1)
            return;
        if (removed)
            QFile::remove(QStringLiteral("diar.txt"));
        else
            replaceByRename("Newer\r\n2002\r\n");
    };
    click("Button2");
    QCOMPARE(texts(answerer.seen), boxes);
    if (!removed)
        QCOMPARE(seenAtSecondQuestion, QByteArray("Newer\r\n2002\r\n"));
    QCOMPARE(readAll("diar.txt"), EvaSaved);
}

void TestUnsaved::stoppedLoad_data()
{
    QTest::addColumn<QString>("fixture"); // empty: a sparse file past the size limit
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("listedAfter");

    QTest::newRow("bad year: the first person kept")
        << "empty_year_line.txt"
        << "Invalid input." << QStringList{"Eva 1993 Žena"};
    QStringList hundred;
    for (int i = 1; i <= 100; ++i)
        hundred << QStringLiteral("P%1 19%2 Žena Kamarat").arg(i).arg(i % 100, 2, 10, QChar(u'0'));
    QTest::newRow("101st person: the first 100 kept")
        << "one_person_too_many.txt"
        << "Subor diar.txt obsahuje viac ako 100 osob." << hundred;
    // Refused before the diary is touched: the unsaved person stays.
    QTest::newRow("too large: nothing replaced")
        << ""
        << "File too large." << QStringList{"Eva 1993 Muž"};
}

// A load that stops with an error after replacing the diary leaves none of the user's persons:
// ending asks nothing. It is not the file either: "Uloz" asks before writing it over the file.
// A load refused before replacing anything leaves the unsaved person, and ending still asks.
void TestUnsaved::stoppedLoad()
{
    QFETCH(QString, fixture);
    QFETCH(QString, error);
    QFETCH(QStringList, listedAfter);
    QByteArray before;
    if (fixture.isEmpty()) {
        prepareFile(EvaSaved);
        QVERIFY(QFile::resize(QStringLiteral("diar.txt"), MaxDiaryFileSize + 1));
    } else {
        before = readAll(QStringLiteral(FIXTURES_DIR "/") + fixture);
        prepareFile(before);
    }
    addEva(form.get());
    const bool replaced = listedAfter != listed();

    BoxAnswerer boxes({"Nacitaj", BoxAnswerer::PressOk, "Zrus", "Zrus"});
    click("Button3");
    QCOMPARE(texts(boxes.seen), QStringList({LoadQuestion, error}));
    QCOMPARE(listed(), listedAfter);
    QCOMPARE(Pocet, int(listedAfter.size()));

    click("Button2");
    QCOMPARE(texts(boxes.seen).mid(2), QStringList{ReplaceQuestion});
    if (!fixture.isEmpty())
        QCOMPARE(readAll("diar.txt"), before);

    QCOMPARE(form->close(), replaced);
    QCOMPARE(texts(boxes.seen).mid(3), replaced ? QStringList{} : QStringList{EndQuestion});
    // A person added after the stopped load is the user's again.
    if (replaced && Pocet < MaxOsob) {
        form->show();
        addEva(form.get());
        QVERIFY(!form->close());
        QCOMPARE(texts(boxes.seen).mid(3), QStringList{EndQuestion});
    }
}

// Loads with nothing added between them, and a save right after a load or a save, ask nothing.
void TestUnsaved::nothingToLoseAsksNothing()
{
    BoxAnswerer boxes(BoxAnswerer::CloseBox);
    QByteArray bytes;
    for (int i = 1; i <= 100; ++i) {
        // Another program writes a new diary each time.
        bytes = "P" + QByteArray::number(i) + "\r\n1990\r\nzena\r\nnie\r\nnie\r\n";
        writeFile(QStringLiteral("diar.txt"), bytes.repeated(i % 7 + 1));
        click("Button3");
        QCOMPARE(Pocet, i % 7 + 1);
    }
    bytes = bytes.repeated(100 % 7 + 1);
    QCOMPARE(boxes.seen.size(), 0);
    click("Button2");
    click("Button2");
    QCOMPARE(texts(boxes.seen), QStringList({Saved, Saved}));
    QCOMPARE(readAll("diar.txt"), bytes);

    // Added, saved, then saved again and loaded: still nothing to ask.
    addEva(form.get());
    click("Button2");
    click("Button2");
    click("Button3");
    QCOMPARE(texts(boxes.seen), QStringList({Saved, Saved, Saved, Saved}));
    QCOMPARE(Pocet, 100 % 7 + 2);
    QVERIFY(form->close());
    QCOMPARE(boxes.seen.size(), 4);
}

#ifndef Q_OS_WIN
// The desktop's logout where the session manager lets no program ask (as here, with no session
// manager at all): no question, nothing written over the file, the window stays.
void TestUnsaved::logoutThatLetsNoneAskSavesNothing()
{
    prepareFile(OtherDiary);
    addEva(form.get());
    auto* manager = qApp->findChild<QSessionManager*>();
    QVERIFY(manager);
    QVERIFY(!manager->allowsInteraction());
    BoxAnswerer boxes(BoxAnswerer::CloseBox);
    emit qGuiApp->commitDataRequest(*manager);
    QCOMPARE(boxes.seen.size(), 0);
    QCOMPARE(readAll("diar.txt"), OtherDiary);
    QVERIFY(form->isVisible());
    // Ending still asks: nothing was given up.
    QVERIFY(!form->close());
    QCOMPARE(texts(boxes.seen), QStringList{EndQuestion});
}
#endif

void TestUnsaved::closingSaveErrorBox_data()
{
    QTest::addColumn<bool>("closing"); // the save of the closing question, or "Uloz"
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cancelAdvice");

    const QString goesBack =
        QStringLiteral("Press Cancel to go back to the window; the persons stay unsaved.");
    const QString ends = QStringLiteral("Press Cancel to end the program.");
    QTest::newRow("closing: a folder") << true << Folder << ClosingSaveError << goesBack;
    QTest::newRow("Uloz: a folder") << false << Folder << FolderError << ends;
    // The runtime's own texts stay as they are.
    QTest::newRow("closing: locked") << true << Locked << "Access denied." << goesBack;
}

// What the error box of a failed save says its buttons do (what they do: errorBoxEnds).
void TestUnsaved::closingSaveErrorBox()
{
    QFETCH(bool, closing);
    QFETCH(QByteArray, before);
    QFETCH(QString, text);
    QFETCH(QString, cancelAdvice);
    prepareFile(before == Locked ? QByteArray() : before);
    std::unique_ptr<LockHolder> held;
    if (before == Locked) {
        held = std::make_unique<LockHolder>(QStringLiteral("diar.txt"), ExclusiveLock);
        QVERIFY(held->holding);
    }
    addEva(form.get());

    BoxAnswerer boxes(closing ? Replies{"Uloz"} : Replies{}, BoxAnswerer::PressEnter);
    if (closing)
        QVERIFY(!form->close());
    else
        click("Button2");
    QCOMPARE(boxes.seen.size(), closing ? 2 : 1);
    const SeenBox& box = boxes.seen.last();
    QCOMPARE(box.text, text);
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.informativeText, "Press OK to ignore the error and go on.\n" + cancelAdvice);
    QCOMPARE(box.buttons, (QList{QMessageBox::Ok, QMessageBox::Cancel}));
    QCOMPARE(box.defaultButton, QMessageBox::Ok);
    QCOMPARE(box.escapeText, box.buttonTexts.last());
    QVERIFY(form->isVisible());
}

void TestUnsaved::errorBoxEnds_data()
{
    QTest::addColumn<QString>("how"); // "error": a bad year's error box; "close": the window
    QTest::addColumn<bool>("unsaved");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<bool>("ends"); // with exit code 0, or stays
    QTest::addColumn<QByteArray>("after");

    const QString error = QStringLiteral("\"19x5\" is an invalid integer.");
    for (const char* answer : {"Cancel", "Esc", "close"}) {
        QTest::addRow("%s, nothing unsaved", answer)
            << "error" << false << NoFile << QStringList{answer} << QStringList{error} << true
            << NoFile;
        QTest::addRow("%s, Uloz", answer)
            << "error" << true << NoFile << QStringList{answer, "Uloz"}
            << QStringList{error, EndQuestion} << true << EvaSaved;
        QTest::addRow("%s, Neukladaj", answer)
            << "error" << true << OtherDiary << QStringList{answer, "Neukladaj"}
            << QStringList{error, EndQuestion} << true << OtherDiary;
        QTest::addRow("%s, Zrus", answer)
            << "error" << true << NoFile << QStringList{answer, "Zrus"}
            << QStringList{error, EndQuestion} << false << NoFile;
    }
    QTest::newRow("OK, unsaved") << "error" << true << NoFile << QStringList{"Ok"}
                                 << QStringList{error} << false << NoFile;
    QTest::newRow("Cancel, Esc on the question")
        << "error" << true << NoFile << QStringList{"Cancel", "Esc"}
        << QStringList{error, EndQuestion} << false << NoFile;
    QTest::newRow("Cancel, Uloz, Prepis")
        << "error" << true << OtherDiary << QStringList{"Cancel", "Uloz", "Prepis"}
        << QStringList{error, EndQuestion, ReplaceQuestion} << true << EvaSaved;
    QTest::newRow("Cancel, Uloz, Zrus on another diary")
        << "error" << true << OtherDiary << QStringList{"Cancel", "Uloz", "Zrus"}
        << QStringList{error, EndQuestion, ReplaceQuestion} << false << OtherDiary;
    QTest::newRow("Cancel, Uloz fails, Cancel")
        << "error" << true << Folder << QStringList{"Cancel", "Uloz", "Cancel"}
        << QStringList{error, EndQuestion, ClosingSaveError} << false << Folder;
    QTest::newRow("window closed, nothing unsaved")
        << "close" << false << NoFile << QStringList{} << QStringList{} << true << NoFile;
    QTest::newRow("window closed, Uloz") << "close" << true << NoFile << QStringList{"Uloz"}
                                         << QStringList{EndQuestion} << true << EvaSaved;
    QTest::newRow("window closed, Neukladaj")
        << "close" << true << NoFile << QStringList{"Neukladaj"} << QStringList{EndQuestion} << true
        << NoFile;
    QTest::newRow("window closed, Zrus") << "close" << true << NoFile << QStringList{"Zrus"}
                                         << QStringList{EndQuestion} << false << NoFile;
    // The error box of the save the closing question asked for: OK and Cancel both go back.
    for (const char* answer : {"Enter", "Ok", "Esc", "Cancel", "close"}) {
        QTest::addRow("window closed, Uloz fails, %s", answer)
            << "close" << true << Folder << QStringList{"Uloz", answer}
            << QStringList{EndQuestion, ClosingSaveError} << false << Folder;
    }
}

// The program itself runs in a child process (this executable started with --child), in the
// scratch folder; it says each box it saw and, when it goes on running, "stayed".
void TestUnsaved::errorBoxEnds()
{
    QFETCH(QString, how);
    QFETCH(bool, unsaved);
    QFETCH(QByteArray, before);
    QFETCH(QStringList, replies);
    QFETCH(QStringList, boxes);
    QFETCH(bool, ends);
    QFETCH(QByteArray, after);
    prepareFile(before);

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QGuiApplication::platformName());
    child.setProcessEnvironment(environment);
    child.setWorkingDirectory(dir->path());
    child.start(QCoreApplication::applicationFilePath(),
                QStringList{QStringLiteral("--child"), how, QString::number(unsaved)} + replies);
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QStringList expected;
    for (const QString& box : std::as_const(boxes))
        expected << "box: " + box;
    if (!ends)
        expected << QStringLiteral("stayed with %1 persons").arg(int(unsaved));
    // A Windows console line ends in "\r\n".
    const QString said = QString::fromUtf8(child.readAllStandardOutput().replace("\r\n", "\n"));
    QCOMPARE(said.split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
    QCOMPARE(child.exitCode(), ends ? 0 : 5);
    QCOMPARE(QDir().exists(QStringLiteral("diar.txt")), after != NoFile);
    if (after != Folder)
        QCOMPARE(readAll("diar.txt"), after);
}

namespace {

// The child of errorBoxEnds: the real program's start-up, a person added or not, then a bad
// year or a close of the window. Exit code 5: it went on running.
int runChild(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    TApplication application(argc, argv);
    TForm1 form;
    const QString how = QString::fromUtf8(argv[2]);
    const bool unsaved = QByteArray(argv[3]) == "1";
    QList<BoxAnswerer::Reply> replies;
    for (int i = 4; i < argc; ++i)
        replies << BoxAnswerer::Reply::fromWord(QString::fromUtf8(argv[i]));
    BoxAnswerer boxes(replies, BoxAnswerer::CloseBox);
    QTimer::singleShot(0, &form, [&] {
        if (unsaved)
            addEva(&form);
        if (how == QLatin1String("close")) {
            form.close();
        } else {
            control<QComboBox>(&form, "ComboBox1")->setEditText(QStringLiteral("19x5"));
            control<QPushButton>(&form, "Button1")->click();
        }
        for (const SeenBox& box : std::as_const(boxes.seen))
            std::printf("box: %s\n", box.text.toUtf8().constData());
        std::fflush(stdout);
        // Comes only when the program did not end.
        QTimer::singleShot(300, [] {
            std::printf("stayed with %d persons\n", int(Pocet));
            std::fflush(stdout);
            QCoreApplication::exit(5);
        });
    });
    QTimer::singleShot(20000, [] { std::exit(3); });
    return application.Run(form);
}

} // namespace

int main(int argc, char** argv)
{
    return testOrChild<TestUnsaved>(argc, argv, runChild);
}

#include "tst_unsaved.moc"
