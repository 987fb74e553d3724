/*
 * Searches, edits, compares and formats a byte string held in one std::string. Negative int
 * positions are dealt with before the cast to size_t, where they would turn into huge offsets, and
 * npos comes back as -1. The editing members change the string in place and return it, so calls
 * can be chained; midstr and extstr build new strings. The format family ends in vformata, the
 * trims rest on the negated set searches, and the replacing loops on the forward searches.
 */
#include "platform/bstring/cbstring.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ostream>

const char* const CBString::whitespace = " \t\v\f\r\n";

namespace {
inline unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
inline unsigned char upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }
// The explicit size makes a NUL inside the set an ordinary member, and an empty set contains
// nothing.
inline bool inset(const CBString& set, char c) { return std::memchr(set.data(), c, set.size()) != nullptr; }
}  // namespace

char& CBString::operator[](int i) {
    static thread_local char scratch;
    if (i >= 0 && size_t(i) < s_.size()) return s_[size_t(i)];
    // Reset on each stray access, so that a byte written through an earlier one is never read
    // back.
    scratch = '\0';
    return scratch;
}

CBString& CBString::append(const void* blk, int len) {
    if (blk && len > 0) s_.append(static_cast<const char*>(blk), size_t(len));
    return *this;
}

// The common prefix decides first, then the length: "ab" sorts before "abc".
int CBString::compare(const CBString& b) const {
    size_t n = std::min(s_.size(), b.s_.size());
    int r = n ? std::memcmp(s_.data(), b.s_.data(), n) : 0;
    if (r) return r;
    return s_.size() < b.s_.size() ? -1 : s_.size() > b.s_.size() ? 1 : 0;
}

int CBString::caselessCmp(const CBString& b) const {
    size_t n = std::min(s_.size(), b.s_.size());
    for (size_t i = 0; i < n; ++i) {
        int d = int(lower(udata()[i])) - int(lower(b.udata()[i]));
        if (d) return d;
    }
    return s_.size() < b.s_.size() ? -1 : s_.size() > b.s_.size() ? 1 : 0;
}

CBString& CBString::vformata(const char* fmt, va_list ap) {
    if (!fmt) return *this;
    char small[256];
    va_list ap2;
    // The first vsnprintf uses up its argument list, so it gets the copy and ap stays fresh for a
    // second pass.
    va_copy(ap2, ap);
    int n = std::vsnprintf(small, sizeof small, fmt, ap2);
    va_end(ap2);
    if (n < 0) return *this;
    if (size_t(n) < sizeof small) {
        s_.append(small, size_t(n));
    } else {
        size_t old = s_.size();
        // vsnprintf also writes a terminating NUL, so one byte more than the text is reserved and
        // then cut off. A result of 256 bytes already takes this path, since small holds 255 and
        // the NUL.
        s_.resize(old + size_t(n) + 1);
        std::vsnprintf(s_.data() + old, size_t(n) + 1, fmt, ap);
        s_.resize(old + size_t(n));
    }
    return *this;
}

CBString& CBString::vformat(const char* fmt, va_list ap) {
    // The old content is gone before the arguments are read, so none of them may point into this
    // string.
    s_.clear();
    return vformata(fmt, ap);
}

CBString& CBString::format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vformat(fmt, ap);
    va_end(ap);
    return *this;
}

CBString& CBString::formata(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vformata(fmt, ap);
    va_end(ap);
    return *this;
}

int CBString::find(const CBString& b, int pos) const {
    if (pos < 0) pos = 0;
    // A position equal to the length is let through: an empty pattern is found there.
    if (size_t(pos) > s_.size()) return -1;
    size_t r = s_.find(b.s_, size_t(pos));
    return r == std::string::npos ? -1 : int(r);
}

int CBString::find(char c, int pos) const {
    if (pos < 0) pos = 0;
    if (size_t(pos) >= s_.size()) return -1;
    size_t r = s_.find(c, size_t(pos));
    return r == std::string::npos ? -1 : int(r);
}

int CBString::findcaseless(const CBString& b, int pos) const {
    if (pos < 0) pos = 0;
    if (b.s_.size() > s_.size()) return -1;
    for (size_t i = size_t(pos); i + b.s_.size() <= s_.size(); ++i) {
        size_t j = 0;
        while (j < b.s_.size() && lower(udata()[i + j]) == lower(b.udata()[j])) ++j;
        if (j == b.s_.size()) return int(i);
    }
    return -1;
}

int CBString::reversefind(const CBString& b, int pos) const {
    if (pos < 0 || s_.size() < b.s_.size()) return -1;
    // pos is the last place a match may start, not where it must end; rfind itself lowers a pos
    // past the end.
    size_t r = s_.rfind(b.s_, size_t(pos));
    return r == std::string::npos ? -1 : int(r);
}

int CBString::reversefind(char c, int pos) const {
    if (pos < 0 || s_.empty()) return -1;
    size_t r = s_.rfind(c, size_t(pos));
    return r == std::string::npos ? -1 : int(r);
}

int CBString::findchr(const CBString& set, int pos) const {
    for (size_t i = size_t(std::max(pos, 0)); i < s_.size(); ++i)
        if (inset(set, s_[i])) return int(i);
    return -1;
}

int CBString::nfindchr(const CBString& set, int pos) const {
    for (size_t i = size_t(std::max(pos, 0)); i < s_.size(); ++i)
        if (!inset(set, s_[i])) return int(i);
    return -1;
}

