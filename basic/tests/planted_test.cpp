// Session objects another user plants in /dev/shm, in both builds: ovuser2 (of the victim's group)
// makes a FIFO open to all under an object name of the victim's session slot, and the victim's
// program (ovuser1) takes the slot, starts, runs and ends without waiting on it, and says what it
// did not take or write. Each program runs under a time limit: one that waits on a FIFO is killed
// and the test fails, it does not hang.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/session.h"
#include "basic/tests/kit/disk.h"
#include "basic/tests/kit/runner.h"
#include "tests/support/sandbox.h"

namespace {

using kit::Has;
using kit::LineFeeds;

// A table of 17 slots. A program takes the lowest free slot when it has a terminal and the
// highest without one; the other user plants under the names of every slot.
constexpr int kSlots = 17;
const char* const kKinds[] = {"common", "stack", "environ", "files"};

// Slot 0, a program's without a slot, names its objects after the user too: the victim's here.
std::string objectPath(int slot, const char* kind) {
    char name[64];
    if (slot == 0) std::snprintf(name, sizeof name, "/dev/shm/ovrin-000-u1001-%s", kind);
    else std::snprintf(name, sizeof name, "/dev/shm/ovrin-%03d-%s", slot, kind);
    return name;
}

// FIFOs of the other user, open to all, under the kind's name of every slot.
void plantFifos(const char* kind) {
    for (int slot = 0; slot <= kSlots; ++slot) {
        std::string path = objectPath(slot, kind);
        ::unlink(path.c_str());
        ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0) << path;
        ASSERT_EQ(::chown(path.c_str(), 1002, 1001), 0) << path;
        ASSERT_EQ(::chmod(path.c_str(), 0666), 0) << path;
    }
}

// Whether every FIFO of the kind is still there: the victim may not remove another user's.
bool fifosLeft(const char* kind) {
    for (int slot = 0; slot <= kSlots; ++slot) {
        struct stat st;
        if (::lstat(objectPath(slot, kind).c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
    }
    return true;
}

void removeAll() {
    for (int slot = 0; slot <= kSlots; ++slot)
        for (const char* kind : kKinds) ::unlink(objectPath(slot, kind).c_str());
    kit::RemoveOwnObjectNames();
}

class Planted : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ovtest::RequireSandbox();
        ::setenv("b_maxpid", std::to_string(kSlots).c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("b_maxpid");
        removeAll();
        ovtest::RemoveTree("/dev/shm/ovrin-nucleus");
    }
    std::string build() const { return GetParam(); }

    // The victim's program, as ovuser1 in the group of "system", whose members may take a slot.
    kit::Result victim(std::vector<std::string> args = {"READ"}) const {
        struct group* system = ::getgrnam("system");
        EXPECT_NE(system, nullptr);
        kit::Options o;
        o.args = std::move(args);
        o.env["-b_ovlink"] = "";
        o.env["KIT_SELF"] = kit::ProgramPath("common", build());
        o.user = 1001;
        o.group = system ? system->gr_gid : 0;
        o.timeoutSeconds = 20;
        return kit::RunProgram("common", build(), o);
    }
};

INSTANTIATE_TEST_SUITE_P(Builds, Planted, ::testing::ValuesIn(kit::kBuilds));

}  // namespace

