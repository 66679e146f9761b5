// The host's log as bbshost writes it: time-stamped lines on standard error and, once the host
// has started, in the configured log file too.
//
// Lines logged before the file is opened are kept and written to it first, so the file holds
// the whole start-up; nothing is written to it when the start-up fails.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace bbs::server {

// Routes the host's log here. Call once, early.
void install_host_log();
// Opens (appends to) the log file. False with the reason.
bool open_log_file(const std::filesystem::path& file, std::string& error);
void close_log_file();

// Text from outside made safe for one log line: control bytes and bytes from 0x7F up become
// '?', so that a user ID or a terminal type can never forge a line of its own.
std::string log_safe(std::string_view text);

} // namespace bbs::server
