// The host's status and hang-up handlers: paging the displays on, and forgetting a user.
#include "engine/module_state.h"
#include "engine/player.h"
#include "module/dialogue.h"
#include "module/terminal.h"
#include "support/document.h"

#include "bbscore/bbscore.h"

void status_handler() {
    current_player = player_of(current_channel);
    use_messages(message_file);
    if (status_code != STATUS_CONTINUE) {
        default_status();
        return;
    }
    switch (current_user->substate) {
    case SS_DOCUMENT:
        if (show_document_page(&current_player->doc_stream)) return;
        go_to_substate(main_menu());
        send_output(current_channel);
        return;
    case SS_LISTING:
        if (listing_step()) return;
        end_listing();
        send_output(current_channel);
        return;
    default: default_status();
    }
}

// The stream is closed whenever one is open, so that clearing the record never loses it.
void hangup_handler() {
    current_player = player_of(current_channel);
    close_document(&current_player->doc_stream);
    clear_player();
}
