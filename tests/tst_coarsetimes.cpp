// A file system whose times count whole seconds (ext4 with 128-byte inodes, on a loop image the
// test makes and mounts): another program that changes diar.txt to another diary of the same
// size within the second of the program's own save leaves its size and times as they were, so
// only the content tells. The next "Uloz" on the real window asks before writing over it, and
// a save in place (diarytool under strace) that such a change follows after its read back does
// not report success.

#include "boxes.h"
#include "filecontents.h"
#include "persons/osoba.h"
#include "posix/childprocess.h"
#include "posix/tracedtool.h"
#include "testmain.h"
#include "unit1.h"
#include "windowfixture.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString Saved = QStringLiteral("Diar ulozeny - diar.txt");
const QString Question = QStringLiteral("Subor diar.txt obsahuje iny diar. Prepisat ho?");
const QByteArray OldDiary = "Old\r\n1950\r\nmuz\r\nano\r\nano\r\n";

// Everything the system tells of the file's content without reading it.
QByteArray stampOf(const QString& path)
{
    struct stat status = {};
    if (::stat(encoded(path).constData(), &status) != 0)
        return "<missing>";
    return QStringLiteral("inode %1 size %2 modified %3.%4 changed %5.%6")
        .arg(status.st_ino)
        .arg(status.st_size)
        .arg(status.st_mtim.tv_sec)
        .arg(status.st_mtim.tv_nsec)
        .arg(status.st_ctim.tv_sec)
        .arg(status.st_ctim.tv_nsec)
        .toUtf8();
}

// Which file it is and its times, but not its size.
QByteArray timesOf(const QString& path)
{
    const QByteArray stamp = stampOf(path);
    const qsizetype size = stamp.indexOf(" size ");
    return stamp.left(size) + stamp.mid(stamp.indexOf(' ', size + 6));
}

// Another program writes bytes of the file's size over it, without cutting it first.
bool overwrite(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.size() == bytes.size() && file.open(QIODevice::ReadWrite) &&
           file.write(bytes) == bytes.size();
}

// The same bytes with their first letter changed.
QByteArray anotherOfSameSize(QByteArray bytes)
{
    bytes[0] = bytes[0] == 'X' ? 'Y' : 'X';
    return bytes;
}

// Waits until a second of the clock has just begun, so that what follows within a few hundred
// milliseconds falls within one second of the file system's times.
void waitForFreshSecond()
{
    timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    QThread::usleep(std::uint64_t(1'000'000'000 - now.tv_nsec) / 1000 + 20'000);
}

bool succeeds(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    return process.waitForFinished() && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

} // namespace

class TestCoarseTimes : public WindowFixture
{
    Q_OBJECT

    QTemporaryDir imageDir;
    QString mountPoint;
    bool mounted = false;

    QString diary() const { return dir->filePath(QStringLiteral("diar.txt")); }
    QStringList boxesOfSave(const QList<BoxAnswerer::Reply>& replies = {});
    // A new window over an empty diary, shown, with Eva added; false when it was not shown.
    bool openWindowWithEva();

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void sameSizeChangeAsked_data();
    void sameSizeChangeAsked();
    void sizeChangeAfterReplaceAsked_data();
    void sizeChangeAfterReplaceAsked();
    void changedAfterReadBack();
};

void TestCoarseTimes::initTestCase()
{
    if (!isRoot())
        QSKIP("needs root, to mount a file system");
    const QString mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.ext4"),
                                                        {"/usr/sbin", "/sbin", "/usr/bin"});
    if (mkfs.isEmpty())
        QSKIP("needs mkfs.ext4");
    QVERIFY(imageDir.isValid());
    const QString image = imageDir.filePath(QStringLiteral("image"));
    mountPoint = imageDir.filePath(QStringLiteral("mounted"));
    QVERIFY(QDir().mkdir(mountPoint));
    QVERIFY(QFile(image).open(QIODevice::WriteOnly));
    QVERIFY(QFile(image).resize(qint64{16} * 1024 * 1024));
    QVERIFY(succeeds(mkfs, {"-q", "-F", "-I", "128", image}));
    mounted = succeeds(QStringLiteral("mount"), {"-o", "loop", image, mountPoint});
    if (!mounted)
        QSKIP("cannot mount a loop image here");
    const QString probe = mountPoint + QStringLiteral("/probe");
    writeFile(probe, "x");
    struct stat status = {};
    QCOMPARE(::stat(encoded(probe).constData(), &status), 0);
    QCOMPARE(status.st_mtim.tv_nsec, 0L); // whole seconds, or the cases below prove nothing
}

void TestCoarseTimes::cleanupTestCase()
{
    if (mounted)
        QVERIFY(succeeds(QStringLiteral("umount"), {mountPoint}));
}

void TestCoarseTimes::init()
{
    dir = std::make_unique<QTemporaryDir>(mountPoint + QStringLiteral("/test-XXXXXX"));
    QVERIFY(dir->isValid());
    QVERIFY(QDir::setCurrent(dir->path()));
}

void TestCoarseTimes::cleanup()
{
    form.reset();
    QDir::setCurrent(QDir::tempPath());
    dir.reset();
}

QStringList TestCoarseTimes::boxesOfSave(const QList<BoxAnswerer::Reply>& replies)
{
    BoxAnswerer boxes(replies);
    QTest::mouseClick(c("Button2"), Qt::LeftButton);
    QStringList texts;
    for (const SeenBox& box : boxes.seen)
        texts << box.text;
    return texts;
}

