// The test's fixture for printdrain: it builds the spooler's queue file, writes printer records
// and changes report records through the record statements with the same TYPE records
// printdrain uses, spools reports through printer channels (the real spooler, with b_spool set),
// lists and dumps the queue, and holds a record locked for another process to meet. The
// scenario is the first argument; values with characters the argument conversion would change
// come from the environment variable PD_VALUE.
#include <unistd.h>

#include <cstdio>

#include "basic/commands.h"
#include "basic/control.h"
#include "basic/files/calls.h"
#include "basic/files/channel.h"
#include "basic/files/print.h"
#include "basic/files/raw.h"
#include "basic/files/records.h"
#include "basic/numeric.h"
#include "basic/program.h"
#include "basic/strings.h"
#include "core/init.h"
#include "utils/printdrain/spooltypes.h"

OV_PROGRAM_TABLES(0)

namespace ovrin {

namespace {

const char* const kQueue = "system\\ovrin/spooler/system.spooler.queue:s";

void say(const CBString& text) { Print("sp", &text, int(PE_LINE)); }

CBString arg(int n) { return Cmdarg(n); }
int number(int n) { return int(Val(Cmdarg(n))); }

// The counter record: 67 32-bit items, the third the last report number given out.
void makeQueue() {
    Create(kQueue, ORG_KEYED, 512, 7);
    Open(1, kQueue, ORG_KEYED, ACC_READWRITE, 256);
    CBString data;
    for (int i = 0; i < 67; ++i) {
        data += char(9);
        for (int b = 0; b < 4; ++b) data += char(0);
    }
    data += char(0);
    IND_WRITE(GetFile(1), "      0", data);
    Close(1);
}

// PRINTER n status action report toprint [queues]
void putPrinter() {
    structSPPRINTER p;
    p.iSTATUS = number(2);
    p.iACTION = number(3);
    p.lREPORT = number(4);
    p.lTOPRINT = number(5);
    p.sQUEUES = arg(6);
    const CBString key = CBString().format("%7d", number(1));
    Open(1, kQueue, ORG_KEYED, ACC_READWRITE, 256);
    WriteKey(1, &key, "t", p.aMap);
    Close(1);
}

// SET key field [value]: a report's field, the value from the argument or else PD_VALUE; the
// key from PD_KEY when it is set, as a member's program may write any key.
void setReport() {
    const CBString given = SysEnv(1017, "PD_KEY");
    const CBString key = given.empty() ? arg(1) : given;
    const CBString field = arg(2);
    const CBString value = CMDARGS >= 4 ? arg(3) : SysEnv(1017, "PD_VALUE");
    structSPREPORT r;
    Open(1, kQueue, ORG_KEYED, ACC_READWRITE, 256);
    ReadKey(1, &key, "t", r.aMap);
    for (const CTypeMap* m = r.aMap; m->cType; ++m) {
        CBString name(m->szName);
        if (Left(name, field.length()) != field || name.length() > field.length() + 1) continue;
        if (m->cType == 's') *static_cast<CBString*>(m->pAddress) = value;
        else if (m->cType == 'i') *static_cast<CInt16*>(m->pAddress) = CInt16(Val(value));
        else *static_cast<CDfp*>(m->pAddress) = CDfp(Val(value));
    }
    WriteKey(1, &key, "t", r.aMap);
    Close(1);
}

// SPOOL name text: a report printed on a printer channel while spooling is on.
void spool() {
    const CBString name = arg(1);
    Open(1, name.c_str(), ORG_STREAM, ACC_WRITE, 0);
    const CBString text = arg(2);
    Print(1, "sp", &text, int(PE_LINE));
    Close(1);
}

// DAMAGE key: a record whose first item has a tag no record holds.
void damage() {
    Open(1, kQueue, ORG_KEYED, ACC_READWRITE, 256);
    CBString data;
    data += char(0x77);
    data += "xyz";
    IND_WRITE(GetFile(1), arg(1), data);
    Close(1);
}

CBString fields(const CTypeMap* m) {
    CBString text;
    for (; m->cType; ++m) {
        text += "|";
        text += m->szName;
        text += "=";
        switch (m->cType) {
        case 's': text += *static_cast<const CBString*>(m->pAddress); break;
        case 'i': text += Str(int(static_cast<const CInt16*>(m->pAddress)->v)); break;
        case 'l': text += Str(int(static_cast<const CInt32*>(m->pAddress)->v)); break;
        default: text += Str(static_cast<const CDfp*>(m->pAddress)->v); break;
        }
    }
    return text;
}

// DUMP: every printer and report record, one line each, in key order.
void dump() {
    Open(1, kQueue, ORG_KEYED, ACC_READ, 256);
    CBString key;
    CInt32 counter;
    ReadKey(1, "      0", "l", &counter);
    for (;;) {
        CBString raw;
        ReadNext(1, &key, "l", &counter);
        if (Eof(1)) break;
        if (Left(key, 1) == " ") {
            structSPPRINTER p;
            ReadKey(1, &key, "t", p.aMap);
            say("P " + Ltrim(key) + fields(p.aMap));
        } else {
            structSPREPORT r;
            ReadKey(1, &key, "t", r.aMap);
            say("R " + key + fields(r.aMap));
        }
    }
    Close(1);
}

// RAW key: the record's bytes in hexadecimal.
void raw() {
    Open(1, kQueue, ORG_KEYED, ACC_READ, 0);
    CBString bytes;
    const CBString key = arg(1);
    RawReadKey(1, &key, bytes);
    CBString hex;
    for (int i = 0; i < bytes.length(); ++i) hex += CBString().format("%02x", unsigned(static_cast<unsigned char>(bytes[i])));
    say(hex);
    Close(1);
}

// HOLD key file [key...]: the records read for update (and so locked), each on a channel of
// its own, until the file exists.
void hold() {
    int channels = 0;
    for (int n = 1; n <= CMDARGS; n = n == 1 ? 3 : n + 1) {
        const CBString key = arg(n);
        ++channels;
        Open(channels, kQueue, ORG_KEYED, ACC_READWRITE, 256);
        structSPREPORT r;
        ReadKey(channels, &key, "t", r.aMap);
    }
    say("held");
    const CBString file = arg(2);
    while (::access(file.c_str(), F_OK) != 0) ::usleep(20000);
    for (int ch = 1; ch <= channels; ++ch) Close(ch);
}

}  // namespace

void vMAIN() {
    OV_PROC("MAIN");
    const CBString what = arg(1);
    // The scenario's own arguments start at 1.
    t_asCmdargs.erase(t_asCmdargs.begin() + 1);
    CMDARGS = CMDARGS - 1;
    if (what == "QUEUE") makeQueue();
    else if (what == "PRINTER") putPrinter();
    else if (what == "SET") setReport();
    else if (what == "SPOOL") spool();
    else if (what == "DAMAGE") damage();
    else if (what == "DUMP") dump();
    else if (what == "RAW") raw();
    else if (what == "HOLD") hold();
    else say("unknown scenario " + what);
    b_Terminate(BX_NORMAL);
    OV_RETURN();
}

}  // namespace ovrin

OV_MAIN("pdqueue", 0, ::ovrin::vMAIN)
