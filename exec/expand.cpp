// Command-line expansion: references are replaced by the variables' values (inside quotes too),
// "&*" by the script's arguments, and an unquoted ';' cuts off the rest as a comment.
#include <cctype>
#include <cstdio>

#include "exec/exec.h"

namespace ovexec {

CBString Expand(char const* text) {
    CBString out;
    bool quoted = false;
    const char* s = text;
    while (*s) {
        if (*s == '&') {
            const char* start = s;
            while (*s == '&') ++s;
            if (*s == '*') {
                ++s;
                for (int i = 1; i < iArgs; ++i) {
                    char ref[16];
                    std::snprintf(ref, sizeof ref, "&%d", i);
                    out += ' ';
                    out += GetVarValue(ref);
                }
                continue;
            }
            while (*s && std::isalnum(static_cast<unsigned char>(*s))) ++s;
            out += GetVarValue(CBString(start, int(s - start)));
            continue;
        }
        if (!quoted) {
            if (*s == ';') break;
            if (*s == '"') {
                if (s[1] == '"') {
                    out += "\"\"";
                    s += 2;
                    continue;
                }
                quoted = true;
            }
        } else if (*s == '"') {
            quoted = false;
        }
        out += *s++;
    }
    return out;
}

}  // namespace ovexec
