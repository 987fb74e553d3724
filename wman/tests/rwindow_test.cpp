// The window layer on the remote terminal: the panelhub stand-in serves every window request with
// its own local window layer in a tmux pane, and the same calls on local curses in a second pane
// must leave the same screen; or this test program is the client and the stand-in follows a
// script of broken answers.
#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"
#include "tests/support/values.h"
#include "wman/tests/hublog.h"
#include "wman/frame.h"
#include "wman/menu.h"
#include "wman/term.h"
#include "wman/wsave.h"

using namespace ovrin;
using ovtest::ShellQuote;
using ovtest::Tmux;

namespace {

const char* const kHubLog = "/tmp/rwhub.log";
const char* const kScript = "/tmp/rwhub.script";
const char* const kRemoteLog = "/tmp/rwremote.log";
const char* const kLocalLog = "/tmp/rwlocal.log";

std::string Peer() { return ovtest::ProgramDir() + "peer_panelhub"; }
std::string Wmdemo() { return ovtest::ProgramDir() + "wmdemo"; }

void Script(const std::string& s) { ovtest::WriteFile(kScript, s); }

std::string Hex(const std::string& s) { return ovtest::HubHex(s); }
std::string Bytes32(std::initializer_list<uint32_t> words) { return ovtest::HubWords(words); }

// A success payload with its results, as a script's answer.
std::string OkHex(std::initializer_list<uint32_t> results, const std::string& tail = "") {
    return Hex(std::string("E00", 4) + Bytes32(results) + tail);
}

std::vector<std::string> Frames() { return ovtest::HubFrames(kHubLog); }
std::string Opcodes() { return ovtest::HubOpcodes(kHubLog); }
std::vector<std::string> All(const std::string& log, const std::string& key) { return ovtest::AllValues(log, key); }

std::string DemoEnv(bool remote) {
    return std::string("env -u __ovwmsocket__ -u b_leader -u b_panelhub b_account=sales LC_ALL=C.UTF-8 "
                       "TERM=xterm-256color ") +
           (remote ? "b_panelhub=1 b_ovwm=1 b_tty=/dev/pts/77 " : "");
}

// wmdemo with its steps (separated by blanks, each one argument).
std::string Demo(bool remote, const std::string& steps) {
    const char* log = remote ? kRemoteLog : kLocalLog;
    ovtest::RemoveTree(log);
    std::string command = DemoEnv(remote) + ShellQuote(Wmdemo()) + " --log " + log;
    for (size_t at = 0; at < steps.size();) {
        size_t end = steps.find(' ', at);
        if (end == std::string::npos) end = steps.size();
        if (end > at) command += " " + ShellQuote(steps.substr(at, end - at));
        at = end + 1;
    }
    return command;
}

// The screen settles: the stand-in draws when its client pauses, and tmux shows it on its own time.
std::string Settled(Tmux& t) {
    t.Drawn();
    std::string last = t.Capture(true);
    for (int i = 0; i < 40; ++i) {
        ::poll(nullptr, 0, 100);
        std::string now = t.Capture(true);
        if (now == last) return now;
        last = now;
    }
    return last;
}

// The stand-in's screen once it has drawn what its client asked for (its log ends in "drawn").
std::string HubSettled(Tmux& hub) {
    for (int i = 0; i < 2400; ++i) {
        std::vector<std::string> lines = ovtest::FileLines(kHubLog);
        while (!lines.empty() && lines.back().empty()) lines.pop_back();
        if (!lines.empty() && lines.back() == "drawn") break;
        ::poll(nullptr, 0, 50);
    }
    return Settled(hub);
}

class RemoteWindows : public ::testing::Test {
protected:
    Tmux hub;

    void SetUp() override {
        ovtest::RequireSandbox();
        ovtest::RemoveTree(kHubLog);
        Script("");
        ovtest::WriteAccountFile("[sales]\nb_uid = 100\n");
        ovtest::MakeDirs("/home/sales");
        ASSERT_TRUE(hub.Start("env LC_ALL=C.UTF-8 TERM=xterm-256color " + ShellQuote(Peer()) + " " + kHubLog + " " +
                                  kScript,
                              80, 25));
        ASSERT_TRUE(ovtest::WaitForFileText(kHubLog, "ready"));
    }

    void TearDown() override {
        RTermDisconnect();
        ::unsetenv("__ovwmsocket__");
        Term = CTerminal();
        WinMngr.bRemote = WinMngr.bActive = false;
    }

    // Runs the same steps on the remote back end (the stand-in's pane is the screen) and on
    // local curses, each ending at a key wait; the two screens, cell by cell with attributes.
    void Both(const std::string& steps, std::string* remoteScreen, std::string* localScreen) {
        Tmux remote, local;
        ASSERT_TRUE(remote.Start(Demo(true, "init:3 " + steps + " mark:drawn key"), 80, 25));
        ASSERT_TRUE(ovtest::WaitForFileText(kRemoteLog, "mark=drawn", 120000)) << ovtest::ReadFile(kRemoteLog);
        *remoteScreen = HubSettled(hub);
        ASSERT_TRUE(local.Start(Demo(false, "init:3 " + steps + " mark:drawn key"), 80, 25));
        ASSERT_TRUE(ovtest::WaitForFileText(kLocalLog, "mark=drawn", 120000)) << ovtest::ReadFile(kLocalLog);
        *localScreen = Settled(local);
    }

    // This program as the client of the stand-in, its window layer on the remote back end.
    void Connect() {
        ::unsetenv("__ovwmsocket__");
        ::setenv("b_tty", "/dev/pts/9", 1);
        ::setenv("TERM", "xterm", 1);
        RTermDisconnect();
        RTermInit();
        ASSERT_EQ(RTermConnect(), 0) << RTermErrorMsg();
        Term.iEmulator = TERM_REMOTE;
        t_wInit(TERM_REMOTE);
        UsedWindows = 0;
    }
};

// Results a step logged that must agree between the two back ends.
const char* const kCompared[] = {"wopen",    "lasterror", "wtitle",  "wselect",  "wframe",   "wcolor",
                                 "write",    "wmove",     "wcopy",   "wtake",    "wgetstr",  "wgetstrbuf",
                                 "wgettitle", "wgettitlebuf", "wremove", "wrefresh", "wlocate", "wclear",
                                 "wgetwin",  "wgetstat",  "wstatus", "wclose",   "wclip",    "record"};

}  // namespace

