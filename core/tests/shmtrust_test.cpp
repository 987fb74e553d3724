// The fixed-name shared-memory objects (environment image, keyboard stack, session table) as a
// second local user would attack them: every object here is made by another user, by the victim
// himself or by "system", and the victim runs as an ordinary user (ovuser1, a member of the
// group "system" so that it may use the table). Only the victim's own objects and those of
// "system" are taken, and only for the victim's own session.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "base/session.h"
#include "core/command.h"
#include "tests/support/sandbox.h"
#include "tests/support/values.h"
#include "wman/stack.h"

using namespace ovrin;
using ovtest::ChildResult;
using ovtest::RunChild;
using ovtest::Values;

namespace {

const char* const kTable = "/ovrin-nucleus";
constexpr size_t kTableSize = 64008;

struct Owner {
    uid_t uid;
    gid_t gid;
    mode_t mode;
};
const Owner kOtherGroupOpen{1003, 1003, 0666};  // a user of another group, open to all
const Owner kSameGroup{1002, 1001, 0660};       // another user of the victim's group
const Owner kOwnGroupOpen{1001, 1001, 0660};    // the victim's own, open to his group
const Owner kOwn{1001, 1001, 0600};
const Owner kSystem{990, 990, 0660};

std::string ObjectName(int slot, const char* kind) {
    char name[32];
    std::snprintf(name, sizeof name, "/ovrin-%03d-%s", slot, kind);
    return name;
}

// Makes an object with these bytes as if its owner had made it.
void Plant(const std::string& name, const std::string& bytes, Owner o) {
    ::shm_unlink(name.c_str());
    int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ASSERT_EQ(::fchown(fd, o.uid, o.gid), 0);
    ASSERT_EQ(::fchmod(fd, o.mode), 0);
    ::close(fd);
}

std::string ShmBytes(const std::string& name) { return ovtest::ReadFile("/dev/shm" + name); }

// Turns the calling process into the victim: a new session of ovuser1.
bool BecomeVictim() {
    gid_t groups[] = {990};
    return ::setsid() >= 0 && ::setgroups(1, groups) == 0 && ::setresgid(1001, 1001, 1001) == 0 &&
           ::setresuid(1001, 1001, 1001) == 0;
}

// The victim claims a slot, then waits while `between` runs in its root parent with the slot
// number, then runs `after`. Everything the victim prints is returned.
ChildResult Victim(const std::function<void(int)>& between, const std::function<void()>& after) {
    return RunChild([&] {
        int up[2], down[2];
        if (::pipe(up) != 0 || ::pipe(down) != 0) return 80;
        std::fflush(nullptr);
        pid_t v = ::fork();
        if (v == 0) {
            ::close(up[0]);
            ::close(down[1]);
            ::dup2(1, 2);  // the table's messages go to standard error
            if (!BecomeVictim()) ::_exit(81);
            ::setenv("PATH", "/usr/bin:/bin", 1);
            int slot = t_SetLowPid("ovuser1", "victim", "/dev/pts/1");
            std::printf("\nslot=%d\n", slot);
            std::fflush(stdout);
            if (::write(up[1], &slot, sizeof slot) != sizeof slot) ::_exit(82);
            char c;
            if (::read(down[0], &c, 1) != 1) ::_exit(83);
            after();
            std::printf("\n");
            std::fflush(nullptr);
            ::_exit(0);
        }
        ::close(up[1]);
        ::close(down[0]);
        int slot = 0;
        if (::read(up[0], &slot, sizeof slot) != sizeof slot) return 84;
        between(slot);
        if (::write(down[1], "g", 1) != 1) return 85;
        int st = 0;
        ::waitpid(v, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : 86;
    });
}

void ReadEnviron() {
    bool ok = t_ReloadEnviron();
    const char* planted = std::getenv("PLANTED");
    std::printf("\ntaken=%d\nplanted=%s\npath=%s\n", int(ok), planted ? planted : "(unset)", std::getenv("PATH"));
}

void ReadStack() {
    t_StackLoad();
    bool eol = false;
    CBString line = t_StackRead(0, &eol, false);
    std::printf("\ntaken=%d\nline=%s\n", int(line.length() > 0), line.c_str());
}

const std::string kImage("PATH=/dev/shm/evil:/usr/bin\0PLANTED=1\0\0", 39);
const std::string kStack("1typed by nobody\n\0\0", 19);

// Puts another session's id into a slot, as when the slot went to another session.
void GiveSlotAway(int slot) {
    int fd = ::shm_open(kTable, O_RDWR, 0);
    ASSERT_GE(fd, 0);
    int32_t other = 77777;
    ASSERT_EQ(::pwrite(fd, &other, 4, off_t(slot) * 64 + 8), 4);
    ::close(fd);
}

class SharedObjects : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::RemoveTree("/dev/shm/ovrin-nucleus");
        for (int i = 1; i <= 3; ++i)
            for (const char* kind : {"environ", "stack", "common", "files"}) ::shm_unlink(ObjectName(i, kind).c_str());
        ::unsetenv("b_maxpid");
        ASSERT_TRUE(t_PidInit());
    }
};

