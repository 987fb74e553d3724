// Gemlo's option syntax, shared by the utilities that take it: the program name, the file, then
// option words, which may stand between parentheses and may be abbreviated. The argument
// conversion at start-up makes "(" and ")" arguments of their own and upper-cases unquoted
// arguments, so every argument is lower-cased before it is compared.
#pragma once

#include "platform/bstring/cbstring.h"

namespace ovrin {

// Whether the (lower-cased) argument names the option word: exactly, or, when minimum is 0 or
// more, as a leading part of the word at least minimum characters long (and never empty).
// A minimum below 0: the word must be written out.
bool b_OptionIs(const CBString& argument, const char* word, int minimum);

// The walk over the arguments after the file name. "(" and ")" are passed over wherever they
// stand, so an option between parentheses acts as one without them.
class b_OptionScan {
public:
    explicit b_OptionScan(int first = 2) : iNext(first) {}
    // The next option word, lower-cased; false past the last argument.
    bool Next(CBString& word);
    // The argument after the option word (parentheses passed over here too), taken as its
    // value, lower-cased when asked; empty when there is none. The scan goes on after it.
    CBString Value(bool lower);

private:
    int iNext;
};

}  // namespace ovrin
