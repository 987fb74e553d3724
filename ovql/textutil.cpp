/*
 * Sorts column types and tokens into classes, and trims, unquotes, escapes, unescapes and splits
 * byte texts. The escaping entry points all end in one routine driven by a constant table, and the
 * unescaper turns each sequence that routine writes back into its byte. Trimming, unescaping and
 * word splitting work in the caller's buffer, which must be writable, while unquoting and the
 * allocating escape hand back a new buffer. Case and ASCII folding and the emptying of files are
 * passed on to ovrin. No mutable state is kept between calls.
 */
#include "ovql/textutil.h"

#include <cstdlib>
#include <cstring>

#include "base/charset.h"
#include "core/fileops.h"

bool _ovql_IsFieldNum(enum_field_types t) {
    return t == OVQL_TYPE_DECIMAL || t == OVQL_TYPE_TINY || t == OVQL_TYPE_SHORT || t == OVQL_TYPE_LONG ||
           t == OVQL_TYPE_LONGLONG || t == OVQL_TYPE_INT24 || t == OVQL_TYPE_YEAR;
}

bool _ovql_IsFieldDouble(enum_field_types t) {
    return t == OVQL_TYPE_DECIMAL || t == OVQL_TYPE_LONG || t == OVQL_TYPE_LONGLONG || t == OVQL_TYPE_INT24;
}

// Relies on the order of the enumerators: a type inserted between the two ends counts as text.
bool _ovql_IsFieldText(enum_field_types t) { return t >= OVQL_TYPE_TINY_BLOB && t <= OVQL_TYPE_STRING; }

bool _ovql_IsFieldBlob(enum_field_types t) { return t >= OVQL_TYPE_TINY_BLOB && t <= OVQL_TYPE_BLOB; }

bool _ovql_IsFieldDate(enum_field_types t) {
    return t == OVQL_TYPE_DATE || (t >= OVQL_TYPE_DATE4 && t <= OVQL_TYPE_DATEDAYS);
}

bool _ovql_IsConst(TokenType t) { return t >= TOKEN_NULL && t <= TOKEN_BINARY; }

char* _ovql_Stripspace(char* text) {
    if (!text) return text;
    // The count leaves the NUL out of the scan, which matters because strchr would find a NUL in
    // the set as well.
    size_t n = std::strlen(text);
    while (n > 0 && std::strchr(" \t\n\v\f\r", text[n - 1])) --n;
    text[n] = '\0';
    return text;
}

char* _ovql_UnQuote(char* text, char quote) {
    if (!text) return nullptr;
    size_t n = std::strlen(text);
    // Without its first and last characters; a text of fewer than two has nothing inside.
    size_t inner = n >= 2 ? n - 2 : 0;
    char* out = static_cast<char*>(OvqlMalloc(inner + 1));
    if (out) {
        size_t w = 0;
        for (size_t r = 1; r <= inner; ++r) {
            // The quote is dropped and the character after it kept: 'a''b' has inner 4 and gives
            // a'b. A quote that is the last inner character has nothing to take and is copied
            // itself.
            if (text[r] == quote && r + 1 <= inner) ++r;
            out[w++] = text[r];
        }
        out[w] = '\0';
    }
    std::free(text);
    return out;
}

namespace {

// The letter that follows the backslash for each byte that is escaped, 0 for the others.
struct EscapeTable {
    // Zero doubles as the mark for a plain byte, so byte 0 maps to the digit character '0' and not
    // to 0.
    char letter[256] = {};
    constexpr EscapeTable() {
        letter[0] = '0';
        letter[8] = 'b';
        letter[10] = 'n';
        letter[13] = 'r';
        letter[26] = 'Z';
        letter['"'] = '"';
        letter['\''] = '\'';
        letter['\\'] = '\\';
    }
};
constexpr EscapeTable kEscape;

}  // namespace

namespace {

// One byte without a branch: the byte or a backslash goes first, the escape letter after it,
// kept only for an escaped byte (the destination has room for two a byte).
inline void EscapeByte(char*& w, unsigned char c) {
    char letter = kEscape.letter[c];
    w[0] = letter ? '\\' : char(c);
    // For a plain byte this stores a 0 that the next byte or the final NUL overwrites. It touches
    // one byte beyond the text so far, so the source must not overlap the destination.
    w[1] = letter;
    w += 1 + (letter != 0);
}

}  // namespace

uint32_t _ovql_escape_(char* to, char const* from, unsigned long length) {
    auto const* in = reinterpret_cast<unsigned char const*>(from);
    char const* t = kEscape.letter;
    char* w = to;
    unsigned long i = 0;
    // Eight bytes at a time while none of them is escaped: most text goes over in one copy.
    for (; i + 8 <= length; i += 8) {
        // The letters ORed together are zero only if all eight are; one escaped byte sends the
        // whole block through the loop below.
        if ((t[in[i]] | t[in[i + 1]] | t[in[i + 2]] | t[in[i + 3]] | t[in[i + 4]] | t[in[i + 5]] | t[in[i + 6]] |
             t[in[i + 7]]) == 0) {
            std::memcpy(w, in + i, 8);
            w += 8;
            continue;
        }
        for (unsigned long j = i; j < i + 8; ++j) EscapeByte(w, in[j]);
    }
    for (; i < length; ++i) EscapeByte(w, in[i]);
    *w = '\0';
    return uint32_t(w - to);
}

