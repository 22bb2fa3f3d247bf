/*
 * Answers message boxes from a timer and fails the test run at a box that nobody will answer. A
 * box's modal loop blocks the code that opened it but still runs timers, so BoxAnswerer polls for
 * the active box, records it and replies. BoxWatcher sees boxes as they show, through an event
 * filter on the application, and asks the shared count of living answerers whether a reply can
 * come. The watcher lives in runWindowTests(), so its checks hold only for tests run through that
 * function.
 */
#include "boxes.h"

#include "application.h"
#include "testmain.h"

#include <QApplication>
#include <QHash>
#include <QPushButton>
#include <QTest>

namespace {

// A count rather than a flag, so that when two answerers overlap, the end of one does not make the
// other look gone.
int answerersAlive = 0;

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
        // Needs the application object to exist already; a filter there sees the events of all its
        // widgets.
        qApp->installEventFilter(this);
        setProgramEnding([this] {
            failTestsHere(QStringLiteral("The program ended here, after the box \"%1\"").arg(last));
        });
    }
    // The handler captures this, so it is taken back before the watcher goes.
    ~BoxWatcher() override { setProgramEnding({}); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* box = qobject_cast<QMessageBox*>(watched))
                opened(box);
        // False lets the event go on to the box, which is only observed.
        return false;
    }

private:
    void opened(QMessageBox* box)
    {
        last = box->text();
        if (!BoxAnswerer::anyAlive())
            failTestsHere(
                QStringLiteral("A box opened where the test set up no answer: \"%1\"").arg(last));
        // A box shown again while still unanswered is not connected twice; only its text is
        // refreshed.
        if (!unanswered.contains(box)) {
            connect(box, &QDialog::finished, this, [this, box] { unanswered.remove(box); });
            connect(box, &QObject::destroyed, this, [this, box] { gone(box); });
        }
        unanswered.insert(box, last);
    }

    void gone(QObject* box)
    {
        // While destroyed is emitted, the QMessageBox part is already gone, so the pointer serves
        // only as a key and the text comes from the hash.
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

// With no replies listed, every box falls through to the one answer.
BoxAnswerer::BoxAnswerer(Answer answer) : BoxAnswerer({}, answer) {}

BoxAnswerer::BoxAnswerer(const QList<Reply>& replies, Answer then) : replies(replies), then(then)
{
    ++answerersAlive;
    connect(&poll, &QTimer::timeout, this, &BoxAnswerer::answerOpenBox);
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
    // Null when no modal widget is open or it is not a message box; the next tick looks again.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    SeenBox record;
    record.title = box->windowTitle();
    record.text = box->text();
    record.informativeText = box->informativeText();
    record.icon = box->icon();
    record.textFormat = box->textFormat();
    // A button with a custom text is listed as NoButton here; buttonTexts, filled in the same
    // order, tells it apart.
    for (QAbstractButton* button : box->buttons())
        record.buttons << box->standardButton(button);
    if (box->defaultButton())
        record.defaultButton = box->standardButton(box->defaultButton());
    for (QAbstractButton* button : box->buttons())
        record.buttonTexts << button->text();
    if (box->defaultButton())
        record.defaultText = box->defaultButton()->text();
    if (box->escapeButton())
        record.escapeText = box->escapeButton()->text();
    // Recorded before whileOpen runs, so the callback finds this box last in seen.
    seen << record;
    if (whileOpen)
        whileOpen();

    // With replies {PressCancel} and then PressOk, the first box gets Cancel and each later one
    // OK.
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
        // Sent as a key, so the box itself decides what Escape does.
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
            // The whole text must match, including any & that marks a shortcut.
            if (button->text() == reply.button) {
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        }
        unexpectedBox(box, QLatin1Char('"') + reply.button + QLatin1Char('"'));
    }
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
    // Case counts: "Ok" presses the standard button, while "ok" ends here and is looked for as a
    // button's text.
    return word;
}
