// Triggers at run time: the stored statement text of a table's trigger, its new. and old.
// references filled with the values of the record being written or deleted, runs on the same
// handle while the firing statement waits; a failing trigger stops the firing statement.
#include <strings.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "ovql/catalog.h"
#include "ovql/engine.h"
#include "ovql/indexes.h"
#include "ovql/textutil.h"

int RunTriggerQuery(OVQL_QUERY* query, char const* text);

namespace {

// Triggers that fire triggers nest on the process's stack; a trigger that writes its own table
// would fire itself until the stack runs out.
constexpr int kMaxNesting = 16;
int gNesting = 0;
// A delete trigger's old. values are the record being deleted, which its cells hold.
bool gDeleting = false;

bool IsText(ConstantType t) { return t == CONST_STRING || t == CONST_BLOB; }

// The statements of a trigger body, split at the ';' that stand outside quotes (a backslash
// escapes the next character inside them), so that no value filled in later can end one.
std::vector<std::string> Statements(char const* text) {
    std::vector<std::string> out;
    std::string current;
    char quote = 0;
    for (char const* p = text; *p; ++p) {
        char c = *p;
        if (quote) {
            current += c;
            if (c == '\\' && p[1]) current += *++p;
            else if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"' || c == '`') quote = c;
        if (c == ';') {
            out.push_back(current);
            current.clear();
            continue;
        }
        current += c;
    }
    out.push_back(current);
    // Blank pieces (the one after the last ';') hold no statement.
    std::vector<std::string> kept;
    for (std::string& s : out)
        if (s.find_first_not_of(" \t\r\n") != std::string::npos) kept.push_back(std::move(s));
    return kept;
}

// Appends a column's value as a statement writes it: NULL, a number, or a quoted escaped text.
bool AppendValue(OVQL_QUERY* q, Constant const* value, std::string& out) {
    if (!value || value->type == CONST_NULL) {
        out += "NULL ";
        return true;
    }
    if (value->type == CONST_INT || value->type == CONST_LONG) {
        char number[24];
        char* end = std::to_chars(number, number + sizeof number, long(value->l)).ptr;
        out.append(number, size_t(end - number));
        out += ' ';
        return true;
    }
    if (value->type == CONST_DOUBLE) {
        Constant copy = *value;
        if (!_ovql_ToString(q, &copy)) return false;
        out.append(copy.s ? copy.s : "", copy.length);
        out += ' ';
        _ovql_FreeValue(&copy);
        return true;
    }
    if (!IsText(value->type)) {
        out += "NULL ";
        return true;
    }
    char* escaped = _ovql_Escape(value->s ? value->s : "", value->s ? value->length : 0);
    if (!escaped) return OVQL_ERROR(1001, q->ovql), false;
    out += '\'';
    out += escaped;
    out += "' ";
    std::free(escaped);
    return true;
}

// A statement of a body cut once into what each firing needs: the text between references as it
// is written out (its words taken at single spaces, each followed by one space) and the new. and
// old. references it stands between.
struct Reference {
    std::string before;  // the words up to the reference
    std::string column;
    bool fresh;          // new., else old.
};
struct Cut {
    bool allowed;
    std::vector<Reference> references;
    std::string tail;    // the words after the last reference, and the ';'
};

// A trigger's stored text as it runs: split, checked and cut into words once. Kept by the text
// itself, so that a trigger dropped, created or replaced (by this handle or after a reload of the
// catalogue) runs from its new text; the column of a reference is still looked up at each firing,
// in whichever table the firing statement writes.
struct Body {
    std::vector<std::string> statements;
    std::vector<Cut> cuts;
};

bool Allowed(std::string const& statement);

Cut CutStatement(std::string const& statement) {
    Cut cut{Allowed(statement), {}, {}};
    std::string words;
    size_t at = 0;
    while (at <= statement.size()) {
        size_t end = statement.find(' ', at);
        if (end == std::string::npos) end = statement.size();
        std::string word = statement.substr(at, end - at);
        at = end + 1;
        if (word.empty()) continue;
        bool fresh = strncasecmp(word.c_str(), "new.", 4) == 0;
        if (!fresh && strncasecmp(word.c_str(), "old.", 4) != 0) {
            words += word;
            words += ' ';
            continue;
        }
        cut.references.push_back({std::move(words), word.substr(4), fresh});
        words.clear();
    }
    cut.tail = std::move(words);
    cut.tail += ';';
    return cut;
}

// The bodies met so far; a process holds few triggers, and a handle that keeps creating new
// ones starts the set afresh rather than let it grow.
constexpr size_t kMaxBodies = 256;

Body const& BodyOf(char const* text) {
    static std::unordered_map<std::string, Body> bodies;
    auto found = bodies.find(text);
    if (found != bodies.end()) return found->second;
    if (bodies.size() >= kMaxBodies) bodies.clear();
    Body body;
    body.statements = Statements(text);
    for (std::string const& s : body.statements) body.cuts.push_back(CutStatement(s));
    return bodies.emplace(text, std::move(body)).first->second;
}

// One statement of the body with its references filled: a reference names a column of the
// statement's first table.
bool Build(OVQL_QUERY* q, Cut const& cut, std::string& out) {
    PhysTable* target = q->tables.count ? q->tables[0].ptable : nullptr;
    for (Reference const& r : cut.references) {
        out += r.before;
        PhysField* column = target ? _ovql_FindPhysField(q->ovql, target, r.column.c_str()) : nullptr;
        // An unknown name leaves no error behind: it only stands for NULL.
        if (!column) _ovql_Error0Msg(q->ovql);
        Constant const* value = column ? (r.fresh || gDeleting ? &column->value : &column->previous) : nullptr;
        if (!AppendValue(q, value, out)) return false;
    }
    out += cut.tail;
    return true;
}

// A statement a trigger may run: the verbs CREATE TRIGGER lets a body begin with.
bool Allowed(std::string const& statement) {
    size_t a = statement.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return false;
    for (char const* verb : {"INSERT", "UPDATE", "DELETE"})
        if (strncasecmp(statement.c_str() + a, verb, 6) == 0 &&
            (statement.size() == a + 6 || std::strchr(" \t\r\n", statement[a + 6])))
            return true;
    return false;
}

// The firing statement's column cells, kept while the trigger's statements run over the same
// catalogue columns.
struct SavedCells {
    struct Cell {
        PhysField* field;
        Constant value;
        Constant previous;
    };
    std::vector<Cell> cells;

    static bool Copy(Constant const& from, Constant& to) {
        to = from;
        if (!IsText(from.type)) {
            to.capacity = 0;
            return true;
        }
        size_t n = from.s ? from.length : 0;
        to.s = static_cast<char*>(OvqlMalloc(n + 1));
        if (!to.s) return false;
        if (n) std::memcpy(to.s, from.s, n);
        to.s[n] = '\0';
        to.capacity = n + 1;
        return true;
    }
    bool Save(OVQL_QUERY* q) {
        for (uint32_t i = 0; i < q->tables.count; ++i) {
            PhysTable* pt = q->tables[i].ptable;
            if (!pt) continue;
            for (uint32_t j = 0; j < pt->fields.count; ++j) {
                PhysField* f = &pt->fields[j];
                Cell c{f, {}, {}};
                if (!Copy(f->value, c.value)) return false;
                if (!Copy(f->previous, c.previous)) {
                    _ovql_FreeValue(&c.value);
                    return false;
                }
                cells.push_back(c);
            }
        }
        return true;
    }
    // Puts the cells back, the copies then owned by the columns.
    void Restore() {
        for (Cell& c : cells) {
            _ovql_FreePhysString(&c.field->value);
            _ovql_FreePhysString(&c.field->previous);
            c.field->value = c.value;
            c.field->previous = c.previous;
        }
        cells.clear();
    }
    ~SavedCells() {
        for (Cell& c : cells) {
            _ovql_FreeValue(&c.value);
            _ovql_FreeValue(&c.previous);
        }
    }
};

}  // namespace

int RunTriggerQuery(OVQL_QUERY* q, char const* text) {
    OVQL* ovql = q->ovql;
    std::vector<std::string> built;
    try {
        Body const& body = BodyOf(text ? text : "");
        for (size_t i = 0; i < body.statements.size(); ++i) {
            // Nothing in the language gives another verb a meaning inside a trigger.
            if (!body.cuts[i].allowed) return OVQL_ERROR(1000, ovql, body.statements[i].c_str());
            std::string out;
            out.reserve(512);
            if (!Build(q, body.cuts[i], out)) return int(ovql->error);
            built.push_back(std::move(out));
        }
    } catch (std::bad_alloc const&) {
        return OVQL_ERROR(1001, ovql);
    }
    SavedCells saved;
    try {
        if (!saved.Save(q)) return OVQL_ERROR(1001, ovql);
    } catch (std::bad_alloc const&) {
        return OVQL_ERROR(1001, ovql);
    }
    char* semicolon = OvqlStrdup(";");
    if (!semicolon) return OVQL_ERROR(1001, ovql);
    OVQL_QUERY* outer = ovql->query;
    char* delimiter = ovql->delimiter;
    ovql->query = nullptr;
    ovql->delimiter = semicolon;
    int rc = 0;
    for (std::string const& s : built) {
        rc = _ovql_query(ovql, s.c_str());
        _ovql_FreeQuery(ovql->query);
        ovql->query = nullptr;
        if (rc) break;
    }
    std::free(ovql->delimiter);
    ovql->delimiter = delimiter;
    ovql->query = outer;
    saved.Restore();
    return rc;
}

bool _ovql_FireTrigger(OVQL_QUERY* q, PhysTable* pt, TriggerSlot slot) {
    if (!pt || slot < 0 || slot >= TRIGGER_SLOTS) return true;
    PhysTrigger const& t = pt->triggers[slot];
    if (!t.statement || !*t.statement) return true;
    if (gNesting >= kMaxNesting) {
        char text[320];
        std::snprintf(text, sizeof text, "trigger %s nested more than %d levels deep", t.name ? t.name : "",
                      kMaxNesting);
        OVQL_ERROR(1012, q->ovql, text);
        return false;
    }
    ++gNesting;
    bool deleting = gDeleting;
    gDeleting = slot == TRIGGER_BEFORE_DELETE || slot == TRIGGER_AFTER_DELETE;
    int rc = RunTriggerQuery(q, t.statement);
    gDeleting = deleting;
    --gNesting;
    return rc == 0;
}
