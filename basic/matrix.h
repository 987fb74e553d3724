// BASIC arrays of one or two dimensions, indexed under the program's OPTION BASE. The four
// classes share one pattern: a virtual destructor (their only virtual operation), the element
// counts of both dimensions (index 0 included under BASE 0; the second is 1 for a
// one-dimensional array), the number of dimensions, and the elements row after row.
//
// An operation that fails (a bad index or shape: 3029; no memory: 12) hands the code to
// b_ErrorHandler itself and starts again when the handler asks for it; when the handler gives up
// the operation ends where it stands, and a failed element access yields the class's default.
#pragma once

#include <cstdint>
#include <vector>

#include "basic/number.h"
#include "platform/bstring/cbstring.h"

namespace ovrin {

class CInt16Matrix;
class CInt32Matrix;
class CDfpMatrix;

class CBStringMatrix {
public:
    virtual ~CBStringMatrix();
    int32_t dim1 = 0;
    int32_t dim2 = 0;
    int32_t ndims = 0;
    CBString* data = nullptr;

    // Upper bounds; m = 0 makes a one-dimensional array.
    CBStringMatrix(int n, int m = 0);
    CBStringMatrix(const CBStringMatrix& other);

    CBString& operator()(int i, int j = 0);
    CBString operator()(int i, int j = 0) const;
    // The element's address, or null for an index out of range; raises nothing.
    CBString* Cell(int i, int j = 0);
    int Ubound(int d) const;
    int Lbound(int d) const;
    void Redim(int n, int m = 0);

    CBStringMatrix& operator=(const CBStringMatrix& source);
    CBStringMatrix& operator=(const char* value);
    CBStringMatrix& operator=(const CBString& value);
    void Copy(const CBStringMatrix& source, int n, int m);
    void Set(const CBString& value, int n, int m);
    void Set(const char* value, int n, int m);
    // The block of n rows and m columns (0: the whole dimension) as counts including the base
    // offset; returns its element count. Raises 3029 when it is negative or beyond the array.
    int Normalize(int& n, int& m);
    void RawSet(int position, const char* bytes, unsigned long length);
    static void cellcpy(CBString* destination, const CBString* source, int count);
    static void cellset(CBString* destination, const CBString& value, int count);
    int Count() const { return dim1 * dim2; }

    // Every element in storage order (element 0 first under BASE 0).
    std::vector<CBString> ToVector() const;
    // The list into indices 1 .. its size, under either base.
    CBStringMatrix& operator=(const std::vector<CBString>& list);
    // The words of source between runs of delimiter characters.
    CBStringMatrix& Split(const CBString& source, const CBString& delimiters);
    CBStringMatrix& Split(const char* source, const CBString& delimiters);
    CBStringMatrix& Split(const CBString& source, const char* delimiters);
    CBStringMatrix& Split(const char* source, const char* delimiters);
    // Words and delimiter runs alternating, each in an element of its own.
    CBStringMatrix& Parse(const CBString& source, const CBString& delimiters);
    CBStringMatrix& Parse(const char* source, const CBString& delimiters);
    CBStringMatrix& Parse(const CBString& source, const char* delimiters);
    CBStringMatrix& Parse(const char* source, const char* delimiters);
    // The elements with indices from .. to (-1: the last) run together.
    CBString Join(int from, int to) const;
    // A file name taken apart: account, directory, name components, drive. Mode 0 a plain name,
    // 1 a source pattern, 2 a destination pattern.
    CBStringMatrix& Path(const CBString& name, int mode);
    // The last Path named a library member (name, type and member).
    bool IsMemberPath() const;
};

class CDfpMatrix {
public:
    virtual ~CDfpMatrix();
    int32_t dim1 = 0;
    int32_t dim2 = 0;
    int32_t ndims = 0;
    CDfp* data = nullptr;

    CDfpMatrix(int n, int m = 0);
    CDfpMatrix(const CDfpMatrix& other);

    CDfp& operator()(CInt32 i, CInt32 j = 0);
    CDfp operator()(CInt32 i, CInt32 j = 0) const;
    CDfp* Cell(int i, int j = 0);
    int Ubound(CInt32 d) const;
    int Lbound(CInt32 d) const;
    void Redim(CInt32 n, CInt32 m = 0);

    CDfpMatrix& operator=(const CDfpMatrix& source);
    CDfpMatrix& operator=(const CInt16Matrix& source);
    CDfpMatrix& operator=(const CInt32Matrix& source);
    CDfpMatrix& operator=(b_real value);
    void Copy(const CDfpMatrix& source, int n, int m);
    void Copy(const CInt16Matrix& source, int n, int m);
    void Copy(const CInt32Matrix& source, int n, int m);
    void Set(b_real value, int n, int m);
    void ConZer(b_real value, int n, int m);
    void Idn(int n, int m);
    int Normalize(int& n, int& m);
    // The shape of an assignment under b_bDynArray: new zero storage unless the shape is the
    // same. False when memory ran out and the error handler gave up.
    bool Resize(int dim1, int dim2, int ndims);
    void RawCopy(const char* bytes, int count);
    static void cellcpy(CDfp* destination, const CDfp* source, int count);
    static void cellset(CDfp* destination, b_real value, int count);
    int Count() const { return dim1 * dim2; }

