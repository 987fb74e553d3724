// The two one-byte character sets of the system (the Gemlo set and the Ovrin set), their
// conversions to and from Unicode, Windows-1252, Latin-9 and code page 850, classification and
// case folding on the program's set, and the file-name symbol filters.
//
// Every string conversion has a (pointer, length) form, which reads exactly that many units with
// any NUL among them, and a zero-terminated form; a null pointer gives the empty string. The
// UTF-8 conversions into the one-byte sets stop at a decoded zero. Wide results are byte strings
// of 32-bit little-endian code units, four bytes per character.
#pragma once

#include <cstdint>

#include "base/utf8.h"
#include "platform/bstring/cbstring.h"

namespace ovrin {

// One entry of a reverse map: a code point and the byte that holds it.
struct CodeMap {
    uint32_t wc;
    unsigned char c;
    unsigned char pad[3]{};
};

// Code points of every byte. t_awc850 carries the glyphs the terminal shows for code page 850,
// including those of the control bytes 0-31.
extern const uint32_t t_awcOvrin[256];
extern const uint32_t t_awcGemlo[256];
extern const uint32_t t_awc850[256];

// Code point -> byte, sorted by code point, one entry per defined upper-half byte.
extern const CodeMap mapOvrin[122];
extern const CodeMap mapGemlo[72];

// Upper-half byte maps, indexed by byte - 128.
extern const unsigned char t_orn2gml[128];
extern const unsigned char t_orn2lt9[128];
extern const unsigned char t_orn2win[128];
extern const unsigned char t_orn2dos[128];
extern const unsigned char t_gml2lt9[128];
extern const unsigned char t_gml2win[128];
extern const unsigned char t_lt92orn[128];
extern const unsigned char t_win2orn[128];
extern const unsigned char t_dos2orn[128];
extern const unsigned char t_lt92gml[128];
extern const unsigned char t_win2gml[128];

// Character classes.
enum : unsigned char {
    CT_ALPHA = 1,
    CT_UPPER = 2,
    CT_LOWER = 4,
    CT_DIGIT = 8,
    CT_SPACE = 16,
    CT_SYMBOL = 32,
};
extern const unsigned char t_ovrin_ctype[256];
extern const unsigned char t_gemlo_ctype[256];

// Case and ASCII folding of the upper halves: the Ovrin tables are indexed by byte - 128, the
// Gemlo tables by byte - 192.
extern const unsigned char _ornlcase[128];
extern const unsigned char _ornucase[128];
extern const unsigned char _gmllcase[32];
extern const unsigned char _gmlucase[43];
extern const unsigned char _ornascii[126];
extern const unsigned char _gmlascii[43];

// Start-up and shut-down hooks; the module has no state.
void t_CharsetInit();
void t_CharsetExit();

// Unicode and wide characters.
CBString t_strwchar2utf8(wchar_t const* s, unsigned long n);
CBString t_strwchar2utf8(wchar_t const* s);
CBString t_wchar2utf8(int wc);
wchar_t t_utf82wchar(unsigned char const* s, unsigned long n);
CBString t_strutf82wchar(unsigned char const* s, unsigned long n);
CBString t_strutf82wchar(unsigned char const* s);

// Into the one-byte sets.
unsigned char t_wchar2ovrin(wchar_t wc);
unsigned char t_wchar2gemlo(wchar_t wc);
CBString t_strwchar2ovrin(wchar_t const* s, unsigned long n);
CBString t_strwchar2ovrin(wchar_t const* s);
CBString t_strwchar2gemlo(wchar_t const* s, unsigned long n);
CBString t_strwchar2gemlo(wchar_t const* s);
CBString t_strutf82ovrin(unsigned char const* s, unsigned long n);
CBString t_strutf82ovrin(unsigned char const* s);
CBString t_strutf82gemlo(unsigned char const* s, unsigned long n);
CBString t_strutf82gemlo(unsigned char const* s);

// Out of the one-byte sets.
CBString t_strovrin2wchar(unsigned char const* s, unsigned long n);
CBString t_strovrin2wchar(unsigned char const* s);
CBString t_strgemlo2wchar(unsigned char const* s, unsigned long n);
CBString t_strgemlo2wchar(unsigned char const* s);
CBString t_strovrin2utf8(unsigned char const* s, unsigned long n);
CBString t_strovrin2utf8(unsigned char const* s);
CBString t_ovrin2utf8(int c);
CBString t_strgemlo2utf8(unsigned char const* s, unsigned long n);
CBString t_strgemlo2utf8(unsigned char const* s);
CBString t_gemlo2utf8(int c);
// Latin-9 and Windows-1252 text as UTF-8 in one pass, byte for byte what reading it into the
// Ovrin set and writing that out as UTF-8 gives (t_strlt92ovrin, then t_strovrin2utf8), with
// no intermediate string.
CBString t_strlt92utf8(unsigned char const* s, unsigned long n);
CBString t_strlt92utf8(unsigned char const* s);
CBString t_strwin2utf8(unsigned char const* s, unsigned long n);
CBString t_strwin2utf8(unsigned char const* s);

// Between one-byte sets. Gemlo text goes to code page 850 through the Ovrin functions: the
// Gemlo set is a subset of the Ovrin set.
unsigned char t_ovrin2gemlo(int c);
unsigned char t_ovrin2lt9(int c);
unsigned char t_ovrin2win(int c);
unsigned char t_ovrin2cp850(int c);
unsigned char t_gemlo2lt9(int c);
unsigned char t_gemlo2win(int c);
unsigned char t_lt92ovrin(int c);
unsigned char t_win2ovrin(int c);
unsigned char t_cp8502ovrin(int c);
unsigned char t_lt92gemlo(int c);
unsigned char t_win2gemlo(int c);
unsigned char t_cp8502gemlo(int c);
CBString t_strovrin2gemlo(unsigned char const* s, unsigned long n);
CBString t_strovrin2gemlo(unsigned char const* s);
CBString t_strovrin2lt9(unsigned char const* s, unsigned long n);
CBString t_strovrin2lt9(unsigned char const* s);
CBString t_strovrin2win(unsigned char const* s, unsigned long n);
CBString t_strovrin2win(unsigned char const* s);
CBString t_strovrin2cp850(unsigned char const* s, unsigned long n);
CBString t_strovrin2cp850(unsigned char const* s);
CBString t_strgemlo2lt9(unsigned char const* s, unsigned long n);
CBString t_strgemlo2lt9(unsigned char const* s);
CBString t_strgemlo2win(unsigned char const* s, unsigned long n);
CBString t_strgemlo2win(unsigned char const* s);
CBString t_strlt92ovrin(unsigned char const* s, unsigned long n);
CBString t_strlt92ovrin(unsigned char const* s);
CBString t_strwin2ovrin(unsigned char const* s, unsigned long n);
CBString t_strwin2ovrin(unsigned char const* s);
CBString t_strcp8502ovrin(unsigned char const* s, unsigned long n);
CBString t_strcp8502ovrin(unsigned char const* s);
CBString t_strlt92gemlo(unsigned char const* s, unsigned long n);
CBString t_strlt92gemlo(unsigned char const* s);
CBString t_strwin2gemlo(unsigned char const* s, unsigned long n);
CBString t_strwin2gemlo(unsigned char const* s);
CBString t_strcp8502gemlo(unsigned char const* s, unsigned long n);
CBString t_strcp8502gemlo(unsigned char const* s);

// Classification on the program's set (scr.iCharSet: 0x100 the Gemlo set, anything else the
// Ovrin set). The argument is a byte or -1 for end of file, which no test accepts.
bool t_islower(int c);
bool t_isupper(int c);
bool t_isalpha(int c);
bool t_isalnum(int c);
bool t_isdigit(int c);
bool t_isspace(int c);
bool t_issymbol(int c);
bool t_isprint(int c);
unsigned char t_tolower(int c);
unsigned char t_toupper(int c);
unsigned char t_toascii(int c);
// In place up to the terminating NUL; each returns its argument.
char* t_strlwr(char* s);
char* t_strupr(char* s);
char* t_strascii(char* s);

// File-name symbols on the program's set: printable non-blank characters other than the
// pattern and quoting characters each kind of name forbids. The to-forms give the lower-case
// symbol or '_'; destination names take '=' for '*'.
bool t_isfnsym(int c);
bool t_issrcfnsym(int c);
bool t_isdstfnsym(int c);
unsigned char t_tofnsym(int c);
unsigned char t_tosrcfnsym(int c);
unsigned char t_todstfnsym(int c);
char* t_strfnsym(char* s);
char* t_strsrcfnsym(char* s);
char* t_strdstfnsym(char* s);

}  // namespace ovrin
