// A desktop client's connection over the client link: login, application registration and the
// command and data packets handed to the module, each answered once and in order.
#pragma once
#include "server/connection.h"
#include "server/frame.h"

#include <deque>
#include <string>

namespace bbs::server {

class LinkSession : public Connection {
  public:
    LinkSession(Server& server, asio::ip::tcp::socket socket, std::string address);

    void start() override;
    void announce_shutdown() override;
    void refuse(const std::string& text) override;

  private:
    std::string wire_form(std::string_view chunk) override;
    void runtime_close(CloseReason why) override;
    void received(std::string_view bytes) override;
    void peer_ended() override;
    void handle(const Frame& frame);
    void login(const Frame& frame);
    void login_checked(const Account& account, bool match);
    void resume_waiting(); // frames that came while the login was checked
    void answer(uint32_t request_id, const ClientAnswer& reply);
    void protocol_error(const std::string& what);
    void send(uint8_t kind, std::string_view payload);

    FrameDecoder decoder_{client_kinds()};
    bool checking_ = false; // a login is being checked; later frames wait for it
    std::deque<Frame> waiting_;
    int failures_ = 0;
};

} // namespace bbs::server
