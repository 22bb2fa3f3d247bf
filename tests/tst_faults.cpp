// Each system call of a save, an export and a load fails in turn, with an error or a kill, in a
// process of its own run under strace (tests/diarytool). After each run the file is as the header
// comment of replacingfile.h promises, the message is one the program gives, and a failed load
// left the table as it was.
//
// The calls are not listed here: a run without faults is traced first, and every call it makes
// from its first look at the file on is failed at each of its occurrences.

#include "childprocess.h"
#include "filecontents.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <sys/stat.h>

namespace {

// How a faulty run ended: its first line (the message), or that it was killed.
struct Outcome
{
    bool killed = false;
    bool contentAtName = false; // the error came once the new content was at the name
    QByteArray message;
    QByteArray table; // the persons the tool held at its end, as diary records
};

// Calls that manage the process's memory and signals, not the file: failing them tests malloc.
const QStringList NotFileCalls = {
    "brk",      "mmap",  "munmap",       "mremap",         "madvise",
    "mprotect", "futex", "rt_sigaction", "rt_sigprocmask", "exit_group"};

// At most this many occurrences of one call are failed, the first ones and the last ones.
constexpr int MaxOccurrences = 12;

QByteArrayList knownMessages()
{
    return {"ok",
            "Disk Full",
            "Access denied",
            "File not found",
            "File too large",
            "File changed by another program",
            std::strerror(EIO),
            std::strerror(ENOSPC)};
}

// True when each byte of file is the old or the new byte at its place, none is zero and the
// length lies between the two: what writing in place may leave.
bool oldOrNewBytes(const QByteArray& file, const QByteArray& old, const QByteArray& fresh)
{
    if (file.size() < qMin(old.size(), fresh.size()) ||
        file.size() > qMax(old.size(), fresh.size()))
        return false;
    for (qsizetype i = 0; i < file.size(); ++i) {
        const char c = file[i];
        if (c == '\0' || !((i < old.size() && old[i] == c) || (i < fresh.size() && fresh[i] == c)))
            return false;
    }
    return true;
}

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT

    QString strace;
    std::unique_ptr<QTemporaryDir> dir;

    QString runDir() const { return dir->filePath(QStringLiteral("run")); }
    bool leftBeside(const QStringList& names, const QByteArray& oldOnSuccess) const;
    Outcome run(const QStringList& arguments, const QStringList& straceOptions = {});
    QByteArray contentOf(const char* action, int persons, int nameBytes);
    void prepare(const QString& file, const QByteArray& old, bool inPlace);
    QList<QPair<QString, int>> callsToFail(const QStringList& toolArguments, const QString& file);

private slots:
    void initTestCase();
    void init();
    void faultAtEachCall_data();
    void faultAtEachCall();
};

void TestFaults::initTestCase()
{
#ifdef SANITIZED_BUILD
    QSKIP("the sanitizers' runtime makes system calls of its own, which the injected faults "
          "would hit: this test runs in the plain build");
#endif
    if (!isRoot())
        QSKIP("needs root: the save goes the rename way only where it may give the new file the "
              "old one's owner");
    strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        QSKIP("needs strace");
    if (QProcess::execute(strace, {"-qq", "-o", "/dev/null", "true"}) != 0)
        QSKIP("strace cannot trace here (ptrace refused)");
}

// True when the folder holds just names, or, after a save that succeeded (oldOnSuccess not
// empty), also one hidden file holding the old content whole: the replaced file that could not
// be removed.
bool TestFaults::leftBeside(const QStringList& names, const QByteArray& oldOnSuccess) const
{
    const QDir run(runDir());
    QStringList extra = run.entryList(QDir::Files | QDir::Hidden);
    for (const QString& name : names)
        extra.removeOne(name);
    if (extra.isEmpty())
        return true;
    QFile kept(run.filePath(extra.first()));
    return extra.size() == 1 && !oldOnSuccess.isEmpty() && extra.first().startsWith('.') &&
           kept.open(QIODevice::ReadOnly) && kept.readAll() == oldOnSuccess;
}

