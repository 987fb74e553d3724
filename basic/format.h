// Numbers under a picture: the numeric fields of PRINT USING, FORMAT, and the plain decimal
// printing behind STR and the overflow form. Output uses the program's decimal character and
// currency character; the locale plays no part.
#pragma once

#include <cstddef>
#include <cstdint>

#include "basic/number.h"
#include "platform/bstring/cbstring.h"

namespace ovrin {

// One decoded numeric field; all zero before decoding.
struct using_format {
    bool bDollar;    // floating currency ("$$", after an optional "**")
    bool bDoubleZ;   // "ZZ" opened the field without a fill: a zero prints as blanks only
    bool bComma;     // thousands separators
    bool bComplete;  // the decoder reached the end of the field
    char cSign;      // 0, '+', '-', '>' (angle brackets), 'C' (CR), 'D' (DB)
    char cFill;      // '*', ' ', '0' or the first digit-place character met; 0 while unset
    int32_t iDecimals;  // places after the point
    int32_t iExponent;  // number of '^', 0 or 2 to 5
    int32_t iIntegers;  // places before the point
    int32_t iWidth;     // all places of the field
};

static_assert(sizeof(using_format) == 24);
static_assert(offsetof(using_format, bDollar) == 0 && offsetof(using_format, bDoubleZ) == 1 &&
              offsetof(using_format, bComma) == 2 && offsetof(using_format, bComplete) == 3 &&
              offsetof(using_format, cSign) == 4 && offsetof(using_format, cFill) == 5 &&
              offsetof(using_format, iDecimals) == 8 && offsetof(using_format, iExponent) == 12 &&
              offsetof(using_format, iIntegers) == 16 && offsetof(using_format, iWidth) == 20);

// 1 when a numeric field starts at *position: the record is filled and *position moved past
// the field. 0 when there is none; *position is then unchanged.
int b_DecodeFormat(const char** position, using_format* field);
// Renders x into the field's layout, or the overflow form when it does not fit. The field's
// counters are used as working counters: decode afresh, or copy, for every value.
void b_Format(CBString* out, using_format* field, b_real x);
// The picture with its first numeric field replaced by x.
CBString b_strformat(b_real x, const char* picture);
CBString Format(b_real x, const char* picture);
CBString Format(b_real x, const CBString& picture);
CBString Format(int x, const char* picture);
CBString Format(int x, const CBString& picture);
// The overflow form: '%', a blank and every digit of x.
void b_WrongFormat(CBString* out, b_real x);
// snprintf of x with a decimal format ("%.14DG", "%Da"; a '%' written "%%"), with the program's
// decimal character for the point; returns snprintf's count.
int b_PrintDecimal(char* buffer, size_t size, const char* format, b_real x);
CBString b_PrintDecimal(const char* format, b_real x);

}  // namespace ovrin
