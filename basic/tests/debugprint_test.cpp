// The debugger's commands that show and change variables and list the source, in both builds,
// through the loopback client and on a real terminal: print of every kind of variable under both
// array bases, its formats and the last printed variable, set, vars, backtrace over an ON ERROR
// handler, a CALL and a GOSUB, the STOP statement's variables, list and ln, the source character
// set, and the pager.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/charset.h"
#include "basic/tests/kit/debugsession.h"
#include "basic/tests/kit/disk.h"
#include "basic/tests/kit/runner.h"
#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"

namespace {

using dbgsession::Client;
using dbgsession::kDebugSource;
using dbgsession::kPrompt;
using dbgsession::Program;
using kit::Has;

const std::string kLongLine(3000, 'x');

// The source of the variables program: lines 1 to 17 are its statements, 18 to 40 filler, 41 a
// line with an e acute in UTF-8, 42 a line of 3,000 bytes, 43 the last.
std::vector<std::string> sourceLines() {
    std::vector<std::string> l = {
        "! Variables of every kind for the debugger",
        "DECLARE SUB WORK",
        "MAIN:",
        "ON ERROR GOTO HANDLER",
        "A%(2) = 20",
        "X = 1 / 0",
        "STOP A%(2), NOSUCH",
        "END",
        "HANDLER: CALL WORK(5, \"abcdefghijklmnopq\", A%(), PR, PE)",
        "RESUME NEXT",
        "SUB WORK(P%, Q$, T$, PA%(), PR AS POINT, PE AS COLOR)",
        "  GOSUB INNER",
        "  PRINT \"back\"",
        "  EXIT SUB",
        "INNER: SH% = SH% + 1",
        "  RETURN",
        "END SUB",
    };
    for (int i = 18; i <= 40; ++i) l.push_back("REM line " + std::to_string(i));
    l.push_back("REM caf\xc3\xa9");
    l.push_back(kLongLine);
    l.push_back("REM last");
    return l;
}

std::string sourceText() {
    std::string text;
    for (const std::string& l : sourceLines()) text += l + "\n";
    return text;
}

// Listing lines from..to as list shows them, '>' on the current line.
std::string listed(int from, int to, int current = 4) {
    std::vector<std::string> l = sourceLines();
    std::string out;
    for (int i = from; i <= to; ++i)
        out += std::to_string(i) + ":" + (i == current ? ">" : " ") + l[size_t(i - 1)] + "\r";
    return out;
}

class DebugPrint : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ovtest::RequireSandbox();
        ovtest::MakeDirs("/tmp/dbg");
        ovtest::WriteFile(kDebugSource, sourceText());
        ovtest::WriteFile("/tmp/dbg/services-none", "echo 7/tcp\n");
    }
    void TearDown() override {
        ovtest::RemoveTree("/tmp/dbg");
        ovtest::RemoveTree("/dev/shm/ovrin-nucleus");
    }
    std::string build() const { return GetParam(); }

    // The program under OPTION BASE 0 (or 1) on port 3300, connected, at its first stop.
    void Start(const std::vector<std::string>& args = {}, int base = 0, const std::string& source = kDebugSource) {
        prog_ = std::make_unique<Program>(build(), args, "/tmp/dbg/services-none", true,
                                          base ? "dbgvars1" : "dbgvars0", source);
        ASSERT_TRUE(prog_->WaitFor("waiting for connection on port 3300.")) << prog_->Out();
        client_ = std::make_unique<Client>(3300);
        ASSERT_TRUE(client_->Connected());
        first_ = client_->ReadUntil(kPrompt);
    }

    struct Exchange {
        const char* line;
        std::string answer;
    };
    // Command lines and their answers up to the next prompt, in order.
    void Expect(std::initializer_list<Exchange> exchanges) {
        for (const Exchange& e : exchanges)
            EXPECT_EQ(client_->Command(e.line), "\r" + e.answer + kPrompt) << e.line;
    }
    // Lets the program run to its end.
    void Finish() {
        EXPECT_EQ(client_->Command("c"), std::string("\r") + "quit ovdebug\r");
        EXPECT_EQ(prog_->Wait(), 0);
    }

    std::unique_ptr<Program> prog_;
    std::unique_ptr<Client> client_;
    std::string first_;
};

