/*
 * Stores array dimensions as element counts and converts them to and from BASIC upper bounds.
 */
#include "basic/runtime.h"

namespace ovrin {

namespace {

// The index-0 element that OPTION BASE 0 adds to each dimension.
int Extra() { return b_lArrayBase == 0 ? 1 : 0; }

}  // namespace

CTypeBase::CTypeBase() : map{0, 0, nullptr, nullptr, this, nullptr, &ndims, &dim1, &dim2, 8} {}

// The map points into its own object, so a copy builds a fresh one instead of sharing the other's
// addresses.
CTypeBase::CTypeBase(const CTypeBase& other)
    : dim1(other.dim1), dim2(other.dim2), ndims(other.ndims),
      map{0, 0, nullptr, nullptr, this, nullptr, &ndims, &dim1, &dim2, 8} {}

CTypeBase& CTypeBase::operator=(const CTypeBase& other) {
    dim1 = other.dim1;
    dim2 = other.dim2;
    ndims = other.ndims;
    return *this;
}

int CTypeBase::Ubound(int n) const {
    if (n == 2 && ndims == 2) return dim2 - Extra();
    if (n == 1) return dim1 - Extra();
    return 0;
}

int CTypeBase::Normalize(int& rows, int& columns) const {
    if (rows < 0 || (ndims == 2 && columns < 0)) throw 3029;
    // Under base 0 an upper bound of 4 becomes 5 elements; 0 takes the current dimension whole.
    rows = rows == 0 ? dim1 : rows + Extra();
    columns = columns == 0 ? dim2 : columns + Extra();
    long block = long(rows) * columns;
    // A new shape may use fewer elements than the present one, not more.
    if (block > long(dim1) * dim2) throw 3029;
    return int(block);
}

}  // namespace ovrin
