#pragma once

// The window on the screen: its client area has the design's size at the designed place where
// that fits the screen's available area (panels excluded) with the frame the window manager
// adds. Where the design, grown with the font, does not fit, it is first fitted to that area
// (fitDesignWithin()) and the window moved into it. Only where even the fitted design is
// larger (a screen smaller than the program is made for), the window is made no larger than
// the area; the design then scrolls, and the focused control is scrolled into view.

class QScrollArea;
class QWidget;

// Fits window (a top-level one holding designArea) when it is shown, when the design's size
// changes, and once the window manager's frame is known. The minimum size shows the largest
// control whole, where the screen has room for it.
void keepWindowOnScreen(QWidget* window, QScrollArea* designArea);
