// Times the save, load and export of the diary on real files, each against a plain read of the
// same file's bytes, and shows what the first load of a 64 MiB diary costs in time and memory,
// and what share of a load and a save the digest of their content takes.
//
// The ratios and the first-load figures are printed after the usual table. Build with
// -DCMAKE_BUILD_TYPE=Release for figures that mean anything.

#include "files/buffersize.h"
#include "files/filecontent.h"
#include "persons/diaryfile.h"
#include "persons/errors.h"
#include "persons/osoba.h"
#include "procstatus.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <malloc.h>
#include <map>
#include <set>
#include <string>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

class SilentView : public DiaryView
{
public:
    void appendListLine(QByteArrayView, QByteArrayView) override {}
    void clearList() override {}
    void clearNameInput() override {}
};

SilentView silentView;

QString smallDiaryPath;
QString exportPath;
QString bigDiaryPath;
QString largeSavePath;

constexpr qint64 BigFileSize = qint64(64) * 1024 * 1024;
// About the largest diary the program writes of what was typed.
constexpr qint64 LargeSaveSize = qint64(10) * 1024 * 1024;
static_assert(BigFileSize <= MaxDiaryFileSize, "the big diary must be one a load takes");

// Benchmarks that could not do their work; their times are left out of the ratios.
std::set<std::string> failed;

void fail(benchmark::State& state, const std::string& name, const std::string& why)
{
    failed.insert(name);
    state.SkipWithError(why.c_str());
}

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Page faults per iteration: they show whether a time went into the work or into the kernel
// handing out fresh memory.
void countFaults(benchmark::State& state, long before)
{
    state.counters["faults"] =
        benchmark::Counter(double(minorFaults() - before), benchmark::Counter::kAvgIterations);
}

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

qint64 fileSize(const QString& path)
{
    return QFile(path).size();
}

bool readFully(int fd, char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::read(fd, data, std::size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// The yardstick: the file's bytes read in order through one fixed buffer of the reader's size.
// Gives the number of bytes read, or -1.
qint64 plainRead(const QString& path)
{
    static char buffer[FileBufferSize];
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    qint64 total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return n < 0 ? -1 : total;
        }
        total += n;
        benchmark::DoNotOptimize(buffer);
    }
}

// The file read in order straight into a hundred pieces, made when pieces is empty and used
// again otherwise. Gives the number of bytes read, or -1.
qint64 readIntoPieces(const QString& path, std::vector<QByteArray>& pieces)
{
    const qint64 size = fileSize(path);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    qint64 total = 0;
    for (int i = 0; i < MaxOsob; ++i) {
        const qint64 length = size / MaxOsob + (i == MaxOsob - 1 ? size % MaxOsob : 0);
        if (pieces.size() <= std::size_t(i))
            pieces.emplace_back(length, Qt::Uninitialized);
        if (pieces[i].size() != length || !readFully(fd, pieces[i].data(), length))
            break;
        total += length;
    }
    ::close(fd);
    return total;
}

// The least that any load keeping the names must do: the file read straight into a hundred
// newly allocated pieces, held until all are read.
qint64 readIntoFreshMemory(const QString& path)
{
    std::vector<QByteArray> pieces;
    return readIntoPieces(path, pieces);
}

// A hundred persons with names of everyday length, some of them not ASCII.
void fillHundred()
{
    static const char* const first[] = {"Ján", "Eva", "Mária", "Peter", "Žofia", "Ľubomír"};
    static const char* const last[] = {"Novák", "Kováčová", "Horváth", "Šimková", "Baláž"};
    Form1->clearList();
    Pocet = 0;
    for (int i = 0; i < MaxOsob; ++i) {
        const QByteArray name =
            QByteArray(first[i % 6]) + ' ' + last[i % 5] + ' ' + QByteArray::number(i + 1);
        addPerson(name, QByteArray::number(1930 + i % 90), i % 2 == 0, i % 3 == 0, i % 4 == 0);
    }
}

