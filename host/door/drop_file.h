// The drop files a board writes for a door (DOOR32.SYS, DOOR.SYS, DORINFO1.DEF) read into what
// bbsdoor needs: where the caller is, who they are, their terminal and their time.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bbs::door {

enum class DropKind { door32, door_sys, dorinfo };

struct DropInfo {
    DropKind kind = DropKind::door32;
    int comm_type = 0; // 0 local (standard input and output), 1 serial, 2 a socket
    int handle = -1;   // the socket of comm type 2
    long baud = 0;     // 0: local or not given
    std::string alias; // the caller's name on the board
    long minutes = 0;  // left on this call
    bool ansi = false; // the caller's terminal shows ANSI
    int rows = 0;      // the caller's screen, 0 when the file does not say
    int node = 0;      // 0 when the file does not say
};

// The kind a file's name stands for, whatever its case (door32.sys, DORINFO1.DEF, dorinfo3.def);
// nullopt for any other name.
std::optional<DropKind> drop_kind(const std::filesystem::path& file);

// Reads a drop file's text: the info, or nullopt with the problem (naming the line) in error.
// CR LF or LF line ends, trailing blanks and a DOS end-of-file byte are taken as the boards
// write them; a file or a line too long for its kind, a missing line, a number that is not one
// and a name with a control character are refused.
std::optional<DropInfo> parse_drop_file(DropKind kind, std::string_view text, std::string& error);

constexpr size_t MAX_DROP_FILE = 16 * 1024;
constexpr size_t MAX_DROP_LINE = 255;

} // namespace bbs::door
