// Gemlo file names and Linux paths.
//
// A Gemlo name is [account\][directory/]name.type[:drive], or library.type.member for a member of
// a library. Drive D of an account is the Linux directory /home/M/disks/D, M being the account's
// master. The drive '@' marks a Linux path written unchanged (/etc/passwd:@); nul/null and
// con/console are the null device and the terminal.
#pragma once

#include <vector>

#include "platform/bstring/cbstring.h"

namespace ovrin {

// The last converted pair of names, kept for error messages: the Gemlo name as given to
// t_ovrin_fn_2_linux_fn (blanks and leading backslashes cut, "//" collapsed) and the Linux path of
// the last successful conversion, before ".." was resolved.
extern CBString t_sOvrinFname;
extern CBString t_sLinuxFname;

// Parsed name layout: [0] account, [1] "\" or empty, [2] directory, [3] "/" or empty, then the
// name parts with "." elements between them, then ":" and the drive (a lower-case letter, '*' for
// the current drive, '@' for a Linux path). mode 0 filters the name parts as plain names, 1 as
// source patterns (wildcards kept), 2 as destination patterns ('*' becomes '='); other modes leave
// them. Throws the int 12 when out of memory.
std::vector<CBString> parsepath(char const* name, int mode);

// The Linux path of a Gemlo name (in the Ovrin set). On failure the result is empty and errno
// says why: 19 (ENODEV) an unreadable drive directory or a drive code that names no drive,
// 1017 an account part that names no account, 36 (ENAMETOOLONG) a name or path of PATH_MAX
// bytes or more, 2 (ENOENT) a Linux-path form that names nothing. errno is 0 on success.
// ".." never climbs above the drive directory.
CBString t_ovrin_fn_2_linux_fn(char const* name);
// The same, converted to UTF-8 for the Linux calls.
CBString t_ovrin_fn_2_linux_fn_utf8(char const* name);

// While one is open on a thread, the names that thread converts, the drive directories they lead
// to, the masters of their account parts and the user file are taken as they were at their first
// use: one statement converts the same few names many times over, and asks nothing of a file
// system or a user file that it changes itself. Only successful conversions are kept; the working
// directory and the session's account and master are still followed. Scopes nest; what was kept
// goes when the outermost one closes.
class CNameScope {
public:
    CNameScope();
    ~CNameScope();
    CNameScope(CNameScope const&) = delete;
    CNameScope& operator=(CNameScope const&) = delete;
};
// The open scope of this thread: a number of its own for each outermost scope, 0 when none is open.
unsigned t_NameScope();

// The Gemlo name of a Linux path; a path outside the disk tree (or with a capital letter) comes
// back with ":@". mode 1 keeps the last '/'; mode 2 writes it as '.'; mode 0 writes it as '.'
// when the path's directory is a member library. Other modes behave as 1.
CBString t_linux_fn_2_ovrin_fn(char const* path, int mode);

// The current directory in the Gemlo form, from $PWD, without the account part ("/:s" at the
// root of drive s of the own disks).
CBString t_Getcwd();

}  // namespace ovrin
