// A stand-in for the desktop portal's Inhibit on a private session bus: says "ready" once it
// owns the portal's name, then one line per call it gets ("Inhibit <flags> <reason>" and
// "Close <handle>"). PORTAL_REPLY_DELAY_MS holds each Inhibit's answer back that long.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QTimer>
#include <QVariantMap>
#include <cstdio>

namespace {

// Flushed at every line because stdout to a pipe is buffered in blocks, and a reader waiting for
// "ready" would otherwise go on waiting.
void say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

class Request : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")

public:
    explicit Request(QString path, QObject* parent) : QObject(parent), path(std::move(path)) {}

public slots:
    void Close() { say("Close " + path); }

private:
    QString path;
};

// QDBusContext gives the slot access to the call being handled, which the delayed answer needs.
class InhibitPortal : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Inhibit")

public slots:
    QDBusObjectPath Inhibit(const QString& window, uint flags, const QVariantMap& options)
    {
        Q_UNUSED(window);
        // The counter rises first, so the paths end in t1, t2 and so on, one for each call.
        const QString path =
            QStringLiteral("/org/freedesktop/portal/desktop/request/1_0/t%1").arg(++requests);
        // Registered before the answer goes out, so the caller can use the path as soon as it
        // learns it.
        QDBusConnection::sessionBus().registerObject(path, new Request(path, this),
                                                     QDBusConnection::ExportAllSlots);
        say(QStringLiteral("Inhibit %1 %2").arg(flags).arg(options.value("reason").toString()));
        // Unset or not a number gives 0, and the answer goes out at once.
        const int delay = qEnvironmentVariableIntValue("PORTAL_REPLY_DELAY_MS");
        if (delay > 0) {
            // From here on Qt ignores the slot's return value; the timer's message is the only
            // answer.
            setDelayedReply(true);
            // The reply is built now and captured by value, as message() is valid only during the
            // call.
            QTimer::singleShot(
                delay, this,
                [reply = message().createReply(QVariant::fromValue(QDBusObjectPath(path)))] {
                    QDBusConnection::sessionBus().send(reply);
                });
        }
        return QDBusObjectPath(path);
    }

private:
    int requests = 0;
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    InhibitPortal portal;
    // The object comes before the name, so whoever sees the name finds the object there.
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")))
        return 1;
    say(QStringLiteral("ready"));
    return QCoreApplication::exec();
}

#include "portalstandin.moc"
