// The current record of a channel as numbered, typed fields: decoding answers into them,
// encoding requests from them, and the calls with which programs read and set them.
//
// Field 0 is the key. Tagged items carry a tag byte and a little-endian value; text records are
// fields joined by the separator, texts in double quotes; a whole line is one text.
#include "dclient.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Converts between a channel's byte buffer and its numbered fields. RecordToArray decodes an
// answer into the field arrays, ArrayToRecord encodes the arrays into a request, and the get and
// set calls work on the arrays between the two. The type kept in f->types tells which array holds
// a field's value; these codes serve both as that type and as the tag in the record. Entries above
// fieldCount are not fields, so setters store the value first and raise the count last. DCLGetStr
// borrows f->buffer for texts, which therefore do not outlive the next use of that buffer.
enum : int { T_SHORT = 1, T_BCD = 2, T_TEXT = 4, T_HUGE = 5, T_IEEE = 6, T_LONG = 9, T_LONGTEXT = 12 };

char const kEmpty[1] = {0};
char numberText[25];  // the library's static result of number-to-text reads

// ArrayToRecord writes a one-byte length for T_TEXT and two bytes for T_LONGTEXT without checking,
// so it relies on these limits: 255 gives T_TEXT, 256 T_LONGTEXT, 65532 T_HUGE.
int TextType(size_t length) { return length < 256 ? T_TEXT : length < 65532 ? T_LONGTEXT : T_HUGE; }

uint32_t Le(const unsigned char* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

void PutLe(std::string& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += char(v >> (8 * i));
}

bool StoreText(OPENFILE* f, int field, const char* text, size_t length, int type) {
    return SetAtGrowS(f->texts, field, text, long(length)) && SetAtGrowB(f->types, field, char(type));
}

// f->reals keeps a BCD real as its raw eight bytes, which are no usable double; a copy is
// converted and the field stays as it was.
double RealValue(OPENFILE* f, int field) {
    double d = GetAtD(f->reals, field);
    if (GetAtB(f->types, field) == T_BCD) DclBcd2Ieee(&d);
    return d;
}

// "%.15g" without the program's numeric locale.
int FormatReal(char* out, size_t size, double d) {
    // One byte is held back for the NUL. Fifteen digits with sign, point and exponent take at most
    // 22 characters, so numberText has room.
    auto r = std::to_chars(out, out + size - 1, d, std::chars_format::general, 15);
    *r.ptr = 0;
    return int(r.ptr - out);
}

// Truncated toward zero, held within the 32-bit range (not-a-number gives 0).
int Truncate(double d) {
    // The limits are tested first because casting a double outside the int range is undefined.
    if (std::isnan(d)) return 0;
    if (d >= 2147483647.0) return INT_MAX;
    if (d <= -2147483648.0) return INT_MIN;
    return int(d);
}

// The leading decimal number of a text.
long LeadingNumber(const char* text) {
    // Where long has 64 bits, strtol can return more than an int holds, hence the limits. "12abc"
    // gives 12, a text without a leading number 0.
    long v = std::strtol(text, nullptr, 10);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : v;
}

// from_chars ignores the locale but accepts neither leading blanks nor a plus sign, so both are
// removed first. With ';' as separator " +3,5" gives 3.5. A text that is no number leaves d at 0.
double TextReal(DataClient* dc, const char* text) {
    std::string s = text;
    size_t i = s.find_first_not_of(" \t");
    if (i == std::string::npos) return 0;
    s.erase(0, i);
    if (!s.empty() && s[0] == '+') s.erase(0, 1);
    if (dc->separator == ';')
        for (auto& c : s)
            if (c == ',') c = '.';
    double d = 0;
    std::from_chars(s.data(), s.data() + s.size(), d);
    return d;
}

OPENFILE* Channel(DataClient* dc, short channel) { return &dc->channels[channel]; }

// Makes room for field, filling every field between the count and it with empty texts.
bool Reach(DataClient* dc, OPENFILE* f, int field) {
    // A gap without a type would be encoded as a bare zero byte, at which WalkItems ends the
    // record. With a count of 2 and field 5, fields 3 and 4 are filled; with a count of -1 the key
    // is filled too.
    for (int k = f->fieldCount + 1; k < field; ++k) {
        if (!StoreText(f, k, "", 0, T_TEXT)) {
            SetNoMemory(dc);
            return false;
        }
    }
    return true;
}

void Counted(OPENFILE* f, int field) {
    if (field > f->fieldCount) f->fieldCount = int16_t(field);
}

bool Binary(OPENFILE* f, int field) { return GetAtB(f->binary, field) != 0; }

}  // namespace

