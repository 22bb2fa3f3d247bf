#include "accessibility.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QFocusFrame>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {

const char* windowClass = nullptr;

// A combo box as Qt presents it (the list and the edit field as children, the action that
// opens the list), except that an accessible name set on it is its name, not its text.
class NamedComboBox : public QAccessibleWidget
{
public:
    explicit NamedComboBox(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QString text(QAccessible::Text type) const override
    {
        // Qt on Linux names a combo box by its text, leaving the label to the relations.
        if (type == QAccessible::Value ||
            (type == QAccessible::Name && widget()->accessibleName().isEmpty()))
            return comboBox()->currentText();
        return QAccessibleWidget::text(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = comboBox()->view()->isVisible();
        state.editable = comboBox()->isEditable();
        return state;
    }

    int childCount() const override { return comboBox()->isEditable() ? 2 : 1; }

    QAccessibleInterface* child(int index) const override
    {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(comboBox()->view());
        if (index == 1 && comboBox()->isEditable())
            return QAccessible::queryAccessibleInterface(comboBox()->lineEdit());
        return nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (child->object() == comboBox()->view())
            return 0;
        if (comboBox()->isEditable() && child->object() == comboBox()->lineEdit())
            return 1;
        return -1;
    }

    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }

    void doAction(const QString& action) override
    {
        if (action != showMenuAction() && action != pressAction())
            return;
        if (comboBox()->view()->isVisible())
            comboBox()->hidePopup();
        else
            comboBox()->showPopup();
    }

private:
    QComboBox* comboBox() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* windowAccessibleFactory(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (windowClass && widget->isWindow() && className == QLatin1String(windowClass))
        return new QAccessibleWidget(widget, QAccessible::Window);
    // Made while the box is built, before its name is set: the name is looked up when asked.
    if (className == QLatin1String("QComboBox"))
        return new NamedComboBox(static_cast<QComboBox*>(widget));
    return nullptr;
}

QImage framePicture(QAbstractScrollArea* area, bool focused)
{
    QStyleOptionFrame option;
    option.initFrom(area);
    option.rect = QRect(0, 0, 24, 24);
    option.frameShape = area->frameShape();
    option.lineWidth = area->lineWidth();
    option.midLineWidth = area->midLineWidth();
    if (area->frameShadow() == QFrame::Sunken)
        option.state |= QStyle::State_Sunken;
    option.state.setFlag(QStyle::State_HasFocus, focused);
    QImage picture(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    area->style()->drawControl(QStyle::CE_ShapedFrame, &option, &painter, area);
    return picture;
}

} // namespace

void installAccessibleInterfaces(const char* formClass)
{
    windowClass = formClass;
    QAccessible::installFactory(windowAccessibleFactory);
}

void showFocusFrameOnFocus(QAbstractScrollArea* area)
{
    // Fusion, for one, draws the frame of a text area the same with and without the focus.
    if (framePicture(area, true) != framePicture(area, false))
        return;
    auto* frame = new QFocusFrame(area);
    // The colour the style marks a focused line edit with, rather than the text colour.
    QPalette palette = frame->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Highlight));
    frame->setPalette(palette);
    QObject::connect(
        qApp, &QApplication::focusChanged, frame,
        [area, frame](QWidget*, QWidget* now) { frame->setWidget(now == area ? area : nullptr); });
}
