// The file CALL subroutines in a running program. One scenario per first argument;
// basic/tests/calls_test.cpp checks what each writes. Every call's result is shown with
// CALL_RETURN_VALUE beside it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "basic/datetime.h"
#include "basic/files/calls.h"
#include "basic/files/channel.h"
#include "basic/files/raw.h"
#include "basic/files/records.h"
#include "basic/tests/kit/kit.h"
#include "core/bcd.h"
#include "core/channel.h"
#include "core/keyed.h"
#include "basic/tests/kit/holdrecord.h"
#include "core/tests/holder.h"

using namespace ovrin;
using kit::Arg;
using kit::Say;

namespace {

// Trailing zero bytes are counted instead of printed, so a padded record stays readable: the bytes
// 41 00 00 give "[41 +2 zeros] len=3". Zeros before the last nonzero byte are printed as 00, and
// an empty string gives "[] len=0".
std::string hex(std::string const& s) {
    size_t end = s.size();
    while (end > 0 && s[end - 1] == 0) --end;
    std::string out;
    for (size_t i = 0; i < end; ++i) {
        char h[4];
        // The cast keeps a byte such as 80 from being sign-extended to FFFFFF80. Two digits, the
        // space and the closing NUL fill the four bytes of h exactly.
        std::snprintf(h, sizeof h, "%02X ", static_cast<unsigned char>(s[i]));
        out += h;
    }
    if (end < s.size()) out += "+" + std::to_string(s.size() - end) + " zeros";
    return "[" + out + "] len=" + std::to_string(s.size());
}
// Goes by the string's own length, not by c_str(), so bytes after a NUL are shown too.
std::string hex(CBString const& s) { return hex(std::string(s.data(), size_t(s.length()))); }

void writeFile(const char* path, std::string const& bytes) {
    FILE* fp = std::fopen(path, "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), fp);
    std::fclose(fp);
}

// A file that cannot be opened gives "-", which keeps it apart from an empty one, which gives "".
// The character is held in an int so that a byte FF is not taken for EOF.
std::string readFile(const char* path) {
    std::string s;
    FILE* fp = std::fopen(path, "rb");
    if (!fp) return "-";
    int c;
    while ((c = std::fgetc(fp)) != EOF) s += char(c);
    std::fclose(fp);
    return s;
}

// The call stands in the argument list, so it has finished before this body reads
// CALL_RETURN_VALUE; both numbers belong to the same call.
void show(const char* what, int result) { Say("%s result=%d call=%d\r", what, result, CALL_RETURN_VALUE); }

void names() {
    CBString out("x");
    show("current directory", CURRENT_DIRECTORY(out));
    Say("  %s\r", out.c_str());
    // Filled again so that a call that leaves its output alone shows "x", not the directory from
    // the call before.
    out = "x";
    show("linux name of CON", OVRIN_TO_LINUX_FILENAME(out, "CON"));
    Say("  [%s]\r", out.c_str());
    show("linux name of abc.dat", OVRIN_TO_LINUX_FILENAME(out, "abc.dat"));
    Say("  %s\r", out.c_str());
    show("own name", LINUX_TO_OVRIN_FILENAME(out, "/home/ovuser1/disks/s/abc.dat"));
    Say("  %s\r", out.c_str());
    show("create Direct", FILE_CREATE_EX("dfile", "Direct", CDfp(20), CInt16(0), CDfp(0)));
    show("create X", FILE_CREATE_EX("xfile", "X", CDfp(20), CInt16(0), CDfp(0)));
    show("create empty type", FILE_CREATE_EX("xfile", "", CDfp(20), CInt16(0), CDfp(0)));
    show("create keyed", FILE_CREATE_EX("kfile", "keyed", CDfp(100), CInt16(4), CDfp(0)));
    // Asks for the name used just above, with another spelling of the type but the same record and
    // key lengths. The second copy to dcopy below repeats a name in the same way, so the order of
    // these calls matters.
    show("create again", FILE_CREATE_EX("kfile", "i", CDfp(100), CInt16(4), CDfp(0)));
    show("engine", FILE_ENGINE(out, "dfile"));
    Say("  %s\r", out.c_str());
    show("engine", FILE_ENGINE(out, "kfile"));
    Say("  %s\r", out.c_str());
    show("copy", FILE_COPY_EX("dfile", "dcopy", CInt16(0), CInt16(0), "", ""));
    show("copy again", FILE_COPY_EX("dfile", "dcopy", CInt16(0), CInt16(0), "", ""));
    show("ovrin uid of ovuser1", OUSERID("ovuser1"));
    show("ovrin uid of nobody here", OUSERID("nosuchaccount"));
    show("linux uid of nosuchuser", USERID("nosuchuser"));
}

void writes() {
    FILE_CREATE_EX("kfile", "K", CDfp(100), CInt16(4), CDfp(0));
    FILE_CREATE_EX("dfile", "D", CDfp(100), CInt16(0), CDfp(0));
    Open(1, "kfile", ORG_KEYED, ACC_READWRITE, 0);
    Open(2, "dfile", ORG_DIRECT, ACC_READWRITE, 0);
    CBString out;
    // 300 bytes go to a file of 100-byte records. The comparison below prints 1 only if what is
    // read back is exactly 100 letters a, with nothing lost or added.
    show("ind write 300", IND_WRITE(GetFile(1), "A", CBString(std::string(300, 'a'))));
    RawReadKey(1, "A", out);
    Say("  len=%d all a=%d\r", out.length(), out == CBString(std::string(100, 'a')));
    // The record held letters a before this, so the dump tells whether the 90 bytes after the ten
    // digits are zeros or remains of the old record.
    show("ind write 10", IND_WRITE(GetFile(1), "A", "0123456789"));
    RawReadKey(1, "A", out);
    Say("  %s\r", hex(out).c_str());
    // Seven characters against the key length of 4 given when kfile was created.
    show("ind write long key", IND_WRITE(GetFile(1), "TOOLONG", "x"));
    // The record number has a fraction; reading record 2 back shows whether 2.9 was cut to 2 or
    // rounded to 3.
    show("dir write", DIR_WRITE(GetFile(2), CDfp(B_REAL(2.9)), "rec two"));
    RawReadKey(2, CInt32(2), out);
    Say("  %s\r", hex(out).c_str());
    show("dir write negative", DIR_WRITE(GetFile(2), CDfp(-1), "x"));
    show("dir write on keyed", DIR_WRITE(GetFile(1), CDfp(1), "x"));
    show("ind write null", IND_WRITE(nullptr, "A", "x"));
    // Taken before the Close, so that the call below gets the pointer of a channel that was open
    // once, a different case from the null pointer above.
    OVFILE* closed = GetFile(2);
    Close(2);
    show("dir write closed", DIR_WRITE(closed, CDfp(1), "x"));
    // Starts at 5 so that the line printed after the call shows whether a null file leaves the
    // count untouched.
    CInt16 n(5);
    show("fields null", RECORD_FIELDS(nullptr, n));
    Say("  n=%d\r", n.v);
    Close(1);

    Open(3, "s.bin", ORG_STREAM, ACC_WRITE, 0);
    // The explicit length of 4 keeps the NUL and the c behind it; built from the bare literal, the
    // string would end at "ab".
    CBString bytes(std::string("ab\0c", 4));
    show("seq fwrite", SEQ_FWRITE(GetFile(3), bytes));
    show("seq write", SEQ_WRITE(GetFile(3), CBString("xy")));
    show("seq fwrite closed channel", SEQ_FWRITE(GetFile(4), bytes));
    Close(3);
    // Read only after the Close, when buffered output has reached the file.
    Say("  %s\r", hex(readFile("s.bin")).c_str());
}

void reads() {
    // Eleven bytes: the first read takes 5 and leaves " world", so the later request for 100 asks
    // for more than remains.
    writeFile("f.txt", "hello world");
    Open(1, "f.txt", ORG_STREAM, ACC_READ, 0);
    CBString out("old");
    show("fread 5", SEQ_FREAD(GetFile(1), out, CDfp(5)));
    Say("  [%s] eof=%d\r", out.c_str(), Eof(1));
    show("fread -3", SEQ_FREAD(GetFile(1), out, CDfp(-3)));
    Say("  [%s] eof=%d\r", out.c_str(), Eof(1));
    show("fread 100", SEQ_FREAD(GetFile(1), out, CDfp(100)));
    Say("  [%s] eof=%d\r", out.c_str(), Eof(1));
    show("fread at end", SEQ_FREAD(GetFile(1), out, CDfp(100)));
    Say("  [%s]\r", out.c_str());
    Close(1);

    // A 16-bit integer and a BCD real, then a string with a byte 128.
    unsigned char bcd[8];
    const decimal64 value = Ieee2Dfp(-12.5);
    std::memcpy(bcd, &value, 8);
    dfp2bcd(bcd);
    unsigned char copy[8];
    // The conversion back works on a copy, so the bytes in bcd go into the record as dfp2bcd made
    // them.
    std::memcpy(copy, bcd, 8);
    const decimal64 converted = bcd2dfp(copy);
    std::string rec = std::string("\x01\x07\x00\x02", 4) + std::string(reinterpret_cast<char*>(bcd), 8) + '\0';
    // The literal is split after \x80 because a hex escape takes every hex digit that follows, and
    // b is one.
    rec += std::string("\x04\x03" "a\x80" "b", 5) + '\0';
    writeFile("t.bin", rec);
    Open(1, "t.bin", ORG_STREAM, ACC_READ, 0);
    show("seq read", SEQ_READ(GetFile(1), out));
    // Fifteen characters are the bracket, four bytes at three characters each and the two digits
    // of the fifth byte: the integer, the tag of the real and the real's first byte.
    Say("  %s\r", hex(out).substr(0, 15).c_str());
    // The integer takes bytes 0 to 2, a tag and two bytes of value, so the real's tag is at 3 and
    // its eight bytes start at 4. They are compared bit for bit with the value converted above,
    // which would catch a difference that printing could hide.
    Say("  tag=%d bcd2dfp bits=%d\r", out.data()[3], std::memcmp(out.data() + 4, &converted, 8) == 0);
    show("seq read 128", SEQ_READ_128TO231(GetFile(1), out));
    Say("  %s\r", hex(out).c_str());
    show("seq read at end", SEQ_READ(GetFile(1), out));
    Say("  len=%d\r", out.length());
    OVFILE* closed = GetFile(1);
    Close(1);
    show("seq read closed", SEQ_READ(closed, out));
    show("seq read null", SEQ_READ(nullptr, out));
    // Records whose last item the file cuts short end the input; a tag the walk does not know
    // (a 32-bit integer) stops it.
    auto last = [&](const char* what, std::string const& bytes) {
        writeFile("c.bin", bytes);
        Open(1, "c.bin", ORG_STREAM, ACC_READ, 0);
        // The string out is shared by all these reads and not cleared, so a call that leaves it
        // alone shows the record read before.
        show(what, SEQ_READ(GetFile(1), out));
        Say("  %s\r", hex(out).c_str());
        Close(1);
    };
    // A whole integer, then the tag of a real with three of its eight bytes.
    last("seq read cut real", std::string("\x01\x07\x00\x02\x01\x02\x03", 7));
    last("seq read cut string", std::string("\x04\x09" "ab", 4));
    // The long string has a four-byte length, low byte first: it promises 9 bytes and the file
    // holds 2.
    last("seq read cut long string", std::string("\x05\x09\x00\x00\x00" "ab", 7));
    last("seq read 32-bit integer", std::string("\x01\x07\x00\x09\x01\x00\x00\x00\x04\x01z\x00", 12));

    // RECORD_FIELDS after reading three items.
    Open(1, "w.bin", ORG_STREAM, ACC_WRITE, 0);
    Write(1, "lll", 1, 2, 3);
    Close(1);
    Open(1, "w.bin", ORG_STREAM, ACC_READ, 0);
    CInt32 a, b, c;
    Read(1, "lll", &a, &b, &c);
    CInt16 n;
    show("fields", RECORD_FIELDS(GetFile(1), n));
    Say("  n=%d\r", n.v);
    Close(1);
}

void counts() {
    CDfp count(7);
    auto records = [&](const char* name) {
        // The count is set to 7 and the error number to 0 before each call, so what is printed
        // comes from this file and not from the one before. A count still at 7 in the output means
        // that the call did not store one, since none of these files is built with seven records.
        count = CDfp(7);
        iERR = 0;
        const int r = FILE_RECORDS(name, count);
        Say("records %s result=%d call=%d count=%s ERR=%d\r", name, r, CALL_RETURN_VALUE,
            b_RealToText(count.v).c_str(), iERR);
    };
    writeFile("lf.txt", "one\ntwo\nthree\n");
    writeFile("cr.txt", "one\rtwo\rthree\rfour\r");
    writeFile("none.txt", "no line end");
    writeFile("empty.txt", "");
    // Four tagged records: a 16-bit integer, a decimal, a string, a long string.
    writeFile("tag.bin", std::string("\x01\x05\x00\x00", 4) + std::string("\x03" "12345678\x00", 10) +
                             std::string("\x04\x02hi\x00", 5) + std::string("\x05\x03\x00\x00\x00" "abc\x00", 9));
    // A decimal first; a double (tag 6) among them.
    writeFile("tag3.bin", std::string("\x03" "12345678\x00", 10) + std::string("\x06" "12345678\x00", 10));
    // The length bytes 00 00 00 80 make 0x80000000, which is negative when read as a signed 32-bit
    // number.
    writeFile("bad5.bin", std::string("\x01\x05\x00\x00", 4) + std::string("\x05\x00\x00\x00\x80" "abc\x00", 9));
    // The string claims 0x40, that is 64, bytes and the file ends after two.
    writeFile("past.bin", std::string("\x01\x05\x00\x00", 4) + std::string("\x04\x40" "ab", 4));
    records("lf.txt");
    records("cr.txt");
    records("none.txt");
    records("empty.txt");
    records("tag.bin");
    records("tag3.bin");
    records("bad5.bin");
    records("past.bin");
    Create("kc", ORG_KEYED, 10, 4);
    Open(1, "kc", ORG_KEYED, ACC_READWRITE, 0);
    for (const char* k : {"A", "B", "C"}) RawWriteKey(1, k, "x");
    // Closed before the count because FILE_RECORDS is given a name, not a channel. The line on
    // channel 1 further down shows whether counting left that channel open.
    Close(1);
    records("kc");
    Create("dc", ORG_DIRECT, 10, 0);
    Open(1, "dc", ORG_DIRECT, ACC_READWRITE, 0);
    for (int r = 1; r <= 4; ++r) WriteKey(1, CInt32(r), "l", r);
    Close(1);
    records("dc");
    Say("channel 1 open=%d\r", GetFile(1) != nullptr);
    records("missing.txt");
    records("PRT1");
}

void info() {
    writeFile("p.txt", "12345");
    ::chmod("p.txt", 0640);
    ::symlink("p.txt", "link.txt");
    Create("ki", ORG_KEYED, 30, 6);
    CDfp size, days, seconds, reclen;
    CInt16 type, protection, owner, keylen, symlink;
    CBString linuxName("keep"), realLinux("x"), realName("x");
    // Only the error number is reset between calls. The output variables keep their values, so a
    // find that stores nothing prints those of the file before it.
    auto find = [&](const char* name) {
        iERR = 0;
        const int r = FIND_FILE_EX(name, size, days, seconds, type, protection, owner, reclen, keylen, symlink,
                                   linuxName, realLinux, realName);
        Say("find %s result=%d call=%d ERR=%d size=%s type=%d protection=%d owner=%d reclen=%s keylen=%d link=%d\r",
            name, r, CALL_RETURN_VALUE, iERR, b_RealToText(size.v).c_str(), type.v, protection.v, owner.v,
            b_RealToText(reclen.v).c_str(), keylen.v, symlink.v);
        Say("  linux=%s real=%s name=%s\r", linuxName.c_str(), realLinux.c_str(), realName.c_str());
    };
    find("p.txt");
    struct stat st {};
    ::stat("p.txt", &st);
    int d, s;
    b_time2DaysSeconds(st.st_mtime, d, s);
    // Must come before the next find, which may overwrite days and seconds. Only the comparison is
    // printed, since the time itself changes with every run.
    Say("  days ok=%d seconds ok=%d\r", days.v == b_real(d), seconds.v == b_real(s));
    find("link.txt");
    find("ki");
    find("missing.txt");
    find("PRT1");
}

Holder* g_holder = nullptr;

void locks() {
    Create("kl", ORG_KEYED, 30, 4);
    Open(1, "kl", ORG_KEYED, ACC_READWRITE, 0);
    // The record has to exist before the holder starts: its process exits with 3 when it cannot
    // read the key.
    RawWriteKey(1, "L", "first");
    g_holder = kit::HoldRecord("kl", "L", 0);
    Say("holder=%d\r", g_holder->Ready() ? 1 : 0);
    OptionLock(2);
    const time_t t0 = std::time(nullptr);
    show("ind write locked", IND_WRITE(GetFile(1), "L", "second"));
    const long waited = long(std::time(nullptr) - t0);
    // time() counts whole seconds, so a wait of 1.9 seconds may show as 1. Asking for at least 1
    // leaves room for that.
    Say("  waited=%d\r", waited >= 1);
    // The first holder goes before the second starts, or the second would meet its lock on the
    // same record.
    delete g_holder;
    g_holder = kit::HoldRecord("kl", "L", 1500);
    OptionLock(0);
    show("ind write waits", IND_WRITE(GetFile(1), "L", "third"));
    CBString out;
    // Reading the record back shows whether "third" was really stored, not just what the call
    // reported.
    RawReadKey(1, "L", out);
    Say("  value %s\r", out.c_str());
    delete g_holder;
    g_holder = nullptr;
}

// Scenario names are in capitals because the argument conversion makes them so. An unknown name
// runs nothing and prints only "done"; after a known one, that line shows that no error ended the
// program midway.
void vMAIN() {
    const std::string what = Arg(1);
    if (what == "NAMES") names();
    else if (what == "WRITES") writes();
    else if (what == "READS") reads();
    else if (what == "COUNTS") counts();
    else if (what == "INFO") info();
    else if (what == "LOCKS") locks();
    Say("done\r");
}

}  // namespace

KIT_MAIN(.source = "calls.b", .mainProc = vMAIN)
