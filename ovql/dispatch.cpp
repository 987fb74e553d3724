// Entry of every statement: the end check, a fresh query object, and the parser of the first
// word, which parses and runs the statement. DELIMITER and COMMIT are handled here.
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ovql/engine.h"
#include "ovql/textutil.h"

namespace {

// Statements and first words shorter than these are copied on the stack.
constexpr size_t kShortText = 512;
constexpr size_t kShortWord = 64;

struct Statement {
    char const* keyword;
    OvqlParser parser;
};

Statement const Statements[] = {
    {"COMMIT", ParseIgnore},   {"CREATE", ParseCreate}, {"DELETE", ParseDelete},     {"DELIMITER", ParseDelimiter},
    {"DROP", ParseDrop},       {"INSERT", ParseInsert}, {"PAUSE", ParsePause},       {"REPLACE", ParseReplace},
    {"SELECT", ParseSelect},   {"SET", ParseSet},       {"SHOW", ParseShow},         {"TRUNCATE", ParseTruncate},
    {"UPDATE", ParseUpdate},   {"USE", ParseUse},       {nullptr, nullptr},
};

// The blanks _ovql_Stripspace drops at the end of a text.
bool IsTrailingSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

OvqlParser FindParser(char const* word) {
    unsigned char first = *word >= 'a' && *word <= 'z' ? *word - 32 : *word;
    for (Statement const* s = Statements; s->keyword; ++s)
        if (*s->keyword == first && strcasecmp(s->keyword, word) == 0) return s->parser;
    return nullptr;
}

bool IsLetter(char c);
bool IsWordByte(char c);
OvqlParser FindPacked(uint64_t lo, uint64_t hi);  // with their tables, at the end of the file
// The same for a word of n ASCII letters at the start of a buffer of 16 bytes at least: its bytes,
// made capitals by clearing their case bit, are compared with each keyword's as two words.
OvqlParser FindParser(void const* word, size_t n) {
    if (n > 16) return nullptr;
    uint64_t lo, hi;
    std::memcpy(&lo, word, 8);
    std::memcpy(&hi, static_cast<char const*>(word) + 8, 8);
    uint64_t const lo_mask = n >= 8 ? ~0ull : (1ull << (8 * n)) - 1;
    uint64_t const hi_mask = n >= 16 ? ~0ull : n <= 8 ? 0 : (1ull << (8 * (n - 8))) - 1;
    return FindPacked(lo & lo_mask & 0xDFDFDFDFDFDFDFDFull, hi & hi_mask & 0xDFDFDFDFDFDFDFDFull);
}

// A statement of one word of ASCII letters and the delimiter, as "COMMIT;": its word's length,
// with the text's length in length, or 0 when the statement has any other shape. The delimiter
// must begin with a byte that ends a word, so the scanner would read the same word, and must not
// end with a blank, which the scanner would drop. The text is read no further than it must be.
size_t OneWord(char const* text, char const* delimiter, size_t& length) {
    if (!delimiter) return 0;
    size_t n = 0;
    while (IsLetter(text[n])) ++n;
    if (n == 0 || n >= kShortWord || IsWordByte(*delimiter)) return 0;
    size_t i = 0;
    while (delimiter[i] && text[n + i] == delimiter[i]) ++i;
    if (delimiter[i] || text[n + i] || (i > 0 && IsTrailingSpace(delimiter[i - 1]))) return 0;
    length = n + i;
    return n;
}

bool EndsWith(char const* text, size_t n, char const* end) {
    size_t m = std::strlen(end);
    return m <= n && std::memcmp(text + n - m, end, m) == 0;
}

// Shows the statement's outcome and waits for a key before the next one while PAUSE is on. One
// byte is read straight from the descriptor, so input buffered for the caller stays there.
void WaitForKey() {
    std::fputs("Type any key to continue -", stdout);
    std::fflush(stdout);
    char c;
    while (::read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
    }
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

}  // namespace

int ParseIgnore(OVQL_QUERY* query, char* text) { return _ovql_Error0Msg(query->ovql); }

int ParseDelimiter(OVQL_QUERY* query, char* text) {
    OVQL* ovql = query->ovql;
    _ovql_Error0Msg(ovql);
    while (text && (*text == ' ' || (*text >= '\t' && *text <= '\r'))) ++text;
    if (!text || !*text) return 0;
    char* delimiter = OvqlStrdup(text);
    if (!delimiter) return OVQL_ERROR(1001, ovql);
    std::free(ovql->delimiter);
    ovql->delimiter = delimiter;
    return 0;
}

int _ovql_query(OVQL* ovql, char const* text) {
    _ovql_Error0Msg(ovql);
    if (!text) {
        _ovql_FreeQuery(ovql->query);
        ovql->query = nullptr;
        return OVQL_ERROR(1000, ovql, "null query");
    }
    size_t text_length = 0;
    // A statement of one word, as COMMIT, is looked up without the scanner; its parser reads
    // the delimiter from a copy on the stack, as any other statement's does.
    if (size_t n = ovql->pause ? 0 : OneWord(text, ovql->delimiter, text_length)) {
        char copy[2 * kShortWord];
        size_t rest = text_length - n;
        if (OvqlParser parser = rest < kShortWord ? FindParser(std::memcpy(copy, text, text_length + 1), n) : nullptr) {
            if (ovql->query) _ovql_ResetQuery(ovql->query);
            else ovql->query = static_cast<OVQL_QUERY*>(OvqlCalloc(1, sizeof(OVQL_QUERY)));
            OVQL_QUERY* query = ovql->query;
            if (!query) return OVQL_ERROR(1001, ovql);
            query->ovql = ovql;
            query->token_length = n;
            // The parser reads the copy too, which holds the whole text; the word was looked up
            // there because the caller's text may end within 16 bytes.
            szSyntax = copy;
            _ovql_GetChecks(&query->fk_checks, &query->unique_checks);
            parser(query, copy + n);
            szSyntax = nullptr;
            if (ovql->error != 0) {
                _ovql_FreeQuery(ovql->query);
                ovql->query = nullptr;
            }
            return int(ovql->error);
        }
    }
    text_length = std::strlen(text);
    // A short statement is copied on the stack and its first word too: a statement costs no
    // allocation of its own then.
    char short_text[kShortText];
    char* copy = text_length < sizeof short_text ? short_text : static_cast<char*>(OvqlMalloc(text_length + 1));
    if (!copy) {
        _ovql_FreeQuery(ovql->query);
        ovql->query = nullptr;
        return OVQL_ERROR(1001, ovql);
    }
    std::memcpy(copy, text, text_length + 1);
    while (text_length > 0 && IsTrailingSpace(copy[text_length - 1])) copy[--text_length] = '\0';
    if (ovql->pause) {
        std::printf("ovql>%s\n", copy);
        std::fflush(stdout);
    }
    // The handle's query object is emptied and used again rather than freed and made anew.
    if (ovql->query) _ovql_ResetQuery(ovql->query);
    else ovql->query = static_cast<OVQL_QUERY*>(OvqlCalloc(1, sizeof(OVQL_QUERY)));
    OVQL_QUERY* query = ovql->query;
    if (!query) {
        if (copy != short_text) std::free(copy);
        return OVQL_ERROR(1001, ovql);
    }
    query->ovql = ovql;

    char const* cursor = copy;
    uint64_t length = 0;
    char short_word[kShortWord];
    char* first = nullptr;
    if (char const* start = _ovql_ScanToken(&cursor, ovql->delimiter, &length)) {
        szSyntax = start;
        first = length < sizeof short_word ? short_word : OvqlStrndup(start, length);
        if (first == short_word) {
            std::memcpy(short_word, start, length);
            short_word[length] = '\0';
        }
        if (!first) OVQL_ERROR(1001, ovql);
    }
    query->token_length = length;
    if (!first) {
        if (ovql->error == 0) OVQL_ERROR(1000, ovql, "");
    } else if (std::strcmp(first, "DELIMITER") != 0 && !EndsWith(copy, text_length, ovql->delimiter)) {
        char near[320];
        std::snprintf(near, sizeof near, "end of query '%s' missing in %s", ovql->delimiter, first);
        OVQL_ERROR(1000, ovql, near);
    } else if (OvqlParser parser = FindParser(first)) {
        _ovql_GetChecks(&query->fk_checks, &query->unique_checks);
        parser(query, const_cast<char*>(cursor));
        if (ovql->pause && strcasecmp(first, "PAUSE") != 0) WaitForKey();
    } else {
        OVQL_ERROR(1000, ovql, first);
    }
    if (first != short_word) std::free(first);
    if (copy != short_text) std::free(copy);
    szSyntax = nullptr;
    if (ovql->error != 0) {
        _ovql_FreeQuery(ovql->query);
        ovql->query = nullptr;
    }
    return int(ovql->error);
}

namespace {

// Once the program has been asked to end, no statement starts: the caller ends after the one
// that was interrupted.
bool Refused(OVQL* ovql) {
    if (!_ovql_Terminating()) return false;
    _ovql_FreeQuery(ovql->query);
    ovql->query = nullptr;
    _ovql_Interrupted(ovql);
    return true;
}

}  // namespace

int ovql_query(OVQL* ovql, char const* text) {
    if (!ovql) return OVQL_ERROR_NO_HANDLE;
    if (Refused(ovql) || !_ovql_SchemaCurrent(ovql)) return int(ovql_errno(ovql));
    _ovql_query(ovql, text);
    return int(ovql_errno(ovql));
}

// The byte range runs as the same text given to ovql_query would: a NUL inside a string literal
// is written as its escape, which the literal reads back as the NUL; anywhere else no statement
// can hold one.
int ovql_real_query(OVQL* ovql, char const* text, unsigned long length) {
    if (!ovql) return OVQL_ERROR_NO_HANDLE;
    if (!text) return ovql_query(ovql, nullptr);
    if (Refused(ovql) || !_ovql_SchemaCurrent(ovql)) return int(ovql_errno(ovql));
    char* copy = static_cast<char*>(OvqlMalloc(2 * size_t(length) + 1));
    if (!copy) {
        _ovql_Error0Msg(ovql);
        _ovql_FreeQuery(ovql->query);
        ovql->query = nullptr;
        return OVQL_ERROR(1001, ovql);
    }
    char* w = copy;
    bool literal = false;
    for (unsigned long i = 0; i < length; ++i) {
        char c = text[i];
        if (c == '\0') {
            if (!literal) {
                std::free(copy);
                _ovql_Error0Msg(ovql);
                _ovql_FreeQuery(ovql->query);
                ovql->query = nullptr;
                char near[64];
                std::snprintf(near, sizeof near, "NUL byte at offset %lu", i);
                return OVQL_ERROR(1000, ovql, near);
            }
            *w++ = '\\';
            *w++ = '0';
            continue;
        }
        *w++ = c;
        if (!literal) {
            literal = c == '\'';
        } else if (c == '\\' && i + 1 < length) {
            char next = text[++i];
            *w++ = next == '\0' ? '0' : next;
        } else if (c == '\'') {
            literal = false;
        }
    }
    *w = '\0';
    _ovql_query(ovql, copy);
    std::free(copy);
    return int(ovql_errno(ovql));
}

namespace {

// A keyword of up to 16 letters as two words of its bytes, zeros after it.
struct Packed {
    uint64_t lo = 0, hi = 0;
};

constexpr Packed Pack(char const* keyword) {
    Packed p;
    for (int i = 0; keyword[i]; ++i)
        (i < 8 ? p.lo : p.hi) |= uint64_t(static_cast<unsigned char>(keyword[i])) << (8 * (i % 8));
    return p;
}

constexpr size_t kKeywords = sizeof Statements / sizeof Statements[0] - 1;

struct PackedKeywords {
    Packed of[kKeywords];
    constexpr PackedKeywords() : of() {
        for (size_t i = 0; i < kKeywords; ++i) of[i] = Pack(Statements[i].keyword);
    }
};
constexpr PackedKeywords kPacked;

// The bytes of a word: ASCII letters (1), and the other bytes a word may hold (2): digits, '.',
// '_', '@' and every byte from 0x80 on. A delimiter beginning with any of them would be read as
// part of the word.
struct WordBytes {
    uint8_t of[256] = {};
    constexpr WordBytes() {
        for (int c = 0x80; c < 256; ++c) of[c] = 2;
        for (int c = '0'; c <= '9'; ++c) of[c] = 2;
        of['.'] = of['_'] = of['@'] = 2;
        for (int c = 'a'; c <= 'z'; ++c) of[c] = of[c - 32] = 1;
    }
};
constexpr WordBytes kWordBytes;

bool IsLetter(char c) { return kWordBytes.of[static_cast<unsigned char>(c)] == 1; }

bool IsWordByte(char c) { return kWordBytes.of[static_cast<unsigned char>(c)] != 0; }

OvqlParser FindPacked(uint64_t lo, uint64_t hi) {
    for (size_t i = 0; i < kKeywords; ++i)
        if (kPacked.of[i].lo == lo && kPacked.of[i].hi == hi) return Statements[i].parser;
    return nullptr;
}

}  // namespace
