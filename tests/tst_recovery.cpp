// Unsaved persons outlive the program: they are kept in the user's state folder, offered at the
// next start in the same folder, and hold the logout through the desktop portal. Every program
// here gets a state folder of its own (XDG_STATE_HOME), never the user's. Where the program is
// killed, started more than once or given a session bus, it runs in child processes (this
// executable started with --child); the rest drives the real window in a scratch folder.

#include "application.h"
#include "boxes.h"
#include "errorof.h"
#include "filecontents.h"
#include "files/systemerror.h"
#include "kept/keptpersons.h"
#include "kept/statefolder.h"
#include "otherprogram.h"
#include "persons/diaryfile.h"
#include "persons/osoba.h"
#include "posix/childprocess.h"
#include "scratchwindow.h"
#include "testorchild.h"
#include "unit1.h"
#include "windowfixture.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using Replies = QList<BoxAnswerer::Reply>;

namespace {

// The open file's status now.
struct stat statOf(int fd)
{
    struct stat status = {};
    if (::fstat(fd, &status) != 0)
        qFatal("fstat: %s", std::strerror(errno));
    return status;
}

const QString EndQuestion =
    QStringLiteral("Diar obsahuje neulozene osoby. Ulozit ich do diar.txt?");
const QString AnotherDiary = QStringLiteral("Subor diar.txt obsahuje iny diar. Prepisat ho?");
const QString Saved = QStringLiteral("Diar ulozeny - diar.txt");
const QString NotKept = QStringLiteral("Neulozene osoby sa nedaju uchovat v priecinku %1: %2");
const QByteArray OtherDiary = "Old\r\n1950\r\nmuz\r\nano\r\nano\r\n";
const QString Earlier = QStringLiteral(".diar.txt.neulozene");

QString withPersons(int persons)
{
    return QStringLiteral("s %1 %2").arg(persons).arg(persons == 1 ? "osobou" : "osobami");
}

// The offer of a set of persons written at when, the number-th of count.
QString offer(int persons, const QString& when, int number = 1, int count = 1)
{
    const QString answers =
        QStringLiteral(" Zahod ho natrvalo zahodi, Zrus ho necha na dalsie spustenie. Nacitat ho?");
    if (count == 1)
        return QStringLiteral("Neulozeny diar %1 je uchovany od %2.")
                   .arg(withPersons(persons), when) +
               answers;
    return QStringLiteral("Neulozeny diar %1 je uchovany od %2, %3. z %4 uchovanych neulozenych "
                          "diarov.")
               .arg(withPersons(persons), when)
               .arg(number)
               .arg(count) +
           answers;
}

// The confirmation the offer's "Zahod" asks.
QString discarding(int persons)
{
    return QStringLiteral("Neulozeny diar %1 sa zahodi natrvalo a uz sa neda nacitat. Zahodit ho?")
        .arg(withPersons(persons));
}

// The offer of a set larger than a diary can be, written at when.
QString tooLargeOffer(const QString& when)
{
    return QStringLiteral("Neulozeny diar uchovany od %1 je vacsi, ako diar moze byt (64 MiB). "
                          "Neda sa nacitat, len zahodit.")
        .arg(when);
}

// When a file was last written, as the offer says it.
QString writtenAt(const QString& file)
{
    return QFileInfo(file).lastModified().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

// A person the tests add, as the diary file holds it.
QByteArray saved(const QByteArray& name)
{
    return name + "\r\n1993\r\nmuz\r\nnie\r\nnie\r\n";
}

// Every name in a folder, hidden ones included.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// The sets in the state folder: the bytes of each one's persons, by the set's folder.
using Sets = QMap<QString, QByteArray>;
Sets keptSets(const QString& stateFolder)
{
    Sets sets;
    for (const QString& name : entries(stateFolder))
        sets.insert(name, readAll(stateFolder + '/' + name + "/diar.txt"));
    return sets;
}

// The persons of every set in the state folder, in order.
QByteArrayList keptTables(const QString& stateFolder)
{
    QByteArrayList tables = keptSets(stateFolder).values();
    std::sort(tables.begin(), tables.end());
    return tables;
}

mode_t modeOf(const QString& path)
{
    struct stat status = {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777
                                                                      : mode_t(-1);
}

uid_t ownerOf(const QString& path)
{
    struct stat status = {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_uid : uid_t(-1);
}

bool giveTo(const QString& path, uid_t user)
{
    return ::lchown(QFile::encodeName(path).constData(), user, UnprivilegedGroup) == 0;
}

bool setMode(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Sets a file's modification time seconds back.
bool age(const QString& path, int seconds)
{
    const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - seconds, 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) ==
           0;
}

// A set that a program started in folder left in the state folder of the environment, its
// persons written secondsAgo; gives the set's folder.
QString leaveSet(const QString& folder, const QByteArray& persons, int secondsAgo = 0)
{
    const QStringList before = entries(StateFolder::path());
    KeptSet::make(StateFolder::open(true), {QFile::encodeName(folder), std::nullopt},
                  writerOf(persons));
    QStringList made = entries(StateFolder::path());
    for (const QString& name : before)
        made.removeOne(name);
    const QString set = made.isEmpty() ? QString() : StateFolder::path() + '/' + made.first();
    if (secondsAgo > 0 && !age(set + "/diar.txt", secondsAgo))
        return {};
    return set;
}

// The program in a child process, doing steps in turn once no box is open: "add=<name>",
// "save", "load", "close", "report" (says the boxes seen since the last report, "person:
// <name>" for each person in the diary and "listed: <lines>"), "wait" (says "waiting", then
// goes on at a line on its standard input), "quit" (exit code 5). Its boxes are answered with
// the replies in turn, then closed.
class Program
{
public:
    // With a tracer, a command line that runs the program (strace and its options).
    Program(const QString& folder, const QStringList& replies, const QStringList& steps,
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment(),
            const QStringList& tracer = {})
    {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QGuiApplication::platformName());
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setWorkingDirectory(folder);
        const QStringList arguments =
            QStringList{QCoreApplication::applicationFilePath(), QStringLiteral("--child")} +
            replies + QStringList{"--"} + steps;
        const QStringList command = tracer + arguments;
        process.start(command.first(), command.mid(1));
    }
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    // Reads what it says until it says line (or ends, or 30 s pass).
    bool waitFor(const QString& line)
    {
        QDeadlineTimer deadline(30000);
        while (!said.contains(line)) {
            if (process.canReadLine()) {
                said << QString::fromUtf8(process.readLine()).chopped(1);
                continue;
            }
            if (deadline.hasExpired() ||
                (process.state() == QProcess::NotRunning && !process.canReadLine()) ||
                !process.waitForReadyRead(int(deadline.remainingTime())))
                return said.contains(line);
        }
        return true;
    }
    // Goes on after "wait", to say what it says until the next "waiting".
    bool goOnTo(const QString& line)
    {
        said.clear();
        process.write("\n");
        return waitFor(line);
    }
    // Waits for its end; gives everything it said.
    QStringList finish()
    {
        process.waitForFinished(30000);
        while (process.canReadLine())
            said << QString::fromUtf8(process.readLine()).chopped(1);
        return said;
    }
    // Ends it with the signal and waits for its end.
    void kill(int number = SIGKILL)
    {
        ::kill(pid_t(process.processId()), number);
        finish();
    }

    QProcess process;
    QStringList said;
};

QStringList boxLines(const QStringList& texts)
{
    QStringList lines;
    for (const QString& text : texts)
        lines << "box: " + text;
    return lines;
}

QStringList personLines(const QStringList& names)
{
    QStringList lines;
    for (const QString& name : names)
        lines << "person: " + name;
    return lines << QStringLiteral("listed: %1").arg(names.size());
}

// Whether a command ran and succeeded.
bool succeeds(const QString& program, const QStringList& arguments)
{
    return !QStandardPaths::findExecutable(program).isEmpty() &&
           QProcess::execute(program, arguments) == 0;
}

// A private session bus, gone with the object.
class PrivateBus
{
public:
    PrivateBus()
    {
        daemon.start(QStringLiteral("dbus-daemon"),
                     {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        if (daemon.waitForReadyRead(10000))
            address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        daemon.kill();
        daemon.waitForFinished();
    }
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        return environment;
    }

    QProcess daemon;
    QString address;
};

// Another program that, until the object goes, exchanges two names in a folder over and over
// (renameat2 RENAME_EXCHANGE), as the user given. With a link target, it first puts a link
// there at the second name whenever that name is free.
class NameSwapper
{
public:
    NameSwapper(const QString& folder, const QByteArray& name, const QByteArray& other,
                const QByteArray& linkTarget, uid_t asUser)
    {
        child = ::fork();
        if (child != 0)
            return;
        if (asUser != SameUser && (::setgroups(0, nullptr) != 0 ||
                                   ::setgid(UnprivilegedGroup) != 0 || ::setuid(asUser) != 0))
            _exit(1);
        const int at = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
        for (;;) {
            if (::renameat2(at, other.constData(), at, name.constData(), RENAME_EXCHANGE) != 0 &&
                errno == ENOENT && !linkTarget.isEmpty() &&
                ::symlinkat(linkTarget.constData(), at, other.constData()) != 0)
                continue; // the other name is there: swapped at the next turn
        }
    }
    ~NameSwapper()
    {
        if (child <= 0)
            return;
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    NameSwapper(const NameSwapper&) = delete;
    NameSwapper& operator=(const NameSwapper&) = delete;

private:
    pid_t child = -1;
};

// Removes what is at path: a link or file, or a folder with at most the state folder in it.
void removeMade(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::unlink(name.constData()) == 0 || errno == ENOENT)
        return;
    ::rmdir((name + "/vavodado").constData());
    ::rmdir(name.constData());
}

} // namespace

class TestRecovery : public WindowFixture
{
    Q_OBJECT

    // dir: the diary's folder
    std::unique_ptr<QTemporaryDir> state; // XDG_STATE_HOME

    QString path(const QString& name) const { return dir->filePath(name); }
    static QString stateFolder() { return StateFolder::path(); }
    void startWindow();

private slots:
    void init();
    void cleanup();

    void keptThroughSignal_data();
    void keptThroughSignal();
    void restoredSaveAsksWhenDiaryChanged_data();
    void restoredSaveAsksWhenDiaryChanged();
    void offerAnswers_data();
    void offerAnswers();
    void offerButtons();
    void setThatFailsToLoadStays_data();
    void setThatFailsToLoadStays();
    void setsOfferedInTurn();
    void tooLargeSetOffered_data();
    void tooLargeSetOffered();
    void twoProgramsOneKilled();
    void setFolderRemovedWhileRunning();
    void setFolderReplacedWhileRunning();
    void twoStartsTakeOneSetOnce();
    void onlyOwnSetsOffered_data();
    void onlyOwnSetsOffered();
    void discardLeavesOthersFiles();
    void unfinishedSetRemoved_data();
    void unfinishedSetRemoved();
    void unusableStateFolder_data();
    void unusableStateFolder();
    void stateFolderOpenedWhileRunning();
    void stateFolderMadeThroughSignals_data();
    void stateFolderMadeThroughSignals();
    void madeFolderSwappedForLink_data();
    void madeFolderSwappedForLink();
    void stateFolderSwappedWhileOpened();
    void unwritableStateFolderToldOnce();
    void stateFolderPath_data();
    void stateFolderPath();
    void earlierFilesBesideDiary_data();
    void earlierFilesBesideDiary();
    void earlierFileInAppendOnlyFolderEmptied();
    void earlierFileWithAnotherLink_data();
    void earlierFileWithAnotherLink();
    void goesWhenNothingUnsaved_data();
    void goesWhenNothingUnsaved();
    void followsTheTable();
    void pastTheLoadLimitRefused_data();
    void pastTheLoadLimitRefused();
    void writtenOverTheFileBeside();
    void linkedFileBesideReplaced();
    void logoutHeldWhileUnsaved();
    void releaseBeforeAnswerIsSent();
    void noPortalChangesNothing_data();
    void noPortalChangesNothing();
    void offerHoldsLogoutOnlyWhenLoaded_data();
    void offerHoldsLogoutOnlyWhenLoaded();
};

void TestRecovery::init()
{
    QGuiApplication::setQuitOnLastWindowClosed(false);
    dir = std::make_unique<QTemporaryDir>();
    state = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid() && state->isValid());
    qputenv("XDG_STATE_HOME", QFile::encodeName(state->path()));
    QVERIFY(QDir::setCurrent(dir->path()));
}

void TestRecovery::cleanup()
{
    closeWindowAndScratchFolder(dir, form);
    state.reset();
}

// A new window in the diary's folder, over an empty diary.
void TestRecovery::startWindow()
{
    Pocet = 0;
    form = std::make_unique<TForm1>();
    form->show();
}

void TestRecovery::keptThroughSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("hangup: the terminal closed") << SIGHUP;
    QTest::newRow("terminate: the session ends") << SIGTERM;
    QTest::newRow("interrupt: Ctrl+C") << SIGINT;
    QTest::newRow("kill") << SIGKILL;
}

// Killed after a load and an add: the diary's folder holds only diar.txt, the state folder the
// whole table. The next start offers it with its count; "Nacitaj" lists the whole table,
// unsaved, from the diar.txt the killed program loaded: "Uloz" asks nothing, closing asks.
void TestRecovery::keptThroughSignal()
{
    QFETCH(int, signal);
    writeFile(path("diar.txt"), OtherDiary);
    // Under a umask that would leave the program's folders and files unwritable to itself.
    const mode_t umask = ::umask(0277);
    Program first(dir->path(), {}, {"load", "add=Eva", "report", "add=Adam", "wait"});
    ::umask(umask);
    QVERIFY(first.waitFor("waiting"));
    QCOMPARE(first.said, personLines({"Old", "Eva"}) << "waiting");
    first.kill(signal);
    QCOMPARE(first.process.exitStatus(), QProcess::CrashExit);

    QCOMPARE(entries(dir->path()), QStringList{"diar.txt"});
    const QByteArray table = OtherDiary + saved("Eva") + saved("Adam");
    const Sets sets = keptSets(stateFolder());
    QCOMPARE(sets.values(), QByteArrayList{table});
    const QString set = stateFolder() + '/' + sets.firstKey();
    QVERIFY2(
        set.startsWith(stateFolder() + '/' + KeptSet::namePrefix(QFile::encodeName(dir->path()))),
        qPrintable(set));
    QCOMPARE(entries(set), QStringList({"diar.txt", "diar.txt.new", "popis"}));
    QCOMPARE(modeOf(stateFolder()), mode_t(0700));
    QCOMPARE(modeOf(set), mode_t(0700));
    for (const char* file : {"/diar.txt", "/diar.txt.new", "/popis"})
        QCOMPARE(modeOf(set + file), mode_t(0600));
    const QString when = writtenAt(set + "/diar.txt");

    Program next(dir->path(), {"Nacitaj", "Ok", "Zrus"},
                 {"report", "save", "add=Cyril", "close", "report", "quit"});
    QCOMPARE(next.finish(), boxLines({offer(3, when)}) + personLines({"Old", "Eva", "Adam"}) +
                                boxLines({Saved, EndQuestion}) +
                                personLines({"Old", "Eva", "Adam", "Cyril"}));
    QCOMPARE(next.process.exitCode(), 5);
    QCOMPARE(readAll(path("diar.txt")), table);
    QCOMPARE(entries(dir->path()), QStringList{"diar.txt"});
    QCOMPARE(keptTables(stateFolder()), QByteArrayList{table + saved("Cyril")});
}

void TestRecovery::restoredSaveAsksWhenDiaryChanged_data()
{
    QTest::addColumn<bool>("loaded");      // by the killed program, before its add
    QTest::addColumn<QByteArray>("after"); // diar.txt's bytes after the kill, or none
    QTest::addColumn<bool>("asks");
    QByteArray sameSize = OtherDiary;
    sameSize[0] = 'D';
    QTest::newRow("as loaded: asks nothing") << true << OtherDiary << false;
    QTest::newRow("changed since, same size: asks") << true << sameSize << true;
    QTest::newRow("changed since, another size: asks") << true << saved("Cyril") << true;
    QTest::newRow("removed since: asks nothing") << true << QByteArray() << false;
    QTest::newRow("never loaded there: asks") << false << OtherDiary << true;
}

// A restored diary comes from the diar.txt its program loaded: "Uloz" writes over that content
// without a question, and asks as always over any other.
void TestRecovery::restoredSaveAsksWhenDiaryChanged()
{
    QFETCH(bool, loaded);
    QFETCH(QByteArray, after);
    QFETCH(bool, asks);
    writeFile(path("diar.txt"), OtherDiary);
    Program first(dir->path(), {}, QStringList{loaded ? "load" : "report", "add=Eva", "wait"});
    QVERIFY(first.waitFor("waiting"));
    first.kill();
    if (after.isEmpty())
        QVERIFY(QFile::remove(path("diar.txt")));
    else if (after.size() == OtherDiary.size())
        QVERIFY(overwriteKeepingTimes(path("diar.txt"), after));
    else
        writeFile(path("diar.txt"), after);

    Program next(dir->path(), {"Nacitaj", asks ? "Zrus" : "Ok"}, {"save", "report", "quit"});
    const QStringList said = next.finish();
    QCOMPARE(said.value(1), "box: " + (asks ? AnotherDiary : Saved));
    const QByteArray table = (loaded ? OtherDiary : QByteArray()) + saved("Eva");
    QCOMPARE(readAll(path("diar.txt")), asks ? after : table);
}

void TestRecovery::offerAnswers_data()
{
    QTest::addColumn<QStringList>("answers"); // to the offer and its confirmation
    QTest::addColumn<QStringList>("boxes");   // the questions asked
    QTest::addColumn<QStringList>("persons"); // in the diary after the answer
    QTest::addColumn<bool>("kept");           // the set, for a later start
    const QString asked = QStringLiteral("offer");
    const QString confirm = QStringLiteral("confirm");
    QTest::newRow("Nacitaj") << QStringList{"Nacitaj"} << QStringList{asked}
                             << QStringList{"Eva", "Adam"} << true;
    QTest::newRow("Enter: Nacitaj")
        << QStringList{"Enter"} << QStringList{asked} << QStringList{"Eva", "Adam"} << true;
    QTest::newRow("Zahod, confirmed: gone")
        << QStringList{"Zahod", "Zahod"} << QStringList{asked, confirm} << QStringList{} << false;
    QTest::newRow("Zahod, then Zrus: offered again, left")
        << QStringList{"Zahod", "Zrus", "Zrus"} << QStringList{asked, confirm, asked}
        << QStringList{} << true;
    QTest::newRow("Zahod, then Enter: as Zrus, then loaded")
        << QStringList{"Zahod", "Enter", "Nacitaj"} << QStringList{asked, confirm, asked}
        << QStringList{"Eva", "Adam"} << true;
    QTest::newRow("Zrus: left for later")
        << QStringList{"Zrus"} << QStringList{asked} << QStringList{} << true;
    QTest::newRow("Esc: as Zrus") << QStringList{"Esc"} << QStringList{asked} << QStringList{}
                                  << true;
    QTest::newRow("closing the box: as Zrus")
        << QStringList{"close"} << QStringList{asked} << QStringList{} << true;
}

// A start answers the offer; a later start offers the set again unless it was discarded, and
// "Zahod" then leaves nothing for a third.
void TestRecovery::offerAnswers()
{
    QFETCH(QStringList, answers);
    QFETCH(QStringList, boxes);
    QFETCH(QStringList, persons);
    QFETCH(bool, kept);
    const QString set = leaveSet(dir->path(), saved("Eva") + saved("Adam"), 120);
    const QString when = writtenAt(set + "/diar.txt");
    QStringList asked;
    for (const QString& box : std::as_const(boxes))
        asked << (box == "offer" ? offer(2, when) : discarding(2));
    Program first(dir->path(), answers, {"report", "quit"});
    QCOMPARE(first.finish(), boxLines(asked) + personLines(persons));
    QCOMPARE(keptTables(stateFolder()),
             kept ? QByteArrayList{saved("Eva") + saved("Adam")} : QByteArrayList{});
    QCOMPARE(entries(dir->path()), QStringList{});

    // Loaded, the set is the program's own, written again.
    const QString laterWhen = writtenAt(set + "/diar.txt");
    Program later(dir->path(), {"Zahod", "Zahod"}, {"report", "quit"});
    QCOMPARE(later.finish(),
             (kept ? boxLines({offer(2, laterWhen), discarding(2)}) : QStringList{}) +
                 personLines({}));
    QCOMPARE(keptSets(stateFolder()), Sets{});
    Program third(dir->path(), {}, {"report", "quit"});
    QCOMPARE(third.finish(), personLines({}));
}

// Exactly three buttons, in order; Enter loads, Esc leaves the set.
void TestRecovery::offerButtons()
{
    leaveSet(dir->path(), saved("Eva"));
    BoxAnswerer boxes({"Zrus"});
    startWindow();
    QTRY_COMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].buttonTexts, QStringList({"Nacitaj", "Zahod", "Zrus"}));
    QCOMPARE(boxes.seen[0].accelerators, QStringList({"Alt+N", "Alt+Z", "Alt+R"}));
    QCOMPARE(boxes.seen[0].defaultText, "Nacitaj");
    QCOMPARE(boxes.seen[0].escapeText, "Zrus");
    QCOMPARE(boxes.seen[0].title, applicationTitle());
    // Centred on the window, which is not yet active, rather than on the screen.
    const QPoint off = boxes.seen[0].frame.center() - form->frameGeometry().center();
    QVERIFY2(
        off.manhattanLength() <= 40,
        qPrintable(QStringLiteral("%1, %2 from the window's centre").arg(off.x()).arg(off.y())));
}

