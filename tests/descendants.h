#pragma once

// Kills the processes this one started, and theirs: a test's QProcess forwards its standard
// error to the runner's, and one left running would keep the runner waiting. On POSIX they are
// found through /proc (posix/descendants.cpp), on Windows through a snapshot of the processes
// (windows/descendants.cpp).
void killDescendants();

// Whether the process of this id has ended (a POSIX zombie, only waiting to be reaped, has).
bool processHasEnded(long long pid);
