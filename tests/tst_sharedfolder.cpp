// "Uloz" and "Export" on the real window, working in a folder that others may write and that
// keeps each file to its owner (the sticky bit, as /tmp has): a file another user put there is
// never written into, whatever fs.protected_regular says; the user (root here) gets "Access
// denied" and the file stays as that user left it. Loading such a file stays allowed, a file of
// the folder's owner may be saved into, and once the other user's file is gone both buttons make
// the user's own file. A link another user put there is not followed (but for the folder's
// owner's), whatever fs.protected_symlinks says; the user's own is. A file another user holds a
// lease on is "Access denied" at once, not waited for.

#include "boxes.h"
#include "filecontents.h"
#include "persons/osoba.h"
#include "posix/childprocess.h"
#include "scratchwindow.h"
#include "testmain.h"
#include "unit1.h"
#include "windowfixture.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString Refused = QStringLiteral("Access denied.");
const QString Question = QStringLiteral("Subor diar.txt obsahuje iny diar. Prepisat ho?");
// Not of the size of Eva's diary, so that the window asks before it opens the file.
const QByteArray OtherDiary = "Olga\r\n1950\r\nzena\r\nano\r\nano\r\n";
const QByteArray EvaSaved = "Eva\r\n1993\r\nmuz\r\nnie\r\nnie\r\n";
const QByteArray EvaExported = "Eva;1993;muz;nie;nie;\r\n";
const QByteArray SomeLines = "Old;1950;muz;ano;ano;\r\n";

// What the buttons do with the file they write.
struct Button
{
    const char* name;
    QString fileName;
    QString done; // the box of a success
    QByteArray written;
};
const Button Save = {"Button2", QStringLiteral("diar.txt"),
                     QStringLiteral("Diar ulozeny - diar.txt"), EvaSaved};
const Button Export = {"Button4", QStringLiteral("export.csv"),
                       QStringLiteral("Vyexportovane do export.csv"), EvaExported};

// Everything of the file that a write into it or a replacement would change, as one text.
QByteArray fileAsLeft(const QString& path)
{
    struct stat status = {};
    if (::stat(encoded(path).constData(), &status) != 0)
        return "<missing>";
    return QStringLiteral("inode %1 owner %2:%3 mode %4 modified %5.%6 changed %7.%8 bytes ")
               .arg(status.st_ino)
               .arg(status.st_uid)
               .arg(status.st_gid)
               .arg(status.st_mode & 07777, 0, 8)
               .arg(status.st_mtim.tv_sec)
               .arg(status.st_mtim.tv_nsec)
               .arg(status.st_ctim.tv_sec)
               .arg(status.st_ctim.tv_nsec)
               .toUtf8() +
           readAll(path).toHex();
}

uid_t ownerOf(const QString& path)
{
    struct stat status = {};
    return ::stat(encoded(path).constData(), &status) == 0 ? status.st_uid : uid_t(-1);
}

// The unprivileged user makes the file (mode set whole, past the umask) or removes it; gives
// the error, or "" when it could.
QString asOtherUser(const QString& path, const QByteArray& bytes, mode_t mode)
{
    return inChild(
        [&] {
            const int fd = ::open(encoded(path).constData(), O_WRONLY | O_CREAT | O_EXCL, mode);
            const bool made =
                fd >= 0 && ::fchmod(fd, mode) == 0 &&
                ::write(fd, bytes.constData(), std::size_t(bytes.size())) == ssize_t(bytes.size());
            const QString error = made ? QString() : QString::fromUtf8(std::strerror(errno));
            if (fd >= 0)
                ::close(fd);
            return error;
        },
        UnprivilegedUser);
}

QString removeAsOtherUser(const QString& path)
{
    return inChild(
        [&] {
            return ::unlink(encoded(path).constData()) == 0
                       ? QString()
                       : QString::fromUtf8(std::strerror(errno));
        },
        UnprivilegedUser);
}

QString linkAsOtherUser(const QString& target, const QString& link)
{
    return inChild(
        [&] {
            return ::symlink(encoded(target).constData(), encoded(link).constData()) == 0
                       ? QString()
                       : QString::fromUtf8(std::strerror(errno));
        },
        UnprivilegedUser);
}