void TestRecovery::setThatFailsToLoadStays_data()
{
    QTest::addColumn<QByteArray>("persons"); // in the set
    QTest::addColumn<QStringList>("read");   // before the error, as the offer counts them
    QTest::newRow("no diary in it")
        << QByteArray("Eva\r\n19x5\r\nmuz\r\nnie\r\nnie\r\n") << QStringList{};
    QTest::newRow("a person before a bad year")
        << saved("Eva") + "Adam\r\n19x5\r\nmuz\r\nnie\r\nnie\r\n"
        << QStringList{"Eva"};
    QTest::newRow("a person before a bad year and more persons")
        << saved("Eva") + "Adam\r\n19x5\r\nmuz\r\nnie\r\nnie\r\n" + saved("Cyril") + saved("Dana")
        << QStringList{"Eva"};
}

// A set whose load fails shows the load's error and stays for a later start; the persons read
// whole before the error are unsaved, and kept as such.
void TestRecovery::setThatFailsToLoadStays()
{
    QFETCH(QByteArray, persons);
    QFETCH(QStringList, read);
    const QString set = leaveSet(dir->path(), persons);
    const QString when = writtenAt(set + "/diar.txt");
    Program first(dir->path(), {"Nacitaj", "Ok", "Zrus"}, {"report", "close", "quit"});
    QCOMPARE(first.finish(),
             boxLines({offer(int(read.size()), when), "Invalid input."}) + personLines(read));
    QCOMPARE(readAll(set + "/diar.txt"), persons);
    QByteArrayList tables{persons};
    if (!read.isEmpty())
        tables << saved("Eva");
    std::sort(tables.begin(), tables.end());
    QCOMPARE(keptTables(stateFolder()), tables);
}

