/*
 * Converts between the tagged items of a file and the program's integers, reals and strings. Each
 * fetcher takes one item through _TagFetch, then chooses a conversion by the tag found rather than
 * by the type asked for; a failed fetch yields zero or the empty string. The writers go the other
 * way, and OVRIN_BASIC_BCD decides whether a real goes out as a decimal or as an IEEE double.
 */
#include "basic/files/items.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/convert.h"
#include "core/tagged.h"

namespace ovrin {

namespace {

bool IsString(unsigned tag) { return tag == TAG_STRING || tag == TAG_LSTRING || tag == TAG_WSTRING; }

// A string item's text, which ends with the item, for the C-style readers.
std::string Text(TagValue const& v) { return std::string(reinterpret_cast<char const*>(v.text), v.size); }

#if !defined(OVRIN_BASIC_BCD)
// The double nearest to a decimal item.
double Nearest(decimal64 d) {
    // dfp2ieee converts the eight bytes in place, so the value is copied in and out of a buffer.
    unsigned char b[8];
    std::memcpy(b, &d, 8);
    dfp2ieee(b);
    double x;
    std::memcpy(&x, b, 8);
    return x;
}
#endif

}  // namespace

int _BFetchInteger(OVFILE* f) {
    TagValue v;
    if (!_TagFetch(f, v)) return 0;
    switch (v.tag) {
    case TAG_INT16:
    case TAG_INT32: return v.integer;
    case TAG_BCD:
    case TAG_DFP: return b_L(v.dfp);
    case TAG_IEEE: return b_L(v.ieee);
    // Text is read up to its first non-digit: "12abc" gives 12, "abc" gives 0.
    default:
        // A number beyond 32 bits takes the overflow value rather than wrapping.
        return b_L(std::strtol(Text(v).c_str(), nullptr, 10));
    }
}

b_real _BFetchDfp(OVFILE* f) {
    TagValue v;
    if (!_TagFetch(f, v)) return b_real(0);
    switch (v.tag) {
    case TAG_INT16:
    case TAG_INT32: return b_real(v.integer);
#if defined(OVRIN_BASIC_BCD)
    case TAG_BCD:
    case TAG_DFP: return v.dfp;
    case TAG_IEEE: return Ieee2Dfp(v.ieee);
#else
    case TAG_BCD:
    case TAG_DFP: return Nearest(v.dfp);
    case TAG_IEEE: return v.ieee;
#endif
    default: return b_TextToReal(Text(v).c_str());
    }
}

CBString _BFetchString(OVFILE* f) {
    TagValue v;
    if (!_TagFetch(f, v)) return CBString();
    if (IsString(v.tag)) return t_strconvin(f, v.text, v.size, true);
    char text[40];
    // Strings have already returned, so the default takes any tag not listed as a decimal.
    switch (v.tag) {
    case TAG_INT16:
    case TAG_INT32: std::snprintf(text, sizeof text, "%d", v.integer); return CBString(text);
#if defined(OVRIN_BASIC_BCD)
    case TAG_IEEE: return t_DfpFormatG(Ieee2Dfp(v.ieee), 14);
    default: return t_DfpFormatG(v.dfp, 14);
#else
    // Fourteen significant digits hide binary rounding: 0.1 + 0.2 comes out as 0.3.
    case TAG_IEEE: std::snprintf(text, sizeof text, "%.14G", v.ieee); return CBString(text);
    default: std::snprintf(text, sizeof text, "%.14G", Nearest(v.dfp)); return CBString(text);
#endif
    }
}

// A null pointer writes an empty string; the length is that of the converted text.
void _BWriteBString(OVFILE* f, CBString const* s) {
    CBString out = t_strconvout(f, s ? *s : CBString());
    _TagPutString(f, out.data(), size_t(out.size()));
}

void _BWriteDfp(OVFILE* f, b_real v) {
#if defined(OVRIN_BASIC_BCD)
    _TagPutDfp(f, v);
#else
    _TagPutIeee(f, v);
#endif
}

void _FWriteBDfp(OVFILE* f, b_real v) {
#if defined(OVRIN_BASIC_BCD)
    _FWriteDfp(f, v);
#else
    _FWriteIeee(f, v);
#endif
}

}  // namespace ovrin
