// A command for the tests of SYSTEM, CHAIN, LINK, QUIT and RUN: prints its arguments (each in brackets), what its
// standard input holds (unless that is a terminal), the b_leader it was given, the program its session's slot shows, and a line on
// standard error.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/session.h"

int main(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) line += std::string("[") + argv[i] + "]";
    std::printf("%s\n", line.c_str());
    if (::isatty(0) != 1) {
        std::string in;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(0, buf, sizeof buf)) > 0) in.append(buf, size_t(n));
        if (!in.empty()) std::printf("stdin:%s\n", in.c_str());
    }
    const char* leader = std::getenv("b_leader");
    std::printf("leader=%s\n", leader ? leader : "(unset)");
    // What the session table shows for the session's slot, when there is one.
    if (const char* slot = std::getenv("b_pid"))
        if (const ovrin::CUserStatus* st = ovrin::t_GetUserStatus(std::atoi(slot)))
            std::printf("slot program=[%s]\n", st->sProgram);
    std::fprintf(stderr, "t_echo error line\n");
    return 0;
}
