// The string-valued built-ins. Each works once on a byte view (pointer and length), so the
// CBString and char const* forms cannot drift apart; the overloads only make the views.
#include "basic/strings.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/charset.h"
#include "basic/format.h"
#include "core/init.h"

namespace ovrin {

// The delimiters are process-wide and read at each call, so a string built under one pair is split
// differently once ExtDelims has changed it. The helpers below cast them to char before comparing,
// because a plain char may be signed and 0xDE would then never equal the stored byte.
unsigned char b_cField = 0xDE;
unsigned char b_cSub = 0xDD;

// A zero argument puts that delimiter back to its default instead of keeping the current one, so
// ExtDelims(0, 0) resets both. The result is the field delimiter now in force, not the previous
// one.
int ExtDelims(int field, int sub) {
    b_cSub = sub ? static_cast<unsigned char>(sub) : 0xDD;
    b_cField = field ? static_cast<unsigned char>(field) : 0xDE;
    return b_cField;
}

namespace {

using View = std::string_view;

View view(const CBString& s) { return s.view(); }
// A null pointer counts as an empty string, since a string_view must not be built from null. A
// pointer's text ends at its first zero byte.
View view(const char* s) { return s ? View(s) : View(); }

CBString out(std::string&& s) { return CBString(std::move(s)); }
CBString out(View s) { return CBString(s); }

// A field or subfield: bytes [b, e) of the string.
struct Span {
    // b == e is a part that exists but is empty, which is different from a missing part, for which
    // part() returns false.
    size_t b = 0;
    size_t e = 0;
};

// Part k (1-based, at least 1) of s[from, to) between delimiters d. When there are fewer parts,
// returns false with their number in *count. Field numbers may reach INT_MAX, so the walk stops
// at the end of the bytes rather than counting up to k.
bool part(View s, size_t from, size_t to, char d, long long k, Span* span, long long* count) {
    // With "a,b" and ',' as d, k = 2 steps past the comma and yields [2, 3). k = 3 finds no second
    // comma and returns false with *count = 2. An empty range still has one part, so k = 1 always
    // succeeds. Only one output is set: *span on success, *count on failure.
    const char* p = s.data();
    size_t b = from;
    for (long long i = 1; i < k; ++i) {
        // After a trailing delimiter b equals to. The test skips the search there, which also
        // keeps memchr from being given the null pointer of an empty view.
        const void* hit = b < to ? std::memchr(p + b, d, to - b) : nullptr;
        if (!hit) {
            *count = i;
            return false;
        }
        b = size_t(static_cast<const char*>(hit) - p) + 1;
    }
    const void* end = b < to ? std::memchr(p + b, d, to - b) : nullptr;
    span->b = b;
    // The last part ends at to, not at the end of s, which keeps a subfield from running into the
    // next field.
    span->e = end ? size_t(static_cast<const char*>(end) - p) : to;
    return true;
}

bool field(View s, long long k, Span* span, long long* count) {
    return part(s, 0, s.size(), char(b_cField), k, span, count);
}

// The search is confined to f, a span field() has found. The resulting offsets still count from
// the start of s, so callers can cut s with them directly.
bool subfield(View s, Span f, long long k, Span* span, long long* count) {
    return part(s, f.b, f.e, char(b_cSub), k, span, count);
}

bool delimiter(char c) { return c == char(b_cField) || c == char(b_cSub); }

// Both kinds of delimiter go, in any mixture: with ',' and ';' as delimiters "a;,;" becomes "a".
// Trailing empty fields therefore never survive an edit.
View stripped(View s) {
    size_t n = s.size();
    while (n > 0 && delimiter(s[n - 1])) --n;
    return s.substr(0, n);
}

// head, fields empty fields' delimiters, subs subfield delimiters, t, tail; trailing delimiters
// dropped. With nothing after the delimiters they would all be dropped again, so they are never
// made: a field number of INT_MAX with an empty t costs nothing.
CBString assemble(View head, long long fields, long long subs, View t, View tail) {
    if (t.empty() && tail.empty()) return out(stripped(head));
    std::string r;
    // Neither count may be negative, or the cast to size_t would ask for an enormous string.
    // Callers pass differences taken after a failed search, where the number of parts found is
    // below the number wanted. An empty t before a non-empty tail still gets its delimiters:
    // inserting it after field 1 of "a,b" gives "a,,b".
    r.reserve(head.size() + size_t(fields) + size_t(subs) + t.size() + tail.size());
    r.append(head);
    r.append(size_t(fields), char(b_cField));
    r.append(size_t(subs), char(b_cSub));
    r.append(t);
    r.append(tail);
    return out(stripped(r));
}

// A sub of 0 or less asks for the whole field, inner subfield delimiters included. Nothing is
// stripped here, unlike in the editing functions.
CBString ext(View s, int fieldNo, int sub) {
    if (fieldNo < 1 || s.empty()) return CBString();
    Span f, p;
    long long count = 0;
    if (!field(s, fieldNo, &f, &count)) return CBString();
    if (sub <= 0) return out(s.substr(f.b, f.e - f.b));
    if (!subfield(s, f, sub, &p, &count)) return CBString();
    return out(s.substr(p.b, p.e - p.b));
}

// A field or subfield that does not exist leaves the string as it was except for trailing
// delimiters, while a field number below 1 gives an empty string.
CBString del(View s, int fieldNo, int sub) {
    if (s.empty() || fieldNo < 1) return CBString();
    if (sub < 0) sub = 0;
    Span f, p;
    long long count = 0;
    if (!field(s, fieldNo, &f, &count)) return out(stripped(s));
    size_t cutB = 0, cutE = 0;
    bool whole = sub == 0;
    if (!whole) {
        if (!subfield(s, f, sub, &p, &count)) return out(stripped(s));
        // The only subfield of its field takes the field with it.
        whole = p.b == f.b && p.e == f.e;
    }
    // In "a,b,c" deleting field 2, bytes [2, 3), cuts [1, 3) and leaves "a,c"; deleting field 1
    // cuts [0, 2) and leaves "b,c". The test on f.e keeps the cut inside the string when field 1
    // is the only one.
    if (whole) {
        // The delimiter before the field goes with it; field 1 has none, so the one after.
        cutB = fieldNo == 1 ? 0 : f.b - 1;
        cutE = fieldNo == 1 && f.e < s.size() ? f.e + 1 : f.e;
    } else {
        // Subfield 1 has no delimiter before it, so it takes the one after. That one must exist,
        // because a lone subfield was handled as a whole field above. From "a;b;c", subfield 1
        // leaves "b;c" and subfield 3 leaves "a;b".
        cutB = sub == 1 ? p.b : p.b - 1;
        cutE = sub == 1 ? p.e + 1 : p.e;
    }
    std::string r;
    r.reserve(s.size() - (cutE - cutB));
    r.append(s.substr(0, cutB));
    r.append(s.substr(cutE));
    return out(stripped(r));
}

// Inserts t after the given field or subfield, so a field number below 1 puts it in front of
// everything. The counts are long long, which keeps the + 1 from overflowing at INT_MAX.
CBString ins(View s, int fieldNo, int sub, View t) {
    if (fieldNo < 1) return assemble(t, 1, 0, s, View());
    Span f, p;
    long long count = 0;
    if (!field(s, fieldNo, &f, &count)) {
        // Missing fields come first, empty; with sub the new field gets empty subfields too.
        if (sub <= 0) return assemble(s, fieldNo - count + 1, 0, t, View());
        // For "a,b" (count 2), field 5 and sub 2, three field and two subfield delimiters give
        // "a,b,,,;;t": t follows subfield 2 of field 5. Without sub, four field delimiters make t
        // field 6.
        return assemble(s, fieldNo - count, sub, t, View());
    }
    if (sub <= 0) return assemble(s.substr(0, f.e), 1, 0, t, s.substr(f.e));
    if (subfield(s, f, sub, &p, &count)) return assemble(s.substr(0, p.e), 0, 1, t, s.substr(p.e));
    return assemble(s.substr(0, f.e), 0, sub - count + 1, t, s.substr(f.e));
}

// Numbers below 1 are raised to 1, so sub 0 replaces only the first subfield, where ext and del
// take it as the whole field: "x;y,b" with field 1, sub 0 and "z" becomes "z;y,b". Missing parts
// are created with one delimiter fewer than in ins, as t becomes the numbered part itself.
CBString rep(View s, int fieldNo, int sub, View t) {
    if (fieldNo < 1) fieldNo = 1;
    if (sub < 1) sub = 1;
    Span f, p;
    long long count = 0;
    if (!field(s, fieldNo, &f, &count)) return assemble(s, fieldNo - count, sub - 1, t, View());
    if (subfield(s, f, sub, &p, &count)) return assemble(s.substr(0, p.b), 0, 0, t, s.substr(p.e));
    return assemble(s.substr(0, f.e), 0, sub - count, t, s.substr(f.e));
}

CBString left(View s, int n) {
    if (n < 1) return CBString();
    return out(s.substr(0, size_t(n)));
}

// Position 0 is the place before the first byte and uses up one of the n: mid("abcd", 0, 3) is
// "ab". A negative position starts at the first byte with the full length. The arithmetic is in
// long long so that INT_MIN cannot overflow.
CBString mid(View s, int p, int n) {
    long long start = p < 0 ? 0 : (long long)p - 1;
    long long length = n;
    if (start == -1) {
        start = 0;
        --length;
    }
    if (size_t(start) >= s.size()) return CBString();
    long long rest = (long long)s.size() - start;
    if (length > rest) length = rest;
    if (length <= 0) return CBString();
    return out(s.substr(size_t(start), size_t(length)));
}

// p is a starting position, not a length: right("abcde", 4) is "de".
CBString right(View s, int p) {
    if (p < 1) return out(s);
    if (size_t(p) > s.size()) return CBString();
    return out(s.substr(size_t(p) - 1));
}

// The field of n bytes at p is always filled completely, and the result grows when s is too short:
// ovr("ab", 4, 3, "xy") is "ab xy ", with one blank filling the gap and one the width.
CBString ovr(View s, int p, int n, View t) {
    size_t at = p < 1 ? 0 : size_t(p) - 1;
    size_t width = n < 0 ? 0 : size_t(n);
    std::string r;
    r.reserve(at + width + s.size());
    r.append(s.substr(0, at));
    r.append(at - r.size(), ' ');
    r.append(t.substr(0, width));
    r.append(width - (t.size() < width ? t.size() : width), ' ');
    if (at + width < s.size()) r.append(s.substr(at + width));
    return out(std::move(r));
}

// An empty find would match at the same place forever, hence the early return. The search resumes
// after each match in s, so replacement text is never searched again: "aaa" with "aa" replaced by
// "b" gives "ba".
CBString replace(View s, View find, View repl) {
    if (find.empty()) return out(s);
    std::string r;
    r.reserve(s.size());
    size_t from = 0;
    for (size_t hit; (hit = s.find(find, from)) != View::npos; from = hit + find.size()) {
        r.append(s.substr(from, hit - from));
        r.append(repl);
    }
    r.append(s.substr(from));
    return out(std::move(r));
}

// n must be at least front + s.size(), or the last subtraction wraps around. The three callers
// test n > 0 first, because a negative n cast to size_t would pass as a huge width.
CBString pad(View s, int n, int front) {
    std::string r;
    r.reserve(size_t(n));
    r.append(size_t(front), ' ');
    r.append(s);
    r.append(size_t(n) - r.size(), ' ');
    return out(std::move(r));
}

CBString lpad(View s, int n) { return n > 0 && size_t(n) > s.size() ? pad(s, n, n - int(s.size())) : out(s); }
CBString rpad(View s, int n) { return n > 0 && size_t(n) > s.size() ? pad(s, n, 0) : out(s); }
// An odd blank goes to the right: three bytes in a width of 6 get one blank before and two after.
CBString cpad(View s, int n) {
    return n > 0 && size_t(n) > s.size() ? pad(s, n, (n - int(s.size())) / 2) : out(s);
}

View trimmedFront(View s) {
    size_t b = s.find_first_not_of(' ');
    return b == View::npos ? View() : s.substr(b);
}

View trimmedBack(View s) {
    size_t e = s.find_last_not_of(' ');
    return e == View::npos ? View() : s.substr(0, e + 1);
}

// Runs of blanks inside the text also shrink to one, so "  a   b " becomes "a b"; Ltrim and Rtrim
// leave inner blanks alone. The ends must be trimmed first, since the loop looks back at s[i - 1].
CBString trim(View s) {
    s = trimmedBack(trimmedFront(s));
    std::string r;
    r.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] != ' ' || s[i - 1] != ' ') r += s[i];  // s[0] is no blank
    return out(std::move(r));
}

