/*
 * Checks how records are decoded from answers and encoded into requests, below the level of the
 * public record calls. On the way in, Fetch runs one exchange and RecordToArray fills the
 * channel's types and texts, which the DCLGet accessors then convert on demand. On the way out,
 * the DCLSet accessors fill the same arrays and Encode has ArrayToRecord build a request in the
 * channel's buffer without sending it. Field 0 holds the key, data fields start at 1, and a field
 * count of -1 means no record.
 */
#include "dclient.h"
#include "peer.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using dcltest::Peer;

// Adds to the shared fixture what these tests repeat: opening a file, one raw read, and collecting
// the fields for comparison.
struct Connected : dcltest::Connected {
    explicit Connected(std::string const& script) : dcltest::Connected(script, 4) {}
    short Open(char const* options = "") { return DCLOpen(dc, "file", options); }
    // One read: the request as the record calls build it, the answer decoded as type.
    bool Fetch(short channel, char op, rectype type) {
        char* r = Request(dc, op, "%03d", channel);
        OPENFILE* f = &dc->channels[channel];
        // The answer arrives in the channel f, so decoding has to wait until the exchange has
        // succeeded. The type is the caller's choice and must suit the layout that the script
        // gives for op.
        if (!Exchange(dc, WaitTL(dc), r, static_cast<unsigned long>(-1), f)) return false;
        return RecordToArray(dc, f, type);
    }
    std::vector<std::string> Fields(short channel) {
        std::vector<std::string> out;
        // Starts at 1 to leave out the key. With size 0 or -1 the loop does not run and the result
        // is empty.
        for (short i = 1; i <= DCLGetSize(dc, channel); ++i) {
            int len = -1;
            char const* s = DCLGetStr(dc, channel, i, &len);
            // Built from the returned length and not up to a zero byte, so stray bytes inside a
            // field would show up in the comparison.
            out.emplace_back(s, size_t(len));
        }
        return out;
    }
};

using Fields = std::vector<std::string>;

TEST(Records, TextFields) {
    struct Case {
        char const* answer;  // script text after "E00"
        Fields fields;
    };
    // A separator at the end adds no field, while one at the start makes an empty first field.
    // Inside quotes a doubled quote stands for one, so four give two. A closing quote ends its
    // field even without a separator: "q"x,y gives three fields. A zero byte ends the record, an
    // unclosed quote runs to the end, and blanks are kept.
    Case const cases[] = {
        {"A,,B", {"A", "", "B"}},
        {"A,B,", {"A", "B"}},
        {"\"a,b\",c", {"a,b", "c"}},
        {"\"a\"\"\"\"b\"", {"a\"\"b"}},
        {"\"\"\"X\"\"\"", {"\"X\""}},
        {"", {}},
        {"A\\0B,C", {"A"}},
        {"\"open", {"open"}},
        {"\"q\"x,y", {"q", "x", "y"}},
        {",A", {"", "A"}},
        {"12, 3.5 ,x", {"12", " 3.5 ", "x"}},
    };
    std::string script = "set open 0 200\n";
    // One F answer for each case, in table order, because the loop below reads them in that order
    // from a single connection.
    for (auto const& k : cases) script += std::string("answer F E00") + k.answer + "\n";
    Connected c(script);
    short ch = c.Open();
    ASSERT_EQ(ch, 1);
    for (auto const& k : cases) {
        ASSERT_TRUE(c.Fetch(ch, 'F', RT_FIELDS)) << c.dc->message;
        EXPECT_EQ(c.Fields(ch), k.fields) << k.answer;
        EXPECT_EQ(DCLGetSize(c.dc, ch), short(k.fields.size())) << k.answer;
        EXPECT_EQ(DCLGetType(c.dc, ch, 0), 'S');
        // The file has no key (length 0), yet field 0 exists as an empty text.
        EXPECT_STREQ(DCLGetStr(c.dc, ch, 0, nullptr), "");
        EXPECT_EQ(c.dc->channels[ch].recType, RT_FIELDS);
    }
}

