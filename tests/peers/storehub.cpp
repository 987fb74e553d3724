// A stand-in for storehub, the service that serves the keyed and direct files of served-files
// programs. It binds the abstract address inside the test's own network namespace, forks a
// server per connection and serves every request with this system's local drivers, so record
// locks between two clients are real ones.
//
//   peer_storehub LOG [SCRIPT]
//
// Writes "ready" on its standard output once it listens. Every request frame is appended to LOG
// as one line of hex, with the frame's length word. SCRIPT, read again at every request, holds
// lines "OPCODE ACTION [ARG]" that replace the real answer for requests of that opcode:
//   answer HEX     the body HEX, framed with its length
//   raw HEX        the bytes HEX as they stand (a length word of the test's choice)
//   status NN TEXT an error answer with status NN
//   silence        no answer at all
//   close HEX      the bytes HEX, then the connection is closed
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/scr.h"
#include "tests/peers/wire.h"
#include "base/session.h"
#include "core/channel.h"
#include "core/filemngr.h"
#include "core/init.h"

using namespace ovrin;

namespace {

std::string gLog, gScript;

using ovpeer::Framed;
using ovpeer::Hex;
using ovpeer::RecvAll;
using ovpeer::SendAll;
using ovpeer::Unhex;

// The script's line for an opcode, or empty.
std::string ScriptLine(char op) {
    if (gScript.empty()) return {};
    std::ifstream in(gScript);
    std::string line;
    while (std::getline(in, line))
        if (line.size() > 1 && line[0] == op && line[1] == ' ') return line.substr(2);
    return {};
}

std::string Answer(uint32_t result, uint32_t flags = 0, uint32_t number = 0, const void* rec = nullptr,
                   size_t n = 0) {
    std::string b = "E00";
    b += '\0';
    b.append(reinterpret_cast<char*>(&result), 4);
    b.append(reinterpret_cast<char*>(&flags), 4);
    b.append(reinterpret_cast<char*>(&number), 4);
    if (rec) b.append(static_cast<const char*>(rec), n);
    return b;
}

uint32_t Word(const std::string& s, size_t off) {
    uint32_t v = 0;
    if (off + 4 <= s.size()) std::memcpy(&v, s.data() + off, 4);
    return v;
}

bool gStarted = false;

void Start() {
    if (gStarted) return;
    char a0[] = "storehub";
    char* argv[] = {a0, nullptr};
    t_Init(1, argv, 1, false);
    gStarted = true;
}

int HolderPid() {
    int slot = Ovrin ? Ovrin->iLockPid : 0;
    CUserStatus const* u = slot ? t_GetUserStatus(slot) : nullptr;
    return u ? u->iPid : 0;
}

// A record answer from a channel after one of its reads.
std::string ReadResult(OVFILE* f, int (CStorage::*op)(OVFILE*)) {
    CStorage* d = FileMngr->Driver(f->iDriver);
    if (!d) return Answer(9);
    try {
        Ovrin->iLockPid = 0;
        if (!(d->*op)(f)) return Answer(1024, uint32_t(HolderPid()), uint32_t(f->iRecNum));
    } catch (int code) {
        return Answer(uint32_t(code));
    }
    uint32_t flags = uint32_t(f->iStatus & 7) | (f->bEor ? 8u : 0u);
    const unsigned char* rec = f->IsDirect() ? f->pData : f->pBuffer;
    return Answer(0, flags, uint32_t(f->iRecNum), rec, size_t(f->iRecLen));
}

std::string Serve(const std::string& req) {
    char op = req[0];
    std::string args = req.substr(1);
    switch (op) {
    case 'A':
        Start();
        return Answer(0);
    case 'S': {
        std::string dir(args.c_str());
        if (::chdir(dir.c_str()) != 0) return Answer(uint32_t(errno));
        ::setenv("PWD", dir.c_str(), 1);
        return Answer(0);
    }
    case 'D':
        if (FileMngr) FileMngr->iLockTimeout = int(Word(args, 0));
        return Answer(0);
    case 'E':
    case 'P':
    case 'Q':
    case 'R':
        return Answer(0);
    case 'C':
        return Answer(0);
    default:
        break;
    }
    Start();
    if (op == 'F') {
        int ch = int(Word(args, 0));
        auto acc = t_FileAccess(Word(args, 4));
        int flags = int(Word(args, 8));
        auto org = t_FileOrg(Word(args, 16));
        size_t p = 12 + 176;
        std::string linux(args.c_str() + p);
        std::string name(args.c_str() + p + linux.size() + 1);
        try {
            if (!t_Open(ch, name.c_str(), DEV_DISK, org, acc, flags)) return Answer(1023);
        } catch (int code) {
            return Answer(uint32_t(code));
        }
        return Answer(0);
    }
    int ch = int(Word(args, 4));
    OVFILE* f = t_GetFile(ch);
    if (!f || !f->bOpen) return Answer(9);
    CStorage* d = FileMngr->Driver(f->iDriver);
    std::string rest = args.substr(8);
    auto setKey = [&]() {
        if (f->IsDirect()) f->iRecNum = int(Word(rest, 0));
        else std::memcpy(f->pBuffer, rest.data(), std::min(rest.size(), size_t(f->iKeyLen)));
    };
    switch (op) {
    case 'G':
        setKey();
        return ReadResult(f, &CStorage::ReadKey);
    case 'H':
        return ReadResult(f, &CStorage::ReadNext);
    case 'I':
        return ReadResult(f, &CStorage::ReadPrev);
    case 'J':
        return ReadResult(f, &CStorage::ReadTop);
    case 'K':
        return ReadResult(f, &CStorage::ReadEnd);
    case 'L':
    case 'M': {
        setKey();
        if (op == 'L') {
            size_t at = f->IsDirect() ? 4 : size_t(f->iKeyLen) + 1;
            if (at < rest.size())
                std::memcpy(f->pData, rest.data() + at, std::min(rest.size() - at, size_t(f->iDataLen)));
        }
        try {
            Ovrin->iLockPid = 0;
            bool ok = op == 'L' ? d->WriteKey(f) : d->Delete(f);
            if (!ok) return Answer(1024, uint32_t(HolderPid()));
        } catch (int code) {
            return Answer(uint32_t(code), code == 1024 ? uint32_t(HolderPid()) : 0u);
        }
        return Answer(0);
    }
    case 'N': {
        errno = 0;
        return Answer(d->UnlockKey(f) ? 0u : uint32_t(errno));
    }
    case 'O':
        t_Close(ch);
        return Answer(0);
    default:
        return "E90Unknown request";
    }
}

void Log(const std::string& frame) {
    int fd = ::open(gLog.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0) return;
    std::string line = Hex(reinterpret_cast<const unsigned char*>(frame.data()), frame.size()) + "\n";
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

void Connection(int fd) {
    for (;;) {
        uint32_t len;
        if (!RecvAll(fd, &len, 4) || len == 0 || len > (64u << 20)) return;
        std::string req(len, '\0');
        if (!RecvAll(fd, req.data(), len)) return;
        Log(std::string(reinterpret_cast<char*>(&len), 4) + req);
        std::string script = ScriptLine(req[0]);
        std::istringstream s(script);
        std::string action, arg;
        s >> action;
        std::getline(s >> std::ws, arg);
        if (action == "silence") continue;
        if (action == "answer") {
            if (!SendAll(fd, Framed(Unhex(arg)))) return;
        } else if (action == "raw") {
            if (!SendAll(fd, Unhex(arg))) return;
        } else if (action == "status") {
            if (!SendAll(fd, Framed("E" + arg + std::string(1, '\0')))) return;
        } else if (action == "close") {
            SendAll(fd, Unhex(arg));
            return;
        } else {
            std::string a = Serve(req);
            if (!SendAll(fd, Framed(a))) return;
        }
        if (req[0] == 'C') return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: peer_storehub LOG [SCRIPT]\n");
        return 2;
    }
    gLog = argv[1];
    if (argc > 2) gScript = argv[2];
    ::unsetenv("b_ovlink");
    ::signal(SIGCHLD, SIG_IGN);
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a;
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path + 1, "storehub", 8);
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), 110) != 0 || ::listen(s, 16) != 0) {
        std::perror("storehub");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        int c = ::accept(s, nullptr, nullptr);
        if (c < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(s);
            Connection(c);
            ::close(c);
            if (gStarted) t_Exit();
            ::_exit(0);
        }
        ::close(c);
    }
}