CBString rpt(int n, View s) {
    if (n < 1 || s.empty()) return CBString();
    std::string r;
    r.reserve(size_t(n) * s.size());
    for (int i = 0; i < n; ++i) r.append(s);
    return out(std::move(r));
}

// Byte by byte over the whole string: a zero byte is data here, not an end.
CBString mapped(View s, unsigned char (*to)(int)) {
    // The cast to unsigned char hands bytes from 0x80 up to the mapping as 128 to 255 instead of
    // negative numbers.
    std::string r(s);
    for (char& c : r) c = char(to(static_cast<unsigned char>(c)));
    return out(std::move(r));
}

// Filled from the right, stopping once no set bits remain; the leading zeros are already there.
CBString digits(int width, uint64_t bits) {
    std::string r(size_t(width), '0');
    for (int i = width - 1; i >= 0 && bits; --i, bits >>= 1)
        if (bits & 1) r[size_t(i)] = '1';
    return out(std::move(r));
}

}  // namespace

CBString Ext(const CBString& s, int field, int sub) { return ext(view(s), field, sub); }
CBString Ext(const char* s, int field, int sub) { return ext(view(s), field, sub); }
CBString Del(const CBString& s, int field, int sub) { return del(view(s), field, sub); }
CBString Del(const char* s, int field, int sub) { return del(view(s), field, sub); }

