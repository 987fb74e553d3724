// The ovql program as a user meets it: fed by files and pipes, and typed at in a terminal.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "ovql/tests/support/schema.h"
#include "ovql/tests/support/system.h"
#include "ovql/tests/support/tablefile.h"
#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"

using ovtest::ShellQuote;

namespace {

const std::string kErr = "/tmp/ovql.err";

// Under the sanitizers, the decimal build's "%D" formats draw a warning from the printf check on
// standard error, which would mix with the shell's own; the programs started here go without it.
const bool kQuietPrintfCheck = [] {
    char const* options = std::getenv("ASAN_OPTIONS");
    std::string all = options && *options ? std::string(options) + ":" : std::string();
    return ::setenv("ASAN_OPTIONS", (all + "check_printf=0").c_str(), 1) == 0;
}();

struct Result {
    int code;
    std::string out;
    std::string err;
};

// Runs ovql on the test account's drive s, or in folder, with the given arguments (each quoted)
// and standard input; prefix may add to the shell line, such as a user change.
Result Ovql(std::vector<std::string> const& args, std::string const& input, std::string const& prefix = "",
            std::string const& folder = ovqltest::kDisk) {
    std::string line = "cd " + folder + " && printf %s " + ShellQuote(input) + " | " + prefix + " " +
                       OVQL_PROGRAM;
    for (auto const& a : args) line += " " + ShellQuote(a);
    line += " 2>" + kErr;
    ovtest::ChildResult r = ovtest::RunProgram({"/bin/bash", "-c", line});
    return {r.code(), r.out, ovtest::ReadFile(kErr)};
}

// The lines of an output, each cut at ", detected in" (which names a source line).
std::vector<std::string> Heads(std::string const& out) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(at, end - at);
        size_t tail = line.find(", detected in ");
        lines.push_back(tail == std::string::npos ? line : line.substr(0, tail));
        at = end + 1;
    }
    return lines;
}

void Write(std::string const& name, std::string const& content, mode_t mode = 0644) {
    ovtest::WriteFile(ovqltest::kDisk + name, content, mode);
}

TEST(Program, CommandLine) {
    Write("ok.sql", "FROB 1;\n");
    Write("other.sql", "ZAP 2;\n");
    std::string enoent = ovrin::t_strerror(ENOENT).c_str();
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;
        std::vector<std::string> out;
    } const cases[] = {
        {{"-x"}, 12, "unknown option -x\n", {}},
        {{"-f"}, 12, "missing file name after -f\n", {}},
        // The file is named, and the line ended.
        {{"-F", "nosuch.sql"}, 12, "nosuch.sql: " + enoent + "\n", {}},
        {{"-f", "ok.sql", "-y"}, 12, "unknown option -y\n", {}},
        // A statement of a file or a pipe that failed: status 1.
        {{"-f", "ok.sql"}, 1, "", {"error 1000, Syntax error FROB", ""}},
        // One file is read: a second is refused, naming both, before any statement runs.
        {{"-F", "ok.sql", "-f", "other.sql"}, 12, "more than one file after -f: other.sql after ok.sql\n", {}},
        {{"-f", "ok.sql", "-f", "ok.sql"}, 12, "more than one file after -f: ok.sql after ok.sql\n", {}},
        // Standard input is an input as a file is: with a file beside it one of the two would
        // go unread.
        {{"-f", "-", "-f", "other.sql"}, 12, "more than one file after -f: other.sql after - (standard input)\n", {}},
        {{"-f", "ok.sql", "-f", "-"}, 12, "more than one file after -f: - (standard input) after ok.sql\n", {}},
        {{"-f", "-", "-F", "-"}, 12, "more than one file after -f: - (standard input) after - (standard input)\n", {}},
        {{"-f", "-"}, 1, "", {"error 1000, Syntax error PIPED", ""}},
        {{}, 1, "", {"error 1000, Syntax error PIPED", ""}},
    };
    for (auto const& c : cases) {
        Result r = Ovql(c.args, "PIPED;\n");
        std::string what = c.args.empty() ? "(none)" : c.args[0] + " ...";
        EXPECT_EQ(r.code, c.code) << what << "\n" << r.err;
        EXPECT_EQ(r.err, c.err) << what;
        EXPECT_EQ(Heads(r.out), c.out) << what << "\n" << r.out;
    }
    EXPECT_EQ(enoent.find('\n'), std::string::npos);
}

