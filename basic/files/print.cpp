/*
 * Turns PRINT, MAT PRINT and PUT items into output for a terminal or a text channel. A statement
 * entry checks the channel and hands a worker the descriptor and arguments; the worker gives each
 * item's text to the block writer, which adds quote marks, carriage control and the print end,
 * while PUT's numbers go out as single codes. File output ends in the channel's driver, terminal
 * output in the Term calls. The writers share the channel's column, iWritePos, and bEor, which in
 * ASA mode marks the next character as carriage control. A global depth count decides when the
 * stream is flushed.
 */
#include "basic/files/print.h"

#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "base/scr.h"
#include "basic/files/channel.h"
#include "basic/files/walk.h"
#include "basic/matrix.h"
#include "basic/runtime.h"
#include "core/convert.h"
#include "core/filemngr.h"
#include "core/stdio.h"
#include "core/storage.h"
#include "core/tagged.h"
#include "wman/term.h"

namespace ovrin {

bool b_bConformToDoc = false;

namespace {

constexpr int kBadLetter = 1030;
constexpr int kTab = 9;
constexpr int kQuote = 34;
constexpr int kLF = 10;
constexpr int kFF = 12;
constexpr int kCR = 13;
// The carriage control '+' (print over the line) goes out as this control code.
constexpr int kOverprint = 21;

// While a statement of this family runs, its items are not flushed one by one: the statement
// flushes and checks the stream once at its end, so a line costs one write, not one per item.
int gStatementDepth = 0;

// An output driver set on the channel wins over its ordinary one. With no file manager, or no
// driver of that kind, the item fails with E_NOTSUPPORTED.
CStorage* outDriver(OVFILE* f) {
    int kind = f->iOutDriver ? f->iOutDriver : f->iDriver;
    CStorage* d = FileMngr ? FileMngr->Driver(kind) : nullptr;
    if (!d) b_FailOn(f, E_NOTSUPPORTED);
    return d;
}

bool quoteMode(OVFILE const* f) { return (f->iFlags & FL_QUOTE) != 0; }

// The line end of the channel's mode (no mode: nothing), column 0, end of record.
void lineEnd(OVFILE* f) {
    switch (f->iFlags & FL_NL_MASK) {
    case FL_NL_CR: _FPutc(kCR, f); break;
    case FL_NL_CRLF:
        _FPutc(kCR, f);
        _FPutc(kLF, f);
        break;
    case FL_NL_LF: _FPutc(kLF, f); break;
    default: break;
    }
    // Zones and tabs count from this column, so it must restart with the line.
    f->iWritePos = 0;
    f->bEor = true;
}

// The carriage control that opens an ASA line.
void carriageControl(OVFILE* f, unsigned char c, bool quote) {
    // The line ends are written in front of the line they open, so the control character decides
    // how many: '+' none, '0' two, '-' three, and one for the rest, '1' and blank included.
    int ends = 1;
    switch (c) {
    case '+':
        _FPrintChar(f, kOverprint, false);
        ends = 0;
        break;
    case '-': ends = 3; break;
    case '0': ends = 2; break;
    default: break;
    }
    for (int i = 0; i < ends; ++i) _FPrintEnd(f, PE_LINE, false, quote);
    if (c == '1') _FPrintChar(f, kFF, false);
    // The line end and the form feed both set bEor. Left on, it would make the first character of
    // the text another carriage control.
    f->bEor = false;
}

// Starting with bEor set, the text 0AB, CR, -C gives two line ends, AB, three line ends, C. The
// control characters themselves are not printed.
void asaText(OVFILE* f, unsigned char const* s, size_t n, bool quoted, bool quote) {
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = s[i];
        if (f->bEor) {
            carriageControl(f, c, quote);
            continue;
        }
        if (c == kFF) {
            _FPrintChar(f, kFF, false);
            // A form feed that ends the text ends its line too; nothing past the text is read.
            if (i + 1 >= n || s[i + 1] == 0) _FPrintChar(f, kCR, false);
        } else if (c == kCR) {
            // Nothing is written yet: the next character, perhaps from a later item, chooses the
            // line ends.
            f->bEor = true;
        } else {
            _FPrintChar(f, c, quoted);
        }
    }
}

// The code PUT sends for a decimal: the low eight bits of its whole part, so 300 gives 44 and -1
// gives 255. NaN, infinities and values too large to convert give 0.
int lowByte(b_real v) {
    if (!(v == v)) return 0;
    double d = double(v);
    // The limit lies just under 2 to the 63rd, about 9.223e18, so the conversion to long long
    // below cannot overflow.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return 0;
    return int(static_cast<long long>(v) & 0xFF);
}

std::string realText(b_real v, int digits) {
#if defined(OVRIN_BASIC_BCD)
    CBString t = t_DfpFormatG(v, digits);
    return std::string(t.data(), size_t(t.size()));
#else
    // NaN has no order, so its sign is taken from the sign bit and not from a comparison.
    if (std::isnan(v)) return std::signbit(v) ? "-NAN" : "NAN";
    if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
    // to_chars is printf's %G without the locale, whose decimal point OPTION COMMA changes.
    char buf[64];
    // With at most 14 digits asked for, sign, point and exponent fit the buffer easily, so the
    // result is not tested for an error.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits);
    std::string s(buf, r.ptr);
    for (char& c : s)
        if (c == 'e') c = 'E';
    return s;
#endif
}

}  // namespace

