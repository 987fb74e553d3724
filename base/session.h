// The session table "/ovrin-nucleus": one numbered slot per Linux session in POSIX shared
// memory. The slot number is the system's own process number; every program of a session shares
// it, and it names the session's other shared-memory objects.
//
// The outside start-up and session programs create the table (t_PidInit) and free the slots of
// ended sessions (t_FreePid, t_CleanPids); ordinary programs only claim, update, read and hand
// back their slot. No call throws: failures give false or 0 with errno set.
#pragma once

#include <string>
#include <vector>

namespace ovrin {

// One process found by t_CheckServer.
struct CSession {
    int iPid;
    unsigned long ulClientIP;
};

// A slot as t_GetUserStatus reports it; every name is terminated.
struct CUserStatus {
    int iSid;
    int iPid;
    int iPPid;
    char sUser[9];
    char sProgram[9];
    char sTty[15];
};

// Creates the table, or empties an existing one. The slot count comes from b_maxpid.
bool t_PidInit();

// A change of the table waits for another process's lock of it (held only while that process
// changes a slot) up to the seconds seconds() gives (10 when it is null or gives 0 or less), and
// past its first second no longer once stop(), when given, says the program is asked to end: the
// operation then fails (errno EWOULDBLOCK, or EINTR) after a line on standard error saying the
// table was not changed.
void t_SetSessionWaitLimits(int (*seconds)(), bool (*stop)());

int t_GetPid();
// The name of one of the session's objects in /dev/shm ("common", "stack", "files", "environ"):
// "/ovrin-NNN-kind" after the session's slot. A program without a slot shares slot 0 with every
// other such program of every user, so its names carry its user's id as well
// ("/ovrin-000-uUID-kind"): no other user's object under a name of the shared slot stops it, and
// a user's own programs still find what one of them left for the next. When the user's own
// folder holds the object (t_SessionObjectCreate put it there), its name there
// ("/ovrin-uUID/ovrin-NNN-kind"; t_ShmOpen and the other calls of base/shmobj.h take it) is given
// instead.
std::string t_SessionObjectName(const char* kind);
// Creates the session's object of kind afresh, private to its owner (t_ShmCreate), and puts its
// name in name. When something this program may not remove holds the usual name, the object goes
// under the same name into the user's own folder in /dev/shm, made 0700 on first need (told once
// on standard error), where t_SessionObjectName finds it for every later program of the user;
// one left there earlier goes when the usual name is written again. When the folder's own name
// is held by another user or is no folder, the folder is made under a name nobody can foresee,
// noted in the user's home folder (.ovrin-shm) and handed to child programs in b_shmdir. Freeing
// or reusing a slot removes its objects from the users' folders as well. -1 with errno as
// t_ShmCreate; why as there.
int t_SessionObjectCreate(const char* kind, std::string& name, const char** why = nullptr);
// False when the table shows the own slot free or held by another session (or there is no own
// slot): the objects named after the slot are then not this session's.
bool t_SessionHoldsSlot();
int t_GetMaxPid();

// Claim a slot: the session's own one when it holds one, else the lowest free slot (with a
// terminal) or the highest (without); a full table first gives up the slots of ended sessions.
// 0 when the table is missing or full.
int t_SetLowPid(char const* user, char const* program, char const* tty);
int t_SetHighPid(char const* user, char const* program);

// A child task's slot: reserved by the parent, taken over by the child.
int t_GetChildPid();
bool t_SetChildPid(int slot, char const* user, char const* program);

// The setters write only into a slot that this session still holds; once another session has
// taken it, or it was freed, they change nothing and fail with EPERM.
bool t_SetProgram(char const* program);
bool t_SetUser(char const* user);
bool t_SetChildIP(unsigned long address);
bool t_SetSid();
// Hands the slot back at exit: the program that ran before this one shows in it again.
bool t_RestoreCaller();

// Filled for a slot in use; null for a free slot or a bad number (EINVAL). The record is static
// and overwritten by the next call.
CUserStatus const* t_GetUserStatus(int slot);
// The slot recorded for a process id (a lock holder's), or 0.
int t_FindPid(int pid);

bool t_FreePid(int slot);
// Frees the slots of sessions that have ended: a session lives while any process of it runs,
// whichever of them claimed the slot.
bool t_CleanPids();

// Lists the processes whose slot records program: servers (parent 1 or no client address) and
// clients. Returns the number of distinct client addresses.
int t_CheckServer(char const* program, std::vector<CSession>& servers, std::vector<CSession>& clients);

}  // namespace ovrin

// The Linux process tree, read for the clean-up of slots whose program has ended.
// read_proc returns 0 when /proc cannot be read, else 1; the tree stays until the next reading.
int read_proc();
// Finds the last process of session sid (following the last child from the session's leader
// down) and stores its id and the first 8 bytes of its command name; both stay unchanged when the
// leader is not found. Returns 1.
int last_command(int sid, int& pid, char* name);
