/*
 * Runs statement texts through the tokenizer and the classifier and compares the pieces and their
 * kinds with fixed lists. The helper Scan carries most of the load: it reads a text with the
 * copying tokenizer, classifies each copy by itself, then reads the text again with the one-step
 * scanner and demands the same list. Tests that call Scan thus check both routes at once, even
 * where they ignore its result. The delimiter lives in the handle, so tests that need another one
 * replace it there before scanning.
 */
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ovql/engine.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/system.h"

using namespace ovqltest;

namespace {

using Tokens = std::vector<std::pair<std::string, int>>;

// Every token of a text with its kind and length, through the copying tokenizer.
Tokens Scan(OVQL* h, char const* text) {
    OVQL_QUERY* q = NewQuery(h, QUERY_OTHER);
    Tokens out;
    char const* cursor = text;
    uint64_t length = 0;
    // A null token ends the loop, both at the end of the text and on failure; the check on the
    // cursor after the loop tells the two apart.
    while (char* token = GetNextToken(q, &cursor, &length)) {
        EXPECT_EQ(length, std::strlen(token)) << token;
        EXPECT_EQ(q->token_length, length);
        // The global must point at the token's first byte in the text itself, not in the copy. The
        // cursor already stands just behind the token, so going back by its length finds that
        // byte.
        EXPECT_EQ(szSyntax, cursor - length);
        out.emplace_back(token, GetTokenType(h, token));
        std::free(token);
    }
    EXPECT_EQ(*cursor, '\0');
    // The one-step scanner without copies reads the same tokens and kinds.
    Tokens fused;
    char const* start = nullptr;
    cursor = text;
    for (;;) {
        TokenType type = _ovql_NextToken(h, &cursor, &start, &length);
        // The end shows in the null start and not in the kind, since 0 is also the kind of a real
        // token such as 1.2.3.
        if (!start) break;
        fused.emplace_back(std::string(start, length), type);
    }
    EXPECT_EQ(fused, out) << text;
    return out;
}

// Kinds are written as plain numbers. Whole numbers change kind between 32767 (2) and 32768 (3),
// and a minus sign is a token of its own. A quoted name may have a second part after a dot, but
// `a`.1 gets kind 21 because that part starts with a digit, and an empty pair of backticks falls
// apart into two tokens.
TEST(Tokens, SplitsAndClassifies) {
    Handle h;
    struct Case {
        char const* text;
        Tokens tokens;
    } const cases[] = {
        {"12 40000 1.5 1.2.3 007", {{"12", 2}, {"40000", 3}, {"1.5", 4}, {"1.2.3", 0}, {"007", 2}}},
        {"32767 32768 99999999999999999999", {{"32767", 2}, {"32768", 3}, {"99999999999999999999", 3}}},
        {"-5", {{"-", 13}, {"5", 2}}},
        {"'it\\'s' x", {{"'it\\'s'", 5}, {"x", 7}}},
        {"'abc", {{"'abc", 22}}},
        {"'abc\\", {{"'abc\\", 22}}},
        {"'abc\\'", {{"'abc\\'", 22}}},
        {"'a\\\\' b", {{"'a\\\\'", 5}, {"b", 7}}},
        {"'", {{"'", 22}}},
        {"''", {{"''", 5}}},
        {"'\x01'", {{"'\x01'", 6}}},
        {"'caf\xe9'", {{"'caf\xe9'", 6}}},
        {"`a b`", {{"`a b`", 8}}},
        {"`a`.`b`", {{"`a`.`b`", 8}}},
        {"`a`.b", {{"`a`.b", 8}}},
        {"`a`.1", {{"`a`.1", 21}}},
        {"``", {{"`", 21}, {"`", 21}}},
        {"`a", {{"`a", 21}}},
        {"`a`.`", {{"`a`.`", 21}}},
        {"`a`.`b", {{"`a`.`b", 21}}},
        {"`a`.`b-c` x", {{"`a`.`b-c`", 8}, {"x", 7}}},
        {"t.* FROM t", {{"t.*", 7}, {"FROM", 7}, {"t", 7}}},
        // The comparator takes the minus sign, and so matches no comparator text.
        {"a>=-5", {{"a", 7}, {">=-", 7}, {"5", 2}}},
        {">= <> != = < > <=", {{">=", 12}, {"<>", 12}, {"!=", 12}, {"=", 12}, {"<", 12}, {">", 12}, {"<=", 12}}},
        {"a;b;", {{"a", 7}, {";", 20}, {"b", 7}, {";", 20}}},
        {"( , ) + * /", {{"(", 17}, {",", 19}, {")", 18}, {"+", 13}, {"*", 13}, {"/", 13}}},
        {"null NULL Null", {{"null", 1}, {"NULL", 1}, {"Null", 1}}},
        {"and Or like LIKE", {{"and", 14}, {"Or", 14}, {"like", 12}, {"LIKE", 12}}},
        {"INDEX USING LEFT COUNT count sum Upper", {{"INDEX", 9}, {"USING", 10}, {"LEFT", 15}, {"COUNT", 16},
                                                    {"count", 16}, {"sum", 16}, {"Upper", 15}}},
        {"where natural unique Foreign", {{"where", 9}, {"natural", 9}, {"unique", 11}, {"Foreign", 11}}},
        {"@@unique_checks @a", {{"@@unique_checks", 7}, {"@a", 7}}},
        {" \t\r\n\v\f", {}},
        {"", {}},
        {"a\tb\nc", {{"a", 7}, {"b", 7}, {"c", 7}}},
        {"#", {{"#", 7}}},
        {"@+ @ @= =@", {{"@", 7}, {"+", 13}, {"@", 7}, {"@", 7}, {"=", 12}, {"=", 12}, {"@", 7}}},
        {"COUNT1 counts LEFTX", {{"COUNT1", 7}, {"counts", 7}, {"LEFTX", 7}}},
    };
    for (auto const& c : cases) {
        Tokens got = Scan(h.get(), c.text);
        EXPECT_EQ(got, c.tokens) << "text: " << c.text;
    }
}

// Each delimiter here would have another kind by default: the comma is 19, GO a name, 1 a number
// and 'x' a string. As the delimiter, each becomes 20.
TEST(Tokens, DelimiterComesFirst) {
    Handle h;
    for (char const* d : {",", "GO", "1", "'x'"}) {
        // The handle's delimiter is a heap string, so the old one is freed and the new one must
        // come from strdup.
        std::free(h->delimiter);
        h->delimiter = strdup(d);
        EXPECT_EQ(Scan(h.get(), (std::string("a ") + d).c_str()), (Tokens{{"a", 7}, {d, 20}})) << d;
    }
}

TEST(Tokens, DelimiterOfSeveralBytesIsOneTokenOnlyAtTheEnd) {
    Handle h;
    std::free(h->delimiter);
    h->delimiter = strdup("//");
    EXPECT_EQ(Scan(h.get(), "SELECT 1//"), (Tokens{{"SELECT", 7}, {"1", 2}, {"//", 20}}));
    // In the middle of the text the two slashes are separate operators, and the semicolon is a
    // plain name once it is no longer the delimiter.
    EXPECT_EQ(Scan(h.get(), "a // b;"), (Tokens{{"a", 7}, {"/", 13}, {"/", 13}, {"b", 7}, {";", 7}}));
}

// Texts made of the pieces the scanner turns on, each in a buffer that ends at its NUL: the
// one-step scanner reads the same tokens and kinds as the scanner and the classifier apart,
// whatever the delimiter, and stays inside the text.
TEST(Tokens, OneStepScannerAgreesOnMixedTexts) {
    Handle h;
    char const* const pieces[] = {"a",   "Z",     "_",     "@",      "$",      ".",    "*",     "0",      "9",
                                  " ",   "\t",    "\n",    "'",      "\\",     "`",    ";",     ",",      "(",
                                  ")",   "=",     "<",     ">",      "!",      "+",    "-",     "/",      "#",
                                  "\xe9", "\xc0", "\x80",  "\xff",   "\x01",   "LEFT", "count", "t.*",    "MATCH",
                                  "like", "1.2",  "NULL",  "select", "go",     "GO",   "//",    "$$",     "32767",
                                  "40000", "CHAR_LENGTH", "substring", "Localtime", "a.b", "`a`.`b`", "'x\\''"};
    constexpr size_t kPieces = sizeof pieces / sizeof pieces[0];
    // A fixed seed makes every run produce the same texts, so a failure can be repeated. It is not
    // reset between delimiters, so the sequence simply runs on.
    uint64_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // Keeps the upper 31 bits, because the low bits of such a generator repeat after short
        // periods.
        return unsigned(seed >> 33);
    };
    for (char const* d : {";", "//", "GO", "$$", "'", "`", "a", "1", "\xe9", ",", "="}) {
        std::free(h->delimiter);
        h->delimiter = strdup(d);
        for (int i = 0; i < 3000; ++i) {
            std::string text;
            // Draws 0 to 11 pieces, so the empty text turns up as well.
            for (unsigned n = next() % 12; n > 0; --n) text += pieces[next() % kPieces];
            // About a third of the texts end in the delimiter, the place where one of several
            // bytes is recognised.
            if (next() % 3 == 0) text += d;
            char* exact = static_cast<char*>(std::malloc(text.size() + 1));
            std::memcpy(exact, text.c_str(), text.size() + 1);
            // The returned list is not needed, since the comparison of the two scanners happens
            // inside Scan.
            Scan(h.get(), exact);
            std::free(exact);
        }
    }
}

