// Character sets and conversions.
// NOTE: start-up needs only these few calls; the full module (every table and conversion)
// replaces this file.
#pragma once

#include "platform/bstring/cbstring.h"

namespace ovrin {

void t_CharsetInit();
void t_CharsetExit();
CBString t_strutf82ovrin(unsigned char const* s, unsigned long n);
CBString t_strutf82ovrin(unsigned char const* s);
CBString t_strovrin2utf8(unsigned char const* s, unsigned long n);
CBString t_strovrin2utf8(unsigned char const* s);
char* t_strlwr(char* s);
char* t_strupr(char* s);

}  // namespace ovrin
