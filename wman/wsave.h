// Capturing a window into a save record and rebuilding it. The record heads every window save
// file (followed there by the title bytes and the cell bytes); the cells are this build's curses
// complex characters as they lie in memory, so a save is read back by the same build.
#pragma once

#include <curses.h>

#include <bit>
#include <cstdint>

#include "wman/frame.h"

namespace ovrin {

static_assert(std::endian::native == std::endian::little, "save records are little-endian");
static_assert(sizeof(cchar_t) == 28, "save records hold 28-byte cells");

constexpr uint64_t WSAVE_CELL_BYTES = sizeof(cchar_t);

struct WinSave {
    int32_t iCol;  // 1-based position of the text area, as wOpen takes it
    int32_t iRow;
    int32_t iWidth;
    int32_t iHeight;
    int32_t iCurCol;  // 0-based
    int32_t iCurRow;
    int32_t iCursor;
    int32_t iFrame;
    int32_t iShadow;
    int32_t iTitleType;
    int32_t iTitleAlign;
    uint32_t uTitleAttr;  // packed attributes in the low 16 bits
    uint32_t uFrameAttr;
    int32_t iClip;
    int32_t iUpdate;
    uint32_t uTextAttr;
    int32_t iNormFg, iNormBg, iRevFg, iRevBg;
    int32_t iReserved;
    int32_t iZero;
    uint64_t uTitleLen;
    uint64_t uCellLen;  // width x height x 28
};

static_assert(sizeof(WinSave) == 104, "the save record is 104 bytes");

// rec, *title pointed at the window's title (null without one) and *cells at a malloc'ed copy of
// the text area that the caller frees. 3 when the copy cannot be made.
int wSave(int id, WinSave& rec, char** title, cchar_t** cells);
// Opens window id as the record says and puts title and cells back. 4 for a record whose size
// or cell length does not fit the screen, before anything is opened.
int wRestore(int id, const WinSave& rec, const char* title, const cchar_t* cells);

// The remote service's save of a window: *rec, *title and *cells point into the reply buffer and
// stay valid until the next request; 0 on success, the service's code or 3 (pointers null).
int OVWMSave(int window, WinSave** rec, char** title, cchar_t** cells);
// Opens the window at the service from rec and sends title and cells back (lengths from rec).
int OVWMRestore(int window, const WinSave& rec, const char* title, const cchar_t* cells);

}  // namespace ovrin
