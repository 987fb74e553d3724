// The form of a packed row's fields (rowstore.cpp keeps a plain SELECT's rows so), and their
// reader, for the row store and for the writers that render a packed row without its cells.
#pragma once

#include <cstdint>
#include <cstring>

#include "ovql/engine.h"

namespace ovql {

// A packed field is a kind byte, then 8 bytes of a number, or a text's length (one byte below
// 255, else 255 and 8 bytes), its bytes and a NUL, so that the unpacked cell can borrow them.
inline constexpr uint8_t kPackedNoField = 0xFF;  // the field has no catalogue column: the cell stays NULL
inline constexpr uint8_t kPackedLongText = 0xFF;

// The fields of a packed row, behind its head.
inline uint8_t const* PackedFields(PhysResult const* row) { return reinterpret_cast<uint8_t const*>(row + 1); }

// The field at p into c's kind, length and value (a text's bytes borrowed from the row); returns
// where the next field starts. The capacity is left as it was.
inline uint8_t const* ReadPackedField(uint8_t const* p, Constant& c) {
    uint8_t const kind = *p++;
    if (kind == kPackedNoField || kind == CONST_NULL) {
        c.type = CONST_NULL;
        c.length = 0;
        c.l = 0;
        return p;
    }
    c.type = ConstantType(kind);
    if (kind == CONST_STRING || kind == CONST_BLOB) {
        uint64_t n = *p++;
        if (n == kPackedLongText) {
            std::memcpy(&n, p, 8);
            p += 8;
        }
        c.length = n;
        c.s = const_cast<char*>(reinterpret_cast<char const*>(p));
        return p + n + 1;
    }
    c.length = 0;
    std::memcpy(&c.l, p, 8);
    return p + 8;
}

}  // namespace ovql
