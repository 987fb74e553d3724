// Key input: bytes typed on the master side of a real pty, read by the program on the slave side
// through the raw readers, and converted to the system's key codes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <curses.h>

#include "base/charset.h"
#include "base/scr.h"
#include "tests/support/pty.h"
#include "tests/support/report.h"
#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"
#include "tests/support/values.h"
#include "wman/term.h"
#include "wman/terminfo.h"

using namespace ovrin;
using ovtest::PtyChild;
using ovtest::PtyOptions;
using ovtest::Report;

namespace {


std::string hex(unsigned int u) {
    char b[16];
    std::snprintf(b, sizeof b, "%X", u);
    return b;
}

long msSince(std::chrono::steady_clock::time_point t0) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
}

PtyOptions terminal(const char* term) {
    PtyOptions o;
    o.env["-TERM"] = "";
    if (term) o.env["TERM"] = term;
    o.env["LC_ALL"] = "C.UTF-8";
    o.env["-B_NOOVWM"] = "";
    return o;
}

// Waits until the child has read all typed so far: the terminal's input queue, seen through a
// descriptor of the test's own on the child's side, is empty.
bool readByChild(int master) {
    const char* name = ::ptsname(master);
    int fd = name ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (fd < 0) return false;
    bool empty = false;
    for (int i = 0; i < 12000 && !empty; ++i) {
        int n = 0;
        empty = ::ioctl(fd, FIONREAD, &n) == 0 && n == 0;
        if (!empty) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(fd);
    return empty;
}

// Starts the layer in a child on a pty, then lets fn read; the test types keys once the child
// is ready (its terminal then no longer echoes or maps CR). A '|' in keys is a pause of 0.3 s,
// longer than any wait for the rest of a sequence.
std::map<std::string, std::string> typed(const PtyOptions& o, const std::string& keys,
                                         const std::function<void(const Report&)>& fn, int init = TERM_TERMINFO) {
    Report rep("keys");
    PtyChild child;
    EXPECT_TRUE(child.Start(
        [&] {
            ovtest::FreshStdout();
            std::setlocale(LC_CTYPE, "");
            t_ScrInit();
            TermInit(init);
            rep.Put("ready", 1);
            fn(rep);
            if (init == TERM_CURSES) TermExit();
            return 0;
        },
        o));
    EXPECT_TRUE(ovtest::WaitForFileText(rep.path, "ready=1"));
    size_t from = 0;
    while (from < keys.size()) {
        size_t bar = keys.find('|', from);
        EXPECT_TRUE(child.Write(keys.substr(from, bar == std::string::npos ? std::string::npos : bar - from)));
        if (bar == std::string::npos) break;
        // The pause counts from when the child has read the bytes: a child kept from running
        // would otherwise find this part and the next waiting together.
        EXPECT_TRUE(readByChild(child.Master()));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        from = bar + 1;
    }
    child.Finish();
    return rep.Values();
}

// n units, as hex units and as codes.
void readUnits(const Report& rep, int n) {
    std::string units, codes;
    for (int i = 0; i < n; ++i) {
        unsigned int u = TermGetUnicode();
        units += (i ? "," : "") + hex(u);
        codes += (i ? "," : "") + std::to_string(TermConvIn(u));
    }
    rep.Put("units", units);
    rep.Put("codes", codes);
}

}  // namespace

