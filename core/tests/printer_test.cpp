// Printers and the spooler through the opening layer and the channel API: printer settings
// from the environment and the filters file, print files handed to a stand-in print command
// (tests/peers/ovlp.cpp, first in PATH), and reports registered in a real queue file on the
// system account's drive s, with forked processes holding its records locked.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <memory>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "core/drivers/printer.h"
#include "core/drivers/tisam.h"
#include "core/errors.h"
#include "core/keyed.h"
#include "core/stdio.h"
#include "core/tagged.h"
#include "core/tests/channel_fixture.h"
#include "core/tests/thrown.h"
#include "tests/support/sigterm.h"

using namespace ovrin;
using chtest::ChannelTest;
using chtest::kSystemDisk;

namespace {

const std::string kSpool = kSystemDisk + "ovrin/spooler/";
const std::string kFiltersFile = kSystemDisk + "ovrin/driver/filters";
const char* const kQueue = "system\\ovrin/spooler/system.spooler.queue:s";
const std::string kLog = "/tmp/ovlp.args";
constexpr int kQueueData = 512;

// The stand-in print command, first in the search path for the whole test program.
class StubCommand : public ::testing::Environment {
public:
    void SetUp() override {
        char self[PATH_MAX] = {};
        ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
        std::string dir(self);
        dir.resize(dir.rfind('/'));
        ovtest::MakeDirs("/tmp/ovlpbin");
        ::unlink("/tmp/ovlpbin/ovlp");
        ASSERT_EQ(::symlink((dir + "/peer_ovlp").c_str(), "/tmp/ovlpbin/ovlp"), 0);
        std::string path = "/tmp/ovlpbin:" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
        ::setenv("PATH", path.c_str(), 1);
    }
};
const auto* const kStub = ::testing::AddGlobalTestEnvironment(new StubCommand);

OVFILE* F(int ch) { return t_GetFile(ch); }

int OpenPrinter(int ch, const char* name, int flags = 0) {
    return t_Open(ch, name, DEV_PRINTER, ORG_STREAM, ACC_WRITE, flags);
}

void Write(int ch, std::string const& text) {
    ASSERT_EQ(ovrin::fwrite(text.data(), 1, text.size(), F(ch)), text.size());
}

// The arguments the stand-in received, or nothing when it did not run.
std::vector<std::string> StubArgs() {
    std::vector<std::string> args;
    if (!ovtest::Exists(kLog)) return args;
    std::string all = ovtest::ReadFile(kLog);
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find('\0', at);
        args.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    return args;
}

// Names in /tmp that begin with prefix.
std::vector<std::string> TempFiles(std::string const& prefix) {
    std::vector<std::string> names;
    DIR* d = ::opendir("/tmp");
    if (!d) return names;
    while (dirent* e = ::readdir(d))
        if (std::string(e->d_name).rfind(prefix, 0) == 0) names.push_back(e->d_name);
    ::closedir(d);
    return names;
}

std::string ReportFile(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "system.spooler.f%07d", n);
    return kSpool + name;
}

mode_t Mode(std::string const& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Writes a queue record built by fill through the keyed-record call.
template <class Fill>
void PutRecord(int ch, char const* key, Fill fill) {
    std::vector<unsigned char> data(size_t(F(ch)->iDataLen));
    CTagWriter w(data.data(), data.size());
    fill(w);
    w.End();
    ASSERT_EQ(writek(F(ch), key, data.data()), F(ch)->iDataLen);
}

void PutCounters(int ch, std::vector<int> const& counters) {
    PutRecord(ch, "      0", [&](CTagWriter& w) {
        for (int c : counters) ASSERT_TRUE(w.Int32(c));
    });
}

// A fresh queue: the counter record with last, and printer 1's record unless told otherwise.
void MakeQueue(int last, bool printer1 = true) {
    ovtest::RemoveTree(kSpool);
    ovtest::MakeDirs(kSpool, 0775);
    ASSERT_EQ(FileMngr->pTIsam->Create(kQueue, ORG_KEYED, kQueueData, 7), 0);
    ASSERT_EQ(t_Open(60, kQueue, DEV_DISK, ORG_KEYED, ACC_READWRITE, 0), 1);
    std::vector<int> counters(CSpooler::kCounters, 0);
    counters[0] = 11;  // the report printer's; kept as read
    counters[2] = last;
    counters[66] = 66;
    PutCounters(60, counters);
    if (printer1) {
        PutRecord(60, "      1", [](CTagWriter& w) {
            ASSERT_TRUE(w.Int16(1) && w.Int16(0) && w.String("LASER", 5) && w.Int16(0) && w.Int16(0) && w.Int32(0) &&
                        w.Int32(0));
        });
    }
    t_Close(60);
}

// The record of a key, or an empty string when the queue has none.
std::string QueueRecord(char const* key) {
    EXPECT_EQ(t_Open(60, kQueue, DEV_DISK, ORG_KEYED, ACC_READ, 0), 1);
    std::string k(key);
    k.resize(7, '\0');
    std::string data(size_t(F(60)->iDataLen), '\0');
    int n = readk(F(60), k.data(), data.data());
    t_Close(60);
    return n > 0 ? data : std::string();
}

std::vector<int> Counters() {
    std::string rec = QueueRecord("      0");
    CTagReader in(reinterpret_cast<unsigned char const*>(rec.data()), rec.size());
    std::vector<int> c;
    for (int i = 0; i < CSpooler::kCounters; ++i) c.push_back(in.Int32());
    return c;
}

struct Report {
    bool found = false;
    std::string account, owner, title, queue, spare1, spare2;
    decimal64 time = decimal64(0);
    int pages = 0, copies = 0, status = 0, zero1 = -1, zero2 = -1;
};

Report ReadReport(int n) {
    Report r;
    std::string rec = QueueRecord(CSpooler::ReportKey(n).c_str());
    if (rec.empty()) return r;
    r.found = true;
    CTagReader in(reinterpret_cast<unsigned char const*>(rec.data()), rec.size());
    r.account = in.String().c_str();
    r.owner = in.String().c_str();
    r.title = in.String().c_str();
    r.time = in.Dfp();
    r.queue = in.String().c_str();
    r.pages = in.Int16();
    r.copies = in.Int16();
    r.status = in.Int16();
    r.zero1 = in.Int16();
    r.zero2 = in.Int16();
    r.spare1 = in.String().c_str();
    r.spare2 = in.String().c_str();
    EXPECT_EQ(in.Items(), 12);
    EXPECT_EQ(in.Error(), 0);
    return r;
}

class PrinterTest : public ChannelTest {
protected:
    void SetUp() override {
        ChannelTest::SetUp();
        Ovrin->bSpool = false;
        ::unlink(kLog.c_str());
        ::unlink((kLog + ".in").c_str());
        ovtest::WriteFile(kFiltersFile, "draft 1\nlaser 3\n");
        ::setenv("b_prt1", "lp0,l132,p66,c3,queue=b,copies=2,hold,tray2,long", 1);
        ::setenv("b_prt2", "laser", 1);
    }
    void TearDown() override {
        ChannelTest::TearDown();
        Ovrin->bSpool = false;
    }

    // The description a probe of name gives; the probe's result in *r.
    static CFileInfo Probe(char const* name, int* r = nullptr) {
        CFileInfo info;
        int rc = t_FInfo(info, name);
        if (r) *r = rc;
        return info;
    }
};

}  // namespace

