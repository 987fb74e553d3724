#include "wman/edit.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "base/charset.h"
#include "wman/term.h"

namespace ovrin {

namespace {

constexpr int kEraseLine = 23;

// Key codes of the editor.
enum : int {
    KEY_RESTORE = 1,
    KEY_TO_END = 5,
    KEY_ACCEPT = 6,
    KEY_TO_TOP = 7,
    KEY_LEFT = 8,
    KEY_DOWN = 10,
    KEY_UP = 11,
    KEY_RIGHT = 12,
    KEY_RETURN = 13,
    KEY_KILL_LINE = 14,
    KEY_INSERT = 18,
    KEY_SAVE = 19,
    KEY_HOME = 20,
    KEY_END = 25,
    KEY_DELETE = 26,
    KEY_ESCAPE = 27,
    KEY_BACKSPACE = 127,
};

// One editor line: a stretch of the text. sep: wrapping stepped over one blank or line feed
// after it.
struct Line {
    size_t start = 0;
    size_t len = 0;
    bool used = false;
    bool sep = false;
};

class Editor {
public:
    Editor(int window, std::string& text, size_t n, bool insert)
        : window_(window), text_(text), insert_(insert), lines_(n) {
        const Window& w = WinMngr.aWin[window];
        width_ = size_t(std::max<int>(w.iWidth, 0));
        height_ = size_t(std::max<int>(w.iHeight, 0));
    }

    void Run();
    int Width() const { return int(width_); }

private:
    bool wrap();
    void fit();
    void locate();
    void show();
    // What a change is undone to when it makes the text too long.
    void remember() {
        previous_ = text_;
        previousCursor_ = cursor_;
    }
    size_t used() const {
        return size_t(std::count_if(lines_.begin(), lines_.end(), [](const Line& l) { return l.used; }));
    }
    size_t offsetOn(size_t row, size_t col) const { return lines_[row].start + std::min(col, lines_[row].len); }
    bool onLastLine() const { return row_ + 1 == lines_.size(); }
    void type(int code);

