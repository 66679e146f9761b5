// What every terminal transport shares: a connection that owns the terminal dialogue and carries
// out its requests (password checks on the hashing pool, the timer of its next deadline, the
// channel, closes), so that a transport adds only its own wire.
#pragma once
#include "server/connection.h"
#include "server/terminal_dialogue.h"

#include <string>

namespace bbs::server {

class TerminalConnection : public Connection, protected TerminalTransport {
  public:
    TerminalConnection(Server& server, asio::ip::tcp::socket socket, std::string address,
                       TerminalFacts facts = {});

    // Takes a line (or tells the caller every line is taken and closes), opens the wire, and
    // starts the dialogue.
    void start() override;
    void announce_shutdown() override;
    void refuse(const std::string& text) override;

  protected:
    // The wire's own opening (telnet's negotiation), sent before the dialogue's greeting.
    virtual void open_wire() {}
    // A wire that learns who calls in its own opening (RLogin's hello, SSH's handshake) holds
    // the dialogue back and starts it with what it learnt; reading is the wire's own affair.
    virtual bool holds_dialogue() const { return false; }
    void start_dialogue(TerminalFacts facts) { dialogue_.start(std::move(facts)); }
    void runtime_close(CloseReason why) override;
    TerminalDialogue& dialogue() { return dialogue_; }

    // TerminalTransport, but for write_terminal: the wire's own framing.
    void close_terminal(CloseReason why, bool after_output) override;
    bool terminal_closing() const override { return closing(); }
    int16_t open_terminal_channel(const Account& account) override;
    int16_t terminal_channel() const override { return channel(); }
    void flush_channel_output() override { take_runtime_output(); }
    bool output_held() const override { return dialogue_.output_held(); }
    void release_output(std::string_view rest) override { resume_output(rest); }
    void check_password(std::string hash, std::string password,
                        std::function<void(bool)> done) override;
    void make_password_hash(std::string password,
                            std::function<void(std::optional<std::string>)> done) override;
    void wake_at(std::optional<DialogueClock::time_point> when) override;
    std::string terminal_address() const override { return address(); }

  private:
    TerminalDialogue dialogue_;
};

} // namespace bbs::server
