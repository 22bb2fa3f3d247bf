// The diary file and the export file: formats on bytes, the reading rules on fixture files,
// and the real files' locks and replacement, with real failures.

#include "diarytable.h"
#include "errorof.h"
#include "filecontents.h"
#include "files/buffersize.h"
#include "otherprogram.h"
#include "persons/diaryfile.h"
#include "persons/osoba.h"
#include "recordingview.h"
#include "testmain.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#ifndef Q_OS_WIN // the small file system's room, for the full disk's cases mounted here
#include <sys/statvfs.h>
#endif

// Drives the diary's load, save and export on real files in a temporary folder, and checks the
// bytes on disk, the table and what the view was told. The table (Osoby counted from 1, Pocet
// persons in use) and the Form1 pointer are globals shared with the code under test, so init()
// puts them in a known state before a test or data row runs. A test usually fills the table and
// the view with other content first, runs one operation through errorOf(), which gives the error's
// text or an empty string, and then compares. Cases that need a real failure get it from the
// system: locks held by another program, files under /proc, a small mounted file system.
Q_DECLARE_METATYPE(osoba)

namespace {

// The persons in one of the two files' formats.
QByteArray inFormat(const QList<osoba>& persons, QByteArray (*format)(const osoba&))
{
    QByteArray bytes;
    for (const osoba& person : persons)
        bytes += format(person);
    return bytes;
}

#ifndef Q_OS_WIN // Windows has no folder of a process's open handles
int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}
#endif

} // namespace

class TestDiaryFile : public QObject
{
    Q_OBJECT

    RecordingView view;
    // Held by pointer so that a test gets a folder of its own: init() makes it, and dropping it in
    // cleanup() deletes it with its files.
    std::unique_ptr<QTemporaryDir> dir;

    // Valid between init() and cleanup() only, since dir is null outside them.
    QString path(const QString& name) const { return dir->filePath(name); }
    // Hidden files are included so that a helper file left behind under a dotted name would show.
    // The names come sorted, so they can be compared with a list written in that order.
    QStringList folderContents() const
    {
        return QDir(dir->path()).entryList(QDir::Files | QDir::Hidden);
    }

private slots:
    void init();
    void cleanup();

    void recordBytes_data();
    void recordBytes();
    void saveAndExportWriteWholeTable();
    void writesReplaceAndTruncate();

    void readingRules_data();
    void readingRules();
    void savedFilesLoadBackUnchanged_data();
    void savedFilesLoadBackUnchanged();
    void loadKeepsTableListAndSaveInAgreement();
    void loadStopsBeforeHundredFirstPerson();
    void saveOverOriginFindsAnotherDiary();
    void missingFileChangesNothing_data();
    void missingFileChangesNothing();
    void sizeLimit_data();
    void sizeLimit();
#ifndef Q_OS_WIN // files of /proc fail their reads; Windows has no such files to link to
    void failedReadChangesNothing_data();
    void failedReadChangesNothing();
#endif
    void fileGrowingWhileReadIsRefused();
    void savesOfLoadsLoadBack_data();
    void savesOfLoadsLoadBack();
    void saveLargerThanLoadTakesIsRefused();
    void longLinesAcrossReads_data();
    void longLinesAcrossReads();

    void lockHeldElsewhere_data();
    void lockHeldElsewhere();
    void readersShareWritersExclude();
#ifndef Q_OS_WIN // symbolic links need a privilege on Windows, and QFile::link makes a shortcut
    void readerRefusesLinkWhenAsked();
#endif
    void filesAreReleasedAfterUse();
#ifndef Q_OS_WIN // mounts a small file system; tests/windows has the full disk as a Wine drive
    void failedWriteKeepsOldFile_data();
    void failedWriteKeepsOldFile();
#endif
};

// Pocet = 0 empties the table although the slots of Osoby keep what an earlier test put there; the
// view is replaced by a new one for the same reason, so that no lines or counts carry over.
void TestDiaryFile::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    view = RecordingView();
    Form1 = &view;
    Pocet = 0;
}

void TestDiaryFile::cleanup()
{
    // From here on nothing reports to this test's view; init() sets the pointer again for the next
    // row.
    Form1 = nullptr;
    dir.reset();
}

// A diary record is five lines: name, year, muz or zena, then ano or nie for family and for
// friend. An export line holds the same five values, each followed by a semicolon, so the line has
// one before its CR LF too.
void TestDiaryFile::recordBytes_data()
{
    QTest::addColumn<osoba>("person");
    QTest::addColumn<QByteArray>("diary");
    QTest::addColumn<QByteArray>("exported");

    QTest::newRow("man, family") << TwoPersons[0]
                                 << QByteArray("Ján Kováč\r\n1995\r\nmuz\r\nano\r\nnie\r\n")
                                 << QByteArray("Ján Kováč;1995;muz;ano;nie;\r\n");
    QTest::newRow("woman, friends")
        << TwoPersons[1] << QByteArray("Eva\r\n1993\r\nzena\r\nnie\r\nano\r\n")
        << QByteArray("Eva;1993;zena;nie;ano;\r\n");
    // An empty name still takes its line, or its field, so the values after it keep their places.
    QTest::newRow("empty name, negative year")
        << osoba{"", -12, true, true, true} << QByteArray("\r\n-12\r\nmuz\r\nano\r\nano\r\n")
        << QByteArray(";-12;muz;ano;ano;\r\n");
    // The name goes out byte for byte. The bytes E1 E8 are not valid UTF-8, so a detour through
    // QString would change them, and the semicolon in the name gives the export line a sixth one.
    QTest::newRow("name bytes unquoted")
        << osoba{"a;\"b\" \xe1\xe8", 0, false, false, false}
        << QByteArray("a;\"b\" \xe1\xe8\r\n0\r\nzena\r\nnie\r\nnie\r\n")
        << QByteArray("a;\"b\" \xe1\xe8;0;zena;nie;nie;\r\n");
}

