// The curses screen as tests read it: wmdemo runs its steps in a tmux pane, writing a log of
// what each call returned, and the pane is read back cell by cell with its colours.
#pragma once

#include <poll.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"
#include "tests/support/values.h"

namespace wmtest {

using ovtest::ShellQuote;
using ovtest::Tmux;

inline const char* const kLog = "/tmp/wmdemo.log";

inline std::string demo(const std::string& steps, const std::string& term = "xterm-256color") {
    ovtest::RemoveTree(kLog);
    return "env LC_ALL=C.UTF-8 TERM=" + term + " " + ShellQuote(ovtest::ProgramDir() + "wmdemo") + " --log " + kLog +
           " " + steps;
}

inline std::map<std::string, std::string> logValues() { return ovtest::Values(ovtest::ReadFile(kLog)); }

// Every value a key took in the log, in order.
inline std::vector<std::string> logAll(const std::string& key) {
    std::vector<std::string> out;
    std::string all = ovtest::ReadFile(kLog);
    size_t pos = 0;
    while (pos < all.size()) {
        size_t nl = all.find('\n', pos);
        if (nl == std::string::npos) nl = all.size();
        std::string line = all.substr(pos, nl - pos);
        if (line.compare(0, key.size() + 1, key + "=") == 0) out.push_back(line.substr(key.size() + 1));
        pos = nl + 1;
    }
    return out;
}

// One cell of the pane as capture-pane -e shows it, colours in curses numbers; the program
// takes the terminal's default colours for white on black.
struct Cell {
    char32_t ch = U' ';
    int fg = 7;
    int bg = 0;
    bool bold = false;
    bool dim = false;
};

using Screen = std::vector<std::vector<Cell>>;

inline int colour(int code, int base) { return code - base; }

inline void applySgr(const std::vector<int>& params, Cell& pen) {
    if (params.empty()) {
        pen = Cell{};
        return;
    }
    for (size_t i = 0; i < params.size(); ++i) {
        int p = params[i];
        if (p == 0) {
            pen = Cell{};
        } else if (p == 1) {
            pen.bold = true;
        } else if (p == 2) {
            pen.dim = true;
        } else if (p == 22) {
            pen.bold = false;
            pen.dim = false;
        } else if (p >= 30 && p <= 37) {
            pen.fg = colour(p, 30);
        } else if (p == 39) {
            pen.fg = 7;
        } else if (p >= 40 && p <= 47) {
            pen.bg = colour(p, 40);
        } else if (p == 49) {
            pen.bg = 0;
        } else if (p >= 90 && p <= 97) {
            pen.fg = colour(p, 90);
        } else if ((p == 38 || p == 48) && i + 2 < params.size() && params[i + 1] == 5) {
            int c = params[i + 2] % 8;
            (p == 38 ? pen.fg : pen.bg) = c;
            i += 2;
        }
    }
}

// The line-drawing glyph of a letter of the terminal's alternate set (capture-pane -e writes a
// cell of that set as the letter between SO and SI); the letter itself when it draws none.
inline char32_t lineGlyph(char32_t c) {
    switch (c) {
        case 'j': return U'\u2518';
        case 'k': return U'\u2510';
        case 'l': return U'\u250C';
        case 'm': return U'\u2514';
        case 'n': return U'\u253C';
        case 'q': return U'\u2500';
        case 't': return U'\u251C';
        case 'u': return U'\u2524';
        case 'v': return U'\u2534';
        case 'w': return U'\u252C';
        case 'x': return U'\u2502';
        default: return c;
    }
}

inline Screen parse(const std::string& text) {
    Screen screen(1);
    Cell pen;
    bool lines = false;  // between SO and SI
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0x0e || c == 0x0f) {
            lines = c == 0x0e;
            ++i;
        } else if (c == '\n') {
            lines = false;
            screen.emplace_back();
            ++i;
        } else if (c == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
            size_t end = i + 2;
            while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7e)) ++end;
            if (end < text.size() && text[end] == 'm') {
                std::vector<int> params;
                std::string body = text.substr(i + 2, end - i - 2);
                size_t p = 0;
                while (p <= body.size() && !body.empty()) {
                    size_t semi = body.find(';', p);
                    if (semi == std::string::npos) semi = body.size();
                    params.push_back(std::atoi(body.substr(p, semi - p).c_str()));
                    p = semi + 1;
                }
                applySgr(params, pen);
            }
            i = end + 1;
        } else {
            int len = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
            char32_t ch = len == 1 ? c : c & (0x7f >> len);
            for (int k = 1; k < len && i + k < text.size(); ++k) ch = (ch << 6) | (text[i + k] & 0x3f);
            Cell cell = pen;
            cell.ch = lines ? lineGlyph(ch) : ch;
            screen.back().push_back(cell);
            i += len;
        }
    }
    return screen;
}

// The cell at a 0-based row and column; a cell capture-pane left out is a blank in the
// default colours.
inline Cell at(const Screen& s, int row, int col) {
    if (row < int(s.size()) && col < int(s[row].size())) return s[row][col];
    return Cell{};
}

// The ASCII text of len cells from (row, col); other glyphs read as '?'.
inline std::string cells(const Screen& s, int row, int col, int len) {
    std::string out;
    for (int c = col; c < col + len; ++c) {
        char32_t ch = at(s, row, c).ch;
        out += ch < 128 ? char(ch) : '?';
    }
    return out;
}

// The pane as it is now: the screen counts once two readings 100 ms apart agree. Trailing blanks
// are kept (-N): a blank in colour is part of what the test reads.
inline Screen captureNow(Tmux& tmux) {
    auto read = [&] { return tmux.Run({"capture-pane", "-p", "-e", "-N", "-t", "t"}); };
    std::string last = read();
    for (int i = 0; i < 50; ++i) {
        ::poll(nullptr, 0, 100);
        std::string now = read();
        if (now == last) break;
        last = now;
    }
    return parse(last);
}

// The pane once tmux has drawn all the program wrote before it went quiet (it waits for a key,
// sleeps or has ended): tmux reads the program's output on its own time, which on a busy
// machine can come long after the program has logged its mark.
inline Screen capture(Tmux& tmux) {
    tmux.Drawn();
    return captureNow(tmux);
}

// Runs the steps in a pane and waits for their end; the screen is read afterwards.
inline void runDemo(Tmux& tmux, const std::string& steps, const std::string& term = "screen-256color") {
    ASSERT_TRUE(tmux.Start(demo(steps + " mark:drawn sleep:100000", term), 80, 25));
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=drawn"));
}

}  // namespace wmtest
