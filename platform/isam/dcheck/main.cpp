// dcheck [-b | -f | -h] FILE
//
// FILE is the path of a file of our ISAM library without extension (a trailing .dat, .idx,
// .bkd or .bki and one pair of surrounding double quotes are taken off). Without option the
// file is checked; -h reports its structure; -b rebuilds everything in the index file that
// derives from the data file; -f does so only when the check finds something to mend.
//
// Exit status: 0 sound (or rebuilt, or repaired), 1 damage found or left, 2 usage error,
// 3 the file could not be worked on, or the report could not be written (said on standard error).
#include <cstdio>
#include <cstring>
#include <string>

#include "core/closeout.h"
#include "platform/isam/dcheck/dcheck.h"

using namespace ovrin::dcheck;

namespace {

int Usage() {
    std::fputs("usage: dcheck [-b | -f | -h] FILE\n", stderr);
    return EXIT_USAGE;
}

bool EndsWith(const std::string& s, const char* tail) {
    size_t n = std::strlen(tail);
    return s.size() > n && s.compare(s.size() - n, n, tail) == 0;
}

// The layout as the library reports it, or as the raw header says when the library refuses.
Layout CurrentLayout(const Paths& p) {
    int fd = isopen(p.base.c_str(), ISINPUT);
    if (fd < 0) return ReadLayout(p.idx);
    Layout l;
    try {
        dictinfo di;
        if (isindexinfo(fd, &di, 0) != 0) throw iserrno;
        l.reclen = uint32_t(di.di_recsize);
        for (int n = 1; n <= di.di_nkeys; ++n) {
            keydesc kd;
            if (isindexinfo(fd, &kd, n) != 0) throw iserrno;
            l.keys.push_back(ovrin::isam::CheckKey(kd, l.reclen, true));
        }
    } catch (int e) {
        isclose(fd);
        throw Failure{"cannot read the structure of " + p.idx + ": " + ErrorText(e)};
    }
    isclose(fd);
    return l;
}

int Structure(const Paths& p) {
    Layout l;
    try {
        l = CurrentLayout(p);
    } catch (const Failure& f) {
        Print("ERROR: " + f.text);
        return EXIT_FATAL;
    }
    Print(p.shown + " structure");
    Print(StructureLines(l));
    return EXIT_SOUND;
}

int CheckOnly(const Paths& p) {
    CheckResult r = Check(p);
    Print(p.shown + " structure");
    if (r.layout.reclen) Print(StructureLines(r.layout));
    Print(VerdictLines(r));
    if (!r.fatal.empty()) return EXIT_FATAL;
    return r.Sound() ? EXIT_SOUND : EXIT_DAMAGED;
}

}  // namespace

int main(int argc, char** argv) {
    char mode = 0;
    std::string name;
    bool haveName = false, options = true;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (options && a == "--") {
            options = false;
            continue;
        }
        if (options && a.size() > 1 && a[0] == '-') {
            if (mode || a.size() != 2 || !std::strchr("bfh", a[1])) return Usage();
            mode = a[1];
            continue;
        }
        if (haveName) return Usage();
        name = a;
        haveName = true;
    }
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    std::string base = name;
    for (const char* ext : {".dat", ".idx", ".bkd", ".bki"})
        if (EndsWith(base, ext) && base[base.size() - 5] != '/') {
            base.resize(base.size() - 4);
            break;
        }
    if (base.empty() || base.back() == '/') return Usage();

    Paths p = MakePaths(name, base);
    int rc;
    switch (mode) {
    case 'h': rc = Structure(p); break;
    case 'b': rc = Repair(p, false); break;
    case 'f': rc = Repair(p, true); break;
    default: rc = CheckOnly(p); break;
    }
    // A report that did not reach standard output (a full disk) must not pass for written, nor
    // a sound file for one that was checked.
    if (int err = ovrin::FinishStdout()) {
        ovrin::SayStdoutFailed("dcheck", err);
        if (rc == EXIT_SOUND || rc == EXIT_DAMAGED) rc = EXIT_FATAL;
    }
    return rc;
}
