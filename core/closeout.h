// The end of a program's standard output: a report redirected to a full disk, a broken link or a
// file system that writes behind must not look written. Kept to this header, without state, so
// that tools which link nothing of the core (dcheck) end their output the same way.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ovrin {

// Everything still buffered goes out; 0 when all the output reached standard output, else the
// errno of the failure: earlier, the errno the program saw when a write failed before (0 when
// none did, -1 when one failed and its errno was not kept). Standard output stays open, for
// the lines of the shut-down after this.
inline int FinishStdout(int earlier = 0) {
    int err = earlier;
    errno = 0;
    if (std::fflush(stdout) != 0 && err <= 0) err = errno ? errno : -1;
    if (std::ferror(stdout) && err == 0) err = -1;
    // A file system that writes behind (NFS) reports at a close what it could not write; it does
    // so at the close of any descriptor of the file, so a copy is closed and descriptor 1 stays.
    int copy = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (copy >= 0 && ::close(copy) != 0 && errno != EINTR && err <= 0) err = errno;
    return err;
}

// The line on standard error for a failure FinishStdout returned: "<program>: standard output
// could not be written: <the error>".
inline void SayStdoutFailed(char const* program, int err) {
    if (err > 0)
        std::fprintf(stderr, "%s: standard output could not be written: %s\n", program, std::strerror(err));
    else
        std::fprintf(stderr, "%s: standard output could not be written\n", program);
}

}  // namespace ovrin
