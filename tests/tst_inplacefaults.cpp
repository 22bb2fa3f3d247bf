// A save in place (the file has a second hard link) that stops or is held midway, played on
// tests/diarytool under strace: one of its calls failed or interrupted, or held while another
// program that ignores the locks changes the file. Each case runs first without the fault,
// and finds there the call to fail or hold.

#include "filecontents.h"
#include "posix/childprocess.h"
#include "posix/tracedtool.h"
#include "testmain.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray SmallDiary = "Old\r\n1950\r\nmuz\r\nano\r\nano\r\n";
const QByteArray LargeOld(200000, 'o');
// Three names of 40000 bytes: about 120 kB, in three writes, and less than LargeOld.
const QStringList ThreeWrites = {"3", "40000"};
const QString Changed = QStringLiteral("File changed by another program");

// What another program does to the file while the save is held.
enum class Change { None, Touch, Cut, Grow };

// The file's size and the blocks it holds, reserved ones past its end included.
QByteArray sizeAndBlocks(const QString& path)
{
    struct stat status = {};
    if (::stat(encoded(path).constData(), &status) != 0)
        return "<missing>";
    return "size " + QByteArray::number(qint64(status.st_size)) + ", blocks " +
           QByteArray::number(qint64(status.st_blocks));
}

// What the file holds, told by the old and the new content, for a comparison to show.
QByteArray contentTold(const QByteArray& bytes, const QByteArray& old, const QByteArray& fresh)
{
    if (bytes == old)
        return "the old content";
    if (bytes == fresh)
        return "the new content";
    qsizetype same = 0;
    while (same < bytes.size() && same < fresh.size() && bytes[same] == fresh[same])
        ++same;
    return "mixed: " + QByteArray::number(bytes.size()) + " bytes, the first " +
           QByteArray::number(same) + " of the new content" +
           (bytes.size() > fresh.size() && bytes.sliced(fresh.size()) == old.sliced(fresh.size())
                ? ", then the old tail"
                : "");
}

void act(Change change, const QString& file)
{
    const QByteArray at = encoded(file);
    switch (change) {
    case Change::None:
        return;
    case Change::Touch:
        QCOMPARE(::utimensat(AT_FDCWD, at.constData(), nullptr, 0), 0);
        return;
    case Change::Cut:
        QCOMPARE(::truncate(at.constData(), QFileInfo(file).size() / 2), 0);
        return;
    case Change::Grow: {
        QFile grown(file);
        QVERIFY(grown.open(QIODevice::Append));
        QCOMPARE(grown.write("grown"), 5);
        return;
    }
    }
}

} // namespace

class TestInPlaceFaults : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;

    QString file() const { return dir->filePath(QStringLiteral("diar.txt")); }
    QString log() const { return dir->filePath(QStringLiteral("trace")); }
    void prepare(const QByteArray& old);

private slots:
    void initTestCase();
    void init();

    void reservationGivenBack_data();
    void reservationGivenBack();
    void noMixedContent_data();
    void noMixedContent();
    void changeBeforeFirstByte_data();
    void changeBeforeFirstByte();
};

void TestInPlaceFaults::initTestCase()
{
    if (!straceWorks())
        QSKIP("needs strace, allowed to trace");
}

void TestInPlaceFaults::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

// The file holds old, and has a second hard link, so that a save writes it in place.
void TestInPlaceFaults::prepare(const QByteArray& old)
{
    const QString second = dir->filePath(QStringLiteral("second"));
    QFile::remove(file());
    QFile::remove(second);
    writeFile(file(), old);
    QCOMPARE(::link(encoded(file()).constData(), encoded(second).constData()), 0);
}

namespace {

// The calls of a save in place on the file, as the tests find them in a trace.
const QString TracedCalls = QStringLiteral("newfstatat,fallocate,pwrite64,ftruncate,fsync,pread64");

QStringList tracedOn(const QString& file)
{
    return {"-P", file, "-e", "trace=" + TracedCalls};
}

} // namespace

void TestInPlaceFaults::reservationGivenBack_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<Pick>("pick");
    QTest::addColumn<QString>("mark");
    QTest::addColumn<QString>("fault"); // for strace's inject=
    QTest::addColumn<Change>("change"); // made while the call is held
    QTest::addColumn<QByteArray>("outcome");

    // After the look that follows the reservation, before the first byte.
    QTest::newRow("touched before the first write")
        << "newfstatat" << Pick::LastBefore << "pwrite64"
        << "delay_enter=300000" << Change::Touch << Changed.toUtf8();
    QTest::newRow("the first write fails")
        << "pwrite64" << Pick::First << ""
        << "error=EIO" << Change::None << QByteArray(std::strerror(EIO));
}

// A small file saved over with about 8 MB: a save that stops after its reservation leaves the
// file as it was, its size and the blocks it holds too.
void TestInPlaceFaults::reservationGivenBack()
{
    QFETCH(QString, call);
    QFETCH(Pick, pick);
    QFETCH(QString, mark);
    QFETCH(QString, fault);
    QFETCH(Change, change);
    QFETCH(QByteArray, outcome);
    const QStringList tool = {"saveover", file(), "100", "80000"};

    prepare(SmallDiary);
    const ToolRun clean = runTool(tracedOn(file()), tool, log());
    QCOMPARE(clean.outcome, QByteArray("ok"));
    QCOMPARE(readAll(file()), clean.table);
    const TracedCall held = findInTrace(log(), call, pick, mark);
    QVERIFY2(held.when > 0, "the call was not traced");

    prepare(SmallDiary);
    const QByteArray before = sizeAndBlocks(file());
    const QString inject = QStringLiteral("inject=%1:%2:when=%3").arg(call, fault, held.whenText());
    const ToolRun run = runTool(
        tracedOn(file()) + QStringList{"-e", inject}, tool, log(), [&] { act(change, file()); },
        held.before);
    QCOMPARE(run.outcome, outcome);
    QCOMPARE(readAll(file()), SmallDiary);
    QCOMPARE(sizeAndBlocks(file()), before);
}

