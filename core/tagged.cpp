#include "core/tagged.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/filemngr.h"
#include "core/ovfile.h"
#include "core/storage.h"

namespace ovrin {

namespace {

template <class T>
T Load(unsigned char const* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Bytes of the value after a tag of fixed size; 0 for strings and the end tag.
size_t FixedSize(unsigned tag) {
    switch (tag) {
    case TAG_INT16: return 2;
    case TAG_INT32: return 4;
    case TAG_BCD:
    case TAG_DFP:
    case TAG_IEEE: return 8;
    default: return 0;
    }
}

bool IsString(unsigned tag) { return tag == TAG_STRING || tag == TAG_LSTRING || tag == TAG_WSTRING; }

// A copy of a string item's text that ends with the item, for the C number readers.
std::string Text(unsigned char const* p, size_t n) { return std::string(reinterpret_cast<char const*>(p), n); }

// The number at the start of a text, as strtod reads one: leading white space, a sign, digits
// with an optional point, and an exponent only when digits follow its letter; 0 without digits.
decimal64 DfpOfText(std::string const& t) {
    size_t i = 0;
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
    size_t start = i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t digits = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
    }
    if (digits == 0) return DfpEncode(false, 0, 0);
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        size_t j = i + 1;
        if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
        if (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) {
            while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) ++j;
            i = j;
        }
    }
    decimal64 d;
    if (!DfpFromText(t.substr(start, i - start).c_str(), d)) return DfpEncode(false, 0, 0);
    return d;
}

}  // namespace

bool t_TagValid(unsigned tag) { return tag <= 6 || tag == TAG_INT32 || tag == TAG_WSTRING; }

CBString t_DfpFormatG(decimal64 d, int digits) {
    if (digits < 1) digits = 1;
    bool neg;
    uint64_t c;
    int q;
    if (!DfpParts(d, neg, c, q)) {
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        bool nan = (bits >> 58 & 0x1F) == 0x1F;
        if (nan) return "NAN";
        return bits >> 63 ? "-INF" : "INF";
    }
    if (c == 0) return neg ? "-0" : "0";
    std::string s = std::to_string(c);
    long exp = q;
    if (s.size() > size_t(digits)) {
        size_t keep = size_t(digits);
        char first = s[keep];
        bool rest = s.find_first_not_of('0', keep + 1) != std::string::npos;
        exp += long(s.size() - keep);
        s.resize(keep);
        bool up = first > '5' || (first == '5' && (rest || (s.back() - '0') % 2 == 1));
        if (up) {
            size_t j = s.size();
            while (j > 0 && s[j - 1] == '9') s[--j] = '0';
            if (j == 0) {
                s.insert(s.begin(), '1');
                s.pop_back();
                ++exp;
            } else {
                s[j - 1]++;
            }
        }
    }
    long x = long(s.size()) - 1 + exp;  // exponent of the first digit
    while (s.size() > 1 && s.back() == '0') s.pop_back();
    std::string out = neg ? "-" : "";
    if (x < -4 || x >= digits) {
        out += s[0];
        if (s.size() > 1) out += "." + s.substr(1);
        char e[32];
        std::snprintf(e, sizeof e, "E%c%02ld", x < 0 ? '-' : '+', x < 0 ? -x : x);
        out += e;
    } else if (x >= 0) {
        size_t whole = size_t(x) + 1;
        if (s.size() <= whole) {
            out += s + std::string(whole - s.size(), '0');
        } else {
            out += s.substr(0, whole) + "." + s.substr(whole);
        }
    } else {
        out += "0." + std::string(size_t(-x - 1), '0') + s;
    }
    return CBString(out);
}

// ---------------------------------------------------------------- writing

bool CTagWriter::Fixed(unsigned char tag, void const* value, size_t n) {
    if (!Room(1 + n)) return false;
    p_[pos_] = tag;
    std::memcpy(p_ + pos_ + 1, value, n);
    pos_ += 1 + n;
    return true;
}