void TestRecovery::tooLargeSetOffered_data()
{
    QTest::addColumn<qint64>("size"); // of the set's persons file; 0: as written
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("boxes"); // after the offer
    QTest::addColumn<bool>("kept");
    const qint64 past = MaxDiaryFileSize + 1;
    const QStringList discarded = {"Zahod", "Zahod"};
    // A set too large to read is not counted.
    const QString uncounted =
        QStringLiteral("Neulozeny diar sa zahodi natrvalo a uz sa neda nacitat. Zahodit ho?");
    QTest::newRow("a small set, Zahod")
        << qint64(0) << discarded << QStringList{discarding(2)} << false;
    QTest::newRow("a byte past the load's limit, Zahod")
        << past << discarded << QStringList{uncounted} << false;
    QTest::newRow("64 GB, sparse, Zahod")
        << (qint64{64} << 30) << discarded << QStringList{uncounted} << false;
    QTest::newRow("64 GB, sparse, Nacitaj") << (qint64{64} << 30) << QStringList{"Nacitaj", "Ok"}
                                            << QStringList{"File too large."} << true;
}

// A set larger than a diary can be is offered as such, unread, and can be discarded; its load
// fails at once and leaves it.
void TestRecovery::tooLargeSetOffered()
{
    QFETCH(qint64, size);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, boxes);
    QFETCH(bool, kept);
    const QString set = leaveSet(dir->path(), saved("Eva") + saved("Adam"), 120);
    const QByteArray persons = QFile::encodeName(set + "/diar.txt");
    if (size > 0 && ::truncate(persons.constData(), size) != 0)
        QSKIP("the file system holds no file this large");
    QVERIFY(age(set + "/diar.txt", 120));
    const QString when = writtenAt(set + "/diar.txt");
    Program first(dir->path(), answers, {"report", "quit"});
    QCOMPARE(first.finish(),
             boxLines(QStringList{size > 0 ? tooLargeOffer(when) : offer(2, when)} + boxes) +
                 personLines({}));
    QCOMPARE(QFileInfo::exists(set), kept);
}

// Each set kept for the folder is offered in turn, newest first, until one is loaded; the
// others wait for a later start. A set kept for another folder is not offered here.
void TestRecovery::setsOfferedInTurn()
{
    const QString older = leaveSet(dir->path(), saved("Eva"), 3600);
    const QString newer = leaveSet(dir->path(), saved("Adam") + saved("Cyril"), 60);
    leaveSet(path("other"), saved("Dana"));
    const QString olderAt = writtenAt(older + "/diar.txt");
    const QString newerAt = writtenAt(newer + "/diar.txt");

    Program first(dir->path(), {"Zrus", "Nacitaj", "Neukladaj"}, {"report", "close"});
    QCOMPARE(first.finish(),
             boxLines({offer(2, newerAt, 1, 2), offer(1, olderAt, 2, 2)}) + personLines({"Eva"}));
    // Closed without saving: the loaded set went; the other stays, as does the other folder's.
    QCOMPARE(keptTables(stateFolder()),
             QByteArrayList({saved("Adam") + saved("Cyril"), saved("Dana")}));

    leaveSet(dir->path(), saved("Eva"), 3600);
    Program second(dir->path(), {"Nacitaj"}, {"report", "quit"});
    QCOMPARE(second.finish(), boxLines({offer(2, newerAt, 1, 2)}) + personLines({"Adam", "Cyril"}));
}

// Two programs in one folder keep a set each; neither is offered while they run, and once one
// is killed, only its set is offered. The one still running keeps its own.
void TestRecovery::twoProgramsOneKilled()
{
    Program first(dir->path(), {}, {"add=Eva", "wait"});
    QVERIFY(first.waitFor("waiting"));
    Program second(dir->path(), {}, {"add=Adam", "wait", "add=Cyril", "wait"});
    QVERIFY(second.waitFor("waiting"));
    QCOMPARE(keptTables(stateFolder()), QByteArrayList({saved("Adam"), saved("Eva")}));

    Program meanwhile(dir->path(), {}, {"report", "quit"});
    QCOMPARE(meanwhile.finish(), personLines({}));

    first.kill();
    Program later(dir->path(), {"Nacitaj"}, {"report", "quit"});
    const QStringList said = later.finish();
    QCOMPARE(said.mid(1), personLines({"Eva"}));
    QVERIFY2(said.value(0).startsWith("box: Neulozeny diar s 1 osobou je uchovany od "),
             qPrintable(said.value(0)));
    QVERIFY(second.goOnTo("waiting"));
    QCOMPARE(keptTables(stateFolder()),
             QByteArrayList({saved("Adam") + saved("Cyril"), saved("Eva")}));
    QCOMPARE(entries(dir->path()), QStringList{});
}

