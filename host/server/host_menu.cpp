// The host menu of a signed-in terminal caller: the modules, the user's settings, who is on line,
// goodbye.
#include "server/terminal_dialogue.h"

#include "bbscore/input.h"
#include "bbscore/users.h"

#include <cstdlib>
#include <map>
#include <utility>

namespace bbs::server {
namespace {

// Maps a module number to its name for show_who. A number that no listed module carries gives "the
// host menu", so a caller who is in no module still gets a place.
std::string module_name(int16_t number) {
    for (const auto& [n, name] : Runtime::instance().modules())
        if (n == number) return name;
    return "the host menu";
}

} // namespace

void TerminalDialogue::show_menu() {
    // ask_hang_up leaves the editor with a limit of 3, so the limit and the echo are set again
    // whenever the menu is shown.
    editor_.set_limit(40);
    editor_.set_echo(true);
    std::string text = "\r== Host menu ==\r";
    // The number shown is the position in this list plus one, not the module's own number.
    // menu_line turns it back with n - 1, so both must read the modules in the same order.
    auto modules = Runtime::instance().modules();
    for (size_t i = 0; i < modules.size(); ++i)
        text += "  " + std::to_string(i + 1) + "  " + modules[i].second + "\r";
    text += "  A  ANSI colours: " + ansi_text() + "\r";
    text += "  C  Character set: " + charset_text() + "\r";
    text += std::string("  P  Pause after each screen: ") + (pausing_ ? "on" : "off") + "\r";
    text += "  W  Who is on line\r";
    text += "  G  Goodbye\r";
    text += "  ?  Help\r";
    text += "Your choice: ";
    say(text);
}

// Takes one finished line typed at the menu. Its first word decides; a blank line just shows the
// menu again. The paths that neither enter a module nor leave the menu end in show_menu, so the
// caller gets a prompt back.
void TerminalDialogue::menu_line(const std::string& text) {
    size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos) {
        show_menu();
        return;
    }
    // For "  1 P" start is 2 and the next space is at 3, so the word is "1", while the module is
    // handed "1 P" from start on. Without a later space the count is huge and substr stops at the
    // end of the text.
    std::string word = text.substr(start, text.find(' ', start) - start);
    auto modules = Runtime::instance().modules();
    char* end = nullptr;
    long n = std::strtol(word.c_str(), &end, 10);
    // The whole word must be digits with an optional sign: "1x" is no number and, being two
    // characters long, no letter either. 0, negative and too large numbers, including those strtol
    // clamps, fall through to the "no choice" message.
    if (end != word.c_str() && *end == '\0') {
        if (n >= 1 && static_cast<size_t>(n) <= modules.size()) {
            enter_module(modules[static_cast<size_t>(n) - 1].first, text.substr(start));
            return;
        }
    } else if (word.size() == 1) {
        // The user's letters; a number chooses the module listed under it.
        static const std::map<char, void (TerminalDialogue::*)()> letters{
            {'A', &TerminalDialogue::toggle_ansi},
            {'C', &TerminalDialogue::toggle_charset},
            {'P', &TerminalDialogue::toggle_pausing},
            {'W', &TerminalDialogue::show_who},
        };
        // Clearing bit 0x20 folds lower case to upper: 'g' (0x67) becomes 'G' (0x47). It would
        // also turn '?' (0x3F) into 0x1F, which is why help is tested on word[0] below.
        char letter = static_cast<char>(word[0] & ~0x20);
        if (letter == 'G') {
            say_goodbye();
            return;
        }
        // X leaves here as it leaves every prompt of the game, but out of the host: asked
        // first, since a caller leaving the game may well type one X too many.
        if (letter == 'X') {
            ask_hang_up();
            return;
        }
        if (word[0] == '?') {
            show_help();
            show_menu();
            return;
        }
        auto found = letters.find(letter);
        if (found != letters.end()) {
            (this->*found->second)();
            show_menu();
            return;
        }
    }
    say("There is no choice \"" + word.substr(0, 20) + "\" here.\r");
    show_menu();
}

// The stage changes before the runtime is called, so code that runs during the call already finds
// the dialogue in the module stage. The call's result goes to after_module_call.
void TerminalDialogue::enter_module(int16_t module_number, const std::string& text) {
    stage_ = Stage::module;
    after_module_call(Runtime::instance().enter_module(channel(), module_number, text));
}

void TerminalDialogue::show_help() {
    say("\rThe host menu:\r"
        "  A number enters that module; the rest of the line goes with it (\"1 P\").\r"
        "  A sets ANSI colours to auto, on or off; C the character set to auto, CP437 or\r"
        "  UTF-8. Auto is what your terminal answered when you signed in.\r"
        "  P turns the pause after each screenful on or off. At \"-- More --\" SPACE\r"
        "  shows the next screen, ENTER stops the display, N shows all the rest.\r"
        "  W shows who is on line. G says goodbye and hangs up; X asks first.\r"
        "  Ctrl-R shows the menu again; Ctrl-X stops a long display in a module.\r");
}

