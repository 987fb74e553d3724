// The account database: one INI section per account, loaded once at start-up. Every key of the
// current account's section is exported to the environment, so any b_ setting can be given per
// account.
#pragma once

#include "platform/bstring/cbstring.h"

namespace ovrin {

extern const char* const t_szAccountFile;  // "/home/system/disks/s/ovrin/config/account.ini"

bool t_AccountInit();
void t_AccountExit();
bool t_AccountEnv();
int t_GetSystemUid();
int t_GetSystemGid();
// Loads another account file in place of the system's (tests and tools that keep their own).
bool t_AccountLoad(const char* path);

class CAccount {
public:
    CBString sName;
    CBString sMaster;
    int iLang = 0;
    int iPrivLev = 0;
    int iUid = -1;
    bool bFound = false;
    bool bQuit = false;
    bool bLibCompatible = true;

    int Find(const char* name);
    bool Read(const char* name);
    int Find(unsigned int uid);
};

// True when the process runs with rights its caller does not have: set-user-ID or set-group-ID,
// or with capabilities from its program file (the kernel's secure-execution mode, which leaves
// every id equal), or with real, effective or saved ids that differ. Its environment is not its
// own to trust, nor is its caller to be given its rights.
bool t_IsSetuid();

}  // namespace ovrin
