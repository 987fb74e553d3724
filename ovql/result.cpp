// Stored results: the rows of the last SELECT or SHOW as texts, and the calls that walk them.
// The texts of a result live in a few large blocks freed together, so that storing a large
// result costs one allocation per block rather than one per cell.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ovql/dates.h"
#include "ovql/engine.h"
#include "ovql/number.h"
#include "ovql/cells.h"
#include "ovql/select.h"
#include "ovql/textutil.h"

namespace {

constexpr uint32_t kNoField = 0xFFFFFFFFu;
// A block with its head fills one of the engine's kept blocks.
constexpr size_t kBlockSize = kOvqlBlock - 64;

struct Block {
    Block* next;
    size_t used;
    size_t size;
    alignas(8) char data[];
};

// The result the caller sees, and the blocks its row arrays and texts are cut from.
struct StoredResult {
    OVQL_RES res;
    Block* blocks;
};

StoredResult* Owner(OVQL_RES* res) { return reinterpret_cast<StoredResult*>(res); }

void* Take(StoredResult* r, size_t size) {
    size = (size + 7) & ~size_t(7);
    Block* b = r->blocks;
    if (!b || b->size - b->used < size) {
        size_t room = size > kBlockSize ? size : kBlockSize;
        b = static_cast<Block*>(_ovql_TakeBlock(sizeof(Block) + room));
        if (!b) return nullptr;
        b->next = r->blocks;
        b->used = 0;
        b->size = room;
        r->blocks = b;
    }
    void* p = b->data + b->used;
    b->used += size;
    return p;
}

bool HasRows(OVQL_QUERY const* q) { return q->type == QUERY_SELECT || q->type == QUERY_SHOW; }

ovql_number AsNumber(Constant const& c) {
    switch (c.type) {
    case CONST_INT:
    case CONST_LONG: return ovql_number(c.l);
    case CONST_DOUBLE: return c.d;
    default: return ovql::ReadNumber(c.s ? c.s : "");
    }
}

int64_t AsInteger(Constant const& c) {
    switch (c.type) {
    case CONST_INT:
    case CONST_LONG: return c.l;
    case CONST_DOUBLE: return _ovql_WholeNumber(c.d);
    default: return ovql::ReadInteger(c.s ? c.s : "");
    }
}

// Renders into a growing buffer: the text is built in the buffer, which holds room bytes; a
// text longer than that asks for more and is built again.
struct Text {
    char local[64];
    char* p = local;
    size_t room = sizeof local;
    char* heap = nullptr;
    Text() = default;
    Text(Text const&) = delete;
    Text& operator=(Text const&) = delete;
    ~Text() { std::free(heap); }
    bool Grow(size_t n) {
        char* bigger = static_cast<char*>(std::realloc(heap, n));
        if (!bigger) return false;
        heap = p = bigger;
        room = n;
        return true;
    }
};

// The length written, or -1 when memory ran out.
long FormatInteger(Text& t, char const* format, int64_t v) {
    uint64_t width;
    bool zero;
    // The integer formats of the catalogue and of expression columns are written without printf.
    if (ovql::PlainIntegerFormat(format, &width, &zero)) {
        size_t n = ovql::PrintInteger(t.p, t.room - 1, v, width, zero);
        if (n > t.room - 1) {
            if (!t.Grow(n + 1)) return -1;
            ovql::PrintInteger(t.p, t.room - 1, v, width, zero);
        }
        t.p[n] = '\0';
        return long(n);
    }
    if (!format || !*format) format = "%ld";
    int n = std::snprintf(t.p, t.room, format, long(v));
    if (n < 0) return 0;
    if (size_t(n) >= t.room) {
        if (!t.Grow(size_t(n) + 1)) return -1;
        std::snprintf(t.p, t.room, format, long(v));
    }
    return n;
}

long FormatDecimal(Text& t, char const* format, ovql_number v) {
    if (!format || !*format) format = OVQL_FMT_EXACT;
    int n = ovql::FormatNumber(t.p, t.room, format, v);
    if (n < 0) return 0;
    // Wide DECIMAL columns keep every digit: the buffer grows to the text.
    if (size_t(n) >= t.room) {
        if (!t.Grow(size_t(n) + 1)) return -1;
        ovql::FormatNumber(t.p, t.room, format, v);
    }
    return n;
}

enum Rendered { RENDER_OK, RENDER_BORROWED, RENDER_FAILED };

// The text of one cell for its description: into t, or borrowed from the cell's own bytes.
Rendered Render(Constant const& c, OVQL_FIELD const& d, Text& t, char const** text, uint64_t* length) {
    enum_field_types type = d.type;
    bool bytes = c.type == CONST_STRING || c.type == CONST_BLOB;
    bool number = c.type == CONST_INT || c.type == CONST_LONG || c.type == CONST_DOUBLE;
    long n = 0;
    if (c.type == CONST_NULL) {
        *text = "";
        *length = 0;
        return RENDER_BORROWED;
    }
    if (!bytes && !number) return RENDER_FAILED;
    switch (type) {
    case OVQL_TYPE_DATE: n = long(_ovql_str_display_sdate(t.p, t.room, AsNumber(c))); break;
    case OVQL_TYPE_DATETIME:
    case OVQL_TYPE_TIMESTAMP: n = long(_ovql_str_display_timestamp(t.p, t.room, AsNumber(c), d.decimals)); break;
    case OVQL_TYPE_TIME: n = long(_ovql_str_display_time(t.p, t.room, AsNumber(c), d.decimals)); break;
    case OVQL_TYPE_DECIMAL: n = FormatDecimal(t, d.format, AsNumber(c)); break;
    default:
        if (bytes && (_ovql_IsFieldText(type) || (type >= OVQL_TYPE_DATE4 && type <= OVQL_TYPE_DATEDAYS))) {
            *text = c.s ? c.s : "";
            *length = c.s ? c.length : 0;
            return RENDER_BORROWED;
        }
        if (_ovql_IsFieldNum(type)) {
            n = FormatInteger(t, d.format, AsInteger(c));
        } else if (c.type == CONST_DOUBLE && _ovql_IsFieldText(type)) {
            n = FormatDecimal(t, OVQL_FMT_EXACT, c.d);
        } else if (number && (_ovql_IsFieldText(type) || (type >= OVQL_TYPE_DATE4 && type <= OVQL_TYPE_DATEDAYS))) {
            // A number in a date form (the day-number form holds one) is its stored text.
            n = FormatInteger(t, "%ld", AsInteger(c));
        } else {
            return RENDER_FAILED;
        }
    }
    if (n < 0) return RENDER_FAILED;
    *text = t.p;
    *length = uint64_t(n);
    return RENDER_OK;
}

}  // namespace

