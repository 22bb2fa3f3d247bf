#pragma once

// Answers the message boxes that the window opens, the way a user would, and records what
// each showed.

#include <QMessageBox>
#include <QObject>
#include <QTimer>
#include <functional>

struct SeenBox
{
    QString title;
    QString text;
    QString informativeText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::TextFormat textFormat = Qt::AutoText;
    QList<QMessageBox::StandardButton> buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

class BoxAnswerer : public QObject
{
    Q_OBJECT

public:
    enum Answer { PressOk, PressCancel, PressEscape, CloseBox };

    // Every box that opens from now on is answered with answer.
    explicit BoxAnswerer(Answer answer = PressOk);

    QList<SeenBox> seen;
    // Called while each box is open, before it is answered.
    std::function<void()> whileOpen;

private:
    void answerOpenBox();

    Answer answer;
    QTimer poll;
};
