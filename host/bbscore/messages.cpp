// The message store: open message files, the current one, its options and texts; and the
// display name from a description file.
#include "bbscore/messages.h"
#include "bbscore/data_dir.h"
#include "bbscore/mcv.h"
#include "bbscore/mdf.h"
#include "bbscore/output.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Turns parsed entry files into lookups by number, read through one shared current file.
// open_messages reads, parses and indexes a file, adds it to the open list and makes it current;
// the option and text calls then search that file alone. The list holds pointers, so a handle
// stays valid while other files are opened. Failed reads, parses and number checks go to the
// start-up fault store, and the caller gets a fallback value. module_title stands apart: it keeps
// its own map and leaves the current file alone.
struct MessageFile {
    std::string name;
    std::vector<McvEntry> entries;
    std::vector<int32_t> by_number; // index into entries, -1 for a number without an entry

    // The result points into entries, which does not change after index_file, so it lasts as long
    // as the file is open. Negative numbers, numbers past the highest entry and gaps between
    // entries give NULL.
    const McvEntry* find(int16_t n) const {
        if (n < 0 || static_cast<size_t>(n) >= by_number.size() || by_number[n] < 0) return nullptr;
        return &entries[static_cast<size_t>(by_number[n])];
    }
};

namespace {

std::vector<std::unique_ptr<MessageFile>>& open_files() {
    static std::vector<std::unique_ptr<MessageFile>> files;
    return files;
}

MessageFile* current = nullptr;

void fault(const std::string& text) {
    record_startup_fault(text.c_str());
}

std::unique_ptr<MessageFile> index_file(const char* name, std::vector<McvEntry> entries) {
    auto file = std::make_unique<MessageFile>();
    file->name = name;
    file->entries = std::move(entries);
    // Starting at -1 makes an empty file get an empty index. With entries 0, 2 and 5 the index has
    // six places, and 1, 3 and 4 stay -1.
    int16_t highest = -1;
    for (const McvEntry& e : file->entries)
        highest = std::max(highest, e.number);
    file->by_number.assign(static_cast<size_t>(highest + 1), -1);
    // If two entries shared a number, the later one would win the index place.
    for (size_t i = 0; i < file->entries.size(); ++i)
        file->by_number[static_cast<size_t>(file->entries[i].number)] = static_cast<int32_t>(i);
    return file;
}

// The text of an option shown in a fault: quoted, cut, control codes as \xHH.
std::string shown(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size() && i < 40; ++i) {
        // Without the unsigned step, a byte such as 0xE9 could turn negative and print as more
        // than two hex digits.
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            // Backslash, x, two hex digits and the NUL.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    return out + (text.size() > 40 ? "...\"" : "\"");
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The whole text as a decimal number with an optional sign, blanks around it allowed.
bool parse_number(const std::string& text, long long& value) {
    size_t i = 0, end = text.size();
    while (i < end && is_blank(text[i]))
        ++i;
    while (end > i && is_blank(text[end - 1]))
        --end;
    bool negative = i < end && text[i] == '-';
    if (i < end && (text[i] == '-' || text[i] == '+')) ++i;
    if (i == end) return false;
    value = 0;
    for (; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        // Digits past this bound are still checked but no longer counted, so a very long number
        // cannot overflow. The value stays far outside the int16_t range, and the caller's range
        // check rejects it.
        if (value < 1000000000000LL) value = value * 10 + (text[i] - '0'); // saturates
    }
    if (negative) value = -value;
    return true;
}

} // namespace

// A failed open leaves the current file as it was, because current is set only after the new file
// is in the list. Opening the same name twice gives two independent handles.
MessageFile* open_messages(const char* name) {
    try {
        const char* shown_name = name != nullptr ? name : "(no name)";
        std::string bytes, error;
        if (!read_data_file(name, MAX_MESSAGE_FILE, bytes, error)) {
            fault(std::string(shown_name) + ": " + error);
            return nullptr;
        }
        McvResult parsed = parse_mcv(bytes);
        if (!parsed.ok()) {
            fault(std::string(shown_name) + ":" + std::to_string(parsed.error_line) + ": " +
                  parsed.error);
            return nullptr;
        }
        open_files().push_back(index_file(shown_name, std::move(parsed.entries)));
        current = open_files().back().get();
        return current;
    } catch (...) {
        fault(std::string(name != nullptr ? name : "(no name)") + ": out of memory");
        return nullptr;
    }
}

void use_messages(MessageFile* file) {
    // A handle that is no longer open (closed, or from before a reset) makes no file current
    // rather than leaving a dangling one.
    current = nullptr;
    // Only addresses are compared; file itself is not dereferenced, so a stale handle can be
    // passed here.
    for (const auto& open : open_files())
        if (open.get() == file) current = file;
}

void close_messages(MessageFile* file) {
    if (file == nullptr) return;
    // This comes before the erase, which destroys the file. No earlier file takes over: until the
    // next open_messages or use_messages, lookups find nothing.
    if (current == file) current = nullptr;
    auto& files = open_files();
    files.erase(std::remove_if(files.begin(), files.end(),
                               [file](const auto& open) { return open.get() == file; }),
                files.end());
}

void close_all_messages() {
    current = nullptr;
    open_files().clear();
}

// Every failure returns min, so the caller gets a value in its range even though a fault was
// recorded.
int16_t numeric_option(int16_t n, int16_t min, int16_t max) {
    try {
        if (current == nullptr) {
            fault("option " + std::to_string(n) + ": no message file is open");
            return min;
        }
        const McvEntry* e = current->find(n);
        if (e == nullptr) {
            fault(current->name + ": option " + std::to_string(n) + " is missing");
            return min;
        }
        std::string where = current->name + ":" + std::to_string(e->line) + ": option " +
                            std::to_string(n) + " (" + e->name + ")";
        long long value = 0;
        if (!parse_number(e->text, value)) {
            fault(where + " is not a number: " + shown(e->text));
            return min;
        }
        // The comparison is made in long long, before narrowing. With 0..32767, the text "70000"
        // is a fault here, whereas a cast first would have turned it into 4464 and let it pass.
        if (value < min || value > max) {
            fault(where + " is " + std::to_string(value) + ", outside " + std::to_string(min) +
                  ".." + std::to_string(max));
            return min;
        }
        return static_cast<int16_t>(value);
    } catch (...) {
        // A plain literal is passed because building a string could fail again when memory is
        // short.
        record_startup_fault("option: out of memory");
        return min;
    }
}

// Unlike numeric_option, an absent entry or no current file records no fault. The pointer refers
// to the entry's own string, which message_origin_of_text relies on.
const char* option_text(int16_t n) {
    const McvEntry* e = current != nullptr ? current->find(n) : nullptr;
    return e != nullptr ? e->text.c_str() : "";
}

const char* message_text(int16_t n) {
    return option_text(n);
}

// Finds the entry by address, not by content: only the pointer option_text returned matches, and a
// copy with the same characters does not. All open files are searched, not just the current one.
const char* message_origin_of_text(const char* text, char* out, size_t size) {
    if (text == nullptr || out == nullptr || size == 0) return nullptr;
    for (const auto& file : open_files())
        for (const McvEntry& e : file->entries)
            if (e.text.c_str() == text) {
                std::snprintf(out, size, "%s entry %d", file->name.c_str(), e.number);
                return out;
            }
    return nullptr;
}

const char* module_title(const char* name) {
    try {
        // Map entries do not move when others are added, so a title returned for one name survives
        // calls for other names.
        static std::map<std::string, std::string> titles;
        std::string shown = name != nullptr ? name : "(no name)";
        std::string& title = titles[shown];
        // Emptied before the read, so a failed call does not leave the previous title behind.
        title.clear();
        std::string bytes, error;
        if (!read_data_file(name, MAX_DESCRIPTION_FILE, bytes, error)) {
            record_startup_fault((shown + ": " + error).c_str());
            return "";
        }
        MdfResult parsed = parse_mdf(bytes);
        if (!parsed.ok()) {
            record_startup_fault(
                (shown + ":" + std::to_string(parsed.error_line) + ": " + parsed.error).c_str());
            return "";
        }
        if (const std::string* value = parsed.find("display_name")) title = *value;
        return title.c_str();
    } catch (...) {
        record_startup_fault("description file: out of memory");
        return "";
    }
}
