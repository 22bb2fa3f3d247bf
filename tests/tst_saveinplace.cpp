// "Uloz" on the real window over a diar.txt that must be written in place (a second hard link):
// two saves in a row ask nothing, after "Nacitaj" and after "Prepis"; a change by another
// program in between brings the question back.

#include "boxes.h"
#include "filecontents.h"
#include "otherprogram.h"
#include "persons/osoba.h"
#include "scratchwindow.h"
#include "testmain.h"
#include "unit1.h"
#include "windowfixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString Saved = QStringLiteral("Diar ulozeny - diar.txt");
const QString Question = QStringLiteral("Subor diar.txt obsahuje iny diar. Prepisat ho?");
const QByteArray OldDiary = "Old\r\n1990\r\nzena\r\nano\r\nnie\r\n";

// Another program renames a person to a name of the same length, keeping the file's times
// (overwriteKeepingTimes()). False when a call failed.
bool renameKeepingTimes(const char* path, const QByteArray& from, const QByteArray& to)
{
    const QString file = QString::fromLocal8Bit(path);
    return overwriteKeepingTimes(file, readAll(file).replace(from, to));
}

} // namespace

class TestSaveInPlace : public WindowFixture
{
    Q_OBJECT

    QStringList boxesOfSave(const QList<BoxAnswerer::Reply>& replies);

private slots:
    void init();
    void cleanup();
    void savesTwiceWithoutAsking_data();
    void savesTwiceWithoutAsking();
};

void TestSaveInPlace::init()
{
    QVERIFY(openWindowInScratchFolder(dir, form));
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    writeFile(QStringLiteral("diar.txt"), OldDiary);
    QVERIFY(makeHardLink(QStringLiteral("diar.txt"), QStringLiteral("second")));
}

void TestSaveInPlace::cleanup()
{
    closeWindowAndScratchFolder(dir, form);
}

// The texts of the boxes one "Uloz" shows, answered with replies.
QStringList TestSaveInPlace::boxesOfSave(const QList<BoxAnswerer::Reply>& replies)
{
    BoxAnswerer boxes(replies);
    click("Button2");
    QStringList texts;
    for (const SeenBox& box : boxes.seen)
        texts << box.text;
    return texts;
}

void TestSaveInPlace::savesTwiceWithoutAsking_data()
{
    QTest::addColumn<bool>("loadFirst"); // "Nacitaj" first, or "Uloz" answered with "Prepis"
    QTest::newRow("after Nacitaj") << true;
    QTest::newRow("after Prepis") << false;
}

void TestSaveInPlace::savesTwiceWithoutAsking()
{
    QFETCH(bool, loadFirst);
    const QByteArray identity = identityOf(QStringLiteral("diar.txt"));
    if (loadFirst) {
        {
            BoxAnswerer none;
            click("Button3");
            QCOMPARE(none.seen.size(), 0);
        }
        add(QStringLiteral("Eva"), QStringLiteral("1993"), Sex::Woman);
        QCOMPARE(boxesOfSave({BoxAnswerer::PressOk}), QStringList{Saved});
    } else {
        add(QStringLiteral("Eva"), QStringLiteral("1993"), Sex::Woman);
        QCOMPARE(boxesOfSave({"Prepis", BoxAnswerer::PressOk}), QStringList({Question, Saved}));
    }
    add(QStringLiteral("Jana"), QStringLiteral("1993"), Sex::Woman);
    QCOMPARE(boxesOfSave({BoxAnswerer::PressOk}), QStringList{Saved});
    const QByteArray saved = readAll(QStringLiteral("diar.txt"));
    QVERIFY(saved.endsWith("Jana\r\n1993\r\nzena\r\nnie\r\nnie\r\n"));
    QCOMPARE(readAll(QStringLiteral("second")), saved);
    QCOMPARE(identityOf(QStringLiteral("diar.txt")), identity);

    // Beside it: another program's change, which keeps size and times, is asked about.
    QVERIFY(renameKeepingTimes("diar.txt", "Jana", "Jano"));
    const QByteArray changed = readAll(QStringLiteral("diar.txt"));
    QCOMPARE(changed.size(), saved.size());
    add(QStringLiteral("Zuzana"), QStringLiteral("1993"), Sex::Woman);
    QCOMPARE(boxesOfSave({"Zrus"}), QStringList{Question});
    QCOMPARE(readAll(QStringLiteral("diar.txt")), changed);
}

VAVODADO_TEST_MAIN(TestSaveInPlace)
#include "tst_saveinplace.moc"