namespace {

// Both ways a save writes: a second hard link makes it write in place.
void saveWays()
{
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("rename way") << false;
    QTest::newRow("in place") << true;
}

} // namespace

bool TestCoarseTimes::openWindowWithEva()
{
    Pocet = 0;
    form = std::make_unique<TForm1>();
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get()))
        return false;
    add(QStringLiteral("Eva"));
    return true;
}

void TestCoarseTimes::sameSizeChangeAsked_data()
{
    saveWays();
}

// "Uloz" twice in a row asks nothing; with another program's change of the same size in
// between, within the second of the first save, the second asks, and "Zrus" keeps that
// program's diary.
void TestCoarseTimes::sameSizeChangeAsked()
{
    QFETCH(bool, inPlace);
    QVERIFY(openWindowWithEva());
    QCOMPARE(boxesOfSave(), QStringList{Saved});
    if (inPlace)
        QCOMPARE(::link("diar.txt", "second"), 0);

    waitForFreshSecond();
    QCOMPARE(boxesOfSave(), QStringList{Saved});
    QCOMPARE(boxesOfSave(), QStringList{Saved});

    waitForFreshSecond();
    QCOMPARE(boxesOfSave(), QStringList{Saved});
    const QByteArray seen = stampOf(diary());
    const QByteArray other = anotherOfSameSize(readAll(diary()));
    QVERIFY(overwrite(diary(), other));
    QCOMPARE(stampOf(diary()), seen); // nothing but the content tells
    QCOMPARE(boxesOfSave({"Zrus"}), QStringList{Question});
    QCOMPARE(readAll(diary()), other);
}

void TestCoarseTimes::sizeChangeAfterReplaceAsked_data()
{
    saveWays();
}

// "Uloz" over another diary asks, and "Prepis" saves. When another program writes a diary of
// another size while the question is open, within the second of the look (so the times stay as
// they were), the save does not write over it: it looks again and asks again, and "Zrus" keeps
// that program's diary.
void TestCoarseTimes::sizeChangeAfterReplaceAsked()
{
    QFETCH(bool, inPlace);
    QVERIFY(openWindowWithEva());
    writeFile(diary(), OldDiary);
    if (inPlace)
        QCOMPARE(::link("diar.txt", "second"), 0);
    QCOMPARE(boxesOfSave({"Prepis"}), QStringList({Question, Saved}));
    const QByteArray ours = readAll(diary());

    const QByteArray other = OldDiary + "Ina\r\n1960\r\nzena\r\nano\r\nnie\r\n";
    waitForFreshSecond();
    writeFile(diary(), OldDiary);
    const QByteArray seen = timesOf(diary());
    QByteArray afterChange;
    BoxAnswerer boxes({"Prepis", "Zrus"});
    boxes.whileOpen = [&] {
        if (!afterChange.isEmpty())
            return;
        writeFile(diary(), other);
        afterChange = timesOf(diary());
    };
    QTest::mouseClick(c("Button2"), Qt::LeftButton);
    QStringList texts;
    for (const SeenBox& box : boxes.seen)
        texts << box.text;
    // Only the size tells.
    QCOMPARE(afterChange, seen);
    QCOMPARE(texts, QStringList({Question, Question}));
    QCOMPARE(readAll(diary()), other);
    QVERIFY(ours != other);
}

// A save in place held just before its last look at the file, after its read back, while
// another program writes another diary of the same size within the same second: the save
// must not report success. Run first without the other program.
void TestCoarseTimes::changedAfterReadBack()
{
    if (!straceWorks())
        QSKIP("needs strace, allowed to trace");
    const QString second = dir->filePath(QStringLiteral("second"));
    const QString log = dir->filePath(QStringLiteral("trace"));
    const auto prepare = [&] {
        QFile::remove(diary());
        QFile::remove(second);
        writeFile(diary(), OldDiary);
        QCOMPARE(::link(encoded(diary()).constData(), encoded(second).constData()), 0);
    };
    const QStringList tool = {"saveover", diary()};
    const QStringList traced = {"-P", diary(), "-e", "trace=newfstatat,ftruncate,pread64"};

    prepare();
    const ToolRun clean = runTool(traced, tool, log);
    QCOMPARE(clean.outcome, QByteArray("ok"));
    QCOMPARE(readAll(diary()), clean.table);
    const TracedCall last = findInTrace(log, QStringLiteral("newfstatat"), Pick::LastOnDescriptor);
    QVERIFY2(last.when > 0, "the last look was not traced");

    prepare();
    const QByteArray other = anotherOfSameSize(clean.table);
    bool savedThere = false;
    QByteArray seen;
    QByteArray afterChange;
    waitForFreshSecond();
    const QString hold =
        QStringLiteral("inject=newfstatat:delay_enter=300000:when=%1").arg(last.when);
    const ToolRun run = runTool(
        traced + QStringList{"-e", hold}, tool, log,
        [&] {
            savedThere = readAll(diary()) == clean.table;
            seen = stampOf(diary());
            if (overwrite(diary(), other))
                afterChange = stampOf(diary());
        },
        last.before);
    QVERIFY(savedThere);
    QCOMPARE(afterChange, seen); // nothing but the content tells
    QCOMPARE(run.outcome, QByteArray("File changed by another program"));
    QCOMPARE(readAll(diary()), other);
}

VAVODADO_TEST_MAIN(TestCoarseTimes)
#include "tst_coarsetimes.moc"
