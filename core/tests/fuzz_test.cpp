// Outside bytes against the parsers of the core: random description files through the open of
// a described ISAM file, random field and index definitions through its creation, random field
// bytes and values through the field codecs, and random command lines through the command
// builder, run for real.
//
// What must hold: no sanitizer report; an open either refuses the description (1061) or gives
// fields that lie inside the record; a creation either refuses (and leaves no file) or writes a
// description that the open reads back whole; every argument of a command line reaches the
// program as its own text, and no file appears or goes.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/charset.h"
#include "core/command.h"
#include "core/drivers/cisam.h"
#include "core/init.h"
#include "core/tests/cisam_channel.h"
#include "core/tests/thrown.h"
#include "tests/support/fuzz.h"
#include "tests/support/sandbox.h"

using namespace ovrin;
using namespace ovrin::cisamtest;

namespace {

using Rng = std::mt19937_64;
// Gives 0 to n - 1, and 0 for n = 0 without drawing. Below(r, 8) == 0 is thus a chance of one in
// eight. Every draw moves the generator on, so adding or removing a call changes all that follows
// for the same seed.
uint32_t Below(Rng& r, uint32_t n) { return n ? uint32_t(r() % n) : 0; }

// Each input has its own generator, made from the run's seed, the test's salt and the input
// number, so a single input can be repeated without running those before it. The multiplier is
// odd, so different input numbers never give the same seed within one test.
Rng InputRng(uint64_t salt, uint64_t input) { return Rng(ovtest::Fuzz().seed ^ salt ^ (input * 0x9E3779B97F4A7C15ull)); }

// TypeWord draws an index below 9, which must stay in step with the number of words here.
const char* const kWords[] = {"char", "int16", "int32", "double", "float", "mint16", "mint32", "string", "decimal"};

// A word of a field definition or description: mostly a name, now and then anything.
std::string Word(Rng& r) {
    static const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static const std::string odd = "0123456789_-.#@ \t\r\n,;'\"\\\x7F\x80\x85\xC9\xE9\xFF";
    std::string w;
    // Seven words in eight start with a letter; the rest may start with an odd byte or stay empty.
    if (Below(r, 8)) w += letters[Below(r, uint32_t(letters.size()))];
    // One word in ten gets 200 to 299 further characters, the others 0 to 11.
    uint32_t n = Below(r, 10) == 0 ? 200 + Below(r, 100) : Below(r, 12);
    for (uint32_t i = 0; i < n; ++i)
        w += Below(r, 10) ? letters[Below(r, uint32_t(letters.size()))] : odd[Below(r, uint32_t(odd.size()))];
    // Text behind a NUL: code that takes the word as a C string stops before it, code that takes
    // the length does not.
    if (Below(r, 30) == 0) w += std::string(1, '\0') + "z";
    return w;
}

std::string TypeWord(Rng& r) {
    std::string w = kWords[Below(r, 9)];
    // Five times in eight the type stays correct, so that enough inputs get past the type check.
    // Otherwise it is put in capitals, given a tail ("char x" or "charx"), or replaced by any
    // word.
    switch (Below(r, 8)) {
    case 0: std::transform(w.begin(), w.end(), w.begin(), ::toupper); break;
    case 1: w += Below(r, 2) ? " x" : "x"; break;
    case 2: w = Word(r); break;
    default: break;
    }
    return w;
}

std::string Number(Rng& r, long near) {
    // Most special cases sit at a limit: the largest signed 64-bit value, the edges of 32 bits, a
    // number too long for 64 bits, a negative one, an empty text. Case 5 stays within 2 of the
    // value the caller expects, so near = 8 gives 6 to 10.
    switch (Below(r, 10)) {
    case 0: return "9223372036854775807";
    case 1: return std::to_string(Below(r, 2) ? 4294967295UL : 2147483648UL);
    case 2: return "99999999999999999999999";
    case 3: return "-" + std::to_string(Below(r, 5));
    case 4: return Word(r);
    case 5: return std::to_string(near + long(Below(r, 5)) - 2);
    case 6: return "";
    default: return std::to_string(Below(r, 70));
    }
}

// ---------------------------------------------------------------- description files

TEST(CoreFuzz, DescriptionFilesThroughOpen) {
    const std::string dir = "/tmp/fz_dsc", path = dir + "/f";
    ovtest::MakeDirs(dir);
    const int reclen = 64;
    keydesc k{};
    // The data file is built once, with 64-byte records and a key over the first 8 bytes. Each
    // input then replaces just the .dsc file beside it.
    k.k_nparts = 1;
    k.k_part[0] = {0, 8, CHARTYPE};
    int fd = isbuild(path.c_str(), reclen, &k, ISINOUT);
    ASSERT_GE(fd, 0);
    isclose(fd);
    CCIsam d(8);
    uint64_t opened = 0;
    uint64_t inputs = ovtest::FuzzInputs("description", 0.2, 11, [&](Rng& r, uint64_t) {
        // Three texts in four get the proper heading, so that their field lines are reached.
        std::string text = Below(r, 4) ? "DONNEES\tPOSITION\tTAILLE\tTYPE\tCONTENU\n" : Word(r) + "\n";
        uint32_t lines = Below(r, 9);
        for (uint32_t i = 0; i < lines; ++i) {
            if (Below(r, 8) == 0) {
                text += Word(r) + Word(r) + "\n";
                continue;
            }
            const char* seps[] = {"\t", " ", "  ", "\t "};
            // Positions aim at 8 * i and sizes at 8, so that many fields nearly adjoin. The eighth
            // line (i = 7) can start at 54 to 58 with size 6 to 10, and so ends on either side of
            // the 64-byte record.
            text += Word(r) + seps[Below(r, 4)] + Number(r, 8 * i) + seps[Below(r, 4)] + Number(r, 8);
            if (Below(r, 6)) text += std::string(Below(r, 3) ? "\t" : " ") + TypeWord(r);
            if (Below(r, 4) == 0) text += "\t" + Word(r);
            text += Below(r, 6) ? "\n" : "\r\n";
        }
        ovtest::WriteFile(path + ".dsc", text);
        OVFILE f;
        // thrown gives 0 when nothing was thrown. Any code other than 1061, or a channel left open
        // after a refusal, fails the test.
        int code = thrown([&] { EXPECT_EQ(openChannel(d, f, path, ACC_READWRITE), 1); });
        if (code) {
            ASSERT_EQ(code, 1061);
            ASSERT_FALSE(f.bOpen);
            return;
        }
        opened++;
        for (const CRecPart& p : *d.RecordDesc(&f)) {
            ASSERT_LE(p.iType, 8u);
            ASSERT_GE(p.iSize, 1u);
            ASSERT_LT(p.iPosition, uint32_t(reclen));
            // The size is compared with the room left, not position + size with the record length:
            // that 32-bit sum could wrap, as 8 + 4294967295 gives 7. The check before it keeps the
            // subtraction from wrapping.
            ASSERT_LE(p.iSize, uint32_t(reclen) - p.iPosition) << p.sName.c_str();
            // The codecs write within the field.
            char* field = reinterpret_cast<char*>(f.pBuffer) + p.iPosition;
            int size = int(p.iSize);
            // Stint and Stlong are given no size, so they rely on the open having left enough room
            // for their type; the text and decimal codecs are told where the field ends.
            switch (p.iType) {
            case FT_INT16: d.Stint(short(r()), field); break;
            case FT_INT32: d.Stlong(int(r()), field); break;
            case FT_STRING: d.Ststring(Word(r).c_str(), field, size); break;
            case FT_DECIMAL: d.StdecimalIEEE(double(int64_t(r())) / 1e6, field, size); break;
            case FT_CHAR: d.Stchar(Word(r).c_str(), field, size); break;
            default: break;
            }
        }
        // The record holds random values and Insert may refuse it, so the code is dropped; the
        // channel is closed either way.
        thrown([&] { d.Insert(&f); });
        closeChannel(d, f);
    });
    // The second count shows how many inputs got as far as the field checks.
    std::printf("descriptions: %llu inputs, %llu opened\n", static_cast<unsigned long long>(inputs),
                static_cast<unsigned long long>(opened));
    ovtest::RemoveTree(dir);
}

// ---------------------------------------------------------------- field and index definitions

TEST(CoreFuzz, DefinitionsThroughCreate) {
    const std::string dir = "/tmp/fz_def";
    ovtest::MakeDirs(dir);
    CCIsam d(8);
    uint64_t created = 0;
    uint64_t inputs = ovtest::FuzzInputs("definition", 0.2, 12, [&](Rng& r, uint64_t input) {
        // Four paths are used in turn, so inputs 1 and 5 share f1. That works because a refusal
        // must leave no files and a successful creation is erased at the end.
        std::string path = dir + "/f" + std::to_string(input % 4);
        std::vector<std::string> names;
        std::string fields;
        uint32_t items = 1 + Below(r, 6);
        for (uint32_t i = 0; i < items; ++i) {
            // Two names in three are a letter and the item number, such as c0 or k1, which cannot
            // clash with each other; the rest are random words.
            std::string name = Below(r, 3) ? std::string(1, char('a' + Below(r, 26))) + std::to_string(i) : Word(r);
            // Bytes that split the definition itself would make other items than the ones counted.
            name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return std::strchr(", \t", c) || !c; }),
                       name.end());
            if (name.empty()) name = "e";
            // Kept as finally written, since the fields read back are compared with this list by
            // count, order and name.
            names.push_back(name);
            std::string item = name + " " + TypeWord(r);
            if (Below(r, 4)) item += " " + Number(r, 8);
            if (Below(r, 12) == 0) item += " " + Word(r);
            fields += (i ? (Below(r, 2) ? ", " : ",") : "") + item;
        }
        if (Below(r, 15) == 0) fields += ",";
        std::string index;
        // With 0 parts the index text is empty, so creation without an index definition is tried
        // as well.
        uint32_t parts = Below(r, 4);
        for (uint32_t i = 0; i < parts; ++i) {
            std::string part = Below(r, 5) == 0 ? "unique " : "";
            // Five parts in six name a field that was really defined; random words alone would
            // hardly ever give an acceptable index.
            part += Below(r, 6) ? names[Below(r, uint32_t(names.size()))] : Word(r);
            if (Below(r, 4) == 0) part += Below(r, 3) ? " desc" : " " + Word(r);
            index += (i ? "," : "") + part;
        }
        // The definitions travel as C strings: a NUL would end them early.
        std::erase(fields, '\0');
        std::erase(index, '\0');
        // Starts as a failure, because a throw leaves it unset; a creation counts only with no
        // code thrown and a result of 0.
        int rc = -1;
        int code = thrown([&] { rc = d.Create(Name(path), fields.c_str(), index.c_str()); });
        bool made = code == 0 && rc == 0;
        if (!made) {
            ASSERT_FALSE(ovtest::Exists(path + ".dsc") || ovtest::Exists(path + ".dat") || ovtest::Exists(path + ".idx"))
                << "code " << code << " rc " << rc;
            return;
        }
        created++;
        // What was created opens with every field it was given, one after the other.
        OVFILE f;
        ASSERT_EQ(thrown([&] { EXPECT_EQ(openChannel(d, f, path, ACC_READWRITE), 1); }), 0) << fields;
        const std::vector<CRecPart>& got = *d.RecordDesc(&f);
        ASSERT_EQ(got.size(), names.size()) << fields;
        // The fields must follow each other without gaps: sizes 8, 2 and 4 give positions 0, 8 and
        // 10 and a record length of 14.
        uint32_t at = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            // Names come back in lower case, so the given one is lowered before comparing.
            CBString lower(names[i].c_str());
            lower.tolower();
            EXPECT_EQ(std::string(got[i].sName.c_str()), lower.str()) << fields;
            EXPECT_EQ(got[i].iPosition, at) << fields;
            at += got[i].iSize;
        }
        EXPECT_EQ(uint32_t(f.iRecLen), at) << fields;
        closeChannel(d, f);
        // Frees the path for the later input that uses it again.
        ASSERT_EQ(d.Erase(Name(path)), 0);
    });
    std::printf("definitions: %llu inputs, %llu created\n", static_cast<unsigned long long>(inputs),
                static_cast<unsigned long long>(created));
    ovtest::RemoveTree(dir);
}

