#include "core/fileops.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/charset.h"
#include "core/channel.h"
#include "core/drivers/cisam.h"
#include "core/drivers/rfile.h"
#include "core/errors.h"
#include "core/filemngr.h"
#include "core/init.h"
#include "core/storage.h"
#include "core/sysquery.h"

namespace ovrin {

namespace {

constexpr int kLocked = 1023;
constexpr int kNoPrivilege = 1000;
constexpr int kBadLength = 502;
constexpr int kNoSql = 1043;

int fail(int code) {
    errno = code;
    return code;
}

// The result of an operation: 0, or the code, which is also left in errno.
int done(int code) {
    if (code != 0) errno = code;
    return code;
}

// A driver's result as a code: some operations (the base copy, the ISAM drivers' POSIX calls)
// answer -1 and leave the reason in errno.
int driverResult(int r) {
    if (r != -1) return r;
    return errno ? errno : EIO;
}

CStorage* driverOf(int kind) { return FileMngr ? FileMngr->Driver(kind) : nullptr; }

bool isSqlTable(CFileInfo const& info) { return info.iOrg == ORG_SQLKEYED || info.iOrg == ORG_SQLDIRECT; }

uid_t ownerOf(CFileInfo const& info) { return info.stStat.st_uid; }

// The effective user id raised to 0 for one operation on a file of another user, and set back
// to the real user id on every way out, a code thrown by a driver included.
class Privilege {
public:
    Privilege() = default;
    Privilege(Privilege const&) = delete;
    Privilege& operator=(Privilege const&) = delete;
    ~Privilege() {
        if (!bRaised || ::geteuid() == ::getuid()) return;
        // A process that could not give root back must not go on with it.
        if (::seteuid(::getuid()) != 0) std::abort();
    }

