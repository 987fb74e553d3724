// keyaudit's check: the report line and code of each state, lists of files, names the shell
// would take apart, and a report the real tool never prints.
#include "utils/keyaudit/tests/audit.h"

// The report line and exit code of each state, whatever the default line end of the account.
TEST_F(Keyaudit, CheckReportsEachStateWithItsCode) {
    struct Case {
        const char* name;
        std::function<void(Keyaudit&)> make;
        std::vector<std::string> options;
        int code;
        std::string line;
    };
    const std::string f = base;
    const std::vector<Case> cases = {
        {"sound", [](Keyaudit& t) { t.Make(t.base); }, {}, 0, "0:" + f + " is not damaged"},
        {"index pages overwritten",
         [](Keyaudit& t) {
             t.Make(t.base);
             DestroyIndexPages(t.idx);
         },
         {},
         3,
         "3:" + f + " needs repair, rerun with option repair"},
        {"index header destroyed",
         [](Keyaudit& t) {
             t.Make(t.base);
             Truncate(t.idx, 2000);
         },
         {},
         5,
         "5:" + f + " index is too damaged, add keylen and reclen to command line"},
        {"two live slots under one unique key",
         [](Keyaudit& t) {
             t.Make(t.base);
             t.SharedKey(t.base);
         },
         {},
         2,
         "2:Data file is corrupted, can't repair it"},
        {"a second index", [](Keyaudit& t) { MakeTwoIndexes(t.base, false); }, {}, 4,
         "4:" + f + " is not a OvIsam file but a C-ISAM file"},
    };
    for (const char* opennl : {"", "1"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " b_opennl=" + opennl);
            ovtest::RemoveTree("/tmp/ka");
            ovtest::MakeDirs("/tmp/ka");
            c.make(*this);
            std::map<std::string, std::string> env;
            env[*opennl ? "b_opennl" : "-b_opennl"] = opennl;
            std::vector<std::string> args = {f};
            args.insert(args.end(), c.options.begin(), c.options.end());
            Audit a = RunAudit(args, env);
            EXPECT_EQ(a.code, c.code) << a.out;
            EXPECT_EQ(a.lines, std::vector<std::string>{c.line}) << a.out;
            // With a log file the log holds the same lines.
            args.insert(args.end(), {"log", "audit.log"});
            a = RunAudit(args, env);
            EXPECT_EQ(a.code, c.code) << a.out;
            EXPECT_EQ(a.lines, std::vector<std::string>{c.line}) << a.out;
            EXPECT_EQ(ovtest::ReadFile(kit::kDisk + "audit.log"), c.line + (*opennl ? "\n" : "\r"));
        }
    }
}

// The list: every line a file, the first non-zero code the exit code, a last line without its
// line end read too; with verify, rowmend runs on each file after its check.
TEST_F(Keyaudit, ListOfFilesWithVerify) {
    const std::string a = kFiles + "a", b = kFiles + "b", c = kFiles + "c";
    Make(a);
    Make(b);
    DestroyIndexPages(b + ".idx");
    Make(c);
    SharedKey(c);
    const std::vector<std::string> lines = {"0:" + a + " is not damaged", "3:" + b + " needs repair, rerun with option repair",
                                            "2:Data file is corrupted, can't repair it"};
    // The list is a name of the system's form, here one on the current drive; its lines end as
    // the account's text files do.
    for (const char* end : {"\r", "\n"}) {
        SCOPED_TRACE(*end == '\n' ? "LF" : "CR");
        ::unlink(kRowmendLog.c_str());
        ovtest::WriteFile(kit::kDisk + "list", a + end + b + end + c);
        Audit r = RunAudit({"list", "files", "ver", "data", "logfile", "audit.log"},
                           {{*end == '\n' ? "b_opennl" : "-b_opennl", *end == '\n' ? "1" : ""}});
        EXPECT_EQ(r.code, 3) << r.out;
        EXPECT_EQ(r.lines, lines) << r.out;
        EXPECT_EQ(ovtest::ReadFile(kit::kDisk + "audit.log"), lines[0] + end + lines[1] + end + lines[2] + end);
        EXPECT_EQ(RowmendLog(), "rowmend [\"" + a + ":@\"]\nrowmend [\"" + b + ":@\"]\nrowmend [\"" + c + ":@\"]\n");
    }
}

