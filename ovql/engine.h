// The engine's inside: the query object of one statement with its lists, the records the
// parsers and executors share, the error setters and the system variables. Both builds and
// every source of the engine include this header; programs use ovql/ovql.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ovql/ovql.h"

namespace ovrin {
struct OVFILE;
}

struct OVQL_QUERY;
struct PhysTable;
struct PhysIndex;
struct Table;
struct Column;
struct OvqlCompiled;
struct OvqlRowArena;
struct OvqlNames;

// ---------------------------------------------------------------- memory

// Every allocation of the engine goes through these, so a test can make the n-th one from now
// fail (_ovql_FailAllocAfter) and watch the 1001 paths. They behave as malloc, calloc, realloc
// and strdup; OvqlStrndup copies at most n bytes and ends the copy with a NUL.
void* OvqlMalloc(size_t size);
void* OvqlCalloc(size_t count, size_t size);
void* OvqlRealloc(void* p, size_t size);
char* OvqlStrdup(char const* s);
char* OvqlStrndup(char const* s, size_t n);
// Memory the engine maps for itself counts as an allocation too: true when this one is to fail.
bool _ovql_AllocFails();
// 0 switches failures off; n makes the n-th allocation from now fail (and every later one
// succeed again).
void _ovql_FailAllocAfter(long n);

// A growable list whose entries never move: entries live in blocks of 16, zeroed when a block is
// added, so pointers to entries (the current table, an alias's table, a condition's result
// column) stay valid while the list grows. The owner frees what entries own, then calls Free.
template <class T>
struct OvqlList {
    static constexpr uint32_t kBlock = 16;
    T** blocks;
    uint32_t count;
    uint32_t capacity;

    T& operator[](uint32_t i) { return blocks[i / kBlock][i % kBlock]; }
    T const& operator[](uint32_t i) const { return blocks[i / kBlock][i % kBlock]; }
    // Appends a zeroed entry; null when memory runs out (the list is unchanged then).
    T* Add() {
        if (count == capacity) {
            uint32_t n = capacity / kBlock;
            T** grown = static_cast<T**>(OvqlRealloc(blocks, (n + 1) * sizeof(T*)));
            if (!grown) return nullptr;
            blocks = grown;
            T* block = static_cast<T*>(OvqlCalloc(kBlock, sizeof(T)));
            if (!block) return nullptr;
            blocks[n] = block;
            capacity += kBlock;
        }
        // A kept block holds what the last statement left there: the entry is zeroed as it is
        // handed out, so emptying a list costs nothing however much of it was used.
        T* entry = &(*this)[count++];
        std::memset(static_cast<void*>(entry), 0, sizeof(T));
        return entry;
    }
    // Empties the list but keeps its blocks for the next statement.
    void Clear() { count = 0; }
    void Free() {
        if (!blocks) return;
        for (uint32_t i = 0; i < capacity / kBlock; ++i) std::free(blocks[i]);
        std::free(blocks);
        blocks = nullptr;
        count = capacity = 0;
    }
};

// ---------------------------------------------------------------- statement records

// Token kinds of the tokenizer.
enum TokenType : int32_t {
    TOKEN_NONE = 0,
    TOKEN_NULL = 1,
    TOKEN_SHORT = 2,    // integer of 0..32767
    TOKEN_INTEGER = 3,  // other integer
    TOKEN_DECIMAL = 4,
    TOKEN_STRING = 5,   // string literal of printable bytes
    TOKEN_BINARY = 6,   // string literal with other bytes
    TOKEN_NAME = 7,
    TOKEN_QUOTED_NAME = 8,
    TOKEN_SELECT_WORD = 9,
    TOKEN_DELETE_WORD = 10,
    TOKEN_CREATE_INDEX_WORD = 11,
    TOKEN_COMPARATOR = 12,
    TOKEN_OPERATOR = 13,
    TOKEN_CONJUNCTION = 14,
    TOKEN_FUNCTION = 15,
    TOKEN_AGGREGATE = 16,
    TOKEN_OPEN = 17,
    TOKEN_CLOSE = 18,
    TOKEN_COMMA = 19,
    TOKEN_DELIMITER = 20,
    TOKEN_BAD_QUOTED_NAME = 21,
    TOKEN_UNTERMINATED = 22,
};

enum ComparType : uint32_t {
    COMPAR_NONE = 0,
    COMPAR_EQ = 1,
    COMPAR_NE = 2,
    COMPAR_GT = 3,
    COMPAR_LT = 4,
    COMPAR_GE = 5,
    COMPAR_LE = 6,
    COMPAR_LIKE = 7,
    COMPAR_MATCH_BOOLEAN = 8,
    COMPAR_MATCH_NATURAL = 9,
    COMPAR_PREFIX = 10,  // the scanner's own: every key that starts with the text
};

enum ColumnType : int32_t {
    COLUMN_NONE = 0,
    COLUMN_FIELD = 1,       // a column of a table
    COLUMN_EXPRESSION = 2,
};

// The row of the SQL function table; COUNT(*) has its own.
typedef int32_t FnNumber;
constexpr FnNumber FN_NONE = 0;
constexpr FnNumber FN_COUNT_ALL = 9;