INSTANTIATE_TEST_SUITE_P(Builds, DebugPrint, ::testing::ValuesIn(kit::kBuilds));

}  // namespace

TEST_P(DebugPrint, EveryKindOfVariableUnderBaseZero) {
    ASSERT_NO_FATAL_FAILURE(Start());
    Expect({
        {"print", "No previously displayed variable.\r"},
        {"print d", "d = 1.25\r"},
        {"p cd", "cd = 2.5\r"},
        {"print L%", "l% = -70000\r"},
        {"print e", "e = 3\r"},
        {"print w%", "w% = -5\r"},
        {"print s$", "s$ = \"hello\"\r"},
        {"print CALL_RETURN_VALUE", "call_return_value = 0\r"},
        // A record's members are the member rows after it, up to a row of another scope.
        {"print r", "r = {\r\tr.x% = 11\r\tr.name$ = \"pt\"\r}\r"},
        {"print obj", "obj = {\r\tobj.n% = 4\r}\r"},
        {"print a%", "a%(3) = {\r\t(0) = 0\r\t(1) = 10\r\t(2) = 20\r\t(3) = 30\r}\r"},
        // A 16-bit element shows its sign, whole and alone.
        {"print h%", "h%(3) = {\r\t(0) = 0\r\t(1) = 1\r\t(2) = -5\r\t(3) = 3\r}\r"},
        {"print h%(2)", "h%(2) = -5\r"},
        {"print da", "da(2) = {\r\t(0) = 0.25\r\t(1) = 0.25\r\t(2) = -3.5\r}\r"},
        {"print ea", "ea(1) = {\r\t(0) = 0\r\t(1) = 2\r}\r"},
        {"print as$", "as$(3) = {\r\t(0) = \"\"\r\t(1) = \"one\"\r\t(2) = \"f1,f2,xabcdefy;s2\"\r\t(3) = \"q\"q\"\r}\r"},
        // An empty line between the rows of a two-dimensional array.
        {"print m%", "m%(1,2) = {\r\t(0,0) = 0\r\t(0,1) = 1\r\t(0,2) = 2\r\r\t(1,0) = 10\r\t(1,1) = 11\r\t(1,2) = 12\r}\r"},
        {"print m%(1,2)", "m%(1,2) = 12\r"},
        {"print pts", "pts(0) = {\r\tx% = 100\r\ttag$ = \"tag0\"\r}\rpts(1) = {\r\tx% = 101\r\ttag$ = \"tag1\"\r}\r"
                      "pts(2) = {\r\tx% = 102\r\ttag$ = \"tag2\"\r}\r"},
        // One element of an array of records: its members follow on the header's line.
        {"print pts(1)", "pts(1) = {\tx% = 101\r\ttag$ = \"tag1\"\r}\r"},
        // Element (1, 2) of a 3 x 3 array of records is the sixth block.
        {"print grid(1,2)", "grid(1,2) = {\tv% = 5\r}\r"},
        {"print grid(0,0)", "grid(0,0) = {\tv% = 0\r}\r"},
        {"print q", "Variable 'q' can't be displayed.\r"},
    });
    std::string grid;
    for (int i = 0; i <= 2; ++i)
        for (int j = 0; j <= 2; ++j)
            grid += "grid(" + std::to_string(i) + "," + std::to_string(j) + ") = {\r\tv% = " + std::to_string(3 * i + j) +
                    "\r}\r";
    // 27 lines: the pager asks after 23.
    size_t cut = 0;
    for (int n = 0; n < 23; ++n) cut = grid.find('\r', cut) + 1;
    client_->Send("print grid");
    EXPECT_EQ(client_->ReadUntil("? "), "\r" + grid.substr(0, cut) + "continue or quit [C,q] ? ");
    EXPECT_EQ(client_->Command("c"), "\r" + grid.substr(cut) + kPrompt);
    Finish();
}

