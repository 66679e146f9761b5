// Keyed record files: fixed-length records with numbered keys, one current file at a time.
//
// Every operation works on the current file (the one opened or used last) along its current
// key path (the key of the last positioning operation). record_position is the physical
// position of the record last found (1 or more; 0 = none) and never reused while the file is
// open. A NULL destination reads into the file's own record_buffer. Locks are accepted and
// ignored: the host runs one call at a time. Each insert, update and delete is one transaction.
#pragma once
#include "api.h"
#include <cstdint>

struct DataFile; // opaque

// Codes of read_by_key / read_for_update.
constexpr int16_t GET_EQUAL = 5;
constexpr int16_t GET_GREATER_OR_EQUAL = 9;
constexpr int16_t GET_FIRST = 12;
// Codes of seek_key / step_key (key only: no record is read).
constexpr int16_t KEY_EQUAL = 55;
constexpr int16_t KEY_NEXT = 56;
constexpr int16_t KEY_GREATER = 58;
constexpr int16_t KEY_FIRST = 62;

// Opens the file and makes it current. A missing file, or one whose record length differs,
// is a start-up fault (see messages.h); NULL then.
BBS_API DataFile* open_data_file(const char* name, int16_t record_length);
BBS_API void use_data_file(DataFile* file);
BBS_API void close_data_file(DataFile* file);
// Closes every data file still open (the runtime's reset and shutdown); none is current then.
BBS_API void close_all_data_files();
// Ends the walks the open files keep between steps and unbinds their lookups (a test between its
// cases, so that no SQLite statement holds memory from one case to the next); positions and key
// paths stay.
BBS_API void settle_data_files();

extern BBS_API int32_t record_position; // of the current file
extern BBS_API char* record_buffer;     // of the current file, one record long

// Finds a record by key and reads it into dest (NULL: record_buffer). A text key is given as a
// NUL-terminated text and compared as the whole NUL-padded field; a 4-byte key as an int32_t.
BBS_API bool read_by_key(void* dest, const void* key, int16_t key_number, int16_t code,
                         int16_t lock);
BBS_API bool read_for_update(void* dest, const void* key, int16_t key_number, int16_t code,
                             int16_t lock);
BBS_API bool read_at_position(void* dest, int32_t position, int16_t key_number, int16_t lock);
BBS_API bool try_read_at_position(void* dest, int32_t position, int16_t key_number);
BBS_API bool seek_key(const void* key, int16_t key_number, int16_t code);
BBS_API bool step_key(int16_t code);

// Each returns false when the operation failed (logged); the file is never left half written.
BBS_API bool insert_record(const void* record);
BBS_API bool update_record(const void* record); // the record at record_position
BBS_API bool delete_record();                   // the record at record_position

// Makes the operations between the two calls on the current file one transaction.
BBS_API void begin_file_transaction();
BBS_API void end_file_transaction();
