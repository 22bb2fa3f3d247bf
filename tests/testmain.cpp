#include "testmain.h"

#include "descendants.h"

#include <QTest>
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
    const int failed = QTest::qExec(test, argc, argv);
    runningTests = nullptr;
    return failed;
}
