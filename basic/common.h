// COMMON variables handed from one program of a session to the next (CHAIN, LINK) and between a
// child task and its main task (GET COMMON, PUT COMMON), through the session's shared-memory
// object "/ovrin-NNN-common".
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <csignal>
#include <cstddef>
#include <string>

#include "basic/runtime.h"

namespace ovrin {

// Writes every COMMON variable into the object (before the exec of CHAIN and LINK, at ACTIVATE).
void b_CommonPut();
// GET COMMON in a child task: asks the main task for its COMMON and takes the n variables whose
// addresses follow.
void GetCommon(int n, ...);
// PUT COMMON in a child task: hands the n variables whose addresses follow to the main task.
void PutCommon(int n, ...);
// Makes this process a child task of mainTask (ACTIVATE, in the child): GET and PUT COMMON signal
// their parent only while it is that process. The next program takes it over from the
// environment variable b_mtask at start-up.
void b_CommonMainTask(pid_t mainTask);
// Answers a child task's GET or PUT COMMON that arrived by signal: the signal handlers only note
// it, and the poll and the waits answer at the next safe point.
void b_CommonService();
// Writes the session's object of kind afresh with the bytes and hands it to "system" (mode
// 0660): 0, or the failure's code with line set to where it failed; name is the object's name
// (t_SessionObjectCreate: the same name in the user's own folder when another user's object
// holds the usual one). EEXIST with held set (when given) when no folder of the user's could take
// it either: held then says whose object holds the usual one.
int b_ShmWrite(const char* kind, std::string& name, const void* bytes, size_t size, int& line,
               const char** held = nullptr);
// The same with the bytes in pieces, written in their order.
int b_ShmWritePieces(const char* kind, std::string& name, const iovec* pieces, size_t count, int& line,
                     const char** held = nullptr);
// Says why a session object was not written: the refusal that held gives, else the failure.
void b_ShmWriteFailed(const std::string& name, const char* file, int line, int code, const char* held);

// Raised by the signals of a child task's request until b_CommonService answers it.
extern volatile sig_atomic_t b_iCommonRequests;
inline bool b_CommonPending() { return b_iCommonRequests != 0; }

}  // namespace ovrin
