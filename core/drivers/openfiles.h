// Descriptors of files that channels of this process keep open.
//
// fcntl record locks belong to the process and the file, not to a descriptor: closing ANY
// descriptor of a file drops every lock the process holds on it. So while one channel holds a
// lock, another channel on the same file, the probe that reads a file's first bytes or a copy
// must not close its own descriptor. Such descriptors are parked here and closed together with
// the file's last channel, when the locks would go anyway. Until then the next opening of the
// same file with the same access takes a parked one again instead of opening another, so a
// program that keeps a file open while it opens and closes it over and over (a statement run
// thousands of times on a table it holds a record of) keeps a bounded number of descriptors.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace ovrin {

class COpenFiles {
public:
    // A stream on the file at path for a new channel, registered as Use does: a parked stream of
    // the same file, opened with the same access (O_ACCMODE and O_APPEND of flags), put back at
    // its start (and emptied when flags hold O_TRUNC), else fdopen(open(path, flags, perm), mode).
    // nullptr and errno on failure.
    static FILE* Open(char const* path, int flags, char const* mode, mode_t perm = 0666);
    // Open for a name a user gave for output (a channel opened for writing by name): the file is
    // opened by t_OpenToWrite's rule (core/beside.h), *why telling a refusal; a parked stream is
    // taken again only for a name that is no link.
    static FILE* OpenByName(char const* path, int flags, char const* mode, std::string* why);
    // A descriptor of the file at path for a probe or a copy, given back through Close: a parked
    // one of the same file and access, as Open takes a stream, else open(path, flags, perm).
    // -1 and errno on failure.
    static int OpenDescriptor(char const* path, int flags, mode_t perm = 0666);
    // A channel starts using the file behind this stream.
    static void Use(FILE* fp);
    // A channel is done with its stream: closed now when it was the file's last channel in this
    // process, else flushed and parked. Returns what fclose or fflush returned.
    static int Release(FILE* fp);
    // A descriptor that belongs to no channel (probe, copy) is done: closed now unless channels
    // of this process use the file, else parked.
    static int Close(int fd);
    // A descriptor open for reading on the file (dev, ino) while channels of this process use
    // it, or -1; the caller reads it with pread and never closes it. Probing a file in use
    // thereby costs at most one parked descriptor, however often it is repeated.
    static int ReadDescriptor(dev_t dev, ino_t ino);
};

}  // namespace ovrin
