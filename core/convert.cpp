/*
 * Translates characters and strings between the program's set and the set of a channel. Each call
 * picks its conversion afresh from Ovrin->iCharSet and the channel's flags, so a change of either
 * counts from the next call on. Single characters leave through toSet and strings through
 * t_strconvout, while t_chrconvin and t_strconvin bring input in. t_memcpyout puts the output side
 * to work on records, whose room is fixed.
 */
#include "core/convert.h"

#include <cstring>
#include <vector>

#include "base/charset.h"
#include "base/scr.h"

namespace ovrin {

namespace {

int outSet(OVFILE const* f) { return int(f->iFlags & FL_OUTCS_MASK); }
// The shift brings the input bits down to where the output bits lie, so both can be compared with
// the same CS_ constants: 0x4000000 >> 16 is 0x400, the UTF-8 set.
int inSet(OVFILE const* f) { return int((f->iFlags & FL_INCS_MASK) >> 16); }
bool programGemlo() { return (Ovrin->iCharSet & CS_GEMLO) != 0; }

// A program character in the channel set `set` (a code point for UTF-8, else a byte). Code page
// 850 is always reached from the Ovrin set: the Gemlo set is a subset of it.
wchar_t toSet(int set, wchar_t c) {
    // The mask undoes the sign extension of a plain char: -28 becomes 228, a valid index for the
    // 256 byte values.
    int b = int(c) & 0xFF;
    bool gemlo = programGemlo();
    switch (set) {
    case CS_UTF8:
        return wchar_t(gemlo ? t_awcGemlo[b] : t_awcOvrin[b]);
    case CS_WIN:
        return wchar_t(gemlo ? t_gemlo2win(b) : t_ovrin2win(b));
    case CS_LT9:
        return wchar_t(gemlo ? t_gemlo2lt9(b) : t_ovrin2lt9(b));
    case CS_CP850:
        return wchar_t(t_ovrin2cp850(b));
    default:
        // The character itself goes back, not the masked b, so bits above the low eight survive a
        // channel that does not convert.
        return c;
    }
}

}  // namespace

// The three-way AND leaves a bit only when program and channel name the same native set: 0x100 on
// both sides gives 0x100, while 0x100 against 0x400 gives 0.
bool _isnative2native(OVFILE* f) { return (Ovrin->iCharSet & outSet(f) & (CS_GEMLO | CS_OVRIN)) != 0; }

int t_chrconvin(OVFILE* f, int c) {
    bool gemlo = programGemlo();
    int b = c & 0xFF;
    switch (inSet(f)) {
    case CS_UTF8:
        // Here the whole of c counts, since a code point may exceed 255; the byte sets below take
        // the masked b.
        return gemlo ? t_wchar2gemlo(wchar_t(c)) : t_wchar2ovrin(wchar_t(c));
    case CS_WIN:
        return gemlo ? t_win2gemlo(b) : t_win2ovrin(b);
    case CS_LT9:
        return gemlo ? t_lt92gemlo(b) : t_lt92ovrin(b);
    case CS_CP850:
        return gemlo ? t_cp8502gemlo(b) : t_cp8502ovrin(b);
    default:
        return c;
    }
}

wchar_t t_chrconvout(OVFILE* f, wchar_t c) { return toSet(outSet(f), c); }

// Runs toSet with the input set instead of the output set, which makes it the reverse of
// t_chrconvin.
int _chrconvback(OVFILE* f, int c) { return int(toSet(inSet(f), wchar_t(c))); }

bool t_convertsin(OVFILE const* f) {
    switch (inSet(f)) {
    case CS_UTF8:
    case CS_WIN:
    case CS_LT9:
    case CS_CP850: return true;
    default: return false;
    }
}

CBString t_strconvin(OVFILE* f, const unsigned char* p, unsigned long n, bool utf8) {
    bool gemlo = programGemlo();
    switch (inSet(f)) {
    case CS_UTF8: {
        if (utf8) return gemlo ? t_strutf82gemlo(p, n) : t_strutf82ovrin(p, n);
        // The buffer need not be aligned for wide characters.
        std::vector<wchar_t> w(n / 4);
        // The division drops an incomplete character at the end: 10 bytes make 2 wide characters
        // and the last 2 bytes are ignored. Below 4 bytes the vector is empty and there is nothing
        // to copy.
        if (!w.empty()) std::memcpy(w.data(), p, w.size() * sizeof(wchar_t));
        return gemlo ? t_strwchar2gemlo(w.data(), w.size()) : t_strwchar2ovrin(w.data(), w.size());
    }
    case CS_WIN:
        return gemlo ? t_strwin2gemlo(p, n) : t_strwin2ovrin(p, n);
    case CS_LT9:
        return gemlo ? t_strlt92gemlo(p, n) : t_strlt92ovrin(p, n);
    case CS_CP850:
        return gemlo ? t_strcp8502gemlo(p, n) : t_strcp8502ovrin(p, n);
    default:
        return CBString(p, int(n));
    }
}

CBString t_strconvout(OVFILE* f, const CBString& s) {
    bool gemlo = programGemlo();
    const unsigned char* p = s.udata();
    switch (outSet(f)) {
    case CS_UTF8:
        return gemlo ? t_strgemlo2utf8(p) : t_strovrin2utf8(p);
    case CS_WIN:
        return gemlo ? t_strgemlo2win(p) : t_strovrin2win(p);
    case CS_LT9:
        return gemlo ? t_strgemlo2lt9(p) : t_strovrin2lt9(p);
    case CS_CP850:
        return t_strovrin2cp850(p);
    default:
        return s;
    }
}

// Unlike the overload above, this one hands the length on to the converters, so the bytes need no
// NUL behind them.
CBString t_strconvout(OVFILE* f, const unsigned char* p, unsigned long n) {
    bool gemlo = programGemlo();
    switch (outSet(f)) {
    case CS_UTF8:
        return gemlo ? t_strgemlo2utf8(p, n) : t_strovrin2utf8(p, n);
    case CS_WIN:
        return gemlo ? t_strgemlo2win(p, n) : t_strovrin2win(p, n);
    case CS_LT9:
        return gemlo ? t_strgemlo2lt9(p, n) : t_strovrin2lt9(p, n);
    case CS_CP850:
        return t_strovrin2cp850(p, n);
    default:
        return CBString(p, int(n));
    }
}

char* t_memcpyout(char* dst, const unsigned char* src, unsigned long n, OVFILE* f) {
    if (n == 0) return dst;
    if (_isnative2native(f)) {
        std::memcpy(dst, src, n);
    } else if (f->iFlags & CS_UTF8) {
        CBString s = t_strconvout(f, src, n);
        // One character that takes two bytes in UTF-8 is enough to overflow: 10 program bytes
        // would then need 11. The test comes before the copy, so dst is untouched when 1028 is
        // thrown. A shorter result leaves the rest of dst as it was.
        if (s.size() > n) {
            f->iLastError = 1028;
            throw 1028;
        }
        std::memcpy(dst, s.data(), s.size());
    } else {
        // The remaining sets map one byte to one byte, so the length cannot change and no check is
        // needed.
        for (unsigned long i = 0; i < n; ++i) dst[i] = char(t_chrconvout(f, wchar_t(src[i])) & 0xFF);
    }
    return dst;
}

}  // namespace ovrin