void TestFaults::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

Outcome TestFaults::run(const QStringList& arguments, const QStringList& straceOptions)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setProcessEnvironment(tracedEnvironment());
    if (straceOptions.isEmpty())
        process.start(QStringLiteral(DIARYTOOL), arguments);
    else
        process.start(strace, QStringList{"-f", "-qq"} + straceOptions +
                                  QStringList{QStringLiteral(DIARYTOOL)} + arguments);
    Outcome outcome;
    if (!process.waitForFinished(60'000)) {
        process.kill();
        process.waitForFinished();
        outcome.message = "<did not end>";
        return outcome;
    }
    const QByteArray out = process.readAllStandardOutput();
    outcome.killed = process.exitStatus() == QProcess::CrashExit;
    outcome.contentAtName = !outcome.killed && process.exitCode() == 3;
    const qsizetype lineEnd = out.indexOf('\n');
    outcome.message = lineEnd < 0 ? out : out.first(lineEnd);
    outcome.table = lineEnd < 0 ? QByteArray() : out.sliced(lineEnd + 1);
    return outcome;
}

// What the tool writes of its table of persons persons.
QByteArray TestFaults::contentOf(const char* action, int persons, int nameBytes)
{
    const QString path = dir->filePath(QStringLiteral("reference"));
    QFile::remove(path);
    run({action, path, QString::number(persons), QString::number(nameBytes)});
    return readAll(path);
}

// A fresh folder holding only the file with its old content, and a second hard link to it.
void TestFaults::prepare(const QString& file, const QByteArray& old, bool inPlace)
{
    QDir(runDir()).removeRecursively();
    QVERIFY(QDir().mkpath(runDir()));
    const QString path = runDir() + QLatin1Char('/') + file;
    writeFile(path, old);
    if (inPlace) {
        const QByteArray second = QFile::encodeName(runDir() + QStringLiteral("/second"));
        QCOMPARE(::link(QFile::encodeName(path).constData(), second.constData()), 0);
    }
}

// Each call of a run without faults, from its first look at the file to its first use of the
// standard output, and which occurrences of it fall in there.
QList<QPair<QString, int>> TestFaults::callsToFail(const QStringList& toolArguments,
                                                   const QString& file)
{
    const QString log = dir->filePath(QStringLiteral("trace"));
    run(toolArguments, {"-o", log});
    QFile trace(log);
    if (!trace.open(QIODevice::ReadOnly))
        return {};
    const QRegularExpression call(QStringLiteral(R"(^\d+ +(\w+)\((\d+)?)"));
    const QByteArray pathText = '"' + QFile::encodeName(runDir() + QLatin1Char('/') + file);
    QMap<QString, int> before, within;
    bool started = false;
    trace.readLine(); // execve names the file among its arguments
    while (!trace.atEnd()) {
        const QByteArray line = trace.readLine();
        const auto match = call.match(QString::fromUtf8(line));
        if (!match.hasMatch())
            continue;
        if (match.captured(2) == QLatin1String("1"))
            break; // the tool reports
        started = started || line.contains(pathText);
        ++(started ? within : before)[match.captured(1)];
    }
    QList<QPair<QString, int>> calls;
    for (auto it = within.cbegin(); it != within.cend(); ++it) {
        if (NotFileCalls.contains(it.key()))
            continue;
        const int first = before.value(it.key()) + 1;
        const int last = first + it.value() - 1;
        for (int n = first; n <= last; ++n) {
            if (n < first + MaxOccurrences / 2 || n > last - MaxOccurrences / 2)
                calls.append({it.key(), n});
        }
    }
    return calls;
}