// ---------------------------------------------------------------- settings

TEST_F(PrinterTest, SettingsFromTheVariableAndTheFilters) {
    int r;
    CFileInfo p1 = Probe("prt1", &r);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(p1.iDriver, DRV_PRINTER);
    EXPECT_EQ(p1.iDevice, DEV_PRINTER);
    EXPECT_EQ(p1.iOrg, ORG_STREAM);
    EXPECT_EQ(p1.sDest, CBString("lp0"));
    EXPECT_EQ(p1.iLineLen, 132);
    EXPECT_EQ(p1.iPageLen, 66);
    EXPECT_EQ(p1.iClass, 3);
    EXPECT_EQ(p1.sFilter, CBString("laser"));
    EXPECT_EQ(p1.cQueue, 'B');
    EXPECT_EQ(p1.iCopies, 2);
    EXPECT_TRUE(p1.bHold);
    EXPECT_EQ(p1.sTray, CBString(" --tray2"));
    EXPECT_EQ(p1.sSides, CBString(" --long"));
    EXPECT_EQ(p1.iPrinter, 1);

    CFileInfo p2 = Probe("report:PRT2", &r);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(p2.sDest, CBString("laser"));
    EXPECT_EQ(p2.cQueue, 'B');
    EXPECT_EQ(p2.iCopies, 1);
    EXPECT_EQ(p2.iLineLen, 80);
    EXPECT_EQ(p2.iPageLen, 58);
    EXPECT_EQ(p2.sFilter, CBString("laser"));
    EXPECT_EQ(p2.iClass, 3);
    EXPECT_FALSE(p2.bHold);
    EXPECT_EQ(p2.sTray, CBString());
    EXPECT_EQ(p2.sSides, CBString());
}

TEST_F(PrinterTest, SettingsEdgeCases) {
    struct Case {
        char const* value;
        char const* filter;
        char queue;
        int copies;
        bool hold;
        char const* sides;
        char const* dest;
    } cases[] = {
        {"lp7,copies=x", "", 'G', 0, false, "", "lp7"},
        {"lp7,queue=5", "", 'G', 1, false, "", "lp7"},
        {"lp7,QUEUE=z,Hold,NOHOLD,Short", "", 'Z', 1, false, " --short", "lp7"},
        {"lp7,1side,c1", "draft", 'G', 1, false, " --1side", "lp7"},
        {"LP7,dr", "draft", 'G', 1, false, "", "lp7"},
        {"", "null", 'G', 1, false, "", ""},
        {"lp7,c9", "", 'G', 1, false, "", "lp7"},
    };
    for (auto const& c : cases) {
        ::setenv("b_prt7", c.value, 1);
        int r;
        CFileInfo info = Probe("prt7", &r);
        ASSERT_EQ(r, 0) << c.value;
        EXPECT_EQ(std::string(info.sFilter.c_str()), c.filter) << c.value;
        EXPECT_EQ(info.cQueue, c.queue) << c.value;
        EXPECT_EQ(info.iCopies, c.copies) << c.value;
        EXPECT_EQ(info.bHold, c.hold) << c.value;
        EXPECT_EQ(std::string(info.sSides.c_str()), c.sides) << c.value;
        EXPECT_EQ(std::string(info.sDest.c_str()), c.dest) << c.value;
    }
    ::unsetenv("b_prt7");

    // Without its variable a printer is not attached.
    int r;
    errno = 0;
    Probe("prt9", &r);
    EXPECT_EQ(r, ENODEV);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(thrown([] { OpenPrinter(3, "prt9"); }), ENODEV);

    // Without a filters file no word names a filter.
    ::unlink(kFiltersFile.c_str());
    CFileInfo none = Probe("prt1", &r);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(none.sFilter, CBString());
    EXPECT_EQ(none.iClass, 3);

    // A line longer than 79 characters is read in pieces: its tail is a line of its own.
    ovtest::WriteFile(kFiltersFile, std::string(76, 'x') + " 9 tailpiece 4\nlaser 3\n");
    ::setenv("b_prt7", "lp7,tail", 1);
    CFileInfo piece = Probe("prt7", &r);
    ::unsetenv("b_prt7");
    ASSERT_EQ(r, 0);
    EXPECT_EQ(piece.sFilter, CBString("tailpiece"));
    EXPECT_EQ(piece.iClass, 4);
}

TEST_F(PrinterTest, ReportNames) {
    CFileInfo info = Probe("prt1");
    struct Case {
        char const* name;
        char const* title;
        char const* owner;
        char const* device;
        char queue;
        int copies;
        bool hold;
    } cases[] = {
        {"MONTHLY@ANN.C3H:PRT1", "MONTHLY", "ANN", "PRT1", 'C', 3, true},
        {"MONTHLY.Z0N:prt1", "MONTHLY", "", "prt1", 'Z', 2, false},
        {"A.B@C.D.x12:prt1", "A.B", "C.D", "prt1", 'X', 12, true},
        {"SALES@:prt1", "SALES", "", "prt1", 'B', 2, true},
        {".5:prt1", "", "", "prt1", 'A', 2, true},
        {"prt1", "", "", "prt1", 'B', 2, true},
        {"x@y.qn", "", "", "x@y.qn", 'B', 2, true},
    };
    for (auto const& c : cases) {
        CPrintFile p;
        p.Printer = info;
        p.ParseReportName(c.name);
        EXPECT_EQ(std::string(p.sTitle.c_str()), c.title) << c.name;
        EXPECT_EQ(std::string(p.sOwner.c_str()), c.owner) << c.name;
        EXPECT_EQ(std::string(p.sDevice.c_str()), c.device) << c.name;
        EXPECT_EQ(p.cQueue, c.queue) << c.name;
        EXPECT_EQ(p.iCopies, c.copies) << c.name;
        EXPECT_EQ(p.bHold, c.hold) << c.name;
        EXPECT_EQ(p.iPrinter, 1) << c.name;
    }
    EXPECT_EQ(CPrintFile::ValidQueue('Q', 3), 'Q');
    EXPECT_EQ(CPrintFile::ValidQueue('q', 3), 'C');
    EXPECT_EQ(CPrintFile::ValidQueue('7', 26), 'Z');
}

// ---------------------------------------------------------------- printing without the spooler

