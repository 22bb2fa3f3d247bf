// "Uloz", "Nacitaj" and "Export" on the real window, in a scratch working folder.

#include "boxes.h"
#include "filecontents.h"
#include "listtext.h"
#include "otherprogram.h"
#include "persons/diaryfile.h"
#include "persons/osoba.h"
#include "scratchwindow.h"
#include "testmain.h"
#include "unit1.h"
#include "windowfixture.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <memory>
#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace {

// The load shows this box before it touches a table with unsaved persons. Tests that compare it
// expect it ahead of any error box, so it shifts the indexes in boxes.seen by one.
const QString LoadQuestion =
    QStringLiteral("Diar obsahuje neulozene osoby. Nacitanim diar.txt sa stratia.");

// One person's five lines; listed as the name and " 1990 Žena Rodina".
QByteArray personRecord(const QByteArray& name)
{
    // The order is name, year, sex, then two yes/no lines. The first "ano" is what the list shows
    // as "Rodina"; the "nie" after it adds no word.
    return name + "\r\n1990\r\nzena\r\nano\r\nnie\r\n";
}

// The list line of personRecord(name). These names hold no character of two units and no mark
// where the list cuts a name too long to show whole.
QString listedLine(const QByteArray& name)
{
    // The cut counts UTF-16 units of the decoded name, not bytes of the file: 100,000 times "ž" is
    // 200,000 bytes but 100,000 units.
    QString shown = QString::fromUtf8(name);
    if (shown.size() > LongestWholeListedName)
        shown = shown.first(LongestWholeListedName) + NameGoesOn;
    return shown + QStringLiteral(" 1990 Žena Rodina");
}

// Writes to the working folder, so it may run only after init() has made that the scratch folder.
// A failed check here returns from this helper alone; the calling test goes on, already marked as
// failed.
void writeDiary(const QByteArray& bytes)
{
    // Opened without QIODevice::Text, so "\r\n" reaches the disk as given. The file is closed on
    // return, before a test clicks a button that reads it.
    QFile file(QStringLiteral("diar.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Names numbered in order, each piece repeated to about length bytes.
QList<QByteArray> numberedNames(int count, const QByteArray& piece, qsizetype length)
{
    // The division drops the remainder: for 32767 and a piece of 8 bytes it gives 4095 repeats, so
    // 32760 bytes after the number. The leading number makes each name differ, so persons listed
    // in a wrong order are noticed.
    QList<QByteArray> names;
    for (int i = 1; i <= count; ++i)
        names << QByteArray::number(i) + piece.repeated(int(length / piece.size()));
    return names;
}

} // namespace

// Drives the buttons of a window that each test gets fresh: Button2 saves diar.txt, Button3 loads
// it and Button4 writes export.csv. BoxAnswerer takes the answers in the order the boxes appear
// and keeps what each box showed in seen, so a test checks both the texts and that no extra box
// came up. The persons are checked twice, in the list through listed() and in the table through
// Pocet.
class TestFileButtons : public WindowFixture
{
    Q_OBJECT

private slots:
    // Qt Test finds init() and cleanup() by name and runs them around each test function, once per
    // data row.
    void init();
    void cleanup();

    void saveThenLoadGivesSamePersons();
    void exportWritesFileAndTellsSo();
    void emptyDiarySavesAndExportsEmptyFiles();
    void missingFileIsReported();
    // Qt Test pairs a test with its rows by the _data suffix, so the two must be renamed together.
    void longNamesAreListed_data();
    void longNamesAreListed();
    void badYearInFileKeepsPersonsBefore_data();
    void badYearInFileKeepsPersonsBefore();
    void oversizedFileChangesNothing_data();
    void oversizedFileChangesNothing();
#ifndef Q_OS_WIN // files of /proc fail their reads; Windows has no such files to link to
    void failedReadKeepsList_data();
    void failedReadKeepsList();
#endif
    void leadingByteOrderMarkIsListed();
    void lockedFileShowsErrorNotConfirmation();
#ifndef Q_OS_WIN // Windows has no named pipe in a folder
    void nodesThatAreNotFilesShowTheirCause();
#endif
};

void TestFileButtons::init()
{
    // When a check in init() fails, Qt Test does not run the test body, so the tests may rely on
    // the window and the folder.
    QVERIFY(openWindowInScratchFolder(dir, form));
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
}

void TestFileButtons::cleanup()
{
    // Runs after a failed test too, so its files do not reach the next one.
    closeWindowAndScratchFolder(dir, form);
}

void TestFileButtons::saveThenLoadGivesSamePersons()
{
    // The three cover a name outside ASCII, an empty name and a negative year. The list as shown
    // now is what the load must bring back.
    add("Ján Kováč", "1995", Sex::Man);
    add("Eva", "1993", Sex::Woman);
    add("", "-12", Sex::Woman);
    const QStringList shown = listed();

    // The first answer closes the save's confirmation, the second agrees to the load made later
    // from the new window.
    BoxAnswerer boxes({BoxAnswerer::PressOk, "Nacitaj"});
    click("Button2");
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].text, QStringLiteral("Diar ulozeny - diar.txt"));
    QCOMPARE(boxes.seen[0].icon, QMessageBox::NoIcon);
    QCOMPARE(boxes.seen[0].textFormat, Qt::PlainText);
    QCOMPARE(boxes.seen[0].buttons, QList{QMessageBox::Ok});
    // An empty name still takes its own line; without it the record would have four lines and the
    // reader would take the year for the name.
    QCOMPARE(readAll("diar.txt"), QByteArray("Ján Kováč\r\n1995\r\nmuz\r\nnie\r\nnie\r\n"
                                             "Eva\r\n1993\r\nzena\r\nnie\r\nnie\r\n"
                                             "\r\n-12\r\nzena\r\nnie\r\nnie\r\n"));

    // A new run: typing in the list view is not part of the diary.
    form = std::make_unique<TForm1>();
    add("Other", "2000", Sex::Man);
    c<QPlainTextEdit>("Memo1")->appendPlainText(QStringLiteral("typed by hand"));
    click("Button3");
    QCOMPARE(listed(), shown);
    QCOMPARE(Pocet, 3);
    // A load that succeeds says nothing; it asked first, as "Other" was not saved.
    QCOMPARE(boxes.seen.size(), 2);
    QCOMPARE(boxes.seen[1].text, LoadQuestion);
    QCOMPARE(c<QLineEdit>("Edit1")->text(), QString());

    // A second load must replace the three persons, not add to them and make six.
    click("Button3");
    QCOMPARE(listed(), shown);
}

