/*
 * Moves values between BASIC variables and the fields of indexed records, and runs the statements
 * that find, read, write and delete such records. The channel's record buffer is the meeting
 * point: a write clears it, fills it field by field and hands it to the driver, while a read has
 * the driver move and then decodes what lies there. A cursor over the driver's record description
 * pairs each variable with the next field, and the field's type, not the variable's, decides the
 * stored form. A search builds its key in that same buffer, at the places of the index parts, and
 * so overwrites the record held before. Failures travel as thrown int codes to the statement's
 * frame, which passes them to the error handler.
 */
#include "basic/files/isam.h"

#include <locale.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "basic/files/channel.h"
#include "basic/files/raw.h"
#include "basic/files/walk.h"
#include "basic/matrix.h"
#include "core/convert.h"
#include "core/drivers/cisam.h"
#include "core/filemngr.h"
#include "core/fileops.h"

namespace ovrin {

namespace {

// Given when adding or deleting an index has waited for the file up to the lock time-out.
constexpr int kFileLocked = 1023;
// Given when a move or a search has waited for a record up to the lock time-out.
constexpr int kRecordLocked = 1024;
// A write has more variables than the record has fields.
constexpr int kTruncatedRecord = 1028;
// A value does not fit its field: a text too long or a number out of range.
constexpr int kTruncatedField = 1062;
constexpr int kWrongOrg = 1064;
// The largest finite float, written as a double, so that the comparison is made before narrowing.
constexpr double kFloatMax = 3.4028234663852886e38;

// ---------------------------------------------------------------- numbers as text

// The C locale: numbers in text fields keep '.' whatever OPTION COMMA made of LC_NUMERIC, so what
// a record holds does not depend on the program that wrote it.
locale_t cLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c;
}

// snprintf takes no locale, so the calling thread's locale is switched for the one call and put
// back at once. Other threads keep theirs. A result longer than the buffer is cut to 399
// characters, and a failed format gives an empty text.
CBString cFormat(char const* format, double v) {
    locale_t c = cLocale();
    locale_t old = c ? uselocale(c) : locale_t(0);
    char text[400];
    int n = std::snprintf(text, sizeof text, format, v);
    if (old) uselocale(old);
    if (n < 0) return CBString();
    return CBString(text, n < int(sizeof text) ? n : int(sizeof text) - 1);
}

// The bytes of a field as a C string: a field need not hold a zero byte.
std::string fieldText(char const* p, unsigned size) { return std::string(p, ::strnlen(p, size)); }

// strtol base 10 of a text, clamped to long.
long textLong(char const* text) { return std::strtol(text, nullptr, 10); }

// Without a C locale object the program's current locale has to serve.
double textDouble(char const* text) {
    locale_t c = cLocale();
    return c ? strtod_l(text, nullptr, c) : std::strtod(text, nullptr);
}

// ---------------------------------------------------------------- the driver

CCIsam& isamOf(OVFILE* f) {
    // b_FailOn also leaves the code in the channel's last error; codecs(), which has no channel at
    // hand, can only throw it.
    CCIsam* d = FileMngr ? FileMngr->pCIsam : nullptr;
    if (!d) b_FailOn(f, kWrongOrg);
    return *d;
}

// The same driver for the conversions that get a bare field and no channel.
CCIsam& codecs() {
    CCIsam* d = FileMngr ? FileMngr->pCIsam : nullptr;
    if (!d) throw kWrongOrg;
    return *d;
}

bool fitsRecord(OVFILE const* f, CRecPart const& p) {
    // Added as long, so that a large position and size cannot wrap round. In a record of 14 bytes
    // a field at 10 of size 4 fits, one of size 5 does not.
    return f->pBuffer && f->iRecLen > 0 && long(p.iPosition) + long(p.iSize) <= long(f->iRecLen);
}

// Fields that no variable reaches are left as zero bytes, not with what the last record held
// there.
void clearRecord(OVFILE* f) {
    if (f->pBuffer && f->iRecLen > 0) std::memset(f->pBuffer, 0, size_t(f->iRecLen));
}

// ---------------------------------------------------------------- value to field

template <class T>
void storeNative(char* field, unsigned size, T v) {
    // A field too small for the value is left as it is. memcpy is needed because a field may start
    // at any byte of the record. The bytes keep the machine's own order.
    if (size >= sizeof v) std::memcpy(field, &v, sizeof v);
}

void storeText(char* field, unsigned type, unsigned size, CBString const& text) {
    // A long text is refused, not cut. The size is that of the text as it will be stored, so
    // callers convert it to the channel's character set first.
    if (unsigned(text.size()) > size) throw kTruncatedField;
    if (type == FT_CHAR) codecs().Stchar(text, field, int(size));
    else codecs().Ststring(text, field, int(size));
}

// The two families differ in layout: FT_INT16 and FT_INT32 go through the driver's codec,
// FT_MINT16 and FT_MINT32 are copied in machine form. The range is checked before the size, so
// 40000 for a 16-bit field throws 1062 even if the field is too small to be written.
void storeInteger(char* field, unsigned type, unsigned size, long v) {
    switch (type) {
    case FT_INT16:
    case FT_MINT16:
        if (v < -32768 || v > 32767) throw kTruncatedField;
        if (size < 2) return;
        if (type == FT_INT16) codecs().Stint(short(v), field);
        else storeNative(field, size, int16_t(v));
        return;
    case FT_INT32:
    case FT_MINT32:
        if (v < INT32_MIN || v > INT32_MAX) throw kTruncatedField;
        if (size < 4) return;
        if (type == FT_INT32) codecs().Stlong(int(v), field);
        else storeNative(field, size, int32_t(v));
        return;
    default: return;
    }
}

void storeFloat(char* field, unsigned size, double v) {
    // A not-a-number lies outside every range.
    if (!(v >= -kFloatMax && v <= kFloatMax)) throw kTruncatedField;
    // Within the range the cast may still round: a float keeps about seven digits.
    storeNative(field, size, float(v));
}

// ---------------------------------------------------------------- field to value

// The field under the cursor, the cursor moved past it; null past the last field.
CRecPart const* take(IsamCursor& c) {
    if (c.Past()) return nullptr;
    // The cursor moves on even when the field turns out to lie beyond the record. The caller then
    // gets null and passes the value over, but the next variable still meets its own field.
    CRecPart const* p = &(*c.fields)[c.at++];
    return fitsRecord(c.f, *p) ? p : nullptr;
}

// Needs a field that take() has returned, since the bounds were checked there.
char* at(IsamCursor const& c, CRecPart const& p) { return reinterpret_cast<char*>(c.f->pBuffer) + p.iPosition; }

template <class T>
T loadNative(char const* field) {
    // Copied out, not read through a cast pointer, because the field may be unaligned.
    T v;
    std::memcpy(&v, field, sizeof v);
    return v;
}

b_real decimalZero() {
#if defined(OVRIN_BASIC_BCD)
    return DfpEncode(false, 0, -1);
#else
    return 0.0;
#endif
}

b_real nearest(double d) {
#if defined(OVRIN_BASIC_BCD)
    // In a BCD build each binary float has to be converted to the decimal type; otherwise b_real
    // takes the double directly.
    return Ieee2Dfp(d);
#else
    return d;
#endif
}

// Decodes a packed decimal field straight into the type b_real has in this build, with no detour
// through the other one.
b_real packed(CCIsam& isam, char* field, unsigned size) {
#if defined(OVRIN_BASIC_BCD)
    return isam.LddecimalDFP(field, int(size));
#else
    return isam.LddecimalIEEE(field, int(size));
#endif
}

// ---------------------------------------------------------------- the walk over the fields

// What writing and reading share: the variables of a letter, a list, a TYPE record or an array,
// each handed to the walker's Element in field order. Self::Element takes one variable of each
// kind, Self::Missing stands for a variable without an address.
template <class Self>
class FieldWalk {
public:
    // A null address is passed to Missing and not just ignored: the field has to be used up, or
    // each later variable would meet the field before its own.
    void Variable(char letter, void* p) {
        if (!p) {
            self().Missing();
            return;
        }
        switch (letter) {
        case 'd': self().Element(*static_cast<CDfp*>(p)); break;
        case 'i': self().Element(*static_cast<CInt16*>(p)); break;
        case 'l': self().Element(*static_cast<CInt32*>(p)); break;
        case 's': self().Element(*static_cast<CBString*>(p)); break;
        default: break;
        }
    }
    // Letters of the list other than d, i, l and s are passed over with their pointers.
    void List(IoList const* list) {
        if (!list || !list->szDesc) return;
        // A listed variable with a null pointer still goes to Variable and so uses up its field.
        for (size_t i = 0; list->szDesc[i]; ++i)
            if (std::strchr("dils", list->szDesc[i])) Variable(list->szDesc[i], list->ppVars[i]);
    }
    void Record(CTypeMap const* rows) {
        // Records and arrays call each other down the nesting, so a nested TYPE lies flat in the
        // record, member after member.
        b_EachMember(
            rows, [&](char letter, void* p) { Variable(letter, p); },
            [&](char letter, void* p) { Array(letter, p, 0, 0); });
    }
    void Array(char letter, void* array, int b1, int b2) {
        // A missing array uses up no field, unlike a missing single variable.
        if (!array) return;
        // One generic function serves the four kinds of array; overloading picks the Element that
        // suits the entry.
        auto each = [&](auto& e, bool) { self().Element(e); };
        switch (letter) {
        case 'D': b_EachElement(*static_cast<CDfpMatrix*>(array), b1, b2, each); break;
        case 'I': b_EachElement(*static_cast<CInt16Matrix*>(array), b1, b2, each); break;
        case 'L': b_EachElement(*static_cast<CInt32Matrix*>(array), b1, b2, each); break;
        // A string array goes whole, whatever the bounds say.
        case 'S': b_EachElement(*static_cast<CBStringMatrix*>(array), 0, 0, each); break;
        case 'C':
        case 'T':
            b_EachRecord(static_cast<CTypeMap const*>(array), b1, b2, [&](CTypeMap const* rows, bool) { Record(rows); });
            break;
        default: break;
        }
    }

private:
    Self& self() { return static_cast<Self&>(*this); }
};

// ---------------------------------------------------------------- writing a record

class RecordWriter : public FieldWalk<RecordWriter> {
public:
    // The cursor is made once, so consecutive calls on one writer fill consecutive fields.
    explicit RecordWriter(OVFILE* f) : c_(_IsamFields(f)) {}

