/*
 * Builds the handles, query objects, columns, records and result rows that the engine tests start
 * from, and turns results back into text they can compare. NewQuery is the base of the hand-built
 * side: it makes a zeroed query the handle's current one, which the other helpers then fill, and
 * FillTable drives it through open, PutRecord and close. SelectRows and StoredRows run a statement
 * and join its cells, one from the engine's own cells and the other through the client calls. The
 * rest count open descriptors and channels and stop a forked child.
 */
#include "ovql/tests/support/engine.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "core/filemngr.h"
#include "core/ovfile.h"
#include "ovql/cells.h"
#include "ovql/number.h"
#include "tests/support/sandbox.h"

namespace ovqltest {

namespace {
// Every engine test program runs inside the sandbox.
struct SandboxOnly {
    // Runs from the static object below, during static initialisation and so before main starts
    // any test.
    SandboxOnly() { ovtest::RequireSandbox(); }
} gSandboxOnly;
}  // namespace

Handle::Handle() { EXPECT_EQ(ovql_init(&h), &h); }

// A DatabaseTest has already closed its handle in TearDown, so ovql_close has to bear a second
// call on the same object.
Handle::~Handle() { ovql_close(&h); }

// Tests compare heads because the tail holds a source line, which moves with every edit. A null
// message counts as empty, and one without a tail comes back whole.
std::string Head(char const* message) {
    std::string m = message ? message : "";
    auto at = m.find(", detected in ");
    return at == std::string::npos ? m : m.substr(0, at);
}

bool HasTail(char const* message) {
    std::string m = message ? message : "";
    auto at = m.find(", detected in ");
    if (at == std::string::npos) return false;
    auto colon = m.find(':', at);
    // Asks for a digit right after the first colon of the tail, as in "x.cpp:12". The cast is
    // needed because isdigit is undefined for negative char values.
    return colon != std::string::npos && colon + 1 < m.size() && std::isdigit(static_cast<unsigned char>(m[colon + 1]));
}

// Frees the handle's current query first, so pointers into it are dead after this call. No
// constructor runs on the new one: all zero bytes must be a valid empty state, since callers go
// straight on to Add() on its lists.
OVQL_QUERY* NewQuery(OVQL* ovql, QueryType type) {
    _ovql_FreeQuery(ovql->query);
    auto* q = static_cast<OVQL_QUERY*>(std::calloc(1, sizeof(OVQL_QUERY)));
    q->ovql = ovql;
    q->type = type;
    ovql->query = q;
    return q;
}

Field* AddFieldRef(OVQL_QUERY* q, char const* name) {
    Field* f = q->fields.Add();
    f->name = strdup(name);
    return f;
}

// Overwrites c.s without freeing it, so c must not own a text yet. The capacity counts the
// terminator: "abc" gives length 3 and capacity 4.
void SetText(Constant& c, char const* text, ConstantType type) {
    c.type = type;
    c.length = std::strlen(text);
    c.capacity = c.length + 1;
    c.s = strdup(text);
}

PhysField* AddColumnLine(OVQL* h, PhysTable* t, char const* name, char const* type, char const* option,
                         char const* def, int32_t key) {
    char message[300];
    FieldParams p;
    EXPECT_TRUE(ControlFormat(message, 1, name, type, option, &p)) << message;
    PhysField* f = _ovql_AddPhysField(h, t, name, p.type, option, def, "", key);
    // The parameters read from the type text go on last, as they need the column to exist; the
    // test of f keeps a failed add from being passed on.
    EXPECT_TRUE(f && SetFieldParams(h, f, &p));
    return f;
}

Constant Integer(int64_t v, ConstantType kind) {
    Constant c {};
    c.type = kind;
    c.l = v;
    return c;
}

Constant Number(char const* text) {
    Constant c {};
    c.type = CONST_DOUBLE;
    c.d = ovql::ReadNumber(text);
    return c;
}

// Leaves capacity at 0, unlike SetText. The const_cast only fits the field's type; the bytes must
// not be written through it.
Constant Borrowed(char const* text, ConstantType kind) {
    Constant c {};
    c.type = kind;
    c.s = const_cast<char*>(text);
    c.length = std::strlen(text);
    return c;
}

// tzset makes the C library take up the new TZ. The result is there so that a static variable can
// be initialised with the call.
bool PinTimeZone(char const* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    return true;
}

void AddRows(OVQL_QUERY* q, int n) {
    uint32_t cells = q->fields.count + q->aggregates.count + q->columns.count;
    // Makes room for the rows already kept and the n new ones; on the first call rows is null and
    // realloc acts as malloc.
    q->rows = static_cast<PhysResult**>(std::realloc(q->rows, (q->rows_kept + n) * sizeof(PhysResult*)));
    for (int i = 0; i < n; ++i) {
        auto* r = static_cast<PhysResult*>(std::calloc(1, sizeof(PhysResult)));
        // Asks for at least one cell, since calloc of nothing may return null.
        r->cells = static_cast<PhysValue*>(std::calloc(cells ? cells : 1, sizeof(PhysValue)));
        for (uint32_t c = 0; c < cells; ++c) {
            r->cells[c].type = CONST_LONG;
            // Numbering goes on from earlier calls: after three rows, two more get 3 and 4.
            r->cells[c].l = int64_t(q->rows_kept);
        }
        // Every row is entered twice, in the linked list and in the rows array, and the two must
        // keep the same order.
        if (q->last) q->last->next = r;
        else q->first = r;
        q->last = r;
        q->rows[q->rows_kept++] = r;
    }
}

// The entries "." and ".." are counted as well, so compare two results rather than take one as a
// total.
int OpenDescriptors() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}