void TestFileButtons::exportWritesFileAndTellsSo()
{
    add("Eva", "1993", Sex::Woman);
    // The semicolon inside the name goes into the export as it is, without quotes.
    add("a;b", "1994", Sex::Man);
    BoxAnswerer boxes;
    click("Button4");
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].text, QStringLiteral("Vyexportovane do export.csv"));
    QCOMPARE(readAll("export.csv"),
             QByteArray("Eva;1993;zena;nie;nie;\r\na;b;1994;muz;nie;nie;\r\n"));
    QCOMPARE(Pocet, 2);
}

void TestFileButtons::emptyDiarySavesAndExportsEmptyFiles()
{
    BoxAnswerer boxes({BoxAnswerer::PressOk, BoxAnswerer::PressOk, "Nacitaj"});
    click("Button2");
    click("Button4");
    QCOMPARE(boxes.seen.size(), 2);
    // readAll() gives "<missing>" for a file that is not there, so an empty result shows that the
    // file was made.
    QCOMPARE(readAll("diar.txt"), QByteArray());
    QCOMPARE(readAll("export.csv"), QByteArray());

    // Eva is unsaved, so the load asks first. An empty file is then a valid diary of nobody, and
    // it clears the list without an error.
    add("Eva", "1993", Sex::Woman);
    click("Button3");
    QCOMPARE(boxes.seen.size(), 3);
    QCOMPARE(listed(), QStringList());
    QCOMPARE(Pocet, 0);
}

void TestFileButtons::missingFileIsReported()
{
    add("Eva", "1993", Sex::Woman);
    // The one box expected is the notice: a missing file is reported without first asking about
    // the unsaved Eva.
    BoxAnswerer boxes;
    click("Button3");
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].text, QStringLiteral("Subor diar.txt nenajdeny."));
    QCOMPARE(boxes.seen[0].icon, QMessageBox::NoIcon);
    QCOMPARE(listed(), QStringList{"Eva 1993 Žena"});
    QCOMPARE(Pocet, 1);
}