void TestDiaryFile::recordBytes()
{
    QFETCH(osoba, person);
    QFETCH(QByteArray, diary);
    QFETCH(QByteArray, exported);
    QCOMPARE(diaryRecord(person), diary);
    QCOMPARE(exportLine(person), exported);
}

void TestDiaryFile::saveAndExportWriteWholeTable()
{
    setDiary(TwoPersons);
    Osoby[3] = osoba{"Unseen", 1, true, true, true}; // above Pocet: never written
    saveDiary(path("diar.txt"));
    exportDiary(path("export.csv"));
    QCOMPARE(readAll(path("diar.txt")), QByteArray("Ján Kováč\r\n1995\r\nmuz\r\nano\r\nnie\r\n"
                                                   "Eva\r\n1993\r\nzena\r\nnie\r\nano\r\n"));
    QCOMPARE(readAll(path("export.csv")),
             QByteArray("Ján Kováč;1995;muz;ano;nie;\r\nEva;1993;zena;nie;ano;\r\n"));
    // Writing reads the table and leaves the count as it was.
    QCOMPARE(Pocet, 2);
}

void TestDiaryFile::writesReplaceAndTruncate()
{
    // The old files are far longer than the new content, so a write that did not cut them would
    // leave x bytes at the end.
    writeFile(path("diar.txt"), QByteArray(5000, 'x'));
    writeFile(path("export.csv"), QByteArray(5000, 'x'));
    setDiary({TwoPersons[1]});
    saveDiary(path("diar.txt"));
    exportDiary(path("export.csv"));
    QCOMPARE(readAll(path("diar.txt")), diaryRecord(TwoPersons[1]));
    QCOMPARE(readAll(path("export.csv")), exportLine(TwoPersons[1]));

    // An empty table still writes: both files end up there with no bytes, rather than keeping the
    // person saved before.
    setDiary({});
    saveDiary(path("diar.txt"));
    exportDiary(path("export.csv"));
    QCOMPARE(readAll(path("diar.txt")), QByteArray());
    QCOMPARE(readAll(path("export.csv")), QByteArray());
    // Four writes later the folder holds the two files and no helper file beside them.
    QCOMPARE(folderContents(), QStringList({"diar.txt", "export.csv"}));
}

void TestDiaryFile::readingRules_data()
{
    // The lines are those the view should show after the load, and their number is also the
    // expected Pocet. An empty error means that the load succeeds; a row with an error still lists
    // the persons before the faulty one, as those stay loaded.
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QString>("error");

    // CR LF, LF and CR alone end a line alike, so three fixtures share this result.
    const QList<QByteArray> two = {"Ján Kováč 1995 Muž Rodina", "Eva 1993 Žena Kamarat"};
    const auto row = [](const char* fixture, QList<QByteArray> lines, const char* error = "") {
        QTest::newRow(fixture) << QString::fromLatin1(fixture) << lines
                               << QString::fromLatin1(error);
    };
    row("two_persons_crlf", two);
    row("two_persons_lf", two);
    row("two_persons_cr", two);
    row("mixed_line_ends", {"Eva 1993 Žena", "ano 0 Žena"});
    // An empty line at the end counts as one more person: an empty name, the year 0 and the values
    // for missing lines, shown as " 0 Žena" with the space that follows the name.
    row("trailing_empty_line", {"Eva 1993 Žena", " 0 Žena"});
    row("ends_inside_person", {"Eva 1993 Muž Rodina", "Jan 1990 Žena"});
    // Where the file ends early, the person is kept: a missing year reads as 0, a missing sex as
    // woman, and missing family and friend as no.
    row("ends_after_name", {"Eva 0 Žena"});
    row("empty_year_line", {"Eva 1993 Žena"}, "Invalid input");
    row("year_with_text", {"Eva 1995 Žena Kamarat"});
    row("year_glued_to_text", {}, "Invalid input");
    row("year_further_down", {"Eva 1993 Žena Rodina"});
    row("year_prefixes",
        {"A 1995 Muž", "B 1 Muž", "C 5 Muž", "D 15 Muž", "E 16 Muž", "F -2147483648 Muž"});
    // The smallest 32-bit number in the row above is still a year, while a number out of range is
    // not clipped to it but ends the load.
    row("year_out_of_range", {"A 1 Muž"}, "Invalid input");
    row("year_overlong_run", {"Eva 1 Žena Kamarat"});
    row("year_at_end", {"Eva 0 Žena"});
    row("eof_mark_before_person", {"Eva 1993 Žena Kamarat"});
    row("eof_mark_in_name", {"Ev 0 Žena"});
    row("eof_mark_in_year", {"Eva 19 Žena"});
    row("value_words_exact", {"A 1 Žena", "B 2 Žena", "C 3 Muž Rodina Kamarat"});
    // The zero byte is added apart because a QByteArray made from a C string ends at the first
    // one. Blanks around the name belong to it: of the three spaces before the 7, two are the
    // name's and one separates the year.
    row("name_any_bytes", {QByteArray("  Kov\xe1\xe8; \"x\"\t") + '\0' + "end   7 Muž"});
    // No bytes means no persons and no error, unlike an empty line, which is a person.
    row("empty", {});
    row("only_eof_mark", {});
}

