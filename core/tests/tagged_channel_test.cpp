// Tagged items on channels: the fixed-length record writer, the stream writers and the
// sequential record reader on real files, and random records and streams fed to the decoder.
#include <cstdio>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/channel.h"
#include "core/stdio.h"
#include "core/tagged.h"
#include "core/tests/channel_fixture.h"
#include "tests/support/fuzz.h"

using namespace ovrin;
using chtest::ChannelTest;
using chtest::kDisk;

namespace {

using Bytes = std::string;

// Opens a stream file on the channel and returns its file block. A failed open is recorded as a
// test failure but does not stop the caller. The caller closes the channel, which frees its number
// for the next open.
OVFILE* openStream(int ch, const std::string& name, t_FileAccess acc) {
    int r = t_Open(ch, name.c_str(), t_Device(name.c_str()), ORG_STREAM, acc, 0);
    EXPECT_EQ(r, 1) << name;
    return t_GetFile(ch);
}

// Returns the raw bytes, NULs included. A file that cannot be opened gives the same empty string
// as an empty file.
std::string readFile(const std::string& path) {
    std::string out;
    FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp) return out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
    std::fclose(fp);
    return out;
}

// The next item of the channel's record: "end", "error N", or the tag and its value.
std::string next(OVFILE* f) {
    TagValue v;
    try {
        if (!_TagFetch(f, v)) return "end";
    } catch (int code) {
        // Code and iLastError go into one string, so a single comparison checks that the thrown
        // code was also stored in the file block.
        return "error " + std::to_string(code) + " last " + std::to_string(f->iLastError);
    }
    // A string is known by its non-null text pointer, not by its size, so an empty one gives "s:"
    // and not a number.
    if (v.text) return "s:" + std::string(reinterpret_cast<char const*>(v.text), v.size);
    return std::to_string(v.tag) + ":" + std::to_string(v.integer);
}

}  // namespace

TEST_F(ChannelTest, StreamWritersAndReaderAgree) {
    OVFILE* w = openStream(1, "items.bin", ACC_WRITE);
    _FWriteInt32(w, 1);
    _FWriteEor(w);
    _FWriteInt16(w, -2);
    _FWriteString(w, std::string(255, 'a').c_str(), 255);
    _FWriteString(w, std::string(256, 'b').c_str(), 256);
    _FWriteString(w, "", 0);
    _FWriteEor(w);
    t_Close(1);
    // Offsets follow from the sizes: 5 + 1 bytes for the first record, 3 for the 16-bit value, 2 +
    // 255 for the short string (9 to 265), 5 + 256 for the long one (266 to 526). Up to 255
    // characters the length takes one byte; 256 needs the four-byte form.
    std::string bytes = readFile(kDisk + "items.bin");
    EXPECT_EQ(bytes.substr(0, 6), Bytes("\x09\x01\x00\x00\x00\x00", 6));
    EXPECT_EQ(bytes.substr(6, 3), Bytes("\x01\xFE\xFF", 3));
    EXPECT_EQ(bytes.substr(9, 2), Bytes("\x04\xFF", 2));
    EXPECT_EQ(bytes.substr(266, 5), Bytes("\x05\x00\x01\x00\x00", 5));
    EXPECT_EQ(bytes.substr(527), Bytes("\x04\x00\x00", 3));

    OVFILE* r = openStream(1, "items.bin", ACC_READ);
    _Read(r);
    EXPECT_EQ(r->iStatus, 0);
    EXPECT_EQ(next(r), "9:1");
    EXPECT_EQ(next(r), "end");
    _Read(r);
    EXPECT_EQ(next(r), "1:-2");
    EXPECT_EQ(next(r), "s:" + std::string(255, 'a'));
    EXPECT_EQ(next(r), "s:" + std::string(256, 'b'));
    // The count covers the whole record, including the three items already fetched, and leaves the
    // read position alone: the next fetch still gives the empty string.
    _TagCountItems(r);
    EXPECT_EQ(r->iItems, 4);
    EXPECT_EQ(next(r), "s:");
    EXPECT_EQ(next(r), "end");
    // A read at the end of the file leaves an empty record, so fetching from it gives "end" and
    // not an item of the previous one.
    _Read(r);
    EXPECT_EQ(r->iStatus, 1);
    EXPECT_EQ(r->iDataLen, 0);
    EXPECT_EQ(next(r), "end");
    t_Close(1);
}

