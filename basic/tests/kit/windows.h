// The WINDOW statements in a running program on the curses screen. Two programs include this
// body, under OPTION BASE 0 (windows0) and OPTION BASE 1 (windows1). The first argument picks a
// scenario; results go as "key=value" lines to /tmp/kitwin.log, and the screen is the test's to
// read in its tmux pane while the program waits for a key after "mark=drawn".
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "basic/matrix.h"
#include "basic/tests/kit/kit.h"
#include "basic/tests/kit/trapped.h"
#include "basic/windows.h"

using namespace ovrin;
using kit::Arg;
using kit::Say;

namespace winkit {

const bool kBase0 = KIT_OPTION_BASE == 0;

inline void Log(const std::string& key, const std::string& value) {
    if (FILE* f = std::fopen("/tmp/kitwin.log", "a")) {
        std::fprintf(f, "%s=%s\n", key.c_str(), value.c_str());
        std::fclose(f);
    }
}
inline void Log(const std::string& key, int value) { Log(key, std::to_string(value)); }

// A statement under the program's own catching: the BASIC number it ended with, or 0.
#define TRAPPED(...) ::kit::Trapped(0, [&] { __VA_ARGS__; })

template <class M>
std::string Elements(const M& a, int from, int to) {
    std::string r;
    for (int i = from; i <= to; ++i) {
        int v;
        if constexpr (std::is_same_v<M, CDfpMatrix>) v = b_L(a(i).v);
        else v = a(i).v;
        r += (i > from ? "," : "") + std::to_string(v);
    }
    return r;
}

inline std::string Lines(const CBStringMatrix& a) {
    std::string r = std::to_string(a.Ubound(1)) + ":";
    for (int i = 1; i <= a.Ubound(1); ++i) r += (i > 1 ? "|" : "") + std::string(a(i).c_str());
    return r;
}

inline void Draw() {
    int n = 0;
    WindowOpen(&n, 10, 5, 20, 6);
    Log("open", n);
    // Under BASE 1 the array has no index 0 for the first value.
    CInt32Matrix st(23);
    int e = TRAPPED(WindowStatus(n, &st));
    Log("status", e ? "ERR " + std::to_string(e) : Elements(st, 2, 7));
    // Bits above the 16 of an attribute word are dropped.
    WindowFrame(n, FRAME_DOUBLE, SHADOW_NONE, 0x10047);
    WindowTitle(n, CBString("Hello"), TITLE_TOP, ALIGN_CENTRE, 0x10034);
    CInt32Matrix wide(23, 1);
    e = TRAPPED(WindowStatus(n, &wide));
    std::string cut = std::to_string(wide(13, 1 - kBase0).v) + "," + std::to_string(wide(14, 1 - kBase0).v);
    WindowFrame(n, FRAME_DOUBLE, SHADOW_NONE, 0x47);
    WindowTitle(n, CBString("Hello"), TITLE_TOP, ALIGN_CENTRE, 0x34);
    e = TRAPPED(WindowStatus(n, &wide));
    std::string plain = std::to_string(wide(13, 1 - kBase0).v) + "," + std::to_string(wide(14, 1 - kBase0).v);
    Log("attributes", e ? "ERR " + std::to_string(e) : cut == plain ? "cut" : cut + " against " + plain);
    CBString title;
    WindowGetTitle(n, title);
    Log("title", title.c_str());
    WindowSelect(n, UPDATE_NORMAL);
    Say("Inside");

    WindowOpen(2, 45, 5, 20, 6);
    WindowColor(2, wBLACK, wGREEN, wWHITE, wBLACK);
    WindowSelect(2, UPDATE_NORMAL);
    Say("Second");
    WindowCopy(1, 1, 1, 6, 1, 2, 1, 3);
    WindowTake(1, 1, 1, 3, 1, 2, 10, 4);
    WindowMove(2, 50, 12);
    CDfpMatrix st2(23);
    e = TRAPPED(WindowStatus(2, &st2));
    Log("moved", e ? "ERR " + std::to_string(e) : Elements(st2, 2, 3));
    int col = -1, row = -1;
    WindowLocate(2, &col, &row);
    Log("locate", std::to_string(col) + "," + std::to_string(row));
    CBString got("x");
    WindowGet(1, got, 0);
    Log("get0", got.c_str());
    got = "x";
    WindowGet(1, got, -3);
    Log("getneg", got.c_str());
    Log("selected", WindowStatus());
    WindowRefresh(2);
    TermRefresh();
    Log("mark", "drawn");
    b_ConGetW(0);

    // The cases of a finished screen: nothing of these raises an error.
    WindowClose(0);
    WindowTitle(1, static_cast<const char*>(nullptr), TITLE_TOP, ALIGN_CENTRE, 0x34);
    WindowGetTitle(1, title);
    Log("nulltitle", std::string("[") + title.c_str() + "]");
    WindowTitle(1, "", TITLE_TOP, ALIGN_CENTRE, 0x34);
    WindowGetTitle(1, title);
    Log("emptytitle", std::string("[") + title.c_str() + "]");
    // The whole 16 bits and nothing above them: 0x12345 is 0x2345.
    CInt32Matrix a(23, 1), b(23, 1);
    WindowFrame(1, FRAME_SINGLE, SHADOW_NONE, 0x12345);
    e = TRAPPED(WindowStatus(1, &a));
    WindowFrame(1, FRAME_SINGLE, SHADOW_NONE, 0x2345);
    if (!e) e = TRAPPED(WindowStatus(1, &b));
    Log("cut2345", e ? "ERR " + std::to_string(e) : a(14, 1 - kBase0).v == b(14, 1 - kBase0).v ? "same" : "different");
    // Cleared with spaces whatever the fill asked for, the cursor at the top left.
    WindowClear(1, 'Z');
    got = "x";
    WindowGet(1, got, 4);
    Log("cleared", std::string("[") + got.c_str() + "]");
    WindowInvert(1, wINVERT_TYPE(1));
    WindowClip(1, CLIP_DROP);
    WindowRemove(1);
    e = TRAPPED(WindowStatus(1, &a));
    Log("removed", e ? "ERR " + std::to_string(e) : std::to_string(a(16, 1 - kBase0).v) + "," + std::to_string(WindowGetStat(1)));
    WindowRefresh(1);
    WindowOpen(3, 2, 20, 10, 2);
    WindowFrame(3, FRAME_NONE, SHADOW_NONE, 0x47);
    WindowTitle(3, "Unseen", TITLE_TOP, ALIGN_LEFT, 0x34);
    // Neither statement raises anything; a frameless window has no title to give.
    title = "kept";
    WindowGetTitle(3, title);
    Log("frameless", std::string("[") + title.c_str() + "]");
    WindowClose(3);
    CInt16Matrix st3(23);
    st3 = short(5);
    e = TRAPPED(WindowStatus(3, &st3));
    Log("closedstatus", e ? "ERR " + std::to_string(e) : Elements(st3, 0, 23));
    Log("getstat", std::to_string(WindowGetStat(3)) + "," + std::to_string(WindowGetStat(0)) + "," +
                       std::to_string(WindowGetStat(1)));
    WindowFinish();
    Log("finished", WindowGetStat(1));
    Log("mark", "end");
}

// Errors the program catches itself, and one through ON ERROR.
inline void Errors() {
    struct Case {
        const char* name;
        int (*statement)();
    };
    WindowOpen(1, 10, 5, 20, 6);
    const Case cases[] = {
        {"select7", [] { return TRAPPED(WindowSelect(7, UPDATE_NORMAL)); }},
        {"open300", [] { return TRAPPED(WindowOpen(300, 1, 1, 5, 5)); }},
        {"openneg", [] { return TRAPPED(WindowOpen(-1, 1, 1, 5, 5)); }},
        {"open251", [] { return TRAPPED(WindowOpen(251, 1, 1, 5, 5)); }},
        {"open1000", [] { return TRAPPED(WindowOpen(1000, 1, 1, 5, 5)); }},
        {"selectneg", [] { return TRAPPED(WindowSelect(-1, UPDATE_NORMAL)); }},
        {"close251", [] { return TRAPPED(WindowClose(251)); }},
        {"close1000", [] { return TRAPPED(WindowClose(1000)); }},
        {"frame0", [] { return TRAPPED(WindowFrame(0, FRAME_SINGLE, SHADOW_NONE, 0x12345)); }},
        {"status10", [] {
             CInt16Matrix small(10);
             return TRAPPED(WindowStatus(1, &small));
         }},
        {"status23", [] {
             CInt32Matrix full(23);
             return TRAPPED(WindowStatus(1, &full));
         }},
    };
    for (const Case& c : cases) Log(c.name, c.statement());
    Log("windows", std::to_string(WindowGetStat(1)) + "," + std::to_string(WindowGetStat(2)));

    ON_ERROR_GOTO(trapped);
    STEP(40, nullptr, 4);
    WindowSelect(9, UPDATE_NORMAL);
    Log("onerror", "not reached");
    return;
trapped:
    Log("onerror", std::to_string(iERR) + "," + std::to_string(iERL));
    Log("mark", "end");
}

// The editor on window 1 once the test has seen the mark.
inline void EditAt(const char* mark, int n, CBStringMatrix& lines) {
    Log("mark", mark);
    WindowEdit(1, n, lines, EditAskOnQuit(0), EditWrap(0), EditCase(0), EDIT_INSERT);
}

// The editor on a 20-column window; the test presses Escape, which keeps the text as it was.
inline void Edit() {
    WindowOpen(1, 5, 3, 20, 8);
    WindowSelect(1, UPDATE_NORMAL);
    CBStringMatrix lines(10);
    lines = "old";
    if (kBase0) lines(0) = "zero";
    lines(1) = "one";
    lines(2) = "two";
    lines(3) = "three";
    lines(4) = "four";
    EditAt("edit1", 4, lines);
    Log("four", Lines(lines));
    if (kBase0) Log("zero", lines(0).c_str());

    // Long elements wrap into two lines each: more lines than the ten elements (BASE 0 edits
    // elements 1 to 10: 14 lines; BASE 1 the list's 1 to 9, elements 2 to 10: 12 lines).
    for (int i = 1; i <= 10; ++i) lines(i) = "line" + std::to_string(i);
    lines(1) = "aaaaaaaaaa bbbbbbbbbb";
    lines(2) = "cccccccccc dddddddddd";
    lines(3) = "eeeeeeeeee ffffffffff";
    lines(4) = "gggggggggg hhhhhhhhhh";
    EditAt("edit2", 10, lines);
    Log("grown", Lines(lines));
    // More lines than the array holds: the editor takes what there is.
    EditAt("edit3", 50, lines);
    Log("beyond", std::to_string(lines.Ubound(1)));
    Log("mark", "end");
}

// Standard output not a terminal: no window manager.
inline void Inactive() {
    int n = 5;
    WindowOpen(&n, 10, 5, 20, 6);
    CInt16 m = CInt16(6);
    WindowOpen(&m, 10, 5, 20, 6);
    Say("auto=%d,%d\r", n, int(m.v));
    WindowOpen(1, 10, 5, 20, 6);
    CInt32Matrix st(23);
    st = 5;
    int e = TRAPPED(WindowStatus(1, &st));
    Say("status=%s\r", e ? ("ERR " + std::to_string(e)).c_str() : Elements(st, 0, 23).c_str());
    Say("getstat=%d,%d\r", WindowGetStat(0), WindowGetStat(1));
    Say("select=%d\r", TRAPPED(WindowSelect(1, UPDATE_NORMAL)));
    STEP(50, nullptr, 5);
    WindowSelect(1, UPDATE_NORMAL);
    Say("not reached\r");
}

// On the remote terminal service: a window drawn there, then, once the test has told the
// service to drop the connection (the file /tmp/kitwin.go appears), a statement whose request
// finds it gone.
inline void Remote() {
    // The code that ended the program, for the test: the report went to the lost terminal.
    std::atexit([] { Log("code", Error.iCode); });
    int n = 0;
    WindowOpen(&n, 10, 5, 20, 6);
    WindowFrame(n, FRAME_DOUBLE, SHADOW_NONE, 0x47);
    WindowTitle(n, "Remote", TITLE_TOP, ALIGN_CENTRE, 0x34);
    WindowSelect(n, UPDATE_NORMAL);
    Say("Served");
    TermRefresh();
    Log("open", n);
    Log("getstat", WindowGetStat(n));
    Log("mark", "drawn");
    for (;;) {
        if (std::FILE* f = std::fopen("/tmp/kitwin.go", "r")) {
            std::fclose(f);
            break;
        }
        ::poll(nullptr, 0, 50);
    }
    STEP(70, nullptr, 7);
    WindowSelect(n, UPDATE_NORMAL);
    Log("after", "not reached");
}

inline void Fatal() {
    STEP(60, nullptr, 6);
    WindowSelect(7, UPDATE_NORMAL);
    Say("not reached\r");
}

inline void vMAIN() {
    KIT_PROC("main");
    std::string what = Arg(1);
    if (what == "DRAW") Draw();
    else if (what == "ERRORS") Errors();
    else if (what == "EDIT") Edit();
    else if (what == "INACTIVE") Inactive();
    else if (what == "FATAL") Fatal();
    else if (what == "REMOTE") Remote();
    KIT_RETURN();
}

}  // namespace winkit

KIT_MAIN(.source = "windows.b", .curses = true, .mainProc = winkit::vMAIN)