// A hundred persons whose long names make their diary about size bytes.
void fillHundredLong(qint64 size)
{
    Form1->clearList();
    Pocet = 0;
    const QByteArray name(size / MaxOsob - 24, 'n'); // 24: the other four lines of each
    for (int i = 0; i < MaxOsob; ++i)
        addPerson(name, "1990", i % 2 == 0, i % 3 == 0, i % 4 == 0);
}

// The save of "Uloz": only over the file seen at the name, its content digested.
void saveOverSeen(const QString& path)
{
    saveDiaryOver(path, ExpectedFile::seen(currentStamp(path)));
}

// A diary of a hundred persons whose long names make it size bytes in all.
bool writeBigDiary(const QString& path, qint64 size)
{
    const QByteArray rest = "\r\n1990\r\nzena\r\nano\r\nnie\r\n";
    QByteArray name(size / MaxOsob - rest.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < name.size(); ++i)
        name[i] = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ"[i * 7919 % 53];
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    for (int i = 0; i < MaxOsob; ++i) {
        // The last name takes up what the division left over.
        const qsizetype extra = i == MaxOsob - 1 ? size % MaxOsob : 0;
        if (file.write(name) != name.size() || file.write(QByteArray(extra, 'z')) != extra ||
            file.write(rest) != rest.size())
            return false;
    }
    return file.size() == size;
}

void timeRead(benchmark::State& state, const std::string& name, const QString* path)
{
    const qint64 expected = fileSize(*path);
    const long faults = minorFaults();
    for (auto _ : state) {
        if (plainRead(*path) != expected) {
            fail(state, name, "short read");
            break;
        }
    }
    countFaults(state, faults);
    state.SetBytesProcessed(state.iterations() * expected);
}

// The least a repeated load must do: the file read into the hundred pieces the run before
// left, as a load reads each name into the memory its slot holds.
void timeReadIntoHeld(benchmark::State& state, const std::string& name, const QString* path)
{
    static std::vector<QByteArray> pieces; // held for the whole process, like the table
    const qint64 expected = fileSize(*path);
    const long faults = minorFaults();
    for (auto _ : state) {
        if (readIntoPieces(*path, pieces) != expected) {
            fail(state, name, "short read");
            break;
        }
    }
    countFaults(state, faults);
    state.SetBytesProcessed(state.iterations() * expected);
}

void timeWrite(benchmark::State& state, const std::string& name, const QString* path,
               void (*write)(const QString&), qint64 longNamesSize = 0)
{
    if (longNamesSize > 0)
        fillHundredLong(longNamesSize);
    else
        fillHundred();
    const long faults = minorFaults();
    try {
        for (auto _ : state)
            write(*path);
    } catch (const DiaryError& e) {
        fail(state, name, e.what());
    }
    countFaults(state, faults);
    state.SetBytesProcessed(state.iterations() * fileSize(*path));
}

void timeLoad(benchmark::State& state, const std::string& name, const QString* path)
{
    const long faults = minorFaults();
    try {
        for (auto _ : state) {
            if (!loadDiary(*path) || Pocet != MaxOsob) {
                fail(state, name, "the diary did not load whole");
                break;
            }
        }
    } catch (const DiaryError& e) {
        fail(state, name, e.what());
    }
    countFaults(state, faults);
    state.SetBytesProcessed(state.iterations() * fileSize(*path));
}

// What telling contents apart adds to a load or a save: the digest alone, over bytes held in
// memory, given in the pieces a load reads.
void timeDigest(benchmark::State& state, const std::string&, qint64 size)
{
    const QByteArray bytes(size, 'd');
    constexpr qsizetype Piece = FileBufferSize;
    for (auto _ : state) {
        ContentDigest digest;
        for (qsizetype at = 0; at < bytes.size(); at += Piece)
            digest.write(QByteArrayView(bytes).sliced(at, qMin(Piece, bytes.size() - at)));
        benchmark::DoNotOptimize(digest.result());
    }
    state.SetBytesProcessed(state.iterations() * size);
}