std::string CellText(Constant const& c) {
    switch (c.type) {
    case CONST_NULL: return "NULL";
    case CONST_INT:
    case CONST_LONG: return std::to_string(c.l);
    case CONST_DOUBLE: {
        char text[64];
        ovql::FormatNumber(text, sizeof text, OVQL_FMT_G14, c.d);
        return text;
    }
    // Built from pointer and length, so a NUL byte inside the text is kept.
    default: return c.s ? std::string(c.s, c.length) : std::string();
    }
}

// The order matters: the column values are set first, the key is built from them, and only then is
// the record mapped and written.
bool PutRecord(OVQL_QUERY* q, Table* t, std::vector<std::string> const& values) {
    PhysTable* pt = t->ptable;
    // Field 0 is skipped and values starts at field 1: with a count of 4, fields 1 to 3 take
    // values[0] to values[2]. There must be a value for each.
    for (uint32_t i = 1; i < pt->fields.count; ++i) {
        Constant v = values[i - 1] == "-" ? Constant{} : Borrowed(values[i - 1].c_str());
        if (!_ovql_UpdField(q, &v, &pt->fields[i], QUERY_INSERT)) return false;
    }
    // Blanks first, so whatever the key columns do not cover is padding and not the previous
    // record's key. The buffer needs keylen + 1 bytes.
    std::memset(t->file->key, ' ', pt->keylen);
    t->file->key[pt->keylen] = '\0';
    for (uint32_t i = 1; i <= pt->key_count; ++i)
        if (!CopyPhysFieldToKeyBuffer(q, t->file->key, &pt->fields[i], &pt->fields[i])) return false;
    return MapPhysFieldsToRecord(q, pt, t->file) && WriteRecord(q, t, t->file, t->file->key);
}

bool FillTable(OVQL* ovql, char const* table, std::vector<std::vector<std::string>> const& records) {
    OVQL_QUERY* q = NewQuery(ovql, QUERY_INSERT);
    Table* t = q->tables.Add();
    t->name = strdup(table);
    t->ptable = _ovql_FindPhysTable(ovql, table);
    // Set before the open, which is handed the whole query with its tables.
    t->write = 1;
    if (!_ovql_OpenDatabase(q)) return false;
    bool ok = true;
    for (auto const& values : records)
        if (!(ok = PutRecord(q, t, values))) break;
    // Reached after a failed record too, so the database does not stay open.
    _ovql_CloseDatabase(q);
    return ok;
}

