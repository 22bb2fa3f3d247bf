#include "testmain.h"

#include "descendants.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// The test class whose functions run now; none outside QTest::qExec.
const char* runningTests = nullptr;

// std::exit() inside a test function: the program ended itself, or something else did. QtTest
// itself ends the process on its own before any function runs (-functions, -help).
void endedBeforeTheTests()
{
    if (runningTests && QTest::currentTestFunction())
        failTestsHere(QStringLiteral("The test executable ended here, before its tests "
                                     "finished (std::exit())"));
}

// Whether the tests run on a CI machine, where a skip must be one the suite intends.
bool onCi()
{
    return qgetenv("CI") == "true";
}

// The skips the suite intends on a CI machine (intended_skips.txt): each line a pattern, " | "
// and why the skip is intended there.
QStringList intendedSkips()
{
    QFile list(QStringLiteral(INTENDED_SKIPS));
    if (!list.open(QIODevice::ReadOnly))
        failTestsHere(QStringLiteral("The list of intended skips cannot be read: ") +
                      list.fileName());
    QStringList skips;
    for (const QByteArray& line : list.readAll().split('\n')) {
        if (line.trimmed().isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype bar = line.indexOf(" | ");
        if (bar <= 0 || line.sliced(bar + 3).trimmed().isEmpty())
            failTestsHere(QStringLiteral("An intended skip without its reason: ") +
                          QString::fromUtf8(line));
        skips << QString::fromUtf8(line.first(bar).trimmed());
    }
    return skips;
}

// Whether skip begins as pattern says, where each * in it stands for any text.
bool beginsAs(const QString& skip, const QString& pattern)
{
    const QStringList pieces = pattern.split('*');
    if (!skip.startsWith(pieces.first()))
        return false;
    qsizetype at = pieces.first().size();
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        at = skip.indexOf(pieces[i], at);
        if (at < 0)
            return false;
        at += pieces[i].size();
    }
    return true;
}

// Whether a skip, "executable platform Class::function(row) reason", is on the list.
bool isIntended(const QString& skip, const QStringList& intended)
{
    return std::any_of(intended.begin(), intended.end(),
                       [&skip](const QString& pattern) { return beginsAs(skip, pattern); });
}

// Prints a failure for each skip in QtTest's plain log that is not intended; gives their count.
int failUnintendedSkips(QFile& log, const QString& executable)
{
    // The platform the window tests draw on, as the runner chose it: offscreen, or xcb on an X
    // display.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM").split(':').first();
    const QString where = executable + ' ' + QString::fromUtf8(platform.isEmpty() ? "-" : platform);
    const QStringList intended = intendedSkips();
    const QByteArray skipLine = "SKIP   : ";
    int failed = 0;
    log.seek(0);
    // QtTest ends its lines with "\r\n" on Windows.
    for (const QByteArray& line : log.readAll().replace("\r\n", "\n").split('\n')) {
        if (!line.startsWith(skipLine))
            continue;
        const QString skip = QString::fromUtf8(line.sliced(skipLine.size()));
        if (isIntended(where + ' ' + skip, intended))
            continue;
        std::printf("FAIL!  : %s (skipped on CI, and not an intended skip in "
                    "tests/intended_skips.txt)\n",
                    skip.toUtf8().constData());
        ++failed;
    }
    std::fflush(stdout);
    return failed;
}

// Whether the command line chooses QtTest's output itself.
bool choosesOutput(const QStringList& arguments)
{
    static const QStringList formats = {"-o",   "-txt",      "-csv",      "-xml",     "-lightxml",
                                        "-tap", "-junitxml", "-teamcity", "-xunitxml"};
    return std::any_of(arguments.begin(), arguments.end(),
                       [](const QString& argument) { return formats.contains(argument); });
}

} // namespace

void failTestsHere(const QString& message)
{
    const QByteArray text = message.toUtf8();
    if (runningTests) {
        // As QtTest prints a failure: "FAIL!  : Class::function(data tag) message".
        const char* function = QTest::currentTestFunction();
        const char* tag = QTest::currentDataTag();
        std::fflush(stdout);
        std::printf("FAIL!  : %s::%s(%s) %s\n", runningTests, function ? function : "",
                    tag ? tag : "", text.constData());
        std::fflush(stdout);
    } else {
        std::fprintf(stderr, "FAIL!  : %s\n", text.constData());
    }
    std::fflush(stderr);
    killDescendants();
    std::_Exit(1);
}

int runTests(QObject* test, int argc, char** argv)
{
    std::atexit(endedBeforeTheTests);
    runningTests = test->metaObject()->className();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // QtTest counts a skip as passed: on CI, a copy of its log tells the skips apart.
    QTemporaryFile log;
    const bool watchSkips = onCi() && !choosesOutput(arguments) && log.open();
    if (watchSkips)
        arguments << "-o"
                  << "-,txt"
                  << "-o" << log.fileName() + ",txt";
    int failed = QTest::qExec(test, arguments);
    runningTests = nullptr;
    if (watchSkips)
        // The name without Windows' ".exe", as the list names it.
        failed += failUnintendedSkips(log, QFileInfo(arguments.first()).completeBaseName());
    return failed;
}