namespace {

// Walks the tagged items of a record from at, calling item(field, tag, value, length) for each
// whole one (for a text, value is its first byte and length its length). An item cut short or of
// an unknown tag ends the record. Returns the number of items.
template <class Item>
long WalkItems(const unsigned char* d, size_t at, size_t len, Item&& item) {
    // An item is a tag, for texts a length of 1, 2 or 4 bytes, then the value: 04 03 and three
    // letters give head 1 and size 4. Passing an item function that does nothing just counts, as
    // RecordToArray does first.
    long field = 0;
    while (at < len) {
        int tag = d[at++];
        size_t left = len - at;
        size_t head = 0, size;
        if (tag == T_SHORT) size = 2;
        else if (tag == T_LONG) size = 4;
        else if (tag == T_BCD || tag == T_IEEE) size = 8;
        else {
            if (tag == T_TEXT) head = 1;
            else if (tag == T_LONGTEXT) head = 2;
            else if (tag == T_HUGE) head = 4;
            else break;
            // Must come before the subtraction left - head below, which would wrap otherwise; it
            // also keeps Le within the record.
            if (left < head) break;
            uint32_t n = Le(d + at, int(head));
            // The text array keeps lengths as int, so a length with the top bit set is refused.
            if (tag == T_HUGE && int32_t(n) < 0) break;
            if (n > left - head) break;
            size = head + n;
        }
        if (left < size) break;
        item(++field, tag, d + at + head, size - head);
        at += size;
    }
    return field;
}

// Walks the text fields of a record from at up to end, calling field(number, text) for each; the
// text is built only when one is given. Returns the number of fields.
template <class Field>
long WalkTexts(const unsigned char* d, size_t at, size_t end, char sep, std::string* text, Field&& field) {
    // A separator ends a field rather than starting one: a,,b has three fields, a, has one.
    long count = 0;
    while (at < end) {
        if (text) text->clear();
        if (d[at] == '"') {
            ++at;
            while (at < end) {
                if (d[at] == '"') {
                    // A doubled quote inside a quoted field stands for one quote, so "a""b" reads
                    // as a"b. A quote that is never closed runs to the end of the record.
                    if (at + 1 < end && d[at + 1] == '"') {
                        if (text) *text += '"';
                        at += 2;
                        continue;
                    }
                    ++at;
                    break;
                }
                if (text) *text += char(d[at]);
                ++at;
            }
        } else {
            size_t start = at;
            while (at < end && d[at] != sep) ++at;
            if (text) text->assign(reinterpret_cast<const char*>(d + start), at - start);
        }
        field(++count);
        // Characters straight after a closing quote, with no separator between, are not skipped
        // and begin a field of their own.
        if (at < end && d[at] == sep) ++at;
    }
    return count;
}

}  // namespace

