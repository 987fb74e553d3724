// The UTF-8 codec: every one- to three-byte input and a spread of four-byte inputs against
// iconv, every Unicode scalar value both ways, and the failure rules.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/tests/charset_oracle.h"
#include "base/utf8.h"

using ovrin::UTF8_DROP_BOM;
using ovrin::UTF8_SKIP_INVALID;

namespace {

// Input and output in heap blocks of exactly their size: the sanitizer build catches any
// access past either end.
struct Bytes {
    // An empty string still gets a block of one byte while n stays 0, so the codec is handed a
    // real pointer with a size of zero.
    explicit Bytes(const std::string& s) : n(s.size()), p(new unsigned char[s.size() ? s.size() : 1]) {
        std::memcpy(p.get(), s.data(), s.size());
    }
    size_t n;
    std::unique_ptr<unsigned char[]> p;
};

// Decodes s into a block of exactly outsize characters and returns as many as the codec counted. A
// count above outsize gives an empty vector instead of a read past the block, so callers check
// *count as well as the characters.
std::vector<wchar_t> decode(const std::string& s, size_t outsize, int flags, size_t* count) {
    Bytes in(s);
    std::unique_ptr<wchar_t[]> out(new wchar_t[outsize ? outsize : 1]);
    *count = utf8_to_wchar(in.p.get(), in.n, out.get(), outsize, flags);
    return std::vector<wchar_t>(out.get(), out.get() + (*count <= outsize ? *count : 0));
}

// The same for the other direction: the input is copied into a block of its own size, so reading
// one character too many is caught as well as writing one byte too many.
std::string encode(const std::vector<wchar_t>& w, size_t outsize, int flags, size_t* count) {
    std::unique_ptr<wchar_t[]> in(new wchar_t[w.size() ? w.size() : 1]);
    std::memcpy(in.get(), w.data(), w.size() * sizeof(wchar_t));
    std::unique_ptr<unsigned char[]> out(new unsigned char[outsize ? outsize : 1]);
    *count = wchar_to_utf8(in.get(), w.size(), out.get(), outsize, flags);
    return std::string(reinterpret_cast<char*>(out.get()), *count <= outsize ? *count : 0);
}

// iconv turns the code points into the reference text; the encoder must produce the same bytes,
// and the decoder must turn them back into the same code points.
TEST(Utf8, EveryScalarValueBothWays) {
    std::vector<uint32_t> cps;
    for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp)
        if (cp < 0xD800 || cp > 0xDFFF) cps.push_back(cp);
    const std::string want = oracle::iconvAll("UCS-4LE", "UTF-8", oracle::ucs4Bytes(cps)).value();
    const std::vector<wchar_t> wide(cps.begin(), cps.end());
    size_t n;
    // The counting call must give the very size that the writing call below then gets as its whole
    // room, so an error of one in either shows up.
    EXPECT_EQ(wchar_to_utf8(wide.data(), wide.size(), nullptr, 0, 0), want.size());
    const std::string got = encode(wide, want.size(), 0, &n);
    ASSERT_EQ(n, want.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing both strings, which hold
    // 4,382,592 bytes each: 128 of one byte, 1,920 of two, 61,440 of three and 1,048,576 of four.
    EXPECT_TRUE(got == want);
    Bytes in(want);
    EXPECT_EQ(utf8_to_wchar(in.p.get(), in.n, nullptr, 0, 0), cps.size());
    const auto back = decode(want, cps.size(), 0, &n);
    ASSERT_EQ(n, cps.size());
    EXPECT_TRUE(back == wide);
}

// Where iconv (decoding to 31-bit UCS-4, so it keeps values above U+10FFFF as the codec does)
// refuses a sequence, the codec refuses it too, overlong forms and surrogates included. The one
// named difference: 0xF5 is a forbidden lead byte here.
void compareWithIconv(const std::string& seq) {
    size_t n;
    // Eight places are more than the longest sequence passed in, six bytes, could ever fill. A
    // result of 0 therefore means that the sequence was refused, not that room ran out.
    const auto got = decode(seq, 8, 0, &n);
    const unsigned lead = uint8_t(seq[0]);
    // This has to come before the question to iconv, because the call runs without skipping and
    // the codec then refuses the byte whatever follows it.
    if (lead == 0xF5) {
        ASSERT_EQ(n, 0u);
        return;
    }
    const auto ref = oracle::iconvAll("UTF-8", "UCS-4LE", seq);
    if (!ref) {
        // Adding 0 turns the byte into an int, so that it prints as a number and not as a
        // character. For a one-byte sequence seq[1] is the terminating NUL, which may be read.
        ASSERT_EQ(n, 0u) << std::hex << lead << " " << uint8_t(seq[1]) + 0;
        return;
    }
    const auto want = oracle::ucs4(*ref);
    ASSERT_EQ(n, want.size()) << std::hex << lead;
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(uint32_t(got[i]), want[i]);
}

TEST(Utf8, ShortSequencesAgreeWithIconv) {
    for (int a = 0; a < 256; ++a) {
        compareWithIconv(std::string(1, char(a)));
        for (int b = 0; b < 256; ++b) {
            compareWithIconv(std::string{char(a), char(b)});
            // A third byte is tried only behind a three-byte lead and a valid second byte, since
            // the decoder stops at a bad second byte. The values lie on both sides of the
            // continuation range: 0x7F and 0xC0 must fail, 0x80 and 0xBF have the right form.
            if (a >= 0xE0 && a <= 0xEF && b >= 0x80 && b <= 0xBF)
                for (int c : {0x00, 0x41, 0x7F, 0x80, 0x81, 0x9F, 0xA0, 0xAE, 0xAF, 0xBF, 0xC0, 0xFF})
                    compareWithIconv(std::string{char(a), char(b), char(c)});
            // The second byte runs through the whole continuation range, so with 0xF0 it crosses
            // from the overlong forms (up to 0x8F) to the valid ones (from 0x90). The 0x41 in
            // fourth place is a broken continuation.
            if (a >= 0xF0 && a <= 0xF7 && b >= 0x80 && b <= 0xBF)
                for (int c : {0x80, 0x8F, 0xBF})
                    for (int d : {0x41, 0x80, 0xAF, 0xBF}) compareWithIconv(std::string{char(a), char(b), char(c), char(d)});
            // Six bytes are built each time and cut to five for the leads 0xF8 to 0xFB; 0xFC and
            // 0xFD keep all six.
            if (a >= 0xF8 && a <= 0xFD && b >= 0x80 && b <= 0xBF)
                for (int c : {0x80, 0xBF})
                    compareWithIconv(std::string{char(a), char(b), char(c), char(0x80), char(0xAF), char(0xBF)}.substr(0, a < 0xFC ? 5 : 6));
        }
    }
}

TEST(Utf8, DecodeCases) {
    const int S = UTF8_SKIP_INVALID, B = UTF8_DROP_BOM;
    // Literals are split after an escape, as in "A\x80" "B", because a hex escape takes in every
    // hex digit that follows it. The row with a NUL gives its length, since a plain literal would
    // end there. Expected values follow from the lead's payload bits: F5 80 80 80 is 5 << 18, or
    // 0x140000.
    const struct {
        const char* what;
        std::string in;
        int flags;
        std::vector<wchar_t> out;  // empty with count 0: the call failed
    } cases[] = {
        {"ascii", "AB", 0, {L'A', L'B'}},
        {"lone continuation", "A\x80" "B", 0, {}},
        {"lone continuation skipped", "A\x80\xBF" "B", S, {L'A', L'B'}},
        {"truncated last sequence", "A\xE2\x82", 0, {}},
        {"truncated last sequence skipped", "A\xE2\x82", S, {L'A'}},
        {"lead then ASCII", "\xC3" "A", S, {L'A'}},
        {"C0 forbidden", "\xC0\x80", 0, {}},
        {"C1 forbidden", "A\xC1\xBF", 0, {}},
        {"C0 overlong with skipping", "a\xC0\xAF" "b", S, {L'a', L'b'}},
        {"overlong three bytes", "\xE0\x80\xAF", 0, {}},
        {"overlong three bytes skipped", "\xE0\x9F\xBF" "a", S, {L'a'}},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", 0, {}},
        {"overlong five bytes", "\xF8\x87\xBF\xBF\xBF", 0, {}},
        {"overlong six bytes", "\xFC\x83\xBF\xBF\xBF\xBF", 0, {}},
        {"surrogate", "\xED\xA0\x80", 0, {}},
        {"surrogate pair skipped", "\xED\xA0\x80\xED\xB0\x80" "z", S, {L'z'}},
        {"edges of the surrogates", "\xED\x9F\xBF\xEE\x80\x80", 0, {0xD7FF, 0xE000}},
        {"least forms", "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80", 0, {0x80, 0x800, 0x10000}},
        {"F5 forbidden", "\xF5\x80\x80\x80", 0, {}},
        {"F5 decoded with skipping", "\xF5\x80\x80\x80", S, {0x140000}},
        {"F6 is no forbidden byte", "\xF6\x80\x80\x80", 0, {0x180000}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0, {0x110000}},
        {"five-byte form", "\xF8\x88\x80\x80\x80", 0, {0x200000}},
        {"six-byte form", "\xFC\x84\x80\x80\x80\x80", 0, {0x4000000}},
        {"largest six-byte form", "\xFD\xBF\xBF\xBF\xBF\xBF", 0, {0x7FFFFFFF}},
        {"FE", "\xFE", 0, {}},
        {"FE skipped", "\xFE" "a", S, {L'a'}},
        {"FF forbidden", "a\xFF", 0, {}},
        {"FF skipped", "\xFF" "a\xFF", S, {L'a'}},
        {"NUL inside", std::string("a\0b", 3), 0, {L'a', 0, L'b'}},
        {"byte-order mark kept", "\xEF\xBB\xBF" "a", 0, {0xFEFF, L'a'}},
        {"byte-order mark dropped", "\xEF\xBB\xBF" "a\xEF\xBB\xBF", B, {L'a'}},
    };
    for (const auto& c : cases) {
        size_t n;
        // Sixteen places exceed what any row decodes to, so a count of 0 comes from the input and
        // not from the room.
        const auto got = decode(c.in, 16, c.flags, &n);
        // The count is checked apart from the characters: a count beyond 16 would come back as an
        // empty vector and look like an expected failure.
        EXPECT_EQ(n, c.out.size()) << c.what;
        EXPECT_TRUE(got == c.out) << c.what;
        // Counting alone agrees whenever no byte-order mark is dropped.
        if (!(c.flags & B)) {
            Bytes in(c.in);
            EXPECT_EQ(utf8_to_wchar(in.p.get(), in.n, nullptr, 0, c.flags), c.out.size()) << c.what;
        }
    }
    // Counting keeps byte-order marks whatever the flags.
    Bytes bom(std::string("\xEF\xBB\xBF" "a"));
    // The mark and the letter make 2, while a writing call with the same flag gives 1. A buffer
    // sized by counting can thus be too large for the text, but not too small.
    EXPECT_EQ(utf8_to_wchar(bom.p.get(), bom.n, nullptr, 0, B), 2u);
}

TEST(Utf8, DecodeLimits) {
    size_t n;
    Bytes abc(std::string("abc"));
    wchar_t one[1];
    // Skipping forgives bad bytes, not a missing input.
    EXPECT_EQ(utf8_to_wchar(nullptr, 3, one, 1, UTF8_SKIP_INVALID), 0u);
    EXPECT_EQ(utf8_to_wchar(abc.p.get(), 0, one, 1, 0), 0u);
    // Room for nothing is a failure; only a null output pointer asks for a count.
    EXPECT_EQ(utf8_to_wchar(abc.p.get(), 3, one, 0, 0), 0u);
    decode("abc", 2, 0, &n);
    EXPECT_EQ(n, 0u);  // output too small
    decode("abc", 3, 0, &n);
    EXPECT_EQ(n, 3u);
    // A mark that is dropped needs no room.
    decode("ab\xEF\xBB\xBF", 2, UTF8_DROP_BOM, &n);
    EXPECT_EQ(n, 2u);
    // Skipped bytes need no room either.
    decode("ab\x80\x80", 2, UTF8_SKIP_INVALID, &n);
    EXPECT_EQ(n, 2u);
}

TEST(Utf8, EncodeCases) {
    const int S = UTF8_SKIP_INVALID, B = UTF8_DROP_BOM;
    // The counts are sums of sequence lengths: 1+2+2+3+3+4 is 15 in the first row and 4+5+5+6+6 is
    // 26 in the second. The rows with negative values rely on a signed 32-bit wchar_t.
    const struct {
        const char* what;
        std::vector<wchar_t> in;
        int flags;
        std::string out;
        size_t count;
    } cases[] = {
        {"lengths", {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000}, 0,
         "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80", 15},
        {"four to six bytes", {0x1FFFFF, 0x200000, 0x3FFFFFF, 0x4000000, 0x7FFFFFFF}, 0,
         "\xF7\xBF\xBF\xBF\xF8\x88\x80\x80\x80\xFB\xBF\xBF\xBF\xBF\xFC\x84\x80\x80\x80\x80\xFD\xBF\xBF\xBF\xBF\xBF", 26},
        {"surrogate", {L'a', 0xDFFF}, 0, "", 0},
        {"surrogate skipped", {L'a', 0xD800, L'b'}, S, "ab", 2},
        {"negative", {-1}, 0, "", 0},
        {"negative skipped", {wchar_t(0x80000000), L'b'}, S, "b", 1},
        {"byte-order mark", {0xFEFF}, 0, "\xEF\xBB\xBF", 3},
        {"byte-order mark dropped", {0xFEFF, L'x'}, B, "x", 1},
        {"NUL inside", {L'a', 0, L'b'}, 0, std::string("a\0b", 3), 3},
    };
    for (const auto& c : cases) {
        size_t n;
        EXPECT_EQ(encode(c.in, 32, c.flags, &n), c.out) << c.what;
        EXPECT_EQ(n, c.count) << c.what;
        if (!(c.flags & B)) {
            EXPECT_EQ(wchar_to_utf8(c.in.data(), c.in.size(), nullptr, 0, c.flags), c.count) << c.what;
        }
    }
}

// Each size is tried one byte short and, for the first two texts, at an exact fit. U+00E9 takes
// two bytes, "a" with U+20AC takes 1+3, and 0x7FFFFFFF takes six.
TEST(Utf8, EncodeLimits) {
    size_t n;
    const wchar_t e[1] = {0xE9};
    unsigned char out[4];
    EXPECT_EQ(wchar_to_utf8(nullptr, 1, out, 4, 0), 0u);
    EXPECT_EQ(wchar_to_utf8(e, 0, out, 4, 0), 0u);
    EXPECT_EQ(wchar_to_utf8(e, 1, out, 0, 0), 0u);
    encode({0xE9}, 1, 0, &n);
    EXPECT_EQ(n, 0u);  // two bytes do not fit in one
    EXPECT_EQ(encode({0xE9}, 2, 0, &n), "\xC3\xA9");
    encode({L'a', 0x20AC}, 3, 0, &n);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(encode({L'a', 0x20AC}, 4, 0, &n), "a\xE2\x82\xAC");
    encode({0x7FFFFFFF}, 5, 0, &n);
    EXPECT_EQ(n, 0u);
}

TEST(Utf8, ContinuationCount) {
    // Both ends of each lead range are listed, because a wrong mask in utf8_bytes would show there
    // first.
    const int want[][2] = {{0x00, 0}, {0x7F, 0}, {0x80, 0}, {0xBF, 0}, {0xC0, 1}, {0xDF, 1}, {0xE0, 2}, {0xEF, 2},
                           {0xF0, 3}, {0xF7, 3}, {0xF8, 4}, {0xFB, 4}, {0xFC, 5}, {0xFD, 5}, {0xFE, 0}, {0xFF, 0}};
    for (auto [lead, count] : want) EXPECT_EQ(utf8_bytes(lead), count) << lead;
    EXPECT_EQ(utf8_bytes(-61), 1);  // a sign-extended char 0xC3
    EXPECT_EQ(utf8_bytes(-1), 0);
}

}  // namespace
