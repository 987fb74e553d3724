// Programs that run others: CHAIN, LINK, QUIT and RUN (the command in KIT_CMD, which the argument
// conversion leaves as it is), SYSTEM and CSI, SLEEP and SWAP, and the system CALL subroutines.
// One scenario per first argument; SHOW is the program at the other end of a hop.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/session.h"
#include "basic/commands.h"
#include "basic/common.h"
#include "basic/files/channel.h"
#include "basic/tests/kit/kit.h"
#include "core/channel.h"
#include "core/filemngr.h"

using namespace ovrin;
using kit::Arg;
using kit::Say;

namespace {

CBString S1;
CDfp D1;
// The row of nulls ends the table. It holds the addresses of the variables, which is why they are
// globals. A hop to SHOW in this same program meets the same names and types in the same order.
CommonVar kTable[] = {{'s', "S1", &S1}, {'d', "D1", &D1}, {0, nullptr, nullptr}};

// An unset variable becomes "", since a null pointer could be given neither to %s nor to a
// std::string.
const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The two parts are joined without a separator, so the object's name has to bring its own leading
// slash. Only existence is tested, not what the object holds.
bool commonThere() {
    const std::string path = "/dev/shm" + t_SessionObjectName("common");
    return ::access(path.c_str(), F_OK) == 0;
}

// Writes straight to descriptor 2, so it needs neither stdio nor the terminal layer while the
// program is ending.
void cleanUpSeen() {
    const char text[] = "clean-up ran\n";
    if (::write(2, text, sizeof text - 1) < 0) {
        // Nothing to tell it to.
    }
}

long msSince(std::chrono::steady_clock::time_point t0) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
}

void show() {
    const CUserStatus* st = t_GetUserStatus(t_GetPid());
    Say("S1=[%s] program=[%s] leader=[%s] ovlink=[%s] common=%d\n", S1.c_str(), st ? st->sProgram : "",
        env("b_leader"), env("b_ovlink"), int(commonThere()));
    // Without a file manager there is no channel table to ask, and that case is reported as a
    // closed channel.
    OVFILE* f = FileMngr ? t_GetFile(3) : nullptr;
    if (!f) {
        Say("channel 3 closed\n");
        return;
    }
    // Taken before the write below, so it shows where the channel stood on arrival. The write then
    // shows that the channel can be used and is not merely listed.
    long pos = f->pFile ? std::ftell(f->pFile) : -1;
    const char more[] = "+more";
    size_t wrote = FileMngr->Driver(f->iDriver)->Write(more, 1, sizeof more - 1, f);
    std::fflush(f->pFile);
    Say("channel 3 org=%d access=%d pos=%ld wrote=%zu name=[%s]\n", f->iOrg, f->iAccess, pos, wrote, f->sName.c_str());
}

// The scenarios with a jump target, each in a procedure of its own as translated code has them.
void trapped() {
    KIT_PROC("TRAPPED");
    // Armed before Quit, so that an error in it has a place to jump to. This procedure must still
    // be active when that happens, because setjmp's buffer is void once its function has returned.
    ON_ERROR_GOTO(handler);
    Quit(std::getenv("KIT_CMD"));
    Say("came back\n");
    KIT_RETURN();
handler:
    Say("trapped ERR=%d\n", iERR);
    Say("after the trap\n");
    KIT_RETURN();
}

void empty() {
    KIT_PROC("EMPTY");
    b_DebuggerExit = cleanUpSeen;
    // The messages tell the ways out apart: "on exit ran" for the jump, "clean-up ran" on standard
    // error for the hook set above, and "chain came back" when Chain simply returns.
    ON_EXIT_GOTO(onExit);
    b_CommonPut();
    Chain(std::getenv("KIT_CMD"));
    Say("chain came back\n");
    KIT_RETURN();
onExit:
    Say("on exit ran\n");
    KIT_RETURN();
}

