// A TYPE record as translated code lays it out, for the text statements' kit programs: a
// string, a long, a nested record (a decimal and an integer), a decimal array and an array of two
// records, with a row of another scope that takes no part.
#pragma once

#include "basic/matrix.h"
#include "basic/runtime.h"

namespace kit {

struct TypeRec {
    CBString name{"rec"};
    ovrin::CInt32 count{3};
    ovrin::CDfp x{B_REAL(2.5)};
    ovrin::CInt16 y{4};
    ovrin::CDfpMatrix arr{3};
    ovrin::CInt16 ignored{99};
    ovrin::CInt16 elem[3] = {77, 8, 9};  // index 0 under OPTION BASE 0: never moved
    ovrin::CTypeMap inner[3], elements[3][2], descriptor, rows[7];
    int32_t dims[3] = {1, 3, 0};

    TypeRec() {
        for (int k = 1; k <= 3; ++k) arr(k) = k;
        inner[0] = {'d', 9, nullptr, "X", &x, nullptr, nullptr, nullptr, nullptr, 0};
        inner[1] = {'i', 9, nullptr, "Y", &y, nullptr, nullptr, nullptr, nullptr, 0};
        inner[2] = {};
        for (int k = 0; k < 3; ++k) {
            elements[k][0] = {'i', 9, nullptr, "E", &elem[k], nullptr, nullptr, nullptr, nullptr, 0};
            elements[k][1] = {};
        }
        descriptor = {0, 0, "ELEM", "ELEMS", nullptr, &elements[0][0], &dims[0], &dims[1], &dims[2], sizeof elements[0]};
        rows[0] = {'s', 9, nullptr, "R.NAME", &name, nullptr, nullptr, nullptr, nullptr, 0};
        rows[1] = {'l', 10, nullptr, "R.SKIPPED", &ignored, nullptr, nullptr, nullptr, nullptr, 0};
        rows[2] = {'l', 9, nullptr, "R.COUNT", &count, nullptr, nullptr, nullptr, nullptr, 0};
        rows[3] = {'t', 9, "INNER", "R.IN", nullptr, inner, nullptr, nullptr, nullptr, 0};
        rows[4] = {'D', 9, nullptr, "R.ARR", &arr, nullptr, nullptr, nullptr, nullptr, 0};
        rows[5] = {'T', 9, "ELEM", "R.ELEMS", nullptr, &descriptor, nullptr, nullptr, nullptr, 0};
        rows[6] = {};
    }
    TypeRec(TypeRec const&) = delete;
    TypeRec& operator=(TypeRec const&) = delete;
};

}  // namespace kit
