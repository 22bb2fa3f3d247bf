#pragma once

// The main of every test executable. A test passes only when it ran to its end: the program
// under test may end the process itself (Cancel in the error box ends it with exit code 0), and
// that would cut the tests short with nothing failed. While the tests run, any ending of the
// process before they finish fails the test that was running and ends the process with exit
// code 1, as does a box no test expected (boxes.h). The failure is printed as QtTest prints its
// own, so a test runner that looks for "FAIL!" sees it too.

#include <QCoreApplication>
#include <QString>
#ifdef QT_WIDGETS_LIB
#include <QApplication>
#endif

// Runs test's functions as QTest::qExec does, an early ending failing them as above.
int runTests(QObject* test, int argc, char** argv);

// The same for tests of the window, where a box that no BoxAnswerer answers fails the test too.
int runWindowTests(QObject* test, int argc, char** argv);

// Fails the test that is running with message, as QtTest's own failure line on standard output,
// and ends the process with exit code 1 before any more of it runs; the processes it started
// are killed, so that none holds the test runner's output open. Outside the tests (a child
// process that plays the program) the line goes to standard error.
[[noreturn]] void failTestsHere(const QString& message);

#define VAVODADO_GUILESS_TEST_MAIN(TestObject)                                                     \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        QCoreApplication app(argc, argv);                                                          \
        TestObject test;                                                                           \
        return runTests(&test, argc, argv);                                                        \
    }

#ifdef QT_WIDGETS_LIB
#define VAVODADO_TEST_MAIN(TestObject)                                                             \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        QApplication app(argc, argv);                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestObject test;                                                                           \
        return runWindowTests(&test, argc, argv);                                                  \
    }
#endif
