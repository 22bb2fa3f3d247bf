// Times "Nacitaj" on the real window, on the offscreen platform: the load, the listing and the
// paint that follows, for diaries of growing size (so that the time per listed character shows
// whether it grows with the length of a line) and for the hard cases: long names with and
// without blanks, one very long name, and an 8 GiB file that must be refused. The list view lays
// out only the lines it shows, so after the paint it times a scroll to the start and back to the
// end, and then the layout of every line not yet laid out (what scrolling through the whole list
// adds), and the mean of a few steps of the scroll bar, each with its paint. After a load it
// also times typing into the list view. Each row shows the growth of the peak resident memory
// (VmHWM) during the load, listing and paint. A name longer than the list view shows whole is
// listed cut, so no line of a loaded diary is much longer than 32,767 characters.
//
// Usage: bench_list [--no-typing] [CASE...]   runs the cases whose names contain one of the
// words given, or all; --no-typing leaves out the typing, which takes minutes per key where a
// list line is megabytes long. Prints one row per case; nothing here
// fails on time. Build with -DCMAKE_BUILD_TYPE=Release for figures that mean anything.

#include "listwrap.h"
#include "persons/diaryfile.h"
#include "persons/osoba.h"
#include "procstatus.h"
#include "unit1.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Ordinary words: seven letters and a blank.
constexpr qsizetype WordLength = 8;

// A name of length bytes: letters, with a blank ending every run of run bytes (none for 0).
QByteArray makeName(qsizetype length, qsizetype run)
{
    QByteArray name(length, Qt::Uninitialized);
    for (qsizetype i = 0; i < length; ++i)
        name[i] = run > 0 && i % run == run - 1 ? ' ' : char('a' + i * 7 % 26);
    return name;
}

QByteArray person(const QByteArray& name)
{
    return name + "\r\n1990\r\nzena\r\nano\r\nnie\r\n";
}

// The listed line of person(): the name and " 1990 Žena Rodina".
constexpr qsizetype LineSuffix = 17;

bool writeDiary(const QByteArray& persons)
{
    QFile file(DiaryFileName);
    return file.open(QIODevice::WriteOnly) && file.write(persons) == persons.size();
}

// count persons whose lines are listedChars characters together.
bool writeListing(qsizetype listedChars, int count, bool words)
{
    const QByteArray name = makeName(listedChars / count - LineSuffix, words ? WordLength : 0);
    QByteArray persons;
    for (int i = 0; i < count; ++i)
        persons += person(name);
    return writeDiary(persons);
}

bool writeOrdinary()
{
    static const char* const first[] = {"Ján", "Eva", "Mária", "Peter", "Žofia", "Ľubomír"};
    static const char* const last[] = {"Novák", "Kováčová", "Horváth", "Šimková", "Baláž"};
    QByteArray persons;
    for (int i = 0; i < MaxOsob; ++i)
        persons +=
            person(QByteArray(first[i % 6]) + ' ' + last[i % 5] + ' ' + QByteArray::number(i + 1));
    return writeDiary(persons);
}

bool writeSparse(qint64 size)
{
    QFile file(DiaryFileName);
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

// Answers every message box with OK and keeps its text.
class BoxCloser : public QObject
{
public:
    BoxCloser()
    {
        connect(&poll, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            texts << box->text();
            box->button(QMessageBox::Ok)->click();
        });
        poll.start(1);
    }
    QStringList texts;

private:
    QTimer poll;
};

// Counts the paints of a widget.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

struct Case
{
    std::string name;
    std::function<bool()> write;
};

double ms(qint64 nanoseconds)
{
    return double(nanoseconds) / 1e6;
}

// Scrolls the list view to value and waits for the paint that follows; gives the nanoseconds.
qint64 timeScroll(QPlainTextEdit* memo, int value)
{
    QElapsedTimer timer;
    timer.start();
    memo->verticalScrollBar()->setValue(value);
    QCoreApplication::processEvents();
    return timer.nsecsElapsed();
}

