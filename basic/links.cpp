// Channel hand-over on LINK: the entries of the open channels and their drivers' state in the
// session's object "/ovrin-NNN-files", read back by the next program in served-files mode. The
// reader checks the whole object against its size before it touches a channel.
#include "basic/links.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/session.h"
#include "base/shmobj.h"
#include "basic/common.h"
#include "basic/runtime.h"
#include "core/channel.h"
#include "core/drivers/openfiles.h"
#include "core/drivers/rfile.h"
#include "core/filemngr.h"
#include "core/names.h"
#include "core/sysquery.h"
#include "wman/term.h"

namespace ovrin {

namespace {

// Offsets within one entry.
constexpr size_t kChannel = 0;
constexpr size_t kDescriptor = 4;
constexpr size_t kPosition = 8;
constexpr size_t kDataOffset = 16;
constexpr size_t kDataLength = 24;
constexpr size_t kPlain = 32;
constexpr size_t kOvrinName = kPlain + sizeof(_OVFILE);
constexpr size_t kLinuxName = kOvrinName + kLinkNameSize;
static_assert(kLinuxName + kLinkNameSize == kLinkEntrySize);

std::string objectName() { return t_SessionObjectName("files"); }

void report(const char* what, const std::string& name, int line, int code) {
    TermPrintf("Shared memory %s %s failed at %s:%d, errno %d:%s\r", name.c_str(), what, __FILE__, line, code,
               std::strerror(code));
}

template <class T>
void put(std::vector<char>& b, size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}

template <class T>
T get(const char* p, size_t at) {
    T v;
    std::memcpy(&v, p + at, sizeof v);
    return v;
}

// The record's addresses mean nothing in another process image.
_OVFILE plainOf(const _OVFILE& f) {
    _OVFILE plain;
    std::memcpy(&plain, &f, sizeof plain);
    plain.pFile = nullptr;
    plain.pDir = nullptr;
    plain.pBuffer = nullptr;
    plain.pData = nullptr;
    return plain;
}

// Channels that do not travel: folders and libraries, and pipes, whose command belongs to this
// process image.
bool staysBehind(const OVFILE& f) {
    return f.iDriver == DRV_FOLDER || f.iDriver == DRV_LIBRARY || f.iDriver == DRV_PIPE || f.iOrg == ORG_PIPE;
}

// A channel whose stream is this process's own file: its descriptor travels with it. Never
// standard input, whose number 0 marks an entry without one.
int descriptorOf(const OVFILE& f) {
    if (!f.pFile || (f.iOrg != ORG_STREAM && f.iOrg != ORG_DIRECT)) return 0;
    int fd = ::fileno(f.pFile);
    return fd > 0 ? fd : 0;
}

void setName(char* slot, const CBString& name) {
    if (size_t(name.length()) >= kLinkNameSize) throw int(ENAMETOOLONG);
    std::memcpy(slot, name.data(), size_t(name.length()));
}

// The bytes of the object for the open channels.
std::vector<char> buildObject(const std::vector<int>& channels) {
    size_t entries = channels.size() * kLinkEntrySize;
    std::vector<char> b(8 + entries, '\0');
    std::string data;
    put<uint64_t>(b, 0, entries);
    size_t at = 8;
    for (int ch : channels) {
        OVFILE& f = FileMngr->vFiles[size_t(ch)];
        put<int32_t>(b, at + kChannel, ch);
        int fd = descriptorOf(f);
        if (fd) {
            // Whatever the stream holds must be in the file before the next program goes on.
            if (std::fflush(f.pFile) != 0) throw int(errno);
            long pos = std::ftell(f.pFile);
            put<int32_t>(b, at + kDescriptor, fd);
            // The next program inherits it.
            int flags = ::fcntl(fd, F_GETFD);
            if (flags >= 0) ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
            put<int64_t>(b, at + kPosition, pos < 0 ? 0 : pos);
        }
        _OVFILE plain = plainOf(f);
        std::memcpy(b.data() + at + kPlain, &plain, sizeof plain);
        setName(b.data() + at + kOvrinName, f.sName);
        setName(b.data() + at + kLinuxName, f.sLinuxName);
        CStorage* driver = FileMngr->Driver(f.iDriver);
        CBString state = driver ? driver->GetData(ch) : CBString();
        put<uint64_t>(b, at + kDataOffset, data.size());
        put<uint64_t>(b, at + kDataLength, uint64_t(state.length()));
        data.append(state.data(), size_t(state.length()));
        at += kLinkEntrySize;
    }
    char size[8];
    uint64_t d = data.size();
    std::memcpy(size, &d, 8);
    b.insert(b.end(), size, size + 8);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

void writeObject(std::string& name, const std::vector<char>& bytes) {
    int line = 0;
    const char* held = nullptr;
    int code = b_ShmWrite("files", name, bytes.data(), bytes.size(), line, &held);
    if (!code) return;
    b_ShmWriteFailed(name, __FILE__, line, code, held);
    t_ShmUnlink(name.c_str());
    // The error's message names the object, not the last file the program opened.
    t_sOvrinFname = name.c_str();
    t_sLinuxFname = ("/dev/shm" + name).c_str();
    throw code;
}

// The socket of the connection to the remote file service, which the next program takes over.
int serviceSocket() { return FileMngr && FileMngr->pRFile && FileMngr->pRFile->bConnected ? FileMngr->pRFile->iSocket : 0; }

// One checked entry of the mapped object.
struct Entry {
    int channel;
    int fd;
    int64_t pos;
    _OVFILE plain;
    const char* ovrinName;
    const char* linuxName;
    const char* data;
    size_t dataLength;
};

// The object's entries, every field checked against its size; EINVAL for anything that does not
// fit, 1053 for a channel out of range.
std::vector<Entry> parseObject(const char* p, size_t size) {
    if (size < 16) throw int(EINVAL);
    uint64_t e = get<uint64_t>(p, 0);
    if (e % kLinkEntrySize != 0 || e > size - 16) throw int(EINVAL);
    uint64_t d = get<uint64_t>(p, size_t(8 + e));
    if (d != size - 16 - e) throw int(EINVAL);
    const char* data = p + 16 + e;
    std::vector<Entry> out;
    for (size_t at = 8; at < 8 + e; at += kLinkEntrySize) {
        Entry x;
        x.channel = get<int32_t>(p, at + kChannel);
        t_CheckRange(x.channel);
        if (x.channel < 1) throw int(1053);
        x.fd = get<int32_t>(p, at + kDescriptor);
        x.pos = get<int64_t>(p, at + kPosition);
        if (x.fd < 0 || x.pos < 0) throw int(EINVAL);
        uint64_t off = get<uint64_t>(p, at + kDataOffset);
        uint64_t len = get<uint64_t>(p, at + kDataLength);
        if (off > d || len > d - off || len > uint64_t(INT32_MAX)) throw int(EINVAL);
        x.data = data + off;
        x.dataLength = size_t(len);
        std::memcpy(&x.plain, p + at + kPlain, sizeof x.plain);
        x.ovrinName = p + at + kOvrinName;
        x.linuxName = p + at + kLinuxName;
        if (!std::memchr(x.ovrinName, 0, kLinkNameSize) || !std::memchr(x.linuxName, 0, kLinkNameSize))
            throw int(EINVAL);
        out.push_back(x);
    }
    return out;
}

const char* streamMode(int org, int access) {
    if (org == ORG_DIRECT) return access == ACC_WRITE || access == ACC_READWRITE ? "r+" : "r";
    switch (access) {
        case ACC_READWRITE: return "r+";
        case ACC_APPEND: return "a";
        case ACC_WRITE: return "w";
        default: return "r";
    }
}

// Puts one channel back as the previous program left it.
void restore(const Entry& x) {
    OVFILE* f = t_CheckRange(x.channel);
    if (f->bOpen) throw int(1019);
    _OVFILE plain = plainOf(x.plain);
    *f = plain;
    f->sName = x.ovrinName;
    f->sLinuxName = x.linuxName;
    try {
        CStorage* driver = FileMngr->Driver(f->iDriver);
        if (!driver) throw int(EINVAL);
        driver->AllocBuffers(f);
        bool streamed = f->iOrg == ORG_STREAM || f->iOrg == ORG_PIPE || f->iOrg == ORG_DIRECT;
        if (streamed && x.fd > 0) {
            FILE* fp = ::fdopen(x.fd, streamMode(f->iOrg, f->iAccess));
            if (!fp) throw int(errno);
            COpenFiles::Use(fp);
            f->pFile = fp;
            if (::fseeko(fp, off_t(x.pos), SEEK_SET) != 0 && errno != ESPIPE) throw int(errno);
        } else if (f->iDriver == DRV_STREAM || f->iDriver == DRV_DIRECT || f->iDriver == DRV_PIPE) {
            // A local channel of these drivers reads and writes through its stream: without a
            // descriptor it cannot work. Served channels keep their state in the driver.
            throw int(EBADF);
        }
        if (x.dataLength) driver->SetData(x.channel, x.data, int(x.dataLength));
    } catch (...) {
        if (f->pFile) COpenFiles::Release(f->pFile);
        std::free(f->pBuffer);
        f->Reset();
        throw;
    }
    // The descriptor is now the channel's: the program after this one gets it only by another LINK.
    if (f->pFile) ::fcntl(x.fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace

int b_PutLinks() {
    if (!FileMngr) return 0;
    std::vector<int> channels;
    for (int ch = 1; ch < FileMngr->iChannels; ++ch) {
        OVFILE& f = FileMngr->vFiles[size_t(ch)];
        if (!f.bOpen) continue;
        if (staysBehind(f)) {
            t_Close(ch);
            continue;
        }
        channels.push_back(ch);
    }
    // Only a program in served-files mode takes the channels over from the object: without a
    // connection to hand on, the next program would never read it and it would stay behind,
    // barring the next LINK of the slot. The channels' streams still reach it open.
    int socket = serviceSocket();
    if (channels.empty() || socket == 0) {
        ::setenv("b_ovlink", "0", 1);
        return 0;
    }
    std::string name = objectName();
    try {
        std::vector<char> bytes = buildObject(channels);
        writeObject(name, bytes);
    } catch (int code) {
        if (code == ENAMETOOLONG) report("write", name, __LINE__, code);
        b_ErrorHandler(code, 0);
        return 0;
    }
    ::setenv("b_ovlink", std::to_string(socket).c_str(), 1);
    return 0;
}

int b_GetLinks() {
    if (getintenv("b_ovlink") == 0) return 0;
    // The connection itself was taken over by the file system's start-up.
    ::setenv("b_ovlink", "0", 1);
    std::string name = objectName();
    const char* why = nullptr;
    struct stat st;
    int fd = t_ShmOpenTrusted(name.c_str(), O_RDONLY, &why, &st);
    if (fd < 0 && errno == ENOENT) return 0;
    void* map = MAP_FAILED;
    size_t size = 0;
    int code = 0;
    int line = __LINE__;
    try {
        if (fd < 0) throw int(errno);
        size = size_t(st.st_size);
        if (size == 0) throw int(EINVAL);
        line = __LINE__;
        map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) throw int(errno);
        line = __LINE__;
        std::vector<Entry> entries = parseObject(static_cast<const char*>(map), size);
        line = __LINE__;
        for (const Entry& x : entries) restore(x);
    } catch (int c) {
        code = c;
    } catch (const std::bad_alloc&) {
        code = ENOMEM;
    }
    if (map != MAP_FAILED) ::munmap(map, size);
    if (fd >= 0) ::close(fd);
    t_ShmUnlink(name.c_str());
    if (!code) return 0;
    report("read", name, line, code);
    return -1;
}

}  // namespace ovrin
