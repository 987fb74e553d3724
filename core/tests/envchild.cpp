// A program of the system for the command tests: it starts and ends like every other program
// (t_Init, t_Exit) and changes its environment as its arguments say, so that a test can watch
// what the program that ran it takes over.
//
//   ovenvchild [set NAME VALUE] [unset NAME] [print NAME] [slot] [exit CODE] ...
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/session.h"
#include "core/init.h"
#include "wman/term.h"

using namespace ovrin;

int main(int argc, char** argv) {
    try {
        t_Init(argc, argv, TERM_PLAIN, false);
    } catch (int e) {
        std::fprintf(stderr, "ovenvchild: start-up failed with %d\n", e);
        return 1;
    }
    for (int i = 1; i < argc; ++i) {
        const char* op = argv[i];
        if (std::strcmp(op, "set") == 0 && i + 2 < argc) {
            ::setenv(argv[i + 1], argv[i + 2], 1);
            i += 2;
        } else if (std::strcmp(op, "unset") == 0 && i + 1 < argc) {
            ::unsetenv(argv[++i]);
        } else if (std::strcmp(op, "print") == 0 && i + 1 < argc) {
            const char* v = std::getenv(argv[++i]);
            std::printf("%s=%s\n", argv[i], v ? v : "(unset)");
        } else if (std::strcmp(op, "slot") == 0) {
            std::printf("slot=%d\n", t_GetPid());
        } else if (std::strcmp(op, "exit") == 0 && i + 1 < argc) {
            int code = std::atoi(argv[++i]);
            std::fflush(stdout);
            t_Exit();
            return code;
        } else {
            std::fprintf(stderr, "ovenvchild: unknown or incomplete operation %s\n", op);
            t_Exit();
            return 2;
        }
    }
    std::fflush(stdout);
    t_Exit();
    return 0;
}
