#include "basic/files/using.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/scr.h"
#include "basic/console.h"
#include "basic/files/channel.h"
#include "basic/files/print.h"
#include "basic/files/textrec.h"
#include "basic/format.h"
#include "basic/runtime.h"
#include "core/convert.h"
#include "core/filemngr.h"
#include "core/stdio.h"
#include "core/storage.h"
#include "wman/term.h"

namespace ovrin {

namespace {

constexpr char kApostrophe = 39;

// One item of the descriptor, fetched before the format is walked.
struct Item {
    enum Kind { NONE, REAL, INTEGER, TEXT } kind = NONE;
    b_real real = 0;
    long integer = 0;
    char const* text = nullptr;
    size_t length = 0;
};

// Stored decimals mark a missing value with the largest decimal; a picture shows it as 0.
b_real shown(b_real v) {
#if defined(OVRIN_BASIC_BCD)
    if (v == 9.999999999999E384DD) return 0;
#endif
    return v;
}

Item listItem(char letter, void const* p) {
    Item it;
    if (!p) return it;
    switch (letter) {
    case 'd':
        it.kind = Item::REAL;
        it.real = shown(static_cast<CDfp const*>(p)->v);
        break;
    case 'i':
        it.kind = Item::INTEGER;
        it.integer = static_cast<CInt16 const*>(p)->v;
        break;
    case 'l':
        it.kind = Item::INTEGER;
        it.integer = static_cast<CInt32 const*>(p)->v;
        break;
    case 's': {
        auto const* s = static_cast<CBString const*>(p);
        it.kind = Item::TEXT;
        it.text = s->data();
        it.length = size_t(s->size());
        break;
    }
    default: break;
    }
    return it;
}

// The items up to the first p (or the end), and the print end: the p's argument, 2 after an
// IoList unless the documented separator rule is on, else none.
struct Items {
    std::vector<Item> list;
    int end = PE_NONE;

    Items(char const* desc, va_list ap) {
        bool listed = false;
        char const* p = desc ? desc : "";
        for (; *p && *p != 'p'; ++p) {
            Item it;
            switch (*p) {
            case 'd':
                it.kind = Item::REAL;
                it.real = shown(va_arg(ap, CDfp).v);
                break;
            case 'i':
                it.kind = Item::INTEGER;
                it.integer = int16_t(va_arg(ap, int));
                break;
            case 'l':
                it.kind = Item::INTEGER;
                it.integer = int32_t(va_arg(ap, int));
                break;
            case 's': {
                auto const* s = va_arg(ap, CBString const*);
                it.kind = Item::TEXT;
                if (s) {
                    it.text = s->data();
                    it.length = size_t(s->size());
                }
                break;
            }
            case 'z': {
                char const* z = va_arg(ap, char const*);
                it.kind = Item::TEXT;
                it.text = z;
                it.length = z ? std::strlen(z) : 0;
                break;
            }
            case 'r': {
                auto const* l = va_arg(ap, IoList const*);
                listed = true;
                if (l && l->szDesc)
                    for (size_t i = 0; l->szDesc[i]; ++i) list.push_back(listItem(l->szDesc[i], l->ppVars[i]));
                continue;
            }
            default:
                // Letters a field cannot take (c, t, TAB and the rest) still hold their argument.
                (void)va_arg(ap, void*);
                break;
            }
            list.push_back(it);
        }
        if (*p == 'p') end = va_arg(ap, int);
        if (listed && !b_bConformToDoc) end = PE_LINE;
    }
};

// Where the pieces of the layout go. Direct: to a text channel as they come. Text: a quote-mode
// text channel, whose layout becomes one field: gathered here, in the program's set, and written
// by the block writer, which converts and quotes it once. Record: the record buffer of a keyed or
// numbered channel, converted as it comes; in quote mode quoted as one field at the end.
class Output {
public:
    enum Path { DIRECT, TEXT, RECORD };

    Output(OVFILE* f, bool record) : f_(f) {
        quote_ = (f->iFlags & FL_QUOTE) != 0;
        path_ = record ? RECORD : quote_ ? TEXT : DIRECT;
        terminal_ = path_ != RECORD && b_ConsoleTerminal(f);
        if (path_ == RECORD) lineStart_ = f->iWritePos;
    }

    void Piece(char const* s, size_t n) {
        switch (path_) {
        case DIRECT:
            if (n) _FPrintBlock(f_, s, n, PE_NONE);
            break;
        case TEXT: line_.append(s, n); break;
        case RECORD:
            for (size_t i = 0; i < n; ++i) _BPrintChar(f_, static_cast<unsigned char>(s[i]), false);
            break;
        }
    }

    void Blanks(size_t n) {
        if (path_ != DIRECT) {
            for (size_t i = 0; i < n; ++i) Piece(" ", 1);
            return;
        }
        for (size_t i = 0; i < n; ++i) {
            if (terminal_) {
                TermPut(' ');
            } else {
                _FPutc(' ', f_);
                ++f_->iWritePos;
            }
        }
    }

