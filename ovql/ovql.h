// The OVQL client API: the query engine runs inside the calling process. A program makes a
// handle, names a database (which loads its schema), passes statements to ovql_query and reads
// the results, either row by row as value cells (ovql_fetch_phys_row) or as a stored result of
// texts (ovql_store_result). Failures never throw: they stay in the handle as a code of
// 1000-1034 and a message (ovql_errno, ovql_error).
//
// Callers built against libovql_ieee define OVQL_IEEE, as that library's target does for them.
#pragma once

#include <cstdint>

#include "ovql/number.h"

struct OVQL_QUERY;
struct PhysCatalog;
struct PhysField;

// Column types: the numbering of the SQL client libraries, plus the engine's date forms.
enum enum_field_types : uint32_t {
    OVQL_TYPE_DECIMAL = 0,
    OVQL_TYPE_TINY = 1,
    OVQL_TYPE_SHORT = 2,
    OVQL_TYPE_LONG = 3,
    OVQL_TYPE_FLOAT = 4,
    OVQL_TYPE_DOUBLE = 5,
    OVQL_TYPE_NULL = 6,
    OVQL_TYPE_TIMESTAMP = 7,
    OVQL_TYPE_LONGLONG = 8,
    OVQL_TYPE_INT24 = 9,
    OVQL_TYPE_DATE = 10,
    OVQL_TYPE_TIME = 11,
    OVQL_TYPE_DATETIME = 12,
    OVQL_TYPE_YEAR = 13,
    OVQL_TYPE_NEWDATE = 14,
    OVQL_TYPE_VARCHAR = 15,
    OVQL_TYPE_BIT = 16,
    OVQL_TYPE_NEWDECIMAL = 246,
    OVQL_TYPE_ENUM = 247,
    OVQL_TYPE_SET = 248,
    OVQL_TYPE_TINY_BLOB = 249,
    OVQL_TYPE_MEDIUM_BLOB = 250,
    OVQL_TYPE_LONG_BLOB = 251,
    OVQL_TYPE_BLOB = 252,
    OVQL_TYPE_VAR_STRING = 253,
    OVQL_TYPE_STRING = 254,
    OVQL_TYPE_GEOMETRY = 255,
    OVQL_TYPE_DATE4 = 300,      // YYYYMMDD text
    OVQL_TYPE_DATE2 = 301,      // YYMMDD text
    OVQL_TYPE_DATEI4 = 302,     // YYYY.MM.DD text
    OVQL_TYPE_DATEI2 = 303,     // YY.MM.DD text
    OVQL_TYPE_DATELOCAL = 304,  // the date in the form of the settings
    OVQL_TYPE_DATEDAYS = 305,   // a day number
};

// The statement kinds.
enum QueryType : int32_t {
    QUERY_OTHER = 0,
    QUERY_SELECT = 1,
    QUERY_INSERT = 2,
    QUERY_REPLACE = 3,
    QUERY_DELETE = 4,
    QUERY_UPDATE = 5,
    QUERY_SHOW = 6,
    QUERY_TRUNCATE = 7,
};

// Kinds of a value cell. 1 and 5 both hold a signed 64-bit integer: 5 is the kind of INTEGER
// and MEDIUMINT columns.
enum ConstantType : int32_t {
    CONST_NULL = 0,
    CONST_INT = 1,
    CONST_DOUBLE = 2,
    CONST_STRING = 3,
    CONST_BLOB = 4,
    CONST_LONG = 5,
};

// The value part of a cell: kind, length and allocated capacity of the bytes (strings and
// blobs), and the value. Strings are NUL-terminated after their length.
struct Constant {
    ConstantType type;
    uint64_t length;
    uint64_t capacity;
    union {
        int64_t l;
        ovql_number d;
        char* s;
    };
};

// One cell of a result row or a column's value: the catalogue column it came from (or none) and
// its value. A cell is a Constant wherever one is asked for.
struct PhysValue : Constant {
    PhysField* field;
};

// Flags of a field description.
enum : uint32_t {
    OVQL_NOT_NULL_FLAG = 1,
    OVQL_PRI_KEY_FLAG = 2,
    OVQL_ZEROFILL_FLAG = 64,
    OVQL_BLOB_FLAG = 128,
    OVQL_AUTO_INCREMENT_FLAG = 512,
    OVQL_NO_DEFAULT_VALUE_FLAG = 4096,
    OVQL_NUM_FLAG = 32768,
};

