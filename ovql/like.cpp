// The LIKE matcher: '_' one byte, '%' any run of bytes, a backslash takes the next pattern byte
// literally. Byte by byte and case-sensitive, the whole text against the whole pattern.
#include <cstddef>
#include <cstring>

#include "ovql/engine.h"

namespace {

// The two ends a text or pattern can have: a known length (texts that may hold NUL bytes), or
// its NUL, which spares the callers of Like a strlen of both.
struct Counted {
    size_t tlen, plen;
    bool TextEnd(char const*, size_t i) const { return i >= tlen; }
    bool PatternEnd(char const*, size_t i) const { return i >= plen; }
    // Moves at to the next occurrence of byte in the text; false when there is none.
    bool Find(char const* text, int byte, size_t& at) const {
        if (at >= tlen) return false;
        auto const* hit = static_cast<char const*>(std::memchr(text + at, byte, tlen - at));
        if (!hit) return false;
        at = size_t(hit - text);
        return true;
    }
};

struct Terminated {
    bool TextEnd(char const* t, size_t i) const { return t[i] == '\0'; }
    bool PatternEnd(char const* p, size_t i) const { return p[i] == '\0'; }
    bool Find(char const* text, int byte, size_t& at) const {
        // strchr stops at the NUL too, and reads the text many bytes at a time.
        char const* hit = std::strchr(text + at, byte);
        if (!hit) return false;
        at = size_t(hit - text);
        return true;
    }
};

// The byte a pattern element at pi must match literally, or -1 for '_', '%' and the end.
template <class Ends>
int AnchorAt(Ends const& e, char const* pattern, size_t pi) {
    while (!e.PatternEnd(pattern, pi) && pattern[pi] == '\\') {
        if (e.PatternEnd(pattern, pi + 1)) return -1;
        if (pattern[pi + 1] != '\\') return static_cast<unsigned char>(pattern[pi + 1]);
        ++pi;
    }
    if (e.PatternEnd(pattern, pi) || pattern[pi] == '_' || pattern[pi] == '%') return -1;
    return static_cast<unsigned char>(pattern[pi]);
}

template <class Ends>
bool Match(Ends const& e, char const* text, char const* pattern) {
    // Only the last '%' is ever backtracked to: whatever an earlier '%' matched can be taken
    // over by the later one, so a failure behind the last one cannot be mended further left.
    // A '%' followed by a literal byte moves straight to that byte's next occurrence. That
    // keeps the time within text length x pattern length for any pattern.
    constexpr size_t kNone = static_cast<size_t>(-1);
    size_t ti = 0, pi = 0;
    size_t star_p = kNone, star_t = 0;
    int anchor = -1;
    for (;;) {
        if (!e.PatternEnd(pattern, pi)) {
            unsigned char c = static_cast<unsigned char>(pattern[pi]);
            if (c == '%') {
                while (!e.PatternEnd(pattern, pi) && pattern[pi] == '%') ++pi;
                star_p = pi;
                star_t = ti;
                anchor = AnchorAt(e, pattern, pi);
                if (anchor >= 0 && !e.Find(text, anchor, star_t)) return false;
                ti = star_t;
                continue;
            }
            size_t next = pi + 1;
            bool any = false;
            if (c == '\\') {
                // A run of backslashes escapes the byte behind it; at the pattern's end it is
                // ignored.
                size_t j = pi;
                while (!e.PatternEnd(pattern, j) && pattern[j] == '\\') ++j;
                if (e.PatternEnd(pattern, j)) {
                    pi = j;
                    continue;
                }
                c = static_cast<unsigned char>(pattern[j]);
                next = j + 1;
            } else if (c == '_') {
                any = true;
            }
            if (!e.TextEnd(text, ti) && (any || static_cast<unsigned char>(text[ti]) == c)) {
                ++ti;
                pi = next;
                continue;
            }
        } else if (e.TextEnd(text, ti)) {
            return true;
        }
        // Mismatch: let the last '%' take one byte more, or fail.
        if (star_p == kNone || e.TextEnd(text, star_t)) return false;
        ++star_t;
        if (anchor >= 0 && !e.Find(text, anchor, star_t)) return false;
        ti = star_t;
        pi = star_p;
    }
}

}  // namespace

bool _ovql_LikeBytes(char const* text, size_t tlen, char const* pattern, size_t plen) {
    return Match(Counted{tlen, plen}, text ? text : "", pattern ? pattern : "");
}

bool Like(char const* text, char const* pattern) {
    return Match(Terminated{}, text ? text : "", pattern ? pattern : "");
}
