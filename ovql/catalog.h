// The catalogue: the loaded database's tables with their columns, indexes, foreign keys and
// triggers, as the schema file describes them. It hangs off the handle and is read by every
// parser and executor.
#pragma once

#include <cstdint>

#include "ovql/engine.h"

// One column of a table, also the copy of a column inside an index.
struct PhysField {
    PhysTable* table;
    char* name;
    char* comment;             // empty when absent
    enum_field_types type;
    ConstantType vclass;       // the kind of its values
    int32_t key;               // 0 a key column, 1, 2, ... a data column's number, -1 the hidden column
    uint32_t keypos;           // key and index columns: number in the key (low 16 bits), offset (high 16)
    uint64_t keywidth;         // characters it takes in a key
    uint64_t size;             // bytes it takes in a data record
    uint64_t display;          // characters it needs when displayed
    uint8_t zerofill;
    uint8_t unsign;
    uint8_t blob;
    uint8_t on_insert;         // set to now on insert
    uint8_t on_update;         // set to now on update
    uint8_t nullable;
    uint8_t has_default;
    uint8_t autoinc;
    uint8_t fulltext;          // belongs to a full-text index
    uint8_t changed;           // a full-text column changed in the row being written
    uint32_t decimals;         // digits after the point, or fractional second digits
    uint64_t precision;        // DECIMAL: the digits declared, which bound its values
    char* format;              // display format
    char* parse;               // parse format
    Constant value;            // in the row being handled
    Constant def;              // the default; CONST_NULL for none
    Constant previous;         // before an UPDATE, for triggers and cascades

    uint32_t KeyNumber() const { return keypos & 0xFFFF; }
    uint32_t KeyOffset() const { return keypos >> 16; }
    void SetKeyPosition(uint32_t number, uint32_t offset) { keypos = (number & 0xFFFF) | (offset << 16); }
    // A CHAR or VARCHAR key column: its key text is its text filled up with blanks, which its
    // cell leaves out. The hidden column keeps the whole key text as it stands.
    bool TextKey() const { return key == 0 && (type == OVQL_TYPE_STRING || type == OVQL_TYPE_VAR_STRING); }
};

struct PhysIndex {
    char* name;
    char* file;
    char org;                  // organisation letter of the index file, once opened
    enumIndexType type;
    uint32_t key_count;        // copies that come from the table's key
    uint64_t keylen;
    PhysTable* table;
    PhysField* fields;         // copies; the first is the hidden key column
    uint32_t count;
    uint32_t capacity;
    PhysField** columns;       // per copy, the table's column (none for "key" and "word")
    uint64_t* words;           // per copy, a word the executor keeps
    // The index CREATE TABLE makes for a foreign key.
    uint64_t reclen;
    uint8_t unwritten;
    PhysTable* parent;
    char** parent_columns;
    uint32_t parent_count;
    ReferentialAction on_delete;
    ReferentialAction on_update;
};

// A foreign key of a table as child.
struct Validation {
    PhysTable* parent;
    uint32_t link;             // 1 + the place of the parent's table in the planned statement's list, or 0
    PhysField** child_columns;
    PhysField** parent_columns;
    uint32_t count;
    char* name;
};

// A foreign key pointing at a table as parent.
struct PhysConstraint {
    PhysTable* child;
    PhysIndex* index;          // the child's index named like the constraint, or none
    PhysField** parent_columns;
    PhysField** child_columns;
    uint32_t count;
    ReferentialAction on_delete;
    ReferentialAction on_update;
    char* name;
};

enum TriggerSlot : int32_t {
    TRIGGER_BEFORE_INSERT = 0,
    TRIGGER_BEFORE_UPDATE = 1,
    TRIGGER_BEFORE_DELETE = 2,
    TRIGGER_AFTER_INSERT = 3,
    TRIGGER_AFTER_UPDATE = 4,
    TRIGGER_AFTER_DELETE = 5,
    TRIGGER_SLOTS = 6,
};

struct PhysTrigger {
    char* name;                // empty when unset
    char* statement;
};

struct PhysTable {
    char* name;
    char* file;
    char* description;
    OvqlList<PhysField> fields;  // column 0 is the hidden key column
    char org;                  // organisation letter of the data file, once opened
    uint8_t autoinc;           // the key is one auto-increment column
    uint8_t defaults;          // some column has a string default or the default DATE
    uint32_t number;           // position in the catalogue
    uint32_t key_count;
    uint64_t keylen;
    OvqlList<PhysIndex> indexes;
    uint64_t highest;          // largest auto-increment key inserted so far
    PhysConstraint* constraints;
    uint32_t constraint_count;
    uint32_t constraint_capacity;
    Validation* validations;
    uint32_t validation_count;
    uint32_t validation_capacity;
    PhysTrigger triggers[TRIGGER_SLOTS];
    char* data_dir;            // DATA DIRECTORY of CREATE TABLE
    uint64_t reclen;
    uint64_t filesize;
};