OVQL_RES* ovql_store_result(OVQL* ovql) {
    OVQL_QUERY* q = ovql ? ovql->query : nullptr;
    if (!q || !HasRows(q) || !q->rows || q->rows_kept == 0) return nullptr;
    uint64_t count = q->limit != 0 && q->limit < q->rows_kept ? q->limit : q->rows_kept;
    if (q->out_kind != OUTPUT_NONE && q->out_taken) return nullptr;

    auto* r = static_cast<StoredResult*>(OvqlCalloc(1, sizeof(StoredResult)));
    if (!r) return OVQL_ERROR(1001, ovql), nullptr;
    OVQL_RES* res = &r->res;
    // The two row arrays come from the blocks too: memory the process already touched is
    // cheaper than fresh pages, which every large result would otherwise fault in anew.
    res->rows = static_cast<OVQL_ROW*>(Take(r, count * sizeof(OVQL_ROW)));
    res->lengths = static_cast<uint64_t**>(Take(r, count * sizeof(uint64_t*)));
    if (!res->rows || !res->lengths) {
        ovql_free_result(res);
        return OVQL_ERROR(1001, ovql), nullptr;
    }
    res->type = q->type;
    res->fields = q->descriptions;
    res->field_count = q->description_count;
    q->fetch = 0;
    q->out_taken = 1;

    uint32_t n = res->field_count;
    uint32_t base = q->fields.count + q->aggregates.count;
    Text t;
    while (PhysValue* cells = ovql_fetch_phys_row(ovql)) {
        if (res->row_count >= count) break;
        auto** texts = static_cast<char**>(Take(r, n * sizeof(char*)));
        auto* lengths = static_cast<uint64_t*>(Take(r, n * sizeof(uint64_t)));
        if (!texts || !lengths) {
            ovql_free_result(res);
            return OVQL_ERROR(1001, ovql), nullptr;
        }
        for (uint32_t i = 0; i < n; ++i) {
            OVQL_FIELD& d = res->fields[i];
            char const* text = "";
            uint64_t length = 0;
            Rendered how = Render(cells[base + d.column], d, t, &text, &length);
            char* copy = how == RENDER_FAILED ? nullptr : static_cast<char*>(Take(r, length + 1));
            if (!copy) {
                ovql_free_result(res);
                return OVQL_ERROR(1001, ovql), nullptr;
            }
            std::memcpy(copy, text, length);
            copy[length] = '\0';
            texts[i] = copy;
            lengths[i] = length;
            if (length > d.max_length) d.max_length = length;
        }
        res->rows[res->row_count] = texts;
        res->lengths[res->row_count] = lengths;
        res->row_count++;
    }
    return res;
}