enum CondType : uint32_t {
    COND_NONE = 0,
    COND_COMPARISON = 1,
    COND_OPEN = 2,
    COND_CONJUNCTION = 3,
    COND_CLOSE = 4,
};

enum Conjunction : uint32_t {
    CONJ_NONE = 0,
    CONJ_AND = 1,
    CONJ_OR = 2,
};

enum JoinType : uint32_t {
    JOIN_NONE = 0,
    JOIN_INNER = 1,
    JOIN_NATURAL = 2,
    JOIN_LEFT = 3,
};

// How a join reads its joined table.
enum JoinMethod : uint32_t {
    JOIN_SCAN = 1,    // the whole table
    JOIN_PREFIX = 2,  // from the built key as a prefix
    JOIN_EXACT = 3,   // the one record of the built key
};

enum enumIndexType : int32_t {
    INDEX_CONSTRAINT = 0,
    INDEX_UNIQUE = 2,
    INDEX_PLAIN = 3,
    INDEX_FULLTEXT = 4,
    INDEX_FOREIGN = 5,
};

// Referential actions of a foreign key.
enum ReferentialAction : int32_t {
    ACTION_NONE = 0,
    ACTION_CASCADE = 1,
    ACTION_SET_NULL = 2,
    ACTION_NO_ACTION = 4,
    ACTION_RESTRICT = 5,
};

enum OutputKind : uint32_t {
    OUTPUT_NONE = 0,
    OUTPUT_OUTFILE = 1,  // text
    OUTPUT_BINFILE = 2,
};

// Depth of the expression evaluator's stack.
constexpr int kOvqlStackSize = 32;
// Room of a key text with its NUL.
constexpr size_t kOvqlKeyText = 257;

// A table reached by name: every table gets an alias of its own name, AS adds more.
struct Alias {
    char* name;
    Table* table;
};

// A column the statement names.
struct Field {
    Alias* alias;
    char* name;          // as written
    PhysTable* ptable;   // the catalogue table of the alias
    PhysField* pfield;   // the catalogue column; none when the name is unknown
    uint8_t named;       // the statement wrote its table part
};

// One output column, expression or aggregate.
struct Column {
    ColumnType type;
    uint8_t distinct;   // an aggregate written with DISTINCT
    uint8_t aggregate;  // the expression holds an aggregate: computed in the final pass only
    uint8_t blob;
    char* name;         // heading: the name as written, the AS alias or the expression's text
    uint64_t name_capacity;
    uint64_t name_length;
    uint32_t field;     // COLUMN_FIELD: its field reference
    FnNumber function;
    char* code;         // COLUMN_EXPRESSION: the expression in reverse-Polish text
    uint64_t code_capacity;
    uint64_t code_length;
    uint64_t max_length;
    enum_field_types result;  // OVQL_TYPE_NULL until known, which counts as text
    uint32_t decimals;
    uint32_t extra;     // the function row's extra value
    PhysValue* last;    // the value computed last
    OvqlCompiled* compiled;  // code tokenised once for the per-row loop (ovql/expr.cpp)
};

// An operand of a condition.
enum ValueKind : uint32_t {
    VALUE_NULL = 0,
    VALUE_FIELD = 1,     // a column of a table
    VALUE_CONSTANT = 2,
    VALUE_COLUMN = 3,    // a select-list column named by its alias
};

struct Value {
    ValueKind kind;
    Table* table;        // VALUE_FIELD
    PhysField* field;    // VALUE_FIELD
    Constant constant;   // VALUE_CONSTANT (a MATCH's column list and search text too)
    Column* column;      // VALUE_COLUMN
};

// One element of the flat WHERE list.
struct Cond {
    CondType type;
    int32_t level;       // parenthesis level
    Value left;
    ComparType compar;
    Value right;
    Conjunction conjunction;
    uint8_t result;      // the comparison's outcome for the current row
    PhysIndex* index;    // MATCH: the full-text index whose text columns are searched
};

// A pair of columns of a join; pairs of one ON group follow each other with and_follows set.
struct Join {
    JoinType type;
    Table* left_table;       // the table whose scan level carries out the entry
    PhysField* left_field;   // a column of an earlier table, whose value goes into the key
    Table* right_table;      // the joined table
    PhysField* right_field;  // its key column that receives the value
    uint32_t and_follows;
    JoinMethod method;       // taken from the last pair of a group
};

// ORDER BY and GROUP BY keys.
struct Order {
    int32_t table;     // the column's table number, -1 for an expression column
    int32_t column;    // its position in the column list
    uint8_t desc;
    uint8_t group;
};

// A column of CREATE TABLE, from which its schema line is written.
struct CreateField {
    char* name;
    char* def;           // default text, "NULL" for none
    char* comment;
    enum_field_types type;
    uint64_t width;      // declared
    uint64_t size;       // storage
    uint64_t display;
    uint32_t decimals;
    uint8_t zerofill;
    uint8_t unsign;
    uint8_t blob;
    uint8_t on_insert;   // set to now on insert
    uint8_t on_update;   // set to now on update
    uint8_t autoinc;
    uint8_t notnull;
    int32_t key;         // position in the key, -1 for data columns
    ConstantType ctype;
};

