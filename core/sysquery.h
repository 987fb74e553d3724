// Small queries of the session's settings, the environment and the current directory, and a few
// helpers that pick parts out of names.
#pragma once

#include <cstddef>

namespace ovrin {

int getlang();   // language number of the settings record
int getpriv();   // privilege level
int c_getuid();  // the system's own user id of the account
int c_getpid();  // the session slot number (0 without a slot)

// Version texts: code 0 the kernel release, 1 and 4 the two spare texts, 2 the product name
// "Ovrin". Any other code or a null dst copies nothing.
// The sized form copies only when the text and its NUL fit in size bytes: it returns dst, or null
// with errno ERANGE (too small; dst then holds the empty string) or EINVAL (unknown code, null
// dst or size 0). The unsized form takes dst to hold OV_VERSION_MAX bytes, the size of a kernel
// release text.
constexpr size_t OV_VERSION_MAX = 65;
char* getver(int code, char* dst, size_t size);
void getver(int code, char* dst);

// The variable's value as a base-10 integer (leading blanks and sign allowed, reading stops at
// the first other character); 0 when unset or without digits. Locale-independent.
long getintenv(const char* name);

// 1 when arg equals word ignoring case, or has at least min characters and is a prefix of word
// ignoring case; else 0.
int matcharg(const char* arg, const char* word, unsigned long min);

// Pointer to the last '/' of name, or null.
char* getdisk(const char* name);
// The text after the last '/'; without one, after the last '\'; without either, name itself.
char* getflat(char* name);

// The current directory in the Gemlo form ("" at the root of drive s of the own disks) copied
// into buf when size exceeds its length. A null buf gets a new[] buffer of size bytes that the
// caller frees. Null with errno EINVAL (size < 1), ENOMEM or ERANGE (does not fit).
char* c_getcwd(char* buf, int size);

// The current directory in the Gemlo form ("/:s" at the root of drive s) copied into dst; name is
// not read. The sized form returns null with errno ERANGE when it does not fit (dst then holds the
// empty string) or EINVAL for a null dst or size 0; the unsized form takes dst to hold PATH_MAX bytes.
char* _norm_fn(const char* name, char* dst, size_t size);
char* _norm_fn(const char* name, char* dst);

}  // namespace ovrin
