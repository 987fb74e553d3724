// Start-up and shut-down of every program built on the file-system core.
#pragma once

#include <vector>

#include "platform/bstring/cbstring.h"

namespace ovrin {

extern std::vector<CBString> t_asCmdargs;  // converted command-line arguments
extern int t_Argc;
extern char** t_Argv;

// Brings the process up; returns the number of entries of t_asCmdargs. Throws an int error
// code when a step fails; the steps already done stay done.
int t_Init(int argc, char** argv, int backend, bool served);
// Takes it all down again; runs once, whether called directly, through atexit, or both.
void t_Exit();
[[noreturn]] void t_Terminate(int status);

char const* t_GetVersion();
char const* t_GetCopyright();

int t_PidAlloc();
void t_Attach();
void t_LocaleInit();
int t_ArgsInit(int argc, char** argv);

int t_LinuxUid(char const* name);
int t_LinuxUid(unsigned int uid);
int t_OvrinUid(char const* name);
int t_OvrinUid(unsigned int uid);

// True once t_Exit has run (tests and the BASIC run time ask).
bool t_ExitDone();

}  // namespace ovrin
