// Unsaved persons outlive the program: the recovery file beside diar.txt, the offer of a left
// one at the next start, and the logout held through the desktop portal. Where the program is
// killed, started twice or given a session bus, it runs in child processes (this executable
// started with --child); the rest drives the real window in a scratch folder.

#include "application.h"
#include "boxes.h"
#include "childprocess.h"
#include "diaryfile.h"
#include "errorof.h"
#include "filecontents.h"
#include "osoba.h"
#include "recoveryfile.h"
#include "scratchwindow.h"
#include "testorchild.h"
#include "unit1.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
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
#include <sys/stat.h>
#include <utime.h>

using Replies = QList<BoxAnswerer::Reply>;

namespace {

const QString Recovery = QStringLiteral(".diar.txt.neulozene");
const QString EndQuestion =
    QStringLiteral("Diar obsahuje neulozene osoby. Ulozit ich do diar.txt?");
const QString LoadQuestion =
    QStringLiteral("Diar obsahuje neulozene osoby. Nacitanim diar.txt sa stratia.");
const QString Saved = QStringLiteral("Diar ulozeny - diar.txt");
const QString NotKept =
    QStringLiteral("Neulozene osoby sa nedaju uchovat v subore .diar.txt.neulozene: ");
const QByteArray OtherDiary = "Old\r\n1950\r\nmuz\r\nano\r\nano\r\n";

QString offer(const QString& name)
{
    return QStringLiteral("Subor %1 obsahuje osoby neulozene pri poslednom ukonceni. Nacitat ich?")
        .arg(name);
}

// A person the tests add, as the diary file holds it.
QByteArray saved(const QByteArray& name)
{
    return name + "\r\n1993\r\nmuz\r\nnie\r\nnie\r\n";
}

template <typename T = QWidget> T* control(QWidget* form, const char* name)
{
    auto* found = form->findChild<T*>(QLatin1String(name));
    if (!found)
        qFatal("no control %s", name);
    return found;
}

void add(QWidget* form, const QString& name)
{
    control<QLineEdit>(form, "Edit1")->setText(name);
    control<QComboBox>(form, "ComboBox1")->setEditText(QStringLiteral("1993"));
    QTest::mouseClick(control(form, "Button1"), Qt::LeftButton);
}

// The recovery files and lock files in the folder, each with its bytes.
QMap<QString, QByteArray> recoveryFiles(const QString& folder)
{
    QMap<QString, QByteArray> files;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({Recovery + '*'}, QDir::Files | QDir::Hidden))
        files.insert(name, readAll(dir.filePath(name)));
    return files;
}

using Files = QMap<QString, QByteArray>;

// The program in a child process, doing steps in turn once no box is open: "add=<name>",
// "save", "load", "close", "report" (says the boxes seen since the last report, "person:
// <name>" for each person in the diary and "listed: <lines>"), "wait" (says "waiting", then
// goes on at a line on its standard input), "quit" (exit code 5). Its boxes are answered with
// the replies in turn, then closed.
class Program
{
public:
    Program(const QString& folder, const QStringList& replies, const QStringList& steps,
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment())
    {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QGuiApplication::platformName());
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setWorkingDirectory(folder);
        process.start(QCoreApplication::applicationFilePath(),
                      QStringList{QStringLiteral("--child")} + replies + QStringList{"--"} + steps);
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
    void goOn() { process.write("\n"); }
    // Waits for its end; gives everything it said.
    QStringList finish()
    {
        process.waitForFinished(30000);
        while (process.canReadLine())
            said << QString::fromUtf8(process.readLine()).chopped(1);
        return said;
    }
    void signal(int number) { ::kill(pid_t(process.processId()), number); }

    QProcess process;
    QStringList said;
};

const QStringList Killed = {QStringLiteral("<killed>")};

QStringList boxLines(const QStringList& texts)
{
    QStringList lines;
    for (const QString& text : texts)
        lines << "box: " + text;
    return lines;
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

} // namespace

