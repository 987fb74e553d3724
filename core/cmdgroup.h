// A command run in a process group of its own, so that a stop of the program reaches every
// process the command started (a shell's pipeline, a script's children), not only the first.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <functional>

namespace ovrin {

class CommandGroup {
public:
    CommandGroup() = default;
    ~CommandGroup();
    CommandGroup(CommandGroup const&) = delete;
    CommandGroup& operator=(CommandGroup const&) = delete;

    // Starts file (looked up in PATH when path) as posix_spawn would, its group its own. With
    // onTerminal, and while this program's group is the foreground of its terminal, the
    // command's group gets the terminal's foreground, as a shell gives it: the keys typed, Ctrl-C
    // and its reads of the terminal are the command's until it ends. attr may carry the caller's
    // signal settings; actions may be null. The spawn's error number, or 0.
    int Start(char const* file, char* const argv[], char* const envp[], bool path, posix_spawn_file_actions_t* actions,
              posix_spawnattr_t* attr, bool onTerminal);

    // True once the command has ended (status tells how) or cannot be waited for (SIGCHLD
    // ignored: nobody can, and status stays 0). Never blocks. The terminal comes back to this
    // program with the end. A command stopped by the keyboard (Ctrl-Z) stops this program too,
    // and goes on when this program is continued.
    bool Ended();

    // Waits up to ms milliseconds for the end, for fd (unless negative) to become readable, or for
    // stop to say yes; a signal that comes between the look at stop and the wait still ends it.
    void Wait(int fd, int ms, bool (*stop)());

    // Waits for the end; once stop says yes the command is ended (Stop). True when it was.
    bool Run(bool (*stop)());

    // Ends the command and everything in its group: SIGTERM (with SIGCONT, for a stopped one),
    // then SIGKILL once half a second has passed and anything of the group is left. meanwhile,
    // when given, runs at every look (a pipe the command writes must not block it). A leader
    // that has not ended half a second after SIGKILL is left to the system.
    void Stop(std::function<void()> const& meanwhile = {});

    pid_t pid = -1;
    int status = 0;

private:
    void giveBack();
    void stopAlong();

    int pidfd_ = -1;
    int tty_ = -1;          // the terminal the command was given, if any
    bool given_ = false;    // while the command holds it
    bool ended_ = false;
    bool stopping_ = false;
};

// A command's end for a message: "status N", or "ended by SIGTERM" for one a signal ended.
char const* t_CommandEnd(int status, char* buf, int size);

}  // namespace ovrin
