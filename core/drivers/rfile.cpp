/*
 * Carries channel operations to storehub over one Unix stream socket, one request and one answer
 * at a time. A method lays out its operands in the shared request buffer through ReallocCommand
 * and Put32; Result then sends it, waits for the answer and returns the result word, which
 * ReadAnswer or changeAnswer turns into channel state. Connecting, greeting and naming the working
 * directory come first, in the constructor, unless a connection was inherited. Two kinds of
 * failure stay apart: a broken exchange throws 1048 with its text in sStatus, while the
 * operation's own error is returned as a number.
 */
#include "core/drivers/rfile.h"

#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/scr.h"
#include "base/session.h"
#include "core/channel.h"
#include "core/sysquery.h"

namespace ovrin {

namespace {

// Thrown when there is no usable connection or the exchange itself failed; running out of memory
// throws 12 instead.
constexpr int E_NOSERVICE = 1048;

// An abstract socket name: sun_path[0] stays 0 from the memset, the name follows it without its
// terminator, and no file exists for it.
sockaddr_un Address() {
    sockaddr_un a;
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path + 1, CRFile::kName, sizeof CRFile::kName - 1);
    return a;
}

// Records of these files are addressed by iRecNum, those of the others by the key at the start of
// pBuffer. This decides the layout of requests and which answers update iRecNum.
bool numbered(OVFILE const* f) { return f->iOrg == ORG_DIRECT || f->iOrg == ORG_RANDOM; }

}  // namespace

// The service is told the local driver's kind, not the remote one the channel carries here.
int t_RKind(OVFILE const* f) { return f->iDriver == DRV_RDIRECT ? DRV_DIRECT : DRV_TISAM; }

// The struct is sent as raw bytes, so it is zeroed first: padding and unset fields then go out as
// zeros rather than leftover memory. The size keeps only its low 32 bits, so 4294967297 bytes is
// sent as 1.
CRFileInfo& CRFileInfo::operator=(CFileInfo const& info) {
    std::memset(this, 0, sizeof *this);
    bExists = info.bExists ? 1 : 0;
    bSymlink = info.bSymlink ? 1 : 0;
    iOrg = info.iOrg;
    iKeyLen = info.iKeyLen;
    iDataLen = info.iDataLen;
    iRecLen = info.iRecLen;
    iSize = uint32_t(uint64_t(info.iSize));
    iRecords = info.iRecords;
    iKind = info.iDriver == DRV_RDIRECT ? DRV_DIRECT : DRV_TISAM;
    stStat = info.stStat;
    return *this;
}

CRFile::CRFile() {
    iAnswerSize = 4096;
    iRequestSize = 512;
    pAnswer = static_cast<unsigned char*>(std::malloc(iAnswerSize));
    pRequest = static_cast<unsigned char*>(std::malloc(iRequestSize));
    try {
        if (!pAnswer || !pRequest) throw 12;
        long inherited = getintenv("b_ovlink");
        if (inherited != 0) {
            // A connection an ancestor made and left open across its exec: it was greeted then.
            // Anything else under that number (a file, another socket) is left untouched.
            if (inherited < 0 || inherited > INT32_MAX || !Trusted(int(inherited))) {
                sStatus = "E99connect: Not connected to storehub";
                throw E_NOSERVICE;
            }
            iSocket = int(inherited);
            bConnected = true;
            return;
        }
        if (!Connect()) throw E_NOSERVICE;
        if (!Trusted(iSocket)) {
            // Anyone may bind an abstract name: a squatter gets no byte of ours.
            ::close(iSocket);
            iSocket = -1;
            bConnected = false;
            sStatus = "E99connect: storehub is not run by a trusted user";
            throw E_NOSERVICE;
        }
        // Only a connection made here is greeted, with the effective user id, and then told the
        // working directory.
        unsigned char* p = ReallocCommand('A', 8);
        Put32(p, uint32_t(::geteuid()));
        Put32(p, 0);
        if (int r = Result()) throw r;
        std::string cwd(4096, '\0');
        if (!::getcwd(cwd.data(), cwd.size())) throw errno;
        if (int r = Chdir(cwd.c_str())) throw r;
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the buffers are
        // released here.
        std::free(pAnswer);
        std::free(pRequest);
        pAnswer = pRequest = nullptr;
        throw;
    }
}

