#include "base/session.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/shmobj.h"
#include "platform/bstring/cbstring.h"

namespace {

// Fixed-width text fields: at most n bytes of src, the rest NUL. A name that fills the field has
// no terminator of its own; the byte after the field (where the layout has one) supplies it.
void copyField(char* dst, size_t n, const char* src) {
    size_t len = strnlen(src, n);
    std::memcpy(dst, src, len);
    std::memset(dst + len, 0, n - len);
}

bool allDigits(const char* s) {
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// ---- The process tree -----------------------------------------------------------------------

const char* const kProcRoot = "/proc";

struct Proc {
    char comm[65];
    int pid;
    uid_t uid;
    std::vector<Proc*> children;
    Proc* parent;
};

std::vector<Proc*> procList;
std::unordered_map<int, Proc*> procIndex;

void freeTree() {
    for (Proc* p : procList) delete p;
    procList.clear();
    procIndex.clear();
}

Proc* findProc(int pid) {
    auto it = procIndex.find(pid);
    return it == procIndex.end() ? nullptr : it->second;
}

void setComm(Proc* p, const char* comm, size_t len) {
    if (len > 64) len = 64;
    std::memcpy(p->comm, comm, len);
    p->comm[len] = 0;
}

Proc* newProc(int pid, const char* comm, size_t len, uid_t uid) {
    Proc* p = new Proc{};
    setComm(p, comm, len);
    p->pid = pid;
    p->uid = uid;
    procList.push_back(p);
    procIndex[pid] = p;
    return p;
}

bool isAncestor(const Proc* a, const Proc* p) {
    for (; p; p = p->parent)
        if (p == a) return true;
    return false;
}

// Children stay ordered by command name, then by owner.
void addChild(Proc* parent, Proc* child) {
    auto pos = parent->children.begin();
    for (; pos != parent->children.end(); ++pos) {
        int c = std::strcmp(child->comm, (*pos)->comm);
        if (c < 0 || (c == 0 && child->uid < (*pos)->uid)) break;
    }
    parent->children.insert(pos, child);
    child->parent = parent;
}

void addProc(int pid, const char* comm, size_t len, uid_t uid, int ppid) {
    if (ppid == pid) ppid = 0;
    Proc* me = findProc(pid);
    if (me) {
        setComm(me, comm, len);
        me->uid = uid;
    } else {
        me = newProc(pid, comm, len, uid);
    }
    if (ppid == 0) return;
    Proc* parent = findProc(ppid);
    if (!parent) parent = newProc(ppid, "?", 1, 0);
    // Ids reused while /proc is walked could close a loop; such a process waits for process 1.
    if (isAncestor(me, parent)) return;
    addChild(parent, me);
}

// One process of /proc; false when it vanished or its stat line is not readable.
bool readOne(int pid) {
    char path[64];
    std::snprintf(path, sizeof path, "%s/%d/stat", kProcRoot, pid);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[8193];
    size_t got = 0;
    while (got < 8192) {
        ssize_t n = ::read(fd, buf + got, 8192 - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    buf[got] = 0;
    std::snprintf(path, sizeof path, "%s/%d", kProcRoot, pid);
    struct stat st;
    if (got == 0 || ::stat(path, &st) != 0) return false;
    const char* open = std::strchr(buf, '(');
    const char* close = std::strrchr(buf, ')');
    if (!open || !close || close < open) return false;
    int ppid = 0, pgrp = 0;
    if (std::sscanf(close + 1, " %*c %d %d", &ppid, &pgrp) != 2) return false;
    addProc(pid, open + 1, size_t(close - open - 1), st.st_uid, ppid);
    return true;
}

bool sameTree(const Proc* a, const Proc* b) {
    if (std::strcmp(a->comm, b->comm) != 0 || a->children.size() != b->children.size()) return false;
    for (size_t i = 0; i < a->children.size(); ++i)
        if (!sameTree(a->children[i], b->children[i])) return false;
    return true;
}

// Depth first; a sibling that repeats an earlier sibling's whole subtree is passed over.
void walkLast(const Proc* p, const Proc*& last) {
    if (p->comm[0]) last = p;
    const auto& ch = p->children;
    for (size_t i = 0; i < ch.size(); ++i) {
        bool repeat = false;
        for (size_t j = 0; j < i && !repeat; ++j) repeat = sameTree(ch[j], ch[i]);
        if (!repeat) walkLast(ch[i], last);
    }
}

// Session ids of the processes now running, and each process's session. A session lives while
// any of its processes does: its first process may end long before the others. Ended processes
// that wait to be reaped count as gone.
struct Sessions {
    bool bKnown = false;  // false when /proc could not be read, or shows only some processes
    std::unordered_map<int, int> sidOf;
    std::unordered_set<int> live;

    bool Alive(int sid) const {
        if (bKnown) return live.count(sid) != 0;
        return ::kill(sid, 0) == 0 || errno != ESRCH;
    }
    // The process runs and still belongs to the session.
    bool Member(int pid, int sid) const {
        if (!bKnown) return ::kill(pid, 0) == 0 || errno == EPERM;
        auto it = sidOf.find(pid);
        return it != sidOf.end() && it->second == sid;
    }
};

Sessions readSessions() {
    Sessions out;
    int e = errno;
    DIR* dir = ::opendir(kProcRoot);
    if (!dir) {
        errno = e;
        return out;
    }
    while (struct dirent* ent = ::readdir(dir)) {
        if (!allDigits(ent->d_name)) continue;
        long pid = std::strtol(ent->d_name, nullptr, 10);
        if (pid <= 0 || pid > INT32_MAX) continue;
        char path[64], buf[1024];
        std::snprintf(path, sizeof path, "%s/%ld/stat", kProcRoot, pid);
        int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf - 1)) < 0 && errno == EINTR) {
        }
        ::close(fd);
        if (n <= 0) continue;
        buf[n] = 0;
        const char* close = std::strrchr(buf, ')');
        char state = 0;
        int ppid = 0, pgrp = 0, sid = 0;
        if (!close || std::sscanf(close + 1, " %c %d %d %d", &state, &ppid, &pgrp, &sid) != 4) continue;
        if (state == 'Z' || state == 'X') continue;
        out.sidOf[int(pid)] = sid;
        if (sid > 0) out.live.insert(sid);
    }
    ::closedir(dir);
    // A /proc that hides other users' processes (process 1 among them) cannot tell that a
    // session has ended: then only the session leader's own existence counts.
    out.bKnown = out.sidOf.count(1) != 0;
    errno = e;
    return out;
}

}  // namespace

