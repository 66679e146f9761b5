// A terminal caller over telnet: the negotiation and the telnet byte stream around the
// terminal dialogue, which holds everything the caller is asked and told.
#pragma once
#include "server/terminal_connection.h"

#include <libtelnet.h>

#include <memory>
#include <string>

namespace bbs::server {

class TelnetSession : public TerminalConnection {
  public:
    TelnetSession(Server& server, asio::ip::tcp::socket socket, std::string address);
    ~TelnetSession() override;

  private:
    static void telnet_event(telnet_t* telnet, telnet_event_t* event, void* self);
    void on_telnet_event(telnet_event_t& event);
    void telnet_fault(const std::string& what); // the connection closes after this read
    void open_wire() override;
    std::string wire_form(std::string_view chunk) override;
    void received(std::string_view bytes) override;
    void write_terminal(std::string_view bytes) override;
    void write_telnet_out();

    std::unique_ptr<telnet_t, void (*)(telnet_t*)> telnet_;
    std::string telnet_out_; // bytes libtelnet produced, not yet queued
    std::string typed_;      // data bytes of the current read, after telnet decoding
    bool telnet_failed_ = false;
};

} // namespace bbs::server
