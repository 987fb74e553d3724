/*
 * Cuts a text into tokens with a cursor, lM_INDEX, as the only state that moves after
 * construction. Every constructor goes through init, which sets the cursor to 1; each sNEXTTOKEN
 * call takes the text up to the next separator and moves the cursor behind it, until it stands
 * past the end and calls return an empty text. iHASNEXT only compares the cursor with the length.
 * lINDEXOF and lSKIPSEPARATORS offer the same two searches without moving the cursor; sNEXTTOKEN
 * has its own loops for them, so the two must be changed together.
 */
#include "utils/layscribe/tokenizer.h"

#include "basic/program.h"
#include "basic/strings.h"

namespace ovrin {

namespace {

// Whether the character at the 1-based position p of text is one of the separators; a position
// outside the text holds none.
bool separatorAt(CBString const& text, CBString const& separators, int p) {
    if (p < 1 || p > text.length()) return false;
    const char c = text[p - 1];
    for (int i = 0; i < separators.length(); ++i)
        if (separators[i] == c) return true;
    return false;
}

}  // namespace

void classTOKENIZER::init(CBString const& text, CBString const& separators) {
    // The rows point at members of this very object, so it must stay where it was built; the
    // header deletes copying for that reason.
    auto row = [](char type, const char* name, void* address) {
        return CTypeMap{type, 10, nullptr, name, address, nullptr, nullptr, nullptr, nullptr, 0};
    };
    aMap[0] = row('s', "M_STRING$", &sM_STRING);
    aMap[1] = row('s', "M_SEPARATORS$", &sM_SEPARATORS);
    aMap[2] = row('l', "M_INDEX@", &lM_INDEX);
    aMap[3] = CTypeMap{};
    OV_PROC("NEW");
    TRACK(0, nullptr, 14);
    sM_STRING = text;
    TRACK(0, nullptr, 15);
    sM_SEPARATORS = separators;
    TRACK(0, nullptr, 16);
    lM_INDEX = 1;
    OV_RETURN();
}

classTOKENIZER::classTOKENIZER(CBString const& text, CBString const& separators) { init(text, separators); }
classTOKENIZER::classTOKENIZER(CBString& text, CBString const& separators) { init(text, separators); }
classTOKENIZER::classTOKENIZER(CBString&& text, CBString const& separators) { init(text, separators); }
classTOKENIZER::classTOKENIZER(CBString const& text, CBString& separators) { init(text, separators); }
classTOKENIZER::classTOKENIZER(CBString& text, CBString& separators) { init(text, separators); }
classTOKENIZER::classTOKENIZER(CBString&& text, CBString& separators) { init(text, separators); }

classTOKENIZER::~classTOKENIZER() {
    sM_SEPARATORS = CBString();
    sM_STRING = CBString();
}

CBString classTOKENIZER::sNEXTTOKEN() {
    OV_PROC("NEXTTOKEN$");
    CBString result;
    TRACK(0, nullptr, 20);
    if (lM_INDEX.v > sM_STRING.length()) {
        TRACK(0, nullptr, 21);
        TRACK(0, nullptr, 22);
        OV_RETURN(result);
    }
    // INDEXOF@ and SKIPSEPARATORS@ run inline here.
    TRACK(0, nullptr, 24);
    int i = 0;
    // An i of 0 can mean "none found" because positions start at 1; the first hit ends the loop.
    for (int p = lM_INDEX.v; p <= sM_STRING.length() && !i; ++p)
        if (separatorAt(sM_STRING, sM_SEPARATORS, p)) i = p;
    TRACK(0, nullptr, 25);
    if (i == 0) {
        TRACK(0, nullptr, 26);
        result = Mid(sM_STRING, lM_INDEX.v, sM_STRING.length());
        TRACK(0, nullptr, 27);
        lM_INDEX = sM_STRING.length() + 1;
    } else {
        TRACK(0, nullptr, 29);
        result = Mid(sM_STRING, lM_INDEX.v, i - lM_INDEX.v);
        TRACK(0, nullptr, 30);
        // The skip stops on the last character even if that is a separator. In "a::" the first
        // call leaves the cursor at 3, so the second finds a separator there, returns an empty
        // token and moves on to 4.
        int p = i + 1;
        while (separatorAt(sM_STRING, sM_SEPARATORS, p) && p < sM_STRING.length()) ++p;
        lM_INDEX = p;
    }
    OV_RETURN(result);
}

CInt16 classTOKENIZER::iHASNEXT() {
    OV_PROC("HASNEXT%");
    TRACK(0, nullptr, 35);
    // After ab in "ab:cd" the cursor is 4 of 5, giving -1; after a in "a:b" it is 3 of 3, giving 0
    // although b is still to come.
    const CInt16 result = lM_INDEX.v < sM_STRING.length() ? -1 : 0;
    OV_RETURN(result);
}

CInt32 classTOKENIZER::lINDEXOF(CBString const& text, CBString separators, CInt32 start) {
    OV_PROC("INDEXOF@");
    TRACK(0, nullptr, 39);
    CInt32 result = 0;
    TRACK(0, nullptr, 40);
    for (int p = start.v; p <= text.length(); ++p) {
        TRACK(0, nullptr, 41);
        if (separatorAt(text, separators, p)) {
            TRACK(0, nullptr, 42);
            result = p;
            TRACK(0, nullptr, 43);
            OV_RETURN(result);
        }
        b_CheckAll();
    }
    OV_RETURN(result);
}

CInt32 classTOKENIZER::lSKIPSEPARATORS(CInt32 p) {
    OV_PROC("SKIPSEPARATORS@");
    TRACK(0, nullptr, 49);
    while (separatorAt(sM_STRING, sM_SEPARATORS, p.v) && p.v < sM_STRING.length()) {
        TRACK(0, nullptr, 50);
        p = p.v + 1;
        b_CheckAll();
    }
    TRACK(0, nullptr, 52);
    OV_RETURN(p);
}

}  // namespace ovrin