    // Before each letter and each value: a field must be left.
    void Need() const {
        if (c_.Past()) throw kTruncatedRecord;
    }
    void Int(int v) {
        // A null field means that it lies beyond the record: the value is dropped and the cursor
        // has still moved on.
        if (CRecPart const* p = next()) _IntToIsamBuffer(at(c_, *p), p->iType, p->iSize, v);
    }
    void Real(b_real v) {
        if (CRecPart const* p = next()) _DfpToIsamBuffer(at(c_, *p), p->iType, p->iSize, v);
    }
    void Text(CBString const* s) {
        if (CRecPart const* p = next()) _BStringToIsamBuffer(c_.f, at(c_, *p), p->iType, p->iSize, s);
    }
    // A letter of no known kind leaves its field at zero bytes.
    void Skip() { next(); }

    // The overloads FieldWalk calls. Both integer sizes share Int, because the field's type
    // decides the range check.
    void Element(CDfp& e) { Real(e.v); }
    void Element(CInt16& e) { Int(e.v); }
    void Element(CInt32& e) { Int(e.v); }
    void Element(CBString& e) { Text(&e); }
    void Missing() { Skip(); }

private:
    // Throws 1028 when no field is left, so an array with more elements than fields fails partway
    // through and not silently.
    CRecPart const* next() {
        Need();
        return take(c_);
    }
    IsamCursor c_;
};

// An 'i' value is a 16-bit integer: one beyond that range would reach the field as the overflow
// value, so it is refused as a value its field cannot hold.
int narrowed(int v) {
    // 32767 passes, 32768 throws 1062.
    if (v < -32768 || v > 32767) throw kTruncatedField;
    return v;
}

// ---------------------------------------------------------------- reading a record

class RecordReader : public FieldWalk<RecordReader> {
public:
    explicit RecordReader(OVFILE* f) : c_(_IsamFields(f)) {}

