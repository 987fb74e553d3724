// printdrain against a real queue file: printer records written by the fixture program through
// the record statements, reports spooled by printer channels with spooling on, the print
// command's stand-in (tests/peers/ovlp.cpp) first in the search path logging every run, and a
// filter list. printdrain runs in the background for a few cycles and is ended by SIGTERM; the
// tests then read the queue and the stand-in's log.
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "basic/tests/kit/runner.h"
#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"

namespace {

const std::string kSystemDisk = "/home/system/disks/s/";
const std::string kSpool = kSystemDisk + "ovrin/spooler/";
const std::string kFilters = kSystemDisk + "ovrin/driver/filters";
const std::string kWork = "/tmp/pd/";
const std::string kLog = kWork + "ovlp.log";
const std::string kStatusFile = kWork + "ovlp.status";
const std::string kStubDir = "/tmp/ovlpbin";

// The spooler's folder as an office sets it up: every member may add reports, the sticky bit
// keeps each one's from the others.
void SpoolFolder(mode_t mode = 01775) {
    ovtest::MakeDirs(kSpool, 0775);
    ASSERT_EQ(::chmod(kSpool.c_str(), mode), 0);
}

std::string ReportFile(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "system.spooler.f%07d", n);
    return kSpool + name;
}

// The environment every program of a test starts with: the system account, the stand-in
// first in the search path, its log appended to.
std::map<std::string, std::string> BaseEnv() {
    return {{"b_account", "system"},
            {"LANG", "C.UTF-8"},
            {"-LC_ALL", ""},
            {"-b_master", ""},
            {"-b_uid", ""},
            {"-b_maxfiles", ""},
            {"-b_opennl", ""},
            {"-b_spool", ""},
            {"PATH", kStubDir + ":/usr/bin:/bin"},
            {"OVLP_LOG", kLog},
            {"OVLP_APPEND", "1"},
            {"OVLP_STATUS_FILE", kStatusFile}};
}

// One run of the stand-in: its arguments.
using Args = std::vector<std::string>;

// The report reaches the print command as a descriptor, "--in=/dev/fd/N", which the stand-in
// logs with the file it holds: the number, whatever it is, is shown as N.
std::string Handed(const std::string& arg) {
    const std::string fd = "--in=/dev/fd/";
    if (arg.rfind(fd, 0) != 0) return arg;
    size_t end = arg.find_first_not_of("0123456789", fd.size());
    if (end == fd.size()) return arg;
    return fd + "N" + (end == std::string::npos ? "" : arg.substr(end));
}

std::vector<Args> Runs() {
    std::vector<Args> runs;
    if (!ovtest::Exists(kLog)) return runs;
    const std::string all = ovtest::ReadFile(kLog);
    size_t at = 0;
    auto next = [&]() {
        size_t end = all.find('\0', at);
        if (end == std::string::npos) end = all.size();
        std::string s = all.substr(at, end - at);
        at = end + 1;
        return s;
    };
    while (at < all.size()) {
        int count = std::stoi(next());
        Args r;
        for (int i = 0; i < count && at <= all.size(); ++i) r.push_back(Handed(next()));
        runs.push_back(r);
    }
    return runs;
}

std::string Show(const std::vector<Args>& runs) {
    std::string s;
    for (const Args& r : runs) {
        s += "[";
        for (const std::string& a : r) s += " <" + a + ">";
        s += " ]\n";
    }
    return s;
}

// A program started in the background, its output (standard output and error) in a file.
class Background {
public:
    Background(const std::string& path, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, const std::string& output)
        : out_(output) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ovtest::ApplyEnv(env);
            int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int in = ::open("/dev/null", O_RDONLY);
            if (fd < 0 || in < 0) ::_exit(126);
            ::dup2(in, 0);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(path.c_str()));
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(path.c_str(), argv.data());
            ::_exit(127);
        }
    }
    ~Background() { Stop(); }
    std::string Output() const { return ovtest::Exists(out_) ? kit::LineFeeds(ovtest::ReadFile(out_)) : ""; }
    bool Running() const {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
        pid_ = -1;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }
    // Ends the program with SIGTERM; its exit code, -1 when it did not exit.
    int Stop() {
        if (!Running()) return code_;
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return code_;
    }

private:
    mutable pid_t pid_ = -1;
    mutable int code_ = -1;
    std::string out_;
};

