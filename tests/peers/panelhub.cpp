// A stand-in for panelhub, the terminal service of remote sessions. It runs on a terminal (a tmux
// pane in the tests), which is the user's screen: the screen is opened with PanelhubInit and
// PanelhubOpen when a client greets it, and every request is served with this system's own local
// terminal layer, keys included (PanelhubGetch). One connection is served at a time, as one
// session's programs share one.
//
//   peer_panelhub LOG [SCRIPT]
//
// Appends "ready" to LOG ("-": no log) once it listens, "> HEX" for every request frame (with its length word),
// "drawn" when the screen has caught up with them, "accept" and "eof" around each connection. SCRIPT, read again at every request, holds lines
// "OPCODE ACTION [ARG]" (OPCODE '*' for every request) that replace or change the real answer:
//   answer HEX      the payload HEX, framed with its length
//   raw HEX         the bytes HEX as they stand (a length word of the test's choice)
//   status TEXT     the payload TEXT, an error answer such as "E12No memory"
//   pieces N        the real answer, N bytes at a time with a pause between the pieces
//   close N         the first N bytes of the real answer, then the connection is closed
//   big N           a success answer of N payload bytes (r1 0, then bytes counting up)
#include <curses.h>
#include <panel.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/charset.h"
#include "base/scr.h"
#include "tests/peers/wire.h"
#include "wman/mouse.h"
#include "wman/term.h"
#include "wman/wsave.h"

using namespace ovrin;

namespace {

FILE* gLog = nullptr;
std::string gScript;

void Log(const std::string& line) {
    if (!gLog) return;
    std::fprintf(gLog, "%s\n", line.c_str());
    std::fflush(gLog);
}

using ovpeer::Framed;
using ovpeer::Hex;
using ovpeer::SendAll;
using ovpeer::Unhex;

void Put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += char(v >> (8 * i));
}

// A success payload with its results.
std::string Ok(std::initializer_list<int> results) {
    std::string s("E00", 4);
    for (int r : results) Put32(s, uint32_t(r));
    return s;
}

// The script's line for an opcode (or '*'), split into action and argument; empty when none.
std::pair<std::string, std::string> ScriptFor(char op) {
    if (gScript.empty()) return {};
    std::ifstream in(gScript);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 3 || (line[0] != op && line[0] != '*') || line[1] != ' ') continue;
        std::string rest = line.substr(2);
        size_t sp = rest.find(' ');
        if (sp == std::string::npos) return {rest, ""};
        return {rest.substr(0, sp), rest.substr(sp + 1)};
    }
    return {};
}

struct Request {
    const unsigned char* p;
    size_t n;
    size_t at = 1;
    int Int() {
        if (at + 4 > n) return 0;
        int v = int(uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 | uint32_t(p[at + 3]) << 24);
        at += 4;
        return v;
    }
    std::string Text() {
        size_t end = at;
        while (end < n && p[end]) ++end;
        std::string s(reinterpret_cast<const char*>(p + at), end - at);
        at = end < n ? end + 1 : end;
        return s;
    }
};

bool ValidWindow(int w) { return w >= 0 && w < WIN_COUNT; }

std::string CursorOf(int r, int window) {
    if (!ValidWindow(window)) return Ok({r, 0, 0, 0});
    const Window& w = WinMngr.aWin[window];
    return Ok({r, w.iCurRow, w.iCurCol, int(w.iCursor)});
}

bool gOpen = false;

