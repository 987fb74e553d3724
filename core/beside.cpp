#include "core/beside.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/drivers/openfiles.h"
#include "core/fileops.h"

namespace ovrin {

namespace {

constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
// The access control list of a file: its entries beyond the owner, group and other classes
// would give access the bits do not show.
constexpr char kAccessAcl[] = "system.posix_acl_access";

std::string Folder(char const* path) {
    std::string p = path;
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : p.substr(0, slash);
}

// Gives the file just made on fd (of status now) the data file's group and the bits beside it,
// and the data file's owner when the caller is root; entries of an access control list (a new
// file inherits them from a default list on the folder) go first, for with them the group's bits
// would be their mask. A group the caller cannot give leaves the group's bits out: they would go
// to whatever group the file has. A file found under the name is never given anything: anyone its
// bits let in may hold it open, whatever bits it gets later. Whether anything changed.
bool Fit(int fd, struct stat const& now, struct stat const& data) {
    bool changed = ::fremovexattr(fd, kAccessAcl) == 0;
    uid_t owner = ::geteuid() == 0 && now.st_uid != data.st_uid ? data.st_uid : uid_t(-1);
    bool grouped = now.st_gid == data.st_gid;
    bool given = false;
    if (owner != uid_t(-1) || !grouped) {
        grouped = ::fchown(fd, owner, data.st_gid) == 0;
        given = true;
    }
    mode_t want = t_BesideMode(data.st_mode);
    if (!grouped) want &= ~mode_t(S_IRWXG);
    // A change of owner or group may have taken the set-id bits away: the mode is set after it.
    if (changed || given || (now.st_mode & 07777) != want) {
        ::fchmod(fd, want);
        changed = true;
    }
    return changed || given;
}

// Writes the first bytes of a file just made.
bool Fill(int fd, std::string const& first) {
    size_t done = 0;
    while (done < first.size()) {
        ssize_t w = ::pwrite(fd, first.data() + done, first.size() - done, off_t(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += size_t(w);
    }
    return true;
}

constexpr char kMadeMark[4] = {'b', 'i', 't', 's'};

// Writes, at madeAt of the file just made on fd (nothing when it is -1), the bits it has now.
bool Record(int fd, off_t madeAt) {
    if (madeAt < 0) return true;
    struct stat now {};
    if (::fstat(fd, &now) != 0) return false;
    uint32_t const bits[2] = {uint32_t(now.st_mode & 07777), uint32_t(now.st_gid)};
    char rec[kBesideMadeSize];
    std::memcpy(rec, kMadeMark, 4);
    std::memcpy(rec + 4, bits, sizeof bits);
    return ::pwrite(fd, rec, sizeof rec, madeAt) == ssize_t(sizeof rec);
}

// A name of its own beside path for a file on its way there.
std::string TempName(char const* path, unsigned n) {
    return std::string(path) + "." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".new";
}

// A new file in the folder of path, with its group, bits and first bytes, not yet under path:
// unnamed, or (on a file system without unnamed files) under *temp, a name of its own made
// private to its maker until its bits are set. -1 with errno.
int Fresh(char const* path, struct stat const& data, std::string const& first, std::string* temp, off_t madeAt) {
    temp->clear();
    int fd = ::open(Folder(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
        for (unsigned n = 0; fd < 0 && n < 100; ++n) {
            *temp = TempName(path, n);
            fd = ::open(temp->c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, 0600);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) {
            temp->clear();
            return -1;
        }
    }
    struct stat now {};
    if (::fstat(fd, &now) == 0) Fit(fd, now, data);
    if (!Fill(fd, first) || !Record(fd, madeAt)) {
        int e = errno;
        ::close(fd);
        if (!temp->empty()) ::unlink(temp->c_str());
        temp->clear();
        errno = e;
        return -1;
    }
    return fd;
}

// Puts the new file (fd, under temp when it has a name) under path: linked, when the name must
// be free (EEXIST when it is not), else renamed over what is there. 0, or -1 with errno (ENOENT
// for an unnamed file where the system shows no /proc).
int Name(int fd, std::string const& temp, char const* path, bool replace) {
    int r = -1, e = 0;
    if (temp.empty()) {
        char proc[40];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        if (!replace) return ::linkat(AT_FDCWD, proc, AT_FDCWD, path, AT_SYMLINK_FOLLOW);
        // A name of its own first, then renamed over the old file's.
        for (unsigned n = 0; n < 100; ++n) {
            std::string const t = TempName(path, n);
            if (::linkat(AT_FDCWD, proc, AT_FDCWD, t.c_str(), AT_SYMLINK_FOLLOW) == 0) return Name(fd, t, path, true);
            if (errno != EEXIST) return -1;
        }
        errno = EEXIST;
        return -1;
    }
    r = replace ? ::rename(temp.c_str(), path) : ::link(temp.c_str(), path);
    e = errno;
    if (r != 0 || !replace) ::unlink(temp.c_str());
    errno = e;
    return r;
}

// Makes the file, unnamed until it has its group, bits and first bytes, then links it in under
// its name. -1 with errno (EEXIST: another process made it first, or something else is there).
int Make(char const* path, struct stat const& data, std::string const& first, off_t madeAt) {
    std::string temp;
    int fd = Fresh(path, data, first, &temp, madeAt);
    if (fd < 0) return -1;
    if (Name(fd, temp, path, false) == 0) return fd;
    int e = errno;
    if (e == ENOENT && temp.empty()) {
        // No /proc: made again under a name of its own.
        ::close(fd);
        fd = -1;
        for (unsigned n = 0; fd < 0 && n < 100; ++n) {
            temp = TempName(path, n);
            fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, 0600);
            if (fd < 0 && errno != EEXIST) return -1;
        }
        if (fd < 0) return -1;
        struct stat now {};
        if (::fstat(fd, &now) == 0) Fit(fd, now, data);
        if (Fill(fd, first) && Record(fd, madeAt) && Name(fd, temp, path, false) == 0) return fd;
        e = errno;
        ::unlink(temp.c_str());
    }
    ::close(fd);
    errno = e;
    return -1;
}

char const* Kind(mode_t mode) {
    switch (mode & S_IFMT) {
    case S_IFDIR: return "folder";
    case S_IFIFO: return "FIFO";
    case S_IFSOCK: return "socket";
    case S_IFCHR: return "character device";
    case S_IFBLK: return "block device";
    case S_IFLNK: return "symbolic link";
    default: return "file";
    }
}

}  // namespace

mode_t t_BesideMode(mode_t data) {
    mode_t mode = S_IRUSR | S_IWUSR;
    if (data & S_IWGRP) mode |= S_IRGRP | S_IWGRP;
    if (data & S_IWOTH) mode |= S_IROTH | S_IWOTH;
    return mode;
}

BesideFault t_BesideFault(struct stat const& st, struct stat const& data) {
    if (S_ISLNK(st.st_mode)) return BesideFault::kLink;
    if (!S_ISREG(st.st_mode)) return BesideFault::kKind;
    if (st.st_uid != data.st_uid && st.st_uid != 0) return BesideFault::kOwner;
    // Another name of the file is another use of it: a file of root's or the owner's that
    // someone who may write the folder linked here.
    if (st.st_nlink != 1) return BesideFault::kLinks;
    if (st.st_dev != data.st_dev) return BesideFault::kDevice;
    return BesideFault::kNone;
}

std::string t_UserName(uid_t uid) {
    struct passwd pw {}, *found = nullptr;
    std::vector<char> room(16384);
    if (::getpwuid_r(uid, &pw, room.data(), room.size(), &found) == 0 && found && found->pw_name) return found->pw_name;
    return "user " + std::to_string(uid);
}

std::string t_BesideWhy(BesideFault fault, struct stat const& st, struct stat const& data, char const* what) {
    switch (fault) {
    case BesideFault::kNone: break;
    case BesideFault::kLink:
    case BesideFault::kKind:
        return std::string("it is a ") + Kind(st.st_mode) + " of " + t_UserName(st.st_uid) +
               (fault == BesideFault::kKind ? ", not a regular file" : "");
    case BesideFault::kOwner:
        return "it belongs to " + t_UserName(st.st_uid) + ", not to " + t_UserName(data.st_uid) + ", who owns the " + what;
    case BesideFault::kLinks:
        return "it is a file of " + t_UserName(st.st_uid) + " with " + std::to_string(st.st_nlink) +
               " names (hard links), so another use";
    case BesideFault::kDevice: return std::string("it is not on the ") + what + "'s file system";
    }
    return std::string();
}

int t_OpenBeside(char const* path, struct stat const& data, int access, bool make, bool* made, struct stat* st,
                 std::string const& first, off_t madeAt) {
    if (made) *made = false;
    struct stat own {};
    if (!st) st = &own;
    // A file another process removes between two calls is made again; one another process
    // makes between them is opened.
    for (int tries = 0; tries < 3; ++tries) {
        bool making = false;
        int fd = ::open(path, access | kOpenFlags);
        if (fd < 0) {
            int const e = errno;
            if (e == ENOENT && make) {
                fd = Make(path, data, first, madeAt);
                if (fd < 0 && errno == EEXIST) continue;
                if (fd < 0) return -1;
                making = true;
            } else {
                // What did not open (a link, a folder, a socket, a file the caller may not
                // open) is refused as what it is, when it is no side file of the data file.
                if (e != ENOENT && ::lstat(path, st) == 0 && t_BesideFault(*st, data) != BesideFault::kNone) {
                    errno = EEXIST;
                } else {
                    errno = e;
                }
                return -1;
            }
        }
        if (::fstat(fd, st) != 0) {
            int e = errno;
            ::close(fd);
            errno = e;
            return -1;
        }
        if (!making && t_BesideFault(*st, data) != BesideFault::kNone) {
            ::close(fd);
            errno = EEXIST;
            return -1;
        }
        if (made) *made = making;
        return fd;
    }
    return -1;
}

int t_MakeBesideLocked(char const* path, struct stat const& data, std::string const& first) {
    std::string temp;
    int fd = Fresh(path, data, first, &temp, -1);
    if (fd < 0) return -1;
    // Nobody has it yet but under a name of its own for a moment, where none waits for it.
    int locked = 0;
    while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {}
    if (locked == 0 && Name(fd, temp, path, false) == 0) return fd;
    int const e = locked == 0 ? errno : EEXIST;
    if (locked != 0 && !temp.empty()) ::unlink(temp.c_str());
    ::close(fd);
    errno = e;
    return -1;
}

int t_ReplaceBeside(char const* path, struct stat const& data, std::string const& first, off_t madeAt) {
    std::string temp;
    int fd = Fresh(path, data, first, &temp, madeAt);
    if (fd < 0) return -1;
    if (Name(fd, temp, path, true) == 0) return fd;
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
}

bool t_BesideMadeWith(char const* bytes, size_t n, off_t madeAt, mode_t* mode, gid_t* gid) {
    if (madeAt < 0 || n < size_t(madeAt) + kBesideMadeSize || std::memcmp(bytes + madeAt, kMadeMark, 4) != 0)
        return false;
    uint32_t bits[2];
    std::memcpy(bits, bytes + madeAt + 4, sizeof bits);
    *mode = mode_t(bits[0]);
    *gid = gid_t(bits[1]);
    return true;
}

bool t_BesideWider(mode_t mode, gid_t gid, struct stat const& data, bool writes) {
    mode_t const want = t_BesideMode(data.st_mode);
    mode_t const bits = writes ? mode_t(S_IWUSR | S_IWGRP | S_IWOTH) : mode_t(0777);
    // The group's bits count for the data file's group only.
    return (mode & bits & ~want) != 0 || ((mode & bits & S_IRWXG) != 0 && gid != data.st_gid);
}

std::string t_WhoRemoves(char const* path, struct stat const& st) {
    std::string const dir = Folder(path);
    struct stat ds {};
    uid_t const me = ::geteuid();
    if (::stat(dir.c_str(), &ds) != 0) return std::string();
    bool const sticky = ds.st_mode & S_ISVTX;
    if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0 &&
        (!sticky || me == 0 || me == st.st_uid || me == ds.st_uid))
        return std::string();
    if (!sticky) return "only those who may write the folder " + dir + " may remove it";
    std::string who = t_UserName(st.st_uid);
    if (ds.st_uid != st.st_uid) who += (ds.st_uid == 0 ? " or " : ", ") + t_UserName(ds.st_uid);
    if (ds.st_uid != 0 && st.st_uid != 0) who += " or root";
    return "only " + who + " may remove it";
}

namespace {

// The file at path when it is one made beside a data file (see t_UnlinkBeside): its status, or
// st_ino 0.
struct stat OursBeside(char const* path, std::string const& mark) {
    struct stat st {};
    int fd = ::open(path, O_RDONLY | kOpenFlags);
    if (fd < 0) return st;
    std::string seen(mark.size(), '\0');
    bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                (mark.empty() ? st.st_size == 0 : ::pread(fd, seen.data(), seen.size(), 0) == ssize_t(seen.size()) && seen == mark);
    ::close(fd);
    if (!ours) st.st_ino = 0;
    return st;
}

}  // namespace

bool t_BesideOurs(char const* path, std::string const& mark) { return OursBeside(path, mark).st_ino != 0; }

void t_UnlinkBeside(char const* path, std::string const& mark) {
    struct stat st = OursBeside(path, mark), now {};
    if (st.st_ino != 0 && ::lstat(path, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) ::unlink(path);
}

std::string t_PlanFilePath(std::string const& data, uint64_t number) {
    char hex[24];
    std::snprintf(hex, sizeof hex, ".pln%016llx", static_cast<unsigned long long>(number));
    return data + hex;
}

std::string t_PlanFileMark(std::string const& data, uint64_t number) {
    constexpr size_t kRoom = 512 - 20;
    size_t slash = data.rfind('/');
    std::string name = data.substr(slash == std::string::npos ? 0 : slash + 1);
    std::string head(kPlanFileMark, 8);
    head.append(reinterpret_cast<char const*>(&number), sizeof number);
    uint32_t n = uint32_t(std::min<size_t>(name.size(), kRoom));
    head.append(reinterpret_cast<char const*>(&n), sizeof n);
    head.append(name, 0, n);
    return head;
}

std::vector<uint64_t> t_PlanFilesBeside(std::string const& data) {
    std::vector<uint64_t> found;
    size_t slash = data.rfind('/');
    std::string const folder = slash == std::string::npos ? "." : slash == 0 ? "/" : data.substr(0, slash);
    std::string const prefix = data.substr(slash == std::string::npos ? 0 : slash + 1) + ".pln";
    DIR* d = ::opendir(folder.c_str());
    if (!d) return found;
    while (struct dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name.size() != prefix.size() + 16 || !name.starts_with(prefix)) continue;
        uint64_t n = 0;
        bool hex = true;
        for (char c : name.substr(prefix.size())) {
            int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (v < 0) hex = false;
            n = (n << 4) | uint64_t(v < 0 ? 0 : v);
        }
        if (hex) found.push_back(n);
    }
    ::closedir(d);
    return found;
}

void t_UnlinkPlans(std::string const& data) {
    for (uint64_t n : t_PlanFilesBeside(data))
        t_UnlinkBeside(t_PlanFilePath(data, n).c_str(), t_PlanFileMark(data, n));
}

bool t_LinkFollowed(char const* path, struct stat const& link, std::string* why) {
    if (!S_ISLNK(link.st_mode)) return true;
    uid_t const me = ::geteuid();
    if (link.st_uid == me || link.st_uid == 0) return true;
    std::string const dir = Folder(path);
    struct stat ds {};
    if (::stat(dir.c_str(), &ds) != 0) return true;
    // A folder only its owner may write holds only links he, or root, put there.
    if (link.st_uid == ds.st_uid || !(ds.st_mode & (S_IWGRP | S_IWOTH))) return true;
    if (why) {
        std::string who = t_WhoRemoves(path, link);
        *why = std::string("file ") + path + " is a symbolic link of " + t_UserName(link.st_uid) +
               " in a folder others may write, where only links of the user, of root or of the folder's owner (" +
               t_UserName(ds.st_uid) + ") are followed: " + (who.empty() ? std::string("remove it") : who);
    }
    return false;
}

namespace {

// Whether users other than the caller and root may write the folder of status ds.
bool OthersWrite(struct stat const& ds) {
    uid_t const me = ::geteuid();
    return (ds.st_mode & (S_IWGRP | S_IWOTH)) || (ds.st_uid != me && ds.st_uid != 0);
}

// A symbolic link on the way to path's last name that may not be followed: false, with why.
bool WayFollowed(char const* path, std::string* why) {
    std::string const p = path;
    for (size_t slash = p.find('/', 1); slash != std::string::npos; slash = p.find('/', slash + 1)) {
        std::string const part = p.substr(0, slash);
        struct stat st {};
        if (::lstat(part.c_str(), &st) == 0 && !t_LinkFollowed(part.c_str(), st, why)) return false;
    }
    return true;
}

// Refuses a name: EACCES, with why telling it.
int Refuse(std::string* why, std::string const& text) {
    if (why) *why = text;
    errno = EACCES;
    return -1;
}

// What keeps the caller from writing the file of status st found under path, in a folder others
// may write: "a FIFO of ovuser2", ...; empty when nothing does.
std::string WriteFault(struct stat const& st) {
    uid_t const me = ::geteuid();
    if (S_ISREG(st.st_mode)) {
        if (st.st_uid != me) return "a file not " + t_UserName(me) + "'s";
        if (st.st_nlink != 1) return "a file with " + std::to_string(st.st_nlink) + " names (hard links)";
        return std::string();
    }
    if (st.st_uid != me && st.st_uid != 0) return std::string("a ") + Kind(st.st_mode) + " of " + t_UserName(st.st_uid);
    return std::string();
}

// The refusal of the file of status st at path (found, or named by the link of status link)
// for fault.
int RefuseFile(std::string* why, char const* path, struct stat const& st, struct stat const& link, std::string const& fault) {
    std::string const who = t_WhoRemoves(path, S_ISLNK(link.st_mode) ? link : st);
    return Refuse(why, std::string("file ") + path + " (" + t_OwnerText(st) + "): in a folder others may write, " + fault +
                           (S_ISREG(st.st_mode) ? " is neither emptied nor written" : " is not opened") + ": " +
                           (who.empty() ? std::string("remove it") : who) + ", or name another file");
}

}  // namespace

int t_OpenToWrite(char const* path, int flags, mode_t perm, std::string* why) {
    flags |= O_NOCTTY;
    std::string seen;
    if (!WayFollowed(path, &seen)) return Refuse(why, seen);
    struct stat ds {};
    if (::stat(Folder(path).c_str(), &ds) != 0 || !OthersWrite(ds)) return ::open(path, flags, perm);
    struct stat link {};
    bool const linked = ::lstat(path, &link) == 0 && S_ISLNK(link.st_mode);
    if (linked && !t_LinkFollowed(path, link, &seen)) return Refuse(why, seen);
    // Emptied only once the file is known to be the caller's; a FIFO without a reader, or a
    // device, never holds the open.
    int fd = ::open(path, (flags & ~O_TRUNC) | O_NONBLOCK | (linked ? 0 : O_NOFOLLOW), perm);
    if (fd < 0) {
        int const e = errno;
        struct stat st {};
        // A link put there since the look; another's FIFO or socket that would not open.
        if (e == ELOOP && !linked && ::lstat(path, &link) == 0 && !t_LinkFollowed(path, link, &seen))
            return Refuse(why, seen);
        if (e == ENXIO && ::stat(path, &st) == 0 && !WriteFault(st).empty())
            return RefuseFile(why, path, st, linked ? link : st, WriteFault(st));
        errno = e;
        return -1;
    }
    struct stat st {}, now {};
    std::string fault;
    if (::fstat(fd, &st) != 0) fault = std::string("a file whose status could not be read (") + std::strerror(errno) + ")";
    else if (linked && (::lstat(path, &now) != 0 || now.st_dev != link.st_dev || now.st_ino != link.st_ino))
        fault = "a link replaced while it was opened";
    else fault = WriteFault(st);
    if (!fault.empty()) {
        // Through the open files' table: a lock this process holds on the file through a channel
        // would go with a plain close.
        COpenFiles::Close(fd);
        return RefuseFile(why, path, st, linked ? link : st, fault);
    }
    if (((flags & O_TRUNC) && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) ||
        (!(flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)) {
        int const e = errno;
        COpenFiles::Close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

}  // namespace ovrin