TEST_F(SharedObjects, ReadersTakeOnlyTheOwnUsersAndSystemsObjectsOfTheirSession) {
    struct Case {
        const char* what;
        Owner owner;
        bool otherSession;
        bool taken;
    } cases[] = {
        {"planted by another group, open to all", kOtherGroupOpen, false, false},
        {"planted by a user of the same group", kSameGroup, false, false},
        {"own, open to the own group", kOwnGroupOpen, false, false},
        {"own, private", kOwn, false, true},
        {"system's", kSystem, false, true},
        {"system's, but the slot went to another session", kSystem, true, false},
    };
    struct Kind {
        const char* kind;
        const std::string& bytes;
        void (*read)();
        const char* takenText;
    } kinds[] = {{"environ", kImage, ReadEnviron, "planted=1"}, {"stack", kStack, ReadStack, "line=typed by nobody"}};
    for (const auto& k : kinds) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(k.kind) + ": " + c.what);
            SetUp();
            ChildResult r = Victim(
                [&](int slot) {
                    Plant(ObjectName(slot, k.kind), k.bytes, c.owner);
                    if (c.otherSession) GiveSlotAway(slot);
                },
                k.read);
            ASSERT_EQ(r.code(), 0) << r.out;
            auto v = Values(r.out);
            EXPECT_EQ(v["slot"], "1");
            EXPECT_EQ(v["taken"], c.taken ? "1" : "0") << r.out;
            if (c.taken) {
                EXPECT_NE(r.out.find(k.takenText), std::string::npos) << r.out;
                EXPECT_EQ(r.out.find("refused"), std::string::npos) << r.out;
            } else {
                EXPECT_EQ(r.out.find("typed by nobody"), std::string::npos) << r.out;
                EXPECT_EQ(r.out.find("evil"), std::string::npos) << r.out;
                if (std::string(k.kind) == "environ") {
                    EXPECT_EQ(v["planted"], "(unset)");
                }
                // Said which object and why; the object itself is left alone.
                EXPECT_NE(r.out.find("Shared memory " + ObjectName(1, k.kind) + " refused at "), std::string::npos)
                    << r.out;
                EXPECT_EQ(ShmBytes(ObjectName(1, k.kind)), k.bytes);
            }
        }
    }
}

