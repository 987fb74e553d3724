// Small text and type helpers shared by the whole engine and the query shell. They work on
// NUL-terminated byte texts in the program's character set.
#pragma once

#include <cstdint>
#include <string>

#include "ovql/engine.h"

bool _ovql_IsFieldNum(enum_field_types type);
bool _ovql_IsFieldDouble(enum_field_types type);
bool _ovql_IsFieldText(enum_field_types type);
bool _ovql_IsFieldBlob(enum_field_types type);
bool _ovql_IsFieldDate(enum_field_types type);
bool _ovql_IsConst(TokenType type);

// A name token without its back-quotes (and whatever follows the last one), as a copy.
std::string _ovql_Bare(char const* token);
// Removes trailing white space in place; returns text.
char* _ovql_Stripspace(char* text);
// A new text: the owned input without its first and last characters, where a quote character
// takes the character after it literally; frees the input. Null after 1001-style failure (the
// input is freed then too).
char* _ovql_UnQuote(char* text, char quote);
// Writes the escaped form of length bytes of from into to (room for 2 x length + 1) and a NUL;
// returns the bytes written without the NUL.
uint32_t _ovql_escape_(char* to, char const* from, unsigned long length);
// A new text holding the escaped source; null when memory runs out.
char* _ovql_Escape(char const* from, unsigned long length);
// Unescapes, in place, the length bytes that follow a literal's opening quote, writing from
// the literal's first byte; returns the bytes written (a NUL follows them).
unsigned long _ovql_Unescape(char* literal, unsigned long length);

unsigned char _ovql_ToLower(unsigned char c);
unsigned char _ovql_ToUpper(unsigned char c);
unsigned char _ovql_ToAscii(unsigned char c);
char* _ovql_StrLwr(char* text);
char* _ovql_StrAscii(char* text);

// The next word of text for full-text indexing, folded to ASCII in place; rest receives where
// the following search starts. Null when no word is left.
char* _ovql_Strword(char* text, char** rest);
// True when some byte is a control byte (below 32, 127-159) or 238 and above.
bool _ovql_IsBinary(char const* bytes, unsigned long length);
// Empties a table file; 0 on success, -1 on failure.
int _ovql_Fclear(char const* name, char org);