bool b_NeedsQuotes(char const* text, size_t n) {
    if (!text || n == 0) return false;
    auto const* s = reinterpret_cast<unsigned char const*>(text);
    auto sep = static_cast<unsigned char>(b_FieldSeparator());
    // Both ends exist here, because an empty text has already returned.
    if (s[0] == ' ' || s[n - 1] == ' ') return true;
    for (size_t i = 0; i < n; ++i) {
        if (s[i] == sep || s[i] == kQuote) return true;
        if (s[i] == ' ' && i + 1 < n && s[i + 1] == ' ') return true;
    }
    return false;
}

char b_FieldSeparator() { return b_bConformToDoc && Ovrin->cDecimal != '.' ? ';' : ','; }

CBString b_PrintText(b_real v, bool quote) {
    // The sign of a zero is no BASIC value: -0 prints as 0.
    if (v == 0) v = 0;
    bool negative = v < 0;
    // A negative number or a quoted field gets 14 significant digits, a plain non-negative one 13.
    // In the double build a third prints as 0.3333333333333 and minus a third as
    // -0.33333333333333.
    std::string s = realText(v, quote || negative ? 14 : 13);
    char dec = Ovrin->cDecimal;
    // The number is built with '.' and changed here, so with ',' as decimal character 2.5 becomes
    // 2,5. A zero setting leaves the point.
    if (dec && dec != '.')
        for (char& c : s)
            if (c == '.') c = dec;
    if (!quote) {
        // The leading blank stands where a minus sign would, and the trailing one keeps neighbours
        // apart: 2.5 takes a blank on both sides, -2.5 only the one behind.
        if (!negative) s.insert(s.begin(), ' ');
        s.push_back(' ');
    }
    return CBString(s.data(), int(s.size()));
}

CBString b_PrintText(long v, bool quote) {
    // The longest 64-bit value takes 20 characters with its sign, so 32 bytes also hold the blanks
    // and the zero byte.
    char buf[32];
    int n;
    if (quote) n = std::snprintf(buf, sizeof buf, "%ld", v);
    else n = std::snprintf(buf, sizeof buf, v < 0 ? "%ld " : " %ld ", v);
    return CBString(buf, n);
}

bool b_ConsoleTerminal(OVFILE* f) { return f->iDevice == DEV_CONSOLE && isatty(f); }

void _FPutc(int c, OVFILE* f) { outDriver(f)->Put(int(t_chrconvout(f, wchar_t(c))), f); }

