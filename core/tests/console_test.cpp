// The console channel, the prompts, the page pause and the device queries: condemo on a real pty or
// in a tmux pane, with redirected standard input and output for the cases without a terminal, and
// the driver's queue and stack on its own.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/charset.h"
#include "base/scr.h"
#include "core/drivers/console.h"
#include "core/filemngr.h"
#include "core/init.h"
#include "core/yesno.h"
#include "tests/support/pty.h"
#include "tests/support/report.h"
#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"
#include "tests/support/values.h"
#include "wman/stack.h"
#include "wman/term.h"

using namespace ovrin;
using ovtest::PtyChild;
using ovtest::PtyOptions;
using ovtest::ShellQuote;

namespace {

const char* const kLog = "/tmp/condemo.log";

// The screen column of the first c in a UTF-8 line; -1 when it has none.
int column(const std::string& line, char c) {
    size_t at = line.find(c);
    if (at == std::string::npos) return -1;
    int col = 0;
    for (size_t i = 0; i < at; ++i)
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++col;
    return col;
}

// condemo's terminal settings on a pty.
PtyOptions ptyOptions() {
    PtyOptions o;
    o.env["TERM"] = "xterm";
    o.env["LC_ALL"] = "C.UTF-8";
    o.env["b_account"] = "sales";
    o.env["-B_NOOVWM"] = "";
    o.env["-b_panelhub"] = "";
    return o;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class Console : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::WriteAccountFile("[sales]\nb_uid = 100\n");
        ovtest::MakeDirs("/home/sales");
        ovtest::RemoveTree(kLog);
    }

    // The shell command running condemo with environment settings first.
    static std::string demo(const std::string& env, const std::string& args) {
        return "env b_account=sales LC_ALL=C.UTF-8 TERM=xterm " + env + " " +
               ShellQuote(ovtest::ProgramDir() + "condemo") + " --log " + kLog + " " + args;
    }
    static std::map<std::string, std::string> log() { return ovtest::Values(ovtest::ReadFile(kLog)); }
    // Every value a key took in the log, in order.
    static std::string all(const std::string& key) {
        std::string out, text = ovtest::ReadFile(kLog);
        size_t pos = 0;
        while (pos < text.size()) {
            size_t nl = text.find('\n', pos);
            if (nl == std::string::npos) nl = text.size();
            std::string line = text.substr(pos, nl - pos);
            if (line.compare(0, key.size() + 1, key + "=") == 0)
                out += (out.empty() ? "" : ",") + line.substr(key.size() + 1);
            pos = nl + 1;
        }
        return out;
    }
    static void keys(ovtest::Tmux& tmux, const std::vector<std::string>& names) {
        for (const std::string& k : names) {
            int st = -1;
            tmux.Run({"send-keys", "-t", "t", k}, &st);
            EXPECT_EQ(st, 0) << k;
            sleepMs(250);
        }
    }
    // The exit code the pane's shell printed after the program, -1 when none came.
    static int exitCode(ovtest::Tmux& tmux) {
        if (!tmux.WaitForScreen("EXIT=")) return -1;
        for (const std::string& l : tmux.Lines())
            if (l.find("EXIT=") != std::string::npos) return std::atoi(l.substr(l.find("EXIT=") + 5).c_str());
        return -1;
    }
};

}  // namespace

// The pushed-back queue and the keyboard stack, on a console record of its own.
TEST_F(Console, QueueAndStackOrder) {
    auto r = ovtest::RunChild([] {
        t_ScrInit();
        OVFILE ch0;
        CConsole con(&ch0);
        con.ConUngetW('A');
        con.ConUngetW('B');
        t_StackWrite("xy");
        std::string got;
        for (int i = 0; i < 4; ++i) got += char(con.Get(&ch0));
        // With the stack filled, a character put back goes onto the stack, not into the queue.
        t_StackWrite("z");
        int back = con.ConUnget('k');
        int queued = con.ConQueueReady();
        got += char(con.Get(&ch0));
        got += char(con.Get(&ch0));
        // Without it, the character waits in the queue as a code point.
        con.ConUnget(0x87);
        unsigned int point = 0;
        int inQueue = con.ConQueueReady();
        point = unsigned(con.ConGetFromQueue());
        bool ok = got == "BAxykz" && back == 'k' && queued == 0 && inQueue == 1 &&
                  point == unsigned(TermConvOut(0x87)) && con.ConGetFromQueue() == -1;
        // A further channel takes channel 0's sets and device kinds and keeps its other flags.
        OVFILE other;
        other.iFlags = FL_NL_CR | FL_EXCLUSIVE | 0x100 | (0x100u << 16);
        CFileInfo info;
        info.sName = "CON";
        info.sLinuxName = "con";
        ok = ok && con.Info(info, "con") == 0 && info.iDriver == DRV_CONSOLE && info.iOrg == ORG_STREAM;
        ok = ok && con.Open(&other, info) == 1 && other.bOpen && other.iDriver == DRV_CONSOLE &&
             other.iFlags == (FL_NL_CR | FL_EXCLUSIVE | (ch0.iFlags & (FL_OUTCS_MASK | FL_INCS_MASK))) &&
             other.iDevice == ch0.iDevice && other.iInDevice == ch0.iInDevice && other.sName == "CON";
        // Closing closes nothing; a read of no bytes reads nothing.
        ok = ok && con.Close(&ch0) == 1 && ch0.bOpen && ch0.pFile == stdout;
        ch0.iInDevice = 1;
        char buf[4];
        ok = ok && con.Read(buf, 1, 0, &ch0) == 0 && !con.Eof(&ch0);
        std::free(other.pBuffer);
        std::free(ch0.pBuffer);
        return ok ? 0 : 1;
    });
    EXPECT_EQ(r.code(), 0);
}

