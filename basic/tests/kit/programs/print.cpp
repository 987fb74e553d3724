// Text output: PRINT, MAT PRINT, PUT and PRINTF on files, the console and a full file system.
// Each case of the table scenario writes its own file <case>.txt; basic/tests/print_test.cpp
// compares the bytes. Other scenarios are picked by the first argument.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "base/scr.h"
#include "basic/files/channel.h"
#include "basic/files/print.h"
#include "basic/matrix.h"
#include "basic/files/using.h"
#include "basic/tests/kit/kit.h"
#include "basic/tests/kit/trapped.h"
#include "basic/tests/kit/typerec.h"
#include "core/filemngr.h"

using namespace ovrin;
using kit::Arg;
using kit::Say;

namespace {

// The statement comes last and as __VA_ARGS__ because it contains commas of its own. It runs
// inside the lambda before Say is called, so last(ch) reads the channel's error as that statement
// left it.
#define TRY(what, ch, ...)                                 \
    do {                                                   \
        int e_ = ::kit::Trapped(ch, [&] { __VA_ARGS__; }); \
        Say("%s ERR=%d last=%d\r", what, e_, last(ch));    \
    } while (0)

// Reads the channel table directly, without asking whether the channel is open, so bad() can use
// it after Close. The caller must pass a valid channel number.
int last(int ch) { return FileMngr->vFiles[size_t(ch)].iLastError; }

constexpr unsigned kLF = FL_NL_LF;
constexpr int kZone = PE_ZONE;
constexpr int kLine = PE_LINE;

// Opens <name>.txt for writing on channel 1, runs the case and closes it.
template <class F>
void file(const char* name, unsigned flags, F body) {
    std::string path = std::string(name) + ".txt";
    // The cases share channel 1, so a body prints on 1 and leaves closing to this function. If it
    // stayed open, the next case would find its channel in use.
    Open(1, path.c_str(), ORG_STREAM, ACC_WRITE, flags);
    body();
    Close(1);
}

// Print takes its arguments by a description with a letter for each: l an int, s the address of a
// CBString, z a C text, d a CDfp and p a position code such as kZone or kLine. The arguments must
// follow the letters in number and type.
void table() {
    CBString ab("AB"), c("C"), s21("123456789012345678901"), empty;
    file("numbers", kLF, [] { Print(1, "llp", 5, -5, kLine); });
    file("numbersq", kLF | FL_QUOTE, [] { Print(1, "llp", 5, -5, kLine); });
    file("zones", kLF, [&] { Print(1, "spsp", &ab, kZone, &c, kLine); });
    file("zone21", kLF, [&] { Print(1, "spsp", &s21, kZone, &c, kLine); });
    file("quoted", kLF | FL_QUOTE, [&] {
        CBString comma("a,b"), mark("x\"y"), blanks("a  b");
        Print(1, "spspspspsp", &comma, kZone, &mark, kZone, &ab, kZone, &empty, kZone, &blanks, kLine);
    });
    // Two global settings are combined here. conformq and conform run with both OPTION COMMA and
    // b_bConformToDoc on, and comma runs with OPTION COMMA alone. Moving a case across one of
    // these lines changes its bytes.
    OptionComma();
    b_bConformToDoc = true;
    file("conformq", kLF | FL_QUOTE, [&] { Print(1, "spsp", &ab, kZone, &c, kLine); });
    file("conform", kLF, [&] { Print(1, "dp", CDfp(B_REAL(1.5)), kLine); });
    b_bConformToDoc = false;
    file("comma", kLF | FL_QUOTE, [&] { Print(1, "spsp", &ab, kZone, &c, kLine); });
    OptionNocomma();
    // The same text, with a CR inside it, goes through the three line end modes, so the files show
    // what becomes of the inner CR as well as of the line end.
    CBString cr("a\rb");
    file("crlf", FL_NL_CRLF, [&] { Print(1, "sp", &cr, kLine); });
    file("lf", kLF, [&] { Print(1, "sp", &cr, kLine); });
    file("cr", FL_NL_CR, [&] { Print(1, "sp", &cr, kLine); });
    // In ASA files the first character is carriage control: blank for single spacing, 1 for a new
    // page, 0 for double spacing and + for printing over the line before. The last call has no
    // text and so no such character.
    file("asa", kLF | FL_ASA, [] {
        Print(1, "zp", " FIRST", kLine);
        Print(1, "zp", "1TITLE", kLine);
        Print(1, "zp", "0X", kLine);
        Print(1, "zp", "+X", kLine);
        Print(1, "p", kLine);
    });
    file("asaff", kLF | FL_ASA, [] {
        // The form feed is the text's last byte; what lies after it in memory is not looked at.
        char text[] = {' ', 'A', '\f', 'Z', 0};
        CBString s(text, 3);
        Print(1, "s", &s);
    });
    // The columns cover a move forward, to 10 after "abcd", a move back, to 3, and a number that
    // is no column, -1.
    file("tab", kLF, [] { Print(1, "z\tz\tz\tzp", "abcd", 10, "X", 3, "Y", -1, "Z", kLine); });
    // 321 is 256 + 65, so its low byte is the same as that of the 65 before it.
    file("put", kLF, [] { Put(1, "lldiz", 65, 321, CDfp(B_REAL(66.7)), 67, "DE"); });
    file("utf8", kLF | 0x400, [] { Print(1, "zp", "\xC1", kLine); });
    file("forms", kLF, [] {
        for (b_real v : {B_REAL(0.0), B_REAL(-0.5), B_REAL(1E15), B_REAL(1E-5), B_REAL(123456789012345.0),
                         B_REAL(-123456789012345.0)})
            Print(1, "dp", CDfp(v), kLine);
    });
    file("formsq", kLF | FL_QUOTE, [] {
        for (b_real v : {B_REAL(123456789012345.0), B_REAL(0.5)}) Print(1, "dp", CDfp(v), kLine);
    });
    IoList list;
    CDfp ld(B_REAL(1.5));
    CBString ls("abc");
    Iolist(&list, "dXs", &ld, &ld, &ls);
    file("iolist", kLF, [&] { Print(1, "rpzp", &list, kZone, "after", kLine); });
    // The same list is printed a second time with this flag as the sole difference, so iolist and
    // iolistdoc can be compared directly.
    b_bConformToDoc = true;
    file("iolistdoc", kLF, [&] { Print(1, "rpzp", &list, kZone, "after", kLine); });
    b_bConformToDoc = false;
    kit::TypeRec rec;
    file("type", kLF, [&] { Print(1, "tp", rec.rows, kLine); });
    CInt16Matrix three(3);
    for (int k = 1; k <= 3; ++k) three(k) = CInt16(k * 10);
    CDfpMatrix grid(2, 3);
    // Subscripts start at 1 and the value tells the place: 23 is row 2, column 3. A wrong order of
    // printing can be read off the file.
    for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 3; ++j) grid(i, j) = CDfp(i * 10 + j);
    CBStringMatrix words(2);
    words(1) = "a b";
    words(2) = "c";
    file("mat", kLF, [&] {
        // Each letter here takes four arguments: the matrix, two numbers and a position code.
        MatPrint(1, "IDS", &three, 0, 0, kZone, &grid, 2, 2, kLine, &words, 0, 0, kZone);
        // The quote mode was the statement's only.
        CBString blanks("a  b");
        Print(1, "sp", &blanks, kLine);
        MatPrint(1, "T", &rec.rows[5], 0, 0, kLine);
        MatPrint(1, "T", &rec.rows[5], 1, 1, kLine);
    });
    Say("table done\r");
}

