// Every table of the character sets, all 256 bytes, against reference data built here from
// iconv, glibc's case functions and the sets written out as UTF-8.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/charset.h"
#include "base/scr.h"
#include "base/tests/charset_oracle.h"

using namespace ovrin;
using oracle::kUndefined;

namespace {

using Exceptions = std::map<int, int>;

// ---- The sets themselves

TEST(CharsetTables, OvrinAndGemloCodePoints) {
    int ovrinDefined = 0, gemloDefined = 0;
    for (int b = 0; b < 256; ++b) {
        // The reference values are 64-bit so that kUndefined, -1, stays apart from every 32-bit
        // code point. An undefined byte must read as '?' (0x3F) in the table under test.
        const int64_t o = oracle::ovrinSet()[b], g = oracle::gemloSet()[b];
        EXPECT_EQ(t_awcOvrin[b], o == kUndefined ? 0x3Fu : uint32_t(o)) << std::hex << b;
        EXPECT_EQ(t_awcGemlo[b], g == kUndefined ? 0x3Fu : uint32_t(g)) << std::hex << b;
        // The comma joins both counts into one statement, so the condition covers the Gemlo count
        // as well as the Ovrin one.
        if (b >= 128) ovrinDefined += o != kUndefined, gemloDefined += g != kUndefined;
    }
    // 128 upper-half bytes less the six undefined ones, 0x80 to 0x85.
    EXPECT_EQ(ovrinDefined, 122);
    // 0xA0 to 0xB9 gives 26 bytes and 0xC0 to 0xED gives 46.
    EXPECT_EQ(gemloDefined, 72);
}

TEST(CharsetTables, CodePage850Glyphs) {
    // The position in this string is the byte value, so the leading space stands for byte 0. Bytes
    // below 32 and byte 127 are expected as glyphs, while iconv would give control codes for them;
    // that is why they do not come from codeOf.
    const auto controls = oracle::decodeUtf8(" ©®♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←“↔▲▼");
    ASSERT_EQ(controls.size(), 32u);
    for (int b = 0; b < 256; ++b) {
        uint32_t want;
        if (b < 32) want = controls[b];
        else if (b < 127) want = uint32_t(b);
        else if (b == 127) want = 0x2302;
        else want = oracle::codeOf("CP850", b).value();
        EXPECT_EQ(t_awc850[b], want) << std::hex << b;
    }
}

// Expects the map to hold one entry per defined upper-half byte, in ascending order of code point.
// The ASSERT on the count stops only this helper, so both indexes in the loop stay in range and
// the caller still goes on to its next map.
void checkReverseMap(const CodeMap* map, size_t count, const std::array<int64_t, 256>& set) {
    std::vector<std::pair<uint32_t, int>> want;
    for (int b = 128; b < 256; ++b)
        if (set[b] != kUndefined) want.emplace_back(uint32_t(set[b]), b);
    // Pairs sort by code point and then by byte, so a repeated character keeps both entries with
    // the lower byte first: in the Ovrin set þ appears as 0xF9 and then 0xFE, and ÿ as 0xEA and
    // then 0xFF.
    std::sort(want.begin(), want.end());
    ASSERT_EQ(count, want.size());
    // The lowest code point in the upper half of either set is ¡, held at 0xE2. Nothing there
    // falls in 0x80 to 0xA0.
    EXPECT_EQ(want.front().first, 0xA1u);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(map[i].wc, want[i].first) << i;
        EXPECT_EQ(map[i].c, want[i].second) << i;
        // The three padding bytes are joined with OR, so a single comparison catches a nonzero
        // value in any of them.
        EXPECT_EQ(map[i].pad[0] | map[i].pad[1] | map[i].pad[2], 0) << i;
    }
}

TEST(CharsetTables, ReverseMaps) {
    static_assert(sizeof(CodeMap) == 8);
    checkReverseMap(mapOvrin, std::size(mapOvrin), oracle::ovrinSet());
    checkReverseMap(mapGemlo, std::size(mapGemlo), oracle::gemloSet());
}

// ---- The eleven byte maps

