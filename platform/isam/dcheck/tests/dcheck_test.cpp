// dcheck through its command line, on files made through the library and then damaged on
// purpose. Its reports are read the way their callers read them: the key audit's line rules,
// and the description writer's parsing of the structure report.
#include "platform/isam/isam.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/isam/isam_int.h"
#include "tests/support/sandbox.h"

namespace {

constexpr int RECLEN = 32;
constexpr size_t PAGE = 4096;

std::string Tool() {
    char self[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "dcheck";
    self[n] = 0;
    std::string s = self;
    return s.substr(0, s.rfind('/') + 1) + "dcheck";
}

ovtest::ChildResult Call(std::vector<std::string> args, const std::map<std::string, std::string>& env = {}) {
    args.insert(args.begin(), Tool());
    return ovtest::RunProgram(args, env);
}

// The tool run by a user who may read the files but not write them.
ovtest::ChildResult AsReader(std::vector<std::string> args) {
    args.insert(args.begin(), Tool());
    return ovtest::RunChild([&] {
        if (::setgid(1001) != 0 || ::setuid(1001) != 0) return 126;
        std::vector<char*> argv;
        for (auto& s : args) argv.push_back(s.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        return 127;
    });
}

std::vector<std::string> Lines(const std::string& out) {
    std::vector<std::string> v;
    size_t at = 0;
    while (at < out.size()) {
        size_t e = out.find('\n', at);
        if (e == std::string::npos) e = out.size();
        v.push_back(out.substr(at, e - at));
        at = e + 1;
    }
    return v;
}

bool Has(const std::string& out, const std::string& part) { return out.find(part) != std::string::npos; }

// The code the key audit draws from a check report: its eight line rules in order, the last
// matching verdict line deciding, and code 5 when neither length was found.
int KeyauditCode(const std::string& out) {
    long rlen = 0, klen = 0;
    bool keyLine = false;
    int rc = 0;
    for (const std::string& l : Lines(out)) {
        auto at2 = [&](const char* s) { return l.size() > 1 && l.compare(1, std::strlen(s), s) == 0; };
        auto starts = [&](const char* s) { return l.compare(0, std::strlen(s), s) == 0; };
        if (rlen == 0 && at2("data record length")) {
            rlen = l.size() > 21 ? std::atol(l.c_str() + 21) : 0;
        } else if (klen == 0 && at2("index 1: uniq char@0/")) {
            klen = l.size() > 22 ? std::atol(l.c_str() + 22) : 0;
            keyLine = true;
        } else if (at2("index 2:")) {
            rc = 4;
            break;
        } else if (starts("fatal ")) {
            rc = 1;
        } else if (starts("checking index 1..ok")) {
            rc = 0;
        } else if (starts("checking index 1..")) {
            rc = 3;
        } else if (starts("checking data..ok")) {
            rc = 0;
        } else if (starts("checking data..")) {
            rc = 2;
        }
    }
    if (!keyLine && klen == 0 && rlen == 0) rc = 5;
    return rc;
}

// The description writer's tokenizer, as it behaves (1-based positions).
struct Tokenizer {
    std::string s, sep;
    size_t index = 1;
    bool IsSep(size_t p) const { return p >= 1 && p <= s.size() && sep.find(s[p - 1]) != std::string::npos; }
    std::string Next() {
        if (index > s.size()) return "";
        size_t i = 0;
        for (size_t p = index; p <= s.size() && !i; ++p)
            if (IsSep(p)) i = p;
        if (!i) {
            std::string r = s.substr(index - 1);
            index = s.size() + 1;
            return r;
        }
        std::string r = s.substr(index - 1, i - index);
        size_t p = i + 1;
        while (IsSep(p) && p < s.size()) p++;
        index = p;
        return r;
    }
    bool HasNext() const { return index < s.size(); }
};

struct Field {
    int pos, size;
    std::string type;
    bool operator==(const Field& o) const { return pos == o.pos && size == o.size && type == o.type; }
};

// The fields the description writer makes of a structure report for the file name.
std::vector<Field> Describe(const std::string& out, const std::string& name) {
    std::vector<std::string> entries;
    int reclen = 0;
    std::vector<std::string> lines = Lines(out);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l == name + " structure") {
            if (++i < lines.size()) reclen = std::atoi(lines[i].c_str() + lines[i].find(':') + 2);
        } else if (l.compare(0, 6, " index") == 0 && l.size() > 7 && std::isdigit(uint8_t(l[7]))) {
            Tokenizer t{l.substr(1), " :@/"};
            t.Next(), t.Next(), t.Next();
            while (t.HasNext()) {
                std::string type = t.Next();
                int pos = std::atoi(t.Next().c_str()), len = std::atoi(t.Next().c_str());
                if (len == 0) continue;
                char e[64];
                std::snprintf(e, sizeof e, "%5d %5d %s", pos, len, type.c_str());
                entries.push_back(e);
            }
        } else if (l.compare(0, 5, "ERROR") == 0) {
            break;
        }
    }
    std::vector<Field> f;
    if (!reclen) return f;
    std::sort(entries.begin(), entries.end());
    int h = -1, m = 0;
    for (const std::string& e : entries) {
        int p = 0, s = 0;
        char type[32] = "";
        std::sscanf(e.c_str(), "%d %d %31s", &p, &s, type);
        if (p == h) continue;
        if (m < p) {
            f.push_back({m, p - m, "char"});
            m = p;
        }
        f.push_back({p, s, type});
        m += s;
        h = p;
    }
    if (m < reclen) f.push_back({m, reclen - m, "char"});
    return f;
}

std::string Rec(int i) {
    std::string r(RECLEN, ' ');
    char key[16];
    std::snprintf(key, sizeof key, "%08d", i * 7919 % 100000);
    std::memcpy(r.data(), key, 8);
    stint(i % 50, r.data() + 8);
    std::snprintf(key, sizeof key, "r%06d", i);
    std::memcpy(r.data() + 10, key, 7);
    return r;
}

keydesc Primary() {
    keydesc k{};
    k.k_nparts = 1;
    k.k_part[0] = {0, 8, CHARTYPE};
    return k;
}

keydesc Second() {
    keydesc k{};
    k.k_flags = ISDUPS;
    k.k_nparts = 2;
    k.k_part[0] = {8, 2, INTTYPE + ISDESC};
    k.k_part[1] = {10, 4, CHARTYPE};
    return k;
}

// n records, every third one deleted again; a second index on request.
void Make(const std::string& path, int n, bool second) {
    keydesc k = Primary();
    int fd = isbuild(path.c_str(), RECLEN, &k, ISINOUT + ISEXCLLOCK);
    ASSERT_GE(fd, 0) << iserrno;
    if (second) {
        keydesc k2 = Second();
        ASSERT_EQ(isaddindex(fd, &k2), 0) << iserrno;
    }
    for (int i = 0; i < n; ++i) {
        std::string r = Rec(i);
        ASSERT_EQ(iswrite(fd, r.data()), 0) << iserrno;
    }
    for (int i = 0; i < n; i += 3) {
        std::string r = Rec(i);
        ASSERT_EQ(isdelete(fd, r.data()), 0) << iserrno;
    }
    ASSERT_EQ(isclose(fd), 0);
}

// The records as every index delivers them; each index must deliver the same ones.
std::multiset<std::string> Content(const std::string& path) {
    std::multiset<std::string> first;
    int fd = isopen(path.c_str(), ISINPUT);
    EXPECT_GE(fd, 0) << iserrno;
    if (fd < 0) return first;
    dictinfo di{};
    EXPECT_EQ(isindexinfo(fd, &di, 0), 0);
    for (int n = 1; n <= di.di_nkeys; ++n) {
        keydesc kd{};
        EXPECT_EQ(isindexinfo(fd, &kd, n), 0);
        std::string r(RECLEN, 0);
        std::multiset<std::string> got;
        EXPECT_EQ(isstart(fd, &kd, 0, r.data(), ISFIRST), 0) << iserrno;
        while (isread(fd, r.data(), ISNEXT) == 0) got.insert(r);
        EXPECT_EQ(iserrno, EENDFILE);
        if (n == 1) first = got;
        else EXPECT_TRUE(got == first) << "index " << n;
    }
    EXPECT_EQ(first.size(), size_t(di.di_nrecords));
    isclose(fd);
    return first;
}

// Writes one record under a key no other record has, and returns it; isrecnum names its slot.
std::string WriteNew(const std::string& path) {
    std::string rec = Rec(100000);
    rec.replace(0, 8, "zzzzzzzz");
    int fd = isopen(path.c_str(), ISINOUT);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(iswrite(fd, rec.data()), 0) << iserrno;
    long n = isrecnum;
    isclose(fd);
    isrecnum = n;
    return rec;
}

void Patch(const std::string& path, size_t at, const std::string& bytes) {
    std::string s = ovtest::ReadFile(path);
    ASSERT_LE(at + bytes.size(), s.size());
    s.replace(at, bytes.size(), bytes);
    ovtest::WriteFile(path, s);
}

// Two index files alike but for the control page, which every opener may renew.
bool SameIndex(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.size() < 2 * PAGE) return a == b;
    return a.compare(0, PAGE, b, 0, PAGE) == 0 && a.compare(2 * PAGE, std::string::npos, b, 2 * PAGE, std::string::npos) == 0;
}

