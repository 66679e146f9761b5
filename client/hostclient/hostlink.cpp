// The client link over one QTcpSocket: sign-in, registration, requests matched to replies by
// their id, and call-back events delivered from the event loop, never from inside a wait.
#include "hostclient/hostlink.h"

#include "hostclient/cp437.h"
#include "hostclient/signindialog.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

constexpr int CLOSE_WAIT_MS = 1000;
constexpr int MAX_SIGN_IN_TRIES = 3;

// These answers carry no request id to match, so handleFrame keeps them apart in control_, where
// waitControl looks for them.
bool isControlKind(frames::Kind kind) {
    return kind == frames::Kind::LoginOk || kind == frames::Kind::LoginFailed ||
           kind == frames::Kind::RegAppOk || kind == frames::Kind::RegAppFailed;
}

// The match is on the exact message text. Whatever else the host announces becomes Other, which
// handleFrame drops.
LinkEvent eventOfText(const QString& text) {
    for (LinkEvent e : {LinkEvent::ConnectionDown, LinkEvent::SessionShutdown})
        if (text == linkEventMessage(e)) return e;
    return LinkEvent::Other;
}

// The cut is made in characters before conversion, and toCp437 gives one byte per UTF-16 unit, so
// length 3 of "Hello" sends exactly 3 bytes. Any negative length means the whole text.
QByteArray dataBytes(int length, const QString& data) {
    return toCp437(length < 0 ? data : data.left(length));
}

} // namespace

HostLink::HostLink(QObject* parent) : QObject(parent), passwordPrompt_(askPassword) {}

HostLink::~HostLink() {
    // Aborting a connected socket emits disconnected at once, which runs markLost. With lost_
    // already set, that call returns without queuing anything.
    lost_ = true; // no event is delivered while the link goes away
    if (socket_) socket_->abort();
}

QString HostLink::homedir() const {
    QString home = qEnvironmentVariable("HOSTLINK_HOME");
    if (home.isEmpty()) home = QDir::homePath() + QStringLiteral("/.hostlink");
    return QFileInfo(home).isDir() ? QDir(home).absolutePath() : QString();
}

bool HostLink::isConnected() const {
    return socket_ && !lost_ && socket_->state() == QAbstractSocket::ConnectedState;
}

// The name and callback are stored before the link is checked, so connectWith can register them
// later. The callback also becomes the first choice for connection-loss events.
int HostLink::regapp(const QString& name, CallBack* callback) {
    if (name.isEmpty() || name.size() > 8 || !callback) return 0;
    appName_ = name;
    remember(callback);
    if (!isConnected()) return 1;
    return registerWithHost() ? 1 : 0;
}

int HostLink::connect(const QString& profileName) {
    const QString home = homedir();
    if (home.isEmpty()) return fail(QStringLiteral("No home directory (set HOSTLINK_HOME)."));
    const ProfileResult result = loadProfile(home, profileName);
    if (!result.profile) return fail(result.error);
    return connectWith(*result.profile);
}

int HostLink::fail(const QString& reason) {
    lastError_ = reason;
    std::fprintf(stderr, "hostlink: %s\n", qPrintable(reason));
    return 0;
}

int HostLink::connectWith(const Profile& profile) {
    if (socket_) return isConnected() ? 1 : 0;
    lastError_.clear();
    timeoutMs_ = profile.timeoutMs;
    socket_ = new QTcpSocket(this);
    QObject::connect(socket_, &QTcpSocket::readyRead, this, &HostLink::onReadyRead);
    QObject::connect(socket_, &QTcpSocket::disconnected, this,
                     [this] { markLost(LinkEvent::ConnectionDown, {}); });
    socket_->connectToHost(profile.host, profile.port);
    if (!socket_->waitForConnected(timeoutMs_)) {
        // With lost_ set, a later signal from this socket cannot announce the loss of a link that
        // never came up; the caller learns of it from the 0 and lastError.
        lost_ = true;
        return fail(QStringLiteral("Cannot reach the host at %1:%2: %3")
                        .arg(profile.host)
                        .arg(profile.port)
                        .arg(socket_->errorString()));
    }
    // Requests are small and each one waits for an answer, so they should leave at once instead of
    // being held back to be merged with later data.
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (!signIn(profile)) return 0;
    if (!appName_.isEmpty() && !registerWithHost())
        return fail(QStringLiteral("The host does not offer the application %1.").arg(appName_));
    return 1;
}

