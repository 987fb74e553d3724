/*
 * Sends output bytes unchanged to stdout and flushes after each successful non-empty write; the
 * back end number is only remembered and does not affect writing.
 */
#include "wman/term.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ovrin {

namespace {
int iBackend = TERM_NONE;
}

int TermInit(int backend) {
    iBackend = backend;
    return 0;
}
void TermExit() { iBackend = TERM_NONE; }
void RTermExit() {}
void t_StackLoad() {}
int TermBackend() { return iBackend; }

void TermSuspend(bool) {}
void TermRestart(bool) {}
bool TermIsatty(int fd) { return ::isatty(fd) == 1; }

int TermWrite(char const* s) {
    // Null or empty text succeeds without a flush, so bytes already buffered stay there.
    if (!s || !*s) return 0;
    if (std::fwrite(s, 1, std::strlen(s), stdout) != std::strlen(s)) return -1;
    return std::fflush(stdout) == 0 ? 0 : -1;
}

int TermPut(int c) {
    // fputc keeps only the low byte: 321 writes 65, 'A'.
    if (std::fputc(c, stdout) == EOF) return -1;
    return std::fflush(stdout) == 0 ? 0 : -1;
}

int TermPrintf(char const* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char* text = nullptr;
    int n = ::vasprintf(&text, fmt, ap);
    va_end(ap);
    // On failure text is undefined, so it must not be freed.
    if (n < 0) throw 12;
    int r = TermWrite(text);
    std::free(text);
    return r;
}

}  // namespace ovrin
