#include "utils/printdrain/queuewalk.h"

#include <cstdint>
#include <cstring>
#include <map>

#include "basic/files/channel.h"
#include "basic/runtime.h"
#include "core/convert.h"
#include "core/filemngr.h"
#include "core/storage.h"

namespace ovrin {

namespace {

// Where each channel's walk stands. A key is held as the number its bytes make, first byte
// highest, so that the key after another and the keys between two are sums.
struct Walk {
    bool hasFrom = false;  // the next step starts at the first key not below from
    uint64_t from = 0;
    bool hasLast = false;  // the key of the record the walk stands on
    uint64_t last = 0;
    bool atEnd = false;
};

std::map<int, Walk>& walks() {
    static std::map<int, Walk> all;
    return all;
}

// The number of a record held past the lock time-out.
constexpr int16_t kHeld = 48;

// Keys up to this many bytes are walked over a damaged record; longer ones end the walk there.
constexpr int kLongestKey = 7;

int keyLength(const OVFILE* f) { return f->iKeyLen > 0 && f->iKeyLen <= kLongestKey ? f->iKeyLen : 0; }

uint64_t lastKey(const OVFILE* f) { return (uint64_t(1) << (8 * keyLength(f))) - 1; }

uint64_t keyNumber(const OVFILE* f) {
    uint64_t n = 0;
    for (int i = 0; i < keyLength(f); ++i) n = n << 8 | f->pBuffer[i];
    return n;
}

void putKey(OVFILE* f, uint64_t n) {
    const int len = keyLength(f);
    for (int i = len - 1; i >= 0; --i, n >>= 8) f->pBuffer[i] = static_cast<unsigned char>(n & 0xff);
    f->pBuffer[len] = 0;
    f->iReadPos = 0;
    f->iWritePos = 0;
}

// The key of the record in the buffer as a READ NEXT gives it to the program.
CBString keyText(OVFILE* f) {
    const size_t limit = size_t(f->iCurKeyLen > 0 ? f->iCurKeyLen : f->iKeyLen);
    const size_t n = ::strnlen(reinterpret_cast<const char*>(f->pBuffer), limit);
    if ((f->iFlags & FL_INCS_MASK) != 0 && t_convertsin(f)) return t_strconvin(f, f->pBuffer, n, true);
    return CBString(reinterpret_cast<const char*>(f->pBuffer), int(n));
}

CBString shownKey(const OVFILE* f, uint64_t n) {
    std::string s(size_t(keyLength(f)), '?');
    for (size_t i = s.size(); i-- > 0; n >>= 8) {
        const unsigned char c = static_cast<unsigned char>(n & 0xff);
        if (c >= 0x20 && c < 0x7f && c != '|' && c != '=') s[i] = char(c);
    }
    return CBString(s.c_str());
}

// Whether the first record whose key is not below key cannot be read, and the error if so.
bool damagedFrom(OVFILE* f, CStorage* d, uint64_t key, int& code) {
    putKey(f, key);
    try {
        d->ReadKey(f);
        if (!d->Eof(f)) return false;
        d->ReadNext(f);
        return false;
    } catch (int e) {
        code = e;
        return true;
    }
}

// The key of the record that cannot be read, searched from low, where the first key not below
// it is such a record: larger and larger strides, then halving the last one, each a read
// positioned by key, so that the walk goes on after it. False when no such record is met from
// low any more.
bool damagedKey(OVFILE* f, CStorage* d, uint64_t low, uint64_t& key, int& code) {
    if (keyLength(f) == 0 || !damagedFrom(f, d, low, code)) return false;
    const uint64_t end = lastKey(f) + 1;  // beyond every key: no record there
    uint64_t at = low, past = end;
    for (uint64_t stride = 1; end - at > stride; stride *= 2) {
        int c = code;
        if (!damagedFrom(f, d, at + stride, c)) {
            past = at + stride;
            break;
        }
        at += stride;
        code = c;
    }
    while (past - at > 1) {
        const uint64_t mid = at + (past - at) / 2;
        int c = code;
        if (damagedFrom(f, d, mid, c)) {
            at = mid;
            code = c;
        } else {
            past = mid;
        }
    }
    key = at;
    return true;
}

// The number a program's error handling gives the code; for a code it has no number for (a
// damaged file), the number a program names that code with; else the code.
int16_t basicNumber(int code) {
    const int16_t saved = iERR;
    b_OvErrno2Berror(code);
    int16_t n = iERR;
    iERR = saved;
    for (int16_t i = 1; n == 0 && i < 256; ++i)
        if (b_Berror2OvErrno(i) == code) n = i;
    return n ? n : int16_t(code);
}

}  // namespace

void vWALK_FROM(CInt16 ch, const CBString& key) {
    b_FileFrame(ch.v, [&] {
        OVFILE* f = b_CheckOpen(ch.v, ORGS_KEYED, ACC_READ);
        _SetStringKey(f, key.c_str(), false);
        Walk& w = walks()[ch.v];
        w = Walk();
        if (keyLength(f) == 0) {
            // No number holds such a key: the channel is placed as READ KEY places it.
            b_DriverOf(f)->ReadKey(f);
            return;
        }
        const uint64_t n = keyNumber(f);
        w.atEnd = n == lastKey(f);
        w.hasFrom = !w.atEnd;
        w.from = n + 1;
    });
}

CInt16 iWALK(CInt16 ch, CBString& key, CBString& bad, CInt16& n) {
    CInt16 result = 0;
    b_FileFrame(ch.v, [&] {
        OVFILE* f = b_CheckOpen(ch.v, ORGS_KEYED, ACC_READ);
        CStorage* d = b_DriverOf(f);
        Walk& w = walks()[ch.v];
        result = 0;
        if (w.atEnd) return;
        auto passBy = [&](uint64_t at, int code) {
            bad = shownKey(f, at);
            n = basicNumber(code);
            w.hasLast = true;
            w.last = at;
            w.atEnd = at == lastKey(f);
            w.hasFrom = !w.atEnd;
            w.from = at + 1;
            result = 2;
        };
        uint64_t low = 0;
        if (w.hasFrom) {
            low = w.from;
            w.hasFrom = false;
            putKey(f, low);
            try {
                d->ReadKey(f);
            } catch (int e) {
                passBy(low, e);
                return;
            }
            if (!d->Eof(f)) {
                w.hasLast = true;
                w.last = low;
                key = keyText(f);
                result = 1;
                return;
            }
        } else if (w.hasLast) {
            low = w.last + 1;
        }
        try {
            d->ReadNext(f);
        } catch (int e) {
            uint64_t at = 0;
            int code = e;
            // Nothing found to pass by: the walk ends for now, as at the end of the file.
            if (damagedKey(f, d, low, at, code)) passBy(at, code);
            else w.atEnd = true;
            return;
        }
        if (d->Eof(f)) return;
        w.hasLast = keyLength(f) != 0;
        w.last = keyNumber(f);
        key = keyText(f);
        result = 1;
    });
    return result;
}

CInt16 iHELD(CInt16 ch, const CBString& key) {
    CInt16 held = 0;
    b_FileFrame(ch.v, [&] {
        OVFILE* f = b_CheckOpen(ch.v, ORGS_KEYED, ACC_WRITE);
        _SetStringKey(f, key.c_str(), false);
        // A testing read: it takes no lock, and asks the system about other holders only while
        // there are any.
        const uint32_t flags = f->iFlags;
        f->iFlags |= FL_TESTLOCKS;
        try {
            held = b_DriverOf(f)->ReadKey(f) == 0 ? kHeld : 0;
        } catch (int e) {
            held = basicNumber(e);
        }
        f->iFlags = flags;
    });
    return held;
}

CBString sSHOWN(const CBString& key) {
    std::string s(key.data(), size_t(key.size()));
    for (char& c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7f || c == '|' || c == '=') c = '?';
    }
    return CBString(s.c_str());
}

}  // namespace ovrin