    // This array filled with the indices of keys in ascending key order; the two ints are not
    // used. SortInit numbers the elements and returns how many take part; SortExit turns the
    // numbers into indices.
    void Sort(const CInt16Matrix& keys, int = 0, int = 0);
    void Sort(const CInt32Matrix& keys, int = 0, int = 0);
    void Sort(const CDfpMatrix& keys, int = 0, int = 0);
    void Sort(const CBStringMatrix& keys, int = 0, int = 0);
    int SortInit(int keyDim1, int keyDim2);
    void SortExit(int n);
    // Every element in storage order, as 32-bit integers.
    std::vector<int> ToInt32Vector() const;
};

class CInt16Matrix {
public:
    virtual ~CInt16Matrix();
    int32_t dim1 = 0;
    int32_t dim2 = 0;
    int32_t ndims = 0;
    CInt16* data = nullptr;

    CInt16Matrix(int n, int m = 0);
    CInt16Matrix(const CInt16Matrix& other);

    CInt16& operator()(CInt32 i, CInt32 j = 0);
    CInt16 operator()(CInt32 i, CInt32 j = 0) const;
    CInt16* Cell(int i, int j = 0);
    int Ubound(CInt32 d) const;
    int Lbound(CInt32 d) const;
    void Redim(int n, int m = 0);

    CInt16Matrix& operator=(const CDfpMatrix& source);
    CInt16Matrix& operator=(const CInt16Matrix& source);
    CInt16Matrix& operator=(const CInt32Matrix& source);
    CInt16Matrix& operator=(short value);
    CInt16Matrix& operator=(CInt16 value);
    void Copy(const CDfpMatrix& source, int n, int m);
    void Copy(const CInt16Matrix& source, int n, int m);
    void Copy(const CInt32Matrix& source, int n, int m);
    // The low 16 bits of value.
    void Set(int value, int n, int m);
    void ConZer(short value, int n, int m);
    void Idn(int n, int m);
    int Normalize(int& n, int& m);
    bool Resize(int dim1, int dim2, int ndims);
    void RawCopy(const char* bytes, int count);
    static void cellcpy(CInt16* destination, const CInt16* source, int count);
    static void cellset(CInt16* destination, short value, int count);
    int Count() const { return dim1 * dim2; }

    // This array filled with the indices of keys in ascending key order; the two ints are not
    // used. SortInit numbers the elements and returns how many take part; SortExit turns the
    // numbers into indices.
    void Sort(const CInt16Matrix& keys, int = 0, int = 0);
    void Sort(const CInt32Matrix& keys, int = 0, int = 0);
    void Sort(const CDfpMatrix& keys, int = 0, int = 0);
    void Sort(const CBStringMatrix& keys, int = 0, int = 0);
    int SortInit(int keyDim1, int keyDim2);
    void SortExit(int n);
    // Every element in storage order.
    std::vector<short> ToVector() const;
    std::vector<int> ToInt32Vector() const;
};

class CInt32Matrix {
public:
    virtual ~CInt32Matrix();
    int32_t dim1 = 0;
    int32_t dim2 = 0;
    int32_t ndims = 0;
    CInt32* data = nullptr;

    CInt32Matrix(int n, int m = 0);
    CInt32Matrix(const CInt32Matrix& other);

    CInt32& operator()(CInt32 i, CInt32 j = 0);
    CInt32 operator()(CInt32 i, CInt32 j = 0) const;
    CInt32* Cell(int i, int j = 0);
    int Ubound(CInt32 d) const;
    int Lbound(CInt32 d) const;
    void Redim(CInt32 n, CInt32 m = 0);

    CInt32Matrix& operator=(const CDfpMatrix& source);
    CInt32Matrix& operator=(const CInt16Matrix& source);
    CInt32Matrix& operator=(const CInt32Matrix& source);
    CInt32Matrix& operator=(int value);
    void Copy(const CDfpMatrix& source, int n, int m);
    void Copy(const CInt16Matrix& source, int n, int m);
    void Copy(const CInt32Matrix& source, int n, int m);
    void Set(int value, int n, int m);
    void ConZer(int value, int n, int m);
    void Idn(int n, int m);
    int Normalize(int& n, int& m);
    bool Resize(int dim1, int dim2, int ndims);
    void RawCopy(const char* bytes, int count);
    static void cellcpy(CInt32* destination, const CInt32* source, int count);
    static void cellset(CInt32* destination, int value, int count);
    int Count() const { return dim1 * dim2; }

    // This array filled with the indices of keys in ascending key order; the two ints are not
    // used. SortInit numbers the elements and returns how many take part; SortExit turns the
    // numbers into indices.
    void Sort(const CInt16Matrix& keys, int = 0, int = 0);
    void Sort(const CInt32Matrix& keys, int = 0, int = 0);
    void Sort(const CDfpMatrix& keys, int = 0, int = 0);
    void Sort(const CBStringMatrix& keys, int = 0, int = 0);
    int SortInit(int keyDim1, int keyDim2);
    void SortExit(int n);
    // Every element in storage order.
    std::vector<int> ToVector() const;
};

// What a failed access yields; never changed.
extern const CBString b_strNull;

}  // namespace ovrin
