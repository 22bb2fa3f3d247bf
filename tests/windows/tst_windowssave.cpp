// The program's own save, export and load on Windows (under Wine here), each case beside the
// same call succeeding: another process's open without sharing refused with "Access denied" and
// the program's open refusing another process's; hidden and system attributes kept by the
// replace; a read-only diar.txt refused; a file of two hard links saved in place; a full disk
// (a small file system as a Wine drive) giving "Disk Full" with the old file whole; a working
// folder with Slovak letters.
//
// What Wine cannot show stops here. Its ReplaceFileW carries neither the old file's attributes
// (the save gives them to the new file itself, which replaceKeepsAttributes shows) nor an ACL,
// an owner, a creation time or a stream, as Wine keeps none of these on a Linux file system: no
// test here tells ReplaceFileW from a rename. Wine does not enforce byte-range locks
// (LockFileEx), every user is an administrator, and FlushFileBuffers is an fsync of the Linux
// file below, which no test here can tell from none.

#include "diarytable.h"
#include "errorof.h"
#include "filecontents.h"
#include "files/contentsink.h"
#include "files/replacingfile.h"
#include "otherprocess.h"
#include "otherprogram.h"
#include "persons/diaryfile.h"
#include "recordingview.h"
#include "testmain.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <memory>
#include <windows.h>

