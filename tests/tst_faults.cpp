// Each system call of a save, an export and a load fails in turn, with an error or a kill, in a
// process of its own run under strace (tests/diarytool). After each run the file is as the header
// comment of replacingfile.h promises (its content, and unless the run was killed its mode with
// the set-id bits, ACL, extended attributes and file capability), the message is one the
// program gives, no hidden file is left unless the message names it, and a failed load left the
// table as it was.
//
// The calls are not listed here: a run without faults is traced first, must succeed with the
// new content, and every call it makes from its first look at the file on is failed at each of
// its occurrences.

#include "filecontents.h"
#include "posix/childprocess.h"
#include "posix/fileattributes.h"
#include "posix/tracedtool.h"
#include "testmain.h"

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

// The hidden file a message says could not be removed, or "" when it names none.
QString namedLeftBeside(const QByteArray& message)
{
    static const QRegularExpression left(QStringLiteral(R"(^Could not remove (\.\S+): (.*)$)"));
    const auto match = left.match(QString::fromUtf8(message));
    return match.hasMatch() && knownMessages().contains(match.captured(2).toUtf8())
               ? match.captured(1)
               : QString();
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
    std::unique_ptr<CopiesForOthers> diarytool; // the owner's save runs it as the unprivileged user
    std::unique_ptr<QTemporaryDir> dir;

    QString runDir() const { return dir->filePath(QStringLiteral("run")); }
    bool onlyNames(QStringList names, const QByteArray& message) const;
    Outcome run(const QStringList& arguments, const QStringList& straceOptions = {});
    QByteArray contentOf(const char* action, int persons, int nameBytes);
    void prepare(const QString& file, const QByteArray& old, bool inPlace, bool asOwner);
    QList<QPair<QString, int>> callsToFail(const QStringList& toolArguments, const QString& file,
                                           const QStringList& asUser, Outcome& clean);

private slots:
    void initTestCase();
    void init();
    void faultAtEachCall_data();
    void faultAtEachCall();
};

void TestFaults::initTestCase()
{
    if (!isRoot())
        QSKIP("needs root: the save goes the rename way only where it may give the new file the "
              "old one's owner");
    if (!straceWorks())
        QSKIP("needs strace, allowed to trace");
    strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    diarytool = std::make_unique<CopiesForOthers>(QStringLiteral(DIARYTOOL));
    QVERIFY2(diarytool->error.isEmpty(), qPrintable(diarytool->error));
}

// True when the folder holds just names, and the hidden file the message says could not be
// removed.
bool TestFaults::onlyNames(QStringList names, const QByteArray& message) const
{
    const QString left = namedLeftBeside(message);
    if (!left.isEmpty())
        names << left;
    names.sort();
    return QDir(runDir()).entryList(QDir::Files | QDir::Hidden, QDir::Name) == names;
}

void TestFaults::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QCOMPARE(::chmod(QFile::encodeName(dir->path()).constData(), 0755), 0); // the owner enters
}

Outcome TestFaults::run(const QStringList& arguments, const QStringList& straceOptions)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setProcessEnvironment(diarytool->environment);
    if (straceOptions.isEmpty())
        process.start(diarytool->program, arguments);
    else
        process.start(strace, QStringList{"-f", "-qq"} + straceOptions +
                                  QStringList{diarytool->program} + arguments);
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

// A fresh folder holding only the file with its old content, privileges, ACL and an extended
// attribute, and a second hard link to it (in place). The owner's file lies in a folder only
// root may write, so that the owner's save goes in place too; root's file has a capability.
void TestFaults::prepare(const QString& file, const QByteArray& old, bool inPlace, bool asOwner)
{
    QDir(runDir()).removeRecursively();
    QVERIFY(QDir().mkpath(runDir()));
    QVERIFY(QFile::setPermissions(runDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadOther | QFile::ExeOther));
    const QString path = runDir() + QLatin1Char('/') + file;
    const QByteArray at = QFile::encodeName(path);
    writeFile(path, old);
    QVERIFY(makePrivilegedFile(path, asOwner, UnprivilegedUser, UnprivilegedGroup));
    if (inPlace) {
        const QByteArray second = QFile::encodeName(runDir() + QStringLiteral("/second"));
        QCOMPARE(::link(at.constData(), second.constData()), 0);
    }
}