// An open data or index file of the running statement.
struct OvqlFile {
    ovrin::OVFILE* channel;
    uint64_t keylen;      // 11 for the record-number organisations
    uint64_t reclen;
    uint64_t used;        // bytes of the record encoded last
    char* key;            // keylen + 1
    char* record;         // reclen + 1
    char* key2;           // keylen + 1, data files only
    int32_t recnum;
    int32_t access;       // t_FileAccess: read, or read and write
    uint64_t keyroom;     // bytes of the key buffers before their NUL: at least keylen
    uint64_t got;         // bytes of the record read last
    // A scan that reads in runs (_ovql_ReadInRuns): the records of the run not yet taken.
    char const* run;
    int32_t runleft;
    uint8_t runs;         // the scan may read in runs
    uint8_t runnext;      // the run's direction
    // The last read through an index found an entry whose record is not there (deleted by
    // another process since the entry was read): the index file stands on that entry.
    uint8_t lost;
};

// An index a statement reads through.
struct TableIndex {
    char* name;           // an entry without a name is skipped
    PhysIndex* index;
    OvqlFile* file;
};

// A table of the statement.
struct Table {
    char* name;
    uint32_t number;      // position in the statement's table list
    PhysTable* ptable;
    OvqlFile* file;
    uint8_t by_index;     // rows are read in the order of the first index of the list
    uint32_t hint;        // USE INDEX named the index
    uint32_t index_count;
    uint32_t index_capacity;
    TableIndex* indexes;
    char** old_keys;      // per index: its key before the record is rewritten
    uint8_t del;          // rows may be deleted
    ReferentialAction delete_action;
    uint8_t write;        // rows may be written
    ReferentialAction update_action;
};

// One row under evaluation and a node of the result rows: field cells, then aggregate cells,
// then column cells.
struct PhysResult {
    uint8_t merged;       // grouping merged it into an earlier row of its group
    uint8_t pooled;       // the row store's: it lives in the statement's row blocks
    uint8_t packed;       // its field values are packed behind it and cells is null (rowstore.cpp)
    PhysValue* cells;
    PhysResult* next;
};

// One statement.
struct OVQL_QUERY {
    OVQL* ovql;
    QueryType type;

    OvqlList<Alias> aliases;
    Alias* alias;
    OvqlList<Table> tables;
    Table* table;
    OvqlList<Field> fields;
    Field* field;
    OvqlList<Column> aggregates;
    Column* aggregate;
    OvqlList<Column> columns;  // output columns, then those ORDER BY and grouping add
    uint32_t visible;          // number of output columns
    Column* column;
    OvqlList<Join> joins;
    Join* join;
    JoinType join_type;
    uint32_t join_first;       // first join of the ON group being read
    OvqlList<Cond> conds;
    Cond* cond;
    int32_t cond_level;        // -1 before the first "("
    OvqlList<Order> orders;
    Order* order;

    uint8_t distinct;
    uint8_t group;
    uint8_t distinct_aggregate;

    OvqlList<Constant> values;         // INSERT and REPLACE values, row after row
    OvqlList<Field> update_fields;     // SET targets of UPDATE and ON DUPLICATE KEY UPDATE
    OvqlList<Constant> update_values;
    OvqlList<CreateField> create_fields;
    OvqlNames* names;                  // copies of the names above (ovql/query.cpp), kept for the next statement

    uint64_t offset;
    uint64_t limit;                    // 0 for none
    uint64_t counted;                  // rows met so far, compared with offset

    uint8_t fk_checks;
    uint8_t unique_checks;
    uint8_t ignore;                    // INSERT, UPDATE or DELETE IGNORE

    OutputKind out_kind;
    char* out_name;                    // "-" is standard output
    char out_separator;
    char out_encloser;
    char out_escape;
    char* out_eol;
    uint8_t out_taken;                 // the rows went to the file or a stored result

    char* token;
    TokenType token_type;
    uint64_t token_length;             // quotes of a string included
    uint32_t key_column;

    PhysValue* stack;                  // kOvqlStackSize cells
    int32_t depth;                     // -1 outside parentheses; entries while evaluating

    char from_key[kOvqlKeyText];       // key range of the first table
    char to_key[kOvqlKeyText];
    ComparType from_compar;
    ComparType to_compar;

    uint64_t rows_evaluated;
    uint64_t rows_kept;
    uint64_t fetch;                    // cursor of ovql_fetch_phys_row
    PhysResult* first;
    PhysResult* last;
    PhysResult* current;
    PhysResult** rows;                 // the kept rows in result order
    OvqlRowArena* arena;               // the stored rows' memory (ovql/rowstore.cpp)

    uint64_t* maxima;                  // per column, the longest text met

    OVQL_FIELD* descriptions;
    uint32_t description_count;
    uint64_t* description_words;

    uint64_t matched;
    uint64_t affected;
    uint64_t duplicates;
    uint64_t warnings;
    uint64_t insert_id;