// The field count is 16 bits wide: a record of more fields is refused, with nothing of it kept,
// rather than read with a count that has wrapped (40,000 would read as -25,536, 65,536 as 0).
TEST(Records, MoreFieldsThanTheCountHoldsAreRefused) {
    struct Case {
        char op;
        rectype type;
        int fields;
        bool ok;
    };
    Case const cases[] = {
        {'F', RT_FIELDS, 32767, true}, {'F', RT_FIELDS, 32768, false}, {'F', RT_FIELDS, 40000, false},
        {'F', RT_FIELDS, 65536, false}, {'J', RT_ITEMS, 32767, true},  {'J', RT_ITEMS, 40000, false},
        {'J', RT_ITEMS, 65536, false},
    };
    std::string script = "set open 0 200\n";
    for (auto const& k : cases) {
        std::string answer;
        // Each round adds exactly one field: an integer item 7 of three bytes, or "x," whose last
        // comma opens no further field. 32767 rounds therefore hit the limit exactly.
        for (int i = 0; i < k.fields; ++i) answer += k.type == RT_ITEMS ? "\\x01\\x07\\x00" : "x,";
        script += std::string("answer ") + k.op + " E00" + answer + "\n";
    }
    Connected c(script);
    short ch = c.Open();
    ASSERT_EQ(ch, 1);
    for (auto const& k : cases) {
        EXPECT_EQ(c.Fetch(ch, k.op, k.type), k.ok) << k.fields;
        if (k.ok) {
            EXPECT_EQ(DCLGetSize(c.dc, ch), k.fields);
        } else {
            EXPECT_EQ(DCLGetSize(c.dc, ch), -1) << k.fields;
            EXPECT_EQ(DCLErrorNumber(c.dc), 91);
            EXPECT_EQ(std::string(c.dc->message).find("E67"), std::string::npos);
            // The message must name the true number of fields, such as 40000, so counting has to
            // go on beyond the limit.
            EXPECT_NE(std::string(c.dc->message).find(std::to_string(k.fields)), std::string::npos) << c.dc->message;
            EXPECT_TRUE(DCLIsConnected(c.dc)) << "the answer itself came whole";
        }
    }
}

TEST(Records, SemicolonSeparator) {
    Connected c("answer F E003,5;\"x;y\";7\n");
    // With this option semicolons separate fields and the comma is the decimal sign, so "3,5"
    // stays one field and reads as 3.5.
    DCLOptionComma(c.dc, true);
    short ch = c.Open();
    ASSERT_TRUE(c.Fetch(ch, 'F', RT_FIELDS));
    EXPECT_EQ(c.Fields(ch), (Fields{"3,5", "x;y", "7"}));
    EXPECT_EQ(DCLGetFloat(c.dc, ch, 1), 3.5);
    EXPECT_EQ(DCLGetLong(c.dc, ch, 3), 7);
}

TEST(Records, WholeLinesAndKeys) {
    Connected c("set open 4 100\nanswer H E00\\x04\\x04AB\\0\\0a line, \"as it is\"\nanswer H E00\\x04\\x04\nanswer H E00\\x04\n");
    short ch = c.Open();
    ASSERT_TRUE(c.Fetch(ch, 'H', RT_LINE));
    // Behind the key item the rest is a single field, with its comma and quotes untouched.
    EXPECT_EQ(DCLGetSize(c.dc, ch), 1);
    EXPECT_STREQ(DCLGetStr(c.dc, ch, 0, nullptr), "AB");
    EXPECT_EQ(c.Fields(ch), (Fields{"a line, \"as it is\""}));
    // A key item cut short, and a one-byte record: the record ends, nothing read past it.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(c.Fetch(ch, 'H', RT_LINE));
        EXPECT_EQ(DCLGetSize(c.dc, ch), 0);
        EXPECT_STREQ(DCLGetStr(c.dc, ch, 0, nullptr), "");
    }
}

// Writes the low byte first whatever the machine's own order: Le(40000, 4) gives 40 9C 00 00 in
// hex. Negative numbers are passed as their unsigned bit pattern.
std::string Le(uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s += char(v >> (8 * i));
    return s;
}

