/*
 * Keeps one logout hold on the session bus in step with the last value given to hold(). A change
 * goes through update(), which sends a request or a release. The answer to a request arrives later
 * in inhibitAnswered(), which stores the returned object path and runs update() again; a release
 * is addressed to that path, which is empty while nothing is held.
 */
#include "logoutinhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {

const QString PortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
constexpr uint LogoutFlag = 1;

} // namespace

LogoutInhibitor::~LogoutInhibitor()
{
    sendRelease();
}

void LogoutInhibitor::hold(bool wanted)
{
    if (wanted == this->wanted)
        return;
    this->wanted = wanted;
    update();
}

void LogoutInhibitor::update()
{
    // One request at a time: the path needed to close it comes only with the answer. If wanted
    // goes false and true again meanwhile, the answer finds the handle set and sends nothing more.
    if (asking)
        return; // the answer decides
    if (wanted && handle.isEmpty())
        sendInhibit();
    else if (!wanted)
        sendRelease();
}

void LogoutInhibitor::sendInhibit()
{
    // Connected on first use only: a program that never holds a logout never opens the bus.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        PortalService, PortalPath, QStringLiteral("org.freedesktop.portal.Inhibit"),
        QStringLiteral("Inhibit"));
    const QVariantMap options{
        {QStringLiteral("reason"), QStringLiteral("Diar obsahuje neulozene osoby.")}};
    call << QString() << LogoutFlag << options;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    asking = true;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &LogoutInhibitor::inhibitAnswered);
}

void LogoutInhibitor::inhibitAnswered(QDBusPendingCallWatcher* call)
{
    call->deleteLater();
    asking = false;
    const QDBusPendingReply<QDBusObjectPath> reply = *call;
    // wanted stays true here, so a repeated hold(true) returns early; hold(false) must come first.
    if (reply.isError())
        return; // no portal: asked again the next time the logout is to be held
    handle = reply.value().path();
    update();
}

void LogoutInhibitor::sendRelease()
{
    if (handle.isEmpty())
        return;
    const QDBusMessage close = QDBusMessage::createMethodCall(
        PortalService, handle, QStringLiteral("org.freedesktop.portal.Request"),
        QStringLiteral("Close"));
    QDBusConnection::sessionBus().send(close);
    handle.clear();
}
