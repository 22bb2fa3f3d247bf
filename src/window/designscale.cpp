#include "designscale.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QImage>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleOption>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

namespace {

// The design's places at the font, and the one control that stands as a column of its own.
struct Places
{
    QSize clientArea;
    QList<QRect> controls;
    qsizetype list = -1;
};

int pastRight(const QRect& rect)
{
    return rect.x() + rect.width();
}

int pastBottom(const QRect& rect)
{
    return rect.y() + rect.height();
}

// What is taken of space, down to least, towards excess, which it lowers by as much.
int taken(int& excess, int space, int least)
{
    const int take = std::clamp(excess, 0, qMax(0, space - least));
    excess -= take;
    return take;
}

// Across: the room right of the list, between the columns and left of the controls, then the
// list's own width.
void fitAcross(Places& places, int width, int least, int listLeast)
{
    int excess = places.clientArea.width() - width;
    if (excess <= 0)
        return;
    QRect& list = places.controls[places.list];
    int columnLeft = std::numeric_limits<int>::max();
    int columnRight = 0;
    for (qsizetype i = 0; i < places.controls.size(); ++i) {
        if (i != places.list) {
            columnLeft = qMin(columnLeft, places.controls[i].x());
            columnRight = qMax(columnRight, pastRight(places.controls[i]));
        }
    }
    const int right = taken(excess, places.clientArea.width() - pastRight(list), least);
    const int between = taken(excess, list.x() - columnRight, least);
    const int left = taken(excess, columnLeft, least);
    const int narrower = taken(excess, list.width(), qMin(listLeast, list.width()));
    for (qsizetype i = 0; i < places.controls.size(); ++i) {
        if (i != places.list)
            places.controls[i].translate(-left, 0);
    }
    list.translate(-left - between, 0);
    list.setWidth(list.width() - narrower);
    places.clientArea.rwidth() -= right + between + left + narrower;
}

// How much each gap closes up so that together they give excess, the widest first: every gap
// wider than a level is cut to it, the level no lower than least.
QList<int> closedUp(const QList<int>& gaps, int excess, int least)
{
    const auto above = [&gaps](int level) {
        int sum = 0;
        for (int gap : gaps)
            sum += qMax(0, gap - level);
        return sum;
    };
    int level = gaps.isEmpty() ? least : *std::max_element(gaps.begin(), gaps.end());
    while (level > least && above(level) < excess)
        --level;
    QList<int> cut;
    for (int gap : gaps)
        cut << qMax(0, gap - level);
    // Cut to the level, the gaps give up to one pixel each more than needed: given back.
    int surplus = above(level) - excess;
    for (qsizetype i = cut.size() - 1; i >= 0 && surplus > 0; --i) {
        if (cut[i] > 0) {
            --cut[i];
            --surplus;
        }
    }
    return cut;
}

// The rows of the controls beside the list: bands of controls whose heights overlap, as index
// lists from the top down.
QList<QList<qsizetype>> rowsOf(const Places& places)
{
    QList<qsizetype> byTop;
    for (qsizetype i = 0; i < places.controls.size(); ++i) {
        if (i != places.list)
            byTop << i;
    }
    std::stable_sort(byTop.begin(), byTop.end(), [&places](qsizetype a, qsizetype b) {
        return places.controls[a].y() < places.controls[b].y();
    });
    QList<QList<qsizetype>> rows;
    int rowBottom = 0;
    for (qsizetype i : byTop) {
        const QRect& control = places.controls[i];
        if (rows.isEmpty() || control.y() >= rowBottom) {
            rows.append(QList<qsizetype>{i});
            rowBottom = pastBottom(control);
        } else {
            rows.last() << i;
            rowBottom = qMax(rowBottom, pastBottom(control));
        }
    }
    return rows;
}

// Down: the room below the last row, then between the rows.
void fitDown(Places& places, int height, int least, int rowLeast)
{
    int excess = places.clientArea.height() - height;
    if (excess <= 0)
        return;
    int bottom = 0;
    for (const QRect& control : std::as_const(places.controls))
        bottom = qMax(bottom, pastBottom(control));
    places.clientArea.rheight() -= taken(excess, places.clientArea.height() - bottom, least);
    if (excess <= 0)
        return;
    const QList<QList<qsizetype>> rows = rowsOf(places);
    const auto rowBottom = [&places](const QList<qsizetype>& row) {
        int bottom = 0;
        for (qsizetype i : row)
            bottom = qMax(bottom, pastBottom(places.controls[i]));
        return bottom;
    };
    QList<int> gaps;
    for (qsizetype r = 1; r < rows.size(); ++r)
        gaps << places.controls[rows[r].first()].y() - rowBottom(rows[r - 1]);
    const QList<int> cut = closedUp(gaps, excess, rowLeast);
    int moved = 0;
    for (qsizetype r = 1; r < rows.size(); ++r) {
        moved += cut[r - 1];
        for (qsizetype i : rows[r])
            places.controls[i].translate(0, -moved);
    }
    QRect& list = places.controls[places.list];
    list.setHeight(list.height() - qMin(moved, qMax(0, list.height() - least)));
    places.clientArea.rheight() -= moved;
}

// Keeps the designed geometry of a form's design and its controls and lays them out for a font.
class DesignScaler : public QObject
{
public:
    DesignScaler(QWidget* form, const QList<QWidget*>& captioned, QWidget* list,
                 const QString& sampleLine);