// The unprivileged user holding a write lease on its file, taken again after each break: it
// gives the lease up as soon as another open asks, so an open that waited for it would go on.
class LeaseHolder
{
public:
    explicit LeaseHolder(const QString& path)
    {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(stop) != 0)
            return;
        readyEnd = ready[1];
        child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            ::close(stop[1]);
            const QByteArray said = holdInLoop(encoded(path));
            [[maybe_unused]] const ssize_t sent =
                ::write(ready[1], said.constData(), std::size_t(said.size()));
            _exit(0);
        }
        ::close(ready[1]);
        ::close(stop[0]);
        report = ready[0];
        char first = 0;
        holding = child > 0 && ::read(report, &first, 1) == 1 && first == 'h';
    }
    ~LeaseHolder() { finish(); }
    LeaseHolder(const LeaseHolder&) = delete;
    LeaseHolder& operator=(const LeaseHolder&) = delete;

    // Stops it; gives how often another open broke the lease.
    int finish()
    {
        if (child <= 0)
            return -1;
        ::close(stop[1]);
        QByteArray said;
        char piece[64];
        for (ssize_t count; (count = ::read(report, piece, sizeof piece)) > 0;)
            said.append(piece, count);
        ::close(report);
        ::waitpid(child, nullptr, 0);
        child = -1;
        bool number = false;
        breaks = said.toInt(&number);
        return number ? breaks : -1;
    }

    bool holding = false;
    int breaks = -1;

private:
    // Says 'h' once it holds the lease first, then, once told to stop, the count of breaks.
    QByteArray holdInLoop(const QByteArray& path) const
    {
        if (::setgroups(0, nullptr) != 0 || ::setgid(UnprivilegedGroup) != 0 ||
            ::setuid(UnprivilegedUser) != 0)
            return "x";
        sigset_t breaking;
        sigemptyset(&breaking);
        sigaddset(&breaking, SIGIO); // what the kernel sends the holder when another open asks
        ::sigprocmask(SIG_BLOCK, &breaking, nullptr);
        const int fd = ::open(path.constData(), O_RDONLY);
        if (fd < 0 || ::fcntl(fd, F_SETLEASE, F_WRLCK) != 0)
            return "x";
        [[maybe_unused]] const ssize_t told = ::write(readyEnd, "h", 1);
        int broken = 0;
        for (bool held = true;;) {
            if (!held)
                held = ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
            const timespec wait = {0, 5'000'000};
            if (::sigtimedwait(&breaking, nullptr, &wait) == SIGIO) {
                ++broken;
                held = ::fcntl(fd, F_SETLEASE, F_UNLCK) != 0;
            }
            pollfd stopping = {stop[0], POLLIN, 0};
            if (::poll(&stopping, 1, 0) > 0)
                break;
        }
        return QByteArray::number(broken);
    }
    pid_t child = -1;
    int stop[2] = {-1, -1};
    int report = -1;
    int readyEnd = -1;
};

} // namespace

class TestSharedFolder : public WindowFixture
{
    Q_OBJECT

    QString shared;

    void addEva() { add(QStringLiteral("Eva")); }
    void makeSharedFolder(mode_t mode, uid_t owner, gid_t group);
    QStringList boxesOf(const char* button, const QList<BoxAnswerer::Reply>& replies = {});
    QStringList filesBesideRecovery() const;

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void otherUsersFileRefused_data();
    void otherUsersFileRefused();
    void writtenWhereTheRuleKeepsOut_data();
    void writtenWhereTheRuleKeepsOut();
    void ownFileWrittenAgain_data();
    void ownFileWrittenAgain();
    void otherUsersDiaryLoads();
    void linkFollowedOnlyWhereTrusted_data();
    void linkFollowedOnlyWhereTrusted();
    void leasedFileRefusedAtOnce_data();
    void leasedFileRefusedAtOnce();
};

void TestSharedFolder::initTestCase()
{
    if (!isRoot())
        QSKIP("needs root, to play another user");
}

void TestSharedFolder::init()
{
    QVERIFY(openWindowInScratchFolder(dir, form));
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // The other user reaches the shared folder through the scratch folder.
    QCOMPARE(::chmod(encoded(dir->path()).constData(), 0755), 0);
    shared = dir->filePath(QStringLiteral("shared"));
}

void TestSharedFolder::cleanup()
{
    closeWindowAndScratchFolder(dir, form);
}

// The window's working folder becomes a new folder of that mode, owner and group.
void TestSharedFolder::makeSharedFolder(mode_t mode, uid_t owner, gid_t group)
{
    QVERIFY(QDir().mkdir(shared));
    QCOMPARE(::chown(encoded(shared).constData(), owner, group), 0);
    QCOMPARE(::chmod(encoded(shared).constData(), mode), 0);
    QVERIFY(QDir::setCurrent(shared));
}

