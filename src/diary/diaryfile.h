#pragma once

// The diary file and the export file: their formats, and the save, load and export that move
// the person table to and from them.
//
// Diary file: five lines per person (name, year, "muz"/"zena", family "ano"/"nie", friends
// "ano"/"nie"), each ending in CR LF, the name's bytes unchanged. The load accepts more than the
// save writes (see TextReader). Export file: one line per person, "name;year;muz;ano;nie;"
// with CR LF, nothing quoted.

#include "osoba.h"
#include "replacingfile.h"

#include <QString>

class QIODevice;

inline const QString DiaryFileName = QStringLiteral("diar.txt");

// The largest diary a load takes, 64 MiB: read before the end mark, and written by its save (a
// save may be larger than the file it was loaded from: CR LF for LF, the missing lines), so
// that everything the program saves, it loads back. The largest diary the program writes of
// what was typed is 100 names of 32,767 characters, each at most 3 UTF-8 bytes, with their
// other four lines: about 9.4 MiB.
inline constexpr qint64 MaxDiaryFileSize = qint64{64} * 1024 * 1024;
inline const QString ExportFileName = QStringLiteral("export.csv");

// One person's bytes in each file. The save and the export write the same pieces straight to
// the file instead, so that a long name is never copied.
QByteArray diaryRecord(const osoba& person);
QByteArray exportLine(const osoba& person);

// Writes Osoby[1] to Osoby[Pocet] to the file, keeping the old content until the new one is
// complete (see ReplacingWriter for the one case where that cannot be promised).
// saveDiary() and exportDiary() replace whatever file the name leads to when they open it; when
// another program replaces or removes it during the save, they start again from the name, and
// throw FileChangedError after the third such change. A diary whose file would be larger than
// MaxDiaryFileSize is not saved ("File too large"), as its load would refuse it.
void saveDiary(const QString& path);
void exportDiary(const QString& path);

// Saves only over the file expected at the name (see ExpectedFile), writing nothing when
// another file or none is there: throws FileChangedError, or AnotherDiaryError. Returns the
// saved file as the save left it, its content included. A failure once the content is at the
// name throws SavedFileError, with the same.
FileOrigin saveDiaryOver(const QString& path, const ExpectedFile& expected);
// Only over the file seen (no stamp: only where no file is), for a caller that keeps no
// content: returns the saved file's stamp, and digests nothing.
FileStamp saveDiaryOver(const QString& path, const std::optional<FileStamp>& seen);

// Replaces the diary with the file's persons and lists them; returns the file as it was opened,
// with its content where the load read all of it. Returns none, changing nothing, when there is
// no such file or a folder of that name. A failure to open or read the file, or a diary past
// MaxDiaryFileSize ("File too large"), throws FileError and changes nothing, the list included.
std::optional<FileOrigin> loadDiary(const QString& path);

// The load's reading: replaces the diary with the device's persons once they are read, then
// lists them. A bad year (FileNumberError) or a 101st person (CapacityError) ends the diary
// with the persons read whole before it, then throws; any other error changes nothing.
// Returns the device's content when all of it was read: up to its end, or as many bytes as
// its size (an end mark as the last byte), but none where bytes after the end mark were left
// unread.
std::optional<FileContent> readPersons(QIODevice& device);
