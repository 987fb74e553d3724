// The string-valued built-ins of translated programs. Every function returns a new string and
// leaves its arguments alone; none raises a BASIC error: positions, counts and field numbers out
// of range are clamped or give an empty result. Positions are 1-based, lengths count bytes.
//
// Each string argument comes as a CBString (embedded zero bytes are data) or as a char const*
// (the text up to its NUL; a null pointer is the empty text), in every combination.
#pragma once

#include <cstdint>

#include "basic/matrix.h"
#include "platform/bstring/cbstring.h"

namespace ovrin {

// ---- Fields. A field string is a list of fields separated by b_cField, each a list of
// subfields separated by b_cSub; both are numbered from 1.
extern unsigned char b_cField;  // 0xDE at start
extern unsigned char b_cSub;    // 0xDD at start
// Low bytes of the arguments; 0 restores the start value. Returns the field delimiter.
int ExtDelims(int field, int sub);

// Ext, Del, Ins and Rep: sub 0 or below means the whole field. Del, Ins and Rep drop every
// trailing delimiter of their result; Ins and Rep add missing fields and subfields as empty ones.
CBString Ext(const CBString& s, int field, int sub);
CBString Ext(const char* s, int field, int sub);
CBString Del(const CBString& s, int field, int sub);
CBString Del(const char* s, int field, int sub);

CBString Ins(const CBString& s, int field, int sub, const CBString& t);
CBString Ins(const CBString& s, int field, int sub, const char* t);
CBString Ins(const char* s, int field, int sub, const CBString& t);
CBString Ins(const char* s, int field, int sub, const char* t);
// Always one subfield: field and sub below 1 count as 1.
CBString Rep(const CBString& s, int field, int sub, const CBString& t);
CBString Rep(const CBString& s, int field, int sub, const char* t);
CBString Rep(const char* s, int field, int sub, const CBString& t);
CBString Rep(const char* s, int field, int sub, const char* t);

// ---- Pieces.
CBString Left(const CBString& s, int n);
CBString Left(const char* s, int n);
// p 0 takes one byte fewer; p below 0 starts at the first byte.
CBString Mid(const CBString& s, int p, int n);
CBString Mid(const char* s, int p, int n);
// From position p (not a count) to the end.
CBString Right(const CBString& s, int p);
CBString Right(const char* s, int p);
// s with n bytes from p replaced by t cut or blank-padded to n; s is blank-padded up to p.
// A negative n counts as 0.
CBString Ovr(const CBString& s, int p, int n, const CBString& t);
CBString Ovr(const CBString& s, int p, int n, const char* t);
CBString Ovr(const char* s, int p, int n, const CBString& t);
CBString Ovr(const char* s, int p, int n, const char* t);
// Every occurrence of find, left to right, without searching the replacement again. An empty
// find matches nothing.
CBString Replace(const CBString& s, const CBString& find, const CBString& repl);
CBString Replace(const CBString& s, const CBString& find, const char* repl);
CBString Replace(const CBString& s, const char* find, const CBString& repl);
CBString Replace(const CBString& s, const char* find, const char* repl);
CBString Replace(const char* s, const CBString& find, const CBString& repl);
CBString Replace(const char* s, const CBString& find, const char* repl);
CBString Replace(const char* s, const char* find, const CBString& repl);
CBString Replace(const char* s, const char* find, const char* repl);

// ---- Blanks (the space character alone) and repetition.
CBString Lpad(const CBString& s, int n);
CBString Lpad(const char* s, int n);
CBString Rpad(const CBString& s, int n);
CBString Rpad(const char* s, int n);
CBString Cpad(const CBString& s, int n);
CBString Cpad(const char* s, int n);
CBString Ltrim(const CBString& s);
CBString Ltrim(const char* s);
CBString Rtrim(const CBString& s);
CBString Rtrim(const char* s);
// Both ends, and every inner run of blanks down to one.
CBString Trim(const CBString& s);
CBString Trim(const char* s);
CBString Space(int n);
CBString Rpt(int n, const CBString& s);
CBString Rpt(int n, const char* s);

// ---- Case, in the program's character set.
CBString Ucase(const CBString& s);
CBString Ucase(const char* s);
CBString Lcase(const CBString& s);
CBString Lcase(const char* s);

// ---- Codes and the command line.
CBString Chr(int n);
// Direct cursor address for a 1-based column and row.
CBString At(int column, int row);
CBString Cls();
// Argument n of the command line as converted at start-up, 0 the program name; empty outside.
CBString Cmdarg(int n);

// ---- Numbers as text.
CBString Str(int n);
// At most 14 significant digits, the program's decimal character, no leading blank.
CBString Str(b_real x);
// 4, 8 or 16 upper-case digits by the range of n; below 16 digits of the low 32 bits.
CBString Hexof(int64_t n);
// Six octal digits of the 16-bit pattern.
CBString Octof(short n);
// 16, 32 or 64 binary digits by the range of n, two's complement for negatives.
CBString Binof(int64_t n);

CBString Join(const CBStringMatrix& m, int from, int to);

}  // namespace ovrin