namespace {

std::wstring wide(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

DWORD attributesOf(const QString& path)
{
    return GetFileAttributesW(wide(path).c_str());
}

bool setAttributes(const QString& path, DWORD attributes)
{
    return SetFileAttributesW(wide(path).c_str(), attributes);
}

// The child's part. --hold: opens the file without sharing, says "held" and keeps it until its
// input ends. --open: opens it for reading, sharing everything, and says "opened" or the error's
// code.
int childMain(const QString& what, const QString& path)
{
    const bool hold = what == QLatin1String("--hold");
    const HANDLE file =
        CreateFileW(wide(path).c_str(), hold ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                    hold ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        std::printf("error %lu\n", GetLastError());
    else
        std::printf(hold ? "held\n" : "opened\n");
    std::fflush(stdout);
    if (hold && file != INVALID_HANDLE_VALUE) {
        char rest[16];
        while (std::fgets(rest, sizeof rest, stdin)) {
        }
    }
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return 0;
}

QString otherProcessOpens(const QString& path)
{
    return OtherProcess(QStringLiteral("--open"), path).said;
}

const QByteArray Old = "Old\r\n1990\r\nmuz\r\nano\r\nano\r\n";

QByteArray saved()
{
    QByteArray bytes;
    for (const osoba& person : TwoPersons)
        bytes += diaryRecord(person);
    return bytes;
}

QByteArray exported()
{
    QByteArray bytes;
    for (const osoba& person : TwoPersons)
        bytes += exportLine(person);
    return bytes;
}

} // namespace

class TestWindowsSave : public QObject
{
    Q_OBJECT

    RecordingView view;
    std::unique_ptr<QTemporaryDir> dir;
    QString diary;

    QStringList folderContents() const
    {
        return QDir(dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

private slots:
    void init();
    void cleanup();
    void otherProcessHoldingRefuses_data();
    void otherProcessHoldingRefuses();
    void saveRefusesOtherProcess();
    void replaceKeepsAttributes_data();
    void replaceKeepsAttributes();
    void readOnlyRefused();
    void hardLinkSavedInPlace();
    void fullDiskKeepsOldFile();
    void unicodeWorkingFolder();
};

void TestWindowsSave::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    diary = dir->filePath(QStringLiteral("diar.txt"));
    view = RecordingView();
    Form1 = &view;
    setDiary(TwoPersons);
}

void TestWindowsSave::cleanup()
{
    Form1 = nullptr;
    dir.reset();
}

void TestWindowsSave::otherProcessHoldingRefuses_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("operation"); // 0 "Uloz", 1 "Nacitaj", 2 "Export"
    QTest::newRow("save") << "diar.txt" << 0;
    QTest::newRow("load") << "diar.txt" << 1;
    QTest::newRow("export") << "export.csv" << 2;
}

// Another process holds the file open without sharing: "Access denied", nothing written or
// read; once it lets go, the same call succeeds.
void TestWindowsSave::otherProcessHoldingRefuses()
{
    QFETCH(QString, file);
    QFETCH(int, operation);
    const QString path = dir->filePath(file);
    writeFile(path, Old);
    const auto operate = [&] {
        setDiary(TwoPersons);
        return errorOf([&] {
            if (operation == 0)
                saveDiary(path);
            else if (operation == 1)
                QVERIFY(loadDiary(path));
            else
                exportDiary(path);
        });
    };
    {
        OtherProcess holder(QStringLiteral("--hold"), path);
        QCOMPARE(holder.said, QStringLiteral("held"));
        QCOMPARE(operate(), QStringLiteral("Access denied"));
        QCOMPARE(Pocet, 2);
    }
    QCOMPARE(readAll(path), Old);
    QCOMPARE(folderContents(), QStringList{file});
    QCOMPARE(operate(), QString());
    QCOMPARE(readAll(path), operation == 0 ? saved() : operation == 2 ? exported() : Old);
    QCOMPARE(Pocet, operation == 1 ? 1 : 2);
}

// While the program writes diar.txt, another process's open is refused (ERROR_SHARING_VIOLATION,
// 32); before and after, it opens the file.
void TestWindowsSave::saveRefusesOtherProcess()
{
    writeFile(diary, Old);
    QCOMPARE(otherProcessOpens(diary), QStringLiteral("opened"));
    QString during;
    replaceFile(diary, {saved().size(), [&](ContentSink& out) {
                            during = otherProcessOpens(diary);
                            out.write(saved());
                        }});
    QCOMPARE(during, QStringLiteral("error 32"));
    QCOMPARE(otherProcessOpens(diary), QStringLiteral("opened"));
    QCOMPARE(readAll(diary), saved());
}

void TestWindowsSave::replaceKeepsAttributes_data()
{
    QTest::addColumn<DWORD>("attributes");
    QTest::newRow("plain: the new file is not left hidden") << DWORD(FILE_ATTRIBUTE_NORMAL);
    QTest::newRow("hidden") << DWORD(FILE_ATTRIBUTE_HIDDEN);
    QTest::newRow("system") << DWORD(FILE_ATTRIBUTE_SYSTEM);
    QTest::newRow("hidden and system") << DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
}

// "Uloz" over a file with attributes: the new content under the old attributes, by a replace
// (a new file: the identity changes), and nothing left beside.
void TestWindowsSave::replaceKeepsAttributes()
{
    QFETCH(DWORD, attributes);
    constexpr DWORD Kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    writeFile(diary, Old);
    QVERIFY(setAttributes(diary, attributes));
    QCOMPARE(attributesOf(diary) & Kept, attributes & Kept);
    const QByteArray identity = identityOf(diary);

    saveDiary(diary);
    QCOMPARE(readAll(diary), saved());
    QCOMPARE(attributesOf(diary) & Kept, attributes & Kept);
    QVERIFY(identityOf(diary) != identity);
    QCOMPARE(folderContents(), QStringList{QStringLiteral("diar.txt")});
}

// A read-only diar.txt: "Access denied", as the Part's create of it is, the file whole; once
// writable, saved. Its load reads it all the while.
void TestWindowsSave::readOnlyRefused()
{
    writeFile(diary, Old);
    QVERIFY(setAttributes(diary, FILE_ATTRIBUTE_READONLY));
    QCOMPARE(errorOf([&] { saveDiary(diary); }), QStringLiteral("Access denied"));
    QCOMPARE(readAll(diary), Old);
    QCOMPARE(folderContents(), QStringList{QStringLiteral("diar.txt")});
    QVERIFY(loadDiary(diary));
    QCOMPARE(Pocet, 1);

    QVERIFY(setAttributes(diary, FILE_ATTRIBUTE_NORMAL));
    setDiary(TwoPersons);
    saveDiary(diary);
    QCOMPARE(readAll(diary), saved());
}

// A file with a second hard link is written in place: both names show the new content and the
// file stays the same one. With one name it is replaced (replaceKeepsAttributes).
void TestWindowsSave::hardLinkSavedInPlace()
{
    writeFile(diary, Old);
    const QString second = dir->filePath(QStringLiteral("second.txt"));
    QVERIFY(makeHardLink(diary, second));
    const QByteArray identity = identityOf(diary);
    saveDiary(diary);
    QCOMPARE(readAll(diary), saved());
    QCOMPARE(readAll(second), saved());
    QCOMPARE(identityOf(diary), identity);
    QCOMPARE(identityOf(second), identity);
    QCOMPARE(folderContents(),
             QStringList({QStringLiteral("diar.txt"), QStringLiteral("second.txt")}));
}

// Drive S: is a small file system of its own (CMakeLists.txt mounts it for this test): a save
// that fits is written; one that does not says "Disk Full" and leaves the old file whole, with
// nothing beside it.
void TestWindowsSave::fullDiskKeepsOldFile()
{
    const QString drive = QStringLiteral("S:/");
    QVERIFY2(QFileInfo(drive).isDir(), "drive S: is not there");
    const QString file = drive + QStringLiteral("diar.txt");
    QFile::remove(file);
    saveDiary(file);
    QCOMPARE(readAll(file), saved());

    Osoby[1].Meno = QByteArray(1024 * 1024, 'n');
    QCOMPARE(errorOf([&] { saveDiary(file); }), QStringLiteral("Disk Full"));
    QCOMPARE(readAll(file), saved());
    QCOMPARE(errorOf([&] { exportDiary(drive + QStringLiteral("export.csv")); }),
             QStringLiteral("Disk Full"));
    QCOMPARE(QDir(drive).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{QStringLiteral("diar.txt")});
    QVERIFY(QFile::remove(file));
}

// The working folder C:\...\Ľubomír\Dokumenty: the files at their relative names are saved,
// exported and loaded back there.
void TestWindowsSave::unicodeWorkingFolder()
{
    const QString folder = dir->filePath(QStringLiteral("Ľubomír/Dokumenty"));
    QVERIFY(QDir().mkpath(folder));
    const QString before = QDir::currentPath();
    const auto back = qScopeGuard([&] { QDir::setCurrent(before); });
    QVERIFY(QDir::setCurrent(folder));
    saveDiary(QStringLiteral("diar.txt"));
    exportDiary(QStringLiteral("export.csv"));
    setDiary({});
    QVERIFY(loadDiary(QStringLiteral("diar.txt")));
    QCOMPARE(Pocet, 2);
    QCOMPARE(diaryRecord(Osoby[1]), diaryRecord(TwoPersons[0]));
    QCOMPARE(readAll(folder + QStringLiteral("/diar.txt")), saved());
    QCOMPARE(readAll(folder + QStringLiteral("/export.csv")), exported());
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList({QStringLiteral("diar.txt"), QStringLiteral("export.csv")}));
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 3 &&
        (arguments[1] == QLatin1String("--hold") || arguments[1] == QLatin1String("--open")))
        return childMain(arguments[1], arguments[2]);
    TestWindowsSave test;
    return runTests(&test, argc, argv);
}

#include "tst_windowssave.moc"
