#include "unit1.h"

#include "accessibility.h"
#include "application.h"
#include "designscale.h"
#include "listtext.h"
#include "listwrap.h"
#include "logoutinhibitor.h"
#include "persons/diaryfile.h"
#include "screenfit.h"
#include "singleline.h"
#include "ui_unit1.h"
#include "unsavedpersons.h"

#include <QCloseEvent>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScopedValueRollback>
#include <QSessionManager>
#include <QTimer>
#include <limits>
#include <utility>

namespace {

const QString Save = QStringLiteral("Uloz");
const QString DontSave = QStringLiteral("Neukladaj");
const QString Load = QStringLiteral("Nacitaj");
const QString Replace = QStringLiteral("Prepis");
const QString Cancel = QStringLiteral("Zrus");

// The error box after the closing question stands apart from the question that named the
// file: its message says which file it is about ("diar.txt: Is a directory"). The runtime's
// four texts of a failed file operation stay exactly as they are everywhere.
FileError namingDiaryFile(const FileError& error)
{
    static const QByteArrayList runtimeTexts = {"File not found", "Access denied", "Disk Full",
                                                "File too large"};
    if (runtimeTexts.contains(error.message()))
        return error;
    return FileError(DiaryFileName.toUtf8() + ": " + error.message());
}

// Alt with a letter is an accelerator's key on every desktop. The window has none of its own,
// and a text input would type the letter: it types nothing.
class AltTypesNothing : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // Ctrl with Alt is AltGr on some keyboards, which types the keyboard's third letters.
        return (key->modifiers() & Qt::AltModifier) && !(key->modifiers() & Qt::ControlModifier) &&
               !key->text().isEmpty();
    }
};

} // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TForm1>()),
      unsavedPersons(
          std::make_unique<UnsavedPersons>(QDir::currentPath(), new LogoutInhibitor(this)))
{
    installAccessibleInterfaces(staticMetaObject.className());
    ui->setupUi(this);
    setGeometry(343, 137, 770, 541); // client area, as designed
    ui->Edit1->setValidator(new SingleLineValidator(ui->Edit1));
    keepYearAsTyped();
    keepAltFromTyping();
    scaleDesignToFont();
    keepWindowOnScreen(this, ui->designArea);
    showFocusFrameOnFocus(ui->Memo1);
    keepCheckedRadioAsTabStop();
    layOutListLinesFast();
    connectHandlers();
    offerTimer = new QTimer(this);
    offerTimer->setSingleShot(true);
    connect(offerTimer, &QTimer::timeout, this, guarded(this, &TForm1::offerLeftPersons));
    ui->Edit1->setFocus();
    Form1 = this;
    setEndingCheck([this] { return mayEnd(); });
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this, &TForm1::commitData);
    runGuarded([this] { FormCreate(); });
}

TForm1::~TForm1()
{
    if (Form1 == this) {
        Form1 = nullptr;
        setEndingCheck({});
    }
}

void TForm1::connectHandlers()
{
    connect(ui->Button1, &QPushButton::clicked, this, guarded(this, &TForm1::Button1Click));
    connect(ui->Button2, &QPushButton::clicked, this, guarded(this, &TForm1::Button2Click));
    connect(ui->Button3, &QPushButton::clicked, this, guarded(this, &TForm1::Button3Click));
    connect(ui->Button4, &QPushButton::clicked, this, guarded(this, &TForm1::Button4Click));
}

// The design grows with a larger application font; captions take the width their text needs
// with this platform's fonts, never less than designed, so none is cut. On a small screen the
// list view narrows no further than a long person's line needs.
void TForm1::scaleDesignToFont()
{
    keepDesignScaledToFont(ui->design,
                           {ui->Label1, ui->Label2, ui->Label3, ui->Label4, ui->RadioButton1,
                            ui->RadioButton2, ui->CheckBox1, ui->CheckBox2},
                           ui->Memo1,
                           QStringLiteral("Osoba číslo 8 Šťastná 1993 Žena Rodina Kamarat"));
}

// Qt gives an editable combo box a completer that fills in the rest of the first matching
// item as the user types, and a line edit that cuts text after 32767 characters; the year
// is to be exactly what was typed or picked.
void TForm1::keepYearAsTyped()
{
    ui->ComboBox1->setCompleter(nullptr);
    ui->ComboBox1->lineEdit()->setMaxLength(std::numeric_limits<int>::max());
}

