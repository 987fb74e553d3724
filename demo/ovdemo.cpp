// Starts like every program of the system and reports what start-up found.
#include <cstdio>
#include <cstdlib>

#include "base/scr.h"
#include "core/filemngr.h"
#include "core/init.h"

using namespace ovrin;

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
    t_Exit();
    return 0;
}
