// wmdemo: starts the terminal layer and runs the calls its arguments name, one step per
// argument, logging what each returned as "name=value" lines. Tests run it on a pty or in a tmux
// pane and read the screen, the terminal modes and the log from outside.
//
//   wmdemo [--log FILE] STEP...
//
// Texts take the escapes \r \n \t \\ and \xHH. Steps:
//   init:N  exit  state  suspend  restart  run:CMD (a child between suspend and restart)
//   write:TEXT  writen:TEXT:N  put:N  bytes:N,N,...  printf:TEXT  bigprintf:N
//   tab  tab:COL  move:ROW,COL  cursor:TYPE  getcursor  update  refresh
//   waddch:N  mvwaddch:ROW,COL,N  mvwaddstr:ROW,COL,TEXT  color:NF,NB,RF,RB
//   line  page  isatty:FD  charset:SET  class:LANG
//   stack:TEXT  show:0|1  save  load  dump  stackread  stackget
//   key (waits for one byte on standard input)  waitsize:COLS,ROWS  sleep:MS  mark:TEXT
//   keys:N (N input units, logged as units and codes)  getch:SECONDS  input:MAX  timeout:SECONDS
//   ended (the end-of-input flag)  phinit  phopen  phclose  sigint (the SIGINT disposition)
//   linew:ID  pagew:ID (TermLine and TermPage of a window)  remote (the remote client's socket,
//   leader flag and status)
// Window steps (numbers as the calls take them):
//   wopen:ID,COL,ROW,W,H  wclose:ID  wselect:ID,MODE  wremove:ID  wrefresh:ID  wfinish
//   wmove:ID,COL,ROW  wgetwin  wgetstat:ID  wlocate:ID  wcount  wclip:ID,MODE  wsetcursor:ID,TYPE
//   wver  winvert:ID  lists  colorpair:ATTR,FG,BG  env:NAME
//   text:ID,ROW,COL,TEXT (straight into the window's curses window)
//   box:ID,TYPE,FG,BG (t_Box into the window's frame window)  fillall (windows 1-250 opened)
// Frames, titles and window text:
//   wframe:ID,TYPE,SHADOW,ATTR  wtitle:ID,TYPE,ALIGN,ATTR,TEXT  wgettitle:ID  wcolor:ID,NF,NB,RF,RB
//   wclear:ID,CH  wcopy:SRC,COL,ROW,W,H,DST,DCOL,DROW  wtake:(the same)  wgetstr:ID,N
//   scrollbar:ID,POS,TOTAL  wstatus:ID  wsave:ID,FILE  wrestore:ID,FILE (record, title, cells)
// Menus:
//   wchoice:WIN,HELP,COUNT,HOTS,ITEM|ITEM|... (HOTS "-" or N/N/...; items beyond those given are
//   "Item NN")  menupage:WIN,HELP,FIRST,CURRENT,COUNT,SIZE (items "item N", help "help N")
// The editor (the lines from element 0, escapes allowed; logged one wedline or wedarr each):
//   wedit:WIN,N,MODE,LINE|LINE|...  weditarr:WIN,N,LINE|LINE|...
// The remote window manager (this program the client of panelhub):
//   record:ID (the local record's fields)  rsave:ID  rrestore:ID (the last rsave's copy)
//   rstatus:ID (OVWMStatus)  mouse:MASK  mouseread  mousestate  mousehit:WIN
// The log ends with "done=1".
#include <curses.h>
#include <panel.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/account.h"
#include "base/charset.h"
#include "base/scr.h"
#include "tests/support/note.h"
#include "wman/edit.h"
#include "wman/menu.h"
#include "wman/stack.h"
#include "wman/term.h"
#include "wman/wsave.h"

using namespace ovrin;

