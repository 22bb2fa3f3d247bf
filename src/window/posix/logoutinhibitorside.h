#pragma once

// The logout hold on POSIX desktops is the desktop portal's Inhibit
// (org.freedesktop.portal.Inhibit on the session bus) with the logout flag and the program's
// reason; letting it go closes the request object the portal answered with. GNOME and KDE name
// the program in their logout dialogs. Every call is asynchronous and nothing is introspected,
// so the window never waits for the bus; where no portal answers (or there is no session bus),
// nothing happens, and the next hold asks again.

#include "logoutinhibitor.h"

#include <QObject>
#include <QString>

class QDBusPendingCallWatcher;
class QWidget;

class LogoutInhibitor::Side : public QObject
{
public:
    explicit Side(QWidget*) {}
    ~Side() override;

    // A release wanted while the portal has not yet answered is sent when it answers.
    void hold(bool wanted);

private:
    void update();
    void sendInhibit();
    void sendRelease();
    void inhibitAnswered(QDBusPendingCallWatcher* call);

    bool wanted = false;
    bool asking = false;
    QString handle; // the portal's request object while the logout is held
};