// Gives the second part of index 2 (4 bytes) the type double, whose elements are 8 bytes, in the
// given pages (0 the header, 2 its copy), with their checksums made right again.
void MisfitKeyType(const std::string& idx, std::initializer_list<uint32_t> pages) {
    namespace is = ovrin::isam;
    std::string s = ovtest::ReadFile(idx);
    size_t at = is::KEYTABLE + 2 * sizeof(is::KeyHeadRec) + 2 * sizeof(is::KeyPartRec) + offsetof(is::KeyPartRec, type);
    for (uint32_t p : pages) {
        uint8_t* pg = reinterpret_cast<uint8_t*>(s.data()) + p * PAGE;
        uint16_t type = DOUBLETYPE;
        std::memcpy(pg + at, &type, 2);
        uint32_t sum = is::PageSum(pg, p);
        std::memcpy(pg + offsetof(is::PageHead, sum), &sum, 4);
    }
    ovtest::WriteFile(idx, s);
}

void Truncate(const std::string& path, size_t size) { ASSERT_EQ(::truncate(path.c_str(), off_t(size)), 0); }

// Overwrites every index page after the fixed ones.
void DestroyIndexPages(const std::string& idx) {
    std::string s = ovtest::ReadFile(idx);
    std::mt19937 rng(7);
    for (size_t i = 5 * PAGE; i < s.size(); ++i) s[i] = char(rng());
    ovtest::WriteFile(idx, s);
}

std::vector<std::string> DirNames(const std::string& dir) {
    std::vector<std::string> v;
    DIR* d = ::opendir(dir.c_str());
    while (dirent* e = d ? ::readdir(d) : nullptr)
        if (e->d_name[0] != '.') v.push_back(e->d_name);
    if (d) ::closedir(d);
    std::sort(v.begin(), v.end());
    return v;
}

class Dcheck : public ::testing::Test {
public:
    std::string dir = "/tmp/dcheck", path = dir + "/f", idx = path + ".idx", dat = path + ".dat";
    void SetUp() override {
        ovtest::RemoveTree(dir);
        ovtest::MakeDirs(dir);
    }
    void TearDown() override { ovtest::RemoveTree(dir); }
    // An empty directory with a new file of n records.
    void Fresh(int n, bool second) {
        SetUp();
        Make(path, n, second);
    }
};

