// Who may write a file, as the system decides it: by its permission bits and, where it has one,
// by its access control list, whose entries can give a user or a group other rights than the
// bits show (an entry "user:ovuser2:r--" keeps a member of the file's group from writing it
// although the group's bits say rw).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace ovrin {

// The access control list of a file: its entries beyond the owner, group and other classes.
struct FileAcl {
    struct Entry {
        uint16_t tag = 0;   // the system's tag: a named user (2), a named group (8), ...
        uint16_t perm = 0;  // 4 read, 2 write, 1 execute
        uint32_t id = 0;
    };
    bool extended = false;  // the list has entries the bits do not show
    bool unread = false;    // the list could not be read: nothing is known of it
    std::vector<Entry> entries;
};

// The list of the file open on fd (fd >= 0) or at path; a file without one reads as none.
FileAcl t_ReadAcl(int fd, char const* path = nullptr);

// Whether the user may write a file of status st with the list acl (root may write any).
bool t_UserMayWrite(uid_t uid, struct stat const& st, FileAcl const& acl);

// Whether every user who may write a file of status from (list from_acl) may write one of status
// to (list to_acl): false when some user, or a class of users, may write the first and not the
// second, and when either list could not be read.
bool t_WritersWithin(struct stat const& from, FileAcl const& from_acl, struct stat const& to, FileAcl const& to_acl);

}  // namespace ovrin