TEST_F(ChannelTest, SequentialReaderFramesDamagedStreams) {
    struct Case {
        // Built with an explicit length, because the streams contain NUL bytes that would end a
        // plain C string early.
        Bytes stream;
        std::vector<std::vector<std::string>> records;  // items of each record read
        std::vector<int> status;                        // end-of-file status after each read
        const char* what;
    };
    // The two 07 bytes of the first case make one empty record, and reading picks up again at the
    // 04. A cut fixed value is dropped without an error, but a cut string is handed over and fails
    // when fetched. With length -1 the record stops after its five bytes, so the 09 that follows
    // starts a record of its own.
    const Case cases[] = {
        {Bytes("\x07\x07\x04\x01\x41\x00", 6), {{"end"}, {"s:A", "end"}, {"end"}}, {0, 0, 1}, "resynchronised"},
        {Bytes("\x09\x01\x00", 3), {{"end"}}, {1}, "a fixed value cut by the end of the file"},
        {Bytes("\x04\x05\x41\x42", 4), {{"error 1087 last 1087"}, {"end"}}, {1, 1}, "a string cut short"},
        {Bytes("\x05\xFF\xFF\xFF\xFF\x09\x01\x00\x00\x00\x00", 11),
         {{"error 1087 last 1087"}, {"9:1", "end"}},
         {0, 0},
         "a negative length ends the record"},
        {Bytes("\x05\xFF\xFF\xFF\x7F\x41\x42", 7), {{"error 1087 last 1087"}, {"end"}}, {1, 1}, "a huge length"},
        {Bytes("\x0D\x08\xFF", 3), {{"end"}, {"end"}}, {0, 1}, "invalid bytes only"},
        {Bytes("\x0C\x02\x00xy\x00", 6), {{"s:xy", "end"}}, {0}, "a 16-bit length"},
        {Bytes("", 0), {{"end"}}, {1}, "nothing"},
    };
    for (const auto& c : cases) {
        ovtest::WriteFile(kDisk + "damaged.bin", c.stream);
        OVFILE* r = openStream(2, "damaged.bin", ACC_READ);
        for (size_t i = 0; i < c.records.size(); ++i) {
            _Read(r);
            EXPECT_EQ(r->iStatus, c.status[i]) << c.what << " record " << i;
            // A length field may claim 2147483647 bytes when two follow. The record buffer must
            // not grow on the strength of that claim.
            EXPECT_LE(r->iRecLen, 1 << 20) << c.what;
            std::vector<std::string> got;
            for (size_t k = 0; k < c.records[i].size(); ++k) got.push_back(next(r));
            EXPECT_EQ(got, c.records[i]) << c.what << " record " << i;
        }
        t_Close(2);
    }
}

TEST_F(ChannelTest, LongStringItemArrivesWhole) {
    std::string text(5 << 20, 'x');
    // A letter that depends on the position, set every 4093 bytes, makes a lost, repeated or
    // shifted block show up in the comparison.
    for (size_t i = 0; i < text.size(); i += 4093) text[i] = char('a' + i % 26);
    int32_t n = int32_t(text.size());
    ovtest::WriteFile(kDisk + "long.bin", Bytes("\x05", 1) + Bytes(reinterpret_cast<char*>(&n), 4) + text + Bytes("\0", 1));
    OVFILE* r = openStream(3, "long.bin", ACC_READ);
    _Read(r);
    // One tag byte, four length bytes and the text are counted; the closing zero is not.
    EXPECT_EQ(r->iDataLen, 5 + n);
    EXPECT_EQ(next(r), "s:" + text);
    t_Close(3);
}