#define OV_TWO_STRINGS(Name, impl, S, T)                                                   \
    CBString Name(S s, int a, int b, T t) { return impl(view(s), a, b, view(t)); }
// One overload for each pairing of string types, so a char const* goes straight to a view without
// a temporary CBString.
#define OV_FOUR_FORMS(Name, impl)                                     \
    OV_TWO_STRINGS(Name, impl, const CBString&, const CBString&)      \
    OV_TWO_STRINGS(Name, impl, const CBString&, const char*)          \
    OV_TWO_STRINGS(Name, impl, const char*, const CBString&)          \
    OV_TWO_STRINGS(Name, impl, const char*, const char*)
OV_FOUR_FORMS(Ins, ins)
OV_FOUR_FORMS(Rep, rep)
OV_FOUR_FORMS(Ovr, ovr)
#undef OV_FOUR_FORMS
#undef OV_TWO_STRINGS

#define OV_REPLACE(S, F, R) \
    CBString Replace(S s, F find, R repl) { return replace(view(s), view(find), view(repl)); }
OV_REPLACE(const CBString&, const CBString&, const CBString&)
OV_REPLACE(const CBString&, const CBString&, const char*)
OV_REPLACE(const CBString&, const char*, const CBString&)
OV_REPLACE(const CBString&, const char*, const char*)
OV_REPLACE(const char*, const CBString&, const CBString&)
OV_REPLACE(const char*, const CBString&, const char*)
OV_REPLACE(const char*, const char*, const CBString&)
OV_REPLACE(const char*, const char*, const char*)
#undef OV_REPLACE

