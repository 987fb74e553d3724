// Order entry: the kind of business program users run on this system every day, written in the
// shape a translated BASIC program has. A framed, titled screen with a menu; a keyed customer
// file whose records are read by key and edited under their record lock; an order file whose
// numbers come from one shared counter record; a short report printed on printer 1.
//
//   orders          the program as users run it (several at once on the same files)
//   orders SETUP    makes the files with two customers, and the spooler's queue with printer 1
//   orders QUEUE    lists the reports in the spooler's queue
//
// Escape on an empty answer backs out of the dialogue the user is in, and the screen says what
// was left undone; at the menu there is nothing to back out of, and Quit is the way out.
//
// Every user sees another user's lock as the system reports it: a read that meets the lock
// gives up after the lock time-out and names the session that holds the record; the user can
// try again, or wait until the holder writes the record back.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <time.h>

#include "basic/choice.h"
#include "basic/console.h"
#include "basic/files/channel.h"
#include "basic/files/input.h"
#include "basic/files/print.h"
#include "basic/files/records.h"
#include "basic/files/using.h"
#include "basic/numeric.h"
#include "basic/tests/kit/kit.h"
#include "basic/tests/kit/trapped.h"
#include "base/session.h"
#include "basic/matrix.h"
#include "basic/windows.h"
#include "wman/term.h"

using namespace ovrin;

namespace orders {

// The channels and files of the program.
constexpr int kCustomers = 1;
constexpr int kOrders = 2;
constexpr int kCounter = 3;
constexpr int kPrinter = 4;
constexpr int kQueue = 5;
const char* const kCustomerFile = "custs";
const char* const kOrderFile = "ordrs";
const char* const kCounterFile = "count";
const char* const kCounterKey = "NEXT";
const char* const kQueueFile = "system\\ovrin/spooler/system.spooler.queue:s";

// The seconds a read waits for a record another session holds before it reports the holder.
constexpr int kLockSeconds = 1;

// The screen: the program's frame, the menu and the work area. The work area drops what passes
// its right edge, so every text written there is broken into lines of its width.
constexpr int kMain = 1;
constexpr int kMenu = 2;
constexpr int kWork = 3;
constexpr size_t kWorkWidth = 52;
constexpr int kWorkHeight = 12;
// The terminal the screen needs, frames and menu included.
constexpr int kScreenCols = 80;
constexpr int kScreenRows = 19;

// Customer numbers are the customer file's keys: exactly this many digits. A read cuts a longer
// key to the key's length, which would open another customer.
constexpr size_t kCustomerDigits = 4;
// The longest item name an order keeps: the report's item column.
constexpr size_t kItemLength = 20;

// The key that ends an empty answer to back out (the INPUT line ignores it once text is typed).
constexpr int kEscape = 27;

// BASIC error 48: the record stayed locked for the whole lock time-out.
constexpr int kRecordLocked = 48;

// A line of the set-up and the queue listing, written as it is: they run without windows.
void Put(const std::string& text) { Print("zp", text.c_str(), PE_LINE); }

// A text in the work area, broken between words into lines that fit it; a word longer than a
// line is broken where the edge falls.
void Line(const std::string& text) {
    std::string rest = text;
    while (rest.size() > kWorkWidth) {
        size_t cut = rest.rfind(' ', kWorkWidth);
        if (cut == std::string::npos || cut == 0) {
            Print("zp", rest.substr(0, kWorkWidth).c_str(), PE_LINE);
            rest.erase(0, kWorkWidth);
            continue;
        }
        Print("zp", rest.substr(0, cut).c_str(), PE_LINE);
        rest.erase(0, rest.find_first_not_of(' ', cut));
    }
    Print("zp", rest.c_str(), PE_LINE);
}

// What the user backed out of, said the one way for every dialogue.
void BackedOut(const std::string& what) { Line("Escape: " + what + "."); }

std::string Session() {
    const char* pid = std::getenv("b_pid");
    return pid && *pid ? pid : "0";
}

// The answer to one prompt, blanks around it dropped; false when the user backed out with Escape.
bool Ask(const char* prompt, std::string* answer) {
    KIT_PROC("Ask");
    CBString line;
    STEP(10, nullptr, 10);
    Linput(prompt, &line);
    if (INP == kEscape) KIT_RETURN(false);
    std::string s = line.c_str();
    size_t first = s.find_first_not_of(' ');
    size_t last = s.find_last_not_of(' ');
    *answer = first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
    KIT_RETURN(true);
}

// A customer number as the file keys it; anything else is refused with a message.
bool CustomerNumber(const std::string& key) {
    if (key.size() == kCustomerDigits && key.find_first_not_of("0123456789") == std::string::npos) return true;
    Line("Customer numbers have " + std::to_string(kCustomerDigits) + " digits: " + key + " is not one.");
    return false;
}

void Work(const char* title) {
    KIT_PROC("Work");
    STEP(20, nullptr, 20);
    WindowTitle(kWork, title, TITLE_TOP, ALIGN_CENTRE, 0x0F);
    WindowClear(kWork, ' ');
    WindowSelect(kWork, UPDATE_NORMAL);
    KIT_RETURN();
}

// A read that locks its record, with the user's answer when another session holds it: R tries
// again with the time-out, W waits as long as the holder keeps it, anything else gives up and says
// what stays undone. True when the record was read.
template <class Read>
bool ReadLocked(int ch, const std::string& what, const std::string& undone, Read read) {
    KIT_PROC("ReadLocked");
    OptionLock(kLockSeconds);
    for (;;) {
        STEP(30, nullptr, 30);
        int e = kit::Trapped(ch, read);
        if (e == 0) {
            OptionLock(kLockSeconds);
            KIT_RETURN(true);
        }
        if (e != kRecordLocked) {
            Line("Cannot read " + what + ": error " + std::to_string(e) + ".");
            OptionLock(kLockSeconds);
            KIT_RETURN(false);
        }
        Line(what + " is in use by session " + std::to_string(LockedBy()) + ".");
        std::string answer;
        if (!Ask("R retry, W wait for it, Enter give up: ", &answer)) {
            OptionLock(kLockSeconds);
            BackedOut(undone);
            KIT_RETURN(false);
        }
        char c = answer.empty() ? ' ' : char(std::toupper(static_cast<unsigned char>(answer[0])));
        if (c == 'W') {
            Line("Waiting until session " + std::to_string(LockedBy()) + " lets it go ...");
            // A time-out of 0: the read waits for the lock.
            OptionLock(0);
        } else if (c != 'R') {
            OptionLock(kLockSeconds);
            Line("Given up: " + undone + ".");
            KIT_RETURN(false);
        }
    }
}

// The most pieces one order may have: what the report's quantity column holds.
constexpr int kMaxPieces = 99999;

// A whole number of at most nine digits, as the user typed it; false for anything else.
bool Whole(const std::string& text, int* n) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *n = std::atoi(text.c_str());
    return true;
}

