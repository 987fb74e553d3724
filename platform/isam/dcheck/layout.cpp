// The layout of a file as its header says, the structure report, and small shared helpers.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/isam/dcheck/dcheck.h"

namespace ovrin::isam {
// Reads a file's record length and keys from the raw pages of its index file, without opening it
// through the library, and turns them into report lines. The header page is tried first and the
// copy at PG_DICT only when that fails, both through the same parser, which hands back a reason
// instead of throwing; only when neither serves does a Failure go up to the caller. The rest
// supports the tool's other sources: collecting faults, wording error codes, opening through the
// library with exceptions turned into a code, and printing lines.
std::string DataPath(const std::string& path);
std::string IndexPath(const std::string& path);
}  // namespace ovrin::isam

namespace ovrin::dcheck {

// The values fill Paths in the order its fields are declared; all are strings, so reordering the
// fields would still compile but mix up the names.
Paths MakePaths(const std::string& shown, const std::string& base) {
    return Paths{shown, base, isam::DataPath(base), isam::IndexPath(base)};
}

// Tag and checksum are tested before any field is used. The caller passes the page number and tag
// expected for the page, so the header and its copy are each tested against their own.
std::string ParseLayout(const uint8_t* pg, uint32_t pageno, uint16_t tag, Layout& out) {
    isam::PageHead h;
    std::memcpy(&h, pg, sizeof h);
    if (h.tag != tag) return "it is not a header page";
    if (isam::PageSum(pg, pageno) != h.sum) return "its checksum does not match";
    isam::FileHead fh;
    std::memcpy(&fh, pg + isam::PHEAD, sizeof fh);
    if (fh.version != isam::FORMAT_VERSION) return "it names an unknown format version " + std::to_string(fh.version);
    if (fh.pagesize != isam::PAGE) return "it names a page size of " + std::to_string(fh.pagesize);
    if (fh.reclen == 0 || fh.reclen > isam::MAXRECLEN) return "it names a record length of " + std::to_string(fh.reclen);
    // Bounding keybytes here keeps end within the page, and the tests against end in the loop rely
    // on that.
    if (fh.nkeys == 0 || fh.keybytes > isam::PAGE - isam::KEYTABLE) return "its key table is damaged";
    Layout l;
    l.reclen = fh.reclen;
    uint32_t off = isam::KEYTABLE, end = isam::KEYTABLE + fh.keybytes;
    for (uint32_t i = 0; i < fh.nkeys; ++i) {
        isam::KeyHeadRec kh;
        if (off + sizeof kh > end) return "its key table is damaged";
        std::memcpy(&kh, pg + off, sizeof kh);
        off += sizeof kh;
        // Tested before the parts are read, so the inner loop neither runs past the key table nor
        // handles more than NPARTS parts.
        if (kh.nparts > NPARTS || off + kh.nparts * sizeof(isam::KeyPartRec) > end) return "its key table is damaged";
        isam::Key k;
        k.flags = kh.flags;
        k.nparts = kh.nparts;
        k.id = kh.id;
        k.root = kh.root;
        uint32_t klen = 0;
        for (int p = 0; p < kh.nparts; ++p) {
            isam::KeyPartRec r;
            std::memcpy(&r, pg + off, sizeof r);
            off += sizeof r;
            // The sum is widened to 64 bits so that a large start cannot wrap round and pass. With
            // a record length of 100, start 96 and length 4 reach exactly 100 and are accepted;
            // length 5 is refused.
            if (r.len == 0 || uint64_t(r.start) + r.len > fh.reclen)
                return "key " + std::to_string(i + 1) + " has a part outside the record";
            if (!isam::PartShapeOk(r.len, r.type))
                return "key " + std::to_string(i + 1) + " has a part whose type does not fit its length";
            k.parts[p] = isam::Part{r.start, r.len, r.type};
            klen += r.len;
        }
        // The stored key length must equal the sum of its parts: parts of 4 and 10 bytes need a
        // klen of 14.
        if (klen != kh.klen || klen > isam::MAXKEYLEN) return "key " + std::to_string(i + 1) + " has a wrong length";
        // Only the first key may have no parts.
        if (i > 0 && k.nparts == 0) return "key " + std::to_string(i + 1) + " has no parts";
        k.klen = uint16_t(klen);
        l.keys.push_back(k);
    }
    // out is written only on success, so after a refused header ReadLayout can pass the same
    // Layout again for the copy.
    out = std::move(l);
    return "";
}

Layout ReadLayout(const std::string& idx) {
    int fd = ::open(idx.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Failure{"cannot open " + idx + ": " + std::strerror(errno)};
    // One read covers everything from the header through PG_DICT. The buffer starts zeroed, and
    // got tells below which pages were really read.
    std::vector<uint8_t> pages(size_t(isam::PG_DICT + 1) * isam::PAGE, 0);
    ssize_t got = ::pread(fd, pages.data(), pages.size(), 0);
    // Saved at once, because close may change errno before the message is built.
    int e = errno;
    ::close(fd);
    if (got < 0) throw Failure{"cannot read " + idx + ": " + std::strerror(e)};
    // Wrong leading bytes alone do not rule a file out: if the page at PG_DICT begins with "CD",
    // work goes on, so that a destroyed header can still be replaced by its copy. A file shorter
    // than two bytes skips this test and fails below as ending too early.
    if (got >= 2 && !(pages[0] == 0xFE && pages[1] == 0x53) && (got < 3 * ssize_t(isam::PAGE) ||
        std::memcmp(pages.data() + isam::PG_DICT * isam::PAGE, "CD", 2) != 0))
        throw Failure{idx + " is not an index file of ours"};
    Layout l;
    std::string why = "the file ends before it";
    if (got >= ssize_t(isam::PAGE)) why = ParseLayout(pages.data(), isam::PG_HEADER, isam::TAG_HEADER, l);
    if (why.empty()) return l;
    std::string whyCopy = "the file ends before it";
    if (got >= ssize_t(isam::PG_DICT + 1) * ssize_t(isam::PAGE))
        whyCopy = ParseLayout(pages.data() + isam::PG_DICT * isam::PAGE, isam::PG_DICT, isam::TAG_DICT, l);
    if (!whyCopy.empty())
        throw Failure{"the header of " + idx + " is unreadable (" + why + "), and so is its copy (" + whyCopy + ")"};
    // The layout now comes from the copy; the header's own fault is kept so that a report can name
    // it.
    l.fromCopy = true;
    l.headerFault = why;
    return l;
}

namespace {

// Only the low three bits choose the word, and a value without a case reads as char.
// StructureLines tests ISDESC on the unmasked type.
const char* TypeWord(int type) {
    switch (type & 7) {
    case INTTYPE: return "int16";
    case LONGTYPE: return "int32";
    case DOUBLETYPE: return "double";
    case FLOATTYPE: return "float";
    case MINTTYPE: return "mint16";
    case MLONGTYPE: return "mint32";
    case STRINGTYPE: return "string";
    default: return "char";
    }
}

}  // namespace

// The index lines are read by the description writers: after "index", its number and the
// flag word they take type@position/length triples to the end of the line, so anything else
// about an index stands on a line of its own.
std::vector<std::string> StructureLines(const Layout& l) {
    std::vector<std::string> out;
    out.push_back(" data record length: " + std::to_string(l.reclen));
    for (size_t i = 0; i < l.keys.size(); ++i) {
        const isam::Key& k = l.keys[i];
        std::string line = " index " + std::to_string(i + 1) + ": " + (k.Dups() ? "dups" : "uniq");
        std::string desc;
        for (int p = 0; p < k.nparts; ++p) {
            // A unique key of a 4-byte LONGTYPE part at 0 and a 10-byte char part at 4 gives "
            // index 1: uniq int32@0/4 char@4/10".
            line += " " + std::string(TypeWord(k.parts[p].type)) + "@" + std::to_string(k.parts[p].start) + "/" +
                    std::to_string(k.parts[p].len);
            // Part numbers count from 1; if parts 1 and 3 descend, desc becomes " 1, 3".
            if (k.parts[p].type & ISDESC) desc += (desc.empty() ? " " : ", ") + std::to_string(p + 1);
        }
        out.push_back(line);
        if (!desc.empty()) out.push_back("   descending parts of index " + std::to_string(i + 1) + ":" + desc);
    }
    return out;
}

// Only the first 20 texts are kept, to bound memory on a badly damaged file, while count goes on:
// 25 faults leave 20 texts and a count of 25.
void Faults::Add(std::string text) {
    if (texts.size() < 20) texts.push_back(std::move(text));
    ++count;
}

std::string Faults::Summary() const {
    if (count == 0) return "ok";
    std::string s = texts.front();
    // The first fault is already spelled out, so three faults end in "(and 2 more faults)" and two
    // in "(and 1 more fault)".
    if (count > 1) s += " (and " + std::to_string(count - 1) + " more " + (count == 2 ? "fault" : "faults") + ")";
    return s;
}

std::string ErrorText(int err) {
    switch (err) {
    case EBADARG: return "it is not an index file of ours";
    case EBADFILE: return "it is damaged";
    case EFLOCKED: return "it is open in another process";
    case ENOSPACE: return "no space is left";
    case ENOMEM: return "memory ran out";
    default: break;
    }
    // Codes without wording of their own are taken as system errors from 1 to 499; others are
    // shown as a bare number.
    if (err > 0 && err < 500) return std::strerror(err);
    return "error " + std::to_string(err);
}

Opened OpenTable(const std::string& base, int mode) {
    Opened o;
    auto t = std::make_unique<isam::Table>();
    try {
        t->OpenFiles(base, mode);
        // The table is handed over only after OpenFiles returns, so when it throws, o.table stays
        // null and t frees the object.
        o.table = std::move(t);
    } catch (int e) {
        o.err = e;
    } catch (const isam::Fatal& f) {
        o.err = f.code;
    } catch (const std::bad_alloc&) {
        o.err = ENOMEM;
    } catch (...) {
        // An exception of unknown kind is reported as damage, so a failed open still carries a
        // reason.
        o.err = EBADFILE;
    }
    return o;
}

// Write results are not looked at here; main asks FinishStdout once, after the whole report.
void Print(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

void Print(const std::vector<std::string>& lines) {
    for (const std::string& l : lines) Print(l);
}

}  // namespace ovrin::dcheck