CRFile::~CRFile() {
    if (bConnected && iSocket >= 0) {
        // Nothing may escape a destructor, so a failed goodbye is ignored, as is whatever status
        // the answer carries.
        try {
            ReallocCommand('C', 0);
            Exchange(iTimeout);
        } catch (...) {
        }
    }
    std::free(pAnswer);
    std::free(pRequest);
    pAnswer = pRequest = nullptr;
    // Not closed: a parent or child program may be using the same connection.
    iSocket = -1;
}

// Checks that fd is a Unix stream socket whose peer has exactly storehub's address, then that the
// peer runs as root, as this process's real user or as the account "system". A descriptor that
// fails a check is only refused, not closed; that is left to the caller.
bool CRFile::Trusted(int fd) {
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    int v = 0;
    socklen_t len = sizeof v;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &v, &len) != 0 || v != AF_UNIX) return false;
    // getsockopt overwrites len with the size it returned, so it is set again before each call.
    len = sizeof v;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &v, &len) != 0 || v != SOCK_STREAM) return false;
    sockaddr_un peer;
    std::memset(&peer, 0, sizeof peer);
    len = sizeof peer;
    sockaddr_un want = Address();
    // The length is compared too: in an abstract name it is part of the name, and bytes after a
    // zero still count.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || len != kAddrLen ||
        std::memcmp(&peer, &want, kAddrLen) != 0)
        return false;
    ucred cred;
    len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    if (cred.uid == 0 || cred.uid == ::getuid()) return true;
    passwd pw, *res = nullptr;
    char buf[4096];
    return ::getpwnam_r("system", &pw, buf, sizeof buf, &res) == 0 && res && res->pw_uid == cred.uid;
}

bool CRFile::Connect() {
    if (bConnected) {
        sStatus = "E56Already connected.";
        return false;
    }
    sockaddr_un a = Address();
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        Fail("socket", errno);
        return false;
    }
    // kAddrLen rather than sizeof a, because the trailing zeros of sun_path would otherwise become
    // part of the abstract name.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), kAddrLen) != 0) {
        Fail("connect", errno);
        ::close(fd);
        return false;
    }
    iSocket = fd;
    sStatus = "";
    bConnected = true;
    return true;
}

void CRFile::Fail(char const* call, int err) {
    sStatus = "E99";
    sStatus += call;
    sStatus += ": ";
    sStatus += std::strerror(err);
}

// Starts a request: 4 bytes for the length, the opcode, then n operand bytes, whose start is
// returned. With n = 8 the request is 13 bytes. The buffer may move when it grows, so a pointer
// from an earlier call must not be used after this one. Callers must fill exactly n bytes, since
// all of them are sent.
unsigned char* CRFile::ReallocCommand(char opcode, size_t n) {
    size_t need = 5 + n;
    if (need + 1 > iRequestSize) {
        auto* p = static_cast<unsigned char*>(std::realloc(pRequest, need + 1));
        if (!p) throw 12;
        pRequest = p;
        iRequestSize = need + 1;
    }
    iRequestLen = need;
    pRequest[4] = uint8_t(opcode);
    return pRequest + 5;
}

void CRFile::Put32(unsigned char*& p, uint32_t v) {
    std::memcpy(p, &v, 4);
    p += 4;
}

// A word lying wholly or partly beyond the answer reads as 0, so bytes left from a longer, earlier
// answer are not picked up.
uint32_t CRFile::Word(size_t offset) const {
    uint32_t v = 0;
    if (offset + 4 <= iAnswerLen) std::memcpy(&v, pAnswer + offset, 4);
    return v;
}