int read_proc() {
    freeTree();
    DIR* dir = ::opendir(kProcRoot);
    if (!dir) return 0;
    try {
        while (struct dirent* e = ::readdir(dir)) {
            if (!allDigits(e->d_name)) continue;
            long pid = std::strtol(e->d_name, nullptr, 10);
            if (pid > 0 && pid <= INT32_MAX) readOne(int(pid));
        }
        Proc* init = findProc(1);
        if (!init) init = newProc(1, "?", 1, 0);
        for (Proc* p : procList)
            if (p->pid >= 2 && !p->parent && !isAncestor(p, init)) addChild(init, p);
    } catch (std::bad_alloc const&) {
        // A library must not end its caller: report it and give no tree.
        std::perror("malloc");
        ::closedir(dir);
        freeTree();
        return 0;
    }
    ::closedir(dir);
    return 1;
}

int last_command(int sid, int& pid, char* name) {
    if (read_proc()) {
        if (const Proc* lead = findProc(sid)) {
            const Proc* last = nullptr;
            walkLast(lead, last);
            if (last) {
                pid = last->pid;
                copyField(name, 8, last->comm);
            }
        }
    }
    freeTree();
    return 1;
}

namespace ovrin {

namespace {

const char* const kName = "/ovrin-nucleus";
const char* const kPath = "/dev/shm/ovrin-nucleus";
constexpr size_t kSize = 64008;
constexpr int kMaxSlots = 999;
constexpr int kDefaultSlots = 64;
const char* const kSessionObjects[] = {"common", "environ", "stack", "files"};

// ---- The user's own folder in /dev/shm -------------------------------------------------------
//
// Any local user may put anything under a name in /dev/shm first, and it stays there. A session
// object whose usual name is held so goes into a folder of the user's own, "/dev/shm/ovrin-uUID"
// (mode 0700), under the same name; every later program of the user looks there first, and the
// writer takes away what is left there whenever it can write the usual name again. When that
// folder's name is held too, the folder is made under a
// name nobody can foresee, noted in the user's home folder (and handed to child programs in
// b_shmdir), where his later programs look.

const char* const kFolderNote = ".ovrin-shm";
const char* const kFolderVariable = "b_shmdir";
constexpr size_t kFreshDigits = 16;

// The folder this process found or made, once it has; checked again at every use.
std::string sFolder;

std::string usualFolder() { return "ovrin-u" + std::to_string(unsigned(::getuid())); }

// The usual name, a dot and random hexadecimal digits; empty when no random bytes can be had.
std::string freshName(const std::string& usual) {
    unsigned char bytes[kFreshDigits / 2];
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string();
    ssize_t got = ::read(fd, bytes, sizeof bytes);
    ::close(fd);
    if (got != ssize_t(sizeof bytes)) return std::string();
    std::string name = usual + ".";
    for (unsigned char b : bytes) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", unsigned(b));
        name += hex;
    }
    return name;
}

// Whether name is a fresh name of the user's folder: nothing else is taken from a note.
bool isFreshFolder(const std::string& name) {
    const std::string usual = usualFolder();
    if (name.size() != usual.size() + 1 + kFreshDigits || name.compare(0, usual.size(), usual) != 0 ||
        name[usual.size()] != '.')
        return false;
    for (size_t i = usual.size() + 1; i < name.size(); ++i)
        if (!std::strchr("0123456789abcdef", name[i])) return false;
    return true;
}

bool folderUsable(const std::string& folder) {
    int fd = t_ShmFolderOpen(folder.c_str());
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// The note's path in the user's home folder; empty when he has none.
std::string notePath() {
    const char* home = std::getenv("HOME");
    std::string dir = home && home[0] == '/' ? home : "";
    if (dir.empty()) {
        struct passwd pw, *res = nullptr;
        std::vector<char> buf(16384);
        if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir[0] == '/')
            dir = res->pw_dir;
    }
    if (dir.empty()) return dir;
    if (dir.back() != '/') dir += '/';
    return dir + kFolderNote;
}

// The folder name the note holds, when it is a file of the user's that only he may change.
std::string readNote() {
    std::string path = notePath();
    if (path.empty()) return path;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::string();
    struct stat st;
    char text[64];
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() && !(st.st_mode & 022) &&
        st.st_size < off_t(sizeof text))
        n = ::read(fd, text, sizeof text);
    ::close(fd);
    if (n <= 0) return std::string();
    std::string name(text, size_t(n));
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// Notes the folder's name in the user's home folder, whole or not at all; the error when not.
int writeNote(const std::string& folder) {
    std::string path = notePath();
    if (path.empty()) return ENOENT;
    std::string temp = freshName(path);
    if (temp.empty()) return EIO;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    std::string text = folder + "\n";
    int e = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) ? 0 : (errno ? errno : EIO);
    if (::close(fd) != 0 && !e) e = errno;
    if (!e && ::rename(temp.c_str(), path.c_str()) != 0) e = errno;
    if (e) ::unlink(temp.c_str());
    return e;
}

