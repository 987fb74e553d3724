// The calls of the channel API that work on a file by its name in the system's form rather than
// on a channel: existence and access tests, status and dates, the full name of a file, copy,
// rename, remove, clear and directory calls. They answer the POSIX way, 0 or -1 with the reason
// in errno, unless said otherwise.
#pragma once

#include <sys/stat.h>

namespace ovrin {

// 0 when the file exists, mode & 7 (as for access(2)) is granted on every one of its component
// files, and the organisation request, if any, fits the file; else -1. Bit 0x400 also asks for
// write permission on the directory of each component file. The organisation requests (at most
// one, else EINVAL): 0x10 is accepted by indexed, direct, described ISAM files and SQL tables;
// 0x40 by streams and programs; 0x100 by folders; 0x20, 0x200 and 0x800 by described ISAM files.
// A request the file does not accept gives 1064.
int c_access(const char* name, int mode);
// The stat data of the file t_Locate finds.
int c_stat(const char* name, struct stat* buf);
// The modification time of a file / both its times set to t.
int getfdate(const char* name, long* t);
int putfdate(const char* name, long t);
// Replaces a disk file's name in the buffer by its full name as found (which may add the
// system account's part) and returns the buffer; null, the buffer untouched, when the name is
// no disk name or names no file. The buffer must have room for the full name.
char* getfn(char* name);
// Thrown codes of the copy and the rename are caught and left in errno.
int fcopy(const char* from, const char* to, int replace);
int c_rename(const char* from, const char* to);
int c_unlink(const char* name);
int c_remove(const char* name);
int c_mkdir(const char* name);
int c_rmdir(const char* name);
int c_chdir(const char* name);
// These two return the error code itself, 0 on success. n is not used.
int makelib(const char* name, int n);
int fclear(const char* name);

}  // namespace ovrin