    // 0 to go on, else the code of the refusal. strict: the owner needs the level as well.
    int Enter(uid_t owner, bool strict) {
        uid_t real = ::getuid();
        if (real == 0 || (!strict && real == owner)) return 0;
        if (getpriv() <= 4) return kNoPrivilege;
        bRaised = true;
        if (::seteuid(0) != 0) return errno;
        return 0;
    }

private:
    bool bRaised = false;
};

// The first steps every operation on one name shares: a disk name, probed with waiting on
// locks. 0 to go on with the probe record, else the result. onLocked is the result for a name
// still locked after the lock time-out.
int probeName(CFileInfo& info, const char* name, int onLocked) {
    if (t_Device(name) != DEV_DISK) return fail(E_NOTSUPPORTED);
    int r = t_FInfo(info, name);
    if (r == kLocked) return fail(onLocked);
    if (info.sLinuxName.empty()) return fail(r);
    // Any other failure leaves the record without a file and without a known owner (an
    // account without a Linux user would hand a new file to root): the probe's code stands.
    if (r != 0 && r != 2) return fail(r);
    return 0;
}

// The group rule of removals: the file's group must be the caller's real group.
int groupRule(CFileInfo const& info) { return info.stStat.st_gid == ::getgid() ? 0 : EACCES; }

// After a rename or copy the target belongs to the user its name gave it. When that is the
// caller, a failing hand-over leaves the file as the driver made it and is no failure.
int handOverTarget(CFileInfo& to) {
    CStorage* d = driverOf(to.iDriver);
    if (!d) return 0;
    int r = driverResult(d->ChOwn(to.sLinuxName, unsigned(ownerOf(to))));
    return ::getuid() == ownerOf(to) ? 0 : r;
}

// Folders and libraries: made by their driver and given to the owner of their name.
int makeDirectory(const char* name, int org, int kind) {
    CFileInfo info;
    if (int r = probeName(info, name, EEXIST)) return r;
    if (info.bExists) return fail(EEXIST);
    Privilege priv;
    if (int r = priv.Enter(ownerOf(info), false)) return fail(r);
    CStorage* d = driverOf(kind);
    if (!d) return fail(E_NOTSUPPORTED);
    int r = driverResult(d->Create(CBString(name), org, 0, 0));
    info.iDriver = kind;
    if (r == 0 && ::getuid() != ownerOf(info)) r = driverResult(d->ChOwn(info.sLinuxName, unsigned(ownerOf(info))));
    return done(r);
}

// The probe of every t_Create form. A name another process holds locked exists: it is never
// made again.
int probeNew(CFileInfo& info, const char* name) { return probeName(info, name, EEXIST); }

// In served-files mode storehub opens files relative to the same directory as the process.
int tellService(CBString const& dir) {
    if (!FileMngr || !FileMngr->pRFile) return 0;
    try {
        if (int r = FileMngr->pRFile->Chdir(dir.c_str())) return fail(r);
    } catch (int code) {
        return fail(code);
    }
    return 0;
}

int setCurrentDirectory(CBString const& linuxPath, CBString const& pwd) {
    if (::chdir(linuxPath.c_str()) != 0) return fail(errno);
    if (::setenv("PWD", pwd.c_str(), 1) != 0) return fail(errno);
    return tellService(pwd);
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// ---------------------------------------------------------------- creating

int t_Create(const char* name, const char* fields, const char* index) {
    CFileInfo info;
    if (int r = probeNew(info, name)) return r;
    if (info.bExists && !isSqlTable(info)) return fail(EEXIST);
    Privilege priv;
    if (int r = priv.Enter(ownerOf(info), false)) return fail(r);
    CCIsam* isam = FileMngr ? FileMngr->pCIsam : nullptr;
    if (!isam) return fail(E_NOTSUPPORTED);
    int r = driverResult(isam->Create(CBString(name), CBString(fields), CBString(index)));
    info.iDriver = DRV_CISAM;
    if (r == 0) r = SetGroup(info);
    return done(r);
}

int t_Create(const char* name, t_FileOrg org) {
    CFileInfo info;
    if (int r = probeNew(info, name)) return r;
    if (info.bExists) return fail(EEXIST);
    if (org == ORG_FOLDER) return t_Mkdir(name);
    if (org == ORG_LIBRARY) return t_Mklib(name);
    return fail(E_NOTSUPPORTED);
}

int t_Create(const char* name, t_FileOrg org, const char* desc) {
    CFileInfo info;
    if (int r = probeNew(info, name)) return r;
    if (info.bExists) return fail(EEXIST);
    if (org == ORG_FOLDER) return t_Mkdir(name);
    if (org == ORG_LIBRARY) return t_Mklib(name);
    if (org != ORG_SQLKEYED && org != ORG_SQLDIRECT) return fail(E_NOTSUPPORTED);
    CStorage* sql = driverOf(DRV_SQL);
    if (!sql) return fail(kNoSql);
    return done(driverResult(sql->Create(info.sLinuxName, org, CBString(desc))));
}

int t_Create(const char* name, t_FileOrg org, int reclen, int keylen) {
    if (t_Device(name) != DEV_DISK) return fail(E_NOTSUPPORTED);
    // A record length below 0 is as wrong as one of 0, and says so with the same code.
    if (reclen <= 0) return fail(kBadLength);
    CFileInfo info;
    if (int r = probeNew(info, name)) return r;
    if (info.bExists) return fail(EEXIST);
    Privilege priv;
    if (int r = priv.Enter(ownerOf(info), false)) return fail(r);

    // Too large for the ISAM and direct formats: the same kind of file as an SQL table.
    int o = org;
    if (keylen > 250 || long(keylen) + long(reclen) + 1 > 32767) {
        if (o == ORG_KEYED) o = ORG_SQLKEYED;
        else if (o == ORG_DIRECT) o = ORG_SQLDIRECT;
    }
    int kind;
    CBString target(name);
    switch (o) {
    case ORG_DIRECT:
        kind = DRV_DIRECT;
        break;
    case ORG_KEYED:
        if (keylen <= 0) return fail(kBadLength);
        kind = DRV_TISAM;
        break;
    case ORG_RANDOM:
        // The record number takes the first 4 bytes of the record whatever the key length (0
        // included): a record that leaves no data after it is refused like a record length of 0.
        if (keylen < 0 || long(keylen) + long(reclen) < 5) return fail(kBadLength);
        kind = DRV_RANDOM;
        break;
    case ORG_SQLKEYED:
        if (keylen <= 0) return fail(kBadLength);
        kind = DRV_SQL;
        target = info.sLinuxName;
        break;
    case ORG_SQLDIRECT:
        kind = DRV_SQL;
        target = info.sLinuxName;
        break;
    default:
        return fail(E_NOTSUPPORTED);
    }
    CStorage* d = driverOf(kind);
    if (!d) return fail(kind == DRV_SQL ? kNoSql : E_NOTSUPPORTED);
    int r = driverResult(d->Create(target, o, reclen, keylen));
    info.iDriver = kind;
    if (r == 0) r = SetGroup(info);
    return done(r);
}

int t_Mkdir(const char* name) { return makeDirectory(name, ORG_FOLDER, DRV_FOLDER); }

int t_Mklib(const char* name) { return makeDirectory(name, ORG_LIBRARY, DRV_LIBRARY); }

int SetGroup(CFileInfo& info) {
    uid_t owner = ownerOf(info);
    if (::getuid() == owner) return 0;
    CStorage* d = driverOf(info.iDriver);
    if (!d) return E_NOTSUPPORTED;
    int r = driverResult(d->ChMod(info.sLinuxName, 0664));
    if (r == 0) r = driverResult(d->ChOwn(info.sLinuxName, unsigned(owner)));
    return r;
}

// ---------------------------------------------------------------- removing and clearing

int t_Rmdir(const char* name) {
    CFileInfo info;
    if (int r = probeName(info, name, kLocked)) return r;
    if (!info.bExists || info.iOrg != ORG_FOLDER) return fail(ENOENT);
    if (int r = groupRule(info)) return fail(r);
    Privilege priv;
    if (int r = priv.Enter(ownerOf(info), false)) return fail(r);
    CStorage* d = driverOf(DRV_FOLDER);
    if (!d) return fail(E_NOTSUPPORTED);
    return done(driverResult(d->Erase(CBString(name))));
}

int t_Remove(const char* name) {
    CFileInfo info;
    if (int r = probeName(info, name, kLocked)) return r;
    return t_RemoveFound(info, name);
}

int t_RemoveFound(CFileInfo const& info, const char* name) {
    if (!info.bExists) return fail(ENOENT);
    if (int r = groupRule(info)) return fail(r);
    Privilege priv;
    if (int r = priv.Enter(ownerOf(info), false)) return fail(r);
    CStorage* d = driverOf(info.iDriver);
    if (!d) return fail(E_NOTSUPPORTED);
    return done(driverResult(d->Erase(isSqlTable(info) ? info.sLinuxName : CBString(name))));
}

namespace {

std::string groupName(gid_t gid) {
    struct group gr, *res = nullptr;
    std::vector<char> buf(16384);
    if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &res) == 0 && res && res->gr_name) return res->gr_name;
    return std::to_string(unsigned(gid));
}

// The Linux files that removing the file of the probe takes away, as its driver's Erase does.
std::vector<std::string> filesOf(CFileInfo const& info) {
    std::string base = info.sLinuxName.c_str();
    switch (info.iDriver) {
    case DRV_TISAM:
    case DRV_CISAM:
        if (!FileMngr) break;
        return {base + FileMngr->sDataExt.c_str(), base + FileMngr->sIndexExt.c_str(), base + ".stp"};
    case DRV_DIRECT:
        return {base + ".dir", base + ".lck", base + ".stp"};
    default:
        break;
    }
    return {base};
}

}  // namespace

int t_UnlinkRule(std::string const& path, struct stat const& st, std::string& why) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat ds {};
    if (::stat(dir.c_str(), &ds) != 0 || ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        int code = errno;
        why = std::string(std::strerror(code)) + ": user " + t_UserName(::geteuid()) + " may not change the folder " + dir;
        if (code == EACCES) why += " (" + t_OwnerText(ds) + ")";
        return code;
    }
    uid_t me = ::geteuid();
    if ((ds.st_mode & S_ISVTX) && me != 0 && st.st_uid != me && ds.st_uid != me) {
        why = std::string(std::strerror(EPERM)) + " (a sticky folder: only " + t_UserName(st.st_uid) + " or " +
              t_UserName(ds.st_uid) + " may remove it)";
        return EPERM;
    }
    return 0;
}

