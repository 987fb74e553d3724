// Several processes writing and reading one table at the same time. Each writer owns a range of
// keys, so it knows exactly what it must read back at every moment; scans by everyone must stay
// in order; at the end the table holds the union of what the writers kept.
#include "platform/isam/isam.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/isam/tests/isam_test.h"
#include "tests/support/sandbox.h"

namespace {

constexpr int RECLEN = 64;
constexpr int WRITERS = 4;
constexpr int OPS = 2500;

keydesc Primary() { return isamtest::OneKey(0, 8, CHARTYPE); }
keydesc Second() { return isamtest::OneKey(8, 4, LONGTYPE, ISDUPS); }

std::string Rec(int writer, int key, uint32_t value) {
    std::string r(RECLEN, '\0');
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d-%06d", writer, key);
    std::memcpy(r.data(), buf, 8);
    stlong(long(value % 97), r.data() + 8);
    std::snprintf(buf, sizeof buf, "%010u", value);
    std::memcpy(r.data() + 12, buf, 10);
    return r;
}

// Scans both indexes and checks their order; returns false on any disorder or error.
bool ScanInOrder(int fd, std::string& why) {
    std::string buf(RECLEN, '\0'), prev;
    keydesc k1 = Primary(), k2 = Second();
    if (isstart(fd, &k1, 0, buf.data(), ISFIRST) != 0) return why = "start", false;
    while (isread(fd, buf.data(), ISNEXT) == 0) {
        std::string key = buf.substr(0, 8);
        if (!prev.empty() && key <= prev) return why = "primary order " + prev + " " + key, false;
        prev = key;
    }
    if (iserrno != EENDFILE) return why = "scan 1: " + std::to_string(iserrno), false;
    long last = -1;
    if (isstart(fd, &k2, 0, buf.data(), ISFIRST) != 0) return why = "start 2", false;
    while (isread(fd, buf.data(), ISNEXT) == 0) {
        long v = ldlong(buf.data() + 8);
        if (v < last) return why = "second order", false;
        last = v;
    }
    if (iserrno != EENDFILE) return why = "scan 2: " + std::to_string(iserrno), false;
    isstart(fd, &k1, 0, buf.data(), ISFIRST);  // equal reads go by the primary key again
    return true;
}

// A record as a writer made it: the group at 8 is the value's remainder, the value's digits at 12.
bool Whole(const char* r) {
    char digits[11] = {};
    std::memcpy(digits, r + 12, 10);
    unsigned long v = std::strtoul(digits, nullptr, 10);
    return ldlong(const_cast<char*>(r + 8)) == long(v % 97) && r[1] == '-';
}

// A scan of the primary index in runs of steps, some taken back in part, mixed with plain
// steps: keys must still come in order, every record whole, and a step after a run taken back
// must go on from the record it was taken back to.
bool ScanInRuns(int fd, std::mt19937& rng, std::string& why) {
    std::vector<char> run(40 * RECLEN);
    std::string buf(RECLEN, '\0'), prev;
    keydesc k1 = Primary();
    if (isstart(fd, &k1, 0, buf.data(), ISFIRST) != 0) return why = "start", false;
    auto next = [&](const char* r) {
        std::string key(r, 8);
        if (!prev.empty() && key <= prev) return why = "order " + prev + " " + key, false;
        if (!Whole(r)) return why = "record " + std::string(r, 22), false;
        prev = key;
        return true;
    };
    for (;;) {
        int n = rng() % 3 ? isreadrun(fd, run.data(), RECLEN, 1 + int(rng() % 40), ISNEXT) : 0;
        if (n < 0) return why = "run: " + std::to_string(iserrno), false;
        if (n == 0) {
            if (isread(fd, buf.data(), ISNEXT) != 0) break;
            if (!next(buf.data())) return false;
            continue;
        }
        int back = rng() % 2 ? int(rng() % unsigned(n)) : 0;
        for (int i = 0; i < n - back; ++i)
            if (!next(run.data() + size_t(i) * RECLEN)) return false;
        if (back && isrunback(fd, back) != 0) return why = "back: " + std::to_string(iserrno), false;
    }
    if (iserrno != EENDFILE) return why = "scan: " + std::to_string(iserrno), false;
    return true;
}

// A writer keeps one descriptor for all its work; with reopen, it opens the file anew for every
// operation and closes it after, as statements do.
int Writer(const std::string& path, int w, const std::string& out, bool reopen = false, int ops = OPS) {
    int fd = reopen ? -1 : isopen(path.c_str(), ISINOUT + ISMANULOCK);
    if (!reopen && fd < 0) return 10;
    std::mt19937 rng(uint32_t(w * 7 + 1));
    std::map<int, std::string> mine;
    std::string why;
    for (int op = 0; op < ops; ++op) {
        if (reopen) {
            if (op > 0 && isclose(fd) != 0) return std::fprintf(stderr, "close %d %d\n", op, iserrno), 11;
            fd = isopen(path.c_str(), ISINOUT + ISMANULOCK);
            if (fd < 0) return std::fprintf(stderr, "open %d %d\n", op, iserrno), 10;
        }
        int key = int(rng() % 150);
        std::string r = Rec(w, key, rng());
        int kind = int(rng() % 10);
        if (kind < 4) {
            int rc = iswrite(fd, r.data());
            if (mine.count(key) ? !(rc == -1 && iserrno == EDUPL) : rc != 0) return std::fprintf(stderr, "write %d %d\n", op, iserrno), 1;
            if (!mine.count(key)) mine[key] = r;
        } else if (kind < 6) {
            int rc = isrewrite(fd, r.data());
            if (mine.count(key) ? rc != 0 : !(rc == -1 && iserrno == ENOREC)) return std::fprintf(stderr, "rewrite %d %d\n", op, iserrno), 2;
            if (mine.count(key)) mine[key] = r;
        } else if (kind < 8) {
            int rc = isdelete(fd, r.data());
            if (mine.count(key) ? rc != 0 : !(rc == -1 && iserrno == ENOREC)) return std::fprintf(stderr, "delete %d %d\n", op, iserrno), 3;
            mine.erase(key);
        } else if (kind < 9) {
            // Own records read back exactly as last written, a locking read included.
            std::string q = r;
            int lk = rng() % 2;
            int rc = isread(fd, q.data(), ISEQUAL + (lk ? ISLOCK : 0));
            if (mine.count(key) ? (rc != 0 || q != mine[key]) : !(rc == -1 && iserrno == ENOREC))
                return std::fprintf(stderr, "read %d rc %d err %d recnum %ld has %d got %.22s want %.22s\n", op, rc, iserrno, isrecnum, int(mine.count(key)), q.c_str(), mine.count(key) ? mine[key].c_str() : ""), 4;
            isrelease(fd);
        } else if (rng() % 8 == 0) {
            if (!ScanInOrder(fd, why)) return std::fprintf(stderr, "scan %d %s\n", op, why.c_str()), 5;
        }
    }
    if (reopen && isclose(fd) != 0) return 11;
    FILE* f = std::fopen(out.c_str(), "w");
    for (const auto& [k, r] : mine) std::fwrite(r.data(), 1, r.size(), f);
    std::fclose(f);
    return 0;
}

// Four writers beside a reader that only scans, with a read-only descriptor (opened once, or
// anew for every scan); at the end the table holds the union of what the writers kept. With
// oneCpu every process shares one processor, so the reader is often stopped in the middle of a
// read while the writers change the very leaves it stands on: a read must still resume from
// where it was. With runs the reader scans in runs of steps, the last scan at rest too.
void WritersAndReaders(const std::string& dir, bool reopen, bool oneCpu, bool runs = false) {
    ovtest::MakeDirs(dir);
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    if (oneCpu) {
        int cpu = sched_getcpu();
        ASSERT_GE(cpu, 0);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    }
    struct Restore {
        cpu_set_t& all;
        ~Restore() { sched_setaffinity(0, sizeof all, &all); }
    } restore{all};
    std::string path = dir + "/t";
    {
        keydesc k = Primary(), k2 = Second();
        int fd = isbuild(path.c_str(), RECLEN, &k, ISINOUT);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(isaddindex(fd, &k2), 0);
        ASSERT_EQ(isclose(fd), 0);
    }
    std::vector<pid_t> pids;
    for (int w = 0; w < WRITERS; ++w) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) ::_exit(Writer(path, w, dir + "/w" + std::to_string(w), reopen, reopen ? OPS / 4 : OPS));
        pids.push_back(pid);
    }
    int fd = isopen(path.c_str(), ISINPUT);
    ASSERT_GE(fd, 0);
    int scans = 0;
    std::string why;
    std::mt19937 rng(7);
    std::vector<int> status(WRITERS, -1);
    for (int left = WRITERS; left > 0;) {
        if (reopen) {
            ASSERT_EQ(isclose(fd), 0);
            fd = isopen(path.c_str(), scans % 2 ? ISINPUT : ISINOUT);
            ASSERT_GE(fd, 0) << iserrno;
        }
        ASSERT_TRUE(runs ? ScanInRuns(fd, rng, why) : ScanInOrder(fd, why)) << why;
        scans++;
        for (int w = 0; w < WRITERS; ++w)
            if (status[size_t(w)] == -1 && ::waitpid(pids[size_t(w)], &status[size_t(w)], WNOHANG) == pids[size_t(w)]) left--;
    }
    for (int w = 0; w < WRITERS; ++w)
        ASSERT_TRUE(WIFEXITED(status[size_t(w)]) && WEXITSTATUS(status[size_t(w)]) == 0) << "writer " << w << " status " << status[size_t(w)];
    std::map<std::string, std::string> expect;
    for (int w = 0; w < WRITERS; ++w) {
        std::string data = ovtest::ReadFile(dir + "/w" + std::to_string(w));
        ASSERT_EQ(data.size() % RECLEN, 0u) << "writer " << w << " failed";
        for (size_t off = 0; off < data.size(); off += RECLEN) expect[data.substr(off, 8)] = data.substr(off, RECLEN);
    }
    std::map<std::string, std::string> got;
    std::string buf(RECLEN, '\0');
    keydesc k1 = Primary();
    ASSERT_EQ(isstart(fd, &k1, 0, buf.data(), ISFIRST), 0);
    std::vector<char> run(16 * RECLEN);
    for (;;) {
        int n = runs ? isreadrun(fd, run.data(), RECLEN, 16, ISNEXT) : 0;
        ASSERT_GE(n, 0);
        if (n == 0 && isread(fd, buf.data(), ISNEXT) != 0) break;
        if (n == 0) got[buf.substr(0, 8)] = buf;
        for (int i = 0; i < n; ++i) {
            std::string r(run.data() + size_t(i) * RECLEN, RECLEN);
            got[r.substr(0, 8)] = r;
        }
    }
    EXPECT_EQ(iserrno, EENDFILE);
    EXPECT_TRUE(got == expect) << got.size() << " records, expected " << expect.size();
    EXPECT_GT(scans, 1);
    isclose(fd);
    ovtest::RemoveTree(dir);
}