TEST_P(DebugPrint, ArraysUnderBaseOne) {
    ASSERT_NO_FATAL_FAILURE(Start({}, 1));
    Expect({
        // DIM A%(3) under OPTION BASE 1: the elements 1 to 3.
        {"print a%", "a%(3) = {\r\t(1) = 10\r\t(2) = 20\r\t(3) = 30\r}\r"},
        {"print h%", "h%(3) = {\r\t(1) = 1\r\t(2) = -5\r\t(3) = 3\r}\r"},
        {"print h%(2)", "h%(2) = -5\r"},
        {"print h%(0)", "Subscript out of range.\r"},
        {"print m%", "m%(1,2) = {\r\t(1,1) = 11\r\t(1,2) = 12\r}\r"},
        {"print pts", "pts(1) = {\r\tx% = 100\r\ttag$ = \"tag0\"\r}\rpts(2) = {\r\tx% = 101\r\ttag$ = \"tag1\"\r}\r"},
        {"print pts(0)", "Subscript out of range.\r"},
        // Element (2, 1) of a 2 x 2 array of records is the third block.
        {"print grid(2,1)", "grid(2,1) = {\tv% = 2\r}\r"},
        {"print grid(1,3)", "Subscript out of range.\r"},
    });
    Finish();
}

TEST_P(DebugPrint, FormatsPartsAndTheLastPrintedVariable) {
    ASSERT_NO_FATAL_FAILURE(Start());
    Expect({
        // Bytes 1 and 127 are not printable: '.', or their codes by the format.
        {"print bytes$", "bytes$ = \"a.b.c\"\r"},
        {"print /x bytes$", "bytes$ = \"a\\01\\b\\7f\\c\"\r"},
        {"print /d bytes$", "bytes$ = \"a\\1\\b\\127\\c\"\r"},
        // The format holds for one print only.
        {"print bytes$", "bytes$ = \"a.b.c\"\r"},
        {"print /z d", "Unknown print format\rd = 1.25\r"},
        {"print /", "Unknown print format\rd = 1.25\r"},
        {"print /x", "d = 1.25\r"},
        // Characters 2 to 5 of subfield 1 of field 3 of element 2.
        {"print s$[2:3]", "s$ = \"el\"\r"},
        {"print s${1}", "s$ = \"hello\"\r"},
        {"print as$(2){3,1}[2:5]", "as$(2) = \"abcd\"\r"},
        // The last printed variable is the name with its indices.
        {"print", "as$(2) = \"f1,f2,xabcdefy;s2\"\r"},
        {"print a%(3)", "a%(3) = 30\r"},
        {"print", "a%(3) = 30\r"},
        {"print /d", "a%(3) = 30\r"},
    });
    Finish();
}

TEST_P(DebugPrint, ReferencesThatCannotBePrinted) {
    ASSERT_NO_FATAL_FAILURE(Start());
    Expect({
        {"print a%(99)", "Subscript out of range.\r"},
        {"print m%(2,0)", "Subscript out of range.\r"},
        {"print pts(3)", "Subscript out of range.\r"},
        {"print grid(0,9)", "Subscript out of range.\r"},
        {"print a%(1,2)", "A% is a one dimension array.\r"},
        {"print m%(1)", "M% is a two dimensions array.\r"},
        {"print d(1)", "D is a scalar.\r"},
        {"print nosuch", "Variable 'nosuch' not found.\r"},
        {"print 1x", "Invalid variable name\r"},
        {"print d = 5", "Invalid character '='\r"},
        {"print d x", "Invalid character 'x'\r"},
        {"print a%(", "Row number must be numeric.\r"},
        // The last reference that parsed is the one print shows again, with its message.
        {"print", "D is a scalar.\r"},
    });
    Finish();
}

