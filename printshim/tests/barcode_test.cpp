// Barcodes: the symbologies against GNU barcode and zint, the drawn output read back into an
// image that zbarimg decodes, and the exact bytes of each printer type.
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "printshim/barcode.h"
#include "printshim/tests/run.h"
#include "tests/support/sandbox.h"

using pstest::Bytes;
using pstest::Result;
using pstest::Run;
using pstest::Shim;

namespace {

// The bar and space widths of a module string, one digit each (bar first).
std::string Widths(const std::string& modules) {
    std::string w;
    for (size_t i = 0; i < modules.size();) {
        size_t j = i;
        while (j < modules.size() && modules[j] == modules[i]) ++j;
        w += std::to_string(j - i);
        i = j;
    }
    return w;
}

// GNU barcode's widths of a symbol, from its "space/bar succession" comment, without the
// leading space.
std::string GnuWidths(const std::string& data, const std::vector<std::string>& encoding) {
    std::vector<std::string> argv{"/usr/bin/barcode", "-E", "-b", data};
    argv.insert(argv.end(), encoding.begin(), encoding.end());
    const Result r = Run(argv);
    const size_t at = r.out.find("succession");
    if (at == std::string::npos) return "(no symbol: " + r.err + ")";
    const size_t line = r.out.find("\n% ", at);
    const size_t end = r.out.find('\n', line + 1);
    return r.out.substr(line + 4, end - line - 4);
}

// zint's dump of a symbol: the modules of its one row as hexadecimal, 8 to a byte.
std::string ZintDump(const std::string& data, int symbology) {
    const Result r = Run({"/usr/bin/zint", "--dump", "-b", std::to_string(symbology), "-d", data});
    std::string bits;
    for (char c : r.out) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
        const int v = std::stoi(std::string(1, c), nullptr, 16);
        for (int b = 3; b >= 0; --b) bits += (v >> b & 1) ? '1' : '0';
    }
    return bits;
}

std::string Pad8(std::string modules) {
    modules.resize((modules.size() + 7) / 8 * 8, '0');
    return modules;
}

// ---- Symbologies

TEST(Barcode, Code128Values) {
    const struct {
        std::string data;
        std::vector<int> values;  // without the check value
    } cases[] = {
        {"123456", {105, 12, 34, 56}},
        {"12345", {105, 12, 34, 100, 21}},
        {"^1123456", {105, 102, 12, 34, 56}},
        {"^1" "1234567", {105, 102, 12, 34, 56, 100, 23}},
        {"AB", {104, 33, 34}},
        {"a", {104, 65}},
        {"\tX", {103, 73, 56}},
        {"a\t\tY", {104, 65, 101, 73, 73, 57}},
        {"a\tY", {104, 65, 98, 73, 57}},
        {"a\t", {104, 65, 98, 73}},  // the end of the data is no control character
        {"ab\x01", {104, 65, 66, 98, 65}},
        {"a\t\x01", {104, 65, 101, 73, 65}},
        {"1", {105, 100, 17}},
        {"12^A", {105, 12, 100, 33}},
        {"\tab", {103, 73, 100, 65, 66}},
        {"\ta\t", {103, 73, 98, 65, 73}},
        {"A^1B^2^3^4^x", {104, 33, 102, 34, 97, 96, 100, 88}},
        {"\t^4^1^", {103, 73, 101, 102}},
        {"12\t", {103, 17, 18, 73}},  // digits then more than "^A", "^B" or "^1": no set C
        {"12a", {104, 17, 18, 65}},
        {"12^B3", {105, 12, 100, 34, 19}},
        {"A\xC4" "B\xFF", {103, 33, 34}},
        {"\xC4" "12", {103, 17, 18}},
        {"~\x7f", {104, 94, 95}},
    };
    for (const auto& c : cases) {
        std::vector<int> got = Code128Values(c.data.c_str());
        ASSERT_FALSE(got.empty()) << c.data;
        const int check = got.back();
        got.pop_back();
        EXPECT_EQ(got, c.values) << c.data;
        long sum = got[0];
        for (size_t i = 1; i < got.size(); ++i) sum += long(got[i]) * long(i);
        EXPECT_EQ(check, sum % 103) << c.data;
    }
    EXPECT_TRUE(Code128Values("").empty());
    EXPECT_EQ(BarcodeCode128Build(""), "");
    EXPECT_EQ(BarcodeCode128Build("\xC4"), Code128Modules({103, 0}));
}