void TestDiaryFile::readingRules()
{
    QFETCH(QString, fixture);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QString, error);

    QVERIFY(QFile::copy(QStringLiteral(FIXTURES_DIR "/%1.txt").arg(fixture), path("diar.txt")));
    // Four persons and a shown line stand there before the load, so that a person or line it
    // failed to clear would be seen in the comparisons below.
    setDiary(TwoPersons + TwoPersons);
    view.lines = {"shown before"};

    // In the rows with an error loadDiary() throws before QVERIFY sees a result. A QVERIFY that
    // fails here leaves only the lambda, but the test still counts as failed.
    QCOMPARE(errorOf([&] { QVERIFY(loadDiary(path("diar.txt"))); }), error);
    QCOMPARE(view.lines, lines);
    QCOMPARE(Pocet, lines.size());
    // The name field is cleared once for each person shown, so this count must match the lines.
    QCOMPARE(view.nameClears, lines.size());

    // Loading again starts afresh and gives the same.
    view.lines.clear();
    // The error was compared above; errorOf() is here to catch it again, as it would otherwise
    // leave the test function in the rows that expect one.
    errorOf([&] { loadDiary(path("diar.txt")); });
    QCOMPARE(view.lines, lines);
}

void TestDiaryFile::savedFilesLoadBackUnchanged_data()
{
    QTest::addColumn<QString>("fixture");
    // Only files already in the form a save writes can come back byte for byte: one with LF line
    // ends would come back with CR LF, and one with missing lines would gain them.
    QTest::newRow("CR LF") << "two_persons_crlf";
    QTest::newRow("any bytes in a name, not UTF-8") << "name_any_bytes";
    QTest::newRow("empty") << "empty";
}

void TestDiaryFile::savedFilesLoadBackUnchanged()
{
    QFETCH(QString, fixture);
    const QString original = QStringLiteral(FIXTURES_DIR "/%1.txt").arg(fixture);
    QVERIFY(QFile::copy(original, path("diar.txt")));
    QVERIFY(loadDiary(path("diar.txt")));
    saveDiary(path("diar.txt"));
    QCOMPARE(readAll(path("diar.txt")), readAll(original));
}

void TestDiaryFile::loadKeepsTableListAndSaveInAgreement()
{
    // The second person fails on its year after its name was read.
    QVERIFY(QFile::copy(QStringLiteral(FIXTURES_DIR "/empty_year_line.txt"), path("diar.txt")));
    // Four old persons, so that a load which lowered nothing, or stopped before it replaced them,
    // would show in the files written below.
    setDiary(TwoPersons + TwoPersons);
    QCOMPARE(errorOf([&] { loadDiary(path("diar.txt")); }), QStringLiteral("Invalid input"));

    saveDiary(path("saved.txt"));
    // The person before the fault replaces the old table, and the half-read one counts nowhere:
    // the saved file, the export and the view all hold Eva alone.
    QCOMPARE(readAll(path("saved.txt")), QByteArray("Eva\r\n1993\r\nzena\r\nnie\r\nnie\r\n"));
    exportDiary(path("export.csv"));
    QCOMPARE(readAll(path("export.csv")), QByteArray("Eva;1993;zena;nie;nie;\r\n"));
    QCOMPARE(view.lines, QList<QByteArray>{"Eva 1993 Žena"});
}

// A save that may replace no diary but its own saves over none and over its own; over another
// program's diary it writes nothing and its result says so.
void TestDiaryFile::saveOverOriginFindsAnotherDiary()
{
    const QString file = path("diar.txt");
    setDiary(TwoPersons);
    const DiarySave first = saveDiaryOver(file, ExpectedFile::holdingNoOtherDiary(std::nullopt));
    QVERIFY(!first.foundAnotherDiary());
    const QByteArray saved = diaryRecord(TwoPersons[0]) + diaryRecord(TwoPersons[1]);
    QCOMPARE(first.saved->content->size, saved.size());
    const DiaryOrigin origin = originOf(*first.saved);
    QVERIFY(!saveDiaryOver(file, ExpectedFile::holdingNoOtherDiary(origin)).foundAnotherDiary());
    QCOMPARE(readAll(file), saved);

    const QByteArray other = diaryRecord(TwoPersons[1]);
    writeFile(file, other);
    QVERIFY(saveDiaryOver(file, ExpectedFile::holdingNoOtherDiary(origin)).foundAnotherDiary());
    QCOMPARE(readAll(file), other);
}