#define OV_STRING_INT(Name, impl)                                              \
    CBString Name(const CBString& s, int n) { return impl(view(s), n); }     \
    CBString Name(const char* s, int n) { return impl(view(s), n); }
OV_STRING_INT(Left, left)
OV_STRING_INT(Right, right)
OV_STRING_INT(Lpad, lpad)
OV_STRING_INT(Rpad, rpad)
OV_STRING_INT(Cpad, cpad)
#undef OV_STRING_INT

CBString Mid(const CBString& s, int p, int n) { return mid(view(s), p, n); }
CBString Mid(const char* s, int p, int n) { return mid(view(s), p, n); }

CBString Ltrim(const CBString& s) { return out(trimmedFront(view(s))); }
CBString Ltrim(const char* s) { return out(trimmedFront(view(s))); }
CBString Rtrim(const CBString& s) { return out(trimmedBack(view(s))); }
CBString Rtrim(const char* s) { return out(trimmedBack(view(s))); }
CBString Trim(const CBString& s) { return trim(view(s)); }
CBString Trim(const char* s) { return trim(view(s)); }

CBString Space(int n) { return CBString(' ', n); }
CBString Rpt(int n, const CBString& s) { return rpt(n, view(s)); }
CBString Rpt(int n, const char* s) { return rpt(n, view(s)); }