// What holds the folder's name, as the user is told it.
std::string folderHeldBy(const std::string& folder) {
    struct stat st;
    if (::lstat(("/dev/shm/" + folder).c_str(), &st) != 0) return std::strerror(errno);
    const char* kind = S_ISDIR(st.st_mode)   ? "a folder"
                       : S_ISLNK(st.st_mode) ? "a symbolic link"
                       : S_ISFIFO(st.st_mode) ? "a FIFO"
                                              : "a file";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    std::string owner = "uid " + std::to_string(unsigned(st.st_uid));
    struct passwd pw, *res = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(st.st_uid, &pw, buf.data(), buf.size(), &res) == 0 && res) owner = res->pw_name;
    return std::string(kind) + " of " + owner + ", mode " + mode;
}

// Makes the folder, the user's alone from the first moment.
bool makeFolder(const std::string& folder) {
    const std::string path = "/dev/shm/" + folder;
    mode_t old = ::umask(0);
    int r = ::mkdir(path.c_str(), 0700);
    ::umask(old);
    if (r != 0) return false;
    // A set-user-ID program makes it as its effective user: it is handed to the real one, whose
    // programs use it.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && (st.st_uid == ::getuid() || ::fchown(fd, ::getuid(), ::getgid()) == 0);
    ::close(fd);
    return ok && folderUsable(folder);
}