std::string t_OwnerText(struct stat const& st) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    return "owner " + t_UserName(st.st_uid) + ", group " + groupName(st.st_gid) + ", mode " + mode;
}

std::string t_AccessRefusal(std::string const& path, int need) {
    auto refused = [](std::string const& at, int bits) {
        struct stat st {};
        if (::stat(at.c_str(), &st) != 0) return std::string();
        if (::faccessat(AT_FDCWD, at.c_str(), bits, AT_EACCESS) == 0 || errno != EACCES) return std::string();
        bool folder = S_ISDIR(st.st_mode);
        // The first right missing names what the user may not do.
        int missing = 0;
        for (int bit : {X_OK, R_OK, W_OK})
            if ((bits & bit) && ::faccessat(AT_FDCWD, at.c_str(), bit, AT_EACCESS) != 0) {
                missing = bit;
                break;
            }
        char const* what = folder ? "enter" : "run";
        if (missing == R_OK) what = "read";
        else if (missing == W_OK) what = folder ? "write in" : "write";
        return std::string(std::strerror(EACCES)) + ": user " + t_UserName(::geteuid()) + " may not " + what +
               (folder ? " the folder " : " the file ") + at + " (" + t_OwnerText(st) + ")";
    };
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string why = refused(path.substr(0, slash), X_OK);
        if (!why.empty()) return why;
    }
    return refused(path, need);
}

