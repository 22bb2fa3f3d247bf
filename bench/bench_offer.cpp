// Times what the start does on the window's thread before it offers the kept persons (the sets
// left for the folder, found, held and counted: KeptPersons::takeLeft()), for a set of two
// persons, a set at the load's limit (64 MiB of persons, read as its load would read them) and
// a sparse set of 64 GB (past the limit: never read). Each figure is the median of 7 runs.
//
// Usage: bench_offer [folder]   (where the state folder is made; a temporary folder by default)

#include "kept/keptpersons.h"
#include "kept/statefolder.h"
#include "persons/diaryfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Repeats = 7;

// A set left for folder holding persons, its persons file then made size bytes long (0: as
// written); false where that cannot be made.
bool leaveSet(const QString& folder, const QByteArray& persons, qint64 size)
{
    const QStringList before =
        QDir(StateFolder::path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    KeptSet::make(StateFolder::open(true), {QFile::encodeName(folder), std::nullopt},
                  writerOf(persons));
    QStringList made = QDir(StateFolder::path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : before)
        made.removeOne(name);
    if (made.size() != 1)
        return false;
    const QByteArray file =
        QFile::encodeName(StateFolder::path() + '/' + made.first() + "/diar.txt");
    return size == 0 || ::truncate(file.constData(), size) == 0;
}

// The median time of the start's finding of the sets left for folder, in ms; -1 where it found
// not exactly one.
double timeTakeLeft(const QString& folder)
{
    std::vector<qint64> times;
    for (int i = 0; i < Repeats; ++i) {
        const KeptPersons kept(folder);
        QElapsedTimer timer;
        timer.start();
        const std::vector<std::unique_ptr<LeftPersons>> left = kept.takeLeft();
        times.push_back(timer.nsecsElapsed());
        if (left.size() != 1)
            return -1;
    }
    std::sort(times.begin(), times.end());
    return double(times[times.size() / 2]) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir scratch(argc > 1 ? QString::fromLocal8Bit(argv[1]) + "/bench_offer-XXXXXX"
                                   : QString());
    if (!scratch.isValid()) {
        std::fprintf(stderr, "no scratch folder\n");
        return 1;
    }
    qputenv("XDG_STATE_HOME", QFile::encodeName(scratch.filePath(QStringLiteral("state"))));
    const QByteArray person = "Eva\r\n1993\r\nmuz\r\nnie\r\nnie\r\n";
    // One name filling the limit, as the longest table the load takes.
    const QByteArray atLimit =
        QByteArray(MaxDiaryFileSize - person.size() + 3, 'x') + person.mid(3);
    struct Case
    {
        const char* what;
        QByteArray persons;
        qint64 size;
    };
    const Case cases[] = {{"2 persons (52 bytes)", person + person, 0},
                          {"at the load's limit (64 MiB)", atLimit, 0},
                          {"64 GB, sparse (past the limit)", person, qint64{64} << 30}};
    std::printf("the start's offer: finding and counting the kept sets (median of %d), in %s\n",
                Repeats, QFile::encodeName(scratch.path()).constData());
    int folder = 0;
    for (const Case& one : cases) {
        const QString start = scratch.filePath(QString::number(++folder));
        if (!QDir().mkpath(start) || !leaveSet(start, one.persons, one.size)) {
            std::printf("  %-32s  could not be made here\n", one.what);
            continue;
        }
        std::printf("  %-32s  %9.3f ms\n", one.what, timeTakeLeft(start));
    }
    return 0;
}
