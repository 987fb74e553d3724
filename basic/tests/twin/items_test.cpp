// Tagged items read into BASIC variables, and written from them, in each build of the run time.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/charset.h"
#include "base/scr.h"
#include "basic/files/items.h"
#include "basic/runtime.h"
#include "core/tagged.h"

namespace ovrin {
// The tests here leave both options at their defaults.
int32_t b_lArrayBase = 0;
bool b_bLogical = false;
}  // namespace ovrin

using namespace ovrin;

namespace {

using Bytes = std::vector<unsigned char>;

// Builds a decimal64 in both builds, because an item's stored form does not depend on the build's
// own number type.
decimal64 Dec(const char* text) {
    decimal64 d;
    EXPECT_TRUE(DfpFromText(text, d)) << text;
    return d;
}

// A channel whose record holds the given bytes, ready to be decoded.
struct Record {
    // These bytes are the memory f points into, so the vector must not grow once the constructor
    // has run.
    Bytes bytes;
    OVFILE f;

    explicit Record(Bytes b, uint32_t flags = 0) : bytes(std::move(b)) {
        // An empty vector may have a null data pointer; reserving a byte gives f a real address
        // while its length stays 0.
        if (bytes.empty()) bytes.reserve(1);
        f.pBuffer = f.pData = bytes.data();
        f.iDataLen = f.iRecLen = int32_t(bytes.size());
        f.iFlags = flags;
    }
    // The memory belongs to the vector, so f must hold no pointer to it by the time f itself is
    // destroyed.
    ~Record() { f.pBuffer = f.pData = nullptr; }
};

// An item is its tag byte followed by the value's bytes as they lie in memory. The width comes
// from T, which is why callers cast, as in int16_t(-2).
template <class T>
Bytes Item(unsigned char tag, T v) {
    Bytes b{tag};
    b.resize(1 + sizeof v);
    std::memcpy(b.data() + 1, &v, sizeof v);
    return b;
}

// The length is a single byte, so the text must not exceed 255 characters.
Bytes Text(const std::string& s) {
    Bytes b{TAG_STRING, static_cast<unsigned char>(s.size())};
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

Bytes Join(std::initializer_list<Bytes> items) {
    Bytes out;
    for (const auto& i : items) out.insert(out.end(), i.begin(), i.end());
    return out;
}

// Returns the code thrown by one read, or 0. It takes a plain function pointer, so a lambda passed
// in cannot capture anything.
int Thrown(OVFILE* f, int (*read)(OVFILE*)) {
    try {
        read(f);
    } catch (int code) {
        return code;
    }
    return 0;
}

}  // namespace

TEST(BasicItems, IntegersFromEveryKind) {
    // Each fetch consumes one item, so the checks below must stay in the order of this list.
    Record r(Join({Item(TAG_DFP, Dec("40000")), Item(TAG_DFP, Dec("3.9")), Item(TAG_DFP, Dec("-3.9")),
                   Item(TAG_DFP, Dec("3000000000")), Text("12abc"), Text(""), Text("99999999999"),
                   Item(TAG_IEEE, -7.9), Item(TAG_INT16, int16_t(-2)), Item(TAG_INT32, int32_t(70000))}));
    // 16-bit variables take the 32-bit reading through b_I.
    EXPECT_EQ(b_I(_BFetchInteger(&r.f)), -32768);
    EXPECT_EQ(b_I(_BFetchInteger(&r.f)), 3);
    EXPECT_EQ(b_I(_BFetchInteger(&r.f)), -3);
    // 3000000000 does not fit 32 bits and gives the overflow value; the text "99999999999" below
    // does the same.
    EXPECT_EQ(_BFetchInteger(&r.f), INT32_MIN);
    // Text is read up to the first character that is not part of a number, and empty text gives 0.
    EXPECT_EQ(_BFetchInteger(&r.f), 12);
    EXPECT_EQ(_BFetchInteger(&r.f), 0);
    EXPECT_EQ(_BFetchInteger(&r.f), INT32_MIN);
    EXPECT_EQ(_BFetchInteger(&r.f), -7);
    EXPECT_EQ(_BFetchInteger(&r.f), -2);
    EXPECT_EQ(_BFetchInteger(&r.f), 70000);
    EXPECT_EQ(r.f.iItems, 10);
    // Past the last item: zero, no error.
    EXPECT_EQ(_BFetchInteger(&r.f), 0);
    // The end mark is set by the attempt to read past the last item.
    EXPECT_TRUE(r.f.bEor);
}

TEST(BasicItems, DecimalsFromEveryKind) {
    unsigned char bcd[8];
    decimal64 bcdValue = Dec("-12.5");
    std::memcpy(bcd, &bcdValue, 8);
    // Turns the eight bytes from decimal64 into the BCD form in place, so the item's value is
    // known to be -12.5.
    dfp2bcd(bcd);
    Bytes bcdItem{TAG_BCD};
    bcdItem.insert(bcdItem.end(), bcd, bcd + 8);
    Record r(Join({Item(TAG_IEEE, 2.5), Item(TAG_DFP, Dec("0.1")), bcdItem, Text("12abc"), Text(""), Text("abc"),
                   Text(" -3.25E1x"), Item(TAG_INT32, int32_t(100000))}));
    EXPECT_EQ(_BFetchDfp(&r.f), b_TextToReal("2.5"));
    EXPECT_EQ(_BFetchDfp(&r.f), b_TextToReal("0.1"));
    EXPECT_EQ(_BFetchDfp(&r.f), b_TextToReal("-12.5"));
    EXPECT_EQ(_BFetchDfp(&r.f), b_TextToReal("12"));
    EXPECT_EQ(_BFetchDfp(&r.f), b_real(0));
    EXPECT_EQ(_BFetchDfp(&r.f), b_real(0));
    // The leading blank is skipped, the exponent applied and the trailing x ignored: -3.25E1 is
    // -32.5.
    EXPECT_EQ(_BFetchDfp(&r.f), b_TextToReal("-32.5"));
    EXPECT_EQ(_BFetchDfp(&r.f), b_TextToReal("100000"));
}

TEST(BasicItems, StringsFromEveryKind) {
    Record r(Join({Item(TAG_INT32, int32_t(7)), Item(TAG_INT16, int16_t(-2)), Item(TAG_DFP, Dec("0.1")),
                   Item(TAG_DFP, Dec("123456789012345")), Item(TAG_IEEE, 2.5), Text("AB"),
                   Bytes{TAG_WSTRING, 2, 0, 'x', 'y'}}));
    std::vector<std::string> got;
    // Eight reads for seven items; the last one finds nothing and gives an empty string.
    for (int i = 0; i < 8; ++i) got.push_back(_BFetchString(&r.f).c_str());
    // The fifteen-digit number comes out with fourteen digits and an exponent.
    EXPECT_EQ(got, (std::vector<std::string>{"7", "-2", "0.1", "1.2345678901234E+14", "2.5", "AB", "xy", ""}));
}

TEST(BasicItems, DecimalVariablesRoundTripInTheirBuild) {
    Bytes buf(40, 0xEE);
    Record w(buf);
    w.f.iRecLen = 40;
    b_real values[] = {b_TextToReal("0.1"), b_TextToReal("-40000.5"), b_TextToReal("9.999999999999E+384")};
    for (b_real v : values) _BWriteDfp(&w.f, v);
    _TagPutEnd(&w.f);
    // The decimal build writes decimal64, the other its exact double; both builds read both.
    EXPECT_EQ(w.bytes[0], b_bDecimalBuild ? TAG_DFP : TAG_IEEE);
    // The whole buffer is opened for reading, filler included, so it is the end mark and not the
    // length that stops the fourth read.
    w.f.iDataLen = 40;
    for (b_real v : values) {
        b_real back = _BFetchDfp(&w.f);
        // Comparing bytes shows that the exact representation came back, not just an equal value.
        EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0);
    }
    EXPECT_EQ(_BFetchDfp(&w.f), b_real(0));
}