void TestFaults::faultAtEachCall_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("inPlace");
    QTest::addColumn<int>("persons");   // the tool's table
    QTest::addColumn<int>("nameBytes"); // long names: the content takes several writes
    QTest::addColumn<int>("oldPersons");
    QTest::addColumn<int>("oldNameBytes");

    QTest::newRow("save, rename way") << "save"
                                      << "diar.txt" << false << 2 << 40000 << 3 << 20;
    QTest::newRow("save, in place, growing") << "save"
                                             << "diar.txt" << true << 2 << 40000 << 3 << 20;
    QTest::newRow("save, in place, shrinking") << "save"
                                               << "diar.txt" << true << 3 << 20 << 2 << 40000;
    QTest::newRow("export, rename way") << "export"
                                        << "export.csv" << false << 2 << 40000 << 3 << 20;
    QTest::newRow("export, in place") << "export"
                                      << "export.csv" << true << 2 << 40000 << 3 << 20;
    QTest::newRow("load") << "load"
                          << "diar.txt" << false << 3 << 20 << 2 << 40000;
}

void TestFaults::faultAtEachCall()
{
    QFETCH(QString, action);
    QFETCH(QString, file);
    QFETCH(bool, inPlace);
    QFETCH(int, persons);
    QFETCH(int, nameBytes);
    QFETCH(int, oldPersons);
    QFETCH(int, oldNameBytes);

    const bool load = action == QLatin1String("load");
    const QByteArray old = contentOf("save", oldPersons, oldNameBytes);
    const QByteArray fresh =
        contentOf(load ? "save" : action.toLatin1().constData(), persons, nameBytes);
    const QByteArray tableBefore = contentOf("save", persons, nameBytes);
    QVERIFY(!old.isEmpty() && !fresh.isEmpty() && old != fresh);
    const QString path = runDir() + QLatin1Char('/') + file;
    const QStringList tool = {action, path, QString::number(persons), QString::number(nameBytes)};

    prepare(file, old, inPlace);
    const QList<QPair<QString, int>> calls = callsToFail(tool, file);
    QVERIFY2(calls.size() > 5, "the run without faults was not traced");
    QStringList names = inPlace ? QStringList{file, "second"} : QStringList{file};
    names.sort();

    const QStringList faults = {"error=EIO", "error=ENOSPC", "signal=KILL"};
    int runs = 0;
    for (const auto& [call, n] : calls) {
        for (const QString& fault : faults) {
            const QString where = QStringLiteral("%1 #%2, %3").arg(call).arg(n).arg(fault);
            prepare(file, old, inPlace);
            const Outcome outcome =
                run(tool, {"-o", "/dev/null", "-e", "trace=" + call, "-e",
                           QStringLiteral("inject=%1:%2:when=%3").arg(call, fault).arg(n)});
            ++runs;
            const QByteArray now = readAll(path);
            if (!outcome.killed) {
                QVERIFY2(knownMessages().contains(outcome.message),
                         qPrintable(where + ": " + outcome.message));
                QVERIFY2(leftBeside(names, outcome.message == "ok" ? old : QByteArray()),
                         qPrintable(where + ": a file was left beside"));
            }
            if (load) {
                QVERIFY2(now == old, qPrintable(where + ": the load changed the file"));
                if (!outcome.killed)
                    QVERIFY2(outcome.table == (outcome.message == "ok" ? old : tableBefore),
                             qPrintable(where + ": the table after " + outcome.message));
                continue;
            }
            if (outcome.message == "ok" || outcome.contentAtName)
                QVERIFY2(now == fresh,
                         qPrintable(where + ": " + outcome.message + ", but not the new content"));
            else if (inPlace)
                QVERIFY2(oldOrNewBytes(now, old, fresh),
                         qPrintable(where + ": bytes neither old nor new"));
            else
                QVERIFY2(now == old || now == fresh,
                         qPrintable(where + ": neither the old nor the new content whole"));
            if (inPlace)
                QVERIFY2(readAll(runDir() + "/second") == now,
                         qPrintable(where + ": the second link lost"));
        }
    }
    qInfo("%d faulty runs at %lld call occurrences", runs, static_cast<long long>(calls.size()));
}

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
