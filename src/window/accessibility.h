#pragma once

// What screen readers are told about the window beyond Qt's defaults: the main window is a
// frame (a plain top-level QWidget would be a filler), and a combo box with an accessible name
// is called by that name (Qt names it by its text on Linux). The list view gets a visible
// focus frame where the style draws none.

class QAbstractScrollArea;

// Installs the accessible interfaces for the window class named formClass and for combo boxes.
// Call before the window is built: Qt makes a control's interface as soon as the control
// reports its first change, and keeps it.
void installAccessibleInterfaces(const char* formClass);

// Shows a focus frame around the scroll area while it has the keyboard focus, unless the
// style already marks a focused frame itself.
void showFocusFrameOnFocus(QAbstractScrollArea* area);
