// Stored results: the rows of the last SELECT or SHOW as texts, and the calls that walk them.
// The texts of a result live in a few large blocks freed together, so that storing a large
// result costs one allocation per block rather than one per cell.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <array>
#include <string>
#include <vector>

#include "ovql/dates.h"
#include "ovql/engine.h"
#include "ovql/number.h"
#include "ovql/packed.h"
#include "ovql/rendered.h"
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

// The newest block, a fresh one when it has less than size bytes left; null when memory ran out.
Block* WithRoom(StoredResult* r, size_t size) {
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
    return b;
}

void* Take(StoredResult* r, size_t size) {
    size = (size + 7) & ~size_t(7);
    Block* b = WithRoom(r, size);
    if (!b) return nullptr;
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

// What the display functions and formatted numbers are given at least.
constexpr size_t kShownRoom = 64;

using Kind = OvqlRowTexts::Kind;

// A "%...G" format, which drops a number's trailing zeros.
bool GeneralForm(char const* format) {
    size_t n = format ? std::strlen(format) : 0;
    return n && (format[n - 1] == 'G' || format[n - 1] == 'g');
}

// The format that shows every digit of a scale: 1.50 stays "1.50" in a DECIMAL(20,2).
char const* ScaleFormat(uint32_t decimals) {
    constexpr uint32_t kMost = 30;
    static std::array<std::string, kMost + 1> const formats = [] {
        std::array<std::string, kMost + 1> all;
#ifdef OVQL_IEEE
        for (uint32_t i = 1; i <= kMost; ++i) all[i] = "%." + std::to_string(i) + "f";
#else
        for (uint32_t i = 1; i <= kMost; ++i) all[i] = "%." + std::to_string(i) + "Df";
#endif
        return all;
    }();
    return decimals == 0 || decimals > kMost ? OVQL_FMT_EXACT : formats[decimals].c_str();
}

OvqlRowTexts::Column PlanColumn(OVQL_FIELD const& d, uint32_t base) {
    OvqlRowTexts::Column c{};
    c.cell = base + d.column;
    c.format = d.format;
    c.decimals = d.decimals;
    c.type = d.type;
    switch (d.type) {
    case OVQL_TYPE_DATE: c.kind = Kind::date; break;
    case OVQL_TYPE_DATETIME:
    case OVQL_TYPE_TIMESTAMP: c.kind = Kind::stamp; break;
    case OVQL_TYPE_TIME: c.kind = Kind::time; break;
    case OVQL_TYPE_DECIMAL:
        c.kind = Kind::decimal;
        c.number = ovql::ReadFormat(d.format && *d.format ? d.format : OVQL_FMT_EXACT);
        // A table's DECIMAL column read back with its general reading format keeps its scale.
        if (d.org_name && *d.org_name && d.decimals && GeneralForm(d.format))
            c.number = ovql::ReadFormat(ScaleFormat(d.decimals));
        break;
    default:
        if (_ovql_IsFieldText(d.type) || (d.type >= OVQL_TYPE_DATE4 && d.type <= OVQL_TYPE_DATEDAYS))
            c.kind = Kind::text;
        else if (_ovql_IsFieldNum(d.type))
            c.kind = Kind::number;
        else
            c.kind = Kind::other;
    }
    // No format prints as "%ld" does.
    if (c.kind == Kind::number)
        c.plain = !d.format || !*d.format || ovql::PlainIntegerFormat(d.format, &c.width, &c.zero);
    return c;
}

}  // namespace

OvqlRowTexts::~OvqlRowTexts() { std::free(heap_); }

bool OvqlRowTexts::Plan() {
    planned_ = true;
    OVQL_QUERY* q = query_;
    uint32_t n = q->descriptions ? q->description_count : 0;
    uint32_t base = q->fields.count + q->aggregates.count;
    plan_.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        plan_.push_back(PlanColumn(q->descriptions[i], base));
        if (showing_) plan_.back().cell = showing_[q->descriptions[i].column];
    }
    starts_.resize(n);
    lengths_.resize(n);
    offsets_.resize(n);
    return true;
}

bool OvqlRowTexts::Step() {
    OVQL_QUERY* q = query_;
    if (!started_) {
        // A packed row's column cells are copies of the field cells they show: its texts are
        // rendered from the fields, without the copies. When column i shows field i, as in a
        // plain SELECT of columns, they are read from the packed row itself, one after the other.
        started_ = true;
        showing_ = planned_ ? nullptr : _ovql_PackedColumns(q);
        if (showing_) {
            fields_.resize(q->fields.count ? q->fields.count : 1);
            uint32_t n = q->descriptions ? q->description_count : 0;
            bool inOrder = n <= q->fields.count && (q->type == QUERY_SELECT || q->type == QUERY_SHOW) && q->rows;
            for (uint32_t i = 0; i < n && inOrder; ++i) inOrder = showing_[q->descriptions[i].column] == i;
            if (inOrder) {
                rows_ = q->rows;
                count_ = _ovql_ResultRowCount(q);
                inOrder_ = true;
                return Next();
            }
        }
    }
    if (!showing_) {
        cells_ = ovql_fetch_phys_row(q->ovql);
        return cells_ != nullptr;
    }
    cells_ = _ovql_NextPackedFields(q, fields_.data()) ? fields_.data() : nullptr;
    return cells_ != nullptr;
}