TEST_P(DebugPrint, SetStoresEachSimpleType) {
    ASSERT_NO_FATAL_FAILURE(Start());
    Expect({
        {"set d 2.75", ""},
        {"print d", "d = 2.75\r"},
        {"set d=-0.125", ""},
        {"print d", "d = -0.125\r"},
        {"set l% = 123456", ""},
        {"print l%", "l% = 123456\r"},
        {"set w% -7", ""},
        {"print w%", "w% = -7\r"},
        {"set e 4", ""},
        {"print e", "e = 4\r"},
        {"set s$ \"a b\"", ""},
        {"print s$", "s$ = \"a b\"\r"},
        {"set bb$ \"\"", ""},
        {"print bb$", "bb$ = \"\"\r"},
        {"set CALL_RETURN_VALUE 3", ""},
        {"print call_return_value", "call_return_value = 3\r"},
        // Members of a record are not looked up by name.
        {"set r.x% 12", "Variable 'r.x%' not found.\r"},
    });
    Expect({
        {"set s$ abc", "String constant must be enclosed between double quotes.\r"},
        {"set s$ \"abc", "Ending quote missing.\r"},
        {"set s$ \"", "Ending quote missing.\r"},
        {"set a%(2) 5", "Set can change simple variable value only.\r"},
        {"set s$[1:2] \"x\"", "Set can change simple variable value only.\r"},
        {"set d", "Value missing.\r"},
        {"set w% =", "Value missing.\r"},
        {"set", "Invalid variable name\r"},
        {"set w% 40000", "Invalid numeric constant.\r"},
        {"set l% 99999999999", "Invalid numeric constant.\r"},
        {"set l% 12x", "Invalid numeric constant.\r"},
        {"set d abc", "Invalid numeric constant.\r"},
        {"set r 5", "R is not a simple variable.\r"},
        {"set a% 5", "A% is a one dimension array.\r"},
        {"set d(1) 5", "D is a scalar.\r"},
        {"set nosuch 5", "Variable 'nosuch' not found.\r"},
        // A missing element changes nothing and says so.
        {"set a%(99) 5", "Subscript out of range.\r"},
        {"set m%(2,9) 5", "Subscript out of range.\r"},
        // A decimal beyond the type's range is refused as an integer out of its range is.
        {"set d 1e99999", "Invalid numeric constant.\r"},
        {"set d = -1E99999", "Invalid numeric constant.\r"},
        {"set d 1d400", "Invalid numeric constant.\r"},
        {"print d", "d = -0.125\r"},
        // set is typed whole.
        {"se d 1", "Unknown command 'se d 1'.\r"},
        {"print w%", "w% = -7\r"},
        {"print s$", "s$ = \"a b\"\r"},
    });
    Finish();
    EXPECT_TRUE(Has(prog_->Out(), "done A%(2)=20 W%=-7 L%=123456 S$=a b")) << prog_->Out();
}