void _FPrintChar(OVFILE* f, int c, bool dbl) {
    switch (c) {
    case kLF:
        _FPutc(c, f);
        // A line feed returns to column 0 only where it is the channel's line end; in the other
        // modes the column stays.
        if ((f->iFlags & FL_NL_MASK) == FL_NL_LF) f->iWritePos = 0;
        return;
    case kFF:
        _FPutc(c, f);
        f->bEor = true;
        return;
    case kCR:
        switch (f->iFlags & FL_NL_MASK) {
        case FL_NL_CRLF:
            _FPutc(kCR, f);
            _FPutc(kLF, f);
            break;
        case FL_NL_CR: _FPutc(kCR, f); break;
        // Without a line-end mode a CR in the text still goes out as LF, whereas the PE_LINE end
        // of such a channel writes nothing.
        default: _FPutc(kLF, f); break;
        }
        f->iWritePos = 0;
        f->bEor = true;
        return;
    case kQuote:
        _FPutc(c, f);
        ++f->iWritePos;
        // A mark inside a quoted field is written twice so that it does not end the field, and
        // both characters count as columns.
        if (dbl) {
            _FPutc(c, f);
            ++f->iWritePos;
        }
        return;
    default:
        _FPutc(c, f);
        ++f->iWritePos;
        return;
    }
}

void _FPrintCheck(OVFILE* f) {
    FILE* fp = f->pFile;
    if (!fp) return;
    // Cleared first, so that an old errno from some other call is not reported as this stream's
    // error.
    errno = 0;
    int flushed = std::fflush(fp);
    // The flush may succeed although an earlier write failed; the stream's error flag still
    // catches that. As errno can then be 0, EIO stands in.
    if (flushed == 0 && !std::ferror(fp)) return;
    // Saved before the purge, which could change errno.
    int code = errno ? errno : EIO;
    // What could not be written is dropped: the statement, run again, writes it afresh instead
    // of after a stale copy; a later statement reports its own errors.
    ::__fpurge(fp);
    std::clearerr(fp);
    b_FailOn(f, code);
}

void _FPrintEnd(OVFILE* f, int end, bool terminal, bool quote) {
    if (end == PE_ZONE) {
        if (terminal) {
            TermTab();
            return;
        }
        if (quote) {
            _FPrintChar(f, b_FieldSeparator(), true);
        } else {
            // At least one blank is written, even at a zone's start: from column 5 the loop writes
            // 16 blanks to reach 21, from column 21 it writes 21 to reach 42.
            do {
                _FPutc(' ', f);
                ++f->iWritePos;
            } while (f->iWritePos % kPrintZone != 0);
        }
    } else if (end == PE_LINE) {
        if (terminal) {
            TermPut(kCR);
            return;
        }
        lineEnd(f);
    } else if (terminal) {
        // PE_NONE writes nothing. On a terminal it ends here; on a file it still reaches the flush
        // and check below.
        return;
    }
    if (gStatementDepth == 0) _FPrintCheck(f);
}

void _FPrintBlock(OVFILE* f, char const* text, size_t length, int end) {
    if (!text) length = 0;
    bool terminal = b_ConsoleTerminal(f);
    bool quote = quoteMode(f);
    auto const* s = reinterpret_cast<unsigned char const*>(text);
    // Decided on the whole text before anything goes out, because the opening mark comes first. On
    // a file in quote mode, say "hi" is written as "say ""hi""".
    bool quoted = quote && b_NeedsQuotes(text, length);
    auto quoteMark = [&] {
        if (terminal) TermPut(kQuote);
        else _FPrintChar(f, kQuote, false);
    };
    if (quoted) quoteMark();
    if (terminal) {
        // The terminal takes int lengths.
        for (size_t at = 0; at < length;) {
            size_t n = std::min<size_t>(length - at, 1u << 30);
            TermWrite(text + at, int(n));
            at += n;
        }
    } else if (!(f->iFlags & FL_ASA)) {
        for (size_t i = 0; i < length; ++i) _FPrintChar(f, s[i], quoted);
    } else {
        asaText(f, s, length, quoted, quote);
    }
    if (quoted) quoteMark();
    if (end != PE_NONE) _FPrintEnd(f, end, terminal, quote);
    if (terminal) TermRefresh();
    else if (gStatementDepth == 0) _FPrintCheck(f);
}

