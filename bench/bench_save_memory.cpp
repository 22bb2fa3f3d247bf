// Peak memory of a save and of an export whose table holds one 50 MiB name.
//
// Each operation runs in its own child process, so that neither inherits the other's pages:
// the child fills the name, resets its peak (VmHWM) to what it holds then, writes the file and
// reports the new peak. The figure that matters is the growth of the peak during the write,
// set against the table's size: a writer that streams the table through a fixed buffer grows
// by that buffer only.

#include "persons/diaryfile.h"
#include "persons/errors.h"
#include "persons/osoba.h"
#include "procstatus.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr qsizetype NameSize = qsizetype{50} * 1024 * 1024;

class SilentView : public DiaryView
{
public:
    void appendListLine(QByteArrayView, QByteArrayView) override {}
    void clearList() override {}
    void clearNameInput() override {}
};

struct Figures
{
    long beforeName = -1;  // VmRSS before the name was made, KiB
    long beforeWrite = -1; // VmRSS with the name in the table
    long peak = -1;        // VmHWM during the write
    char error[200] = {};
};

Figures measureInThisProcess(void (*write)(const QString&), const QString& path)
{
    Figures f;
    SilentView view;
    Form1 = &view;
    f.beforeName = statusKib("VmRSS");
    Osoby[1].Meno = QByteArray(NameSize, 'n');
    Osoby[1].RokNar = 1990;
    Pocet = 1;
    f.beforeWrite = statusKib("VmRSS");
    if (!resetPeak())
        std::snprintf(f.error, sizeof f.error, "VmHWM cannot be reset");
    try {
        write(path);
    } catch (const DiaryError& e) {
        std::snprintf(f.error, sizeof f.error, "%s", e.what());
    }
    f.peak = statusKib("VmHWM");
    return f;
}

// Runs the write in a child process and collects its figures through a pipe.
bool measureInChild(void (*write)(const QString&), const QString& path, Figures& figures)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return false;
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        ::close(channel[0]);
        const Figures f = measureInThisProcess(write, path);
        const bool sent = ::write(channel[1], &f, sizeof f) == ssize_t(sizeof f);
        _exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    const bool received = ::read(channel[0], &figures, sizeof figures) == ssize_t(sizeof figures);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return received && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void report(const char* what, const Figures& f)
{
    if (f.error[0] != '\0') {
        std::printf("  %-7s failed: %s\n", what, f.error);
        return;
    }
    const double mib = 1024.0;
    const double table = double(NameSize) / 1048576.0;
    const double growth = double(f.peak - f.beforeWrite) / mib;
    std::printf("  %-7s VmRSS before the name %7.1f MiB, with it %7.1f MiB, peak VmHWM %7.1f MiB; "
                "peak over the table %6.2f times the table, growth while writing %7.1f MiB\n",
                what, double(f.beforeName) / mib, double(f.beforeWrite) / mib, double(f.peak) / mib,
                double(f.peak - f.beforeName) / mib / table, growth);
}

} // namespace

int main()
{
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    std::printf("Peak memory writing one %lld MiB name (each in a fresh child process):\n",
                static_cast<long long>(NameSize / 1048576));
    const struct
    {
        const char* what;
        void (*write)(const QString&);
        QString path;
    } runs[] = {{"save", &saveDiary, folder.filePath(DiaryFileName)},
                {"export", &exportDiary, folder.filePath(ExportFileName)}};
    bool allMeasured = true;
    for (const auto& run : runs) {
        Figures figures;
        if (!measureInChild(run.write, run.path, figures)) {
            std::printf("  %-7s not measured: the child process failed\n", run.what);
            allMeasured = false;
            continue;
        }
        report(run.what, figures);
        allMeasured = allMeasured && figures.error[0] == '\0';
    }
    return allMeasured ? 0 : 1;
}