    // Asked before each descriptor letter; reading past the last field is no error, unlike
    // writing.
    bool Past() const { return c_.Past(); }

    // Each overload assigns its variable, so one inside a list, record or array that finds no
    // field left becomes 0 or empty.
    void Element(CDfp& e) { e.v = _IsamBufferToDfp(c_); }
    void Element(CInt16& e) { e.v = _IsamBufferToInt16(c_); }
    void Element(CInt32& e) { e.v = _IsamBufferToLong(c_); }
    void Element(CBString& e) { e = _IsamBufferToBString(c_); }
    void Missing() { take(c_); }

private:
    IsamCursor c_;
};

// ---------------------------------------------------------------- keys

// Where part `part` of the index lies and what it holds. A descending part is written as its base
// type, and a part over a decimal field (reported as characters) packed, as the record holds it:
// otherwise no value given for either could ever match a record.
struct KeyPart {
    // Points into the channel's record buffer; null when the part does not fit in the record.
    char* field;
    unsigned type;
    unsigned size;
};

KeyPart keyPart(OVFILE* f, CCIsam& isam, int index, unsigned part) {
    short start = 0, length = 0, type = 0;
    // The driver answers in shorts. A start of 40000 arrives as -25536, hence the casts to
    // uint16_t wherever start and length are used.
    isam.GetKeyPart(f, index, part, start, length, type);
    // Drops the bit that marks a descending part and keeps the base type.
    unsigned base = unsigned(type) & 0x7F;
    if (base == FT_CHAR) {
        // A part counts as decimal only if a decimal field of the description has exactly the same
        // start and size.
        for (CRecPart const& p : *isam.RecordDesc(f))
            if (p.iPosition == unsigned(uint16_t(start)) && p.iType == FT_DECIMAL && p.iSize == unsigned(uint16_t(length))) {
                base = FT_DECIMAL;
                break;
            }
    }
    // The size is kept even for a part beyond the record, and the builder still counts it in the
    // key length.
    KeyPart k{nullptr, base, unsigned(uint16_t(length))};
    if (f->pBuffer && long(uint16_t(start)) + long(k.size) <= long(f->iRecLen))
        k.field = reinterpret_cast<char*>(f->pBuffer) + uint16_t(start);
    else k.type = ~0u;  // a part beyond the record: nothing to write
    return k;
}

// Writes key values into the record buffer, each where the index looks for that part. Each method
// answers how many key bytes it gave, and the sum becomes the length of the search key. The caller
// clears the buffer once beforehand, so that parts left out hold zero bytes.
class KeyBuilder {
public:
    KeyBuilder(OVFILE* f, int index) : f_(f), isam_(isamOf(f)), index_(index) {}