// Waits for done while the program runs; false at the deadline or once the program has ended
// without it.
bool WaitUntil(const Background& program, const std::function<bool()>& done, int seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        if (!program.Running()) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

class Printdrain : public ::testing::Test {
public:
    void SetUp() override {
        ovtest::RequireSandbox();
        ovtest::WriteAccountFile("[system]\nb_uid = 1\n");
        ovtest::RemoveTree(kSystemDisk + "ovrin");
        ovtest::RemoveTree(kWork);
        SpoolFolder();
        ovtest::MakeDirs(kSystemDisk + "ovrin/driver", 0775);
        ovtest::MakeDirs(kWork);
        ovtest::MakeDirs(kStubDir);
        ::unlink((kStubDir + "/ovlp").c_str());
        ASSERT_EQ(::symlink((ovtest::ProgramDir() + "peer_ovlp").c_str(), (kStubDir + "/ovlp").c_str()), 0);
        ASSERT_EQ(::chdir(kWork.c_str()), 0);
    }

    // The fixture program with a scenario; its output.
    std::string Fixture(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
        kit::Options o;
        o.args = std::move(args);
        o.env = BaseEnv();
        for (const auto& [k, v] : env) o.env[k] = v;
        o.timeoutSeconds = 60;
        const kit::Result r = kit::RunProgram("pdqueue", "ieee", o);
        EXPECT_EQ(r.code(), 0) << o.args[0] << ": " << r.out << r.err;
        return kit::LineFeeds(r.out);
    }
    void Queue() { Fixture({"QUEUE"}); }
    // A printer record: number, STATUS%, ACTION%, REPORT@, TOPRINT@, QUEUES$.
    void Printer(int n, int status, int action, int report, int toprint, const std::string& queues) {
        Fixture({"PRINTER", std::to_string(n), std::to_string(status), std::to_string(action), std::to_string(report),
                 std::to_string(toprint), queues});
    }
    // A report spooled on printer n's channel: name suffix (queue, copies, hold) and text.
    void Spool(int printer, const std::string& name, const std::string& text = "page one") {
        const std::string device = "PRT" + std::to_string(printer);
        Fixture({"SPOOL", name + ":" + device, text}, {{"b_spool", "1"}, {"b_" + Lower(device), "lp9"}});
    }
    void Set(const std::string& key, const std::string& field, const std::string& value) {
        Fixture({"SET", key, field}, {{"PD_VALUE", value}});
    }
    // Printer and report records, one line each: "P n|STATUS%=..." and "R 0000001|LOGIN$=...".
    std::string Dump() { return Fixture({"DUMP"}); }
    std::string Raw(const std::string& key) { return Fixture({"RAW", key}); }
    // The line of one record in the dump; empty when it has none.
    std::string Record(const std::string& head) {
        const std::string all = Dump();
        size_t at = all.find(head + "|");
        if (at == std::string::npos) return "";
        return all.substr(at, all.find('\n', at) - at);
    }

    Background Start(std::map<std::string, std::string> env = {}, std::vector<std::string> args = {}) {
        std::map<std::string, std::string> e = BaseEnv();
        for (int i = 1; i <= 9; ++i) e["-b_prt" + std::to_string(i)] = "";
        for (const auto& [k, v] : env) e[k] = v;
        return Background(ovtest::ProgramDir() + "printdrain", args, e, kWork + "printdrain.out");
    }

    static std::string Lower(std::string s) {
        for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }
    static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
};

std::string In(int report) { return "--in=/dev/fd/N (" + ReportFile(report) + ")"; }

Args Plain(int report) { return {"--class=null", In(report), "-d"}; }

}  // namespace

TEST_F(Printdrain, VersionOptionsPrintTheBannerAndEnd) {
    for (const char* option : {"--version", "-V", "--VERSION"}) {
        auto env = BaseEnv();
        const ovtest::ChildResult r = ovtest::RunProgram({ovtest::ProgramDir() + "printdrain", option, "more"}, env);
        EXPECT_EQ(r.code(), 0) << option << ": " << r.out;
        EXPECT_EQ(kit::LineFeeds(r.out).rfind("printdrain 26.01.15", 0), 0u) << option << ": " << r.out;
    }
}