// A set's folder removed while its program runs: no other program takes anything, and the
// program's next add keeps the whole table in a new set, still its own.
void TestRecovery::setFolderRemovedWhileRunning()
{
    Program first(dir->path(), {}, {"add=Eva", "wait", "add=Adam", "wait"});
    QVERIFY(first.waitFor("waiting"));
    const Sets sets = keptSets(stateFolder());
    QCOMPARE(sets.size(), 1);
    QVERIFY(QDir(stateFolder() + '/' + sets.firstKey()).removeRecursively());
    Program meanwhile(dir->path(), {}, {"report", "quit"});
    QCOMPARE(meanwhile.finish(), personLines({}));

    QVERIFY(first.goOnTo("waiting"));
    QCOMPARE(keptTables(stateFolder()), QByteArrayList{saved("Eva") + saved("Adam")});
    QVERIFY(!keptSets(stateFolder()).contains(sets.firstKey()));
    Program stillRunning(dir->path(), {}, {"report", "quit"});
    QCOMPARE(stillRunning.finish(), personLines({}));
    first.kill();
    Program later(dir->path(), {"Nacitaj"}, {"report", "quit"});
    QCOMPARE(later.finish().mid(1), personLines({"Eva", "Adam"}));
}

// A set's folder put aside while its program runs, and another folder put at its name: the
// program's next add keeps the whole table in a new set, neither in the folder it holds nor in
// the one now at the name.
void TestRecovery::setFolderReplacedWhileRunning()
{
    Program first(dir->path(), {}, {"add=Eva", "wait", "add=Adam", "wait"});
    QVERIFY(first.waitFor("waiting"));
    const Sets sets = keptSets(stateFolder());
    QCOMPARE(sets.size(), 1);
    const QString set = stateFolder() + '/' + sets.firstKey();
    const QString aside = state->filePath("aside");
    QVERIFY(QDir().rename(set, aside));
    QVERIFY(QDir().mkdir(set) && setMode(set, 0700));
    writeFile(set + "/diar.txt", saved("Cyril"));

    QVERIFY(first.goOnTo("waiting"));
    QCOMPARE(readAll(aside + "/diar.txt"), saved("Eva"));
    QCOMPARE(readAll(set + "/diar.txt"), saved("Cyril"));
    QCOMPARE(keptTables(stateFolder()),
             QByteArrayList({saved("Cyril"), saved("Eva") + saved("Adam")}));
    first.kill();
}

// Two programs started at once: one asks while it holds the set, the other passes it over.
void TestRecovery::twoStartsTakeOneSetOnce()
{
    const QString set = leaveSet(dir->path(), saved("Eva"));
    const QString when = writtenAt(set + "/diar.txt");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("CHILD_HOLD_BOX"), QStringLiteral("1"));
    Program one(dir->path(), {"Zrus"}, {"report", "close"}, environment);
    Program other(dir->path(), {"Zrus"}, {"report", "close"}, environment);
    // The one that asks holds its box open until told; the other must end meanwhile.
    QDeadlineTimer deadline(30000);
    Program* asking = nullptr;
    Program* passing = nullptr;
    while (!asking && !deadline.hasExpired()) {
        for (auto [a, b] : {std::pair{&one, &other}, std::pair{&other, &one}}) {
            if (a->process.canReadLine() || a->process.waitForReadyRead(50)) {
                a->said << QString::fromUtf8(a->process.readLine()).chopped(1);
                if (a->said.contains("asking")) {
                    asking = a;
                    passing = b;
                    break;
                }
            }
        }
    }
    QVERIFY(asking);
    QCOMPARE(passing->finish(), personLines({}));
    asking->process.write("\n");
    QCOMPARE(asking->finish(),
             QStringList({"asking"}) + boxLines({offer(1, when)}) + personLines({}));
    QCOMPARE(keptTables(stateFolder()), QByteArrayList{saved("Eva")});
}

namespace {

// Every file and folder under root, with its owner, mode and bytes: what a test requires to stay
// as it was.
QStringList snapshot(const QString& root)
{
    QStringList lines;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QFileInfo info(file);
        lines << QStringLiteral("%1 %2 %3 %4")
                     .arg(file)
                     .arg(ownerOf(file))
                     .arg(modeOf(file), 0, 8)
                     .arg(info.isFile() && !info.isSymLink()
                              ? QString::fromLatin1(readAll(file).toHex())
                              : info.symLinkTarget());
    }
    lines.sort();
    return lines;
}

} // namespace

void TestRecovery::onlyOwnSetsOffered_data()
{
    QTest::addColumn<QString>("change"); // made to the state folder after the set was left
    QTest::addColumn<bool>("offered");
    QTest::newRow("the user's own set") << "" << true;
    QTest::newRow("the state folder readable by others (0755)") << "state 0755" << true;
    QTest::newRow("a parent others may write") << "parent 0777" << true;
    QTest::newRow("the set's folder another user's") << "set owner" << false;
    QTest::newRow("the set's folder others may write") << "set 0777" << false;
    QTest::newRow("the set's folder a link to the user's own set") << "set link" << false;
    QTest::newRow("its persons another user's") << "persons owner" << false;
    QTest::newRow("its persons a link to the user's own file") << "persons link" << false;
    QTest::newRow("its description another user's") << "description owner" << false;
    QTest::newRow("its description naming another folder") << "description folder" << false;
    QTest::newRow("the state folder another user's") << "state owner" << false;
    QTest::newRow("the state folder others may write") << "state 0777" << false;
    QTest::newRow("the state folder its group may write") << "state 0770" << false;
    QTest::newRow("the state folder a link to the user's own folder") << "state link" << false;
}

// Sets are offered only from a state folder that is the user's own and closed to others, and
// only when the set and its files are the user's own; nothing that is not is read, changed or
// removed.
void TestRecovery::onlyOwnSetsOffered()
{
    QFETCH(QString, change);
    QFETCH(bool, offered);
    const QString set = leaveSet(dir->path(), saved("Eva"));
    const QString when = writtenAt(set + "/diar.txt");
    const QString aside = state->filePath("aside");
    if (change.endsWith("owner") && !isRoot())
        QSKIP("giving a file to another user needs root");
    const QString target = change.startsWith("set")           ? set
                           : change.startsWith("persons")     ? set + "/diar.txt"
                           : change.startsWith("description") ? set + "/popis"
                           : change.startsWith("parent")      ? state->path()
                                                              : stateFolder();
    if (change.endsWith("owner"))
        QVERIFY(giveTo(target, UnprivilegedUser));
    else if (change.endsWith("folder"))
        writeFile(target, "priecinok " + QFile::encodeName(path("other")) + "\ndiar.txt -\n");
    else if (change.endsWith("link"))
        QVERIFY(QFile::rename(target, aside) && QFile::link(aside, target));
    else if (!change.isEmpty())
        QVERIFY(setMode(target, mode_t(change.section(' ', 1).toUInt(nullptr, 8))));
    const QStringList before = snapshot(state->path());

    Program next(dir->path(), {"Zrus"}, {"report", "quit"});
    QCOMPARE(next.finish(),
             (offered ? boxLines({offer(1, when)}) : QStringList{}) + personLines({}));
    QCOMPARE(snapshot(state->path()), before);
}

// "Zahod" removes the user's own files of a set; another user's file in it stays, and so does
// the set's folder, which no later start offers.
void TestRecovery::discardLeavesOthersFiles()
{
    if (!isRoot())
        QSKIP("giving a file to another user needs root");
    const QString set = leaveSet(dir->path(), saved("Eva"));
    const QString theirs = set + "/diar.txt.new";
    writeFile(theirs, saved("Adam"));
    QVERIFY(giveTo(theirs, UnprivilegedUser));
    const QString when = writtenAt(set + "/diar.txt");
    Program first(dir->path(), {"Zahod", "Zahod"}, {"report", "quit"});
    QCOMPARE(first.finish(), boxLines({offer(1, when), discarding(1)}) + personLines({}));
    QCOMPARE(entries(set), QStringList{"diar.txt.new"});
    QCOMPARE(readAll(theirs), saved("Adam"));
    QCOMPARE(ownerOf(theirs), UnprivilegedUser);
    Program later(dir->path(), {}, {"report", "quit"});
    QCOMPARE(later.finish(), personLines({}));
    QCOMPARE(entries(set), QStringList{"diar.txt.new"});
}

void TestRecovery::unfinishedSetRemoved_data()
{
    QTest::addColumn<QStringList>("files"); // in the set's folder
    QTest::addColumn<bool>("removed");
    QTest::newRow("nothing: removed") << QStringList{} << true;
    QTest::newRow("its description alone: removed") << QStringList{"popis"} << true;
    QTest::newRow("its persons without a description: left") << QStringList{"diar.txt"} << false;
}