TEST(TermKeys, SequencesOfTheTerminal) {
    struct Case {
        const char* name;
        const char* term;  // nullptr: unset
        std::string keys;
        int n;
        const char* units;
        const char* codes;
    };
    const Case cases[] = {
        {"up, application form", "xterm", "\033OA", 1, "1000103", "11"},
        {"up, normal form", "xterm", "\033[A", 1, "1000103", "11"},
        {"cursor keys and a letter", "xterm", "\033[B\033[D\033OCx", 4, "1000102,1000104,1000105,78", "10,8,12,120"},
        {"home end page keys", "xterm", "\033OH\033OF\033[5~\033[6~\033[2~\033[3~", 6,
         "1000106,1000168,1000153,1000152,100014B,100014A", "20,25,2,16,18,26"},
        {"function keys", "xterm", "\033OP\033[21~\033[23~\033[24~", 4, "1000109,1000112,1000113,1000114",
         "23,6,255,255"},
        {"linux up", "linux", "\033[A", 1, "1000103", "11"},
        {"linux F1", "linux", "\033[[A", 1, "1000109", "23"},
        {"utf-8", "xterm", "\xC3\xA9", 1, "E9", nullptr},
        {"utf-8 then a key at once", "xterm", "\xC3\xA9q", 2, "E9,71", nullptr},
        {"unmapped character", "xterm", "\xE4\xB8\xAD", 1, "4E2D", "0"},
        {"broken utf-8", "xterm", "\xC3\x41q", 2, "0,71", "0,113"},
        {"mode 1 drops sequences", nullptr, "\033[A|x\xC3\xA9|y", 4, "0,78,0,79", "0,120,0,121"},
        // ESC '[' and 28 more bytes: 19 are taken, the other 11 come back as they are.
        {"30-byte unknown sequence", "xterm", "\033[" + std::string(28, 'Z') + "q", 13,
         "1B,5A,5A,5A,5A,5A,5A,5A,5A,5A,5A,5A,71", "27,90,90,90,90,90,90,90,90,90,90,90,113"},
        // The terminal's answer to a cursor question that came late, or twice, is no key; what
        // comes right after it is.
        {"late answer, then a key", "xterm", "\033[5;1Rq", 1, "71", "113"},
        {"answers among keys", "xterm", "a\033[12;40R\033[12;40Rb", 2, "61,62", "97,98"},
        {"answer on mode 1", nullptr, "\033[5;1Rq|\033[A|y", 3, "71,0,79", "113,0,121"},
        // A key of the terminal whose string has the answer's shape stays the key (F15).
        {"key shaped like an answer", "xterm", "\033[1;2R", 1, "1000117", "255"},
        {"sequence like the start of an answer", "xterm", "\033[5;1|q", 2, "1B,71", "27,113"},
    };
    for (const Case& c : cases) {
        auto v = typed(terminal(c.term), c.keys, [&](const Report& rep) { readUnits(rep, c.n); });
        EXPECT_EQ(v["units"], c.units) << c.name;
        if (c.codes) {
            EXPECT_EQ(v["codes"], c.codes) << c.name;
        }
    }
}

// ESC alone is the ESC key once the rest of a sequence has had 0.1 s to come.
TEST(TermKeys, LoneEscapeAfterATenthOfASecond) {
    for (const char* term : {"xterm", static_cast<const char*>(nullptr)}) {
        auto v = typed(terminal(term), "\033", [](const Report& rep) {
            auto t0 = std::chrono::steady_clock::now();
            unsigned int u = 0;
            rep.Put("r", TermGetWchar(&u));
            rep.Put("ms", msSince(t0));
            rep.Put("unit", hex(u));
        });
        EXPECT_EQ(v["r"], "0");
        // Mode 1 (no TERM) knows no keys: the ESC is dropped, but it no longer waits for the next key.
        EXPECT_EQ(v["unit"], term ? "1B" : "0");
        long ms = std::stol(v["ms"]);
        EXPECT_GE(ms, 90);
        EXPECT_LT(ms, 3000);
    }
}

// Curses, left to itself, waits a whole second after an Escape for the rest of a sequence (or as
// long as ESCDELAY says); the layer gives it the raw reader's wait, whatever the environment.
TEST(TermKeys, CursesWaitsAfterEscapeAsTheRawReaderDoes) {
    for (const char* escdelay : {static_cast<const char*>(nullptr), "1000"}) {
        Report rep("escdelay");
        PtyOptions o = terminal("xterm");
        if (escdelay)
            o.env["ESCDELAY"] = escdelay;
        else
            o.env["-ESCDELAY"] = "";
        PtyChild child;
        ASSERT_TRUE(child.Start(
            [&] {
                ovtest::FreshStdout();
                t_ScrInit();
                TermInit(TERM_CURSES);
                rep.Put("input", Term.iInput);
                rep.Put("delay", get_escdelay());
                TermExit();
                return 0;
            },
            o));
        child.Finish();
        auto v = rep.Values();
        EXPECT_EQ(v["input"], "3");
        EXPECT_EQ(v["delay"], std::to_string(t_kKeySequenceGapMs)) << (escdelay ? escdelay : "unset");
    }
}

