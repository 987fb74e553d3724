// A command for the terminal tests that takes Ctrl-Z as a pager or an editor does: SIGTSTP at
// its default whatever it inherited. It says "ready", sleeps the seconds of its argument and
// says "slept".
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    ::signal(SIGTSTP, SIG_DFL);
    std::printf("ready\n");
    std::fflush(stdout);
    ::sleep(unsigned(argc > 1 ? std::atoi(argv[1]) : 3));
    std::printf("slept\n");
    return 0;
}