    // A number gives the whole part, whatever its value.
    int Int(unsigned part, int v) {
        KeyPart k = keyPart(f_, isam_, index_, part);
        if (k.field) _IntToIsamBuffer(k.field, k.type, k.size, v);
        return int(k.size);
    }
    int Real(unsigned part, b_real v) {
        KeyPart k = keyPart(f_, isam_, index_, part);
        if (k.field) _DfpToIsamBuffer(k.field, k.type, k.size, v);
        return int(k.size);
    }
    // A text in a text part gives only its own bytes, so that a search for a short text that
    // finds no equal key places the index by those bytes alone; in a numeric part it gives the
    // whole part.
    int Text(unsigned part, CBString const* s) {
        // With "AB" for a text part of 10 bytes the answer is 2.
        KeyPart k = keyPart(f_, isam_, index_, part);
        if (k.field) _BStringToIsamBuffer(f_, k.field, k.type, k.size, s);
        if (k.type != FT_CHAR && k.type != FT_STRING) return int(k.size);
        // The length is taken after conversion, since a character may need more or fewer bytes in
        // the channel's character set.
        unsigned given = s ? unsigned(t_strconvout(f_, *s).size()) : 0;
        return int(given < k.size ? given : k.size);
    }
    // p must not be null; the callers test it.
    int Variable(unsigned part, char letter, void const* p) {
        switch (letter) {
        case 'd': return Real(part, static_cast<CDfp const*>(p)->v);
        case 'i': return Int(part, static_cast<CInt16 const*>(p)->v);
        case 'l': return Int(part, static_cast<CInt32 const*>(p)->v);
        case 's': return Text(part, static_cast<CBString const*>(p));
        default: return 0;
        }
    }
    // The list's variables give consecutive parts from `part` on.
    int List(unsigned part, IoList const* list) {
        if (!list || !list->szDesc) return 0;
        int total = 0;
        for (size_t i = 0; list->szDesc[i]; ++i) {
            char letter = list->szDesc[i];
            // Other letters do not use up a part number.
            if (letter != 'd' && letter != 'i' && letter != 'l' && letter != 's') continue;
            // A missing variable adds no bytes but still uses up its part, so the ones after it
            // keep their places.
            if (list->ppVars[i]) total += Variable(part, letter, list->ppVars[i]);
            ++part;
        }
        return total;
    }
    template <class M, class Each>
    int Elements(unsigned part, M& a, Each each) {
        int total = 0;
        // Each element fills a part of its own: an array of three starting at part 2 gives parts
        // 2, 3 and 4. The array is walked with bounds 0, 0.
        b_EachElement(a, 0, 0, [&](auto& e, bool) { total += each(part++, e); });
        return total;
    }
    int Array(unsigned part, char letter, void* array) {
        if (!array) return 0;
        switch (letter) {
        case 'D':
            return Elements(part, *static_cast<CDfpMatrix*>(array), [&](unsigned p, CDfp& e) { return Real(p, e.v); });
        case 'I':
            return Elements(part, *static_cast<CInt16Matrix*>(array), [&](unsigned p, CInt16& e) { return Int(p, e.v); });
        case 'L':
            return Elements(part, *static_cast<CInt32Matrix*>(array), [&](unsigned p, CInt32& e) { return Int(p, e.v); });
        case 'S':
            return Elements(part, *static_cast<CBStringMatrix*>(array), [&](unsigned p, CBString& e) { return Text(p, &e); });
        default: return 0;
        }
    }

private:
    OVFILE* f_;
    CCIsam& isam_;
    int index_;
};

// ---------------------------------------------------------------- statements

// The frame of a statement with a descriptor: its variadic arguments read afresh on every try.
template <class F>
void isamStatement(int ch, va_list args, F work) {
    b_FileFrameV(ch, args, [&](va_list ap) { work(ap); });
}

// A move under the record wait, then the record decoded into the variables.
void readMoving(int ch, char const* desc, va_list args, int (CStorage::*move)(OVFILE*)) {
    // The variables are filled after the move has succeeded, so a time-out or a driver error
    // leaves them as they were. A zero answer from the move means a held record and starts the
    // wait.
    isamStatement(ch, args, [&](va_list ap) {
        b_CheckAll();
        OVFILE* f = b_CheckOpen(ch, ORGS_ISAM, ACC_READ);
        CCIsam& d = isamOf(f);
        b_LockWait(f, kRecordLocked, [&] { return (d.*move)(f) != 0; });
        _IsamBufferToVars(f, desc, ap);
    });
}

void rawMoving(int ch, CBString& rec, int (CStorage::*move)(OVFILE*)) {
    b_FileFrame(ch, [&] {
        b_CheckAll();
        OVFILE* f = b_CheckOpen(ch, ORGS_ISAM, ACC_READ);
        CCIsam& d = isamOf(f);
        // A null move reads the record the buffer already holds.
        if (move) b_LockWait(f, kRecordLocked, [&] { return (d.*move)(f) != 0; });
        // The whole record is handed over byte for byte, zero bytes included and with no change of
        // character set.
        rec = f->pBuffer && f->iRecLen > 0 ? CBString(f->pBuffer, int(f->iRecLen)) : CBString();
    });
}

void rawWriting(int ch, char const* data, size_t n, bool update) {
    b_FileFrame(ch, [&] {
        b_CheckAll();
        OVFILE* f = b_CheckOpen(ch, ORGS_ISAM, ACC_WRITE);
        CCIsam& d = isamOf(f);
        // The buffer is filled before the single driver call; there is no wait for a held record
        // here.
        _SetRawRecord(f, data, unsigned(n));
        if (update) d.Update(f);
        else d.Insert(f);
    });
}

// The statements whose failure goes to the handler once, never to be run again.
template <class F>
void once(int ch, F work) {
    int code = 0;
    try {
        work();
        return;
    } catch (int c) {
        code = c;
    } catch (std::bad_alloc const&) {
        code = 12;
    }
    // The handler's answer is dropped: where b_FileFrame would loop on a true answer, this returns
    // either way.
    b_ErrorHandler(code, ch);
}

}  // namespace

