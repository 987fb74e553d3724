// Tagged record items in memory: the bytes each item kind writes, what fits a fixed-length
// record, and how each item reads back into the other kinds.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/bcd.h"
#include "core/tagged.h"

using namespace ovrin;

namespace {

using Bytes = std::vector<unsigned char>;

// The helper returns a value, so it can't use ASSERT; a text that does not parse is reported with
// the text itself and the test goes on.
decimal64 Dec(char const* text) {
    decimal64 d;
    EXPECT_TRUE(DfpFromText(text, d)) << text;
    return d;
}

// Copies n bytes as they lie in memory after the tag and writes no length, so it suits the
// fixed-size kinds: n is 2, 4 or 8 and must match the tag.
Bytes Item(unsigned char tag, void const* value, size_t n) {
    Bytes b{tag};
    auto const* v = static_cast<unsigned char const*>(value);
    b.insert(b.end(), v, v + n);
    return b;
}

// The length goes into one byte, so s may have at most 255 characters; 256 would be written as 0.
Bytes StringItem(std::string const& s) {
    Bytes b{TAG_STRING, static_cast<unsigned char>(s.size())};
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

}  // namespace

// Int32 takes 1 + 4 bytes and "AB" takes 1 + 1 + 2, so 9 of the 16 are used and End must clear the
// other 7. The buffer starts as 0xEE so that zeros left over from its creation can't pass for
// End's work.
TEST(TaggedWriter, ItemsAndZeroFill) {
    Bytes rec(16, 0xEE);
    CTagWriter w(rec.data(), rec.size());
    ASSERT_TRUE(w.Int32(5));
    ASSERT_TRUE(w.String("AB", 2));
    w.End();
    EXPECT_EQ(rec, (Bytes{0x09, 0x05, 0, 0, 0, 0x04, 0x02, 'A', 'B', 0, 0, 0, 0, 0, 0, 0}));

    // Three bytes hold exactly one 16-bit item, with no room for an end byte; -2 is stored low
    // byte first as FE FF.
    Bytes small(3);
    CTagWriter i16(small.data(), small.size());
    ASSERT_TRUE(i16.Int16(-2));
    EXPECT_EQ(small, (Bytes{0x01, 0xFE, 0xFF}));
    EXPECT_FALSE(i16.Int16(1));
}

// A short string costs 2 + n bytes and a long one, from 256 characters on, 5 + n. So 255
// characters fill 257 bytes, 256 fill 261, and a record one byte smaller refuses the item.
TEST(TaggedWriter, StringLengthsAndWhatFits) {
    struct Case {
        size_t record, text;
        bool fits;
        unsigned char tag;
    } cases[] = {
        {257, 255, true, TAG_STRING}, {261, 256, true, TAG_LSTRING}, {10, 8, true, TAG_STRING},
        {9, 8, false, 0},             {260, 256, false, 0},          {2, 0, true, TAG_STRING},
    };
    for (auto const& c : cases) {
        Bytes rec(c.record, 0xEE);
        CTagWriter w(rec.data(), rec.size());
        std::string text(c.text, 'x');
        EXPECT_EQ(w.String(text.data(), text.size()), c.fits) << c.record << "/" << c.text;
        // A refused string must leave the position where it was, so that the caller can still
        // write something smaller there.
        if (!c.fits) {
            EXPECT_EQ(w.Pos(), 0u);
            continue;
        }
        EXPECT_EQ(w.Pos(), c.record);
        EXPECT_EQ(rec[0], c.tag);
        // The long form keeps its length in four bytes right after the tag; memcpy reads them
        // because that address need not be aligned for an int32_t.
        if (c.tag == TAG_LSTRING) {
            int32_t n;
            std::memcpy(&n, &rec[1], 4);
            EXPECT_EQ(n, 256);
        }
    }

    // A decimal (9 bytes) in a 10-byte record leaves the end byte; a second one does not fit.
    Bytes rec(10, 0xEE);
    CTagWriter w(rec.data(), rec.size());
    ASSERT_TRUE(w.Dfp(Dec("1.5")));
    EXPECT_FALSE(w.Dfp(Dec("1")));
    // The refused decimal must not have moved the position: End still finds byte 9 free and turns
    // its 0xEE into 0.
    w.End();
    EXPECT_EQ(rec[0], TAG_DFP);
    EXPECT_EQ(rec[9], 0);
}

// Three readers go over the same eleven items, one converting to integers, one to text and one to
// decimals. Expected values are matched by position, so an item added to the record shifts all
// three lists.
TEST(TaggedReader, ConversionsBetweenKinds) {
    int16_t i16 = -2;
    int32_t i32 = 7;
    decimal64 big = Dec("40000"), frac = Dec("3.9"), neg = Dec("-3.9"), tenth = Dec("0.1"), huge = Dec("1e12");
    double dbl = 2.5;
    Bytes rec;
    auto add = [&](Bytes const& b) { rec.insert(rec.end(), b.begin(), b.end()); };
    add(Item(TAG_INT16, &i16, 2));
    add(Item(TAG_INT32, &i32, 4));
    add(Item(TAG_DFP, &big, 8));
    add(Item(TAG_DFP, &frac, 8));
    add(Item(TAG_DFP, &neg, 8));
    add(Item(TAG_DFP, &tenth, 8));
    add(Item(TAG_DFP, &huge, 8));
    add(Item(TAG_IEEE, &dbl, 8));
    add(StringItem("12abc"));
    add(StringItem(""));
    add(StringItem(" -3.25e1x"));

    CTagReader a(rec.data(), rec.size());
    EXPECT_EQ(a.Int32(), -2);
    EXPECT_EQ(a.Int32(), 7);
    EXPECT_EQ(a.Int16(), -32768);  // 40000 is beyond 16 bits
    // Fractions are cut toward zero, not rounded: 3.9 gives 3 and -3.9 gives -3.
    EXPECT_EQ(a.Int16(), 3);
    EXPECT_EQ(a.Int16(), -3);
    EXPECT_EQ(a.Int32(), 0);
    // 1e12 does not fit 32 bits and gives the lowest int, as 40000 gave the lowest 16-bit value;
    // neither sets an error, as the check of Error below shows.
    EXPECT_EQ(a.Int32(), INT32_MIN);
    EXPECT_EQ(a.Int32(), 2);
    EXPECT_EQ(a.Int32(), 12);
    EXPECT_EQ(a.Int32(), 0);
    // An integer read of text stops at the decimal point, giving -3, while the decimal read
    // further down also takes the fraction and the exponent of this same text and gives -32.5.
    EXPECT_EQ(a.Int32(), -3);
    EXPECT_EQ(a.Items(), 11);
    // Using up the last byte does not yet count as the end; it takes one more read to find that
    // nothing is left.
    EXPECT_FALSE(a.Ended());
    EXPECT_EQ(a.Int32(), 0);  // past the last item
    EXPECT_TRUE(a.Ended());
    EXPECT_EQ(a.Error(), 0);

    CTagReader s(rec.data(), rec.size());
    std::vector<std::string> texts;
    for (int i = 0; i < 11; ++i) texts.push_back(s.String().c_str());
    EXPECT_EQ(texts, (std::vector<std::string>{"-2", "7", "40000", "3.9", "-3.9", "0.1", "1000000000000", "2.5", "12abc",
                                               "", " -3.25e1x"}));

    CTagReader d(rec.data(), rec.size());
    std::vector<std::string> decimals;
    for (int i = 0; i < 11; ++i) decimals.push_back(t_DfpFormatG(d.Dfp()).c_str());
    EXPECT_EQ(decimals, (std::vector<std::string>{"-2", "7", "40000", "3.9", "-3.9", "0.1", "1000000000000", "2.5",
                                                  "12", "0", "-32.5"}));
}

TEST(TaggedReader, EndTagInvalidTagAndDamagedItems) {
    // 09 01 00 00 00 07 ...: the invalid tag stops the reading; later reads give 0.
    Bytes bad{TAG_INT32, 1, 0, 0, 0, 7, TAG_INT32, 2, 0, 0, 0};
    CTagReader r(bad.data(), bad.size());
    EXPECT_EQ(r.Int32(), 1);
    EXPECT_EQ(r.Int32(), 0);
    EXPECT_EQ(r.Error(), E_TAGINVALID);
    EXPECT_EQ(r.Int32(), 0);
    // The item with the invalid tag is not counted, and the valid 2 behind it is never reached.
    EXPECT_EQ(r.Items(), 1);

    Bytes ended{TAG_INT16, 4, 0, TAG_END, TAG_INT16, 5, 0};
    CTagReader e(ended.data(), ended.size());
    EXPECT_EQ(e.Int16(), 4);
    // Reading at the end tag gives an empty string without an error, and the 5 stored behind the
    // tag stays out of reach.
    EXPECT_EQ(e.String(), CBString());
    EXPECT_TRUE(e.Ended());
    EXPECT_EQ(e.Error(), 0);
    EXPECT_EQ(e.Int16(), 0);

    struct Case {
        Bytes rec;
        char const* what;
    } damaged[] = {
        {{TAG_LSTRING, 2, 0, 0, 0, 'a'}, "tag 5 one byte short"},
        {{TAG_WSTRING, 2, 0, 'a'}, "tag 12 one byte short"},
        {{TAG_STRING, 3, 'a', 'b'}, "tag 4 one byte short"},
        {{TAG_LSTRING, 0xFF, 0xFF, 0xFF, 0xFF}, "negative length"},
        {{TAG_DFP, 1, 2, 3}, "number cut short"},
    };
    // All are read as strings, the cut decimal included: the damage is reported before any
    // conversion, and the result is empty.
    for (auto const& c : damaged) {
        CTagReader in(c.rec.data(), c.rec.size());
        EXPECT_EQ(in.String(), CBString()) << c.what;
        EXPECT_EQ(in.Error(), E_TAGDAMAGED) << c.what;
    }

    // The length of this kind takes two bytes, low byte first, and counts bytes of text: 3 here
    // for "xyz".
    Bytes wide{TAG_WSTRING, 3, 0, 'x', 'y', 'z'};
    CTagReader w(wide.data(), wide.size());
    EXPECT_EQ(w.String(), CBString("xyz"));
}

// Values are rounded to 14 significant digits, trailing zeros dropped, and the exponent form is
// chosen after rounding. So 99999999999999.5 is a tie that rounds up to 1E+14, whose exponent of
// 14 no longer fits the plain form, while 12345678901234 with exponent 13 stays plain.
TEST(TaggedFormat, DecimalsAsPrintfG) {
    struct Case {
        char const* in;
        char const* out;
    } cases[] = {
        {"0", "0"},
        {"-0", "-0"},
        {"100", "100"},
        {"1.50", "1.5"},
        {"0.0001", "0.0001"},
        {"0.00001", "1E-05"},
        {"12345678901234", "12345678901234"},
        {"123456789012345", "1.2345678901234E+14"},
        {"1234567890123456", "1.2345678901235E+15"},
        {"2.00000000000005", "2"},              // a tie rounds to even
        {"2.00000000000015", "2.0000000000002"},
        {"99999999999999.5", "1E+14"},
        {"1e300", "1E+300"},
        {"-1765000000", "-1765000000"},
    };
    for (auto const& c : cases) EXPECT_EQ(std::string(t_DfpFormatG(Dec(c.in)).c_str()), c.out) << c.in;
}

namespace {

// Every value the decoder gives for a record, until the end or an error; the error, 0 when none.
struct Decoded {
    std::vector<TagValue> values;
    int error = 0;
};

// The cursor is taken by reference so that the caller can check its flag, count and position
// afterwards.
Decoded DecodeAll(TagCursor& c) {
    Decoded d;
    // The bound keeps a decoder that never reports the end from hanging the test; the records here
    // hold far fewer than 64 items.
    for (int guard = 0; guard < 64; ++guard) {
        TagValue v;
        try {
            if (!t_TagNext(c, v)) break;
        } catch (int code) {
            d.error = code;
            break;
        }
        d.values.push_back(v);
    }
    return d;
}

// The cursor points into b's own bytes, so b must outlive it and must not be resized meanwhile.
TagCursor Cursor(Bytes const& b) {
    TagCursor c;
    c.data = b.data();
    c.length = b.size();
    return c;
}

}  // namespace

TEST(TaggedDecoder, RawValuesOfEveryKind) {
    int16_t i16 = -2;
    int32_t i32 = 1;
    decimal64 dec = Dec("3.9");
    double dbl = 0.1;
    unsigned char bcd[8];
    decimal64 bcdValue = Dec("-12.5");
    // dfp2bcd converts the eight bytes in place, so the decimal is copied first and bcdValue keeps
    // its own form.
    std::memcpy(bcd, &bcdValue, 8);
    dfp2bcd(bcd);
    Bytes rec;
    auto add = [&](Bytes const& b) { rec.insert(rec.end(), b.begin(), b.end()); };
    add(Item(TAG_INT16, &i16, 2));
    add(Item(TAG_INT32, &i32, 4));
    add(Item(TAG_DFP, &dec, 8));
    add(Item(TAG_IEEE, &dbl, 8));
    add(Item(TAG_BCD, bcd, 8));
    add(StringItem("AB"));
    add(Bytes{TAG_WSTRING, 0, 0});
    // The 16-bit item after the end tag is bait: decoding it would make eight values instead of
    // seven.
    add(Bytes{TAG_END, TAG_INT16, 9, 0});
    TagCursor c = Cursor(rec);
    Decoded d = DecodeAll(c);
    EXPECT_EQ(d.error, 0);
    ASSERT_EQ(d.values.size(), 7u);
    EXPECT_EQ(d.values[0].tag, TAG_INT16);
    EXPECT_EQ(d.values[0].integer, -2);
    EXPECT_EQ(d.values[1].integer, 1);
    EXPECT_EQ(t_DfpFormatG(d.values[2].dfp), CBString("3.9"));
    // Exact comparison is right for a double here, as its eight bytes pass through without
    // conversion.
    EXPECT_EQ(d.values[3].ieee, 0.1);
    EXPECT_EQ(d.values[4].tag, TAG_BCD);
    EXPECT_EQ(t_DfpFormatG(d.values[4].dfp), CBString("-12.5"));
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(d.values[5].text), d.values[5].size), "AB");
    EXPECT_EQ(d.values[6].size, 0u);
    // The end tag ends the record: counted items only, position after the 0, flag set.
    EXPECT_TRUE(c.eor);
    EXPECT_EQ(c.items, 7);
    // The three bytes left over are the item behind the end tag; asking again must neither enter
    // them nor move the position.
    EXPECT_EQ(c.pos, rec.size() - 3);
    TagValue v;
    EXPECT_FALSE(t_TagNext(c, v));
    EXPECT_EQ(v.tag, TAG_END);
    EXPECT_EQ(c.pos, rec.size() - 3);

    // No data at all: the end, nothing consumed.
    TagCursor empty;
    EXPECT_FALSE(t_TagNext(empty, v));
    EXPECT_TRUE(empty.eor);
    EXPECT_EQ(empty.items, 0);
}