TEST_F(Printdrain, ReportsOfTheQueuesArePrintedInOrderAndCounted) {
    Queue();
    Printer(1, 1, 0, 0, 0, "A");
    Spool(1, ".A1");    // report 1: ready, one copy
    Spool(1, ".A1H");   // report 2: kept after printing
    Spool(1, ".A2");    // report 3: two copies
    ASSERT_TRUE(Has(Record("R 0000002"), "|STATUS%=129|")) << Dump();
    ASSERT_TRUE(Has(Record("R 0000003"), "|COPIES%=2|STATUS%=1|")) << Dump();
    const std::string printer0 = Raw("      1");
    // The time stamp (after three strings) as the spooler writes it: a decimal item.
    const std::string kept0 = Raw("0000002");
    ASSERT_EQ(kept0.substr(24, 2), "03") << kept0;
    const std::string kept = Record("R 0000002");
    const size_t at = kept.find("|TIMESTMP=");
    const std::string stamp = kept.substr(at, kept.find('|', at + 1) + 1 - at);
    {
        // Any argument other than the version options starts the loop.
        Background pd = Start({}, {"--help"});
        ASSERT_TRUE(WaitUntil(pd, [] { return Runs().size() >= 3; })) << Show(Runs()) << pd.Output();
        // Two more cycles: nothing is left to print.
        ASSERT_TRUE(WaitUntil(pd, [&] { return Has(Record("R 0000003"), "|STATUS%=2|PCOPIES%=1|"); })) << Dump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        EXPECT_TRUE(pd.Running()) << pd.Output();
        EXPECT_EQ(pd.Stop(), 254);
        EXPECT_EQ(pd.Output(), "");
    }
    EXPECT_EQ(Runs(), (std::vector<Args>{Plain(1), Plain(2), Plain(3)})) << Show(Runs());
    EXPECT_EQ(ovtest::ReadFile(kLog + ".in"), "PAGE ONE\r\f");
    const std::string dump = Dump();
    EXPECT_FALSE(Has(dump, "R 0000001")) << dump;
    EXPECT_FALSE(ovtest::Exists(ReportFile(1)));
    EXPECT_TRUE(Has(dump, "R 0000002|") && Has(Record("R 0000002"), "|COPIES%=1|STATUS%=132|PCOPIES%=1|")) << dump;
    EXPECT_TRUE(ovtest::Exists(ReportFile(2)));
    // Written back by this build as its binary real, with the value read.
    EXPECT_EQ(Raw("0000002").substr(24, 2), "06");
    EXPECT_TRUE(Has(Record("R 0000002"), stamp)) << stamp;
    EXPECT_TRUE(Has(Record("R 0000003"), "|COPIES%=2|STATUS%=2|PCOPIES%=1|")) << dump;
    EXPECT_TRUE(ovtest::Exists(ReportFile(3)));
    EXPECT_EQ(Record("P 1"), "P 1|STATUS%=1|ACTION%=0|QUEUES$=A|BCKPAGE%=0|CURPAGE%=0|REPORT@=3|TOPRINT@=0") << dump;
    EXPECT_NE(Raw("      1"), printer0);

    // A request prints one more copy of a report the queues no longer give, and is consumed;
    // a request for a report that is gone prints nothing and is cleared.
    Printer(1, 1, 0, 3, 3, "A");
    Printer(2, 1, 0, 0, 1, "");
    // A number no report can have is no request either.
    Printer(3, 1, 0, 0, -5, "");
    ::unlink(kLog.c_str());
    {
        Background pd = Start();
        ASSERT_TRUE(WaitUntil(pd, [&] { return Record("R 0000003").empty(); })) << Dump() << pd.Output();
        ASSERT_TRUE(WaitUntil(pd, [&] { return Has(Record("P 2"), "TOPRINT@=0"); })) << Dump() << pd.Output();
        ASSERT_TRUE(WaitUntil(pd, [&] { return Has(Record("P 3"), "TOPRINT@=0"); })) << Dump() << pd.Output();
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        EXPECT_EQ(pd.Stop(), 254);
    }
    EXPECT_EQ(Runs(), (std::vector<Args>{Plain(3)})) << Show(Runs());
    EXPECT_FALSE(ovtest::Exists(ReportFile(3)));
    EXPECT_EQ(Record("P 1"), "P 1|STATUS%=1|ACTION%=0|QUEUES$=A|BCKPAGE%=0|CURPAGE%=0|REPORT@=3|TOPRINT@=0");
    EXPECT_EQ(Record("P 2"), "P 2|STATUS%=1|ACTION%=0|QUEUES$=|BCKPAGE%=0|CURPAGE%=0|REPORT@=2|TOPRINT@=0");
    // The kept report is untouched by the requests and the scans.
    EXPECT_TRUE(Has(Record("R 0000002"), "|STATUS%=132|PCOPIES%=1|"));
}

TEST_F(Printdrain, PrinterSettingsBecomeTheCommandsArguments) {
    // One printer per case, each with its own queue letter and its own report.
    struct Case {
        const char* settings;
        const char* title;
        Args tail;  // after "--class=" and "--in="
        const char* cls;
    };
    const std::string hostile = "it's \"q\" $(touch " + kWork + "x); `touch " + kWork + "y` & ;\nnext \\ line";
    const std::vector<Case> cases = {
        {"lp0,c3,tray2,long", "Quarterly", {"--tray2", "--long", "-d", "lp0", "-t", "Quarterly"}, "laser"},
        {",,lp0,,c3,", "", {"-d", "lp0"}, "laser"},
        {"lp1,c7", "", {"-d", "lp1"}, ""},
        {"lp2,c7,Fancy,tray1,short,queue=x,copies=2,l66,p2,hold,nohold,9,x", "", {"--tray1", "--short", "-d", "lp2"},
         "Fancy"},
        {"lp3,c3,1side,c9", hostile.c_str(), {"--1side", "-d", "lp3", "-t", hostile}, "laser9"},
    };
    ovtest::WriteFile(kFilters, "# class list\nlaser 3\nbad line here\nlaser9\t9\n");
    Queue();
    std::map<std::string, std::string> env;
    for (size_t i = 0; i < cases.size(); ++i) {
        const int n = int(i) + 1;
        Printer(n, 1, 0, 0, 0, std::string(1, char('A' + i)));
        Spool(n, std::string(".") + char('A' + i));
        if (*cases[i].title) Set(std::string("000000") + char('0' + n), "TITLE", cases[i].title);
        env["b_prt" + std::to_string(n)] = cases[i].settings;
    }
    {
        Background pd = Start(env);
        ASSERT_TRUE(WaitUntil(pd, [&] { return Runs().size() >= cases.size(); })) << Show(Runs()) << pd.Output();
        EXPECT_EQ(pd.Stop(), 254);
    }
    const std::vector<Args> runs = Runs();
    ASSERT_EQ(runs.size(), cases.size()) << Show(runs);
    for (size_t i = 0; i < cases.size(); ++i) {
        Args want = {std::string("--class=") + cases[i].cls, In(int(i) + 1)};
        want.insert(want.end(), cases[i].tail.begin(), cases[i].tail.end());
        EXPECT_EQ(runs[i], want) << cases[i].settings;
    }
    EXPECT_FALSE(ovtest::Exists(kWork + "x"));
    EXPECT_FALSE(ovtest::Exists(kWork + "y"));
}

