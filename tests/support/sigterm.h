// A test's child that notes SIGTERM as a program of the system does, rather than dying of it, so
// that a wait the signal asks to stop can be seen ending by itself.
#pragma once

#include <signal.h>

namespace ovtest {

inline volatile sig_atomic_t g_termSeen = 0;
inline void NoteTerm(int) { g_termSeen = 1; }
inline bool TermSeen() { return g_termSeen != 0; }

// SIGTERM noted from now on, system calls restarted after it as under the run time's handler.
inline void NoteSigterm() {
    struct sigaction sa {};
    sa.sa_handler = NoteTerm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace ovtest