// The user's folder: empty when there is none (and make is false) or none could be made. made
// says whether this call made it.
std::string userFolder(bool make, bool& made) {
    made = false;
    if (!sFolder.empty() && folderUsable(sFolder)) return sFolder;
    const std::string usual = usualFolder();
    if (folderUsable(usual)) return sFolder = usual;
    bool held = errno != ENOENT;
    if (held) {
        const char* handed = std::getenv(kFolderVariable);
        for (const std::string& noted : {std::string(handed ? handed : ""), readNote()})
            if (isFreshFolder(noted) && folderUsable(noted)) {
                ::setenv(kFolderVariable, noted.c_str(), 1);
                return sFolder = noted;
            }
    }
    if (!make) return std::string();
    if (!held) {
        if (makeFolder(usual)) {
            made = true;
            return sFolder = usual;
        }
        // Made by another process meanwhile: the user's own, or another user's.
        if (folderUsable(usual)) return sFolder = usual;
    }
    for (int tries = 0; tries < 4; ++tries) {
        std::string fresh = freshName(usual);
        if (fresh.empty()) break;
        if (!makeFolder(fresh)) {
            if (errno == EEXIST) continue;
            break;
        }
        ::setenv(kFolderVariable, fresh.c_str(), 1);
        int e = writeNote(fresh);
        std::string where = e ? "this program's child programs only: " + notePath() + " not written, " +
                                    std::strerror(e)
                              : "noted in " + notePath();
        std::fprintf(stderr, "Shared memory folder /dev/shm/%s not used: %s; this user's objects go to /dev/shm/%s (%s)\n",
                     usual.c_str(), folderHeldBy(usual).c_str(), fresh.c_str(), where.c_str());
        made = true;
        return sFolder = fresh;
    }
    return std::string();
}

// The name of the object in the user's folder; empty when the user has no folder.
std::string folderObjectName(const std::string& folder, const std::string& usual) {
    return folder.empty() ? folder : "/" + folder + usual;
}

// Removes the session objects of the slot from every folder of a user in /dev/shm that this
// process may change (a user's own; all of them for root), and those that programs of an earlier
// build made under fresh names beside the usual ones.
void removeFolderObjects(int slot) {
    DIR* d = ::opendir("/dev/shm");
    if (!d) return;
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "ovrin-%03d-", slot);
    const size_t prefixLength = std::strlen(prefix);
    std::vector<std::string> folders, fresh;
    while (dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        if (std::strncmp(n, "ovrin-u", 7) == 0 && n[7] >= '0' && n[7] <= '9') folders.push_back(n);
        else if (std::strncmp(n, prefix, prefixLength) == 0 && std::strchr(n + prefixLength, '.')) fresh.push_back(n);
    }
    ::closedir(d);
    for (const std::string& f : folders) {
        int dir = ::open(("/dev/shm/" + f).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (dir < 0) continue;
        for (const char* kind : kSessionObjects)
            ::unlinkat(dir, (std::string(prefix) + kind).c_str(), 0);
        ::close(dir);
    }
    for (const std::string& f : fresh) ::unlink(("/dev/shm/" + f).c_str());
}

struct Slot {
    char cReserved[8];
    int32_t iSid;  // 0: free
    int32_t iPid;
    int32_t iPPid;
    int32_t iReserved;
    uint64_t ulClientIP;
    char sUser[8];
    char cUserEnd;
    char sProgram[8];
    char cProgramEnd;
    char sTty[14];
};
static_assert(sizeof(Slot) == 64);
static_assert(offsetof(Slot, iSid) == 8 && offsetof(Slot, ulClientIP) == 24);
static_assert(offsetof(Slot, sUser) == 32 && offsetof(Slot, sProgram) == 41 && offsetof(Slot, sTty) == 50);

int iOwnSlot = 0;
// The process that took the own slot: a child forked from it (a child task that goes on running
// the program) shares the slot number, for the session's objects, but the slot is not its to
// hand back.
pid_t iOwnPidTaker = 0;
CBString sCaller;
bool bCaller = false;
int iMaxPid = 0;
CUserStatus userStatus{};

// Said once in a process that may not open the table for want of the group's rights: it then
// runs as session 0, and the lock messages of every such process name that session.
void sayNotAllowed() {
    static bool said = false;
    if (said) return;
    said = true;
    int e = errno;
    struct stat st {};
    std::string group = "system";
    char mode[8] = "?";
    if (::stat(kPath, &st) == 0) {
        struct group gr, *res = nullptr;
        std::vector<char> buf(16384);
        group = ::getgrgid_r(st.st_gid, &gr, buf.data(), buf.size(), &res) == 0 && res && res->gr_name
                    ? std::string(res->gr_name)
                    : std::to_string(unsigned(st.st_gid));
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    }
    struct passwd pw, *who = nullptr;
    std::vector<char> buf(16384);
    std::string user = ::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &who) == 0 && who && who->pw_name
                           ? std::string(who->pw_name)
                           : std::to_string(unsigned(::geteuid()));
    std::fprintf(stderr,
                 "Session table %s not opened (%s): it is open to the group %s (mode %s), not to user %s; this "
                 "process runs as session 0\r\n",
                 kPath, std::strerror(e), group.c_str(), mode, user.c_str());
    errno = e;
}

int (*s_waitSeconds)() = nullptr;
bool (*s_waitStop)() = nullptr;

