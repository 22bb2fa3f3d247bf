// Times "Pridaj" on the real window (offscreen) with the recovery file it writes: with 100
// names of 32,767 characters (each a 3-byte UTF-8 character), and after a 60 MiB load. Each
// case runs in every folder given (by default a temporary folder and /dev/shm): on a disk the
// writer's syncs reach the device, on tmpfs they cost nothing, so the pair shows both.
// Then 100 adds, saves and loads in a row: the boxes they show and the files they leave.
//
// Usage: bench_recovery [folder...]

#include "diaryfile.h"
#include "osoba.h"
#include "recoveryfile.h"
#include "unit1.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <sys/vfs.h>
#include <vector>

namespace {

constexpr int Repeats = 5;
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

// Loads diar.txt into a new window, then times one "Pridaj" of the name.
qint64 timeAddAfterLoad(const QString& name)
{
    Pocet = 0;
    TForm1 form;
    form.show();
    BoxCounter boxes;
    control<QPushButton>(form, "Button3")->click();
    control<QLineEdit>(form, "Edit1")->setText(name);
    control<QComboBox>(form, "ComboBox1")->setEditText(QStringLiteral("1993"));
    QCoreApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    control<QPushButton>(form, "Button1")->click();
    const qint64 elapsed = timer.nsecsElapsed();
    if (boxes.count > 0)
        std::printf("  (a box opened: the case did not run as meant)\n");
    return elapsed;
}

// The recovery file's write alone, of the table as it is.
qint64 timeWriteAlone()
{
    RecoveryFile file(QDir::currentPath());
    QElapsedTimer timer;
    timer.start();
    file.keep();
    const qint64 elapsed = timer.nsecsElapsed();
    file.discard();
    return elapsed;
}

void printCase(const char* what, std::vector<qint64> adds, std::vector<qint64> writes)
{
    std::sort(adds.begin(), adds.end());
    std::sort(writes.begin(), writes.end());
    const qint64 size = QFileInfo(RecoveryFileName).size();
    std::printf("  %-40s Pridaj median %8.1f ms (min %8.1f)   its file's write alone median "
                "%8.1f ms   file %.1f MiB\n",
                what, ms(adds[adds.size() / 2]), ms(adds.front()), ms(writes[writes.size() / 2]),
                double(size) / (1024.0 * 1024.0));
}

void runCase(const char* what, int persons, const QByteArray& name, const QString& added)
{
    if (!writeDiary(persons, name)) {
        std::printf("  %-40s could not write diar.txt\n", what);
        return;
    }
    std::vector<qint64> adds;
    std::vector<qint64> writes;
    for (int i = 0; i < Repeats; ++i) {
        adds.push_back(timeAddAfterLoad(added));
        writes.push_back(timeWriteAlone());
        if (i + 1 < Repeats)
            QFile::remove(RecoveryFileName);
    }
    printCase(what, adds, writes);
    QFile::remove(RecoveryFileName);
    QFile::remove(DiaryFileName);
}

// 100 adds, saves and loads: only the saves' boxes, and no file left behind.
void runInARow()
{
    Pocet = 0;
    {
        TForm1 form;
        form.show();
        BoxCounter boxes;
        for (int i = 0; i < 100; ++i) {
            control<QLineEdit>(form, "Edit1")->setText(QStringLiteral("Eva"));
            control<QComboBox>(form, "ComboBox1")->setEditText(QStringLiteral("1993"));
            control<QPushButton>(form, "Button1")->click();
            control<QPushButton>(form, "Button2")->click();
            control<QPushButton>(form, "Button3")->click();
        }
        const QStringList left =
            QDir().entryList({RecoveryFileName + '*'}, QDir::Files | QDir::Hidden);
        std::printf("  100 adds, saves and loads in a row: %d boxes (the saves' %d), recovery "
                    "files left: %lld\n",
                    boxes.count, 100, static_cast<long long>(left.size()));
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
    QTemporaryDir folder(parent + QStringLiteral("/bench_recovery-XXXXXX"));
    if (!folder.isValid() || !QDir::setCurrent(folder.path())) {
        std::printf("%s: no folder\n", qPrintable(parent));
        return;
    }
    std::printf("%s (%s)\n", qPrintable(folder.path()), qPrintable(fileSystemOf(folder.path())));
    const QString longest(LongestName, QChar(0x20AC)); // 3 bytes in UTF-8
    runCase("100 names of 32,767 characters", MaxOsob - 1, longest.toUtf8(), longest);
    const qint64 sixty = qint64(60) * 1024 * 1024;
    runCase("after a 60 MiB load", MaxOsob - 1, QByteArray(sixty / (MaxOsob - 1), 'a'),
            QStringLiteral("Eva"));
    runInARow();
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
    std::printf("\"Pridaj\" with its recovery file, on the offscreen window (build type \"%s\"); "
                "median of %d\n",
                VAVODADO_BUILD_TYPE, Repeats);
    for (const QString& folder : std::as_const(folders))
        runIn(folder);
    return 0;
}
