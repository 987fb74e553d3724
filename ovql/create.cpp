// CREATE DATABASE and CREATE TABLE: the table definition is read into the statement's own
// records, checked against what the schema loader accepts, and only then are the table's files
// made and its block added at the end of the schema file, which is replaced whole as every
// change of it is. The catalogue is reloaded once the file has changed; a statement that changed
// nothing leaves it as it was.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/scr.h"
#include "base/session.h"
#include "core/byname.h"
#include "core/channel.h"
#include "core/errors.h"
#include "core/fileops.h"
#include "core/names.h"
#include "core/ovfile.h"
#include "core/stdio.h"
#include "ovql/catalog.h"
#include "ovql/ddl.h"
#include "ovql/engine.h"
#include "ovql/reader.h"
#include "ovql/steps.h"
#include "ovql/textutil.h"
#include "platform/ovc/locate/locate.h"

namespace {

// The loader reads lines of up to 2047 bytes.
constexpr size_t kSchemaLine = 2047;
// Above these the file layer makes an SQL table instead of a keyed or direct file.
constexpr uint64_t kMaxKey = 250;
constexpr uint64_t kMaxRecord = 32767;

int Syntax(OVQL_QUERY* q) { return OVQL_ERROR(1000, q->ovql, szSyntax ? szSyntax : ""); }

__attribute__((format(printf, 3, 4))) int Fail(OVQL* ovql, int code, char const* format, ...) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    switch (code) {
    case 1011: return OVQL_ERROR(1011, ovql, text);
    case 1012: return OVQL_ERROR(1012, ovql, text);
    default: return OVQL_ERROR(1019, ovql, text);
    }
}

bool IsName(TokenType k) { return k == TOKEN_NAME || k == TOKEN_QUOTED_NAME; }
bool IsInteger(TokenType k) { return k == TOKEN_SHORT || k == TOKEN_INTEGER; }
bool Same(std::string const& a, char const* b) { return b && strcasecmp(a.c_str(), b) == 0; }

bool IsNumericType(enum_field_types t) {
    switch (t) {
    case OVQL_TYPE_DECIMAL:
    case OVQL_TYPE_TINY:
    case OVQL_TYPE_SHORT:
    case OVQL_TYPE_LONG:
    case OVQL_TYPE_INT24:
    case OVQL_TYPE_YEAR: return true;
    default: return false;
    }
}
bool IsTextType(enum_field_types t) { return t >= OVQL_TYPE_TINY_BLOB && t <= OVQL_TYPE_STRING; }
bool IsLargeType(enum_field_types t) { return t >= OVQL_TYPE_TINY_BLOB && t <= OVQL_TYPE_BLOB; }
bool IsFractionType(enum_field_types t) {
    return t == OVQL_TYPE_TIME || t == OVQL_TYPE_DATETIME || t == OVQL_TYPE_TIMESTAMP;
}

// A row of the type words: the type with its widths and value class.
struct TypeWord {
    char const* word;
    enum_field_types type;
    uint64_t width;    // declared and display
    uint64_t size;     // storage
    ConstantType ctype;
    bool blob;
    bool boolean;
};

TypeWord const kTypes[] = {
    {"DECIMAL", OVQL_TYPE_DECIMAL, 24, 9, CONST_DOUBLE, false, false},
    {"DOUBLE", OVQL_TYPE_DECIMAL, 24, 9, CONST_DOUBLE, false, false},
    {"FLOAT", OVQL_TYPE_DECIMAL, 24, 9, CONST_DOUBLE, false, false},
    {"NUMERIC", OVQL_TYPE_DECIMAL, 24, 9, CONST_DOUBLE, false, false},
    {"REAL", OVQL_TYPE_DECIMAL, 24, 9, CONST_DOUBLE, false, false},
    {"FIXED", OVQL_TYPE_DECIMAL, 24, 9, CONST_DOUBLE, false, false},
    {"BOOLEAN", OVQL_TYPE_TINY, 1, 3, CONST_INT, false, true},
    {"TINYINT", OVQL_TYPE_TINY, 4, 3, CONST_INT, false, false},
    {"SMALLINT", OVQL_TYPE_SHORT, 6, 3, CONST_INT, false, false},
    {"INT", OVQL_TYPE_LONG, 11, 5, CONST_LONG, false, false},
    {"INTEGER", OVQL_TYPE_LONG, 11, 5, CONST_LONG, false, false},
    {"MEDIUMINT", OVQL_TYPE_INT24, 8, 9, CONST_DOUBLE, false, false},
    {"YEAR", OVQL_TYPE_YEAR, 4, 3, CONST_INT, false, false},
    {"TIMESTAMP", OVQL_TYPE_TIMESTAMP, 12, 9, CONST_DOUBLE, false, false},
    {"DATETIME", OVQL_TYPE_DATETIME, 12, 9, CONST_DOUBLE, false, false},
    {"TIME", OVQL_TYPE_TIME, 8, 9, CONST_DOUBLE, false, false},
    {"DATE", OVQL_TYPE_DATE, 7, 9, CONST_DOUBLE, false, false},
    {"CHAR", OVQL_TYPE_STRING, 0, 257, CONST_STRING, false, false},
    {"BINARY", OVQL_TYPE_STRING, 0, 257, CONST_STRING, true, false},
    {"VARCHAR", OVQL_TYPE_VAR_STRING, 0, 32505, CONST_STRING, false, false},
    {"VARBINARY", OVQL_TYPE_VAR_STRING, 0, 32505, CONST_STRING, true, false},
    {"TINYTEXT", OVQL_TYPE_TINY_BLOB, 0, 257, CONST_STRING, false, false},
    {"TINYBLOB", OVQL_TYPE_TINY_BLOB, 0, 257, CONST_BLOB, true, false},
    {"TEXT", OVQL_TYPE_BLOB, 0, 32505, CONST_STRING, false, false},
    {"BLOB", OVQL_TYPE_BLOB, 0, 32505, CONST_BLOB, true, false},
    {"DATE4", OVQL_TYPE_DATE4, 0, 12, CONST_STRING, false, false},
    {"DATE2", OVQL_TYPE_DATE2, 0, 10, CONST_STRING, false, false},
    {"DATEI4", OVQL_TYPE_DATEI4, 0, 14, CONST_STRING, false, false},
    {"DATEI2", OVQL_TYPE_DATEI2, 0, 12, CONST_STRING, false, false},
    {"DATELOCAL", OVQL_TYPE_DATELOCAL, 0, 12, CONST_STRING, false, false},
    {"DATEDAYS", OVQL_TYPE_DATEDAYS, 8, 9, CONST_DOUBLE, false, false},
};

TypeWord const* FindType(OvqlReader const& r) {
    if (r.kind != TOKEN_NAME && r.kind != TOKEN_FUNCTION && r.kind != TOKEN_CREATE_INDEX_WORD) return nullptr;
    for (TypeWord const& t : kTypes)
        if (r.Is(t.word)) return &t;
    return nullptr;
}

// The width a column takes in a key, as the loader counts it.
uint64_t KeyWidth(CreateField const& f) {
    switch (f.type) {
    case OVQL_TYPE_TIME: return f.decimals ? f.decimals + 9 : 8;
    case OVQL_TYPE_DECIMAL: return _ovql_DecimalKeyWidth(f.width, f.decimals);
    case OVQL_TYPE_DATE4: return 10;
    case OVQL_TYPE_DATE2: return 8;
    case OVQL_TYPE_DATEI4: return 12;
    case OVQL_TYPE_DATEI2: return 10;
    case OVQL_TYPE_DATELOCAL: return 10;
    case OVQL_TYPE_DATEDAYS: return 8;
    default: return f.width;
    }
}

