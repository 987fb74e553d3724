// The statement tokenizer and the token classifier every parser reads statements with, and the
// word tables that make the dialect's keywords and operators. The scanner only looks at the
// byte it stands on and stops at the NUL, so a literal left open at the end of a statement
// never leads it past the text.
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

// The end of a string literal whose opening quote is at p.
char const* ScanString(char const* p) {
    ++p;
    while (*p) {
        if (*p == '\\') {
            if (p[1] == '\0') return p + 1;
            p += 2;
            continue;
        }
        if (*p++ == '\'') return p;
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

char const* ScanComparator(char const* p) {
    for (++p; *p; ++p) {
        unsigned char c = *p;
        if (c == '(' || c == ')' || c == '\'' || c == '@' || IsLetter(c) || IsDigit(c) || IsSpace(c)) break;
    }
    return p;
}

// Whether the last byte of a literal is its closing quote and not a quote escaped by an odd run
// of backslashes, which leaves the literal open.
bool ClosedString(char const* token, uint64_t length) {
    if (length < 2 || token[length - 1] != '\'') return false;
    uint64_t slashes = 0;
    for (uint64_t i = length - 1; i > 1 && token[i - 1] == '\\'; --i) ++slashes;
    return slashes % 2 == 0;
}

TokenType StringType(char const* token, uint64_t length) {
    if (!ClosedString(token, length)) return TOKEN_UNTERMINATED;
    for (uint64_t i = 1; i + 1 < length; ++i) {
        unsigned char c = token[i];
        if (c < 0x20 || c > 0x7E) return TOKEN_BINARY;
    }
    return TOKEN_STRING;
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

// Every word of the tables, filed by length and first letter, in the order the classifier
// tries the tables, so the first word found is the one the table order picks (LEFT a function,
// INDEX a select word).
constexpr uint64_t kLongestWord = 13;

struct Keyword {
    char const* word;
    TokenType type;
};

// Buckets hold small numbers of entries of one word list, so the whole index stays in a few
// cache lines.
struct KeywordIndex {
    static constexpr int kPerBucket = 8;
    static constexpr int kWords = 80;
    Keyword words[kWords] = {};  // entry 0 stays empty: a bucket's free slot
    int count = 1;
    uint8_t buckets[kLongestWord + 1][27][kPerBucket] = {};

    static int Letter(char c) {
        unsigned char f = Fold(c);
        return f >= 'A' && f <= 'Z' ? f - 'A' : 26;
    }
    void File(char const* word, TokenType type) {
        uint64_t n = std::strlen(word);
        if (n == 0 || n > kLongestWord) return;
        if (count == kWords) __builtin_trap();  // the tables outgrew the index: widen kWords
        uint8_t* bucket = buckets[n][Letter(word[0])];
        for (int i = 0; i < kPerBucket; ++i)
            if (!bucket[i]) {
                words[count] = {word, type};
                bucket[i] = uint8_t(count++);
                return;
            }
        __builtin_trap();  // a bucket overflowed: widen kPerBucket
    }
    KeywordIndex() {
        File("NULL", TOKEN_NULL);
        for (char const* const* w = aOperators + 1; *w; ++w) File(*w, TOKEN_OPERATOR);
        for (char const* const* w = aszConjunctions + 1; *w; ++w) File(*w, TOKEN_CONJUNCTION);
        for (int i = 1; _ovql_aComparators[i].text; ++i) File(_ovql_aComparators[i].text, TOKEN_COMPARATOR);
        for (int i = 1; _ovql_aFunctions[i].name; ++i)
            File(_ovql_aFunctions[i].name, _ovql_aFunctions[i].aggregate == 1 ? TOKEN_AGGREGATE : TOKEN_FUNCTION);
        for (char const* const* w = aszSelectWords; *w; ++w) File(*w, TOKEN_SELECT_WORD);
        for (char const* const* w = aszDeleteWords; *w; ++w) File(*w, TOKEN_DELETE_WORD);
        for (char const* const* w = aszCreateIndexWords; *w; ++w) File(*w, TOKEN_CREATE_INDEX_WORD);
    }
    // The type of the first word equal to the token, or TOKEN_NAME. Words of a bucket have the
    // token's length and are written in capitals.
    TokenType Find(char const* token, uint64_t length) const {
        if (length > kLongestWord) return TOKEN_NAME;
        uint8_t const* bucket = buckets[length][Letter(token[0])];
        for (int i = 0; i < kPerBucket && bucket[i]; ++i) {
            char const* word = words[bucket[i]].word;
            uint64_t k = 0;
            while (k < length && Fold(token[k]) == static_cast<unsigned char>(word[k])) ++k;
            if (k == length) return words[bucket[i]].type;
        }
        return TOKEN_NAME;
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
        p = ScanName(p);
        *kind = Start::kWord;
    } else if (IsDigit(c)) {
        if (IsDigit(p[1]) || p[1] == '.') {
            ++p;
            while (IsDigit(*p) || *p == '.') ++p;
        } else {
            ++p;
        }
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

}  // namespace

char const* _ovql_ScanToken(char const** cursor, char const* delimiter, uint64_t* length) {
    uint64_t n = 0;
    Start kind;
    char const* start = Scan(cursor, delimiter, &n, &kind);
    if (length) *length = n;
    return start;
}

TokenType _ovql_NextToken(OVQL* ovql, char const** cursor, char const** token, uint64_t* length) {
    Start kind;
    char const* start = Scan(cursor, ovql ? ovql->delimiter : nullptr, length, &kind);
    *token = start;
    if (!start) return TOKEN_NONE;
    if (IsDelimiter(ovql, start, *length)) return TOKEN_DELIMITER;
    switch (kind) {
    case Start::kWord: return kKeywords.Find(start, *length);
    case Start::kNumber: return NumberType(start, *length);
    default: return _ovql_TokenType(ovql, start, *length);
    }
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

TokenType GetTokenType(OVQL* ovql, char const* token) {
    return token ? _ovql_TokenType(ovql, token, std::strlen(token)) : TOKEN_NONE;
}