// The answer of the local terminal layer to one request.
std::string Serve(const unsigned char* body, size_t n) {
    Request q{body, n};
    switch (body[0]) {
        case 'A':
            return Ok({TermCharSet(q.Int())});
        case 'B':
            gOpen = false;
            return Ok({PanelhubClose()});
        case 'C': {
            int w = q.Int(), nf = q.Int(), nb = q.Int(), rf = q.Int(), rb = q.Int();
            TermColor(w, nf, nb, rf, rb);
            return Ok({0});
        }
        case 'D': {
            if (gOpen) PanelhubClose();
            PanelhubInit();
            int r = PanelhubOpen();
            gOpen = r == 0;
            return Ok({r});
        }
        case 'E':
            return Ok({int(PanelhubGetch(q.Int()))});
        case 'F': {
            int row = 0, col = 0;
            wCURSOR_TYPE type = CURSOR_OFF;
            int r = TermGetCursor(&row, &col, &type);
            return Ok({r, row, col, int(type)});
        }
        case 'G':
            return Ok({t_getmouse()});
        case 'H': {
            int w = q.Int();
            int cols = 0, lines = 0;
            TermGetSize(w, &cols, &lines);
            return Ok({0, cols, lines});
        }
        case 'I': {
            uint32_t old = 0;
            uint32_t r = _mousemask(uint32_t(q.Int()), &old);
            return Ok({int(r), int(old)});
        }
        case 'J': {
            int w = q.Int(), row = q.Int(), col = q.Int();
            return Ok({w == -1 ? TermMove(row, col) : TermMove(w, row, col)});
        }
        case 'K': {
            int w = q.Int(), row = q.Int(), col = q.Int(), c = q.Int();
            return CursorOf(TermMvwaddch(w, row, col, c), w);
        }
        case 'L': {
            int w = q.Int(), row = q.Int(), col = q.Int();
            std::string text = q.Text();
            return CursorOf(TermMvwaddstr(w, row, col, text.c_str()), w);
        }
        case 'M':
            return Ok({TermPut(q.Int())});
        case 'N': {
            struct pollfd p = {0, POLLIN, 0};
            return Ok({::poll(&p, 1, 0) > 0 ? 1 : 0});
        }
        case 'O':
            return Ok({TermRefresh()});
        case 'P':
            clearok(curscr, TRUE);
            update_panels();
            doupdate();
            return Ok({0});
        case 'Q': {
            int w = q.Int(), type = q.Int();
            return Ok({int(TermSetCursor(w, wCURSOR_TYPE(type)))});
        }
        case 'R':
            return Ok({0});
        case 'S': {
            int col = q.Int();
            if (col == -1)
                TermTab();
            else
                TermTab(col);
            return Ok({0});
        }
        case 'T':
            return Ok({TermUpdate(q.Int())});
        case 'U': {
            int w = q.Int(), c = q.Int();
            return CursorOf(TermWaddch(w, c), w);
        }
        case 'V': {
            int len = q.Int();
            if (len < 0 || size_t(len) > n - q.at) return "E22Bad length.";
            return Ok({TermWrite(reinterpret_cast<const char*>(body + q.at), len)});
        }
        case 'c': {
            int w = q.Int();
            if (!ValidWindow(w)) return "E06Bad window number.";
            std::string s = Ok({0});
            unsigned char image[WIN_IMAGE_SIZE];
            t_WinToImage(WinMngr.aWin[w], image);
            return s + std::string(reinterpret_cast<char*>(image), sizeof image);
        }
        case 'W': {
            int w = q.Int(), ch = q.Int();
            return Ok({wClear(w, ch)});
        }
        case 'X': {
            int w = q.Int(), mode = q.Int();
            return Ok({wClip(w, wCLIP_MODE(mode))});
        }
        case 'Y':
            return Ok({wClose(q.Int())});
        case 'Z': {
            int w = q.Int(), nf = q.Int(), nb = q.Int(), rf = q.Int(), rb = q.Int();
            return Ok({wColor(w, wCOLORS(nf), wCOLORS(nb), wCOLORS(rf), wCOLORS(rb))});
        }
        case '[':
        case 'n': {
            // The request names no source column: the text is taken from column 1.
            int src = q.Int(), row = q.Int(), width = q.Int(), height = q.Int(), dst = q.Int(), dcol = q.Int(),
                drow = q.Int();
            auto op = body[0] == '[' ? wCopy : wTake;
            return Ok({op(src, 1, row, width, height, dst, dcol, drow)});
        }
        case '\\':
            wFinish();
            return Ok({0});
        case ']': {
            int w = q.Int(), type = q.Int(), shadow = q.Int(), attr = q.Int();
            return Ok({wFrame(w, wFRAME_TYPE(type), wSHADOW_TYPE(shadow), short(attr))});
        }
        case '^': {
            // The title request is the text request without its count.
            int w = q.Int();
            CBString text;
            int r = n == 1 + 4 ? wGetTitle(w, text) : wGetStr(w, text, q.Int());
            return Ok({r, text.length()}) + text.str();
        }
        case '_':
            return Ok({wGetStat(q.Int())});
        case 'a':
            return Ok({wGetWin()});
        case 'd': {
            int w = q.Int(), type = q.Int();
            return Ok({wInvert(w, wINVERT_TYPE(type))});
        }
        case 'e': {
            int col = 0, row = 0;
            int r = wLocate(q.Int(), &col, &row);
            return Ok({r, col, row});
        }
        case 'f': {
            int w = q.Int(), col = q.Int(), row = q.Int();
            return Ok({wMove(w, col, row)});
        }
        case 'g': {
            int w = q.Int(), col = q.Int(), row = q.Int(), width = q.Int(), height = q.Int();
            int r = wOpen(w, col, row, width, height);
            return w == -1 ? Ok({r, WinMngr.iLastError}) : Ok({r});
        }
        case 'h':
            return Ok({wRefresh(q.Int())});
        case 'i':
            return Ok({wRemove(q.Int())});
        case 'j': {
            int w = q.Int();
            WinSave rec;
            if (n < q.at + sizeof rec) return "E22Short restore request.";
            std::memcpy(&rec, body + q.at, sizeof rec);
            size_t rest = n - q.at - sizeof rec;
            if (rec.uTitleLen > rest || rec.uCellLen > rest - rec.uTitleLen) return "E22Short restore request.";
            const char* title = reinterpret_cast<const char*>(body + q.at + sizeof rec);
            std::vector<cchar_t> cells(rec.uCellLen / sizeof(cchar_t) + 1);
            std::memcpy(cells.data(), title + rec.uTitleLen, rec.uCellLen);
            return Ok({wRestore(w, rec, title, cells.data())});
        }
        case 'k': {
            WinSave rec;
            char* title = nullptr;
            cchar_t* cells = nullptr;
            int r = wSave(q.Int(), rec, &title, &cells);
            if (r != 0) {
                char err[40];
                std::snprintf(err, sizeof err, "E%02dWindow not saved.", r % 100);
                return err;
            }
            std::string s("E00", 4);
            s.append(reinterpret_cast<const char*>(&rec), sizeof rec);
            if (title) s.append(title, rec.uTitleLen);
            s.append(reinterpret_cast<const char*>(cells), rec.uCellLen);
            std::free(cells);
            return s;
        }
        case 'l': {
            int w = q.Int(), mode = q.Int();
            return Ok({wSelect(w, wUPDATE_MODE(mode))});
        }
        case 'm': {
            int a[WSTATUS_INTS] = {};
            int r = wStatus(q.Int(), a);
            std::string s = Ok({r});
            for (int v : a) Put32(s, uint32_t(v));
            return s;
        }
        case 'o': {
            int w = q.Int();
            q.Int();  // the length: the text ends at its NUL
            int type = q.Int(), align = q.Int(), attr = q.Int();
            std::string text = q.Text();
            return Ok({wTitle(w, text.c_str(), wTITLE_TYPE(type), wTITLE_ALIGN(align), short(attr))});
        }
        case 'p': {
            int w = q.Int(), pos = q.Int(), total = q.Int();
            if (!ValidWindow(w)) return Ok({WE_BADNUMBER});
            WinMngr.aWin[w].iScrollPos = pos;
            WinMngr.aWin[w].iScrollTotal = total;
            return Ok({wVScrollBar(w)});
        }
        case 'q':
            return Ok({wMouseDisable()});
        case 'r': {
            static short flag = 0;
            int r = wMouseEnable(&flag, q.Int());
            return Ok({r, flag});
        }
        case 's': {
            wMOUSE_BUTTON b = 0;
            int x = 0, y = 0;
            long t = 0;
            int r = wMouseRead(&b, &x, &y, &t);
            return Ok({r, int(b), x, y, int(t)});
        }
        case 't': {
            bytecntl c = {};
            int r = wMouseState(&c);
            return Ok({r, c.iUnused, c.iEnabled, c.iMask, c.pFlag ? *c.pFlag : 0});
        }
        case 'u': {
            wMOUSE_BUTTON b = 0;
            int x = 0, y = 0;
            wMOUSE_FRAME f = MOUSE_TEXT;
            int r = wMouseHit(q.Int(), &b, &x, &y, &f);
            return Ok({r, int(b), x, y, int(f)});
        }
        default:
            return "E90Unknown request.";
    }
}