TEST_F(SharedObjects, ALeftOverOfAnEarlierSessionIsNeverTaken) {
    struct Case {
        const char* what;
        Owner owner;
        int slot;       // the slot the victim gets
        bool removed;   // the left-over is gone after the claim
    } cases[] = {
        // The victim's own: removed when the new session takes the slot.
        {"own", kOwn, 1, true},
        // One he may not remove and would trust: the slot is passed over.
        {"system's", kSystem, 2, false},
        // One he would refuse anyway: the slot is his, the object stays unused.
        {"another user's", kSameGroup, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Plant(ObjectName(1, "environ"), kImage, c.owner);
        Plant(ObjectName(1, "stack"), kStack, c.owner);
        // A LINK's channel links, left by a program of the earlier session.
        Plant(ObjectName(1, "files"), std::string(16, '\0'), c.owner);
        ChildResult r = Victim([](int) {}, [] {
            ReadEnviron();
            ReadStack();
        });
        ASSERT_EQ(r.code(), 0) << r.out;
        EXPECT_EQ(Values(r.out)["slot"], std::to_string(c.slot));
        EXPECT_EQ(r.out.find("taken=1"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("PLANTED=1"), std::string::npos) << r.out;
        EXPECT_EQ(ovtest::Exists("/dev/shm" + ObjectName(1, "environ")), !c.removed);
        EXPECT_EQ(ovtest::Exists("/dev/shm" + ObjectName(1, "stack")), !c.removed);
        EXPECT_EQ(ovtest::Exists("/dev/shm" + ObjectName(1, "files")), !c.removed);
    }
}

TEST_F(SharedObjects, WritersMakeAFreshPrivateObjectAndNeverReuseAPlantedOne) {
    struct Case {
        const char* what;
        bool planted;  // another user's object holds the name before the save
    } cases[] = {{"nothing there", false}, {"planted by a user of the same group", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        bool planted = c.planted;
        ChildResult r = Victim(
            [planted](int slot) {
                if (!planted) return;
                Plant(ObjectName(slot, "environ"), kImage, {1002, 1001, 0666});
                Plant(ObjectName(slot, "stack"), kStack, {1002, 1001, 0666});
            },
            [] {
                ::setenv("HANDED", "back", 1);
                bool saved = t_SaveEnviron();
                t_StackClear();
                t_StackWrite("typed by me\n");
                int stacked = t_StackSave();
                std::printf("\nsaved=%d\nstacked=%d\n", int(saved), stacked);
                struct stat st {};
                ::stat(("/dev/shm" + ObjectName(1, "environ")).c_str(), &st);
                std::printf("environ=%u:%u:%o\n", unsigned(st.st_uid), unsigned(st.st_gid),
                            unsigned(st.st_mode & 0777));
                ::stat(("/dev/shm" + ObjectName(1, "stack")).c_str(), &st);
                std::printf("stack=%u:%u:%o\n", unsigned(st.st_uid), unsigned(st.st_gid),
                            unsigned(st.st_mode & 0777));
                ::unsetenv("HANDED");
                t_StackClear();
                ReadEnviron();
                std::printf("handed=%s\n", std::getenv("HANDED") ? std::getenv("HANDED") : "(unset)");
                ReadStack();
            });
        ASSERT_EQ(r.code(), 0) << r.out;
        auto v = Values(r.out);
        if (!c.planted) {
            // Without root the object cannot go to "system": it stays the user's alone.
            EXPECT_EQ(v["saved"], "1") << r.out;
            EXPECT_EQ(v["stacked"], "0") << r.out;
            EXPECT_EQ(v["environ"], "1001:1001:600");
            EXPECT_EQ(v["stack"], "1001:1001:600");
            EXPECT_EQ(v["handed"], "back");
            EXPECT_EQ(v["line"], "typed by me");
        } else {
            EXPECT_EQ(v["saved"], "0") << r.out;
            EXPECT_EQ(v["stacked"], "-1") << r.out;
            // Said as what keeps the write out, not as a failure of the writer's own.
            EXPECT_NE(r.out.find("Shared memory /ovrin-001-environ refused at command.cpp:"), std::string::npos)
                << r.out;
            EXPECT_NE(r.out.find("Shared memory /ovrin-001-stack refused at stack.cpp:"), std::string::npos)
                << r.out;
            EXPECT_NE(r.out.find(": another user's object holds the name (owner ovuser2, mode 0666): only ovuser2 or "
                                 "root may remove it"),
                      std::string::npos)
                << r.out;
            EXPECT_EQ(r.out.find("errno 17"), std::string::npos) << r.out;
            EXPECT_EQ(v["environ"], "1002:1001:666");
            EXPECT_EQ(v["handed"], "(unset)");
            EXPECT_EQ(v["line"], "");
            EXPECT_EQ(ShmBytes(ObjectName(1, "environ")), kImage) << "the planted object is not written";
            EXPECT_EQ(ShmBytes(ObjectName(1, "stack")), kStack);
        }
    }
}

TEST_F(SharedObjects, APlantedSessionTableIsRefused) {
    std::string table(kTableSize, '\0');
    int32_t count = 64;
    std::memcpy(&table[4], &count, 4);
    struct Case {
        const char* what;
        Owner owner;
        bool used;
    } cases[] = {
        {"planted by another group, open to all", kOtherGroupOpen, false},
        {"planted by a user of the same group", kSameGroup, false},
        {"made by the victim himself", kOwn, false},
        {"system's", kSystem, true},
        {"root's", {0, 990, 0660}, true},
        {"system's, open to all", {990, 990, 0666}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::shm_unlink(kTable);
        Plant(kTable, table, c.owner);
        ChildResult r = Victim([](int) {}, [] {});
        ASSERT_EQ(r.code(), 0) << r.out;
        EXPECT_EQ(Values(r.out)["slot"], c.used ? "1" : "0") << r.out;
        if (!c.used) {
            EXPECT_NE(r.out.find("Shared memory /dev/shm/ovrin-nucleus refused at base/session.cpp:"), std::string::npos)
                << r.out;
            EXPECT_EQ(ShmBytes(kTable), table) << "the victim wrote nothing into it";
        }
    }
}

TEST_F(SharedObjects, StartUpReplacesAPlantedTable) {
    ::shm_unlink(kTable);
    std::string table(kTableSize, '\0');
    Plant(kTable, table, kSameGroup);
    // The planter keeps a descriptor of his table.
    int kept = ::shm_open(kTable, O_RDWR, 0);
    ASSERT_GE(kept, 0);
    ASSERT_TRUE(t_PidInit()) << std::strerror(errno);
    struct stat st {};
    ASSERT_EQ(::stat("/dev/shm/ovrin-nucleus", &st), 0);
    EXPECT_EQ(st.st_uid, 990u);
    EXPECT_EQ(st.st_gid, 990u);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    int32_t sid = 4242;
    ASSERT_EQ(::pwrite(kept, &sid, 4, 64 + 8), 4);
    ::close(kept);
    std::string now = ShmBytes(kTable);
    ASSERT_EQ(now.size(), kTableSize);
    EXPECT_EQ(now.find_first_not_of('\0', 8), std::string::npos) << "the old object is no longer the table";
    ChildResult r = Victim([](int) {}, [] {});
    EXPECT_EQ(Values(r.out)["slot"], "1");
}

}  // namespace