void TForm1::keepAltFromTyping()
{
    auto* filter = new AltTypesNothing(this);
    ui->Edit1->installEventFilter(filter);
    ui->ComboBox1->installEventFilter(filter);
    ui->ComboBox1->lineEdit()->installEventFilter(filter);
    ui->Memo1->installEventFilter(filter);
}

// The radio pair is one stop in the tab chain: the checked button takes it.
void TForm1::keepCheckedRadioAsTabStop()
{
    const auto update = [this] {
        for (QRadioButton* radio : {ui->RadioButton1, ui->RadioButton2})
            radio->setFocusPolicy(radio->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
    };
    connect(ui->RadioButton1, &QRadioButton::toggled, this, update);
    update();
}

// The list view lays out a whole line at a time, and a name may be a megabyte long. Its lines
// wrap between words, or anywhere while a run too long for that to stay fast is listed
// (ListWrap); Latin text laid out without shaping (no kerning) takes a quarter of the time.
void TForm1::layOutListLinesFast()
{
    listWrap = new ListWrap(ui->Memo1);
    QFont font = ui->Memo1->font();
    font.setStyleStrategy(QFont::PreferNoShaping);
    ui->Memo1->setFont(font);
}

// The name and the rest are shown apart: no character that listViewText() maps spans the two.
// A name too long to show whole is cut (listViewName()); the rest follows it.
void TForm1::appendListLine(QByteArrayView name, QByteArrayView rest)
{
    if (!collecting) {
        listWrap->append(listViewName(name) + listViewText(rest));
        return;
    }
    if (anyCollected)
        collectedLines += QLatin1Char('\n');
    collectedLines += listViewName(name);
    collectedLines += listViewText(rest);
    anyCollected = true;
}

void TForm1::clearList()
{
    collectedLines.clear();
    anyCollected = false;
    ui->Memo1->clear();
}

// Runs work with the lines it lists collected, then appends them to the list view in one
// insertion, also when work throws (before the error box shows). The list view lays out and
// scrolls once per insertion, so line by line a load of long names would take seconds.
template <typename Work> void TForm1::listInOneInsertion(Work&& work)
{
    collecting = true;
    try {
        work();
    } catch (...) {
        showCollectedLines();
        throw;
    }
    showCollectedLines();
}

void TForm1::showCollectedLines()
{
    collecting = false;
    if (anyCollected)
        listWrap->append(collectedLines);
    collectedLines = QString();
    anyCollected = false;
}

void TForm1::clearNameInput()
{
    ui->Edit1->clear();
}

void TForm1::FormCreate()
{
    ui->Memo1->clear();
}

void TForm1::Button1Click()
{
    const QByteArray name = ui->Edit1->text().toUtf8();
    const QByteArray yearText = ui->ComboBox1->currentText().toUtf8();
    const bool man = ui->RadioButton1->isChecked();
    const bool family = ui->CheckBox1->isChecked();
    const bool friends = ui->CheckBox2->isChecked();
    // The new line is laid out while the unsaved persons are written.
    collecting = true;
    try {
        addPerson(name, yearText, man, family, friends);
        diary.personAdded();
        unsavedPersons->follow(diary, [this] { showCollectedLines(); });
    } catch (...) {
        showCollectedLines();
        throw;
    }
    // The next person is typed at once. A click leaves the focus where it was (the button
    // takes it only by Tab), so a refused add gives it back there once the box closes.
    ui->Edit1->setFocus();
}

void TForm1::Button2Click()
{
    if (saveAsking())
        ShowMessage(QStringLiteral("Diar ulozeny - diar.txt"));
}

// Saves over the file at the name, asking first when it holds another diary; false when the
// user declined. When the file changed between the look and the save, nothing was written and
// the save starts again from the name, with a new look (retriedWhileChanged()).
bool TForm1::saveAsking()
{
    try {
        return retriedWhileChanged([this] { return lookAndSave(); });
    } catch (const SavedFileError& error) {
        // The next save asks nothing, nor does one after a restore of the kept persons; the
        // error box shows all the same.
        diary.savedWithLateFailure(error.saved);
        keepUnsavedPersons();
        throw;
    }
}

// One look at the name and the save it leads to; false when the user declined.
bool TForm1::lookAndSave()
{
    const std::optional<FoundFile> found = FoundFile::at(DiaryFileName);
    ExpectedFile expected = diary.unaskedSave();
    if (diary.holdsAnotherDiary(found)) {
        if (Ask(QStringLiteral("Subor diar.txt obsahuje iny diar. Prepisat ho?"), {Replace, Cancel},
                Cancel) != Replace)
            return false;
        expected = ExpectedFile::seen(found->stamp());
    }
    const DiarySave save = saveDiaryOver(DiaryFileName, expected);
    // Another diary came to the name since the look, and nothing was written: the file changed
    // since the look, and the save starts again from the name, where the next look asks.
    if (save.foundAnotherDiary())
        throw FileChangedError();
    diary.cameFrom(*save.saved);
    keepUnsavedPersons();
    return true;
}

void TForm1::Button3Click()
{
    if (diary.loadDropsPersons(currentStamp(DiaryFileName)) &&
        Ask(QStringLiteral("Diar obsahuje neulozene osoby. Nacitanim diar.txt sa stratia."),
            {Load, Cancel}, Cancel) != Load)
        return;
    LoadResult loaded;
    listInOneInsertion([&loaded] { loaded = loadDiaryFile(DiaryFileName); });
    if (!loaded.replacedDiary()) {
        ShowMessage(QStringLiteral("Subor diar.txt nenajdeny."));
        return;
    }
    if (loaded.stopped())
        diary.loadStopped();
    else
        diary.cameFrom(*loaded.file);
    keepUnsavedPersons();
    if (loaded.stopped())
        throwWhyStopped(loaded.end);
}

void TForm1::Button4Click()
{
    exportDiary(ExportFileName);
    ShowMessage(QStringLiteral("Vyexportovane do export.csv"));
}

bool TForm1::mayEnd()
{
    if (askingToEnd)
        return false;
    if (!diary.endingLosesPersons())
        return true;
    const QScopedValueRollback asking(askingToEnd, true);
    const QString answer =
        Ask(QStringLiteral("Diar obsahuje neulozene osoby. Ulozit ich do diar.txt?"),
            {Save, DontSave, Cancel}, Save);
    if (answer == DontSave) {
        diary.endWithoutSaving();
        keepUnsavedPersons();
    }
    return answer == DontSave || (answer == Save && saveBeforeEnding());
}

// The save of "Uloz" without its confirmation. A failure shows the error box, whose Cancel
// goes back to the window, as OK does: the program keeps running with the persons unsaved.
bool TForm1::saveBeforeEnding()
{
    bool saved = false;
    runGuarded(
        [this, &saved] {
            try {
                saved = saveAsking();
            } catch (const FileError& error) {
                throw namingDiaryFile(error);
            }
        },
        CancelInErrorBox::GoesBackUnsaved);
    return saved;
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (mayEnd())
        event->accept();
    else
        event->ignore();
}

// The desktop's logout: asks where the session manager lets programs ask; "Zrus" cancels the
// logout. The session manager ends the program afterwards, or not, as it decides.
void TForm1::commitData(QSessionManager& manager)
{
    if (diary.endingLosesPersons() && manager.allowsInteraction() && !mayEnd())
        manager.cancel();
}

// Whatever ending would lose is kept, and holds the desktop's logout.
void TForm1::keepUnsavedPersons()
{
    unsavedPersons->follow(diary);
}

void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!std::exchange(offered, true))
        offerTimer->start(0);
}

// Once the window shows: the persons programs started in this folder left unsaved when they
// ended. Loaded, they are unsaved persons, from the diar.txt their program had loaded or
// saved; their set is this program's own from then on. A set that fails to load stays for a
// later start.
void TForm1::offerLeftPersons()
{
    if (Pocet > 0)
        return; // never over persons already entered
    std::unique_ptr<LeftPersons> left = unsavedPersons->askWhichToLoad();
    if (!left)
        return;
    LoadEnd end = LoadEnd::Whole;
    listInOneInsertion([&] { end = left->load(); });
    if (end != LoadEnd::Whole) {
        // The set stays for a later start; the persons read before the error are unsaved
        // persons of no file.
        diary.loadStopped();
        if (Pocet > 0)
            diary.personAdded();
        keepUnsavedPersons();
        throwWhyStopped(end);
    }
    diary.restored(left->diary());
    unsavedPersons->adopt(std::move(left));
    keepUnsavedPersons();
}
