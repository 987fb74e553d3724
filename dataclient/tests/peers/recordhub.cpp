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
//   late OP MS [TEXT]   the same after MS milliseconds, or as soon as the client closes its
//                       side of the connection, whichever comes first
//   cut OP MS TEXT      the length and the first two bytes of the answer TEXT at once, the
//                       rest after MS milliseconds (or once the client closes, as for late)
//   silent OP           no answer at all
//   chunks OP N         "E00" and N bytes (a repeating pattern) in chunks of random sizes
//   raw OP HEX          these bytes as they are, unframed and unscrambled
//   rawclose OP HEX     the same, then close the connection
//   close OP            close the connection without answering
//   push TEXT           send TEXT at once, without waiting for a request (messages of a stream)
//   hangup              close the connection at once
//   await OP            take the next message with first byte OP without answering it
//   download OP PATH BLOCK [after N close|TEXT]
//                       answer "E00" and the size of the file at PATH, then send it in data
//                       messages of BLOCK bytes, each after the client's answer to the one
//                       before, and end with "E01"; the next block is made ready while the client
//                       works on the last. With "after N" the stream breaks off after N answered
//                       blocks: the connection closes, or TEXT is the last message. A stop answer
//                       from the client ends the stream with the stopped text
// Standing answers, not steps (for benchmarks):
//   repeat OP TEXT      answer every request with opcode OP with TEXT
//
// Uploads: a '\\' request answered with "E00..." starts one. Its data messages are logged as
// "E00+" and their number of data bytes, inflated when the request asked for COMPRESS, written to
// the upload file, and answered with "E00" unless system value 2000 says the host does not answer
// blocks; compressed blocks are never answered. Any other message closes the upload: it is logged, "<inflate ok>" or "<inflate error>"
// follows for a compressed one, and "<upload same>" or "<upload differs>" when a source is set,
// and it is answered with the closing text.
//   set upload PATH     where uploads are written (default: nowhere)
//   set source PATH     the file each upload is compared with
//   set refuse N TEXT   answer the N-th data message of an upload (from 1) with TEXT
//   set refuseraw N HEX the same with these bytes, unframed and unscrambled
//   set closing TEXT    the answer to an upload's closing message (default "E00")
//   set stopped TEXT    a download's last message after a stop answer (default
//                       "E47Transfer stopped.")
#include "scramble.h"
#include "escape.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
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
    std::string path;  // download
    int after = -1;    // download: blocks before the stream breaks off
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
std::string uploadPath, sourcePath;
int refuseAt = 0;
bool refuseRaw = false;
std::string refuseText;
std::string closingText = "E00";
std::string stoppedText = "E47Transfer stopped.";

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
            } else if (what == "upload" || what == "source") {
                std::getline(f >> std::ws, what == "upload" ? uploadPath : sourcePath);
            } else if (what == "refuse" || what == "refuseraw") {
                f >> refuseAt;
                std::getline(f >> std::ws, refuseText);
                refuseRaw = what == "refuseraw";
                refuseText = refuseRaw ? FromHex(refuseText) : Unescape(refuseText);
            } else if (what == "closing" || what == "stopped") {
                std::string& v = what == "closing" ? closingText : stoppedText;
                std::getline(f >> std::ws, v);
                v = Unescape(v);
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
        if (kind == "hangup") {
            steps.push_back(s);
            continue;
        }
        if (kind == "push") {
            std::string rest;
            std::getline(f, rest);
            if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
            s.text = Unescape(rest);
            steps.push_back(s);
            continue;
        }
        std::string op;
        f >> op;
        s.op = op.empty() ? 0 : op[0];
        if (kind == "late" || kind == "cut" || kind == "chunks") f >> s.number;
        if (kind == "download") {
            f >> s.path >> s.number;
            std::string after;
            if (f >> after && after == "after") f >> s.after;
        }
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

// Holds an answer back for ms milliseconds. A client that gives up and closes its side meanwhile
// can no longer read it, so the rest is sent at once and the peer is free for the next
// connection; one that keeps the connection open (and may send more) waits the full time.
void Hold(int fd, int ms) {
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd p{fd, POLLRDHUP, 0};
        int r = ::poll(&p, 1, int(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r != 0) return;
    }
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

// One message from the client, unscrambled, with its raw frame logged; false when the client
// closed.
bool ReadMessage(int fd, std::string& body) {
    char head[4];
    if (!ReadAll(fd, head, 4)) return false;
    uint32_t n = uint32_t(uint8_t(head[0])) | uint32_t(uint8_t(head[1])) << 8 | uint32_t(uint8_t(head[2])) << 16 |
                 uint32_t(uint8_t(head[3])) << 24;
    body.resize(n);
    if (n && !ReadAll(fd, body.data(), n)) return false;
    if (rawFile) {
        std::string frame = std::string(head, 4) + body;
        for (unsigned char c : frame) std::fprintf(rawFile, "%02X", c);
        std::fputc('\n', rawFile);
        std::fflush(rawFile);
    }
    ScrambleBody(body.data(), n);
    return true;
}

void Log(std::string const& line) {
    std::fprintf(logFile, "%s\n", line.c_str());
    std::fflush(logFile);
}

// The upload in progress on the connection.
struct Upload {
    bool active = false;
    bool compressed = false;
    bool inflateBroken = false;
    bool streamEnded = false;
    int blocks = 0;
    FILE* out = nullptr;
    z_stream z{};
    std::vector<unsigned char> inflated = std::vector<unsigned char>(1 << 16);

    void Begin(std::string const& request) {
        active = true;
        compressed = request.size() >= 9 && request.compare(request.size() - 9, 9, ",COMPRESS") == 0;
        inflateBroken = streamEnded = false;
        blocks = 0;
        out = uploadPath.empty() ? nullptr : std::fopen(uploadPath.c_str(), "wb");
        if (compressed) {
            z = z_stream{};
            inflateInit(&z);
        }
    }
    void Data(char const* p, size_t n) {
        if (!compressed) {
            if (out) std::fwrite(p, 1, n, out);
            return;
        }
        if (inflateBroken || streamEnded) {
            // Data after the end of the stream is no part of it.
            if (n) inflateBroken = true;
            return;
        }
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
        z.avail_in = uInt(n);
        do {
            z.next_out = inflated.data();
            z.avail_out = uInt(inflated.size());
            int rc = inflate(&z, Z_NO_FLUSH);
            if (out) std::fwrite(inflated.data(), 1, inflated.size() - z.avail_out, out);
            if (rc == Z_STREAM_END) {
                streamEnded = true;
                if (z.avail_in) inflateBroken = true;
                break;
            }
            if (rc != Z_OK) {
                if (rc != Z_BUF_ERROR) inflateBroken = true;
                break;
            }
        } while (z.avail_out == 0);
    }
    void End() {
        active = false;
        if (out) std::fclose(out);
        out = nullptr;
        if (compressed) {
            inflateEnd(&z);
            Log(streamEnded && !inflateBroken ? "<inflate ok>" : "<inflate error>");
        }
        if (!sourcePath.empty() && !uploadPath.empty()) {
            std::ifstream a(uploadPath, std::ios::binary), b(sourcePath, std::ios::binary);
            std::string x((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
            std::string y((std::istreambuf_iterator<char>(b)), std::istreambuf_iterator<char>());
            Log(x == y ? "<upload same>" : "<upload differs>");
        }
    }
};

// Serves one download step; false when the connection is to close.
bool Download(int fd, Step const& s) {
    FILE* in = std::fopen(s.path.c_str(), "rb");
    struct stat st {};
    if (!in || ::fstat(::fileno(in), &st) != 0) {
        if (in) std::fclose(in);
        return Answer(fd, "E33No such file");
    }
    struct Closer {
        FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{in};
    auto const size = uint64_t(st.st_size);
    if (!Answer(fd, "E00" + std::to_string(size))) return false;
    if (size == 0) return Answer(fd, "E01");
    size_t const block = s.number > 0 ? size_t(s.number) : 65785;
    uint64_t at = 0;
    int sent = 0;
    std::string ready(4 + 3 + block, '\0'), answer;
    size_t readyLength = 0;
    // The next message is read and scrambled while the client works on the one before.
    auto prepare = [&] {
        size_t n = std::fread(ready.data() + 7, 1, size_t(std::min<uint64_t>(block, size - at)), in);
        at += n;
        std::memcpy(ready.data() + 4, "E00", 3);
        ScrambleBody(ready.data() + 4, unsigned(3 + n));
        uint32_t len = uint32_t(3 + n);
        for (int i = 0; i < 4; ++i) ready[size_t(i)] = char(len >> (8 * i));
        readyLength = 7 + n;
    };
    prepare();
    for (;;) {
        if (!WriteAll(fd, ready.data(), readyLength)) return false;
        ++sent;
        bool more = at < size && sent != s.after;
        if (more) prepare();
        if (!ReadMessage(fd, answer)) return false;
        Log(dcltest::Escape(answer));
        if (answer.compare(0, 4, "E01^") == 0) return Answer(fd, stoppedText);
        if (answer.compare(0, 3, "E00") != 0) return Answer(fd, "E21The client could not write the file.");
        if (sent == s.after) {
            if (s.text == "close") return false;
            return Answer(fd, s.text);
        }
        if (!more) return Answer(fd, "E01");
    }
}

// Serves one connection; returns when it is closed by either side.
void Serve(int fd) {
    Upload upload;
    std::string body;
    bool const answerBlocks = !(std::atoi(sys[2000].c_str()) & 2);
    for (;;) {
        while (next < steps.size() && (steps[next].kind == "push" || steps[next].kind == "hangup")) {
            if (steps[next].kind == "hangup") {
                ++next;
                goto closed;
            }
            if (!Answer(fd, steps[next++].text)) goto closed;
        }
        if (!ReadMessage(fd, body)) break;
        if (upload.active) {
            if (body.compare(0, 3, "E00") == 0) {
                Log("E00+" + std::to_string(body.size() - 3));
                upload.Data(body.data() + 3, body.size() - 3);
                ++upload.blocks;
                if (upload.blocks == refuseAt) {
                    if (refuseRaw ? !WriteAll(fd, refuseText.data(), refuseText.size()) : !Answer(fd, refuseText))
                        break;
                } else if (answerBlocks && !upload.compressed && !Answer(fd, "E00")) {
                    break;
                }
                continue;
            }
            Log(dcltest::Escape(body));
            upload.End();
            if (!Answer(fd, closingText)) break;
            continue;
        }
        Log(dcltest::Escape(body));
        char op = body.empty() ? 0 : body[0];
        std::string sentAnswer;
        if (next < steps.size() && steps[next].op == op) {
            Step const& s = steps[next++];
            if (s.kind == "answer") {
                sentAnswer = s.text;
                if (!Answer(fd, s.text)) break;
            } else if (s.kind == "late") {
                Hold(fd, s.number);
                sentAnswer = s.text;
                if (!Answer(fd, s.text)) break;
            } else if (s.kind == "cut") {
                std::string fr = Frame(s.text);
                size_t part = std::min(fr.size(), size_t(6));
                sentAnswer = s.text;
                if (!WriteAll(fd, fr.data(), part)) break;
                Hold(fd, s.number);
                if (!WriteAll(fd, fr.data() + part, fr.size() - part)) break;
            } else if (s.kind == "chunks") {
                if (!Chunks(fd, s.number)) break;
            } else if (s.kind == "raw" || s.kind == "rawclose") {
                if (!WriteAll(fd, s.text.data(), s.text.size()) || s.kind == "rawclose") break;
            } else if (s.kind == "close") {
                break;
            } else if (s.kind == "download") {
                if (!Download(fd, s)) break;
            }
        } else if (auto it = standing.find(op); it != standing.end()) {
            sentAnswer = it->second;
            if (!Answer(fd, it->second)) break;
        } else {
            bool closeAfter = false;
            sentAnswer = Default(body, closeAfter);
            if (!Answer(fd, sentAnswer) || closeAfter) break;
        }
        if (op == '\\' && sentAnswer.compare(0, 3, "E00") == 0) upload.Begin(body.substr(1, body.size() - 2));
    }
closed:
    if (upload.active) upload.End();
    ::close(fd);
    Log("<eof>");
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
