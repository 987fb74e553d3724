// Tagged record items: the binary record form of the system. An item is one tag byte naming the
// kind of the value, then the value, multi-byte numbers little-endian; tag 0 ends a record's
// items. A fixed-length record holds its items from byte 0 and zero bytes after them.
//
// The writer and reader here work on a record in memory and never throw: a writer refuses an
// item that does not fit, and a reader stops at the end of the items, at an invalid tag or at a
// damaged item and keeps the reason, so that each caller reports it in its own way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bcd.h"
#include "platform/bstring/cbstring.h"

namespace ovrin {

enum : unsigned char {
    TAG_END = 0,
    TAG_INT16 = 1,
    TAG_BCD = 2,      // 8-byte BCD real
    TAG_DFP = 3,      // decimal64
    TAG_STRING = 4,   // length in one byte
    TAG_LSTRING = 5,  // length as a signed 32-bit integer
    TAG_IEEE = 6,     // IEEE double
    TAG_INT32 = 9,
    TAG_WSTRING = 12,  // length as an unsigned 16-bit integer
};

// Error codes a reader keeps: a string item that reaches past the data (or has a negative
// length), and a tag that names no kind of item.
constexpr int E_TAGDAMAGED = 1087;
constexpr int E_TAGINVALID = 1088;
// A writer's item that does not fit the record ("Truncated record").
constexpr int E_TAGTRUNCATED = 1028;

bool t_TagValid(unsigned tag);

// "%.14G" of a decimal64 in the manner of printf: at most `digits` significant digits, ties
// rounded to even, trailing zeros dropped, an exponent of at least two digits.
CBString t_DfpFormatG(decimal64 d, int digits = 14);

class CTagWriter {
public:
    CTagWriter(unsigned char* record, size_t length) : p_(record), len_(length) {}

    // Each writes one item at the write position; false, with nothing written, when it does not
    // fit in the record.
    bool Int16(int16_t v);
    bool Int32(int32_t v);
    bool Dfp(decimal64 v);
    // Tag 4 up to 255 bytes, tag 5 beyond.
    bool String(void const* s, size_t n);
    bool String(CBString const& s) { return String(s.data(), s.size()); }
    // Zero bytes from the write position to the end of the record: the end tag, when there is
    // room for it, and the fill.
    void End();
    size_t Pos() const { return pos_; }

private:
    bool Room(size_t n) const { return n <= len_ - pos_; }
    bool Fixed(unsigned char tag, void const* value, size_t n);
    unsigned char* p_;
    size_t len_;
    size_t pos_ = 0;
};

class CTagReader {
public:
    CTagReader(unsigned char const* data, size_t length) : p_(data), len_(length) {}

    // Each reads the next item converted to the wanted kind: numbers from strings by base-10
    // conversion, integers from reals by truncation (the most negative value of the type when
    // out of range), strings from integers with "%d" and from reals with "%.14G". After the last
    // item, an end tag, an invalid tag or a damaged item the value is 0 or empty and nothing
    // more is read.
    int32_t Int32();
    int16_t Int16();
    decimal64 Dfp();
    CBString String();

    // The reader met the end of the items (tag 0 or the end of the data) or stopped.
    bool Ended() const { return ended_; }
    // 0, or why the reading stopped early: E_TAGINVALID or E_TAGDAMAGED.
    int Error() const { return error_; }
    // Items read so far, the end tag not counted.
    int Items() const { return items_; }
    size_t Pos() const { return pos_; }

private:
    struct Item {
        unsigned char tag = TAG_END;
        unsigned char const* value = nullptr;  // numbers: their bytes; strings: the text
        size_t size = 0;                       // strings: the text's length
    };
    bool Next(Item& item);

    unsigned char const* p_;
    size_t len_;
    size_t pos_ = 0;
    bool ended_ = false;
    int error_ = 0;
    int items_ = 0;
};

}  // namespace ovrin