// The bytes a data column takes in the record.
uint64_t RecordWidth(CreateField const& f, bool* large) {
    switch (f.type) {
    case OVQL_TYPE_STRING:
    case OVQL_TYPE_TINY_BLOB: return f.size + 2;
    case OVQL_TYPE_VAR_STRING: return f.size + 5;
    case OVQL_TYPE_BLOB: {
        *large = true;
        long alloc = _ovql_GetSystemInteger("LARGE_STRINGS_ALLOC");
        uint64_t n = alloc > 0 && uint64_t(alloc) < f.size ? uint64_t(alloc) : f.size;
        return n + 5;
    }
    default: return f.size;
    }
}

char const* ActionWord(ReferentialAction a) {
    switch (a) {
    case ACTION_CASCADE: return "cascade";
    case ACTION_SET_NULL: return "set null";
    case ACTION_NO_ACTION: return "no action";
    default: return "restrict";
    }
}

// The first character of a name that the loader refuses; NUL for a good name. An empty name
// is refused by its quote.
char BadChar(std::string const& name) {
    if (name.empty()) return '`';
    for (char c : name)
        if (!_ovql_IsNameChar(c)) return c;
    return '\0';
}

// Texts written into one field of a schema line: a TAB would split it, a line end the line.
bool HasLineBreak(std::string const& text) { return text.find_first_of("\t\r\n") != std::string::npos; }

// ---------------------------------------------------------------- parser

class CreateParser {
public:
    CreateParser(OVQL_QUERY* q, char* text, CreateTable& t) : q_(q), ovql_(q->ovql), r_{q, text}, t_(t) {}

    // 0, or the error stored; the reader stops at the first error.
    int Parse() {
        r_.Next();
        if (r_.Is("IF")) {
            r_.Next();
            if (!r_.Is("NOT")) return Syntax(q_);
            r_.Next();
            if (!r_.Is("EXISTS")) return Syntax(q_);
            t_.if_not_exists = true;
            r_.Next();
        }
        if (!IsName(r_.kind)) return Syntax(q_);
        t_.name = r_.Bare();
        t_.exists = _ovql_FindPhysTable(ovql_, t_.name.c_str()) != nullptr;
        if (r_.Next() != TOKEN_OPEN) return Syntax(q_);
        bool columns_allowed = true;
        for (;;) {
            r_.Next();
            int rc;
            if (r_.kind == TOKEN_NAME && r_.Is("CONSTRAINT")) {
                rc = Constraint();
            } else if (r_.kind == TOKEN_CREATE_INDEX_WORD || r_.Is("KEY") || r_.Is("INDEX")) {
                rc = IndexDefinition();
            } else if (IsName(r_.kind) && columns_allowed) {
                rc = ColumnDefinition();
            } else {
                return Syntax(q_);
            }
            if (rc) return rc;
            if (foreign_seen_) columns_allowed = false;
            if (r_.kind == TOKEN_CLOSE) break;
            if (r_.kind != TOKEN_COMMA) return Syntax(q_);
        }
        return TableOptions();
    }

private:
    bool New() const { return !t_.exists; }

    int ColumnDefinition() {
        std::string name = r_.Bare();
        for (uint32_t i = 0; i < q_->create_fields.count; ++i)
            if (Same(name, q_->create_fields[i].name)) return OVQL_ERROR(1018, ovql_, t_.name.c_str(), name.c_str());
        CreateField* f = q_->create_fields.Add();
        if (!f || !(f->name = OvqlStrdup(name.c_str()))) return OVQL_ERROR(1001, ovql_);
        t_.default_string.push_back(0);
        r_.Next();
        TypeWord const* type = FindType(r_);
        if (!type) return Syntax(q_);
        if (!FillCreateField(q_, f, type->type, type->width, type->ctype)) return int(ovql_->error);
        f->size = type->size;
        f->blob = type->blob;
        r_.Next();
        bool timestamp_options = f->type == OVQL_TYPE_TIMESTAMP || f->type == OVQL_TYPE_DATETIME;
        bool takes_width = f->type != OVQL_TYPE_DATE && !(f->type >= OVQL_TYPE_DATE4 && f->type <= OVQL_TYPE_DATEDAYS);
        if (r_.kind == TOKEN_OPEN && takes_width) {
            if (int rc = Width(f)) return rc;
            r_.Next();
            timestamp_options = f->type == OVQL_TYPE_TIMESTAMP;
        }
        return timestamp_options ? TimestampOptions(f) : ColumnOptions(f);
    }

    int Width(CreateField* f) {
        if (!IsInteger(r_.Next())) return Syntax(q_);
        uint64_t n = std::strtoull(r_.Text().c_str(), nullptr, 10);
        if (IsFractionType(f->type)) {
            f->decimals = uint32_t(n > 6 ? 6 : n);
            f->width += f->decimals + 1;
            if (f->width >= 14) f->width = 13;
            f->display = f->width;
            if (r_.Next() != TOKEN_CLOSE) return Syntax(q_);
            return 0;
        }
        if (IsTextType(f->type)) {
            f->width = f->display = n;
            f->size = n < 256 ? n + 2 : n + 5;
        } else {
            f->width = f->display = n;
        }
        r_.Next();
        if (r_.kind == TOKEN_COMMA) {
            if (!IsInteger(r_.Next())) return Syntax(q_);
            f->decimals = uint32_t(std::strtoul(r_.Text().c_str(), nullptr, 10));
            r_.Next();
        }
        if (r_.kind != TOKEN_CLOSE) return Syntax(q_);
        return 0;
    }

    // NULL or NOT NULL: -1 when read, 0 for another option, else the error stored.
    int NullOption(CreateField* f) {
        if (r_.Is("NULL")) {
            f->notnull = 0;
            return -1;
        }
        if (!r_.Is("NOT")) return 0;
        r_.Next();
        if (!r_.Is("NULL")) return Syntax(q_);
        f->notnull = 1;
        return -1;
    }

    // Stops at "," or ")" after the column.
    int ColumnOptions(CreateField* f) {
        for (;; r_.Next()) {
            if (r_.kind == TOKEN_COMMA || r_.kind == TOKEN_CLOSE) return 0;
            if (int rc = NullOption(f)) {
                if (rc < 0) continue;
                return rc;
            }
            if (r_.Is("BINARY")) {
                if (!IsTextType(f->type)) return Syntax(q_);
                f->blob = 1;
            } else if (r_.Is("DEFAULT")) {
                r_.Next();
                std::string value;
                bool string = r_.kind == TOKEN_STRING || r_.kind == TOKEN_BINARY;
                if (string) {
                    char* text = OvqlStrdup(r_.Text().c_str());
                    if (!text || !(text = _ovql_UnQuote(text, '\''))) return OVQL_ERROR(1001, ovql_);
                    value = text;
                    std::free(text);
                } else if (_ovql_IsConst(r_.kind) || r_.Is("TRUE") || r_.Is("FALSE") || r_.Is("DATE")) {
                    value = r_.kind == TOKEN_NULL ? "NULL" : r_.Text();
                } else {
                    return Syntax(q_);
                }
                if (HasLineBreak(value)) return Syntax(q_);
                char* def = OvqlStrdup(value.c_str());
                if (!def) return OVQL_ERROR(1001, ovql_);
                std::free(f->def);
                f->def = def;
                t_.default_string.back() = string;
            } else if (r_.Is("AUTO_INCREMENT") || r_.Is("ZEROFILL") || r_.Is("UNSIGNED")) {
                if (!IsNumericType(f->type)) return Syntax(q_);
                if (r_.Is("AUTO_INCREMENT")) f->autoinc = 1;
                else if (r_.Is("ZEROFILL")) f->zerofill = 1;
                else f->unsign = 1;
            } else if (r_.Is("COMMENT")) {
                if (r_.Next() != TOKEN_STRING) return Syntax(q_);
                std::string text = r_.Text();
                if (HasLineBreak(text)) return Syntax(q_);
                char* comment = OvqlStrdup(text.c_str());
                if (!comment) return OVQL_ERROR(1001, ovql_);
                std::free(f->comment);
                f->comment = comment;
            } else {
                return Syntax(q_);
            }
        }
    }