// A customer read by key under its lock, shown, and written back with the new credit limit.
void EditCustomer() {
    KIT_PROC("EditCustomer");
    Work(" Customer ");
    std::string key;
    if (!Ask("Customer number: ", &key)) {
        BackedOut("no customer read");
        KIT_RETURN();
    }
    if (key.empty() || !CustomerNumber(key)) KIT_RETURN();
    CBString name, city;
    CInt32 limit;
    STEP(40, nullptr, 40);
    if (!ReadLocked(kCustomers, "Customer " + key, "customer " + key + " not read",
                    [&] { ReadKey(kCustomers, key.c_str(), "ssl", &name, &city, &limit); }))
        KIT_RETURN();
    if (Eof(kCustomers)) {
        Line("There is no customer " + key + ".");
        KIT_RETURN();
    }
    Line("Customer " + key + ": " + name.c_str() + ", " + city.c_str());
    Line("Credit limit: " + std::to_string(limit.v));
    std::string answer;
    bool answered = Ask("New credit limit (Enter keeps it): ", &answer);
    STEP(41, nullptr, 41);
    if (!answered) {
        Unlock(kCustomers);
        BackedOut("customer " + key + " left as it was");
        KIT_RETURN();
    }
    if (answer.empty()) {
        Unlock(kCustomers);
        Line("Customer " + key + " left as it was.");
        KIT_RETURN();
    }
    int value;
    if (!Whole(answer, &value)) {
        Unlock(kCustomers);
        Line("Not a whole number: customer " + key + " left as it was.");
        KIT_RETURN();
    }
    limit = value;
    // Writing the record back lets the lock go.
    WriteKey(kCustomers, key.c_str(), "ssl", &name, &city, int(limit.v));
    Line("Customer " + key + " written: credit limit " + std::to_string(limit.v) + ".");
    KIT_RETURN();
}

