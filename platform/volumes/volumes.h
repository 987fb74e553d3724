// libvolumes: operations on whole files for the utilities. Names are in the system's form (a
// name ending in ":@" is a Linux path taken as it is); a keyed file is its data and index files
// together, a direct file its ".dir" file, any other name the one file it names. Each returns 0
// or an error code (Linux error numbers; 1064 for a name that is no disk file) and leaves it in
// CALL_RETURN_VALUE. No shell and no command line is involved: a name touches only the files it
// names.
#pragma once

#include "basic/number.h"
#include "platform/bstring/cbstring.h"

namespace ovrin {

// Copies a file; flag -1 replaces an existing target, any other value leaves it and gives 17.
// The copy keeps the source's permission bits and times. It is written beside the target under
// a temporary name and takes the target's name only when whole, so a copy that fails leaves an
// existing target as it was and no temporary file behind.
int FILE_COPY(CBString from, CBString to, CInt16 flag);
// Gives a file a new name, a keyed file's data and index together; an existing target gives 17.
// Across file systems the files are copied and the originals removed; a step that fails puts
// back what was done, so neither name is ever left with half a file.
int FILE_RENAME(CBString from, CBString to);
// Removes a file with its component files.
int FILE_ERASE(CBString name);
// What a file is: its size, the day (1900-01-01 being day 1) and the seconds since local
// midnight of its last change, its organisation (0 when it does not exist), then its protection
// word, its owner in the system's numbering, its record length, its key length and whether the
// name is a symbolic link.
int FIND_FILE(CBString name, CDfp& size, CDfp& days, CDfp& seconds, CInt16& type, CInt16& protection, CInt16& owner,
              CInt16& reclen, CInt16& keylen, CInt16& symlink);

}  // namespace ovrin