// A set as the map rules see it: the code point of each byte (nullopt: undefined) and the
// upper-half byte that holds a code point.
struct Charset {
    const char* name;
    std::function<std::optional<uint32_t>(int)> code;
    // Answers with bytes of 128 and above only; an ASCII code point gives nullopt even where the
    // set has it.
    std::function<std::optional<int>(uint32_t)> upperByte;
    // Turns on the box-drawing fallback. It is off for code page 850, so that set's ▄ (0xDC),
    // which the Ovrin set lacks, is expected as '?' and not as '#'.
    bool own;    // the Ovrin or the Gemlo set
    bool ovrin;  // the Ovrin set
};

// The lambdas keep a reference to the set, so the array must outlive the result. The callers pass
// the oracle's function-local statics, which last to the end of the program.
Charset ownSet(const char* name, const std::array<int64_t, 256>& set, bool ovrin) {
    return {name,
            [&set](int b) -> std::optional<uint32_t> {
                if (set[b] == kUndefined) return std::nullopt;
                return uint32_t(set[b]);
            },
            [&set](uint32_t cp) { return oracle::upperByteIn(set, cp); }, true, ovrin};
}

// The predicate is asked before iconv, so a caller can declare bytes undefined that iconv would
// decode.
Charset iconvSet(const char* iconvName, std::function<bool(int)> undefined) {
    return {iconvName,
            [iconvName, undefined](int b) -> std::optional<uint32_t> {
                if (undefined(b)) return std::nullopt;
                return oracle::codeOf(iconvName, b);
            },
            [iconvName](uint32_t cp) -> std::optional<int> {
                auto b = oracle::byteOf(iconvName, cp);
                if (b && *b >= 128) return b;
                return std::nullopt;
            },
            false, false};
}

const Charset& ovrinCs() { static Charset c = ownSet("Ovrin", oracle::ovrinSet(), true); return c; }
const Charset& gemloCs() { static Charset c = ownSet("Gemlo", oracle::gemloSet(), false); return c; }
// iconv gives Latin-9's 0x80-0x9F as C1 controls; for the maps they are undefined.
const Charset& latin9Cs() { static Charset c = iconvSet("ISO-8859-15", [](int b) { return b < 0xA0; }); return c; }
// No predicate is needed here: codeOf already gives nullopt for the bytes of Windows-1252 that
// iconv refuses, 0x81 for one, and the map is then expected to hold '?'.
const Charset& winCs() { static Charset c = iconvSet("CP1252", [](int) { return false; }); return c; }
const Charset& dosCs() { static Charset c = iconvSet("CP850", [](int) { return false; }); return c; }

int boxFallback(uint32_t cp, bool fromOvrin) {
    static const std::set<uint32_t> single = {0x250C, 0x2510, 0x2518, 0x2514, 0x253C, 0x251C, 0x2524, 0x252C, 0x2534};
    if (single.count(cp)) return '+';
    if (cp == 0x2500) return '-';
    if (cp == 0x2502) return '|';
    if (cp == 0x2550) return '=';
    // Shades and the full block depend on the source: ░ (0xAB) going to Latin-9 becomes a space
    // from the Ovrin set but '+' from the Gemlo set.
    if (cp == 0x2591 || cp == 0x2592 || cp == 0x2593 || cp == 0x2588) return fromOvrin ? ' ' : '+';
    // Of the characters in the two sets, the double-line corners and junctions and the double
    // vertical line end up here, for example ╔ (0x2554).
    return '#';
}

// What the map should hold for one upper-half byte: the general rule first, then the map's own
// list, which wins (for code page 850 it overrides three characters the target does hold).
int expectedMapByte(const Charset& from, const Charset& to, const Exceptions& listed, int b) {
    if (auto it = listed.find(b); it != listed.end()) return it->second;
    // These two bytes repeat þ and ÿ. Without this line the general rule would find them in the
    // target, for example þ at 0xFE in Latin-9, and expect that byte in place of '?'.
    if (from.ovrin && (b == 0xFE || b == 0xFF)) return '?';
    const auto cp = from.code(b);
    if (!cp) return '?';
    if (auto t = to.upperByte(*cp)) return *t;
    if (from.own && oracle::isBoxDrawing(*cp)) return boxFallback(*cp, from.ovrin);
    return '?';
}

