#include "core/drivers/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "base/charset.h"
#include "base/scr.h"
#include "base/session.h"
#include "core/channel.h"
#include "core/drivers/openfiles.h"
#include "core/drivers/utf8stream.h"
#include "core/errors.h"
#include "core/init.h"
#include "core/keyed.h"
#include "core/names.h"

namespace ovrin {

namespace {

// ELF identification of a 64-bit, little-endian, version-1, System V file.
constexpr unsigned char kProgram[16] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};

ssize_t readHead(int fd, unsigned char* head, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd, head + got, n - got, off_t(got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        got += size_t(r);
    }
    return ssize_t(got);
}

bool isStdStream(FILE* fp) { return fp == stdin || fp == stdout || fp == stderr; }

// A record buffer this large grows by its own size: a long line is then not copied again for
// every piece of it.
constexpr size_t kSteadySteps = 1 << 20;

}  // namespace

void t_SetRealNames(CFileInfo& info, CBString const& path) {
    char* real = ::canonicalize_file_name(path.c_str());
    if (!real) return;
    info.sRealLinuxName = real;
    CBString own = t_strutf82ovrin(reinterpret_cast<unsigned char const*>(real));
    std::free(real);
    info.sRealName = t_linux_fn_2_ovrin_fn(own.c_str(), 1);
}

CStream::~CStream() = default;

FILE* CStream::OutStream(OVFILE* f) {
    if (!f || !f->pFile) throw EBADF;
    return f->pFile;
}

FILE* CStream::InStream(OVFILE* f) {
    FILE* fp = OutStream(f);
    return fp == stdout ? stdin : fp;
}

int CStream::Info(CFileInfo& info, CBString const& path) {
    info.bExists = false;
    struct stat lst;
    if (::stat(path.c_str(), &info.stStat) != 0) return errno;
    if (::lstat(path.c_str(), &lst) != 0) return errno;
    if (!S_ISREG(info.stStat.st_mode)) {
        errno = ENOENT;
        return 2;
    }
    unsigned char head[16];
    ssize_t n;
    // Reading through a descriptor this process already has open keeps its locks on the file.
    int fd = COpenFiles::ReadDescriptor(info.stStat.st_dev, info.stStat.st_ino);
    if (fd >= 0) {
        n = readHead(fd, head, sizeof head);
    } else {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return errno;
        n = readHead(fd, head, sizeof head);
        COpenFiles::Close(fd);
    }
    info.bExists = true;
    info.iDriver = DRV_STREAM;
    info.iOrg = n == ssize_t(sizeof head) && std::memcmp(head, kProgram, sizeof head) == 0 ? ORG_PROGRAM : ORG_STREAM;
    info.iSize = int64_t(info.stStat.st_size);
    info.iOwner = t_OvrinUid(unsigned(info.stStat.st_uid));
    info.bSymlink = S_ISLNK(lst.st_mode);
    if (info.bSymlink) t_SetRealNames(info, path);
    return 0;
}

