// The data-file tool on real files: layouts, import and export, check and first-start seeding.
#include "bbscore/bbscore.h"
#include "common/scratch_dir.h"
#include "data_tool_fixture.h"
#include "records/data_tool.h"
#include "records/record_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

using namespace data_tool_test;

// The record lines of a text form, without its '#' header.
std::string body(const std::string& text) {
    // Lines starting with '#' are dropped wherever they stand. Empty lines are kept, so a stray
    // one in an export shows up in the comparison, and a last line without a newline gains one.
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line))
        if (line.empty() || line[0] != '#') out += line + "\n";
    return out;
}

class Tool : public ::testing::Test {
  protected:
    // No data directory is set here because the tool functions take full paths. A test that also
    // opens files through the module has to set it itself.
    void SetUp() override {
        dir = test_common::make_scratch_dir("records_tool");
        set_startup_fault_sink([](const char*) {});
    }
    // Closing comes first so that no data file is still open when its directory is removed.
    void TearDown() override {
        close_all_data_files();
        set_startup_fault_sink(nullptr);
        fs::remove_all(dir);
    }
    // Creating refuses a file that already exists, so a test that needs a second one has to pass
    // another name.
    fs::path puzzle_file(const std::string& name = "TRAVEKPZ.DAT") {
        fs::path path = dir / name;
        records::ToolReport created = records::create_file(path, shipped_layout("TRAVEKPZ.layout"));
        EXPECT_TRUE(created.ok) << joined(created);
        return path;
    }
    // The puzzle layout is used whatever file is given. The test for a mismatched layout depends
    // on that.
    records::ToolReport import_text(const fs::path& file, const std::string& text,
                                    bool replace = false) {
        std::istringstream in(text);
        return records::import_file(file, shipped_layout("TRAVEKPZ.layout"), in, replace);
    }
    std::string export_text(const fs::path& file) {
        std::ostringstream out;
        records::ToolReport report =
            records::export_file(file, shipped_layout("TRAVEKPZ.layout"), out);
        EXPECT_TRUE(report.ok) << joined(report);
        return out.str();
    }
    fs::path dir;
};

TEST_F(Tool, ShippedLayoutsGiveTheRecordDefinitions) {
    records::Layout puzzles = shipped_layout("TRAVEKPZ.layout");
    EXPECT_EQ(puzzles.definition.record_length, 109);
    ASSERT_EQ(puzzles.definition.keys.size(), 2u);
    EXPECT_EQ(puzzles.definition.keys[0].offset, 0);
    EXPECT_EQ(puzzles.definition.keys[0].kind, records::KeyKind::int32);
    EXPECT_EQ(puzzles.definition.keys[1].offset, 4);
    // 76 bytes are the 75 characters that an import accepts plus the closing NUL. The seven
    // columns are number, phrase, category and one for each of the four line breaks.
    EXPECT_EQ(puzzles.definition.keys[1].length, 76);
    EXPECT_EQ(puzzles.definition.keys[1].kind, records::KeyKind::text);
    EXPECT_EQ(records::column_names(puzzles).size(), 7u);

    records::Layout scores = shipped_layout("TRAVEK.layout");
    EXPECT_EQ(scores.definition.record_length, 506);
    ASSERT_EQ(scores.definition.keys.size(), 1u);
    EXPECT_EQ(scores.definition.keys[0].length, 30);
    EXPECT_EQ(records::column_names(scores).size(), 21u);
    EXPECT_EQ(scores.max_records, 1) << "the one record of the table";
    // The parser refuses "limit 0", so 0 is free to mean that the layout has no limit line.
    EXPECT_EQ(puzzles.max_records, 0);

    std::map<std::string, records::Layout> listed;
    std::string error;
    ASSERT_TRUE(records::shipped_layouts(shipped(), listed, error)) << error;
    // The size is asserted before the lookups because operator[] on a map adds an empty layout for
    // a missing name instead of failing.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_TRUE(records::same_definition(listed["TRAVEKPZ.DAT"].definition, puzzles.definition));
    EXPECT_EQ(listed["TRAVEK.DAT"].max_records, 1);
}

