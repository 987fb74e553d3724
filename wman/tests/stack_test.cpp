#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "base/account.h"
#include "tests/support/sandbox.h"
#include "tests/support/values.h"
#include "wman/stack.h"
#include "wman/term.h"

using namespace ovrin;
using ovtest::RunChild;

namespace {

// A program without a session slot names its objects after its user as well: root's here, and
// ovuser1's (1001) where a test runs as that user.
const char* const kObject = "/dev/shm/ovrin-000-u0-stack";
const char* const kObjectOf1001 = "/dev/shm/ovrin-000-u1001-stack";

// Results go past the terminal layer's wide stream, straight to the descriptor.
void report(const std::string& key, const std::string& value) {
    std::fflush(stdout);
    std::string line = key + "=" + value + "\n";
    if (::write(1, line.data(), line.size()) < 0) std::_Exit(99);
}

// The terminal layer on plain output, with no keyboard behind it.
void startPlain() {
    int fd = ::open("/dev/null", O_RDONLY);
    ::dup2(fd, 0);
    ovtest::FreshStdout();
    TermInit(TERM_TERMINFO);
}

void fresh() {
    t_StackClear();
    t_bStackShow = true;
}

}  // namespace

// A NUL pushed with a text is refused, so that no reader stalls on it.
TEST(Stack, NulBytesAreNeverKeys) {
    fresh();
    bool eol = false;
    CBString text(std::string("a\0b\n\0\0c\n", 8));
    t_StackWrite(text);
    EXPECT_EQ(t_StackRead(0, &eol, false), "ab");
    EXPECT_TRUE(eol);
    EXPECT_EQ(t_StackRead(0, &eol, false), "c");
    EXPECT_TRUE(eol);
    EXPECT_FALSE(t_StackReady(false));

    CBString only(std::string(1, '\0'));
    t_StackWrite(only);
    EXPECT_FALSE(t_StackReady(false));
    t_StackUnget('\0');
    EXPECT_FALSE(t_StackReady(false));
    t_StackWrite("x");
    EXPECT_EQ(t_StackGet(), 'x');
    EXPECT_FALSE(t_StackReady(false));
}

TEST(Stack, ReadsLinesBytesAndPushBack) {
    fresh();
    bool eol = false;
    t_StackWrite("first\nsecond\n");
    EXPECT_EQ(t_StackRead(0, &eol, false), "first");
    EXPECT_TRUE(eol);
    EXPECT_EQ(t_StackPeek(), 's');
    EXPECT_EQ(t_StackRead(0, &eol, false), "second");
    EXPECT_TRUE(eol);
    EXPECT_FALSE(t_StackReady(false));

    struct Case {
        bool skipRest;
        const char* left;
    };
    for (const Case& c : {Case{false, "def\nnext"}, Case{true, "next"}}) {
        fresh();
        CBString text("abcdef\nnext");
        t_StackWrite(text);
        EXPECT_EQ(t_StackRead(3, &eol, c.skipRest), "abc");
        EXPECT_FALSE(eol);
        std::string rest;
        while (t_StackReady(false)) rest += t_StackGet();
        EXPECT_EQ(rest, c.left) << c.skipRest;
    }

    // A line without its line feed, and a cut at max that drops up to the end.
    fresh();
    t_StackWrite("tail");
    EXPECT_EQ(t_StackRead(0, &eol, false), "tail");
    EXPECT_FALSE(eol);
    t_StackWrite("abcdef");
    EXPECT_EQ(t_StackRead(2, &eol, true), "ab");
    EXPECT_FALSE(t_StackReady(false));

    fresh();
    t_StackWrite("bc");
    t_StackUnget('a');
    EXPECT_EQ(t_StackGet(), 'a');
    t_StackUnget('A');
    EXPECT_EQ(t_StackRead(0, &eol, false), "Abc");
}

TEST(Stack, ReadingItEmptyShowsOutputAgain) {
    fresh();
    t_bStackShow = false;
    EXPECT_EQ(t_StackGet(), 0);
    EXPECT_TRUE(t_bStackShow);

    t_bStackShow = false;
    EXPECT_EQ(t_StackPeek(), 0);
    EXPECT_FALSE(t_bStackShow);
    EXPECT_FALSE(t_StackReady(false));
    EXPECT_FALSE(t_bStackShow);
    EXPECT_FALSE(t_StackReady(true));
    EXPECT_TRUE(t_bStackShow);

    t_bStackShow = false;
    bool eol = true;
    EXPECT_EQ(t_StackRead(0, &eol, false), "");
    EXPECT_FALSE(eol);
    EXPECT_TRUE(t_bStackShow);

    // Taking the last byte leaves the flag: only a read of the empty stack sets it.
    t_bStackShow = false;
    t_StackWrite("x");
    EXPECT_TRUE(t_StackReady(true));
    EXPECT_EQ(t_StackGet(), 'x');
    EXPECT_FALSE(t_bStackShow);
    t_StackClear();
    EXPECT_FALSE(t_StackReady(false));
}

