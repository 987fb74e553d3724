/*
 * Serves folders and libraries alike, both of them plain directories on disk, as free functions to
 * which a driver passes itself or a library flag. Open takes the names and organisation from a
 * CFileInfo and keeps the directory stream in pDir; each Read then turns one entry into a record
 * until the end, and Close releases the stream. Create, Rename and Erase need no open channel.
 * Open, Read and AllocBuffers throw errno values, while the others return them.
 */
#include "core/drivers/dirdriver.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/charset.h"
#include "core/drivers/stream.h"
#include "core/filemngr.h"
#include "core/init.h"
#include "core/library.h"
#include "core/names.h"

namespace ovrin::dirdriver {

namespace {

constexpr int kBufferSize = 4101;

bool endsWith(CBString const& s, char const* tail) {
    size_t n = std::strlen(tail);
    return s.size() >= n && std::memcmp(s.data() + s.size() - n, tail, n) == 0;
}

// Files that belong to another file of the directory (an index, a description, a lock).
bool isCompanion(CBString const& name) {
    if (name.size() < 4) return false;
    // The fixed extensions stand in as long as there is no file manager.
    CBString const& index = FileMngr ? FileMngr->sIndexExt : CBString(".idx");
    return endsWith(name, index.c_str()) || endsWith(name, ".dsc") || endsWith(name, ".lck");
}

bool isStorageExtension(CBString const& ext) {
    CBString const& data = FileMngr ? FileMngr->sDataExt : CBString(".dat");
    return ext == data || ext == ".dir" || ext == ".cad";
}

// A keyed, direct or SQL file is listed once, by its name without the storage extension. In a
// folder the extension is the last of at least two; in a library it follows the first '.'.
void cutExtension(CBString& name, bool library) {
    // With .dat as the data extension, a folder entry "a.b.dat" becomes "a.b" but "a.dat" stays
    // whole. In a library "a.dat" becomes "a", while "a.b.dat" stays, since its extension counts
    // as ".b.dat".
    int first = name.find('.');
    if (first < 0) return;
    int last = name.reversefind('.', name.length() - 1);
    int at = library ? first : last;
    if (!library && first == last) return;
    if (isStorageExtension(name.midstr(at, name.length() - at))) name.trunc(at);
}

char typeLetter(unsigned char t) {
    switch (t) {
    case DT_FIFO: return 'f';
    case DT_CHR: return 'c';
    case DT_DIR: return 'd';
    case DT_BLK: return 'b';
    case DT_REG: return 'r';
    case DT_LNK: return 'l';
    case DT_SOCK: return 's';
    default: return '?';
    }
}

// The name as the record shows it: the system-form name of the entry's path, or for a
// directory outside the disks tree just the entry.
CBString shownName(OVFILE const* f, char const* raw, CBString const& name, bool library) {
    if (endsWith(f->sName, "@")) return library ? CBString(raw) : name;
    CBString path = t_strutf82ovrin(f->sLinuxName.udata(), f->sLinuxName.size());
    path += '/';
    path += name;
    CBString shown = t_linux_fn_2_ovrin_fn(path.c_str(), library ? 2 : 1);
    if (!library) shown.findreplace("/./", "/");
    return shown;
}

}  // namespace

int Info(CFileInfo& info, CBString const& path, bool library) {
    info.bExists = false;
    struct stat lst;
    if (::stat(path.c_str(), &info.stStat) != 0) return errno;
    // stat follows a symbolic link and so describes the target; lstat is needed to see that the
    // path itself is a link.
    if (::lstat(path.c_str(), &lst) != 0) return errno;
    // A directory of the other kind is reported as missing: a library asked for as a folder gives
    // 2, the value of ENOENT, with bExists still false.
    if (!S_ISDIR(info.stStat.st_mode) || t_IsLibrary(path.c_str()) != library) {
        errno = ENOENT;
        return 2;
    }
    info.bExists = true;
    info.iOrg = library ? ORG_LIBRARY : ORG_FOLDER;
    info.iDriver = library ? DRV_LIBRARY : DRV_FOLDER;
    info.iOwner = t_OvrinUid(unsigned(info.stStat.st_uid));
    info.bSymlink = S_ISLNK(lst.st_mode);
    if (info.bSymlink) t_SetRealNames(info, path);
    return 0;
}

int Open(CStorage* self, OVFILE* f, CFileInfo const& info, int driver) {
    DIR* d = ::opendir(info.sLinuxName.c_str());
    if (!d) throw errno;
    f->pDir = d;
    f->bOpen = true;
    f->iDevice = DEV_DISK;
    f->iOrg = info.iOrg;
    f->iDriver = driver;
    f->sName = info.sName;
    f->sLinuxName = info.sLinuxName;
    try {
        self->AllocBuffers(f);
    } catch (...) {
        // The stream already belongs to f here, so it is closed before the error goes on;
        // otherwise the descriptor would leak.
        Close(f);
        f->bOpen = false;
        throw;
    }
    return 1;
}

size_t Read(void* buf, size_t size, size_t count, OVFILE* f, bool library) {
    auto* d = static_cast<DIR*>(f->pDir);
    if (!d) throw EBADF;
    size_t capacity;
    if (__builtin_mul_overflow(size, count, &capacity)) capacity = SIZE_MAX;
    auto* out = static_cast<unsigned char*>(buf);
    for (;;) {
        // readdir returns null both at the end and on an error. Clearing errno first is what tells
        // them apart.
        errno = 0;
        struct dirent* e = ::readdir(d);
        if (!e) {
            if (errno) throw errno;
            if (capacity > 0) out[0] = 0;
            f->iStatus = 1;
            f->bEor = true;
            f->iBytesRead = 0;
            return 0;
        }
        char const* raw = e->d_name;
        if (std::strcmp(raw, ".") == 0 || std::strcmp(raw, "..") == 0) continue;
        CBString name = t_strutf82ovrin(reinterpret_cast<unsigned char const*>(raw));
        // This has to precede the cut: a folder entry "x.lck.dat" is listed as "x.lck", and
        // testing it after the cut would drop it as a lock.
        if (isCompanion(name)) continue;
        cutExtension(name, library);
        CBString shown = shownName(f, raw, name, library);

        size_t n = shown.size();
        size_t head = n <= 255 ? 2 : 5;
        // A record is the name's header, the name and three bytes for the type. A 5-byte name
        // takes 2 + 5 + 3 = 10 bytes; a 300-byte name needs the long header and takes 5 + 300 + 3
        // = 308, its length stored low byte first as 44, 1, 0, 0.
        size_t total = head + n + 3;
        // Never written past the caller's buffer: an entry that cannot fit is reported, and the
        // next read goes on with the entry after it.
        if (total > capacity) throw ENAMETOOLONG;
        unsigned char* p = out;
        if (n <= 255) {
            *p++ = 4;
            *p++ = static_cast<unsigned char>(n);
        } else {
            *p++ = 5;
            for (int i = 0; i < 4; ++i) *p++ = static_cast<unsigned char>(uint32_t(n) >> (8 * i));
        }
        std::memcpy(p, shown.data(), n);
        p += n;
        *p++ = 4;
        *p++ = 1;
        *p = static_cast<unsigned char>(typeLetter(e->d_type));
        f->iStatus = 0;
        f->iBytesRead = int(total);
        return total;
    }
}

int Close(OVFILE* f) {
    if (f->pDir) {
        ::closedir(static_cast<DIR*>(f->pDir));
        f->pDir = nullptr;
    }
    return 1;
}

int Create(CStorage* self, CBString const& name) {
    CBString p;
    if (int e = self->LinuxPath(name, p)) return e;
    // The process's umask takes its bits off 0777.
    return ::mkdir(p.c_str(), 0777) == 0 ? 0 : errno;
}

int Rename(CStorage* self, CBString const& from, CBString const& to) {
    CBString a, b;
    if (int e = self->LinuxPath(from, a)) return e;
    if (int e = self->LinuxPath(to, b)) return e;
    return ::rename(a.c_str(), b.c_str()) == 0 ? 0 : errno;
}

int Erase(CStorage* self, CBString const& name) {
    CBString p;
    if (int e = self->LinuxPath(name, p)) return e;
    // rmdir refuses a directory that still has entries, so contents are not deleted along with it.
    return ::rmdir(p.c_str()) == 0 ? 0 : errno;
}

int AllocBuffers(OVFILE* f) {
    auto* buf = static_cast<unsigned char*>(std::calloc(kBufferSize, 1));
    if (!buf) throw ENOMEM;
    // Both pointers name one block, which must be freed once. With this size a long name may have
    // up to 4101 - 8 = 4093 bytes before Read throws ENAMETOOLONG.
    f->pBuffer = f->pData = buf;
    f->iRecLen = f->iDataLen = kBufferSize;
    return 1;
}

}  // namespace ovrin::dirdriver
