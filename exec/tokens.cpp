// The tokenizer that cuts the current line into typed tokens for the statements and the
// evaluator, and the tables of statements, functions and comparators it classifies by.
#include <strings.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "base/charset.h"
#include "exec/exec.h"
#include "platform/ovc/ovc.h"
#include "wman/term.h"

namespace ovexec {

using ovrin::t_isalnum;
using ovrin::t_isalpha;

const char* const aszTokenTypes[] = {
    "NotAToken",       "TokenStatement", "TokenFunction", "TokenInteger",  "TokenFloat",
    "TokenString",     "TokenSemiColon", "TokenBeginGroup", "TokenEndGroup", "TokenBeginIndex",
    "TokenEndIndex",   "TokenEqual",     "TokenComma",    "TokenBackslash", "TokenLabel",
    "TokenEol",        "TokenLogical",   "TokenOperator", "TokenComparator", "TokenVar",
    "TokenUndef",      "TokenSpace",     "TokenCommand",  "TokenBadString", "TokenBadNumber",
};

const Comparator aComparators[] = {
    {"=", CompEqual},   {"==", CompEqual},      {"<>", CompNotEqual},  {"!=", CompNotEqual},
    {">", CompGreater}, {"<", CompLess},        {">=", CompGreaterEqual}, {"<=", CompLessEqual},
    {"", CompNone},
};

namespace {

// Every '&' token is looked up in the statement and function tables, variables included, so the
// tables are indexed by the name's length and second character (the first is always '&'): a
// look-up compares at most a few names. The table names are ASCII capitals; the second
// character of the name is folded the same way, and the final comparison ignores case as before.
enum { MAX_NAME = 15, BUCKETS = 27 };

int bucketOf(char c) {
    if (c >= 'a' && c <= 'z') c = char(c - 32);
    return c >= 'A' && c <= 'Z' ? c - 'A' : BUCKETS - 1;
}

template <class Entry>
class NameIndex {
public:
    explicit NameIndex(Entry const* table) {
        for (Entry const* e = table; *e->szName; ++e) {
            const size_t n = std::strlen(e->szName);
            if (n < 2 || n > MAX_NAME) continue;
            lists_[n][bucketOf(e->szName[1])].push_back(e);
        }
    }
    Entry const* find(char const* name, size_t n) const {
        if (n < 2 || n > MAX_NAME) return nullptr;
        for (Entry const* e : lists_[n][bucketOf(name[1])])
            if (strcasecmp(e->szName, name) == 0) return e;
        return nullptr;
    }

private:
    std::vector<Entry const*> lists_[MAX_NAME + 1][BUCKETS];
};

}  // namespace

namespace {

NameIndex<Statement> const& statements() {
    static const NameIndex<Statement> index(aStatements);
    return index;
}

NameIndex<Function> const& functions() {
    static const NameIndex<Function> index(aFunctions);
    return index;
}

}  // namespace

// Case folding keeps a byte a byte, so names of other lengths never match: &I is not held up
// by &IF and &INDEX.
Statement const* GetStatement(char const* name) { return statements().find(name, std::strlen(name)); }

Function const* GetFunction(char const* name) { return functions().find(name, std::strlen(name)); }

// The comparators are signs without case, so no folding is needed to match them.
Comparator const* GetComparator(char const* text) {
    for (Comparator const* c = aComparators; *c->szText; ++c)
        if (std::strcmp(c->szText, text) == 0) return c;
    return nullptr;
}

namespace {

bool operatorSign(char c) { return c == '+' || c == '-' || c == '*' || c == '/' || c == '&' || c == '|' || c == '^'; }
bool logicalSign(char c) { return c == '&' || c == '|' || c == '^' || c == '%'; }

}  // namespace

bool GetOperator(char const* text) { return text[0] && !text[1] && operatorSign(text[0]); }
bool GetLogical(char const* text) { return text[0] && !text[1] && logicalSign(text[0]); }

bool IsConst(TokenType const& t) { return t == TokenInteger || t == TokenFloat || t == TokenString; }

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// isspace for the bytes a line can hold: in every locale the C library ships, the single-byte
// space class is these six.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool isNameSign(char c) { return c == '.' || c == '/' || c == ':' || c == '_' || c == '&'; }

// Both character sets class the ASCII half as ASCII does; only the upper half asks the set.
bool isAlnum(char c) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b >= 128) return t_isalnum(b);
    return (b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z');
}