// Results that do not reach standard output (a full disk) fail the run, said on standard error
// with the system's text of the error, whether the buffer met the error while statements ran or
// only at the end.
TEST(Program, OutputThatCannotBeWrittenFailsTheRun) {
    std::string many;
    for (int i = 0; i < 5000; ++i) many += "SELECT " + std::to_string(i) + ";\n";
    for (std::string const& input : {std::string("SELECT 1;\n"), many}) {
        std::string line = "cd " + ovqltest::kDisk + " && printf %s " + ShellQuote(input) + " | " + OVQL_PROGRAM +
                           " >/dev/full 2>" + kErr;
        ovtest::ChildResult r = ovtest::RunProgram({"/bin/bash", "-c", line});
        EXPECT_EQ(r.code(), 12) << input.size();
        EXPECT_EQ(ovtest::ReadFile(kErr), "ovql: standard output could not be written: " +
                                              std::string(std::strerror(ENOSPC)) + "\n")
            << input.size();
    }
}

// A write past the file-size limit (ulimit -f) is refused as one past a full disk is: the shell
// says why and ends with the failure's status, not by the signal, and nothing is written.
TEST(Program, AFileSizeLimitIsRefusedAsAFullDiskIs) {
    std::string make = "CREATE DATABASE fz;\nUSE fz;\nCREATE TABLE par (id INT NOT NULL, PRIMARY KEY (id));\n"
                       "CREATE TABLE chl (k INT NOT NULL, pid INT NOT NULL, pad CHAR(240), PRIMARY KEY (k), INDEX ipid (pid),"
                       " CONSTRAINT fk_cp FOREIGN KEY (pid) REFERENCES par (id) ON DELETE CASCADE ON UPDATE CASCADE);\n"
                       "INSERT INTO par (id) VALUES (20), (5);\nINSERT INTO chl (k, pid, pad) VALUES ";
    for (int k = 1; k <= 400; ++k) make += (k > 1 ? "," : "") + std::string("(") + std::to_string(k) + ",20,'pad')";
    make += ";\n";
    ovtest::MakeDirs(ovqltest::kDisk + "ovql");
    Write("make.sql", make);
    Result made = Ovql({"-f", "make.sql"}, "");
    ASSERT_EQ(made.code, 0) << made.out << made.err;
    // The change's plan (about 100 KB) is larger than the limit (60 KiB).
    Write("upd.sql", "USE fz;\nUPDATE par SET id = 12 WHERE id = 20;\n");
    std::string line = "cd " + ovqltest::kDisk + " && (ulimit -f 60; exec " + std::string(OVQL_PROGRAM) +
                       " -f upd.sql </dev/null 2>" + kErr + ")";
    ovtest::ChildResult r = ovtest::RunProgram({"/bin/bash", "-c", line});
    EXPECT_EQ(r.code(), 1) << r.out << ovtest::ReadFile(kErr);
    EXPECT_NE(r.out.find("could not be noted before its first write (a plan file beside"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::strerror(EFBIG)), std::string::npos) << r.out;
    Write("count.sql", "USE fz;\nSELECT COUNT(*) FROM chl WHERE pid = 20;\nSELECT id FROM par;\n");
    Result c = Ovql({"-f", "count.sql"}, "");
    EXPECT_EQ(c.code, 0);
    EXPECT_EQ(Heads(c.out), (std::vector<std::string>{"+--------+", "|COUNT(*)|", "+--------+", "|     400|", "+--------+",
                                                      "+-----------+", "|id         |", "+-----------+",
                                                      "|          5|", "|         20|", "+-----------+"}))
        << c.out;
    DIR* d = ::opendir(ovqltest::kDisk.c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = ::readdir(d)) EXPECT_EQ(std::strstr(e->d_name, ".pln"), nullptr) << e->d_name;
    ::closedir(d);
}

TEST(Program, PipeStopsAtQuit) {
    Result r = Ovql({}, "BOGUS 1;\nquit;\nSELECT 1;\n");
    // The failure before quit; is still told.
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(Heads(r.out), (std::vector<std::string>{"error 1000, Syntax error BOGUS", ""}));
    EXPECT_EQ(r.err, "");
}