void TerminalDialogue::show_who() {
    Runtime& runtime = Runtime::instance();
    std::string text = "\rWho is on line:\r";
    // Walks the channels in number order and skips those not open, so user_table and the account
    // are read for open channels only.
    for (int16_t ch = 0; ch < channel_count; ++ch) {
        if (!runtime.channel_open(ch)) continue;
        const UserRecord& user = user_table[ch];
        // RF_CLIENT is the flag LinkSession opens its channels with; such a user is shown as a
        // desktop client whatever module_state holds.
        std::string where = (user.runtime_flags & RF_CLIENT) != 0 ? "the desktop client"
                                                                  : module_name(user.module_state);
        text +=
            "  " + std::to_string(ch) + "  " + runtime.account(ch).user_id + " - " + where + "\r";
    }
    say(text);
}

// Each choice goes on to the next: auto, on, off for ANSI; auto, CP437, UTF-8 for the
// character set. Auto stands for what this sign-in found out.
std::string TerminalDialogue::ansi_text() const {
    // Shows the value in force, not just the setting: automatic with colours found reads "on
    // (auto)", a fixed choice plain "on".
    std::string value = account_.ansi ? "on" : "off";
    return ansi_setting_ == AnsiSetting::automatic ? value + " (auto)" : value;
}

std::string TerminalDialogue::charset_text() const {
    std::string value = account_.utf8 ? "UTF-8" : "CP437";
    return charset_setting_ == CharsetSetting::automatic ? value + " (auto)" : value;
}

void TerminalDialogue::toggle_ansi() {
    transport_.flush_channel_output(); // what is queued goes out in the old form
    ansi_setting_ = ansi_setting_ == AnsiSetting::automatic ? AnsiSetting::on
                    : ansi_setting_ == AnsiSetting::on      ? AnsiSetting::off
                                                            : AnsiSetting::automatic;
    // Going back to automatic restores what auto_ansi_ kept from the sign-in, so trying on and off
    // does not lose the detected value.
    account_.ansi =
        ansi_setting_ == AnsiSetting::automatic ? auto_ansi_ : ansi_setting_ == AnsiSetting::on;
    // The choice takes effect now but is only marked here; save_settings stores it, so stepping
    // through several values costs one write.
    terminal_unsaved_ = true;
    // The account record of the channel carries the same choice as a flag. Only ACC_GRAPHICS is
    // changed, the other bits stay, and without a record there is nothing to update.
    if (AccountRecord* record = account_of(channel()))
        record->account_flags =
            static_cast<uint16_t>(account_.ansi ? record->account_flags | ACC_GRAPHICS
                                                : record->account_flags & ~ACC_GRAPHICS);
    say("\rANSI colours are now " + ansi_text() + ".\r");
}

void TerminalDialogue::toggle_charset() {
    charset_setting_ = charset_setting_ == CharsetSetting::automatic ? CharsetSetting::cp437
                       : charset_setting_ == CharsetSetting::cp437   ? CharsetSetting::utf8
                                                                     : CharsetSetting::automatic;
    // Works like the colours: automatic falls back to auto_utf8_, otherwise the setting decides.
    account_.utf8 = charset_setting_ == CharsetSetting::automatic
                        ? auto_utf8_
                        : charset_setting_ == CharsetSetting::utf8;
    terminal_unsaved_ = true;
    if (AccountRecord* record = account_of(channel()))
        record->account_flags = static_cast<uint16_t>(
            account_.utf8 ? record->account_flags | ACC_UTF8 : record->account_flags & ~ACC_UTF8);
    // Take what is queued in the old form first, then switch.
    transport_.flush_channel_output();
    // Input and output must switch together: the editor decodes typed bytes and echoes them in
    // this character set, and the encoder writes the output in it. Switching one alone would
    // garble the other direction.
    editor_.set_utf8(account_.utf8);
    encoder_.set_utf8(account_.utf8);
    say("\rThe character set is now " + charset_text() + ".\r");
}

void TerminalDialogue::toggle_pausing() {
    pausing_ = !pausing_;
    pausing_unsaved_ = true;
    say(std::string("\rThe pause after each screen is now ") + (pausing_ ? "on" : "off") + ".\r");
}

// Stores what the toggles marked. Each mark is cleared as it is read, so a second call without a
// new change writes nothing.
void TerminalDialogue::save_settings() {
    if (std::exchange(terminal_unsaved_, false)) {
        accounts_.set_terminal_settings(account_.user_id, ansi_setting_, charset_setting_);
        store_terminal();
    }
    if (std::exchange(pausing_unsaved_, false)) accounts_.set_pausing(account_.user_id, pausing_);
}

void TerminalDialogue::ask_hang_up() {
    stage_ = Stage::hang_up_question;
    // Three characters are enough for "yes"; show_menu puts the menu's limit back when the caller
    // stays.
    editor_.set_limit(3);
    say("Hang up now? (y/N) ");
}

void TerminalDialogue::hang_up_answer(const std::string& text) {
    // Only the first character that is not a space counts: "y" and " Yes" hang up, while "n", an
    // empty line or anything else returns to the menu.
    size_t start = text.find_first_not_of(' ');
    if (start != std::string::npos && (text[start] == 'y' || text[start] == 'Y')) {
        say_goodbye();
        return;
    }
    stage_ = Stage::menu;
    show_menu();
}

void TerminalDialogue::say_goodbye() {
    // The farewell is queued before the close is asked for, so that it still reaches the caller.
    say("\rGoodbye, " + account_.user_id + ". Call again soon!\r");
    close_after_output(CloseReason::peer_closed);
}

} // namespace bbs::server