bool OvqlRowTexts::Grow(size_t n) {
    size_t want = cap_ * 2 > used_ + n ? cap_ * 2 : used_ + n;
    char* bigger = static_cast<char*>(std::malloc(want));
    if (!bigger) return false;
    std::memcpy(bigger, p_, used_);
    std::free(heap_);
    heap_ = p_ = bigger;
    cap_ = want;
    return true;
}

// The length of an integer's text at End(), or -1 when memory ran out.
long OvqlRowTexts::PutInteger(Column const& col, char const* format, int64_t v) {
    if (col.plain || !format) {
        uint64_t width = col.plain ? col.width : 0;
        bool zero = col.plain && col.zero;
        size_t n = ovql::PrintInteger(End(), Room() - 1, v, width, zero);
        if (n > Room() - 1) {
            if (!Reserve(n + 1)) return -1;
            ovql::PrintInteger(End(), Room() - 1, v, width, zero);
        }
        return long(n);
    }
    int n = std::snprintf(End(), Room(), format, long(v));
    if (n < 0) return 0;
    if (size_t(n) >= Room()) {
        if (!Reserve(size_t(n) + 1)) return -1;
        std::snprintf(End(), Room(), format, long(v));
    }
    return n;
}

long OvqlRowTexts::PutDecimal(ovql::NumberFormat const& format, ovql_number v) {
    int n = ovql::FormatNumber(End(), Room(), format, v);
    if (n < 0) return 0;
    // Wide DECIMAL columns keep every digit: the buffer grows to the text.
    if (size_t(n) >= Room()) {
        if (!Reserve(size_t(n) + 1)) return -1;
        ovql::FormatNumber(End(), Room(), format, v);
    }
    return n;
}

namespace {

// The cells most columns hold, written at to (with room for kShownRoom bytes) without the
// general writers, to the byte what those write; -1 leaves the cell to them.
[[gnu::always_inline]] inline long QuickCell(Constant const& c, OvqlRowTexts::Column const& col, char* to) {
    switch (col.kind) {
    case Kind::number:
        if (!col.plain) return -1;
        if (c.type == CONST_INT || c.type == CONST_LONG) {
            if (col.width != 0) return -1;
            // "%ld" without the general printer's width and padding: at most 20 bytes.
            uint64_t const u = c.l < 0 ? 0 - uint64_t(c.l) : uint64_t(c.l);
            long const n = ovql::DigitCount(u) + (c.l < 0 ? 1 : 0);
            *to = '-';
            ovql::PutDigitsBefore(to + n, u);
            return n;
        }
        if (c.type == CONST_STRING && c.s) {
            char const* text;
            uint64_t size;
            if (!ovql::PrintedInteger(c.s, c.length, &text, &size) || size < col.width) return -1;
            // A printed integer has at most 18 digits, a sign and blanks before them.
            if (size >= kShownRoom) return -1;
            ovql::CopyBytes(to, text, size);
            return long(size);
        }
        return -1;
    case Kind::decimal: {
        if (c.type != CONST_DOUBLE) return -1;
#ifndef OVQL_IEEE
        if (int n = ovql::ShortDecimal(to, kShownRoom, col.number, c.d); n >= 0) return n;
#endif
        int n = ovql::FormatNumber(to, kShownRoom, col.number, c.d);
        // Longer texts, and the odd failure, are the general writer's.
        return n >= 0 && size_t(n) < kShownRoom ? long(n) : -1;
    }
#ifndef OVQL_IEEE
    case Kind::date: {
        // A date's stored number is year * 512 + month * 32 + day.
        int64_t n;
        if (c.type == CONST_DOUBLE) {
            bool negative;
            uint64_t coefficient;
            int exponent;
            if (!ovql::DecimalParts(c.d, negative, coefficient, exponent) || negative || exponent != 0) return -1;
            n = int64_t(coefficient);
        } else if (c.type == CONST_INT || c.type == CONST_LONG) {
            n = c.l;
        } else {
            return -1;
        }
        if (n < 0 || n > 9999 * 512 + 511) return -1;
        // Unsigned from here: n is not negative, and shifts and masks need no sign fix-up.
        unsigned const u = unsigned(n);
        unsigned const y = u >> 9, m = u >> 5 & 15, d = u & 31;
        if (y < 1000 || m < 1 || m > 12 || d < 1 || (d > 28 && !_ovql_ValidDate(int(y), int(m), int(d), 1000)))
            return -1;
        // Every part has a fixed count of digits: two at a time, no loops.
        ovql::PutTwoDigits(to, y / 100);
        ovql::PutTwoDigits(to + 2, y % 100);
        to[4] = '-';
        ovql::PutTwoDigits(to + 5, m);
        to[7] = '-';
        ovql::PutTwoDigits(to + 8, d);
        return 10;
    }
#endif
    default: return -1;
    }
}

}  // namespace

