// Tagged record items: the binary record form of the system. An item is one tag byte naming the
// kind of the value, then the value, multi-byte numbers little-endian; tag 0 ends a record's
// items. A fixed-length record holds its items from byte 0 and zero bytes after them.
//
// Three layers share the item layout below. The decoder (TagCursor, t_TagNext) works on a view
// of any buffer and throws the damage it meets; the channel layer (_TagFetch, the _TagPut
// writers of fixed-length records, the _FWrite writers of streams, _Read) keeps its state in the
// channel record and leaves each error there before throwing it; CTagWriter and CTagReader work
// on a record in memory and never throw: a writer refuses an item that does not fit, and a
// reader stops at the end of the items, at an invalid tag or at a damaged item and keeps the
// reason, so that each caller reports it in its own way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bcd.h"
#include "platform/bstring/cbstring.h"

namespace ovrin {

struct OVFILE;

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

// ---- Decoding a record in memory.

// The record being decoded and the decoding state a channel keeps with it.
struct TagCursor {
    unsigned char const* data = nullptr;
    size_t length = 0;  // valid bytes
    size_t pos = 0;     // read position
    bool eor = false;   // end of the record's items reached
    int32_t items = 0;  // items taken
};

// Zero as decimal64 (coefficient 0, exponent 0), known without a call: every item read starts
// from it.
inline decimal64 TagDfpZero() {
    uint64_t const bits = uint64_t(398) << 53;
    decimal64 d;
    __builtin_memcpy(&d, &bits, sizeof d);
    return d;
}

// One item as it stands in the record.
struct TagValue {
    unsigned tag = TAG_END;               // TAG_END: the record had no item left
    int32_t integer = 0;                  // tags 1 and 9
    decimal64 dfp = TagDfpZero();         // tag 3, and tag 2 through bcd2dfp
    double ieee = 0;                      // tag 6
    unsigned char const* text = nullptr;  // string tags: the bytes, inside the record
    size_t size = 0;
};

// The next item. After the last item (the end of the data, or tag 0) the end-of-record flag is
// set and the value is TAG_END; nothing more is consumed. An invalid tag sets the flag and throws
// 1088; an item that reaches past the data (or a negative 4-byte length) throws 1087 with the
// flag clear and the read position past its tag. Only tags that name an item are counted.
bool t_TagNext(TagCursor& c, TagValue& v);
// Counts the items left without taking them, as READ reports the items of a record: stops at
// the end of the data, at tag 0 or an invalid tag (setting the end-of-record flag there), or at
// an item that runs past the data. Never throws.
void t_TagCount(TagCursor& c);

// ---- Channel records. Each error is left in the channel's iLastError before it is thrown.

// The next item of the channel's record (pData, iDataLen, iReadPos, bEor, iItems).
bool _TagFetch(OVFILE* f, TagValue& v);
// Adds the items left in the record to the channel's item count.
void _TagCountItems(OVFILE* f);

// Items into the fixed-length record being built (pBuffer, iRecLen, from iWritePos). An item
// that does not fit throws 1028 and leaves the record as it was.
void _TagPutInt16(OVFILE* f, int16_t v);
void _TagPutInt32(OVFILE* f, int32_t v);
void _TagPutDfp(OVFILE* f, decimal64 v);
void _TagPutIeee(OVFILE* f, double v);
void _TagPutString(OVFILE* f, void const* s, size_t n);
// Zero bytes from the write position to the record length.
void _TagPutEnd(OVFILE* f);

// Items onto the channel's stream; a stream error throws errno.
void _FWriteInt16(OVFILE* f, int16_t v);
void _FWriteInt32(OVFILE* f, int32_t v);
void _FWriteDfp(OVFILE* f, decimal64 v);
void _FWriteIeee(OVFILE* f, double v);
void _FWriteString(OVFILE* f, char const* s, size_t n);
// Ends a sequential record: the byte 0, then the stream is flushed.
void _FWriteEor(OVFILE* f);

// The next sequential record of a stream or pipe channel into its record buffer (channels of
// other organisations ask their driver). At the end of the input the channel's end-of-file
// status is set and the record is empty.
void _Read(OVFILE* f);

// "%.14G" of a decimal64 in the manner of printf: at most `digits` significant digits, ties
// rounded to even, trailing zeros dropped, an exponent of at least two digits.
CBString t_DfpFormatG(decimal64 d, int digits = 14);

class CTagWriter {
public:
    CTagWriter(unsigned char* record, size_t length, size_t pos = 0) : p_(record), len_(length), pos_(pos) {}

    // Each writes one item at the write position; false, with nothing written, when it does not
    // fit in the record.
    bool Int16(int16_t v);
    bool Int32(int32_t v);
    bool Dfp(decimal64 v);
    bool Ieee(double v);
    // Tag 4 up to 255 bytes, tag 5 beyond.
    bool String(void const* s, size_t n);
    bool String(CBString const& s) { return String(s.data(), s.size()); }
    // Zero bytes from the write position to the end of the record: the end tag, when there is
    // room for it, and the fill.
    void End();
    size_t Pos() const { return pos_; }

private:
    bool Room(size_t n) const { return pos_ <= len_ && n <= len_ - pos_; }
    bool Fixed(unsigned char tag, void const* value, size_t n);
    unsigned char* p_;
    size_t len_;
    size_t pos_;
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
