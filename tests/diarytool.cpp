// A small command-line front to the diary's files, so that tests can run one save, export or
// load in a process of its own: under strace with injected faults, killed midway, or raced by
// another process.
//
// Usage: diarytool save|saveover|export|load|keep FILE [PERSONS [NAME_BYTES]]
//   The table first holds PERSONS persons (default 2), each named by its number and 'x's up to
//   NAME_BYTES bytes. saveover saves only over the file that was at FILE when the tool started.
//   Prints the outcome ("ok", "not found" or the error message) on its first line, then the
//   table (the persons' diary records, as saved), and exits 0 on "ok", 3 on an error that came
//   once the new content was at the name (SavedFileError), 1 otherwise.
//   keep keeps the unsaved persons as "Pridaj" does for a program started in the folder FILE,
//   once for each person added, the first alone to all PERSONS; after each, it prints that
//   keep's outcome on a line of its own at once, then lists the sets' folders in the state
//   folder as "set: <name>" and exits 0.

#include "kept/keptpersons.h"
#include "kept/statefolder.h"
#include "persons/diaryfile.h"
#include "persons/errors.h"
#include "recordingview.h"

#include <QByteArray>
#include <QDir>
#include <cstdio>
#include <cstring>
#include <exception>

namespace {

void fillTable(int persons, qsizetype nameBytes)
{
    Pocet = 0;
    for (int i = 1; i <= persons; ++i) {
        QByteArray name = QByteArray::number(i);
        if (name.size() < nameBytes)
            name += QByteArray(nameBytes - name.size(), 'x');
        Osoby[++Pocet] = {name, 1900 + i, i % 2 == 0, i % 3 == 0, i % 5 == 0};
    }
}

QByteArray run(const char* action, const QString& file)
{
    if (std::strcmp(action, "save") == 0)
        saveDiary(file);
    else if (std::strcmp(action, "saveover") == 0)
        saveDiaryOver(file, currentStamp(file));
    else if (std::strcmp(action, "export") == 0)
        exportDiary(file);
    else if (std::strcmp(action, "load") == 0)
        return loadDiary(file) ? "ok" : "not found";
    else
        return "unknown action";
    return "ok";
}

// See the top.
int keepEach(const QString& folder)
{
    const int persons = Pocet;
    KeptPersons kept(folder);
    for (int added = 1; added <= persons; ++added) {
        Pocet = added;
        QByteArray outcome = "ok";
        try {
            kept.keep(std::nullopt);
        } catch (const DiaryError& error) {
            outcome = error.message();
        }
        std::printf("%s\n", outcome.constData());
        std::fflush(stdout);
    }
    const QDir state(StateFolder::path());
    for (const QString& name :
         state.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        std::printf("set: %s\n", name.toUtf8().constData());
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 3 || argc > 5) {
        std::fputs("usage: diarytool save|saveover|export|load|keep FILE [PERSONS [NAME_BYTES]]\n",
                   stderr);
        return 2;
    }
    RecordingView view;
    Form1 = &view;
    fillTable(argc > 3 ? std::atoi(argv[3]) : 2, argc > 4 ? std::atoll(argv[4]) : 0);
    if (std::strcmp(argv[1], "keep") == 0)
        return keepEach(QString::fromLocal8Bit(argv[2]));
    QByteArray outcome;
    int failure = 1;
    try {
        outcome = run(argv[1], QString::fromLocal8Bit(argv[2]));
    } catch (const SavedFileError& error) {
        outcome = error.message();
        failure = 3;
    } catch (const DiaryError& error) {
        outcome = error.message();
    } catch (const std::exception& error) {
        outcome = error.what();
    }
    QByteArray out = outcome + '\n';
    for (int i = 1; i <= Pocet; ++i)
        out += diaryRecord(Osoby[i]);
    std::fwrite(out.constData(), 1, std::size_t(out.size()), stdout);
    return outcome == "ok" ? 0 : failure;
}