TEST_F(Dcheck, UsageErrorsPrintAUsageLineAndExitTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {}, {"-x", "f"}, {"-b", "-f", "f"}, {"a", "b"}, {"-h"}, {""}, {"-bh", "f"}, {"\"\""}, {"/"}, {"--", "-b", "f"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.empty() ? "(none)" : c[0]);
        int err[2];
        ASSERT_EQ(::pipe(err), 0);
        ovtest::ChildResult r = ovtest::RunChild([&] {
            ::dup2(err[1], 2);
            std::vector<std::string> a = c;
            a.insert(a.begin(), Tool());
            std::vector<char*> argv;
            for (auto& s : a) argv.push_back(s.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            return 127;
        });
        ::close(err[1]);
        char buf[256] = "";
        ssize_t n = ::read(err[0], buf, sizeof buf - 1);
        ::close(err[0]);
        EXPECT_EQ(r.code(), 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::string(buf, n > 0 ? size_t(n) : 0), "usage: dcheck [-b | -f | -h] FILE\n");
    }
}

TEST_F(Dcheck, SoundFileReportsItsStructureAndOk) {
    Make(path, 300, false);
    ovtest::ChildResult r = Call({path});
    EXPECT_EQ(r.code(), 0) << r.out;
    EXPECT_EQ(r.out, path + " structure\n data record length: 32\n index 1: uniq char@0/8\n"
                     "checking data..ok\nchecking index 1..ok\n");
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
    // The record length's digits start at character 22, the key length's at 23.
    EXPECT_EQ(Lines(r.out)[1].substr(21), "32");
    EXPECT_EQ(Lines(r.out)[2].substr(22), "8");
    EXPECT_EQ(KeyauditCode(r.out), 0);
}

TEST_F(Dcheck, NameFormsAreAccepted) {
    Make(path, 10, false);
    for (std::string given : {"\"" + path + "\"", path + ".dat", path + ".idx", path + ".bkd"}) {
        ovtest::ChildResult r = Call({given});
        EXPECT_EQ(r.code(), 0) << given << "\n" << r.out;
        std::string shown = given.front() == '"' ? given.substr(1, given.size() - 2) : given;
        EXPECT_EQ(Lines(r.out).at(0), shown + " structure");
    }
}

TEST_F(Dcheck, BackupExtensionsWhenTheSettingSaysSo) {
    ::setenv("b_bkisam", "1", 1);
    Make(path, 10, false);
    ::unsetenv("b_bkisam");
    EXPECT_TRUE(ovtest::Exists(path + ".bki") && ovtest::Exists(path + ".bkd"));
    ovtest::ChildResult r = Call({path + ".bkd"}, {{"b_bkisam", "1"}});
    EXPECT_EQ(r.code(), 0) << r.out;
    r = Call({"-b", path}, {{"b_bkisam", "1"}});
    EXPECT_EQ(r.code(), 0) << r.out;
    r = Call({path}, {{"-b_bkisam", ""}});
    EXPECT_EQ(r.code(), 3) << r.out;
    EXPECT_TRUE(Has(r.out, "\nfatal ")) << r.out;
    EXPECT_EQ(DirNames(dir), (std::vector<std::string>{"f.bkd", "f.bki"}));
}