// ---------------------------------------------------------------- conversions

bool IsamCursor::Past() const { return !fields || at >= fields->size(); }

// Throws 1064 when there is no driver, so a cursor that was handed out has a usable isam pointer.
// It belongs to one record transfer; each writer and reader makes its own.
IsamCursor _IsamFields(OVFILE* f) {
    IsamCursor c;
    c.f = f;
    c.isam = &isamOf(f);
    c.fields = c.isam->RecordDesc(f);
    return c;
}

void _IntToIsamBuffer(char* field, unsigned type, unsigned size, int value) {
    // The field's type picks the form. In a text field the number becomes decimal digits, so 1234
    // for a field of 3 bytes throws 1062. An unknown type leaves the field untouched.
    switch (type) {
    case FT_CHAR:
    case FT_STRING: storeText(field, type, size, CBString(std::to_string(value))); break;
    case FT_INT16:
    case FT_INT32:
    case FT_MINT16:
    case FT_MINT32: storeInteger(field, type, size, value); break;
    case FT_DOUBLE: storeNative(field, size, double(value)); break;
    // An int lies within the range of a float, so no range check is made, though large values are
    // rounded: 16777217 is stored as 16777216.
    case FT_FLOAT: storeNative(field, size, float(value)); break;
    case FT_DECIMAL: codecs().StdecimalDFP(decimal64(value), field, int(size)); break;
    default: break;
    }
}

void _DfpToIsamBuffer(char* field, unsigned type, unsigned size, b_real value) {
    switch (type) {
    case FT_CHAR:
    // The text form of the number must fit the field whole; too many digits throw 1062.
    case FT_STRING: storeText(field, type, size, b_RealToText(value)); break;
    case FT_INT16:
    case FT_MINT16:
        // Truncated toward zero: inside the range when the value lies strictly between the
        // neighbours of its ends (a not-a-number lies nowhere).
        if (!(value > b_real(-32769) && value < b_real(32768))) throw kTruncatedField;
        // So 32767.9 is stored as 32767 and -32768.5 as -32768, while 32768 is refused. Testing
        // before the cast also keeps the conversion within what long can hold.
        storeInteger(field, type, size, long(value));
        break;
    case FT_INT32:
    case FT_MINT32:
        // The same open interval for 32 bits: 2147483647.5 passes and is cut to 2147483647.
        if (!(value > b_real(-2147483649LL) && value < b_real(2147483648LL))) throw kTruncatedField;
        storeInteger(field, type, size, static_cast<long>(static_cast<long long>(value)));
        break;
    case FT_DOUBLE: storeNative(field, size, static_cast<double>(value)); break;
    case FT_FLOAT: storeFloat(field, size, static_cast<double>(value)); break;
    // The packed form is written from the type b_real has in this build.
    case FT_DECIMAL:
#if defined(OVRIN_BASIC_BCD)
        codecs().StdecimalDFP(value, field, int(size));
#else
        codecs().StdecimalIEEE(value, field, int(size));
#endif
        break;
    default: break;
    }
}

void _BStringToIsamBuffer(OVFILE* f, char* field, unsigned type, unsigned size, CBString const* value) {
    // A missing variable is stored as an empty text, which a numeric field takes as 0.
    static const CBString empty;
    CBString const& s = value ? *value : empty;
    switch (type) {
    case FT_CHAR:
    // Converted first, so that the size check counts the bytes that will be stored.
    case FT_STRING: storeText(field, type, size, t_strconvout(f, s)); break;
    case FT_INT16:
    case FT_INT32:
    case FT_MINT16:
    // Reading stops at the first character that fits no number: "12abc" gives 12. A text such as
    // "99999999999" is read and then refused by the range check with 1062.
    case FT_MINT32: storeInteger(field, type, size, textLong(s.c_str())); break;
    case FT_DOUBLE: storeNative(field, size, textDouble(s.c_str())); break;
    case FT_FLOAT: storeFloat(field, size, textDouble(s.c_str())); break;
    // Goes by way of b_real and not double, which spares a decimal build the rounding of a binary
    // fraction.
    case FT_DECIMAL: _DfpToIsamBuffer(field, type, size, b_TextToReal(s.c_str())); break;
    default: break;
    }
}

b_real _IsamBufferToDfp(IsamCursor& c) {
    // The cursor moves before the type is looked at, so a field of an unknown type is passed over
    // as well and reads as zero.
    CRecPart const* p = take(c);
    if (!p) return decimalZero();
    char* field = at(c, *p);
    switch (p->iType) {
    case FT_CHAR:
    // fieldText bounds the text by the field's size, because a full field has no closing zero
    // byte.
    case FT_STRING: return b_TextToReal(fieldText(field, p->iSize).c_str());
    case FT_INT16: return b_real(c.isam->Ldint(field));
    case FT_INT32: return b_real(c.isam->Ldlong(field));
    case FT_DOUBLE: return nearest(loadNative<double>(field));
    case FT_FLOAT: return nearest(double(loadNative<float>(field)));
    case FT_MINT16: return b_real(loadNative<int16_t>(field));
    case FT_MINT32: return b_real(loadNative<int32_t>(field));
    case FT_DECIMAL: return packed(*c.isam, field, p->iSize);
    default: return decimalZero();
    }
}

