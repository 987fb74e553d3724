// Blocks and flow control, each case a small script whose command log shows the lines that ran
// and in which order.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "exec/tests/run.h"

using extest::ErrorReport;
using extest::Work;

namespace {

// Runs small scripts through the interpreter and compares the exit code, the log left by the LOG
// command and, for script errors, the reported message and line. Most tests are tables handed to
// runCases, which gives each script its own Work. The tests on long lines, deep nesting and pipes
// build their scripts in code and drive Work themselves. The exit code tells the kinds of error
// apart: 255 for syntax, 3 for a word with no open block to match, 4 for a missing label.
struct Case {
    const char* name;
    std::string script;
    std::string log;
    int code = 0;
    std::string message = "";
    int line = 0;
};

void runCases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        // A new Work for each case keeps one script's log out of the next comparison.
        Work w("blocks");
        auto r = w.RunScript(c.script);
        EXPECT_FALSE(r.signaled()) << c.name;
        EXPECT_EQ(r.code(), c.code) << c.name << "\n" << r.out;
        EXPECT_EQ(w.Log(), c.log) << c.name;
        // The report is checked only where a case names a message; without one, the exit code and
        // the log must show the result alone.
        if (!c.message.empty()) {
            EXPECT_NE(r.out.find(ErrorReport(c.message, "s.ex", c.line)), std::string::npos) << c.name << "\n" << r.out;
        }
    }
}

}  // namespace

// Once a branch has run, the others are passed over even if true: with &X = 2 the later &X > 1
// logs nothing. Skipping has to count nested &IFs, or an inner &ENDIF would end the outer block. A
// one-line &IF counts too while skipped: in its case the first &ENDIF pairs with it, so LOG B is
// skipped as well. Reaching the end of the script with a block open is no error.
TEST(If, Branches) {
    runCases({
        {"true with else", "&IF 1\nLOG A\n&ELSE\nLOG B\n&ENDIF\nLOG C\n", "log [A]\nlog [C]\n"},
        {"false with else", "&IF 0\nLOG A\n&ELSE\nLOG B\n&IFEND\nLOG C\n", "log [B]\nlog [C]\n"},
        {"first true elseif", "&X = 2\n&IF &X = 1\nLOG A\n&ELSEIF &X = 2\nLOG B\n&ELSEIF &X > 1\nLOG C\n&ELSE\nLOG D\n&ENDIF\nLOG E\n",
         "log [B]\nlog [E]\n"},
        {"else after elseifs", "&IF 0\nLOG A\n&ELSEIF 0\nLOG B\n&ELSE\nLOG C\n&ENDIF\n", "log [C]\n"},
        {"elseif to endif", "&IF 0\nLOG A\n&ELSEIF 0\nLOG B\n&IFEND\nLOG C\n", "log [C]\n"},
        {"nested in skipped part", "&IF 0\n&IF 1\nLOG A\n&ENDIF\nLOG B\n&ELSE\nLOG C\n&IFEND\n", "log [C]\n"},
        {"nested in taken part", "&IF 1\n&IF 0\nLOG A\n&ELSE\nLOG B\n&ENDIF\nLOG C\n&ELSE\n&IF 1\nLOG D\n&ENDIF\n&ENDIF\nLOG E\n",
         "log [B]\nlog [C]\nlog [E]\n"},
        {"strings", "&IF \"\"\nLOG A\n&ENDIF\n&IF \"x\"\nLOG B\n&ENDIF\n", "log [B]\n"},
        {"one-line goto taken", "&X = 1\n&IF &X = 1 &GOTO DONE\nLOG A\nDONE:\nLOG B\n", "log [B]\n"},
        {"one-line goto not taken", "&X = 2\n&IF &X = 1 &GOTO DONE\nLOG A\nDONE:\nLOG B\n", "log [A]\nlog [B]\n"},
        {"one-line assignment", "&IF 1 &Y = 5\n&IF 0 &Y = 6\nLOG &Y\n", "log [5]\n"},
        {"one-line if skipped as a block", "&IF 0\n&IF 1 &GOTO X\nLOG A\n&ENDIF\nLOG B\n&ENDIF\nLOG C\n", "log [C]\n"},
        {"script ends inside", "&IF 1\nLOG A\n", "log [A]\n"},
        {"script ends in skipped part", "&IF 0\nLOG A\n", ""},
    });
}

