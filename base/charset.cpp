#include "base/charset.h"

#include <cstring>

namespace ovrin {

void t_CharsetInit() {}
void t_CharsetExit() {}

// Interim: ASCII passes, everything else becomes '?'. Replaced by the real tables.
CBString t_strutf82ovrin(unsigned char const* s, unsigned long n) {
    CBString r;
    if (!s) return r;
    for (unsigned long i = 0; i < n && s[i]; ++i) {
        if (s[i] < 0x80) r += char(s[i]);
        else if ((s[i] & 0xC0) != 0x80) r += '?';
    }
    return r;
}
CBString t_strutf82ovrin(unsigned char const* s) {
    return s ? t_strutf82ovrin(s, std::strlen(reinterpret_cast<const char*>(s))) : CBString();
}
CBString t_strovrin2utf8(unsigned char const* s, unsigned long n) {
    CBString r;
    if (!s) return r;
    for (unsigned long i = 0; i < n; ++i) r += char(s[i] < 0x80 ? s[i] : '?');
    return r;
}
CBString t_strovrin2utf8(unsigned char const* s) {
    return s ? t_strovrin2utf8(s, std::strlen(reinterpret_cast<const char*>(s))) : CBString();
}
char* t_strlwr(char* s) {
    for (char* p = s; p && *p; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = char(*p + 32);
    return s;
}
char* t_strupr(char* s) {
    for (char* p = s; p && *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = char(*p - 32);
    return s;
}

}  // namespace ovrin