    uint8_t fields_stored;             // a deeper scan level handed the current combination
};

// ---------------------------------------------------------------- catalogue (ovql/catalog.h)

struct PhysCatalog;
struct PhysTable;
struct PhysIndex;
struct PhysField;
struct Validation;
struct PhysConstraint;

// Loads a database's schema into the handle's catalogue; the catalogue loaded before stays when
// the load fails.
bool _ovql_LoadSchema(OVQL* ovql, char const* database);
void _ovql_UnloadSchema(OVQL* ovql);
// Before a statement that is not run inside another: the catalogue read again when its schema
// file changed since it was read, unloaded when the file is gone; false with the error stored
// when it cannot be read (the catalogue then stays as it was, and the next statement tries again).
// A file the user cannot look at leaves the catalogue as it was read.
bool _ovql_SchemaCurrent(OVQL* ovql);
// Once a statement's files are open: whether the catalogue is what the schema file says of each
// of the tables named (another process may have dropped and made one again between the
// statement's start and its opening, with other columns over other files). False after 1011
// when one of them changed: nothing of it may be read under the catalogue's definition.
bool _ovql_TablesAsCatalogued(OVQL* ovql, char const* const* tables, size_t count);
// When set, called as a statement starts to open its files, its look at the schema made: the
// tests change the schema there.
extern void (*_ovql_OpenHook)();

// ---------------------------------------------------------------- query object

Column* _ovql_AddColumn(OVQL_QUERY* query, ColumnType type, uint32_t field, FnNumber function);
bool _ovql_BuildResultInfos(OVQL_QUERY* query);
void _ovql_FreeQuery(OVQL_QUERY* query);
// Frees all a query object owns and leaves it zeroed for the next statement of its handle.
void _ovql_ResetQuery(OVQL_QUERY* query);
// A copy of a name of an alias, a table, a field or an index entry of the query, which the
// query's name room holds until the next statement; null after 1001. Such a name is released
// with _ovql_FreeName, which frees one allocated on its own too.
char* _ovql_KeepName(OVQL_QUERY* query, char const* name);
void _ovql_FreeName(OVQL_QUERY* query, char* name);
// Frees the stored result rows and clears the row counters.
void _ovql_ClearResults(OVQL_QUERY* query);
// Frees the owned bytes of a string or blob value and makes it NULL.
void _ovql_FreeValue(Constant* value);

// ---------------------------------------------------------------- values (ovql/values.cpp)

// The evaluation stack: Push copies the value (a text into a new buffer; an unknown kind
// pushes nothing); a 33rd entry fails with 1026. _ovql_Pop moves the top entry into the cell,
// which then owns its text; false, with no error set, on an empty stack.
bool Push(OVQL_QUERY* query, Constant const* value);
bool _ovql_Pop(OVQL_QUERY* query, PhysValue* cell);
// Conversions in place. _ovql_ToString fails only with 1001; _ovql_ToInteger gives kind 1.
bool _ovql_ToString(OVQL_QUERY* query, Constant* value);
void _ovql_ToDouble(Constant* value);
void _ovql_ToInteger(Constant* value);
// Compares two values, converting one side in place when the kinds differ; NULL is false.
bool ConstCompare(Constant* left, Constant* right, ComparType op);
// LIKE over NUL-terminated texts, and over bytes with their lengths.
bool Like(char const* text, char const* pattern);
bool _ovql_LikeBytes(char const* text, size_t tlen, char const* pattern, size_t plen);
// The truth of one comparison element for the current row.
bool _ovql_ValuesCompare(OVQL_QUERY* query, Cond* cond);
// The stored results of the WHERE list from element first on, AND and OR left to right.
bool _ovql_Evaluate(OVQL_QUERY* query, uint32_t first);
// Text buffers of value cells and fixed-width record and key buffers.
bool _ovql_AllocPhysString(OVQL* ovql, PhysField* field, Constant* value, uint64_t length);
void _ovql_FreePhysString(Constant* value);
char* _ovql_CopyStringToBuffer(char* buffer, uint64_t offset, uint64_t width,
                               char const* text, uint64_t length);

// ---------------------------------------------------------------- expressions (ovql/expr.cpp)

// The next token of an expression text as a new NUL-terminated text (the caller frees it), its
// length and class; null at the end of the text. A quoted text comes without its quotes and
// with its backslashes.
char* GetNextTokenEx(char const** cursor, uint64_t* length, TokenType* type);
// Evaluates the text at *cursor against the row, moving the cursor through it, and leaves the
// result on top of the stack, whose count the caller has set to 0. column goes to the function
// call that opens the text and may be null. False after storing an error.
bool _ovql_EvaluateExpression(OVQL_QUERY* query, Column* column, PhysResult* row, char** cursor);
// The same for a column's code, tokenised once and kept with the column; resets the stack.
bool _ovql_EvaluateColumn(OVQL_QUERY* query, Column* column, PhysResult* row);
void _ovql_FreeCompiled(OvqlCompiled* compiled);

