// The instructions document as a terminal screen: opened from the main menu, paged by the
// status handler, stopped by any line.
#include "engine/player.h"
#include "module/dialogue.h"
#include "module/message_numbers.h"
#include "module/terminal.h"
#include "support/document.h"

#include "bbscore/bbscore.h"

namespace {
constexpr const char* DOCUMENT_NAME = "TRAVEK.DOC";
}

void start_document() {
    close_document(&current_player->doc_stream);
    current_player->doc_stream = open_document(DOCUMENT_NAME);
    if (!current_player->doc_stream) {
        reject_input(MSG_NO_DOCUMENT);
        return;
    }
    go_to_substate(SS_DOCUMENT);
    rest_of_command();
}

void stop_document() {
    close_document(&current_player->doc_stream);
    go_to_substate(main_menu());
}
