// The demo's print command (demo/ovlp) on real files: it puts the report in the printer's tray and
// removes the print file it was handed in /tmp; a print it cannot make leaves the file where it
// was and ends non-zero, so that the program says so and names it. A spooler's report file
// outside /tmp stays for its queue.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"

namespace {

const std::string kDir = "/tmp/ovlpdemo";

}  // namespace

TEST(DemoPrintCommand, RemovesThePrintFileItPrintedAndKeepsOneItCouldNotPrint) {
    ovtest::RequireSandbox();
    ovtest::RemoveTree(kDir);
    ovtest::RemoveTree("/home/ovlpdemo");
    ovtest::MakeDirs(kDir);
    ovtest::MakeDirs("/home/ovlpdemo/spooler");
    ovtest::WriteFile(kDir + "/not-a-folder", "");
    struct Case {
        const char* what;
        std::string file;  // the print file handed over; empty: none is made
        std::string tray;  // OVLP_TRAY
        bool printed;
        bool removed;
    };
    const Case cases[] = {
        {"a print file in /tmp", "/tmp/prt1_0_AbC123", kDir + "/tray", true, true},
        {"a tray that cannot be made", "/tmp/prt1_0_DeF456", kDir + "/not-a-folder/tray", false, false},
        {"a print file that is not there", "", kDir + "/tray", false, false},
        {"a spooler's report file", "/home/ovlpdemo/spooler/system.spooler.f0000001", kDir + "/tray", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ovtest::RemoveTree(kDir + "/tray");
        const std::string file = c.file.empty() ? "/tmp/prt1_0_gone" : c.file;
        if (!c.file.empty()) ovtest::WriteFile(file, "Orders\r\n0001 BOLTS 100\r\n\f", 0600);
        const ovtest::ChildResult r =
            ovtest::RunProgram({"sh", "-c", std::string(OVLP) + " \"$@\" 2>" + kDir + "/said", "ovlp", "--class=",
                                "--in=" + file, "-d", "lp0", "-t", "\"ORDERS\""},
                               {{"OVLP_TRAY", c.tray}});
        const std::string said = ovtest::ReadFile(kDir + "/said");
        if (c.printed) {
            EXPECT_EQ(r.code(), 0) << said;
            EXPECT_EQ(said, "");
            EXPECT_EQ(ovtest::ReadFile(c.tray + "/ovlp.args"),
                      "--class=\n--in=" + file + "\n-d\nlp0\n-t\n\"ORDERS\"\n");
            EXPECT_EQ(ovtest::ReadFile(c.tray + "/ovlp.printed"), "Orders\r\n0001 BOLTS 100\r\n\f");
        } else {
            EXPECT_EQ(r.code(), 1);
            EXPECT_NE(said, "");
            EXPECT_FALSE(ovtest::Exists(c.tray + "/ovlp.printed"));
        }
        EXPECT_EQ(ovtest::Exists(file), !c.removed && !c.file.empty());
        if (!c.removed && !c.file.empty()) {
            EXPECT_EQ(ovtest::ReadFile(file), "Orders\r\n0001 BOLTS 100\r\n\f");
        }
        ::unlink(file.c_str());
    }
    ovtest::RemoveTree(kDir);
    ovtest::RemoveTree("/home/ovlpdemo");
}