// f->keyLength alone decides whether a key item stands in front of the fields; the item's own tag
// and length bytes are not looked at, so it must match what the host sends.
bool RecordToArray(DataClient* dc, OPENFILE* f, rectype type) {
    auto const* d = reinterpret_cast<const unsigned char*>(f->buffer) + 3;
    size_t len = f->dataLength > 3 ? size_t(f->dataLength - 3) : 0;
    size_t kl = f->keyLength > 0 ? size_t(f->keyLength) : 0;
    // A key item is a tag byte, a length byte and kl bytes: with a key length of 4 the fields
    // begin at offset 6.
    size_t at = kl && len >= 2 + kl ? 2 + kl : 0;
    // Text fields; a NUL ends the record.
    auto const* nul = at < len ? static_cast<const unsigned char*>(std::memchr(d + at, 0, len - at)) : nullptr;
    // Only text fields stop at the NUL. Items and whole lines go by len, since they may hold zero
    // bytes.
    size_t end = nul ? size_t(nul - d) : len;
    char const sep = dc->separator;
    // The field count is 16 bits wide: a record of more fields is refused before anything of it
    // is stored, rather than read with a count that has wrapped.
    if (!kl || len >= 2 + kl) {
        long count = type == RT_ITEMS   ? WalkItems(d, at, len, [](long, int, const unsigned char*, size_t) {})
                     : type == RT_LINE ? 1
                                       : WalkTexts(d, at, end, sep, nullptr, [](long) {});
        if (count > INT16_MAX) {
            EmptyRecord(f);
            SetMessage(dc, "E91Record of %ld fields: at most %d can be read.", count, int(INT16_MAX));
            return false;
        }
    }
    // d still points into f->buffer and is read below, so EmptyRecord must leave the buffer in
    // place.
    EmptyRecord(f);
    f->recType = type;
    f->fieldCount = 0;
    if (kl) {
        if (len < 2 + kl) {
            // A key item cut short ends the record before it begins.
            StoreText(f, 0, "", 0, T_TEXT);
            return true;
        }
        // ArrayToRecord pads short keys with NULs, so trailing ones are dropped again: 41 42 00 00
        // is the key "AB".
        size_t n = kl;
        while (n > 0 && d[2 + n - 1] == 0) --n;
        StoreText(f, 0, reinterpret_cast<const char*>(d + 2), n, T_TEXT);
    } else {
        StoreText(f, 0, "", 0, T_TEXT);
    }
    if (type == RT_LINE) {
        StoreText(f, 1, reinterpret_cast<const char*>(d + at), len - at, TextType(len - at));
        f->fieldCount = 1;
        return true;
    }
    if (type == RT_ITEMS) {
        long count = WalkItems(d, at, len, [f](long field, int tag, const unsigned char* v, size_t n) {
            switch (tag) {
                case T_SHORT:
                    // The cast restores the sign: FE FF reads as 65534 and becomes -2.
                    SetAtGrowW(f->words, int(field), short(Le(v, 2)));
                    SetAtGrowB(f->types, int(field), T_SHORT);
                    break;
                case T_LONG:
                    SetAtGrowL(f->longs, int(field), int32_t(Le(v, 4)));
                    SetAtGrowB(f->types, int(field), T_LONG);
                    break;
                case T_BCD:
                case T_IEEE: {
                    double r;
                    // The value may stand at an unaligned address, hence memcpy. A BCD real is
                    // stored unconverted; its type tells readers to convert it.
                    std::memcpy(&r, v, 8);
                    SetAtGrowD(f->reals, int(field), r);
                    SetAtGrowB(f->types, int(field), char(tag));
                    break;
                }
                default: {
                    // A long text under 256 bytes is kept as T_TEXT. One of 65532 to 65535 bytes
                    // stays T_LONGTEXT, though TextType would call it T_HUGE, and can still be
                    // sent with a two-byte length.
                    int stored = tag == T_TEXT ? T_TEXT : tag == T_LONGTEXT ? (n < 256 ? T_TEXT : T_LONGTEXT) : TextType(n);
                    StoreText(f, int(field), reinterpret_cast<const char*>(v), n, stored);
                    break;
                }
            }
        });
        f->fieldCount = int16_t(count);
        return true;
    }
    std::string text;
    // WalkTexts refills the same string for each field, so StoreText has to copy it before the
    // callback returns.
    long count = WalkTexts(d, at, end, sep, &text,
                           [&](long field) { StoreText(f, int(field), text.data(), text.size(), TextType(text.size())); });
    f->fieldCount = int16_t(count);
    return true;
}