void TestDiaryFile::loadStopsBeforeHundredFirstPerson()
{
    // Person number i is named i and born in 1900 + i, so any slot can be told by its content: the
    // hundredth must show as "100 2000 Muž".
    QByteArray bytes;
    for (int i = 1; i <= 101; ++i)
        bytes += diaryRecord(osoba{QByteArray::number(i), 1900 + i, true, false, false});
    writeFile(path("diar.txt"), bytes);

    QCOMPARE(errorOf([&] { loadDiary(path("diar.txt")); }),
             QStringLiteral("Subor diar.txt obsahuje viac ako 100 osob."));
    // The error comes with the first hundred kept, in the table and in the view; the one too many
    // is not written past the table's last slot.
    QCOMPARE(Pocet, 100);
    QCOMPARE(view.lines.size(), 100);
    QCOMPARE(view.lines.last(), QByteArray("100 2000 Muž"));

    // Exactly 100 is fine.
    bytes.truncate(bytes.lastIndexOf("101\r\n"));
    writeFile(path("diar.txt"), bytes);
    QCOMPARE(errorOf([&] { loadDiary(path("diar.txt")); }), QString());
    QCOMPARE(Pocet, 100);
}

void TestDiaryFile::missingFileChangesNothing_data()
{
    QTest::addColumn<bool>("directory");
    QTest::newRow("no file") << false;
    // Treated as no file at all: the load returns false instead of failing with an error.
    QTest::newRow("a folder of that name") << true;
}

void TestDiaryFile::missingFileChangesNothing()
{
    QFETCH(bool, directory);
    if (directory)
        QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("diar.txt")));
    setDiary(TwoPersons);
    view.lines = {"shown"};
    // False means there was nothing to load. An error would be thrown instead, and this call has
    // no errorOf() around it, so it would fail the test.
    QVERIFY(!loadDiary(path("diar.txt")));
    QCOMPARE(Pocet, 2);
    QCOMPARE(view.lines, QList<QByteArray>{"shown"});
}

void TestDiaryFile::sizeLimit_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("error");
    QTest::addColumn<qint64>("markAt"); // where an end mark replaces a zero; -1: none
    QTest::newRow("at the limit") << QByteArray("Eva\r\n") << MaxDiaryFileSize << "" << -1LL;
    QTest::newRow("one byte over")
        << QByteArray("Eva\r\n") << MaxDiaryFileSize + 1 << "File too large" << -1LL;
    // Nothing after the end mark is read, so nothing there counts.
    QTest::newRow("end mark, then far over")
        << QByteArray("Eva\r\n\x1A") << 2 * MaxDiaryFileSize << "" << -1LL;
    // The bytes after the mark that the read of the mark brought along count neither.
    QTest::newRow("end mark at the limit, bytes after it in the same read")
        << QByteArray("Eva\r\n") << MaxDiaryFileSize + 100 << "" << MaxDiaryFileSize;
}

void TestDiaryFile::sizeLimit()
{
    QFETCH(QByteArray, head);
    QFETCH(qint64, size);
    QFETCH(QString, error);
    QFETCH(qint64, markAt);
    // A name, then zeros up to the size, which the year read skips.
    writeFile(path("diar.txt"), head);
    QVERIFY(QFile::resize(path("diar.txt"), size));
    if (markAt >= 0) {
        QFile file(path("diar.txt"));
        QVERIFY(file.open(QIODevice::ReadWrite) && file.seek(markAt));
        QCOMPARE(file.write("\x1A"), 1);
    }
    setDiary(TwoPersons);
    view.lines = {"shown"};

    QCOMPARE(errorOf([&] { QVERIFY(loadDiary(path("diar.txt"))); }), error);
    if (error.isEmpty()) {
        QCOMPARE(Pocet, 1);
        QCOMPARE(view.lines, QList<QByteArray>{"Eva 0 Žena"});
    } else {
        QCOMPARE(Pocet, 2);
        QCOMPARE(Osoby[1].Meno, TwoPersons[0].Meno);
        QCOMPARE(view.lines, QList<QByteArray>{"shown"});
    }
}

#ifndef Q_OS_WIN
void TestDiaryFile::failedReadChangesNothing_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("error");
    // Reading this process's memory at address 0 fails with EIO.
    QTest::newRow("read error") << "/proc/self/mem"
                                << "Input/output error";
    // Claims size 0 and streams far past the limit.
    QTest::newRow("streams past the limit") << "/proc/self/pagemap"
                                            << "File too large";
}

void TestDiaryFile::failedReadChangesNothing()
{
    QFETCH(QString, target);
    QFETCH(QString, error);
    QVERIFY(QFile::link(target, path("diar.txt")));
    setDiary(TwoPersons);
    view.lines = {"shown"};

    QCOMPARE(errorOf([&] { loadDiary(path("diar.txt")); }), error);
    QCOMPARE(Pocet, 2);
    for (int i = 1; i <= 2; ++i)
        QCOMPARE(diaryRecord(Osoby[i]), diaryRecord(TwoPersons[i - 1]));
    QCOMPARE(view.lines, QList<QByteArray>{"shown"});
    QCOMPARE(view.nameClears, 0);
}
#endif

