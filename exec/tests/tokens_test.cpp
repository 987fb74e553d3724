// The tokenizer, the token classifier and the variable table with its indirection rules.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "exec/tests/inproc.h"

using namespace ovexec;
using extest::Line;

namespace {

// Collects tokens up to TokenEol, which ends the loop and is not listed itself. The bound of 20
// keeps a tokenizer that stops advancing from looping for ever, so a case must hold fewer tokens
// than that to be seen whole.
std::vector<std::pair<std::string, TokenType>> tokens(const std::string& text) {
    Line l(text);
    std::vector<std::pair<std::string, TokenType>> out;
    for (int i = 0; i < 20; ++i) {
        GetNextToken(&l.p);
        if (l.p.ttToken == TokenEol) break;
        out.emplace_back(l.p.sToken.c_str(), l.p.ttToken);
    }
    return out;
}

// Puts the text straight into sToken and skips GetNextToken, so texts the tokenizer would cut
// apart can be classified whole: "12AB" would otherwise arrive as "12" and "AB".
TokenType classify(const std::string& text) {
    Line l("");
    l.p.sToken = text.c_str();
    return GetTokenType(&l.p);
}

using T = std::vector<std::pair<std::string, TokenType>>;

}  // namespace

// Some cuts depend on what begins the token. An '&' inside a name stays in it, as in A&B, but a
// number stops there, so 6&3 gives 6 and &3. The tokenizer takes => and =< as one token, yet
// neither stands in the comparator table, so both end up as TokenString. Quoted texts lose their
// outer quotes, and a doubled quote inside becomes a backslash and a quote.
TEST(Tokens, LinesCutIntoTokens) {
    struct Case {
        const char* line;
        T want;
    } cases[] = {
        {"&X=&Y+1", {{"&X", TokenVar}, {"=", TokenEqual}, {"&Y", TokenVar}, {"+", TokenOperator}, {"1", TokenInteger}}},
        {"&A>=10", {{"&A", TokenVar}, {">=", TokenComparator}, {"10", TokenInteger}}},
        {"&A => 1", {{"&A", TokenVar}, {"=>", TokenString}, {"1", TokenInteger}}},
        {"FILE.DAT:S A&B", {{"FILE.DAT:S", TokenString}, {"A&B", TokenString}}},
        {"6&3", {{"6", TokenInteger}, {"&3", TokenVar}}},
        {"&A & &B", {{"&A", TokenVar}, {"&", TokenLogical}, {"&B", TokenVar}}},
        {"\"ABC\"", {{"ABC", TokenString}}},
        {"\"A\"\"B\" x", {{"A\\\"B", TokenString}, {"x", TokenString}}},
        {"\"a\\b\"", {{"a\\\\b", TokenString}}},
        {"\"\"", {{"", TokenString}}},
        {"\"abc", {{"\"abc", TokenBadString}}},
        {"x \"", {{"x", TokenString}, {"\"", TokenBadString}}},
        {"12 1.5 .5", {{"12", TokenInteger}, {"1.5", TokenFloat}, {".5", TokenFloat}}},
        {"1.2.3", {{"1.2", TokenFloat}, {".3", TokenFloat}}},
        {"&IF &if &If &LEN &len &XYZ", {{"&IF", TokenStatement}, {"&if", TokenStatement}, {"&If", TokenStatement},
                                        {"&LEN", TokenFunction}, {"&len", TokenFunction}, {"&XYZ", TokenVar}}},
        {"<> != <= < ! == =< = ,", {{"<>", TokenComparator}, {"!=", TokenComparator}, {"<=", TokenComparator},
                                   {"<", TokenComparator}, {"!", TokenString}, {"==", TokenComparator},
                                   {"=<", TokenString}, {"=", TokenEqual}, {",", TokenComma}}},
        {"( ) [ ] \\ % ^ | / *", {{"(", TokenBeginGroup}, {")", TokenEndGroup}, {"[", TokenBeginIndex},
                                  {"]", TokenEndIndex}, {"\\", TokenBackslash}, {"%", TokenLogical},
                                  {"^", TokenLogical}, {"|", TokenLogical}, {"/", TokenOperator}, {"*", TokenOperator}}},
        {"1 ; 2 3", {{"1", TokenInteger}}},
        {"&&P x", {{"&&P", TokenVar}, {"x", TokenString}}},
    };
    for (const auto& c : cases) EXPECT_EQ(tokens(c.line), c.want) << c.line;
}