// Copies the double's bytes in the machine's own order, unlike Le.
std::string Real(double d) {
    std::string s(8, '\0');
    std::memcpy(s.data(), &d, 8);
    return s;
}

TEST(Records, TaggedItems) {
    std::string hundred(100, 'h'), big(300, 'b');
    std::array<unsigned char, 8> bcd = {0x84, 0x01, 0x23, 0x45, 0x67, 0x80, 0, 0};
    // Shows each tag with its layout: 1 and 9 are integers of two and four bytes, 6 and 2 are
    // eight-byte reals, and 4, 12 and 5 are texts with a length of one, two and four bytes. The
    // final zero byte ends the record, so the 01 02 03 behind it must not become an item.
    std::string items = "\x01" + Le(42, 2) + "\x09" + Le(uint32_t(-70000), 4) + "\x06" + Real(2.5) + "\x02" +
                        std::string(reinterpret_cast<char*>(bcd.data()), 8) + "\x04" + Le(3, 1) + "abc" + "\x0C" +
                        Le(100, 2) + hundred + "\x0C" + Le(300, 2) + big + "\x05" + Le(2, 4) + "hi" +
                        std::string("\x00\x01\x02\x03", 4);
    std::string script = "answer J E00" + dcltest::Escape(items) + "\n";
    // Items that end the record early: a tag-5 length running far past the data, an unknown tag,
    // an integer cut short.
    script += "answer J E00" + dcltest::Escape("\x01" + Le(7, 2) + "\x05" + Le(0x7FFFFFFF, 4) + "xyz") + "\n";
    script += "answer J E00" + dcltest::Escape("\x01" + Le(7, 2) + "\x07" + "\x01" + Le(8, 2)) + "\n";
    script += "answer J E00" + dcltest::Escape("\x01" + Le(7, 2) + "\x09\x01") + "\n";
    Connected c(script);
    short ch = c.Open();
    ASSERT_TRUE(c.Fetch(ch, 'J', RT_ITEMS));
    EXPECT_EQ(DCLGetSize(c.dc, ch), 8);
    std::string types;
    for (short i = 1; i <= 8; ++i) types += DCLGetType(c.dc, ch, i);
    // Both kinds of real report F and all three text tags report S; the exact tag shows only in
    // the types array.
    EXPECT_EQ(types, "ILFFSSSS");
    EXPECT_EQ(DCLGetType(c.dc, ch, 9), 0);
    OPENFILE& f = c.dc->channels[ch];
    // 100 fits the one-byte length of type 4, while the 300-byte text does not and stays type 12.
    EXPECT_EQ(GetAtB(f.types, 6), 4) << "a short type-12 item is stored as type 4";
    EXPECT_EQ(GetAtB(f.types, 7), 12);
    EXPECT_EQ(DCLGetInt(c.dc, ch, 1), 42);
    EXPECT_EQ(DCLGetLong(c.dc, ch, 2), -70000);
    // -70000 is FFFEEE90 in hex; its low half EE90 is -4464 as a short.
    EXPECT_EQ(DCLGetInt(c.dc, ch, 2), short(uint16_t(uint32_t(-70000)))) << "the low 16 bits";
    EXPECT_EQ(DCLGetFloat(c.dc, ch, 3), 2.5);
    EXPECT_EQ(DCLGetFloat(c.dc, ch, 4), 1234.5678);
    // The fraction is cut off: rounding would have given 1235.
    EXPECT_EQ(DCLGetLong(c.dc, ch, 4), 1234);
    EXPECT_STREQ(DCLGetStr(c.dc, ch, 4, nullptr), "1234.5678");
    // The vector counts from 0, so index 4 is field 5.
    EXPECT_EQ(c.Fields(ch)[4], "abc");
    EXPECT_EQ(c.Fields(ch)[5], hundred);
    EXPECT_EQ(c.Fields(ch)[6], big);
    EXPECT_EQ(c.Fields(ch)[7], "hi");
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(c.Fetch(ch, 'J', RT_ITEMS));
        // What was decoded before the bad item is kept, and the read still counts as a success.
        EXPECT_EQ(DCLGetSize(c.dc, ch), 1) << i;
        EXPECT_EQ(DCLGetInt(c.dc, ch, 1), 7);
    }
}

