// The save, the export and the load against the file system as it is: names that are links,
// pipes, devices, sockets or folders; files owned by another user, with ACLs, extended
// attributes and hard links; folders the user cannot write; file size limits. Real files and
// real failures; the rights are tested from a child process that drops to an unprivileged user.

#include "childprocess.h"
#include "diaryfile.h"
#include "diarytable.h"
#include "errorof.h"
#include "filecontents.h"
#include "osoba.h"
#include "recordingview.h"

#include <QDir>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>

namespace {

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
QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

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

// Every extended attribute of the file, ACLs included, by name.
QMap<QByteArray, QByteArray> attributesOf(const QString& path)
{
    QMap<QByteArray, QByteArray> attributes;
    QByteArray names(4096, '\0');
    const ssize_t length = ::listxattr(encoded(path).constData(), names.data(), 4096);
    for (const QByteArray& name : names.left(qMax<ssize_t>(length, 0)).split('\0')) {
        if (name.isEmpty())
            continue;
        QByteArray value(4096, '\0');
        const ssize_t size =
            ::getxattr(encoded(path).constData(), name.constData(), value.data(), 4096);
        attributes.insert(name, value.left(qMax<ssize_t>(size, 0)));
    }
    return attributes;
}

// A POSIX ACL in the form the kernel stores as system.posix_acl_access or _default.
QByteArray aclOf(std::initializer_list<std::array<quint32, 3>> entries)
{
    QByteArray acl;
    const auto add = [&acl](quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            acl += char((value >> (8 * i)) & 0xff);
    };
    add(2, 4); // the format's version
    for (const auto& [tag, permissions, id] : entries) {
        add(tag, 2);
        add(permissions, 2);
        add(id, 4);
    }
    return acl;
}

constexpr quint32 UserObj = 0x01, NamedUser = 0x02, GroupObj = 0x04, Mask = 0x10, Other = 0x20;
constexpr quint32 NoId = 0xffffffff;

} // namespace

class TestFileSystem : public QObject
{
    Q_OBJECT

    RecordingView view;
    std::unique_ptr<QTemporaryDir> dir;

    QString path(const QString& name) const { return dir->filePath(name); }
    void makeNode(Kind kind, const QString& name);

private slots:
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
};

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

QTEST_GUILESS_MAIN(TestFileSystem)
#include "tst_filesystem.moc"