// The window operations leave the stand-in's screen as local curses leaves its own, and give the
// same results; the records follow the service's but keep the client's handles.
TEST_F(RemoteWindows, SameScreenAndResultsAsLocalCurses) {
    const std::string steps =
        "wopen:-1,10,5,30,8 record:1 wtitle:1,0,0,23,Ten_chars! record:1 wselect:1,1 write:Hello\\rWorld "
        "wopen:-1,45,3,25,6 wframe:2,1,1,23 wselect:2,2 wcolor:2,0,3,7,1 write:Second "
        "wopen:-1,5,15,20,4 wselect:3,1 write:Third wmove:3,50,16 record:3 wselect:1,1 "
        "wcopy:1,1,1,5,1,3,1,2 wtake:1,1,2,5,1,3,7,3 move:0,0 wgetstr:1,5 wgettitle:1 wgettitle:3 "
        "wopen:-1,20,19,10,2 wselect:4,4 wremove:3 wrefresh:3 wlocate:1 wclear:2,42 wclip:2,0 wgetwin "
        "wgetstat:3 wgetstat:9 wstatus:1 wstatus:2 wopen:-1,60,18,12,3 wselect:5,1 wclose:5 wgetwin record:5 "
        "wopen:5,60,18,12,3 wselect:5,1 record:5 write:Again update";
    std::string remote, local;
    Both(steps, &remote, &local);
    EXPECT_EQ(remote, local);

    std::map<std::string, std::vector<std::string>> r, l;
    for (const char* key : kCompared) {
        r[key] = All(kRemoteLog, key);
        l[key] = All(kLocalLog, key);
        EXPECT_EQ(r[key], l[key]) << key;
    }
    EXPECT_EQ(r["wopen"], (std::vector<std::string>{"1", "2", "3", "4", "5", "0"}));
    EXPECT_EQ(r["wgetstr"], (std::vector<std::string>{"0:Hello"}));
    EXPECT_EQ(r["wgettitle"], (std::vector<std::string>{"0:Ten_chars!", "0:"}));
    // The client's records hold no curses windows, panels or title of their own.
    for (const std::string& h : All(kRemoteLog, "handles")) EXPECT_EQ(h, "none");
    EXPECT_EQ(All(kLocalLog, "handles").at(0), "set");

    // The 10-character title went out as one frame of 36 bytes whose length word says 32.
    bool seen = false;
    for (const std::string& f : Frames())
        if (f.substr(8, 2) == Hex("o")) {
            seen = true;
            EXPECT_EQ(f.size(), 2u * 36);
            EXPECT_EQ(f.substr(0, 10), Hex(Bytes32({32}) + "o"));
            EXPECT_EQ(f.substr(10, 40), Hex(Bytes32({1, 11, 0, 0, 23})));
            EXPECT_EQ(f.substr(50), Hex(std::string("Ten_chars!", 11)));
        }
    EXPECT_TRUE(seen);
    // Every operation that succeeded fetched the record; wRemove and wClip do not.
    std::string ops = Opcodes();
    for (const char* pair : {"gc", "oc", "lc", "]c", "Zc", "fc", "[c", "nc", "hc", "Wc", "Yc"})
        EXPECT_NE(ops.find(pair), std::string::npos) << pair << " in " << ops;
    EXPECT_EQ(ops.find("ic"), std::string::npos) << ops;
    EXPECT_EQ(ops.find("Xc"), std::string::npos) << ops;
    EXPECT_EQ(ops.find('`'), std::string::npos);
    EXPECT_EQ(ops.find('b'), std::string::npos);
}

// A window saved at the service, closed and restored comes back as it was; the record and the
// title lie in the reply at payload offsets 4 and 108, and the cells, which follow a title of 5
// bytes there, reach the caller on their own alignment.
TEST_F(RemoteWindows, SaveCloseRestore) {
    Tmux remote;
    ASSERT_TRUE(remote.Start(Demo(true, "init:3 wopen:-1,10,5,30,8 wtitle:1,0,1,23,Saved wselect:1,1 "
                                        "write:Kept\\x20text wframe:1,2,1,23 mark:before key rsave:1 wclose:1 "
                                        "mark:closed key rrestore:1 wselect:1,1 mark:after key"),
                             80, 25));
    ASSERT_TRUE(ovtest::WaitForFileText(kRemoteLog, "mark=before", 120000));
    std::string before = HubSettled(hub);
    EXPECT_NE(before.find("Kept text"), std::string::npos);
    // The client's own terminal stays in line mode: a key is a line.
    remote.Run({"send-keys", "-t", "t", "Enter"});
    ASSERT_TRUE(ovtest::WaitForFileText(kRemoteLog, "mark=closed", 120000)) << remote.Capture();
    EXPECT_EQ(HubSettled(hub).find("Kept text"), std::string::npos);
    remote.Run({"send-keys", "-t", "t", "Enter"});
    ASSERT_TRUE(ovtest::WaitForFileText(kRemoteLog, "mark=after", 120000));
    EXPECT_EQ(HubSettled(hub), before);
    auto v = ovtest::Values(ovtest::ReadFile(kRemoteLog));
    EXPECT_EQ(v["rsave"], "0");
    EXPECT_EQ(v["rsaveat"].substr(0, 6), "4,108,");
    EXPECT_EQ(v["rsavealigned"], "1");
    EXPECT_EQ(v["rsavelens"], "5," + std::to_string(30 * 8 * 28));
    EXPECT_EQ(v["rrestore"], "0");
    // The restore frame: the window, the 104-byte image, the title, the cells.
    for (const std::string& f : Frames())
        if (f.substr(8, 2) == Hex("j")) {
            EXPECT_EQ(f.size(), 2u * (113 + 5 + 30 * 8 * 28));
        }
}

