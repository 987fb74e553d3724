#include "platform/bstring/cbstring.h"

#include <climits>

#include <gtest/gtest.h>

TEST(CBString, BinarySafe) {
    CBString s("a\0b", 3);
    EXPECT_EQ(s.length(), 3);
    EXPECT_EQ(s[1], '\0');
    EXPECT_EQ(s[2], 'b');
    EXPECT_EQ(s[3], '\0');   // past the end reads NUL
    EXPECT_EQ(s[-1], '\0');
    s[10] = 'x';             // past the end writes nowhere
    EXPECT_EQ(s.length(), 3);
    CBString t = s + CBString("\0c", 2);
    EXPECT_EQ(t.length(), 5);
    EXPECT_NE(t, CBString("a"));
    EXPECT_EQ(t.find(CBString("\0c", 2)), 3);
    EXPECT_EQ(CBString(nullptr, 5).length(), 0);
    EXPECT_EQ(CBString(static_cast<const char*>(nullptr)).length(), 0);
}

TEST(CBString, CompareOrdersBytesUnsigned) {
    EXPECT_LT(CBString("abc"), CBString("abd"));
    EXPECT_LT(CBString("ab"), CBString("abc"));
    EXPECT_LT(CBString("z"), CBString("\xE4"));
    EXPECT_TRUE(CBString("HeLLo").caselessEqual("hello"));
    EXPECT_FALSE(CBString("hello").caselessEqual("hell"));
    EXPECT_EQ(CBString("x"), "x");
}

TEST(CBString, FormatGrowsPastSmallBuffer) {
    CBString s;
    s.format("%d-%s", 42, "x");
    EXPECT_EQ(s, "42-x");
    s.formata("%0500d", 7);
    EXPECT_EQ(s.length(), 504);
    EXPECT_EQ(s[503], '7');
}

TEST(CBString, SearchAndEdit) {
    CBString s("one two one");
    EXPECT_EQ(s.find("one"), 0);
    EXPECT_EQ(s.find("one", 1), 8);
    EXPECT_EQ(s.find("zzz"), -1);
    EXPECT_EQ(s.find('t'), 4);
    EXPECT_EQ(s.find("one", 99), -1);
    EXPECT_EQ(s.reversefind("one", s.length()), 8);
    EXPECT_EQ(s.reversefind('o', 7), 6);
    EXPECT_EQ(CBString("ABC").findcaseless("bc"), 1);
    EXPECT_EQ(s.findchr(" w"), 3);
    EXPECT_EQ(s.nfindchr("one"), 3);
    EXPECT_EQ(s.midstr(4, 3), "two");
    EXPECT_EQ(s.midstr(-2, 4), "on");
    EXPECT_EQ(s.midstr(50, 4), "");
    CBString r = s;
    r.findreplace("one", "1");
    EXPECT_EQ(r, "1 two 1");
    r = "aaa";
    r.findreplace("a", "aa");   // no endless loop on a replacement holding the pattern
    EXPECT_EQ(r, "aaaaaa");
    r = "abc";
    r.replace(1, 1, "XYZ");
    EXPECT_EQ(r, "aXYZc");
    r.remove(1, 3);
    EXPECT_EQ(r, "ac");
    r.insert(5, "!", '.');
    EXPECT_EQ(r, "ac...!");
    r.trunc(2);
    EXPECT_EQ(r, "ac");
    r.setsize(4, '-');
    EXPECT_EQ(r, "ac--");
    r = "ab";
    r.repeat(3);
    EXPECT_EQ(r, "ababab");
}

// The part from one 1-based position to another, both included; positions outside the string are
// clamped to it and a part that ends before it starts is empty.
TEST(CBString, InclusivePartByPositions) {
    const CBString s("abcdef");
    struct {
        int first, last;
        const char* part;
    } cases[] = {
        {2, 5, "bcde"},  {1, 1, "a"},      {6, 6, "f"},      {1, 6, "abcdef"}, {0, 3, "abc"},
        {-7, 2, "ab"},   {4, 99, "def"},   {INT_MIN, INT_MAX, "abcdef"},    {7, 9, ""},
        {5, 4, ""},      {3, 0, ""},       {INT_MAX, INT_MAX, ""},          {2, INT_MIN, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s.extstr(c.first, c.last), c.part) << c.first << ":" << c.last;
        // The same part by the other member, except where INT_MIN stands for the end.
        if (c.last != INT_MIN) {
            EXPECT_EQ(s.extstr22(c.first, c.last), c.part) << c.first << ":" << c.last;
        }
    }
    EXPECT_EQ(s.extstr22(3, INT_MIN), "cdef");
    EXPECT_EQ(s.extstr22(7, INT_MIN), "");
    EXPECT_EQ(CBString().extstr(1, 1), "");
    // Bytes are data: a NUL inside the part is kept.
    EXPECT_EQ(CBString("a\0bc", 4).extstr(2, 3), CBString("\0b", 2));
}

TEST(CBString, CaseAndTrim) {
    CBString s(" \tMiXed \xC4\r\n");
    s.trim();
    EXPECT_EQ(s, "MiXed \xC4");
    CBString u = s;
    u.toupper();
    EXPECT_EQ(u, "MIXED \xC4");
    s.tolower();
    EXPECT_EQ(s, "mixed \xC4");
    CBString blank("   ");
    blank.trim();
    EXPECT_TRUE(blank.empty());
    CBString z("00120");
    z.ltrim("0");
    EXPECT_EQ(z, "120");
}