TEST(Records, ReadsOfMissingFields) {
    Connected c("answer F E00a,b\n");
    short ch = c.Open();
    ASSERT_TRUE(c.Fetch(ch, 'F', RT_FIELDS));
    // One number below the key, the first one past the two fields, and the largest a short can
    // hold.
    for (short field : {short(-1), short(3), short(32767)}) {
        // An arbitrary marker that shows whether the call wrote to len.
        int len = 12345;
        EXPECT_STREQ(DCLGetStr(c.dc, ch, field, &len), "") << field;
        EXPECT_EQ(len, 12345) << "no length is stored";
        EXPECT_EQ(DCLGetLong(c.dc, ch, field), 0);
        EXPECT_EQ(DCLGetFloat(c.dc, ch, field), 0.0);
        EXPECT_EQ(DCLGetType(c.dc, ch, field), 0);
    }
    EXPECT_TRUE(DCLClearRecord(c.dc, ch));
    EXPECT_EQ(DCLGetSize(c.dc, ch), -1);
    EXPECT_EQ(c.dc->channels[ch].recType, RT_NONE);
}

TEST(Records, FloatsInBothModes) {
    Connected c("");
    short ch = c.Open();
    double const value = 1234.5678;
    ASSERT_TRUE(DCLSetFloat(c.dc, ch, 1, value));
    EXPECT_EQ(DCLGetType(c.dc, ch, 1), 'F');
    // Type 6 is a real in IEEE form and type 2, further down, one in BCD form. The mode at the
    // time of the set decides which is stored.
    EXPECT_EQ(GetAtB(c.dc->channels[ch].types, 1), 6);
    double got = DCLGetFloat(c.dc, ch, 1);
    EXPECT_EQ(std::memcmp(&got, &value, 8), 0) << "the stored double exactly";
    // Field 1 was stored before this switch, so the read has to convert it: the current mode
    // decides the form returned.
    ASSERT_TRUE(DCLOptionMath(c.dc, "BCD"));
    got = DCLGetFloat(c.dc, ch, 1);
    unsigned char const bcd[8] = {0x84, 0x01, 0x23, 0x45, 0x67, 0x80, 0, 0};
    // In BCD mode the double is merely a container for eight bytes, so comparing it as a number
    // would mean nothing.
    EXPECT_EQ(std::memcmp(&got, bcd, 8), 0);
    // In BCD mode reals come and go as BCD bytes.
    double in;
    std::memcpy(&in, bcd, 8);
    ASSERT_TRUE(DCLSetFloat(c.dc, ch, 2, in));
    EXPECT_EQ(GetAtB(c.dc->channels[ch].types, 2), 2);
    ASSERT_TRUE(DCLSetLong(c.dc, ch, 3, 12));
    got = DCLGetFloat(c.dc, ch, 3);
    unsigned char const twelve[8] = {0x82, 0x01, 0x20, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&got, twelve, 8), 0);
    ASSERT_TRUE(DCLSetFloat(c.dc, ch, 0, in));
    EXPECT_STREQ(DCLGetStr(c.dc, ch, 0, nullptr), "1234.5678");
    ASSERT_TRUE(DCLOptionMath(c.dc, "IEEE"));
    // Field 2 was stored as BCD and must come back as the same double after the switch.
    EXPECT_EQ(DCLGetFloat(c.dc, ch, 2), value);
}

