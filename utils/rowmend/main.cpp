// rowmend's entry: the tables every program hands to the run time, then main (source name
// "rowmend", OPTION PRIV 0).
#include "basic/program.h"
#include "utils/rowmend/rowmend.h"

OV_PROGRAM_TABLES(0)

OV_MAIN("rowmend", 0, ::ovrin::vMAIN)
