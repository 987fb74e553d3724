// Processes started together, for the tests that race writers on one file: each forked child
// first makes itself ready (opens its files, say), then waits at a gate that the parent opens
// once every child is ready, so that their next steps meet as closely as processes can.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <vector>

namespace ovtest {

// What RunTogether gives for a child that did not end by itself: one that was still running at
// the deadline (and was killed), and one that ended by a signal.
constexpr int kTogetherLate = -2;
constexpr int kTogetherKilled = -1;

// Runs n children: ready(i) in child i before the gate (false ends the child with 120), then
// run(i) after it, whose result is the child's exit code. Gives the exit codes in the order of
// the children. A child that ends before it is ready leaves the others waiting at the gate no
// longer than it takes the parent to see that. The children still running deadline seconds
// after the gate opened are killed and count as kTogetherLate.
inline std::vector<int> RunTogether(int n, std::function<bool(int)> const& ready, std::function<int(int)> const& run,
                                    int deadline = 120) {
    int up[2], gate[2];
    std::vector<int> codes(size_t(n), kTogetherKilled);
    if (::pipe(up) != 0) return codes;
    if (::pipe(gate) != 0) {
        ::close(up[0]);
        ::close(up[1]);
        return codes;
    }
    std::fflush(nullptr);
    std::vector<pid_t> pids;
    for (int i = 0; i < n; ++i) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(up[0]);
            ::close(gate[1]);
            if (!ready(i)) ::_exit(120);
            char c = 1;
            if (::write(up[1], &c, 1) != 1) ::_exit(121);
            ::close(up[1]);
            // The gate opens when the parent closes its end: every waiting read ends at once.
            while (::read(gate[0], &c, 1) < 0 && errno == EINTR) {
            }
            ::_exit(run(i));
        }
        pids.push_back(pid);
    }
    ::close(up[1]);
    ::close(gate[0]);
    // Every ready child says so once; a read of 0 means that all the others have ended.
    for (int seen = 0; seen < n;) {
        char c;
        ssize_t r = ::read(up[0], &c, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        ++seen;
    }
    ::close(up[0]);
    ::close(gate[1]);
    struct timespec start, now;
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    size_t left = pids.size();
    std::vector<bool> done(pids.size(), false);
    while (left > 0) {
        for (size_t i = 0; i < pids.size(); ++i) {
            if (done[i] || pids[i] < 0) {
                if (!done[i]) {
                    done[i] = true;
                    --left;
                }
                continue;
            }
            int status = 0;
            pid_t r = ::waitpid(pids[i], &status, WNOHANG);
            if (r == 0) continue;
            done[i] = true;
            --left;
            if (r == pids[i] && WIFEXITED(status)) codes[i] = WEXITSTATUS(status);
        }
        if (left == 0) break;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec >= deadline) {
            for (size_t i = 0; i < pids.size(); ++i) {
                if (done[i]) continue;
                ::kill(pids[i], SIGKILL);
                ::waitpid(pids[i], nullptr, 0);
                codes[i] = kTogetherLate;
            }
            break;
        }
        ::usleep(2000);
    }
    return codes;
}

}  // namespace ovtest