TEST_F(Printdrain, ScanWrapsStopsAndLeavesIdlePrintersAlone) {
    Queue();
    Printer(1, 1, 0, 0, 0, "A");
    Printer(2, 1, 0, 0, 0, "B");
    Printer(3, 1, 0, 0, 0, "");
    Printer(4, 1, 0, 0, 0, "D");
    for (int i = 0; i < 4; ++i) Spool(1, ".A1H");  // reports 1-4, kept after printing
    Spool(2, ".B");                                 // 5
    Spool(3, ".C");                                 // 6
    Spool(3, ".C");                                 // 7
    // Printer 1 begins after report 2; printer 2 has a stop request; printer 3 serves no queue
    // but has report 7 asked for; printer 4 has nothing to print.
    Printer(1, 1, 0, 2, 0, "A");
    Printer(2, 1, 1, 0, 0, "B");
    Printer(3, 1, 0, 0, 7, "");
    const std::string idle = Raw("      4");
    {
        Background pd = Start();
        ASSERT_TRUE(WaitUntil(pd, [] { return Runs().size() >= 5; })) << Show(Runs()) << pd.Output();
        ASSERT_TRUE(WaitUntil(pd, [&] { return Record("R 0000007").empty(); })) << Dump();
        // More cycles, with nothing more to print.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        EXPECT_EQ(pd.Stop(), 254);
    }
    // In one pass from report 3 to the end, then from the lowest up to report 2 and no further.
    EXPECT_EQ(Runs(), (std::vector<Args>{Plain(3), Plain(4), Plain(1), Plain(2), Plain(7)})) << Show(Runs());
    for (int n = 1; n <= 4; ++n)
        EXPECT_TRUE(Has(Record("R 000000" + std::to_string(n)), "|STATUS%=132|PCOPIES%=1|")) << Dump();
    EXPECT_EQ(Record("P 1"), "P 1|STATUS%=1|ACTION%=0|QUEUES$=A|BCKPAGE%=0|CURPAGE%=0|REPORT@=2|TOPRINT@=0");
    EXPECT_EQ(Record("P 2"), "P 2|STATUS%=4|ACTION%=0|QUEUES$=B|BCKPAGE%=0|CURPAGE%=0|REPORT@=0|TOPRINT@=0");
    EXPECT_TRUE(Has(Record("R 0000005"), "|STATUS%=1|PCOPIES%=0|"));
    EXPECT_TRUE(Has(Record("R 0000006"), "|STATUS%=1|PCOPIES%=0|"));
    EXPECT_EQ(Record("P 3"), "P 3|STATUS%=1|ACTION%=0|QUEUES$=|BCKPAGE%=0|CURPAGE%=0|REPORT@=7|TOPRINT@=0");
    EXPECT_EQ(Raw("      4"), idle);
}

TEST_F(Printdrain, ACopyThatFailsIsNotCountedAndIsTriedAgain) {
    Queue();
    Printer(1, 1, 0, 0, 0, "A");
    Spool(1, ".A1");
    ovtest::WriteFile(kStatusFile, "1\n");
    {
        Background pd = Start();
        ASSERT_TRUE(WaitUntil(pd, [] { return Runs().size() >= 2; })) << Show(Runs()) << pd.Output();
        EXPECT_TRUE(Has(Record("R 0000001"), "|STATUS%=1|PCOPIES%=0|"));
        EXPECT_TRUE(ovtest::Exists(ReportFile(1)));
        ::unlink(kStatusFile.c_str());
        ASSERT_TRUE(WaitUntil(pd, [&] { return Record("R 0000001").empty(); })) << Dump();
        EXPECT_EQ(pd.Stop(), 254);
        const std::string out = pd.Output();
        EXPECT_TRUE(Has(out, "printdrain: report 0000001 not printed, ovlp ended with status 1\n")) << out;
    }
    const std::vector<Args> runs = Runs();
    ASSERT_GE(runs.size(), 3u);
    for (const Args& r : runs) EXPECT_EQ(r, Plain(1));
    EXPECT_FALSE(ovtest::Exists(ReportFile(1)));

    // Without the print command at all.
    Spool(1, ".A1");
    ::unlink((kStubDir + "/ovlp").c_str());
    {
        Background pd = Start();
        ASSERT_TRUE(WaitUntil(pd, [&] {
            const std::string out = pd.Output();
            const std::string line = "printdrain: report 0000002 not printed, ovlp ended with status 127\n";
            size_t first = out.find(line);
            return first != std::string::npos && out.find(line, first + 1) != std::string::npos;
        })) << pd.Output();
        EXPECT_EQ(pd.Stop(), 254);
    }
    EXPECT_TRUE(Has(Record("R 0000002"), "|STATUS%=1|PCOPIES%=0|"));
    EXPECT_TRUE(ovtest::Exists(ReportFile(2)));
}