// The SQL functions' handlers (ovql/sqlfuncs.cpp), bound into _ovql_aFunctions.
bool OVQLAbs(OVQL_QUERY* query, Column* column, uint32_t argc);
bool OVQLAscii(OVQL_QUERY* query, Column* column, uint32_t argc);
bool OVQLChar(OVQL_QUERY* query, Column* column, uint32_t argc);
bool OVQLLength(OVQL_QUERY* query, Column* column, uint32_t argc);
bool OVQLConcat(OVQL_QUERY* query, Column* column, uint32_t argc);
bool OVQLConcatWs(OVQL_QUERY* query, Column* column, uint32_t argc);
bool OVQLExt(OVQL_QUERY* query, Column* column, uint32_t argc);
bool OVQLFormat(OVQL_QUERY* query, Column* column, uint32_t argc);
bool OVQLIf(OVQL_QUERY* query, Column* column, uint32_t argc);
bool OVQLLcase(OVQL_QUERY* query, Column* column, uint32_t argc);
bool OVQLLeft(OVQL_QUERY* query, Column* column, uint32_t argc);
bool OVQLNow(OVQL_QUERY* query, Column* column, uint32_t argc);
bool OVQLNot(OVQL_QUERY* query, Column* column, uint32_t argc);
bool OVQLRight(OVQL_QUERY* query, Column* column, uint32_t argc);
bool OVQLSubstr(OVQL_QUERY* query, Column* column, uint32_t argc);
bool OVQLUcase(OVQL_QUERY* query, Column* column, uint32_t argc);

// ---------------------------------------------------------------- errors

// Lets go of the whole text kept of a long message of the handle (ovql_close).
void _ovql_ForgetMessage(OVQL* ovql);
// One setter per code: each stores its code and message in the handle and returns the code.
// Call them through the macros below, which pass the detecting source file and line.
int _ovql_Error0Msg(OVQL* ovql);
int _ovql_Error1000Msg(OVQL* ovql, char const* file, long line, char const* near);
int _ovql_Error1001Msg(OVQL* ovql, char const* file, long line);
int _ovql_Error1002Msg(OVQL* ovql, char const* file, long line, char const* table);
int _ovql_Error1003Msg(OVQL* ovql, char const* file, long line, char const* alias);
int _ovql_Error1004Msg(OVQL* ovql, char const* file, long line, char const* field);
int _ovql_Error1005Msg(OVQL* ovql, char const* file, long line, char const* text);
int _ovql_Error1010Msg(OVQL* ovql, char const* file, long line, char const* index);
int _ovql_Error1011Msg(OVQL* ovql, char const* file, long line, char const* text);
int _ovql_Error1012Msg(OVQL* ovql, char const* file, long line, char const* text);
int _ovql_Error1013Msg(OVQL* ovql, char const* file, long line, char const* text);
int _ovql_Error1014Msg(OVQL* ovql, char const* file, long line, char const* key, long needed, long allowed);
int _ovql_Error1015Msg(OVQL* ovql, char const* file, long line, char const* operation, char const* name,
                       char const* key, int result);
// A key the table's file cannot take, with the rule it breaks.
// With the channel's error code (0 for none): the failure says what stopped the call, a full disk
// or a lock, rather than its result.
int _ovql_Error1015Msg(OVQL* ovql, char const* file, long line, char const* operation, char const* name,
                       char const* key, int result, int code);
int _ovql_Error1015Msg(OVQL* ovql, char const* file, long line, char const* rule);
int _ovql_Error1016Msg(OVQL* ovql, char const* file, long line, char const* date);
int _ovql_Error1017Msg(OVQL* ovql, char const* file, long line, char const* column);
int _ovql_Error1018Msg(OVQL* ovql, char const* file, long line, char const* table, char const* column);
int _ovql_Error1019Msg(OVQL* ovql, char const* file, long line, char const* text);
int _ovql_Error1020Msg(OVQL* ovql, char const* file, long line, char const* table, char const* column);
int _ovql_Error1021Msg(OVQL* ovql, char const* file, long line, char const* constraint, char const* key,
                       char const* table);
int _ovql_Error1022Msg(OVQL* ovql, char const* file, long line, char const* constraint, char const* key,
                       char const* table);
int _ovql_Error1023Msg(OVQL* ovql, char const* file, long line, char const* table);
int _ovql_Error1024Msg(OVQL* ovql, char const* file, long line, char const* key, Validation const* validation);
int _ovql_Error1025Msg(OVQL* ovql, char const* file, long line, char const* key, char const* index);
int _ovql_Error1026Msg(OVQL* ovql, char const* file, long line);
int _ovql_Error1027Msg(OVQL* ovql, char const* file, long line, int count, char const* function,
                       char const* following);
int _ovql_Error1028Msg(OVQL* ovql, char const* file, long line);
int _ovql_Error1029Msg(OVQL* ovql, char const* file, long line);
int _ovql_Error1030Msg(OVQL* ovql, char const* file, long line, char const* text);
int _ovql_Error1031Msg(OVQL* ovql, char const* file, long line, char const* constraint, char const* table);
int _ovql_Error1032Msg(OVQL* ovql, char const* file, long line, char const* column);
int _ovql_Error1033Msg(OVQL* ovql, char const* file, long line, char const* text);
int _ovql_Error1034Msg(OVQL* ovql, char const* file, long line, char const* trigger);