// A password from the profile gets a single try, since repeating it would give the same answer.
// Only prompted passwords are asked for again, up to MAX_SIGN_IN_TRIES times.
bool HostLink::signIn(const Profile& profile) {
    std::optional<QString> password = profile.password;
    QString problem;
    for (int attempt = 0; attempt < MAX_SIGN_IN_TRIES; ++attempt) {
        if (!password) password = passwordPrompt_(profile.host, profile.user, problem);
        if (!password) {
            fail(QStringLiteral("Sign-in cancelled."));
            return false;
        }
        // The password travels as UTF-8 while the user name goes as CP437, so a password character
        // outside CP437 is not turned into "?".
        QByteArray secret = password->toUtf8();
        socket_->write(frames::loginFrame(toCp437(profile.user), secret));
        // The frame holds its own copy of the bytes, so wiping this one does not change what is
        // sent.
        secret.fill('\0');
        socket_->flush();
        const auto answer = waitControl(timeoutMs_);
        if (answer && answer->kind == frames::Kind::LoginOk) {
            // The decoder rejects a LoginOk payload shorter than four bytes, so this read stays
            // inside it.
            runtimeFlags_ = frames::readUint32(answer->payload.constData());
            return true;
        }
        // Three cases end the sign-in here: no answer in time, an answer of another kind, or a
        // refusal of the profile's own password.
        if (!answer || answer->kind != frames::Kind::LoginFailed || profile.password) {
            fail(answer
                     ? QStringLiteral("The host refused the sign-in: ") + fromCp437(answer->payload)
                     : QStringLiteral("The host did not answer the sign-in."));
            return false;
        }
        problem = fromCp437(answer->payload);
        // Emptying the password makes the next round prompt again, now showing the host's reason.
        password.reset();
    }
    fail(QStringLiteral("The host refused the sign-in %1 times: %2")
             .arg(MAX_SIGN_IN_TRIES)
             .arg(problem));
    return false;
}

bool HostLink::registerWithHost() {
    socket_->write(frames::regappFrame(toCp437(appName_)));
    socket_->flush();
    const auto answer = waitControl(timeoutMs_);
    registered_ = answer && answer->kind == frames::Kind::RegAppOk;
    return registered_;
}

// Waits for the next control frame without running the event loop. Anything left in control_ is
// cleared first so that an old answer cannot be taken for the new one. Other frames that arrive
// meanwhile are handled as usual, but their events are only queued.
std::optional<frames::Frame> HostLink::waitControl(int timeoutMs) {
    control_.reset();
    QElapsedTimer timer;
    timer.start();
    while (!control_ && isConnected()) {
        // The time-out covers the whole wait, not each read: with 30000 ms allowed and 12000 gone,
        // the next read may block for 18000 at most. Unrelated traffic therefore cannot prolong
        // it.
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0) break;
        socket_->waitForReadyRead(int(left));
        onReadyRead();
    }
    auto answer = std::move(control_);
    // A moved-from optional still counts as holding a value, so it must be reset explicitly or
    // control_ would look answered.
    control_.reset();
    return answer;
}

void HostLink::unrapp() {
    // The host takes UNRAPP only from a signed-in, registered link.
    if (registered_ && isConnected()) {
        socket_->write(frames::encodeFrame(frames::Kind::UnrApp, {}));
        socket_->flush();
    }
    registered_ = false;
    appName_.clear();
}

void HostLink::freeup() {
    // After this, namdpk, cbkrsp and cbkrspv give empty results until the next delivery.
    current_ = Delivery{};
    // Replies that arrived for windows that are gone are dropped.
    std::erase_if(deliveries_, [](const Delivery& d) { return d.callback.isNull(); });
}

void HostLink::bye() {
    if (!socket_) return;
    if (isConnected()) {
        socket_->write(frames::encodeFrame(frames::Kind::Bye, {}));
        // abort throws away unsent bytes, so the frame gets up to CLOSE_WAIT_MS to leave first.
        socket_->waitForBytesWritten(CLOSE_WAIT_MS);
    }
    lost_ = true; // leaving on purpose: no connection event follows
    socket_->abort();
}

// Returns the request id, or 0 when nothing was sent; ids start at 1 so that 0 can mean failure. A
// non-null data pointer selects a data frame even when the data is empty. The pending entry is
// added only once the frame is known to fit, so a request that was not sent leaves none behind.
quint32 HostLink::send(const QString& command, const QByteArray* data, Mode mode, CallBack* cb) {
    const quint32 id = nextId_++;
    const QByteArray text = toCp437(command);
    const QByteArray frame =
        data ? frames::dataFrame(id, text, *data) : frames::commandFrame(id, text);
    if (frame.isEmpty()) return 0; // too long for one frame: treated as refused
    pending_.push_back({id, mode, cb, command});
    socket_->write(frame);
    socket_->flush();
    return id;
}

