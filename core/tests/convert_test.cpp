/*
 * Checks how text changes between the program's character set and a channel's: single characters,
 * strings and records copied into a buffer. The tests build OVFILE records in memory with an
 * output and an input set and pass them straight to the conversion functions, so no file is
 * opened. The program's side comes from Ovrin->iCharSet, which the tests share: each one sets it
 * before converting and leaves CS_OVRIN behind. Errors arrive as thrown integer codes, which a
 * helper turns into values to compare.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "base/charset.h"
#include "base/scr.h"
#include "core/convert.h"
#include "core/ovfile.h"
#include "core/tests/thrown.h"
#include "tests/support/sandbox.h"

using namespace ovrin;

namespace {

// The output set comes first, as in SetCharSet; 0 for a direction means that nothing is converted
// that way.
OVFILE channel(int out, int in) {
    OVFILE f;
    f.iFlags = FL_NL_LF;
    f.SetCharSet(out, in);
    return f;
}

// Built from pointer and size, so zero bytes inside a result take part in the comparison.
std::string str(const CBString& s) { return std::string(s.data(), s.size()); }

// Gives the code t_memcpyout throws, or 0 when it returns normally.
int copyOut(OVFILE& f, char* dst, const unsigned char* src, unsigned long n) {
    return thrown([&] { t_memcpyout(dst, src, n, &f); });
}

}  // namespace

TEST(ChannelConvert, Characters) {
    // Ovrin 0xC1 a-umlaut (U+00E4), 0x88 A-acute (U+00C1, not in the Gemlo set), 0xE7 euro,
    // 0x9C the OE ligature (not in the Gemlo set).
    struct Case {
        int program;
        int set;
        int in;   // read from the channel
        int out;  // in the program's set
    };
    // Rows pair a channel character with the program's byte for it: U+20AC read from a UTF-8
    // channel becomes 0xE7. A character the program's set lacks becomes '?', as U+00C1 does under
    // CS_GEMLO.
    const Case in[] = {
        {CS_OVRIN, 0, 0x1E4, 0x1E4},  // without a conversion every bit passes
        {CS_OVRIN, CS_OVRIN, 0xE4, 0xE4},
        {CS_OVRIN, CS_UTF8 | CS_GEMLO, 0xE4, 0xE4},
        {CS_OVRIN, CS_UTF8, 0xE4, 0xC1},
        {CS_OVRIN, CS_UTF8, 0xC1, 0x88},
        {CS_OVRIN, CS_UTF8, 0x20AC, 0xE7},
        {CS_GEMLO, CS_UTF8, 0xE4, 0xC1},
        {CS_GEMLO, CS_UTF8, 0xC1, '?'},
        {CS_OVRIN, CS_LT9, 0xE4, 0xC1},
        {CS_OVRIN, CS_LT9, 0x1E4, 0xC1},  // the low byte of a byte set's character
        {CS_OVRIN, CS_LT9, 0xA4, 0xE7},
        {CS_OVRIN, CS_WIN, 0x80, 0xE7},
        {CS_OVRIN, CS_WIN, 0x8C, 0x9C},
        {CS_GEMLO, CS_WIN, 0x8C, '?'},
        {CS_OVRIN, CS_CP850, 0x84, 0xC1},
        {CS_GEMLO, CS_CP850, 0x84, 0xC1},
        {CS_OVRIN, CS_CP850, 'A', 'A'},
    };
    for (const auto& c : in) {
        Ovrin->iCharSet = c.program;
        OVFILE f = channel(0, c.set);
        EXPECT_EQ(t_chrconvin(&f, c.in), c.out) << std::hex << c.program << " " << c.set << " " << c.in;
        // The output set plays no part in reading.
        OVFILE g = channel(CS_LT9, 0);
        EXPECT_EQ(t_chrconvin(&g, c.in), c.in);
    }
    // Here the fields trade places: in is the program's character and out is what the channel
    // receives, so 0xC1 becomes 0xE4 for CS_LT9.
    const Case out[] = {
        {CS_OVRIN, 0, 0x1234, 0x1234},
        {CS_OVRIN, CS_UTF8, 0xC1, 0xE4},
        {CS_OVRIN, CS_UTF8, 0x88, 0xC1},
        {CS_GEMLO, CS_UTF8, 0xC1, 0xE4},
        {CS_GEMLO, CS_UTF8, 0x88, int(t_awcGemlo[0x88])},
        {CS_OVRIN, CS_UTF8 | CS_OVRIN, 0xC1, 0xC1},
        {CS_OVRIN, CS_LT9, 0xC1, 0xE4},
        {CS_OVRIN, CS_LT9, 0xE7, 0xA4},
        {CS_OVRIN, CS_WIN, 0xE7, 0x80},
        {CS_OVRIN, CS_CP850, 0xC1, 0x84},
        {CS_OVRIN, CS_CP850, 0x88, 0xB5},
        {CS_GEMLO, CS_CP850, 0x88, 0xB5},  // converted as the Ovrin set it is part of
    };
    for (const auto& c : out) {
        Ovrin->iCharSet = c.program;
        OVFILE f = channel(c.set, 0);
        EXPECT_EQ(int(t_chrconvout(&f, wchar_t(c.in))), c.out) << std::hex << c.program << " " << c.set << " " << c.in;
        // The set is now on the input side only, so writing must hand the character through
        // unchanged.
        OVFILE g = channel(0, c.set);
        EXPECT_EQ(int(t_chrconvout(&g, wchar_t(c.in))), c.in);
    }
    Ovrin->iCharSet = CS_OVRIN;
}

TEST(ChannelConvert, NativeChannels) {
    struct Case {
        int program;
        int set;
        bool native;
    };
    // A channel is native when its output set names the program's own set, with or without CS_UTF8
    // beside it. Plain CS_UTF8 is not native, and neither is 0, although 0 converts nothing.
    const Case cases[] = {
        {CS_OVRIN, CS_OVRIN, true},          {CS_GEMLO, CS_GEMLO, true},
        {CS_OVRIN, CS_GEMLO, false},         {CS_OVRIN, CS_UTF8 | CS_GEMLO, false},
        {CS_GEMLO, CS_UTF8 | CS_GEMLO, true}, {CS_OVRIN, 0, false},
        {CS_OVRIN, CS_UTF8, false},          {CS_OVRIN, CS_UTF8 | CS_OVRIN, true},
    };
    for (const auto& c : cases) {
        Ovrin->iCharSet = c.program;
        OVFILE f = channel(c.set, 0);
        EXPECT_EQ(_isnative2native(&f), c.native) << std::hex << c.program << " " << c.set;
    }
    Ovrin->iCharSet = CS_OVRIN;
}

TEST(ChannelConvert, Strings) {
    Ovrin->iCharSet = CS_OVRIN;
    const unsigned char utf8[] = {0xC3, 0xA4, 'A', 0xE2, 0x82, 0xAC};
    OVFILE u = channel(CS_UTF8, CS_UTF8);
    // With true the bytes are decoded as UTF-8: C3 A4 is U+00E4 and gives 0xC1, E2 82 AC is U+20AC
    // and gives 0xE7. The expected literal is split because a hex escape would take the following
    // 'A' as another digit.
    EXPECT_EQ(str(t_strconvin(&u, utf8, sizeof utf8, true)), "\xC1"
                                                             "A\xE7");
    // Ten bytes of 32-bit characters hold two whole characters.
    unsigned char wide[10] = {};
    // With false a UTF-8 channel's input is read as 32-bit characters in the machine's byte order,
    // hence the copies from integers.
    uint32_t w0 = 0xE4, w1 = 'B';
    std::memcpy(wide + 0, &w0, 4);
    std::memcpy(wide + 4, &w1, 4);
    EXPECT_EQ(str(t_strconvin(&u, wide, sizeof wide, false)), "\xC1"
                                                              "B");
    // The buffer need not be aligned.
    unsigned char shifted[9] = {};
    std::memcpy(shifted + 1, &w0, 4);
    std::memcpy(shifted + 5, &w1, 4);
    EXPECT_EQ(str(t_strconvin(&u, shifted + 1, 8, false)), "\xC1"
                                                           "B");
    EXPECT_EQ(str(t_strconvout(&u, CBString("\xC1x"))), "\xC3\xA4x");

    // The zero in the middle shows that reading goes by the length given and does not end at a
    // NUL.
    const unsigned char latin[] = {0xE4, 0, 0xA4};
    OVFILE l = channel(CS_LT9, CS_LT9);
    EXPECT_EQ(str(t_strconvin(&l, latin, 3, false)), std::string("\xC1\0\xE7", 3));
    CBString withNul("\xC1\0\xC1", 3);
    EXPECT_EQ(str(t_strconvout(&l, withNul)), "\xE4");  // stops at the NUL
    // The form with pointer and length converts all three bytes, where the CBString form above
    // ends at the NUL.
    EXPECT_EQ(str(t_strconvout(&l, withNul.udata(), 3)), std::string("\xE4\0\xE4", 3));
    OVFILE w = channel(CS_WIN, CS_WIN);
    EXPECT_EQ(str(t_strconvout(&w, CBString("\xE7"))), "\x80");
    EXPECT_EQ(str(t_strconvin(&w, reinterpret_cast<const unsigned char*>("\x80"), 1, false)), "\xE7");
    OVFILE d = channel(CS_CP850, CS_CP850);
    EXPECT_EQ(str(t_strconvout(&d, CBString("\xC1"))), "\x84");
    EXPECT_EQ(str(t_strconvin(&d, reinterpret_cast<const unsigned char*>("\x84"), 1, false)), "\xC1");

    OVFILE none = channel(0, 0);
    EXPECT_EQ(str(t_strconvout(&none, withNul)), std::string("\xC1\0\xC1", 3));  // all of it
    EXPECT_EQ(str(t_strconvout(&none, withNul.udata(), 2)), std::string("\xC1\0", 2));
    EXPECT_EQ(str(t_strconvin(&none, latin, 3, true)), std::string("\xE4\0\xA4", 3));

    // Channels d and u were made under CS_OVRIN and are used again: the program's set is looked up
    // at each conversion. C3 81 is U+00C1, which the Gemlo set lacks, hence the '?' below.
    Ovrin->iCharSet = CS_GEMLO;
    EXPECT_EQ(str(t_strconvout(&d, CBString("\x88"))), "\xB5");  // Gemlo text reaches 850 as Ovrin
    EXPECT_EQ(str(t_strconvin(&u, reinterpret_cast<const unsigned char*>("\xC3\x81"), 2, true)), "?");
    Ovrin->iCharSet = CS_OVRIN;
}

TEST(ChannelConvert, RecordsCopiedOut) {
    Ovrin->iCharSet = CS_OVRIN;
    const unsigned char data[] = {'a', 0xC1, 'b', 0xE7};
    // Twice the record's size, so that the four bytes behind the record show a copy that runs too
    // far.
    char dst[8];

    struct Case {
        int program;
        int set;
        std::string expect;  // the first four bytes of dst
    };
    const Case cases[] = {
        {CS_OVRIN, 0, "a\xC1"
                      "b\xE7"},
        {CS_OVRIN, CS_OVRIN, "a\xC1"
                             "b\xE7"},
        {CS_OVRIN, CS_LT9, "a\xE4"
                           "b\xA4"},
        {CS_OVRIN, CS_WIN, "a\xE4"
                           "b\x80"},
        {CS_GEMLO, CS_UTF8 | CS_GEMLO, "a\xC1"
                                       "b\xE7"},  // native
        {CS_OVRIN, CS_UTF8 | CS_GEMLO, "a\xC1"
                                       "b\xE7"},  // through the string form, unchanged
    };
    for (const auto& c : cases) {
        Ovrin->iCharSet = c.program;
        OVFILE f = channel(c.set, 0);
        // The dots mark bytes the copy did not touch.
        std::memset(dst, '.', sizeof dst);
        EXPECT_EQ(t_memcpyout(dst, data, 4, &f), dst);
        EXPECT_EQ(std::string(dst, 4), c.expect) << std::hex << c.program << " " << c.set;
        EXPECT_EQ(std::string(dst + 4, 4), "....");
    }

    // UTF-8 that outgrows the record.
    Ovrin->iCharSet = CS_OVRIN;
    // The record needs 1 + 2 + 1 + 3 = 7 bytes in UTF-8 but has room for 4. The copy must fail
    // with 1028, leave the same code in iLastError and write nothing, not even the part that would
    // fit.
    OVFILE u = channel(CS_UTF8, 0);
    std::memset(dst, '.', sizeof dst);
    EXPECT_EQ(copyOut(u, dst, data, 4), 1028);
    EXPECT_EQ(u.iLastError, 1028);
    EXPECT_EQ(std::string(dst, 8), "........");
    // ASCII takes one byte per character in UTF-8, so these four fit exactly; the closing zero is
    // data and is copied too.
    const unsigned char ascii[] = {'a', 'b', 'c', 0};
    EXPECT_EQ(copyOut(u, dst, ascii, 4), 0);
    EXPECT_EQ(std::string(dst, 5), std::string("abc\0.", 5));
    // A length of 0 is no error, even with data that did not fit before.
    EXPECT_EQ(copyOut(u, dst, data, 0), 0);
}
