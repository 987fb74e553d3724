// Command-line expansion, and the error line that runs after a failing command.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "exec/tests/inproc.h"
#include "exec/tests/run.h"

using namespace ovexec;
using extest::Line;

// Expands command texts against variables set through a Line and compares the result. Names
// resolve repeatedly, so &&P becomes &Q and then R, and an unset name leaves nothing. A semicolon
// outside quotes cuts off the rest. The last test runs whole commands in a child process, whose
// exit code carries back &RETCODE.
TEST(Expand, TheTable) {
    struct Case {
        const char* text;
        const char* want;
    } cases[] = {
        {"COPY &A &1", "COPY X Y"},
        {"ECHO \"&A;B\" ;REST", "ECHO \"X;B\" "},
        {"A & B", "A  B"},
        {"50&", "50"},
        {"X&NOPE.Y", "X.Y"},
        {"&A.DAT", "X.DAT"},
        {"&&P", "R"},
        {";COMMENT", ""},
        {"\"A;B", "\"A;B"},
        {"\"\";X", "\"\""},
        {"\"\"\"A;B\"", "\"\"\"A;B\""},
        {"&I&A", "3X"},
        {"&EMPTY.X", ".X"},
        {"", ""},
    };
    Line l;
    l.Str("&A", "X");
    l.Str("&1", "Y");
    l.Str("&P", "Q");
    l.Str("&Q", "R");
    l.Int("&I", 3);
    AddVar(&l.p, "&EMPTY");
    iArgs = 2;
    for (const auto& c : cases) EXPECT_EQ(Expand(c.text), c.want) << c.text;
}

TEST(Expand, AllArguments) {
    Line l;
    l.Str("&0", "s.ex");
    l.Str("&1", "a");
    l.Str("&2", "b");
    // The count includes &0, so 3 means two arguments. &* puts a space before each, which gives
    // two spaces after PROG.
    iArgs = 3;
    EXPECT_EQ(Expand("PROG &*"), "PROG  a b");
    EXPECT_EQ(Expand("PROG &&*;x"), "PROG  a b");
    iArgs = 1;
    EXPECT_EQ(Expand("PROG &*"), "PROG ");
}

// The error line runs once after each failing command, and a failing command inside it does
// not start it again.
TEST(ErrorLine, RunsAfterAFailingCommand) {
    extest::Work w("errorline");
    auto r = ovtest::RunChild([&] {
        ovtest::FreshStdout();
        setenv("PATH", (w.dir() + "/bin:/usr/bin:/bin").c_str(), 1);
        setenv("OVHELP_LOG", w.log().c_str(), 1);
        Line l;
        l.p.bOn = false;
        l.p.sErrorLine = "EXIT1 &RETCODE";
        for (const char* text : {"LOG OK", "EXIT3", "LOG AFTER", "EXIT3"}) {
            std::string line = text;
            _Parse_Line(&l.p, line.data());
        }
        // This is 1, from the error line's own EXIT1; the logged [3] shows that &RETCODE was
        // expanded before that command ran.
        return FindVar("&RETCODE")->value.iValue;
    });
    EXPECT_EQ(r.code(), 1);
    EXPECT_EQ(w.Log(), "log [OK]\nexit3\nexit1 [3]\nlog [AFTER]\nexit3\nexit1 [3]\n");
}
