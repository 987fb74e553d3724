// The record repair on byte strings, through rowmend's own procedure in a program of the decimal
// build: which damaged string lengths it puts back, which it leaves, where its walk goes on and
// where it stops.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "utils/rowmend/tests/rowmend.h"

using namespace rowmend;

namespace {

struct Case {
    const char* what;
    std::string name;
    std::string in;
    int result;
    std::string out;          // the bytes afterwards
    bool corrupted = false;   // "Corrupted record " and the name was printed
};

}  // namespace

TEST(FixRecord, Cases) {
    ASSERT_TRUE(kit::FreshDisk());
    const std::string a128(128, 'a'), b100(100, 'b'), b231(231, 'b'), t300(300, 't');
    // A damaged length runs the decoding into the following items; the bytes after the
    // integer are the text of a further string.
    const std::string damaged4 = Str4(a128, 231) + Int16(5) + Str4(b100) + kEnd;
    const std::string mended4 = Str4(a128, 128) + Int16(5) + Str4(b100) + kEnd;
    const std::vector<Case> cases = {
        {"tag-4 length 231 before an integer, walked on to the end item: a second damaged string after "
         "the integer is mended too, and a stray byte in the fill after the end item is never reached",
         "K4", Fill(Str4(a128, 231) + Int16(7) + Str4(a128, 231) + Int16(8) + kEnd + "\x07", 300), -1,
         Fill(Str4(a128, 128) + Int16(7) + Str4(a128, 128) + Int16(8) + kEnd + "\x07", 300)},
        {"the damaged tag-4 string in a record of its own length", "K4", Fill(damaged4, 256), -1, Fill(mended4, 256)},
        {"the same string as the last item: the byte 128 on is the end item, no tag", "K5",
         Fill(Str4(a128, 231) + kEnd, 300), 0, Fill(Str4(a128, 231) + kEnd, 300)},
        {"a true length of 231 before another tag-4 item", "K6", Fill(Str4(b231) + Str4("xyz") + kEnd, 300), 0,
         Fill(Str4(b231) + Str4("xyz") + kEnd, 300)},
        {"tag-5 length 231, 0, 0, 0 before an integer", "7", Fill(Str5(a128, 231) + Int16(1) + kEnd, 200), -1,
         Fill(Str5(a128, 128) + Int16(1) + kEnd, 200)},
        {"a correct 300-byte tag-5 string: the walk goes on after its 300 bytes and meets tag 7", "K8",
         Fill(Str5(t300) + "\x07" + kEnd, 320), 0, Fill(Str5(t300) + "\x07" + kEnd, 320), true},
        {"tag 7 first", "K9", Fill("\x07" + Int16(1) + kEnd, 40), 0, Fill("\x07" + Int16(1) + kEnd, 40), true},
        {"what was mended before an undefined tag stays mended", "K10",
         Fill(Str5(a128, 231) + Int16(1) + "\x07" + kEnd, 200), -1, Fill(Str5(a128, 128) + Int16(1) + "\x07" + kEnd, 200),
         true},
        {"numbers of every width and a tag-12 string are stepped over", "K11",
         Fill(Bytes({9, 1, 2, 3, 4, 2, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0x31, 6, 0, 0, 0, 0, 0, 0, 0xf0,
                     0x3f, 12, 3, 0, 'x', 'y', 'z'}) +
                  Str4(a128, 231) + Int16(2) + kEnd,
              240),
         -1,
         Fill(Bytes({9, 1, 2, 3, 4, 2, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0x31, 6, 0, 0, 0, 0, 0, 0, 0xf0,
                     0x3f, 12, 3, 0, 'x', 'y', 'z'}) +
                  Str4(a128, 128) + Int16(2) + kEnd,
              240)},
        // Lengths that point far past the record end the walk there: no read outside, no hang.
        {"a tag-5 length of 0xFFFFFFFF", "K12", Fill(Str5("abc", 0xFFFFFFFFu) + Int16(1) + kEnd, 60), 0,
         Fill(Str5("abc", 0xFFFFFFFFu) + Int16(1) + kEnd, 60)},
        {"a tag-5 length of 0xE7E7E7E7: the length becomes the distance to the next tag, with no byte of "
         "128 to put back",
         "K13", Fill(Str5("abc", 0xE7E7E7E7u) + Int16(1) + kEnd, 60), 0,
         Fill(Str5("abc", 0xE7E7E7E7u) + Int16(1) + kEnd, 60)},
        {"a tag-5 length of 0xE7E7E7E7 in an unfilled record", "K14", Str5("abc", 0xE7E7E7E7u), 0,
         Str5("abc", 0xE7E7E7E7u)},
        {"a tag-12 length past the record", "K15", Fill(Bytes({12, 0xff, 0xff}) + "abc", 20), 0,
         Fill(Bytes({12, 0xff, 0xff}) + "abc", 20)},
        {"a record of the end item only", "K16", Fill(kEnd, 30), 0, Fill(kEnd, 30)},
        {"an empty record", "K17", "", 0, ""},
        // Past its end a record reads as 0 and counts as a tag: a short record's 231 is put back.
        {"a tag-4 length 231 whose place 128 on lies past the record", "K18", Str4("abc", 231), -1,
         Str4("abc", 128)},
        {"a tag-4 length cut off by the record's end", "K19", Bytes({1, 0, 0, 4}), 0, Bytes({1, 0, 0, 4})},
    };
    std::string lines;
    for (const Case& c : cases) lines += c.name + "\t" + Hex(c.in) + "\n";
    ovtest::WriteFile("/tmp/fixrecord.cases", lines);
    const kit::Result r = Kit({"FIX", "/tmp/fixrecord.cases"});
    ASSERT_EQ(r.code(), 0) << kit::Failure(r);
    std::string want;
    for (const Case& c : cases) {
        if (c.corrupted) want += "Corrupted record " + c.name + "\n";
        want += std::to_string(c.result) + " " + Hex(c.out) + "\n";
    }
    // Compared case by case, so a failure names its case.
    size_t at = 0, wantAt = 0;
    for (const Case& c : cases) {
        const size_t count = c.corrupted ? 2 : 1;
        auto take = [count](const std::string& s, size_t& from) {
            size_t end = from;
            for (size_t i = 0; i < count && end != std::string::npos; ++i) {
                end = s.find('\n', end);
                if (end != std::string::npos) ++end;
            }
            const std::string part = s.substr(from, end == std::string::npos ? std::string::npos : end - from);
            from = end == std::string::npos ? s.size() : end;
            return part;
        };
        EXPECT_EQ(take(r.out, at), take(want, wantAt)) << c.what;
    }
    EXPECT_EQ(at, r.out.size()) << r.out.substr(at);
}