// A set that a program ending while it made it left without its persons is removed by the next
// start in its folder; one with persons is never removed unasked.
void TestRecovery::unfinishedSetRemoved()
{
    QFETCH(QStringList, files);
    QFETCH(bool, removed);
    const QString set = stateFolder() + '/' + KeptSet::namePrefix(QFile::encodeName(dir->path())) +
                        QStringLiteral("5eed");
    QVERIFY(QDir().mkpath(set) && setMode(stateFolder(), 0700) && setMode(set, 0700));
    for (const QString& file : files)
        writeFile(set + '/' + file,
                  file == "popis" ? "priecinok " + QFile::encodeName(dir->path()) + "\ndiar.txt -\n"
                                  : saved("Eva"));
    Program next(dir->path(), {}, {"report", "quit"});
    QCOMPARE(next.finish(), personLines({}));
    QCOMPARE(QFileInfo::exists(set), !removed);
}

void TestRecovery::unusableStateFolder_data()
{
    QTest::addColumn<QString>("folder"); // what is at the state folder's place
    QTest::addColumn<QString>("why");    // the persons are not kept; empty: they are
    QTest::newRow("the user's own, 0700") << "0700"
                                          << "";
    QTest::newRow("the user's own, 0755") << "0755"
                                          << "";
    QTest::newRow("missing, with its parents: made 0700") << "missing"
                                                          << "";
    QTest::newRow("another user's") << "owner"
                                    << "patri inemu pouzivatelovi";
    QTest::newRow("others may write (0777)") << "0777"
                                             << "mozu don zapisovat aj ini pouzivatelia";
    QTest::newRow("its group may write (0770)") << "0770"
                                                << "mozu don zapisovat aj ini pouzivatelia";
    QTest::newRow("a file") << "file"
                            << "nie je to priecinok";
    QTest::newRow("a link to the user's own folder") << "link"
                                                     << "je to odkaz, nie priecinok";
}

// Where the state folder may not be used, the persons are still added and the user is told once
// why they are not kept, the folder named; nothing is made in it.
void TestRecovery::unusableStateFolder()
{
    QFETCH(QString, folder);
    QFETCH(QString, why);
    if (folder == "missing")
        qputenv("XDG_STATE_HOME", QFile::encodeName(state->filePath("a/b")));
    else if (folder == "file")
        writeFile(stateFolder(), saved("Eva"));
    else if (folder == "link")
        QVERIFY(QDir().mkdir(state->filePath("own")) &&
                QFile::link(state->filePath("own"), stateFolder()));
    else
        QVERIFY(QDir().mkdir(stateFolder()));
    if (folder == "owner" && !(isRoot() && giveTo(stateFolder(), UnprivilegedUser)))
        QSKIP("giving a folder to another user needs root");
    if (folder.startsWith('0'))
        QVERIFY(setMode(stateFolder(), mode_t(folder.toUInt(nullptr, 8))));
    const QStringList before = snapshot(state->path());

    // What the program makes is 0700 whatever the umask.
    const mode_t umask = ::umask(0277);
    const auto restoreUmask = qScopeGuard([umask] { ::umask(umask); });
    startWindow();
    BoxAnswerer boxes;
    add(form.get(), QStringLiteral("Eva"));
    add(form.get(), QStringLiteral("Adam"));
    QCOMPARE(Pocet, 2);
    QCOMPARE(c<QPlainTextEdit>("Memo1")->toPlainText(),
             QStringLiteral("Eva 1993 Muž\nAdam 1993 Muž"));
    if (why.isEmpty()) {
        QCOMPARE(boxes.seen.size(), 0);
        QCOMPARE(keptTables(stateFolder()), QByteArrayList{saved("Eva") + saved("Adam")});
        for (const QString& made : {"a", "a/b", "a/b/vavodado"})
            if (folder == "missing")
                QCOMPARE(modeOf(state->filePath(made)), mode_t(0700));
        return;
    }
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].text, NotKept.arg(stateFolder(), why));
    QCOMPARE(snapshot(state->path()), before);
}

// A state folder opened to others while the program runs is no longer used: the user hears it
// once, and nothing more is written there until it is closed again.
void TestRecovery::stateFolderOpenedWhileRunning()
{
    startWindow();
    BoxAnswerer boxes;
    add(form.get(), QStringLiteral("Eva"));
    QVERIFY(setMode(stateFolder(), 0777));
    const QStringList before = snapshot(state->path());
    add(form.get(), QStringLiteral("Adam"));
    add(form.get(), QStringLiteral("Cyril"));
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].text,
             NotKept.arg(stateFolder(), "mozu don zapisovat aj ini pouzivatelia"));
    QCOMPARE(snapshot(state->path()), before);
    QVERIFY(setMode(stateFolder(), 0700));
    add(form.get(), QStringLiteral("Dana"));
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(keptTables(stateFolder()),
             QByteArrayList{saved("Eva") + saved("Adam") + saved("Cyril") + saved("Dana")});
}

void TestRecovery::stateFolderMadeThroughSignals_data()
{
    QTest::addColumn<QString>("call"); // interrupted the first time, on the state folder's paths
    QTest::newRow("none") << "";
    QTest::newRow("mkdirat") << "mkdirat";
    QTest::newRow("openat") << "openat";
    QTest::newRow("fchmod") << "fchmod";
    QTest::newRow("fstat") << "newfstatat";
}

// A signal that interrupts a call making or opening the state folder does not keep the persons
// from it: the call is made again.
void TestRecovery::stateFolderMadeThroughSignals()
{
    QFETCH(QString, call);
    if (QProcess::execute(QStringLiteral("strace"), {"-qq", "-o", "/dev/null", "true"}) != 0)
        QSKIP("needs strace, allowed to trace");
    qputenv("XDG_STATE_HOME", QFile::encodeName(state->filePath("a/b")));
    const QString log = state->filePath("trace");
    QStringList tracer = {QStringLiteral("strace"), "-f", "-qq", "-o", log};
    for (const QString& traced :
         {state->path(), state->filePath("a"), state->filePath("a/b"), stateFolder()})
        tracer << "-P" << traced;
    if (!call.isEmpty())
        tracer << "-e"
               << "inject=" + call + ":error=EINTR:when=1";
    Program first(dir->path(), {}, {"add=Eva", "report", "quit"},
                  QProcessEnvironment::systemEnvironment(), tracer);
    QCOMPARE(first.finish(), personLines({"Eva"}));
    QVERIFY2(call.isEmpty() || readAll(log).contains("EINTR (Interrupted system call) (INJECTED)"),
             "the call was never interrupted");
    QCOMPARE(keptTables(stateFolder()), QByteArrayList{saved("Eva")});
    for (const char* made : {"a", "a/b", "a/b/vavodado"})
        QCOMPARE(modeOf(state->filePath(made)), mode_t(0700));
}

void TestRecovery::madeFolderSwappedForLink_data()
{
    QTest::addColumn<QString>("made");    // XDG_STATE_HOME in the shared folder
    QTest::addColumn<QString>("swapped"); // the folder the other user swaps for a link
    QTest::newRow("the state folder") << ""
                                      << "vavodado";
    QTest::newRow("a missing parent") << "a"
                                      << "a";
}

// Where the state folder is made in a folder another user may write, that user may swap a
// link to one of the user's files for each folder the program has just made: the file is never
// changed, and a folder found a link is refused. First the same run with nobody swapping.
void TestRecovery::madeFolderSwappedForLink()
{
    QFETCH(QString, made);
    QFETCH(QString, swapped);
    QTemporaryDir scratch;
    QVERIFY(setMode(scratch.path(), 0755));
    const QString shared = scratch.filePath("shared");
    const QString victim = scratch.filePath("set-id tool");
    QVERIFY(QDir().mkdir(shared) && setMode(shared, 0777));
    writeFile(victim, "#!/bin/sh\n");
    QVERIFY(setMode(victim, 04755));
    qputenv("XDG_STATE_HOME", QFile::encodeName(made.isEmpty() ? shared : shared + '/' + made));
    const QString swappedPath = shared + '/' + swapped;
    const QString decoy = shared + "/decoy";
    const auto run = [&](int times, int& refused) {
        for (int i = 0; i < times; ++i) {
            removeMade(swappedPath);
            removeMade(decoy);
            try {
                const auto folder = StateFolder::open(true);
                const struct stat opened = statOf(int(folder->folder().handle.native()));
                if (!S_ISDIR(opened.st_mode) || (opened.st_mode & 07777) != 0700)
                    return QStringLiteral("run %1: opened mode %2")
                        .arg(i)
                        .arg(opened.st_mode, 0, 8);
            } catch (const FileError&) {
                ++refused;
            }
            if (modeOf(victim) != 04755)
                return QStringLiteral("run %1: the linked file's mode became %2")
                    .arg(i)
                    .arg(modeOf(victim), 0, 8);
        }
        return QString();
    };
    int refused = 0;
    QCOMPARE(run(20, refused), QString());
    QCOMPARE(refused, 0);

    const NameSwapper swapper(shared, QFile::encodeName(swapped), "decoy",
                              QFile::encodeName(victim), isRoot() ? UnprivilegedUser : SameUser);
    QCOMPARE(run(20000, refused), QString());
    QVERIFY2(refused > 0, "the swaps never met the program's");
}