// A source file's name from the project's root ("ovql/select.cpp"), without the path the build
// reached it by, which names the build machine's folders.
constexpr char const* _ovql_SourceName(char const* path) {
    char const* from = path;
    for (char const* p = path; *p; ++p)
        if (p[0] == '/' && p[1] == 'o' && p[2] == 'v' && p[3] == 'q' && p[4] == 'l' && p[5] == '/') from = p + 1;
    while ((from[0] == '.' && from[1] == '/') || (from[0] == '.' && from[1] == '.' && from[2] == '/'))
        from += from[1] == '/' ? 2 : 3;
    return from;
}

#define OVQL_ERROR(code, ovql, ...) \
    _ovql_Error##code##Msg((ovql), _ovql_SourceName(__FILE__), __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// ---------------------------------------------------------------- system variables

struct SystemVar {
    char* name;   // without leading '@'
    char* value;
};

bool _ovql_InitSystemVars();
void _ovql_FreeSystemVars();
SystemVar* _ovql_SetSystemVar(char const* name, char const* value);
SystemVar* _ovql_CopySystemVar(char const* target, char const* source);
long _ovql_GetSystemInteger(char const* name);
// FOREIGN_KEY_CHECKS and UNIQUE_CHECKS as every statement reads them: not zero, as 1 or 0. The
// table is read again only after a variable was set.
void _ovql_GetChecks(uint8_t* fk_checks, uint8_t* unique_checks);
ovql_number _ovql_GetSystemDouble(char const* name);
char const* _ovql_GetSystemString(char const* name);
int _ovql_ShowSystemVariables();

// The parsers' code for a finished statement.
constexpr int kOvqlDone = 999;

// ---------------------------------------------------------------- statement entry

// A row of the comparator table: its text, whether a WHERE condition takes it as a written
// comparator, and what it compares. The MATCH rows come from their own grammar only.
struct OvqlComparator {
    char const* text;
    uint32_t token;
    ComparType compar;
};
constexpr int kOvqlComparators = 12;
extern OvqlComparator const _ovql_aComparators[kOvqlComparators];

// A row of the SQL function table. The handler replaces the top argc stack entries by the
// function's result; aggregates have none, the executor computes them.
typedef bool (*OvqlFunctionHandler)(OVQL_QUERY* query, Column* column, uint32_t argc);
struct OvqlFunction {
    char const* name;
    FnNumber number;
    int32_t min_args;
    int32_t max_args;       // 32767: no limit
    uint8_t parentheses;
    int32_t aggregate;
    uint8_t distinct;       // DISTINCT may come before the argument
    enum_field_types result;
    uint32_t decimals;
    OvqlFunctionHandler handler;
};
constexpr int kOvqlFunctions = 29;
extern OvqlFunction const _ovql_aFunctions[kOvqlFunctions];
// The row of the function named by the length bytes at name, case ignored; row 0 when none is.
OvqlFunction const* _ovql_FunctionRow(char const* name, uint64_t length);

// The start of the last token read, inside the statement being parsed: the near text of every
// syntax error. Meaningful only while a statement is parsed.
extern char const* szSyntax;

// The next token at *cursor as a new NUL-terminated text (the caller frees it), its length
// (quotes of a string included) in *length and in the query; null at the end of the text, or
// after 1001. Moves *cursor past the token and points szSyntax at it.
char* GetNextToken(OVQL_QUERY* query, char const** cursor, uint64_t* length);
inline char* GetNextToken(OVQL_QUERY* query, char** cursor, uint64_t* length) {
    return GetNextToken(query, const_cast<char const**>(cursor), length);
}
// The same scan without a copy: the token's first byte (null at the end of the text) and its
// length. delimiter is the handle's.
char const* _ovql_ScanToken(char const** cursor, char const* delimiter, uint64_t* length);
TokenType GetTokenType(OVQL* ovql, char const* token);
// Scanner and classifier in one step, without a copy: the kind of the next token, its first
// byte in *token (null at the end of the text) and its length.
TokenType _ovql_NextToken(OVQL* ovql, char const** cursor, char const** token, uint64_t* length);
// The same for length bytes at token, which need no NUL after them.
TokenType _ovql_TokenType(OVQL* ovql, char const* token, uint64_t length);

int _ovql_query(OVQL* ovql, char const* text);

// A statement parser: parses and runs the statement whose first word has been read; text is
// what follows that word. Returns the handle's error code, 0 on success.
typedef int (*OvqlParser)(OVQL_QUERY* query, char* text);
int ParseIgnore(OVQL_QUERY* query, char* text);
int ParseDelimiter(OVQL_QUERY* query, char* text);
int ParseCreate(OVQL_QUERY* query, char* text);
int ParseDelete(OVQL_QUERY* query, char* text);
int ParseDrop(OVQL_QUERY* query, char* text);
int ParseInsert(OVQL_QUERY* query, char* text);
int ParsePause(OVQL_QUERY* query, char* text);
int ParseReplace(OVQL_QUERY* query, char* text);
int ParseSelect(OVQL_QUERY* query, char* text);
int ParseSet(OVQL_QUERY* query, char* text);
int ParseShow(OVQL_QUERY* query, char* text);
int ParseTruncate(OVQL_QUERY* query, char* text);
int ParseUpdate(OVQL_QUERY* query, char* text);
int ParseUse(OVQL_QUERY* query, char* text);
int ParseInsertAndReplace(OVQL_QUERY* query, char* text);