// A long menu tells the service its scroll bar and fetches the record at each page; the editor
// fetches its window on entry.
TEST_F(RemoteWindows, MenuScrollBarAndEditorRecord) {
    Tmux remote;
    ASSERT_TRUE(remote.Start(Demo(true, "init:3 wopen:-1,10,5,30,10 wselect:1,1 mark:menu wchoice:1,0,30,-, "
                                        "mark:edit wedit:1,2,0,|hello mark:done"),
                             80, 25));
    ASSERT_TRUE(ovtest::WaitForFileText(kRemoteLog, "mark=menu", 120000));
    ASSERT_TRUE(hub.WaitForScreen("Item 09"));
    hub.Run({"send-keys", "-t", "t", "NPage"});
    ASSERT_TRUE(hub.WaitForScreen("Item 19"));
    hub.Run({"send-keys", "-t", "t", "Enter"});
    ASSERT_TRUE(ovtest::WaitForFileText(kRemoteLog, "mark=edit", 120000));
    EXPECT_EQ(All(kRemoteLog, "wchoice"), (std::vector<std::string>{"10"}));
    std::string ops = Opcodes();
    // The window, the current item and the count of items.
    std::vector<std::string> pages;
    for (const std::string& f : Frames())
        if (f.substr(8, 2) == Hex("p")) pages.push_back(f);
    EXPECT_EQ(pages, (std::vector<std::string>{Hex(Bytes32({13}) + "p" + Bytes32({1, 0, 30})),
                                               Hex(Bytes32({13}) + "p" + Bytes32({1, 10, 30}))}))
        << ops;
    size_t first = ops.find('p');
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(ops.substr(first, 2), "pc");
    EXPECT_EQ(ops.substr(ops.find('p', first + 1), 2), "pc");

    ASSERT_TRUE(hub.WaitForScreen("hello"));
    hub.Run({"send-keys", "-t", "t", "Escape"});
    ASSERT_TRUE(ovtest::WaitForFileText(kRemoteLog, "mark=done", 120000));
    // The editor's first request, right after the key that ended the menu, fetches its window.
    ops = Opcodes();
    size_t enter = ops.find('E', ops.rfind('p'));
    ASSERT_NE(enter, std::string::npos) << ops;
    EXPECT_EQ(ops.substr(enter + 1, 1), "c") << ops;
    EXPECT_NE(ops.find('E', enter + 1), std::string::npos) << ops;
    EXPECT_EQ(All(kRemoteLog, "wedline"), (std::vector<std::string>{"hello"}));
}