constexpr int kDefaultWait = 10;  // seconds, when the program sets no limit

double monotonicNow() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The exclusive lock of the table. Another process holds it only while it changes a slot, so the
// wait is tried again after pauses that grow from a tenth of a millisecond to 20 ms rather than
// in the kernel: a holder stopped or gone astray must not hold every program of the system for
// ever, and a program asked to end must not be kept here. false with errno EWOULDBLOCK at the
// limit, EINTR once stopped, and a line saying what was not done.
bool lockTable(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    int limit = s_waitSeconds ? s_waitSeconds() : 0;
    if (limit <= 0) limit = kDefaultWait;
    double begun = monotonicNow(), end = begun + limit;
    useconds_t pause = 100;
    for (;;) {
        // Not in the first second: another process changes a slot in far less, and a program
        // asked to stop still hands its slot back at its end.
        if (monotonicNow() - begun >= 1 && s_waitStop && s_waitStop()) {
            std::fprintf(stderr, "Session table %s not changed: the wait for its lock was ended by a stop request\r\n",
                         kPath);
            errno = EINTR;
            return false;
        }
        if (monotonicNow() >= end) {
            std::fprintf(stderr, "Session table %s not changed: another process held it locked for %d s\r\n", kPath,
                         limit);
            errno = EWOULDBLOCK;
            return false;
        }
        ::usleep(pause);
        if (pause < 20000) pause = pause * 2 < 20000 ? pause * 2 : 20000;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
    }
}

// One opening of the table for one operation. For writing, the exclusive flock serialises every
// change across processes; closing the descriptor releases it.
class Nucleus {
public:
    Nucleus() = default;
    Nucleus(Nucleus const&) = delete;
    Nucleus& operator=(Nucleus const&) = delete;
    ~Nucleus() {
        int e = errno;
        if (pBase) ::munmap(pBase, kSize);
        if (iFd >= 0) ::close(iFd);
        errno = e;
    }

    bool Open(bool write) {
        // Only a table made by the start-up program is used: one planted by another user would
        // let him rewrite every slot, and keep a writable mapping of it.
        const char* why = nullptr;
        iFd = t_ShmOpenTrusted(kName, write ? O_RDWR : O_RDONLY, &why, nullptr, true);
        if (iFd < 0) {
            if (why)
                std::fprintf(stderr, "Shared memory %s refused at %s:%d: %s\r", kPath, __FILE__, __LINE__, why);
            else if (errno == EACCES)
                sayNotAllowed();
            return false;
        }
        if (write && !lockTable(iFd)) return false;
        struct stat st;
        if (::fstat(iFd, &st) != 0) return false;
        // An object of another size is not a table: mapping it would fault past its end.
        if (st.st_size != off_t(kSize)) return invalid(__LINE__, EINVAL);
        void* p = ::mmap(nullptr, kSize, write ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, iFd, 0);
        if (p == MAP_FAILED) return invalid(__LINE__, errno);
        pBase = static_cast<unsigned char*>(p);
        int32_t n;
        std::memcpy(&n, pBase + 4, sizeof n);
        if (n < 1 || n > kMaxSlots) return invalid(__LINE__, EINVAL);
        iCount = n;
        iMaxPid = n;
        return true;
    }

    int Count() const { return iCount; }
    bool Valid(int slot) const { return slot >= 1 && slot <= iCount; }
    Slot& operator[](int slot) { return reinterpret_cast<Slot*>(pBase)[slot]; }

private:
    bool invalid(int line, int err) {
        std::fprintf(stderr, "Invalid shared memory %s at %s:%d, errno %d\r", kPath, __FILE__, line, err);
        errno = err;
        return false;
    }

    int iFd = -1;
    unsigned char* pBase = nullptr;
    int iCount = 0;
};

int slotCountSetting() {
    const char* v = std::getenv("b_maxpid");
    if (!v) return kDefaultSlots;
    int e = errno;
    errno = 0;
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    bool ok = end != v && errno == 0 && n >= 17 && n <= kMaxSlots;
    errno = e;
    return ok ? int(n) : kDefaultSlots;
}

// user, program and tty may each be null: a null user is left as it is, a null program or
// terminal clears that name.
void setSlot(Slot& s, const char* user, const char* program, const char* tty) {
    s.iSid = ::getsid(0);
    s.iPid = ::getpid();
    s.iPPid = ::getppid();
    if (user) {
        copyField(s.sUser, sizeof s.sUser, user);
        s.cUserEnd = 0;
    }
    if (program) {
        const char* base = std::strrchr(program, '/');
        copyField(s.sProgram, sizeof s.sProgram, base ? base + 1 : program);
    } else {
        std::memset(s.sProgram, 0, sizeof s.sProgram);
    }
    s.cProgramEnd = 0;
    if (tty) copyField(s.sTty, sizeof s.sTty, tty);
    else std::memset(s.sTty, 0, sizeof s.sTty);
}

