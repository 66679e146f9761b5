// The call-back control: the object through which the link announces asynchronous replies and
// the loss of the connection to the window that waits for them.
#pragma once
#include <QObject>
#include <QString>

// The numeric codes that go with the event messages.
enum class LinkEvent {
    Other = 0,
    PacketReceived = 1,    // "Packet received": a readpk reply is ready
    WriteOk = 2,           // "Write ok": a wrtdpk command was answered
    OfflineReadDenied = 3, // "Offline read denied": asked while not connected
    ConnectionDown = 4,    // "Connection down"
    SessionShutdown = 5,   // "Session shutdown"
};

QString linkEventMessage(LinkEvent event);
// Whether an event message means that the connection is gone.
bool isConnectionLoss(const QString& message);

class CallBack : public QObject {
    Q_OBJECT
  public:
    explicit CallBack(QObject* parent = nullptr) : QObject(parent) {}

  signals:
    // The one event: a code and its message text. Ask the link's namdpk which command it concerns.
    void Event(int code, const QString& message);
};
