// Start-up, the command line and the main loop of the query shell.
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/closeout.h"
#include "core/errors.h"
#include "core/init.h"
#include "core/names.h"
#include "ovql/shell/shell.h"

namespace ovqlshell {

namespace {

constexpr char const* kBanner =
    "Ovrin Query Language 0.77 - end each statement with its delimiter (;), quit; leaves";

// One line on standard error: a message that did not end its line would leave the caller's
// prompt behind it.
void Say(CBString message) {
    message.rtrim(" ");
    if (message.empty() || message[message.length() - 1] != '\n') message += '\n';
    std::fputs(message.c_str(), stderr);
}

int Fail(OVQL* ovql, CBString const& message) {
    Say(message);
    ovql_close(ovql);
    ovql_library_end();
    return 12;
}

// The program was asked to end (SIGTERM, or SIGINT) while a statement ran: the engine let the
// statement finish or fail whole, and no statement after it runs. The line tells what was not
// done; the status is the one of a program ended by that signal.
int Stopped(std::string_view statement, bool failed) {
    int sig = _ovql_TerminatingSignal();
    constexpr size_t kShown = 120;
    std::string shown(statement.substr(0, kShown));
    if (statement.size() > kShown) shown += "...";
    std::fflush(stdout);
    CBString line;
    char const* name = sig == SIGINT ? "SIGINT" : "SIGTERM";
    if (failed) line.format("ovql: %s: \"%s\" not done, and no statement after it run", name, shown.c_str());
    else line.format("ovql: %s: no statement after \"%s\" run", name, shown.c_str());
    Say(line);
    return kStoppedBase + (sig ? sig : SIGTERM);
}

// Reads and runs statements until the input ends or a statement says quit. kStatementFailed when
// statements came from a file or a pipe and one of them failed: the next ones still run, and the
// run's status tells the job that started it. A user at the keyboard sees each failure as it
// comes. A signal that asked the program to end stops it after the statement it came in.
int Loop(OVQL* ovql, Input& in, bool terminal) {
    bool keyboard = in.file == stdin && ::isatty(STDIN_FILENO);
    bool failed = false;
    if (keyboard && terminal) std::puts(kBanner);
    int const status_failed = keyboard ? 0 : kStatementFailed;
    // Both texts keep their room from statement to statement.
    std::string text, statement;
    for (;;) {
        if (keyboard) std::fflush(stdout);
        std::string_view got;
        if (keyboard) got = text = ReadFromKeyboard(ovql, in);
        else got = ReadViewFromFile(ovql, in, text);
        if (in.error || got.empty()) return failed ? status_failed : 0;
        // Runs one statement; false when the shell ends after it.
        int ended = -1;
        auto run = [&](std::string_view one) {
            bool this_failed = false;
            bool going = RunStatement(ovql, one, terminal, &this_failed);
            failed = failed || this_failed;
            if (_ovql_Terminating()) ended = Stopped(one, this_failed);
            else if (!going) ended = failed ? status_failed : 0;
            return ended < 0;
        };
        if (in.single) {
            if (!run(got)) return ended;
        } else if (got[0] != '-') {
            // A text of more than one statement is always gathered in text.
            size_t at = 0, start = 0, length = 0;
            while (NextStatementAt(text, at, ovql->delimiter, start, length)) {
                // A line that is one statement, the usual case, runs without a copy.
                bool whole = start == 0 && length == text.size();
                if (!whole) statement.assign(text, start, length);
                if (!run(whole ? std::string_view(text) : std::string_view(statement))) return ended;
            }
        }
        if (in.at_end) return failed ? status_failed : 0;
    }
}

// A script named in the system's form, or by a Linux path: a name with a '/' is one, and a name
// the system's form does not find is tried as one relative to the working directory.
FILE* OpenScript(char const* name) {
    if (std::strchr(name, '/')) return std::fopen(name, "r");
    errno = 0;
    FILE* f = nullptr;
    try {
        CBString path = ovrin::t_ovrin_fn_2_linux_fn_utf8(name);
        if (!path.empty()) f = std::fopen(path.c_str(), "r");
    } catch (int code) {
        errno = code;
    }
    if (f) return f;
    int error = errno ? errno : ENOENT;
    if ((f = std::fopen(name, "r"))) return f;
    // A name found neither way reports what the system's form met.
    if (errno == ENOENT) errno = error;
    return nullptr;
}

}  // namespace

int Main(int argc, char** argv) {
    // Output to a file or a pipe leaves in big writes, not one per 4 KiB; a terminal keeps the
    // line buffering it has.
    bool terminal = ::isatty(STDOUT_FILENO);
    if (!terminal) {
        static char buffer[64 * 1024];
        std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    }
    tzset();
    // A write past the file-size limit (ulimit -f) fails with EFBIG and is refused as a full
    // disk is, naming the file: the signal would end the program in the middle of a change.
    ::signal(SIGXFSZ, SIG_IGN);
    try {
        ovrin::t_Init(argc, argv, 1, false);
    } catch (int code) {
        Say(ovrin::t_strerror(code));
        return 12;
    }
    OVQL* ovql = ovql_init(nullptr);
    if (!ovql) return Fail(nullptr, ovrin::t_strerror(errno));

    Input in;
    std::vector<FILE*> opened;
    // What the statements are read from, for a message about reading it.
    CBString source = "standard input";
    // The input an earlier pair named, as a message names it.
    CBString named;
    for (int i = 1; i < argc; ++i) {
        if (strcasecmp(argv[i], "-f") != 0) {
            for (FILE* f : opened) std::fclose(f);
            return Fail(ovql, CBString("unknown option ") + argv[i] + "\n");
        }
        if (i + 1 >= argc) {
            for (FILE* f : opened) std::fclose(f);
            return Fail(ovql, "missing file name after -f\n");
        }
        char const* name = argv[++i];
        bool piped = std::strcmp(name, "-") == 0;
        CBString shown = piped ? CBString("- (standard input)") : CBString(name);
        // One input is read: a second one, standard input included, would leave the first
        // unread without a word, and a job that meant both would take the status of half its
        // work for the whole.
        if (!named.empty()) {
            for (FILE* f : opened) std::fclose(f);
            return Fail(ovql, CBString("more than one file after -f: ") + shown + " after " + named + "\n");
        }
        named = shown;
        if (piped) continue;
        FILE* f = OpenScript(name);
        if (!f) {
            int error = errno ? errno : ENOENT;
            for (FILE* g : opened) std::fclose(g);
            return Fail(ovql, CBString(name) + ": " + ovrin::t_strerror(error));
        }
        opened.push_back(f);
        in.file = f;
        source = name;
    }

    int status = Loop(ovql, in, terminal);
    // Results that did not reach standard output (a full disk) are a failed run, said where the
    // user sees it, whatever the statements did.
    if (int out = ovrin::FinishStdout()) {
        ovrin::SayStdoutFailed("ovql", out);
        if (status < kStoppedBase) status = kOutputFailed;
    }
    for (FILE* f : opened) std::fclose(f);
    if (in.error && status < kStoppedBase) return Fail(ovql, source + ": " + std::strerror(in.error));
    ovql_close(ovql);
    ovql_library_end();
    return status;
}

}  // namespace ovqlshell
