// A desktop client's connection over the client link: login, application registration and the
// command and data packets handed to the module, each answered once and in order.
#pragma once
#include "server/accounts.h"
#include "server/connection.h"
#include "server/frame.h"
#include "server/sign_in_throttle.h"

#include "boost_asio.h"

#include <deque>
#include <optional>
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
    void handle(uint8_t frame_kind, std::string_view payload);
    void login(std::string_view payload);
    void release_verdict();
    void resume_waiting(); // frames that came while the login was checked
    void answer(uint32_t request_id, const ClientAnswer& reply);
    void protocol_error(const std::string& what);
    void send(uint8_t kind, std::string_view payload);

    FrameDecoder decoder_{client_kinds()};
    std::string reply_;     // the frame of the last answer, its memory kept
    bool checking_ = false; // a login is being checked; later frames wait for it
    std::deque<Frame> waiting_;
    int failures_ = 0;
    struct Verdict {
        bool match = false;
        std::optional<StoredAccount> stored;
        std::string user_id; // as given, cut to the longest a user ID can be
    };
    std::optional<Verdict> verdict_; // the check's outcome, held until it is due
    bool verdict_due_ = false;
    SignInThrottle::Attempt attempt_; // dropped unsettled with the session: a failure
    asio::steady_timer verdict_timer_;
};

} // namespace bbs::server
