// The file layer's Windows side on a real file system (under Wine when cross-built): exclusive
// use across two processes, the replace beside keeping the old file's attributes, a read-only
// file refused, a Unicode working folder, the kept persons' folder held without sharing, and
// the error texts the system's codes give.

#include "files/handledevice.h"
#include "files/systemerror.h"
#include "files/windows/windowssystem.h"
#include "otherprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <windows.h>

namespace {

// The child's part: holds the file or folder as asked, says so, and lets it go once its input
// ends.
int holdInChild(const QString& what, const QString& path)
{
    os::FileHandle file;
    os::Folder folder;
    os::Error error;
    if (what == QLatin1String("--hold-file")) {
        os::Result<os::FileHandle> opened = os::openExisting(path, os::Use::Exclusive);
        error = opened.error;
        file = std::move(opened.value);
    } else if (what == QLatin1String("--hold-folder")) {
        os::Result<os::Folder> opened = os::openFolder(path);
        error = opened.error;
        folder = std::move(opened.value);
        if (!error)
            error = os::holdFolder(folder);
    } else { // --open: tries once and reports
        error = os::openExisting(path, os::Use::Shared).error;
        std::printf("%s\n", error ? qPrintable(errorText(error)) : "opened");
        return 0;
    }
    std::printf("%s\n", error ? qPrintable(errorText(error)) : "held");
    std::fflush(stdout);
    char rest[16];
    while (std::fgets(rest, sizeof rest, stdin)) {
    }
    return 0;
}

QString childSays(const QString& what, const QString& path)
{
    OtherProcess child(what, path);
    return child.said;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

DWORD attributesOf(const QString& path)
{
    return ::GetFileAttributesW(os::windows::wide(path).c_str());
}

// The save's way beside, as the layer above takes it: a hidden file, written and flushed, that
// takes the old file's place (or the free name), and is removed where a step fails. Gives the
// error of the step that failed.
os::Error saveBeside(const QString& path, const QByteArray& bytes)
{
    os::Result<os::FileHandle> old = os::openExisting(path, os::Use::Exclusive);
    if (old.error && old.error.failure != os::Failure::NotFound)
        return old.error;
    const QString hidden = QFileInfo(path).absolutePath() + QStringLiteral("/.diar.txt.1");
    os::Result<os::FileHandle> beside = os::createNew(hidden, os::NewFile::Hidden);
    if (beside.error)
        return beside.error;
    const auto write = [&]() -> os::Error {
        const os::Result<os::Stamp> oldStamp =
            old.value.isOpen() ? os::stampOf(old.value) : os::Result<os::Stamp>{};
        if (oldStamp.error)
            return oldStamp.error;
        if (old.value.isOpen() && !os::giveOwnerOf(beside.value, oldStamp.value).value)
            return {os::Failure::Other, 0};
        if (const os::Error error = os::writeAt(beside.value, bytes, 0))
            return error;
        if (const os::Error error = os::syncFile(beside.value))
            return error;
        if (!old.value.isOpen())
            return os::moveToFreeName(beside.value, hidden, path);
        if (!os::giveKeptOf(beside.value, old.value, oldStamp.value).value)
            return {os::Failure::Other, 0};
        return os::replace(old.value, beside.value, hidden, path).error;
    };
    const os::Error error = write();
    if (error) {
        beside.value.reset();
        os::removeFile(hidden);
    }
    return error;
}

} // namespace

class TestWindowsFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void exclusiveUseAcrossProcesses();
    void readOnlyFileRefused();
    void replaceKeepsAttributes_data();
    void replaceKeepsAttributes();
    void newFileAtFreeName();
    void identityAndStamp();
    void readAsDevice();
    void unicodeWorkingFolder();
    void fullDisk();
    void keptFolderHeld();
    void errorTexts_data();
    void errorTexts();

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString diary;
};

void TestWindowsFiles::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    diary = dir->filePath(QStringLiteral("diar.txt"));
}