TEST_F(PrinterTest, CloseHandsThePrintFileToThePrintCommand) {
    ASSERT_EQ(OpenPrinter(4, "MONTHLY@ANN.C3H:PRT1"), 1);
    OVFILE* f = F(4);
    EXPECT_EQ(f->iDriver, DRV_PRINTER);
    EXPECT_EQ(f->iDevice, DEV_PRINTER);
    EXPECT_EQ(f->iLineLen, 132);
    EXPECT_EQ(f->iPageLen, 66);
    EXPECT_EQ(f->iClass, 3);
    EXPECT_EQ(f->iReport, 0);
    EXPECT_TRUE(f->bEor);
    std::string path = FileMngr->pPrinter->PrintFile(4)->sPrintFile.c_str();
    EXPECT_EQ(path.rfind("/tmp/PRT1_101_", 0), 0u) << path;
    Write(4, "hello");
    t_Close(4);

    std::vector<std::string> want = {"--class=laser", "--in=" + path, "--tray2", "--long", "-d", "lp0", "-t",
                                     "\"MONTHLY\""};
    EXPECT_EQ(StubArgs(), want);
    EXPECT_EQ(ovtest::ReadFile(kLog + ".in"), "hello\f");
}

// A print command that cannot be started at all, or that runs and ends with a status other
// than 0, is told at the close, through the core's close and through the channel API's, with the
// command, the reason (the command's own message on one line, control characters made blanks)
// and the print file it kept; the channel is closed all the same. A command that ends with 0 has
// printed, whatever it says.
TEST_F(PrinterTest, PrintCommandThatCannotStartOrFailsIsToldAtTheClose) {
    const std::string path = std::getenv("PATH");
    ovtest::RemoveTree("/tmp/ovlpnone");
    ovtest::MakeDirs("/tmp/ovlpnone/bin");
    ovtest::WriteFile("/tmp/ovlpnone/bin/ovlp", "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(::chmod("/tmp/ovlpnone/bin/ovlp", 0644), 0);
    struct Case {
        const char* what;
        std::string path;     // the search path of the close
        int status;           // what the stand-in is told to end with
        const char* message;  // what it says on its standard error
        std::string reason;   // the message's reason; empty when the report is printed
    };
    const Case cases[] = {
        {"missing", "/tmp/ovlpnone", 0, "", "could not be started (" + std::string(std::strerror(ENOENT)) + ")"},
        {"not executable", "/tmp/ovlpnone/bin", 0, "",
         "could not be started (" + std::string(std::strerror(EACCES)) + ")"},
        {"ends with 3", path, 3, "lp: printer lp0 is offline\n", "ended with status 3 (lp: printer lp0 is offline)"},
        {"ends with 3 silently", path, 3, "", "ended with status 3"},
        {"two lines and a control code", path, 4, "lp: printer lp0\n\tis \033[2Joffline\r\n\n",
         "ended with status 4 (lp: printer lp0 is [2Joffline)"},
        {"ends with 0", path, 0, "lp: a warning\n", ""},
    };
    for (const Case& c : cases) {
        for (bool api : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (api ? " through fclose" : " through t_Close"));
            ::unlink(kLog.c_str());
            ::unlink((kLog + ".in").c_str());
            ovtest::WriteFile("/tmp/ovlpnone/status", std::to_string(c.status));
            ::setenv("OVLP_STATUS_FILE", "/tmp/ovlpnone/status", 1);
            ::setenv("OVLP_MESSAGE", c.message, 1);
            OVFILE* f = nullptr;
            if (api) {
                f = c_fopen("REPORT:prt2", "w");
            } else {
                ASSERT_EQ(OpenPrinter(4, "REPORT:prt2"), 1);
                f = F(4);
            }
            ASSERT_NE(f, nullptr);
            const std::string file = FileMngr->pPrinter->PrintFile(t_GetFileNum(f))->sPrintFile.c_str();
            ASSERT_EQ(ovrin::fwrite("hello", 1, 5, f), 5u);
            const int ch = t_GetFileNum(f);
            ::setenv("PATH", c.path.c_str(), 1);
            int code;
            if (api) {
                errno = 0;
                int r = ovrin::fclose(f);
                code = errno;
                EXPECT_EQ(r, c.reason.empty() ? 0 : EOF);
                if (c.reason.empty()) code = 0;
            } else {
                code = thrown([&] { t_Close(ch); });
            }
            ::setenv("PATH", path.c_str(), 1);
            ::unsetenv("OVLP_STATUS_FILE");
            ::unsetenv("OVLP_MESSAGE");
            EXPECT_EQ(t_GetFile(ch), nullptr);
            // A command that started was handed the file.
            if (c.path == path) {
                EXPECT_EQ(ovtest::ReadFile(kLog + ".in"), "hello\f");
            }
            if (c.reason.empty()) {
                EXPECT_EQ(code, 0);
                ::unlink(file.c_str());
                continue;
            }
            EXPECT_EQ(code, E_PRINTFAILED);
            if (c.path != path) {
                EXPECT_TRUE(StubArgs().empty());
            }
            EXPECT_EQ(ovtest::ReadFile(file), "hello\f");
            EXPECT_EQ(std::string(t_strerror(code).c_str()),
                      "Ovrin error 1001: Print command ovlp " + c.reason + ", print file " + file + " kept ");
            ::unlink(file.c_str());
        }
    }
    ovtest::RemoveTree("/tmp/ovlpnone");
}

