// What makes a user ID, a password and a key name acceptable; shared by sign-up, the command
// line and the configuration.
#pragma once
#include <string>
#include <string_view>

namespace bbs::server {

constexpr size_t MAX_USER_ID = 29;
constexpr size_t MIN_PASSWORD = 6;
constexpr size_t MAX_PASSWORD = 64;
constexpr size_t MAX_KEY_NAME = 20;
constexpr size_t MAX_BOARD_NAME = 12;

// "" when acceptable, else the reason. A user ID is 1 to 29 letters, digits, '-', '_', '.' or
// single inner spaces; IDs are compared without case.
std::string user_id_problem(std::string_view id);
// A password is 6 to 64 printable characters (CP437 bytes, no control codes).
std::string password_problem(std::string_view password);
// A key name is 1 to 20 letters, digits, '_' or '-'; it is kept in capitals.
std::string key_name_problem(std::string_view name);
std::string upper_ascii(std::string_view text);

// The accounts of trusted boards' callers (RLogin) alone are NAME@BOARD: NAME a user ID of its
// own, the whole within a user ID's length. A board's name is 1 to 12 letters, digits, '_' or
// '-'. Nowhere else may a user ID hold '@', so these accounts are reached only from their board.
std::string board_name_problem(std::string_view name);
std::string board_user_problem(std::string_view name, std::string_view board);

} // namespace bbs::server
