/*
 * Calls the field type, text, character and keyed file helpers directly, many of them through
 * tables that pair an input with its expected result. Helpers that edit in place get a writable
 * array or a heap copy, not a string literal. Escaping and unescaping meet in a round trip, where
 * the escaped form of a text is fed back and must give the first bytes again. One test sets the
 * global character set and another creates a keyed file.
 */
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/charset.h"
#include "base/scr.h"
#include "core/keyed.h"
#include "core/stdio.h"
#include "ovql/textutil.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/system.h"

using namespace ovqltest;

namespace {

// A heap block of exactly the text's bytes and a NUL, so ASan sees a read past them.
std::unique_ptr<char[]> Exact(std::string const& text) {
    std::unique_ptr<char[]> p(new char[text.size() + 1]);
    // Copies by size and not up to the first NUL, so zero bytes inside the text would arrive too.
    std::memcpy(p.get(), text.data(), text.size());
    p[text.size()] = '\0';
    return p;
}

}  // namespace

// The groups overlap and leave gaps: a blob is text as well, LONG passes as both num and dbl but
// TINY only as num, and TIMESTAMP and GEOMETRY belong to none of the five.
TEST(TypePredicates, Table) {
    struct Case {
        enum_field_types type;
        bool num, dbl, text, blob, date;
    };
    const Case cases[] = {
        {OVQL_TYPE_DECIMAL, true, true, false, false, false},  {OVQL_TYPE_TINY, true, false, false, false, false},
        {OVQL_TYPE_SHORT, true, false, false, false, false},   {OVQL_TYPE_LONG, true, true, false, false, false},
        {OVQL_TYPE_LONGLONG, true, true, false, false, false}, {OVQL_TYPE_INT24, true, true, false, false, false},
        {OVQL_TYPE_YEAR, true, false, false, false, false},    {OVQL_TYPE_TIMESTAMP, false, false, false, false, false},
        {OVQL_TYPE_DATE, false, false, false, false, true},    {OVQL_TYPE_TINY_BLOB, false, false, true, true, false},
        {OVQL_TYPE_BLOB, false, false, true, true, false},     {OVQL_TYPE_VAR_STRING, false, false, true, false, false},
        {OVQL_TYPE_STRING, false, false, true, false, false},  {OVQL_TYPE_GEOMETRY, false, false, false, false, false},
        {OVQL_TYPE_DATE4, false, false, false, false, true},   {OVQL_TYPE_DATEDAYS, false, false, false, false, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(_ovql_IsFieldNum(c.type), c.num);
        EXPECT_EQ(_ovql_IsFieldDouble(c.type), c.dbl);
        EXPECT_EQ(_ovql_IsFieldText(c.type), c.text);
        EXPECT_EQ(_ovql_IsFieldBlob(c.type), c.blob);
        EXPECT_EQ(_ovql_IsFieldDate(c.type), c.date);
    }
    // Kinds 1 to 6 are the constants, and the loop also covers 0 and 7 to 22, which must be
    // refused.
    for (int t = 0; t <= 22; ++t) EXPECT_EQ(_ovql_IsConst(TokenType(t)), t >= 1 && t <= 6) << t;
}

// Only white space at the end goes: " a b " keeps its leading blank and the one in the middle.
TEST(Stripspace, Table) {
    for (auto [in, out] : {std::pair{"abc \t\r\n\v\f", "abc"}, {"   ", ""}, {"", ""}, {" a b ", " a b"}}) {
        char buf[32];
        std::strcpy(buf, in);
        EXPECT_STREQ(_ovql_Stripspace(buf), out);
    }
}

TEST(UnQuote, Table) {
    for (auto [in, out] : {std::pair{"'it''s'", "it's"}, {"'abc'", "abc"}, {"''", ""}, {"'", ""}, {"", ""},
                           {"'a''''b'", "a''b"}, {"'end'''", "end'"}}) {
        SCOPED_TRACE(in);
        // The result is passed to free below and the copy is not freed separately, so the helper
        // must return the start of a heap block.
        char* r = _ovql_UnQuote(strdup(in), '\'');
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r, out);
        std::free(r);
    }
}

TEST(Escape, EveryEscapedByteAndBack) {
    // The literal is split after \x1a because the f that follows would be read as another hex
    // digit. The explicit 19 keeps the bytes after the embedded NUL.
    std::string in("a\0b\bc\nd\re\x1a" "f\"g'h\\i\tj", 19);
    std::string expect = "a\\0b\\bc\\nd\\re\\Zf\\\"g\\'h\\\\i\tj";
    char out[64];
    // Eight of the 19 bytes gain a backslash, which gives 27; the tab goes through unchanged. The
    // returned length leaves out the NUL.
    EXPECT_EQ(_ovql_escape_(out, in.data(), in.size()), expect.size());
    EXPECT_EQ(std::string(out), expect);
    EXPECT_EQ(ovql_real_escape_string(nullptr, out, in.data(), in.size()), expect.size());
    EXPECT_EQ(ovql_escape_string(nullptr, out, "x'y"), 4u);
    EXPECT_STREQ(out, "x\\'y");
    // A length of zero still writes the NUL, so the earlier result in the buffer is replaced by an
    // empty string.
    EXPECT_EQ(_ovql_escape_(out, "zzz", 0), 0u);
    EXPECT_STREQ(out, "");
    char* heap = _ovql_Escape(in.data(), in.size());
    EXPECT_EQ(std::string(heap), expect);
    std::free(heap);

    // Unescaping reads the bytes after the opening quote, as a string token holds them.
    std::string literal = "'" + expect;
    auto buf = Exact(literal);
    // The length counts the 27 bytes after the opening quote, while the result starts at the
    // quote's own place. The text therefore moves down by one byte as it shrinks to 19.
    unsigned long n = _ovql_Unescape(buf.get(), expect.size());
    EXPECT_EQ(std::string(buf.get(), n), in);
    EXPECT_EQ(buf[n], '\0');
}