// What the print command writes on its standard error is read while the close waits, and only
// its start is kept: a command that writes 16 MB there leaves less than 64 KB behind it (on its
// descriptor 2, as it sees it when done), its message still comes from its first line, and a
// command that printed passes on no more than the kept start. A command that leaves a process
// holding its standard error open is not waited for beyond its own end.
TEST_F(PrinterTest, PrintCommandStandardErrorCostsOnlyItsStart) {
    const std::string path = std::getenv("PATH");
    const std::string dir = "/tmp/ovlpflood";
    ovtest::RemoveTree(dir);
    ovtest::MakeDirs(dir + "/bin");
    // After writing, the command notes how many bytes its standard error holds.
    const std::string flood = "yes 'flooding the printer' | head -c 16777216 >&2\nstat -L -c %s /proc/$$/fd/2 > " + dir +
                              "/held\n";
    struct Case {
        const char* what;
        std::string script;  // the command after its first line
        std::string reason;  // the message's reason; empty when the report is printed
    };
    const Case cases[] = {
        {"fails after 16 MB", flood + "exit 3\n",
         "ended with status 3 (flooding the printer flooding the printer"},
        {"prints after 16 MB", flood + "exit 0\n", ""},
        {"leaves its standard error open", "sleep 1000 >&2 &\necho $! > " + dir + "/writer\nexit 0\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink((dir + "/held").c_str());
        ::unlink((dir + "/writer").c_str());
        ovtest::WriteFile(dir + "/bin/ovlp", "#!/bin/sh\n" + c.script, 0755);
        ASSERT_EQ(OpenPrinter(4, "REPORT:prt2"), 1);
        const std::string file = FileMngr->pPrinter->PrintFile(4)->sPrintFile.c_str();
        Write(4, "hello");
        // This process's standard error goes to a file for the close, to see what is passed on.
        const std::string passed = dir + "/passed";
        int saved = ::dup(2);
        int to = ::open(passed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(saved, 0);
        ASSERT_GE(to, 0);
        ::dup2(to, 2);
        ::close(to);
        ::setenv("PATH", (dir + "/bin:" + path).c_str(), 1);
        int code = thrown([] { t_Close(4); });
        ::setenv("PATH", path.c_str(), 1);
        ::dup2(saved, 2);
        ::close(saved);
        if (ovtest::Exists(dir + "/writer")) {
            const pid_t writer = std::atoi(ovtest::ReadFile(dir + "/writer").c_str());
            ASSERT_GT(writer, 1);
            ::kill(writer, SIGKILL);
        }
        EXPECT_EQ(t_GetFile(4), nullptr);
        if (ovtest::Exists(dir + "/held")) {
            EXPECT_LT(std::atol(ovtest::ReadFile(dir + "/held").c_str()), 65536L);
        }
        if (c.reason.empty()) {
            EXPECT_EQ(code, 0);
            EXPECT_LE(ovtest::ReadFile(passed).size(), 4096u);
            if (ovtest::Exists(dir + "/held")) {
                EXPECT_EQ(ovtest::ReadFile(passed).rfind("flooding the printer\nflooding the printer\n", 0), 0u);
            }
            ::unlink(file.c_str());
            continue;
        }
        EXPECT_EQ(code, E_PRINTFAILED);
        EXPECT_EQ(ovtest::ReadFile(file), "hello\f");
        const std::string message = t_strerror(code).c_str();
        EXPECT_EQ(message.rfind("Ovrin error 1001: Print command ovlp " + c.reason, 0), 0u) << message;
        EXPECT_NE(message.find(", print file " + file + " kept "), std::string::npos) << message;
        ::unlink(file.c_str());
    }
    ovtest::RemoveTree(dir);
}

namespace {

std::atomic<bool> gStopAsked{false};
void NoteStop(int) { gStopAsked = true; }
bool StopAsked() { return gStopAsked; }

}  // namespace

// A program asked to end (its SIGTERM noted, and the core asked through g_stopLockWaits) while
// it waits for a print command that never ends stops waiting: the command is ended (with SIGKILL
// when it ignores SIGTERM), the print file is kept, and the message says so and names it; the
// message is also kept for the end of the program. Asked before the close, the program starts
// no command at all.
TEST_F(PrinterTest, PrintCommandThatNeverEndsIsEndedWhenTheProgramIsAskedToEnd) {
    const std::string path = std::getenv("PATH");
    const std::string dir = "/tmp/ovlphang";
    ovtest::RemoveTree(dir);
    ovtest::MakeDirs(dir + "/bin");
    struct sigaction noted = {}, before = {};
    noted.sa_handler = NoteStop;
    sigemptyset(&noted.sa_mask);
    ASSERT_EQ(::sigaction(SIGTERM, &noted, &before), 0);
    bool (*const hook)() = g_stopLockWaits;
    g_stopLockWaits = StopAsked;
    const std::string child = dir + "/child";
    struct Case {
        const char* what;
        const char* script;  // after its first line, which notes the command's process
        bool askedBefore;    // the stop is asked before the close
        const char* first;   // before that line: a child whose pid goes to dir/child
    };
    const Case cases[] = {
        {"ends on SIGTERM", "exec sleep 1000\n", false, nullptr},
        {"ignores SIGTERM", "trap '' TERM\nexec sleep 1000\n", false, nullptr},
        {"asked before the close", "exec sleep 1000\n", true, nullptr},
        // The work is the child's, which would print after the program ended.
        {"leaves its work to a child", "wait\necho printed >> /tmp/ovlphang/printed\n", false,
         "(sleep 1000; echo printed >> /tmp/ovlphang/printed) &\necho $! > /tmp/ovlphang/child\n"},
        {"leaves its work to a child that ignores SIGTERM", "wait\n", false,
         "(trap '' TERM; sleep 1000; echo printed >> /tmp/ovlphang/printed) &\necho $! > /tmp/ovlphang/child\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string started = dir + "/started";
        ::unlink(started.c_str());
        ::unlink(child.c_str());
        ovtest::WriteFile(dir + "/bin/ovlp", std::string("#!/bin/sh\n") + (c.first ? c.first : "") + "echo $$ > " +
                                                 started + ".new\nmv " + started + ".new " + started + "\n" + c.script,
                          0755);
        t_sPrintsStopped = CBString();
        gStopAsked = c.askedBefore;
        ASSERT_EQ(OpenPrinter(4, "REPORT:prt2"), 1);
        const std::string file = FileMngr->pPrinter->PrintFile(4)->sPrintFile.c_str();
        Write(4, "hello");
        std::atomic<bool> closed{false};
        std::atomic<pid_t> command{0};
        // Once the command runs, SIGTERM to this process. A close still waiting two minutes on,
        // or a command started when the stop was asked before, has failed: the command is ended
        // so that the test can say so.
        std::thread stopper([&] {
            for (int i = 0; i < 1200 && !closed; ++i) {
                if (command == 0 && ovtest::Exists(started)) {
                    command = std::atoi(ovtest::ReadFile(started).c_str());
                    if (c.askedBefore) break;
                    ::kill(::getpid(), SIGTERM);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (!closed && command > 1) ::kill(command, SIGKILL);
        });
        ::setenv("PATH", (dir + "/bin:" + path).c_str(), 1);
        int code = thrown([] { t_Close(4); });
        closed = true;
        ::setenv("PATH", path.c_str(), 1);
        stopper.join();
        EXPECT_EQ(code, E_PRINTFAILED);
        EXPECT_EQ(t_GetFile(4), nullptr);
        EXPECT_EQ(ovtest::ReadFile(file), "hello\f");
        const std::string message = t_strerror(code).c_str();
        const std::string want = std::string("Ovrin error 1001: Print command ovlp ") +
                                 (c.askedBefore ? "was not started" : "was stopped") +
                                 " (the program was asked to end), print file " + file + " kept ";
        EXPECT_EQ(message, want);
        EXPECT_EQ(std::string(t_sPrintsStopped.c_str()), want + "\n");
        if (c.askedBefore) {
            EXPECT_FALSE(ovtest::Exists(started));
        } else {
            // The command is gone: ended and waited for.
            const pid_t pid = command;
            ASSERT_GT(pid, 1);
            EXPECT_EQ(::kill(pid, 0), -1);
            EXPECT_EQ(errno, ESRCH);
        }
        // So is what it started: nothing prints after the program.
        if (c.first) {
            const pid_t work = pid_t(std::atoi(ovtest::ReadFile(child).c_str()));
            ASSERT_GT(work, 1);
            EXPECT_FALSE(ovtest::ProcessAlive(work)) << work;
            if (ovtest::ProcessAlive(work)) ::kill(work, SIGKILL);
            EXPECT_FALSE(ovtest::Exists(dir + "/printed"));
        }
        ::unlink(file.c_str());
    }
    t_sPrintsStopped = CBString();
    g_stopLockWaits = hook;
    gStopAsked = false;
    ::sigaction(SIGTERM, &before, nullptr);
    ovtest::RemoveTree(dir);
}

// Closing every channel closes them all before it tells of a print that could not start.
TEST_F(PrinterTest, CloseAllClosesEveryChannelBeforeTellingOfAPrint) {
    const std::string path = std::getenv("PATH");
    ASSERT_EQ(OpenPrinter(4, "ONE:prt2"), 1);
    ASSERT_EQ(OpenPrinter(5, "TWO:prt2"), 1);
    const std::string one = FileMngr->pPrinter->PrintFile(4)->sPrintFile.c_str();
    const std::string two = FileMngr->pPrinter->PrintFile(5)->sPrintFile.c_str();
    Write(4, "one");
    Write(5, "two");
    ::setenv("PATH", "/nonexistent", 1);
    int code = thrown([] { t_CloseAll(); });
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(code, E_PRINTFAILED);
    EXPECT_EQ(t_GetFile(4), nullptr);
    EXPECT_EQ(t_GetFile(5), nullptr);
    EXPECT_EQ(ovtest::ReadFile(one), "one\f");
    EXPECT_EQ(ovtest::ReadFile(two), "two\f");
    ::unlink(one.c_str());
    ::unlink(two.c_str());
}

TEST_F(PrinterTest, FormFeedRuleAndEmptyChannels) {
    struct Case {
        std::string text;
        int flags;
        std::string printed;
    } cases[] = {
        {"hello", 0, "hello\f"},
        {"hello", FL_EXCLUSIVE, "hello"},
        {"page1\fpage2\f", 0, "page1\fpage2\f"},
        {"page1\fpage2", 0, "page1\fpage2\f"},
        {"\f\f", 0, ""},
    };
    for (auto const& c : cases) {
        ::unlink(kLog.c_str());
        ::unlink((kLog + ".in").c_str());
        ASSERT_EQ(OpenPrinter(4, "LIST:prt2", c.flags), 1);
        CPrintFile* p = FileMngr->pPrinter->PrintFile(4);
        std::string path = p->sPrintFile.c_str();
        for (char ch : c.text) ASSERT_EQ(FileMngr->pPrinter->Put(ch, F(4)), (unsigned char)ch);
        uint32_t pagesBefore = p->iPages;
        t_Close(4);
        if (c.printed.empty()) {
            // Form feeds alone are no characters: nothing to print, and the file goes.
            EXPECT_TRUE(StubArgs().empty());
            EXPECT_FALSE(ovtest::Exists(path));
            EXPECT_EQ(pagesBefore, 2u);
            continue;
        }
        EXPECT_EQ(ovtest::ReadFile(kLog + ".in"), c.printed) << c.text;
        EXPECT_EQ(StubArgs().at(0), "--class=laser");
        EXPECT_EQ(StubArgs().back(), "\"LIST\"");
    }

    // Opened and closed without output: no command, no file left.
    ::unlink(kLog.c_str());
    size_t before = TempFiles("prt2_").size();
    ASSERT_EQ(OpenPrinter(4, "prt2"), 1);
    EXPECT_EQ(TempFiles("prt2_").size(), before + 1);
    t_Close(4);
    EXPECT_EQ(TempFiles("prt2_").size(), before);
    EXPECT_TRUE(StubArgs().empty());

    // Without a title there is no -t.
    ASSERT_EQ(OpenPrinter(4, "prt2"), 1);
    Write(4, "x");
    t_Close(4);
    EXPECT_EQ(StubArgs(), (std::vector<std::string>{"--class=laser", StubArgs().at(1), "-d", "laser"}));
}

TEST_F(PrinterTest, PageAndColumnCounts) {
    ASSERT_EQ(OpenPrinter(4, "prt2"), 1);
    CPrintFile* p = FileMngr->pPrinter->PrintFile(4);
    Write(4, "ab\fcde\f\ffg");
    EXPECT_EQ(p->iPages, 3u);
    EXPECT_EQ(p->iChars, 7);
    EXPECT_EQ(p->iColumn, 2);
    ASSERT_EQ(FileMngr->pPrinter->Put('\f', F(4)), '\f');
    EXPECT_EQ(p->iColumn, 0);
    EXPECT_EQ(p->iPages, 4u);
    t_Close(4);
    EXPECT_EQ(ovtest::ReadFile(kLog + ".in"), "ab\fcde\f\ffg\f");

    // A channel of wide characters sends each byte through the character writer.
    ASSERT_EQ(OpenPrinter(4, "prt2", CS_UTF8), 1);
    p = FileMngr->pPrinter->PrintFile(4);
    Write(4, "ab\fc");
    EXPECT_EQ(p->iPages, 1u);
    EXPECT_EQ(p->iChars, 3);
    EXPECT_EQ(p->iColumn, 1);
    t_Close(4);
    EXPECT_EQ(ovtest::ReadFile(kLog + ".in"), "ab\fc\f");
}

TEST_F(PrinterTest, OutputWrittenPastTheDriverIsPrinted) {
    // The channel API's text calls write to the stream itself; the close still finds the output.
    ASSERT_EQ(OpenPrinter(4, "NOTES:prt2"), 1);
    ASSERT_EQ(ovrin::fputs("line one\r", F(4)), 0);
    t_Close(4);
    EXPECT_EQ(ovtest::ReadFile(kLog + ".in"), "line one\r\f");
}

TEST_F(PrinterTest, TitleReachesThePrintCommandUnchanged) {
    std::string title = "a;b $(touch x) `touch y` \"q\" 'z'  & | > w";
    std::string name = title + "@OWN.B:prt2";
    ASSERT_EQ(OpenPrinter(4, name.c_str()), 1);
    Write(4, "x");
    t_Close(4);
    std::vector<std::string> args = StubArgs();
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args.back(), "\"" + title + "\"");
    EXPECT_EQ(args[args.size() - 2], "-t");
    for (char const* stray : {"x", "y", "w"}) {
        EXPECT_FALSE(ovtest::Exists(chtest::kDisk + stray)) << stray;
        EXPECT_FALSE(ovtest::Exists(std::string("/tmp/") + stray)) << stray;
    }
}

TEST_F(PrinterTest, DeviceNameCannotMoveTheTemporaryFile) {
    ::setenv("b_prt3/../../home/ovuser1/disks/s/escape", "lp3", 1);
    ASSERT_EQ(OpenPrinter(4, "prt3/../../home/ovuser1/disks/s/escape"), 1);
    std::string path = FileMngr->pPrinter->PrintFile(4)->sPrintFile.c_str();
    EXPECT_EQ(path.rfind("/tmp/prt3_.._.._home_", 0), 0u) << path;
    t_Close(4);
    ::unsetenv("b_prt3/../../home/ovuser1/disks/s/escape");
}

// ---------------------------------------------------------------- the spooler

TEST_F(PrinterTest, SpoolingIsSwitchedOnByTheVariable) {
    auto spoolAfter = [](char const* value) {
        return ovtest::RunChild([] {
                   Ovrin->bSpool = false;
                   CSpooler s;
                   return Ovrin->bSpool ? 1 : 0;
               },
                                {{"b_spool", value}})
            .code();
    };
    EXPECT_EQ(spoolAfter("1"), 1);
    EXPECT_EQ(spoolAfter("0"), 0);
    EXPECT_EQ(spoolAfter("no"), 0);
}

TEST_F(PrinterTest, SpooledReportIsRegisteredInTheQueue) {
    MakeQueue(0);
    Ovrin->bSpool = true;
    std::time_t before = std::time(nullptr);
    ASSERT_EQ(OpenPrinter(4, "MONTHLY@ANN.C3H:PRT1"), 1);
    EXPECT_EQ(F(4)->iReport, 1);
    EXPECT_EQ(t_SpoolerReport(F(4)), 1);
    EXPECT_EQ(FileMngr->pPrinter->PrintFile(4)->sPrintFile, CBString(ReportFile(1)));
    // Registered at once, not yet complete.
    Report open = ReadReport(1);
    ASSERT_TRUE(open.found);
    EXPECT_EQ(open.pages, 0);
    EXPECT_EQ(open.status, 128);
    Write(4, "hello");
    t_Close(4);
    std::time_t after = std::time(nullptr);

    EXPECT_TRUE(StubArgs().empty());
    EXPECT_EQ(ovtest::ReadFile(ReportFile(1)), "hello\f");
    // Readable by the report printer and the other members, writable by its owner alone.
    EXPECT_EQ(Mode(ReportFile(1)), 0644u);
    Report r = ReadReport(1);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.account, "ovuser1");
    EXPECT_EQ(r.owner, "ANN");
    EXPECT_EQ(r.title, "MONTHLY");
    EXPECT_GE(r.time, decimal64(static_cast<long long>(before)));
    EXPECT_LE(r.time, decimal64(static_cast<long long>(after)));
    EXPECT_EQ(r.queue, "C");
    EXPECT_EQ(r.pages, 1);
    EXPECT_EQ(r.copies, 3);
    EXPECT_EQ(r.status, 129);
    EXPECT_EQ(r.zero1, 0);
    EXPECT_EQ(r.zero2, 0);
    EXPECT_EQ(r.spare1, "");
    EXPECT_EQ(r.spare2, "");

    // The record's first bytes: the account as a short string, then the owner text.
    std::string raw = QueueRecord("0000001");
    EXPECT_EQ(raw.substr(0, 14), std::string("\x04\x07ovuser1\x04\x03" "ANN", 14));

    std::vector<int> c = Counters();
    EXPECT_EQ(c[2], 1);
    EXPECT_EQ(c[3], 1);
    EXPECT_EQ(c[0], 11);
    EXPECT_EQ(c[66], 66);

    // The next report takes the next number; item 3 keeps the first one.
    ASSERT_EQ(OpenPrinter(4, "prt1"), 1);
    EXPECT_EQ(F(4)->iReport, 2);
    Write(4, "second\f");
    t_Close(4);
    c = Counters();
    EXPECT_EQ(c[2], 2);
    EXPECT_EQ(c[3], 1);
    Report second = ReadReport(2);
    EXPECT_EQ(second.pages, 1);
    EXPECT_EQ(second.status, 129);
    EXPECT_EQ(second.queue, "B");
    EXPECT_EQ(second.copies, 2);
    EXPECT_EQ(ovtest::ReadFile(ReportFile(2)), "second\f");
}

TEST_F(PrinterTest, EmptyReportLeavesTheQueue) {
    MakeQueue(0);
    Ovrin->bSpool = true;
    ASSERT_EQ(OpenPrinter(4, "EMPTY:prt1"), 1);
    EXPECT_TRUE(ReadReport(1).found);
    t_Close(4);
    EXPECT_FALSE(ReadReport(1).found);
    EXPECT_EQ(Counters()[2], 1);
    EXPECT_TRUE(StubArgs().empty());
}

TEST_F(PrinterTest, ReportNumbersWrapAndSkipNumbersInUse) {
    struct Case {
        int last;
        int want;
    } cases[] = {{9999999, 1}, {99999999, 1}, {-5, 1}, {41, 42}};
    for (auto const& c : cases) {
        MakeQueue(c.last);
        Ovrin->bSpool = true;
        ASSERT_EQ(OpenPrinter(4, "prt1"), 1) << c.last;
        EXPECT_EQ(F(4)->iReport, c.want) << c.last;
        Write(4, "x");
        t_Close(4);
        EXPECT_EQ(Counters()[2], c.want) << c.last;
        EXPECT_EQ(ovtest::ReadFile(ReportFile(c.want)), "x\f");
    }

    // Report 1 still has its record and report 2's file exists: the next free number is 3.
    MakeQueue(9999999);
    Ovrin->bSpool = true;
    ASSERT_EQ(OpenPrinter(4, "prt1"), 1);
    Write(4, "one");
    t_Close(4);
    ovtest::WriteFile(ReportFile(2), "left over");
    std::vector<int> c(CSpooler::kCounters, 0);
    c[2] = 9999999;
    c[3] = 1;
    ASSERT_EQ(t_Open(60, kQueue, DEV_DISK, ORG_KEYED, ACC_READWRITE, 0), 1);
    PutCounters(60, c);
    t_Close(60);
    ASSERT_EQ(OpenPrinter(4, "prt1"), 1);
    EXPECT_EQ(F(4)->iReport, 3);
    t_Close(4);
    EXPECT_EQ(ovtest::ReadFile(ReportFile(2)), "left over");
    EXPECT_EQ(Counters()[3], 1);
}

TEST_F(PrinterTest, UnspooledPrinterGoesToThePrintCommand) {
    // Without a printer record, and without a queue file, output goes to the print command.
    for (int withQueue = 1; withQueue >= 0; --withQueue) {
        ::unlink(kLog.c_str());
        MakeQueue(0, false);
        if (!withQueue) ovtest::RemoveTree(kSpool);
        Ovrin->bSpool = true;
        ASSERT_EQ(OpenPrinter(4, "MONTHLY:prt1"), 1) << withQueue;
        EXPECT_EQ(F(4)->iReport, 0);
        Write(4, "hello");
        t_Close(4);
        EXPECT_EQ(ovtest::ReadFile(kLog + ".in"), "hello\f") << withQueue;
        if (withQueue) {
            EXPECT_EQ(Counters()[2], 0);
        }
    }
}

TEST_F(PrinterTest, LongStringsAreCutInTheRecord) {
    MakeQueue(0);
    Ovrin->bSpool = true;
    std::string title(300, 'T');
    ASSERT_EQ(OpenPrinter(4, (title + "@ME:prt1").c_str()), 1);
    Write(4, "x");
    t_Close(4);
    Report r = ReadReport(1);
    EXPECT_EQ(r.title, std::string(255, 'T'));
    EXPECT_EQ(r.owner, "ME");
    EXPECT_EQ(r.pages, 1);
}

TEST_F(PrinterTest, LockedCounterRecordDelaysAnOpen) {
    MakeQueue(40);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        // Reads the counter record on a writable channel, which locks it, and gives out report
        // 41 itself a second later, before it lets go.
        ::close(ready[0]);
        if (t_Open(61, kQueue, DEV_DISK, ORG_KEYED, ACC_READWRITE, 0) != 1) ::_exit(3);
        std::string key("      0");
        std::string data(size_t(F(61)->iDataLen), '\0');
        if (readk(F(61), key.data(), data.data()) != F(61)->iDataLen) ::_exit(4);
        char c = 1;
        if (::write(ready[1], &c, 1) != 1) ::_exit(5);
        ::usleep(1200000);
        std::vector<int> counters(CSpooler::kCounters, 0);
        counters[2] = 41;
        PutCounters(61, counters);
        t_Close(61);
        ::_exit(0);
    }
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    Ovrin->bSpool = true;
    ASSERT_EQ(OpenPrinter(4, "prt1"), 1);
    EXPECT_EQ(F(4)->iReport, 42);
    t_Close(4);
    int status;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Counters()[2], 42);
}

namespace {

// A process that holds the queue's counter record locked, as a printing program does while it
// gives out a report number, until the test lets it go.
Holder* HoldCounter(const char* record = "      0") {
    return new Holder([record] {
        if (t_Open(61, kQueue, DEV_DISK, ORG_KEYED, ACC_READWRITE, 0) != 1) ::_exit(3);
        std::string key(record);
        std::string data(size_t(F(61)->iDataLen), '\0');
        if (readk(F(61), key.data(), data.data()) != F(61)->iDataLen) ::_exit(4);
    });
}

// Whether the process sleeps in a timed pause (the retries of a wait), as the kernel tells.
bool Pausing(pid_t pid) {
    std::string call = ovtest::ReadFile("/proc/" + std::to_string(pid) + "/syscall");
    long n = std::strtol(call.c_str(), nullptr, 10);
    return !call.empty() && (n == SYS_nanosleep || n == SYS_clock_nanosleep);
}

// Waits up to two minutes for pid to end; a process still there then is killed. Its status, or
// -1 when it had to be killed.
int EndOf(pid_t pid) {
    int status = 0;
    for (int i = 0; i < 120 * 100; ++i) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}


}  // namespace

// A queue record held past the lock time-out, by a holder that is stopped: the open fails with
// "Record is locked" rather than waiting for ever, leaves no report behind and the counters as
// they were; the same open goes through once the holder is gone.
TEST_F(PrinterTest, CounterRecordHeldPastTheLockTimeOutFailsTheOpen) {
    MakeQueue(40);
    std::unique_ptr<Holder> holder(HoldCounter());
    ASSERT_TRUE(holder->Ready());
    ASSERT_EQ(::kill(holder->Pid(), SIGSTOP), 0);
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        FileMngr->iLockTimeout = 1;
        Ovrin->bSpool = true;
        int e = thrown([] { OpenPrinter(4, "prt1"); });
        ::_exit(e == 1024 ? 0 : e == 0 ? 1 : 2);
    }
    int status = EndOf(pid);
    ::kill(holder->Pid(), SIGCONT);
    holder->Release();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(ovtest::Exists(ReportFile(41)));
    EXPECT_FALSE(ReadReport(41).found);
    EXPECT_EQ(Counters()[2], 40);
    Ovrin->bSpool = true;
    ASSERT_EQ(OpenPrinter(4, "prt1"), 1);
    EXPECT_EQ(F(4)->iReport, 41);
    t_Close(4);
}