    int TimestampOptions(CreateField* f) {
        for (;; r_.Next()) {
            if (r_.kind == TOKEN_COMMA || r_.kind == TOKEN_CLOSE) return 0;
            if (int rc = NullOption(f)) {
                if (rc < 0) continue;
                return rc;
            }
            if (r_.Is("DEFAULT")) {
                r_.Next();
                if (r_.Is("CURRENT_TIMESTAMP") || r_.Is("LOCALTIME")) f->on_insert = 1;
                else if (!r_.Is("NULL")) return Syntax(q_);
            } else if (r_.Is("ON")) {
                r_.Next();
                if (!r_.Is("UPDATE")) return Syntax(q_);
                r_.Next();
                if (!r_.Is("CURRENT_TIMESTAMP") && !r_.Is("LOCALTIME")) return Syntax(q_);
                f->on_update = 1;
            } else {
                return Syntax(q_);
            }
        }
    }

    // The index of that name in this statement, or -1.
    int FindIndex(std::string const& name) const {
        for (size_t i = 0; i < t_.indexes.size(); ++i)
            if (!t_.indexes[i].primary && strcasecmp(t_.indexes[i].name.c_str(), name.c_str()) == 0) return int(i);
        return -1;
    }

    int IndexExists(std::string const& name) {
        PhysIndex* x = _ovql_FindPhysIndex(ovql_, name.c_str());
        char const* owner = x && x->table && x->table->name ? x->table->name : t_.name.c_str();
        return Fail(ovql_, 1019, "index %s of %s already exists for table %s", name.c_str(), t_.name.c_str(), owner);
    }

    // A new index of that name, for a new table; the error for a name in use.
    int AddIndex(std::string const& name, enumIndexType type, int* at) {
        if (New() && (FindIndex(name) >= 0 || _ovql_FindPhysIndex(ovql_, name.c_str()))) return IndexExists(name);
        CreateIndex x;
        x.name = name;
        x.type = type;
        t_.indexes.push_back(std::move(x));
        *at = int(t_.indexes.size()) - 1;
        return 0;
    }

    int Constraint() {
        r_.Next();
        if (IsName(r_.kind)) {
            constraint_ = r_.Bare();
            if (int rc = AddIndex(constraint_, INDEX_CONSTRAINT, &constraint_index_)) return rc;
            r_.Next();
        }
        if (r_.kind == TOKEN_CREATE_INDEX_WORD || r_.Is("KEY") || r_.Is("INDEX")) return IndexDefinition();
        return Syntax(q_);
    }

    bool KeyWord() {
        r_.Next();
        return r_.Is("KEY") || r_.Is("INDEX");
    }

    int IndexDefinition() {
        int at = -1;
        bool has_constraint = !constraint_.empty();
        if (r_.Is("PRIMARY")) {
            if (!KeyWord()) return Syntax(q_);
            if (t_.primary) {
                char near[320];
                std::snprintf(near, sizeof near, "table %s can't have several primary index", t_.name.c_str());
                return OVQL_ERROR(1000, ovql_, near);
            }
            t_.primary = true;
            CreateIndex x;
            x.name = "PRIMARY";
            x.primary = true;
            t_.indexes.push_back(std::move(x));
            at = int(t_.indexes.size()) - 1;
            if (r_.Next() != TOKEN_OPEN) return Syntax(q_);
        } else if (r_.Is("FOREIGN")) {
            if (!has_constraint || constraint_index_ < 0) return Syntax(q_);
            at = constraint_index_;
            t_.indexes[at].type = INDEX_FOREIGN;
            if (!KeyWord()) return Syntax(q_);
            if (r_.Next() != TOKEN_OPEN) return Syntax(q_);
        } else {
            enumIndexType type = INDEX_PLAIN;
            if (r_.Is("UNIQUE") || r_.Is("FULLTEXT")) {
                type = r_.Is("UNIQUE") ? INDEX_UNIQUE : INDEX_FULLTEXT;
                if (!KeyWord()) return Syntax(q_);
            } else if (r_.kind == TOKEN_CREATE_INDEX_WORD) {
                return Syntax(q_);
            }
            if (!IsName(r_.Next())) return Syntax(q_);
            std::string name = r_.Bare();
            // CONSTRAINT c UNIQUE KEY c (...): the index CONSTRAINT opened is this one.
            if (has_constraint && constraint_index_ >= 0 && strcasecmp(name.c_str(), constraint_.c_str()) == 0) {
                at = constraint_index_;
                t_.indexes[at].type = type;
            } else if (int rc = AddIndex(name, type, &at)) {
                return rc;
            }
            if (r_.Next() != TOKEN_OPEN) return Syntax(q_);
        }
        if (int rc = IndexColumns(at)) return rc;
        CreateIndex& x = t_.indexes[at];
        if (New() && (x.type == INDEX_UNIQUE || x.type == INDEX_PLAIN || x.type == INDEX_FULLTEXT) && !x.primary)
            if (int rc = CheckIfIndexIsUnique(at)) return rc;
        bool foreign = x.type == INDEX_FOREIGN && !x.primary;
        if (!foreign) {
            constraint_.clear();
            constraint_index_ = -1;
        }
        r_.Next();
        if (foreign) {
            foreign_seen_ = true;
            if (!r_.Is("REFERENCES")) return Syntax(q_);
            return References(at);
        }
        return 0;
    }

    int IndexColumns(int at) {
        for (;;) {
            if (!IsName(r_.Next())) return Syntax(q_);
            std::string name = r_.Bare();
            CreateIndex& x = t_.indexes[at];
            uint32_t column = UINT32_MAX;
            for (uint32_t i = 0; i < q_->create_fields.count; ++i)
                if (Same(name, q_->create_fields[i].name)) column = i;
            if (column == UINT32_MAX)
                return Fail(ovql_, 1019, "unknown column %s in index %s", name.c_str(), x.name.c_str());
            for (uint32_t c : x.columns)
                if (c == column)
                    return Fail(ovql_, 1019, "column %s already defined in index %s", name.c_str(), x.name.c_str());
            if (x.primary) {
                q_->create_fields[column].key = t_.key_count++;
                x.columns.push_back(column);
            } else if (New()) {
                x.columns.push_back(column);
            }
            r_.Next();
            if (r_.kind == TOKEN_CLOSE) return 0;
            if (r_.kind != TOKEN_COMMA) return Syntax(q_);
        }
    }