bool CTagWriter::Int16(int16_t v) { return Fixed(TAG_INT16, &v, 2); }
bool CTagWriter::Int32(int32_t v) { return Fixed(TAG_INT32, &v, 4); }
bool CTagWriter::Dfp(decimal64 v) { return Fixed(TAG_DFP, &v, 8); }
bool CTagWriter::Ieee(double v) { return Fixed(TAG_IEEE, &v, 8); }

bool CTagWriter::String(void const* s, size_t n) {
    if (n <= 255) {
        if (!Room(2) || !Room(2 + n)) return false;
        p_[pos_] = TAG_STRING;
        p_[pos_ + 1] = static_cast<unsigned char>(n);
        if (n) std::memcpy(p_ + pos_ + 2, s, n);
        pos_ += 2 + n;
        return true;
    }
    if (n > 0x7FFFFFFF || !Room(5) || !Room(5 + n)) return false;
    p_[pos_] = TAG_LSTRING;
    auto len = int32_t(n);
    std::memcpy(p_ + pos_ + 1, &len, 4);
    std::memcpy(p_ + pos_ + 5, s, n);
    pos_ += 5 + n;
    return true;
}

void CTagWriter::End() {
    if (pos_ < len_) std::memset(p_ + pos_, 0, len_ - pos_);
}

// ---------------------------------------------------------------- channels

namespace {

[[noreturn]] void Fail(OVFILE* f, int code) {
    f->iLastError = code;
    throw code;
}

TagCursor CursorOf(OVFILE* f) {
    TagCursor c;
    c.data = f->pData;
    c.length = f->pData && f->iDataLen > 0 ? size_t(f->iDataLen) : 0;
    c.pos = f->iReadPos > 0 ? size_t(f->iReadPos) : 0;
    c.eor = f->bEor;
    c.items = f->iItems;
    return c;
}

void StoreCursor(OVFILE* f, TagCursor const& c) {
    f->iReadPos = int32_t(c.pos);
    f->bEor = c.eor;
    f->iItems = c.items;
}

// The record being built: its bytes up to the record length, from the write position.
CTagWriter WriterOf(OVFILE* f) {
    size_t len = f->pBuffer && f->iRecLen > 0 ? size_t(f->iRecLen) : 0;
    size_t pos = f->iWritePos > 0 ? size_t(f->iWritePos) : 0;
    return CTagWriter(f->pBuffer, len, pos);
}

template <class Put>
void PutItem(OVFILE* f, Put put) {
    CTagWriter w = WriterOf(f);
    if (!put(w)) Fail(f, E_TAGTRUNCATED);
    f->iWritePos = int32_t(w.Pos());
}

}  // namespace

bool _TagFetch(OVFILE* f, TagValue& v) {
    TagCursor c = CursorOf(f);
    try {
        bool got = t_TagNext(c, v);
        StoreCursor(f, c);
        return got;
    } catch (int code) {
        StoreCursor(f, c);
        Fail(f, code);
    }
}

void _TagCountItems(OVFILE* f) {
    TagCursor c = CursorOf(f);
    t_TagCount(c);
    StoreCursor(f, c);
}

void _TagPutInt16(OVFILE* f, int16_t v) {
    PutItem(f, [&](CTagWriter& w) { return w.Int16(v); });
}
void _TagPutInt32(OVFILE* f, int32_t v) {
    PutItem(f, [&](CTagWriter& w) { return w.Int32(v); });
}
void _TagPutDfp(OVFILE* f, decimal64 v) {
    PutItem(f, [&](CTagWriter& w) { return w.Dfp(v); });
}
void _TagPutIeee(OVFILE* f, double v) {
    PutItem(f, [&](CTagWriter& w) { return w.Ieee(v); });
}
void _TagPutString(OVFILE* f, void const* s, size_t n) {
    PutItem(f, [&](CTagWriter& w) { return w.String(s, n); });
}