// Keys typed into the pane reach channel 0; without a key Get answers at once with nothing.
TEST_F(Console, KeysInTmux) {
    ovtest::Tmux tmux;
    ASSERT_TRUE(tmux.Start(demo("", "2 get mark:ready read:3 sleep:3000")));
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=ready"));
    keys(tmux, {"a", "B", "Enter"});
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "read="));
    auto v = log();
    EXPECT_EQ(v["get"], "0:1");
    EXPECT_EQ(v["read"], "97,66,13");
}

// NUL then q: the end of the program when breaks are allowed, else two keys.
TEST_F(Console, BreakSequence) {
    {
        ovtest::Tmux tmux;
        ASSERT_TRUE(tmux.Start(demo("b_quit=1", "2 mark:ready read:3") + "; echo EXIT=$?"));
        ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=ready"));
        keys(tmux, {"C-@", "q"});
        EXPECT_EQ(exitCode(tmux), 254);
        EXPECT_EQ(log().count("read"), 0u);
    }
    ovtest::RemoveTree(kLog);
    ovtest::Tmux tmux;
    ASSERT_TRUE(tmux.Start(demo("b_quit=0", "2 mark:ready read:3") + "; echo EXIT=$?"));
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=ready"));
    keys(tmux, {"C-@", "q", "x"});
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "read="));
    EXPECT_EQ(log()["read"], "0,113,120");
    EXPECT_EQ(exitCode(tmux), 0);
}

// A mouse report on the curses screen reads as Return and leaves the pointer's place behind.
TEST_F(Console, MouseReportReadsAsReturn) {
    PtyChild child;
    PtyOptions o = ptyOptions();
    ASSERT_TRUE(child.Exec(
        {ovtest::ProgramDir() + "condemo", "--log", kLog, "3", "mouse", "mark:ready", "read:2", "mousestate"}, o));
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=ready"));
    EXPECT_TRUE(child.Write("\x1b[<0;5;3M\x1b[<0;5;3m"));
    sleepMs(300);
    EXPECT_TRUE(child.Write("k"));
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mousestate="));
    child.Finish();
    auto v = log();
    EXPECT_EQ(v["read"], "13,107");
    EXPECT_EQ(v["mousestate"], "4,2");
}

// Standard input and output redirected: channel 0 reads and writes through stdio in the redirected
// set, and closing it closes nothing.
TEST_F(Console, RedirectedChannel) {
    ovtest::WriteFile("/tmp/in.txt",
                      "\xC2\xAC"
                      "b");
    unsigned char cedilla = t_wchar2ovrin(0xE7);
    char esc[8];
    std::snprintf(esc, sizeof esc, "\\x%02X", cedilla);
    auto r =
        ovtest::RunProgram({"sh", "-c",
                            demo("b_redircharset=UTF8", std::string("2 channel stdin stdin stdin ") +
                                                            ShellQuote(std::string("fputs:") + esc) + " class:26") +
                                " </tmp/in.txt >/tmp/out.txt"});
    EXPECT_EQ(r.code(), 0);
    auto v = log();
    EXPECT_EQ(v["open"], "1");
    EXPECT_EQ(v["flags"], "4000440");
    EXPECT_EQ(v["device"], "2,2");
    EXPECT_EQ(v["drivers"], "1,1");
    EXPECT_EQ(v["class"], "0");
    EXPECT_EQ(v["name"], "console");
    EXPECT_EQ(v["close"], "0");
    EXPECT_EQ(v["stillopen"], "1");
    EXPECT_EQ(all("stdin"), std::to_string(cedilla) + ",98,-1");
    EXPECT_EQ(ovtest::ReadFile("/tmp/out.txt"), "\xC3\xA7");
    EXPECT_EQ(v["class26"], "-1");
}