// The fallbacks each map lists for characters its target lacks.
const Exceptions kOrn2Gml = {
    {0x86, 0xC2}, {0x87, 0xC3}, {0x88, 0xC4}, {0x8B, 0xC6}, {0x8C, 0xC7}, {0x8D, 0xC8}, {0x8E, 0xCA},
    {0x8F, 0xCB}, {0x90, 0xCC}, {0x91, 0xCD}, {0x92, 0xD0}, {0x93, 0xD1}, {0x94, 0xD2}, {0x97, 0xD5},
    {0x98, 0xD6}, {0x99, 0xD7}, {0xFA, 0xEA}, {0x89, 'A'},  {0x8A, 'a'},  {0x95, 'O'},  {0x96, 'o'},
    {0x9A, 'O'},  {0x9B, 'o'},  {0x9E, 'Y'},  {0x9F, 'y'},  {0xBA, 'x'},  {0xBB, '/'},  {0xBC, 'u'},
    {0xBE, '"'},  {0xBF, '"'},  {0xEE, '3'},  {0xEF, '1'},  {0xF0, 'a'},  {0xF1, 'o'},  {0xF2, 'S'},
    {0xF3, 's'},  {0xF4, 'Z'},  {0xF5, 'z'},  {0xF6, 'D'},  {0xF7, 'd'},  {0xF8, 'Y'},  {0xF9, 'y'},
};
// ÿ, ª and º exist in code page 850 but go to ASCII all the same.
const Exceptions kOrn2Dos = {
    {0xE6, 'P'}, {0xE7, 'E'}, {0xEA, 'y'}, {0xF0, 'a'}, {0xF1, 'o'},
    {0xF2, 'S'}, {0xF3, 's'}, {0xF4, 'Z'}, {0xF5, 'z'}, {0xFA, 'Y'},
};
// Each pair mirrors one in kLt92Gml, such as 0xE6 to 0xB5 here and 0xB5 to 0xE6 there, so these
// three bytes survive the trip to Latin-9 and back. A change on one side needs the same change on
// the other.
const Exceptions kGml2Lt9 = {{0xE6, 0xB5}, {0xE8, 0xBC}, {0xE9, 0xBD}};
const Exceptions kGml2Win = {{0xE6, 0xB5}};
const Exceptions kLt92Orn = {{0xA0, ' '}};
const Exceptions kWin2Orn = {{0x85, 0x9D}, {0x86, 0x9B}, {0x87, 0x9C}, {0x89, 0xBD}, {0x99, 0xBC}, {0xA0, ' '}, {0xA6, '|'}};
// In code page 850 these bytes are ƒ, dotless ı, the broken bar, the soft hyphen and the no-break
// space. The Ovrin set has none of them, so the general rule would give '?'.
const Exceptions kDos2Orn = {{0x9F, 'f'}, {0xD5, 'i'}, {0xDD, '|'}, {0xF0, ' '}, {0xFF, ' '}};
// The Gemlo set lacks most accented capitals, so they fall to its small letter where it has one,
// as À (0xC0) to à (0xC3), and otherwise to plain ASCII, as Ã (0xC3) to 'A'.
const Exceptions kLt92Gml = {
    {0xA0, ' '},  {0xA6, '|'},  {0xAB, '"'},  {0xAD, '-'},  {0xAF, '-'},  {0xB1, 0xF1}, {0xB5, 0xE6},
    {0xB7, 0xFA}, {0xBB, '"'},  {0xBC, 0xE8}, {0xBD, 0xE9}, {0xC0, 0xC3}, {0xC1, 0xC4}, {0xC2, 0xC2},
    {0xC3, 'A'},  {0xC8, 0xC8}, {0xCA, 0xC7}, {0xCB, 0xC6}, {0xCC, 0xCC}, {0xCD, 0xCD}, {0xCE, 0xCB},
    {0xCF, 0xCA}, {0xD0, 'D'},  {0xD2, 0xD1}, {0xD3, 0xD2}, {0xD4, 0xD0}, {0xD5, 'O'},  {0xD7, 'x'},
    {0xD8, 'O'},  {0xD9, 0xD6}, {0xDA, 0xD7}, {0xDB, 0xD5}, {0xDD, 'Y'},  {0xE3, 'a'},  {0xF0, 'd'},
    {0xF5, 'O'},  {0xF7, 0xF1}, {0xF8, 'o'},  {0xFD, 'y'},
};
const Exceptions& win2Gml() {
    // Reuses the Latin-9 list but leaves out 0xAF, 0xBC and 0xBD. In Windows-1252 the last two are
    // ¼ and ½, which the Gemlo set holds, so the general rule already finds 0xE8 and 0xE9 for
    // them.
    static const Exceptions e = [] {
        Exceptions r;
        for (auto [b, v] : kLt92Gml)
            if (b >= 0xC0 || b == 0xA0 || b == 0xA6 || b == 0xAB || b == 0xAD || b == 0xB1 || b == 0xB5 ||
                b == 0xB7 || b == 0xBB)
                r[b] = v;
        r[0xAF] = '?';
        return r;
    }();
    return e;
}

