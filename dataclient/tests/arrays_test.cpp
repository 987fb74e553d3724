/*
 * Checks the growable arrays of longs, bytes, words, doubles and counted texts, partly through
 * their calls and partly by reading capacity, size and data straight from the structures. The
 * tests rest on one model: a store past the end raises the capacity to a multiple of 16, sets the
 * size to the index plus one and fills the skipped slots, while a read outside the size gives zero
 * or the empty text. Each test makes and deletes its own arrays, so they share no state and need
 * no order.
 */
#include "dataclient.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

// The expected capacity is (index / 16 + 1) * 16: index 31 still fits 32 slots, index 32 needs 48,
// and index 100 needs 7 * 16 = 112. The size is the highest index stored so far plus one, so the
// store at 5, below the size of 17, changes neither number.
TEST(Arrays, GrowthInStepsOfSixteen) {
    struct Case {
        int index;
        int capacity;
        int size;
    };
    // Each row stores into the same array after the rows before it.
    Case const cases[] = {{0, 16, 1}, {16, 32, 17}, {5, 32, 17}, {31, 32, 32}, {32, 48, 33}, {100, 112, 101}};
    CLongArray* a = NewLongArray();
    ASSERT_EQ(a->capacity, 0);
    ASSERT_EQ(a->size, 0);
    for (auto const& c : cases) {
        ASSERT_TRUE(SetAtGrowL(a, c.index, 1000 + c.index)) << c.index;
        EXPECT_EQ(a->capacity, c.capacity) << c.index;
        EXPECT_EQ(a->size, c.size) << c.index;
        EXPECT_EQ(GetAtL(a, c.index), 1000 + c.index);
    }
    // Slot 5 was filled by the third row and must survive the later growths; its neighbours were
    // skipped and must read as zero.
    for (int i = 1; i < 16; ++i) EXPECT_EQ(GetAtL(a, i), i == 5 ? 1005 : 0) << i;
    EXPECT_EQ(DeleteLongArray(a), nullptr);
}

TEST(Arrays, EveryKindZeroesItsGaps) {
    CByteArray* b = NewByteArray();
    CWordArray* w = NewWordArray();
    CDoubleArray* d = NewDoubleArray();
    ASSERT_TRUE(SetAtGrowB(b, 0, 'a'));
    // Index 16 is the first that 16 slots cannot hold, so this store forces a growth to 32 with
    // the gap 1 to 15 lying in the part allocated earlier.
    ASSERT_TRUE(SetAtGrowB(b, 16, 'z'));
    ASSERT_TRUE(SetAtGrowW(w, 0, -7));
    ASSERT_TRUE(SetAtGrowW(w, 16, 32767));
    ASSERT_TRUE(SetAtGrowD(d, 0, 1.5));
    ASSERT_TRUE(SetAtGrowD(d, 16, -2.25));
    EXPECT_EQ(b->capacity, 32);
    EXPECT_EQ(w->size, 17);
    for (int i = 1; i < 16; ++i) {
        EXPECT_EQ(GetAtB(b, i), 0);
        EXPECT_EQ(GetAtW(w, i), 0);
        EXPECT_EQ(GetAtD(d, i), 0.0);
    }
    EXPECT_EQ(GetAtB(b, 16), 'z');
    EXPECT_EQ(GetAtW(w, 0), -7);
    EXPECT_EQ(GetAtD(d, 16), -2.25);
    DeleteByteArray(b);
    DeleteWordArray(w);
    DeleteDoubleArray(d);
}

TEST(Arrays, ReadsOutsideGiveZero) {
    CLongArray* l = NewLongArray();
    CDoubleArray* d = NewDoubleArray();
    ASSERT_TRUE(SetAtGrowL(l, 2, 9));
    ASSERT_TRUE(SetAtGrowD(d, 2, 9));
    // With size 3 and capacity 16, indexes 3 and 15 are allocated but never stored, and 16 is past
    // the allocation; a caller must see no difference between them.
    for (int i : {-1, 3, 15, 16, INT_MAX, INT_MIN}) {
        EXPECT_EQ(GetAtL(l, i), 0) << i;
        EXPECT_EQ(GetAtD(d, i), 0.0) << i;
    }
    EXPECT_EQ(GetAtL(nullptr, 0), 0);
    DeleteLongArray(l);
    DeleteDoubleArray(d);
}

TEST(Arrays, IndexesThatCannotGrowAreRefused) {
    CLongArray* l = NewLongArray();
    CStringArray* s = NewStringArray();
    ASSERT_TRUE(SetAtGrowL(l, 3, 33));
    ASSERT_TRUE(SetAtGrowS(s, 3, "x", -1));
    // INT_MAX - 15 is 2147483632, itself a multiple of 16, so its capacity would be 2147483648,
    // one more than an int holds. It is the smallest index that must be refused for this reason.
    for (int i : {-1, INT_MAX, INT_MAX - 15, INT_MIN}) {
        EXPECT_FALSE(SetAtGrowL(l, i, 1)) << i;
        EXPECT_FALSE(SetAtGrowS(s, i, "y", -1)) << i;
        // Checked after each refusal: a store that fails must leave capacity, size and the earlier
        // elements untouched.
        EXPECT_EQ(l->capacity, 16);
        EXPECT_EQ(l->size, 4);
        EXPECT_EQ(GetAtL(l, 3), 33);
        EXPECT_EQ(s->capacity, 16);
        EXPECT_EQ(GetSizeS(s), 4);
        EXPECT_STREQ(GetAtS(s, 3), "x");
    }
    DeleteLongArray(l);
    DeleteStringArray(s);
}

