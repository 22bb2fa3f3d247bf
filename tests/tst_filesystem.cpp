// The save, the export and the load against the file system as it is: names that are links,
// pipes, devices, sockets or folders; files owned by another user, with ACLs, extended
// attributes and hard links; folders the user cannot write; file size limits; other programs
// that change the name during a save; file systems that cannot reserve space or rename. Real
// files and real failures; the rights are tested from a child process that drops to an
// unprivileged user, and races and missing system calls on diarytool under strace.

#include "diarytable.h"
#include "errorof.h"
#include "filecontents.h"
#include "files/replacingfile.h"
#include "otherprogram.h"
#include "persons/diaryfile.h"
#include "persons/osoba.h"
#include "posix/childprocess.h"
#include "posix/fileattributes.h"
#include "posix/tracedtool.h"
#include "recordingview.h"
#include "testmain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>

namespace {

// A descriptor the test opened itself, closed with the object.
class Descriptor : public os::FileHandle
{
public:
    explicit Descriptor(int fd) : os::FileHandle(fd) {}
    int get() const { return int(native()); }
};

enum class Operation { Save, Export, Load };
enum class Kind {
    RegularFile,
    LinkToFileElsewhere,
    LinkToMissingFile,
    LinkToFifo,
    Device,
    Fifo,
    Socket,
    Directory,
    LinkLoop
};

// What loadDiary() reports when it finds no file.
const QString NotFound = QStringLiteral("<not found>");

const osoba OldPerson = {"Old", 1, true, true, true};
QByteArray diaryOf(const QList<osoba>& persons)
{
    QByteArray bytes;
    for (const osoba& person : persons)
        bytes += diaryRecord(person);
    return bytes;
}

QByteArray exportOf(const QList<osoba>& persons)
{
    QByteArray bytes;
    for (const osoba& person : persons)
        bytes += exportLine(person);
    return bytes;
}

QString kindName(mode_t mode)
{
    if (S_ISREG(mode))
        return QStringLiteral("regular file");
    if (S_ISDIR(mode))
        return QStringLiteral("directory");
    if (S_ISLNK(mode))
        return QStringLiteral("link");
    if (S_ISFIFO(mode))
        return QStringLiteral("FIFO");
    if (S_ISCHR(mode))
        return QStringLiteral("character device");
    if (S_ISSOCK(mode))
        return QStringLiteral("socket");
    return QStringLiteral("other");
}

// What a name is, and for a link what it leads to.
QString nodeOf(const QString& path)
{
    struct stat status = {};
    if (::lstat(encoded(path).constData(), &status) != 0)
        return QStringLiteral("nothing");
    QString node = kindName(status.st_mode);
    if (S_ISLNK(status.st_mode)) {
        struct stat target = {};
        node += QStringLiteral(" to ") + (::stat(encoded(path).constData(), &target) == 0
                                              ? kindName(target.st_mode)
                                              : QString::fromUtf8(std::strerror(errno)));
    }
    return node;
}

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

struct stat statOf(const QString& path)
{
    struct stat status = {};
    ::stat(encoded(path).constData(), &status);
    return status;
}

// The line of the nth call whose trace line holds text, from line from on; lines.size() when
// there is none.
qsizetype nthLine(const QList<QByteArray>& lines, const QByteArray& text, int n, qsizetype from = 0)
{
    for (qsizetype i = from; i < lines.size(); ++i) {
        if (lines[i].contains(text) && --n == 0)
            return i;
    }
    return lines.size();
}

// A pause of a run under strace at the call on line at of the trace (strace -o) of the same
// run without it: the option that delays that call, and how many lines come before it. The
// other program acts once that many lines are written, while the call is held.
struct Pause
{
    QString inject;
    int linesBefore = 0;
};

Pause pauseAt(const QList<QByteArray>& lines, qsizetype at)
{
    const auto callOf = [](const QByteArray& line) { // "pid call(arguments) = result"
        const QByteArray call = line.mid(line.indexOf(' ')).trimmed();
        return call.left(call.indexOf('('));
    };
    const QByteArray call = callOf(lines[at]);
    const auto when = std::count_if(lines.begin(), lines.begin() + at + 1,
                                    [&](const QByteArray& l) { return callOf(l) == call; });
    return {QStringLiteral("inject=%1:delay_enter=300000:when=%2")
                .arg(QString::fromLatin1(call))
                .arg(when),
            int(at)};
}

// Runs a program the test needs; false when it failed or is missing.
bool succeeds(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished() && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// A file system the test mounts, unmounted with the object; mounted() is false where this
// process may not mount it.
class Mount
{
public:
    Mount(const QString& at, const QStringList& arguments) : at(at)
    {
        mounted = (QFileInfo::exists(at) || QDir().mkpath(at)) &&
                  succeeds("mount", arguments + QStringList{at});
    }
    ~Mount()
    {
        if (mounted)
            succeeds("umount", {at});
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

    bool mounted = false;

private:
    QString at;
};

// Another program writes bytes of the file's size over it, keeping its times
// (overwriteKeepingTimes()). False when that could not be done.
bool changeKeepingTimes(const QString& file)
{
    return overwriteKeepingTimes(file, QByteArray(QFileInfo(file).size(), 'x'));
}

// The path "Uloz" takes, played twice and then once more after another program's change: the
// file is looked at and saved over the stamp seen; the next look must find the stamp the save
// returned (no question), and the next save succeed; then another program changes the file
// keeping its size and times, and the save over the stamp it returned must refuse.
QString saveTwiceThenRefused(const QString& file)
{
    QStringList said;
    std::optional<FileStamp> found = currentStamp(file);
    for (const QList<osoba>& persons : {TwoPersons, QList<osoba>{TwoPersons[1]}}) {
        setDiary(persons);
        FileStamp saved;
        const QString error = errorOf([&] { saved = saveDiaryOver(file, found); });
        said << (error.isEmpty() ? QStringLiteral("ok") : error);
        if (readAll(file) != diaryOf(persons))
            said << "not the new content";
        found = currentStamp(file);
        if (!found || !(*found == saved))
            said << "the next look finds another diary";
    }
    if (!changeKeepingTimes(file))
        return said.join(" | ") + " | <could not change the file>";
    const QByteArray changed = readAll(file);
    setDiary(TwoPersons);
    said << errorOf([&] { saveDiaryOver(file, found); });
    if (readAll(file) != changed)
        said << "the other program's content lost";
    return said.join(" | ");
}

// Fills the file system the folder is on, so that not a block is left.
void fillUp(const QString& folder)
{
    const Descriptor filler(
        ::open(encoded(folder + QStringLiteral("/filler")).constData(), O_WRONLY | O_CREAT, 0600));
    QVERIFY(filler.isOpen());
    const QByteArray block(4096, 'f');
    while (::write(filler.get(), block.constData(), std::size_t(block.size())) > 0) {
    }
    QCOMPARE(errno, ENOSPC);
}

} // namespace

class TestFileSystem : public QObject
{
    Q_OBJECT

    RecordingView view;
    std::unique_ptr<CopiesForOthers> diarytool; // some saves run it as the unprivileged user
    std::unique_ptr<QTemporaryDir> dir;

    QString path(const QString& name) const { return dir->filePath(name); }
    void makeNode(Kind kind, const QString& name);
    // The copy of diarytool that the unprivileged user may run too.
    TracedProgram copies() const { return {diarytool->program, diarytool->environment}; }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void kindsOfName_data();
    void kindsOfName();

    void ownerKeptAndUserGoesOn();
    void identityKept_data();
    void identityKept();
    void hardLinksSeeNewContent();
    void unprivilegedUser_data();
    void unprivilegedUser();
    void fileSizeLimit_data();
    void fileSizeLimit();

    void nameChangedDuringSave_data();
    void nameChangedDuringSave();
    void noFallocate_data();
    void noFallocate();
    void renameRefused_data();
    void renameRefused();
    void pipeSwappedIn_data();
    void pipeSwappedIn();
    void privilegesKept_data();
    void privilegesKept();
#ifndef SANITIZED_BUILD // the sanitizers' runtime cannot start without /proc
    void withoutProc_data();
    void withoutProc();
#endif

    void saveOverEachWay_data();
    void saveOverEachWay();
    void failedSaveKeepsPrivileges_data();
    void failedSaveKeepsPrivileges();
    void changedWhileWrittenInPlace_data();
    void changedWhileWrittenInPlace();
    void otherProgramDuringSync_data();
    void otherProgramDuringSync();
    void hiddenFileNeverLeft_data();
    void hiddenFileNeverLeft();
    void interruptedCallsMadeAgain_data();
    void interruptedCallsMadeAgain();
    void linksInSharedFolder_data();
    void linksInSharedFolder();
};

void TestFileSystem::initTestCase()
{
    diarytool = std::make_unique<CopiesForOthers>(QStringLiteral(DIARYTOOL));
    QVERIFY2(diarytool->error.isEmpty(), qPrintable(diarytool->error));
}

void TestFileSystem::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("other")));
    view = RecordingView();
    Form1 = &view;
    Pocet = 0;
}

