/*
 * Stores, indexes, reshapes, copies and fills the arrays of the four matrix classes through one
 * template, Ops<M>, which leaves allocation, clearing and element conversion to Kind<E> and
 * Convert. The class methods are thin forwards to it, and those the numeric classes share come
 * from one macro. Failures are thrown as int codes inside b_Guarded; methods that allocate change
 * the data pointer and counts only once the new storage exists. The base is read from b_lArrayBase
 * at each call, not kept in the array, so an array has to be used under the base it was shaped
 * with.
 */
#include "basic/matrix.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "basic/runtime.h"

namespace ovrin {

// A const at namespace scope would be local to this file; the extern declaration in matrix.h is
// what lets others link to it.
const CBString b_strNull;

namespace {

constexpr int kBadIndex = 3029;
constexpr int kNoMemory = 12;

// Any nonzero b_lArrayBase counts as base 1 here, while Lbound returns the variable as it is.
int Base() { return b_lArrayBase ? 1 : 0; }
// The index-0 element that OPTION BASE 0 adds to each dimension.
int Extra() { return b_lArrayBase ? 0 : 1; }

// An element count that an int holds; a shape beyond it is memory that cannot be had.
int CountOf(long d1, long d2) {
    // The counts are long so that the product can be tested before it is narrowed. Under base 1,
    // 50000 by 50000 gives 2500000000, which is above INT_MAX, so code 12 is thrown and nothing is
    // allocated.
    long n = d1 * d2;
    if (d1 > INT_MAX || d2 > INT_MAX || n > INT_MAX) throw kNoMemory;
    return int(n);
}

// ---- What differs by element type.

template <class E> struct Kind;

// Strings own storage, so they need new[] and delete[] and are cleared one at a time; the byte
// operations of NumberKind would corrupt them. Make(0) still yields one element, so the result can
// be handed to Free like any other.
template <> struct Kind<CBString> {
    static CBString* Make(int n) { return new CBString[size_t(n ? n : 1)]; }
    static void Free(CBString* p) { delete[] p; }
    static void Clear(CBString* p, int n) {
        for (int i = 0; i < n; ++i) p[i].clear();
    }
    static void Fill(CBString* p, int n) { Clear(p, n); }
};

// The decimal zero of arrays: coefficient 0, exponent -1 (0.0 in the binary build).
b_real DecimalZero() {
#if defined(OVRIN_BASIC_BCD)
    return DfpEncode(false, 0, -1);
#else
    return 0.0;
#endif
}

b_real DecimalOne() {
#if defined(OVRIN_BASIC_BCD)
    // Coefficient 10 with exponent -1 is 10 * 0.1 = 1, written with the same exponent as
    // DecimalZero.
    return DfpEncode(false, 10, -1);
#else
    return 1.0;
#endif
}

// Storage for elements that can be handled as plain bytes. Make and Free pair calloc with free, so
// a block from here must not meet delete[]. At least one element is requested because calloc(0)
// may return null, which would be taken for lack of memory.
template <class E> struct NumberKind {
    static E* Make(int n) {
        auto* p = static_cast<E*>(std::calloc(size_t(n ? n : 1), sizeof(E)));
        if (!p) throw kNoMemory;
        return p;
    }
    static void Free(E* p) { std::free(p); }
    // Numbers cleared to all-zero bytes.
    static void Clear(E* p, int n) {
        if (n > 0) std::memset(static_cast<void*>(p), 0, size_t(n) * sizeof(E));
    }
};

template <> struct Kind<CInt16> : NumberKind<CInt16> {
    static void Fill(CInt16* p, int n) { Clear(p, n); }
};
template <> struct Kind<CInt32> : NumberKind<CInt32> {
    static void Fill(CInt32* p, int n) { Clear(p, n); }
};
// The zero of a new decimal array is not the all-zero bytes that Clear leaves: in the decimal
// build it has its own exponent. Construct and Redim use Fill, whereas Resize and the tail of
// Assign use Clear.
template <> struct Kind<CDfp> : NumberKind<CDfp> {
    static void Fill(CDfp* p, int n) {
        b_real zero = DecimalZero();
        for (int i = 0; i < n; ++i) p[i].v = zero;
    }
};

// Element conversions between the numeric kinds.
template <class To, class From> To Convert(From v);
// The general template has no body, so a pair of types without a specialisation fails at link
// time. Equal numeric types need none, because CopyRun copies them as bytes.
template <> CDfp Convert<CDfp, CInt16>(CInt16 v) { return CDfp(b_real(v.v)); }
template <> CDfp Convert<CDfp, CInt32>(CInt32 v) { return CDfp(b_real(v.v)); }
// Narrowing goes through the runtime's b_I and b_L, so they decide what happens to a value that
// does not fit; Int16() below, by contrast, simply cuts it.
template <> CInt16 Convert<CInt16, CInt32>(CInt32 v) { CInt16 r; r.v = b_I(v.v); return r; }
template <> CInt16 Convert<CInt16, CDfp>(CDfp v) { CInt16 r; r.v = b_I(v.v); return r; }
template <> CInt32 Convert<CInt32, CInt16>(CInt16 v) { CInt32 r; r.v = v.v; return r; }
template <> CInt32 Convert<CInt32, CDfp>(CDfp v) { CInt32 r; r.v = b_L(v.v); return r; }
template <> CBString Convert<CBString, CBString>(CBString v) { return v; }

template <class E>
bool IsZero(const E& v) {
    if constexpr (std::is_same_v<E, CDfp>) return v.v == 0;
    else return v.v == 0;
}

// ---- The family's operations, on any of the four classes.

template <class M>
struct Ops {
    using E = std::remove_pointer_t<decltype(M::data)>;
    using K = Kind<E>;

