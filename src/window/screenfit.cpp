#include "screenfit.h"

#include "designscale.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QWidget>
#include <QWindow>
#include <optional>

namespace {

class ScreenFitter : public QObject
{
public:
    ScreenFitter(QWidget* window, QScrollArea* designArea);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fit();
    void showDesignWhereItFits();
    bool stateSetsSize() const;
    QRect placement(const QMargins& frame) const;
    QSize roomFor(const QMargins& frame) const;
    void watchWindowSystem();
    void fitWhereFrameChanged();
    void showFocused(QWidget* focused);
    QMargins frameMargins() const;
    QSize clientSizeWithin(const QSize& room) const;
    QSize largestControl() const;
    int scrollBarExtent() const;

    QWidget* window;
    QScrollArea* designArea;
    // Kept apart from designArea, whose own functions are not to be called while it is being
    // destroyed, when its children still send events.
    QWidget* design;
    std::optional<QMargins> fittedWithFrame;
    bool windowWatched = false;
};

ScreenFitter::ScreenFitter(QWidget* window, QScrollArea* designArea)
    : QObject(window), window(window), designArea(designArea), design(designArea->widget())
{
    window->installEventFilter(this);
    design->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { showFocused(now); });
}

bool ScreenFitter::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // Fitted once the window manager has framed it (exposed): the geometry the fit sets reaches
    // the window system after the frame, which lets Qt learn the frame from it; and again
    // when the frame Qt knows changes.
    const bool placedOrShown =
        (watched == window->windowHandle() && type == QEvent::Expose) ||
        (watched == window &&
         (type == QEvent::Move || type == QEvent::Resize || type == QEvent::WindowActivate));
    if (watched == window && type == QEvent::Show) {
        watchWindowSystem();
        showDesignWhereItFits();
    } else if (placedOrShown) {
        fitWhereFrameChanged();
    } else if (watched == design && type == QEvent::Resize) {
        fit(); // the design grew or shrank with the font
    }
    return false;
}

void ScreenFitter::watchWindowSystem()
{
    QWindow* handle = window->windowHandle();
    if (windowWatched || !handle)
        return;
    handle->installEventFilter(this);
    connect(handle, &QWindow::screenChanged, this, &ScreenFitter::fit);
    windowWatched = true;
}

void ScreenFitter::fitWhereFrameChanged()
{
    if (!fittedWithFrame || *fittedWithFrame != frameMargins())
        fit();
}

// The frame the window manager put around the window. Until it is known (Qt on X11 learns it
// only with a change of the window's geometry after the frame was made, and some window
// managers make none), the style's title bar and frame width stand in for it.
QMargins ScreenFitter::frameMargins() const
{
    // Asked before the window is on the screen, Qt would keep the answer "no frame".
    if (window->windowHandle() && window->windowHandle()->isExposed()) {
        const QRect frame = window->frameGeometry();
        const QRect client = window->geometry();
        if (frame != client)
            return {client.left() - frame.left(), client.top() - frame.top(),
                    frame.right() - client.right(), frame.bottom() - client.bottom()};
    }
    const QStyle* style = window->style();
    const int border = style->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth);
    return {border, style->pixelMetric(QStyle::PM_TitleBarHeight) + border, border, border};
}

// The design's size where it fits; else as much as fits, with room for the scroll bars.
QSize ScreenFitter::clientSizeWithin(const QSize& room) const
{
    const QSize wanted = design->size();
    const int bar = scrollBarExtent();
    bool across = false; // a horizontal scroll bar
    bool down = false;   // a vertical one
    for (int pass = 0; pass < 2; ++pass) {
        across = wanted.width() + (down ? bar : 0) > room.width();
        down = wanted.height() + (across ? bar : 0) > room.height();
    }
    return QSize(wanted.width() + (down ? bar : 0), wanted.height() + (across ? bar : 0))
        .boundedTo(room);
}

// The room a scroll bar of the design's takes across.
int ScreenFitter::scrollBarExtent() const
{
    return designArea->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr,
                                            designArea->verticalScrollBar());
}

