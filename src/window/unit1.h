#pragma once

// The main window: the inputs of one person, the list view of the diary and the four buttons.
// The design lives in unit1.ui; the handlers read the controls and call the diary, and the
// diary reaches back through the DiaryView this form implements (registered in Form1).

#include "osoba.h"

#include <QWidget>
#include <memory>

class ListWrap;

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

private:
    void FormCreate();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();

    void connectHandlers();
    void scaleDesignToFont();
    void keepCheckedRadioAsTabStop();
    void keepYearAsTyped();
    void layOutListLinesFast();

    template <typename Work> void listInOneInsertion(Work&& work);
    void showCollectedLines();

    std::unique_ptr<Ui::TForm1> ui;
    ListWrap* listWrap = nullptr; // owned by the list view
    // While a load runs, the lines it lists wait here, joined by line ends, to be inserted
    // into the list view at once.
    bool collecting = false;
    bool anyCollected = false;
    QString collectedLines;
};