// The texts of the boxes a click on the button shows, answered with replies, then with OK.
QStringList TestSharedFolder::boxesOf(const char* button, const QList<BoxAnswerer::Reply>& replies)
{
    BoxAnswerer boxes(replies);
    QTest::mouseClick(c(button), Qt::LeftButton);
    QStringList texts;
    for (const SeenBox& box : boxes.seen)
        texts << box.text;
    return texts;
}

// The shared folder's files, but for those that keep the unsaved persons.
QStringList TestSharedFolder::filesBesideRecovery() const
{
    QStringList files;
    const QStringList all = QDir(shared).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                   QDir::NoDotAndDotDot);
    for (const QString& name : all) {
        if (!name.startsWith(QStringLiteral(".diar.txt.neulozene")))
            files << name;
    }
    return files;
}

void TestSharedFolder::otherUsersFileRefused_data()
{
    QTest::addColumn<mode_t>("folderMode");
    QTest::addColumn<gid_t>("folderGroup"); // the other user's group may write, with 1770
    QTest::addColumn<bool>("saving");       // "Uloz", or "Export"
    QTest::addColumn<QByteArray>("planted");
    QTest::addColumn<mode_t>("plantedMode");

    QTest::newRow("others write, empty diar.txt")
        << mode_t(01777) << gid_t(0) << true << QByteArray() << mode_t(0644);
    QTest::newRow("its group writes, empty diar.txt")
        << mode_t(01770) << UnprivilegedGroup << true << QByteArray() << mode_t(0644);
    // Another diary is asked about first; "Prepis" does not make the file the user's.
    QTest::newRow("others write, another diary replaced")
        << mode_t(01777) << gid_t(0) << true << OtherDiary << mode_t(0666);
    QTest::newRow("others write, empty export.csv of mode 0666")
        << mode_t(01777) << gid_t(0) << false << QByteArray() << mode_t(0666);
    QTest::newRow("others write, export.csv of mode 0666 with a line")
        << mode_t(01777) << gid_t(0) << false << SomeLines << mode_t(0666);
    QTest::newRow("its group writes but not reads, export.csv with a line")
        << mode_t(01730) << UnprivilegedGroup << false << SomeLines << mode_t(0666);
}

// First without the other user's file: the button makes the user's own. Then with it: "Access
// denied", and the file as that user left it, with nothing beside it. Once that user removes
// it, the button makes the user's own file again.
void TestSharedFolder::otherUsersFileRefused()
{
    QFETCH(mode_t, folderMode);
    QFETCH(gid_t, folderGroup);
    QFETCH(bool, saving);
    QFETCH(QByteArray, planted);
    QFETCH(mode_t, plantedMode);
    const Button& button = saving ? Save : Export;
    makeSharedFolder(folderMode, 0, folderGroup);
    const QString file = QDir(shared).filePath(button.fileName);
    addEva();

    QCOMPARE(boxesOf(button.name), QStringList{button.done});
    QCOMPARE(readAll(file), button.written);
    QCOMPARE(ownerOf(file), ::geteuid());
    QVERIFY(QFile::remove(file));

    QCOMPARE(asOtherUser(file, planted, plantedMode), QString());
    const QByteArray left = fileAsLeft(file);
    const bool asked = saving && !planted.isEmpty();
    if (asked)
        QCOMPARE(boxesOf(button.name, {"Prepis"}), QStringList({Question, Refused}));
    else
        QCOMPARE(boxesOf(button.name), QStringList{Refused});
    QCOMPARE(fileAsLeft(file), left);
    QCOMPARE(filesBesideRecovery(), QStringList{button.fileName});

    QCOMPARE(removeAsOtherUser(file), QString());
    QCOMPARE(boxesOf(button.name), QStringList{button.done});
    QCOMPARE(readAll(file), button.written);
    QCOMPARE(ownerOf(file), ::geteuid());
}

void TestSharedFolder::writtenWhereTheRuleKeepsOut_data()
{
    QTest::addColumn<mode_t>("folderMode");
    QTest::addColumn<uid_t>("folderOwner");
    QTest::addColumn<bool>("saving");

    QTest::newRow("the folder owner's diar.txt") << mode_t(01777) << UnprivilegedUser << true;
    QTest::newRow("the folder owner's export.csv") << mode_t(01777) << UnprivilegedUser << false;
    QTest::newRow("not sticky, another user's diar.txt") << mode_t(0777) << uid_t(0) << true;
    QTest::newRow("sticky, only its owner writes, another user's export.csv")
        << mode_t(01755) << uid_t(0) << false;
}

