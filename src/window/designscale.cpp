#include "designscale.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOption>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <optional>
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

// Grows the marks the style draws at a fixed size (the check box's and the radio button's
// indicators, the scroll bar) with the design, so they keep their size beside the text.
class DesignStyle : public QProxyStyle
{
public:
    explicit DesignStyle(const QString& baseStyle) : QProxyStyle(baseStyle) {}

    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override
    {
        const int pixels = QProxyStyle::pixelMetric(metric, option, widget);
        switch (metric) {
        case PM_IndicatorWidth:
        case PM_IndicatorHeight:
        case PM_ExclusiveIndicatorWidth:
        case PM_ExclusiveIndicatorHeight:
        case PM_CheckBoxLabelSpacing:
        case PM_RadioButtonLabelSpacing:
        case PM_ScrollBarExtent:
        case PM_ScrollBarSliderMin:
            return int(std::lround(pixels * growth(option)));
        default:
            return pixels;
        }
    }

private:
    // The base style already grows these with the font's dpi (which a larger dpi also gives
    // the design's font); the design's scale adds what the desktop's font size adds.
    double growth(const QStyleOption* option) const
    {
        const double dpi =
            option ? option->fontMetrics.fontDpi() : QFontMetricsF(QApplication::font()).fontDpi();
        return qMax(1.0, scale() * 96 / dpi);
    }

    // The style is asked often; the font rarely changes.
    double scale() const
    {
        const QFont font = QApplication::font();
        if (!scaledFor || font != *scaledFor) {
            scaledFor = font;
            scaleForFont = designScale(font);
        }
        return scaleForFont;
    }

    mutable std::optional<QFont> scaledFor;
    mutable double scaleForFont = 1;
};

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
    if (!dynamic_cast<DesignStyle*>(QApplication::style()))
        QApplication::setStyle(new DesignStyle(QApplication::style()->name()));
    new DesignScaler(form, captioned);
}
