// Growable typed arrays: storage grows to the next multiple of 16 above the highest index, and
// nothing changes unless every allocation a store needs has succeeded.
#include "dclient.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Given out by GetAtS for an index outside the array. It is static storage, so it must never be
// freed.
char const kEmptyText[1] = {0};

// The capacity that holds index i, or 0 when that capacity or its storage would not fit.
template <typename T>
int GrownCapacity(int i) {
    // The upper limit keeps the rounding below from overflowing an int.
    if (i < 0 || i > INT_MAX - 16) return 0;
    // Setting the low four bits and adding one gives the next multiple of 16 above i: 0 and 15
    // give 16, 16 gives 32.
    int cap = (i | 15) + 1;
    size_t bytes;
    if (__builtin_mul_overflow(size_t(cap), sizeof(T), &bytes)) return 0;
    return cap;
}

template <typename A>
A* NewArray() {
    // Zeroed memory is already a valid empty array: null storage, size 0, capacity 0. A failed
    // allocation comes back as null.
    return static_cast<A*>(std::calloc(1, sizeof(A)));
}

// T is deduced from the value, so a wrapper's value parameter must have exactly the element type
// of its array.
template <typename A, typename T>
bool SetAtGrow(A* a, int i, T value) {
    if (!a || i < 0) return false;
    if (i >= a->capacity) {
        int cap = GrownCapacity<T>(i);
        if (!cap) return false;
        T* data = static_cast<T*>(std::malloc(size_t(cap) * sizeof(T)));
        if (!data) return false;
        // An empty array may have null storage, which memcpy must not be given even for zero
        // bytes.
        if (a->size > 0) std::memcpy(data, a->data, size_t(a->size) * sizeof(T));
        std::free(a->data);
        a->data = data;
        a->capacity = cap;
    }
    if (i >= a->size) {
        // Slots between the old end and i hold whatever malloc left, so they are cleared before
        // size takes them in. With size 3, a store at 20 makes capacity 32, zeroes 3 to 19 and
        // sets size to 21.
        for (int k = a->size; k < i; ++k) a->data[k] = T(0);
        a->size = i + 1;
    }
    a->data[i] = value;
    return true;
}

template <typename A, typename T>
T GetAt(const A* a, int i) {
    // A read outside the array gives 0, which the caller cannot tell from a stored 0.
    if (!a || i < 0 || i >= a->size) return T(0);
    return a->data[i];
}

// The array itself stays usable: with capacity back at 0, the next store allocates afresh.
template <typename A>
void RemoveAll(A* a) {
    if (!a) return;
    std::free(a->data);
    a->data = nullptr;
    a->capacity = 0;
    a->size = 0;
}

template <typename A>
A* Delete(A* a) {
    RemoveAll(a);
    std::free(a);
    // The null result lets a caller clear its pointer in the same statement. A null array passes
    // through harmlessly.
    return nullptr;
}

// Copies by length, so zero bytes inside the text survive. The text may be null only when length
// is 0.
char* CopyText(const char* text, size_t length) {
    char* t = static_cast<char*>(std::malloc(length + 1));
    if (!t) return nullptr;
    if (length) std::memcpy(t, text, length);
    t[length] = 0;
    return t;
}

}  // namespace