// Each damage, and what the key audit makes of the report.
TEST_F(Dcheck, DamageMapsToTheAuditCodes) {
    struct Case {
        const char* name;
        std::function<void(Dcheck&)> damage;
        bool second;
        int code;
        int status;
    };
    const std::vector<Case> cases = {
        {"sound", [](Dcheck&) {}, false, 0, 0},
        {"index pages overwritten", [](Dcheck& t) { DestroyIndexPages(t.idx); }, false, 3, 1},
        {"index truncated inside the header", [](Dcheck& t) { Truncate(t.idx, 2000); }, false, 5, 3},
        {"index truncated after the fixed pages", [](Dcheck& t) { Truncate(t.idx, 5 * PAGE); }, false, 3, 1},
        {"index file missing", [](Dcheck& t) { ::unlink(t.idx.c_str()); }, false, 5, 3},
        {"header page overwritten, its copy intact", [](Dcheck& t) { Patch(t.idx, 0, std::string(PAGE, 'x')); }, false, 3, 1},
        {"a slot with a bad closing byte", [](Dcheck& t) { Patch(t.dat, 3 * (RECLEN + 1) - 1, "A"); }, false, 2, 1},
        {"two active slots with one unique key",
         [](Dcheck& t) { Patch(t.dat, 2 * (RECLEN + 1), Rec(1).substr(0, 8)); }, false, 2, 1},
        {"a second index", [](Dcheck&) {}, true, 4, 0},
        {"data file missing", [](Dcheck& t) { ::unlink(t.dat.c_str()); }, false, 1, 3},
        {"data file cut inside a slot", [](Dcheck& t) { Truncate(t.dat, 100 * (RECLEN + 1) - 5); }, false, 2, 1},
        {"data file cut after a slot", [](Dcheck& t) { Truncate(t.dat, 100 * (RECLEN + 1)); }, false, 2, 1},
        {"a key part whose type does not fit its length, in the header",
         [](Dcheck& t) { MisfitKeyType(t.idx, {0}); }, true, 4, 1},
        {"a key part whose type does not fit its length, in the header and its copy",
         [](Dcheck& t) { MisfitKeyType(t.idx, {0, 2}); }, true, 5, 3},
        {"a partial slot after the last one, as an append cut short leaves",
         [](Dcheck& t) { ovtest::WriteFile(t.dat, ovtest::ReadFile(t.dat) + "12345"); }, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh(300, c.second);
        c.damage(*this);
        ovtest::ChildResult r = Call({path});
        EXPECT_EQ(KeyauditCode(r.out), c.code) << r.out;
        EXPECT_EQ(r.code(), c.status) << r.out;
        EXPECT_EQ(Lines(r.out).at(0), path + " structure");
    }
}

// The damage line names the file that is damaged, and says what mends it: a data file cut short
// makes the library refuse the pair, but what is wrong is the data file's end, not the index
// file. Both lines that a rebuild mends say so, and it does.
TEST_F(Dcheck, DamageLinesNameTheDamagedFileAndWhatMendsIt) {
    const std::string mends = "; dcheck -b or -f rebuilds the index file from the data file";
    struct Case {
        const char* name;
        std::function<void(Dcheck&)> damage;
        std::string index, data;
    };
    const std::vector<Case> cases = {
        {"data file cut inside a slot", [](Dcheck& t) { Truncate(t.dat, 100 * (RECLEN + 1) - 5); },
         "checking index 1..not checked: the library opens no file whose data file ends before the slots its index "
         "file counts",
         "checking data..the data file ends at slot 99, the index file counts 300" + mends},
        {"data file cut to 50 bytes", [](Dcheck& t) { Truncate(t.dat, 50); },
         "checking index 1..not checked: the library opens no file whose data file ends before the slots its index "
         "file counts",
         "checking data..the data file ends at slot 1, the index file counts 300" + mends},
        {"index file cut after the fixed pages", [](Dcheck& t) { Truncate(t.idx, 5 * PAGE); },
         "checking index 1..the library cannot open the index file: it is damaged" + mends, "checking data..ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* option : {"-b", "-f"}) {
            Fresh(300, false);
            c.damage(*this);
            std::vector<std::string> l = Lines(Call({path}).out);
            ASSERT_GE(l.size(), 2u);
            EXPECT_NE(std::find(l.begin(), l.end(), c.index), l.end()) << Call({path}).out;
            EXPECT_NE(std::find(l.begin(), l.end(), c.data), l.end()) << Call({path}).out;
            ovtest::ChildResult fixed = Call({option, path});
            EXPECT_EQ(fixed.code(), 0) << option << "\n" << fixed.out;
            EXPECT_EQ(Call({path}).code(), 0) << option;
        }
    }
}

// A report that does not reach standard output (a full disk) fails the run, said on standard
// error with the system's text of the error.
TEST_F(Dcheck, AReportThatCannotBeWrittenFailsTheRun) {
    Make(path, 300, false);
    for (const char* option : {"", "-h", "-f", "-b"}) {
        std::string line = Tool() + " " + option + " " + path + " >/dev/full 2>" + dir + "/err";
        ovtest::ChildResult r = ovtest::RunProgram({"/bin/bash", "-c", line});
        EXPECT_EQ(r.code(), 3) << option;
        EXPECT_EQ(ovtest::ReadFile(dir + "/err"),
                  "dcheck: standard output could not be written: " + std::string(std::strerror(ENOSPC)) + "\n")
            << option;
    }
}

TEST_F(Dcheck, VerdictLinesPutTheMostSevereLast) {
    // Both the data and index 1 damaged: the data line comes last.
    Make(path, 300, true);
    Patch(dat, 5 * (RECLEN + 1) - 1, "A");
    Patch(dat, 2 * (RECLEN + 1), Rec(1).substr(0, 8));
    ovtest::ChildResult r = Call({path});
    std::vector<std::string> l = Lines(r.out);
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(l.back().rfind("checking data..", 0), 0u) << r.out;
    EXPECT_NE(l.back(), "checking data..ok");
    EXPECT_EQ(l[l.size() - 2].rfind("checking index 1..", 0), 0u) << r.out;
    EXPECT_NE(l[l.size() - 2], "checking index 1..ok");
    EXPECT_EQ(l[l.size() - 3], "checking index 2..ok");
}

TEST_F(Dcheck, RebuildRestoresTheContentOfDestroyedIndexes) {
    const std::vector<std::pair<const char*, std::function<void(Dcheck&)>>> damages = {
        {"index pages overwritten", [](Dcheck& t) { DestroyIndexPages(t.idx); }},
        {"header page overwritten", [](Dcheck& t) { Patch(t.idx, 0, std::string(PAGE, 0)); }},
        {"control page overwritten", [](Dcheck& t) { Patch(t.idx, PAGE, std::string(PAGE, 'z')); }},
        {"a key part type that does not fit its length", [](Dcheck& t) { MisfitKeyType(t.idx, {0}); }},
        {"index truncated after the fixed pages", [](Dcheck& t) { Truncate(t.idx, 5 * PAGE); }},
        {"nothing", [](Dcheck&) {}},
    };
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        Fresh(2500, true);
        std::multiset<std::string> before = Content(path);
        std::string data = ovtest::ReadFile(dat);
        damage(*this);
        ovtest::ChildResult r = Call({"-b", path});
        EXPECT_EQ(r.code(), 0) << r.out;
        EXPECT_TRUE(Has(r.out, "\nrebuilt\n")) << r.out;
        EXPECT_TRUE(ovtest::ReadFile(dat) == data);
        EXPECT_TRUE(Content(path) == before);
        r = Call({path});
        EXPECT_EQ(r.code(), 0) << r.out;
        EXPECT_EQ(KeyauditCode(r.out), 4) << r.out;  // two indexes
        EXPECT_TRUE(Has(r.out, "checking data..ok\nchecking index 1..ok\nchecking index 2..ok\n")) << r.out;
        // The rebuilt file reuses the deleted slots: a record written now takes one of them.
        WriteNew(path);
        EXPECT_LE(isrecnum, 2500);
        EXPECT_EQ(ovtest::ReadFile(dat).size(), data.size());
        EXPECT_EQ(DirNames(dir), (std::vector<std::string>{"f.dat", "f.idx"}));
    }
}

