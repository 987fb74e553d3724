// Module strings drawn as printer graphics: PCL raster rows, ESC/P bit-image bands, and the
// bands of receipt printers.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "printshim/barcode.h"
#include "printshim/printshim.h"

namespace {

size_t RoundUp(size_t n, size_t step) { return (n + step - 1) / step * step; }

void OutWord(int v) {
    OutByte(v & 0xFF);
    OutByte((v >> 8) & 0xFF);
}

// ESC * m n and the columns of one band: every module factor times, then blank columns up to n.
// column writes one column for a module ('\0' for a blank one).
template <typename Column>
void Band(const char* modules, int factor, int m, size_t n, Column column) {
    const unsigned char head[] = {27, '*', static_cast<unsigned char>(m)};
    OutBytes(head, sizeof head);
    OutWord(int(n));
    size_t done = 0;
    for (const char* p = modules; *p; ++p)
        for (int i = 0; i < factor; ++i, ++done) column(*p);
    for (; done < n; ++done) column('\0');
}

}  // namespace

void OutBar(char m) { OutByte(m == '1' ? 0xFF : 0x00); }
void OutHalfBar(char m) { OutByte(m == '1' ? 0x0F : 0x00); }

void HPDJBarcode(char const* modules, int factor) {
    const size_t count = std::strlen(modules) * size_t(factor);
    const size_t w = RoundUp(count, 8);
    std::vector<unsigned char> row(w / 8, 0);
    size_t dot = 0;
    for (const char* p = modules; *p; ++p)
        for (int i = 0; i < factor; ++i, ++dot)
            if (*p == '1') row[dot / 8] |= static_cast<unsigned char>(0x80 >> (dot % 8));

    OutString("\033*t300R\033*r1A\033*b0M\033*p-41Y");
    char head[32];
    const int headLen = std::snprintf(head, sizeof head, "\033*b%04zuW", w / 8);
    for (int r = 0; r < 46; ++r) {
        OutBytes(head, size_t(headLen));
        OutBytes(row.data(), row.size());
    }
    OutString("\033*p-5Y\033*rB");
    // The symbol's width at 12 characters per inch, so that the text after it starts beyond it.
    for (size_t i = 0; i < (w + 24) / 25; ++i) OutByte(' ');
}

void PCL300Barcode(char const* modules, int factor) { HPDJBarcode(modules, factor); }

void EpsonBarcode(char const* modules, int factor, int dpi) {
    int m, bytes, offset;
    switch (dpi) {
    case 120: m = 1, bytes = 1, offset = 4; break;
    case 180: m = 39, bytes = 3, offset = 6; break;
    case 360: m = 73, bytes = 6, offset = 12; break;
    default: return;
    }
    const size_t n = RoundUp(std::strlen(modules) * size_t(factor), size_t(dpi / 10));
    // ESC \ moves back by -n as a signed 16-bit number: a wider symbol cannot be drawn.
    if (n > 32767) return;

    if (dpi != 120) {
        const unsigned char unit[] = {27, '(', 'U', 1, 0, static_cast<unsigned char>(3600 / dpi)};
        OutBytes(unit, sizeof unit);
    }
    Band(modules, factor, m, n, [bytes](char c) {
        for (int i = 0; i < bytes; ++i) OutBar(c);
    });
    const unsigned char back[] = {27, '\\'};
    OutBytes(back, sizeof back);
    OutWord(-int(n));
    const unsigned char down[] = {27, '(', 'v', 2, 0};
    OutBytes(down, sizeof down);
    OutWord(offset);
    // The second band carries only the lower part of the bars, below the first.
    Band(modules, factor, m, n, [dpi](char c) {
        switch (dpi) {
        case 120: OutHalfBar(c); break;
        case 180: OutByte(0), OutByte(0), OutBar(c); break;
        default:
            for (int i = 0; i < 4; ++i) OutByte(0);
            OutHalfBar(c), OutBar(c);
            break;
        }
    });
    OutBytes(down, sizeof down);
    OutWord(-offset);
}

void EpsonTmBarcode(char const* modules, int factor, int dpi) {
    const int m = dpi == 80 ? 0 : 1;
    const size_t n = RoundUp(std::strlen(modules) * size_t(factor), size_t(dpi / 10));
    // The column count of ESC * is a byte pair.
    if (n > 65535) return;
    const unsigned char first[] = {27, '3', 255, 1};
    OutBytes(first, sizeof first);
    Band(modules, factor, m, n, OutBar);
    const unsigned char second[] = {13, 27, '3', 255, 15};
    OutBytes(second, sizeof second);
    Band(modules, factor, m, n, OutBar);
}

void RenderBarcode(char const* type, char const* modules, int factor, bool linear) {
    static const struct {
        const char* type;
        int linear, ean;  // default factors
        void (*draw)(char const*, int, int);
        int dpi;
    } types[] = {
        {"hpdj", 3, 5, [](char const* m, int f, int) { HPDJBarcode(m, f); }, 300},
        {"pcl300", 3, 5, [](char const* m, int f, int) { PCL300Barcode(m, f); }, 300},
        {"epsontm80", 2, 2, EpsonTmBarcode, 80},
        {"epsontm160", 2, 2, EpsonTmBarcode, 160},
        {"epson9pin", 2, 2, EpsonBarcode, 120},
        {"epson24pin", 2, 3, EpsonBarcode, 180},
        {"epson48pin", 4, 6, EpsonBarcode, 360},
        {"stylus", 4, 6, EpsonBarcode, 360},
    };
    for (const auto& t : types) {
        if (std::strcmp(type, t.type) != 0) continue;
        if (factor == 0) factor = linear ? t.linear : t.ean;
        t.draw(modules, factor, t.dpi);
        return;
    }
}