// The state folder is opened, and then what was opened is checked: another program that
// swaps a folder others may write for it, over and over, never gets it used.
void TestRecovery::stateFolderSwappedWhileOpened()
{
    QVERIFY(QDir().mkdir(stateFolder()) && setMode(stateFolder(), 0700));
    const QString open = state->filePath("open to all");
    QVERIFY(QDir().mkdir(open) && setMode(open, 0777));
    const auto run = [&](int times, int& refused) {
        for (int i = 0; i < times; ++i) {
            try {
                const auto folder = StateFolder::open(false);
                if (!folder)
                    return QStringLiteral("run %1: no folder").arg(i);
                if (!isUsersOwn(checked(os::stampOf(folder->folder().handle))))
                    return QStringLiteral("run %1: the folder open to all was taken").arg(i);
            } catch (const FileError& error) {
                if (error.message() != "mozu don zapisovat aj ini pouzivatelia")
                    return QStringLiteral("run %1: %2").arg(i).arg(error.what());
                ++refused;
            }
        }
        return QString();
    };
    int refused = 0;
    QCOMPARE(run(20, refused), QString());
    QCOMPARE(refused, 0);
    const NameSwapper swapper(state->path(), "vavodado", "open to all", {}, SameUser);
    QCOMPARE(run(5000, refused), QString());
    QVERIFY2(refused > 0, "the swaps never met the program's");
}

// A state folder that cannot be written: the user hears it once; once it can, the next add
// keeps the whole table.
void TestRecovery::unwritableStateFolderToldOnce()
{
    const QString home = state->filePath("home");
    QVERIFY(QDir().mkdir(home));
    qputenv("XDG_STATE_HOME", QFile::encodeName(home));
    const auto writable = [&](bool yes) {
        if (isRoot())
            return succeeds("mount", {"-o", yes ? "remount,rw" : "remount,ro", home});
        return setMode(home, yes ? 0700 : 0500);
    };
    if (isRoot() && !succeeds("mount", {"-t", "tmpfs", "tmpfs", home}))
        QSKIP("root without mount: a read-only file system cannot be made here");
    const auto unmount = qScopeGuard([&] {
        form.reset();
        if (isRoot())
            succeeds("umount", {home});
    });
    QVERIFY(writable(false));
    startWindow();
    BoxAnswerer boxes;
    add(form.get(), QStringLiteral("Eva"));
    add(form.get(), QStringLiteral("Adam"));
    QCOMPARE(Pocet, 2);
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].text,
             NotKept.arg(stateFolder(), isRoot() ? "Read-only file system" : "Access denied"));
    QCOMPARE(entries(home), QStringList{});

    QVERIFY(writable(true));
    add(form.get(), QStringLiteral("Cyril"));
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(keptTables(stateFolder()),
             QByteArrayList{saved("Eva") + saved("Adam") + saved("Cyril")});
}

void TestRecovery::stateFolderPath_data()
{
    QTest::addColumn<QByteArray>("variable"); // XDG_STATE_HOME; "<unset>" for none
    QTest::addColumn<QString>("folder");      // ~ for HOME
    QTest::newRow("absolute") << QByteArray("/var/x/state") << "/var/x/state/vavodado";
    QTest::newRow("absolute, a slash at its end") << QByteArray("/var/x/") << "/var/x/vavodado";
    QTest::newRow("unset") << QByteArray("<unset>") << "~/.local/state/vavodado";
    QTest::newRow("empty") << QByteArray("") << "~/.local/state/vavodado";
    QTest::newRow("relative") << QByteArray("state") << "~/.local/state/vavodado";
}

void TestRecovery::stateFolderPath()
{
    QFETCH(QByteArray, variable);
    QFETCH(QString, folder);
    const QByteArray home = qgetenv("HOME");
    const auto restore = qScopeGuard([&home] { qputenv("HOME", home); });
    qputenv("HOME", "/home/eva");
    if (variable == "<unset>")
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", variable);
    QCOMPARE(StateFolder::path(), folder.replace('~', QStringLiteral("/home/eva")));
}

void TestRecovery::earlierFilesBesideDiary_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("other"); // what else is there: "lock", "held lock", "link", ...
    QTest::addColumn<uid_t>("owner");   // of the file (and its lock file)
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("offered");
    const uid_t own = ::geteuid();
    const uid_t another = UnprivilegedUser;
    QTest::newRow("own: offered once, then gone") << Earlier << "" << own << 0600 << true;
    QTest::newRow("own, numbered") << Earlier + ".3"
                                   << "" << own << 0600 << true;
    QTest::newRow("own, its lock file free") << Earlier << "lock" << own << 0600 << true;
    QTest::newRow("own, readable by others") << Earlier << "" << own << 0644 << true;
    QTest::newRow("own, another user's lock file held")
        << Earlier << "their held lock" << own << 0600 << true;
    QTest::newRow("own, held by a running program")
        << Earlier << "held lock" << own << 0600 << false;
    QTest::newRow("own, others may write") << Earlier << "" << own << 0666 << false;
    QTest::newRow("own, empty") << Earlier << "empty" << own << 0600 << false;
    QTest::newRow("own, a link to an own file") << Earlier << "link" << own << 0600 << false;
    QTest::newRow("another name") << Earlier + ".01"
                                  << "" << own << 0600 << false;
    QTest::newRow("another user's") << Earlier << "" << another << 0644 << false;
    QTest::newRow("another user's, others may write") << Earlier << "" << another << 0666 << false;
    QTest::newRow("another user's, numbered, with its lock file")
        << Earlier + ".1"
        << "lock" << another << 0600 << false;
}

// Files an earlier version left beside a diary: the user's own, closed to others and held by no
// running program, are offered once and leave the diary's folder for the state folder, their
// time kept; another user's are never offered, read, changed or removed.
void TestRecovery::earlierFilesBesideDiary()
{
    QFETCH(QString, name);
    QFETCH(QString, other);
    QFETCH(uid_t, owner);
    QFETCH(int, mode);
    QFETCH(bool, offered);
    if (owner != ::geteuid() && !isRoot())
        QSKIP("giving a file to another user needs root");
    writeFile(path("diar.txt"), OtherDiary);
    const QString file = other == "link" ? path("elsewhere") : path(name);
    writeFile(file, other == "empty" ? QByteArray() : saved("Eva"));
    QVERIFY(age(file, 600));
    const QString when = writtenAt(file);
    const QString lock = path(name + ".zamok");
    if (other == "link")
        QVERIFY(QFile::link(file, path(name)));
    if (other.endsWith("lock"))
        writeFile(lock, "");
    for (const QString& made : {file, lock})
        if (QFileInfo::exists(made))
            QVERIFY(
                giveTo(made, other.startsWith("their") && made == lock ? UnprivilegedUser : owner));
    QVERIFY(setMode(file, mode_t(mode)));
    const std::unique_ptr<LockHolder> holder =
        other.endsWith("held lock") ? std::make_unique<LockHolder>(lock, LockKind::Flock) : nullptr;
    QVERIFY(!holder || holder->holding);
    const QStringList before = entries(dir->path());
    const QStringList untouched = snapshot(dir->path());

    Program first(dir->path(), {"Zrus"}, {"report", "quit"});
    QCOMPARE(first.finish(),
             (offered ? boxLines({offer(1, when)}) : QStringList{}) + personLines({}));
    if (!offered) {
        QCOMPARE(snapshot(dir->path()), untouched);
        QCOMPARE(keptSets(stateFolder()), Sets{});
        return;
    }
    QStringList left = before;
    left.removeOne(name);
    if (!other.startsWith("their"))
        left.removeOne(name + ".zamok");
    QCOMPARE(entries(dir->path()), left);
    QCOMPARE(keptTables(stateFolder()), QByteArrayList{saved("Eva")});
    Program later(dir->path(), {"Nacitaj"}, {"report", "quit"});
    QCOMPARE(later.finish(), boxLines({offer(1, when)}) + personLines({"Eva"}));
}

// Where the diary's folder keeps every name (append-only), the earlier file taken is emptied
// instead, and never offered again.
void TestRecovery::earlierFileInAppendOnlyFolderEmptied()
{
    writeFile(path(Earlier), saved("Eva"));
    writeFile(path(Earlier + ".zamok"), "");
    if (!succeeds("chattr", {"+a", dir->path()}))
        QSKIP("chattr +a failed: needs root and a file system with the flag, such as ext4");
    const auto restore = qScopeGuard([&] { succeeds("chattr", {"-a", dir->path()}); });
    const QString when = writtenAt(path(Earlier));
    Program first(dir->path(), {"Zrus"}, {"report", "quit"});
    QCOMPARE(first.finish(), boxLines({offer(1, when)}) + personLines({}));
    QCOMPARE(readAll(path(Earlier)), QByteArray());
    Program later(dir->path(), {"Zahod", "Zahod"}, {"report", "quit"});
    QCOMPARE(later.finish(), boxLines({offer(1, when), discarding(1)}) + personLines({}));
    Program third(dir->path(), {}, {"report", "quit"});
    QCOMPARE(third.finish(), personLines({}));
    QCOMPARE(keptSets(stateFolder()), Sets{});
}

