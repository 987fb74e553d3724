/*
 * Reads lines and single characters from stream, pipe and console channels and spreads them over
 * BASIC variables. A line statement checks the channel, then its descriptor if it has one, lets
 * _Input put one line into the channel's record buffer, and cuts fields off that line with
 * _BFetchText or hands it over whole. The steps share the channel's own state: pData and
 * iBytesRead hold the line, iReadPos is the byte where the next field begins, iItems counts
 * fields. So iReadPos has to be 0 before the first fetch. GET and UNGET work a character at a time
 * through the driver or the console. Each statement runs in a frame that may repeat it whole after
 * an error, which means a fresh line.
 */
#include "basic/files/input.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/scr.h"
#include "basic/console.h"
#include "basic/files/channel.h"
#include "basic/files/print.h"
#include "basic/files/walk.h"
#include "basic/matrix.h"
#include "basic/runtime.h"
#include "core/convert.h"
#include "core/drivers/console.h"
#include "core/filemngr.h"
#include "core/stdio.h"
#include "core/storage.h"
#include "wman/stack.h"
#include "wman/term.h"

namespace ovrin {

namespace {

// Thrown for a descriptor letter that the running statement does not take.
constexpr int kBadLetter = 1030;
constexpr int kQuote = 34;
constexpr int kCR = 13;

// A channel opened with the UTF-8 set holds 32-bit units in its record buffer.
bool wide(OVFILE const* f) { return (f->iFlags & 0x400u) != 0; }

// The console's input is read through the line editor and the keyboard stack.
bool keyboard(OVFILE* f) { return f->iInDevice == DEV_CONSOLE && (isatty(f) || t_StackReady(true)); }

// pos is a byte offset even when the buffer holds 32-bit units. memcpy makes no demand on the
// alignment of that address. The caller has to keep pos inside the line read.
unsigned int unitAt(OVFILE const* f, int pos) {
    if (!wide(f)) return f->pData[pos];
    uint32_t u;
    std::memcpy(&u, f->pData + pos, 4);
    return u;
}

// Stacked input that was shown ends its line. fromKeyboard is taken before the read, which may
// empty the stack.
void endShownLine(bool fromKeyboard) {
    if (fromKeyboard && t_bStackShow) TermPut(kCR);
}

// Each of the four letters uses up one field, and the variable is assigned even when the line has
// run out: the empty field then gives a number 0 and a string no text. Another letter takes no
// field.
void fillVariable(OVFILE* f, char letter, void* p) {
    switch (letter) {
    case 'd': static_cast<CDfp*>(p)->v = b_FieldReal(_BFetchText(f)); break;
    case 'i': static_cast<CInt16*>(p)->v = b_FieldInt16(_BFetchText(f)); break;
    case 'l': static_cast<CInt32*>(p)->v = b_FieldInt32(_BFetchText(f)); break;
    case 's': *static_cast<CBString*>(p) = _BFetchText(f); break;
    default: break;
    }
}

// Declared ahead because a record may hold arrays and an array may hold records, so the two
// functions call each other.
void fillRecord(OVFILE* f, CTypeMap const* rows);

void fillArray(OVFILE* f, char letter, void* array, int b1, int b2) {
    // strchr also finds the zero byte that closes its text, so a zero letter is ruled out first.
    // The letter is judged before the pointer: a bad one is an error even when the array is
    // missing.
    if (!letter || !std::strchr("CTDILS", letter)) b_FailOn(f, kBadLetter);
    // A missing array takes no field; the next letter reads on from the same place in the line.
    if (!array) return;
    switch (letter) {
    case 'C':
    case 'T':
        b_EachRecord(static_cast<CTypeMap const*>(array), b1, b2, [&](CTypeMap const* rows, bool) { fillRecord(f, rows); });
        break;
    case 'D': b_EachElement(*static_cast<CDfpMatrix*>(array), b1, b2, [&](CDfp& e, bool) { fillVariable(f, 'd', &e); }); break;
    case 'I':
        b_EachElement(*static_cast<CInt16Matrix*>(array), b1, b2, [&](CInt16& e, bool) { fillVariable(f, 'i', &e); });
        break;
    case 'L':
        b_EachElement(*static_cast<CInt32Matrix*>(array), b1, b2, [&](CInt32& e, bool) { fillVariable(f, 'l', &e); });
        break;
    default:
        b_EachElement(*static_cast<CBStringMatrix*>(array), b1, b2, [&](CBString& e, bool) { fillVariable(f, 's', &e); });
        break;
    }
}

void fillRecord(OVFILE* f, CTypeMap const* rows) {
    // Members come in map order, each taking the next field. An array inside a record brings no
    // bounds from the descriptor, so 0, 0 is passed for it.
    b_EachMember(
        rows, [&](char letter, void* v) { fillVariable(f, letter, v); },
        [&](char letter, void* array) { fillArray(f, letter, array, 0, 0); });
}

CBString const& inputPrompt() { return Ovrin->sPrompt; }

}  // namespace

// ---------------------------------------------------------------- fields

b_real b_FieldReal(CBString const& text) { return b_TextToReal(text.c_str()); }

// strtol stops at the first character that is no digit, so "12.7" gives 12. The cast then drops
// the upper bits: "70000" gives 70000 - 65536 = 4464.
int16_t b_FieldInt16(CBString const& text) { return int16_t(std::strtol(text.c_str(), nullptr, 10)); }

int32_t b_FieldInt32(CBString const& text) { return int32_t(std::strtol(text.c_str(), nullptr, 10)); }

// Leaves the line in pData with its length in iBytesRead. The keyboard path also sets iReadPos to
// 0; the driver path relies on the callers, who set it before the call.
void _Input(OVFILE* f, CBString const* prompt) {
    if (!keyboard(f)) {
        try {
            b_Driver(f)->Input(f);
        } catch (int code) {
            // A read the stop cut short (a command that writes nothing, or a line that never
            // ends) ends the program as a key wait does, the program handed nothing.
            if (code == EINTR && b_BreakPending()) b_BreakInStatement(0);
            // Other codes go on to the statement's frame, which gives them to the error handler.
            throw;
        }
        return;
    }
    // The prompt is shown for channel 0 alone, and not when the input comes from a file or pipe,
    // since that case has returned above.
    if (prompt && f == &FileMngr->vFiles[0] && !prompt->empty()) {
        if (b_ConsoleTerminal(f)) {
            TermWrite(prompt->c_str(), prompt->length());
        } else {
            // When the console is no terminal the prompt is ordinary output: it is converted to
            // the channel's character set and written by the output driver, or by the input driver
            // if no other is set.
            CBString out = t_strconvout(f, *prompt);
            CStorage* d = FileMngr->Driver(f->iOutDriver ? f->iOutDriver : f->iDriver);
            if (d) d->Write(out.data(), size_t(out.size()), 1, f);
        }
    }
    // The line editor writes straight into the record buffer, so a channel without one has to be
    // refused before the call.
    if (!f->pData || f->iRecLen <= 0) b_FailOn(f, E_NOTSUPPORTED);
    b_ConInput(reinterpret_cast<char*>(f->pData), size_t(f->iRecLen));
    // The line ends at the first zero byte; a line that fills the buffer has none, and the buffer
    // size then bounds the count.
    f->iBytesRead = int32_t(::strnlen(reinterpret_cast<char*>(f->pData), size_t(f->iRecLen)));
    f->iReadPos = 0;
    // The typing has moved the cursor, so the channel's write position is taken again from the
    // column where it now stands.
    int row = 0, col = 0;
    wCURSOR_TYPE type;
    TermGetCursor(&row, &col, &type);
    f->iWritePos = col;
}

// Cuts the next field off the line and leaves iReadPos behind its separator. iReadPos and
// iBytesRead count bytes, so a wide channel advances by 4 for each character.
CBString _BFetchText(OVFILE* f) {
    int unit = wide(f) ? 4 : 1;
    int length = f->iBytesRead;
    if (f->iReadPos == length) f->iReadPos += unit;
    // With the line used up the answer is empty and iItems stays as it is, whereas an empty field
    // between two separators is counted below.
    if (f->iReadPos >= length || !f->pData) return CBString();
    int c = t_chrconvin(f, int(unitAt(f, f->iReadPos)));
    f->iReadPos += unit;
    if (c == -1) return CBString();
    ++f->iItems;
    char sep = b_FieldSeparator();
    if (c == sep) return CBString();
    std::string field;
    // Only a quote in first place opens quoting. Inside it the separator is plain text; after the
    // closing quote characters are still added up to the next separator. With ',' as separator,
    // "a,b"c,d gives the fields a,bc and d.
    bool quoted = c == kQuote;
    if (!quoted) field.push_back(char(c));
    while (f->iReadPos < length) {
        c = t_chrconvin(f, int(unitAt(f, f->iReadPos)));
        f->iReadPos += unit;
        if (c == -1) break;
        if (quoted) {
            if (c == kQuote) quoted = false;
            else field.push_back(char(c));
        } else if (c == sep) {
            break;
        } else {
            field.push_back(char(c));
        }
    }
    return CBString(field.data(), int(field.size()));
}

// Arguments are taken strictly in descriptor order, so each letter must fetch exactly the argument
// the caller passed for it.
void _Text2Vars(OVFILE* f, char const* desc, va_list ap) {
    f->iItems = 0;
    for (char const* p = desc; p && *p; ++p) {
        switch (*p) {
        case 'c':
        case 't': fillRecord(f, va_arg(ap, CTypeMap const*)); break;
        case 'd':
        case 'i':
        case 'l':
        case 's': {
            void* v = va_arg(ap, void*);
            // A variable without an address still uses up its field, so that the ones after it
            // keep their places in the line.
            if (v) fillVariable(f, *p, v);
            else _BFetchText(f);
            break;
        }
        case 'r': {
            auto const* list = va_arg(ap, IoList const*);
            // The item count starts again here, so after a list it covers the list's fields and
            // those that follow, not the ones before. List entries with no pointer or another
            // letter take no field.
            f->iItems = 0;
            if (list && list->szDesc)
                for (size_t i = 0; list->szDesc[i]; ++i)
                    if (list->ppVars[i] && std::strchr("dils", list->szDesc[i]))
                        fillVariable(f, list->szDesc[i], list->ppVars[i]);
            break;
        }
        default: b_FailOn(f, kBadLetter);
        }
    }
}

void _Text2Arrays(OVFILE* f, char const* desc, va_list ap) {
    f->iItems = 0;
    for (char const* p = desc; p && *p; ++p) {
        // The three arguments are fetched before the letter is looked at, which keeps the argument
        // list in step for each letter.
        void* array = va_arg(ap, void*);
        int b1 = va_arg(ap, int);
        int b2 = va_arg(ap, int);
        fillArray(f, *p, array, b1, b2);
    }
}

// ---------------------------------------------------------------- statements

namespace {

// The letters every INPUT descriptor may hold; checked before the line is read, so that a bad
// descriptor does not swallow a line.
void checkLetters(OVFILE* f, char const* desc, char const* allowed) {
    for (char const* p = desc; p && *p; ++p)
        if (!std::strchr(allowed, *p)) b_FailOn(f, kBadLetter);
}

// The order matters: the descriptor is checked before a line is used up, and the position is reset
// before the fields are cut. An error after the read may repeat the whole body, so a new line is
// then asked for.
void consoleInput(char const* desc, va_list args, bool arrays) {
    b_FileFrameV(0, args, [&](va_list ap) {
        b_CheckAll();
        OVFILE* f = b_CheckOpen(0, ORGS_TEXT, ACC_READ);
        checkLetters(f, desc, arrays ? "CTDILS" : "ctdilsr");
        f->iReadPos = 0;
        _Input(f, &inputPrompt());
        TermPut(kCR);
        if (arrays) _Text2Arrays(f, desc, ap);
        else _Text2Vars(f, desc, ap);
    });
}

void channelInput(int ch, char const* desc, va_list args, bool arrays) {
    b_FileFrameV(ch, args, [&](va_list ap) {
        b_CheckAll();
        OVFILE* f = b_CheckOpen(ch, ORGS_TEXT, ACC_READ);
        checkLetters(f, desc, arrays ? "CTDILS" : "ctdilsr");
        f->iReadPos = 0;
        bool fromKeyboard = keyboard(f);
        _Input(f, nullptr);
        endShownLine(fromKeyboard);
        if (arrays) _Text2Arrays(f, desc, ap);
        else _Text2Vars(f, desc, ap);
    });
}

// The console channel's driver as the console.
CConsole* console() { return FileMngr ? FileMngr->pConsole : nullptr; }

// After GET or UNGET: a read error of the stream (not its end) is the statement's error.
void streamCheck(OVFILE* f) {
    FILE* fp = f->iInDevice == DEV_CONSOLE || f->pFile == stdout ? stdin : f->pFile;
    if (!fp || !std::ferror(fp)) return;
    // The code is saved before clearerr, and EIO stands in when errno holds nothing. Clearing the
    // mark keeps the next GET or UNGET from reporting the same error again.
    int code = errno ? errno : EIO;
    std::clearerr(fp);
    b_FailOn(f, code);
}

// Answers 0 both for a zero character and for no character; the latter is told apart by iStatus 1
// and bEor.
int getOne(OVFILE* f) {
    int c = -1;
    if (keyboard(f)) {
        CConsole* con = console();
        // Asking ConReady first is what keeps GET from waiting for a key.
        if (con && con->ConReady()) {
            int key = b_ConGetW(7);
            if (key != -1) c = TermConvIn(unsigned(key));
        }
    } else {
        c = b_Driver(f)->Get(f);
        if (c != -1) c = t_chrconvin(f, c);
    }
    if (c == -1) {
        f->iStatus = 1;
        f->bEor = true;
        return 0;
    }
    return c;
}

void getWork(OVFILE* f, char const* desc, va_list ap) {
    checkLetters(f, desc, "dils");
    for (char const* p = desc; p && *p; ++p) {
        // The character is read before the variable is looked at, so a missing variable still uses
        // one up.
        int c = getOne(f);
        void* v = va_arg(ap, void*);
        if (!v) continue;
        switch (*p) {
        case 'd': static_cast<CDfp*>(v)->v = b_real(c); break;
        case 'i': static_cast<CInt16*>(v)->v = int16_t(c); break;
        case 'l': static_cast<CInt32*>(v)->v = c; break;
        default: {
            char one = char(c);
            *static_cast<CBString*>(v) = c ? CBString(&one, 1) : CBString();
            break;
        }
        }
    }
    if (f->iInDevice != DEV_CONSOLE) streamCheck(f);
}

// The counterpart of getOne: a character for a stream goes back in the channel's character set,
// one for the keyboard as it is.
void ungetOne(OVFILE* f, int c) {
    if (keyboard(f)) {
        if (CConsole* con = console()) con->ConUnget(c);
        return;
    }
    b_Driver(f)->Unget(unsigned(t_chrconvout(f, wchar_t(c))), f);
}

int truncated(b_real v) {
    if (!(v == v)) return 0;
    double d = double(v);
    if (d >= 2147483647.0 || d <= -2147483648.0) return 0;
    return int(static_cast<long long>(v));
}

void ungetWork(OVFILE* f, char const* desc, va_list ap) {
    checkLetters(f, desc, "dilsz");
    for (char const* p = desc; p && *p; ++p) {
        switch (*p) {
        case 'd': ungetOne(f, truncated(va_arg(ap, CDfp).v)); break;
        // A 16-bit value passed through variable arguments arrives as int, so both letters fetch
        // the same type.
        case 'i':
        case 'l': ungetOne(f, va_arg(ap, int)); break;
        case 's': {
            auto const* s = va_arg(ap, CBString const*);
            // Just the first byte of a text goes back. Taken as unsigned, a byte above 127 does
            // not turn negative.
            if (s && s->length() > 0) ungetOne(f, static_cast<unsigned char>(s->data()[0]));
            break;
        }
        default: {
            char const* z = va_arg(ap, char const*);
            if (z && *z) ungetOne(f, static_cast<unsigned char>(*z));
            break;
        }
        }
    }
    streamCheck(f);
}

template <class Work>
void charStatement(int ch, char const* desc, va_list args, Work work) {
    // GET and UNGET differ in work alone; both ask for read access.
    b_FileFrameV(ch, args, [&](va_list ap) {
        b_CheckAll();
        OVFILE* f = b_CheckOpen(ch, ORGS_TEXT, ACC_READ);
        work(f, desc, ap);
    });
}

void consoleLine(CBString const* prompt, CBString* var) {
    b_FileFrame(0, [&] {
        b_CheckAll();
        OVFILE* f = b_CheckOpen(0, ORGS_TEXT, ACC_READ);
        f->iReadPos = 0;
        _Input(f, prompt);
        TermPut(kCR);
        // The line is taken with its byte count and without conversion; LINPUT on a numbered
        // channel converts it. A missing variable drops the line.
        if (var) *var = CBString(reinterpret_cast<char const*>(f->pData), f->iBytesRead);
    });
}

}  // namespace

// args stays at its start for the whole call because the frames read from copies of it. The macro
// expands to several statements, so it has to stand as a full function body.
#define OVRIN_VARIADIC(last, ...) \
    va_list args;                 \
    va_start(args, last);         \
    __VA_ARGS__;                  \
    va_end(args)

void Input(char const* desc, ...) { OVRIN_VARIADIC(desc, consoleInput(desc, args, false)); }
void Input(int ch, char const* desc, ...) { OVRIN_VARIADIC(desc, channelInput(ch, desc, args, false)); }
void MatInput(char const* desc, ...) { OVRIN_VARIADIC(desc, consoleInput(desc, args, true)); }
void MatInput(int ch, char const* desc, ...) { OVRIN_VARIADIC(desc, channelInput(ch, desc, args, true)); }
void Get(char const* desc, ...) { OVRIN_VARIADIC(desc, charStatement(0, desc, args, getWork)); }
void Get(int ch, char const* desc, ...) { OVRIN_VARIADIC(desc, charStatement(ch, desc, args, getWork)); }
void Unget(char const* desc, ...) { OVRIN_VARIADIC(desc, charStatement(0, desc, args, ungetWork)); }
void Unget(int ch, char const* desc, ...) { OVRIN_VARIADIC(desc, charStatement(ch, desc, args, ungetWork)); }

#undef OVRIN_VARIADIC

void Linput(CBString* var) { consoleLine(&inputPrompt(), var); }

void Linput(char const* prompt, CBString* var) {
    CBString p(prompt ? prompt : "");
    consoleLine(&p, var);
}

void Linput(CBString const* prompt, CBString* var) {
    // No prompt variable means no prompt at all, not the program's standing one.
    CBString none;
    consoleLine(prompt ? prompt : &none, var);
}

void Linput(int ch, CBString* var) {
    b_FileFrame(ch, [&] {
        b_CheckAll();
        OVFILE* f = b_CheckOpen(ch, ORGS_TEXT, ACC_READ);
        f->iReadPos = 0;
        bool fromKeyboard = keyboard(f);
        _Input(f, nullptr);
        endShownLine(fromKeyboard);
        // A channel without a buffer gives an empty text, whatever iBytesRead says.
        if (var) *var = t_strconvin(f, f->pData, f->pData ? unsigned(f->iBytesRead) : 0, false);
    });
}

}  // namespace ovrin
