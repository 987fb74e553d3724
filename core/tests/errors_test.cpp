/*
 * Checks the text t_strerror gives for an error code, mostly by comparing whole strings. The
 * code's range picks the form: 1000 to 1064 are the system's own messages, 2000 and up are ISAM
 * errors, and other values read as Linux error numbers. Some messages also take in global
 * variables, such as the last converted file names or the state of the last print command, so
 * those tests set the globals first and then ask for the text. The globals outlive a test, which
 * is why some tests put them back.
 */
#include "core/errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <string>

#include "core/filemngr.h"
#include "core/init.h"
#include "core/names.h"
#include "tests/support/sandbox.h"

using ovrin::t_strerror;

namespace {

std::string Msg(int code) { return t_strerror(code).str(); }

// Takes the wording from strerror in the same process, for codes whose text belongs to the C
// library and not to the system.
std::string LinuxForm(int code) { return "Linux error " + std::to_string(code) + ": " + std::strerror(code); }

// A parameter named ovrin does not hide the namespace here, because a name before :: is looked up
// only among namespaces, types and templates.
void SetNames(char const* ovrin, char const* linux) {
    ovrin::t_sOvrinFname = ovrin;
    ovrin::t_sLinuxFname = linux;
}

}  // namespace

// Every plain message of the system's own codes, word for word.
TEST(Errors, OwnCodesTable) {
    // Two texts occur twice, under 1016 and 1056 and under 1025 and 1055, so a text does not lead
    // back to a single code.
    const std::map<int, std::string> texts = {
        {1000, "Insufficient privilege"},
        {1002, "Drive code missing or invalid"},
        {1003, "Invalid mode opening file"},
        {1004, "Invalid function parameter"},
        {1005, "Device not attached"},
        {1006, "Disk is not mounted"},
        {1007, "Member file not found"},
        {1008, "Library not found"},
        {1009, "File name missing"},
        {1010, "Can't detach disk s"},
        {1011, "Directory is full"},
        {1012, "Destination file name missing"},
        {1013, "Source file name missing"},
        {1014, "Invalid access mode"},
        {1015, "Invalid mode for IFS"},
        {1016, "Invalid file name"},
        {1017, "Account not found"},
        {1018, "Directory or library not found"},
        {1019, "File is still open"},
        {1020, "Key too large"},
        {1021, "Record too large"},
        {1022, "Record deadlock"},
        {1023, "File is locked"},
        {1024, "Record is locked"},
        {1025, "File type missing"},
        {1026, "No PID available"},
        {1027, "Rename across drive"},
        {1028, "Truncated record"},
        {1029, "Truncated or invalid key"},
        {1030, "Internal bad format description in binary file I/O call"},
        {1031, "No ISAM engine configured. Set at least one of b_vbisam, b_vcisam, b_disam, b_cisam to 1"},
        {1032, "ISAM driver forbids OPEN and CLOSE during a transaction"},
        {1035, "Invalid format definition"},
        {1036, "Index number out of range"},
        {1037, "Invalid index definition"},
        {1038, "Key map length mismatch"},
        {1039, "Key mappings missing"},
        {1040, "ISAM file is not empty"},
        {1041, "INDEX ADD or DELETE must occur before record access"},
        {1042, "Text records not allowed in multi-keys files"},
        {1043, "Environment variable b_sqlbase not found"},
        {1044, "Incomplete b_sqlbase connect string"},
        {1047, "Can't connect to panelhub display service"},
        {1048, "Can't connect to storehub files service"},
        {1049, "Too many fields in SQL record"},
        {1051, "LINDEXED is not supported"},
        {1052, "Spooler queue is full"},
        {1053, "Invalid file channel... out of range"},
        {1054, "Can't create a library in a library"},
        {1055, "File type missing"},
        {1056, "Invalid file name"},
        {1057, "File must be locked"},
        {1058, "Duplicate record"},
        {1059, "Primary key change attempt"},
        {1060, "No C-ISAM description file (.dsc)"},
        {1061, "Invalid C-ISAM description file (.dsc)"},
        {1062, "Truncated field"},
        {1063, "Variable length record not supported"},
        {1064, "Invalid access method"},
    };
    // These messages depend on global state or on the SQL driver, so they have tests of their own
    // below.
    const int formatted[] = {1001, 1033, 1034, 1045, 1046, 1050};
    // 59 plain texts and 6 formatted ones make 65, the codes from 1000 to 1064 with both ends. A
    // key listed twice in the map would be dropped and show up here as a lower sum.
    EXPECT_EQ(texts.size() + std::size(formatted), 65u);
    for (int code = 1000; code <= 1064; ++code) {
        if (std::find(std::begin(formatted), std::end(formatted), code) != std::end(formatted)) continue;
        auto it = texts.find(code);
        // Has to stop the test, since the next line reads through the iterator.
        ASSERT_NE(it, texts.end()) << code;
        // The blank at the end is part of the message: 1000 gives "Ovrin error 1000: Insufficient
        // privilege ".
        EXPECT_EQ(Msg(code), "Ovrin error " + std::to_string(code) + ": " + it->second + " ") << code;
    }
    EXPECT_EQ(Msg(1024), "Ovrin error 1024: Record is locked ");
    EXPECT_EQ(Msg(1016), "Ovrin error 1016: Invalid file name ");
    EXPECT_EQ(Msg(1056), "Ovrin error 1056: Invalid file name ");
}

