/*
 * Answers message boxes from a timer and fails the test at those nobody answers. Each BoxAnswerer
 * polls for the active modal box, records it in seen, calls whileOpen and then acts on the next
 * reply. BoxWatcher, alive while runWindowTests() runs, sees boxes through an event filter on the
 * application, so the QApplication must exist by then. The two meet in answerersAlive, which tells
 * the watcher whether a box that shows has an answerer.
 */
#include "boxes.h"

#include "application.h"
#include "testmain.h"

#include <QApplication>
#include <QHash>
#include <QKeySequence>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace {

int answerersAlive = 0;

// A button's caption as the user reads it: without the mark of its accelerator.
QString caption(const QAbstractButton* button)
{
    QString text = button->text();
    // Removing the mark at i moves the next character to i, and ++i then passes it unread, which
    // keeps the second "&" of a pair: "R&&D &Now" becomes "R&D Now".
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&'))
            text.remove(i, 1); // "&&" leaves one "&", stepped over
    }
    return text;
}

[[noreturn]] void unexpectedBox(const QMessageBox* box, const QString& missingButton)
{
    failTestsHere(QStringLiteral("A box the test did not expect, without the button %1 that the "
                                 "test's reply names: \"%2\"")
                      .arg(missingButton, box->text()));
}

// Fails the test at a box that opens while no BoxAnswerer is alive, at a box whose modal loop
// ended without an answer (QCoreApplication::exit() ends every running loop, and from then on
// each box's loop returns at once, unanswered), and where the program ends itself.
class BoxWatcher : public QObject
{
public:
    BoxWatcher()
    {
        qApp->installEventFilter(this);
        setProgramEnding([this] {
            failTestsHere(QStringLiteral("The program ended here, after the box \"%1\"").arg(last));
        });
    }
    // The handler holds this, so it is taken back before the watcher goes; Qt drops the event
    // filter by itself.
    ~BoxWatcher() override { setProgramEnding({}); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* box = qobject_cast<QMessageBox*>(watched))
                opened(box);
        return false;
    }

private:
    void opened(QMessageBox* box)
    {
        last = box->text();
        if (!BoxAnswerer::anyAlive())
            failTestsHere(
                QStringLiteral("A box opened where the test set up no answer: \"%1\"").arg(last));
        // A box still waiting for its answer can be shown again; it then gets no second pair of
        // connections, only its text brought up to date.
        if (!unanswered.contains(box)) {
            connect(box, &QDialog::finished, this, [this, box] { unanswered.remove(box); });
            connect(box, &QObject::destroyed, this, [this, box] { gone(box); });
        }
        unanswered.insert(box, last);
    }

    // Runs from ~QObject(), when the QMessageBox part is gone: the pointer serves only as a key,
    // and the text comes from the table. An answered box was already removed at finished.
    void gone(QObject* box)
    {
        if (unanswered.contains(box))
            failTestsHere(QStringLiteral("The box \"%1\" went away unanswered: its event loop was "
                                         "ended from outside (QCoreApplication::exit())")
                              .arg(unanswered.value(box)));
    }

    QString last; // the text of the box shown last
    QHash<QObject*, QString> unanswered;
};

} // namespace

int runWindowTests(QObject* test, int argc, char** argv)
{
    BoxWatcher watcher;
    return runTests(test, argc, argv);
}

BoxAnswerer::BoxAnswerer(Answer answer) : BoxAnswerer({}, answer) {}

BoxAnswerer::BoxAnswerer(const QList<Reply>& replies, Answer then) : replies(replies), then(then)
{
    ++answerersAlive;
    connect(&poll, &QTimer::timeout, this, &BoxAnswerer::answerOpenBox);
    // The timer fires inside the box's own modal loop, so the answer arrives while the code that
    // opened the box still waits in it.
    poll.start(5);
}

BoxAnswerer::~BoxAnswerer()
{
    --answerersAlive;
}

bool BoxAnswerer::anyAlive()
{
    return answerersAlive > 0;
}

