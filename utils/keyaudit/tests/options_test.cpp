// keyaudit's option words and their combinations, the help and version options, and the
// privilege level it asks for.
#include "utils/keyaudit/tests/audit.h"

// The option words and their combinations; each refusal ends with 12.
TEST_F(Keyaudit, OptionsAndTheirMessages) {
    Make(base);
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;
    };
    const std::string sound = "0:" + base + " is not damaged\n";
    // A keyword may be cut to four letters here (keyl, recl), while key and re are refused;
    // capitals and parentheses, standing alone or glued to a word as in (trace), change nothing.
    // Both lengths must be given together, and files excludes them as well as save, in either
    // order.
    const std::vector<Case> cases = {
        {{"keyl", "10", "recl", "100"}, 0, sound},
        {{"KEYLEN", "10", "(", "RECLEN", "100", ")"}, 0, sound},
        {{"key", "10"}, 12, "Invalid option key\n"},
        {{"re"}, 12, "Invalid option re\n"},
        {{"keylen", "10"}, 12, "reclen or keylen can't be zero\n"},
        {{"recl", "100"}, 12, "reclen or keylen can't be zero\n"},
        {{"keyl", "10", "recl", "100", "files"}, 12, "Options file, rlen and klen are not compatible\n"},
        {{"save", "x", "files"}, 12, "Options files and save are not compatible\n"},
        {{"files", "save", "x"}, 12, "Options files and save are not compatible\n"},
        {{"save"}, 12, "Save file name missing\n"},
        {{"log"}, 12, "Log file name missing\n"},
        {{"verify"}, 12, "Invalid option \n"},
        {{"ver", "records"}, 12, "Invalid option records\n"},
        {{"--help"}, 12, "Invalid option --help\n"},
        {{"(trace)"}, 0, sound},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // The file name goes in front of the options, so even --help stands second here and is
        // refused as an option.
        args.insert(args.begin(), base);
        std::string shown;
        for (const auto& s : args) shown += "[" + s + "]";
        Audit a = RunAudit(args);
        EXPECT_EQ(a.code, c.code) << shown << "\n" << a.out;
        // The whole output is compared, so an extra line fails the case even when the code is
        // right.
        EXPECT_EQ(a.out, c.out) << shown;
    }
    Audit a = RunAudit({"--VERSION", "repair"});
    EXPECT_EQ(a.code, 0);
    // rfind with position 0 matches only at the start, so the text after the version is left open.
    EXPECT_EQ(a.out.rfind("keyaudit 26.04.02", 0), 0u) << a.out;
    a = RunAudit({"-H"});
    EXPECT_EQ(RowmendLog(), "help [keyaudit]\n");
}

// Privilege level 4 is refused before any option is looked at.
TEST_F(Keyaudit, PrivilegeLevelBelowFiveEndsWith253) {
    Make(base);
    Account(4);
    // The word nonsense would end with 12 if options were read first; 253 without that message
    // shows the order.
    Audit a = RunAudit({base, "nonsense"});
    EXPECT_EQ(a.code, 253) << a.out;
    EXPECT_EQ(a.out.find("Invalid option"), std::string::npos) << a.out;
    Account(5);
    EXPECT_EQ(RunAudit({base}).code, 0);
}
