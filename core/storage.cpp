#include "core/storage.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/charset.h"
#include "core/drivers/openfiles.h"
#include "core/names.h"

namespace ovrin {

CStorage::~CStorage() = default;

CBString CStorage::File(CBString const& name) {
    CBString path = t_ovrin_fn_2_linux_fn(name.c_str());
    // The probe reads the conversion's failure from errno after this call.
    int e = errno;
    CBString utf8 = t_strovrin2utf8(path.udata(), path.size());
    errno = e;
    return utf8;
}

int CStorage::LinuxPath(CBString const& name, CBString& path) {
    path = File(name);
    if (!path.empty()) return 0;
    return errno ? errno : ENOENT;
}

int CStorage::Info(CFileInfo&, CBString const&) { return 0; }
int CStorage::Create(CBString const&, int, int, int) { throw E_NOTSUPPORTED; }

int CStorage::Copy(CBString const& src, CBString const& dst, CBString const&, CBString const&) {
    int noFollow = t_NoFollow() ? O_NOFOLLOW : 0;
    int in = COpenFiles::OpenDescriptor(src.c_str(), O_RDONLY | O_CLOEXEC | noFollow);
    if (in < 0) return -1;
    // Descriptors go back through COpenFiles: a plain close would drop the record locks that
    // channels of this process hold on either file.
    auto closeBoth = [&](int out, int failure) {
        if (out >= 0 && COpenFiles::Close(out) != 0 && !failure) failure = errno;
        COpenFiles::Close(in);
        errno = failure;
        return failure ? -1 : 0;
    };
    // Opening the target for writing empties it, so a copy onto the source itself would lose it.
    struct stat sst, dst_st;
    if (::fstat(in, &sst) == 0 && ::stat(dst.c_str(), &dst_st) == 0 && sst.st_dev == dst_st.st_dev &&
        sst.st_ino == dst_st.st_ino)
        return closeBoth(-1, EINVAL);
    int out = COpenFiles::OpenDescriptor(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | noFollow);
    if (out < 0) return closeBoth(-1, errno);
    char buf[65536];
    int failure = 0;
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            failure = errno;
            break;
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buf + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                failure = errno;
                break;
            }
            done += w;
        }
        if (failure) break;
    }
    // A copy that lost bytes is a failure, never a silent short target.
    // The times are those of the file read, whatever its name leads to by now.
    struct stat st;
    bool timed = ::fstat(in, &st) == 0;
    if (timed) {
        struct timespec t[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, t);
    }
    if (closeBoth(out, failure) != 0) return -1;
    errno = 0;
    return 0;
}

int CStorage::Rename(CBString const&, CBString const&) { throw E_NOTSUPPORTED; }
int CStorage::Truncate(CBString const&) { throw E_NOTSUPPORTED; }
int CStorage::Erase(CBString const&) { throw E_NOTSUPPORTED; }
int CStorage::SetLock(unsigned int) { return 1; }
int CStorage::SetUid(unsigned int) { return 1; }
int CStorage::Open(OVFILE*, CFileInfo const&) { throw E_NOTSUPPORTED; }
bool CStorage::Eof(OVFILE*) { throw E_NOTSUPPORTED; }
int CStorage::Error(OVFILE*) { throw E_NOTSUPPORTED; }
void CStorage::Clearerr(OVFILE*) { throw E_NOTSUPPORTED; }
int CStorage::Get(OVFILE*) { throw E_NOTSUPPORTED; }
int CStorage::Put(int, OVFILE*) { throw E_NOTSUPPORTED; }
int CStorage::Unget(unsigned int, OVFILE*) { throw E_NOTSUPPORTED; }
int CStorage::Input(OVFILE*) { throw E_NOTSUPPORTED; }
size_t CStorage::Read(void*, size_t, size_t, OVFILE*) { throw E_NOTSUPPORTED; }
size_t CStorage::Write(void const*, size_t, size_t, OVFILE*) { throw E_NOTSUPPORTED; }
int CStorage::ReadKey(OVFILE*) { throw E_NOTSUPPORTED; }
int CStorage::ReadNext(OVFILE*) { throw E_NOTSUPPORTED; }
int CStorage::ReadPrev(OVFILE*) { throw E_NOTSUPPORTED; }
int CStorage::ReadTop(OVFILE*) { throw E_NOTSUPPORTED; }
int CStorage::ReadEnd(OVFILE*) { throw E_NOTSUPPORTED; }
int CStorage::WriteKey(OVFILE*) { throw E_NOTSUPPORTED; }
int CStorage::Delete(OVFILE*) { throw E_NOTSUPPORTED; }
bool CStorage::Lock(OVFILE*, off_t, off_t) { return true; }
int CStorage::Unlock(OVFILE*, off_t, off_t) { return 1; }
int CStorage::UnlockKey(OVFILE*) { return 1; }
int CStorage::Close(OVFILE*) { return 1; }

