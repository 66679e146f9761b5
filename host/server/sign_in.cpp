// A terminal caller's sign-in and sign-up: user ID, password, a new account and its terminal.
#include "server/account_rules.h"
#include "server/host_log.h"
#include "server/passwords.h"
#include "server/terminal_dialogue.h"

#include "bbscore/input.h"

#include <algorithm>
#include <memory>

namespace bbs::server {

// Takes a caller from the user ID prompt to an open channel as a chain of stages: stage_ says what
// the next line of input means, and prompt() sets it. A line goes to sign_in_line() or
// new_user_line(). Password checks and hashing finish later in callbacks, with stage_ at waiting
// meanwhile. A known account, a replaced one-time password and a new account all meet in
// detect_terminal(), whose result terminal_detected() turns into settings before signed_in() opens
// the channel. Until then account_ may be filled in, but the caller holds no channel.
void TerminalDialogue::prompt(Stage stage) {
    stage_ = stage;
    bool secret = stage == Stage::password || stage == Stage::new_password ||
                  stage == Stage::new_password_again;
    // Set at each prompt, so a visible question after a password turns the echo back on.
    editor_.set_echo(!secret);
    switch (stage) {
    case Stage::user_id:
        editor_.set_limit(MAX_USER_ID);
        say(config_.sign_up ? "\rUser ID (or NEW to sign up): " : "\rUser ID: ");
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
    // No limit is set here: this stage follows new_password, whose MAX_PASSWORD still holds.
    case Stage::new_password_again: say("The same password once more: "); break;
    case Stage::ansi_question:
        editor_.set_limit(3);
        say("\rDoes your terminal show ANSI colours? (Y/N) ");
        break;
    default: break;
    }
}

void TerminalDialogue::sign_in_line(const std::string& text) {
    if (stage_ == Stage::user_id) {
        if (text.empty()) {
            prompt(Stage::user_id);
        } else if (config_.sign_up && same_text(text.c_str(), "NEW")) {
            prompt(Stage::new_user_id);
        } else {
            user_id_ = text;
            prompt(Stage::password);
        }
        return;
    }
    // Any stage other than user_id is taken as the password, checked against the user_id_ kept
    // from the line before.
    check_password(text);
}

// The verdict is due at a time fixed before the check, right or wrong, so that neither its
// timing nor a hang-up tells the caller anything sooner; an attempt abandoned is a failure.
void TerminalDialogue::check_password(std::string password) {
    stage_ = Stage::waiting;
    std::optional<StoredAccount> stored;
    // A user ID that breaks the rules is not looked up, but goes on through the same check and
    // delay as an unknown one.
    if (user_id_problem(user_id_).empty()) stored = accounts_.find(user_id_);
    // An unknown user ID is checked against nothing, as slowly as a wrong password.
    std::string hash = stored ? stored->hash : std::string();
    verdict_.reset();
    verdict_due_ = false;
    // The delay is worked out from the failures counted so far, before the result is known.
    // Assigning over an attempt that was not settled counts that one as a failure.
    attempt_ = throttle_.attempt(transport_.terminal_address(), user_id_);
    set_timer(verdict_timer, attempt_.delay());
    // Kept only while the check runs: a one-time password's replacement must differ from it.
    // Wiped however the check ends, also when the transport drops it at a close.
    struct Kept {
        std::string text;
        ~Kept() { wipe(text); }
    };
    // Copied before the next statement moves the password away. The callback holds it through a
    // shared pointer, so copies of the callback share one text, wiped when the last of them goes.
    // Declaring a destructor leaves Kept without a move constructor, so the temporary here is
    // copied from and wipes its own text.
    auto kept = std::make_shared<Kept>(Kept{password});
    transport_.check_password(hash, std::move(password), [this, stored, kept](bool match) {
        // A match counts only with a stored account, so the check made for an unknown user ID
        // can't sign anyone in.
        verdict_ = Verdict{match && stored.has_value(), stored, {}};
        if (verdict_->match && stored->must_change) verdict_->password = kept->text;
        // Two things must have happened before the caller hears anything: the check is done and
        // the delay is over. A check that ends early leaves its verdict in verdict_; one that ends
        // after verdict_due_ was set is released here at once.
        if (verdict_due_) release_verdict();
        reschedule();
    });
}

void TerminalDialogue::release_verdict() {
    // Taken out of the member first, so that verdict_ is empty again before a new prompt can lead
    // to another check.
    Verdict verdict = std::move(*verdict_);
    verdict_.reset();
    verdict_due_ = false;
    // Settled before sign_in_failed() asks whether the address is locked: the failure that reaches
    // the limit is then answered with the lock-out text, not with another prompt.
    attempt_.settle(verdict.match);
    if (!verdict.match) {
        sign_in_failed(verdict.stored);
        return;
    }
    account_ = verdict.stored->account;
    ansi_setting_ = verdict.stored->ansi_setting;
    charset_setting_ = verdict.stored->charset_setting;
    new_account_ = false;
    if (verdict.stored->must_change) {
        // Makes new_user_line() replace this account's password instead of creating an account.
        // The caller is not signed in until the new password is stored.
        changing_password_ = true;
        one_time_password_ = std::move(verdict.password);
        say("\rYour password was good for one sign-in only; choose your own now.\r");
        prompt(Stage::new_password);
    } else {
        detect_terminal();
    }
}

// Two limits apply: the throttle's lock-out, which spans connections from one address, and
// failures_, which belongs to this dialogue. The lock-out is asked first, so its text wins when
// both are reached. With max_failures at 3, the third failure makes failures_ 3 and ends the call.
// The caller reads the same words for an unknown user ID and a wrong password; only the log tells
// them apart.
void TerminalDialogue::sign_in_failed(const std::optional<StoredAccount>& stored) {
    ++failures_;
    std::optional<std::string> known;
    if (stored) known = stored->account.user_id;
    log_line(LogLevel::warning, "failed sign-in as " + logged_user_id(user_id_, known) + " from " +
                                    transport_.terminal_address());
    if (throttle_.locked(transport_.terminal_address())) {
        say("\r" + std::string(SignInThrottle::LOCKED_TEXT) + "\r");
        close_after_output(CloseReason::too_many_failures);
        return;
    }
    if (failures_ >= config_.max_failures) {
        say("\rToo many failed sign-ins. Goodbye.\r");
        close_after_output(CloseReason::too_many_failures);
        return;
    }
    say("\rWrong user ID or password.\r");
    prompt(Stage::user_id);
}

void TerminalDialogue::new_user_line(const std::string& text) {
    if (stage_ == Stage::new_user_id) {
        if (text.empty()) {
            prompt(Stage::user_id);
        } else if (std::string problem = user_id_problem(text); !problem.empty()) {
            say("Sorry: " + problem + ".\r");
            prompt(Stage::new_user_id);
        } else if (same_text(text.c_str(), "NEW") || accounts_.find(text)) {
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
        } else if (changing_password_ && text == one_time_password_) {
            say("Sorry: the new password must differ from the one-time password.\r");
            prompt(Stage::new_password);
        } else {
            new_password_ = text;
            prompt(Stage::new_password_again);
        }
    } else {
        // Compared before new_password_ is wiped, and wiped whichever way the comparison went.
        // What is hashed below is the second typing; after a mismatch both must be typed again.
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

void TerminalDialogue::change_password(std::string password) {
    stage_ = Stage::waiting;
    transport_.make_password_hash(std::move(password), [this](std::optional<std::string> hash) {
        password_hashed(hash);
        // Follows the handler because that may have changed the timers: detect_terminal() sets the
        // probe's deadline.
        reschedule();
    });
}

void TerminalDialogue::password_hashed(const std::optional<std::string>& hash) {
    // A missing hash means the hashing failed; the short circuit keeps it from being dereferenced.
    // Either failure ends the call without a sign-in.
    if (!hash || accounts_.set_hash(account_.user_id, *hash) != AccountStore::Result::ok) {
        say("\rSorry, the password could not be changed. Goodbye.\r");
        close_after_output(CloseReason::protocol_error);
        return;
    }
    changing_password_ = false;
    wipe(one_time_password_);
    log_line(LogLevel::info, "one-time password of " + account_.user_id + " replaced");
    say("\rYour new password is set.\r");
    // The first-start sysop account has never met a terminal: asked about ANSI if it says nothing.
    new_account_ = true;
    detect_terminal();
}

void TerminalDialogue::create_account(std::string password) {
    stage_ = Stage::waiting;
    transport_.make_password_hash(std::move(password), [this](std::optional<std::string> hash) {
        account_hashed(hash);
        reschedule();
    });
}

void TerminalDialogue::account_hashed(const std::optional<std::string>& hash) {
    if (!hash) {
        say("\rSorry, the account could not be made. Goodbye.\r");
        close_after_output(CloseReason::protocol_error);
        return;
    }
    // Starts from a fresh Account, so nothing stays from an earlier try in this dialogue whose
    // user ID turned out to be taken.
    account_ = Account{};
    account_.user_id = user_id_;
    account_.keys = config_.default_keys;
    account_.utf8 = facts_.utf8.value_or(config_.utf8);
    auto result = accounts_.add(account_, *hash);
    // Another caller can take the user ID between the lookup in new_user_line() and this point,
    // while the passwords are typed and hashed. The caller then chooses a new ID and gives the
    // password again.
    if (result == AccountStore::Result::exists) {
        say("Sorry: that user ID is taken.\r");
        prompt(Stage::new_user_id);
        return;
    }
    if (result != AccountStore::Result::ok) {
        log_line(LogLevel::error,
                 "account " + user_id_ + " could not be stored: " + accounts_.last_error());
        say("\rSorry, the account could not be made. Goodbye.\r");
        close_after_output(CloseReason::protocol_error);
        return;
    }
    log_line(LogLevel::info, "new account " + user_id_ + " from " + transport_.terminal_address());
    say("\rWelcome, " + user_id_ + ". Your account is ready.\r");
    ansi_setting_ = AnsiSetting::automatic;
    charset_setting_ = CharsetSetting::automatic;
    new_account_ = true;
    detect_terminal();
}

// Every sign-in asks the terminal what it is, in one burst: what it answers (or its silence)
// decides the settings left on auto.
void TerminalDialogue::detect_terminal() {
    // The account's own values come first, so they stand for whatever neither the transport nor
    // the terminal tells.
    auto_ansi_ = account_.ansi;
    auto_utf8_ = account_.utf8;
    // When the transport already knows about ANSI, no probe is sent. terminal_detected() then
    // finds no detector and treats the terminal as silent, so new_account_ must be cleared first
    // or a new account would get the default or the question in spite of the known answer.
    if (facts_.ansi) {
        auto_ansi_ = *facts_.ansi;
        if (facts_.utf8) auto_utf8_ = *facts_.utf8;
        new_account_ = false; // nothing to ask
        terminal_detected({});
        return;
    }
    stage_ = Stage::detecting;
    // The configured wait is capped at MAX_WAIT, however long the setting is.
    detector_.emplace(clock_, std::min(config_.ansi_probe, TerminalDetector::MAX_WAIT));
    transport_.write_terminal(detector_->start());
    timers_[probe_timer] = detector_->deadline();
}

// Settles the character set, then ANSI, stores both and signs the caller in. What was typed during
// the probe is handed in and replayed, so typing ahead is not lost when the call goes on.
void TerminalDialogue::terminal_detected(std::string typed_meanwhile) {
    timers_[probe_timer].reset();
    bool silent = true;
    if (detector_) {
        TerminalVerdict found =
            detector_->verdict(facts_.terminal_type, facts_.columns, facts_.rows);
        detector_.reset();
        silent = !found.answered;
        if (silent) transport_.write_terminal(TerminalDetector::SILENT_ERASE);
        if (found.ansi) auto_ansi_ = *found.ansi;
        // For the character set the terminal's own answer beats what the transport said, and that
        // beats the account's stored value.
        if (found.utf8)
            auto_utf8_ = *found.utf8;
        else if (facts_.utf8)
            auto_utf8_ = *facts_.utf8;
        // Zero columns means no size was found; the size known from the transport then stays.
        if (found.columns > 0) {
            facts_.columns = found.columns;
            facts_.rows = found.rows;
        }
        log_line(LogLevel::info,
                 "terminal of " + account_.user_id + ": " + (found.ansi ? "ANSI" : "no answer") +
                     ", " +
                     (found.utf8 ? (*found.utf8 ? "UTF-8" : "CP437") : "character set unknown") +
                     (found.columns > 0
                          ? ", " + std::to_string(found.columns) + "x" + std::to_string(found.rows)
                          : "") +
                     (found.zero_based ? ", counts from 0" : "") + ", " +
                     std::to_string(found.took.count()) + " ms");
    }
    // Decided before ANSI, because the question below returns early and ansi_answer() stores
    // account_.utf8 as it finds it.
    account_.utf8 = charset_setting_ == CharsetSetting::automatic
                        ? auto_utf8_
                        : charset_setting_ == CharsetSetting::utf8;
    if (ansi_setting_ != AnsiSetting::automatic) {
        account_.ansi = ansi_setting_ == AnsiSetting::on;
    } else if (silent && new_account_) {
        // A new account's terminal that says nothing: the host's setting, or the user, decides.
        switch (config_.ansi) {
        case AnsiDefault::on: auto_ansi_ = true; break;
        case AnsiDefault::off: auto_ansi_ = false; break;
        case AnsiDefault::ask:
            // Sign-in stops here until ansi_answer() completes it. The replay comes after the
            // prompt, so keys typed early count as input to this question.
            prompt(Stage::ansi_question);
            typed(typed_meanwhile);
            return;
        }
        account_.ansi = auto_ansi_;
    } else {
        account_.ansi = auto_ansi_;
    }
    store_terminal();
    signed_in(account_);
    // signed_in() may have ended the call for want of a channel, so early input is passed on only
    // when the menu stage was reached.
    if (!closing() && stage_ == Stage::menu) typed(typed_meanwhile);
}

void TerminalDialogue::ansi_answer(bool ansi) {
    auto_ansi_ = ansi;
    account_.ansi = ansi;
    store_terminal();
    signed_in(account_);
}

// The values in use are what auto falls back on at a sign-in whose terminal says nothing.
void TerminalDialogue::store_terminal() {
    accounts_.set_terminal(account_.user_id, account_.ansi, account_.utf8);
}

void TerminalDialogue::signed_in(const Account& account) {
    // The caller is through, so the time limit for signing in no longer applies.
    timers_[sign_in_timer].reset();
    account_ = account;
    // A negative result means no channel was opened; the greeting and the menu must not follow.
    if (transport_.open_terminal_channel(account_) < 0) {
        say("\rAll lines are busy. Please call again later.\r");
        close_after_output(CloseReason::shutdown);
        return;
    }
    const std::string& type = facts_.terminal_type;
    log_line(LogLevel::info,
             "sign-in " + account_.user_id + " on channel " + std::to_string(channel()) + " from " +
                 transport_.terminal_address() + (type.empty() ? "" : " (" + log_safe(type) + ")"));
    // Editor and encoder must agree on the character set before the greeting goes out.
    editor_.set_utf8(account_.utf8);
    encoder_.set_utf8(account_.utf8);
    // After a plain password sign-in the echo is still off from that prompt.
    editor_.set_echo(true);
    // Also for a user the transport signed in, whose settings were not read here.
    if (auto stored = accounts_.find(account_.user_id)) pausing_ = stored->pausing;
    restart_idle_timer();
    say("\rHello, " + account_.user_id + ".\r");
    stage_ = Stage::menu;
    if (facts_.module == 0) show_menu(); // else the module's screen comes first
}

} // namespace bbs::server
