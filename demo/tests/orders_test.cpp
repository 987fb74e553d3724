// The order-entry program as its users run it: two users at once, each in a tmux pane of
// 80 x 25 on the demo account, one build against the other. The test types the keys, reads the
// screens, the spooler's queue and what the print command was handed.
#include <poll.h>

#include <initializer_list>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"

using ovtest::ChildResult;
using ovtest::Tmux;

namespace {

const std::string kDrive = "/home/demo/disks/s";
const char* const kPrintLog = "/tmp/ovlp.args";

std::string Program(const std::string& build) { return std::string(ORDERS_DIR) + "/orders_" + build; }

// A program of the account run to its end from the account's drive s.
ChildResult RunOrders(const std::string& build, const std::string& arg) {
    return ovtest::RunProgram({"/bin/bash", "-c", "cd " + kDrive + " && exec " + Program(build) + " " + arg + " 2>&1"},
                              {{"b_account", "demo"}, {"-b_pid", ""}});
}

// NUL-separated arguments as the print command's stand-in records them.
std::vector<std::string> PrintArgs() {
    std::vector<std::string> args;
    std::string all = ovtest::ReadFile(kPrintLog);
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find('\0', at);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    return args;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One user: the program in its own pane.
class User {
public:
    User(const std::string& build, bool spool) {
        std::string env =
            "env TERM=screen-256color LC_ALL=C.UTF-8 b_account=demo b_prt1=lp0 PATH=/tmp/ovlpbin:$PATH";
        if (spool) env += " b_spool=1";
        started_ = tmux_.Start("cd " + kDrive + " && " + env + " " + Program(build) + "; echo EXIT=$?");
    }
    bool Started() { return started_ && tmux_.WaitForScreen("Quit", 30000); }
    // Literal text, then Enter.
    void Line(const std::string& text) {
        // After "--" a text that starts with a minus is no option.
        if (!text.empty()) tmux_.Run({"send-keys", "-t", "t", "-l", "--", text});
        Key("Enter");
    }
    // Lines typed ahead: the program reads them in order, each at its next prompt.
    void Lines(std::initializer_list<const char*> lines) {
        for (const char* line : lines) Line(line);
    }
    void Key(const std::string& name) { tmux_.Run({"send-keys", "-t", "t", name}); }
    bool Shows(const std::string& text) { return tmux_.WaitForScreen(text, 30000); }
    // Waits until the screen shows text at least times times.
    bool ShowsTimes(const std::string& text, int times) {
        for (int waited = 0; waited < 30000; waited += 20) {
            std::string s = Screen();
            int n = 0;
            for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) ++n;
            if (n >= times) return true;
            ::poll(nullptr, 0, 20);
        }
        return false;
    }
    std::string Screen() { return tmux_.Capture(); }
    // The session slot in the title.
    int Session() {
        std::smatch m;
        std::string s = Screen();
        return std::regex_search(s, m, std::regex("Order entry - session ([0-9]+)")) ? std::stoi(m[1]) : -1;
    }

private:
    Tmux tmux_;
    bool started_ = false;
};

class Orders : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        ovtest::RequireSandbox();
        for (const char* d : {"/home/system", "/home/demo", "/tmp/ovlpbin"}) ovtest::RemoveTree(d);
        ::unlink(kPrintLog);
        ovtest::WriteAccountFile("[demo]\nb_uid = 100\nb_privlev = 4\nb_lang = 0\n");
        ovtest::MakeDirs(kDrive);
        ovtest::MakeDirs("/home/system/disks/s/ovrin/spooler", 0775);
        ovtest::MakeDirs("/tmp/ovlpbin");
        ASSERT_EQ(::symlink((ovtest::ProgramDir() + "/peer_ovlp").c_str(), "/tmp/ovlpbin/ovlp"), 0);
        ChildResult r = RunOrders(first(), "SETUP");
        ASSERT_EQ(r.code(), 0) << r.out;
        ASSERT_TRUE(Has(r.out, "spooler's queue are ready")) << r.out;
    }
    const std::string& first() const { return GetParam(); }
    std::string second() const { return GetParam() == "bcd" ? "ieee" : "bcd"; }
};

}  // namespace

