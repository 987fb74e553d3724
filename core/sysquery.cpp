/*
 * Answers small questions from the global scr record, the process environment and the current
 * directory, and cuts or compares names in place. Version and directory texts go out through
 * copyFitting, so they share one rule: the whole text or an error in errno, not a shortened copy.
 */
#include "core/sysquery.h"

#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#include "base/scr.h"
#include "base/session.h"
#include "core/names.h"

namespace ovrin {

namespace {

// Copies text with its NUL when it fits in size bytes; else leaves dst empty and fails with ERANGE.
char* copyFitting(const CBString& text, char* dst, size_t size) {
    if (!dst || size == 0) {
        errno = EINVAL;
        return nullptr;
    }
    // Equality fails too, since the NUL needs a byte: a 5-character text needs size 6.
    if (text.size() >= size) {
        dst[0] = '\0';
        errno = ERANGE;
        return nullptr;
    }
    std::memcpy(dst, text.c_str(), text.size() + 1);
    return dst;
}

}  // namespace

int getlang() { return scr.iLang; }
int getpriv() { return scr.iPrivLev; }
int c_getuid() { return scr.iUid; }
int c_getpid() { return t_GetPid(); }

char* getver(int code, char* dst, size_t size) {
    const CBString* text = nullptr;
    static const CBString product("Ovrin");
    switch (code) {
        case 0: text = &scr.sKernel; break;
        case 1: text = &scr.sSpare1; break;
        case 2: text = &product; break;
        case 4: text = &scr.sSpare2; break;
        default: break;
    }
    if (!text || !dst) {
        errno = EINVAL;
        return nullptr;
    }
    return copyFitting(*text, dst, size);
}

void getver(int code, char* dst) { getver(code, dst, OV_VERSION_MAX); }

long getintenv(const char* name) {
    // A null name reads like an unset variable; strtol clamps a value beyond the range of long.
    const char* v = name ? std::getenv(name) : nullptr;
    return v ? std::strtol(v, nullptr, 10) : 0;
}

int matcharg(const char* arg, const char* word, unsigned long min) {
    if (!arg || !word) return 0;
    // A full match counts even when word is shorter than min.
    if (strcasecmp(arg, word) == 0) return 1;
    size_t n = std::strlen(arg);
    // With word "DELETE" and min 3, "del" matches, "de" is too short and "deletes" too long. With
    // min 0 an empty arg matches.
    return n >= min && n <= std::strlen(word) && strncasecmp(arg, word, n) == 0 ? 1 : 0;
}

char* getdisk(const char* name) { return name ? const_cast<char*>(std::strrchr(name, '/')) : nullptr; }

char* getflat(char* name) {
    if (!name) return nullptr;
    if (char* p = std::strrchr(name, '/')) return p + 1;
    // Reached only without a '/', so "a/b\c" gives "b\c".
    if (char* p = std::strrchr(name, '\\')) return p + 1;
    return name;
}

char* c_getcwd(char* buf, int size) {
    // Tested before the casts below, where a negative size would become a huge size_t.
    if (size < 1) {
        errno = EINVAL;
        return nullptr;
    }
    bool own = false;
    if (!buf) {
        buf = new (std::nothrow) char[size_t(size)];
        if (!buf) {
            errno = ENOMEM;
            return nullptr;
        }
        own = true;
    }
    CBString cwd = t_Getcwd();
    // The root of the own drive s reads as no directory at all.
    if (cwd == "/:s") cwd.clear();
    if (!copyFitting(cwd, buf, size_t(size))) {
        // Only a buffer allocated here is freed; the caller's own stays, holding the empty string.
        if (own) delete[] buf;
        return nullptr;
    }
    return buf;
}

char* _norm_fn(const char*, char* dst, size_t size) { return copyFitting(t_Getcwd(), dst, size); }

char* _norm_fn(const char* name, char* dst) { return _norm_fn(name, dst, PATH_MAX); }

}  // namespace ovrin