// GNU barcode's "128raw" input: the values, three digits each (it sizes its buffers by the
// length of the text and fails on shorter numbers).
std::string Raw(const std::vector<int>& values) {
    std::string raw;
    char v[8];
    for (int value : values) {
        std::snprintf(v, sizeof v, "%03d", value);
        raw += (raw.empty() ? "" : " ") + std::string(v);
    }
    return raw;
}

TEST(Barcode, Code128PatternsEqualGnuBarcode) {
    // Every value under every start code; GNU barcode adds the check value and the stop.
    for (int start : {103, 104, 105}) {
        for (int first = 0; first <= 102; first += 26) {
            std::vector<int> values{start};
            for (int v = first; v < first + 26 && v <= 102; ++v) values.push_back(v);
            const std::string raw = Raw(values);
            long sum = start;
            for (size_t i = 1; i < values.size(); ++i) sum += long(values[i]) * long(i);
            values.push_back(int(sum % 103));
            EXPECT_EQ(Widths(Code128Modules(values)), GnuWidths(raw, {"-e", "128raw"})) << raw;
        }
    }
    // Whole texts: our values, given to GNU barcode, give our modules.
    for (const char* data : {"123456", "12345", "^1123456", "AB", "a\t\tY", "Hello, World!", "\x01\x02x"}) {
        std::vector<int> values = Code128Values(data);
        values.pop_back();
        EXPECT_EQ(Widths(BarcodeCode128Build(data)), GnuWidths(Raw(values), {"-e", "128raw"})) << data;
    }
}

