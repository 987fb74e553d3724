#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/drivers/folder.h"
#include "core/drivers/library.h"
#include "core/drivers/stream.h"
#include "core/storage.h"
#include "tests/support/sandbox.h"

using namespace ovrin;

namespace {

// The virtual-table slot of a virtual member function under the Itanium C++ ABI, where a
// pointer to a virtual member holds 1 + the slot's byte offset.
template <typename F>
long slotOf(F fn) {
    struct {
        uintptr_t ptr;
        ptrdiff_t adj;
    } raw;
    static_assert(sizeof raw == sizeof fn);
    std::memcpy(&raw, &fn, sizeof raw);
    return (raw.ptr & 1) ? long((raw.ptr - 1) / sizeof(void*)) : -1;
}

}  // namespace

// Drivers of every program are called through these slots, so their order is the interface.
TEST(StorageInterface, SlotOrder) {
    using C = CStorage;
    const long slots[] = {
        slotOf(&C::File),
        slotOf(&C::Info),
        slotOf(static_cast<int (C::*)(CBString const&, int, int, int)>(&C::Create)),
        slotOf(&C::Copy),
        slotOf(&C::Rename),
        slotOf(&C::Truncate),
        slotOf(&C::Erase),
        slotOf(&C::SetLock),
        slotOf(&C::SetUid),
        slotOf(&C::Open),
        slotOf(&C::Eof),
        slotOf(&C::Error),
        slotOf(&C::Clearerr),
        slotOf(&C::Get),
        slotOf(&C::Put),
        slotOf(&C::Unget),
        slotOf(&C::Input),
        slotOf(&C::Read),
        slotOf(&C::Write),
        slotOf(&C::ReadKey),
        slotOf(&C::ReadNext),
        slotOf(&C::ReadPrev),
        slotOf(&C::ReadTop),
        slotOf(&C::ReadEnd),
        slotOf(&C::WriteKey),
        slotOf(&C::Delete),
        slotOf(&C::Lock),
        slotOf(&C::Unlock),
        slotOf(&C::UnlockKey),
        slotOf(&C::Close),
        slotOf(&C::AllocBuffers),
        slotOf(&C::IncreaseBufferSize),
        slotOf(&C::GetData),
        slotOf(&C::SetData),
        slotOf(&C::Query),
        slotOf(static_cast<int (C::*)(CBString const&, int, CBString const&)>(&C::Create)),
        slotOf(&C::Connect),
        slotOf(&C::Begin),
        slotOf(&C::Commit),
        slotOf(&C::Rollback),
        slotOf(&C::Access),
        slotOf(&C::ChMod),
        slotOf(&C::ChOwn),
        slotOf(&C::Stat),
        slotOf(&C::Utime),
    };
    for (size_t i = 0; i < std::size(slots); ++i) EXPECT_EQ(slots[i], long(i) + 2) << "operation " << i;
    // Drivers fill the same slots; they add none before them.
    EXPECT_EQ(slotOf(&CStream::Input), 18);
    EXPECT_EQ(slotOf(&CFolder::Read), 19);
    EXPECT_EQ(slotOf(&CLibrary::AllocBuffers), 32);
}

TEST(StorageBase, CopyOntoItselfLeavesTheFile) {
    CStorage s;
    ovtest::WriteFile("/tmp/self.txt", "precious");
    ASSERT_EQ(::link("/tmp/self.txt", "/tmp/alias.txt"), 0);
    for (const char* target : {"/tmp/self.txt", "/tmp/alias.txt"}) {
        errno = 0;
        EXPECT_EQ(s.Copy("/tmp/self.txt", target, "", ""), -1) << target;
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(ovtest::ReadFile("/tmp/self.txt"), "precious");
    }
}

// The copying program of the tests below (ovcapcopy, built beside them).
std::string CopyProgram() {
    char self[4096] = {};
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string here(self, n > 0 ? size_t(n) : 0);
    return ovtest::ReadFile(here.substr(0, here.rfind('/') + 1) + "ovcapcopy");
}

// The copying program at path run as ovuser1 (group 1001), copying from to dir's file "out".
ovtest::ChildResult CopyAsUser1(const std::string& path, const std::string& from, const std::string& dir) {
    ::unlink((dir + "out").c_str());
    return ovtest::RunChild([&] {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(1001, 1001, 1001) != 0 || ::setresuid(1001, 1001, 1001) != 0)
            return 90;
        std::string to = dir + "out";
        char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(from.c_str()),
                        const_cast<char*>(to.c_str()), nullptr};
        ::execv(path.c_str(), argv);
        return 91;
    });
}