// Names the shell would take apart reach dcheck and rowmend as one argument each, and run nothing.
TEST_F(Keyaudit, NamesReachTheCommandsWhole) {
    const std::vector<std::string> names = {"it's a;f", "$(touch x)`touch x`", "a\"b", "x;touch x &"};
    std::string list, log;
    // Made under a plain name: the kit program's own arguments would be taken apart as well.
    for (const std::string& n : names) {
        Make(kFiles + "plain");
        for (const char* ext : {".dat", ".idx"})
            ASSERT_EQ(::rename((kFiles + "plain" + ext).c_str(), (kFiles + n + ext).c_str()), 0);
        list += kFiles + n + "\n";
    }
    ovtest::WriteFile(kit::kDisk + "list", list);
    Audit a = RunAudit({"list", "files", "verify", "data"}, {{"b_opennl", "1"}});
    EXPECT_EQ(a.code, 0) << a.out;
    ASSERT_EQ(a.lines.size(), names.size()) << a.out;
    const std::vector<std::string> runs = SplitLines(RowmendLog());
    ASSERT_EQ(runs.size(), names.size()) << RowmendLog();
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(a.lines[i], "0:" + kFiles + names[i] + " is not damaged");
        // A double quote cannot stand inside a double-quoted argument: that name goes over in a
        // list of one line (the real rowmend reads it in the verify tests).
        if (names[i].find('"') == std::string::npos) {
            EXPECT_EQ(runs[i], "rowmend [\"" + kFiles + names[i] + ":@\"]");
        } else {
            EXPECT_EQ(runs[i].rfind("rowmend [keyaudit.verify", 0), 0u) << runs[i];
            const std::string files = "] [files]";
            EXPECT_TRUE(runs[i].size() > files.size() && runs[i].substr(runs[i].size() - files.size()) == files)
                << runs[i];
        }
    }
    // One name on the command line, repaired through a rebuild.
    SharedKey(kFiles + names[0]);
    a = RunAudit({kFiles + names[0], "repair"});
    EXPECT_EQ(a.code, 0) << a.out;
    EXPECT_EQ(a.lines.back(), "0:" + kFiles + names[0] + " index successfuly rebuilded") << a.out;
    EXPECT_EQ(Records(kFiles + names[0]), Rebuilt());
    for (const std::string& dir : {kit::kDisk, kFiles, std::string("/tmp/"), std::string("/")})
        EXPECT_FALSE(ovtest::Exists(dir + "x")) << dir;
}

TEST_F(Keyaudit, MissingDataFileEndsWith253) {
    Audit a = RunAudit({kFiles + "nothing"});
    EXPECT_EQ(a.code, 253) << a.out;
    EXPECT_NE(a.out.find("nothing"), std::string::npos) << a.out;
    EXPECT_EQ(a.out.find("is not damaged"), std::string::npos) << a.out;
}

// A report the real tool never prints: nothing at all.
TEST_F(Keyaudit, EmptyReportNeedsTheLengths) {
    Make(base);
    ovtest::WriteFile(kTools + "dcheck", "#!/bin/sh\nexit 0\n", 0755);
    Audit a = RunAudit({base});
    EXPECT_EQ(a.code, 5) << a.out;
    EXPECT_EQ(a.lines, std::vector<std::string>{"5:" + base + " index is too damaged, add keylen and reclen to command line"});
    a = RunAudit({base, "keyl", "10", "recl", "100"});
    EXPECT_EQ(a.code, 0) << a.out;
    EXPECT_EQ(a.lines, std::vector<std::string>{"0:" + base + " is not damaged"});
}