struct MapCase {
    const char* name;
    // Holds the upper half only: entry 0 belongs to byte 128.
    const unsigned char* table;
    const Charset& (*from)();
    const Charset& (*to)();
    // A reference, so the list must outlive the case. That is why ByteMaps keeps its empty list in
    // a named local.
    const Exceptions& listed;
};

TEST(CharsetTables, ByteMaps) {
    const Exceptions none;
    const MapCase cases[] = {
        {"t_orn2gml", t_orn2gml, ovrinCs, gemloCs, kOrn2Gml},
        {"t_orn2lt9", t_orn2lt9, ovrinCs, latin9Cs, none},
        {"t_orn2win", t_orn2win, ovrinCs, winCs, none},
        {"t_orn2dos", t_orn2dos, ovrinCs, dosCs, kOrn2Dos},
        {"t_gml2lt9", t_gml2lt9, gemloCs, latin9Cs, kGml2Lt9},
        {"t_gml2win", t_gml2win, gemloCs, winCs, kGml2Win},
        {"t_lt92orn", t_lt92orn, latin9Cs, ovrinCs, kLt92Orn},
        {"t_win2orn", t_win2orn, winCs, ovrinCs, kWin2Orn},
        {"t_dos2orn", t_dos2orn, dosCs, ovrinCs, kDos2Orn},
        {"t_lt92gml", t_lt92gml, latin9Cs, gemloCs, kLt92Gml},
        {"t_win2gml", t_win2gml, winCs, gemloCs, win2Gml()},
    };
    for (const auto& c : cases)
        for (int b = 128; b < 256; ++b)
            EXPECT_EQ(int(c.table[b - 128]), expectedMapByte(c.from(), c.to(), c.listed, b))
                << c.name << " byte " << std::hex << b;
}

// The byte functions answer from the maps, and bytes below 128 pass unchanged.
TEST(CharsetTables, ByteFunctionsUseTheirMaps) {
    struct Fn {
        unsigned char (*fn)(int);
        const unsigned char* table;
    };
    const Fn fns[] = {
        {t_ovrin2gemlo, t_orn2gml}, {t_ovrin2lt9, t_orn2lt9}, {t_ovrin2win, t_orn2win}, {t_ovrin2cp850, t_orn2dos},
        {t_gemlo2lt9, t_gml2lt9},   {t_gemlo2win, t_gml2win}, {t_lt92ovrin, t_lt92orn}, {t_win2ovrin, t_win2orn},
        {t_cp8502ovrin, t_dos2orn}, {t_lt92gemlo, t_lt92gml}, {t_win2gemlo, t_win2gml},
    };
    for (const auto& f : fns)
        for (int b = 0; b < 256; ++b) EXPECT_EQ(f.fn(b), b < 128 ? b : f.table[b - 128]) << std::hex << b;
    for (int b = 0; b < 256; ++b) {
        // The expected value goes through the Ovrin set in two steps: À is 0xB7 in code page 850,
        // 0x87 in the Ovrin set and then 0xC3 (à) in the Gemlo set. The first step can already
        // yield ASCII, as ƒ (0x9F) gives 'f'; such a result is kept, since it would index before
        // the start of the second table.
        const int viaOvrin = b < 128 ? b : t_dos2orn[b - 128];
        EXPECT_EQ(t_cp8502gemlo(b), viaOvrin < 128 ? viaOvrin : t_orn2gml[viaOvrin - 128]) << std::hex << b;
    }
}

