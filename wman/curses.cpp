#include "wman/curses.h"

#include <curses.h>
#include <panel.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <cwchar>
#include <string>

#include "base/charset.h"
#include "base/scr.h"
#include "wman/codes.h"
#include "wman/mouse.h"
#include "wman/term.h"
#include "wman/terminfo.h"
#include "wman/window.h"

namespace ovrin {

namespace {

// The screen made by newterm; null while curses is not running.
SCREEN* screen = nullptr;

// Curses colour numbers of the window colours (black, blue, green, cyan, red, magenta, brown,
// white).
constexpr int kCursesColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool envSet(const char* name) {
    const char* v = std::getenv(name);
    return v && std::strtol(v, nullptr, 10) != 0;
}

// The remote service took the screen: its records stand in for the local window table.
bool remoteScreen(bool connected) {
    Term.iEmulator = TERM_REMOTE;
    Term.iInput = Term.bStdoutTty ? TERM_REMOTE : TERM_NONE;
    TermCharSet(scr.iCharSet);
    Term.pWindows = t_wInit(TERM_REMOTE);
    if (connected) RTermGetSize(0, &Term.iCols, &Term.iLines);
    ::setenv("ovwm", "1", 1);
    return true;
}

// Every pair of the eight colours: pair 8f + b + 1 shows f on b.
void setUpColours() {
    Term.bColors = false;
    for (uint16_t& e : Term.aPairs) e = 0;
    if (!has_colors() || COLOR_PAIRS <= 63) return;
    Term.bColors = true;
    use_default_colors();
    assume_default_colors(7, 0);
    for (int f = 0; f < 8; ++f)
        for (int b = 0; b < 8; ++b) {
            int n = 8 * f + b + 1;
            // A terminal with exactly 64 pairs has no pair 64: it gets no entry, so nothing
            // asks for a pair the terminal never set up.
            if (init_pair(short(n), short(f), short(b)) == OK) Term.aPairs[n] = uint16_t((b << 4) | f);
        }
}

// Glyphs of one frame style: corners top-left, top-right, bottom-right, bottom-left, then the
// horizontal and the vertical line, as bytes of the system's own set.
struct FrameGlyphs {
    unsigned char tl, tr, br, bl, h, v;
};
constexpr FrameGlyphs kDouble = {175, 176, 177, 178, 184, 185};
constexpr FrameGlyphs kRaised = {160, 161, 162, 163, 169, 170};

// The terminal's own line character for a frame glyph of the system's set: its corner or line,
// single whatever the style.
const cchar_t* terminalLine(unsigned char code) {
    switch (code) {
        case 160: case 171: case 175: return WACS_ULCORNER;
        case 161: case 172: case 176: return WACS_URCORNER;
        case 162: case 173: case 177: return WACS_LRCORNER;
        case 163: case 174: case 178: return WACS_LLCORNER;
        case 169: case 184: return WACS_HLINE;
        case 170: case 185: return WACS_VLINE;
        default: return nullptr;
    }
}

bool localeWrites(wchar_t wc) {
    char mb[MB_LEN_MAX];
    std::mbstate_t state{};
    return std::wcrtomb(mb, wc, &state) != size_t(-1);
}

cchar_t cell(unsigned char code, attr_t attrs, short pair) {
    wchar_t text[CCHARW_MAX + 1] = {wchar_t(t_awcOvrin[code]), 0};
    cchar_t c;
    // A locale that cannot write the glyph (no UTF-8) would leave the frame blank: the terminal's
    // line characters (its alternate set, or what curses puts in their place) draw it instead.
    const cchar_t* line = localeWrites(text[0]) ? nullptr : terminalLine(code);
    attr_t lineAttrs = 0;
    short linePair = 0;
    if (!line || getcchar(line, text, &lineAttrs, &linePair, nullptr) != OK) {
        text[0] = wchar_t(t_awcOvrin[code]);
        text[1] = 0;
        lineAttrs = 0;
    }
    setcchar(&c, text, attrs | lineAttrs, pair, nullptr);
    return c;
}

short pairOf(int fg, int bg) { return short(PAIR_NUMBER(TermColorPair(0, fg, bg))); }

void leftTop(WINDOW* win, int h, int w, const FrameGlyphs& g, attr_t attrs, short pair) {
    cchar_t c = cell(g.tl, attrs, pair);
    mvwadd_wch(win, 0, 0, &c);
    c = cell(g.h, attrs, pair);
    if (w > 2) mvwhline_set(win, 0, 1, &c, w - 2);
    c = cell(g.bl, attrs, pair);
    mvwadd_wch(win, h - 1, 0, &c);
    c = cell(g.v, attrs, pair);
    if (h > 2) mvwvline_set(win, 1, 0, &c, h - 2);
}

void rightBottom(WINDOW* win, int h, int w, const FrameGlyphs& g, attr_t attrs, short pair) {
    cchar_t c = cell(g.tr, attrs, pair);
    mvwadd_wch(win, 0, w - 1, &c);
    // The bottom-right cell is the window's last: curses stores the glyph and then refuses to
    // move the cursor beyond it, which is no failure here.
    c = cell(g.br, attrs, pair);
    mvwadd_wch(win, h - 1, w - 1, &c);
    c = cell(g.h, attrs, pair);
    if (w > 2) mvwhline_set(win, h - 1, 1, &c, w - 2);
    c = cell(g.v, attrs, pair);
    if (h > 2) mvwvline_set(win, 1, w - 1, &c, h - 2);
}

// Terminals send the cursor keys, Home and End in two forms, ESC [ x and ESC O x, and which one
// depends on a mode the program switches on as it starts: keys typed before the switch, or by a
// terminal that ignores it, come in the other form, which curses alone would read as Escape and
// two characters. Both are the same key, as on the terminfo reader.
void bothForms() {
    for (int code : {KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT, KEY_HOME, KEY_END}) {
        std::string other[4];
        int n = 0;
        for (int i = 0; n < 4; ++i) {
            char* s = keybound(code, i);
            if (!s) break;
            if (std::strlen(s) == 3 && s[0] == '\033' && (s[1] == '[' || s[1] == 'O')) {
                other[n] = s;
                other[n++][1] = s[1] == '[' ? 'O' : '[';
            }
            std::free(s);
        }
        for (int i = 0; i < n; ++i)
            if (key_defined(other[i].c_str()) == 0) define_key(other[i].c_str(), code);
    }
}

// Set when the last start found a terminal description without cursor addressing.
bool sNoCursor = false;

// The local screen: curses with its modes and colours, the status line and the main screen.
// False when curses cannot start on this terminal.
bool startScreen(int input) {
    sNoCursor = false;
    // newterm, unlike initscr, answers an unknown terminal with null instead of ending the
    // program: the caller then falls back as for a terminal without description.
    std::fflush(stdout);
    t_TiRelease();
    struct termios before;
    const bool typed = input == TERM_CURSES && ::isatty(0) == 1 && ::tcgetattr(0, &before) == 0;
    SCREEN* s = newterm(nullptr, stdout, stdin);
    if (!s) return false;
    SCREEN* previous = set_term(s);
    // A terminal that cannot put the cursor where it is wanted (TERM=dumb) would get a screen
    // that is never drawn, and a program waiting for keys on a blank one.
    char* cup = tigetstr(const_cast<char*>("cup"));
    if (!cup || cup == reinterpret_cast<char*>(-1)) {
        endwin();
        if (previous) set_term(previous);
        delscreen(s);
        sNoCursor = true;
        return false;
    }
    screen = s;
    Term.iEmulator = TERM_CURSES;
    Term.iInput = input;
    Term.pWindows = t_wInit(TERM_CURSES);
    start_color();
    cbreak();
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    bothForms();
    // Curses waits a whole second after an Escape for the rest of a sequence; users leave menus
    // and fields with Escape.
    set_escdelay(t_kKeySequenceGapMs);
    idlok(stdscr, TRUE);
    idcok(stdscr, TRUE);
    _mousemask(0, nullptr);
    setUpColours();
    // Until a screen has once come back from endwin, curses hands its output to the terminal at
    // every cursor move: one update arrives in as many writes as it has moves, and a slow link
    // shows the lines coming one by one. One round trip now, before anything is drawn, makes
    // every later update leave in one write.
    endwin();
    doupdate();
    // Keys typed while the terminal was still in its line mode are read as typed.
    if (typed) t_NcNoteLineModeKeys(before);
    int lines = getmaxy(stdscr);
    int cols = getmaxx(stdscr);
    Term.iLines = lines;
    Term.iCols = cols;
    wOpen(WIN_STATUS, 1, lines, cols, 1);
    wSelect(WIN_STATUS, UPDATE_NORMAL);
    wOpen(WIN_MAIN, 1, 1, cols, lines - 1);
    wSelect(WIN_MAIN, UPDATE_NORMAL);
    Term.iWindow = wGetWin();
    Term.pCursesWin = WinMngr.aWin[Term.iWindow].pTextWin;
    if (Term.pCursesWin) scrollok(Term.pCursesWin, FALSE);
    return true;
}

// The terminal's present size; false when it tells none.
bool terminalSize(int* lines, int* cols) {
    struct winsize ws = {};
    if (::ioctl(fileno(stdout), TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
    *lines = ws.ws_row;
    *cols = ws.ws_col;
    return true;
}

// Gives the local screen back: every window closed, the terminal's modes as they were.
void stopScreen() {
    wFinish();
    t_wDestroy(WIN_MAIN);
    t_wDestroy(WIN_STATUS);
    t_wEnd();
    Term.pCursesWin = nullptr;
    refresh();
    _mousemask(0, nullptr);
    endwin();
    // The screen itself stays with curses (delscreen would leave the panel library's own panel
    // on it behind); a later start-up makes a new one.
    screen = nullptr;
}

}  // namespace

namespace {
// Why the last curses request found no screen, for the messages of the operations it leaves
// without windows.
std::string sNoScreen;
}  // namespace

const char* TermNoScreenReason() { return sNoScreen.c_str(); }

bool t_CursesOpen() {
    sNoScreen.clear();
    std::signal(SIGQUIT, SIG_IGN);
    std::signal(SIGINT, SIG_IGN);
    if (envSet("b_panelhub") && envSet("b_ovwm")) {
        if (RTermIsScreenOpen()) {
            // A parent holds the remote session: drawing a screen of our own beside it would
            // mix two programs on one terminal.
            if (RTermAttach() != 0) throw int(WE_REMOTE);
            return remoteScreen(false);
        }
        if (RTermConnect() == 0) return remoteScreen(true);
        // A service that refused the session keeps no connection of ours.
        if (RTermIsSessionLeader()) {
            RTermDisconnect();
            ::unsetenv("__ovwmsocket__");
        }
    }

    if (!startScreen(Term.bStdoutTty ? TERM_CURSES : TERM_NONE)) {
        // Curses starts on any terminal its description names: what failed is the description
        // of the terminal type, which the user can set right.
        const char* type = std::getenv("TERM");
        if (!type || !*type) sNoScreen = "TERM is not set";
        else if (sNoCursor) sNoScreen = "TERM=" + std::string(type) + ": the terminal cannot address the cursor";
        else sNoScreen = "TERM=" + std::string(type) + ": no usable terminfo entry";
        return false;
    }
    ::setenv("ovwm", "1", 1);
    return true;
}

void t_CursesExit() {
    if (!screen) return;
    stopScreen();
}

bool t_CursesSizeChanged() {
    int lines = 0, cols = 0;
    return screen && terminalSize(&lines, &cols) && (lines != LINES || cols != COLS);
}

void t_CursesRepaint() {
    if (!screen) return;
    int lines = 0, cols = 0;
    // Curses learns a new size at its next key read; a program that waited for the window to
    // grow draws at once.
    if (terminalSize(&lines, &cols) && (lines != LINES || cols != COLS)) resize_term(lines, cols);
    Term.iLines = LINES;
    Term.iCols = COLS;
    // What a smaller window cut off is still in the windows: all of it is drawn again.
    clearok(curscr, TRUE);
    update_panels();
    doupdate();
}

void PanelhubInit() { Term = CTerminal(); }

int PanelhubOpen() {
    if (Term.bScreenOpen) return 0;
    // curses puts its own clean-up on the interrupt and termination signals when they are at
    // their defaults; the service owns its signals, so they are put back as they were.
    struct sigaction intr = {}, term = {};
    ::sigaction(SIGINT, nullptr, &intr);
    ::sigaction(SIGTERM, nullptr, &term);
    bool started = startScreen(TERM_CURSES);
    ::sigaction(SIGINT, &intr, nullptr);
    ::sigaction(SIGTERM, &term, nullptr);
    if (!started) return -1;
    Term.iInput = TERM_CURSES;
    Term.bScreenOpen = true;
    Term.bMMode = false;
    return 0;
}

int PanelhubClose() {
    if (Term.bScreenOpen && screen) stopScreen();
    Term.bScreenOpen = false;
    return 0;
}

void t_CursesSuspend() {
    if (!screen) return;
    endwin();
}

void t_CursesRestart() {
    if (!screen) return;
    // Keys typed after the child, in the line mode it left, are read as typed.
    struct termios before;
    const bool typed = Term.iInput == TERM_CURSES && ::isatty(0) == 1 && ::tcgetattr(0, &before) == 0;
    reset_prog_mode();
    update_panels();
    doupdate();
    if (typed) t_NcNoteLineModeKeys(before);
}

int TermColorPair(int, int fg, int bg) {
    // Whether the foreground or the background is compared first changes nothing: the first
    // pair holding both wins.
    uint16_t want = uint16_t((kCursesColour[bg & 7] << 4) | kCursesColour[fg & 7]);
    for (int n = 0; n <= 64; ++n)
        if (Term.aPairs[n] == want) return int(COLOR_PAIR(n));
    return int(COLOR_PAIR(0));
}

void t_Box(_win_st* window, int h, int w, int type, int fg, int bg) {
    if (!window || h < 2 || w < 2) return;
    switch (type) {
        case FRAME_SINGLE:
            box(window, ACS_VLINE, ACS_HLINE);
            break;
        case FRAME_DOUBLE: {
            short pair = pairOf(fg, bg);
            leftTop(window, h, w, kDouble, A_BOLD, pair);
            rightBottom(window, h, w, kDouble, A_BOLD, pair);
            break;
        }
        case FRAME_RAISED:
            leftTop(window, h, w, kRaised, A_BOLD, pairOf(bg, bg));
            rightBottom(window, h, w, kRaised, A_NORMAL, pairOf(wBLACK, bg));
            break;
        case FRAME_SUNKEN:
            leftTop(window, h, w, kRaised, A_NORMAL, pairOf(wBLACK, bg));
            rightBottom(window, h, w, kRaised, A_BOLD, pairOf(bg, bg));
            break;
        default:
            break;
    }
}

}  // namespace ovrin