// The day's work of two users on one customer file: the second meets the first one's lock, is
// told which session holds it, retries and gets the record the first wrote, then waits for the
// next one; both enter orders numbered from the one counter and print the report, spooled and not.
TEST_P(Orders, TwoUsersMeetEachOthersLocksAndBothPrint) {
    User one(first(), true), two(second(), false);
    ASSERT_TRUE(one.Started()) << one.Screen();
    ASSERT_TRUE(two.Started()) << two.Screen();
    int holder = one.Session();
    EXPECT_GT(holder, 0) << one.Screen();
    int other = two.Session();
    EXPECT_GT(other, 0) << two.Screen();
    EXPECT_NE(holder, other);

    // The menu item chosen by its letter; the line typed next is the line read. The menu stays
    // in sight beside the work area.
    one.Key("c");
    ASSERT_TRUE(one.Shows("Customer number:")) << one.Screen();
    EXPECT_TRUE(Has(one.Screen(), "Print report")) << one.Screen();
    one.Line("1001");
    ASSERT_TRUE(one.Shows("Customer 1001: Hill Hardware, Leeds")) << one.Screen();
    ASSERT_TRUE(one.Shows("Credit limit: 5000")) << one.Screen();

    // Chosen with Enter on the first item.
    two.Key("Enter");
    ASSERT_TRUE(two.Shows("Customer number:")) << two.Screen();
    two.Line("1001");
    ASSERT_TRUE(two.Shows("Customer 1001 is in use by session " + std::to_string(holder) + ".")) << two.Screen();
    ASSERT_TRUE(two.Shows("R retry, W wait for it, Enter give up:")) << two.Screen();
    // Retried while the lock is still held: the same message again.
    two.Line("r");
    ASSERT_TRUE(two.ShowsTimes("is in use by session " + std::to_string(holder) + ".", 2)) << two.Screen();
    ASSERT_TRUE(two.ShowsTimes("Enter give up:", 2)) << two.Screen();
    one.Line("7500");
    ASSERT_TRUE(one.Shows("Customer 1001 written: credit limit 7500.")) << one.Screen();
    // The retry after the write reads the new record.
    two.Line("r");
    ASSERT_TRUE(two.Shows("Credit limit: 7500")) << two.Screen();
    two.Line("");
    ASSERT_TRUE(two.Shows("Customer 1001 left as it was.")) << two.Screen();

    // A wait: the read ends when the holder writes the record back.
    one.Key("C");
    ASSERT_TRUE(one.Shows("Customer number:")) << one.Screen();
    one.Line("1002");
    ASSERT_TRUE(one.Shows("Credit limit: 2000")) << one.Screen();
    two.Key("c");
    ASSERT_TRUE(two.Shows("Customer number:")) << two.Screen();
    two.Line("1002");
    ASSERT_TRUE(two.Shows("Customer 1002 is in use by session")) << two.Screen();
    two.Line("w");
    ASSERT_TRUE(two.Shows("Waiting until session " + std::to_string(holder) + " lets it go")) << two.Screen();
    EXPECT_FALSE(Has(two.Screen(), "Marsh Tools"));
    one.Line("900");
    ASSERT_TRUE(two.Shows("Customer 1002: Marsh Tools, York")) << two.Screen();
    ASSERT_TRUE(two.Shows("Credit limit: 900")) << two.Screen();
    two.Line("");
    ASSERT_TRUE(two.Shows("left as it was")) << two.Screen();

    // Orders from both, numbered by the shared counter record.
    one.Key("n");
    one.Lines({"1001", "bolts", "100"});
    ASSERT_TRUE(one.Shows("Order 0001 entered: 100 x BOLTS for Hill Hardware.")) << one.Screen();
    two.Key("Down");
    two.Key("Enter");
    two.Lines({"1002", "nuts", "250"});
    ASSERT_TRUE(two.Shows("Order 0002 entered: 250 x NUTS for Marsh Tools.")) << two.Screen();

    // The report: spooled for the first user, handed to the print command for the second.
    one.Key("p");
    ASSERT_TRUE(one.Shows("Report ORDERS on prt1: 2 order(s), 350 pieces.")) << one.Screen();
    two.Key("P");
    ASSERT_TRUE(two.Shows("Report ORDERS on prt1: 2 order(s), 350 pieces.")) << two.Screen();
    one.Key("Escape");
    two.Key("q");
    ASSERT_TRUE(one.Shows("EXIT=0")) << one.Screen();
    ASSERT_TRUE(two.Shows("EXIT=0")) << two.Screen();

    ChildResult q = RunOrders(second(), "QUEUE");
    ASSERT_EQ(q.code(), 0) << q.out;
    EXPECT_TRUE(Has(q.out, "report 0000001: account demo, title ORDERS, queue A, 1 page(s), 1 cop(ies), status 1 "
                           "(complete)"))
        << q.out;
    EXPECT_FALSE(Has(q.out, "report 0000002")) << q.out;
    const std::string lines = "0001  1001     Hill Hardware        BOLTS       100       " + std::to_string(holder) +
                              "\n0002  1002     Marsh Tools          NUTS        250       " + std::to_string(other) + "\n";
    std::string spooled = ovtest::ReadFile("/home/system/disks/s/ovrin/spooler/system.spooler.f0000001");
    EXPECT_TRUE(Has(spooled, "Order Customer Name                 Item         Qty Session\n" + lines)) << spooled;
    EXPECT_TRUE(Has(spooled, "2 order(s), 350 pieces\n")) << spooled;

    std::vector<std::string> args = PrintArgs();
    ASSERT_EQ(args.size(), 6u) << ovtest::ReadFile(kPrintLog);
    EXPECT_EQ(args[0], "--class=");
    EXPECT_EQ(args[1].rfind("--in=/tmp/", 0), 0u) << args[1];
    EXPECT_EQ(args[2], "-d");
    EXPECT_EQ(args[3], "lp0");
    EXPECT_EQ(args[4], "-t");
    EXPECT_EQ(args[5], "\"ORDERS\"");
    std::string printed = ovtest::ReadFile(std::string(kPrintLog) + ".in");
    EXPECT_TRUE(Has(printed, "Orders, printed by session " + std::to_string(other) + "\n")) << printed;
    EXPECT_TRUE(Has(printed, lines)) << printed;
    EXPECT_TRUE(Has(printed, "2 order(s), 350 pieces\n")) << printed;
}

