// The system's wildcard matcher and the small string splitters built on it by the name
// conversion, the device classification, the drivers and the interpreters.
#pragma once

#include <vector>

#include "platform/bstring/cbstring.h"

namespace ovrin {

// Wildcard match, one left-to-right walk over the pattern without backtracking:
//   ?  any one character          @  one letter          #  one digit 0-9
//   %  the next pattern character is literal
//   *k followed by a stop character, k one of ? @ #: a run (possibly empty) up to and including
//      the first stop character; a pattern ending in such a run, or in a lone '*', accepts
//      whatever text is left.
// An empty (or null) pattern matches any text. Never reads past the end of the text.
bool strmatch(const char* text, const char* pattern);

// The pieces of s between occurrences of sep, empty pieces included; a sep at the very end gives
// no empty last piece and an empty s gives none. A null s throws std::invalid_argument.
std::vector<CBString> split(const char* s, char sep);
// The maximal runs of s that hold no character of seps; never an empty item.
std::vector<CBString> split(const char* s, const char* seps);
// Every maximal run of s, alternating runs of characters of seps and runs of other characters.
std::vector<CBString> parse(const char* s, const char* seps);

}  // namespace ovrin
