// A terminal caller over SSH (see ssh_session.h).
#include "server/ssh/ssh_session.h"
#include "server/terminal_types.h"

#include "server/account_rules.h"
#include "server/hash_pool.h"
#include "server/host_log.h"
#include "server/passwords.h"

#include "bbscore/input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>

// libssh marks its message accessors deprecated in favour of callbacks, but a callback must
// answer an authentication at once, and ours waits for the hashing pool.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace bbs::server {
namespace {

constexpr size_t MAX_TERMINAL_TYPE = 40;
constexpr int MAX_WINDOW = 1000; // columns or rows; beyond it the size counts as unknown
constexpr int MAX_REFUSED_OPENS = 8;
constexpr int MAX_READS_A_ROUND = 16;
constexpr int MAX_PASSES = 16;
// libssh gives a channel a window of about 1.2 MB; a peer's input beyond this ignored it.
constexpr int MAX_HELD_INPUT = 2 * 1024 * 1024;
// libssh's output in flight is kept to one piece of this size: the rest waits in the
// connection's buffer, where the output limit counts it.
constexpr size_t WRITE_PIECE = 16 * 1024;

std::string terminal_type(const char* given) {
    std::string type;
    for (const char* c = given; c != nullptr && *c != '\0' && type.size() < MAX_TERMINAL_TYPE; ++c)
        if (*c > ' ' && *c < 0x7f) type += *c;
    return type;
}

int window_size(int value) {
    return value > 0 && value <= MAX_WINDOW ? value : 0;
}

std::string error_of(ssh_session session) {
    const char* text = session != nullptr ? ssh_get_error(session) : nullptr;
    return text != nullptr && *text != '\0' ? text : "connection lost";
}

// An OpenSSH public key line: type, base64, comment.
bool key_matches(const std::string& line, ssh_key offered) {
    size_t space = line.find(' ');
    if (space == std::string::npos) return false;
    std::string type = line.substr(0, space);
    size_t end = line.find(' ', space + 1);
    std::string base64 = line.substr(space + 1, end == std::string::npos ? end : end - space - 1);
    ssh_key key = nullptr;
    if (ssh_pki_import_pubkey_base64(base64.c_str(), ssh_key_type_from_name(type.c_str()), &key) !=
        SSH_OK)
        return false;
    bool same = ssh_key_cmp(key, offered, SSH_KEY_CMP_PUBLIC) == 0;
    ssh_key_free(key);
    return same;
}

} // namespace

SshSession::SshSession(Server& server, asio::ip::tcp::socket socket, std::string address,
                       std::shared_ptr<SshShared> shared)
    : TerminalConnection(server, std::move(socket), std::move(address)), shared_(std::move(shared)),
      sign_in_deadline_(executor()), verdict_timer_(executor()) {}

SshSession::~SshSession() {
    if (pending_ != nullptr) ssh_message_free(pending_);
    leave_sign_in();
    if (session_ != nullptr) ssh_free(session_);
}