int CStorage::AllocBuffers(OVFILE* f) {
    bool wide = (f->iFlags & 0x400u) || (f->iFlags & 0x4000000u);
    int size = wide ? 8196 : 2049;
    auto* buf = static_cast<unsigned char*>(std::calloc(size_t(size), 1));
    if (!buf) throw ENOMEM;
    f->pBuffer = f->pData = buf;
    f->iRecLen = f->iDataLen = size;
    return 1;
}

int CStorage::IncreaseBufferSize(OVFILE* f, int n) {
    if (n <= 0) return 1;
    size_t size = size_t(f->iRecLen) + size_t(n);
    auto* buf = static_cast<unsigned char*>(std::calloc(size, 1));
    if (!buf) throw ENOMEM;
    if (f->pBuffer && f->iRecLen > 0) std::memcpy(buf, f->pBuffer, size_t(f->iRecLen));
    std::free(f->pBuffer);
    f->pBuffer = f->pData = buf;
    f->iDataLen += n;
    f->iRecLen += n;
    return 1;
}

CBString CStorage::GetData(int) { return CBString(); }
int CStorage::SetData(int, void const*, int) { return 1; }
int CStorage::Query(OVFILE*, char const*, int) { throw E_NOTSUPPORTED; }
int CStorage::Create(CBString const&, int, CBString const&) { throw E_NOTSUPPORTED; }
int CStorage::Connect(char const*, char const*, char const*, unsigned int) { throw E_NOTSUPPORTED; }
int CStorage::Begin() { throw E_NOTSUPPORTED; }
int CStorage::Commit() { throw E_NOTSUPPORTED; }
int CStorage::Rollback() { throw E_NOTSUPPORTED; }

int CStorage::Access(CBString const& path, int mode) { return ::access(path.c_str(), mode) == 0 ? 0 : errno; }
int CStorage::ChMod(CBString const& path, unsigned int mode) {
    int flags = t_NoFollow() ? AT_SYMLINK_NOFOLLOW : 0;
    return ::fchmodat(AT_FDCWD, path.c_str(), mode_t(mode), flags) == 0 ? 0 : errno;
}
int CStorage::ChOwn(CBString const& path, unsigned int uid) {
    int r = t_NoFollow() ? ::lchown(path.c_str(), uid_t(uid), gid_t(-1)) : ::chown(path.c_str(), uid_t(uid), gid_t(-1));
    return r == 0 ? 0 : errno;
}
int CStorage::Stat(CBString const& path, struct stat* st) { return ::stat(path.c_str(), st) == 0 ? 0 : errno; }
int CStorage::Utime(CBString const& path, struct utimbuf* t) {
    if (!t_NoFollow()) return ::utime(path.c_str(), t) == 0 ? 0 : errno;
    struct timespec ts[2] = {{t ? t->actime : 0, t ? 0 : UTIME_NOW}, {t ? t->modtime : 0, t ? 0 : UTIME_NOW}};
    return ::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

bool t_NoFollow() {
    // A set-group-ID program reaches its group's files through paths its caller names, as a
    // set-user-ID one reaches its user's.
    if (::geteuid() != ::getuid() || ::getegid() != ::getgid()) return true;
    // Started in secure-execution mode, with all ids equal: a set-user-ID root program that has
    // lowered itself holds no capability any more (the kernel clears them with the effective
    // id) and acts with its user's rights alone; one with capabilities from its file still holds
    // them.
    if (::getauxval(AT_SECURE) == 0) return false;
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &head, data) != 0) return true;
    for (const auto& d : data)
        if (d.effective) return true;
    return false;
}

int t_TruncatePath(CBString const& path, off_t length) {
    if (!t_NoFollow()) return ::truncate(path.c_str(), length) == 0 ? 0 : errno;
    int fd = COpenFiles::OpenDescriptor(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    int failure = ::ftruncate(fd, length) == 0 ? 0 : errno;
    // Through COpenFiles: a plain close would drop the record locks of this process's channels.
    if (COpenFiles::Close(fd) != 0 && !failure) failure = errno;
    return failure;
}

}  // namespace ovrin