TEST(Program, FileStatements) {
    struct Case {
        std::string content;
        std::vector<std::string> out;
        int code = 1;
    } const cases[] = {
        // Lines are joined; COMMIT prints nothing, not being at a terminal.
        {"COMMIT\n any words;\nFROB\n  x;\n", {"error 1000, Syntax error FROB", ""}},
        {"FROB 1; ZAP 2;\n", {"error 1000, Syntax error FROB", "", "error 1000, Syntax error ZAP", ""}},
        {"COMMIT ';FROB;' \"; ZAP\";\nCOMMIT 'it\\';FROB;';\n", {}, 0},
        {"COMMIT;\nSELECT 1", {"error 1000, Syntax error end of query ';' missing in SELECT", ""}},
        // An open quote runs to the end: one statement.
        {"FROB 'open; ZAP;\n", {"error 1000, Syntax error FROB", ""}},
        {"COMMIT 1;\nFROB 'open", {"error 1000, Syntax error end of query ';' missing in FROB", ""}},
        {"DELIMITER //\nFROB a; b//\nFROB;\n",
         {"error 1000, Syntax error FROB", "", "error 1000, Syntax error end of query '//' missing in FROB", ""}},
    };
    for (auto const& c : cases) {
        Write("stmts.sql", c.content);
        Result r = Ovql({"-f", "stmts.sql"}, "");
        EXPECT_EQ(r.code, c.code) << c.content;
        EXPECT_EQ(Heads(r.out), c.out) << c.content << "\n" << r.out;
    }
}

TEST(Program, LongLineWithoutLineEndRuns) {
    Write("long.sql", "COMMIT '" + std::string(10u << 20, 'x') + "'");
    Result r = Ovql({"-f", "long.sql"}, "");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(Heads(r.out),
              (std::vector<std::string>{"error 1000, Syntax error end of query ';' missing in COMMIT", ""}));
}

// A job that runs a load from a file or a pipe tells a failed one from a good one by the status;
// the statements after a failure still run.
TEST(Program, StatusOfARunWhoseStatementFailed) {
    ovqltest::WriteSchema("depot", "base depot\ntable\tt\tdepot_t\nkey\tk\tINTEGER(6)\tNOT NULL\tNULL\tk\n"
                                   "data\ta\tINTEGER(6)\tNULL\tNULL\ta\n");
    ASSERT_TRUE(ovqltest::MakeKeyed("depot_t", 6, 20, {}));
    struct Case {
        std::string statements;
        int code;
        std::vector<std::string> out;
    } const cases[] = {
        {"CREATE DATABASE st;\nUSE st;\nINSERT INTO nosuch VALUES (1);\n", 1, {"error 1002, Unknown table nosuch"}},
        {"USE depot;\nINSERT INTO t (k, a) VALUES (1, 10);\nSELECT a FROM t WHERE k = 1;\n", 0,
         {"+------+", "|a     |", "+------+", "|    10|", "+------+"}},
        // A failure in the middle: the statements after it run, the status tells it.
        {"USE depot;\nINSERT INTO nosuch VALUES (1);\nINSERT INTO t (k, a) VALUES (2, 20);\n"
         "SELECT a FROM t WHERE k = 2;\n",
         1, {"error 1002, Unknown table nosuch", "+------+", "|a     |", "+------+", "|    20|", "+------+"}},
        {"USE nosuch;\nquit;\n", 1, {}},
    };
    for (auto const& c : cases) {
        for (bool file : {true, false}) {
            Write("load.sql", c.statements);
            Result r = file ? Ovql({"-f", "load.sql"}, "") : Ovql({}, c.statements);
            std::string what = (file ? "-f: " : "pipe: ") + c.statements;
            EXPECT_EQ(r.code, c.code) << what << "\n" << r.out << r.err;
            if (!c.out.empty()) {
                EXPECT_EQ(Heads(r.out), c.out) << what << "\n" << r.out;
            }
            std::remove(ovqltest::SchemaPath("st").c_str());
            ASSERT_TRUE(ovqltest::MakeKeyed("depot_t", 6, 20, {}));
        }
    }
}

// Messages that say what they are about: the table file looked for, and where; the database
// whose schema file is missing.
TEST(Program, MessagesNameWhatTheyAreAbout) {
    ovqltest::WriteSchema("depot", "base depot\ntable\tt\tdepot_t\nkey\tk\tINTEGER(6)\tNOT NULL\tNULL\tk\n"
                                   "data\ta\tINTEGER(6)\tNULL\tNULL\ta\n");
    ASSERT_TRUE(ovqltest::MakeKeyed("depot_t", 6, 20, {}));
    ovtest::MakeDirs("/tmp/nodrive");
    std::string const enoent = std::strerror(ENOENT), enodev = std::strerror(ENODEV);
    struct Case {
        std::string folder;
        std::string statements;
        std::vector<std::string> out;
    } const cases[] = {
        // From a folder on no drive the table's file, named without a drive, is not reached.
        {"/tmp/nodrive", "USE depot;\nSELECT a FROM t;\n",
         {"error 1011, file depot_t: " + enodev + " (table files are looked for from the current folder's drive)"}},
        // The same from the drive's folder finds it.
        {ovqltest::kDisk, "USE depot;\nSELECT a FROM t;\n", {}},
        // A new table's file, named without a drive, is not made there either.
        {"/tmp/nodrive", "USE depot;\nCREATE TABLE u (k INTEGER(6) NOT NULL, PRIMARY KEY (k));\n",
         {"error 1011, file u.data: " + enodev + " (table files are looked for from the current folder's drive)"}},
        // The schema file is named where the user finds it.
        {ovqltest::kDisk, "USE nosuch;\n",
         {"error 1011, schema file " + ovqltest::SchemaPath("nosuch") + " of database nosuch: " + enoent}},
    };
    for (auto const& c : cases) {
        Result r = Ovql({}, c.statements, "", c.folder);
        EXPECT_EQ(Heads(r.out), c.out) << c.folder << ": " << c.statements << "\n" << r.out << r.err;
    }
}