TEST(Records, SettersFillGaps) {
    Connected c("");
    short ch = c.Open();
    ASSERT_EQ(DCLGetSize(c.dc, ch), -1);
    // Setting field 5 of an empty record also creates fields 0 to 4 as empty texts, so that no
    // field below the count is without a type.
    ASSERT_TRUE(DCLSetStr(c.dc, ch, 5, "five", -1));
    EXPECT_EQ(DCLGetSize(c.dc, ch), 5);
    for (short i = 0; i < 5; ++i) {
        EXPECT_EQ(DCLGetType(c.dc, ch, i), 'S') << i;
        EXPECT_STREQ(DCLGetStr(c.dc, ch, i, nullptr), "") << i;
    }
    EXPECT_STREQ(DCLGetField(c.dc, ch, 5), "five");
    ASSERT_TRUE(DCLSetInt(c.dc, ch, 2, -5));
    ASSERT_TRUE(DCLSetLong(c.dc, ch, 0, 77));
    EXPECT_STREQ(DCLGetStr(c.dc, ch, 0, nullptr), "77");
    // Setting a lower field, or the key, leaves the count alone; only a higher number raises it.
    EXPECT_EQ(DCLGetSize(c.dc, ch), 5);
    EXPECT_EQ(DCLGetInt(c.dc, ch, 2), -5);
    EXPECT_FALSE(DCLSetStr(c.dc, ch, -1, "x", -1));
    // A null text is stored as an empty field, whereas a negative field number is refused.
    ASSERT_TRUE(DCLSetStr(c.dc, ch, 6, nullptr, -1));
    EXPECT_STREQ(DCLGetField(c.dc, ch, 6), "");
    std::string huge(70000, 'x');
    ASSERT_TRUE(DCLSetStr(c.dc, ch, 7, huge.c_str(), int(huge.size())));
    // 70000 is more than a two-byte length can hold (65535), so the text needs type 5.
    EXPECT_EQ(GetAtB(c.dc->channels[ch].types, 7), 5);
    int len = 0;
    EXPECT_EQ(std::string(DCLGetStr(c.dc, ch, 7, &len)), huge);
    EXPECT_EQ(len, 70000);
}

TEST(Records, Translation) {
    Connected c("answer F E00caf\\xE9,\\xE9\n");
    short ch = c.Open("iso");  // the file is in ISO on the host, the program in GEMLO
    ASSERT_TRUE(c.Fetch(ch, 'F', RT_FIELDS));
    EXPECT_EQ(c.Fields(ch), (Fields{"caf\xC9", "\xC9"}));
    ASSERT_TRUE(DCLBinary(c.dc, ch, 2, true));
    // Field 2 changes from C9 to E9 although nothing was read again: texts are kept in the file's
    // set and translated when the program asks for them.
    EXPECT_EQ(c.Fields(ch), (Fields{"caf\xC9", "\xE9"}));
    ASSERT_TRUE(DCLSetStr(c.dc, ch, 1, "\xC9t\xC9", -1));
    EXPECT_STREQ(GetAtS(c.dc->channels[ch].texts, 1), "\xE9t\xE9") << "stored in the file's set";
    ASSERT_TRUE(DCLSetStr(c.dc, ch, 2, "\xC9", -1));
    EXPECT_STREQ(GetAtS(c.dc->channels[ch].texts, 2), "\xC9") << "an exempt field is stored as given";
    // A text the program got keeps its bytes while it sets others.
    char const* got = DCLGetField(c.dc, ch, 1);
    ASSERT_TRUE(DCLSetStr(c.dc, ch, 3, "zzz", -1));
    EXPECT_STREQ(got, "\xC9t\xC9");
}

// Requests as the encoder leaves them in the channel's buffer.
struct Encoded {
    // The result of ArrayToRecord: the record's measure, or a negative number when it was refused.
    int measure;
    std::string bytes;
};

Encoded Encode(DataClient* dc, short ch, char op, rectype type) {
    OPENFILE& f = dc->channels[ch];
    int m = ArrayToRecord(dc, "", op, ch, &f, type);
    if (m < 0) return {m, ""};
    // The buffer begins with its total length in four bytes, low byte first, and that total
    // includes the four bytes themselves. They are left out of the returned bytes.
    EXPECT_EQ(Le(uint32_t(f.dataLength), 4), std::string(f.buffer, 4));
    return {m, std::string(f.buffer + 4, size_t(f.dataLength - 4))};
}