int32_t _IsamBufferToLong(IsamCursor& c) {
    CRecPart const* p = take(c);
    if (!p) return 0;
    char* field = at(c, *p);
    switch (p->iType) {
    case FT_CHAR:
    // Values that may exceed 32 bits or carry a fraction go through b_L; the two native integer
    // kinds fit as they are.
    case FT_STRING: return b_L(textLong(fieldText(field, p->iSize).c_str()));
    case FT_INT16: return c.isam->Ldint(field);
    case FT_INT32: return c.isam->Ldlong(field);
    case FT_DOUBLE: return b_L(loadNative<double>(field));
    case FT_FLOAT: return b_L(double(loadNative<float>(field)));
    case FT_MINT16: return loadNative<int16_t>(field);
    case FT_MINT32: return loadNative<int32_t>(field);
    case FT_DECIMAL: return b_L(packed(*c.isam, field, p->iSize));
    default: return 0;
    }
}

int16_t _IsamBufferToInt16(IsamCursor& c) {
    CRecPart const* p = take(c);
    if (!p) return 0;
    char* field = at(c, *p);
    switch (p->iType) {
    case FT_CHAR:
    case FT_STRING: return b_I(textLong(fieldText(field, p->iSize).c_str()));
    case FT_INT16: return b_I(c.isam->Ldint(field));
    case FT_INT32: return b_I(c.isam->Ldlong(field));
    case FT_DOUBLE: return b_I(loadNative<double>(field));
    case FT_FLOAT: return b_I(double(loadNative<float>(field)));
    case FT_MINT16: return loadNative<int16_t>(field);
    // A 32-bit field may hold more than the variable, so it is narrowed by b_I, while a native
    // 16-bit one needs no conversion.
    case FT_MINT32: return b_I(loadNative<int32_t>(field));
    case FT_DECIMAL: return b_I(packed(*c.isam, field, p->iSize));
    default: return 0;
    }
}

CBString _IsamBufferToBString(IsamCursor& c) {
    CRecPart const* p = take(c);
    if (!p) return CBString();
    char* field = at(c, *p);
    auto const* bytes = reinterpret_cast<unsigned char const*>(field);
    switch (p->iType) {
    case FT_CHAR: {
        CBString s = t_strconvin(c.f, bytes, p->iSize, true);
        std::string& t = s.str();
        // Blanks at the end are padding and are removed; those in front stay. A field of blanks
        // alone becomes an empty text.
        size_t end = t.find_last_not_of(" \t\v\f\r\n");
        t.erase(end == std::string::npos ? 0 : end + 1);
        return s;
    }
    // Ends at the first zero byte or at the field's size and keeps trailing blanks, unlike
    // FT_CHAR.
    case FT_STRING: return t_strconvin(c.f, bytes, ::strnlen(field, p->iSize), true);
    case FT_INT16: return CBString(std::to_string(c.isam->Ldint(field)));
    case FT_INT32: return CBString(std::to_string(c.isam->Ldlong(field)));
    case FT_DOUBLE: {
        // %g gives six significant digits: 1234567 reads as 1.23457e+06.
        CBString s = cFormat("%g", loadNative<double>(field));
        std::string& t = s.str();
        // A text with an exponent is left alone, since cutting zeros from 1.5e+10 would make it
        // 1.5e+1.
        if (t.find('.') != std::string::npos && t.find_first_of("eE") == std::string::npos)
            t.erase(t.find_last_not_of('0') + 1);
        return s;
    }
    case FT_FLOAT: {
        CBString s = cFormat("%f", double(loadNative<float>(field)));
        std::string& t = s.str();
        // 2.500000 becomes 2.5; the point itself stays, so 3.000000 becomes 3. with its point.
        if (t.find('.') != std::string::npos) t.erase(t.find_last_not_of('0') + 1);
        return s;
    }
    case FT_MINT16: return CBString(std::to_string(loadNative<int16_t>(field)));
    case FT_MINT32: return CBString(std::to_string(loadNative<int32_t>(field)));
    case FT_DECIMAL: return b_RealToText(packed(*c.isam, field, p->iSize));
    default: return CBString();
    }
}