TEST(Stack, ManyLinesReadInOrder) {
    fresh();
    std::string all;
    for (int i = 0; i < 20000; ++i) all += "line " + std::to_string(i) + "\n";
    t_StackWrite(all.c_str());
    bool eol = false;
    for (int i = 0; i < 20000; ++i) {
        t_StackUnget('#');
        ASSERT_EQ(t_StackRead(0, &eol, false), ("#line " + std::to_string(i)).c_str());
        ASSERT_TRUE(eol);
    }
    EXPECT_FALSE(t_StackReady(false));
}

TEST(StackHandOver, ChildTakesTextAndFlagOnce) {
    ovtest::RemoveTree(kObject);
    struct Case {
        const char* text;
        bool show;
    };
    for (const Case& c : {Case{"one\ntwo\n", false}, Case{"x", true}, Case{"", false}, Case{"", true}}) {
        auto saved = RunChild([&] {
            t_AccountInit();
            fresh();
            t_StackWrite(c.text);
            t_bStackShow = c.show;
            int r = t_StackSave();
            // The parent's own stack stays.
            return r == 0 && t_StackReady(false) == (*c.text != 0) ? 0 : 1;
        });
        EXPECT_EQ(saved.code(), 0) << saved.out;
        struct stat st = {};
        ASSERT_EQ(::stat(kObject, &st), 0);
        EXPECT_EQ(size_t(st.st_size), std::strlen(c.text) + 3);
        EXPECT_EQ(st.st_mode & 07777, 0660u);
        EXPECT_EQ(int(st.st_uid), 990);
        EXPECT_EQ(int(st.st_gid), 990);
        std::string bytes = ovtest::ReadFile(kObject);
        EXPECT_EQ(bytes, std::string(c.show ? "1" : "0") + c.text + std::string(2, '\0'));

        auto loaded = RunChild([&] {
            fresh();
            t_bStackShow = !c.show;
            int r = t_StackLoad();
            std::string text;
            while (t_StackReady(false)) text += t_StackGet();
            report("r", std::to_string(r));
            report("show", std::to_string(t_bStackShow));
            report("text", text == c.text ? "same" : text);
            t_StackWrite("kept");
            report("again", std::to_string(t_StackLoad()));
            report("after", t_StackRead(0, nullptr, false).c_str());
            return 0;
        });
        auto v = ovtest::Values(loaded.out);
        EXPECT_EQ(v["r"], "0");
        EXPECT_EQ(v["show"], c.show ? "1" : "0");
        EXPECT_EQ(v["text"], "same");
        EXPECT_EQ(v["again"], "0");
        EXPECT_EQ(v["after"], "kept");
        EXPECT_FALSE(ovtest::Exists(kObject));
    }
}

TEST(StackHandOver, OddObjects) {
    struct Case {
        std::string bytes;
        std::string text;
        const char* show;
        bool left;  // the object is still there afterwards
    };
    const Case cases[] = {
        {"", "", "0", true},  // an empty object is no stack: left in place
        {std::string("1\0\0", 3), "", "1", false},
        {std::string("0ab\0\0", 5), "ab", "0", false},
        {std::string("1ab\0?", 5), "ab", "1", false},  // the last byte is spare
        {"1" + std::string(5000, 'q') + std::string(2, '\0'), std::string(5000, 'q'), "1", false},
    };
    for (const auto& c : cases) {
        ovtest::WriteFile(kObject, c.bytes, 0660);
        auto r = RunChild([&] {
            fresh();
            t_bStackShow = false;
            int rc = t_StackLoad();
            std::string text;
            while (t_StackReady(false)) text += t_StackGet();
            report("r", std::to_string(rc));
            report("show", std::to_string(t_bStackShow));
            report("text", text);
            return 0;
        });
        auto v = ovtest::Values(r.out);
        EXPECT_EQ(v["r"], "0") << c.bytes.size();
        EXPECT_EQ(v["text"], c.text) << c.bytes.size();
        EXPECT_EQ(v["show"], c.show) << c.bytes.size();
        EXPECT_EQ(ovtest::Exists(kObject), c.left) << c.bytes.size();
        ovtest::RemoveTree(kObject);
    }
}

