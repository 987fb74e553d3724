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

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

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
        ovtest::RemoveTree("/dev/shm/ovrin-u1001");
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
            // Both go into the victim's own folder; what holds the usual names is said once, as
            // what keeps them out, not as a failure of the writer's own.
            EXPECT_EQ(v["saved"], "1") << r.out;
            EXPECT_EQ(v["stacked"], "0") << r.out;
            EXPECT_EQ(Count(r.out, "Shared memory /ovrin-001-environ: another user's object holds the name (owner "
                                   "ovuser2, mode 0666): only ovuser2 or root may remove it; this user's objects whose "
                                   "names others hold go to /dev/shm/ovrin-u1001\n"),
                      1u)
                << r.out;
            EXPECT_EQ(r.out.find("refused"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("errno 17"), std::string::npos) << r.out;
            EXPECT_EQ(v["environ"], "1002:1001:666");
            EXPECT_EQ(v["stack"], "1002:1001:666");
            EXPECT_EQ(v["handed"], "back");
            EXPECT_EQ(v["line"], "typed by me");
            EXPECT_EQ(ShmBytes(ObjectName(1, "environ")), kImage) << "the planted object is not written";
            EXPECT_EQ(ShmBytes(ObjectName(1, "stack")), kStack);
            ovtest::RemoveTree("/dev/shm/ovrin-u1001");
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

// Runs fn in a child of the calling process: one program of the session after another, as a menu
// runs them, so what one sets in its environment does not reach the next.
void InSequence(const std::function<void()>& fn) {
    std::fflush(nullptr);
    pid_t p = ::fork();
    if (p == 0) {
        fn();
        std::fflush(nullptr);
        ::_exit(0);
    }
    ::waitpid(p, nullptr, 0);
}

// One program leaves the environment image and a keyboard stack; the next takes them.
void LeaveThenTake(const char* round) {
    InSequence([round] {
        ::setenv("HANDED", round, 1);
        bool saved = t_SaveEnviron();
        t_StackClear();
        t_StackWrite((std::string("typed in ") + round + "\n").c_str());
        int stacked = t_StackSave();
        std::printf("\nsaved%s=%d\nstacked%s=%d\n", round, int(saved), round, stacked);
    });
    InSequence([round] {
        ::unsetenv("HANDED");
        bool taken = t_ReloadEnviron();
        const char* handed = std::getenv("HANDED");
        t_StackLoad();
        bool eol = false;
        CBString line = t_StackRead(0, &eol, false);
        std::printf("\ntaken%s=%d\nhanded%s=%s\nline%s=%s\n", round, int(taken), round, handed ? handed : "(unset)",
                    round, line.c_str());
    });
}

// Plants what another user may put under a name in /dev/shm: an object as in Plant, or a FIFO.
void PlantAny(const std::string& name, const std::string& bytes, Owner o, bool fifo) {
    if (!fifo) return Plant(name, bytes, o);
    const std::string path = "/dev/shm" + name;
    ::unlink(path.c_str());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    ASSERT_EQ(::chown(path.c_str(), o.uid, o.gid), 0);
    ASSERT_EQ(::chmod(path.c_str(), o.mode), 0);
}

std::string Described(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "none";
    char text[64];
    std::snprintf(text, sizeof text, "%s %u:%u %o", S_ISDIR(st.st_mode) ? "folder" : "other", unsigned(st.st_uid),
                  unsigned(st.st_gid), unsigned(st.st_mode & 07777));
    return text;
}

// Another user's objects under the usual names of the victim's slot: the environment image and
// keyboard stack that one program of the victim leaves go into his own folder in /dev/shm, and
// the next program, started after the first has ended, takes them; a second round finds the
// folder and says nothing. What the other user put there is neither read, written nor removed.
TEST_F(SharedObjects, AnotherUsersObjectsUnderTheUsualNamesCostTheUsersNextProgramsNothing) {
    struct Case {
        const char* what;
        Owner owner;
        bool fifo;
        const char* said;
    } cases[] = {
        {"a user of the same group", kSameGroup, false, "another user's object holds the name (owner ovuser2, mode 0660)"},
        {"another group, open to all", kOtherGroupOpen, false,
         "another user's object holds the name (owner ovuser3, mode 0666)"},
        {"a FIFO of another user", kOtherGroupOpen, true, "another user's FIFO holds the name (owner ovuser3, mode 0666)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        ovtest::RemoveTree("/dev/shm/ovrin-u1001");
        ChildResult r = Victim(
            [&](int slot) {
                PlantAny(ObjectName(slot, "environ"), kImage, c.owner, c.fifo);
                PlantAny(ObjectName(slot, "stack"), kStack, c.owner, c.fifo);
            },
            [] {
                LeaveThenTake("1");
                LeaveThenTake("2");
            });
        ASSERT_EQ(r.code(), 0) << r.out;
        auto v = Values(r.out);
        ASSERT_EQ(v["slot"], "1");
        for (const char* round : {"1", "2"}) {
            SCOPED_TRACE(round);
            const std::string n = round;
            EXPECT_EQ(v["saved" + n], "1") << r.out;
            EXPECT_EQ(v["stacked" + n], "0") << r.out;
            EXPECT_EQ(v["taken" + n], "1") << r.out;
            EXPECT_EQ(v["handed" + n], n) << r.out;
            EXPECT_EQ(v["line" + n], "typed in " + n) << r.out;
        }
        EXPECT_EQ(Count(r.out, c.said), 1u) << r.out;
        EXPECT_EQ(Count(r.out, "go to /dev/shm/ovrin-u1001\n"), 1u) << r.out;
        EXPECT_EQ(r.out.find("refused"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("failed"), std::string::npos) << r.out;
        EXPECT_EQ(Described("/dev/shm/ovrin-u1001"), "folder 1001:1001 700");
        for (const char* kind : {"environ", "stack"}) {
            EXPECT_FALSE(ovtest::Exists("/dev/shm/ovrin-u1001" + ObjectName(1, kind))) << "taken by its reader";
            if (!c.fifo) {
                EXPECT_EQ(ShmBytes(ObjectName(1, kind)), kind == std::string("stack") ? kStack : kImage);
            }
            EXPECT_NE(Described("/dev/shm" + ObjectName(1, kind)), "none");
        }
        ovtest::RemoveTree("/dev/shm/ovrin-u1001");
    }
}

// Something else than a folder of the victim's alone under his folder's name: another user's
// folder, a file, a link to a folder of his, his own folder open to his group. None is used, and
// none is changed: the folder goes under a fresh name, said once and noted in the victim's home
// folder, where his next programs find it.
TEST_F(SharedObjects, AFolderNameHeldByWhatIsNotTheUsersAloneGetsAFreshNameHisNextProgramsFind) {
    const std::string folder = "/dev/shm/ovrin-u1001";
    const std::string home = "/home/ovuser1";
    struct Case {
        const char* what;
        std::function<void()> plant;
        const char* said;
    } cases[] = {
        {"another user's folder open to all",
         [&] {
             ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
             ASSERT_EQ(::chown(folder.c_str(), 1003, 1003), 0);
             ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
         },
         "a folder of ovuser3, mode 0777"},
        {"another user's file",
         [&] {
             ovtest::WriteFile(folder, "x", 0644);
             ASSERT_EQ(::chown(folder.c_str(), 1002, 1001), 0);
         },
         "a file of ovuser2, mode 0644"},
        {"a link to a folder of the victim's",
         [&] {
             ASSERT_EQ(::mkdir("/dev/shm/elsewhere", 0700), 0);
             ASSERT_EQ(::chown("/dev/shm/elsewhere", 1001, 1001), 0);
             ASSERT_EQ(::symlink("elsewhere", folder.c_str()), 0);
             ASSERT_EQ(::lchown(folder.c_str(), 1003, 1003), 0);
         },
         "a symbolic link of ovuser3, mode 0777"},
        {"the victim's own folder, open to his group",
         [&] {
             ASSERT_EQ(::mkdir(folder.c_str(), 0750), 0);
             ASSERT_EQ(::chown(folder.c_str(), 1001, 1001), 0);
             ASSERT_EQ(::chmod(folder.c_str(), 0750), 0);
         },
         "a folder of ovuser1, mode 0750"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        ovtest::RemoveTree(folder);
        ovtest::RemoveTree("/dev/shm/elsewhere");
        ovtest::RemoveTree(home);
        ovtest::MakeDirs(home, 0700);
        ASSERT_EQ(::chown(home.c_str(), 1001, 1001), 0);
        c.plant();
        const std::string before = Described(folder);
        ChildResult r = Victim(
            [&](int slot) {
                Plant(ObjectName(slot, "environ"), kImage, kSameGroup);
                Plant(ObjectName(slot, "stack"), kStack, kSameGroup);
            },
            [&] {
                ::setenv("HOME", home.c_str(), 1);
                ::unsetenv("b_shmdir");
                LeaveThenTake("1");
                LeaveThenTake("2");
            });
        ASSERT_EQ(r.code(), 0) << r.out;
        auto v = Values(r.out);
        for (const char* round : {"1", "2"}) {
            SCOPED_TRACE(round);
            const std::string n = round;
            EXPECT_EQ(v["stacked" + n], "0") << r.out;
            EXPECT_EQ(v["handed" + n], n) << r.out;
            EXPECT_EQ(v["line" + n], "typed in " + n) << r.out;
        }
        // The fresh name, as the note holds it.
        const std::string note = ovtest::ReadFile(home + "/.ovrin-shm");
        ASSERT_EQ(note.size(), std::string("ovrin-u1001.0123456789abcdef\n").size()) << note;
        const std::string fresh = "/dev/shm/" + note.substr(0, note.size() - 1);
        EXPECT_EQ(Described(fresh), "folder 1001:1001 700");
        EXPECT_EQ(Described(home + "/.ovrin-shm"), "other 1001:1001 600");
        EXPECT_EQ(Count(r.out, "Shared memory folder " + folder + " not used: " + c.said + "; this user's objects go to " +
                                   fresh + " (noted in " + home + "/.ovrin-shm)\n"),
                  1u)
            << r.out;
        EXPECT_EQ(r.out.find("refused"), std::string::npos) << r.out;
        EXPECT_EQ(Described(folder), before) << "what held the name is left as it was";
        if (std::string(c.what).find("link") != std::string::npos) {
            EXPECT_EQ(Described("/dev/shm/elsewhere"), "folder 1001:1001 700");
            EXPECT_FALSE(ovtest::Exists("/dev/shm/elsewhere" + ObjectName(1, "stack")));
        }
        ::unlink(folder.c_str());
        ovtest::RemoveTree(folder);
        ovtest::RemoveTree(fresh);
        ovtest::RemoveTree("/dev/shm/elsewhere");
    }
    ovtest::RemoveTree(home);
}

}  // namespace