// A new order under the next number of the shared counter record.
void NewOrder() {
    KIT_PROC("NewOrder");
    Work(" New order ");
    std::string customer;
    if (!Ask("Customer number: ", &customer)) {
        BackedOut("no order entered");
        KIT_RETURN();
    }
    if (customer.empty() || !CustomerNumber(customer)) KIT_RETURN();
    CBString name, city;
    CInt32 limit;
    // Read only: another session may be editing the customer meanwhile.
    STEP(50, nullptr, 50);
    int e = kit::Trapped(kCustomers, [&] {
        Open(9, kCustomerFile, ORG_KEYED, ACC_READ, 0);
        ReadKey(9, customer.c_str(), "ssl", &name, &city, &limit);
    });
    bool missing = e != 0 || Eof(9);
    kit::Trapped(9, [&] { Close(9); });
    if (missing) {
        Line("There is no customer " + customer + ".");
        KIT_RETURN();
    }
    std::string item, quantity;
    if (!Ask("Item: ", &item)) {
        BackedOut("no order entered");
        KIT_RETURN();
    }
    // The report's column holds so much of a name: a longer one is refused, not cut.
    if (item.empty() || item.size() > kItemLength) {
        Line("An item name has 1 to " + std::to_string(kItemLength) + " characters: no order entered.");
        KIT_RETURN();
    }
    if (!Ask("Quantity: ", &quantity)) {
        BackedOut("no order entered");
        KIT_RETURN();
    }
    int pieces;
    // The report's quantity column holds five digits.
    if (!Whole(quantity, &pieces) || pieces == 0 || pieces > kMaxPieces) {
        Line("Not a quantity (a whole number from 1 to " + std::to_string(kMaxPieces) + "): no order entered.");
        KIT_RETURN();
    }
    CInt32 last;
    STEP(51, nullptr, 51);
    if (!ReadLocked(kCounter, "The order counter", "no order entered",
                    [&] { ReadKey(kCounter, kCounterKey, "l", &last); }))
        KIT_RETURN();
    int number = last.v + 1;
    char key[16];
    std::snprintf(key, sizeof key, "%04d", number % 10000);
    CBString cust(customer.c_str()), what(item.c_str());
    STEP(52, nullptr, 52);
    WriteKey(kOrders, key, "ssll", &cust, &what, pieces, std::atoi(Session().c_str()));
    // The counter is written last: its lock keeps other sessions from the number until then.
    WriteKey(kCounter, kCounterKey, "l", number);
    Line(std::string("Order ") + key + " entered: " + std::to_string(pieces) + " x " + item + " for " + name.c_str() + ".");
    KIT_RETURN();
}

// A line of the report: order number, customer, name and item left-aligned in columns of 6, 9,
// 21 and 21; the quantity and the ordering session right-aligned in 5 and 8.
const char* const kReportLine = "'LLLLL'LLLLLLLL'LLLLLLLLLLLLLLLLLLLL'LLLLLLLLLLLLLLLLLLLL#####   #####";

// Every order on printer 1, one line each.
void PrintReport() {
    KIT_PROC("PrintReport");
    Work(" Report ");
    STEP(60, nullptr, 60);
    // Lines end with a line feed, as the print command expects them.
    Open(kPrinter, "ORDERS:prt1", ORG_STREAM, ACC_WRITE, FL_NL_LF);
    Print(kPrinter, "zp", ("Orders, printed by session " + Session()).c_str(), PE_LINE);
    Print(kPrinter, "zp", "", PE_LINE);
    Print(kPrinter, "zp", "Order Customer Name                 Item                   Qty Session", PE_LINE);
    Open(9, kOrderFile, ORG_KEYED, ACC_READ, 0);
    Open(10, kCustomerFile, ORG_KEYED, ACC_READ, 0);
    int count = 0;
    long total = 0;
    CBString key;
    for (;;) {
        CBString cust, item, name, city;
        CInt32 quantity, session, limit;
        STEP(61, nullptr, 61);
        ReadNext(9, &key, "ssll", &cust, &item, &quantity, &session);
        if (Eof(9)) break;
        ReadKey(10, cust.c_str(), "ssl", &name, &city, &limit);
        PrintUsing(kPrinter, kReportLine, "ssssllp", &key, &cust, &name, &item, int(quantity.v), int(session.v),
                   PE_LINE);
        ++count;
        total += quantity.v;
    }
    Close(10);
    Close(9);
    Print(kPrinter, "zp", "", PE_LINE);
    Print(kPrinter, "zp", (std::to_string(count) + " order(s), " + std::to_string(total) + " pieces").c_str(), PE_LINE);
    STEP(62, nullptr, 62);
    // A print command that cannot be started keeps the report in its print file: the user is
    // told which command and where the file is, and goes on working.
    if (int e = kit::Trapped(kPrinter, [&] { Close(kPrinter); })) {
        CBString why = ErrorMessage(3000 + e);
        why.rtrim();
        Line("Report ORDERS not printed: " + std::string(why.c_str()));
        KIT_RETURN();
    }
    Line("Report ORDERS on prt1: " + std::to_string(count) + " order(s), " + std::to_string(total) +
         " pieces.");
    KIT_RETURN();
}

