// The terminal dialogue's routines as the module's own files call each other; nothing here is
// seen by the host or the engine.
#pragma once
#include <cstdint>

// Host entries of the module record.
int16_t input_handler();
void status_handler();
void hangup_handler();
void shutdown_handler();

// The four tables of the command loop; each runs the action for the current substate.
void on_empty_line();
void on_help();
void on_exit();
// False when the substate has no row (the caller reports it).
bool on_command();

// Game screens.
void main_menu_choice();
void show_high_scores();
void show_board();
void play_menu_choice();
void terminal_spin();
void terminal_consonant();
void terminal_vowel();
void terminal_solve();
void charge_with_message(int16_t amount);

// Sysop screens.
bool sysop_menu_choice(char c);
void begin_entry();
void finish_entry();
void show_puzzle();
void take_category();
void take_phrase_line();
void take_save_answer();
void take_delete_number();
void take_delete_answer();
void take_reset_answer();

// Paged displays: the instructions document and the sysop's puzzle listing.
void start_document();
void stop_document();
void start_listing();
int listing_step();
void end_listing();
