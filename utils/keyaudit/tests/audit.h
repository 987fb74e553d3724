// What the tests of keyaudit share: keyaudit run as users run it, with the build's dcheck first
// on the PATH, on keyed files made through the keyed driver (and, for a file with a second index,
// through the ISAM library) and then damaged on purpose. rowmend is stood in for by the logging
// command of the test peers, unless a test takes the stand-in away to run the real one.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basic/tests/kit/disk.h"
#include "platform/isam/isam.h"
#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"

namespace {

const std::string kFiles = "/tmp/ka/";
const std::string kTools = "/tmp/katools/";
const std::string kRowmendLog = "/tmp/katools/rowmend.log";
constexpr size_t kPage = 4096;

struct Audit {
    int code = -1;
    std::string out;  // the console output, its carriage returns taken out
    std::vector<std::string> lines;
};

inline std::vector<std::string> SplitLines(const std::string& s) {
    std::vector<std::string> v;
    size_t at = 0;
    while (at < s.size()) {
        size_t e = s.find('\n', at);
        if (e == std::string::npos) e = s.size();
        v.push_back(s.substr(at, e - at));
        at = e + 1;
    }
    return v;
}

inline std::map<std::string, std::string> AuditEnv() {
    std::map<std::string, std::string> env = kit::DiskEnv();
    const char* path = std::getenv("PATH");
    env["PATH"] = kTools + ":" + ovtest::ProgramDir() + ":" + (path ? path : "/usr/bin:/bin");
    env["OVHELP_LOG"] = kRowmendLog;
    return env;
}

inline Audit RunAudit(std::vector<std::string> args, const std::map<std::string, std::string>& extra = {}) {
    args.insert(args.begin(), ovtest::ProgramDir() + "keyaudit");
    std::map<std::string, std::string> env = AuditEnv();
    for (const auto& [k, v] : extra) env[k] = v;
    const ovtest::ChildResult r = ovtest::RunProgram(args, env);
    Audit a;
    a.code = r.code();
    a.out = kit::LineFeeds(r.out);
    a.lines = SplitLines(a.out);
    return a;
}

// The keyed driver's side: the kit program that makes and reads keyed files.
inline kit::Result Keyfiles(std::vector<std::string> args) { return kit::RunOnDisk("keyfiles", "bcd", std::move(args)); }

inline void Patch(const std::string& path, size_t at, const std::string& bytes) {
    std::string s = ovtest::ReadFile(path);
    ASSERT_LE(at + bytes.size(), s.size());
    s.replace(at, bytes.size(), bytes);
    ovtest::WriteFile(path, s);
}

// Every index page after the fixed ones overwritten.
inline void DestroyIndexPages(const std::string& idx) {
    std::string s = ovtest::ReadFile(idx);
    std::mt19937 rng(7);
    for (size_t i = 5 * kPage; i < s.size(); ++i) s[i] = char(rng());
    ovtest::WriteFile(idx, s);
}

inline void Truncate(const std::string& path, off_t size) { ASSERT_EQ(::truncate(path.c_str(), size), 0); }

class Keyaudit : public ::testing::Test {
public:
    // 10-byte keys, 89 bytes of data: records of 100 bytes, slots of 101.
    static constexpr int kKey = 10, kData = 89, kSlot = kKey + 1 + kData + 1;
    std::string base = kFiles + "f", dat = base + ".dat", idx = base + ".idx";

    void SetUp() override {
        ASSERT_TRUE(kit::FreshDisk());
        Account(5);
        ovtest::RemoveTree("/tmp/ka");
        ovtest::RemoveTree("/tmp/katools");
        ovtest::MakeDirs("/tmp/ka");
        ovtest::MakeDirs("/tmp/katools");
        for (const char* tool : {"rowmend", "help"})
            ASSERT_EQ(::symlink((ovtest::ProgramDir() + "peer_help").c_str(), (kTools + tool).c_str()), 0);
    }

    static void Account(int privlev) {
        ovtest::WriteAccountFile("[system]\nb_uid = 1\n[ovuser1]\nb_uid = 101\nb_privlev = " + std::to_string(privlev) +
                                 "\n");
    }