// Curses knows the keys of the terminal's description; the cursor keys, Home and End come in the
// other form as well (typed before the program switched the terminal to its keypad form, or from
// a terminal that ignores the switch), and they are the same keys. A late answer to a cursor
// question is no key here either.
TEST(TermKeys, CursesKeysInBothFormsAndLateAnswers) {
    struct Case {
        const char* name;
        const char* term;
        std::string keys;
        int n;
        const char* units;
    };
    const Case cases[] = {
        {"cursor keys, normal form", "xterm", "\033[A\033[B\033[C\033[D", 4, "1000103,1000102,1000105,1000104"},
        {"cursor keys, application form", "xterm", "\033OA\033OB\033OC\033OD", 4, "1000103,1000102,1000105,1000104"},
        {"home and end in both forms", "xterm", "\033[H\033OH\033[F\033OF", 4, "1000106,1000106,1000168,1000168"},
        {"screen: down in both forms", "screen-256color", "\033[B\033OBx", 3, "1000102,1000102,78"},
        {"late answer, then a key", "xterm", "\033[5;1Rq", 1, "71"},
        {"answers among keys", "xterm", "a\033[12;40R\033[12;40Rb", 2, "61,62"},
        {"escape, then a letter", "xterm", "\033|q", 2, "1B,71"},
        {"escape and letters like an answer's start", "xterm", "\033[5;q", 5, "1B,5B,35,3B,71"},
    };
    for (const Case& c : cases) {
        auto v = typed(
            terminal(c.term), c.keys,
            [&](const Report& rep) {
                std::string units;
                for (int i = 0; i < c.n; ++i) units += (i ? "," : "") + hex(TermGetUnicode());
                rep.Put("units", units);
            },
            TERM_CURSES);
        EXPECT_EQ(v["units"], c.units) << c.name;
    }
}

TEST(TermKeys, ConversionToTheProgramsSet) {
    t_ScrInit();
    struct Case {
        unsigned int unit;
        int gemlo, ovrin, other;
    };
    const Case cases[] = {
        {KEY_NONE, -1, -1, -1},
        {'a', 'a', 'a', 'a'},
        {'?', '?', '?', '?'},
        {0xE9, t_wchar2gemlo(0xE9), t_wchar2ovrin(0xE9), 0},
        {0x152, 0, t_wchar2ovrin(0x152) == '?' ? 0 : t_wchar2ovrin(0x152), 0},
        {0x4E2D, 0, 0, 0},
        {KEY_UNIT + KEY_UNIT_F0, 0, 0, 0},
        {KEY_UNIT + KEY_UNIT_F0 + 1, 23, 23, 23},
        {KEY_UNIT + KEY_UNIT_F0 + 10, 6, 6, 6},
        {KEY_UNIT + KEY_UNIT_F0 + 11, 255, 255, 255},
        {KEY_UNIT + KEY_UNIT_F0 + 31, 255, 255, 255},
        {KEY_UNIT + KEY_UNIT_F0 + 32, 0, 0, 0},
        {KEY_UNIT + KEY_UNIT_BACKSPACE, 127, 127, 127},
        {KEY_UNIT + 999, 0, 0, 0},
        {KEY_UNIT + 409, 0, 0, 0},
    };
    for (const Case& c : cases) {
        scr.iCharSet = CS_GEMLO;
        EXPECT_EQ(TermConvIn(c.unit), c.gemlo) << std::hex << c.unit;
        scr.iCharSet = CS_OVRIN;
        EXPECT_EQ(TermConvIn(c.unit), c.ovrin) << std::hex << c.unit;
        scr.iCharSet = CS_UTF8;
        EXPECT_EQ(TermConvIn(c.unit), c.other) << std::hex << c.unit;
    }
    EXPECT_NE(t_wchar2gemlo(0xE9), '?');
    EXPECT_EQ(t_wchar2gemlo(0x152), '?');
    const int fkeys[21] = {23, 24, 1, 4, 14, 28, 3, 7, 17, 6, 255, 255, 22, 21, 255, 255, 255, 30, 15, 5, 31};
    for (int n = 1; n <= 21; ++n) EXPECT_EQ(TermConvIn(KEY_UNIT + KEY_UNIT_F0 + n), fkeys[n - 1]) << n;
    EXPECT_EQ(TermConvIn(KEY_UNIT + KEY_UNIT_F0 + 22), 19);
    // 44 rows and the end row; function key 20 has two.
    EXPECT_EQ(KeyVals[44].pcap, nullptr);
    int f20 = 0;
    for (int i = 0; i < 44; ++i) {
        EXPECT_NE(KeyVals[i].pcap, nullptr) << i;
        f20 += KeyVals[i].pcap == &CC.kf[20];
    }
    EXPECT_EQ(f20, 2);
}