void rememberCaller(Slot const& s) {
    char name[9] = {};
    std::memcpy(name, s.sProgram, 8);
    sCaller = name;
    bCaller = true;
}

void clearSlot(int slot, Slot& s) {
    char name[64];
    for (const char* kind : kSessionObjects) {
        std::snprintf(name, sizeof name, "/ovrin-%03d-%s", slot, kind);
        ::shm_unlink(name);
    }
    removeFolderObjects(slot);
    s.iSid = s.iPid = s.iPPid = 0;
    s.ulClientIP = 0;
    s.sUser[0] = s.sProgram[0] = s.sTty[0] = 0;
}

// The running program's name as the kernel knows it.
void refreshProgram(Slot& s) {
    char path[64], comm[80];
    std::snprintf(path, sizeof path, "/proc/%u/comm", unsigned(s.iPid));
    FILE* f = std::fopen(path, "re");
    if (!f) return;
    if (std::fgets(comm, sizeof comm, f)) {
        comm[std::strcspn(comm, "\n")] = 0;
        copyField(s.sProgram, sizeof s.sProgram, comm);
        s.cProgramEnd = 0;
    }
    std::fclose(f);
}

// The objects of a free slot are left-overs of an earlier session: they go before a new session
// takes the slot. One that cannot be removed and that a reader would trust (an object of root
// or "system") would be taken for the new session's own, so such a slot is not given out.
bool clearLeftovers(int slot) {
    char name[64];
    removeFolderObjects(slot);
    for (const char* kind : kSessionObjects) {
        std::snprintf(name, sizeof name, "/ovrin-%03d-%s", slot, kind);
        if (::shm_unlink(name) == 0 || errno == ENOENT) continue;
        int fd = t_ShmOpenTrusted(name, O_RDONLY, nullptr);
        if (fd >= 0) {
            ::close(fd);
            return false;
        }
    }
    return true;
}

int freeSlot(Nucleus& t, bool lowest) {
    int n = t.Count();
    int e = errno;
    for (int k = 0; k < n; ++k) {
        int i = lowest ? k + 1 : n - k;
        if (t[i].iSid == 0 && clearLeftovers(i)) {
            errno = e;
            return i;
        }
    }
    errno = e;
    return 0;
}

int claim(const char* user, const char* program, const char* tty, bool lowest) {
    Nucleus t;
    if (!t.Open(true)) return 0;
    int n = t.Count();
    int sid = ::getsid(0);
    int slot = 0;
    // A slot once held counts only while this session still holds it.
    if (t.Valid(iOwnSlot) && t[iOwnSlot].iSid == sid) {
        slot = iOwnSlot;
    } else {
        for (int i = 1; i <= n && !slot; ++i)
            if (t[i].iSid == sid) slot = i;
    }
    if (slot) {
        rememberCaller(t[slot]);
    } else {
        sCaller = "";
        bCaller = false;
        slot = freeSlot(t, lowest);
        if (!slot) {
            // A full table may hold slots of sessions that have ended without a clean-up since.
            Sessions now = readSessions();
            for (int i = 1; i <= n; ++i)
                if (t[i].iSid != 0 && !now.Alive(t[i].iSid)) clearSlot(i, t[i]);
            slot = freeSlot(t, lowest);
        }
    }
    iOwnSlot = slot;
    iOwnPidTaker = ::getpid();
    if (slot) setSlot(t[slot], user, program, tty);
    return slot;
}

// The own slot is written only while this session holds it: once another session has taken it
// (or it was freed), a late write would make it name the wrong session.
template <class F>
bool updateOwn(F const& work) {
    Nucleus t;
    if (!t.Open(true)) return false;
    if (!t.Valid(iOwnSlot)) {
        errno = EINVAL;
        return false;
    }
    if (t[iOwnSlot].iSid != ::getsid(0)) {
        errno = EPERM;
        return false;
    }
    work(t[iOwnSlot]);
    return true;
}

}  // namespace

void t_SetSessionWaitLimits(int (*seconds)(), bool (*stop)()) {
    s_waitSeconds = seconds;
    s_waitStop = stop;
}