void TestFileSystem::cleanup()
{
    Form1 = nullptr;
    dir.reset();
}

void TestFileSystem::makeNode(Kind kind, const QString& name)
{
    const QByteArray at = encoded(path(name));
    const QByteArray old = diaryRecord(OldPerson);
    switch (kind) {
    case Kind::RegularFile:
        writeFile(path(name), old);
        break;
    case Kind::LinkToFileElsewhere: // relative to the link's folder, not the working folder
        writeFile(path("other/real"), old);
        QCOMPARE(::symlink("other/real", at.constData()), 0);
        break;
    case Kind::LinkToMissingFile:
        QCOMPARE(::symlink("other/real", at.constData()), 0);
        break;
    case Kind::LinkToFifo:
        QCOMPARE(::mkfifo(encoded(path("other/fifo")).constData(), 0666), 0);
        QCOMPARE(::symlink(encoded(path("other/fifo")).constData(), at.constData()), 0);
        break;
    case Kind::Device: // what /dev/null is, made here
        QCOMPARE(::mknod(at.constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
        break;
    case Kind::Fifo:
        QCOMPARE(::mkfifo(at.constData(), 0666), 0);
        break;
    case Kind::Socket: {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        QVERIFY(std::size_t(at.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, at.constData(), std::size_t(at.size()));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        break;
    }
    case Kind::Directory:
        QVERIFY(QDir(dir->path()).mkdir(name));
        break;
    case Kind::LinkLoop:
        QCOMPARE(::symlink("loop", at.constData()), 0);
        QCOMPARE(::symlink(at.constData(), encoded(path("loop")).constData()), 0);
        break;
    }
}

void TestFileSystem::kindsOfName_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("expected"); // the error, "" for success

    const struct
    {
        const char* name;
        Kind kind;
        const char* write; // the save's and the export's result
        const char* load;
    } kinds[] = {
        {"regular file", Kind::RegularFile, "", ""},
        {"link to a file in another folder", Kind::LinkToFileElsewhere, "", ""},
        {"link to a missing file", Kind::LinkToMissingFile, "", "<not found>"},
        {"link to a FIFO", Kind::LinkToFifo, "Is a named pipe", "Is a named pipe"},
        {"device node", Kind::Device, "Is a device", "Is a device"},
        {"FIFO", Kind::Fifo, "Is a named pipe", "Is a named pipe"},
        {"socket", Kind::Socket, "Is a socket", "Is a socket"},
        {"directory", Kind::Directory, "Is a directory", "<not found>"},
        {"link loop", Kind::LinkLoop, "Too many levels of symbolic links",
         "Too many levels of symbolic links"},
    };
    for (const auto& k : kinds) {
        QTest::addRow("%s, save", k.name) << k.kind << Operation::Save << QString(k.write);
        QTest::addRow("%s, export", k.name) << k.kind << Operation::Export << QString(k.write);
        QTest::addRow("%s, load", k.name) << k.kind << Operation::Load << QString(k.load);
    }
}

void TestFileSystem::kindsOfName()
{
    QFETCH(Kind, kind);
    QFETCH(Operation, operation);
    QFETCH(QString, expected);

    if (kind == Kind::Device && !isRoot())
        QSKIP("making a device node needs root");
    const QString name = operation == Operation::Export ? ExportFileName : DiaryFileName;
    makeNode(kind, name);
    if (QTest::currentTestFailed())
        return;
    const QString nodeBefore = nodeOf(path(name));
    const QStringList entriesBefore = entriesOf(dir->path()) + entriesOf(path("other"));
    setDiary(TwoPersons);
    view.lines = {"shown"};

    const QString error = errorOf([&] {
        if (operation == Operation::Save)
            saveDiary(path(name));
        else if (operation == Operation::Export)
            exportDiary(path(name));
        else if (!loadDiary(path(name)))
            throw FileError(NotFound);
    });
    QCOMPARE(error, expected);

    if (expected.isEmpty() && operation != Operation::Load) {
        // Written through the link, which stays a link.
        QCOMPARE(nodeOf(path(name)).section(' ', 0, 0), nodeBefore.section(' ', 0, 0));
        QCOMPARE(nodeOf(path(name)).section(' ', -2), QStringLiteral("regular file"));
        QCOMPARE(readAll(path(name)),
                 operation == Operation::Save ? diaryOf(TwoPersons) : exportOf(TwoPersons));
        QCOMPARE(view.lines, QList<QByteArray>{"shown"});
        return;
    }
    if (expected.isEmpty()) {
        QCOMPARE(Pocet, 1);
        QCOMPARE(view.lines, QList<QByteArray>{"Old 1 Muž Rodina Kamarat"});
        return;
    }
    // Nothing changed: the name, what it leads to, the folders, the table and the list.
    QCOMPARE(nodeOf(path(name)), nodeBefore);
    QCOMPARE(entriesOf(dir->path()) + entriesOf(path("other")), entriesBefore);
    QCOMPARE(Pocet, 2);
    QCOMPARE(view.lines, QList<QByteArray>{"shown"});
}

void TestFileSystem::ownerKeptAndUserGoesOn()
{
    if (!isRoot())
        QSKIP("needs root to give a file to another user");
    const QString file = path(DiaryFileName);
    writeFile(file, diaryRecord(OldPerson));
    QCOMPARE(::chown(encoded(file).constData(), UnprivilegedUser, UnprivilegedGroup), 0);
    QCOMPARE(::chmod(encoded(file).constData(), 0640), 0);
    QCOMPARE(::chmod(encoded(dir->path()).constData(), 0755), 0); // the user may enter

    setDiary(TwoPersons);
    QCOMPARE(errorOf([&] { saveDiary(file); }), QString());
    const struct stat saved = statOf(file);
    QCOMPARE(saved.st_uid, UnprivilegedUser);
    QCOMPARE(saved.st_gid, UnprivilegedGroup);
    QCOMPARE(saved.st_mode & 07777, mode_t(0640));

    const QString said = inChild(
        [&] {
            const QString loadError = errorOf([&] { loadDiary(file); });
            if (!loadError.isEmpty() || Pocet != 2)
                return QStringLiteral("load: %1, %2 persons").arg(loadError).arg(Pocet);
            setDiary({TwoPersons[1]});
            const QString saveError = errorOf([&] { saveDiary(file); });
            return saveError.isEmpty() ? QString() : QStringLiteral("save: ") + saveError;
        },
        UnprivilegedUser);
    QCOMPARE(said, QString());
    QCOMPARE(readAll(file), diaryRecord(TwoPersons[1]));
    QCOMPARE(statOf(file).st_uid, UnprivilegedUser);
}

void TestFileSystem::identityKept_data()
{
    QTest::addColumn<bool>("secondLink"); // forces writing in place
    QTest::addColumn<bool>("folderDefaultAcl");
    QTest::newRow("replaced beside") << false << false;
    QTest::newRow("written in place") << true << false;
    QTest::newRow("folder with a default ACL, file without") << false << true;
}

void TestFileSystem::identityKept()
{
    QFETCH(bool, secondLink);
    QFETCH(bool, folderDefaultAcl);

    const QString file = path(DiaryFileName);
    const QByteArray at = encoded(file);
    writeFile(file, diaryRecord(OldPerson));
    if (::setxattr(at.constData(), "user.origin", "kept", 4, 0) != 0)
        QSKIP("the temporary folder's file system has no user extended attributes");
    if (folderDefaultAcl) {
        const QByteArray acl = aclOf({{UserObj, 7, NoId},
                                      {NamedUser, 7, UnprivilegedUser},
                                      {GroupObj, 5, NoId},
                                      {Mask, 7, NoId},
                                      {Other, 5, NoId}});
        QCOMPARE(::setxattr(encoded(dir->path()).constData(), "system.posix_acl_default",
                            acl.constData(), std::size_t(acl.size()), 0),
                 0);
        QCOMPARE(::chmod(at.constData(), 0604), 0);
    } else {
        // The mask lets the named user write while the owning group may only read.
        const QByteArray acl = aclOf({{UserObj, 6, NoId},
                                      {NamedUser, 6, UnprivilegedUser},
                                      {GroupObj, 4, NoId},
                                      {Mask, 6, NoId},
                                      {Other, 0, NoId}});
        QCOMPARE(::setxattr(at.constData(), "system.posix_acl_access", acl.constData(),
                            std::size_t(acl.size()), 0),
                 0);
    }
    if (secondLink)
        QCOMPARE(::link(at.constData(), encoded(path("second")).constData()), 0);
    const struct stat before = statOf(file);
    const auto attributes = attributesOf(file);
    QCOMPARE(attributes.contains("system.posix_acl_access"), !folderDefaultAcl);

    setDiary(TwoPersons);
    QCOMPARE(errorOf([&] { saveDiary(file); }), QString());
    const struct stat after = statOf(file);
    QCOMPARE(readAll(file), diaryOf(TwoPersons));
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    QCOMPARE(attributesOf(file), attributes);
    if (secondLink)
        QCOMPARE(after.st_ino, before.st_ino);
}

void TestFileSystem::hardLinksSeeNewContent()
{
    const QString file = path(DiaryFileName);
    writeFile(file, diaryRecord(OldPerson));
    QCOMPARE(::link(encoded(file).constData(), encoded(path("other/same")).constData()), 0);
    const ino_t inode = statOf(file).st_ino;

    setDiary(TwoPersons);
    saveDiary(file);
    QCOMPARE(readAll(path("other/same")), diaryOf(TwoPersons));
    setDiary({TwoPersons[1]});
    saveDiary(path("other/same")); // shorter than before: cut to its size
    QCOMPARE(readAll(file), diaryRecord(TwoPersons[1]));
    QCOMPARE(statOf(file).st_ino, inode);
    QCOMPARE(statOf(file).st_nlink, nlink_t(2));
    QCOMPARE(entriesOf(dir->path()), QStringList({DiaryFileName, "other"}));
}

void TestFileSystem::unprivilegedUser_data()
{
    QTest::addColumn<mode_t>("folderMode");
    QTest::addColumn<mode_t>("fileMode");
    QTest::addColumn<gid_t>("fileGroup");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("inPlace"); // the only way that keeps the file what it was

    QTest::newRow("own file, writable folder")
        << mode_t(0777) << mode_t(0644) << UnprivilegedGroup << "" << false;
    QTest::newRow("writable file, folder not writable")
        << mode_t(0755) << mode_t(0644) << UnprivilegedGroup << "" << true;
    QTest::newRow("file of a group the user is not in")
        << mode_t(0777) << mode_t(0664) << gid_t(0) << "" << true;
    QTest::newRow("read-only file, folder not writable")
        << mode_t(0755) << mode_t(0444) << UnprivilegedGroup << "Access denied" << true;
    QTest::newRow("read-only file, writable folder")
        << mode_t(0777) << mode_t(0444) << UnprivilegedGroup << "Access denied" << true;
}

// The user's own rights decide, as root's would hide them.
void TestFileSystem::unprivilegedUser()
{
    QFETCH(mode_t, folderMode);
    QFETCH(mode_t, fileMode);
    QFETCH(gid_t, fileGroup);
    QFETCH(QString, error);
    QFETCH(bool, inPlace);
    if (!isRoot())
        QSKIP("needs root to act as another user");

    const QString file = path(DiaryFileName);
    const QByteArray old = diaryRecord(OldPerson);
    writeFile(file, old);
    QCOMPARE(::chown(encoded(file).constData(), UnprivilegedUser, fileGroup), 0);
    QCOMPARE(::chmod(encoded(file).constData(), fileMode), 0);
    QCOMPARE(::chmod(encoded(dir->path()).constData(), folderMode), 0);
    const struct stat before = statOf(file);

    setDiary(TwoPersons);
    QCOMPARE(inChild([&] { return errorOf([&] { saveDiary(file); }); }, UnprivilegedUser), error);
    QCOMPARE(readAll(file), error.isEmpty() ? diaryOf(TwoPersons) : old);
    const struct stat after = statOf(file);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    QCOMPARE(after.st_mode, before.st_mode);
    if (inPlace)
        QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(entriesOf(dir->path()), QStringList({DiaryFileName, "other"}));
}

void TestFileSystem::fileSizeLimit_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<bool>("secondLink");
    QTest::newRow("save") << Operation::Save << false;
    QTest::newRow("export") << Operation::Export << false;
    QTest::newRow("save in place") << Operation::Save << true;
}

// In a child process, which sets the limit and must live on after the failure.
void TestFileSystem::fileSizeLimit()
{
    QFETCH(Operation, operation);
    QFETCH(bool, secondLink);

    const bool save = operation == Operation::Save;
    const QString file = path(save ? DiaryFileName : ExportFileName);
    const QByteArray old = diaryRecord(OldPerson);
    writeFile(file, old);
    if (secondLink)
        QCOMPARE(::link(encoded(file).constData(), encoded(path("second")).constData()), 0);
    QList<osoba> big;
    for (int i = 0; i < MaxOsob; ++i)
        big << osoba{QByteArray(1000, 'n'), i, true, false, false};
    const auto write = [&] { save ? saveDiary(file) : exportDiary(file); };

    const QString said = inChild([&] {
        std::signal(SIGXFSZ, SIG_DFL); // as the program starts, whatever the test's parent did
        const rlimit limit = {64 * 1024, 64 * 1024};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return QStringLiteral("<no limit>");
        setDiary(big);
        const QString tooBig = errorOf(write);
        const bool intact = readAll(file) == old;
        setDiary(TwoPersons);
        return tooBig + (intact ? " | old file intact | " : " | old file damaged | ") +
               errorOf(write);
    });
    QCOMPARE(said, QStringLiteral("File too large | old file intact | "));
    QCOMPARE(readAll(file), save ? diaryOf(TwoPersons) : exportOf(TwoPersons));
    QCOMPARE(entriesOf(dir->path()).size(), secondLink ? 3 : 2);
}

void TestFileSystem::nameChangedDuringSave_data()
{
    QTest::addColumn<QString>("action");  // diarytool's: save over any file, or over the one seen
    QTest::addColumn<bool>("secondLink"); // forces writing in place
    QTest::addColumn<QString>("delayed"); // the call during which the other program acts
    QTest::addColumn<QString>("change");  // what it does: "replace", "remove", "create" or "write"
    QTest::addColumn<QByteArray>("outcome");
    QTest::addColumn<QString>("atName"); // what the name holds after: "new", "other" or "none"

    const QByteArray changed = "File changed by another program";
    QTest::newRow("replaced before the lock") << "saveover" << false << "flock"
                                              << "replace" << changed << "other";
    QTest::newRow("replaced before the lock, in place") << "saveover" << true << "flock"
                                                        << "replace" << changed << "other";
    QTest::newRow("removed before the lock") << "saveover" << false << "flock"
                                             << "remove" << changed << "none";
    QTest::newRow("removed before the lock, in place") << "saveover" << true << "flock"
                                                       << "remove" << changed << "none";
    QTest::newRow("replaced just before the rename") << "saveover" << false << "renameat2"
                                                     << "replace" << changed << "other";
    QTest::newRow("made just before the new file's rename") << "saveover" << false << "renameat2"
                                                            << "create" << changed << "other";
    // Written into by a program that ignores the locks: the same file, which must still come
    // out of the exchange unchanged.
    QTest::newRow("written into just before the exchange") << "saveover" << false << "renameat2"
                                                           << "write" << changed << "other";
    // Saved over whatever file is there: started again from the name.
    QTest::newRow("replaced before the lock, in place, over any file")
        << "save" << true << "flock"
        << "replace" << QByteArray("ok") << "new";
    QTest::newRow("removed before the lock, over any file")
        << "save" << false << "flock"
        << "remove" << QByteArray("ok") << "new";
    QTest::newRow("replaced before the lock, exported") << "export" << false << "flock"
                                                        << "replace" << QByteArray("ok") << "new";
    QTest::newRow("replaced just before the rename, over any file")
        << "save" << false << "renameat2"
        << "replace" << QByteArray("ok") << "new";
}

// The window is widened by strace, which holds the save at a call while another program acts.
void TestFileSystem::nameChangedDuringSave()
{
    QFETCH(QString, action);
    QFETCH(bool, secondLink);
    QFETCH(QString, delayed);
    QFETCH(QString, change);
    QFETCH(QByteArray, outcome);
    QFETCH(QString, atName);
    if (!straceWorks())
        QSKIP("needs strace, allowed to trace");

    const QString file = path(DiaryFileName);
    const QByteArray old = diaryRecord(OldPerson);
    const QByteArray other = "another program's\r\n";
    if (change != "create")
        writeFile(file, old);
    if (secondLink)
        QCOMPARE(::link(encoded(file).constData(), encoded(path("second")).constData()), 0);
    const auto otherProgram = [&] {
        if (change == "remove") {
            QFile::remove(file);
        } else if (change == "write") {
            writeFile(file, other);
        } else {
            writeFile(path("other/new"), other);
            QCOMPARE(::rename(encoded(path("other/new")).constData(), encoded(file).constData()),
                     0);
        }
    };
    const QString inject = delayed + ":delay_enter=300000:when=1";
    const ToolRun run =
        runTool(copies(), {"-e", "trace=" + delayed, "-e", "inject=" + inject}, {action, file},
                path("other/trace"), delayed.toLatin1() + '(', otherProgram);

    QByteArray written = run.table;
    if (action == "export") { // the same table, exported where nobody interferes
        const QString probe = path("other/export");
        QCOMPARE(runTool(copies(), {}, {action, probe}, path("other/trace"), {}).outcome, "ok");
        written = readAll(probe);
    }
    QCOMPARE(run.outcome, outcome);
    QCOMPARE(readAll(file), atName == "new"     ? written
                            : atName == "other" ? other
                                                : QByteArray("<missing>"));
    if (secondLink) // the file no name led to any more was not written
        QCOMPARE(readAll(path("second")), old);
    QStringList entries = {"other"};
    if (atName != "none")
        entries.prepend(DiaryFileName);
    if (secondLink)
        entries << "second";
    QCOMPARE(entriesOf(dir->path()), entries);
}

void TestFileSystem::noFallocate_data()
{
    QTest::addColumn<qint64>("oldSize"); // -1: as large as the new content
    QTest::addColumn<bool>("tailFails"); // the first write, past the old size, finds no room
    QTest::addColumn<QByteArray>("outcome");

    QTest::newRow("shrinking") << qint64(200000) << false << QByteArray("ok");
    QTest::newRow("same size") << qint64(-1) << false << QByteArray("ok");
    QTest::newRow("growing") << qint64(70000) << false << QByteArray("ok");
    QTest::newRow("growing, no room past the old size")
        << qint64(70000) << true << QByteArray("Disk Full");
}

// In place on a file system without fallocate: nothing but the old and the new bytes, and the
// old content whole when the room past it runs out.
void TestFileSystem::noFallocate()
{
    QFETCH(qint64, oldSize);
    QFETCH(bool, tailFails);
    QFETCH(QByteArray, outcome);
    if (!straceWorks())
        QSKIP("needs strace, allowed to trace");

    const QString file = path(DiaryFileName);
    const QStringList table = {"3", "40000"}; // about 120 kB, more than one buffer
    const ToolRun probe = runTool(copies(), {}, QStringList{"load", path("other/none")} + table,
                                  path("other/trace"), {});
    QCOMPARE(probe.outcome, QByteArray("not found"));
    const QByteArray old(oldSize < 0 ? probe.table.size() : oldSize, 'o');
    writeFile(file, old);
    QCOMPARE(::link(encoded(file).constData(), encoded(path("second")).constData()), 0);

    QStringList inject = {"-e", "inject=fallocate:error=EOPNOTSUPP"};
    if (tailFails)
        inject << "-e"
               << "inject=pwrite64:error=ENOSPC:when=1";
    const ToolRun run = runTool(copies(), inject + QStringList{"-e", "trace=fallocate,pwrite64"},
                                QStringList{"save", file} + table, path("other/trace"), {});
    QCOMPARE(run.outcome, outcome);
    QCOMPARE(readAll(file), outcome == "ok" ? probe.table : old);
    QCOMPARE(entriesOf(dir->path()), QStringList({DiaryFileName, "other", "second"}));
}

void TestFileSystem::renameRefused_data()
{
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<bool>("fileThere");
    QTest::newRow("append-only folder") << "append-only" << true;
    QTest::newRow("append-only folder, new file") << "append-only" << false;
    QTest::newRow("rename not permitted") << "EPERM" << true;
    QTest::newRow("bind-mounted file") << "bind mount" << true;
    // Not a refusal: a file system without the exchange takes a plain rename.
    QTest::newRow("no exchange") << "EINVAL" << true;
}

// Where the new file cannot take the old one's place, the content goes into the old file, and
// no hidden file is left.
void TestFileSystem::renameRefused()
{
    QFETCH(QString, refusal);
    QFETCH(bool, fileThere);

    const QString file = path(DiaryFileName);
    const QString written = refusal == "bind mount" ? path("other/real") : file;
    if (fileThere)
        writeFile(written, diaryRecord(OldPerson));
    const ino_t inode = statOf(written).st_ino;
    QByteArray expected = diaryOf(TwoPersons);
    QString error;
    if (refusal == "append-only") {
        if (!succeeds("chattr", {"+a", dir->path()}))
            QSKIP("chattr +a failed: needs root and a file system with the flag, such as ext4");
        const auto restore = qScopeGuard([&] { succeeds("chattr", {"-a", dir->path()}); });
        setDiary(TwoPersons);
        error = errorOf([&] { saveDiary(file); });
    } else if (refusal == "bind mount") {
        if (!isRoot())
            QSKIP("needs root to bind-mount a file");
        writeFile(file, {});
        if (!succeeds("mount", {"--bind", written, file}))
            QSKIP("cannot bind-mount a file here");
        const auto unmount = qScopeGuard([&] { succeeds("umount", {file}); });
        setDiary(TwoPersons);
        error = errorOf([&] { saveDiary(file); });
    } else {
        if (!straceWorks())
            QSKIP("needs strace, allowed to trace");
        // Every way to rename is refused once; the exchange alone is missing.
        const QString calls =
            refusal == "EINVAL" ? QStringLiteral("renameat2") : "rename,renameat,renameat2";
        const ToolRun run = runTool(
            copies(),
            {"-e", "trace=" + calls, "-e", "inject=" + calls + ":error=" + refusal + ":when=1"},
            {"save", file}, path("other/trace"), {});
        error = run.outcome == "ok" ? QString() : QString::fromUtf8(run.outcome);
        expected = run.table;
    }
    QCOMPARE(error, QString());
    QCOMPARE(readAll(written), expected);
    if (fileThere)
        QCOMPARE(statOf(written).st_ino == inode, refusal != "EINVAL");
    QCOMPARE(entriesOf(dir->path()), QStringList({DiaryFileName, "other"}));
}

void TestFileSystem::pipeSwappedIn_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("save") << "save";
    QTest::newRow("export") << "export";
}