// One client's connection. A client that does not wait for its answers sends requests faster
// than they are served: they are read many to a recv, and their answers go out together once no
// whole request is left to serve. The bytes on the wire are the same either way.
struct Connection {
    int fd = -1;
    std::vector<unsigned char> in = std::vector<unsigned char>(64 * 1024);
    size_t head = 0, tail = 0;
    std::string out;

    bool Flush() {
        if (out.empty()) return true;
        bool ok = SendAll(fd, out);
        out.clear();
        return ok;
    }
    // The answer in turn; sent at once when it is a big one.
    bool Send(const std::string& framed) {
        out += framed;
        return out.size() < 64 * 1024 || Flush();
    }
};

// One request answered, as the script says; false when the connection is to end.
bool Answer(Connection& c, const unsigned char* body, size_t n) {
    auto [action, arg] = ScriptFor(char(body[0]));
    // What the script does to an answer happens on the wire in the order of the requests.
    if (!action.empty() && !c.Flush()) return false;
    int fd = c.fd;
    if (action == "answer") return SendAll(fd, Framed(Unhex(arg)));
    if (action == "raw") return SendAll(fd, Unhex(arg));
    if (action == "status") return SendAll(fd, Framed(arg));
    if (action == "big") {
        std::string s = Ok({0});
        size_t size = std::strtoul(arg.c_str(), nullptr, 10);
        for (size_t i = s.size(); i < size; ++i) s += char(i & 0xff);
        s.resize(size);
        return SendAll(fd, Framed(s));
    }
    std::string reply;
    try {
        reply = Framed(Serve(body, n));
    } catch (int e) {
        reply = Framed("E30Screen failed (" + std::to_string(e) + ").");
    }
    if (action == "pieces") {
        size_t step = std::max<size_t>(1, std::strtoul(arg.c_str(), nullptr, 10));
        for (size_t at = 0; at < reply.size(); at += step) {
            if (!SendAll(fd, reply.substr(at, step))) return false;
            ::poll(nullptr, 0, 20);
        }
        return true;
    }
    if (action == "close") {
        SendAll(fd, reply.substr(0, std::strtoul(arg.c_str(), nullptr, 10)));
        return false;
    }
    return c.Send(reply);
}