// The prompts: their letters, what each ignores, Escape, Return, and letters from the settings.
TEST_F(Console, Prompts) {
    ovtest::Tmux tmux;
    ASSERT_TRUE(tmux.Start(
        demo("b_yes=oui b_all=2ALL",
             "2 mark:ready yesno yesno yesno loadyn yesno yesnoall _yesno yesno mark:answered sleep:100000")));
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=ready"));
    // Escape is a key of its own only once the prompt has taken it alone: the next key typed
    // before would make the two one sequence.
    keys(tmux, {"x", "y", "Escape"});
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "yesno=-1", 120000)) << ovtest::ReadFile(kLog);
    keys(tmux, {"a", "g", "n", "y", "o", "g", "a", "g", "Enter"});
    // The program stays a while after the last prompt, its screen as the prompts left it.
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=answered"));
    EXPECT_EQ(all("yesno"), "1,-1,0,1,0");
    EXPECT_EQ(all("yesnoall"), "-2");
    EXPECT_EQ(all("_yesno"), "-3");
    // Y for yes, nothing for Escape, N, then O from "oui", A, G; Return went back to column 0.
    EXPECT_TRUE(tmux.WaitForScreen("YNOAG"));
    EXPECT_EQ(tmux.Lines().at(0).substr(0, 5), "YNOAG");
}

// The page pause on terminfo: the mark on the last line, printable keys dropped, Return ends it and
// takes the mark away; waiting costs no processor time.
TEST_F(Console, PagePauseOnTerminfo) {
    ovtest::Tmux tmux;
    ASSERT_TRUE(tmux.Start(demo("", "2 mark:ready pagewait mark:after sleep:100000")));
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=ready"));
    ASSERT_TRUE(tmux.WaitForScreen("^"));
    ASSERT_TRUE(tmux.Drawn());
    auto lines = tmux.Lines();
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines[24], "^");
    EXPECT_EQ(tmux.Display("#{cursor_x},#{cursor_y}"), "0,24");
    sleepMs(3000);
    keys(tmux, {"a"});
    EXPECT_EQ(log().count("pagewait"), 0u);
    keys(tmux, {"Enter"});
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=after"));
    auto v = log();
    EXPECT_EQ(v["pagewait"], "13");
    ASSERT_TRUE(tmux.Drawn());
    EXPECT_EQ(tmux.Lines()[24], "");
    long cpu = std::stol(v["pausecpu"]), wall = std::stol(v["pausewall"]);
    EXPECT_GE(wall, 3000);
    EXPECT_LT(cpu * 10, wall) << cpu << " ms of " << wall;
}

// On curses the mark goes on the selected window's last line.
TEST_F(Console, PagePauseInAWindow) {
    ovtest::Tmux tmux;
    ASSERT_TRUE(tmux.Start(demo("", "3 wopen:1,10,5,20,6 mark:ready pagewait mark:after sleep:100000")));
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=ready"));
    ASSERT_TRUE(tmux.WaitForScreen("^"));
    ASSERT_TRUE(tmux.Drawn());
    auto lines = tmux.Lines();
    ASSERT_GT(lines.size(), 9u);
    // Columns are characters: the frame's glyphs take more than one byte.
    EXPECT_EQ(column(lines[9], '^'), 9) << lines[9];
    keys(tmux, {"Space"});
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=after"));
    EXPECT_EQ(log()["pagewait"], "32");
    ASSERT_TRUE(tmux.Drawn());
    EXPECT_EQ(column(tmux.Lines()[9], '^'), -1);
}

// Typed-ahead text stays for the program: the pause ends on the keyboard, the text is read after.
TEST_F(Console, PagePauseLeavesTypedAheadText) {
    ovtest::Tmux tmux;
    ASSERT_TRUE(tmux.Start(demo("", "2 stack:ab mark:ready pagewait read:2 sleep:3000")));
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=ready"));
    sleepMs(300);
    EXPECT_EQ(log().count("pagewait"), 0u);
    keys(tmux, {"Tab"});
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "read="));
    auto v = log();
    EXPECT_EQ(v["pagewait"], "9");
    EXPECT_EQ(v["read"], "97,98");
}

