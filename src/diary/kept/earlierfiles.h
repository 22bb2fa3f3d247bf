#pragma once

// Files that an earlier version of the program kept beside a diary: the persons it had not
// saved, in ".diar.txt.neulozene" or ".diar.txt.neulozene.N", each with a lock file
// "<name>.zamok" on which its running program held a flock.
//
// Such a file leaves the diary's folder at the next start there: it becomes a set of its own
// in the state folder (keptset.h), keeping its time, to be offered as any other, and is then
// removed with its lock file. Where the folder keeps it, it is emptied instead, so that it is
// never taken again, but only when that name is its one link; one with another name too is left
// whole, and recorded in the state folder so that it is taken again only once it changed. Only a
// regular file that the user owns, that others may not write, that is not empty and that no running
// program holds is taken. A file another user owns, and a lock file another user owns, is never
// read, changed or removed; such a lock file holds nothing.

#include <QByteArray>
#include <memory>

class StateFolder;

// Takes the files left in folder into state, making the state folder when there is none
// (state then points to it). Throws FileError where the state folder may not be used; a file
// that cannot be taken stays where it is.
void moveEarlierFiles(const QByteArray& folder, std::shared_ptr<StateFolder>& state);