// A FIFO put at the name after the save looked at it, while a reader waits on it: a writer's
// open would wake the reader, who then sees its end (POLLHUP).
void TestFileSystem::pipeSwappedIn()
{
    QFETCH(QString, action);
    if (!straceWorks())
        QSKIP("needs strace, allowed to trace");
    const QString file = path(DiaryFileName);
    writeFile(file, diaryRecord(OldPerson));
    const QByteArray fifo = encoded(path("other/fifo"));
    QCOMPARE(::mkfifo(fifo.constData(), 0666), 0);
    const Descriptor reader(::open(fifo.constData(), O_RDONLY | O_NONBLOCK));
    QVERIFY(reader.isOpen());

    // The save's first look at the name is held while the FIFO takes its place.
    const ToolRun run = runTool(
        copies(),
        {"-P", file, "-e", "trace=newfstatat", "-e", "inject=newfstatat:delay_exit=300000:when=1"},
        {action, file}, path("other/trace"), "newfstatat(",
        [&] { QCOMPARE(::rename(fifo.constData(), encoded(file).constData()), 0); });
    QCOMPARE(run.outcome, QByteArray("Is a named pipe"));
    pollfd waiting = {reader.get(), POLLIN, 0};
    QCOMPARE(::poll(&waiting, 1, 0), 0); // no writer came and went
    QCOMPARE(nodeOf(file), QStringLiteral("FIFO"));
}