TEST(Errors, IsamAndLinuxForms) {
    // The cases sit at the edges of the ranges. ISAM numbers are the code less 2000, so INT_MAX,
    // 2147483647, gives 2147481647. 999 and 1065 are the neighbours of the system's own range,
    // 1999 is the last code before ISAM, and negative codes take the Linux form too.
    const std::pair<int, std::string> cases[] = {
        {2000, "C-ISAM error 0"},
        {2107, "C-ISAM error 107"},
        {INT_MAX, "C-ISAM error 2147481647"},
        {2, "Linux error 2: No such file or directory"},
        {0, LinuxForm(0)},
        {999, LinuxForm(999)},
        {-1, "Linux error -1: Unknown error -1"},
        {1065, "Linux error 1065: Unknown error 1065"},
        {1087, LinuxForm(1087)},
        {1999, "Linux error 1999: Unknown error 1999"},
        {INT_MIN, LinuxForm(INT_MIN)},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(Msg(code), text) << code;
}

TEST(Errors, NoSideEffects) {
    // strerror may set errno, for instance for an unknown number such as 1999, so a value no call
    // would leave by chance shows whether t_strerror keeps the caller's errno.
    errno = 1234;
    // The messages of 36 and 1034 read these names, and must leave them as they were.
    SetNames("A.TXT:S", "/home/a/disks/s/a.txt");
    (void)t_strerror(2);
    (void)t_strerror(36);
    (void)t_strerror(1034);
    (void)t_strerror(1999);
    EXPECT_EQ(errno, 1234);
    EXPECT_EQ(ovrin::t_sOvrinFname, "A.TXT:S");
    EXPECT_EQ(ovrin::t_sLinuxFname, "/home/a/disks/s/a.txt");
}

TEST(Errors, NameTooLongNamesTheLastConversion) {
    // The conversion is called for its side effect as well: it leaves both names in the globals
    // that the message reads. The ending ":@" is not part of the Linux name.
    CBString linux = ovrin::t_ovrin_fn_2_linux_fn("/tmp/longname.txt:@");
    ASSERT_EQ(linux, "/tmp/longname.txt");
    // With an empty name the short form would come back, and the long form would go unchecked.
    ASSERT_FALSE(ovrin::t_sOvrinFname.empty());
    EXPECT_EQ(Msg(36), "File name " + ovrin::t_sOvrinFname.str() + " (" + linux.str() +
                           ") too long. Keep space for .bkd, .bki or .dir suffixes");
    SetNames("", "");
    EXPECT_EQ(Msg(36), "File name too long. Keep space for .bkd, .bki or .dir suffixes");
    SetNames("X.TXT:S", "");  // both names are needed for the long form
    EXPECT_EQ(Msg(36), "File name too long. Keep space for .bkd, .bki or .dir suffixes");
}

TEST(Errors, CorruptedFileNamesTheLastConversion) {
    // Unlike the plain messages, this one has no "Ovrin error 1034:" in front and no blank at the
    // end.
    SetNames("system\\QUEUE.DAT:S", "/home/system/disks/s/queue.dat");
    EXPECT_EQ(Msg(1034), "Corrupted file or common memory system\\QUEUE.DAT:S (/home/system/disks/s/queue.dat)");
    // One missing name is enough to drop both from the text.
    SetNames("", "/home/system/disks/s/queue.dat");
    EXPECT_EQ(Msg(1034), "Corrupted file or common memory");
}

// A start without the account file leaves its names for the message of 1034.
TEST(Errors, CorruptedFileAfterStartWithoutAccountFile) {
    // The expected names come from a start that does not find this file, so the sandbox must not
    // hold it.
    ASSERT_FALSE(ovtest::Exists("/home/system/disks/s/ovrin/config/account.ini"));
    // Start-up runs in a child process, so that the globals it changes do not reach the other
    // tests.
    auto r = ovtest::RunChild([] {
        char arg0[] = "prog";
        char* argv[] = {arg0, nullptr};
        // The thrown code is dropped because the test is about the names that start-up leaves
        // behind.
        try {
            ovrin::t_Init(1, argv, 0, false);
        } catch (int) {
        }
        // The bar marks the end of the text of 1046, so an empty text shows as a line with the bar
        // alone.
        std::string out = t_strerror(1034).str() + "\n" + t_strerror(1046).str() + "|\n";
        std::fputs(out.c_str(), stdout);
        return 0;
    });
    ASSERT_TRUE(r.exited());
    EXPECT_EQ(r.out,
              "Corrupted file or common memory system\\ovrin/config/account.ini:s "
              "(/home/system/disks/s/ovrin/config/account.ini)\n|\n");
}

TEST(Errors, CommitFailureShowsTheIsamNumber) {
    ovrin::t_iFatalIsamError = 107;
    EXPECT_EQ(Msg(1033), "Fatal error 107 in COMMIT or ROLLBACK");
    // Zero is printed like any other number, and this also leaves the global cleared.
    ovrin::t_iFatalIsamError = 0;
    EXPECT_EQ(Msg(1033), "Fatal error 0 in COMMIT or ROLLBACK");
}

TEST(Errors, PrintNotStartedNamesCommandReasonAndFile) {
    ovrin::t_sPrintCommand = "ovlp";
    ovrin::t_sPrintFile = "/tmp/prt1_100_aBcDeF";
    // A print error other than zero selects the "could not be started" form, with the system's
    // text for that number.
    ovrin::t_iPrintError = ENOENT;
    EXPECT_EQ(Msg(1001),
              "Ovrin error 1001: Print command ovlp could not be started (No such file or directory), print file "
              "/tmp/prt1_100_aBcDeF kept ");
}

// A print command that ran: how it ended, with its own words when it gave any.
TEST(Errors, PrintFailedNamesHowTheCommandEnded) {
    ovrin::t_sPrintCommand = "ovlp";
    ovrin::t_sPrintFile = "/tmp/prt1_100_aBcDeF";
    // Zero means the command did start, so the reason now comes from the wait status.
    ovrin::t_iPrintError = 0;
    struct Case {
        int status;  // as waitpid gives it
        const char* said;
        const char* reason;
    };
    // A wait status holds the exit code in its second byte and a signal number in the low seven
    // bits: 3 << 8 is exit status 3, while a bare 9 is an end by SIGKILL. Without words from the
    // command the brackets are left out too.
    const Case cases[] = {
        {3 << 8, "lp: printer lp0 is offline", "ended with status 3 (lp: printer lp0 is offline)"},
        {1 << 8, "", "ended with status 1"},
        {SIGKILL, "", "ended by signal 9"},
    };
    for (const Case& c : cases) {
        ovrin::t_iPrintStatus = c.status;
        ovrin::t_sPrintMessage = c.said;
        EXPECT_EQ(Msg(1001), std::string("Ovrin error 1001: Print command ovlp ") + c.reason +
                                 ", print file /tmp/prt1_100_aBcDeF kept ");
    }
    ovrin::t_iPrintStatus = 0;
    ovrin::t_sPrintMessage = "";
}

// Without a file manager (or an SQL driver) the SQL driver's text counts as empty.
TEST(Errors, SqlMessagesWithoutSqlDriver) {
    // A file manager left behind in this process by another test would break the premise, so the
    // test stops here.
    ASSERT_EQ(ovrin::FileMngr, nullptr);
    // The empty driver text leaves its traces: a blank at the end of 1045, nothing at all for
    // 1046, and empty quotes for 1050.
    EXPECT_EQ(Msg(1045), "SQL connection failed or was refused. ");
    EXPECT_EQ(Msg(1046), "");
    EXPECT_EQ(Msg(1050), "Invalid SQL field definition ''");
}
