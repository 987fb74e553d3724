/*
 * Interprets a window's output one byte at a time, either writing it as a character or acting on
 * it as a control code. t_CodePut looks first at a pending escape, then at Term.bMMode, then at
 * the window's iOutState. In the normal state, control bytes go through the caller's tables to
 * handlers such as the cd functions here, which move the cursor or set the flag or state that
 * decides how the next byte is read.
 */
#include "wman/codes.h"

#include "wman/term.h"

namespace ovrin {

namespace {

// The colours of a colour sequence received so far. They belong to the process, not to the
// window: a sequence begun on one window and ended on another colours the second.
int iSeqNormFg = 0;
int iSeqNormBg = 0;
int iSeqRevFg = 0;

enum : int {
    OUT_NORMAL = 0,
    OUT_DCA_COL = 1,
    OUT_DCA_ROW = 2,
    OUT_NORM_FG = 3,
    OUT_NORM_BG = 4,
    OUT_REV_FG = 5,
    OUT_REV_BG = 6,
};

// The index comes from pointer subtraction, so w must point into WinMngr.aWin.
int number(const Window* w) { return int(w - WinMngr.aWin); }

}  // namespace

namespace {
void moveTo(Window* w, int row, int col) { TermMove(number(w), row, col); }
}  // namespace

void cdHome(Window* w) { moveTo(w, 0, 0); }
void cdRight(Window* w) {
    if (w->iCurCol < w->iWidth - 1) moveTo(w, w->iCurRow, w->iCurCol + 1);
}
void cdLeft(Window* w) {
    if (w->iCurCol > 0) moveTo(w, w->iCurRow, w->iCurCol - 1);
}
void cdTab(Window* w) {
    // Rounds up to the next multiple of 8: column 5 gives 8, and column 8 gives 16.
    int col = (w->iCurCol + 8) / 8 * 8;
    if (col >= w->iWidth) col = w->iWidth - 1;
    moveTo(w, w->iCurRow, col);
}
void cdDown(Window* w) {
    if (w->iCurRow < w->iHeight - 1) moveTo(w, w->iCurRow + 1, w->iCurCol);
}
void cdUp(Window* w) {
    if (w->iCurRow > 0) moveTo(w, w->iCurRow - 1, w->iCurCol);
}
void cdBol(Window* w) { moveTo(w, w->iCurRow, 0); }
void cdDca(Window* w) { w->iOutState = OUT_DCA_COL; }
void cdEsc(Window* w) { w->bEscPending = true; }
void cdMon(Window*) { Term.bMMode = true; }
void cdMoff(Window*) { Term.bMMode = false; }
void cdKoff(Window*) { TermSetCursor(Term.iWindow, CURSOR_OFF); }
void cdKon(Window*) { TermSetCursor(Term.iWindow, CURSOR_NORMAL); }

// lc needs 32 entries and hc six, for bytes 128 to 133; a null entry makes its code do nothing.
int t_CodePut(Window* w, int b, CodePrim const* lc, CodePrim const* hc) {
    b &= 255;
    if (w->bEscPending) {
        if (b == 127) {
            w->bEscPending = false;
            w->iOutState = OUT_NORM_FG;
        } else {
            // The flag stays up during the write: it is what makes the byte a code-page 850 glyph.
            TermWaddch(number(w), b);
            w->bEscPending = false;
        }
        return 0;
    }
    // The flag is in Term, so it affects output to every window until a 129 arrives.
    if (Term.bMMode) {
        if (b == 129)
            Term.bMMode = false;
        else
            TermWaddch(number(w), b);
        return 0;
    }
    switch (w->iOutState) {
        case OUT_NORMAL:
            if (b < 32) {
                if (lc[b]) lc[b](w);
            } else if (b >= 128 && b <= 133) {
                if (hc[b - 128]) hc[b - 128](w);
            } else {
                TermWaddch(number(w), b);
            }
            break;
        case OUT_DCA_COL:
            // The column comes before the row, each offset by 32: byte 42 means column 10.
            w->iDcaCol = int16_t(b - 32);
            w->iOutState = OUT_DCA_ROW;
            break;
        case OUT_DCA_ROW: {
            int row = b - 32;
            int col = w->iDcaCol;
            w->iOutState = OUT_NORMAL;
            // An address outside the window is dropped and the cursor stays put.
            if (col >= 0 && col < w->iWidth && row >= 0 && row < w->iHeight) TermMove(number(w), row, col);
            break;
        }
        case OUT_NORM_FG:
            // Digits work as colours because 48 is a multiple of 8: '3' is 51, giving 3.
            iSeqNormFg = b % 8;
            w->iOutState = OUT_NORM_BG;
            break;
        case OUT_NORM_BG:
            iSeqNormBg = b % 8;
            w->iOutState = OUT_REV_FG;
            break;
        case OUT_REV_FG:
            iSeqRevFg = b % 8;
            w->iOutState = OUT_REV_BG;
            break;
        case OUT_REV_BG:
            w->iOutState = OUT_NORMAL;
            TermColor(number(w), iSeqNormFg, iSeqNormBg, iSeqRevFg, b % 8);
            break;
        default:
            break;
    }
    return 0;
}

}  // namespace ovrin