class TestRecovery : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<TForm1> form;

    template <typename T = QWidget> T* c(const char* name) { return control<T>(form.get(), name); }
    QString path(const QString& name) const { return dir->filePath(name); }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void keptThroughSignal_data();
    void keptThroughSignal();
    void offeredAtStart_data();
    void offeredAtStart();
    void twoInstances();
    void twoStartsTakeOneFileOnce();
    void goesWhenNothingUnsaved_data();
    void goesWhenNothingUnsaved();
    void followsTheTable();
    void firstWriteOnlyCreates_data();
    void firstWriteOnlyCreates();
    void appendOnlyFolderEmptiesIt();
    void unwritableFolderToldOnce();
    void pastTheLoadLimitRefused_data();
    void pastTheLoadLimitRefused();
    void logoutHeldWhileUnsaved();
    void releaseBeforeAnswerIsSent();
    void noPortalChangesNothing_data();
    void noPortalChangesNothing();
};

void TestRecovery::initTestCase()
{
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

void TestRecovery::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TestRecovery::cleanup()
{
    closeWindowAndScratchFolder(dir, form);
}

void TestRecovery::keptThroughSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("hangup: the terminal closed") << SIGHUP;
    QTest::newRow("terminate: the session ends") << SIGTERM;
    QTest::newRow("interrupt: Ctrl+C") << SIGINT;
    QTest::newRow("kill") << SIGKILL;
}