void _FPrintDfp(OVFILE* f, b_real v, int end) {
    // Quote mode is needed twice, here for the form without blanks and in the block writer for the
    // marks. With ',' as both decimal character and separator, 2,5 goes out between marks; when
    // b_bConformToDoc makes the separator ';', it goes out bare.
    CBString t = b_PrintText(v, quoteMode(f));
    _FPrintBlock(f, t.data(), size_t(t.size()), end);
}

void _FPrintInteger(OVFILE* f, long v, int end) {
    CBString t = b_PrintText(v, quoteMode(f));
    _FPrintBlock(f, t.data(), size_t(t.size()), end);
}

namespace {

// A null string prints as an empty one, and its print end still applies.
void printString(OVFILE* f, CBString const* s, int end) {
    if (s) _FPrintBlock(f, s->data(), size_t(s->size()), end);
    else _FPrintBlock(f, nullptr, 0, end);
}

void printArray(OVFILE* f, char letter, void* array, int b1, int b2, int end) {
    // strchr also finds the terminating zero byte, so a zero letter needs its own test. The letter
    // is checked before the array, so a bad one fails even with a null array.
    if (!std::strchr("CTDILS", letter) || !letter) b_FailOn(f, kBadLetter);
    if (!array) return;
    switch (letter) {
    case 'C':
    case 'T': _FPrintTypes(f, static_cast<CTypeMap const*>(array), b1, b2, end); break;
    case 'D':
        // The last element passes 0, so the print end stands between elements and does not trail
        // the array.
        b_EachElement(*static_cast<CDfpMatrix*>(array), b1, b2, [&](CDfp& e, bool last) { _FPrintDfp(f, e.v, last ? 0 : end); });
        break;
    case 'I':
        b_EachElement(*static_cast<CInt16Matrix*>(array), b1, b2,
                      [&](CInt16& e, bool last) { _FPrintInteger(f, e.v, last ? 0 : end); });
        break;
    case 'L':
        b_EachElement(*static_cast<CInt32Matrix*>(array), b1, b2,
                      [&](CInt32& e, bool last) { _FPrintInteger(f, e.v, last ? 0 : end); });
        break;
    case 'S':
        b_EachElement(*static_cast<CBStringMatrix*>(array), b1, b2,
                      [&](CBString& e, bool last) { printString(f, &e, last ? 0 : end); });
        break;
    default: b_FailOn(f, kBadLetter);
    }
}

// One variable of an IoList or a TYPE record, end 0; other letters print nothing.
void printVariable(OVFILE* f, char letter, void const* p) {
    switch (letter) {
    case 'd': _FPrintDfp(f, static_cast<CDfp const*>(p)->v, PE_NONE); break;
    case 'i': _FPrintInteger(f, static_cast<CInt16 const*>(p)->v, PE_NONE); break;
    case 'l': _FPrintInteger(f, static_cast<CInt32 const*>(p)->v, PE_NONE); break;
    case 's': printString(f, static_cast<CBString const*>(p), PE_NONE); break;
    default: break;
    }
}

}  // namespace

// Array members are written with no end between their elements. An array of records inside a
// record comes back here through printArray and _FPrintTypes, so nesting is handled by recursion.
void _FPrintType(OVFILE* f, CTypeMap const* rows) {
    b_EachMember(
        rows, [&](char letter, void* v) { printVariable(f, letter, v); },
        [&](char letter, void* array) { printArray(f, letter, array, 0, 0, PE_NONE); });
}

void _FPrintTypes(OVFILE* f, CTypeMap const* row, int b1, int b2, int end) {
    bool terminal = b_ConsoleTerminal(f);
    b_EachRecord(row, b1, b2, [&](CTypeMap const* rows, bool last) {
        _FPrintType(f, rows);
        if (end != PE_NONE && !last) _FPrintEnd(f, end, terminal, quoteMode(f));
    });
}

