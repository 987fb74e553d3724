// The piece-at-a-time conversion of the channel string calls, with and without the processor's
// vectors, against the conversion of one character at a time.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/scr.h"
#include "core/convert.h"
#include "core/drivers/utf8stream.h"
#include "core/init.h"
#include "core/ovfile.h"
#include "core/textout.h"
#include "tests/support/sandbox.h"

using namespace ovrin;

namespace {

// What t_chrconvout and the UTF-8 encoder make of the text, one character after the other.
std::string oneByOne(OVFILE& f, const std::string& text) {
    std::string out;
    for (unsigned char b : text) {
        wchar_t c = t_chrconvout(&f, wchar_t(b));
        if (!(f.iFlags & CS_UTF8)) {
            out += char(c);
            continue;
        }
        unsigned char seq[6];
        size_t n = t_Utf8Encode(uint32_t(c), seq);
        out.append(reinterpret_cast<const char*>(seq), n);
    }
    return out;
}

}  // namespace

TEST(TextOut, PiecesConvertAsCharactersDoWithAndWithoutVectors) {
    // Texts of every length up to 200 around the 8- and 64-byte steps, mostly plain with special
    // bytes (127 and the upper half) in runs and alone, at every offset of a larger buffer.
    std::mt19937 rng(5);
    std::vector<std::string> texts;
    for (size_t len = 0; len <= 200; ++len)
        for (int density : {0, 3, 50, 100}) {
            std::string t;
            for (size_t i = 0; i < len; ++i) {
                bool special = int(rng() % 100) < density;
                t += special ? char(0x7F + rng() % 129) : char(1 + rng() % 126);
            }
            texts.push_back(t);
        }
    Ovrin->iCharSet = CS_OVRIN;
    for (int program : {int(CS_OVRIN), int(CS_GEMLO)}) {
        Ovrin->iCharSet = program;
        for (int set : {int(CS_UTF8), int(CS_LT9), int(CS_WIN), int(CS_CP850)}) {
            OVFILE f;
            f.iFlags = FL_NL_LF;
            f.SetCharSet(set, set);
            const CTextTable& t = t_TextTable(&f);
            EXPECT_EQ(t.longest, set == CS_UTF8 ? 3u : 1u);
            for (size_t k = 0; k < texts.size(); ++k) {
                const std::string& text = texts[k];
                const std::string want = oneByOne(f, text);
                const auto* src = reinterpret_cast<const unsigned char*>(text.data());
                for (bool vectors : {true, false}) {
                    // Guard bytes after the room the conversion was promised stay as they were.
                    const size_t room = t.Room(text.size()), at = k % 13;
                    std::vector<unsigned char> buf(at + room + 16, 0xA5);
                    size_t n = t_ConvertText(t, src, text.size(), buf.data() + at, vectors);
                    ASSERT_EQ(std::string(reinterpret_cast<const char*>(buf.data() + at), n), want)
                        << std::hex << program << " " << set << " vectors " << vectors << " length " << std::dec
                        << text.size();
                    for (size_t i = 0; i < at; ++i) ASSERT_EQ(buf[i], 0xA5);
                    for (size_t i = at + room; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xA5);
                }
            }
        }
    }
    Ovrin->iCharSet = CS_OVRIN;
}
