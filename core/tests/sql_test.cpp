// The SQL table helpers: statement escaping, the stored password's Base64 and AES decoding
// (against values made by the openssl command, as an installation makes them), the key file,
// and the table description files.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/drivers/sql.h"
#include "core/tests/channel_fixture.h"

using namespace ovrin;

namespace {

std::string str(CBString const& s) { return std::string(s.data(), s.size()); }

// The decoder hands over a malloc'd buffer and reports its length in n, so the copy uses n and
// keeps zero bytes. One more byte past the n decoded ones must be 0, which lets callers also read
// the result as a C string.
std::string b64(std::string const& text) {
    size_t n = 0;
    unsigned char* p = b64_decode_ex(text.data(), text.size(), &n);
    EXPECT_NE(p, nullptr);
    std::string out(reinterpret_cast<char*>(p), n);
    EXPECT_EQ(p[n], 0);
    std::free(p);
    return out;
}

// What an installation stores in b_sqlpass: openssl's Base64 of the password encrypted under
// the first 32 bytes of the key text.
std::string storedPassword(std::string const& password, std::string const& key) {
    std::string hex;
    char h[3];
    // The key must hold at least 32 characters. Each byte becomes two hex digits, '0' giving "30",
    // so -K gets the 64 digits of a 256-bit key. The cast to unsigned char stops a byte above 0x7F
    // from being sign-extended into more digits than h can hold.
    for (int i = 0; i < 32; ++i) {
        std::snprintf(h, sizeof h, "%02x", static_cast<unsigned char>(key[size_t(i)]));
        hex += h;
    }
    // The password stands between single quotes for the shell, so a test password may contain
    // double quotes but no single quote. printf '%s' adds no newline that would be encrypted too,
    // and -A keeps the Base64 on one line, since the decoder stops at a character outside its
    // alphabet.
    std::string cmd = "printf '%s' '" + password + "' | openssl enc -aes-256-cbc -nosalt -K " + hex +
                      " -iv 00000000000000000000000000000000 -base64 -A";
    FILE* fp = ::popen(cmd.c_str(), "r");
    EXPECT_NE(fp, nullptr);
    std::string out;
    char buf[256];
    size_t n;
    while (fp && (n = std::fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
    // pclose gives the exit status of the pipeline, which is that of openssl, so a missing or
    // failing openssl shows up here.
    if (fp) {
        EXPECT_EQ(::pclose(fp), 0);
    }
    return out;
}

std::string decodePassword(std::string const& stored, std::string const& key) {
    size_t n = 0;
    unsigned char* bytes = b64_decode_ex(stored.data(), stored.size(), &n);
    // The key goes in as a bare pointer without a length, so the caller must supply the full key
    // bytes. str copies the plain text before the decoded bytes are freed.
    std::string plain = str(CSql::aes_decode(bytes, int(n), reinterpret_cast<unsigned char const*>(key.data())));
    std::free(bytes);
    return plain;
}

// 64 characters, of which the first 32, up to 'v', are the part storedPassword encrypts under.
const std::string kKey = "0123456789abcdefghijklmnopqrstuvWXYZ0123456789abcdefghijklmnopqr";

TEST(SqlQuote, EverySpecialByte) {
    struct Case {
        std::string in, out;
    };
    // The zero byte case needs an explicit length, because a plain literal would end at "a". The
    // LIKE wildcards % and _ and bytes from 0x80 up must pass through unchanged.
    const Case cases[] = {
        {"O'Neil\\", "O\\'Neil\\\\"},
        {std::string("a\0b", 3), "a\\0b"},
        {"\b\t\n\r\x1A", "\\b\\t\\n\\r\\Z"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"plain 123 %_", "plain 123 %_"},
        {"\x80\xE9\xFF", "\x80\xE9\xFF"},
        {"", ""},
    };
    for (Case const& c : cases) EXPECT_EQ(str(CSql::Quote(c.in.data(), int(c.in.size()))), c.out) << c.in;
    // Exactly the bytes given, whatever follows them.
    EXPECT_EQ(str(CSql::Quote("ab'cd", 2)), "ab");
}

TEST(SqlPassword, Base64) {
    struct Case {
        std::string in, out;
    };
    // Four characters carry three bytes. In "SGVsbG8" the last three hold 18 bits, so two whole
    // bytes come out and two bits are dropped.
    const Case cases[] = {
        {"SGVsbG8sIHdvcmxk", "Hello, world"},
        {"SGVsbG8=", "Hello"},
        {"SGVsbA==", "Hell"},
        {"SGVsbG8", "Hello"},       // an incomplete group gives the bytes it holds
        {"SGVsb", "Hel"},           // one character holds no byte
        {"SGVs=bG8", "Hel"},        // '=' ends the text
        {"SG Vsb", "H"},            // so does a character outside the alphabet
        {"+/+/", "\xFB\xFF\xBF"},
        {"", ""},
    };
    for (Case const& c : cases) EXPECT_EQ(b64(c.in), c.out) << c.in;
    // This variant reports no length, so the string comparison relies on the terminating zero.
    unsigned char* p = b64_decode("QUJD", 4);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(p), "ABC");
    std::free(p);
}

TEST(SqlPassword, AesOfTheStoredForm) {
    // The lengths cover a part block, a full block and several blocks. Sixteen characters encrypt
    // to 32 bytes, because padding is always added.
    for (std::string pw : {"s3cret", "exactly sixteen!", "a longer password, \"quoted\", of more than two blocks"}) {
        std::string stored = storedPassword(pw, kKey);
        ASSERT_FALSE(stored.empty());
        EXPECT_EQ(decodePassword(stored, kKey), pw);
    }
    std::string stored = storedPassword("s3cret", kKey);
    // Another key, or a damaged text, decrypts to nothing (the padding does not check out).
    std::string other = kKey;
    // The changed character must lie within the first 32, or the encryption key would stay the
    // same.
    other[0] = 'X';
    EXPECT_EQ(decodePassword(stored, other), "");
    // Six characters less leave 18 of 24, which decode to 13 bytes, not a whole 16-byte block.
    EXPECT_EQ(decodePassword(stored.substr(0, stored.size() - 6), kKey), "");
    EXPECT_EQ(decodePassword("", kKey), "");
    EXPECT_EQ(str(CSql::aes_decode(nullptr, 16, reinterpret_cast<unsigned char const*>(kKey.data()))), "");
}

TEST(SqlPassword, KeyFile) {
    ::setenv("b_sqlkeyfile", "/tmp/sqlkey", 1);
    CBString key, msg;
    ovtest::WriteFile("/tmp/sqlkey", kKey + "\nsecond line\n", 0640);
    EXPECT_EQ(CSql::SqlKey(key, msg), 0);
    EXPECT_EQ(str(key), kKey);

    struct Case {
        const char* content;
    };
    // The third file is longer than 64 bytes, but its first line has only five, so the length must
    // be judged on that line alone.
    const Case bad[] = {{"0123456789"}, {""}, {"short\nline that would be long enough to make sixty four chars xxxxx\n"}};
    for (Case const& c : bad) {
        ovtest::WriteFile("/tmp/sqlkey", c.content, 0640);
        errno = 0;
        EXPECT_EQ(CSql::SqlKey(key, msg), 1045) << c.content;
        EXPECT_EQ(errno, 1045);
        // The key was filled by the successful call above, so this shows that a failure clears it.
        EXPECT_TRUE(key.empty());
        EXPECT_NE(str(msg).find("/tmp/sqlkey"), std::string::npos) << str(msg);
        // The message may name the file but must not quote its content; the first bad file begins
        // with these digits.
        EXPECT_EQ(str(msg).find("0123"), std::string::npos) << str(msg);
    }
    ::unlink("/tmp/sqlkey");
    EXPECT_EQ(CSql::SqlKey(key, msg), 1045);
    EXPECT_NE(str(msg).find("/tmp/sqlkey"), std::string::npos);

    ::unsetenv("b_sqlkeyfile");
    // With the variable unset the default path is tried, so this expects no usable key there on
    // the test machine.
    EXPECT_EQ(CSql::SqlKey(key, msg), 1045);
    EXPECT_NE(str(msg).find(kSqlKeyFile), std::string::npos);
}

class CaddieTest : public chtest::ChannelTest {};

TEST_F(CaddieTest, DescriptionLines) {
    struct Case {
        const char* line;
        int result;
        char org;
        uint32_t key, rec;
        const char *column, *format;
    };
    // Empty fields are skipped, the letter keeps its case and the final newline is optional. A
    // line with too few fields gives 1034, while an unknown letter or an empty first line gives 2.
    const Case cases[] = {
        {"I,10,200,Key,ss\n", 0, 'I', 10, 200, "Key", "ss"},
        {"d,0,24,num,lsid\n", 0, 'd', 0, 24, "num", "lsid"},
        {"I,,10,,200,Key,ss\n", 0, 'I', 10, 200, "Key", "ss"},
        {",,D,5,80,Key,ls", 0, 'D', 5, 80, "Key", "ls"},
        {"I,10,200,Key\n", 1034, 0, 0, 0, "", ""},
        {"X,10,200,Key,ss\n", 2, 0, 0, 0, "", ""},
        {"", 2, 0, 0, 0, "", ""},
        {"\nI,10,200,Key,ss\n", 2, 0, 0, 0, "", ""},
    };
    for (Case const& c : cases) {
        ovtest::WriteFile(chtest::kDisk + "tab.dat.cad", c.line);
        // A new object for each line, so the fields checked after a failure are not left over from
        // an earlier case.
        CCaddie cad;
        errno = 0;
        EXPECT_EQ(cad.Open((chtest::kDisk + "tab.dat").c_str(), "r"), c.result) << c.line;
        EXPECT_EQ(errno, c.result == 2 ? ENOENT : c.result) << c.line;
        EXPECT_EQ(cad.cOrg, c.org) << c.line;
        EXPECT_EQ(cad.iKeyLen, c.key) << c.line;
        EXPECT_EQ(cad.iRecLen, c.rec) << c.line;
        EXPECT_EQ(str(cad.sKeyColumn), c.column) << c.line;
        EXPECT_EQ(str(cad.sFormat), c.format) << c.line;
    }
    // Only the first 4095 characters of the line count.
    ovtest::WriteFile(chtest::kDisk + "tab.dat.cad", "I,10,200,Key," + std::string(4082, 's') + "xyz\n");
    CCaddie cad;
    EXPECT_EQ(cad.Open((chtest::kDisk + "tab.dat").c_str(), "r"), 0);
    // The prefix "I,10,200,Key," takes 13 characters, and 13 + 4082 = 4095, so "xyz" is cut off.
    EXPECT_EQ(cad.sFormat.size(), 4082u);

    // Without a description the name is no SQL table.
    ::unlink((chtest::kDisk + "tab.dat.cad").c_str());
    errno = 0;
    EXPECT_EQ(cad.Open((chtest::kDisk + "tab.dat").c_str(), "r"), 2);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(CaddieTest, SchemaAndTableFromTheName) {
    CCaddie own;
    // Opening for writing succeeds although this test writes no description file.
    EXPECT_EQ(own.Open((chtest::kDisk + "name.typ").c_str(), "w"), 0);
    EXPECT_EQ(str(own.sSchema), str(Ovrin->sMaster));
    EXPECT_EQ(str(own.sTable), "/name.typ:s");  // the whole system-form name
    EXPECT_EQ(str(own.sPath), chtest::kDisk + "name.typ");

    ovtest::MakeDirs("/home/ghost/disks/a");
    CCaddie other;
    EXPECT_EQ(other.Open("/home/ghost/disks/a/name.typ", "w"), 0);
    EXPECT_EQ(str(other.sSchema), "ghost");
    // The schema comes from the directory under /home, and the subdirectory a of disks follows the
    // name after a colon.
    EXPECT_EQ(str(other.sTable), "name.typ:a");
    EXPECT_EQ(str(other.sPath), "/home/ghost/disks/a/name.typ");
}

}  // namespace