    int CheckIfIndexIsUnique(int at) {
        CreateIndex const& x = t_.indexes[at];
        for (int i = 0; i < at; ++i) {
            CreateIndex const& y = t_.indexes[i];
            if (y.primary || y.columns.size() != x.columns.size() || (y.type == INDEX_FULLTEXT) != (x.type == INDEX_FULLTEXT))
                continue;
            bool same = true;
            for (size_t c = 0; same && c < x.columns.size(); ++c)
                same = std::strcmp(q_->create_fields[x.columns[c]].name, q_->create_fields[y.columns[c]].name) == 0;
            if (same)
                return Fail(ovql_, 1019, "index %s of table %s duplicates index %s", x.name.c_str(), t_.name.c_str(),
                            y.name.c_str());
        }
        if (x.type != INDEX_FULLTEXT && t_.key_count > 0 && x.columns.size() == size_t(t_.key_count)) {
            bool same = true;
            for (size_t c = 0; same && c < x.columns.size(); ++c) same = q_->create_fields[x.columns[c]].key == int32_t(c);
            if (same)
                return Fail(ovql_, 1019, "index %s of table %s duplicates index %s", x.name.c_str(), t_.name.c_str(),
                            "primary key");
        }
        return 0;
    }

    // REFERENCES parent (columns) {ON DELETE|UPDATE action}; stops at "," or ")".
    int References(int at) {
        if (!IsName(r_.Next())) return Syntax(q_);
        CreateIndex& x = t_.indexes[at];
        x.references = true;
        x.parent = r_.Bare();
        PhysTable* parent = _ovql_FindPhysTable(ovql_, x.parent.c_str());
        if (New() && !parent) return Fail(ovql_, 1019, "table %s unknown in FOREIGN KEY REFERENCES", x.parent.c_str());
        if (parent) x.parent = parent->name;
        if (r_.Next() != TOKEN_OPEN) return Syntax(q_);
        for (;;) {
            if (!IsName(r_.Next())) return Syntax(q_);
            std::string name = r_.Bare();
            if (New()) {
                PhysField* f = _ovql_FindPhysField(ovql_, parent, name.c_str());
                if (!f || f->key == -1)
                    return Fail(ovql_, 1019, "column %s in index %s doesn't belong to table %s", name.c_str(),
                                x.name.c_str(), x.parent.c_str());
                // The loader links a foreign key to the parent's key columns only.
                if (f->key != 0)
                    return Fail(ovql_, 1019, "column %s.%s in foreign constraint %s on table %s is not a key column of %s",
                                x.parent.c_str(), f->name, x.name.c_str(), t_.name.c_str(), x.parent.c_str());
                x.parent_columns.push_back(f->name);
            }
            r_.Next();
            if (r_.kind == TOKEN_CLOSE) break;
            if (r_.kind != TOKEN_COMMA) return Syntax(q_);
        }
        if (New() && x.parent_columns.size() != x.columns.size())
            return Fail(ovql_, 1019, "REFERENCES must count as much columns (%d) as FOREIGN KEY %s (%d)",
                        int(x.parent_columns.size()), x.name.c_str(), int(x.columns.size()));
        constraint_.clear();
        constraint_index_ = -1;
        for (r_.Next(); r_.Is("ON"); r_.Next()) {
            r_.Next();
            bool on_delete = r_.Is("DELETE");
            if (!on_delete && !r_.Is("UPDATE")) return Syntax(q_);
            r_.Next();
            ReferentialAction action;
            if (r_.Is("RESTRICT")) {
                action = ACTION_RESTRICT;
            } else if (r_.Is("CASCADE")) {
                action = ACTION_CASCADE;
            } else if (r_.Is("SET")) {
                r_.Next();
                if (!r_.Is("NULL")) return Syntax(q_);
                action = ACTION_SET_NULL;
            } else if (r_.Is("NO")) {
                r_.Next();
                if (!r_.Is("ACTION")) return Syntax(q_);
                action = ACTION_NO_ACTION;
            } else {
                return Syntax(q_);
            }
            (on_delete ? x.on_delete : x.on_update) = action;
        }
        return 0;
    }

    // A text option's value: a string without its quotes, or a name as written.
    int OptionText(std::string& out, bool names) {
        r_.Next();
        if (r_.IsEquals()) r_.Next();
        if (r_.kind == TOKEN_STRING) {
            char* text = OvqlStrdup(r_.Text().c_str());
            if (!text || !(text = _ovql_UnQuote(text, '\''))) return OVQL_ERROR(1001, ovql_);
            out = text;
            std::free(text);
        } else if (names && IsName(r_.kind)) {
            out = r_.Bare();
        } else {
            return Syntax(q_);
        }
        if (HasLineBreak(out)) return Syntax(q_);
        return 0;
    }

    int TableOptions() {
        r_.Next();
        for (;;) {
            if (r_.kind == TOKEN_DELIMITER) {
                if (r_.Next() != TOKEN_NONE) return Syntax(q_);
                return 0;
            }
            if (r_.Is("FILESIZE")) {
                r_.Next();
                if (r_.IsEquals()) r_.Next();
                if (!IsInteger(r_.kind)) return Syntax(q_);
                t_.filesize = std::strtoull(r_.Text().c_str(), nullptr, 10);
            } else if (r_.Is("DATA")) {
                r_.Next();
                if (!r_.Is("DIRECTORY")) return Syntax(q_);
                if (int rc = OptionText(t_.directory, false)) return rc;
                t_.has_directory = true;
            } else if (r_.Is("COMMENT")) {
                if (int rc = OptionText(t_.comment, true)) return rc;
                t_.has_comment = true;
            } else {
                return Syntax(q_);
            }
            if (r_.Next() == TOKEN_COMMA) r_.Next();
        }
    }

    OVQL_QUERY* q_;
    OVQL* ovql_;
    OvqlReader r_;
    CreateTable& t_;
    std::string constraint_;
    int constraint_index_ = -1;
    bool foreign_seen_ = false;
};

// ---------------------------------------------------------------- run

// The checks that keep the block loadable: names, widths and AUTO_INCREMENT.
bool CheckDefinition(OVQL_QUERY* q, CreateTable& t) {
    OVQL* ovql = q->ovql;
    auto bad_name = [&](std::string const& name) {
        char c = BadChar(name);
        if (!c) return false;
        Fail(ovql, 1019, "invalid character '%c' in table, index or column name '%s'", c, name.c_str());
        return true;
    };
    if (bad_name(t.name)) return false;
    for (uint32_t i = 0; i < q->create_fields.count; ++i) {
        CreateField& f = q->create_fields[i];
        if (bad_name(f.name)) return false;
        // The loader puts a hidden column of that name first in every table.
        if (strcasecmp(f.name, kOvqlKeyName) == 0)
            return Fail(ovql, 1019, "column name %s is reserved in table %s", f.name, t.name.c_str()), false;
        uint64_t lo = 0, hi = UINT64_MAX;
        switch (f.type) {
        case OVQL_TYPE_STRING:
            if (f.width == 0) {
                f.width = f.display = 1;
                f.size = 3;
            }
            lo = 1, hi = 255;
            break;
        case OVQL_TYPE_VAR_STRING: lo = 1, hi = 32500; break;
        case OVQL_TYPE_BLOB: hi = 32500; break;
        case OVQL_TYPE_TINY_BLOB: hi = 255; break;
        case OVQL_TYPE_DECIMAL: lo = 1; break;
        case OVQL_TYPE_TINY: lo = 1, hi = 4; break;
        case OVQL_TYPE_SHORT: lo = 1, hi = 6; break;
        case OVQL_TYPE_LONG: lo = 1, hi = 11; break;
        case OVQL_TYPE_INT24: lo = 1, hi = 8; break;
        case OVQL_TYPE_YEAR: lo = 4, hi = 4; break;
        default: break;
        }
        if (f.width < lo || f.width > hi)
            return Fail(ovql, 1019, "invalid width %llu for column '%s'", (unsigned long long)f.width, f.name), false;
        if (f.autoinc && !(f.key == 0 && t.key_count == 1))
            return Fail(ovql, 1019, "auto increment column %s must be the only key column of table %s", f.name,
                        t.name.c_str()),
                   false;
    }
    for (CreateIndex const& x : t.indexes)
        if (!x.primary && bad_name(x.name)) return false;
    return true;
}