    // The storage position of an index pair; 3029 when it lies outside.
    static int Position(const M& a, long i, long j) {
        // Under base 0 an array made with (2,3) has counts 3 and 4, and (1,2) lies at 1 * 4 + 2 =
        // 6. Under base 1 the counts are 2 and 3, and (1,2) lies at 0 * 3 + 1 = 1. The second
        // index is ignored on a one-dimensional array.
        long r = i - Base();
        if (r < 0 || r >= a.dim1) throw kBadIndex;
        if (a.ndims != 2) return int(r);
        long c = j - Base();
        if (c < 0 || c >= a.dim2) throw kBadIndex;
        return int(r * a.dim2 + c);
    }

    // The same arithmetic as Position, but a bad index gives null and never reaches the error
    // handler. The data test covers an array whose construction failed.
    static E* Cell(M& a, long i, long j) {
        long r = i - Base();
        if (!a.data || r < 0 || r >= a.dim1) return nullptr;
        if (a.ndims != 2) return a.data + r;
        long c = j - Base();
        if (c < 0 || c >= a.dim2) return nullptr;
        return a.data + (r * a.dim2 + c);
    }

    // n and m are upper bounds, and m = 0 selects one dimension. If the handler gives up, data
    // stays null and both counts stay 0, so Position refuses any index and Destroy frees a null
    // pointer, which does nothing.
    static void Construct(M& a, int n, int m) {
        a.ndims = m == 0 ? 1 : 2;
        b_Guarded([&] {
            if (n < 1 || m < 0) throw kBadIndex;
            long d1 = long(n) + Extra();
            long d2 = m ? long(m) + Extra() : 1;
            int count = CountOf(d1, d2);
            E* p = K::Make(count);
            K::Fill(p, count);
            a.data = p;
            a.dim1 = int(d1);
            a.dim2 = int(d2);
        });
    }

    // A deep copy: each element is assigned into new storage, and the shape is taken over only
    // after the last one. An empty source gives count 0, for which Make still supplies a block.
    static void CopyConstruct(M& a, const M& o) {
        b_Guarded([&] {
            int count = o.dim1 * o.dim2;
            E* p = K::Make(count);
            for (int i = 0; i < count; ++i) p[i] = o.data[i];
            a.data = p;
            a.dim1 = o.dim1;
            a.dim2 = o.dim2;
            a.ndims = o.ndims;
        });
    }

    static void Destroy(M& a) {
        K::Free(a.data);
        a.data = nullptr;
    }

    // Element access: a failure yields a scratch copy of the default, so that the shared
    // default can never be written through the reference handed out.
    static E& At(M& a, long i, long j) {
        // There is one scratch per matrix class, reset at each failure. A value written through
        // the returned reference is therefore lost, and two failed accesses in one expression
        // refer to the same object.
        E* p = nullptr;
        if (b_Guarded([&] { p = a.data + Position(a, i, j); })) return *p;
        static E scratch;
        scratch = Default();
        return scratch;
    }

