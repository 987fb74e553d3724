/*
 * Builds a record's text in the channel's record buffer and writes it under a key, or reads a
 * record back and hands its text to the field splitters or to one string. Writing goes through
 * printRecord: check the channel, set the key, let a worker walk the descriptor, zero the rest,
 * write. The writers funnel into _BPrintRaw, which alone checks room, stores bytes and moves
 * iWritePos, the position they share. Reading goes through readRecord, which cuts the text at the
 * first zero byte, so the zero fill on the writing side and this cut belong together. The public
 * overloads differ only in the kind of key, the form of the format and the worker they choose.
 */
#include "basic/files/textrec.h"

#include <cstring>

#include "base/scr.h"
#include "basic/files/channel.h"
#include "basic/files/input.h"
#include "basic/files/print.h"
#include "basic/files/using.h"
#include "basic/files/walk.h"
#include "basic/matrix.h"
#include "basic/runtime.h"
#include "core/convert.h"
#include "core/storage.h"

namespace ovrin {

namespace {

// Raised for a descriptor letter that has no case in _PrintKey or printArray.
constexpr int kBadLetter = 1030;
constexpr int kTruncated = 1028;
constexpr int kTab = 9;
constexpr int kQuote = 34;
constexpr unsigned char kCR = 13;
constexpr unsigned char kLF = 10;

// The data part of the record: the record length less the key in front of it.
size_t capacity(OVFILE const* f) {
    // A missing buffer or record length gives 0, so any write of one byte or more then fails in
    // room. With a record length of 100 and 12 key bytes in front of pData, 88 bytes are left for
    // text.
    if (!f->pData || !f->pBuffer || f->iRecLen <= 0) return 0;
    long used = long(f->pData - f->pBuffer);
    return f->iRecLen > used ? size_t(f->iRecLen - used) : 0;
}

// A negative position counts as 0, so the sums and pointer offsets built on it cannot wrap or
// point ahead of pData.
size_t writePos(OVFILE const* f) { return f->iWritePos > 0 ? size_t(f->iWritePos) : 0; }

// Room for n more bytes at the write position; a record cannot grow past its length.
void room(OVFILE* f, size_t n) {
    // Filling the record exactly is allowed: at position 80 of 88, 8 bytes fit and 9 fail. The
    // test comes before the copy, so a refused piece leaves buffer and position as they were.
    if (writePos(f) + n > capacity(f)) b_FailOn(f, kTruncated);
}

bool quoteMode(OVFILE const* f) { return (f->iFlags & FL_QUOTE) != 0; }

// A channel whose set is UTF-8 takes a character as its bytes in that set.
bool utf8Out(OVFILE const* f) { return (f->iFlags & FL_OUTCS_MASK) == CS_UTF8; }

// A null string is printed as an empty text, so it still passes through the quote rule and the end
// handling of the block writer.
void printString(OVFILE* f, CBString const* s, int end) {
    if (s) _BPrintBlock(f, s->data(), size_t(s->size()), end);
    else _BPrintBlock(f, nullptr, 0, end);
}

// One variable of an IoList or a TYPE record, end 0; other letters write nothing.
void printVariable(OVFILE* f, char letter, void const* p) {
    // The letter alone decides the cast, so p must point to the type that belongs to it and must
    // not be null for a letter handled here.
    switch (letter) {
    case 'd': _BPrintDfp(f, static_cast<CDfp const*>(p)->v, PE_NONE); break;
    case 'i': _BPrintInteger(f, static_cast<CInt16 const*>(p)->v, PE_NONE); break;
    case 'l': _BPrintInteger(f, static_cast<CInt32 const*>(p)->v, PE_NONE); break;
    case 's': printString(f, static_cast<CBString const*>(p), PE_NONE); break;
    default: break;
    }
}

// Declared ahead because the calls form a cycle: printType prints an array member through
// printArray, which prints nested records through printTypes and so comes back to printType.
void printType(OVFILE* f, CTypeMap const* rows);

// The records of an array of TYPE records back to back, at most b1 x b2 when that is not 0.
void printTypes(OVFILE* f, CTypeMap const* row, int b1, int b2) {
    b_EachRecord(row, b1, b2, [&](CTypeMap const* rows, bool) { printType(f, rows); });
}

// An array's elements, each followed by end; the last one too when endLast is true.
void printArray(OVFILE* f, char letter, void* array, int b1, int b2, int end, bool endLast) {
    // A zero letter is tested first because strchr would find the terminator and accept it. The
    // letter is checked ahead of the array pointer, so a wrong letter fails even when the array is
    // null.
    if (!letter || !std::strchr("CTDILS", letter)) b_FailOn(f, kBadLetter);
    if (!array) return;
    // With three elements and endLast false, the end follows the first two only; with true it
    // follows all three. Records under C and T take no end at all.
    auto endOf = [&](bool last) { return last && !endLast ? PE_NONE : end; };
    switch (letter) {
    case 'C':
    case 'T': printTypes(f, static_cast<CTypeMap const*>(array), b1, b2); break;
    case 'D':
        b_EachElement(*static_cast<CDfpMatrix*>(array), b1, b2, [&](CDfp& e, bool last) { _BPrintDfp(f, e.v, endOf(last)); });
        break;
    case 'I':
        b_EachElement(*static_cast<CInt16Matrix*>(array), b1, b2,
                      [&](CInt16& e, bool last) { _BPrintInteger(f, e.v, endOf(last)); });
        break;
    case 'L':
        b_EachElement(*static_cast<CInt32Matrix*>(array), b1, b2,
                      [&](CInt32& e, bool last) { _BPrintInteger(f, e.v, endOf(last)); });
        break;
    default:
        b_EachElement(*static_cast<CBStringMatrix*>(array), b1, b2,
                      [&](CBString& e, bool last) { printString(f, &e, endOf(last)); });
        break;
    }
}

// Members are written with no separator between them, and array members are passed with bounds 0,
// 0, meaning no limit.
void printType(OVFILE* f, CTypeMap const* rows) {
    b_EachMember(
        rows, [&](char letter, void* v) { printVariable(f, letter, v); },
        [&](char letter, void* array) { printArray(f, letter, array, 0, 0, PE_NONE, false); });
}

}  // namespace

// ---------------------------------------------------------------- the record writers

void _BPrintRaw(OVFILE* f, char const* bytes, size_t n) {
    // An empty piece returns before the room check, so it succeeds on a full record, and memcpy
    // never sees a null source.
    if (n == 0) return;
    room(f, n);
    std::memcpy(f->pData + writePos(f), bytes, n);
    f->iWritePos = int32_t(writePos(f) + n);
}

void _BPrintChar(OVFILE* f, int c, bool dbl) {
    // Only the low byte counts, so a negative char is brought into range: -28 becomes 228 and
    // takes the branch for bytes from 128 up.
    auto b = static_cast<unsigned char>(c);
    // One such byte can become several in UTF-8, so the whole converted text is stored by its own
    // size. Lower bytes, the quote mark among them, take the single-byte path below, where
    // doubling is handled.
    if (utf8Out(f) && b >= 0x80) {
        CBString out = t_strconvout(f, &b, 1);
        _BPrintRaw(f, out.data(), size_t(out.size()));
        return;
    }
    char one = char(t_chrconvout(f, wchar_t(b)) & 0xFF);
    _BPrintRaw(f, &one, 1);
    if (dbl && one == kQuote) _BPrintRaw(f, &one, 1);
}

void _BPrintEnd(OVFILE* f, int end) {
    if (end == PE_ZONE) {
        if (quoteMode(f)) {
            _BPrintChar(f, b_FieldSeparator(), true);
            return;
        }
        // The blank is written before the position is tested, so a zone end always moves on. With
        // zones of 21, position 5 gets 16 blanks and position 21 gets a full 21, reaching 42.
        do {
            _BPrintChar(f, ' ', false);
        } while (writePos(f) % kPrintZone != 0);
        return;
    }
    // In ASA mode a line end leaves no bytes in the record, not even the zeros.
    if (end != PE_LINE || (f->iFlags & FL_ASA)) return;
    size_t skip = 1;
    // Line end bytes are stored raw, past the channel's character conversion. A mode with no case
    // here stores no line end but still gets one zero byte.
    switch (f->iFlags & FL_NL_MASK) {
    case FL_NL_CR: _BPrintRaw(f, reinterpret_cast<char const*>(&kCR), 1); break;
    case FL_NL_CRLF:
        _BPrintRaw(f, "\r\n", 2);
        skip = 2;
        break;
    case FL_NL_LF: _BPrintRaw(f, reinterpret_cast<char const*>(&kLF), 1); break;
    default: break;
    }
    // The line end takes the byte after it (two after CR LF) as well. They are zeroed: what the
    // buffer held there belongs to a record read before.
    static char const zeros[2] = {0, 0};
    // The zeros go through the normal writer, so they need room and move the position. A CR LF at
    // position 10 fills 10 and 11, zeros 12 and 13, and leaves the position at 14; with fewer than
    // 4 bytes left the record fails.
    _BPrintRaw(f, zeros, skip);
}

void _BPrintBlock(OVFILE* f, char const* text, size_t length, int end) {
    if (!text) length = 0;
    // Quoting is decided once on the unconverted text. When it applies, the outer marks are
    // written undoubled and those inside doubled: the 8 characters say "hi" become 12.
    bool quoted = quoteMode(f) && b_NeedsQuotes(text, length);
    if (quoted) _BPrintChar(f, kQuote, false);
    for (size_t i = 0; i < length; ++i) _BPrintChar(f, static_cast<unsigned char>(text[i]), quoted);
    if (quoted) _BPrintChar(f, kQuote, false);
    if (end != PE_NONE) _BPrintEnd(f, end);
}

void _BPrintDfp(OVFILE* f, b_real v, int end) {
    CBString t = b_PrintText(v, quoteMode(f));
    _BPrintBlock(f, t.data(), size_t(t.size()), end);
}

void _BPrintInteger(OVFILE* f, long v, int end) {
    CBString t = b_PrintText(v, quoteMode(f));
    _BPrintBlock(f, t.data(), size_t(t.size()), end);
}

// Clears what an earlier record left in the buffer, since readRecord takes the first zero byte as
// the end of the text. The write position stays where it is.
void _BPrintFill(OVFILE* f) {
    size_t at = writePos(f);
    size_t cap = capacity(f);
    if (at < cap) std::memset(f->pData + at, 0, cap - at);
}

// ---------------------------------------------------------------- workers

void _PrintKey(OVFILE* f, char const* desc, va_list ap) {
    // Set once a p has been handled; from then on it decides whether an IoList is printed.
    bool ended = false;
    for (char const* p = desc; p && *p; ++p) {
        switch (*p) {
        case 'c':
        case 't': printType(f, va_arg(ap, CTypeMap const*)); break;
        case 'd': _BPrintDfp(f, va_arg(ap, CDfp).v, PE_NONE); break;
        // Variadic arguments arrive widened to int, so the value is fetched as int and narrowed
        // back. Each letter must fetch exactly the type that was passed, or the arguments after it
        // are misread.
        case 'i': _BPrintInteger(f, int16_t(va_arg(ap, int)), PE_NONE); break;
        case 'l': _BPrintInteger(f, int32_t(va_arg(ap, int)), PE_NONE); break;
        case 's': printString(f, va_arg(ap, CBString const*), PE_NONE); break;
        case 'z': {
            char const* z = va_arg(ap, char const*);
            _BPrintBlock(f, z, z ? std::strlen(z) : 0, PE_NONE);
            break;
        }
        case kTab: {
            // The column counts from the start of the record's data, not from the last line end.
            // From position 5, column 10 gets five blanks; a position already at or past the
            // column gets none.
            int column = va_arg(ap, int);
            while (f->iWritePos < column) _BPrintBlock(f, " ", 1, PE_NONE);
            break;
        }
        case 'p':
            _BPrintEnd(f, va_arg(ap, int));
            ended = true;
            break;
        case 'r': {
            // The list is fetched before the test that may skip it, so the letters after it still
            // find their own arguments. An IoList following a p is printed only when
            // b_bConformToDoc is set.
            auto const* list = va_arg(ap, IoList const*);
            if (ended && !b_bConformToDoc) break;
            if (list && list->szDesc)
                for (size_t i = 0; list->szDesc[i]; ++i)
                    if (list->ppVars[i]) printVariable(f, list->szDesc[i], list->ppVars[i]);
            break;
        }
        // The type of an unknown letter's argument is not known, so the walk cannot step over it
        // and stops with an error.
        default: b_FailOn(f, kBadLetter);
        }
    }
}

void _MatPrintKey(OVFILE* f, char const* desc, va_list ap) {
    for (char const* p = desc; p && *p; ++p) {
        // Every letter takes four arguments in this order, and all are fetched before the array is
        // looked at, so a null array keeps the list in step.
        void* array = va_arg(ap, void*);
        int b1 = va_arg(ap, int);
        int b2 = va_arg(ap, int);
        int end = va_arg(ap, int);
        printArray(f, *p, array, b1, b2, end, true);
    }
}

// ---------------------------------------------------------------- statements

namespace {

// The record is built, its rest zeroed, and written under the record wait of WRITE KEY: a
// record another process holds is waited for, never dropped.
template <class KeySetUp, class Build>
void printRecord(int ch, int orgs, KeySetUp setUp, va_list args, Build build) {
    b_FileFrameV(ch, args, [&](va_list ap) {
        b_CheckAll();
        OVFILE* f = b_CheckOpen(ch, orgs, ACC_WRITE);
        setUp(f);
        // An error thrown while building, such as a text too long for the record, leaves before
        // the fill and the write, so no partly built record reaches the file.
        build(f, ap);
        _BPrintFill(f);
        _WriteKeyWait(f);
    });
}

template <class KeySetUp>
void printKey(int ch, int orgs, KeySetUp setUp, char const* desc, va_list args, bool arrays) {
    printRecord(ch, orgs, setUp, args, [&](OVFILE* f, va_list ap) {
        if (arrays) _MatPrintKey(f, desc, ap);
        else _PrintKey(f, desc, ap);
    });
}

template <class KeySetUp>
void printKeyUsing(int ch, int orgs, KeySetUp setUp, char const* fmt, size_t fmtLength, char const* desc, va_list args) {
    // The final true sends the layout to the record buffer instead of a text stream.
    printRecord(ch, orgs, setUp, args, [&](OVFILE* f, va_list ap) { _PrintUsing(f, fmt, fmtLength, desc, ap, true); });
}

// The record read as text: its bytes up to the first zero byte, the zero fill of a record
// written shorter than its length being no part of the text.
void readRecord(OVFILE* f) {
    _ReadKey(f);
    // Splitting starts at the first byte, whatever position an earlier read left behind.
    f->iReadPos = 0;
    int n = f->iBytesRead;
    // The byte count is lowered to the text length: 80 bytes read with the first zero at offset 12
    // leave 12. Without a zero byte the full count stays.
    if (f->pData && n > 0)
        f->iBytesRead = int32_t(::strnlen(reinterpret_cast<char const*>(f->pData), size_t(n)));
}

template <class KeySetUp>
void inputKey(int ch, int orgs, KeySetUp setUp, char const* desc, va_list args, bool arrays) {
    b_FileFrameV(ch, args, [&](va_list ap) {
        b_CheckAll();
        OVFILE* f = b_CheckOpen(ch, orgs, ACC_READ);
        // The key must be set before the read, and the read must finish before the split, which
        // works on the buffer and the count readRecord leaves.
        setUp(f);
        readRecord(f);
        if (arrays) _Text2Arrays(f, desc, ap);
        else _Text2Vars(f, desc, ap);
    });
}

template <class KeySetUp>
void linputKey(int ch, int orgs, KeySetUp setUp, CBString* var) {
    b_FileFrame(ch, [&] {
        b_CheckAll();
        OVFILE* f = b_CheckOpen(ch, orgs, ACC_READ);
        setUp(f);
        readRecord(f);
        size_t n = f->pData && f->iBytesRead > 0 ? size_t(f->iBytesRead) : 0;
        // With no target variable the record is still read and its text is dropped.
        if (var) *var = t_strconvin(f, f->pData, n, true);
    });
}

// A plain C format ends at its first zero byte, while the CBString overloads pass the stored size
// instead.
size_t lengthOf(char const* fmt) { return fmt ? std::strlen(fmt) : 0; }

}  // namespace

// va_start has to run in the variadic function itself, with its last named parameter, so this is a
// macro. It declares args in the enclosing scope and can be used once per function body.
#define OVRIN_VARIADIC(last, ...) \
    va_list args;                 \
    va_start(args, last);         \
    __VA_ARGS__;                  \
    va_end(args)

// A CInt32 key selects the numbered organisations; the string overloads select the keyed ones.
void PrintKey(int ch, CInt32 rec, char const* desc, ...) {
    OVRIN_VARIADIC(desc, printKey(ch, ORGS_NUMBERED, b_NumberKey(rec), desc, args, false));
}
// The writing overloads pass true to b_StringKey, the reading ones false.
void PrintKey(int ch, char const* key, char const* desc, ...) {
    OVRIN_VARIADIC(desc, printKey(ch, ORGS_KEYED, b_StringKey(key, true), desc, args, false));
}
void PrintKey(int ch, CBString const* key, char const* desc, ...) {
    OVRIN_VARIADIC(desc, printKey(ch, ORGS_KEYED, b_StringKey(b_KeyText(key), true), desc, args, false));
}
void MatPrintKey(int ch, CInt32 rec, char const* desc, ...) {
    OVRIN_VARIADIC(desc, printKey(ch, ORGS_NUMBERED, b_NumberKey(rec), desc, args, true));
}
void MatPrintKey(int ch, char const* key, char const* desc, ...) {
    OVRIN_VARIADIC(desc, printKey(ch, ORGS_KEYED, b_StringKey(key, true), desc, args, true));
}
void MatPrintKey(int ch, CBString const* key, char const* desc, ...) {
    OVRIN_VARIADIC(desc, printKey(ch, ORGS_KEYED, b_StringKey(b_KeyText(key), true), desc, args, true));
}

// A null format counts as empty: the items are fetched but none is laid out, and the record is
// still written.
void PrintKeyUsing(int ch, CInt32 rec, CBString const* fmt, char const* desc, ...) {
    OVRIN_VARIADIC(desc, printKeyUsing(ch, ORGS_NUMBERED, b_NumberKey(rec), fmt ? fmt->data() : "",
                                       fmt ? size_t(fmt->size()) : 0, desc, args));
}
void PrintKeyUsing(int ch, CInt32 rec, char const* fmt, char const* desc, ...) {
    OVRIN_VARIADIC(desc, printKeyUsing(ch, ORGS_NUMBERED, b_NumberKey(rec), fmt, lengthOf(fmt), desc, args));
}
void PrintKeyUsing(int ch, char const* key, CBString const* fmt, char const* desc, ...) {
    OVRIN_VARIADIC(desc, printKeyUsing(ch, ORGS_KEYED, b_StringKey(key, true), fmt ? fmt->data() : "",
                                       fmt ? size_t(fmt->size()) : 0, desc, args));
}
void PrintKeyUsing(int ch, CBString const* key, CBString const* fmt, char const* desc, ...) {
    OVRIN_VARIADIC(desc, printKeyUsing(ch, ORGS_KEYED, b_StringKey(b_KeyText(key), true), fmt ? fmt->data() : "",
                                       fmt ? size_t(fmt->size()) : 0, desc, args));
}
void PrintKeyUsing(int ch, char const* key, char const* fmt, char const* desc, ...) {
    OVRIN_VARIADIC(desc, printKeyUsing(ch, ORGS_KEYED, b_StringKey(key, true), fmt, lengthOf(fmt), desc, args));
}
void PrintKeyUsing(int ch, CBString const* key, char const* fmt, char const* desc, ...) {
    OVRIN_VARIADIC(desc,
                   printKeyUsing(ch, ORGS_KEYED, b_StringKey(b_KeyText(key), true), fmt, lengthOf(fmt), desc, args));
}

void InputKey(int ch, CInt32 rec, char const* desc, ...) {
    OVRIN_VARIADIC(desc, inputKey(ch, ORGS_NUMBERED, b_NumberKey(rec), desc, args, false));
}
void InputKey(int ch, char const* key, char const* desc, ...) {
    OVRIN_VARIADIC(desc, inputKey(ch, ORGS_KEYED, b_StringKey(key, false), desc, args, false));
}
void InputKey(int ch, CBString* key, char const* desc, ...) {
    OVRIN_VARIADIC(desc, inputKey(ch, ORGS_KEYED, b_StringKey(b_KeyText(key), false), desc, args, false));
}
void MatInputKey(int ch, CInt32 rec, char const* desc, ...) {
    OVRIN_VARIADIC(desc, inputKey(ch, ORGS_NUMBERED, b_NumberKey(rec), desc, args, true));
}
void MatInputKey(int ch, char const* key, char const* desc, ...) {
    OVRIN_VARIADIC(desc, inputKey(ch, ORGS_KEYED, b_StringKey(key, false), desc, args, true));
}
void MatInputKey(int ch, CBString* key, char const* desc, ...) {
    OVRIN_VARIADIC(desc, inputKey(ch, ORGS_KEYED, b_StringKey(b_KeyText(key), false), desc, args, true));
}

#undef OVRIN_VARIADIC

void LinputKey(int ch, CInt32 rec, CBString* var) { linputKey(ch, ORGS_NUMBERED, b_NumberKey(rec), var); }
void LinputKey(int ch, char const* key, CBString* var) { linputKey(ch, ORGS_KEYED, b_StringKey(key, false), var); }
void LinputKey(int ch, CBString const* key, CBString* var) {
    linputKey(ch, ORGS_KEYED, b_StringKey(b_KeyText(key), false), var);
}

}  // namespace ovrin
