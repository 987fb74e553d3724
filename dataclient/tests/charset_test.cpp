/*
 * Checks the byte translation between the character sets, first as raw table data and then through
 * Translate and CharSet. The library's tables are compared with a second typing of them, so a slip
 * in either one shows as a mismatch at a given byte. The later tests send single bytes and whole
 * runs of bytes through Translate, which works in place on the buffer it is given, and compare the
 * results with fixed numbers, with another pair of sets or with a table used directly.
 */
#include "dclient.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using Table = std::array<unsigned char, 128>;

// The six tables once more, typed apart from the library's, byte for byte: rows of 16 for the
// bytes 128-143, 144-159 and so on.
const Table kCopy_gml2iso = {{
    32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32,
    32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32,
    43, 43, 43, 43, 43, 43, 43, 43, 43, 45, 124, 43, 43, 43, 43, 35,
    35, 35, 35, 35, 35, 35, 35, 35, 61, 35, 186, 187, 188, 189, 190, 191,
    196, 228, 226, 224, 225, 201, 235, 234, 232, 233, 239, 238, 236, 237, 214, 246,
    244, 242, 243, 220, 252, 251, 249, 250, 199, 231, 209, 241, 198, 230, 197, 229,
    223, 191, 161, 162, 163, 165, 181, 128, 188, 189, 255, 167, 176, 178, 32, 32,
    32, 177, 32, 32, 32, 32, 32, 32, 32, 32, 183, 32, 32, 32, 32, 32,
}};
// The index is the byte minus 128, and an entry may lie below 128: byte 235 sits at index 107 and
// gives 21, byte 231 at index 103 gives 31. SingleBytes expects the same two results from
// Translate.
const Table kCopy_gml2dos = {{
    254, 254, 254, 254, 254, 254, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143,
    144, 145, 146, 147, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159,
    218, 191, 217, 192, 197, 195, 180, 194, 193, 196, 179, 218, 191, 217, 192, 201,
    183, 188, 200, 206, 199, 182, 203, 202, 205, 186, 186, 187, 188, 189, 190, 191,
    142, 132, 131, 133, 160, 144, 137, 136, 138, 130, 139, 140, 141, 161, 153, 148,
    147, 149, 162, 154, 129, 150, 151, 163, 128, 135, 165, 164, 146, 145, 143, 134,
    225, 168, 173, 155, 156, 157, 158, 31, 172, 171, 152, 21, 248, 253, 238, 239,
    240, 241, 242, 243, 244, 245, 246, 247, 248, 249, 250, 251, 252, 253, 254, 255,
}};
const Table kCopy_iso2gml = {{
    231, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32,
    32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32,
    32, 226, 227, 228, 32, 229, 124, 235, 32, 32, 32, 34, 32, 45, 32, 45,
    236, 241, 237, 32, 32, 230, 32, 250, 32, 32, 32, 34, 232, 233, 32, 225,
    195, 196, 194, 65, 192, 222, 220, 216, 200, 197, 199, 198, 204, 205, 203, 202,
    68, 218, 209, 210, 208, 79, 206, 120, 79, 214, 215, 213, 211, 89, 32, 224,
    195, 196, 194, 97, 193, 223, 221, 217, 200, 201, 199, 198, 204, 205, 203, 202,
    100, 219, 209, 210, 208, 79, 207, 241, 111, 214, 215, 213, 212, 121, 32, 234,
}};
const Table kCopy_iso2dos = {{
    32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32,
    32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32,
    176, 173, 155, 156, 31, 157, 124, 21, 254, 254, 166, 174, 170, 45, 254, 45,
    248, 241, 253, 254, 254, 230, 254, 250, 254, 254, 167, 175, 172, 171, 254, 168,
    133, 160, 131, 65, 142, 143, 146, 128, 138, 144, 136, 137, 141, 161, 140, 139,
    68, 165, 149, 162, 147, 79, 153, 120, 79, 151, 163, 150, 154, 89, 254, 225,
    133, 160, 131, 97, 132, 134, 145, 135, 138, 130, 136, 137, 141, 161, 140, 139,
    100, 164, 149, 162, 147, 111, 148, 246, 111, 151, 163, 150, 129, 121, 254, 152,
}};
// Bytes 231 and 235 give 31 and 21 here, yet SingleBytes expects 235 from OEM to Gemlo for byte
// 235. The table entry alone is therefore not the final result for that pair of sets.
const Table kCopy_dos2gml = {{
    216, 212, 201, 194, 193, 195, 223, 217, 199, 198, 200, 202, 203, 204, 192, 222,
    197, 221, 220, 208, 207, 209, 213, 214, 234, 206, 211, 227, 228, 229, 230, 159,
    196, 205, 210, 215, 219, 218, 254, 254, 225, 254, 254, 233, 232, 226, 34, 34,
    254, 254, 254, 170, 166, 166, 181, 176, 161, 181, 185, 176, 177, 177, 162, 161,
    163, 168, 167, 165, 169, 164, 165, 180, 178, 175, 183, 182, 180, 184, 179, 168,
    183, 167, 182, 178, 163, 160, 175, 179, 164, 162, 160, 254, 254, 254, 254, 254,
    254, 224, 254, 254, 254, 254, 254, 31, 254, 254, 254, 21, 254, 254, 238, 239,
    240, 241, 242, 243, 244, 245, 246, 247, 236, 249, 250, 251, 252, 237, 254, 255,
}};
const Table kCopy_dos2iso = {{
    199, 252, 233, 226, 228, 224, 229, 231, 234, 235, 232, 239, 238, 236, 196, 197,
    201, 230, 198, 244, 246, 242, 251, 249, 255, 214, 220, 162, 163, 165, 158, 159,
    225, 237, 243, 250, 241, 209, 170, 186, 191, 160, 172, 189, 188, 161, 171, 187,
    160, 160, 160, 124, 43, 35, 35, 35, 35, 35, 35, 35, 35, 35, 35, 43,
    43, 43, 43, 43, 45, 43, 35, 35, 35, 35, 35, 35, 35, 61, 35, 35,
    35, 35, 35, 35, 35, 35, 35, 35, 35, 43, 43, 160, 160, 160, 160, 160,
    160, 223, 160, 160, 160, 160, 181, 160, 160, 160, 160, 160, 160, 160, 160, 160,
    160, 177, 160, 160, 160, 160, 247, 160, 176, 183, 160, 160, 160, 178, 160, 32,
}};