// Edits the record counters of the control page, keeping their checksum right.
void EditCounters(const std::string& idx, const std::function<void(ovrin::isam::Counters&)>& edit) {
    namespace is = ovrin::isam;
    std::string s = ovtest::ReadFile(idx);
    is::Control c;
    std::memcpy(&c, s.data() + PAGE + is::PHEAD, sizeof c);
    edit(c.cur);
    c.cur.sum = is::CountersSum(c.cur);
    std::memcpy(s.data() + PAGE + is::PHEAD, &c, sizeof c);
    ovtest::WriteFile(idx, s);
}

ovrin::isam::Counters ReadCounters(const std::string& idx) {
    ovrin::isam::Counters c{};
    EditCounters(idx, [&](ovrin::isam::Counters& cur) { c = cur; });
    return c;
}

// Edits one page, keeping its checksum right.
void EditPage(const std::string& idx, uint32_t p, const std::function<void(uint8_t*)>& edit) {
    namespace is = ovrin::isam;
    std::string s = ovtest::ReadFile(idx);
    uint8_t* pg = reinterpret_cast<uint8_t*>(s.data()) + size_t(p) * PAGE;
    edit(pg);
    reinterpret_cast<is::PageHead*>(pg)->sum = is::PageSum(pg, p);
    ovtest::WriteFile(idx, s);
}

// What the index file derives from the data, wrong in ways the library itself does not notice:
// the check names it, and the repair mends it without touching a record.
TEST_F(Dcheck, RepairMendsCountsAndFreeLists) {
    const std::vector<std::pair<const char*, std::function<void(Dcheck&)>>> damages = {
        {"record count", [](Dcheck& t) { EditCounters(t.idx, [](ovrin::isam::Counters& c) { c.nrecords++; }); }},
        {"free slot list naming a record",
         [](Dcheck& t) {
             uint32_t trunk = ReadCounters(t.idx).freeslots;
             ASSERT_NE(trunk, 0u);
             EditPage(t.idx, trunk, [](uint8_t* pg) {
                 uint32_t two = 2;  // the slot of the second record, which is not deleted
                 std::memcpy(pg + ovrin::isam::PHEAD, &two, 4);
             });
         }},
        {"a page that belongs to nothing",
         [](Dcheck& t) {
             ASSERT_GE(ovtest::ReadFile(t.idx).size(), (ReadCounters(t.idx).npages + 1) * PAGE);
             EditCounters(t.idx, [](ovrin::isam::Counters& c) { c.npages++; });
         }},
    };
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        Fresh(300, true);
        std::multiset<std::string> before = Content(path);
        damage(*this);
        ovtest::ChildResult r = Call({path});
        EXPECT_EQ(KeyauditCode(r.out), 4) << r.out;
        EXPECT_TRUE(Has(r.out, "\nchecking index 1..")) << r.out;
        EXPECT_FALSE(Has(r.out, "\nchecking index 1..ok")) << r.out;
        r = Call({"-f", path});
        EXPECT_EQ(r.code(), 0) << r.out;
        EXPECT_TRUE(Has(r.out, "\nrebuilt\nchecking data..ok\nchecking index 1..ok\nchecking index 2..ok\n")) << r.out;
        // A record written now takes a free slot, never one that holds a record.
        before.insert(WriteNew(path));
        EXPECT_TRUE(Content(path) == before);
    }
}