    // A keyed file of n records k0000.. through the keyed driver, record k0003 deleted again.
    void Make(const std::string& path, int n = 20) {
        kit::Result r = Keyfiles({"MAKE", path, std::to_string(kKey), std::to_string(kData), std::to_string(n)});
        ASSERT_EQ(r.code(), 0) << kit::Failure(r);
        r = Keyfiles({"DEL", path, "k0003"});
        ASSERT_EQ(r.code(), 0) << kit::Failure(r);
    }

    // Slot 3 (k0002) made to hold the key of slot 2 (k0001): two live slots under one unique key.
    void SharedKey(const std::string& path) { Patch(path + ".dat", 2 * kSlot, std::string("k0001") + std::string(5, '\0')); }

    static std::vector<std::string> Records(const std::string& path) {
        kit::Result r = Keyfiles({"KEYS", path});
        EXPECT_EQ(r.code(), 0) << kit::Failure(r);
        return SplitLines(kit::LineFeeds(r.out));
    }

    std::vector<std::string> Get(const std::string& path, std::vector<std::string> keys) {
        keys.insert(keys.begin(), path);
        keys.insert(keys.begin(), "GET");
        kit::Result r = Keyfiles(keys);
        EXPECT_EQ(r.code(), 0) << kit::Failure(r);
        return SplitLines(kit::LineFeeds(r.out));
    }

    // The records of a file of Make after SharedKey and a rebuild: k0003 deleted, k0002 gone
    // under the key of k0001, which holds the data of the later slot.
    static std::vector<std::string> Rebuilt(int n = 20) {
        std::vector<std::string> v;
        for (int i = 0; i < n; ++i) {
            if (i == 2 || i == 3) continue;
            char line[64];
            std::snprintf(line, sizeof line, "k%04d=record %d", i, i == 1 ? 2 : i);
            v.push_back(line);
        }
        return v;
    }
    static std::vector<std::string> LiveKeys() {
        std::vector<std::string> v;
        for (const std::string& r : Rebuilt()) v.push_back(r.substr(0, 5));
        return v;
    }

    // The work files a rebuild leaves on the disk.
    static std::vector<std::string> WorkFiles() {
        std::vector<std::string> v;
        for (const char* ext : {".dat", ".idx"})
            if (ovtest::Exists(kit::kDisk + "keyaudit.repair0" + ext)) v.push_back(std::string("keyaudit.repair0") + ext);
        return v;
    }

    static std::string RowmendLog() { return ovtest::Exists(kRowmendLog) ? ovtest::ReadFile(kRowmendLog) : ""; }
};

// A file with a second index, made through the ISAM library with the keyed driver's primary key.
inline void MakeTwoIndexes(const std::string& path, bool sharedKey) {
    keydesc k{};
    k.k_nparts = 1;
    k.k_part[0] = {0, 10, CHARTYPE};
    const int reclen = 100;
    int fd = isbuild(path.c_str(), reclen, &k, ISINOUT + ISEXCLLOCK);
    ASSERT_GE(fd, 0) << iserrno;
    keydesc k2{};
    k2.k_flags = ISDUPS;
    k2.k_nparts = 1;
    k2.k_part[0] = {11, 8, CHARTYPE};
    ASSERT_EQ(isaddindex(fd, &k2), 0) << iserrno;
    for (int i = 0; i < 10; ++i) {
        std::string r(reclen, '\0');
        char text[32];
        std::snprintf(text, sizeof text, "k%04d", i);
        std::memcpy(r.data(), text, 5);
        std::snprintf(text, sizeof text, "second%02d", 9 - i);
        std::memcpy(r.data() + 11, text, 8);
        ASSERT_EQ(iswrite(fd, r.data()), 0) << iserrno;
    }
    ASSERT_EQ(isclose(fd), 0);
    if (sharedKey) Patch(path + ".dat", 2 * 101, std::string("k0001") + std::string(5, '\0'));
}

}  // namespace
