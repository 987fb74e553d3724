// Probes of table files kept from one statement to the next.
//
// A statement of the query engine probes every file it opens, and most of that probe (the name's
// conversion, a look for each driver's file before the ISAM driver's, the peek at the index
// header) gives the same answer statement after statement. t_LocateKept answers a name from the
// probe of an earlier call while the directories its answer depends on are the very same
// (inode, mode, owner, change and modification times): any file made, removed or renamed there
// changes them. What a directory cannot show (the index header the probe read) the caller checks
// on the opened file with t_OpenedAsFound, and probes afresh with t_Locate when it differs or the
// opening fails.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include "core/ovfile.h"

namespace ovrin {

// The directories the probes of one statement have looked at. Its probes stand for one moment,
// as they did when each went to the files: a directory is looked at once for all of them.
struct CLocatePass {
    static constexpr int kDirs = 4;
    int count = 0;
    CBString dirs[kDirs];
    struct stat seen[kDirs];
    struct timespec when[kDirs];  // the clock just before each look
    char const* pwd = nullptr;    // PWD as the pass's first probe read it
};

// t_Locate of name into info made new, whatever it held; kept tells whether the answer came from
// an earlier probe. Only keyed files of the local ISAM driver are kept, and only for names of the
// session's own disks without an account part or a member name. A pass shares the looks at
// directories between the probes of one statement.
int t_LocateKept(CFileInfo& info, const char* name, bool& kept, CLocatePass* pass = nullptr);

// Whether the channel, opened from a kept probe, has the organisation, key and record length
// that probe gave.
bool t_OpenedAsFound(OVFILE const* f, CFileInfo const& found);

// Drops every kept probe (the file manager they were made under is going away).
void t_ForgetLocated();

}  // namespace ovrin