TEST(TermKeys, TimeOutSetsTheTerminal) {
    struct Case {
        int seconds;
        int vtime, vmin;
    };
    const Case cases[] = {{3, 30, 0}, {0, 0, 1}, {-1, 0, 1}, {25, 250, 0}, {60, 255, 0}};
    for (const Case& c : cases) {
        Report rep("timeout");
        PtyChild child;
        ASSERT_TRUE(child.Start(
            [&] {
                TermInit(TERM_TERMINFO);
                rep.Put("r", TermSetTimeout(c.seconds));
                rep.Put("ready", 1);
                ::sleep(5);
                return 0;
            },
            terminal("xterm")));
        ASSERT_TRUE(ovtest::WaitForFileText(rep.path, "ready=1"));
        struct termios t = child.Modes();
        EXPECT_EQ(t.c_cc[VTIME], c.vtime) << c.seconds;
        EXPECT_EQ(t.c_cc[VMIN], c.vmin) << c.seconds;
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u) << c.seconds;
        EXPECT_EQ(t.c_iflag & ICRNL, 0u) << c.seconds;
        EXPECT_EQ(rep.Values()["r"], "0");
    }
}

TEST(TermKeys, LineInput) {
    struct Case {
        const char* name;
        std::string keys;
        int max;
        const char* line;
    };
    const Case cases[] = {
        {"cut at max", "abcd\r", 3, "abc"},
        {"backspace key starts again",
         "ab\x7f"
         "cd\r",
         5, "cd"},
        {"left key on an empty line is stored",
         "\033OD"
         "x\r",
         5, "\\x08x"},
        {"code 8 takes one back",
         "ab\x08"
         "c\r",
         5, "ac"},
        {"a character without code ends the line", "ab\xE4\xB8\xAD", 5, "ab"},
        {"function key code is stored", "a\033OP\r", 5, "a\\x17"},
        {"F11 stores 255", "\033[23~\r", 5, "\\xFF"},
    };
    for (const Case& c : cases) {
        auto v = typed(terminal("xterm"), c.keys, [&](const Report& rep) {
            char buf[64];
            std::memset(buf, 'Z', sizeof buf);
            TermInput(buf, c.max);
            std::string s;
            for (const char* p = buf; *p; ++p) {
                char b[8];
                std::snprintf(
                    b, sizeof b,
                    static_cast<unsigned char>(*p) < 32 || static_cast<unsigned char>(*p) > 126 ? "\\x%02X" : "%c",
                    static_cast<unsigned char>(*p));
                s += b;
            }
            rep.Put("line", s);
        });
        EXPECT_EQ(v["line"], c.line) << c.name;
    }
}