namespace {

using ovtest::note;

// Turns the escapes into bytes in one pass. \x takes two hex digits, or one if the text ends
// there, so \x7f7174 is one byte and four digits. A backslash before another character gives that
// character, and a lone backslash at the end stays.
std::string decode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        if (c == 'r')
            out += '\r';
        else if (c == 'n')
            out += '\n';
        else if (c == 't')
            out += '\t';
        else if (c == 'x' && i + 2 < s.size() + 1) {
            out += char(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else
            out += c;
    }
    return out;
}

// Printable form of logged texts.
std::vector<int> numbers(const std::string& s) {
    // Reads the numbers at the front of an argument and stops at the first thing that is not one:
    // "1,0,0,one" gives 1, 0 and 0. Steps with a text at the end rely on this and take the text
    // from the argument themselves.
    std::vector<int> v;
    for (const char* p = s.c_str(); *p;) {
        char* end = nullptr;
        long n = std::strtol(p, &end, 10);
        if (end == p) break;
        v.push_back(int(n));
        p = *end == ',' ? end + 1 : end;
    }
    return v;
}

// A number the step leaves out counts as 0, so "wselect:1" asks for mode 0 and no step needs to
// check how many it got.
int arg(const std::vector<int>& v, size_t i) { return i < v.size() ? v[i] : 0; }

// The lists start at element 1 and end at the first 0 or at the table's size. Because 0 is the end
// mark, the main screen cannot appear in the output.
std::string list(const int* l) {
    std::string out;
    for (int i = 1; i < WIN_COUNT && l[i] != 0; ++i) out += (out.empty() ? "" : ",") + std::to_string(l[i]);
    return out;
}

// Window steps; false when the name is none of them.
bool windowStep(const std::string& name, const std::string& a) {
    std::vector<int> v = numbers(a);
    if (name == "wopen") {
        note("wopen", wOpen(arg(v, 0), arg(v, 1), arg(v, 2), arg(v, 3), arg(v, 4)));
        // Logged at once, before another call can replace it; tests pair the n-th lasterror with
        // the n-th wopen.
        note("lasterror", WinMngr.iLastError);
    } else if (name == "wclose") {
        note("wclose", wClose(arg(v, 0)));
    } else if (name == "wselect") {
        note("wselect", wSelect(arg(v, 0), wUPDATE_MODE(arg(v, 1))));
    } else if (name == "wremove") {
        note("wremove", wRemove(arg(v, 0)));
    } else if (name == "wrefresh") {
        note("wrefresh", wRefresh(arg(v, 0)));
    } else if (name == "wfinish") {
        wFinish();
        note("wfinish", 0);
    } else if (name == "wmove") {
        note("wmove", wMove(arg(v, 0), arg(v, 1), arg(v, 2)));
    } else if (name == "wgetwin") {
        note("wgetwin", wGetWin());
    } else if (name == "wgetstat") {
        note("wgetstat", wGetStat(arg(v, 0)));
    } else if (name == "wlocate") {
        // The -9 values show in the log whether the call filled them in; wcount does the same.
        int col = -9, row = -9;
        int r = wLocate(arg(v, 0), &col, &row);
        note("wlocate", std::to_string(r) + ":" + std::to_string(col) + "," + std::to_string(row));
    } else if (name == "wcount") {
        int used = -9, free = -9;
        int r = wCount(&used, &free);
        note("wcount", std::to_string(r) + ":" + std::to_string(used) + "," + std::to_string(free));
    } else if (name == "wclip") {
        note("wclip", wClip(arg(v, 0), wCLIP_MODE(arg(v, 1))));
    } else if (name == "wsetcursor") {
        note("wsetcursor", t_wSetCursor(arg(v, 0), wCURSOR_TYPE(arg(v, 1))));
    } else if (name == "wver") {
        note("wver", wVer());
    } else if (name == "winvert") {
        note("winvert", wInvert(arg(v, 0), wINVERT_TYPE(0)));
        // One step covers the three session calls. wSwitchTo gives nothing to log, so its passing
        // shows only in the steps that follow.
        note("wswitch", wSwitch(wSWITCH_SESSION_TYPE(0)));
        wSwitchTo(arg(v, 0));
    } else if (name == "lists") {
        note("normal", list(WinMngr.aNormal));
        note("foreground", list(WinMngr.aForeground));
        // The selected window is in neither list, so it is logged beside them to make the picture
        // complete.
        note("selected", wGetWin());
    } else if (name == "colorpair") {
        note("colorpair", PAIR_NUMBER(TermColorPair(arg(v, 0), arg(v, 1), arg(v, 2))));
    } else if (name == "env") {
        const char* e = std::getenv(a.c_str());
        // A variable that is not set is told apart from one that is set to nothing.
        note("env" + a, e ? e : "(unset)");
    } else if (name == "text") {
        // ID,ROW,COL,TEXT: the text after the third comma.
        size_t at = a.find(',');
        if (at != std::string::npos) at = a.find(',', at + 1);
        if (at != std::string::npos) at = a.find(',', at + 1);
        const Window& w = WinMngr.aWin[arg(v, 0)];
        // curses itself writes the text here, without TermWrite, so tests can put down cells
        // without the layer's wrapping and colour codes. A window with no curses window is passed
        // over, but the screen is still updated.
        if (w.pTextWin && at != std::string::npos) mvwaddstr(w.pTextWin, arg(v, 1), arg(v, 2), a.substr(at + 1).c_str());
        // update_panels stacks the panels into the virtual screen in their order and doupdate
        // sends the changes to the terminal. Without both, the text would stay in memory.
        update_panels();
        doupdate();
    } else if (name == "box") {
        Window& w = WinMngr.aWin[arg(v, 0)];
        if (w.pFrameWin) {
            // Takes the old frame and title away first, so that only the new box is seen.
            werase(w.pFrameWin);
            // The frame window is two cells larger than the text area each way: 10 by 3 of text
            // gives a box of 5 rows and 12 columns.
            t_Box(w.pFrameWin, w.iHeight + 2, w.iWidth + 2, arg(v, 1), arg(v, 2), arg(v, 3));
        }
        update_panels();
        doupdate();
    } else if (name == "fillall") {
        int last = -1;
        // Asks 250 times whatever is open already, so the table is full at the end. Only the last
        // answer is logged, which is 0 if some window was open before.
        for (int i = 0; i < 250; ++i) last = wOpen(-1, 10, 5, 4, 2);
        note("fillall", last);
    } else {
        return false;
    }
    return true;
}

std::string escape(const std::string& s);

// The text after the n-th comma of a step's argument.
std::string afterComma(const std::string& a, int n) {
    // Counts commas from the left and returns the rest as it is, so the text may have commas of
    // its own: "1,0,0,a,b" after the third comma is "a,b". With too few commas the result is
    // empty.
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
        at = a.find(',', at);
        if (at == std::string::npos) return "";
        ++at;
    }
    return a.substr(at);
}

