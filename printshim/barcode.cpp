// Barcode texts and the symbologies: Code 128, Code 39 with its full-ASCII form, EAN-13 and
// UPC-A, each turned into a string of modules ('1' bar, '0' space).
#include <cctype>
#include <cstring>
#include <strings.h>

#include "printshim/barcode.h"
#include "printshim/printshim.h"

namespace {

// Code 128: values 0-102, Start A, B and C (103-105), 11 modules each; then the stop pattern
// with its terminating bar.
const char* const szCode128[107] = {
    "11011001100", "11001101100", "11001100110", "10010011000", "10010001100", "10001001100",  // 0
    "10011001000", "10011000100", "10001100100", "11001001000", "11001000100", "11000100100",  // 6
    "10110011100", "10011011100", "10011001110", "10111001100", "10011101100", "10011100110",  // 12
    "11001110010", "11001011100", "11001001110", "11011100100", "11001110100", "11101101110",  // 18
    "11101001100", "11100101100", "11100100110", "11101100100", "11100110100", "11100110010",  // 24
    "11011011000", "11011000110", "11000110110", "10100011000", "10001011000", "10001000110",  // 30
    "10110001000", "10001101000", "10001100010", "11010001000", "11000101000", "11000100010",  // 36
    "10110111000", "10110001110", "10001101110", "10111011000", "10111000110", "10001110110",  // 42
    "11101110110", "11010001110", "11000101110", "11011101000", "11011100010", "11011101110",  // 48
    "11101011000", "11101000110", "11100010110", "11101101000", "11101100010", "11100011010",  // 54
    "11101111010", "11001000010", "11110001010", "10100110000", "10100001100", "10010110000",  // 60
    "10010000110", "10000101100", "10000100110", "10110010000", "10110000100", "10011010000",  // 66
    "10011000010", "10000110100", "10000110010", "11000010010", "11001010000", "11110111010",  // 72
    "11000010100", "10001111010", "10100111100", "10010111100", "10010011110", "10111100100",  // 78
    "10011110100", "10011110010", "11110100100", "11110010100", "11110010010", "11011011110",  // 84
    "11011110110", "11110110110", "10101111000", "10100011110", "10001011110", "10111101000",  // 90
    "10111100010", "11110101000", "11110100010", "10111011110", "10111101110", "11101011110",  // 96
    "11110101110", "11010000100", "11010010000", "11010011100",                               // 102
    "1100011101011",                                                                          // stop
};
// These are indexes into szCode128 as well as symbol values, so the table's order must not change.
constexpr int kStartA = 103, kStartB = 104, kStartC = 105, kStop = 106;
// The meaning of 100 and 101 depends on the set in force: 101 switches to set A from B or C but is
// FNC4 within A, and 100 likewise switches to B or is FNC4 within B. That is why ^4 below pushes
// the code of the current set.
constexpr int kFnc1 = 102, kFnc2 = 97, kFnc3 = 96, kShift = 98, kCodeA = 101, kCodeB = 100, kCodeC = 99;

// Code 39: the characters of szCMap, 5 bars and 4 spaces each, '1' wide and '0' narrow.
const char* const szCMap = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%*";
// Bars and spaces alternate, starting with a bar. An entry is found by the position of its
// character in szCMap, so the two must keep the same order and length.
const char* const aszCode39[44] = {
    "000110100", "100100001", "001100001", "101100000", "000110001", "100110000", "001110000",  // 0
    "000100101", "100100100", "001100100", "100001001", "001001001", "101001000", "000011001",  // 7
    "100011000", "001011000", "000001101", "100001100", "001001100", "000011100", "100000011",  // D
    "001000011", "101000010", "000010011", "100010010", "001010010", "000000111", "100000110",  // K
    "001000110", "000010110", "110000001", "011000001", "111000000", "010010001", "110010000",  // R
    "011010000", "010000101", "110000100", "011000100", "010101000", "010100010", "010001010",  // Z
    "000101010", "010010100",                                                                  // %
};

// Full ASCII: the Code 39 characters of each byte 0-127.
const char* const szChars[128] = {
    "%U", "$A", "$B", "$C", "$D", "$E", "$F", "$G", "$H", "$I", "$J", "$K", "$L", "$M", "$N", "$O",  // 0
    "$P", "$Q", "$R", "$S", "$T", "$U", "$V", "$W", "$X", "$Y", "$Z", "%A", "%B", "%C", "%D", "%E",  // 16
    " ",  "/A", "/B", "/C", "/D", "/E", "/F", "/G", "/H", "/I", "/J", "/K", "/L", "-",  ".",  "/O",  // 32
    "0",  "1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",  "/Z", "%F", "%G", "%H", "%I", "%J",  // 48
    "%V", "A",  "B",  "C",  "D",  "E",  "F",  "G",  "H",  "I",  "J",  "K",  "L",  "M",  "N",  "O",   // 64
    "P",  "Q",  "R",  "S",  "T",  "U",  "V",  "W",  "X",  "Y",  "Z",  "%K", "%L", "%M", "%N", "%O",  // 80
    "%W", "+A", "+B", "+C", "+D", "+E", "+F", "+G", "+H", "+I", "+J", "+K", "+L", "+M", "+N", "+O",  // 96
    "+P", "+Q", "+R", "+S", "+T", "+U", "+V", "+W", "+X", "+Y", "+Z", "%P", "%Q", "%R", "%S", "%T",  // 112
};

// EAN-13 digits: set A (odd parity), set B (even parity), set C (right half).
const char* const aszEana[10] = {"0001101", "0011001", "0010011", "0111101", "0100011",
                                 "0110001", "0101111", "0111011", "0110111", "0001011"};
const char* const aszEanb[10] = {"0100111", "0110011", "0011011", "0100001", "0011101",
                                 "0111001", "0000101", "0010001", "0001001", "0010111"};
// Each pattern is the set B pattern of the same digit read backwards, and the set A pattern with
// bars and spaces exchanged. That is a quick check after an edit: for 0 they are 0100111, 0001101
// and 1110010.
const char* const aszEanr[10] = {"1110010", "1100110", "1101100", "1000010", "1011100",
                                 "1001110", "1010000", "1000100", "1001000", "1110100"};
// The sets of the six left-half digits, chosen by the first digit.
const char* const aszMap[10] = {"aaaaaa", "aababb", "aabbab", "aabbba", "abaabb",
                                "abbaab", "abbbaa", "ababab", "ababba", "abbaba"};

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsControl(unsigned char c) { return c < 32 || c >= 128; }
// Characters 96 to 127, which set B can encode and set A cannot: set A uses the same values for
// the control characters.
bool IsLower(unsigned char c) { return c > '_' && c < 128; }

// The set that text from p on needs: A when a control character comes before any character
// above '_', else B.
int ScanSet(const unsigned char* p) {
    // The first character that fits just one set decides: a tab followed by "ab" gives A, "ab"
    // followed by a tab gives B. Text that fits both gets B.
    for (; *p; ++p) {
        if (IsControl(*p)) return kStartA;
        if (IsLower(*p)) return kStartB;
    }
    return kStartB;
}

}  // namespace

