/*
 * Hands the command line to the shell, whose returned status becomes the exit status.
 */
#include "ovql/shell/shell.h"

int main(int argc, char** argv) { return ovqlshell::Main(argc, argv); }