void _Print(OVFILE* f, char const* desc, va_list ap) {
    // An empty descriptor writes nothing and takes no argument; it only clears the ASA mark.
    if (!desc || !*desc) {
        f->bEor = false;
        return;
    }
    bool asa = (f->iFlags & FL_ASA) != 0;
    bool longDesc = desc[1] != 0;
    bool asaEnd = false;
    bool listed = false;
    for (char const* p = desc; *p; ++p) {
        switch (*p) {
        case 'c':
        case 't': _FPrintType(f, va_arg(ap, CTypeMap const*)); break;
        case 'd': _FPrintDfp(f, va_arg(ap, CDfp).v, PE_NONE); break;
        // A 16-bit value arrives widened to int, so it is cut back to its own range: 40000 prints
        // as -25536.
        case 'i': _FPrintInteger(f, int16_t(va_arg(ap, int)), PE_NONE); break;
        case 'l': _FPrintInteger(f, int32_t(va_arg(ap, int)), PE_NONE); break;
        case 's': printString(f, va_arg(ap, CBString const*), PE_NONE); break;
        case 'z': {
            char const* z = va_arg(ap, char const*);
            _FPrintBlock(f, z, z ? std::strlen(z) : 0, PE_NONE);
            break;
        }
        case kTab: {
            int column = va_arg(ap, int);
            if (b_ConsoleTerminal(f)) TermTab(column);
            else
                while (f->iWritePos < column) _FPrintBlock(f, " ", 1, PE_NONE);
            break;
        }
        case 'p': {
            int end = va_arg(ap, int);
            // The end is ignored because the list ends its line itself after the loop. Its
            // argument has been taken already, which keeps the later ones in step.
            if (listed && !b_bConformToDoc) break;
            // In ASA mode the line end is held back: the first character of the next line writes
            // it through carriageControl. Writing it here too would add an extra line. A
            // descriptor of one letter, with no item before the end, writes it at once.
            if (asa && end == PE_LINE && longDesc) asaEnd = true;
            else _FPrintBlock(f, nullptr, 0, end);
            break;
        }
        case 'r': {
            auto const* list = va_arg(ap, IoList const*);
            if (list && list->szDesc)
                for (size_t i = 0; list->szDesc[i]; ++i)
                    if (list->ppVars[i]) printVariable(f, list->szDesc[i], list->ppVars[i]);
            listed = true;
            break;
        }
        default: b_FailOn(f, kBadLetter);
        }
    }
    if (listed && !b_bConformToDoc && !asaEnd) _FPrintBlock(f, nullptr, 0, PE_LINE);
    // Carries the held-back line end over to the next statement, whose first character is then
    // read as carriage control. Otherwise the mark that a written line end set is cleared.
    f->bEor = asaEnd;
}

void _MatPrint(OVFILE* f, char const* desc, va_list ap) {
    if (desc && *desc) {
        bool recordsEndedLine = false;
        for (char const* p = desc; *p; ++p) {
            void* array = va_arg(ap, void*);
            int b1 = va_arg(ap, int);
            int b2 = va_arg(ap, int);
            int end = va_arg(ap, int);
            printArray(f, *p, array, b1, b2, end);
            // Overwritten for each array, so the last one decides: records written with PE_LINE
            // end their own line, and a second line end would leave an empty one.
            recordsEndedLine = (*p == 'C' || *p == 'T') && end == PE_LINE;
        }
        if (!recordsEndedLine) _FPrintEnd(f, PE_LINE, b_ConsoleTerminal(f), quoteMode(f));
    }
    // The stream's error state is tested at the statement's end.
}

void _Put(OVFILE* f, char const* desc, va_list ap) {
    bool terminal = b_ConsoleTerminal(f);
    auto putCode = [&](int c) {
        if (terminal) TermPut(c);
        else _FPutc(c, f);
    };
    for (char const* p = desc; p && *p; ++p) {
        switch (*p) {
        // Codes sent through putCode leave iWritePos as it was. Strings take the block writer
        // instead, so quote and ASA rules apply to them and their columns count.
        case 'd': putCode(lowByte(va_arg(ap, CDfp).v)); break;
        case 'i': putCode(int16_t(va_arg(ap, int))); break;
        case 'l': putCode(va_arg(ap, int) & 0xFF); break;
        case 's': printString(f, va_arg(ap, CBString const*), PE_NONE); break;
        case 'z': {
            char const* z = va_arg(ap, char const*);
            _FPrintBlock(f, z, z ? std::strlen(z) : 0, PE_NONE);
            break;
        }
        default: b_FailOn(f, kBadLetter);
        }
    }
}

