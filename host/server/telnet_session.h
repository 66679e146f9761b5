// A terminal user's connection: telnet negotiation, line editing, sign-in and sign-up, the host
// menu, and the lines handed to the module the user is in.
#pragma once
#include "server/accounts.h"
#include "server/connection.h"
#include "server/line_editor.h"
#include "server/terminal_encoder.h"

#include <libtelnet.h>

#include <memory>
#include <string>

namespace bbs::server {

class TelnetSession : public Connection {
  public:
    TelnetSession(Server& server, asio::ip::tcp::socket socket, std::string address);
    ~TelnetSession() override;

    void start() override;
    void announce_shutdown() override;
    void refuse(const std::string& text) override;

  private:
    enum class Stage {
        user_id,
        password,
        new_user_id,
        new_password,
        new_password_again,
        waiting, // a password check or the delay after a failure: typed lines are dropped
        ansi_probe,
        ansi_question,
        menu,
        module,
    };

    static void telnet_event(telnet_t* telnet, telnet_event_t* event, void* self);
    void on_telnet_event(telnet_event_t& event);
    void telnet_fault(const std::string& what); // the connection closes after this read
    std::string wire_form(std::string_view chunk) override;
    void runtime_close(CloseReason why) override;
    void received(std::string_view bytes) override;
    void typed(std::string_view bytes);
    void handle(EditEvent& event);
    void line(const std::string& text);
    void interrupt();
    void redisplay();

    // Text to the user: through the channel's queue once there is one (so that it stays in
    // order with the module's output), straight out before.
    void say(std::string_view cp437);
    void send_terminal_bytes(std::string_view bytes); // telnet escaping only
    void prompt(Stage stage);

    // Sign-in and sign-up (sign_in.cpp).
    void arm_sign_in_deadline(); // (again) the whole deadline from now
    void sign_in_line(const std::string& text);
    void check_password(std::string password);
    void sign_in_failed();
    void new_user_line(const std::string& text);
    void create_account(std::string password);
    void change_password(std::string password);
    void detect_ansi();
    void ansi_answer(bool ansi);
    void signed_in(const Account& account);
    void restart_idle_timer();

    // The host menu (host_menu.cpp).
    void show_menu();
    void menu_line(const std::string& text);
    void enter_module(int16_t module_number, const std::string& text);
    void show_who();
    void toggle_ansi();
    void toggle_charset();
    void after_module_call(bool stays);

    std::unique_ptr<telnet_t, void (*)(telnet_t*)> telnet_;
    LineEditor editor_;
    TerminalEncoder encoder_;
    std::string telnet_out_; // bytes libtelnet produced, not yet queued
    std::string typed_;      // data bytes of the current read, after telnet decoding
    Stage stage_ = Stage::user_id;
    std::string user_id_;
    std::string new_password_;
    int failures_ = 0;
    Account account_;
    std::string terminal_type_;
    asio::steady_timer idle_timer_;
    asio::steady_timer probe_timer_;
    bool telnet_failed_ = false;
    bool changing_password_ = false; // a one-time password is being replaced
};

} // namespace bbs::server
