#pragma once

// The main window: the inputs of one person, the list view of the diary and the four buttons.
// The design lives in unit1.ui; the handlers read the controls and call the diary, and the
// diary reaches back through the DiaryView this form implements (registered in Form1).
// Every way that would lose persons the user entered asks first: the rule of what is unsaved
// and which file the diary came from is DiaryState's; mayEnd() is the one way out. Every other
// way the program ends (a signal, a logout, a crash) finds unsaved persons kept in the user's
// state folder (UnsavedPersons), which the next start in the same folder offers.

#include "persons/diarystate.h"
#include "persons/osoba.h"

#include <QWidget>
#include <memory>

class ListWrap;
class QSessionManager;
class QTimer;
class UnsavedPersons;

namespace Ui {
class TForm1;
}

class TForm1 : public QWidget, public DiaryView
{
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    void appendListLine(QByteArrayView name, QByteArrayView rest) override;
    void clearList() override;
    void clearNameInput() override;

    // Whether the program may end now: with unsaved persons it asks, and saves when told to.
    // Entered again while it asks (another close while the question is open), it keeps the
    // program running.
    bool mayEnd();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();

    bool saveAsking();
    bool lookAndSave();
    bool saveBeforeEnding();
    void commitData(QSessionManager& manager);

    void keepUnsavedPersons();
    void offerLeftPersons();

    void connectHandlers();
    void scaleDesignToFont();
    void keepCheckedRadioAsTabStop();
    void keepYearAsTyped();
    void keepAltFromTyping();
    void layOutListLinesFast();

    template <typename Work> void listInOneInsertion(Work&& work);
    void showCollectedLines();

    std::unique_ptr<Ui::TForm1> ui;
    DiaryState diary;
    bool askingToEnd = false;
    ListWrap* listWrap = nullptr; // owned by the list view
    // While a load runs, the lines it lists wait here, joined by line ends, to be inserted
    // into the list view at once.
    bool collecting = false;
    bool anyCollected = false;
    QString collectedLines;
    // Unsaved persons outlive the program: kept, and by a held logout.
    std::unique_ptr<UnsavedPersons> unsavedPersons;
    // Offers the persons a program left once the window first shows.
    QTimer* offerTimer = nullptr; // a child
    bool offered = false;
};