// The other user's file is written into where the folder lets it be: that user owns the folder,
// or the folder is not both sticky and shared. The file keeps its owner.
void TestSharedFolder::writtenWhereTheRuleKeepsOut()
{
    QFETCH(mode_t, folderMode);
    QFETCH(uid_t, folderOwner);
    QFETCH(bool, saving);
    const Button& button = saving ? Save : Export;
    makeSharedFolder(folderMode, folderOwner, 0);
    const QString file = QDir(shared).filePath(button.fileName);
    // The other user makes it where that user may; elsewhere root makes it theirs.
    if (folderMode & 02)
        QCOMPARE(asOtherUser(file, {}, 0666), QString());
    else {
        writeFile(file, {});
        QCOMPARE(::chown(encoded(file).constData(), UnprivilegedUser, UnprivilegedGroup), 0);
    }
    addEva();

    QCOMPARE(boxesOf(button.name), QStringList{button.done});
    QCOMPARE(readAll(file), button.written);
    QCOMPARE(ownerOf(file), UnprivilegedUser);
}

void TestSharedFolder::ownFileWrittenAgain_data()
{
    QTest::addColumn<bool>("saving");
    QTest::newRow("diar.txt") << true;
    QTest::newRow("export.csv") << false;
}

// In another user's shared folder, the user's own file is written into again.
void TestSharedFolder::ownFileWrittenAgain()
{
    QFETCH(bool, saving);
    const Button& button = saving ? Save : Export;
    makeSharedFolder(01777, UnprivilegedUser, UnprivilegedGroup);
    const QString file = QDir(shared).filePath(button.fileName);
    addEva();
    QCOMPARE(boxesOf(button.name), QStringList{button.done});
    addEva();
    QCOMPARE(boxesOf(button.name), QStringList{button.done});
    QCOMPARE(readAll(file), button.written + button.written);
    QCOMPARE(ownerOf(file), ::geteuid());
}

// Loading another user's diary there is no write: it is listed.
void TestSharedFolder::otherUsersDiaryLoads()
{
    makeSharedFolder(01777, 0, 0);
    QCOMPARE(asOtherUser(QDir(shared).filePath(Save.fileName), OtherDiary, 0644), QString());
    QCOMPARE(boxesOf("Button3"), QStringList());
    QCOMPARE(c<QPlainTextEdit>("Memo1")->toPlainText(),
             QStringLiteral("Olga 1950 Žena Rodina Kamarat"));
    QCOMPARE(Pocet, 1);
}

void TestSharedFolder::linkFollowedOnlyWhereTrusted_data()
{
    QTest::addColumn<QByteArray>("button"); // "Button2" Uloz, "Button3" Nacitaj, "Button4" Export
    QTest::addColumn<mode_t>("folderMode");
    QTest::addColumn<gid_t>("folderGroup");
    QTest::addColumn<uid_t>("folderOwner");
    QTest::addColumn<bool>(
        "toOthersFile");                // the link leads to the other user's file, else the user's
    QTest::addColumn<bool>("followed"); // the other user's link

    QTest::newRow("others write: diar.txt to the other user's file")
        << QByteArray("Button2") << mode_t(01777) << gid_t(0) << uid_t(0) << true << false;
    QTest::newRow("its group writes: diar.txt to the other user's file")
        << QByteArray("Button2") << mode_t(01770) << UnprivilegedGroup << uid_t(0) << true << false;
    QTest::newRow("others write: export.csv to the user's file elsewhere")
        << QByteArray("Button4") << mode_t(01777) << gid_t(0) << uid_t(0) << false << false;
    QTest::newRow("its group writes: export.csv to the user's file elsewhere")
        << QByteArray("Button4") << mode_t(01770) << UnprivilegedGroup << uid_t(0) << false
        << false;
    QTest::newRow("others write: diar.txt loaded from the other user's file")
        << QByteArray("Button3") << mode_t(01777) << gid_t(0) << uid_t(0) << true << false;
    QTest::newRow("the folder owner's link to diar.txt")
        << QByteArray("Button2") << mode_t(01777) << gid_t(0) << UnprivilegedUser << true << true;
    QTest::newRow("not sticky: export.csv to the user's file elsewhere")
        << QByteArray("Button4") << mode_t(0777) << gid_t(0) << uid_t(0) << false << true;
}