// The program's open excludes another program's, and another program's excludes the program's,
// with "Access denied"; once let go, the same open succeeds.
void TestWindowsFiles::exclusiveUseAcrossProcesses()
{
    writeFile(diary, "Eva\r\n");
    QCOMPARE(childSays(QStringLiteral("--open"), diary), QStringLiteral("opened"));
    {
        os::Result<os::FileHandle> held = os::openExisting(diary, os::Use::Exclusive);
        QVERIFY(!held.error);
        QCOMPARE(childSays(QStringLiteral("--open"), diary), QStringLiteral("Access denied"));
    }
    QCOMPARE(childSays(QStringLiteral("--open"), diary), QStringLiteral("opened"));

    auto holder = std::make_unique<OtherProcess>(QStringLiteral("--hold-file"), diary);
    QCOMPARE(holder->said, QStringLiteral("held"));
    for (const os::Use use : {os::Use::Shared, os::Use::Exclusive}) {
        const os::Error error = os::openExisting(diary, use).error;
        QCOMPARE(error.failure, os::Failure::InUse);
        QCOMPARE(errorText(error), QStringLiteral("Access denied"));
    }
    // A look at it needs no share: the another-diary question still has its answer.
    const os::Result<std::optional<os::Stamp>> look = os::stampAt(diary);
    QVERIFY(!look.error);
    QVERIFY(look.value.has_value());
    QCOMPARE(look.value->size, 5);
    // The save opens the old file first: refused, nothing written.
    QCOMPARE(saveBeside(diary, "Jan\r\n").failure, os::Failure::InUse);
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // Held by another program after the save let it go: the replace is refused the same way,
    // the old file whole.
    const QString hidden = dir->filePath(QStringLiteral(".diar.txt.2"));
    os::Result<os::FileHandle> beside = os::createNew(hidden, os::NewFile::Hidden);
    QVERIFY(!beside.error);
    QVERIFY(!os::writeAt(beside.value, "Jan\r\n", 0));
    os::FileHandle letGo;
    const os::Error refused = os::replace(letGo, beside.value, hidden, diary).error;
    QCOMPARE(errorText(refused), QStringLiteral("Access denied"));
    holder.reset();
    QCOMPARE(contentOf(diary), QByteArray("Eva\r\n"));
    QVERIFY(!os::removeFile(hidden));
}

void TestWindowsFiles::readOnlyFileRefused()
{
    writeFile(diary, "Eva\r\n");
    QVERIFY(!os::openExisting(diary, os::Use::Exclusive).error);
    QVERIFY(::SetFileAttributesW(os::windows::wide(diary).c_str(), FILE_ATTRIBUTE_READONLY));
    const os::Error error = os::openExisting(diary, os::Use::Exclusive).error;
    QCOMPARE(errorText(error), QStringLiteral("Access denied"));
    QCOMPARE(saveBeside(diary, "Jan\r\n").failure, os::Failure::AccessDenied);
    QCOMPARE(contentOf(diary), QByteArray("Eva\r\n"));
    QVERIFY(!os::openExisting(diary, os::Use::Shared).error); // a load still reads it
    ::SetFileAttributesW(os::windows::wide(diary).c_str(), FILE_ATTRIBUTE_NORMAL);
}

void TestWindowsFiles::replaceKeepsAttributes_data()
{
    QTest::addColumn<DWORD>("attributes");
    // A changed file is marked for the next backup: archive is set after every save.
    QTest::newRow("plain file: the new one is not left hidden") << DWORD(FILE_ATTRIBUTE_ARCHIVE);
    QTest::newRow("hidden file stays hidden")
        << DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
    QTest::newRow("hidden, not archived: archived") << DWORD(FILE_ATTRIBUTE_HIDDEN);
    QTest::newRow("system file stays one") << DWORD(FILE_ATTRIBUTE_SYSTEM);
}

void TestWindowsFiles::replaceKeepsAttributes()
{
    QFETCH(DWORD, attributes);
    writeFile(diary, "Eva\r\n1993\r\n");
    QVERIFY(::SetFileAttributesW(os::windows::wide(diary).c_str(), attributes));
    // Wine marks every file archived, whatever it is told: only the others are compared before.
    constexpr DWORD Kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    constexpr DWORD Set = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    QCOMPARE(attributesOf(diary) & Set, attributes & Set);

    const os::Error error = saveBeside(diary, "Jan\r\n");
    QVERIFY2(!error, qPrintable(errorText(error)));
    QCOMPARE(contentOf(diary), QByteArray("Jan\r\n"));
    QCOMPARE(attributesOf(diary) & Kept, attributes | FILE_ATTRIBUTE_ARCHIVE);
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("diar.txt")});
}

void TestWindowsFiles::newFileAtFreeName()
{
    QVERIFY(!saveBeside(diary, "Eva\r\n"));
    QCOMPARE(contentOf(diary), QByteArray("Eva\r\n"));
    QCOMPARE(attributesOf(diary) & FILE_ATTRIBUTE_HIDDEN, DWORD(0));

    // Another program's file at the name is never replaced by a move to the free name.
    const QString other = dir->filePath(QStringLiteral("other"));
    os::Result<os::FileHandle> made = os::createNew(other, os::NewFile::Hidden);
    QVERIFY(!made.error);
    QCOMPARE(os::moveToFreeName(made.value, other, diary).failure, os::Failure::Exists);
    QCOMPARE(contentOf(diary), QByteArray("Eva\r\n"));
    QCOMPARE(os::createNew(diary, os::NewFile::Plain).error.failure, os::Failure::Exists);
}

