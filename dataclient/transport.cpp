// The wire: one TCP connection per client, length-framed messages with scrambled bodies, a
// bounded wait for each answer that can call the program's time-out handler, and the exchange
// that sends one request and sorts its answer.
//
// The waits use poll with the current wait as time-out: no signal handler and no alarm of the
// process is touched, so a program's own SIGALRM handler and alarms keep working.
#include "dclient.h"
#include "scramble.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Above this an answer length is no answer but a stream out of step; nothing is allocated for
// it.
constexpr uint32_t kMaxAnswer = 64u << 20;

// Waits until the socket has something to read. Each time the current wait runs out the
// time-out handler runs; a cancel from it ends the wait. Without a handler the client waits
// for the server without limit.
bool WaitReadable(DataClient* dc) {
    using Clock = std::chrono::steady_clock;
    pollfd p{dc->socket, POLLIN, 0};
    for (;;) {
        auto deadline = Clock::now() + std::chrono::seconds(dc->currentWait > 0 ? dc->currentWait : 0);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) break;
            int r = ::poll(&p, 1, left > INT_MAX ? INT_MAX : int(left));
            if (r > 0) return true;
            if (r < 0 && errno != EINTR) {
                SetSystemError(dc, "recv", errno);
                return false;
            }
        }
        dc->cancel = false;
        if (dc->onTimeout) {
            dc->inEvent = true;
            dc->onTimeout(dc);
            dc->inEvent = false;
        }
        if (dc->cancel) {
            SetSystemError(dc, "recv", EAGAIN);
            return false;
        }
    }
}

}  // namespace

void DropConnection(DataClient* dc) {
    if (dc->socket >= 0) ::close(dc->socket);
    dc->socket = -1;
    dc->connected = 0;
}

char* Request(DataClient* dc, char opcode, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    size_t need = 5 + size_t(n < 0 ? 0 : n) + 1;
    if (n < 0 || need > dc->requestCapacity) {
        char* grown = n < 0 ? nullptr : static_cast<char*>(std::realloc(dc->request, need));
        if (!grown) {
            va_end(again);
            SetNoMemory(dc);
            return nullptr;
        }
        dc->request = grown;
        dc->requestCapacity = need;
    }
    std::memcpy(dc->request, "----", 4);
    dc->request[4] = opcode;
    std::vsnprintf(dc->request + 5, dc->requestCapacity - 5, format, again);
    va_end(again);
    return dc->request;
}

void Seal(char* buffer, int bodyLength) {
    auto n = uint32_t(bodyLength);
    auto* b = reinterpret_cast<unsigned char*>(buffer);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(n >> (8 * i));
    ScrambleBody(buffer + 4, n);
}

bool SendSealed(DataClient* dc, char const* buffer, int bodyLength) {
    if (dc->socket < 0) {
        // Dropped earlier in this call: the error that dropped it is the one to report.
        if (!dc->message[0]) SetMessage(dc, "E50Not connected.");
        return false;
    }
    size_t total = 4 + size_t(uint32_t(bodyLength)), sent = 0;
    while (sent < total) {
        // MSG_NOSIGNAL: a server gone away is a failed call, not a SIGPIPE that ends the program.
        ssize_t r = ::send(dc->socket, buffer + sent, total - sent, MSG_NOSIGNAL);
        if (r < 0) {
            if (errno == EINTR) continue;
            SetSystemError(dc, "send", errno);
            // Part of a message may have gone out: the host can no longer tell where the next
            // one begins.
            DropConnection(dc);
            return false;
        }
        sent += size_t(r);
    }
    return true;
}

bool Send(DataClient* dc, char* buffer, int bodyLength) {
    Seal(buffer, bodyLength);
    return SendSealed(dc, buffer, bodyLength);
}