void TestFileSystem::privilegesKept_data()
{
    QTest::addColumn<bool>("secondLink"); // forces writing in place
    QTest::addColumn<bool>("asOwner");    // the file's owner, without root's privileges
    QTest::addColumn<mode_t>("mode");
    QTest::addColumn<bool>("capability");

    QTest::newRow("set-id bits, the owner's save, beside")
        << false << true << mode_t(06755) << false;
    QTest::newRow("set-id bits, the owner's save, in place")
        << true << true << mode_t(06755) << false;
    QTest::newRow("file capability, beside") << false << false << mode_t(0755) << true;
    QTest::newRow("file capability, in place") << true << false << mode_t(0755) << true;
}

// The kernel takes set-id bits and a file capability from a file that is written; a save that
// may set them gives them back.
void TestFileSystem::privilegesKept()
{
    QFETCH(bool, secondLink);
    QFETCH(bool, asOwner);
    QFETCH(mode_t, mode);
    QFETCH(bool, capability);
    if (!isRoot())
        QSKIP("needs root to give a file to another user or a capability");

    const QString file = path(DiaryFileName);
    const QByteArray at = encoded(file);
    writeFile(file, diaryRecord(OldPerson));
    if (asOwner) {
        QCOMPARE(::chown(at.constData(), UnprivilegedUser, UnprivilegedGroup), 0);
        QCOMPARE(::chmod(encoded(dir->path()).constData(), 0777), 0);
    }
    QCOMPARE(::chmod(at.constData(), mode), 0);
    const QByteArray granted = bindServiceCapability();
    if (capability && !setAttribute(file, "security.capability", granted))
        QSKIP("the temporary folder's file system keeps no file capabilities");
    if (secondLink)
        QCOMPARE(::link(at.constData(), encoded(path("second")).constData()), 0);
    const struct stat before = statOf(file);

    setDiary(TwoPersons);
    const auto save = [&] { return errorOf([&] { saveDiary(file); }); };
    QCOMPARE(asOwner ? inChild(save, UnprivilegedUser) : save(), QString());
    QCOMPARE(readAll(file), diaryOf(TwoPersons));
    const struct stat after = statOf(file);
    QCOMPARE(after.st_mode & 07777, mode);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_ino == before.st_ino, secondLink);
    if (capability)
        QCOMPARE(attributesOf(file).value("security.capability"), granted);
}

