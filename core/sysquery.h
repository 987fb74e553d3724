// Small queries of the session's settings and environment.
#pragma once

namespace ovrin {

// The variable's value as a base-10 integer (leading blanks and sign allowed, reading stops at
// the first other character); 0 when unset or without digits. Locale-independent.
long getintenv(const char* name);

}  // namespace ovrin
