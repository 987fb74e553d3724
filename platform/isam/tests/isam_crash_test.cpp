// A writer killed (SIGKILL) at random moments, many times over: the next opener must find every
// acknowledged write, at most the one call under way besides, and indexes that agree with the
// data. ISAM_SEED=<n> replays a run.
#include "platform/isam/isam.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <random>
#include <string>

#include "platform/isam/tests/isam_test.h"
#include "tests/support/sandbox.h"

namespace {

// Large records: a slot spans pages, so a write cut short can tear one.
constexpr int RECLEN = 5000;
constexpr int KEYS = 300;

keydesc Primary() { return isamtest::OneKey(0, 8, CHARTYPE); }
keydesc Second() { return isamtest::OneKey(RECLEN - 4, 4, LONGTYPE, ISDUPS); }

struct Op {
    int kind;  // 0 insert, 1 rewrite, 2 delete
    std::string rec;
};

// The i-th operation of a run; the same on both sides of the fork.
Op MakeOp(uint64_t seed, uint64_t i) {
    std::mt19937_64 rng(seed * 1000003 + i);
    Op op;
    op.kind = int(rng() % 3);
    op.rec.assign(RECLEN, '\0');
    char key[9];
    std::snprintf(key, sizeof key, "k%07d", int(rng() % KEYS));
    std::memcpy(op.rec.data(), key, 8);
    uint64_t fill = rng();
    for (int j = 8; j < RECLEN - 4; j += 8) std::memcpy(op.rec.data() + j, &fill, std::min(8, RECLEN - 4 - j));
    stlong(long(rng() % 7), op.rec.data() + RECLEN - 4);
    return op;
}

using Model = std::map<std::string, std::string>;  // key -> record

void Apply(Model& m, const Op& op) {
    std::string key = op.rec.substr(0, 8);
    if (op.kind == 0) m.emplace(key, op.rec);
    else if (op.kind == 1) {
        auto it = m.find(key);
        if (it != m.end()) it->second = op.rec;
    } else {
        m.erase(key);
    }
}

// Reads the table back in record order and through both indexes; all three must agree.
bool ReadBack(const std::string& path, int mode, Model& out, std::string& why) {
    int fd = isopen(path.c_str(), mode);
    if (fd < 0) {
        why = "open: " + std::to_string(iserrno);
        return false;
    }
    std::string buf(RECLEN, '\0');
    std::map<std::string, std::string> seen[3];
    keydesc k1 = Primary(), k2 = Second();
    keydesc* keys[3] = {&k1, &k1, &k2};
    for (int i = 1; i < 3; ++i) {
        if (isstart(fd, keys[i], 0, buf.data(), ISFIRST) != 0) {
            why = "start: " + std::to_string(iserrno);
            isclose(fd);
            return false;
        }
        std::string prev;
        while (isread(fd, buf.data(), ISNEXT) == 0) {
            if (i == 1 && !prev.empty() && buf.substr(0, 8) <= prev) {
                why = "primary order";
                isclose(fd);
                return false;
            }
            prev = buf.substr(0, 8);
            seen[i][buf.substr(0, 8)] = buf;
        }
        if (iserrno != EENDFILE) {
            why = "scan " + std::to_string(i) + ": " + std::to_string(iserrno);
            isclose(fd);
            return false;
        }
    }
    dictinfo di{};
    isindexinfo(fd, &di, 0);
    isclose(fd);
    // The data file walked as raw slots holds the same records as both indexes.
    std::string dat = ovtest::ReadFile(path + ".dat");
    for (size_t off = 0; off + RECLEN + 1 <= dat.size(); off += RECLEN + 1)
        if (dat[off + RECLEN] == '\n') seen[0][dat.substr(off, 8)] = dat.substr(off, RECLEN);
    if (seen[0] != seen[1] || seen[0] != seen[2]) {
        why = "indexes disagree with the data";
        return false;
    }
    if (di.di_nrecords != long(seen[0].size())) {
        why = "record count";
        return false;
    }
    out = seen[0];
    return true;
}

TEST(IsamCrash, KilledWriterLosesNoAcknowledgedWrite) {
    uint64_t seed = isamtest::Seed();
    std::string dir = "/tmp/isam_crash";
    ovtest::MakeDirs(dir);
    std::string path = dir + "/c";
    {
        keydesc k = Primary(), k2 = Second();
        int fd = isbuild(path.c_str(), RECLEN, &k, ISINOUT + ISEXCLLOCK);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(isaddindex(fd, &k2), 0);
        ASSERT_EQ(isclose(fd), 0);
    }
    auto* acked = static_cast<std::atomic<uint64_t>*>(
        ::mmap(nullptr, sizeof(std::atomic<uint64_t>) * 2, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(acked, MAP_FAILED);
    std::mt19937_64 timing(seed);
    Model model;
    uint64_t done = 0;  // operations known to be applied
    int killedInside = 0;
    const int rounds = 200;
    for (int round = 0; round < rounds && !::testing::Test::HasFailure(); ++round) {
        acked[0].store(done);
        acked[1].store(0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int fd = isopen(path.c_str(), ISINOUT + ISMANULOCK);
            if (fd < 0) ::_exit(3);
            acked[1].store(1);
            for (uint64_t i = done;; ++i) {
                Op op = MakeOp(seed, i);
                int rc = op.kind == 0 ? iswrite(fd, op.rec.data()) : op.kind == 1 ? isrewrite(fd, op.rec.data()) : isdelete(fd, op.rec.data());
                if (rc != 0 && iserrno != EDUPL && iserrno != ENOREC) ::_exit(4);
                acked[0].store(i + 1);
            }
        }
        while (acked[1].load() == 0) {
            int status;
            if (::waitpid(pid, &status, WNOHANG) == pid) FAIL() << "writer ended early: " << status;
        }
        ::usleep(useconds_t(timing() % 3000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed with " << WEXITSTATUS(status);
        uint64_t ack = acked[0].load();
        Model sure = model;
        for (uint64_t i = done; i < ack; ++i) Apply(sure, MakeOp(seed, i));
        Model maybe = sure;
        Apply(maybe, MakeOp(seed, ack));
        Model got;
        std::string why;
        // Readers as well as writers repair what the killed writer left.
        ASSERT_TRUE(ReadBack(path, round % 2 ? ISINPUT : ISINOUT + ISMANULOCK, got, why)) << "round " << round << ": " << why;
        if (got == sure) {
            done = ack;
            model = sure;
        } else if (got == maybe) {
            done = ack + 1;
            model = maybe;
            killedInside++;
        } else {
            size_t missing = 0;
            for (const auto& [k, v] : sure)
                if (!got.count(k) || got[k] != v) missing++;
            FAIL() << "round " << round << ": the file holds neither the acknowledged state nor the next one ("
                   << missing << " acknowledged records differ, " << got.size() << " vs " << sure.size() << ")";
        }
    }
    std::printf("%d of %d kills fell on a write that completed unacknowledged\n", killedInside, rounds);
    // The raw data file agrees too: exactly the model's records are active.
    std::string dat = ovtest::ReadFile(path + ".dat");
    Model raw;
    for (size_t off = 0; off + RECLEN + 1 <= dat.size(); off += RECLEN + 1)
        if (dat[off + RECLEN] == '\n') raw[dat.substr(off, 8)] = dat.substr(off, RECLEN);
    EXPECT_TRUE(raw == model);
    // Nothing but the two files ever appears beside the table.
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"c.dat", "c.idx"}));
    ::munmap(acked, sizeof(std::atomic<uint64_t>) * 2);
    ovtest::RemoveTree(dir);
}

// A byte copy of both files taken while a writer is stopped inside a change: the copy opens
// (its change lock looks held by a live process), is repaired, and takes writes.
TEST(IsamCrash, CopyTakenInTheMiddleOfAChange) {
    std::string dir = "/tmp/isam_copy";
    ovtest::MakeDirs(dir);
    std::string path = dir + "/c", copy = dir + "/copy";
    {
        keydesc k = Primary(), k2 = Second();
        int fd = isbuild(path.c_str(), RECLEN, &k, ISINOUT);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(isaddindex(fd, &k2), 0);
        ASSERT_EQ(isclose(fd), 0);
    }
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int fd = isopen(path.c_str(), ISINOUT);
        for (uint64_t i = 0;; ++i) {
            Op op = MakeOp(99, i);
            op.kind == 0 ? iswrite(fd, op.rec.data()) : op.kind == 1 ? isrewrite(fd, op.rec.data()) : isdelete(fd, op.rec.data());
        }
    }
    std::mt19937 rng(5);
    bool caught = false;
    for (int attempt = 0; attempt < 5000 && !caught; ++attempt) {
        ::usleep(useconds_t(rng() % 300));
        ::kill(pid, SIGSTOP);
        int status;
        ::waitpid(pid, &status, WUNTRACED);
        std::string idx = ovtest::ReadFile(path + ".idx");
        uint32_t jstate = 0;
        if (idx.size() >= 8192) std::memcpy(&jstate, idx.data() + 4096 + 24 + 16, 4);
        if (jstate == 1) {
            ovtest::WriteFile(copy + ".idx", idx);
            ovtest::WriteFile(copy + ".dat", ovtest::ReadFile(path + ".dat"));
            caught = true;
        }
        ::kill(pid, SIGCONT);
    }
    ::kill(pid, SIGKILL);
    int status;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(caught) << "never found the writer inside a change";
    Model got;
    std::string why;
    ASSERT_TRUE(ReadBack(copy, ISINOUT, got, why)) << why;
    int fd = isopen(copy.c_str(), ISINOUT);
    ASSERT_GE(fd, 0);
    Op op = MakeOp(12345, 0);
    std::memcpy(op.rec.data(), "zzzzzzzz", 8);
    EXPECT_EQ(iswrite(fd, op.rec.data()), 0) << iserrno;
    EXPECT_EQ(isclose(fd), 0);
    ovtest::RemoveTree(dir);
}

}  // namespace
