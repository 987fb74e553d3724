// The client of the remote terminal service panelhub: one stream socket per session, opened by the
// session's leading program and taken over by its children through __ovwmsocket__. Every request
// is one frame (32-bit little-endian length, an opcode, little-endian 32-bit arguments) answered by
// one reply ("E00" and NUL with the 32-bit results, or "E", two digits and a message).
#pragma once

#include <cstddef>
#include <cstdint>

#include "wman/mouse.h"
#include "wman/window.h"

namespace ovrin {

// ---- the connection
void RTermInit();
// Connects as session leader: r1 of the greeting, or -1 (nothing connected then).
int RTermConnect();
// Takes over the leader's connection named by __ovwmsocket__: 0, or -1 when it names none.
int RTermAttach();
bool RTermIsScreenOpen();
bool RTermIsSessionLeader();
int RTermSocket();
// The status text: "E00" after a request that succeeded, else the last error.
const char* RTermErrorMsg();
// The two digits of the status text.
int RTermStatus();
int RTermDisconnect();
int RTermExit();
// Reads one reply nobody asked for; the bytes read.
int RTermClean();

// ---- terminal requests; each throws 1047 while not connected and gives r1 unless told
int RTermCharSet(int set);
int RTermClose();
int RTermColor(int window, int nfg, int nbg, int rfg, int rbg);
// A unit as TermGetUnicode gives it; seconds 0 waits without limit.
unsigned int RTermGetch(int seconds);
int RTermGetCursor(int* row, int* col, wCURSOR_TYPE* type);
wMOUSE_BUTTON RTermGetMouse();
int RTermGetSize(int window, int* cols, int* lines);
uint32_t RTermMousemask(uint32_t mask, uint32_t* old);
int RTermMove(int window, int row, int col);
// The cursor the service reports afterwards is stored in the three places given.
int RTermMvwaddch(int window, int row, int col, int c, int* curRow, int* curCol, int* type);
int RTermMvwaddstr(int window, int row, int col, const char* s, int* curRow, int* curCol, int* type);
int RTermPut(int c);
int RTermReady();
int RTermRefresh();
int RTermRestart();
int RTermSetCursor(int window, int type);
int RTermSuspend();
int RTermTab(int col);
int RTermUpdate(int window);
int RTermWaddch(int window, int c, int* curRow, int* curCol, int* type);
// n of -1 sends the zero-terminated text; below -1 nothing is sent.
int RTermWrite(const char* s, int n);

// ---- the window record as it travels
constexpr size_t WIN_IMAGE_SIZE = 192;
// The service's copy of a window's record copied into w; the handles stay the client's own.
int OVWMInfo(int window, Window* w);
// The record as the service sends it, and back; the handle fields are never read from an image.
void t_WinToImage(const Window& w, unsigned char* image);
void t_WinFromImage(const unsigned char* image, Window& w);

// ---- the frame machinery, for the window requests
// Starts a request frame with its opcode.
void t_RBegin(char opcode);
void t_RInt(int32_t v);
void t_RBytes(const void* p, size_t n);
// Sends the frame and reads the reply: r1 when the reply is "E00" with at least `results`
// 32-bit results and `extra` bytes after them, else -1 with the status telling why.
int t_RExchange(int results = 1, size_t extra = 0);
// Result n (1-based) of the last reply.
int32_t t_RResult(int n);
// The last reply said "E00".
bool t_ROk();
const unsigned char* t_RPayload();
size_t t_RPayloadLen();

}  // namespace ovrin