TEST(Arrays, TextsFillGapsWithEmptyTexts) {
    CStringArray* s = NewStringArray();
    ASSERT_TRUE(SetAtGrowS(s, 3, "four", -1));
    EXPECT_EQ(GetSizeS(s), 4);
    EXPECT_EQ(s->capacity, 16);
    for (int i = 0; i < 3; ++i) {
        // The table is read directly because GetAtS also answers with an empty text where nothing
        // is stored.
        ASSERT_NE(s->texts[i], nullptr);
        EXPECT_STREQ(GetAtS(s, i), "");
        EXPECT_EQ(GetLengthS(s, i), 0);
        EXPECT_NE(GetAtS(s, i), GetAtS(s, 10)) << "a gap is a text of its own, not the shared empty one";
    }
    EXPECT_STREQ(GetAtS(s, 3), "four");
    EXPECT_EQ(GetLengthS(s, 3), 4);
    DeleteStringArray(s);
}

TEST(Arrays, TextReadsOutsideGiveTheEmptyText) {
    CStringArray* s = NewStringArray();
    ASSERT_TRUE(SetAtGrowS(s, 3, "four", -1));
    for (int i : {10, 4, -1, INT_MAX}) {
        EXPECT_STREQ(GetAtS(s, i), "") << i;
        EXPECT_EQ(GetLengthS(s, i), 0) << i;
    }
    // The same pointer is expected for an outside index and for a null array: both give the one
    // shared empty text.
    EXPECT_EQ(GetAtS(s, 10), GetAtS(nullptr, 0));
    DeleteStringArray(s);
}

TEST(Arrays, TextsKeepTheirCountedBytes) {
    struct Case {
        char const* text;
        long length;
        std::string stored;
    };
    // A length of -1 measures up to the NUL, and a null text is stored as empty whatever length
    // comes with it. The first row needs the counted std::string constructor, since the plain one
    // would stop after "ab".
    Case const cases[] = {
        {"ab\0de", 5, std::string("ab\0de", 5)},
        {"abcdef", 3, "abc"},
        {"up to the NUL", -1, "up to the NUL"},
        {nullptr, -1, ""},
        {nullptr, 4, ""},
        {"", 0, ""},
    };
    CStringArray* s = NewStringArray();
    int i = 0;
    for (auto const& c : cases) {
        ASSERT_TRUE(SetAtGrowS(s, i, c.text, c.length)) << i;
        ASSERT_EQ(GetLengthS(s, i), int(c.stored.size())) << i;
        // Compared by count, because a C string comparison would miss everything after the
        // embedded NUL.
        EXPECT_EQ(std::string(GetAtS(s, i), size_t(GetLengthS(s, i))), c.stored) << i;
        EXPECT_EQ(GetAtS(s, i)[c.stored.size()], '\0') << "every text ends with a NUL";
        ++i;
    }
    // Only -1 asks for measuring; -2 is refused, and the five bytes already in slot 0 stay.
    EXPECT_FALSE(SetAtGrowS(s, 0, "x", -2));
    EXPECT_EQ(GetLengthS(s, 0), 5);
    DeleteStringArray(s);
}

TEST(Arrays, ReplacingATextFreesTheOldOne) {
    CStringArray* s = NewStringArray();
    ASSERT_TRUE(SetAtGrowS(s, 0, "first", -1));
    ASSERT_TRUE(SetAtGrowS(s, 0, "second and longer", -1));
    // Growing to 32 slots must carry the replaced text in slot 0 along.
    ASSERT_TRUE(SetAtGrowS(s, 20, "far", -1));
    EXPECT_STREQ(GetAtS(s, 0), "second and longer");
    EXPECT_EQ(GetSizeS(s), 21);
    EXPECT_EQ(s->capacity, 32);
    EXPECT_STREQ(GetAtS(s, 19), "");
    DeleteStringArray(s);  // the sanitizer build reports any text left behind
}

TEST(Arrays, RemoveAllReleasesAndAllowsReuse) {
    CStringArray* s = NewStringArray();
    CByteArray* b = NewByteArray();
    ASSERT_TRUE(SetAtGrowS(s, 5, "x", -1));
    ASSERT_TRUE(SetAtGrowB(b, 5, 1));
    RemoveAllS(s);
    RemoveAllB(b);
    EXPECT_EQ(s->capacity, 0);
    EXPECT_EQ(GetSizeS(s), 0);
    EXPECT_EQ(s->texts, nullptr);
    EXPECT_EQ(s->lengths, nullptr);
    EXPECT_EQ(b->data, nullptr);
    EXPECT_EQ(b->size, 0);
    RemoveAllS(s);  // twice is harmless
    ASSERT_TRUE(SetAtGrowS(s, 0, "again", -1));
    EXPECT_STREQ(GetAtS(s, 0), "again");
    DeleteStringArray(s);
    DeleteByteArray(b);
    EXPECT_EQ(DeleteStringArray(nullptr), nullptr);
}

}  // namespace
