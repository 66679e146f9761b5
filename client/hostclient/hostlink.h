// hostlink: the client's one asynchronous object for talking to the host over the client link.
// Synchronous commands wait for their reply with a time-out; asynchronous ones are announced
// through a CallBack's event. A refused command gives the empty text (or no bytes).
#pragma once
#include "hostclient/callback.h"
#include "hostclient/frame.h"
#include "hostclient/profile.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <deque>
#include <functional>
#include <optional>

class QTcpSocket;

class HostLink : public QObject {
    Q_OBJECT
  public:
    // Asks for a password when the profile has none: host, user, the host's last refusal.
    using PasswordPrompt =
        std::function<std::optional<QString>(const QString&, const QString&, const QString&)>;

    explicit HostLink(QObject* parent = nullptr);
    ~HostLink() override;

    // The host client's home directory: $HOSTLINK_HOME, else ~/.hostlink; empty when it is not
    // an existing directory.
    QString homedir() const;

    // Registers an application; before connect it is remembered and registered with the host
    // as part of connect. Non-zero when registered (or remembered).
    int regapp(const QString& name, CallBack* callback);
    // Connects with the named profile of homedir, signs in and registers the remembered
    // application. Non-zero when the connection is up.
    int connect(const QString& profileName);
    // The same with a profile already read (and a password, when it has none).
    int connectWith(const Profile& profile);
    // Why the last connect failed, in words for the user; empty after a success.
    QString lastError() const { return lastError_; }
    // Tells the host the application leaves; nothing is sent on a link that never registered.
    void unrapp();
    // Releases the reply of the current call-back event and every reply nobody waits for.
    void freeup();
    // Tells the host the client is leaving and closes the connection.
    void bye();

    // Sends a command and waits; up to n bytes of a binary reply (none when refused).
    QByteArray sreadpk(const QString& command, int n);
    QString sreadpkv(const QString& command);
    // length -1: the data is the whole text; otherwise its first length characters.
    QString swrtdpkv(const QString& command, int length, const QString& data);
    // Sends without waiting; the reply comes as "Packet received" / "Write ok" on callback.
    void readpk(const QString& command, CallBack* callback);
    void wrtdpk(const QString& command, int length, const QString& data, CallBack* callback);

    // The command, and its reply, that the call-back event being handled concerns.
    QString namdpk() const { return current_.command; }
    QByteArray cbkrsp(int n) const { return current_.reply.left(qMax(0, n)); }
    QString cbkrspv() const;

    bool isConnected() const;
    quint32 runtimeFlags() const { return runtimeFlags_; }
    void setPasswordPrompt(PasswordPrompt prompt) { passwordPrompt_ = std::move(prompt); }

    static QString agentVersion() { return QStringLiteral("1.00"); }

  private:
    enum class Mode { Sync, Read, Write };
    struct Pending {
        quint32 id;
        Mode mode;
        QPointer<CallBack> callback;
        QString command;
    };
    struct Delivery {
        QPointer<CallBack> callback;
        LinkEvent event;
        QString message;
        QString command;
        QByteArray reply;
    };
    struct Reply {
        bool refused = true;
        bool binary = false;
        QByteArray bytes;
    };

    bool signIn(const Profile& profile);
    bool registerWithHost();
    int fail(const QString& reason); // records and prints why; 0
    std::optional<frames::Frame> waitControl(int timeoutMs);
    std::optional<Reply> request(const QString& command, const QByteArray* data);
    quint32 send(const QString& command, const QByteArray* data, Mode mode, CallBack* cb);
    void onReadyRead();
    void handleFrame(const frames::Frame& frame);
    void handleReply(const frames::Frame& frame);
    void markLost(LinkEvent event, const QString& message);
    void queueDelivery(Delivery delivery);
    void deliverNext();
    CallBack* eventRecipient() const;
    void remember(CallBack* callback);

    QTcpSocket* socket_ = nullptr;
    frames::FrameDecoder decoder_;
    std::deque<Pending> pending_;
    std::deque<Delivery> deliveries_;
    std::deque<QPointer<CallBack>> callbacks_; // most recently used last
    Delivery current_;
    std::optional<frames::Frame> control_;
    std::optional<Reply> syncReply_;
    quint32 waitingFor_ = 0;
    quint32 nextId_ = 1;
    int timeoutMs_ = 30000;
    bool lost_ = false;
    bool deliveryScheduled_ = false;
    QString appName_;
    QString lastError_;
    bool registered_ = false;
    quint32 runtimeFlags_ = 0;
    PasswordPrompt passwordPrompt_;
};