void TestInPlaceFaults::noMixedContent_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<Pick>("pick");
    QTest::addColumn<QString>("mark");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("retried"); // the save goes on and succeeds

    QTest::newRow("a look between two writes interrupted")
        << "newfstatat" << Pick::First << "pwrite64"
        << "EINTR" << true;
    // Not the device's failure (a security module's refusal, say).
    QTest::newRow("a look between two writes refused") << "newfstatat" << Pick::First << "pwrite64"
                                                       << "EACCES" << false;
    QTest::newRow("the cut of a shrinking save interrupted") << "ftruncate" << Pick::First << ""
                                                             << "EINTR" << true;
    QTest::newRow("the file's sync interrupted") << "fsync" << Pick::First << ""
                                                 << "EINTR" << true;
    QTest::newRow("the reservation interrupted") << "fallocate" << Pick::First << ""
                                                 << "EINTR" << true;
    QTest::newRow("a write interrupted") << "pwrite64" << Pick::First << ""
                                         << "EINTR" << true;
    QTest::newRow("the read back interrupted") << "pread64" << Pick::First << ""
                                               << "EINTR" << true;
}

// About 120 kB saved over 200 kB in three writes, with one call failed once: an interrupted
// call is made again and the save succeeds; a failure that is not the device's leaves the old
// content whole (a failed save) or the new one (saved, maybe with a failure after), never old
// and new bytes together.
void TestInPlaceFaults::noMixedContent()
{
    QFETCH(QString, call);
    QFETCH(Pick, pick);
    QFETCH(QString, mark);
    QFETCH(QString, error);
    QFETCH(bool, retried);
    const QStringList tool = QStringList{"saveover", file()} + ThreeWrites;

    prepare(LargeOld);
    const ToolRun clean = runTool(tracedOn(file()), tool, log());
    QCOMPARE(clean.outcome, QByteArray("ok"));
    const QByteArray fresh = clean.table;
    QCOMPARE(readAll(file()), fresh);
    const TracedCall failing = findInTrace(log(), call, pick, mark);
    QVERIFY2(failing.when > 0, "the call was not traced");

    prepare(LargeOld);
    const QString inject =
        QStringLiteral("inject=%1:error=%2:when=%3").arg(call, error, failing.whenText());
    const ToolRun run = runTool(tracedOn(file()) + QStringList{"-e", inject}, tool, log());
    const QByteArray left = readAll(file());
    if (retried) {
        QCOMPARE(contentTold(left, LargeOld, fresh), QByteArray("the new content"));
        QCOMPARE(run.outcome, QByteArray("ok"));
        return;
    }
    QVERIFY2(left == LargeOld || left == fresh, contentTold(left, LargeOld, fresh).constData());
    // A failed save left the old content; one that reports success, or a failure once its
    // content is at the name, the new one.
    QCOMPARE(run.exitCode, left == LargeOld ? 1 : run.outcome == "ok" ? 0 : 3);
}

void TestInPlaceFaults::changeBeforeFirstByte_data()
{
    QTest::addColumn<QString>("hold"); // the reservation held on its way in or out
    QTest::addColumn<Change>("change");

    QTest::newRow("grown before the reservation") << "delay_enter" << Change::Grow;
    QTest::newRow("cut during the reservation") << "delay_exit" << Change::Cut;
}

// A save over the file seen, held at its reservation while another program changes the file:
// it fails as changed by another program and leaves that program's content.
void TestInPlaceFaults::changeBeforeFirstByte()
{
    QFETCH(QString, hold);
    QFETCH(Change, change);
    const QStringList tool = QStringList{"saveover", file()} + ThreeWrites;

    prepare(LargeOld);
    const ToolRun clean = runTool(tracedOn(file()), tool, log());
    QCOMPARE(clean.outcome, QByteArray("ok"));
    QCOMPARE(readAll(file()), clean.table);
    const TracedCall reservation = findInTrace(log(), QStringLiteral("fallocate"), Pick::First);
    QVERIFY2(reservation.when > 0, "the reservation was not traced");

    prepare(LargeOld);
    QByteArray changed;
    const QString inject =
        QStringLiteral("inject=fallocate:%1=300000:when=%2").arg(hold, reservation.whenText());
    const ToolRun run = runTool(
        tracedOn(file()) + QStringList{"-e", inject}, tool, log(),
        [&] {
            act(change, file());
            changed = readAll(file());
        },
        reservation.before);
    QVERIFY(changed != LargeOld);
    QCOMPARE(run.outcome, Changed.toUtf8());
    QCOMPARE(readAll(file()), changed);
}

VAVODADO_GUILESS_TEST_MAIN(TestInPlaceFaults)
#include "tst_inplacefaults.moc"