// What a user types wrong or gives up on leaves the files as they were.
TEST_P(Orders, UnknownCustomersAndGivingUpChangeNothing) {
    User one(first(), false), two(second(), false);
    ASSERT_TRUE(one.Started()) << one.Screen();
    ASSERT_TRUE(two.Started()) << two.Screen();
    one.Key("c");
    one.Line("9999");
    ASSERT_TRUE(one.Shows("There is no customer 9999.")) << one.Screen();
    one.Key("n");
    one.Line("8888");
    ASSERT_TRUE(one.Shows("There is no customer 8888.")) << one.Screen();
    // An empty answer goes back to the menu.
    one.Key("c");
    one.Line("");
    one.Key("c");
    one.Line("1001");
    ASSERT_TRUE(one.Shows("New credit limit")) << one.Screen();
    // The second user gives up; the first keeps the record as it was.
    two.Key("c");
    two.Line("1001");
    ASSERT_TRUE(two.Shows("Enter give up:")) << two.Screen();
    two.Line("");
    two.Key("c");
    one.Line("12x");
    ASSERT_TRUE(one.Shows("Not a whole number: customer 1001 left as it was.")) << one.Screen();
    // The lock went with the unchanged record: the second user reads it at once.
    two.Line("1001");
    ASSERT_TRUE(two.Shows("Credit limit: 5000")) << two.Screen();
    EXPECT_FALSE(Has(two.Screen(), "in use")) << two.Screen();
    two.Line("");
    ASSERT_TRUE(two.Shows("left as it was")) << two.Screen();
    // Orders without a quantity, or with one that is no whole number above 0, are not entered
    // and take no number.
    for (const char* wrong : {"", "-5", "0", "5.5", "1234567890"}) {
        SCOPED_TRACE(wrong);
        two.Key("n");
        two.Lines({"1002", "nuts", wrong});
        ASSERT_TRUE(two.Shows("Quantity: " + std::string(wrong) + " ")) << two.Screen();
        if (*wrong) {
            ASSERT_TRUE(two.Shows("Not a quantity (a whole number above 0): no order.")) << two.Screen();
        }
    }
    two.Key("n");
    two.Lines({"1002", "nuts", "5"});
    ASSERT_TRUE(two.Shows("Order 0001 entered")) << two.Screen();
    one.Key("q");
    two.Key("q");
    ASSERT_TRUE(one.Shows("EXIT=0")) << one.Screen();
    ASSERT_TRUE(two.Shows("EXIT=0")) << two.Screen();
}

INSTANTIATE_TEST_SUITE_P(Builds, Orders, ::testing::Values("bcd", "ieee"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });
