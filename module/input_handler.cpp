// The terminal's input handler: the host's flags, then the command loop over one input line.
#include "engine/error_report.h"
#include "engine/module_state.h"
#include "engine/player.h"
#include "module/dialogue.h"
#include "module/terminal.h"
#include "support/document.h"
#include "support/text_routines.h"

#include "bbscore/bbscore.h"

namespace {

// Every pass takes at least one character of a line; this bound only keeps a fault in an
// action from spinning the host's loop.
constexpr int MAX_PASSES = 2 * INPUT_CAPACITY;

void redisplay(bool stop) {
    int16_t substate = current_user->substate;
    if (stop && substate == SS_DOCUMENT)
        stop_document();
    else if (stop && substate == SS_LISTING)
        end_listing();
    else
        go_to_substate(substate);
}

// A typed line during a paged display stops it; its text is not looked at.
bool stop_display_by_line() {
    switch (current_user->substate) {
    case SS_DOCUMENT:
        discard_output(current_channel);
        stop_document();
        return true;
    case SS_LISTING:
        discard_output(current_channel);
        end_listing();
        return true;
    default: return false;
    }
}

// The substate is left as it is; the rest of the line goes, since no row would ever take it.
void report_unknown_substate() {
    report_error("Sub-state Error");
    rest_of_command();
}

void run_pass() {
    begin_commands();
    if (word_count == 0)
        on_empty_line();
    else if (starts_with(command_cursor, "?"))
        on_help();
    else if (same_text(command_cursor, "x"))
        on_exit();
    else if (!on_command())
        report_unknown_substate();
}

void run_commands() {
    int passes = 0;
    do
        run_pass();
    while (!commands_done() && ++passes < MAX_PASSES);
}

} // namespace

int16_t input_handler() {
    if (current_user->runtime_flags & RF_LEAVING) {
        hangup_handler();
        return 0;
    }
    current_player = player_of(current_channel);
    use_messages(message_file);
    if (current_user->runtime_flags & RF_REDISPLAY) {
        redisplay((current_user->runtime_flags & RF_STOP) != 0);
    } else {
        normalize_input();
        if (!stop_display_by_line()) run_commands();
    }
    format_text("");
    send_output(current_channel);
    if (current_player->flags & PF_LEAVING) {
        clear_player();
        return 0;
    }
    return 1;
}
