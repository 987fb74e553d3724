// The mouse on the local curses screen; with the remote terminal every call goes to the service.
#include "wman/mouse.h"

#include <curses.h>

#include <ctime>

#include "wman/term.h"
#include "wman/window.h"

namespace ovrin {

namespace {

// The last event fetched; after a fetch it is also the previous one of the next.
MEVENT lastEvent = {};
wMOUSE_BUTTON lastWord = 0;
bytecntl control = {};

bool remote() { return Term.iEmulator == TERM_REMOTE; }

struct Button {
    mmask_t pressed, released, clicked, doubled;
    wMOUSE_BUTTON wPressed, wClicked, wDoubled, wDragged;
};

constexpr Button kButtons[3] = {
    {BUTTON1_PRESSED, BUTTON1_RELEASED, BUTTON1_CLICKED, BUTTON1_DOUBLE_CLICKED, MOUSE_LEFT_PRESSED, MOUSE_LEFT_CLICKED,
     MOUSE_LEFT_DOUBLE, MOUSE_LEFT_DRAGGED},
    {BUTTON2_PRESSED, BUTTON2_RELEASED, BUTTON2_CLICKED, BUTTON2_DOUBLE_CLICKED, MOUSE_MIDDLE_PRESSED,
     MOUSE_MIDDLE_CLICKED, MOUSE_MIDDLE_DOUBLE, MOUSE_MIDDLE_DRAGGED},
    {BUTTON3_PRESSED, BUTTON3_RELEASED, BUTTON3_CLICKED, BUTTON3_DOUBLE_CLICKED, MOUSE_RIGHT_PRESSED,
     MOUSE_RIGHT_CLICKED, MOUSE_RIGHT_DOUBLE, MOUSE_RIGHT_DRAGGED},
};

// Where (row, col on the screen) falls on window w: its frame part, or -1 for no hit.
int hitPart(const Window& w, int row, int col) {
    if (w.iState == 0 || !w.pTextWin) return -1;
    if (wenclose(w.pTextWin, row, col)) return MOUSE_TEXT;
    if (w.iFrame == FRAME_NONE || !w.pFrameWin || !wenclose(w.pFrameWin, row, col)) return -1;
    if (!wmouse_trafo(w.pFrameWin, &row, &col, false)) return -1;
    int right = w.iWidth + 1, bottom = w.iHeight + 1;
    if (row == 0) return col == 0 ? MOUSE_TOP_LEFT : col == right ? MOUSE_TOP_RIGHT : MOUSE_TOP;
    if (row == bottom) return col == 0 ? MOUSE_BOTTOM_LEFT : col == right ? MOUSE_BOTTOM_RIGHT : MOUSE_BOTTOM;
    if (col == 0) return MOUSE_LEFT;
    if (col == right) return MOUSE_RIGHT;
    return -1;
}

int hitWindow(int id, wMOUSE_FRAME* frame) {
    if (id < 0 || id >= WIN_COUNT) return -1;
    int part = hitPart(WinMngr.aWin[id], lastEvent.y, lastEvent.x);
    if (part < 0) return -1;
    if (frame) *frame = wMOUSE_FRAME(part);
    return id;
}

// The first window of a stacking list hit, from its top (last entry) down; -1 for none.
int hitList(const int* list, wMOUSE_FRAME* frame) {
    for (int i = WIN_COUNT - 1; i >= 1; --i) {
        if (list[i] == 0) continue;
        if (hitWindow(list[i], frame) >= 0) return list[i];
    }
    return -1;
}

}  // namespace

bool HasMouse() { return Term.iEmulator > TERM_TERMINFO; }

uint32_t _mousemask(uint32_t mask, uint32_t* old) {
    if (remote()) return RTermMousemask(mask, old);
    mmask_t was = 0;
    mmask_t now = mousemask(mmask_t(mask), &was);
    if (old) *old = uint32_t(was);
    return uint32_t(now);
}

int wMouseEnable(short* flag, int mask) {
    control.iMask = uint16_t(mask);
    control.iEnabled = 1;
    control.pFlag = flag;
    if (remote()) return OVWMMouseEnable(flag, mask);
    _mousemask(uint32_t(mask), nullptr);
    return 0;
}

int wMouseDisable() {
    control.iEnabled = 0;
    if (remote()) return OVWMMouseDisable();
    _mousemask(0, nullptr);
    return 0;
}

wMOUSE_BUTTON t_MouseWord(uint32_t previous, uint32_t* cur) {
    mmask_t now = *cur;
    bool moving = (now & REPORT_MOUSE_POSITION) != 0;
    for (const Button& b : kButtons) {
        // A button pressed before and not said to be pressed now: a movement report leaves it held,
        // any other report means it was let go.
        if ((previous & b.pressed) && !(now & b.pressed)) now |= moving ? b.pressed : b.released;
        if (now & b.released) now &= ~b.pressed;
    }
    *cur = uint32_t(now);

    wMOUSE_BUTTON word = 0;
    for (const Button& b : kButtons) {
        if (now & b.doubled) word |= b.wDoubled;
        if (now & b.clicked) word |= b.wClicked;
        // A left double click comes without its pressed bit.
        if ((now & b.pressed) && !(b.wPressed == MOUSE_LEFT_PRESSED && (now & b.doubled))) word |= b.wPressed;
        if (moving && (now & b.pressed)) word |= b.wDragged;
    }
    return word;
}

int t_getmouse() {
    wMOUSE_BUTTON word;
    if (remote()) {
        word = RTermGetMouse();
    } else {
        MEVENT event = {};
        int r = getmouse(&event);
        if (r != OK) return r;
        uint32_t state = uint32_t(event.bstate);
        word = t_MouseWord(uint32_t(lastEvent.bstate), &state);
        event.bstate = mmask_t(state);
        lastEvent = event;
    }
    if (word == 0) return 0;
    if (control.pFlag) {
        lastWord = word;
        *control.pFlag = 1;
        return 1;
    }
    return int(word);
}

wMOUSE_BUTTON t_getmousebutton() {
    t_getmouse();
    return lastWord;
}

int wMouseRead(wMOUSE_BUTTON* button, int* x, int* y, long* time) {
    if (remote()) return OVWMMouseRead(button, x, y, time);
    if (button) *button = lastWord;
    if (x) *x = lastEvent.x;
    if (y) *y = lastEvent.y;
    if (time) {
        struct timespec ts = {};
        ::clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
        *time = long(ts.tv_sec % 86400) * 1000 + long(ts.tv_nsec / 1000000);
    }
    return 0;
}

int wMouseState(bytecntl* state) {
    if (remote()) return OVWMMouseState(state);
    if (state) *state = control;
    return 0;
}

int wMouseHit(int win, wMOUSE_BUTTON* button, int* x, int* y, wMOUSE_FRAME* frame) {
    if (remote()) return OVWMMouseHit(win, button, x, y, frame);
    auto fill = [&] {
        if (button) *button = lastWord;
        if (x) *x = lastEvent.x;
        if (y) *y = lastEvent.y;
    };
    if (win >= 0) {
        if (hitWindow(win, frame) < 0) return -1;
        fill();
        return win;
    }
    fill();
    int hit = hitList(WinMngr.aForeground, frame);
    if (hit < 0) hit = hitWindow(wGetWin(), frame);
    if (hit < 0) hit = hitList(WinMngr.aNormal, frame);
    return hit;
}

}  // namespace ovrin
