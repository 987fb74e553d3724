// What rowmend's tests need besides rowmend itself, as a program of the decimal build linked with
// rowmend's procedures. The scenario is the first argument, a file of lines (fields joined by
// tabs, bytes in hexadecimal) the second:
//   MAKE file    keyed NAME RECLEN KEYLEN | direct NAME RECLEN | random NAME RECLEN: a new
//                file (in place of any of that name), then its records with rec KEY-OR-NUMBER
//                HEX (written raw)
//   DUMP NAME    each record of a keyed or direct file: its key or number, its bytes up to the
//                zero fill, and what MAT READ KEY makes of it
//   FIX file     NAME HEX: the record repair on the bytes; the result and the bytes after it
//   LOCKRUN NAME KEY MS PROGRAM ARGS...: PROGRAM runs while another process holds the record
//                KEY (4-byte keys) for MS milliseconds
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "basic/files/calls.h"
#include "basic/files/channel.h"
#include "basic/files/print.h"
#include "basic/files/raw.h"
#include "basic/files/records.h"
#include "basic/matrix.h"
#include "basic/numeric.h"
#include "basic/program.h"
#include "basic/strings.h"
#include "core/channel.h"
#include "core/keyed.h"

// The kit's record holder names the run time's parts as the kit's programs see them.
namespace kit {
using namespace ovrin;
}
#include "basic/tests/kit/holdrecord.h"
#include "utils/include/fileinfo.h"
#include "utils/rowmend/rowmend.h"

OV_PROGRAM_TABLES(0)

namespace ovrin {

namespace {

void say(const CBString& text) { Print("sp", &text, int(PE_LINE)); }

std::vector<std::vector<std::string>> lines(const std::string& path) {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        size_t at = 0;
        for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
            fields.push_back(line.substr(at, tab - at));
        fields.push_back(line.substr(at));
        out.push_back(fields);
    }
    return out;
}

CBString unhex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return CBString(bytes.data(), int(bytes.size()));
}

std::string hexOf(const CBString& s, bool trimZeros) {
    int n = s.length();
    if (trimZeros)
        while (n > 0 && s.data()[n - 1] == 0) --n;
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(s.data()[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

void make() {
    bool keyed = true;
    for (const auto& f : lines(Cmdarg(2).c_str())) {
        if (f[0] == "keyed" || f[0] == "direct" || f[0] == "random") {
            keyed = f[0] == "keyed";
            const t_FileOrg org = keyed ? ORG_KEYED : f[0] == "direct" ? ORG_DIRECT : ORG_RANDOM;
            Close(1);
            if (tFINDFILE(f[1].c_str()).iFTYPE.v != 0) Erase(f[1].c_str());
            // A random file's record numbers are 4-byte keys.
            Create(f[1].c_str(), org, std::stoi(f[2]), keyed ? std::stoi(f[3]) : org == ORG_RANDOM ? 4 : 0);
            Open(1, f[1].c_str(), org, ACC_READWRITE, 0);
        } else if (f[0] == "rec") {
            const CBString data = unhex(f[2]);
            if (keyed) {
                const CBString key(f[1].c_str());
                RawWriteKey(1, &key, data);
            } else {
                DIR_WRITE(GetFile(1), CDfp(std::stoi(f[1])), data);
            }
        }
    }
    Close(1);
}

// What MAT READ KEY decodes of the record: its items, or the BASIC error number.
template <class Key>
CBString decoded(Key key) {
    CBStringMatrix a(100);
    CBString text;
    b_Try([&] { MatReadKey(1, key, "S", &a, 0, 0); }, [&](int n) { text.format("error %d", n); });
    if (text.length() > 0) return text;
    text = "ok";
    for (int i = 1; i <= GetFile(1)->iItems && i <= 100; ++i) text += "|" + a(i);
    return text;
}

void dump() {
    const structFILEINFO fi = tFINDFILE(Cmdarg(2));
    const bool keyed = fi.iFTYPE.v == ORG_KEYED;
    Open(1, Cmdarg(2).c_str(), keyed ? ORG_KEYED : ORG_DIRECT, ACC_READWRITE, 0);
    for (;;) {
        CBString key, out;
        CInt32 n;
        if (keyed) {
            RawReadNext(1, &key, out);
        } else {
            // Raw reads by number in order are for random files: the walk decodes nothing.
            ReadNext(1, &n, "");
            if (!Eof(1)) RawReadKey(1, n, out);
        }
        if (Eof(1)) break;
        if (keyed) say(key + " " + hexOf(out, true).c_str() + " " + decoded(&key));
        else say(Str(int(n.v)) + " " + hexOf(out, true).c_str() + " " + decoded(n));
    }
    Close(1);
}

void fix() {
    for (const auto& f : lines(Cmdarg(2).c_str())) {
        CBString record = unhex(f.size() > 1 ? f[1] : "");
        const CInt16 r = iFIXRECORD(CBString(f[0].c_str()), record);
        say(Str(int(r.v)) + " " + hexOf(record, false).c_str());
    }
}

void lockRun() {
    Holder* holder = kit::HoldRecord(Cmdarg(2).c_str(), Cmdarg(3).c_str(), int(b_L(Val(Cmdarg(4)))));
    say(CBString("holder ") + (holder->Ready() ? "ready" : "failed"));
    std::vector<std::string> args;
    for (int i = 5; i <= CMDARGS; ++i) args.push_back(Cmdarg(i).c_str());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    delete holder;
    say(CBString().format("exit %d", WIFEXITED(status) ? WEXITSTATUS(status) : -1));
}

}  // namespace

void vROWKIT() {
    const CBString w = Cmdarg(1);
    if (w == "MAKE") make();
    else if (w == "DUMP") dump();
    else if (w == "FIX") fix();
    else if (w == "LOCKRUN") lockRun();
    b_Terminate(BX_NORMAL);
}

}  // namespace ovrin

OV_MAIN("rowkit", 0, ::ovrin::vROWKIT)
