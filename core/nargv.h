// Splitting a command into an argument vector for exec, with the system's quoting.
#pragma once

extern "C" {

struct NARGV {
    char** argv;  // argc + 1 pointers into data, the last null
    char* data;   // every argument, NUL-terminated, one after the other
    int argc;
    int data_length;
    int reserved[4];
};

// Separator characters of nargv_parse (blank, tab and newline unless a caller points it elsewhere).
extern char const* NARGV_IFS;

// Never null for lack of arguments; null only when memory runs out.
NARGV* nargv_parse(char const* text);
// A null record is ignored.
void nargv_free(NARGV* n);
// True for NUL and for every character of NARGV_IFS.
bool nargv_field_seperator(char c);
}