void _TagPutEnd(OVFILE* f) { WriterOf(f).End(); }

// ---------------------------------------------------------------- decoding

namespace {

// Bytes of the length before a string's text.
size_t LengthSize(unsigned tag) { return tag == TAG_STRING ? 1 : tag == TAG_WSTRING ? 2 : 4; }

}  // namespace

bool t_TagNext(TagCursor& c, TagValue& v) {
    v = TagValue();
    if (c.eor || c.pos >= c.length) {
        c.eor = true;
        return false;
    }
    unsigned tag = c.data[c.pos++];
    ++c.items;
    if (tag == TAG_END) {
        --c.items;
        c.eor = true;
        return false;
    }
    if (!t_TagValid(tag)) {
        --c.items;
        c.eor = true;
        throw E_TAGINVALID;
    }
    size_t left = c.length - c.pos;
    unsigned char const* p = c.data + c.pos;
    v.tag = tag;
    if (!IsString(tag)) {
        // A value cut by the end of the data is refused like a string that runs past it: no
        // byte beyond the data is read.
        size_t n = FixedSize(tag);
        if (n > left) throw E_TAGDAMAGED;
        switch (tag) {
        case TAG_INT16: v.integer = Load<int16_t>(p); break;
        case TAG_INT32: v.integer = Load<int32_t>(p); break;
        case TAG_DFP: v.dfp = Load<decimal64>(p); break;
        case TAG_BCD: {
            unsigned char b[8];
            std::memcpy(b, p, 8);
            v.dfp = bcd2dfp(b);
            break;
        }
        default: v.ieee = Load<double>(p); break;
        }
        c.pos += n;
        return true;
    }
    size_t head = LengthSize(tag);
    if (head > left) throw E_TAGDAMAGED;
    int64_t n;
    if (tag == TAG_STRING) n = p[0];
    else if (tag == TAG_WSTRING) n = Load<uint16_t>(p);
    else n = Load<int32_t>(p);
    if (n < 0 || uint64_t(n) > left - head) throw E_TAGDAMAGED;
    v.text = p + head;
    v.size = size_t(n);
    c.pos += head + size_t(n);
    return true;
}

void t_TagCount(TagCursor& c) {
    if (c.eor) return;
    size_t from = c.pos;
    while (c.pos < c.length) {
        unsigned tag = c.data[c.pos++];
        if (tag == TAG_END || !t_TagValid(tag)) {
            c.eor = true;
            break;
        }
        ++c.items;
        size_t left = c.length - c.pos;
        size_t n = FixedSize(tag);
        if (IsString(tag)) {
            size_t head = LengthSize(tag);
            if (head > left) break;
            unsigned char const* p = c.data + c.pos;
            int64_t len = tag == TAG_STRING ? p[0] : tag == TAG_WSTRING ? Load<uint16_t>(p) : Load<int32_t>(p);
            if (len < 0) break;
            n = head + size_t(len);
        }
        // A damaged last item still counts, but nothing beyond the data is looked at.
        if (n > left) break;
        c.pos += n;
    }
    c.pos = from;
}

// ---------------------------------------------------------------- reading in memory

bool CTagReader::Next(Item& item) {
    if (ended_) return false;
    TagCursor c;
    c.data = p_;
    c.length = len_;
    c.pos = pos_;
    TagValue v;
    try {
        if (!t_TagNext(c, v)) {
            pos_ = c.pos;
            ended_ = true;
            return false;
        }
    } catch (int code) {
        pos_ = c.pos;
        ended_ = true;
        error_ = code;
        return false;
    }
    item.tag = static_cast<unsigned char>(v.tag);
    item.value = IsString(v.tag) ? v.text : p_ + pos_ + 1;
    item.size = IsString(v.tag) ? v.size : FixedSize(v.tag);
    pos_ = c.pos;
    ++items_;
    return true;
}

