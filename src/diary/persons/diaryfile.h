#pragma once

// The diary file and the export file: their formats, and the save, load and export that move
// the person table to and from them.
//
// Diary file: five lines per person (name, year, "muz"/"zena", family "ano"/"nie", friends
// "ano"/"nie"), each ending in CR LF, the name's bytes unchanged. The load accepts more than the
// save writes (see TextReader). Export file: one line per person, "name;year;muz;ano;nie;"
// with CR LF, nothing quoted.

#include "files/replacingfile.h"
#include "persons/osoba.h"

#include <QString>
#include <exception>
#include <optional>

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

// How often a save starts again from the name when another program changed the file at the
// name since the save looked at it (a FileChangedError, having replaced nothing); the next
// change is reported. The one policy for every save, the window's included.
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

// Whether the file found at the name holds a diary that a save would lose: it is not empty, and
// it is not the diary of origin (the file a load or a save of this diary last left; none: there
// was none). Where origin's content is known, the file's is compared whenever the sizes are
// equal, whatever the times say, and a file that cannot be read counts as another diary; where
// it is unknown (a load left bytes after the end mark unread), any change of the stamp counts.
// The one rule of "another diary", for the question before a save and the save's own check.
bool holdsAnotherDiary(const std::optional<FileOrigin>& origin,
                       const std::optional<FoundFile>& found);

// A save found another diary where it expected none but the one of origin
// (ExpectedFile::holdingNoOtherDiary()); it replaced and wrote nothing.
class AnotherDiaryError : public FileChangedError
{};

// Which file a save may replace, checked under the save's lock.
struct ExpectedFile
{
    // Whatever file the name leads to when the save opens it.
    static ExpectedFile any() { return {}; }
    // Only the file the caller saw there, unchanged (no stamp: only where no file is); another
    // throws FileChangedError.
    static ExpectedFile seen(const std::optional<FileStamp>& stamp);
    // Only one that holds no diary but origin's (holdsAnotherDiary()); another throws
    // AnotherDiaryError.
    static ExpectedFile holdingNoOtherDiary(const std::optional<FileOrigin>& origin);

    ReplaceCheck check;
};

// Saves only over the file expected at the name, writing nothing when another file or none is
// there: throws FileChangedError, or AnotherDiaryError. Returns the saved file as the save left
// it, its content included. A failure once the content is at the name throws SavedFileError,
// with the same.
FileOrigin saveDiaryOver(const QString& path, const ExpectedFile& expected);
// Only over the file seen (no stamp: only where no file is), for a caller that keeps no
// content: returns the saved file's stamp, and digests nothing.
FileStamp saveDiaryOver(const QString& path, const std::optional<FileStamp>& seen);

// What a load did to the diary. A bad year (FileNumberError) or a 101st person (CapacityError)
// stops it once the diary holds the persons read whole before: stopped holds that error, for the
// caller to report once it has taken note that the diary was replaced.
struct LoadResult
{
    // The file as it was opened, with its content where the load read all of it; none when there
    // was no such file, or a folder of that name: nothing changed.
    std::optional<FileOrigin> file;
    std::exception_ptr stopped;

    bool replacedDiary() const { return file.has_value(); }
};

// Replaces the diary with the file's persons and lists them (see LoadResult). A failure to open
// or read the file, or a diary past MaxDiaryFileSize ("File too large"), throws FileError and
// changes nothing, the list included.
LoadResult loadDiaryFile(const QString& path);
// The same, throwing the error that stopped it.
std::optional<FileOrigin> loadDiary(const QString& path);

// The load's reading: replaces the diary with the device's persons once they are read, then
// lists them; stops as LoadResult says, and throws any other error, changing nothing. Gives the
// device's content when all of it was read: up to its end, or as many bytes as its size (an end
// mark as the last byte), but none where bytes after the end mark were left unread.
struct PersonsRead
{
    std::optional<FileContent> content;
    std::exception_ptr stopped;
};
PersonsRead readPersonsFrom(QIODevice& device);
// The same, throwing the error that stopped it.
std::optional<FileContent> readPersons(QIODevice& device);
// How many persons readPersonsFrom() would put in the diary, which stays as it is: those read
// whole before a bad year or a 101st person. Throws its other errors.
int personsALoadReads(QIODevice& device);
