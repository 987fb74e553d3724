// Descriptors of files that channels of this process keep open.
//
// fcntl record locks belong to the process and the file, not to a descriptor: closing ANY
// descriptor of a file drops every lock the process holds on it. So while one channel holds a
// lock, another channel on the same file, the probe that reads a file's first bytes or a copy
// must not close its own descriptor. Such descriptors are parked here and closed together with
// the file's last channel, when the locks would go anyway.
#pragma once

#include <sys/types.h>

#include <cstdio>

namespace ovrin {

class COpenFiles {
public:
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
