// What one key makes a program on a pseudo-terminal send: the bytes read from the master side
// and the write calls the program made meanwhile (from /proc/PID/io), once it has gone quiet.
#pragma once

#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace wmtest {

// The write calls the process has made so far, or -1 when they cannot be read.
inline long WriteCalls(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/io";
    FILE* in = std::fopen(path.c_str(), "r");
    if (!in) return -1;
    char key[64];
    long value = 0, calls = -1;
    while (std::fscanf(in, "%63s %ld", key, &value) == 2)
        if (std::strcmp(key, "syscw:") == 0) calls = value;
    std::fclose(in);
    return calls;
}

struct KeyOutput {
    std::string bytes;  // what the terminal received
    long writes = -1;   // the program's write calls
    double seconds = 0;  // from the key to the last byte received
};

// Reads the master side until nothing has arrived for quietMs and the program's write count has
// stood still as long (at most timeoutMs); appends what arrived to out. The time of the last byte,
// in seconds from start.
inline double Settle(int master, pid_t pid, int quietMs, std::string& out,
                     std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(),
                     int timeoutMs = 30000) {
    using Clock = std::chrono::steady_clock;
    auto since = [](Clock::time_point t) {
        return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
    };
    double last = 0;
    long writes = WriteCalls(pid);
    Clock::time_point quietFrom = Clock::now();
    while (since(start) < timeoutMs) {
        struct pollfd p = {master, POLLIN, 0};
        int left = quietMs - int(since(quietFrom));
        if (left <= 0) {
            long now = WriteCalls(pid);
            if (now == writes) break;
            writes = now;
            quietFrom = Clock::now();
            continue;
        }
        if (::poll(&p, 1, left) <= 0) continue;
        char buf[65536];
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, size_t(n));
        last = since(start) / 1000;
        quietFrom = Clock::now();
    }
    return last;
}

// Sends the key once the program is quiet, and what it sent for it.
inline KeyOutput PressKey(int master, pid_t pid, const std::string& key, int quietMs) {
    std::string before;
    Settle(master, pid, quietMs, before);
    KeyOutput k;
    long w0 = WriteCalls(pid);
    auto start = std::chrono::steady_clock::now();
    if (::write(master, key.data(), key.size()) != ssize_t(key.size())) return k;
    k.seconds = Settle(master, pid, quietMs, k.bytes, start);
    long w1 = WriteCalls(pid);
    k.writes = w0 < 0 || w1 < 0 ? -1 : w1 - w0;
    return k;
}

}  // namespace wmtest