int t_RemoveCheck(const char* name, std::string* why, CFileInfo* found, bool hold) {
    std::string text;
    auto refuse = [&](int code, std::string const& file, struct stat const* st, std::string const& reason) {
        if (why) *why = file + (st ? " (" + t_OwnerText(*st) + ")" : std::string()) + ": " + reason;
        return fail(code);
    };
    CFileInfo own;
    CFileInfo& info = found ? *found : own;
    if (int r = probeName(info, name, kLocked)) {
        // A file that is there but cannot be probed (not readable to the caller, say) is named
        // as Linux knows it, with its owner and mode.
        std::string file = info.sLinuxName.length() ? info.sLinuxName.c_str() : name;
        bool known = info.sLinuxName.length() && info.stStat.st_mode != 0;
        return refuse(r, file, known ? &info.stStat : nullptr, r < 1000 ? std::strerror(r) : t_strerror(r).c_str());
    }
    if (!info.bExists) return 0;
    std::vector<std::string> files = filesOf(info);
    struct stat const& data = info.stStat;
    if (groupRule(info))
        return refuse(EACCES, files.front(), &data,
                      std::string(std::strerror(EACCES)) + ": a file is removed only by users of its group, and " +
                          t_UserName(::getuid()) + "'s group is " + groupName(::getgid()));
    Privilege priv;
    if (int r = priv.Enter(ownerOf(info), false)) {
        std::string reason = r == kNoPrivilege ? "another user's file is removed only from privilege level 5"
                                               : std::string(std::strerror(r)) +
                                                     ": another user's file is removed with root's rights, which this "
                                                     "program cannot take";
        return refuse(r, files.front(), &data, reason);
    }
    // An ISAM file that anyone has open is not erased: its users' writes would go to a file
    // without a name. Held, it stays so until it is erased: an opener meanwhile is refused as
    // by an exclusive one. A file the caller may not write cannot be held (the lock is a write
    // lock): it is only looked at.
    bool isam = info.iDriver == DRV_TISAM || info.iDriver == DRV_CISAM;
    bool held = false;
    if (isam) {
        char const* base = info.sLinuxName.c_str();
        int inuse = 0;
        if (hold && isholdout(base) == 0) held = true;
        else if (hold && iserrno == EFLOCKED) inuse = 1;
        else if (hold && iserrno != EACCES && iserrno != EPERM && iserrno != EROFS) {
            // The index name holds something the probe did not find there a moment ago.
            int code = iserrno < 500 ? iserrno : EINVAL;
            return refuse(code, files[1], nullptr, iserrno < 500 ? std::strerror(code) : "not a regular file");
        } else inuse = isinuse(base) == 1;
        if (inuse) return refuse(kLocked, files.front(), &data, "in use by another process");
    }
    // Each file as the removal would meet it, with the rights it would run with.
    for (std::string const& file : files) {
        // A file under a side-file name that was not made for this file stays where it is (the
        // removal leaves it, see t_UnlinkBeside), so it cannot stand in the removal's way.
        bool const lock = file.ends_with(".lck"), steps = file.ends_with(".stp");
        if ((lock || steps) && !t_BesideOurs(file.c_str(), lock ? std::string() : std::string(kStepFileMark))) continue;
        struct stat st {};
        int r = 0;
        if (::lstat(file.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;
            r = errno;
            text = std::strerror(r);
        } else if (S_ISDIR(st.st_mode)) {
            r = EISDIR;
            text = "a folder, not a file";
        } else {
            r = t_UnlinkRule(file, st, text);
        }
        if (!r) continue;
        if (held) isletgo(info.sLinuxName.c_str());
        return refuse(r, file, r == ENOENT || st.st_mode == 0 ? nullptr : &st, text);
    }
    return 0;
}

void t_RemoveLetGo() { isletgo(nullptr); }

int t_ClearFile(const char* name) {
    CFileInfo info;
    if (int r = probeName(info, name, kLocked)) return r;
    // Never a success for a file that is not there, whatever errno the probe left.
    if (!info.bExists) return fail(errno ? errno : ENOENT);
    Privilege priv;
    if (int r = priv.Enter(ownerOf(info), false)) return fail(r);
    CStorage* d = driverOf(info.iDriver);
    if (!d) return fail(E_NOTSUPPORTED);
    // An SQL table is found by its Linux name: its probe's sName is the table's name alone.
    int r = driverResult(d->Truncate(isSqlTable(info) ? info.sLinuxName : info.sName));
    if (r == 0 && ::getuid() != ownerOf(info)) r = driverResult(d->ChOwn(info.sLinuxName, unsigned(ownerOf(info))));
    return done(r);
}

// ---------------------------------------------------------------- renaming and copying

int CheckCopyRename(CFileInfo& from, CFileInfo& to, const char* fromName, const char* toName,
                    bool targetMayExist) {
    if (t_Device(fromName) != DEV_DISK || t_Device(toName) != DEV_DISK) return fail(E_NOTSUPPORTED);
    int r = t_FInfo(from, fromName);
    if (r == kLocked) return fail(kLocked);
    if (from.sLinuxName.empty()) return fail(r);
    if (!from.bExists) return fail(r == 0 ? ENOENT : r);
    r = t_FInfo(to, toName);
    if (r == kLocked) return fail(kLocked);
    if (to.sLinuxName.empty()) return fail(r);
    // Without a known owner the target would go to root.
    if (r != 0 && r != 2) return fail(r);
    if (to.bExists && !targetMayExist) return fail(EEXIST);
    return 0;
}

int t_Rename(const char* from, const char* to) {
    CFileInfo src, dst;
    if (int r = CheckCopyRename(src, dst, from, to, false)) return r;
    Privilege priv;
    if (int r = priv.Enter(ownerOf(dst), false)) return fail(r);
    CStorage* d = driverOf(src.iDriver);
    if (!d) return fail(E_NOTSUPPORTED);
    int r = isSqlTable(src) ? d->Rename(src.sLinuxName, dst.sLinuxName) : d->Rename(CBString(from), CBString(to));
    r = driverResult(r);
    if (r != 0) return done(r);
    dst.iOrg = src.iOrg;
    dst.iDriver = src.iDriver;
    return done(handOverTarget(dst));
}

int t_Copy(const char* from, const char* to, bool replace, bool keep, const char* fromKey, const char* toKey) {
    CBString first(fromKey), last(toKey);
    bool mayExist = replace || keep || !first.empty() || !last.empty();
    CFileInfo src, dst;
    if (int r = CheckCopyRename(src, dst, from, to, mayExist)) return r;
    Privilege priv;
    if (int r = priv.Enter(ownerOf(dst), false)) return fail(r);
    if (replace && dst.bExists) {
        CStorage* t = driverOf(dst.iDriver);
        if (!t) return fail(E_NOTSUPPORTED);
        int r = driverResult(t->Erase(isSqlTable(dst) ? dst.sLinuxName : CBString(to)));
        if (r != 0) return done(r);
    }
    CStorage* d = driverOf(src.iDriver);
    if (!d) return fail(E_NOTSUPPORTED);
    int r = isSqlTable(src) ? d->Copy(src.sLinuxName, dst.sLinuxName, first, last)
                            : d->Copy(CBString(from), CBString(to), first, last);
    r = driverResult(r);
    if (r != 0) return done(r);
    dst.iOrg = src.iOrg;
    dst.iDriver = src.iDriver;
    return done(handOverTarget(dst));
}

// ---------------------------------------------------------------- owner, protection, access, times

int t_Chown(const char* name, unsigned uid) {
    int linuxUid = t_LinuxUid(uid);
    if (linuxUid == -1) return fail(1017);
    CFileInfo info;
    if (int r = probeName(info, name, kLocked)) return r;
    if (!info.bExists) return fail(ENOENT);
    if (ownerOf(info) == uid_t(linuxUid)) return 0;
    Privilege priv;
    if (int r = priv.Enter(ownerOf(info), true)) return fail(r);
    CStorage* d = driverOf(info.iDriver);
    if (!d) return fail(E_NOTSUPPORTED);
    return done(driverResult(d->ChOwn(info.sLinuxName, unsigned(linuxUid))));
}

int t_Chprot(const char* name, int prot) {
    CFileInfo info;
    if (int r = probeName(info, name, kLocked)) return r;
    if (!info.bExists) return fail(ENOENT);
    unsigned m = unsigned(info.stStat.st_mode) & 07777u;
    if (prot & 0x01) m = (m & ~0407u) | 0370u;
    else m = (m & ~0007u) | 0770u;
    if (prot & 0x02) m &= ~0200u;
    if (prot & 0x04) m &= ~0110u;
    if (prot & 0x10) m &= ~0050u;
    if (prot & 0x20) m &= ~0020u;
    Privilege priv;
    if (int r = priv.Enter(ownerOf(info), true)) return fail(r);
    CStorage* d = driverOf(info.iDriver);
    if (!d) return fail(E_NOTSUPPORTED);
    return done(driverResult(d->ChMod(info.sLinuxName, m)));
}

int t_Access(const char* name, int mode) {
    CFileInfo info;
    if (int r = probeName(info, name, kLocked)) return r;
    if (!info.bExists) return fail(ENOENT);
    CStorage* d = driverOf(info.iDriver);
    if (!d) return fail(E_NOTSUPPORTED);
    return done(driverResult(d->Access(info.sLinuxName, mode)));
}

int t_Utime(const char* name, const utimbuf* times) {
    CFileInfo info;
    if (int r = probeName(info, name, kLocked)) return r;
    if (!info.bExists) return fail(ENOENT);
    CStorage* d = driverOf(info.iDriver);
    if (!d) return fail(E_NOTSUPPORTED);
    utimbuf copy{};
    if (times) copy = *times;
    return done(driverResult(d->Utime(info.sLinuxName, times ? &copy : nullptr)));
}

int t_stat(const char* name, struct stat* buf) {
    CFileInfo info;
    if (t_Locate(info, name) != 0) return -1;
    if (buf) *buf = info.stStat;
    return 0;
}

int t_fstat(int ch, struct stat* buf) {
    if (!FileMngr || ch < 0 || ch >= FileMngr->iChannels) {
        errno = EBADF;
        return -1;
    }
    OVFILE const& f = FileMngr->vFiles[size_t(ch)];
    if (!f.bOpen || f.sLinuxName.empty()) {
        errno = EBADF;
        return -1;
    }
    // By the Linux path the channel was opened on: the system-form name may mean another file
    // by now, after a change of the current directory.
    CBString path = t_strutf82ovrin(f.sLinuxName.udata(), f.sLinuxName.size()) + ":@";
    CFileInfo info;
    if (t_FInfo(info, path.c_str()) != 0) return -1;
    if (buf) *buf = info.stStat;
    return 0;
}

// ---------------------------------------------------------------- current directory

int t_Chdir(const char* name) {
    if (t_Device(name) != DEV_DISK) return fail(E_NOTSUPPORTED);
    CBString n(name);
    if (n == "/") n = "/:s";
    int len = n.length();
    if (len >= 2 && n[len - 2] == ':' && isLetter(n[len - 1])) return _Chdir(n);
    if (len >= 2 && n[len - 2] == ':' && n[len - 1] == '@') n.trunc(len - 2);
    CBString path = t_strovrin2utf8(n.udata(), n.size());
    if (::chdir(path.c_str()) != 0) return fail(errno);
    // PWD holds an absolute path: a relative name is taken as the directory it led to.
    CBString pwd = path;
    if (path.character(0) != '/') {
        char* cwd = ::getcwd(nullptr, 0);
        if (!cwd) return fail(errno);
        pwd = cwd;
        std::free(cwd);
    }
    if (::setenv("PWD", pwd.c_str(), 1) != 0) return fail(errno);
    return tellService(pwd);
}

int _Chdir(CBString& name) {
    if (name.character(0) != '.' && name.character(0) != '/') name = "./" + name;
    CFileInfo info;
    int r = t_FInfo(info, name.c_str());
    if (r == kLocked) return fail(kLocked);
    if (info.sLinuxName.empty()) return fail(r);
    if (!info.bExists || info.iOrg != ORG_FOLDER) return fail(ENOENT);
    // The "./" put in front stays in the converted path; PWD, read back as the current
    // directory's name, must not keep it.
    CBString pwd = info.sLinuxName;
    while (pwd.find("/./") >= 0) pwd.findreplace("/./", "/");
    return setCurrentDirectory(info.sLinuxName, pwd);
}

}  // namespace ovrin
