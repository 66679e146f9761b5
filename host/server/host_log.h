// The host's log as bbshost writes it: time-stamped lines on standard error and, once the host
// has started, in the configured log file too.
//
// Lines logged before the file is opened are kept and written to it first, so the file holds
// the whole start-up; nothing is written to it when the start-up fails.
#pragma once
#include <filesystem>
#include <string>

namespace bbs::server {

// Routes the host's log here. Call once, early.
void install_host_log();
// Opens (appends to) the log file. False with the reason.
bool open_log_file(const std::filesystem::path& file, std::string& error);
void close_log_file();

} // namespace bbs::server
