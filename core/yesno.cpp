#include "core/yesno.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "base/charset.h"
#include "core/drivers/console.h"
#include "core/drivers/printer.h"
#include "core/filemngr.h"
#include "core/sysquery.h"
#include "wman/stack.h"
#include "wman/term.h"
#include "wman/window.h"

namespace ovrin {

namespace {

// The yes, no, all and go letters, upper case.
char aLetters[5] = {'Y', 'N', 'A', 'G', 0};
char aCursor[4] = {};

constexpr int kPollMs = 100;

enum Choices { YES_NO, YES_NO_ALL, YES_NO_ALL_GO };

int prompt(Choices choices) {
    for (;;) {
        int code = TermConvIn(TermGetUnicode());
        // No terminal input, or none left: nobody can answer.
        if (code == -1 || TermInputEnded()) return -1;
        int key = t_toupper(code);
        if (key == static_cast<unsigned char>(aLetters[0])) {
            TermPut(key);
            return 1;
        }
        if (code == 13 || key == static_cast<unsigned char>(aLetters[1])) {
            TermPut(key);
            return 0;
        }
        if (choices != YES_NO && key == static_cast<unsigned char>(aLetters[2])) {
            TermPut(key);
            return -2;
        }
        if (choices == YES_NO_ALL_GO && key == static_cast<unsigned char>(aLetters[3])) {
            TermPut(key);
            return -3;
        }
        if (code == 27) return -1;
    }
}

// Waits for a control key, a blank or Return and gives it; printable keys are dropped. -1 when the
// terminal input ends. Blocks in poll between the checks instead of spinning.
int waitKey() {
    CConsole* con = FileMngr ? FileMngr->pConsole : nullptr;
    if (!con) return -1;
    for (;;) {
        if (TermInputEnded()) return -1;
        if (!con->ConReady()) {
            if (!t_ConWait(kPollMs)) return -1;
            continue;
        }
        if (t_StackReady(true)) {
            char c = t_StackPeek();
            if (c <= 32) {
                t_StackGet();
                return int(TermConvOut(c));
            }
            // Typed-ahead text stays for the program; the keyboard can still end the pause.
            if (!con->ConKbdReady()) {
                if (!t_ConWait(kPollMs)) return -1;
                continue;
            }
        }
        if (con->ConKbdReady()) {
            // A key pushed back for the pause (the remote terminal's) is read before the keyboard.
            int key =
                con->ConQueueReady() > 0 ? TermConvIn(unsigned(con->ConGetFromQueue())) : TermConvIn(TermGetUnicode());
            if (key <= 32) return key;
        }
    }
}

// The mark at row 0-based of the window, the wait, and the mark removed.
int markedWait(int window, int row) {
    TermMvwaddch(window, row, 0, '^');
    TermMove(window, row, 0);
    wCURSOR_TYPE old = TermSetCursor(window, CURSOR_NORMAL);
    TermUpdate(window);
    if (Term.iEmulator == TERM_REMOTE) {
        // A key the service already has ends the pause without a round of readiness questions.
        unsigned int unit = RTermGetch(1);
        CConsole* con = FileMngr ? FileMngr->pConsole : nullptr;
        if (unit != KEY_NONE && con) con->ConUngetW(unit);
    }
    int key = waitKey();
    TermMvwaddch(window, row, 0, ' ');
    TermMove(window, row, 0);
    TermSetCursor(window, old);
    TermUpdate(window);
    return key;
}

int printerNumber(int device) {
    if (device >= 28 && device <= 31) return device - 27;
    if (device >= 52 && device <= 63) return device - 47;
    if (device >= 68 && device <= 115) return device - 51;
    return 0;
}

bool terminal(int device) { return device == 26 || device == 27; }

// The printer's description; false when it has none.
bool describe(int printer, const char* format, CFileInfo& info) {
    if (!FileMngr || !FileMngr->pPrinter) return false;
    char name[16];
    std::snprintf(name, sizeof name, format, printer);
    try {
        return FileMngr->pPrinter->Info(info, CBString(name)) == 0;
    } catch (int) {
        return false;
    }
}

}  // namespace

void load_yn() {
    static const char* const names[4] = {"b_yes", "b_no", "b_all", "b_go"};
    static const char defaults[4] = {'Y', 'N', 'A', 'G'};
    for (int i = 0; i < 4; ++i) {
        aLetters[i] = defaults[i];
        const char* v = std::getenv(names[i]);
        if (!v || !*v) continue;
        // The settings hold a digit and the word ("1YES"): the letter follows the digit.
        char c = std::isdigit(static_cast<unsigned char>(v[0])) ? v[1] : v[0];
        if (c) aLetters[i] = char(t_toupper(static_cast<unsigned char>(c)));
    }
}

int yesno() { return prompt(YES_NO); }
int _yesno() { return prompt(YES_NO_ALL_GO); }
int yesnoall() { return prompt(YES_NO_ALL); }

int pagewait() {
    if ((Term.iNoOvwm & 2) || ::isatty(0) != 1) return 0;
    Term.iWindow = wGetWin();
    switch (Term.iEmulator) {
        case TERM_PLAIN: {
            std::fputws(L"\r^\r", stdout);
            std::fflush(stdout);
            WinMngr.aWin[WIN_MAIN].iCurCol = 0;
            int key = waitKey();
            std::fputwc(L'\b', stdout);
            std::fflush(stdout);
            WinMngr.aWin[WIN_MAIN].iCurCol = 0;
            return key;
        }
        case TERM_TERMINFO:
            return markedWait(Term.iWindow, Term.iLines - 1);
        case TERM_CURSES:
        case TERM_REMOTE: {
            Window& w = WinMngr.aWin[Term.iWindow];
            if (Term.iEmulator == TERM_CURSES) Term.pCursesWin = w.pTextWin;
            if (w.iState == 2 && w.iUpdate == UPDATE_NORMAL) return markedWait(Term.iWindow, w.iHeight - 1);
            return waitKey();
        }
        default:
            return 0;
    }
}

int getpl(int device) {
    if (terminal(device)) return TermPage(TermGetActive());
    int printer = printerNumber(device);
    CFileInfo info;
    return printer && describe(printer, "prt%d", info) ? info.iPageLen : 0;
}

int getll(int device) {
    if (terminal(device)) return TermLine(TermGetActive());
    int printer = printerNumber(device);
    CFileInfo info;
    return printer && describe(printer, "prt%d", info) ? info.iLineLen : 0;
}

int getclass(int device) {
    if (terminal(device)) return ::isatty(1) == 1 ? TermClass(getlang()) : -1;
    int printer = printerNumber(device);
    if (!printer) return -1;
    CFileInfo info;
    describe(printer, "PRT%d", info);
    return info.iClass;
}

char* atstr(int column, int row) {
    aCursor[0] = 16;
    aCursor[1] = char(column + 31);
    aCursor[2] = char(row + 31);
    aCursor[3] = 0;
    return aCursor;
}

}  // namespace ovrin
