#pragma once

// tests/diarytool under strace, for tests that fail or hold one of its system calls while
// another program acts, and the reading of its traces.

#include "filecontents.h"
#include "posix/childprocess.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <cctype>
#include <functional>

struct ToolRun
{
    int exitCode = -1;  // 0 "ok", 3 a failure once the new content was at the name, 1 others
    QByteArray outcome; // "ok" or the error message
    QByteArray table;   // the persons' records, as saved
};

// Whether strace is there and may trace here (a container may forbid ptrace).
inline bool straceWorks()
{
    static const bool works = [] {
        const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        return !strace.isEmpty() &&
               QProcess::execute(strace, {"-qq", "-o", "/dev/null", "true"}) == 0;
    }();
    return works;
}

// The program a run traces: diarytool as built, or a copy another user may run
// (CopiesForOthers), with the environment it runs in.
struct TracedProgram
{
    QString path = QStringLiteral(DIARYTOOL);
    QProcessEnvironment environment = tracedEnvironment();
};

// Runs the program with arguments under strace with options, tracing into log. With meanwhile,
// another program acts once the log holds waitFor times times (a call the options delay, or
// the lines before the call they hold back), or once the tool has ended.
inline ToolRun runTool(const TracedProgram& program, const QStringList& options,
                       const QStringList& arguments, const QString& log, const QByteArray& waitFor,
                       const std::function<void()>& meanwhile = {}, qsizetype times = 1)
{
    QFile::remove(log); // not to be read as the new one's
    QProcess tool;
    tool.setProcessEnvironment(program.environment);
    tool.start(QStringLiteral("strace"), QStringList{"-f", "-qq", "-o", log} + options +
                                             QStringList{program.path} + arguments);
    ToolRun run;
    if (!tool.waitForStarted()) {
        run.outcome = "<strace did not start>";
        return run;
    }
    if (meanwhile) {
        QElapsedTimer waited;
        waited.start();
        while (readAll(log).count(waitFor) < times && waited.elapsed() < 10000 &&
               !tool.waitForFinished(5)) {
        }
        meanwhile();
    }
    if (tool.state() != QProcess::NotRunning && !tool.waitForFinished(60000)) {
        tool.kill();
        tool.waitForFinished();
        run.outcome = "<diarytool did not end>";
        return run;
    }
    run.exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    const QByteArray out = tool.readAllStandardOutput();
    const qsizetype lineEnd = out.indexOf('\n');
    run.outcome = out.left(lineEnd);
    run.table = out.mid(lineEnd + 1);
    return run;
}

// diarytool as built, another program acting once the log holds lines lines.
inline ToolRun runTool(const QStringList& options, const QStringList& arguments, const QString& log,
                       const std::function<void()>& meanwhile = {}, qsizetype lines = 0)
{
    return runTool(TracedProgram{}, options, arguments, log, "\n", meanwhile, lines);
}

// Which occurrence of a call in a trace: the first one after the first occurrence of a mark
// (another call; none: from the start), every one from there on, the last one, the last one on
// a descriptor (not by name), or the last one before the mark.
enum class Pick { First, Every, Last, LastOnDescriptor, LastBefore };

struct TracedCall
{
    int when = 0;         // the occurrence, as strace's when= counts the call; 0: not found
    qsizetype before = 0; // the lines of the trace before it
    bool every = false;
    // For strace's inject=, from this occurrence on where every.
    QString whenText() const { return QString::number(when) + (every ? "+" : ""); }
};

inline TracedCall findInTrace(const QString& log, const QString& call, Pick pick,
                              const QString& mark = {})
{
    const QList<QByteArray> lines = readAll(log).split('\n');
    const QByteArray start = ' ' + call.toLatin1() + '(';
    const QByteArray markStart = ' ' + mark.toLatin1() + '(';
    bool marked = mark.isEmpty();
    TracedCall found;
    found.every = pick == Pick::Every;
    int count = 0;
    for (qsizetype line = 0; line < lines.size(); ++line) {
        const QByteArray& text = lines[line];
        if (!mark.isEmpty() && text.contains(markStart)) {
            if (pick == Pick::LastBefore)
                break;
            marked = true;
        }
        const qsizetype at = text.indexOf(start);
        if (at < 0)
            continue;
        ++count;
        const bool onDescriptor = std::isdigit(text.at(at + start.size()));
        const bool afterMark =
            (pick == Pick::First || pick == Pick::Every) && marked && found.when == 0;
        if (afterMark || pick == Pick::Last || pick == Pick::LastBefore ||
            (pick == Pick::LastOnDescriptor && onDescriptor))
            found = {count, line, found.every};
    }
    return found;
}