void SshSession::start() {
    if (!reserve_line()) {
        refuse("All lines are busy. Please call again later.");
        return;
    }
    if (shared_->unauthenticated >= server().config().ssh_max_unauthenticated) {
        log_repeated(LogLevel::warning, "ssh connections refused (signing in)", address(),
                     "ssh connection from " + address() + " refused: too many signing in");
        refuse("Too many callers are signing in. Please call again in a moment.");
        return;
    }
    ++shared_->unauthenticated;
    counted_ = true;
    // libssh closes its descriptor when the session is freed; the socket keeps its own.
    int fd = ::fcntl(socket().native_handle(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
        leave_sign_in();
        Server::log_out_of_descriptors(Server::Wire::ssh, address());
        refuse("All lines are busy. Please call again later.");
        return;
    }
    session_ = ssh_new();
    if (session_ != nullptr) ssh_set_counters(session_, &socket_counter_, nullptr);
    if (fd < 0 || session_ == nullptr ||
        ssh_bind_accept_fd(shared_->bind, session_, fd) != SSH_OK) {
        if (fd >= 0 && session_ == nullptr) ::close(fd);
        log_line(LogLevel::error, "ssh session for " + address() +
                                      " could not be set up: " + ssh_get_error(shared_->bind));
        close(CloseReason::protocol_error);
        return;
    }
    ssh_set_blocking(session_, 0);
    ssh_set_auth_methods(session_, SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_PUBLICKEY);
    // From the connect to the shell, whatever the caller does meanwhile.
    after(std::chrono::duration_cast<std::chrono::milliseconds>(server().config().sign_in_deadline),
          sign_in_deadline_, [this] {
              if (phase_ != Phase::dialogue)
                  fault("ssh sign-in deadlines", "the time to sign in ran out",
                        "The time to sign in is up. Goodbye.");
          });
    phase_ = Phase::key_exchange;
    exchange_keys();
}

void SshSession::refuse(const std::string& text) {
    // Before the handshake (see ssh_refusal).
    refused_ = true;
    write(ssh_refusal(text));
    close_after_output(CloseReason::shutdown);
}

void SshSession::announce_shutdown() {
    if (phase_ == Phase::dialogue) {
        dialogue().announce_shutdown();
        return;
    }
    farewell_ = "The host is shutting down. Goodbye.";
    close(CloseReason::shutdown);
}

void SshSession::exchange_keys() {
    in_worker_ = true;
    auto self = std::static_pointer_cast<SshSession>(shared_from_this());
    bool queued = shared_->run([self]() mutable {
        int result = ssh_handle_key_exchange(self->session_);
        asio::io_context& loop = self->shared_->loop;
        asio::post(loop, [self = std::move(self), result] { self->keys_exchanged(result); });
    });
    if (!queued) {
        in_worker_ = false;
        close(CloseReason::shutdown);
    }
}

void SshSession::keys_exchanged(int result) {
    in_worker_ = false;
    if (closed()) {
        free_session();
        return;
    }
    if (result == SSH_AGAIN) {
        wait_for_socket();
        return;
    }
    if (result != SSH_OK) {
        fault("ssh handshakes failed", "handshake failed: " + error_of(session_));
        return;
    }
    phase_ = Phase::sign_in;
    pump();
}

namespace {

bool writable_now(int fd) {
    pollfd probe{fd, POLLOUT, 0};
    return ::poll(&probe, 1, 0) == 1 && (probe.revents & POLLOUT) != 0;
}

} // namespace

void SshSession::wait_for_socket() {
    if (closed() || session_ == nullptr) return;
    auto self = std::static_pointer_cast<SshSession>(shared_from_this());
    bool write_pending = (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0;
    // libssh holds each packet after a write until its own poll has seen the socket writable,
    // and the loop's wait fires on a change only: a socket that stays writable gives none.
    if (write_pending && writable_now(socket().native_handle())) {
        if (phase_ == Phase::key_exchange)
            asio::post(executor(), [self] { self->socket_ready(true); });
        else
            pump_soon();
        return;
    }
    if (!write_waiting_ && write_pending) {
        write_waiting_ = true;
        socket().async_wait(asio::socket_base::wait_write, [self](const net::error_code& ec) {
            self->write_waiting_ = false;
            if (!ec) self->socket_ready(true);
        });
    }
    if (read_waiting_) return;
    // The loop learns of new data only when more arrives; libssh takes one piece a call.
    net::error_code failed;
    if (socket().available(failed) > 0 && !failed) {
        if (phase_ == Phase::key_exchange)
            asio::post(executor(), [self] { self->socket_ready(false); });
        else
            pump_soon();
        return;
    }
    read_waiting_ = true;
    socket().async_wait(asio::socket_base::wait_read, [self](const net::error_code& ec) {
        self->read_waiting_ = false;
        if (!ec) self->socket_ready(false);
    });
}

void SshSession::socket_ready(bool) {
    if (closed() || in_worker_ || session_ == nullptr) return;
    if (phase_ == Phase::key_exchange)
        exchange_keys();
    else
        pump();
}

void SshSession::pump_soon() {
    if (pump_posted_) return;
    pump_posted_ = true;
    auto self = std::static_pointer_cast<SshSession>(shared_from_this());
    asio::post(executor(), [self] {
        self->pump_posted_ = false;
        self->pump();
    });
}

void SshSession::pump() {
    if (closed() || in_worker_ || session_ == nullptr || pumping_) return;
    pumping_ = true;
    auto keep = shared_from_this();
    bool more = false; // a round's share is taken; the rest waits for the next turn
    // libssh's calls read the socket as well, and keep what they read: a request, or data the
    // dialogue waits for. Passes go on until one reads nothing new, since no new byte may ever
    // wake the loop for what is kept (a client waiting for the answer to its pty or shell
    // request sends none).
    for (int pass = 0; !closed(); ++pass) {
        if (pass == MAX_PASSES) {
            more = true;
            break;
        }
        uint64_t read_before = socket_counter_.in_bytes;
        // Whatever arrived: requests first, then the channel's data for the dialogue.
        while (!closed()) {
            ssh_message message = ssh_message_get(session_);
            if (message == nullptr) break;
            handle(message);
        }
        if (closed()) break;
        if ((ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0) {
            pumping_ = false;
            if (channel_ != nullptr && phase_ == Phase::dialogue) {
                read_done(asio::error::eof, {});
            } else {
                log_repeated(LogLevel::info, "ssh connections lost", address(),
                             "ssh connection from " + address() + " ended: " + error_of(session_));
                close(CloseReason::peer_closed);
            }
            return;
        }
        // libssh keeps what a peer sends past the window it was given; what the dialogue is
        // not reading may reach the window and no further.
        if (channel_ != nullptr && !want_input_ &&
            (ssh_channel_poll(channel_, 0) > MAX_HELD_INPUT ||
             ssh_channel_poll(channel_, 1) > MAX_HELD_INPUT)) {
            pumping_ = false;
            fault("ssh input floods", "sent past its window");
            return;
        }
        for (int round = 0; !closed() && want_input_ && channel_ != nullptr; ++round) {
            if (round == MAX_READS_A_ROUND) {
                more = true;
                break;
            }
            std::array<char, 4096> buffer;
            int n = ssh_channel_read_nonblocking(channel_, buffer.data(), buffer.size(), 0);
            if (n > 0) {
                want_input_ = false;
                read_done({}, std::string_view(buffer.data(), static_cast<size_t>(n)));
                continue;
            }
            if (n == SSH_ERROR || ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_)) {
                pumping_ = false;
                read_done(asio::error::eof, {});
                return;
            }
            break;
        }
        if (more || socket_counter_.in_bytes == read_before) break;
    }
    // Last: the passes above may have sent what libssh held, which finishes a write.
    if (!closed()) push_output();
    pumping_ = false;
    if (closed()) return;
    if (more) pump_soon();
    wait_for_socket();
}

void SshSession::handle(ssh_message message) {
    int type = ssh_message_type(message);
    if (type == SSH_REQUEST_AUTH) {
        authenticate(message);
        return;
    }
    if (type == SSH_REQUEST_CHANNEL_OPEN) {
        if (phase_ == Phase::signed_in && channel_ == nullptr &&
            ssh_message_subtype(message) == SSH_CHANNEL_SESSION) {
            channel_ = ssh_message_channel_request_open_reply_accept(message);
            ssh_message_free(message);
            if (channel_ == nullptr)
                fault("ssh channels failed", "the session channel could not be opened");
            return;
        }
        ssh_message_reply_default(message);
        ssh_message_free(message);
        if (++refused_opens_ > MAX_REFUSED_OPENS)
            fault("ssh channel floods", "too many channels asked for");
        return;
    }
    if (type == SSH_REQUEST_CHANNEL && channel_ != nullptr &&
        ssh_message_channel_request_channel(message) == channel_) {
        channel_request(message);
        return;
    }
    // Services (ssh-userauth) are accepted by the default; forwarding and the rest refused.
    ssh_message_reply_default(message);
    ssh_message_free(message);
}

void SshSession::authenticate(ssh_message message) {
    int method = ssh_message_subtype(message);
    const char* given = ssh_message_auth_user(message);
    std::string user_id = given != nullptr ? given : "";
    if (phase_ != Phase::sign_in || pending_ != nullptr || method == SSH_AUTH_METHOD_NONE) {
        // "none" asks which methods there are; one sign-in at a time.
        ssh_message_reply_default(message);
        ssh_message_free(message);
        return;
    }
    if (user_id.size() > MAX_USER_ID + 1) {
        log_repeated(LogLevel::warning, "ssh over-long user names", address(),
                     "ssh sign-in with an over-long user name from " + address());
        sign_in_failed(message, {}, false);
        return;
    }
    if (method == SSH_AUTH_METHOD_PASSWORD) {
        const char* password = ssh_message_auth_password(message);
        password_attempt(message, user_id, password != nullptr ? password : "");
    } else if (method == SSH_AUTH_METHOD_PUBLICKEY) {
        public_key(message, user_id);
    } else {
        sign_in_failed(message, user_id, false);
    }
}

// As on telnet: the verdict comes at a time fixed before the check, right or wrong, and an
// unknown user ID is checked against nothing, as slowly as a wrong password.
void SshSession::password_attempt(ssh_message message, const std::string& user_id,
                                  std::string password) {
    if (server().config().sign_up && same_text(user_id.c_str(), "NEW")) {
        sign_up_ = true;
        wipe(password);
        signed_in(message);
        return;
    }
    pending_ = message;
    pending_user_ = user_id;
    pending_stored_.reset();
    if (user_id_problem(user_id).empty()) pending_stored_ = server().accounts().find(user_id);
    pending_match_.reset();
    verdict_due_ = false;
    attempt_ = server().throttle().attempt(address(), user_id);
    after(attempt_.delay(), verdict_timer_, [this] {
        verdict_due_ = true;
        give_verdict();
    });
    std::string hash = pending_stored_ ? pending_stored_->hash : std::string();
    TerminalConnection::check_password(std::move(hash), std::move(password), [this](bool match) {
        pending_match_ = match && pending_stored_.has_value();
        give_verdict();
    });
}

void SshSession::give_verdict() {
    if (!verdict_due_ || !pending_match_ || pending_ == nullptr) return;
    ssh_message message = std::exchange(pending_, nullptr);
    bool match = *pending_match_;
    pending_match_.reset();
    attempt_.settle(match);
    if (!match) {
        ++password_failures_;
        sign_in_failed(message, pending_stored_ ? pending_stored_->account.user_id : pending_user_,
                       pending_stored_.has_value());
    } else {
        // A one-time password is replaced in the dialogue, which asks for it once more.
        if (!pending_stored_->must_change) user_ = pending_stored_;
        signed_in(message);
    }
    pump_soon(); // the answer is out; anything that came meanwhile is next
}

void SshSession::public_key(ssh_message message, const std::string& user_id) {
    std::optional<StoredAccount> stored;
    if (user_id_problem(user_id).empty()) stored = server().accounts().find(user_id);
    ssh_key offered = ssh_message_auth_pubkey(message);
    bool known = false;
    if (stored && offered != nullptr)
        for (const std::string& line : server().accounts().ssh_keys(stored->account.user_id))
            if (key_matches(line, offered)) known = true;
    int state = ssh_message_auth_publickey_state(message);
    if (!known || state == SSH_PUBLICKEY_STATE_WRONG) {
        sign_in_failed(message, stored ? stored->account.user_id : user_id, stored.has_value());
        return;
    }
    if (state == SSH_PUBLICKEY_STATE_NONE) { // may this key sign in? It may: prove it.
        ssh_message_auth_reply_pk_ok_simple(message);
        ssh_message_free(message);
        return;
    }
    if (state != SSH_PUBLICKEY_STATE_VALID) {
        sign_in_failed(message, user_id, true);
        return;
    }
    user_ = stored;
    signed_in(message);
}

void SshSession::sign_in_failed(ssh_message message, const std::string& user_id, bool known) {
    ++attempts_;
    std::optional<std::string> name;
    if (known) name = user_id;
    log_repeated(LogLevel::warning, "failed ssh sign-ins", address(),
                 "failed ssh sign-in as " + logged_user_id(user_id, name) + " from " + address());
    ssh_message_reply_default(message);
    ssh_message_free(message);
    if (server().throttle().locked(address())) {
        fault("ssh lock-outs", "locked out after too many failed sign-ins",
              SignInThrottle::LOCKED_TEXT);
    } else if (attempts_ >= MAX_ATTEMPTS || password_failures_ >= server().config().max_failures) {
        log_repeated(LogLevel::warning, "ssh sign-in attempts exceeded", address(),
                     "too many ssh sign-in attempts from " + address());
        farewell_ = "Too many failed sign-ins. Goodbye.";
        close(CloseReason::too_many_failures);
    }
}

void SshSession::signed_in(ssh_message message) {
    ssh_message_auth_reply_success(message, 0);
    ssh_message_free(message);
    phase_ = Phase::signed_in;
    leave_sign_in();
}

void SshSession::channel_request(ssh_message message) {
    int kind = ssh_message_subtype(message);
    bool ok = false;
    switch (kind) {
    case SSH_CHANNEL_REQUEST_PTY:
        if (phase_ == Phase::signed_in) {
            facts_.terminal_type = terminal_type(ssh_message_channel_request_pty_term(message));
            facts_.columns = window_size(ssh_message_channel_request_pty_width(message));
            facts_.rows = window_size(ssh_message_channel_request_pty_height(message));
            if (facts_.columns == 0 || facts_.rows == 0) facts_.columns = facts_.rows = 0;
            ok = true;
        }
        break;
    case SSH_CHANNEL_REQUEST_WINDOW_CHANGE: {
        int columns = window_size(ssh_message_channel_request_pty_width(message));
        int rows = window_size(ssh_message_channel_request_pty_height(message));
        if (columns > 0 && rows > 0) {
            if (phase_ == Phase::dialogue)
                dialogue().set_window(columns, rows);
            else
                facts_.columns = columns, facts_.rows = rows;
        }
        ok = true;
        break;
    }
    case SSH_CHANNEL_REQUEST_SHELL: ok = phase_ == Phase::signed_in; break;
    case SSH_CHANNEL_REQUEST_EXEC:
    case SSH_CHANNEL_REQUEST_SUBSYSTEM:
        log_repeated(LogLevel::info, "ssh commands refused", address(),
                     "ssh command or subsystem from " + address() + " refused");
        break;
    default: break;
    }
    if (ok)
        ssh_message_channel_request_reply_success(message);
    else
        ssh_message_reply_default(message);
    ssh_message_free(message);
    if (ok && kind == SSH_CHANNEL_REQUEST_SHELL) start_shell();
}

void SshSession::start_shell() {
    phase_ = Phase::dialogue;
    sign_in_deadline_.cancel();
    TerminalFacts facts = std::move(facts_);
    facts.utf8 = guess_terminal(facts.terminal_type).utf8.value_or(true); // most SSH clients
    if (user_) {
        Account account = user_->account;
        if (user_->charset_setting != CharsetSetting::automatic)
            facts.utf8 = user_->charset_setting == CharsetSetting::utf8;
        account.utf8 = *facts.utf8;
        account.ansi = user_->ansi_setting != AnsiSetting::off;
        facts.ansi = account.ansi;
        facts.user = account;
        // What auto falls back on elsewhere; written only when it changed, since every write
        // waits for the disk on the loop.
        if (account.ansi != user_->account.ansi || account.utf8 != user_->account.utf8)
            server().accounts().set_terminal(account.user_id, account.ansi, account.utf8);
    } else {
        facts.ansi = true; // a new account's terminal: ANSI, as every SSH client shows it
        facts.sign_up = sign_up_;
    }
    start_dialogue(std::move(facts));
    read_more();
}

std::string SshSession::wire_form(std::string_view chunk) {
    return dialogue().terminal_form(chunk);
}

void SshSession::received(std::string_view bytes) {
    dialogue().feed(bytes);
}

void SshSession::write_terminal(std::string_view bytes) {
    if (phase_ == Phase::dialogue) write(bytes);
}

void SshSession::read_wire() {
    want_input_ = true;
    // Even from inside a pump: its reading may be over, with the data already in libssh.
    pump_soon();
}

void SshSession::write_wire(std::string_view bytes) {
    if (channel_ == nullptr || phase_ != Phase::dialogue) {
        Connection::write_wire(bytes); // a refusal before the handshake, in the clear
        return;
    }
    out_ = bytes;
    out_done_ = 0;
    out_active_ = true;
    if (!pumping_) pump_soon();
}

// The client's window bounds what goes into the channel, and libssh holds at most one piece
// at a time: a peer that reads nothing holds the connection's buffer back, not libssh's.
void SshSession::push_output() {
    // written() may hand over the next write at once: it goes out in the same round.
    while (out_active_ && channel_ != nullptr && !closed()) {
        while (out_done_ < out_.size()) {
            if ((ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0) return;
            size_t room = std::min<size_t>(ssh_channel_window_size(channel_), WRITE_PIECE);
            if (room == 0) return; // the window adjustment arrives as input
            size_t n = std::min(room, out_.size() - out_done_);
            int wrote =
                ssh_channel_write(channel_, out_.data() + out_done_, static_cast<uint32_t>(n));
            if (wrote == SSH_ERROR) {
                out_active_ = false;
                read_done(asio::error::connection_reset, {});
                return;
            }
            if (wrote == 0) return;
            out_done_ += static_cast<size_t>(wrote);
        }
        if ((ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0) return;
        out_active_ = false;
        out_ = {};
        written({});
    }
}

void SshSession::fault(const std::string& kind, const std::string& what, std::string farewell) {
    if (closed()) return;
    log_repeated(LogLevel::warning, kind, address(),
                 "ssh connection from " + address() + ": " + what);
    farewell_ = std::move(farewell);
    close(CloseReason::protocol_error);
}

void SshSession::leave_sign_in() {
    if (!counted_) return;
    counted_ = false;
    --shared_->unauthenticated;
}

void SshSession::close_wire() {
    leave_sign_in();
    sign_in_deadline_.cancel();
    verdict_timer_.cancel();
    if (refused_ && session_ == nullptr) {
        server().let_go(std::move(socket()));
        return;
    }
    if (in_worker_) { // freed when the step comes back
        Connection::close_wire();
        return;
    }
    if (std::optional<Server::HangUp> hang_up = free_session())
        server().let_go(std::move(socket()), *hang_up);
    else
        Connection::close_wire();
}

// libssh holds a packet after a write until its own poll has seen the socket writable, and a
// disconnect drops what it holds: the last reply and the disconnect message with it. One
// nonblocking call of libssh's lets it see the socket and send.
void SshSession::release_held_output() {
    for (int call = 0; call < 8; ++call) {
        if ((ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) == 0) return;
        if (!writable_now(socket().native_handle())) return;
        if (ssh_message message = ssh_message_get(session_)) ssh_message_free(message);
    }
}

std::optional<Server::HangUp> SshSession::free_session() {
    if (session_ == nullptr) return std::nullopt;
    if (pending_ != nullptr) ssh_message_free(std::exchange(pending_, nullptr));
    std::optional<Server::HangUp> hang_up;
    if (channel_ != nullptr && phase_ == Phase::dialogue) {
        // The client hangs up once it has these, as after any shell. A disconnect of ours
        // would go out with the end of the connection, which some clients take before what
        // came ahead of it, the last words included.
        ssh_channel_request_send_exit_status(channel_, 0);
        ssh_channel_send_eof(channel_);
        ssh_channel_close(channel_); // sent at once where the socket takes it
        hang_up = Server::HangUp::after_peer;
    } else if (ssh_is_connected(session_)) {
        if (!farewell_.empty()) ssh_session_set_disconnect_message(session_, farewell_.c_str());
        release_held_output();
        ssh_disconnect(session_);
        // Half-closed, and read until the client hangs up: what is still unread would turn
        // the close into a reset, which loses the message.
        hang_up = Server::HangUp::now;
    }
    channel_ = nullptr; // freed with the session
    ssh_free(std::exchange(session_, nullptr));
    return hang_up;
}

} // namespace bbs::server