std::string joined(const int* v, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? "," : "") + std::to_string(v[i]);
    return out;
}

// A save file: the record, the title bytes, the cell bytes.
int saveToFile(int id, const std::string& path) {
    // Returns wSave's answer, or -1 when the window was saved but the file could not be written.
    // The file holds the record first, since the record gives the lengths of the title and cells
    // after it.
    WinSave rec;
    char* title = nullptr;
    cchar_t* cells = nullptr;
    int r = wSave(id, rec, &title, &cells);
    if (r == 0) {
        FILE* f = std::fopen(path.c_str(), "wb");
        bool ok = f && std::fwrite(&rec, sizeof rec, 1, f) == 1 &&
                  (rec.uTitleLen == 0 || std::fwrite(title, rec.uTitleLen, 1, f) == 1) &&
                  std::fwrite(cells, rec.uCellLen, 1, f) == 1;
        // Buffered bytes may reach the disk only at fclose, so its failure counts as a failed
        // write too.
        if (f && std::fclose(f) != 0) ok = false;
        if (!ok) r = -1;
        note("wsavecells", long(rec.uCellLen));
        note("wsavepos", std::to_string(rec.iCol) + "," + std::to_string(rec.iRow));
    }
    // Done on every path; a null pointer is fine for free, so a failed save needs no branch of its
    // own.
    std::free(cells);
    return r;
}

// Reads a save file back; the file must hold the title and cells its record speaks of, and
// wRestore judges the rest.
int restoreFromFile(int id, const std::string& path) {
    // Gives -1 when the file cannot be opened and -2 when it is shorter than its record says;
    // other answers are those of wRestore.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return -1;
    std::string bytes;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    std::fclose(f);
    WinSave rec;
    // The record is copied out after this check, since its length fields cannot be read from a
    // shorter file.
    if (bytes.size() < sizeof rec) return -2;
    std::memcpy(&rec, bytes.data(), sizeof rec);
    size_t rest = bytes.size() - sizeof rec;
    // The title is compared first, so the subtraction in the second test cannot wrap below zero.
    // With 100 bytes left and a title of 120, the first test already ends it.
    if (rec.uTitleLen > rest || rec.uCellLen > rest - rec.uTitleLen) return -2;
    // In the file the cells follow a title of any length, so they may not be aligned for cchar_t
    // and are copied into a vector. The extra element makes room for a part of a cell: one and a
    // half cells get two elements.
    std::vector<cchar_t> cells(rec.uCellLen / sizeof(cchar_t) + 1);
    std::memcpy(cells.data(), bytes.data() + sizeof rec + rec.uTitleLen, rec.uCellLen);
    // The title is passed where it lies in the file's bytes; its length comes from the record.
    return wRestore(id, rec, bytes.data() + sizeof rec, cells.data());
}

