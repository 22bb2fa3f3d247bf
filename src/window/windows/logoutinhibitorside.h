#pragma once

// The logout hold on Windows is ShutdownBlockReasonCreate on the program's top-level window
// with the program's reason, which Windows shows beside the program when a logout or shutdown
// waits for it; ShutdownBlockReasonDestroy lets it go. The wait itself is the session
// manager's: Qt answers WM_QUERYENDSESSION with the closing question's answer. Where the
// window has no native handle yet, or the call fails, nothing is held and nothing is shown. The
// hold is let go on the native window it was given to, which may be gone with the program's.

#include "logoutinhibitor.h"

class QWidget;

class LogoutInhibitor::Side
{
public:
    explicit Side(QWidget* window) : window(window) {}
    ~Side();

    void hold(bool wanted);

private:
    QWidget* window;
    void* heldWindow = nullptr; // the native window the reason was given to
};