// The start takes the COMMON and the keyboard stack, the end writes the environment: a FIFO under
// any of the slot's names holds none of them, and is left to the slot's clean-up.
TEST_P(Planted, AFifoUnderAnObjectNameStopsNoProgram) {
    struct Case {
        const char* kind;
        const char* told;  // in what the program wrote
        const char* why;
    } cases[] = {
        {"common", "-common not taken: ", "a FIFO, not a regular file; COMMON starts empty"},
        {"stack", "-stack refused at stack.cpp:", "a FIFO, not a regular file"},
        // Written at the end: into the user's own folder, said once.
        {"environ", "-environ: another user's FIFO holds the name", "go to /dev/shm/ovrin-u1001"},
        // Only a program in served-files mode reads it: an ordinary one passes it by.
        {"files", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        plantFifos(c.kind);
        // A fresh table: the slot is free, and what lies under its names is cleared first.
        ASSERT_TRUE(ovrin::t_PidInit());
        auto r = victim();
        EXPECT_FALSE(r.timedOut) << "the program waited on a FIFO";
        EXPECT_EQ(r.code(), 0) << r.out << r.err;
        const std::string all = LineFeeds(r.out) + r.err;
        EXPECT_TRUE(Has(all, "D1=0 I1=0 L1=0 S1=[] KEPT=[reader]\n")) << all;
        if (c.told) {
            size_t at = all.find(c.told);
            ASSERT_NE(at, std::string::npos) << all;
            EXPECT_EQ(all.rfind("Shared memory /ovrin-0", at), all.rfind("Shared memory ", at)) << all;
            EXPECT_NE(all.find(c.why, at), std::string::npos) << all;
        }
        EXPECT_FALSE(Has(all, "failed")) << all;
        EXPECT_TRUE(fifosLeft(c.kind));
        removeAll();
    }
}

// Every name at once, and a program of the same session after the first, in the slot it holds:
// neither waits.
TEST_P(Planted, FifosUnderEveryNameStopNoProgram) {
    for (const char* kind : kKinds) plantFifos(kind);
    ASSERT_TRUE(ovrin::t_PidInit());
    for (int i = 0; i < 2; ++i) {
        auto r = victim();
        EXPECT_FALSE(r.timedOut) << i;
        EXPECT_EQ(r.code(), 0) << r.out << r.err;
        EXPECT_TRUE(Has(LineFeeds(r.out), "KEPT=[reader]\n")) << r.out << r.err;
    }
    for (const char* kind : kKinds) EXPECT_TRUE(fifosLeft(kind)) << kind;
}

// GET COMMON looks for the object the main task hands over: a FIFO there is found at once, and
// refused, not waited on. The PUT COMMON after it makes its object under a name of the session's
// own, and the program goes on.
TEST_P(Planted, GetCommonDoesNotWaitOnAFifo) {
    plantFifos("common");
    ASSERT_TRUE(ovrin::t_PidInit());
    kit::Result r = victim({"ALONE"});
    EXPECT_FALSE(r.timedOut);
    EXPECT_TRUE(Has(r.err, "-common not taken: a FIFO, not a regular file")) << r.err;
    EXPECT_EQ(r.code(), 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "alone S1=[alone]")) << r.out;
    EXPECT_FALSE(Has(r.out, "refused")) << r.out;
    EXPECT_TRUE(fifosLeft("common"));
}

// The user's own objects of the session slot that a program reads at its start, as a program
// killed while writing them leaves them, or worse: empty, short, 1 TiB of which nothing was
// written, garbage. Every program runs and shows its line, or ends with an error in one line and
// a status that says so; none ends with status 0 without having run, none hangs. (The environment
// image is read only after a command: its cases are the hand-back's.) Without a session table the
// slot is 0.
TEST_P(Planted, TheUsersOwnDamagedObjectsStopNoProgram) {
    ovtest::RemoveTree("/dev/shm/ovrin-nucleus");
    std::string garbage;
    for (int i = 0; i < 70000; ++i) garbage += char((i * 7919 + 13) % 251 + 1);
    struct Case {
        const char* kind;
        std::string bytes;
        off_t size;        // made this large after the bytes were written, when not 0
        const char* told;  // on standard error, when not null
        int code;
        bool left;  // an empty stack is no stack, and stays
    } cases[] = {
        {"stack", "", 0, nullptr, 0, true},
        {"stack", "sS1", 0, "-stack not taken: damaged, 3 bytes", 0, false},
        {"stack", "", off_t(1) << 40, "-stack not taken: damaged, 1099511627776 bytes", 0, false},
        {"stack", garbage, 0, "-stack not taken: damaged, 70000 bytes", 0, false},
        {"common", "", 0, nullptr, 0, false},
        {"common", "", off_t(1) << 40, "-common not taken: damaged, 1099511627776 bytes", 0, false},
        // A record cut short ends the program with the error of a corrupted object.
        {"common", "sS1", 0, nullptr, 253, false},
        {"common", garbage, 0, nullptr, 253, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " of " + std::to_string(c.size ? c.size : off_t(c.bytes.size())));
        const std::string path = objectPath(0, c.kind);
        ovtest::WriteFile(path, c.bytes, 0600);
        if (c.size) {
            ASSERT_EQ(::truncate(path.c_str(), c.size), 0);
        }
        ASSERT_EQ(::chown(path.c_str(), 1001, 1001), 0);
        kit::Result r = victim();
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.code(), c.code) << r.out << r.err;
        if (c.code == 0) {
            EXPECT_TRUE(Has(LineFeeds(r.out), "D1=0 I1=0 L1=0 S1=[] KEPT=[reader]\n")) << r.out << r.err;
        } else {
            EXPECT_TRUE(Has(r.out, "Corrupted file or common memory /ovrin-000-u1001-common")) << r.out << r.err;
        }
        if (c.told) {
            EXPECT_TRUE(Has(r.err, std::string("Shared memory /ovrin-000-u1001") + c.told)) << r.err;
        } else {
            EXPECT_FALSE(Has(r.err, "Shared memory")) << r.err;
        }
        EXPECT_EQ(ovtest::Exists(path), c.left);
        removeAll();
    }
}

