/*
 * Decides from a name's shape, and where needed from the disk, whether it means a member library,
 * a member of one, or a name too long for the older system. The name check runs first and rejects
 * most text without a system call; only then is the directory scanned, and a success is remembered
 * in sLibraryNames. The member and long-name tests cut a name at its last dot and ask the library
 * test about the front part.
 */
#include "core/library.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/filemngr.h"
#include "core/names.h"

namespace ovrin {

std::vector<CBString> sLibraryNames;

namespace {

constexpr int E_LIBINLIB = 1054;
constexpr int E_NOTYPE = 1055;
constexpr int E_BADNAME = 1056;

bool fail(int code) {
    errno = code;
    return false;
}

// The older system's member form: name[.ext] with a name of 1-8 and an extension of at most 3.
bool isMemberEntry(const char* e) {
    const char* dot = std::strchr(e, '.');
    if (!dot) return std::strlen(e) <= 8;
    size_t base = size_t(dot - e);
    return base >= 1 && base <= 8 && std::strlen(dot + 1) <= 3 && !std::strchr(dot + 1, '.');
}

// The last component of a name in the system's form: without the drive, directories and account.
CBString flatName(const char* name) {
    CBString s(name);
    int colon = s.reversefind(':', s.length() - 1);
    if (colon >= 0) s.trunc(colon);
    int cut = std::max(s.reversefind('/', s.length() - 1), s.reversefind('\\', s.length() - 1));
    if (cut >= 0) s.remove(0, cut + 1);
    return s;
}

}  // namespace

bool t_IsLibraryName(const char* path) {
    const char* comp = path ? path : "";
    if (const char* slash = std::strrchr(comp, '/')) comp = slash + 1;
    // The order of the checks picks the code: a.b.c gives 1054 whatever its lengths, "abc." gives
    // 1055, and ".abc" gives 1056. A ':' ends the type, so a drive suffix is not counted.
    if (!*comp) return fail(E_NOTYPE);
    size_t base = std::strcspn(comp, ".:");
    if (comp[base] != '.') return fail(E_NOTYPE);
    const char* type = comp + base + 1;
    size_t typeLen = std::strcspn(type, ".:");
    if (type[typeLen] == '.') return fail(E_LIBINLIB);
    if (typeLen == 0) return fail(E_NOTYPE);
    if (base == 0 || base > 8 || typeLen > 8) return fail(E_BADNAME);
    return true;
}

// Only the name check sets the library codes; a failing stat or opendir leaves the system's errno.
// An empty directory passes.
bool t_IsLibrary(const char* path) {
    if (!t_IsLibraryName(path)) return false;
    // Matches the exact spelling of the path. Refusals are not kept, so a directory created later
    // is still found.
    if (std::find(sLibraryNames.begin(), sLibraryNames.end(), CBString(path)) != sLibraryNames.end()) return true;
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path), ::closedir);
    if (!dir) return false;
    while (const dirent* e = ::readdir(dir.get())) {
        // Both would fail the member form, having nothing before their first dot.
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        if (!isMemberEntry(e->d_name)) return false;
    }
    sLibraryNames.emplace_back(path);
    return true;
}

bool t_IsMemberName(const char* name) {
    CBString s = flatName(name);
    int dot = s.reversefind('.', s.length() - 1);
    // For lib.typ.mem the library part is lib.typ; for cust.dta it is cust, which the name check
    // refuses without touching the disk.
    if (dot <= 0) return false;
    CBString lib = s.midstr(0, dot);
    if (t_IsLibrary(t_ovrin_fn_2_linux_fn_utf8(lib.c_str()).c_str())) return true;
    return t_IsLibrary(t_ovrin_fn_2_linux_fn_utf8(("/" + lib).c_str()).c_str());
}

bool t_IsLongFilename(const char* name) {
    CBString s = flatName(name);
    int dots = int(std::count(s.str().begin(), s.str().end(), '.'));
    int last = s.reversefind('.', s.length() - 1);
    switch (dots) {
        case 0: return true;
        case 1: return last > 8 || s.length() - last - 1 >= 8;
        case 2: {
            bool compatible = FileMngr ? FileMngr->bLibCompatible : true;
            if (!compatible || s.length() - last - 1 > 15) return true;
            // Two dots fit the short form only when the part before the last one is a library that
            // exists.
            return !t_IsLibrary(s.midstr(0, last).c_str());
        }
        default: return true;
    }
}

const char* t_GetDisk(const char* name) {
    if (!name) return nullptr;
    const char* colon = std::strrchr(name, ':');
    // Points into name itself: "cust.dta:D" gives ":D", while a trailing ':' or ":DE" gives null.
    return colon && colon[1] && !colon[2] ? colon : nullptr;
}

}  // namespace ovrin