// Frame, title and window-text steps; false when the name is none of them.
bool frameStep(const std::string& name, const std::string& a) {
    std::vector<int> v = numbers(a);
    if (name == "wframe") {
        note("wframe", wFrame(arg(v, 0), wFRAME_TYPE(arg(v, 1)), wSHADOW_TYPE(arg(v, 2)), short(arg(v, 3))));
    } else if (name == "wtitle") {
        // The title is all that follows the fourth comma, so it may contain commas, and its
        // escapes are turned into bytes.
        std::string text = decode(afterComma(a, 4));
        note("wtitle", wTitle(arg(v, 0), text.c_str(), wTITLE_TYPE(arg(v, 1)), wTITLE_ALIGN(arg(v, 2)),
                              wATTRIBUTE(arg(v, 3))));
    } else if (name == "wgettitle") {
        CBString t;
        int r = wGetTitle(arg(v, 0), t);
        // The same title is asked for through both forms of the call. "untouched" remains in the
        // log if the buffer form writes nothing.
        char buf[300] = "untouched";
        int rb = wGetTitle(arg(v, 0), buf);
        note("wgettitle", std::to_string(r) + ":" + escape(t.str()));
        note("wgettitlebuf", std::to_string(rb) + ":" + escape(buf));
    } else if (name == "wcolor") {
        note("wcolor",
             wColor(arg(v, 0), wCOLORS(arg(v, 1)), wCOLORS(arg(v, 2)), wCOLORS(arg(v, 3)), wCOLORS(arg(v, 4))));
        update_panels();
        doupdate();
    } else if (name == "wclear") {
        note("wclear", wClear(arg(v, 0), arg(v, 1)));
    } else if (name == "wcopy" || name == "wtake") {
        // Both calls take the same eight numbers, so one branch serves them and logs under the
        // step's own name.
        auto op = name == "wcopy" ? wCopy : wTake;
        note(name, op(arg(v, 0), arg(v, 1), arg(v, 2), arg(v, 3), arg(v, 4), arg(v, 5), arg(v, 6), arg(v, 7)));
    } else if (name == "wgetstr") {
        CBString s;
        int r = wGetStr(arg(v, 0), s, arg(v, 1));
        char buf[300] = "untouched";
        // At most 299 characters are asked for, which leaves the last byte of the buffer for the
        // terminating zero.
        int rb = wGetStr(arg(v, 0), buf, std::min(arg(v, 1), 299));
        note("wgetstr", std::to_string(r) + ":" + escape(s.str()));
        note("wgetstrbuf", std::to_string(rb) + ":" + escape(buf));
    } else if (name == "scrollbar") {
        int id = arg(v, 0);
        // The position and total are stored into the table directly, so the number is checked
        // here. The call below still gets a bad number as it is, and its answer is logged.
        if (id >= 0 && id < WIN_COUNT) {
            WinMngr.aWin[id].iScrollPos = arg(v, 1);
            WinMngr.aWin[id].iScrollTotal = arg(v, 2);
        }
        note("scrollbar", wVScrollBar(id));
        update_panels();
        doupdate();
    } else if (name == "wstatus") {
        int ints[WSTATUS_INTS];
        // Elements that the call leaves alone show as -7 in the log.
        std::fill(ints, ints + WSTATUS_INTS, -7);
        int r = wStatus(arg(v, 0), ints);
        note("wstatus", std::to_string(r) + ":" + joined(ints, WSTATUS_INTS));
    } else if (name == "wchoice") {
        // From "1,2,12,-,One|Two" this takes "-,One|Two". The next line must cut the items out
        // before the positions are cut short, because both come from the same string.
        std::string hots = afterComma(a, 3);
        std::string names = hots.substr(hots.find(',') == std::string::npos ? hots.size() : hots.find(',') + 1);
        hots = hots.substr(0, hots.find(','));
        std::vector<std::string> items;
        // Runs while at is not past the end, so a bar at the end gives an empty last item, as two
        // bars in a row give an empty one between them. An empty string gives no items.
        for (size_t at = 0; !names.empty() && at <= names.size();) {
            size_t bar = names.find('|', at);
            if (bar == std::string::npos) bar = names.size();
            items.push_back(names.substr(at, bar - at));
            at = bar + 1;
        }
        int count = arg(v, 2);
        // Fills the list up to the count with numbered items: a count of 12 with two items given
        // adds "Item 02" to "Item 11".
        for (int i = int(items.size()); i < count; ++i)
            items.push_back((i < 10 ? "Item 0" : "Item ") + std::to_string(i));
        std::vector<const char*> texts;
        // The pointers are taken after the list is complete, since adding an item can move the
        // strings they point into.
        for (const std::string& item : items) texts.push_back(item.c_str());
        bool given = !hots.empty() && hots != "-";
        // N/N/...: numbers() stops at '/', so the positions are read here.
        std::vector<int> hot;
        for (const char* p = hots.c_str(); given && *p;) {
            char* end = nullptr;
            hot.push_back(int(std::strtol(p, &end, 10)));
            if (end == p) break;
            p = *end == '/' ? end + 1 : end;
        }
        note("wchoice", wChoice(arg(v, 0), count, texts.data(), 0, given ? hot.data() : nullptr, arg(v, 1), nullptr,
                                nullptr, nullptr));
        note("wchoiceselect", wChoiceSelect());
    } else if (name == "menupage") {
        MenuPage page;
        page.iWindow = arg(v, 0);
        page.iHelpWindow = arg(v, 1);
        page.iFirst = arg(v, 2);
        page.iCurrent = arg(v, 3);
        page.iCount = arg(v, 4);
        page.iPageSize = arg(v, 5);
        // Each entry has three texts: plain, current and help. The current one is set between 0x0e
        // and 0x0f, which turn the reverse colours on and off. In the literal, the i after \x0e
        // ends the escape; a letter from a to f would be read as part of it.
        for (int i = 0; i < page.iCount; ++i) {
            page.vItems.emplace_back("item " + std::to_string(i));
            page.vCurrent.emplace_back("\x0eitem " + std::to_string(i) + "\x0f");
            page.vHelp.emplace_back("help " + std::to_string(i));
        }
        wChoicePage(page);
        // wChoicePage gives no answer to log, so the 0 says only that the step came to its end.
        note("menupage", 0);
    } else if (name == "wsave") {
        note("wsave", saveToFile(arg(v, 0), afterComma(a, 1)));
    } else if (name == "wrestore") {
        note("wrestore", restoreFromFile(arg(v, 0), afterComma(a, 1)));
    } else {
        return false;
    }
    return true;
}