struct FirstLoad
{
    bool measured = false;
    bool peakReset = false;
    double freshReadSeconds = 0;
    long freshReadFaults = 0;
    double seconds = 0;
    long faults = 0;
    long before = 0; // VmRSS before the load, KiB
    long peak = 0;   // VmHWM during it
    long after = 0;  // VmRSS once loaded
    qint64 names = 0;
    qint64 capacity = 0;
};

// What a user meets: the first load in a process, into memory the process never had, next to
// the least such a load must cost. Done before any benchmark, while the table is still empty.
FirstLoad measureFirstLoad()
{
    FirstLoad m;
    m.before = statusKib("VmRSS");
    m.peakReset = resetPeak();
    long faults = minorFaults();
    double start = now();
    try {
        if (!loadDiary(bigDiaryPath) || Pocet != MaxOsob)
            return m;
    } catch (const DiaryError&) {
        return m;
    }
    m.seconds = now() - start;
    m.faults = minorFaults() - faults;
    m.peak = statusKib("VmHWM");
    m.after = statusKib("VmRSS");
    for (int i = 1; i <= Pocet; ++i) {
        m.names += Osoby[i].Meno.size();
        m.capacity += Osoby[i].Meno.capacity();
    }

    // After the load, which keeps its memory, so that neither inherits pages from the other.
    faults = minorFaults();
    start = now();
    if (readIntoFreshMemory(bigDiaryPath) != BigFileSize)
        return m;
    m.freshReadSeconds = now() - start;
    m.freshReadFaults = minorFaults() - faults;
    m.measured = m.before >= 0 && m.peak >= 0 && m.after >= 0;
    return m;
}

// From here on freed memory stays with the process, so that a repeated load times its own work
// rather than however the allocator happened to hand pages back to the kernel and fetch them
// again; on virtual machines a fresh page can cost more than copying it.
void keepFreedMemory()
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
#endif
}

// Shows the usual table and keeps each benchmark's mean wall time per iteration, from its runs
// or, when only aggregates are reported, from their mean.
class CollectingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.iterations == 0)
                continue;
            const double perIteration = run.real_accumulated_time / double(run.iterations);
            const std::string& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Iteration) {
                auto& [sum, count] = iterationRuns[name];
                sum += perIteration;
                ++count;
            } else if (run.aggregate_name == "mean") {
                aggregateMeans[name] = perIteration;
            }
        }
    }

    // Seconds, or -1 when the benchmark did not run or failed.
    double mean(const std::string& name) const
    {
        if (failed.count(name))
            return -1;
        if (const auto runs = iterationRuns.find(name); runs != iterationRuns.end())
            return runs->second.first / runs->second.second;
        if (const auto mean = aggregateMeans.find(name); mean != aggregateMeans.end())
            return mean->second;
        return -1;
    }

private:
    std::map<std::string, std::pair<double, int>> iterationRuns;
    std::map<std::string, double> aggregateMeans;
};

void printRatio(const char* what, double time, const char* baselineWhat, double baseline)
{
    if (time <= 0 || baseline <= 0)
        return;
    std::printf("  %-22s %12.1f us   %-16s %12.1f us   ratio %8.2f\n", what, time * 1e6,
                baselineWhat, baseline * 1e6, time / baseline);
}

void printRatio(const CollectingReporter& reporter, const char* what, const std::string& name,
                const std::string& baseline, const char* baselineWhat = "plain read")
{
    printRatio(what, reporter.mean(name), baselineWhat, reporter.mean(baseline));
}