// A quoted literal: the part between the quotes with every doubled quote as a backslash and a
// quote and every backslash doubled; a lone quote inside leaves the text as it is.
TokenType quoted(CBString& text) {
    const int n = text.length();
    if (n < 2 || text[n - 1] != '"') return TokenBadString;
    const char* in = text.c_str() + 1;
    const int len = n - 2;
    for (int i = 0; i < len; ++i) {
        if (in[i] != '"') continue;
        if (i + 1 < len && in[i + 1] == '"') ++i;
        else return TokenString;
    }
    CBString out;
    for (int i = 0; i < len; ++i) {
        if (in[i] == '"') {
            out += "\\\"";
            ++i;
        } else if (in[i] == '\\') {
            out += "\\\\";
        } else {
            out += in[i];
        }
    }
    text = out;
    return TokenString;
}

TokenType number(const CBString& text) {
    bool dot = text[0] == '.';
    bool digit = false;
    for (int i = 1; i < text.length(); ++i) {
        const char c = text[i];
        if (isDigit(c)) {
            digit = true;
        } else if (c == '.') {
            if (dot) return TokenBadNumber;
            dot = true;
        } else {
            return TokenBadString;
        }
    }
    if (dot && !digit) return TokenBadNumber;
    return dot ? TokenFloat : TokenInteger;
}

}  // namespace

TokenType GetTokenType(Parser* p) {
    CBString& t = p->sToken;
    if (t.empty()) return TokenEol;
    const char first = t.c_str()[0];
    if (t.length() == 1) {
        switch (first) {
            case '(':
                return TokenBeginGroup;
            case ')':
                return TokenEndGroup;
            case ',':
                return TokenComma;
            case '=':
                return TokenEqual;
            case '[':
                return TokenBeginIndex;
            case ']':
                return TokenEndIndex;
            case '\\':
                return TokenBackslash;
            case ';':
                t = "";
                if (p->pPos) p->pPos = strend(p->pPos);
                return TokenEol;
            default:
                break;
        }
        if (logicalSign(first)) return TokenLogical;
        if (operatorSign(first)) return TokenOperator;
    }
    if (first == '"') return quoted(t);
    if (isDigit(first) || first == '.') return number(t);
    // Every comparator begins with one of "=<>!" and every function and statement name with
    // '&': other tokens need not be looked up in the tables.
    if ((first == '=' || first == '<' || first == '>' || first == '!') && GetComparator(t.c_str()))
        return TokenComparator;
    if (first != '&') return TokenString;
    const size_t n = t.size();
    if (functions().find(t.c_str(), n)) return TokenFunction;
    if (statements().find(t.c_str(), n)) return TokenStatement;
    return TokenVar;
}

bool GetNextToken(Parser* p) {
    char* s = p->pPos;
    while (isSpace(*s)) ++s;
    if (!*s) {
        p->pPos = s;
        p->sToken.clear();
        p->ttToken = TokenEol;
        if (p->bDebug) ovrin::TermPrintf("token type = %s|\r", aszTokenTypes[TokenEol]);
        return true;
    }
    const char c = *s;
    char* e = s + 1;
    switch (c) {
        case '!':
        case '>':
            if (*e == '=') ++e;
            break;
        case '"':
            while (*e) {
                if (*e == '"') {
                    if (e[1] != '"') {
                        ++e;
                        break;
                    }
                    ++e;
                }
                ++e;
            }
            break;
        case '&':
            while (*e == '&') ++e;
            while (*e && isAlnum(*e)) ++e;
            break;
        case ';':
            break;
        case '<':
            if (*e == '=' || *e == '>') ++e;
            break;
        case '=':
            if (*e == '=' || *e == '>' || *e == '<') ++e;
            break;
        case '+':
        case '-':
        case '*':
        case '/':
        case '(':
        case ')':
        case '|':
        case '^':
        case '%':
            break;
        default:
            if (isDigit(c)) {
                while (isDigit(*e)) ++e;
                if (*e == '.') {
                    ++e;
                    while (isDigit(*e)) ++e;
                }
            } else if (t_isalpha(static_cast<unsigned char>(c)) || c == '.' || c == ':' || c == '_') {
                while (*e && (isAlnum(*e) || isNameSign(*e))) ++e;
            }
            break;
    }
    p->sToken.str().assign(s, size_t(e - s));
    p->pPos = e;
    p->ttToken = GetTokenType(p);
    if (p->bDebug) ovrin::TermPrintf("token type = %s|%s|\r", aszTokenTypes[p->ttToken], p->sToken.c_str());
    return true;
}

}  // namespace ovexec