// After a condition only a statement or an assignment may follow, so a plain command such as LOG
// is a syntax error. The cases from "else" on use a word whose block was never opened, and each
// message names the openers that word accepts.
TEST(If, Errors) {
    runCases({
        {"alone", "&IF\n", "", 255, "Syntax error", 1},
        {"command word", "&IF 1 LOG\n", "", 255, "Syntax error", 1},
        {"unset variable", "&IF &NOPE\nLOG A\n&ENDIF\n", "", 255, "Syntax error", 1},
        {"elseif alone", "&IF 0\n&ELSEIF\n&ENDIF\n", "", 255, "Syntax error", 2},
        {"elseif one-line", "&X = 1\n&IF 0\n&ELSEIF &X = 1 &GOTO L\n&ENDIF\nL:\n", "", 255, "Syntax error", 3},
        {"condition with a group", "&IF (1)\n&ENDIF\n", "", 1,
         "Expression not allowed in &IF, &ELSEIF, &UNTIL, &WHILE", 1},
        {"else", "LOG A\n&ELSE\n", "log [A]\n", 3, "No pending &IF or &ELSEIF", 2},
        {"elseif", "&ELSEIF 1\n", "", 3, "No pending &IF or &ELSEIF", 1},
        {"endif", "&ENDIF\n", "", 3, "No pending &IF, &ELSEIF or &ELSE", 1},
        {"wend", "&WEND\n", "", 3, "No pending &WHILE", 1},
        {"loop", "&LOOP\n", "", 3, "No pending &UNTIL", 1},
        {"next", "&NEXT\n", "", 3, "No pending &FOR", 1},
        {"break", "&BREAK\n", "", 3, "No pending &FOR, &UNTIL or &WHILE", 1},
        {"continue", "&CONTINUE\n", "", 3, "No pending &FOR, &UNTIL or &WHILE", 1},
    });
}

TEST(Loops, WhileAndUntil) {
    runCases({
        {"three passes", "&I = 0\n&WHILE &I < 3\nLOG &I\n&I = &I + 1\n&WEND\nLOG END\n",
         "log [0]\nlog [1]\nlog [2]\nlog [END]\n"},
        {"empty string", "&WHILE \"\"\nLOG A\n&WEND\nLOG B\n", "log [B]\n"},
        {"non-empty string", "&I = 0\n&WHILE \"x\"\nLOG &I\n&I = &I + 1\n&IF &I = 2 &GOTO OUT\n&WEND\nOUT:\n",
         "log [0]\nlog [1]\n"},
        {"until", "&I = 0\n&UNTIL &I = 3\nLOG &I\n&I = &I + 1\n&LOOP\nLOG END\n",
         "log [0]\nlog [1]\nlog [2]\nlog [END]\n"},
        {"until already true", "&I = 3\n&UNTIL &I = 3\nLOG &I\n&LOOP\nLOG END\n", "log [END]\n"},
        {"break", "&I = 0\n&WHILE 1\n&I = &I + 1\nLOG &I\n&BREAK\nLOG NO\n&WEND\nLOG END\n", "log [1]\nlog [END]\n"},
        {"continue", "&I = 0\n&WHILE &I < 2\n&I = &I + 1\n&CONTINUE\nLOG NO\n&WEND\nLOG &I\n", "log [2]\n"},
        {"nested loops", "&I = 0\n&WHILE &I < 2\n&J = 0\n&UNTIL &J = 2\nLOG &I &J\n&J = &J + 1\n&LOOP\n&I = &I + 1\n&WEND\n",
         "log [0] [0]\nlog [0] [1]\nlog [1] [0]\nlog [1] [1]\n"},
        {"false outer stops at inner wend", "&WHILE 0\n&WHILE 1\nLOG A\n&WEND\nLOG B\n&WEND\n", "log [B]\n", 3,
         "No pending &WHILE", 6},
        {"break inside if", "&WHILE 1\n&IF 1\n&BREAK\n&ENDIF\n&WEND\n", "", 3, "No pending &FOR, &UNTIL or &WHILE", 3},
        {"ends inside body", "&WHILE 1\nLOG A\n", "log [A]\n"},
        {"unset condition", "&WHILE &NOPE\n&WEND\n", "", 255, "Syntax error", 1},
    });
}

