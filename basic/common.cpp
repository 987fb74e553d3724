// COMMON hand-over: records of type letter, name and payload in the session's shared-memory
// object, ended by a byte 0. Writers make the object afresh; readers check its owner and every
// record against its size before they copy anything.
#include "basic/common.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/account.h"
#include "base/shmobj.h"
#include "base/session.h"
#include "basic/matrix.h"
#include "core/names.h"
#include "wman/term.h"

namespace ovrin {

namespace {

CommonVar* s_pTable = nullptr;
bool s_bFetch = false;
// Raised by SIGUSR1 (the child put its COMMON: read it) and SIGUSR2 (the child wants ours).
volatile sig_atomic_t s_iGetWanted = 0;
volatile sig_atomic_t s_iPutWanted = 0;
// The process of the main task when this program is a child task (ACTIVATE), else 0: GET and
// PUT COMMON signal no other parent, whose SIGUSR1 or SIGUSR2 would end it.
pid_t s_iMainTask = 0;
// An object that was not handed over by a party we trust is reported once.
bool s_bRefusalTold = false;

// The corrupted-object code.
constexpr int kCorrupted = 1034;

std::string objectName() { return t_SessionObjectName("common"); }

void onUsr1(int) {
    s_iGetWanted = 1;
    b_iCommonRequests = 1;
}
void onUsr2(int) {
    s_iPutWanted = 1;
    b_iCommonRequests = 1;
}

// The records as the pieces written to the object: the small parts (type, name, lengths) gathered
// in a buffer of their own, large payloads written straight from the variables, so the bytes are
// copied once, by the kernel, into the object.
class Pieces {
public:
    void Small(const void* p, size_t n) {
        if (pieces_.empty() || pieces_.back().direct) pieces_.push_back({nullptr, buf_.size(), 0, false});
        buf_.append(static_cast<const char*>(p), n);
        pieces_.back().n += n;
        size_ += n;
    }
    void U32(uint32_t v) {
        char le[4];
        std::memcpy(le, &v, 4);
        Small(le, 4);
    }
    void Bytes(const void* p, size_t n) {
        if (n < kDirect) return Small(p, n);
        pieces_.push_back({static_cast<const char*>(p), 0, n, true});
        size_ += n;
    }
    size_t Size() const { return size_; }
    // The pieces as one list; valid while nothing is added.
    std::vector<iovec> List() const {
        std::vector<iovec> v;
        v.reserve(pieces_.size());
        for (const Piece& p : pieces_)
            v.push_back({const_cast<char*>(p.direct ? p.p : buf_.data() + p.offset), p.n});
        return v;
    }

private:
    // Below this a payload is cheaper copied into the buffer than written as a piece of its own.
    static constexpr size_t kDirect = 4096;
    struct Piece {
        const char* p;
        size_t offset;
        size_t n;
        bool direct;
    };
    std::string buf_;
    std::vector<Piece> pieces_;
    size_t size_ = 0;
};

// One row as its record; a string over 4 GB cannot be described and fails the write.
void putRecord(Pieces& b, const CommonVar& v) {
    b.Small(&v.cType, 1);
    b.Small(v.szName, std::strlen(v.szName) + 1);
    if (!v.pAddress) {
        // A row without a variable still gives a record of its kind, with nothing in it.
        switch (v.cType) {
            case 'd': b.Small("\0\0\0\0\0\0\0\0", 8); return;
            case 'i': case 'l': case 's': case 'D': case 'I': case 'L': case 'S': b.U32(0); return;
            default: return;
        }
    }
    switch (v.cType) {
        case 'd': b.Small(&static_cast<const CDfp*>(v.pAddress)->v, 8); break;
        case 'i': b.U32(uint32_t(int32_t(static_cast<const CInt16*>(v.pAddress)->v))); break;
        case 'l': b.U32(uint32_t(static_cast<const CInt32*>(v.pAddress)->v)); break;
        case 's': {
            const CBString& s = *static_cast<const CBString*>(v.pAddress);
            b.U32(uint32_t(s.length()));
            b.Bytes(s.data(), size_t(s.length()));
            break;
        }
        case 'D': {
            const CDfpMatrix& a = *static_cast<const CDfpMatrix*>(v.pAddress);
            b.U32(uint32_t(a.Count()));
            b.Bytes(a.data, size_t(a.Count()) * 8);
            break;
        }
        case 'I': {
            const CInt16Matrix& a = *static_cast<const CInt16Matrix*>(v.pAddress);
            b.U32(uint32_t(a.Count()));
            b.Bytes(a.data, size_t(a.Count()) * 2);
            break;
        }
        case 'L': {
            const CInt32Matrix& a = *static_cast<const CInt32Matrix*>(v.pAddress);
            b.U32(uint32_t(a.Count()));
            b.Bytes(a.data, size_t(a.Count()) * 4);
            break;
        }
        case 'S': {
            const CBStringMatrix& a = *static_cast<const CBStringMatrix*>(v.pAddress);
            b.U32(uint32_t(a.Count()));
            for (int i = 0; i < a.Count(); ++i) {
                b.U32(uint32_t(a.data[i].length()));
                b.Bytes(a.data[i].data(), size_t(a.data[i].length()));
            }
            break;
        }
        default:
            break;
    }
}

void report(const char* what, const std::string& name, int line, int code) {
    TermPrintf("Shared memory %s %s failed at %s:%d, errno %d:%s\r", name.c_str(), what, __FILE__, line, code,
               std::strerror(code));
}

// Writes the rows that keep(row) accepts. Any failure is reported, the object removed, and the
// code goes to the error handler.
template <class Keep>
void writeRows(Keep keep) {
    std::string name;
    Pieces bytes;
    for (const CommonVar* v = s_pTable; v && v->cType; ++v)
        if (v->szName && keep(*v)) putRecord(bytes, *v);
    bytes.Small("", 1);
    int line = 0;
    std::vector<iovec> list = bytes.List();
    const char* held = nullptr;
    int code = b_ShmWritePieces("common", name, list.data(), list.size(), line, &held);
    if (!code) return;
    b_ShmWriteFailed(name, __FILE__, line, code, held);
    t_ShmUnlink(name.c_str());
    // The error's message names the object, not the last file the program opened.
    t_sOvrinFname = name.c_str();
    t_sLinuxFname = ("/dev/shm" + name).c_str();
    b_ErrorHandler(code, 0);
}

// The mapped object and its checked walk.
struct Object {
    std::string name;
    const char* p = nullptr;
    size_t size = 0;