TEST_P(DebugPrint, VarsInTheMainProgramThroughThePager) {
    ASSERT_NO_FATAL_FAILURE(Start());
    // 28 lines: the terminal of 25 lines asks after 23.
    const std::string first =
        "\rGlobal variables\r"
        "\tCOMMON c%=7\r"
        "\tCOMMON cd=2.5\r"
        "\tPUBLIC d=1.25\r"
        "\tPUBLIC l%=-70000\r"
        "\tPUBLIC ENUM color e=3\r"
        "\tPUBLIC w%=-5\r"
        "\tPUBLIC s$=\"hello\"\r"
        "\tPUBLIC long$=\"" + std::string(50, 'z') + "...\"\r"
        "\tPUBLIC bytes$=\"a\x01" "b\x7f" "c\"\r"
        "\tPUBLIC STRUCTURE point r\r"
        "\t\tPUBLIC r.x%=11\r"
        "\t\tLOCAL r.name$=\"pt\"\r"
        "\tPUBLIC a%(3)=<array>\r"
        "\tPUBLIC h%(3)=<array>\r"
        "\tPUBLIC da(2)=<array>\r"
        "\tPUBLIC ENUM color ea(1)=<array>\r"
        "\tPUBLIC as$(3)=<array>\r"
        "\tPUBLIC m%(1,2)=<array>\r"
        "\tPUBLIC big%(39)=<array>\r"
        "\tPUBLIC STRUCTURE pt pts(2)=<array>\r"
        "\tPUBLIC STRUCTURE cell grid(2,2)=<array>\r"
        "\tPUBLIC CLASS widget obj\r"
        "continue or quit [C,q] ? ";
    client_->Send("vars");
    EXPECT_EQ(client_->ReadUntil("? "), first);
    // The main program's LOCAL variables come last; the hidden one never.
    EXPECT_EQ(client_->Command("c"), "\r"
                                     "\t\tPUBLIC STATIC obj.n%=4\r"
                                     "\tPUBLIC bb$=\"bee\"\r"
                                     "\tPUBLIC qVariable 'q' can't be displayed.\r\r"
                                     "\tLOCAL ml%=9\r" +
                                         std::string(kPrompt));
    Expect({
        {"vars b*?", "Global variables\r\tPUBLIC bytes$=\"a\x01" "b\x7f" "c\"\r\tPUBLIC big%(39)=<array>\r\tPUBLIC bb$=\"bee\"\r"},
        {"vars M*", "Global variables\r\tPUBLIC m%(1,2)=<array>\r\tLOCAL ml%=9\r"},
        {"vars _*", "Global variables\r"},
        {"vars a b", "Unexpected argument.\r"},
    });
    // q at the pager ends the listing.
    client_->Send("v");
    client_->ReadUntil("? ");
    EXPECT_EQ(client_->Command("q"), "\r" + std::string(kPrompt));
    Finish();
}

TEST_P(DebugPrint, BacktraceAndVarsInAProcedure) {
    ASSERT_NO_FATAL_FAILURE(Start());
    Expect({
        {"backtrace", ""},
        {"ba now", "Unexpected argument.\r"},
        {"break 15", "Breakpoint 1 at file t_dbg.b, line position 15\r"},
    });
    EXPECT_EQ(client_->Command("c"), "\rBreak in t_dbg.b:WORK at line INNER::15\r15:>INNER: SH% = SH% + 1\r" +
                                         std::string(kPrompt));
    // From the top: the GOSUB inside the CALL inside the ON ERROR handler; the CALL's AUTO
    // parameters, a long string cut to 13 characters, the hidden one left out.
    Expect({
        {"backtrace",
         "#2: GOSUB INNER: from t_dbg.b:12\r"
         "#1: CALL WORK(p%=5,q$=\"abcdefghijklm...\",t$=\"sixteen chars ok\",pa%(3)=<array>, STRUCTURE POINT "
         "pr=<structure>, ENUM COLOR pe=2) from t_dbg.b:9\r"
         "#0: ON ERROR GOTO HANDLER: from t_dbg.b:6\r"},
        // Outside main, the globals leave out main's LOCAL ones; the procedure's variables follow
        // by scope: AUTO, SHARED, LOCAL, STATIC.
        {"vars p*", "Global variables\r\tPUBLIC STRUCTURE pt pts(2)=<array>\r"
                    "Function variables\r\tAUTO p%=5\r\tAUTO pa%(3)=<array>\r\tAUTO STRUCTURE point pr\r"
                    "\t\tPUBLIC pr.x%=1\r\tAUTO ENUM color pe=2\r"},
        {"vars l*", "Global variables\r\tPUBLIC l%=-70000\r\tPUBLIC long$=\"" + std::string(50, 'z') + "...\"\r"
                     "Function variables\r\tLOCAL lc=0.5\r"},
        {"vars s*", "Global variables\r\tPUBLIC s$=\"hello\"\rFunction variables\r\tSHARED sh%=0\r\tSTATIC st$=\"kept\"\r"},
        {"print p%", "p% = 5\r"},
        {"print pr", "pr = {\r\tpr.x% = 1\r}\r"},
        {"print ml%", "ml% = 9\r"},
    });
    EXPECT_EQ(client_->Command("step"), "\r16:>  RETURN\r" + std::string(kPrompt));
    Expect({{"print sh%", "sh% = 1\r"}});
    // Back in the procedure after RETURN: one frame less.
    EXPECT_EQ(client_->Command("step"), "\r13:>  PRINT \"back\"\r" + std::string(kPrompt));
    Expect({{"bt", "Unknown command 'bt'.\r"},
            {"ba",
             "#1: CALL WORK(p%=5,q$=\"abcdefghijklm...\",t$=\"sixteen chars ok\",pa%(3)=<array>, STRUCTURE POINT "
             "pr=<structure>, ENUM COLOR pe=2) from t_dbg.b:9\r"
             "#0: ON ERROR GOTO HANDLER: from t_dbg.b:6\r"},
            {"delete", ""}});
    Finish();
}