TEST_F(Dcheck, RebuildKeepsOwnerAndPermissions) {
    Make(path, 50, false);
    ASSERT_EQ(::chmod(idx.c_str(), 0640), 0);
    ASSERT_EQ(::chown(idx.c_str(), 1001, 1001), 0);
    ovtest::ChildResult r = Call({"-b", path});
    EXPECT_EQ(r.code(), 0) << r.out;
    struct stat st;
    ASSERT_EQ(::stat(idx.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 1001u);
    EXPECT_EQ(st.st_gid, 1001u);
}

// An index file that is a link to one elsewhere is rebuilt where it lies; the link stays.
TEST_F(Dcheck, RebuildFollowsALinkedIndexFile) {
    Make(dir + "/real", 400, true);
    std::multiset<std::string> before = Content(dir + "/real");
    ovtest::MakeDirs(dir + "/t");
    ASSERT_EQ(::rename((dir + "/real.idx").c_str(), (dir + "/t/real.idx").c_str()), 0);
    ASSERT_EQ(::symlink("t/real.idx", idx.c_str()), 0);
    ASSERT_EQ(::symlink("real.dat", dat.c_str()), 0);
    DestroyIndexPages(dir + "/t/real.idx");
    ovtest::ChildResult r = Call({"-b", path});
    EXPECT_EQ(r.code(), 0) << r.out;
    struct stat st;
    ASSERT_EQ(::lstat(idx.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(Content(path) == before);
    EXPECT_EQ(DirNames(dir + "/t"), (std::vector<std::string>{"real.idx"}));
}

TEST_F(Dcheck, RebuildRefusesDuplicateUniqueKeysAndChangesNothing) {
    Make(path, 300, false);
    Patch(dat, 2 * (RECLEN + 1), Rec(1).substr(0, 8));
    std::string i0 = ovtest::ReadFile(idx), d0 = ovtest::ReadFile(dat);
    for (const char* opt : {"-b", "-f"}) {
        ovtest::ChildResult r = Call({opt, path});
        EXPECT_EQ(r.code(), 1) << r.out;
        EXPECT_TRUE(Has(r.out, "not rebuilt: slots 2 and 3 hold the same key, which index 1 keeps unique")) << r.out;
        EXPECT_TRUE(SameIndex(ovtest::ReadFile(idx), i0));
        EXPECT_TRUE(ovtest::ReadFile(dat) == d0);
        EXPECT_EQ(DirNames(dir), (std::vector<std::string>{"f.dat", "f.idx"}));
    }
}

// A key whose record went can still stand as a separator in an inner page. Written again, its
// entry must fall on the side of that separator its new record number gives it, whichever slot
// the record takes: the one it had, one below or one above.
TEST_F(Dcheck, AKeyWrittenAgainUnderItsOldSeparatorKeepsTheTreeInOrder) {
    auto key = [](int i) {
        std::string r(RECLEN, ' ');
        char text[16];
        std::snprintf(text, sizeof text, "%08d", i);
        std::memcpy(r.data(), text, 8);
        return r;
    };
    struct Case {
        const char* what;
        int other;  // a record deleted after the separator's own, whose slot the new one takes; -1: none
    };
    const Case cases[] = {{"its own slot", -1}, {"a slot below", 5}, {"a slot above", 900}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        keydesc k = Primary();
        int fd = isbuild(path.c_str(), RECLEN, &k, ISINOUT + ISEXCLLOCK);
        ASSERT_GE(fd, 0) << iserrno;
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(iswrite(fd, key(i).data()), 0) << iserrno;
        // The first separator of the root, and the record it names.
        std::string head = ovtest::ReadFile(idx);
        uint32_t root;
        std::memcpy(&root, head.data() + ovrin::isam::KEYTABLE + offsetof(ovrin::isam::KeyHeadRec, root), 4);
        ASSERT_LT((size_t(root) + 1) * PAGE, head.size() + 1);
        const char* rp = head.data() + size_t(root) * PAGE;
        ovrin::isam::PageHead h;
        std::memcpy(&h, rp, sizeof h);
        ASSERT_EQ(h.tag, ovrin::isam::TAG_NODE);
        ASSERT_GE(h.count, 2);
        std::string sep(rp + ovrin::isam::PHEAD + (8 + 4 + 4), 12);
        int sepKey = std::atoi(sep.substr(0, 8).c_str());
        uint32_t sepSlot = ovrin::isam::GetBE32(reinterpret_cast<const uint8_t*>(sep.data()) + 8);
        std::string r = key(sepKey);
        ASSERT_EQ(isdelete(fd, r.data()), 0) << iserrno;
        if (c.other >= 0) {
            ASSERT_EQ(isdelete(fd, key(c.other).data()), 0) << iserrno;
        }
        ASSERT_EQ(iswrite(fd, r.data()), 0) << iserrno;
        long slot = isrecnum;
        if (c.other < 0) {
            EXPECT_EQ(uint32_t(slot), sepSlot);
        } else if (c.other < sepKey) {
            EXPECT_LT(uint32_t(slot), sepSlot);
        } else {
            EXPECT_GT(uint32_t(slot), sepSlot);
        }
        // The separator is still in the root: the new entry met it on its way down.
        head = ovtest::ReadFile(idx);
        std::memcpy(&h, head.data() + size_t(root) * PAGE, sizeof h);
        bool kept = false;
        for (uint32_t e = 1; e < h.count; ++e)
            kept = kept || std::string(head.data() + size_t(root) * PAGE + ovrin::isam::PHEAD + e * 16, 12) == sep;
        EXPECT_TRUE(kept);
        std::string buf(RECLEN, ' ');
        std::memcpy(buf.data(), r.data(), 8);
        EXPECT_EQ(isread(fd, buf.data(), ISEQUAL), 0) << iserrno;
        // Every key once more in order, the way the tree is walked.
        int seen = 0;
        std::string last;
        for (int mode = ISFIRST; isread(fd, buf.data(), mode) == 0; mode = ISNEXT) {
            EXPECT_LT(last, buf.substr(0, 8));
            last = buf.substr(0, 8);
            ++seen;
        }
        EXPECT_EQ(seen, c.other < 0 ? 1000 : 999);
        ASSERT_EQ(isclose(fd), 0);
        ovtest::ChildResult out = Call({path});
        EXPECT_EQ(out.code(), 0) << out.out;
    }
}

TEST_F(Dcheck, RepairMendsOnlyWhatNeedsIt) {
    Make(path, 300, true);
    std::multiset<std::string> before = Content(path);
    std::string i0 = ovtest::ReadFile(idx), d0 = ovtest::ReadFile(dat);
    ovtest::ChildResult r = Call({"-f", path});
    EXPECT_EQ(r.code(), 0) << r.out;
    EXPECT_TRUE(Has(r.out, "checking index 2..ok\nnothing to repair\n")) << r.out;
    EXPECT_TRUE(SameIndex(ovtest::ReadFile(idx), i0));
    EXPECT_TRUE(ovtest::ReadFile(dat) == d0);

    // Slot 3 holds a record (index entries name it), slot 4 is free (the free slot list names it).
    Patch(dat, 3 * (RECLEN + 1) - 1, "A");
    Patch(dat, 4 * (RECLEN + 1) - 1, "B");
    r = Call({"-f", path});
    EXPECT_EQ(r.code(), 0) << r.out;
    EXPECT_TRUE(Has(r.out, "slot 3: its damaged closing byte is set to mark a record, which an index names\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "slot 4: its damaged closing byte is set to mark a free slot, which the free slot list names\n"))
        << r.out;
    EXPECT_TRUE(r.out.size() > 69 && r.out.substr(r.out.size() - 69) ==
                "\nrebuilt\nchecking data..ok\nchecking index 1..ok\nchecking index 2..ok\n") << r.out;
    EXPECT_TRUE(ovtest::ReadFile(dat) == d0);
    EXPECT_TRUE(Content(path) == before);
    EXPECT_EQ(Call({path}).code(), 0);
}

TEST_F(Dcheck, UnvouchedSlotsAreKeptUnlessTheyCollideWithACertainRecord) {
    keydesc k = Primary();
    int fd = isbuild(path.c_str(), RECLEN, &k, ISINOUT);
    ASSERT_GE(fd, 0);
    std::string a = Rec(1), b = Rec(2), c = Rec(3);
    ASSERT_EQ(iswrite(fd, a.data()), 0);  // slot 1
    ASSERT_EQ(iswrite(fd, b.data()), 0);  // slot 2
    ASSERT_EQ(iswrite(fd, c.data()), 0);  // slot 3
    ASSERT_EQ(isdelete(fd, a.data()), 0);
    ASSERT_EQ(isdelete(fd, b.data()), 0);
    ASSERT_EQ(isdelete(fd, c.data()), 0);
    ASSERT_EQ(iswrite(fd, a.data()), 0);  // takes one of the free slots; the other two keep a and b
    long slotA = isrecnum;
    isclose(fd);
    // Both deleted slots lose their closing byte and the index its pages: nothing vouches for them.
    for (long s = 1; s <= 3; ++s)
        if (s != slotA) Patch(dat, size_t(s) * (RECLEN + 1) - 1, "?");
    DestroyIndexPages(idx);
    ovtest::ChildResult r = Call({"-b", path});
    EXPECT_EQ(r.code(), 0) << r.out;
    std::multiset<std::string> got = Content(path);
    // a keeps its slot; the old copy of a gives way, the other old record comes back.
    EXPECT_EQ(got.count(a), 1u) << r.out;
    EXPECT_EQ(got.size(), 2u) << r.out;
    EXPECT_TRUE(Has(r.out, "since slot " + std::to_string(slotA) + " holds its key")) << r.out;
    EXPECT_TRUE(Has(r.out, "its damaged closing byte is set to mark a record\n")) << r.out;
    EXPECT_EQ(Call({path}).code(), 0);
}

TEST_F(Dcheck, RebuildAndRepairNeedTheFileToThemselves) {
    Make(path, 300, false);
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = isopen(path.c_str(), ISINPUT);
        char c = fd >= 0 ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(done[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    std::string i0 = ovtest::ReadFile(idx);
    for (const char* opt : {"-b", "-f"}) {
        ovtest::ChildResult r = Call({opt, path});
        EXPECT_EQ(r.code(), 3) << r.out;
        EXPECT_TRUE(Has(r.out, "fatal " + path + " is open in another process; dcheck " + opt + " needs the file to itself\n"))
            << r.out;
    }
    // Nor can a user who may not write the file repair it.
    ovtest::ChildResult reader = AsReader({"-f", path});
    EXPECT_EQ(reader.code(), 3) << reader.out;
    EXPECT_TRUE(Has(reader.out, "fatal cannot open " + idx + ": Permission denied\n")) << reader.out;
    // A damaged file is held against repairs just the same.
    DestroyIndexPages(idx);
    EXPECT_EQ(Call({"-b", path}).code(), 3);
    // The check itself reads beside other users.
    EXPECT_EQ(Call({path}).code(), 1);
    ovtest::WriteFile(idx, i0);
    EXPECT_EQ(Call({path}).code(), 0);
    (void)!::write(done[1], "x", 1);
    int st;
    ::waitpid(pid, &st, 0);
    EXPECT_EQ(Call({"-b", path}).code(), 0);
}

TEST_F(Dcheck, CheckIsSoundWhileAnotherProcessWrites) {
    Make(path, 500, true);
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = isopen(path.c_str(), ISINOUT + ISMANULOCK);
        if (fd < 0) ::_exit(1);
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        for (int i = 1000; i < 99000 && std::chrono::steady_clock::now() < end; ++i) {
            std::string r = Rec(i);
            if (iswrite(fd, r.data()) != 0) {
                std::fprintf(stderr, "writer: iswrite %d, error %d\n", i, iserrno);
                ::_exit(2);
            }
            if (i % 2 == 0 && isdelete(fd, r.data()) != 0) ::_exit(3);
        }
        ::_exit(isclose(fd) == 0 ? 0 : 4);
    }
    // Checks by turns as the owner, who takes the change lock, and as a user who may only
    // read, whose check is done again when a change fell into it.
    int runs = 0;
    for (;;) {
        int st;
        bool over = ::waitpid(pid, &st, WNOHANG) == pid;
        ovtest::ChildResult r = runs % 2 ? AsReader({path}) : Call({path});
        EXPECT_EQ(r.code(), 0) << (runs % 2 ? "reader\n" : "owner\n") << r.out;
        runs++;
        if (over) {
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
            break;
        }
    }
    EXPECT_GE(runs, 2);
}

// A writer killed in the middle of a change leaves its journal; the check lets the library undo
// the change first and finds the file sound.
TEST_F(Dcheck, AChangeCutShortIsUndoneBeforeTheCheck) {
    Make(path, 200, true);
    std::multiset<std::string> before = Content(path);
    std::mt19937 rng(5);
    int cutShort = 0;
    for (int round = 0; round < 12; ++round) {
        int started[2];
        ASSERT_EQ(::pipe(started), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            int fd = isopen(path.c_str(), ISINOUT);
            (void)!::write(started[1], "s", 1);
            for (int j = 1000;; j = j < 90000 ? j + 1 : 1000) {
                std::string r = Rec(j);
                if (iswrite(fd, r.data()) != 0 || isdelete(fd, r.data()) != 0) isdelete(fd, r.data());
            }
        }
        char c;
        EXPECT_EQ(::read(started[0], &c, 1), 1);
        ::close(started[0]);
        ::close(started[1]);
        ::usleep(useconds_t(1000 + rng() % 10000));
        ::kill(pid, SIGKILL);
        int st;
        ::waitpid(pid, &st, 0);
        uint64_t seq = 0;
        std::string control = ovtest::ReadFile(idx).substr(PAGE + 24, 8);
        std::memcpy(&seq, control.data(), 8);
        cutShort += seq & 1;
        ovtest::ChildResult r = Call({path});
        EXPECT_EQ(r.code(), 0) << "round " << round << "\n" << r.out;
    }
    std::printf("%d of 12 writers were killed inside a change\n", cutShort);
    EXPECT_GT(cutShort, 0);
    std::multiset<std::string> after = Content(path);
    for (const std::string& r : before) EXPECT_EQ(after.count(r), 1u);
}

TEST_F(Dcheck, StructureReportFeedsTheDescriptionWriter) {
    Make(path, 20, true);
    ovtest::ChildResult r = Call({"-h", path});
    EXPECT_EQ(r.code(), 0) << r.out;
    EXPECT_EQ(r.out, path + " structure\n data record length: 32\n index 1: uniq char@0/8\n"
                     " index 2: dups int16@8/2 char@10/4\n   descending parts of index 2: 1\n");
    // What the description writer turns it into, and the import's record length.
    EXPECT_EQ(Describe(r.out, path),
              (std::vector<Field>{{0, 8, "char"}, {8, 2, "int16"}, {10, 4, "char"}, {14, 18, "char"}}));
    std::string second = Lines(r.out)[1];
    EXPECT_EQ(std::atoi(second.c_str() + second.find(':') + 2), RECLEN);

    // Every key type word, read back as the description reader takes them.
    ovtest::RemoveTree(dir);
    ovtest::MakeDirs(dir);
    keydesc k{};
    k.k_nparts = 1;
    k.k_part[0] = {40, 4, STRINGTYPE};
    int fd = isbuild(path.c_str(), 60, &k, ISINOUT);
    ASSERT_GE(fd, 0);
    const int types[] = {CHARTYPE, INTTYPE, LONGTYPE, DOUBLETYPE, FLOATTYPE, MINTTYPE, MLONGTYPE};
    const int sizes[] = {2, 2, 4, 8, 4, 2, 4};
    int at = 0;
    keydesc k2{};
    k2.k_flags = ISDUPS;
    for (int i = 0; i < 7; ++i) {
        k2.k_part[k2.k_nparts++] = {short(at), short(sizes[i]), short(types[i])};
        at += sizes[i];
    }
    ASSERT_EQ(isaddindex(fd, &k2), 0) << iserrno;
    isclose(fd);
    r = Call({"-h", path});
    EXPECT_EQ(Lines(r.out).at(3), " index 2: dups char@0/2 int16@2/2 int32@4/4 double@8/8 float@16/4 mint16@20/2 mint32@22/4");
    EXPECT_EQ(Describe(r.out, path),
              (std::vector<Field>{{0, 2, "char"}, {2, 2, "int16"}, {4, 4, "int32"}, {8, 8, "double"}, {16, 4, "float"},
                                  {20, 2, "mint16"}, {22, 4, "mint32"}, {26, 14, "char"}, {40, 4, "string"}, {44, 16, "char"}}));
}

TEST_F(Dcheck, StructureFailureIsAnErrorLine) {
    ovtest::ChildResult r = Call({"-h", path});
    EXPECT_EQ(r.code(), 3);
    ASSERT_EQ(Lines(r.out).size(), 1u) << r.out;
    EXPECT_EQ(r.out.rfind("ERROR", 0), 0u) << r.out;
    EXPECT_TRUE(Describe(r.out, path).empty());
    // With the header gone but its copy there, the structure is still known.
    Make(path, 20, false);
    Patch(idx, 0, std::string(PAGE, 0));
    r = Call({"-h", path});
    EXPECT_EQ(r.code(), 0) << r.out;
    EXPECT_EQ(r.out, path + " structure\n data record length: 32\n index 1: uniq char@0/8\n");
}

// A rebuild killed at random moments: whatever it left, running it again gives every record back.
// What a rebuild killed just after making its work files leaves (an empty data work file) does
// not stop the next one; a work data file holding anything is left alone.
TEST_F(Dcheck, RebuildClearsTheEmptyWorkFileOfAKilledRebuild) {
    Make(path, 200, true);
    std::multiset<std::string> before = Content(path);
    DestroyIndexPages(idx);
    std::string work = idx + ".rebuild.dat";
    ovtest::WriteFile(work, "");
    ovtest::ChildResult r = Call({"-b", path});
    ASSERT_EQ(r.code(), 0) << r.out;
    EXPECT_TRUE(Content(path) == before);
    EXPECT_EQ(DirNames(dir), (std::vector<std::string>{"f.dat", "f.idx"}));

    DestroyIndexPages(idx);
    ovtest::WriteFile(work, "someone's data");
    r = Call({"-b", path});
    EXPECT_NE(r.code(), 0) << r.out;
    EXPECT_TRUE(Has(r.out, "is in the way of the rebuild")) << r.out;
    EXPECT_EQ(ovtest::ReadFile(work), "someone's data");
}

TEST_F(Dcheck, RebuildKilledHalfWayLosesNothing) {
    Make(path, 20000, true);
    std::multiset<std::string> before = Content(path);
    std::string data = ovtest::ReadFile(dat);
    DestroyIndexPages(idx);
    std::string damaged = ovtest::ReadFile(idx);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(Call({"-b", path}).code(), 0);
    auto full = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    std::mt19937 rng(11);
    int cut = 0;
    for (int round = 0; round < 25; ++round) {
        ovtest::WriteFile(idx, damaged);
        pid_t pid = ::fork();
        if (pid == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            std::string tool = Tool();
            ::execl(tool.c_str(), tool.c_str(), "-b", path.c_str(), (char*)nullptr);
            ::_exit(127);
        }
        ::usleep(useconds_t(rng() % uint64_t(full + 1)));
        ::kill(pid, SIGKILL);
        int st;
        ::waitpid(pid, &st, 0);
        if (WIFSIGNALED(st)) cut++;
        ovtest::ChildResult r = Call({"-b", path});
        ASSERT_EQ(r.code(), 0) << "round " << round << "\n" << r.out;
        EXPECT_TRUE(ovtest::ReadFile(dat) == data);
        ASSERT_TRUE(Content(path) == before) << "round " << round;
        EXPECT_EQ(DirNames(dir), (std::vector<std::string>{"f.dat", "f.idx"}));
    }
    std::printf("%d of 25 rebuilds were killed before they ended\n", cut);
    EXPECT_GT(cut, 5);
}

}  // namespace