TEST(Layout, FaultsNameTheLineAndTheRule) {
    // Each text breaks one rule and says is a fragment of the expected message. An int32 at offset
    // 6 would need bytes 6 to 9 of an 8-byte record, and b at 2 shares bytes 2 and 3 with a. Key
    // numbers have to start at 0 and follow each other, so "key 1" cannot come first.
    struct Case {
        const char* text;
        const char* says;
    } cases[] = {
        {"field a int32 0\n", "line 1: the layout starts with \"record\""},
        {"record 0\n", "line 1: \"record\" takes a length"},
        {"record 8\nfield a int64 0\n", "line 2: unknown kind \"int64\""},
        {"record 8\nfield a text(0) 0\n", "line 2: the size of \"text(0)\""},
        {"record 8\nfield a int32 0\nfield a int32 4\n", "line 3: field name \"a\""},
        {"record 8\nfield Bad int32 0\n", "field name \"Bad\""},
        {"record 8\nfield a int32 6\n", "does not lie inside the 8-byte record"},
        {"record 8\nfield a int32 0\nfield b int16[2] 2\n", "\"a\" and \"b\" overlap"},
        {"record 8\nfield a int32 0\nkey 1 a\n", "line 3: \"key\" takes the next key number (0)"},
        {"record 8\nfield a int16 0\nkey 0 a\n", "neither"},
        {"record 8\nfield a int32 0\nkey 0 b\n", "no field named \"b\""},
        {"record 8\nfield a int32[2] 0\nkey 0 a\n", "does not name one element"},
        {"record 8\nfield a int32[2] 0\nkey 0 a[2]\n", "does not name one element"},
        {"record 8\nfield a int32 0 extra\n", "unexpected \"extra\""},
        {"record 8\nsize 9\n", "unknown statement \"size\""},
        {"record 8\nrecord 9\n", "line 2: a second \"record\" line"},
        {"# nothing\n", "no \"record\" line"},
        {"record 8\nlimit 0\n", "line 2: one \"limit\" line takes the most records"},
        {"record 8\nlimit 1\nlimit 2\n", "line 3: one \"limit\" line"},
    };
    for (const Case& c : cases) {
        // A fresh layout for each case keeps what a failed parse may have filled in away from the
        // next one.
        records::Layout layout;
        std::string error;
        EXPECT_FALSE(records::parse_layout(c.text, layout, error)) << c.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.text << " gave: " << error;
    }
    records::Layout layout;
    std::string error;
    ASSERT_TRUE(records::parse_layout("record 8 # bytes\n\nfield a int32[2] 0\nkey 0 a[1]\n",
                                      layout, error))
        << error;
    // Element 1 of an int32 array at offset 0 starts at 0 + 1 * 4 = 4. The same text shows that
    // trailing comments and blank lines are accepted.
    EXPECT_EQ(layout.definition.keys[0].offset, 4);
}

TEST_F(Tool, ExportGivesBackWhatWasImported) {
    fs::path file = puzzle_file();
    // Escapes, the widest texts and the extremes of each number kind.
    const std::string lines =
        "1\tSTRAIGHT LINE\tPHRASE\t0\t0\t0\t0\n"
        "-2147483648\tBACK\\\\SLASH AND \\tTAB\tC\\xE9T\\xFF\t-32768\t32767\t0\t0\n" +
        std::to_string(2147483647) + "\t" + std::string(75, 'Q') + "\t" + std::string(20, 'W') +
        "\t18\t37\t56\t0\n"
        "4\t\t\t0\t0\t0\t0\n";
    // The comment and the blank line are passed over and do not count, which is why the report
    // says 4 records for 6 lines.
    records::ToolReport imported = import_text(file, "# a comment\n\n" + lines);
    ASSERT_TRUE(imported.ok) << joined(imported);
    EXPECT_EQ(imported.records, 4);

    std::string exported = export_text(file);
    // rfind with start 0 matches only at the very beginning, so this is a starts-with test.
    EXPECT_EQ(exported.rfind("# TRAVEKPZ.DAT: 109-byte records", 0), 0u) << exported;
    // The comparison is byte for byte, so the export has to write each escape in the spelling used
    // above, with capital hex digits and the short form for a tab.
    EXPECT_EQ(body(exported), lines);

    // The exported text imports into a fresh file with the same records, CR LF or not.
    fs::path copy = puzzle_file("COPY.DAT");
    std::string crlf;
    for (char c : exported)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    ASSERT_TRUE(import_text(copy, crlf).ok);
    EXPECT_EQ(body(export_text(copy)), lines);

    // replace drops what was there; append adds.
    ASSERT_TRUE(import_text(copy, "9\tONLY\tONE\t0\t0\t0\t0", true).ok);
    // The report counts the records of this import, not those in the file: 1, although the file
    // then holds 2.
    EXPECT_EQ(import_text(copy, "10\tTWO\tX\t0\t0\t0\t0\n").records, 1);
    EXPECT_EQ(body(export_text(copy)), "9\tONLY\tONE\t0\t0\t0\t0\n10\tTWO\tX\t0\t0\t0\t0\n");
}