TEST_P(DebugPrint, StopShowsItsVariables) {
    ASSERT_NO_FATAL_FAILURE(Start({"STOP"}));
    EXPECT_EQ(client_->Command("c"), "\rStopped in t_dbg.b:main at line 0:7\r7:>STOP A%(2), NOSUCH\r"
                                     "a%(2) = 20\rVariable 'nosuch' not found.\r" +
                                         std::string(kPrompt));
    Expect({{"print", "a%(2) = 20\r"}});
    Finish();
}

TEST_P(DebugPrint, NoGlobalsAndNoFrames) {
    ASSERT_NO_FATAL_FAILURE(Start({"EMPTY"}));
    Expect({
        {"vars", "Global variables\r"},
        {"vars x*", "Global variables\r"},
        {"backtrace", ""},
        {"print d", "Variable 'd' not found.\r"},
    });
    Finish();
}

TEST_P(DebugPrint, ListAndLn) {
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(first_, "4:>ON ERROR GOTO HANDLER\r" + std::string(kPrompt));
    Expect({
        // Stopped at line 4: from line 1 (4 less 5, at least 1), ten lines.
        {"list", listed(1, 10)},
        // An empty line goes on with the listing.
        {"  ", listed(11, 20)},
        {"list 20 5", listed(20, 24)},
        {"ln", listed(25, 29)},
        {"  ", listed(30, 34)},
        {"ln", listed(35, 39)},
        {"list abc", "Invalid line position.\r"},
        {"list 1 abc", "Invalid line count.\r"},
        {"list 0 0", listed(1, 1)},
        {"ln", listed(2, 2)},
        {"list -3 -1", listed(1, 1)},
        {"list 1 2 3", "Unexpected argument.\r"},
        {"ln 3", "Unexpected argument.\r"},
        // A line longer than the 1024-byte buffer is listed as several.
        {"list 42 3", "42: " + kLongLine.substr(0, 1023) + "\r43: " + kLongLine.substr(1023, 1023) + "\r44: " +
                          kLongLine.substr(2046) + "\r"},
        {"ln", "45: REM last\r"},
        {"ln", ""},
        {"list 41 1", "41: REM caf\xc3\xa9\r"},
    });
    // Under the UTF-8 source set the listing shows the system's byte for the e acute.
    CBString converted = ovrin::t_strutf82ovrin(reinterpret_cast<const unsigned char*>("\xc3\xa9"));
    ASSERT_EQ(converted.length(), 1);
    std::string eAcute(converted.c_str());
    EXPECT_NE(eAcute, "\xc3");
    Expect({
        {"so u", "Source code character set is UTF8\r"},
        {"list 41 1", "41: REM caf" + eAcute + "\r"},
        {"source", "Source code character set is Ovrin\r"},
        {"list 41 1", "41: REM caf\xc3\xa9\r"},
        {"source UTF", "Source code character set is UTF8\r"},
        {"source X", "Source code character set is Ovrin\r"},
        {"source ovr", "Source code character set is Ovrin\r"},
        {"source q", "Unknown character set\r"},
        {"source u x", "Unexpected argument.\r"},
        {"se", "Unknown command 'se'.\r"},
    });
    // "s" is step.
    EXPECT_EQ(client_->Command("s"), "\r5:>A%(2) = 20\r" + std::string(kPrompt));
    Finish();
}