// Blocks until handleReply fills syncReply_, the link is lost or the time runs out. One
// waitingFor_ is enough because call-back events are not delivered inside the wait, so no handler
// can start a second request there. No value means no reply at all, while a refusal is a Reply
// with refused set.
std::optional<HostLink::Reply> HostLink::request(const QString& command, const QByteArray* data) {
    if (!isConnected()) return std::nullopt;
    const quint32 id = send(command, data, Mode::Sync, nullptr);
    if (id == 0) return std::nullopt;
    waitingFor_ = id;
    syncReply_.reset();
    QElapsedTimer timer;
    timer.start();
    while (!syncReply_ && isConnected()) {
        const qint64 left = timeoutMs_ - timer.elapsed();
        if (left <= 0) break;
        socket_->waitForReadyRead(int(left));
        onReadyRead();
    }
    // After a time-out the pending entry stays. When the late reply comes, handleReply finds and
    // removes it, then drops the reply because its id no longer equals waitingFor_.
    waitingFor_ = 0;
    auto reply = std::move(syncReply_);
    syncReply_.reset();
    return reply;
}

QByteArray HostLink::sreadpk(const QString& command, int n) {
    const auto reply = request(command, nullptr);
    if (!reply || reply->refused) return {};
    // Text replies are accepted here too, as raw bytes; a zero or negative n gives none.
    return reply->bytes.left(qMax(0, n));
}

QString HostLink::sreadpkv(const QString& command) {
    // Answered locally, so it works without a connection.
    if (command.startsWith(QStringLiteral("s:agentver"))) return agentVersion();
    const auto reply = request(command, nullptr);
    if (!reply || reply->refused || reply->binary) return {};
    return fromCp437(reply->bytes);
}

QString HostLink::swrtdpkv(const QString& command, int length, const QString& data) {
    const QByteArray bytes = dataBytes(length, data);
    const auto reply = request(command, &bytes);
    if (!reply || reply->refused || reply->binary) return {};
    return fromCp437(reply->bytes);
}

// Failure is reported through the callback as well, as OfflineReadDenied, both for a missing link
// and for a command too long for one frame. The event is queued, so it comes after this method has
// returned.
void HostLink::readpk(const QString& command, CallBack* callback) {
    remember(callback);
    if (!isConnected() || send(command, nullptr, Mode::Read, callback) == 0)
        queueDelivery({callback,
                       LinkEvent::OfflineReadDenied,
                       linkEventMessage(LinkEvent::OfflineReadDenied),
                       command,
                       {}});
}

void HostLink::wrtdpk(const QString& command, int length, const QString& data, CallBack* callback) {
    remember(callback);
    const QByteArray bytes = dataBytes(length, data);
    if (!isConnected() || send(command, &bytes, Mode::Write, callback) == 0)
        queueDelivery({callback,
                       LinkEvent::OfflineReadDenied,
                       linkEventMessage(LinkEvent::OfflineReadDenied),
                       command,
                       {}});
}

QString HostLink::cbkrspv() const {
    return fromCp437(current_.reply);
}

// Runs from the readyRead signal and directly from the two wait loops; a call that finds nothing
// new to read does no harm. One read may bring several frames or part of one, so the loop goes on
// until the decoder needs more bytes.
void HostLink::onReadyRead() {
    if (!socket_) return;
    decoder_.feed(socket_->readAll());
    frames::Frame frame;
    for (;;) {
        const auto status = decoder_.next(frame);
        if (status == frames::FrameDecoder::Status::NeedMore) return;
        if (status == frames::FrameDecoder::Status::Bad) {
            std::fprintf(stderr, "hostlink: malformed frame from the host\n");
            // Marking the loss before the abort leaves the disconnected signal nothing to do, so a
            // single loss event is queued.
            markLost(LinkEvent::ConnectionDown, {});
            socket_->abort();
            return;
        }
        handleFrame(frame);
    }
}

