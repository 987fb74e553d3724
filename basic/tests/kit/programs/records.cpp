// The tagged-record statements: WRITE and READ on streams and folders, WRITE KEY and READ KEY by
// key and by record number, the NEXT, PREV, TOP and END forms, the MAT forms, TYPE records, the
// record wait against another process and a full file system. One scenario per first argument;
// basic/tests/records_test.cpp checks what each writes.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "basic/files/channel.h"
#include "basic/files/records.h"
#include "basic/matrix.h"
#include "basic/tests/kit/kit.h"
#include "basic/tests/kit/trapped.h"
#include "core/channel.h"
#include "core/filemngr.h"
#include "core/keyed.h"
#include "basic/tests/kit/holdrecord.h"
#include "core/tests/holder.h"

using namespace ovrin;
using kit::Arg;
using kit::Say;

namespace {

#define TRY(what, ch, ...) Say("%s ERR=%d\r", what, ::kit::Trapped(ch, [&] { __VA_ARGS__; }))

std::string num(b_real v) { return b_RealToText(v).c_str(); }

int fields(int ch) { return t_Fields(GetFile(ch)); }

void writeBytes(const char* path, const char* bytes, size_t n) {  // NOLINT
    FILE* fp = std::fopen(path, "wb");
    std::fwrite(bytes, 1, n, fp);
    std::fclose(fp);
}

std::string fileBytes(const char* path) {
    std::string s;
    FILE* fp = std::fopen(path, "rb");
    if (!fp) return "-";
    int c;
    while ((c = std::fgetc(fp)) != EOF) {
        char h[4];
        std::snprintf(h, sizeof h, "%02X ", c);
        s += h;
    }
    std::fclose(fp);
    return s;
}

void sequential() {
    CBString ab("AB");
    Open(1, "w.bin", ORG_STREAM, ACC_WRITE, 0);
    Write(1, "ls", 5, &ab);
    Close(1);
    Say("bytes %s\r", fileBytes("w.bin").c_str());

    CInt32 l;
    CBString s("old");
    CDfp d(7);
    Open(1, "w.bin", ORG_STREAM, ACC_READ, 0);
    Read(1, "l", &l);
    Say("l=%d fields=%d\r", l.v, fields(1));
    Close(1);
    Open(1, "w.bin", ORG_STREAM, ACC_READ, 0);
    Read(1, "lsd", &l, &s, &d);
    Say("l=%d s=%s d=%s fields=%d eof=%d\r", l.v, s.c_str(), num(d.v).c_str(), fields(1), Eof(1));
    // Past the end: zeros and empty strings, no error.
    Read(1, "ls", &l, &s);
    Say("end l=%d s=[%s] eof=%d\r", l.v, s.c_str(), Eof(1));
    Close(1);

    // A string item read into a number converts its text; the other kinds, and z and r.
    CBString twelve("12abc");
    IoList list;
    CInt16 i;
    CInt32 li;
    CBString ls;
    Iolist(&list, "ixs", &i, &d, &ls);
    Open(1, "v.bin", ORG_STREAM, ACC_WRITE, 0);
    Write(1, "sidz", &twelve, -2, CDfp(B_REAL(0.1)), "zed");
    CInt16 ri(3);
    CBString rs("list");
    IoList out;
    Iolist(&out, "iXs", &ri, &d, &rs);
    Write(1, "lr", 9, &out);
    Close(1);
    Say("bytes %s\r", fileBytes("v.bin").c_str());
    Open(1, "v.bin", ORG_STREAM, ACC_READ, 0);
    Read(1, "lsss", &li, &s, &ls, &rs);
    Say("l=%d s=%s s=%s s=%s fields=%d\r", li.v, s.c_str(), ls.c_str(), rs.c_str(), fields(1));
    CInt32 first;
    Read(1, "lr", &first, &list);
    Say("l=%d i=%d s=%s fields=%d\r", first.v, i.v, ls.c_str(), fields(1));
    Close(1);

    // A damaged record (the stream reader resynchronises, a fixed-length record is taken as it
    // stands): the variable decoded before keeps its value.
    const char damaged[8] = {9, 1, 0, 0, 0, 7, 0, 0};
    Create("dbad", ORG_DIRECT, 8, 0);
    Open(1, "dbad", ORG_DIRECT, ACC_READWRITE, 0);
    int one = 1;
    char rec[8];
    std::memcpy(rec, damaged, 8);
    lwritek(GetFile(1), &one, rec);
    CInt32 a(-1), b(-1);
    TRY("damaged", 1, ReadKey(1, CInt32(1), "ll", &a, &b));
    Say("a=%d b=%d last=%d\r", a.v, b.v, GetFile(1)->iLastError);
    Close(1);
    TRY("read key on a stream", 2, (Open(2, "w.bin", ORG_STREAM, ACC_READ, 0), ReadKey(2, "K", "l", &l)));
    TRY("write on a read channel", 2, Write(2, "l", 1));
    Close(2);
}

void badLetter() {
    CInt32 l;
    Open(1, "w.bin", ORG_STREAM, ACC_WRITE, 0);
    Write(1, "l", 1);
    Close(1);
    Open(1, "w.bin", ORG_STREAM, ACC_READ, 0);
    std::string desc = "l" + Arg(2);
    for (char& c : desc) c = char(std::tolower(c));
    Read(1, desc.c_str(), &l, &l);
    Say("not reached\r");
}

void folder() {
    ::mkdir("fold", 0777);
    writeBytes("fold/one.txt", "x", 1);
    Open(1, "fold", ORG_FOLDER, ACC_READ, 0);
    CBString name, type;
    for (int n = 0; n < 5; ++n) {
        Read(1, "ss", &name, &type);
        if (Eof(1)) break;
        Say("entry %s %s fields=%d\r", name.c_str(), type.c_str(), fields(1));
    }
}

void keys() {
    // A record of 8 bytes cannot hold a decimal (9 bytes).
    Create("d8", ORG_DIRECT, 8, 0);
    Open(1, "d8", ORG_DIRECT, ACC_READWRITE, 0);
    WriteKey(1, CInt32(1), "l", 77);
    Close(1);
    std::string before = fileBytes("d8.dir");
    Open(1, "d8", ORG_DIRECT, ACC_READWRITE, 0);
    TRY("decimal in 8 bytes", 1, WriteKey(1, CInt32(1), "d", CDfp(1)));
    Say("last=%d\r", GetFile(1)->iLastError);
    TRY("record -1", 1, WriteKey(1, CInt32(-1), "l", 1));
    CInt32 l;
    TRY("read -1", 1, ReadKey(1, CInt32(-1), "l", &l));
    Close(1);
    Say("unchanged=%d\r", before == fileBytes("d8.dir") ? 1 : 0);

    Create("k8", ORG_KEYED, 40, 8);
    Open(2, "k8", ORG_KEYED, ACC_READWRITE, 0);
    CBString s;
    CBString key("ABCDEFGH");
    CBString text("text");
    WriteKey(2, &key, "ls", 42, &text);
    TRY("long key", 2, WriteKey(2, "ABCDEFGHI", "l", 1));
    TRY("read long key", 2, ReadKey(2, "ABCDEFGHI", "ls", &l, &s));
    Say("l=%d s=%s fields=%d\r", l.v, s.c_str(), fields(2));
    CDfp d(5);
    l = 9;
    s = "x";
    TRY("missing", 2, ReadKey(2, "NOSUCH", "lsd", &l, &s, &d));
    Say("l=%d s=[%s] d=%s\r", l.v, s.c_str(), num(d.v).c_str());
    TRY("too long record", 2, WriteKey(2, "BIG", "s", &(s = CBString(std::string(60, 'y').c_str()))));
    Close(2);
}

// RECLEN len: direct file d8 (records of 8 bytes) with record 1 written; then, as whoever may
// write the file could, its header's record length set to len (hexadecimal) before the next OPEN,
// which then writes record 2 (not when len is 0x7fffffff: 2 GB would be written).
void recLen() {
    Create("d8", ORG_DIRECT, 8, 0);
    Open(1, "d8", ORG_DIRECT, ACC_READWRITE, 0);
    WriteKey(1, CInt32(1), "l", 77);
    Close(1);
    uint32_t len = uint32_t(std::strtoul(Arg(2).c_str(), nullptr, 16));
    FILE* fp = std::fopen("d8.dir", "r+b");
    unsigned char le[4] = {uint8_t(len), uint8_t(len >> 8), uint8_t(len >> 16), uint8_t(len >> 24)};
    if (!fp || std::fseek(fp, 4, SEEK_SET) != 0 || std::fwrite(le, 1, 4, fp) != 4) Say("not patched\r");
    if (fp) std::fclose(fp);
    Open(1, "d8", ORG_DIRECT, ACC_READWRITE, 0);
    Say("opened\r");
    if (len < 0x7fffffffu) TRY("write", 1, WriteKey(1, CInt32(2), "l", 5));
    Close(1);
}

// The 32 forms of READ NEXT, PREV, TOP and END.
void forms() {
    Create("kn", ORG_KEYED, 30, 4);
    Open(1, "kn", ORG_KEYED, ACC_READWRITE, 0);
    for (int n = 1; n <= 3; ++n) {
        std::string k = "K" + std::to_string(n);
        WriteKey(1, k.c_str(), "ll", n, n * 10);
    }
    Create("dn", ORG_DIRECT, 16, 0);
    Open(2, "dn", ORG_DIRECT, ACC_READWRITE, 0);
    for (int n : {1, 2, 40000}) WriteKey(2, CInt32(n), "ll", n, n * 10);

    using Scalar = void (*)(int, CBString*, char const*, ...);
    struct Dir {
        const char* name;
        Scalar key;
        Scalar matKey;
        void (*n32)(int, CInt32*, char const*, ...);
        void (*m32)(int, CInt32*, char const*, ...);
        void (*n16)(int, CInt16*, char const*, ...);
        void (*m16)(int, CInt16*, char const*, ...);
        void (*nd)(int, CDfp*, char const*, ...);
        void (*md)(int, CDfp*, char const*, ...);
    };
    const Dir dirs[] = {
        {"top", ReadTop, MatReadTop, ReadTop, MatReadTop, ReadTop, MatReadTop, ReadTop, MatReadTop},
        {"next", ReadNext, MatReadNext, ReadNext, MatReadNext, ReadNext, MatReadNext, ReadNext, MatReadNext},
        {"end", ReadEnd, MatReadEnd, ReadEnd, MatReadEnd, ReadEnd, MatReadEnd, ReadEnd, MatReadEnd},
        {"prev", ReadPrev, MatReadPrev, ReadPrev, MatReadPrev, ReadPrev, MatReadPrev, ReadPrev, MatReadPrev},
    };
    // Each direction from a fresh position: TOP and END; NEXT after TOP and past the end; PREV
    // after END and past the start.
    for (const Dir& dir : dirs) {
        for (int mat = 0; mat < 2; ++mat) {
            CBString key;
            CInt32 a, b;
            CInt32Matrix m(2);
            auto readKeyed = [&] {
                a = b = -1;
                m(1) = m(2) = -1;
                key = "?";
                if (mat) (dir.matKey)(1, &key, "L", &m, 0, 0);
                else (dir.key)(1, &key, "ll", &a, &b);
                if (mat) {
                    a = m(1);
                    b = m(2);
                }
                Say("keyed %s%s key=%s a=%d b=%d eof=%d\r", mat ? "mat " : "", dir.name, key.c_str(), a.v, b.v, Eof(1));
            };
            std::string d = dir.name;
            if (d == "next") ReadTop(1, &key, "");
            if (d == "prev") ReadEnd(1, &key, "");
            int times = d == "next" || d == "prev" ? 3 : 1;
            for (int t = 0; t < times; ++t) readKeyed();

            for (int kind = 0; kind < 3; ++kind) {
                auto readNumbered = [&] {
                    a = b = -1;
                    m(1) = m(2) = -1;
                    CInt32 r32(-5);
                    CInt16 r16(-5);
                    CDfp rd(-5);
                    std::string shown;
                    switch (kind) {
                    case 0:
                        mat ? dir.m32(2, &r32, "L", &m, 0, 0) : dir.n32(2, &r32, "ll", &a, &b);
                        shown = std::to_string(r32.v);
                        break;
                    case 1:
                        mat ? dir.m16(2, &r16, "L", &m, 0, 0) : dir.n16(2, &r16, "ll", &a, &b);
                        shown = std::to_string(r16.v);
                        break;
                    default:
                        mat ? dir.md(2, &rd, "L", &m, 0, 0) : dir.nd(2, &rd, "ll", &a, &b);
                        shown = num(rd.v);
                        break;
                    }
                    if (mat) {
                        a = m(1);
                        b = m(2);
                    }
                    Say("direct %s%s %s n=%s a=%d b=%d eof=%d\r", mat ? "mat " : "", dir.name,
                        kind == 0 ? "l" : kind == 1 ? "i" : "d", shown.c_str(), a.v, b.v, Eof(2));
                };
                CInt32 r;
                if (d == "next") ReadTop(2, &r, "");
                if (d == "prev") ReadEnd(2, &r, "");
                for (int t = 0; t < times; ++t) readNumbered();
            }
        }
    }
}

void arrays() {
    Open(1, "m.bin", ORG_STREAM, ACC_WRITE, 0);
    Write(1, "ddd", CDfp(1), CDfp(2), CDfp(3));
    CInt16Matrix m(2, 2);
    m(1, 1) = 11;
    m(1, 2) = 12;
    m(2, 1) = 21;
    m(2, 2) = 22;
    m(0, 0) = 99;
    m(1, 0) = 99;
    MatWrite(1, "I", &m, 0, 0);
    MatWrite(1, "I", &m, 1, 0);
    Close(1);
    Say("bytes %s\r", fileBytes("m.bin").c_str());
    Open(1, "m.bin", ORG_STREAM, ACC_READ, 0);
    CDfpMatrix dm(5);
    for (int i = 0; i <= 5; ++i) dm(i) = 9;
    dm(0) = 7;
    MatRead(1, "D", &dm, 0, 0);
    std::string got;
    for (int i = 0; i <= 5; ++i) got += num(dm(i).v) + " ";
    Say("mat read %sfields=%d\r", got.c_str(), fields(1));
    CInt16Matrix back(2, 2);
    back(0, 0) = 5;
    MatRead(1, "I", &back, 0, 0);
    Say("mat read %d %d %d %d zero=%d\r", back(1, 1).v, back(1, 2).v, back(2, 1).v, back(2, 2).v, back(0, 0).v);
    Close(1);
    // MAT READ KEY and MAT WRITE KEY of strings and 32-bit integers on a keyed file.
    Create("km", ORG_KEYED, 60, 4);
    Open(2, "km", ORG_KEYED, ACC_READWRITE, 0);
    CBStringMatrix sm(3);
    sm(1) = "a";
    sm(2) = "bb";
    sm(3) = "ccc";
    CInt32Matrix lm(2);
    lm(1) = 100000;
    lm(2) = -3;
    MatWriteKey(2, "M", "SL", &sm, 2, 0, &lm, 0, 0);
    CBStringMatrix sb(3);
    CInt32Matrix lb(3);
    MatReadKey(2, "M", "SL", &sb, 0, 0, &lb, 0, 0);
    Say("mat key %s %s [%s] %d %d %d\r", sb(1).c_str(), sb(2).c_str(), sb(3).c_str(), lb(1).v, lb(2).v, lb(3).v);
    Close(2);
}

// A TYPE record: a name, a nested record, an array member and an array of two records, with a
// row of another scope and a row of letter e that take no part.
struct Rec {
    CBString name;
    CInt32 count;
    CDfp x;
    CInt16 y;
    CDfpMatrix arr{3};
    CInt16 ignored;
    CInt16 elem[3];  // index 0 under OPTION BASE 0: never moved
};

void typeRows(Rec& r, CTypeMap (&inner)[3], CTypeMap (&elements)[3][2], CTypeMap& descriptor, int32_t (&dims)[3],
              CTypeMap (&rows)[8]) {
    inner[0] = {'d', 9, nullptr, "X", &r.x, nullptr, nullptr, nullptr, nullptr, 0};
    inner[1] = {'i', 9, nullptr, "Y", &r.y, nullptr, nullptr, nullptr, nullptr, 0};
    inner[2] = {};
    for (int k = 0; k < 3; ++k) {
        elements[k][0] = {'i', 9, nullptr, "E", &r.elem[k], nullptr, nullptr, nullptr, nullptr, 0};
        elements[k][1] = {};
    }
    dims[0] = 1;
    // Two elements from index 1, plus index 0 under OPTION BASE 0 (not moved).
    dims[1] = 3;
    dims[2] = 0;
    // The member rows of the lowest index first, one block per element.
    descriptor = {0, 0, "ELEM", "ELEMS", nullptr, &elements[0][0], &dims[0], &dims[1], &dims[2], sizeof elements[0]};
    rows[0] = {'s', 9, nullptr, "R.NAME", &r.name, nullptr, nullptr, nullptr, nullptr, 0};
    rows[1] = {'l', 10, nullptr, "R.SKIPPED", &r.ignored, nullptr, nullptr, nullptr, nullptr, 0};
    rows[2] = {'l', 9, nullptr, "R.COUNT", &r.count, nullptr, nullptr, nullptr, nullptr, 0};
    rows[3] = {'t', 9, "INNER", "R.IN", nullptr, inner, nullptr, nullptr, nullptr, 0};
    rows[4] = {'e', 9, nullptr, "R.KIND", &r.ignored, nullptr, nullptr, nullptr, nullptr, 0};
    rows[5] = {'D', 9, nullptr, "R.ARR", &r.arr, nullptr, nullptr, nullptr, nullptr, 0};
    rows[6] = {'T', 9, "ELEM", "R.ELEMS", nullptr, &descriptor, nullptr, nullptr, nullptr, 0};
    rows[7] = {};
}

std::string show(Rec& r) {
    char text[200];
    std::snprintf(text, sizeof text, "name=%s count=%d x=%s y=%d arr=%s,%s,%s elems=%d,%d,%d ignored=%d", r.name.c_str(),
                  r.count.v, num(r.x.v).c_str(), r.y.v, num(r.arr(1).v).c_str(), num(r.arr(2).v).c_str(),
                  num(r.arr(3).v).c_str(), r.elem[0].v, r.elem[1].v, r.elem[2].v, r.ignored.v);
    return text;
}

void records() {
    Rec w;
    CTypeMap inner[3], elements[3][2], descriptor, rows[8];
    int32_t dims[3];
    typeRows(w, inner, elements, descriptor, dims, rows);
    w.name = "rec";
    w.count = 3;
    w.x = CDfp(B_REAL(2.5));
    w.y = 4;
    w.arr(1) = 1;
    w.arr(2) = 2;
    w.arr(3) = 3;
    w.elem[0] = 77;
    w.elem[1] = 8;
    w.elem[2] = 9;
    w.ignored = 55;
    Open(1, "t.bin", ORG_STREAM, ACC_WRITE, 0);
    Write(1, "t", rows);
    Close(1);
    Say("bytes %s\r", fileBytes("t.bin").c_str());
    Create("kt", ORG_KEYED, 80, 4);
    Open(2, "kt", ORG_KEYED, ACC_READWRITE, 0);
    WriteKey(2, "T", "t", rows);

    Rec r;
    CTypeMap rinner[3], relements[3][2], rdescriptor, rrows[8];
    int32_t rdims[3];
    typeRows(r, rinner, relements, rdescriptor, rdims, rrows);
    Open(1, "t.bin", ORG_STREAM, ACC_READ, 0);
    Read(1, "t", rrows);
    Say("read %s fields=%d\r", show(r).c_str(), fields(1));
    Close(1);
    Rec k;
    CTypeMap kinner[3], kelements[3][2], kdescriptor, krows[8];
    int32_t kdims[3];
    typeRows(k, kinner, kelements, kdescriptor, kdims, krows);
    ReadKey(2, "T", "t", krows);
    Say("read key %s fields=%d\r", show(k).c_str(), fields(2));
    Close(2);
}

// Reachable from here while the program runs on after a holder it no longer needs.
Holder* g_holder = nullptr;

void locks() {
    Create("kl", ORG_KEYED, 30, 4);
    Open(1, "kl", ORG_KEYED, ACC_READWRITE, 0);
    WriteKey(1, "L", "l", 1);
    CInt32Matrix m(1);
    m(1) = 5;
    g_holder = kit::HoldRecord("kl", "L", 0);
    Say("holder=%d\r", g_holder->Ready() ? 1 : 0);
    OptionLock(2);
    TRY("write key locked", 1, WriteKey(1, "L", "l", 2));
    TRY("mat write key locked", 1, MatWriteKey(1, "L", "L", &m, 0, 0));
    delete g_holder;
    g_holder = kit::HoldRecord("kl", "L", 1500);
    OptionLock(0);
    TRY("write key waits", 1, WriteKey(1, "L", "l", 3));
    CInt32 l;
    ReadKey(1, "L", "l", &l);
    Say("value=%d\r", l.v);
    // The read locked the record for this channel.
    Unlock(1);
    delete g_holder;
    g_holder = kit::HoldRecord("kl", "L", 1500);
    TRY("mat write key waits", 1, MatWriteKey(1, "L", "L", &m, 0, 0));
    ReadKey(1, "L", "l", &l);
    Say("value=%d\r", l.v);
    delete g_holder;
    g_holder = nullptr;
}

// Another process holding record n of a direct file (its bytes, as the driver locks them) until
// the holder is deleted.
Holder* holdDirect(int ch, int n) {
    OVFILE* f = GetFile(ch);
    std::string path = std::string(f->sLinuxName.c_str()) + ".dir";
    off_t at = 16 + off_t(n - 1) * f->iRecLen, len = f->iRecLen;
    return new Holder([path, at, len] {
        int fd = ::open(path.c_str(), O_RDWR);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = at;
        fl.l_len = len;
        if (fd < 0 || ::fcntl(fd, F_SETLK, &fl) != 0) ::_exit(3);
    });
}

// Whether a process sleeps in a timed pause, as the tries of a record wait do.
bool sleeping(pid_t pid) {
    std::string p = "/proc/" + std::to_string(pid) + "/syscall";
    FILE* fp = std::fopen(p.c_str(), "r");
    if (!fp) return false;
    long call = -1;
    if (std::fscanf(fp, "%ld", &call) != 1) call = -1;
    std::fclose(fp);
    return call == SYS_nanosleep || call == SYS_clock_nanosleep;
}

// A holder of record n that lets go once this process waits for it (seen from a watcher of its
// own, the program being busy in its statement meanwhile).
pid_t holdUntilWaited(int ch, int n) {
    OVFILE* f = GetFile(ch);
    std::string path = std::string(f->sLinuxName.c_str()) + ".dir";
    off_t at = 16 + off_t(n - 1) * f->iRecLen, len = f->iRecLen;
    pid_t waiter = ::getpid();
    int up[2];
    if (::pipe(up) != 0) return -1;
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(up[0]);
        int fd = ::open(path.c_str(), O_RDWR);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = at;
        fl.l_len = len;
        char c = fd >= 0 && ::fcntl(fd, F_SETLK, &fl) == 0 ? 'y' : 'n';
        if (::write(up[1], &c, 1) != 1 || c != 'y') ::_exit(3);
        // Not the program's output: a watcher left behind must not keep it open.
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        for (int i = 0; i < 120000 / 20 && ::getppid() == waiter && !sleeping(waiter); ++i) ::usleep(20000);
        ::_exit(0);
    }
    ::close(up[1]);
    char c = 0;
    bool ready = ::read(up[0], &c, 1) == 1 && c == 'y';
    ::close(up[0]);
    return ready ? pid : -1;
}

