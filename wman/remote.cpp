#include "wman/remote.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/scr.h"
#include "wman/term.h"

namespace ovrin {

namespace {

constexpr size_t kCommandStart = 512;
constexpr size_t kReplyStart = 4096;
constexpr size_t kStatusSize = 512;
// No answer of the service comes near this; a length beyond it is a broken stream, not a reason
// to allocate.
constexpr uint32_t kReplyMax = 64u << 20;
// AF_UNIX and the whole 108-byte path: the abstract name is every byte of it.
constexpr socklen_t kAddressLength = sizeof(sockaddr_un);
static_assert(kAddressLength == 110);

const char kInvalid[] = "E91Invalid answer from the host.";

// What the last exchange came to, for the window operations that pass the service's code on.
enum class Outcome { None, Ok, Service, Failed };

struct Client {
    int fd = 0;
    bool connected = false;
    bool leader = false;
    unsigned char* cmd = nullptr;
    size_t cmdSize = 0;
    size_t cmdLen = 0;
    // The payload starts 4 bytes into its allocation: a saved-window image at payload offset 4
    // then lies on an 8-byte boundary, as its 64-bit lengths need.
    unsigned char* replyBase = nullptr;
    unsigned char* reply = nullptr;
    size_t replySize = 0;
    size_t replyLen = 0;
    char* status = nullptr;
    Outcome outcome = Outcome::None;
};

constexpr size_t kReplySlack = 4;

Client C;

void setStatus(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void setStatus(const char* fmt, ...) {
    if (!C.status) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(C.status, kStatusSize, fmt, ap);
    va_end(ap);
}

[[noreturn]] void outOfMemory() {
    setStatus("E67%s", std::strerror(ENOMEM));
    throw 12;
}

void freeBuffers() {
    std::free(C.cmd);
    std::free(C.replyBase);
    std::free(C.status);
    C.cmd = C.reply = C.replyBase = nullptr;
    C.status = nullptr;
    C.cmdSize = C.replySize = C.cmdLen = C.replyLen = 0;
}

void allocBuffers() {
    if (C.cmd && C.reply && C.status) return;
    freeBuffers();
    C.cmd = static_cast<unsigned char*>(std::malloc(kCommandStart));
    C.replyBase = static_cast<unsigned char*>(std::malloc(kReplyStart + kReplySlack));
    C.reply = C.replyBase ? C.replyBase + kReplySlack : nullptr;
    C.status = static_cast<char*>(std::calloc(kStatusSize, 1));
    if (!C.cmd || !C.reply || !C.status) {
        freeBuffers();
        throw 12;
    }
    C.cmdSize = kCommandStart;
    C.replySize = kReplyStart;
}

void growCommand(size_t need) {
    if (need <= C.cmdSize) return;
    auto* p = static_cast<unsigned char*>(std::realloc(C.cmd, need));
    if (!p) outOfMemory();
    C.cmd = p;
    C.cmdSize = need;
}

void put32(unsigned char* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t get32(const unsigned char* p) { return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void closeSocket() {
    if (C.fd > 0) ::close(C.fd);
    C.fd = 0;
    C.connected = false;
    C.leader = false;
}

// The service must run as root, as the system's own user or as ours: anyone else holding the name
// would see every screen and answer every key.
bool peerTrusted(int fd) {
    struct ucred cred = {};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    if (cred.uid == 0 || cred.uid == ::getuid()) return true;
    struct passwd pw, *found = nullptr;
    char buf[1024];
    return ::getpwnam_r("system", &pw, buf, sizeof buf, &found) == 0 && found && found->pw_uid == cred.uid;
}

sockaddr_un serviceAddress() {
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path + 1, "panelhub", 8);
    return a;
}

// An inherited descriptor is used only when it is a stream socket connected to the service.
bool isServiceSocket(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    int v = 0;
    socklen_t len = sizeof v;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &v, &len) != 0 || v != AF_UNIX) return false;
    len = sizeof v;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &v, &len) != 0 || v != SOCK_STREAM) return false;
    sockaddr_un peer = {};
    len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || len != kAddressLength) return false;
    sockaddr_un want = serviceAddress();
    if (std::memcmp(peer.sun_path, want.sun_path, sizeof want.sun_path) != 0) return false;
    return peerTrusted(fd);
}

