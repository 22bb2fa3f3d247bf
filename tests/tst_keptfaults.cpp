// The unsaved persons kept in the state folder while one system call of the keep fails
// (tests/diarytool keeping a growing table, as "Pridaj" does, under strace): the failed keep
// is reported and the set stays the program's own, whole, the only one; a signal interrupts
// nothing. Each run is first made without the fault.

#include "filecontents.h"
#include "kept/keptset.h"
#include "kept/statefolder.h"
#include "posix/childprocess.h"
#include "posix/tracedtool.h"
#include "testmain.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <memory>

namespace {

constexpr int Keeps = 4;

// What a run said: each keep's outcome, then the sets in the state folder.
struct KeepRun
{
    QStringList outcomes;
    QStringList sets;
};

KeepRun keepRun(const ToolRun& run)
{
    KeepRun said;
    const QStringList lines =
        QString::fromUtf8(run.outcome + '\n' + run.table).split('\n', Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("set: ")))
            said.sets << line.mid(5);
        else
            said.outcomes << line;
    }
    return said;
}

// The trace's lines, each keep's apart: the first from the set's making (the state folder is
// opened before), each one ending where the tool writes its outcome.
QList<QList<QByteArray>> keepsInTrace(const QString& log)
{
    QList<QList<QByteArray>> keeps;
    bool begun = false;
    QList<QByteArray> keep;
    for (const QByteArray& line : readAll(log).split('\n')) {
        begun = begun || line.contains(" mkdirat(");
        if (!begun)
            continue;
        if (line.contains(" write(1, ")) {
            keeps << keep;
            keep.clear();
        } else {
            keep << line;
        }
    }
    return keeps;
}

// The trace's lines before the first keep's, counted as strace counts a call.
int callsBefore(const QString& log, const QByteArray& start)
{
    int count = 0;
    for (const QByteArray& line : readAll(log).split('\n')) {
        if (line.contains(" mkdirat("))
            break;
        count += line.contains(start) ? 1 : 0;
    }
    return count;
}

// strace's when= for the call in the keep (1 on) on the first line that holds lineHas, "%set"
// standing for the set's descriptor; keep 0: every second call from the first keep's first to
// the last keep's last. Empty where the clean run made no such call.
QString occurrence(const QString& log, const QString& call, int keep, QByteArray lineHas)
{
    const QByteArray start = ' ' + call.toLatin1() + '(';
    const QList<QList<QByteArray>> keeps = keepsInTrace(log);
    int count = callsBefore(log, start);
    int first = 0;
    int last = 0;
    for (const QList<QByteArray>& lines : keeps) {
        for (const QByteArray& line : lines) {
            if (line.contains(" flock(") && lineHas.contains("%set"))
                lineHas.replace("%set", line.mid(line.indexOf("flock(") + 6).split(',').first());
            if (!line.contains(start))
                continue;
            ++count;
            const bool inKeep = keep == 0 || &lines == &keeps[keep - 1];
            if (inKeep && first == 0 && (keep == 0 || line.contains(lineHas)))
                first = count;
            if (keep == 0)
                last = count;
        }
    }
    if (first == 0)
        return {};
    return keep == 0 ? QStringLiteral("%1..%2+2").arg(first).arg(last) : QString::number(first);
}

} // namespace

class TestKeptFaults : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;   // the folder the tool starts in
    std::unique_ptr<QTemporaryDir> state; // XDG_STATE_HOME

    QString keptTable(const QStringList& sets) const
    {
        return sets.size() == 1 ? QString::fromUtf8(readAll(StateFolder::path() + '/' +
                                                            sets.first() + "/diar.txt"))
                                : QString();
    }

private slots:
    void initTestCase();
    void init();
    void keepUnderFault_data();
    void keepUnderFault();
};

void TestKeptFaults::initTestCase()
{
    if (!straceWorks())
        QSKIP("needs strace, allowed to trace");
}

void TestKeptFaults::init()
{
    dir = std::make_unique<QTemporaryDir>();
    state = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid() && state->isValid());
    qputenv("XDG_STATE_HOME", QFile::encodeName(state->path()));
    // Made before, so that the tool's calls are all the set's.
    QVERIFY(StateFolder::open(true));
}

void TestKeptFaults::keepUnderFault_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("keep");
    QTest::addColumn<QByteArray>("lineHas");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("outcomes");

    const QString eio = QString::fromUtf8(std::strerror(EIO));
    const QString ok = QStringLiteral("ok");
    // A look that fails says nothing of where the set is: that keep fails, the next one writes
    // into the same set.
    QTest::newRow("the look at the held set fails")
        << "newfstatat" << 2 << QByteArray("newfstatat(%set, \"\"") << "error=EIO"
        << QStringList{ok, eio, ok, ok};
    QTest::newRow("the look at the set's name fails")
        << "newfstatat" << 2 << QByteArray("AT_SYMLINK_NOFOLLOW") << "error=EIO"
        << QStringList{ok, eio, ok, ok};
    QTest::newRow("a write into the set fails") << "pwrite64" << 2 << QByteArray() << "error=ENOSPC"
                                                << QStringList{ok, "Disk Full", ok, ok};
    // The set made is removed: the next keep makes the one set.
    QTest::newRow("the description's write fails as the set is made")
        << "pwrite64" << 1 << QByteArray("priecinok") << "error=EIO"
        << QStringList{eio, ok, ok, ok};
    QTest::newRow("the file beside, there, cannot be opened")
        << "openat" << 3 << QByteArray("\"diar.txt.new\", O_WRONLY|") << "error=EACCES"
        << QStringList{ok, ok, "Access denied", ok};
    // Every second call interrupted by a signal: each is made again.
    for (const char* call : {"openat", "mkdirat", "fchmod", "flock", "pwrite64", "fsync",
                             "newfstatat", "renameat2", "renameat"})
        QTest::addRow("%s interrupted", call)
            << call << 0 << QByteArray() << "error=EINTR" << QStringList(Keeps, ok);
}

void TestKeptFaults::keepUnderFault()
{
    QFETCH(QString, call);
    QFETCH(int, keep);
    QFETCH(QByteArray, lineHas);
    QFETCH(QString, fault);
    QFETCH(QStringList, outcomes);

    const QString log = dir->filePath(QStringLiteral("trace.log"));
    const QStringList tool = {"keep", dir->path(), QString::number(Keeps)};
    const KeepRun clean = keepRun(runTool({}, tool, log));
    QCOMPARE(clean.outcomes, QStringList(Keeps, QStringLiteral("ok")));
    QCOMPARE(clean.sets.size(), 1);
    const QString table = keptTable(clean.sets);
    QVERIFY(!table.isEmpty());
    const QString when = occurrence(log, call, keep, lineHas);
    QVERIFY2(!when.isEmpty(), "the clean run made no such call");
    QVERIFY(QDir(StateFolder::path() + '/' + clean.sets.first()).removeRecursively());

    const KeepRun faulty = keepRun(
        runTool({"-e", QStringLiteral("inject=%1:%2:when=%3").arg(call, fault, when)}, tool, log));
    QCOMPARE(faulty.outcomes, outcomes);
    // One set, the program's own all along, whole.
    QCOMPARE(faulty.sets.size(), 1);
    QCOMPARE(keptTable(faulty.sets), table);
}

VAVODADO_GUILESS_TEST_MAIN(TestKeptFaults)
#include "tst_keptfaults.moc"
