// A private tmux server for one test: its own socket name, no configuration file, one detached
// session whose pane runs the command under test. The pane stays after the command ends, so its
// last screen can still be read. The server ends with the object.
#pragma once

#include <string>
#include <vector>

namespace ovtest {

class Tmux {
public:
    Tmux();
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;
    ~Tmux();

    // Starts the session with a pane of cols x rows running command through sh -c.
    bool Start(const std::string& command, int cols = 80, int rows = 25);
    // The pane's text (capture-pane -p), with its attributes as escape sequences when asked.
    std::string Capture(bool attributes = false);
    // The pane's lines, without trailing blanks.
    std::vector<std::string> Lines();
    // display -p of a format, such as "#{cursor_x},#{cursor_y}".
    std::string Display(const std::string& format);
    bool Resize(int cols, int rows);
    // Keys typed into the pane, taken literally.
    bool SendKeys(const std::string& keys);
    // Waits until the pane shows text.
    bool WaitForScreen(const std::string& text, int timeoutMs = 60000);
    // Waits until tmux has read and drawn all the pane's program has written so far. tmux reads
    // the terminal on its own time, which on a busy machine can come long after the program has
    // written and logged that it has: a title change written to the pane's terminal behind the
    // program's output shows when tmux has got that far. Only while the program writes nothing
    // (it waits for a key, sleeps or has ended): the title must not fall inside its own output.
    bool Drawn(int timeoutMs = 120000);
    // Runs one tmux command on this server; its standard output.
    std::string Run(const std::vector<std::string>& args, int* status = nullptr);

private:
    std::string socket_;
    bool started_ = false;
};

// Single-quoted for sh.
std::string ShellQuote(const std::string& s);
// Waits until the file holds text (a log written by the program under test).
bool WaitForFileText(const std::string& path, const std::string& text, int timeoutMs = 60000);
// The directory of the running test program, where the test-tree programs are built.
std::string ProgramDir();

}  // namespace ovtest
