#pragma once

// The one limit of a diary's size, shared by the load, its reading and every save of a diary.

#include <QtGlobal>

// The largest diary a load takes, 64 MiB: read before the end mark, and written by its save (a
// save may be larger than the file it was loaded from: CR LF for LF, the missing lines), so
// that everything the program saves, it loads back. The largest diary the program writes of
// what was typed is 100 names of 32,767 characters, each at most 3 UTF-8 bytes, with their
// other four lines: about 9.4 MiB.
inline constexpr qint64 MaxDiaryFileSize = qint64{64} * 1024 * 1024;
// Throws FileError "File too large" for a diary of size bytes, read or to be saved, that is
// past MaxDiaryFileSize. The one check of the limit, for the load and the save alike.
void requireLoadableSize(qint64 size);
// Whether a load takes a diary of size bytes: the limit itself.
bool isLoadableSize(qint64 size);