TEST_F(Tool, ImportIsAllOrNothingAndNamesEveryBadLine) {
    // One file serves all the cases, so anything that a refused import leaves behind would still
    // be there for the final export.
    fs::path file = puzzle_file();
    const std::string good = "1\tGOOD\tC\t0\t0\t0\t0\n";
    struct Case {
        std::string line;
        const char* says;
    } cases[] = {
        {"2\tSHORT\tC\t0\t0\t0", "column 7 (line_breaks[3]) is missing"},
        {"2\tLONG\tC\t0\t0\t0\t0\t0", "more than the 7 columns"},
        {"x2\tA\tC\t0\t0\t0\t0", "column 1 (number): \"x2\" is not a number"},
        {"2147483648\tA\tC\t0\t0\t0\t0", "is not a number in -2147483648..2147483647"},
        {"2\tA\tC\t32768\t0\t0\t0", "column 4 (line_breaks[0])"},
        {"2\t" + std::string(76, 'A') + "\tC\t0\t0\t0\t0", "76 bytes, at most 75"},
        {"2\tA\t" + std::string(21, 'C') + "\t0\t0\t0\t0", "column 3 (category): 21 bytes"},
        {"2\tA\\q\tC\t0\t0\t0\t0", "bad escape"},
        {"2\tA\\x00B\tC\t0\t0\t0\t0", "bad escape"},
        {"2\tA\\x4\tC\t0\t0\t0\t0", "bad escape"},
        {"2\tA\tC\t\t0\t0\t0", "column 4 (line_breaks[0]): \"\" is not a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The good line in front would already be stored if lines were committed one by one. It
        // also fixes the bad line at number 2.
        records::ToolReport report = import_text(file, good + c.line + "\n" + good);
        EXPECT_FALSE(report.ok);
        EXPECT_EQ(report.records, 0);
        std::string text = joined(report);
        EXPECT_NE(text.find("line 2: "), std::string::npos) << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
    }
    // By now 22 good lines have been offered in 11 refused imports, and not one of them may
    // appear.
    EXPECT_EQ(export_text(file).find("GOOD"), std::string::npos) << "nothing was imported";

    // Many bad lines: the first twenty are listed, then a count.
    std::string many;
    for (int i = 0; i < 25; ++i)
        many += "bad\n";
    records::ToolReport report = import_text(file, many);
    // Of 25 bad lines the first 20 are spelled out, which leaves the "5 more" of the last line.
    EXPECT_NE(joined(report).find("line 20: "), std::string::npos);
    EXPECT_EQ(joined(report).find("line 21: "), std::string::npos);
    EXPECT_NE(joined(report).find("and 5 more"), std::string::npos);
}

TEST_F(Tool, ALayoutThatDoesNotMatchTheFileIsRefused) {
    fs::path file = dir / "TRAVEK.DAT";
    ASSERT_TRUE(records::create_file(file, shipped_layout("TRAVEK.layout")).ok);
    // The file holds 506-byte records while import_text brings the 109-byte puzzle layout, so the
    // line itself, though well formed, is not enough.
    records::ToolReport report = import_text(file, "1\tA\tB\t0\t0\t0\t0\n");
    EXPECT_FALSE(report.ok);
    EXPECT_NE(joined(report).find("506-byte records"), std::string::npos) << joined(report);
    EXPECT_FALSE(records::create_file(file, shipped_layout("TRAVEK.layout")).ok)
        << "create never overwrites";
}

// Runs the statements on its own connection and closes it, so the following check finds the damage
// in the file. The error text is allocated by SQLite and has to be released with sqlite3_free,
// which accepts null.
void damage(const fs::path& file, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << message;
    sqlite3_free(message);
    sqlite3_close(db);
}

TEST_F(Tool, CheckFindsDamage) {
    // In the last case 4 bytes of number, 76 letters and the 29 bytes from offset 80 on add up to
    // 109, so the length is right and only the NUL is missing. Its k1 gets the same 76 bytes,
    // which keeps the mismatch between index and record out of the picture.
    struct Case {
        const char* what;
        const char* sql;
        const char* says;
    } cases[] = {
        {"key column", "UPDATE records SET k1 = x'5A5A' WHERE position = 2",
         "position 2: key 1 is indexed as \"ZZ\" but the record holds \"TWO\""},
        {"short record",
         "PRAGMA ignore_check_constraints = 1; UPDATE records SET data = x'0102' WHERE "
         "position = 1",
         "position 1 has 2 bytes, not 109"},
        {"index", "DROP INDEX records_k1", "the index of key 1 is missing"},
        {"unterminated text key",
         "PRAGMA ignore_check_constraints = 1; UPDATE records SET data = substr(data, 1, 4) || "
         "zeroblob(0) || CAST(printf('%.76c', 'A') AS BLOB) || substr(data, 81), k1 = "
         "CAST(printf('%.76c', 'A') AS BLOB) WHERE position = 3",
         "the text of key 1 has no NUL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own file, named after it, so the damage does not add up from one case
        // to the next.
        fs::path file = puzzle_file(std::string(c.what) + ".DAT");
        ASSERT_TRUE(
            import_text(file,
                        "1\tONE\tC\t0\t0\t0\t0\n2\tTWO\tC\t0\t0\t0\t0\n3\tTRE\tC\t0\t0\t0\t0\n")
                .ok);
        // The file has to pass before it is damaged, otherwise the failure below would prove
        // nothing about the damage.
        records::ToolReport clean = records::check_file(file);
        EXPECT_TRUE(clean.ok) << joined(clean);
        EXPECT_EQ(clean.records, 3);
        damage(file, c.sql);
        records::ToolReport report = records::check_file(file);
        EXPECT_FALSE(report.ok);
        EXPECT_NE(joined(report).find(c.says), std::string::npos) << joined(report);
    }
}

TEST_F(Tool, CheckFindsABrokenDatabasePage) {
    fs::path file = puzzle_file();
    std::string lines;
    // Several hundred records make the file large enough for the overwrite near its end to fall
    // inside stored pages.
    for (int i = 1; i <= 400; ++i)
        lines += std::to_string(i) + "\tPUZZLE NUMBER " + std::to_string(i) + "\tC\t0\t0\t0\t0\n";
    ASSERT_TRUE(import_text(file, lines).ok);
    // The checkpoint moves the write-ahead log into the main file and empties it. Otherwise the
    // newest pages could still be read from the log and the overwritten bytes would go unnoticed.
    damage(file, "PRAGMA wal_checkpoint(TRUNCATE)");
    {
        std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
        // Overwrites 512 bytes starting 2048 before the end, so the file keeps its size and only
        // its content is broken. The enclosing block closes the stream, which flushes the bytes
        // before the check runs.
        bytes.seekp(static_cast<std::streamoff>(fs::file_size(file) - 2048));
        std::string junk(512, '\x5A');
        bytes.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    records::ToolReport report = records::check_file(file);
    EXPECT_FALSE(report.ok);
    // Which page is hit depends on how SQLite laid out the file, so the test asks for some message
    // but not for a particular one.
    EXPECT_FALSE(report.lines.empty());
}

TEST_F(Tool, CheckAndOpenRefuseFilesThatAreNotDataFiles) {
    fs::path junk = dir / "JUNK.DAT";
    std::ofstream(junk) << "hello\n";
    records::ToolReport report = records::check_file(junk);
    EXPECT_FALSE(report.ok);
    EXPECT_NE(joined(report).find("not a data file"), std::string::npos) << joined(report);
    EXPECT_FALSE(records::check_file(dir / "NONE.DAT").ok);
}

// Counts the current file along key 0, so the puzzle file has to be opened or selected first. Each
// record is read into the file's own buffer, which overwrites what it held.
int count_puzzles() {
    int count = 0;
    for (bool more = seek_key(nullptr, 0, KEY_FIRST); more; more = step_key(KEY_NEXT)) {
        EXPECT_TRUE(read_at_position(nullptr, record_position, 0, 0));
        ++count;
    }
    return count;
}

TEST_F(Tool, SeedingCreatesWhatIsMissingAndTheModuleCanStartOnIt) {
    records::ToolReport seeded = records::seed_files(dir, shipped());
    ASSERT_TRUE(seeded.ok) << joined(seeded);
    EXPECT_GE(seeded.records, 300);
    for (const char* name : {"TRAVEKPZ.DAT", "TRAVEK.DAT"})
        EXPECT_TRUE(records::check_file(dir / name).ok) << name;

    // The start-up steps of the module: the score record is made once, the puzzles counted.
    set_data_directory(dir.c_str());
    clear_startup_faults();
    DataFile* scores = open_data_file("TRAVEK.DAT", 506);
    ASSERT_NE(scores, nullptr) << first_startup_fault();
    char table[506] = {};
    // The new score file has no record yet, and this failed read is the sign that the table must
    // be inserted. On a file that already has one, the read would succeed.
    EXPECT_FALSE(read_by_key(table, nullptr, 0, GET_FIRST, 0));
    for (int i = 0; i < 10; ++i)
        std::memset(table + 30 * i, '.', 29);
    ASSERT_TRUE(insert_record(table));
    // The update works on the current record, so this read has to come before it. The null key is
    // allowed because GET_FIRST compares with nothing.
    ASSERT_TRUE(read_for_update(nullptr, nullptr, 0, GET_FIRST, 0));
    // Six bytes include the NUL, so the first name ends after SYSOP even though dots follow it.
    std::memcpy(table, "SYSOP", 6);
    ASSERT_TRUE(update_record(table));
    DataFile* puzzles = open_data_file("TRAVEKPZ.DAT", 109);
    ASSERT_NE(puzzles, nullptr) << first_startup_fault();
    // The two numbers can only agree because seeding added no score record, so the seeded total
    // consists of puzzles alone.
    EXPECT_EQ(count_puzzles(), seeded.records);
    // Opening the puzzle file made it current. Without switching back, the next read would look
    // for a 506-byte score table among the puzzles.
    use_data_file(scores);
    char again[506] = {};
    ASSERT_TRUE(read_by_key(again, nullptr, 0, GET_FIRST, 0));
    EXPECT_STREQ(again, "SYSOP");
    close_all_data_files();

    // A second seeding leaves existing files alone.
    records::ToolReport second = records::seed_files(dir, shipped());
    EXPECT_TRUE(second.ok);
    EXPECT_EQ(second.records, 0);
    std::ostringstream out;
    ASSERT_TRUE(records::export_file(dir / "TRAVEK.DAT", shipped_layout("TRAVEK.layout"), out).ok);
    // The name changed above is still there, so the second seeding did not replace the file. The
    // newline in front ties the match to the start of a record line.
    EXPECT_NE(out.str().find("\nSYSOP\t"), std::string::npos) << out.str();
}

TEST_F(Tool, ASeedThatCannotBeImportedLeavesNoFileBehind) {
    fs::path source = dir / "shipped";
    fs::create_directory(source);
    fs::copy_file(shipped() / "TRAVEKPZ.layout", source / "P.layout");
    // A list line takes a data file, a layout and a text file. The first is complete but its text
    // has a bad second line; the second lacks two of the three names.
    std::ofstream(source / "seed.list") << "P.DAT P.layout p.txt\nQ.DAT\n";
    std::ofstream(source / "p.txt") << "1\tFINE\tC\t0\t0\t0\t0\nnot a record\n";
    records::ToolReport report = records::seed_files(dir, source);
    EXPECT_FALSE(report.ok);
    // The first text line is valid, so the file must not stay behind empty or with that one
    // record: a later seeding would take it for an existing file and leave it alone.
    EXPECT_FALSE(fs::exists(dir / "P.DAT"));
    EXPECT_NE(joined(report).find("p.txt: line 2: "), std::string::npos) << joined(report);
    // Both faults are in one report, so a seed that fails does not keep the rest of the list from
    // being read.
    EXPECT_NE(joined(report).find("seed.list line 2"), std::string::npos) << joined(report);
}

} // namespace