void vMAIN() {
    std::string what = Arg(1);
    const char* cmd = env("KIT_CMD");
    if (what == "SHOW") {
        show();
    } else if (what == "CHAIN") {
        // Set before the Chain, as nothing after it runs unless it returns. SHOW prints S1 but not
        // D1.
        S1 = env("KIT_VALUE");
        D1 = CDfp(B_REAL(2.5));
        Chain(cmd);
        Say("chain came back\n");
    } else if (what == "LINK") {
        // LINK [NONE | FOLDER]: a text channel appending to linked.txt, nothing, or a folder only.
        S1 = "linked";
        if (Arg(2) == "FOLDER") {
            ::mkdir("fold", 0777);
            // Leaves channel 3 closed, so a SHOW at the other end has only the folder on channel 4
            // to inherit.
            Open(4, "fold", ORG_FOLDER, ACC_READ, 0);
        } else if (Arg(2) != "NONE" && !CATCH(Open(3, "linked.txt", ORG_STREAM, ACC_APPEND, 0))) {
            OVFILE* f = t_GetFile(3);
            // Ten bytes put a new file's position at 10; as the channel appends, a file that
            // already held 10 would give 20. SHOW prints its own position for comparison.
            FileMngr->Driver(f->iDriver)->Write("0123456789", 1, 10, f);
            Say("linking at %ld\n", std::ftell(f->pFile));
        }
        Link(cmd);
        Say("link came back\n");
    } else if (what == "QUIT" || what == "RUN") {
        Say("before\n");
        if (what == "QUIT") Quit(cmd);
        else Run(cmd);
        Say("came back\n");
    } else if (what == "TRAPPED") {
        trapped();
    } else if (what == "EMPTY") {
        empty();
    } else if (what == "SYSTEM") {
        int32_t* code = System(cmd);
        // The addresses are compared, not the values: same=1 means that System returned the global
        // itself and not a copy with an equal number.
        Say("code=%d same=%d\n", CSI_RETURN_CODE, int(code == &CSI_RETURN_CODE));
    } else if (what == "CSI") {
        Open(3, "csi.txt", ORG_STREAM, ACC_WRITE, 0);
        Csi(cmd);
        Say("code=%d open=%d\n", CSI_RETURN_CODE, int(t_GetFile(3) != nullptr));
    } else if (what == "CRYPT") {
        CBString a = "unchanged", b = "unchanged";
        CALL_RETURN_VALUE = 5;
        // The same password goes in twice, so the two lines printed show whether equal passwords
        // give equal hashes. The 5 stored above shows whether the calls set CALL_RETURN_VALUE at
        // all.
        int ra = CRYPT_PASSWORD(a, env("KIT_VALUE"));
        int rb = CRYPT_PASSWORD(b, env("KIT_VALUE"));
        Say("%d %d %d\n%s\n%s\n", ra, rb, CALL_RETURN_VALUE, a.c_str(), b.c_str());
    } else if (what == "CRYPTNUL") {
        // A password with a NUL byte inside, and the part before it alone.
        CBString hash = "unchanged";
        CALL_RETURN_VALUE = 5;
        iERR = 0;
        // The length of 7 carries the NUL and xyz into the string; without it the argument would
        // equal the plain "abc" used next.
        int r = CRYPT_PASSWORD(hash, CBString("abc\0xyz", 7));
        Say("nul %d %d ERR=%d [%s]\n", r, CALL_RETURN_VALUE, iERR, hash.c_str());
        r = CRYPT_PASSWORD(hash, CBString("abc"));
        Say("plain %d %d\n%s\n", r, CALL_RETURN_VALUE, hash.c_str());
    } else if (what == "TZOFF") {
        // Arg gives "" past the last argument, which ends the loop; an empty argument in the
        // middle would end it too.
        for (int i = 2; !Arg(i).empty(); ++i) {
            CInt32 off, t = CInt32(std::atol(Arg(i).c_str()));
            CDfp roff, rt = CDfp(b_TextToReal(Arg(i).c_str()));
            CALL_RETURN_VALUE = 5;
            int r = TIME_OFFSET_FROM_UTC(off, t);
            // Runs second, so the CALL_RETURN_VALUE printed belongs to this call on reals, while r
            // comes from the one on integers.
            TIME_OFFSET_FROM_UTC(roff, rt);
            Say("%s %d %s %d %d\n", Arg(i).c_str(), off.v, b_RealToText(roff.v).c_str(), r, CALL_RETURN_VALUE);
        }
    } else if (what == "SLEEP" || what == "SLEEPREAL") {
        Say("sleeping\n");
        auto t0 = std::chrono::steady_clock::now();
        if (what == "SLEEP") {
            // atoi drops a fraction: an argument of 1.5 sleeps 1 second here, while the real form
            // below is given 1.5.
            Sleep(std::atoi(Arg(2).c_str()));
        } else {
            CDfp s = CDfp(b_TextToReal(Arg(2).c_str()));
            Sleep(s);
        }
        Say("slept=%ld\n", msSince(t0));
    } else if (what == "SWAP") {
        CBString a = "left", b = "right";
        CDfp x = CDfp(B_REAL(1.5)), y = CDfp(-7);
        CInt16 i = CInt16(1), j = CInt16(2);
        // 70000 does not fit in 16 bits; a swap through a 16-bit value would print 4464.
        CInt32 l = CInt32(70000), m = CInt32(-3);
        Swap(a, b);
        Swap(x, y);
        Swap(i, j);
        Swap(l, m);
        Say("%s %s %s %s %d %d %d %d\n", a.c_str(), b.c_str(), b_RealToText(x.v).c_str(), b_RealToText(y.v).c_str(), i.v,
            j.v, l.v, m.v);
    } else if (what == "DAEMON") {
        Say("parent pid=%d\n", int(::getpid()));
        int r = DAEMON(CInt16(0), CInt16(0));
        char text[96];
        int n = std::snprintf(text, sizeof text, "r=%d call=%d pid=%d sid=%d cwd=%s\n", r, CALL_RETURN_VALUE,
                              int(::getpid()), int(::getsid(0)), ::getcwd(nullptr, 0));
        // The report goes to a file and not through Say, so it can be read whatever became of the
        // terminal. A relative name would be resolved in the directory current after DAEMON, which
        // the report gives as cwd.
        int fd = ::open(env("KIT_VALUE"), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0 && ::write(fd, text, size_t(n)) != n) ::_exit(3);
        if (fd >= 0) ::close(fd);
    } else if (what == "HIGHPID") {
        int r = SET_HIGH_PID("ovuser1", "batch");
        // The slot is asked for again after the call, so the status shown is that of the number
        // the process has now.
        const CUserStatus* st = t_GetUserStatus(t_GetPid());
        Say("r=%d call=%d slot=%d user=[%s] program=[%s]\n", r, CALL_RETURN_VALUE, t_GetPid(), st ? st->sUser : "",
            st ? st->sProgram : "");
    }
}

}  // namespace

KIT_MAIN(.source = "chain.b", .common = kTable, .mainProc = vMAIN)