// The names of an index's key entries, in order.
std::vector<std::string> Entries(OVQL_QUERY* q, CreateIndex const& x) {
    std::vector<std::string> out;
    if (x.type == INDEX_FULLTEXT) out.push_back("word");
    for (uint32_t c : x.columns) out.push_back(q->create_fields[c].name);
    for (uint32_t c : x.appended) out.push_back(q->create_fields[c].name);
    return out;
}

bool SameEntries(std::vector<std::string> const& a, std::vector<std::string> const& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (strcasecmp(a[i].c_str(), b[i].c_str()) != 0) return false;
    return true;
}

// The key columns in key order.
std::vector<uint32_t> KeyColumns(OVQL_QUERY* q, CreateTable const& t) {
    std::vector<uint32_t> key(size_t(t.key_count), 0);
    for (uint32_t i = 0; i < q->create_fields.count; ++i)
        if (q->create_fields[i].key >= 0) key[size_t(q->create_fields[i].key)] = i;
    return key;
}

void MarkDuplicates(OVQL_QUERY* q, CreateTable& t) {
    std::vector<std::string> key;
    for (uint32_t c : KeyColumns(q, t)) key.push_back(q->create_fields[c].name);
    std::vector<std::vector<std::string>> entries;
    for (CreateIndex const& x : t.indexes) entries.push_back(Entries(q, x));
    for (size_t i = 0; i < t.indexes.size(); ++i) {
        CreateIndex& x = t.indexes[i];
        if (x.primary) continue;
        if (SameEntries(entries[i], key)) x.unwritten = true;
        for (size_t j = 0; j < t.indexes.size(); ++j) {
            CreateIndex const& y = t.indexes[j];
            if (j == i || y.primary) continue;
            if (x.type != INDEX_FOREIGN && y.type == INDEX_FOREIGN && SameEntries(entries[i], entries[j]))
                x.unwritten = true;
        }
    }
}

// Record and key lengths and the organisation letter of the table and of each index.
bool Lengths(OVQL_QUERY* q, CreateTable& t) {
    OVQL* ovql = q->ovql;
    t.keylen = t.reclen = 0;
    t.large = false;
    for (uint32_t i = 0; i < q->create_fields.count; ++i) {
        CreateField const& f = q->create_fields[i];
        if (f.key >= 0) {
            if (IsLargeType(f.type))
                return Fail(ovql, 1012, "column %s.%s type not allowed in key", t.name.c_str(), f.name), false;
            t.keylen += KeyWidth(f);
        } else {
            t.reclen += RecordWidth(f, &t.large);
        }
    }
    if (t.keylen > kMaxKey) return Fail(ovql, 1012, "key length > %llu for table %s", (unsigned long long)kMaxKey, t.name.c_str()), false;
    // fcreate is given the record length + 1; the file layer adds one more byte.
    if (t.keylen + t.reclen + 2 > kMaxRecord)
        return Fail(ovql, 1012, "record length > %llu for table %s", (unsigned long long)kMaxRecord, t.name.c_str()), false;
    t.letter = 'i';
    if (t.key_count == 1 && !t.large) {
        CreateField const& f = q->create_fields[KeyColumns(q, t)[0]];
        if (f.ctype == CONST_INT || f.ctype == CONST_LONG) t.letter = 'd';
    }
    // A direct file's record that begins with byte 0 is an empty slot: the rows of a table
    // without data columns hold an empty text item, and the record has room for it.
    if (t.letter == 'd' && t.reclen == 0) t.reclen = 2;
    for (CreateIndex& x : t.indexes) {
        if (x.primary || x.unwritten) continue;
        x.keylen = x.type == INDEX_FULLTEXT ? 24 : 0;
        for (uint32_t c : x.columns) {
            CreateField const& f = q->create_fields[c];
            if (IsLargeType(f.type) && (x.type != INDEX_FULLTEXT || f.blob))
                return Fail(ovql, 1012, "column %s.%s type not allowed in index %s key", t.name.c_str(), f.name,
                            x.name.c_str()),
                       false;
            if (x.type != INDEX_FULLTEXT) x.keylen += KeyWidth(f);
        }
        for (uint32_t c : x.appended) x.keylen += KeyWidth(q->create_fields[c]);
        if (x.keylen > kMaxKey)
            return Fail(ovql, 1012, "key length > %llu for index %s", (unsigned long long)kMaxKey, x.name.c_str()), false;
        x.reclen = t.letter == 'd' ? (t.keylen < 7 ? 4 : 10) : t.keylen + 3;
    }
    return true;
}

std::string TypeText(CreateField const& f) {
    char text[96];
    char const* u = f.unsign ? "U" : "";
    char const* z = f.zerofill ? "0" : "";
    unsigned long w = (unsigned long)f.width;
    switch (f.type) {
    case OVQL_TYPE_DECIMAL:
        std::snprintf(text, sizeof text, "DECIMAL%s%s(%lu,%d,%lu)", u, z, w, int(f.decimals),
                      (unsigned long)KeyWidth(f));
        break;
    case OVQL_TYPE_TINY: std::snprintf(text, sizeof text, "TINYINT%s%s(%lu)", u, z, w); break;
    case OVQL_TYPE_SHORT: std::snprintf(text, sizeof text, "SMALLINT%s%s(%lu)", u, z, w); break;
    case OVQL_TYPE_LONG: std::snprintf(text, sizeof text, "INTEGER%s%s(%lu)", u, z, w); break;
    case OVQL_TYPE_INT24: std::snprintf(text, sizeof text, "MEDIUMINT%s%s(%lu)", u, z, w); break;
    case OVQL_TYPE_TIMESTAMP:
        std::snprintf(text, sizeof text, "%sTIMESTAMP(%d)", f.on_update ? "U" : f.on_insert ? "I" : "", int(f.decimals));
        break;
    case OVQL_TYPE_DATE: return "DATE";
    case OVQL_TYPE_TIME: std::snprintf(text, sizeof text, "TIME(%d)", int(f.decimals)); break;
    case OVQL_TYPE_DATETIME: std::snprintf(text, sizeof text, "DATETIME(%d)", int(f.decimals)); break;
    case OVQL_TYPE_YEAR: return "YEAR";
    case OVQL_TYPE_TINY_BLOB:
    case OVQL_TYPE_BLOB: {
        char const* word = f.type == OVQL_TYPE_BLOB ? (f.blob ? "BLOB" : "TEXT") : (f.blob ? "TINYBLOB" : "TINYTEXT");
        if (w == 0) return word;
        std::snprintf(text, sizeof text, "%s(%lu)", word, w);
        break;
    }
    case OVQL_TYPE_VAR_STRING: std::snprintf(text, sizeof text, "%s(%lu)", f.blob ? "VARBINARY" : "VARCHAR", w); break;
    case OVQL_TYPE_STRING: std::snprintf(text, sizeof text, "%s(%lu)", f.blob ? "BINARY" : "CHAR", w); break;
    case OVQL_TYPE_DATE4: return "DATE4";
    case OVQL_TYPE_DATE2: return "DATE2";
    case OVQL_TYPE_DATEI4: return "DATEI4";
    case OVQL_TYPE_DATEI2: return "DATEI2";
    case OVQL_TYPE_DATELOCAL: return "DATELOCAL";
    case OVQL_TYPE_DATEDAYS: return "DATEDAYS";
    default: return "";
    }
    return text;
}