// True for the empty string as well, so the callers check the length themselves.
bool IsNumber(char const* s) {
    for (; *s; ++s)
        if (!IsDigit(static_cast<unsigned char>(*s))) return false;
    return true;
}

char const* Bars(char c) {
    // strchr also finds the terminating NUL, which would give an index one past aszCode39, so a
    // zero character is kept away from it. A character Code 39 lacks gives the empty string, which
    // callers test for.
    const char* p = c ? std::strchr(szCMap, c) : nullptr;
    return p ? aszCode39[p - szCMap] : "";
}

// ---- Code 128

std::vector<int> Code128Values(char const* data) {
    // The result holds the start code, the data and the check value. The stop pattern is added by
    // Code128Modules. Empty data gives an empty list, so nothing is drawn.
    std::vector<int> v;
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    if (!*p) return v;

    const unsigned char* run = p;
    while (IsDigit(*run)) ++run;
    int set;
    // Set C packs two digits into one value, so it is chosen when the text is digits to its end or
    // the leading digits stop at ^A, ^B or ^1. "1234" starts in C; "12ab" starts in B, because
    // ScanSet meets the a.
    if (!*run || (run[0] == '^' && (run[1] == 'A' || run[1] == 'B' || run[1] == '1'))) set = kStartC;
    else set = ScanSet(p);
    v.push_back(set);

    while (*p) {
        const unsigned char c = *p;
        // Bytes from 128 up have no value in this encoding and are dropped.
        if (c >= 128) {
            ++p;
            continue;
        }
        if (set == kStartC) {
            if (IsDigit(c) && IsDigit(p[1])) {
                v.push_back((c - '0') * 10 + (p[1] - '0'));
                p += 2;
            } else if (c == '^' && p[1] == '1') {
                v.push_back(kFnc1);
                p += 2;
            } else {
                // p stays where it is, so the same character is read again in the new set. "123"
                // gives 105, 12, then 100 for the switch to B and 19 for the odd 3. No later step
                // returns to set C.
                set = ScanSet(p);
                v.push_back(set == kStartA ? kCodeA : kCodeB);
            }
            continue;
        }
        if (c == '^') {
            switch (p[1]) {
            case '1': v.push_back(kFnc1); p += 2; continue;
            case '2': v.push_back(kFnc2); p += 2; continue;
            case '3': v.push_back(kFnc3); p += 2; continue;
            case '4': v.push_back(set == kStartA ? kCodeA : kCodeB); p += 2; continue;  // FNC4
            default: ++p; continue;  // the '^' goes, the character after it is read as it is
            }
        }
        if (set == kStartA) {
            // A single character that set A lacks costs one shift, which leaves the set as it is.
            // When another follows, switching to B is no longer than two shifts. Either way the
            // value pushed next is a set B value, such as 65 for a.
            if (IsLower(c)) {
                if (IsLower(p[1])) {
                    v.push_back(kCodeB);
                    set = kStartB;
                } else {
                    v.push_back(kShift);
                }
                v.push_back(c - 32);
            } else {
                // Set A puts blank to underscore at 0 to 63 and the control characters at 64 to
                // 95: A (65) gives 33 and a tab (9) gives 73.
                v.push_back(c < 32 ? c + 64 : c - 32);
            }
        } else {
            if (c < 32) {
                // The end of the data is no control character: a last one is only shifted.
                if (p[1] && IsControl(p[1])) {
                    v.push_back(kCodeA);
                    set = kStartA;
                } else {
                    v.push_back(kShift);
                }
                // Read in set A after the shift and after the switch alike. A shift covers this
                // one value, so set remains B in that case.
                v.push_back(c + 64);
            } else {
                v.push_back(c - 32);
            }
        }
        ++p;
    }

    // The start code counts once and each later value is multiplied by its position, the first
    // after the start being 1. For "1234" that is 105 + 12*1 + 34*2 = 185, and 185 mod 103 gives
    // 82.
    long sum = v[0];
    for (size_t i = 1; i < v.size(); ++i) sum += long(v[i]) * long(i);
    v.push_back(int(sum % 103));
    return v;
}

