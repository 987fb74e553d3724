// A test stand-in for the data server: listens on 127.0.0.1, speaks the framed, scrambled
// protocol from the server's side, follows a script, and logs every request it receives.
//
//   dcl_recordhub_peer --script FILE --log FILE --port-file FILE [--raw FILE] [--port N]
//
// Without --port it listens on a free port below 32768 and writes it to the port file.
//
// The log holds one line per request body, unscrambled, with bytes outside 32-126 and the
// backslash written as \xNN, and "<eof>" each time a client closes. The raw log holds each
// request's whole frame as it crossed the wire, in hexadecimal.
//
// Script lines (blank lines and lines beginning with '#' are skipped):
//   set sys N VALUE     the answer text to system value N (defaults: 3 "42", 102 "L", 101 "I",
//                       2000 "0", 2001 "0")
//   set welcome TEXT    the answer to the connect request (default "E00Welcome")
//   set bye TEXT        the answer to the disconnect request (default "E00Good-bye")
//   set open KEY RECORD the key and record lengths of the default open answer, which gives the
//                       channels 1, 2, 3 ... in turn (default 0 100)
// Steps, taken in order; each waits for the next request with opcode OP and acts on it, and every
// other request meanwhile gets its default answer (connect, system values, open, disconnect as
// above, "E00Closed" to a close, "E00" otherwise):
//   answer OP [TEXT]    answer with TEXT (escapes \r \n \0 \\ \xNN; may be empty)
//   late OP MS [TEXT]   the same after MS milliseconds
//   silent OP           no answer at all
//   chunks OP N         "E00" and N bytes (a repeating pattern) in chunks of random sizes
//   raw OP HEX          these bytes as they are, unframed and unscrambled
//   rawclose OP HEX     the same, then close the connection
//   close OP            close the connection without answering
// Standing answers, not steps (for benchmarks):
//   repeat OP TEXT      answer every request with opcode OP with TEXT
#include "scramble.h"
#include "escape.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Step {
    std::string kind;
    char op = 0;
    int number = 0;
    std::string text;
};

std::map<int, std::string> sys = {{3, "42"}, {102, "L"}, {101, "I"}, {2000, "0"}, {2001, "0"}};
std::string welcome = "E00Welcome";
std::string bye = "E00Good-bye";
int nextChannel = 1;
std::string openKey = "0";
std::string openRecord = "100";
std::vector<Step> steps;
std::map<char, std::string> standing;
size_t next = 0;
FILE* logFile;
FILE* rawFile;
std::mt19937 rng(12345);

std::string Unescape(std::string const& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        if (c == 'r') out += '\r';
        else if (c == 'n') out += '\n';
        else if (c == '0') out += '\0';
        else if (c == 'x' && i + 2 < s.size()) {
            out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else out += c;
    }
    return out;
}