#ifndef SANITIZED_BUILD
void TestFileSystem::withoutProc_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QByteArray>("outcome");
    QTest::newRow("save over a file") << "save" << Kind::RegularFile << QByteArray("ok");
    QTest::newRow("load") << "load" << Kind::RegularFile << QByteArray("ok");
    QTest::newRow("save to a FIFO") << "save" << Kind::Fifo << QByteArray("Is a named pipe");
}

// Where /proc is not mounted, the file is opened by its name.
void TestFileSystem::withoutProc()
{
    QFETCH(QString, action);
    QFETCH(Kind, kind);
    QFETCH(QByteArray, outcome);
    if (!isRoot())
        QSKIP("needs root to unmount /proc in a mount namespace of its own");
    makeNode(kind, DiaryFileName);
    const QString file = path(DiaryFileName);

    QProcess tool;
    tool.start(QStringLiteral("unshare"),
               {"--mount", "sh", "-c", R"(umount -l /proc && exec "$0" "$@")", diarytool->program,
                action, file, "1"});
    QVERIFY(tool.waitForFinished());
    const QByteArray out = tool.readAllStandardOutput();
    if (out.isEmpty())
        QSKIP("cannot unmount /proc in a mount namespace here");
    QCOMPARE(out.left(out.indexOf('\n')), outcome);
    if (kind == Kind::RegularFile) // the one person saved, or the old file loaded
        QCOMPARE(readAll(file),
                 action == "save" ? out.mid(out.indexOf('\n') + 1) : diaryRecord(OldPerson));
}
#endif

void TestFileSystem::saveOverEachWay_data()
{
    QTest::addColumn<QString>("way");
    for (const char* way :
         {"rename", "second hard link", "folder the user may not write", "append-only folder",
          "bind-mounted file", "no free inode", "no fallocate"})
        QTest::newRow(way) << QString::fromLatin1(way);
}