// A user who may not enter the account's disks, or its folder of schema files, is told that he
// may not and whose folder it is, by its path: not that a device or a file is missing. SHOW
// DATABASES that cannot read the folder fails, where an empty list would say there is none.
TEST(Program, AFolderTheUserMayNotEnterIsNamedWithWhoseItIs) {
    ovqltest::WriteSchema("depot", "base depot\n\n");
    ASSERT_EQ(ovtest::RunProgram({"chown", "-R", "1001:1001", "/home/ovuser1"}).code(), 0);
    std::string const disk = "/home/ovuser1/disks/s", folder = disk + "/ovql";
    std::string const denied = std::string(std::strerror(EACCES)) + ": user ovuser3 may not enter the folder ";
    std::string const closedDisk = denied + disk + " (owner ovuser1, group ovstaff, mode 0750)";
    std::string const closedFolder = denied + folder + " (owner ovuser1, group ovstaff, mode 0700)";
    struct Case {
        mode_t disk, folder;
        std::string statement, out;
    } const cases[] = {
        {0750, 0755, "SHOW DATABASES;\n", "error 1011, folder " + folder + " of the schema files: " + closedDisk},
        {0750, 0755, "USE depot;\n",
         "error 1011, schema file " + folder + "/depot.schema of database depot: " + closedDisk},
        {0750, 0755, "CREATE DATABASE other;\n",
         "error 1011, folder " + folder + " of the schema files: " + closedDisk},
        {0755, 0700, "SHOW DATABASES;\n", "error 1011, folder " + folder + " of the schema files: " + closedFolder},
        {0755, 0700, "USE depot;\n",
         "error 1011, schema file " + folder + "/depot.schema of database depot: " + closedFolder},
        {0755, 0700, "CREATE DATABASE other;\n",
         "error 1011, schema file " + folder + "/other.schema of database other: " + closedFolder},
    };
    // The folder of the disks lets everyone in; the drive or the schema folder shuts him out.
    struct stat disks {};
    ASSERT_EQ(::stat("/home/ovuser1/disks", &disks), 0);
    ASSERT_EQ(::chmod("/home/ovuser1/disks", 0755), 0);
    for (auto const& c : cases) {
        ASSERT_EQ(::chmod(disk.c_str(), c.disk), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folder), 0);
        Result r = Ovql({}, c.statement, "setpriv --reuid=1003 --regid=1003 --init-groups", "/tmp");
        ::chmod(disk.c_str(), 0755);
        ::chmod(folder.c_str(), 0755);
        EXPECT_EQ(r.code, 1) << c.statement << r.err;
        EXPECT_EQ(Heads(r.out), (std::vector<std::string>{c.out})) << c.statement;
    }
    ::chmod("/home/ovuser1/disks", disks.st_mode & 07777);
    EXPECT_FALSE(ovtest::Exists(folder + "/other.schema"));
}