void TestFileButtons::longNamesAreListed_data()
{
    // Each row ends with a long name, as the test needs a last line that wraps. Names without
    // spaces can wrap only inside a word.
    QTest::addColumn<QList<QByteArray>>("names");
    QTest::newRow("100 x 32767 letters") << numberedNames(100, "abcdefgh", 32767);
    QTest::newRow("100 x 32767 in words") << numberedNames(100, "abcdefg ", 32767);
    QTest::newRow("one of 1 MiB") << numberedNames(1, "abcdefghijklmnop", 1 << 20);
    QTest::newRow("short and long, not ASCII") << QList<QByteArray>{
        "Eva", QByteArray("Ján Kováč ").repeated(7000), "", QByteArray("ž").repeated(100'000)};
}

void TestFileButtons::longNamesAreListed()
{
    QFETCH(QList<QByteArray>, names);
    QByteArray bytes;
    QStringList lines;
    // The file and the expected lines grow together, so their orders match.
    for (const QByteArray& name : names) {
        bytes += personRecord(name);
        lines << listedLine(name);
    }
    writeDiary(bytes);
    add("Before", "2000", Sex::Man);

    BoxAnswerer boxes({"Nacitaj"});
    click("Button3");
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].text, LoadQuestion);
    QCOMPARE(Pocet, names.size());
    const QStringList shown = listed();
    QCOMPARE(shown.size(), lines.size());
    QVERIFY(shown == lines); // not QCOMPARE: it would print megabytes

    // The last line is in view, wrapped within the view's width with nothing left out.
    QCoreApplication::processEvents();
    auto* memo = c<QPlainTextEdit>("Memo1");
    const QTextBlock last = memo->document()->lastBlock();
    const QTextLayout* layout = last.layout();
    QVERIFY(layout->lineCount() > 1);
    int laidOut = 0;
    for (int i = 0; i < layout->lineCount(); ++i) {
        // A wider line would run past the view's edge.
        QVERIFY(layout->lineAt(i).naturalTextWidth() <= memo->viewport()->width());
        laidOut += layout->lineAt(i).textLength();
    }
    QCOMPARE(laidOut, last.length() - 1); // length() counts the block's end
}

void TestFileButtons::badYearInFileKeepsPersonsBefore_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("before");
    QTest::newRow("after one person")
        << readAll(QStringLiteral(FIXTURES_DIR "/empty_year_line.txt"))
        << QStringList{"Eva 1993 Žena"};
    const QList<QByteArray> names = numberedNames(2, "abcdefgh", 100'000);
    // The year "19x5" stops the load at the third person; the two before it must stay.
    QTest::newRow("after two long names")
        << personRecord(names[0]) + personRecord(names[1]) + "Jan\r\n19x5\r\nmuz\r\n"
        << QStringList{listedLine(names[0]), listedLine(names[1])};
}

void TestFileButtons::badYearInFileKeepsPersonsBefore()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, before);
    writeDiary(bytes);
    add("Old", "2000", Sex::Man);

    // The persons read are listed by the time the error shows.
    BoxAnswerer boxes({"Nacitaj"});
    QStringList shownWithError;
    // Each box that calls this overwrites the copy, so the one left is from the last box, the
    // error.
    boxes.whileOpen = [&] { shownWithError = listed(); };
    click("Button3");
    QCOMPARE(boxes.seen.size(), 2);
    QCOMPARE(boxes.seen[0].text, LoadQuestion);
    QCOMPARE(boxes.seen[1].text, QStringLiteral("Invalid input."));
    QCOMPARE(boxes.seen[1].icon, QMessageBox::Critical);
    QVERIFY(shownWithError == before);
    QVERIFY(listed() == before);
    QCOMPARE(Pocet, before.size());
}

void TestFileButtons::oversizedFileChangesNothing_data()
{
    QTest::addColumn<qint64>("size");
    // The smallest size that must be refused. 2 GiB is one more than a signed 32-bit number holds,
    // and 8 GiB cut to 32 bits would be 0 and pass for an empty file.
    QTest::newRow("one byte over the limit") << MaxDiaryFileSize + 1;
    QTest::newRow("2 GiB") << (qint64{2} << 30);
    QTest::newRow("8 GiB") << (qint64{8} << 30);
}

void TestFileButtons::oversizedFileChangesNothing()
{
    QFETCH(qint64, size);
    add("Eva", "1993", Sex::Woman);
    // Sparse: a person, then zeros.
    writeDiary(personRecord("Big"));
    // The file starts with a valid person, so a load that took in records before refusing the size
    // would show "Big".
    QVERIFY(QFile::resize(QStringLiteral("diar.txt"), size));

    BoxAnswerer boxes({"Nacitaj"});
    click("Button3");
    QCOMPARE(boxes.seen.size(), 2);
    QCOMPARE(boxes.seen[1].text, QStringLiteral("File too large."));
    QCOMPARE(boxes.seen[1].icon, QMessageBox::Critical);
    QCOMPARE(listed(), QStringList{"Eva 1993 Žena"});
    QCOMPARE(Pocet, 1);
    QCOMPARE(Osoby[1].Meno, QByteArray("Eva"));
}

