/*
 * Loads the account INI file into one dictionary and answers account questions from it.
 * t_AccountInit looks up the ids of the Linux user "system" and loads the file; t_AccountEnv then
 * picks the current account and its master, exports the account's section to the environment and
 * fills scr from the result. CAccount looks up single accounts by name or uid in the same
 * dictionary. A load must therefore come before these lookups, and t_AccountExit ends them until
 * the next load.
 */
#include "base/account.h"

#include <grp.h>
#include <pwd.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <iniparser/iniparser.h>
}

#include "base/scr.h"

namespace ovrin {

const char* const t_szAccountFile = "/home/system/disks/s/ovrin/config/account.ini";

namespace {
// Null while no file is loaded; the lookup helpers below then give their defaults instead of
// calling iniparser.
dictionary* pDict = nullptr;
int iSystemUid = -1;
int iSystemGid = -1;

// The INI reader keeps section and key names in lower case.
std::string lowered(const char* s) {
    std::string r = s ? s : "";
    for (auto& c : r)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return r;
}

bool hasSection(const std::string& sec) {
    return pDict && iniparser_find_entry(pDict, sec.c_str()) != 0;
}

std::vector<std::string> sectionKeys(const std::string& sec) {
    std::vector<std::string> out;
    if (!hasSection(sec)) return out;
    int n = iniparser_getsecnkeys(pDict, sec.c_str());
    if (n <= 0) return out;
    // iniparser fills in pointers to strings that the dictionary owns, so they are copied into
    // std::string before returning. The keys come back in full, as "section:key".
    std::vector<const char*> keys(size_t(n), nullptr);
    if (!iniparser_getseckeys(pDict, sec.c_str(), keys.data())) return out;
    for (const char* k : keys)
        if (k) out.emplace_back(k);
    return out;
}

// The result points into the dictionary or is def itself: the caller must not free it, nor use it
// after t_AccountExit or another load.
const char* getText(const std::string& key, const char* def) {
    return pDict ? iniparser_getstring(pDict, key.c_str(), def) : def;
}
int getInt(const std::string& key, int def) { return pDict ? iniparser_getint(pDict, key.c_str(), def) : def; }
bool getBool(const std::string& key, bool def) {
    return pDict ? iniparser_getboolean(pDict, key.c_str(), def ? 1 : 0) != 0 : def;
}

// The name of the effective user, as the login name of the process.
std::string effectiveUserName() {
    struct passwd pw, *res = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &res) == 0 && res) return res->pw_name;
    return "";
}

int linuxUidOf(const std::string& name) {
    struct passwd pw, *res = nullptr;
    std::vector<char> buf(16384);
    std::string low = lowered(name.c_str());
    if (getpwnam_r(low.c_str(), &pw, buf.data(), buf.size(), &res) == 0 && res) return int(res->pw_uid);
    return -1;
}

int ignoreIniErrors(const char*, ...) { return 0; }
}  // namespace

bool t_IsSetuid() {
    // Set by the kernel at the exec for set-id and file capabilities alike; the ids below also
    // tell a program that changed them itself after it started.
    if (getauxval(AT_SECURE)) return true;
    uid_t r, e, s;
    gid_t rg, eg, sg;
    // Real, effective and saved ids must all agree: 1000/0/0 gives true, 1000/1000/1000 goes on to
    // the group check.
    if (getresuid(&r, &e, &s) == 0 && (r != e || r != s)) return true;
    if (getresgid(&rg, &eg, &sg) == 0 && (rg != eg || rg != sg)) return true;
    return false;
}

// The previous dictionary is freed first, so a failed load leaves none at all rather than the old
// one.
bool t_AccountLoad(const char* path) {
    t_AccountExit();
    iniparser_set_error_callback(ignoreIniErrors);
    pDict = iniparser_load(path);
    return pDict != nullptr;
}

// The result reports the file alone; a missing "system" user only leaves both ids at -1.
bool t_AccountInit() {
    struct passwd pw, *res = nullptr;
    std::vector<char> buf(16384);
    if (getpwnam_r("system", &pw, buf.data(), buf.size(), &res) == 0 && res) {
        iSystemUid = int(res->pw_uid);
        iSystemGid = int(res->pw_gid);
    } else {
        iSystemUid = iSystemGid = -1;
    }
    return t_AccountLoad(t_szAccountFile);
}

void t_AccountExit() {
    if (pDict) iniparser_freedict(pDict);
    pDict = nullptr;
}

int t_GetSystemUid() { return iSystemUid; }
int t_GetSystemGid() { return iSystemGid; }