int32_t CTagReader::Int32() {
    Item it;
    if (!Next(it)) return 0;
    switch (it.tag) {
    case TAG_INT16: return Load<int16_t>(it.value);
    case TAG_INT32: return Load<int32_t>(it.value);
    case TAG_DFP: return _t_L(Load<decimal64>(it.value));
    case TAG_BCD: {
        unsigned char b[8];
        std::memcpy(b, it.value, 8);
        return _t_L(bcd2dfp(b));
    }
    case TAG_IEEE: return _t_L(Load<double>(it.value));
    default: return _t_L(std::strtol(Text(it.value, it.size).c_str(), nullptr, 10));
    }
}

int16_t CTagReader::Int16() { return int16_t(_t_I(int(Int32()))); }

decimal64 CTagReader::Dfp() {
    Item it;
    if (!Next(it)) return DfpEncode(false, 0, 0);
    switch (it.tag) {
    case TAG_INT16: return decimal64(Load<int16_t>(it.value));
    case TAG_INT32: return decimal64(Load<int32_t>(it.value));
    case TAG_DFP: return Load<decimal64>(it.value);
    case TAG_BCD: {
        unsigned char b[8];
        std::memcpy(b, it.value, 8);
        return bcd2dfp(b);
    }
    case TAG_IEEE: return Ieee2Dfp(Load<double>(it.value));
    default: return DfpOfText(Text(it.value, it.size));
    }
}

CBString CTagReader::String() {
    Item it;
    if (!Next(it)) return CBString();
    char text[40];
    switch (it.tag) {
    case TAG_INT16: std::snprintf(text, sizeof text, "%d", int(Load<int16_t>(it.value))); return text;
    case TAG_INT32: std::snprintf(text, sizeof text, "%d", int(Load<int32_t>(it.value))); return text;
    case TAG_DFP: return t_DfpFormatG(Load<decimal64>(it.value));
    case TAG_BCD: {
        unsigned char b[8];
        std::memcpy(b, it.value, 8);
        return t_DfpFormatG(bcd2dfp(b));
    }
    case TAG_IEEE: std::snprintf(text, sizeof text, "%.14G", Load<double>(it.value)); return text;
    default: return CBString(it.value, int(it.size));
    }
}

}  // namespace ovrin

namespace ovrin {

// ---------------------------------------------------------------- streams

namespace {

FILE* StreamOf(OVFILE* f) {
    if (!f->pFile) Fail(f, E_NOTSUPPORTED);
    return f->pFile;
}

void Check(OVFILE* f, FILE* fp) {
    if (std::ferror(fp)) Fail(f, errno ? errno : EIO);
}

void WriteItem(OVFILE* f, unsigned char tag, void const* value, size_t n) {
    FILE* fp = StreamOf(f);
    std::fputc(tag, fp);
    if (n) std::fwrite(value, 1, n, fp);
    Check(f, fp);
}

}  // namespace

void _FWriteInt16(OVFILE* f, int16_t v) { WriteItem(f, TAG_INT16, &v, 2); }
void _FWriteInt32(OVFILE* f, int32_t v) { WriteItem(f, TAG_INT32, &v, 4); }
void _FWriteDfp(OVFILE* f, decimal64 v) { WriteItem(f, TAG_DFP, &v, 8); }
void _FWriteIeee(OVFILE* f, double v) { WriteItem(f, TAG_IEEE, &v, 8); }

void _FWriteString(OVFILE* f, char const* s, size_t n) {
    FILE* fp = StreamOf(f);
    if (n <= 255) {
        std::fputc(TAG_STRING, fp);
        std::fputc(int(n), fp);
    } else {
        // Beyond the 4-byte length the item cannot be read back.
        if (n > 0x7FFFFFFF) Fail(f, E_TAGTRUNCATED);
        auto len = int32_t(n);
        std::fputc(TAG_LSTRING, fp);
        std::fwrite(&len, 1, 4, fp);
    }
    if (n) std::fwrite(s, 1, n, fp);
    Check(f, fp);
}

void _FWriteEor(OVFILE* f) {
    FILE* fp = StreamOf(f);
    std::fputc(TAG_END, fp);
    std::fflush(fp);
    Check(f, fp);
}

// ---------------------------------------------------------------- the sequential reader

namespace {

// Bytes of a string that arrive in one step: a length read from a damaged stream grows the
// buffer only as its bytes come.
constexpr size_t kStringStep = 1 << 16;
constexpr int kFixedRoom = 2048;

CStorage* DriverOf(OVFILE* f) {
    CStorage* d = FileMngr ? FileMngr->Driver(f->iDriver) : nullptr;
    if (!d) Fail(f, E_NOTSUPPORTED);
    return d;
}

class SequentialRecord {
public:
    SequentialRecord(OVFILE* f, FILE* fp) : f_(f), fp_(fp) {}

