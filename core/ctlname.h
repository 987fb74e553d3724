// Tables of control names (the screen and printer controls, the line-drawing characters) and
// the search that turns a name into its code byte.
#pragma once

#include "platform/bstring/cbstring.h"

namespace ovrin {

// One row of a control-name table: a strmatch pattern and the code it stands for. A table is
// ordered by the first character of its patterns and ends with a row whose pattern is null.
struct crt {
    const char* pattern;
    int code;
};

// The one-byte string of the code whose row matches name (equal ignoring case, or accepted by
// strmatch), or the empty string. Only the rows that share the name's first character are
// tried, in table order; the first match wins.
CBString _code2val(CBString const& name, crt const* table);

}  // namespace ovrin