    // Where the room changes, the design is laid out again for it.
    void fitWithin(const QSize& room);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply();
    int listLeastWidth() const;

    QWidget* form;
    QSize designedClientArea;
    QList<std::pair<QPointer<QWidget>, QRect>> designed;
    QList<QPointer<QWidget>> captioned;
    QPointer<QWidget> list;
    QString sampleLine;
    std::optional<QSize> room; // none until the screen is known: as designed
    QTimer relayout;           // one layout after a burst of font changes
};

DesignScaler::DesignScaler(QWidget* form, const QList<QWidget*>& captioned, QWidget* list,
                           const QString& sampleLine)
    : QObject(form), form(form), designedClientArea(form->size()), list(list),
      sampleLine(sampleLine)
{
    setObjectName(QStringLiteral("designScaler"));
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

void DesignScaler::fitWithin(const QSize& room)
{
    if (this->room == room)
        return;
    this->room = room;
    apply();
}

void DesignScaler::apply()
{
    const double scale = designScale(QApplication::font());
    Places places{scaledRect(QRect(QPoint(), designedClientArea), scale).size(), {}, -1};
    QList<QWidget*> controls;
    for (const auto& [control, geometry] : std::as_const(designed)) {
        if (!control)
            continue;
        QRect place = scaledRect(geometry, scale);
        if (captioned.contains(control))
            place.setWidth(qMax(place.width(), control->sizeHint().width()));
        if (control == list)
            places.list = places.controls.size();
        places.controls << place;
        controls << control;
    }
    if (room && places.list >= 0) {
        const int line = QFontMetrics(QApplication::font()).height();
        fitAcross(places, room->width(), line, listLeastWidth());
        fitDown(places, room->height(), line, line / 4);
    }
    for (qsizetype i = 0; i < controls.size(); ++i)
        controls[i]->setGeometry(places.controls[i]);
    // The window follows the design's size where the screen has room (keepWindowOnScreen).
    form->resize(places.clientArea);
}

// The list's width that shows the sample line on one line: the text, the document's margins,
// the frame, the scroll bar and the cursor.
int DesignScaler::listLeastWidth() const
{
    const auto* view = qobject_cast<const QPlainTextEdit*>(list.data());
    if (!view)
        return 0;
    const QScrollBar* bar = view->verticalScrollBar();
    return view->fontMetrics().horizontalAdvance(sampleLine) +
           2 * int(std::ceil(view->document()->documentMargin())) + 2 * view->frameWidth() +
           view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, bar) +
           view->cursorWidth();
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

void keepDesignScaledToFont(QWidget* form, const QList<QWidget*>& captioned, QWidget* list,
                            const QString& sampleLine)
{
    if (!dynamic_cast<DesignStyle*>(QApplication::style())) {
        // The application owns its style.
        auto* style = new DesignStyle(QApplication::style()->name());
        style->setParent(qApp);
        QApplication::setStyle(style);
    }
    new DesignScaler(form, captioned, list, sampleLine);
}

void fitDesignWithin(QWidget* form, const QSize& room)
{
    auto* scaler = dynamic_cast<DesignScaler*>(
        form->findChild<QObject*>(QStringLiteral("designScaler"), Qt::FindDirectChildrenOnly));
    if (scaler)
        scaler->fitWithin(room);
}