// A clerk (ovuser2) whose account names ovuser1 as its master reaches the master's drives through
// /home/ovuser2/disks, which his program makes at its start: without b_account, or without a home
// folder to make it in, the missing schema file is told with what is missing; with both, his
// statement reads the master's database.
TEST(Program, AClerkWithoutTheLinkToHisMastersDrivesIsToldWhatIsMissing) {
    ovqltest::WriteSchema("depot", "base depot\n\n");
    ovtest::WriteAccountFile("[system]\nb_uid = 1\n[ovuser1]\nb_uid = 101\n[ovuser2]\nb_master = ovuser1\n");
    ovtest::RemoveTree("/home/ovuser2");
    // The clerk's own environment: none of the test account's settings.
    std::string const clerk = "setpriv --reuid=1002 --regid=1001 --init-groups env -u b_master -u b_uid ";
    std::string const missing = "error 1011, schema file /home/ovuser2/disks/s/ovql/depot.schema of database depot: " +
                                std::string(std::strerror(ENOENT)) + " (there is no /home/ovuser2/disks: ";
    struct Case {
        std::string what, prefix, out;
    } const cases[] = {
        {"no b_account", clerk + "-u b_account HOME=/tmp",
         missing + "b_account is not set, and a program makes the account's drives, or the link to its master's, only "
                   "when b_account names the account)"},
        {"no home folder", clerk + "HOME=/tmp b_account=ovuser2",
         missing + "the account has no home folder /home/ovuser2 for a program to make its drives, or the link to "
                   "its master's, in)"},
    };
    for (auto const& c : cases) {
        Result r = Ovql({}, "USE depot;\n", c.prefix, "/tmp");
        EXPECT_EQ(r.code, 1) << c.what << r.err;
        EXPECT_EQ(Heads(r.out), (std::vector<std::string>{c.out})) << c.what;
    }
    ovtest::MakeDirs("/home/ovuser2", 0700);
    ASSERT_EQ(::chown("/home/ovuser2", 1002, 1001), 0);
    // The master's drives are his group's, as an office's are.
    ASSERT_EQ(ovtest::RunProgram({"chown", "-R", "1001:1001", "/home/ovuser1"}).code(), 0);
    Result r = Ovql({}, "USE depot;\nSHOW TABLES;\n", clerk + "HOME=/tmp b_account=ovuser2", "/tmp");
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    char link[64] = {};
    EXPECT_GT(::readlink("/home/ovuser2/disks", link, sizeof link - 1), 0);
    EXPECT_STREQ(link, "/home/ovuser1/disks");
    ovtest::RemoveTree("/home/ovuser2");
    ovtest::WriteAccountFile("[system]\nb_uid = 1\n[ovuser1]\nb_uid = 101\n");
}

TEST(Program, UnreadableFile) {
    Write("secret.sql", "COMMIT;\n", 0);
    ::chmod((ovqltest::kDisk + "secret.sql").c_str(), 0);
    // The account's disks are ovuser1's, as on a real system.
    ASSERT_EQ(ovtest::RunProgram({"chown", "-R", "1001:1001", "/home/ovuser1"}).code(), 0);
    // As ovuser1, whose account this is, and who may walk to the file but not read it.
    Result r = Ovql({"-f", "secret.sql"}, "", "setpriv --reuid=1001 --regid=1001 --clear-groups");
    EXPECT_EQ(r.code, 12) << r.err;
    EXPECT_EQ(r.err, "secret.sql: " + std::string(ovrin::t_strerror(EACCES).c_str()) + "\n");
}

// Input that opens but cannot be read (a folder, by -f or as standard input) ends the run with
// 12 and a line naming it, as one that cannot be opened does: nothing in it ran.
TEST(Program, InputThatCannotBeRead) {
    ovtest::MakeDirs(ovqltest::kDisk + "d");
    ovtest::MakeDirs("/tmp/nodrive");
    std::string const eisdir = std::strerror(EISDIR);
    struct Case {
        std::string folder;
        std::string arguments;
        std::string err;
    } const cases[] = {
        {ovqltest::kDisk, "-f d", "d: " + eisdir + "\n"},
        {ovqltest::kDisk, "-f ./d", "./d: " + eisdir + "\n"},
        // Two inputs are refused before either is read.
        {ovqltest::kDisk, "-f d -f -", "more than one file after -f: - (standard input) after d\n"},
        {ovqltest::kDisk, "< d", "standard input: " + eisdir + "\n"},
        {ovqltest::kDisk, "-f - < /tmp", "standard input: " + eisdir + "\n"},
        // Outside a drive's folder a missing file is named too.
        {"/tmp/nodrive", "-f nosuch.sql", "nosuch.sql: " + std::string(ovrin::t_strerror(ENODEV).c_str()) + "\n"},
    };
    for (auto const& c : cases) {
        std::string line = "cd " + c.folder + " && " + OVQL_PROGRAM + " " + c.arguments + " 2>" + kErr;
        ovtest::ChildResult r = ovtest::RunProgram({"/bin/bash", "-c", line});
        EXPECT_EQ(r.code(), 12) << c.arguments << "\n" << r.out;
        EXPECT_EQ(ovtest::ReadFile(kErr), c.err) << c.arguments;
        EXPECT_EQ(r.out, "") << c.arguments;
    }
}

// ---------------------------------------------------------------- at a terminal

