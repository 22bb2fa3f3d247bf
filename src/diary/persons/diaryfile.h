#pragma once

// The persons and their formats: the diary in memory (osoba.h), the diary file and the export
// file, and what the window asks about them (diarystate.h).
//
// What lives here. The table of persons and the one way a person is added (osoba.h); the two
// formats, each written by one list of a person's fields; the reading of the diary file the
// forgiving way (textreader.h); the load limit, the question of "another diary"
// (diaryorigin.h); the errors every part throws (errors.h).
//
// What it promises. Everything the program saves, it loads back: a save writes no file larger
// than a load takes (requireLoadableSize()). A load replaces the diary only once it has read
// its persons, and a save replaces the file only once its new content is whole (the file layer,
// files/). A save over a diary not its own asks first.
//
// How data flows. Typed text goes through addPerson() into the table and, as a line, to the
// window's list (DiaryView). A save streams the table, record by record, through the file layer
// into diar.txt, digesting what it writes; a load streams diar.txt through TextReader into a
// table of its own, which then takes the diary's place and is listed. What the save wrote or
// the load read (FileOrigin) goes to DiaryState, which tells the window what a later action
// would lose. The kept persons (kept/) write and read the same records in the user's state
// folder.
//
// Diary file: five lines per person (name, year, "muz"/"zena", family "ano"/"nie", friends
// "ano"/"nie"), each ending in CR LF, the name's bytes unchanged. The load accepts more than the
// save writes (see TextReader). Export file: one line per person, "name;year;muz;ano;nie;"
// with CR LF, nothing quoted.

#include "files/contentsink.h"
#include "files/replacingfile.h"
#include "persons/diaryorigin.h"
#include "persons/errors.h"
#include "persons/loadlimit.h"
#include "persons/osoba.h"

#include <QString>
#include <optional>

class QIODevice;

inline const QString DiaryFileName = QStringLiteral("diar.txt");

inline const QString ExportFileName = QStringLiteral("export.csv");

// One person's bytes in each file. The save and the export write the same pieces straight to
// the file instead, so that a long name is never copied.
QByteArray diaryRecord(const osoba& person);
// The diary now, Osoby[1] to Osoby[Pocet], as its save writes diar.txt: the persons are copied
// (their names shared), so that the content may be written on another thread while the table
// changes. What the kept persons write.
Content diaryContent();
QByteArray exportLine(const osoba& person);

// How often a save starts again from the name when another program changed the file at the
// name since the save looked at it (a FileChangedError, having replaced nothing); the next
// change is reported. The one policy for every save, the window's included: where its save
// finds another diary come since its look, it starts again the same way (TForm1::saveAsking()).
inline constexpr int SaveAttempts = 3;
template <typename Attempt> auto retriedWhileChanged(Attempt attempt) -> decltype(attempt())
{
    for (int done = 1;; ++done) {
        try {
            return attempt();
        } catch (const FileChangedError&) {
            if (done == SaveAttempts)
                throw;
        }
    }
}

// Writes Osoby[1] to Osoby[Pocet] to the file, keeping the old content until the new one is
// complete (see replacingfile.h for the one case where that cannot be promised).
// saveDiary() and exportDiary() replace whatever file the name leads to when they open it; when
// another program replaces or removes it during the save, they start again from the name
// (retriedWhileChanged()). A diary whose file would be larger than MaxDiaryFileSize is not
// saved ("File too large"), as its load would refuse it.
void saveDiary(const QString& path);
void exportDiary(const QString& path);

// Which file a save may replace, checked under the save's lock.
struct ExpectedFile
{
    // Whatever file the name leads to when the save opens it.
    static ExpectedFile any() { return {}; }
    // Only the file the caller saw there, unchanged (no stamp: only where no file is); another
    // throws FileChangedError.
    static ExpectedFile seen(const std::optional<FileStamp>& stamp);
    // Only one that holds no diary but origin's (holdsAnotherDiary()); another is the save's
    // result (DiarySave::foundAnotherDiary()).
    static ExpectedFile holdingNoOtherDiary(const std::optional<DiaryOrigin>& origin);

    ReplaceCheck check;
};

// What a save over the expected file came to: the file as the save left it, its content
// included; none where the file at the name, under the save's lock, held another diary than
// expected (ExpectedFile::holdingNoOtherDiary()), and the save wrote nothing.
struct DiarySave
{
    std::optional<FileOrigin> saved;

    bool foundAnotherDiary() const { return !saved; }
};

// Saves only over the file expected at the name, writing nothing when another file or none is
// there: throws FileChangedError where it changed, and gives the other diary as its result. A
// failure once the content is at the name throws SavedFileError, with the file as saved, its
// content included.
DiarySave saveDiaryOver(const QString& path, const ExpectedFile& expected);
// Only over the file seen (no stamp: only where no file is), for a caller that keeps no
// content: returns the saved file's stamp, and digests nothing.
FileStamp saveDiaryOver(const QString& path, const std::optional<FileStamp>& seen);

// Where a load that replaced the diary ended: with all of the file read, or stopped at a bad
// year or at a person past MaxOsob, the diary holding the persons read whole before.
enum class LoadEnd { Whole, BadYear, PastCapacity };

// The error the user is shown for a load that stopped (FileNumberError "Invalid input",
// CapacityError), for the caller to throw once it has taken note that the diary was replaced.
[[noreturn]] void throwWhyStopped(LoadEnd end);

// What a load did to the diary.
struct LoadResult
{
    // The file as it was opened, with its content where the load read all of it; none when there
    // was no such file, or a folder of that name: nothing changed.
    std::optional<FileOrigin> file;
    LoadEnd end = LoadEnd::Whole;

    bool replacedDiary() const { return file.has_value(); }
    bool stopped() const { return end != LoadEnd::Whole; }
};

// Replaces the diary with the file's persons and lists them (see LoadResult). A failure to open
// or read the file, or a diary past MaxDiaryFileSize ("File too large"), throws FileError and
// changes nothing, the list included.
LoadResult loadDiaryFile(const QString& path);
// The same, throwing the error that stopped it (throwWhyStopped()).
std::optional<FileOrigin> loadDiary(const QString& path);

// The load's reading: replaces the diary with the device's persons once they are read, then
// lists them; stops as LoadEnd says, and throws any other error, changing nothing. Gives the
// device's content when all of it was read: up to its end, or as many bytes as its size (an end
// mark as the last byte), but none where bytes after the end mark were left unread.
struct PersonsRead
{
    std::optional<FileContent> content;
    LoadEnd end = LoadEnd::Whole;
};
PersonsRead readPersonsFrom(QIODevice& device);
// The same, throwing the error that stopped it.
std::optional<FileContent> readPersons(QIODevice& device);
// How many persons readPersonsFrom() would put in the diary, which stays as it is: those read
// whole before a bad year or a 101st person. Throws its other errors.
int personsALoadReads(QIODevice& device);
