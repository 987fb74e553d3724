// PRINT USING on files, pipes and the console, LINPUT USING on the console, and the text records
// of PRINT KEY, MAT PRINT KEY, PRINT KEY USING, INPUT KEY, MAT INPUT KEY and LINPUT KEY in keyed,
// direct and random files. The table scenario writes one file <case>.txt per case and the record
// scenarios report each record's bytes; basic/tests/using_test.cpp checks them.
#include <cstdio>
#include <string>

#include "base/scr.h"
#include "basic/files/channel.h"
#include "basic/files/input.h"
#include "basic/files/print.h"
#include "basic/files/raw.h"
#include "basic/files/textrec.h"
#include "basic/files/using.h"
#include "basic/matrix.h"
#include "basic/tests/kit/kit.h"
#include "basic/tests/kit/holdrecord.h"
#include "basic/tests/kit/trapped.h"
#include "basic/tests/kit/typerec.h"
#include "core/channel.h"
#include "core/filemngr.h"
#include "core/tests/holder.h"

using namespace ovrin;
using kit::Arg;
using kit::Say;

namespace {

// The statement comes in as variadic arguments so that its own commas survive the macro. It runs
// in a lambda that captures by reference, so a trapped read can still fill the caller's variables.
// The line printed carries the BASIC error number, or 0 when the statement ended normally.
#define TRY(what, ch, ...) Say("%s ERR=%d\r", what, ::kit::Trapped(ch, [&] { __VA_ARGS__; }))

constexpr unsigned kLF = FL_NL_LF;
// Each letter of a print statement's argument string pairs with one argument after it, in order: s
// takes a CBString's address, z a C string, d a CDfp, i and l whole numbers, r an IoList and p a
// print end such as these two. In "ssp", &abcdefg, &ab, kLine the p takes kLine.
constexpr int kZone = PE_ZONE;
constexpr int kLine = PE_LINE;

// Opens <name>.txt for writing on channel 1, runs the case and closes it.
template <class F>
void file(const char* name, unsigned flags, F body) {
    std::string path = std::string(name) + ".txt";
    Open(1, path.c_str(), ORG_STREAM, ACC_WRITE, flags);
    // The bodies name channel 1 themselves, so their number and the one opened here must agree.
    body();
    Close(1);
}

// The same through a pipe to cat.
template <class F>
void pipe(const char* name, unsigned flags, F body) {
    // The shell's redirection creates the same <name>.txt that file() would, so both kinds of case
    // are read back alike. The name goes into the command unquoted and must hold no blanks or
    // shell characters.
    std::string command = std::string("cat > ") + name + ".txt";
    Open(1, command.c_str(), ORG_PIPE, ACC_WRITE, flags);
    body();
    Close(1);
}

void table() {
    CBString abcdefg("ABCDEFG"), ab("AB"), xy("XY"), hello("Hello"), empty, q("Q");
    CBString fmt("'RRRR#.#");
    // One field and two strings: the second string can only be placed by going through the format
    // again. The rrr and three cases do the same.
    file("lll", kLF, [&] { PrintUsing(1, "'LLL|", "ssp", &abcdefg, &ab, kLine); });
    file("lower", kLF, [&] { PrintUsing(1, "'lLl|", "sp", &ab, kLine); });
    file("rrr", kLF, [&] { PrintUsing(1, "'RRR|", "ssp", &ab, &abcdefg, kLine); });
    file("ccc", kLF, [&] { PrintUsing(1, "'CCC|'CCCC|", "ssp", &ab, &ab, kLine); });
    file("eee", kLF, [&] { PrintUsing(1, "'E|", "sp", &abcdefg, kLine); });
    file("backslash", kLF, [&] { PrintUsing(1, "\\  \\|\\\\|", "ssp", &xy, &abcdefg, kLine); });
    // Left open, the field runs to the end of the format: "\ab" is a field of 4.
    file("open", kLF, [&] { PrintUsing(1, "[\\ab", "sp", &abcdefg, kLine); });
    file("bang", kLF, [&] { PrintUsing(1, "!|!|", "ssp", &hello, &empty, kLine); });
    // A lone apostrophe is a one-character field, so is one before another letter.
    file("apostrophe", kLF, [&] { PrintUsing(1, "'x'", "ssp", &hello, &q, kLine); });
    file("three", kLF, [&] {
        PrintUsing(1, "##.##", "dddp", CDfp(B_REAL(1.5)), CDfp(B_REAL(-2.25)), CDfp(B_REAL(30.125)), kLine);
    });
    file("nofields", kLF, [&] { PrintUsing(1, "abc", "dsp", CDfp(1), &ab, kLine); });
    // Both items meet a field of the other kind here, numbers in string fields; strnum below adds
    // a string in a numeric field.
    file("mismatch", kLF, [&] { PrintUsing(1, "\\     \\|'L|", "dlp", CDfp(B_REAL(1.5)), 5, kLine); });
    file("strnum", kLF, [&] { PrintUsing(1, "[##][##]", "sdp", &ab, CDfp(7), kLine); });
    file("integers", kLF, [&] { PrintUsing(1, "###,###|", "ilp", -12, 123456, kLine); });
    // Items run out before a field: the walk stops in front of it.
    file("runout", kLF, [&] { PrintUsing(1, "<##]-[##]", "dp", CDfp(3), kLine); });
    // Three statements build one line: the first ends with a zone, the second has no print end at
    // all, and only the third ends the line.
    file("zoneend", kLF, [&] {
        PrintUsing(1, "##", "dp", CDfp(1), kZone);
        PrintUsing(1, "##", "d", CDfp(2));
        PrintUsing(1, "##", "dp", CDfp(3), kLine);
    });
    file("emptyformat", kLF, [&] { PrintUsing(1, "", "dp", CDfp(5), kLine); });
    file("ponly", kLF, [&] { PrintUsing(1, "abc##", "p", kLine); });
    kit::TypeRec rec;
    file("typeletter", kLF, [&] { PrintUsing(1, "[##]", "tp", rec.rows, kLine); });
    // The format is passed as a CBString's address here, where the other cases pass a C string.
    file("bstring", kLF, [&] { PrintUsing(1, &fmt, "sdp", &ab, CDfp(B_REAL(0.25)), kLine); });
    IoList list;
    CDfp ld(B_REAL(1.5));
    CBString ls("abc");
    CInt16 li(-3);
    // The list is built from the addresses of these locals and printed by two cases, so they are
    // declared at function level and not inside a body.
    Iolist(&list, "dXsi", &ld, &ld, &ls, &li);
    // An IoList ends its line whatever print end follows, unless the documented rule is on.
    file("iolist", kLF, [&] { PrintUsing(1, "#.#[!]'LL[##]", "rp", &list, kZone); });
    // This switch is global. It is cleared straight after the one case that needs it, or the cases
    // that follow would run under the other rule too.
    b_bConformToDoc = true;
    file("iolistdoc", kLF, [&] { PrintUsing(1, "#.#[!]'LL[##]", "rp", &list, kZone); });
    b_bConformToDoc = false;
    file("crlf", FL_NL_CRLF, [&] { PrintUsing(1, "<'L>", "sssp", &ab, &xy, &q, kLine); });
    // ASA: the line end waits for the next line's carriage control.
    file("asa", kLF | FL_ASA, [&] {
        PrintUsing(1, " ##", "dp", CDfp(1), kLine);
        PrintUsing(1, "1##", "dp", CDfp(2), kLine);
    });
    file("quote", kLF | FL_QUOTE, [&] {
        CBString ab2("a b");
        PrintUsing(1, "'LLLL|", "sp", &ab2, kLine);
        PrintUsing(1, "x##", "dp", CDfp(5), kLine);
    });
    file("quotereuse", kLF | FL_QUOTE, [&] { PrintUsing(1, "'LL", "ssp", &ab, &q, kLine); });
    // The column of the line goes on after the text.
    file("column", kLF, [&] {
        PrintUsing(1, "'LLL", "s", &ab);
        Print(1, "zpzp", "x", kZone, "y", kLine);
    });
    // A comma, which INPUT takes as a separator, stands in the middle of 3000 bytes, so quote mode
    // meets a long text with something in it to quote.
    std::string big(3000, 'b');
    big[1500] = ',';
    CBString bigText(big.c_str());
    pipe("pipequote", kLF | FL_QUOTE, [&] { PrintUsing(1, "'E", "sp", &bigText, kLine); });
    pipe("pipe", kLF, [&] { PrintUsing(1, "##.#-'RR", "dsp", CDfp(B_REAL(9.25)), &ab, kLine); });
    CBString wide("\xC1");
    Print("zp", "|before utf8", kLine);
    file("utf8", kLF | 0x400, [&] { PrintUsing(1, "\xC1'LL!", "ssp", &wide, &wide, kLine); });
    Print("zp", "|after utf8", kLine);
    // Printed last, so a missing line tells that the scenario broke off in one of the cases above.
    Say("table done\r");
}

// The console, here a pipe.
void console() {
    CBString hello("Hello"), ab("AB"), fmt("'RRRR#.#");
    PrintUsing("[##.#][!]", "dsp", CDfp(B_REAL(2.5)), &hello, kLine);
    // No print end follows, so the Print below goes on in the same line.
    PrintUsing(&fmt, "sd", &ab, CDfp(1));
    Print("zp", "|console", kLine);
    PrintUsing(0, "<'E>", "zp", "zero", kLine);
}

// Goes by the length and not by a terminating zero, so zero bytes inside or after the text show up
// as 00. "AB" gives "41 42 " with a blank after each byte.
std::string hexOf(CBString const& s) {
    std::string out;
    for (int i = 0; i < s.length(); ++i) {
        char h[4];
        // Without the cast a byte such as C1 could be widened as a negative number and print as
        // FFFFFFC1. Two digits, the blank and the terminator fill h exactly.
        std::snprintf(h, sizeof h, "%02X ", static_cast<unsigned char>(s.data()[i]));
        out += h;
    }
    return out;
}

// Reads the record's bytes with the raw form instead of INPUT KEY or LINPUT KEY, so the report
// shows separators, line ends and fill as they are stored.
void showKey(const char* what, int ch, const char* key) {
    CBString raw;
    RawReadKey(ch, key, raw);
    Say("%s %s\r", what, hexOf(raw).c_str());
}

// The number is wrapped in CInt32 to pick the form that takes a record number instead of a key.
void showNumber(const char* what, int ch, int n) {
    CBString raw;
    RawReadKey(ch, CInt32(n), raw);
    Say("%s %s\r", what, hexOf(raw).c_str());
}

void keyed() {
    CBString ab("AB");
    // Records of 10 bytes with keys of up to 4. Ten digits fill K3 exactly; the eleven letters
    // after them are one too many, and K3 is shown again to prove that the failed statement left
    // it alone.
    Create("k10", ORG_KEYED, 10, 4);
    Open(1, "k10", ORG_KEYED, ACC_READWRITE, 0);
    PrintKey(1, "K1", "sl", &ab, 5);
    showKey("ab5", 1, "K1");
    PrintKey(1, "K2", "l", 1234567);
    showKey("seven", 1, "K2");
    PrintKey(1, "K3", "z", "0123456789");
    showKey("exact", 1, "K3");
    TRY("too long", 1, PrintKey(1, "K3", "z", "ABCDEFGHIJK"));
    showKey("unchanged", 1, "K3");
    PrintKey(1, "K4", "z", "1,2");
    // Both start at 9, a value the record does not hold, so a variable that INPUT KEY left unset
    // would show in the report.
    CDfp a(9), b(9);
    InputKey(1, "K4", "dd", &a, &b);
    Say("input %s %s fields=%d\r", b_RealToText(a.v).c_str(), b_RealToText(b.v).c_str(), t_Fields(GetFile(1)));
    CBString line;
    LinputKey(1, "K4", &line);
    Say("linput [%s] %d\r", line.c_str(), line.length());
    PrintKey(1, "K5", "z", "AB,CD");
    CBString s1, s2;
    CBString k5("K5");
    InputKey(1, &k5, "ss", &s1, &s2);
    Say("strings [%s] [%s] %d\r", s1.c_str(), s2.c_str(), s2.length());
    PrintKeyUsing(1, "K6", "#.#|", "dd", CDfp(B_REAL(1.5)), CDfp(B_REAL(2.5)));
    showKey("using", 1, "K6");
    // The field alone is wider than the 10-byte record, although the string put into it has only
    // two characters: the formatted length is what counts.
    TRY("using too long", 1, PrintKeyUsing(1, "K6", "'LLLLLLLLLLLL", "s", &ab));
    showKey("using unchanged", 1, "K6");
    CBString fmt("<'L>");
    CBString k7("K7");
    PrintKeyUsing(1, &k7, &fmt, "s", &ab);
    showKey("using key", 1, "K7");
    Close(1);

    Create("k60", ORG_KEYED, 60, 4);
    Open(1, "k60", ORG_KEYED, ACC_READWRITE, kLF);
    CBString s21("123456789012345678901");
    PrintKey(1, "Z", "zpzpzpz", "abc", kZone, "x", kLine, "", kZone, "y");
    showKey("zones", 1, "Z");
    PrintKey(1, "Z21", "spz", &s21, kZone, "c");
    showKey("zone21", 1, "Z21");
    CInt16Matrix two(2);
    two(1) = 1;
    two(2) = 2;
    MatPrintKey(1, "M", "I", &two, 0, 0, kZone);
    showKey("mat", 1, "M");
    IoList list;
    CDfp ld(B_REAL(2.5));
    CBString ls("t");
    Iolist(&list, "dXs", &ld, &ld, &ls);
    PrintKey(1, "L", "r", &list);
    showKey("iolist", 1, "L");
    // After a print end the list is passed over unless the documented rule is on.
    PrintKey(1, "L2", "zpr", "a", 0, &list);
    showKey("iolist after end", 1, "L2");
    // L3 repeats the call made for L2 with only this switch changed, so any difference between the
    // two records comes from the rule. It is cleared again before the next record is written.
    b_bConformToDoc = true;
    PrintKey(1, "L3", "zpr", "a", 0, &list);
    showKey("iolist doc", 1, "L3");
    b_bConformToDoc = false;
    // The tab character in the argument string is a letter of its own and takes the 6 as its
    // argument.
    PrintKey(1, "T", "z\tz", "ab", 6, "c");
    showKey("tab", 1, "T");
    kit::TypeRec rec;
    PrintKey(1, "R", "t", rec.rows);
    showKey("type", 1, "R");
    PrintKeyUsing(1, "U", "[##]", "ddd", CDfp(1), CDfp(2), CDfp(3));
    showKey("using reuse", 1, "U");
    Close(1);

    // Quote mode: fields that need it are quoted, the zone end is the separator.
    Open(1, "k60", ORG_KEYED, ACC_READWRITE, kLF | FL_QUOTE);
    // The two strings differ only in having two blanks or one between the letters, which shows
    // whether that alone decides about the quotes.
    CBString pair("a  b"), single("a b");
    PrintKey(1, "Q", "spzpsp", &pair, kZone, "c", kZone, &single, kZone);
    showKey("quote", 1, "Q");
    PrintKey(1, "Q2", "llpd", 5, -5, kZone, CDfp(B_REAL(0.5)));
    showKey("quote numbers", 1, "Q2");
    PrintKeyUsing(1, "Q3", "'LLLL|##", "sd", &single, CDfp(7));
    showKey("quote using", 1, "Q3");
    PrintKeyUsing(1, "Q4", "'LL", "ss", &single, &ab);
    showKey("quote reuse", 1, "Q4");
    // Quote mode makes fields INPUT reads back.
    MatPrintKey(1, "QM", "I", &two, 0, 0, kZone);
    showKey("quote mat", 1, "QM");
    // One element more than the record has values, so the report shows what becomes of the third
    // and how many fields were counted.
    CInt16Matrix back(3);
    MatInputKey(1, "QM", "I", &back, 0, 0);
    Say("mat input %d %d %d fields=%d\r", back(1).v, back(2).v, back(3).v, t_Fields(GetFile(1)));
    Close(1);

    // The line end of the mode, and the bytes it passes over zero whatever the buffer held.
    Create("k12", ORG_KEYED, 12, 4);
    Open(1, "k12", ORG_KEYED, ACC_READWRITE, FL_NL_CRLF);
    // Twelve x fill the record to its last byte, and LINPUT KEY then reads it back. The next text
    // is shorter, so an x left over from before would appear as 78 among the bytes shown.
    PrintKey(1, "C", "z", "xxxxxxxxxxxx");
    CBString old;
    LinputKey(1, "C", &old);
    Say("old [%s]\r", old.c_str());
    PrintKey(1, "C", "zpz", "A", kLine, "B");
    showKey("crlf", 1, "C");
    Close(1);
    Open(1, "k12", ORG_KEYED, ACC_READWRITE, FL_NL_CR);
    PrintKey(1, "R", "zpz", "A", kLine, "B");
    showKey("cr", 1, "R");
    Close(1);
    Open(1, "k12", ORG_KEYED, ACC_READWRITE, kLF | FL_ASA);
    PrintKey(1, "A", "zpz", "A", kLine, "B");
    showKey("asa", 1, "A");
    Close(1);

    // Keys have 8 bytes here, so the nine letters ABCDEFGHI are one too long for each of the write
    // forms tried below.
    Create("k8", ORG_KEYED, 20, 8);
    Open(1, "k8", ORG_KEYED, ACC_READWRITE, 0);
    TRY("using on keyed", 1, PrintUsing(1, "##", "d", CDfp(1)));
    TRY("long key", 1, PrintKey(1, "ABCDEFGHI", "z", "x"));
    TRY("long key mat", 1, MatPrintKey(1, "ABCDEFGHI", "I", &two, 0, 0, 0));
    TRY("long key using", 1, PrintKeyUsing(1, "ABCDEFGHI", "##", "d", CDfp(1)));
    // Stored under the first eight of those nine letters, so that a read whose key is cut has a
    // record to find.
    PrintKey(1, "ABCDEFGH", "z", "eight");
    // The read forms cut the key.
    TRY("read long key", 1, LinputKey(1, "ABCDEFGHI", &old));
    Say("cut [%s]\r", old.c_str());
    Close(1);
    // A stream has no records to address. It is opened once for writing and once for reading, so
    // each statement meets a channel whose access suits it and only the organization is wrong.
    Open(2, "s.txt", ORG_STREAM, ACC_WRITE, kLF);
    TRY("stream", 2, PrintKey(2, "K", "z", "x"));
    Close(2);
    Open(2, "s.txt", ORG_STREAM, ACC_READ, kLF);
    TRY("stream input", 2, InputKey(2, "K", "d", &a));
    TRY("stream linput", 2, LinputKey(2, CInt32(1), &old));
    Close(2);
    Say("keyed done\r");
}

void numbered() {
    Create("d30", ORG_DIRECT, 30, 0);
    Open(1, "d30", ORG_DIRECT, ACC_READWRITE, kLF);
    PrintKey(1, CInt32(2), "lpl", 7, kZone, -8);
    showNumber("direct", 1, 2);
    TRY("record -1", 1, PrintKey(1, CInt32(-1), "l", 1));
    TRY("record -1 using", 1, PrintKeyUsing(1, CInt32(-1), "##", "d", CDfp(1)));
    // Ten digits and the letters a to u make 31 characters, one more than the record's 30 bytes.
    TRY("too long direct", 1, PrintKey(1, CInt32(2), "z", "0123456789abcdefghijklmnopqrstu"));
    showNumber("direct unchanged", 1, 2);
    CInt32 l1, l2;
    InputKey(1, CInt32(2), "ll", &l1, &l2);
    Say("direct input %d %d fields=%d\r", l1.v, l2.v, t_Fields(GetFile(1)));
    CBString fmt("##.##");
    PrintKeyUsing(1, CInt32(3), &fmt, "d", CDfp(B_REAL(3.25)));
    // fmt is the item here and not the format: its text ##.## is what gets printed through the
    // 'RRR field.
    PrintKeyUsing(1, CInt32(4), "'RRR", "s", &fmt);
    showNumber("direct using", 1, 3);
    showNumber("direct using literal", 1, 4);
    CBString line;
    LinputKey(1, CInt32(4), &line);
    Say("direct linput [%s]\r", line.c_str());
    CDfpMatrix m(2);
    m(1) = B_REAL(1.5);
    m(2) = B_REAL(-2.0);
    MatPrintKey(1, CInt32(5), "D", &m, 0, 0, 0);
    showNumber("direct mat", 1, 5);
    CDfpMatrix back(2);
    MatInputKey(1, CInt32(5), "D", &back, 0, 0);
    Say("direct mat input %s %s\r", b_RealToText(back(1).v).c_str(), b_RealToText(back(2).v).c_str());
    Close(1);

    Create("r12", ORG_RANDOM, 12, 4);
    Open(1, "r12", ORG_RANDOM, ACC_READWRITE, kLF);
    PrintKey(1, CInt32(1), "z", "random");
    LinputKey(1, CInt32(1), &line);
    Say("random [%s]\r", line.c_str());
    Close(1);
    Say("numbered done\r");
}

// Runs without TRY, because the argument letter x is expected to end the program. The line after
// it appears only if the statement returns.
void badLetter() {
    Create("kb", ORG_KEYED, 20, 4);
    Open(1, "kb", ORG_KEYED, ACC_READWRITE, 0);
    PrintKey(1, "K", "lx", 1, 2);
    Say("not reached\r");
}

// Reachable from here while the program runs on after a holder it no longer needs.
Holder* g_holder = nullptr;

void locks() {
    Create("kl", ORG_KEYED, 30, 4);
    Open(1, "kl", ORG_KEYED, ACC_READWRITE, 0);
    PrintKey(1, "L", "z", "one");
    // This holder stays until it is deleted, so all three trapped statements below meet a locked
    // record.
    g_holder = kit::HoldRecord("kl", "L", 0);
    Say("holder=%d\r", g_holder->Ready() ? 1 : 0);
    OptionLock(2);
    TRY("print key locked", 1, PrintKey(1, "L", "z", "two"));
    TRY("using locked", 1, PrintKeyUsing(1, "L", "##", "d", CDfp(2)));
    // The target is null, so this line relies on the lock ending the statement before a field is
    // stored.
    TRY("input key locked", 1, InputKey(1, "L", "d", nullptr));
    delete g_holder;
    CBString line;
    // Read only after the holder is gone. It should still give "one", since both writes above were
    // refused. Unlock then frees the record for the second holder.
    LinputKey(1, "L", &line);
    Unlock(1);
    Say("kept [%s]\r", line.c_str());
    // This holder gets a time of 1500 and is not deleted before the write, so the statement has to
    // outwait it.
    g_holder = kit::HoldRecord("kl", "L", 1500);
    OptionLock(0);
    TRY("print key waits", 1, PrintKey(1, "L", "z", "three"));
    LinputKey(1, "L", &line);
    Unlock(1);
    Say("value [%s]\r", line.c_str());
    delete g_holder;
    g_holder = nullptr;
}

void linput() {
    CBString s;
    // The label has no line end, so the input field stands right after it; the \r in the next
    // report ends that line.
    Say("ten:");
    LinputUsing("##########", &s);
    Say("\r[%s]\r", s.c_str());
    CBString abc("abc");
    Say("abc:");
    LinputUsing(&abc, &s);
    Say("\r[%s]\r", s.c_str());
    Say("prompted:");
    LinputUsing("P>", "!", &s, CInt32(0));
    Say("\r[%s]\r", s.c_str());
}

// One scenario per run, chosen by an exact upper-case match; another word prints nothing and
// returns normally.
void vMAIN() {
    KIT_PROC("main");
    std::string what = Arg(1);
    if (what == "TABLE") table();
    else if (what == "CONSOLE") console();
    else if (what == "KEYED") keyed();
    else if (what == "NUMBERED") numbered();
    else if (what == "BADLETTER") badLetter();
    else if (what == "LOCKS") locks();
    else if (what == "LINPUT") linput();
    KIT_RETURN();
}

}  // namespace

KIT_MAIN("using.b", nullptr, nullptr, 0, true, false, false, 0, vMAIN)