// Foreign-key planning of the writing statements: the tables whose rows refer to the rows
// written or deleted (cascades, SET NULL, RESTRICT) and the tables that written rows refer to.
// kOvqlDone, or the error code stored.
int AddChildTables(OVQL_QUERY* query);
int AddParentTables(OVQL_QUERY* query);

// The executor's run calls of the writing statements; each stores its failure in the handle
// and returns the handle's error code.
int _ovql_RunInsert(OVQL_QUERY* query);
int _ovql_RunUpdate(OVQL_QUERY* query);
int _ovql_RunDelete(OVQL_QUERY* query);
int _ovql_RunTruncateTable(OVQL_QUERY* query);

// ---------------------------------------------------------------- small statements and SHOW

struct PhysTrigger;
// A database name holds only letters, digits and '_': it becomes part of a file name.
bool _ovql_IsDatabaseName(char const* name);
// Whether the database's schema file can be reached; false for a name that is not one.
bool FindDatabase(char const* name);
// The trigger slot of that name (no case) among every table's slots; none without catalogue.
PhysTrigger* FindTrigger(PhysCatalog* catalog, char const* name);
// Builds the result of SHOW DATABASES (kind 1), TABLES (2) or COLUMNS (3, of the named table
// only when one is given) and returns code; 1001 when its columns cannot be made.
int _ovql_ShowDBResult(OVQL_QUERY* query, char const* table, int kind, int code);
// Appends a result row of texts, one per result column (none stands for the empty text);
// false after 1001.
bool StoreShowFields(OVQL_QUERY* query, char const* first, char const* second, char const* third);

// ---------------------------------------------------------------- query-object builders

// Each appends to a list of the query and returns the new entry, or null (false) after storing
// 1001.
Alias* AddTableAlias(OVQL_QUERY* query, char const* name);
// The statement's alias of that name (case-blind), or null.
Alias* _ovql_FindAlias(OVQL_QUERY* query, char const* name);
Table* AddTable(OVQL_QUERY* query, char const* name, PhysTable* ptable);
// The table of that name, found or added, with an alias of its name found (and pointed at it)
// or added; both become current. Null after 1001.
Table* _ovql_UseTable(OVQL_QUERY* query, char const* name, PhysTable* ptable);
Field* AddField(OVQL_QUERY* query, char const* name, Alias* alias, PhysField* pfield);
Field* AddFieldToUpdate(OVQL_QUERY* query, char const* name, Alias* alias, PhysField* pfield);
bool AddAllPhysFields(OVQL_QUERY* query, Alias* alias, bool with_columns);
bool AddPhysFields(OVQL_QUERY* query);
Order* AddOrder(OVQL_QUERY* query, int32_t table, Column* column, bool group);
Constant* AddConst(OVQL_QUERY* query, TokenType kind, char const* text, uint64_t length);
Constant* AddConstToUpdate(OVQL_QUERY* query, TokenType kind, char const* text, uint64_t length);
bool AddExpression(OVQL_QUERY* query, Column* column, char const* code, char const* display);
bool AddTextExpression(OVQL_QUERY* query, Column* column, char const* text);
// Appends the query's current token, of the given kind, as a constant term.
bool AddConstToExpression(OVQL_QUERY* query, Column* column, TokenType kind);
// Completes the index list of every table; kOvqlDone, or 1001.
int AddIndexes(OVQL_QUERY* query);
bool FillCreateField(OVQL_QUERY* query, CreateField* field, enum_field_types type, uint64_t width,
                     ConstantType ctype);
// Splits "table.column" in place; parts without a table or a text are empty texts.
void ParseFieldName(OVQL_QUERY* query, char* text, char** table, char** column);

// ---------------------------------------------------------------- optimiser (ovql/optimize.cpp)

// Turns the WHERE comparisons from element first on that bound the first table's key into its
// key range, taking them out of the filter. kOvqlDone.
int _ovql_OptimizeConds(OVQL_QUERY* query, uint32_t first);
// Gives the first table the index whose order serves ORDER BY and drops the list when that
// order is the whole list. 1, or 0 after storing 1001.
int _ovql_OptimizeOrder(OVQL_QUERY* query);

// ---------------------------------------------------------------- clauses (ovql/clauses.cpp)

