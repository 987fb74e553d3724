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
// The connection broke under a request (the service closed it or took no more): what is sent
// now reaches no one, and a report for the user must go elsewhere.
bool t_RTermGone();
int RTermSocket();
// The status text: "E00" after a request that succeeded, else the last error.
const char* RTermErrorMsg();
// The two digits of the status text.
int RTermStatus();
int RTermDisconnect();
// Sends what is held back and reads the answers still owed (the requests below marked
// "posted" do not wait for theirs): 0, or -1 with the status of the first failure among them.
// A program must call it before another process uses the connection (the terminal layer does
// so before a child runs and at its end; fork does it by itself) and before it replaces itself.
int RTermFlush();
int RTermExit();
// Reads one reply nobody asked for; the bytes read.
int RTermClean();

// ---- terminal requests; each throws 1047 while not connected and gives r1 unless told
//
// A posted request does not wait for its answer: its frame is held back to go in one write with
// the next ones (up to 16 KB, at most 10 ms, sent by a thread of the layer when the program goes quiet) and
// its answer is read later, by the next request that waits for its own, by RTermFlush, or
// whenever answers have come in meanwhile. It gives 0 and status "E00". The first failure such a late answer tells (an error answer, or an r1 other than 0) is
// what the next posted request gives instead, with its status naming that request; an error answer is also what the
// next request gives that reports only success or failure (close, refresh, restart, suspend,
// tabulation). Every request that waits reads the answers owed before its own first.
// Posted: RTermCharSet, RTermColor, RTermMove, RTermPut, RTermUpdate, RTermWrite.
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

// ---- window requests (each gives r1 when the service answered "E00", else t_RCode())
int OVWMClear(int window, int ch);
int OVWMClip(int window, int mode);
int OVWMClose(int window);
int OVWMColor(int window, int nfg, int nbg, int rfg, int rbg);
// Seven numbers: the source column is the service's to choose.
int OVWMCopy(int src, int row, int width, int height, int dst, int dcol, int drow);
int OVWMTake(int src, int row, int width, int height, int dst, int dcol, int drow);
int OVWMFinish();
int OVWMFrame(int window, int type, int shadow, int attr);
// Up to n characters from the window's cursor; s gets what the answer holds.
int OVWMGet(int window, int n, CBString& s);
int OVWMGetTitle(int window, CBString& s);
int OVWMGetStat(int window);
// The selected window of the service; check t_ROk() before taking it as a number.
int OVWMGetWin();
int OVWMInvert(int window, int type);
int OVWMLocate(int window, int* col, int* row);
int OVWMMove(int window, int col, int row);
// Window -1 opens the first free window: its number (check t_ROk()), and the service's cause
// in WinMngr's last error.
int OVWMOpen(int window, int col, int row, int width, int height);
int OVWMRefresh(int window);
int OVWMRemove(int window);
int OVWMSelect(int window, int mode);
// The 24 status words into words; untouched unless the whole answer came.
int OVWMStatus(int window, int* words);
// title with its NUL; a null title is an empty one.
int OVWMTitle(int window, const char* title, int type, int align, int attr);
int OVWMVScrollBar(int window, int position, int total);

// ---- the window layer on the remote back end
// The answers a window operation gives before it asks the service: 2 inactive, 6 beyond last.
int t_wBounds(int id, int last);
// The end of a window operation whose request gave r: on success the record of id is refreshed
// from the service; the service's result or failure otherwise.
int t_wRemoteDone(int id, int r);

// ---- the frame machinery, for the window requests
// Starts a request frame with its opcode.
void t_RBegin(char opcode);
void t_RInt(int32_t v);
void t_RBytes(const void* p, size_t n);
// Sends the frame and reads the reply: r1 when the reply is "E00" with at least `results`
// 32-bit results and `extra` bytes after them, else -1 with the status telling why.
int t_RExchange(int results = 1, size_t extra = 0);
// Sends the frame without waiting for its answer (see the posted requests above).
int t_RPost();
// r, or -1 with the status of a late error answer when r is 0 and one is kept.
int t_RReportLate(int r);
// What the last request came to: 0 for "E00", the service's code for an error answer, 3 for a
// failed send or an answer that was none.
int t_RCode();
// The last answer turns out to be none that can be used: status E91, t_RCode() 3.
void t_RInvalid();
// The command buffer holds at least need bytes.
void t_RGrowCommand(size_t need);
// Result n (1-based) of the last reply.
int32_t t_RResult(int n);
// The last reply said "E00".
bool t_ROk();
const unsigned char* t_RPayload();
size_t t_RPayloadLen();

}  // namespace ovrin