    void Read() {
        // The stream is held for the whole record, so that its bytes are taken without a lock
        // each.
        Locked hold(fp_);
        if (Buffered()) return;
        for (;;) {
            int c = getc_unlocked(fp_);
            if (c == EOF) return AtEnd();
            unsigned tag = unsigned(c);
            switch (tag) {
            case TAG_END: return;
            case TAG_INT16:
                if (!Fixed(tag, 2)) return;
                break;
            case TAG_BCD:
            case TAG_DFP:
            case TAG_IEEE:
                if (!Fixed(tag, 8)) return;
                break;
            case TAG_INT32:
                if (!Fixed(tag, 4)) return;
                break;
            case TAG_STRING:
            case TAG_WSTRING:
            case TAG_LSTRING:
                if (!String(tag)) return;
                break;
            default: return Resynchronise();
            }
        }
    }

private:
    struct Locked {
        explicit Locked(FILE* fp) : fp_(fp) { ::flockfile(fp); }
        ~Locked() { ::funlockfile(fp_); }
        Locked(Locked const&) = delete;
        Locked& operator=(Locked const&) = delete;
        FILE* fp_;
    };

    // A whole record that already lies in the stream's buffer, up to and with its end byte, is
    // taken from there in one copy: the bytes the item-by-item way below would take. A record
    // that runs past the buffer, an invalid tag or a negative length leave everything to that
    // way. The buffer is looked at as glibc's getc_unlocked looks at it.
    bool Buffered() {
        if (fp_->_IO_read_ptr >= fp_->_IO_read_end) {
            // An empty buffer is filled by the next byte's read, which goes back at once.
            int c = getc_unlocked(fp_);
            if (c == EOF) {
                AtEnd();
                return true;
            }
            if (std::ungetc(c, fp_) == EOF) return false;
        }
        auto const* p = reinterpret_cast<unsigned char const*>(fp_->_IO_read_ptr);
        auto const* e = reinterpret_cast<unsigned char const*>(fp_->_IO_read_end);
        size_t avail = size_t(e - p);
        size_t at = 0;
        for (;;) {
            if (at >= avail) return false;
            unsigned tag = p[at];
            if (tag == TAG_END) break;
            size_t left = avail - at - 1;
            size_t n;
            switch (tag) {
            case TAG_INT16: n = 2; break;
            case TAG_INT32: n = 4; break;
            case TAG_BCD:
            case TAG_DFP:
            case TAG_IEEE: n = 8; break;
            case TAG_STRING:
                if (left < 1) return false;
                n = 1 + size_t(p[at + 1]);
                break;
            case TAG_WSTRING:
                if (left < 2) return false;
                n = 2 + size_t(Load<uint16_t>(p + at + 1));
                break;
            case TAG_LSTRING: {
                if (left < 4) return false;
                int32_t len = Load<int32_t>(p + at + 1);
                if (len < 0) return false;
                n = 4 + size_t(len);
                break;
            }
            default: return false;
            }
            if (n > left) return false;
            at += 1 + n;
        }
        if (at) {
            Room(at, kFixedRoom);
            std::memcpy(f_->pBuffer + Len(), p, at);
            f_->iDataLen += int32_t(at);
        }
        fp_->_IO_read_ptr += at + 1;
        return true;
    }

