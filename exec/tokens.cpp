// The tokenizer that cuts the current line into typed tokens for the statements and the
// evaluator, and the tables of statements, functions and comparators it classifies by.
#include <strings.h>

#include <cctype>
#include <cstring>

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

// The table names are ASCII capitals after their '&': a second character that differs already
// ignoring case spares the full comparison (a variable is looked up on every use).
bool secondMatches(char const* tableName, char const* name) {
    char c = name[0] ? name[1] : '\0';
    if (c >= 'a' && c <= 'z') c = char(c - 32);
    return tableName[1] == c;
}

}  // namespace

// Case folding keeps a byte a byte, so names of other lengths never match: &I is not held up
// by &IF and &INDEX.
Statement const* GetStatement(char const* name) {
    const size_t n = std::strlen(name);
    for (Statement const* s = aStatements; *s->szName; ++s)
        if (secondMatches(s->szName, name) && std::strlen(s->szName) == n && strcasecmp(s->szName, name) == 0)
            return s;
    return nullptr;
}

Function const* GetFunction(char const* name) {
    const size_t n = std::strlen(name);
    for (Function const* f = aFunctions; *f->szName; ++f)
        if (secondMatches(f->szName, name) && std::strlen(f->szName) == n && strcasecmp(f->szName, name) == 0)
            return f;
    return nullptr;
}

// The comparators are signs without case, so no folding is needed to match them.
Comparator const* GetComparator(char const* text) {
    for (Comparator const* c = aComparators; *c->szText; ++c)
        if (std::strcmp(c->szText, text) == 0) return c;
    return nullptr;
}

bool GetOperator(char const* text) { return text[0] && !text[1] && std::strchr("+-*/&|^", text[0]); }
bool GetLogical(char const* text) { return text[0] && !text[1] && std::strchr("&|^%", text[0]); }

bool IsConst(TokenType const& t) { return t == TokenInteger || t == TokenFloat || t == TokenString; }

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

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
    if (t.length() == 1) {
        switch (t[0]) {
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
    }
    if (t[0] == '"') return quoted(t);
    if (isDigit(t[0]) || t[0] == '.') return number(t);
    if (GetLogical(t.c_str())) return TokenLogical;
    if (GetOperator(t.c_str())) return TokenOperator;
    // Every comparator begins with one of "=<>!" and every function and statement name with
    // '&': other tokens need not be looked up in the tables.
    if (std::strchr("=<>!", t[0]) && GetComparator(t.c_str())) return TokenComparator;
    if (t[0] == '&' && GetFunction(t.c_str())) return TokenFunction;
    if (t[0] == '&' && GetStatement(t.c_str())) return TokenStatement;
    return t[0] == '&' ? TokenVar : TokenString;
}

bool GetNextToken(Parser* p) {
    char* s = p->pPos;
    while (std::isspace(static_cast<unsigned char>(*s))) ++s;
    if (!*s) {
        p->pPos = s;
        p->sToken = "";
        p->ttToken = TokenEol;
        if (p->bDebug) ovrin::TermPrintf("token type = %s|\r", aszTokenTypes[TokenEol]);
        return true;
    }
    const char c = *s;
    char* e = s + 1;
    if (c == '!' || c == '>') {
        if (*e == '=') ++e;
    } else if (c == '"') {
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
    } else if (c == '&') {
        while (*e == '&') ++e;
        while (*e && t_isalnum(static_cast<unsigned char>(*e))) ++e;
    } else if (c == ';') {
    } else if (c == '<') {
        if (*e == '=' || *e == '>') ++e;
    } else if (c == '=') {
        if (*e == '=' || *e == '>' || *e == '<') ++e;
    } else if (std::strchr("+-*/()&|^%", c)) {
    } else if (isDigit(c)) {
        while (isDigit(*e)) ++e;
        if (*e == '.') {
            ++e;
            while (isDigit(*e)) ++e;
        }
    } else if (t_isalpha(static_cast<unsigned char>(c)) || c == '.' || c == '/' || c == ':' || c == '_') {
        while (*e && (t_isalnum(static_cast<unsigned char>(*e)) || std::strchr("./:_&", *e))) ++e;
    }
    p->sToken = CBString(s, int(e - s));
    p->pPos = e;
    p->ttToken = GetTokenType(p);
    if (p->bDebug) ovrin::TermPrintf("token type = %s|%s|\r", aszTokenTypes[p->ttToken], p->sToken.c_str());
    return true;
}

}  // namespace ovexec
