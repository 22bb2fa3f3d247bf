// A save whose new content is already at the name when a later step fails (a look at the file,
// its read back, its cut to the size it already has, the folder's sync,
// the file's last sync or close): the error is reported, yet the diary counts as coming from
// that file. The faults are real system call failures injected by strace, into tests/diarytool
// for the file layer and into the program itself for the window, each run first without the
// fault.

#include "application.h"
#include "boxes.h"
#include "filecontents.h"
#include "kept/keptset.h"
#include "kept/statefolder.h"
#include "persons/osoba.h"
#include "posix/childprocess.h"
#include "posix/tracedtool.h"
#include "testorchild.h"
#include "unit1.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <unistd.h>

namespace {

const QByteArray OtherDiary = "Old\r\n1950\r\nmuz\r\nano\r\nano\r\n";
const QByteArray EvaSaved = "Eva\r\n1993\r\nmuz\r\nnie\r\nnie\r\n";

// Which files the injected call is counted on, for strace's -P.
enum class On { AnyFile, Folder, DiaryFile };

struct Run
{
    int exitCode = -1;
    QByteArray output;
};

} // namespace

class TestLateFailure : public QObject
{
    Q_OBJECT

    QString strace;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<QTemporaryDir> state; // XDG_STATE_HOME

    QString diaryPath() const { return dir->filePath(QStringLiteral("diar.txt")); }
    QStringList pathFilter(On on) const;
    Run traced(const QString& program, const QStringList& arguments, const QStringList& options);
    static int occurrences(const QString& log, const QString& call);
    static int firstByNameAfter(const QString& log, const QString& call, const QString& mark);

private slots:
    void initTestCase();
    void init();
    void fileLayer_data();
    void fileLayer();
    void windowAfterLateFailure_data();
    void windowAfterLateFailure();
};

void TestLateFailure::initTestCase()
{
    strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        QSKIP("needs strace");
    if (QProcess::execute(strace, {"-qq", "-o", "/dev/null", "true"}) != 0)
        QSKIP("strace cannot trace here (ptrace refused)");
}

void TestLateFailure::init()
{
    dir = std::make_unique<QTemporaryDir>();
    state = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid() && state->isValid());
    qputenv("XDG_STATE_HOME", QFile::encodeName(state->path()));
}

QStringList TestLateFailure::pathFilter(On on) const
{
    switch (on) {
    case On::AnyFile:
        return {};
    case On::Folder:
        return {"-P", dir->path()};
    case On::DiaryFile: // by the name the window uses too, in its working folder
        return {"-P", diaryPath(), "-P", QStringLiteral("diar.txt")};
    }
    return {};
}

