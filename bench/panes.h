// What the benchmarks of the remote terminal share: this program's settings for the terminal
// layer, tmux panes read back, and the panelhub stand-in started in a pane of its own with this
// program as its client on the remote back end.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/charset.h"
#include "base/scr.h"
#include "tests/support/tmux.h"
#include "wman/remote.h"
#include "wman/term.h"

namespace ovbench {

// The settings and character sets the terminal layer needs, as a program's start-up makes them.
inline void TermSetup() {
    std::setlocale(LC_CTYPE, "");
    ovrin::t_ScrInit();
    ovrin::t_ScrGetEnv();
    ovrin::t_CharsetInit();
}

// Waits (up to 10 s) until the pane shows the text.
inline bool PaneShows(ovtest::Tmux& t, const std::string& want) {
    for (int i = 0; i < 200; ++i) {
        if (t.Capture().find(want) != std::string::npos) return true;
        ::poll(nullptr, 0, 50);
    }
    return false;
}

inline double LoadAverage() {
    double l = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &l) != 1) l = 0;
        std::fclose(f);
    }
    return l;
}

// This program's path, to start it again in a pane.
inline std::string SelfPath() {
    char buf[4096] = {};
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// Starts the stand-in (beside this program, without a log) in hub and connects this program to
// it as the remote back end; false after saying why on standard error.
inline bool ConnectToStandIn(ovtest::Tmux& hub) {
    std::string self = SelfPath();
    std::string dir = self.substr(0, self.rfind('/') + 1);
    hub.Start("env TERM=xterm-256color LC_ALL=C.UTF-8 " + ovtest::ShellQuote(dir + "peer_panelhub") + " -", 80, 25);
    if (!hub.WaitForScreen("ready", 20000)) {
        std::fprintf(stderr, "the stand-in did not start\n");
        return false;
    }
    TermSetup();
    ::setenv("b_tty", "/dev/pts/0", 1);
    ::setenv("TERM", "xterm-256color", 1);
    ovrin::RTermInit();
    if (ovrin::RTermConnect() != 0) {
        std::fprintf(stderr, "connect: %s\n", ovrin::RTermErrorMsg());
        return false;
    }
    ovrin::Term.iEmulator = ovrin::TERM_REMOTE;
    ovrin::Term.iInput = ovrin::TERM_REMOTE;
    ovrin::Term.pWindows = ovrin::t_wInit(ovrin::TERM_REMOTE);
    return true;
}

}  // namespace ovbench
