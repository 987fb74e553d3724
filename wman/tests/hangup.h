// A program on a pty whose input ends while it waits for keys: the child opens curses with
// window 3 (text at column 9, row 4, 20 x 5) selected, runs the call under test, and after
// TermExit writes the "key=value" lines the call gave back to a report file. It ignores SIGHUP,
// so a test that closes the master sees how the layer itself takes the hang-up.
#pragma once

#include <signal.h>

#include <cstdio>
#include <functional>
#include <string>

#include "tests/support/pty.h"
#include "tests/support/sandbox.h"
#include "wman/term.h"

namespace wmtest {

inline bool StartWindowChild(ovtest::PtyChild& child, const std::string& report, bool stdinTty,
                             const std::function<std::string()>& call) {
    ovtest::RemoveTree(report);
    ovtest::PtyOptions o;
    o.stdinTty = stdinTty;
    o.env["LC_ALL"] = "C.UTF-8";
    o.env["TERM"] = "xterm-256color";
    return child.Start(
        [report, call] {
            ::signal(SIGHUP, SIG_IGN);
            ovrin::TermInit(ovrin::TERM_CURSES);
            ovrin::wOpen(3, 10, 5, 20, 5);
            ovrin::wSelect(3, ovrin::UPDATE_NORMAL);
            std::string values = call();
            ovrin::TermExit();
            FILE* f = std::fopen(report.c_str(), "w");
            if (!f) return 98;
            std::fputs(values.c_str(), f);
            return std::fclose(f) == 0 ? 0 : 98;
        },
        o);
}

}  // namespace wmtest
