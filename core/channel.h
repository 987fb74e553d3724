// The gate between channel numbers or file names and the storage drivers: the checks every
// channel operation starts with, the device class of a name, probing a name through the drivers,
// locating it with the fall-backs to the system account and the drive's root, opening and
// closing channels, and the whole-file lock the drivers share.
//
// The checks and t_Open throw the error code as an int (after leaving it in the channel's
// iLastError); probing and locating return the code and leave it in errno.
#pragma once

#include <cstdio>

#include "core/ovfile.h"
#include "platform/bstring/cbstring.h"

namespace ovrin {

class CSql;

// The SQL driver's flavour: non-zero once its connection is up (1 for MySQL or MariaDB). The
// SQL driver defines it; until then no probe reaches SQL tables.
int t_SqlFlavour(CSql const& sql);

// ---- Channel checks and accessors (channel 0 is the console) ----

// The channel record; 1053 when ch is negative or not below the channel count.
OVFILE* t_CheckRange(int ch);
// t_CheckRange, then 9 when the channel is closed, 1014 when acc and the channel's access have no
// bit in common, 1064 when orgMask is non-zero and the organisation is not within it.
OVFILE* t_CheckOpen(int ch, int orgMask, t_FileAccess acc);
// t_CheckRange, then 1019 when the channel is open.
OVFILE* t_CheckFree(int ch);
// t_CheckRange, then the record when the channel is open, else null.
OVFILE* t_GetFile(int ch);
// The record whatever its state, for callers that have checked the channel; the range is still
// checked (1053).
OVFILE* t_GetFileChecked(int ch);
// The record's channel number; -1 for null or a record that is not in the table.
int t_GetFileNum(OVFILE* f);
// Lowest closed channel from 1 up / highest from the top down to 1; 1053 when all are open.
int t_NextFile();
int t_LastFile();
// 0 for a closed channel (1053 out of range), else the driver's end-of-data test.
int t_Eof(int ch);
// Stream channels only (organisation 16), else -1.
int t_Seek(OVFILE* f, long off, int whence);
long t_Tell(OVFILE* f);
long t_Length(OVFILE* f);
// st_size of the stream's descriptor; -1 when there is none or fstat fails.
long filelength(FILE* fp);
long filelength(OVFILE* f);
// Items of the last record input / spooler report number of a printer channel; -1 with errno
// EBADF for a null or closed record.
int t_Fields(OVFILE* f);
int t_SpoolerReport(OVFILE* f);

// One fcntl lock over the whole file of fd. op follows flock: without bit 4 it is 2 for a
// write lock, 8 to unlock, anything else a read lock; bit 4, or a lock time-out set in the file
// manager, means do not wait. 0 on success; -1 on failure, with errno 1023 when another process
// holds a conflicting lock (its session slot, or 0, then in the settings' iLockPid).
int t_FLock(int fd, int op);
// t_FLock (read lock for op 1, write lock for 2) that waits for a conflicting holder the way
// record reads do: tried again every 500 ms up to the file manager's lock time-out, for ever
// when that is 0. -1 with errno 1023 at the time-out.
int t_FLockWait(int fd, int op);
// The holder of the lock the last t_FLock met, as the system names it (its process id), or 0
// when that lock was taken or the system named no process; cleared by t_TakeLockHolder.
int t_TakeLockHolder();

// ---- Names and probing ----

// Device class of a name: 3 printer (prtN...), 4 serial port (comN...), 5 tape, 1 console
// ("con", "console"), 2 disk (no drive, or a drive letter or '@'), 0 none.
t_DevType t_Device(const char* name);
// One probe of a name through the drivers in their fixed order: 0 found, 2 not found (the
// owner a new file of that name gets is then in info), else an error code.
int _t_Driver(CFileInfo& info, const char* name);
// The probe with the name's blanks trimmed, retried every 500 ms while the file is locked, up
// to the file manager's lock time-out (for ever when it is 0); 1009 for an empty name.
int t_FInfo(CFileInfo& info, const char* name);
// The probe with the fall-backs: the system account's file of that name, then a library member
// from the drive's root directory.
int _FileLocate(CFileInfo& info, CBString name);
// _FileLocate with blank trimming and the same waiting as t_FInfo.
int t_Locate(CFileInfo& info, const char* name);
// "stream", "direct", "disam", "mysql", "pgsql" or "sql" for an existing disk file; else "".
CBString t_Engine(const char* name);

// ---- Opening and closing ----

// Opens channel ch on name. Returns the driver's Open result (1 when the channel is open), or 0
// when the file is locked (the channel stays closed, 1023 in its iLastError); every other
// failure is thrown as its code, also left in the channel's iLastError.
int t_Open(int ch, CBString name, t_DevType dev, t_FileOrg org, t_FileAccess acc, int flags);
// t_Open on a file that t_Locate or t_FInfo has just found, without probing it again: the
// driver opens what the probe described (ENOENT when it found nothing).
int t_OpenFound(int ch, CFileInfo const& found, t_FileOrg org, t_FileAccess acc, int flags);
// Closes an open channel ch >= 1; anything else is ignored. The channel is closed in every case;
// a printer channel whose print command could not be started, failed or was not waited for (the
// program was asked to end) then throws E_PRINTFAILED.
void t_Close(int ch);
// Closes every open channel from 1 upward; returns how many were closed. When a print could not
// be started or failed, E_PRINTFAILED is thrown after all of them are closed.
int t_CloseAll();
// Closes every open printer channel, raising as t_CloseAll does.
void t_ClosePrinters();

}  // namespace ovrin
