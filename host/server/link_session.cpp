// A desktop client's connection over the client link (see link_session.h, docs/client-link.md).
#include "server/link_session.h"

#include "server/account_rules.h"
#include "server/accounts.h"
#include "server/hash_pool.h"
#include "server/host_log.h"
#include "server/server.h"

#include "bbscore/users.h"

namespace bbs::server {
namespace {

// The 65th frame sent during one check ends the connection, which bounds the memory a peer can
// take up before it is signed in.
constexpr size_t MAX_WAITING_FRAMES = 64; // sent while the login is checked
// The error text for REGAPP spells out this limit, so change both together.
constexpr size_t MAX_APP_NAME = 8;

} // namespace

// The verdict has a timer of its own because deadline() is still running for the sign-in while a
// password is checked.
LinkSession::LinkSession(Server& server, asio::ip::tcp::socket socket, std::string address)
    : Connection(server, std::move(socket), std::move(address)), verdict_timer_(server.loop()) {}

void LinkSession::start() {
    // Runs from the connect and is cancelled in release_verdict once a login is accepted. Failed
    // attempts do not restart it.
    after(server().config().sign_in_deadline, deadline(), [this] {
        send(kind::ERROR, "The time to sign in is up.");
        close_after_output(CloseReason::idle);
    });
    read_more();
}

void LinkSession::refuse(const std::string& text) {
    send(kind::ERROR, text);
    close_after_output(CloseReason::shutdown);
}

void LinkSession::announce_shutdown() {
    // The event goes only to a client that has a channel; one still signing in is just closed.
    if (channel() >= 0) send(kind::EVENT, "Session shutdown");
    close_after_output(CloseReason::shutdown);
}

void LinkSession::runtime_close(CloseReason why) {
    send(kind::EVENT, "Connection down");
    close_after_output(why);
}

std::string LinkSession::wire_form(std::string_view) {
    return {}; // terminal output has no place on the link: taken and dropped
}

// The kind byte counts towards the frame's length, so at most MAX_FRAME - 1 bytes of payload fit;
// a longer payload is cut, not refused.
void LinkSession::send(uint8_t k, std::string_view payload) {
    write(encode_frame(k, payload.substr(0, MAX_FRAME - 1)));
}

// The peer can cause these at will, so the log line goes through the repeat limiter. The client is
// told the reason before the connection closes.
void LinkSession::protocol_error(const std::string& what) {
    log_repeated(LogLevel::warning, "client link protocol errors", address(),
                 "client link protocol error from " + address() + ": " + what);
    send(kind::ERROR, what);
    close_after_output(CloseReason::protocol_error);
}

void LinkSession::peer_ended() {
    if (decoder_.partial())
        log_repeated(LogLevel::warning, "client links ended inside a frame", address(),
                     "client link from " + address() + " ended inside a frame");
}

// Passes each complete frame on in order. While a login is being checked, frames wait, so a client
// may send its next requests without waiting for the verdict.
void LinkSession::received(std::string_view bytes) {
    std::string error;
    bool good = decoder_.feed_each(
        bytes,
        [this](uint8_t k, std::string_view payload) {
            // An earlier frame of the same bytes may have begun the close; what follows it is not
            // carried out.
            if (closing()) return false;
            if (checking_) {
                if (waiting_.size() >= MAX_WAITING_FRAMES) {
                    protocol_error("too many frames before the login was answered");
                    return false;
                }
                // The queue owns a copy of the payload, because the view is not to be relied on
                // after this callback.
                waiting_.push_back({k, std::string(payload)});
            } else {
                handle(k, payload);
            }
            return true;
        },
        error);
    // If a frame's handling has already begun a close, the client has had its reason and gets no
    // second error.
    if (!good && !closing()) protocol_error(error);
}

void LinkSession::handle(const Frame& frame) {
    handle(frame.kind, frame.payload);
}

void LinkSession::handle(uint8_t frame_kind, std::string_view payload) {
    Runtime& runtime = Runtime::instance();
    // BYE and LOGIN are taken before the channel test, since both must work for a client that is
    // not signed in.
    if (frame_kind == kind::BYE) {
        close(CloseReason::peer_closed);
        return;
    }
    if (frame_kind == kind::LOGIN) {
        login(payload);
        return;
    }
    if (channel() < 0) {
        protocol_error("not signed in");
        return;
    }
    switch (frame_kind) {
    case kind::REGAPP:
        if (payload.empty() || payload.size() > MAX_APP_NAME ||
            payload.find('\0') != std::string::npos) {
            protocol_error("an application name has 1 to 8 characters");
        } else if (runtime.client_register(channel(), payload)) {
            send(kind::REGAPP_OK, payload);
        } else {
            send(kind::REGAPP_FAILED,
                 "No module serves the application " + std::string(payload) + ".");
        }
        return;
    case kind::UNRAPP:
        if (!payload.empty()) return protocol_error("UNRAPP carries nothing");
        runtime.client_unregister(channel());
        return;
    case kind::COMMAND: {
        auto packet = view_command(payload);
        if (!packet) return protocol_error("a COMMAND frame needs a request id");
        // The runtime's answer goes back under the client's own request id, by which the client
        // can match it.
        answer(packet->request_id, runtime.client_command(channel(), packet->command));
        return;
    }
    case kind::DATA: {
        auto packet = view_data(payload);
        if (!packet) return protocol_error("a DATA frame does not have its layout");
        answer(packet->request_id, runtime.client_data(channel(), packet->command, packet->data));
        return;
    }
    default: protocol_error("unexpected frame kind " + std::to_string(frame_kind));
    }
}

void LinkSession::answer(uint32_t request_id, const ClientAnswer& reply) {
    // The request ran before this point, so the connection is tested again before anything is
    // written.
    if (closed()) return;
    uint8_t k = kind::REFUSED;
    std::string_view bytes;
    switch (reply.kind) {
    case ClientAnswer::refused: break;
    case ClientAnswer::text:
        k = kind::REPLY_TEXT;
        bytes = reply.bytes;
        break;
    case ClientAnswer::binary:
        k = kind::REPLY_BINARY;
        bytes = reply.bytes;
        break;
    }
    // Built in a buffer kept from answer to answer: a reply costs no allocation.
    bytes = bytes.substr(0, MAX_FRAME - 1 - 4);
    // The length counts the kind byte, the four-byte request id and the data, but not itself: a
    // reply of 10 bytes gets length 15 and takes 19 bytes on the wire. This is why the data was
    // cut to MAX_FRAME - 5.
    reply_.clear();
    put_u32(reply_, static_cast<uint32_t>(1 + 4 + bytes.size()));
    reply_.push_back(static_cast<char>(k));
    put_u32(reply_, request_id);
    reply_.append(bytes);
    write(reply_);
}

// As at a terminal: the verdict is due at a time the throttle fixes before the check, right or
// wrong, and the sign-in deadline keeps running from the connect.
void LinkSession::login(std::string_view payload) {
    if (channel() >= 0) return protocol_error("already signed in");
    auto given = parse_login(payload);
    if (!given) return protocol_error("a LOGIN frame holds user ID, NUL, password");
    // The line is reserved before the check and given back by release_line when the login fails or
    // needs a new password.
    if (!reserve_line()) {
        send(kind::LOGIN_FAILED, "all lines are busy");
        close_after_output(CloseReason::shutdown);
        return;
    }
    std::optional<StoredAccount> stored;
    // A malformed ID or an overlong password skips the lookup. The attempt still goes through the
    // throttle and the hash check, with an empty hash, and ends in the same reply as a wrong
    // password.
    if (user_id_problem(given->user_id).empty() && given->password.size() <= MAX_PASSWORD)
        stored = server().accounts().find(given->user_id);
    // From here received() queues frames instead of handling them, until release_verdict clears
    // the mark.
    checking_ = true;
    verdict_.reset();
    verdict_due_ = false;
    std::string user_id = given->user_id.substr(0, MAX_USER_ID);
    attempt_ = server().throttle().attempt(address(), user_id);
    // Timer and hash check finish in either order, and the later one releases the verdict. With a
    // delay of 2 s, a check of 0.3 s is answered at 2 s and a check of 3 s at 3 s.
    after(attempt_.delay(), verdict_timer_, [this] {
        verdict_due_ = true;
        if (verdict_) release_verdict();
    });
    // The pool gets weak references, so a pending check does not keep a dropped connection alive;
    // the callback locks one before it touches any member.
    server().hashes().check(weak_from_this(), stored ? stored->hash : std::string(),
                            std::move(given->password),
                            [self = weak_from_this(), this, stored, user_id](bool match) {
                                auto keep = self.lock();
                                if (!keep || closing()) return;
                                // A match counts only with a stored account behind it, so
                                // release_verdict may read verdict.stored whenever match is set.
                                verdict_ = Verdict{match && stored.has_value(), stored, user_id};
                                if (verdict_due_) in_one_write([this] { release_verdict(); });
                            });
}

void LinkSession::release_verdict() {
    // The verdict is moved out and the state cleared first, because resume_waiting at the end may
    // start another login that uses the same members.
    Verdict verdict = std::move(*verdict_);
    verdict_.reset();
    verdict_due_ = false;
    checking_ = false;
    // The outcome is settled before locked() is asked below, so that the question comes after this
    // failure was reported.
    attempt_.settle(verdict.match);
    if (verdict.match && verdict.stored->must_change) {
        // A one-time password is replaced at a terminal, never used here.
        release_line();
        send(kind::LOGIN_FAILED, "Sign in once by telnet to choose your own password.");
    } else if (verdict.match) {
        const Account& account = verdict.stored->account;
        deadline().cancel();
        if (open_channel(account, RF_CLIENT) < 0) {
            send(kind::LOGIN_FAILED, "all lines are busy");
            close_after_output(CloseReason::shutdown);
            return;
        }
        log_line(LogLevel::info, "client link sign-in " + account.user_id + " on channel " +
                                     std::to_string(channel()) + " from " + address());
        std::string payload;
        // The payload is four bytes of runtime flags, then the user ID as the account stores it,
        // which may differ from what was typed.
        put_u32(payload, user_table[channel()].runtime_flags);
        send(kind::LOGIN_OK, payload + account.user_id);
    } else {
        release_line();
        // Counts failures on this connection, while the throttle is asked by address. Either can
        // end the connection; below both limits the client may send another LOGIN.
        ++failures_;
        std::optional<std::string> known;
        if (verdict.stored) known = verdict.stored->account.user_id;
        log_line(LogLevel::warning, "failed client link sign-in as " +
                                        logged_user_id(verdict.user_id, known) + " from " +
                                        address());
        if (server().throttle().locked(address())) {
            send(kind::ERROR, SignInThrottle::LOCKED_TEXT);
            close_after_output(CloseReason::too_many_failures);
            return;
        }
        send(kind::LOGIN_FAILED, "Wrong user ID or password.");
        if (failures_ >= server().config().max_failures) {
            close_after_output(CloseReason::too_many_failures);
            return;
        }
    }
    resume_waiting();
}

void LinkSession::resume_waiting() {
    // A queued LOGIN starts a new check and stops the loop. With LOGIN and REGAPP waiting after a
    // failure, REGAPP stays queued until the second verdict is out.
    while (!waiting_.empty() && !closing() && !checking_) {
        // The frame leaves the queue before it is handled, so a later call cannot meet it again.
        Frame next = std::move(waiting_.front());
        waiting_.pop_front();
        handle(next);
    }
}

} // namespace bbs::server
