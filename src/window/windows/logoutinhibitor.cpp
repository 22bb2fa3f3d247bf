#include "logoutinhibitorside.h"

#include <QWidget>
#include <windows.h>

LogoutInhibitor::Side::~Side()
{
    hold(false);
}

void LogoutInhibitor::Side::hold(bool wanted)
{
    if (wanted == (heldWindow != nullptr))
        return;
    if (!wanted) {
        ShutdownBlockReasonDestroy(static_cast<HWND>(heldWindow));
        heldWindow = nullptr;
        return;
    }
    // winId() makes the native window when there is none yet: the program's own, shown.
    const auto handle = reinterpret_cast<HWND>(window->window()->winId());
    if (ShutdownBlockReasonCreate(handle, reinterpret_cast<LPCWSTR>(reason().utf16())))
        heldWindow = handle;
}