// The record is built in a string first, so f->buffer and f->dataLength change only when nothing
// can fail any more.
int ArrayToRecord(DataClient* dc, const char*, char opcode, short channel, OPENFILE* f, rectype type) {
    std::string out;
    try {
        char head[16];
        // The head is eight bytes: four held for the length, the opcode, and the channel in three
        // digits. Opcode 'a' on channel 7 gives "----a007".
        std::snprintf(head, sizeof head, "----%c%03d", opcode, channel);
        out = head;
        size_t kl = f->keyLength > 0 ? size_t(f->keyLength) : 0;
        if (kl) {
            out += char(T_TEXT);
            // The length takes one byte, so keyLength must not exceed 255.
            out += char(kl);
            size_t n = size_t(GetLengthS(f->texts, 0));
            out.append(GetAtS(f->texts, 0), n < kl ? n : kl);
            out.append(kl - (n < kl ? n : kl), '\0');
        }
        // Modes 0 and 2 refuse T_HUGE. Modes 0 and 1 send a long outside the 16-bit range as a BCD
        // real, the others as T_LONG. Mode 1 sends a T_LONGTEXT as T_HUGE with a four-byte length.
        int mode = f->varMode;
        for (int i = 1; i <= f->fieldCount; ++i) {
            int t = GetAtB(f->types, i);
            const char* text = GetAtS(f->texts, i);
            uint32_t n = uint32_t(GetLengthS(f->texts, i));
            if (type == RT_ITEMS) {
                switch (t) {
                    case T_SHORT:
                        out += char(T_SHORT);
                        PutLe(out, uint16_t(GetAtW(f->words, i)), 2);
                        break;
                    case T_BCD:
                    case T_IEEE: {
                        double v = GetAtD(f->reals, i);
                        out += char(t);
                        out.append(reinterpret_cast<const char*>(&v), 8);
                        break;
                    }
                    case T_TEXT:
                        out += char(T_TEXT);
                        out += char(n);
                        out.append(text, n);
                        break;
                    case T_HUGE:
                        if (mode == 0 || mode == 2) {
                            SetMessage(dc, "E66Field type not allowed in field %d.", i);
                            return -1;
                        }
                        out += char(T_HUGE);
                        PutLe(out, n, 4);
                        out.append(text, n);
                        break;
                    case T_LONG: {
                        int v = GetAtL(f->longs, i);
                        // A long that fits 16 bits goes out as a short: 100 takes three bytes and
                        // would read back as type 'I', while 40000 does not fit.
                        if (v >= -32768 && v <= 32767) {
                            out += char(T_SHORT);
                            PutLe(out, uint16_t(v), 2);
                        } else if (mode == 0 || mode == 1) {
                            double r = v;
                            DclIeee2Bcd(&r);
                            out += char(T_BCD);
                            out.append(reinterpret_cast<const char*>(&r), 8);
                        } else {
                            out += char(T_LONG);
                            PutLe(out, uint32_t(v), 4);
                        }
                        break;
                    }
                    case T_LONGTEXT:
                        if (mode == 1) {
                            out += char(T_HUGE);
                            PutLe(out, n, 4);
                        } else {
                            out += char(T_LONGTEXT);
                            PutLe(out, n, 2);
                        }
                        out.append(text, n);
                        break;
                    default:
                        out += char(t);
                        break;
                }
            } else {
                // The separator depends on the field's number, not its content, so an empty field
                // keeps its place, as in 1,,3.
                if (i > 1) out += dc->separator;
                char num[40];
                switch (t) {
                    case T_SHORT:
                        std::snprintf(num, sizeof num, "%hd", GetAtW(f->words, i));
                        out += num;
                        break;
                    case T_LONG:
                        std::snprintf(num, sizeof num, "%d", GetAtL(f->longs, i));
                        out += num;
                        break;
                    case T_BCD:
                    case T_IEEE: {
                        FormatReal(num, sizeof num, RealValue(f, i));
                        // With ';' between fields the comma is free to be the decimal character;
                        // TextReal turns it back into a point.
                        if (dc->separator == ';')
                            if (char* dot = std::strchr(num, '.')) *dot = ',';
                        out += num;
                        break;
                    }
                    case T_TEXT:
                    case T_HUGE:
                    case T_LONGTEXT:
                        if (f->quote) out += '"';
                        out.append(text, n);
                        if (f->quote) out += '"';
                        break;
                    default:
                        break;
                }
            }
        }
        // Zero is no item tag, so WalkItems stops at this byte.
        if (type == RT_ITEMS) out += '\0';
    } catch (...) {
        SetNoMemory(dc);
        return -1;
    }
    if (out.size() > size_t(INT_MAX)) {
        SetNoMemory(dc);
        return -1;
    }
    // The spare byte is for the NUL below, which dataLength does not count. The new block is taken
    // before the old one is freed, so a failure leaves buffer and capacity valid. A text returned
    // earlier by DCLGetStr for this channel becomes invalid here.
    if (size_t(f->capacity) < out.size() + 1) {
        char* grown = static_cast<char*>(std::malloc(out.size() + 1));
        if (!grown) {
            SetNoMemory(dc);
            return -1;
        }
        std::free(f->buffer);
        f->buffer = grown;
        f->capacity = int32_t(out.size() + 1);
    }
    std::memcpy(f->buffer, out.data(), out.size());
    f->buffer[out.size()] = 0;
    int total = int(out.size());
    f->dataLength = total;
    // The total, these four bytes included, replaces the dashes in little-endian order: 300
    // becomes 2C 01 00 00.
    for (int i = 0; i < 4; ++i) f->buffer[i] = char(uint32_t(total) >> (8 * i));
    // For items with a key, the head, the key item and the final NUL drop out and the bytes of the
    // fields remain: a key of 4 and one short make 18 bytes in all and give 3.
    return total - 11 - f->keyLength;
}