QSize ScreenFitter::largestControl() const
{
    QSize largest;
    for (const QWidget* control : design->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        largest = largest.expandedTo(control->size());
    return largest;
}

// Maximised, full screen or minimised: the window system sizes the window.
bool ScreenFitter::stateSetsSize() const
{
    return window->windowState() &
           (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized);
}

// The first frame shows the whole design where it fits with the frame guessed; where it does
// not, the window is fitted once it is on the screen.
void ScreenFitter::showDesignWhereItFits()
{
    fitDesignWithin(design, roomFor(frameMargins()));
    const QRect placed = placement(frameMargins());
    if (!stateSetsSize() && placed.size() == design->size())
        window->setGeometry(placed);
}

void ScreenFitter::fit()
{
    if (!window->windowHandle() || !window->windowHandle()->isExposed())
        return;
    const QMargins frame = frameMargins();
    fittedWithFrame = frame;
    const QSize room = roomFor(frame);
    fitDesignWithin(design, room);
    const int bar = scrollBarExtent();
    window->setMinimumSize((largestControl() + QSize(bar, bar)).boundedTo(room));
    const QRect placed = placement(frame);
    if (!stateSetsSize() && placed != window->geometry())
        window->setGeometry(placed);
}

// The client area the screen's available area has room for with the frame.
QSize ScreenFitter::roomFor(const QMargins& frame) const
{
    return window->screen()->availableGeometry().size().shrunkBy(frame);
}

// The client area at its place, moved and cut down where it and the frame do not fit.
QRect ScreenFitter::placement(const QMargins& frame) const
{
    const QRect available = window->screen()->availableGeometry();
    QRect placed(window->geometry().topLeft(), clientSizeWithin(available.size().shrunkBy(frame)));
    QRect withFrame = placed.marginsAdded(frame);
    if (withFrame.right() > available.right())
        withFrame.moveRight(available.right());
    if (withFrame.bottom() > available.bottom())
        withFrame.moveBottom(available.bottom());
    if (withFrame.left() < available.left())
        withFrame.moveLeft(available.left());
    if (withFrame.top() < available.top())
        withFrame.moveTop(available.top());
    placed.moveTopLeft(withFrame.topLeft() + QPoint(frame.left(), frame.top()));
    return placed;
}

// The first pixel a scroll bar shows of the range first..last, in a view of length pixels
// that now shows from value on: all of the range where it fits, else its start.
int scrolledToShow(int value, int first, int last, int length)
{
    if (last - first + 1 > length || first < value)
        return first;
    if (last >= value + length)
        return last - length + 1;
    return value;
}

// The control that holds the focus scrolled into view, all of it where the window has room
// (QScrollArea::ensureWidgetVisible() shows only the text cursor of an input).
void ScreenFitter::showFocused(QWidget* focused)
{
    while (focused && focused->parentWidget() != design)
        focused = focused->parentWidget();
    if (!focused)
        return;
    // Room for a focus frame drawn around the control.
    const QStyle* style = designArea->style();
    const QRect wanted = focused->geometry().marginsAdded(
        QMargins(style->pixelMetric(QStyle::PM_FocusFrameHMargin),
                 style->pixelMetric(QStyle::PM_FocusFrameVMargin),
                 style->pixelMetric(QStyle::PM_FocusFrameHMargin),
                 style->pixelMetric(QStyle::PM_FocusFrameVMargin)));
    const QSize view = designArea->viewport()->size();
    QScrollBar* across = designArea->horizontalScrollBar();
    QScrollBar* down = designArea->verticalScrollBar();
    across->setValue(scrolledToShow(across->value(), wanted.left(), wanted.right(), view.width()));
    down->setValue(scrolledToShow(down->value(), wanted.top(), wanted.bottom(), view.height()));
}

} // namespace

void keepWindowOnScreen(QWidget* window, QScrollArea* designArea)
{
    new ScreenFitter(window, designArea);
}