void ServeConnection(int fd) {
    Connection c;
    c.fd = fd;
    for (;;) {
        size_t avail = c.tail - c.head;
        uint32_t n = 0;
        if (avail >= 4) {
            const unsigned char* h = c.in.data() + c.head;
            n = h[0] | uint32_t(h[1]) << 8 | uint32_t(h[2]) << 16 | uint32_t(h[3]) << 24;
            if (n == 0 || n > (16u << 20)) break;
            if (avail >= 4 + size_t(n)) {
                const unsigned char* body = h + 4;
                if (gLog) Log("> " + Hex(h, 4) + Hex(body, n));
                c.head += 4 + n;
                if (!Answer(c, body, n)) break;
                continue;
            }
        }
        // Nothing whole left to serve: the answers go, and the screen catches up whenever the
        // client pauses for a moment, so a stream of requests is drawn once, not after each.
        if (!c.Flush()) break;
        struct pollfd p = {fd, POLLIN, 0};
        if (avail == 0 && gOpen && ::poll(&p, 1, 3) == 0) {
            update_panels();
            doupdate();
            Log("drawn");
        }
        if (c.head > 0) {
            std::memmove(c.in.data(), c.in.data() + c.head, avail);
            c.tail = avail;
            c.head = 0;
        }
        if (c.in.size() < 4 + size_t(n)) c.in.resize(4 + size_t(n));
        if (c.tail == c.in.size()) c.in.resize(c.in.size() * 2);
        ssize_t k = ::recv(fd, c.in.data() + c.tail, c.in.size() - c.tail, 0);
        if (k <= 0) break;
        c.tail += size_t(k);
    }
    ::close(fd);
    Log("eof");
}

}  // namespace

// How long a name still held by an ending stand-in is waited for: 30 seconds.
constexpr int kBindPauseMs = 20;
constexpr int kBindTries = 1500;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: peer_panelhub LOG [SCRIPT]\n");
        return 2;
    }
    // "-" keeps no log, for the benchmarks.
    if (std::strcmp(argv[1], "-") != 0) gLog = std::fopen(argv[1], "a");
    if (!gLog && std::strcmp(argv[1], "-") != 0) {
        std::perror(argv[1]);
        return 2;
    }
    if (argc > 2) gScript = argv[2];
    std::setlocale(LC_CTYPE, "");
    t_ScrInit();
    t_ScrGetEnv();
    t_CharsetInit();

    int ls = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, "panelhub", 8);
    // The stand-in of the test before may still be on its way out, holding the name: it is
    // waited for (a bounded time) rather than taken for a service that stays.
    bool bound = false;
    if (ls >= 0) {
        for (int tries = 0; tries < kBindTries; ++tries) {
            if (::bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                bound = true;
                break;
            }
            if (errno != EADDRINUSE) break;
            ::poll(nullptr, 0, kBindPauseMs);
        }
    }
    if (!bound || ::listen(ls, 8) != 0) {
        std::perror("panelhub");
        return 1;
    }
    Log("ready");
    // Without a log the terminal says it.
    if (!gLog) std::fprintf(stderr, "ready\n");
    for (;;) {
        int fd = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        Log("accept");
        ServeConnection(fd);
    }
}
