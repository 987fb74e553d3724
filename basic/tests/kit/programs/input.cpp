// Text input: INPUT, MAT INPUT, LINPUT, GET and UNGET on fixture files and the console. One
// scenario per first argument; basic/tests/input_test.cpp checks what each reports.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/scr.h"
#include "basic/files/channel.h"
#include "basic/files/input.h"
#include "basic/files/print.h"
#include "basic/matrix.h"
#include "basic/tests/kit/kit.h"
#include "basic/tests/kit/trapped.h"
#include "basic/tests/kit/typerec.h"
#include "core/channel.h"
#include "core/filemngr.h"
#include "wman/stack.h"

using namespace ovrin;
using kit::Arg;
using kit::Say;

namespace {

// The statement is passed as variable arguments so that commas in its call survive. The error
// number is caught and printed, and the scenario continues with its next line.
#define TRY(what, ch, ...)                                 \
    do {                                                   \
        int e_ = ::kit::Trapped(ch, [&] { __VA_ARGS__; }); \
        Say("%s ERR=%d\r", what, e_);                      \
    } while (0)

// Binary mode and an explicit size keep every byte as given, including CR and NUL.
void fixture(const char* name, std::string const& bytes) {
    FILE* fp = std::fopen(name, "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), fp);
    std::fclose(fp);
}

std::string num(b_real v) { return b_RealToText(v).c_str(); }

// Bytes outside the printable ASCII shown as \xNN.
std::string shown(CBString const& s) {
    std::string out;
    for (int i = 0; i < s.length(); ++i) {
        // Without the cast a byte from 0x80 up could be negative, and %02X would print it
        // sign-extended.
        auto c = static_cast<unsigned char>(s.data()[i]);
        char h[8];
        // The backslash is escaped as well, so \x in the output always means an escaped byte.
        if (c >= 32 && c < 127 && c != '\\') out.push_back(char(c));
        else std::snprintf(h, sizeof h, "\\x%02X", c), out += h;
    }
    return out;
}

int fields(int ch) { return t_Fields(GetFile(ch)); }

// INPUT #1 from a file holding one line.
template <class F>
void fromLine(const char* name, std::string const& line, unsigned flags, F body) {
    // The channel is always 1, so the bodies must use 1, and it is closed again for the next case.
    // An error in a body is not trapped here.
    std::string path = std::string(name) + ".txt";
    fixture(path.c_str(), line);
    Open(1, path.c_str(), ORG_STREAM, ACC_READ, flags);
    body();
    Close(1);
}

// The variables are shared by the cases below and keep their values between them. A case that
// shows what INPUT does to a variable without data presets it first.
void table() {
    CBString a, b;
    CDfp d, e, g;
    CInt16 i;
    CInt32 l;
    fromLine("fields", "\"a,b\",12.5,7\n", FL_NL_LF, [&] {
        // One descriptor letter goes with each pointer: s for a string, d for a decimal, i for 16
        // bits and l for 32. They must agree in number and order, because the compiler cannot
        // check them.
        Input(1, "sdi", &a, &d, &i);
        Say("fields [%s] %s %d items=%d\r", a.c_str(), num(d.v).c_str(), i.v, fields(1));
    });
    fromLine("short", "1,2\n", FL_NL_LF, [&] {
        // The line has two values for three variables. The preset 9 shows whether INPUT touches
        // the third.
        g = CDfp(9);
        Input(1, "ddd", &d, &e, &g);
        Say("short %s %s %s items=%d\r", num(d.v).c_str(), num(e.v).c_str(), num(g.v).c_str(), fields(1));
    });
    fromLine("leading", ",x\n", FL_NL_LF, [&] {
        Input(1, "ss", &a, &b);
        Say("leading [%s] [%s]\r", a.c_str(), b.c_str());
    });
    fromLine("doubled", "\"ab\"\"cd,ef\n", FL_NL_LF, [&] {
        Input(1, "ss", &a, &b);
        Say("doubled [%s] [%s]\r", a.c_str(), b.c_str());
    });
    fromLine("unclosed", "\"abc,def\n", FL_NL_LF, [&] {
        Input(1, "ss", &a, &b);
        Say("unclosed [%s] [%s] items=%d\r", a.c_str(), b.c_str(), fields(1));
    });
    fromLine("integers", "70000,4294967297,-3.9, 12x\n", FL_NL_LF, [&] {
        CInt16 i2;
        CInt32 l2;
        // 70000 is beyond 16 bits and 4294967297 is 2^32 + 1, beyond 32. The other two items have
        // a fraction, and a leading blank with a trailing letter.
        Input(1, "ilil", &i, &l, &i2, &l2);
        Say("integers %d %d %d %d\r", i.v, l.v, i2.v, l2.v);
    });
    OptionComma();
    // Both settings are global and hold until they are reset after this case. The next line
    // separates its values with commas and relies on that.
    b_bConformToDoc = true;
    fromLine("comma", "1,5;2.5\n", FL_NL_LF, [&] {
        Input(1, "dd", &d, &e);
        Say("comma %s %s items=%d\r", num(d.v).c_str(), num(e.v).c_str(), fields(1));
    });
    b_bConformToDoc = false;
    OptionNocomma();
    fromLine("mat", "1,2,3,4,5,6\n", FL_NL_LF, [&] {
        CDfpMatrix m(2, 3);
        // Six values for a 2 by 3 matrix, printed row by row with indexes from 1, so the order of
        // filling can be seen.
        MatInput(1, "D", &m, 0, 0);
        Say("mat %s %s %s / %s %s %s items=%d\r", num(m(1, 1).v).c_str(), num(m(1, 2).v).c_str(),
            num(m(1, 3).v).c_str(), num(m(2, 1).v).c_str(), num(m(2, 2).v).c_str(), num(m(2, 3).v).c_str(),
            fields(1));
    });
    fromLine("list", "5,abc,2.25\n", FL_NL_LF, [&] {
        IoList list;
        // The list has four entries and the line three items. The output leaves out d, the entry
        // under X.
        Iolist(&list, "lXsd", &l, &d, &a, &e);
        Input(1, "r", &list);
        Say("list %d [%s] %s items=%d\r", l.v, a.c_str(), num(e.v).c_str(), fields(1));
    });
    fromLine("end", "x,1\n", FL_NL_LF, [&] {
        Input(1, "sd", &a, &d);
        // The first INPUT took the only line. Presets before the second one show what reading at
        // the end does to the variables.
        a = "old";
        d = CDfp(5);
        Input(1, "sd", &a, &d);
        Say("end [%s] %s eof=%d\r", a.c_str(), num(d.v).c_str(), Eof(1));
    });
    fromLine("type", "Ann,7,1.5,-2,10,20,30,40,50,,\n", FL_NL_LF, [&] {
        kit::TypeRec r;
        // The line ends in two commas, so it closes with empty items and the record's last values
        // come from those.
        Input(1, "t", r.rows);
        Say("type %s %d %s %d %s %s %s %d %d %d skipped=%d items=%d\r", r.name.c_str(), r.count.v, num(r.x.v).c_str(),
            r.y.v, num(r.arr(1).v).c_str(), num(r.arr(2).v).c_str(), num(r.arr(3).v).c_str(), r.elem[0].v, r.elem[1].v,
            r.elem[2].v, r.ignored.v, fields(1));
    });
    fromLine("types", "5,6\n", FL_NL_LF, [&] {
        kit::TypeRec r;
        // Starts at row 5 of the record's description instead of its beginning. Two values are
        // there for the three elements printed.
        MatInput(1, "T", &r.rows[5], 0, 0);
        Say("types %d %d %d items=%d\r", r.elem[0].v, r.elem[1].v, r.elem[2].v, fields(1));
    });
    std::string longLine(10000, 'w');
    fromLine("long", longLine + "\n", FL_NL_LF, [&] {
        Input(1, "s", &a);
        // The length is enough to show a cut: 10000 when the whole line arrives.
        Say("long %d\r", a.length());
    });

    // LINPUT: line ends by mode, a NUL, the UTF-8 set, an empty file.
    const std::string ends = "a\rb\nc\r\n";
    // Splitting the same bytes at LF alone gives a\rb and c\r, at CR alone a, b\nc and a last \n,
    // and at the pair a\rb\nc as one line.
    for (auto [name, mode] : {std::pair<const char*, unsigned>{"LF", FL_NL_LF}, {"CR", FL_NL_CR}, {"CRLF", FL_NL_CRLF}}) {
        // The init capture is needed because a structured binding cannot be captured directly
        // before C++20.
        fromLine("ends", ends, mode, [&, name = name] {
            std::string got;
            for (int n = 0; n < 4; ++n) {
                Linput(1, &a);
                // Tested after the read and before the append, so whatever a read at the end
                // delivers is left out. The limit of four reads stops the loop even if the flag
                // never comes.
                if (Eof(1)) break;
                got += "[" + shown(a) + "]";
            }
            Say("ends %s %s\r", name, got.c_str());
        });
    }
    // The length is given because a plain literal would end at the NUL: two letters, NUL, two
    // letters and LF make 6. In the output %s stops at a NUL, too.
    fromLine("nul", std::string("ab\0cd\n", 6), FL_NL_LF, [&] {
        Linput(1, &a);
        Linput(1, &b);
        Say("nul [%s] [%s]\r", a.c_str(), b.c_str());
    });
    // One valid two-byte character, then FF, which never occurs in UTF-8, then ED A0 80, the
    // encoding of a surrogate, which UTF-8 forbids. The last is read with INPUT instead of LINPUT.
    fromLine("utf8", "\xC3\xA4x\n\xFFy\n\xED\xA0\x80z\n", FL_NL_LF | 0x400, [&] {
        Linput(1, &a);
        Say("utf8 [%s]\r", shown(a).c_str());
        Linput(1, &a);
        Say("utf8 bad [%s]\r", shown(a).c_str());
        Input(1, "s", &a);
        Say("utf8 surrogate [%s]\r", shown(a).c_str());
    });
    fromLine("empty", "", FL_NL_LF, [&] {
        a = "x";
        Linput(1, &a);
        Say("empty [%s] eof=%d\r", a.c_str(), Eof(1));
    });

    // GET and UNGET.
    fromLine("get", "xyzw", FL_NL_LF, [&] {
        CBString s, t;
        // Takes three of the four characters, so only w is left in the file for the steps below.
        Get(1, "dis", &d, &i, &s);
        Say("get %s %d [%s]\r", num(d.v).c_str(), i.v, s.c_str());
        CBString q("q"), none;
        // Pushes back two empty texts, one as a string variable and one as a C string, which
        // should add nothing to read.
        Unget(1, "sz", &none, "");
        Unget(1, "s", &q);
        // Two characters are waiting, the q pushed back and the w from the file. Reading both
        // leaves nothing for the GET after this one.
        Get(1, "ss", &s, &t);
        Say("unget [%s] [%s]\r", s.c_str(), t.c_str());
        Get(1, "l", &l);
        Say("get end %d eof=%d\r", l.v, Eof(1));
    });
    Say("table done\r");
}

void bad() {
    fixture("w.txt", "x\n");
    Open(2, "w.txt", ORG_STREAM, ACC_WRITE, FL_NL_LF);
    CBString a;
    // The channel is open for writing only, so both reads should fail. Trapping the first lets the
    // second run.
    TRY("write-only", 2, Input(2, "s", &a));
    TRY("linput write-only", 2, Linput(2, &a));
    Close(2);
}

void badLetter() {
    fixture("l.txt", "1,2\n");
    Open(1, "l.txt", ORG_STREAM, ACC_READ, FL_NL_LF);
    std::string desc = Arg(2);
    for (char& c : desc) c = char(std::tolower(c));
    CInt32 l;
    // Two pointers allow a descriptor of two letters. The line below is printed only if INPUT
    // accepts it and returns.
    Input(1, desc.c_str(), &l, &l);
    Say("not reached\r");
}

// The console on a pseudo-terminal.
void console() {
    CBString a;
    CDfp d;
    Input("sd", &a, &d);
    Say("got [%s] %s\r", a.c_str(), num(d.v).c_str());
    Linput("Name: ", &a);
    Say("name [%s]\r", a.c_str());
    t_bStackShow = false;
    // The stacked text answers the next INPUT in place of typing, and its newline ends the entry.
    t_StackWrite("stacked,4\n");
    Input("sd", &a, &d);
    Say("stack [%s] %s\r", a.c_str(), num(d.v).c_str());
    // The preset -1 shows whether a GET without a waiting key changes the variable.
    CInt32 l(-1);
    Get("l", &l);
    Say("no key %d status=%d\r", l.v, GetFile(0)->iStatus);
}

// LINPUT from the command KIT_CMD behind a channel, line by line until its end: what each LINPUT
// handed the program (its length and first bytes) and the end-of-file flag.
void fromCommand() {
    // KIT_CMD must be set, because getenv gives a null pointer otherwise.
    Open(1, std::getenv("KIT_CMD"), ORG_PIPE, ACC_READ, 64);  // LF ends a line
    Say("reading\r");
    CBString s;
    for (;;) {
        Linput(1, &s);
        // Reported before the end is tested, so the read that meets the end is shown too, unlike
        // in the line-end cases of table().
        Say("line %d [%.8s] eof=%d\r", s.length(), s.c_str(), Eof(1));
        if (Eof(1)) break;
    }
    Close(1);
}

void vMAIN() {
    KIT_PROC("MAIN");
    std::string what = Arg(1);
    if (what == "TABLE") table();
    else if (what == "BAD") bad();
    else if (what == "LETTER") badLetter();
    else if (what == "CONSOLE") console();
    else if (what == "COMMAND") fromCommand();
    // Follows every scenario that returns, and is the only output for an unknown argument.
    Say("end\r");
    KIT_RETURN();
}

}  // namespace

KIT_MAIN(.source = "input.b", .mainProc = vMAIN)
