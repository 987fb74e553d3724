// The row handler of the scan for SELECT and the row store: every row that passes the WHERE list
// is copied into a stored row, or, for a statement made only of aggregates, folded into the one
// row it keeps. With ORDER BY and LIMIT only the rows that can still be among the first LIMIT
// are kept.
//
// Stored rows live in blocks owned by the statement: a row and its cells are one piece, and the
// texts the scan hands over are copied beside them. A cell whose capacity is 0 borrows its bytes
// (from a block, or from another cell of its row) and frees nothing; a cell with a capacity owns
// a buffer of its own, as values computed after the scan do.
//
// A plain SELECT, whose columns only show fields and whose rows nothing sorts, groups, folds or
// computes, keeps each row packed instead: its field values one after the other behind the
// row's head, some 100 bytes where the cells took 500. A large result is mostly the first
// touch of its memory, so the smaller row is the faster one; the cells are made again, into one
// array of the statement, when the row is fetched.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "ovql/catalog.h"
#include "ovql/cells.h"
#include "ovql/packed.h"
#include "ovql/rowgroup.h"
#include "ovql/rowsort.h"
#include "ovql/scan.h"
#include "ovql/select.h"
#include "ovql/writes.h"

using ovqlrows::IsText;

// A row kept by the bounded selection, with its place in scan order for ties.
struct TopRow {
    PhysResult* row;
    uint64_t seq;
};

struct OvqlRowArena {
    struct Block {
        Block* next;
        size_t size;
        size_t used;
    };
    Block* blocks = nullptr;
    PhysResult* spare = nullptr;    // rows given back, their cells released
    PhysResult* scratch = nullptr;  // the row being judged or folded, its buffers reused

    // What this statement does with a row, fixed at its first row.
    bool fold = false;         // aggregates only: one row folds every row
    bool fold_direct = false;  // ... and every aggregate reads a column, so no row is built
    bool computed = false;     // conditions on computed columns wait for the row's columns
    bool evaluate = false;     // SELECT: the columns are computed as the row arrives
    bool top = false;          // ORDER BY with LIMIT: only the best LIMIT rows are kept
    bool lean = false;         // ... and a row is judged from its fields before it is built
    bool packed = false;       // rows are kept packed (a plain SELECT)
    std::vector<PhysField*> packing;  // packed: each field's catalogue column
    std::vector<uint32_t> sharing;    // packed: the field each column shows
    PhysValue* unpacked = nullptr;    // packed: the cells of the row fetched last
    std::vector<OvqlShown> shown;                 // lean: the columns, all showing a field
    std::vector<std::pair<PhysField*, ovqlrows::SortKey>> judged;  // lean: each sort key's field
    ovqlrows::SortState* order = nullptr;
    TopRow* heap = nullptr;  // worst kept row first
    uint64_t heap_count = 0;
    uint64_t heap_room = 0;
    uint64_t seq = 0;
    bool planned = false;
    bool no_groups = false;          // the grouping gave up once: every row is stored
    OvqlGroups* groups = nullptr;    // GROUP BY and DISTINCT grouped as the rows come
    // A count, or a sum that has only met integers, is added up in whole numbers and handed to
    // the aggregate's cell as one number when the scan ends or another kind of value comes: each
    // of its partial sums is exact in either number type, so the result is the one a sum in that
    // type gives, without a decimal addition per row.
    struct WholeSum {
        int64_t sum;
        bool on;
    };
    WholeSum* whole = nullptr;  // per aggregate, for the direct fold
};

