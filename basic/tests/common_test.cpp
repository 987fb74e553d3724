// COMMON hand-over in both builds: the object a program writes, byte for byte; what the next
// program takes at start-up from objects written here; broken objects; fetch = false; and a
// child task's GET and PUT COMMON with its main task. Without a session table every program of
// the sandbox runs in slot 0, where a user's programs meet on a name of his own:
// "/ovrin-000-u0-common" for root's.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/session.h"
#include "basic/tests/kit/disk.h"
#include "basic/tests/kit/runner.h"
#include "tests/support/sandbox.h"

namespace {

const char* const kObject = "/dev/shm/ovrin-000-u0-common";

// The COMMON object of a program of user uid without a session slot.
std::string ObjectOf(unsigned uid) { return "/dev/shm/ovrin-000-u" + std::to_string(uid) + "-common"; }

using kit::Has;
using kit::LineFeeds;

// Records as the writer lays them out.
struct Records {
    std::string b;
    Records& u32(uint32_t v) {
        char le[4];
        std::memcpy(le, &v, 4);
        b.append(le, 4);
        return *this;
    }
    Records& u64(uint64_t v) {
        char le[8];
        std::memcpy(le, &v, 8);
        b.append(le, 8);
        return *this;
    }
    Records& head(char type, const char* name) {
        b += type;
        b.append(name, std::strlen(name) + 1);
        return *this;
    }
    Records& str(const std::string& s) {
        u32(uint32_t(s.size()));
        b += s;
        return *this;
    }
    std::string end() const { return b + std::string(1, '\0'); }
};

// A real number's 8 bytes in the build: decimal64 (binary integer decimal) or a double.
uint64_t real(const std::string& build, int coefficient, int exponent) {
    if (build == "bcd") return (uint64_t(398 + exponent) << 53) | uint64_t(coefficient);
    double d = coefficient;
    for (int i = 0; i < -exponent; ++i) d /= 10;
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return bits;
}

// The object of WRITE n [pad]: the scalars, then arrays of n elements holding 1 to n (the
// strings followed by pad x's).
std::string written(const std::string& build, int n, bool withKept = true, int pad = 0) {
    Records r;
    r.head('d', "D1").u64(real(build, 15, -1));
    r.head('i', "I1").u32(uint32_t(-2));
    r.head('l', "L1").u32(70000);
    r.head('s', "S1").str("hello");
    if (withKept) r.head('s', "KEPT").str("writer");
    r.head('D', "DA").u32(uint32_t(n));
    for (int i = 1; i <= n; ++i) r.u64(real(build, i, 0));
    r.head('I', "IA").u32(uint32_t(n));
    for (int i = 1; i <= n; ++i) r.b += std::string{char(i & 0xff), char(i >> 8)};
    r.head('L', "LA").u32(uint32_t(n));
    for (int i = 1; i <= n; ++i) r.u32(uint32_t(i));
    r.head('S', "SA").u32(uint32_t(n));
    for (int i = 1; i <= n; ++i) r.str("e" + std::to_string(i) + std::string(size_t(pad), 'x'));
    return r.end();
}

kit::Result run(const std::string& build, std::vector<std::string> args) {
    kit::Options o;
    o.args = std::move(args);
    return kit::RunProgram("common", build, o);
}

class Common : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ovtest::RequireSandbox();
        ::unlink(kObject);
    }
    std::string build() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Builds, Common, ::testing::ValuesIn(kit::kBuilds));

}  // namespace

