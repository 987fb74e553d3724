// Operations on whole files named in the system's form: create, make and remove folders and
// libraries, remove, clear, rename and copy, owner and protection, access tests, time stamps,
// stat data and the current directory. Each probes the name, applies the privilege rules and
// hands the work to the driver that owns the file.
//
// Results are 0 or an error code, also left in errno (t_stat and t_fstat: 0 or -1). A code a
// driver throws passes through to the caller.
//
// Privileges: a file of another user may be acted on only from privilege level 5, and then with
// the effective user id raised to 0 for that one operation; it is back at the real user id when
// the operation returns or throws. Below level 5 the result is 1000. Removing also needs the
// file's group to be the caller's real group (13). Owner and protection changes need level 5 for
// every caller but root.
#pragma once

#include <sys/stat.h>
#include <utime.h>

#include <string>

#include "core/beside.h"
#include "core/ovfile.h"
#include "platform/bstring/cbstring.h"

namespace ovrin {

// A described ISAM file from a field list and an index list.
int t_Create(const char* name, const char* fields, const char* index);
// A folder (64) or a library (128).
int t_Create(const char* name, t_FileOrg org);
// An SQL table (2048, 4096) from a description, or a folder or library (desc unused).
int t_Create(const char* name, t_FileOrg org, const char* desc);
// A direct (8), keyed (2), random (512) or SQL (2048, 4096) data file. A keyed or direct file
// too large for its own format becomes the SQL table of the same kind.
int t_Create(const char* name, t_FileOrg org, int reclen, int keylen);
int t_Mkdir(const char* name);
int t_Mklib(const char* name);
// Removes a folder (not a library: 2).
int t_Rmdir(const char* name);
// Removes a file of any kind with all its component files.
int t_Remove(const char* name);
// Whether t_Remove(name) may remove the file and every file that goes with it (an ISAM file's
// data and index parts, a direct file's access-lock file, the query engine's step file), with
// the rights the removal would run with, decided without removing anything: 0 (a name without
// a file included: nothing stands in the way), or the code of a refusal, with why (when given)
// naming the Linux file and the reason, its owner and mode. found, when given, gets the probe
// of the name, for t_RemoveFound. With hold, an ISAM file found free stays so until it is
// removed or t_RemoveLetGo: every other opener is refused meanwhile (1023), so what the check
// found still holds at the removal.
int t_RemoveCheck(const char* name, std::string* why, CFileInfo* found = nullptr, bool hold = false);
// t_Remove of a name already probed (bExists clear: 2), without probing it again; a file held
// by t_RemoveCheck is removed under its hold, which then ends.
int t_RemoveFound(CFileInfo const& info, const char* name);
// Lets go of every file t_RemoveCheck holds and no removal took.
void t_RemoveLetGo();
// Whether the kernel lets the process, with its effective ids, unlink the file of status st at
// path: the folder must be writable and searchable to it, and a sticky folder keeps another
// user's file from all but the file's or the folder's owner. 0, or the code with why (the
// reason, naming the folder or who may remove the file).
int t_UnlinkRule(std::string const& path, struct stat const& st, std::string& why);
// A file's owner, group and permission bits as a message names them: "owner ovuser1, group
// staff, mode 0660" (a number for an id without a name).
std::string t_OwnerText(struct stat const& st);
// t_UserName: core/beside.h.
// Why the process, with its effective ids, may not reach path for need (R_OK, W_OK, X_OK) on
// path itself: the first folder on the way that it may not enter, or path, as "Permission
// denied: user ovuser3 may not enter the folder /home/ovuser1/disks/s (owner ovuser1, group
// ovstaff, mode 0750)". Empty when nothing on the way refuses it, or a part of it is missing.
std::string t_AccessRefusal(std::string const& path, int need);
// Empties a file, keeping it.
int t_ClearFile(const char* name);
// The target must not exist (17).
int t_Rename(const char* from, const char* to);
// The target may exist when replace (it is erased first) or keep is set, or a key bound is
// given (it is handed to the driver's copy with the key range).
int t_Copy(const char* from, const char* to, bool replace, bool keep, const char* fromKey, const char* toKey);
// uid in the system's numbering; 1017 when it has no Linux user.
int t_Chown(const char* name, unsigned uid);
// From the older system's protection bits: 0x01 takes the owner's read right, 0x02 the owner's
// write right, 0x04 the owner's and the group's execute rights, 0x10 the group's read and
// execute rights, 0x20 the group's write right; others never get any.
int t_Chprot(const char* name, int prot);
// access(2)-style test through the driver.
int t_Access(const char* name, int mode);
int t_Utime(const char* name, const utimbuf* times);
// stat data of a file found by t_Locate / of the file behind an open channel: 0 or -1.
int t_stat(const char* name, struct stat* buf);
int t_fstat(int ch, struct stat* buf);
// "/" is the root of drive s; a name ending in ':' and a drive letter is a folder in the
// system's form; anything else (":@" cut off) is a Linux path. PWD follows.
int t_Chdir(const char* name);

// Gives a newly made file to the owner its probe recorded (mode 0664, then the owner).
int SetGroup(CFileInfo& info);
// Probes both names of a rename or copy: 1064 for a non-disk name, 1023 for a locked one, 2
// for a missing source, 17 for an existing target unless targetMayExist.
int CheckCopyRename(CFileInfo& from, CFileInfo& to, const char* fromName, const char* toName,
                    bool targetMayExist);
// Changes to a folder named in the system's form.
int _Chdir(CBString& name);

}  // namespace ovrin