char* _ovql_Escape(char const* from, unsigned long length) {
    char* to = static_cast<char*>(OvqlMalloc(2 * length + 1));
    if (to) _ovql_escape_(to, from, length);
    return to;
}

unsigned long _ovql_Unescape(char* literal, unsigned long length) {
    // The source starts one byte ahead of the destination and no step writes more than it reads,
    // so writing never overtakes reading. The four bytes a\nb, with the backslash and n apart,
    // become three.
    char const* r = literal + 1;
    char* w = literal;
    unsigned long i = 0;
    while (i < length) {
        // A doubled quote is one quote of the text.
        if (r[i] == '\'' && i + 1 < length && r[i + 1] == '\'') {
            *w++ = '\'';
            i += 2;
            continue;
        }
        // A backslash that is the last byte has nothing to escape: it stays, and nothing past
        // the length is read.
        if (r[i] != '\\' || i + 1 >= length) {
            *w++ = r[i++];
            continue;
        }
        char c = r[i + 1];
        char out;
        switch (c) {
        case '"': out = '"'; break;
        case '\'': out = '\''; break;
        // This puts a NUL inside the text, so the returned count, not strlen, gives its length.
        case '0': out = '\0'; break;
        case 'Z': out = 26; break;
        case '\\': out = '\\'; break;
        case 'b': out = 8; break;
        case 'n': out = 10; break;
        case 'r': out = 13; break;
        case 't': out = 9; break;
        // An unknown sequence keeps its backslash: \% stays as two bytes.
        default:
            *w++ = '\\';
            *w++ = c;
            i += 2;
            continue;
        }
        *w++ = out;
        i += 2;
    }
    *w = '\0';
    return static_cast<unsigned long>(w - literal);
}

unsigned char _ovql_ToLower(unsigned char c) { return ovrin::t_tolower(c); }
unsigned char _ovql_ToUpper(unsigned char c) { return ovrin::t_toupper(c); }
unsigned char _ovql_ToAscii(unsigned char c) { return ovrin::t_toascii(c); }
char* _ovql_StrLwr(char* text) { return ovrin::t_strlwr(text); }
char* _ovql_StrAscii(char* text) { return ovrin::t_strascii(text); }

char* _ovql_Strword(char* text, char** rest) {
    // The NUL is ruled out first, so the scans below stop at the end of the text.
    auto alnum = [](char c) { return c != '\0' && ovrin::t_isalnum(static_cast<unsigned char>(c)); };
    char* p = text;
    while (*p && !alnum(*p)) ++p;
    if (!*p) {
        if (rest) *rest = p;
        return nullptr;
    }
    char* word = p;
    for (;;) {
        while (alnum(*p)) ++p;
        // A hyphen or point joins only when a letter or digit follows: "v1.2, x" gives v1.2, while
        // the point in "end. x" ends the word.
        if ((*p == '-' || *p == '.') && alnum(p[1])) {
            ++p;
            continue;
        }
        break;
    }
    if (*p) {
        *p = '\0';
        // Steps over the separator just replaced by a NUL; otherwise the next search would see an
        // empty text.
        if (rest) *rest = p + 1;
    } else if (rest) {
        *rest = p;
    }
    // Folding waits until the word is cut off, so the text after it is still unfolded for the next
    // call.
    return ovrin::t_strascii(word);
}

bool _ovql_IsBinary(char const* bytes, unsigned long length) {
    for (unsigned long i = 0; i < length; ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        // Tabs and line breaks are below 32, so text of several lines counts as binary; an empty
        // input does not.
        if (b < 32 || (b >= 127 && b <= 159) || b >= 238) return true;
    }
    return false;
}

int _ovql_Fclear(char const* name, char org) {
    try {
        return ovrin::t_ClearFile(name) == 0 ? 0 : -1;
    } catch (int) {
        // A thrown int and a nonzero result both become -1; exceptions of other types pass through
        // to the caller.
        return -1;
    }
}

unsigned long ovql_real_escape_string(OVQL* ovql, char* to, char const* from, unsigned long length) {
    return _ovql_escape_(to, from, length);
}

unsigned long ovql_escape_string(OVQL* ovql, char* to, char const* from) {
    // Stops at the first NUL, so bytes that may hold one need the variant that takes a length.
    return _ovql_escape_(to, from, std::strlen(from));
}

std::string _ovql_Bare(char const* token) {
    std::string name = token ? token : "";
    if (!name.empty() && name[0] == '`') {
        name.erase(0, 1);
        // Searched after the opening back-quote is gone, so a name that was never closed keeps all
        // its characters.
        size_t last = name.rfind('`');
        if (last != std::string::npos) name.erase(last);
    }
    return name;
}