struct Terminal {
    ovtest::Tmux tmux;
    // Starts ovql in an 80x24 pane; its exit code is shown after it ends. With exec, ovql takes
    // the pane's shell's place, and its process id is in /tmp/ovql.pid.
    explicit Terminal(std::string const& redirect = "", bool exec = false) {
        std::string line = "cd " + ovqltest::kDisk + " && ";
        if (exec) line += "echo $$ > /tmp/ovql.pid && exec " + std::string(OVQL_PROGRAM);
        else line += std::string(OVQL_PROGRAM) + " " + redirect + "; echo \"EXIT=$?\"; sleep 30";
        EXPECT_TRUE(tmux.Start(line, 80, 24));
    }
    bool Shows(std::string const& text) { return tmux.WaitForScreen(text); }
    // Every byte by its code: tmux would read a leading '-' as a flag and a final ';' as the end
    // of its command.
    void Type(std::string const& text) {
        std::vector<std::string> args = {"send-keys", "-t", "t", "-H"};
        char code[4];
        for (unsigned char c : text) {
            std::snprintf(code, sizeof code, "%02x", c);
            args.push_back(code);
        }
        tmux.Run(args);
    }
    void Key(std::string const& key) { tmux.Run({"send-keys", "-t", "t", key}); }
};

TEST(Program, Terminal) {
    Terminal t;
    ASSERT_TRUE(t.Shows("Ovrin Query Language 0.77")) << t.tmux.Capture();
    ASSERT_TRUE(t.Shows("ovql>"));
    t.Type("COMMIT");
    t.Key("Enter");
    ASSERT_TRUE(t.Shows(">>>")) << t.tmux.Capture();
    t.Type(";");
    t.Key("Enter");
    t.Type("ZAP 1;");
    t.Key("Enter");
    ASSERT_TRUE(t.Shows("error 1000, Syntax error ZAP")) << t.tmux.Capture();
    // The last line comes back with Up; Ctrl-A and Ctrl-E move to its ends.
    t.Key("Up");
    t.Key("C-a");
    t.Type("Y");
    t.Key("C-e");
    t.Type("QQ;");
    t.Key("Enter");
    ASSERT_TRUE(t.Shows("error 1000, Syntax error YZAP")) << t.tmux.Capture();
    ASSERT_TRUE(t.Shows("error 1000, Syntax error QQ")) << t.tmux.Capture();
    // A comment line is dropped; the statement after it runs.
    t.Type("-- note");
    t.Key("Enter");
    t.Type("FROB;");
    t.Key("Enter");
    ASSERT_TRUE(t.Shows("error 1000, Syntax error FROB")) << t.tmux.Capture();
    // DELIMITER is complete at its line's end.
    t.Type("DELIMITER //");
    t.Key("Enter");
    t.Type("BLIP//");
    t.Key("Enter");
    ASSERT_TRUE(t.Shows("error 1000, Syntax error BLIP")) << t.tmux.Capture();
    EXPECT_EQ(t.tmux.Capture().find("end of query"), std::string::npos) << t.tmux.Capture();
    // End of input at an empty prompt ends the shell.
    t.Key("C-d");
    ASSERT_TRUE(t.Shows("EXIT=0")) << t.tmux.Capture();
}

// Statements of a file tell their failure by the status also when the shell was started at a
// terminal; the keyboard's own run above ends with 0 after its errors.
TEST(Program, FileFromATerminalTellsItsFailure) {
    Write("bad.sql", "FROB;\n");
    Terminal t("-f bad.sql");
    ASSERT_TRUE(t.Shows("EXIT=1")) << t.tmux.Capture();
    EXPECT_NE(t.tmux.Capture().find("error 1000, Syntax error FROB"), std::string::npos) << t.tmux.Capture();
}

TEST(Program, TerminalInputOutputToFile) {
    Terminal t("> /tmp/ovql.out");
    // The prompt goes where the output goes.
    ASSERT_TRUE(ovtest::WaitForFileText("/tmp/ovql.out", "ovql>")) << t.tmux.Capture();
    t.Type("FROB;");
    t.Key("Enter");
    t.Type("quit;");
    t.Key("Enter");
    ASSERT_TRUE(t.Shows("EXIT=0")) << t.tmux.Capture();
    std::string out = ovtest::ReadFile("/tmp/ovql.out");
    EXPECT_EQ(out.find("Ovrin Query Language"), std::string::npos) << out;
    EXPECT_NE(out.find("error 1000, Syntax error FROB"), std::string::npos) << out;
}