    // Returns a copy, so a failure needs no scratch object: v simply keeps the default it started
    // with.
    static E Value(const M& a, long i, long j) {
        E v = Default();
        b_Guarded([&] { v = a.data[Position(a, i, j)]; });
        return v;
    }

    static E Default() {
        if constexpr (std::is_same_v<E, CDfp>) return CDfp(DecimalZero());
        else return E();
    }

    // Undoes the addition made in Construct: bound 10 is stored as 11 under base 0 and as 10 under
    // base 1, and both give 10 back. Dimension 2 of a one-dimensional array, or any other number,
    // gives 0.
    static int Ubound(const M& a, int d) {
        if (d == 2 && a.ndims == 2) return a.dim2 - Extra();
        if (d == 1) return a.dim1 - Extra();
        return 0;
    }

    // The number of dimensions cannot change here; m is ignored on a one-dimensional array.
    // Elements keep their storage position, not their indices: under base 1, going from 2 by 3 to
    // 3 by 2 turns (2,1), at position 3, into (2,2). With an equal total only the counts change
    // and no storage is moved.
    static void Redim(M& a, int n, int m) {
        b_Guarded([&] {
            if (n < 1 || (a.ndims == 2 && m < 1)) throw kBadIndex;
            long d1 = long(n) + Extra();
            long d2 = a.ndims == 2 ? long(m) + Extra() : 1;
            int count = CountOf(d1, d2);
            int old = a.dim1 * a.dim2;
            if (count != old) {
                // The new block is filled completely before the old elements are copied over its
                // start, so any growth holds the array's zero or empty strings.
                E* p = K::Make(count);
                K::Fill(p, count);
                int keep = count < old ? count : old;
                for (int i = 0; i < keep; ++i) p[i] = a.data[i];
                K::Free(a.data);
                a.data = p;
            }
            a.dim1 = int(d1);
            a.dim2 = int(d2);
        });
    }

    static int Normalize(const M& a, int& n, int& m) {
        // A negative second count is refused on a one-dimensional array too: it would make the
        // block size negative.
        if (n < 0 || m < 0) throw kBadIndex;
        // Only the total is checked, not each dimension. Under base 0 an array with bound 10 has
        // 11 elements; n = 4 and m = 1 become 5 rows by 2 columns, and 10 elements fit.
        long rows = n ? long(n) + Extra() : a.dim1;
        long cols = m ? long(m) + Extra() : a.dim2;
        long block = rows * cols;
        if (block > long(a.dim1) * a.dim2) throw kBadIndex;
        // The arguments are overwritten only after the checks, so a retry after 3029 starts from
        // the caller's values.
        n = int(rows);
        m = int(cols);
        return int(block);
    }

    // d1 and d2 are element counts with index 0 already included, unlike the bounds given to
    // Redim. An equal shape returns true with the contents untouched; otherwise the old elements
    // are dropped.
    static bool Resize(M& a, int d1, int d2, int nd) {
        return b_Guarded([&] {
            if (d1 == a.dim1 && d2 == a.dim2 && nd == a.ndims) return;
            int count = CountOf(d1, d2);
            E* p = K::Make(count);
            K::Clear(p, count);
            K::Free(a.data);
            a.data = p;
            a.dim1 = d1;
            a.dim2 = d2;
            a.ndims = nd;
        });
    }

    template <class S>
    static void Assign(M& a, const S& s) {
        // The addresses are compared as void pointers because source and target may be of
        // different classes. Without this test, string assignment under b_bDynArray would free the
        // elements it is about to copy.
        if (static_cast<const void*>(&a) == static_cast<const void*>(&s)) return;
        // With b_bDynArray set the target takes the source's shape; without it the target keeps
        // its own. Strings always get new storage here, even for an equal shape. If the handler
        // gives up, the target is left as it was.
        if (b_bDynArray) {
            if constexpr (std::is_same_v<E, CBString>) {
                if (!b_Guarded([&] {
                        int count = CountOf(s.dim1, s.dim2);
                        E* p = K::Make(count);
                        K::Free(a.data);
                        a.data = p;
                        a.dim1 = s.dim1;
                        a.dim2 = s.dim2;
                        a.ndims = s.ndims;
                    }))
                    return;
            } else {
                if (!Resize(a, s.dim1, s.dim2, s.ndims)) return;
            }
        }
        int count = a.dim1 * a.dim2;
        int from = s.dim1 * s.dim2;
        // Elements are paired by storage position, whatever the two shapes are. Four elements
        // assigned to a fixed array of six fill the first four, and the last two are cleared.
        int n = from < count ? from : count;
        CopyRun(a.data, s.data, n);
        if (n < count) K::Clear(a.data + n, count - n);
    }