TEST_F(Printdrain, AHeldRecordStopsTheCycleUntilItGoes) {
    Queue();
    Printer(1, 1, 0, 0, 0, "A");
    Spool(1, ".A1");
    const std::string release = kWork + "release";
    Background holder(kit::ProgramPath("pdqueue", "ieee"), {"HOLD", "0000001", release}, BaseEnv(),
                      kWork + "holder.out");
    ASSERT_TRUE(WaitUntil(holder, [&] { return Has(holder.Output(), "held"); })) << holder.Output();
    Background pd = Start();
    // Cycles would have printed it meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    EXPECT_TRUE(Runs().empty()) << Show(Runs());
    ovtest::WriteFile(release, "");
    ASSERT_TRUE(WaitUntil(pd, [] { return Runs().size() == 1; })) << pd.Output();
    // Between cycles a spooling program gets its records.
    Spool(1, ".A1");
    ASSERT_TRUE(WaitUntil(pd, [] { return Runs().size() == 2; })) << pd.Output();
    EXPECT_EQ(Runs(), (std::vector<Args>{Plain(1), Plain(2)}));
    EXPECT_EQ(pd.Stop(), 254);
}

// What a member who may write the spooler's folder and queue puts under a report's name is not
// printed: printdrain opens the report itself, without following a link or blocking, and hands the
// print command only a regular file with one name, of the user the record names, that nobody else
// may write. The report stays in the queue, printdrain says once why, and the rest of the queue
// prints.
TEST_F(Printdrain, WhatIsNoReportOfTheUserItsRecordNamesIsLeftInTheQueue) {
    const std::string secret = kSystemDisk + "secret";
    struct Case {
        const char* what;
        const char* login;
        std::function<void(const std::string&)> plant;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"link", "system", [&](const std::string& f) { ASSERT_EQ(::symlink(secret.c_str(), f.c_str()), 0); },
         "it is a symbolic link, not a regular file"},
        {"fifo", "system", [](const std::string& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0666), 0); },
         "it is a FIFO, not a regular file"},
        {"second name", "system", [&](const std::string& f) { ASSERT_EQ(::link(secret.c_str(), f.c_str()), 0); },
         "it is a file with 2 names (owner root), not a report file of its own"},
        {"another user's", "system",
         [](const std::string& f) {
             ovtest::WriteFile(f, "forged\n", 0644);
             ASSERT_EQ(::chown(f.c_str(), 1002, 1001), 0);
         },
         "it is a file of ovuser2, not of system, whose report its record says it is"},
        {"open to the group", "system", [](const std::string& f) { ovtest::WriteFile(f, "forged\n", 0664); },
         "others than its owner may write it (mode 0664)"},
        {"no user", "", [](const std::string& f) { ovtest::WriteFile(f, "forged\n", 0644); },
         "its record names no user"},
        // Moved in by a member who may rename it, not read it: a report is open to every reader.
        {"kept private", "system", [](const std::string& f) { ovtest::WriteFile(f, "salaries\n", 0600); },
         "its owner keeps it from other users (mode 0600), as no report is kept"},
        {"open to the group only", "system", [](const std::string& f) { ovtest::WriteFile(f, "salaries\n", 0640); },
         "its owner keeps it from other users (mode 0640), as no report is kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ovtest::RemoveTree(kSpool);
        SpoolFolder();
        ::unlink(kLog.c_str());
        ::unlink((kLog + ".in").c_str());
        ::unlink(secret.c_str());
        ovtest::WriteFile(secret, "secret of root\n", 0600);
        Queue();
        Printer(1, 1, 0, 0, 0, "A");
        for (const char* field : {"QUEUE", "COPIES", "STATUS"}) Set("0000001", field, field[0] == 'Q' ? "A" : "1");
        Set("0000001", "LOGIN", c.login);
        c.plant(ReportFile(1));
        Spool(1, ".A1", "honest");
        const std::string said = "printdrain: report 0000001 not printed, left in the queue: " + ReportFile(1) + ": " +
                                 c.reason + "\n";
        Background pd = Start();
        ASSERT_TRUE(WaitUntil(pd, [&] { return Runs().size() == 1 && Has(pd.Output(), said); }, 120))
            << Show(Runs()) << pd.Output();
        // The honest report, printed, leaves the queue.
        ASSERT_TRUE(WaitUntil(pd, [&] { return Record("R 0000002").empty(); }, 120)) << Dump();
        EXPECT_EQ(pd.Stop(), 254);
        EXPECT_EQ(Runs(), (std::vector<Args>{Plain(2)})) << Show(Runs());
        EXPECT_EQ(ovtest::ReadFile(kLog + ".in"), "HONEST\r\f");
        const std::string out = pd.Output();
        EXPECT_EQ(out.find(said), out.rfind(said)) << out;
        EXPECT_TRUE(Has(Record("R 0000001"), "|STATUS%=1|PCOPIES%=0|")) << Dump();
        EXPECT_EQ(ovtest::ReadFile(secret), "secret of root\n");
        // Whatever lies under the report's name and was not printed stays.
        struct stat st;
        EXPECT_EQ(::lstat(ReportFile(1).c_str(), &st), 0);
    }
}