// Every way the writer can take, on the path "Uloz" takes: two saves in a row succeed and ask
// nothing, and the save over a file another program changed since refuses.
void TestFileSystem::saveOverEachWay()
{
    QFETCH(QString, way);
    if (way != "rename" && way != "second hard link" && !isRoot())
        QSKIP("needs root: to act as another user, set a folder flag or mount");
    const bool mounted = way == "no free inode" || way == "no fallocate";
    const QString folder = mounted ? path("mnt") : dir->path();
    std::unique_ptr<Mount> mount;
    if (way == "no free inode") { // the root folder and diar.txt take both inodes
        mount = std::make_unique<Mount>(folder,
                                        QStringList{"-t", "tmpfs", "-o", "nr_inodes=2", "tmpfs"});
    } else if (way == "no fallocate") { // ext2 has no fallocate
        const QString image = path("other/ext2.img");
        QFile sized(image);
        QVERIFY(sized.open(QIODevice::WriteOnly) && sized.resize(4 * 1024 * 1024));
        if (!succeeds("mkfs.ext2", {"-q", "-F", image}))
            QSKIP("needs mkfs.ext2 (e2fsprogs)");
        mount = std::make_unique<Mount>(folder, QStringList{"-o", "loop", image});
    }
    if (mount && !mount->mounted)
        QSKIP("cannot mount a file system here");
    const QString file = folder + QStringLiteral("/diar.txt");
    const QString written = way == "bind-mounted file" ? path("other/real") : file;
    writeFile(written, diaryRecord(OldPerson));
    QStringList entries = {DiaryFileName};
    if (way == "no fallocate") {
        const Descriptor fd(::open(encoded(file).constData(), O_WRONLY));
        QVERIFY2(::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, 4096) != 0 && errno == EOPNOTSUPP,
                 "the file system reserves space");
        entries << "lost+found";
    } else if (way == "no free inode") {
        QVERIFY(!QFile(folder + "/more").open(QIODevice::WriteOnly));
    } else if (!mounted) {
        entries << "other";
    }
    if (way == "second hard link" || way == "no fallocate") { // in place, where it matters
        QCOMPARE(::link(encoded(file).constData(), encoded(folder + "/second").constData()), 0);
        entries << "second";
    }
    entries.sort();
    std::unique_ptr<Mount> bind;
    if (way == "bind-mounted file") {
        writeFile(file, {});
        bind = std::make_unique<Mount>(file, QStringList{"--bind", written});
        if (!bind->mounted)
            QSKIP("cannot bind-mount a file here");
    }
    const auto appendOnly = qScopeGuard([&] {
        if (way == "append-only folder")
            succeeds("chattr", {"-a", folder});
    });
    if (way == "append-only folder" && !succeeds("chattr", {"+a", folder}))
        QSKIP("chattr +a failed: needs a file system with the flag, such as ext4");
    if (way == "folder the user may not write") {
        QCOMPARE(::chown(encoded(file).constData(), UnprivilegedUser, UnprivilegedGroup), 0);
        QCOMPARE(::chmod(encoded(folder).constData(), 0755), 0);
    }
    const ino_t inode = statOf(written).st_ino;
    const Descriptor old(::open(encoded(written).constData(), O_RDONLY)); // its inode stays taken

    const QString said = way == "folder the user may not write"
                             ? inChild([&] { return saveTwiceThenRefused(file); }, UnprivilegedUser)
                             : saveTwiceThenRefused(file);
    QCOMPARE(said, QStringLiteral("ok | ok | File changed by another program"));
    QCOMPARE(statOf(written).st_ino == inode, way != "rename");
    QCOMPARE(entriesOf(folder), entries); // no hidden file left
}

void TestFileSystem::failedSaveKeepsPrivileges_data()
{
    QTest::addColumn<bool>("asOwner");   // the file's owner without root, or root
    QTest::addColumn<bool>("tailFirst"); // no fallocate: the part past the old size fails midway
    QTest::newRow("no room to reserve, the owner's save") << true << false;
    QTest::newRow("no room to reserve, root's save") << false << false;
    QTest::newRow("no room past the old content, the owner's save") << true << true;
}

// A save in place that fails leaves the file as it was: content, set-id bits, ACL, extended
// attributes and, for root, the file capability.
void TestFileSystem::failedSaveKeepsPrivileges()
{
    QFETCH(bool, asOwner);
    QFETCH(bool, tailFirst);
    if (!isRoot())
        QSKIP("needs root to give a file to another user, a capability or a full disk");
    if (tailFirst && !straceWorks())
        QSKIP("needs strace, allowed to trace");

    std::unique_ptr<Mount> full;
    if (!tailFirst) {
        full = std::make_unique<Mount>(path("mnt"),
                                       QStringList{"-t", "tmpfs", "-o", "size=1m", "tmpfs"});
        if (!full->mounted)
            QSKIP("cannot mount a tmpfs here");
    }
    // The owner's save goes in place in a folder only root may write; root's by a hard link.
    const QString folder = tailFirst ? dir->path() : path("mnt");
    QCOMPARE(::chmod(encoded(dir->path()).constData(), 0755), 0);
    QCOMPARE(::chmod(encoded(folder).constData(), 0755), 0);
    const QString file = folder + QStringLiteral("/diar.txt");
    const QByteArray at = encoded(file);
    const QByteArray old = diaryRecord(OldPerson);
    writeFile(file, old);
    QVERIFY(makePrivilegedFile(file, asOwner, UnprivilegedUser, UnprivilegedGroup));
    if (!asOwner)
        QCOMPARE(::link(at.constData(), encoded(folder + "/second").constData()), 0);
    const QByteArray privileges = privilegesOf(file);
    const QStringList table = {"3", "40000"}; // about 120 kB, two writes

    QString error;
    if (tailFirst) {
        const ToolRun run = runTool(copies(),
                                    {"-u", "nobody", "-e", "trace=fallocate,pwrite64", "-e",
                                     "inject=fallocate:error=EOPNOTSUPP", "-e",
                                     "inject=pwrite64:error=ENOSPC:when=2"},
                                    QStringList{"saveover", file} + table, path("other/trace"), {});
        error = QString::fromUtf8(run.outcome);
        QVERIFY(readAll(path("other/trace")).contains("pwrite64(")); // the tail's first part
    } else {
        fillUp(folder);
        QList<osoba> big;
        for (int i = 1; i <= 3; ++i)
            big << osoba{QByteArray(40000, 'n'), i, true, false, false};
        setDiary(big);
        const auto save = [&] { return errorOf([&] { saveDiaryOver(file, currentStamp(file)); }); };
        error = asOwner ? inChild(save, UnprivilegedUser) : save();
    }
    QCOMPARE(error, QStringLiteral("Disk Full"));
    QCOMPARE(readAll(file), old);
    QCOMPARE(privilegesOf(file), privileges);
}

void TestFileSystem::changedWhileWrittenInPlace_data()
{
    QTest::addColumn<bool>("readable");   // mode 0600, or 0200: the owner cannot read it back
    QTest::addColumn<QString>("delayed"); // the call during which the other program acts
    QTest::addColumn<QString>("change");  // "none", "write" (same size, times kept) or "cut"
    QTest::addColumn<QByteArray>("outcome");
    QTest::addColumn<bool>("besideRefused"); // a new file beside was written, then refused

    const QByteArray changed = "File changed by another program";
    const QByteArray ok = "ok";
    QTest::newRow("nobody else, readable") << true << "pwrite64"
                                           << "none" << ok << false;
    QTest::newRow("nobody else, not readable") << false << "pwrite64"
                                               << "none" << ok << false;
    // After the reservation and the look that follows it, before the first byte.
    QTest::newRow("written after the reservation, not readable") << false << "name check"
                                                                 << "write" << changed << false;
    // After the first write and its look: only reading back sees it.
    QTest::newRow("cut while written, readable") << true << "pwrite64"
                                                 << "cut" << changed << false;
    // After the last change: the file's size and times tell.
    QTest::newRow("cut before the final sync, not readable") << false << "fsync"
                                                             << "cut" << changed << false;
    // The file beside could not be given the old one's mode: the save goes in place after all.
    QTest::newRow("nobody else, the file beside refused") << true << "fsync"
                                                          << "none" << ok << true;
    QTest::newRow("written while the file beside was, then refused") << true << "fsync"
                                                                     << "write" << changed << true;
}

// In place, the save reports success only when the file holds what it wrote: another program
// that ignores the locks and changes the file meanwhile is reported.
// The calls a save in place makes on the file, as the test finds them in a trace.
const QString TracedCalls = QStringLiteral("newfstatat,fallocate,pwrite64,ftruncate,fsync,fchmod");