// What the last rsave gave, copied out of the reply buffer for rrestore.
struct RemoteSave {
    // Zero lengths and empty strings, so an rrestore before any rsave has something defined to
    // send.
    WinSave rec = {};
    std::string title, cells;
};
// Links the two steps: rsave fills it, and rrestore sends it back to whatever window it names, as
// often as asked.
RemoteSave lastSave;

// Steps of the remote window manager; false when the name is none of them.
bool remoteStep(const std::string& name, const std::string& a) {
    std::vector<int> v = numbers(a);
    if (name == "record") {
        // The number is forced into the table, so -5 logs window 0 and 1000 the last record.
        const Window& w = WinMngr.aWin[std::min(std::max(arg(v, 0), 0), WIN_COUNT - 1)];
        // The order here is the order in the log line, so a field added in the middle shifts the
        // values a test reads.
        const int f[] = {w.iState, w.iCol, w.iRow, w.iWidth, w.iHeight, w.iCurCol, w.iCurRow, w.iCursor, w.iFrame,
                         w.iShadow, w.iTitleType, w.iTitleAlign, int(w.uTitleAttr), int(w.uFrameAttr), w.iClip,
                         w.iUpdate, int(w.uTextAttr), w.iNormFg, w.iNormBg, w.iRevFg, w.iRevBg, w.bRemoved};
        note("record", joined(f, int(sizeof f / sizeof f[0])));
        // Tells whether this process holds any curses window, panel or title of its own for the
        // number, or has the bare record.
        note("handles", w.pTextWin || w.pFrameWin || w.pFramePanel || w.pTextPanel || w.pTitle ? "set" : "none");
    } else if (name == "rsave") {
        WinSave* rec = nullptr;
        char* title = nullptr;
        cchar_t* cells = nullptr;
        int r = OVWMSave(arg(v, 0), &rec, &title, &cells);
        note("rsave", r);
        // Without a record there are no offsets or lengths to work out. The step logs whether the
        // other two pointers are null as well, leaves lastSave as it was and still counts as
        // known.
        if (!rec) {
            note("rsavenull", title == nullptr && cells == nullptr);
            return true;
        }
        const char* base = reinterpret_cast<const char*>(t_RPayload());
        // Logged as distances from the start of the reply, because addresses differ from run to
        // run.
        note("rsaveat", std::to_string(reinterpret_cast<char*>(rec) - base) + "," +
                            std::to_string(title - base) + "," + std::to_string(reinterpret_cast<char*>(cells) - base));
        // The cells are read in place as cchar_t, which needs their address to be a multiple of
        // that type's alignment.
        note("rsavealigned", reinterpret_cast<uintptr_t>(cells) % alignof(cchar_t) == 0);
        note("rsavelens", std::to_string(rec->uTitleLen) + "," + std::to_string(rec->uCellLen));
        lastSave.rec = *rec;
        lastSave.title.assign(title, rec->uTitleLen);
        lastSave.cells.assign(reinterpret_cast<char*>(cells), rec->uCellLen);
    } else if (name == "rrestore") {
        // The string keeps the cells as plain bytes with no promise of alignment, so they go
        // through a vector of the right type. The extra element covers an empty save and a partial
        // cell.
        std::vector<cchar_t> cells(lastSave.cells.size() / sizeof(cchar_t) + 1);
        std::memcpy(cells.data(), lastSave.cells.data(), lastSave.cells.size());
        note("rrestore", OVWMRestore(arg(v, 0), lastSave.rec, lastSave.title.data(), cells.data()));
    } else if (name == "rstatus") {
        int words[WSTATUS_INTS];
        std::fill(words, words + WSTATUS_INTS, -7);
        int r = OVWMStatus(arg(v, 0), words);
        note("rstatus", std::to_string(r) + ":" + joined(words, WSTATUS_INTS));
    } else if (name == "mouse") {
        // Static, so the address handed to wMouseEnable stays valid after the step has ended. It
        // starts at -7 once and then keeps its value from one mouse step to the next.
        static short flag = -7;
        note("mouse", wMouseEnable(&flag, arg(v, 0)));
        note("mouseflag", flag);
    } else if (name == "mouseread") {
        wMOUSE_BUTTON b = 0;
        // Values a call leaves alone are logged as they are set here, so a test sees whether a
        // read without an event touched them.
        int x = -1, y = -1;
        long t = -1;
        int r = wMouseRead(&b, &x, &y, &t);
        note("mouseread", std::to_string(r) + ":" + std::to_string(b) + "," + std::to_string(x) + "," +
                              std::to_string(y) + "," + std::to_string(t));
    } else if (name == "mousestate") {
        short flag = -7;
        // The 9s and the flag's -7 are there to be overwritten; the ones that remain in the log
        // were not filled in.
        bytecntl c = {9, 9, 9, 9, &flag};
        int r = wMouseState(&c);
        note("mousestate", std::to_string(r) + ":" + std::to_string(c.iUnused) + "," + std::to_string(c.iEnabled) +
                               "," + std::to_string(c.iMask) + "," + std::to_string(flag));
    } else if (name == "mousehit") {
        wMOUSE_BUTTON b = 0;
        int x = -1, y = -1;
        wMOUSE_FRAME f = wMOUSE_FRAME(-1);
        int r = wMouseHit(arg(v, 0), &b, &x, &y, &f);
        note("mousehit", std::to_string(r) + ":" + std::to_string(b) + "," + std::to_string(x) + "," +
                             std::to_string(y) + "," + std::to_string(f));
    } else {
        return false;
    }
    return true;
}

