// Conversions between SQL rows and a channel's buffers, and the value lists written back: the
// binary form (Key, Record) and the typed form (one column per field, a record of tagged items).
// Rows are given as the client library hands them over: values, byte counts and column types.
#include <clocale>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/bcd.h"
#include "core/drivers/mysql.h"
#include "core/tests/thrown.h"

using namespace ovrin;

namespace {

std::string str(CBString const& s) { return std::string(s.data(), s.size()); }

// A channel on an SQL table with its key and record buffers (key, separator, data, end byte).
struct Channel {
    std::vector<unsigned char> buffer;
    OVFILE f;
    Channel(int org, int keyLen, int dataLen) : buffer(size_t(keyLen + dataLen + 2), 0xAA) {
        f.iOrg = org;
        f.iKeyLen = keyLen;
        f.iDataLen = dataLen;
        f.pBuffer = buffer.data();
        f.pData = buffer.data() + keyLen + 1;
    }
    std::string Data(size_t n) const { return std::string(reinterpret_cast<char const*>(f.pData), n); }
};

// A row of texts (nullopt-like: a null pointer stands for NULL).
struct Row {
    std::vector<std::string> texts;
    std::vector<char*> values;
    std::vector<unsigned long> lengths;
    CSqlRow row;
    Row(std::vector<std::pair<char const*, enum_field_types>> const& columns, std::vector<size_t> sizes = {}) {
        texts.reserve(columns.size());
        for (size_t i = 0; i < columns.size(); ++i) {
            char const* v = columns[i].first;
            size_t n = v ? (i < sizes.size() && sizes[i] ? sizes[i] : std::strlen(v)) : 0;
            texts.emplace_back(v ? std::string(v, n) : std::string());
            lengths.push_back(n);
            row.vTypes.push_back(columns[i].second);
        }
        for (size_t i = 0; i < columns.size(); ++i) values.push_back(columns[i].first ? texts[i].data() : nullptr);
        row.pValues = values.data();
        row.pLengths = lengths.data();
    }
};

TEST(SqlRow, BinaryRowFillsKeyAndRecord) {
    CMySqlFile state;
    Channel c(ORG_SQLKEYED, 5, 8);
    // A longer record is cut with a zero byte after it; the key is cut to the key length.
    Row longer({{"ABCDEFG", MYSQL_TYPE_VAR_STRING}, {"0123456789", MYSQL_TYPE_BLOB}});
    CMySql::BinRow2BinRecord(&c.f, state, longer.row);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(c.f.pBuffer), 6), std::string("ABCDE\0", 6));
    EXPECT_EQ(c.Data(9), std::string("01234567\0", 9));
    EXPECT_EQ(c.f.iBytesRead, 8);

    // A shorter one is zero-filled and keeps its own length; bytes 0-255 pass unchanged.
    std::string bytes("\0\xff\x01", 3);
    Row shorter({{"K", MYSQL_TYPE_VAR_STRING}, {bytes.data(), MYSQL_TYPE_BLOB}}, {0, 3});
    c.f.iReadPos = 4;
    CMySql::BinRow2BinRecord(&c.f, state, shorter.row);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(c.f.pBuffer), 6), std::string("K\0\0\0\0\0", 6));
    EXPECT_EQ(c.Data(9), bytes + std::string(6, '\0'));
    EXPECT_EQ(c.f.iBytesRead, 3);
    EXPECT_EQ(c.f.iReadPos, 0);

    Channel d(ORG_SQLDIRECT, 0, 4);
    Row direct({{"42", MYSQL_TYPE_LONG}, {"xy", MYSQL_TYPE_BLOB}});
    CMySql::BinRow2BinRecord(&d.f, state, direct.row);
    EXPECT_EQ(d.f.iRecNum, 42);
    EXPECT_EQ(d.Data(5), std::string("xy\0\0\0", 5));
}

TEST(SqlRow, TypedRowGivesTaggedItems) {
    CMySqlFile state;
    Channel c(ORG_SQLKEYED, 4, 400);
    std::string long300(300, 'v');
    Row row({{"k1", MYSQL_TYPE_VAR_STRING},
             {"-70000", MYSQL_TYPE_LONG},
             {"-5", MYSQL_TYPE_TINY},
             {long300.c_str(), MYSQL_TYPE_VAR_STRING},
             {"12.50", MYSQL_TYPE_NEWDECIMAL},
             {nullptr, MYSQL_TYPE_NULL},
             {nullptr, MYSQL_TYPE_LONG},
             {nullptr, MYSQL_TYPE_VAR_STRING},
             {"ab", MYSQL_TYPE_STRING}});
    CMySql::Row2BinRecord(&c.f, state, row.row);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(c.f.pBuffer), 5), std::string("k1\0\0\0", 5));
    std::string expect;
    auto add = [&](unsigned char tag, void const* v, size_t n) {
        expect += char(tag);
        expect.append(static_cast<char const*>(v), n);
    };
    int32_t i32 = -70000;
    add(9, &i32, 4);
    int16_t i16 = -5;
    add(1, &i16, 2);
    uint32_t n300 = 300;
    add(5, &n300, 4);
    expect += long300;
    decimal64 d;
    ASSERT_TRUE(DfpFromText("12.50", d));
    add(3, &d, 8);
    add(4, "\0", 1);  // NULL column: an empty text
    int32_t zero = 0;
    add(9, &zero, 4);  // NULL in a numeric column: 0
    add(4, "\0", 1);
    add(4, "\2ab", 3);
    EXPECT_EQ(c.f.iBytesRead, int(expect.size()));
    EXPECT_EQ(c.Data(expect.size()), expect);
    EXPECT_EQ(expect.size(), 5u + 3 + 305 + 9 + 2 + 5 + 2 + 4);
}

