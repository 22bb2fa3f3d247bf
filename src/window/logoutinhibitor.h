#pragma once

// Asks the desktop to hold a logout or shutdown while the diary has unsaved persons, with the
// program's reason; the desktop names the program in its logout dialog. The closing question
// itself comes through the session manager (TForm1::commitData). Each platform's side
// (posix/logoutinhibitor.h, windows/logoutinhibitor.h) says which call holds it there; where
// the desktop offers no hold, nothing happens.

#include <QObject>
#include <QString>
#include <memory>

class LogoutInhibitor : public QObject
{
    Q_OBJECT

public:
    // window is the program's top-level window, the one the desktop names.
    explicit LogoutInhibitor(QWidget* window);
    ~LogoutInhibitor() override;

    // Holds the logout (wanted) or lets it go.
    void hold(bool wanted);

    // The reason the desktop shows for the hold.
    static QString reason() { return QStringLiteral("Diar obsahuje neulozene osoby."); }

private:
    class Side;
    std::unique_ptr<Side> side;
    bool wanted = false;
};