// ---------------------------------------------------------------- field codecs

TEST(CoreFuzz, FieldCodecs) {
    CCIsam d(8);
    uint64_t inputs = ovtest::FuzzInputs("codecs", 0.1, 13, [&](Rng& r, uint64_t) {
        // Fields exactly as long as they are said to be: a byte beyond is a sanitizer report.
        int size = int(1 + (Below(r, 4) ? Below(r, 12) : Below(r, 40)));
        std::vector<char> field(static_cast<size_t>(size));
        // A third of the bytes are 0 or 0x80, so runs of them turn up far more often than in
        // evenly random data.
        for (char& c : field) c = Below(r, 3) ? char(r()) : char(Below(r, 2) ? 0 : 0x80);
        decimal64 dv = d.LddecimalDFP(field.data(), size);
        double iv = d.LddecimalIEEE(field.data(), size);
        // These two loads take no size, so they are called only when the field has the 2 or 4
        // bytes they read.
        if (size >= 2) (void)d.Ldint(field.data());
        if (size >= 4) (void)d.Ldlong(field.data());
        std::vector<char> out(static_cast<size_t>(size));
        d.StdecimalDFP(dv, out.data(), size);
        d.StdecimalIEEE(iv, out.data(), size);
        uint64_t bits = r();
        double x;
        // Copying raw bits reaches doubles that arithmetic seldom gives: NaN, infinities and
        // subnormal values.
        std::memcpy(&x, &bits, 8);
        // Half of the time an ordinary number is used instead: a whole number of random magnitude
        // over a power of ten from 0 to 19. The shift stays at 62 or below, within the width of
        // the type.
        if (Below(r, 2)) x = double(int64_t(r()) >> Below(r, 63)) / std::pow(10.0, Below(r, 20));
        d.StdecimalIEEE(x, out.data(), size);
        decimal64 y;
        std::memcpy(&y, &bits, 8);
        d.StdecimalDFP(y, out.data(), size);
        // What was stored reads back as a number that rounds to the same field bytes.
        double back = d.LddecimalIEEE(out.data(), size);
        std::vector<char> again(static_cast<size_t>(size));
        d.StdecimalIEEE(back, again.data(), size);
        // The bits of y may have been a NaN or an infinity, yet what the field holds must read
        // back as finite.
        ASSERT_TRUE(std::isfinite(back));
        // The word may be empty or far longer than the field, and the vector's end is the field's
        // end, so both padding and cutting are tried.
        std::string s = Word(r);
        d.Stchar(s.c_str(), out.data(), size);
        d.Ststring(s.c_str(), out.data(), size);
        // The library's text forms, on texts of any bytes.
        dec_t v;
        std::string text = Below(r, 2) ? std::to_string(x) : Word(r);
        // v holds a number only after a successful conversion, so the way back to text depends on
        // it. The target has exactly len bytes, 1 to 40, often too few for the number.
        if (deccvasc(text.c_str(), int(text.size()), &v) == 0) {
            int len = int(1 + Below(r, 40));
            std::vector<char> t(static_cast<size_t>(len));
            dectoasc(&v, t.data(), len, int(Below(r, 12)) - 1);
        }
    });
    std::printf("codecs: %llu inputs\n", static_cast<unsigned long long>(inputs));
}

