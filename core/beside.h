// Files a data file keeps beside it (a direct file's access-lock file, the query engine's step
// file of a table): made by whichever process needs them first, they belong to the data file's
// users as the data file does, never to the umask of the one that came first. They lie in a
// folder that others may write, so they are opened without following a link or waiting on a
// device.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace ovrin {

// The permission bits of a file kept beside a data file of mode data: read and write for the
// owner, who may always make the data file writable to himself, and for each other class that
// may write the data file; nothing for a class that may only read it, so that a reader can
// neither open such a file nor hold a lock on it.
mode_t t_BesideMode(mode_t data);

// Opens the file at path (read-only or read-write by access, O_RDONLY or O_RDWR), kept beside
// the data file whose status is data. When it is missing and make is set, it is made with the
// data file's group and t_BesideMode bits whatever the umask, and given to the data file's owner
// when the caller is root; it shows under its name only once it has them, so no other process
// ever opens it half made. A file there that belongs to the data file's owner (or root) and that
// the caller may change takes the group and bits it should have, so that a change of the data
// file's mode reaches it. *made tells whether this call made it; *st (when given) is the opened
// file's status. -1 with errno otherwise (ENOENT: missing and not made; ELOOP: a symbolic link).
// The caller checks what it needs of the file (regular, owner) in *st.
int t_OpenBeside(char const* path, struct stat const& data, int access, bool make, bool* made = nullptr,
                 struct stat* st = nullptr);

}  // namespace ovrin
