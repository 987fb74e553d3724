#include "core/textutil.h"

#include <cctype>
#include <cstring>
#include <stdexcept>

namespace ovrin {

namespace {

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isLetter(unsigned char c) { return std::isalpha(c) != 0; }

// The walk of strmatch. The text count may drop below zero (a '?' after the end of the text, or a
// run that used the text up): a text character exists only while the count is above zero, so the
// text is never read past its end however the pattern goes on.
class Matcher {
public:
    Matcher(const char* text, const char* pattern)
        : t_(reinterpret_cast<const unsigned char*>(text)),
          p_(reinterpret_cast<const unsigned char*>(pattern)),
          tc_(long(std::strlen(text))),
          pc_(long(std::strlen(pattern))) {}

    bool Run() {
        if (pc_ == 0) return true;
        for (;;) {
            unsigned char c = p_[0];
            if (c == '*') {
                int r = RunOf();
                if (r >= 0) return r != 0;
            } else if (lit_) {
                if (!HasText() || t_[0] != c) return false;
                Take();
            } else if (c == '%') {
                lit_ = true;
                SkipPattern(1);
            } else {
                if (c == '?') {
                    // Past the end only the count goes down, so a later test still sees no text.
                    if (HasText()) ++t_;
                    --tc_;
                    SkipPattern(1);
                    lit_ = false;
                } else {
                    if (!HasText()) return false;
                    if (c == '@' ? !isLetter(t_[0]) : c == '#' ? !isDigit(t_[0]) : t_[0] != c) return false;
                    Take();
                }
            }
            if (pc_ == 0) return tc_ == 0;
        }
    }

private:
    const unsigned char* t_;
    const unsigned char* p_;
    long tc_;  // text characters not yet taken
    long pc_;  // pattern characters left
    bool lit_ = false;

    bool HasText() const { return tc_ > 0; }
    void Exhaust() { tc_ = -1; }
    void SkipPattern(long n) {
        p_ += n;
        pc_ -= n;
    }
    void TakeText() {
        ++t_;
        --tc_;
    }
    // One text character against one pattern character; ends any literal.
    void Take() {
        TakeText();
        SkipPattern(1);
        lit_ = false;
    }

    // A run at '*'. Returns 1 match, 0 no match, -1 go on with the pattern.
    int RunOf() {
        if (pc_ == 1) return 1;
        unsigned char k = p_[1];
        if (pc_ == 2 && tc_ == 0) return 1;
        SkipPattern(2);
        if (pc_ > 0 && p_[0] == '%') SkipPattern(1);
        unsigned char stop = pc_ > 0 ? p_[0] : '\0';
        switch (k) {
            case '?':
                if (!HasText()) {
                    Exhaust();
                    break;
                }
                while (HasText()) {
                    unsigned char ch = t_[0];
                    TakeText();
                    if (ch == stop) {
                        SkipPattern(1);
                        return pc_ == 0 ? 1 : -1;
                    }
                }
                Exhaust();
                break;
            case '@':
            case '#': {
                bool (*in)(unsigned char) = k == '@' ? isLetter : isDigit;
                if (!HasText() || !in(t_[0])) break;  // an empty run
                TakeText();
                if (tc_ == 0) {
                    Exhaust();
                    break;
                }
                for (;;) {
                    unsigned char ch = t_[0];
                    if (ch == stop) {
                        TakeText();
                        SkipPattern(1);
                        break;
                    }
                    if (in(ch)) {
                        TakeText();
                        if (tc_ == 0) {
                            Exhaust();
                            break;
                        }
                        continue;
                    }
                    // A letter run ends before the other character; a digit run gives up the text.
                    if (k == '#') Exhaust();
                    break;
                }
                break;
            }
            default:
                return 0;
        }
        return pc_ == 0 ? 1 : -1;
    }
};

}  // namespace

bool strmatch(const char* text, const char* pattern) {
    if (!pattern || !*pattern) return true;
    return Matcher(text ? text : "", pattern).Run();
}

std::vector<CBString> split(const char* s, char sep) {
    if (!s) throw std::invalid_argument("split: null string");
    std::vector<CBString> out;
    const char* p = s;
    while (*p) {
        const char* e = std::strchr(p, sep);
        if (!e || sep == '\0') {
            out.emplace_back(p);
            break;
        }
        out.emplace_back(CBString(p, int(e - p)));
        p = e + 1;
    }
    return out;
}

std::vector<CBString> split(const char* s, const char* seps) {
    std::vector<CBString> out;
    if (!s) return out;
    if (!seps) seps = "";
    const char* p = s;
    while (*p) {
        p += std::strspn(p, seps);
        if (!*p) break;
        size_t n = std::strcspn(p, seps);
        out.emplace_back(CBString(p, int(n)));
        p += n;
    }
    return out;
}

std::vector<CBString> parse(const char* s, const char* seps) {
    std::vector<CBString> out;
    if (!s) return out;
    if (!seps) seps = "";
    const char* p = s;
    while (*p) {
        size_t n = std::strspn(p, seps);
        if (n == 0) n = std::strcspn(p, seps);
        out.emplace_back(CBString(p, int(n)));
        p += n;
    }
    return out;
}

}  // namespace ovrin
