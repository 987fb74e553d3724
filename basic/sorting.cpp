// Sorting an index array by the values of a key array, and the arrays as standard vectors.
//
// A sort numbers the index array's elements, orders the numbers with the C library's qsort and
// turns them into indices. qsort's comparison takes no context, so the key array is reached
// through a process-wide pointer per index class and key kind, set for the length of one sort:
// sorting is not re-entrant, which a single-threaded BASIC program never needs.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "basic/matrix.h"
#include "basic/runtime.h"

namespace ovrin {

namespace {

int Base() { return b_lArrayBase ? 1 : 0; }
int Extra() { return b_lArrayBase ? 0 : 1; }

// The largest number a 16-bit index array can hold: a sort orders no more elements than that, so
// every number it stores reads back as the key position it stands for.
constexpr int kMaxInt16Index = 32767;

// ---- Index elements: the numbers a sort stores and reads back.

int Number(const CInt16& e) { return e.v; }
int Number(const CInt32& e) { return e.v; }
int Number(const CDfp& e) { return b_L(e.v); }

void Store(CInt16& e, int n) { e.v = b_I(n); }
void Store(CInt32& e, int n) { e.v = n; }
void Store(CDfp& e, int n) { e.v = b_real(n); }

// ---- Key comparisons, each a total order.

int CompareKeys(const CInt16& a, const CInt16& b) { return (a.v > b.v) - (a.v < b.v); }
int CompareKeys(const CInt32& a, const CInt32& b) { return (a.v > b.v) - (a.v < b.v); }

bool IsNan(b_real v) {
    if constexpr (b_bDecimalBuild) {
        // The combination field 11111 marks a NaN, quiet or signalling, of either sign.
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return (bits & 0x7C00000000000000ULL) == 0x7C00000000000000ULL;
    } else {
        return v != v;
    }
}

// A NaN compares with nothing, and qsort given an order that contradicts itself may write
// outside the array: NaNs sort after every number and equal to each other. -0 equals 0.
int CompareKeys(const CDfp& a, const CDfp& b) {
    bool an = IsNan(a.v), bn = IsNan(b.v);
    if (an || bn) return int(an) - int(bn);
    if (a.v < b.v) return -1;
    return b.v < a.v ? 1 : 0;
}

// Bytes as unsigned, up to the first zero byte.
int CompareKeys(const CBString& a, const CBString& b) { return std::strcmp(a.c_str(), b.c_str()); }

template <class I, class K>
struct SortKeys {
    static const K* keys;
};
template <class I, class K>
const K* SortKeys<I, K>::keys = nullptr;

template <class I, class K>
int CompareIndexes(const void* a, const void* b) {
    const K* keys = SortKeys<I, K>::keys;
    return CompareKeys(keys[Number(*static_cast<const I*>(a))], keys[Number(*static_cast<const I*>(b))]);
}

template <class M>
using Element = std::remove_pointer_t<decltype(M::data)>;

template <class M>
int SortInit(M& index, int keyDim1, int keyDim2) {
    using I = Element<M>;
    long keys = long(keyDim1) * keyDim2;
    long count = index.Count();
    long n = (count < keys ? count : keys) - Extra();
    if constexpr (std::is_same_v<I, CInt16>) {
        if (n > kMaxInt16Index) n = kMaxInt16Index;
    }
    if (n <= 0 || !index.data) return 0;
    int extra = Extra();
    for (int p = extra; p < extra + int(n); ++p) Store(index.data[p], p);
    return int(n);
}

template <class M>
void SortExit(M& index, int n) {
    if (Base() != 1) return;
    for (int p = 0; p < n && p < index.Count(); ++p) Store(index.data[p], Number(index.data[p]) + 1);
}

template <class M, class KM>
void SortBy(M& index, const KM& keys) {
    using I = Element<M>;
    using K = Element<KM>;
    int n = index.SortInit(keys.dim1, keys.dim2);
    if (n > 1) {
        const K* kp = keys.data;
        // Sorting an array by itself: SortInit has just written the keys, and qsort must not see
        // them move under it.
        std::vector<K> own;
        if (static_cast<const void*>(&keys) == static_cast<const void*>(&index)) {
            own.assign(keys.data, keys.data + keys.Count());
            kp = own.data();
        }
        SortKeys<I, K>::keys = kp;
        std::qsort(index.data + Extra(), size_t(n), sizeof(I), CompareIndexes<I, K>);
        SortKeys<I, K>::keys = nullptr;
    }
    index.SortExit(n);
}

template <class R, class M>
std::vector<R> Items(const M& a) {
    std::vector<R> list;
    int count = a.data ? a.Count() : 0;
    list.reserve(size_t(count > 0 ? count : 0));
    for (int p = 0; p < count; ++p) {
        if constexpr (std::is_same_v<Element<M>, CDfp>) list.push_back(R(b_L(a.data[p].v)));
        else if constexpr (std::is_same_v<Element<M>, CBString>) list.push_back(a.data[p]);
        else list.push_back(R(a.data[p].v));
    }
    return list;
}

}  // namespace

#define OV_SORTS(M)                                                                  \
    void M::Sort(const CInt16Matrix& keys, int, int) { SortBy(*this, keys); }        \
    void M::Sort(const CInt32Matrix& keys, int, int) { SortBy(*this, keys); }        \
    void M::Sort(const CDfpMatrix& keys, int, int) { SortBy(*this, keys); }          \
    void M::Sort(const CBStringMatrix& keys, int, int) { SortBy(*this, keys); }      \
    int M::SortInit(int keyDim1, int keyDim2) { return ovrin::SortInit(*this, keyDim1, keyDim2); } \
    void M::SortExit(int n) { ovrin::SortExit(*this, n); }
OV_SORTS(CDfpMatrix)
OV_SORTS(CInt16Matrix)
OV_SORTS(CInt32Matrix)
#undef OV_SORTS

std::vector<CBString> CBStringMatrix::ToVector() const { return Items<CBString>(*this); }
std::vector<short> CInt16Matrix::ToVector() const { return Items<short>(*this); }
std::vector<int> CInt16Matrix::ToInt32Vector() const { return Items<int>(*this); }
std::vector<int> CInt32Matrix::ToVector() const { return Items<int>(*this); }
std::vector<int> CDfpMatrix::ToInt32Vector() const { return Items<int>(*this); }

CBStringMatrix& CBStringMatrix::operator=(const std::vector<CBString>& list) {
    // An empty list leaves one empty element, as an empty text does in Split: an array has at
    // least one, and editing a text down to nothing is no subscript error.
    long n = long(list.size());
    if (n > 0x7fffffffL) n = 0x7fffffffL;
    Redim(n ? int(n) : 1, 1);
    int base = Base();
    if (!n && data && 1 - base < Count()) data[1 - base].clear();
    for (long k = 0; k < n && k + 1 - base < Count(); ++k) data[k + 1 - base] = list[size_t(k)];
    return *this;
}

}  // namespace ovrin