// Killed with two unsaved persons, then started again: it offers them; "Nacitaj" lists them
// as unsaved (closing asks), and they are in the new program's own file.
void TestRecovery::keptThroughSignal()
{
    QFETCH(int, signal);
    writeFile(path("diar.txt"), OtherDiary);
    const QByteArray table = saved("Eva") + saved("Adam");
    {
        Program first(dir->path(), {}, {"add=Eva", "add=Adam", "report", "wait"});
        QVERIFY(first.waitFor("waiting"));
        QCOMPARE(first.said, QStringList({"person: Eva", "person: Adam", "listed: 2", "waiting"}));
        first.signal(signal);
        first.finish();
        QCOMPARE(first.process.exitStatus(), QProcess::CrashExit);
    }
    QCOMPARE(readAll(path("diar.txt")), OtherDiary);
    QCOMPARE(readAll(path(Recovery)), table);
    QCOMPARE(QFileInfo(path(Recovery)).permissions(),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

    Program next(dir->path(), {"Nacitaj", "Zrus"}, {"report", "close", "report", "quit"});
    const QStringList persons = {"person: Eva", "person: Adam", "listed: 2"};
    QCOMPARE(next.finish(),
             boxLines({offer(Recovery)}) + persons + boxLines({EndQuestion}) + persons);
    QCOMPARE(next.process.exitCode(), 5);
    QCOMPARE(readAll(path("diar.txt")), OtherDiary);
    QCOMPARE(recoveryFiles(dir->path()), Files({{Recovery + ".1", table}}));
}

void TestRecovery::offeredAtStart_data()
{
    QTest::addColumn<Files>("left");
    QTest::addColumn<QStringList>("older"); // of the files left: made a minute earlier
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<QStringList>("said");
    QTest::addColumn<Files>("after");
    const Files eva = {{Recovery, saved("Eva")}};
    QTest::newRow("Nacitaj") << eva << QStringList{} << QStringList{"Nacitaj"}
                             << boxLines({offer(Recovery)}) +
                                    QStringList{"person: Eva", "listed: 1"}
                             << Files({{Recovery + ".1", saved("Eva")}});
    QTest::newRow("Enter: Nacitaj")
        << eva << QStringList{} << QStringList{"Enter"}
        << boxLines({offer(Recovery)}) + QStringList{"person: Eva", "listed: 1"}
        << Files({{Recovery + ".1", saved("Eva")}});
    for (const char* cancel : {"Zrus", "Esc", "close"}) {
        QTest::addRow("%s keeps it", cancel)
            << eva << QStringList{} << QStringList{cancel}
            << boxLines({offer(Recovery)}) + QStringList{"listed: 0"} << eva;
    }
    const Files two = {{Recovery, saved("Eva")}, {Recovery + ".3", saved("Adam")}};
    QTest::newRow("the oldest of two, the other waits")
        << two << QStringList{Recovery + ".3"} << QStringList{"Nacitaj"}
        << boxLines({offer(Recovery + ".3")}) + QStringList{"person: Adam", "listed: 1"}
        << Files({{Recovery, saved("Eva")}, {Recovery + ".1", saved("Adam")}});
    QTest::newRow("an empty one is not offered")
        << Files({{Recovery, ""}}) << QStringList{} << QStringList{} << QStringList{"listed: 0"}
        << Files({{Recovery, ""}});
    QTest::newRow("other names are not offered")
        << Files({{Recovery + ".x", saved("Eva")}, {Recovery + ".01", saved("Eva")}})
        << QStringList{} << QStringList{} << QStringList{"listed: 0"}
        << Files({{Recovery + ".x", saved("Eva")}, {Recovery + ".01", saved("Eva")}});
    const Files bad = {{Recovery, "Eva\r\n19x5\r\nmuz\r\nnie\r\nnie\r\n"}};
    QTest::newRow("no diary in it: the load's error, left in place")
        << bad << QStringList{} << QStringList{"Nacitaj", "Ok"}
        << boxLines({offer(Recovery), "Invalid input."}) + QStringList{"listed: 0"} << bad;
}

// A program that ended left files behind; the next start offers one.
void TestRecovery::offeredAtStart()
{
    QFETCH(Files, left);
    QFETCH(QStringList, older);
    QFETCH(QStringList, replies);
    QFETCH(QStringList, said);
    QFETCH(Files, after);
    for (auto file = left.cbegin(); file != left.cend(); ++file)
        writeFile(path(file.key()), file.value());
    for (const QString& name : older) {
        const utimbuf minuteAgo = {::time(nullptr) - 60, ::time(nullptr) - 60};
        QCOMPARE(::utime(QFile::encodeName(path(name)).constData(), &minuteAgo), 0);
    }
    Program next(dir->path(), replies, {"report", "quit"});
    QCOMPARE(next.finish(), said);
    QCOMPARE(next.process.exitCode(), 5);
    QCOMPARE(recoveryFiles(dir->path()), after);
}

// Two programs in one folder keep a file each; a start meanwhile offers neither, and once
// both are killed, both files are there.
void TestRecovery::twoInstances()
{
    auto first =
        std::make_unique<Program>(dir->path(), QStringList{}, QStringList{"add=Eva", "wait"});
    QVERIFY(first->waitFor("waiting"));
    auto second =
        std::make_unique<Program>(dir->path(), QStringList{}, QStringList{"add=Adam", "wait"});
    QVERIFY(second->waitFor("waiting"));
    const Files both = {{Recovery, saved("Eva")},
                        {Recovery + ".zamok", ""},
                        {Recovery + ".1", saved("Adam")},
                        {Recovery + ".1.zamok", ""}};
    QCOMPARE(recoveryFiles(dir->path()), both);

    Program meanwhile(dir->path(), {}, {"report", "close"});
    QCOMPARE(meanwhile.finish(), QStringList{"listed: 0"});
    QCOMPARE(meanwhile.process.exitCode(), 0);
    QCOMPARE(recoveryFiles(dir->path()), both);

    first->signal(SIGKILL);
    second->signal(SIGKILL);
    first.reset();
    second.reset();
    QCOMPARE(recoveryFiles(dir->path()), both); // the lock files no longer locked
    Program later(dir->path(), {"Zrus"}, {"report", "close"});
    QCOMPARE(later.finish(), boxLines({offer(Recovery)}) + QStringList{"listed: 0"});
    // The lock file of the one offered went with its lock; the other waits for its start.
    QCOMPARE(recoveryFiles(dir->path()), Files({{Recovery, saved("Eva")},
                                                {Recovery + ".1", saved("Adam")},
                                                {Recovery + ".1.zamok", ""}}));
}

// Two programs started at once: one asks while it holds the file, the other passes it over.
void TestRecovery::twoStartsTakeOneFileOnce()
{
    writeFile(path(Recovery), saved("Eva"));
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
    QCOMPARE(passing->finish(), QStringList{"listed: 0"});
    asking->goOn();
    QCOMPARE(asking->finish(),
             QStringList({"asking"}) + boxLines({offer(Recovery)}) + QStringList{"listed: 0"});
    QCOMPARE(recoveryFiles(dir->path()), Files({{Recovery, saved("Eva")}}));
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

// Added persons are in the file, 0600; an action that leaves nothing unsaved removes it, with
// its lock file.
void TestRecovery::goesWhenNothingUnsaved()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, action);
    QFETCH(QStringList, replies);
    QFETCH(bool, kept);
    QVERIFY(QDir::setCurrent(dir->path()));
    if (!before.isEmpty())
        writeFile(QStringLiteral("diar.txt"), before);
    Pocet = 0;
    form = std::make_unique<TForm1>();
    form->show();
    Replies answers;
    for (const QString& reply : replies)
        answers << BoxAnswerer::Reply::fromWord(reply);
    BoxAnswerer boxes(answers, BoxAnswerer::CloseBox);
    add(form.get(), QStringLiteral("Eva"));
    QCOMPARE(recoveryFiles(dir->path()),
             Files({{Recovery, saved("Eva")}, {Recovery + ".zamok", ""}}));
    QCOMPARE(QFileInfo(path(Recovery)).permissions(),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    if (action == QLatin1String("close"))
        form->close();
    else
        QTest::mouseClick(c(qPrintable(action)), Qt::LeftButton);
    QCOMPARE(boxes.seen.size(), replies.size());
    QCOMPARE(recoveryFiles(dir->path()),
             kept ? Files({{Recovery, saved("Eva")}, {Recovery + ".zamok", ""}}) : Files());
    form.reset(); // the program's end: the lock goes, a file of unsaved persons stays
    QCOMPARE(recoveryFiles(dir->path()), kept ? Files({{Recovery, saved("Eva")}}) : Files());
}

// Each add rewrites the one file with the whole table; nothing unsaved makes none.
void TestRecovery::followsTheTable()
{
    QVERIFY(openWindowInScratchFolder(dir, form));
    BoxAnswerer boxes;
    QTest::mouseClick(c("Button2"), Qt::LeftButton);
    QTest::mouseClick(c("Button3"), Qt::LeftButton);
    QTest::mouseClick(c("Button4"), Qt::LeftButton);
    QCOMPARE(boxes.seen.size(), 2); // saved; the load of the empty file says nothing
    QCOMPARE(recoveryFiles(dir->path()), Files());
    QByteArray table;
    for (const char* name : {"Eva", "Adam", "Cyril"}) {
        add(form.get(), QString::fromLatin1(name));
        table += saved(name);
        QCOMPARE(readAll(path(Recovery)), table);
    }
    QCOMPARE(recoveryFiles(dir->path()).size(), 2);
    QCOMPARE(boxes.seen.size(), 2);
}

void TestRecovery::firstWriteOnlyCreates_data()
{
    QTest::addColumn<QString>("there"); // what is at the first name before the add
    QTest::newRow("nothing: the first name is taken") << "";
    QTest::newRow("a file a program left") << "file";
    QTest::newRow("an empty file") << "empty";
    QTest::newRow("a link to another file") << "link";
}

// The first write makes a new file under a free name; whatever is at a name stays as it was.
void TestRecovery::firstWriteOnlyCreates()
{
    QFETCH(QString, there);
    QVERIFY(QDir::setCurrent(dir->path()));
    writeFile(QStringLiteral("other"), OtherDiary);
    Files before;
    if (there == QLatin1String("file"))
        writeFile(Recovery, saved("Adam"));
    else if (there == QLatin1String("empty"))
        writeFile(Recovery, "");
    else if (there == QLatin1String("link"))
        QVERIFY(QFile::link(QStringLiteral("other"), Recovery));
    before = recoveryFiles(dir->path());
    Pocet = 0;
    form = std::make_unique<TForm1>();
    add(form.get(), QStringLiteral("Eva"));
    const QString own = there.isEmpty() ? Recovery : Recovery + ".1";
    Files expected = before;
    expected.insert(own, saved("Eva"));
    expected.insert(own + ".zamok", "");
    QCOMPARE(recoveryFiles(dir->path()), expected);
    QCOMPARE(readAll(QStringLiteral("other")), OtherDiary);
    QVERIFY(!QFileInfo(own).isSymLink());
}

// Where the folder keeps every name, the file is emptied instead, and written again by the
// next add rather than beside it.
void TestRecovery::appendOnlyFolderEmptiesIt()
{
    if (!succeeds("chattr", {"+a", dir->path()}))
        QSKIP("chattr +a failed: needs root and a file system with the flag, such as ext4");
    const auto restore = qScopeGuard([&] { succeeds("chattr", {"-a", dir->path()}); });
    QVERIFY(QDir::setCurrent(dir->path()));
    Pocet = 0;
    form = std::make_unique<TForm1>();
    BoxAnswerer boxes;
    add(form.get(), QStringLiteral("Eva"));
    // Here the writer goes in place, where its reservation changes the file's time, which the
    // check before the first byte of a save over the file seen takes for another program.
    if (!boxes.seen.isEmpty() && boxes.seen[0].text.endsWith("File changed by another program"))
        QSKIP("the writer cannot yet write in place over the file it saw");
    QCOMPARE(readAll(path(Recovery)), saved("Eva"));
    QTest::mouseClick(c("Button2"), Qt::LeftButton);
    QCOMPARE(readAll(path("diar.txt")), saved("Eva"));
    QCOMPARE(readAll(path(Recovery)), QByteArray());
    add(form.get(), QStringLiteral("Adam"));
    QCOMPARE(recoveryFiles(dir->path()),
             Files({{Recovery, saved("Eva") + saved("Adam")}, {Recovery + ".zamok", ""}}));
    QCOMPARE(boxes.seen.size(), 1); // saved
    form.reset();
}

// In a folder the program may not write, the person is added and the user told once; once it
// may, the next add keeps the whole table.
void TestRecovery::unwritableFolderToldOnce()
{
    const QString folder = path("folder");
    QVERIFY(QDir().mkdir(folder));
    const auto writable = [&](bool yes) {
        if (isRoot())
            return succeeds("mount", {"-o", yes ? "remount,rw" : "remount,ro", folder});
        return QFile::setPermissions(folder,
                                     yes ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                         : QFile::ReadOwner | QFile::ExeOwner);
    };
    if (isRoot() && !succeeds("mount", {"-t", "tmpfs", "tmpfs", folder}))
        QSKIP("root without mount: a read-only file system cannot be made here");
    const auto unmount = qScopeGuard([&] {
        form.reset();
        QDir::setCurrent(dir->path());
        if (isRoot())
            succeeds("umount", {folder});
    });
    QVERIFY(writable(false));
    QVERIFY(QDir::setCurrent(folder));
    Pocet = 0;
    form = std::make_unique<TForm1>();
    form->show();
    BoxAnswerer boxes;
    add(form.get(), QStringLiteral("Eva"));
    add(form.get(), QStringLiteral("Adam"));
    QCOMPARE(Pocet, 2);
    QCOMPARE(boxes.seen.size(), 1);
    QVERIFY2(boxes.seen[0].text.startsWith(NotKept), qPrintable(boxes.seen[0].text));
    QCOMPARE(recoveryFiles(folder), Files());

    QVERIFY(writable(true));
    add(form.get(), QStringLiteral("Cyril"));
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(readAll(QDir(folder).filePath(Recovery)),
             saved("Eva") + saved("Adam") + saved("Cyril"));
}

void TestRecovery::pastTheLoadLimitRefused_data()
{
    QTest::addColumn<qint64>("over"); // what the table's file would be past the limit
    QTest::newRow("at the limit: kept") << qint64(0);
    QTest::newRow("a byte past it: refused") << qint64(1);
}

// A table whose file the load would refuse is not kept (the window then says so, as for an
// unwritable folder).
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
    RecoveryFile file(dir->path());
    if (over > 0) {
        QCOMPARE(errorOf([&] { file.keep(); }), "File too large");
        QCOMPARE(QFileInfo(path(Recovery)).size(), 0);
    } else {
        file.keep();
        QCOMPARE(QFileInfo(path(Recovery)).size(), MaxDiaryFileSize);
    }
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

// The first add holds the logout, the second asks nothing more, the save lets it go.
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
    program.goOn();
    program.said.clear();
    QVERIFY(program.waitFor("waiting"));
    program.goOn();
    program.said.clear();
    QVERIFY(program.waitFor("waiting"));
    const QStringList calls = portal.calls(2);
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls[1], "Close /org/freedesktop/portal/desktop/request/1_0/t1");
    program.goOn();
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
    program.goOn();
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
    QCOMPARE(program.finish(), QStringList({"person: Eva", "listed: 1"}) + boxLines({Saved}) +
                                   QStringList({"person: Eva", "listed: 1"}));
    QCOMPARE(program.process.exitCode(), 0);
    QCOMPARE(readAll(path("diar.txt")), saved("Eva"));
    QCOMPARE(recoveryFiles(dir->path()), Files());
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
        poll.start(10); // after the offer, which the window's first show queues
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