// The library side is a bare pointer, so it must reach at least 128 entries. The casts to int make
// a failure print numbers instead of characters, and the message names the byte, not the index.
// EXPECT lets the loop go on, so one run lists every differing entry.
void ExpectSame(unsigned char const* lib, Table const& copy, char const* name) {
    for (int i = 0; i < 128; ++i) EXPECT_EQ(int(lib[i]), int(copy[size_t(i)])) << name << " byte " << 128 + i;
}

TEST(CharSets, TablesMatchTheCopy) {
    ExpectSame(dcl::_gml2iso, kCopy_gml2iso, "_gml2iso");
    ExpectSame(dcl::_gml2dos, kCopy_gml2dos, "_gml2dos");
    ExpectSame(dcl::_iso2gml, kCopy_iso2gml, "_iso2gml");
    ExpectSame(dcl::_iso2dos, kCopy_iso2dos, "_iso2dos");
    ExpectSame(dcl::_dos2gml, kCopy_dos2gml, "_dos2gml");
    ExpectSame(dcl::_dos2iso, kCopy_dos2iso, "_dos2iso");
}

// The length must be 1 here and not -1, because no NUL follows the single char. The result is cast
// back to unsigned char since plain char may be signed, and 228 would then compare as -28.
unsigned char One(cset to, cset from, unsigned char b) {
    char c = char(b);
    Translate(to, from, &c, 1);
    return static_cast<unsigned char>(c);
}

TEST(CharSets, SingleBytes) {
    // The rows read from first and to second, while One and Translate take the target first.
    struct Case {
        cset from, to;
        unsigned char in, out;
    };
    // Byte 0xC1 from Gemlo to ISO is 193, index 65 of _gml2iso, which holds 228. The codes 21 and
    // 31 are below 128 and have no table entry, yet they change when the source is OEM: 21 becomes
    // 235 for Gemlo and 167 for ISO. From ISO to Gemlo, 21 stays 21.
    Case const cases[] = {
        {CS_OEM, CS_GEMLO, 21, 235},  {CS_OEM, CS_GEMLO, 31, 231},  {CS_OEM, CS_GEMLO, 235, 235},
        {CS_GEMLO, CS_OEM, 235, 21},  {CS_GEMLO, CS_OEM, 231, 31},  {CS_OEM, CS_ISO, 21, 167},
        {CS_OEM, CS_ISO, 31, 164},    {CS_OEM, CS_OVRIN, 21, 167},  {CS_OEM, CS_OVRIN, 31, 164},
        {CS_ISO, CS_GEMLO, 21, 21},   {CS_GEMLO, CS_ISO, 31, 31},   {CS_GEMLO, CS_ISO, 0xC1, 228},
        {CS_ISO, CS_OEM, 0xA7, 21},   {CS_OEM, CS_ISO, 0x81, 252},  {CS_ISO, CS_GEMLO, 0xE9, 201},
        {CS_OVRIN, CS_ISO, 0xC1, 228}, {CS_OEM, CS_GEMLO, 0x81, 212},
    };
    for (auto const& c : cases)
        EXPECT_EQ(int(One(c.to, c.from, c.in)), int(c.out)) << c.from << "->" << c.to << " byte " << int(c.in);
}