#ifndef Q_OS_WIN
// Files of /proc report a size of 0, so a look at the size alone lets both through; the failure
// comes only while reading.
void TestFileButtons::failedReadKeepsList_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("message");
    QTest::newRow("read error") << "/proc/self/mem"
                                << "Input/output error.";
    QTest::newRow("streams past the limit") << "/proc/self/pagemap"
                                            << "File too large.";
}

void TestFileButtons::failedReadKeepsList()
{
    QFETCH(QString, target);
    QFETCH(QString, message);
    add("Eva", "1993", Sex::Woman);
    QVERIFY(QFile::link(target, QStringLiteral("diar.txt")));

    BoxAnswerer boxes({"Nacitaj"}); // the load goes on over the unsaved person
    click("Button3");
    QCOMPARE(boxes.seen.size(), 2);
    QCOMPARE(boxes.seen[1].text, message);
    QCOMPARE(listed(), QStringList{"Eva 1993 Žena"});
    QCOMPARE(Pocet, 1);
}
#endif

void TestFileButtons::leadingByteOrderMarkIsListed()
{
    // The literal is split because "E" is a hex digit and would otherwise be taken into the escape
    // \xBF.
    writeDiary(personRecord("\xEF\xBB\xBF"
                            "Eva") +
               personRecord("\xEF\xBB\xBF"));
    click("Button3");
    // The mark stays part of the name, even where it is the whole name.
    QCOMPARE(listed(),
             QStringList({u"\uFEFFEva 1990 Žena Rodina"_qs, u"\uFEFF 1990 Žena Rodina"_qs}));
}

void TestFileButtons::lockedFileShowsErrorNotConfirmation()
{
    add("Eva", "1993", Sex::Woman);
    writeFile(QStringLiteral("diar.txt"), "Old\r\n1\r\nmuz\r\nano\r\nano\r\n");
    auto other = std::make_unique<LockHolder>(QStringLiteral("diar.txt"), ExclusiveLock);
    QVERIFY(other->holding);

    // The file holds another diary, and the persons are not saved: each asks first.
    BoxAnswerer boxes({"Prepis", BoxAnswerer::PressOk, "Nacitaj"});
    click("Button2");
    click("Button3");
    other.reset(); // on Windows its hold without sharing refuses the test's read too
    QCOMPARE(boxes.seen.size(), 4);
    QCOMPARE(boxes.seen[1].text, QStringLiteral("Access denied."));
    QCOMPARE(boxes.seen[2].text, LoadQuestion);
    QCOMPARE(boxes.seen[3].text, QStringLiteral("Access denied."));
    QCOMPARE(readAll("diar.txt"), QByteArray("Old\r\n1\r\nmuz\r\nano\r\nano\r\n"));
    QCOMPARE(listed(), QStringList{"Eva 1993 Žena"});
}

#ifndef Q_OS_WIN
void TestFileButtons::nodesThatAreNotFilesShowTheirCause()
{
    add("Eva", "1993", Sex::Woman);
    QCOMPARE(::mkfifo("diar.txt", 0666), 0);
    QVERIFY(QDir().mkdir("export.csv"));

    BoxAnswerer boxes;
    click("Button3"); // must not wait for a writer to the pipe
    click("Button2");
    click("Button4");
    // Three boxes mean that no question came before an error, though Eva is unsaved.
    QCOMPARE(boxes.seen.size(), 3);
    QCOMPARE(boxes.seen[0].text, QStringLiteral("Is a named pipe."));
    QCOMPARE(boxes.seen[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes.seen[1].text, QStringLiteral("Is a named pipe."));
    QCOMPARE(boxes.seen[2].text, QStringLiteral("Is a directory."));
    QCOMPARE(listed(), QStringList{"Eva 1993 Žena"});
    QCOMPARE(Pocet, 1);
    struct stat pipe = {};
    QCOMPARE(::stat("diar.txt", &pipe), 0);
    // A save that put a new file at the name would have left a regular file here.
    QVERIFY(S_ISFIFO(pipe.st_mode));
    QVERIFY(QFileInfo("export.csv").isDir());
    // No hidden file left by the writer (the unsaved Eva is kept in the state folder).
    QCOMPARE(
        QDir().entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        QStringList({"diar.txt", "export.csv"}));
}
#endif

VAVODADO_TEST_MAIN(TestFileButtons)
#include "tst_filebuttons.moc"
