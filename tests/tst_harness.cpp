// The test executables' own rules (testmain.h, boxes.h): a test that the program ends, or that
// meets a box it did not expect, fails at once with exit code 1 and a "FAIL!" line naming it.
// Each case runs the small tests of Cases in a child process of this executable.

#include "application.h"
#include "boxes.h"
#include "descendants.h"
#include "filecontents.h"
#include "persons/errors.h"
#include "testmain.h"

#include <QApplication>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

namespace {

const QString Question = QStringLiteral("Nacitat diar?");
const QStringList QuestionButtons = {"Nacitaj", "Zrus"};

QString ask()
{
    return Ask(Question, QuestionButtons, QStringLiteral("Zrus"));
}

void failingHandler()
{
    runGuarded([] { throw DiaryError("Disk je plny"); });
}

} // namespace

// The tests a child runs, one at a time, each ending as its name says.
class Cases : public QObject
{
    Q_OBJECT

private slots:
    void answered()
    {
        BoxAnswerer boxes({"Nacitaj", BoxAnswerer::PressOk});
        QCOMPARE(ask(), QStringLiteral("Nacitaj"));
        failingHandler();
        QCOMPARE(boxes.seen.size(), 2);
    }

    // Cancel in the error box ends the program.
    void programEnds()
    {
        BoxAnswerer boxes(BoxAnswerer::PressCancel);
        failingHandler();
    }

    // The same in a handler that runs inside another box's event loop, where the program's
    // ending ends every running loop rather than the process.
    void programEndsInsideBox()
    {
        BoxAnswerer boxes({"Zrus"});
        boxes.whileOpen = [] {
            BoxAnswerer inner(BoxAnswerer::PressCancel);
            failingHandler();
        };
        ask();
    }

    void exits() { std::exit(0); }

    // QCoreApplication::exit() outside any loop: the next box's loop returns at once.
    void quitsBeforeBox()
    {
        BoxAnswerer boxes;
        QCoreApplication::exit(0);
        ShowMessage(QStringLiteral("Diar ulozeny"));
    }

    // A box no answerer was set up for, while a helper process writes to the same standard
    // error: the helper must not outlive the test.
    void noAnswer()
    {
        QProcess helper;
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
#ifdef Q_OS_WIN // Windows has no sleep; a pause waits on its input, which stays open
        helper.start(QStringLiteral("cmd"), {QStringLiteral("/c"), QStringLiteral("pause")});
#else
        helper.start(QStringLiteral("sleep"), {QStringLiteral("60")});
#endif
        QVERIFY(helper.waitForStarted());
        std::printf("helper %lld\n", helper.processId());
        std::fflush(stdout);
        ShowMessage(QStringLiteral("Diar ulozeny"));
    }

    void skipped()
    {
        QSKIP("needs what this machine lacks");
    }
    void skippedAsIntended()
    {
        QSKIP("needs what the CI machine lacks");
    }

    void missingButton_data()
    {
        QTest::addColumn<QString>("reply"); // as BoxAnswerer::Reply::fromWord() reads it
        QTest::addColumn<bool>("question"); // or the plain message box
        QTest::newRow("OK in a question") << "Ok" << true;
        QTest::newRow("Cancel in the message box") << "Cancel" << false;
        QTest::newRow("a button the question lacks") << "Prepis" << true;
    }

    void missingButton()
    {
        QFETCH(QString, reply);
        QFETCH(bool, question);
        BoxAnswerer boxes({BoxAnswerer::Reply::fromWord(reply)});
        if (question)
            ask();
        else
            ShowMessage(QStringLiteral("Diar ulozeny"));
    }
};

class TestHarness : public QObject
{
    Q_OBJECT

private slots:
    void endsAtOnce_data();
    void endsAtOnce();
    void skipsOnCi_data();
    void skipsOnCi();
};