namespace {

// A file that another program makes far larger once its first bytes were read.
class GrowingFile : public QFile
{
public:
    using QFile::QFile;

protected:
    // QFile calls this for its reads. The growth comes with the first of them, hence after the
    // open and after any size asked for before reading.
    qint64 readData(char* data, qint64 maxSize) override
    {
        // grown takes the result of the resize, so a failed one is tried again at the next read;
        // after a success the size is left alone.
        if (!grown)
            grown = QFile::resize(fileName(), 2 * MaxDiaryFileSize);
        return QFile::readData(data, maxSize);
    }

private:
    bool grown = false;
};

} // namespace

void TestDiaryFile::fileGrowingWhileReadIsRefused()
{
    writeFile(path("diar.txt"), diaryRecord(TwoPersons[1]));
    GrowingFile file(path("diar.txt"));
    // Unbuffered passes the reads on to readData() as they are asked for, rather than through a
    // buffer that QIODevice fills in portions of its own.
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    setDiary(TwoPersons);
    view.lines = {"shown"};

    // readPersons() is called directly because loadDiary() takes a path and opens the file itself.
    // The file held one short record when it was opened, so only counting during the read can find
    // it too large.
    QCOMPARE(errorOf([&] { readPersons(file); }), QStringLiteral("File too large"));
    QCOMPARE(Pocet, 2);
    QCOMPARE(view.lines, QList<QByteArray>{"shown"});
}

void TestDiaryFile::savesOfLoadsLoadBack_data()
{
    // A name followed by the rest of its person's lines, the name as long as makes the save of
    // the person read be the limit plus over.
    QTest::addColumn<QByteArray>("rest");
    QTest::addColumn<int>("over");
    // These lines take 18 bytes here and 23 once saved with CR LF. A file whose save is exactly at
    // the limit is therefore 5 bytes below it.
    const QByteArray lf = "\n1990\nmuz\nano\nnie\n";
    QTest::newRow("LF line ends, save at the limit") << lf << 0;
    QTest::newRow("LF line ends, save one byte over") << lf << 1;
    // One byte here becomes 21 in the save, which writes out the year 0, zena and two nie. The
    // file is 19 bytes below the limit, yet its save would be one byte over.
    QTest::newRow("missing lines, save one byte over") << QByteArray("\n") << 1;
}

void TestDiaryFile::savesOfLoadsLoadBack()
{
    QFETCH(QByteArray, rest);
    QFETCH(int, over);
    {
        // What the rest reads as, and what its save adds to the name.
        writeFile(path("diar.txt"), rest);
        QVERIFY(loadDiary(path("diar.txt")));
        // The name read here is empty, so the size of its record is just what a save adds to any
        // name: 23 bytes for the LF rows, 21 for the one with missing lines.
        const qint64 saveOfRest = diaryRecord(Osoby[1]).size();
        QByteArray bytes(MaxDiaryFileSize + over - saveOfRest, 'n');
        bytes += rest;
        QVERIFY(bytes.size() < MaxDiaryFileSize); // the file itself is within the limit
        writeFile(path("diar.txt"), bytes);
    }
    setDiary(TwoPersons);
    view.lines = {"shown"};

    if (over > 0) {
        // The file is refused for what its save would be, although it is itself within the limit;
        // otherwise the user could load a diary, save it and not get it back.
        QCOMPARE(errorOf([&] { loadDiary(path("diar.txt")); }), QStringLiteral("File too large"));
        QCOMPARE(Pocet, 2);
        QCOMPARE(view.lines, QList<QByteArray>{"shown"});
        return;
    }
    QVERIFY(loadDiary(path("diar.txt")));
    // Kept because the second load below overwrites the slot. QByteArray shares its bytes between
    // copies, so this does not double the memory for the name.
    const osoba loaded = Osoby[1];
    saveDiary(path("diar.txt"));
    QCOMPARE(QFileInfo(path("diar.txt")).size(), MaxDiaryFileSize);
    QVERIFY(loadDiary(path("diar.txt")));
    QCOMPARE(Pocet, 1);
    QVERIFY(Osoby[1].Meno == loaded.Meno); // not QCOMPARE: it would print 64 MiB
    // The remaining fields are compared through a record with an empty name, which stays short
    // enough to print.
    QCOMPARE(
        diaryRecord({"", Osoby[1].RokNar, Osoby[1].JeMuz, Osoby[1].JeRodina, Osoby[1].JeKamarat}),
        "\r\n1990\r\nmuz\r\nano\r\nnie\r\n");
}

// A diary its own load would refuse is not saved: a loaded diary near the limit and one more
// person.
void TestDiaryFile::saveLargerThanLoadTakesIsRefused()
{
    const QByteArray old = diaryRecord(TwoPersons[0]);
    writeFile(path("diar.txt"), old);
    setDiary(TwoPersons);
    // The second person takes 27 bytes and the first one's lines after the name 23, counting the
    // name's own line end. A name of the limit less 49 thus makes the whole save one byte too
    // large.
    Osoby[1].Meno = QByteArray(MaxDiaryFileSize - diaryRecord(TwoPersons[1]).size() -
                                   diaryRecord({"", 1995, true, true, false}).size() + 1,
                               'n');
    QCOMPARE(errorOf([&] { saveDiary(path("diar.txt")); }), QStringLiteral("File too large"));
    // The stamp is taken just before the call, so the file is as expected and the size is the only
    // ground for refusing it. Both ways of saving must check it.
    QCOMPARE(errorOf([&] { saveDiaryOver(path("diar.txt"), currentStamp(path("diar.txt"))); }),
             QStringLiteral("File too large"));
    QCOMPARE(readAll(path("diar.txt")), old);
    // One byte less brings the save exactly to the limit, which is accepted.
    Osoby[1].Meno.chop(1);
    QCOMPARE(errorOf([&] { saveDiary(path("diar.txt")); }), QString());
    QCOMPARE(QFileInfo(path("diar.txt")).size(), MaxDiaryFileSize);
}