TEST(Program, HangUpEndsTheShell) {
    pid_t pid = 0;
    {
        Terminal t("", true);
        ASSERT_TRUE(t.Shows("ovql>")) << t.tmux.Capture();
        pid = pid_t(std::stol(ovtest::ReadFile("/tmp/ovql.pid")));
        t.tmux.Run({"kill-session", "-t", "t"});
    }
    // Ended means no such process, or one that only waits to be reaped.
    auto ended = [pid] {
        if (::kill(pid, 0) != 0) return true;
        std::string stat = ovtest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
    };
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = ended();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(gone);
}

TEST(Program, WritingStatementsTellTheirCountsAtATerminal) {
    ovqltest::WriteSchema("shop", "base shop\ntable\tt\tttab\nkey\tk\tINTEGER(6)\tNOT NULL\tNULL\tk\n"
                                  "data\ta\tINTEGER(6)\tNULL\tNULL\ta\n");
    ASSERT_TRUE(ovqltest::MakeKeyed("ttab", 6, 20, {}));
    Terminal t;
    ASSERT_TRUE(t.Shows("ovql>")) << t.tmux.Capture();
    for (char const* line : {"USE shop;", "INSERT INTO t (k, a) VALUES (1, 1), (2, 2), (3, 3);",
                             "UPDATE t SET a = 0 WHERE k > 1;", "DELETE FROM t WHERE k = 1;", "REPLACE INTO t (k) VALUES (2);",
                             "DELETE FROM t;", "quit;"}) {
        t.Type(line);
        t.Key("Enter");
    }
    ASSERT_TRUE(t.Shows("EXIT=0")) << t.tmux.Capture();
    std::string screen = t.tmux.Capture();
    size_t at = 0;
    // REPLACE tells nothing: the engine gives it no text.
    for (char const* told : {"DATABASE shop used", "Records: 3 Duplicates: 0 Warnings: 0",
                             "Rows matched: 2 Changed: 2 Warnings: 0", "1 row deleted", "ovql>REPLACE", "2 rows deleted"}) {
        at = screen.find(told, at);
        ASSERT_NE(at, std::string::npos) << told << "\n" << screen;
    }
    EXPECT_EQ(screen.find("error"), std::string::npos) << screen;
}

// ---------------------------------------------------------------- asked to end in a lock wait

// Another process holding flock(LOCK_EX) on a file until the object goes.
class FlockHolder {
public:
    explicit FlockHolder(std::string const& path) {
        int ready[2], done[2];
        if (::pipe(ready) != 0 || ::pipe(done) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(done[1]);
            int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
            char c = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
            if (::write(ready[1], &c, 1) != 1) ::_exit(91);
            while (::read(done[0], &c, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(done[0]);
        done_ = done[1];
        char c = 'f';
        held_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c == 'y';
        ::close(ready[0]);
    }
    ~FlockHolder() { Release(); }
    bool Held() const { return held_; }
    void Release() {
        if (done_ >= 0) ::close(done_);
        done_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int done_ = -1;
    bool held_ = false;
};

// Whether process pid has the file open.
bool HasOpen(pid_t pid, std::string const& path) {
    std::string const dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = ::readdir(d)) {
        char target[4096];
        ssize_t n = ::readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, size_t(n)) == path) found = true;
    }
    ::closedir(d);
    return found;
}

// ovql -f file in the test drive, its standard output and error into files; its pid.
pid_t StartOvql(std::string const& file, std::string const& out, std::string const& err) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (::chdir(ovqltest::kDisk.c_str()) != 0) ::_exit(90);
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = ::open("/dev/null", O_RDONLY);
    if (o < 0 || e < 0 || in < 0 || ::dup2(o, 1) != 1 || ::dup2(e, 2) != 2 || ::dup2(in, 0) != 0) ::_exit(91);
    ::execl(OVQL_PROGRAM, "ovql", "-f", file.c_str(), static_cast<char*>(nullptr));
    ::_exit(92);
}

