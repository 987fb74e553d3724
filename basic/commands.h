// Statements that run other programs or hand control on to one: SYSTEM and CSI come back, CHAIN,
// LINK, QUIT and RUN replace the program; and SLEEP, SWAP and the system CALL subroutines.
#pragma once

#include <cstdint>

#include "basic/number.h"
#include "platform/bstring/cbstring.h"

namespace ovrin {

// Runs a command and comes back; a command beginning with '>' is shown first. Returns the address
// of CSI_RETURN_CODE, which holds the command's exit status.
int32_t* System(const char* cmd);
// Closes every channel first.
int32_t* Csi(const char* cmd);
// Replace the program by the command; they return only through the error handler (error 39 when
// the command cannot be run). An empty command ends the program with 0.
void Chain(const char* cmd);  // hands on the COMMON variables
void Link(const char* cmd);   // and the open channels
void Quit(const char* cmd);
void Run(const char* cmd);

void Sleep(int seconds);
void Sleep(CDfp& seconds);

void Swap(CInt16& a, CInt16& b);
void Swap(CInt32& a, CInt32& b);
void Swap(CDfp& a, CDfp& b);
void Swap(CBString& a, CBString& b);

// The CALL subroutines; each leaves its result in CALL_RETURN_VALUE.
int CRYPT_PASSWORD(CBString& hash, CBString password);
int TIME_OFFSET_FROM_UTC(CInt32& offset, CInt32 time);
int TIME_OFFSET_FROM_UTC(CDfp& offset, CDfp time);
int DAEMON(CInt16 nochdir, CInt16 noclose);
int SET_HIGH_PID(CBString user, CBString program);

}  // namespace ovrin
