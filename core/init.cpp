#include "core/init.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/account.h"
#include "base/charset.h"
#include "base/scr.h"
#include "base/session.h"
#include "core/channel.h"
#include "core/command.h"
#include "core/errors.h"
#include "core/filemngr.h"
#include "core/names.h"
#include "wman/stack.h"
#include "wman/term.h"

namespace ovrin {

std::vector<CBString> t_asCmdargs;
int t_Argc = 0;
char** t_Argv = nullptr;

namespace {
int iArgc = 0;
bool bExitDone = false;

const char* shortProgramName() { return program_invocation_short_name ? program_invocation_short_name : ""; }

void addArg(std::string const& text, bool upper) {
    CBString e = t_strutf82ovrin(reinterpret_cast<unsigned char const*>(text.data()), text.size());
    if (iArgc == 0) t_strlwr(e.data());
    else if (upper) t_strupr(e.data());
    t_asCmdargs.push_back(e);
    ++iArgc;
}

// One argument string may give several entries: parentheses stand alone, a double-quoted part
// is one entry without case change.
void convertArg(const char* s) {
    while (*s) {
        if (*s == '"') {
            const char* e = std::strchr(s + 1, '"');
            std::string text = e ? std::string(s + 1, e) : std::string(s + 1);
            addArg(text, false);
            if (!e) return;
            s = e + 1;
            continue;
        }
        bool upper = !(*s == '-' || *s == '.' || *s == '/');
        std::string word;
        const char* p = s;
        for (; *p; ++p) {
            if (*p == '(' || *p == ')') {
                if (!word.empty()) addArg(word, upper);
                addArg(std::string(1, *p), false);
                break;
            }
            if (*p == '"') break;
            word += *p;
        }
        if (!*p) {
            if (!word.empty()) addArg(word, upper);
            return;
        }
        if (*p == '"') {
            if (!word.empty()) addArg(word, upper);
            s = p;
        } else {
            s = p + 1;
        }
    }
}

// An account name reaches paths under /home: it must be one path component.
bool safeAccountName(const char* n) {
    return n && *n && !std::strchr(n, '/') && !std::strstr(n, "..");
}

void mkdirIfMissing(const std::string& path, mode_t mode) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) ::mkdir(path.c_str(), mode);
}
}  // namespace

bool t_ExitDone() { return bExitDone; }

char const* t_GetVersion() { return "26.05.21"; }
char const* t_GetCopyright() { return "Ovrin run-time environment, version 26.05.21"; }

int t_PidAlloc() {
    int slot;
    int fd = ::open("/dev/tty", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        const char* tty = ::ttyname(0);
        slot = t_SetLowPid(scr.sAccount.c_str(), shortProgramName(), tty);
    } else {
        slot = t_SetHighPid(scr.sAccount.c_str(), nullptr);
    }
    if (t_GetUserStatus(slot) && std::strcmp(shortProgramName(), "printdrain") == 0)
        t_SetHighPid("sys/serv", shortProgramName());
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", slot > 999 || slot < 0 ? 0 : slot);
    if (::setenv("b_pid", buf, 1) != 0) throw 12;
    return 0;
}

void t_Attach() {
    const char* account = std::getenv("b_account");
    const char* master = std::getenv("b_master");
    if (!account || !master) return;
    if (!safeAccountName(account) || !safeAccountName(master)) {
        std::fprintf(stderr, "Ovrin: account name \"%s\" or master \"%s\" is not a valid name; no disks attached\n",
                     account, master);
        return;
    }
    std::string own = std::string("/home/") + account + "/disks";
    std::string mdisks = std::string("/home/") + master + "/disks";
    if (std::strcmp(account, master) != 0) {
        struct stat st;
        if (::lstat(own.c_str(), &st) != 0) (void)::symlink(mdisks.c_str(), own.c_str());
        return;
    }
    mkdirIfMissing(own, 0770);
    mkdirIfMissing(own + "/s", 0770);
    struct stat st;
    if (::stat("/mnt/ramdisk", &st) == 0 && S_ISDIR(st.st_mode)) {
        std::string ram = std::string("/mnt/ramdisk/") + master;
        mkdirIfMissing(ram, 0770);
        (void)::symlink(ram.c_str(), (mdisks + "/m").c_str());
    }
}

void t_LocaleInit() {
    if (scr.iLang == 0) std::setlocale(LC_TIME, "en_US.UTF-8");
    else if (scr.iLang == 2) std::setlocale(LC_TIME, "fr_FR.UTF-8");
}

int t_ArgsInit(int argc, char** argv) {
    iArgc = 0;
    t_Argc = argc;
    t_Argv = argv;
    for (int i = 0; i < argc && argv; ++i)
        if (argv[i]) convertArg(argv[i]);
    return int(t_asCmdargs.size());
}

int t_Init(int argc, char** argv, int backend, bool served) {
    std::setlocale(LC_CTYPE, "");
    if (!t_AccountInit()) {
        t_sOvrinFname = "system\\ovrin/config/account.ini:s";
        t_sLinuxFname = t_szAccountFile;
    }
    t_AccountEnv();
    t_ScrInit();
    t_PidAlloc();
    t_ScrGetEnv();
    t_CharsetInit();
    t_LocaleInit();
    t_StackLoad();
    t_Attach();
    FileMngr = new CFileManager(served);
    FileMngr->Init(served);
    TermInit(backend);
    std::atexit(t_Exit);
    return t_ArgsInit(argc, argv);
}