int CStream::Open(OVFILE* f, CFileInfo const& info) {
    bool exclusive = (f->iFlags & FL_EXCLUSIVE) != 0;
    // lR and lW hold a shared read lock or a write lock on the whole file while the channel is
    // open, waiting for it as record reads wait; writers that append under lW and readers under
    // lR never see each other's half-written text.
    int held = exclusive ? 0 : (f->iFlags & FL_LWRITE) ? 2 : (f->iFlags & FL_LREAD) ? 1 : 0;
    int flags;
    char const* mode;
    switch (f->iAccess) {
    case ACC_READ:
        flags = O_RDONLY;
        mode = "r";
        break;
    case ACC_WRITE:
        // An exclusive open empties the file only once it holds the lock: a refused open must
        // leave the holder's file as it was.
        flags = O_WRONLY | O_CREAT | (exclusive || held ? 0 : O_TRUNC);
        mode = "w";
        break;
    case ACC_APPEND:
        flags = O_WRONLY | O_CREAT | O_APPEND;
        mode = "a";
        break;
    default:
        throw 1014;
    }
    // A name opened for output may lie in a folder others write, where anything may be put
    // under it.
    std::string why;
    FILE* fp = f->iAccess == ACC_READ ? COpenFiles::Open(info.sLinuxName.c_str(), flags | O_NOCTTY, mode)
                                      : COpenFiles::OpenByName(info.sLinuxName.c_str(), flags, mode, &why);
    if (f->iAccess != ACC_READ) t_sWriteRefused = why.c_str();
    if (!fp) throw errno;
    int fd = ::fileno(fp);
    if (exclusive) {
        // A descriptor open only for reading can hold a read lock only; it still keeps out
        // every other exclusive writer.
        int e = t_FLock(fd, f->iAccess == ACC_READ ? 5 : 6) == 0 ? 0 : errno;
        if (!e && f->iAccess == ACC_WRITE && ::ftruncate(fd, 0) != 0) e = errno;
        if (e) {
            COpenFiles::Release(fp);
            f->iLastError = e;
            throw e;
        }
    }
    if (held) {
        int e = t_FLockWait(fd, held) == 0 ? 0 : errno;
        if (!e && f->iAccess == ACC_WRITE && ::ftruncate(fd, 0) != 0) e = errno;
        if (e) {
            COpenFiles::Release(fp);
            f->iLastError = e;
            throw e;
        }
    }
    Attach(f, fp, DEV_DISK, info);
    f->bEor = true;
    try {
        AllocBuffers(f);
    } catch (...) {
        COpenFiles::Release(fp);
        f->pFile = nullptr;
        f->bOpen = false;
        throw;
    }
    return 1;
}

bool CStream::Eof(OVFILE* f) { return f->iStatus != 0; }
int CStream::Error(OVFILE* f) { return std::ferror(OutStream(f)); }
void CStream::Clearerr(OVFILE* f) { std::clearerr(OutStream(f)); }

int CStream::Get(OVFILE* f) {
    FILE* in = InStream(f);
    int c;
    if (!Wide(f)) c = std::fgetc(in);
    else if (t_WideOriented(in)) c = int(std::fgetwc(in));
    else c = t_GetUtf8(in);
    if (c == int(WEOF) || c == EOF) c = -1;
    f->iStatus = c == -1 ? 1 : 0;
    return c;
}

int CStream::Put(int c, OVFILE* f) {
    FILE* out = OutStream(f);
    if (!Wide(f)) return std::fputc(c, out);
    if (t_WideOriented(out)) return int(std::fputwc(wchar_t(c), out));
    return t_PutUtf8(out, wchar_t(c), '?');
}

int CStream::Unget(unsigned int c, OVFILE* f) {
    FILE* in = InStream(f);
    if (!Wide(f)) return std::ungetc(int(c), in);
    if (t_WideOriented(in)) return int(std::ungetwc(wint_t(c), in));
    return t_UngetUtf8(in, wchar_t(c));
}

size_t CStream::Read(void* buf, size_t size, size_t count, OVFILE* f) {
    return std::fread(buf, size, count, InStream(f));
}

size_t CStream::Write(void const* buf, size_t size, size_t count, OVFILE* f) {
    return std::fwrite(buf, size, count, OutStream(f));
}

int CStream::Input(OVFILE* f) {
    f->iBytesRead = 0;
    f->iReadPos = 0;
    f->iStatus = 0;
    if (f->iOrg != ORG_STREAM) throw 1064;
    bool wide = Wide(f);
    int unit = wide ? 4 : 1;
    unsigned nl = f->iFlags & FL_NL_MASK;
    bool gotAny = false, atEnd = false;
    // A line from a device or a named pipe may never end: a stop is looked for now and then.
    for (unsigned steps = 1;; ++steps) {
        if ((steps & 4095) == 0) StopRead(f);
        RecordRoom(f, size_t(unit), unit, 16384);
        if (!RecordStep(f, nl, wide, gotAny, atEnd)) break;
    }
    EndRecord(f, atEnd && !gotAny, unit);
    return 1;
}

void CStream::StopRead(OVFILE* f) {
    if (!g_stopLockWaits || !g_stopLockWaits()) return;
    f->iLastError = EINTR;
    throw EINTR;
}

