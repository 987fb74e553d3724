// CBString: the binary-safe string type of the run time. Text inside the system is 8-bit in the
// program's character set, so this class knows bytes, not encodings; embedded NUL bytes are data.
// Positions and lengths are int, as the callers written against this interface expect; a
// position out of range is clamped rather than trusted.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

class CBString {
public:
    CBString() = default;
    CBString(const char* s) : s_(s ? s : "") {}
    CBString(const unsigned char* s) : s_(s ? reinterpret_cast<const char*>(s) : "") {}
    explicit CBString(char c) : s_(1, c) {}
    CBString(char c, int count) : s_(count > 0 ? size_t(count) : 0, c) {}
    CBString(const void* blk, int len)
        : s_(blk && len > 0 ? std::string(static_cast<const char*>(blk), size_t(len)) : std::string()) {}
    CBString(const std::string& s) : s_(s) {}
    CBString(std::string&& s) : s_(std::move(s)) {}
    CBString(std::string_view s) : s_(s) {}
    CBString(const CBString&) = default;
    CBString(CBString&&) noexcept = default;
    CBString& operator=(const CBString&) = default;
    CBString& operator=(CBString&&) noexcept = default;
    CBString& operator=(const char* s) { s_ = s ? s : ""; return *this; }
    CBString& operator=(char c) { s_.assign(1, c); return *this; }

    int length() const { return int(s_.size()); }
    size_t size() const { return s_.size(); }
    bool empty() const { return s_.empty(); }
    const char* c_str() const { return s_.c_str(); }
    // Always NUL-terminated after the last byte, so C callers may read it as a C string.
    char* data() { return s_.data(); }
    const char* data() const { return s_.data(); }
    const unsigned char* udata() const { return reinterpret_cast<const unsigned char*>(s_.data()); }
    operator const char*() const { return s_.c_str(); }
    operator const unsigned char*() const { return udata(); }
    std::string& str() { return s_; }
    const std::string& str() const { return s_; }
    std::string_view view() const { return s_; }

    // Reads outside the string give NUL; writes outside it are ignored through a scratch byte.
    char& operator[](int i);
    char operator[](int i) const { return character(i); }
    char character(int i) const { return i >= 0 && size_t(i) < s_.size() ? s_[size_t(i)] : '\0'; }

    CBString& operator+=(const CBString& b) { s_ += b.s_; return *this; }
    CBString& operator+=(const char* s) { if (s) s_ += s; return *this; }
    CBString& operator+=(char c) { s_ += c; return *this; }
    CBString& operator+=(unsigned char c) { s_ += char(c); return *this; }
    CBString& append(const void* blk, int len);

    friend CBString operator+(CBString a, const CBString& b) { a += b; return a; }
    friend CBString operator+(CBString a, const char* b) { a += b; return a; }
    friend CBString operator+(CBString a, char b) { a += b; return a; }
    friend CBString operator+(const char* a, const CBString& b) { CBString r(a); r += b; return r; }

    friend bool operator==(const CBString& a, const CBString& b) { return a.s_ == b.s_; }
    friend bool operator==(const CBString& a, const char* b) { return a.s_ == (b ? b : ""); }
    friend auto operator<=>(const CBString& a, const CBString& b) { return a.compare(b) <=> 0; }
    friend auto operator<=>(const CBString& a, const char* b) { return a.compare(CBString(b)) <=> 0; }
    // Byte comparison as unsigned characters, as memcmp orders them.
    int compare(const CBString& b) const;
    bool caselessEqual(const CBString& b) const { return caselessCmp(b) == 0; }
    int caselessCmp(const CBString& b) const;

    // printf-style formatting; format replaces the content, formata appends.
    CBString& format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    CBString& formata(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    CBString& vformat(const char* fmt, va_list ap);
    CBString& vformata(const char* fmt, va_list ap);

    // Searches return the position or -1.
    int find(const CBString& b, int pos = 0) const;
    int find(const char* b, int pos = 0) const { return find(CBString(b), pos); }
    int find(char c, int pos = 0) const;
    int findcaseless(const CBString& b, int pos = 0) const;
    int reversefind(const CBString& b, int pos) const;
    int reversefind(char c, int pos) const;
    int findchr(const CBString& set, int pos = 0) const;   // first byte that is in set
    int nfindchr(const CBString& set, int pos = 0) const;  // first byte that is not in set
    int reversefindchr(const CBString& set, int pos) const;
    int reversenfindchr(const CBString& set, int pos) const;

    CBString midstr(int left, int len) const;
    // The characters from 1-based position first to position last, both included. A position
    // outside the string is clamped to it; a last position below the first gives "".
    CBString extstr(int first, int last) const;
    // As extstr, and a last position of INT_MIN stands for the end of the string.
    CBString extstr22(int first, int last) const;
    CBString& replace(int pos, int len, const CBString& r);
    CBString& findreplace(const CBString& find, const CBString& repl, int pos = 0);
    CBString& findreplacecaseless(const CBString& find, const CBString& repl, int pos = 0);
    CBString& insert(int pos, const CBString& b, char fill = ' ');
    CBString& insertchrs(int pos, int len, char fill = ' ');
    CBString& remove(int pos, int len);
    CBString& trunc(int len);
    CBString& setsize(int len, char fill = ' ');
    CBString& repeat(int count);
    CBString& alloc(int len) { if (len > 0) s_.reserve(size_t(len)); return *this; }
    void clear() { s_.clear(); }

    // ASCII case change: characters of the system's own sets above 127 are folded elsewhere.
    CBString& toupper();
    CBString& tolower();

    static const char* const whitespace;
    CBString& ltrim(const CBString& set = CBString(whitespace));
    CBString& rtrim(const CBString& set = CBString(whitespace));
    CBString& trim(const CBString& set = CBString(whitespace)) { rtrim(set); return ltrim(set); }

private:
    std::string s_;
};

std::ostream& operator<<(std::ostream& os, const CBString& s);

template <> struct std::hash<CBString> {
    size_t operator()(const CBString& s) const noexcept { return std::hash<std::string>()(s.str()); }
};