// A queue record a member holds past the lock time-out, or one that is no record of its kind, is
// passed by for the cycle and said once while it lasts; the rest of the queue prints, printdrain
// keeps running and serves the record once it is free. A spooling program only looks at its
// printer's record: a member holding it holds nobody's spooling.
TEST_F(Printdrain, HeldAndDamagedQueueRecordsArePassedByAndTheRestPrints) {
    Queue();
    Printer(1, 1, 0, 0, 0, "A");
    Printer(2, 1, 0, 0, 0, "B");
    Spool(1, ".A1");  // 1, behind its held printer
    Spool(2, ".B1");  // 2, held itself
    Spool(2, ".B1");  // 3
    Fixture({"DAMAGE", "0000050"});
    const std::string release = kWork + "release";
    std::vector<std::unique_ptr<Background>> holders;
    // Whatever fails, the holders end before they are waited for.
    struct Release {
        std::string file;
        ~Release() { ovtest::WriteFile(file, ""); }
    } releaseAtEnd{release};
    for (const char* key : {"      1", "0000002"}) {
        holders.push_back(std::make_unique<Background>(kit::ProgramPath("pdqueue", "ieee"),
                                                       std::vector<std::string>{"HOLD", key, release}, BaseEnv(),
                                                       kWork + "holder" + std::to_string(holders.size())));
        const Background& h = *holders.back();
        ASSERT_TRUE(WaitUntil(h, [&] { return Has(h.Output(), "held"); })) << h.Output();
    }
    Background pd = Start();
    const std::string printer =
        "printdrain: printer 1 passed by, tried again next cycle: its queue record is held by another program\n";
    const std::string report =
        "printdrain: report 0000002 passed by, tried again next cycle: its queue record is held by another program\n";
    const std::string damaged =
        "printdrain: report 0000050 passed by, tried again next cycle: its queue record cannot be read (Error 88)\n";
    ASSERT_TRUE(WaitUntil(pd, [&] { return Runs().size() == 1 && Has(pd.Output(), damaged); }, 120))
        << Show(Runs()) << pd.Output();
    EXPECT_EQ(Runs(), (std::vector<Args>{Plain(3)})) << Show(Runs());
    // Spooling on the held printer goes on meanwhile.
    Spool(1, ".A1");  // 4
    ovtest::WriteFile(release, "");
    for (auto& h : holders) ASSERT_TRUE(WaitUntil(*h, [&] { return !h->Running(); }, 30));
    ASSERT_TRUE(WaitUntil(pd, [] { return Runs().size() == 4; }, 120)) << Show(Runs()) << pd.Output();
    // A few more cycles: the damaged record is not said again.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_TRUE(pd.Running()) << pd.Output();
    EXPECT_EQ(pd.Stop(), 254);
    std::vector<Args> runs = Runs();
    std::sort(runs.begin(), runs.end());
    std::vector<Args> want = {Plain(1), Plain(2), Plain(3), Plain(4)};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(runs, want) << Show(Runs());
    const std::string out = pd.Output();
    for (const std::string& line : {printer, report, damaged}) {
        EXPECT_NE(out.find(line), std::string::npos) << out;
        EXPECT_EQ(out.find(line), out.rfind(line)) << out;
    }
    // The damaged record is left as it was.
    EXPECT_EQ(Raw("0000050").rfind("7778797a", 0), 0u);
}

