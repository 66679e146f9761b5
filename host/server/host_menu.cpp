// The host menu of a signed-in terminal caller: the modules, the user's settings, who is on line,
// goodbye.
#include "server/terminal_dialogue.h"

#include "bbscore/input.h"
#include "bbscore/users.h"

#include <cstdlib>
#include <map>

namespace bbs::server {
namespace {

std::string module_name(int16_t number) {
    for (const auto& [n, name] : Runtime::instance().modules())
        if (n == number) return name;
    return "the host menu";
}

} // namespace

void TerminalDialogue::show_menu() {
    editor_.set_limit(40);
    editor_.set_echo(true);
    std::string text = "\r== Host menu ==\r";
    auto modules = Runtime::instance().modules();
    for (size_t i = 0; i < modules.size(); ++i)
        text += "  " + std::to_string(i + 1) + "  " + modules[i].second + "\r";
    text += std::string("  A  ANSI colours: ") + (account_.ansi ? "on" : "off") + "\r";
    text += std::string("  C  Character set: ") + (account_.utf8 ? "UTF-8" : "CP437") + "\r";
    text += "  W  Who is on line\r";
    text += "  G  Goodbye\r";
    text += "  ?  Help\r";
    text += "Your choice: ";
    say(text);
}

void TerminalDialogue::menu_line(const std::string& text) {
    size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos) {
        show_menu();
        return;
    }
    std::string word = text.substr(start, text.find(' ', start) - start);
    auto modules = Runtime::instance().modules();
    char* end = nullptr;
    long n = std::strtol(word.c_str(), &end, 10);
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
            {'W', &TerminalDialogue::show_who},
        };
        char letter = static_cast<char>(word[0] & ~0x20);
        // X leaves here as it leaves every prompt of the game: out of the host.
        if (letter == 'G' || letter == 'X') {
            say("\rGoodbye, " + account_.user_id + ". Call again soon!\r");
            close_after_output(CloseReason::peer_closed);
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

void TerminalDialogue::enter_module(int16_t module_number, const std::string& text) {
    stage_ = Stage::module;
    after_module_call(Runtime::instance().enter_module(channel(), module_number, text));
}

void TerminalDialogue::show_help() {
    say("\rThe host menu:\r"
        "  A number enters that module; the rest of the line goes with it (\"1 P\").\r"
        "  A turns ANSI colours on or off; C switches the character set (CP437 or UTF-8).\r"
        "  W shows who is on line. G or X says goodbye and hangs up.\r"
        "  Ctrl-R shows the menu again; Ctrl-X stops a long display in a module.\r");
}

void TerminalDialogue::show_who() {
    Runtime& runtime = Runtime::instance();
    std::string text = "\rWho is on line:\r";
    for (int16_t ch = 0; ch < channel_count; ++ch) {
        if (!runtime.channel_open(ch)) continue;
        const UserRecord& user = user_table[ch];
        std::string where = (user.runtime_flags & RF_CLIENT) != 0 ? "the desktop client"
                                                                  : module_name(user.module_state);
        text +=
            "  " + std::to_string(ch) + "  " + runtime.account(ch).user_id + " - " + where + "\r";
    }
    say(text);
}

void TerminalDialogue::toggle_ansi() {
    transport_.flush_channel_output(); // what is queued goes out in the old form
    account_.ansi = !account_.ansi;
    accounts_.set_terminal(account_.user_id, account_.ansi, account_.utf8);
    if (AccountRecord* record = account_of(channel()))
        record->account_flags =
            static_cast<uint16_t>(account_.ansi ? record->account_flags | ACC_GRAPHICS
                                                : record->account_flags & ~ACC_GRAPHICS);
    say(std::string("\rANSI colours are now ") + (account_.ansi ? "on" : "off") + ".\r");
}

void TerminalDialogue::toggle_charset() {
    account_.utf8 = !account_.utf8;
    accounts_.set_terminal(account_.user_id, account_.ansi, account_.utf8);
    if (AccountRecord* record = account_of(channel()))
        record->account_flags = static_cast<uint16_t>(
            account_.utf8 ? record->account_flags | ACC_UTF8 : record->account_flags & ~ACC_UTF8);
    // Take what is queued in the old form first, then switch.
    transport_.flush_channel_output();
    editor_.set_utf8(account_.utf8);
    encoder_.set_utf8(account_.utf8);
    say(std::string("\rThe character set is now ") + (account_.utf8 ? "UTF-8" : "CP437") + ".\r");
}

} // namespace bbs::server
