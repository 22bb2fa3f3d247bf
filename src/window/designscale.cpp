#include "designscale.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <utility>

namespace {

// Keeps the designed geometry of a form and its controls and lays them out for a font.
class DesignScaler : public QObject
{
public:
    DesignScaler(QWidget* form, const QList<QWidget*>& captioned);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply();

    QWidget* form;
    QSize designedClientArea;
    QList<std::pair<QPointer<QWidget>, QRect>> designed;
    QList<QPointer<QWidget>> captioned;
    QTimer relayout; // one layout after a burst of font changes
};

DesignScaler::DesignScaler(QWidget* form, const QList<QWidget*>& captioned)
    : QObject(form), form(form), designedClientArea(form->size())
{
    // The design's controls carry names; helpers such as a focus frame place themselves.
    for (QWidget* control : form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!control->objectName().isEmpty())
            designed.append({control, control->geometry()});
    }
    for (QWidget* control : captioned)
        this->captioned.append(control);
    relayout.setSingleShot(true);
    relayout.setInterval(0);
    connect(&relayout, &QTimer::timeout, this, &DesignScaler::apply);
    form->installEventFilter(this);
    apply();
}

bool DesignScaler::eventFilter(QObject* watched, QEvent* event)
{
    // The controls learn the new font after the form: lay out once they all have it.
    if (watched == form && event->type() == QEvent::ApplicationFontChange)
        relayout.start();
    return false;
}

void DesignScaler::apply()
{
    const double scale = designScale(QApplication::font());
    for (const auto& [control, geometry] : std::as_const(designed)) {
        if (control)
            control->setGeometry(scaledRect(geometry, scale));
    }
    for (QWidget* control : std::as_const(captioned)) {
        if (control)
            control->resize(qMax(control->width(), control->sizeHint().width()), control->height());
    }
    if (!(form->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        form->resize(scaledRect(QRect(QPoint(), designedClientArea), scale).size());
}

} // namespace

QFont designFont()
{
    QFont font(QStringLiteral("Sans Serif"));
    font.setPixelSize(12);
    return font;
}

double designScale(const QFont& applicationFont)
{
    const double ratio =
        double(QFontMetrics(applicationFont).height()) / QFontMetrics(designFont()).height();
    return qMax(1.0, ratio);
}

QRect scaledRect(const QRect& designed, double scale)
{
    const auto scaled = [scale](int pixels) { return int(std::lround(pixels * scale)); };
    const QPoint topLeft(scaled(designed.left()), scaled(designed.top()));
    const QPoint pastBottomRight(scaled(designed.left() + designed.width()),
                                 scaled(designed.top() + designed.height()));
    return {topLeft, QSize(pastBottomRight.x() - topLeft.x(), pastBottomRight.y() - topLeft.y())};
}

void keepDesignScaledToFont(QWidget* form, const QList<QWidget*>& captioned)
{
    new DesignScaler(form, captioned);
}