bool CRFile::Send() {
    // The length word does not count itself: a 13-byte request announces 9. It goes in the
    // machine's own byte order, as Put32's words do.
    uint32_t len = uint32_t(iRequestLen - 4);
    std::memcpy(pRequest, &len, 4);
    size_t done = 0;
    while (done < iRequestLen) {
        // MSG_NOSIGNAL: a vanished service is an error of this request, not a SIGPIPE.
        ssize_t n = ::send(iSocket, pRequest + done, iRequestLen - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("send", errno);
            return false;
        }
        done += size_t(n);
    }
    return true;
}

void CRFile::ReceiveBuffer(unsigned char* buffer, size_t n) {
    using clock = std::chrono::steady_clock;
    size_t got = 0;
    // The limit covers this whole call, not each piece received. Receive calls twice, so the
    // length and the body each get the full time.
    auto deadline = clock::now() + std::chrono::seconds(iCurTimeout);
    while (got < n) {
        // poll bounds the wait instead of an alarm: the program's own SIGALRM and its handler
        // stay untouched, and a signal only makes the wait resume for the time left.
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count());
        int err = 0;
        if (left <= 0) {
            err = EAGAIN;
        } else {
            pollfd p{iSocket, POLLIN, 0};
            int r = ::poll(&p, 1, left);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) err = errno;
            else if (r == 0) err = EAGAIN;
        }
        if (!err) {
            // MSG_DONTWAIT keeps recv from blocking past the deadline if poll reported data that
            // is no longer there; the loop then polls again for the time left.
            ssize_t k = ::recv(iSocket, buffer + got, n - got, MSG_DONTWAIT);
            if (k > 0) {
                got += size_t(k);
                continue;
            }
            if (k < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            err = k == 0 ? ECONNRESET : errno;
        }
        Fail("recv", err);
        // Forgotten, not closed: the descriptor may be shared with a parent or a child.
        iSocket = -1;
        throw E_NOSERVICE;
    }
}

void CRFile::Receive() {
    uint32_t len = 0;
    ReceiveBuffer(reinterpret_cast<unsigned char*>(&len), 4);
    if (len > kMaxAnswer) {
        // Refused before any allocation; the rest of the stream can no longer be trusted.
        sStatus = "E91Invalid answer from the host.";
        iSocket = -1;
        throw E_NOSERVICE;
    }
    // One byte more than the answer, for the zero written after it.
    if (size_t(len) + 1 > iAnswerSize) {
        auto* p = static_cast<unsigned char*>(std::realloc(pAnswer, size_t(len) + 1));
        if (!p) throw 12;
        pAnswer = p;
        iAnswerSize = size_t(len) + 1;
    }
    // Stays 0 until the body has arrived whole, so a failure midway leaves no partial answer for
    // Word to read.
    iAnswerLen = 0;
    ReceiveBuffer(pAnswer, len);
    iAnswerLen = len;
    pAnswer[len] = 0;
}

void CRFile::StoreErrorMessage() {
    size_t n = 0;
    while (n < iAnswerLen && pAnswer[n] && pAnswer[n] != '\r' && pAnswer[n] != '\n') ++n;
    // Keeps the first line of the answer, with its "E" and two digits still in front.
    sStatus = CBString(reinterpret_cast<char const*>(pAnswer), int(n));
}

// True only for an answer beginning "E00". The two digits are the status of the exchange: "E56"
// gives 56, and its text goes to sStatus. An operation that was carried out but refused still
// comes as "E00", with its error in the result word.
bool CRFile::Exchange(int timeout) {
    sStatus = "";
    iCurTimeout = int16_t(timeout);
    iAnswerLen = 0;
    if (!Send()) return false;
    Receive();
    if (iAnswerLen < 3 || pAnswer[0] != 'E' || pAnswer[1] < '0' || pAnswer[1] > '9' || pAnswer[2] < '0' ||
        pAnswer[2] > '9') {
        sStatus = "E91Invalid answer from the host.";
        return false;
    }
    int status = (pAnswer[1] - '0') * 10 + (pAnswer[2] - '0');
    if (status != 0) {
        StoreErrorMessage();
        return false;
    }
    sStatus = "E00";
    return true;
}

