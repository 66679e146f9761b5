// A terminal caller over SSH: libssh's server side run without blocking on the host's loop,
// the sign-in by password or public key through the host's accounts, and one session channel
// whose pty and shell carry the terminal dialogue.
//
// The socket stays the Asio socket; libssh works on a duplicate of its descriptor. The loop
// waits for the descriptor to be readable (or writable while libssh holds output) and then
// lets libssh read, decode and answer without waiting (pump). The key exchange, whose host-key
// signature and Diffie-Hellman cost real CPU, runs its steps on the listener's workers while
// the loop only waits for the descriptor; nothing else touches the session meanwhile.
#pragma once
#include "server/server.h"
#include "server/sign_in_throttle.h"
#include "server/ssh/ssh_listener.h"
#include "server/terminal_connection.h"

#include <libssh/server.h>

#include <memory>
#include <optional>
#include <string>

namespace bbs::server {

class SshSession : public TerminalConnection {
  public:
    SshSession(Server& server, asio::ip::tcp::socket socket, std::string address,
               std::shared_ptr<SshShared> shared);
    ~SshSession() override;

    void start() override;
    void announce_shutdown() override;
    void refuse(const std::string& text) override;

    // A connection may try this many sign-ins (passwords and keys together).
    static constexpr int MAX_ATTEMPTS = 6;

  private:
    enum class Phase { idle, key_exchange, sign_in, signed_in, dialogue };

    // Connection and TerminalConnection
    std::string wire_form(std::string_view chunk) override;
    void received(std::string_view bytes) override;
    void write_terminal(std::string_view bytes) override;
    void read_wire() override;
    void write_wire(std::string_view bytes) override;
    void close_wire() override; // lets go of the socket first

    void exchange_keys();            // one step, on a worker
    void keys_exchanged(int result); // its outcome, on the loop
    void wait_for_socket();
    void socket_ready(bool writable);
    void pump();
    void pump_soon();
    void handle(ssh_message message); // frees it, or keeps it for a reply later
    void authenticate(ssh_message message);
    void password_attempt(ssh_message message, const std::string& user_id, std::string password);
    void give_verdict();
    void public_key(ssh_message message, const std::string& user_id);
    void sign_in_failed(ssh_message message, const std::string& user_id, bool known);
    void signed_in(ssh_message message);
    void channel_request(ssh_message message);
    void start_shell();
    void push_output();
    // Logged (counted by kind, host_log.h), and the connection ends; the caller is told
    // farewell when given, in the disconnect message.
    void fault(const std::string& kind, const std::string& what, std::string farewell = {});
    void leave_sign_in();
    void release_held_output();
    // How to let go of the socket once the client was told the session ends; none when it
    // was not (nothing to tell it with).
    std::optional<Server::HangUp> free_session();

    std::shared_ptr<SshShared> shared_;
    ssh_session session_ = nullptr;
    ssh_channel channel_ = nullptr;
    Phase phase_ = Phase::idle;
    bool refused_ = false;   // turned away before the handshake
    bool counted_ = false;   // among the listener's unauthenticated connections
    bool in_worker_ = false; // a key-exchange step runs: the loop keeps its hands off
    bool read_waiting_ = false, write_waiting_ = false, pump_posted_ = false, pumping_ = false;
    bool want_input_ = false;             // the connection reads: the channel's data is handed over
    ssh_counter_struct socket_counter_{}; // what libssh has read from the socket
    std::string_view out_;                // the connection's write in flight, handed to the channel
    size_t out_done_ = 0;
    bool out_active_ = false;
    asio::steady_timer sign_in_deadline_;
    asio::steady_timer verdict_timer_;

    // Sign-in
    int attempts_ = 0, password_failures_ = 0, refused_opens_ = 0;
    ssh_message pending_ = nullptr; // a password request awaiting its verdict
    std::string pending_user_;
    std::optional<StoredAccount> pending_stored_;
    std::optional<bool> pending_match_;
    bool verdict_due_ = false;
    SignInThrottle::Attempt attempt_;
    std::optional<StoredAccount> user_; // signed in
    bool sign_up_ = false;              // signed in as "new"
    TerminalFacts facts_;
    std::string farewell_; // why a session ends before its shell, for the disconnect message
};

} // namespace bbs::server