// CS_OVRIN has no table of its own in these pairs. As a target for ISO or Gemlo text it gives what
// OEM gives, and as a source for ISO it gives what Gemlo gives.
TEST(CharSets, PairsThatShareATable) {
    std::string all;
    for (int b = 1; b < 256; ++b) all += char(b);
    // Each call works on a fresh copy, because Translate overwrites its buffer and the next pair
    // must start from the same 255 bytes.
    auto conv = [&](cset to, cset from) {
        std::string s = all;
        Translate(to, from, s.data(), int(s.size()));
        return s;
    };
    EXPECT_EQ(conv(CS_OVRIN, CS_ISO), conv(CS_OEM, CS_ISO));
    EXPECT_EQ(conv(CS_OVRIN, CS_GEMLO), conv(CS_OEM, CS_GEMLO));
    EXPECT_EQ(conv(CS_GEMLO, CS_OVRIN), conv(CS_OEM, CS_GEMLO));
    EXPECT_EQ(conv(CS_ISO, CS_OVRIN), conv(CS_ISO, CS_GEMLO));
    // The expected text is built without Translate: bytes from 128 up go through the table and
    // lower ones stay, so 21 and 31 must stay as well for this pair.
    std::string viaTable = all;
    for (auto& c : viaTable) {
        auto u = static_cast<unsigned char>(c);
        if (u >= 128) c = char(dcl::_gml2dos[u - 128]);
    }
    EXPECT_EQ(conv(CS_GEMLO, CS_OVRIN), viaTable);
}

TEST(CharSets, LowBytesStayExceptTheTwoCodes) {
    std::string low;
    // Byte 0 is left out because the call below passes -1 and would stop at it.
    for (int b = 1; b < 128; ++b)
        if (b != 21 && b != 31) low += char(b);
    cset const sets[] = {CS_OEM, CS_ISO, CS_GEMLO, CS_OVRIN};
    for (cset from : sets)
        for (cset to : sets) {
            std::string s = low;
            Translate(to, from, s.data(), -1);
            EXPECT_EQ(s, low) << from << "->" << to;
        }
}

TEST(CharSets, NothingToDo) {
    // The first two bytes are 21 and 31, which would change from OEM to Gemlo, so an unchanged
    // text shows that a length of 0 or equal sets do no work.
    std::string text = "\x15\x1f\xe9\xa7";
    std::string s = text;
    Translate(CS_GEMLO, CS_OEM, s.data(), 0);
    EXPECT_EQ(s, text);
    for (cset c : {CS_OEM, CS_ISO, CS_GEMLO, CS_OVRIN}) {
        Translate(c, c, s.data(), int(s.size()));
        EXPECT_EQ(s, text);
    }
    // A null buffer must be accepted for both lengths, even for -1, where the end would otherwise
    // be searched for in the text.
    Translate(CS_GEMLO, CS_OEM, nullptr, 0);
    Translate(CS_GEMLO, CS_OEM, nullptr, -1);
    // -1 stops at the NUL.
    std::string withNul("\x15\0\x15", 3);
    // The explicit count of 3 keeps the inner NUL in the string. The 21 before it becomes 235, or
    // 0xEB, and the 21 after it must stay.
    Translate(CS_GEMLO, CS_OEM, withNul.data(), -1);
    EXPECT_EQ(withNul, std::string("\xeb\0\x15", 3));
}

TEST(CharSets, Names) {
    struct Case {
        char const* name;
        bool ok;
        cset set;
    };
    // The match is exact: lower case, a trailing space, an empty name and null are refused.
    // DCLOptionCharSet is more lenient and takes "iso" too.
    Case const cases[] = {{"OEM", true, CS_OEM},     {"DOS", true, CS_OEM},       {"ANSI", true, CS_ISO},
                          {"ISO", true, CS_ISO},     {"GEMLO", true, CS_GEMLO},   {"OVRIN", true, CS_OVRIN},
                          {"gemlo", false, CS_OVRIN}, {"LATIN9", false, CS_OVRIN}, {"", false, CS_OVRIN},
                          {"ISO ", false, CS_OVRIN},  {nullptr, false, CS_OVRIN}};
    for (auto const& c : cases) {
        cset set = CS_OVRIN;
        // A null name is replaced before it is printed, since streaming a null char pointer is
        // undefined.
        EXPECT_EQ(CharSet(c.name, set), c.ok) << (c.name ? c.name : "(null)");
        EXPECT_EQ(set, c.set) << (c.name ? c.name : "(null)");
    }
}

}  // namespace