// The printer's record is only looked at: a member (or the report printer) holding it locked,
// even without end, holds no report's opening, and the record stays as it was.
TEST_F(PrinterTest, PrinterRecordHeldHoldsNoOpening) {
    MakeQueue(40);
    const std::string printer = QueueRecord("      1");
    std::unique_ptr<Holder> holder(HoldCounter("      1"));
    ASSERT_TRUE(holder->Ready());
    ASSERT_EQ(::kill(holder->Pid(), SIGSTOP), 0);
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        FileMngr->iLockTimeout = 0;
        Ovrin->bSpool = true;
        int e = thrown([] {
            if (OpenPrinter(4, "prt1") != 1) throw 99;
            Write(4, "report");
            t_Close(4);
        });
        ::_exit(e == 0 ? 0 : 1);
    }
    int status = EndOf(pid);
    ::kill(holder->Pid(), SIGCONT);
    holder->Release();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ovtest::ReadFile(ReportFile(41)), "report\f");
    EXPECT_EQ(ReadReport(41).pages, 1);
    EXPECT_EQ(Counters()[2], 41);
    EXPECT_EQ(QueueRecord("      1"), printer);
}

// Without a lock time-out the open waits for the holder; a program asked to stop meanwhile (its
// SIGTERM noted) is not kept waiting: the open fails at once with EINTR and nothing is given out.
TEST_F(PrinterTest, StopRequestEndsTheWaitForAQueueRecord) {
    MakeQueue(40);
    std::unique_ptr<Holder> holder(HoldCounter());
    ASSERT_TRUE(holder->Ready());
    int started[2];
    ASSERT_EQ(::pipe(started), 0);
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(started[0]);
        ovtest::NoteSigterm();
        g_stopLockWaits = ovtest::TermSeen;
        FileMngr->iLockTimeout = 0;
        Ovrin->bSpool = true;
        char c = 1;
        if (::write(started[1], &c, 1) != 1) ::_exit(3);
        int e = thrown([] { OpenPrinter(4, "prt1"); });
        ::_exit(e == EINTR ? 0 : e == 0 ? 1 : 2);
    }
    ::close(started[1]);
    char c;
    ASSERT_EQ(::read(started[0], &c, 1), 1);
    ::close(started[0]);
    bool waiting = false;
    for (int i = 0; i < 120 * 100 && !(waiting = Pausing(pid)); ++i) ::usleep(10000);
    EXPECT_TRUE(waiting);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = EndOf(pid);
    holder->Release();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(ovtest::Exists(ReportFile(41)));
    EXPECT_EQ(Counters()[2], 40);
}

