// CLASS TOKENIZER of layscribe (layscribe.b beside it): splits a text at any of a set of
// separator characters, a run of separators counting as one. Positions are 1-based.
#pragma once

#include "basic/number.h"
#include "basic/runtime.h"
#include "platform/bstring/cbstring.h"

namespace ovrin {

class classTOKENIZER {
public:
    CBString sM_STRING;      // the text being split
    CBString sM_SEPARATORS;  // the separator characters
    CInt32 lM_INDEX;         // where the next token starts
    CTypeMap aMap[4];        // one row per member (scope 10, local to the class), then the end row

    // The six forms of the constructor differ only in how each argument is taken; all behave
    // alike: the text, the separators, and the next token at position 1.
    classTOKENIZER(CBString const& text, CBString const& separators);
    classTOKENIZER(CBString& text, CBString const& separators);
    classTOKENIZER(CBString&& text, CBString const& separators);
    classTOKENIZER(CBString const& text, CBString& separators);
    classTOKENIZER(CBString& text, CBString& separators);
    classTOKENIZER(CBString&& text, CBString& separators);
    classTOKENIZER(classTOKENIZER const&) = delete;
    classTOKENIZER& operator=(classTOKENIZER const&) = delete;
    ~classTOKENIZER();

    // NEXTTOKEN$: the text up to the next separator, the separators after it passed over; empty
    // once the text is used up.
    CBString sNEXTTOKEN();
    // HASNEXT%: -1 while the next token starts before the last character, else 0 (a last token
    // of one character is not announced).
    CInt16 iHASNEXT();
    // INDEXOF@: the first position from start on whose character is a separator; 0 when none.
    CInt32 lINDEXOF(CBString const& text, CBString separators, CInt32 start);
    // SKIPSEPARATORS@: the position after the separators from p on, at most the last one.
    CInt32 lSKIPSEPARATORS(CInt32 p);

private:
    void init(CBString const& text, CBString const& separators);
};

}  // namespace ovrin
