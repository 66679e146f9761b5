// Event texts of the call-back control.
#include "hostclient/callback.h"

// Gives each link event its fixed message text and tells from such a text whether the connection
// is gone. Both directions use the same strings, so a changed wording stays in step.
QString linkEventMessage(LinkEvent event) {
    switch (event) {
    case LinkEvent::PacketReceived: return QStringLiteral("Packet received");
    case LinkEvent::WriteOk: return QStringLiteral("Write ok");
    case LinkEvent::OfflineReadDenied: return QStringLiteral("Offline read denied");
    case LinkEvent::ConnectionDown: return QStringLiteral("Connection down");
    case LinkEvent::SessionShutdown: return QStringLiteral("Session shutdown");
    case LinkEvent::Other: break;
    }
    return {};
}

// Compares whole texts, case included; a longer message containing one of them doesn't count.
bool isConnectionLoss(const QString& message) {
    return message == linkEventMessage(LinkEvent::OfflineReadDenied) ||
           message == linkEventMessage(LinkEvent::ConnectionDown) ||
           message == linkEventMessage(LinkEvent::SessionShutdown);
}
