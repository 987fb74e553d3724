// Command pipes: a channel connected to the standard output ("r") or standard input ("w") of a
// command that the shell runs. The channel's name is that command line, so it must never be
// built from untrusted text. A stop of the program while a channel closes ends the command and
// every process it started, and the close waits for no command for ever (core/cmdgroup.h).
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <unordered_map>

#include "core/cmdgroup.h"
#include "core/drivers/stream.h"

namespace ovrin {

class CPipe : public CStream {
public:
    CPipe() = default;
    ~CPipe() override;

    int Open(OVFILE* f, CFileInfo const& info) override;
    bool Eof(OVFILE* f) override;
    int Get(OVFILE* f) override;
    int Put(int c, OVFILE* f) override;
    int Unget(unsigned int c, OVFILE* f) override;
    int Input(OVFILE* f) override;
    size_t Read(void* buf, size_t size, size_t count, OVFILE* f) override;
    size_t Write(void const* buf, size_t size, size_t count, OVFILE* f) override;
    int Close(OVFILE* f) override;

    // Whether the last wide channel opened got a wide-oriented stream: never, wide channels read
    // and write UTF-8 bytes by hand.
    bool WideStream() const { return bWideStream; }

private:
    bool bWideStream = false;
    // Open channels writing to a command; while there are any, a broken pipe is an error of the
    // write rather than the end of the program.
    int iWriters = 0;
    // The command of each open channel, by its stream, and the process that started it.
    struct Started {
        std::unique_ptr<CommandGroup> command;
        pid_t opener = -1;
    };
    std::unordered_map<FILE*, Started> commands_;
};

}  // namespace ovrin