bool t_PidInit() {
    // Always a new object: one found under the name may have been put there by anyone.
    int fd = t_ShmCreate(kName);
    if (fd < 0) return false;
    void* p = MAP_FAILED;
    auto fail = [&]() {
        int e = errno;
        if (p != MAP_FAILED) ::munmap(p, kSize);
        ::close(fd);
        ::shm_unlink(kName);
        errno = e;
        return false;
    };
    struct passwd pw, *res = nullptr;
    std::vector<char> buf(16384);
    int r = ::getpwnam_r("system", &pw, buf.data(), buf.size(), &res);
    if (r != 0 || !res) {
        errno = r ? r : ENOENT;
        return fail();
    }
    if (::fchown(fd, res->pw_uid, res->pw_gid) != 0 || ::fchmod(fd, 0660) != 0) return fail();
    if (!lockTable(fd)) return fail();
    struct stat st;
    if (::fstat(fd, &st) != 0) return fail();
    if (st.st_size != off_t(kSize) && ::ftruncate(fd, off_t(kSize)) != 0) return fail();
    p = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return fail();
    auto* base = static_cast<unsigned char*>(p);
    int32_t n = slotCountSetting();
    std::memcpy(base + 4, &n, sizeof n);
    std::memset(base + 8, 0, kSize - 8);
    iMaxPid = n;
    ::munmap(p, kSize);
    ::close(fd);
    return true;
}

int t_GetPid() { return iOwnSlot; }

namespace {

// The name every program of the session would look for.
std::string usualObjectName(const char* kind) {
    char name[64];
    if (iOwnSlot != 0) std::snprintf(name, sizeof name, "/ovrin-%03d-%s", iOwnSlot, kind);
    else std::snprintf(name, sizeof name, "/ovrin-000-u%u-%s", unsigned(::getuid()), kind);
    return name;
}

}  // namespace

std::string t_SessionObjectName(const char* kind) {
    std::string usual = usualObjectName(kind);
    // The writer leaves the object in the user's folder only while the usual name is not his to
    // write, and takes away the one there whenever it writes the usual name.
    bool made = false;
    std::string inFolder = folderObjectName(userFolder(false, made), usual);
    if (inFolder.empty()) return usual;
    int fd = t_ShmOpen(inFolder.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd >= 0) {
        ::close(fd);
        return inFolder;
    }
    // What another user put under the usual name was said when the folder was made: the
    // folder, holding nothing now, stands for it.
    struct stat st;
    if (::lstat(("/dev/shm" + usual).c_str(), &st) != 0) return usual;
    int sysUid = t_ShmSystemUid();
    bool users = st.st_uid == ::getuid() || st.st_uid == ::geteuid() || st.st_uid == 0 ||
                 (sysUid >= 0 && st.st_uid == uid_t(sysUid));
    return S_ISREG(st.st_mode) && users ? usual : inFolder;
}

int t_SessionObjectCreate(const char* kind, std::string& name, const char** why) {
    const std::string usual = usualObjectName(kind);
    name = usual;
    const char* held = nullptr;
    int fd = t_ShmCreate(usual.c_str(), &held);
    bool made = false;
    if (fd >= 0) {
        // One left in the folder while another user held the name would be read after this one.
        std::string inFolder = folderObjectName(userFolder(false, made), usual);
        if (!inFolder.empty()) t_ShmUnlink(inFolder.c_str());
        return fd;
    }
    if (why) *why = held;
    if (errno != EEXIST) return -1;
    // Something this program may not remove holds the name and stays there: the object goes
    // under the same name into the user's folder, where his later programs look. What holds the
    // name is never read or written.
    std::string inFolder = folderObjectName(userFolder(true, made), usual);
    if (inFolder.empty()) {
        errno = EEXIST;
        return -1;
    }
    fd = t_ShmCreate(inFolder.c_str());
    if (fd < 0) return -1;
    if (why) *why = nullptr;
    if (made)
        std::fprintf(stderr, "Shared memory %s: %s; this user's objects whose names others hold go to /dev/shm/%s\n",
                     usual.c_str(), held ? held : "something this user may not remove holds the name",
                     sFolder.c_str());
    name = inFolder;
    return fd;
}

bool t_SessionHoldsSlot() {
    if (iOwnSlot == 0) return false;
    Nucleus t;
    // Only a table that can be read tells that the slot went to another session.
    if (!t.Open(false)) return true;
    return t.Valid(iOwnSlot) && t[iOwnSlot].iSid == ::getsid(0);
}

int t_GetMaxPid() { return iMaxPid; }

int t_SetLowPid(char const* user, char const* program, char const* tty) { return claim(user, program, tty, true); }
int t_SetHighPid(char const* user, char const* program) { return claim(user, program, nullptr, false); }

