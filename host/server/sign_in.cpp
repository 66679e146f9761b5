// A terminal user's sign-in and sign-up: user ID, password, a new account and its terminal.
#include "server/account_rules.h"
#include "server/hash_pool.h"
#include "server/host_log.h"
#include "server/passwords.h"
#include "server/server.h"
#include "server/telnet_session.h"

#include "bbscore/input.h"

namespace bbs::server {

void TelnetSession::prompt(Stage stage) {
    stage_ = stage;
    bool secret = stage == Stage::password || stage == Stage::new_password ||
                  stage == Stage::new_password_again;
    editor_.set_echo(!secret);
    switch (stage) {
    case Stage::user_id:
        editor_.set_limit(MAX_USER_ID);
        say(server().config().sign_up ? "\rUser ID (or NEW to sign up): " : "\rUser ID: ");
        break;
    case Stage::password:
        editor_.set_limit(MAX_PASSWORD);
        say("Password: ");
        break;
    case Stage::new_user_id:
        editor_.set_limit(MAX_USER_ID);
        say("\rChoose a user ID (1 to 29 letters, digits, spaces, '-', '_', '.'): ");
        break;
    case Stage::new_password:
        editor_.set_limit(MAX_PASSWORD);
        say("Choose a password (6 to 64 characters): ");
        break;
    case Stage::new_password_again: say("The same password once more: "); break;
    case Stage::ansi_question:
        editor_.set_limit(3);
        say("\rDoes your terminal show ANSI colours? (Y/N) ");
        break;
    default: break;
    }
}

void TelnetSession::arm_sign_in_deadline() {
    after(server().config().sign_in_deadline, deadline(), [this] {
        say("\rThe time to sign in is up. Goodbye.\r");
        close_after_output(CloseReason::idle);
    });
}

void TelnetSession::sign_in_line(const std::string& text) {
    if (stage_ == Stage::user_id) {
        if (text.empty()) {
            prompt(Stage::user_id);
        } else if (server().config().sign_up && same_text(text.c_str(), "NEW")) {
            arm_sign_in_deadline(); // a new account takes its own time
            prompt(Stage::new_user_id);
        } else {
            user_id_ = text;
            prompt(Stage::password);
        }
        return;
    }
    check_password(text);
}

void TelnetSession::check_password(std::string password) {
    stage_ = Stage::waiting;
    std::optional<StoredAccount> stored;
    if (user_id_problem(user_id_).empty()) stored = server().accounts().find(user_id_);
    // An unknown user ID is checked against nothing, as slowly as a wrong password.
    std::string hash = stored ? stored->hash : std::string();
    server().hashes().check(
        weak_from_this(), hash, std::move(password),
        [self = weak_from_this(), this, stored](bool match) {
            auto keep = self.lock();
            if (!keep || closing()) return;
            if (!match || !stored) {
                sign_in_failed();
            } else if (stored->must_change) {
                account_ = stored->account;
                changing_password_ = true;
                say("\rYour password was good for one sign-in only; choose your own now.\r");
                prompt(Stage::new_password);
            } else {
                signed_in(stored->account);
            }
        });
}

void TelnetSession::sign_in_failed() {
    ++failures_;
    log_line(LogLevel::warning, "failed sign-in as \"" + log_safe(user_id_.substr(0, MAX_USER_ID)) +
                                    "\" from " + address());
    after(server().config().failure_delay, deadline(), [this] {
        if (failures_ >= server().config().max_failures) {
            say("\rToo many failed sign-ins. Goodbye.\r");
            close_after_output(CloseReason::protocol_error);
            return;
        }
        say("\rWrong user ID or password.\r");
        prompt(Stage::user_id);
        arm_sign_in_deadline();
    });
}

void TelnetSession::new_user_line(const std::string& text) {
    if (stage_ == Stage::new_user_id) {
        if (text.empty()) {
            prompt(Stage::user_id);
        } else if (std::string problem = user_id_problem(text); !problem.empty()) {
            say("Sorry: " + problem + ".\r");
            prompt(Stage::new_user_id);
        } else if (same_text(text.c_str(), "NEW") || server().accounts().find(text)) {
            say("Sorry: that user ID is taken.\r");
            prompt(Stage::new_user_id);
        } else {
            user_id_ = text;
            prompt(Stage::new_password);
        }
    } else if (stage_ == Stage::new_password) {
        if (std::string problem = password_problem(text); !problem.empty()) {
            say("Sorry: " + problem + ".\r");
            prompt(Stage::new_password);
        } else {
            new_password_ = text;
            prompt(Stage::new_password_again);
        }
    } else {
        bool same = text == new_password_;
        wipe(new_password_);
        if (!same) {
            say("The two passwords differ.\r");
            prompt(Stage::new_password);
            return;
        }
        if (changing_password_)
            change_password(text);
        else
            create_account(text);
    }
}

void TelnetSession::change_password(std::string password) {
    stage_ = Stage::waiting;
    server().hashes().make(weak_from_this(), std::move(password),
                           [self = weak_from_this(), this](std::optional<std::string> hash) {
                               auto keep = self.lock();
                               if (!keep || closing()) return;
                               if (!hash || server().accounts().set_hash(account_.user_id, *hash) !=
                                                AccountStore::Result::ok) {
                                   say("\rSorry, the password could not be changed. Goodbye.\r");
                                   close_after_output(CloseReason::protocol_error);
                                   return;
                               }
                               changing_password_ = false;
                               log_line(LogLevel::info,
                                        "one-time password of " + account_.user_id + " replaced");
                               say("\rYour new password is set.\r");
                               // The first-start sysop account has never met a terminal: find out
                               // about ANSI now.
                               detect_ansi();
                           });
}

void TelnetSession::create_account(std::string password) {
    stage_ = Stage::waiting;
    server().hashes().make(
        weak_from_this(), std::move(password),
        [self = weak_from_this(), this](std::optional<std::string> hash) {
            auto keep = self.lock();
            if (!keep || closing()) return;
            if (!hash) {
                say("\rSorry, the account could not be made. Goodbye.\r");
                close_after_output(CloseReason::protocol_error);
                return;
            }
            account_ = Account{};
            account_.user_id = user_id_;
            account_.keys = server().config().default_keys;
            account_.utf8 = server().config().utf8;
            auto result = server().accounts().add(account_, *hash);
            if (result == AccountStore::Result::exists) {
                say("Sorry: that user ID is taken.\r");
                prompt(Stage::new_user_id);
                return;
            }
            if (result != AccountStore::Result::ok) {
                log_line(LogLevel::error, "account " + user_id_ + " could not be stored: " +
                                              server().accounts().last_error());
                say("\rSorry, the account could not be made. Goodbye.\r");
                close_after_output(CloseReason::protocol_error);
                return;
            }
            log_line(LogLevel::info, "new account " + user_id_ + " from " + address());
            say("\rWelcome, " + user_id_ + ". Your account is ready.\r");
            detect_ansi();
        });
}

void TelnetSession::detect_ansi() {
    switch (server().config().ansi) {
    case AnsiDefault::on: ansi_answer(true); return;
    case AnsiDefault::off: ansi_answer(false); return;
    case AnsiDefault::ask: break;
    }
    // A terminal that knows ANSI answers the cursor-position request with ESC [ row ; col R.
    stage_ = Stage::ansi_probe;
    send_terminal_bytes("\x1b[6n");
    after(server().config().ansi_probe, probe_timer_, [this] {
        if (stage_ == Stage::ansi_probe) prompt(Stage::ansi_question);
    });
}

void TelnetSession::ansi_answer(bool ansi) {
    probe_timer_.cancel();
    account_.ansi = ansi;
    server().accounts().set_terminal(account_.user_id, account_.ansi, account_.utf8);
    signed_in(account_);
}

void TelnetSession::signed_in(const Account& account) {
    deadline().cancel();
    account_ = account;
    if (open_channel(account_, 0) < 0) {
        say("\rAll lines are busy. Please call again later.\r");
        close_after_output(CloseReason::shutdown);
        return;
    }
    log_line(LogLevel::info,
             "sign-in " + account_.user_id + " on channel " + std::to_string(channel()) + " from " +
                 address() + (terminal_type_.empty() ? "" : " (" + log_safe(terminal_type_) + ")"));
    editor_.set_utf8(account_.utf8);
    encoder_.set_utf8(account_.utf8);
    editor_.set_echo(true);
    restart_idle_timer();
    say("\rHello, " + account_.user_id + ".\r");
    stage_ = Stage::menu;
    show_menu();
}

} // namespace bbs::server