TEST(TermKeys, LineInputOddArguments) {
    auto v = typed(terminal("xterm"), "ab\r", [](const Report& rep) {
        rep.Put("null", TermInput(nullptr, 5) == nullptr);
        char buf[4] = {'Z', 'Z', 'Z', 'Z'};
        char* r = TermInput(buf, 0);
        rep.Put("same", r == buf);
        rep.Put("buf", std::to_string(int(buf[0])) + std::string(buf + 1, 3));
    });
    EXPECT_EQ(v["null"], "1");
    EXPECT_EQ(v["same"], "1");
    EXPECT_EQ(v["buf"], "0ZZZ");
}

// A time-out is -1 on back ends 0-2; beyond the 25 seconds VTIME can hold the wait goes on.
TEST(TermKeys, TimedKeyReads) {
    struct Case {
        const char* name;
        const char* term;
        const char* noovwm;
        bool pipeIn;  // standard input a pipe that stays open, standard output no terminal
    };
    const Case cases[] = {
        {"terminfo", "xterm", nullptr, false},
        {"plain", "xterm", "1", false},
        {"none", "xterm", nullptr, true},
    };
    for (const Case& c : cases) {
        PtyOptions o = terminal(c.term);
        if (c.noovwm) o.env["B_NOOVWM"] = c.noovwm;
        Report rep("timed");
        PtyChild child;
        ASSERT_TRUE(child.Start(
            [&] {
                int fds[2] = {-1, -1};
                if (c.pipeIn) {
                    if (::pipe(fds) != 0) return 1;
                    ::dup2(fds[0], 0);
                    ovtest::FreshStdout();
                    int null = ::open("/dev/null", O_WRONLY);
                    ::dup2(null, 1);
                }
                TermInit(TERM_TERMINFO);
                rep.Put("emulator", Term.iEmulator);
                auto t0 = std::chrono::steady_clock::now();
                rep.Put("unit", long(int(PanelhubGetch(2))));
                rep.Put("ms", msSince(t0));
                return 0;
            },
            o));
        child.Finish();
        auto v = rep.Values();
        EXPECT_EQ(v["unit"], "-1") << c.name;
        long ms = std::stol(v["ms"]);
        EXPECT_GE(ms, 1900) << c.name;
        EXPECT_LT(ms, 5000) << c.name;
        EXPECT_EQ(v["emulator"], c.pipeIn ? "0" : c.noovwm ? "1" : "2") << c.name;
    }
}

TEST(TermKeys, LongTimeOutIsServedInFull) {
    Report rep("long");
    PtyChild child;
    ASSERT_TRUE(child.Start(
        [&] {
            TermInit(TERM_TERMINFO);
            rep.Put("ready", 1);
            auto t0 = std::chrono::steady_clock::now();
            rep.Put("unit", hex(PanelhubGetch(26)));
            rep.Put("ms", msSince(t0));
            return 0;
        },
        terminal("xterm")));
    ASSERT_TRUE(ovtest::WaitForFileText(rep.path, "ready=1"));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(rep.Values().count("unit"), 0u);
    ASSERT_TRUE(child.Write("k"));
    child.Finish();
    auto v = rep.Values();
    EXPECT_EQ(v["unit"], "6B");
    EXPECT_GE(std::stol(v["ms"]), 2900);
}

