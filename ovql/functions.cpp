// The SQL functions the engine knows: name, argument counts, how they are written, whether
// they aggregate, and the type of their result. The tokenizer classifies names by this table;
// the parsers take each function's number from its row.
#include "ovql/engine.h"

namespace {
constexpr int32_t kMany = 32767;
}

OvqlFunction const _ovql_aFunctions[kOvqlFunctions] = {
    {"", 0, 0, 0, 0, 0, 0, OVQL_TYPE_NULL, 0, nullptr},
    {"ABS", 1, 1, 1, 1, 0, 0, OVQL_TYPE_NULL, 0, OVQLAbs},
    {"ASCII", 2, 1, 1, 1, 0, 0, OVQL_TYPE_SHORT, 0, OVQLAscii},
    {"AVG", 3, 1, 1, 1, 1, 1, OVQL_TYPE_DECIMAL, 4, nullptr},
    {"CHAR", 4, 1, kMany, 1, 0, 0, OVQL_TYPE_VAR_STRING, 0, OVQLChar},
    {"CHAR_LENGTH", 5, 1, 1, 1, 0, 0, OVQL_TYPE_LONG, 0, OVQLLength},
    {"CONCAT", 6, 2, kMany, 1, 0, 0, OVQL_TYPE_VAR_STRING, 0, OVQLConcat},
    {"CONCAT_WS", 7, 3, kMany, 1, 0, 0, OVQL_TYPE_VAR_STRING, 0, OVQLConcatWs},
    {"COUNT", 8, 1, kMany, 1, 1, 1, OVQL_TYPE_LONG, 0, nullptr},
    // COUNT(*): found by its number only, the name always finds the row above.
    {"COUNT", 9, 1, 1, 1, 1, 1, OVQL_TYPE_LONG, 0, nullptr},
    {"EXT", 10, 3, 3, 1, 0, 0, OVQL_TYPE_VAR_STRING, 0, OVQLExt},
    {"FORMAT", 11, 2, 2, 1, 0, 0, OVQL_TYPE_VAR_STRING, 0, OVQLFormat},
    {"IF", 12, 3, 3, 1, 0, 0, OVQL_TYPE_NULL, 0, OVQLIf},
    {"LCASE", 13, 1, 1, 1, 0, 0, OVQL_TYPE_VAR_STRING, 0, OVQLLcase},
    {"LEFT", 14, 2, 2, 1, 0, 0, OVQL_TYPE_VAR_STRING, 0, OVQLLeft},
    {"LENGTH", 15, 1, 1, 1, 0, 0, OVQL_TYPE_LONG, 0, OVQLLength},
    {"LOCALTIME", 16, 0, 0, 0, 0, 0, OVQL_TYPE_DATETIME, 0, OVQLNow},
    {"LOWER", 17, 1, 1, 1, 0, 0, OVQL_TYPE_VAR_STRING, 0, OVQLLcase},
    {"MAX", 18, 1, 1, 1, 1, 1, OVQL_TYPE_NULL, 0, nullptr},
    {"MIN", 19, 1, 1, 1, 1, 1, OVQL_TYPE_NULL, 0, nullptr},
    {"NOT", 20, 1, 1, 1, 0, 0, OVQL_TYPE_SHORT, 0, OVQLNot},
    {"NOW", 21, 0, 1, 1, 0, 0, OVQL_TYPE_DATETIME, 0, OVQLNow},
    {"RIGHT", 22, 2, 2, 1, 0, 0, OVQL_TYPE_VAR_STRING, 0, OVQLRight},
    {"SUBSTR", 23, 2, 3, 1, 0, 0, OVQL_TYPE_VAR_STRING, 0, OVQLSubstr},
    {"SUBSTRING", 24, 2, 3, 1, 0, 0, OVQL_TYPE_VAR_STRING, 0, OVQLSubstr},
    {"SUM", 25, 1, 1, 1, 1, 1, OVQL_TYPE_DECIMAL, 0, nullptr},
    {"UCASE", 26, 1, 1, 1, 0, 0, OVQL_TYPE_VAR_STRING, 0, OVQLUcase},
    {"UPPER", 27, 1, 1, 1, 0, 0, OVQL_TYPE_VAR_STRING, 0, OVQLUcase},
    {nullptr, 28, 0, 0, 0, 0, 0, OVQL_TYPE_NULL, 0, nullptr},
};