// Each call of a run without faults (clean), from its first look at the file to its first use
// of the standard output, and which occurrences of it fall in there.
QList<QPair<QString, int>> TestFaults::callsToFail(const QStringList& toolArguments,
                                                   const QString& file, const QStringList& asUser,
                                                   Outcome& clean)
{
    const QString log = dir->filePath(QStringLiteral("trace"));
    clean = run(toolArguments, QStringList{"-o", log} + asUser);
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
    QTest::addColumn<bool>(
        "asOwner");                   // the file's owner without root, in a folder it may not write
    QTest::addColumn<int>("persons"); // the tool's table
    QTest::addColumn<int>("nameBytes"); // long names: the content takes several writes
    QTest::addColumn<int>("oldPersons");
    QTest::addColumn<int>("oldNameBytes");

    QTest::newRow("save, rename way") << "save"
                                      << "diar.txt" << false << false << 2 << 40000 << 3 << 20;
    QTest::newRow("save, in place, growing")
        << "save"
        << "diar.txt" << true << false << 2 << 40000 << 3 << 20;
    QTest::newRow("save, in place, shrinking")
        << "save"
        << "diar.txt" << true << false << 3 << 20 << 2 << 40000;
    // The window's own save, over the file it saw.
    QTest::newRow("saveover, rename way") << "saveover"
                                          << "diar.txt" << false << false << 2 << 40000 << 3 << 20;
    QTest::newRow("saveover, in place") << "saveover"
                                        << "diar.txt" << true << false << 2 << 40000 << 3 << 20;
    QTest::newRow("saveover, in place, the owner's save")
        << "saveover"
        << "diar.txt" << false << true << 2 << 40000 << 3 << 20;
    QTest::newRow("export, rename way") << "export"
                                        << "export.csv" << false << false << 2 << 40000 << 3 << 20;
    QTest::newRow("export, in place") << "export"
                                      << "export.csv" << true << false << 2 << 40000 << 3 << 20;
    QTest::newRow("load") << "load"
                          << "diar.txt" << false << false << 3 << 20 << 2 << 40000;
}

void TestFaults::faultAtEachCall()
{
    QFETCH(QString, action);
    QFETCH(QString, file);
    QFETCH(bool, inPlace);
    QFETCH(bool, asOwner);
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
    const QStringList asUser = asOwner ? QStringList{"-u", "nobody"} : QStringList{};
    QStringList names = inPlace ? QStringList{file, "second"} : QStringList{file};

    prepare(file, old, inPlace, asOwner);
    const QByteArray privileges = privilegesOf(path);
    Outcome clean;
    const QList<QPair<QString, int>> calls = callsToFail(tool, file, asUser, clean);
    QCOMPARE(clean.message, QByteArray("ok"));
    QCOMPARE(readAll(path), load ? old : fresh);
    QCOMPARE(privilegesOf(path), privileges);
    QVERIFY(onlyNames(names, clean.message));
    QVERIFY2(calls.size() > 5, "the run without faults was not traced");

    const QStringList faults = {"error=EIO", "error=ENOSPC", "signal=KILL"};
    int runs = 0;
    QMap<QByteArray, int> outcomes;
    for (const auto& [call, n] : calls) {
        for (const QString& fault : faults) {
            const QString where = QStringLiteral("%1 #%2, %3").arg(call).arg(n).arg(fault);
            prepare(file, old, inPlace, asOwner);
            const Outcome outcome = run(
                tool, QStringList{"-o", "/dev/null", "-e", "trace=" + call, "-e",
                                  QStringLiteral("inject=%1:%2:when=%3").arg(call, fault).arg(n)} +
                          asUser);
            ++runs;
            ++outcomes[outcome.killed ? "killed" : outcome.message];
            const QByteArray now = readAll(path);
            if (!outcome.killed) {
                QVERIFY2(knownMessages().contains(outcome.message) ||
                             !namedLeftBeside(outcome.message).isEmpty(),
                         qPrintable(where + ": " + outcome.message));
                QVERIFY2(onlyNames(names, outcome.message),
                         qPrintable(where + ": a file was left beside after " + outcome.message));
                // A kill may come between a write and the giving back of what it took.
                QCOMPARE(privilegesOf(path), privileges);
            }
            if (load) {
                QVERIFY2(now == old, qPrintable(where + ": the load changed the file"));
                if (!outcome.killed)
                    QVERIFY2(outcome.table == (outcome.message == "ok" ? old : tableBefore),
                             qPrintable(where + ": the table after " + outcome.message));
                continue;
            }
            // The old file, exchanged out and then not removable: the new content is at the
            // name, and the failure says so.
            if (!outcome.killed && !namedLeftBeside(outcome.message).isEmpty() && now == fresh)
                QVERIFY2(outcome.contentAtName,
                         qPrintable(where + ": " + outcome.message + ", not as a late failure"));
            // In place, privileges are given back after the cut: the new content is at the name.
            if (!outcome.killed && inPlace && (call == "fchmod" || call == "fsetxattr"))
                QVERIFY2(outcome.contentAtName,
                         qPrintable(where + ": " + outcome.message + ", not as a late failure"));
            if (outcome.message == "ok" || outcome.contentAtName)
                QVERIFY2(now == fresh,
                         qPrintable(where + ": " + outcome.message + ", but not the new content"));
            else if (inPlace || asOwner)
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
    QVERIFY2(outcomes.value("ok") > 0, "no faulty run ended well: the faults hit nothing");
    qInfo("%d faulty runs at %lld call occurrences", runs, static_cast<long long>(calls.size()));
    for (auto it = outcomes.cbegin(); it != outcomes.cend(); ++it)
        qInfo("  %4d %s", it.value(), it.key().constData());
}

VAVODADO_GUILESS_TEST_MAIN(TestFaults)
#include "tst_faults.moc"