TEST(IsamConcurrency, WritersAndReadersAgree) { WritersAndReaders("/tmp/isam_conc", false, false); }

// The reader takes its steps in runs, some given back in part.
TEST(IsamConcurrency, WritersAndARunReaderAgree) { WritersAndReaders("/tmp/isam_conc3", false, false, true); }

TEST(IsamConcurrency, WritersAndReadersAgreeOnOneCpu) { WritersAndReaders("/tmp/isam_conc1", false, true); }

// Every operation of every process opens the file and closes it again, as statements do: the
// openings join beside changes under way and take kept mappings back, and still agree.
TEST(IsamConcurrency, OpeningsBesideChangesAgree) { WritersAndReaders("/tmp/isam_conc2", true, false); }

}  // namespace

// A user who may only read the index never repairs and never takes the change lock: it waits
// for writers. While another process writes without pause, its opens and reads must never
// report a damaged file.
TEST(IsamConcurrency, ReadOnlyUserBesideABusyWriter) {
    const std::string path = "/tmp/rouser";
    keydesc k = Primary();
    int fd = isbuild(path.c_str(), RECLEN, &k, ISINOUT + ISEXCLLOCK);
    ASSERT_GE(fd, 0);
    isclose(fd);
    ASSERT_EQ(chmod((path + ".idx").c_str(), 0644), 0);
    ASSERT_EQ(chmod((path + ".dat").c_str(), 0644), 0);

    pid_t writer = fork();
    if (writer == 0) {
        int w = isopen(path.c_str(), ISINOUT + ISMANULOCK);
        if (w < 0) _exit(10);
        for (uint32_t i = 0;; ++i) {
            std::string r = Rec(0, int(i % 500), i);
            if (iswrite(w, r.data()) != 0 && isrewrite(w, r.data()) != 0) _exit(11);
            if (i % 8 == 0) ::usleep(100);
        }
    }
    pid_t reader = fork();
    if (reader == 0) {
        if (setresgid(1003, 1003, 1003) != 0 || setresuid(1003, 1003, 1003) != 0) _exit(20);
        std::string buf(RECLEN, '\0');
        for (int round = 0; round < 200; ++round) {
            int r = isopen(path.c_str(), ISINPUT + ISMANULOCK);
            if (r < 0) {
                std::fprintf(stderr, "open round %d: %d\n", round, iserrno);
                _exit(21);
            }
            if (isread(r, buf.data(), ISFIRST) != 0 && iserrno != EENDFILE) {
                std::fprintf(stderr, "read round %d: %d\n", round, iserrno);
                _exit(22);
            }
            isclose(r);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(reader, &status, 0);
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