void recvAll(unsigned char* p, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t k = ::recv(C.fd, p + got, n - got, 0);
        if (k > 0) {
            got += size_t(k);
            continue;
        }
        if (k < 0 && (errno == 0 || errno == EAGAIN || errno == EINTR)) continue;
        // A connection the service closed reads as one it reset: the request is lost either way.
        setStatus("E99%s: %s", "recv", std::strerror(k == 0 ? ECONNRESET : errno));
        throw 1047;
    }
}

// One reply frame into the reply buffer.
void readReply() {
    unsigned char head[4];
    recvAll(head, 4);
    uint32_t n = get32(head);
    if (n > kReplyMax) {
        // The rest of the stream cannot be trusted any more: the connection goes.
        setStatus("%s", kInvalid);
        closeSocket();
        throw 1047;
    }
    if (size_t(n) + 1 > C.replySize) {
        auto* p = static_cast<unsigned char*>(std::realloc(C.replyBase, size_t(n) + 1 + kReplySlack));
        if (!p) outOfMemory();
        C.replyBase = p;
        C.reply = p + kReplySlack;
        C.replySize = size_t(n) + 1;
    }
    C.replyLen = 0;
    recvAll(C.reply, n);
    C.replyLen = n;
    C.reply[n] = 0;
}

bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

// The status from the reply; true for a success of at least `need` bytes.
bool classify(size_t need) {
    const unsigned char* r = C.reply;
    size_t n = C.replyLen;
    if (n >= 3 && r[0] == 'E' && digit(r[1]) && digit(r[2])) {
        if (r[1] == '0' && r[2] == '0') {
            if (n < need || r[3] != 0) {
                setStatus("%s", kInvalid);
                C.outcome = Outcome::Failed;
                return false;
            }
            setStatus("E00");
            C.outcome = Outcome::Ok;
            return true;
        }
        size_t len = 0;
        while (len < n && len < kStatusSize - 1 && r[len] != '\r' && r[len] != '\n' && r[len] != 0) ++len;
        std::memcpy(C.status, r, len);
        C.status[len] = 0;
        C.outcome = Outcome::Service;
        return false;
    }
    setStatus("%s", kInvalid);
    C.outcome = Outcome::Failed;
    return false;
}

void requireConnection() {
    if (C.connected) return;
    allocBuffers();
    setStatus("E50Not connected.");
    throw 1047;
}

int simple(char opcode, std::initializer_list<int32_t> args) {
    t_RBegin(opcode);
    for (int32_t a : args) t_RInt(a);
    return t_RExchange(1);
}

void store(int* p, int n) {
    if (p) *p = t_RResult(n);
}

}  // namespace

void t_RBegin(char opcode) {
    requireConnection();
    allocBuffers();
    C.cmd[4] = static_cast<unsigned char>(opcode);
    C.cmdLen = 5;
}

void t_RInt(int32_t v) {
    growCommand(C.cmdLen + 4);
    put32(C.cmd + C.cmdLen, uint32_t(v));
    C.cmdLen += 4;
}

void t_RBytes(const void* p, size_t n) {
    growCommand(C.cmdLen + n);
    if (n) std::memcpy(C.cmd + C.cmdLen, p, n);
    C.cmdLen += n;
}

int t_RExchange(int results, size_t extra) {
    requireConnection();
    C.status[0] = 0;
    // A request that throws or is never answered leaves a failure behind.
    C.outcome = Outcome::Failed;
    put32(C.cmd, uint32_t(C.cmdLen - 4));
    size_t done = 0;
    while (done < C.cmdLen) {
        ssize_t k = ::send(C.fd, C.cmd + done, C.cmdLen - done, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            setStatus("E99%s: %s", "send", std::strerror(k < 0 ? errno : EPIPE));
            return -1;
        }
        done += size_t(k);
    }
    readReply();
    return classify(4 + 4 * size_t(results) + extra) ? t_RResult(1) : -1;
}

