// "Uloz", "Nacitaj" and "Export" on the real window, in a scratch working folder.

#include "boxes.h"
#include "filecontents.h"
#include "osoba.h"
#include "unit1.h"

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
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

class TestFileButtons : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<TForm1> form;

    template <typename T = QWidget> T* c(const char* name)
    {
        return form->findChild<T*>(QLatin1String(name));
    }

    void click(const char* button) { QTest::mouseClick(c(button), Qt::LeftButton); }
    QStringList listed() const;
    void add(const QString& name, const QString& year, bool woman);

private slots:
    void init();
    void cleanup();

    void saveThenLoadGivesSamePersons();
    void exportWritesFileAndTellsSo();
    void emptyDiarySavesAndExportsEmptyFiles();
    void missingFileIsReported();
    void badYearInFileKeepsPersonsBefore();
    void lockedFileShowsErrorNotConfirmation();
    void nodesThatAreNotFilesShowTheirCause();
};

void TestFileButtons::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir::setCurrent(dir->path()));
    Pocet = 0;
    form = std::make_unique<TForm1>();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
}

void TestFileButtons::cleanup()
{
    form.reset();
    QDir::setCurrent(QDir::tempPath());
    dir.reset();
}

QStringList TestFileButtons::listed() const
{
    const QString text = form->findChild<QPlainTextEdit*>(QStringLiteral("Memo1"))->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

void TestFileButtons::add(const QString& name, const QString& year, bool woman)
{
    c<QLineEdit>("Edit1")->setText(name);
    c<QComboBox>("ComboBox1")->setEditText(year);
    c<QRadioButton>(woman ? "RadioButton2" : "RadioButton1")->setChecked(true);
    click("Button1");
}

void TestFileButtons::saveThenLoadGivesSamePersons()
{
    add("Ján Kováč", "1995", false);
    add("Eva", "1993", true);
    add("", "-12", true);
    const QStringList shown = listed();

    BoxAnswerer boxes;
    click("Button2");
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].text, QStringLiteral("Diar ulozeny - diar.txt"));
    QCOMPARE(boxes.seen[0].icon, QMessageBox::NoIcon);
    QCOMPARE(boxes.seen[0].textFormat, Qt::PlainText);
    QCOMPARE(boxes.seen[0].buttons, QList{QMessageBox::Ok});
    QCOMPARE(readAll("diar.txt"), QByteArray("Ján Kováč\r\n1995\r\nmuz\r\nnie\r\nnie\r\n"
                                             "Eva\r\n1993\r\nzena\r\nnie\r\nnie\r\n"
                                             "\r\n-12\r\nzena\r\nnie\r\nnie\r\n"));

    // A new run: typing in the list view is not part of the diary.
    form = std::make_unique<TForm1>();
    add("Other", "2000", false);
    c<QPlainTextEdit>("Memo1")->appendPlainText(QStringLiteral("typed by hand"));
    click("Button3");
    QCOMPARE(listed(), shown);
    QCOMPARE(Pocet, 3);
    QCOMPARE(boxes.seen.size(), 1); // a load that succeeds says nothing
    QCOMPARE(c<QLineEdit>("Edit1")->text(), QString());

    click("Button3");
    QCOMPARE(listed(), shown);
}

void TestFileButtons::exportWritesFileAndTellsSo()
{
    add("Eva", "1993", true);
    add("a;b", "1994", false);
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
    BoxAnswerer boxes;
    click("Button2");
    click("Button4");
    QCOMPARE(boxes.seen.size(), 2);
    QCOMPARE(readAll("diar.txt"), QByteArray());
    QCOMPARE(readAll("export.csv"), QByteArray());

    add("Eva", "1993", true);
    click("Button3");
    QCOMPARE(listed(), QStringList());
    QCOMPARE(Pocet, 0);
}

void TestFileButtons::missingFileIsReported()
{
    add("Eva", "1993", true);
    BoxAnswerer boxes;
    click("Button3");
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].text, QStringLiteral("Subor diar.txt nenajdeny."));
    QCOMPARE(boxes.seen[0].icon, QMessageBox::NoIcon);
    QCOMPARE(listed(), QStringList{"Eva 1993 Žena"});
    QCOMPARE(Pocet, 1);
}

void TestFileButtons::badYearInFileKeepsPersonsBefore()
{
    QVERIFY(QFile::copy(QStringLiteral(FIXTURES_DIR "/empty_year_line.txt"), "diar.txt"));
    BoxAnswerer boxes;
    click("Button3");
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].text, QStringLiteral("Invalid input."));
    QCOMPARE(boxes.seen[0].icon, QMessageBox::Critical);
    QCOMPARE(listed(), QStringList{"Eva 1993 Žena"});
    QCOMPARE(Pocet, 1);
}

void TestFileButtons::lockedFileShowsErrorNotConfirmation()
{
    add("Eva", "1993", true);
    QFile old("diar.txt");
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("Old\r\n1\r\nmuz\r\nano\r\nano\r\n");
    old.flush();
    QCOMPARE(::flock(old.handle(), LOCK_EX | LOCK_NB), 0);

    BoxAnswerer boxes;
    click("Button2");
    click("Button3");
    QCOMPARE(boxes.seen.size(), 2);
    QCOMPARE(boxes.seen[0].text, QStringLiteral("Access denied."));
    QCOMPARE(boxes.seen[1].text, QStringLiteral("Access denied."));
    QCOMPARE(readAll("diar.txt"), QByteArray("Old\r\n1\r\nmuz\r\nano\r\nano\r\n"));
    QCOMPARE(listed(), QStringList{"Eva 1993 Žena"});
}

void TestFileButtons::nodesThatAreNotFilesShowTheirCause()
{
    add("Eva", "1993", true);
    QCOMPARE(::mkfifo("diar.txt", 0666), 0);
    QVERIFY(QDir().mkdir("export.csv"));

    BoxAnswerer boxes;
    click("Button3"); // must not wait for a writer to the pipe
    click("Button2");
    click("Button4");
    QCOMPARE(boxes.seen.size(), 3);
    QCOMPARE(boxes.seen[0].text, QStringLiteral("Is a named pipe."));
    QCOMPARE(boxes.seen[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes.seen[1].text, QStringLiteral("Is a named pipe."));
    QCOMPARE(boxes.seen[2].text, QStringLiteral("Is a directory."));
    QCOMPARE(listed(), QStringList{"Eva 1993 Žena"});
    QCOMPARE(Pocet, 1);
    struct stat pipe = {};
    QCOMPARE(::stat("diar.txt", &pipe), 0);
    QVERIFY(S_ISFIFO(pipe.st_mode));
    QVERIFY(QFileInfo("export.csv").isDir());
    QCOMPARE(
        QDir().entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        QStringList({"diar.txt", "export.csv"}));
}

QTEST_MAIN(TestFileButtons)
#include "tst_filebuttons.moc"