// First the user's own link at the name: followed, the file it leads to written or loaded. Then
// the other user's link to the same file: "Access denied", the file and the list as they were,
// where the folder keeps each file to its owner and that user does not own it.
void TestSharedFolder::linkFollowedOnlyWhereTrusted()
{
    QFETCH(QByteArray, button);
    QFETCH(mode_t, folderMode);
    QFETCH(gid_t, folderGroup);
    QFETCH(uid_t, folderOwner);
    QFETCH(bool, toOthersFile);
    QFETCH(bool, followed);
    const bool loading = button == "Button3";
    const Button& writing = button == "Button4" ? Export : Save;
    makeSharedFolder(folderMode, folderOwner, folderGroup);
    const QString link = QDir(shared).filePath(writing.fileName);
    // Outside the shared folder, in a folder of the file's owner that others may not write.
    const QString elsewhere = dir->filePath(QStringLiteral("elsewhere"));
    const QString target = elsewhere + QStringLiteral("/file");
    QVERIFY(QDir().mkdir(elsewhere));
    const QByteArray first = loading ? OtherDiary : QByteArray();
    if (toOthersFile) {
        QCOMPARE(::chown(encoded(elsewhere).constData(), UnprivilegedUser, UnprivilegedGroup), 0);
        QCOMPARE(asOtherUser(target, first, 0666), QString());
    } else {
        writeFile(target, first);
    }
    if (!loading)
        addEva();
    auto* memo = c<QPlainTextEdit>("Memo1");

    QVERIFY(QFile::link(target, link));
    QCOMPARE(boxesOf(button), loading ? QStringList() : QStringList{writing.done});
    if (loading)
        QCOMPARE(memo->toPlainText(), QStringLiteral("Olga 1950 Žena Rodina Kamarat"));
    else
        QCOMPARE(readAll(target), writing.written);

    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::resize(target, 0)); // the owner and the inode stay
    if (loading)
        writeFile(target, EvaSaved); // another diary, which a followed link would list
    QCOMPARE(linkAsOtherUser(target, link), QString());
    const QByteArray left = fileAsLeft(target);
    const QString listed = memo->toPlainText();
    if (followed) {
        QCOMPARE(boxesOf(button), QStringList{writing.done});
        QCOMPARE(readAll(target), writing.written);
        return;
    }
    QCOMPARE(boxesOf(button), QStringList{Refused});
    QCOMPARE(fileAsLeft(target), left);
    QCOMPARE(memo->toPlainText(), listed);
    QCOMPARE(QFileInfo(link).symLinkTarget(), target);
    QCOMPARE(filesBesideRecovery(), QStringList{writing.fileName});
}

void TestSharedFolder::leasedFileRefusedAtOnce_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::newRow("Uloz") << QByteArray("Button2");
    QTest::newRow("Export") << QByteArray("Button4");
    QTest::newRow("Nacitaj") << QByteArray("Button3");
}

// The other user's file, in that user's shared folder, where the user may write it: first
// without a lease, saved, exported or loaded; then under that user's lease, "Access denied"
// and nothing changed. The holder gives the lease up whenever an open asks, so an open that
// waited for it would have gone on and succeeded; the refusal shows it did not wait.
void TestSharedFolder::leasedFileRefusedAtOnce()
{
    QFETCH(QByteArray, button);
    const bool loading = button == "Button3";
    const Button& writing = button == "Button4" ? Export : Save;
    makeSharedFolder(01777, UnprivilegedUser, UnprivilegedGroup);
    const QString file = QDir(shared).filePath(writing.fileName);
    QCOMPARE(asOtherUser(file, loading ? OtherDiary : QByteArray(), 0666), QString());
    if (!loading)
        addEva();
    auto* memo = c<QPlainTextEdit>("Memo1");

    QCOMPARE(boxesOf(button), loading ? QStringList() : QStringList{writing.done});
    if (loading)
        QCOMPARE(memo->toPlainText(), QStringLiteral("Olga 1950 Žena Rodina Kamarat"));
    else
        QCOMPARE(readAll(file), writing.written);
    QCOMPARE(ownerOf(file), UnprivilegedUser);

    if (!loading)
        QVERIFY(QFile::resize(file, 0)); // asked about by no save: empty
    const QByteArray left = fileAsLeft(file);
    const QString listed = memo->toPlainText();
    LeaseHolder lease(file);
    QVERIFY(lease.holding);
    const QStringList boxes = boxesOf(button);
    const int breaks = lease.finish(); // before the checks below open the file themselves
    QCOMPARE(boxes, QStringList{Refused});
    QVERIFY2(breaks >= 1, "no open asked for the lease");
    QCOMPARE(fileAsLeft(file), left);
    QCOMPARE(memo->toPlainText(), listed);
}

VAVODADO_TEST_MAIN(TestSharedFolder)
#include "tst_sharedfolder.moc"