    // The line end between two runs of the format.
    void LineEnd() {
        switch (path_) {
        case DIRECT: _FPrintEnd(f_, PE_LINE, terminal_, false); break;
        case TEXT:
            // Each line of the layout is a field of its own, ahead of its line end.
            flushField();
            _FPrintEnd(f_, PE_LINE, terminal_, true);
            break;
        case RECORD:
            quoteLine();
            _BPrintEnd(f_, PE_LINE);
            lineStart_ = f_->iWritePos;
            break;
        }
    }

    void Finish(int end) {
        bool asaLine = (f_->iFlags & FL_ASA) && end == PE_LINE;
        switch (path_) {
        case DIRECT:
            if (asaLine) {
                f_->bEor = true;
            } else {
                if (end != PE_NONE) _FPrintEnd(f_, end, terminal_, false);
                f_->bEor = false;
            }
            break;
        case TEXT:
            flushField();
            f_->bEor = asaLine;
            break;
        case RECORD: quoteLine(); break;
        }
    }

private:
    void flushField() {
        _FPrintBlock(f_, line_.data(), line_.size(), PE_NONE);
        line_.clear();
    }

    // In quote mode the line assembled in the record is put back as one field, quoted when it
    // needs it; its bytes were converted when they came.
    void quoteLine() {
        if (!quote_) return;
        int from = lineStart_;
        int to = f_->iWritePos;
        if (to <= from) return;
        std::string text(reinterpret_cast<char const*>(f_->pData) + from, size_t(to - from));
        f_->iWritePos = from;
        bool quoted = b_NeedsQuotes(text.data(), text.size());
        if (!quoted) {
            _BPrintRaw(f_, text.data(), text.size());
            return;
        }
        _BPrintRaw(f_, "\"", 1);
        for (char c : text) {
            _BPrintRaw(f_, &c, 1);
            if (c == '"') _BPrintRaw(f_, &c, 1);
        }
        _BPrintRaw(f_, "\"", 1);
    }

