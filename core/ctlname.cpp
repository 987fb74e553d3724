#include "core/ctlname.h"

#include <strings.h>

#include "core/textutil.h"

namespace ovrin {

CBString _code2val(CBString const& name, crt const* table) {
    if (name.empty() || !table) return CBString();
    const unsigned char first = static_cast<unsigned char>(name[0]);
    for (const crt* row = table; row->pattern; ++row) {
        const unsigned char c = static_cast<unsigned char>(row->pattern[0]);
        if (c < first) continue;
        // The rows are sorted by their first character: none further on can match.
        if (c > first) break;
        if (strcasecmp(row->pattern, name.c_str()) == 0 || strmatch(name.c_str(), row->pattern))
            return CBString(char(row->code & 0xff), 1);
    }
    return CBString();
}

}  // namespace ovrin