// Builds the whole record in the buffer. If a value is refused midway the throw skips the driver
// call in writing(), so no half-filled record reaches the file.
void _VarsToIsamRecord(OVFILE* f, char const* desc, va_list args) {
    RecordWriter w(f);
    // Cleared after the writer is made, so a channel without a driver fails with its buffer
    // intact.
    clearRecord(f);
    for (char const* p = desc; p && *p; ++p) {
        // Asked for each letter, so even an empty list or record needs a field to be left.
        w.Need();
        switch (*p) {
        case 'd': w.Real(va_arg(args, CDfp).v); break;
        // The value was promoted to int on the way through the variable arguments.
        case 'i': w.Int(narrowed(va_arg(args, int))); break;
        case 'l': w.Int(va_arg(args, int)); break;
        case 's': w.Text(va_arg(args, CBString const*)); break;
        case 'z': {
            char const* z = va_arg(args, char const*);
            const CBString s(z ? z : "");
            w.Text(&s);
            break;
        }
        case 'c':
        case 't': w.Record(va_arg(args, CTypeMap const*)); break;
        case 'r': w.List(va_arg(args, IoList const*)); break;
        default: {
            // An unknown small letter uses up a field but no argument.
            if (*p >= 'a' && *p <= 'z') {
                w.Skip();
                break;
            }
            // Capital letters bring an array and two bounds. All three are fetched even for an
            // unknown capital, which keeps the following arguments in step.
            void* array = va_arg(args, void*);
            int b1 = va_arg(args, int);
            int b2 = va_arg(args, int);
            if (std::strchr("DILSCT", *p)) w.Array(*p, array, b1, b2);
            else w.Skip();
            break;
        }
        }
    }
}

void _IsamBufferToVars(OVFILE* f, char const* desc, va_list args) {
    RecordReader r(f);
    for (char const* p = desc; p && *p; ++p) {
        // Has no variable to fill: neither a field nor an argument is used up.
        if (*p == 'z') continue;
        // With the fields used up, the variables of the remaining letters keep their old values.
        if (r.Past()) return;
        switch (*p) {
        case 'd':
        case 'i':
        case 'l':
        case 's': r.Variable(*p, va_arg(args, void*)); break;
        case 'c':
        case 't': r.Record(va_arg(args, CTypeMap const*)); break;
        case 'r': r.List(va_arg(args, IoList const*)); break;
        default: {
            // Unlike in writing, an unknown small letter uses up no field here.
            if (*p >= 'a' && *p <= 'z') break;
            void* array = va_arg(args, void*);
            int b1 = va_arg(args, int);
            int b2 = va_arg(args, int);
            if (std::strchr("DILSCT", *p)) r.Array(*p, array, b1, b2);
            break;
        }
        }
    }
}

// Answers the number of key bytes given, which the search takes as its key length. A long in a
// part of 4 bytes followed by "AB" in a text part of 10 gives 6.
int _ValuesToIsamKey(OVFILE* f, int index, char const* desc, va_list args) {
    KeyBuilder k(f, index);
    // The key is built over the record buffer, so the record read before is lost from here on.
    clearRecord(f);
    int total = 0;
    unsigned j = 0;
    // j is the part number and moves by one for each letter of the descriptor.
    for (char const* p = desc; p && *p; ++p, ++j) {
        switch (*p) {
        case 'd': total += k.Real(j, va_arg(args, CDfp).v); break;
        case 'i': total += k.Int(j, narrowed(va_arg(args, int))); break;
        case 'l': total += k.Int(j, va_arg(args, int)); break;
        case 's': total += k.Text(j, va_arg(args, CBString const*)); break;
        case 'z': {
            char const* z = va_arg(args, char const*);
            const CBString s(z ? z : "");
            total += k.Text(j, &s);
            break;
        }
        case 'r': total += k.List(j, va_arg(args, IoList const*)); break;
        case 'c':
        case 't': total += _TypeToIsamKey(f, index, j, va_arg(args, CTypeMap const*)); break;
        default: break;
        }
    }
    return total;
}

int _TypeToIsamKey(OVFILE* f, int index, unsigned part, CTypeMap const* rows) {
    // The buffer is not cleared here: parts that the caller has already written must survive, and
    // the function also calls itself for nested types.
    KeyBuilder k(f, index);
    int total = 0;
    unsigned row = 0;
    for (CTypeMap const* r = rows; r && r->cType != 0; ++r, ++row) {
        if (r->iScope != kTypeMemberScope) continue;
        // The row's position in the map is added to the starting part: from part 2 the third row
        // gives part 4. Rows passed over for their scope count too.
        const unsigned p = part + row;
        switch (r->cType) {
        case 'd':
        case 'i':
        case 'l':
        case 's':
            // A member without an address leaves its part as zero bytes and adds nothing to the
            // length.
            if (r->pAddress) total += k.Variable(p, r->cType, r->pAddress);
            break;
        case 'D':
        case 'I':
        case 'L':
        case 'S': total += k.Array(p, r->cType, r->pAddress); break;
        case 'c':
        case 't': total += _TypeToIsamKey(f, index, p, r->pNested); break;
        case 'C':
        case 'T':
            // Each record gives the same parts again: the last one's values stand.
            b_EachRecord(r, 0, 0, [&](CTypeMap const* nested, bool) { total += _TypeToIsamKey(f, index, p, nested); });
            break;
        default: break;
        }
    }
    return total;
}

// ---------------------------------------------------------------- statements

void IsamCreate(char const* name, char const* fields, char const* indexes) {
    // No channel is open yet, so channel 0 is named to the handler. t_Create answers an error
    // code, 0 for success, and the code is thrown to reach once().
    once(0, [&] {
        b_CheckAll();
        if (int r = t_Create(name ? name : "", fields ? fields : "", indexes ? indexes : "")) throw r;
    });
}