// ---- Classes, case and ASCII folding

int asciiClass(int b) {
    if (b == 9 || b == 13 || b == 32) return 16;
    if (b >= '0' && b <= '9') return 8;
    if (b >= 'A' && b <= 'Z') return 3;
    if (b >= 'a' && b <= 'z') return 5;
    if ((b >= 33 && b <= 47) || (b >= 58 && b <= 64) || (b >= 91 && b <= 96) || (b >= 123 && b <= 126)) return 32;
    return 0;
}

// Where the sets' classes depart from Unicode's.
const Exceptions kOvrinClass = {{0xBC, 32}, {0xEA, 32}, {0xF0, 32}, {0xF1, 32}, {0xE0, 1}, {0xFE, 0}, {0xFF, 0}};
// The rule alone would make ß a small letter, 5, because it is its own capital under towupper and
// the set holds it. It would make ÿ a letter only, 1, because Ÿ is missing.
const Exceptions kGemloClass = {{0xE0, 0}, {0xEA, 32}};

// Derives each class from Unicode, then lets the exception list override it. In the Gemlo set ä
// (0xC1) gets 5 because Ä is at 0xC0, but â (0xC2) gets 1 because the set has no Â.
std::array<int, 256> expectedClasses(bool gemlo) {
    const auto& set = gemlo ? oracle::gemloSet() : oracle::ovrinSet();
    std::array<int, 256> r{};
    for (int b = 0; b < 256; ++b) {
        if (b < 128) { r[b] = asciiClass(b); continue; }
        // The undefined test has to come first, since the cast would turn -1 into a huge code
        // point. Box-drawing characters have no class at all, not even that of a sign.
        if (set[b] == kUndefined || oracle::isBoxDrawing(uint32_t(set[b]))) { r[b] = 0; continue; }
        const uint32_t cp = uint32_t(set[b]);
        if (oracle::isUpper(cp)) r[b] = 3;
        else if (oracle::isLower(cp)) {
            // A small letter whose capital the set lacks is a letter only.
            r[b] = gemlo && !oracle::upperByteIn(set, oracle::upperOf(cp)) ? 1 : 5;
        } else r[b] = 32;
    }
    for (auto [b, v] : gemlo ? kGemloClass : kOvrinClass) r[b] = v;
    return r;
}

TEST(CharsetTables, ClassTables) {
    const auto ovrin = expectedClasses(false), gemlo = expectedClasses(true);
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(t_ovrin_ctype[b], ovrin[b]) << std::hex << b;
        EXPECT_EQ(t_gemlo_ctype[b], gemlo[b]) << std::hex << b;
    }
    // Checks the derived expectation against a written-out list, so a mistake in the rule itself
    // shows up even if the table under test shares it.
    std::vector<int> lettersOnly;
    for (int b = 128; b < 256; ++b)
        if (gemlo[b] == 1) lettersOnly.push_back(b);
    EXPECT_EQ(lettersOnly, (std::vector<int>{0xC2, 0xC3, 0xC4, 0xC6, 0xC7, 0xC8, 0xCA, 0xCB, 0xCC, 0xCD, 0xD0,
                                             0xD1, 0xD2, 0xD5, 0xD6, 0xD7}));
}

// Sets the program's character set for one test.
struct ProgramSet {
    // Member initializers run before the constructor body, so this captures the old value before
    // it is replaced. The destructor puts it back even when a failed ASSERT leaves the test early.
    int saved = scr.iCharSet;
    explicit ProgramSet(int cs) { scr.iCharSet = cs; }
    ~ProgramSet() { scr.iCharSet = saved; }
};

