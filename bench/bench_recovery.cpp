// Times "Pridaj" on the real window (offscreen) with the set of unsaved persons it keeps in the
// state folder, against a plain write and fsync of the same bytes to a new file on the same file
// system, measured in turn in one run: with 100 names of 32,767 characters (each a 3-byte UTF-8
// character), and after a 60 MiB load. "Pridaj" either makes the program's set (the first add
// after a load) or writes it again (the next add). Each case runs in every folder given (by
// default a temporary folder and /dev/shm): on a disk the syncs reach the device, on tmpfs they
// cost nothing, so the pair shows both. Then 100 adds, saves and loads in a row: the boxes they
// show and the files they leave.
//
// Usage: bench_recovery [folder...]

#include "kept/keptpersons.h"
#include "persons/diaryfile.h"
#include "persons/osoba.h"
#include "unit1.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Repeats = 7;
constexpr qsizetype LongestName = 32767;

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

// Presses the default button of every box that opens, and counts them.
class BoxCounter : public QObject
{
public:
    BoxCounter()
    {
        connect(&poll, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                ++count;
                box->defaultButton() ? box->defaultButton()->click() : box->accept();
            }
        });
        poll.start(1);
    }
    int count = 0;

private:
    QTimer poll;
};

bool writeDiary(int persons, const QByteArray& name)
{
    QFile file(DiaryFileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (int i = 0; i < persons; ++i) {
        if (file.write(name + "\r\n1993\r\nzena\r\nano\r\nnie\r\n") < 0)
            return false;
    }
    return true;
}

template <typename T> T* control(QWidget& form, const char* name)
{
    return form.findChild<T*>(QLatin1String(name));
}

void add(TForm1& form, const QString& name)
{
    control<QLineEdit>(form, "Edit1")->setText(name);
    control<QComboBox>(form, "ComboBox1")->setEditText(QStringLiteral("1993"));
    QCoreApplication::processEvents();
    control<QPushButton>(form, "Button1")->click();
}

// The persons file of the one set in the state folder.
QString keptPersonsFile(const QString& stateFolder)
{
    const QStringList sets = QDir(stateFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return sets.size() == 1 ? stateFolder + '/' + sets.first() + "/diar.txt" : QString();
}

// A plain write and fsync of the bytes to a new file in the folder.
qint64 timePlainWrite(const QString& folder, const QByteArray& bytes)
{
    const QByteArray path = QFile::encodeName(folder + "/plain");
    QElapsedTimer timer;
    timer.start();
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool written = fd >= 0;
    for (qsizetype at = 0; written && at < bytes.size();) {
        const ssize_t got = ::write(fd, bytes.constData() + at, std::size_t(bytes.size() - at));
        written = got > 0;
        at += got;
    }
    written = written && ::fsync(fd) == 0 && ::close(fd) == 0;
    const qint64 elapsed = timer.nsecsElapsed();
    ::unlink(path.constData());
    return written ? elapsed : -1;
}

struct Sample
{
    qint64 add = 0;
    qint64 keep = 0; // the set's write alone
    qint64 plain = 0;
};

// The set's write alone, of the table as it is: made, or written again.
qint64 timeKeepAlone(bool again)
{
    KeptPersons kept(QDir::currentPath());
    if (again)
        kept.keep(std::nullopt);
    QElapsedTimer timer;
    timer.start();
    kept.keep(std::nullopt);
    const qint64 elapsed = timer.nsecsElapsed();
    kept.discard();
    return elapsed;
}

// Loads diar.txt into a new window, adds earlier persons untimed, then times one "Pridaj" of
// the name, and a plain write of the bytes the set then holds.
Sample timeAdd(const QString& stateFolder, int earlier, const QString& name)
{
    Pocet = 0;
    TForm1 form;
    form.show();
    BoxCounter boxes;
    control<QPushButton>(form, "Button3")->click();
    for (int i = 0; i < earlier; ++i)
        add(form, name);
    control<QLineEdit>(form, "Edit1")->setText(name);
    control<QComboBox>(form, "ComboBox1")->setEditText(QStringLiteral("1993"));
    QCoreApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    control<QPushButton>(form, "Button1")->click();
    Sample sample;
    sample.add = timer.nsecsElapsed();
    if (boxes.count > 0 || Pocet != MaxOsob)
        std::printf("  (a box opened or the table is not full: the case did not run as meant)\n");
    QFile kept(keptPersonsFile(stateFolder));
    if (!kept.open(QIODevice::ReadOnly)) {
        std::printf("  (no set kept)\n");
        return sample;
    }
    sample.plain = timePlainWrite(QFileInfo(stateFolder).path(), kept.readAll());
    sample.keep = timeKeepAlone(earlier > 0);
    return sample;
}

qint64 median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void runCase(const char* what, const QString& stateFolder, int loaded, int earlier,
             const QByteArray& name, const QString& added)
{
    if (!writeDiary(loaded, name)) {
        std::printf("  %-48s could not write diar.txt\n", what);
        return;
    }
    std::vector<qint64> adds;
    std::vector<qint64> keeps;
    std::vector<qint64> plains;
    std::vector<qint64> ratios; // per mille
    for (int i = 0; i < Repeats; ++i) {
        const Sample sample = timeAdd(stateFolder, earlier, added);
        for (const QString& set : QDir(stateFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            QDir(stateFolder + '/' + set).removeRecursively(); // as a save would
        adds.push_back(sample.add);
        keeps.push_back(sample.keep);
        plains.push_back(sample.plain);
        ratios.push_back(sample.plain > 0 ? sample.add * 1000 / sample.plain : 0);
    }
    std::printf("  %-48s Pridaj %6.1f ms (the set's write alone %6.1f ms)   plain write+fsync "
                "%6.1f ms   ratio %.2f (median of pairs; min %.2f, max %.2f)\n",
                what, ms(median(adds)), ms(median(keeps)), ms(median(plains)),
                double(median(ratios)) / 1000,
                double(*std::min_element(ratios.begin(), ratios.end())) / 1000,
                double(*std::max_element(ratios.begin(), ratios.end())) / 1000);
    QFile::remove(DiaryFileName);
}

// 100 adds, saves and loads: only the saves' boxes, and no file left behind.
void runInARow(const QString& stateFolder)
{
    Pocet = 0;
    {
        TForm1 form;
        form.show();
        BoxCounter boxes;
        for (int i = 0; i < 100; ++i) {
            add(form, QStringLiteral("Eva"));
            control<QPushButton>(form, "Button2")->click();
            control<QPushButton>(form, "Button3")->click();
        }
        const qsizetype sets =
            QDir(stateFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
        const qsizetype files =
            QDir().entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size();
        std::printf("  100 adds, saves and loads in a row: %d boxes (the saves' %d), sets left: "
                    "%lld, files in the diary's folder: %lld (diar.txt)\n",
                    boxes.count, 100, static_cast<long long>(sets), static_cast<long long>(files));
    }
    QFile::remove(DiaryFileName);
}

QString fileSystemOf(const QString& folder)
{
    struct statfs status = {};
    if (::statfs(QFile::encodeName(folder).constData(), &status) != 0)
        return QStringLiteral("?");
    switch (status.f_type) {
    case 0x01021994:
        return QStringLiteral("tmpfs: syncs cost nothing");
    case 0xEF53:
        return QStringLiteral("ext4: syncs reach the device");
    default:
        return QStringLiteral("type 0x%1").arg(qulonglong(status.f_type), 0, 16);
    }
}

void runIn(const QString& parent)
{
    QTemporaryDir diary(parent + QStringLiteral("/bench_recovery-XXXXXX"));
    QTemporaryDir state(parent + QStringLiteral("/bench_recovery_state-XXXXXX"));
    if (!diary.isValid() || !state.isValid() || !QDir::setCurrent(diary.path())) {
        std::printf("%s: no folder\n", qPrintable(parent));
        return;
    }
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    const QString stateFolder = state.filePath(QStringLiteral("vavodado"));
    std::printf("%s (%s)\n", qPrintable(diary.path()), qPrintable(fileSystemOf(diary.path())));
    const QString longest(LongestName, QChar(0x20AC)); // 3 bytes in UTF-8
    const QByteArray sixtyMiB(qint64(60) * 1024 * 1024 / (MaxOsob - 1), 'a');
    runCase("100 names of 32,767 characters, making the set", stateFolder, MaxOsob - 1, 0,
            longest.toUtf8(), longest);
    runCase("100 names of 32,767 characters, writing it again", stateFolder, MaxOsob - 2, 1,
            longest.toUtf8(), longest);
    runCase("after a 60 MiB load, making the set", stateFolder, MaxOsob - 1, 0, sixtyMiB,
            QStringLiteral("Eva"));
    runCase("after a 60 MiB load, writing it again", stateFolder, MaxOsob - 2, 1, sixtyMiB,
            QStringLiteral("Eva"));
    runInARow(stateFolder);
    std::fflush(stdout);
    QDir::setCurrent(QDir::tempPath());
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList folders = QCoreApplication::arguments().mid(1);
    if (folders.isEmpty())
        folders = {QDir::tempPath(), QStringLiteral("/dev/shm")};
    std::printf("\"Pridaj\" with its set of unsaved persons against a plain write and fsync of the "
                "same bytes, on the offscreen window (build type \"%s\"); median of %d\n",
                VAVODADO_BUILD_TYPE, Repeats);
    for (const QString& folder : std::as_const(folders))
        runIn(folder);
    return 0;
}