// Steps the list view's scroll bar up a line steps times from where it is, each step followed by
// its paint, then a page; gives the mean milliseconds per step.
double timeScrollSteps(QPlainTextEdit* memo)
{
    constexpr int Steps = 5;
    QScrollBar* bar = memo->verticalScrollBar();
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < Steps; ++i) {
        bar->triggerAction(i + 1 < Steps ? QAbstractSlider::SliderSingleStepSub
                                         : QAbstractSlider::SliderPageStepSub);
        QCoreApplication::processEvents();
    }
    return ms(timer.nsecsElapsed()) / Steps;
}

// Lays out every line that is not laid out yet: what scrolling through the whole list costs
// beyond the lines seen so far. Gives the nanoseconds.
qint64 timeWholeLayout(QPlainTextEdit* memo)
{
    QElapsedTimer timer;
    timer.start();
    QAbstractTextDocumentLayout* layout = memo->document()->documentLayout();
    for (QTextBlock block = memo->document()->begin(); block.isValid(); block = block.next())
        layout->blockBoundingRect(block);
    return timer.nsecsElapsed();
}

// Types a few letters at the text cursor's place, each followed by its paint; gives the mean
// milliseconds per key.
double timeTyping(QPlainTextEdit* memo)
{
    constexpr int Keys = 5;
    memo->setFocus();
    QCoreApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < Keys; ++i) {
        QTest::keyClick(memo, Qt::Key_A);
        QCoreApplication::processEvents();
    }
    return ms(timer.nsecsElapsed()) / Keys;
}

void runCase(const Case& c, bool typing)
{
    if (!c.write()) {
        std::printf("%-28s could not write the file\n", c.name.c_str());
        return;
    }
    Pocet = 0;
    TForm1 form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) {
        std::printf("%-28s the window was not shown\n", c.name.c_str());
        return;
    }
    auto* memo = form.findChild<QPlainTextEdit*>(QStringLiteral("Memo1"));
    auto* load = form.findChild<QPushButton*>(QStringLiteral("Button3"));
    PaintCounter counter;
    memo->viewport()->installEventFilter(&counter);
    BoxCloser boxes;
    QCoreApplication::processEvents();

    const long rssBefore = statusKib("VmRSS");
    const bool peakReset = resetPeak();
    QElapsedTimer timer;
    timer.start();
    load->click();
    const qint64 loaded = timer.nsecsElapsed();
    QCoreApplication::processEvents(); // the paint the load asked for
    const qint64 painted = timer.nsecsElapsed();
    const long peak = statusKib("VmHWM");

    const QString text = memo->toPlainText();
    const qsizetype lines = memo->blockCount() - (text.isEmpty() ? 1 : 0);
    const qsizetype chars = text.size() - qMax<qsizetype>(0, lines - 1);
    std::printf("%-28s %9lld chars %4lld lines  load+list %9.1f ms  paint %7.1f ms  "
                "total %9.1f ms  %8.1f ns/char  paints %d",
                c.name.c_str(), static_cast<long long>(chars), static_cast<long long>(lines),
                ms(loaded), ms(painted - loaded), ms(painted),
                chars > 0 ? double(painted) / double(chars) : 0.0, counter.paints);
    // A load leaves the end in view; the start and every line between are laid out on demand.
    const qint64 toStart = timeScroll(memo, 0);
    const qint64 toEnd = timeScroll(memo, memo->verticalScrollBar()->maximum());
    const double step = timeScrollSteps(memo);
    const qint64 wholeLayout = timeWholeLayout(memo);
    std::printf("  wrap %s  scroll to start %.1f ms, to end %.1f ms, step %.1f ms, rest laid out "
                "%.1f ms",
                memo->wordWrapMode() == QTextOption::WrapAnywhere ? "anywhere" : "words",
                ms(toStart), ms(toEnd), step, ms(wholeLayout));
    std::printf("  memory +%.0f MiB (peak %.0f MiB%s)", double(peak - rssBefore) / 1024.0,
                double(peak) / 1024.0, peakReset ? "" : ", VmHWM not reset");
    if (!boxes.texts.isEmpty())
        std::printf("  box \"%s\"", qPrintable(boxes.texts.join(QStringLiteral("\", \""))));
    if (typing) {
        const double atStart = timeTyping(memo);
        memo->moveCursor(QTextCursor::End);
        const double atEnd = timeTyping(memo);
        std::printf("  typing %.1f ms/key at the start, %.1f at the end", atStart, atEnd);
    }
    std::printf("\n");
    std::fflush(stdout);
}

