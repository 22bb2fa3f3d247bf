#pragma once

// Asks the desktop to hold a logout while the diary has unsaved persons, through the desktop
// portal's Inhibit on the session bus; GNOME and KDE name the program in their logout dialogs.
// Every call is asynchronous and nothing is introspected, so the window never waits for the
// bus; where no portal answers (or there is no session bus), nothing happens.

#include <QObject>
#include <QString>

class QDBusPendingCallWatcher;

class LogoutInhibitor : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~LogoutInhibitor() override;

    // Holds the logout (wanted) or lets it go. A release wanted while the portal has not yet
    // answered is sent when it answers.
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
