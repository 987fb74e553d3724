#include "core/names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/account.h"
#include "base/charset.h"
#include "base/scr.h"
#include "core/init.h"
#include "core/library.h"
#include "core/textutil.h"

namespace ovrin {

CBString t_sOvrinFname;
CBString t_sLinuxFname;

namespace {

constexpr int E_NOACCOUNT = 1017;

CBString filtered(std::string s, char* (*filter)(char*)) {
    if (filter) filter(s.data());
    return CBString(std::move(s));
}

char* (*partFilter(int mode))(char*) {
    switch (mode) {
        case 0: return t_strfnsym;
        case 1: return t_strsrcfnsym;
        case 2: return t_strdstfnsym;
        default: return nullptr;
    }
}

// Cuts a name into its parts with a "." element between each two; a name ending in '.' ends with
// that element. Destination patterns keep one '=' of the first run in each part.
void pushParts(std::vector<CBString>& el, const std::string& name, int mode) {
    auto push = [&](std::string part) {
        if (mode == 2) {
            size_t eq = part.find('=');
            if (eq != std::string::npos) {
                size_t end = part.find_first_not_of('=', eq);
                if (end == std::string::npos) end = part.size();
                part.erase(eq + 1, end - eq - 1);
            }
        }
        el.emplace_back(std::move(part));
    };
    size_t i = 0;
    for (;;) {
        size_t dot = name.find('.', i);
        if (dot == std::string::npos) {
            if (i < name.size()) push(name.substr(i));
            break;
        }
        push(name.substr(i, dot - i));
        el.emplace_back(".");
        i = dot + 1;
        if (i == name.size()) break;
    }
}

bool isPathSep(const CBString& run) { return !run.empty() && run.nfindchr("/") < 0; }

// A plain account or master name: one path component that cannot leave /home.
bool plainAccount(const CBString& a) { return !a.empty() && a != "." && a.find('/') < 0 && a.find("..") < 0; }

// The master whose disks an account part names; false when it names no account.
bool masterOf(const CBString& account, CBString& master) {
    if (!plainAccount(account)) return false;
    CAccount acc;
    acc.Read(account.c_str());
    // An account is known from the account file, or as a user of the system (its own files).
    if (!acc.bFound && t_LinuxUid(account.c_str()) == -1) return false;
    if (!plainAccount(acc.sMaster)) return false;
    master = acc.sMaster;
    return true;
}

CBString utf8(const CBString& s) { return t_strovrin2utf8(s.udata(), s.size()); }

bool isDirectory(const CBString& path) {
    struct stat st;
    return ::stat(utf8(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// library.type.member inside an existing library directory: the library's name and type are
// cut to 8 characters and the member stands inside it, cut to 8.
void toMember(CBString& path) {
    std::vector<CBString> runs = parse(path.c_str(), "./");
    size_t n = runs.size();
    // Only a plain last component of three non-empty parts is a member name.
    if (n < 6 || runs[n - 2] != "." || runs[n - 4] != "." || !isPathSep(runs[n - 6])) return;
    CBString dir;
    for (size_t i = 0; i + 5 < n; ++i) dir += runs[i];
    dir += runs[n - 5].midstr(0, 8);
    dir += ".";
    dir += runs[n - 3].midstr(0, 8);
    if (isDirectory(dir)) path = dir + "/" + runs[n - 1].midstr(0, 8);
    errno = 0;
}

// Resolves "." and ".." runs. The first root bytes of the path are fixed: ".." stops there.
CBString resolveDots(const CBString& path, int root) {
    std::vector<CBString> runs = parse(path.c_str() + root, "/");
    size_t n = runs.size();
    for (size_t i = 0; i < n; ++i) {
        if (runs[i] != "." && runs[i] != "..") continue;
        bool up = runs[i] == "..";
        runs[i].clear();
        if (i + 1 < n) runs[i + 1].clear();
        if (!up) continue;
        for (size_t j = i; j-- > 1;) {
            if (runs[j] == "/") {
                runs[j].clear();
                runs[j - 1].clear();
                break;
            }
        }
    }
    CBString out = path.midstr(0, root);
    for (const auto& r : runs) out += r;
    return out;
}

CBString fail(int code) {
    errno = code;
    return CBString();
}

}  // namespace

std::vector<CBString> parsepath(char const* name, int mode) {
    try {
        std::string s = name ? name : "";
        std::vector<CBString> el(4);
        char drive = '*';
        size_t colon = s.rfind(':');
        if (colon != std::string::npos) {
            std::string after = s.substr(colon + 1);
            s.resize(colon);
            if (after.empty() || after == "*") {
                drive = '*';
            } else if (after.size() == 1 && std::isalpha(static_cast<unsigned char>(after[0]))) {
                drive = char(std::tolower(static_cast<unsigned char>(after[0])));
            } else {
                // A Linux path, taken as written.
                size_t slash = s.rfind('/');
                std::string file = s;
                if (slash != std::string::npos) {
                    el[2] = CBString(s.substr(0, slash));
                    el[3] = "/";
                    file = s.substr(slash + 1);
                }
                pushParts(el, file, mode);
                el.emplace_back(":");
                el.emplace_back("@");
                return el;
            }
        }
        size_t bs = s.find('\\');
        if (bs != std::string::npos) {
            el[0] = filtered(s.substr(0, bs), t_strfnsym);
            el[1] = "\\";
            s.erase(0, bs + 1);
        }
        size_t slash = s.rfind('/');
        std::string file = s;
        if (slash != std::string::npos) {
            el[2] = filtered(s.substr(0, slash), t_strfnsym);
            el[3] = "/";
            file = s.substr(slash + 1);
        }
        if (!file.empty()) {
            if (auto f = partFilter(mode)) f(file.data());
            pushParts(el, file, mode);
        }
        el.emplace_back(":");
        el.emplace_back(CBString(drive));
        return el;
    } catch (const std::bad_alloc&) {
        throw 12;
    }
}

namespace {

// What an open name scope of this thread has kept. Only successful answers are kept, so a name
// that failed is looked at again, and a failure still leaves the last good Linux path in place.
struct NameScope {
    int depth = 0;
    unsigned serial = 0;
    // The inputs every conversion reads besides its name; the kept answers hold only while
    // these stay as they were.
    bool hasPwd = false;
    std::string pwd;
    CBString account, master;
    struct Kept {
        CBString result, ovrinName, linuxName;
    };
    std::unordered_map<std::string, Kept> names;
    std::vector<std::pair<CBString, CBString>> masters;  // account part, its master
    std::vector<CBString> drives;                        // drive directories found readable

    void Clear() {
        names.clear();
        masters.clear();
        drives.clear();
    }
    // Drops what was kept when the working directory or the session's account changed.
    void Follow() {
        const char* p = std::getenv("PWD");
        if (hasPwd == (p != nullptr) && (!p || pwd == p) && account == scr.sAccount && master == scr.sMaster) return;
        Clear();
        hasPwd = p != nullptr;
        pwd = p ? p : "";
        account = scr.sAccount;
        master = scr.sMaster;
    }
};
thread_local NameScope nameScope;

bool scopeMasterOf(const CBString& account, CBString& master) {
    NameScope& k = nameScope;
    if (k.depth == 0) return masterOf(account, master);
    for (auto const& m : k.masters)
        if (m.first == account) {
            master = m.second;
            return true;
        }
    if (!masterOf(account, master)) return false;
    k.masters.emplace_back(account, master);
    return true;
}

bool driveReadable(const CBString& driveDir) {
    NameScope& k = nameScope;
    if (k.depth > 0)
        for (auto const& d : k.drives)
            if (d == driveDir) return true;
    if (::access(utf8(driveDir).c_str(), R_OK) != 0) return false;
    if (k.depth > 0) k.drives.push_back(driveDir);
    return true;
}

CBString convertName(char const* name) {
    errno = 0;
    const char* p = name ? name : "";
    while (*p == ' ' || *p == '\\') ++p;
    CBString rest(p);
    CBString s = rest;
    s.rtrim(" ");
    if (s.size() >= PATH_MAX) {
        t_sOvrinFname = s;
        t_sLinuxFname.clear();
        return fail(ENAMETOOLONG);
    }
    s.findreplace("//", "/");
    t_sOvrinFname = s;

    CBString path;
    int root = 0;  // the fixed head that ".." never climbs above
    if (rest.caselessEqual("nul") || rest.caselessEqual("null")) {
        path = "/dev/null";
    } else if (rest.caselessEqual("con") || rest.caselessEqual("console")) {
        path = "/dev/tty";
    } else {
        std::vector<CBString> el = parsepath(s.c_str(), 1);
        char drive = el.back()[0];
        if (drive == '@') {
            // Only '@' or a single other character after the colon marks a Linux path; a longer
            // code names no drive.
            if (s.length() - s.reversefind(':', s.length() - 1) != 2) return fail(ENODEV);
            path = s.midstr(0, s.length() - 2);
            path.findreplace("\\/", "\\");
            if (path.empty()) return fail(ENOENT);
        } else {
            CBString cwd = t_Getcwd();
            if (cwd.empty()) cwd = "/:s";
            char cwdDrive = cwd[cwd.length() - 1];
            CBString prefix;
            if (drive == '*') drive = cwdDrive;
            if (drive == cwdDrive && s[0] != '/') prefix = cwd.midstr(0, cwd.length() - 2);
            if (!el[0].empty()) prefix.clear();

            CBString master = scr.sMaster;
            if (!el[0].empty() && !(el[0].caselessEqual(scr.sAccount) && el[0].caselessEqual(scr.sMaster)))
                if (!scopeMasterOf(el[0], master)) return fail(E_NOACCOUNT);

            // The master's text up to any NUL, as a "%s" would write it.
            CBString driveDir = "/home/";
            driveDir += master.c_str();
            driveDir += "/disks/";
            driveDir += char(std::tolower(static_cast<unsigned char>(drive)));
            driveDir.findreplace("//", "/");
            if (!driveReadable(driveDir)) return fail(ENODEV);

            path = driveDir;
            // The directory part always starts below the drive directory.
            if (!prefix.empty() && prefix[0] != '/') path += '/';
            path += prefix;
            path += '/';
            for (size_t i = 2; i + 2 < el.size(); ++i) path += el[i];
            if (el.size() == 11) toMember(path);
            path.findreplace("\\/", "\\");
            root = driveDir.length();
        }
    }
    path.findreplace("//", "/");
    CBString result = path.find("..") >= 0 ? resolveDots(path, root) : path;
    t_sLinuxFname = path;
    if (result.size() >= PATH_MAX) return fail(ENAMETOOLONG);
    return result;
}

}  // namespace

CBString t_ovrin_fn_2_linux_fn(char const* name) {
    NameScope& k = nameScope;
    if (k.depth == 0) return convertName(name);
    k.Follow();
    std::string key = name ? name : "";
    auto it = k.names.find(key);
    if (it != k.names.end()) {
        t_sOvrinFname = it->second.ovrinName;
        t_sLinuxFname = it->second.linuxName;
        errno = 0;
        return it->second.result;
    }
    CBString result = convertName(name);
    if (errno == 0) {
        int saved = errno;
        k.names.emplace(std::move(key), NameScope::Kept{result, t_sOvrinFname, t_sLinuxFname});
        errno = saved;
    }
    return result;
}

CNameScope::CNameScope() {
    NameScope& k = nameScope;
    if (k.depth++ > 0) return;
    ++k.serial;
    if (k.serial == 0) ++k.serial;
    k.Clear();
    k.hasPwd = false;
    k.pwd.clear();
    k.account.clear();
    k.master.clear();
    k.Follow();
}

CNameScope::~CNameScope() {
    NameScope& k = nameScope;
    if (--k.depth > 0) return;
    k.Clear();
}

unsigned t_NameScope() { return nameScope.depth > 0 ? nameScope.serial : 0; }

CBString t_ovrin_fn_2_linux_fn_utf8(char const* name) { return utf8(t_ovrin_fn_2_linux_fn(name)); }

CBString t_linux_fn_2_ovrin_fn(char const* path, int mode) {
    CBString p(path);
    if (p == "/dev/null") return "NUL";
    if (p == "/dev/console" || p == "/dev/tty") return "CON";

    int slash = p.reversefind('/', p.length() - 1);
    CBString dir = slash < 0 ? p : p.midstr(0, slash + 1);
    CBString file = slash < 0 ? p : p.midstr(slash + 1, p.length());
    bool upper = false;
    for (unsigned char c : p.str()) upper = upper || std::isupper(c);
    if (upper || (!strmatch(dir, "/home/?*?/disks/@/") && !strmatch(dir, "/home/?*?/disks/@/*?"))) return p + ":@";

    std::vector<CBString> items = split(dir.c_str(), "/");
    const CBString& account = items[1];
    char drive = items[3][0];
    CAccount a, own;
    bool same = account.caselessEqual(scr.sAccount) || account.caselessEqual(scr.sMaster) ||
                a.Find(account.c_str()) == own.Find(scr.sAccount.c_str());
    CBString out;
    if (!same) out = account + "\\";
    out += dir.midstr(account.length() + 14, dir.length());
    out += file;
    out += ':';
    out += drive;

    // A member is written after a '.' of its library (mode 0: when its directory is a library).
    bool dotted = mode == 2 || (mode == 0 && slash > 0 && !file.empty() && t_IsLibrary(p.midstr(0, slash)));
    if (dotted) {
        int last = out.reversefind('/', out.length() - 1);
        if (last >= 0) out[last] = '.';
    }
    out.findreplace("//", "/");
    out.findreplace("\\/", "\\");
    return out;
}

namespace {

// The account a directory under /home belongs to, as its second component; empty for any other
// directory.
std::string_view homeAccount(std::string_view pwd) {
    constexpr std::string_view home = "/home/";
    if (pwd.substr(0, home.size()) != home) return {};
    std::string_view rest = pwd.substr(home.size());
    return rest.substr(0, rest.find('/'));
}

// Without case, in ASCII alone: a name of other bytes reads differently once converted out of
// UTF-8, and is never taken for the account.
bool sameCaseless(std::string_view a, CBString const& b) {
    std::string const& other = b.str();
    if (a.size() != other.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(other[i]);
        if (x >= 0x80 || y >= 0x80 || std::tolower(x) != std::tolower(y)) return false;
    }
    return true;
}

// The working directory as last converted. Every name of a statement is converted against it,
// and converting it costs more than the name itself. Kept only when the conversion depended on
// nothing but the text of $PWD and the session's account and master: a directory of another
// account is judged through the account file, which may change, and is converted every time.
struct KeptCwd {
    std::string pwd;
    CBString account, master, cwd;
    bool valid = false;
};
thread_local KeptCwd keptCwd;

}  // namespace

CBString t_Getcwd() {
    const char* pwd = std::getenv("PWD");
    KeptCwd& kept = keptCwd;
    if (pwd && kept.valid && kept.pwd == pwd && kept.account == scr.sAccount && kept.master == scr.sMaster)
        return kept.cwd;
    // The environment holds the directory as Linux spells it, in UTF-8.
    CBString dir = pwd ? t_strutf82ovrin(reinterpret_cast<const unsigned char*>(pwd)) : CBString();
    if (dir.empty() || dir[dir.length() - 1] != '/') dir += '/';
    CBString cwd = t_linux_fn_2_ovrin_fn(dir.c_str(), 1);
    int bs = cwd.find('\\');
    if (bs >= 0) cwd.remove(0, bs + 1);
    kept.valid = false;
    if (pwd) {
        std::string_view account = homeAccount(pwd);
        if (account.empty() || sameCaseless(account, scr.sAccount) || sameCaseless(account, scr.sMaster)) {
            kept.pwd = pwd;
            kept.account = scr.sAccount;
            kept.master = scr.sMaster;
            kept.cwd = cwd;
            kept.valid = true;
        }
    }
    return cwd;
}

}  // namespace ovrin