TEST(SqlRow, TypedRowPastTheDataLength) {
    CMySqlFile state;
    Channel c(ORG_SQLKEYED, 4, 8);
    Row row({{"k", MYSQL_TYPE_VAR_STRING}, {"1", MYSQL_TYPE_LONG}, {"2", MYSQL_TYPE_LONG}});
    EXPECT_EQ(thrown([&] { CMySql::Row2BinRecord(&c.f, state, row.row); }), 1028);
    EXPECT_EQ(c.f.iLastError, 1028);
    std::string big(300, 'x');
    Row text({{"k", MYSQL_TYPE_VAR_STRING}, {big.c_str(), MYSQL_TYPE_VAR_STRING}});
    EXPECT_EQ(thrown([&] { CMySql::Row2BinRecord(&c.f, state, text.row); }), 1028);
}

TEST(SqlRow, BinaryValueList) {
    Channel c(ORG_SQLKEYED, 6, 8);
    std::memcpy(c.f.pBuffer, "O'N\0\0\0", 6);
    std::memcpy(c.f.pData, "a\0'\\", 4);
    c.f.iWritePos = 4;
    EXPECT_EQ(str(CMySql::BinRecord2BinQuery(&c.f)), "'O\\'N','a\\0\\'\\\\'");
    Channel d(ORG_SQLDIRECT, 0, 4);
    d.f.iRecNum = 17;
    d.f.iWritePos = 2;
    std::memcpy(d.f.pData, "xy", 2);
    EXPECT_EQ(str(CMySql::BinRecord2BinQuery(&d.f)), "'17','xy'");
}

// Builds a tagged record in the channel's data buffer.
void Put(Channel& c, std::string const& items) {
    std::memset(c.f.pData, 0, size_t(c.f.iDataLen));
    std::memcpy(c.f.pData, items.data(), items.size());
}

template <class T>
std::string Item(unsigned char tag, T v) {
    std::string s(1, char(tag));
    s.append(reinterpret_cast<char const*>(&v), sizeof v);
    return s;
}

TEST(SqlRow, TypedValueList) {
    CMySqlFile state;
    state.sFormat = "sdlsis";
    Channel c(ORG_SQLKEYED, 4, 64);
    std::memcpy(c.f.pBuffer, "ab\0\0", 4);
    decimal64 d;
    ASSERT_TRUE(DfpFromText("-12.5", d));
    Put(c, Item(3, d) + Item(9, int32_t(-70000)) + std::string("\4\3O'N", 5));
    // Missing columns: '' for text, 0 for numbers.
    EXPECT_EQ(str(CMySql::BinRecord2Query(&c.f, state)), "'ab',-12.5,-70000,'O\\'N',0,''");

    // Each text form, a 16-bit integer, a BCD real and a double.
    double x = 2.25;
    std::string bcd = Item(2, x);
    ieee2bcd(&bcd[1]);
    Put(c, std::string("\x0c\x02\x00hi", 5) + Item(1, int16_t(-3)) + bcd + Item(6, 0.5) + std::string("\5\1\0\0\0z", 6));
    EXPECT_EQ(str(CMySql::BinRecord2Query(&c.f, state)), "'ab','hi',-3,2.25,0.5,'z'");

    Channel n(ORG_SQLDIRECT, 0, 16);
    n.f.iRecNum = 9;
    Put(n, Item(1, int16_t(1)));
    EXPECT_EQ(str(CMySql::BinRecord2Query(&n.f, state)), "'9',1,0,'',0,''");
}

TEST(SqlRow, TypedValueListFailures) {
    CMySqlFile state;
    state.sFormat = "si";
    Channel c(ORG_SQLKEYED, 4, 16);
    struct Case {
        std::string items;
        int code;
    } cases[] = {
        {Item(1, int16_t(1)) + Item(1, int16_t(2)), 1049},  // one item too many
        {Item(7, int16_t(1)), 1088},                        // a tag outside the table
        {std::string("\5\x10\0\0\0abc", 8), 1088},          // a text running past the data length
        {std::string("\5\xff\xff\xff\xff", 5), 1088},
        {std::string(15, '\0') + "\x09", 0},                // ends at tag 0
    };
    for (auto const& k : cases) {
        Put(c, k.items);
        c.f.iLastError = 0;
        EXPECT_EQ(thrown([&] { CMySql::BinRecord2Query(&c.f, state); }), k.code) << k.items.size();
        EXPECT_EQ(c.f.iLastError, k.code);
    }
    // The last byte of the buffer is a tag whose value would lie past it.
    std::string five;
    for (int i = 0; i < 5; ++i) five += Item(1, int16_t(i));
    Put(c, five + "\x09");
    state.sFormat = "siiiiiii";
    EXPECT_EQ(thrown([&] { CMySql::BinRecord2Query(&c.f, state); }), 1088);
}

TEST(SqlRow, DecimalsKeepAPoint) {
    decimal64 d;
    ASSERT_TRUE(DfpFromText("1234.5", d));
    EXPECT_EQ(str(CMySql::t_PrintDecimal("%Da", d)), "1234.5");
    std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"), nullptr);
    EXPECT_EQ(str(CMySql::t_PrintDecimal("%Da", d)), "1234.5");
    CMySqlFile state;
    state.sFormat = "sd";
    Channel c(ORG_SQLKEYED, 2, 16);
    std::memcpy(c.f.pBuffer, "k\0", 2);
    Put(c, Item(6, -0.25));
    EXPECT_EQ(str(CMySql::BinRecord2Query(&c.f, state)), "'k',-0.25");
    std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