// Walks the real tables up to the entry with the empty name, so a newly added name is tested
// without a change here.
TEST(Tokens, EveryTableNameInAnyCase) {
    for (Statement const* s = aStatements; *s->szName; ++s) {
        std::string lower = s->szName;
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        // GetTokenType asks the function table before the statement table, so this also fails if a
        // statement takes the name of a function.
        EXPECT_EQ(classify(s->szName), TokenStatement) << s->szName;
        EXPECT_EQ(classify(lower), TokenStatement) << lower;
        // The pointer itself is compared. The look-up returns the first match, so a name entered
        // twice in the table would fail at its second entry.
        EXPECT_EQ(GetStatement(lower.c_str()), s) << lower;
        EXPECT_EQ(classify(std::string(s->szName) + "X"), TokenVar) << s->szName;
        // A name less its last letter may be another statement's name, so the expected answer
        // comes from GetStatement and is not fixed.
        EXPECT_EQ(classify(std::string(s->szName, std::strlen(s->szName) - 1)) == TokenStatement,
                  GetStatement(std::string(s->szName, std::strlen(s->szName) - 1).c_str()) != nullptr);
    }
    for (Function const* f = aFunctions; *f->szName; ++f) {
        std::string lower = f->szName;
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(classify(lower), TokenFunction) << lower;
        EXPECT_EQ(GetFunction(lower.c_str()), f) << lower;
    }
    // Names of the same length and second letter share a place in the look-up.
    for (const char* name : {"&SHIFT", "&SLEEP", "&SPACE", "&STACK", "&shift", "&Stack"})
        EXPECT_EQ(classify(name), TokenStatement) << name;
    // Near misses: &SHIFTS and &ELSEIFX are one letter too long, and &1 and &_IF have no letter in
    // second place, which sends them to the last bucket.
    for (const char* name : {"&S", "&SHIFTS", "&1", "&_IF", "&ELSEIFX"}) EXPECT_EQ(classify(name), TokenVar) << name;
}

// The second call meets the semicolon: GetTokenType empties the token and moves pPos to the end of
// the text, so the 2 is not read and further calls would give TokenEol again.
TEST(Tokens, ASemicolonEndsTheLine) {
    Line l("1 ; 2");
    GetNextToken(&l.p);
    GetNextToken(&l.p);
    EXPECT_EQ(l.p.ttToken, TokenEol);
    EXPECT_EQ(l.p.sToken, "");
    EXPECT_EQ(*l.p.pPos, '\0');
}

// After '=' the tokenizer looks one character ahead for a two-sign token; here it meets the
// terminator and must not step over it.
TEST(Tokens, TrailingEqualThenEndOfLine) {
    EXPECT_EQ(tokens("&X ="), (T{{"&X", TokenVar}, {"=", TokenEqual}}));
}

// The number check starts at the second character and wants a digit there or later once a point is
// present. So "12." is a float thanks to its 2, while "1." has no digit after the first and is a
// bad number.
TEST(Tokens, Classifier) {
    struct Case {
        const char* text;
        TokenType type;
    } cases[] = {
        {"", TokenEol},           {"12", TokenInteger},    {"1.5", TokenFloat},      {".5", TokenFloat},
        {"12.", TokenFloat},      {"1.", TokenBadNumber},  {".", TokenBadNumber},    {"1.2.3", TokenBadNumber},
        {"12AB", TokenBadString}, {"\"", TokenBadString},  {"\"ab", TokenBadString}, {"&", TokenLogical},
        {"-", TokenOperator},     {"&ELSEIF", TokenStatement}, {"&system", TokenFunction}, {"word", TokenString},
        {"&word", TokenVar},      {">", TokenComparator},
    };
    for (const auto& c : cases) EXPECT_EQ(classify(c.text), c.type) << c.text;
    // A single quote left inside: the text stays as it was.
    Line l("");
    // The inner quote is followed by B and not by another quote, so the literal is accepted before
    // anything is rewritten and keeps its outer quotes.
    l.p.sToken = "\"A\"B\"";
    EXPECT_EQ(GetTokenType(&l.p), TokenString);
    EXPECT_EQ(l.p.sToken, "\"A\"B\"");
}