// Thousands of records of every kind of item and of many lengths, some longer than the stream's
// buffer and many across its edge, with bytes that are no item between some of them (each run
// of them read as an empty record): every record comes back item for item.
TEST_F(ChannelTest, RecordsAcrossTheStreamBufferComeWhole) {
    // The constant gives this test a number sequence of its own, which the same seed repeats.
    std::mt19937_64 rng(ovtest::Fuzz().seed ^ 0x5EC0);
    Bytes stream;
    std::vector<std::vector<std::string>> want;
    // Copies values in the byte order of the machine, which has to be little-endian to match the
    // stream format.
    auto put = [&](const void* p, size_t n) { stream.append(static_cast<const char*>(p), n); };
    for (int r = 0; r < 3000; ++r) {
        std::vector<std::string> items;
        int count = int(rng() % 6);
        // Before a record with items only: the end byte of an empty one would end the run.
        if (count > 0 && rng() % 25 == 0) {
            // Two such bytes or one make a single run, so one empty record is expected either way.
            stream += rng() % 2 ? "\x07\x08" : "\xFF";
            want.push_back({"end"});
        }
        for (int k = 0; k < count; ++k) {
            switch (rng() % 5) {
            case 0: {
                int16_t v = int16_t(rng());
                stream += char(TAG_INT16);
                put(&v, 2);
                items.push_back("1:" + std::to_string(v));
                break;
            }
            case 1: {
                int32_t v = int32_t(rng());
                stream += char(TAG_INT32);
                put(&v, 4);
                items.push_back("9:" + std::to_string(v));
                break;
            }
            case 2: {
                // At most 255, the largest length that the single length byte can hold.
                size_t n = rng() % 256;
                stream += char(TAG_STRING);
                stream += char(n);
                std::string t(n, char('a' + rng() % 26));
                stream += t;
                items.push_back("s:" + t);
                break;
            }
            case 3: {
                uint16_t n = uint16_t(rng() % 600);
                stream += char(TAG_WSTRING);
                put(&n, 2);
                std::string t(n, char('A' + rng() % 26));
                stream += t;
                items.push_back("s:" + t);
                break;
            }
            default: {
                // Lengths up to 8999 make these the items that reach furthest across the stream's
                // buffer.
                int32_t n = int32_t(rng() % 9000);
                stream += char(TAG_LSTRING);
                put(&n, 4);
                std::string t(size_t(n), char('0' + rng() % 10));
                stream += t;
                items.push_back("s:" + t);
                break;
            }
            }
        }
        // With count 0 this byte is the whole record, and it must still be read as one.
        stream += '\0';
        items.push_back("end");
        want.push_back(items);
    }
    ovtest::WriteFile(kDisk + "many.bin", stream);
    OVFILE* r = openStream(5, "many.bin", ACC_READ);
    for (size_t i = 0; i < want.size(); ++i) {
        _Read(r);
        // Stops at the first mismatch, since a reader that has lost its place would report every
        // later record as wrong.
        ASSERT_EQ(r->iStatus, 0) << "record " << i;
        std::vector<std::string> got;
        for (size_t k = 0; k < want[i].size(); ++k) got.push_back(next(r));
        ASSERT_EQ(got, want[i]) << "record " << i;
    }
    // One more read shows that the stream held no records beyond those expected.
    _Read(r);
    EXPECT_EQ(r->iStatus, 1);
    EXPECT_EQ(r->iDataLen, 0);
    t_Close(5);
}

TEST_F(ChannelTest, FixedRecordWriterChecksRoom) {
    // The buffer is longer than the record length set below, and its 0xEE filling shows any byte
    // written past that length.
    std::vector<unsigned char> buf(16, 0xEE);
    OVFILE f;
    f.pBuffer = f.pData = buf.data();
    f.iRecLen = 10;
    decimal64 one = DfpEncode(false, 1, 0);
    _TagPutDfp(&f, one);
    // A decimal takes a tag and 8 bytes, so one byte of the 10 is left. The second put must throw
    // and leave the position at 9, so that the record still ends after a whole item.
    EXPECT_EQ(f.iWritePos, 9);
    int code = 0;
    try {
        _TagPutDfp(&f, one);
    } catch (int e) {
        code = e;
    }
    EXPECT_EQ(code, E_TAGTRUNCATED);
    EXPECT_EQ(f.iLastError, E_TAGTRUNCATED);
    EXPECT_EQ(f.iWritePos, 9);
    _TagPutEnd(&f);
    EXPECT_EQ(buf[9], 0);
    EXPECT_EQ(buf[10], 0xEE);  // nothing past the record length

    // A string of 8 bytes fills 10 exactly; in 9 it does not fit.
    f.iWritePos = 0;
    _TagPutString(&f, "12345678", 8);
    EXPECT_EQ(f.iWritePos, 10);
    f.iWritePos = 0;
    f.iRecLen = 9;
    // The check comes before the position moves, so the writer can go on from 0 below without a
    // reset.
    EXPECT_THROW(_TagPutString(&f, "12345678", 8), int);
    EXPECT_EQ(f.iWritePos, 0);

    // 5 and "AB" in 16 bytes.
    f.iRecLen = 16;
    _TagPutInt32(&f, 5);
    _TagPutString(&f, "AB", 2);
    _TagPutEnd(&f);
    // The items take 5 + 4 bytes and the end fills the other 7 with zeros, over the old digit at
    // offset 9 and the 0xEE bytes after it.
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(buf.data()), 16), Bytes("\x09\x05\x00\x00\x00\x04\x02\x41\x42\0\0\0\0\0\0\0", 16));
    // The vector owns this storage, so the file block lets go of it before both go out of scope.
    f.pBuffer = f.pData = nullptr;
}

