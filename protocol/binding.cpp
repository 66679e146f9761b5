// Registration with the client-application service, the two packet entries and the default
// reply that every command starts from.
#include "protocol/binding.h"

#include "bbscore/messages.h"
#include "bbscore/output.h"
#include "bbscore/users.h"
#include "engine/module_state.h"
#include "engine/player.h"
#include "protocol/commands.h"
#include "protocol/replies.h"

namespace {

void do_nothing() {}

// Answers a handled packet, refuses any other, and leaves the output empty in both cases. An
// exception is never let out into the host: the packet is refused instead, unless it was
// already answered.
template <class Dispatch, class Answer> void serve_packet(Dispatch dispatch, Answer answer) {
    bool answered = false;
    try {
        if (dispatch()) {
            finish_text_reply();
            answered = true;
            answer();
        } else {
            answered = true;
            refuse_packet();
        }
    } catch (...) {
        if (!answered) refuse_packet();
    }
    clear_output();
}

} // namespace

ClientAppRecord client_app_record = {"TRAVEK", on_command, on_data_command, do_nothing, do_nothing};
const char* client_key = "";

void reset_client_binding() {
    client_key = "";
    reply_data = nullptr;
    reply_length = -1;
    keys_word = 0;
}

void register_client_protocol() {
    register_client_app(&client_app_record);
    client_key = option_text(OPT_CLIENT_KEY);
    set_client_hook_1(reset_client_player);
    set_client_hook_2(reset_client_player);
}

void on_command(int16_t /*unused*/, ClientPacket* packet) {
    serve_packet([&] { return dispatch_command(packet_text(packet)) != 0; },
                 [&] { answer_command_packet(packet, reply_length, reply_data); });
}

void on_data_command(ClientPacket* packet, int16_t length, const char* data) {
    serve_packet([&] { return dispatch_data_command(packet, length, data) != 0; },
                 [&] { answer_data_packet(1, reply_length, reply_data); });
}

void reset_client_player() {
    current_player = player_of(current_channel);
    clear_player();
}

void begin_reply() {
    clear_output(); // normally empty already: the marker must be the first byte
    format_text(" ");
    use_messages(message_file);
    current_player = player_of(current_channel);
    reply_data = output_buffer;
    reply_length = -1;
}