std::string Quoted(std::string const& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

// The table's block, from its leading empty line on.
std::string Block(OVQL_QUERY* q, CreateTable const& t) {
    std::string out = "\ntable\t" + t.name + "\t" + t.path;
    if (t.has_comment) out += "\t" + t.comment;
    out += "\n";
    for (uint32_t c : KeyColumns(q, t)) {
        CreateField const& f = q->create_fields[c];
        PrintSchemaField(out, f.autoinc ? "keyauto" : "key", f, t.default_string[c]);
    }
    for (uint32_t i = 0; i < q->create_fields.count; ++i)
        if (q->create_fields[i].key < 0) PrintSchemaField(out, "data", q->create_fields[i], t.default_string[i]);
    for (CreateIndex const& x : t.indexes) {
        if (x.primary) continue;
        if (!x.unwritten) {
            out += x.type == INDEX_UNIQUE ? "indexu" : x.type == INDEX_FULLTEXT ? "indext" : "index";
            out += "\t" + x.name + "\t" + x.path;
            for (uint32_t c : x.columns) out += std::string("\t") + q->create_fields[c].name;
            if (x.type != INDEX_FULLTEXT)
                for (uint32_t c : x.appended) out += std::string("\t") + q->create_fields[c].name;
            out += "\n";
        }
        if (x.type == INDEX_FOREIGN) {
            out += "foreign\t" + x.name + "\t" + x.parent + "\t" + ActionWord(x.on_delete) + "\t" + ActionWord(x.on_update);
            for (size_t c = 0; c < x.columns.size(); ++c)
                out += std::string("\t") + q->create_fields[x.columns[c]].name + "->" + x.parent_columns[c];
            out += "\n";
        }
    }
    return out;
}

// Removes the files this statement made.
void RemoveFiles(std::vector<std::string> const& made) {
    int saved = errno;
    for (std::string const& path : made) {
        try {
            ovrin::c_unlink(path.c_str());
        } catch (int) {
        }
    }
    errno = saved;
}

// Refuses a new table's file whose path a file already holds. A table or index file (whole, or
// half of a keyed pair: table says which) that no table of the database names is most likely what
// an interrupted CREATE or DROP TABLE left behind, and the message says so, since nothing else
// will ever remove it.
bool InTheWay(OVQL* ovql, std::string const& path, bool table) {
    PhysCatalog const* c = ovql->catalog;
    bool used = !table;
    for (uint32_t i = 0; c && i < c->count && !used; ++i) {
        PhysTable const& t = c->tables[i];
        used = t.file && path == t.file;
        for (uint32_t j = 0; j < t.indexes.count && !used; ++j) used = t.indexes[j].file && path == t.indexes[j].file;
    }
    if (used || !c) return Fail(ovql, 1019, "file %s already exists", path.c_str()), false;
    // Another database's live file is no leftover: the advice to remove it would lose its data.
    std::string other = _ovql_DatabaseUsing(path, c->name);
    if (!other.empty())
        return Fail(ovql, 1019, "file %s already exists: database %s uses it", path.c_str(), other.c_str()), false;
    return Fail(ovql, 1019,
                "file %s already exists and no table of database %s uses it: if an interrupted CREATE or DROP TABLE "
                "left it, it may be removed",
                path.c_str(), c->name ? c->name : ""),
           false;
}

// Makes one table or index file of the organisation the mode's letter names. The file is only
// made, not opened: opening it would probe and map what nothing reads before the table's first
// use.
bool MakeFile(OVQL* ovql, std::string const& path, char letter, uint64_t reclen, uint64_t keylen,
              std::vector<std::string>& made) {
    ovrin::t_FileOrg org = letter == 'd' ? ovrin::ORG_DIRECT : ovrin::ORG_KEYED;
    errno = 0;
    int code;
    try {
        code = ovrin::t_Create(path.c_str(), org, int(reclen), int(keylen));
    } catch (int thrown) {
        code = thrown;
    }
    // Half of a keyed file's pair, left alone, is not seen by the path check.
    if (code == EEXIST) return InTheWay(ovql, path, true);
    if (code) {
        OVQL_ERROR(1011, ovql, _ovql_TableFileErrorText(code, path.c_str()).c_str());
        return false;
    }
    made.push_back(path);
    return true;
}

// The database whose schema file at path is gone: DROP DATABASE took it, most likely while the
// statement waited for its lock. The statement must not make it anew: the database is no more,
// and the catalogue goes with it. Always false.
bool SchemaGone(OVQL* ovql, std::string const& path) {
    std::string name = ovql->catalog && ovql->catalog->name ? ovql->catalog->name : "";
    std::string text = "no active database: schema file " + path + " of database " + name +
                       " is gone (the database was dropped), nothing made";
    _ovql_UnloadSchema(ovql);
    OVQL_ERROR(1012, ovql, text.c_str());
    return false;
}

// The error of the schema file at path, named.
bool SchemaError(OVQL* ovql, std::string const& path, int code) {
    std::string why = code == ELOOP    ? "a symbolic link, not followed"
                      : code == EINVAL ? "not a regular file"
                                       : _ovql_FileErrorText(code);
    std::string text = "schema file " + path + ": " + why;
    OVQL_ERROR(1011, ovql, text.c_str());
    return false;
}

// Whether the statement may add to the database's schema file at path, looked at before
// anything is made for the table: it must be there and be the user's, or the user root. False
// after the error.
bool MayAdd(OVQL* ovql) {
    std::string const path = _ovql_SchemaPath(ovql->catalog->name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? SchemaGone(ovql, path) : SchemaError(ovql, path, errno);
    return _ovql_SchemaOwnerOrRoot(ovql, path, st);
}

}  // namespace

// ---------------------------------------------------------------- shared helpers

std::string _ovql_SchemaFile(char const* database) { return std::string("/ovql/") + database + ".schema:s"; }

std::string _ovql_SchemaFolder() {
    CBString converted = ovrin::t_ovrin_fn_2_linux_fn_utf8("/ovql:s");
    bool found = errno == 0 && !converted.empty();
    std::string path = found ? converted.c_str() : "/home/" + std::string(ovrin::scr.sMaster.c_str()) + "/disks/s/ovql";
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string _ovql_SchemaRefusal(std::string const& path, int need) {
    // The names of drive s need its folder readable; then every folder down to the path.
    std::string folder = _ovql_SchemaFolder();
    std::string why = ovrin::t_AccessRefusal(folder.substr(0, folder.rfind('/')), R_OK | X_OK);
    return why.empty() ? ovrin::t_AccessRefusal(path, need) : why;
}

std::string _ovql_SchemaErrorText(int code, std::string const& path, int need) {
    if (code == ENODEV || code == EACCES) {
        std::string why = _ovql_SchemaRefusal(path, need);
        if (!why.empty()) return why;
        // A drive that is no folder at all: what the user meets is a missing file.
        std::string folder = _ovql_SchemaFolder();
        struct stat st {};
        if (code == ENODEV && ::stat(folder.substr(0, folder.rfind('/')).c_str(), &st) != 0 && errno == ENOENT)
            code = ENOENT;
    }
    return _ovql_FileErrorText(code) + (code == ENOENT ? _ovql_MissingDrivesText() : std::string());
}

std::string _ovql_MissingDrivesText() {
    // A clerk reaches his master's drives through /home/<account>/disks, which his programs make
    // at their start only when b_account names his account, in a home folder of his own: without
    // either, the system's text speaks only of a missing file.
    std::string folder = _ovql_SchemaFolder();
    std::string drive = folder.substr(0, folder.rfind('/'));
    std::string disks = drive.substr(0, drive.rfind('/'));
    std::string home = disks.substr(0, disks.rfind('/'));
    struct stat st {};
    if (home.rfind("/home/", 0) != 0 || disks.size() != home.size() + 6 || ::lstat(disks.c_str(), &st) == 0 ||
        errno != ENOENT)
        return std::string();
    const char* account = std::getenv("b_account");
    if (!account || !*account)
        return " (there is no " + disks + ": b_account is not set, and a program makes the account's drives, or " +
               "the link to its master's, only when b_account names the account)";
    if (::stat(home.c_str(), &st) != 0)
        return " (there is no " + disks + ": the account has no home folder " + home + " for a program to make its " +
               "drives, or the link to its master's, in)";
    return " (there is no " + disks + ")";
}

std::string _ovql_FileErrorText(int code) {
    if (code < 1000) return std::strerror(code);
    std::string text = ovrin::t_strerror(code).c_str();
    if (code != 1023) return text;
    // A lock met: its holder as the system names it, with its session slot when it has one.
    while (!text.empty() && text.back() == ' ') text.pop_back();
    int const holder = ovrin::t_TakeLockHolder();
    int const slot = holder > 0 ? ovrin::t_FindPid(holder) : 0;
    if (holder <= 0) return text + " by another process";
    return text + " by process " + std::to_string(holder) + (slot > 0 ? " (pid " + std::to_string(slot) + ")" : "");
}

std::string _ovql_TableFileErrorText(int code, char const* path) {
    std::string text = std::string("file ") + path + ": " + _ovql_FileErrorText(code);
    // Started in a folder on no drive, a name without a drive finds none, which the system's
    // text alone leaves the user to guess.
    if (code == ENODEV && !std::strchr(path, ':')) text += " (table files are looked for from the current folder's drive)";
    return text;
}

bool _ovql_SameFile(int fd, char const* path, struct stat* open) {
    struct stat own {}, named {};
    if (!open) open = &own;
    return ::fstat(fd, open) == 0 && ::stat(path, &named) == 0 && open->st_dev == named.st_dev &&
           open->st_ino == named.st_ino;
}

void _ovql_ReloadSchema(OVQL* ovql) {
    if (!ovql->catalog) return;
    std::string name = ovql->catalog->name;
    uint32_t error = ovql->error;
    char message[sizeof ovql->message];
    std::memcpy(message, ovql->message, sizeof message);
    _ovql_UnloadSchema(ovql);
    _ovql_LoadSchema(ovql, name.c_str());
    if (error) {
        ovql->error = error;
        std::memcpy(ovql->message, message, sizeof message);
    }
}

void PrintSchemaField(std::string& out, char const* kind, CreateField const& f, bool default_string) {
    std::string type = TypeText(f);
    if (type.empty()) {
        std::printf("PrintSchemaField error\n");
        return;
    }
    out += kind;
    out += "\t";
    out += f.name;
    out += "\t";
    size_t n = std::strlen(f.name);
    for (size_t limit : {32, 24, 16, 8})
        if (n < limit) out += "\t";
    out += type;
    out += "\t";
    out += f.notnull ? "NOT NULL" : "NULL\t";
    out += "\t";
    std::string def = f.def ? f.def : "";
    bool is_null = !default_string && strcasecmp(def.c_str(), "NULL") == 0;
    if (is_null) {
        // The loader takes only this spelling for no default.
        def = "NULL";
    } else if (f.type == OVQL_TYPE_STRING || f.type == OVQL_TYPE_VAR_STRING || (!def.empty() && def[0] == '\'')) {
        def = Quoted(def);
    }
    std::string comment = f.comment ? f.comment : "";
    // Runs of TABs are one separator to the loader: an empty default would hand it the comment.
    if (def.empty() && !comment.empty()) def = "NULL";
    out += def;
    out += "\t";
    out += comment;
    out += "\n";
}

bool CheckFileExistence(OVQL_QUERY* q, std::string& path, char const* directory, char const* name, char const* type) {
    OVQL* ovql = q->ovql;
    if (!directory) {
        path = std::string(name) + "." + type;
    } else if (!*directory || std::strcmp(directory, "/") == 0) {
        path = std::string(directory) + name + "." + type;
    } else {
        OvLocation where{};
        int16_t status = 0;
        if (!_locate(directory, &where, &status))
            return Fail(ovql, 1019, "directory or library %s not found", directory), false;
        std::string dir = directory;
        std::string suffix;
        size_t colon = dir.rfind(':');
        if (colon != std::string::npos) {
            suffix = dir.substr(colon, 2);
            dir.erase(colon);
        }
        if (where.org == ovrin::ORG_FOLDER) {
            if (!dir.empty() && dir.back() == '/') dir.pop_back();
            path = dir + "/" + name + "." + type + suffix;
        } else if (where.org == ovrin::ORG_LIBRARY) {
            path = dir + "." + name + suffix;
        } else {
            return Fail(ovql, 1019, "%s is not a directory or library", directory), false;
        }
    }
    bool exists = false;
    try {
        exists = ovrin::c_access(path.c_str(), 0) == 0;
    } catch (int) {
    }
    if (!exists) return true;
    OvLocation found{};
    OvLocation const* kind = _locate(path.c_str(), &found, nullptr);
    bool table = kind && (kind->org == ovrin::ORG_KEYED || kind->org == ovrin::ORG_INDEXED ||
                          kind->org == ovrin::ORG_DIRECT || kind->org == ovrin::ORG_RANDOM);
    return InTheWay(ovql, path, table);
}

// ---------------------------------------------------------------- statements

namespace {

// The account's folder of schema files is missing: the user is told where it belongs, as a path
// to make, and who may make it when the disks are another account's. A folder on the way that
// the user may not enter is named instead, with whose it is.
std::string MissingSchemaFolder(int code) {
    std::string master = ovrin::scr.sMaster.c_str();
    std::string path = _ovql_SchemaFolder();
    std::string head = "folder " + path + " of the schema files: ";
    std::string why = _ovql_SchemaRefusal(path, W_OK | X_OK);
    if (!why.empty()) return head + why;
    std::string text = head + _ovql_SchemaErrorText(code, path, W_OK | X_OK) + " (it must be made first";
    if (!master.empty() && !ovrin::scr.sAccount.caselessEqual(ovrin::scr.sMaster))
        text += ", by the account " + master + ", whose disks these are, or by root";
    return text + ")";
}

}  // namespace

bool _ovql_RunCreateDatabase(OVQL_QUERY* q, char const* name, bool if_not_exists) {
    OVQL* ovql = q->ovql;
    if (FindDatabase(name)) {
        if (if_not_exists) return true;
        return Fail(ovql, 1019, "database %s already defined", name), false;
    }
    errno = 0;
    std::string const path = _ovql_SchemaPath(name);
    // The folder is the group's: nothing found under the name is opened or followed. The schema
    // steers every statement run on the database, so only its owner may write it; the others
    // read it as the umask lets them.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        int code = errno ? errno : EIO;
        // Nothing makes the account's folder of schema files but its owner: when it is missing,
        // that folder is what to mend, not the file.
        bool folder = false;
        if (code == ENOENT || code == ENODEV || code == EACCES) {
            try {
                folder = ovrin::c_access("/ovql:s", 0) != 0;
            } catch (int) {
                folder = true;
            }
        }
        if (folder) return OVQL_ERROR(1011, ovql, MissingSchemaFolder(code).c_str()), false;
        std::string text = "schema file " + path + " of database " + name + ": ";
        text += _ovql_SchemaErrorText(code, _ovql_SchemaFolder(), W_OK | X_OK);
        return OVQL_ERROR(1011, ovql, text.c_str()), false;
    }
    std::string text = std::string("base ") + name + "\n\n";
    int code = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) ? 0 : (errno ? errno : EIO);
    if (!code && ::fsync(fd) != 0) code = errno;
    ::close(fd);
    if (code) {
        ::unlink(path.c_str());
        return OVQL_ERROR(1011, ovql, _ovql_FileErrorText(code).c_str()), false;
    }
    return true;
}

