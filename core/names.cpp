#include "core/names.h"

#include <cerrno>

namespace ovrin {

CBString t_sOvrinFname;
CBString t_sLinuxFname;

// Interim: names pass through unchanged until the name conversion lands.
CBString t_ovrin_fn_2_linux_fn(char const* name) {
    errno = 0;
    t_sOvrinFname = name;
    t_sLinuxFname = name;
    return CBString(name);
}

}  // namespace ovrin
