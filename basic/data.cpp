// DATA, READ and RESTORE: the program's DATA items in order, converted to each variable's type.
#include <cstdarg>
#include <cstdint>
#include <cstdlib>

#include "basic/matrix.h"
#include "basic/runtime.h"

namespace ovrin {

namespace {

constexpr int kOutOfData = 3036;
constexpr int kUnknownLine = 3123;
constexpr int kBadDescriptor = 1030;

Data* s_pData = nullptr;
unsigned int s_iRows = 0;
unsigned int s_iNext = 0;

const char* NextItem() {
    if (!s_pData || s_iNext >= s_iRows) throw kOutOfData;
    const char* text = s_pData[s_iNext++].szItem;
    return text ? text : "";
}

b_real Decimal() { return b_TextToReal(NextItem()); }
long Integer() { return std::strtol(NextItem(), nullptr, 10); }

void ReadInto(char letter, void* target);
void ReadRecord(const CTypeMap* rows);
void ReadRecords(const CTypeMap* array, int rows, int columns);

// MAT READ of one array: indexes from 1 whatever the base, the counts clipped to the bounds.
template <class M, class Take>
void ReadArray(M& a, int rows, int columns, Take take) {
    int top = a.Ubound(1);
    int r = rows > 0 && rows < top ? rows : top;
    if (a.ndims != 2) {
        for (int i = 1; i <= r; ++i) take(a(i));
        return;
    }
    int right = a.Ubound(2);
    int c = columns > 0 && columns < right ? columns : right;
    for (int i = 1; i <= r; ++i)
        for (int j = 1; j <= c; ++j) take(a(i, j));
}

void ReadMatrix(char letter, void* array, int rows, int columns) {
    switch (letter) {
    case 'D':
        ReadArray(*static_cast<CDfpMatrix*>(array), rows, columns, [](CDfp& e) { e.v = Decimal(); });
        break;
    case 'I':
        ReadArray(*static_cast<CInt16Matrix*>(array), rows, columns, [](CInt16& e) { e.v = b_I(Integer()); });
        break;
    case 'L':
        ReadArray(*static_cast<CInt32Matrix*>(array), rows, columns,
                  [](CInt32& e) { e.v = int32_t(uint32_t(static_cast<unsigned long>(Integer()))); });
        break;
    case 'S':
        ReadArray(*static_cast<CBStringMatrix*>(array), rows, columns, [](CBString& e) { e = NextItem(); });
        break;
    case 'T': ReadRecords(static_cast<const CTypeMap*>(array), rows, columns); break;
    default: throw kBadDescriptor;
    }
}

void ReadInto(char letter, void* target) {
    switch (letter) {
    case 'd': static_cast<CDfp*>(target)->v = Decimal(); break;
    case 'i': static_cast<CInt16*>(target)->v = b_I(Integer()); break;
    // The low 32 bits of the number, as the item gives them.
    case 'l': static_cast<CInt32*>(target)->v = int32_t(uint32_t(static_cast<unsigned long>(Integer()))); break;
    case 's': *static_cast<CBString*>(target) = NextItem(); break;
    case 't': ReadRecord(static_cast<const CTypeMap*>(target)); break;
    default: throw kBadDescriptor;
    }
}

// The members of a TYPE record in the order of its rows.
void ReadRecord(const CTypeMap* rows) {
    for (const CTypeMap* r = rows; r && r->cType != 0; ++r) {
        switch (r->cType) {
        case 'd':
        case 'i':
        case 'l':
        case 's': ReadInto(r->cType, r->pAddress); break;
        case 't': ReadRecord(r->pNested); break;
        case 'D':
        case 'I':
        case 'L':
        case 'S': ReadMatrix(r->cType, r->pAddress, 0, 0); break;
        case 'T': ReadRecords(r, 0, 0); break;
        default: break;
        }
    }
}

// An array of TYPE records: one record through the member list per element position, first
// dimension outer, each from the base to its upper bound.
void ReadRecords(const CTypeMap* array, int rows, int columns) {
    if (!array || !array->pNested) return;
    int extra = b_lArrayBase ? 0 : 1;
    int base = b_lArrayBase ? 1 : 0;
    int dims = array->piDims ? *array->piDims : 1;
    int top1 = array->piFirst ? *array->piFirst - extra : 0;
    int top2 = dims == 2 && array->piSecond ? *array->piSecond - extra : base;
    long limit = dims != 2 && long(rows) * columns > 0 ? long(rows) * columns : -1;
    long done = 0;
    for (int i = base; i <= top1; ++i)
        for (int j = base; j <= top2; ++j) {
            if (limit >= 0 && done >= limit) return;
            ReadRecord(array->pNested);
            ++done;
        }
}

}  // namespace

void b_InitData(Data* table, unsigned int rows) {
    s_pData = table;
    s_iRows = table ? rows : 0;
    s_iNext = 0;
}

namespace {

// A READ statement over its arguments: each run (the first, and any the handler asks for) walks
// its own copy of them.
template <class F>
void ReadStatement(va_list ap, F each) {
    b_Guarded([&] {
        va_list args;
        va_copy(args, ap);
        try {
            each(args);
        } catch (...) {
            va_end(args);
            throw;
        }
        va_end(args);
    });
}

}  // namespace

void ReadData(const char* descriptor, ...) {
    b_CheckAll();
    va_list ap;
    va_start(ap, descriptor);
    ReadStatement(ap, [&](va_list& args) {
        for (const char* p = descriptor; p && *p; ++p) ReadInto(*p, va_arg(args, void*));
    });
    va_end(ap);
}

void MatReadData(const char* descriptor, ...) {
    b_CheckAll();
    va_list ap;
    va_start(ap, descriptor);
    ReadStatement(ap, [&](va_list& args) {
        for (const char* p = descriptor; p && *p; ++p) {
            void* array = va_arg(args, void*);
            int rows = va_arg(args, int);
            int columns = va_arg(args, int);
            ReadMatrix(*p, array, rows, columns);
        }
    });
    va_end(ap);
}

void Restore(unsigned int line) {
    b_CheckAll();
    b_Guarded([&] {
        for (unsigned int i = 0; i < s_iRows; ++i)
            if (s_pData[i].uLine >= line) {
                s_iNext = i;
                return;
            }
        throw kUnknownLine;
    });
}

}  // namespace ovrin
