// Writers of the test's own, each a process with a handle of its own, stopped or killed where a
// hook of the engine's says: at the n-th write of a record or an index entry, or at a step of
// finishing a note. Shared by the tests that kill a statement at each of its writes.
#pragma once

#include <signal.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovql/engine.h"
#include "ovql/indexes.h"

namespace ovqltest {

using Rows = std::vector<std::string>;

inline Rows Trimmed(Rows rows) {
    for (std::string& r : rows) std::erase(r, ' ');
    return rows;
}

inline std::string Joined(Rows const& rows) {
    std::string out;
    for (std::string const& r : rows) out += r + " ";
    return out;
}

inline Rows Sorted(Rows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

inline int Code(int got) { return got == 0 ? 0 : got > 1000 && got < 1099 ? got - 1000 : 99; }

// A process of the test's own with a handle of its own on the database.
inline OVQL* g_handle = nullptr;
inline bool Ready(std::string const& database) {
    if (!std::freopen("/dev/null", "w", stdout)) return false;
    static OVQL handle{};
    ovql_init(&handle);
    g_handle = &handle;
    return ovql_select_db(&handle, database.c_str()) == 0;
}

// The exit code of a process, -1 when it did not end within the seconds given (it is killed
// then) or ended by a signal.
inline int Finished(pid_t pid, int seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    for (;;) {
        pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (got < 0 || std::chrono::steady_clock::now() > until) break;
        ::usleep(2000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

// ---------------------------------------------------------------- a process held at a hook

// A process runs its statement and stops where its hook says, telling the test through a pipe
// (one byte up) and waiting for the test's word (one byte down); told, it goes on, or, when it
// was to die there, is killed as a sudden death would take it.
inline int g_up = -1, g_down = -1;
inline int g_writes = 0, g_killAt = 0;
inline bool g_dies = false;

inline void Stop() {
    char b = 1;
    if (::write(g_up, &b, 1) != 1 || ::read(g_down, &b, 1) != 1) ::_exit(4);
    if (g_dies) ::raise(SIGKILL);
}

struct Held {
    pid_t pid = -1;
    int up = -1, down = -1;
    // Waits until the process stops at its hook; false when it ended before.
    bool Reached(int seconds = 120) {
        struct timeval tv{seconds, 0};
        fd_set set;
        FD_ZERO(&set);
        FD_SET(up, &set);
        char b = 0;
        return ::select(up + 1, &set, nullptr, nullptr, &tv) == 1 && ::read(up, &b, 1) == 1;
    }
    void Go() {
        char b = 1;
        EXPECT_EQ(::write(down, &b, 1), 1);
    }
    int End(int seconds = 120) {
        int code = Finished(pid, seconds);
        ::close(up);
        ::close(down);
        return code;
    }
};

// Starts a process that runs statement; set() arms its hooks.
template <class Set>
Held Start(std::string const& database, std::string const& statement, Set set) {
    int up[2], down[2];
    Held h;
    if (::pipe(up) != 0 || ::pipe(down) != 0) return h;
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(up[0]);
        ::close(down[1]);
        g_up = up[1];
        g_down = down[0];
        if (!Ready(database)) ::_exit(120);
        set();
        ::_exit(Code(ovql_query(g_handle, statement.c_str())));
    }
    ::close(up[1]);
    ::close(down[0]);
    h.pid = pid;
    h.up = up[0];
    h.down = down[1];
    return h;
}

// Killed at the entry of its n-th write of a record or an index entry.
inline void KillAtWrite(int n) {
    g_writes = 0;
    g_killAt = n;
    g_dies = true;
    _ovql_WriteHook = [] {
        if (++g_writes == g_killAt) Stop();
    };
}

}  // namespace ovqltest