// The limit is tested at &NEXT, after the body, so 5, 1 still runs once and leaves 6. &NEXT steps
// the variable's current value: 1 plus 4 in the body is 5, stepped to 6, then 10 and 11, which
// ends the loop. With limit 32767 the step past it must not wrap to -32768, or the loop would go
// on. &BREAK leaves the variable unstepped, while &CONTINUE steps it.
TEST(Loops, For) {
    runCases({
        {"once when start passes limit", "&FOR &I = 5, 1\nLOG &I\n&NEXT\nLOG &I\n", "log [5]\nlog [6]\n"},
        {"three passes", "&FOR &I = 1, 3\nLOG &I\n&NEXT\nLOG &I\n", "log [1]\nlog [2]\nlog [3]\nlog [4]\n"},
        {"assignment in body counts", "&FOR &I = 1, 10\nLOG &I\n&I = &I + 4\n&NEXT\nLOG &I\n", "log [1]\nlog [6]\nlog [11]\n"},
        {"signed compare", "&FOR &I = -2, 0\nLOG &I\n&NEXT\n", "log [-2]\nlog [-1]\nlog [0]\n"},
        {"limit 32767", "&FOR &I = 32765, 32767\nLOG &I\n&NEXT\nLOG END\n", "log [32765]\nlog [32766]\nlog [32767]\nlog [END]\n"},
        {"goto inside the body", "&FOR &I = 1, 4\n&IF &I = 3 &GOTO SKIP\nLOG &I\nSKIP:\n&NEXT\n", "log [1]\nlog [2]\nlog [4]\n"},
        {"break line", "&FOR &I = 1, 5\nLOG &I\n&BREAK\n&NEXT\nLOG &I\n", "log [1]\nlog [1]\n"},
        {"continue", "&FOR &I = 1, 2\nLOG &I\n&CONTINUE\nLOG NO\n&NEXT\nLOG &I\n", "log [1]\nlog [2]\nlog [3]\n"},
        {"bad variable", "&FOR X = 1, 3\n&NEXT\n", "", 255, "Syntax error", 1},
        {"no equal", "&FOR &I 1, 3\n&NEXT\n", "", 255, "Syntax error", 1},
        {"no comma", "&FOR &I = 1 3\n&NEXT\n", "", 255, "Syntax error", 1},
    });
}

// &GOTO searches from the top of the script, so the first TOP wins; a forward search would find
// the second and log only one pass. &CALL searches forward only and fails on a label above it.
// &RETURN needs the &CALL to be the innermost open block, so an &IF around it, even a one-line
// one, is an error.
TEST(Jumps, GotoCallReturn) {
    runCases({
        {"goto back to first label", "&I = 0\nTOP:\n&I = &I + 1\nLOG &I\n&IF &I < 2 &GOTO TOP\nTOP:\nLOG END\n",
         "log [1]\nlog [2]\nlog [END]\n"},
        {"goto forward", "&GOTO L\nLOG A\nL:\nLOG B\n", "log [B]\n"},
        {"goto label in a variable", "&T = \"L\"\n&GOTO &T\nLOG A\nL:\nLOG B\n", "log [B]\n"},
        {"goto missing", "LOG A\n&GOTO NOPE\n", "log [A]\n", 4, "Line label NOPE not found", 2},
        {"goto without label", "\n&GOTO\n", "", 4, "Line label  not found", 2},
        {"call and return", "&CALL SUB\nLOG BACK\n&GOTO END\nSUB:\nLOG IN\n&RETURN\nEND:\n", "log [IN]\nlog [BACK]\n"},
        {"nested calls", "&CALL A\nLOG BACK1\n&GOTO END\nA:\nLOG A\n&CALL B\nLOG BACK2\n&RETURN\nB:\nLOG B\n&RETURN\nEND:\n",
         "log [A]\nlog [B]\nlog [BACK2]\nlog [BACK1]\n"},
        {"call searches forward only", "L:\nLOG A\n&CALL L\n", "log [A]\n", 4, "Line label L not found", 3},
        {"one-line call", "&IF 1 &CALL SUB\nLOG BACK\n&GOTO END\nSUB:\nLOG IN\n&RETURN\nEND:\n", "log [IN]\nlog [BACK]\n"},
        {"return in if block", "&CALL S\nS:\n&IF 1\n&RETURN\n&ENDIF\n", "", 3, "No pending &CALL", 4},
        {"return on one-line if", "&CALL S\nS:\n&IF 1 &RETURN\n", "", 3, "No pending &CALL", 3},
        {"return alone", "&RETURN\n", "", 3, "No pending &CALL", 1},
    });
}

TEST(Loops, LongLinesInABodyCountAsTwoLines) {
    Work w("longbody");
    const std::string longLine = "LOG " + std::string(1019, 'A') + "LOG B";  // 1023 + "LOG B"
    auto r = w.RunScript("&I = 0\n&WHILE &I < 2\n" + longLine + "\n&I = &I + 1\n&WEND\n1x\n");
    EXPECT_EQ(r.code(), 255);
    const std::string a = "log [" + std::string(1019, 'A') + "]\n";
    EXPECT_EQ(w.Log(), a + "log [B]\n" + a + "log [B]\n");
    EXPECT_NE(r.out.find(ErrorReport("Syntax error", "s.ex", 7)), std::string::npos) << r.out.substr(r.out.size() - 200);
}