// One file through two names is one identity; the replace gives the name a new one; writes at
// offsets and the size show in the stamp.
void TestWindowsFiles::identityAndStamp()
{
    writeFile(diary, "Eva\r\n");
    const QString link = dir->filePath(QStringLiteral("link.txt"));
    QVERIFY(::CreateHardLinkW(os::windows::wide(link).c_str(), os::windows::wide(diary).c_str(),
                              nullptr));
    const std::optional<os::Stamp> a = os::stampAt(diary).value;
    const std::optional<os::Stamp> b = os::stampAt(link).value;
    QVERIFY(a && b);
    QCOMPARE(a->identity, b->identity);
    QCOMPARE(a->links, 2U);
    QCOMPARE(a->kind, os::Kind::Regular);
    QVERIFY(!os::stampAt(dir->filePath(QStringLiteral("none"))).value.has_value());
    QCOMPARE(os::stampAt(dir->path()).value->kind, os::Kind::Folder);

    os::Result<os::FileHandle> file = os::openExisting(diary, os::Use::Exclusive);
    QVERIFY(!file.error);
    QVERIFY(!os::writeAt(file.value, "Jan", 7));
    QCOMPARE(os::stampOf(file.value).value.size, 10);
    QByteArray read(16, '\0');
    QCOMPARE(os::readAt(file.value, read.data(), read.size(), 0).value, 10);
    QCOMPARE(read.left(10), QByteArray("Eva\r\n\0\0Jan", 10));
    QVERIFY(!os::setSize(file.value, 3));
    QCOMPARE(os::stampOf(file.value).value.size, 3);
    file.value.reset();
    QCOMPARE(contentOf(link), QByteArray("Eva"));

    QVERIFY(!saveBeside(link, "Jan\r\n"));
    QVERIFY(!(os::stampAt(link).value->identity == a->identity));
}

// The load reads a file through its handle as a Qt device, past any one read's size.
void TestWindowsFiles::readAsDevice()
{
    QByteArray bytes;
    for (int i = 0; i < 20000; ++i)
        bytes += "Ján Kováč\r\n" + QByteArray::number(i) + "\r\n";
    writeFile(diary, bytes);
    os::Result<os::FileHandle> file = os::openExisting(diary, os::Use::Shared);
    QVERIFY(!file.error);
    HandleDevice device(file.value);
    QCOMPARE(device.size(), bytes.size());
    QCOMPARE(device.readLine(), QByteArray("Ján Kováč\r\n"));
    QCOMPARE(device.readAll(), bytes.mid(qstrlen("Ján Kováč\r\n")));
    QVERIFY(device.atEnd());
}

// A working folder with Slovak letters: the file at a relative name, its look, its replace.
void TestWindowsFiles::unicodeWorkingFolder()
{
    const QString folder = dir->filePath(QStringLiteral("Ľubomír/Dokumenty"));
    QVERIFY(QDir().mkpath(folder));
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder));
    const QString relative = QStringLiteral("diar.txt");
    for (const QByteArray& bytes : {QByteArray("Ján Kováč\r\n"), QByteArray("Eva\r\n")}) {
        const os::Error error = saveBeside(relative, bytes);
        QVERIFY2(!error, qPrintable(errorText(error) + QString::number(error.code) + bytes));
    }
    const std::optional<os::Stamp> stamp = os::stampAt(relative).value;
    QVERIFY(QDir::setCurrent(before));
    QVERIFY(stamp);
    QCOMPARE(stamp->size, 5);
    QCOMPARE(contentOf(folder + QStringLiteral("/diar.txt")), QByteArray("Eva\r\n"));
    QCOMPARE(os::stampAt(folder + QStringLiteral("/diar.txt")).value->identity, stamp->identity);
}

// A save that finds the disk full says "Disk Full" and leaves the old file whole; one that fits
// on the same disk is saved.
void TestWindowsFiles::fullDisk()
{
    const QString drive = qEnvironmentVariable("VAVODADO_FULL_DRIVE");
    if (drive.isEmpty())
        QSKIP("needs a small file system as a Wine drive, as run_tests.sh makes as root");
    const QString full = QDir::fromNativeSeparators(drive) + QStringLiteral("diar.txt");
    QVERIFY(!saveBeside(full, "Eva\r\n"));
    QVERIFY(!saveBeside(full, "Jan\r\n"));
    const os::Error error = saveBeside(full, QByteArray(1024 * 1024, 'x'));
    QCOMPARE(error.failure, os::Failure::DiskFull);
    QCOMPARE(errorText(error), QStringLiteral("Disk Full"));
    QCOMPARE(contentOf(full), QByteArray("Jan\r\n"));
    QCOMPARE(QDir(drive).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("diar.txt")});
    QVERIFY(!os::removeFile(full));
}

