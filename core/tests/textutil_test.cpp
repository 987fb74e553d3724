/*
 * Checks wildcard matching and the two ways of cutting text, splitting and parsing, mostly through
 * tables of input and expected result. Matching runs on a copy of the text with no spare room
 * behind it, and lists of pieces are folded into one bracketed string, so that a row can state its
 * whole result as a literal. The cases are independent and share no state.
 */
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/textutil.h"
#include "tests/support/sandbox.h"

using namespace ovrin;

namespace {

// The text in a heap block of exactly its size, so a read past its NUL is caught.
bool matchExact(const std::string& text, const char* pattern) {
    std::unique_ptr<char[]> t(new char[text.size() + 1]);
    // The extra byte is the NUL. An overrun shows only under a memory checker, since the block
    // itself can't report it.
    std::memcpy(t.get(), text.c_str(), text.size() + 1);
    return strmatch(t.get(), pattern);
}

// The brackets make empty pieces visible: "[a][][b]" and "[a][b]" are different results.
std::string joined(const std::vector<CBString>& v) {
    std::string s;
    for (const auto& i : v) s += "[" + i.str() + "]";
    return s;
}

}  // namespace

// In these patterns ? takes one character, @ a letter, # a digit, and % makes the next character
// literal; a * before one of the classes takes a run of it, which may be empty. A run ends at the
// first place where the character after it appears and is not tried again further on. So "*?.dat"
// on "my.data.dat" takes "my", matches ".dat" and fails on the "a.dat" left over.
TEST(Strmatch, Table) {
    struct Case {
        const char* text;
        const char* pattern;
        bool match;
    };
    const Case cases[] = {
        {"/home/main/disks/s/", "/home/?*?/disks/@/", true},
        {"/home/main/disks/s/work/", "/home/?*?/disks/@/", false},
        {"/home/main/disks/s/work/", "/home/?*?/disks/@/*?", true},
        {"/home//disks/s/", "/home/?*?/disks/@/", false},
        {"prt12", "prt#*#", true},
        {"prt1x", "prt#*#", true},
        {"prt", "prt#*#", false},
        {"PRT1", "prt#*#", false},
        {"axxbyy", "a*?b", true},
        {"data.dat", "*?.dat", true},
        {"my.data.dat", "*?.dat", false},
        {"a?c", "a%?c", true},
        {"abc", "a%?c", false},
        {"ab", "ab?", false},
        {"ABC12", "@@@##", true},
        {"ab1", "*@?", true},
        {"a", "a*x", true},
        {"ab", "a*x", false},
        {"any text", "", true},
        {"", "", true},
        // A lone '*' at the end accepts whatever is left, nothing included.
        {"abc", "ab*", true},
        {"ab", "ab*", true},
        {"", "*", true},
        {"", "a*", false},
        // A '%' at the end makes nothing literal: the text must be used up.
        {"ab", "ab%", true},
        {"abc", "ab%", false},
        {"ab%", "ab%", false},
        {"a%", "a%%", true},
        // Before a run '%' leaves the run alone; after its class it is skipped.
        {"axb", "%*?b", true},
        {"x*b", "x%*?b", true},
        {"ab%c", "*?%%c", true},
        // Runs that outlast the text.
        {"ab", "ab*?", true},
        {"ab", "ab*?x", false},
        {"ab", "ab*@x", false},
        {"ab", "ab*#x", false},
        {"abc", "*@", true},
        {"a", "*@", true},
        {"a", "*@x", false},
        {"abc", "abc*?/", false},  // the stop character must still come
        {"ab", "ab??", false},
        {"a", "a???*?x", false},
        // Letter and digit runs.
        {"ab1", "*@1", true},
        {"abc1", "*@#", true},
        {"ab", "*@b", true},
        {"ab:x", "*@:x", true},
        {"12a", "*#a", true},
        {"12b", "*#a", false},
        {"ab", "*#b", false},
        {"1", "*#", true},
        {"x", "*#x", true},
        // Other run classes do not match.
        {"abc", "*xc", false},
        {"abc", "a*bc", false},
    };
    for (const auto& c : cases) EXPECT_EQ(matchExact(c.text, c.pattern), c.match) << c.text << " ~ " << c.pattern;
}

// A null pattern matches as the empty pattern does, and a null text behaves as an empty one: it
// satisfies "*" but not "a".
TEST(Strmatch, NullArguments) {
    EXPECT_TRUE(strmatch("abc", nullptr));
    EXPECT_TRUE(strmatch(nullptr, "*"));
    EXPECT_FALSE(strmatch(nullptr, "a"));
}

// Splitting at one character keeps empty pieces at the front and between separators, but a
// separator at the very end adds none: "a," gives one piece, and "," gives a single empty one.
TEST(Split, AtOneCharacter) {
    struct Case {
        const char* s;
        char sep;
        const char* expect;
    };
    const Case cases[] = {
        {"a/b", '/', "[a][b]"},
        {"/a//b/", '/', "[][a][][b]"},
        {"a,,b", ',', "[a][][b]"},
        {"a,", ',', "[a]"},
        {",", ',', "[]"},
        {"", ',', ""},
        {"abc", ',', "[abc]"},
    };
    for (const auto& c : cases) EXPECT_EQ(joined(split(c.s, c.sep)), c.expect) << c.s;
    EXPECT_THROW(split(nullptr, ','), std::logic_error);
}

// With a set of separators, neighbouring ones count as a single cut and no empty pieces come out,
// so "//" gives nothing. An empty set cuts nowhere.
TEST(Split, AtASet) {
    struct Case {
        const char* s;
        const char* seps;
        const char* expect;
    };
    const Case cases[] = {
        {"/a//b/", "/", "[a][b]"},
        {"a.b/c", "./", "[a][b][c]"},
        {"", "/", ""},
        {"//", "/", ""},
        {"a b", "", "[a b]"},
    };
    for (const auto& c : cases) EXPECT_EQ(joined(split(c.s, c.seps)), c.expect) << c.s;
}

// Parsing keeps the separators as pieces of their own, a run of them staying together, so the
// pieces joined again give the input. In the second case ".." is ordinary text because the set
// holds just the slash.
TEST(Parse, AlternatingRuns) {
    EXPECT_EQ(joined(parse("/home/main/disks/s/lib.bas.prog", "./")),
              "[/][home][/][main][/][disks][/][s][/][lib][.][bas][.][prog]");
    EXPECT_EQ(joined(parse("a//../b", "/")), "[a][//][..][/][b]");
    EXPECT_EQ(joined(parse("", "/")), "");
    EXPECT_EQ(joined(parse("a/b", "")), "[a/b]");
    EXPECT_EQ(joined(parse("//", "/")), "[//]");
}
