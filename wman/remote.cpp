#include "wman/remote.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>

#include "base/scr.h"
#include "wman/term.h"

namespace ovrin {

namespace {

constexpr size_t kCommandStart = 512;
constexpr size_t kReplyStart = 4096;
constexpr size_t kStatusSize = 512;
// Answers taken in at once: a stream of small answers costs one recv per buffer, not two each.
constexpr size_t kInputSize = 64 * 1024;
// Requests posted between two looks at the answers that have come in meanwhile.
constexpr unsigned kPostsPerLook = 64;
// Posted frames wait for company at most this long, and no more bytes of them than this.
constexpr long kHoldNs = 10 * 1000 * 1000;
constexpr size_t kHoldMax = 16 * 1024;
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
    // The connection broke (the service closed it, or it can take no more): nothing sent on it
    // reaches the user any more.
    bool gone = false;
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
    // Received bytes not yet taken as answers, from inHead to inTail.
    unsigned char* in = nullptr;
    size_t inHead = 0;
    size_t inTail = 0;
    // Posted frames held back to go in one write with the ones after them: their bytes, how many,
    // and since when the first waits.
    unsigned char* out = nullptr;
    size_t outLen = 0;
    size_t outCap = 0;
    int outFrames = 0;
    struct timespec heldSince = {};
    // Requests sent or held whose answers are still to be read, in order; posts since the last look.
    int owed = 0;
    unsigned posts = 0;
    // The opcodes of the owed requests, oldest first: a late failure names its request.
    std::deque<unsigned char> owedOps;
    // The first failure among the answers read after their calls had returned, kept for the next
    // call that can report it: an error answer (Failed or Service) or a success whose r1 is not 0.
    bool late = false;
    Outcome lateOutcome = Outcome::None;
    int32_t lateResult = 0;
    char lateStatus[kStatusSize] = {};
};

constexpr size_t kReplySlack = 4;

Client C;

// ---- held frames sent when the program goes quiet after them
//
// A message shown before a long computation must not wait for the next call: a thread of the
// layer's own sends what is held once it has waited kHoldNs. No signal is involved, so nothing
// of the program (its sleeps, its reads, the layer's own waits) is cut short by it. Every call
// of this client holds gLock while it works on the buffers and the socket, the thread only
// while it sends, so the socket is written by one of them at a time.
pthread_mutex_t gLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
pthread_cond_t gWake;
bool gWakeMade = false;
bool gFlusher = false;
bool gStopping = false;

void sendHeld();

long heldNs(const struct timespec& now) {
    return (now.tv_sec - C.heldSince.tv_sec) * 1000000000L + (now.tv_nsec - C.heldSince.tv_nsec);
}

void* flusher(void*) {
    ::pthread_mutex_lock(&gLock);
    while (!gStopping) {
        if (!C.connected || C.outLen == 0 || !C.out) {
            ::pthread_cond_wait(&gWake, &gLock);
            continue;
        }
        struct timespec now;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        long waited = heldNs(now);
        if (waited >= kHoldNs) {
            sendHeld();
            continue;
        }
        long left = kHoldNs - waited;
        struct timespec until = now;
        until.tv_nsec += left;
        until.tv_sec += until.tv_nsec / 1000000000L;
        until.tv_nsec %= 1000000000L;
        ::pthread_cond_timedwait(&gWake, &gLock, &until);
    }
    ::pthread_mutex_unlock(&gLock);
    return nullptr;
}

// Starts the thread once per process (a forked child starts its own) and wakes it: something is
// held from now on. Called with gLock held.
void wakeFlusher() {
    if (!gWakeMade) {
        pthread_condattr_t attr;
        ::pthread_condattr_init(&attr);
        ::pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        ::pthread_cond_init(&gWake, &attr);
        ::pthread_condattr_destroy(&attr);
        gWakeMade = true;
    }
    if (!gFlusher && !gStopping) {
        // The program's signals stay with the program's own threads.
        sigset_t all, old;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &old);
        pthread_t t;
        if (::pthread_create(&t, nullptr, flusher, nullptr) == 0) {
            ::pthread_detach(t);
            gFlusher = true;
        }
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    ::pthread_cond_signal(&gWake);
}

// Marks a call at work on the client's buffers and its socket.
struct Busy {
    Busy() { ::pthread_mutex_lock(&gLock); }
    ~Busy() { ::pthread_mutex_unlock(&gLock); }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
};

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
    std::free(C.in);
    std::free(C.out);
    C.cmd = C.reply = C.replyBase = C.in = C.out = nullptr;
    C.outLen = C.outCap = 0;
    C.outFrames = 0;
    C.status = nullptr;
    C.cmdSize = C.replySize = C.cmdLen = C.replyLen = 0;
    C.inHead = C.inTail = 0;
}

