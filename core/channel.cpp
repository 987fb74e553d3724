#include "core/channel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/charset.h"
#include "base/scr.h"
#include "base/session.h"
#include "core/drivers/stream.h"
#include "core/errors.h"
#include "core/filemngr.h"
#include "core/init.h"
#include "core/keyed.h"
#include "core/library.h"
#include "core/names.h"
#include "core/sysquery.h"
#include "core/textutil.h"

namespace ovrin {

namespace {

constexpr int kLocked = 1023;
constexpr int kNoChannel = 1053;
const char* const kBlanks = " \t\v\f\r\n";

[[noreturn]] void failOn(OVFILE* f, int code) {
    f->iLastError = code;
    throw code;
}

double monotonicSeconds() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Whether the program has been asked to stop (core/keyed.h): a lock wait then ends with EINTR.
bool stopAsked() { return g_stopLockWaits && g_stopLockWaits(); }

// The probe retried every 500 ms while it meets a lock: up to the lock time-out, or for ever
// when the time-out is 0, and no longer once the program is asked to stop.
template <class Probe>
int waitingProbe(CFileInfo& info, const char* name, Probe probe) {
    CBString n(name ? name : "");
    n.trim(kBlanks);
    if (n.empty()) {
        errno = 1009;
        return 1009;
    }
    int timeout = FileMngr ? FileMngr->iLockTimeout : 0;
    double start = monotonicSeconds();
    for (;;) {
        int r = probe(info, n);
        if (r != kLocked) return r;
        if (!stopAsked()) ::usleep(500000);
        if (stopAsked()) {
            errno = EINTR;
            return EINTR;
        }
        if (timeout > 0 && long(monotonicSeconds() - start) >= timeout) {
            errno = kLocked;
            return kLocked;
        }
    }
}

// Nobody owns the name: record the owner a new file of that name gets. A name with an account
// part belongs to that account's user (the master account's for the session's own account),
// any other name to the caller.
int newFileOwner(CFileInfo& info, const char* name) {
    int saved = errno;
    int uid;
    if (const char* bs = std::strchr(name, '\\')) {
        CBString account(name, int(bs - name));
        if (account.caselessEqual(Ovrin->sAccount) || account.caselessEqual(Ovrin->sMaster)) account = Ovrin->sMaster;
        uid = t_LinuxUid(account.c_str());
        if (uid == -1) {
            errno = 1017;
            return 1017;
        }
    } else {
        uid = int(::getuid());
        if (uid == 0) uid = int(::geteuid());
    }
    info.stStat.st_uid = uid_t(uid);
    info.iOwner = t_OvrinUid(unsigned(uid));
    errno = saved;
    return 2;
}

// A driver's Info: its returned code, or the code it threw.
int askInfo(CStorage* d, CFileInfo& info) {
    CBString path = info.sLinuxName;
    try {
        return d->Info(info, path);
    } catch (int e) {
        errno = e;
        return e;
    }
}

// The organisation asked for against the one found; a library may be read as a folder and the
// other way round, random files and SQL direct tables open as direct files and SQL keyed tables
// as keyed files.
bool organisationAccepted(int want, int& org) {
    int found = org;
    if (found == 0) return false;
    if (want == 0 || want == found) return true;
    if (want == ORG_FOLDER && found == ORG_LIBRARY) {
        org = ORG_FOLDER;
        return true;
    }
    if (want == ORG_LIBRARY && found == ORG_FOLDER) {
        org = ORG_LIBRARY;
        return true;
    }
    if (want == ORG_DIRECT && (found == ORG_RANDOM || found == ORG_SQLDIRECT)) return true;
    if (want == ORG_KEYED && found == ORG_SQLKEYED) return true;
    return false;
}

bool organisationAccepted(int want, CFileInfo& probe) {
    int32_t org = probe.iOrg;
    bool ok = organisationAccepted(want, org);
    probe.iOrg = org;
    return ok;
}

int driverOpen(OVFILE* f, int kind, CFileInfo const& probe) {
    CStorage* d = FileMngr->Driver(kind);
    if (!d) failOn(f, ENODEV);
    f->iDriver = kind;
    int opened;
    try {
        opened = d->Open(f, probe);
    } catch (int e) {
        f->iLastError = e;
        throw;
    }
    // An open channel starts without an error: what the probes met on the way (a file not
    // found before it was created) is no error of the channel.
    if (opened && f->bOpen) f->iLastError = 0;
    return opened;
}

// The code of a disk file not found after every retry.
int notFoundCode() { return errno == EPERM || errno == EACCES ? EACCES : ENOENT; }

bool beginsWithSystem(CBString const& name) {
    return name.size() >= 7 && CBString(name.data(), 7).caselessEqual(CBString("system\\"));
}

}  // namespace

// ---------------------------------------------------------------- checks and accessors

OVFILE* t_CheckRange(int ch) {
    if (!FileMngr || ch < 0 || ch >= FileMngr->iChannels) throw kNoChannel;
    return &FileMngr->vFiles[size_t(ch)];
}

OVFILE* t_CheckOpen(int ch, int orgMask, t_FileAccess acc) {
    OVFILE* f = t_CheckRange(ch);
    if (!f->bOpen) failOn(f, EBADF);
    if ((int(acc) & f->iAccess) == 0) failOn(f, 1014);
    if (orgMask != 0 && (f->iOrg & orgMask) != f->iOrg) failOn(f, 1064);
    return f;
}

OVFILE* t_CheckFree(int ch) {
    OVFILE* f = t_CheckRange(ch);
    if (f->bOpen) failOn(f, 1019);
    return f;
}

OVFILE* t_GetFile(int ch) {
    OVFILE* f = t_CheckRange(ch);
    return f->bOpen ? f : nullptr;
}

OVFILE* t_GetFileChecked(int ch) { return t_CheckRange(ch); }

int t_GetFileNum(OVFILE* f) {
    if (!f || !FileMngr || FileMngr->vFiles.empty()) return -1;
    OVFILE* first = FileMngr->vFiles.data();
    if (f < first || f >= first + FileMngr->vFiles.size()) return -1;
    return int(f - first);
}

int t_NextFile() {
    if (FileMngr)
        for (int ch = 1; ch < FileMngr->iChannels; ++ch)
            if (!FileMngr->vFiles[size_t(ch)].bOpen) return ch;
    throw kNoChannel;
}

int t_LastFile() {
    if (FileMngr)
        for (int ch = FileMngr->iChannels - 1; ch >= 1; --ch)
            if (!FileMngr->vFiles[size_t(ch)].bOpen) return ch;
    throw kNoChannel;
}

int t_Eof(int ch) {
    OVFILE* f = t_CheckRange(ch);
    if (!f->bOpen) return 0;
    CStorage* d = FileMngr->Driver(f->iDriver);
    if (!d) throw E_NOTSUPPORTED;
    return d->Eof(f) ? 1 : 0;
}

int t_Seek(OVFILE* f, long off, int whence) {
    if (!f || f->iOrg != ORG_STREAM || !f->pFile) return -1;
    return std::fseek(f->pFile, off, whence);
}

long t_Tell(OVFILE* f) {
    if (!f || f->iOrg != ORG_STREAM || !f->pFile) return -1;
    return std::ftell(f->pFile);
}

long t_Length(OVFILE* f) {
    if (!f || f->iOrg != ORG_STREAM) return -1;
    return filelength(f->pFile);
}

long filelength(FILE* fp) {
    if (!fp) return -1;
    struct stat st;
    if (::fstat(::fileno(fp), &st) != 0) return -1;
    return long(st.st_size);
}

long filelength(OVFILE* f) { return f ? filelength(f->pFile) : -1; }

int t_Fields(OVFILE* f) {
    if (!f || !f->bOpen) {
        errno = EBADF;
        return -1;
    }
    return f->iItems;
}

int t_SpoolerReport(OVFILE* f) {
    if (!f || !f->bOpen) {
        errno = EBADF;
        return -1;
    }
    return f->iReport;
}

namespace {
// The process whose lock the last t_FLock met.
thread_local int lockHolder = 0;
}  // namespace

int t_TakeLockHolder() {
    int holder = lockHolder;
    lockHolder = 0;
    return holder;
}

int t_FLock(int fd, int op) {
    int kind = op & ~4;
    struct flock fl {};
    fl.l_type = short(kind == 2 ? F_WRLCK : kind == 8 ? F_UNLCK : F_RDLCK);
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    bool wait = !(op & 4) && !(FileMngr && FileMngr->iLockTimeout != 0);
    int r = ::fcntl(fd, wait ? F_SETLKW : F_SETLK, &fl);
    if (fl.l_type != F_UNLCK) lockHolder = 0;
    if (r == 0) return 0;
    if (errno == EAGAIN || errno == EACCES || errno == EDEADLK) {
        struct flock holder {};
        holder.l_type = fl.l_type;
        holder.l_whence = SEEK_SET;
        bool known = ::fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK;
        Ovrin->iLockPid = known ? t_FindPid(int(holder.l_pid)) : 0;
        lockHolder = known && holder.l_pid > 0 ? int(holder.l_pid) : 0;
        errno = kLocked;
    }
    return r;
}

int t_FLockWait(int fd, int op) {
    int timeout = FileMngr ? FileMngr->iLockTimeout : 0;
    // Without a time-out t_FLock itself blocks until the holder lets go, or a signal cuts the
    // wait short: another signal's is taken up again, a stop ends it.
    if (timeout == 0) {
        for (;;) {
            if (stopAsked()) {
                errno = EINTR;
                return -1;
            }
            if (t_FLock(fd, op & ~4) == 0) return 0;
            if (errno != EINTR) return -1;
        }
    }
    double start = monotonicSeconds();
    for (;;) {
        if (t_FLock(fd, op | 4) == 0) return 0;
        if (errno != kLocked) return -1;
        if (stopAsked()) {
            errno = EINTR;
            return -1;
        }
        if (monotonicSeconds() - start >= timeout) {
            errno = kLocked;
            return -1;
        }
        // A signal ends the pause early; a stop is seen at once.
        ::usleep(500000);
        if (stopAsked()) {
            errno = EINTR;
            return -1;
        }
    }
}

// ---------------------------------------------------------------- names and probing

t_DevType t_Device(const char* name) {
    std::string low = name ? name : "";
    for (char& c : low)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    size_t colon = low.rfind(':');
    std::string suffix = colon == std::string::npos ? low : low.substr(colon + 1);
    if (suffix.empty()) suffix = "s";
    if (strmatch(suffix.c_str(), "prt#*#")) return DEV_PRINTER;
    if (strmatch(suffix.c_str(), "com#*#")) return DEV_SERIAL;
    if (suffix == "tape" || strmatch(suffix.c_str(), "tape#*#")) return DEV_TAPE;
    if (low == "con" || low == "console") return DEV_CONSOLE;
    if (suffix.size() == 1 && (suffix[0] == '@' || (suffix[0] >= 'a' && suffix[0] <= 'z'))) return DEV_DISK;
    if (colon == std::string::npos) return DEV_DISK;
    return DEV_NONE;
}

int _t_Driver(CFileInfo& info, const char* name) {
    errno = 0;
    if (!name) name = "";
    t_DevType dev = t_Device(name);
    info.sName = name;
    CFileManager* fm = FileMngr;
    if (!fm) {
        errno = ENODEV;
        return ENODEV;
    }
    if (dev == DEV_DISK) {
        try {
            info.sLinuxName = fm->pStorage->File(name);
        } catch (int e) {
            errno = e;
            return e;
        }
        if (errno) return errno;
        // The described ISAM driver answers 1031 when no ISAM engine serves the name: the
        // folder and library drivers may still own it.
        static const int kOrder[] = {DRV_STREAM, DRV_DIRECT, DRV_CISAM, DRV_LIBRARY, DRV_FOLDER};
        // The library and folder drivers take only a folder at the very path the stream driver
        // has just looked at: when it found none there, asking them would look again in vain.
        bool folderThere = true;
        for (int kind : kOrder) {
            CStorage* d = fm->Driver(kind);
            if (!d) continue;
            if (!folderThere && (kind == DRV_LIBRARY || kind == DRV_FOLDER)) continue;
            int r = askInfo(d, info);
            if (r == 0) return 0;
            if (kind == DRV_STREAM && d == static_cast<CStorage*>(fm->pStream) && r == 2) folderThere = S_ISDIR(info.stStat.st_mode);
            if (r == 2 || (kind == DRV_CISAM && r == 1031)) continue;
            return r;
        }
        CStorage* sql = fm->Driver(DRV_SQL);
        if (sql && fm->pSql && t_SqlFlavour(*fm->pSql) != 0) {
            try {
                info.sLinuxName = sql->File(name);
            } catch (int e) {
                errno = e;
                return e;
            }
            int r = askInfo(sql, info);
            if (r != 2) return r;
        }
        return newFileOwner(info, name);
    }
    if (dev == DEV_CONSOLE || dev == DEV_PRINTER || dev == DEV_SERIAL) {
        info.sLinuxName = name;
        int kind = dev == DEV_CONSOLE ? DRV_CONSOLE : dev == DEV_PRINTER ? DRV_PRINTER : DRV_COM;
        CStorage* d = fm->Driver(kind);
        int r = d ? askInfo(d, info) : 2;
        if (r == 2) {
            errno = ENODEV;
            return ENODEV;
        }
        return r;
    }
    errno = ENODEV;
    return ENODEV;
}

int t_FInfo(CFileInfo& info, const char* name) {
    return waitingProbe(info, name, [](CFileInfo& i, CBString const& n) { return _t_Driver(i, n.c_str()); });
}

int _FileLocate(CFileInfo& info, CBString name) {
    int r = _t_Driver(info, name.c_str());
    if (r != 2) return r;
    int kept = 2;
    if (c_getuid() != 0 && name.find('\\') < 0) {
        kept = _t_Driver(info, ("system\\" + name).c_str());
        if (kept == 0) {
            errno = 0;
            return 0;
        }
    }
    if (name.character(0) != '/' && t_IsMemberName(name.c_str())) {
        CFileInfo before = info;
        if (_t_Driver(info, ("/" + name).c_str()) == 0) return 0;
        info = before;
        errno = ENOENT;
        return ENOENT;
    }
    errno = ENOENT;
    return kept;
}

int t_Locate(CFileInfo& info, const char* name) { return waitingProbe(info, name, _FileLocate); }

CBString t_Engine(const char* name) {
    if (t_Device(name) != DEV_DISK) return CBString();
    CFileInfo info;
    if (t_FInfo(info, name) != 0 || !info.bExists) return CBString();
    switch (info.iDriver) {
    case DRV_STREAM:
        return "stream";
    case DRV_DIRECT:
        return "direct";
    case DRV_TISAM:
    case DRV_CISAM:
        return "disam";
    case DRV_SQL:
        return info.iSql == 1 ? "mysql" : info.iSql == 2 ? "pgsql" : "sql";
    default:
        return CBString();
    }
}

// ---------------------------------------------------------------- opening and closing

namespace {

OVFILE* startChannel(int ch, t_FileAccess acc, int flags) {
    OVFILE* f = t_CheckFree(ch);
    f->Reset();
    uint32_t fl = uint32_t(flags);
    if ((fl & FL_NL_MASK) == 0) fl |= uint32_t(FileMngr->iNewLine);
    f->iFlags = (fl & ~uint32_t(FL_INCS_MASK)) | ((fl & FL_OUTCS_MASK) << 16);
    f->iAccess = acc;
    return f;
}

}  // namespace

int t_OpenFound(int ch, CFileInfo const& found, t_FileOrg org, t_FileAccess acc, int flags) {
    OVFILE* f = startChannel(ch, acc, flags);
    if (!found.bExists || found.sLinuxName.empty()) failOn(f, ENOENT);
    // The probe is copied only when the organisation it is taken as differs from the one found.
    int taken = found.iOrg;
    if (!organisationAccepted(org, taken)) failOn(f, 1064);
    if (taken == found.iOrg) return driverOpen(f, found.iDriver, found);
    CFileInfo probe = found;
    probe.iOrg = taken;
    return driverOpen(f, probe.iDriver, probe);
}

int t_Open(int ch, CBString name, t_DevType dev, t_FileOrg org, t_FileAccess acc, int flags) {
    OVFILE* f = startChannel(ch, acc, flags);

    if (org == ORG_FOLDER && name.size() > 0 && name[name.length() - 1] == '/') name.trunc(name.length() - 1);
    // Without a name (the name conversion drops blanks) there is nothing to probe: the current
    // directory must not be opened, or a file created, in its place.
    if (CBString(name).trim(kBlanks).empty()) failOn(f, 1009);

    if (org == ORG_PIPE) {
        CFileInfo probe;
        probe.iOrg = ORG_PIPE;
        probe.sName = probe.sLinuxName = t_strovrin2utf8(name.udata(), name.size());
        return driverOpen(f, DRV_PIPE, probe);
    }

    CFileInfo probe;
    int r = _t_Driver(probe, name.c_str());
    f->iLastError = r;
    if (r == kLocked) return 0;
    if (r == ENODEV || r == 1034 || r == ENFILE || r == EMFILE) failOn(f, r);
    // A file that is there but refuses the caller is no missing file: reading it must not fall
    // back to another tree's file of that name, nor be reported as not found. A stream opened
    // for writing still goes on, as a file may be writable without being readable.
    if (r == EACCES && !(org == ORG_STREAM && (acc & ACC_WRITE))) failOn(f, r);
    if (probe.sLinuxName.empty()) failOn(f, ENODEV);

    if (dev != DEV_DISK) {
        if (org != ORG_STREAM) failOn(f, 1064);
        // A device its driver refused (a serial port without its setting, say) is not opened.
        if (r != 0) failOn(f, r);
        return driverOpen(f, probe.iDriver, probe);
    }

    // Messages name the file as first converted, whatever the retries below convert.
    CBString savedLinux = t_sLinuxFname, savedOvrin = t_sOvrinFname;
    auto restoreNames = [&] {
        t_sLinuxFname = savedLinux;
        t_sOvrinFname = savedOvrin;
    };
    bool retried = false;
    auto openFound = [&]() -> int {
        if (!organisationAccepted(org, probe)) {
            if (retried) restoreNames();
            probe.iOrg = 0;
            failOn(f, 1064);
        }
        return driverOpen(f, probe.iDriver, probe);
    };

    if (r == 0) return openFound();
    if (org == ORG_STREAM && (acc & ACC_WRITE)) {
        probe.iOrg = ORG_STREAM;
        return driverOpen(f, DRV_STREAM, probe);
    }
    if (name.find('\\') >= 0) failOn(f, notFoundCode());
    if (name.character(0) != '/') {
        CBString cwd = t_Getcwd();
        if (cwd.empty()) cwd = "/:s";
        if (!(cwd == "/:s")) {
            retried = true;
            r = _t_Driver(probe, ("/" + name).c_str());
            f->iLastError = r;
            if (r == kLocked) return 0;
            if (r == 0) return openFound();
        }
    }
    if (c_getuid() != 0 && !beginsWithSystem(name)) {
        retried = true;
        r = _t_Driver(probe, ("system\\" + name).c_str());
        f->iLastError = r;
        if (r == kLocked) return 0;
        restoreNames();
        if (r == 0) return openFound();
        int code = notFoundCode();
        probe.sName = probe.sLinuxName = t_strovrin2utf8(name.udata(), name.size());
        failOn(f, code);
    }
    restoreNames();
    int code = notFoundCode();
    errno = code;
    failOn(f, code);
}

void t_Close(int ch) {
    if (!FileMngr || ch < 1 || ch >= FileMngr->iChannels) return;
    OVFILE& f = FileMngr->vFiles[size_t(ch)];
    if (!f.bOpen) return;
    int failed = 0;
    if (CStorage* d = FileMngr->Driver(f.iDriver)) {
        try {
            d->Close(&f);
        } catch (int e) {
            // The channel is given up all the same; only a print that never started or failed
            // is told, since its output would otherwise be taken for printed.
            if (e == E_PRINTFAILED) failed = e;
        }
    }
    std::free(f.pBuffer);
    f.Reset();
    if (failed) throw failed;
}

namespace {

// Closes the open channels from 1 up that pick takes; every one is closed before the first
// print that could not start is raised.
template <class Pick>
int closeEach(Pick pick) {
    int n = 0, failed = 0;
    for (int ch = 1; ch < FileMngr->iChannels; ++ch) {
        OVFILE const& f = FileMngr->vFiles[size_t(ch)];
        if (!f.bOpen || !pick(f)) continue;
        try {
            t_Close(ch);
        } catch (int e) {
            if (!failed) failed = e;
        }
        ++n;
    }
    if (failed) throw failed;
    return n;
}

}  // namespace

int t_CloseAll() {
    if (!FileMngr || FileMngr->iChannels < 2) return 0;
    return closeEach([](OVFILE const&) { return true; });
}

void t_ClosePrinters() {
    if (!FileMngr) return;
    closeEach([](OVFILE const& f) { return f.iDevice == DEV_PRINTER; });
}

}  // namespace ovrin