    size_t Len() const { return size_t(f_->iDataLen); }

    // Room for k more bytes behind the data, the buffer growing by at least m.
    void Room(size_t k, size_t m) {
        if (Len() + k <= size_t(f_->iRecLen) && f_->pBuffer) return;
        size_t grow = std::max(m, Len() + k - size_t(std::max(f_->iRecLen, 0)));
        if (size_t(f_->iRecLen) + grow > size_t(INT32_MAX)) Fail(f_, ENOMEM);
        // The driver counts the added bytes as data; the data here are what has been read.
        int32_t data = f_->iDataLen;
        DriverOf(f_)->IncreaseBufferSize(f_, int(grow));
        f_->iDataLen = data;
    }

    void Put(unsigned char b) { f_->pBuffer[f_->iDataLen++] = b; }

    // Up to n bytes from the stream into the buffer; how many came.
    size_t Take(size_t n) {
        size_t got = n ? ::fread_unlocked(f_->pBuffer + Len(), 1, n, fp_) : 0;
        f_->iDataLen += int32_t(got);
        return got;
    }

    void AtEnd() { f_->iStatus = 1; }

    bool Fixed(unsigned tag, size_t n) {
        size_t start = Len();
        Room(1 + n, kFixedRoom);
        Put(static_cast<unsigned char>(tag));
        if (Take(n) < n) {
            // The item never came whole: it stays out of the record.
            f_->iDataLen = int32_t(start);
            AtEnd();
            return false;
        }
        return true;
    }

    bool String(unsigned tag) {
        size_t head = LengthSize(tag);
        size_t start = Len();
        Room(1 + head, kFixedRoom);
        Put(static_cast<unsigned char>(tag));
        if (Take(head) < head) {
            f_->iDataLen = int32_t(start);
            AtEnd();
            return false;
        }
        unsigned char const* p = f_->pBuffer + start + 1;
        int64_t n = tag == TAG_STRING ? p[0] : tag == TAG_WSTRING ? Load<uint16_t>(p) : Load<int32_t>(p);
        // A negative length ends the record here; decoding it then reports the damage.
        if (n < 0) return false;
        size_t left = size_t(n);
        while (left > 0) {
            size_t step = std::min(left, std::max(kStringStep, Len()));
            Room(step, step);
            size_t got = Take(step);
            left -= got;
            // A string cut short keeps what came; the next read meets the end of the file.
            if (got < step) return true;
        }
        return true;
    }

    // Skips to the end of the input, a 0 (the end of this record) or a byte that can start an
    // item, which is left for the next record.
    void Resynchronise() {
        for (;;) {
            int c = getc_unlocked(fp_);
            if (c == EOF || c == TAG_END) return;
            if (t_TagValid(unsigned(c))) {
                std::ungetc(c, fp_);
                return;
            }
        }
    }

    OVFILE* f_;
    FILE* fp_;
};

}  // namespace

void _Read(OVFILE* f) {
    FILE* fp = f->pFile == stdout ? stdin : f->pFile;
    f->iItems = 0;
    f->iReadPos = 0;
    f->iDataLen = 0;
    f->bEor = false;
    if (f->iOrg != ORG_STREAM && f->iOrg != ORG_PIPE) {
        // The driver tells how many bytes of the record it filled.
        size_t n = DriverOf(f)->Read(f->pBuffer, size_t(std::max(f->iRecLen, 0)), 1, f);
        f->iDataLen = int32_t(std::min(n, size_t(std::max(f->iRecLen, 0))));
        return;
    }
    if (!fp) Fail(f, E_NOTSUPPORTED);
    f->iStatus = 0;
    try {
        SequentialRecord(f, fp).Read();
    } catch (int code) {
        f->iLastError = code;
        throw;
    }
    f->pData = f->pBuffer;
}

}  // namespace ovrin
