// Files a data file keeps beside it (a direct file's access-lock file, the query engine's step
// file of a table): they belong to the data file's owner and to its users as the data file
// does, never to the umask of the one that came first. They lie in a folder that others may
// write, so they are opened without following a link or waiting on a device, and what is found
// under their name is used only when it is what such a file is: a regular file with one name,
// on the data file's file system, of the data file's owner (or root). Anything else there was
// put by someone else who may write the folder, and is refused, never changed; and even a file
// that passes is never changed (its bits narrowed, say), for anyone who may write the folder may
// move any file of the owner's under the name, and anyone its bits ever let in may keep it open:
// one that may not be used as it is is replaced by a new one.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ovrin {

// The permission bits of a file kept beside a data file of mode data: read and write for the
// owner, who may always make the data file writable to himself, and for each other class that
// may write the data file; nothing for a class that may only read it, so that a reader can
// neither open such a file nor hold a lock on it.
mode_t t_BesideMode(mode_t data);

// What keeps a file found under a side file's name (of status st; an lstat, so a symbolic link
// is one) from being used beside the data file of status data.
enum class BesideFault { kNone, kLink, kKind, kLinks, kOwner, kDevice };
BesideFault t_BesideFault(struct stat const& st, struct stat const& data);

// The fault in words for a message that names the file: "it is a FIFO of ovuser2", "it belongs
// to ovuser2, not to ovuser1, who owns the data file", ... (what names the data file). Empty for
// kNone.
std::string t_BesideWhy(BesideFault fault, struct stat const& st, struct stat const& data,
                        char const* what = "data file");

// The login name of the user, or "user <uid>".
std::string t_UserName(uid_t uid);

// Opens the file at path (read-only or read-write by access, O_RDONLY or O_RDWR), kept beside
// the data file whose status is data. When it is missing and make is set, it is made with the
// data file's group and t_BesideMode bits (no access control list entries) whatever the umask,
// holding first as its first bytes (and, when madeAt is not -1, the bits it got there: see
// t_BesideMadeWith), and given to the data file's owner when the caller is root; it shows under
// its name only once it has all that, so no other process ever opens it half made. A file found
// there is never changed, whoever opens it: someone who may write the folder may have put any
// file of the owner's or of root's under the name, and anyone its bits ever let in may still
// hold it open. *made tells whether this call made it; *st (when given) is the status of the
// file opened, or of what was found under the name when it is refused. -1 with errno otherwise:
// ENOENT missing and not made; EEXIST something there that may not be used (*st and
// t_BesideFault tell what); the open's own error (EACCES: a usable file whose bits keep the
// caller out).
int t_OpenBeside(char const* path, struct stat const& data, int access, bool make, bool* made = nullptr,
                 struct stat* st = nullptr, std::string const& first = std::string(), off_t madeAt = -1);

// Makes a new file at path as t_OpenBeside makes one (first its first bytes), never taking one
// found there (EEXIST), and holds its lock (flock, LOCK_EX) from before it has its name, so that
// no one who opens it by that name can hold the lock first. Its descriptor (O_RDWR), or -1
// with errno.
int t_MakeBesideLocked(char const* path, struct stat const& data, std::string const& first);

// Puts a new file, made as t_OpenBeside makes one (first its first bytes, the bits it got at
// madeAt), in the place of the file at path in one step: it is renamed over the name, which is
// never free meanwhile, so that a descriptor of the old file kept by anyone reaches nothing of
// the new one. Only for a file the caller may replace (his own, or any for root). The new file's
// descriptor (O_RDWR), or -1 with errno.
int t_ReplaceBeside(char const* path, struct stat const& data, std::string const& first = std::string(),
                    off_t madeAt = -1);

// The bits a side file was made with, as its first bytes keep them at madeAt: a mark, its
// mode's permission bits and its group. A file whose bits are not those it was made with was
// given others since, and may be held open by anyone an earlier mode let in: it is replaced,
// never used as it is. False (nothing known) when the bytes hold no such record: a file of an
// earlier build, or of anyone who wrote something else there.
constexpr size_t kBesideMadeSize = 12;
bool t_BesideMadeWith(char const* bytes, size_t n, off_t madeAt, mode_t* mode, gid_t* gid);

// Whether a side file of the bits mode and group gid shows more than the side file of the data
// file (of status data) may: a class of users, or a group, that may not write the data file may
// read (or, with writes, write) it.
bool t_BesideWider(mode_t mode, gid_t gid, struct stat const& data, bool writes = false);

// Who may remove the file of status st at path, when the caller may not: "only ovuser2 or root
// may remove it" (a sticky folder keeps another user's file from all but the file's owner, the
// folder's owner and root). Empty when the caller may.
std::string t_WhoRemoves(char const* path, struct stat const& st);

// The first bytes of the query engine's step file of a table.
constexpr char kStepFileMark[] = "OVSTEPS1";

// The query engine's plan files of a table: the data file's name (its Linux path, as the step
// file's is made from it) with ".pln" and 16 hex digits, a number the file's first bytes hold as
// well: its mark, the number and the name of the data file it was made beside.
constexpr char kPlanFileMark[] = "OVPLAN01";
std::string t_PlanFilePath(std::string const& data, uint64_t number);
std::string t_PlanFileMark(std::string const& data, uint64_t number);
// The plan files found beside the data file (its Linux path): their numbers, as their names give
// them. Nothing is opened.
std::vector<uint64_t> t_PlanFilesBeside(std::string const& data);
// Removes the plan files beside a data file that is being removed: those made for it (see
// t_UnlinkBeside), never anything else under such a name.
void t_UnlinkPlans(std::string const& data);

// Removes a file kept beside a data file that is being removed, when it is one made for it: a
// regular file of one name that is empty (mark empty: an access-lock file) or begins with mark.
// Anything else someone put under the name is not the removal's to take.
void t_UnlinkBeside(char const* path, std::string const& mark);
// Whether t_UnlinkBeside would take the file at path: false for anything someone else put there,
// which a removal leaves where it is.
bool t_BesideOurs(char const* path, std::string const& mark);

// Whether a symbolic link (of status link, an lstat) at path may be followed by this process: in
// a folder that others than its owner may write, only a link of the caller's, of root's or of
// the folder's owner is (the rule the system keeps for sticky folders, taken for every folder a
// group shares: anyone else there could lead a writer into a file of his that it never meant).
// *why names the link, its owner and what to do when it may not.
bool t_LinkFollowed(char const* path, struct stat const& link, std::string* why = nullptr);

// Opens path, a name a user gave for output (an export, a redirection, a channel opened for
// writing by name), with flags as open(2) takes them (O_NOCTTY added) and perm
// for a file it makes. A name whose folder only the caller or root may write opens as it always
// has. In a folder others may write, anyone there may have put anything under the name: a
// symbolic link (there, or on the way to it) is followed only as t_LinkFollowed lets it, another
// user's FIFO, device or socket is refused, nothing is opened blocking, and a regular file is
// written, or emptied under O_TRUNC, only when it is the caller's own with one name: the caller's
// output would otherwise go into a file another user made, reads or keeps. -1 with errno
// otherwise: the open's own error, or EACCES with *why naming the file, its owner and what to do.
int t_OpenToWrite(char const* path, int flags, mode_t perm, std::string* why = nullptr);

}  // namespace ovrin
