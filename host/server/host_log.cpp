// The host's log as bbshost writes it (see host_log.h).
#include "server/host_log.h"

#include "core/runtime.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

namespace bbs::server {
namespace {

constexpr size_t MAX_EARLY_LINES = 1000;

std::FILE* log_file = nullptr;
std::vector<std::string> early_lines;

std::string stamp() {
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

void write_line(LogLevel level, std::string_view text) {
    static const char* const names[] = {"debug", "info", "warning", "error"};
    std::string line = stamp() + " " + names[static_cast<int>(level)] + ": " + std::string(text);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    if (log_file != nullptr) {
        std::fprintf(log_file, "%s\n", line.c_str());
        std::fflush(log_file);
    } else if (early_lines.size() < MAX_EARLY_LINES) {
        early_lines.push_back(std::move(line));
    }
}

} // namespace

void install_host_log() {
    set_log_sink(write_line);
}

bool open_log_file(const std::filesystem::path& file, std::string& error) {
    close_log_file();
    log_file = std::fopen(file.c_str(), "a");
    if (log_file == nullptr) {
        error = file.string() + ": cannot be opened for writing";
        return false;
    }
    for (const std::string& line : early_lines)
        std::fprintf(log_file, "%s\n", line.c_str());
    early_lines.clear();
    std::fflush(log_file);
    return true;
}

std::string log_safe(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    return out;
}

void close_log_file() {
    if (log_file != nullptr) std::fclose(log_file);
    log_file = nullptr;
}

} // namespace bbs::server