// The mouse calls forward to the service and give what its script answers.
TEST_F(RemoteWindows, MouseCallsGiveTheServicesAnswers) {
    Script("r answer " + OkHex({0, 1}) + "\ns answer " + OkHex({0, 0x20, 12, 7, 5000}) + "\nu answer " +
           OkHex({1, 0x100, 10, 4, 13}) + "\nt answer " + OkHex({0, 0, 1, 7, 1}) + "\n");
    Connect();
    short flag = -7;
    EXPECT_EQ(wMouseEnable(&flag, 7), 0);
    EXPECT_EQ(flag, 1);
    wMOUSE_BUTTON b = 0;
    int x = -1, y = -1;
    long t = -1;
    EXPECT_EQ(wMouseRead(&b, &x, &y, &t), 0);
    EXPECT_EQ(b, 0x20u);
    EXPECT_EQ(x, 12);
    EXPECT_EQ(y, 7);
    EXPECT_EQ(t, 5000);
    wMOUSE_FRAME f = MOUSE_TEXT;
    EXPECT_EQ(wMouseHit(-1, &b, &x, &y, &f), 1);
    EXPECT_EQ(b, 0x100u);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 4);
    EXPECT_EQ(f, MOUSE_BOTTOM_RIGHT);
    short other = -7;
    bytecntl c = {9, 9, 9, 9, &other};
    EXPECT_EQ(wMouseState(&c), 0);
    EXPECT_EQ(c.iUnused, 0);
    EXPECT_EQ(c.iEnabled, 1);
    EXPECT_EQ(c.iMask, 7);
    EXPECT_EQ(other, 1);
    EXPECT_EQ(wMouseDisable(), 0);
    std::string ops = Opcodes();
    EXPECT_NE(ops.find("rsutq"), std::string::npos) << ops;
    std::vector<std::string> frames = Frames();
    EXPECT_EQ(frames[frames.size() - 5], Hex(Bytes32({5}) + "r" + Bytes32({7})));
}

// Answers that do not hold what they must change nothing and give 3; numbers outside the table
// are never used as an index.
TEST_F(RemoteWindows, ShortAndStrangeAnswers) {
    Connect();
    ASSERT_EQ(wOpen(-1, 10, 5, 30, 8), 1);
    Window before = WinMngr.aWin[1];

    Script("c answer " + OkHex({0}, std::string(92, 'x')) + "\n");
    wSTAT_ARRAY st = {};
    EXPECT_EQ(wStatus(1, &st), 3);
    EXPECT_STREQ(RTermErrorMsg(), "E91Invalid answer from the host.");
    EXPECT_EQ(wGetStat(1), 0);
    EXPECT_EQ(std::memcmp(&WinMngr.aWin[1], &before, sizeof before), 0);

    Script("m answer " + OkHex({0}, std::string(12, 'x')) + "\n");
    int words[WSTATUS_INTS];
    std::fill(words, words + WSTATUS_INTS, -7);
    EXPECT_EQ(OVWMStatus(1, words), 3);
    for (int w : words) EXPECT_EQ(w, -7);

    // A title length of 2^40 in the saved image.
    std::string image(104, '\0');
    image[88 + 5] = 1;
    Script("k answer " + Hex(std::string("E00", 4) + image + "ab") + "\n");
    WinSave* rec = reinterpret_cast<WinSave*>(1);
    char* title = reinterpret_cast<char*>(1);
    cchar_t* cells = reinterpret_cast<cchar_t*>(1);
    EXPECT_EQ(OVWMSave(1, &rec, &title, &cells), 3);
    EXPECT_EQ(rec, nullptr);
    EXPECT_EQ(title, nullptr);
    EXPECT_EQ(cells, nullptr);

    // A text answer that claims more than it holds; a buffer that takes only what was asked.
    Script("^ answer " + OkHex({0, 5000}, "0123456789") + "\n");
    CBString s;
    EXPECT_EQ(wGetStr(1, s, 4), 0);
    EXPECT_EQ(s.str(), "0123456789");
    char buf[16];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(wGetStr(1, buf, 4), 0);
    EXPECT_EQ(std::string(buf, 6), std::string("0123\0#", 6));

    for (uint32_t number : {300u, uint32_t(-5), 0x80000000u}) {
        SCOPED_TRACE(int(number));
        Script("g answer " + OkHex({number, 0}) + "\n");
        WinMngr.iLastError = -1;
        EXPECT_EQ(wOpen(-1, 10, 5, 30, 8), 0);
        EXPECT_EQ(WinMngr.iLastError, 3);
    }
    Script("a answer " + OkHex({999}) + "\n");
    EXPECT_EQ(wGetWin(), 0);

    // Numbers out of range are refused before anything is sent.
    Script("");
    size_t sent = Frames().size();
    for (int id : {-2, 253, 1000}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(wOpen(id, 1, 1, 5, 5), id == -2 || id >= 252 ? 6 : 0);
        EXPECT_EQ(wClose(id), 6);
        EXPECT_EQ(wSelect(id, UPDATE_NORMAL), 6);
        EXPECT_EQ(wMove(id, 1, 1), 6);
        EXPECT_EQ(wFrame(id, FRAME_SINGLE, SHADOW_NONE, short(0)), 6);
        EXPECT_EQ(wTitle(id, "x", TITLE_TOP, ALIGN_LEFT, short(0)), 6);
        EXPECT_EQ(wColor(id, wWHITE, wBLUE, wWHITE, wRED), 6);
        EXPECT_EQ(wClear(id, ' '), 6);
        EXPECT_EQ(wCopy(id, 1, 1, 1, 1, 1, 1, 1), 6);
        EXPECT_EQ(wTake(1, 1, 1, 1, 1, id, 1, 1), 6);
        EXPECT_EQ(wGetStr(id, s, 3), 6);
        EXPECT_EQ(wGetTitle(id, s), 6);
        EXPECT_EQ(wStatus(id, &st), 6);
        EXPECT_EQ(wRemove(id), 6);
        EXPECT_EQ(wRefresh(id), 6);
        EXPECT_EQ(wClip(id, CLIP_DROP), 6);
        EXPECT_EQ(wGetStat(id), 0);
    }
    EXPECT_EQ(Frames().size(), sent);
}