void IsamIndexAdd(int ch, char const* spec) {
    b_FileFrame(ch, [&] {
        b_CheckAll();
        OVFILE* f = b_CheckOpen(ch, ORGS_ISAM, ACC_READWRITE);
        CCIsam& d = isamOf(f);
        const CBString definition(spec ? spec : "");
        // Each try passes the same definition text; after the lock time-out 1023 is thrown.
        b_LockWait(f, kFileLocked, [&] { return d.IndexAdd(f, definition) != 0; });
    });
}

void IsamIndexDel(int ch, int n) {
    b_FileFrame(ch, [&] {
        b_CheckAll();
        OVFILE* f = b_CheckOpen(ch, ORGS_ISAM, ACC_READWRITE);
        CCIsam& d = isamOf(f);
        b_LockWait(f, kFileLocked, [&] { return d.IndexDel(f, n) != 0; });
    });
}

void IsamIndexUse(int ch, int n) {
    once(ch, [&] {
        b_CheckAll();
        OVFILE* f = b_CheckOpen(ch, ORGS_ISAM, ACC_READ);
        isamOf(f).IndexUse(f, n);
    });
}

void IsamFind(int ch, char const* desc, ...) {
    va_list args;
    va_start(args, desc);
    isamStatement(ch, args, [&](va_list ap) {
        b_CheckAll();
        OVFILE* f = b_CheckOpen(ch, ORGS_ISAM, ACC_READ);
        CCIsam& d = isamOf(f);
        // The key is built once and its length reused on each try of the wait. If the error
        // handler repeats the statement, the key is built again from the arguments. The record
        // found stays in the buffer for IsamRead to decode.
        const int n = _ValuesToIsamKey(f, f->iIndex, desc, ap);
        // A record another process holds is waited for as the moves wait: given up at once, the
        // buffer would hold neither the record nor a cleared one. A locked read leaves that
        // record, whose key equals the one built, in the buffer for the next try.
        b_LockWait(f, kRecordLocked, [&] { return d.FindKey(f, n) != 0; });
    });
    va_end(args);
}

void IsamRead(int ch, char const* desc, ...) {
    va_list args;
    va_start(args, desc);
    isamStatement(ch, args, [&](va_list ap) {
        b_CheckAll();
        OVFILE* f = b_CheckOpen(ch, ORGS_ISAM, ACC_READ);
        // Decodes what the last find or move left in the buffer; the driver is not asked to move.
        _IsamBufferToVars(f, desc, ap);
    });
    va_end(args);
}

// Makes two statements from each move: one that decodes into variables and a raw one whose name is
// pasted together from the move, so ReadTop gives IsamReadTop and IsamRawReadTop.
#define OVRIN_ISAM_MOVE(name, op)                        \
    void name(int ch, char const* desc, ...) {           \
        va_list args;                                    \
        va_start(args, desc);                            \
        readMoving(ch, desc, args, &CStorage::op);       \
        va_end(args);                                    \
    }                                                    \
    void IsamRaw##op(int ch, CBString& rec) { rawMoving(ch, rec, &CStorage::op); }
OVRIN_ISAM_MOVE(IsamReadTop, ReadTop)
OVRIN_ISAM_MOVE(IsamReadPrev, ReadPrev)
OVRIN_ISAM_MOVE(IsamReadNext, ReadNext)
OVRIN_ISAM_MOVE(IsamReadEnd, ReadEnd)
#undef OVRIN_ISAM_MOVE

namespace {

void writing(int ch, char const* desc, va_list args, bool update) {
    isamStatement(ch, args, [&](va_list ap) {
        b_CheckAll();
        OVFILE* f = b_CheckOpen(ch, ORGS_ISAM, ACC_WRITE);
        CCIsam& d = isamOf(f);
        // The record is complete before the driver sees it, so a value that does not fit fails
        // without a call to the driver.
        _VarsToIsamRecord(f, desc, ap);
        // One call: a duplicate key, a record another process holds or no current record is
        // the statement's error at once.
        if (update) d.Update(f);
        else d.Insert(f);
    });
}

}  // namespace

void IsamInsert(int ch, char const* desc, ...) {
    va_list args;
    va_start(args, desc);
    writing(ch, desc, args, false);
    va_end(args);
}

void IsamUpdate(int ch, char const* desc, ...) {
    va_list args;
    va_start(args, desc);
    writing(ch, desc, args, true);
    va_end(args);
}

void IsamDelete(int ch) {
    b_FileFrame(ch, [&] {
        b_CheckAll();
        OVFILE* f = b_CheckOpen(ch, ORGS_ISAM, ACC_WRITE);
        // One direct call, with no record wait around it.
        isamOf(f).Delete(f);
    });
}

// No move: the answer is the current content of the buffer.
void IsamRawRead(int ch, CBString& rec) { rawMoving(ch, rec, nullptr); }

void IsamRawInsert(int ch, CBString const& rec) { rawWriting(ch, rec.data(), size_t(rec.length()), false); }
// The text ends at its first zero byte, so a record that holds zero bytes needs the CBString form.
void IsamRawInsert(int ch, char const* rec) { IsamRawInsert(ch, CBString(rec ? rec : "")); }
void IsamRawUpdate(int ch, CBString const& rec) { rawWriting(ch, rec.data(), size_t(rec.length()), true); }
void IsamRawUpdate(int ch, char const* rec) { IsamRawUpdate(ch, CBString(rec ? rec : "")); }

}  // namespace ovrin
