// The host's keyed-record operations: the current file, its key path, position and buffer.
#include "bbscore/datafile.h"
#include "bbscore/messages.h"
#include "core/runtime.h"
#include "records/record_store.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

struct DataFile {
    std::string name;
    std::unique_ptr<records::RecordStore> store;
    std::vector<char> buffer;
    int32_t position = 0;  // saved here while another file is current
    int key_path = -1;     // -1: no positioning operation yet
    records::Found cursor; // where step_key continues: key value and position on key_path
    int transaction_depth = 0;
    // A lookup's search value and result, kept so that a text key's storage is reused.
    records::KeyValue search;
    records::Found found;
};

int32_t record_position = 0;
char* record_buffer = nullptr;

namespace {

DataFile* current = nullptr;

std::vector<DataFile*>& open_files() {
    static std::vector<DataFile*> files;
    return files;
}

void log_failure(const DataFile& file, const std::string& what) {
    bbs::log_line(bbs::LogLevel::warning, "data file " + file.name + ": " + what);
}

// The current file with record_position taken back from the global, which the module may set.
DataFile* active() {
    if (current != nullptr) current->position = record_position;
    return current;
}

void set_position(DataFile& file, int32_t position) {
    file.position = position;
    record_position = position;
}

bool valid_key(const DataFile& file, int16_t key_number) {
    return key_number >= 0 &&
           static_cast<size_t>(key_number) < file.store->definition().keys.size();
}

unsigned char* destination(DataFile& file, void* dest) {
    return static_cast<unsigned char*>(dest != nullptr ? dest : file.buffer.data());
}

// Records the outcome of a lookup that found something: the new position and key path.
bool found_at(DataFile& file, int key, records::Found& found) {
    file.key_path = key;
    file.cursor.position = found.position;
    file.cursor.key.number = found.key.number;
    file.cursor.key.text.swap(found.key.text); // found is scratch space: no copy needed
    set_position(file, static_cast<int32_t>(file.cursor.position));
    return true;
}

// Slow paths stay out of line, so that the common path of each operation stays short.
[[gnu::noinline]] bool refused(const DataFile& file, int16_t code) {
    log_failure(file, "operation code " + std::to_string(code) + " is not supported here");
    return false;
}

// A lookup that found nothing changes nothing; only an error is logged.
[[gnu::noinline]] bool not_found(const DataFile& file) {
    if (!file.store->last_error().empty()) log_failure(file, file.store->last_error());
    return false;
}

bool lookup(void* dest, const void* key, int16_t key_number, int16_t code, bool with_data) {
    struct Code {
        int16_t code;
        records::Seek seek;
        bool data; // a record read (true) or a key-only code (false)
    };
    static const Code codes[] = {
        {GET_EQUAL, records::Seek::equal, true},
        {GET_GREATER_OR_EQUAL, records::Seek::at_least, true},
        {GET_FIRST, records::Seek::first, true},
        {KEY_EQUAL, records::Seek::equal, false},
        {KEY_GREATER, records::Seek::after, false},
        {KEY_FIRST, records::Seek::first, false},
    };
    DataFile* file = active();
    if (file == nullptr || !valid_key(*file, key_number)) return false;
    const Code* entry = std::find_if(std::begin(codes), std::end(codes),
                                     [&](const Code& c) { return c.code == code; });
    if (entry == std::end(codes) || entry->data != with_data) return refused(*file, code);
    if (entry->seek != records::Seek::first) {
        if (key == nullptr) return false;
        records::key_of_search(file->store->definition().keys[static_cast<size_t>(key_number)], key,
                               file->search);
    }
    unsigned char* data = with_data ? destination(*file, dest) : nullptr;
    if (!file->store->find(key_number, entry->seek, &file->search, file->found, data))
        return not_found(*file);
    return found_at(*file, key_number, file->found);
}

// Positions on a record just read from elsewhere than the key path's cursor.
[[gnu::noinline]] bool moved_to(DataFile& file, int32_t position, int16_t key_number,
                                const unsigned char* data) {
    records::Found& found = file.found; // its text's storage is reused, as a lookup's is
    found.position = position;
    records::key_of_record(file.store->definition().keys[static_cast<size_t>(key_number)], data,
                           found.key);
    return found_at(file, key_number, found);
}

bool read_position(void* dest, int32_t position, int16_t key_number) {
    DataFile* file = active();
    if (file == nullptr || position <= 0 || !valid_key(*file, key_number)) return false;
    unsigned char* data = destination(*file, dest);
    if (!file->store->read(position, data)) return not_found(*file);
    if (file->key_path != key_number || file->cursor.position != position)
        return moved_to(*file, position, key_number, data);
    set_position(*file, position); // already there, as in a walk: the key is known
    return true;
}

void fault(const std::string& text) {
    record_startup_fault(text.c_str());
}

// Runs an operation so that no exception leaves the host's C-style interface: one that gets
// out (memory running short) counts as a failed operation.
[[gnu::noinline]] void report_escape(const char* what) noexcept {
    try {
        bbs::log_line(bbs::LogLevel::error, std::string("data files: ") + what + " failed");
    } catch (...) {
    }
}

template <class Body, class Result>
Result guarded(const char* what, Result failed, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        report_escape(what);
        return failed;
    }
}

