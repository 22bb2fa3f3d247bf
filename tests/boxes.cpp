#include "boxes.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

BoxAnswerer::BoxAnswerer(Answer answer) : BoxAnswerer({}, answer) {}

BoxAnswerer::BoxAnswerer(const QList<Reply>& replies, Answer then) : replies(replies), then(then)
{
    connect(&poll, &QTimer::timeout, this, &BoxAnswerer::answerOpenBox);
    poll.start(5);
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
    seen << record;
    if (whileOpen)
        whileOpen();

    const Reply reply = replies.isEmpty() ? Reply(then) : replies.takeFirst();
    switch (reply.answer) {
    case PressOk:
    case PressCancel:
        if (QAbstractButton* button =
                box->button(reply.answer == PressOk ? QMessageBox::Ok : QMessageBox::Cancel)) {
            button->click();
            return;
        }
        qWarning("no such button in the box \"%s\"", qPrintable(box->text()));
        box->close();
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
            if (button->text() == reply.button) {
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        }
        qWarning("no button %s in the box", qPrintable(reply.button));
        box->close();
        break;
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
    return word;
}