TEST(Jumps, DeepCallsWithoutReturn) {
    // &RETURN is never reached, so 99999 calls are still pending when the count gets to 100000.
    // The limit needs its decimal point: a plain 100000 would be cut to 16 bits and become -31072,
    // which the count never meets.
    Work w("deepcall");
    // &I + 1 is a double, so the count passes the 16-bit range.
    auto r = w.RunScript("&I = 0\nA:\n&I = &I + 1\n&IF &I = 100000.0 &GOTO DONE\n&CALL B\nB:\n&GOTO A\nDONE:\nLOG &I\n");
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(w.Log(), "log [100000]\n");
}

// Blocks nest as deep as a script takes them, and a &GOTO out of a block leaves it open: neither
// may run the interpreter out of its own stack.
TEST(Jumps, GotoOutOfABlockAMillionTimes) {
    Work w("gotoloop");
    // The &GOTO leaves the &IF block before its &ENDIF 999999 times; only the last pass, where the
    // condition is false, goes on to &TYPE.
    auto r = w.RunScript("&I = 0\nTOP:\n&I = &I + 1\n&IF &I < 1000000.0\n&GOTO TOP\n&ENDIF\n&TYPE done &I\n");
    EXPECT_FALSE(r.signaled()) << r.status;
    EXPECT_EQ(r.code(), 0);
    EXPECT_NE(r.out.find("done 1000000"), std::string::npos) << r.out.substr(0, 200);
}

TEST(Loops, DeepNesting) {
    const int depth = 40000;
    struct Case {
        const char* name;
        std::string open, close;
    };
    // The closing texts must end each loop after one pass. &WHILE 1 would repeat for good without
    // its &BREAK. The &FOR loops share &J, and setting it to 5 keeps 40000 &NEXT steps from
    // carrying it past the 16-bit range.
    const Case cases[] = {
        {"&IF", "&IF 1\n", "&ENDIF\n"},
        {"&ELSE", "&IF 0\n&ELSE\n", "&ENDIF\n"},
        {"&WHILE", "&WHILE 1\n", "&BREAK\n&WEND\n"},
        {"&FOR", "&FOR &J = 1, 1\n", "&J = 5\n&NEXT\n"},
        {"skipped &IF", "&IF 0\n", "&ENDIF\n"},
    };
    for (const auto& c : cases) {
        Work w("deepnest");
        std::string script = "&I = 0\n";
        for (int i = 0; i < depth; ++i) script += c.open;
        script += "LOG inner\n";
        for (int i = 0; i < depth; ++i) script += c.close;
        script += "LOG after\n";
        auto r = w.RunScript(script);
        EXPECT_FALSE(r.signaled()) << c.name;
        EXPECT_EQ(r.code(), 0) << c.name << r.out.substr(0, 300);
        // In the skipped case the first &IF 0 passes over everything up to its own &ENDIF, the
        // last of the 40000, so LOG inner does not run.
        EXPECT_EQ(w.Log(), std::string(c.name) == "skipped &IF" ? "log [after]\n" : "log [inner]\nlog [after]\n")
            << c.name;
    }
}

// A script read from a pipe can go back only as far as its stream still holds: a loop longer
// than that is a script error, never a silent jump past the rest of the loop.
TEST(Loops, LoopFromAPipe) {
    // 100 lines of 63 bytes add 6300 bytes between &WHILE and &WEND, more than the stream still
    // holds when it must go back.
    const std::string comments = [] {
        std::string s;
        for (int i = 0; i < 100; ++i) s += "; " + std::string(60, 'c') + "\n";
        return s;
    }();
    struct Case {
        const char* name;
        std::string body;
        int code;
        const char* log;
    };
    const Case cases[] = {
        {"short body", "", 0, "log [2]\n"},
        {"body over the stream's buffer", comments, 29, ""},
    };
    for (const auto& c : cases) {
        Work w("pipeloop");
        w.Input("&I = 0\n&WHILE &I < 2\n&I = &I + 1\n" + c.body + "&WEND\nLOG &I\n");
        auto r = w.Run({"/dev/stdin"});
        EXPECT_EQ(r.code(), c.code) << c.name << r.out;
        EXPECT_EQ(w.Log(), c.log) << c.name;
        if (c.code) {
            EXPECT_NE(r.out.find(ErrorReport(std::strerror(ESPIPE), "/dev/stdin", 104)), std::string::npos) << r.out;
        }
    }
}
