// A started system for the channel tests: an account file, the account ovuser1 (own uid 101)
// with its disks, the system account's drive s, a UTF-8 character type, and t_Init run once in
// the test process. The working directory is the root of ovuser1's drive s.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "base/scr.h"
#include "core/channel.h"
#include "core/filemngr.h"
#include "core/init.h"
#include "core/tests/holder.h"
#include "core/tests/thrown.h"
#include "tests/support/sandbox.h"

namespace chtest {

inline const std::string kDisk = "/home/ovuser1/disks/s/";
inline const std::string kSystemDisk = "/home/system/disks/s/";

inline void ChangeDir(const std::string& dir) {
    if (::chdir(dir.c_str()) != 0) std::abort();
    ::setenv("PWD", dir.c_str(), 1);
}

class System : public ::testing::Environment {
public:
    void SetUp() override {
        ovtest::WriteAccountFile("[system]\nb_uid = 1\n"
                                 "[ovuser1]\nb_uid = 101\n"
                                 "[ovuser2]\nb_master = ovuser1\n"
                                 "[ghost]\nb_uid = 200\n");
        ovtest::MakeDirs("/home/ovuser1");
        // An account of the file that has no Linux user, with disks of its own.
        ovtest::MakeDirs("/home/ghost/disks/s");
        ::setenv("b_account", "ovuser1", 1);
        ::unsetenv("b_master");
        ::unsetenv("b_uid");
        ::unsetenv("b_opennl");
        ::unsetenv("b_maxfiles");
        ::unsetenv("LC_ALL");
        ::setenv("LANG", "C.UTF-8", 1);
        char a0[] = "channeltest";
        char* argv[] = {a0, nullptr};
        ovrin::t_Init(1, argv, 1, false);
        ChangeDir(kDisk);
    }
    void TearDown() override { ovrin::t_Exit(); }
};

inline const auto* const kSystem = ::testing::AddGlobalTestEnvironment(new System);

// Every channel from 1 up is closed again after each test.
class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(ovrin::FileMngr, nullptr);
        ovrin::FileMngr->iLockTimeout = 0;
        ovrin::Ovrin->iUid = 101;
        ovrin::Ovrin->iCharSet = ovrin::CS_OVRIN;
        ChangeDir(kDisk);
    }
    void TearDown() override {
        ovrin::t_CloseAll();
        ovrin::FileMngr->iLockTimeout = 0;
        ovrin::Ovrin->iUid = 101;
        ChangeDir(kDisk);
    }
};

// A forked process holding an fcntl lock of the given type over the whole file.
class LockHolder : public Holder {
public:
    LockHolder(const std::string& path, short type, int holdMs = 0)
        : Holder(
              [&] {
                  int fd = ::open(path.c_str(), type == F_WRLCK ? O_RDWR : O_RDONLY);
                  struct flock fl {};
                  fl.l_type = type;
                  fl.l_whence = SEEK_SET;
                  if (fd < 0 || ::fcntl(fd, F_SETLK, &fl) != 0) ::_exit(3);
              },
              holdMs) {}
};

}  // namespace chtest