void t_Exit() {
    if (bExitDone) return;
    CBString unprinted;
    if (FileMngr) {
        try {
            FileMngr->Rollback();
        } catch (int) {
        }
        try {
            t_CloseAll();
        } catch (int code) {
            // A printer channel left open to the end whose print could not start: nobody is
            // left to tell but the user, once the screen is given back.
            unprinted = t_strerror(code);
        }
        delete FileMngr;
        FileMngr = nullptr;
    }
    TermExit();
    RTermExit();
    // Prints that the program's end cut short are told, then a print of the closes above that
    // failed, unless it is one of those.
    if (!t_sPrintsStopped.empty()) {
        CBString stopped = t_sPrintsStopped;
        t_PrintStoppedTold(unprinted);
        if (t_sPrintsStopped != stopped) unprinted = CBString();
        std::fputs(stopped.c_str(), stderr);
        t_sPrintsStopped = CBString();
    }
    if (!unprinted.empty()) std::fprintf(stderr, "%s\n", unprinted.c_str());
    t_AccountExit();
    t_RestoreCaller();
    t_SaveEnviron();
    t_CharsetExit();
    t_ScrExit();
    bExitDone = true;
}

void t_Terminate(int status) {
    t_Exit();
    std::exit(status);
}

int t_LinuxUid(unsigned int uid) {
    CAccount a;
    if (a.Find(uid) == -1) return -1;
    return t_LinuxUid(a.sName.c_str());
}

int t_OvrinUid(char const* name) {
    CAccount a;
    return name ? a.Find(name) : -1;
}

namespace {

// The login names of the owners the probes met, and the users of the accounts whose drives a
// search path passes. Every probe of a file names its owner's account, every step of a search
// path through another account's drives asks for that account's user, and the user database is
// read whole for each look-up; the names are kept while the user file stays the same file of the
// same size and time. Only names found are kept: a user that did not exist may come from another
// source of the name service at any time.
class UserNames {
public:
    // The user of a login name, or -1.
    int Uid(std::string const& name) {
        std::lock_guard<std::mutex> hold(lock_);
        Check();
        for (auto const& e : uids_)
            if (e.first == name) return e.second;
        struct passwd pw, *res = nullptr;
        char buf[16384];
        if (getpwnam_r(name.c_str(), &pw, buf, sizeof buf, &res) != 0 || !res) return -1;
        int uid = int(res->pw_uid);
        if (valid_) {
            if (uids_.size() >= 64) uids_.clear();
            uids_.emplace_back(name, uid);
        }
        return uid;
    }

    bool Find(unsigned uid, std::string& name) {
        std::lock_guard<std::mutex> hold(lock_);
        Check();
        for (auto const& e : names_)
            if (e.first == uid) {
                name = e.second;
                return true;
            }
        struct passwd pw, *res = nullptr;
        char buf[16384];
        if (getpwuid_r(uid_t(uid), &pw, buf, sizeof buf, &res) != 0 || !res) return false;
        name = res->pw_name;
        if (valid_) {
            if (names_.size() >= 64) names_.clear();
            names_.emplace_back(uid, name);
        }
        return true;
    }

private:
    void Check() {
        // Within a name scope the file is looked at once: its statement does not change it.
        thread_local unsigned checkedIn = 0;
        unsigned scope = t_NameScope();
        if (scope != 0 && checkedIn == scope) return;
        checkedIn = scope;
        struct stat st;
        bool valid = ::stat("/etc/passwd", &st) == 0;
        // Times are kept in clock ticks: a file changed within the last second could change
        // again without its time moving, so what it says is not kept yet.
        struct timespec now;
        if (valid && ::clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0)
            valid = now.tv_sec - 1 > st.st_mtim.tv_sec && now.tv_sec - 1 > st.st_ctim.tv_sec;
        if (!valid || !valid_ || st.st_dev != stat_.st_dev || st.st_ino != stat_.st_ino ||
            st.st_size != stat_.st_size || st.st_mtim.tv_sec != stat_.st_mtim.tv_sec ||
            st.st_mtim.tv_nsec != stat_.st_mtim.tv_nsec || st.st_ctim.tv_sec != stat_.st_ctim.tv_sec ||
            st.st_ctim.tv_nsec != stat_.st_ctim.tv_nsec) {
            names_.clear();
            uids_.clear();
        }
        valid_ = valid;
        if (valid) stat_ = st;
    }

    std::mutex lock_;
    bool valid_ = false;
    struct stat stat_ {};
    std::vector<std::pair<unsigned, std::string>> names_;
    std::vector<std::pair<std::string, int>> uids_;
};

UserNames& Users() {
    static UserNames& names = *new UserNames;
    return names;
}

}  // namespace

int t_LinuxUid(char const* name) {
    if (!name) return -1;
    std::string low = name;
    for (auto& c : low)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return Users().Uid(low);
}

int t_OvrinUid(unsigned int uid) {
    std::string name;
    if (!Users().Find(uid, name)) return -1;
    return t_OvrinUid(name.c_str());
}

}  // namespace ovrin
