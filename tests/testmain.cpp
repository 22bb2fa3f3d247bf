#include "testmain.h"

#include <QTest>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <unistd.h>
#include <vector>

namespace {

// The test class whose functions run now; none outside QTest::qExec.
const char* runningTests = nullptr;

// The parent of a process, from /proc/PID/stat: "PID (NAME) STATE PPID ...", where the name
// may hold spaces and parentheses itself.
pid_t parentOf(const char* pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
    FILE* file = std::fopen(path, "r");
    if (!file)
        return 0;
    char line[1024];
    const size_t size = std::fread(line, 1, sizeof line - 1, file);
    std::fclose(file);
    line[size] = '\0';
    const char* nameEnd = std::strrchr(line, ')');
    int parent = 0;
    if (!nameEnd || std::sscanf(nameEnd + 1, " %*c %d", &parent) != 1)
        return 0;
    return parent;
}

// The processes this one started, and theirs: a test's QProcess forwards its standard error
// to the runner's, and one left running would keep the runner waiting.
void killDescendants()
{
    std::multimap<pid_t, pid_t> children;
    if (DIR* proc = opendir("/proc")) {
        while (const dirent* entry = readdir(proc)) {
            const pid_t pid = std::atoi(entry->d_name);
            if (pid > 0)
                children.emplace(parentOf(entry->d_name), pid);
        }
        closedir(proc);
    }
    std::vector<pid_t> found{getpid()};
    for (size_t i = 0; i < found.size(); ++i) {
        const auto [first, last] = children.equal_range(found[i]);
        for (auto child = first; child != last; ++child)
            found.push_back(child->second);
    }
    for (size_t i = 1; i < found.size(); ++i)
        kill(found[i], SIGKILL);
}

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
    _exit(1);
}

int runTests(QObject* test, int argc, char** argv)
{
    std::atexit(endedBeforeTheTests);
    runningTests = test->metaObject()->className();
    const int failed = QTest::qExec(test, argc, argv);
    runningTests = nullptr;
    return failed;
}
