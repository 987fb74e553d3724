// A test's own database on the sandbox's drive: made empty and selected before each test, every
// file of the drive removed after it, statements run through ovql_query with the head of the
// last failure kept for the assertion messages.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "ovql/engine.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/schema.h"
#include "ovql/tests/support/system.h"
#include "tests/support/sandbox.h"

namespace ovqltest {

class DatabaseTest : public ::testing::Test {
protected:
    explicit DatabaseTest(std::string name) : name_(std::move(name)) {}

    // A fixture with set-up of its own calls this first and stops on a fatal failure.
    void SetUp() override {
        ovtest::MakeDirs(kDisk + "ovql");
        ovtest::WriteFile(SchemaPath(name_), "base " + name_ + "\n\n");
        ASSERT_EQ(ovql_select_db(h.get(), name_.c_str()), 0) << h->message;
    }
    void TearDown() override {
        ovql_close(h.get());
        if (std::system(("rm -rf " + kDisk + "* 2>/dev/null").c_str()) != 0) {
        }
    }
    int Q(std::string const& text) {
        int code = ovql_query(h.get(), text.c_str());
        message_ = code ? Head(h->message) : std::string();
        return code;
    }

    Handle h;
    std::string message_;
    std::string name_;
};

}  // namespace ovqltest