// Without a lock time-out of its own the open still gives up on a queue record that another
// process holds without end (every spooling member may write the queue), with "Record is locked".
TEST_F(PrinterTest, QueueRecordHeldWithoutEndFailsTheOpenWithoutATimeOut) {
    MakeQueue(40);
    std::unique_ptr<Holder> holder(HoldCounter());
    ASSERT_TRUE(holder->Ready());
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        FileMngr->iLockTimeout = 0;
        Ovrin->bSpool = true;
        int e = thrown([] { OpenPrinter(4, "prt1"); });
        ::_exit(e == 1024 ? 0 : e == 0 ? 1 : 2);
    }
    int status = EndOf(pid);
    holder->Release();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(ovtest::Exists(ReportFile(41)));
    EXPECT_EQ(Counters()[2], 40);
}

// While the report is written, a member of the spooler's folder may move it away and put a link
// to a file of the writer's under its name: the close sets the report's mode on the file written,
// never through the name, and the linked file keeps its own.
TEST_F(PrinterTest, ReportModeIsSetOnTheFileWrittenNotThroughItsName) {
    MakeQueue(0);
    Ovrin->bSpool = true;
    const std::string priv = kSystemDisk + "private";
    ovtest::WriteFile(priv, "private\n", 0600);
    ASSERT_EQ(OpenPrinter(4, "prt1"), 1);
    // Nobody else may read or write it while it is written.
    EXPECT_EQ(Mode(ReportFile(1)), 0600u);
    Write(4, "report");
    const std::string moved = kSpool + "moved";
    ASSERT_EQ(::rename(ReportFile(1).c_str(), moved.c_str()), 0);
    ASSERT_EQ(::symlink(priv.c_str(), ReportFile(1).c_str()), 0);
    t_Close(4);
    EXPECT_EQ(Mode(priv), 0600u);
    EXPECT_EQ(ovtest::ReadFile(priv), "private\n");
    EXPECT_EQ(Mode(moved), 0644u);
    EXPECT_EQ(ovtest::ReadFile(moved), "report\f");
    EXPECT_EQ(ReadReport(1).pages, 1);
}