int CBString::reversefindchr(const CBString& set, int pos) const {
    if (s_.empty() || pos < 0) return -1;
    for (int i = std::min(pos, length() - 1); i >= 0; --i)
        if (inset(set, s_[size_t(i)])) return i;
    return -1;
}

int CBString::reversenfindchr(const CBString& set, int pos) const {
    if (s_.empty() || pos < 0) return -1;
    for (int i = std::min(pos, length() - 1); i >= 0; --i)
        if (!inset(set, s_[size_t(i)])) return i;
    return -1;
}

CBString CBString::midstr(int left, int len) const {
    // The part left of the string is taken off the length: midstr(-2, 4) becomes midstr(0, 2).
    if (left < 0) { len += left; left = 0; }
    if (len <= 0 || size_t(left) >= s_.size()) return CBString();
    return CBString(s_.substr(size_t(left), size_t(len)));
}

CBString CBString::extstr(int first, int last) const {
    // Both ends are clamped before the subtraction, which keeps it from overflowing even for
    // INT_MIN or INT_MAX. On "abcdef", 0 to 3 becomes 1 to 3 and gives "abc".
    if (first < 1) first = 1;
    if (last > length()) last = length();
    if (last < first) return CBString();
    return CBString(s_.substr(size_t(first - 1), size_t(last - first + 1)));
}

CBString CBString::extstr22(int first, int last) const {
    return extstr(first, last == INT_MIN ? length() : last);
}

CBString& CBString::replace(int pos, int len, const CBString& r) {
    if (pos < 0) pos = 0;
    if (len < 0) len = 0;
    // Padded up to pos because std::string::replace throws for a start past the end; a len
    // reaching past the end is cut by the library.
    if (size_t(pos) > s_.size()) s_.resize(size_t(pos), ' ');
    s_.replace(size_t(pos), size_t(len), r.s_);
    return *this;
}

CBString& CBString::findreplace(const CBString& f, const CBString& r, int pos) {
    // An empty pattern matches at any position, so the loop below would not end.
    if (f.empty()) return *this;
    int at = find(f, pos);
    while (at >= 0) {
        s_.replace(size_t(at), f.size(), r.s_);
        // The search resumes behind the inserted text, which is not scanned again: "a" to "aa" in
        // "aaa" replaces at 0, 2 and 4 and stops.
        at = find(f, at + r.length());
    }
    return *this;
}

CBString& CBString::findreplacecaseless(const CBString& f, const CBString& r, int pos) {
    if (f.empty()) return *this;
    int at = findcaseless(f, pos);
    while (at >= 0) {
        s_.replace(size_t(at), f.size(), r.s_);
        at = findcaseless(f, at + r.length());
    }
    return *this;
}

CBString& CBString::insert(int pos, const CBString& b, char fill) {
    if (pos < 0) pos = 0;
    // The gap up to pos is filled first: inserting "!" at 5 into "ac" with '.' gives "ac...!".
    if (size_t(pos) > s_.size()) s_.resize(size_t(pos), fill);
    s_.insert(size_t(pos), b.s_);
    return *this;
}

CBString& CBString::insertchrs(int pos, int len, char fill) {
    if (len <= 0) return *this;
    return insert(pos, CBString(fill, len), fill);
}

CBString& CBString::remove(int pos, int len) {
    // Bytes before the start count as removed already: remove(-2, 5) erases the first 3.
    if (pos < 0) { len += pos; pos = 0; }
    if (len <= 0 || size_t(pos) >= s_.size()) return *this;
    s_.erase(size_t(pos), size_t(len));
    return *this;
}

// Only shortens, whereas setsize also pads.
CBString& CBString::trunc(int len) {
    if (len < 0) len = 0;
    if (size_t(len) < s_.size()) s_.resize(size_t(len));
    return *this;
}

CBString& CBString::setsize(int len, char fill) {
    s_.resize(size_t(std::max(len, 0)), fill);
    return *this;
}

CBString& CBString::repeat(int count) {
    if (count <= 0) { s_.clear(); return *this; }
    // A separate copy, since s_ grows while it is being appended; the content itself is the first
    // of the count repetitions.
    std::string one = s_;
    s_.reserve(one.size() * size_t(count));
    for (int i = 1; i < count; ++i) s_ += one;
    return *this;
}

CBString& CBString::toupper() {
    for (auto& c : s_) c = char(upper(static_cast<unsigned char>(c)));
    return *this;
}

CBString& CBString::tolower() {
    for (auto& c : s_) c = char(lower(static_cast<unsigned char>(c)));
    return *this;
}

CBString& CBString::ltrim(const CBString& set) {
    int i = nfindchr(set, 0);
    // -1 means that no byte lies outside the set, so nothing remains.
    if (i < 0) s_.clear(); else s_.erase(0, size_t(i));
    return *this;
}

CBString& CBString::rtrim(const CBString& set) {
    int i = reversenfindchr(set, length() - 1);
    // i is the last byte to keep; the -1 for an empty or wholly trimmed string becomes size 0.
    s_.resize(size_t(i + 1));
    return *this;
}

// write takes the length, so embedded NULs are output too and a field width set on the stream is
// not applied.
std::ostream& operator<<(std::ostream& os, const CBString& s) { return os.write(s.data(), std::streamsize(s.size())); }