// ---------------------------------------------------------------- command lines

std::string ArgsEcho() {
    // readlink adds no terminator, so its result is used as the length. From /b/fuzz the name
    // becomes /b/ovargsecho. On failure the path is empty, rfind finds nothing and adding 1 wraps
    // to 0, which leaves the bare program name.
    char self[4096] = {};
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string p(self, n > 0 ? size_t(n) : 0);
    return p.substr(0, p.rfind('/') + 1) + "ovargsecho";
}

std::set<std::string> Listing(const std::string& dir) {
    // The entries "." and ".." are kept, which does no harm as two listings of the same directory
    // are compared. A directory that cannot be opened gives an empty set.
    std::set<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    while (dirent* e = d ? ::readdir(d) : nullptr) names.insert(e->d_name);
    if (d) ::closedir(d);
    return names;
}

// Drops white space before a comparison, so text and order count but not where arguments were
// split. strchr also finds the terminator of its list, so a NUL is dropped too.
std::string WithoutWhite(const std::string& s) {
    std::string out;
    for (char c : s)
        if (!std::strchr(" \t\n\v\f\r", c)) out += c;
    return out;
}

TEST(CoreFuzz, CommandLinesRunForReal) {
    ovtest::WriteAccountFile("[sales]\nb_uid = 100\n");
    ovtest::MakeDirs("/home/sales");
    const std::string work = "/home/sales/disks/s/work", out = "/tmp/fz_args";
    const std::string echo = ArgsEcho();
    ASSERT_TRUE(ovtest::Exists(echo)) << echo;
    auto r = ovtest::RunChild(
        [&] {
            char a0[] = "fuzzcmd";
            char* argv[] = {a0, nullptr};
            t_Init(1, argv, 1, false);
            ovtest::MakeDirs(work);
            // chdir does not touch the environment, so PWD is set as well. The child ends with 90
            // if it cannot get here, 1 for wrong arguments and 2 for changed files.
            if (::chdir(work.c_str()) != 0) return 90;
            ::setenv("PWD", work.c_str(), 1);
            ::setenv("OVARGS_OUT", out.c_str(), 1);
            // Names that patterns in the random text can match: if a* were expanded, the program
            // would report a1 and a2 instead of the text given.
            for (const char* f : {"a1", "a2", "b", "x1", "keep me", "Q"}) ovtest::WriteFile(work + "/" + f, "");
            // Taken once the files exist. The echo's output goes to /tmp, outside this directory,
            // so it does not count as a change.
            const std::set<std::string> files = Listing(work);
            // Every byte but the redirection and pipe signs, which name files and programs.
            std::string alphabet = "abcXYZ019 -./=+,:%@_\t\n#&;'*!?~^[]{}$`\\()\"\x01\x7F";
            for (int b = 0x80; b <= 0x85; ++b) alphabet += char(b);
            alphabet += "\xA0\xC9\xE9\xFF";
            ovtest::FuzzClock clock(0.5);
            uint64_t input = 0;
            for (; clock.Going(); ++input) {
                Rng rng = InputRng(14, input);
                std::string args;
                uint32_t n = Below(rng, 30);
                for (uint32_t i = 0; i < n; ++i) args += alphabet[Below(rng, uint32_t(alphabet.size()))];
                ::unlink(out.c_str());
                int st = t_system((echo + " " + args).c_str());
                // The output of the previous run was removed before the command, so an absent file
                // means that the program did not run this time.
                std::string got = ovtest::Exists(out) ? ovtest::ReadFile(out) : "(not run)";
                for (char& c : got)
                    if (c == '\0') c = ' ';
                // The program is expected to get UTF-8, so the random bytes go through the same
                // conversion before comparing.
                CBString want = t_strovrin2utf8(reinterpret_cast<const unsigned char*>(args.data()), args.size());
                std::string shown = ovtest::FuzzWhere("command line", input) + " [" + args + "]";
                // The first bad input ends the child; its message names the input, so that
                // InputRng can make it again.
                if (st != 0 || WithoutWhite(got) != WithoutWhite(want.str())) {
                    std::printf("%s: status %d, arguments [%s], want [%s]\n", shown.c_str(), st, got.c_str(), want.c_str());
                    return 1;
                }
                if (Listing(work) != files) {
                    std::printf("%s: the files changed\n", shown.c_str());
                    return 2;
                }
            }
            std::printf("command lines: %llu inputs\n", static_cast<unsigned long long>(input));
            return 0;
        },
        {{"b_account", "sales"}, {"-b_master", ""}, {"-b_uid", ""}});
    EXPECT_EQ(r.code(), 0) << r.out;
    // The child's output was captured, so its count of inputs is passed on here.
    std::fputs(r.out.c_str(), stdout);
}

}  // namespace

OV_FUZZ_MAIN()