// The wait status of pid once it ended, within seconds; -1 (after killing it) when it did not.
int EndedWithin(pid_t pid, int seconds) {
    int status = 0;
    for (int i = 0; i < seconds * 20; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

// A SIGTERM while a statement waits for a direct table's access lock, which another process
// holds: the statement ends (its own write stays whole), no statement after it runs, and the
// shell ends with the status of a program ended by SIGTERM after a line that says what was not
// run; it does not wait the lock time-out once for every statement left.
TEST(Program, SigtermInALockWaitEndsTheShellAfterThatStatement) {
    Result made = Ovql({}, "CREATE DATABASE stop; USE stop;\n"
                           "CREATE TABLE t (k INT NOT NULL, a CHAR(8), PRIMARY KEY (k));\n"
                           "INSERT INTO t (k, a) VALUES (1, 'one'), (2, 'two');\n");
    ASSERT_EQ(made.code, 0) << made.out << made.err;
    std::string const lck = ovqltest::kDisk + "t.data.lck";
    ASSERT_TRUE(ovtest::Exists(lck));
    std::string const first = "UPDATE t SET a = 'u1' WHERE k = 1;";
    Write("stop.sql", "USE stop;\n" + first + "\nUPDATE t SET a = 'u2' WHERE k = 2;\nINSERT INTO t (k, a) VALUES (3, 'three');\n");
    {
        FlockHolder member(lck);
        ASSERT_TRUE(member.Held());
        pid_t shell = StartOvql("stop.sql", "/tmp/stop.out", "/tmp/stop.err");
        ASSERT_GT(shell, 0);
        // The access-lock file is open (from the statement's start) and the row written: the
        // statement waits for the lock at the hand-over after its write, which the member's lock
        // keeps going.
        std::string const dir = ovqltest::kDisk + "t.data.dir";
        bool waiting = false;
        for (int i = 0; i < 120 * 100 && !waiting; ++i) {
            waiting = HasOpen(shell, lck) && ovtest::ReadFile(dir).find("u1") != std::string::npos;
            if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(waiting) << ovtest::ReadFile("/tmp/stop.err");
        ASSERT_EQ(::kill(shell, SIGTERM), 0);
        int status = EndedWithin(shell, 120);
        std::string const err = ovtest::ReadFile("/tmp/stop.err");
        ASSERT_NE(status, -1) << "still running\n" << err;
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << err;
        EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << err;
        EXPECT_NE(err.find("ovql: SIGTERM: no statement after \"" + first + "\" run\n"), std::string::npos) << err;
        EXPECT_EQ(err.find("past the lock time-out"), std::string::npos) << err;
    }
    Result rows = Ovql({}, "USE stop; SELECT k, a FROM t;\n");
    EXPECT_NE(rows.out.find("u1"), std::string::npos) << rows.out;
    EXPECT_NE(rows.out.find("two"), std::string::npos) << rows.out;
    EXPECT_EQ(rows.out.find("three"), std::string::npos) << rows.out;
}

// A SIGTERM while a statement waits for a record another process holds: the wait says so once,
// and the line that says what was not done is the only word about the stop, no "interrupted"
// error before it.
TEST(Program, SigtermInARecordWaitSaysOnlyWhatWasNotDone) {
    Result made = Ovql({}, "CREATE DATABASE held; USE held;\n"
                           "CREATE TABLE h (k INT NOT NULL, a CHAR(8), PRIMARY KEY (k));\n"
                           "INSERT INTO h (k, a) VALUES (1, 'one');\n");
    ASSERT_EQ(made.code, 0) << made.out << made.err;
    std::string const data = ovqltest::kDisk + "h.data.dir";
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        int fd = ::open(data.c_str(), O_RDWR | O_CLOEXEC);
        struct flock all {};
        all.l_type = F_WRLCK;
        all.l_whence = SEEK_SET;
        char took = fd >= 0 && ::fcntl(fd, F_SETLK, &all) == 0 ? '1' : '0';
        if (::write(ready[1], &took, 1) != 1) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char took = 0;
    ASSERT_EQ(::read(ready[0], &took, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(took, '1');
    std::string const first = "UPDATE h SET a = 'u1' WHERE k = 1;";
    Write("held.sql", "USE held;\n" + first + "\nINSERT INTO h (k, a) VALUES (3, 'three');\n");
    pid_t shell = StartOvql("held.sql", "/tmp/held.out", "/tmp/held.err");
    ASSERT_GT(shell, 0);
    bool told = false;
    for (int i = 0; i < 120 * 100 && !told; ++i) {
        told = ovtest::Exists("/tmp/held.out") && ovtest::ReadFile("/tmp/held.out").find("locked by") != std::string::npos;
        if (!told) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(told) << ovtest::ReadFile("/tmp/held.err");
    // Some more tries of the wait, each of which once said its line again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_EQ(::kill(shell, SIGTERM), 0);
    int status = EndedWithin(shell, 120);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    std::string const out = ovtest::ReadFile("/tmp/held.out"), err = ovtest::ReadFile("/tmp/held.err");
    ASSERT_NE(status, -1) << "still running\n" << err;
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << err;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << err;
    EXPECT_NE(err.find("ovql: SIGTERM: \"" + first + "\" not done, and no statement after it run\n"), std::string::npos)
        << err;
    EXPECT_EQ(out.find("error 1011"), std::string::npos) << out;
    size_t lines = 0;
    for (size_t at = out.find("locked by"); at != std::string::npos; at = out.find("locked by", at + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << out;
}

}  // namespace
