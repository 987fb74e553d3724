// layscribe's tokenizer class, called in process on the decimal run time: the tokens of texts
// with runs of separators, HASNEXT%'s view of the last token, the two helpers, the six forms of
// the constructor and the member rows.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "basic/program.h"
#include "utils/layscribe/tokenizer.h"

// What the program around the class defines for the run time.
OV_PROGRAM_TABLES(0)

using namespace ovrin;

namespace {

// The tokens NEXTTOKEN$ gives until the text is used up, each with HASNEXT% after it, then one
// more (empty) call.
std::vector<std::string> Walk(classTOKENIZER& t) {
    std::vector<std::string> out;
    for (int guard = 0; guard < 50; ++guard) {
        const bool more = t.lM_INDEX.v <= t.sM_STRING.length();
        const CBString token = t.sNEXTTOKEN();
        out.push_back(std::string(token.c_str()) + (t.iHASNEXT().v ? "+" : "."));
        if (!more) break;
    }
    return out;
}

}  // namespace

TEST(Tokenizer, TokensOfTexts) {
    struct Case {
        const char* text;
        const char* separators;
        std::vector<std::string> tokens;  // each followed by + while HASNEXT% is -1, else .
    };
    const std::vector<Case> cases = {
        // HASNEXT% is already 0 after a: a last token of one character is not announced.
        {"a:b", ":", {"a.", "b.", "."}},
        {"ab:cd", ":", {"ab+", "cd.", "."}},
        // A run of separators counts as one: no empty token between two words.
        {"one  two", " ", {"one+", "two.", "."}},
        {"one :: two", " :", {"one+", "two.", "."}},
        // dcheck's index line after its first blank.
        {"index 1: uniq char@0/4 int16@10/2", " :@/",
         {"index+", "1+", "uniq+", "char+", "0+", "4+", "int16+", "10.", "2.", "."}},
        // A separator first or last gives one empty token.
        {":a", ":", {".", "a.", "."}},
        {"a::", ":", {"a.", ".", "."}},
        {"", ":", {"."}},
        {"abc", "", {"abc.", "."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("[") + c.text + "] by [" + c.separators + "]");
        classTOKENIZER t(CBString(c.text), CBString(c.separators));
        EXPECT_EQ(Walk(t), c.tokens);
    }
}

TEST(Tokenizer, Helpers) {
    classTOKENIZER t(CBString("a:: b"), CBString(": "));
    struct Index {
        const char* text;
        const char* separators;
        int start;
        int found;
    };
    for (const Index& c : std::vector<Index>{
             {"a:b", ":", 1, 2}, {"a:b", ":", 2, 2}, {"a:b", ":", 3, 0}, {"a:b", "", 1, 0}, {"", ":", 1, 0},
             {"ab/c@d", "@/", 1, 3}, {"ab/c@d", "@/", 4, 5}, {"a:b", ":", 9, 0}}) {
        SCOPED_TRACE(std::string(c.text) + " from " + std::to_string(c.start));
        EXPECT_EQ(t.lINDEXOF(CBString(c.text), CBString(c.separators), c.start).v, c.found);
    }
    // SKIPSEPARATORS@ stops at a token or at the last character.
    for (const auto& [from, to] : std::vector<std::pair<int, int>>{{1, 1}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}) {
        SCOPED_TRACE(from);
        EXPECT_EQ(t.lSKIPSEPARATORS(from).v, to);
    }
    classTOKENIZER tail(CBString("a:::"), CBString(":"));
    EXPECT_EQ(tail.lSKIPSEPARATORS(2).v, 4);
}

TEST(Tokenizer, SixConstructorsAlike) {
    CBString text("x/y/z"), seps("/");
    const CBString ctext("x/y/z"), cseps("/");
    // Each argument as it comes: a constant, a variable or a temporary string.
    auto walkOf = [](auto&& t, auto&& s) {
        classTOKENIZER k(std::forward<decltype(t)>(t), std::forward<decltype(s)>(s));
        return Walk(k);
    };
    const std::vector<std::vector<std::string>> walks = {
        walkOf(ctext, cseps), walkOf(text, cseps), walkOf(CBString("x/y/z"), cseps),
        walkOf(ctext, seps),  walkOf(text, seps),  walkOf(CBString("x/y/z"), seps),
    };
    for (const auto& w : walks) EXPECT_EQ(w, (std::vector<std::string>{"x+", "y.", "z.", "."}));
    // The arguments are copied, not held.
    EXPECT_EQ(std::string(text.c_str()), "x/y/z");
}

TEST(Tokenizer, MemberRows) {
    classTOKENIZER t(CBString("a b"), CBString(" "));
    const char* names[] = {"M_STRING$", "M_SEPARATORS$", "M_INDEX@"};
    const char types[] = {'s', 's', 'l'};
    const void* addresses[] = {&t.sM_STRING, &t.sM_SEPARATORS, &t.lM_INDEX};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(t.aMap[i].cType, types[i]);
        EXPECT_EQ(t.aMap[i].iScope, 10);
        EXPECT_STREQ(t.aMap[i].szName, names[i]);
        EXPECT_EQ(t.aMap[i].pAddress, addresses[i]);
        EXPECT_EQ(t.aMap[i].pNested, nullptr);
        EXPECT_EQ(t.aMap[i].piDims, nullptr);
    }
    EXPECT_EQ(t.aMap[3].cType, 0);
    EXPECT_EQ(t.lM_INDEX.v, 1);
}