CBString Ucase(const CBString& s) { return mapped(view(s), t_toupper); }
CBString Ucase(const char* s) { return mapped(view(s), t_toupper); }
CBString Lcase(const CBString& s) { return mapped(view(s), t_tolower); }
CBString Lcase(const char* s) { return mapped(view(s), t_tolower); }

// Only the low byte of n counts: 321 gives the same character as 65.
CBString Chr(int n) { return CBString(static_cast<char>(n)); }

// Column 1 and row 1 both become byte 32. The length is passed explicitly because the array has no
// terminating zero.
CBString At(int column, int row) {
    const char code[3] = {16, static_cast<char>(column + 31), static_cast<char>(row + 31)};
    return CBString(code, 3);
}

CBString Cls() { return CBString('\f'); }

// The sign is tested before the cast; an index out of range gives an empty string.
CBString Cmdarg(int n) {
    if (n < 0 || size_t(n) >= t_asCmdargs.size()) return CBString();
    return t_asCmdargs[size_t(n)];
}

CBString Str(int n) { return CBString(std::to_string(n)); }

CBString Str(b_real x) {
    char text[40];
    b_PrintDecimal(text, sizeof text, "%.14DG", x);
    return CBString(text);
}

CBString Hexof(int64_t n) {
    char text[24];
    if (n >= -32768 && n <= 32767) std::snprintf(text, sizeof text, "%04X", unsigned(uint32_t(n)));
    else if (n >= INT32_MIN && n <= INT32_MAX) std::snprintf(text, sizeof text, "%08X", unsigned(uint32_t(n)));
    else std::snprintf(text, sizeof text, "%016" PRIX64, uint64_t(n));
    return CBString(text);
}

// Six octal digits hold any 16-bit value: the cast to unsigned short turns -1 into 177777.
CBString Octof(short n) {
    char text[8];
    std::snprintf(text, sizeof text, "%06ho", static_cast<unsigned short>(n));
    return CBString(text);
}

// The narrowest signed range that holds n sets the width: 5 and -1 give 16 digits, 32768 gives 32.
CBString Binof(int64_t n) {
    if (n >= -32768 && n <= 32767) return digits(16, uint16_t(n));
    if (n >= INT32_MIN && n <= INT32_MAX) return digits(32, uint32_t(n));
    return digits(64, uint64_t(n));
}

// Both bounds are inclusive, and a to of -1 means through the last element.
CBString Join(const CBStringMatrix& m, int from, int to) { return m.Join(from, to); }

}  // namespace ovrin