TEST(Tokens, DebugTrace) {
    auto r = ovtest::RunChild([] {
        ovtest::FreshStdout();
        Line l("&X 1");
        l.p.bDebug = true;
        GetNextToken(&l.p);
        GetNextToken(&l.p);
        GetNextToken(&l.p);
        return 0;
    });
    // The third call finds the end of the line and prints only the type, hence the single bar. The
    // formats end in \r, and the output is expected to carry \r\n.
    EXPECT_EQ(r.out, "token type = TokenVar|&X|\r\ntoken type = TokenInteger|1|\r\ntoken type = TokenEol|\r\n");
}

TEST(Tables, NamesAndOrder) {
    // The names are indexed by the TokenType value, so the array must keep the order of the enum;
    // the first, a later and the last entry would show a shift.
    EXPECT_STREQ(aszTokenTypes[0], "NotAToken");
    EXPECT_STREQ(aszTokenTypes[TokenVar], "TokenVar");
    EXPECT_STREQ(aszTokenTypes[TokenBadNumber], "TokenBadNumber");
    EXPECT_EQ(GetStatement("&endif")->handler, GetStatement("&IFEND")->handler);
    EXPECT_EQ(GetStatement("&NOPE"), nullptr);
    EXPECT_EQ(GetComparator("==")->type, CompEqual);
    EXPECT_EQ(GetComparator("!=")->type, CompNotEqual);
    EXPECT_EQ(GetComparator(">=")->type, CompGreaterEqual);
    EXPECT_EQ(GetFunction("&SUB")->iNumber, 9);
    EXPECT_TRUE(IsConst(TokenString));
    EXPECT_FALSE(IsConst(TokenVar));
    int n = 0;
    for (const Statement* s = aStatements; *s->szName; ++s) ++n;
    // A fixed count: adding or removing a statement means changing this number too.
    EXPECT_EQ(n, 33);
}

// GetVar resolves from the last '&' backwards: in "&&P" the value Q of &P replaces "&P", which
// leaves "&Q". An unknown name is replaced by nothing and leaves "&". GetVar also adds the name it
// arrives at, so these checks fill the table as they go.
TEST(Variables, IndirectionAndSubstitution) {
    Line l;
    l.Str("&P", "Q");
    l.Str("&Q", "R");
    l.Int("&I", 3);
    EXPECT_EQ(GetVar(&l.p, "&&P"), FindVar("&Q"));
    EXPECT_EQ(GetVar(&l.p, "&A&I")->sName, "&A3");
    EXPECT_EQ(GetVar(&l.p, "&&NOPE")->sName, "&");
    // A variable without a value differs from an unknown one: substitution then drops the text
    // before the reference as well, so "x&EMPTY" gives "" where "x&NOPE" gives "x".
    AddVar(&l.p, "&EMPTY");
    EXPECT_EQ(GetVar(&l.p, "&&EMPTY")->sName, "");
    EXPECT_EQ(GetVar(&l.p, "&q"), FindVar("&Q"));

    SetDoubleVar(&l.p, "&D", 2.5);
    EXPECT_EQ(SubstVarValue("x&I", 1), "x3");
    EXPECT_EQ(SubstVarValue("x&D", 1), "x2.5");
    EXPECT_EQ(SubstVarValue("x&P", 1), "xQ");
    EXPECT_EQ(SubstVarValue("x&NOPE", 1), "x");
    EXPECT_EQ(SubstVarValue("x&EMPTY", 1), "");
    // Doubles are written with 14 significant digits.
    SetDoubleVar(&l.p, "&THIRD", 1.0 / 3);
    EXPECT_EQ(GetVarValue("&THIRD"), "0.33333333333333");
    EXPECT_EQ(GetVarValue("&&P"), "R");
    EXPECT_EQ(GetVarValue("a&I.b"), "a");  // a reference reaches to the end of the text
}