void settleBeforeFork();
void afterForkParent();
void afterForkChild();
void flushAtExit();

void allocBuffers() {
    if (C.cmd && C.reply && C.status && C.in && C.out) return;
    Busy busy;
    freeBuffers();
    static bool forkHook = false;
    if (!forkHook) {
        forkHook = true;
        ::pthread_atfork(settleBeforeFork, afterForkParent, afterForkChild);
        std::atexit(flushAtExit);
    }
    C.cmd = static_cast<unsigned char*>(std::malloc(kCommandStart));
    C.replyBase = static_cast<unsigned char*>(std::malloc(kReplyStart + kReplySlack));
    C.reply = C.replyBase ? C.replyBase + kReplySlack : nullptr;
    C.status = static_cast<char*>(std::calloc(kStatusSize, 1));
    C.in = static_cast<unsigned char*>(std::malloc(kInputSize));
    C.out = static_cast<unsigned char*>(std::malloc(kHoldMax));
    C.outCap = kHoldMax;
    if (!C.cmd || !C.reply || !C.status || !C.in || !C.out) {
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

// A connection starts with nothing owed, held, received or kept.
void freshStream() {
    C.inHead = C.inTail = 0;
    C.outLen = 0;
    C.outFrames = 0;
    C.owed = 0;
    C.owedOps.clear();
    C.posts = 0;
    C.late = false;
}

void closeSocket() {
    if (C.fd > 0) ::close(C.fd);
    C.fd = 0;
    C.connected = false;
    C.leader = false;
    freshStream();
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

[[noreturn]] void recvFailed(int err) {
    // A connection the service closed reads as one it reset: the request is lost either way.
    setStatus("E99%s: %s", "recv", std::strerror(err));
    C.gone = true;
    throw 1047;
}

// Waits until the socket has something to read (or its end); a descriptor someone made
// non-blocking must not make the wait a spin.
void waitReadable() {
    struct pollfd p = {C.fd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
}

void recvAll(unsigned char* p, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t k = ::recv(C.fd, p + got, n - got, 0);
        if (k > 0) {
            got += size_t(k);
            continue;
        }
        if (k < 0 && (errno == 0 || errno == EINTR)) continue;
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitReadable();
            continue;
        }
        recvFailed(k == 0 ? ECONNRESET : errno);
    }
}

size_t inAvail() { return C.inTail - C.inHead; }

// Takes what the socket holds into the input buffer, waiting for at least one byte when wait;
// false when nothing came (without waiting: also at the connection's end) or the buffer is full.
bool fillIn(bool wait) {
    if (C.inHead == C.inTail) {
        C.inHead = C.inTail = 0;
    } else if (C.inTail == kInputSize && C.inHead > 0) {
        std::memmove(C.in, C.in + C.inHead, inAvail());
        C.inTail -= C.inHead;
        C.inHead = 0;
    }
    if (C.inTail == kInputSize) return false;
    for (;;) {
        ssize_t k = ::recv(C.fd, C.in + C.inTail, kInputSize - C.inTail, wait ? 0 : MSG_DONTWAIT);
        if (k > 0) {
            C.inTail += size_t(k);
            return true;
        }
        if (k < 0 && (errno == 0 || errno == EINTR)) continue;
        // A look in passing reports nothing: the end of the connection is for the next read that
        // waits, or the next send, to meet.
        if (!wait) return false;
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitReadable();
            continue;
        }
        recvFailed(k == 0 ? ECONNRESET : errno);
    }
}

// An answer owed to a key wait the program gave up: read and dropped when it comes.
constexpr unsigned char kGivenUp = 1;
// Once the program is asked to end, an answer is waited for this long at most: one that does not
// come is held up behind a key wait given up (by this program or a child on the connection),
// whose answer comes only with a key.
constexpr int kEndingWaitMs = 500;

bool stopAsked() { return t_StopKeyWait && t_StopKeyWait(); }

// Waits until an answer begins to come (the socket has something, or its end). With
// giveUpAtStop, false once the program asks its waits to stop: a key wait ends then, as on a
// local terminal. Otherwise a program asked to end waits a short while at most, and then lets
// the connection go (status set, 1047 thrown): the program is ending and must not wait for a
// key. The signals are held from the question to the wait, so that one in between still ends it.
bool answerComing(bool giveUpAtStop) {
    struct pollfd p = {C.fd, POLLIN, 0};
    sigset_t all, old;
    sigfillset(&all);
    struct timespec since = {};
    bool ending = false;
    for (;;) {
        if (inAvail() > 0) return true;
        ::sigprocmask(SIG_BLOCK, &all, &old);
        struct timespec left = {};
        bool stop = stopAsked();
        if (stop && giveUpAtStop) {
            ::sigprocmask(SIG_SETMASK, &old, nullptr);
            return false;
        }
        if (stop) {
            struct timespec now;
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            if (!ending) since = now;
            ending = true;
            long ms = kEndingWaitMs - ((now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1000000);
            // Once one answer did not come, none behind it will.
            if (ms < 0 || C.gone) ms = 0;
            left = {ms / 1000, (ms % 1000) * 1000000L};
        }
        int r = ::ppoll(&p, 1, stop ? &left : nullptr, &old);
        int err = errno;
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
        if (r > 0 || (r < 0 && err != EINTR)) return true;  // the read takes it, or reports the failure
        if (r == 0) {
            setStatus("E99%s: %s", "recv", "no answer while the program ends");
            C.gone = true;
            throw 1047;
        }
    }
}

// One reply frame into the reply buffer: what already came in first, the rest straight from the
// socket.
void readReply() {
    while (inAvail() < 4) {
        answerComing(false);
        fillIn(true);
    }
    uint32_t n = get32(C.in + C.inHead);
    if (n > kReplyMax) {
        // The rest of the stream cannot be trusted any more: the connection goes.
        setStatus("%s", kInvalid);
        closeSocket();
        C.gone = true;
        throw 1047;
    }
    C.inHead += 4;
    if (size_t(n) + 1 > C.replySize) {
        auto* p = static_cast<unsigned char*>(std::realloc(C.replyBase, size_t(n) + 1 + kReplySlack));
        if (!p) outOfMemory();
        C.replyBase = p;
        C.reply = p + kReplySlack;
        C.replySize = size_t(n) + 1;
    }
    C.replyLen = 0;
    size_t have = std::min(inAvail(), size_t(n));
    std::memcpy(C.reply, C.in + C.inHead, have);
    C.inHead += have;
    recvAll(C.reply + have, n - have);
    C.replyLen = n;
    C.reply[n] = 0;
}

bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

// What the reply in the reply buffer says, its status text written to status: Ok for a success
// of at least `need` bytes.
Outcome judge(size_t need, char* status) {
    const unsigned char* r = C.reply;
    size_t n = C.replyLen;
    if (n >= 3 && r[0] == 'E' && digit(r[1]) && digit(r[2])) {
        if (r[1] == '0' && r[2] == '0') {
            if (n < need || r[3] != 0) {
                std::snprintf(status, kStatusSize, "%s", kInvalid);
                return Outcome::Failed;
            }
            std::memcpy(status, "E00", 4);
            return Outcome::Ok;
        }
        size_t len = 0;
        while (len < n && len < kStatusSize - 1 && r[len] != '\r' && r[len] != '\n' && r[len] != 0) ++len;
        std::memcpy(status, r, len);
        status[len] = 0;
        return Outcome::Service;
    }
    std::snprintf(status, kStatusSize, "%s", kInvalid);
    return Outcome::Failed;
}

// The status from the reply; true for a success of at least `need` bytes.
bool classify(size_t need) {
    C.outcome = judge(need, C.status);
    return C.outcome == Outcome::Ok;
}

// The request in the command buffer is owed its answer from now on.
void owe() {
    ++C.owed;
    C.owedOps.push_back(C.cmd[4]);
}

// The oldest owed answer has been read: its request's opcode.
unsigned char paid() {
    --C.owed;
    unsigned char op = 0;
    if (!C.owedOps.empty()) {
        op = C.owedOps.front();
        C.owedOps.pop_front();
    }
    return op;
}

// An error text read after its call returned names the request it answers.
void nameRequest(unsigned char op, char* status) {
    static const struct {
        unsigned char op;
        const char* name;
    } names[] = {{'A', "RTermCharSet"}, {'C', "RTermColor"}, {'J', "RTermMove"},
                 {'M', "RTermPut"},     {'T', "RTermUpdate"}, {'V', "RTermWrite"}};
    char request[32];
    std::snprintf(request, sizeof request, "request %c", op ? op : '?');
    const char* name = request;
    for (const auto& n : names)
        if (n.op == op) name = n.name;
    size_t len = std::strlen(status);
    std::snprintf(status + len, kStatusSize - len, " (%s)", name);
}

// The answer to a posted request, read after its call returned: the first failure among them is
// kept until a call reports it.
void takeLate() {
    const unsigned char op = paid();
    if (op == kGivenUp || C.late) return;
    Outcome o = judge(8, C.lateStatus);
    if (o != Outcome::Ok) nameRequest(op, C.lateStatus);
    int32_t r1 = o == Outcome::Ok ? int32_t(get32(C.reply + 4)) : -1;
    if (o == Outcome::Ok && r1 == 0) return;
    C.late = true;
    C.lateOutcome = o;
    C.lateResult = r1;
}

bool flushOut();

// Every owed answer but `keep` read, waiting for them; what was held back goes first.
void settle(int keep = 0) {
    flushOut();
    while (C.owed > keep) {
        readReply();
        takeLate();
    }
}

// The answers that have come in, taken without waiting for the others.
void takeArrived() {
    while (C.owed > 0) {
        while (fillIn(false)) {
        }
        bool progress = false;
        while (C.owed > 0 && inAvail() >= 4) {
            size_t n = get32(C.in + C.inHead);
            // A whole answer, or one too big for the buffer (the service is sending it: its rest
            // is read waiting).
            if (n > kReplyMax || 4 + n <= inAvail() || (C.inHead == 0 && C.inTail == kInputSize)) {
                readReply();
                takeLate();
                progress = true;
            } else {
                break;
            }
        }
        if (!progress) return;
    }
}

// Hands the kept late failure to the caller as this call's own outcome.
int reportLate() {
    C.late = false;
    std::memcpy(C.status, C.lateStatus, kStatusSize);
    C.outcome = C.lateOutcome;
    return C.lateResult;
}

// Bytes onto the socket. While the service cannot take more, its answers are read meanwhile: it
// may be waiting for room to send them.
bool sendBytes(const unsigned char* p, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t k = ::send(C.fd, p + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (k > 0) {
            done += size_t(k);
            continue;
        }
        if (k < 0 && errno == EINTR) continue;
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd q = {C.fd, short(POLLOUT | (C.owed > 0 ? POLLIN : 0)), 0};
            if (::poll(&q, 1, -1) > 0 && (q.revents & POLLIN) && C.owed > 0) takeArrived();
            continue;
        }
        setStatus("E99%s: %s", "send", std::strerror(k < 0 ? errno : EPIPE));
        C.gone = true;
        return false;
    }
    return true;
}

// Sends the posted frames held back; false (status set) when the socket takes them no more:
// their answers will never come.
bool flushOut() {
    if (C.outLen == 0) return true;
    bool ok = sendBytes(C.out, C.outLen);
    if (!ok) {
        C.owed -= C.outFrames;
        C.owedOps.resize(C.owedOps.size() - std::min(C.owedOps.size(), size_t(C.outFrames)));
    }
    C.outLen = 0;
    C.outFrames = 0;
    return ok;
}

bool holdDue() {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return heldNs(now) >= kHoldNs;
}

// What is held, onto the socket from the layer's thread. A failure is left for the next call,
// whose own send meets it: the frames' answers will never come, and that call reports so.
void sendHeld() {
    if (!C.status) return;
    // The program's status is the program's: a failure here is met again by its next call.
    char saved[kStatusSize];
    std::memcpy(saved, C.status, kStatusSize);
    try {
        flushOut();
    } catch (int) {
        // An answer read meanwhile broke the stream: the next call meets the closed connection.
    }
    std::memcpy(C.status, saved, kStatusSize);
}

// The frame in the command buffer onto the socket behind the ones held back (in one write when
// there is room); counted as owed once it went.
bool sendFrame() {
    put32(C.cmd, uint32_t(C.cmdLen - 4));
    if (C.outLen > 0 && C.outLen + C.cmdLen <= C.outCap) {
        std::memcpy(C.out + C.outLen, C.cmd, C.cmdLen);
        C.outLen += C.cmdLen;
        ++C.outFrames;
        owe();
        return flushOut();
    }
    if (!flushOut() || !sendBytes(C.cmd, C.cmdLen)) return false;
    owe();
    return true;
}

// The frame in the command buffer held back behind the others; false (status set) when sending
// what was held failed.
bool holdFrame() {
    put32(C.cmd, uint32_t(C.cmdLen - 4));
    if (C.outLen + C.cmdLen > C.outCap) {
        if (!flushOut()) return false;
        if (C.cmdLen > C.outCap) {
            if (!sendBytes(C.cmd, C.cmdLen)) return false;
            owe();
            return true;
        }
    }
    if (C.outLen == 0) {
        ::clock_gettime(CLOCK_MONOTONIC, &C.heldSince);
        wakeFlusher();
    }
    std::memcpy(C.out + C.outLen, C.cmd, C.cmdLen);
    C.outLen += C.cmdLen;
    ++C.outFrames;
    owe();
    if (holdDue()) return flushOut();
    return true;
}

// Held across fork, so that the layer's thread is not half-way through a send: the child gets a
// lock of its own and no thread (it starts its own when it holds output).
void settleBeforeFork() {
    ::pthread_mutex_lock(&gLock);
    // Two processes must never wait for the same answers: the child starts with none owed.
    if (!C.connected || (C.owed == 0 && C.outLen == 0)) return;
    try {
        settle();
    } catch (int) {
    }
}

void afterForkParent() { ::pthread_mutex_unlock(&gLock); }

void afterForkChild() {
    pthread_mutexattr_t attr;
    ::pthread_mutexattr_init(&attr);
    ::pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    ::pthread_mutex_init(&gLock, &attr);
    ::pthread_mutexattr_destroy(&attr);
    gWakeMade = false;
    gFlusher = false;
}

// Nothing held is lost when the program ends without closing the terminal layer; the thread
// sends nothing once the process is on its way out.
void flushAtExit() {
    Busy busy;
    gStopping = true;
    if (C.connected && C.out && C.outLen > 0) sendHeld();
    if (gWakeMade) ::pthread_cond_signal(&gWake);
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

// A request whose caller wants only to know that it went well: a late failure is reported too.
int plain(char opcode, std::initializer_list<int32_t> args) { return t_RReportLate(simple(opcode, args)); }

// A request whose answer carries nothing its caller waits for.
int posted(char opcode, std::initializer_list<int32_t> args) {
    t_RBegin(opcode);
    for (int32_t a : args) t_RInt(a);
    return t_RPost();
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
    Busy busy;
    requireConnection();
    C.status[0] = 0;
    // A request that throws or is never answered leaves a failure behind.
    C.outcome = Outcome::Failed;
    if (!sendFrame()) return -1;
    // The answers to the requests posted before this one come first.
    settle(1);
    readReply();
    paid();
    return classify(4 + 4 * size_t(results) + extra) ? t_RResult(1) : -1;
}

int t_RPost() {
    Busy busy;
    requireConnection();
    if (!holdFrame()) {
        C.outcome = Outcome::Failed;
        return -1;
    }
    if (++C.posts >= kPostsPerLook) {
        C.posts = 0;
        takeArrived();
    }
    if (C.late) return reportLate();
    std::memcpy(C.status, "E00", 4);
    C.outcome = Outcome::Ok;
    return 0;
}

int t_RReportLate(int r) {
    Busy busy;
    if (r != 0 || !C.late || C.lateOutcome == Outcome::Ok) return r;
    return reportLate();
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
    Busy busy;
    freeBuffers();
    C = Client{};
    allocBuffers();
}

int RTermConnect() {
    Busy busy;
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
    freshStream();
    C.fd = fd;
    C.connected = true;
    C.gone = false;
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
    Busy busy;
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
    freshStream();
    C.fd = int(n);
    C.connected = true;
    C.gone = false;
    const char* leader = std::getenv("b_leader");
    C.leader = leader && std::strtol(leader, nullptr, 10) != 0;
    return 0;
}

bool RTermIsScreenOpen() {
    // A leader that ends leaves "-1" behind: no screen, as no number at all. Any other number is
    // a screen, and one that names no session fails to attach.
    const char* v = std::getenv("__ovwmsocket__");
    if (!v) return false;
    long n = std::strtol(v, nullptr, 10);
    return n != 0 && n != -1;
}

bool RTermIsSessionLeader() { return C.leader; }
bool t_RTermGone() {
    // The layer's own thread may meet the broken connection while it sends what is held.
    Busy busy;
    return C.gone;
}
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
    Busy busy;
    closeSocket();
    return 0;
}

int RTermFlush() {
    Busy busy;
    if (!C.connected || !C.status) return 0;
    if (!flushOut()) return -1;
    settle();
    return C.late ? reportLate() : 0;
}

int RTermExit() {
    Busy busy;
    // Nothing posted is lost at the end, and no answer of ours is left for the next program.
    if (C.connected && C.status) {
        try {
            settle();
        } catch (int) {
        }
    }
    freeBuffers();
    return 0;
}

int RTermClean() {
    Busy busy;
    requireConnection();
    settle();
    readReply();
    return int(C.replyLen + 4);
}

int RTermCharSet(int set) { return posted('A', {set}); }
int RTermClose() { return plain('B', {}); }
int RTermColor(int window, int nfg, int nbg, int rfg, int rbg) { return posted('C', {window, nfg, nbg, rfg, rbg}); }
unsigned int RTermGetch(int seconds) {
    Busy busy;
    // Not even asked for once the program is to end: nobody would take the key.
    if (stopAsked()) {
        requireConnection();
        setStatus("E99%s", "Key wait given up: the program is asked to end.");
        return KEY_NONE;
    }
    t_RBegin('E');
    t_RInt(seconds);
    C.status[0] = 0;
    C.outcome = Outcome::Failed;
    if (!sendFrame()) return KEY_NONE;
    settle(1);
    // A program asked to end stops waiting for the key, as it would on its own terminal. The
    // answer still comes with the next key: whoever reads the connection next drops it.
    if (!answerComing(true)) {
        if (!C.owedOps.empty()) C.owedOps.back() = kGivenUp;
        setStatus("E99%s", "Key wait given up: the program is asked to end.");
        return KEY_NONE;
    }
    readReply();
    paid();
    return classify(8) ? unsigned(t_RResult(1)) : KEY_NONE;
}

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

int RTermMove(int window, int row, int col) { return posted('J', {window, row, col}); }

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

int RTermPut(int c) { return posted('M', {c}); }
int RTermReady() { return simple('N', {}); }
int RTermRefresh() { return plain('O', {}); }
int RTermRestart() { return plain('P', {}); }
int RTermSetCursor(int window, int type) { return simple('Q', {window, type}); }
int RTermSuspend() { return plain('R', {}); }
int RTermTab(int col) { return plain('S', {col}); }
int RTermUpdate(int window) { return posted('T', {window}); }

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
    return t_RPost();
}

}  // namespace ovrin
