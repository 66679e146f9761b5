// A terminal caller over telnet: the negotiation and the telnet byte stream around the
// terminal dialogue, which holds everything the caller is asked and told.
#pragma once
#include "server/connection.h"
#include "server/terminal_dialogue.h"

#include <libtelnet.h>

#include <memory>
#include <string>

namespace bbs::server {

class TelnetSession : public Connection, private TerminalTransport {
  public:
    TelnetSession(Server& server, asio::ip::tcp::socket socket, std::string address);
    ~TelnetSession() override;

    void start() override;
    void announce_shutdown() override;
    void refuse(const std::string& text) override;

  private:
    static void telnet_event(telnet_t* telnet, telnet_event_t* event, void* self);
    void on_telnet_event(telnet_event_t& event);
    void telnet_fault(const std::string& what); // the connection closes after this read
    std::string wire_form(std::string_view chunk) override;
    void runtime_close(CloseReason why) override;
    void received(std::string_view bytes) override;

    // TerminalTransport
    void write_terminal(std::string_view bytes) override;
    void close_terminal(CloseReason why, bool after_output) override;
    bool terminal_closing() const override { return closing(); }
    int16_t open_terminal_channel(const Account& account) override;
    int16_t terminal_channel() const override { return channel(); }
    void flush_channel_output() override { take_runtime_output(); }
    void check_password(std::string hash, std::string password,
                        std::function<void(bool)> done) override;
    void make_password_hash(std::string password,
                            std::function<void(std::optional<std::string>)> done) override;
    void wake_at(std::optional<DialogueClock::time_point> when) override;
    std::string terminal_address() const override { return address(); }

    std::unique_ptr<telnet_t, void (*)(telnet_t*)> telnet_;
    TerminalDialogue dialogue_;
    std::string telnet_out_; // bytes libtelnet produced, not yet queued
    std::string typed_;      // data bytes of the current read, after telnet decoding
    bool telnet_failed_ = false;
};

} // namespace bbs::server