// The description of one output column of a SELECT or SHOW; the query owns the array.
struct OVQL_FIELD {
    char* name;       // the output column's name (an expression: its text)
    char* org_name;   // the column name as the statement wrote it
    char* table;      // the alias the column was reached through
    char* org_table;  // the catalogue table's name
    char* db;         // the database
    char* catalog;    // "def"
    char* def;        // the default as text
    uint64_t length;  // display width
    uint64_t max_length;
    uint32_t name_length;
    uint32_t org_name_length;
    uint32_t table_length;
    uint32_t org_table_length;
    uint32_t db_length;
    uint32_t catalog_length;
    uint32_t def_length;
    uint32_t flags;
    uint32_t decimals;
    enum_field_types type;
    uint32_t column;  // the column's number in the column list, which selects its cell
    char* format;
    uint64_t size;    // key width of a key column, data size of another
};

// The handle, one per user of the engine.
struct OVQL {
    OVQL_QUERY* query;     // the last statement, kept until the next one
    char* delimiter;       // the statement end, ";" at start
    PhysCatalog* catalog;  // the loaded database; none until one is selected
    uint32_t error;        // code of the last failure, 0 for none
    char message[256];     // its text, empty for none
    uint8_t owned;         // ovql_init allocated the handle
    uint8_t pause;         // PAUSE is on
};

typedef char** OVQL_ROW;

// A stored result: rows of texts.
struct OVQL_RES {
    OVQL_ROW* rows;
    uint64_t** lengths;  // per row, the byte length of each text
    OVQL_FIELD* fields;  // the query's descriptions, not copied
    QueryType type;
    uint32_t field_count;
    uint64_t row_count;
    uint64_t current_row;
    uint32_t current_field;
};

// The select-db call's answer for a missing handle (not stored anywhere).
constexpr int OVQL_ERROR_NO_HANDLE = 1040;

int ovql_library_init(int argc, char** argv, char** env);
void ovql_library_end();

OVQL* ovql_init(OVQL* ovql);
void ovql_close(OVQL* ovql);
OVQL* ovql_real_connect(OVQL* ovql, char const* host, char const* user, char const* password,
                        char const* database, unsigned int port, char const* socket, unsigned long flags);
int ovql_select_db(OVQL* ovql, char const* database);
int ovql_change_user(OVQL* ovql, char const* user, char const* password, char const* database);

int ovql_query(OVQL* ovql, char const* text);
int ovql_real_query(OVQL* ovql, char const* text, unsigned long length);

OVQL_RES* ovql_store_result(OVQL* ovql);
OVQL_RES* ovql_use_result(OVQL* ovql);
void ovql_free_result(OVQL_RES* res);
OVQL_ROW ovql_fetch_row(OVQL_RES* res);
uint64_t* ovql_fetch_lengths(OVQL_RES* res);
OVQL_FIELD* ovql_fetch_fields(OVQL_RES* res);
OVQL_FIELD* ovql_fetch_field(OVQL_RES* res);
OVQL_FIELD* ovql_fetch_field_direct(OVQL_RES* res, uint16_t number);
uint32_t ovql_field_seek(OVQL_RES* res, uint16_t number);
uint32_t ovql_field_tell(OVQL_RES* res);
int64_t ovql_row_seek(OVQL_RES* res, uint64_t row);
int64_t ovql_row_tell(OVQL_RES* res);
void ovql_data_seek(OVQL_RES* res, uint64_t row);
uint32_t ovql_fieldnr(OVQL_RES* res, char const* table, char const* field);
uint32_t ovql_num_fields(OVQL_RES* res);
uint64_t ovql_num_rows(OVQL_RES* res);

uint32_t ovql_field_count(OVQL* ovql);
uint64_t ovql_affected_rows(OVQL* ovql);
uint64_t ovql_row_count(OVQL* ovql);
uint64_t ovql_insert_id(OVQL* ovql);
uint32_t ovql_warning_count(OVQL* ovql);
char const* ovql_info(OVQL* ovql);
// The next row's cells; they stay valid until the next fetch or the next statement.
PhysValue* ovql_fetch_phys_row(OVQL* ovql);

unsigned int ovql_errno(OVQL* ovql);
char const* ovql_error(OVQL* ovql);

unsigned long ovql_real_escape_string(OVQL* ovql, char* to, char const* from, unsigned long length);
unsigned long ovql_escape_string(OVQL* ovql, char* to, char const* from);

char const* ovql_get_client_info();
char const* ovql_get_server_info(OVQL* ovql);
char const* ovql_get_host_info(OVQL* ovql);
unsigned int ovql_get_proto_info(OVQL* ovql);
char const* ovql_character_set_name(OVQL* ovql);
char const* ovql_stat(OVQL* ovql);
int ovql_ping(OVQL* ovql);