TEST(Tokens, EveryFunctionAndComparatorInAnyCase) {
    Handle h;
    // Entry 0 is skipped, and a null name ends the table.
    for (int i = 1; _ovql_aFunctions[i].name; ++i) {
        TokenType want = _ovql_aFunctions[i].aggregate == 1 ? TOKEN_AGGREGATE : TOKEN_FUNCTION;
        std::string upper = _ovql_aFunctions[i].name, lower = upper, mixed = upper;
        for (size_t k = 0; k < upper.size(); ++k) {
            if (upper[k] >= 'A' && upper[k] <= 'Z') lower[k] = char(upper[k] + 32);
            // Odd positions take the lower case letter, so COUNT becomes CoUnT. Characters outside
            // A to Z are the same in all three forms.
            if (k % 2) mixed[k] = lower[k];
        }
        for (std::string const& w : {upper, lower, mixed}) {
            EXPECT_EQ(Scan(h.get(), w.c_str()), (Tokens{{w, want}})) << w;
            // One byte more or less is no longer the word.
            EXPECT_EQ(Scan(h.get(), (w + "x").c_str()), (Tokens{{w + "x", TOKEN_NAME}})) << w;
            // A word of one letter would leave an empty string, which is TOKEN_NONE and not a
            // name.
            if (w.size() > 1) {
                EXPECT_EQ(GetTokenType(h.get(), w.substr(1).c_str()), TOKEN_NAME) << w;
            }
        }
    }
    for (int i = 1; _ovql_aComparators[i].text; ++i) {
        std::string w = _ovql_aComparators[i].text;
        // Goes straight to the classifier: a comparator may hold a blank, as the next check shows,
        // and the scanner splits at blanks.
        EXPECT_EQ(GetTokenType(h.get(), w.c_str()), TOKEN_COMPARATOR) << w;
    }
    EXPECT_EQ(GetTokenType(h.get(), "match boolean"), TOKEN_COMPARATOR);
    // Bytes that differ from a word's only in bit 5 are other bytes.
    EXPECT_EQ(GetTokenType(h.get(), "\x1d"), TOKEN_NAME);
    // The NUL stands where the blank, 0x20, belongs. The length is passed explicitly because a C
    // string would end after MATCH.
    EXPECT_EQ(_ovql_TokenType(h.get(), "MATCH\0BOOLEAN", 13), TOKEN_NAME);
    // Here 0x7F replaces the underscore, 0x5F, again a difference in bit 5 alone.
    EXPECT_EQ(_ovql_TokenType(h.get(), "CHAR\x7fLENGTH", 11), TOKEN_NAME);
}