TEST_P(Common, WrittenObjectMatchesItsLayout) {
    auto r = run(build(), {"WRITE", "3"});
    EXPECT_EQ(r.code(), 0) << r.out << r.err;
    EXPECT_EQ(LineFeeds(r.out), "written there=1\n");
    ASSERT_TRUE(ovtest::Exists(kObject));
    EXPECT_EQ(ovtest::ReadFile(kObject), written(build(), 3));
    struct stat st;
    ASSERT_EQ(::stat(kObject, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    struct passwd* system = ::getpwnam("system");
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(st.st_uid, system->pw_uid);
}

// Large arrays and strings, more of them than one write takes at once, land in the same layout.
TEST_P(Common, LargeObjectMatchesItsLayout) {
    for (int pad : {0, 5000}) {
        ::unlink(kObject);
        auto r = run(build(), {"WRITE", "1500", std::to_string(pad)});
        EXPECT_EQ(r.code(), 0) << r.out << r.err;
        std::string got = ovtest::ReadFile(kObject), want = written(build(), 1500, true, pad);
        EXPECT_EQ(got.size(), want.size()) << pad;
        EXPECT_TRUE(got == want) << pad;
        auto next = run(build(), {"READ"});
        EXPECT_TRUE(Has(LineFeeds(next.out), "DA 1 2 3 4 5 6 7 8 9 10\n")) << next.out << next.err;
        // The line shown is cut at 512 bytes.
        std::string shown = pad ? "SA e1" + std::string(100, 'x') : "SA e1 e2 e3";
        EXPECT_TRUE(Has(LineFeeds(next.out), shown)) << pad;
    }
}

TEST_P(Common, NextProgramTakesTheValuesAtStartUp) {
    struct Case {
        int stored;
        const char* arrays;
    };
    // The reader's arrays hold 10 elements, 100 to 109 before.
    const Case cases[] = {
        {15, "DA 1 2 3 4 5 6 7 8 9 10\nIA 1 2 3 4 5 6 7 8 9 10\nLA 1 2 3 4 5 6 7 8 9 10\n"
             "SA e1 e2 e3 e4 e5 e6 e7 e8 e9 e10\n"},
        {5, "DA 1 2 3 4 5 105 106 107 108 109\nIA 1 2 3 4 5 105 106 107 108 109\n"
            "LA 1 2 3 4 5 105 106 107 108 109\nSA e1 e2 e3 e4 e5 e105 e106 e107 e108 e109\n"},
    };
    for (const Case& c : cases) {
        ::unlink(kObject);
        // A row the object lacks keeps its value.
        ovtest::WriteFile(kObject, written(build(), c.stored, false), 0660);
        auto r = run(build(), {"READ"});
        EXPECT_EQ(r.code(), 0) << r.err;
        EXPECT_EQ(LineFeeds(r.out), std::string("D1=1.5 I1=-2 L1=70000 S1=[hello] KEPT=[reader]\n") + c.arrays + "there=0\n")
            << c.stored;
    }
}

// What one program writes the next takes.
TEST_P(Common, WriterToReader) {
    auto w = run(build(), {"WRITE", "12"});
    ASSERT_EQ(w.code(), 0) << w.err;
    auto r = run(build(), {"READ"});
    EXPECT_TRUE(Has(LineFeeds(r.out), "D1=1.5 I1=-2 L1=70000 S1=[hello] KEPT=[writer]\nDA 1 2 3 4 5 6 7 8 9 10\n")) << r.out;
    EXPECT_FALSE(ovtest::Exists(kObject));
}

// A record of another letter under a row's name is not taken: its payload has another size.
TEST_P(Common, RecordOfAnotherLetterIsSkipped) {
    Records rec;
    rec.head('l', "S1").u32(5);
    rec.head('s', "S1").str("second");
    ovtest::WriteFile(kObject, rec.end(), 0660);
    auto r = run(build(), {"READ"});
    EXPECT_TRUE(Has(LineFeeds(r.out), "S1=[second]")) << r.out << r.err;
}

TEST_P(Common, BrokenObjectsEndTheProgram) {
    std::vector<std::string> broken;
    {
        Records rec;
        rec.head('s', "S1").str("fine");
        rec.head('x', "X1");
        broken.push_back(rec.end());
    }
    // Cut short inside a string, inside a name, and before the end byte.
    broken.push_back(Records().head('s', "S1").u32(10).b + "abc");
    broken.push_back("sS");
    broken.push_back(Records().head('l', "L1").u32(3).b);
    // A length that runs past the object.
    broken.push_back(Records().head('s', "S1").u32(0xFFFFFFFFu).b + "abc" + std::string(1, '\0'));
    broken.push_back(Records().head('S', "SA").u32(2).str("one").u32(0xFFFFFFF0u).end());
    for (const std::string& bytes : broken) {
        ovtest::WriteFile(kObject, bytes, 0660);
        auto r = run(build(), {"READ"});
        EXPECT_EQ(r.code(), 253) << r.out << r.err;
        EXPECT_TRUE(Has(r.out, "Corrupted file or common memory /ovrin-000-u0-common")) << r.out;
        EXPECT_FALSE(ovtest::Exists(kObject));
    }
}

// An object made larger than what was written into it (1 TiB, a hole after the records, or with
// nothing written at all) is no object a program wrote: mapped in whole, it took minutes and the
// machine's memory. It is said in one line and removed, and the program starts with its own
// values.
TEST_P(Common, AnObjectWithAHoleIsSaidAndDropped) {
    for (const std::string& bytes : {std::string(), written(build(), 3)}) {
        ovtest::WriteFile(kObject, bytes, 0660);
        ASSERT_EQ(::truncate(kObject, off_t(1) << 40), 0);
        kit::Options o;
        o.args = {"READ"};
        o.timeoutSeconds = 60;
        auto r = kit::RunProgram("common", build(), o);
        EXPECT_FALSE(r.timedOut) << bytes.size();
        EXPECT_EQ(r.code(), 0) << r.out << r.err;
        EXPECT_TRUE(Has(LineFeeds(r.out), "S1=[] KEPT=[reader]\nDA 100 101")) << r.out;
        EXPECT_EQ(r.err, "Shared memory /ovrin-000-u0-common not taken: damaged, 1099511627776 bytes that were never "
                         "all written; COMMON starts empty\n");
        EXPECT_FALSE(ovtest::Exists(kObject));
    }
}

TEST_P(Common, FetchOffNeitherWritesNorReads) {
    auto w = run(build(), {"WRITE", "3", "FETCHOFF"});
    EXPECT_EQ(LineFeeds(w.out), "written there=0\n") << w.err;
    ovtest::WriteFile(kObject, written(build(), 3), 0660);
    auto r = run(build(), {"READ", "FETCHOFF"});
    EXPECT_TRUE(Has(LineFeeds(r.out), "S1=[] KEPT=[reader]")) << r.out;
    EXPECT_TRUE(Has(LineFeeds(r.out), "there=1")) << r.out;
}

// The program's end through b_Terminate removes the session's object.
TEST_P(Common, TerminateRemovesTheObject) {
    ovtest::WriteFile(kObject, written(build(), 3), 0660);
    auto r = run(build(), {"END", "FETCHOFF"});
    EXPECT_EQ(r.code(), 3) << r.err;
    EXPECT_EQ(LineFeeds(r.out), "there=1\n");
    EXPECT_FALSE(ovtest::Exists(kObject));
}

// An object that another user could have put there is not read: the program starts with its
// own values, and says once why on standard error.
TEST_P(Common, ForeignObjectIsNotRead) {
    ovtest::WriteFile(kObject, written(build(), 3), 0666);
    struct passwd* pw = ::getpwnam("ovuser1");
    ASSERT_NE(pw, nullptr);
    ASSERT_EQ(::chown(kObject, pw->pw_uid, pw->pw_gid), 0);
    auto r = run(build(), {"READ"});
    EXPECT_EQ(r.code(), 0) << r.out << r.err;
    EXPECT_TRUE(Has(LineFeeds(r.out), "S1=[] KEPT=[reader]\nDA 100 101")) << r.out;
    EXPECT_TRUE(Has(r.err, "Shared memory /ovrin-000-u0-common not taken: owned by another user")) << r.err;
    EXPECT_FALSE(Has(r.out, "read failed")) << r.out;
}

// Two users of one session slot: whatever the attacker (ovuser2, of the victim's group) leaves
// under the victim's COMMON object, the victim's (ovuser1) programs start with their own values
// and leave the object to the slot's clean-up. What the attacker's own programs leave lies under
// his own name, which the victim's programs never read.
TEST_P(Common, AnotherUsersObjectStopsNoProgram) {
    const std::string victimObject = ObjectOf(1001), attackerObject = ObjectOf(1002);
    struct Case {
        const char* what;
        std::string bytes;  // planted as they are; empty: written by the attacker's own program
        mode_t mode;
    } cases[] = {
        {"empty and private", "", 0600},
        {"a good object, readable by all", written(build(), 3), 0644},
        {"a good object, open to the group", written(build(), 3), 0660},
        {"left by the attacker's CHAIN", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(victimObject.c_str());
        ::unlink(attackerObject.c_str());
        if (c.mode) {
            ovtest::WriteFile(victimObject, c.bytes, c.mode);
            ASSERT_EQ(::chown(victimObject.c_str(), 1002, 1001), 0);
            ASSERT_EQ(::chmod(victimObject.c_str(), c.mode), 0);
        } else {
            kit::Options attacker;
            attacker.args = {"WRITE", "3"};
            attacker.user = 1002;
            attacker.group = 1001;
            auto w = kit::RunProgram("common", build(), attacker);
            ASSERT_EQ(w.code(), 0) << w.out << w.err;
            struct stat st;
            ASSERT_EQ(::stat(attackerObject.c_str(), &st), 0);
            ASSERT_EQ(st.st_uid, 1002u);
        }
        kit::Options victim;
        victim.args = {"READ"};
        victim.user = 1001;
        victim.group = 1001;
        for (int i = 0; i < 2; ++i) {
            auto r = kit::RunProgram("common", build(), victim);
            EXPECT_EQ(r.code(), 0) << r.out << r.err;
            EXPECT_EQ(LineFeeds(r.out),
                      std::string("D1=0 I1=0 L1=0 S1=[] KEPT=[reader]\nDA 100 101 102 103 104 105 106 107 108 109\n"
                                  "IA 100 101 102 103 104 105 106 107 108 109\nLA 100 101 102 103 104 105 106 107 "
                                  "108 109\nSA e100 e101 e102 e103 e104 e105 e106 e107 e108 e109\nthere=") +
                          (c.mode ? "1" : "0") + "\n")
                << r.err;
            // Told once, on standard error, when there is something under the victim's name.
            std::string told = "Shared memory /ovrin-000-u1001-common not taken: ";
            size_t at = r.err.find(told);
            if (c.mode) {
                EXPECT_NE(at, std::string::npos) << r.err;
                EXPECT_EQ(r.err.find(told, at + 1), std::string::npos) << r.err;
            } else {
                EXPECT_EQ(r.err, "");
            }
        }
        // Not the victim's to remove; the slot's clean-up, run by root, removes it.
        EXPECT_TRUE(ovtest::Exists(c.mode ? victimObject : attackerObject));
    }
    ::unlink(victimObject.c_str());
    ::unlink(attackerObject.c_str());
}

// A user of another group makes empty private objects under every name the programs without a
// session slot once shared: COMMON still goes from one of ovuser1's programs to the next. One
// under ovuser1's own name is neither read nor written: the COMMON goes into ovuser1's own
// folder in /dev/shm.
TEST_P(Common, ObjectsOfAnotherUserUnderTheSharedNamesStopNoHandOver) {
    const std::string own = ObjectOf(1001);
    ::unlink(own.c_str());
    for (const char* kind : {"common", "stack", "files", "environ"}) {
        const std::string squatted = std::string("/dev/shm/ovrin-000-") + kind;
        ovtest::WriteFile(squatted, "", 0600);
        ASSERT_EQ(::chown(squatted.c_str(), 1003, 1003), 0);
    }
    kit::Options o;
    o.user = 1001;
    o.group = 1001;
    o.args = {"WRITE", "3"};
    auto w = kit::RunProgram("common", build(), o);
    EXPECT_EQ(w.code(), 0) << w.out << w.err;
    EXPECT_EQ(LineFeeds(w.out), "written there=1\n") << w.err;
    o.args = {"READ"};
    auto r = kit::RunProgram("common", build(), o);
    EXPECT_EQ(r.code(), 0) << r.out << r.err;
    EXPECT_TRUE(Has(LineFeeds(r.out), "LA 1 2 3 103 104")) << r.out << r.err;

    ovtest::WriteFile(own, "", 0600);
    ASSERT_EQ(::chown(own.c_str(), 1003, 1003), 0);
    o.args = {"WRITE", "3"};
    auto beside = kit::RunProgram("common", build(), o);
    EXPECT_EQ(beside.code(), 0) << beside.out << beside.err;
    EXPECT_TRUE(Has(LineFeeds(beside.out), "written there=1\n")) << beside.out << beside.err;
    EXPECT_EQ(ovtest::ReadFile(own), "");
    struct stat st;
    ASSERT_EQ(::lstat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1003u);
    kit::RemoveOwnObjectNames();
    for (const char* kind : {"common", "stack", "files", "environ"})
        ::unlink((std::string("/dev/shm/ovrin-000-") + kind).c_str());
    ::unlink(own.c_str());
}

// A child task that ACTIVATE started, its own program after the exec, still reaches its main
// task with PUT COMMON.
TEST_P(Common, ActivatedTaskPutsToItsMainTask) {
    ASSERT_TRUE(ovrin::t_PidInit());
    auto res = ovtest::RunChild([&] {
        if (::setsid() < 0) return 2;
        kit::Options o;
        o.args = {"ACTIVATE"};
        o.env["KIT_SELF"] = kit::ProgramPath("common", build());
        o.env["-KIT_TASK"] = "";
        o.env["-b_mtask"] = "";
        // With a terminal both tasks meet in the session's slot.
        o.pty = true;
        auto k = kit::RunProgram("common", build(), o);
        std::printf("%s|%s|code=%d\n", LineFeeds(k.out).c_str(), k.err.c_str(), k.code());
        return 0;
    });
    ovtest::RemoveTree("/dev/shm/ovrin-nucleus");
    EXPECT_TRUE(Has(res.out, "task took S1=[parent]")) << res.out;
    EXPECT_TRUE(Has(res.out, "main S1=[from the task]")) << res.out;
    EXPECT_TRUE(Has(res.out, "code=0")) << res.out;
}

// PUT and GET COMMON in a program that no main task started (here under a shell) signal no one:
// SIGUSR1 or SIGUSR2 would end the shell.
TEST_P(Common, ProgramWithoutAMainTaskLeavesItsParentAlone) {
    std::string program = kit::ProgramPath("common", build());
    for (bool stale : {false, true}) {
        SCOPED_TRACE(stale ? "a main task's number left in the environment" : "no main task");
        kit::Options shell;
        shell.args = {"-c", program + " ALONE; echo shell lived on"};
        shell.user = 1001;
        shell.group = 1001;
        // A main task's number handed down in the environment names no parent of this program.
        if (stale) shell.env["b_mtask"] = "1";
        auto r = kit::RunPath("/bin/bash", shell);
        EXPECT_EQ(r.code(), 0) << r.out << r.err;
        EXPECT_EQ(r.killedBy(), 0) << r.out << r.err;
        std::string out = LineFeeds(r.out);
        EXPECT_TRUE(Has(out, "alone S1=[alone] waited=")) << out << r.err;
        EXPECT_TRUE(Has(out, "shell lived on\n")) << out << r.err;
    }
    ::unlink(kObject);
}

TEST_P(Common, ChildPutReachesTheMainTask) {
    auto r = run(build(), {"CHILDPUT"});
    EXPECT_EQ(r.code(), 0) << r.err;
    EXPECT_EQ(LineFeeds(r.out), "S1=[from the child] L1=0 there=0\n") << r.err;
}

TEST_P(Common, ChildGetsTheMainTasksValue) {
    auto r = run(build(), {"CHILDGET", "ANSWER"});
    EXPECT_TRUE(Has(LineFeeds(r.out), "child S1=[from the parent] KEPT=[child]")) << r.out << r.err;
    EXPECT_TRUE(Has(LineFeeds(r.out), "parent done there=0")) << r.out;
}

// A main task in SLEEP answers at once, not when the sleep is over.
TEST_P(Common, SleepingMainTaskAnswers) {
    auto r = run(build(), {"CHILDGET", "SLEEP"});
    std::string out = LineFeeds(r.out);
    EXPECT_TRUE(Has(out, "child S1=[from the parent] KEPT=[child] waited=")) << out << r.err;
    size_t at = out.find("waited=");
    ASSERT_NE(at, std::string::npos);
    EXPECT_LT(std::atol(out.c_str() + at + 7), 4000) << out;
}

// A main task that does not answer: GET COMMON gives up after about 1.1 s, nothing changed.
TEST_P(Common, ChildGetWithoutAnswer) {
    auto r = run(build(), {"CHILDGET", "SILENT"});
    std::string out = LineFeeds(r.out);
    EXPECT_TRUE(Has(out, "child S1=[child] KEPT=[child] waited=")) << out << r.err;
    size_t at = out.find("waited=");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GE(std::atol(out.c_str() + at + 7), 1000) << out;
}

// Something the program cannot remove under the object's name (a folder): the COMMON goes under
// the same name in the user's own folder in /dev/shm, and the folder under the usual name stays.
TEST_P(Common, WhatHoldsTheNameStopsNoWrite) {
    auto r = run(build(), {"BLOCKED"});
    struct stat st;
    const bool folder = ::lstat(kObject, &st) == 0 && S_ISDIR(st.st_mode);
    ::rmdir(kObject);
    kit::RemoveOwnObjectNames();
    EXPECT_EQ(r.code(), 0) << r.out << r.err;
    EXPECT_TRUE(Has(LineFeeds(r.out), "written\n")) << r.out;
    EXPECT_TRUE(folder);
}
