// Keyed files for the key audit's tests, made and read through the keyed driver as programs do.
// The scenario is the first argument; paths are Linux paths (they begin with '/', so the argument
// conversion keeps their case).
//   MAKE path keylen datalen n   n records "k0000".. with the data "record <i>"
//   DEL path key                 deletes one record
//   AB path                      one record: the key AB in a key of 4, the data one byte 7
//   KEYS path                    every record in key order, "key=data", NUL bytes at the ends cut
//   GET path key...              "key=data" of each key as a read by key gives it
#include "basic/files/channel.h"
#include "basic/files/print.h"
#include "basic/files/raw.h"
#include "basic/numeric.h"
#include "basic/program.h"
#include "basic/strings.h"

OV_PROGRAM_TABLES(0)

namespace ovrin {

namespace {

void say(const CBString& text) { Print("sp", &text, int(PE_LINE)); }

CBString path() { return Cmdarg(2) + ":@"; }

int number(int arg) { return b_I(Val(Cmdarg(arg))); }

CBString cut(CBString s) {
    while (s.length() > 0 && s[s.length() - 1] == '\0') s = Left(s, s.length() - 1);
    return s;
}

int open() {
    const int ch = NextFile();
    Open(ch, path().c_str(), ORG_KEYED, ACC_READWRITE, 256);
    return ch;
}

void make() {
    Create(path().c_str(), ORG_KEYED, number(4), number(3));
    const int ch = open();
    for (int i = 0; i < number(5); ++i) {
        CBString key, data;
        key.format("k%04d", i);
        data.format("record %d", i);
        RawWriteKey(ch, &key, data);
    }
    Close(ch);
}

void keys() {
    const int ch = open();
    CBString key, data;
    RawReadTop(ch, &key, data);
    while (!Eof(ch)) {
        say(cut(key) + "=" + cut(data));
        RawReadNext(ch, &key, data);
    }
    Close(ch);
}

void get() {
    const int ch = open();
    for (int i = 3; i <= CMDARGS; ++i) {
        const CBString key = Lcase(Cmdarg(i));
        CBString data;
        RawReadKey(ch, &key, data);
        say(key + "=" + cut(data));
    }
    Close(ch);
}

}  // namespace

void vMAIN() {
    OV_PROC("MAIN");
    const CBString w = Cmdarg(1);
    if (w == "MAKE") {
        make();
    } else if (w == "DEL") {
        const int ch = open();
        const CBString key = Lcase(Cmdarg(3));
        Delete(ch, &key);
        Close(ch);
    } else if (w == "AB") {
        Create(path().c_str(), ORG_KEYED, 3, 4);
        const int ch = open();
        RawWriteKey(ch, "AB", Chr(7));
        Close(ch);
    } else if (w == "KEYS") {
        keys();
    } else if (w == "GET") {
        get();
    }
    b_Terminate(BX_NORMAL);
    OV_RETURN();
}

}  // namespace ovrin

OV_MAIN("keyfiles", 0, ovrin::vMAIN)