void TestHarness::endsAtOnce_data()
{
    QTest::addColumn<QString>("testCase"); // as the command line names it
    QTest::addColumn<int>("exitCode");
    // The failure line's start, and what else it holds (the box's text); empty: none.
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("box");
    QTest::newRow("every box answered") << "answered" << 0 << ""
                                        << "";
    QTest::newRow("the program's ending")
        << "programEnds" << 1 << "FAIL!  : Cases::programEnds() The program ended here"
        << "Disk je plny.";
    QTest::newRow("the program's ending inside a box")
        << "programEndsInsideBox" << 1
        << "FAIL!  : Cases::programEndsInsideBox() The program ended here"
        << "Disk je plny.";
    QTest::newRow("std::exit") << "exits" << 1 << "FAIL!  : Cases::exits() "
                               << "";
    QTest::newRow("a box after QCoreApplication::exit")
        << "quitsBeforeBox" << 1 << "FAIL!  : Cases::quitsBeforeBox() "
        << "Diar ulozeny";
    QTest::newRow("a box with no answer set up") << "noAnswer" << 1 << "FAIL!  : Cases::noAnswer() "
                                                 << "Diar ulozeny";
    QTest::newRow("no OK in the question")
        << "missingButton:OK in a question" << 1
        << "FAIL!  : Cases::missingButton(OK in a question) " << Question;
    QTest::newRow("no Cancel in the message box")
        << "missingButton:Cancel in the message box" << 1
        << "FAIL!  : Cases::missingButton(Cancel in the message box) "
        << "Diar ulozeny";
    QTest::newRow("no such button in the question")
        << "missingButton:a button the question lacks" << 1
        << "FAIL!  : Cases::missingButton(a button the question lacks) " << Question;
}

void TestHarness::endsAtOnce()
{
    QFETCH(QString, testCase);
    QFETCH(int, exitCode);
    QFETCH(QString, failure);
    QFETCH(QString, box);
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--cases"), testCase});
    QVERIFY(child.waitForFinished(20000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), exitCode);
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split('\n');
    const QStringList failed = lines.filter(QStringLiteral("FAIL!"));
    if (failure.isEmpty()) {
        QCOMPARE(failed, QStringList());
        QVERIFY(!lines.filter(QStringLiteral("Totals: ")).isEmpty());
        return;
    }
    QCOMPARE(failed.size(), 1);
    QVERIFY2(failed[0].startsWith(failure), qPrintable(failed[0]));
    QVERIFY2(box.isEmpty() || failed[0].contains('"' + box + '"'), qPrintable(failed[0]));
    QCOMPARE(lines.filter(QStringLiteral("Totals: ")), QStringList());

    // A process the test started is gone with it (or only waits to be reaped).
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("helper ")))
            QTRY_VERIFY(processHasEnded(line.mid(7).toLongLong()));
    }
}

void TestHarness::skipsOnCi_data()
{
    QTest::addColumn<QString>("testCase");
    QTest::addColumn<QByteArray>("ci"); // CI's value; empty: unset
    QTest::addColumn<QString>("failure");
    QTest::newRow("off CI: a skip passes") << "skipped" << QByteArray() << "";
    QTest::newRow("CI=false: a skip passes") << "skipped" << QByteArray("false") << "";
    QTest::newRow("on CI: a skip not on the list fails, with its reason")
        << "skipped" << QByteArray("true")
        << "FAIL!  : Cases::skipped() needs what this machine lacks (skipped on CI";
    QTest::newRow("on CI: an intended skip passes")
        << "skippedAsIntended" << QByteArray("true") << "";
}

// QtTest counts a skip as passed; on CI only the skips on the suite's list do.
void TestHarness::skipsOnCi()
{
    QFETCH(QString, testCase);
    QFETCH(QByteArray, ci);
    QFETCH(QString, failure);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("CI"));
    if (!ci.isEmpty())
        environment.insert(QStringLiteral("CI"), QString::fromUtf8(ci));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--cases"), testCase});
    QVERIFY(child.waitForFinished(20000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split('\n');
    QCOMPARE(lines.filter(QStringLiteral("SKIP   : Cases::") + testCase).size(), 1);
    const QStringList failed = lines.filter(QStringLiteral("FAIL!"));
    QCOMPARE(child.exitCode(), failure.isEmpty() ? 0 : 1);
    QCOMPARE(failed.size(), failure.isEmpty() ? 0 : 1);
    if (!failure.isEmpty())
        QVERIFY2(failed[0].startsWith(failure), qPrintable(failed[0]));
}

int main(int argc, char** argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--cases") == 0) {
        QApplication app(argc, argv);
        Cases cases;
        char* selected[] = {argv[0], argv[2]};
        return runWindowTests(&cases, 2, selected);
    }
    QApplication app(argc, argv);
    TestHarness test;
    return runWindowTests(&test, argc, argv);
}

#include "tst_harness.moc"