// The text of one cell for its column, put at End() with its NUL. NULLs and the bytes of text
// columns Render puts itself.
bool OvqlRowTexts::Cell(Constant const& c, Column const& col, uint64_t* length) {
    if (!Reserve(kShownRoom)) return false;
    char* at = End();
    bool bytes = c.type == CONST_STRING || c.type == CONST_BLOB;
    bool number = c.type == CONST_INT || c.type == CONST_LONG || c.type == CONST_DOUBLE;
    long n = 0;
    if (!bytes && !number) return false;
    switch (col.kind) {
    case Kind::date: n = long(_ovql_str_display_sdate(at, kShownRoom, AsNumber(c))); break;
    case Kind::stamp: n = long(_ovql_str_display_timestamp(at, kShownRoom, AsNumber(c), col.decimals)); break;
    case Kind::time: n = long(_ovql_str_display_time(at, kShownRoom, AsNumber(c), col.decimals)); break;
    case Kind::decimal: n = PutDecimal(col.number, AsNumber(c)); break;
    case Kind::text:
        if (c.type == CONST_DOUBLE && _ovql_IsFieldText(col.type)) {
            n = PutDecimal(ovql::ReadFormat(OVQL_FMT_EXACT), c.d);
        } else {
            // A number in a date form (the day-number form holds one) is its stored text.
            Column plain = col;
            plain.plain = true;
            plain.width = 0;
            plain.zero = false;
            n = PutInteger(plain, nullptr, AsInteger(c));
        }
        break;
    case Kind::number: {
        char const* text;
        uint64_t size;
        if (c.type == CONST_STRING && col.plain && c.s && ovql::PrintedInteger(c.s, c.length, &text, &size) &&
            size >= col.width) {
            if (!Reserve(size + 1)) return false;
            ovql::CopyBytes(End(), text, size);
            n = long(size);
        } else {
            n = PutInteger(col, col.format, AsInteger(c));
        }
        break;
    }
    case Kind::other: return false;
    }
    if (n < 0) return false;
    End()[n] = '\0';
    used_ += size_t(n) + 1;
    *length = uint64_t(n);
    return true;
}

namespace {

// Where the render loop takes each column's cell from: the row's cells, or the packed row's
// fields in column order, each read once into a cell of the loop's own.
struct RowCells {
    PhysValue const* cells;
    Constant Take(OvqlRowTexts::Column const& col) const { return cells[col.cell]; }
};

struct PackedCells {
    uint8_t const* p;
    Constant Take(OvqlRowTexts::Column const&) {
        Constant c;
        c.capacity = 0;
        p = ovql::ReadPackedField(p, c);
        return c;
    }
};

}  // namespace

bool OvqlRowTexts::Render(char** starts, uint64_t* lengths) {
    if (!planned_ && !Plan()) return false;
    if (packed_) return RenderRow(PackedCells{packed_}, starts, lengths);
    return RenderRow(RowCells{cells_}, starts, lengths);
}