// A receive that fails or is cancelled part-way leaves the rest of that answer, or all of it,
// still to come: read later, it would be taken for the answer to the next request. The connection
// goes, so that no later call can get an answer that is not its own.
int ReceiveBuffer(DataClient* dc, char* buffer, int count) {
    if (dc->socket < 0) {
        if (!dc->message[0]) SetMessage(dc, "E50Not connected.");
        return -1;
    }
    int received = 0;
    auto failed = [dc] {
        DropConnection(dc);
        return -1;
    };
    while (received < count) {
        // What has arrived is taken at once; the wait, with its time-out, only when nothing has.
        ssize_t r = ::recv(dc->socket, buffer + received, size_t(count - received), MSG_DONTWAIT);
        if (r > 0) {
            received += int(r);
        } else if (r == 0) {
            SetSystemError(dc, "recv", ECONNRESET);
            return failed();
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitReadable(dc)) return failed();
        } else if (errno != EINTR) {
            SetSystemError(dc, "recv", errno);
            return failed();
        }
    }
    return received;
}

int Receive(DataClient* dc, OPENFILE* rec) {
    unsigned char head[4];
    if (ReceiveBuffer(dc, reinterpret_cast<char*>(head), 4) < 0) return -1;
    uint32_t n = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24;
    if (n > kMaxAnswer) {
        // The rest of this stream can no longer be told apart into messages.
        SetMessage(dc, "E91Invalid answer from the host.");
        DropConnection(dc);
        return -1;
    }
    if (uint32_t(rec->capacity) < n + 1) {
        char* grown = static_cast<char*>(std::malloc(n + 1));
        if (!grown) {
            SetNoMemory(dc);
            DropConnection(dc);
            return -1;
        }
        std::free(rec->buffer);
        rec->buffer = grown;
        rec->capacity = int32_t(n + 1);
        grown[0] = 0;
    }
    rec->dataLength = int32_t(n);
    rec->buffer[0] = 0;
    if (n == 0) return 0;
    int r = ReceiveBuffer(dc, rec->buffer, int(n));
    if (r < 1) return r;
    rec->buffer[n] = 0;
    ScrambleBody(rec->buffer, n);
    return r;
}

// The answer's text up to its first carriage return or line feed, in the program's set.
void AnswerToMessage(DataClient* dc, const char* answer, int length) {
    size_t n = 0;
    while (n < size_t(length) && n < kMessageSize - 1 && answer[n] != '\r' && answer[n] != '\n' && answer[n])
        ++n;
    std::memcpy(dc->message, answer, n);
    dc->message[n] = 0;
    Translate(dc->localSet, dc->hostSet, dc->message, int(n));
}

bool Exchange(DataClient* dc, short wait, char* request, unsigned long length, OPENFILE* rec) {
    ClearMessage(dc);
    dc->currentWait = wait;
    dc->canceled = false;
    rec->eof = false;
    rec->lockedBy = 0;
    size_t total = length == static_cast<unsigned long>(-1) ? std::strlen(request) + 1 : size_t(length);
    // Taken now: sending scrambles the request, and the answer may land in the same buffer.
    char const op = request[4];
    int got = Send(dc, request, int(total - 4)) ? Receive(dc, rec) : -1;
    if (got < 1) {
        if (dc->cancel) dc->canceled = true;
        dc->cancel = false;
        if (got == 0) SetMessage(dc, "E91Invalid answer from the host.");
        return false;
    }
    const char* a = rec->buffer;
    if (rec->dataLength < 3 || !IsAnswerCode(a)) {
        SetMessage(dc, "E91Invalid answer from the host.");
        return false;
    }
    int code = (a[1] - '0') * 10 + (a[2] - '0');
    switch (code) {
        case 0: {
            if (op == 'A' || op == 'B' || op == 'D' || op == 'p') AnswerToMessage(dc, a, rec->dataLength);
            else SetMessage(dc, "E00");
            return true;
        }
        case 1:
            rec->eof = true;
            EmptyRecord(rec);
            SetMessage(dc, "E01");
            return false;
        case 2:
            rec->lockedBy = int16_t(std::atoi(a + 3));
            EmptyRecord(rec);
            SetMessage(dc, "E02");
            return false;
        default:
            AnswerToMessage(dc, a, rec->dataLength);
            return false;
    }
}
