#pragma once

// The window's design is in pixels for Qt's default font at 96 dpi. A larger application font
// (the desktop's) scales the whole design by the ratio of the font heights, as desktop toolkits
// scale a form designed at one font when it is shown at another: every position, every size
// and the client area. Captions then take the width their text needs, so none is cut. Where
// the screen has less room than the scaled design (fitDesignWithin()), the design gives back
// its empty space, never the controls' size.

#include <QFont>
#include <QList>
#include <QRect>

class QWidget;

// The font the design's pixels are made for: Qt's default font when no desktop sets one
// (Sans Serif 9 pt) at 96 dpi.
QFont designFont();

// How much larger than designed the window is drawn with this application font; 1 at the
// design's font or a smaller one.
double designScale(const QFont& applicationFont);

// A rectangle of the design at the given scale. Its edges are scaled, not its size, so controls
// that touch in the design touch when scaled, and no new overlap appears.
QRect scaledRect(const QRect& designed, double scale);

// Scales the design (the widget that holds the window's controls, its size the client area's)
// and its child controls from their current geometry, taken as the design, to the application
// font, and again whenever the application font changes. The captioned controls are then widened to
// their text where it needs more room. The application's style draws the check box and radio button
// indicators, the scroll bars and the arrows grown by the same scale.
//
// list is the control that stands as a column of its own right of all the others (the list
// view), its top level with the first row's and its bottom with the last row's; sampleLine is
// a line it is to show whole wherever it has to be made narrower than designed.
void keepDesignScaledToFont(QWidget* form, const QList<QWidget*>& captioned, QWidget* list,
                            const QString& sampleLine);

// Fits the scaled design into room, the client area the screen has room for. Where the design
// is larger, empty space is taken back only as far as needed. Across: right of the list, then
// between the columns, then left of the controls; only then does the list grow narrower, down
// to the width that shows the sample line whole. Down: below the last row, then between the
// rows, the widest gaps first, the list's bottom staying level with the last row's. A margin
// or the gap between the columns keeps at least a line's height of the font, a gap between
// rows a quarter of one. The controls keep their order and their sizes; where the design fits,
// nothing moves. Laid out again only when room or the font changes, never when the window is
// resized.
void fitDesignWithin(QWidget* form, const QSize& room);