struct PhysCatalog {
    char* name;                // the database
    PhysTable* tables;         // room fixed when the schema is loaded
    uint32_t count;
    uint32_t capacity;
    // The schema text the catalogue was read from (NULL when not kept): a schema change that
    // finds the file still holding it may patch the catalogue instead of reading it all again.
    char* source;
    size_t source_size;
    // The schema file as it was when read (path NULL when not known): a statement that finds it
    // changed since, replaced, grown or gone, reads it again before it starts.
    char* path;
    uint64_t dev, ino, size;
    int64_t mtime_ns, ctime_ns;
};

// A column's type text, parsed.
struct FieldParams {
    enum_field_types type;
    uint64_t width;
    uint8_t zerofill;
    uint8_t unsign;
    uint8_t blob;
    uint8_t on_insert;
    uint8_t on_update;
    uint32_t decimals;
    uint64_t precision;  // DECIMAL: the digits declared; width is then the width of its key text
};

// Digits after the point a DECIMAL keeps in its key text and its formats.
constexpr uint32_t kOvqlDecimalDigits = 16;

// The characters a DECIMAL(precision, decimals) takes in a key: a sign, the digits before the
// point (at least the 0 of a fraction) and the point with the digits after it. Every value the
// type admits fits, -999.99 in a DECIMAL(5,2) as well as 0.00 in a DECIMAL(3,2).
inline uint64_t _ovql_DecimalKeyWidth(uint64_t precision, uint32_t decimals) {
    uint64_t d = decimals > kOvqlDecimalDigits ? kOvqlDecimalDigits : decimals;
    uint64_t whole = precision > d ? precision - d : 1;
    return 1 + whole + (d ? 1 + d : 0);
}

// Name and comment of the hidden key column.
constexpr char const* kOvqlKeyName = "key";
constexpr char const* kOvqlKeyComment = "physical full key";

// Makes an empty catalogue for a database with room for capacity tables; false after 1001.
bool _ovql_CreateCatalog(OVQL* ovql, char const* database, uint32_t capacity);

// Frees the tables from keep on, and the foreign keys of the tables before them that have one of
// them as child; the tables' room stays.
void _ovql_CutCatalog(PhysCatalog* catalog, uint32_t keep);

PhysTable* _ovql_FindPhysTable(OVQL* ovql, char const* name);
PhysIndex* _ovql_FindPhysIndex(OVQL* ovql, char const* name);
PhysField* _ovql_FindPhysField(OVQL* ovql, PhysTable* table, char const* name);
PhysField* _ovql_FindPhysFieldInIndex(OVQL* ovql, PhysIndex* index, char const* name);

PhysTable* _ovql_AddPhysTable(OVQL* ovql, char const* name, char const* file, char const* description,
                              uint32_t columns, uint32_t indexes, uint32_t validations);
// As _ovql_AddPhysTable for a name the caller knows to be new (the loader keeps its own index of
// names, so a large schema loads in linear time).
PhysTable* _ovql_AddNewPhysTable(OVQL* ovql, char const* name, char const* file, char const* description,
                                 uint32_t columns, uint32_t indexes, uint32_t validations);
PhysIndex* _ovql_AddPhysIndex(OVQL* ovql, PhysTable* table, char const* name, char const* file,
                              enumIndexType type, uint32_t columns);
// As _ovql_AddPhysIndex for a name the caller knows to be new in the whole catalogue.
PhysIndex* _ovql_AddNewPhysIndex(OVQL* ovql, PhysTable* table, char const* name, char const* file,
                                 enumIndexType type, uint32_t columns);
PhysField* _ovql_AddPhysField(OVQL* ovql, PhysTable* table, char const* name, enum_field_types type,
                              char const* null_option, char const* def, char const* comment, int32_t key);
PhysField* _ovql_AddPhysFieldToIndex(OVQL* ovql, PhysIndex* index, PhysTable* table, PhysField* column,
                                     char const* name, enum_field_types type, int32_t key);
// Appends the hidden key column to a new table.
PhysField* _ovql_AddKeyField(OVQL* ovql, PhysTable* table);
// A parent-side constraint and a child-side validation of count column pairs; null after 1001.
PhysConstraint* _ovql_AddPhysConstraint(OVQL* ovql, PhysTable* parent, PhysTable* child, char const* name,
                                        uint32_t count);
Validation* _ovql_AddValidation(OVQL* ovql, PhysTable* child, PhysTable* parent, char const* name,
                                uint32_t count);

// Checks a column's name and type text; on failure writes the message (300 bytes) and returns
// false.
bool ControlFormat(char* message, int line, char const* name, char const* type, char const* null_option,
                   FieldParams* params);
bool SetFieldParams(OVQL* ovql, PhysField* field, FieldParams const* params);

// Table, index and column names take ASCII letters, digits and '_' only, whatever the
// character set counts as a letter.
inline bool _ovql_IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
