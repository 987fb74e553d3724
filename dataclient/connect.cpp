// Opening and closing the one connection of a client, learning the host's kind, character set
// and capabilities right after connecting, logging on, and cancelling from an event handler.
#include "dclient.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

constexpr unsigned short kDefaultPort = 3300;

// A host system value, read as the host sends it; the empty text when the request fails.
const char* HostValue(DataClient* dc, int number) {
    if (!Check(dc)) return "";
    char* r = Request(dc, ']', "%d,", number);
    if (!ExchangeText(dc, WaitT(dc), r)) return "";
    return dc->channels[0].buffer + 3;
}

unsigned short ServicePort() {
    servent* s = ::getservbyname("recordhub", "tcp");
    return s ? ntohs(static_cast<uint16_t>(s->s_port)) : kDefaultPort;
}

// Every failure after the socket exists leaves the client as a new one.
int Fail(DataClient* dc) {
    DropConnection(dc);
    ReleaseAllChannels(dc);
    return 0;
}

bool SetUpWorkRecord(DataClient* dc) {
    OPENFILE* w = &dc->channels[0];
    w->charSet = dc->hostSet;
    if (w->capacity < kWorkBufferSize) {
        char* b = static_cast<char*>(std::malloc(kWorkBufferSize));
        if (!b) return false;
        std::free(w->buffer);
        w->buffer = b;
        w->buffer[0] = 0;
        w->capacity = kWorkBufferSize;
    }
    if (!w->transfer && !(w->transfer = static_cast<char*>(std::malloc(kWorkBufferSize)))) return false;
    if (!MakeArrays(w)) return false;
    w->fieldCount = -1;
    return true;
}

// The request's fields are ended by ','; one inside an account name or a password would shift
// every field after it.
bool SeparatorIn(DataClient* dc, const char* account, const char* password) {
    if (!std::strchr(account, ',') && !(password && std::strchr(password, ','))) return false;
    SetMessage(dc, "E60Account name or password holds a comma.");
    return true;
}

// The request that carried a password: nothing of it stays behind in memory.
void WipeRequest(DataClient* dc) {
    if (dc->request) ::explicit_bzero(dc->request, dc->requestCapacity);
}

}  // namespace

extern "C" {

int DCLConnect(DataClient* dc, const char* host, const char* account, const char* password, short port,
               const char* extra) {
    if (dc->connected) {
        SetMessage(dc, "E56Already connected.");
        return 0;
    }
    if (!account || !*account) {
        SetMessage(dc, "E60Account name missing.");
        return 0;
    }
    if (SeparatorIn(dc, account, password)) return 0;
    ClearMessage(dc);
    // Records left by a connection the library had to drop go now.
    ReleaseAllChannels(dc);
    if (!host) host = "";

    sockaddr_storage addr{};
    socklen_t addrLen = 0;
    int family = AF_INET;
    if (std::isdigit(static_cast<unsigned char>(host[0]))) {
        auto* in = reinterpret_cast<sockaddr_in*>(&addr);
        if (::inet_pton(AF_INET, host, &in->sin_addr) != 1) {
            SetMessage(dc, "E68Invalid address");
            return 0;
        }
        in->sin_family = AF_INET;
        addrLen = sizeof(sockaddr_in);
    } else {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) {
            SetMessage(dc, "E63Unknown host \"%s\".", host);
            return 0;
        }
        family = found->ai_family;
        addrLen = found->ai_addrlen;
        std::memcpy(&addr, found->ai_addr, addrLen);
        ::freeaddrinfo(found);
    }

    int s = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        SetSystemError(dc, "socket", errno);
        return 0;
    }
    uint16_t p = htons(port >= 1 ? static_cast<unsigned short>(port) : ServicePort());
    if (family == AF_INET6) reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port = p;
    else reinterpret_cast<sockaddr_in*>(&addr)->sin_port = p;
    int r;
    do r = ::connect(s, reinterpret_cast<sockaddr*>(&addr), addrLen);
    while (r < 0 && errno == EINTR);
    if (r < 0) {
        SetSystemError(dc, "connect", errno);
        ::close(s);
        return 0;
    }
    dc->socket = s;

    dc->address[0] = 0;
    sockaddr_storage own{};
    socklen_t ownLen = sizeof own;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&own), &ownLen) == 0 && own.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&own)->sin_addr, dc->address, sizeof dc->address);

    char* req = Request(dc, 'A', "%s,%s,%s,%s", dc->address, account, password && *password ? password : " ",
                        extra ? extra : "");
    bool answered = ExchangeText(dc, WaitT(dc), req);
    WipeRequest(dc);
    if (!answered) return Fail(dc);
    char welcome[kMessageSize];
    std::memcpy(welcome, dc->message, kMessageSize);
    // A stand-by value, so that the requests below pass the connection guard.
    dc->connected = 1;

    dc->connected = std::atoi(HostValue(dc, 3));
    dc->hostSystem = HostValue(dc, 102)[0];
    switch (HostValue(dc, 101)[0]) {
        case 'T': dc->hostSet = CS_GEMLO; break;
        case 'X': dc->hostSet = CS_OVRIN; break;
        case 'I': dc->hostSet = CS_ISO; break;
        default: dc->hostSet = CS_OEM; break;
    }
    dc->unansweredUpload = std::atoi(HostValue(dc, 2000)) & 2;
    dc->compressAllowed = std::atoi(HostValue(dc, 2001)) & 2;

    if (!DCLOptionMath(dc, "IEEE")) return Fail(dc);
    std::memcpy(dc->message, welcome, kMessageSize);
    if (!SetUpWorkRecord(dc)) {
        SetNoMemory(dc);
        return Fail(dc);
    }
    return dc->connected;
}

bool DCLLogOn(DataClient* dc, const char* account, const char* password) {
    ClearMessage(dc);
    if (!Check(dc)) return false;
    if (!account || !*account) {
        SetMessage(dc, "E60Account name missing.");
        return false;
    }
    if (SeparatorIn(dc, account, password)) return false;
    char* req = Request(dc, 'p', "%s,%s", account, password ? password : "");
    bool accepted = ExchangeText(dc, WaitT(dc), req);
    WipeRequest(dc);
    return accepted;
}

bool DCLDisconnect(DataClient* dc) {
    ClearMessage(dc);
    if (!Check(dc)) return false;
    // The host's answer does not change the outcome: the connection ends either way.
    ExchangeText(dc, WaitT(dc), Request(dc, 'B', "%s", ""));
    DropConnection(dc);
    ReleaseAllChannels(dc);
    return true;
}

const char* DCLClientAddress(DataClient* dc) {
    if (!dc->connected || dc->inEvent) return "";
    return dc->address;
}

bool DCLCancel(DataClient* dc) {
    if (!dc->inEvent) {
        SetMessage(dc, "E62No command in progress.");
        return false;
    }
    dc->cancel = true;
    return true;
}

}  // extern "C"