// An error answer makes each operation give the service's code (wOpen with a number 3, and the
// queries their "nothing" values).
TEST_F(RemoteWindows, ErrorAnswersPassTheServicesCode) {
    Connect();
    ASSERT_EQ(wOpen(-1, 10, 5, 30, 8), 1);
    Script("* status E42Window trouble\n");
    CBString s;
    wSTAT_ARRAY st = {};
    int col = -1, row = -1;
    const std::pair<const char*, int> results[] = {
        {"wOpen(2)", wOpen(2, 1, 1, 5, 5)},
        {"wClose", wClose(1)},
        {"wSelect", wSelect(1, UPDATE_NORMAL)},
        {"wRemove", wRemove(1)},
        {"wRefresh", wRefresh(1)},
        {"wMove", wMove(1, 3, 3)},
        {"wFrame", wFrame(1, FRAME_SINGLE, SHADOW_NONE, short(0x17))},
        {"wTitle", wTitle(1, "x", TITLE_TOP, ALIGN_LEFT, short(0))},
        {"wColor", wColor(1, wWHITE, wBLUE, wWHITE, wRED)},
        {"wClear", wClear(1, ' ')},
        {"wCopy", wCopy(1, 1, 1, 1, 1, 1, 2, 2)},
        {"wTake", wTake(1, 1, 1, 1, 1, 1, 2, 2)},
        {"wGetStr", wGetStr(1, s, 3)},
        {"wGetTitle", wGetTitle(1, s)},
        {"wStatus", wStatus(1, &st)},
        {"wLocate", wLocate(1, &col, &row)},
        {"wClip", wClip(1, CLIP_WRAP)},
        {"wOpen(-1)", wOpen(-1, 1, 1, 5, 5)},
        {"lasterror", WinMngr.iLastError},
        {"wGetWin", wGetWin()},
        {"wGetStat", wGetStat(1)},
    };
    const std::map<std::string, int> special = {{"wOpen(2)", 3}, {"wOpen(-1)", 0}, {"wGetWin", 0}, {"wGetStat", 0}};
    for (const auto& [name, r] : results) {
        auto it = special.find(name);
        EXPECT_EQ(r, it == special.end() ? 42 : it->second) << name;
    }
    EXPECT_EQ(col, -1);
    EXPECT_EQ(WinMngr.aWin[1].iClip, CLIP_DROP);
    Script("");
    EXPECT_EQ(wClose(1), 0);
    EXPECT_EQ(WinMngr.aWin[1].iState, 0);
}
