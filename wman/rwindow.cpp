// The window record as it travels between the service and the client, and the requests of the
// remote window manager.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "wman/remote.h"
#include "wman/wsave.h"

namespace ovrin {

namespace {

void put16(unsigned char* p, int v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(unsigned(v) >> 8);
}

void put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

void put64(unsigned char* p, const void* v) {
    uint64_t u = reinterpret_cast<uintptr_t>(v);
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(u >> (8 * i));
}

int16_t get16(const unsigned char* p) { return int16_t(p[0] | p[1] << 8); }

uint32_t get32(const unsigned char* p) {
    return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int32_t geti(const unsigned char* p) { return int32_t(get32(p)); }

uint64_t get64(const unsigned char* p) { return get32(p) | uint64_t(get32(p + 4)) << 32; }

// The most a request frame may carry after its length word.
constexpr uint64_t kMaxFrame = UINT32_MAX - 113;
constexpr size_t kMaxTitle = UINT32_MAX - 25;

}  // namespace

void t_WinToImage(const Window& w, unsigned char* m) {
    std::memset(m, 0, WIN_IMAGE_SIZE);
    put32(m + 0, uint32_t(w.iState));
    put16(m + 4, w.iCol);
    put16(m + 6, w.iRow);
    put16(m + 8, w.iWidth);
    put16(m + 10, w.iHeight);
    put16(m + 12, w.iCurCol);
    put16(m + 14, w.iCurRow);
    put16(m + 16, w.iDcaCol);
    put32(m + 20, uint32_t(w.iCursor));
    put32(m + 24, uint32_t(w.iFrame));
    put32(m + 28, uint32_t(w.iShadow));
    put32(m + 32, uint32_t(w.iTitleType));
    put32(m + 36, uint32_t(w.iTitleAlign));
    put32(m + 40, w.uTitleAttr);
    put32(m + 44, w.uFrameAttr);
    put32(m + 48, uint32_t(w.iClip));
    put32(m + 52, uint32_t(w.iUpdate));
    put32(m + 56, w.uTextAttr);
    put32(m + 60, uint32_t(w.iNormFg));
    put32(m + 64, uint32_t(w.iNormBg));
    put32(m + 68, uint32_t(w.iRevFg));
    put32(m + 72, uint32_t(w.iRevBg));
    const void* handles[8] = {w.pFrameWin, w.pShadowWin, w.pShadow2Win, w.pTextWin,
                              w.pFramePanel, w.pShadowPanel, w.pTextPanel, w.pShadow2Panel};
    for (int i = 0; i < 8; ++i) put64(m + 80 + 8 * i, handles[i]);
    put16(m + 144, -1);
    put16(m + 146, w.bNoScroll ? 1 : 0);
    put32(m + 148, w.uNormAttr);
    put32(m + 152, w.uRevAttr);
    put32(m + 156, uint32_t(w.iOutState));
    put32(m + 160, w.bEscPending ? 1 : 0);
    put32(m + 164, w.uFrameColor);
    put64(m + 168, w.pTitle);
    put32(m + 176, w.bRemoved ? 1 : 0);
    put32(m + 180, uint32_t(w.iScrollPos));
    put32(m + 184, uint32_t(w.iScrollTotal));
}

void t_WinFromImage(const unsigned char* m, Window& w) {
    // The handles (bytes 80-143 and 168-175) are addresses in the service's process: the record
    // keeps its own.
    w.iState = geti(m + 0);
    w.iCol = get16(m + 4);
    w.iRow = get16(m + 6);
    w.iWidth = get16(m + 8);
    w.iHeight = get16(m + 10);
    w.iCurCol = get16(m + 12);
    w.iCurRow = get16(m + 14);
    w.iDcaCol = get16(m + 16);
    w.iZero = get16(m + 18);
    w.iCursor = wCURSOR_TYPE(geti(m + 20));
    w.iFrame = wFRAME_TYPE(geti(m + 24));
    w.iShadow = wSHADOW_TYPE(geti(m + 28));
    w.iTitleType = wTITLE_TYPE(geti(m + 32));
    w.iTitleAlign = wTITLE_ALIGN(geti(m + 36));
    w.uTitleAttr = get32(m + 40);
    w.uFrameAttr = get32(m + 44);
    w.iClip = wCLIP_MODE(geti(m + 48));
    w.iUpdate = wUPDATE_MODE(geti(m + 52));
    w.uTextAttr = get32(m + 56);
    w.iNormFg = geti(m + 60);
    w.iNormBg = geti(m + 64);
    w.iRevFg = geti(m + 68);
    w.iRevBg = geti(m + 72);
    w.iReserved = geti(m + 76);
    w.iReserved16 = get16(m + 144);
    w.bNoScroll = get16(m + 146) != 0;
    w.uNormAttr = get32(m + 148);
    w.uRevAttr = get32(m + 152);
    w.iOutState = geti(m + 156);
    w.bEscPending = get32(m + 160) != 0;
    w.uFrameColor = get32(m + 164);
    w.bRemoved = get32(m + 176) != 0;
    w.iScrollPos = geti(m + 180);
    w.iScrollTotal = geti(m + 184);
}

namespace {

// A request of plain numbers: r1 when the service answered "E00", else what the failure was.
int request(char opcode, std::initializer_list<int32_t> args, int results = 1) {
    t_RBegin(opcode);
    for (int32_t a : args) t_RInt(a);
    int r = t_RExchange(results);
    return t_ROk() ? r : t_RCode();
}

// The text of a '^' answer: r2 bytes from payload offset 12, never more than the payload holds.
void takeText(CBString& s) {
    size_t have = t_RPayloadLen() - 12;
    int32_t said = t_RResult(2);
    size_t n = said > 0 ? std::min(size_t(said), have) : 0;
    s = CBString(reinterpret_cast<const char*>(t_RPayload() + 12), int(n));
}

}  // namespace

int OVWMInfo(int window, Window* w) {
    t_RBegin('c');
    t_RInt(window);
    // A success without the whole image tells nothing about the window: the record stays.
    int r = t_RExchange(1, WIN_IMAGE_SIZE);
    if (!t_ROk()) return t_RCode();
    if (w) t_WinFromImage(t_RPayload() + 8, *w);
    return r;
}

int t_wBounds(int id, int last) {
    if (!WinMngr.bActive) return WE_INACTIVE;
    return static_cast<unsigned>(id) > static_cast<unsigned>(last) ? WE_BADNUMBER : 0;
}

int t_wRemoteDone(int id, int r) {
    if (!t_ROk() || r != 0) return r;
    int i = OVWMInfo(id, &WinMngr.aWin[id]);
    return t_ROk() ? 0 : i;
}

int OVWMClear(int window, int ch) { return request('W', {window, ch}); }
int OVWMClip(int window, int mode) { return request('X', {window, mode}); }
int OVWMClose(int window) { return request('Y', {window}); }
int OVWMColor(int window, int nfg, int nbg, int rfg, int rbg) { return request('Z', {window, nfg, nbg, rfg, rbg}); }

int OVWMCopy(int src, int row, int width, int height, int dst, int dcol, int drow) {
    return request('[', {src, row, width, height, dst, dcol, drow});
}

int OVWMTake(int src, int row, int width, int height, int dst, int dcol, int drow) {
    return request('n', {src, row, width, height, dst, dcol, drow});
}

int OVWMFinish() { return request('\\', {}); }
int OVWMFrame(int window, int type, int shadow, int attr) { return request(']', {window, type, shadow, attr}); }

int OVWMGet(int window, int n, CBString& s) {
    t_RBegin('^');
    t_RInt(window);
    t_RInt(n);
    int r = t_RExchange(2);
    if (!t_ROk()) return t_RCode();
    takeText(s);
    return r;
}

int OVWMGetTitle(int window, CBString& s) {
    // The same opcode as OVWMGet, one number shorter: the service tells them apart by length.
    t_RBegin('^');
    t_RInt(window);
    int r = t_RExchange(2);
    if (!t_ROk()) return t_RCode();
    takeText(s);
    return r;
}

int OVWMGetStat(int window) { return request('_', {window}); }
int OVWMGetWin() { return request('a', {}); }
int OVWMInvert(int window, int type) { return request('d', {window, type}); }

int OVWMLocate(int window, int* col, int* row) {
    int r = request('e', {window}, 3);
    if (!t_ROk()) return r;
    if (col) *col = t_RResult(2);
    if (row) *row = t_RResult(3);
    return r;
}

int OVWMMove(int window, int col, int row) { return request('f', {window, col, row}); }

int OVWMOpen(int window, int col, int row, int width, int height) {
    int r = request('g', {window, col, row, width, height}, window == -1 ? 2 : 1);
    if (window == -1 && t_ROk()) WinMngr.iLastError = t_RResult(2);
    return r;
}

int OVWMRefresh(int window) { return request('h', {window}); }
int OVWMRemove(int window) { return request('i', {window}); }
int OVWMSelect(int window, int mode) { return request('l', {window, mode}); }

int OVWMStatus(int window, int* words) {
    t_RBegin('m');
    t_RInt(window);
    int r = t_RExchange(1, 4 * WSTATUS_INTS);
    if (!t_ROk()) return t_RCode();
    if (words)
        for (int i = 0; i < WSTATUS_INTS; ++i) words[i] = t_RResult(2 + i);
    return r;
}

int OVWMTitle(int window, const char* title, int type, int align, int attr) {
    if (!title) title = "";
    size_t len = std::strlen(title) + 1;
    // One frame carries the whole title: its length must fit the frame's length word.
    if (len > kMaxTitle) return WE_NOMEMORY;
    t_RGrowCommand(len + 25);
    t_RBegin('o');
    for (int32_t a : {window, int32_t(len), type, align, attr}) t_RInt(a);
    t_RBytes(title, len);
    int r = t_RExchange(1);
    return t_ROk() ? r : t_RCode();
}

int OVWMVScrollBar(int window, int position, int total) { return request('p', {window, position, total}); }

int OVWMSave(int window, WinSave** rec, char** title, cchar_t** cells) {
    auto clear = [&] {
        if (rec) *rec = nullptr;
        if (title) *title = nullptr;
        if (cells) *cells = nullptr;
    };
    clear();
    t_RGrowCommand(10);
    t_RBegin('k');
    t_RInt(window);
    t_RExchange(0, sizeof(WinSave));
    if (!t_ROk()) return t_RCode();
    unsigned char* p = const_cast<unsigned char*>(t_RPayload());
    size_t have = t_RPayloadLen() - 4 - sizeof(WinSave);
    uint64_t titleLen = get64(p + 92), cellLen = get64(p + 100);
    // The lengths the image gives must lie within the answer, or the pointers would lead past it.
    if (titleLen > have || cellLen > have - titleLen) {
        t_RInvalid();
        return t_RCode();
    }
    if (rec) *rec = reinterpret_cast<WinSave*>(p + 4);
    if (title) *title = reinterpret_cast<char*>(p + 108);
    if (cells) {
        // The cells follow the title at once, so they lie wherever its length ends: the caller
        // reads them as cchar_t, which must stand on their own alignment.
        unsigned char* at = p + 108 + titleLen;
        if (reinterpret_cast<uintptr_t>(at) % alignof(cchar_t) == 0) {
            *cells = reinterpret_cast<cchar_t*>(at);
        } else {
            static std::vector<cchar_t> aligned;
            aligned.assign(size_t(cellLen / sizeof(cchar_t)) + 1, cchar_t{});
            std::memcpy(static_cast<void*>(aligned.data()), at, size_t(cellLen));
            *cells = aligned.data();
        }
    }
    // The answer carries the image, not a result: "E00" is the success.
    return 0;
}

int OVWMRestore(int window, const WinSave& rec, const char* title, const cchar_t* cells) {
    uint64_t titleLen = rec.uTitleLen, cellLen = rec.uCellLen;
    // The record's lengths say how much of title and cells goes out: none may be missing, and
    // the frame must fit its 32-bit length word.
    if ((titleLen && !title) || (cellLen && !cells) || titleLen > kMaxFrame || cellLen > kMaxFrame - titleLen)
        return WE_NOMEMORY;
    t_RGrowCommand(size_t(113 + titleLen + cellLen));
    t_RBegin('j');
    t_RInt(window);
    t_RBytes(&rec, sizeof rec);
    t_RBytes(title, size_t(titleLen));
    t_RBytes(cells, size_t(cellLen));
    int r = t_RExchange(1);
    return t_ROk() ? r : t_RCode();
}

int OVWMMouseEnable(short* flag, int mask) {
    int r = request('r', {mask}, 2);
    if (t_ROk() && flag) *flag = short(t_RResult(2));
    return r;
}

int OVWMMouseDisable() { return request('q', {}); }

int OVWMMouseRead(wMOUSE_BUTTON* button, int* x, int* y, long* time) {
    int r = request('s', {}, 5);
    if (!t_ROk()) return r;
    if (button) *button = wMOUSE_BUTTON(t_RResult(2));
    if (x) *x = t_RResult(3);
    if (y) *y = t_RResult(4);
    if (time) *time = t_RResult(5);
    return r;
}

int OVWMMouseState(bytecntl* state) {
    int r = request('t', {}, 5);
    if (!t_ROk() || !state) return r;
    state->iUnused = uint16_t(t_RResult(2));
    state->iEnabled = uint16_t(t_RResult(3));
    state->iMask = uint16_t(t_RResult(4));
    if (state->pFlag) *state->pFlag = short(t_RResult(5));
    return r;
}

int OVWMMouseHit(int win, wMOUSE_BUTTON* button, int* x, int* y, wMOUSE_FRAME* frame) {
    int r = request('u', {win}, 5);
    // No answer: nothing was hit.
    if (!t_ROk()) return -1;
    if (button) *button = wMOUSE_BUTTON(t_RResult(2));
    if (x) *x = t_RResult(3);
    if (y) *y = t_RResult(4);
    if (frame) *frame = wMOUSE_FRAME(t_RResult(5));
    return r;
}

}  // namespace ovrin