// These forms take no channel number and write to the console.
void console() {
    CBString s("text");
    Print("lpsp", 7, kZone, &s, kLine);
    Put("lz", 65, "B\r");
    CInt16Matrix three(3);
    for (int k = 1; k <= 3; ++k) three(k) = CInt16(k);
    MatPrint("I", &three, 0, 0, kZone);
    Printf("a\nb%d\n", 5);
    Print("zp", "end", kLine);
}

// The terminal layer's output and PRINT on the console taking turns, ending with PRINT and
// PRINT USING.
void turns() {
    // Two output paths write to the same console by turns. If one of them held its text back, the
    // lines would come out in another order than the numbers.
    for (int i = 1; i <= 3; ++i) {
        Say("say %d\r", i);
        Print("lpzp", i, kZone, "printed", kLine);
    }
    Say("last say\r");
    PrintUsing("##.#", "dp", CDfp(B_REAL(2.5)), kLine);
    Print("zp", "print after", kLine);
}

void bad() {
    // Opening for writing and closing again makes sure that ro.txt exists before it is opened for
    // reading.
    Open(2, "ro.txt", ORG_STREAM, ACC_WRITE, kLF);
    Close(2);
    Open(2, "ro.txt", ORG_STREAM, ACC_READ, kLF);
    TRY("read-only", 2, Print(2, "zp", "x", kLine));
    TRY("put read-only", 2, Put(2, "l", 65));
    Close(2);
    Create("keyed", ORG_KEYED, 40, 8);
    Open(2, "keyed", ORG_KEYED, ACC_READWRITE, 0);
    TRY("keyed", 2, Print(2, "zp", "x", kLine));
    Close(2);
    TRY("closed", 2, Print(2, "zp", "x", kLine));
    file("bigtab", kLF, [] { Print(1, "\tzp", 100000, "done", kLine); });
    // One MiB of text with a CR after the first 1000 bytes, so the long output also has to deal
    // with a line break inside it.
    std::string mb(1 << 20, 'm');
    mb[1000] = '\r';
    CBString big(mb.c_str());
    file("big", kLF, [&] { Print(1, "sp", &big, kLine); });
    Say("bad done\r");
}