    template <class SE>
    static void CopyRun(E* to, const SE* from, int n) {
        // Equal numeric types are copied as bytes. Strings have to be assigned so that each keeps
        // its own storage, and mixed numeric types are converted one by one.
        if constexpr (std::is_same_v<E, SE> && !std::is_same_v<E, CBString>) {
            if (n > 0) std::memcpy(static_cast<void*>(to), from, size_t(n) * sizeof(E));
        } else {
            for (int i = 0; i < n; ++i) to[i] = Convert<E, SE>(from[i]);
        }
    }

    static void Fill(M& a, const E& v) {
        int count = a.dim1 * a.dim2;
        if constexpr (!std::is_same_v<E, CBString>) {
            // Zero is stored as all-zero bytes, whichever form of zero was passed. Set and
            // SetBlock store the value exactly as given.
            if (IsZero(v)) return K::Clear(a.data, count);
        }
        Set(a.data, v, count);
    }

    static void Set(E* to, const E& v, int n) {
        for (int i = 0; i < n; ++i) to[i] = v;
    }

    // Only the target's block is measured by Normalize; the source's shape plays no part. Unlike
    // Assign, this leaves the rest alone: four source elements copied into a block of six leave
    // the last two unchanged.
    template <class S>
    static void Copy(M& a, const S& s, int n, int m) {
        b_Guarded([&] {
            int block = Normalize(a, n, m);
            int from = s.dim1 * s.dim2;
            CopyRun(a.data, s.data, from < block ? from : block);
        });
    }

    // The block is the first run of storage, not a rectangle of indices. Under base 1, n = 2 and m
    // = 3 on a 4 by 5 array set six positions: the whole of row 1 and (2,1).
    static void SetBlock(M& a, const E& v, int n, int m) {
        b_Guarded([&] {
            int block = Normalize(a, n, m);
            Set(a.data, v, block);
        });
    }

    // ZER and CON (value), and IDN (identity).
    static void Matrix(M& a, const E& value, int n, int m, bool identity, const E& one, const E& zero) {
        b_Guarded([&] {
            int block = Normalize(a, n, m);
            (void)block;
            // Both loops start at index 1, so under base 0 the row and column with index 0 keep
            // their values. Rows are laid out m wide, not dim2 wide. For a (2,2) array under base
            // 0, n and m become 3, the positions written are 4, 5, 7 and 8, and an identity puts
            // its ones at 4 and 8.
            int base = Base(), extra = Extra();
            if (a.ndims == 2) {
                for (int r = 1; r <= n - extra; ++r)
                    for (int k = 1; k <= m - extra; ++k)
                        a.data[(r - base) * m + (k - base)] = identity ? (r == k ? one : zero) : value;
            } else {
                // A one-dimensional array has no diagonal, so an identity sets its elements to
                // zero. Here m matters only for the size check.
                const E& v = identity ? zero : value;
                for (int i = 1; i <= n - extra; ++i) a.data[i - base] = v;
            }
        });
    }

