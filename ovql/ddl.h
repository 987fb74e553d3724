// What the statements that change a database's schema share: the paths of its schema file and
// copies, the definition CREATE TABLE reads into, and the schema-file writer.
#pragma once

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ovql/engine.h"

// The schema file of a database on drive s; its backup and work copy lie beside it.
std::string _ovql_SchemaFile(char const* database);

// The Linux path of a database's schema file, where the name in the system's form leads, or
// where it would lie in the schema folder when that name reaches nothing (a drive the user may
// not read): opening it there then tells why.
std::string _ovql_SchemaPath(char const* database);

// A schema file is changed or removed only by its owner or root: another user's new file would
// let him take the database from the group, and what another user may write steers the
// statements of all who use it. False after storing the error (1011, naming the file, its owner
// and the user refused).
bool _ovql_SchemaOwnerOrRoot(OVQL* ovql, std::string const& schema, struct stat const& st);
// Why no statement uses the schema file at path of status st, open under its lock, when others
// than its owner may write it (empty when only he may): its text may be theirs, and nothing of it
// is read or carried into a file of his until he has looked it over and made it his alone.
std::string _ovql_SchemaOthersWrite(std::string const& path, struct stat const& st);

// The folder of the schema files as a Linux path, also when the user may not read its drive,
// which its name in the system's form then does not reach.
std::string _ovql_SchemaFolder();
// Why the user may not reach path (the schema folder or a file in it) for need: the drive's
// folder or a folder on the way that he may not enter, read or write in, named with whose it
// is; empty when nothing refuses him.
std::string _ovql_SchemaRefusal(std::string const& path, int need);
// The text of an error code of a file operation on the schema folder or a file in it (path, for
// need: R_OK, W_OK, X_OK): the refusal above when there is one; a drive whose folder is missing
// is a missing file, followed by what is missing when the account's drives are (below).
std::string _ovql_SchemaErrorText(int code, std::string const& path, int need);
// When the account's drives folder (/home/<account>/disks) of the schema folder is missing, a text
// in parentheses, after a blank, saying so and why: b_account not set, or no home folder to
// make it in; else empty.
std::string _ovql_MissingDrivesText();

// The text of an error code of a file operation.
std::string _ovql_FileErrorText(int code);

// The same, naming the table or index file it came from; a name without a drive of its own that
// found no drive also says where such names are looked for.
std::string _ovql_TableFileErrorText(int code, char const* path);

// The first database other than except whose schema file names path as a table's or an index's
// file; empty when none does. Every database keeps its files on the one drive, so a name taken
// in one is taken in all.
std::string _ovql_DatabaseUsing(std::string const& path, char const* except);

// Whether the open file is the one the path names now: a rewrite may have put another file
// under the name while a writer waited for the lock on the old one. When given, *open receives
// the open file's status.
bool _ovql_SameFile(int fd, char const* path, struct stat* open = nullptr);

// Calls line(start, length) for each line of the size bytes at text, its line end left out; a
// last line without one counts too, an empty text has none. The line ends are looked for 16
// bytes at a time: a schema text is thousands of short lines, and a search call for each of them
// costs more than the lines' bytes.
template <class F>
void _ovql_EachLine(char const* text, size_t size, F&& line) {
    char const* start = text;
    size_t at = 0;
#ifdef __SSE2__
    __m128i const end = _mm_set1_epi8('\n');
    for (; at + 16 <= size; at += 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<__m128i const*>(text + at));
        auto ends = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, end)));
        for (; ends; ends &= ends - 1) {
            char const* stop = text + at + unsigned(__builtin_ctz(ends));
            line(start, size_t(stop - start));
            start = stop + 1;
        }
    }
#endif
    for (; at < size; ++at)
        if (text[at] == '\n') {
            line(start, size_t(text + at - start));
            start = text + at + 1;
        }
    if (start < text + size) line(start, size_t(text + size - start));
}

// Reloads the active database's catalogue from its schema file, keeping an error the statement
// stored before.
void _ovql_ReloadSchema(OVQL* ovql);

// Whether the active catalogue was read from exactly this text.
bool _ovql_CatalogReadFrom(OVQL* ovql, char const* text, size_t size);
// Adds the tables of a block appended to the file the catalogue was read from, as a reload would;
// false, with the catalogue to be reloaded, where it cannot.
bool _ovql_PatchAppended(OVQL* ovql, std::string const& block);
// Sets every table's triggers from the new text of a file that differs from the one the catalogue
// was read from in trigger lines only; false, with the catalogue to be reloaded, where it cannot.
// tagged, when given, holds the text's lines that start with 't' or 'T', in order, as a rewrite
// gives them; else they are looked for.
bool _ovql_PatchTriggers(OVQL* ovql, std::string const& text, std::vector<std::string_view> const* tagged = nullptr);