void reap(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Walks of a direct file whose record 3 another process holds: READ NEXT, READ PREV and MAT READ
// NEXT wait for it and go on to the records after it; held past the lock
// time-out, READ NEXT and READ KEY end with the locked error, and READ NEXT made again once the
// record is free reads it.
void heldWalk() {
    Create("dw", ORG_DIRECT, 16, 0);
    Open(1, "dw", ORG_DIRECT, ACC_READWRITE, 0);
    for (int n = 1; n <= 5; ++n) WriteKey(1, CInt32(n), "l", n * 10);
    OptionLock(60);
    using Walk = int (*)(CInt32*, CInt32*);
    struct Form {
        const char* name;
        Walk first;
        Walk then;
    } const forms[] = {
        {"next", [](CInt32* n, CInt32* v) { ReadTop(1, n, "l", v); return Eof(1); },
         [](CInt32* n, CInt32* v) { ReadNext(1, n, "l", v); return Eof(1); }},
        {"prev", [](CInt32* n, CInt32* v) { ReadEnd(1, n, "l", v); return Eof(1); },
         [](CInt32* n, CInt32* v) { ReadPrev(1, n, "l", v); return Eof(1); }},
        {"mat next", [](CInt32* n, CInt32* v) { CInt32Matrix m(1); MatReadTop(1, n, "L", &m, 0, 0); *v = m(1); return Eof(1); },
         [](CInt32* n, CInt32* v) { CInt32Matrix m(1); MatReadNext(1, n, "L", &m, 0, 0); *v = m(1); return Eof(1); }},
    };
    for (Form const& form : forms) {
        pid_t holder = holdUntilWaited(1, 3);
        std::string seen;
        CInt32 n, v;
        for (int eof = form.first(&n, &v); !eof; eof = form.then(&n, &v)) seen += " " + std::to_string(n.v) + ":" + std::to_string(v.v);
        Say("walk %s holder=%d%s eof\r", form.name, holder > 0 ? 1 : 0, seen.c_str());
        reap(holder);
        Unlock(1);
    }
    OptionLock(1);
    g_holder = holdDirect(1, 3);
    Say("holder=%d\r", g_holder->Ready() ? 1 : 0);
    CInt32 n, v;
    v = -1;
    TRY("held key", 1, ReadKey(1, CInt32(3), "l", &v));
    Say("last=%d v=%d\r", GetFile(1)->iLastError, v.v);
    ReadTop(1, &n, "l", &v);
    ReadNext(1, &n, "l", &v);
    Say("before n=%d\r", n.v);
    v = -1;
    TRY("held next", 1, ReadNext(1, &n, "l", &v));
    Say("last=%d v=%d\r", GetFile(1)->iLastError, v.v);
    delete g_holder;
    g_holder = nullptr;
    // Made again once the record is free, the statement reads the record it had waited for.
    TRY("next again", 1, ReadNext(1, &n, "l", &v));
    Say("n=%d v=%d eof=%d\r", n.v, v.v, Eof(1));
}

// READ NEXT meeting a direct file's record 3 that another process holds for good, with the lock
// time-out of the second argument: the program is ended there by a SIGTERM and never reads on.
void heldTerm() {
    Create("dt", ORG_DIRECT, 16, 0);
    Open(1, "dt", ORG_DIRECT, ACC_READWRITE, 0);
    for (int n = 1; n <= 5; ++n) WriteKey(1, CInt32(n), "l", n * 10);
    g_holder = holdDirect(1, 3);
    Say("holder=%d\r", g_holder->Ready() ? 1 : 0);
    OptionLock(std::atoi(Arg(2).c_str()));
    CInt32 n, v;
    ReadTop(1, &n, "l", &v);
    ReadNext(1, &n, "l", &v);
    Say("waiting\r");
    ReadNext(1, &n, "l", &v);
    Say("read n=%d eof=%d\r", n.v, Eof(1));
}

// UNLOCK of a direct file hands its record locks over under the file's access lock, which another
// process holds; without a lock time-out the statement waits for it as long as it is held, and
// only an end signal ends it.
void accessWait() {
    Create("dl", ORG_DIRECT, 30, 0);
    Open(1, "dl", ORG_DIRECT, ACC_READWRITE, 0);
    WriteKey(1, CInt32(1), "l", 1);
    CInt32 l;
    ReadKey(1, CInt32(1), "l", &l);
    Unlock(1);  // the first hand-over makes the access-lock file
    std::string lck = std::string(GetFile(1)->sLinuxName.c_str()) + ".lck";
    g_holder = new Holder([lck] {
        int fd = ::open(lck.c_str(), O_RDONLY);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(3);
    });
    Say("holder=%d\r", g_holder->Ready() ? 1 : 0);
    ReadKey(1, CInt32(1), "l", &l);
    OptionLock(0);
    Say("waiting\r");
    Unlock(1);
    Say("unlocked\r");
}

// Each kind of item read into each kind of variable, the record spread over many records so
// that some straddle the stream's buffer.
void kinds() {
    CBString abc("abc");
    CBString long300(std::string(300, 'L').c_str());
    Open(1, "k.bin", ORG_STREAM, ACC_WRITE, 0);
    for (int n = 0; n < 400; ++n) Write(1, "llidss", 70000, -5, -2, CDfp(B_REAL(2.5)), &abc, &long300);
    Write(1, "ls", 1, &abc);
    Close(1);
    Open(1, "k.bin", ORG_STREAM, ACC_READ, 0);
    CInt16 i;
    CDfp d;
    CInt32 l;
    CBString s1, s2, s3;
    int same = 0;
    for (int n = 0; n < 400; ++n) {
        Read(1, "idlsss", &i, &d, &l, &s1, &s2, &s3);
        if (n == 0) Say("i=%d d=%s l=%d s=%s s=%s s=%zu fields=%d\r", i.v, num(d.v).c_str(), l.v, s1.c_str(), s2.c_str(),
                        s3.size(), fields(1));
        same += i.v == -32768 && d.v == b_real(-5) && l.v == -2 && s1 == "2.5" && s2 == "abc" && s3 == long300;
    }
    Say("same=%d\r", same);
    Read(1, "ls", &l, &s1);
    Say("l=%d s=%s fields=%d eof=%d\r", l.v, s1.c_str(), fields(1), Eof(1));
    Close(1);
}

// Texts of every length class read in turn into the same variables, so that each variable meets
// texts shorter, as long as and longer than the one it holds, and empty ones: as keys handed back
// by READ NEXT and as string items. The records also put a string where an integer is asked for
// and leave one variable out (a null address) between the others.
void texts() {
    Create("kx", ORG_KEYED, 300, 8);
    Open(1, "kx", ORG_KEYED, ACC_READWRITE, 0);
    const char* const keys[] = {"A", "AAAA", "AAAAAAAA", "AB", "ABCDEFG", "B", "BBBBBBBB", "BBC"};
    const size_t lengths[] = {17, 0, 255, 8, 3, 16, 1, 4};
    for (size_t n = 0; n < 8; ++n) {
        CBString text(std::string(lengths[n], char('a' + n)).c_str());
        CBString number(std::to_string(n * 11).c_str());
        WriteKey(1, keys[n], "sls", &text, int(n), &number);
    }
    Close(1);
    Open(1, "kx", ORG_KEYED, ACC_READ, 0);
    CBString key("previous key"), text("previous text"), number("x");
    CInt32 l, asNumber;
    int right = 0;
    for (size_t n = 0; n < 8; ++n) {
        // The third item, a text, read into an integer.
        if (n % 2 == 0) ReadNext(1, &key, "sll", &text, &l, &asNumber);
        // A null address takes no item: the integer goes into the string asked for next.
        else ReadNext(1, &key, "sls", &text, static_cast<CInt32*>(nullptr), &number);
        bool ok = key == keys[n] && text == std::string(lengths[n], char('a' + n)).c_str() && fields(1) == 3;
        ok = ok && (n % 2 == 0 ? l.v == int(n) && asNumber.v == int(n * 11) : number == std::to_string(n).c_str());
        if (!ok) Say("text %zu key=%s size=%zu fields=%d\r", n, key.c_str(), text.size(), fields(1));
        right += ok;
    }
    Say("texts right=%d\r", right);
    // Past the last record the key and the text become empty.
    ReadNext(1, &key, "sl", &text, &l);
    Say("past key=[%s] text=[%s] l=%d eof=%d\r", key.c_str(), text.c_str(), l.v, Eof(1));
    Close(1);
}

// Records until the file system is full, then the same statement once more; with a second
// argument APPEND on an appending channel.
void full() {
    std::string big(1000, 'r');
    CBString s(big.c_str());
    Open(1, "small/f.bin", ORG_STREAM, Arg(2) == std::string("APPEND") ? ACC_APPEND : ACC_WRITE, 0);
    int written = 0;
    for (int n = 0; n < 1000; ++n) {
        int e = kit::Trapped(1, [&] { Write(1, "s", &s); });
        if (e) {
            Say("full after %d ERR=%d last=%d\r", written, e, GetFile(1)->iLastError);
            break;
        }
        ++written;
    }
    TRY("again", 1, Write(1, "s", &s));
    Close(1);
}

void vMAIN() {
    std::string what = Arg(1);
    if (what == "SEQUENTIAL") sequential();
    else if (what == "BADLETTER") badLetter();
    else if (what == "FOLDER") folder();
    else if (what == "KEYS") keys();
    else if (what == "RECLEN") recLen();
    else if (what == "FORMS") forms();
    else if (what == "ARRAYS") arrays();
    else if (what == "RECORDS") records();
    else if (what == "LOCKS") locks();
    else if (what == "ACCESSWAIT") accessWait();
    else if (what == "HELDWALK") heldWalk();
    else if (what == "HELDTERM") heldTerm();
    else if (what == "FULL") full();
    else if (what == "KINDS") kinds();
    else if (what == "TEXTS") texts();
    Say("end\r");
}

}  // namespace

KIT_MAIN("records.b", nullptr, nullptr, 0, true, false, false, 0, vMAIN)
