// Reading a statement's tokens in place, for the parsers that need no copy of each token, and
// the text LOCALTIME stands for as a value.
#pragma once

#include <strings.h>

#include <cstring>
#include <ctime>
#include <string>

#include "ovql/engine.h"

// szSyntax follows the token read last, so a syntax error quotes the statement from there on.
struct OvqlReader {
    OVQL_QUERY* q;
    char const* cursor;
    char const* token = nullptr;
    uint64_t length = 0;
    TokenType kind = TOKEN_NONE;

    TokenType Next() {
        kind = _ovql_NextToken(q->ovql, &cursor, &token, &length);
        if (token) szSyntax = token;
        q->token_length = length;
        return kind;
    }
    bool Is(char const* word) const {
        return token && std::strlen(word) == length && strncasecmp(token, word, length) == 0;
    }
    std::string Text() const { return token ? std::string(token, length) : std::string(); }
    // A name, without the back-quotes of a back-quoted one.
    std::string Bare() const {
        if (kind == TOKEN_QUOTED_NAME && length >= 2) return std::string(token + 1, length - 2);
        return Text();
    }
    bool IsEquals() const { return kind == TOKEN_COMPARATOR && length == 1 && *token == '='; }
};

// The local time as "%Y-%m-%d %H:%M:%S"; its length.
inline size_t _ovql_LocalTimeText(char (&text)[32]) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
}