// Records a member holds cost the other reports no lock time-out each: printdrain asks whether a
// record is held without waiting. Behind eight held records (80 s of time-outs, were each
// waited for) the report of another clerk prints while they are still held.
TEST_F(Printdrain, HeldRecordsAreAskedForWithoutWaiting) {
    Queue();
    Printer(1, 1, 0, 0, 0, "A");
    constexpr int kHeld = 8;
    std::vector<std::string> args;
    const std::string release = kWork + "release";
    for (int n = 1; n <= kHeld; ++n) {
        Spool(1, ".A1", "held");
        char key[8];
        std::snprintf(key, sizeof key, "%07d", n);
        args.push_back(key);
        if (n == 1) args.push_back(release);
    }
    Spool(1, ".A1", "honest");
    std::vector<std::string> hold = {"HOLD"};
    hold.insert(hold.end(), args.begin(), args.end());
    Background holds(kit::ProgramPath("pdqueue", "ieee"), hold, BaseEnv(), kWork + "holds.out");
    // Whatever fails, the holder ends before it is waited for.
    struct Release {
        std::string file;
        ~Release() { ovtest::WriteFile(file, ""); }
    } releaseAtEnd{release};
    ASSERT_TRUE(WaitUntil(holds, [&] { return Has(holds.Output(), "held"); })) << holds.Output();
    Background pd = Start();
    ASSERT_TRUE(WaitUntil(pd, [] { return Runs().size() == 1; }, 60)) << pd.Output();
    EXPECT_EQ(Runs(), (std::vector<Args>{Plain(kHeld + 1)}));
    EXPECT_TRUE(holds.Running());
    EXPECT_EQ(ovtest::ReadFile(kLog + ".in"), "HONEST\r\f");
    // Each held record said once, the whole time.
    const std::string out = pd.Output();
    for (const std::string& key : {std::string("0000001"), std::string("0000008")}) {
        const std::string line = "printdrain: report " + key +
                                 " passed by, tried again next cycle: its queue record is held by another program\n";
        EXPECT_NE(out.find(line), std::string::npos) << out;
        EXPECT_EQ(out.find(line), out.rfind(line)) << out;
    }
    EXPECT_EQ(pd.Stop(), 254);
}

// A member writes the queue's records and keys. A key of no report-number form names no report
// file, whatever the path it would build ("Z/NOTES" with a link "system.spooler.fz" to another
// folder): it is passed by, said once naming the queue, and nothing outside the spooler's folder
// is printed or erased.
TEST_F(Printdrain, AKeyOfNoReportNumberNamesNoFile) {
    const std::string elsewhere = kSystemDisk + "ovrin/config";
    ovtest::MakeDirs(elsewhere, 0755);
    ovtest::WriteFile(elsewhere + "/notes", "admin notes\n", 0644);
    ASSERT_EQ(::symlink(elsewhere.c_str(), (kSpool + "system.spooler.fz").c_str()), 0);
    Queue();
    Printer(1, 1, 0, 0, 0, "A");
    Spool(1, ".A1", "honest");
    for (const char* field : {"QUEUE", "COPIES", "STATUS", "LOGIN"})
        Fixture({"SET", "x", field},
                {{"PD_KEY", "Z/NOTES"}, {"PD_VALUE", field[0] == 'Q' ? "A" : field[0] == 'L' ? "system" : "1"}});
    ASSERT_TRUE(Has(Dump(), "R Z/NOTES|LOGIN$=system|")) << Dump();
    const std::string said = "printdrain: record Z/NOTES of the queue system\\ovrin/spooler/system.spooler.queue:s "
                             "passed by, tried again next cycle: its key is neither a printer's nor a report number "
                             "of seven digits\n";
    Background pd = Start();
    ASSERT_TRUE(WaitUntil(pd, [&] { return Record("R 0000001").empty(); })) << pd.Output();
    // More cycles: said once.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(pd.Stop(), 254);
    EXPECT_EQ(Runs(), (std::vector<Args>{Plain(1)})) << Show(Runs());
    ASSERT_TRUE(ovtest::Exists(elsewhere + "/notes"));
    EXPECT_EQ(ovtest::ReadFile(elsewhere + "/notes"), "admin notes\n");
    const std::string out = pd.Output();
    EXPECT_NE(out.find(said), std::string::npos) << out;
    EXPECT_EQ(out.find(said), out.rfind(said)) << out;
    EXPECT_TRUE(Has(Record("R Z/NOTES"), "|STATUS%=1|PCOPIES%=0|")) << Dump();
}

