#include "core/sysquery.h"

#include <cstdlib>

namespace ovrin {

long getintenv(const char* name) {
    const char* v = name ? std::getenv(name) : nullptr;
    return v ? std::strtol(v, nullptr, 10) : 0;
}

}  // namespace ovrin
