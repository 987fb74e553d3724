// COMMON hand-over: a program that writes its COMMON into the session's object, and the program
// that takes it at start-up, and a forked child task's GET and PUT COMMON. One scenario per first
// argument; FETCHOFF among the arguments registers the table with fetch = false.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/session.h"
#include "basic/commands.h"
#include "basic/common.h"
#include "basic/matrix.h"
#include "basic/tasks.h"
#include "basic/tests/kit/kit.h"

using namespace ovrin;
using kit::Arg;
using kit::Say;

namespace {

CDfp D1;
CInt16 I1;
CInt32 L1;
CBString S1;
CBString KEPT;
CDfpMatrix DA(9);
CInt16Matrix IA(9);
CInt32Matrix LA(9);
CBStringMatrix SA(9);

CommonVar kTable[] = {
    {'d', "D1", &D1},   {'i', "I1", &I1}, {'l', "L1", &L1}, {'s', "S1", &S1}, {'s', "KEPT", &KEPT},
    {'D', "DA", &DA},   {'I', "IA", &IA}, {'L', "LA", &LA}, {'S', "SA", &SA}, {0, nullptr, nullptr},
};

// Arrays of n elements (BASE 0, so n - 1 is the bound) holding 1, 2, ... (strings "e1", ...,
// each followed by pad x's).
void fill(int n, int first, int pad = 0) {
    DA.Redim(CInt32(n - 1));
    IA.Redim(n - 1);
    LA.Redim(CInt32(n - 1));
    SA.Redim(n - 1);
    for (int i = 0; i < n; ++i) {
        DA.data[i] = CDfp(first + i);
        IA.data[i] = CInt16(first + i);
        LA.data[i] = CInt32(first + i);
        SA.data[i] = CBString(("e" + std::to_string(first + i) + std::string(size_t(pad), 'x')).c_str());
    }
}

void show() {
    Say("D1=%s I1=%d L1=%d S1=[%s] KEPT=[%s]\n", b_RealToText(D1.v).c_str(), I1.v, L1.v, S1.c_str(), KEPT.c_str());
    std::string d, i, l, s;
    for (int k = 0; k < DA.Count(); ++k) d += " " + std::string(b_RealToText(DA.data[k].v).c_str());
    for (int k = 0; k < IA.Count(); ++k) i += " " + std::to_string(IA.data[k].v);
    for (int k = 0; k < LA.Count(); ++k) l += " " + std::to_string(LA.data[k].v);
    for (int k = 0; k < SA.Count(); ++k) s += std::string(" ") + SA.data[k].c_str();
    Say("DA%s\nIA%s\nLA%s\nSA%s\n", d.c_str(), i.c_str(), l.c_str(), s.c_str());
}

bool objectThere() {
    const std::string path = "/dev/shm" + t_SessionObjectName("common");
    return ::access(path.c_str(), F_OK) == 0;
}

// The values, arrays of n elements (the strings padded), put as COMMON.
void write(int n, int pad) {
    D1 = CDfp(B_REAL(1.5));
    I1 = CInt16(-2);
    L1 = CInt32(70000);
    S1 = "hello";
    KEPT = "writer";
    fill(n, 1, pad);
    b_CommonPut();
    Say("written there=%d\n", int(objectThere()));
}

void vMAIN() {
    std::string what = Arg(1);
    if (what.empty() && std::getenv("KIT_TASK")) {
        // The child task ACTIVATE started (without arguments): it hands S1 to its main task.
        Say("task took S1=[%s]\n", S1.c_str());
        S1 = "from the task";
        PutCommon(1, &S1);
    } else if (what == "ACTIVATE") {
        // ACTIVATE of this program as a child task, whose PUT COMMON reaches this main task.
        S1 = "parent";
        ::setenv("KIT_TASK", "1", 1);
        std::fflush(stdout);
        int pid = Activate(std::getenv("KIT_SELF"), 0, 0);
        auto t0 = std::chrono::steady_clock::now();
        while (pid > 0 && S1 == "parent" && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20)) {
            STEP(10, nullptr, 10);
            ::usleep(10000);
        }
        ::waitpid(pid, nullptr, 0);
        Say("main S1=[%s]\n", S1.c_str());
    } else if (what == "WRITE") {
        // WRITE n [pad]: the values, arrays of n elements (the strings padded).
        write(std::atoi(Arg(2).c_str()), std::atoi(Arg(3).c_str()));
    } else if (what == "HANDON") {
        // WRITE 3, then the next program of the session (the same one, reading) as a child.
        write(3, 0);
        std::fflush(stdout);
        const std::string next = std::string(std::getenv("KIT_SELF")) + " READ";
        int status = std::system(next.c_str());
        Say("next ended %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    } else if (what == "BLOCKED") {
        // Something else stands under the object's name: the write fails.
        const std::string path = "/dev/shm" + t_SessionObjectName("common");
        ::mkdir(path.c_str(), 0755);
        b_CommonPut();
        Say("written\n");
    } else if (what == "READ") {
        // What start-up took, over arrays of 10 elements that held 100, 101, ... before.
        show();
        Say("there=%d\n", int(objectThere()));
    } else if (what == "CHILDPUT") {
        // The child hands one variable to its main task, which answers between statements.
        S1 = "parent";
        std::fflush(stdout);
        pid_t parent = ::getpid();
        pid_t child = ::fork();
        if (child == 0) {
            // As ACTIVATE makes its child.
            b_CommonMainTask(parent);
            S1 = "from the child";
            L1 = CInt32(7);
            PutCommon(1, &S1);
            ::_exit(0);
        }
        auto t0 = std::chrono::steady_clock::now();
        while (S1 == "parent" && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20)) {
            STEP(10, nullptr, 10);
            ::usleep(10000);
        }
        ::waitpid(child, nullptr, 0);
        Say("S1=[%s] L1=%d there=%d\n", S1.c_str(), L1.v, int(objectThere()));
    } else if (what == "CHILDGET") {
        // GET COMMON: the main task answers between statements (ANSWER), while it sleeps (SLEEP)
        // or never.
        S1 = "from the parent";
        std::fflush(stdout);
        pid_t parent = ::getpid();
        pid_t child = ::fork();
        if (child == 0) {
            b_CommonMainTask(parent);
            S1 = "child";
            KEPT = "child";
            auto t0 = std::chrono::steady_clock::now();
            GetCommon(1, &S1);
            long ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                               .count());
            Say("child S1=[%s] KEPT=[%s] waited=%ld\n", S1.c_str(), KEPT.c_str(), ms);
            std::fflush(stdout);
            ::_exit(0);
        }
        int status = 0;
        // SLEEP answers the request while it waits.
        if (Arg(2) == "SLEEP") Sleep(4);
        while (::waitpid(child, &status, WNOHANG) == 0) {
            if (Arg(2) == "ANSWER") STEP(10, nullptr, 10);
            ::usleep(10000);
        }
        Say("parent done there=%d\n", int(objectThere()));
    } else if (what == "ALONE") {
        // GET and PUT COMMON in a program that no main task started: its parent is left alone.
        S1 = "alone";
        auto t0 = std::chrono::steady_clock::now();
        GetCommon(1, &S1);
        PutCommon(1, &S1);
        long ms = long(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
        Say("alone S1=[%s] waited=%ld\n", S1.c_str(), ms);
    } else if (what == "END") {
        Say("there=%d\n", int(objectThere()));
        b_Terminate(3);
    }
}

// The reader's arrays are made before start-up takes the COMMON, as a translated program's
// declarations are.
struct Declarations {
    Declarations() {
        fill(10, 100);
        KEPT = "reader";
    }
} declarations;

int run(int argc, char** argv) {
    kit::Program p;
    p.source = "common.b";
    p.common = kTable;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "FETCHOFF") == 0) p.fetchCommon = false;
    p.mainProc = vMAIN;
    return kit::Main(argc, argv, p);
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
