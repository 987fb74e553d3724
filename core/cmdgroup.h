// A command the program runs and waits for, so that a stop of the program reaches every process
// the command started (a shell's pipeline, a script's children), not only the first.
//
// Where a shell with job control runs the program as a job of its own, the command gets a
// process group of its own and, while it runs, the terminal's foreground, as that shell would
// give it: should the program die, the shell takes the terminal back. Anywhere else (a login
// menu without job control, a parent that ignores Ctrl-Z) nothing would take the terminal back,
// so the command stays in the program's group, where the keys of whoever runs the program still
// reach it, and a stop finds its processes by their parents instead of by their group.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <functional>
#include <vector>

namespace ovrin {

class CommandGroup {
public:
    // How the command stands to the terminal of the program.
    enum class Terminal {
        None,   // never the terminal's: a group of its own
        Give,   // the terminal's foreground while it runs, where a shell above would take it back
        Share,  // beside the program, which goes on using the terminal while the command runs
    };

    CommandGroup() = default;
    ~CommandGroup();
    CommandGroup(CommandGroup const&) = delete;
    CommandGroup& operator=(CommandGroup const&) = delete;

    // Starts file (looked up in PATH when path) as posix_spawn would. attr may carry the caller's
    // signal settings; actions may be null. The spawn's error number, or 0.
    int Start(char const* file, char* const argv[], char* const envp[], bool path, posix_spawn_file_actions_t* actions,
              posix_spawnattr_t* attr, Terminal terminal);

    // True once the command has ended (status tells how) or cannot be waited for (SIGCHLD
    // ignored: nobody can, and status stays 0). Never blocks. The terminal comes back to this
    // program with the end. A command stopped by the keyboard (Ctrl-Z) stops this program too
    // where the shell above can let it go on; anywhere else the command is let go on at once.
    bool Ended();

    // Waits up to ms milliseconds for the end, for fd (unless negative) to become readable, or for
    // stop to say yes; a signal that comes between the look at stop and the wait still ends it.
    void Wait(int fd, int ms, bool (*stop)());

    // Waits for the end; once stop says yes the command is ended (Stop). True when it was.
    bool Run(bool (*stop)());

    // Ends the command and every process it started: SIGTERM (with SIGCONT, for a stopped one),
    // then SIGKILL once half a second has passed and anything of it is left. meanwhile, when
    // given, runs at every look (a pipe the command writes must not block it). A leader that has
    // not ended half a second after SIGKILL is left to the system.
    void Stop(std::function<void()> const& meanwhile = {});

    // Whether the command runs in the program's own process group.
    bool Shared() const { return shared_; }

    pid_t pid = -1;
    int status = 0;

private:
    struct Member {
        pid_t pid;
        int pidfd;
    };

    void giveBack();
    // The command stopped by sig while the program waited for it.
    void stopAlong(int sig);
    // Every process of the command still there, by group or by parent; sig, unless 0, sent to it.
    bool signalAll(int sig);
    // A shared command's processes: those noted before and every descendant of one still there.
    void findMembers();

    int pidfd_ = -1;
    int tty_ = -1;          // the terminal of the program while the command runs, if any
    bool given_ = false;    // while the command holds its foreground
    bool shared_ = false;   // in the program's group
    bool ended_ = false;
    bool stopping_ = false;
    int sent_ = 0;          // the last signal of a stop sent to every process of the command
    std::vector<Member> members_;
};

// Notes a child the program started by other means than a CommandGroup (a forked task), which the
// program waits for by its pid: never taken for a process a command left behind. Where a
// command runs in the program's group, the program is the subreaper of its commands: what they
// leave behind (a double fork, setsid) comes to the program, which ends it with a stop of a
// command and reaps it once ended, and only such processes.
void t_NoteOwnChild(pid_t pid);

// A command's end for a message: "status N", or "ended by SIGTERM" for one a signal ended.
char const* t_CommandEnd(int status, char* buf, int size);

}  // namespace ovrin
