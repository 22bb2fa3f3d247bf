#pragma once

// The main of a window test whose executable also plays the program in a child process of
// its own: started with --child first, it runs the child's steps instead of the tests. The
// child keeps the program's own ending; the tests run as runWindowTests() runs them.

#include "application.h"
#include "testmain.h"

template <typename Test> int testOrChild(int argc, char** argv, int (*child)(int, char**))
{
    if (argc >= 2 && qstrcmp(argv[1], "--child") == 0)
        return child(argc, argv);
    TApplication app(argc, argv);
    Test test;
    return runWindowTests(&test, argc, argv);
}
