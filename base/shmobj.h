// Safe opening and creation of the system's fixed-name shared-memory objects (the session table
// and the per-session objects). Their names are known to every local user and /dev/shm is open
// to all, so an object is used only when it comes from a party that may write it: the process's
// own user, root or the user "system". A writer never reuses what it finds under the name.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace ovrin {

// An object's name is shm_open's ("/NAME") or one in a user's own folder in /dev/shm
// ("/FOLDER/NAME"); every call below takes either. The folder is reached only through a descriptor
// of it that shows a folder of the process's real user, open to him alone (mode 0700), opened
// without following a link; anything else under its name holds no object of his.

// Opens the folder /dev/shm/folder so checked: -1 with errno ENOENT when there is none, ENOTDIR
// or ELOOP when something else holds the name, EACCES when it is not the user's alone.
int t_ShmFolderOpen(const char* folder);
// shm_open and shm_unlink for names of either form.
int t_ShmOpen(const char* name, int flags, mode_t mode);
int t_ShmUnlink(const char* name);

// Why an object with this status is not to be trusted, or null when it is: the owner must be
// the process's own user, root or "system"; nothing may be granted to others, and group rights
// only to the group of root or "system". With systemOnly the own user does not count.
const char* t_ShmDistrust(struct stat const& st, bool systemOnly = false);

// Opens the object read-only (write also with O_RDWR in flags), without blocking or following a
// link, and checks that it is a regular file and its owner and mode. -1 with errno ENOENT when
// there is none, EACCES when it is refused (why then says why), or the error of the open or
// fstat. st, when given, receives the object's status.
int t_ShmOpenTrusted(const char* name, int flags, const char** why, struct stat* st = nullptr,
                     bool systemOnly = false);

// Creates the object afresh, private to its owner (mode 0600): whatever holds the name is
// removed first, then the object is created exclusively. -1 with errno; EEXIST means an object
// that this process may not remove holds the name, and why (when given) then says what it is, its
// owner and mode, and who may remove it, if it is another user's (valid until the next call).
int t_ShmCreate(const char* name, const char** why = nullptr);

// Whether the object of the descriptor, size bytes long, holds no hole: every byte up to its
// size was written. Each writer of the session objects writes all of its bytes, so an object
// with a hole was made larger than what was written into it (truncated to a size of a terabyte,
// say) and is not to be read as written: mapped in whole, it would take all the memory there is.
bool t_ShmWrittenWhole(int fd, off_t size);

// Gives a created object to the user and group "system" and then opens it to them with mode.
// A process that may not give objects away (one without root rights) keeps it private to its
// own user, so that no member of its group can change it before it is read. false with errno
// when a step that was allowed failed.
bool t_ShmHandOver(int fd, mode_t mode);

// The Linux uid and gid of "system", looked up once; -1 when there is no such user.
int t_ShmSystemUid();
int t_ShmSystemGid();

}  // namespace ovrin