// Takes a dropped table out of the catalogue, given the new text of a file that differs from the
// one the catalogue was read from by the table's block and the foreign keys naming it; false,
// with the catalogue to be reloaded, where it cannot.
bool _ovql_PatchDropped(OVQL* ovql, std::string const& text, char const* table);

// One index of CREATE TABLE. Columns are positions in the statement's create-field list.
struct CreateIndex {
    std::string name;
    enumIndexType type = INDEX_CONSTRAINT;
    bool primary = false;
    std::vector<uint32_t> columns;   // as declared
    std::vector<uint32_t> appended;  // the table's key columns added to a non-unique index
    std::string parent;              // foreign key
    std::vector<std::string> parent_columns;
    bool references = false;
    ReferentialAction on_delete = ACTION_NONE;
    ReferentialAction on_update = ACTION_NONE;
    bool unwritten = false;          // duplicates another: no file and no index line
    std::string path;
    uint64_t keylen = 0;
    uint64_t reclen = 0;
};

// What CREATE TABLE read, beside the create-field list of the query object.
struct CreateTable {
    std::string name;
    bool exists = false;
    bool if_not_exists = false;
    bool primary = false;
    int32_t key_count = 0;
    std::vector<uint8_t> default_string;  // per column: its default came from a string literal
    std::vector<CreateIndex> indexes;
    bool has_comment = false;
    std::string comment;
    bool has_directory = false;
    std::string directory;
    uint64_t filesize = 100;
    std::string path;
    char letter = 'i';
    uint64_t keylen = 0;
    uint64_t reclen = 0;
    bool large = false;
};

int ParseCreateTable(OVQL_QUERY* query, char* text);
int ParseCreateTrigger(OVQL_QUERY* query, char* text);
bool _ovql_RunCreateTable(OVQL_QUERY* query, CreateTable* table);
bool _ovql_CheckIndexesUniqueness(OVQL_QUERY* query, CreateTable* table);
bool _ovql_RunCreateDatabase(OVQL_QUERY* query, char const* name, bool if_not_exists);
// Appends one column line of a table's block to out.
void PrintSchemaField(std::string& out, char const* kind, CreateField const& field, bool default_string);
// Builds the path of a table ("data") or index ("index") file into path; false after storing
// 1019 (no such directory or library, or the file exists).
bool CheckFileExistence(OVQL_QUERY* query, std::string& path, char const* directory, char const* name,
                        char const* type);

// DROP and triggers.
// written, when given, gets the new text as _ovql_RewriteSchema gives it.
// ready, when given, is _ovql_RewriteSchema's.
bool RemoveOldTable(OVQL_QUERY* query, char const* table, std::string const** written = nullptr,
                    std::function<bool()> const& ready = nullptr);
// patched, when given, tells whether the catalogue was brought up to date without a reload.
bool _ovql_RunDropTable(OVQL_QUERY* query, char const* name, bool* patched = nullptr);
// patched, when given, tells whether the catalogue was brought up to date without a reload.
bool _ovql_RunDropTrigger(OVQL_QUERY* query, char const* name, bool* patched = nullptr);
bool _ovql_RunDropDatabase(OVQL_QUERY* query, char const* name);
bool _ovql_RunCreateTrigger(OVQL_QUERY* query, char const* name, char const* table, char const* timing,
                            char const* event, char const* body, bool* patched = nullptr);
// Rewrites the database's schema file under its write lock: change gets the file's lines
// (trailing white space removed, pointing into the text read) and edits them, any line it adds
// living on until the rewrite returns; false from it leaves the file alone. Lines that follow
// one another and are neither empty, nor start with a TAB, 't', 'T', 'f' or 'F', may come as one
// piece holding their line ends: a change looks only at table, trigger and foreign lines and at
// the empty lines that end blocks. The new
// file has one empty line for each run of them. False after storing the error. written, when
// given, points at the new text when the old one was the text the catalogue was read from (the
// text lasts until the thread's next rewrite), else at nothing; tagged, when given, then points
// at the new text's lines that start with 't' or 'T', which last as long, with what the change
// added. Only the schema file's owner or root rewrites it (a file made anew is its maker's);
// anyone else is refused, naming the owner. ready, when given, is called once the new text and
// the backup are written, before the new file takes the schema's name: false from it (after
// storing its error) leaves the schema file as it was.
bool _ovql_RewriteSchema(OVQL* ovql, char const* database,
                         std::function<bool(std::vector<std::string_view>& lines)> const& change,
                         std::string const** written = nullptr, std::vector<std::string_view> const** tagged = nullptr,
                         std::function<bool()> const& ready = nullptr);
// The rewrite of the database's schema file as _ovql_RewriteSchema makes it, the new text being
// the old one as it is, byte for byte, with block after it.
bool _ovql_AppendSchema(OVQL* ovql, char const* database, std::string const& block, std::string const** written);
// Called at the steps of a rewrite (1 before the work copy, 2 before the backup, 3 before the
// rename, 4 after it) when set; the tests stop a child there.
extern void (*_ovql_RewriteHook)(int step);