// One byte of the queue's data file changed, as a member or damage may: the record that cannot be
// read, or whose key is of no form, is passed by, said once naming the queue, and the walk goes
// on: printdrain keeps running and every other printer's reports print.
TEST_F(Printdrain, DamagedQueueBytesArePassedByAndTheRestPrints) {
    const std::string queue = "system\\ovrin/spooler/system.spooler.queue:s";
    struct Case {
        const char* what;
        const char* key;  // the record changed
        int at;           // the byte changed in its slot; -1 the last, its line end
        char value;
        std::vector<int> printed;
        std::string said;
    };
    const std::string record = "printdrain: record ";
    const std::string of = " of the queue " + queue + " passed by, tried again next cycle: ";
    const std::string unreadable = "its queue record cannot be read (Error 89)\n";
    const std::string noKey = "its key is neither a printer's nor a report number of seven digits\n";
    const std::vector<Case> cases = {
        {"line end of a report", "0000002", -1, 0, {1, 3, 4}, record + "0000002" + of + unreadable},
        {"line end of a printer", "      1", -1, 0, {2, 4}, record + "      1" + of + unreadable},
        {"first key byte of a printer", "      1", 0, 'A', {2, 4}, record + "A     1" + of + noKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ovtest::RemoveTree(kSpool);
        SpoolFolder();
        ::unlink(kLog.c_str());
        Queue();
        Printer(1, 1, 0, 0, 0, "A");
        Printer(2, 1, 0, 0, 0, "B");
        Spool(1, ".A1");  // 1
        Spool(2, ".B1");  // 2
        Spool(1, ".A1");  // 3
        Spool(2, ".B1");  // 4
        // The data file holds each record in a slot: its key, the record, a closing byte.
        const std::string data = kSpool + "system.spooler.queue.dat";
        const std::string bytes = ovtest::ReadFile(data);
        const size_t slot = 7 + 1 + 512 + 1;
        size_t at = std::string::npos;
        for (size_t s = 0; s + slot <= bytes.size(); s += slot)
            if (bytes.compare(s, 7, c.key) == 0) at = s;
        ASSERT_NE(at, std::string::npos);
        const int fd = ::open(data.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, &c.value, 1, off_t(at + (c.at < 0 ? slot - 1 : size_t(c.at)))), 1);
        ::close(fd);
        Background pd = Start();
        std::vector<Args> want;
        for (int n : c.printed) want.push_back(Plain(n));
        ASSERT_TRUE(WaitUntil(pd, [&] { return Runs().size() >= want.size() && Has(pd.Output(), c.said); }))
            << Show(Runs()) << pd.Output();
        // More cycles: nothing more printed, said once.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        EXPECT_TRUE(pd.Running()) << pd.Output();
        EXPECT_EQ(pd.Stop(), 254);
        std::vector<Args> runs = Runs();
        std::sort(runs.begin(), runs.end());
        EXPECT_EQ(runs, want) << Show(Runs());
        const std::string out = pd.Output();
        EXPECT_EQ(out.find(c.said), out.rfind(c.said)) << out;
    }
}

// A folder every member may write without the sticky bit lets each remove or replace the others'
// waiting reports: printdrain says so once, at its start, and prints.
TEST_F(Printdrain, AFolderWithoutTheStickyBitIsToldAtTheStart) {
    ASSERT_EQ(::chmod(kSpool.c_str(), 02775), 0);
    Queue();
    Printer(1, 1, 0, 0, 0, "A");
    Spool(1, ".A1");
    Background pd = Start();
    ASSERT_TRUE(WaitUntil(pd, [&] { return Record("R 0000001").empty(); })) << pd.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(pd.Stop(), 254);
    EXPECT_EQ(pd.Output(), "printdrain: the spooler's folder /home/system/disks/s/ovrin/spooler (mode 2775) has no "
                           "sticky bit: whoever may spool may remove or replace other users' waiting reports "
                           "(chmod +t gives each user his own)\n");
}

TEST_F(Printdrain, WithoutPrintersTheCyclesOnlySleep) {
    Queue();
    Background pd = Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_TRUE(pd.Running()) << pd.Output();
    // Printers and reports that come later are served by the same loop.
    Printer(1, 1, 0, 0, 0, "A");
    Spool(1, ".A1");
    // Stopped between cycles, once the report is printed and gone from the queue: a stop while
    // the print command runs ends the command and says the print was left undone.
    ASSERT_TRUE(WaitUntil(pd, [&] { return Runs().size() == 1 && !Has(Dump(), "R 0000001"); })) << pd.Output();
    EXPECT_EQ(pd.Stop(), 254);
    EXPECT_EQ(pd.Output(), "");
}

TEST_F(Printdrain, BadQueuesAndListsEndTheProgramWithItsMessage) {
    struct Case {
        const char* what;
        std::function<void(Printdrain&)> make;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"no queue file", [](Printdrain&) {}, "system.spooler.queue"},
        {"no filter list",
         [](Printdrain& t) {
             t.Queue();
             t.Printer(1, 1, 0, 0, 0, "A");
             t.Spool(1, ".A1");
         },
         "Error 30 File system\\ovrin/driver/filters:s"},
    };
    for (const Case& c : cases) {
        ovtest::RemoveTree(kSpool);
        SpoolFolder();
        c.make(*this);
        auto env = BaseEnv();
        env["b_prt1"] = "lp0,c3";
        const ovtest::ChildResult r = ovtest::RunProgram({ovtest::ProgramDir() + "printdrain"}, env);
        EXPECT_EQ(r.code(), 253) << c.what << ": " << r.out;
        EXPECT_TRUE(Has(r.out, c.message)) << c.what << ": " << r.out;
        EXPECT_TRUE(Runs().empty()) << c.what;
    }
}