TEST(Records, TaggedEncodingByMode) {
    Connected c("");
    struct Case {
        char const* options;
        std::string forty;  // 40000 as it goes out
    };
    unsigned char const bcd40000[8] = {0x85, 0x04, 0x00, 0, 0, 0, 0, 0};
    std::string asBcd = "\x02" + std::string(reinterpret_cast<char const*>(bcd40000), 8);
    // 40000 is beyond a two-byte integer. The first two modes send it as a BCD real, the others as
    // a four-byte integer.
    Case const cases[] = {
        {"var_gemlo", asBcd},
        {"var_common", asBcd},
        {"var_cet", "\x09" + Le(40000, 4)},
        {"var_both", "\x09" + Le(40000, 4)},
    };
    for (auto const& k : cases) {
        short ch = c.Open(k.options);
        ASSERT_GT(ch, 0);
        ASSERT_TRUE(DCLSetLong(c.dc, ch, 1, 40000));
        ASSERT_TRUE(DCLSetLong(c.dc, ch, 2, 1000));
        ASSERT_TRUE(DCLSetLong(c.dc, ch, 3, -32768));
        Encoded e = Encode(c.dc, ch, 'T', RT_ITEMS);
        // 1000 and -32768 were set as longs but fit two bytes, so they go out with tag 1 in every
        // mode listed.
        std::string items = k.forty + "\x01" + Le(1000, 2) + "\x01" + Le(0x8000, 2);
        EXPECT_EQ(e.bytes, "T" + std::string("00") + char('0' + ch) + items + std::string(1, '\0')) << k.options;
        // Without a key the measure is two less than the items: 9 + 3 + 3 = 15 bytes measure 13
        // with the BCD form, and 11 measure 9 with the integer.
        EXPECT_EQ(e.measure, int(items.size()) - 2) << k.options;
        ASSERT_TRUE(DCLClose(c.dc, ch));
    }
}

TEST(Records, TaggedEncodingOfTextsAndKeys) {
    Connected c("set open 6 300\n");
    short ch = c.Open("var_gemlo");
    std::string mid(300, 'm');
    ASSERT_TRUE(DCLSetField(c.dc, ch, 0, "K1"));
    ASSERT_TRUE(DCLSetField(c.dc, ch, 1, "abc"));
    ASSERT_TRUE(DCLSetStr(c.dc, ch, 2, mid.c_str(), -1));
    ASSERT_TRUE(DCLSetInt(c.dc, ch, 3, -2));
    ASSERT_TRUE(DCLSetFloat(c.dc, ch, 4, 0.5));
    Encoded e = Encode(c.dc, ch, 'U', RT_ITEMS);
    // The explicit length 8 is needed because the text contains zeros: tag, key length 6, "K1" and
    // four zeros of padding.
    std::string key = std::string("\x04\x06K1\0\0\0\0", 8);
    // "abc" is a literal of its own because a, b and c are hex digits and would be read as part of
    // \x03. The 300-byte text takes tag 5 in this mode.
    std::string items = "\x04\x03" "abc" "\x05" + Le(300, 4) + mid + "\x01" + Le(0xFFFE, 2) + "\x06" + Real(0.5);
    EXPECT_EQ(e.bytes, "U001" + key + items + std::string(1, '\0'));
    // For a keyed file the measure is the items alone, without the eight bytes of the key and
    // without the two subtracted in the keyless case.
    EXPECT_EQ(e.measure, int(items.size()));
    // Outside GEMLO mode a middle-sized text keeps tag 12.
    ASSERT_TRUE(DCLClose(c.dc, ch));
    ch = c.Open("var_both");
    ASSERT_TRUE(DCLSetStr(c.dc, ch, 1, mid.c_str(), -1));
    e = Encode(c.dc, ch, 'U', RT_ITEMS);
    // No key was set, so it goes out as six zero bytes under its usual tag and length.
    EXPECT_EQ(e.bytes, "U002" + std::string(8, '\0').replace(0, 2, "\x04\x06") + "\x0C" + Le(300, 2) + mid + std::string(1, '\0'));
}