template <typename Cells>
bool OvqlRowTexts::RenderRow(Cells cells, char** starts, uint64_t* lengths) {
    // Locals, not members: the texts are written through char pointers, which the compiler
    // must otherwise assume change the vectors' own pointers, and the buffer's.
    OVQL_FIELD* fields = query_->descriptions;
    Column const* plan = plan_.data();
    uint32_t const n = Count();
    char* p = p_;
    size_t cap = cap_;
    size_t used = 0;
    for (uint32_t i = 0; i < n; ++i) {
        Column const& col = plan[i];
        // The cell is taken again for the general writers, so that this one never has its
        // address taken and can stay in registers.
        Cells const from = cells;
        Constant const c = cells.Take(col);
        starts[i] = p + used;
        uint64_t length;
        long quick = -1;
        // With the room any short text needs, the common cells are written here; the rest,
        // and any cell that may need the buffer grown, by the general writers.
        if (cap - used > kShownRoom) {
            char* to = p + used;
            if (c.type == CONST_NULL) {
                quick = 0;
            } else if (col.kind == Kind::text && (c.type == CONST_STRING || c.type == CONST_BLOB)) {
                uint64_t size = c.s ? c.length : 0;
                if (size < cap - used) {
                    ovql::CopyBytes(to, c.s, size);
                    quick = long(size);
                }
            } else {
                quick = QuickCell(c, col, to);
            }
            if (quick >= 0) {
                to[quick] = '\0';
                used += size_t(quick) + 1;
                length = uint64_t(quick);
            }
        }
        if (quick < 0) {
            used_ = used;
            // The buffer may grow and move: the texts before keep their offsets.
            size_t* offsets = offsets_.data();
            for (uint32_t j = 0; j <= i; ++j) offsets[j] = size_t(starts[j] - p);
            if (!Slow(Cells(from).Take(col), col, &length)) return false;
            if (p_ != p)
                for (uint32_t j = 0; j <= i; ++j) starts[j] = p_ + offsets[j];
            p = p_;
            cap = cap_;
            used = used_;
        }
        lengths[i] = length;
        if (length > fields[i].max_length) fields[i].max_length = length;
    }
    used_ = used;
    return true;
}

// A cell the render loop leaves: the same texts, with the buffer grown as they need.
bool OvqlRowTexts::Slow(Constant c, Column const& col, uint64_t* length) {
    size_t const at = used_;
    if (c.type == CONST_NULL) {
        if (!Reserve(1)) return false;
        p_[at] = '\0';
        used_ = at + 1;
        *length = 0;
        return true;
    }
    if (col.kind == Kind::text && (c.type == CONST_STRING || c.type == CONST_BLOB)) {
        uint64_t size = c.s ? c.length : 0;
        if (!Reserve(size + 1)) return false;
        char* to = p_ + at;
        ovql::CopyBytes(to, c.s, size);
        to[size] = '\0';
        used_ = at + size + 1;
        *length = size;
        return true;
    }
    return Cell(c, col, length);
}

namespace {

// Room for a row at the end of the newest block, a fresh block when less than want is left
// there; null when memory ran out. What is used of it is then taken by Commit.
char* Room(StoredResult* r, size_t want, size_t* room) {
    Block* b = WithRoom(r, want);
    if (!b) return nullptr;
    *room = b->size - b->used;
    return b->data + b->used;
}

void Commit(StoredResult* r, size_t size) { r->blocks->used += (size + 7) & ~size_t(7); }

// What a row is rendered into the newest block with at least, so that a row rarely overruns it.
constexpr size_t kRowRoom = 512;

}  // namespace

OVQL_RES* ovql_store_result(OVQL* ovql) {
    OVQL_QUERY* q = ovql ? ovql->query : nullptr;
    if (!q || !HasRows(q) || !q->rows || q->rows_kept == 0) return nullptr;
    uint64_t count = _ovql_ResultRowCount(q);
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
    OvqlRowTexts texts(q);
    // The row's text array, its length array and its texts: one piece, its texts rendered in
    // place.
    size_t const arrays = size_t(n) * (sizeof(char*) + sizeof(uint64_t));
    while (res->row_count < count) {
        if (!texts.Next()) break;
        size_t room;
        char* piece = Room(r, arrays + kRowRoom, &room);
        if (piece) {
            texts.Into(piece + arrays, room - arrays);
            auto** starts = reinterpret_cast<char**>(piece);
            auto* lengths = reinterpret_cast<uint64_t*>(piece + size_t(n) * sizeof(char*));
            if (!texts.Render(starts, lengths)) {
                piece = nullptr;
            } else if (texts.Bytes() == piece + arrays) {
                Commit(r, arrays + texts.Used());
            } else {
                // The texts outgrew the block's room: the row goes whole to room of its own (a
                // fresh block), its arrays from where they were written.
                char* moved = static_cast<char*>(Take(r, arrays + texts.Used()));
                if (moved) {
                    char* bytes = moved + arrays;
                    std::memcpy(bytes, texts.Bytes(), texts.Used());
                    auto** row = reinterpret_cast<char**>(moved);
                    auto* kept = reinterpret_cast<uint64_t*>(moved + size_t(n) * sizeof(char*));
                    for (uint32_t i = 0; i < n; ++i) {
                        row[i] = bytes + (starts[i] - texts.Bytes());
                        kept[i] = lengths[i];
                    }
                }
                piece = moved;
            }
        }
        if (!piece) {
            ovql_free_result(res);
            return OVQL_ERROR(1001, ovql), nullptr;
        }
        auto** row = reinterpret_cast<char**>(piece);
        auto* lengths = reinterpret_cast<uint64_t*>(piece + size_t(n) * sizeof(char*));
        res->rows[res->row_count] = row;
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
