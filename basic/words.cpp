// Amounts in words, English or French, for cheques and the like.
#include <climits>
#include <cstdio>
#include <string>

#include "basic/control.h"
#include "basic/numeric.h"
#include "basic/strings.h"
#include "core/sysquery.h"

namespace ovrin {

namespace {

// Every French word brings its own leading space, so pieces are joined by plain appending and
// entry 0 adds nothing. Entries 10 to 19 also finish the seventies and nineties.
const char* const szUnite[20] = {"",        " un",      " deux",     " trois",    " quatre",
                                 " cinq",   " six",     " sept",     " huit",     " neuf",
                                 " dix",    " onze",    " douze",    " treize",   " quatorze",
                                 " quinze", " seize",   " dix-sept", " dix-huit", " dix-neuf"};
// Rows 7 and 9 repeat the words of 6 and 8, because 70 to 79 and 90 to 99 count on from sixty and
// eighty.
const char* const szDizaine[10] = {"",          " dix",       " vingt",    " trente",       " quarante",
                                   " cinquante", " soixante", " soixante", " quatre-vingt", " quatre-vingt"};

// The English words carry a trailing space instead, and an empty entry stands for a digit that is
// not spoken.
const char* const hundreds_n_ones[10] = {"",     "one ", "two ",   "three ", "four ",
                                         "five ", "six ", "seven ", "eight ", "nine "};
const char* const tens[10] = {"", "", "twenty ", "thirty ", "forty ", "fifty ", "sixty ", "seventy ", "eighty ", "ninety "};
const char* const specials[10] = {"ten ",     "eleven ",  "twelve ",    "thirteen ", "fourteen ",
                                  "fifteen ", "sixteen ", "seventeen ", "eighteen ", "nineteen "};
const char* const levels[12] = {"",            "thousand ",   "million ",    "billion ",
                                "trillion ",   "quadrillion ", "quintillion ", "sextillion ",
                                "septillion ", "octillion ",   "nintillion ",  "lots "};

// The integer part of |x| as a long: NaN counts as 0, and what a long cannot hold as its largest
// value, so no conversion is left undefined.
long integerPart(b_real x) {
    const b_real n = Ip(x);
    // NaN must leave here: it compares false with the limit below and would otherwise reach the
    // cast.
    if (n != n) return 0;
    // This is 2^63, one more than LONG_MAX and exact in binary as well as decimal, so every value
    // below it fits the cast.
    static const b_real limit = b_TextToReal("9223372036854775808");
    if (n >= limit) return LONG_MAX;
    return static_cast<long>(n);
}

std::string english(long n) {
    if (n == 0) return "zero";
    std::string digits = std::to_string(n);
    while (digits.size() % 3) digits.insert(digits.begin(), '0');
    // Padding to whole groups lets each be read as three digits: 1234 becomes 001 and 234, giving
    // "one thousand two hundred thirty four".
    const size_t groups = digits.size() / 3;
    std::string out;
    for (size_t g = 0; g < groups; ++g) {
        const int h = digits[3 * g] - '0', t = digits[3 * g + 1] - '0', u = digits[3 * g + 2] - '0';
        if (h) out += std::string(hundreds_n_ones[h]) + "hundred ";
        if (t == 1) {
            out += specials[u];
        } else {
            out += tens[t];
            out += hundreds_n_ones[u];
        }
        const size_t level = groups - 1 - g;
        // A group of zeros names no level, so 1000005 gives "one million five" without a thousand.
        if (level > 0 && (h || t || u)) out += levels[level < 12 ? level : 11];
    }
    return out;
}

// The words of one group of three digits (below 1000).
std::string frenchGroup(int v) {
    const int h = v / 100, t = v / 10 % 10, u = v % 10;
    std::string out;
    if (h == 1) {
        out += " cent";
    } else if (h > 1) {
        out += std::string(szUnite[h]) + " cent";
        // The plural needs an exact multiple within the group: 200 gives "deux cents", 201 "deux
        // cent un".
        if (t == 0 && u == 0) out += "s";
    }
    switch (t) {
    case 0: out += szUnite[u]; break;
    case 1: out += szUnite[10 + u]; break;
    case 7:
    case 9:
        // The unit is looked up ten places on: 75 is "soixante" plus entry 15, "quinze". Only 71
        // takes "et"; 91 is "quatre-vingt onze".
        out += szDizaine[t];
        if (u == 0) out += "-dix";
        else if (t == 7 && u == 1) out += " et onze";
        else out += szUnite[u + 10];
        break;
    // Kept apart from the default case so that 81 gets no "et", unlike 21.
    case 8:
        out += " quatre-vingt";
        out += szUnite[u];
        break;
    default:
        out += szDizaine[t];
        if (u == 1) out += " et";
        out += szUnite[u];
        break;
    }
    return out;
}

std::string french_ftos(long n) {
    if (n == 0) return "z\xC9ro";
    // Billions, milliards, millions, thousands and units; the billions take every digit left.
    const long group[5] = {n / 1000000000000L, n / 1000000000L % 1000, n / 1000000L % 1000, n / 1000L % 1000,
                           n % 1000};
    static const char* const names[4] = {" billion", " milliard", " million", " mille"};
    std::string out;
    for (int i = 0; i < 5; ++i) {
        const long v = group[i];
        if (v == 0) continue;
        // One thousand is plain "mille", whereas one million keeps its "un".
        if (i == 3 && v == 1) {
            out += " mille";
            continue;
        }
        // Only the first group can reach 1000, and frenchGroup takes no more than three digits.
        // The largest long leaves 9223372 there, so the recursion goes one level deep; its result
        // comes back trimmed and needs the space put back.
        out += v < 1000 ? frenchGroup(int(v)) : " " + french_ftos(v);
        if (i < 3) {
            out += names[i];
            if (v >= 2) out += "s";
        } else if (i == 3) {
            out += names[3];
        }
    }
    return std::string(Trim(out.c_str()).c_str());
}

}  // namespace

CBString Num2words(b_real x) {
    const long n = integerPart(x);
    // Language 2 selects French and any other value English; 12.75 is worded as twelve.
    return CBString(getlang() == 2 ? french_ftos(n) : english(n));
}

}  // namespace ovrin