// An invalid tag throws once and also sets the end flag, so a caller that catches the error and
// reads on gets a plain end instead of the item behind it.
TEST(TaggedDecoder, InvalidTagsSetTheEndOfTheRecord) {
    for (unsigned tag : {7u, 8u, 10u, 11u, 13u, 255u}) {
        Bytes rec{TAG_INT32, 1, 0, 0, 0, static_cast<unsigned char>(tag), TAG_INT32, 2, 0, 0, 0};
        TagCursor c = Cursor(rec);
        TagValue v;
        ASSERT_TRUE(t_TagNext(c, v)) << tag;
        EXPECT_EQ(v.integer, 1);
        int code = 0;
        try {
            t_TagNext(c, v);
        } catch (int e) {
            code = e;
        }
        EXPECT_EQ(code, E_TAGINVALID) << tag;
        EXPECT_TRUE(c.eor) << tag;
        EXPECT_EQ(c.items, 1) << tag;
        // A third read gives the end without an error.
        EXPECT_FALSE(t_TagNext(c, v)) << tag;
        EXPECT_EQ(v.tag, TAG_END);
    }
}

TEST(TaggedDecoder, DamagedItemsLeaveTheFlagClear) {
    struct Case {
        Bytes rec;
        char const* what;
    } damaged[] = {
        {{TAG_LSTRING, 2, 0, 0, 0, 'a'}, "tag 5 one byte past the data"},
        {{TAG_WSTRING, 2, 0, 'a'}, "tag 12 one byte past the data"},
        {{TAG_WSTRING, 0xFF, 0xFF, 'a', 'b'}, "tag 12 of length 0xFFFF"},
        {{TAG_LSTRING, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}, "negative tag 5 length"},
        {{TAG_LSTRING, 0xFF, 0xFF, 0xFF, 0x7F}, "tag 5 of length 0x7FFFFFFF"},
        {{TAG_STRING}, "tag 4 without its length"},
        {{TAG_DFP, 1, 2, 3}, "decimal cut by the end"},
        {{TAG_INT16, 1}, "16-bit integer cut by the end"},
    };
    for (auto const& c : damaged) {
        TagCursor cur = Cursor(c.rec);
        Decoded d = DecodeAll(cur);
        EXPECT_EQ(d.error, E_TAGDAMAGED) << c.what;
        EXPECT_FALSE(cur.eor) << c.what;
        // The position stays just after the tag, whether the length or the contents were cut
        // short. With the flag clear as well, this tells damage from an invalid tag, which sets
        // it.
        EXPECT_EQ(cur.pos, 1u) << c.what;
    }
}

TEST(TaggedDecoder, CountingTheItemsLeft) {
    struct Case {
        Bytes rec;
        int items;
        bool eor;
    } cases[] = {
        {{TAG_INT16, 1, 0, TAG_STRING, 1, 'x', TAG_INT32, 0, 0, 0, 0}, 3, false},
        {{TAG_INT16, 1, 0, TAG_END, TAG_INT16, 1, 0}, 1, true},
        {{TAG_INT16, 1, 0, 7, TAG_INT16, 1, 0}, 1, true},
        {{TAG_INT16, 1, 0, TAG_LSTRING, 9, 0, 0, 0}, 2, false},
        {{}, 0, false},
    };
    for (auto const& c : cases) {
        TagCursor cur = Cursor(c.rec);
        // Starting from 10 shows that the count is added to the items already read rather than
        // replacing them.
        cur.items = 10;
        // Counting looks ahead without moving the position and does not throw: an invalid tag ends
        // it like an end tag, and a string that runs past the data still counts as one item,
        // giving 2 in the fourth case.
        t_TagCount(cur);
        EXPECT_EQ(cur.items, 10 + c.items);
        EXPECT_EQ(cur.eor, c.eor);
        EXPECT_EQ(cur.pos, 0u);
    }
}
