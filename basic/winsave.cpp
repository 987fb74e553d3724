#include "basic/winsave.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "basic/runtime.h"
#include "core/channel.h"
#include "core/names.h"
#include "wman/remote.h"
#include "wman/term.h"
#include "wman/wsave.h"

namespace ovrin {

namespace {

constexpr uint64_t kRecordBytes = sizeof(WinSave);
constexpr int kLastWindow = 250;
constexpr int kCutShort = 10;
constexpr int kNoDisk = 5;
constexpr int kNoPath = 8;
constexpr int kNoFile = 7;

struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, Closer>;

int Errno() { return errno != 0 ? errno : EIO; }

bool Beyond(int window) { return static_cast<unsigned>(window) > unsigned(kLastWindow); }

// A window captured here or at the remote service. The service's title and cells live in its
// answer until the next request; a local capture's cells are ours to free.
struct Capture {
    WinSave rec{};
    const char* title = nullptr;
    const cchar_t* cells = nullptr;
    std::unique_ptr<cchar_t, decltype(&std::free)> owned{nullptr, &std::free};
};

int CaptureWindow(int window, Capture& c) {
    if (WinMngr.bRemote) {
        WinSave* rec = nullptr;
        char* title = nullptr;
        cchar_t* cells = nullptr;
        if (int r = OVWMSave(window, &rec, &title, &cells)) return r;
        // The record lies in the answer at an offset of no particular alignment.
        std::memcpy(static_cast<void*>(&c.rec), static_cast<const void*>(rec), sizeof c.rec);
        c.title = title;
        c.cells = cells;
        return 0;
    }
    if (WinMngr.aWin[window].iState == 0) return WE_NOTOPEN;
    char* title = nullptr;
    cchar_t* cells = nullptr;
    if (wSave(window, c.rec, &title, &cells) != 0) return WE_NOMEMORY;
    c.owned.reset(cells);
    c.title = title;
    c.cells = cells;
    return 0;
}

// Whether the record describes a window of this screen whose title and cells lie within the
// bytes that follow it. Checked before anything is allocated from the record's lengths: a
// damaged record would otherwise ask for any amount of memory.
bool Describes(const WinSave& rec, uint64_t available) {
    if (rec.iWidth < 1 || rec.iHeight < 1 || rec.iWidth > TermLine() || rec.iHeight > TermPage()) return false;
    if (rec.uCellLen != uint64_t(rec.iWidth) * uint64_t(rec.iHeight) * WSAVE_CELL_BYTES) return false;
    return rec.uCellLen <= available && rec.uTitleLen <= available - rec.uCellLen;
}

// The cells of a record as an aligned block.
std::vector<cchar_t> CellBlock(const WinSave& rec) {
    return std::vector<cchar_t>(size_t(rec.uCellLen / WSAVE_CELL_BYTES));
}

int Rebuild(int window, const WinSave& rec, const char* title, const cchar_t* cells) {
    if (WinMngr.bRemote) return t_wRemoteDone(window, OVWMRestore(window, rec, title, cells));
    if (wGetStat(window)) wClose(window);
    wRestore(window, rec, title, cells);
    return 0;
}

// The Linux path of a save file's name, or the code that refuses the window number or the name.
int SaveFilePath(int window, const char* name, CBString& path) {
    if (!WinMngr.bActive || Beyond(window)) return WE_INACTIVE;
    if (t_Device(name) != DEV_DISK) return kNoDisk;
    path = t_ovrin_fn_2_linux_fn_utf8(name);
    return path.empty() ? kNoPath : 0;
}

bool Write(std::FILE* f, const void* bytes, uint64_t n) { return n == 0 || std::fwrite(bytes, 1, n, f) == n; }
bool Read(std::FILE* f, void* bytes, uint64_t n) { return n == 0 || std::fread(bytes, 1, n, f) == n; }

}  // namespace

int wSave(int window, const char* name) {
    if (!name) name = "";
    CBString path;
    if (int r = SaveFilePath(window, name, path)) return r;
    errno = 0;
    File f(std::fopen(path.c_str(), "w"));
    if (!f) return Errno();
    Capture c;
    if (int r = CaptureWindow(window, c)) return r;
    if (!Write(f.get(), &c.rec, kRecordBytes) || !Write(f.get(), c.title, c.rec.uTitleLen) ||
        !Write(f.get(), c.cells, c.rec.uCellLen))
        return kCutShort;
    // What the stream still held goes out at the close: a disk that fills there cuts the file
    // short as much as a failed write does.
    if (std::fclose(f.release()) != 0) return kCutShort;
    return 0;
}

int wRestore(int window, const char* name) {
    if (!name) name = "";
    CBString path;
    if (int r = SaveFilePath(window, name, path)) return r;
    // The file is looked for by its name: the probe takes names in this system's form, and a
    // Linux path given to it is no name it finds.
    CFileInfo info;
    if (t_Locate(info, name) != 0) return kNoFile;
    errno = 0;
    File f(std::fopen(path.c_str(), "r"));
    if (!f) return Errno();
    WinSave rec;
    struct stat st;
    if (!Read(f.get(), &rec, kRecordBytes) || ::fstat(::fileno(f.get()), &st) != 0) return kCutShort;
    uint64_t size = st.st_size > 0 ? uint64_t(st.st_size) : 0;
    if (size < kRecordBytes || !Describes(rec, size - kRecordBytes)) return kCutShort;
    std::string title(size_t(rec.uTitleLen), '\0');
    std::vector<cchar_t> cells = CellBlock(rec);
    if (!Read(f.get(), title.data(), rec.uTitleLen) || !Read(f.get(), cells.data(), rec.uCellLen)) return kCutShort;
    f.reset();
    return Rebuild(window, rec, rec.uTitleLen ? title.data() : nullptr, cells.data());
}

int wSaveUsing(int window, CBString& saved) {
    if (!WinMngr.bActive) return WE_INACTIVE;
    if (Beyond(window)) return WE_BADNUMBER;
    Capture c;
    if (int r = CaptureWindow(window, c)) return r;
    // A string holds at most INT_MAX bytes.
    if (c.rec.uTitleLen > INT_MAX || c.rec.uCellLen > INT_MAX - kRecordBytes - c.rec.uTitleLen) return WE_NOMEMORY;
    std::string bytes;
    bytes.reserve(size_t(kRecordBytes + c.rec.uTitleLen + c.rec.uCellLen));
    bytes.append(reinterpret_cast<const char*>(&c.rec), kRecordBytes);
    if (c.rec.uTitleLen) bytes.append(c.title, size_t(c.rec.uTitleLen));
    if (c.rec.uCellLen) bytes.append(reinterpret_cast<const char*>(c.cells), size_t(c.rec.uCellLen));
    saved = CBString(bytes.data(), int(bytes.size()));
    return 0;
}

int wRestoreUsing(int window, const CBString& saved) {
    if (!WinMngr.bActive) return WE_INACTIVE;
    if (Beyond(window)) return WE_BADNUMBER;
    uint64_t length = uint64_t(std::max(saved.length(), 0));
    if (length < kRecordBytes) return kCutShort;
    WinSave rec;
    std::memcpy(static_cast<void*>(&rec), saved.data(), kRecordBytes);
    if (!Describes(rec, length - kRecordBytes)) return kCutShort;
    const char* title = saved.data() + kRecordBytes;
    std::vector<cchar_t> cells = CellBlock(rec);
    std::memcpy(static_cast<void*>(cells.data()), title + rec.uTitleLen, size_t(rec.uCellLen));
    return Rebuild(window, rec, rec.uTitleLen ? title : nullptr, cells.data());
}

void WindowSave(int window, const char* name) {
    b_Guarded([&] { wSave(window, name); });
}

void WindowRestore(int window, const char* name) {
    b_Guarded([&] { wRestore(window, name); });
}

void WindowSaveUsing(int window, CBString& saved) {
    b_Guarded([&] { wSaveUsing(window, saved); });
}

void WindowRestoreUsing(int window, const CBString& saved) {
    b_Guarded([&] { wRestoreUsing(window, saved); });
}

}  // namespace ovrin