// The end of input while waiting without limit ends the wait at once, without spinning.
TEST(TermKeys, EndOfInputEndsTheWait) {
    struct Case {
        const char* name;
        bool hangUp;  // the terminal's master side closes; else standard input is a pipe at its end
    };
    for (const Case& c : {Case{"hang-up", true}, Case{"pipe at its end", false}}) {
        Report rep("eof");
        PtyChild child;
        ASSERT_TRUE(child.Start(
            [&] {
                int master = -1, slave = -1;
                std::thread closer;
                if (c.hangUp) {
                    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 1;
                    ::dup2(slave, 0);
                    ::close(slave);
                } else {
                    int fds[2];
                    if (::pipe(fds) != 0) return 1;
                    ::dup2(fds[0], 0);
                    ::close(fds[1]);
                }
                TermInit(TERM_TERMINFO);
                rep.Put("input", Term.iInput);
                if (c.hangUp)
                    closer = std::thread([master] {
                        std::this_thread::sleep_for(std::chrono::milliseconds(300));
                        ::close(master);
                    });
                auto t0 = std::chrono::steady_clock::now();
                unsigned int u = 7;
                int r = TermGetWchar(&u);
                long wall = msSince(t0);
                if (closer.joinable()) closer.join();
                struct rusage ru = {};
                ::getrusage(RUSAGE_SELF, &ru);
                rep.Put("r", r);
                rep.Put("ended", TermInputEnded());
                rep.Put("wall", wall);
                rep.Put("cpu", long(ru.ru_utime.tv_sec * 1000 + ru.ru_utime.tv_usec / 1000 + ru.ru_stime.tv_sec * 1000 +
                                    ru.ru_stime.tv_usec / 1000));
                // Once ended, a key loop gets -1 at once, and a line ends.
                t0 = std::chrono::steady_clock::now();
                rep.Put("again", TermConvIn(TermGetUnicode()));
                char buf[8];
                rep.Put("line", std::string(TermInput(buf, 5)));
                rep.Put("againms", msSince(t0));
                return 0;
            },
            terminal("xterm")));
        child.Finish();
        auto v = rep.Values();
        EXPECT_EQ(v["input"], c.hangUp ? "2" : "0") << c.name;
        EXPECT_EQ(v["r"], "-1") << c.name;
        EXPECT_EQ(v["ended"], "1") << c.name;
        EXPECT_EQ(v["again"], "-1") << c.name;
        EXPECT_EQ(v["line"], "") << c.name;
        EXPECT_LT(std::stol(v["againms"]), 1000) << c.name;
        long wall = std::stol(v["wall"]);
        if (c.hangUp) {
            EXPECT_GE(wall, 250) << c.name;
        }
        EXPECT_LT(std::stol(v["cpu"]), 200 + wall / 4) << c.name;
    }
}