// Another user's object under the COMMON's name, made before the victim's program runs, with a
// session slot and without one: the program's COMMON goes into the victim's own folder in
// /dev/shm, where the next program of the session finds it, whether the writer runs it (HANDON)
// or it runs after the writer has ended, as a menu or a script runs programs one after the
// other; the other user's object is neither read nor written, and the programs end as they would
// have.
TEST_P(Planted, AnotherUsersObjectUnderTheCommonNameEndsNoProgram) {
    for (bool slotted : {true, false}) {
        SCOPED_TRACE(slotted ? "with a session slot" : "without one");
        for (int slot = 0; slot <= kSlots; ++slot) {
            const std::string path = objectPath(slot, "common");
            ovtest::WriteFile(path, "", 0600);
            ASSERT_EQ(::chown(path.c_str(), 1002, 1001), 0) << path;
        }
        if (slotted) ASSERT_TRUE(ovrin::t_PidInit());
        else ovtest::RemoveTree("/dev/shm/ovrin-nucleus");
        auto r = victim({"HANDON"});
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.code(), 0) << r.out << r.err;
        const std::string all = LineFeeds(r.out);
        EXPECT_TRUE(Has(all, "written there=1\n")) << all << r.err;
        EXPECT_TRUE(Has(all, "D1=1.5 I1=-2 L1=70000 S1=[hello] KEPT=[writer]\nDA 1 2 3 103 104 105 106 107 108 109\n"))
            << all << r.err;
        EXPECT_TRUE(Has(all, "next ended 0\n")) << all;
        // Said once, by the program that made the folder.
        EXPECT_TRUE(Has(r.err, "another user's object holds the name (owner ovuser2, mode 0600)")) << r.err;
        EXPECT_TRUE(Has(r.err, "go to /dev/shm/ovrin-u1001\n")) << r.err;

        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            auto w = victim({"WRITE", "3"});
            EXPECT_EQ(w.code(), 0) << w.out << w.err;
            EXPECT_TRUE(Has(LineFeeds(w.out), "written there=1\n")) << w.out << w.err;
            auto next = victim({"READ"});
            EXPECT_EQ(next.code(), 0) << next.out << next.err;
            EXPECT_TRUE(Has(LineFeeds(next.out), "D1=1.5 I1=-2 L1=70000 S1=[hello] KEPT=[writer]\nDA 1 2 3 103 104 "
                                                 "105 106 107 108 109\n"))
                << next.out << next.err;
            EXPECT_FALSE(Has(w.err + next.err, "Shared memory")) << w.err << next.err;
        }
        // One object per kind in the folder, taken by its reader: nothing piles up.
        struct stat st;
        ASSERT_EQ(::lstat("/dev/shm/ovrin-u1001", &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, 1001u);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(kit::ShmFolderEntries("/dev/shm/ovrin-u1001"), "") << "read, then taken away";
        for (int slot = 0; slot <= kSlots; ++slot) {
            const std::string path = objectPath(slot, "common");
            ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
            EXPECT_EQ(st.st_uid, 1002u) << path;
            EXPECT_EQ(st.st_size, 0) << path;
        }
        removeAll();
    }
}
