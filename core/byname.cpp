/*
 * Answers questions about a file, or acts on it, from its name alone, with no channel opened. The
 * access test, the status call and the full-name lookup resolve the name through t_Locate; the
 * other calls hand it to the file operations and only adapt arguments and results. Most answers
 * pass through posix, which turns an operation's code into 0 or -1 with errno. State shared with
 * the channel code is limited to errno and the file manager's data and index extensions.
 */
#include "core/byname.h"

#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/channel.h"
#include "core/fileops.h"
#include "core/filemngr.h"

namespace ovrin {

namespace {

constexpr int kDirWrite = 0x400;
// The same bits as kAnyRequest, listed singly so that they can be counted; a new request belongs
// in both. 0x400 is in neither, as it may accompany a request.
constexpr int kRequests[] = {0x10, 0x20, 0x40, 0x100, 0x200, 0x800};
constexpr int kAnyRequest = 0x10 | 0x20 | 0x40 | 0x100 | 0x200 | 0x800;

// One component file: the directory that holds it must be writable when asked (0x400), then
// access(2) with the low three bits.
bool accessible(CBString const& file, int mode) {
    if (mode & kDirWrite) {
        // The directory is what precedes the last slash: "/a/b.dat" gives "/a". With the slash at
        // 0, as in "/b.dat", that part would be empty, so "/" is tested instead.
        int slash = file.reversefind('/', file.length() - 1);
        CBString dir = slash > 0 ? file.midstr(0, slash) : CBString("/");
        if (::access(dir.c_str(), W_OK) != 0) return false;
    }
    // With the low bits all 0 this is F_OK, a plain existence test.
    return ::access(file.c_str(), mode & 7) == 0;
}

// 0 or -1, the POSIX way, from an operation's code.
int posix(int code) {
    // Success leaves errno as it was, so callers must look at the result first.
    if (code == 0) return 0;
    errno = code;
    return -1;
}

}  // namespace

int c_access(const char* name, int mode) {
    CFileInfo info;
    // t_Locate retries while the probe meets a lock, so this call may block; on failure it has
    // already set errno.
    if (t_Locate(info, name) != 0) return -1;
    int requests = 0;
    for (int bit : kRequests)
        if (mode & bit) ++requests;
    // 0x10 | 0x40 counts two and is refused, while 0x410 counts one.
    if (requests > 1) {
        errno = EINVAL;
        return -1;
    }
    int request = mode & kAnyRequest;

    CBString const& path = info.sLinuxName;
    CBString dataExt = FileMngr ? FileMngr->sDataExt : CBString(".dat");
    CBString indexExt = FileMngr ? FileMngr->sIndexExt : CBString(".idx");
    std::vector<CBString> files;
    int accepted = 0;
    switch (info.iOrg) {
    case ORG_PROGRAM:
    case ORG_STREAM:
        files = {path};
        accepted = 0x40;
        break;
    // accepted stays 0 here, so a request of any kind is refused.
    case ORG_KEYED:
    case ORG_RANDOM:
        files = {path + dataExt, path + indexExt};
        break;
    case ORG_INDEXED:
        files = {path + dataExt, path + indexExt};
        accepted = 0x10;
        break;
    case ORG_DIRECT:
        files = {path + ".dir"};
        accepted = 0x10;
        break;
    case ORG_FOLDER:
        files = {path};
        accepted = 0x100;
        break;
    case ORG_LIBRARY:
        files = {path};
        break;
    case ORG_ISAM:
        files = {path + dataExt, path + indexExt, path + ".dsc"};
        accepted = kAnyRequest;
        break;
    case ORG_SQLKEYED:
    case ORG_SQLDIRECT:
        files = {path + ".cad"};
        accepted = 0x10;
        break;
    default:
        errno = E_NOTSUPPORTED;
        return -1;
    }
    // Files come before the request: a missing index file is reported with its own errno even when
    // the request does not fit either.
    for (CBString const& f : files)
        if (!accessible(f, mode)) return -1;
    if (request != 0 && (request & accepted) == 0) {
        errno = E_NOTSUPPORTED;
        return -1;
    }
    return 0;
}

int c_stat(const char* name, struct stat* buf) {
    CFileInfo info;
    if (t_Locate(info, name) != 0) return -1;
    if (buf) *buf = info.stStat;
    return 0;
}

int getfdate(const char* name, long* t) {
    struct stat st;
    if (t_stat(name, &st) != 0) return -1;
    if (t) *t = long(st.st_mtime);
    return 0;
}

int putfdate(const char* name, long t) {
    utimbuf times{time_t(t), time_t(t)};
    return t_Utime(name, &times) == 0 ? 0 : -1;
}

char* getfn(char* name) {
    // t_Locate also resolves consoles and printers, so other devices are turned away first.
    if (!name || t_Device(name) != DEV_DISK) return nullptr;
    CFileInfo info;
    if (t_Locate(info, name) != 0) return nullptr;
    // Written only after success; the extra byte is the terminator. A name found under the system
    // account can grow by the 7 characters of "system\".
    std::memcpy(name, info.sName.c_str(), info.sName.size() + 1);
    return name;
}

int fcopy(const char* from, const char* to, int replace) {
    try {
        return posix(t_Copy(from, to, replace != 0, false, nullptr, nullptr));
    } catch (int e) {
        return posix(e);
    }
}

int c_rename(const char* from, const char* to) {
    try {
        return posix(t_Rename(from, to));
    } catch (int e) {
        return posix(e);
    }
}

int c_unlink(const char* name) { return posix(t_Remove(name)); }
int c_remove(const char* name) { return posix(t_Remove(name)); }
int c_mkdir(const char* name) { return posix(t_Mkdir(name)); }
int c_rmdir(const char* name) { return posix(t_Rmdir(name)); }
int c_chdir(const char* name) { return posix(t_Chdir(name)); }
int makelib(const char* name, int) { return t_Mklib(name); }
int fclear(const char* name) { return t_ClearFile(name); }

}  // namespace ovrin