    int window_;
    std::string& text_;
    bool insert_;
    std::vector<Line> lines_;
    size_t width_ = 0;
    size_t height_ = 0;
    std::string saved_;
    std::string previous_;
    size_t previousCursor_ = 0;
    size_t cursor_ = 0;
    size_t top_ = 0;
    size_t row_ = 0;
    size_t col_ = 0;
    // The cursor's line.
    size_t lineStart_ = 0;
    size_t lineLen_ = 0;
};

// Lays the text out on the editor lines: a line ends at a line feed, else at the last blank
// within the width, else hard at the width. False when the text needs more lines than there are.
bool Editor::wrap() {
    std::fill(lines_.begin(), lines_.end(), Line{});
    size_t pos = 0;
    size_t lf = text_.find('\n');
    for (size_t i = 0;; ++i) {
        size_t rest = text_.size() - pos;
        if (lf != std::string::npos && lf < pos) lf = text_.find('\n', pos);
        if (i == lines_.size()) return false;
        if (rest <= width_ && lf == std::string::npos) {
            lines_[i] = Line{pos, rest, true, false};
            return true;
        }
        size_t take = std::min(rest, width_);
        size_t cut = lf - pos < take ? lf - pos : std::string_view(text_.data() + pos, take).rfind(' ');
        if (cut == std::string_view::npos) cut = take;
        Line& l = lines_[i];
        l = Line{pos, cut, true, false};
        pos += cut;
        if (pos < text_.size() && (text_[pos] == ' ' || text_[pos] == '\n')) {
            ++pos;
            l.sep = true;
        }
    }
}

// The text needs more lines than the editor has. A change that did it is undone; a text that
// came in too long (at entry, or back from the restore point) is cut after the last line that
// shows, since there is no earlier text to go back to and cutting back one character at a time
// cannot shorten it when the cursor stands at its start.
void Editor::fit() {
    if (text_ != previous_) {
        text_ = previous_;
        cursor_ = std::min(previousCursor_, text_.size());
        return;
    }
    const Line& last = lines_.back();
    text_.resize(last.start + last.len);
    cursor_ = std::min(cursor_, text_.size());
    remember();
}

void Editor::locate() {
    size_t row = 0;
    for (size_t k = 0; k < lines_.size() && lines_[k].used && lines_[k].start <= cursor_; ++k) row = k;
    size_t col = cursor_ - lines_[row].start;
    lineStart_ = lines_[row].start;
    lineLen_ = lines_[row].len;
    if (col >= width_) {
        if (row + 1 < lines_.size()) {
            // Past a full line that ends the text the cursor stands on an empty line of its own.
            ++row;
            col = 0;
            lineStart_ = lines_[row].used ? lines_[row].start : cursor_;
            lineLen_ = lines_[row].used ? lines_[row].len : 0;
        } else {
            col = width_ - 1;
        }
    }
    row_ = row;
    col_ = col;
    if (row_ < top_) top_ = row_;
    if (row_ >= top_ + height_) top_ = row_ - height_ + 1;
}

void Editor::show() {
    for (size_t r = 0; r < height_; ++r) {
        TermMove(int(r), 0);
        TermPut(kEraseLine);
        size_t k = top_ + r;
        if (k < lines_.size() && lines_[k].used) {
            TermMove(int(r), 0);
            TermWrite(text_.data() + lines_[k].start, int(lines_[k].len));
        }
    }
    TermMove(int(row_ - top_), int(col_));
    TermUpdate(window_);
}

void Editor::type(int code) {
    if (code <= 0 || code > 255 || !t_isprint(code)) return;
    if (text_.size() >= width_ * lines_.size()) return;
    if (onLastLine() && lineLen_ >= width_) return;
    remember();
    char c = char(code);
    bool atEnd = cursor_ >= text_.size();
    if (insert_ || atEnd || text_[cursor_] == '\n' || (cursor_ + 1 < text_.size() && text_[cursor_ + 1] == '\n'))
        text_.insert(cursor_, 1, c);
    else
        text_[cursor_] = c;
    if (!onLastLine() || col_ + 1 < width_) ++cursor_;
}

void Editor::Run() {
    TermSetCursor(window_, insert_ ? CURSOR_VERYVISIBLE : CURSOR_NORMAL);
    saved_ = text_;
    remember();
    for (;;) {
        if (!wrap()) {
            fit();
            continue;
        }
        locate();
        show();
        int code = TermConvIn(TermGetUnicode());
        // A terminal that is gone sends no more keys: the editor is left as with ESC.
        if (TermInputEnded()) {
            text_ = saved_;
            return;
        }
        switch (code) {
            case KEY_RESTORE:
                remember();
                text_ = saved_;
                cursor_ = top_ = 0;
                break;
            case KEY_TO_END:
                cursor_ = text_.size();
                top_ = used() > height_ ? used() - height_ : 0;
                break;
            case KEY_ACCEPT:
                return;
            case KEY_TO_TOP:
                cursor_ = top_ = 0;
                break;
            case KEY_LEFT:
                if (cursor_ > 0) --cursor_;
                break;
            case KEY_DOWN:
                if (row_ + 1 < lines_.size() && lines_[row_ + 1].used) cursor_ = offsetOn(row_ + 1, col_);
                break;
            case KEY_UP:
                if (row_ > 0) cursor_ = offsetOn(row_ - 1, col_);
                break;
            case KEY_RIGHT:
                if (cursor_ < text_.size() && (!onLastLine() || col_ + 1 < width_)) ++cursor_;
                break;
            case KEY_RETURN:
                if (!lines_.back().used) {
                    remember();
                    text_.insert(cursor_, 1, '\n');
                    ++cursor_;
                }
                break;
            case KEY_KILL_LINE:
                remember();
                if (used() == 1) {
                    text_.clear();
                    cursor_ = 0;
                } else {
                    // The line's text goes; an empty line loses its line break.
                    cursor_ = lineStart_;
                    text_.erase(cursor_, std::max<size_t>(lineLen_, 1));
                }
                break;
            case KEY_INSERT:
                insert_ = !insert_;
                TermSetCursor(window_, insert_ ? CURSOR_VERYVISIBLE : CURSOR_NORMAL);
                break;
            case KEY_SAVE:
                saved_ = text_;
                break;
            case KEY_HOME:
                cursor_ = lineStart_;
                break;
            case KEY_END:
                cursor_ = lineStart_ + lineLen_;
                break;
            case KEY_DELETE:
                if (cursor_ < text_.size()) {
                    remember();
                    text_.erase(cursor_, 1);
                }
                break;
            case KEY_ESCAPE:
                text_ = saved_;
                return;
            case KEY_BACKSPACE:
                if (cursor_ > 0) {
                    remember();
                    text_.erase(--cursor_, 1);
                }
                break;
            default:
                type(code);
                break;
        }
    }
}

bool trailingSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

void trimEnd(std::string& s) {
    while (!s.empty() && trailingSpace(s.back())) s.pop_back();
}

// Lines 1 to n, one line feed between lines once the text has begun: empty lines before the
// first text add nothing.
template <typename Get>
std::string join(int n, Get line) {
    std::string text;
    for (int i = 1; i <= n; ++i) {
        if (!text.empty()) text += '\n';
        text += line(i);
    }
    trimEnd(text);
    return text;
}

// Lines shorter than the width, cut at line feeds and then at the last blank within the width;
// a stretch without a blank stays whole and is followed by an empty line.
std::vector<std::string> split(const std::string& text, int width) {
    std::vector<std::string> out;
    size_t w = size_t(std::max(width, 0));
    size_t at = 0;
    for (;;) {
        size_t lf = text.find('\n', at);
        std::string_view piece(text.data() + at, (lf == std::string::npos ? text.size() : lf) - at);
        bool whole = false;
        while (w > 0 && piece.size() >= w) {
            size_t blank = piece.substr(0, w).rfind(' ');
            if (blank == std::string_view::npos) {
                out.emplace_back(piece);
                out.emplace_back();
                whole = true;
                break;
            }
            out.emplace_back(piece.substr(0, blank));
            piece.remove_prefix(blank + 1);
        }
        if (!whole) out.emplace_back(piece);
        if (lf == std::string::npos) break;
        at = lf + 1;
    }
    return out;
}

// The checks both public forms make before anything else.
int check(int window) {
    if (!WinMngr.bActive) return WE_INACTIVE;
    if (static_cast<unsigned>(window) > 250u) return WE_BADNUMBER;
    if (!WinMngr.bRemote && WinMngr.aWin[window].iState == 0) return WE_NOTOPEN;
    return WE_OK;
}

// The edited text as lines; the editor trims it as it trimmed the joined lines.
std::vector<std::string> edit(int window, std::string text, int n, bool insert) {
    CBString t(std::move(text));
    int width = t_wEdit(window, t, n, insert);
    std::string edited = t.str();
    trimEnd(edited);
    return split(edited, width);
}

}  // namespace

int t_wEdit(int window, CBString& text, int n, bool insert) {
    if (static_cast<unsigned>(window) > 250u) return 0;
    const Window& w = WinMngr.aWin[window];
    // The service holds the window: its size comes from there.
    if (WinMngr.bRemote) OVWMInfo(window, &WinMngr.aWin[window]);
    if (n <= 0 || w.iWidth <= 0 || w.iHeight <= 0) return std::max<int>(w.iWidth, 0);
    std::string t = text.str();
    try {
        Editor editor(window, t, size_t(n), insert);
        editor.Run();
        text = CBString(std::move(t));
        return editor.Width();
    } catch (const std::bad_alloc&) {
        // No room for the line table: the text stays as it came.
        return w.iWidth;
    }
}

int wEdit(int window, int n, std::vector<CBString>& lines, EditAskOnQuit, EditWrap, EditCase, EditMode mode) {
    if (int r = check(window)) return r;
    n = std::min<long>(n, long(lines.size()) - 1);
    if (n <= 0) return WE_OK;
    std::string text = join(n, [&](int i) { return lines[size_t(i)].str(); });
    std::vector<std::string> out = edit(window, std::move(text), n, mode == EDIT_INSERT);
    lines.assign(out.begin(), out.end());
    return WE_OK;
}

void wEdit(int window, int n, char** lines) {
    if (check(window) != WE_OK || n <= 0 || !lines) return;
    std::string text = join(n, [&](int i) { return std::string(lines[i] ? lines[i] : ""); });
    std::vector<std::string> out = edit(window, std::move(text), n, true);
    // Entry n is the caller's to keep: what lies beyond entry n - 1 joins it, blank-separated.
    size_t last = size_t(n) - 1;
    if (out.size() > size_t(n)) {
        for (size_t i = size_t(n); i < out.size(); ++i) {
            if (out[i].empty()) continue;
            if (!out[last].empty()) out[last] += ' ';
            out[last] += out[i];
        }
    }
    out.resize(size_t(n));
    for (size_t i = 0; i < size_t(n); ++i) {
        // Without memory for a copy the entry keeps what it held.
        if (char* copy = ::strdup(out[i].c_str())) lines[i] = copy;
    }
}

}  // namespace ovrin