void TestDiaryFile::longLinesAcrossReads_data()
{
    QTest::addColumn<qsizetype>("length");
    QTest::addColumn<QByteArray>("lineEnd");
    // The reader takes the file one buffer at a time: line ends fall on either side of a read.
    constexpr qsizetype Read = FileBufferSize;
    for (const qsizetype length : {Read - 1, Read, 2 * Read - 1, 2 * Read, 5 * Read + 7}) {
        QTest::addRow("%lld, CR LF", static_cast<long long>(length))
            << length << QByteArray("\r\n");
        QTest::addRow("%lld, LF", static_cast<long long>(length)) << length << QByteArray("\n");
        QTest::addRow("%lld, CR", static_cast<long long>(length)) << length << QByteArray("\r");
        QTest::addRow("%lld, 1A", static_cast<long long>(length)) << length << QByteArray("\x1A");
    }
}

void TestDiaryFile::longLinesAcrossReads()
{
    QFETCH(qsizetype, length);
    QFETCH(QByteArray, lineEnd);
    QByteArray name(length, Qt::Uninitialized);
    // The pattern repeats after 30 bytes, which does not divide 65536 (16 remain), so a block
    // lost, doubled or swapped would shift the letters and show in the comparison.
    for (qsizetype i = 0; i < length; ++i)
        name[i] = "abcdefghijklmnopqrstuvwxyz ,;\t"[i % 30];
    const QByteArray rest = "1990" + lineEnd + "muz" + lineEnd + "ano" + lineEnd + "nie" + lineEnd;
    // Eva's record stops after her year, so the second person also checks that the reader is back
    // in step after the long line.
    writeFile(path("diar.txt"), name + lineEnd + rest + "Eva\r\n1993\r\n");

    QVERIFY(loadDiary(path("diar.txt")));
    QVERIFY(Osoby[1].Meno == name); // not QCOMPARE: it would print the whole name
    // Here the mark stands right after the name, so the year and all that follows it, Eva
    // included, is not read.
    if (lineEnd == "\x1A") {
        QCOMPARE(Pocet, 1); // the end of the file
        QCOMPARE(Osoby[1].RokNar, 0);
    } else {
        QCOMPARE(Pocet, 2);
        QCOMPARE(Osoby[1].RokNar, 1990);
        QVERIFY(Osoby[1].JeMuz && Osoby[1].JeRodina && !Osoby[1].JeKamarat);
        QCOMPARE(view.lines[1], QByteArray("Eva 1993 Žena"));
    }

    // A short name read into the slot keeps no more memory than it needs.
    writeFile(path("diar.txt"), "Eva\r\n");
    QVERIFY(loadDiary(path("diar.txt")));
    QCOMPARE(Osoby[1].Meno, QByteArray("Eva"));
    QVERIFY(Osoby[1].Meno.capacity() < 1024);
}

void TestDiaryFile::lockHeldElsewhere_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("operation");
    QTest::addColumn<LockKind>("lock");
    QTest::addColumn<bool>("excludes");
    const struct
    {
        const char* name;
        LockKind kind;
        bool exclusive;
    } locks[] = {
#ifdef Q_OS_WIN
        {"no sharing", LockKind::NoSharing, true},
        {"sharing reads", LockKind::SharingReads, false},
#else
        {"flock", LockKind::Flock, true},
        {"shared flock", LockKind::FlockShared, false},
        {"fcntl write lock", LockKind::FcntlWrite, true},
        {"fcntl read lock", LockKind::FcntlRead, false},
        {"lockf", LockKind::Lockf, true},
#endif
    };
    // A writer's lock excludes everybody; a reader's only writers: loads share the file.
    for (const auto& lock : locks) {
        QTest::addRow("save, %s", lock.name) << "diar.txt" << 0 << lock.kind << true;
        QTest::addRow("load, %s", lock.name) << "diar.txt" << 1 << lock.kind << lock.exclusive;
        QTest::addRow("export, %s", lock.name) << "export.csv" << 2 << lock.kind << true;
    }
}