bool t_AccountEnv() {
    // A set-user-ID program must not let its caller pick an account that is not the caller's.
    std::string account;
    const char* inherited = std::getenv("b_account");
    if (inherited && *inherited) {
        // With raised rights, an inherited name counts only if it is the login name of the real
        // uid; otherwise the effective user's name is used.
        if (!t_IsSetuid() || linuxUidOf(inherited) == int(getuid())) account = inherited;
    }
    if (account.empty()) account = effectiveUserName();
    scr.sAccount = account.c_str();
    const char* m = std::getenv("b_master");
    std::string master = (m && *m) ? m : account;
    if (m && *m && t_IsSetuid()) {
        // The master account decides whose disks the names reach: a set-user-ID program takes
        // from its caller only the master that the account file gives the account.
        std::string own = getText(lowered(account.c_str()) + ":b_master", account.c_str());
        if (lowered(m) != lowered(own.c_str()) && lowered(m) != lowered(account.c_str())) {
            master = own;
            // The environment is corrected too, because b_master is read from it again further
            // down.
            if (setenv("b_master", own.c_str(), 1) != 0 && errno == ENOMEM) return false;
        }
    }
    scr.sMaster = master.c_str();

    std::string sec = lowered(account.c_str());
    std::vector<std::string> keys = sectionKeys(sec);
    if (keys.empty()) return false;

    bool privFromFile = false;
    for (const auto& k : keys) {
        const char* val = getText(k, nullptr);
        if (!val) continue;
        size_t colon = k.find(':');
        // "anna:b_lang" is exported as "b_lang".
        std::string name = colon == std::string::npos ? k : k.substr(colon + 1);
        if (name.empty()) continue;
        if (name == "b_privlev") privFromFile = true;
        // The file's value replaces an inherited one. Only lack of memory ends the export; a name
        // that setenv rejects is passed over.
        if (setenv(name.c_str(), val, 1) != 0 && errno == ENOMEM) return false;
    }

    // With b_uid set, the account becomes its own master. Without it, the uid comes from the
    // master's section, and a missing entry gives empty text, which strtol turns into 0.
    if (const char* uid = std::getenv("b_uid")) {
        if (setenv("b_master", account.c_str(), 1) != 0 && errno == ENOMEM) return false;
        scr.iUid = int32_t(std::strtol(uid, nullptr, 10));
    } else if (const char* master = std::getenv("b_master")) {
        std::string mkey = lowered(master) + ":b_uid";
        const char* t = getText(mkey, "");
        if (!t) t = "";
        std::string text = t;
        if (setenv("b_uid", text.c_str(), 1) != 0 && errno == ENOMEM) return false;
        scr.iUid = int32_t(std::strtol(text.c_str(), nullptr, 10));
    }

    // The level is a right: it counts only when the account's own section grants it, never
    // from an environment that the caller could have prepared.
    if (privFromFile) {
        if (const char* p = std::getenv("b_privlev")) scr.iPrivLev = int32_t(std::strtol(p, nullptr, 10));
    }
    return true;
}

// A section without b_uid also returns -1, but sets bFound; a missing section leaves the fields
// untouched.
int CAccount::Find(const char* name) {
    std::string sec = lowered(name);
    if (!hasSection(sec) || sec == "__uid__") return -1;
    iUid = getInt(sec + ":b_uid", -1);
    bFound = true;
    return iUid;
}

bool CAccount::Read(const char* name) {
    Find(name);
    sName = name ? name : "";
    std::string sec = lowered(name);
    const char* m = getText(sec + ":b_master", nullptr);
    sMaster = m ? CBString(m) : sName;
    iLang = getInt(sec + ":b_lang", 0);
    iPrivLev = getInt(sec + ":b_privlev", 0);
    bQuit = getBool(sec + ":b_quit", false);
    // The key is negative, so its absence means compatible.
    bLibCompatible = !getBool(sec + ":b_notlibcompatible", false);
    return true;
}

int CAccount::Find(unsigned int uid) {
    if (!pDict) return -1;
    int n = iniparser_getnsec(pDict);
    for (int i = 0; i < n; ++i) {
        const char* sec = iniparser_getsecname(pDict, i);
        if (!sec || std::strcmp(sec, "__uid__") == 0) continue;
        std::string key = std::string(sec) + ":b_uid";
        // The entry must exist before its value counts: otherwise the default -1 would match uid
        // 4294967295, which converts to the same int. The first matching section wins.
        if (iniparser_find_entry(pDict, key.c_str()) && getInt(key, -1) == int(uid)) {
            sName = sec;
            return int(uid);
        }
    }
    return -1;
}

}  // namespace ovrin
