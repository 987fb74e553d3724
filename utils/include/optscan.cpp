/*
 * Matches abbreviated option words and walks the command line with one index that Next and Value
 * both advance, so a word's value must be taken before the next call to Next.
 */
#include "utils/include/optscan.h"

#include "basic/numeric.h"
#include "basic/runtime.h"
#include "basic/strings.h"

namespace ovrin {

bool b_OptionIs(const CBString& argument, const char* word, int minimum) {
    if (argument == word) return true;
    if (minimum < 0) return false;
    // An empty argument is the start of every word: it abbreviates none.
    const int least = minimum > 0 ? minimum : 1;
    // With minimum 4, keyl matches keylen and key is too short; reclength is not found in reclen.
    return argument.length() >= least && Sch(1, word, argument) == 1;
}

bool b_OptionScan::Next(CBString& word) {
    while (iNext <= CMDARGS) {
        CBString a = Lcase(Cmdarg(iNext++));
        b_CheckAll();
        if (a == "(" || a == ")") continue;
        word = a;
        return true;
    }
    return false;
}

CBString b_OptionScan::Value(bool lower) {
    while (iNext <= CMDARGS) {
        const CBString v = Cmdarg(iNext++);
        if (v == "(" || v == ")") continue;
        return lower ? Lcase(v) : v;
    }
    return CBString();
}

}  // namespace ovrin