// Values must lie within the table, as Code128Values ensures. A symbol takes 11 modules and the
// stop 13, so the four values of "1234" (105, 12, 34, 82) give 57 modules.
std::string Code128Modules(const std::vector<int>& values) {
    std::string m;
    for (int value : values) m += szCode128[value];
    return m + szCode128[kStop];
}

std::string BarcodeCode128Build(char const* data) {
    const std::vector<int> values = Code128Values(data);
    return values.empty() ? std::string() : Code128Modules(values);
}

// ---- Code 39

std::string BarcodeCode39Build(char const* data) {
    if (!*data) return {};
    std::string text = data;
    // The asterisk is the start and stop character. Text that already has one at both ends is
    // taken as complete and gets no second pair.
    if (!(text.front() == '*' && text.back() == '*')) text = "*" + text + "*";
    std::string m;
    for (char c : text) {
        // szCMap has capitals only, so small letters are folded. A character that is still not
        // found is left out of the symbol without an error.
        const char* bars = Bars(char(std::toupper(static_cast<unsigned char>(c))));
        if (!*bars) continue;
        // Even positions are bars and odd ones spaces, a wide element being three modules. The
        // digit 0, 000110100, becomes 101000111011101, which is 15 modules.
        for (int i = 0; i < 9; ++i) m.append(bars[i] == '1' ? 3 : 1, i % 2 == 0 ? '1' : '0');
        // A narrow space separates the characters. The one after the last character is taken off
        // again below, so the symbol ends on a bar: "A" is drawn as *A*, 3 * 16 - 1 = 47 modules.
        m += '0';
    }
    if (!m.empty()) m.pop_back();
    return m;
}

std::string BarcodeCode39XData(char const* data) {
    // "a-1" becomes "+A-1", and bytes from 128 up are dropped. An asterisk turns into /J, so the
    // result never holds a bare one and BarcodeCode39Build adds its own start and stop around any
    // text that is not empty.
    std::string text;
    for (const auto* p = reinterpret_cast<const unsigned char*>(data); *p; ++p)
        if (*p < 128) text += szChars[*p];
    return text;
}

// ---- EAN-13

char BarcodeEan13Check(char const* digits) {
    // Needs twelve digits. Weights run 1, 3, 1, 3 from the left: 123456789012 sums to 92, so the
    // check digit is 8. The outer % 10 turns the 10 of a sum that is already a multiple of ten
    // into 0.
    int sum = 0;
    for (int i = 0; i < 12; ++i) sum += (digits[i] - '0') * (i % 2 ? 3 : 1);
    return char('0' + (10 - sum % 10) % 10);
}