void printFirstLoad(const FirstLoad& m)
{
    std::printf("\nFirst load of the 64 MiB diary in this process:\n");
    if (!m.measured) {
        std::printf("  not measured (the load failed or /proc/self/status is missing)\n");
        return;
    }
    printRatio("load", m.seconds, "read into fresh", m.freshReadSeconds);
    std::printf("  page faults: load %ld, read into fresh memory %ld\n", m.faults,
                m.freshReadFaults);
    if (!m.peakReset)
        std::printf("  (VmHWM could not be reset: the peak below is the process's so far)\n");
    std::printf("  names held %.1f MiB (capacity %.1f MiB)\n", m.names / 1048576.0,
                m.capacity / 1048576.0);
    std::printf("  VmRSS before %.1f MiB, peak VmHWM %.1f MiB, VmRSS after %.1f MiB\n",
                m.before / 1024.0, m.peak / 1024.0, m.after / 1024.0);
    std::printf("  peak growth %.1f MiB, of which beyond the names' capacity %.1f MiB\n",
                (m.peak - m.before) / 1024.0,
                (m.peak - m.before) / 1024.0 - m.capacity / 1048576.0);
}

void registerAll()
{
    const auto add = [](const std::string& name, auto function, auto... args) {
        benchmark::RegisterBenchmark(name.c_str(), function, name, args...)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    };
    add("save_100", timeWrite, &smallDiaryPath, &saveDiary, qint64(0));
    add("save_over_seen_10MiB", timeWrite, &largeSavePath, &saveOverSeen, LargeSaveSize);
    add("read_save_10MiB", timeRead, &largeSavePath);
    add("read_diary_100", timeRead, &smallDiaryPath);
    add("load_100", timeLoad, &smallDiaryPath);
    add("export_100", timeWrite, &exportPath, &exportDiary, qint64(0));
    add("read_export_100", timeRead, &exportPath);
    add("read_diary_64MiB", timeRead, &bigDiaryPath);
    add("read_into_held_64MiB", timeReadIntoHeld, &bigDiaryPath);
    add("load_64MiB", timeLoad, &bigDiaryPath);
    add("digest_64MiB", timeDigest, BigFileSize);
    add("digest_10MiB", timeDigest, LargeSaveSize);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder: %s\n", qPrintable(folder.errorString()));
        return 1;
    }
    smallDiaryPath = folder.filePath(DiaryFileName);
    exportPath = folder.filePath(ExportFileName);
    bigDiaryPath = folder.filePath(QStringLiteral("big_diar.txt"));
    largeSavePath = folder.filePath(QStringLiteral("large_diar.txt"));
    Form1 = &silentView;

    if (!writeBigDiary(bigDiaryPath, BigFileSize)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(bigDiaryPath));
        return 1;
    }
    const FirstLoad firstLoad = measureFirstLoad();
    keepFreedMemory();
    try {
        fillHundredLong(LargeSaveSize);
        saveDiary(largeSavePath);
        fillHundred();
        saveDiary(smallDiaryPath);
        exportDiary(exportPath);
    } catch (const DiaryError& e) {
        std::fprintf(stderr, "could not prepare the files: %s\n", e.what());
        return 1;
    }

    registerAll();
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nRepeated runs, freed memory kept, against a plain read of the same file (build "
                "type \"%s\"; diar.txt %lld bytes, export.csv %lld bytes, big diary %lld bytes, "
                "large save %lld bytes):\n",
                VAVODADO_BUILD_TYPE, fileSize(smallDiaryPath), fileSize(exportPath),
                fileSize(bigDiaryPath), fileSize(largeSavePath));
    printRatio(reporter, "save, 100 persons", "save_100", "read_diary_100");
    printRatio(reporter, "load, 100 persons", "load_100", "read_diary_100");
    printRatio(reporter, "save over seen, 10 MiB", "save_over_seen_10MiB", "read_save_10MiB");
    printRatio(reporter, "export, 100 persons", "export_100", "read_export_100");
    printRatio(reporter, "load, 64 MiB", "load_64MiB", "read_diary_64MiB");
    printRatio(reporter, "load, 64 MiB", "load_64MiB", "read_into_held_64MiB", "read into held");
    printRatio(reporter, "digest, 64 MiB", "digest_64MiB", "load_64MiB", "load");
    printRatio(reporter, "digest, 10 MiB", "digest_10MiB", "save_over_seen_10MiB", "save");
    printFirstLoad(firstLoad);
    return firstLoad.measured ? 0 : 1;
}
