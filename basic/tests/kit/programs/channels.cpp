// The channel statements: OPEN and CLOSE over the whole channel range, the checks every file
// statement makes, keys, DELETE and UNLOCK, the channel queries, the file-level statements, the
// record and open waits against another process, LINE, PAGE, CLASS and WAIT. One scenario per
// first argument; each line it writes is checked by basic/tests/channels_test.cpp.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "basic/files/channel.h"
#include "basic/files/print.h"
#include "basic/tests/kit/kit.h"
#include "basic/tests/kit/trapped.h"
#include "core/channel.h"
#include "core/drivers/printer.h"
#include "core/filemngr.h"
#include "core/keyed.h"
#include "core/stdio.h"
#include "core/tests/holder.h"

using namespace ovrin;
using kit::Arg;
using kit::Say;

// Reachable from here while the program ends through the report.
Holder* g_holder = nullptr;

namespace {

constexpr int kKeyLen = 8;
constexpr int kDataLen = 20;

// The BASIC error a statement ends with under the program's own trapping, and the code left in
// its channel (where the channel is in the table).
void report(const char* what, int ch, int err) {
    OVFILE* f = ch >= 0 && FileMngr && ch < FileMngr->iChannels ? &FileMngr->vFiles[size_t(ch)] : nullptr;
    Say("%s ERR=%d last=%d\r", what, err, f ? f->iLastError : -1);
}

#define TRY(what, ch, ...) report(what, ch, ::kit::Trapped(ch, [&] { __VA_ARGS__; }))

std::string keyOf(const char* k) {
    std::string s(k);
    s.resize(kKeyLen, '\0');
    return s;
}

void put(int ch, const char* key, const char* data) {
    char buf[kDataLen] = {};
    std::memcpy(buf, data, std::min(std::strlen(data), sizeof buf));
    if (writek(t_GetFile(ch), keyOf(key).c_str(), buf) != kDataLen) Say("writek %s failed %d\r", key, errno);
}

bool has(int ch, const char* key) {
    char buf[kDataLen] = {};
    return readk(t_GetFile(ch), keyOf(key).data(), buf) == kDataLen;
}

void makeKeyed(const char* name) {
    Create(name, ORG_KEYED, kDataLen, kKeyLen);
    Open(1, name, ORG_KEYED, ACC_READWRITE, 0);
    put(1, "ABCDEFGH", "first");
    put(1, "XYZ", "second");
    put(1, "LOCKED", "third");
    Close(1);
}

// A second process that holds one record of the keyed file locked through the channel API
// (released when the holder lets go, or after holdMs).
Holder* holdRecord(const char* name, const char* key, int holdMs = 0) {
    std::string k = keyOf(key);
    return new Holder(
        [name, k] {
            OVFILE* f = nullptr;
            try {
                if (t_Open(20, name, DEV_DISK, ORG_KEYED, ACC_READWRITE, 0) != 1) ::_exit(3);
                f = t_GetFile(20);
            } catch (int) {
                ::_exit(3);
            }
            char buf[kDataLen];
            if (readk(f, k.data(), buf) != kDataLen) ::_exit(3);
        },
        holdMs);
}

Holder* holdFile(const char* name) {
    return new Holder([name] {
        try {
            if (t_Open(20, name, DEV_DISK, ORG_KEYED, ACC_READWRITE, FL_EXCLUSIVE) != 1) ::_exit(3);
        } catch (int) {
            ::_exit(3);
        }
    });
}

double now() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void range() {
    Say("channels=%d\r", FileMngr->iChannels);
    const int bad[] = {101, -1, 100000};
    for (int ch : bad) {
        std::string n = std::to_string(ch);
        TRY(("open " + n).c_str(), ch, Open(ch, "r.txt", ORG_STREAM, ACC_WRITE, 0));
        TRY(("eof " + n).c_str(), ch, Eof(ch));
        TRY(("wait " + n).c_str(), ch, Wait(ch));
        TRY(("line " + n).c_str(), ch, Line(ch));
        TRY(("page " + n).c_str(), ch, Page(ch));
        TRY(("delete# " + n).c_str(), ch, Delete(ch, CInt32(1)));
        TRY(("delete$ " + n).c_str(), ch, Delete(ch, "K"));
        TRY(("getfile " + n).c_str(), ch, GetFile(ch));
        TRY(("unlock " + n).c_str(), ch, Unlock(ch));
    }
    // 0 is inside the range (and open: the console), 100 the last user channel.
    TRY("open 0", 0, Open(0, "r.txt", ORG_STREAM, ACC_WRITE, 0));
    TRY("open 100", 100, Open(100, "r.txt", ORG_STREAM, ACC_WRITE, 0));
    TRY("open again 100", 100, Open(100, "r.txt", ORG_STREAM, ACC_WRITE, 0));
    TRY("device", 5, Open(5, "x:zz", ORG_STREAM, ACC_WRITE, 0));
    for (int ch = 1; ch < 100; ++ch) Open(ch, ("r" + std::to_string(ch)).c_str(), ORG_STREAM, ACC_WRITE, 0);
    Say("next=%d\r", NextFile());
    int next = NextFile();
    TRY("open next", next, Open(next, "r.txt", ORG_STREAM, ACC_WRITE, 0));
    for (int ch : {0, -5, 101}) Close(ch);
    Say("console open=%d\r", GetFile(0) ? 1 : 0);
    Close(100);
    Say("closed 100=%d next=%d\r", GetFile(100) ? 0 : 1, NextFile());
    Say("closed all=%d\r", CloseAll());
    // Outside the whole table, with nobody trapping: the report and the end, not an abort.
    GetFile(100000);
    Say("not reached\r");
}

void names() {
    Open(1, "  a.txt  ", ORG_STREAM, ACC_WRITE, 0);
    CBString n = GetFileName(1);
    Say("name=%s\r", n.c_str());
    Open(2, "   ", ORG_STREAM, ACC_WRITE, 0);
    Say("not reached\r");
}

void keys() {
    makeKeyed("k8");
    Open(1, "k8", ORG_KEYED, ACC_READWRITE, 0);
    OVFILE* f = GetFile(1);
    TRY("strict", 1, _SetStringKey(f, "ABCDEFGHI", true));
    _SetStringKey(f, "XYZ", true);
    std::string bytes;
    for (int i = 0; i <= kKeyLen; ++i) bytes += std::to_string(f->pBuffer[i]) + " ";
    Say("key %s\r", bytes.c_str());
    TRY("delete long", 1, Delete(1, "ABCDEFGHI"));
    Say("deleted=%d other=%d\r", has(1, "ABCDEFGH") ? 0 : 1, has(1, "XYZ") ? 1 : 0);
    CBString k("XYZ");
    TRY("delete string", 1, Delete(1, &k));
    Say("deleted=%d\r", has(1, "XYZ") ? 0 : 1);
    TRY("delete number on keyed", 1, Delete(1, CInt32(1)));
    TRY("delete missing", 1, Delete(1, "NOSUCH"));
    Close(1);
    Open(2, "k8", ORG_KEYED, ACC_READ, 0);
    TRY("delete read-only", 2, Delete(2, "LOCKED"));
    TRY("unlock read-only", 2, Unlock(2));
    TRY("unlock closed", 3, Unlock(3));
    Close(2);

    Create("d16", ORG_DIRECT, 16, 0);
    Open(3, "d16", ORG_DIRECT, ACC_READWRITE, 0);
    char rec[16] = "record";
    int n = 2;
    lwritek(GetFile(3), &n, rec);
    TRY("delete -1", 3, Delete(3, CInt32(-1)));
    TRY("delete 2", 3, Delete(3, CInt32(2)));
    TRY("delete key on direct", 3, Delete(3, "K"));
    TRY("unlock", 3, Unlock(3));
}

void lockRecord() {
    makeKeyed("locks");
    Open(1, "locks", ORG_KEYED, ACC_READWRITE, 0);
    Holder* h = holdRecord("locks", "LOCKED");
    Say("holder=%d\r", h->Ready() ? 1 : 0);
    OptionLock(3);
    double t0 = now();
    TRY("delete locked", 1, Delete(1, "LOCKED"));
    Say("waited=%.1f\r", now() - t0);
    delete h;
    // The holder lets go after two seconds by itself: OPTION LOCK 0 waits for it.
    h = holdRecord("locks", "LOCKED", 2000);
    OptionLock(0);
    t0 = now();
    TRY("delete after", 1, Delete(1, "LOCKED"));
    Say("waited=%.1f gone=%d\r", now() - t0, has(1, "LOCKED") ? 0 : 1);
    delete h;
}

void lockFile() {
    makeKeyed("mine");
    Holder* h = g_holder = holdFile("mine");
    Say("holder=%d\r", h->Ready() ? 1 : 0);
    OptionLock(2);
    double t0 = now();
    TRY("open locked", 1, Open(1, "mine", ORG_KEYED, ACC_READWRITE, 0));
    Say("waited=%.1f\r", now() - t0);
    // Now without a trap: the report names the file.
    Open(1, "mine", ORG_KEYED, ACC_READWRITE, 0);
    Say("not reached\r");
}

void modes() {
    makeKeyed("km");
    TRY("open keyed", 1, Open(1, "km", ORG_KEYED, ACC_READWRITE, FL_QUOTE));
    TRY("open append", 3, Open(3, "s.txt", ORG_STREAM, ACC_APPEND, FL_EXCLUSIVE | FL_KEEPLOCKS));
    // Disk streams refuse access 7; the console takes it.
    TRY("open stream", 2, Open(2, "con", ORG_STREAM, ACC_APPENDREAD, 0));
    Say("mode keyed=%03X stream7=%03X append=%03X closed=%03X\r", unsigned(GetFileMode(1)), unsigned(GetFileMode(2)),
        unsigned(GetFileMode(3)), unsigned(GetFileMode(4)));
    CBString closed = GetFileName(4);
    Say("closed name=[%s] pos=%d mode=%d\r", closed.c_str(), Pos(4), GetFileMode(4));
    Say("out of range name=[%s] pos=%d mode=%d\r", GetFileName(-1).c_str(), Pos(1000), GetFileMode(1000));
    Close(3);
    Close(2);
    {
        FILE* fp = std::fopen("e.txt", "w");
        std::fputs("x", fp);
        std::fclose(fp);
    }
    Open(2, "e.txt", ORG_STREAM, ACC_READ, 0);
    int before = Eof(2);
    ovrin::fgetc(GetFile(2));
    ovrin::fgetc(GetFile(2));
    int after = Eof(2);
    Say("eof before=%d after=%d stdio=%d\r", before, after, GetFILE(2) ? 1 : 0);
    TRY("eof closed", 4, Eof(4));
    Say("pos read-only=%d\r", Pos(2));
}

void fileOps() {
    Create("ops", ORG_KEYED, kDataLen, kKeyLen);
    Copy("ops", "ops2", 0);
    TRY("copy onto", 0, Copy("ops", "ops2", 0));
    Copy("ops", "ops2", 1);
    Rename("ops2", "ops3");
    TRY("rename onto", 0, Rename("ops", "ops3"));
    Open(1, "ops3", ORG_KEYED, ACC_READWRITE, 0);
    put(1, "A", "a");
    Close(1);
    Truncate("ops3");
    Open(1, "ops3", ORG_KEYED, ACC_READWRITE, 0);
    Say("after truncate=%d\r", has(1, "A") ? 1 : 0);
    Close(1);
    Erase("ops3");
    TRY("erase missing", 0, Erase("ops3"));
    Create("fold", ORG_FOLDER);
    TRY("create again", 0, Create("fold", ORG_FOLDER));
    Say("ops done\r");
    // The report of an unhandled one, with both names.
    if (Arg(2) == "RENAME") Rename("ops", "ops");
    else Erase("ops3");
    Say("not reached\r");
}

void terminal() {
    Say("line=%d page=%d class=%d\r", Line(0), Page(0), Class("con"));
}

void printer() {
    TRY("printer stream", 1, Open(1, "prt1", ORG_STREAM, ACC_WRITE, 0));
    Say("line=%d page=%d\r", Line(1), Page(1));
    TRY("printer direct", 2, Open(2, "prt1", ORG_DIRECT, ACC_WRITE, 0));
    TRY("stream line read-only", 3, (Open(3, "p.txt", ORG_STREAM, ACC_WRITE, 0), Line(3)));
    Say("disk line=%d class=%d other=%d\r", Line(3), Class("prt1"), Class("x.txt"));
}

// CLOSE of a printer whose print command cannot start: trapped, then the channel is free and the
// message names the command and the print file; then one more that nobody traps ends the program.
void printClose() {
    Open(1, "REPORT:prt1", ORG_STREAM, ACC_WRITE, 0);
    Print(1, "zp", "first report", PE_LINE);
    Say("print file is %s\r", FileMngr->pPrinter->PrintFile(1)->sPrintFile.c_str());
    TRY("print close", 1, Close(1));
    Say("open after close=%d\r", GetFile(1) != nullptr);
    Say("message %s\r", ErrorMessage(3039).c_str());
    Open(2, "AGAIN:prt1", ORG_STREAM, ACC_WRITE, 0);
    Print(2, "zp", "second report", PE_LINE);
    Say("print file is %s\r", FileMngr->pPrinter->PrintFile(2)->sPrintFile.c_str());
    STEP(20, nullptr, 20);
    STMT(Close(2));
    Say("after the close\r");
}

// A printer channel left open when the program ends is closed, and printed, at the end.
void printEnd() {
    Open(1, "REPORT:prt1", ORG_STREAM, ACC_WRITE, 0);
    Print(1, "zp", "left open", PE_LINE);
    Say("print file is %s\r", FileMngr->pPrinter->PrintFile(1)->sPrintFile.c_str());
}

void waitInput() {
    Open(1, "grow.txt", ORG_STREAM, ACC_READ, 0);
    Say("waiting\r");
    Wait(1);
    int c = ovrin::fgetc(GetFile(1));
    Say("got %c\r", c);
}

void ioList() {
    CDfp d;
    CInt16 i;
    CBString s;
    IoList list;
    Iolist(&list, "dxs", &d, &i, &s);
    Say("list %s %d %d %d\r", list.szDesc, list.ppVars[0] == &d, list.ppVars[1] == &i, list.ppVars[2] == &s);
    // Filled again: the old copy and pointers go.
    Iolist(&list, "i", &i);
    Say("list %s %d\r", list.szDesc, list.ppVars[0] == &i);
}

void vMAIN() {
    std::string what = Arg(1);
    if (what == "RANGE") range();
    else if (what == "NAMES") names();
    else if (what == "KEYS") keys();
    else if (what == "LOCKRECORD") lockRecord();
    else if (what == "LOCKFILE") lockFile();
    else if (what == "MODES") modes();
    else if (what == "FILEOPS") fileOps();
    else if (what == "TERMINAL") terminal();
    else if (what == "PRINTER") printer();
    else if (what == "PRINTCLOSE") printClose();
    else if (what == "PRINTEND") printEnd();
    else if (what == "WAIT") waitInput();
    else if (what == "IOLIST") ioList();
    Say("end\r");
}

}  // namespace

KIT_MAIN("channels.b", nullptr, nullptr, 0, true, false, false, 0, vMAIN)