// What a parent killed while it wrote the stack leaves, and other damage: taken as it was, a wrong
// flag byte turned the output off and the bytes after it became keys, so the next program seemed
// to end at once without a word. Such an object is said in one line on standard error and
// removed; the program starts with an empty stack, its output shown.
TEST(StackHandOver, ADamagedObjectIsSaidAndDropped) {
    std::string garbage;
    for (int i = 0; i < 70000; ++i) garbage += char((i * 7919 + 13) % 251 + 1);
    struct Case {
        std::string bytes;
        off_t size;  // made this large after the bytes were written, when not 0
    };
    const Case cases[] = {
        {"1", 0}, {"0", 0},                    // too short for the flag, text and NUL
        {"sS1", 0},                            // no flag byte, no NUL
        {std::string(8, '\0'), 0},             // sized, nothing written yet
        {std::string("1ab\0\0\0\0", 7), 0},     // the text cut short by the kill
        {std::string("1ab\0cd\0\0", 8), 0},      // a NUL inside the text
        {"1" + std::string(49, 'q'), 0},       // no NUL at all
        {std::string("?xyz\0\0", 6), 0},       // a flag byte that is neither
        {garbage, 0},
        {"1abcde", off_t(1) << 40},            // 1 TiB of which 6 bytes were written
    };
    for (const Case& c : cases) {
        ovtest::WriteFile(kObject, c.bytes, 0660);
        if (c.size) {
            ASSERT_EQ(::truncate(kObject, c.size), 0);
        }
        const size_t size = c.size ? size_t(c.size) : c.bytes.size();
        auto r = RunChild([&] {
            ::dup2(1, 2);
            startPlain();
            int rc = t_StackLoad();
            report("r", std::to_string(rc));
            report("ready", std::to_string(t_StackReady(false)));
            TermWrite("shown");
            std::fflush(stdout);
            return 0;
        });
        const std::string said = "Shared memory /ovrin-000-u0-stack not taken: damaged, " + std::to_string(size) +
                                 " bytes not in the form of a keyboard stack; the keyboard stack starts empty\n";
        EXPECT_EQ(r.out, said + "r=0\nready=0\nshown") << size;
        EXPECT_FALSE(ovtest::Exists(kObject)) << size;
        ovtest::RemoveTree(kObject);
    }
}

TEST(StackHandOver, AnObjectTheUserMayNotReadSaysSo) {
    ovtest::WriteFile(kObjectOf1001, "1abc", 0600);
    auto r = RunChild([] {
        startPlain();
        if (setresgid(1001, 1001, 1001) != 0 || setresuid(1001, 1001, 1001) != 0) return 4;
        int rc = t_StackLoad();
        int e = errno;
        report("r", std::to_string(rc));
        report("errno", std::to_string(e));
        report("ready", std::to_string(t_StackReady(false)));
        return 0;
    });
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(r.out.rfind("Shared memory /ovrin-000-u1001-stack read failed at stack.cpp:", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(", errno 13:Permission denied\r\n"), std::string::npos) << r.out;
    auto v = ovtest::Values(r.out);
    EXPECT_EQ(v["r"], "-1");
    EXPECT_EQ(v["errno"], "13");
    EXPECT_EQ(v["ready"], "0");
    EXPECT_TRUE(ovtest::Exists(kObjectOf1001));  // not the user's to remove
    ovtest::RemoveTree(kObjectOf1001);
}

// Another user's object holds the name: it is neither removed nor written, and the stack goes
// into the user's own folder, where his next program takes it.
TEST(StackHandOver, AnotherUsersObjectUnderTheNameIsLeftAndTheStackReachesTheNextProgram) {
    ovtest::WriteFile(kObjectOf1001, "", 0600);
    ovtest::RemoveTree("/dev/shm/ovrin-u1001");
    auto user = [](const std::function<void()>& fn) {
        return RunChild([&] {
            startPlain();
            if (setresgid(1001, 1001, 1001) != 0 || setresuid(1001, 1001, 1001) != 0) return 4;
            fn();
            return 0;
        });
    };
    auto w = user([] {
        t_StackWrite("abc");
        report("r", std::to_string(t_StackSave()));
    });
    EXPECT_EQ(w.code(), 0);
    EXPECT_EQ(ovtest::Values(w.out)["r"], "0") << w.out;
    auto r = user([] {
        report("r", std::to_string(t_StackLoad()));
        report("ready", std::to_string(t_StackReady(false)));
    });
    EXPECT_EQ(ovtest::Values(r.out)["r"], "0") << r.out;
    EXPECT_EQ(ovtest::Values(r.out)["ready"], "1") << r.out;
    EXPECT_EQ(r.out.find("Shared memory"), std::string::npos) << r.out;
    EXPECT_EQ(ovtest::ReadFile(kObjectOf1001), "");
    struct stat st;
    ASSERT_EQ(::stat(kObjectOf1001, &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    ovtest::RemoveTree(kObjectOf1001);
    ovtest::RemoveTree("/dev/shm/ovrin-u1001");
}

TEST(StackOutput, DumpShowsEveryLineBetweenItsMarks) {
    auto r = RunChild([] {
        startPlain();
        t_StackWrite("dir\nsort x\n");
        t_StackDump();
        std::fflush(stdout);
        return t_StackReady(false) ? 0 : 1;  // dumping takes nothing
    });
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(r.out,
              "<<<<<<<<<<< STACK DUMP >>>>>>>>>>>\r\n"
              "dir\r\n\nsort x\r\n\n"
              "<<<<<<<<<<< STACK END  >>>>>>>>>>>\r\n");
}

TEST(StackOutput, WithTheFlagOffNothingShowsUntilTheStackIsReadEmpty) {
    auto r = RunChild([] {
        startPlain();
        t_StackWrite("answer\n");
        t_bStackShow = false;
        int a = TermWrite("hidden1");
        int b = TermPrintf("%s", "hidden2");
        int c = TermPut('h');
        TermTab();
        t_StackRead(0, nullptr, false);
        TermWrite("shown");
        std::fflush(stdout);
        report("r", std::to_string(a) + std::to_string(b) + std::to_string(c));
        return 0;
    });
    EXPECT_EQ(r.out, "shownr=000\n");
}