TEST(Tokens, ClassifierOfNothing) {
    Handle h;
    EXPECT_EQ(GetTokenType(h.get(), nullptr), TOKEN_NONE);
    EXPECT_EQ(GetTokenType(h.get(), ""), TOKEN_NONE);
    // The classifier must also work without a handle.
    EXPECT_EQ(GetTokenType(nullptr, "x"), TOKEN_NAME);
}

// A statement with an open literal at its very end, in a buffer that ends right there: the
// scanner and the classifier stay inside it (ASan watches).
TEST(Tokens, OpenLiteralsAtTheEndStayInside) {
    Handle h;
    for (char const* text : {"x '", "x 'ab", "x 'ab\\", "x 'ab''", "x `", "x `ab", "x `a`.", "x `a`.`", "x `a`.`b", "x 1.", "x >"}) {
        size_t n = std::strlen(text);
        char* exact = static_cast<char*>(std::malloc(n + 1));
        std::memcpy(exact, text, n + 1);
        Tokens got = Scan(h.get(), exact);
        // Whatever is left open runs to the end as one token, so there are two: x and the rest.
        // The assertion also guards the access to got[1].
        ASSERT_EQ(got.size(), 2u) << text;
        // Each text starts with x and a blank, so the second token begins at offset 2.
        EXPECT_EQ(got[1].first, text + 2);
        std::free(exact);
    }
}

// This scanner takes the delimiter as an argument and returns a pointer into the text. The token
// has no NUL of its own, so its length must be used to read it.
TEST(Tokens, ScannerWithoutCopies) {
    char const* text = "SELECT `a`.b, 'x' FROM t;";
    char const* cursor = text;
    uint64_t n = 0;
    std::vector<std::string> got;
    while (char const* start = _ovql_ScanToken(&cursor, ";", &n)) got.emplace_back(start, n);
    EXPECT_EQ(got, (std::vector<std::string>{"SELECT", "`a`.b", ",", "'x'", "FROM", "t", ";"}));
    // Only three bytes belong to the token; the y behind them must not influence the kind.
    EXPECT_EQ(_ovql_TokenType(nullptr, "'x'y", 3), TOKEN_STRING);
}