TEST(Records, HugeTextsAreRefusedInCommonAndCet) {
    Connected c("");
    std::string huge(65532, 'h');
    for (char const* options : {"var_common", "var_cet", "var_gemlo", "var_both"}) {
        short ch = c.Open(options);
        ASSERT_TRUE(DCLSetField(c.dc, ch, 1, "ok"));
        ASSERT_TRUE(DCLSetStr(c.dc, ch, 2, huge.c_str(), -1));
        size_t sent = c.peer.Requests().size();
        // Cleared so that a message left by an earlier round cannot satisfy the check below.
        c.dc->message[0] = 0;
        int m = ArrayToRecord(c.dc, "", 'T', ch, &c.dc->channels[ch], RT_ITEMS);
        bool refused = std::string(options) == "var_common" || std::string(options) == "var_cet";
        if (refused) {
            EXPECT_EQ(m, -1) << options;
            // Field 1 is acceptable in all four modes, so the message has to point to field 2.
            EXPECT_STREQ(c.dc->message, "E66Field type not allowed in field 2.") << options;
        } else {
            // "ok" takes 4 bytes and the long text a head of 5, less the 2 of a keyless file:
            // 65539 in all.
            EXPECT_EQ(m, int(4 + 5 + huge.size()) - 2) << options;
        }
        EXPECT_EQ(c.peer.Requests().size(), sent);
        ASSERT_TRUE(DCLClose(c.dc, ch));
    }
}

TEST(Records, TextEncoding) {
    Connected c("set open 3 100\n");
    short ch = c.Open("quote");
    ASSERT_TRUE(DCLSetField(c.dc, ch, 0, "k"));
    ASSERT_TRUE(DCLSetField(c.dc, ch, 1, "say \"hi\""));
    ASSERT_TRUE(DCLSetInt(c.dc, ch, 2, -7));
    ASSERT_TRUE(DCLSetLong(c.dc, ch, 3, 100000));
    ASSERT_TRUE(DCLSetFloat(c.dc, ch, 4, 2.25));
    SetAtGrowB(c.dc->channels[ch].types, 5, 7);  // a type no text stands for
    // Writing to the types array directly does not move the count, so it is raised by hand.
    c.dc->channels[ch].fieldCount = 6;
    ASSERT_TRUE(DCLSetFloat(c.dc, ch, 6, 1e20));
    Encoded e = Encode(c.dc, ch, 'S', RT_FIELDS);
    std::string text = "\"say \"hi\"\",-7,100000,2.25,,1e+20";
    EXPECT_EQ(e.bytes, "S001" + std::string("\x04\x03k\0\0", 5) + text);
    // The text has 32 characters and measures 31. Field 5 adds nothing between its two separators.
    EXPECT_EQ(e.measure, int(text.size()) - 1);
    DCLOptionComma(c.dc, true);
    // Encoding leaves the record in place, so the same fields can be encoded again. The option
    // changed on the open channel takes effect at once, on the separators and on 2,25.
    e = Encode(c.dc, ch, 'S', RT_FIELDS);
    EXPECT_EQ(e.bytes, "S001" + std::string("\x04\x03k\0\0", 5) + "\"say \"hi\"\";-7;100000;2,25;;1e+20");
}

TEST(Records, UnconnectedAccessors) {
    DataClient* dc = DCLNewClient(0);
    // The missing connection is reported ahead of any complaint about the channel, even for 0 and
    // -1, and the getters fall back to -1 or 0.
    for (short ch : {short(0), short(1), short(-1)}) {
        EXPECT_EQ(DCLGetSize(dc, ch), -1);
        EXPECT_STREQ(dc->message, "E50Not connected.");
        EXPECT_FALSE(DCLSetLong(dc, ch, 1, 5));
        EXPECT_EQ(DCLGetFloat(dc, ch, 1), 0.0);
    }
    DCLDeleteClient(dc);
}

}  // namespace
