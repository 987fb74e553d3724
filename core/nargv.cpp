/*
 * Splits a command line into an argument vector in two passes: the first counts arguments and
 * bytes, the second copies them into one block of that size. Both passes measure with scanArg, so
 * the copy needs exactly the room counted.
 */
#include "core/nargv.h"

#include <cstdlib>
#include <cstring>

#include "platform/ovc/ovc.h"

extern "C" {

char const* NARGV_IFS = " \t\n";

bool nargv_field_seperator(char c) { return std::strchr(NARGV_IFS ? NARGV_IFS : " \t\n", c) != nullptr; }

namespace {

// Walks one argument from p; returns the end. Sets *len to its length with an added closing
// quote when a quoted part runs to the end of the text.
const char* scanArg(const char* p, size_t* len, bool* addQuote) {
    const char* s = p;
    bool quoted = false;
    while (*p && (quoted || !nargv_field_seperator(*p))) {
        // Quotes only switch separators off and on; they stay in the argument.
        if (*p == '"') quoted = !quoted;
        ++p;
    }
    *addQuote = quoted;
    *len = size_t(p - s) + (quoted ? 1 : 0);
    return p;
}
}  // namespace

NARGV* nargv_parse(char const* text) {
    auto* n = static_cast<NARGV*>(std::calloc(1, sizeof(NARGV)));
    if (!n || !text || !*text) return n;
    int argc = 0;
    size_t total = 0;
    for (const char* p = text; *p;) {
        while (*p && nargv_field_seperator(*p)) ++p;
        if (!*p) break;
        size_t len;
        bool addQuote;
        p = scanArg(p, &len, &addQuote);
        ++argc;
        // One more byte for the NUL: a "b c counts 2 + 6 = 8, the missing closing quote included.
        total += len + 1;
    }
    if (argc == 0) return n;
    n->argv = static_cast<char**>(std::calloc(size_t(argc) + 1, sizeof(char*)));
    n->data = static_cast<char*>(std::calloc(total, 1));
    if (!n->argv || !n->data) {
        // Either allocation may have succeeded; the caller gets an empty record with argc 0.
        std::free(n->argv);
        std::free(n->data);
        n->argv = nullptr;
        n->data = nullptr;
        return n;
    }
    char* out = n->data;
    int i = 0;
    for (const char* p = text; *p;) {
        while (*p && nargv_field_seperator(*p)) ++p;
        if (!*p) break;
        const char* s = p;
        size_t len;
        bool addQuote;
        p = scanArg(p, &len, &addQuote);
        size_t raw = size_t(p - s);
        std::memcpy(out, s, raw);
        if (addQuote) out[raw] = '"';
        out[len] = '\0';
        n->argv[i++] = out;
        out += len + 1;
    }
    n->argc = argc;
    n->data_length = int(total);
    // Lowers only the command word, in place; argc is at least 1 here.
    strlwr(n->argv[0]);
    return n;
}

void nargv_free(NARGV* n) {
    if (!n) return;
    std::free(n->argv);
    std::free(n->data);
    std::free(n);
}

}  // extern "C"