void HostLink::handleFrame(const frames::Frame& frame) {
    if (isControlKind(frame.kind)) {
        control_ = frame;
        return;
    }
    switch (frame.kind) {
    case frames::Kind::ReplyText:
    case frames::Kind::ReplyBinary:
    case frames::Kind::Refused: handleReply(frame); return;
    case frames::Kind::Event: {
        const QString text = fromCp437(frame.payload);
        const LinkEvent event = eventOfText(text);
        // Only the two connection-loss messages have an effect here, and the host's own wording is
        // passed on to the window.
        if (event != LinkEvent::Other) markLost(event, text);
        return;
    }
    case frames::Kind::Error:
        std::fprintf(stderr, "hostlink: host error: %s\n", frame.payload.constData());
        markLost(LinkEvent::ConnectionDown, {});
        return;
    default: return;
    }
}

void HostLink::handleReply(const frames::Frame& frame) {
    const quint32 id = frames::readUint32(frame.payload.constData());
    const auto it = std::find_if(pending_.begin(), pending_.end(),
                                 [id](const Pending& p) { return p.id == id; });
    if (it == pending_.end()) return; // a reply to a wait that timed out
    // Copied because erasing the entry invalidates the iterator, and the mode, callback and
    // command are still needed below.
    const Pending request = *it;
    pending_.erase(it);
    Reply reply;
    reply.refused = frame.kind == frames::Kind::Refused;
    reply.binary = frame.kind == frames::Kind::ReplyBinary;
    reply.bytes = frame.payload.mid(frames::REQUEST_ID_SIZE);
    if (request.mode == Mode::Sync) {
        if (id == waitingFor_) syncReply_ = std::move(reply);
        return;
    }
    // A refused asynchronous request gets the same event as a successful one; what differs is its
    // empty reply.
    const LinkEvent event =
        request.mode == Mode::Read ? LinkEvent::PacketReceived : LinkEvent::WriteOk;
    queueDelivery({request.callback, event, linkEventMessage(event), request.command,
                   reply.refused ? QByteArray() : reply.bytes});
}

// Only the first loss counts. Setting lost_ makes isConnected false, which ends both wait loops.
// Clearing pending_ means that outstanding asynchronous requests get no event of their own, just
// the one loss event. Deliveries queued earlier still go out before it.
void HostLink::markLost(LinkEvent event, const QString& message) {
    if (lost_) return;
    lost_ = true;
    pending_.clear();
    queueDelivery(
        {eventRecipient(), event, message.isEmpty() ? linkEventMessage(event) : message, {}, {}});
}

// Removing the callback before appending it moves it to the end without duplicates: with A, B
// stored, remembering A leaves B, A. Entries whose object is gone are cleared out on the way.
void HostLink::remember(CallBack* callback) {
    if (!callback) return;
    std::erase_if(callbacks_,
                  [callback](const QPointer<CallBack>& c) { return c.isNull() || c == callback; });
    callbacks_.push_back(callback);
}

CallBack* HostLink::eventRecipient() const {
    for (auto it = callbacks_.rbegin(); it != callbacks_.rend(); ++it)
        if (!it->isNull()) return it->data();
    return nullptr;
}

// At most one timer is outstanding, guarded by deliveryScheduled_. The zero delay moves the event
// to the event loop, so a caller never has its handler run while still inside the call that queued
// it.
void HostLink::queueDelivery(Delivery delivery) {
    deliveries_.push_back(std::move(delivery));
    if (deliveryScheduled_) return;
    deliveryScheduled_ = true;
    QTimer::singleShot(0, this, &HostLink::deliverNext);
}

void HostLink::deliverNext() {
    deliveryScheduled_ = false;
    // freeup may have emptied the queue after the timer was set.
    if (deliveries_.empty()) return;
    Delivery delivery = std::move(deliveries_.front());
    deliveries_.pop_front();
    // The next timer is set before the handler runs, so a handler that opens a modal dialog, with
    // its own event loop, does not hold up the remaining deliveries.
    if (!deliveries_.empty()) {
        deliveryScheduled_ = true;
        QTimer::singleShot(0, this, &HostLink::deliverNext);
    }
    // A loss event for a window that has gone goes to whichever window still listens.
    CallBack* target = delivery.callback.data();
    // The recipient is looked up again at delivery time, since the window chosen when the loss was
    // queued may have closed since. Ordinary replies are not redirected.
    if (!target && isConnectionLoss(delivery.message)) target = eventRecipient();
    if (!target) return;
    // Must be set before the event, because the handler reads the command and reply through namdpk
    // and cbkrsp. The emit comes last, so nothing here touches the link after the handler returns.
    current_ = delivery;
    emit target->Event(int(delivery.event), delivery.message);
}
