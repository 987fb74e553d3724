// A started system for the engine tests that touch files: the account ovuser1 with its disks,
// the system account's drive s, and t_Init run once in the test process. The working
// directory is the root of ovuser1's drive s. Include it in one test source of a program.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "core/filemngr.h"
#include "core/init.h"
#include "tests/support/sandbox.h"

namespace ovqltest {

inline const std::string kDisk = "/home/ovuser1/disks/s/";

class System : public ::testing::Environment {
public:
    void SetUp() override {
        ovtest::WriteAccountFile("[system]\nb_uid = 1\n[ovuser1]\nb_uid = 101\n");
        ovtest::MakeDirs("/home/ovuser1");
        ::setenv("b_account", "ovuser1", 1);
        ::unsetenv("b_master");
        ::unsetenv("b_uid");
        ::unsetenv("LC_ALL");
        ::setenv("LANG", "C.UTF-8", 1);
        char a0[] = "ovqltest";
        char* argv[] = {a0, nullptr};
        ovrin::t_Init(1, argv, 1, false);
        if (::chdir(kDisk.c_str()) != 0) std::abort();
        ::setenv("PWD", kDisk.c_str(), 1);
        ovrin::FileMngr->iLockTimeout = 0;
    }
    void TearDown() override { ovrin::t_Exit(); }
};

inline const auto* const kSystem = ::testing::AddGlobalTestEnvironment(new System);

}  // namespace ovqltest
