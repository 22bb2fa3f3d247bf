#include "designscale.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QImage>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOption>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <optional>
#include <utility>

namespace {

// Keeps the designed geometry of a form's design and its controls and lays them out for a font.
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
    // Qt tells windows alone of a new application font.
    form->window()->installEventFilter(this);
    apply();
}

bool DesignScaler::eventFilter(QObject* watched, QEvent* event)
{
    // The controls learn the new font after the form: lay out once they all have it.
    if (watched == form->window() && event->type() == QEvent::ApplicationFontChange)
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
    // The window follows the design's size where the screen has room (keepWindowOnScreen).
    form->resize(scaledRect(QRect(QPoint(), designedClientArea), scale).size());
}

// Grows the marks the style draws at a fixed size (the check box's and the radio button's
// indicators, the scroll bar, the arrows) with the design, so they keep their size beside the
// text; and keeps the list view's parts on whole device pixels.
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
        case PM_ScrollBarSliderMin:
            return int(std::lround(pixels * growth(option)));
        case PM_ScrollBarExtent:
            return onWholeDevicePixels(int(std::lround(pixels * growth(option))), widget);
        case PM_DefaultFrameWidth:
            // The list view's scroll bar and text area lie inside its frame.
            return qobject_cast<const QAbstractScrollArea*>(widget)
                       ? onWholeDevicePixels(pixels, widget)
                       : pixels;
        default:
            return pixels;
        }
    }

    // The base style sizes and draws the arrows of scroll bars and combo boxes for the font's
    // dpi: they are drawn as for a dpi grown by the design's scale.
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override
    {
        const auto draw = [&](const QStyleOptionComplex* grown) {
            QProxyStyle::drawComplexControl(control, grown, painter, widget);
        };
        if (!withGrownDpi(control, option, widget, draw))
            QProxyStyle::drawComplexControl(control, option, painter, widget);
    }

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget) const override
    {
        QRect rect;
        const auto measure = [&](const QStyleOptionComplex* grown) {
            rect = QProxyStyle::subControlRect(control, grown, part, widget);
        };
        if (!withGrownDpi(control, option, widget, measure))
            rect = QProxyStyle::subControlRect(control, option, part, widget);
        return rect;
    }

private:
    // Calls work with a copy of the option whose font metrics have the grown dpi; false when
    // nothing is grown for this control.
    template <typename Work>
    bool withGrownDpi(ComplexControl control, const QStyleOptionComplex* option,
                      const QWidget* widget, Work work) const
    {
        const double grown = growth(option);
        if (grown <= 1)
            return false;
        return (control == CC_ScrollBar &&
                withGrownCopy<QStyleOptionSlider>(option, grown, widget, work)) ||
               (control == CC_ComboBox &&
                withGrownCopy<QStyleOptionComboBox>(option, grown, widget, work));
    }

    // Calls work with a copy of option, when it is an Option, whose font metrics have the dpi
    // grown by grown; false when it is not.
    template <typename Option, typename Work>
    static bool withGrownCopy(const QStyleOptionComplex* option, double grown,
                              const QWidget* widget, Work& work)
    {
        const auto* typed = qstyleoption_cast<const Option*>(option);
        if (!typed)
            return false;
        Option copy(*typed);
        copy.fontMetrics = metricsAtDpiGrownBy(grown, widget);
        work(&copy);
        return true;
    }

    // At a fractional ratio of device pixels (a scale factor set for Qt) a child control placed
    // between device pixels covers the edge of its parent's frame: a frame or scroll bar is
    // made a little wider where that puts what lies beside it on whole device pixels.
    static int onWholeDevicePixels(int pixels, const QWidget* widget)
    {
        const double ratio = widget ? widget->devicePixelRatioF() : qApp->devicePixelRatio();
        for (int wider = pixels; wider <= pixels + 3; ++wider) {
            const double devicePixels = wider * ratio;
            if (qAbs(devicePixels - std::round(devicePixels)) < 1e-6)
                return wider;
        }
        return pixels;
    }

    static QFontMetrics metricsAtDpiGrownBy(double grown, const QWidget* widget)
    {
        const QFont font = widget ? widget->font() : QApplication::font();
        QImage device(1, 1, QImage::Format_RGB32); // a device of that dpi
        const double dpi = QFontMetricsF(font).fontDpi() * grown;
        const int dotsPerMeter = int(std::lround(dpi / 0.0254));
        device.setDotsPerMeterX(dotsPerMeter);
        device.setDotsPerMeterY(dotsPerMeter);
        return QFontMetrics(font, &device);
    }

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
    if (!dynamic_cast<DesignStyle*>(QApplication::style())) {
        // The application owns its style.
        auto* style = new DesignStyle(QApplication::style()->name());
        style->setParent(qApp);
        QApplication::setStyle(style);
    }
    new DesignScaler(form, captioned);
}