// Loads fonts and everything else a first window needs, so that the first case does not pay it.
void warmUp()
{
    if (!writeOrdinary())
        return;
    TForm1 form;
    form.show();
    if (QTest::qWaitForWindowExposed(&form))
        form.findChild<QPushButton*>(QStringLiteral("Button3"))->click();
    QCoreApplication::processEvents();
}

std::vector<Case> allCases()
{
    std::vector<Case> cases;
    for (const qsizetype chars : {10'000, 100'000, 1'000'000, 4'000'000}) {
        for (const bool words : {true, false}) {
            const std::string name =
                "linear_" + std::to_string(chars) + (words ? "_words" : "_unbroken");
            cases.push_back({name, [=] { return writeListing(chars, MaxOsob, words); }});
        }
    }
    const auto names = [](qsizetype length, int count, qsizetype run) {
        return [=] {
            QByteArray persons;
            for (int i = 0; i < count; ++i)
                persons += person(makeName(length, run));
            return writeDiary(persons);
        };
    };
    cases.push_back({"ordinary_100", writeOrdinary});
    // About the longest runs that the list view still wraps between words: its slowest
    // wrapping. Short of ListWrap::LongRun by the year, as the name's last run joins it.
    constexpr qsizetype LongestRun = ListWrap::LongRun - 8;
    const std::string longestRuns = "_runs" + std::to_string(LongestRun);
    cases.push_back({"names_100x10000", names(10'000, 100, 0)});
    cases.push_back({"names_100x32767_words", names(32'767, 100, WordLength)});
    cases.push_back({"names_100x32767" + longestRuns, names(32'767, 100, LongestRun)});
    cases.push_back({"names_100x32767_unbroken", names(32'767, 100, 0)});
    cases.push_back({"name_256KiB", names(256 * 1024, 1, 0)});
    cases.push_back({"name_1MiB", names(1024 * 1024, 1, 0)});
    cases.push_back({"name_1MiB_words", names(1024 * 1024, 1, WordLength)});
    cases.push_back({"name_1MiB" + longestRuns, names(1024 * 1024, 1, LongestRun)});
    // The largest file a load takes: one name of all its bytes but the other four lines.
    cases.push_back({"name_at_size_limit", names(MaxDiaryFileSize - person("").size(), 1, 0)});
    // The same bytes in 100 names, each as long as the limit leaves it.
    cases.push_back({"names_100_at_size_limit",
                     names(MaxDiaryFileSize / MaxOsob - person("").size(), MaxOsob, 0)});
    cases.push_back({"sparse_2GiB", [] { return writeSparse(qint64(2) << 30); }});
    cases.push_back({"sparse_8GiB", [] { return writeSparse(qint64(8) << 30); }});
    return cases;
}

bool selected(const std::string& name, const QStringList& words)
{
    if (words.isEmpty())
        return true;
    for (const QString& word : words) {
        if (QString::fromStdString(name).contains(word))
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList words = QCoreApplication::arguments();
    words.removeFirst();
    const bool typing = !words.removeAll(QStringLiteral("--no-typing"));

    QTemporaryDir folder;
    if (!folder.isValid() || !QDir::setCurrent(folder.path())) {
        std::fprintf(stderr, "no temporary folder: %s\n", qPrintable(folder.errorString()));
        return 1;
    }
    std::printf("Nacitaj on the offscreen window (build type \"%s\"); the time is the load, the "
                "listing and the paint\n",
                VAVODADO_BUILD_TYPE);
    warmUp();
    for (const Case& c : allCases()) {
        if (selected(c.name, words))
            runCase(c, typing);
    }
    QFile::remove(DiaryFileName);
    return 0;
}