// ---------------------------------------------------------------- handing a channel on

namespace {

// A program that opens a printer channel, writes, and hands the channel on as LINK does: the
// plain part of the channel record and the driver's data, without closing anything.
void HandOn(char const* name, std::string const& text, std::string const& file) {
    auto r = ovtest::RunChild([&] {
        if (OpenPrinter(5, name) != 1) return 1;
        if (ovrin::fwrite(text.data(), 1, text.size(), F(5)) != text.size()) return 2;
        CBString data = FileMngr->pPrinter->GetData(5);
        if (data.size() != size_t(CPrinter::kDataSize)) return 3;
        std::string out(reinterpret_cast<char const*>(static_cast<_OVFILE*>(F(5))), sizeof(_OVFILE));
        out.append(data.data(), data.size());
        ovtest::WriteFile(file, out);
        return 0;
    });
    ASSERT_EQ(r.code(), 0);
}

// The next program takes the channel over: the record, a stream on the print file, the data.
void TakeOver(int ch, char const* name, std::string const& file) {
    std::string in = ovtest::ReadFile(file);
    ASSERT_EQ(in.size(), sizeof(_OVFILE) + size_t(CPrinter::kDataSize));
    _OVFILE plain;
    std::memcpy(static_cast<void*>(&plain), in.data(), sizeof plain);
    OVFILE* f = t_CheckRange(ch);
    *f = plain;
    f->sName = f->sLinuxName = name;
    FileMngr->pPrinter->AllocBuffers(f);
    char const* data = in.data() + sizeof plain;
    f->pFile = std::fopen(data + 8, "a");
    ASSERT_NE(f->pFile, nullptr);
    EXPECT_EQ(FileMngr->pPrinter->SetData(ch, data, CPrinter::kDataSize), 1);
}

}  // namespace