int CRFile::Result() {
    if (!bConnected) {
        sStatus = "E50Not connected.";
        throw E_NOSERVICE;
    }
    if (!Exchange(iTimeout)) throw E_NOSERVICE;
    if (iAnswerLen < 8) {
        // A success without its result word: no result of an earlier answer may be reported.
        sStatus = "E91Invalid answer from the host.";
        throw E_NOSERVICE;
    }
    // Answer layout: status text in bytes 0 to 2, the result at 4, then for reads the flags at 8,
    // the record number at 12 and the record from 16.
    return int(Word(4));
}

int CRFile::Simple(char opcode) {
    ReallocCommand(opcode, 0);
    return Result();
}

int CRFile::SetLock(unsigned int seconds) {
    unsigned char* p = ReallocCommand('D', 4);
    Put32(p, seconds);
    return Result();
}

int CRFile::SetUid(unsigned int uid) {
    unsigned char* p = ReallocCommand('E', 4);
    Put32(p, uid);
    return Result();
}

int CRFile::Begin() { return Simple('P'); }
int CRFile::Commit() { return Simple('Q'); }
int CRFile::Rollback() { return Simple('R'); }

int CRFile::Chdir(char const* path) {
    size_t n = std::strlen(path);
    unsigned char* p = ReallocCommand('S', n + 1);
    std::memcpy(p, path, n + 1);
    return Result();
}

// Three words, the raw description, then both names, each ended by a zero byte. No kind word is
// needed, as iKind in the description carries it. The channel is not changed here; CRStorage::Open
// fills it in after a result of 0.
int CRFile::Open(OVFILE* f, CFileInfo const& info) {
    CRFileInfo ri;
    ri = info;
    size_t ln = size_t(info.sLinuxName.length()), sn = size_t(info.sName.length());
    unsigned char* p = ReallocCommand('F', 12 + sizeof ri + ln + 1 + sn + 1);
    Put32(p, uint32_t(t_GetFileNum(f)));
    Put32(p, uint32_t(f->iAccess));
    Put32(p, f->iFlags);
    std::memcpy(p, &ri, sizeof ri);
    p += sizeof ri;
    std::memcpy(p, info.sLinuxName.c_str(), ln);
    p[ln] = 0;
    p += ln + 1;
    std::memcpy(p, info.sName.c_str(), sn);
    p[sn] = 0;
    return Result();
}

// The kind and the channel number are the whole request; the service finds the open file from
// them.
int CRFile::ChannelRequest(char opcode, OVFILE* f) {
    unsigned char* p = ReallocCommand(opcode, 8);
    Put32(p, uint32_t(t_RKind(f)));
    Put32(p, uint32_t(t_GetFileNum(f)));
    return Result();
}

// Moves the answer last received into the channel, so it must run before another request replaces
// that answer. withNumber is set by the sequential reads, where the service chooses the record; a
// read by number keeps the number it asked for.
int CRFile::ReadAnswer(OVFILE* f, bool withNumber) {
    if (iAnswerLen < 16) {
        sStatus = "E91Invalid answer from the host.";
        throw E_NOSERVICE;
    }
    int result = int(Word(4));
    uint32_t flags = Word(8);
    // The low three bits are the status and the next one is bEor: flags of 10 give status 2 and
    // bEor true.
    f->iStatus = uint16_t(flags & 7);
    f->bEor = (flags & 8) != 0;
    if (withNumber && numbered(f)) f->iRecNum = int32_t(Word(12));
    if (result == 1024) {
        // For a held record the flags word leads to the holder's process. The return comes before
        // the copy, so the channel's buffer keeps its contents, but iRecNum has already been
        // updated for CRStorage::Read to report.
        if (Ovrin) Ovrin->iLockPid = t_FindPid(int(flags));
        return result;
    }
    size_t n = iAnswerLen - 16;
    if (f->pBuffer && f->iRecLen > 0) {
        // A longer answer is cut to the channel's record; a shorter one leaves the rest of the
        // buffer as it was.
        if (n > size_t(f->iRecLen)) n = size_t(f->iRecLen);
        std::memcpy(f->pBuffer, pAnswer + 16, n);
    }
    if (!(withNumber && numbered(f))) f->iCurKeyLen = f->iKeyLen;
    return result;
}

