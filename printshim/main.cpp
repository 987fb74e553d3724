// printshim [--class=name] [--in=path] [--out=path] [--tray1|--tray2] [--1side|--long|--short]
//
// Reads a print stream and writes it for one printer class; without a class it copies the
// stream unchanged.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "printshim/printshim.h"

namespace {

const char* const kHelpCommand = "/home/system/disks/s/ovrin/bin/help";

// perror reads errno, so the number is put back first in case a call in between changed it. It is
// also the exit status: ENOENT, 2 on Linux, ends the program with 2.
[[noreturn]] void Fail(const char* what, int err) {
    errno = err;
    std::perror(what);
    std::exit(err);
}

// The help command gets the base name as one argument and no shell sees it, so a program name
// holding shell characters runs nothing else.
int Help(const char* base) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) Fail("printshim", errno);
    if (pid == 0) {
        execl(kHelpCommand, kHelpCommand, base, static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    int status;
    // A signal can interrupt the wait, so EINTR starts it again; any other failure ends the loop.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return 0;
}

// On a match, rest points into s itself and may be empty but not null: "--class=" still selects
// the class branch in Run. Without a match it stays unset.
bool StartsWith(const char* s, const char* prefix, const char** rest) {
    const size_t n = std::strlen(prefix);
    if (std::strncmp(s, prefix, n) != 0) return false;
    *rest = s + n;
    return true;
}

int Run(int argc, char** argv) {
    const char* base = argc > 0 && argv[0] ? argv[0] : "printshim";
    if (const char* slash = std::strrchr(base, '/')) base = slash + 1;

    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) return Help(base);
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s version %s\n", base, OVRIN_VERSION);
        return 0;
    }

    const char* cls = nullptr;
    const char* in = nullptr;
    const char* out = nullptr;
    const char* tray = nullptr;
    const char* side = nullptr;
    // A repeated option replaces the earlier one. Skipping the two dashes leaves the table entry's
    // name, so "--tray2" becomes "tray2".
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* rest;
        if (StartsWith(a, "--class=", &rest)) cls = rest;
        else if (StartsWith(a, "--in=", &rest)) in = rest;
        else if (StartsWith(a, "--out=", &rest)) out = rest;
        else if (std::strcmp(a, "--tray1") == 0 || std::strcmp(a, "--tray2") == 0) tray = a + 2;
        else if (std::strcmp(a, "--1side") == 0 || std::strcmp(a, "--long") == 0 || std::strcmp(a, "--short") == 0)
            side = a + 2;
        else {
            std::printf("Syntax error. Run %s --help\n", base);
            return 1;
        }
    }

    // The input is opened first, so a missing one ends the program before "w" empties an existing
    // output file.
    if (in && !std::freopen(in, "r", stdin)) Fail(in, errno);
    if (out && !std::freopen(out, "w", stdout)) Fail(out, errno);
    // Static because stdout still uses the buffer when exit flushes it, after Run has returned.
    // setvbuf has to come before the first write.
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);

    // Kept aside because later calls may change errno; it is reported only once the output is
    // flushed.
    int readError = 0;
    if (!cls) {
        char block[1 << 16];
        size_t n;
        while ((n = std::fread(block, 1, sizeof block, stdin)) > 0) OutBytes(block, n);
        if (std::ferror(stdin)) readError = errno;
    } else {
        std::string name = cls;
        LoadTable(strlwr(name.data()));
        // A class lacking one of these entries sends nothing for it, as the result is ignored.
        Translate("init");
        if (tray) Translate(tray);
        if (side) Translate(side);
        CFilter filter;
        int c;
        while ((c = getc_unlocked(stdin)) != EOF) filter.Put(c);
        if (std::ferror(stdin)) readError = errno;
        // The printer is left in its reset state also after a failed read.
        Translate("reset");
        FreeTable();
    }

    // ferror also catches a write that failed earlier, whose errno may be gone; with errno
    // cleared, that case reports EIO. A write error takes precedence over a read error.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) Fail(out ? out : "printshim", errno ? errno : EIO);
    if (readError) Fail(in ? in : "printshim", readError);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        Fail("printshim", ENOMEM);
    }
}