TEST(Variables, SetKeepsTheOtherFields) {
    Line l;
    SetIntegerVar(&l.p, "&V", 5);
    SetStringVar(&l.p, "&V", "text");
    Var* v = FindVar("&v");
    EXPECT_EQ(v->value.type, ConstString);
    EXPECT_EQ(v->value.iValue, 5);
    SetIntegerVar(&l.p, "&V", 70000);
    // Integers are kept in 16 bits: 70000 - 65536 = 4464. The string set before stays, as a setter
    // changes only the type and its own field.
    EXPECT_EQ(v->value.iValue, 4464);
    EXPECT_EQ(v->value.sValue, "text");
}

// The counts hold only if the table is empty once Line is built. &V0 to &V127 fill the first block
// and &V128 brings the second. The pointer to &V0 must survive, because growing adds a block and
// moves none.
TEST(Variables, TheTableGrowsBy128AndSlotsStayPut) {
    Line l;
    Var* first = AddVar(&l.p, "&V0");
    first->value.type = ConstString;
    first->value.sValue = "kept";
    for (int i = 1; i < 128; ++i) SetIntegerVar(&l.p, ("&V" + std::to_string(i)).c_str(), i);
    EXPECT_EQ(uiVars, 128);
    EXPECT_EQ(uiMaxVars, 128);
    SetIntegerVar(&l.p, "&V128", 128);
    EXPECT_EQ(uiMaxVars, 256);
    EXPECT_EQ(FindVar("&V0"), first);
    EXPECT_EQ(first->value.sValue, "kept");
    for (int i = 1; i <= 128; ++i) EXPECT_EQ(FindVar(("&v" + std::to_string(i)).c_str())->value.iValue, i);
    EXPECT_EQ(VarAt(0), first);
}

// A name written without '&' is stored with it, and a computed result is a double even from whole
// numbers: 2 + 2 gives 4.0. Only the column that fits the type is compared; the others are
// fillers.
TEST(Lines, AssignmentsGiveTypedValues) {
    struct Case {
        const char* line;
        const char* var;
        uint32_t type;
        int i;
        double d;
        const char* s;
    } cases[] = {
        {"X=1", "&X", ConstInteger, 1, 0, ""},
        {"X = 1", "&X", ConstInteger, 1, 0, ""},
        {"&X = 1", "&X", ConstInteger, 1, 0, ""},
        {"&X = 2.5", "&X", ConstDouble, 0, 2.5, ""},
        {"&X = 2 + 2", "&X", ConstDouble, 0, 4, ""},
        {"&X = ABC", "&X", ConstString, 0, 0, "ABC"},
        {"&X =", "&X", ConstNone, 0, 0, ""},
        {"&X = 1 ; c", "&X", ConstInteger, 1, 0, ""},
        {"_A = 3", "&_A", ConstInteger, 3, 0, ""},
    };
    for (const auto& c : cases) {
        Line l;
        std::string text = c.line;
        // The parser takes a writable buffer, so it gets a copy and not the literal.
        _Parse_Line(&l.p, text.data());
        Var* v = FindVar(c.var);
        // ASSERT leaves the test here, since the checks below would read through a null pointer.
        ASSERT_NE(v, nullptr) << c.line;
        EXPECT_EQ(v->value.type, c.type) << c.line;
        if (c.type == ConstInteger) {
            EXPECT_EQ(v->value.iValue, c.i) << c.line;
        } else if (c.type == ConstDouble) {
            EXPECT_EQ(v->value.dValue, c.d) << c.line;
        } else if (c.type == ConstString) {
            EXPECT_EQ(v->value.sValue, c.s) << c.line;
        }
    }
}