extern "C" {

CByteArray* NewByteArray(void) { return NewArray<CByteArray>(); }
CWordArray* NewWordArray(void) { return NewArray<CWordArray>(); }
CLongArray* NewLongArray(void) { return NewArray<CLongArray>(); }
CDoubleArray* NewDoubleArray(void) { return NewArray<CDoubleArray>(); }
CStringArray* NewStringArray(void) { return NewArray<CStringArray>(); }

CByteArray* DeleteByteArray(CByteArray* a) { return Delete(a); }
CWordArray* DeleteWordArray(CWordArray* a) { return Delete(a); }
CLongArray* DeleteLongArray(CLongArray* a) { return Delete(a); }
CDoubleArray* DeleteDoubleArray(CDoubleArray* a) { return Delete(a); }
CStringArray* DeleteStringArray(CStringArray* a) {
    // Each text is its own allocation, so the plain Delete, which frees just one block, would not
    // do here.
    RemoveAllS(a);
    std::free(a);
    return nullptr;
}

bool SetAtGrowB(CByteArray* a, int index, char value) { return SetAtGrow(a, index, value); }
bool SetAtGrowW(CWordArray* a, int index, short value) { return SetAtGrow(a, index, value); }
bool SetAtGrowL(CLongArray* a, int index, int value) { return SetAtGrow(a, index, value); }
bool SetAtGrowD(CDoubleArray* a, int index, double value) { return SetAtGrow(a, index, value); }

bool SetAtGrowS(CStringArray* a, int index, const char* text, long length) {
    if (!a || index < 0) return false;
    // A null text is stored as an empty one whatever length came with it; -1 asks for the length
    // to be measured, and other negative lengths are refused.
    if (!text) length = 0;
    else if (length == -1) length = long(std::strlen(text));
    if (length < 0 || length > INT_MAX) return false;
    int cap = index >= a->capacity ? GrownCapacity<char*>(index) : a->capacity;
    if (!cap) return false;
    // The new text and every gap text are made before anything of the array changes.
    char* copy = CopyText(text, size_t(length));
    if (!copy) return false;
    // With size 3 and index 6 there are three gaps, slots 3 to 5; an append or an overwrite has
    // none.
    int gaps = index > a->size ? index - a->size : 0;
    char** fill = nullptr;
    if (gaps) {
        // Zeroed, so that after a failure part way the clean-up can free every entry, made or not.
        fill = static_cast<char**>(std::calloc(size_t(gaps), sizeof(char*)));
        bool ok = fill != nullptr;
        for (int k = 0; ok && k < gaps; ++k) ok = (fill[k] = CopyText("", 0)) != nullptr;
        if (!ok) {
            for (int k = 0; fill && k < gaps; ++k) std::free(fill[k]);
            std::free(fill);
            std::free(copy);
            return false;
        }
    }
    if (index >= a->capacity) {
        int* lengths = static_cast<int*>(std::malloc(size_t(cap) * sizeof(int)));
        // Tried only once lengths exists, so the single test of texts covers both allocations.
        char** texts = lengths ? static_cast<char**>(std::malloc(size_t(cap) * sizeof(char*))) : nullptr;
        if (!texts) {
            std::free(lengths);
            for (int k = 0; k < gaps; ++k) std::free(fill[k]);
            std::free(fill);
            std::free(copy);
            return false;
        }
        if (a->size > 0) {
            std::memcpy(lengths, a->lengths, size_t(a->size) * sizeof(int));
            std::memcpy(texts, a->texts, size_t(a->size) * sizeof(char*));
        }
        std::free(a->lengths);
        std::free(a->texts);
        a->lengths = lengths;
        a->texts = texts;
        a->capacity = cap;
    }
    if (index >= a->size) {
        for (int k = 0; k < gaps; ++k) {
            // The gap texts now belong to the array; only the table that carried them is freed
            // below.
            a->texts[a->size + k] = fill[k];
            a->lengths[a->size + k] = 0;
        }
        std::free(fill);
        // A new slot is uninitialised; null makes the free below harmless.
        a->texts[index] = nullptr;
        a->size = index + 1;
    }
    // The old text goes only after the copy was made, so the caller may pass a text this very slot
    // holds.
    std::free(a->texts[index]);
    a->texts[index] = copy;
    a->lengths[index] = int(length);
    return true;
}

char GetAtB(const CByteArray* a, int index) { return GetAt<CByteArray, char>(a, index); }
short GetAtW(const CWordArray* a, int index) { return GetAt<CWordArray, short>(a, index); }
int GetAtL(const CLongArray* a, int index) { return GetAt<CLongArray, int>(a, index); }
double GetAtD(const CDoubleArray* a, int index) { return GetAt<CDoubleArray, double>(a, index); }

// The pointer stays the array's own and is good until that slot is stored again or the array is
// emptied; growth moves only the table of pointers, not the texts.
const char* GetAtS(const CStringArray* a, int index) {
    if (!a || index < 0 || index >= a->size) return kEmptyText;
    return a->texts[index];
}

int GetLengthS(const CStringArray* a, int index) {
    if (!a || index < 0 || index >= a->size) return 0;
    // The stored length counts zero bytes inside the text, where strlen would stop early.
    return a->lengths[index];
}

// One more than the highest index stored since the array was last empty, gaps included.
int GetSizeS(const CStringArray* a) { return a ? a->size : 0; }

void RemoveAllB(CByteArray* a) { RemoveAll(a); }
void RemoveAllW(CWordArray* a) { RemoveAll(a); }
void RemoveAllL(CLongArray* a) { RemoveAll(a); }
void RemoveAllD(CDoubleArray* a) { RemoveAll(a); }

void RemoveAllS(CStringArray* a) {
    if (!a) return;
    // Every slot below size owns a text, gaps too, so all are freed before the table that points
    // to them.
    for (int k = 0; k < a->size; ++k) std::free(a->texts[k]);
    std::free(a->texts);
    std::free(a->lengths);
    a->texts = nullptr;
    a->lengths = nullptr;
    a->capacity = 0;
    a->size = 0;
}

}  // extern "C"