void TestFileSystem::changedWhileWrittenInPlace()
{
    QFETCH(bool, readable);
    QFETCH(QString, delayed);
    QFETCH(QString, change);
    QFETCH(QByteArray, outcome);
    QFETCH(bool, besideRefused);
    if (!isRoot() || !straceWorks())
        QSKIP("needs root, to save as the file's owner, and strace allowed to trace");

    // The owner's file in a folder only root may write: written in place; or in a folder
    // anyone may write, where the file beside cannot be given the mode.
    const QString file = path(DiaryFileName);
    const QByteArray at = encoded(file);
    const QByteArray old(200000, 'o');
    writeFile(file, old);
    QCOMPARE(::chown(at.constData(), UnprivilegedUser, UnprivilegedGroup), 0);
    QCOMPARE(::chmod(at.constData(), readable ? 0600 : 0200), 0);
    QCOMPARE(::chmod(encoded(dir->path()).constData(), besideRefused ? 0777 : 0755), 0);
    const ino_t inode = statOf(file).st_ino;
    const QStringList tool = {"saveover", file, "3", "40000"}; // about 120 kB, two writes
    const QString trace = path("other/trace");
    const QStringList asOwner = {"-u", "nobody"};

    // A run without the other program finds the delayed call: its line, its name and which
    // occurrence of that name it is. The other program acts once the line before it is written.
    QStringList traced = asOwner + QStringList{"-e", "trace=" + TracedCalls};
    if (besideRefused)
        traced << "-e"
               << "inject=fchmod:error=EPERM:when=1";
    QCOMPARE(runTool(copies(), traced, tool, trace, {}).outcome, QByteArray("ok"));
    writeFile(file, old);
    const QList<QByteArray> lines = readAll(trace).split('\n');
    const QByteArray nameLook = "newfstatat(AT_FDCWD, \"" + at + '"';
    const qsizetype found = delayed == "name check"
                                ? nthLine(lines, nameLook, 1, nthLine(lines, "fallocate(", 1))
                            : delayed == "pwrite64" ? nthLine(lines, "pwrite64(", 2)
                                                    : nthLine(lines, "fsync(", 1);
    QVERIFY2(found < lines.size(), "the call to delay was not found");
    const Pause pause = pauseAt(lines, found);

    const auto otherProgram = [&] {
        if (change == "write")
            QVERIFY(changeKeepingTimes(file));
        else if (change == "cut")
            QCOMPARE(::truncate(at.constData(), 0), 0);
    };
    const ToolRun run = runTool(copies(), traced + QStringList{"-e", pause.inject}, tool, trace,
                                "\n", otherProgram, pause.linesBefore);
    QCOMPARE(run.outcome, outcome);
    QCOMPARE(statOf(file).st_ino, inode);
    if (outcome == "ok")
        QCOMPARE(readAll(file), run.table);
    else if (change == "write")
        QCOMPARE(readAll(file), QByteArray(200000, 'x')); // not a byte of the save's
    QCOMPARE(entriesOf(dir->path()), QStringList({DiaryFileName, "other"}));
}

void TestFileSystem::otherProgramDuringSync_data()
{
    QTest::addColumn<bool>("inPlace");   // a second hard link keeps the file where it is
    QTest::addColumn<QString>("change"); // "none", "repoint" (diar.txt -> b) or "chmod"
    QTest::addColumn<QByteArray>("outcome");

    const QByteArray changed = "File changed by another program";
    const QByteArray ok = "ok";
    QTest::newRow("in place, nobody else") << true << "none" << ok;
    // The last check: the name must still lead to the file written.
    QTest::newRow("in place, the link repointed") << true << "repoint" << changed;
    QTest::newRow("rename way, nobody else") << false << "none" << ok;
    // The checks before the exchange: the name leads to the locked file, as it was locked.
    QTest::newRow("rename way, the link repointed") << false << "repoint" << changed;
    QTest::newRow("rename way, the mode changed") << false << "chmod" << changed;
}

// Another program acts while the window's save (over the file it saw) syncs what it wrote: the
// file in place, or the hidden file beside it, through the link diar.txt -> a. A save that says
// "ok" left its content where the name leads, and another program's change is never undone
// silently. The hidden file is made
// so that only its owner may read it while it is written (0600 under umask 022), and has the
// old file's mode once it is at the name.
void TestFileSystem::otherProgramDuringSync()
{
    QFETCH(bool, inPlace);
    QFETCH(QString, change);
    QFETCH(QByteArray, outcome);
    if (!straceWorks())
        QSKIP("needs strace, allowed to trace");

    const mode_t umaskBefore = ::umask(022);
    const auto restoreUmask = qScopeGuard([&] { ::umask(umaskBefore); });
    const QString file = path(DiaryFileName);
    const QString a = path("a");
    const QByteArray old = diaryRecord(OldPerson);
    const mode_t oldMode = 0640;
    QStringList entries = {"a", "b", DiaryFileName, "other"};
    if (inPlace)
        entries << "a2";
    entries.sort();
    const auto prepare = [&] {
        for (const char* name : {"a", "a2", "b", "diar.txt"})
            QFile::remove(path(name));
        writeFile(a, old);
        QCOMPARE(::chmod(encoded(a).constData(), oldMode), 0);
        writeFile(path("b"), "other\n");
        QCOMPARE(::symlink("a", encoded(file).constData()), 0);
        if (inPlace)
            QCOMPARE(::link(encoded(a).constData(), encoded(path("a2")).constData()), 0);
    };
    const QStringList tool = {"saveover", file};
    const QString trace = path("other/trace");
    const QStringList traced = {"-e", "trace=" + TracedCalls};

    // The run without the other program, which finds the sync to pause at.
    prepare();
    if (QTest::currentTestFailed())
        return;
    ino_t inode = statOf(a).st_ino;
    const ToolRun clean = runTool(copies(), traced, tool, trace, {});
    QCOMPARE(clean.outcome, QByteArray("ok"));
    QCOMPARE(readAll(file), clean.table);
    QCOMPARE(statOf(a).st_mode & 07777, oldMode);
    QCOMPARE(statOf(a).st_ino == inode, inPlace);
    QCOMPARE(entriesOf(dir->path()), entries);
    const QList<QByteArray> lines = readAll(trace).split('\n');
    const qsizetype sync = nthLine(lines, "fsync(", 1);
    QVERIFY2(sync < lines.size(), "the save did not sync");
    const Pause pause = pauseAt(lines, sync);

    prepare();
    if (QTest::currentTestFailed())
        return;
    inode = statOf(a).st_ino;
    QStringList hiddenModes; // of the files beside a, while the save syncs
    const auto otherProgram = [&] {
        for (const QString& name : entriesOf(dir->path())) {
            if (name.startsWith(".a."))
                hiddenModes << QString::number(statOf(path(name)).st_mode & 07777, 8);
        }
        if (change == "repoint") {
            QVERIFY(QFile::remove(file));
            QCOMPARE(::symlink("b", encoded(file).constData()), 0);
        } else if (change == "chmod") {
            QCOMPARE(::chmod(encoded(file).constData(), 0604), 0);
        }
        QVERIFY2(readAll(trace).count('\n') == pause.linesBefore,
                 "the sync ended before the other program was done: the pause was too short");
    };
    const ToolRun run = runTool(copies(), traced + QStringList{"-e", pause.inject}, tool, trace,
                                "\n", otherProgram, pause.linesBefore);
    QCOMPARE(run.outcome, outcome);
    QCOMPARE(hiddenModes, inPlace ? QStringList() : QStringList{"600"});
    QCOMPARE(entriesOf(dir->path()), entries); // no hidden file left
    // In place the content was written before the other program acted.
    QCOMPARE(readAll(a), inPlace || outcome == "ok" ? run.table : old);
    QCOMPARE(statOf(a).st_mode & 07777, change == "chmod" ? 0604 : oldMode);
    QCOMPARE(statOf(a).st_ino == inode, inPlace || outcome != "ok");
    if (change == "repoint")
        QCOMPARE(readAll(file), QByteArray("other\n"));
}