// Letters whose ASCII form is not the one iconv's transliteration gives, or that stay as they are.
std::map<uint32_t, uint32_t> foldExceptions() {
    // Both sides are code points, which expectedAscii turns into a byte of the set. Æ, æ, ß, Œ and
    // Þ stay themselves, while œ and þ go to their capitals: in the Ovrin set 0x9D becomes 0x9C
    // and 0xF9 becomes 0xF8.
    return {{0xC6, 0xC6}, {0xE6, 0xE6}, {0xDF, 0xDF}, {0x152, 0x152}, {0xDE, 0xDE}, {0x153, 0x152}, {0xFE, 0xDE}};
}

int expectedAscii(const std::array<int64_t, 256>& set, const std::array<int, 256>& cls, int b) {
    // Only letters are folded. The test also keeps undefined bytes away from the cast below,
    // because their class is 0.
    if (b < 128 || !(cls[b] & 1)) return b;
    const uint32_t cp = uint32_t(set[b]);
    const auto ex = foldExceptions();
    if (auto it = ex.find(cp); it != ex.end()) return oracle::toSet(set, it->second);
    const auto ascii = oracle::iconvAll("UTF-8", "ASCII//TRANSLIT", oracle::encodeUtf8(cp));
    if (!ascii || ascii->size() != 1) return -1000;  // not in the list and no one-letter form
    return uint8_t((*ascii)[0]);
}

TEST(CharsetTables, CaseAndFolding) {
    std::setlocale(LC_CTYPE, "C.UTF-8");  // transliteration follows the locale
    // The last two values are neither set's own code; they check that the program falls back to
    // the Ovrin set for anything but CS_GEMLO.
    for (int cs : {int(CS_OVRIN), int(CS_GEMLO), 0, int(CS_UTF8)}) {
        ProgramSet ps(cs);
        const bool gemlo = cs == CS_GEMLO;
        const auto& set = gemlo ? oracle::gemloSet() : oracle::ovrinSet();
        const auto cls = expectedClasses(gemlo);
        for (int b = 0; b < 256; ++b) {
            int lower = b, upper = b;
            // upperByteIn gives the lowest matching byte, so Ÿ (0xFA) is expected to become ÿ at
            // 0xEA and not at 0xFF. If the set lacks the counterpart, -1 matches no byte and the
            // comparison fails.
            if (cls[b] & 2) lower = b < 128 ? b + 32 : oracle::upperByteIn(set, oracle::lowerOf(uint32_t(set[b]))).value_or(-1);
            // A byte with the letter bit alone, such as 0xC2 in the Gemlo set, skips this and is
            // expected to stay unchanged.
            if (cls[b] & 4) upper = b < 128 ? b - 32 : oracle::upperByteIn(set, oracle::upperOf(uint32_t(set[b]))).value_or(-1);
            EXPECT_EQ(t_tolower(b), lower) << cs << " " << std::hex << b;
            EXPECT_EQ(t_toupper(b), upper) << cs << " " << std::hex << b;
            EXPECT_EQ(t_toascii(b), expectedAscii(set, cls, b)) << cs << " " << std::hex << b;
            // The tables themselves, at every entry an operation reaches.
            if (b < 128) continue;
            // The Gemlo tables start at byte 192 and the Ovrin ones at 128. The class test keeps
            // the index from going negative, since the defined Gemlo bytes between 128 and 191 are
            // all box-drawing characters with class 0.
            if (cls[b] & 2) {
                EXPECT_EQ(gemlo ? _gmllcase[b - 192] : _ornlcase[b - 128], lower);
            }
            if (cls[b] & 4) {
                EXPECT_EQ(gemlo ? _gmlucase[b - 192] : _ornucase[b - 128], upper);
            }
            if (cls[b] & 1) {
                // t_toascii can serve as the expected value because it was compared with the
                // reference just above.
                EXPECT_EQ(gemlo ? _gmlascii[b - 192] : _ornascii[b - 128], t_toascii(b));
            }
        }
    }
}

}  // namespace
