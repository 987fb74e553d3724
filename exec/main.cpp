/*
 * Hands the process arguments to the runner and returns its status.
 */
#include "exec/exec.h"

int main(int argc, char** argv) { return ovexec::RunMain(argc, argv); }