// Random records for the decoder, random streams for the reader: values, 1087, 1088 or the end
// of the file, and never a byte outside the buffers (the sanitizer watches).
TEST_F(ChannelTest, RandomRecordsAndStreams) {
    std::mt19937_64 rng(ovtest::Fuzz().seed ^ 0x7A66ED);
    // Runs for a tenth of the configured seconds, but for at least 200 inputs however short that
    // is.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(ovtest::Fuzz().seconds * 100));
    const unsigned char likely[] = {0, 1, 2, 3, 4, 5, 6, 9, 12, 7, 0xFF};
    int inputs = 0;
    while (std::chrono::steady_clock::now() < deadline || inputs < 200) {
        ++inputs;
        size_t n = rng() % 64;
        // Records are cut to their exact size on the heap, so a read past them is seen.
        std::vector<unsigned char> rec(n);
        // Two bytes in three come from the list of likely values. Evenly random bytes would mostly
        // be no tag at all and seldom get the decoder past the first item.
        for (auto& b : rec) b = rng() % 3 ? likely[rng() % sizeof likely] : static_cast<unsigned char>(rng());
        std::unique_ptr<unsigned char[]> exact(new unsigned char[n ? n : 1]);
        // An empty vector may give a null pointer, which memcpy must not receive even for zero
        // bytes.
        if (n) std::memcpy(exact.get(), rec.data(), n);
        TagCursor c;
        c.data = exact.get();
        c.length = n;
        // More rounds than the 63 bytes a record can have, yet bounded, so a cursor that fails to
        // advance cannot hang the test.
        for (int k = 0; k < 80; ++k) {
            TagValue v;
            try {
                if (!t_TagNext(c, v)) break;
            } catch (int code) {
                ASSERT_TRUE(code == E_TAGDAMAGED || code == E_TAGINVALID) << "input " << inputs;
                // An invalid tag also ends the record, so the loop calls once more on the ended
                // cursor. After damage it stops.
                if (code == E_TAGINVALID) ASSERT_TRUE(c.eor);
                else break;
            }
            // The position may equal the length, when everything is used up, but not exceed it.
            ASSERT_LE(c.pos, n);
        }
        // Counting starts from a fresh cursor because c has been used up. It is called outside a
        // try block, so it has to get through damaged records without throwing.
        TagCursor count;
        count.data = exact.get();
        count.length = n;
        t_TagCount(count);

        ovtest::WriteFile(kDisk + "fuzz.bin", Bytes(reinterpret_cast<char*>(rec.data()), n));
        OVFILE* r = openStream(4, "fuzz.bin", ACC_READ);
        // Each input is at most 63 bytes, so 70 reads are enough to reach the end of the file if
        // every read consumes something.
        for (int k = 0; k < 70 && r->iStatus == 0; ++k) {
            _Read(r);
            ASSERT_LE(r->iDataLen, r->iRecLen);
            for (int j = 0; j < 70; ++j) {
                // Fetching stops at the first error, as the rest of a damaged record cannot be
                // divided into items.
                std::string got = next(r);
                if (got == "end") break;
                if (got.rfind("error", 0) == 0) {
                    ASSERT_TRUE(got.find("1087") != std::string::npos || got.find("1088") != std::string::npos) << got;
                    break;
                }
            }
        }
        t_Close(4);
    }
}