void badLetter() {
    std::string desc = Arg(2);
    // The argument is lowered for PRINT and PUT, whose letters are small. MAT PRINT takes capitals
    // and gets Arg(2) unchanged.
    for (char& ch : desc) ch = char(std::tolower(ch));
    Open(1, "letter.txt", ORG_STREAM, ACC_WRITE, kLF);
    if (Arg(3) == "PUT") Put(1, desc.c_str(), 1, 1);
    else if (Arg(3) == "MAT") MatPrint(1, Arg(2).c_str(), nullptr, 0, 0, 0);
    else Print(1, desc.c_str(), 1, 1);
    // This line in the output means that the letter was accepted, since a refused one is expected
    // to end the program.
    Say("not reached\r");
}

// Lines until the file system is full, then one more; MAT PRINT failing there leaves the
// channel's mode as it was.
void full() {
    std::string line(1000, 'f');
    CBString s(line.c_str());
    Open(1, "small/f.txt", ORG_STREAM, ACC_WRITE, kLF);
    int written = 0;
    // The limit keeps the loop finite, but it also means that the file system must hold less than
    // about 1 MB for the error to come up.
    for (int n = 0; n < 1000; ++n) {
        int e = kit::Trapped(1, [&] { Print(1, "sp", &s, kLine); });
        if (e) {
            Say("full after %d ERR=%d last=%d\r", written, e, last(1));
            break;
        }
        // Reached after a line without an error, so the count reported above leaves out the line
        // that failed.
        ++written;
    }
    CBStringMatrix many(50);
    many = s;
    TRY("mat", 1, MatPrint(1, "S", &many, 0, 0, kZone));
    // The channel was opened with kLF alone, so 1 here would mean that the failed MAT PRINT left
    // its quote mode switched on.
    Say("quote after=%d\r", (GetFile(1)->iFlags & FL_QUOTE) ? 1 : 0);
    Close(1);
}

void vMAIN() {
    KIT_PROC("MAIN");
    std::string what = Arg(1);
    if (what == "TABLE") table();
    else if (what == "CONSOLE") console();
    else if (what == "TURNS") turns();
    else if (what == "BAD") bad();
    else if (what == "LETTER") badLetter();
    else if (what == "FULL") full();
    // Printed for an unknown scenario as well, so it does not show that one ran.
    Say("end\r");
    KIT_RETURN();
}

}  // namespace

KIT_MAIN(.source = "print.b", .mainProc = vMAIN)