int ParseCreate(OVQL_QUERY* q, char* text) {
    OVQL* ovql = q->ovql;
    _ovql_Error0Msg(ovql);
    OvqlReader r{q, text};
    r.Next();
    if (r.Is("TABLE")) return ParseCreateTable(q, const_cast<char*>(r.cursor));
    if (r.Is("TRIGGER")) return ParseCreateTrigger(q, const_cast<char*>(r.cursor));
    if (!r.Is("DATABASE") && !r.Is("SCHEMA")) return Syntax(q);
    bool if_not_exists = false;
    r.Next();
    if (r.Is("IF")) {
        r.Next();
        if (!r.Is("NOT")) return Syntax(q);
        r.Next();
        if (!r.Is("EXISTS")) return Syntax(q);
        if_not_exists = true;
        r.Next();
    }
    if (!IsName(r.kind)) return Syntax(q);
    std::string name = r.Bare();
    r.Next();
    if (r.kind != TOKEN_DELIMITER || r.Next() != TOKEN_NONE) return Syntax(q);
    // The name becomes part of a file name.
    if (char c = BadChar(name)) return Fail(ovql, 1019, "invalid character '%c' in database name '%s'", c, name.c_str());
    _ovql_RunCreateDatabase(q, name.c_str(), if_not_exists);
    return int(ovql->error);
}