// Why a file that opened must not be served ("" when it may): another definition than the
// shipped layout's, more records than it allows, or damage. Serving a damaged file would write
// to it and spread the damage.
std::string unfit(records::RecordStore& store, const std::string& name) {
    const auto& expected = bbs::Runtime::instance().config().data_files;
    auto wanted = expected.find(name);
    if (wanted != expected.end()) {
        std::string difference =
            records::definition_difference(store.definition(), wanted->second.definition);
        if (!difference.empty())
            return "its definition is not its layout's: " + difference +
                   "; export its records, create it anew ('bbshost data create " + name +
                   " --layout LAYOUT') and import them";
        bool more = false;
        const int64_t limit = wanted->second.max_records;
        if (limit > 0 && (!store.more_records_than(limit, more) || more))
            return more ? "holds more than " + std::to_string(limit) +
                              " records; check it with 'bbshost data check " + name + "'"
                        : store.last_error();
    }
    std::string damage = store.damage();
    if (damage.empty()) return "";
    return "is damaged (" + damage + "); check it with 'bbshost data check " + name +
           "' and restore it from a backup, or export and import its records";
}

DataFile* open_file(const char* name, int16_t record_length) {
    char path[4096];
    std::string shown = name != nullptr ? name : "(none)";
    if (data_path(name, path, sizeof path) == nullptr) {
        fault("data file " + shown + ": not a plain file name");
        return nullptr;
    }
    std::string error;
    auto store = records::RecordStore::open(path, error);
    if (store == nullptr) {
        std::string remedy = error == "no such file"
                                 ? "create it with 'bbshost data seed' or "
                                   "'bbshost data create " +
                                       shown + " --layout LAYOUT'"
                                 : "check it with 'bbshost data check " + shown + "'";
        fault("data file " + shown + " (" + path + "): " + error + "; " + remedy);
        return nullptr;
    }
    if (store->definition().record_length != record_length) {
        fault("data file " + shown + " (" + path + ") holds records of " +
              std::to_string(store->definition().record_length) + " bytes, not " +
              std::to_string(record_length) + "; export its records ('bbshost data export " +
              shown + " --layout OLD'), create it anew ('bbshost data create " + shown +
              " --layout LAYOUT') and import them");
        return nullptr;
    }
    if (std::string problem = unfit(*store, shown); !problem.empty()) {
        fault("data file " + shown + " (" + path + "): " + problem);
        return nullptr;
    }
    auto file = std::make_unique<DataFile>();
    file->name = shown;
    file->buffer.assign(static_cast<size_t>(record_length), '\0');
    file->store = std::move(store);
    open_files().push_back(file.get());
    DataFile* opened = file.release();
    use_data_file(opened);
    return opened;
}

} // namespace

void use_data_file(DataFile* file) {
    active();
    current = file;
    record_position = file != nullptr ? file->position : 0;
    record_buffer = file != nullptr ? file->buffer.data() : nullptr;
}

namespace {

void close_file(DataFile* file) {
    if (file == nullptr) return;
    if (file->transaction_depth > 0) {
        log_failure(*file, "closed inside a transaction; its changes are rolled back");
        file->store->rollback();
    }
    if (file == current) use_data_file(nullptr);
    auto& files = open_files();
    files.erase(std::remove(files.begin(), files.end(), file), files.end());
    delete file;
}

} // namespace

DataFile* open_data_file(const char* name, int16_t record_length) {
    return guarded("open", static_cast<DataFile*>(nullptr),
                   [&] { return open_file(name, record_length); });
}