void CStream::RecordRoom(OVFILE* f, size_t bytes, int unit, size_t least) {
    size_t const have = size_t(std::max(f->iDataLen, 0));
    size_t const need = size_t(std::max(f->iBytesRead, 0)) + bytes + size_t(unit);
    if (f->pData && need <= have) return;
    size_t const size = size_t(std::max(f->iRecLen, 0));
    size_t const spare = size > have ? size - have : 0;
    if (need > size_t(INT32_MAX) || spare > size_t(INT32_MAX) - need) {
        f->iLastError = EOVERFLOW;
        throw EOVERFLOW;
    }
    // Steps of least bytes while the buffer is small; past that a step as large as the buffer.
    size_t grow = std::max(need - have, size >= kSteadySteps ? size : least);
    grow = std::min((grow + least - 1) / least * least, size_t(INT32_MAX) - size);
    IncreaseBufferSize(f, int(grow));
}

bool CStream::RecordStep(OVFILE* f, unsigned nl, bool wide, bool& gotAny, bool& atEnd) {
    int c;
    for (;;) {
        errno = 0;
        c = Get(f);
        if (c != -1 || errno != EINTR || !std::ferror(InStream(f))) break;
        std::clearerr(InStream(f));
        StopRead(f);
    }
    if (c == -1) {
        atEnd = true;
        return false;
    }
    gotAny = true;
    if (c == 0) return false;
    if (c == '\n' && nl == FL_NL_LF) return false;
    if (c == '\r') {
        if (nl == FL_NL_CR) return false;
        int next = Get(f);
        if (next == '\n') return false;
        if (next != -1) Unget(unsigned(next), f);
    }
    unsigned char* at = f->pData + f->iBytesRead;
    if (wide) {
        uint32_t u = uint32_t(c);
        std::memcpy(at, &u, 4);
        f->iBytesRead += 4;
    } else {
        *at = static_cast<unsigned char>(c);
        f->iBytesRead += 1;
    }
    return true;
}

void CStream::Attach(OVFILE* f, FILE* fp, int device, CFileInfo const& info) {
    f->pFile = fp;
    f->bOpen = true;
    f->iDevice = device;
    f->iOrg = info.iOrg;
    f->sName = info.sName;
    f->sLinuxName = info.sLinuxName;
}

void CStream::EndRecord(OVFILE* f, bool nothing, int unit) {
    // The last record of a file without a final line end is delivered; the end is reported by
    // the call after it.
    f->iStatus = nothing ? 1 : 0;
    std::memset(f->pData + f->iBytesRead, 0, size_t(unit));
}

bool CStream::Lock(OVFILE* f, off_t first, off_t last) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = first;
    fl.l_len = last + 1 - first;
    Ovrin->iLockPid = 0;
    if (!f || !f->pFile || ::fcntl(::fileno(f->pFile), F_GETLK, &fl) != 0) return false;
    if (fl.l_type == F_UNLCK) return false;
    // A holder without a session slot still holds the range; only the slot shown is 0.
    Ovrin->iLockPid = t_FindPid(int(fl.l_pid));
    return true;
}

int CStream::Unlock(OVFILE* f, off_t first, off_t last) {
    if (!f || !f->pFile) return 1;
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = first;
    fl.l_len = last + 1 - first;
    ::fcntl(::fileno(f->pFile), F_SETLK, &fl);
    return 1;
}

int CStream::Close(OVFILE* f) {
    if (f->pFile) {
        if (isStdStream(f->pFile)) std::fflush(f->pFile);
        else COpenFiles::Release(f->pFile);
        f->pFile = nullptr;
    }
    return 1;
}

int CStream::Rename(CBString const& from, CBString const& to) {
    CBString a, b;
    if (int e = LinuxPath(from, a)) return e;
    if (int e = LinuxPath(to, b)) return e;
    return ::rename(a.c_str(), b.c_str()) == 0 ? 0 : errno;
}

int CStream::Truncate(CBString const& name) {
    CBString p;
    if (int e = LinuxPath(name, p)) return e;
    return t_TruncatePath(p, 0);
}

int CStream::Erase(CBString const& name) {
    CBString p;
    if (int e = LinuxPath(name, p)) return e;
    return ::unlink(p.c_str()) == 0 ? 0 : errno;
}

int CStream::Copy(CBString const& src, CBString const& dst, CBString const& firstKey, CBString const& lastKey) {
    CBString a, b;
    if (int e = LinuxPath(src, a)) return e;
    if (int e = LinuxPath(dst, b)) return e;
    return CStorage::Copy(a, b, firstKey, lastKey) == 0 ? 0 : errno;
}

}  // namespace ovrin
