// The ISAM statements on described ISAM files made with IsamCreate: indexes, finds, moves, reads,
// writes and raw records, the conversion of every field type both ways, keys built from values,
// and a forked holder of a locked record. One scenario per first argument; basic/tests/isam_test.cpp
// checks what each writes.
#include <locale.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "basic/files/channel.h"
#include "basic/files/isam.h"
#include "basic/matrix.h"
#include "basic/tests/kit/kit.h"
#include "basic/tests/kit/trapped.h"
#include "basic/tests/kit/typerec.h"
#include "core/channel.h"
#include "core/drivers/cisam.h"
#include "core/filemngr.h"
#include "core/tests/holder.h"

using namespace ovrin;
using kit::Arg;
using kit::Say;

namespace {

// The statement runs in a lambda that captures by reference, so a read inside it still fills the
// caller's variables. The macro is variadic, so a comma in the statement doesn't split it. The
// number Trapped returns is printed after the label.
#define TRY(what, ch, ...) Say("%s ERR=%d\r", what, ::kit::Trapped(ch, [&] { __VA_ARGS__; }))

// Bytes from..from+n of a record in hex.
std::string bytesOf(CBString const& rec, size_t from, size_t n) {
    // The loop also stops at the record's length, so a short record gives fewer bytes and an empty
    // one gives an empty text. The cast to unsigned char keeps a byte such as FF from being
    // sign-extended to FFFFFFFF. The four chars of h hold a blank, two digits and the closing
    // zero.
    std::string out;
    for (size_t i = from; i < from + n && i < size_t(rec.length()); ++i) {
        char h[4];
        std::snprintf(h, sizeof h, "%s%02X", out.empty() ? "" : " ", static_cast<unsigned char>(rec.data()[i]));
        out += h;
    }
    return out;
}

// The text is copied into a string of its own, so several calls can stand in one Say without
// overwriting each other.
std::string real(b_real v) { return std::string(b_RealToText(v).c_str()); }

// Seconds on the monotonic clock, which setting the system time doesn't disturb. Only the
// difference of two calls means anything.
double now() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The records of the channel in the order of its current index, as the text of their first field.
std::string walk(int ch) {
    std::string out;
    CBString s;
    IsamReadTop(ch, "s", &s);
    // Eof is tested after a read and before its value is appended, so a read that ran off the end
    // adds nothing. The limit of 20 ends the loop even if Eof never comes. The walk moves the
    // channel, so a caller that needs a certain record must find it again afterwards.
    for (int n = 0; n < 20 && !Eof(ch); ++n) {
        out += std::string(out.empty() ? "" : ",") + s.c_str();
        IsamReadNext(ch, "s", &s);
    }
    return out;
}

// Counts by reading the file through, up to 100 records, and so moves the channel. The bytes go
// into a local buffer, which leaves the caller's record variable as it was.
int records(int ch) {
    int n = 0;
    CBString rec;
    IsamRawReadTop(ch, rec);
    while (!Eof(ch) && n < 100) {
        ++n;
        IsamRawReadNext(ch, rec);
    }
    return n;
}

// The search key of the channel's current index as IsamFind builds it.
int keyOf(int ch, char const* desc, ...) {
    va_list ap;
    va_start(ap, desc);
    // The key is built for f->iIndex, so the caller must have selected an index with IsamIndexUse.
    // The arguments follow the letters in desc as they do for IsamFind: s takes a pointer to a
    // CBString, z a plain C string.
    OVFILE* f = GetFile(ch);
    int n = _ValuesToIsamKey(f, f->iIndex, desc, ap);
    va_end(ap);
    return n;
}

// A second process that holds the first record of a described file locked (released when the
// holder lets go, or after holdMs).
Holder* holdFirst(const char* name, int holdMs = 0) {
    // The caller owns the Holder and must delete it. The callback leaves with _exit, which skips
    // exit handlers and doesn't flush stdio buffers copied by the fork; otherwise output buffered
    // in the parent could appear twice.
    return new Holder(
        [name] {
            try {
                if (t_Open(20, name, DEV_DISK, ORG_ISAM, ACC_READWRITE, 0) != 1) ::_exit(3);
                OVFILE* f = t_GetFile(20);
                // The read must both return 1 and leave status 0. Otherwise the holder would go on
                // without the record, and the lock scenario would measure nothing.
                if (FileMngr->pCIsam->ReadTop(f) != 1 || f->iStatus != 0) ::_exit(3);
            } catch (int) {
                ::_exit(3);
            }
        },
        holdMs);
}

void makeCustomers() {
    // The values are picked so that each sort order differs: by code AA, ABC, B, C; by n C, B,
    // ABC, AA; by name ABC, C, B, AA; by amount B, AA, ABC, C; by falling rank ABC, B, AA, C. A
    // walk therefore shows which index is in use. Changing one value can make two orders alike.
    IsamCreate("cust", "code char 8, n int32, name char 12, amount decimal 8, rank int16", "unique code");
    Open(1, "cust", ORG_ISAM, ACC_READWRITE, 0);
    const char* codes[] = {"AA", "ABC", "B", "C"};
    const char* names[] = {"delta", "alpha", "charlie", "bravo"};
    const char* amounts[] = {"3.25", "12.5", "-7", "100"};
    const int ranks[] = {4, 9, 7, 1};
    for (int i = 0; i < 4; ++i) {
        CBString code(codes[i]), name(names[i]);
        // One letter stands for one argument, in field order: s code, l n, s name, d amount, i
        // rank. n falls as i rises: 40, 39, 38, 37.
        IsamInsert(1, "slsdi", &code, 40 - i, &name, CDfp(b_TextToReal(amounts[i])), ranks[i]);
    }
    Close(1);
}

// ---------------------------------------------------------------- scenarios

// Every ISAM statement refuses a channel of another organisation.
void organisations() {
    Create("keyed", ORG_KEYED, 40, 8);
    Create("direct", ORG_DIRECT, 40, 0);
    struct {
        const char* name;
        t_FileOrg org;
    } files[] = {{"keyed", ORG_KEYED}, {"direct", ORG_DIRECT}};
    // Both files take their turn on channel 1, so the Close at the end of the round is needed
    // before the next Open.
    for (auto const& file : files) {
        Open(1, file.name, file.org, ACC_READWRITE, 0);
        Say("%s\r", file.name);
        CBString s("x"), rec;
        TRY(" index add", 1, IsamIndexAdd(1, "a"));
        TRY(" index del", 1, IsamIndexDel(1, 1));
        TRY(" index use", 1, IsamIndexUse(1, 1));
        TRY(" find", 1, IsamFind(1, "s", &s));
        TRY(" read", 1, IsamRead(1, "s", &s));
        TRY(" read top", 1, IsamReadTop(1, "s", &s));
        TRY(" read prev", 1, IsamReadPrev(1, "s", &s));
        TRY(" read next", 1, IsamReadNext(1, "s", &s));
        TRY(" read end", 1, IsamReadEnd(1, "s", &s));
        TRY(" insert", 1, IsamInsert(1, "s", &s));
        TRY(" update", 1, IsamUpdate(1, "s", &s));
        TRY(" delete", 1, IsamDelete(1));
        TRY(" raw read", 1, IsamRawRead(1, rec));
        TRY(" raw top", 1, IsamRawReadTop(1, rec));
        TRY(" raw prev", 1, IsamRawReadPrev(1, rec));
        TRY(" raw next", 1, IsamRawReadNext(1, rec));
        TRY(" raw end", 1, IsamRawReadEnd(1, rec));
        TRY(" raw insert", 1, IsamRawInsert(1, "x"));
        TRY(" raw update", 1, IsamRawUpdate(1, CBString("x")));
        // Read before Close, while the channel still has its file entry.
        Say(" last error=%d\r", GetFile(1)->iLastError);
        Close(1);
    }
}

// Indexes: the moves follow index 1 after OPEN, IsamIndexUse selects, IsamIndexDel removes.
void indexes() {
    makeCustomers();
    // The name is already taken by the file makeCustomers has just made. IsamCreate takes no
    // channel, hence the 0.
    TRY("create again", 0, IsamCreate("cust", "a char 2", ""));
    Open(1, "cust", ORG_ISAM, ACC_READWRITE, 0);
    Say("after open %s\r", walk(1).c_str());
    // New indexes are numbered after the existing one: code is 1, n becomes 2 and name becomes 3.
    IsamIndexAdd(1, "n");
    IsamIndexAdd(1, "name");
    IsamIndexUse(1, 2);
    Say("index 2 %s\r", walk(1).c_str());
    IsamIndexUse(1, 3);
    Say("index 3 %s\r", walk(1).c_str());
    IsamIndexDel(1, 2);
    Close(1);
    // Reopened, the index list has closed up: the names' index is number 2 now.
    Open(1, "cust", ORG_ISAM, ACC_READ, 0);
    IsamIndexUse(1, 2);
    // The order tells which index now has the number: by name it is ABC, C, B, AA, while the
    // deleted index on n gave C, B, ABC, AA.
    Say("reopened index 2 %s\r", walk(1).c_str());
    Close(1);
}

// The statements whose codes have no BASIC number end the program.
void fatal(const std::string& what) {
    makeCustomers();
    Open(1, "cust", ORG_ISAM, ACC_READWRITE, 0);
    CBString code("AA");
    Say("start\r");
    // FINDFIRST searches before any IsamIndexUse. The file has a single index, so number 2 lies
    // just past the last one. An argument that matches no case runs no ISAM statement here and
    // goes on to the line after the chain.
    if (what == "FINDFIRST") IsamFind(1, "s", &code);
    else if (what == "USE0") IsamIndexUse(1, 0);
    else if (what == "USEMAX") IsamIndexUse(1, 2);
    else if (what == "DELMAX") IsamIndexDel(1, 2);
    else if (what == "KEYPARTS") {
        // The index is selected first so that the surplus value is what the find is tested on: the
        // key has one part, but two values are passed.
        IsamIndexUse(1, 1);
        IsamFind(1, "sl", &code, 1);
    }
    Say("not reached\r");
}

// Finds on a text part, a decimal part and a descending part; reads, updates and deletes.
void finds() {
    makeCustomers();
    Open(1, "cust", ORG_ISAM, ACC_READWRITE, 0);
    IsamIndexAdd(1, "amount");
    IsamIndexAdd(1, "rank desc");
    // The finds below need a selected index; the FINDFIRST scenario covers a find without one. The
    // indexes just added are number 2 on amount and number 3 on falling rank.
    IsamIndexUse(1, 1);
    CBString code, name, ab("AB"), b("B");
    CInt32 n;
    IsamFind(1, "s", &b);
    // IsamRead takes fields from the current record without moving, as many as there are letters.
    // For B these are the code, n = 40 - 2 = 38 and the name charlie.
    IsamRead(1, "sls", &code, &n, &name);
    Say("find B eof=%d %s %d %s\r", Eof(1), code.c_str(), n.v, name.c_str());
    // No key equals AB: the index stands on the first key not below it.
    IsamFind(1, "s", &ab);
    Say("find AB eof=%d\r", Eof(1));
    IsamReadNext(1, "s", &code);
    Say("next %s\r", code.c_str());
    IsamReadNext(1, "s", &code);
    Say("next %s\r", code.c_str());
    // The two reads above have moved on, so the find is repeated to start the backward move from
    // the same place. AB falls between the keys AA and ABC.
    IsamFind(1, "s", &ab);
    IsamReadPrev(1, "s", &code);
    Say("prev %s\r", code.c_str());
    // ZZ sorts above every code in the file, so there is no key at or after it to stand on.
    IsamFind(1, "z", "ZZ");
    Say("find ZZ eof=%d\r", Eof(1));
    IsamReadNext(1, "s", &code);
    Say("next eof=%d\r", Eof(1));

    IsamIndexUse(1, 2);
    IsamFind(1, "d", CDfp(b_TextToReal("12.5")));
    IsamRead(1, "s", &code);
    Say("amount 12.5 eof=%d %s\r", Eof(1), code.c_str());
    // B was stored from the text -7. Searching for -7.00 asks for the same number written with
    // decimals.
    IsamFind(1, "d", CDfp(b_TextToReal("-7.00")));
    IsamRead(1, "s", &code);
    Say("amount -7.00 eof=%d %s\r", Eof(1), code.c_str());
    Say("by amount %s\r", walk(1).c_str());

    IsamIndexUse(1, 3);
    // Rank 7 belongs to B. In falling order 9, 7, 4, 1 the record after it is AA with rank 4.
    IsamFind(1, "i", 7);
    IsamRead(1, "s", &code);
    Say("rank 7 eof=%d %s\r", Eof(1), code.c_str());
    IsamReadNext(1, "s", &code);
    Say("next %s\r", code.c_str());
    Say("by rank %s\r", walk(1).c_str());

    // The record stays in the buffer: read twice, the same values.
    IsamIndexUse(1, 1);
    IsamFind(1, "s", &b);
    CDfp amount;
    CInt16 rank;
    for (int i = 0; i < 2; ++i) {
        IsamRead(1, "slsdi", &code, &n, &name, &amount, &rank);
        Say("read %s %d %s %s %d\r", code.c_str(), n.v, name.c_str(), real(amount.v).c_str(), rank.v);
    }
    CBString renamed("renamed");
    // code still holds B from the read above, so the update leaves the key alone and the find
    // below meets the same record with its new values.
    IsamUpdate(1, "slsdi", &code, 77, &renamed, CDfp(b_TextToReal("0.5")), 2);
    IsamFind(1, "s", &b);
    IsamRead(1, "slsdi", &code, &n, &name, &amount, &rank);
    Say("updated %s %d %s %s %d\r", code.c_str(), n.v, name.c_str(), real(amount.v).c_str(), rank.v);
    TRY("insert duplicate", 1, IsamInsert(1, "s", &b));
    // The delete works on the current record, so B is found again after the insert attempt.
    IsamFind(1, "s", &b);
    IsamDelete(1);
    Say("after delete %s\r", walk(1).c_str());
    Close(1);
    Open(1, "cust", ORG_ISAM, ACC_READ, 0);
    // B was deleted above, so its key is free and a duplicate can't be the reason for the result.
    TRY("insert read-only", 1, IsamInsert(1, "s", &b));
    Close(1);
}

// A record another process holds.
void locks() {
    makeCustomers();
    Holder* h = holdFirst("cust");
    Say("holder=%d\r", h->Ready() ? 1 : 0);
    Open(1, "cust", ORG_ISAM, ACC_READWRITE, 0);
    CBString code, aa("AA");
    OptionLock(3);
    // Taken just before the read, so the time printed covers the wait for the lock and not the
    // start of the holder.
    double t0 = now();
    TRY("read top locked", 1, IsamReadTop(1, "s", &code));
    Say("waited=%.1f last=%d\r", now() - t0, GetFile(1)->iLastError);
    // The writes are one call each: they fail at once, whatever the time-out.
    OptionLock(10);
    t0 = now();
    TRY("insert locked key", 1, IsamInsert(1, "s", &aa));
    TRY("update locked", 1, IsamUpdate(1, "s", &aa));
    Say("writes waited=%.1f\r", now() - t0);
    OptionLock(1);
    IsamIndexUse(1, 1);
    t0 = now();
    TRY("find locked", 1, IsamFind(1, "s", &aa));
    Say("find waited=%.1f\r", now() - t0);
    CBString rec;
    TRY("raw top locked", 1, IsamRawReadTop(1, rec));
    // Ends the first holder and frees the record, so that the next holder can lock it.
    delete h;
    // Time-out 0: the read waits until the holder lets go by itself.
    h = holdFirst("cust", 2000);
    Say("holder=%d\r", h->Ready() ? 1 : 0);
    OptionLock(0);
    t0 = now();
    TRY("read top waits", 1, IsamReadTop(1, "s", &code));
    Say("waited=%.1f code=%s\r", now() - t0, code.c_str());
    delete h;
    // The record read is this channel's now: let go of it for the next holder.
    Unlock(1);
    h = holdFirst("cust", 2000);
    Say("holder=%d\r", h->Ready() ? 1 : 0);
    IsamIndexUse(1, 1);
    t0 = now();
    TRY("find waits", 1, IsamFind(1, "s", &aa));
    CInt32 n;
    // The find only positions; the fields come from this read. For AA, n is 40.
    IsamRead(1, "sl", &code, &n);
    Say("waited=%.1f code=%s n=%d\r", now() - t0, code.c_str(), n.v);
    delete h;
    Close(1);
}

// Whole records as bytes.
void raw() {
    // The two fields make a record of 4 + 96 = 100 bytes, so the texts of 101 bytes below are one
    // byte too long.
    IsamCreate("r100", "k char 4, rest string 96", "unique k");
    Open(1, "r100", ORG_ISAM, ACC_READWRITE, 0);
    CBString rec;
    IsamRawRead(1, rec);
    Say("after open len=%d [%s]\r", rec.length(), bytesOf(rec, 0, 6).c_str());
    TRY("raw insert 101", 1, IsamRawInsert(1, CBString(std::string(101, 'x'))));
    Say("records=%d\r", records(1));
    IsamRawInsert(1, "K001first");
    // The length 9 is given because the text contains zero bytes: K002, two zeros and two make 4 +
    // 2 + 3. Without it the string would end after K002.
    IsamRawInsert(1, CBString(std::string("K002\0\0two", 9)));
    IsamRawInsert(1, CBString(std::string(100, 'Z')));
    IsamRawReadTop(1, rec);
    // The first text has only 9 bytes, so byte 9 and the tail from 96 to 99 show what the rest of
    // the record was filled with.
    Say("top len=%d [%s] tail [%s]\r", rec.length(), bytesOf(rec, 0, 10).c_str(), bytesOf(rec, 96, 4).c_str());
    IsamRawReadNext(1, rec);
    Say("next len=%d [%s]\r", rec.length(), bytesOf(rec, 0, 10).c_str());
    IsamRawRead(1, rec);
    Say("again len=%d [%s]\r", rec.length(), bytesOf(rec, 0, 10).c_str());
    IsamRawReadEnd(1, rec);
    Say("end len=%d [%s]\r", rec.length(), bytesOf(rec, 0, 4).c_str());
    IsamRawReadPrev(1, rec);
    Say("prev len=%d [%s]\r", rec.length(), bytesOf(rec, 0, 4).c_str());
    // The move back from the last record, the one of Zs, has made K002 current, so that is the
    // record replaced.
    IsamRawUpdate(1, "K002changed");
    CBString k, rest;
    IsamRead(1, "ss", &k, &rest);
    Say("updated %s %s\r", k.c_str(), rest.c_str());
    TRY("raw update 101", 1, IsamRawUpdate(1, CBString(std::string(101, 'y'))));
    IsamRawReadEnd(1, rec);
    IsamRawReadNext(1, rec);
    Say("past end eof=%d len=%d [%s]\r", Eof(1), rec.length(), bytesOf(rec, 0, 4).c_str());
    Say("records=%d\r", records(1));
    Close(1);
}

// Values into fields and back, field type by field type.
void convert() {
    CBString rec;
    // char 10, int16, decimal.
    IsamCreate("t1", "c char 10, n int16, a decimal 8", "");
    Open(1, "t1", ORG_ISAM, ACC_READWRITE, 0);
    CBString abcde("abcde");
    // 40000 is above 32767, the largest 16-bit value. The record count printed below shows whether
    // this insert left a record.
    TRY("i 40000 into int16", 1, IsamInsert(1, "sid", &abcde, 40000, CDfp(1)));
    TRY("i -5", 1, IsamInsert(1, "sid", &abcde, -5, CDfp(b_TextToReal("12.5"))));
    IsamRawReadTop(1, rec);
    // The offsets follow from the field sizes: c takes bytes 0 to 9, n bytes 10 and 11, a bytes 12
    // to 19.
    Say("int16 [%s] decimal [%s] records=%d\r", bytesOf(rec, 10, 2).c_str(), bytesOf(rec, 12, 8).c_str(), records(1));
    CBString c, s4("untouched");
    CInt16 n;
    CDfp a;
    // The fourth letter has no field left to read. s4 starts as "untouched" so that the output
    // shows what becomes of such a variable.
    IsamReadTop(1, "sids", &c, &n, &a, &s4);
    Say("read [%s] %d %s [%s]\r", c.c_str(), n.v, real(a.v).c_str(), s4.c_str());
    TRY("four into three", 1, IsamInsert(1, "sidl", &abcde, 1, CDfp(2), 3));
    Say("records=%d\r", records(1));
    CBString eleven("abcdefghijk");
    TRY("eleven into char 10", 1, IsamInsert(1, "s", &eleven));
    Close(1);

    // A 32-bit array of bound 3 from field 2 on; element 0 is never written.
    IsamCreate("t2", "a int32, b int32, c int32, d int32, e int32, f int32", "");
    Open(1, "t2", ORG_ISAM, ACC_READWRITE, 0);
    CInt32Matrix arr(3);
    for (int i = 0; i < 4; ++i) *arr.Cell(i) = 10 + i;
    // L takes three arguments, the array and two numbers. Cells 1 to 3 (11, 12, 13) go to b, c and
    // d, then 5 goes to e, and f gets no value.
    IsamInsert(1, "lLl", 1, &arr, 0, 0, 5);
    IsamRawReadTop(1, rec);
    Say("array [%s]\r", bytesOf(rec, 0, 24).c_str());
    CInt32Matrix back(4);
    CInt32 first, last;
    IsamRead(1, "lLl", &first, &back, 3, 0, &last);
    Say("array back %d %d %d %d %d element0=%d\r", first.v, back.Cell(1)->v, back.Cell(2)->v, back.Cell(3)->v, last.v,
        back.Cell(0)->v);
    // Read past the fields: the array's elements beyond them get zero.
    *back.Cell(4) = 99;
    // The three l letters use up a, b and c, so the array starts at d: cells 1 to 3 get d, e and
    // f, and cell 4 has no field. The 99 set before makes its zero visible.
    IsamRead(1, "lllL", &first, &last, &first, &back, 0, 0);
    Say("array past %d %d %d %d\r", back.Cell(1)->v, back.Cell(2)->v, back.Cell(3)->v, back.Cell(4)->v);
    // Letters of no known kind: x takes no argument, X three; writing, each leaves a field zero.
    IsamInsert(1, "lxlXl", 1, 3, nullptr, 0, 0, 5);
    IsamRawReadEnd(1, rec);
    Say("x and X [%s]\r", bytesOf(rec, 0, 20).c_str());
    // Reading, they take no field; nor does z.
    CInt32 v1, v2, v3;
    IsamRead(1, "lxXzl", &v1, nullptr, 0, 0, &v2);
    Say("read x X z %d %d\r", v1.v, v2.v);
    IoList list;
    // The list keeps the addresses of the variables, so values set after this call are still
    // replaced by the read. 55 and 66 are markers that show which variables the read reached.
    Iolist(&list, "lql", &v1, &v2, &v3);
    v1 = 0;
    v2 = 55;
    v3 = 66;
    IsamRead(1, "r", &list);
    Say("list with q %d %d %d\r", v1.v, v2.v, v3.v);
    Close(1);

    // char 6 with blanks, string 6 with zero bytes.
    IsamCreate("t3", "c char 6, s string 6", "");
    Open(1, "t3", ORG_ISAM, ACC_READWRITE, 0);
    // The length 12 is needed to carry the zero bytes. Both fields hold ab, padded with blanks in
    // the first and zeros in the second.
    IsamRawInsert(1, CBString(std::string("ab    ab\0\0\0\0", 12)));
    CBString s1("old"), s2("old");
    IsamReadTop(1, "ss", &s1, &s2);
    Say("char [%s] string [%s]\r", s1.c_str(), s2.c_str());
    CBString ab("ab");
    IsamInsert(1, "ss", &ab, &ab);
    IsamRawReadEnd(1, rec);
    Say("written [%s]\r", bytesOf(rec, 0, 12).c_str());
    Close(1);

    // float.
    IsamCreate("t4", "f float", "");
    Open(1, "t4", ORG_ISAM, ACC_READWRITE, 0);
    // The largest float is about 3.4E38, so 3.0E38 fits and 3.5E38 lies beyond it on either side
    // of zero.
    const char* floats[] = {"0", "-1.5", "3.0E38", "3.5E38", "-3.5E38"};
    for (const char* v : floats) {
        std::string what = std::string("float ") + v;
        TRY(what.c_str(), 1, IsamInsert(1, "d", CDfp(b_TextToReal(v))));
    }
    IsamRawReadTop(1, rec);
    std::string all;
    for (int i = 0; i < 5 && !Eof(1); ++i) {
        all += (all.empty() ? "" : " | ") + bytesOf(rec, 0, 4);
        IsamRawReadNext(1, rec);
    }
    Say("floats %s\r", all.c_str());
    Close(1);

    // double and float read into strings.
    IsamCreate("t5", "x double, y float", "");
    Open(1, "t5", ORG_ISAM, ACC_READWRITE, 0);
    IsamInsert(1, "dd", CDfp(b_TextToReal("1.5E10")), CDfp(2));
    IsamInsert(1, "dd", CDfp(b_TextToReal("0.25")), CDfp(b_TextToReal("2.25")));
    CBString x, y;
    IsamReadTop(1, "ss", &x, &y);
    Say("double [%s] float [%s]\r", x.c_str(), y.c_str());
    IsamReadNext(1, "ss", &x, &y);
    Say("double [%s] float [%s]\r", x.c_str(), y.c_str());
    Close(1);

    // An IoList of i, s and d.
    IsamCreate("t6", "a int16, b char 5, c decimal 6, d int32", "");
    Open(1, "t6", ORG_ISAM, ACC_READWRITE, 0);
    CInt16 li(-3);
    CBString ls("list");
    CDfp ld(b_TextToReal("2.75"));
    Iolist(&list, "isd", &li, &ls, &ld);
    // r spreads the list over a, b and c, so the 9 that follows lands in d.
    IsamInsert(1, "rl", &list, 9);
    CInt16 ri;
    CBString rs;
    CDfp rd;
    CInt32 rl;
    IsamReadTop(1, "isdl", &ri, &rs, &rd, &rl);
    Say("list %d [%s] %s %d\r", ri.v, rs.c_str(), real(rd.v).c_str(), rl.v);
    Close(1);

    // The key of "AB" and 7 on parts (char 8, int32).
    IsamCreate("t7", "k char 8, v int32, w char 4", "k, v");
    Open(1, "t7", ORG_ISAM, ACC_READWRITE, 0);
    IsamIndexUse(1, 1);
    CBString keyAB("AB");
    int total = keyOf(1, "sl", &keyAB, 7);
    // The key is built in the channel's record buffer, so a raw read brings it out. Its parts take
    // 8 + 4 = 12 bytes; the other four shown are what follows them.
    IsamRawRead(1, rec);
    Say("key [%s] bytes=%d\r", bytesOf(rec, 0, 16).c_str(), total);
    TRY("key text too long", 1, keyOf(1, "zi", "ABCDEFGHIJ", 1));
    // The field v has 32 bits and could hold 40000; it is the letter i that stands for a 16-bit
    // value.
    TRY("key i 40000", 1, keyOf(1, "si", &keyAB, 40000));
    Close(1);

    // Every type from every kind of value.
    IsamCreate("t8",
               "c char 8, i int16, l int32, d double, f float, m mint16, n mint32, s string 8, p decimal 8",
               "");
    Open(1, "t8", ORG_ISAM, ACC_READWRITE, 0);
    CBString text("-12");
    IsamInsert(1, "lllllllll", -12, -12, -12, -12, -12, -12, -12, -12, -12);
    IsamInsert(1, "ddddddddd", CDfp(-12.75), CDfp(-12.75), CDfp(-12.75), CDfp(-12.75), CDfp(-12.75), CDfp(-12.75),
               CDfp(-12.75), CDfp(-12.75), CDfp(-12.75));
    IsamInsert(1, "sssssssss", &text, &text, &text, &text, &text, &text, &text, &text, &text);
    IsamRawReadTop(1, rec);
    for (int r = 0; r < 3 && !Eof(1); ++r) {
        Say("all [%s]\r", bytesOf(rec, 0, 54).c_str());
        CBString t[9];
        // None of these reads moves the channel, so the four passes convert the same stored record
        // into text, decimal, 32-bit and 16-bit values.
        IsamRead(1, "sssssssss", &t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &t[6], &t[7], &t[8]);
        CDfp d[9];
        IsamRead(1, "ddddddddd", &d[0], &d[1], &d[2], &d[3], &d[4], &d[5], &d[6], &d[7], &d[8]);
        CInt32 l[9];
        IsamRead(1, "lllllllll", &l[0], &l[1], &l[2], &l[3], &l[4], &l[5], &l[6], &l[7], &l[8]);
        CInt16 i[9];
        IsamRead(1, "iiiiiiiii", &i[0], &i[1], &i[2], &i[3], &i[4], &i[5], &i[6], &i[7], &i[8]);
        std::string ts, ds, ls2, is;
        for (int k = 0; k < 9; ++k) {
            ts += std::string(k ? "|" : "") + t[k].c_str();
            ds += std::string(k ? "|" : "") + real(d[k].v);
            ls2 += std::string(k ? "|" : "") + std::to_string(l[k].v);
            is += std::string(k ? "|" : "") + std::to_string(i[k].v);
        }
        Say(" s %s\r d %s\r l %s\r i %s\r", ts.c_str(), ds.c_str(), ls2.c_str(), is.c_str());
        IsamRawReadNext(1, rec);
    }
    Close(1);

    // Ranges and texts.
    IsamCreate("t9", "l int32, m mint16, i int16, c char 3", "");
    Open(1, "t9", ORG_ISAM, ACC_READWRITE, 0);
    TRY("3E9 into int32", 1, IsamInsert(1, "d", CDfp(b_TextToReal("3E9"))));
    // This value fits only if the fraction is dropped before the range is checked: -2147483648 is
    // the lowest 32-bit value. The two halves around the 16-bit limits below ask the same
    // question.
    TRY("-2147483648.9 into int32", 1, IsamInsert(1, "d", CDfp(b_TextToReal("-2147483648.9"))));
    TRY("40000 into mint16", 1, IsamInsert(1, "ll", 0, 40000));
    TRY("-32768.5 into int16", 1, IsamInsert(1, "lld", 0, 0, CDfp(b_TextToReal("-32768.5"))));
    TRY("32767.5 into int16", 1, IsamInsert(1, "lld", 0, 0, CDfp(b_TextToReal("32767.5"))));
    CBString abc("abc"), big("99999999999"), num("  42xyz");
    TRY("abc into int16", 1, IsamInsert(1, "lls", 0, 0, &abc));
    TRY("99999999999 into int32", 1, IsamInsert(1, "s", &big));
    // The zeros fill l, m and i so that the last value reaches c. In the next two inserts the
    // first value, 1 or 2, marks the row in the dump.
    TRY("1234 into char 3", 1, IsamInsert(1, "llll", 0, 0, 0, 1234));
    TRY("123 into char 3", 1, IsamInsert(1, "llll", 1, 0, 0, 123));
    TRY("0.25 into char 3", 1, IsamInsert(1, "llld", 2, 0, 0, CDfp(b_TextToReal("0.25"))));
    TRY("'  42xyz' into int32", 1, IsamInsert(1, "s", &num));
    std::string got;
    IsamRawReadTop(1, rec);
    for (int r = 0; r < 8 && !Eof(1); ++r) {
        // The fields add up to 4 + 2 + 2 + 3 = 11 bytes, so the dump shows whole records.
        got += (got.empty() ? "" : " | ") + bytesOf(rec, 0, 11);
        IsamRawReadNext(1, rec);
    }
    Say("rows %s\r", got.c_str());
    Close(1);
}

// TYPE records: a 32-bit member round-trips; the kit's record, nested records and arrays, fills
// its fields in order and reads back.
void types() {
    IsamCreate("ty", "name char 10, count int32", "unique name");
    Open(1, "ty", ORG_ISAM, ACC_READWRITE, 0);
    CBString name("big");
    CInt32 count(100000);
    // The rows point at the variables themselves, so one table serves both the insert and the
    // read. No row count is passed; the empty row ends the table.
    CTypeMap rows[4] = {
        {'s', 9, nullptr, "R.NAME", &name, nullptr, nullptr, nullptr, nullptr, 0},
        {'l', 10, nullptr, "R.OTHER", &count, nullptr, nullptr, nullptr, nullptr, 0},
        {'l', 9, nullptr, "R.COUNT", &count, nullptr, nullptr, nullptr, nullptr, 0},
        {},
    };
    IsamInsert(1, "t", rows);
    // Cleared so that the values printed can only come from the file.
    name = "";
    count = 0;
    IsamReadTop(1, "t", rows);
    Say("type %s %d\r", name.c_str(), count.v);
    // A key from a TYPE record.
    CTypeMap keyRows[2] = {{'s', 9, nullptr, "K.NAME", &name, nullptr, nullptr, nullptr, nullptr, 0}, {}};
    name = "big";
    count = 0;
    IsamIndexUse(1, 1);
    IsamFind(1, "t", keyRows);
    IsamRead(1, "sl", &name, &count);
    Say("type key eof=%d %s %d\r", Eof(1), name.c_str(), count.v);
    Close(1);

    IsamCreate("kr",
               "name char 10, count int32, x decimal 8, y int16, a1 double, a2 double, a3 double, e1 int16, "
               "e2 int16, extra int16",
               "");
    Open(1, "kr", ORG_ISAM, ACC_READWRITE, 0);
    {
        // This record lives only for the insert. Its members fill the first nine fields and the 5
        // goes to extra; the second record below is cleared before it is read into.
        kit::TypeRec r;
        IsamInsert(1, "ti", r.rows, 5);
    }
    kit::TypeRec r;
    r.name = "";
    r.count = 0;
    r.x = 0;
    r.y = 0;
    for (int k = 1; k <= 3; ++k) *r.arr.Cell(k) = 0;
    r.elem[1] = 0;
    r.elem[2] = 0;
    CInt16 extra;
    IsamReadTop(1, "ti", r.rows, &extra);
    Say("record %s %d %s %d %s %s %s %d %d %d element0=%d\r", r.name.c_str(), r.count.v, real(r.x.v).c_str(), r.y.v,
        real(r.arr.Cell(1)->v).c_str(), real(r.arr.Cell(2)->v).c_str(), real(r.arr.Cell(3)->v).c_str(), r.elem[1].v,
        r.elem[2].v, extra.v, r.elem[0].v);
    Close(1);
}

// Numbers in text fields keep '.' under OPTION COMMA.
void comma() {
    IsamCreate("cm", "c char 12, s string 12, x double, y float", "");
    Open(1, "cm", ORG_ISAM, ACC_READWRITE, 0);
    OptionComma();
    CBString text("2.5"), x("1.75"), y("0.5");
    IsamInsert(1, "dsss", CDfp(b_TextToReal("1.25")), &text, &x, &y);
    CBString rec;
    IsamRawReadTop(1, rec);
    CDfp a, b;
    CBString xs, ys;
    IsamRead(1, "ddss", &a, &b, &xs, &ys);
    const std::string point = localeconv()->decimal_point;
    // Switched off before anything is formatted, so the option has no part in how real() prints
    // the results. The decimal point above was fetched while it was still on.
    OptionNocomma();
    Say("point [%s]\r", point.c_str());
    // Exactly four bytes are taken, the length of 1.25, since a field in the record has no closing
    // zero to stop at.
    Say("comma [%s] %s %s %s %s\r", std::string(rec.data(), 4).c_str(), real(a.v).c_str(), real(b.v).c_str(),
        xs.c_str(), ys.c_str());
    Close(1);
}

void vMAIN() {
    const std::string what = Arg(1);
    if (what == "ORGS") organisations();
    else if (what == "INDEXES") indexes();
    else if (what == "FINDS") finds();
    else if (what == "LOCKS") locks();
    else if (what == "RAW") raw();
    else if (what == "CONVERT") convert();
    else if (what == "TYPES") types();
    else if (what == "COMMA") comma();
    else fatal(what);
    Say("done\r");
}

}  // namespace

KIT_MAIN(.source = "isam.b", .mainProc = vMAIN)