TEST(Unescape, Table) {
    struct Case {
        char const* literal;  // with its opening quote
        char const* out;
    };
    const Case cases[] = {
        {"'\\q'", "\\q'"},     {"'\\t\\n'", "\t\n'"},  {"'ab\\", "ab\\"},
        {"'x\\\\", "x\\"},     {"'", ""},              {"'\\'\\\"", "'\""},
        // A doubled quote is one quote; a lone one at the end stays as it is.
        {"'it''s", "it's"},    {"'a''''b", "a''b"},    {"'d''Arc\\''", "d'Arc''"}, {"'x'", "x'"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.literal);
        // Leaves out the opening quote but counts a closing one, which is why '\q' gives \q' with
        // its last quote. An unknown escape keeps its backslash, and so does a backslash at the
        // very end.
        size_t length = std::strlen(c.literal) - 1;
        auto buf = Exact(c.literal);
        unsigned long n = _ovql_Unescape(buf.get(), length);
        EXPECT_EQ(std::string(buf.get(), n), c.out);
    }
}

TEST(Folding, ThroughTheSystemsTables) {
    // The folding tables depend on this global setting, so it comes before the first call. It is
    // not put back afterwards.
    ovrin::Ovrin->iCharSet = ovrin::CS_OVRIN;
    EXPECT_EQ(_ovql_ToLower('A'), 'a');
    EXPECT_EQ(_ovql_ToUpper('z'), 'Z');
    EXPECT_EQ(_ovql_ToAscii('q'), 'q');
    char text[] = "MiXeD";
    EXPECT_STREQ(_ovql_StrLwr(text), "mixed");
    // Bytes above ASCII are compared with the system's own answer, so no particular mapping is
    // fixed here.
    EXPECT_EQ(_ovql_ToLower(0xC9), ovrin::t_tolower(0xC9));
    EXPECT_EQ(_ovql_ToAscii(0xE9), ovrin::t_toascii(0xE9));
}

TEST(Strword, Words) {
    char text[] = "  the x-ray, 3.14 well- done..end -x";
    std::string words;
    char* rest = text;
    while (char* w = _ovql_Strword(rest, &rest)) words += std::string("[") + w + "]";
    // A hyphen or dot stays inside a word such as x-ray or 3.14, but hyphens at either edge are
    // dropped, and two dots in a row separate done from end.
    EXPECT_EQ(words, "[the][x-ray][3.14][well][done][end][x]");
    EXPECT_EQ(*rest, '\0');
    char none[] = " ,;- ";
    EXPECT_EQ(_ovql_Strword(none, &rest), nullptr);
}

TEST(IsBinary, Bytes) {
    struct Case {
        std::string bytes;
        bool binary;
    };
    // Among the high bytes, 0xA0 and 0xED count as text while their neighbours 0x9F and 0xEE are
    // binary. Even a tab is binary, and empty input is not.
    const Case cases[] = {
        {"", false},         {"plain text", false}, {"\xE9t\xE9", false}, {"a\x9F", true},
        {"\xEE", true},      {"\x7F", true},        {"\t", true},         {std::string("\0", 1), true},
        {"\xA0\xED", false},
    };
    for (Case const& c : cases) EXPECT_EQ(_ovql_IsBinary(c.bytes.data(), c.bytes.size()), c.binary) << c.bytes;
}

TEST(Fclear, EmptiesAKeyedFile) {
    ovrin::OVFILE* f = ovrin::fcreate("stock", "k+", 20, 8, 0);
    ASSERT_NE(f, nullptr) << errno;
    char rec[21] = "one record";
    ASSERT_EQ(ovrin::writek(f, "k1", rec), 20);
    ASSERT_EQ(ovrin::writek(f, "k2", rec), 20);
    // The file is closed before it is cleared by name, and opened again to look at the result.
    ovrin::fclose(f);
    EXPECT_EQ(_ovql_Fclear("stock", 'i'), 0);
    f = ovrin::c_fopen("stock", "rk");
    ASSERT_NE(f, nullptr) << errno;
    char key[9] = "";
    // The first read finds nothing and gives 0, where each write gave the record's 20 bytes.
    EXPECT_EQ(ovrin::readn(f, key, rec), 0);
    ovrin::fclose(f);
    EXPECT_EQ(_ovql_Fclear("nothere", 'i'), -1);
}