// %LOCALAPPDATA%\Vavodado; a set folder held without sharing is refused to another program,
// takes files while held, and goes when removed.
void TestWindowsFiles::keptFolderHeld()
{
    const QString kept = os::keptFolderPath();
    QVERIFY(kept.endsWith(QStringLiteral("/Vavodado")));
    QCOMPARE(QDir::toNativeSeparators(kept.chopped(9)),
             QDir::toNativeSeparators(qEnvironmentVariable("LOCALAPPDATA")));

    const QString setPath = dir->filePath(QStringLiteral("sada"));
    const os::Result<os::Folder> parent = os::openFolder(dir->path(), os::Links::Followed);
    QVERIFY(!parent.error);
    QVERIFY(!os::makeFolderIn(parent.value, QStringLiteral("sada")));
    QCOMPARE(os::makeFolderIn(parent.value, QStringLiteral("sada")).failure, os::Failure::Exists);
    QCOMPARE(childSays(QStringLiteral("--hold-folder"), setPath), QStringLiteral("held"));
    os::Result<os::Folder> set = os::openFolderIn(parent.value, QStringLiteral("sada"));
    QVERIFY(!set.error);
    QVERIFY(!os::holdFolder(set.value));
    QCOMPARE(childSays(QStringLiteral("--hold-folder"), setPath), QStringLiteral("Access denied"));
    QCOMPARE(os::openFolder(setPath).error.failure, os::Failure::InUse);

    os::Result<os::FileHandle> persons =
        os::createIn(set.value, QStringLiteral("diar.txt.new"), os::NewFile::Private);
    QVERIFY(!persons.error);
    QVERIFY(!os::writeAt(persons.value, "Eva\r\n", 0));
    persons.value.reset();
    QVERIFY(!os::renameIn(set.value, QStringLiteral("diar.txt.new"), QStringLiteral("diar.txt")));
    QCOMPARE(os::namesIn(set.value).value, QStringList{QStringLiteral("diar.txt")});
    QCOMPARE(os::stampIn(set.value, QStringLiteral("diar.txt")).value->size, 5);
    QVERIFY(os::stampIn(set.value, QStringLiteral("diar.txt")).value->usersOwn);

    QVERIFY(!os::removeIn(set.value, QStringLiteral("diar.txt")));
    QVERIFY(!os::removeHeldFolder(parent.value, QStringLiteral("sada"), set.value));
    QVERIFY(!QFileInfo::exists(setPath));
}

void TestWindowsFiles::errorTexts_data()
{
    QTest::addColumn<DWORD>("code");
    QTest::addColumn<QString>("text");
    const QString notFound = QStringLiteral("File not found");
    const QString denied = QStringLiteral("Access denied");
    const QString full = QStringLiteral("Disk Full");
    QTest::newRow("file not found") << DWORD(ERROR_FILE_NOT_FOUND) << notFound;
    QTest::newRow("path not found") << DWORD(ERROR_PATH_NOT_FOUND) << notFound;
    QTest::newRow("access denied") << DWORD(ERROR_ACCESS_DENIED) << denied;
    QTest::newRow("sharing violation") << DWORD(ERROR_SHARING_VIOLATION) << denied;
    QTest::newRow("lock violation") << DWORD(ERROR_LOCK_VIOLATION) << denied;
    QTest::newRow("replaced file in use") << DWORD(ERROR_UNABLE_TO_REMOVE_REPLACED) << denied;
    QTest::newRow("disk full") << DWORD(ERROR_DISK_FULL) << full;
    QTest::newRow("handle disk full") << DWORD(ERROR_HANDLE_DISK_FULL) << full;
    QTest::newRow("quota") << DWORD(1295) << full;
    QTest::newRow("too large") << DWORD(ERROR_FILE_TOO_LARGE) << QStringLiteral("File too large");
}

void TestWindowsFiles::errorTexts()
{
    QFETCH(DWORD, code);
    QFETCH(QString, text);
    QCOMPARE(errorText(os::windows::errorOf(code)), text);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 3 && arguments[1].startsWith(QLatin1String("--")) &&
        arguments[1] != QLatin1String("-o"))
        return holdInChild(arguments[1], arguments[2]);
    TestWindowsFiles test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowsfiles.moc"