    [[noreturn]] void corrupted() const {
        t_sOvrinFname = name.c_str();
        t_sLinuxFname = name.c_str();
        throw kCorrupted;
    }
    uint32_t u32(size_t at) const {
        if (at + 4 > size) corrupted();
        uint32_t v;
        std::memcpy(&v, p + at, 4);
        return v;
    }
    void need(size_t at, uint64_t n) const {
        if (at > size || n > size - at) corrupted();
    }

    // The records walked so far, by letter and name (each the first of its kind), with their
    // payloads; the walk goes on from walked when a row asks for one not met yet, so a table of
    // many rows walks the object once.
    mutable std::unordered_map<std::string_view, size_t> seen;
    mutable size_t walked = 0;
    mutable bool ended = false;
};

// The payload's length of the record whose payload starts at at.
size_t payloadSize(const Object& o, char type, size_t at) {
    switch (type) {
        case 'd': o.need(at, 8); return 8;
        case 'i': case 'l': o.need(at, 4); return 4;
        case 's': {
            uint64_t n = o.u32(at);
            o.need(at + 4, n);
            return size_t(4 + n);
        }
        case 'D': case 'I': case 'L': {
            uint64_t n = o.u32(at) * uint64_t(type == 'D' ? 8 : type == 'I' ? 2 : 4);
            o.need(at + 4, n);
            return size_t(4 + n);
        }
        case 'S': {
            uint64_t count = o.u32(at);
            size_t pos = at + 4;
            for (uint64_t i = 0; i < count; ++i) {
                uint64_t n = o.u32(pos);
                o.need(pos + 4, n);
                pos += size_t(4 + n);
            }
            return pos - at;
        }
        default:
            o.corrupted();
    }
}

void take(const Object& o, const CommonVar& v, size_t at) {
    const char* p = o.p + at;
    switch (v.cType) {
        case 'd': std::memcpy(&static_cast<CDfp*>(v.pAddress)->v, p, 8); break;
        case 'i': static_cast<CInt16*>(v.pAddress)->v = int16_t(o.u32(at)); break;
        case 'l': static_cast<CInt32*>(v.pAddress)->v = int32_t(o.u32(at)); break;
        case 's': *static_cast<CBString*>(v.pAddress) = CBString(p + 4, int(o.u32(at))); break;
        case 'D': static_cast<CDfpMatrix*>(v.pAddress)->RawCopy(p + 4, int(o.u32(at))); break;
        case 'I': static_cast<CInt16Matrix*>(v.pAddress)->RawCopy(p + 4, int(o.u32(at))); break;
        case 'L': static_cast<CInt32Matrix*>(v.pAddress)->RawCopy(p + 4, int(o.u32(at))); break;
        case 'S': {
            CBStringMatrix& a = *static_cast<CBStringMatrix*>(v.pAddress);
            uint32_t count = o.u32(at);
            size_t pos = at + 4;
            for (uint32_t i = 0; i < count && int(i) < a.Count(); ++i) {
                uint32_t n = o.u32(pos);
                a.RawSet(int(i), o.p + pos + 4, n);
                pos += 4 + n;
            }
            break;
        }
        default:
            break;
    }
}

// Steps over the next record of the walk and notes it; the record's key (its letter and name),
// empty at the end byte.
std::string_view walkOne(const Object& o, size_t& payload) {
    size_t at = o.walked;
    o.need(at, 1);
    char type = o.p[at];
    if (type == 0) {
        o.ended = true;
        return {};
    }
    const char* name = o.p + at + 1;
    const void* end = std::memchr(name, 0, o.size - at - 1);
    if (!end) o.corrupted();
    payload = size_t(static_cast<const char*>(end) - o.p) + 1;
    o.walked = payload + payloadSize(o, type, payload);
    std::string_view key(o.p + at, payload - 1 - at);
    o.seen.emplace(key, payload);
    return key;
}

// Reads one variable: the first record of its name, when its letter is the row's (a payload of
// another letter has another size: it would overrun the variable).
void readRow(const Object& o, const CommonVar& v) {
    std::string key(1, v.cType);
    key += v.szName;
    if (!v.pAddress) {
        // Takes nothing, but the object is checked to its end all the same.
        size_t payload = 0;
        while (!o.ended) walkOne(o, payload);
        return;
    }
    auto it = o.seen.find(key);
    if (it != o.seen.end()) return take(o, v, it->second);
    while (!o.ended) {
        size_t payload = 0;
        if (walkOne(o, payload) == key) return take(o, v, payload);
    }
}

// An object that this program does not take, and why: a line on standard error.
void notTaken(const std::string& name, const std::string& why) {
    std::fprintf(stderr, "Shared memory %s not taken: %s; COMMON starts empty\n", name.c_str(), why.c_str());
}

// Opens the object for reading; false when there is none to read, or none that can be taken (the
// object is then removed all the same). Throws the failure's code.
bool openObject(Object& o, int& fd) {
    o.name = objectName();
    struct stat st;
    const char* why = nullptr;
    fd = t_ShmOpenTrusted(o.name.c_str(), O_RDONLY, &why, &st);
    if (fd < 0) {
        if (errno == ENOENT) return false;
        if (errno == EACCES || errno == EPERM || errno == ELOOP) {
            // Not ours, nor from "system": whoever left it handed nothing to this program. It
            // stays for the session table's clean-up, which may remove it.
            if (!s_bRefusalTold) notTaken(o.name, why ? why : std::strerror(errno));
            s_bRefusalTold = true;
            return false;
        }
        throw int(errno);
    }
    if (st.st_size <= 0) return false;
    o.size = size_t(st.st_size);
    // The writer writes every byte: an object with a hole was made larger than anything written
    // into it. Filled in whole by the mapping below, a large one would take the machine's memory,
    // or hours; it is said and dropped instead, and the program goes on without it. (An object
    // written whole that still cannot be mapped is a failure like any other.)
    if (!t_ShmWrittenWhole(fd, st.st_size)) {
        notTaken(o.name, "damaged, " + std::to_string(o.size) + " bytes that were never all written");
        return false;
    }
    // Mapped whole in one call, rather than a fault every few pages as the walk goes.
    void* map = ::mmap(nullptr, o.size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (map == MAP_FAILED) throw int(errno);
    o.p = static_cast<const char*>(map);
    return true;
}

// Reads the rows that want(row) accepts, then removes the object. A failure is reported and
// goes to the error handler, except an object that is not there.
template <class Want>
void readRows(Want want) {
    Object o;
    int fd = -1;
    int code = 0;
    try {
        if (openObject(o, fd))
            for (const CommonVar* v = s_pTable; v && v->cType; ++v)
                if (v->szName && want(*v)) readRow(o, *v);
    } catch (int c) {
        code = c;
    }
    if (o.p) ::munmap(const_cast<char*>(o.p), o.size);
    if (fd >= 0) ::close(fd);
    if (fd >= 0 || code) t_ShmUnlink(o.name.c_str());
    if (!code) return;
    if (code != kCorrupted) report("read", o.name, __LINE__, code);
    if (code != ENOENT) b_ErrorHandler(code, 0);
}

// Whether the parent process is the main task that started this program as its child task: a
// shell or any other parent is not signalled.
bool ownMainTask() { return s_iMainTask > 0 && ::getppid() == s_iMainTask; }

bool objectExists() {
    // A FIFO planted under the name must not hold the wait: it is there, and the read refuses it.
    int fd = t_ShmOpen(objectName().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return errno != ENOENT;
    ::close(fd);
    return true;
}

// Whether v's address is one of the n addresses in the list.
bool listed(const CommonVar& v, int n, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    bool found = false;
    for (int i = 0; i < n && !found; ++i) found = va_arg(copy, void*) == v.pAddress;
    va_end(copy);
    return found;
}

}  // namespace

volatile sig_atomic_t b_iCommonRequests = 0;

int b_ShmWritePieces(const char* kind, std::string& name, const iovec* pieces, size_t count, int& line,
                     const char** held) {
    // Made afresh and private until it is handed over: an object someone else left under the
    // name is never written through.
    if (held) *held = nullptr;
    int fd = t_SessionObjectCreate(kind, name, held);
    int code = fd < 0 ? errno : 0;
    line = __LINE__;
    // Written, not mapped: the kernel copies the bytes straight into the object's pages, where a
    // mapping would fault each fresh page in on its own.
    std::vector<iovec> rest(pieces, pieces + count);
    size_t at = 0;
    while (!code && at < rest.size()) {
        ssize_t n = ::writev(fd, rest.data() + at, int(std::min(rest.size() - at, size_t(IOV_MAX))));
        if (n < 0) {
            if (errno == EINTR) continue;
            code = errno, line = __LINE__;
            break;
        }
        if (n == 0) {
            // Nothing taken and no reason given: trying again would never end.
            code = EIO, line = __LINE__;
            break;
        }
        // Steps over what was written; a piece written in part goes on from where it stopped.
        size_t done = size_t(n);
        while (at < rest.size() && done >= rest[at].iov_len) done -= rest[at++].iov_len;
        if (done) {
            rest[at].iov_base = static_cast<char*>(rest[at].iov_base) + done;
            rest[at].iov_len -= done;
        }
    }
    // Through the descriptor, so no other object can be put in its place by name meanwhile.
    if (!code && !t_ShmHandOver(fd, 0660)) code = errno, line = __LINE__;
    if (fd >= 0) ::close(fd);
    return code;
}

int b_ShmWrite(const char* kind, std::string& name, const void* bytes, size_t size, int& line, const char** held) {
    iovec piece = {const_cast<void*>(bytes), size};
    return b_ShmWritePieces(kind, name, &piece, 1, line, held);
}

void b_ShmWriteFailed(const std::string& name, const char* file, int line, int code, const char* held) {
    if (held) TermPrintf("Shared memory %s refused at %s:%d: %s\r", name.c_str(), file, line, held);
    else TermPrintf("Shared memory %s write failed at %s:%d, errno %d:%s\r", name.c_str(), file, line, code,
                    std::strerror(code));
}

void b_CommonInit(CommonVar* table, bool fetch) {
    s_pTable = table;
    s_bFetch = fetch;
}

void b_CommonPut() {
    if (!s_bFetch) return;
    writeRows([](const CommonVar&) { return true; });
}

void b_CommonMainTask(pid_t mainTask) {
    s_iMainTask = mainTask;
    // Across the exec of the child's program, and the CHAINs it makes.
    if (mainTask > 0) ::setenv("b_mtask", std::to_string(mainTask).c_str(), 1);
}

void b_CommonGet() {
    if (const char* m = std::getenv("b_mtask")) s_iMainTask = pid_t(std::atol(m));
    b_InstallHandler(SIGUSR1, onUsr1, SA_RESTART);
    b_InstallHandler(SIGUSR2, onUsr2, SA_RESTART);
    if (!s_bFetch) return;
    readRows([](const CommonVar&) { return true; });
}

void b_CommonClear() { t_ShmUnlink(objectName().c_str()); }

void b_CommonService() {
    b_iCommonRequests = 0;
    if (s_iPutWanted) {
        s_iPutWanted = 0;
        b_CommonPut();
    }
    if (s_iGetWanted) {
        s_iGetWanted = 0;
        if (s_bFetch) readRows([](const CommonVar&) { return true; });
    }
}

void GetCommon(int n, ...) {
    if (!s_bFetch) return;
    if (!ownMainTask()) return;
    ::kill(::getppid(), SIGUSR2);
    ::usleep(100 * 1000);
    for (int i = 0; i < 10 && !objectExists(); ++i) ::usleep(100 * 1000);
    if (!objectExists()) return;
    va_list ap;
    va_start(ap, n);
    readRows([&](const CommonVar& v) { return listed(v, n, ap); });
    va_end(ap);
}

void PutCommon(int n, ...) {
    if (!s_bFetch) return;
    va_list ap;
    va_start(ap, n);
    writeRows([&](const CommonVar& v) { return listed(v, n, ap); });
    va_end(ap);
    if (ownMainTask()) ::kill(::getppid(), SIGUSR1);
}

}  // namespace ovrin
