// What the statements that change a database's schema share: the paths of its schema file and
// copies, the definition CREATE TABLE reads into, and the schema-file writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ovql/engine.h"

// The files of a database on drive s.
std::string _ovql_SchemaFile(char const* database);
std::string _ovql_BackupFile(char const* database);
std::string _ovql_WorkFile(char const* database);

// The text of an error code of a file operation.
std::string _ovql_FileErrorText(int code);

// Reloads the active database's catalogue from its schema file, keeping an error the statement
// stored before.
void _ovql_ReloadSchema(OVQL* ovql);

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
