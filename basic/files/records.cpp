#include "basic/files/records.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/charset.h"
#include "base/scr.h"
#include "basic/files/channel.h"
#include "basic/files/items.h"
#include "basic/matrix.h"
#include "basic/runtime.h"
#include "core/bcd.h"
#include "core/channel.h"
#include "core/convert.h"
#include "core/storage.h"
#include "core/tagged.h"

namespace ovrin {

namespace {

constexpr int kBadLetter = 1030;

// Only the rows of a record's own members take part (the debugger's other scopes do not).
constexpr int32_t kMemberScope = 9;

int extraElement() { return b_lArrayBase == 0 ? 1 : 0; }

// An array of TYPE records is named by its row; the row's nested row describes the array unless
// the row carries the dimensions itself.
CTypeMap const* arrayDescriptor(CTypeMap const* row) {
    if (!row) return nullptr;
    if (row->piDims || !row->pNested) return row;
    return row->pNested;
}

// Every element of an array of TYPE records from index 1 to the upper bound of each dimension,
// row by row; with a non-zero product of the MAT bounds, at most that many.
template <class Each>
void eachRecord(CTypeMap const* row, int bound1, int bound2, Each each) {
    CTypeMap const* d = arrayDescriptor(row);
    if (!d || !d->pNested) return;
    int dims = d->piDims ? *d->piDims : 1;
    int count1 = d->piFirst ? *d->piFirst : 0;
    int count2 = dims == 2 && d->piSecond ? *d->piSecond : 1;
    int top1 = count1 - extraElement();
    int top2 = dims == 2 ? count2 - extraElement() : 1;
    int base = b_lArrayBase ? 1 : 0;
    long limit = long(bound1) * long(bound2);
    long done = 0;
    auto rowsOf = [&](long k) {
        return reinterpret_cast<CTypeMap const*>(reinterpret_cast<char const*>(d->pNested) +
                                                 size_t(k) * d->nElementSize);
    };
    for (int i = 1; i <= top1; ++i)
        for (int j = 1; j <= top2; ++j) {
            if (limit != 0 && done >= limit) return;
            long k = dims == 2 ? long(i - base) * count2 + (j - base) : long(i - base);
            each(rowsOf(k));
            ++done;
        }
}

// The elements of an array of numbers or strings in the order the statements move them.
template <class M, class Each>
void eachElement(M& a, int bound1, int bound2, Each each) {
    int top1 = a.Ubound(1);
    int r = bound1 != 0 && bound1 < top1 ? bound1 : top1;
    if (a.ndims != 2) {
        for (int i = 1; i <= r; ++i)
            if (auto* e = a.Cell(i)) each(*e);
        return;
    }
    int top2 = a.Ubound(2);
    int c = bound2 != 0 && bound2 < top2 ? bound2 : top2;
    for (int i = 1; i <= r; ++i)
        for (int j = 1; j <= c; ++j)
            if (auto* e = a.Cell(i, j)) each(*e);
}

// ---------------------------------------------------------------- output

// Where the items of an output statement go.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void Int16(int16_t v) = 0;
    virtual void Int32(int32_t v) = 0;
    virtual void Real(b_real v) = 0;
    virtual void String(char const* s, size_t n) = 0;
};

// A sequential record built in memory, handed to the stream in one write.
class StreamSink : public Sink {
public:
    explicit StreamSink(OVFILE* f) : f_(f), rec_(Buffer()) {
        rec_.clear();
        // Strings go out as they are when the program writes UTF-8 or the channel's set is the
        // program's own.
        raw_ = Ovrin->iCharSet == CS_UTF8 || _isnative2native(f);
    }
    void Int16(int16_t v) override { fixed(TAG_INT16, &v, 2); }
    void Int32(int32_t v) override { fixed(TAG_INT32, &v, 4); }
    void Real(b_real v) override {
#if defined(OVRIN_BASIC_BCD)
        fixed(TAG_DFP, &v, 8);
#else
        fixed(TAG_IEEE, &v, 8);
#endif
    }
    void String(char const* s, size_t n) override {
        if (raw_) {
            text(s, n);
            return;
        }
        CBString out = t_strconvout(f_, reinterpret_cast<unsigned char const*>(s), n);
        text(out.data(), size_t(out.size()));
    }
    std::string const& Bytes() const { return rec_; }
    void End() { rec_.push_back(char(TAG_END)); }

private:
    void fixed(unsigned char tag, void const* v, size_t n) {
        rec_.push_back(char(tag));
        rec_.append(static_cast<char const*>(v), n);
    }
    void text(char const* s, size_t n) {
        if (n <= 255) {
            rec_.push_back(char(TAG_STRING));
            rec_.push_back(char(n));
        } else {
            // Beyond the 4-byte length the item could not be read back.
            if (n > 0x7FFFFFFF) b_FailOn(f_, E_TAGTRUNCATED);
            auto len = int32_t(n);
            fixed(TAG_LSTRING, &len, 4);
        }
        rec_.append(s, n);
    }
    // One buffer for every sequential record of the process: it keeps its room between them.
    static std::string& Buffer() {
        static std::string buffer;
        return buffer;
    }
    OVFILE* f_;
    std::string& rec_;
    bool raw_ = false;
};

// The fixed-length record of a keyed or numbered file, built in the channel's record buffer.
class RecordSink : public Sink {
public:
    explicit RecordSink(OVFILE* f) : f_(f), w_(f->pData, capacity(f), f->iWritePos > 0 ? size_t(f->iWritePos) : 0) {}
    void Int16(int16_t v) override { check(w_.Int16(v)); }
    void Int32(int32_t v) override { check(w_.Int32(v)); }
    void Real(b_real v) override {
#if defined(OVRIN_BASIC_BCD)
        check(w_.Dfp(v));
#else
        check(w_.Ieee(v));
#endif
    }
    void String(char const* s, size_t n) override {
        CBString out = t_strconvout(f_, reinterpret_cast<unsigned char const*>(s), n);
        check(w_.String(out.data(), size_t(out.size())));
    }
    void End() { w_.End(); }

private:
    // The data part of the record: the record length less the key in front of it.
    static size_t capacity(OVFILE* f) {
        if (!f->pData || !f->pBuffer || f->iRecLen <= 0) return 0;
        long used = long(f->pData - f->pBuffer);
        return f->iRecLen > used ? size_t(f->iRecLen - used) : 0;
    }
    void check(bool fitted) {
        if (!fitted) b_FailOn(f_, E_TAGTRUNCATED);
        f_->iWritePos = int32_t(w_.Pos());
    }
    OVFILE* f_;
    CTagWriter w_;
};

void putRecord(OVFILE* f, Sink& out, CTypeMap const* rows);
void putArray(OVFILE* f, Sink& out, char letter, void* array, int bound1, int bound2);

void putVariable(Sink& out, char letter, void* p) {
    switch (letter) {
    case 'd': out.Real(static_cast<CDfp*>(p)->v); break;
    case 'i': out.Int16(static_cast<CInt16*>(p)->v); break;
    case 'l': out.Int32(static_cast<CInt32*>(p)->v); break;
    case 's': {
        auto* s = static_cast<CBString*>(p);
        out.String(s->data(), size_t(s->size()));
        break;
    }
    default: break;
    }
}

void putList(Sink& out, IoList const* list) {
    if (!list || !list->szDesc) return;
    // Letters other than d, i, l and s are passed over together with their pointers.
    for (size_t i = 0; list->szDesc[i]; ++i)
        if (list->ppVars[i]) putVariable(out, list->szDesc[i], list->ppVars[i]);
}

void putLetter(OVFILE* f, Sink& out, char letter, va_list ap) {
    switch (letter) {
    case 'c':
    case 't': putRecord(f, out, va_arg(ap, CTypeMap const*)); break;
    case 'd': out.Real(va_arg(ap, CDfp).v); break;
    case 'i': out.Int16(int16_t(va_arg(ap, int))); break;
    case 'l': out.Int32(int32_t(va_arg(ap, int))); break;
    case 's': {
        auto const* s = va_arg(ap, CBString const*);
        if (s) out.String(s->data(), size_t(s->size()));
        else out.String("", 0);
        break;
    }
    case 'z': {
        char const* z = va_arg(ap, char const*);
        out.String(z ? z : "", z ? std::strlen(z) : 0);
        break;
    }
    case 'r': putList(out, va_arg(ap, IoList const*)); break;
    default: b_FailOn(f, kBadLetter);
    }
}

void putRecord(OVFILE* f, Sink& out, CTypeMap const* rows) {
    for (CTypeMap const* r = rows; r && r->cType != 0; ++r) {
        if (r->iScope != kMemberScope) continue;
        switch (r->cType) {
        case 'c':
        case 't': putRecord(f, out, r->pNested); break;
        case 'd':
        case 'i':
        case 'l':
        case 's': putVariable(out, r->cType, r->pAddress); break;
        case 'C':
        case 'T': putArray(f, out, r->cType, const_cast<CTypeMap*>(r), 0, 0); break;
        case 'D':
        case 'I':
        case 'L':
        case 'S': putArray(f, out, r->cType, r->pAddress, 0, 0); break;
        default: break;
        }
    }
}

void putArray(OVFILE* f, Sink& out, char letter, void* array, int bound1, int bound2) {
    if (!array) return;
    switch (letter) {
    case 'C':
    case 'T':
        eachRecord(static_cast<CTypeMap const*>(array), bound1, bound2,
                   [&](CTypeMap const* rows) { putRecord(f, out, rows); });
        break;
    case 'D': eachElement(*static_cast<CDfpMatrix*>(array), bound1, bound2, [&](CDfp& e) { out.Real(e.v); }); break;
    case 'I':
        eachElement(*static_cast<CInt16Matrix*>(array), bound1, bound2, [&](CInt16& e) { out.Int16(e.v); });
        break;
    case 'L':
        eachElement(*static_cast<CInt32Matrix*>(array), bound1, bound2, [&](CInt32& e) { out.Int32(e.v); });
        break;
    case 'S':
        eachElement(*static_cast<CBStringMatrix*>(array), bound1, bound2,
                    [&](CBString& e) { out.String(e.data(), size_t(e.size())); });
        break;
    default: b_FailOn(f, kBadLetter);
    }
}

void putArrays(OVFILE* f, Sink& out, char const* desc, va_list ap) {
    for (char const* p = desc; p && *p; ++p) {
        void* array = va_arg(ap, void*);
        int bound1 = va_arg(ap, int);
        int bound2 = va_arg(ap, int);
        putArray(f, out, *p, array, bound1, bound2);
    }
}

void putLetters(OVFILE* f, Sink& out, char const* desc, va_list ap) {
    for (char const* p = desc; p && *p; ++p) putLetter(f, out, *p, ap);
}

// Hands one whole sequential record to the stream. When the write fails on a file, the file is
// cut back to where the record began: a repeated statement then leaves whole records only.
//
// What the stream holds from other statements goes out first; the record then goes to the file
// itself, so that every byte the kernel took is counted and the start of the record is known
// without asking the file for its position on every record. After fflush the stream keeps no
// position of its own, so writing to its descriptor leaves it consistent.
void writeRecord(OVFILE* f, std::string const& rec) {
    FILE* fp = f->pFile;
    if (!fp) b_FailOn(f, E_NOTSUPPORTED);
    if (std::fflush(fp) != 0) b_FailOn(f, errno ? errno : EIO);
    int fd = ::fileno(fp);
    if (fd < 0) {
        // A stream with no descriptor of its own cannot be cut back.
        errno = 0;
        size_t n = std::fwrite(rec.data(), 1, rec.size(), fp);
        if (std::fflush(fp) == 0 && n == rec.size() && !std::ferror(fp)) return;
        int code = errno ? errno : EIO;
        ::__fpurge(fp);
        std::clearerr(fp);
        b_FailOn(f, code);
    }
    char const* p = rec.data();
    size_t left = rec.size();
    size_t written = 0;
    int code = 0;
    while (left > 0) {
        ssize_t k = ::write(fd, p + written, left);
        if (k > 0) {
            written += size_t(k);
            left -= size_t(k);
        } else if (k < 0 && errno == EINTR) {
            continue;
        } else {
            code = k < 0 && errno ? errno : EIO;
            break;
        }
    }
    if (left == 0) return;
    // The record began where the file now stands less the bytes of it the kernel took; an
    // appending channel wrote at the end whatever its position.
    bool append = f->iAccess == ACC_APPEND || f->iAccess == ACC_APPENDREAD;
    struct stat st {};
    off_t end = ::lseek(fd, 0, append ? SEEK_END : SEEK_CUR);
    if (end >= off_t(written) && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        off_t start = end - off_t(written);
        if (::ftruncate(fd, start) == 0) ::lseek(fd, start, SEEK_SET);
    }
    b_FailOn(f, code);
}

// ---------------------------------------------------------------- input

template <class T>
T loadItem(unsigned char const* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// n bytes, most of them short texts: up to 16 bytes in two moves that may overlap, without a
// call.
inline void copyBytes(char* to, unsigned char const* from, size_t n) {
    if (n >= 8 && n <= 16) {
        uint64_t head = loadItem<uint64_t>(from);
        uint64_t tail = loadItem<uint64_t>(from + n - 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
        uint32_t head = loadItem<uint32_t>(from);
        uint32_t tail = loadItem<uint32_t>(from + n - 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + n - 4, &tail, 4);
    } else {
        std::memcpy(to, from, n);
    }
}

// The decoding of one read statement: the channel's record into the statement's variables.
//
// The items programs read most go straight from the record into their variables: an integer
// item into an integer, a decimal of the build's own kind into a decimal, a short string into a
// string. They give what the general item readers give; every other item, one the data cut short
// and the end of the items are left to those. Nothing in the decoding moves the record, so its
// bytes are looked up once; whether the channel converts text is asked once, at the first text.
class Decoder {
public:
    explicit Decoder(OVFILE* f) : f_(f), data_(f->pData), len_(f->pData && f->iDataLen > 0 ? size_t(f->iDataLen) : 0) {}

    // Text from the channel into a string variable; when the channel converts nothing the bytes
    // go in as they are, into the room the variable already has.
    void Text(CBString& to, unsigned char const* p, size_t n) {
        // A channel without a set of its own for input converts nothing.
        if (converts_ < 0) converts_ = (f_->iFlags & FL_INCS_MASK) != 0 && t_convertsin(f_) ? 1 : 0;
        if (converts_) {
            to = t_strconvin(f_, p, n, true);
            return;
        }
        // The bytes never lie in the variable itself, so they are copied over its text without
        // the overlap checks of assign; a variable that already has the length (the keys of a
        // file, a text of fixed width) keeps it.
        std::string& s = to.str();
        if (n != 0 && n <= s.size()) {
            copyBytes(s.data(), p, n);
            if (n < s.size()) s.erase(n);
            return;
        }
        s.clear();
        s.append(reinterpret_cast<char const*>(p), n);
    }

    void Variable(char letter, void* p) {
        if (!Quick(letter, p)) General(letter, p);
    }

    void Letter(char letter, va_list ap) {
        switch (letter) {
        case 'c':
        case 't': Record(va_arg(ap, CTypeMap const*)); break;
        case 'd':
        case 'i':
        case 'l':
        case 's': {
            void* p = va_arg(ap, void*);
            if (p) Variable(letter, p);
            break;
        }
        case 'r': {
            auto const* list = va_arg(ap, IoList const*);
            f_->iItems = 0;
            if (!list || !list->szDesc) break;
            for (size_t i = 0; list->szDesc[i]; ++i)
                if (list->ppVars[i]) Variable(list->szDesc[i], list->ppVars[i]);
            break;
        }
        default: b_FailOn(f_, kBadLetter);
        }
    }

    void Record(CTypeMap const* rows) {
        for (CTypeMap const* r = rows; r && r->cType != 0; ++r) {
            if (r->iScope != kMemberScope) continue;
            switch (r->cType) {
            case 'c':
            case 't': Record(r->pNested); break;
            case 'd':
            case 'i':
            case 'l':
            case 's': Variable(r->cType, r->pAddress); break;
            case 'C':
            case 'T': Array(r->cType, const_cast<CTypeMap*>(r), 0, 0); break;
            case 'D':
            case 'I':
            case 'L':
            case 'S': Array(r->cType, r->pAddress, 0, 0); break;
            default: break;
            }
        }
    }

    void Array(char letter, void* array, int bound1, int bound2) {
        if (!array) return;
        switch (letter) {
        case 'C':
        case 'T':
            eachRecord(static_cast<CTypeMap const*>(array), bound1, bound2,
                       [&](CTypeMap const* rows) { Record(rows); });
            break;
        case 'D':
            eachElement(*static_cast<CDfpMatrix*>(array), bound1, bound2, [&](CDfp& e) { e.v = _BFetchDfp(f_); });
            break;
        case 'I':
            eachElement(*static_cast<CInt16Matrix*>(array), bound1, bound2,
                        [&](CInt16& e) { e.v = b_I(_BFetchInteger(f_)); });
            break;
        case 'L':
            eachElement(*static_cast<CInt32Matrix*>(array), bound1, bound2,
                        [&](CInt32& e) { e.v = _BFetchInteger(f_); });
            break;
        case 'S':
            eachElement(*static_cast<CBStringMatrix*>(array), bound1, bound2,
                        [&](CBString& e) { e = _BFetchString(f_); });
            break;
        default: b_FailOn(f_, kBadLetter);
        }
    }

    // The letters of a scalar statement in order; afterwards the items the record still holds
    // are counted too.
    void Vars(char const* p, va_list ap) {
        if (!p) return CountRest(f_->iReadPos > 0 ? size_t(f_->iReadPos) : 0, f_->bEor);
        // The run that meets the end of the letters counts the rest.
        for (;;) {
            p = Run(p, ap);
            if (!*p) return;
            Letter(*p++, ap);
        }
    }

private:
    // The letters d, i, l and s from p on, up to the first other letter (returned), with the
    // read position, the item count and the end-of-record flag held here between the items.
    char const* Run(char const* p, va_list ap) {
        OVFILE* f = f_;
        size_t const start = f->iReadPos > 0 ? size_t(f->iReadPos) : 0;
        size_t pos = start;
        int32_t items = f->iItems;
        bool eor = f->bEor;
        // The items end at the end of the data, or at once after the end of the record.
        size_t end = eor ? 0 : len_;
        for (;; ++p) {
            char letter = *p;
            if (letter != 'l' && letter != 'd' && letter != 's' && letter != 'i') break;
            void* v = va_arg(ap, void*);
            if (!v || Take(letter, v, pos, items, end)) continue;
            f->iReadPos = int32_t(pos);
            f->iItems = items;
            General(letter, v);
            pos = f->iReadPos > 0 ? size_t(f->iReadPos) : 0;
            items = f->iItems;
            eor = f->bEor;
            end = eor ? 0 : len_;
        }
        if (pos != start) f->iReadPos = int32_t(pos);
        f->iItems = items;
        if (!*p) CountRest(pos, eor);
        return p;
    }

    // Most records end with the items read: nothing is left to count but, in a fixed-length
    // record, the end byte.
    void CountRest(size_t pos, bool eor) {
        if (eor || pos >= len_) return;
        if (data_[pos] == TAG_END) f_->bEor = true;
        else _TagCountItems(f_);
    }

    // One of the common items at pos (before end) into the variable v of the letter: pos and
    // the item count move past it. False, with nothing taken, for any other item.
    bool Take(char letter, void* v, size_t& pos, int32_t& items, size_t end) {
        if (pos >= end) return false;
        unsigned char const* d = data_ + pos;
        size_t left = end - pos;
        unsigned tag = d[0];
        switch (letter) {
        case 's': {
            if (tag != TAG_STRING || left < 2 || size_t(d[1]) > left - 2) return false;
            size_t k = d[1];
            // The item is taken before its text converts, as the general reader takes it.
            pos += 2 + k;
            f_->iReadPos = int32_t(pos);
            f_->iItems = ++items;
            Text(*static_cast<CBString*>(v), d + 2, k);
            return true;
        }
        case 'd':
#if defined(OVRIN_BASIC_BCD)
            if (tag != TAG_DFP || left < 9) return false;
            static_cast<CDfp*>(v)->v = loadItem<decimal64>(d + 1);
#else
            if (tag != TAG_IEEE || left < 9) return false;
            static_cast<CDfp*>(v)->v = loadItem<double>(d + 1);
#endif
            pos += 9;
            break;
        case 'i':
        case 'l':
            if (tag == TAG_INT32 && left >= 5) {
                int32_t n = loadItem<int32_t>(d + 1);
                if (letter == 'l') static_cast<CInt32*>(v)->v = n;
                else static_cast<CInt16*>(v)->v = b_I(n);
                pos += 5;
            } else if (tag == TAG_INT16 && left >= 3) {
                int16_t n = loadItem<int16_t>(d + 1);
                if (letter == 'l') static_cast<CInt32*>(v)->v = n;
                else static_cast<CInt16*>(v)->v = n;
                pos += 3;
            } else {
                return false;
            }
            break;
        default: return false;
        }
        ++items;
        return true;
    }

    bool Quick(char letter, void* v) {
        size_t pos = f_->iReadPos > 0 ? size_t(f_->iReadPos) : 0;
        int32_t items = f_->iItems;
        if (!Take(letter, v, pos, items, f_->bEor ? 0 : len_)) return false;
        f_->iReadPos = int32_t(pos);
        f_->iItems = items;
        return true;
    }

    void General(char letter, void* p) {
        switch (letter) {
        case 'd': static_cast<CDfp*>(p)->v = _BFetchDfp(f_); break;
        case 'i': static_cast<CInt16*>(p)->v = b_I(_BFetchInteger(f_)); break;
        case 'l': static_cast<CInt32*>(p)->v = _BFetchInteger(f_); break;
        case 's': *static_cast<CBString*>(p) = _BFetchString(f_); break;
        default: break;
        }
    }

    OVFILE* f_;
    unsigned char const* data_;
    size_t len_;
    int converts_ = -1;
};

// A record fresh from a driver read is decoded from its start.
void freshRecord(OVFILE* f) {
    f->iReadPos = 0;
    f->iItems = 0;
}

void decodeVars(Decoder& in, OVFILE* f, char const* desc, va_list args) {
    f->iItems = 0;
    in.Vars(desc, args);
}

void decodeArrays(Decoder& in, OVFILE* f, char const* desc, va_list args) {
    f->iItems = 0;
    for (char const* p = desc; p && *p; ++p) {
        void* array = va_arg(args, void*);
        int bound1 = va_arg(args, int);
        int bound2 = va_arg(args, int);
        in.Array(*p, array, bound1, bound2);
    }
}

void decode(Decoder& in, OVFILE* f, char const* desc, va_list ap, bool arrays) {
    if (arrays) decodeArrays(in, f, desc, ap);
    else decodeVars(in, f, desc, ap);
}

void decode(OVFILE* f, char const* desc, va_list ap, bool arrays) {
    Decoder in(f);
    decode(in, f, desc, ap, arrays);
}

// READ END (0), NEXT (1), PREV (2) or TOP (3).
inline void readInOrder(OVFILE* f, int which) {
    switch (which & 3) {
    case 0: _ReadEnd(f); break;
    case 1: _ReadNext(f); break;
    case 2: _ReadPrev(f); break;
    default: _ReadTop(f); break;
    }
}

// READ NEXT/PREV/TOP/END handing back the record number, in the variable's own kind.
void assignNumber(CInt32* out, int n) { out->v = n; }
void assignNumber(CInt16* out, int n) { out->v = b_I(_t_I(n)); }
void assignNumber(CDfp* out, int n) { out->v = b_real(n); }

template <class T>
void readNumbered(int ch, T* record, char const* desc, int which, va_list args, bool arrays) {
    b_FileFrameV(ch, args, [&](va_list ap) {
        b_CheckAll();
        OVFILE* f = b_CheckOpen(ch, ORGS_NUMBERED, ACC_READ);
        readInOrder(f, which);
        freshRecord(f);
        if (record) assignNumber(record, f->iRecNum);
        decode(f, desc, ap, arrays);
    });
}

template <class KeySetUp>
void readKeyed(int ch, int orgs, KeySetUp setUp, char const* desc, va_list args, bool arrays) {
    b_FileFrameV(ch, args, [&](va_list ap) {
        b_CheckAll();
        OVFILE* f = b_CheckOpen(ch, orgs, ACC_READ);
        setUp(f);
        _ReadKey(f);
        freshRecord(f);
        decode(f, desc, ap, arrays);
    });
}

template <class KeySetUp>
void writeKeyed(int ch, int orgs, KeySetUp setUp, char const* desc, va_list args, bool arrays) {
    b_FileFrameV(ch, args, [&](va_list ap) {
        b_CheckAll();
        OVFILE* f = b_CheckOpen(ch, orgs, ACC_WRITE);
        setUp(f);
        RecordSink out(f);
        if (arrays) putArrays(f, out, desc, ap);
        else putLetters(f, out, desc, ap);
        out.End();
        _WriteKeyWait(f);
    });
}

void writeSequential(int ch, char const* desc, va_list args, bool arrays) {
    b_FileFrameV(ch, args, [&](va_list ap) {
        b_CheckAll();
        OVFILE* f = b_CheckOpen(ch, ORGS_STREAM, ACC_WRITE);
        StreamSink out(f);
        if (arrays) putArrays(f, out, desc, ap);
        else putLetters(f, out, desc, ap);
        out.End();
        writeRecord(f, out.Bytes());
    });
}

void readSequential(int ch, int orgs, char const* desc, va_list args, bool arrays) {
    b_FileFrameV(ch, args, [&](va_list ap) {
        b_CheckAll();
        OVFILE* f = b_CheckOpen(ch, orgs, ACC_READ);
        _Read(f);
        decode(f, desc, ap, arrays);
    });
}

}  // namespace

// ---------------------------------------------------------------- decoding

void _Buffer2Vars(OVFILE* f, char const* desc, va_list args) {
    Decoder in(f);
    decodeVars(in, f, desc, args);
}

void _Buffer2Arrays(OVFILE* f, char const* desc, va_list args) {
    Decoder in(f);
    decodeArrays(in, f, desc, args);
}

void _ReadENPT(int ch, CBString* key, char const* desc, int which, va_list args, bool arrays) {
    b_FileFrameV(ch, args, [=](va_list ap) {
        b_CheckAll();
        OVFILE* f = b_CheckOpen(ch, ORGS_KEYED, ACC_READ);
        readInOrder(f, which);
        freshRecord(f);
        Decoder in(f);
        if (key) {
            size_t limit = f->iCurKeyLen > 0 ? size_t(f->iCurKeyLen) : 0;
            size_t n = f->pBuffer ? ::strnlen(reinterpret_cast<char const*>(f->pBuffer), limit) : 0;
            in.Text(*key, f->pBuffer, n);
        }
        decode(in, f, desc, ap, arrays);
    });
}

// ---------------------------------------------------------------- statements

#define OVRIN_VARIADIC(last, ...) \
    va_list args;                 \
    va_start(args, last);         \
    __VA_ARGS__;                  \
    va_end(args)

void Read(int ch, char const* desc, ...) { OVRIN_VARIADIC(desc, readSequential(ch, ORGS_SEQREAD, desc, args, false)); }
void MatRead(int ch, char const* desc, ...) { OVRIN_VARIADIC(desc, readSequential(ch, ORGS_STREAM, desc, args, true)); }

void ReadKey(int ch, CInt32 n, char const* desc, ...) {
    OVRIN_VARIADIC(desc, readKeyed(ch, ORGS_NUMBERED, b_NumberKey(n), desc, args, false));
}
void ReadKey(int ch, char const* key, char const* desc, ...) {
    OVRIN_VARIADIC(desc, readKeyed(ch, ORGS_KEYED, b_StringKey(key, false), desc, args, false));
}
void ReadKey(int ch, CBString const* key, char const* desc, ...) {
    OVRIN_VARIADIC(desc, readKeyed(ch, ORGS_KEYED, b_StringKey(b_KeyText(key), false), desc, args, false));
}
void MatReadKey(int ch, CInt32 n, char const* desc, ...) {
    OVRIN_VARIADIC(desc, readKeyed(ch, ORGS_NUMBERED, b_NumberKey(n), desc, args, true));
}
void MatReadKey(int ch, char const* key, char const* desc, ...) {
    OVRIN_VARIADIC(desc, readKeyed(ch, ORGS_KEYED, b_StringKey(key, false), desc, args, true));
}
void MatReadKey(int ch, CBString const* key, char const* desc, ...) {
    OVRIN_VARIADIC(desc, readKeyed(ch, ORGS_KEYED, b_StringKey(b_KeyText(key), false), desc, args, true));
}

#define OVRIN_READ_SEQ(name, which, arrays)                                                       \
    void name(int ch, CBString* key, char const* desc, ...) {                                    \
        OVRIN_VARIADIC(desc, _ReadENPT(ch, key, desc, which, args, arrays));                      \
    }                                                                                             \
    void name(int ch, CInt32* record, char const* desc, ...) {                                   \
        OVRIN_VARIADIC(desc, readNumbered(ch, record, desc, which, args, arrays));                \
    }                                                                                             \
    void name(int ch, CInt16* record, char const* desc, ...) {                                   \
        OVRIN_VARIADIC(desc, readNumbered(ch, record, desc, which, args, arrays));                \
    }                                                                                             \
    void name(int ch, CDfp* record, char const* desc, ...) {                                     \
        OVRIN_VARIADIC(desc, readNumbered(ch, record, desc, which, args, arrays));                \
    }
OVRIN_READ_SEQ(ReadEnd, 0, false)
OVRIN_READ_SEQ(ReadNext, 1, false)
OVRIN_READ_SEQ(ReadPrev, 2, false)
OVRIN_READ_SEQ(ReadTop, 3, false)
OVRIN_READ_SEQ(MatReadEnd, 0, true)
OVRIN_READ_SEQ(MatReadNext, 1, true)
OVRIN_READ_SEQ(MatReadPrev, 2, true)
OVRIN_READ_SEQ(MatReadTop, 3, true)
#undef OVRIN_READ_SEQ

void Write(int ch, char const* desc, ...) { OVRIN_VARIADIC(desc, writeSequential(ch, desc, args, false)); }
void MatWrite(int ch, char const* desc, ...) { OVRIN_VARIADIC(desc, writeSequential(ch, desc, args, true)); }

void WriteKey(int ch, CInt32 n, char const* desc, ...) {
    OVRIN_VARIADIC(desc, writeKeyed(ch, ORGS_NUMBERED, b_NumberKey(n), desc, args, false));
}
void WriteKey(int ch, char const* key, char const* desc, ...) {
    OVRIN_VARIADIC(desc, writeKeyed(ch, ORGS_KEYED, b_StringKey(key, true), desc, args, false));
}
void WriteKey(int ch, CBString const* key, char const* desc, ...) {
    OVRIN_VARIADIC(desc, writeKeyed(ch, ORGS_KEYED, b_StringKey(b_KeyText(key), true), desc, args, false));
}
// MAT WRITE KEY waits for a locked record as WRITE KEY does: a record left unwritten must not
// pass for a written one.
void MatWriteKey(int ch, CInt32 n, char const* desc, ...) {
    OVRIN_VARIADIC(desc, writeKeyed(ch, ORGS_NUMBERED, b_NumberKey(n), desc, args, true));
}
void MatWriteKey(int ch, char const* key, char const* desc, ...) {
    OVRIN_VARIADIC(desc, writeKeyed(ch, ORGS_KEYED, b_StringKey(key, true), desc, args, true));
}
void MatWriteKey(int ch, CBString const* key, char const* desc, ...) {
    OVRIN_VARIADIC(desc, writeKeyed(ch, ORGS_KEYED, b_StringKey(b_KeyText(key), true), desc, args, true));
}

#undef OVRIN_VARIADIC

}  // namespace ovrin