int t_GetChildPid() {
    Nucleus t;
    if (!t.Open(true)) return 0;
    // The top slot stays for a process without a terminal.
    for (int i = t.Count() - 1; i >= 1; --i) {
        if (t[i].iSid == 0) {
            t[i].iSid = ::getsid(0);
            return i;
        }
    }
    return 0;
}

bool t_SetChildPid(int slot, char const* user, char const* program) {
    Nucleus t;
    if (!t.Open(true)) return false;
    if (!t.Valid(slot)) {
        errno = EINVAL;
        return false;
    }
    iOwnSlot = slot;
    iOwnPidTaker = ::getpid();
    // The name remembered before belongs to the parent's slot, not to this one.
    sCaller = "";
    bCaller = false;
    setSlot(t[slot], user, program, nullptr);
    return true;
}

bool t_SetProgram(char const* program) {
    return updateOwn([&](Slot& s) { setSlot(s, nullptr, program, nullptr); });
}

bool t_SetUser(char const* user) {
    return updateOwn([&](Slot& s) { setSlot(s, user, nullptr, nullptr); });
}

bool t_SetChildIP(unsigned long address) {
    return updateOwn([&](Slot& s) { s.ulClientIP = address; });
}

bool t_SetSid() {
    return updateOwn([](Slot& s) { s.iPid = ::getsid(0); });
}

bool t_RestoreCaller() {
    // A forked child's end leaves the slot to the process that took it, which still runs.
    if (iOwnSlot != 0 && iOwnPidTaker != ::getpid()) return true;
    return updateOwn([](Slot& s) {
        if (bCaller) setSlot(s, nullptr, sCaller.c_str(), nullptr);
        s.iPid = ::getppid();
    });
}

CUserStatus const* t_GetUserStatus(int slot) {
    Nucleus t;
    if (!t.Open(false)) return nullptr;
    if (!t.Valid(slot)) {
        errno = EINVAL;
        return nullptr;
    }
    Slot const& s = t[slot];
    if (s.iPid == 0) return nullptr;
    userStatus.iSid = s.iSid;
    userStatus.iPid = s.iPid;
    userStatus.iPPid = s.iPPid;
    copyField(userStatus.sUser, 8, s.sUser);
    userStatus.sUser[8] = 0;
    copyField(userStatus.sProgram, 8, s.sProgram);
    userStatus.sProgram[8] = 0;
    copyField(userStatus.sTty, 14, s.sTty);
    userStatus.sTty[14] = 0;
    return &userStatus;
}

int t_FindPid(int pid) {
    // Free slots hold process id 0: no process is found there.
    if (pid <= 0) return 0;
    Nucleus t;
    if (!t.Open(false)) return 0;
    for (int i = 1; i <= t.Count(); ++i)
        if (t[i].iPid == pid) return i;
    return 0;
}

bool t_FreePid(int slot) {
    Nucleus t;
    if (!t.Open(true)) return false;
    if (!t.Valid(slot)) {
        errno = EINVAL;
        return false;
    }
    // A slot reserved for a child task holds a session id before it holds a process id.
    Slot& s = t[slot];
    if (s.iPid != 0 || s.iSid != 0) clearSlot(slot, s);
    return true;
}

bool t_CleanPids() {
    Nucleus t;
    if (!t.Open(true)) return false;
    int e = errno;
    Sessions now = readSessions();
    for (int i = 1; i <= t.Count(); ++i) {
        Slot& s = t[i];
        if (s.iSid == 0) continue;
        if (!now.Alive(s.iSid)) {
            clearSlot(i, s);
        } else if (s.iPid != 0) {
            if (now.Member(s.iPid, s.iSid)) refreshProgram(s);
            else last_command(s.iSid, s.iPid, s.sProgram);
        }
    }
    errno = e;
    return true;
}

int t_CheckServer(char const* program, std::vector<CSession>& servers, std::vector<CSession>& clients) {
    Nucleus t;
    if (!program || !t.Open(false)) return 0;
    std::set<unsigned long> addresses;
    for (int i = 1; i <= t.Count(); ++i) {
        Slot const& s = t[i];
        char name[9] = {};
        std::memcpy(name, s.sProgram, 8);
        if (std::strcmp(name, program) != 0) continue;
        CSession one{s.iPid, static_cast<unsigned long>(s.ulClientIP)};
        if (s.iPPid == 1 || s.ulClientIP == 0) {
            servers.push_back(one);
        } else {
            clients.push_back(one);
            addresses.insert(one.ulClientIP);
        }
    }
    return int(addresses.size());
}

}  // namespace ovrin
