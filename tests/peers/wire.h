// What the test peers of the framed socket services share: hex for their logs and scripts, whole
// sends and receives, and the 32-bit little-endian length word in front of every answer.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace ovpeer {

inline std::string Hex(const unsigned char* p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

inline std::string Unhex(const std::string& h) {
    std::string s;
    for (size_t i = 0; i + 1 < h.size(); i += 2) s += char(std::stoi(h.substr(i, 2), nullptr, 16));
    return s;
}

// A client that went away must not kill the peer with SIGPIPE.
inline bool SendAll(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

inline bool RecvAll(int fd, void* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t k = ::recv(fd, static_cast<char*>(buf) + got, n - got, 0);
        if (k <= 0) return false;
        got += size_t(k);
    }
    return true;
}

inline std::string Framed(const std::string& body) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += char(uint32_t(body.size()) >> (8 * i));
    return s + body;
}

}  // namespace ovpeer