// The grammar from FROM on (tables, joins, WHERE, ORDER and GROUP BY, LIMIT, OFFSET, key
// bounds), shared by SELECT, UPDATE and DELETE. A statement enters it at 632 after FROM, or
// at a later state behind its own table, and plugs in what only it knows.
struct OvqlClausePlug {
    // The states from 720 on (SELECT's INTO); returns the next state and sets *reread when the
    // same token goes to it. Null: every such state is a syntax error.
    int (*state)(OVQL_QUERY* query, TokenType kind, int state, bool* reread);
    // Off for SELECT's first pass: tables and aliases only, no join entries, and everything
    // after the table list skipped.
    bool build;
    // A statement's own handling of any state, asked before the shared one: returns the next
    // state, or -1 to leave the token to the shared grammar. Null: the shared grammar only.
    int (*own)(OVQL_QUERY* query, TokenType kind, int state, bool* reread) = nullptr;
};
// Runs the machine from state on the tokens at *cursor; kOvqlDone, or the error code stored.
int _ovql_ParseClauses(OVQL_QUERY* query, char** cursor, int state, OvqlClausePlug const* plug);
bool parse_from_tables(OVQL_QUERY* query, TokenType kind);
int SetCondValue(OVQL_QUERY* query, TokenType kind, Value* operand, int next);
int Select634(OVQL_QUERY* query, TokenType kind);
int Select636(OVQL_QUERY* query, TokenType kind);
int Select639(OVQL_QUERY* query, TokenType kind);
int Select643(OVQL_QUERY* query, TokenType kind, bool build);
int Select647(OVQL_QUERY* query, TokenType kind);
int Select648(OVQL_QUERY* query, TokenType kind);
int Select650(OVQL_QUERY* query, TokenType kind);
int Select652(OVQL_QUERY* query, TokenType kind);
int Select653(OVQL_QUERY* query, TokenType kind, bool build);
int Select656(OVQL_QUERY* query, TokenType kind);
int Select662(OVQL_QUERY* query, TokenType kind);
int Select666(OVQL_QUERY* query, TokenType kind);
int Select682(OVQL_QUERY* query, TokenType kind, bool group);
int Select701(OVQL_QUERY* query, TokenType kind);
int Select704(OVQL_QUERY* query, TokenType kind);
int Select711(OVQL_QUERY* query, TokenType kind);
int Select712(OVQL_QUERY* query, TokenType kind);

// ---------------------------------------------------------------- table files and reads

// The statement whose files are open, the innermost when statements nest (a trigger's inside
// the one that fired it); null when none is.
extern OVQL_QUERY* pQuery;
bool _ovql_OpenDatabase(OVQL_QUERY* query);
void _ovql_CloseDatabase(OVQL_QUERY* query);
ovrin::OVFILE* OVQLfopen(char const* path, int org, int access);
void _ovql_Setlockdelay(int seconds);
void _ovql_SetEngineLockDelay();
// Statements that only load or change the schema file open no table, so nothing has set the
// opening's time-out yet when they wait on that file; for as long as it lives, a time-out of 0
// (wait for ever) is the opening's instead, and one the caller chose stays as it is.
class SchemaLockDelay {
public:
    SchemaLockDelay();
    ~SchemaLockDelay();
    SchemaLockDelay(SchemaLockDelay const&) = delete;
    SchemaLockDelay& operator=(SchemaLockDelay const&) = delete;
    int Seconds() const;

private:
    int was_ = -1;
};
void _ovql_close_database(int sig);
void _atexit_();
// A SIGTERM (or a SIGINT the program left at its default) came while statements had files open
// or waited for the schema file. A statement tests it between records and in its lock waits and
// then ends through _ovql_Interrupted, which stores 1011 with the text of EINTR. The note stays
// for the rest of the run: ovql_query refuses every later statement, and the caller ends.
bool _ovql_Terminating();
bool _ovql_Interrupted(OVQL* ovql);
// The signal noted (SIGTERM or SIGINT), or 0.
int _ovql_TerminatingSignal();
// A change noted whole is bounded and already planned: while one is being written (hold, until
// as many calls without it), a stop is honoured only after it, so _ovql_Terminating gives false.
// Its lock waits still end at the lock time-out.
void _ovql_HoldStop(bool hold);
// Drops the note, for a caller that has ended what it was asked to end and goes on (a test).
void _ovql_ForgetTermination();

extern char _ovql_szDLocked[];
extern char _ovql_szILocked[];
uint64_t _ovql_Read(Table* table, char const* key);
uint64_t _ovql_ReadNext(Table* table, char* key);
uint64_t _ovql_ReadPrev(Table* table, char* key);
int _ovql_ReadTop(Table* table);
int _ovql_ReadEnd(Table* table);
// From on until off, the next and previous steps of a table read without an index may take its
// records from the channel several at a time (a read-only channel only: the caller makes sure
// nothing else uses it in between). Off leaves the channel where row-by-row steps would have.
void _ovql_ReadInRuns(Table* table, bool on);
uint64_t ReadAfterIndex(Table* table);
// After a read of the statement's tables that gave no record: true, with the statement's error
// set, when the read was given up on a record another holder kept locked (1015 naming the record
// and its holder once the lock time-out passed, 1011 for a SIGTERM), so that the record is not
// taken for one that is missing nor the walk for one at its end; false when there is no record.
bool _ovql_ReadGivenUp(OVQL* ovql);