// A doubled quote inside a literal is one quote of its text, not its end, in both scanners and
// in the classifier; an escaped quote still is too.
TEST(Tokens, DoubledQuotesStayInsideTheLiteral) {
    // In 'a''' the first two quotes after the a are a pair and the third closes the literal, while
    // '''' is a literal holding a single quote.
    char const* text = "SELECT 'it''s', 'a''', '''', 'O\\'Brien', '' FROM t;";
    std::vector<std::string> const want = {"SELECT", "'it''s'", ",", "'a'''", ",", "''''", ",", "'O\\'Brien'", ",", "''",
                                           "FROM", "t", ";"};
    char const* cursor = text;
    uint64_t n = 0;
    std::vector<std::string> got;
    while (char const* start = _ovql_ScanToken(&cursor, ";", &n)) got.emplace_back(start, n);
    EXPECT_EQ(got, want);
    Handle h;
    Tokens typed = Scan(h.get(), text);
    // Equal sizes are required before the loop below indexes both lists.
    ASSERT_EQ(typed.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(typed[i].first, want[i]);
    EXPECT_EQ(typed[1].second, TOKEN_STRING);
    struct Case {
        char const* token;
        TokenType type;
    } const cases[] = {
        {"'it''s'", TOKEN_STRING},     {"''''", TOKEN_STRING},        {"''", TOKEN_STRING},
        {"'ab''", TOKEN_UNTERMINATED}, {"'a\\'", TOKEN_UNTERMINATED}, {"'a\\''", TOKEN_STRING},
    };
    // In 'ab'' the last two quotes form a pair, and in 'a\' the last one is escaped, so neither
    // token is closed.
    for (Case const& c : cases) EXPECT_EQ(_ovql_TokenType(nullptr, c.token, std::strlen(c.token)), c.type) << c.token;
}

// Many short tokens are followed by one open literal of a megabyte, so both a high count and a
// great length are covered.
TEST(Tokens, LongStatementIsScannedToItsEnd) {
    Handle h;
    std::string text;
    for (int i = 0; i < 100000; ++i) text += "a1 ";
    text += "'";
    text += std::string(1 << 20, 'x');
    Tokens got = Scan(h.get(), text.c_str());
    ASSERT_EQ(got.size(), 100001u);
    EXPECT_EQ(got.back().second, TOKEN_UNTERMINATED);
    // The opening quote belongs to the token: 1048576 letters plus one.
    EXPECT_EQ(got.back().first.size(), (1u << 20) + 1);
}

TEST(Tokens, TokenCopyFailureStores1001) {
    Handle h;
    OVQL_QUERY* q = NewQuery(h.get(), QUERY_OTHER);
    char const* cursor = "abc";
    uint64_t n = 0;
    // Armed only after the query exists, so that the allocation that fails is the token's copy.
    _ovql_FailAllocAfter(1);
    EXPECT_EQ(GetNextToken(q, &cursor, &n), nullptr);
    // Switched off before the checks, so that the failure stays limited to the one call.
    _ovql_FailAllocAfter(0);
    // A null token alone could also mean the end of the text; the error stored in the handle shows
    // that it was a failure.
    EXPECT_EQ(h->error, 1001u);
    EXPECT_EQ(Head(h->message), "Out of memory");
}

// Fixes positions and values that other code may index by number, and the null entries at which
// the loops over both tables stop.
TEST(Tokens, Tables) {
    EXPECT_STREQ(_ovql_aComparators[10].text, "<>");
    EXPECT_EQ(_ovql_aComparators[10].compar, COMPAR_NE);
    EXPECT_EQ(_ovql_aComparators[8].token, 0u);
    EXPECT_EQ(_ovql_aComparators[11].text, nullptr);
    EXPECT_EQ(sizeof(OvqlFunction), 48u);
    // Each function's number must equal its index, so an entry inserted in the middle shifts the
    // later ones and needs them renumbered.
    for (int i = 0; i < kOvqlFunctions; ++i) EXPECT_EQ(_ovql_aFunctions[i].number, i);
    EXPECT_EQ(_ovql_aFunctions[28].name, nullptr);
    EXPECT_STREQ(_ovql_aFunctions[9].name, "COUNT");
    EXPECT_EQ(_ovql_aFunctions[3].decimals, 4u);
    EXPECT_EQ(_ovql_aFunctions[16].parentheses, 0);
    EXPECT_EQ(_ovql_aFunctions[7].min_args, 3);
    EXPECT_EQ(_ovql_aFunctions[7].max_args, 32767);
}

}  // namespace
