// Member libraries: a library is a directory named name.type whose entries all have the older
// system's short member-name form; its members are addressed as library.type.member.
#pragma once

#include <vector>

#include "platform/bstring/cbstring.h"

namespace ovrin {

// Linux paths already found to be libraries. Only grows: a path once found to be a library stays
// one for the rest of the process.
extern std::vector<CBString> sLibraryNames;

// The last component of path has the form base.type[:anything] with a base of 1-8 and a type of
// 1-8 characters. Otherwise false with errno 1055 (type missing), 1054 (a library inside a
// library) or 1056 (invalid name).
bool t_IsLibraryName(const char* path);
// path is an existing directory with a library name whose every entry is a member name.
bool t_IsLibrary(const char* path);
// name (in the system's form) addresses a member of an existing library of the current
// directory or of the root directory of the current drive.
bool t_IsMemberName(const char* name);
// The last component of name does not fit the older system's short name form.
bool t_IsLongFilename(const char* name);
// Pointer to the last ':' of name when exactly one character follows it; else null.
const char* t_GetDisk(const char* name);

}  // namespace ovrin