void ovql_free_result(OVQL_RES* res) {
    if (!res) return;
    StoredResult* r = Owner(res);
    for (Block* b = r->blocks; b;) {
        Block* next = b->next;
        _ovql_GiveBlock(b, sizeof(Block) + b->size);
        b = next;
    }
    std::free(r);
}

OVQL_ROW ovql_fetch_row(OVQL_RES* res) {
    if (!res || !res->rows || res->current_row >= res->row_count) return nullptr;
    res->current_field = 0;
    return res->rows[res->current_row++];
}

uint64_t* ovql_fetch_lengths(OVQL_RES* res) {
    if (!res || !res->lengths || res->current_row == 0 || res->current_row > res->row_count) return nullptr;
    return res->lengths[res->current_row - 1];
}

OVQL_FIELD* ovql_fetch_fields(OVQL_RES* res) {
    return res && (res->type == QUERY_SELECT || res->type == QUERY_SHOW) ? res->fields : nullptr;
}

OVQL_FIELD* ovql_fetch_field(OVQL_RES* res) {
    if (!ovql_fetch_fields(res) || res->current_field >= res->field_count) return nullptr;
    return &res->fields[res->current_field++];
}

OVQL_FIELD* ovql_fetch_field_direct(OVQL_RES* res, uint16_t number) {
    if (!ovql_fetch_fields(res) || number >= res->field_count) return nullptr;
    return &res->fields[number];
}

namespace {
bool WithRows(OVQL_RES const* res) { return res && res->rows && res->row_count > 0; }
}  // namespace

uint32_t ovql_field_seek(OVQL_RES* res, uint16_t number) {
    if (!WithRows(res)) return kNoField;
    uint32_t previous = res->current_field;
    uint32_t last = res->field_count ? res->field_count - 1 : 0;
    res->current_field = number < last ? number : last;
    return previous;
}

uint32_t ovql_field_tell(OVQL_RES* res) { return WithRows(res) ? res->current_field : kNoField; }

int64_t ovql_row_seek(OVQL_RES* res, uint64_t row) {
    if (!WithRows(res)) return -1;
    int64_t previous = int64_t(res->current_row);
    res->current_row = row < res->row_count - 1 ? row : res->row_count - 1;
    return previous;
}

int64_t ovql_row_tell(OVQL_RES* res) { return WithRows(res) ? int64_t(res->current_row) : -1; }

void ovql_data_seek(OVQL_RES* res, uint64_t row) {
    if (!WithRows(res) || row >= res->row_count) return;
    res->current_row = row;
    res->current_field = 0;
}

uint32_t ovql_fieldnr(OVQL_RES* res, char const* table, char const* field) {
    if (!WithRows(res) || !res->fields) return kNoField;
    auto same = [](char const* a, char const* b) { return a && b && strcasecmp(a, b) == 0; };
    for (uint32_t i = 0; i < res->field_count; ++i) {
        OVQL_FIELD const& d = res->fields[i];
        if ((same(d.table, table) || same(d.org_table, table)) && (same(d.name, field) || same(d.org_name, field)))
            return i;
    }
    return kNoField;
}

uint32_t ovql_num_fields(OVQL_RES* res) { return res ? res->field_count : 0; }

uint64_t ovql_num_rows(OVQL_RES* res) { return res ? res->row_count : 0; }
