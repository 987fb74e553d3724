// The account of a file's owner, and the user of an account name, follow the user file: the
// names the probes and the search paths keep are dropped as soon as the file changes, whatever
// the size of the change.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/init.h"
#include "tests/support/sandbox.h"

using namespace ovrin;
using ovtest::RunChild;

namespace {

std::string ReadAll(char const* path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Rewrites the file in place: the sandbox's user file is bound over /etc/passwd.
void WriteInPlace(char const* path, std::string const& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

std::string Renamed(std::string text, std::string const& from, std::string const& to) {
    size_t at = text.find("\n" + from + ":");
    if (at == std::string::npos && text.compare(0, from.size() + 1, from + ":") == 0) at = 0;
    else if (at != std::string::npos) ++at;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Waits until the user file is old enough for its names to be kept: the coarse clock, the one
// file times are taken from, two whole seconds past its last change.
void UntilUserFileSettles() {
    for (int i = 0; i < 1000; ++i) {
        struct stat st {};
        struct timespec now {};
        if (::stat("/etc/passwd", &st) != 0 || ::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return;
        if (now.tv_sec - 1 > st.st_mtim.tv_sec && now.tv_sec - 1 > st.st_ctim.tv_sec) return;
        ::usleep(20000);
    }
}

}  // namespace

TEST(OwnerNames, FollowTheUserFile) {
    ovtest::RequireSandbox();
    ovtest::WriteAccountFile("[ovuser1]\nb_uid = 41\n[ovuserx]\nb_uid = 42\n[ovuserz]\nb_uid = 43\n");
    std::string original = ReadAll("/etc/passwd");
    ASSERT_NE(original.find("ovuser1:"), std::string::npos);
    auto r = RunChild([&] {
        t_Init(0, nullptr, 1, false);
        // A user file changed within the last second or so is read afresh every time; an older
        // one's names are kept.
        UntilUserFileSettles();
        std::string seen = std::to_string(t_OvrinUid(1001u)) + " " + std::to_string(t_OvrinUid(1001u));
        // The same length (only the time and the contents change), then a longer name.
        WriteInPlace("/etc/passwd", Renamed(original, "ovuser1", "ovuserx"));
        seen += " " + std::to_string(t_OvrinUid(1001u));
        WriteInPlace("/etc/passwd", Renamed(original, "ovuser1", "ovuserzz"));
        seen += " " + std::to_string(t_OvrinUid(1001u));
        WriteInPlace("/etc/passwd", original);
        seen += " " + std::to_string(t_OvrinUid(1001u));
        std::printf("%s", seen.c_str());
        return 0;
    });
    WriteInPlace("/etc/passwd", original);
    // ovuserzz has no account: -1, as for any user without one.
    EXPECT_EQ(r.out, "41 41 42 -1 41");
}

TEST(OwnerNames, UsersOfNamesFollowTheUserFile) {
    ovtest::RequireSandbox();
    std::string original = ReadAll("/etc/passwd");
    ASSERT_NE(original.find("ovuser1:x:1001:"), std::string::npos);
    std::string moved = original;
    moved.replace(moved.find("ovuser1:x:1001:"), 15, "ovuser1:x:1009:");
    auto r = RunChild([&] {
        t_Init(0, nullptr, 1, false);
        UntilUserFileSettles();
        struct Step {
            char const* change;  // what the user file becomes before the look-ups, if anything
            std::string text;
        } const steps[] = {
            {"none", ""},
            {"renamed", Renamed(original, "ovuser1", "ovuserx")},
            {"back", original},
            {"another user, same length", moved},
            {"back", original},
        };
        std::string seen;
        for (Step const& s : steps) {
            if (!s.text.empty()) WriteInPlace("/etc/passwd", s.text);
            seen += std::string(s.change) + ":";
            for (char const* name : {"ovuser1", "OVUSER1", "ovuserx", "nobody-here"})
                seen += " " + std::to_string(t_LinuxUid(name));
            seen += ";";
        }
        std::printf("%s", seen.c_str());
        return 0;
    });
    WriteInPlace("/etc/passwd", original);
    EXPECT_EQ(r.out,
              "none: 1001 1001 -1 -1;"
              "renamed: -1 -1 1001 -1;"
              "back: 1001 1001 -1 -1;"
              "another user, same length: 1009 1009 -1 -1;"
              "back: 1001 1001 -1 -1;");
}