TEST(TermKeys, NoTerminalInputAndReadiness) {
    PtyOptions o = terminal("xterm");
    o.stdinTty = false;
    auto v = typed(o, "", [](const Report& rep) {
        rep.Put("input", Term.iInput);
        rep.Put("unit", hex(TermGetUnicode()));
        rep.Put("code", TermConvIn(TermGetUnicode()));
    });
    EXPECT_EQ(v["input"], "0");
    EXPECT_EQ(v["unit"], "FFFFFFFF");
    EXPECT_EQ(v["code"], "-1");

    Report rep("ready");
    PtyChild child;
    ASSERT_TRUE(child.Start(
        [&] {
            TermInit(TERM_TERMINFO);
            rep.Put("before", TermReady());
            rep.Put("armed", 1);
            while (!TermReady()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            rep.Put("after", TermReady());
            rep.Put("unit", hex(TermGetUnicode()));
            return 0;
        },
        terminal("xterm")));
    ASSERT_TRUE(ovtest::WaitForFileText(rep.path, "armed=1"));
    ASSERT_TRUE(child.Write("r"));
    child.Finish();
    auto r = rep.Values();
    EXPECT_EQ(r["before"], "0");
    EXPECT_EQ(r["after"], "1");
    EXPECT_EQ(r["unit"], "72");
}

// A late answer to the cursor question waiting on the terminal is no key that is ready: a
// program that reads only when a key is ready must not wait in the read for the next one.
TEST(TermKeys, ALateAnswerIsNoKeyReady) {
    Report rep("lateready");
    PtyChild child;
    ASSERT_TRUE(child.Start(
        [&] {
            TermInit(TERM_TERMINFO);
            rep.Put("armed", 1);
            int n = 0;
            while (::ioctl(0, FIONREAD, &n) != 0 || n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            rep.Put("answer", TermReady());
            rep.Put("waiting", 1);
            while (!TermReady()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            rep.Put("unit", hex(TermGetUnicode()));
            return 0;
        },
        terminal("xterm")));
    ASSERT_TRUE(ovtest::WaitForFileText(rep.path, "armed=1"));
    ASSERT_TRUE(child.Write("\033[5;1R"));
    ASSERT_TRUE(ovtest::WaitForFileText(rep.path, "waiting=1"));
    ASSERT_TRUE(child.Write("r"));
    child.Finish();
    auto r = rep.Values();
    EXPECT_EQ(r["answer"], "0");
    EXPECT_EQ(r["unit"], "72");
}

// Real key names typed into a real terminal, read raw (mode 2) and through curses (mode 3).
TEST(TermKeys, KeysTypedInTmux) {
    for (const char* mode : {"2", "3"}) {
        const std::string log = "/tmp/keys.log";
        ovtest::RemoveTree(log);
        ovtest::Tmux tmux;
        ASSERT_TRUE(tmux.Start("env LC_ALL=C.UTF-8 TERM=xterm-256color " +
                               ovtest::ShellQuote(ovtest::ProgramDir() + "wmdemo") + " --log " + log + " init:" + mode +
                               " mark:ready keys:4 getch:2 sleep:5000"));
        ASSERT_TRUE(ovtest::WaitForFileText(log, "mark=ready"));
        int st = -1;
        tmux.Run({"send-keys", "-t", "t", "Up", "F1", "Escape"}, &st);
        ASSERT_EQ(st, 0);
        // Escape counts as a key of its own only once the program has read it alone: Left typed
        // earlier would make the two one sequence.
        ASSERT_TRUE(ovtest::WaitForFileText(log, "keysread=3", 120000)) << mode;
        tmux.Run({"send-keys", "-t", "t", "Left"}, &st);
        ASSERT_TRUE(ovtest::WaitForFileText(log, "getchms="));
        auto v = ovtest::Values(ovtest::ReadFile(log));
        EXPECT_EQ(v["keys"], "11,23,27,8") << mode;
        // Nothing typed: no unit after about two seconds.
        EXPECT_EQ(v["getch"], "-1") << mode;
        EXPECT_GE(std::stol(v["getchms"]), 1900) << mode;
        if (std::string(mode) == "3") {
            EXPECT_EQ(v["units"], "1000103,1000109,1B,1000104");
        }
    }
}

// Curses loses its terminal during a read without limit: -1 at once, the end of input noted,
// and no spinning.
TEST(TermKeys, CursesEndOfInput) {
    Report rep("nceof");
    PtyChild child;
    ASSERT_TRUE(child.Start(
        [&] {
            int master = -1, slave = -1;
            if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 1;
            ::dup2(slave, 0);
            ::close(slave);
            TermInit(TERM_CURSES);
            rep.Put("input", Term.iInput);
            std::thread closer([master] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                ::close(master);
            });
            auto t0 = std::chrono::steady_clock::now();
            unsigned int u = TermGetUnicode();
            long wall = msSince(t0);
            closer.join();
            rep.Put("unit", hex(u));
            rep.Put("ended", TermInputEnded());
            rep.Put("wall", wall);
            t0 = std::chrono::steady_clock::now();
            rep.Put("again", TermConvIn(TermGetUnicode()));
            rep.Put("againms", msSince(t0));
            struct rusage ru = {};
            ::getrusage(RUSAGE_SELF, &ru);
            rep.Put("cpu", long(ru.ru_utime.tv_sec * 1000 + ru.ru_utime.tv_usec / 1000 + ru.ru_stime.tv_sec * 1000 +
                                ru.ru_stime.tv_usec / 1000));
            TermExit();
            return 0;
        },
        terminal("xterm")));
    child.Finish();
    auto v = rep.Values();
    EXPECT_EQ(v["input"], "3");
    EXPECT_EQ(v["unit"], "FFFFFFFF");
    EXPECT_EQ(v["ended"], "1");
    EXPECT_EQ(v["again"], "-1");
    EXPECT_LT(std::stol(v["againms"]), 1000);
    EXPECT_GE(std::stol(v["wall"]), 250);
    EXPECT_LT(std::stol(v["cpu"]), 200 + std::stol(v["wall"]) / 4);
}
