// Starts a kit program (one of tests/kit/programs, in its decimal or binary build) as a child
// process and gives back how it ended and what it wrote.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kit {

// Both builds of every program; each scenario runs in both.
inline const char* const kBuilds[] = {"bcd", "ieee"};

struct Options {
    std::vector<std::string> args;            // after the program name
    std::map<std::string, std::string> env;   // added to the environment ("-NAME": removed)
    std::string input;                        // standard input (a pipe, closed after it)
    bool holdInput = false;                   // the pipe stays open until the program ends
    bool pty = false;                         // standard input and output a pseudo-terminal
    int signal = 0;                           // sent once the output holds signalAfter
    std::string signalAfter;
    // When set, the signal waits also until this says yes of the program's pid (asked again
    // every 10 ms): a state the program shows only to the kernel, such as a wait.
    std::function<bool(pid_t)> signalWhen;
    uid_t realUid = uid_t(-1);                // real uid of the child, effective and saved 0
    uid_t user = uid_t(-1);                   // the child runs wholly as this user...
    gid_t group = gid_t(-1);                  // ... and this group, without supplementary groups
    int timeoutSeconds = 30;
};

struct Result {
    int status = -1;   // raw wait status
    std::string out;   // standard output (with the pty: everything the terminal showed)
    std::string err;   // standard error (empty with the pty)
    bool timedOut = false;
    int code() const;    // exit code, or -1 when killed by a signal
    int killedBy() const;  // the signal that ended it, or 0
};

// The path of a program's build.
std::string ProgramPath(const std::string& program, const std::string& build);

Result RunProgram(const std::string& program, const std::string& build, const Options& run = {});
// Any program by its path (a deliverable beside the kit's programs).
Result RunPath(const std::string& path, const Options& run = {});

// What a program wrote with its carriage returns taken out.
inline std::string LineFeeds(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != '\r') out += c;
    return out;
}

}  // namespace kit
