#pragma once

// Answers the message boxes that the window opens, the way a user would, and records what
// each showed. A box is unexpected where its reply names a button the box does not have, or
// where no BoxAnswerer is alive to answer it (runWindowTests() watches for those): it fails the
// test at once with the box's text and ends the test executable (failTestsHere()), rather than
// being closed, which would count as Cancel and might end the program and the tests with it.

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
    // The buttons' texts, and which of them Enter and Esc press (empty: none).
    QStringList buttonTexts;  // without the accelerators' marks
    QStringList accelerators; // each button's, as text: "Alt+N"
    QString defaultText;
    QString escapeText;
    QRect frame; // on the screen
};

class BoxAnswerer : public QObject
{
    Q_OBJECT

public:
    enum Answer { PressOk, PressCancel, PressEscape, CloseBox, PressEnter, PressButton, TypeKeys };

    // One box's answer: one of the above, or a click on the button with this text, or keys
    // typed into the box (a box they leave open takes the next reply, and is seen again).
    struct Reply
    {
        Reply(Answer answer) : answer(answer) {}
        Reply(const char* button) : answer(PressButton), button(QString::fromUtf8(button)) {}
        Reply(const QString& button) : answer(PressButton), button(button) {}
        static Reply typing(const QString& keys);
        // A reply as a child process's command line names it: "Ok", "Cancel", "Esc",
        // "Enter", "close", "keys=Alt+Z", or a button's text.
        static Reply fromWord(const QString& word);
        Answer answer;
        QString button;
    };

    // Every box that opens from now on is answered with answer.
    explicit BoxAnswerer(Answer answer = PressOk);
    // The boxes that open from now on are answered with replies in turn, then with then.
    explicit BoxAnswerer(const QList<Reply>& replies, Answer then = PressOk);
    ~BoxAnswerer() override;

    // Whether any BoxAnswerer is alive to answer a box that opens now.
    static bool anyAlive();

    QList<SeenBox> seen;
    // Called while each box is open, before it is answered.
    std::function<void()> whileOpen;

private:
    void answerOpenBox();

    QList<Reply> replies;
    Answer then;
    QTimer poll;
};
