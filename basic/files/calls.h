// The file CALL subroutines: raw access to records and files, questions about files, users and
// the working directory, and file names between the system's form and Linux paths. Each returns
// its result code and leaves it in CALL_RETURN_VALUE; errors become the result instead of going
// to the error handler (memory that cannot be had is thrown on, and a corrupted file found by
// FILE_RECORDS or FIND_FILE_EX is reported through the handler before the result).
#pragma once

#include <sys/types.h>

#include "basic/number.h"
#include "core/ovfile.h"
#include "platform/bstring/cbstring.h"

namespace ovrin {

int RECORD_FIELDS(OVFILE* ch, CInt16& n);
int SPOOLER_REPORT(OVFILE* ch, CInt32& n);
int SPOOLER_REPORT(OVFILE* ch, CDfp& n);
int USERID(CBString user);
int OUSERID(CBString user);
int SEQ_FWRITE(OVFILE* ch, CBString& data);
int SEQ_WRITE(OVFILE* ch, CBString data);
// The record written waits for a record another process holds, as WRITE KEY does (1024 at the
// lock time-out): a record left unwritten never passes for a written one.
int IND_WRITE(OVFILE* ch, CBString key, CBString data);
int DIR_WRITE(OVFILE* ch, CDfp rec, CBString data);
int FILE_COPY_EX(CBString from, CBString to, CInt16 replace, CInt16 keep, CBString fromKey, CBString toKey);
int FILE_CREATE_EX(CBString name, CBString type, CDfp reclen, CInt16 keylen, CDfp size);
int OVRIN_TO_LINUX_FILENAME(CBString& out, CBString name);
int LINUX_TO_OVRIN_FILENAME(CBString& out, CBString path);
int FILE_ENGINE(CBString& out, CBString name);
int CURRENT_DIRECTORY(CBString& out);
int SEQ_FREAD(OVFILE* ch, CBString& out, CDfp n);
int SEQ_READ(OVFILE* ch, CBString& out);
int SEQ_READ_128TO231(OVFILE* ch, CBString& out);
int FILE_RECORDS(CBString name, CDfp& count);
// Probes a name of a disk file: 0 when it exists; -1 with errno ENOENT when it is no disk name
// or is not found (errno another code when the probe failed otherwise); a positive probe code
// (1034 for a corrupted file) as it came.
int b_LocateDiskFile(CFileInfo& info, CBString const& name);
// The protection word of a file from its permission bits: 255 (every right refused) less the
// rights the owner's and the group's bits give.
int16_t b_ProtectionWord(mode_t mode);
// The numbers FIND_FILE_EX gives of a file the probe found, all but the record length.
void b_FileNumbers(CFileInfo const& info, CDfp& size, CDfp& days, CDfp& seconds, CInt16& type, CInt16& protection,
                   CInt16& owner, CInt16& keylen, CInt16& symlink);
int FIND_FILE_EX(CBString name, CDfp& size, CDfp& days, CDfp& seconds, CInt16& type, CInt16& protection,
                 CInt16& owner, CDfp& reclen, CInt16& keylen, CInt16& symlink, CBString& linuxName,
                 CBString& realLinux, CBString& realName);

}  // namespace ovrin
