#include "boxes.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

BoxAnswerer::BoxAnswerer(Answer answer) : answer(answer)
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
    seen << record;
    if (whileOpen)
        whileOpen();

    switch (answer) {
    case PressOk:
        box->button(QMessageBox::Ok)->click();
        break;
    case PressCancel:
        box->button(QMessageBox::Cancel)->click();
        break;
    case PressEscape:
        QTest::keyClick(box, Qt::Key_Escape);
        break;
    case CloseBox:
        box->close();
        break;
    }
}