void TestRecovery::earlierFileWithAnotherLink_data()
{
    QTest::addColumn<bool>("kept");    // the diary's folder keeps every name
    QTest::addColumn<bool>("changed"); // the file is written to before the third start
    QTest::newRow("a folder that lets it go: the other name keeps it") << false << false;
    QTest::newRow("kept by its folder: left whole, offered once") << true << false;
    QTest::newRow("kept by its folder, changed since: offered again") << true << true;
}

// An earlier file that is also the user's own backup under another name is never emptied: where
// its folder keeps it, it stays as it was, and is offered again only once it changed.
void TestRecovery::earlierFileWithAnotherLink()
{
    QFETCH(bool, kept);
    QFETCH(bool, changed);
    writeFile(path(Earlier), saved("Eva"));
    QVERIFY(::link(QFile::encodeName(path(Earlier)).constData(),
                   QFile::encodeName(path("important.txt")).constData()) == 0);
    const QString when = writtenAt(path(Earlier));
    if (kept && isRoot() && !succeeds("chattr", {"+a", dir->path()}))
        QSKIP("chattr +a failed: needs a file system with the flag, such as ext4");
    if (kept && !isRoot())
        QVERIFY(setMode(dir->path(), 0555));
    const auto restore = qScopeGuard([&] {
        if (kept && isRoot())
            succeeds("chattr", {"-a", dir->path()});
        setMode(dir->path(), 0700);
    });

    Program first(dir->path(), {"Zrus"}, {"report", "quit"});
    QCOMPARE(first.finish(), boxLines({offer(1, when)}) + personLines({}));
    QCOMPARE(readAll(path("important.txt")), saved("Eva"));
    QCOMPARE(QFileInfo::exists(path(Earlier)), kept);
    Program second(dir->path(), {"Zahod", "Zahod"}, {"report", "quit"});
    QCOMPARE(second.finish(), boxLines({offer(1, when), discarding(1)}) + personLines({}));
    if (changed) {
        QFile file(path(Earlier));
        QVERIFY(file.open(QIODevice::Append) && file.write(saved("Adam")) > 0);
        file.close();
        QVERIFY(age(path(Earlier), 300));
    }
    Program third(dir->path(), {"Zrus"}, {"report", "quit"});
    QCOMPARE(third.finish(),
             (changed ? boxLines({offer(2, writtenAt(path(Earlier)))}) : QStringList{}) +
                 personLines({}));
    QCOMPARE(readAll(path("important.txt")),
             saved("Eva") + (changed ? saved("Adam") : QByteArray()));
}

void TestRecovery::goesWhenNothingUnsaved_data()
{
    QTest::addColumn<QByteArray>("before"); // diar.txt's bytes, or none
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<bool>("kept");
    QTest::newRow("Uloz") << QByteArray() << "Button2" << QStringList{"Ok"} << false;
    QTest::newRow("Nacitaj") << OtherDiary << "Button3" << QStringList{"Nacitaj"} << false;
    QTest::newRow("Nacitaj declined") << OtherDiary << "Button3" << QStringList{"Zrus"} << true;
    QTest::newRow("closing: Neukladaj")
        << QByteArray() << "close" << QStringList{"Neukladaj"} << false;
    QTest::newRow("closing: Zrus") << QByteArray() << "close" << QStringList{"Zrus"} << true;
    QTest::newRow("closing: Uloz") << QByteArray() << "close" << QStringList{"Uloz"} << false;
}

// An added person is kept at once; an action that leaves nothing unsaved removes the set. The
// program's end leaves a set of unsaved persons.
void TestRecovery::goesWhenNothingUnsaved()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, action);
    QFETCH(QStringList, replies);
    QFETCH(bool, kept);
    if (!before.isEmpty())
        writeFile(path("diar.txt"), before);
    startWindow();
    Replies answers;
    for (const QString& reply : replies)
        answers << BoxAnswerer::Reply::fromWord(reply);
    BoxAnswerer boxes(answers, BoxAnswerer::CloseBox);
    add(form.get(), QStringLiteral("Eva"));
    QCOMPARE(keptTables(stateFolder()), QByteArrayList{saved("Eva")});
    if (action == QLatin1String("close"))
        form->close();
    else
        QTest::mouseClick(c(qPrintable(action)), Qt::LeftButton);
    QCOMPARE(boxes.seen.size(), replies.size());
    const QByteArrayList left = kept ? QByteArrayList{saved("Eva")} : QByteArrayList{};
    QCOMPARE(keptTables(stateFolder()), left);
    form.reset();
    QCOMPARE(keptTables(stateFolder()), left);
    QVERIFY(entries(dir->path()).size() <= 1); // diar.txt alone
}

// Each add writes the whole table into the one set; nothing unsaved makes none.
void TestRecovery::followsTheTable()
{
    startWindow();
    BoxAnswerer boxes;
    QTest::mouseClick(c("Button2"), Qt::LeftButton);
    QTest::mouseClick(c("Button3"), Qt::LeftButton);
    QTest::mouseClick(c("Button4"), Qt::LeftButton);
    QCOMPARE(boxes.seen.size(), 2); // saved; the load of the empty file says nothing
    QCOMPARE(keptSets(stateFolder()), Sets{});
    QByteArray table;
    for (const char* name : {"Eva", "Adam", "Cyril"}) {
        add(form.get(), QString::fromLatin1(name));
        table += saved(name);
        QCOMPARE(keptSets(stateFolder()).values(), QByteArrayList{table});
    }
    QCOMPARE(boxes.seen.size(), 2);
    QCOMPARE(entries(dir->path()), QStringList({"diar.txt", "export.csv"}));
}

void TestRecovery::pastTheLoadLimitRefused_data()
{
    QTest::addColumn<qint64>("over"); // what the table's file would be past the limit
    QTest::newRow("at the limit: kept") << qint64(0);
    QTest::newRow("a byte past it: refused") << qint64(1);
}

// A table whose file the load would refuse is not kept (the window then says so, as for an
// unusable state folder).
void TestRecovery::pastTheLoadLimitRefused()
{
    QFETCH(qint64, over);
    const qint64 names = MaxDiaryFileSize + over - 2 * saved("").size();
    Pocet = 2;
    Osoby[1] = osoba{QByteArray(names / 2, 'a'), 1993, true, false, false};
    Osoby[2] = osoba{QByteArray(names - names / 2, 'b'), 1993, true, false, false};
    const auto emptyTable = qScopeGuard([] {
        Osoby[1] = Osoby[2] = osoba{};
        Pocet = 0;
    });
    KeptPersons kept(dir->path());
    if (over > 0) {
        QCOMPARE(errorOf([&] { kept.keep(std::nullopt); }), "File too large");
        QCOMPARE(keptSets(stateFolder()), Sets{});
        return;
    }
    kept.keep(std::nullopt);
    const Sets sets = keptSets(stateFolder());
    QCOMPARE(sets.size(), 1);
    QCOMPARE(QFileInfo(stateFolder() + '/' + sets.firstKey() + "/diar.txt").size(),
             MaxDiaryFileSize);
}

// Each write goes into the file the write before put aside, over its old content: a shorter
// content leaves nothing of a longer one, and the file at the name is always whole.
void TestRecovery::writtenOverTheFileBeside()
{
    const auto writing = [](const QByteArray& bytes) { return writerOf(bytes); };
    const std::unique_ptr<KeptSet> set =
        KeptSet::make(StateFolder::open(true), {QFile::encodeName(dir->path()), std::nullopt},
                      writing(saved("Eva") + saved("Adam") + saved("Cyril")));
    const QString folder = stateFolder() + '/' + keptSets(stateFolder()).firstKey();
    set->writePersons(writing(saved("Eva") + saved("Adam") + saved("Cyril") + saved("Dana")));
    QCOMPARE(readAll(folder + "/diar.txt.new"), saved("Eva") + saved("Adam") + saved("Cyril"));
    set->writePersons(writing(saved("Eva")));
    QCOMPARE(readAll(folder + "/diar.txt"), saved("Eva"));
    set->writePersons(writing(saved("Adam")));
    QCOMPARE(readAll(folder + "/diar.txt"), saved("Adam"));
    QCOMPARE(readAll(folder + "/diar.txt.new"), saved("Eva"));
    QCOMPARE(modeOf(folder + "/diar.txt"), mode_t(0600));
}

namespace {

// A stand-in portal on a private bus, saying its calls.
struct Portal
{
    explicit Portal(const PrivateBus& bus, int replyDelay = 0)
    {
        QProcessEnvironment environment = bus.environment();
        environment.insert(QStringLiteral("PORTAL_REPLY_DELAY_MS"), QString::number(replyDelay));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(PORTALSTANDIN), QStringList{});
        ready = process.waitForReadyRead(10000) && process.readLine() == "ready\n";
    }
    ~Portal()
    {
        process.kill();
        process.waitForFinished();
    }
    // What it said so far, waiting up to 10 s for count lines.
    QStringList calls(qsizetype count)
    {
        QDeadlineTimer deadline(10000);
        while (said.size() < count && !deadline.hasExpired()) {
            if (process.canReadLine())
                said << QString::fromUtf8(process.readLine()).chopped(1);
            else
                process.waitForReadyRead(int(deadline.remainingTime()));
        }
        return said;
    }