    // count is in elements, not bytes, and the bytes must already have the element's memory
    // layout. Surplus elements are dropped; a null pointer or a count below 1 changes nothing.
    static void RawCopy(M& a, const char* bytes, int count) {
        int total = a.dim1 * a.dim2;
        int n = count < total ? count : total;
        if (n > 0 && bytes) std::memcpy(static_cast<void*>(a.data), bytes, size_t(n) * sizeof(E));
    }
};

}  // namespace

// ---------------------------------------------------------------- strings

using SOps = Ops<CBStringMatrix>;

CBStringMatrix::~CBStringMatrix() { SOps::Destroy(*this); }
CBStringMatrix::CBStringMatrix(int n, int m) { SOps::Construct(*this, n, m); }
CBStringMatrix::CBStringMatrix(const CBStringMatrix& other) { SOps::CopyConstruct(*this, other); }
CBString& CBStringMatrix::operator()(int i, int j) { return SOps::At(*this, i, j); }
CBString CBStringMatrix::operator()(int i, int j) const { return SOps::Value(*this, i, j); }
CBString* CBStringMatrix::Cell(int i, int j) { return SOps::Cell(*this, i, j); }
int CBStringMatrix::Ubound(int d) const { return SOps::Ubound(*this, d); }
int CBStringMatrix::Lbound(int) const { return b_lArrayBase; }
void CBStringMatrix::Redim(int n, int m) { SOps::Redim(*this, n, m); }
CBStringMatrix& CBStringMatrix::operator=(const CBStringMatrix& source) {
    SOps::Assign(*this, source);
    return *this;
}
// Wrapping the text in a CBString selects the overload below, which sets every element.
CBStringMatrix& CBStringMatrix::operator=(const char* value) { return *this = CBString(value); }
CBStringMatrix& CBStringMatrix::operator=(const CBString& value) {
    SOps::Fill(*this, value);
    return *this;
}
void CBStringMatrix::Copy(const CBStringMatrix& source, int n, int m) { SOps::Copy(*this, source, n, m); }
void CBStringMatrix::Set(const CBString& value, int n, int m) { SOps::SetBlock(*this, value, n, m); }
void CBStringMatrix::Set(const char* value, int n, int m) { SOps::SetBlock(*this, CBString(value), n, m); }
// This runs outside b_Guarded, so 3029 reaches the caller as a thrown int.
int CBStringMatrix::Normalize(int& n, int& m) { return SOps::Normalize(*this, n, m); }
// position counts from 0 in storage order whatever the base, and one out of range is ignored. With
// length 0 the bytes are not read.
void CBStringMatrix::RawSet(int position, const char* bytes, unsigned long length) {
    if (position < 0 || position >= Count()) return;
    data[position] = length ? CBString(bytes, int(length)) : CBString();
}
// Works on bare pointers without a bounds check: the caller answers for count elements on both
// sides.
void CBStringMatrix::cellcpy(CBString* destination, const CBString* source, int count) {
    for (int i = 0; i < count; ++i) destination[i] = source[i];
}
void CBStringMatrix::cellset(CBString* destination, const CBString& value, int count) {
    SOps::Set(destination, value, count);
}

// ---------------------------------------------------------------- numbers

// What the three numeric classes share word for word.
#define OV_NUMERIC_COMMON(M, E)                                                                   \
    M::~M() { Ops<M>::Destroy(*this); }                                                           \
    M::M(int n, int m) { Ops<M>::Construct(*this, n, m); }                                        \
    M::M(const M& other) { Ops<M>::CopyConstruct(*this, other); }                                 \
    E& M::operator()(CInt32 i, CInt32 j) { return Ops<M>::At(*this, i.v, j.v); }                 \
    E M::operator()(CInt32 i, CInt32 j) const { return Ops<M>::Value(*this, i.v, j.v); }         \
    E* M::Cell(int i, int j) { return Ops<M>::Cell(*this, i, j); }                                \
    int M::Ubound(CInt32 d) const { return Ops<M>::Ubound(*this, d.v); }                          \
    int M::Lbound(CInt32) const { return b_lArrayBase; }                                          \
    void M::Copy(const CDfpMatrix& source, int n, int m) { Ops<M>::Copy(*this, source, n, m); }   \
    void M::Copy(const CInt16Matrix& source, int n, int m) { Ops<M>::Copy(*this, source, n, m); } \
    void M::Copy(const CInt32Matrix& source, int n, int m) { Ops<M>::Copy(*this, source, n, m); } \
    int M::Normalize(int& n, int& m) { return Ops<M>::Normalize(*this, n, m); }                   \
    bool M::Resize(int d1, int d2, int nd) { return Ops<M>::Resize(*this, d1, d2, nd); }          \
    void M::RawCopy(const char* bytes, int count) { Ops<M>::RawCopy(*this, bytes, count); }       \
    void M::cellcpy(E* destination, const E* source, int count) { Ops<M>::CopyRun(destination, source, count); } \
    M& M::operator=(const CDfpMatrix& source) {                                                   \
        Ops<M>::Assign(*this, source);                                                            \
        return *this;                                                                             \
    }                                                                                             \
    M& M::operator=(const CInt16Matrix& source) {                                                 \
        Ops<M>::Assign(*this, source);                                                            \
        return *this;                                                                             \
    }                                                                                             \
    M& M::operator=(const CInt32Matrix& source) {                                                 \
        Ops<M>::Assign(*this, source);                                                            \
        return *this;                                                                             \
    }

namespace {

// Keeps the low 16 bits: 40000 becomes 40000 - 65536 = -25536.
CInt16 Int16(int v) {
    CInt16 r;
    r.v = int16_t(v);
    return r;
}

CInt32 Int32(int v) {
    CInt32 r;
    r.v = v;
    return r;
}

}  // namespace

// Redim is written out for each class because CInt16Matrix takes plain ints where the other two
// take CInt32.
OV_NUMERIC_COMMON(CDfpMatrix, CDfp)
void CDfpMatrix::Redim(CInt32 n, CInt32 m) { Ops<CDfpMatrix>::Redim(*this, n.v, m.v); }
CDfpMatrix& CDfpMatrix::operator=(b_real value) {
    Ops<CDfpMatrix>::Fill(*this, CDfp(value));
    return *this;
}
void CDfpMatrix::Set(b_real value, int n, int m) { Ops<CDfpMatrix>::SetBlock(*this, CDfp(value), n, m); }
// The last two arguments are read only for an identity, so placeholders do here.
void CDfpMatrix::ConZer(b_real value, int n, int m) {
    Ops<CDfpMatrix>::Matrix(*this, CDfp(value), n, m, false, CDfp(), CDfp());
}
// Passes zero and one in the array's own decimal form, not as default-constructed CDfp objects.
void CDfpMatrix::Idn(int n, int m) {
    CDfp zero(DecimalZero());
    Ops<CDfpMatrix>::Matrix(*this, zero, n, m, true, CDfp(DecimalOne()), zero);
}
void CDfpMatrix::cellset(CDfp* destination, b_real value, int count) {
    Ops<CDfpMatrix>::Set(destination, CDfp(value), count);
}

OV_NUMERIC_COMMON(CInt16Matrix, CInt16)
void CInt16Matrix::Redim(int n, int m) { Ops<CInt16Matrix>::Redim(*this, n, m); }
CInt16Matrix& CInt16Matrix::operator=(short value) {
    Ops<CInt16Matrix>::Fill(*this, Int16(value));
    return *this;
}
CInt16Matrix& CInt16Matrix::operator=(CInt16 value) {
    Ops<CInt16Matrix>::Fill(*this, value);
    return *this;
}
// Only the low 16 bits are stored.
void CInt16Matrix::Set(int value, int n, int m) { Ops<CInt16Matrix>::SetBlock(*this, Int16(value), n, m); }
void CInt16Matrix::ConZer(short value, int n, int m) {
    Ops<CInt16Matrix>::Matrix(*this, Int16(value), n, m, false, CInt16(), CInt16());
}
void CInt16Matrix::Idn(int n, int m) { Ops<CInt16Matrix>::Matrix(*this, CInt16(), n, m, true, Int16(1), Int16(0)); }
void CInt16Matrix::cellset(CInt16* destination, short value, int count) {
    Ops<CInt16Matrix>::Set(destination, Int16(value), count);
}

OV_NUMERIC_COMMON(CInt32Matrix, CInt32)
void CInt32Matrix::Redim(CInt32 n, CInt32 m) { Ops<CInt32Matrix>::Redim(*this, n.v, m.v); }
CInt32Matrix& CInt32Matrix::operator=(int value) {
    Ops<CInt32Matrix>::Fill(*this, Int32(value));
    return *this;
}
void CInt32Matrix::Set(int value, int n, int m) { Ops<CInt32Matrix>::SetBlock(*this, Int32(value), n, m); }
void CInt32Matrix::ConZer(int value, int n, int m) {
    Ops<CInt32Matrix>::Matrix(*this, Int32(value), n, m, false, CInt32(), CInt32());
}
void CInt32Matrix::Idn(int n, int m) { Ops<CInt32Matrix>::Matrix(*this, CInt32(), n, m, true, Int32(1), Int32(0)); }
void CInt32Matrix::cellset(CInt32* destination, int value, int count) {
    Ops<CInt32Matrix>::Set(destination, Int32(value), count);
}

#undef OV_NUMERIC_COMMON

}  // namespace ovrin