// The editor's steps; false when the name is none of them.
bool editStep(const std::string& name, const std::string& a) {
    // The name is checked first, so the arguments of other steps are not cut up here.
    if (name != "wedit" && name != "weditarr") return false;
    std::vector<int> v = numbers(a);
    // wedit has three numbers before its lines, weditarr two.
    std::string names = afterComma(a, name == "wedit" ? 3 : 2);
    std::vector<std::string> items;
    for (size_t at = 0; !names.empty() && at <= names.size();) {
        size_t bar = names.find('|', at);
        if (bar == std::string::npos) bar = names.size();
        // The escapes are decoded after the split, so a line can hold a bar of its own, written
        // \x7c.
        items.push_back(decode(names.substr(at, bar - at)));
        at = bar + 1;
    }
    if (name == "wedit") {
        // The editor works on this copy and may add or take away lines, so the count is logged
        // again after the call.
        std::vector<CBString> lines(items.begin(), items.end());
        note("wedit", wEdit(arg(v, 0), arg(v, 1), lines, EditAskOnQuit(0), EditWrap(0), EditCase(0),
                            EditMode(arg(v, 2))));
        note("wedcount", long(lines.size()));
        for (const CBString& l : lines) note("wedline", escape(l.str()));
        return true;
    }
    std::vector<char*> entries, old;
    // The entries point into the strings of items, which must outlive the call and must not be
    // freed.
    for (std::string& item : items) entries.push_back(item.data());
    // Kept to tell afterwards which entries the editor has replaced with memory of its own.
    old = entries;
    int n = arg(v, 1);
    wEdit(arg(v, 0), n, entries.data());
    for (char* e : entries) note("wedarr", escape(e));
    // Says whether the entry at index n still is the pointer that was passed in. An n outside the
    // array logs 0.
    note("wedkept", n >= 0 && size_t(n) < entries.size() && entries[size_t(n)] == old[size_t(n)]);
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i] != old[i]) std::free(entries[i]);
    return true;
}

// Turns a text into printable ASCII that decode can read back: a backslash is doubled and a byte
// such as 200 becomes \xC8. The loop takes unsigned char, as a negative value would print as more
// than two digits.
std::string escape(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (c < 32 || c >= 127) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        } else
            out += char(c);
    }
    return out;
}

