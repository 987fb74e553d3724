// The order in which the text statements take the elements of arrays and of arrays of TYPE
// records: from index 1 (index 0 never), row by row.
#pragma once

#include "basic/runtime.h"

namespace ovrin {

// The scope of a TYPE record's own member rows; rows of other scopes take no part.
constexpr int32_t kTypeMemberScope = 9;

// The members of a TYPE record in order, up to the row whose type letter is 0: nested records
// (c, t) member by member; arrays (D I L S: the array; C T: the row naming the array of records)
// through array(letter, pointer); single members (d i l s) through member(letter, variable).
// Other rows are passed over.
template <class Member, class Array>
void b_EachMember(CTypeMap const* rows, Member member, Array array) {
    for (CTypeMap const* r = rows; r && r->cType != 0; ++r) {
        if (r->iScope != kTypeMemberScope) continue;
        switch (r->cType) {
        case 'c':
        case 't': b_EachMember(r->pNested, member, array); break;
        case 'C':
        case 'T': array(r->cType, const_cast<CTypeMap*>(r)); break;
        case 'D':
        case 'I':
        case 'L':
        case 'S': array(r->cType, r->pAddress); break;
        case 'd':
        case 'i':
        case 'l':
        case 's':
            if (r->pAddress) member(r->cType, r->pAddress);
            break;
        default: break;
        }
    }
}

// Elements 1 to the bounds: b1 rows when it is not 0 and below the first upper bound, else up
// to that bound; columns likewise with b2. each(element, last) learns which is the last.
template <class M, class Each>
void b_EachElement(M& a, int b1, int b2, Each each) {
    int top1 = a.Ubound(1);
    int rows = b1 != 0 && b1 < top1 ? b1 : top1;
    int cols = 1;
    if (a.ndims == 2) {
        int top2 = a.Ubound(2);
        cols = b2 != 0 && b2 < top2 ? b2 : top2;
    }
    for (int i = 1; i <= rows; ++i)
        for (int j = 1; j <= cols; ++j) {
            auto* e = a.ndims == 2 ? a.Cell(i, j) : a.Cell(i);
            if (e) each(*e, i == rows && j == cols);
        }
}

// The records of an array of TYPE records named by its row (the row's nested row describes the
// array unless the row carries the dimensions itself), each as its block of member rows; at most
// b1 x b2 records when that is not 0. each(rows, last) learns whether the record completes
// b1 x b2.
template <class Each>
void b_EachRecord(CTypeMap const* row, int b1, int b2, Each each) {
    if (!row) return;
    CTypeMap const* d = row->piDims || !row->pNested ? row : row->pNested;
    if (!d->pNested) return;
    int dims = d->piDims ? *d->piDims : 1;
    int count1 = d->piFirst ? *d->piFirst : 0;
    int count2 = dims == 2 && d->piSecond ? *d->piSecond : 1;
    // The counts hold the index-0 element only under OPTION BASE 0.
    int extra = b_lArrayBase == 0 ? 1 : 0;
    int top1 = count1 - extra;
    int top2 = dims == 2 ? count2 - extra : 1;
    int base = b_lArrayBase ? 1 : 0;
    long limit = long(b1) * long(b2);
    long done = 0;
    for (int i = 1; i <= top1; ++i)
        for (int j = 1; j <= top2; ++j) {
            if (limit != 0 && done >= limit) return;
            long k = dims == 2 ? long(i - base) * count2 + (j - base) : long(i - base);
            ++done;
            each(reinterpret_cast<CTypeMap const*>(reinterpret_cast<char const*>(d->pNested) + size_t(k) * d->nElementSize),
                 done == limit);
        }
}

}  // namespace ovrin