    QProcess process;
    bool ready = false;
    QStringList said;
};

const QString Inhibit = QStringLiteral("Inhibit 1 Diar obsahuje neulozene osoby.");

} // namespace

// A file beside with a second link (the user's own copy of an older table) is another file's
// content too: the next write replaces it, not writes through it.
void TestRecovery::linkedFileBesideReplaced()
{
    const auto writing = [](const QByteArray& bytes) { return writerOf(bytes); };
    const std::unique_ptr<KeptSet> set =
        KeptSet::make(StateFolder::open(true), {QFile::encodeName(dir->path()), std::nullopt},
                      writing(saved("Eva")));
    const QString folder = stateFolder() + '/' + keptSets(stateFolder()).firstKey();
    set->writePersons(writing(saved("Eva") + saved("Adam")));
    const QString copy = state->filePath(QStringLiteral("copy"));
    QCOMPARE(::link(QFile::encodeName(folder + "/diar.txt.new").constData(),
                    QFile::encodeName(copy).constData()),
             0);
    set->writePersons(writing(saved("Cyril")));
    QCOMPARE(readAll(folder + "/diar.txt"), saved("Cyril"));
    QCOMPARE(readAll(copy), saved("Eva"));
}

void TestRecovery::logoutHeldWhileUnsaved()
{
    PrivateBus bus;
    if (bus.address.isEmpty())
        QSKIP("dbus-daemon is needed for a private session bus (package dbus-daemon)");
    Portal portal(bus);
    QVERIFY(portal.ready);
    Program program(dir->path(), {"Ok"},
                    {"add=Eva", "wait", "add=Adam", "wait", "save", "wait", "quit"},
                    bus.environment());
    QVERIFY(program.waitFor("waiting"));
    QCOMPARE(portal.calls(1), QStringList{Inhibit});
    QVERIFY(program.goOnTo("waiting"));
    QVERIFY(program.goOnTo("waiting"));
    const QStringList calls = portal.calls(2);
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls[1], "Close /org/freedesktop/portal/desktop/request/1_0/t1");
    program.process.write("\n");
    program.finish();
    QCOMPARE(program.process.exitCode(), 5);
    QCOMPARE(readAll(path("diar.txt")), saved("Eva") + saved("Adam"));
}

// Saved before the portal answers: the hold is let go as soon as the answer comes.
void TestRecovery::releaseBeforeAnswerIsSent()
{
    PrivateBus bus;
    if (bus.address.isEmpty())
        QSKIP("dbus-daemon is needed for a private session bus (package dbus-daemon)");
    Portal portal(bus, 1000);
    QVERIFY(portal.ready);
    Program program(dir->path(), {"Ok"}, {"add=Eva", "save", "wait", "quit"}, bus.environment());
    QVERIFY(program.waitFor("waiting"));
    QCOMPARE(portal.calls(2),
             QStringList({Inhibit, "Close /org/freedesktop/portal/desktop/request/1_0/t1"}));
    program.process.write("\n");
    program.finish();
    QCOMPARE(program.process.exitCode(), 5);
}

void TestRecovery::noPortalChangesNothing_data()
{
    QTest::addColumn<bool>("withBus");
    QTest::newRow("a session bus without the portal") << true;
    QTest::newRow("no session bus") << false;
}

void TestRecovery::noPortalChangesNothing()
{
    QFETCH(bool, withBus);
    PrivateBus bus;
    if (withBus && bus.address.isEmpty())
        QSKIP("dbus-daemon is needed for a private session bus (package dbus-daemon)");
    QProcessEnvironment environment = bus.environment();
    if (!withBus)
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           "unix:path=" + path("no-bus"));
    Program program(dir->path(), {"Ok"}, {"add=Eva", "report", "save", "report", "close"},
                    environment);
    QCOMPARE(program.finish(), personLines({"Eva"}) + boxLines({Saved}) + personLines({"Eva"}));
    QCOMPARE(program.process.exitCode(), 0);
    QCOMPARE(readAll(path("diar.txt")), saved("Eva"));
    QCOMPARE(keptSets(stateFolder()), Sets{});
}

void TestRecovery::offerHoldsLogoutOnlyWhenLoaded_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("calls"); // to the portal: the offer's, the save's, the add's
    const QString close = QStringLiteral("Close /org/freedesktop/portal/desktop/request/1_0/t1");
    QTest::newRow("Nacitaj: held until saved") << "Nacitaj" << QStringList{Inhibit, close, Inhibit};
    QTest::newRow("Zahod: nothing held") << "Zahod" << QStringList{Inhibit};
}

// Persons loaded at the offer are unsaved: the logout is held until they are saved. A discarded
// set holds nothing; the next add does.
void TestRecovery::offerHoldsLogoutOnlyWhenLoaded()
{
    QFETCH(QString, answer);
    QFETCH(QStringList, calls);
    PrivateBus bus;
    if (bus.address.isEmpty())
        QSKIP("dbus-daemon is needed for a private session bus (package dbus-daemon)");
    Portal portal(bus);
    QVERIFY(portal.ready);
    leaveSet(dir->path(), saved("Eva"));
    // "Zahod" is confirmed, and "Ok" answers the save's message.
    const QStringList answers =
        answer == "Zahod" ? QStringList{answer, answer, "Ok"} : QStringList{answer, "Ok"};
    Program program(dir->path(), answers, {"save", "add=Adam", "wait", "quit"}, bus.environment());
    QVERIFY(program.waitFor("waiting"));
    QCOMPARE(portal.calls(calls.size()), calls);
    program.process.write("\n");
    program.finish();
    QCOMPARE(program.process.exitCode(), 5);
}

namespace {

// The child: the real program's start-up, then the steps.
class Steps : public QObject
{
public:
    Steps(TForm1& form, BoxAnswerer& boxes, QStringList steps)
        : form(form), boxes(boxes), steps(std::move(steps)), input(0, QSocketNotifier::Read)
    {
        input.setEnabled(false);
        connect(&input, &QSocketNotifier::activated, this, [this] {
            char line[64];
            [[maybe_unused]] const ssize_t got = ::read(0, line, sizeof line);
            input.setEnabled(false);
            poll.start(10);
        });
        connect(&poll, &QTimer::timeout, this, &Steps::next);
        // After the offer, which the window's first show queues.
        QTimer::singleShot(0, this, [this] { poll.start(10); });
    }

private:
    void next()
    {
        // Not while a box is open, nor inside the one that just closed (its handler goes on).
        if (QApplication::activeModalWidget() || QThread::currentThread()->loopLevel() > 1)
            return;
        if (steps.isEmpty()) {
            poll.stop();
            return;
        }
        const QString step = steps.takeFirst();
        if (step.startsWith(QLatin1String("add=")))
            add(&form, step.mid(4));
        else if (step == QLatin1String("save"))
            control<QPushButton>(&form, "Button2")->click();
        else if (step == QLatin1String("load"))
            control<QPushButton>(&form, "Button3")->click();
        else if (step == QLatin1String("close"))
            form.close();
        else if (step == QLatin1String("report"))
            report();
        else if (step == QLatin1String("wait"))
            wait();
        else if (step == QLatin1String("quit"))
            QCoreApplication::exit(5);
    }

    void report()
    {
        for (const SeenBox& box : std::as_const(boxes.seen).mid(reported))
            say("box: " + box.text);
        reported = boxes.seen.size();
        for (int i = 1; i <= Pocet; ++i)
            say("person: " + QString::fromUtf8(Osoby[i].Meno));
        const QString text = control<QPlainTextEdit>(&form, "Memo1")->toPlainText();
        say(QStringLiteral("listed: %1").arg(text.isEmpty() ? 0 : text.count('\n') + 1));
    }

    void wait()
    {
        say(QStringLiteral("waiting"));
        poll.stop();
        input.setEnabled(true);
    }

    static void say(const QString& line)
    {
        std::printf("%s\n", line.toUtf8().constData());
        std::fflush(stdout);
    }

    TForm1& form;
    BoxAnswerer& boxes;
    QStringList steps;
    qsizetype reported = 0;
    QTimer poll;
    QSocketNotifier input;
};

int runChild(int argc, char** argv)
{
    TApplication application(argc, argv);
    TForm1 form;
    Replies replies;
    QStringList steps;
    bool inSteps = false;
    for (int i = 2; i < argc; ++i) {
        const QString word = QString::fromUtf8(argv[i]);
        if (word == QLatin1String("--"))
            inSteps = true;
        else if (inSteps)
            steps << word;
        else
            replies << BoxAnswerer::Reply::fromWord(word);
    }
    BoxAnswerer boxes(replies, BoxAnswerer::CloseBox);
    if (qEnvironmentVariableIsSet("CHILD_HOLD_BOX")) {
        boxes.whileOpen = [] {
            std::printf("asking\n");
            std::fflush(stdout);
            char line[64];
            [[maybe_unused]] const ssize_t got = ::read(0, line, sizeof line);
        };
    }
    Steps run(form, boxes, steps);
    QTimer::singleShot(60000, [] { std::exit(3); });
    return application.Run(form);
}

} // namespace

int main(int argc, char** argv)
{
    return testOrChild<TestRecovery>(argc, argv, runChild);
}

#include "tst_recovery.moc"
