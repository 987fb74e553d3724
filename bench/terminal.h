// What the benchmarks that write to a pseudo-terminal share: a child process in a session of its
// own, whose controlling terminal (standard input and output) is the pty's slave side.
#pragma once

#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "wman/tests/keywrites.h"

namespace ovbench {

// Runs body in a child process and returns its exit status (1 when it did not exit): a new
// session can take a pty as its terminal, and a process group leader cannot start one.
template <class F>
int InNewSession(F&& body) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return 1;
    if (pid == 0) std::_Exit(body());
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 1;
}

// Makes the pty's slave side this session's controlling terminal and standard input and output,
// for an xterm-256color in a UTF-8 locale. Returns a stream on the standard output as it was, for
// the report; null when the terminal could not be taken.
inline FILE* TakeTerminal(int slave) {
    if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) return nullptr;
    FILE* report = ::fdopen(::dup(1), "w");
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::close(slave);
    ::setenv("TERM", "xterm-256color", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    ::unsetenv("B_NOOVWM");
    std::setlocale(LC_ALL, "");
    return report;
}

// The arguments [screens] [rounds] (200 and 5 when left out) of the program name; runs
// bench(screens, rounds) in a session of its own and returns its status, or 2 after the usage.
template <class F>
int RunScreens(int argc, char** argv, const char* name, F&& bench) {
    int screens = argc > 1 ? std::atoi(argv[1]) : 200;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (screens <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: %s [screens] [rounds]\n", name);
        return 2;
    }
    return InNewSession([&] { return bench(screens, rounds); });
}

// The write(2) calls this process has made so far (from /proc/self/io), or -1.
inline long WriteCalls() { return wmtest::WriteCalls(::getpid()); }

// The byte the screens show at position i (row by row): letters, and every 13th an upper-half
// byte.
inline int ScreenByte(int i) { return i % 13 == 12 ? 0xE9 : 'A' + i % 26; }

// One screen's text in the program's set: the start given, then rows x cols bytes with the
// control code codes[n % 4] before the n-th run of 8.
inline std::string ScreenText(const char* start, int rows, int cols, const unsigned char (&codes)[4]) {
    std::string s = start;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            int i = r * cols + c;
            if (c % 8 == 0) s += char(codes[(i / 8) % 4]);
            s += char(ScreenByte(i));
        }
    return s;
}

}  // namespace ovbench
