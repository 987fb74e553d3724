// The order-entry program as its users run it: two users at once, each in a tmux pane of
// 80 x 25 on the demo account, one build against the other. The test types the keys, reads the
// screens, the spooler's queue and what the print command was handed.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The text of the work area, the single-lined frame right of the menu, its rows joined by one
// blank: a text broken into lines there reads whole, one cut at the edge does not.
std::string WorkText(const std::string& screen) {
    const std::string edge = "\u2502";
    std::string text;
    for (size_t at = 0; at < screen.size();) {
        size_t end = screen.find('\n', at);
        if (end == std::string::npos) end = screen.size();
        std::string row = screen.substr(at, end - at);
        at = end + 1;
        size_t left = row.find(edge);
        size_t right = row.rfind(edge);
        if (left == std::string::npos || right == left) continue;
        std::string inside = row.substr(left + edge.size(), right - left - edge.size());
        size_t last = inside.find_last_not_of(' ');
        if (last == std::string::npos) continue;
        if (!text.empty()) text += ' ';
        text += inside.substr(0, last + 1);
    }
    return text;
}

// One user: the program in its own pane.
class User {
public:
    User(const std::string& build, bool spool) {
        std::string env =
            "env TERM=screen-256color LC_ALL=C.UTF-8 b_account=demo b_prt1=lp0 PATH=/tmp/ovlpbin:$PATH";
        if (spool) env += " b_spool=1";
        started_ = tmux_.Start("cd " + kDrive + " && " + env + " " + Program(build) + "; echo EXIT=$?");
    }
    bool Started() { return started_ && tmux_.WaitForScreen("Quit", 120000); }
    // Literal text, then Enter.
    void Line(const std::string& text) {
        if (!text.empty()) Type(text);
        Key("Enter");
    }
    // Literal text, without Enter; after "--" a text that starts with a minus is no option.
    void Type(const std::string& text) { tmux_.Run({"send-keys", "-t", "t", "-l", "--", text}); }
    // Lines typed ahead: the program reads them in order, each at its next prompt.
    void Lines(std::initializer_list<const char*> lines) {
        for (const char* line : lines) Line(line);
    }
    void Key(const std::string& name) { tmux_.Run({"send-keys", "-t", "t", name}); }
    bool Shows(const std::string& text) { return tmux_.WaitForScreen(text, 120000); }
    // Waits until the work area reads text, whatever rows it was broken into.
    bool WorkShows(const std::string& text) {
        for (int waited = 0; waited < 120000; waited += 20) {
            if (Has(WorkText(Screen()), text)) return true;
            ::poll(nullptr, 0, 20);
        }
        return false;
    }
    // Waits until the screen shows text at least times times.
    bool ShowsTimes(const std::string& text, int times) {
        for (int waited = 0; waited < 120000; waited += 20) {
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
    one.Key("q");
    two.Key("q");
    ASSERT_TRUE(one.Shows("EXIT=0")) << one.Screen();
    ASSERT_TRUE(two.Shows("EXIT=0")) << two.Screen();

    ChildResult q = RunOrders(second(), "QUEUE");
    ASSERT_EQ(q.code(), 0) << q.out;
    EXPECT_TRUE(Has(q.out, "report 0000001: account demo, title ORDERS, queue A, 1 page(s), 1 cop(ies), status 1 "
                           "(complete)"))
        << q.out;
    EXPECT_FALSE(Has(q.out, "report 0000002")) << q.out;
    const std::string lines =
        "0001  1001     Hill Hardware        BOLTS                  100       " + std::to_string(holder) +
        "\n0002  1002     Marsh Tools          NUTS                   250       " + std::to_string(other) + "\n";
    std::string spooled = ovtest::ReadFile("/home/system/disks/s/ovrin/spooler/system.spooler.f0000001");
    const std::string header = "Order Customer Name                 Item                   Qty Session\n";
    EXPECT_TRUE(Has(spooled, header + lines)) << spooled;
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
    // Orders without a quantity, or with one that is no whole number from 1 to 99999, are not entered
    // and take no number.
    for (const char* wrong : {"", "-5", "0", "5.5", "100000", "1234567890"}) {
        SCOPED_TRACE(wrong);
        two.Key("n");
        two.Lines({"1002", "nuts", wrong});
        ASSERT_TRUE(two.Shows("Quantity: " + std::string(wrong) + " ")) << two.Screen();
        ASSERT_TRUE(two.WorkShows("Not a quantity (a whole number from 1 to 99999): no order entered.")) << two.Screen();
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

// Customer numbers are the file's four-character keys: a read would cut a longer one to 1001 and
// open that customer. Every number of another length, or not all digits, is refused by name.
TEST_P(Orders, CustomerNumbersOfAnotherLengthAreRefused) {
    User one(first(), false);
    ASSERT_TRUE(one.Started()) << one.Screen();
    for (const char* item : {"c", "n"}) {
        for (const char* wrong : {"10011", "100", "1O01", "1001000000000000"}) {
            SCOPED_TRACE(std::string(item) + " " + wrong);
            one.Key(item);
            one.Line(wrong);
            ASSERT_TRUE(one.WorkShows("Customer numbers have 4 digits: " + std::string(wrong) + " is not one."))
                << one.Screen();
            EXPECT_FALSE(Has(one.Screen(), "Hill Hardware")) << one.Screen();
            EXPECT_FALSE(Has(one.Screen(), "Item:")) << one.Screen();
        }
    }
    one.Key("c");
    one.Line("1001");
    ASSERT_TRUE(one.Shows("Customer 1001: Hill Hardware, Leeds")) << one.Screen();
    one.Line("");
    one.Key("q");
    ASSERT_TRUE(one.Shows("EXIT=0")) << one.Screen();
}

// The work area drops what passes its right edge: the program breaks its texts into lines that
// fit, and refuses an item name longer than the report's column rather than cut it.
TEST_P(Orders, EveryTextFitsTheWorkArea) {
    User one(first(), false);
    ASSERT_TRUE(one.Started()) << one.Screen();
    ASSERT_TRUE(one.WorkShows("Choose an item by its letter, or with the arrows and Enter. Escape on an empty answer "
                              "backs out; Quit ends the program."))
        << one.Screen();
    one.Key("n");
    one.Lines({"1001", "extra long item description"});
    ASSERT_TRUE(one.WorkShows("An item name has 1 to 20 characters: no order entered.")) << one.Screen();
    one.Key("n");
    one.Lines({"1001", "extra long item desc", "5"});
    ASSERT_TRUE(one.WorkShows("Order 0001 entered: 5 x EXTRA LONG ITEM DESC for Hill Hardware.")) << one.Screen();
    // An answer is what its field keeps: of 60 digits typed after "Customer number: " the 35
    // that reach the edge, a word the message moves whole onto a row of its own.
    std::string wide(60, '7');
    one.Key("c");
    one.Line(wide);
    ASSERT_TRUE(one.WorkShows("Customer numbers have 4 digits: " + wide.substr(0, 35) + " is not one.")) << one.Screen();
    one.Key("q");
    ASSERT_TRUE(one.Shows("EXIT=0")) << one.Screen();
}

// One rule for Escape: on an empty answer it backs out of the dialogue in hand, and the screen
// says what was left undone; the menu stays, and only its Quit ends the program.
TEST_P(Orders, EscapeBacksOutOfEveryDialogueAndQuitEndsTheProgram) {
    User one(first(), false), two(second(), false);
    ASSERT_TRUE(one.Started()) << one.Screen();
    ASSERT_TRUE(two.Started()) << two.Screen();
    struct Case {
        const char* item;
        std::vector<std::string> lines;
        const char* prompt;
        const char* said;
    };
    const Case cases[] = {
        {"c", {}, "Customer number:", "Escape: no customer read."},
        {"c", {"1001"}, "New credit limit", "Escape: customer 1001 left as it was."},
        {"n", {}, "Customer number:", "Escape: no order entered."},
        {"n", {"1001"}, "Item:", "Escape: no order entered."},
        {"n", {"1001", "bolts"}, "Quantity:", "Escape: no order entered."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.item) + " " + c.prompt);
        one.Key(c.item);
        for (const std::string& line : c.lines) one.Line(line);
        ASSERT_TRUE(one.Shows(c.prompt)) << one.Screen();
        one.Key("Escape");
        ASSERT_TRUE(one.Shows(c.said)) << one.Screen();
    }
    // The customer was let go with the Escape: the other user reads it at once.
    two.Key("c");
    two.Line("1001");
    ASSERT_TRUE(two.Shows("Credit limit: 5000")) << two.Screen();
    // Now the other user holds it: Escape at the lock's question gives up the read.
    one.Key("c");
    one.Line("1001");
    ASSERT_TRUE(one.Shows("Enter give up:")) << one.Screen();
    one.Key("Escape");
    ASSERT_TRUE(one.Shows("Escape: customer 1001 not read.")) << one.Screen();
    two.Line("");
    ASSERT_TRUE(two.Shows("left as it was")) << two.Screen();

    // Escape at the menu ends nothing, however often: n 1001 Enter Escape Escape Escape.
    one.Key("n");
    one.Line("1001");
    ASSERT_TRUE(one.Shows("Item:")) << one.Screen();
    for (int i = 0; i < 3; ++i) one.Key("Escape");
    ASSERT_TRUE(one.ShowsTimes("Escape: the menu's Quit ends the program.", 2)) << one.Screen();
    one.Key("c");
    one.Line("1002");
    ASSERT_TRUE(one.Shows("Credit limit: 2000")) << one.Screen();
    one.Line("");
    ASSERT_TRUE(one.Shows("left as it was")) << one.Screen();
    EXPECT_FALSE(Has(one.Screen(), "EXIT=")) << one.Screen();
    // No order took a number on the way.
    one.Key("n");
    one.Lines({"1002", "nuts", "5"});
    ASSERT_TRUE(one.Shows("Order 0001 entered")) << one.Screen();
    one.Key("q");
    two.Key("q");
    ASSERT_TRUE(one.Shows("EXIT=0")) << one.Screen();
    ASSERT_TRUE(two.Shows("EXIT=0")) << two.Screen();
}

// The set-up and the queue listing run on a terminal as in a pipe: their lines stay on the screen
// after the program ends.
TEST_P(Orders, QueueAndSetUpListOnATerminal) {
    // The files made again, by a set-up on a terminal.
    ovtest::RemoveTree(kDrive);
    ovtest::RemoveTree("/home/system/disks/s/ovrin/spooler");
    ovtest::MakeDirs(kDrive);
    ovtest::MakeDirs("/home/system/disks/s/ovrin/spooler", 0775);
    const std::string env = "cd " + kDrive + " && env TERM=screen-256color LC_ALL=C.UTF-8 b_account=demo ";
    {
        Tmux shell;
        ASSERT_TRUE(shell.Start(env + Program(first()) + " SETUP; echo EXIT=$?"));
        ASSERT_TRUE(shell.WaitForScreen("EXIT=", 120000)) << shell.Capture();
        EXPECT_TRUE(Has(shell.Capture(),
                        "Customers 1001 and 1002, the order counter and the spooler's queue are ready.\nEXIT=0"))
            << shell.Capture();
    }
    User one(first(), true);
    ASSERT_TRUE(one.Started()) << one.Screen();
    one.Key("p");
    ASSERT_TRUE(one.Shows("Report ORDERS on prt1: 0 order(s), 0 pieces.")) << one.Screen();
    one.Key("q");
    ASSERT_TRUE(one.Shows("EXIT=0")) << one.Screen();

    Tmux shell;
    ASSERT_TRUE(shell.Start(env + Program(second()) + " QUEUE; echo EXIT=$?"));
    ASSERT_TRUE(shell.WaitForScreen("EXIT=", 120000)) << shell.Capture();
    std::string screen = shell.Capture();
    EXPECT_TRUE(Has(screen, "report 0000001: account demo, title ORDERS, queue A, 1 page(s)")) << screen;
    EXPECT_TRUE(Has(screen, "EXIT=0")) << screen;
}

// The set-up makes the session table only where there is none: run again beside a running
// program (it then stops at the files that are there), it leaves that program's slot its own.
TEST_P(Orders, SetUpLeavesTheSlotsOfRunningSessionsAlone) {
    User one(first(), false);
    ASSERT_TRUE(one.Started()) << one.Screen();
    int holder = one.Session();
    ASSERT_GT(holder, 0) << one.Screen();
    ChildResult again = RunOrders(second(), "SETUP");
    EXPECT_TRUE(Has(again.out, "already exists")) << again.out;
    User two(second(), false);
    ASSERT_TRUE(two.Started()) << two.Screen();
    EXPECT_NE(two.Session(), holder) << two.Screen();
    one.Key("c");
    one.Line("1001");
    ASSERT_TRUE(one.Shows("Credit limit: 5000")) << one.Screen();
    two.Key("c");
    two.Line("1001");
    ASSERT_TRUE(two.Shows("Customer 1001 is in use by session " + std::to_string(holder) + ".")) << two.Screen();
    two.Line("");
    ASSERT_TRUE(two.Shows("Given up: customer 1001 not read.")) << two.Screen();
    one.Line("");
    one.Key("q");
    two.Key("q");
    ASSERT_TRUE(one.Shows("EXIT=0")) << one.Screen();
    ASSERT_TRUE(two.Shows("EXIT=0")) << two.Screen();
}

// Input that has ended for good (here standard input at its end, the screen still a terminal)
// gives the menu no more keys: the program ends instead of choosing the same item for ever.
TEST_P(Orders, EndedInputEndsTheProgram) {
    Tmux pane;
    ASSERT_TRUE(pane.Start("cd " + kDrive + " && env TERM=screen-256color LC_ALL=C.UTF-8 b_account=demo " +
                           Program(first()) + " < /dev/null; echo EXIT=$?"));
    ASSERT_TRUE(pane.WaitForScreen("EXIT=0", 120000)) << pane.Capture();
}

// Keys typed while the shell still starts the program, the terminal in its line mode (which makes
// Enter a line feed): the menu and the prompt take them as typed, Enter included. Enter at the
// menu chooses its current item, Customer.
TEST_P(Orders, KeysTypedBeforeTheProgramStartsReachItsPrompts) {
    const char* const fifo = "/tmp/orders.go";
    for (bool letter : {true, false}) {
        ::unlink(fifo);
        ASSERT_EQ(::mkfifo(fifo, 0600), 0);
        Tmux pane;
        ASSERT_TRUE(pane.Start("cd " + kDrive + " && read -r go < " + fifo +
                               " && exec env TERM=screen-256color LC_ALL=C.UTF-8 b_account=demo " + Program(first())));
        if (letter) pane.Run({"send-keys", "-t", "t", "-l", "c"});
        else pane.Run({"send-keys", "-t", "t", "Enter"});
        pane.Run({"send-keys", "-t", "t", "-l", "1001"});
        pane.Run({"send-keys", "-t", "t", "Enter"});
        // The line mode has taken them in once it has echoed them.
        ASSERT_TRUE(pane.WaitForScreen(letter ? "c1001" : "1001", 30000)) << pane.Capture();
        // The shell in the pane opens the other end when it gets there.
        int fd = -1;
        for (int waited = 0; fd < 0 && waited < 60000; waited += 20) {
            fd = ::open(fifo, O_WRONLY | O_NONBLOCK);
            if (fd < 0) ::poll(nullptr, 0, 20);
        }
        ASSERT_GE(fd, 0) << pane.Capture();
        ASSERT_EQ(::write(fd, "\n", 1), 1);
        ::close(fd);
        EXPECT_TRUE(pane.WaitForScreen("Customer 1001: Hill Hardware, Leeds", 30000)) << letter << "\n" << pane.Capture();
        EXPECT_TRUE(pane.WaitForScreen("New credit limit (Enter keeps it):", 30000)) << pane.Capture();
    }
    ::unlink(fifo);
}

// A terminal with an end of file waiting at the start (script passes the end of its input on as
// one): the program's looks at typed-ahead keys find no key and do not wait, and it goes on to
// say that the terminal type is unknown.
TEST_P(Orders, AnEndOfFileWaitingAtTheStartIsNoKey) {
    ChildResult r = ovtest::RunProgram(
        {"/bin/bash", "-c",
         "cd " + kDrive + " && TERM=nosuchterm timeout 60 script -qec " + Program(first()) + " /dev/null </dev/null 2>&1"},
        {{"b_account", "demo"}, {"-b_pid", ""}});
    EXPECT_NE(r.code(), 124) << r.out;
    EXPECT_TRUE(Has(r.out, "TERM=nosuchterm: no usable terminfo entry")) << r.out;
}

// A terminal whose description has no cursor addressing (TERM=dumb) is refused at the start as
// an unknown one is, saying why, instead of a screen that is never drawn waiting for keys.
TEST_P(Orders, ATerminalThatCannotAddressTheCursorIsRefused) {
    ChildResult r = ovtest::RunProgram(
        {"/bin/bash", "-c",
         "cd " + kDrive + " && TERM=dumb timeout 60 script -qec " + Program(first()) + " /dev/null </dev/null 2>&1"},
        {{"b_account", "demo"}, {"-b_pid", ""}});
    EXPECT_NE(r.code(), 124) << r.out;
    EXPECT_TRUE(Has(r.out, "Error 53 This console does not support windowing (TERM=dumb: the terminal cannot address "
                           "the cursor)"))
        << r.out;
}

// Started outside the account's drives, the program finds no drive for its files: the report
// keeps the system's error and says which folder is on none, and where the drives are.
TEST_P(Orders, StartedOutsideItsDriveNamesTheFolder) {
    ChildResult r = ovtest::RunProgram({"/bin/bash", "-c", "cd /tmp && exec " + Program(first()) + " 2>&1 </dev/null"},
                                       {{"b_account", "demo"}, {"-b_pid", ""}, {"PWD", "/tmp"}});
    EXPECT_EQ(r.code(), 253) << r.out;
    EXPECT_TRUE(Has(r.out, "Error 46 Ovrin error 1005: Device not attached (custs: the current folder /tmp is on no "
                           "drive; the drives are the folders /home/demo/disks/<letter>) in orders.b:Run, line 80"))
        << r.out;
}

namespace {

// A report printed after one order, whose print command does not print it: the work area says
// why (the reason, from the command's name on) and where the report is kept, the file holds it,
// and the user goes on with another order.
void ReportNotPrinted(const std::string& build, const std::string& reason) {
    User one(build, false);
    ASSERT_TRUE(one.Started()) << one.Screen();
    one.Key("n");
    one.Lines({"1002", "nuts", "5"});
    ASSERT_TRUE(one.Shows("Order 0001 entered")) << one.Screen();
    one.Key("p");
    ASSERT_TRUE(one.WorkShows("Report ORDERS not printed: Error 39 Ovrin error 1001: Print command ovlp " + reason +
                              ", print file /tmp/prt1_"))
        << one.Screen();
    EXPECT_FALSE(Has(one.Screen(), "on prt1:")) << one.Screen();
    std::smatch m;
    std::string work = WorkText(one.Screen());
    ASSERT_TRUE(std::regex_search(work, m, std::regex("print file (/tmp/prt1_[^ ]+) kept"))) << work;
    EXPECT_TRUE(Has(ovtest::ReadFile(m[1]), "1 order(s), 5 pieces")) << m[1];
    one.Key("n");
    one.Lines({"1001", "bolts", "2"});
    ASSERT_TRUE(one.Shows("Order 0002 entered")) << one.Screen();
    one.Key("q");
    ASSERT_TRUE(one.Shows("EXIT=0")) << one.Screen();
}

}  // namespace

// With no print command to start, the report stays in its print file: the user is told which
// command could not start and where the file is, and goes on working.
TEST_P(Orders, APrintThatCannotStartSaysWhereTheReportIs) {
    ASSERT_EQ(::unlink("/tmp/ovlpbin/ovlp"), 0);
    ReportNotPrinted(first(), "could not be started (No such file or directory)");
}

// A print command that runs and fails (here as lp does for a printer that is off line, after
// reading what it was given on its standard input) is an error as one that cannot start: the
// user reads the command's own words and where the report is kept, and goes on working.
TEST_P(Orders, APrintCommandThatFailsIsToldWithItsMessage) {
    ASSERT_EQ(::unlink("/tmp/ovlpbin/ovlp"), 0);
    ovtest::WriteFile("/tmp/ovlpbin/ovlp", "#!/bin/sh\ncat > /dev/null\necho 'lp: printer lp0 is offline' >&2\nexit 3\n",
                      0755);
    ReportNotPrinted(first(), "ended with status 3 (lp: printer lp0 is offline)");
}

// An answer longer than the room its field has in the work area (which drops what passes its
// right edge) stays on the field's row: the letters beyond the edge are refused, a move back and
// one more letter land inside, and no other row of the screen changes. The program then judges
// the answer the field kept.
TEST_P(Orders, AnAnswerLongerThanItsFieldStaysInIt) {
    User one(first(), false);
    ASSERT_TRUE(one.Started()) << one.Screen();
    one.Key("n");
    one.Line("1001");
    ASSERT_TRUE(one.Shows("Item: ")) << one.Screen();
    const std::string before = one.Screen();
    std::string letters;
    for (int i = 0; i < 50; ++i) letters += char('A' + i % 26);
    one.Type(letters);
    one.Key("Left");
    one.Type("Q");
    // The work area is 52 columns wide and "Item: " takes 6: the field keeps 46 letters, the
    // move back rubs out the last one and the Q takes its place.
    const std::string kept = letters.substr(0, 45) + "Q";
    EXPECT_TRUE(one.Shows("Item: " + kept)) << one.Screen();
    const std::string after = one.Screen();
    std::vector<std::string> was, is;
    for (auto [text, rows] : {std::pair{&before, &was}, std::pair{&after, &is}})
        for (size_t at = 0; at <= text->size();) {
            size_t end = text->find('\n', at);
            if (end == std::string::npos) end = text->size();
            rows->push_back(text->substr(at, end - at));
            at = end + 1;
        }
    ASSERT_EQ(was.size(), is.size()) << after;
    int changed = 0;
    for (size_t i = 0; i < is.size(); ++i)
        if (is[i] != was[i]) {
            ++changed;
            EXPECT_TRUE(Has(is[i], "Item: " + kept)) << "row " << i << "\n" << after;
        }
    EXPECT_EQ(changed, 1) << before << "\n" << after;
    one.Key("Enter");
    ASSERT_TRUE(one.WorkShows("An item name has 1 to 20 characters: no order entered.")) << one.Screen();
    one.Key("q");
    ASSERT_TRUE(one.Shows("EXIT=0")) << one.Screen();
}

// On a window smaller than its screen the program says what it needs and waits; the screen comes
// once the window is large enough. A resize draws the whole screen again, whatever the terminal
// kept of it.
TEST_P(Orders, ASmallWindowIsToldTheSizeAndAResizeDrawsTheScreenAgain) {
    const std::string run = "cd " + kDrive + " && env TERM=screen-256color LC_ALL=C.UTF-8 b_account=demo " +
                            Program(first()) + "; echo EXIT=$?";
    Tmux pane;
    ASSERT_TRUE(pane.Start(run, 70, 15));
    ASSERT_TRUE(pane.WaitForScreen("needs a window of 80 x 19 at least", 120000)) << pane.Capture();
    EXPECT_TRUE(pane.WaitForScreen("this one is 70 x 15.", 30000)) << pane.Capture();
    ASSERT_TRUE(pane.Resize(80, 25));
    ASSERT_TRUE(pane.WaitForScreen("Quit", 120000)) << pane.Capture();
    EXPECT_TRUE(pane.WaitForScreen("Order entry - session", 30000)) << pane.Capture();
    EXPECT_FALSE(Has(pane.Capture(), "needs a window")) << pane.Capture();
    // The terminal forgets the screen; only the program can draw it again.
    ASSERT_TRUE(pane.Drawn());
    pane.Run({"send-keys", "-t", "t", "-R"});
    ASSERT_TRUE(pane.Resize(80, 24));
    EXPECT_TRUE(pane.WaitForScreen("Order entry - session", 60000)) << pane.Capture();
    EXPECT_TRUE(pane.WaitForScreen("Quit", 30000)) << pane.Capture();
    EXPECT_TRUE(pane.WaitForScreen("\u2557", 30000)) << pane.Capture();
}