void TestDiaryFile::lockHeldElsewhere()
{
    QFETCH(QString, file);
    QFETCH(int, operation);
    QFETCH(LockKind, lock);
    QFETCH(bool, excludes);

    const QByteArray old = diaryRecord(osoba{"Old", 1, true, true, true});
    writeFile(path(file), old);
    const auto operate = [&] {
        setDiary(TwoPersons);
        view.lines = {"shown"};
        return errorOf([&] {
            if (operation == 0)
                saveDiary(path(file));
            else if (operation == 1)
                QVERIFY(loadDiary(path(file)));
            else
                exportDiary(path(file));
        });
    };
    const QByteArray written = operation == 0   ? inFormat(TwoPersons, diaryRecord)
                               : operation == 2 ? inFormat(TwoPersons, exportLine)
                                                : old;
    {
        const LockHolder other(path(file), lock);
        QVERIFY(other.holding);
        QCOMPARE(operate(), excludes ? QStringLiteral("Access denied") : QString());
        const bool loaded = !excludes && operation == 1;
        QCOMPARE(Pocet, loaded ? 1 : 2);
        QCOMPARE(view.lines == QList<QByteArray>{"shown"}, !loaded);
    }
    // Read once the other program let go: on Windows its hold without sharing refuses reads too.
    QCOMPARE(readAll(path(file)), excludes ? old : written);
    QCOMPARE(folderContents(), QStringList{file});
    // Once the other program lets go, the same succeeds.
    writeFile(path(file), old);
    QCOMPARE(operate(), QString());
    QCOMPARE(readAll(path(file)), written);
}

// Our own reader and writer, held open in this process as a load and a save in progress: a
// second load shares the file with the first, a save waits for neither.
void TestDiaryFile::readersShareWritersExclude()
{
    const QByteArray old = diaryRecord(osoba{"Old", 1, true, true, true});
    writeFile(path("diar.txt"), old);
    {
        const LockedReader reading(path("diar.txt"));
        setDiary(TwoPersons);
        QVERIFY(loadDiary(path("diar.txt")));
        QCOMPARE(Pocet, 1);
        setDiary(TwoPersons);
        QCOMPARE(errorOf([&] { saveDiary(path("diar.txt")); }), QStringLiteral("Access denied"));
        QCOMPARE(errorOf([&] { saveDiaryOver(path("diar.txt"), currentStamp(path("diar.txt"))); }),
                 QStringLiteral("Access denied"));
        QCOMPARE(readAll(path("diar.txt")), old);
    }
    saveDiary(path("diar.txt"));
    QCOMPARE(readAll(path("diar.txt")), inFormat(TwoPersons, diaryRecord));
    // A save while it writes its content.
    const QByteArray saved = inFormat(TwoPersons, diaryRecord);
    replaceFile(path("diar.txt"), {saved.size(), [&](ContentSink& out) {
                                       QCOMPARE(errorOf([&] { loadDiary(path("diar.txt")); }),
                                                QStringLiteral("Access denied"));
                                       QCOMPARE(Pocet, 2);
                                       out.write(saved);
                                   }});
    QVERIFY(loadDiary(path("diar.txt")));
    QCOMPARE(Pocet, 2);
    QCOMPARE(readAll(path("diar.txt")), inFormat(TwoPersons, diaryRecord));
}

#ifndef Q_OS_WIN
// A reader told to follow no link opens the file itself, and refuses a link to it as the
// system refuses one.
void TestDiaryFile::readerRefusesLinkWhenAsked()
{
    writeFile(path("diar.txt"), "Eva\r\n");
    QVERIFY(QFile::link(path("diar.txt"), path("link")));
    const auto read = [](const QString& file, LockedReader::Links links) {
        return errorOf([&] {
            LockedReader reader(file, links);
            QCOMPARE(reader.device().readAll(), QByteArray("Eva\r\n"));
        });
    };
    QCOMPARE(read(path("diar.txt"), LockedReader::Links::Refused), QString());
    QCOMPARE(read(path("link"), LockedReader::Links::Followed), QString());
    QCOMPARE(read(path("link"), LockedReader::Links::Refused),
             QString::fromUtf8(std::strerror(ELOOP)));
}
#endif

void TestDiaryFile::filesAreReleasedAfterUse()
{
#ifndef Q_OS_WIN
    const int before = openDescriptors();
#endif
    setDiary(TwoPersons);
    saveDiary(path("diar.txt"));
    exportDiary(path("export.csv"));
    QVERIFY(loadDiary(path("diar.txt")));
    writeFile(path("bad.txt"), "Eva\r\nx\r\n");
    QCOMPARE(errorOf([&] { loadDiary(path("bad.txt")); }), QStringLiteral("Invalid input"));
#ifndef Q_OS_WIN
    QCOMPARE(openDescriptors(), before);
#endif
    // No handle or lock of the program is left: another program takes each file whole.
    for (const char* name : {"diar.txt", "export.csv", "bad.txt"}) {
#ifdef Q_OS_WIN
        QVERIFY2(LockHolder(path(name), LockKind::NoSharing).holding, name);
#else
        QVERIFY2(LockHolder(path(name), LockKind::Flock).holding, name);
        QVERIFY2(LockHolder(path(name), LockKind::FcntlWrite).holding, name);
#endif
    }
}

#ifndef Q_OS_WIN
namespace {

// How large a new file is made against the room on the file system.
enum class NewSize { FarOverFree, OneByteOverFree, OneByteOverFreeAndOld, Small };

// f_bavail counts blocks of f_frsize bytes, not of f_bsize. A failure gives -1, which no real
// amount of room can equal.
qint64 freeBytes(const QString& mountPoint)
{
    struct statvfs status = {};
    return ::statvfs(QFile::encodeName(mountPoint).constData(), &status) == 0
               ? qint64(status.f_bavail) * qint64(status.f_frsize)
               : -1;
}

} // namespace