    OVFILE* f_;
    Path path_;
    bool quote_ = false;
    bool terminal_ = false;
    int lineStart_ = 0;
    std::string line_;
};

enum FieldKind { LEFT, RIGHT, CENTRE, EXTENDED, ONE };

void stringField(Output& out, FieldKind kind, size_t width, Item const& it) {
    if (it.kind == Item::NONE) return;
    if (it.kind != Item::TEXT) {
        // A number in a string field: its PRINT form behind a mark.
        CBString t = it.kind == Item::REAL ? b_PrintText(it.real, false) : b_PrintText(it.integer, false);
        std::string s = "% ";
        s.append(t.data(), size_t(t.size()));
        out.Piece(s.data(), s.size());
        return;
    }
    char const* s = it.text ? it.text : "";
    size_t n = it.text ? it.length : 0;
    switch (kind) {
    case EXTENDED: out.Piece(s, n); return;
    case ONE:
        // An empty string fills the place with a blank, as the other fields pad.
        if (n) out.Piece(s, 1);
        else out.Blanks(1);
        return;
    default: break;
    }
    if (n >= width) {
        out.Piece(s, width);
        return;
    }
    size_t pad = width - n;
    size_t before = kind == RIGHT ? pad : kind == CENTRE ? pad / 2 : 0;
    out.Blanks(before);
    out.Piece(s, n);
    out.Blanks(pad - before);
}

void numericField(Output& out, using_format& field, Item const& it) {
    b_real v;
    switch (it.kind) {
    case Item::REAL: v = it.real; break;
    case Item::INTEGER: v = b_real(it.integer); break;
    default: return;  // a string in a numeric field is taken and not written
    }
    CBString text;
    b_Format(&text, &field, v);
    out.Piece(text.data(), size_t(text.size()));
}

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

}  // namespace

void _PrintUsing(OVFILE* f, char const* fmt, size_t fmtLength, char const* desc, va_list ap, bool record) {
    Items items(desc, ap);
    Output out(f, record);
    char const* begin = fmt ? fmt : "";
    char const* end = begin + (fmt ? fmtLength : 0);
    size_t next = 0;
    std::vector<Item> const& list = items.list;
    if (!list.empty() && begin != end) {
        for (;;) {
            bool took = false;
            bool stopped = false;
            for (char const* p = begin; p < end && !stopped;) {
                char c = *p;
                FieldKind kind = ONE;
                size_t width = 1;
                char const* after = p + 1;
                using_format field{};
                bool numeric = false;
                if (c == '!') {
                    kind = ONE;
                } else if (c == '\\') {
                    char const* close = static_cast<char const*>(std::memchr(p + 1, '\\', size_t(end - p - 1)));
                    // A field left open reaches to the end of the format, as wide as if closed there.
                    width = close ? size_t(close - p + 1) : size_t(end - p + 1);
                    after = close ? close + 1 : end;
                    kind = LEFT;
                } else if (c == kApostrophe) {
                    char run = p + 1 < end ? upper(p[1]) : 0;
                    if (run == 'L' || run == 'R' || run == 'C' || run == 'E') {
                        char const* q = p + 1;
                        while (q < end && upper(*q) == run) ++q;
                        width = size_t(q - p);
                        after = q;
                        kind = run == 'L' ? LEFT : run == 'R' ? RIGHT : run == 'C' ? CENTRE : EXTENDED;
                    }
                } else if (std::strchr("#$*9Zz", c) && c) {
                    char const* q = p;
                    if (b_DecodeFormat(&q, &field) && q > p && q <= end) {
                        numeric = true;
                        after = q;
                    } else {
                        out.Piece(p, 1);
                        ++p;
                        continue;
                    }
                } else {
                    out.Piece(p, 1);
                    ++p;
                    continue;
                }
                if (next == list.size()) {
                    stopped = true;
                    break;
                }
                Item const& it = list[next++];
                took = true;
                if (numeric) numericField(out, field, it);
                else stringField(out, kind, width, it);
                p = after;
            }
            if (stopped || next == list.size()) break;
            // Items remain at the end of the format: a format with fields is used again on a new
            // line; one without any takes no item, and they are dropped.
            if (!took) break;
            out.LineEnd();
        }
    }
    out.Finish(items.end);
}

// ---------------------------------------------------------------- statements

namespace {

void usingStatement(int ch, char const* fmt, size_t fmtLength, char const* desc, va_list args) {
    b_FileFrameV(ch, args, [&](va_list ap) {
        b_CheckAll();
        OVFILE* f = b_CheckOpen(ch, ORGS_TEXT, ACC_WRITE);
        StatementScope scope(f);
        _PrintUsing(f, fmt, fmtLength, desc, ap, false);
        scope.End();
    });
}

size_t lengthOf(char const* fmt) { return fmt ? std::strlen(fmt) : 0; }

}  // namespace

#define OVRIN_VARIADIC(last, ...) \
    va_list args;                 \
    va_start(args, last);         \
    __VA_ARGS__;                  \
    va_end(args)

void PrintUsing(char const* fmt, char const* desc, ...) {
    OVRIN_VARIADIC(desc, usingStatement(0, fmt, lengthOf(fmt), desc, args));
}
void PrintUsing(int ch, char const* fmt, char const* desc, ...) {
    OVRIN_VARIADIC(desc, usingStatement(ch, fmt, lengthOf(fmt), desc, args));
}
void PrintUsing(CBString const* fmt, char const* desc, ...) {
    OVRIN_VARIADIC(desc, usingStatement(0, fmt ? fmt->data() : "", fmt ? size_t(fmt->size()) : 0, desc, args));
}
void PrintUsing(int ch, CBString const* fmt, char const* desc, ...) {
    OVRIN_VARIADIC(desc, usingStatement(ch, fmt ? fmt->data() : "", fmt ? size_t(fmt->size()) : 0, desc, args));
}

#undef OVRIN_VARIADIC

// ---------------------------------------------------------------- LINPUT USING

CBString _LinputUsing(bool keep, CBString const& text, int pos, CBString const* prompt) {
    CBString result;
    b_FileFrame(0, [&] {
        b_CheckAll();
        result = keep ? text : CBString();
        OVFILE* f = FileMngr && FileMngr->iChannels > 0 ? &FileMngr->vFiles[0] : nullptr;
        if (prompt && !prompt->empty()) TermWrite(prompt->c_str(), prompt->length());
        CBString const& input = Ovrin->sPrompt;
        if (!input.empty()) {
            if (f && b_ConsoleTerminal(f)) {
                TermWrite(input.c_str(), input.length());
            } else if (f) {
                CBString shown = t_strconvout(f, input);
                CStorage* d = FileMngr->Driver(f->iOutDriver ? f->iOutDriver : f->iDriver);
                if (d) d->Write(shown.data(), size_t(shown.size()), 1, f);
            }
        }
        bool one = !keep && text.length() > 0 && text.data()[0] == '!';
        b_ConEdit(keep, result, pos != 0 ? pos : 1, text.length(), one);
    });
    return result;
}

void LinputUsing(char const* fmt, CBString* var) {
    CBString r = _LinputUsing(false, CBString(fmt ? fmt : ""), 1, nullptr);
    if (var) *var = r;
}

void LinputUsing(CBString const* prompt, char const* fmt, CBString* var, CInt32 pos) {
    CBString r = _LinputUsing(false, CBString(fmt ? fmt : ""), pos.v, prompt);
    if (var) *var = r;
}

void LinputUsing(char const* prompt, char const* fmt, CBString* var, CInt32 pos) {
    CBString p(prompt ? prompt : "");
    LinputUsing(&p, fmt, var, pos);
}

void LinputUsing(CBString const* text, CBString* var) {
    CBString r = _LinputUsing(true, text ? *text : CBString(), 1, nullptr);
    if (var) *var = r;
}

void LinputUsing(CBString const* prompt, CBString const* text, CBString* var, CInt32 pos) {
    CBString r = _LinputUsing(true, text ? *text : CBString(), pos.v, prompt);
    if (var) *var = r;
}

void LinputUsing(char const* prompt, CBString const* text, CBString* var, CInt32 pos) {
    CBString p(prompt ? prompt : "");
    LinputUsing(&p, text, var, pos);
}

}  // namespace ovrin