// Handles the terminal layer's steps itself and offers other names to the four groups in turn
// until one accepts. A name that none knows is logged as unknown and the run goes on. The
// parameter arg hides the function of that name here.
void step(const std::string& name, const std::string& arg) {
    if (name == "init") {
        note("init", TermInit(std::atoi(arg.c_str())));
    } else if (name == "exit") {
        note("exit", TermExit());
    } else if (name == "state") {
        note("emulator", Term.iEmulator);
        note("input", Term.iInput);
        note("initemulator", Term.iInitEmulator);
        note("initinput", Term.iInitInput);
        note("requested", Term.iRequested);
        note("stdintty", Term.bStdinTty);
        note("stdouttty", Term.bStdoutTty);
        note("savedfd", Term.iSavedFd);
        note("lines", Term.iLines);
        note("cols", Term.iCols);
        note("window", Term.iWindow);
        const Window& w = WinMngr.aWin[0];
        note("win0", std::to_string(w.iState) + "," + std::to_string(w.iWidth) + "x" + std::to_string(w.iHeight));
    } else if (name == "suspend") {
        TermSuspend(true);
    } else if (name == "restart") {
        TermRestart(true);
    } else if (name == "run") {
        TermSuspend(true);
        // The child writes to the same terminal, so all that stdio still holds must go out before
        // it starts.
        std::fflush(nullptr);
        int st = std::system(arg.c_str());
        // The layer is restarted before the answer is logged, so the log line means that the
        // screen is back. The value is what system() returned, an encoded wait status, not the
        // bare exit code.
        TermRestart(true);
        note("run", st);
    } else if (name == "write") {
        std::string t = decode(arg);
        // The length is passed along, so a zero byte made with \x00 does not end the text.
        note("write", TermWrite(t.c_str(), int(t.size())));
    } else if (name == "writen") {
        // The last colon separates the count, so the text may contain colons. The count goes to
        // TermWrite as given and need not match the text's length.
        auto colon = arg.rfind(':');
        std::string t = decode(arg.substr(0, colon));
        note("writen", TermWrite(t.c_str(), std::atoi(arg.substr(colon + 1).c_str())));
    } else if (name == "put") {
        note("put", TermPut(std::atoi(arg.c_str())));
    } else if (name == "bytes") {
        int r = 0;
        for (const char* p = arg.c_str(); *p;) {
            char* end = nullptr;
            long v = std::strtol(p, &end, 10);
            if (end == p) break;
            // The answers are combined with OR, so one failing byte is enough to make the logged
            // value differ from 0.
            r |= TermPut(int(v));
            p = *end == ',' ? end + 1 : end;
        }
        // TermPut is followed by a single update after the last byte, which brings the whole
        // sequence to the screen at once.
        TermUpdate(Term.iWindow);
        note("bytes", r);
    } else if (name == "printf") {
        note("printf", TermPrintf("%s", decode(arg).c_str()));
    } else if (name == "bigprintf") {
        size_t n = std::strtoul(arg.c_str(), nullptr, 10);
        std::string big(n, 'x');
        // Breaks the text into lines of 63 letters and a newline: for 200 characters the newlines
        // are at 63, 127 and 191.
        for (size_t i = 63; i < n; i += 64) big[i] = '\n';
        note("bigprintf", TermPrintf("%s", big.c_str()));
    } else if (name == "tab") {
        if (arg.empty())
            TermTab();
        else
            TermTab(std::atoi(arg.c_str()));
        TermUpdate(Term.iWindow);
    } else if (name == "move") {
        int row = 0, col = 0;
        std::sscanf(arg.c_str(), "%d,%d", &row, &col);
        note("move", TermMove(row, col));
    } else if (name == "cursor") {
        note("cursor", TermSetCursor(Term.iWindow, wCURSOR_TYPE(std::atoi(arg.c_str()))));
    } else if (name == "getcursor") {
        int row = -9, col = -9;
        wCURSOR_TYPE type = wCURSOR_TYPE(-9);
        int r = TermGetCursor(&row, &col, &type);
        note("getcursor", std::to_string(r) + ":" + std::to_string(row) + "," + std::to_string(col));
    } else if (name == "waddch") {
        note("waddch", TermWaddch(Term.iWindow, std::atoi(arg.c_str())));
    } else if (name == "mvwaddch") {
        int row = 0, col = 0, c = 0;
        std::sscanf(arg.c_str(), "%d,%d,%d", &row, &col, &c);
        note("mvwaddch", TermMvwaddch(Term.iWindow, row, col, c));
    } else if (name == "mvwaddstr") {
        int row = 0, col = 0, used = 0;
        // %n stores how many characters the numbers and commas took up: for "2,0,Z" that is 4,
        // where the text begins. If the form does not match, it stays 0 and the whole argument is
        // the text.
        std::sscanf(arg.c_str(), "%d,%d,%n", &row, &col, &used);
        note("mvwaddstr", TermMvwaddstr(Term.iWindow, row, col, decode(arg.substr(size_t(used))).c_str()));
    } else if (name == "color") {
        int c[4] = {};
        std::sscanf(arg.c_str(), "%d,%d,%d,%d", &c[0], &c[1], &c[2], &c[3]);
        TermColor(Term.iWindow, c[0], c[1], c[2], c[3]);
        // The colours are logged from the window's record, as they were stored, not as they were
        // asked for.
        const Window& w = WinMngr.aWin[Term.iWindow];
        note("color", std::to_string(w.iNormFg) + "," + std::to_string(w.iNormBg) + "," + std::to_string(w.iRevFg) +
                          "," + std::to_string(w.iRevBg));
    } else if (name == "update") {
        note("update", TermUpdate(Term.iWindow));
    } else if (name == "refresh") {
        note("refresh", TermRefresh());
    } else if (name == "line") {
        note("line", TermLine());
    } else if (name == "page") {
        note("page", TermPage());
    } else if (name == "isatty") {
        note("isatty" + arg, TermIsatty(std::atoi(arg.c_str())));
    } else if (name == "charset") {
        note("charset", TermCharSet(std::atoi(arg.c_str())));
        note("scrcharset", scr.iCharSet);
    } else if (name == "class") {
        note("class", TermClass(std::atoi(arg.c_str())));
    } else if (name == "stack") {
        t_StackWrite(decode(arg).c_str());
    } else if (name == "show") {
        t_bStackShow = arg == "1";
    } else if (name == "save") {
        note("save", t_StackSave());
    } else if (name == "load") {
        note("load", t_StackLoad());
        note("show", t_bStackShow);
    } else if (name == "dump") {
        t_StackDump();
    } else if (name == "stackread") {
        bool eol = false;
        CBString s = t_StackRead(0, &eol, false);
        note("stackread", escape(s.str()) + (eol ? "|eol" : ""));
    } else if (name == "stackget") {
        // The cast logs bytes above 127 as positive numbers, 200 and not -56.
        note("stackget", static_cast<unsigned char>(t_StackGet()));
    } else if (name == "key") {
        unsigned char c = 0;
        ssize_t n;
        // A terminal in timed mode returns 0 bytes when no key has come, so the read is repeated
        // until it gives a byte or an error. An error is logged as -1.
        do {
            n = ::read(0, &c, 1);
        } while (n == 0);
        note("key", n == 1 ? c : -1);
    } else if (name == "keys") {
        std::string units, codes;
        int got = 0;
        for (int i = std::atoi(arg.c_str()); i > 0; --i) {
            unsigned int u = TermGetUnicode();
            // Each unit as it is read, for a test that must not type the next key before.
            note("keysread", ++got);
            char b[16];
            // Units are logged in hexadecimal, and the codes TermConvIn makes of them in decimal,
            // in the same order.
            std::snprintf(b, sizeof b, "%s%X", units.empty() ? "" : ",", u);
            units += b;
            codes += (codes.empty() ? "" : ",") + std::to_string(TermConvIn(u));
        }
        note("units", units);
        note("keys", codes);
    } else if (name == "getch") {
        // The steady clock does not jump when the system time is set, so the logged wait can be
        // compared with the timeout.
        auto t0 = std::chrono::steady_clock::now();
        unsigned int u = PanelhubGetch(std::atoi(arg.c_str()));
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        // Through int, so an answer with all bits set is logged as -1 and not as a large positive
        // number.
        note("getch", long(int(u)));
        note("getchms", long(ms.count()));
    } else if (name == "ended") {
        note("ended", TermInputEnded());
    } else if (name == "phinit") {
        PanelhubInit();
        note("phinit", 0);
    } else if (name == "phopen") {
        note("phopen", PanelhubOpen());
    } else if (name == "phclose") {
        note("phclose", PanelhubClose());
    } else if (name == "sigint") {
        struct sigaction sa = {};
        ::sigaction(SIGINT, nullptr, &sa);
        note("sigint", sa.sa_handler == SIG_DFL ? "default" : sa.sa_handler == SIG_IGN ? "ignored" : "handler");
    } else if (name == "input") {
        char buf[300] = {};
        int max = std::atoi(arg.c_str());
        // A limit below 0 or above 299 becomes 299, which leaves room in the buffer for the
        // terminating zero.
        note("input", escape(TermInput(buf, max < 0 || max > 299 ? 299 : max)));
    } else if (name == "timeout") {
        note("timeout", TermSetTimeout(std::atoi(arg.c_str())));
    } else if (name == "waitsize") {
        int cols = 0, rows = 0;
        std::sscanf(arg.c_str(), "%d,%d", &cols, &rows);
        // Looks every 10 ms, up to 12000 times, which is two minutes. If the size does not come,
        // the step ends all the same, and the values logged below show what was reached.
        for (int i = 0; i < 12000 && (TermLine() != cols || TermPage() != rows); ++i) ::poll(nullptr, 0, 10);
        note("line", TermLine());
        note("page", TermPage());
    } else if (name == "sleep") {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(arg.c_str())));
    } else if (name == "mark") {
        note("mark", arg);
    } else if (name == "linew" || name == "pagew") {
        int w = std::atoi(arg.c_str());
        note(name, name == "linew" ? TermLine(w) : TermPage(w));
    } else if (name == "remote") {
        note("rsocket", RTermSocket());
        note("rleader", RTermIsSessionLeader());
        note("rstatus", RTermErrorMsg());
    } else if (!windowStep(name, arg) && !frameStep(name, arg) && !editStep(name, arg) &&
               !remoteStep(name, arg)) {
        note("unknown", name);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--log") == 0) {
        // Opened for appending, so several runs in one test can write to the same log, one after
        // the other.
        ovtest::NoteFile() = std::fopen(argv[2], "a");
        if (!ovtest::NoteFile()) {
            std::perror(argv[2]);
            return 2;
        }
        first = 3;
    }
    // Takes the character type from the environment, which curses needs to write wide characters;
    // it must happen before a step starts the screen.
    std::setlocale(LC_CTYPE, "");
    t_AccountInit();
    t_ScrInit();
    t_ScrGetEnv();
    t_CharsetInit();
    for (int i = first; i < argc; ++i) {
        std::string a = argv[i];
        // The name ends at the first colon, so the argument may have more of them, as a shell
        // command for run can. A step without a colon gets an empty argument.
        auto colon = a.find(':');
        try {
            step(a.substr(0, colon), colon == std::string::npos ? "" : a.substr(colon + 1));
        } catch (int e) {
            note("thrown", e);
        }
    }
    // Missing from the log when the program ended inside a step, so a reader can tell a finished
    // run from a broken one.
    note("done", 1);
    t_AccountExit();
    return 0;
}
