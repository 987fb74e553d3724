// condemo: a program of the system for the console tests. It starts like every program (t_Init on
// the back end of its first argument) and runs the steps of the other arguments, logging what each
// gave as "name=value" lines, so tests can drive it on a pty or in a tmux pane.
//
//   condemo --log FILE BACKEND STEP...
//
// Steps:
//   mark:TEXT  get (one Get, no wait)  read:N (N characters through Get, waiting for each)
//   readn:N (the driver's Read of N bytes, with its CPU and wall time)  stack:TEXT  ungetw:N
//   unget:N  queue  stdin  channel (channel 0's record)  fputs:TEXT (channel 0, \xHH escapes)
//   yesno  _yesno  yesnoall  loadyn  pagewait (with its CPU and wall time)  pl:N  ll:N  class:N
//   atstr:COL,ROW  wopen:ID,COL,ROW,W,H (and selected)  mouse (reporting on)  mousestate  sleep:MS
//   system:CMD (t_system)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/command.h"
#include "core/drivers/console.h"
#include "core/filemngr.h"
#include "core/init.h"
#include "core/stdio.h"
#include "core/yesno.h"
#include "tests/support/note.h"
#include "wman/mouse.h"
#include "wman/stack.h"
#include "wman/term.h"
#include "wman/window.h"

using namespace ovrin;

namespace {

using ovtest::note;

std::string decode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() + 1 && s[i + 1] == 'x') {
            out += char(std::strtol(s.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

long cpuMs() {
    struct rusage ru = {};
    ::getrusage(RUSAGE_SELF, &ru);
    return long(ru.ru_utime.tv_sec * 1000 + ru.ru_utime.tv_usec / 1000 + ru.ru_stime.tv_sec * 1000 +
                ru.ru_stime.tv_usec / 1000);
}

// Runs fn and logs its CPU and wall time in milliseconds.
template <class F>
void timed(const std::string& name, F fn) {
    long cpu0 = cpuMs();
    auto t0 = std::chrono::steady_clock::now();
    fn();
    auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    note(name + "cpu", cpuMs() - cpu0);
    note(name + "wall", long(wall.count()));
}

void step(const std::string& name, const std::string& arg) {
    CConsole* con = FileMngr->pConsole;
    OVFILE* ch0 = &FileMngr->vFiles[0];
    if (name == "mark") {
        note("mark", arg);
    } else if (name == "get") {
        int c = con->Get(ch0);
        note("get", std::to_string(c) + ":" + std::to_string(ch0->iStatus));
    } else if (name == "read") {
        std::string got;
        for (int i = std::atoi(arg.c_str()); i > 0; --i) {
            while (!con->ConReady())
                if (!t_ConWait(100)) break;
            got += (got.empty() ? "" : ",") + std::to_string(con->Get(ch0));
            note("got", got);
        }
        note("read", got);
    } else if (name == "readn") {
        char buf[64] = {};
        size_t n = std::strtoul(arg.c_str(), nullptr, 10);
        size_t r = 0;
        timed("readn", [&] { r = con->Read(buf, 1, n > 64 ? 64 : n, ch0); });
        note("readn", std::to_string(r) + ":" + std::to_string(ch0->iStatus) + ":" + std::string(buf, r));
    } else if (name == "stack") {
        t_StackWrite(decode(arg).c_str());
    } else if (name == "ungetw") {
        con->ConUngetW(unsigned(std::atoi(arg.c_str())));
    } else if (name == "unget") {
        note("unget", con->ConUnget(std::atoi(arg.c_str())));
    } else if (name == "queue") {
        note("queue", con->ConQueueReady());
    } else if (name == "stdin") {
        note("stdin", con->ConGetFromStdin());
    } else if (name == "channel") {
        char flags[16];
        std::snprintf(flags, sizeof flags, "%X", ch0->iFlags);
        note("open", ch0->bOpen);
        note("flags", flags);
        note("device", std::to_string(ch0->iDevice) + "," + std::to_string(ch0->iInDevice));
        note("drivers", std::to_string(ch0->iDriver) + "," + std::to_string(ch0->iOutDriver));
        note("class", ch0->iClass);
        note("name", ch0->sName.c_str());
        note("close", fclose(ch0));
        note("stillopen", ch0->bOpen);
    } else if (name == "fputs") {
        note("fputs", fputs(decode(arg).c_str(), ch0));
        std::fflush(stdout);
    } else if (name == "yesno") {
        note("yesno", yesno());
    } else if (name == "_yesno") {
        note("_yesno", _yesno());
    } else if (name == "yesnoall") {
        note("yesnoall", yesnoall());
    } else if (name == "loadyn") {
        load_yn();
    } else if (name == "pagewait") {
        int r = 0;
        timed("pause", [&] { r = pagewait(); });
        note("pagewait", r);
    } else if (name == "pl") {
        note("pl" + arg, getpl(std::atoi(arg.c_str())));
    } else if (name == "ll") {
        note("ll" + arg, getll(std::atoi(arg.c_str())));
    } else if (name == "class") {
        note("class" + arg, getclass(std::atoi(arg.c_str())));
    } else if (name == "atstr") {
        int col = 0, row = 0;
        std::sscanf(arg.c_str(), "%d,%d", &col, &row);
        const char* s = atstr(col, row);
        note("atstr", std::to_string(s[0]) + "," + std::to_string(s[1]) + "," + std::to_string(s[2]) + "," +
                          std::to_string(s[3]));
    } else if (name == "wopen") {
        int v[5] = {};
        std::sscanf(arg.c_str(), "%d,%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3], &v[4]);
        note("wopen", wOpen(v[0], v[1], v[2], v[3], v[4]));
        note("wselect", wSelect(v[0], UPDATE_NORMAL));
    } else if (name == "mouse") {
        note("mouse", wMouseEnable(nullptr, 0x0fffffff));
    } else if (name == "mousestate") {
        wMOUSE_BUTTON b = 0;
        int x = -1, y = -1;
        long t = 0;
        wMouseRead(&b, &x, &y, &t);
        note("mousestate", std::to_string(x) + "," + std::to_string(y));
    } else if (name == "sleep") {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(arg.c_str())));
    } else if (name == "system") {
        note("system", t_system(arg.c_str()));
    } else {
        note("unknown", name);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || std::strcmp(argv[1], "--log") != 0) {
        std::fprintf(stderr, "usage: condemo --log FILE BACKEND STEP...\n");
        return 2;
    }
    ovtest::NoteFile() = std::fopen(argv[2], "a");
    if (!ovtest::NoteFile()) return 2;
    char* args[] = {argv[0], nullptr};
    try {
        t_Init(1, args, std::atoi(argv[3]), false);
    } catch (int e) {
        note("init", e);
        return 1;
    }
    for (int i = 4; i < argc; ++i) {
        std::string a = argv[i];
        auto colon = a.find(':');
        step(a.substr(0, colon), colon == std::string::npos ? "" : a.substr(colon + 1));
    }
    note("done", 1);
    t_Exit();
    return 0;
}
