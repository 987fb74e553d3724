#include "core/located.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/scr.h"
#include "core/channel.h"
#include "core/drivers/cisam.h"
#include "core/drivers/tisam.h"
#include "core/filemngr.h"
#include "core/names.h"

namespace ovrin {

namespace {

// What a directory shows of a change to its entries or its rights.
struct Finger {
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    struct timespec mtime {};
    struct timespec ctime {};

    void From(struct stat const& st) {
        dev = st.st_dev;
        ino = st.st_ino;
        mode = st.st_mode;
        uid = st.st_uid;
        gid = st.st_gid;
        mtime = st.st_mtim;
        ctime = st.st_ctim;
    }
    bool operator==(Finger const& o) const {
        return dev == o.dev && ino == o.ino && mode == o.mode && uid == o.uid && gid == o.gid &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
               ctime.tv_nsec == o.ctime.tv_nsec;
    }
    // A change made in the same clock tick as the one this finger shows would leave both times
    // as they are: only a finger older than any tick is trusted. File systems that keep whole
    // seconds get two of them.
    bool Settled(struct timespec const& now) const {
        struct timespec const& last =
            mtime.tv_sec > ctime.tv_sec || (mtime.tv_sec == ctime.tv_sec && mtime.tv_nsec > ctime.tv_nsec) ? mtime
                                                                                                            : ctime;
        int64_t age = (int64_t(now.tv_sec) - int64_t(last.tv_sec)) * 1000000000 + (now.tv_nsec - last.tv_nsec);
        bool coarse = mtime.tv_nsec == 0 && ctime.tv_nsec == 0;
        return age > (coarse ? 2000000000LL : 100000000LL);
    }
};

struct Kept {
    // The key: everything the name's conversion reads besides the name.
    CBString name, pwd, account, master;
    CFileManager const* manager = nullptr;
    // The directories the answer depends on: the file's own and its drive's (whose right to be
    // read the conversion asks for).
    CBString dirs[2];
    int ndirs = 0;
    bool known = false;  // an answer is kept, good while the fingers are the same
    Finger fingers[2];
    CFileInfo info;
    CBString ovrinName, linuxName;
    int error = 0;
};

constexpr size_t kMaxKept = 64;
std::vector<Kept> g_kept;
size_t g_next = 0;  // the entry a new name replaces once the list is full

char const* Pwd() {
    char const* p = std::getenv("PWD");
    return p ? p : "";
}

// A name whose conversion reads nothing but the key: no account part (the account file), no
// library member (a look at the library's directory), no blank the probe would trim.
bool Keepable(char const* name) {
    if (!name || !*name) return false;
    size_t n = std::strlen(name);
    if (std::strchr(" \t\v\f\r\n", name[0]) || std::strchr(" \t\v\f\r\n", name[n - 1])) return false;
    if (std::strchr(name, '\\')) return false;
    char const* dot = std::strchr(name, '.');
    return !dot || !std::strchr(dot + 1, '.');
}

Kept* Find(char const* name, char const* pwd) {
    for (Kept& k : g_kept)
        if (k.manager == FileMngr && k.name == name && k.pwd == pwd &&
            k.account == scr.sAccount && k.master == scr.sMaster)
            return &k;
    return nullptr;
}

// The directories a probe's answer for path depends on; false for a path of no directory.
bool DirsOf(CBString const& path, CBString* dirs, int* n) {
    int slash = path.reversefind('/', path.length() - 1);
    if (slash <= 0) return false;
    dirs[0] = path.midstr(0, slash);
    *n = 1;
    std::string s = path.str();
    if (s.rfind("/home/", 0) == 0) {
        size_t a = s.find('/', 6);
        if (a != std::string::npos && s.compare(a, 7, "/disks/") == 0 && a + 8 < s.size() && s[a + 8] == '/') {
            CBString drive(s.substr(0, a + 8));
            if (!(drive == dirs[0])) dirs[(*n)++] = drive;
        }
    }
    return true;
}

bool Missing(CBString const& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// A name that is no regular file and no link stays so while its directory is unchanged.
bool NeverAFile(CBString const& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    return !S_ISLNK(st.st_mode) && !S_ISREG(st.st_mode);
}

// What the directories do not show: a link may lead elsewhere, and a description file that is
// there but cannot be read may become readable. Such files are probed every time.
bool Stable(CFileInfo const& info) {
    if (info.bSymlink || !FileMngr) return false;
    CBString const& p = info.sLinuxName;
    struct stat st;
    CBString index = p + FileMngr->sIndexExt;
    if (::lstat(index.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return NeverAFile(p) && NeverAFile(p + ".dir") && Missing(p + ".dsc");
}

// Looks at dir, or takes the look an earlier probe of the pass made; when tells the clock just
// before the look.
bool Look(CBString const& dir, CLocatePass* pass, Finger& f, struct timespec& when) {
    if (pass)
        for (int i = 0; i < pass->count; ++i)
            if (pass->dirs[i] == dir) {
                f.From(pass->seen[i]);
                when = pass->when[i];
                return true;
            }
    struct stat st;
    ::clock_gettime(CLOCK_REALTIME, &when);
    if (::stat(dir.c_str(), &st) != 0) return false;
    f.From(st);
    if (pass && pass->count < CLocatePass::kDirs) {
        int i = pass->count++;
        pass->dirs[i] = dir;
        pass->seen[i] = st;
        pass->when[i] = when;
    }
    return true;
}

// A probe fills only what it finds: it starts from an answer made new, so that nothing an
// earlier probe into the same answer found can show through. A kept answer replaces it whole.
void Blank(CFileInfo& info) {
    static CFileInfo const blank;
    info = blank;
}

}  // namespace

int t_LocateKept(CFileInfo& info, const char* name, bool& kept, CLocatePass* pass) {
    kept = false;
    if (!Keepable(name) || !FileMngr) {
        Blank(info);
        return t_Locate(info, name);
    }
    char const* pwd = pass && pass->pwd ? pass->pwd : Pwd();
    if (pass) pass->pwd = pwd;
    Kept* k = Find(name, pwd);
    Finger seen[2];
    struct timespec when[2] {};
    bool looked = false;
    if (k) {
        looked = true;
        for (int i = 0; i < k->ndirs && looked; ++i) looked = Look(k->dirs[i], pass, seen[i], when[i]);
        if (looked && k->known) {
            bool same = true;
            for (int i = 0; i < k->ndirs && same; ++i) same = seen[i] == k->fingers[i];
            if (same) {
                info = k->info;
                t_sOvrinFname = k->ovrinName;
                t_sLinuxFname = k->linuxName;
                errno = k->error;
                kept = true;
                return 0;
            }
        }
        k->known = false;
    }
    Blank(info);
    int rc = t_Locate(info, name);
    int error = errno;
    if (rc != 0 || !info.bExists || info.iDriver != DRV_TISAM || info.iOrg != ORG_KEYED) return rc;
    CBString dirs[2];
    int ndirs = 0;
    if (!DirsOf(info.sLinuxName, dirs, &ndirs)) return rc;
    if (!k) {
        // The first probe of a name only learns where its file lies: the directories are looked
        // at before the next probe, so that a change made meanwhile is seen.
        if (g_kept.size() < kMaxKept) {
            k = &g_kept.emplace_back();
        } else {
            k = &g_kept[g_next];
            g_next = (g_next + 1) % kMaxKept;
            *k = Kept();
        }
        k->name = name;
        k->pwd = pwd;
        k->account = scr.sAccount;
        k->master = scr.sMaster;
        k->manager = FileMngr;
        looked = false;
    }
    bool sameDirs = k->ndirs == ndirs;
    for (int i = 0; i < ndirs && sameDirs; ++i) sameDirs = k->dirs[i] == dirs[i];
    if (!sameDirs) {
        k->ndirs = ndirs;
        for (int i = 0; i < ndirs; ++i) k->dirs[i] = dirs[i];
        looked = false;
    }
    bool settled = looked;
    for (int i = 0; i < ndirs && settled; ++i) settled = seen[i].Settled(when[i]);
    if (settled && Stable(info)) {
        for (int i = 0; i < ndirs; ++i) k->fingers[i] = seen[i];
        k->info = info;
        k->ovrinName = t_sOvrinFname;
        k->linuxName = t_sLinuxFname;
        k->error = error;
        k->known = true;
    }
    errno = error;
    return rc;
}

bool t_OpenedAsFound(OVFILE const* f, CFileInfo const& found) {
    if (!f || !f->bOpen || f->iDriver != DRV_TISAM || f->iIsfd < 0) return false;
    // The driver's opening has just read the dictionary and the first index: they are not
    // asked of the library again.
    CCIsam const* driver = FileMngr ? FileMngr->pTIsam : nullptr;
    struct dictinfo d;
    struct keydesc k;
    if (!driver || !driver->OpenedShape(f, d, k)) return false;
    int keylen = 0;
    return d.di_nkeys >= 0 && CCIsam::KeyedShape(d, k, &keylen) == ORG_KEYED && keylen == found.iKeyLen &&
           d.di_recsize == found.iRecLen;
}

void t_ForgetLocated() {
    g_kept.clear();
    g_next = 0;
}

}  // namespace ovrin
