// ON EVENT, ON KEY and ON MOUSE: the trap tables, the statements that arm them, and the checks
// that the poll between statements and the keyboard reads run.
#include "basic/traps.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "basic/common.h"
#include "basic/debugger.h"
#include "core/drivers/console.h"
#include "core/filemngr.h"
#include "wman/mouse.h"
#include "wman/stack.h"
#include "wman/term.h"

namespace ovrin {

// In keynames.cpp: the code curses gives the terminal's key of that name, 0 when it has none.
int b_CursesKeyCode(const char* name);

int32_t ON_KEY_TOKEN = 0;
int32_t MOUSE_BUTTON = 0;
int32_t MOUSE_COL = 0;
int32_t MOUSE_ROW = 0;
int32_t MOUSE_FRAME = 0;
int32_t MOUSE_WINDOW = -1;

namespace {

// Every trap leaves through here: the poll's list of keys it looked at dies with the jump.
[[noreturn]] void jumpTo(b_jmp* target) {
    b_ReleasePolls();
    std::longjmp(target, 1);
}

// Runs a CALL routine as a handler of state; the state before comes back afterwards.
void callAs(int state, int (*routine)()) {
    int32_t before = Error.iState;
    Error.iState = state;
    routine();
    Error.iState = before;
}

// ---------------------------------------------------------------------------------------------
// ON EVENT

constexpr int kEvents = 64;
// How long WAIT EVENT sleeps between two looks at the break signal.
constexpr long kWaitSliceNs = 250L * 1000 * 1000;
constexpr int32_t kEventBit = 0x200;
constexpr int32_t kKeyBit = 0x100;

enum TimerKind : int32_t { TIMER_NONE = 0, TIMER_AT = 1, TIMER_SYNC = 2, TIMER_ELAPSED = 3 };

struct EventTrap {
    int32_t kind;
    bool armed;
    int (*routine)();
    int64_t value;  // AT: the Unix time; SYNC: the period; ELAPSED: the seconds to wait
    std::jmp_buf target;
    sem_t* semaphore;
    time_t start;
};

EventTrap aEventTraps[kEvents];
// Rows 0 to iSemaphores - 1 hold a semaphore; rows are never emptied.
int iSemaphores = 0;
// The name each filled row was opened by, with its leading '/'.
std::string s_asEventNames[kEvents];

EventTrap* eventRow(int n) { return n >= 0 && n < kEvents ? &aEventTraps[n] : nullptr; }

// What ON EVENT GOTO of a number out of range hands back: the program's setjmp needs a buffer,
// and nothing ever jumps to this one.
std::jmp_buf s_jmpNoEvent;

sem_t* eventSemaphore(int n) {
    EventTrap* row = eventRow(n);
    return row ? row->semaphore : nullptr;
}

bool isSet(sem_t* s) {
    int value = 0;
    return ::sem_getvalue(s, &value) == 0 && value > 0;
}

void recountEvents() {
    bool any = false;
    for (const EventTrap& row : aEventTraps) any = any || row.armed;
    b_bOnEventGoto = any;
}

// The named semaphores live as files "sem.NAME" in /dev/shm, which every local user may write.
// A semaphore somebody else made, or may write, could be set by him at will: only the user's own
// are taken, and the check is made on the very file that is mapped, never on the name again.
constexpr char kShmDir[] = "/dev/shm";
constexpr char kSemaphoreDir[] = "/dev/shm/sem.";

// Maps the semaphore file open on fd when it is the user's own and no one else may write it.
sem_t* mapOwnSemaphore(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) || st.st_size < off_t(sizeof(sem_t)))
        return nullptr;
    void* p = ::mmap(nullptr, sizeof(sem_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : static_cast<sem_t*>(p);
}

void unmapSemaphore(sem_t* s) { ::munmap(s, sizeof(sem_t)); }

// Opens the semaphore of the name (with its leading '/'), created with value 0 when there is
// none; null when the name is not valid or the semaphore is not the user's own. A new one is
// made whole as a file without a name and then linked in, so no one sees it half made, what is
// mapped is the file this process made, and a process killed on the way leaves nothing behind.
sem_t* openSemaphore(const std::string& full) {
    std::string base = full.substr(1);
    if (base.empty() || base.find('/') != std::string::npos || base.size() + 4 > NAME_MAX) return nullptr;
    std::string path = kSemaphoreDir + base;
    // Another program making the same semaphore at the same moment: its file is taken next round.
    for (int round = 0; round < 4; ++round) {
        int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            sem_t* s = mapOwnSemaphore(fd);
            ::close(fd);
            return s;
        }
        if (errno != ENOENT) return nullptr;
        mode_t mask = ::umask(0);
        ::umask(mask);
        int t = ::open(kShmDir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0700 & ~mask);
        if (t < 0) return nullptr;
        sem_t initial;
        std::memset(&initial, 0, sizeof initial);
        ::sem_init(&initial, 1, 0);
        sem_t* s = nullptr;
        bool linked = false;
        if (::write(t, &initial, sizeof initial) == ssize_t(sizeof initial) && ::fchmod(t, 0700 & ~mask) == 0 &&
            (s = mapOwnSemaphore(t)) != nullptr) {
            // Linked in by the descriptor's entry in /proc: linking the descriptor itself
            // (AT_EMPTY_PATH) needs a right ordinary users do not have.
            char self[64];
            std::snprintf(self, sizeof self, "/proc/self/fd/%d", t);
            linked = ::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
            if (!linked) {
                int e = errno;
                unmapSemaphore(s);
                s = nullptr;
                errno = e;
            }
        }
        int e = errno;
        ::close(t);
        if (linked) return s;
        if (e != EEXIST) return nullptr;
    }
    return nullptr;
}

// Elapsed time is counted on the clock nobody sets: a date set back or forward while the timer
// runs must neither fire it early nor hold it back for hours.
time_t elapsedSeconds() {
    struct timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec;
}

void setTimer(int n, int32_t kind, int64_t value) {
    EventTrap* row = eventRow(n);
    if (!row) return;
    row->kind = kind;
    row->value = value;
    row->start = kind == TIMER_ELAPSED ? elapsedSeconds() : 0;
}

bool timerDue(const EventTrap& row, time_t now) {
    switch (row.kind) {
        case TIMER_AT:
            return now >= row.value;
        case TIMER_SYNC:
            return now % row.value == 0;
        case TIMER_ELAPSED:
            return int64_t(elapsedSeconds() - row.start) > row.value;
        default:
            return false;
    }
}

// ---------------------------------------------------------------------------------------------
// ON KEY

constexpr int kKeyRows = 512;
// Row bases of the modifier classes 0x0000 to 0x7000.
constexpr int kClassBase[8] = {0, 56, 111, 221, 166, 276, 331, 386};

struct KeyTrap {
    bool armed;
    int32_t key;
    std::jmp_buf target;
};

KeyTrap* aKeyTraps = nullptr;

struct FunctionKey {
    int32_t code;  // curses key code; 0: the class has none for the key
    int32_t row;
    int32_t token;
};

// The codes by key (ESC, up ... delete, F1 to F12) and class (none, Shift, Ctrl, Ctrl+Shift, Alt,
// Alt+Shift, Ctrl+Alt); the codes from 519 on are those of an xterm-type description and are
// learnt again from the terminal when curses runs.
struct KeyCodes {
    int32_t number;
    int32_t codes[7];
    const char* name;  // the stem of the extended names (suffix 3 to 7), or null
};

constexpr KeyCodes kKeyCodes[] = {
    {256, {27, 0, 0, 0, 0, 0, 0}, nullptr},
    {257, {259, 337, 568, 569, 566, 567, 570}, "kUP"},
    {258, {258, 336, 527, 528, 525, 526, 529}, "kDN"},
    {259, {260, 393, 547, 548, 545, 546, 549}, "kLFT"},
    {260, {261, 402, 562, 563, 560, 561, 564}, "kRIT"},
    {261, {262, 391, 537, 538, 535, 536, 539}, "kHOM"},
    {262, {360, 386, 532, 533, 530, 531, 534}, "kEND"},
    {263, {339, 398, 557, 558, 555, 556, 559}, "kPRV"},
    {264, {338, 396, 552, 553, 550, 551, 554}, "kNXT"},
    {265, {9, 353, 0, 0, 0, 0, 0}, nullptr},
    {266, {263, 0, 0, 0, 0, 0, 0}, nullptr},
    {267, {331, 392, 542, 543, 540, 541, 0}, "kIC"},
    {268, {330, 383, 521, 522, 519, 520, 0}, "kDC"},
};

// Class of each column of kKeyCodes, and the suffix of its extended name.
constexpr int32_t kColumnClass[7] = {0x0000, 0x1000, 0x2000, 0x3000, 0x4000, 0x5000, 0x6000};
constexpr int kColumnSuffix[7] = {0, 0, 5, 6, 3, 4, 7};

// One row per key and class, the class 0x7000 with code 0 for every key; ends with -1.
constexpr int kFunctionRows = 25 * 8 + 1;
FunctionKey aFunctionKeys[kFunctionRows];

int keyRow(int32_t cls, int number) { return kClassBase[cls >> 12] + number - 229; }

void buildFunctionKeys() {
    bool curses = Term.iEmulator == TERM_CURSES;
    int n = 0;
    auto add = [&](int32_t code, int32_t cls, int number) {
        aFunctionKeys[n++] = {code, keyRow(cls, number), cls + number};
    };
    for (const KeyCodes& k : kKeyCodes) {
        for (int c = 0; c < 7; ++c) {
            int32_t code = k.codes[c];
            if (code >= 512 && curses && k.name) {
                char name[8];
                std::snprintf(name, sizeof name, "%s%d", k.name, kColumnSuffix[c]);
                code = b_CursesKeyCode(name);
            }
            add(code, kColumnClass[c], k.number);
        }
        add(0, 0x7000, k.number);
    }
    // F1 to F12: plain 265 on, then by twelve per class; Alt+Shift only for F1 to F3.
    for (int f = 0; f < 12; ++f) {
        int number = 269 + f;
        add(265 + f, 0x0000, number);
        add(277 + f, 0x1000, number);
        add(289 + f, 0x2000, number);
        add(301 + f, 0x3000, number);
        add(313 + f, 0x4000, number);
        add(f < 3 ? 325 + f : 0, 0x5000, number);
        add(0, 0x6000, number);
        add(0, 0x7000, number);
    }
    aFunctionKeys[n] = {-1, -1, -1};
}

// The row and token of a unit read from the console, and whether the row's key must match.
bool keyOf(int key, int* row, int32_t* token, bool* function) {
    *function = false;
    if (key >= 'a' && key <= 'z') {
        *row = key - 96;
        *token = key;
    } else if (key >= 'A' && key <= 'Z') {
        *row = key - 64;
        *token = key;
    } else if (key == 9) {
        *row = 36;
        *token = 265;
    } else if (key >= 1 && key <= 26) {
        *row = key;
        *token = 0x2000 + key;
    } else if (key == 27) {
        *row = 27;
        *token = 256;
    } else if (unsigned(key) != KEY_NONE && (unsigned(key) & KEY_UNIT)) {
        int32_t code = int32_t(unsigned(key) & ~KEY_UNIT);
        if (code == 0) return false;
        for (const FunctionKey* f = aFunctionKeys; f->code != -1; ++f) {
            if (f->code != code) continue;
            *row = f->row;
            *token = f->token;
            *function = true;
            return true;
        }
        return false;
    } else {
        return false;
    }
    return true;
}

// Whatever else the console holds now goes: the trap's key ends the typing.
void dropPendingInput() {
    CConsole* con = FileMngr ? FileMngr->pConsole : nullptr;
    if (!con) return;
    // Bounded: a source that claims input without giving any must not hold the trap for ever.
    for (int i = 0; i < 65536 && con->ConReady(); ++i) {
        if (con->ConQueueReady()) {
            con->ConGetFromQueue();
        } else if (t_StackReady(false)) {
            t_StackGet();
        } else {
            bool none = false;
            if (b_ConLookW(0, &none) == -1 && (none || TermInputEnded())) break;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// ON MOUSE

constexpr int32_t kMouseBits = 0xfe;
constexpr int32_t kOnMouseBit = 0x80;
constexpr int kAllButtons = 0x3def;
constexpr int kPositionReports = 0x10000000;

struct ClickKind {
    int32_t bit;     // in b_iOnSignalsTraps and b_iOnSignalsCalls
    int mask;        // curses event mask
    uint32_t word;   // bit of the event word that selects it
    int (*routine)();
    std::jmp_buf target;
};

enum { LEFT_CLICK, CENTER_CLICK, RIGHT_CLICK, LEFT_DCLICK, CENTER_DCLICK, RIGHT_DCLICK, CLICK_KINDS };

ClickKind s_aClicks[CLICK_KINDS] = {
    {0x40, 0x4, MOUSE_LEFT_CLICKED, nullptr, {}},   {0x20, 0x80, MOUSE_MIDDLE_CLICKED, nullptr, {}},
    {0x10, 0x1000, MOUSE_RIGHT_CLICKED, nullptr, {}}, {0x08, 0x8, MOUSE_LEFT_DOUBLE, nullptr, {}},
    {0x04, 0x100, MOUSE_MIDDLE_DOUBLE, nullptr, {}}, {0x02, 0x2000, MOUSE_RIGHT_DOUBLE, nullptr, {}},
};
// The order an event word is looked at in.
constexpr int kClickOrder[CLICK_KINDS] = {LEFT_CLICK,  LEFT_DCLICK,  CENTER_CLICK,
                                          CENTER_DCLICK, RIGHT_CLICK, RIGHT_DCLICK};

// Raised by the terminal layer when a mouse event arrives.
short msignal = 0;
int s_iGeneralMask = 0;
int s_iClickMask = 0;
int (*s_OnMouseCall)() = nullptr;
std::jmp_buf s_jmpMouse;

// The debugger's frame of the mouse trap that fires: ON MOUSE (-1) or a click kind's own.
void pushMouseFrame(int kind) {
    const char* file = Error.szSource;
    int line = Error.iSourceLine;
    switch (kind) {
        case LEFT_CLICK: DBG.OnLeftClickPush(file, line); break;
        case CENTER_CLICK: DBG.OnCenterClickPush(file, line); break;
        case RIGHT_CLICK: DBG.OnRightClickPush(file, line); break;
        case LEFT_DCLICK: DBG.OnLeftDclickPush(file, line); break;
        case CENTER_DCLICK: DBG.OnCenterDclickPush(file, line); break;
        case RIGHT_DCLICK: DBG.OnRightDclickPush(file, line); break;
        default: DBG.OnMousePush(file, line); break;
    }
}

void mouseReporting() {
    int32_t bits = (b_iOnSignalsTraps | b_iOnSignalsCalls) & kMouseBits;
    int masks = s_iGeneralMask | s_iClickMask;
    if (!bits || !masks)
        wMouseDisable();
    else
        wMouseEnable(&msignal, masks | kPositionReports);
    b_bOnMouseGoto = (b_iOnSignalsTraps & kMouseBits) != 0;
}

b_jmp* clickGoto(int kind, bool on) {
    ClickKind& k = s_aClicks[kind];
    if (!HasMouse()) return k.target;
    if (on) {
        k.routine = nullptr;
        b_iOnSignalsCalls &= ~k.bit;
        b_iOnSignalsTraps |= k.bit;
        s_iClickMask |= k.mask;
    } else {
        b_iOnSignalsTraps &= ~k.bit;
        s_iClickMask &= ~k.mask;
    }
    mouseReporting();
    return k.target;
}

void clickCall(int kind, int (*routine)()) {
    ClickKind& k = s_aClicks[kind];
    if (!HasMouse()) return;
    k.routine = routine;
    if (routine) {
        b_iOnSignalsCalls |= k.bit;
        b_iOnSignalsTraps &= ~k.bit;
        s_iClickMask |= k.mask;
    } else {
        // Without a routine there is nothing left to call.
        b_iOnSignalsCalls &= ~k.bit;
        s_iClickMask &= ~k.mask;
    }
    mouseReporting();
}

void clickOn(int kind, bool on) {
    ClickKind& k = s_aClicks[kind];
    if (!HasMouse()) return;
    b_CheckAll();
    if (b_iOnSignalsTraps & k.bit) {
        if (on) {
            s_iClickMask |= k.mask;
        } else {
            s_iClickMask &= ~k.mask;
            b_iOnSignalsCalls &= ~k.bit;
        }
    } else if (k.routine) {
        // The CALL form keeps its routine, so it can be switched on again.
        if (on) {
            s_iClickMask |= k.mask;
            b_iOnSignalsCalls |= k.bit;
        } else {
            s_iClickMask &= ~k.mask;
            b_iOnSignalsCalls &= ~k.bit;
        }
    } else {
        return;
    }
    mouseReporting();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ON EVENT

int Semaphore(const char* name) {
    if (!name) return -1;
    std::string full(name[0] == '/' ? "" : "/");
    full += name;
    for (int n = 0; n < iSemaphores; ++n)
        if (s_asEventNames[n] == full) return n;
    if (iSemaphores >= kEvents) return -1;
    sem_t* s = openSemaphore(full);
    if (!s) return -1;
    int n = iSemaphores++;
    aEventTraps[n].semaphore = s;
    s_asEventNames[n] = full;
    return n;
}

int Set(int n) {
    sem_t* s = eventSemaphore(n);
    if (!s) return 0;
    if (isSet(s)) return -1;
    ::sem_post(s);
    return 0;
}

int Reset(int n) {
    sem_t* s = eventSemaphore(n);
    if (!s) return 0;
    // Another program may take it between the look and the take: the take must not wait.
    if (isSet(s) && ::sem_trywait(s) == 0) return -1;
    return 0;
}

int Event(int n) {
    sem_t* s = eventSemaphore(n);
    return s && isSet(s) ? -1 : 0;
}

int WaitEvent(int n) {
    sem_t* s = eventSemaphore(n);
    if (!s) return 0;
    // The wait wakes now and then: a break signal that came just before it, or a child task's
    // COMMON request, must not wait for the event. A break ends the program with the line that
    // says the statement was left undone, as every other wait a break cuts short.
    for (;;) {
        if (b_BreakPending()) b_BreakInStatement(0);
        if (b_CommonPending()) b_CommonService();
        struct timespec until;
        ::clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += kWaitSliceNs;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_nsec -= 1000000000L;
            ++until.tv_sec;
        }
        if (::sem_timedwait(s, &until) == 0) return -1;
        if (errno != EINTR && errno != ETIMEDOUT) return 0;
    }
}

b_jmp* OnEventGoto(int n, bool on) {
    b_CheckAll();
    EventTrap* row = eventRow(n);
    if (!row) return s_jmpNoEvent;
    row->kind = TIMER_NONE;
    row->routine = nullptr;
    row->armed = on;
    recountEvents();
    return row->target;
}

void OnEventCall(int n, int (*routine)()) {
    EventTrap* row = eventRow(n);
    if (!row) return;
    row->kind = TIMER_NONE;
    row->routine = routine;
    row->armed = routine != nullptr;
    recountEvents();
}

void OnEventOn(bool on) {
    b_CheckAll();
    if (on)
        b_iOnSignalsTraps |= kEventBit;
    else
        b_iOnSignalsTraps &= ~kEventBit;
}

void TimerAt(int n, int seconds) {
    b_CheckAll();
    time_t now = std::time(nullptr);
    struct tm day;
    ::localtime_r(&now, &day);
    day.tm_hour = day.tm_min = day.tm_sec = 0;
    day.tm_isdst = -1;
    setTimer(n, TIMER_AT, int64_t(std::mktime(&day)) + seconds);
}

void TimerSync(int n, int seconds) {
    b_CheckAll();
    // A period below one second has no multiples to wait for.
    if (seconds < 1)
        setTimer(n, TIMER_NONE, 0);
    else
        setTimer(n, TIMER_SYNC, seconds);
}

void TimerElapsed(int n, int seconds) {
    b_CheckAll();
    setTimer(n, TIMER_ELAPSED, seconds);
}

void b_EventInit() {
    for (EventTrap& row : aEventTraps) {
        row.kind = TIMER_NONE;
        row.armed = false;
        row.routine = nullptr;
        row.value = 0;
        row.semaphore = nullptr;
        row.start = 0;
    }
    for (std::string& name : s_asEventNames) name.clear();
    iSemaphores = 0;
    b_bOnEventGoto = false;
    // Enabled until the program says otherwise: ON EVENT GOTO alone fires.
    b_iOnSignalsTraps |= kEventBit;
}

void b_EventExit() {
    for (int n = 0; n < iSemaphores; ++n) {
        if (aEventTraps[n].semaphore) unmapSemaphore(aEventTraps[n].semaphore);
        aEventTraps[n].semaphore = nullptr;
    }
    iSemaphores = 0;
}

void b_CheckEvents() {
    // A child task's GET or PUT COMMON is answered here, where the program stands between two
    // statements or waits: never inside the signal handler.
    if (b_CommonPending()) b_CommonService();
    if (!b_bOnEventGoto || !(b_iOnSignalsTraps & kEventBit) || iSemaphores == 0) return;
    time_t now = 0;
    for (int n = 0; n < iSemaphores; ++n) {
        EventTrap& row = aEventTraps[n];
        if (row.kind != TIMER_NONE) {
            if (now == 0) now = std::time(nullptr);
            if (timerDue(row, now)) {
                ::sem_post(row.semaphore);
                row.kind = TIMER_NONE;
            }
        }
        if (!row.armed || !isSet(row.semaphore)) continue;
        // Another program may have taken it since the look.
        if (::sem_trywait(row.semaphore) != 0) continue;
        if (row.routine) {
            callAs(ST_ON_EVENT, row.routine);
            return;
        }
        Error.iState = ST_ON_EVENT;
        DBG.OnEventPush(n, Error.szSource, Error.iSourceLine);
        jumpTo(row.target);
    }
}

// ---------------------------------------------------------------------------------------------
// ON KEY

namespace {

// What ON KEY GOTO hands back when its statement failed and the program goes on (ON EXIT kept it
// running): the program's setjmp needs a buffer, and nothing ever jumps to this one.
std::jmp_buf s_jmpNoKey;

// The row a token arms or disarms; a bad token throws 3059.
b_jmp* armKey(int32_t t, bool on) {
    if (t < 0 || t > 0x7fff) throw 3059;
    int32_t cls = t & 0x7000;
    int number = t & 0xfff;
    int n;
    if (number >= 1 && number <= 26)
        n = number;
    else if (number >= 256 && number <= 280)
        n = number - 229;
    else if (number >= 'a' && number <= 'z')
        n = number - 96;
    else if (number >= 'A' && number <= 'Z')
        n = number - 64;
    else
        throw 3059;
    if (!aKeyTraps) throw 12;
    KeyTrap& row = aKeyTraps[kClassBase[cls >> 12] + n];
    if (on) {
        if (!row.armed) {
            row.armed = true;
            ++b_iOnKeyGoto;
        }
        // The row's target is the one set last; so is the key that fires it.
        row.key = number;
    } else if (row.armed) {
        row.armed = false;
        --b_iOnKeyGoto;
    }
    return row.target;
}

}  // namespace

// Translated code calls this bare, inside its setjmp: no statement frame of the program stands
// around it, so its failures go to the error handler here (ON ERROR traps them as 59).
b_jmp* OnKeyGoto(CInt32 token, bool on) {
    b_CheckAll();
    b_jmp* target = s_jmpNoKey;
    b_Guarded([&] { target = armKey(token.v, on); });
    return target;
}

void OnKeyOn(bool on) {
    b_CheckAll();
    if (on)
        b_iOnSignalsTraps |= kKeyBit;
    else
        b_iOnSignalsTraps &= ~kKeyBit;
}

void b_OnKeyInit() {
    if (!aKeyTraps) {
        // Mapped rather than allocated and cleared: fresh pages read as zero, and only the pages
        // of rows a program arms are ever touched, where clearing 100 KB cost every start.
        void* rows = ::mmap(nullptr, kKeyRows * sizeof(KeyTrap), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                            -1, 0);
        if (rows == MAP_FAILED) throw 12;
        aKeyTraps = static_cast<KeyTrap*>(rows);
    }
    b_iOnKeyGoto = 0;
    buildFunctionKeys();
    b_iOnSignalsTraps |= kKeyBit;
}

void b_OnKeyExit() {
    if (aKeyTraps) ::munmap(aKeyTraps, kKeyRows * sizeof(KeyTrap));
    aKeyTraps = nullptr;
    b_iOnKeyGoto = 0;
}

void b_CheckOnKeys(int key) {
    if (!aKeyTraps) return;
    int row = 0;
    int32_t token = 0;
    bool function = false;
    if (!keyOf(key, &row, &token, &function)) return;
    KeyTrap& trap = aKeyTraps[row];
    if (!trap.armed || (!function && trap.key != (token & 0xfff))) return;
    dropPendingInput();
    ON_KEY_TOKEN = token;
    Error.iState = ST_ON_KEY;
    DBG.OnKeyPush(row, Error.szSource, Error.iSourceLine);
    jumpTo(trap.target);
}

// ---------------------------------------------------------------------------------------------
// ON MOUSE

b_jmp* OnMouseGoto(bool on) {
    if (!HasMouse()) return s_jmpMouse;
    s_OnMouseCall = nullptr;
    b_iOnSignalsCalls &= ~kOnMouseBit;
    if (on) {
        s_iGeneralMask = kAllButtons;
        b_iOnSignalsTraps |= kOnMouseBit;
    } else {
        s_iGeneralMask = 0;
        b_iOnSignalsTraps &= ~kOnMouseBit;
    }
    mouseReporting();
    return s_jmpMouse;
}

void OnMouseCall(int (*routine)()) {
    if (!HasMouse()) return;
    s_OnMouseCall = routine;
    b_iOnSignalsTraps &= ~kOnMouseBit;
    if (routine) {
        s_iGeneralMask = kAllButtons;
        b_iOnSignalsCalls |= kOnMouseBit;
    } else {
        s_iGeneralMask = 0;
        b_iOnSignalsCalls &= ~kOnMouseBit;
    }
    mouseReporting();
}

void OnMouseOn(bool on) {
    if (!HasMouse()) return;
    b_CheckAll();
    if (s_iGeneralMask == 0) return;
    int32_t& bits = s_OnMouseCall ? b_iOnSignalsCalls : b_iOnSignalsTraps;
    if (on)
        bits |= kOnMouseBit;
    else
        bits &= ~kOnMouseBit;
    mouseReporting();
}

b_jmp* OnLeftClickGoto(bool on) { return clickGoto(LEFT_CLICK, on); }
void OnLeftClickCall(int (*routine)()) { clickCall(LEFT_CLICK, routine); }
void OnLeftClickOn(bool on) { clickOn(LEFT_CLICK, on); }
b_jmp* OnCenterClickGoto(bool on) { return clickGoto(CENTER_CLICK, on); }
void OnCenterClickCall(int (*routine)()) { clickCall(CENTER_CLICK, routine); }
void OnCenterClickOn(bool on) { clickOn(CENTER_CLICK, on); }
b_jmp* OnRightClickGoto(bool on) { return clickGoto(RIGHT_CLICK, on); }
void OnRightClickCall(int (*routine)()) { clickCall(RIGHT_CLICK, routine); }
void OnRightClickOn(bool on) { clickOn(RIGHT_CLICK, on); }
b_jmp* OnLeftDclickGoto(bool on) { return clickGoto(LEFT_DCLICK, on); }
void OnLeftDclickCall(int (*routine)()) { clickCall(LEFT_DCLICK, routine); }
void OnLeftDclickOn(bool on) { clickOn(LEFT_DCLICK, on); }
b_jmp* OnCenterDclickGoto(bool on) { return clickGoto(CENTER_DCLICK, on); }
void OnCenterDclickCall(int (*routine)()) { clickCall(CENTER_DCLICK, routine); }
void OnCenterDclickOn(bool on) { clickOn(CENTER_DCLICK, on); }
b_jmp* OnRightDclickGoto(bool on) { return clickGoto(RIGHT_DCLICK, on); }
void OnRightDclickCall(int (*routine)()) { clickCall(RIGHT_DCLICK, routine); }
void OnRightDclickOn(bool on) { clickOn(RIGHT_DCLICK, on); }

bool b_MouseTrapsSet() {
    return (b_bOnMouseGoto && (b_iOnSignalsTraps & kMouseBits)) || (b_iOnSignalsCalls & kMouseBits);
}

void b_CheckMouse() {
    int32_t set = (b_iOnSignalsTraps | b_iOnSignalsCalls) & kMouseBits;
    if (!msignal || !set) return;
    msignal = 0;
    wMOUSE_BUTTON word = 0;
    int col = 0, row = 0;
    wMOUSE_FRAME frame = MOUSE_TEXT;
    int window = wMouseHit(-1, &word, &col, &row, &frame);
    // -1: ON MOUSE; a click kind; or nothing.
    constexpr int kNone = -2;
    int chosen = word ? -1 : kNone;
    for (int kind : kClickOrder) {
        if (!(word & s_aClicks[kind].word)) continue;
        if (set & s_aClicks[kind].bit) chosen = kind;
        break;
    }
    MOUSE_BUTTON = int32_t(word);
    MOUSE_COL = col + 1;
    MOUSE_ROW = row + 1;
    MOUSE_FRAME = int32_t(frame);
    MOUSE_WINDOW = window;
    if (chosen == kNone) return;
    int32_t bit = chosen < 0 ? kOnMouseBit : s_aClicks[chosen].bit;
    if (b_iOnSignalsTraps & bit) {
        Error.iState = ST_ON_MOUSE;
        pushMouseFrame(chosen);
        jumpTo(chosen < 0 ? s_jmpMouse : s_aClicks[chosen].target);
    }
    int (*routine)() = chosen < 0 ? s_OnMouseCall : s_aClicks[chosen].routine;
    if ((b_iOnSignalsCalls & bit) && routine) callAs(ST_ON_MOUSE, routine);
}

}  // namespace ovrin
