// Starts like every program of the system, reports what start-up found, then does a little of
// the daily work through the channel API: writes a text file on the account's drive s, reads it
// back, and runs a command line with a Gemlo file name in it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/scr.h"
#include "core/command.h"
#include "core/errors.h"
#include "core/filemngr.h"
#include "core/init.h"
#include "core/names.h"
#include "core/stdio.h"

using namespace ovrin;

namespace {
void fail(const char* what) {
    std::printf("%s: %s\n", what, t_strerror(errno).c_str());
    t_Exit();
    std::exit(1);
}
}  // namespace

int main(int argc, char** argv) {
    int n = t_Init(argc, argv, 1, false);
    const char* pid = std::getenv("b_pid");
    std::printf("%s\n", t_GetCopyright());
    std::printf("account:   %s\n", scr.sAccount.c_str());
    std::printf("master:    %s\n", scr.sMaster.c_str());
    std::printf("user id:   %d, privilege level %d, language %d\n", scr.iUid, scr.iPrivLev, scr.iLang);
    std::printf("slot:      %s\n", pid ? pid : "0");
    std::printf("channels:  %d (keyed files use %s and %s)\n", FileMngr->iChannels, FileMngr->sDataExt.c_str(),
                FileMngr->sIndexExt.c_str());
    std::printf("arguments:");
    for (int i = 0; i < n; ++i) std::printf(" [%s]", t_asCmdargs[size_t(i)].c_str());
    std::printf("\n");

    const char* name = "/orders.txt:s";
    std::printf("file:      %s is %s\n", name, t_ovrin_fn_2_linux_fn(name).c_str());
    OVFILE* out = ovrin::c_fopen(name, "wN");
    if (!out) fail("open for writing");
    ovrin::fputs("1001 Widgets 12\n", out);
    ovrin::fputs("1002 Gadgets 7\n", out);
    ovrin::fclose(out);
    OVFILE* in = ovrin::c_fopen(name, "rN");
    if (!in) fail("open for reading");
    char line[256];
    while (ovrin::fgets(line, sizeof line, in)) std::printf("read:      %s", line);
    ovrin::fclose(in);

    std::fflush(stdout);
    // The file name after '<' is converted to its Linux path before the shell sees the line.
    std::printf("command:   %s\n", t_CommandLine("wc -l <orders.txt:s").c_str());
    std::fflush(stdout);
    t_system("wc -l <orders.txt:s");
    std::printf("command:   exit status %d\n", errno);
    t_Exit();
    return 0;
}