std::vector<std::string> SelectRows(OVQL* ovql, std::string const& text) {
    int code = ovql_query(ovql, text.c_str());
    if (code != 0) return {"error " + std::to_string(code) + " " + Head(ovql->message)};
    std::vector<std::string> out;
    OVQL_QUERY* q = ovql->query;
    while (PhysValue* cells = ovql_fetch_phys_row(ovql)) {
        std::string row;
        for (uint32_t i = 0; i < q->description_count; ++i) {
            // A row holds fields, then aggregates, then columns, and a description's index counts
            // within the last group. With two fields and one aggregate, column 0 is cell 3.
            uint32_t at = q->fields.count + q->aggregates.count + q->descriptions[i].column;
            row += (i ? "|" : "") + CellText(cells[at]);
        }
        out.push_back(row);
    }
    return out;
}

Stopped TermWhenUnderWay(std::function<int()> const& body, std::function<bool(pid_t)> const& under_way) {
    Stopped out;
    pid_t pid = ::fork();
    if (pid < 0) return out;
    // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
    // otherwise run and print twice.
    if (pid == 0) ::_exit(body());
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    // The condition is asked before the clock, so at least once.
    while (!(out.under_way = under_way(pid)) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ::kill(pid, SIGTERM);
    // Waits without a limit, so a child that ignores SIGTERM holds the test here.
    if (::waitpid(pid, &out.status, 0) != pid) out.status = -1;
    return out;
}

int OpenChannels() {
    int n = 0;
    for (ovrin::OVFILE const& f : ovrin::FileMngr->vFiles) n += f.bOpen ? 1 : 0;
    return n;
}

namespace {

// Strips blanks only, at both ends; a cell of nothing but blanks becomes empty.
std::string Trimmed(char const* s, size_t n) {
    size_t a = 0, b = n;
    while (a < b && s[a] == ' ') ++a;
    while (b > a && s[b - 1] == ' ') --b;
    return std::string(s + a, b - a);
}

}  // namespace

std::vector<std::string> StoredRows(OVQL* ovql, std::string const& text) {
    if (ovql_query(ovql, text.c_str()) != 0)
        return {"error " + std::to_string(ovql_errno(ovql)) + " " + Head(ovql_error(ovql))};
    OVQL_RES* res = ovql_store_result(ovql);
    // A statement that succeeds without a result set gives no rows, not an error row.
    if (!res) return {};
    std::vector<std::string> out;
    uint32_t n = ovql_num_fields(res);
    while (OVQL_ROW row = ovql_fetch_row(res)) {
        // Fetched again for every row, since the lengths belong to the row just read.
        uint64_t* lengths = ovql_fetch_lengths(res);
        std::string line;
        for (uint32_t i = 0; i < n; ++i) line += (i ? "|" : "") + (row[i] ? Trimmed(row[i], lengths[i]) : "NULL");
        out.push_back(line);
    }
    ovql_free_result(res);
    return out;
}

bool SameCellValue(std::string const& ours, std::string const& theirs) {
    if (ours == theirs) return true;
    char* end1 = nullptr;
    char* end2 = nullptr;
    double a = std::strtod(ours.c_str(), &end1);
    double b = std::strtod(theirs.c_str(), &end2);
    // Both texts must be numbers to their last character. The empty ones need their own test,
    // because strtod stops at their end just as it does after a full number.
    if (ours.empty() || theirs.empty() || *end1 || *end2) return false;
    // The tolerance grows with theirs but never falls below 1e-9: for 2000000 it is 0.002.
    return std::fabs(a - b) <= 1e-9 * std::fmax(1.0, std::fabs(b));
}

}  // namespace ovqltest