std::string BarcodeEan13Build(char const* digits) {
    std::string m = "101";
    // The first digit has no bars of its own; it shows in the choice of sets for the next six. In
    // 1234567890128 the 1 selects aababb, so 2, 3 and 5 come from set A and 4, 6 and 7 from set B.
    // All thirteen characters must be digits, since they are used as indexes unchecked.
    const char* map = aszMap[digits[0] - '0'];
    for (int i = 1; i <= 6; ++i) m += (map[i - 1] == 'a' ? aszEana : aszEanb)[digits[i] - '0'];
    m += "01010";
    // The right half uses a single set. With the guards the symbol is 3 + 42 + 5 + 42 + 3 = 95
    // modules.
    for (int i = 7; i <= 12; ++i) m += aszEanr[digits[i] - '0'];
    m += "101";
    return m;
}

// ---- Drawing

void BarcodeCode128(char const* type, char const* data, int factor) {
    const std::string m = BarcodeCode128Build(data);
    if (!m.empty()) RenderBarcode(type, m.c_str(), factor, true);
}

void BarcodeCode39(char const* type, char const* data, int factor) {
    const std::string m = BarcodeCode39Build(data);
    if (!m.empty()) RenderBarcode(type, m.c_str(), factor, true);
}

void BarcodeCode39X(char const* type, char const* data, int factor) {
    // The expanded text is a temporary that lives until the call returns, long enough for
    // BarcodeCode39 to build its modules.
    BarcodeCode39(type, BarcodeCode39XData(data).c_str(), factor);
}

void BarcodeEan13(char const* type, char* data, int factor) {
    const size_t n = std::strlen(data);
    // These checks protect the table indexes in BarcodeEan13Build and the 14-byte copy below. Text
    // that fails them draws nothing.
    if ((n != 12 && n != 13) || !IsNumber(data)) return;
    char digits[14];
    // Copies the NUL too: 13 digits and the NUL fill the array exactly. The check digit is added
    // to this copy, so the caller's text keeps its length.
    std::memcpy(digits, data, n + 1);
    if (n == 12) {
        digits[12] = BarcodeEan13Check(digits);
        digits[13] = '\0';
    }
    RenderBarcode(type, BarcodeEan13Build(digits).c_str(), factor, false);
}

void BarcodeUpcA(char const* type, char* data, int factor) {
    const size_t n = std::strlen(data);
    if ((n != 11 && n != 12) || !IsNumber(data)) return;
    // UPC-A is drawn as EAN-13 with a leading zero. The zero adds nothing to the check sum and
    // selects set A for the whole left half. Eleven digits become twelve and get their check digit
    // in BarcodeEan13; twelve become thirteen and keep their own.
    char digits[14] = "0";
    std::memcpy(digits + 1, data, n + 1);
    BarcodeEan13(type, digits, factor);
}

// ---- Barcode text

void PrintBarcode(char* text, size_t len) {
    enum Kind { EAN13, UPCA, CODE39X, CODE39, CODE128 };
    // The first name that matches the start of the text wins, so code39x must stand before code39.
    // Otherwise "code39x=..." would match code39, find x where '=' is due, and be printed as plain
    // text.
    static const struct {
        const char* name;
        Kind kind;
    } names[] = {{"ean13", EAN13}, {"upca", UPCA}, {"code39x", CODE39X}, {"code39", CODE39}, {"code128", CODE128}};

    for (const auto& n : names) {
        const size_t nl = std::strlen(n.name);
        if (strncasecmp(text, n.name, nl) != 0) continue;
        char* p = text + nl;
        int factor = 1;
        // An optional colon and one character give the factor: "code128:2=ABC" draws ABC with
        // factor 2. A character that is no digit is skipped and the factor stays 1. With two
        // digits, the second stands where '=' is due and the text is not taken as a barcode.
        if (*p == ':' && p[1]) {
            if (IsDigit(static_cast<unsigned char>(p[1]))) factor = p[1] - '0';
            p += 2;
        }
        // Leaves the loop, not the function, so text that merely begins with a symbology's name is
        // still printed below.
        if (*p != '=') break;
        char* data = p + 1;
        const char* type = szPrinterType.c_str();
        switch (n.kind) {
        case EAN13: BarcodeEan13(type, data, factor); break;
        case UPCA: BarcodeUpcA(type, data, factor); break;
        case CODE39X: BarcodeCode39X(type, data, factor); break;
        case CODE39: BarcodeCode39(type, data, factor); break;
        case CODE128: BarcodeCode128(type, data, factor); break;
        }
        // Once a barcode text is recognised it is never printed as plain text, even when its data
        // was refused and nothing was drawn.
        return;
    }
    OutBytes(text, len);
}
