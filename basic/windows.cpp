#include "basic/windows.h"

#include <cstdint>
#include <new>
#include <vector>

#include "basic/runtime.h"
#include "wman/frame.h"

namespace ovrin {

namespace {

// The window layer's answer, or the code it threw: a remote terminal service that failed throws
// instead of answering, and the statement reports that like any other failure.
template <class F>
int Called(F call) {
    try {
        return call();
    } catch (int code) {
        return code;
    } catch (const std::bad_alloc&) {
        return WE_NOMEMORY;
    }
}

// Runs the call until it succeeds, or until the error handler no longer asks for it again. The
// handler is called outside the catch: it may jump to ON ERROR or throw the BASIC number.
template <class F>
void Statement(F call) {
    for (;;) {
        int code = WerrorToBerror(Called(call));
        if (code == 0 || !b_ErrorHandler(code, 0)) return;
    }
}

short Word16(int attribute) { return static_cast<short>(static_cast<int16_t>(attribute)); }

template <class M, class Store>
void StatusInto(int window, M* status, Store store) {
    if (!status) return;
    int values[WSTATUS_INTS] = {};
    if (Called([&] { return wStatus(window, values); }) != 0)
        for (int& v : values) v = 0;
    for (int i = 0; i < WSTATUS_INTS; ++i) store((*status)(CInt32(i), CInt32(0)), values[i]);
}

template <class V>
void OpenAny(V* window, int col, int row, int width, int height) {
    for (;;) {
        int id = 0, code = 0;
        try {
            id = wOpen(-1, col, row, width, height);
            if (id <= 0) code = WinMngr.iLastError;
        } catch (int thrown) {
            id = 0, code = thrown;
        } catch (const std::bad_alloc&) {
            id = 0, code = WE_NOMEMORY;
        }
        if (id > 0) {
            if (window) {
                if constexpr (sizeof(V) == sizeof(CInt16)) window->v = b_I(id);
                else *window = id;
            }
            return;
        }
        code = WerrorToBerror(code);
        if (code == 0 || !b_ErrorHandler(code, 0)) return;
    }
}

}  // namespace

int WerrorToBerror(int code) {
    switch (code) {
    case 0: return 0;
    case 1: return 3052;
    case 2: return 3053;
    case 3: return 3054;
    case 4: return 3055;
    case 5: return 3058;
    case 6: return 3057;
    case 7: return 3030;
    case 8: return 3046;
    case 9: return 3060;
    case 19: return 3057;
    case 29: return 0;
    case 30: return 1047;
    default: return code;
    }
}

void WindowClear(int window, int) {
    Statement([&] { return wClear(window, ' '); });
}

void WindowClip(int window, wCLIP_MODE mode) {
    Statement([&] { return wClip(window, mode); });
}

void WindowClose(int window) {
    Statement([&] { return wClose(window); });
}

void WindowColor(int window, int normalFg, int normalBg, int reverseFg, int reverseBg) {
    Statement([&] {
        return wColor(window, wCOLORS(normalFg), wCOLORS(normalBg), wCOLORS(reverseFg), wCOLORS(reverseBg));
    });
}

void WindowCopy(int source, int col, int row, int width, int height, int target, int targetCol, int targetRow) {
    Statement([&] { return wCopy(source, col, row, width, height, target, targetCol, targetRow); });
}

void WindowTake(int source, int col, int row, int width, int height, int target, int targetCol, int targetRow) {
    Statement([&] { return wTake(source, col, row, width, height, target, targetCol, targetRow); });
}

void WindowFinish() {
    Called([] {
        wFinish();
        return 0;
    });
}

void WindowFrame(int window, wFRAME_TYPE frame, wSHADOW_TYPE shadow, int attribute) {
    Statement([&] { return wFrame(window, frame, shadow, Word16(attribute)); });
}

void WindowGet(int window, CBString& text, int count) {
    Statement([&] { return wGetStr(window, text, count); });
}

int WindowGetStat(int window) {
    try {
        return wGetStat(window) ? -1 : 0;
    } catch (int) {
        // A window that cannot be asked about reads as not open.
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

void WindowGetTitle(int window, CBString& title) {
    Statement([&] { return wGetTitle(window, title); });
}

void WindowInvert(int window, wINVERT_TYPE kind) {
    Statement([&] { return wInvert(window, kind); });
}

void WindowLocate(int window, int* col, int* row) {
    Statement([&] { return wLocate(window, col, row); });
}

void WindowMove(int window, int col, int row) {
    Statement([&] { return wMove(window, col, row); });
}

void WindowOpen(int window, int col, int row, int width, int height) {
    // The layer reads -1 as "pick a number" and answers with the number it opened, which this
    // form would report as an error and leave open: a negative number is a bad number.
    Statement([&] { return window < 0 ? int(WE_BADNUMBER) : wOpen(window, col, row, width, height); });
}

void WindowOpen(CInt16* window, int col, int row, int width, int height) { OpenAny(window, col, row, width, height); }
void WindowOpen(int* window, int col, int row, int width, int height) { OpenAny(window, col, row, width, height); }

void WindowRefresh(int window) {
    Statement([&] { return wRefresh(window); });
}

void WindowRemove(int window) {
    Statement([&] { return wRemove(window); });
}

void WindowSelect(int window, wUPDATE_MODE mode) {
    Statement([&] { return wSelect(window, mode); });
}

int WindowStatus() {
    for (;;) {
        int id = 0;
        int code = WerrorToBerror(Called([&] {
            id = wGetWin();
            return 0;
        }));
        if (code == 0) return id;
        if (!b_ErrorHandler(code, 0)) return 0;
    }
}

void WindowStatus(int window, CInt16Matrix* status) {
    StatusInto(window, status, [](CInt16& e, int v) { e.v = b_I(v); });
}

void WindowStatus(int window, CInt32Matrix* status) {
    StatusInto(window, status, [](CInt32& e, int v) { e.v = v; });
}

void WindowStatus(int window, CDfpMatrix* status) {
    StatusInto(window, status, [](CDfp& e, int v) { e = CDfp(v); });
}

void WindowTitle(int window, CBString title, wTITLE_TYPE type, wTITLE_ALIGN align, int attribute) {
    Statement([&] { return wTitle(window, title.c_str(), type, align, Word16(attribute)); });
}

void WindowTitle(int window, const char* title, wTITLE_TYPE type, wTITLE_ALIGN align, int attribute) {
    WindowTitle(window, CBString(title ? title : ""), type, align, attribute);
}

void WindowEdit(int window, int count, CBStringMatrix& lines, EditAskOnQuit ask, EditWrap wrap, EditCase letterCase,
                EditMode mode) {
    int before = lines.dim1;
    for (;;) {
        std::vector<CBString> list = lines.ToVector();
        int code = WerrorToBerror(Called([&] { return wEdit(window, count, list, ask, wrap, letterCase, mode); }));
        if (code == 0) {
            // Outside the call: a subscript error of the array is the program's, not the layer's.
            lines = list;
            // The array never ends with fewer elements than it had.
            if (lines.dim1 < before) lines.Redim(b_lArrayBase ? before : before - 1, 0);
            return;
        }
        if (!b_ErrorHandler(code, 0)) return;
    }
}

}  // namespace ovrin
