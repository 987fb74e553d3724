// The MariaDB client and libcrypto are loaded by the first SQL connection, not with the program:
// a program that never connects does not carry them, and one whose libraries cannot be loaded
// gets a refusal that names the library instead of a program that does not start.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/drivers/sql.h"
#include "core/drivers/sqlclient.h"
#include "core/tests/thrown.h"
#include "tests/support/sandbox.h"

using namespace ovrin;

namespace {

const std::string kKey = "0123456789abcdefghijklmnopqrstuvWXYZ0123456789abcdefghijklmnopqr";
const char kChild[] = "OVTEST_SQLCLIENT_CHILD";

std::string Self() {
    char path[4096] = {};
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return std::string(path, n > 0 ? size_t(n) : 0);
}

bool Mapped(const char* library) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(library) != std::string::npos) return true;
    return false;
}

TEST(SqlClient, NotLoadedBeforeTheFirstUse) {
    EXPECT_FALSE(Mapped("libmariadb.so"));
    EXPECT_FALSE(Mapped("libcrypto.so"));
    CBString message;
    ASSERT_NE(t_SqlCrypto(message), nullptr) << message.c_str();
    EXPECT_TRUE(Mapped("libcrypto.so"));
    ASSERT_NE(t_SqlClient(message), nullptr) << message.c_str();
    EXPECT_TRUE(Mapped("libmariadb.so"));
    // Once loaded, the same calls every time.
    EXPECT_EQ(t_SqlClient(message), &t_SqlClientLoaded());
    EXPECT_EQ(t_SqlClient(message)->mysql_init, t_SqlClientLoaded().mysql_init);
}

// Run as a child by the test below, with a library path that holds broken copies of the
// libraries: connects and reports the code and the message.
TEST(SqlClient, ChildConnects) {
    if (!std::getenv(kChild)) GTEST_SKIP() << "run by LibraryThatCannotBeLoaded";
    CSql sql(4);
    int code = thrown([&] { sql.Connect("MariaDB", "127.0.0.1", "AAAAAAAAAAAAAAAAAAAAAA==", 3306); });
    std::printf("code=%d\nmessage=%s\n", code, sql.sLastError.c_str());
    std::fflush(stdout);
}

TEST(SqlClient, LibraryThatCannotBeLoaded) {
    ovtest::WriteFile("/tmp/sqlkey", kKey + "\n", 0640);
    struct Case {
        const char* broken;  // the library replaced by a file that is not one
        const char* named;   // what the message must name
    };
    const Case cases[] = {
        {"libcrypto.so.3", "The SQL client library libcrypto.so.3 cannot be loaded: "},
        {"libmariadb.so.3", "The SQL client library libmariadb.so.3 cannot be loaded: "},
    };
    for (const Case& c : cases) {
        ovtest::RemoveTree("/tmp/badlib");
        ovtest::MakeDirs("/tmp/badlib");
        ovtest::WriteFile(std::string("/tmp/badlib/") + c.broken, "not a library\n");
        auto r = ovtest::RunProgram({Self(), "--gtest_filter=SqlClient.ChildConnects"},
                                    {{"LD_LIBRARY_PATH", "/tmp/badlib"},
                                     {kChild, "1"},
                                     {"b_sqlkeyfile", "/tmp/sqlkey"}});
        EXPECT_EQ(r.code(), 0) << r.out;
        EXPECT_NE(r.out.find("code=1045\n"), std::string::npos) << c.broken << "\n" << r.out;
        EXPECT_NE(r.out.find(std::string("message=") + c.named), std::string::npos) << r.out;
    }
    ovtest::RemoveTree("/tmp/badlib");
    ::unlink("/tmp/sqlkey");
}

}  // namespace