// No pause without a terminal to answer it.
TEST_F(Console, NoPauseWithoutTerminalInput) {
    for (const char* redirect : {"B_NOOVWM=2", "STDIN"}) {
        ovtest::RemoveTree(kLog);
        bool fromNull = std::string(redirect) == "STDIN";
        ovtest::Tmux tmux;
        ASSERT_TRUE(tmux.Start(demo(fromNull ? "" : redirect, "2 pagewait yesno") + (fromNull ? " </dev/null" : "")));
        ASSERT_TRUE(ovtest::WaitForFileText(kLog, "done="));
        auto v = log();
        EXPECT_EQ(v["pagewait"], "0") << redirect;
        EXPECT_EQ(v["yesno"], "-1") << redirect;
    }
}

// A program left waiting in Read: no processor time, and the keys when they come.
TEST_F(Console, ReadWaitsWithoutSpinning) {
    ovtest::Tmux tmux;
    ASSERT_TRUE(tmux.Start(demo("", "2 mark:ready readn:2 sleep:3000")));
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=ready"));
    sleepMs(3000);
    keys(tmux, {"x", "y"});
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "readn="));
    auto v = log();
    EXPECT_EQ(v["readn"], "2:0:xy");
    long cpu = std::stol(v["readncpu"]), wall = std::stol(v["readnwall"]);
    EXPECT_GE(wall, 3000);
    EXPECT_LT(cpu * 10, wall) << cpu << " ms of " << wall;
}

// The terminal hangs up during a read, a pause and a prompt: each ends.
TEST_F(Console, HangUpEndsEveryWait) {
    for (const char* what : {"read", "pause", "prompt"}) {
        ovtest::Report rep("hangup");
        PtyChild child;
        PtyOptions o = ptyOptions();
        ASSERT_TRUE(child.Start(
            [&] {
                int master = -1, slave = -1;
                if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 1;
                ::dup2(slave, 0);
                ::close(slave);
                char a0[] = "hangup";
                char* argv[] = {a0, nullptr};
                t_Init(1, argv, TERM_TERMINFO, false);
                std::thread closer([master] {
                    sleepMs(300);
                    ::close(master);
                });
                auto t0 = std::chrono::steady_clock::now();
                std::string w = what;
                if (w == "read") {
                    char buf[4];
                    OVFILE* ch0 = &FileMngr->vFiles[0];
                    size_t n = FileMngr->pConsole->Read(buf, 1, 2, ch0);
                    rep.Put("result", std::to_string(n) + ":" + std::to_string(ch0->iStatus));
                } else if (w == "pause") {
                    rep.Put("result", pagewait());
                } else {
                    rep.Put("result", yesno());
                }
                closer.join();
                rep.Put(
                    "ms",
                    long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                             .count()));
                t_Exit();
                return 0;
            },
            o));
        child.Finish();
        auto v = rep.Values();
        EXPECT_EQ(v["result"], std::string(what) == "read" ? "0:1" : "-1") << what;
        EXPECT_LT(std::stol(v["ms"].empty() ? "99999" : v["ms"]), 5000) << what;
    }
}

// Page and line lengths and classes of the device numbers.
TEST_F(Console, DeviceNumbers) {
    PtyChild child;
    PtyOptions o = ptyOptions();
    o.env["b_prt3"] = "lp1,p66,l132";
    o.env["b_prt64"] = "lp2,p70";
    o.env["-b_prt2"] = "";
    o.env["-b_prt1"] = "";
    o.env["b_lang"] = "2";
    std::vector<std::string> argv = {ovtest::ProgramDir() + "condemo", "--log", kLog, "2"};
    for (const char* s :
         {"pl:26",     "pl:27",     "pl:30",    "ll:29",   "class:40", "pl:-1",    "pl:0",     "pl:32",
          "pl:115",    "pl:116",    "ll:26",    "ll:30",   "ll:116",   "class:26", "class:30", "class:28",
          "class:115", "class:116", "class:-1", "class:0", "class:27", "atstr:1,1"})
        argv.push_back(s);
    ASSERT_TRUE(child.Exec(argv, o));
    child.Finish();
    auto v = log();
    std::map<std::string, std::string> want = {
        {"pl26", "25"},     {"pl27", "25"},          {"pl30", "66"},    {"ll29", "0"},
        {"class40", "-1"},  {"pl-1", "0"},           {"pl0", "0"},      {"pl32", "0"},
        {"pl115", "70"},    {"pl116", "0"},          {"ll26", "80"},    {"ll30", "132"},
        {"ll116", "0"},     {"class26", "212"},      {"class30", "0"},  {"class28", "0"},
        {"class115", "0"},  {"class116", "-1"},      {"class-1", "-1"}, {"class0", "-1"},
        {"class27", "212"}, {"atstr", "16,32,32,0"},
    };
    for (const auto& [k, val] : want) EXPECT_EQ(v[k], val) << k;
}