// Only builds the request; the caller sends it with Result. The key is taken from the start of
// pBuffer, where the program must have placed it at full length.
void CRFile::KeyRequest(char opcode, OVFILE* f) {
    bool num = numbered(f);
    size_t k = num ? 4 : size_t(f->iKeyLen > 0 ? f->iKeyLen : 0);
    unsigned char* p = ReallocCommand(opcode, 8 + k);
    Put32(p, uint32_t(t_RKind(f)));
    Put32(p, uint32_t(t_GetFileNum(f)));
    if (num) Put32(p, uint32_t(f->iRecNum));
    else if (k) std::memcpy(p, f->pBuffer, k);
}

int CRFile::ReadKey(OVFILE* f) {
    KeyRequest('G', f);
    // The value is dropped because ReadAnswer takes the same word from the answer again; the call
    // is needed for the exchange and for its throw on failure.
    Result();
    return ReadAnswer(f, false);
}

int CRFile::Sequential(char opcode, OVFILE* f) {
    ChannelRequest(opcode, f);
    return ReadAnswer(f, true);
}

int CRFile::ReadNext(OVFILE* f) { return Sequential('H', f); }
int CRFile::ReadPrev(OVFILE* f) { return Sequential('I', f); }
int CRFile::ReadTop(OVFILE* f) { return Sequential('J', f); }
int CRFile::ReadEnd(OVFILE* f) { return Sequential('K', f); }

namespace {
// What a write or a delete leaves in the channel, and the holder of a lock it met.
int changeAnswer(OVFILE* f, int result, uint32_t holder) {
    // Done whatever the result, so the positions start again at 0 after a refused change too.
    f->iReadPos = f->iWritePos = 0;
    f->iBytesRead = f->iDataLen;
    if (result == 1024 && Ovrin) Ovrin->iLockPid = t_FindPid(int(holder));
    return result;
}
}  // namespace

int CRFile::WriteKey(OVFILE* f) {
    bool num = numbered(f);
    size_t k = size_t(f->iKeyLen > 0 ? f->iKeyLen : 0), d = size_t(f->iDataLen > 0 ? f->iDataLen : 0);
    // A keyed record is key, one zero byte, data, the layout AllocBuffers gives the channel's
    // buffer: key 10 and data 50 make 8 + 61 = 69 bytes. A numbered one has the record number
    // instead of key and zero: 8 + 54 = 62.
    unsigned char* p = ReallocCommand('L', 8 + (num ? 4 + d : k + 1 + d));
    Put32(p, uint32_t(t_RKind(f)));
    Put32(p, uint32_t(t_GetFileNum(f)));
    if (num) {
        Put32(p, uint32_t(f->iRecNum));
    } else {
        if (k) std::memcpy(p, f->pBuffer, k);
        p[k] = 0;
        p += k + 1;
    }
    if (d) std::memcpy(p, f->pData, d);
    int r = Result();
    // The holder is looked up only when the record is locked and the answer is long enough to name
    // one; otherwise 0 is passed.
    return changeAnswer(f, r, r == 1024 && iAnswerLen >= 12 ? Word(8) : 0);
}

int CRFile::Delete(OVFILE* f) {
    KeyRequest('M', f);
    int r = Result();
    return changeAnswer(f, r, r == 1024 && iAnswerLen >= 12 ? Word(8) : 0);
}

int CRFile::Unlock(OVFILE* f) { return ChannelRequest('N', f); }
int CRFile::Close(OVFILE* f) { return ChannelRequest('O', f); }

}  // namespace ovrin
