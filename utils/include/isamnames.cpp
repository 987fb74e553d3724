#include "utils/include/isamnames.h"

#include "basic/control.h"
#include "basic/numeric.h"
#include "basic/program.h"
#include "basic/strings.h"

namespace ovrin {

CBString sDATAEXT() {
    OV_PROC("DATAEXT$");
    CBString result;
    TRACK(0, nullptr, 6);
    if (Val(GetEnv("b_bkisam")) != 0) result = ".bkd";
    else result = ".dat";
    OV_RETURN(result);
}

CBString sSHELLARG(CBString text) {
    OV_PROC("SHELLARG$");
    TRACK(0, nullptr, 12);
    CBString result = "'" + Replace(text, "'", "'\\''") + "'";
    OV_RETURN(result);
}

}  // namespace ovrin