void BoxAnswerer::answerOpenBox()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    SeenBox record;
    record.title = box->windowTitle();
    record.text = box->text();
    record.informativeText = box->informativeText();
    record.icon = box->icon();
    record.textFormat = box->textFormat();
    // A button that is not a standard one is recorded as NoButton, so buttons, buttonTexts and
    // accelerators keep the same order and length.
    for (QAbstractButton* button : box->buttons())
        record.buttons << box->standardButton(button);
    if (box->defaultButton())
        record.defaultButton = box->standardButton(box->defaultButton());
    for (QAbstractButton* button : box->buttons()) {
        record.buttonTexts << caption(button);
        record.accelerators << button->shortcut().toString();
    }
    if (box->defaultButton())
        record.defaultText = caption(box->defaultButton());
    if (box->escapeButton())
        record.escapeText = caption(box->escapeButton());
    record.frame = box->frameGeometry();
    seen << record;
    if (whileOpen)
        whileOpen();

    // With the replies {PressCancel, "Quit"} and then PressOk, the first box is cancelled, the
    // second has Quit clicked, and later ones get OK. A reply is used up even if it leaves the box
    // open.
    const Reply reply = replies.isEmpty() ? Reply(then) : replies.takeFirst();
    switch (reply.answer) {
    case PressOk:
        if (QAbstractButton* button = box->button(QMessageBox::Ok))
            button->click();
        else
            unexpectedBox(box, QStringLiteral("OK"));
        break;
    case PressCancel:
        if (QAbstractButton* button = box->button(QMessageBox::Cancel))
            button->click();
        else
            unexpectedBox(box, QStringLiteral("Cancel"));
        break;
    case PressEscape:
        QTest::keyClick(box, Qt::Key_Escape);
        break;
    case CloseBox:
        box->close();
        break;
    case PressEnter:
        QTest::keyClick(box, Qt::Key_Return);
        break;
    case PressButton:
        for (QAbstractButton* button : box->buttons()) {
            if (caption(button) == reply.button) {
                QTest::mouseClick(button, Qt::LeftButton);
                // A break would only leave the loop and reach unexpectedBox() below.
                return;
            }
        }
        unexpectedBox(box, QLatin1Char('"') + reply.button + QLatin1Char('"'));
        break;
    case TypeKeys: {
        const QKeySequence keys(reply.button);
        // An accelerator acts in the active window, which a platform without a window
        // manager does not make the box by itself.
        box->activateWindow();
        QApplication::setActiveWindow(box);
        for (int i = 0; i < keys.count() && box->isVisible(); ++i)
            QTest::keyClick(box, keys[i].key(), keys[i].keyboardModifiers());
        // A button pressed by its accelerator clicks once its press has shown (100 ms).
        const QPointer<QMessageBox> typedInto(box);
        // Ends as soon as the box is hidden or deleted, which the QPointer shows as null; keys
        // that leave it open cost the full 500 ms.
        QTest::qWaitFor([&typedInto] { return !typedInto || !typedInto->isVisible(); }, 500);
    }
    }
}

BoxAnswerer::Reply BoxAnswerer::Reply::typing(const QString& keys)
{
    Reply reply(TypeKeys);
    reply.button = keys;
    return reply;
}

BoxAnswerer::Reply BoxAnswerer::Reply::fromWord(const QString& word)
{
    if (word == QLatin1String("Ok"))
        return PressOk;
    if (word == QLatin1String("Cancel"))
        return PressCancel;
    if (word == QLatin1String("Esc"))
        return PressEscape;
    if (word == QLatin1String("Enter"))
        return PressEnter;
    if (word == QLatin1String("close"))
        return CloseBox;
    if (word.startsWith(QLatin1String("keys=")))
        return typing(word.mid(5));
    // Becomes a PressButton reply through the implicit constructor. The words above match by case,
    // so "OK" ends here as a button's text while "Ok" means PressOk.
    return word;
}