namespace {

// The key is stored as text even when a number was set, as ArrayToRecord takes it from f->texts.
bool SetKeyText(DataClient* dc, OPENFILE* f, const char* text) {
    if (!StoreText(f, 0, text, std::strlen(text), T_TEXT)) {
        SetNoMemory(dc);
        return false;
    }
    Counted(f, 0);
    return true;
}

// The shared course of the number setters: store writes the value and its type, and the count is
// raised only after it succeeded. Field 0 takes keyText instead and does not call store.
template <typename Store>
bool SetNumber(DataClient* dc, short channel, short field, const char* keyText, Store store) {
    if (!CheckFile(dc, channel)) return false;
    OPENFILE* f = Channel(dc, channel);
    if (field < 0) return false;
    if (field == 0) return SetKeyText(dc, f, keyText);
    if (!Reach(dc, f, field)) return false;
    if (!store(f)) {
        SetNoMemory(dc);
        return false;
    }
    Counted(f, field);
    return true;
}

}  // namespace

extern "C" {

short DCLGetSize(DataClient* dc, short channel) {
    if (!CheckFile(dc, channel)) return -1;
    return Channel(dc, channel)->fieldCount;
}

char DCLGetType(DataClient* dc, short channel, short field) {
    if (!CheckFile(dc, channel)) return 0;
    OPENFILE* f = Channel(dc, channel);
    if (field < 0 || field > f->fieldCount) return 0;
    switch (GetAtB(f->types, field)) {
        case T_SHORT: return 'I';
        case T_BCD:
        case T_IEEE: return 'F';
        case T_TEXT:
        case T_HUGE:
        case T_LONGTEXT: return 'S';
        case T_LONG: return 'L';
        default: return 0;
    }
}

// Numbers are written to numberText, one buffer for the whole library, and texts to the channel's
// buffer. A later read of the same sort overwrites the earlier result, so a caller who needs both
// must copy the first.
const char* DCLGetStr(DataClient* dc, short channel, short field, int* length) {
    if (!CheckFile(dc, channel)) return kEmpty;
    OPENFILE* f = Channel(dc, channel);
    if (field < 0 || field > f->fieldCount) return kEmpty;
    int n;
    switch (GetAtB(f->types, field)) {
        case T_SHORT: n = std::snprintf(numberText, sizeof numberText, "%d", GetAtW(f->words, field)); break;
        case T_LONG: n = std::snprintf(numberText, sizeof numberText, "%d", GetAtL(f->longs, field)); break;
        case T_BCD:
        case T_IEEE: n = FormatReal(numberText, sizeof numberText, RealValue(f, field)); break;
        case T_TEXT:
        case T_HUGE:
        case T_LONGTEXT: {
            int len = GetLengthS(f->texts, field);
            if (f->capacity < len + 1) {
                char* grown = static_cast<char*>(std::malloc(size_t(len) + 1));
                if (!grown) {
                    SetNoMemory(dc);
                    return kEmpty;
                }
                std::free(f->buffer);
                f->buffer = grown;
                f->capacity = len + 1;
            }
            std::memcpy(f->buffer, GetAtS(f->texts, field), size_t(len) + 1);
            // Only the copy is translated; the field itself stays in the file's character set,
            // ready to be sent back.
            if (!Binary(f, field)) Translate(dc->localSet, f->charSet, f->buffer, len);
            if (length) *length = len;
            return f->buffer;
        }
        default: return kEmpty;
    }
    if (length) *length = n;
    return numberText;
}

const char* DCLGetField(DataClient* dc, short channel, short field) { return DCLGetStr(dc, channel, field, nullptr); }

// Texts give their leading number, "12.7" as 12. Reals are cut toward zero, -2.9 to -2, and 3e9 is
// held at 2147483647.
int DCLGetLong(DataClient* dc, short channel, short field) {
    if (!CheckFile(dc, channel)) return 0;
    OPENFILE* f = Channel(dc, channel);
    if (field < 0 || field > f->fieldCount) return 0;
    switch (GetAtB(f->types, field)) {
        case T_SHORT: return GetAtW(f->words, field);
        case T_LONG: return GetAtL(f->longs, field);
        case T_BCD:
        case T_IEEE: return Truncate(RealValue(f, field));
        case T_TEXT:
        case T_HUGE:
        case T_LONGTEXT: return int(LeadingNumber(GetAtS(f->texts, field)));
        default: return 0;
    }
}

// Keeps the low 16 bits instead of holding the value at a limit: 70000 gives 4464 and 40000 gives
// -25536.
short DCLGetInt(DataClient* dc, short channel, short field) {
    return short(uint16_t(uint32_t(DCLGetLong(dc, channel, field))));
}

// In BCD mode the double returned merely carries eight BCD bytes and cannot be calculated with. A
// stored real is converted only when its type differs from the client's.
double DCLGetFloat(DataClient* dc, short channel, short field) {
    if (!CheckFile(dc, channel)) return 0;
    OPENFILE* f = Channel(dc, channel);
    if (field < 0 || field > f->fieldCount) return 0;
    bool bcd = dc->numType == kNumBcd;
    double d;
    switch (int t = GetAtB(f->types, field)) {
        case T_BCD:
        case T_IEEE:
            d = GetAtD(f->reals, field);
            if (t == T_BCD && !bcd) DclBcd2Ieee(&d);
            if (t == T_IEEE && bcd) DclIeee2Bcd(&d);
            return d;
        case T_SHORT: d = GetAtW(f->words, field); break;
        case T_LONG: d = GetAtL(f->longs, field); break;
        case T_TEXT:
        case T_HUGE:
        case T_LONGTEXT: d = TextReal(dc, GetAtS(f->texts, field)); break;
        default: return 0;
    }
    if (bcd) DclIeee2Bcd(&d);
    return d;
}

bool DCLSetStr(DataClient* dc, short channel, short field, const char* text, int length) {
    if (!CheckFile(dc, channel)) return false;
    OPENFILE* f = Channel(dc, channel);
    if (field < 0) return false;
    if (!text) text = "";
    size_t n = length < 0 ? std::strlen(text) : size_t(length);
    if (!Reach(dc, f, field)) return false;
    bool ok;
    // Fields are kept in the file's character set, so a text is translated on the way in unless
    // both sets agree or the field is marked binary.
    if (f->charSet == dc->localSet || Binary(f, field)) {
        ok = StoreText(f, field, text, n, TextType(n));
    } else {
        // Translated in a copy of its own, so a text the program got from DCLGetStr stays as it was.
        char* copy = static_cast<char*>(std::malloc(n + 1));
        if (!copy) {
            SetNoMemory(dc);
            return false;
        }
        std::memcpy(copy, text, n);
        copy[n] = 0;
        Translate(f->charSet, dc->localSet, copy, int(n));
        ok = StoreText(f, field, copy, n, TextType(n));
        std::free(copy);
    }
    if (!ok) {
        SetNoMemory(dc);
        return false;
    }
    Counted(f, field);
    return true;
}

bool DCLSetField(DataClient* dc, short channel, short field, const char* text) {
    return DCLSetStr(dc, channel, field, text, -1);
}

bool DCLSetInt(DataClient* dc, short channel, short field, short value) {
    char key[16];
    std::snprintf(key, sizeof key, "%hd", value);
    return SetNumber(dc, channel, field, key, [&](OPENFILE* f) {
        return SetAtGrowW(f->words, int(field), value) && SetAtGrowB(f->types, int(field), T_SHORT);
    });
}

// The type is T_LONG for small values too; ArrayToRecord decides on sending whether a short will
// do.
bool DCLSetLong(DataClient* dc, short channel, short field, int value) {
    char key[16];
    std::snprintf(key, sizeof key, "%d", value);
    return SetNumber(dc, channel, field, key, [&](OPENFILE* f) {
        return SetAtGrowL(f->longs, int(field), value) && SetAtGrowB(f->types, int(field), T_LONG);
    });
}

// The value is stored exactly as passed, with a type that records the client's numeric mode at
// this moment, so a later change of mode does not alter its meaning. The IEEE copy serves only to
// write the text for field 0.
bool DCLSetFloat(DataClient* dc, short channel, short field, double value) {
    double ieee = value;
    if (dc->numType == kNumBcd) DclBcd2Ieee(&ieee);
    char key[40];
    FormatReal(key, sizeof key, ieee);
    int type = dc->numType == kNumBcd ? T_BCD : T_IEEE;
    return SetNumber(dc, channel, field, key, [&](OPENFILE* f) {
        return SetAtGrowD(f->reals, field, value) && SetAtGrowB(f->types, field, char(type));
    });
}

bool DCLClearRecord(DataClient* dc, short channel) {
    if (!CheckFile(dc, channel)) return false;
    EmptyRecord(Channel(dc, channel));
    return true;
}

}  // extern "C"
