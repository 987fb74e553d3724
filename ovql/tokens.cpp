// The statement tokenizer and the token classifier every parser reads statements with, and the
// word tables that make the dialect's keywords and operators. The scanner only looks at the
// byte it stands on and stops at the NUL, so a literal left open at the end of a statement
// never leads it past the text.
#include <strings.h>

#include <cstring>

#include "base/charset.h"
#include "ovql/engine.h"

char const* szSyntax = nullptr;

OvqlComparator const _ovql_aComparators[kOvqlComparators] = {
    {"", 0, COMPAR_NONE},
    {"=", 1, COMPAR_EQ},
    {"!=", 1, COMPAR_NE},
    {">", 1, COMPAR_GT},
    {"<", 1, COMPAR_LT},
    {">=", 1, COMPAR_GE},
    {"<=", 1, COMPAR_LE},
    {"LIKE", 1, COMPAR_LIKE},
    {"MATCH BOOLEAN", 0, COMPAR_MATCH_BOOLEAN},
    {"MATCH NATURAL", 0, COMPAR_MATCH_NATURAL},
    {"<>", 1, COMPAR_NE},
    {nullptr, 0, COMPAR_NONE},
};

namespace {

// The empty first rows never match: a word's number is its row.
char const* const aOperators[] = {"", "+", "-", "*", "/", nullptr};
char const* const aszConjunctions[] = {"", "AND", "OR", nullptr};
char const* const aszSelectWords[] = {"AS",      "FROMKEY", "GROUP", "INDEX", "INTO",  "LEFT",    "LIMIT", "NATURAL",
                                      "OFFSET",  "ON",      "ORDER", "TOKEY", "USE",   "WHERE",   "WITHKEY", nullptr};
char const* const aszDeleteWords[] = {"INDEX", "LEFT", "NATURAL", "USING", nullptr};
char const* const aszCreateIndexWords[] = {"FOREIGN", "FULLTEXT", "PRIMARY", "UNIQUE", nullptr};

// Byte classes of the scanner. Letters above ASCII are the program's character set's and are
// asked for when met.
enum : uint8_t { kSpace = 1, kDigit = 2, kAsciiLetter = 4, kHigh = 8, kNamePunct = 16 };

struct ByteClasses {
    uint8_t of[256] = {};
    constexpr ByteClasses() {
        for (int c : {' ', '\t', '\n', '\v', '\f', '\r'}) of[c] = kSpace;
        for (int c = '0'; c <= '9'; ++c) of[c] = kDigit;
        for (int c = 'a'; c <= 'z'; ++c) of[c] = of[c - 32] = kAsciiLetter;
        for (int c = 128; c < 256; ++c) of[c] = kHigh;
        of['@'] = of['_'] = kNamePunct;
    }
};
constexpr ByteClasses kClasses;

// What the first byte of a token makes of it, so the scanner turns once per token.
enum Lead : uint8_t { kLeadEnd, kLeadSpace, kLeadWord, kLeadHigh, kLeadDigit, kLeadQuote, kLeadBackQuote, kLeadComparator,
                      kLeadSingle };

struct Leads {
    Lead of[256] = {};
    constexpr Leads() {
        for (int c = 1; c < 256; ++c) of[c] = kLeadSingle;
        for (int c = 0; c < 256; ++c) {
            uint8_t k = ByteClasses().of[c];
            if (k & kSpace) of[c] = kLeadSpace;
            if (k & kDigit) of[c] = kLeadDigit;
            if (k & kAsciiLetter) of[c] = kLeadWord;
            if (k & kHigh) of[c] = kLeadHigh;
        }
        of['@'] = kLeadWord;
        of['\''] = kLeadQuote;
        of['`'] = kLeadBackQuote;
        of['='] = of['!'] = of['>'] = of['<'] = kLeadComparator;
    }
};
constexpr Leads kLeads;

inline bool IsSpace(unsigned char c) { return kClasses.of[c] & kSpace; }
inline bool IsDigit(unsigned char c) { return kClasses.of[c] & kDigit; }
inline bool IsLetter(unsigned char c) {
    uint8_t k = kClasses.of[c];
    return (k & kAsciiLetter) || ((k & kHigh) && ovrin::t_isalpha(c));
}
inline bool IsNameStart(unsigned char c) { return IsLetter(c) || c == '_' || c == '$'; }
// What a back-quoted name may hold.
inline bool IsQuotedNameChar(unsigned char c) { return IsLetter(c) || IsDigit(c) || c == ' ' || c == '_' || c == '$'; }

// Case of A-Z ignored, every other byte compared as it is.
inline unsigned char Fold(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

// The end of a string literal whose opening quote is at p. A doubled quote inside is one quote
// of the text, as is a quote after a backslash.
char const* ScanString(char const* p) {
    ++p;
    while (*p) {
        if (*p == '\\') {
            if (p[1] == '\0') return p + 1;
            p += 2;
            continue;
        }
        if (*p++ == '\'') {
            if (*p != '\'') return p;
            ++p;
        }
    }
    return p;
}

// The end of a back-quoted name, with a second part after a point, whose back-quote is at p.
char const* ScanQuotedName(char const* p) {
    char const* start = p++;
    if (!IsNameStart(*p)) return start + 1;
    while (IsQuotedNameChar(*p)) ++p;
    if (*p != '`') return p;
    ++p;
    if (*p != '.') return p;
    ++p;
    if (*p == '`') {
        ++p;
        if (!IsNameStart(*p)) return p;
        while (IsQuotedNameChar(*p)) ++p;
        if (*p == '`') return p + 1;
        while (*p && *p != '`') ++p;
        return *p ? p + 1 : p;
    }
    while (IsLetter(*p) || IsDigit(*p) || *p == '_' || *p == '$') ++p;
    return p;
}

// The rest of a name from p, where a point or a letter above ASCII may stand.
char const* ScanName(char const* p) {
    for (;;) {
        unsigned char c = *p;
        uint8_t k = kClasses.of[c];
        if ((k & (kAsciiLetter | kDigit | kNamePunct)) || ((k & kHigh) && ovrin::t_isalpha(c))) {
            ++p;
        } else if (c == '.') {
            if (p[1] == '*') return p + 2;
            ++p;
        } else {
            return p;
        }
    }
}

// Past the ASCII letters, digits, @ and _ from p: most names hold nothing else, and one tight
// loop takes them.
inline char const* SkipNameBytes(char const* p) {
    while (kClasses.of[static_cast<unsigned char>(*p)] & (kAsciiLetter | kDigit | kNamePunct)) ++p;
    return p;
}
// The end of a name whose first byte is at p.
inline char const* ScanWord(char const* p) {
    p = SkipNameBytes(p);
    unsigned char c = *p;
    return c == '.' || c >= 0x80 ? ScanName(p) : p;
}

char const* ScanComparator(char const* p) {
    for (++p; *p; ++p) {
        unsigned char c = *p;
        if (c == '(' || c == ')' || c == '\'' || c == '@' || IsLetter(c) || IsDigit(c) || IsSpace(c)) break;
    }
    return p;
}

// Whether the last byte of a literal is its closing quote: not one escaped by a backslash nor
// the first of a doubled quote, either of which leaves the literal open.
bool ClosedString(char const* token, uint64_t length) {
    if (length < 2 || token[0] != '\'') return false;
    for (uint64_t i = 1; i < length; ++i) {
        if (token[i] == '\\') {
            ++i;
        } else if (token[i] == '\'') {
            if (i + 1 == length) return true;
            if (token[i + 1] != '\'') return false;
            ++i;
        }
    }
    return false;
}

inline bool Printable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

TokenType StringType(char const* token, uint64_t length) {
    if (!ClosedString(token, length)) return TOKEN_UNTERMINATED;
    for (uint64_t i = 1; i + 1 < length; ++i)
        if (!Printable(token[i])) return TOKEN_BINARY;
    return TOKEN_STRING;
}

// A string literal from its opening quote at p, scanned and classified in one pass: the quote
// that ends the scan is never one escaped, and a literal the text ends inside is open.
inline char const* ScanStringType(char const* p, TokenType* type) {
    bool binary = false;
    for (++p;;) {
        unsigned char c = *p;
        if (c == '\'') {
            if (p[1] == '\'') {
                p += 2;
                continue;
            }
            *type = binary ? TOKEN_BINARY : TOKEN_STRING;
            return p + 1;
        }
        if (c == '\0') break;
        if (c == '\\') {
            if (p[1] == '\0') {
                ++p;
                break;
            }
            binary |= !Printable(p[1]);
            p += 2;
            continue;
        }
        binary |= !Printable(c);
        ++p;
    }
    *type = TOKEN_UNTERMINATED;
    return p;
}

TokenType QuotedNameType(char const* token, uint64_t length) {
    char const* point = static_cast<char const*>(std::memchr(token, '.', length));
    if (!point) return length >= 3 && token[length - 1] == '`' ? TOKEN_QUOTED_NAME : TOKEN_BAD_QUOTED_NAME;
    if (point - token < 2 || point[-1] != '`') return TOKEN_BAD_QUOTED_NAME;
    uint64_t after = length - uint64_t(point + 1 - token);
    if (after == 0) return TOKEN_BAD_QUOTED_NAME;
    if (point[1] == '`') return after >= 2 && token[length - 1] == '`' ? TOKEN_QUOTED_NAME : TOKEN_BAD_QUOTED_NAME;
    return IsLetter(point[1]) ? TOKEN_QUOTED_NAME : TOKEN_BAD_QUOTED_NAME;
}

constexpr uint64_t kLongestWord = 13;
// Bit 5 of every byte: the one bit in which a and A differ.
constexpr uint64_t kCaseBits = 0x2020202020202020ull;

inline uint64_t Load8(char const* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline uint64_t Load4(char const* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// A text of 1..kLongestWord bytes as two numbers which together hold each of its bytes, read
// from inside the text only, with the case bits set: two texts of one length have the same key
// when their bytes differ in those bits at most.
struct WordKey {
    uint64_t lo, hi;
    WordKey(char const* t, uint64_t n) {
        if (n >= 8) {
            lo = Load8(t), hi = Load8(t + n - 8);
        } else if (n >= 4) {
            lo = Load4(t), hi = Load4(t + n - 4);
        } else {
            lo = uint64_t(uint8_t(t[0])) | uint64_t(uint8_t(t[n / 2])) << 8 | uint64_t(uint8_t(t[n - 1])) << 16;
            hi = 0;
        }
        lo |= kCaseBits;
        hi |= kCaseBits;
    }
    unsigned Hash(uint64_t n) const {
        uint64_t x = lo ^ (hi << 29 | hi >> 35) ^ n;
        return unsigned((x * 0x9E3779B97F4A7C15ull) >> 56);
    }
};

// Every word of the tables in an open-addressed hash of their keys. Words are written in
// capitals and no two differ in case bits only, so the key picks one word; bytes of a name
// token differ from a word's in a case bit only where they are the same letter in the other
// case, so for names the key alone decides. A word filed again keeps its first type, which makes
// the table order pick (LEFT a function, INDEX a select word).
class KeywordIndex {
    static constexpr unsigned kSlots = 256;
    struct Slot {
        uint64_t lo, hi;
        char const* word;
        uint64_t n;  // 0: free
        TokenType type;
        int row;  // the function table's row of a function's name, else 0
    };
    Slot slots_[kSlots] = {};
    unsigned count_ = 0;

    void File(char const* word, TokenType type, int row = 0) {
        uint64_t n = std::strlen(word);
        if (n == 0 || n > kLongestWord) return;
        WordKey key(word, n);
        unsigned i = key.Hash(n);
        for (; slots_[i].n; i = (i + 1) % kSlots) {
            Slot& s = slots_[i];
            if (s.n == n && s.lo == key.lo && s.hi == key.hi) {
                if (std::strcmp(s.word, word) == 0) {
                    if (!s.row) s.row = row;
                    return;
                }
                __builtin_trap();  // two words differing in case bits only: the key cannot tell them apart
            }
        }
        if (++count_ > kSlots / 2) __builtin_trap();  // the tables outgrew the index: widen kSlots
        slots_[i] = {key.lo, key.hi, word, n, type, row};
    }
    Slot const* Lookup(char const* token, uint64_t length) const {
        if (length == 0 || length > kLongestWord) return nullptr;
        WordKey key(token, length);
        for (unsigned i = key.Hash(length);; i = (i + 1) % kSlots) {
            Slot const& s = slots_[i];
            if (s.n == length && s.lo == key.lo && s.hi == key.hi) return &s;
            if (!s.n) return nullptr;
        }
    }

public:
    // A token read as one byte, by that byte.
    TokenType single[256] = {};

    KeywordIndex() {
        File("NULL", TOKEN_NULL);
        for (char const* const* w = aOperators + 1; *w; ++w) File(*w, TOKEN_OPERATOR);
        for (char const* const* w = aszConjunctions + 1; *w; ++w) File(*w, TOKEN_CONJUNCTION);
        for (int i = 1; _ovql_aComparators[i].text; ++i) File(_ovql_aComparators[i].text, TOKEN_COMPARATOR);
        for (int i = 1; _ovql_aFunctions[i].name; ++i)
            File(_ovql_aFunctions[i].name, _ovql_aFunctions[i].aggregate == 1 ? TOKEN_AGGREGATE : TOKEN_FUNCTION, i);
        for (char const* const* w = aszSelectWords; *w; ++w) File(*w, TOKEN_SELECT_WORD);
        for (char const* const* w = aszDeleteWords; *w; ++w) File(*w, TOKEN_DELETE_WORD);
        for (char const* const* w = aszCreateIndexWords; *w; ++w) File(*w, TOKEN_CREATE_INDEX_WORD);
        for (int c = 1; c < 256; ++c) {
            char b = char(c);
            single[c] = c == ',' ? TOKEN_COMMA : c == '(' ? TOKEN_OPEN : c == ')' ? TOKEN_CLOSE : Find(&b, 1);
        }
    }
    // The type of the word a token of the scanner's name bytes is, or TOKEN_NAME.
    TokenType FindName(char const* token, uint64_t length) const {
        Slot const* s = Lookup(token, length);
        return s ? s->type : TOKEN_NAME;
    }
    // The same for any bytes, whose case bits must then be read too.
    TokenType Find(char const* token, uint64_t length) const {
        Slot const* s = Exact(token, length);
        return s ? s->type : TOKEN_NAME;
    }
    // The function table's row a word names, or 0. A word filed again keeps its first row, so
    // COUNT finds its own row and not COUNT(*)'s.
    int FunctionRow(char const* token, uint64_t length) const {
        Slot const* s = Exact(token, length);
        return s ? s->row : 0;
    }

private:
    Slot const* Exact(char const* token, uint64_t length) const {
        Slot const* s = Lookup(token, length);
        if (!s) return nullptr;
        for (uint64_t k = 0; k < length; ++k)
            if (Fold(token[k]) != static_cast<unsigned char>(s->word[k])) return nullptr;
        return s;
    }
};

// Built when the library loads; the tables it reads are constants.
KeywordIndex const kKeywords;

TokenType NumberType(char const* token, uint64_t length) {
    bool point = false;
    uint64_t value = 0;
    for (uint64_t i = 0; i < length; ++i) {
        unsigned char c = token[i];
        if (c == '.') {
            if (point) return TOKEN_NONE;
            point = true;
        } else if (!IsDigit(c)) {
            return TOKEN_NONE;
        } else if (value <= 32767) {
            value = value * 10 + (c - '0');
        }
    }
    if (point) return TOKEN_DECIMAL;
    return value <= 32767 ? TOKEN_SHORT : TOKEN_INTEGER;
}

// A number from its first digit at p, scanned and classified in one pass, as NumberType would
// classify the same bytes.
inline char const* ScanNumberType(char const* p, TokenType* type) {
    uint64_t value = uint64_t(*p - '0');
    int points = 0;
    for (++p;; ++p) {
        unsigned char c = *p;
        if (IsDigit(c)) {
            if (value <= 32767) value = value * 10 + (c - '0');
        } else if (c == '.') {
            ++points;
        } else {
            break;
        }
    }
    *type = points > 1 ? TOKEN_NONE : points ? TOKEN_DECIMAL : value <= 32767 ? TOKEN_SHORT : TOKEN_INTEGER;
    return p;
}

}  // namespace

namespace {

// What the first byte of a token told the scanner, so the classifier need not ask again.
enum class Start { kWord, kNumber, kOther };

inline char const* Scan(char const** cursor, char const* delimiter, uint64_t* length, Start* kind) {
    char const* p = *cursor;
    while (IsSpace(*p)) ++p;
    *kind = Start::kOther;
    if (*p == '\0') {
        *cursor = p;
        *length = 0;
        return nullptr;
    }
    char const* start = p;
    unsigned char c = *p;
    if (c == '\'') {
        p = ScanString(p);
    } else if (c == '`') {
        p = ScanQuotedName(p);
    } else if (IsLetter(c) || c == '@') {
        p = ScanWord(p);
        *kind = Start::kWord;
    } else if (IsDigit(c)) {
        for (++p; IsDigit(*p) || *p == '.';) ++p;
        *kind = Start::kNumber;
    } else if (c == '=' || c == '!' || c == '>' || c == '<') {
        p = ScanComparator(p);
    } else if (delimiter && *delimiter == c && std::strcmp(p, delimiter) == 0) {
        p += std::strlen(p);
    } else {
        ++p;
    }
    *cursor = p;
    *length = uint64_t(p - start);
    return start;
}

inline bool IsDelimiter(OVQL const* ovql, char const* token, uint64_t length) {
    return ovql && ovql->delimiter && *ovql->delimiter == *token && std::strlen(ovql->delimiter) == length &&
           std::memcmp(token, ovql->delimiter, length) == 0;
}

// The next token where its first byte is the delimiter's: it may be the delimiter, or the
// delimiter may end it.
__attribute__((noinline)) TokenType NextAtDelimiter(OVQL* ovql, char const** cursor, char const** token,
                                                    uint64_t* length) {
    Start kind;
    char const* start = Scan(cursor, ovql->delimiter, length, &kind);
    *token = start;
    if (IsDelimiter(ovql, start, *length)) return TOKEN_DELIMITER;
    switch (kind) {
    case Start::kWord: return kKeywords.FindName(start, *length);
    case Start::kNumber: return NumberType(start, *length);
    default: return _ovql_TokenType(ovql, start, *length);
    }
}

// Tokens that begin with a back-quote, a comparator's byte or a byte above ASCII, and names
// with such a byte, out of the way of the common ones, which then need no call.
__attribute__((noinline)) TokenType NextRare(char const** cursor, char const** token, uint64_t* length,
                                             char const* start, char const* p) {
    TokenType type;
    unsigned char c = *start;
    if (p != start) {
        p = ScanName(p);
        type = kKeywords.FindName(start, uint64_t(p - start));
    } else if (c == '`') {
        p = ScanQuotedName(p);
        type = QuotedNameType(start, uint64_t(p - start));
    } else if (c >= 0x80 && ovrin::t_isalpha(c)) {
        p = ScanName(p + 1);
        type = kKeywords.FindName(start, uint64_t(p - start));
    } else if (c >= 0x80) {
        ++p;
        type = kKeywords.single[c];
    } else {
        p = ScanComparator(p);
        type = kKeywords.Find(start, uint64_t(p - start));
    }
    *cursor = p;
    *token = start;
    *length = uint64_t(p - start);
    return type;
}

}  // namespace

char const* _ovql_ScanToken(char const** cursor, char const* delimiter, uint64_t* length) {
    uint64_t n = 0;
    Start kind;
    char const* start = Scan(cursor, delimiter, &n, &kind);
    if (length) *length = n;
    return start;
}

// Every statement is read through here, a few bytes a token: one turn on the first byte, and
// the delimiter looked at only when that byte is its first.
TokenType _ovql_NextToken(OVQL* ovql, char const** cursor, char const** token, uint64_t* length) {
    char const* p = *cursor;
    while (IsSpace(*p)) ++p;
    unsigned char c = *p;
    if (ovql && ovql->delimiter && c == static_cast<unsigned char>(*ovql->delimiter) && c) {
        *cursor = p;
        return NextAtDelimiter(ovql, cursor, token, length);
    }
    char const* start = p;
    TokenType type;
    switch (kLeads.of[c]) {
    case kLeadEnd:
    case kLeadSpace:  // not met: blanks are behind
        *cursor = p;
        *token = nullptr;
        *length = 0;
        return TOKEN_NONE;
    case kLeadWord: {
        p = SkipNameBytes(p + 1);
        for (;;) {
            if (*p == '.') {
                if (p[1] == '*') {
                    p += 2;
                    break;
                }
                p = SkipNameBytes(p + 1);
            } else if (static_cast<unsigned char>(*p) >= 0x80) {
                return NextRare(cursor, token, length, start, p);
            } else {
                break;
            }
        }
        type = kKeywords.FindName(start, uint64_t(p - start));
        break;
    }
    case kLeadDigit: p = ScanNumberType(p, &type); break;
    case kLeadQuote: p = ScanStringType(p, &type); break;
    case kLeadHigh:
    case kLeadBackQuote:
    case kLeadComparator: return NextRare(cursor, token, length, start, start);
    default:
        ++p;
        type = kKeywords.single[c];
        break;
    }
    *cursor = p;
    *token = start;
    *length = uint64_t(p - start);
    return type;
}

char* GetNextToken(OVQL_QUERY* query, char const** cursor, uint64_t* length) {
    uint64_t n = 0;
    char const* start = _ovql_ScanToken(cursor, query && query->ovql ? query->ovql->delimiter : nullptr, &n);
    if (length) *length = n;
    if (query) query->token_length = n;
    if (!start) return nullptr;
    szSyntax = start;
    char* token = OvqlStrndup(start, n);
    if (!token && query) OVQL_ERROR(1001, query->ovql);
    return token;
}

TokenType _ovql_TokenType(OVQL* ovql, char const* token, uint64_t length) {
    if (!token || length == 0) return TOKEN_NONE;
    if (IsDelimiter(ovql, token, length)) return TOKEN_DELIMITER;
    if (length == 1) {
        if (*token == ',') return TOKEN_COMMA;
        if (*token == '(') return TOKEN_OPEN;
        if (*token == ')') return TOKEN_CLOSE;
    }
    if (*token == '\'') return StringType(token, length);
    if (*token == '`') return QuotedNameType(token, length);
    // Digits before the word tables: no word starts with one, and no operator either.
    if (IsDigit(*token)) return NumberType(token, length);
    return kKeywords.Find(token, length);
}

OvqlFunction const* _ovql_FunctionRow(char const* name, uint64_t length) {
    if (!name) return &_ovql_aFunctions[0];
    if (length <= kLongestWord) return &_ovql_aFunctions[kKeywords.FunctionRow(name, length)];
    // Longer than any word the index holds.
    for (int i = 1; i < kOvqlFunctions && _ovql_aFunctions[i].name; ++i)
        if (std::strlen(_ovql_aFunctions[i].name) == length && strncasecmp(_ovql_aFunctions[i].name, name, length) == 0)
            return &_ovql_aFunctions[i];
    return &_ovql_aFunctions[0];
}

TokenType GetTokenType(OVQL* ovql, char const* token) {
    return token ? _ovql_TokenType(ovql, token, std::strlen(token)) : TOKEN_NONE;
}