std::string FromHex(std::string const& h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += char(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

void ReadScript(char const* path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream f(line);
        std::string kind;
        f >> kind;
        if (kind == "set") {
            std::string what;
            f >> what;
            if (what == "sys") {
                int n;
                std::string v;
                f >> n;
                std::getline(f >> std::ws, v);
                sys[n] = Unescape(v);
            } else if (what == "open") {
                f >> openKey >> openRecord;
            } else {
                std::string v;
                std::getline(f >> std::ws, v);
                (what == "welcome" ? welcome : bye) = Unescape(v);
            }
            continue;
        }
        if (kind == "repeat") {
            std::string op, rest;
            f >> op;
            std::getline(f, rest);
            if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
            if (!op.empty()) standing[op[0]] = Unescape(rest);
            continue;
        }
        Step s;
        s.kind = kind;
        std::string op;
        f >> op;
        s.op = op.empty() ? 0 : op[0];
        if (kind == "late" || kind == "chunks") f >> s.number;
        std::string rest;
        std::getline(f, rest);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        s.text = (kind == "raw" || kind == "rawclose") ? FromHex(rest) : Unescape(rest);
        steps.push_back(s);
    }
}

bool ReadAll(int fd, char* p, size_t n) {
    while (n) {
        ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

bool WriteAll(int fd, char const* p, size_t n) {
    while (n) {
        ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

std::string Frame(std::string body) {
    ScrambleBody(body.data(), unsigned(body.size()));
    uint32_t n = uint32_t(body.size());
    std::string f(4, '\0');
    for (int i = 0; i < 4; ++i) f[size_t(i)] = char(n >> (8 * i));
    return f + body;
}

bool Answer(int fd, std::string const& body) {
    std::string f = Frame(body);
    return WriteAll(fd, f.data(), f.size());
}

bool Chunks(int fd, int n) {
    std::string body = "E00";
    for (int i = 0; i < n; ++i) body += char('a' + i % 26);
    std::string f = Frame(body);
    size_t at = 0;
    while (at < f.size()) {
        size_t chunk = std::min(f.size() - at, size_t(1 + rng() % 7000));
        if (!WriteAll(fd, f.data() + at, chunk)) return false;
        at += chunk;
        ::usleep(1000);
    }
    return true;
}

std::string Default(std::string const& body, bool& closeAfter) {
    char op = body.empty() ? 0 : body[0];
    if (op == 'A') return welcome;
    if (op == ']') {
        int n = std::atoi(body.c_str() + 1);
        auto it = sys.find(n);
        return it == sys.end() ? "E00" : "E00" + it->second;
    }
    if (op == 'C') return "E00" + std::to_string(nextChannel++) + "," + openKey + "," + openRecord;
    if (op == 'D') return "E00Closed";
    if (op == 'B') {
        closeAfter = true;
        return bye;
    }
    return "E00";
}

// Serves one connection; returns when it is closed by either side.
void Serve(int fd) {
    for (;;) {
        char head[4];
        if (!ReadAll(fd, head, 4)) break;
        uint32_t n = uint32_t(uint8_t(head[0])) | uint32_t(uint8_t(head[1])) << 8 |
                     uint32_t(uint8_t(head[2])) << 16 | uint32_t(uint8_t(head[3])) << 24;
        std::string body(n, '\0');
        if (n && !ReadAll(fd, body.data(), n)) break;
        if (rawFile) {
            std::string frame = std::string(head, 4) + body;
            for (unsigned char c : frame) std::fprintf(rawFile, "%02X", c);
            std::fputc('\n', rawFile);
            std::fflush(rawFile);
        }
        ScrambleBody(body.data(), n);
        std::fprintf(logFile, "%s\n", dcltest::Escape(body).c_str());
        std::fflush(logFile);
        char op = body.empty() ? 0 : body[0];
        if (next < steps.size() && steps[next].op == op) {
            Step const& s = steps[next++];
            if (s.kind == "answer") {
                if (!Answer(fd, s.text)) break;
            } else if (s.kind == "late") {
                ::usleep(useconds_t(s.number) * 1000);
                if (!Answer(fd, s.text)) break;
            } else if (s.kind == "chunks") {
                if (!Chunks(fd, s.number)) break;
            } else if (s.kind == "raw" || s.kind == "rawclose") {
                if (!WriteAll(fd, s.text.data(), s.text.size()) || s.kind == "rawclose") break;
            } else if (s.kind == "close") {
                break;
            }
            continue;
        }
        if (auto it = standing.find(op); it != standing.end()) {
            if (!Answer(fd, it->second)) break;
            continue;
        }
        bool closeAfter = false;
        if (!Answer(fd, Default(body, closeAfter)) || closeAfter) break;
    }
    ::close(fd);
    std::fprintf(logFile, "<eof>\n");
    std::fflush(logFile);
}

}  // namespace

int main(int argc, char** argv) {
    char const* script = nullptr;
    char const* log = nullptr;
    char const* raw = nullptr;
    char const* portFile = nullptr;
    int port = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--script") script = argv[i + 1];
        else if (a == "--log") log = argv[i + 1];
        else if (a == "--raw") raw = argv[i + 1];
        else if (a == "--port-file") portFile = argv[i + 1];
        else if (a == "--port") port = std::atoi(argv[i + 1]);
    }
    if (!script || !log || !portFile) {
        std::fprintf(stderr, "usage: %s --script FILE --log FILE --port-file FILE [--raw FILE] [--port N]\n", argv[0]);
        return 2;
    }
    ReadScript(script);
    logFile = std::fopen(log, "w");
    rawFile = raw ? std::fopen(raw, "w") : nullptr;
    if (!logFile) return 2;

    int ls = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The client takes its port as a 16-bit signed number, so a port of our own choosing stays
    // below 32768, where the system's ephemeral ports never are.
    std::mt19937 pick(unsigned(::getpid()));
    int tries = port ? 1 : 200;
    int bound = -1;
    for (int i = 0; i < tries && bound != 0; ++i) {
        a.sin_port = htons(uint16_t(port ? port : 10000 + int(pick() % 22000)));
        bound = ::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (bound != 0 || ::listen(ls, 4) != 0) {
        std::perror("bind");
        return 1;
    }
    socklen_t len = sizeof a;
    ::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
    std::string tmp = std::string(portFile) + ".tmp";
    FILE* pf = std::fopen(tmp.c_str(), "w");
    std::fprintf(pf, "%d\n", ntohs(a.sin_port));
    std::fclose(pf);
    std::rename(tmp.c_str(), portFile);

    for (;;) {
        int fd = ::accept(ls, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Serve(fd);
    }
}
