#include "OneInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace {

// A bus that does not answer within this is treated as absent; a second start ends in any case.
constexpr int CallTimeoutMs = 2000;

} // namespace

Instance ClaimInstance(QDBusConnection bus) {
    QDBusConnectionInterface *daemon = bus.isConnected() ? bus.interface() : nullptr;
    if (daemon == nullptr)
        return Instance::Alone;
    daemon->setTimeout(CallTimeoutMs);
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        daemon->registerService(QString::fromLatin1(BusName),
                                QDBusConnectionInterface::DontQueueService,
                                QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid())
        return Instance::Alone;
    if (reply.value() == QDBusConnectionInterface::ServiceRegistered)
        return Instance::First;
    // The first player may be still starting and not serve the call yet: its window shows anyway.
    // Its objects answer under its own name as under the MPRIS one.
    bus.call(QDBusMessage::createMethodCall(
                 QString::fromLatin1(BusName), QStringLiteral("/org/mpris/MediaPlayer2"),
                 QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Raise")),
             QDBus::Block, CallTimeoutMs);
    return Instance::Another;
}