int32_t t_RResult(int n) {
    size_t at = 4 * size_t(n);
    if (!C.reply || at + 4 > C.replyLen) return 0;
    return int32_t(get32(C.reply + at));
}

const unsigned char* t_RPayload() { return C.reply; }
size_t t_RPayloadLen() { return C.replyLen; }
bool t_ROk() { return C.status && std::strncmp(C.status, "E00", 3) == 0 && C.status[3] == 0; }

int t_RCode() {
    switch (C.outcome) {
        case Outcome::Ok:
            return 0;
        case Outcome::Service:
            return RTermStatus();
        default:
            return WE_NOMEMORY;
    }
}

void t_RInvalid() {
    setStatus("%s", kInvalid);
    C.outcome = Outcome::Failed;
}

void t_RGrowCommand(size_t need) {
    allocBuffers();
    growCommand(need);
}

void RTermInit() {
    freeBuffers();
    C = Client{};
    allocBuffers();
}

int RTermConnect() {
    const char* tty = std::getenv("b_tty");
    const char* term = std::getenv("TERM");
    if (!tty || !term) return -1;
    allocBuffers();
    if (C.connected) {
        setStatus("E56Already connected.");
        return -1;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        setStatus("E99%s: %s", "socket", std::strerror(errno));
        return -1;
    }
    // Children find the connection by number: keep it off the standard streams.
    if (fd < 3) {
        int moved = ::fcntl(fd, F_DUPFD, 3);
        ::close(fd);
        if (moved < 0) {
            setStatus("E99%s: %s", "socket", std::strerror(errno));
            return -1;
        }
        fd = moved;
    }
    sockaddr_un addr = serviceAddress();
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), kAddressLength) != 0) {
        setStatus("E99%s: %s", "connect", std::strerror(errno));
        ::close(fd);
        return -1;
    }
    if (!peerTrusted(fd)) {
        setStatus("E99%s: %s", "connect", std::strerror(EACCES));
        ::close(fd);
        return -1;
    }
    C.fd = fd;
    C.connected = true;
    C.status[0] = 0;
    int r = -1;
    try {
        t_RBegin('D');
        t_RBytes(tty, std::strlen(tty) + 1);
        t_RBytes(term, std::strlen(term) + 1);
        unsigned char set = static_cast<unsigned char>(scr.iCharSet & 0xff);
        t_RBytes(&set, 1);
        r = t_RExchange(1);
    } catch (int) {
        r = -1;
    }
    // A service that does not greet us properly holds no session: nothing is left connected.
    if (!t_ROk()) {
        closeSocket();
        return -1;
    }
    ::setenv("__ovwmsocket__", std::to_string(fd).c_str(), 1);
    C.leader = true;
    return r;
}

int RTermAttach() {
    const char* v = std::getenv("__ovwmsocket__");
    if (!v) {
        C.fd = 0;
        return -1;
    }
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(v, &end, 10);
    if (errno != 0 || end == v || *end != 0 || n < 1 || n > INT_MAX) return -1;
    if (!isServiceSocket(int(n))) return -1;
    allocBuffers();
    C.fd = int(n);
    C.connected = true;
    const char* leader = std::getenv("b_leader");
    C.leader = leader && std::strtol(leader, nullptr, 10) != 0;
    return 0;
}

bool RTermIsScreenOpen() {
    const char* v = std::getenv("__ovwmsocket__");
    return v && std::strtol(v, nullptr, 10) != 0;
}

bool RTermIsSessionLeader() { return C.leader; }
int RTermSocket() { return C.fd; }

const char* RTermErrorMsg() {
    allocBuffers();
    return C.status;
}

