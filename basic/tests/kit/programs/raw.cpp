// The raw record statements on keyed, random, direct and stream files, and against a forked
// lock holder. One scenario per first argument; basic/tests/raw_test.cpp checks what each writes.
#include <cstdio>
#include <cstring>
#include <string>

#include "basic/files/channel.h"
#include "basic/files/raw.h"
#include "basic/files/records.h"
#include "basic/tests/kit/kit.h"
#include "basic/tests/kit/trapped.h"
#include "core/channel.h"
#include "core/keyed.h"
#include "basic/tests/kit/holdrecord.h"
#include "core/tests/holder.h"

using namespace ovrin;
using kit::Arg;
using kit::Say;

namespace {

// The lambda captures by reference, so a read inside it fills the caller's variables, and the
// statement may contain commas.
#define TRY(what, ch, ...) Say("%s ERR=%d\r", what, ::kit::Trapped(ch, [&] { __VA_ARGS__; }))

// The bytes in hex; a run of zero bytes at the end as "+N zeros".
std::string hex(CBString const& s) {
    // After the loop, end lies just past the last nonzero byte. For 61 62 00 00 it is 2, and the
    // result is "[61 62 +2 zeros] len=4". Zeros between other bytes are printed, and an empty
    // string gives "[] len=0".
    size_t end = size_t(s.length());
    while (end > 0 && s.data()[end - 1] == 0) --end;
    std::string out;
    for (size_t i = 0; i < end; ++i) {
        char h[4];
        // Two digits, a blank and the NUL fill the four bytes of h. Without the cast a byte such
        // as 0xFF could be extended as a negative int and print as eight digits.
        std::snprintf(h, sizeof h, "%02X ", static_cast<unsigned char>(s.data()[i]));
        out += h;
    }
    if (end < size_t(s.length())) out += "+" + std::to_string(size_t(s.length()) - end) + " zeros";
    return "[" + out + "] len=" + std::to_string(s.length());
}

void keyed() {
    Create("kr", ORG_KEYED, 64, 4);
    Open(1, "kr", ORG_KEYED, ACC_READWRITE, 0);
    CBString text("sixteen bytes...");
    // A 32-bit integer (5 bytes) and a 16-byte string (18 bytes), then the end tag.
    WriteKey(1, "A", "ls", 7, &text);
    CBString out;
    RawReadKey(1, "A", out);
    Say("read key A %s\r", hex(out).c_str());
    const CBString ten("0123456789");
    RawWriteKey(1, "B", ten);
    // One byte more than the record length of 64. B already holds ten bytes, so the read that
    // follows shows whether the failed write changed them.
    TRY("write key 65 bytes", 1, RawWriteKey(1, "B", CBString(std::string(65, 'x'))));
    Say("last error=%d\r", GetFile(1)->iLastError);
    CBString b("B");
    RawReadKey(1, &b, out);
    Say("read key B %s\r", hex(out).c_str());
    // As a C text this ends at the NUL and has two bytes. The CBString written under D below is
    // built with an explicit length and keeps all five, so the two reads show the difference.
    RawWriteKey(1, "C", "ab\0cd");
    RawReadKey(1, "C", out);
    Say("read key C %s\r", hex(out).c_str());
    const CBString zeros(std::string("ab\0cd", 5));
    const CBString d("D");
    RawWriteKey(1, &d, zeros);
    RawReadKey(1, "D", out);
    Say("read key D %s\r", hex(out).c_str());
    // A shorter record replaces a longer one, so bytes left over from the five before would show
    // in the read.
    RawWriteKey(1, &d, "z");
    RawReadKey(1, "D", out);
    Say("read key D %s\r", hex(out).c_str());
    // Seven characters against a key length of 4.
    TRY("write key too long", 1, RawWriteKey(1, "TOOLONG", ten));
    TRY("read key missing", 1, RawReadKey(1, "Q", out));
    // A longer key is cut for reading.
    RawReadKey(1, "AXXXXX", out);
    Say("read key cut %s\r", hex(out).c_str());
    CBString key;
    // The file holds A, B, C and D, and the walk goes from the first to the second, then from the
    // last back to the one before it. Next and prev start from the position the read before them
    // left, so these calls depend on their order.
    RawReadTop(1, &key, out);
    Say("top %s %s\r", key.c_str(), hex(out).c_str());
    RawReadNext(1, &key, out);
    Say("next %s %s\r", key.c_str(), hex(out).c_str());
    RawReadEnd(1, &key, out);
    Say("end %s %s\r", key.c_str(), hex(out).c_str());
    RawReadPrev(1, &key, out);
    Say("prev %s %s\r", key.c_str(), hex(out).c_str());
    CInt32 n;
    TRY("next by number on keyed", 1, RawReadNext(1, &n, out));
    // Nothing of TOOLONG or of the 65 bytes reached the file.
    std::string keys;
    RawReadTop(1, &key, out);
    // The key is added before the next read, and Eof is tested before another one is added, so a
    // read past the last record adds nothing. The limit of 10 ends the loop if Eof never becomes
    // true.
    for (int n = 0; n < 10 && !Eof(1); ++n) {
        keys += key.c_str();
        RawReadNext(1, &key, out);
    }
    Say("keys %s eof=%d\r", keys.c_str(), Eof(1));
    Close(1);
    Open(1, "kr", ORG_KEYED, ACC_READ, 0);
    TRY("write key on a read channel", 1, RawWriteKey(1, "E", ten));
    Close(1);
}

void random() {
    Create("rr", ORG_RANDOM, 8, 4);
    Open(1, "rr", ORG_RANDOM, ACC_READWRITE, 0);
    // 40000 is above 32767, so it does not fit a signed 16-bit key variable. The records are
    // written with the higher number first, and the reads below take the number into CInt32,
    // CInt16 and CDfp variables.
    RawWriteKey(1, CInt32(40000), CBString(std::string("\x09\x01\x00\x00\x00\x00", 6)));
    RawWriteKey(1, CInt32(7), "seven");
    CInt16 i;
    CInt32 l;
    CDfp d;
    CBString out;
    RawReadTop(1, &l, out);
    Say("top l=%d %s\r", l.v, hex(out).c_str());
    RawReadNext(1, &i, out);
    Say("next i=%d %s\r", i.v, hex(out).c_str());
    RawReadEnd(1, &d, out);
    Say("end d=%s %s\r", b_RealToText(d.v).c_str(), hex(out).c_str());
    RawReadPrev(1, &i, out);
    Say("prev i=%d %s\r", i.v, hex(out).c_str());
    RawReadTop(1, &d, out);
    Say("top d=%s\r", b_RealToText(d.v).c_str());
    RawReadKey(1, CInt32(40000), out);
    Say("read key 40000 %s\r", hex(out).c_str());
    // The record length is 8, so this is one byte too many.
    TRY("write key 9 bytes", 1, RawWriteKey(1, CInt32(7), "123456789"));
    TRY("write key negative", 1, RawWriteKey(1, CInt32(-1), "x"));
    Close(1);
}

// A random file made with key length 0: its record number is its key all the same, and the
// record reads back 4 bytes shorter.
void randomNoKey() {
    Create("r0", ORG_RANDOM, 12, 0);
    Open(1, "r0", ORG_RANDOM, ACC_READWRITE, 0);
    RawWriteKey(1, CInt32(9), "nine");
    RawWriteKey(1, CInt32(2), "two");
    CInt32 l;
    CBString out;
    RawReadTop(1, &l, out);
    Say("top l=%d %s\r", l.v, hex(out).c_str());
    RawReadKey(1, CInt32(9), out);
    Say("read key 9 %s\r", hex(out).c_str());
    // Nine bytes would fit the record length of 12, but not the 8 that remain when 4 are taken for
    // the record number.
    TRY("write key 9 bytes", 1, RawWriteKey(1, CInt32(7), "123456789"));
    Close(1);
}

void direct() {
    Create("dr", ORG_DIRECT, 16, 0);
    Open(1, "dr", ORG_DIRECT, ACC_READWRITE, 0);
    // The record is written with the ordinary statement, so that the raw read has something to
    // find; the raw write by number is tried separately below.
    WriteKey(1, CInt32(3), "l", 5);
    CBString out;
    RawReadKey(1, CInt32(3), out);
    Say("read key 3 %s\r", hex(out).c_str());
    TRY("write key by number", 1, RawWriteKey(1, CInt32(3), "x"));
    CInt32 n;
    TRY("next by number", 1, RawReadNext(1, &n, out));
    CBString key;
    TRY("next by key", 1, RawReadNext(1, &key, out));
    TRY("read key negative", 1, RawReadKey(1, CInt32(-2), out));
    Close(1);
}

void stream() {
    FILE* fp = std::fopen("s.bin", "wb");
    // The length is given because the data contains zero bytes: six bytes from 09 on and five from
    // 04 on make 11.
    std::fwrite("\x09\x01\x00\x00\x00\x00\x04\x02hi\x00", 1, 11, fp);
    std::fclose(fp);
    Open(1, "s.bin", ORG_STREAM, ACC_READ, 0);
    CBString out("old");
    RawRead(1, out);
    Say("read %s eof=%d\r", hex(out).c_str(), Eof(1));
    RawRead(1, out);
    Say("read %s eof=%d\r", hex(out).c_str(), Eof(1));
    // The old text is put back before a read at the end of the data, so the output shows whether
    // that read replaces it or leaves it.
    out = "old";
    RawRead(1, out);
    Say("read %s eof=%d\r", hex(out).c_str(), Eof(1));
    TRY("write on a read channel", 1, RawWrite(1, CBString("x")));
    Close(1);
    Open(2, "w.bin", ORG_STREAM, ACC_WRITE, 0);
    TRY("write", 2, RawWrite(2, CBString("abc")));
    TRY("read key on a stream", 2, RawReadKey(2, "K", out));
    Close(2);
    // Channel 3 has not been opened in this scenario.
    TRY("read closed", 3, RawRead(3, out));
}

// Owned by locks(), which deletes a holder before it starts the next one.
Holder* g_holder = nullptr;

void locks() {
    Create("kl", ORG_KEYED, 30, 4);
    Open(1, "kl", ORG_KEYED, ACC_READWRITE, 0);
    RawWriteKey(1, "L", "first");
    g_holder = kit::HoldRecord("kl", "L", 0);
    // Asked before the write below, since a write made before the record is held would not meet
    // the lock.
    Say("holder=%d\r", g_holder->Ready() ? 1 : 0);
    OptionLock(2);
    TRY("raw write key locked", 1, RawWriteKey(1, "L", "second"));
    // The first holder has to be gone before another one can take the same record.
    delete g_holder;
    g_holder = kit::HoldRecord("kl", "L", 1500);
    // Replaces the 2 set for the first attempt, which would otherwise still apply to this one.
    OptionLock(0);
    TRY("raw write key waits", 1, RawWriteKey(1, "L", "third"));
    CBString out;
    // The three texts differ, so the value tells which write was the last to reach the record.
    RawReadKey(1, "L", out);
    Say("value %s\r", out.c_str());
    delete g_holder;
    g_holder = nullptr;
}

void vMAIN() {
    const std::string what = Arg(1);
    if (what == "KEYED") keyed();
    else if (what == "RANDOM") random();
    else if (what == "RANDOMNOKEY") randomNoKey();
    else if (what == "DIRECT") direct();
    else if (what == "STREAM") stream();
    else if (what == "LOCKS") locks();
    // Printed after any argument, a scenario name or not.
    Say("done\r");
}

}  // namespace

KIT_MAIN(.source = "raw.b", .mainProc = vMAIN)
