// Starts like every program of the system, reports what start-up found, then does a little of
// the daily work through the channel API: writes a text file on the account's drive s and reads
// it back, keeps records in a keyed file, and runs a command line with a Gemlo file name in it.
//
// scripts/demo runs it on a demo account inside the sandbox; started anywhere else it says what
// is missing (the account file, the account, its drive s) instead of failing on the first file.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/account.h"
#include "base/scr.h"
#include "core/byname.h"
#include "core/command.h"
#include "core/errors.h"
#include "core/filemngr.h"
#include "core/fileops.h"
#include "core/init.h"
#include "core/keyed.h"
#include "core/names.h"
#include "core/stdio.h"

using namespace ovrin;

namespace {

constexpr int kKeyLen = 4;
constexpr int kDataLen = 24;

void fail(const char* what) {
    std::printf("%s: %s\n", what, t_strerror(errno).c_str());
    t_Exit();
    std::exit(1);
}

bool isDir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Without an account the channel API can only answer "No such device" for every file on a
// drive: tell the user what is missing and where a ready one comes from.
bool accountReady() {
    const char* how = "scripts/demo runs this program on a demo account inside a sandbox, and scripts/demo --shell "
                      "opens a shell there";
    std::string account = scr.sAccount.c_str();
    const char* master = std::getenv("b_master");
    struct stat st;
    if (::stat(t_szAccountFile, &st) != 0) {
        std::fprintf(stderr, "ovdemo: there is no account file %s, so account \"%s\" has no drives.\n%s.\n",
                     t_szAccountFile, account.c_str(), how);
        return false;
    }
    if (!master || !*master) {
        std::fprintf(stderr,
                     "ovdemo: the account file %s has no section [%s] for account \"%s\" (b_account picks the "
                     "account), so it has no drives.\n%s.\n",
                     t_szAccountFile, account.c_str(), account.c_str(), how);
        return false;
    }
    std::string drive = "/home/" + account + "/disks/s";
    // A drive there that the user may not enter is not missing: who may let him in is named.
    std::string refusal = t_AccessRefusal(drive, R_OK | X_OK);
    if (!refusal.empty()) {
        std::fprintf(stderr, "ovdemo: account \"%s\" may not use its drive s: %s.\n", account.c_str(), refusal.c_str());
        return false;
    }
    if (!isDir(drive)) {
        std::fprintf(stderr, "ovdemo: account \"%s\" has no drive s: %s does not exist%s%s%s.\n%s.\n", account.c_str(),
                     drive.c_str(), std::strcmp(master, account.c_str()) ? " (its disks are those of master \"" : "",
                     std::strcmp(master, account.c_str()) ? master : "",
                     std::strcmp(master, account.c_str()) ? "\")" : "", how);
        return false;
    }
    return true;
}

void startup(int argc, char** argv, int n) {
    const char* pid = std::getenv("b_pid");
    int slot = pid ? std::atoi(pid) : 0;
    std::printf("%s\n\n== what start-up found\n", t_GetCopyright());
    std::printf("account:    %s\n", scr.sAccount.c_str());
    std::printf("master:     %s (the account whose disks it uses)\n", scr.sMaster.c_str());
    std::printf("user id:    %d, privilege level %d, language %d\n", scr.iUid, scr.iPrivLev, scr.iLang);
    if (slot == 0)
        std::printf("slot:       0 (no session table: the system's session programs create it; until then "
                    "every program runs in slot 0)\n");
    else
        std::printf("slot:       %d (this session's entry in the session table, exported as b_pid)\n", slot);
    std::printf("channels:   %d (files this program may have open at once: b_maxfiles, 100 unless set, plus 3)\n",
                FileMngr->iChannels);
    std::printf("arguments:  as given   ");
    for (int i = 0; i < argc; ++i) std::printf(" [%s]", argv[i]);
    std::printf("\n            converted  ");
    for (int i = 0; i < n; ++i) std::printf(" [%s]", t_asCmdargs[size_t(i)].c_str());
    std::printf("\n            (words upper-cased, '(' and ')' split off, quoted text and words starting with "
                "'-', '.' or '/' kept as they are)\n");
}

void textFile() {
    const char* name = "orders.txt:s";
    std::printf("\n== a text file on drive s, written and read through the channel API\n");
    std::printf("file:       %s is %s\n", name, t_ovrin_fn_2_linux_fn(name).c_str());
    OVFILE* out = ovrin::c_fopen(name, "wN");
    if (!out) fail("open for writing");
    ovrin::fputs("1001 Widgets 12\n", out);
    ovrin::fputs("1002 Gadgets 7\n", out);
    ovrin::fclose(out);
    OVFILE* in = ovrin::c_fopen(name, "rN");
    if (!in) fail("open for reading");
    char line[256];
    while (ovrin::fgets(line, sizeof line, in)) std::printf("read:       %s", line);
    ovrin::fclose(in);
}

std::string field(const char* p, size_t n) {
    std::string s(p, n);
    s.resize(std::strlen(s.c_str()));
    return s;
}

void keyedFile() {
    const char* name = "stock:s";
    std::printf("\n== a keyed file on drive s: records found by key\n");
    std::printf("file:       %s is %s (data %s, index %s)\n", name, t_ovrin_fn_2_linux_fn(name).c_str(),
                FileMngr->sDataExt.c_str(), FileMngr->sIndexExt.c_str());
    ovrin::c_remove(name);
    OVFILE* f = ovrin::fcreate(name, "k+", kDataLen, kKeyLen, 0);
    if (!f) fail("create the keyed file");
    const char* records[][2] = {{"2040", "Gadgets      7 in stock"}, {"1010", "Widgets     12 in stock"},
                                {"3300", "Sprockets  150 in stock"}};
    for (auto const& r : records) {
        char data[kDataLen] = {};
        std::memcpy(data, r[1], std::strlen(r[1]));
        if (ovrin::writek(f, r[0], data) != kDataLen) fail("write a record");
    }
    std::printf("wrote:      %zu records, keys 2040, 1010 and 3300\n", sizeof records / sizeof records[0]);
    char key[kKeyLen + 1] = {};
    char data[kDataLen + 1] = {};
    if (ovrin::readk(f, "1010", data) == kDataLen) std::printf("key 1010:   %s\n", field(data, kDataLen).c_str());
    // readt to the first key, then readn to each next one: the records in key order.
    std::printf("in order:  ");
    for (int r = ovrin::readt(f, key, data); r == kDataLen; r = ovrin::readn(f, key, data))
        std::printf(" [%s]", field(key, kKeyLen).c_str());
    std::printf("\n");
    ovrin::fclose(f);
}

void command() {
    // The file name after '<' is converted to its Linux path before the shell sees the line.
    const char* line = "wc -l <orders.txt:s";
    std::printf("\n== a command line with a Gemlo file name in it\n");
    std::printf("given:      %s\n", line);
    std::printf("run as:     %s\n", t_CommandLine(line).c_str());
    std::printf("output:     ");
    std::fflush(stdout);
    t_system(line);
    std::printf("status:     %d (t_system leaves the command's exit status in errno)\n", errno);
}

}  // namespace

int main(int argc, char** argv) {
    int n = t_Init(argc, argv, 1, false);
    startup(argc, argv, n);
    std::fflush(stdout);
    if (!accountReady()) {
        t_Exit();
        return 1;
    }
    textFile();
    keyedFile();
    std::fflush(stdout);
    command();
    t_Exit();
    return 0;
}
