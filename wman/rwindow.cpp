// The window record as it travels between the service and the client, and the requests of the
// remote window manager.
#include <cstring>

#include "wman/remote.h"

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

int OVWMInfo(int window, Window* w) {
    t_RBegin('c');
    t_RInt(window);
    // A success without the whole image tells nothing about the window: the record stays.
    int r = t_RExchange(1, WIN_IMAGE_SIZE);
    if (t_ROk() && w) t_WinFromImage(t_RPayload() + 8, *w);
    return r;
}

// Interim: the remote window manager's mouse requests come with its window requests; until then
// they answer as a service that failed would.
int OVWMMouseEnable(short*, int) { return WE_NOMEMORY; }
int OVWMMouseDisable() { return WE_NOMEMORY; }
int OVWMMouseRead(wMOUSE_BUTTON*, int*, int*, long*) { return WE_NOMEMORY; }
int OVWMMouseState(bytecntl*) { return WE_NOMEMORY; }
int OVWMMouseHit(int, wMOUSE_BUTTON*, int*, int*, wMOUSE_FRAME*) { return -1; }

}  // namespace ovrin