StatementScope::StatementScope(OVFILE* f) : f_(f) { ++gStatementDepth; }

// Uses a plain flush and ignores its result: this may run while an exception is on its way, and a
// second one thrown from here would end the program.
StatementScope::~StatementScope() {
    --gStatementDepth;
    // A failing statement still hands on what it wrote before the failure, ahead of the report
    // of the error.
    if (!done_ && gStatementDepth == 0 && f_->pFile) std::fflush(f_->pFile);
}

void StatementScope::End() {
    done_ = true;
    --gStatementDepth;
    if (gStatementDepth == 0) _FPrintCheck(f_);
    ++gStatementDepth;
}

// ---------------------------------------------------------------- statements

namespace {

template <class Worker>
void statement(int ch, char const* desc, va_list args, Worker worker) {
    b_FileFrameV(ch, args, [&](va_list ap) {
        b_CheckAll();
        OVFILE* f = b_CheckOpen(ch, ORGS_TEXT, ACC_WRITE);
        StatementScope scope(f);
        // If the worker throws, End is skipped and the scope's destructor flushes instead.
        // Arguments must come from ap, the list the frame hands in, not from args.
        worker(f, desc, ap);
        scope.End();
    });
}

// MAT PRINT #ch writes its arrays as fields: quote mode for the statement only, whatever way it
// ends.
void quotedStatement(int ch, char const* desc, va_list args) {
    b_FileFrameV(ch, args, [&](va_list ap) {
        b_CheckAll();
        OVFILE* f = b_CheckOpen(ch, ORGS_TEXT, ACC_WRITE);
        // Only the quote bit is put back, so other flags changed meanwhile survive. It is declared
        // before the scope and so destroyed after it, which keeps quote mode on until the last
        // flush.
        struct Restore {
            OVFILE* f;
            uint32_t quote;
            ~Restore() { f->iFlags = (f->iFlags & ~uint32_t(FL_QUOTE)) | quote; }
        } restore{f, f->iFlags & FL_QUOTE};
        f->iFlags |= FL_QUOTE;
        StatementScope scope(f);
        _MatPrint(f, desc, ap);
        scope.End();
    });
}

}  // namespace

// Only a variadic function can open its own argument list, so each entry expands this in its body;
// the call passed in refers to the args declared here.
#define OVRIN_VARIADIC(last, ...) \
    va_list args;                 \
    va_start(args, last);         \
    __VA_ARGS__;                  \
    va_end(args)

void Print(char const* desc, ...) { OVRIN_VARIADIC(desc, statement(0, desc, args, _Print)); }
void Print(int ch, char const* desc, ...) { OVRIN_VARIADIC(desc, statement(ch, desc, args, _Print)); }
void MatPrint(char const* desc, ...) { OVRIN_VARIADIC(desc, statement(0, desc, args, _MatPrint)); }
// The only entry that forces quote mode; MAT PRINT without a channel number keeps the mode channel
// 0 has.
void MatPrint(int ch, char const* desc, ...) { OVRIN_VARIADIC(desc, quotedStatement(ch, desc, args)); }
void Put(char const* desc, ...) { OVRIN_VARIADIC(desc, statement(0, desc, args, _Put)); }
void Put(int ch, char const* desc, ...) { OVRIN_VARIADIC(desc, statement(ch, desc, args, _Put)); }

#undef OVRIN_VARIADIC

int Printf(char const* fmt, ...) {
    std::string copy;
    for (char const* p = fmt ? fmt : ""; *p; ++p) {
        // Only line feeds of the format are seen here, not those inside a string argument. A
        // format that already has CR LF gets a second CR.
        if (*p == '\n') copy.push_back('\r');
        copy.push_back(*p);
    }
    va_list ap;
    va_start(ap, fmt);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int r = TermPrintf(copy.c_str(), ap);
#pragma GCC diagnostic pop
    va_end(ap);
    return r;
}

}  // namespace ovrin