void TestFileSystem::hiddenFileNeverLeft_data()
{
    QTest::addColumn<QString>("inject");
    QTest::addColumn<bool>("appendOnly");
    QTest::addColumn<QByteArray>("outcome"); // "" for an error naming the file left
    QTest::newRow("append-only folder whose flags cannot be read")
        << "inject=statx:error=EIO" << true << QByteArray("ok");
    QTest::newRow("folder whose flags cannot be read")
        << "inject=statx:error=EIO" << false << QByteArray("ok");
    QTest::newRow("rename refused, hidden file cannot be removed")
        << "inject=renameat2:error=EPERM:when=1" << false << QByteArray();
}

// A save that reports success leaves no hidden file beside; one that cannot remove it says so.
void TestFileSystem::hiddenFileNeverLeft()
{
    QFETCH(QString, inject);
    QFETCH(bool, appendOnly);
    QFETCH(QByteArray, outcome);
    if (!straceWorks())
        QSKIP("needs strace, allowed to trace");
    const QString file = path(DiaryFileName);
    const QByteArray old = diaryRecord(OldPerson);
    writeFile(file, old);
    const auto restore = qScopeGuard([&] { succeeds("chattr", {"-a", dir->path()}); });
    if (appendOnly && !succeeds("chattr", {"+a", dir->path()}))
        QSKIP("chattr +a failed: needs root and a file system with the flag, such as ext4");
    QStringList faults = {"-e", inject};
    if (outcome.isEmpty())
        faults << "-e"
               << "inject=unlink:error=EIO:when=1";

    const ToolRun run =
        runTool(copies(), faults + QStringList{"-e", "trace=statx,renameat2,unlink"},
                {"saveover", file}, path("other/trace"), {});
    QStringList entries = {DiaryFileName, "other"};
    if (outcome.isEmpty()) {
        const QString left = QString::fromUtf8(run.outcome).section(' ', 3, 3).chopped(1);
        QCOMPARE(run.outcome, "Could not remove " + left.toUtf8() + ": Input/output error");
        QVERIFY(left.startsWith(".diar.txt."));
        QCOMPARE(readAll(file), old);
        entries.prepend(left);
    } else {
        QCOMPARE(run.outcome, outcome);
        QCOMPARE(readAll(file), run.table);
    }
    QCOMPARE(entriesOf(dir->path()), entries);
}

void TestFileSystem::interruptedCallsMadeAgain_data()
{
    QTest::addColumn<QString>("action");  // diarytool's
    QTest::addColumn<bool>("secondLink"); // forces writing in place

    QTest::newRow("saved beside") << "saveover" << false;
    QTest::newRow("saved in place") << "saveover" << true;
    QTest::newRow("exported beside") << "export" << false;
    QTest::newRow("loaded") << "load" << false;
}

// Every call that may wait on the file system, from the first look at the file on, interrupted
// by a signal at its first try, every time (strace's EINTR on every other occurrence): each is
// made again, and the action succeeds as it does without the signals.
void TestFileSystem::interruptedCallsMadeAgain()
{
    QFETCH(QString, action);
    QFETCH(bool, secondLink);
    if (!straceWorks())
        QSKIP("needs strace, allowed to trace");
    const QString calls = QStringLiteral(
        "newfstatat,statx,readlink,renameat2,rename,unlink,openat,flock,fcntl,fallocate,ftruncate,"
        "pwrite64,pread64,fsync,flistxattr,fgetxattr,fsetxattr,fremovexattr,fchmod,fchown");
    const QString file = path(DiaryFileName);
    const QString trace = path(QStringLiteral("other/trace"));
    const auto prepare = [&] {
        QFile::remove(path(QStringLiteral("second")));
        writeFile(file, diaryRecord(OldPerson));
        if (secondLink)
            QCOMPARE(::link(encoded(file).constData(), encoded(path("second")).constData()), 0);
    };

    prepare();
    const ToolRun clean = runTool(copies(), {"-e", "trace=" + calls}, {action, file}, trace, {});
    QCOMPARE(clean.outcome, "ok");
    const QByteArray saved = readAll(file);
    // From the first call that names the file on, each call's every other occurrence.
    const QList<QByteArray> lines = readAll(trace).split('\n');
    const auto first = std::find_if(lines.begin(), lines.end(), [&](const QByteArray& line) {
        return line.contains('"' + encoded(file) + '"');
    });
    QVERIFY(first != lines.end());
    QStringList injections;
    for (const QString& call : calls.split(',')) {
        const QByteArray start = ' ' + call.toLatin1() + '(';
        const auto made = [&](const QByteArray& line) { return line.contains(start); };
        if (std::none_of(first, lines.end(), made))
            continue;
        const auto before = std::count_if(lines.begin(), first, made);
        injections << "-e"
                   << QStringLiteral("inject=%1:error=EINTR:when=%2+2").arg(call).arg(before + 1);
    }

    prepare();
    const ToolRun run = runTool(copies(), QStringList{"-e", "trace=" + calls} + injections,
                                {action, file}, trace, {});
    QVERIFY2(readAll(trace).contains("EINTR (Interrupted system call) (INJECTED)"),
             "no call was interrupted");
    QCOMPARE(run.outcome, "ok");
    QCOMPARE(run.table, clean.table);
    QCOMPARE(readAll(file), saved);
}

void TestFileSystem::linksInSharedFolder_data()
{
    QTest::addColumn<mode_t>("folderMode");
    QTest::addColumn<bool>("othersLink"); // at the name, else the user's own
    QTest::addColumn<bool>("throughHop"); // the user's link leads on through the other's
    QTest::addColumn<bool>("followed");

    QTest::newRow("the user's own link") << mode_t(01777) << false << false << true;
    QTest::newRow("the other user's link") << mode_t(01777) << true << false << false;
    QTest::newRow("the user's link on through the other's")
        << mode_t(01777) << false << true << false;
    QTest::newRow("not sticky: the other user's link") << mode_t(0777) << true << false << true;
}

// An export through a link in a shared folder to a file that does not exist yet, in a folder
// the user may write: where the folder keeps each file to its owner, a link of another user on
// the way is not followed, "Access denied", and nothing is made where it leads.
void TestFileSystem::linksInSharedFolder()
{
    QFETCH(mode_t, folderMode);
    QFETCH(bool, othersLink);
    QFETCH(bool, throughHop);
    QFETCH(bool, followed);
    if (!isRoot())
        QSKIP("needs root, to play another user");
    QCOMPARE(::chmod(encoded(dir->path()).constData(), 0755), 0);
    const QString shared = path(QStringLiteral("shared"));
    QVERIFY(QDir().mkdir(shared));
    QCOMPARE(::chmod(encoded(shared).constData(), folderMode), 0);
    const QString target = path(QStringLiteral("other/made"));
    const QString name = shared + QStringLiteral("/export.csv");
    const QString hop = shared + QStringLiteral("/hop");
    const auto linkAs = [](uid_t user, const QString& to, const QString& at) {
        return inChild(
            [&] {
                return ::symlink(encoded(to).constData(), encoded(at).constData()) == 0
                           ? QString()
                           : QString::fromUtf8(std::strerror(errno));
            },
            user);
    };
    if (throughHop) {
        QCOMPARE(linkAs(UnprivilegedUser, target, hop), QString());
        QVERIFY(QFile::link(hop, name));
    } else {
        QCOMPARE(linkAs(othersLink ? UnprivilegedUser : SameUser, target, name), QString());
    }
    setDiary(TwoPersons);

    const QString error = errorOf([&] { exportDiary(name); });
    QCOMPARE(error, followed ? QString() : QStringLiteral("Access denied"));
    QCOMPARE(readAll(target), followed ? exportOf(TwoPersons) : QByteArray("<missing>"));
    QVERIFY(QFileInfo(name).isSymLink());
}

VAVODADO_GUILESS_TEST_MAIN(TestFileSystem)
#include "tst_filesystem.moc"
