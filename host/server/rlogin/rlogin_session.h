// A terminal caller over RLogin from a trusted board: the hello that names the board's caller
// and terminal, the window-size control sequence, and the terminal dialogue of a user the
// board vouches for. Everyone else is turned away with one line, throttled like a failed
// sign-in.
#pragma once
#include "server/rlogin/rlogin_wire.h"
#include "server/rlogin/trusted_boards.h"
#include "server/terminal_connection.h"

#include <string>

namespace bbs::server {

class RLoginSession : public TerminalConnection {
  public:
    RLoginSession(Server& server, asio::ip::tcp::socket socket, std::string address);

    // Before the hello is answered, in the wire's own form for an error (a first byte of 1).
    void refuse(const std::string& text) override;
    void announce_shutdown() override;

    // How long a peer may take over its hello.
    static constexpr std::chrono::seconds HELLO_TIME{10};
    static constexpr const char* REFUSED_TEXT = "This host does not take your call.";

  private:
    bool holds_dialogue() const override { return true; }
    void open_wire() override;
    std::string wire_form(std::string_view chunk) override;
    void received(std::string_view bytes) override;
    void write_terminal(std::string_view bytes) override { write(bytes); }

    void hello_done();
    std::optional<Account> board_account(const RLoginBoard& board, const std::string& name,
                                         const rlogin::TerminalGuess& guess);
    void typed(std::string_view bytes);
    // One log line through log_repeated, a failed sign-in for the throttle, and the refusal
    // once its verdict delay is over.
    void turn_away(const std::string& reason, const std::string& line, const std::string& user_id,
                   const std::string& text = REFUSED_TEXT);

    rlogin::HelloParser hello_;
    rlogin::WindowScanner windows_;
    bool answered_ = false; // the hello was answered: the dialogue runs
    bool turned_away_ = false;
    asio::steady_timer wire_timer_; // the hello's deadline, a refusal's delay, the window request
    SignInThrottle::Attempt refusal_;
};

} // namespace bbs::server