TEST(BasicItems, DamagedRecordsReportTheirCode) {
    for (unsigned char tag : {7, 8, 10, 11, 13, 255}) {
        // A sound item stands on both sides of the bad tag. After the error the record counts as
        // ended, so the next read gives 0 and not the 2 behind it.
        Record r(Bytes{TAG_INT32, 1, 0, 0, 0, tag, TAG_INT32, 2, 0, 0, 0});
        EXPECT_EQ(_BFetchInteger(&r.f), 1);
        EXPECT_EQ(Thrown(&r.f, _BFetchInteger), 1088) << int(tag);
        EXPECT_EQ(r.f.iLastError, 1088);
        EXPECT_TRUE(r.f.bEor);
        EXPECT_EQ(_BFetchInteger(&r.f), 0);
    }
    // The item announces three characters but two follow. This is 1087, and unlike a bad tag it
    // leaves the end mark unset.
    Record cut(Bytes{TAG_LSTRING, 3, 0, 0, 0, 'a', 'b'});
    EXPECT_EQ(Thrown(&cut.f, [](OVFILE* f) { return int(_BFetchString(f).size()); }), 1087);
    EXPECT_EQ(cut.f.iLastError, 1087);
    EXPECT_FALSE(cut.f.bEor);
}

TEST(BasicItems, StringsTravelInTheChannelsCharacterSet) {
    Ovrin->iCharSet = CS_OVRIN;
    // Output and input set UTF-8.
    const uint32_t utf8 = 0x400u | (0x400u << 16);
    CBString text("caf\xE9 \xFC");
    Bytes buf(16, 0xEE);
    Record w(buf, utf8);
    _BWriteBString(&w.f, &text);
    int written = w.f.iWritePos;
    // The text has 6 characters, so unconverted it would take 8 bytes with tag and length. The two
    // accented letters need more room in UTF-8.
    EXPECT_GT(written, 2 + text.size());
    EXPECT_EQ(w.bytes[0], TAG_STRING);
    std::string bytes(reinterpret_cast<char*>(w.bytes.data()) + 2, size_t(w.bytes[1]));
    EXPECT_EQ(bytes, std::string(t_strovrin2utf8(text.udata()).c_str()));
    // What was written becomes the data to read, and the read must convert it back.
    w.f.iDataLen = written;
    EXPECT_EQ(_BFetchString(&w.f), text);

    // A string whose converted form no longer fits: 1028, nothing written.
    Bytes small(2 + text.size(), 0xEE);
    Record s(small, utf8);
    EXPECT_THROW(_BWriteBString(&s.f, &text), int);
    EXPECT_EQ(s.f.iLastError, 1028);
    EXPECT_EQ(s.f.iWritePos, 0);
    EXPECT_EQ(s.bytes, small);

    // Without a set the bytes go unchanged.
    Bytes plain(16, 0);
    Record p(plain);
    _BWriteBString(&p.f, &text);
    EXPECT_EQ(p.f.iWritePos, 2 + text.size());
}