namespace {

constexpr size_t kBlock = kOvqlBlock;
// Blocks of ended statements and freed results kept for the next ones: the first touch of fresh
// memory costs more than the work done in it, and a large result would otherwise fault in every
// page of its rows again at each statement. Enough for the rows of a statement of some 100,000
// rows together with their stored result.
constexpr size_t kKeptBlocks = 128;
struct KeptBlock {
    KeptBlock* next;
};
KeptBlock* kept_blocks = nullptr;
size_t kept_count = 0;

void Keep(void* block) {
    auto* b = static_cast<KeptBlock*>(block);
    b->next = kept_blocks;
    kept_blocks = b;
    ++kept_count;
}

// Fresh blocks. A large result costs mostly the first touch of its memory, a fault per 4 KiB
// page, and a fault is dear (on a virtual machine dearer than the rows it holds): fresh blocks
// are cut from pieces of 2 MiB aligned for a huge page, which the kernel may then back with
// one, a fault per piece. Where it does not, the piece is ordinary pages, as malloc's were.
// A sanitizer build takes each block from malloc, so that an overrun past a block or a block
// never given back is still reported.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMappedBlocks = false;
#else
constexpr bool kMappedBlocks = true;
#endif
constexpr size_t kHugePiece = size_t(2) << 20;
static_assert(kHugePiece % kBlock == 0, "a piece holds whole blocks");

void* MapBlocks() {
    if (_ovql_AllocFails()) return nullptr;
    // Twice the size, so that an aligned piece lies within; the rest goes back at once.
    void* p = ::mmap(nullptr, 2 * kHugePiece, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    auto start = reinterpret_cast<uintptr_t>(p);
    uintptr_t piece = (start + kHugePiece - 1) & ~uintptr_t(kHugePiece - 1);
    uintptr_t end = start + 2 * kHugePiece;
    if (piece > start) ::munmap(p, piece - start);
    if (end > piece + kHugePiece) ::munmap(reinterpret_cast<void*>(piece + kHugePiece), end - piece - kHugePiece);
    ::madvise(reinterpret_cast<void*>(piece), kHugePiece, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(piece);
}

size_t BlockHead() { return (sizeof(OvqlRowArena::Block) + 15) & ~size_t(15); }

bool HasComputedConds(OVQL_QUERY* q) {
    for (uint32_t i = 0; i < q->conds.count; ++i) {
        Cond const& c = q->conds[i];
        if (c.type == COND_COMPARISON && (c.left.kind == VALUE_COLUMN || c.right.kind == VALUE_COLUMN)) return true;
    }
    return false;
}

void* Take(OVQL_QUERY* q, size_t n, size_t align = 16) {
    OvqlRowArena* a = q->arena;
    n = (n + align - 1) & ~(align - 1);
    OvqlRowArena::Block* b = a->blocks;
    if (b) b->used = (b->used + align - 1) & ~(align - 1);
    if (!b || b->used > b->size || b->size - b->used < n) {
        size_t size = n + BlockHead() > kBlock ? n + BlockHead() : kBlock;
        b = static_cast<OvqlRowArena::Block*>(_ovql_TakeBlock(size));
        if (!b) return nullptr;
        b->next = a->blocks;
        b->size = size;
        b->used = BlockHead();
        a->blocks = b;
    }
    void* p = reinterpret_cast<char*>(b) + b->used;
    b->used += n;
    return p;
}

bool Arena(OVQL_QUERY* q) {
    if (q->arena) return true;
    q->arena = new (std::nothrow) OvqlRowArena;
    return q->arena != nullptr;
}

// A row with its cells, all NULL.
PhysResult* NewRow(OVQL_QUERY* q) {
    if (!Arena(q)) return nullptr;
    uint32_t cells = _ovql_RowCells(q);
    OvqlRowArena* a = q->arena;
    PhysResult* row = a->spare;
    if (row) {
        a->spare = row->next;
    } else {
        size_t head = (sizeof(PhysResult) + 15) & ~size_t(15);
        auto* p = static_cast<char*>(Take(q, head + size_t(cells) * sizeof(PhysValue)));
        if (!p) return nullptr;
        row = reinterpret_cast<PhysResult*>(p);
        row->cells = reinterpret_cast<PhysValue*>(p + head);
    }
    PhysValue* saved = row->cells;
    std::memset(static_cast<void*>(row), 0, sizeof *row);
    row->cells = saved;
    std::memset(static_cast<void*>(saved), 0, size_t(cells) * sizeof(PhysValue));
    row->pooled = 1;
    return row;
}

void ReleaseCells(OVQL_QUERY* q, PhysResult* row) {
    if (row->packed) return;
    uint32_t cells = _ovql_RowCells(q);
    for (uint32_t i = 0; i < cells; ++i) _ovql_ReleaseCell(&row->cells[i]);
}

// A row not kept goes back to be used again.
void GiveBack(OVQL_QUERY* q, PhysResult* row) {
    if (!row) return;
    ReleaseCells(q, row);
    row->next = q->arena->spare;
    q->arena->spare = row;
}

// Copies a value into a stored row: its text goes beside the row.
bool StoreCell(OVQL_QUERY* q, PhysValue* to, Constant const& from) {
    _ovql_ReleaseCell(to);
    if (IsText(from.type)) {
        uint64_t n = from.s ? from.length : 0;
        auto* bytes = static_cast<char*>(Take(q, n + 1));
        if (!bytes) return OVQL_ERROR(1001, q->ovql), false;
        if (n) std::memcpy(bytes, from.s, n);
        bytes[n] = '\0';
        to->s = bytes;
        to->length = n;
    } else {
        to->l = from.l;
        to->length = 0;
    }
    to->capacity = 0;
    to->type = from.type;
    return true;
}

// The statement's fields as they stand, into the row: borrowed bytes for a row that is kept
// as it is, buffers of its own (used again row after row) for the scratch row.
bool FillFields(OVQL_QUERY* q, PhysResult* row, bool scratch) {
    for (uint32_t i = 0; i < q->fields.count; ++i) {
        PhysField* pf = q->fields[i].pfield;
        if (!pf) continue;
        PhysValue* cell = &row->cells[i];
        if (!(scratch ? _ovql_CopyCell(q, cell, pf->value) : StoreCell(q, cell, pf->value))) return false;
        cell->field = pf;
    }
    return true;
}

// ---------------------------------------------------------------- packed rows

void Append(OVQL_QUERY* q, PhysResult* row);

constexpr uint8_t kNoField = ovql::kPackedNoField;
constexpr uint8_t kLongText = ovql::kPackedLongText;

size_t PackedSize(Constant const& v) {
    if (IsText(v.type)) {
        uint64_t n = v.s ? v.length : 0;
        return 1 + (n < kLongText ? 1 : 9) + n + 1;
    }
    return v.type == CONST_NULL ? 1 : 9;
}

// Whether the statement's rows can be kept packed: a SELECT whose columns each show a field,
// with nothing that reads a row's cells after the scan.
bool Packable(OVQL_QUERY* q) {
    OvqlRowArena* a = q->arena;
    if (!a->evaluate || a->computed || a->top || a->groups || q->aggregates.count || q->orders.count ||
        q->distinct || q->group || q->distinct_aggregate)
        return false;
    for (uint32_t j = 0; j < q->columns.count; ++j)
        if (q->columns[j].type != COLUMN_FIELD || q->columns[j].field >= q->fields.count) return false;
    return true;
}

// Readies the statement's rows for packing; false when they are to be stored as cells.
bool PlanPacked(OVQL_QUERY* q) {
    OvqlRowArena* a = q->arena;
    if (!Packable(q)) return false;
    uint32_t cells = _ovql_RowCells(q);
    a->unpacked = static_cast<PhysValue*>(OvqlCalloc(cells ? cells : 1, sizeof(PhysValue)));
    if (!a->unpacked) return false;
    for (uint32_t i = 0; i < q->fields.count; ++i) a->packing.push_back(q->fields[i].pfield);
    for (uint32_t j = 0; j < q->columns.count; ++j) a->sharing.push_back(q->columns[j].field);
    a->shown = _ovql_ShownFields(q);
    return true;
}

// The row's fields packed from p on, as long as they fit before end; null when they do not.
// Each value is read once into locals: a store through p could otherwise alias it and have it
// read again.
inline uint8_t* PackWithin(uint8_t* p, uint8_t const* end, std::vector<PhysField*> const& fields) {
    for (PhysField* pf : fields) {
        if (!pf) {
            if (p == end) return nullptr;
            *p++ = kNoField;
            continue;
        }
        Constant const& v = pf->value;
        ConstantType const type = v.type;
        size_t const room = size_t(end - p);
        if (!IsText(type)) {
            if (room < 9) return nullptr;
            // A NULL is its kind alone; the 8 bytes after it are written and then not taken.
            int64_t const l = v.l;
            *p = uint8_t(type);
            std::memcpy(p + 1, &l, 8);
            p += type == CONST_NULL ? 1 : 9;
            continue;
        }
        // A text takes its kind, a length of at most 9 bytes, its bytes and a NUL.
        char const* const s = v.s;
        uint64_t const n = s ? v.length : 0;
        if (n + 11 > room) return nullptr;
        *p++ = uint8_t(type);
        if (n < kLongText) {
            *p++ = uint8_t(n);
        } else {
            *p++ = kLongText;
            std::memcpy(p, &n, 8);
            p += 8;
        }
        ovql::CopyBytes(reinterpret_cast<char*>(p), s, n);
        p[n] = '\0';
        p += n + 1;
    }
    return p;
}

// Out of line, as is the cells' path below: each keeps its registers and stack to itself, so
// that a packed row pays for no more than it uses.
[[gnu::noinline]] bool StorePacked(OVQL_QUERY* q) {
    OvqlRowArena* a = q->arena;
    std::vector<PhysField*> const& fields = a->packing;
    // Most rows are packed straight into the free end of the newest block; a row that does
    // not fit there is sized and given room of its own.
    PhysResult* row = nullptr;
    if (OvqlRowArena::Block* b = a->blocks) {
        size_t at = (b->used + alignof(PhysResult) - 1) & ~(alignof(PhysResult) - 1);
        auto* base = reinterpret_cast<uint8_t*>(b);
        if (at + sizeof(PhysResult) <= b->size) {
            row = reinterpret_cast<PhysResult*>(base + at);
            uint8_t* end = PackWithin(reinterpret_cast<uint8_t*>(row + 1), base + b->size, fields);
            if (end)
                b->used = size_t(end - base);
            else
                row = nullptr;
        }
    }
    if (!row) {
        // PackWithin asks at most 8 bytes more than a value takes, of the room after it.
        size_t size = sizeof(PhysResult) + 8;
        for (PhysField* pf : fields) size += pf ? PackedSize(pf->value) : 1;
        row = static_cast<PhysResult*>(Take(q, size, alignof(PhysResult)));
        if (!row) return OVQL_ERROR(1001, q->ovql), false;
        PackWithin(reinterpret_cast<uint8_t*>(row + 1), reinterpret_cast<uint8_t*>(row) + size, fields);
    }
    std::memset(static_cast<void*>(row), 0, sizeof *row);
    row->pooled = 1;
    row->packed = 1;
    _ovql_MeasureShown(q, a->shown);
    q->rows_evaluated++;
    q->rows_kept++;
    Append(q, row);
    return true;
}

// The field values of a packed row into cells, one per field. A stored result reads only their
// kinds, lengths and values (full is false); the cells a fetch hands out are whole.
template <bool full>
void UnpackFields(OvqlRowArena const* a, PhysResult const* row, PhysValue* cells) {
    uint32_t const f = uint32_t(a->packing.size());
    PhysField* const* packing = a->packing.data();
    uint8_t const* p = ovql::PackedFields(row);
    for (uint32_t i = 0; i < f; ++i) {
        PhysValue& c = cells[i];
        if (full) {
            c.capacity = 0;
            c.field = *p == kNoField ? nullptr : packing[i];
        }
        p = ovql::ReadPackedField(p, c);
    }
}

// The cells storing the row would have made: each field's value, borrowed by the columns
// showing it.
void Unpack(OVQL_QUERY* q, PhysResult const* row, PhysValue* cells) {
    OvqlRowArena const* a = q->arena;
    UnpackFields<true>(a, row, cells);
    // Packed rows have no aggregates: the column cells follow the field cells, each a copy of
    // the field cell it shows (which owns nothing, so the copy borrows).
    PhysValue* columns = cells + a->packing.size();
    uint32_t const* sharing = a->sharing.data();
    size_t const shown = a->sharing.size();
    for (size_t j = 0; j < shown; ++j) columns[j] = cells[sharing[j]];
}

void Append(OVQL_QUERY* q, PhysResult* row) {
    row->next = nullptr;
    if (q->last)
        q->last->next = row;
    else
        q->first = row;
    q->last = row;
}

// Whether a row can be judged against the kept rows from its fields alone: every column shows a
// field and nothing is computed.
bool LeanTop(OVQL_QUERY* q) {
    if (q->arena->computed) return false;
    uint32_t base = q->fields.count + q->aggregates.count;
    for (uint32_t j = 0; j < q->columns.count; ++j)
        if (q->columns[j].type != COLUMN_FIELD) return false;
    for (ovqlrows::SortKey const& k : q->arena->order->keys)
        if (q->columns[k.cell - base].field >= q->fields.count) return false;
    q->arena->shown = _ovql_ShownFields(q);
    for (ovqlrows::SortKey const& k : q->arena->order->keys)
        q->arena->judged.push_back({q->fields[q->columns[k.cell - base].field].pfield, k});
    return true;
}

[[gnu::noinline]] void Plan(OVQL_QUERY* q) {
    OvqlRowArena* a = q->arena;
    a->planned = true;
    bool select = q->type == QUERY_SELECT;
    a->fold = q->aggregates.count > 0 && q->aggregates.count == q->visible && !q->distinct && !q->group &&
              !q->distinct_aggregate;
    a->fold_direct = a->fold;
    for (uint32_t i = 0; i < q->aggregates.count && a->fold_direct; ++i) {
        Column const& agg = q->aggregates[i];
        a->fold_direct = agg.type == COLUMN_FIELD && agg.field < q->fields.count;
    }
    a->computed = HasComputedConds(q);
    a->evaluate = select && !a->fold;
    a->top = select && !a->fold && q->limit && q->orders.count && !q->distinct && !q->group &&
             q->aggregates.count == 0;
    if (a->top) {
        a->order = new (std::nothrow) ovqlrows::SortState(q, ovqlrows::Entries::all, false);
        if (!a->order) a->top = false;
    }
    if (a->top) a->lean = LeanTop(q);
    if (select && !a->fold && !a->no_groups) a->groups = _ovql_PlanGroups(q, a->computed);
    a->packed = select && PlanPacked(q);
}

// ---------------------------------------------------------------- the bounded selection

// Whether kept row x goes after kept row y: the worse of two rows, in sort order and then in scan
// order, so that the rows kept are those a stable sort would put first.
bool Worse(OvqlRowArena const* a, TopRow const& x, TopRow const& y) {
    int c = ovqlrows::CompareRows(*a->order, x.row, y.row);
    return c > 0 || (c == 0 && x.seq > y.seq);
}

void SiftDown(OvqlRowArena* a, uint64_t i) {
    TopRow* h = a->heap;
    uint64_t n = a->heap_count;
    for (;;) {
        uint64_t worst = i, l = 2 * i + 1, r = l + 1;
        if (l < n && Worse(a, h[l], h[worst])) worst = l;
        if (r < n && Worse(a, h[r], h[worst])) worst = r;
        if (worst == i) return;
        TopRow t = h[i];
        h[i] = h[worst];
        h[worst] = t;
        i = worst;
    }
}

void SiftUp(OvqlRowArena* a, uint64_t i) {
    TopRow* h = a->heap;
    while (i > 0) {
        uint64_t up = (i - 1) / 2;
        if (!Worse(a, h[i], h[up])) return;
        TopRow t = h[i];
        h[i] = h[up];
        h[up] = t;
        i = up;
    }
}

// Whether the scan's current row, read from its fields, would sort after the kept row (or equal
// it, coming later in scan order), as the row built from them would.
bool FieldsNotBetter(OVQL_QUERY* q, PhysResult const* kept) {
    static Constant const null{};
    for (auto const& [pf, k] : q->arena->judged) {
        Constant const& l = pf ? static_cast<Constant const&>(pf->value) : null;
        PhysValue const& r = kept->cells[k.cell];
        int c = ovqlrows::IsInteger(l.type) && ovqlrows::IsInteger(r.type) ? ovqlrows::Sign(l.l, r.l)
                                                                            : ovqlrows::CompareValues(l, pf, r, r.field);
        if (c) return (k.desc ? -c : c) > 0;
    }
    return true;
}

// Offers the scratch row; when kept it is taken, and the row it pushed out (if any) becomes the
// scratch row.
bool Offer(OVQL_QUERY* q) {
    OvqlRowArena* a = q->arena;
    TopRow candidate{a->scratch, a->seq++};
    uint64_t wanted = _ovql_RowsWanted(q);
    if (a->heap_count < wanted) {
        if (a->heap_count == a->heap_room) {
            uint64_t room = a->heap_room ? a->heap_room * 2 : 16;
            if (room > wanted) room = wanted;
            auto* grown = static_cast<TopRow*>(OvqlRealloc(a->heap, room * sizeof(TopRow)));
            if (!grown) return OVQL_ERROR(1001, q->ovql), false;
            a->heap = grown;
            a->heap_room = room;
        }
        a->heap[a->heap_count++] = candidate;
        SiftUp(a, a->heap_count - 1);
        a->scratch = nullptr;
        q->rows_kept = a->heap_count;
        return true;
    }
    // A later row equal to the worst kept one comes after it in a stable sort: it is not kept.
    if (ovqlrows::CompareRows(*a->order, candidate.row, a->heap[0].row) >= 0) return true;
    a->scratch = a->heap[0].row;
    a->heap[0] = candidate;
    SiftDown(a, 0);
    return true;
}

// ---------------------------------------------------------------- aggregates only

// The aggregate functions the whole-number sums take, as the executor numbers them.
constexpr FnNumber kAvg = 3;
constexpr FnNumber kCount = 8;
constexpr FnNumber kSum = 25;

// Below this every sum of two is exact in a decimal64 (16 digits) and in a double (53 bits).
constexpr int64_t kWholeLimit = int64_t(1) << 49;

bool Small(int64_t v) { return v > -kWholeLimit && v < kWholeLimit; }

// Gives aggregate i's whole-number sum to its cell; later values fold as numbers.
void SettleWhole(OVQL_QUERY* q, uint32_t i) {
    OvqlRowArena::WholeSum& w = q->arena->whole[i];
    if (!w.on) return;
    w.on = false;
    PhysValue* cell = &q->first->cells[q->fields.count + i];
    _ovql_ReleaseCell(cell);
    cell->type = CONST_DOUBLE;
    cell->d = static_cast<ovql_number>(w.sum);
}

// The first row's values start the whole-number sums that can take them.
void StartWhole(OVQL_QUERY* q, PhysResult* row) {
    OvqlRowArena* a = q->arena;
    uint32_t n = q->aggregates.count;
    a->whole = static_cast<OvqlRowArena::WholeSum*>(OvqlCalloc(n ? n : 1, sizeof(OvqlRowArena::WholeSum)));
    if (!a->whole) return;
    for (uint32_t i = 0; i < n; ++i) {
        FnNumber fn = q->aggregates[i].function;
        PhysValue const& cell = row->cells[q->fields.count + i];
        if (fn == kCount || fn == FN_COUNT_ALL) {
            a->whole[i] = {1, true};
        } else if ((fn == kSum || fn == kAvg) && ovqlrows::IsInteger(cell.type) &&
                   Small(int64_t(cell.l))) {
            a->whole[i] = {int64_t(cell.l), true};
        }
    }
}

// Folds value into aggregate i's whole-number sum; false when it must fold as a number.
bool FoldWhole(OvqlRowArena::WholeSum& w, FnNumber fn, Constant const& value) {
    if (fn == kCount || fn == FN_COUNT_ALL) {
        if (value.type != CONST_NULL) ++w.sum;
        return Small(w.sum);
    }
    // A NULL adds nothing: a sum plus zero is the same number.
    if (value.type == CONST_NULL) return true;
    if (!ovqlrows::IsInteger(value.type) || !Small(int64_t(value.l)) || !Small(w.sum + int64_t(value.l))) return false;
    w.sum += int64_t(value.l);
    return true;
}

[[gnu::noinline]] bool FoldRow(OVQL_QUERY* q) {
    OvqlRowArena* a = q->arena;
    uint32_t f = q->fields.count;
    if (!q->first) {
        // The first row is kept whole: the final pass computes its columns from its fields.
        PhysResult* row = NewRow(q);
        if (!row) return OVQL_ERROR(1001, q->ovql), false;
        Append(q, row);
        if (!FillFields(q, row, false) || !_ovql_EvaluateRowAggregates(q, row)) return false;
        if (a->fold_direct) StartWhole(q, row);
        for (uint32_t i = 0; i < q->aggregates.count; ++i)
            _ovql_PrepareAggregate(q, &q->aggregates[i], &row->cells[f + i]);
        q->rows_evaluated++;
        q->rows_kept = 1;
        return true;
    }
    PhysResult* acc = q->first;
    if (a->fold_direct) {
        for (uint32_t i = 0; i < q->aggregates.count; ++i) {
            Column& agg = q->aggregates[i];
            PhysField* pf = q->fields[agg.field].pfield;
            Constant null{};
            Constant const& value = pf ? pf->value : null;
            if (a->whole && a->whole[i].on) {
                OvqlRowArena::WholeSum before = a->whole[i];
                if (FoldWhole(a->whole[i], agg.function, value)) continue;
                a->whole[i] = before;
                SettleWhole(q, i);
            }
            if (!_ovql_FoldValue(q, &agg, &acc->cells[f + i], value)) return false;
        }
    } else {
        if (!a->scratch && !(a->scratch = NewRow(q))) return OVQL_ERROR(1001, q->ovql), false;
        PhysResult* row = a->scratch;
        if (!FillFields(q, row, true) || !_ovql_EvaluateRowAggregates(q, row)) return false;
        for (uint32_t i = 0; i < q->aggregates.count; ++i)
            if (!_ovql_FoldValue(q, &q->aggregates[i], &acc->cells[f + i], row->cells[f + i])) return false;
    }
    q->rows_evaluated++;
    return true;
}

}  // namespace

void* _ovql_TakeBlock(size_t size) {
    if (size <= kBlock && kept_blocks) {
        KeptBlock* b = kept_blocks;
        kept_blocks = b->next;
        --kept_count;
        return b;
    }
    if (size > kBlock || !kMappedBlocks) return OvqlMalloc(size < kBlock ? kBlock : size);
    auto* piece = static_cast<char*>(MapBlocks());
    if (!piece) return nullptr;
    // The piece's other blocks wait for the next calls.
    for (size_t at = kBlock; at < kHugePiece; at += kBlock) Keep(piece + at);
    return piece;
}

void _ovql_GiveBlock(void* block, size_t size) {
    if (!block) return;
    if (size > kBlock) return std::free(block);
    if (kept_count < kKeptBlocks) return Keep(block);
    if (kMappedBlocks)
        ::munmap(block, kBlock);
    else
        std::free(block);
}

uint32_t _ovql_RowCells(OVQL_QUERY* q) { return q->fields.count + q->aggregates.count + q->columns.count; }

void _ovql_ReleaseCell(PhysValue* c) {
    if (IsText(c->type) && c->s && c->capacity) std::free(c->s);
    c->s = nullptr;
    c->type = CONST_NULL;
    c->length = 0;
    c->capacity = 0;
}

void _ovql_ShareCell(PhysValue* to, PhysValue const& from) {
    _ovql_ReleaseCell(to);
    to->type = from.type;
    to->length = from.length;
    to->l = from.l;
    to->field = from.field;
}

bool _ovql_CopyCell(OVQL_QUERY* q, PhysValue* to, Constant const& from) {
    if (IsText(from.type)) {
        uint64_t n = from.s ? from.length : 0;
        if (!(IsText(to->type) && to->s && to->capacity > n)) {
            _ovql_ReleaseCell(to);
            auto* bytes = static_cast<char*>(OvqlMalloc(n + 1));
            if (!bytes) return OVQL_ERROR(1001, q->ovql), false;
            to->s = bytes;
            to->capacity = n + 1;
        }
        if (n) std::memmove(to->s, from.s, n);
        to->s[n] = '\0';
        to->length = n;
    } else {
        _ovql_ReleaseCell(to);
        to->l = from.l;
        to->length = 0;
        to->capacity = 0;
    }
    to->type = from.type;
    return true;
}

void _ovql_FreeStoredRows(OVQL_QUERY* q) {
    // Packed rows hold nothing of their own: their blocks go below.
    if (q->arena && q->arena->packed) q->first = nullptr;
    for (PhysResult* r = q->first; r;) {
        PhysResult* next = r->next;
        if (r->pooled) {
            ReleaseCells(q, r);
        } else {
            if (r->cells)
                for (uint32_t i = 0; i < _ovql_RowCells(q); ++i) _ovql_FreeValue(&r->cells[i]);
            std::free(r->cells);
            std::free(r);
        }
        r = next;
    }
    q->first = q->last = nullptr;
    OvqlRowArena* a = q->arena;
    if (!a) return;
    for (uint64_t i = 0; i < a->heap_count; ++i) ReleaseCells(q, a->heap[i].row);
    if (a->scratch) ReleaseCells(q, a->scratch);
    for (OvqlRowArena::Block* b = a->blocks; b;) {
        OvqlRowArena::Block* next = b->next;
        _ovql_GiveBlock(b, b->size);
        b = next;
    }
    std::free(a->heap);
    std::free(a->whole);
    std::free(a->unpacked);
    delete a->order;
    _ovql_FreeGroups(a->groups);
    delete a;
    q->arena = nullptr;
}

bool _ovql_StoredEvaluated(OVQL_QUERY* q) { return q->arena && q->arena->evaluate; }

bool _ovql_StoredFoldsFields(OVQL_QUERY* q) {
    OvqlRowArena const* a = q->arena;
    return a && a->planned && a->fold && a->fold_direct && q->first;
}

bool _ovql_EndStore(OVQL_QUERY* q) {
    OvqlRowArena* a = q->arena;
    if (a && a->whole && q->first)
        for (uint32_t i = 0; i < q->aggregates.count; ++i) SettleWhole(q, i);
    if (a && a->groups && !_ovql_GroupsGaveUp(a->groups)) _ovql_EndGroups(q, a->groups);
    if (!a || !a->top || a->heap_count == 0) return true;
    // The kept rows go into the list in scan order, for the stable sort that follows.
    TopRow* h = a->heap;
    uint64_t n = a->heap_count;
    for (uint64_t i = 1; i < n; ++i) {
        TopRow t = h[i];
        uint64_t j = i;
        for (; j > 0 && h[j - 1].seq > t.seq; --j) h[j] = h[j - 1];
        h[j] = t;
    }
    for (uint64_t i = 0; i < n; ++i) Append(q, h[i].row);
    a->heap_count = 0;
    q->rows_kept = n;
    return true;
}

namespace {
[[gnu::noinline]] bool StoreCells(OVQL_QUERY* q) {
    OvqlRowArena* a = q->arena;
    // Once LIMIT rows are kept, most rows lose against the worst of them: judged from the
    // fields, such a row is only measured and counted.
    if (a->lean && a->heap_count == _ovql_RowsWanted(q) && a->heap_count && FieldsNotBetter(q, a->heap[0].row)) {
        _ovql_MeasureShown(q, a->shown);
        q->rows_evaluated++;
        a->seq++;
        return true;
    }
    PhysResult* row;
    if (a->top) {
        if (!a->scratch && !(a->scratch = NewRow(q))) return OVQL_ERROR(1001, q->ovql), false;
        row = a->scratch;
        if (!FillFields(q, row, true)) return false;
    } else {
        row = NewRow(q);
        if (!row) return OVQL_ERROR(1001, q->ovql), false;
        if (!FillFields(q, row, false)) {
            GiveBack(q, row);
            return false;
        }
    }
    if (a->evaluate || a->computed) {
        if (!_ovql_EvaluateRowColumns(q, row, false)) {
            if (!a->top) GiveBack(q, row);
            return false;
        }
        // A condition on a computed column is decided now that the row's columns are known; only
        // then is the row one that OFFSET counts.
        if (a->computed && (!IsInFilter(q, true) || (q->offset && !_ovql_OffsetAfterSort(q) && ++q->counted <= q->offset))) {
            if (!a->top) GiveBack(q, row);
            return true;
        }
    }
    q->rows_evaluated++;
    if (a->top) return Offer(q);
    q->rows_kept++;
    Append(q, row);
    return true;
}
}  // namespace

namespace {
// The scan hands a SELECT's every row here: taken in line by ManageRecord, so that a row costs
// no call through the library's own exported entry.
// Whether a row of a statement with OFFSET is counted only after its computed columns: when a
// condition reads one and the row is stored as cells. The plan is made at the first row.
bool OffsetAfterColumns(OVQL_QUERY* q) {
    if (!q->conds.count || !HasComputedConds(q) || !Arena(q)) return false;
    OvqlRowArena* a = q->arena;
    if (!a->planned) Plan(q);
    return a->computed && !a->fold && !a->groups && !a->packed;
}

[[gnu::always_inline]] inline bool Store(OVQL_QUERY* q) {
    // Where nothing reorders the rows, OFFSET counts passing rows in scan order. A row that a
    // condition on a computed column may still refuse is counted by the cells' path, once the
    // row has passed.
    if (q->offset && !_ovql_OffsetAfterSort(q) && !OffsetAfterColumns(q) && ++q->counted <= q->offset) return true;
    if (!Arena(q)) return OVQL_ERROR(1001, q->ovql), false;
    OvqlRowArena* a = q->arena;
    if (!a->planned) Plan(q);
    if (a->fold) return FoldRow(q);
    if (a->groups) return _ovql_GroupRow(q, a->groups, &a->scratch);
    if (a->packed) return StorePacked(q);
    return StoreCells(q);
}
}  // namespace

bool StoreRecord(OVQL_QUERY* q) { return Store(q); }

int ManageRecord(OVQL_QUERY* q, int table, bool desc, bool ordered) {
    if (q->type == QUERY_UPDATE || q->type == QUERY_DELETE || q->type == QUERY_TRUNCATE)
        return _ovql_ManageWrite(q, table, desc, ordered);
    if (q->type != QUERY_SELECT) return 2;
    if (!Store(q)) return 0;
    // Grouping as the rows come gave up: the statement starts again, storing every row.
    if (q->arena && q->arena->groups && _ovql_GroupsGaveUp(q->arena->groups)) return 1;
    // Enough rows: the scan may stop when nothing groups, folds or reorders them. An aggregate
    // needs every row even without GROUP BY. Over a join, a level's walk orders only its own
    // rows, so an ORDER BY needs every row there too.
    if (q->limit && !q->distinct && !q->group && q->aggregates.count == 0 && q->rows_kept >= _ovql_RowsWanted(q) &&
        (q->orders.count == 0 || (q->tables.count == 1 && (desc || ordered))))
        return 1;
    return 2;
}

PhysResult* _ovql_NewStoredRow(OVQL_QUERY* q) { return NewRow(q); }

PhysValue* _ovql_FetchCells(OVQL_QUERY* q, PhysResult* row) {
    if (!row->packed) return row->cells;
    Unpack(q, row, q->arena->unpacked);
    return q->arena->unpacked;
}

uint32_t const* _ovql_PackedColumns(OVQL_QUERY* q) {
    return q->arena && q->arena->packed ? q->arena->sharing.data() : nullptr;
}

bool _ovql_NextPackedFields(OVQL_QUERY* q, PhysValue* cells) {
    PhysResult* row = _ovql_StepResultRow(q);
    if (row) UnpackFields<false>(q->arena, row, cells);
    return row != nullptr;
}

bool _ovql_FillStoredFields(OVQL_QUERY* q, PhysResult* row, bool scratch) { return FillFields(q, row, scratch); }

void _ovql_AppendStoredRow(OVQL_QUERY* q, PhysResult* row) { Append(q, row); }

bool _ovql_StoredGrouped(OVQL_QUERY* q) {
    return q->arena && q->arena->groups && !_ovql_GroupsGaveUp(q->arena->groups);
}

bool _ovql_StoredGaveUp(OVQL_QUERY* q) { return q->arena && _ovql_GroupsGaveUp(q->arena->groups); }

bool _ovql_StoreEveryRow(OVQL_QUERY* q) {
    _ovql_FreeStoredRows(q);
    if (!Arena(q)) return OVQL_ERROR(1001, q->ovql), false;
    q->arena->no_groups = true;
    return true;
}