Run TestLateFailure::traced(const QString& program, const QStringList& arguments,
                            const QStringList& options)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment environment = tracedEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(dir->path());
    process.start(strace, QStringList{"-f", "-qq"} + options + QStringList{program} + arguments);
    Run run;
    if (!process.waitForFinished(60'000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAllStandardOutput();
    return run;
}

// How often the traced run made the call.
int TestLateFailure::occurrences(const QString& log, const QString& call)
{
    QFile trace(log);
    if (!trace.open(QIODevice::ReadOnly))
        return 0;
    int count = 0;
    const QByteArray start = ' ' + call.toLatin1() + '(';
    while (!trace.atEnd()) {
        if (trace.readLine().contains(start))
            ++count;
    }
    return count;
}

// Which occurrence of the call is the first one made on a name (not a descriptor) after the
// first occurrence of mark; 0 when none is.
int TestLateFailure::firstByNameAfter(const QString& log, const QString& call, const QString& mark)
{
    const QList<QByteArray> lines = readAll(log).split('\n');
    const QByteArray start = ' ' + call.toLatin1() + '(';
    bool marked = false;
    int count = 0;
    for (const QByteArray& line : lines) {
        marked = marked || line.contains(' ' + mark.toLatin1() + '(');
        if (!line.contains(start))
            continue;
        ++count;
        if (marked && line.contains(start + "AT_FDCWD"))
            return count;
    }
    return 0;
}

void TestLateFailure::fileLayer_data()
{
    QTest::addColumn<QString>("action"); // of diarytool: saveover is the save of "Uloz"
    QTest::addColumn<bool>("inPlace");   // a second hard link makes the save write in place
    QTest::addColumn<QString>("call");
    QTest::addColumn<On>("on");
    QTest::addColumn<Pick>("pick");
    QTest::addColumn<QString>("after"); // where the count of the call starts, for First and Every
    QTest::addColumn<bool>("contentSaved");

    QTest::newRow("rename way, the folder's sync fails")
        << "saveover" << false << "fsync" << On::Folder << Pick::Last << "" << true;
    QTest::newRow("rename way, the last close of the file at the name fails")
        << "saveover" << false << "close" << On::DiaryFile << Pick::Last << "" << true;
    QTest::newRow("rename way, the new file's sync fails")
        << "saveover" << false << "fsync" << On::AnyFile << Pick::First << "" << false;
    // In place the save over any file: the same commit, without the stamp check before the
    // first byte.
    QTest::newRow("in place, the file's last sync fails")
        << "save" << true << "fsync" << On::DiaryFile << Pick::Last << "" << true;
    QTest::newRow("in place, the file's last close fails")
        << "save" << true << "close" << On::DiaryFile << Pick::Last << "" << true;
    QTest::newRow("in place, the reservation fails")
        << "save" << true << "fallocate" << On::AnyFile << Pick::First << "" << false;
    // Once the content is cut to its size (or already had it), the new content is at the name.
    QTest::newRow("in place, the cut of a content that had grown whole fails")
        << "save" << true << "ftruncate" << On::DiaryFile << Pick::First << "" << true;
    QTest::newRow("in place, the look after the cut fails")
        << "save" << true << "newfstatat" << On::DiaryFile << Pick::First << "ftruncate" << true;
    QTest::newRow("in place, the read back after the cut fails")
        << "save" << true << "pread64" << On::DiaryFile << Pick::First << "ftruncate" << true;
    QTest::newRow("in place, the final look at the file fails")
        << "save" << true << "newfstatat" << On::DiaryFile << Pick::LastOnDescriptor << "" << true;
    QTest::newRow("rename way, every look at the file after the exchange fails")
        << "saveover" << false << "newfstatat" << On::DiaryFile << Pick::Every << "renameat2"
        << true;
}

// A save by diarytool with one call failed: exit code 3 and the new content at the name where
// the failure came after the content got there, 1 and the old content where it came before.
void TestLateFailure::fileLayer()
{
    QFETCH(QString, action);
    QFETCH(bool, inPlace);
    QFETCH(QString, call);
    QFETCH(On, on);
    QFETCH(Pick, pick);
    QFETCH(QString, after);
    QFETCH(bool, contentSaved);

    const auto prepare = [&] {
        QFile::remove(diaryPath());
        QFile::remove(dir->filePath(QStringLiteral("second")));
        writeFile(diaryPath(), OtherDiary);
        if (inPlace)
            QCOMPARE(::link(QFile::encodeName(diaryPath()).constData(),
                            QFile::encodeName(dir->filePath(QStringLiteral("second"))).constData()),
                     0);
    };
    const QStringList tool = {action, diaryPath()};
    const QString log = QDir::temp().filePath(QStringLiteral("latefailure-%1.log").arg(::getpid()));

    // Without the fault: saved, and where the call comes.
    prepare();
    const QString calls = after.isEmpty() ? call : call + ',' + after;
    const Run clean = traced(QStringLiteral(DIARYTOOL), tool,
                             QStringList{"-o", log, "-e", "trace=" + calls} + pathFilter(on));
    QCOMPARE(clean.exitCode, 0);
    QVERIFY(clean.output.startsWith("ok\n"));
    const QByteArray fresh = clean.output.sliced(3);
    QCOMPARE(readAll(diaryPath()), fresh);
    const TracedCall failing = findInTrace(log, call, pick, after);
    QFile::remove(log);
    QVERIFY2(failing.when > 0, "the call was not traced");

    prepare();
    const Run faulty = traced(
        QStringLiteral(DIARYTOOL), tool,
        QStringList{"-o", "/dev/null", "-e", "trace=" + call, "-e",
                    QStringLiteral("inject=%1:error=EIO:when=%2").arg(call, failing.whenText())} +
            pathFilter(on));
    QCOMPARE(faulty.output.left(faulty.output.indexOf('\n')), QByteArray(std::strerror(EIO)));
    QCOMPARE(readAll(diaryPath()), contentSaved ? fresh : OtherDiary);
    QCOMPARE(faulty.exitCode, contentSaved ? 3 : 1);
    if (inPlace)
        QCOMPARE(readAll(dir->filePath(QStringLiteral("second"))), readAll(diaryPath()));
}

void TestLateFailure::windowAfterLateFailure_data()
{
    QTest::addColumn<bool>("inPlace"); // a second hard link makes the save write in place
    QTest::addColumn<QString>("call");
    QTest::addColumn<On>("on");

    // Each "Uloz" syncs the folder once ("Pridaj" keeps its persons in the state folder).
    QTest::newRow("rename way, the folder's sync fails") << false << "fsync" << On::Folder;
    // The look by name after the cut, whether the name still leads to the file.
    QTest::newRow("in place, the last look at the name fails")
        << true << "newfstatat" << On::DiaryFile;
}

// The real window in a child process (this executable with --child) loads diar.txt, adds a
// person and presses "Uloz", one of whose calls after the content is at the name fails: the
// error box shows, closing still asks, and the next "Uloz" asks nothing. Without the fault the
// same steps save twice.
void TestLateFailure::windowAfterLateFailure()
{
    QFETCH(bool, inPlace);
    QFETCH(QString, call);
    QFETCH(On, on);
    const QString self = QCoreApplication::applicationFilePath();
    const QString log = QDir::temp().filePath(QStringLiteral("latefailure-%1.log").arg(::getpid()));
    const QStringList options = QStringList{"-e", "trace=" + call + ",ftruncate"} + pathFilter(on);
    const QString second = dir->filePath(QStringLiteral("second"));
    const auto prepare = [&] {
        QFile::remove(second);
        writeFile(diaryPath(), OtherDiary);
        if (inPlace)
            QCOMPARE(::link(encoded(diaryPath()).constData(), encoded(second).constData()), 0);
    };

    prepare();
    const Run clean = traced(self, {"--child", "Ok", "Ok"}, QStringList{"-o", log} + options);
    QCOMPARE(clean.exitCode, 0);
    QCOMPARE(QString::fromUtf8(clean.output).split('\n', Qt::SkipEmptyParts),
             QStringList({"Nacitaj:", "Uloz: Diar ulozeny - diar.txt | the diary at the name",
                          "kept: none", "close: closes", "Uloz: Diar ulozeny - diar.txt",
                          "close: closes"}));
    const int when = inPlace ? firstByNameAfter(log, call, QStringLiteral("ftruncate")) : 1;
    if (!inPlace)
        QCOMPARE(occurrences(log, call), 2);
    QVERIFY2(when > 0, "the call was not traced");
    QFile::remove(log);
    QCOMPARE(readAll(diaryPath()), OtherDiary + EvaSaved);

    prepare();
    const Run faulty =
        traced(self, {"--child", "Ok", "Zrus", "Ok"},
               QStringList{"-o", "/dev/null", "-e",
                           QStringLiteral("inject=%1:error=EIO:when=%2").arg(call).arg(when)} +
                   options);
    QCOMPARE(faulty.exitCode, 0);
    QCOMPARE(
        QString::fromUtf8(faulty.output).split('\n', Qt::SkipEmptyParts),
        QStringList({"Nacitaj:",
                     "Uloz: " + QString::fromUtf8(std::strerror(EIO)) + ". | the diary at the name",
                     "kept: from the diary at the name",
                     "close: Diar obsahuje neulozene osoby. Ulozit ich do diar.txt? | stays",
                     "Uloz: Diar ulozeny - diar.txt", "close: closes"}));
    QCOMPARE(readAll(diaryPath()), OtherDiary + EvaSaved);
    if (inPlace)
        QCOMPARE(readAll(second), OtherDiary + EvaSaved);
}

namespace {

template <typename T = QWidget> T* control(QWidget& form, const char* name)
{
    auto* found = form.findChild<T*>(QLatin1String(name));
    if (!found)
        qFatal("no control %s", name);
    return found;
}

// What the kept set says its persons came from: the diar.txt at the name now, or another.
QString keptOrigin()
{
    const QStringList sets =
        QDir(StateFolder::path()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    if (sets.isEmpty())
        return QStringLiteral("none");
    const std::optional<KeptDescription> description =
        KeptDescription::parse(readAll(StateFolder::path() + '/' + sets.first() + "/popis"));
    ContentDigest atName;
    atName.write(readAll(QStringLiteral("diar.txt")));
    if (!description || description->diary != atName.result())
        return QStringLiteral("another diary");
    return QStringLiteral("from the diary at the name");
}

// The child of windowAfterLateFailure: the window's steps, each printed with the boxes it
// showed (answered in turn with the replies after --child) and its outcome.
int runChild(int argc, char** argv)
{
    TApplication application(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    TForm1 form;
    form.show();
    QList<BoxAnswerer::Reply> replies;
    for (int i = 2; i < argc; ++i)
        replies << BoxAnswerer::Reply::fromWord(QString::fromUtf8(argv[i]));
    BoxAnswerer boxes(replies);
    // The texts of the boxes that action showed.
    const auto boxesOf = [&boxes](const std::function<void()>& action) {
        const qsizetype before = boxes.seen.size();
        action();
        QStringList texts;
        for (const SeenBox& box : boxes.seen.mid(before))
            texts << box.text;
        return texts;
    };
    const auto print = [](const char* step, const QStringList& said) {
        std::printf("%s:%s\n", step,
                    said.isEmpty() ? ""
                                   : (' ' + said.join(QStringLiteral(" | "))).toUtf8().constData());
    };
    const auto click = [&form](const char* button) {
        return [&form, button] { control<QPushButton>(form, button)->click(); };
    };
    const auto close = [&] {
        bool closes = false;
        return boxesOf([&] { closes = form.close(); })
               << QString::fromLatin1(closes ? "closes" : "stays");
    };
    QTimer::singleShot(0, &form, [&] {
        print("Nacitaj", boxesOf(click("Button3")));
        control<QLineEdit>(form, "Edit1")->setText(QStringLiteral("Eva"));
        control<QComboBox>(form, "ComboBox1")->setEditText(QStringLiteral("1993"));
        control<QPushButton>(form, "Button1")->click();
        QStringList saved = boxesOf(click("Button2"));
        if (readAll(QStringLiteral("diar.txt")) == OtherDiary + EvaSaved)
            saved << QStringLiteral("the diary at the name");
        print("Uloz", saved);
        print("kept", {keptOrigin()});
        print("close", close());
        print("Uloz", boxesOf(click("Button2")));
        print("close", close());
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    QTimer::singleShot(20000, [] { std::exit(3); });
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv)
{
    return testOrChild<TestLateFailure>(argc, argv, runChild);
}

#include "tst_latefailure.moc"