void close_data_file(DataFile* file) {
    guarded("close", false, [&] {
        close_file(file);
        return true;
    });
}

void close_all_data_files() {
    while (!open_files().empty())
        close_data_file(open_files().back());
}

void settle_data_files() {
    for (DataFile* file : open_files())
        file->store->settle();
}

bool read_by_key(void* dest, const void* key, int16_t key_number, int16_t code, int16_t) {
    return guarded("read_by_key", false, [&] { return lookup(dest, key, key_number, code, true); });
}

bool read_for_update(void* dest, const void* key, int16_t key_number, int16_t code, int16_t) {
    return guarded("read_for_update", false,
                   [&] { return lookup(dest, key, key_number, code, true); });
}

bool seek_key(const void* key, int16_t key_number, int16_t code) {
    return guarded("seek_key", false,
                   [&] { return lookup(nullptr, key, key_number, code, false); });
}

bool read_at_position(void* dest, int32_t position, int16_t key_number, int16_t) {
    return guarded("read_at_position", false,
                   [&] { return read_position(dest, position, key_number); });
}

bool try_read_at_position(void* dest, int32_t position, int16_t key_number) {
    return guarded("try_read_at_position", false,
                   [&] { return read_position(dest, position, key_number); });
}

namespace {

bool step(int16_t code) {
    DataFile* file = active();
    if (file == nullptr || file->key_path < 0) return false;
    if (code != KEY_NEXT) return refused(*file, code);
    // The cursor is both where the step starts and where it ends (next allows that).
    if (!file->store->next(file->key_path, file->cursor, file->cursor, nullptr))
        return not_found(*file);
    set_position(*file, static_cast<int32_t>(file->cursor.position));
    return true;
}

bool insert(const void* record) {
    DataFile* file = active();
    if (file == nullptr || record == nullptr) return false;
    int64_t position = 0;
    auto bytes = static_cast<const unsigned char*>(record);
    if (!file->store->insert(bytes, position)) {
        log_failure(*file, "insert: " + file->store->last_error());
        return false;
    }
    int key = std::max(file->key_path, 0);
    if (!valid_key(*file, static_cast<int16_t>(key))) {
        set_position(*file, static_cast<int32_t>(position));
        return true;
    }
    records::Found& found = file->found; // its text's storage is reused, as a lookup's is
    found.position = position;
    records::key_of_record(file->store->definition().keys[static_cast<size_t>(key)], bytes,
                           found.key);
    return found_at(*file, key, found);
}

bool update(const void* record) {
    DataFile* file = active();
    if (file == nullptr || record == nullptr || file->position <= 0) return false;
    auto bytes = static_cast<const unsigned char*>(record);
    if (!file->store->update(file->position, bytes)) {
        log_failure(*file, "update: " + file->store->last_error());
        return false;
    }
    // The key path follows the record to its new key value.
    if (file->key_path >= 0 && file->cursor.position == file->position)
        records::key_of_record(file->store->definition().keys[static_cast<size_t>(file->key_path)],
                               bytes, file->cursor.key);
    return true;
}

bool remove() {
    DataFile* file = active();
    if (file == nullptr || file->position <= 0) return false;
    if (!file->store->remove(file->position)) {
        log_failure(*file, "delete: " + file->store->last_error());
        return false;
    }
    // The cursor stays where the record was, so step_key goes on with the record after it.
    set_position(*file, 0);
    return true;
}

bool begin_transaction() {
    DataFile* file = active();
    if (file == nullptr) return false;
    if (file->transaction_depth++ == 0 && !file->store->begin())
        log_failure(*file, "begin transaction: " + file->store->last_error());
    return true;
}

bool end_transaction() {
    DataFile* file = active();
    if (file == nullptr || file->transaction_depth == 0) return false;
    if (--file->transaction_depth == 0 && !file->store->commit())
        log_failure(*file, "commit: " + file->store->last_error());
    return true;
}

} // namespace

bool step_key(int16_t code) {
    return guarded("step_key", false, [&] { return step(code); });
}

bool insert_record(const void* record) {
    return guarded("insert_record", false, [&] { return insert(record); });
}

bool update_record(const void* record) {
    return guarded("update_record", false, [&] { return update(record); });
}

bool delete_record() {
    return guarded("delete_record", false, [&] { return remove(); });
}

void begin_file_transaction() {
    guarded("begin_file_transaction", false, begin_transaction);
}

void end_file_transaction() {
    guarded("end_file_transaction", false, end_transaction);
}