void TestDiaryFile::failedWriteKeepsOldFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<NewSize>("newSize");
    QTest::addColumn<QString>("remount");
    QTest::addColumn<bool>("inPlace"); // a second hard link makes the save write in place
    QTest::addColumn<QString>("error");

    // A new file is written beside the old one, so it needs room of its own; in place it may
    // also take the old file's room. Where no new file can be made, the save goes in place.
    const struct
    {
        const char* name;
        const char* file;
        NewSize size;
        // Empty for no change, "ro" for a read-only file system, "nr_inodes" for one that can take
        // no further file.
        const char* remount;
        const char* besideError;
        // Differs from besideError where the old file's room decides: one byte more than the free
        // room is too much for a new file, but fits when the old file's pages are used again.
        const char* inPlaceError;
    } cases[] = {
        {"save, far over the free room", "diar.txt", NewSize::FarOverFree, "", "Disk Full",
         "Disk Full"},
        {"export, far over the free room", "export.csv", NewSize::FarOverFree, "", "Disk Full",
         "Disk Full"},
        {"save, one byte over the free room", "diar.txt", NewSize::OneByteOverFree, "", "Disk Full",
         ""},
        {"save, one byte over the free and the old file's room", "diar.txt",
         NewSize::OneByteOverFreeAndOld, "", "Disk Full", "Disk Full"},
        {"save, no inode left for a new file", "diar.txt", NewSize::Small, "nr_inodes", "", ""},
        {"save, read-only file system", "diar.txt", NewSize::Small, "ro", "Read-only file system",
         "Read-only file system"},
    };
    // Each case gives two rows, without and with a second hard link to the file, as the two ways
    // of writing need different room.
    for (const auto& c : cases) {
        QTest::addRow("%s", c.name) << c.file << c.size << c.remount << false << c.besideError;
        QTest::addRow("%s, in place", c.name)
            << c.file << c.size << c.remount << true << c.inPlaceError;
    }
}

void TestDiaryFile::failedWriteKeepsOldFile()
{
    QFETCH(QString, file);
    QFETCH(NewSize, newSize);
    QFETCH(QString, remount);
    QFETCH(bool, inPlace);
    QFETCH(QString, error);

    const QString mountPoint = path("small");
    QVERIFY(QDir().mkpath(mountPoint));
    if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=256k", "tmpfs", mountPoint}) != 0)
        QSKIP("needs to mount a small tmpfs (root)");
    const auto unmount = qScopeGuard([&] { QProcess::execute("umount", {mountPoint}); });

    // An old file of two pages and a filler that leaves four free.
    const QString target = mountPoint + QLatin1Char('/') + file;
    const QByteArray old = diaryRecord(osoba{QByteArray(5000, 'o'), 1, true, true, true});
    writeFile(target, old);
    writeFile(mountPoint + QStringLiteral("/filler"), QByteArray(232 * 1024, 'f'));
    QStringList names = {file, "filler"};
    if (inPlace) {
        QCOMPARE(::link(QFile::encodeName(target).constData(),
                        QFile::encodeName(mountPoint + QStringLiteral("/second")).constData()),
                 0);
        names << "second";
        names.sort();
    }
    if (remount == "ro") {
        QCOMPARE(QProcess::execute("mount", {"-o", "remount,ro", mountPoint}), 0);
    } else if (remount == "nr_inodes") {
        struct statvfs status = {};
        QCOMPARE(::statvfs(QFile::encodeName(mountPoint).constData(), &status), 0);
        const QString used = QString::number(status.f_files - status.f_ffree);
        QCOMPARE(QProcess::execute("mount", {"-o", "remount,nr_inodes=" + used, mountPoint}), 0);
    }

    const qint64 room = freeBytes(mountPoint);
    const qint64 oldRoom = QFileInfo(target).size() / 4096 * 4096 + 4096;
    const qint64 size = newSize == NewSize::FarOverFree             ? 1024 * 1024
                        : newSize == NewSize::OneByteOverFree       ? room + 1
                        : newSize == NewSize::OneByteOverFreeAndOld ? room + oldRoom + 1
                                                                    : 1000;
    const auto bytesOf = [&](const osoba& person) {
        return file == DiaryFileName ? diaryRecord(person) : exportLine(person);
    };
    osoba person = {"", 1, true, false, false};
    person.Meno = QByteArray(size - bytesOf(person).size(), 'n');
    setDiary({person});

    QCOMPARE(errorOf([&] { file == DiaryFileName ? saveDiary(target) : exportDiary(target); }),
             error);
    QCOMPARE(readAll(target), error.isEmpty() ? bytesOf(person) : old);
    QCOMPARE(QDir(mountPoint).entryList(QDir::Files | QDir::Hidden), names);
    if (!error.isEmpty())
        QCOMPARE(freeBytes(mountPoint), room); // nothing of a partial reserve is left
}
#endif

// The main without a window is enough because the tests talk to a RecordingView instead of the
// real form.
VAVODADO_GUILESS_TEST_MAIN(TestDiaryFile)
#include "tst_diaryfile.moc"