TEST_P(DebugPrint, ASourceThatIsMissing) {
    ASSERT_NO_FATAL_FAILURE(Start({}, 0, "t_dbg.b"));
    EXPECT_EQ(first_, "File 't_dbg.b' not found\r" + std::string(kPrompt));
    Expect({{"list", "File 't_dbg.b' not found\r"}, {"ln", "File 't_dbg.b' not found\r"}});
    Finish();
}

TEST_P(DebugPrint, ThePagerAsksAfterEachPageLessOne) {
    ASSERT_NO_FATAL_FAILURE(Start());
    // 42 lines: the header, 40 elements, the end; the question after 23.
    std::string page1 = "\rbig%(39) = {\r";
    for (int i = 0; i <= 21; ++i) page1 += "\t(" + std::to_string(i) + ") = " + std::to_string(i) + "\r";
    std::string page2 = "\r";
    for (int i = 22; i <= 39; ++i) page2 += "\t(" + std::to_string(i) + ") = " + std::to_string(i) + "\r";
    page2 += "}\r";
    client_->Send("print big%");
    EXPECT_EQ(client_->ReadUntil("? "), page1 + "continue or quit [C,q] ? ");
    // Anything but c, an empty answer or q asks again.
    client_->Send("x");
    EXPECT_EQ(client_->ReadUntil("? "), "\rcontinue or quit [C,q] ? ");
    EXPECT_EQ(client_->Command("C"), page2 + kPrompt);
    // Each print counts from 0 again; an empty answer goes on, q stops.
    client_->Send("print big%");
    EXPECT_EQ(client_->ReadUntil("? "), page1 + "continue or quit [C,q] ? ");
    EXPECT_EQ(client_->Command(" "), page2 + kPrompt);
    client_->Send("print big%");
    EXPECT_EQ(client_->ReadUntil("? "), page1 + "continue or quit [C,q] ? ");
    EXPECT_EQ(client_->Command("Q"), "\r" + std::string(kPrompt));
    Finish();
}

// On a terminal of 25 lines the local dialogue asks after 23 printed lines, and q stops the
// output there.
TEST_P(DebugPrint, ThePagerOnATerminal) {
    ovtest::Tmux tmux;
    ASSERT_TRUE(tmux.Start("env TERM=xterm-256color LC_ALL=C.UTF-8 KIT_DBG_SOURCE=" + std::string(kDebugSource) + " " +
                           ovtest::ShellQuote(kit::ProgramPath("dbgvars1", build())) + "; echo EXIT=$?"));
    ASSERT_TRUE(tmux.WaitForScreen("(ovdebug)")) << tmux.Capture();
    tmux.SendKeys("print big%\r");
    ASSERT_TRUE(tmux.WaitForScreen("(22) = 22\ncontinue or quit [C,q] ?")) << tmux.Capture();
    EXPECT_FALSE(Has(tmux.Capture(), "(23) = 23")) << tmux.Capture();
    // The answer is a field of one character ended by Enter (shown in the console's letter
    // case).
    tmux.SendKeys("q\r");
    ASSERT_TRUE(tmux.WaitForScreen("(22) = 22\ncontinue or quit [C,q] ? Q\n(ovdebug)")) << tmux.Capture();
    EXPECT_FALSE(Has(tmux.Capture(), "(23) = 23")) << tmux.Capture();
    tmux.SendKeys("print big%\r");
    ASSERT_TRUE(tmux.WaitForScreen("continue or quit [C,q] ?")) << tmux.Capture();
    tmux.SendKeys("c\r");
    ASSERT_TRUE(tmux.WaitForScreen("(40) = 40\n}\n(ovdebug)")) << tmux.Capture();
    tmux.SendKeys("c\r");
    ASSERT_TRUE(tmux.WaitForScreen("EXIT=0")) << tmux.Capture();
}
