// Typed-ahead input for the commands a script runs (the keyboard stack), and line input into
// variables from the stack or the keyboard.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/charset.h"
#include "base/scr.h"
#include "exec/exec.h"
#include "platform/ovc/ovc.h"
#include "wman/stack.h"
#include "wman/term.h"
#include "wman/window.h"

namespace ovexec {

using namespace ovrin;

namespace {

enum { READ_BUFFER = 4096 };

enum Key {
    KEY_LEFT = 8,
    KEY_CTRL_X = 24,
    KEY_DC = 26,
    KEY_BACKSPACE = 127,
};

void dropRest(Parser* p) { p->pPos = strend(p->pPos); }

// The line being typed and where its next character goes on the screen.
struct Typed {
    int window;
    int width;
    int startRow, startCol;
    int row, col;
    char* text;
    size_t length = 0;

    void put(char c) {
        text[length++] = c;
        TermMvwaddch(window, row, col, static_cast<unsigned char>(c));
        if (++col >= width) {
            col = 0;
            ++row;
        }
    }
    void erase() {
        if (length == 0) return;
        --length;
        if (col == 0) {
            col = width - 1;
            --row;
        } else {
            --col;
        }
        TermMvwaddch(window, row, col, ' ');
        TermMove(window, row, col);
    }
};

// The line being typed, while its keys are waited for.
Typed* pTyped = nullptr;

// After a stop and continue the shell has written where the line was: the prompt and what was
// typed so far are written again from where the cursor now stands, on a line of their own.
void typeAgain() {
    if (!pTyped) return;
    Typed& t = *pTyped;
    const Window& w = WinMngr.aWin[t.window];
    if (w.iCurCol != 0) TermPut(13);
    TermWrite(Ovrin->sPrompt.c_str(), Ovrin->sPrompt.length());
    t.startRow = t.row = w.iCurRow;
    t.startCol = t.col = w.iCurCol;
    const size_t typed = t.length;
    t.length = 0;
    while (t.length < typed) t.put(t.text[t.length]);
    TermUpdate(t.window);
}

class TypedAgain {
public:
    explicit TypedAgain(Typed* t) : was_(t_OnContinued), wasTyped_(pTyped) {
        pTyped = t;
        t_OnContinued = typeAgain;
    }
    ~TypedAgain() {
        t_OnContinued = was_;
        pTyped = wasTyped_;
    }
    TypedAgain(TypedAgain const&) = delete;
    TypedAgain& operator=(TypedAgain const&) = delete;

private:
    void (*was_)();
    Typed* wasTyped_;
};

char applyCase(int code) {
    switch (Ovrin->cCase) {
        case 'U':
            return char(t_toupper(code));
        case 'L':
            if (t_islower(code)) return char(t_toupper(code));
            if (t_isupper(code)) return char(t_tolower(code));
            return char(code);
        default:
            return char(code);
    }
}

// A SIGTERM that comes while a line is typed: the wait for keys gives up, and the script ends
// there, the terminal given back, with no further line run. Caught only while the keys are
// waited for; one the interpreter was started to ignore stays ignored.
volatile sig_atomic_t s_iReadStop = 0;

void noteReadStop(int sig) { s_iReadStop = sig; }

bool readStopNoted() { return s_iReadStop != 0; }

class ReadCatch {
public:
    ReadCatch() {
        struct sigaction sa {};
        sa.sa_handler = noteReadStop;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND;  // a second SIGTERM ends the interpreter whatever happens
        if (::sigaction(SIGTERM, nullptr, &before_) == 0 && before_.sa_handler != SIG_IGN)
            caught_ = ::sigaction(SIGTERM, &sa, nullptr) == 0;
        was_ = t_StopKeyWait;
        t_StopKeyWait = readStopNoted;
    }
    ~ReadCatch() {
        t_StopKeyWait = was_;
        if (caught_ && !readStopNoted()) ::sigaction(SIGTERM, &before_, nullptr);
    }
    ReadCatch(ReadCatch const&) = delete;
    ReadCatch& operator=(ReadCatch const&) = delete;

private:
    struct sigaction before_ {};
    bool caught_ = false;
    bool (*was_)() = nullptr;
};

}  // namespace

void Read(char* buffer, size_t size, int autocr) {
    if (!buffer || size == 0) return;
    // The prompt and whatever came before it are out before the keys are waited for.
    TermFlushDeferred(false);
    Window* w = TermGetWin();
    const int window = w->iState == 2 && w->iUpdate == UPDATE_NORMAL ? TermGetActive() : int(WIN_STDSCR);
    buffer[0] = '\0';
    const wCURSOR_TYPE old = TermSetCursor(window, CURSOR_NORMAL);
    CBString line;
    if (t_StackReady(true)) {
        bool eol = false;
        line = t_StackRead(autocr, &eol, true);
        if (t_bStackShow) TermWrite(line.c_str(), line.length());
    } else {
        // The line never holds more than the buffer can take.
        Typed t{window, w->iWidth > 0 ? w->iWidth : 80, w->iCurRow, w->iCurCol, w->iCurRow, w->iCurCol, buffer};
        const bool caseApplies = ::isatty(0) == 1;
        bool byKey = false;
        TypedAgain again(&t);
        for (;;) {
            const int code = TermConvIn(TermGetUnicode());
            if (code == KEY_DC || code == 0) {
                // 0 is a character the program's set cannot show: stored, it would end the line.
            } else if (code == KEY_BACKSPACE) {
                t.erase();
            } else if (code == KEY_LEFT && t.length > 0) {
                t.erase();
            } else if (code == KEY_CTRL_X && t.length > 0) {
                while (t.length > 0) t.erase();
                t.row = t.startRow;
                t.col = t.startCol;
                TermMove(window, t.row, t.col);
            } else if (code < 32) {
                byKey = true;
                break;
            } else if (t.length < size - 1) {
                t.put(caseApplies ? applyCase(code) : char(code));
                if (autocr > 0 && t.length == size_t(autocr)) {
                    TermUpdate(window);
                    break;
                }
            }
            TermUpdate(window);
        }
        line = CBString(buffer, int(t.length));
        if (byKey) TermPut(13);
    }
    TermSetCursor(window, old);
    TermUpdate(window);
    const size_t n = size_t(line.length()) < size - 1 ? size_t(line.length()) : size - 1;
    std::memcpy(buffer, line.data(), n);
    buffer[n] = '\0';
}

void ParseStack(Parser* p) {
    CBString text;
    GetNextToken(p);
    for (;;) {
        if (p->ttToken == TokenEol) {
            text += '\n';
            break;
        }
        if (p->ttToken == TokenBackslash) break;
        if (!text.empty()) text += ' ';
        Const c;
        Evaluate(p, &c, false);
        switch (c.type) {
            case ConstInteger:
                text.formata("%d", int(c.iValue));
                break;
            case ConstDouble:
                text.formata("%.14g", c.dValue);
                break;
            case ConstString:
                text += c.sValue;
                break;
            default:
                text = "";
                break;
        }
    }
    dropRest(p);
    t_StackWrite(text);
    if (p->bTrace && t_bStackShow) TermPrintf("<stack \"%s\">\r", text.c_str());
}

void ParseBegstack(Parser* p) {
    dropRest(p);
    while (char* line = GetLine(p, szLine, sizeof szLine)) {
        if (FirstWordIs(line, "&END")) break;
        t_StackWrite(line);
        t_StackWrite("\n");
    }
}

void ParseRead(Parser* p) {
    static char buffer[READ_BUFFER];
    for (;;) {
        GetNextToken(p);
        if (p->ttToken != TokenVar) break;
        Var* v = GetVar(p, p->sToken);
        TermWrite(Ovrin->sPrompt.c_str(), Ovrin->sPrompt.length());
        t_StackSave();
        t_StackLoad();
        {
            ReadCatch caught;
            Read(buffer, sizeof buffer, p->iAutoCR);
        }
        if (readStopNoted()) {
            TermFlushDeferred(false);
            TermPrintf("\rEnded by SIGTERM while the line for %s was read: the rest of the script not run, in %s, line %d.\r",
                       p->sToken.c_str(), szScript, int(p->uiLine));
            TermFlushDeferred(false);
            std::exit(128 + SIGTERM);
        }
        v->value.type = ConstString;
        v->value.sValue = buffer;
    }
    dropRest(p);
}

}  // namespace ovexec