TEST(Barcode, Code39EqualsGnuBarcode) {
    const struct {
        std::string data, chars;  // chars: what GNU barcode is given (it adds the '*')
    } cases[] = {
        {"ABC", "ABC"},
        {"abc", "ABC"},
        {"*X*", "X"},
        {"A_B", "AB"},
        {"0123456789", "0123456789"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        {"-. $/+%", "-. $/+%"},
        {"*", ""},
    };
    for (const auto& c : cases) {
        const std::string m = BarcodeCode39Build(c.data.c_str());
        if (c.chars.empty()) {
            EXPECT_EQ(m, "100010111011101");  // the '*' alone
            continue;
        }
        EXPECT_EQ(Widths(m), GnuWidths(c.chars, {"-e", "39", "-c"})) << c.data;
        // 15 modules a character and a 1-module gap between characters.
        EXPECT_EQ(m.size(), (c.chars.size() + 2) * 16 - 1) << c.data;
    }
    EXPECT_EQ(BarcodeCode39Build(""), "");
    EXPECT_EQ(std::string(Bars('0')), "000110100");
    EXPECT_EQ(std::string(Bars('a')), "");
    EXPECT_EQ(std::string(Bars('\0')), "");
}

TEST(Barcode, Code39FullAscii) {
    EXPECT_EQ(BarcodeCode39XData("a"), "+A");
    EXPECT_EQ(BarcodeCode39XData("Az\x01\x7f\x1b!-.:@[_`{"), "A+Z$A%T%A/A-./Z%V%K%O%W%P");
    EXPECT_EQ(BarcodeCode39XData("A\xC4" "B"), "AB");
    std::string all;
    for (int c = 1; c < 128; ++c) all.push_back(char(c));
    const std::string x = BarcodeCode39XData(all.c_str());
    EXPECT_EQ(BarcodeCode39Build(x.c_str()).size(), (x.size() + 2) * 16 - 1);  // every pair is in the set
    EXPECT_EQ(Widths(BarcodeCode39Build(BarcodeCode39XData("a$").c_str())), GnuWidths("+A/D", {"-e", "39", "-c"}));
}

TEST(Barcode, Ean13AndUpcAEqualGnuBarcodeAndZint) {
    for (const char* digits : {"400638133393", "000000000000", "123456789012", "978316148410", "590123412345",
                               "999999999999", "871125300120"}) {
        std::string d = digits;
        d += BarcodeEan13Check(digits);
        const std::string m = BarcodeEan13Build(d.c_str());
        ASSERT_EQ(m.size(), 95u);
        EXPECT_EQ(Widths(m), GnuWidths(d, {"-e", "ean13"})) << d;
        EXPECT_EQ(Pad8(m), ZintDump(digits, 13)) << d;
    }
    EXPECT_EQ(BarcodeEan13Check("400638133393"), '1');
    for (const char* upc : {"03600029145", "01234567890", "72527273070", "00000000000"}) {
        std::string d = std::string("0") + upc;
        d += BarcodeEan13Check(d.c_str());
        const std::string m = BarcodeEan13Build(d.c_str());
        EXPECT_EQ(Widths(m), GnuWidths(upc, {"-e", "upc"})) << upc;
        EXPECT_EQ(Pad8(m), ZintDump(upc, 34)) << upc;
    }
    EXPECT_TRUE(IsNumber("") && IsNumber("0123") && !IsNumber("12a") && !IsNumber(" 1"));
}

// ---- Printing through the filter

// Runs barcode texts through a class whose graphics type is type; the table's init and reset
// frame the output, so these are not in what is returned.
std::string Draw(const std::string& type, const std::string& text) {
    pstest::WriteClass("bc", "graphics=" + type + " # printer\n");
    const Result r = Shim({"--class=bc"}, Bytes({6}) + text + Bytes({20}));
    EXPECT_EQ(r.code(), 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
}

// The PCL raster rows a module string makes at a factor.
std::string Raster(const std::string& modules, int factor) {
    std::string bits;
    for (char m : modules) bits.append(size_t(factor), m);
    bits = Pad8(bits);
    std::string row;
    for (size_t i = 0; i < bits.size(); i += 8) {
        int b = 0;
        for (int k = 0; k < 8; ++k) b = b << 1 | (bits[i + size_t(k)] == '1');
        row.push_back(char(b));
    }
    char head[32];
    std::snprintf(head, sizeof head, "\033*b%04zuW", row.size());
    std::string out = "\033*t300R\033*r1A\033*b0M\033*p-41Y";
    for (int r = 0; r < 46; ++r) out += head + row;
    out += "\033*p-5Y\033*rB";
    out.append((bits.size() + 24) / 25, ' ');
    return out;
}

TEST(Barcode, TextsAndFactors) {
    const std::string ean = BarcodeEan13Build("4006381333931");
    const struct {
        std::string text, out;
    } cases[] = {
        {"ean13=400638133393", Raster(ean, 1)},
        {"EAN13:3=400638133393", Raster(ean, 3)},
        {"Ean13:0=400638133393", Raster(ean, 5)},
        {"ean13=4006381333931", Raster(ean, 1)},
        {"ean13=4006381333932", Raster(BarcodeEan13Build("4006381333932"), 1)},
        {"upca=03600029145", Raster(BarcodeEan13Build("0036000291452"), 1)},
        {"upca:0=036000291452", Raster(BarcodeEan13Build("0036000291452"), 5)},
        {"UPCA=036000291453", Raster(BarcodeEan13Build("0036000291453"), 1)},
        {"code128:7=1", Raster(BarcodeCode128Build("1"), 7)},
        {"code128:x=1", Raster(BarcodeCode128Build("1"), 1)},
        {"code128:0=1", Raster(BarcodeCode128Build("1"), 3)},
        {"code128=a=b", Raster(BarcodeCode128Build("a=b"), 1)},
        {"code39=abc", Raster(BarcodeCode39Build("*ABC*"), 1)},
        {"code39:0=abc", Raster(BarcodeCode39Build("ABC"), 3)},
        {"code39x=a", Raster(BarcodeCode39Build("+A"), 1)},
        {"CODE39X:2=a", Raster(BarcodeCode39Build("+A"), 2)},
        // Nothing drawn.
        {"ean13=12345", ""},
        {"ean13=40063813339x", ""},
        {"ean13=40063813339311", ""},
        {"upca=ABCDEFGHIJK", ""},
        {"upca=0360002914", ""},
        {"code128=", ""},
        {"code39=", ""},
        {"code39x=\xC4", ""},
        // Plain text.
        {"qrcode=X", "qrcode=X"},
        {"code39:2X", "code39:2X"},
        {"code39", "code39"},
        {"code128:", "code128:"},
        {"code39xx=1", "code39xx=1"},
        {"code128xyz=1", "code128xyz=1"},
        {"ean13 =1", "ean13 =1"},
    };
    for (const auto& c : cases) EXPECT_TRUE(Draw("hpdj", c.text) == c.out) << c.text;
}

TEST(Barcode, UnknownTypesDrawNothing) {
    for (const char* type : {"HPDJ", "laserjet", "epson"}) EXPECT_EQ(Draw(type, "ean13=400638133393"), "") << type;
    // A text with a wrong name still goes out as it is.
    EXPECT_EQ(Draw("laserjet", "qrcode=X"), "qrcode=X");
}

TEST(Barcode, RasterBytes) {
    // EAN-13 on hpdj at the default factor 5: w = 480.
    const std::string hp = Draw("hpdj", "ean13:0=400638133393");
    const std::string row = "\033*b0060W";
    size_t rows = 0;
    for (size_t at = hp.find(row); at != std::string::npos; at = hp.find(row, at + 1)) ++rows;
    EXPECT_EQ(rows, 46u);
    EXPECT_EQ(hp.substr(0, 32), "\033*t300R\033*r1A\033*b0M\033*p-41Y\033*b0060W");
    EXPECT_EQ(hp.size(), 24u + 46 * (8 + 60) + 10 + 20);
    EXPECT_EQ(hp.substr(hp.size() - 30), "\033*p-5Y\033*rB" + std::string(20, ' '));
    // pcl300 at factor 1: w = 96, twelve bytes whose last bit is an added space, then 4 blanks.
    const std::string pcl = Draw("pcl300", "ean13:1=400638133393");
    EXPECT_NE(pcl.find("\033*b0012W"), std::string::npos);
    const std::string r = pcl.substr(pcl.find("\033*b0012W") + 8, 12);
    EXPECT_EQ(r[11] & 1, 0);
    EXPECT_EQ(r[11] & 2, 2);  // the end guard's last bar
    EXPECT_EQ(pcl.substr(pcl.size() - 4), "    ");
    EXPECT_EQ(pcl, Draw("hpdj", "ean13:1=400638133393"));
}

// One ESC * band at p: m, n and the columns; p moves past it.
struct BandRead {
    int m = -1;
    size_t n = 0;
    std::string columns;
};
BandRead ReadBand(const std::string& s, size_t& p, int bytes) {
    BandRead b;
    if (s.compare(p, 2, "\033*") != 0) return b;
    b.m = static_cast<unsigned char>(s[p + 2]);
    b.n = static_cast<unsigned char>(s[p + 3]) | size_t(static_cast<unsigned char>(s[p + 4])) << 8;
    b.columns = s.substr(p + 5, b.n * size_t(bytes));
    p += 5 + b.n * size_t(bytes);
    return b;
}

TEST(Barcode, EscPBytes) {
    const std::string m = BarcodeEan13Build("4006381333931");
    const struct {
        const char* type;
        int factor, bytes, unit, mode;
        size_t n;
        int offset;
        std::string lower;  // the second band's first columns: the guard's bar, then its space
    } cases[] = {
        // n = 190 rounded up to 18 dots, so the last 8 columns are blank; ESC \ carries 3A FF.
        {"epson24pin", 2, 3, 20, 39, 198, 6, Bytes({0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0})},
        {"epson9pin", 2, 1, 0, 1, 192, 4, Bytes({0x0F, 0x0F, 0, 0})},
        {"stylus", 1, 6, 10, 73, 108, 12, Bytes({0, 0, 0, 0, 0x0F, 0xFF, 0, 0, 0, 0, 0, 0})},
        {"epson48pin", 1, 6, 10, 73, 108, 12, Bytes({0, 0, 0, 0, 0x0F, 0xFF, 0, 0, 0, 0, 0, 0})},
    };
    for (const auto& c : cases) {
        const std::string out = Draw(c.type, "ean13:" + std::to_string(c.factor) + "=400638133393");
        size_t p = 0;
        if (c.unit) {
            EXPECT_EQ(out.substr(0, 6), Bytes({27, '(', 'U', 1, 0, c.unit})) << c.type;
            p = 6;
        }
        const BandRead first = ReadBand(out, p, c.bytes);
        EXPECT_EQ(first.m, c.mode) << c.type;
        EXPECT_EQ(first.n, c.n) << c.type;
        std::string want;
        for (char mod : m) want.append(size_t(c.factor * c.bytes), mod == '1' ? '\xFF' : '\0');
        want.resize(c.n * size_t(c.bytes), '\0');
        EXPECT_TRUE(first.columns == want) << c.type;
        const int back = -int(c.n);
        EXPECT_EQ(out.substr(p, 11), Bytes({27, '\\', back & 0xFF, back >> 8 & 0xFF, 27, '(', 'v', 2, 0, c.offset, 0}))
            << c.type;
        p += 11;
        const BandRead second = ReadBand(out, p, c.bytes);
        EXPECT_EQ(second.m, c.mode) << c.type;
        EXPECT_EQ(second.n, c.n) << c.type;
        EXPECT_EQ(second.columns.substr(0, c.lower.size()), c.lower) << c.type;
        const size_t drawn = m.size() * size_t(c.factor * c.bytes);
        EXPECT_EQ(second.columns.find_first_not_of('\0', drawn), std::string::npos) << c.type;
        EXPECT_EQ(second.columns.size(), c.n * size_t(c.bytes)) << c.type;
        EXPECT_EQ(out.substr(p), Bytes({27, '(', 'v', 2, 0, -c.offset & 0xFF, 0xFF})) << c.type;
    }
    EXPECT_EQ(Draw("stylus", "ean13:3=400638133393"), Draw("epson48pin", "ean13:3=400638133393"));
}

TEST(Barcode, ReceiptPrinterBytes) {
    const std::string m = BarcodeEan13Build("4006381333931");
    std::string band;
    for (char c : m) band.push_back(c == '1' ? '\xFF' : '\0');
    band.push_back('\0');
    const std::string head80 = Bytes({27, '*', 0, 96, 0});
    EXPECT_TRUE(Draw("epsontm80", "ean13:1=400638133393") ==
                Bytes({27, '3', 255, 1}) + head80 + band + Bytes({13, 27, '3', 255, 15}) + head80 + band);
    // 160 dpi: mode 1, 16-dot rounding.
    const std::string tm = Draw("epsontm160", "ean13:1=400638133393");
    EXPECT_EQ(tm.substr(4, 5), Bytes({27, '*', 1, 96, 0}));
    EXPECT_EQ(tm.size(), 4 + 2 * (5 + 96) + 5u);
    EXPECT_EQ(Draw("epsontm160", "ean13:0=400638133393").substr(4, 5), Bytes({27, '*', 1, 192, 0}));
}

TEST(Barcode, DefaultFactors) {
    const size_t ean = 95, c39 = BarcodeCode39Build("A").size();
    const struct {
        const char* type;
        int linear, eanf;
        size_t round;
        size_t headAt;  // where ESC * starts
    } types[] = {
        {"epsontm80", 2, 2, 8, 4},    {"epsontm160", 2, 2, 16, 4}, {"epson9pin", 2, 2, 12, 0},
        {"epson24pin", 2, 3, 18, 6},  {"epson48pin", 4, 6, 36, 6}, {"stylus", 4, 6, 36, 6},
    };
    auto count = [](const std::string& out, size_t at) {
        return static_cast<unsigned char>(out[at + 3]) | size_t(static_cast<unsigned char>(out[at + 4])) << 8;
    };
    auto round = [](size_t n, size_t r) { return (n + r - 1) / r * r; };
    for (const auto& t : types) {
        EXPECT_EQ(count(Draw(t.type, "code39:0=A"), t.headAt), round(c39 * size_t(t.linear), t.round)) << t.type;
        EXPECT_EQ(count(Draw(t.type, "ean13:0=400638133393"), t.headAt), round(ean * size_t(t.eanf), t.round))
            << t.type;
        EXPECT_EQ(count(Draw(t.type, "upca:0=03600029145"), t.headAt), round(ean * size_t(t.eanf), t.round))
            << t.type;
    }
}

TEST(Barcode, TooWideForEscPDrawsNothing) {
    const std::string many(245, 'a');  // the text holds 255 bytes with "code39x:9="
    for (const char* type : {"epson9pin", "epson24pin", "epson48pin", "stylus", "epsontm80", "epsontm160"})
        EXPECT_EQ(Draw(type, "code39x:9=" + many), "") << type;
    // n = 32 544 still fits ESC \, n = 32 832 does not (112 and 113 letters, 3 615 and 3 647 modules).
    const std::string fits = Draw("epson9pin", "code39x:9=" + std::string(112, 'a'));
    ASSERT_GE(fits.size(), 5u);
    EXPECT_EQ(fits.substr(0, 5), Bytes({27, '*', 1, 32544 & 0xFF, 32544 >> 8}));
    EXPECT_EQ(Draw("epson9pin", "code39x:9=" + std::string(113, 'a')), "");
    // Receipt printers have no move back: only the byte pair limits them.
    const std::string tm = Draw("epsontm80", "code39x:9=" + std::string(113, 'a'));
    EXPECT_EQ(tm.substr(4, 5), Bytes({27, '*', 0, 32824 & 0xFF, 32824 >> 8}));
}

// ---- Decoding what was printed

struct Bitmap {
    size_t width = 0, height = 0;
    std::vector<std::string> rows;  // '1' black
};

// PCL: each "ESC * b n W" row is n bytes of one raster row.
Bitmap FromRaster(const std::string& s) {
    Bitmap b;
    for (size_t at = s.find("\033*b"); at != std::string::npos; at = s.find("\033*b", at + 1)) {
        size_t q = at + 3, n = 0;
        while (q < s.size() && std::isdigit(static_cast<unsigned char>(s[q]))) n = n * 10 + size_t(s[q++] - '0');
        if (q >= s.size() || s[q] != 'W') continue;  // the compression mode, not a row
        std::string row;
        for (size_t i = 0; i < n; ++i)
            for (int k = 7; k >= 0; --k) row += (static_cast<unsigned char>(s[q + 1 + i]) >> k & 1) ? '1' : '0';
        b.rows.push_back(row);
        at = q + n;
    }
    b.height = b.rows.size();
    b.width = b.height ? b.rows[0].size() : 0;
    return b;
}

// ESC/P: the first band at p, bytes per column top to bottom, the top dot in the high bit.
Bitmap FromBand(const std::string& s, size_t p, int bytes) {
    const BandRead band = ReadBand(s, p, bytes);
    Bitmap b;
    b.width = band.n;
    b.height = size_t(bytes) * 8;
    b.rows.assign(b.height, std::string(b.width, '0'));
    for (size_t col = 0; col < band.n; ++col)
        for (int i = 0; i < bytes; ++i)
            for (int k = 0; k < 8; ++k)
                if (static_cast<unsigned char>(band.columns[col * size_t(bytes) + size_t(i)]) >> (7 - k) & 1)
                    b.rows[size_t(i * 8 + k)][col] = '1';
    return b;
}

// Writes the bitmap as a PBM, adds quiet zones, scales it to a readable size and decodes it.
std::string Decode(const Bitmap& b, const std::string& name) {
    std::string pbm = "P1\n" + std::to_string(b.width) + " " + std::to_string(b.height) + "\n";
    for (const auto& r : b.rows) {
        for (char c : r) pbm += c, pbm += ' ';
        pbm += '\n';
    }
    const std::string file = "/tmp/" + name + ".pbm";
    ovtest::WriteFile(file, pbm);
    const int yscale = int((80 + b.height - 1) / b.height);
    const std::string cmd = "pnmpad -white -left 100 -right 100 -top 10 -bottom 10 " + file +
                            " 2>/dev/null | pamscale -nomix -xscale 2 -yscale " + std::to_string(yscale) +
                            " 2>/dev/null | zbarimg -q - 2>/dev/null";
    return Run({"/bin/sh", "-c", cmd}).out;
}

TEST(Barcode, EveryTypeDecodes) {
    const struct {
        const char* text;
        std::string want;
    } symbols[] = {
        {"ean13:0=400638133393", "EAN-13:4006381333931\n"},
        {"upca:0=03600029145", "UPC-A:036000291452\n"},
        {"code39:0=ABC-12", "CODE-39:ABC-12\n"},
        {"code39x:0=ab", "CODE-39:+A+B\n"},
        {"code128:0=Hello 128", "CODE-128:Hello 128\n"},
        {"code128:0=12345678", "CODE-128:12345678\n"},
    };
    const struct {
        const char* type;
        int bytes;      // ESC/P bytes per column, 0 for raster
        size_t start;   // where the first band begins
    } types[] = {
        {"hpdj", 0, 0},       {"pcl300", 0, 0},     {"epsontm80", 1, 4},  {"epsontm160", 1, 4},
        {"epson9pin", 1, 0},  {"epson24pin", 3, 6}, {"epson48pin", 6, 6}, {"stylus", 6, 6},
    };
    for (const auto& t : types) {
        for (const auto& s : symbols) {
            const std::string out = Draw(t.type, s.text);
            const Bitmap b = t.bytes ? FromBand(out, t.start, t.bytes) : FromRaster(out);
            ASSERT_GT(b.width, 0u) << t.type << " " << s.text;
            std::string got = Decode(b, t.type);
            // zbar reports UPC-A as EAN-13 with its leading 0 unless told otherwise.
            if (got.rfind("EAN-13:0", 0) == 0 && s.want.rfind("UPC-A:", 0) == 0) got = "UPC-A:" + got.substr(8);
            EXPECT_EQ(got, s.want) << t.type << " " << s.text;
        }
    }
}

}  // namespace