int ParseCreateTable(OVQL_QUERY* q, char* text) {
    OVQL* ovql = q->ovql;
    _ovql_Error0Msg(ovql);
    if (!ovql->catalog) return OVQL_ERROR(1012, ovql, "no active database");
    CreateTable table;
    CreateParser parser(q, text, table);
    parser.Parse();
    _ovql_RunCreateTable(q, &table);
    return int(ovql->error);
}

bool _ovql_CheckIndexesUniqueness(OVQL_QUERY* q, CreateTable* t) {
    for (CreateIndex& x : t->indexes) {
        if (x.primary || x.type == INDEX_UNIQUE) continue;
        x.appended.clear();
        for (uint32_t i = 0; i < q->create_fields.count; ++i) {
            if (q->create_fields[i].key < 0) continue;
            bool held = false;
            for (uint32_t c : x.columns) held = held || strcasecmp(q->create_fields[c].name, q->create_fields[i].name) == 0;
            if (!held) x.appended.push_back(i);
        }
    }
    return true;
}

bool _ovql_RunCreateTable(OVQL_QUERY* q, CreateTable* t) {
    OVQL* ovql = q->ovql;
    // Nothing has changed the schema file yet, so the catalogue is still the file's.
    if (ovql->error) return false;
    if (t->exists) {
        if (t->if_not_exists) return true;
        return Fail(ovql, 1019, "table %s already defined", t->name.c_str()), false;
    }
    if (!t->primary) return Fail(ovql, 1019, "no primary key defined for table %s", t->name.c_str()), false;
    // Each file is looked for on two drives, made, and opened on the way: its name, its drive and
    // the user file need looking at once for all of that.
    ovrin::CNameScope names;
    if (!CheckDefinition(q, *t)) return false;
    if (!_ovql_CheckIndexesUniqueness(q, t)) return false;
    MarkDuplicates(q, *t);
    if (!Lengths(q, *t)) return false;

    // Only the schema's owner or root adds to it: nothing is made for a table it would refuse.
    if (!MayAdd(ovql)) return false;

    char const* dir = t->has_directory ? t->directory.c_str() : nullptr;
    for (CreateIndex& x : t->indexes)
        if (!x.primary && !CheckFileExistence(q, x.path, dir, x.name.c_str(), "index")) return false;
    if (!CheckFileExistence(q, t->path, dir, t->name.c_str(), "data")) return false;

    std::string block = Block(q, *t);
    for (size_t at = 0; at < block.size();) {
        size_t end = block.find('\n', at);
        if (end - at > kSchemaLine) return Fail(ovql, 1019, "schema line too long for table %s", t->name.c_str()), false;
        at = end + 1;
    }

    std::vector<std::string> made;
    if (!MakeFile(ovql, t->path, t->letter, t->reclen + 1, t->keylen, made))
        return false;
    // Made with the table, the files beside it have the bits of the table's writers before
    // anyone writes: whoever writes first, under whatever umask, finds them so. They go with the
    // data file when that is removed. Something else under their names refuses the table.
    std::string const taken = _ovql_MakeSideFiles(t->path.c_str());
    if (!taken.empty()) {
        RemoveFiles(made);
        return Fail(ovql, 1019, "%s", taken.c_str()), false;
    }
    for (CreateIndex const& x : t->indexes) {
        if (x.primary || x.unwritten) continue;
        if (!MakeFile(ovql, x.path, 'i', x.reclen, x.keylen, made)) {
            RemoveFiles(made);
            return false;
        }
    }
    std::string const schema = _ovql_SchemaPath(ovql->catalog->name);
    std::string const* written = nullptr;
    bool const done = _ovql_AppendSchema(ovql, ovql->catalog->name, block, &written);
    if (!done) {
        RemoveFiles(made);
        // DROP DATABASE took the schema, most likely while the statement waited for its lock.
        struct stat st {};
        if (::lstat(schema.c_str(), &st) != 0 && errno == ENOENT) SchemaGone(ovql, schema);
        return false;
    }
    // The file is the text the catalogue was read from with the block after it: the block's
    // table is added in place.
    if (!written || !_ovql_PatchAppended(ovql, block)) _ovql_ReloadSchema(ovql);
    return ovql->error == 0;
}
