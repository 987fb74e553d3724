// The small C string helpers of the support library that the run time calls. They work in place
// on NUL-terminated text; a null pointer is returned unchanged.
#pragma once

extern "C" {
// Pointer to the terminating NUL of s.
char* strend(const char* s);
// ASCII upper and lower case, in place; returns s.
char* strupr(char* s);
char* strlwr(char* s);
// Drops leading and trailing white space (isspace, line ends included), in place; returns s.
char* stripspace(char* s);
// Drops the trailing line end (any run of CR and LF), in place; returns s.
char* stripeol(char* s);
}
