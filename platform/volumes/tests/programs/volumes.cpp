// A program that calls libvolumes as the utilities do. Its one argument is a script of
// operations, one a line, fields separated by tabs (so that names may hold blanks, quotes and
// shell characters): COPY from to flag, RENAME from to, ERASE name, FIND name, MAKE (a keyed file
// k with three records, a direct file d, a stream file s.txt), READ name key.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "basic/files/channel.h"
#include "basic/files/print.h"
#include "basic/files/raw.h"
#include "basic/program.h"
#include "basic/strings.h"
#include "core/fileops.h"
#include "platform/volumes/volumes.h"

OV_PROGRAM_TABLES(0)

namespace ovrin {

namespace {

void say(const std::string& text) { Print("zp", text.c_str(), int(PE_LINE)); }

std::string code(int r) { return "result=" + std::to_string(r) + " call=" + std::to_string(CALL_RETURN_VALUE); }

void make() {
    Create("k", ORG_KEYED, 30, 6);
    Open(1, "k", ORG_KEYED, ACC_READWRITE, 0);
    for (const char* key : {"A", "B", "C"}) RawWriteKey(1, key, CBString("data of ") + key);
    Close(1);
    Create("d", ORG_DIRECT, 50, 0);
    Open(1, "s.txt", ORG_STREAM, ACC_WRITE, 0);
    Print(1, "zp", "twelve bytes", int(PE_NONE));
    Close(1);
    say("made");
}

void read(const std::string& name, const std::string& key) {
    Open(1, name.c_str(), ORG_KEYED, ACC_READ, 0);
    CBString data;
    RawReadKey(1, key.c_str(), data);
    Close(1);
    say("read " + key + " " + std::string(data.c_str()));
}

}  // namespace

void vMAIN() {
    OV_PROC("MAIN");
    std::ifstream script(Cmdarg(1).c_str());
    std::string line;
    while (std::getline(script, line)) {
        std::vector<std::string> f;
        std::stringstream in(line);
        for (std::string field; std::getline(in, field, '\t');) f.push_back(field);
        f.resize(4);
        const std::string& op = f[0];
        b_CheckAll();
        if (op == "COPY") {
            say("copy " + code(FILE_COPY(f[1].c_str(), f[2].c_str(), CInt16(std::stoi(f[3])))));
        } else if (op == "RENAME") {
            say("rename " + code(FILE_RENAME(f[1].c_str(), f[2].c_str())));
        } else if (op == "ERASE") {
            say("erase " + code(FILE_ERASE(f[1].c_str())));
        } else if (op == "FIND") {
            CDfp size, days, seconds;
            CInt16 type, protection, owner, reclen, keylen, symlink;
            const int r = FIND_FILE(f[1].c_str(), size, days, seconds, type, protection, owner, reclen, keylen, symlink);
            say("find " + code(r) + " type=" + std::to_string(type.v) + " size=" + Str(size.v).c_str() +
                " protection=" + std::to_string(protection.v) + " reclen=" + std::to_string(reclen.v) +
                " keylen=" + std::to_string(keylen.v) + " link=" + std::to_string(symlink.v) +
                " dated=" + std::to_string(days.v > 0 ? 1 : 0));
        } else if (op == "MAKE") {
            make();
        } else if (op == "READ") {
            read(f[1], f[2]);
        }
    }
    b_Terminate(BX_NORMAL);
    OV_RETURN();
}

}  // namespace ovrin

OV_MAIN("volumes", 0, ::ovrin::vMAIN)
