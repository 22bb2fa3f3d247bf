/*
 * Keeps a logout held through one portal request at a time. hold() records the wish and update()
 * compares it with the request's state; the answer comes later through the event loop, stores the
 * handle and runs update() again, so a wish that changed meanwhile still takes effect.
 */
#include "logoutinhibitorside.h"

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

LogoutInhibitor::Side::~Side()
{
    sendRelease();
}

void LogoutInhibitor::Side::hold(bool wanted)
{
    this->wanted = wanted;
    update();
}

void LogoutInhibitor::Side::update()
{
    // The handle is still empty here, so a second hold would send a second request, whose handle
    // would replace the first and leave that one unclosed.
    if (asking)
        return; // the answer decides
    if (wanted && handle.isEmpty())
        sendInhibit();
    else if (!wanted)
        sendRelease();
}

void LogoutInhibitor::Side::sendInhibit()
{
    // Connected on first use only: a program that never holds a logout never opens the bus.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        PortalService, PortalPath, QStringLiteral("org.freedesktop.portal.Inhibit"),
        QStringLiteral("Inhibit"));
    const QVariantMap options{{QStringLiteral("reason"), reason()}};
    call << QString() << LogoutFlag << options;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    asking = true;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &Side::inhibitAnswered);
}

void LogoutInhibitor::Side::inhibitAnswered(QDBusPendingCallWatcher* call)
{
    // The watcher is still emitting its signal, so it must not be deleted at once.
    call->deleteLater();
    asking = false;
    const QDBusPendingReply<QDBusObjectPath> reply = *call;
    if (reply.isError())
        return; // no portal: asked again the next time the logout is to be held
    handle = reply.value().path();
    // After hold(true) and a quick hold(false), this closes the request just granted.
    update();
}

void LogoutInhibitor::Side::sendRelease()
{
    if (handle.isEmpty())
        return;
    const QDBusMessage close = QDBusMessage::createMethodCall(
        PortalService, handle, QStringLiteral("org.freedesktop.portal.Request"),
        QStringLiteral("Close"));
    QDBusConnection::sessionBus().send(close);
    // With no handle, a second release sends nothing and the next hold asks afresh.
    handle.clear();
}