// A program given a capability by its file runs with a right its caller does not have (here to
// read any file), its ids all equal. A link its caller put at the end of a path is not followed:
// the copy would hand the caller a file he may not read. A set-user-ID root program that has
// lowered itself to its caller's user acts with his rights alone, and follows links as before.
TEST(StorageBase, AProgramWithFileCapabilitiesFollowsNoLinkAtAPathsEnd) {
    ovtest::RequireSandbox();
    const std::string dir = "/tmp/capcopy/";
    ovtest::RemoveTree("/tmp/capcopy");
    ovtest::MakeDirs(dir);
    ASSERT_EQ(::chown(dir.c_str(), 1001, 1001), 0);
    ovtest::WriteFile(dir + "secret", "secret\n", 0600);
    ovtest::WriteFile(dir + "mine", "mine\n", 0600);
    ASSERT_EQ(::chown((dir + "mine").c_str(), 1001, 1001), 0);
    ASSERT_EQ(::symlink((dir + "secret").c_str(), (dir + "link").c_str()), 0);
    ASSERT_EQ(::lchown((dir + "link").c_str(), 1001, 1001), 0);
    ASSERT_EQ(::symlink((dir + "mine").c_str(), (dir + "minelink").c_str()), 0);
    ASSERT_EQ(::lchown((dir + "minelink").c_str(), 1001, 1001), 0);
    const std::string plain = dir + "plaincopy", capable = dir + "capcopy", setuid = dir + "setuidcopy";
    const std::string program = CopyProgram();
    ASSERT_FALSE(program.empty());
    ovtest::WriteFile(plain, program, 0755);
    ovtest::WriteFile(capable, program, 0755);
    ovtest::WriteFile(setuid, program, 0755);
    ASSERT_EQ(::chmod(setuid.c_str(), 04755), 0);
    // What setcap cap_dac_read_search+ep writes.
    vfs_cap_data caps{};
    caps.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
    caps.data[0].permitted = 1u << CAP_DAC_READ_SEARCH;
    ASSERT_EQ(::setxattr(capable.c_str(), "security.capability", &caps, XATTR_CAPS_SZ_2, 0), 0)
        << "a file capability cannot be set here: " << std::strerror(errno);

    auto copy = [&](const std::string& path, const std::string& from) { return CopyAsUser1(path, from, dir); };
    // Without the capability the link leads to a file the user may not read.
    EXPECT_EQ(copy(plain, dir + "link").out, "-1 " + std::to_string(EACCES) + "\n");
    // With it, a file is copied, but no link is followed to one.
    EXPECT_EQ(copy(capable, dir + "mine").out, "0 0\n");
    EXPECT_EQ(ovtest::ReadFile(dir + "out"), "mine\n");
    EXPECT_EQ(copy(capable, dir + "link").out, "-1 " + std::to_string(ELOOP) + "\n");
    EXPECT_NE(ovtest::ReadFile(dir + "out"), "secret\n");
    EXPECT_EQ(copy(setuid, dir + "minelink").out, "0 0\n");
    EXPECT_EQ(ovtest::ReadFile(dir + "out"), "mine\n");
    EXPECT_EQ(copy(setuid, dir + "link").out, "-1 " + std::to_string(EACCES) + "\n");
    ovtest::RemoveTree("/tmp/capcopy");
}

// A set-group-ID program runs with its group's rights, its user ids those of its caller: a link
// its caller put at the end of a path is not followed to a file of that group, which the caller
// may not read; the program's own path to such a file is used as before.
TEST(StorageBase, ASetGroupIdProgramFollowsNoLinkAtAPathsEnd) {
    ovtest::RequireSandbox();
    const std::string dir = "/tmp/gidcopy/";
    ovtest::RemoveTree("/tmp/gidcopy");
    ovtest::MakeDirs(dir);
    ASSERT_EQ(::chown(dir.c_str(), 1001, 1001), 0);
    ovtest::WriteFile(dir + "grouped", "grouped\n", 0640);
    ASSERT_EQ(::chown((dir + "grouped").c_str(), 0, 1003), 0);
    ASSERT_EQ(::symlink((dir + "grouped").c_str(), (dir + "link").c_str()), 0);
    ASSERT_EQ(::lchown((dir + "link").c_str(), 1001, 1001), 0);
    const std::string program = CopyProgram();
    ASSERT_FALSE(program.empty());
    const std::string setgid = dir + "setgidcopy";
    ovtest::WriteFile(setgid, program, 0755);
    ASSERT_EQ(::chown(setgid.c_str(), 0, 1003), 0);
    ASSERT_EQ(::chmod(setgid.c_str(), 02755), 0);

    EXPECT_EQ(CopyAsUser1(setgid, dir + "grouped", dir).out, "0 0\n");
    EXPECT_EQ(ovtest::ReadFile(dir + "out"), "grouped\n");
    EXPECT_EQ(CopyAsUser1(setgid, dir + "link", dir).out, "-1 " + std::to_string(ELOOP) + "\n");
    EXPECT_NE(ovtest::ReadFile(dir + "out"), "grouped\n");
    ovtest::RemoveTree("/tmp/gidcopy");
}