TEST_F(PrinterTest, HandedOnChannelPrintsInTheNextProgram) {
    HandOn("HANDED@BOB.D:PRT1", "hello", "/tmp/link.bin");
    std::string in = ovtest::ReadFile("/tmp/link.bin");
    char const* data = in.data() + sizeof(_OVFILE);
    int32_t printer, report;
    std::memcpy(&printer, data, 4);
    std::memcpy(&report, data + 4, 4);
    EXPECT_EQ(printer, 1);
    EXPECT_EQ(report, 0);
    std::string path = data + 8;
    EXPECT_EQ(path.rfind("/tmp/PRT1_101_", 0), 0u) << path;
    EXPECT_EQ(data[4104], '\0');

    TakeOver(7, "HANDED@BOB.D:PRT1", "/tmp/link.bin");
    t_Close(7);
    std::vector<std::string> want = {"--class=laser", "--in=" + path, "--tray2", "--long", "-d", "lp0", "-t",
                                     "\"HANDED\""};
    EXPECT_EQ(StubArgs(), want);
    EXPECT_EQ(ovtest::ReadFile(kLog + ".in"), "hello\f");
}

TEST_F(PrinterTest, HandedOnReportIsCompletedInTheNextProgram) {
    MakeQueue(0);
    Ovrin->bSpool = true;
    HandOn("LINKED@BOB:PRT1", "page\f", "/tmp/link.bin");
    Ovrin->bSpool = false;
    Report open = ReadReport(1);
    ASSERT_TRUE(open.found);
    EXPECT_EQ(open.status, 128);

    TakeOver(7, "LINKED@BOB:PRT1", "/tmp/link.bin");
    EXPECT_EQ(F(7)->iReport, 1);
    t_Close(7);
    EXPECT_TRUE(StubArgs().empty());
    Report r = ReadReport(1);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.pages, 1);
    EXPECT_EQ(r.status, 129);
    EXPECT_EQ(r.title, "LINKED");
    EXPECT_EQ(ovtest::ReadFile(ReportFile(1)), "page\f");
    EXPECT_EQ(Mode(ReportFile(1)), 0644u);
}

TEST_F(PrinterTest, ShortHandOverBlockIsRefused) {
    char block[100] = {};
    EXPECT_EQ(FileMngr->pPrinter->SetData(7, block, sizeof block), 0);
    EXPECT_EQ(FileMngr->pPrinter->SetData(100000, block, sizeof block), 0);
    EXPECT_EQ(FileMngr->pPrinter->GetData(100000), CBString());
}