void Screen() {
    KIT_PROC("Screen");
    STEP(70, nullptr, 70);
    WindowOpen(kMain, 2, 2, 78, 16);
    WindowColor(kMain, wWHITE, wBLUE, wBLUE, wWHITE);
    WindowFrame(kMain, FRAME_DOUBLE, SHADOW_NONE, 0x1F);
    WindowTitle(kMain, (" Order entry - session " + Session() + " ").c_str(), TITLE_TOP, ALIGN_CENTRE, 0x1E);
    WindowClear(kMain, ' ');
    WindowSelect(kMain, UPDATE_NORMAL);
    WindowOpen(kWork, 26, 4, int(kWorkWidth), kWorkHeight);
    WindowColor(kWork, wWHITE, wBLACK, wBLACK, wWHITE);
    WindowFrame(kWork, FRAME_SINGLE, SHADOW_NONE, 0x0F);
    // The work area is the selected window from the start: the main window, filed back behind
    // it, stays below the menu, which each choice files back above it.
    Work(" Orders ");
    Line("Choose an item by its letter, or with the arrows and Enter. Escape on an empty answer backs out; "
         "Quit ends the program.");
    KIT_RETURN();
}

// On a window too small for the screen the program says what it needs and waits until the user
// makes the window larger.
void Room() {
    KIT_PROC("Room");
    int shownCols = -1, shownRows = -1;
    for (;;) {
        STEP(75, nullptr, 75);
        TermFollowSize();
        const int cols = TermLine(), rows = TermPage();
        if (cols >= kScreenCols && rows >= kScreenRows) break;
        if (cols != shownCols || rows != shownRows) {
            shownCols = cols;
            shownRows = rows;
            // 12 clears the screen; the lines fit a narrow window.
            Print("zp", ("\x0c" "The order screen needs a window of " + std::to_string(kScreenCols) + " x " +
                         std::to_string(kScreenRows) + " at least;")
                            .c_str(),
                  PE_LINE);
            Print("zp", ("this one is " + std::to_string(cols) + " x " + std::to_string(rows) + ".").c_str(), PE_LINE);
            Print("zp", "Make the window larger.", PE_LINE);
            TermRefresh();
        }
        struct timespec pause = {0, 100 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    if (shownCols >= 0) Print("zp", "\x0c", PE_NONE);
    KIT_RETURN();
}

void Run() {
    KIT_PROC("Run");
    STEP(80, nullptr, 80);
    Room();
    Open(kCustomers, kCustomerFile, ORG_KEYED, ACC_READWRITE, 0);
    Open(kOrders, kOrderFile, ORG_KEYED, ACC_READWRITE, 0);
    Open(kCounter, kCounterFile, ORG_KEYED, ACC_READWRITE, 0);
    Screen();
    // Elements 1 to 4 are the menu's, whatever the option base; each item's first letter is its
    // hot letter.
    CBStringMatrix items(4);
    items(1) = "Customer";
    items(2) = "New order";
    items(3) = "Print report";
    items(4) = "Quit";
    for (;;) {
        STEP(81, nullptr, 81);
        // The menu opens as window kMenu each time, black on cyan with white on blue for the
        // current item, and stays open beside the work area until it opens again.
        CInt32 window, choice;
        WindowChoice(kMenu, 9, &window, 4, 4, 4, &items, 9, &choice, " Menu ", TITLE_TOP, ALIGN_CENTRE, 0x30,
                     wINVERT_TYPE(0), wBLACK, wCYAN, wWHITE, wBLUE, 4, false, nullptr, wINVERT_TYPE(0), wBLACK,
                     wCYAN, 0, nullptr, false, 1, 18);
        // Input that has ended for good chooses the current item again and again: nothing is left
        // to do.
        if (b_ConInputEnded()) break;
        if (choice.v == 1) EditCustomer();
        else if (choice.v == 2) NewOrder();
        else if (choice.v == 3) PrintReport();
        else if (choice.v == 4) break;
        // Escape at the menu: there is no step to back out of.
        else Line("Escape: the menu's Quit ends the program.");
    }
    STEP(82, nullptr, 82);
    WindowFinish();
    CloseAll();
    KIT_RETURN();
}

// The files with two customers and a counter at 0, and the spooler's queue with its counter
// record and printer 1: the one-time set-up an administrator makes.
void Setup() {
    KIT_PROC("Setup");
    STEP(90, nullptr, 90);
    // The session table, so that a lock names the session holding it; the system's start-up
    // makes it where that runs. Making it empties one that is there, taking every running
    // session's slot away: a program that holds a slot found the table and leaves it alone.
    if (t_GetPid() == 0 && !t_PidInit()) Put("No session table: locks will name session 0.");
    Create(kCustomerFile, ORG_KEYED, 80, 4);
    Create(kOrderFile, ORG_KEYED, 80, 4);
    Create(kCounterFile, ORG_KEYED, 16, 4);
    Open(kCustomers, kCustomerFile, ORG_KEYED, ACC_READWRITE, 0);
    CBString name("Hill Hardware"), city("Leeds");
    WriteKey(kCustomers, "1001", "ssl", &name, &city, 5000);
    name = "Marsh Tools";
    city = "York";
    WriteKey(kCustomers, "1002", "ssl", &name, &city, 2000);
    Close(kCustomers);
    Open(kCounter, kCounterFile, ORG_KEYED, ACC_READWRITE, 0);
    WriteKey(kCounter, kCounterKey, "l", 0);
    Close(kCounter);
    STEP(91, nullptr, 91);
    // The queue's keys are seven characters: the counters under 0, printers by their number.
    Create(kQueueFile, ORG_KEYED, 512, 7);
    Open(kQueue, kQueueFile, ORG_KEYED, ACC_READWRITE, 0);
    WriteKey(kQueue, "      0", "lll", 0, 0, 0);
    CBString printer("LASER");
    WriteKey(kQueue, "      1", "iisiill", 1, 0, &printer, 0, 0, 0, 0);
    Close(kQueue);
    Put("Customers 1001 and 1002, the order counter and the spooler's queue are ready.");
    KIT_RETURN();
}

// The reports of the spooler's queue, one line each.
void Queue() {
    KIT_PROC("Queue");
    STEP(100, nullptr, 100);
    Open(kQueue, kQueueFile, ORG_KEYED, ACC_READ, 0);
    CInt32 zero, one, last;
    ReadKey(kQueue, "      0", "lll", &zero, &one, &last);
    for (int n = 1; n <= last.v; ++n) {
        char key[16];
        std::snprintf(key, sizeof key, "%07d", n);
        CBString account, owner, title, queue, spare1, spare2;
        CDfp time;
        CInt16 pages, copies, status, z1, z2;
        STEP(101, nullptr, 101);
        ReadKey(kQueue, key, "sssdsiiiiiss", &account, &owner, &title, &time, &queue, &pages, &copies, &status, &z1,
                &z2, &spare1, &spare2);
        if (Eof(kQueue)) continue;
        Put(std::string("report ") + key + ": account " + account.c_str() + ", title " + title.c_str() +
             ", queue " + queue.c_str() + ", " + std::to_string(pages.v) + " page(s), " + std::to_string(copies.v) +
             " cop(ies), status " + std::to_string(status.v) + ((status.v & 1) ? " (complete)" : ""));
    }
    Close(kQueue);
    KIT_RETURN();
}

void vMAIN() {
    KIT_PROC("main");
    std::string what = kit::Arg(1);
    if (what == "SETUP") Setup();
    else if (what == "QUEUE") Queue();
    else Run();
    KIT_RETURN();
}

}  // namespace orders

// The set-up and the queue listing write lines that the shell keeps: a screen of windows would
// take them away with it when the program ends, so they start without the window manager.
int main(int argc, char** argv) {
    bool lines = argc > 1 && (strcasecmp(argv[1], "SETUP") == 0 || strcasecmp(argv[1], "QUEUE") == 0);
    return kit::Main(argc, argv, {.source = "orders.b", .curses = !lines, .mainProc = orders::vMAIN});
}