int RTermStatus() {
    const char* s = RTermErrorMsg();
    if (s[0] != 'E' || !digit(static_cast<unsigned char>(s[1])) || !digit(static_cast<unsigned char>(s[2]))) return 0;
    return (s[1] - '0') * 10 + (s[2] - '0');
}

int RTermDisconnect() {
    closeSocket();
    return 0;
}

int RTermExit() {
    freeBuffers();
    return 0;
}

int RTermClean() {
    requireConnection();
    readReply();
    return int(C.replyLen + 4);
}

int RTermCharSet(int set) { return simple('A', {set}); }
int RTermClose() { return simple('B', {}); }
int RTermColor(int window, int nfg, int nbg, int rfg, int rbg) { return simple('C', {window, nfg, nbg, rfg, rbg}); }
unsigned int RTermGetch(int seconds) { return unsigned(simple('E', {seconds})); }

int RTermGetCursor(int* row, int* col, wCURSOR_TYPE* type) {
    t_RBegin('F');
    int r = t_RExchange(4);
    if (!t_ROk()) return r;
    store(row, 2);
    store(col, 3);
    if (type) *type = wCURSOR_TYPE(t_RResult(4));
    return r;
}

wMOUSE_BUTTON RTermGetMouse() {
    int r = simple('G', {});
    return t_ROk() ? wMOUSE_BUTTON(r) : 0;
}

int RTermGetSize(int window, int* cols, int* lines) {
    t_RBegin('H');
    t_RInt(window);
    int r = t_RExchange(3);
    if (!t_ROk()) return r;
    store(cols, 2);
    store(lines, 3);
    return r;
}

uint32_t RTermMousemask(uint32_t mask, uint32_t* old) {
    t_RBegin('I');
    t_RInt(int32_t(mask));
    int r = t_RExchange(2);
    if (t_ROk() && old) *old = uint32_t(t_RResult(2));
    return uint32_t(r);
}

int RTermMove(int window, int row, int col) { return simple('J', {window, row, col}); }

namespace {
int withCursor(int r, int* curRow, int* curCol, int* type) {
    if (!t_ROk()) return r;
    store(curRow, 2);
    store(curCol, 3);
    store(type, 4);
    return r;
}
}  // namespace

int RTermMvwaddch(int window, int row, int col, int c, int* curRow, int* curCol, int* type) {
    t_RBegin('K');
    for (int32_t a : {window, row, col, c}) t_RInt(a);
    return withCursor(t_RExchange(4), curRow, curCol, type);
}

int RTermMvwaddstr(int window, int row, int col, const char* s, int* curRow, int* curCol, int* type) {
    t_RBegin('L');
    for (int32_t a : {window, row, col}) t_RInt(a);
    if (!s) s = "";
    t_RBytes(s, std::strlen(s) + 1);
    return withCursor(t_RExchange(4), curRow, curCol, type);
}

int RTermPut(int c) { return simple('M', {c}); }
int RTermReady() { return simple('N', {}); }
int RTermRefresh() { return simple('O', {}); }
int RTermRestart() { return simple('P', {}); }
int RTermSetCursor(int window, int type) { return simple('Q', {window, type}); }
int RTermSuspend() { return simple('R', {}); }
int RTermTab(int col) { return simple('S', {col}); }
int RTermUpdate(int window) { return simple('T', {window}); }

int RTermWaddch(int window, int c, int* curRow, int* curCol, int* type) {
    t_RBegin('U');
    t_RInt(window);
    t_RInt(c);
    return withCursor(t_RExchange(4), curRow, curCol, type);
}

int RTermWrite(const char* s, int n) {
    requireConnection();
    if (n == -1) n = s ? int(std::strlen(s)) : 0;
    if (n < -1 || (n > 0 && !s)) {
        setStatus("E99%s: %s", "send", std::strerror(EINVAL));
        return -1;
    }
    size_t len = size_t(n);
    if (C.cmdSize < len + 13) growCommand(len + 14);
    t_RBegin('V');
    t_RInt(n);
    t_RBytes(s, len);
    return t_RExchange(1);
}

}  // namespace ovrin
