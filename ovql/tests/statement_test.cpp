/*
 * Feeds statement texts to ovql_query and ovql_real_query and checks what comes before any data is
 * touched: finding the end delimiter, choosing the statement by its first word, and the error left
 * on the handle. Query runs a text, checks that return code, error, message and query object
 * agree, and hands back the code and message head for the test to compare. Each test has a Handle
 * of its own, so a changed delimiter ends with the test. System variables, the recorder's runs and
 * the allocation countdown belong to no handle, so a test that changes them puts them back itself.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ovql/engine.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/recorder/recorder.h"
#include "ovql/tests/support/system.h"

using namespace ovqltest;

namespace {

// The head is a copy because the next statement on the handle overwrites its message.
struct Outcome {
    int code;
    std::string head;
};

// Runs one statement and checks the handle's own consistency on the way, so that the tests need
// compare only the result. A failed statement must leave no query object behind, and a successful
// one must leave one.
Outcome Query(OVQL* h, char const* text) {
    int code = ovql_query(h, text);
    EXPECT_EQ(code, int(h->error));
    // A message cut at the handle's 255 characters has lost its tail.
    bool cut = std::strlen(h->message) == sizeof h->message - 1;
    // Success demands an empty message. Failure demands a tail with a source file and line, unless
    // the message filled the buffer.
    EXPECT_TRUE(code == 0 ? h->message[0] == '\0' : cut || HasTail(h->message)) << h->message;
    EXPECT_EQ(code == 0, h->query != nullptr) << text;
    return {code, Head(h->message)};
}

TEST(Statement, Dispatch) {
    Handle h;
    struct Case {
        char const* text;
        int code;
        char const* head;
    } const cases[] = {
        {"SELECT 1", 1000, "Syntax error end of query ';' missing in SELECT"},
        {"select 1", 1000, "Syntax error end of query ';' missing in select"},
        // Past the end check, the statement's parser has the word: SELECT needs a database.
        {"SELECT 1 ;  \n", 1012, "no active database"},
        {"COMMIT;", 0, ""},
        {"commit any words;", 0, ""},
        {"COMMIT any words; more ; words;", 0, ""},
        {"FROB x;", 1000, "Syntax error FROB"},
        {"   \n\t ", 1000, "Syntax error "},
        {"", 1000, "Syntax error "},
        {nullptr, 1000, "Syntax error null query"},
        {";", 1000, "Syntax error ;"},
        {"'COMMIT';", 1000, "Syntax error 'COMMIT'"},
        {"COMMIT", 1000, "Syntax error end of query ';' missing in COMMIT"},
        {"DELIMITER", 0, ""},
    };
    for (auto const& c : cases) {
        // A null text goes to the engine as it is; only the failure messages below replace it,
        // since a null char pointer must not be streamed.
        Outcome o = Query(h.get(), c.text);
        EXPECT_EQ(o.code, c.code) << (c.text ? c.text : "(null)");
        EXPECT_EQ(o.head, c.head) << (c.text ? c.text : "(null)");
    }
    // A bare DELIMITER succeeds without naming a new one, so the old delimiter must still stand.
    EXPECT_STREQ(h->delimiter, ";");
    // No text above may get as far as a run call, not even the SELECT, which stops for want of a
    // database.
    EXPECT_TRUE(Runs().empty());
}

TEST(Statement, Delimiter) {
    Handle h;
    // Only the upper-case spelling is exempt from the end check: in lower case the text must end
    // with the delimiter in force, still ';' here.
    EXPECT_EQ(Query(h.get(), "delimiter //").head, "Syntax error end of query ';' missing in delimiter");
    EXPECT_STREQ(h->delimiter, ";");
    EXPECT_EQ(Query(h.get(), "DELIMITER //").code, 0);
    EXPECT_STREQ(h->delimiter, "//");
    EXPECT_EQ(Query(h.get(), "COMMIT//").code, 0);
    // With "//" in force a ';' is an ordinary part of the text, and blanks after the delimiter do
    // not hide it.
    EXPECT_EQ(Query(h.get(), "COMMIT x;y//  \n").code, 0);
    EXPECT_EQ(Query(h.get(), "COMMIT;").head, "Syntax error end of query '//' missing in COMMIT");
    EXPECT_EQ(Query(h.get(), "SELECT 1//").head, "no active database");
    // Blanks alone name no delimiter: the call succeeds and "//" stays.
    EXPECT_EQ(Query(h.get(), "DELIMITER   \t").code, 0);
    EXPECT_STREQ(h->delimiter, "//");
    // A lower-case DELIMITER is an ordinary statement: it ends with the delimiter, which it keeps
    // as part of the new one.
    EXPECT_EQ(Query(h.get(), "delimiter $$//").code, 0);
    EXPECT_STREQ(h->delimiter, "$$//");
    // Upper-case DELIMITER needs no end delimiter, so it can lead back from any delimiter, here
    // "$$//".
    EXPECT_EQ(Query(h.get(), "DELIMITER ;").code, 0);
    EXPECT_EQ(Query(h.get(), "COMMIT;").code, 0);

    // Longer than the 255 characters a message can hold, so the delimiter must be kept in full
    // while the message that quotes it is cut.
    std::string big(300, '#');
    EXPECT_EQ(Query(h.get(), ("DELIMITER " + big).c_str()).code, 0);
    EXPECT_EQ(std::string(h->delimiter), big);
    EXPECT_EQ(Query(h.get(), ("COMMIT" + big).c_str()).code, 0);
    EXPECT_EQ(Query(h.get(), ("COMMIT 1 " + big + "\n").c_str()).code, 0);
    Outcome o = Query(h.get(), "COMMIT;");
    EXPECT_EQ(o.code, 1000);
    // The text before the delimiter takes 27 characters, so 27 + 300 overruns the buffer and the
    // closing quote is lost. Only the start can be compared.
    EXPECT_EQ(o.head.rfind("Syntax error end of query '####", 0), 0u) << o.head;
    EXPECT_LE(std::strlen(h->message), 255u);
}

// A statement of one word and the delimiter is looked up without the scanner: it must fare as
// the same statement read by the scanner, which a leading blank sends it to.
TEST(Statement, OneWordStatementsAsAnyOther) {
    Handle h;
    // Whole keywords in several cases, keywords a letter short or a letter over, and made-up words
    // of 16 and 17 letters, so that a lookup comparing only a part or a length would show.
    char const* const words[] = {
        "COMMIT",   "commit",   "CoMmIt",     "COMMI",      "COMMITT",          "C",
        "CREATE",   "DELETE",   "DELIMITER",  "delimiter",  "DELIMITE",         "DELIMITERS",
        "DROP",     "INSERT",   "REPLACE",    "SELECT",     "Select",           "SET",
        "SETX",     "SE",       "SHOW",       "TRUNCATE",   "truncatE",         "TRUNCATED",
        "UPDATE",   "USE",      "use",        "US",         "FROB",             "COMMITCOMMITCOMM",
        "COMMITCOMMITCOMMI",    "DELIMITERDELIMIT",       "DELIMITERDELIMITE",  "X",
    };
    for (char const* delimiter : {";", "//", "$"}) {
        // Works whatever delimiter the previous round left, because upper-case DELIMITER is not
        // checked for an end.
        ASSERT_EQ(Query(h.get(), (std::string("DELIMITER ") + delimiter).c_str()).code, 0);
        for (char const* word : words) {
            std::string text = std::string(word) + delimiter;
            Outcome read = Query(h.get(), (" " + text).c_str());
            // Copied before the second run, which writes its own message into the same buffer.
            std::string message_read = h->message;
            Outcome direct = Query(h.get(), text.c_str());
            EXPECT_EQ(direct.code, read.code) << text;
            EXPECT_EQ(direct.head, read.head) << text;
            // The whole message is compared, tail included, so both ways must report a failure
            // from the same source line.
            EXPECT_EQ(std::string(h->message), message_read) << text;
            // DELIMITER is among the words, and followed directly by the delimiter it must leave
            // the delimiter unchanged.
            EXPECT_STREQ(h->delimiter, delimiter) << text;
            if (direct.code == 0) {
                // The token is the word alone: for "COMMIT//" the length is 6, not 8.
                EXPECT_EQ(h->query->token_length, std::strlen(word)) << text;
            }
        }
    }
    ASSERT_EQ(Query(h.get(), "DELIMITER ;").code, 0);
    EXPECT_TRUE(Runs().empty());
}

// The flags are taken from the system variables anew for each statement. The second COMMIT reuses
// the query object of the first and must still show the changed value.
TEST(Statement, CheckFlagsFollowTheSystemVariables) {
    Handle h;
    ASSERT_EQ(Query(h.get(), "COMMIT;").code, 0);
    EXPECT_EQ(h->query->fk_checks, 1);
    EXPECT_EQ(h->query->unique_checks, 1);
    _ovql_SetSystemVar("@@FOREIGN_KEY_CHECKS", "0");
    ASSERT_EQ(Query(h.get(), "COMMIT;").code, 0);
    EXPECT_EQ(h->query->fk_checks, 0);
    EXPECT_EQ(h->query->unique_checks, 1);
    EXPECT_EQ(h->query->ovql, h.get());
    // The variable is set without a handle and so outlives this one; left at 0 it would change the
    // flags seen by later tests.
    _ovql_SetSystemVar("FOREIGN_KEY_CHECKS", "1");
}

TEST(Statement, RealQueryRunsTheRangeAsWritten) {
    Handle h;
    // A doubled quote, a line break and a ';' inside quotes must all pass as content; only the
    // last ';' ends the statement.
    std::string quoted = "COMMIT 'it''s\n', \"a;b\";";
    EXPECT_EQ(ovql_real_query(h.get(), quoted.data(), quoted.size()), 0);
    // The length decides where the text ends: 7 bytes take in the ';' and leave out "xyz", while 6
    // bytes stop before the ';' and the end is missing.
    EXPECT_EQ(ovql_real_query(h.get(), "COMMIT;xyz", 7), 0);
    EXPECT_EQ(ovql_real_query(h.get(), "COMMIT;xyz", 6), 1000);
    EXPECT_EQ(Head(h->message), "Syntax error end of query ';' missing in COMMIT");

    static char const nul_outside[] = "COMMIT\0;";
    // The array has 9 bytes with its own terminator, so 8 are passed. The NUL at offset 6 lies
    // inside the range and is refused rather than taken as the end.
    EXPECT_EQ(ovql_real_query(h.get(), nul_outside, sizeof nul_outside - 1), 1000);
    EXPECT_EQ(Head(h->message), "Syntax error NUL byte at offset 6");
    EXPECT_EQ(h->query, nullptr);
    EXPECT_EQ(ovql_real_query(h.get(), nullptr, 0), 1000);
    EXPECT_EQ(Head(h->message), "Syntax error null query");
    // Without a handle there is nowhere to put a message, so the return code is all the caller
    // gets.
    EXPECT_EQ(ovql_query(nullptr, "COMMIT;"), OVQL_ERROR_NO_HANDLE);
    EXPECT_EQ(ovql_real_query(nullptr, "COMMIT;", 7), OVQL_ERROR_NO_HANDLE);
}

// What a statement prints and reads with PAUSE on: stdout goes to a file, stdin comes from a pipe.
struct Console {
    // Duplicates of the real descriptors, from which the destructor restores stdout and stdin.
    int saved_out = ::dup(STDOUT_FILENO);
    int saved_in = ::dup(STDIN_FILENO);
    int pipe_fds[2] = {-1, -1};
    std::string path = "/tmp/ovql_pause.out";

    // Redirects both streams for the object's lifetime. The typed bytes are written before anyone
    // reads, so they must fit in the pipe's buffer. The write end is then closed, so that a read
    // past them finds the end of input instead of waiting.
    explicit Console(char const* typed) {
        // Text buffered earlier must reach the real stdout now, or it would land in the file and
        // be counted as the statement's output.
        std::fflush(stdout);
        int out = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        ::dup2(out, STDOUT_FILENO);
        ::close(out);
        EXPECT_EQ(::pipe(pipe_fds), 0);
        EXPECT_EQ(::write(pipe_fds[1], typed, std::strlen(typed)), ssize_t(std::strlen(typed)));
        ::close(pipe_fds[1]);
        ::dup2(pipe_fds[0], STDIN_FILENO);
    }
    // The bytes still unread in the pipe, and what was printed.
    std::string Left() {
        char buffer[64];
        // Consumes what it returns, at most 64 bytes, so a second call would find nothing; end of
        // input or an error gives an empty string.
        ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        return std::string(buffer, n > 0 ? size_t(n) : 0);
    }
    std::string Printed() {
        // The engine's output may still sit in the stdio buffer; without the flush the file would
        // be read too early.
        std::fflush(stdout);
        FILE* f = std::fopen(path.c_str(), "r");
        std::string text;
        for (int c; (c = std::fgetc(f)) != EOF;) text += char(c);
        std::fclose(f);
        return text;
    }
    ~Console() {
        // Must come before stdout is put back, or the remaining buffered text would go to the real
        // stdout.
        std::fflush(stdout);
        ::dup2(saved_out, STDOUT_FILENO);
        ::dup2(saved_in, STDIN_FILENO);
        ::close(saved_out);
        ::close(saved_in);
        ::close(pipe_fds[0]);
    }
};

TEST(Statement, PauseEchoesAndWaitsForOneKey) {
    Handle h;
    h->pause = 1;
    // Declared outside the block so that they are compared after the Console is gone, when a
    // failure is printed on the real stdout again.
    std::string printed, left;
    {
        Console console("xy");
        EXPECT_EQ(ovql_query(h.get(), "COMMIT 1 ;  \n"), 0);
        // A statement that fails in its parser waits too; one that never reached one does not.
        EXPECT_EQ(ovql_query(h.get(), "FROB 1;"), 1000);
        printed = console.Printed();
        left = console.Left();
    }
    // The echo drops the blanks after the delimiter. COMMIT prompts and takes the "x"; FROB is
    // echoed but has no parser to reach, so no prompt follows and "y" stays unread.
    EXPECT_EQ(printed, "ovql>COMMIT 1 ;\nType any key to continue -\novql>FROB 1;\n");
    EXPECT_EQ(left, "y");
}

TEST(Statement, PauseStatementDoesNotWait) {
    Handle h;
    h->pause = 1;
    std::string printed;
    {
        Console console("xy");
        EXPECT_EQ(ovql_query(h.get(), "pause off;"), 0);
        printed = console.Printed();
        EXPECT_EQ(console.Left(), "xy");
    }
    // The statement is echoed because pause was still on when it arrived, but neither typed key is
    // taken.
    EXPECT_EQ(printed, "ovql>pause off;\n");
}

TEST(Statement, OutOfMemoryAtEveryStep) {
    Handle h;
    // After a failed statement the query object is made anew; a long text is copied to the heap.
    std::string const long_text = "COMMIT " + std::string(600, 'x') + ";";
    struct Case {
        std::string text;
        // Which allocation fails, counted from 1 after the countdown is armed. The short text has
        // one to fail, the long one two: the query object, then the copy of the text.
        long step;
    } const cases[] = {{"COMMIT;", 1}, {long_text, 1}, {long_text, 2}};
    for (Case const& c : cases) {
        // The failure drops the query object, so the next statement has to allocate one and step 1
        // falls on it.
        ASSERT_EQ(ovql_query(h.get(), "FROB;"), 1000);
        _ovql_FailAllocAfter(c.step);
        EXPECT_EQ(ovql_query(h.get(), c.text.c_str()), 1001) << c.text.size() << " " << c.step;
        // Disarmed at once, before the checks or the next round allocate anything.
        _ovql_FailAllocAfter(0);
        EXPECT_EQ(Head(h->message), "Out of memory");
        EXPECT_EQ(h->query, nullptr);
    }
    // A statement after one that succeeded uses the same query object, emptied.
    ASSERT_EQ(ovql_query(h.get(), "COMMIT;"), 0);
    OVQL_QUERY* kept = h->query;
    ASSERT_NE(kept, nullptr);
    // A mark left in the object, which the next statement must wipe.
    kept->limit = 7;
    ASSERT_EQ(ovql_query(h.get(), long_text.c_str()), 0);
    EXPECT_EQ(h->query, kept);
    EXPECT_EQ(h->query->limit, 0u);
    EXPECT_EQ(h->query->ovql, h.get());
    // Drops the query object again, so that both DELIMITER runs below start with allocating one.
    ASSERT_EQ(ovql_query(h.get(), "FROB;"), 1000);

    _ovql_FailAllocAfter(1);
    EXPECT_EQ(ovql_query(h.get(), "DELIMITER //"), 1001);
    _ovql_FailAllocAfter(0);
    // The new delimiter may replace the old only once every allocation has succeeded; a failure at
    // either step leaves ';' in force.
    EXPECT_STREQ(h->delimiter, ";");
    _ovql_FailAllocAfter(2);
    EXPECT_EQ(ovql_query(h.get(), "DELIMITER //"), 1001);
    _ovql_FailAllocAfter(0);
    EXPECT_STREQ(h->delimiter, ";");
}

// A statement of one word and the delimiter is looked up without the scanner: it must give what
// the scanner's way gives, for every delimiter.
TEST(Statement, OneWordStatements) {
    Handle h;
    // Some cases turn on where the word ends. With "x" as delimiter "COMMITx" is one unknown word,
    // while "COMMIT x" ends properly. With "//", "COMMIT///" ends in the last two slashes and the
    // first is just more text after COMMIT.
    struct Case {
        char const* delimiter;
        char const* text;
        int code;
        char const* head;
    } const cases[] = {
        {";", "COMMIT;", 0, ""},
        {";", "cOmMiT;", 0, ""},
        {";", "COMMIT;;", 0, ""},
        {";", "COMMIT ;", 0, ""},
        {";", "COMMIT;\n", 0, ""},
        {";", "COMMITTED;", 1000, "Syntax error COMMITTED"},
        {";", "COMMI;", 1000, "Syntax error COMMI"},
        {";", "C;", 1000, "Syntax error C"},
        {";", "COMMIT1;", 1000, "Syntax error COMMIT1"},
        {";", "SELECT;", 1012, "no active database"},
        {";", "DELIMITER;", 0, ""},
        {"//", "COMMIT//", 0, ""},
        {"//", "COMMIT/", 1000, "Syntax error end of query '//' missing in COMMIT"},
        {"x", "COMMITx", 1000, "Syntax error COMMITx"},
        {"x", "COMMIT x", 0, ""},
        {"$$", "commit$$", 0, ""},
        {"_", "COMMIT_", 1000, "Syntax error COMMIT_"},
        {";", "COMMIT", 1000, "Syntax error end of query ';' missing in COMMIT"},
        {"//", "COMMIT///", 0, ""},
        {"; ", "COMMIT; ", 1000, "Syntax error end of query '; ' missing in COMMIT"},
        {";;", "COMMIT;", 1000, "Syntax error end of query ';;' missing in COMMIT"},
    };
    for (auto const& c : cases) {
        std::free(h->delimiter);
        // Planted directly, without a DELIMITER statement. The handle holds the delimiter as a
        // heap string, so the old one is freed and the new one must come from strdup.
        h->delimiter = strdup(c.delimiter);
        Outcome o = Query(h.get(), c.text);
        EXPECT_EQ(o.code, c.code) << c.text;
        EXPECT_EQ(o.head, c.head) << c.text;
        EXPECT_STREQ(h->delimiter, c.delimiter) << c.text;
    }
    std::free(h->delimiter);
    h->delimiter = strdup(";");

    // The last statement's query object is emptied, whatever it held.
    ASSERT_EQ(Query(h.get(), "COMMIT;").code, 0);
    OVQL_QUERY* kept = h->query;
    // Fills a plain value, a list and a string, so that each kind of leftover is seen to go.
    kept->limit = 7;
    kept->orders.Add()->column = 3;
    kept->token = strdup("left over");
    ASSERT_EQ(Query(h.get(), "COMMIT;").code, 0);
    EXPECT_EQ(h->query, kept);
    EXPECT_EQ(kept->limit, 0u);
    EXPECT_EQ(kept->orders.count, 0u);
    EXPECT_EQ(kept->token, nullptr);
    // The length of COMMIT is set although token itself is null, so the length alone does not
    // promise a text.
    EXPECT_EQ(kept->token_length, 6u);
    EXPECT_EQ(kept->ovql, h.get());
}

TEST(Statement, LongStatementOfManyTokens) {
    Handle h;
    // Each pass adds 13 bytes and four tokens. From 6 bytes it takes 80,660 passes to reach 1 MiB,
    // which makes over 320,000 tokens.
    std::string text = "COMMIT";
    while (text.size() < (1u << 20)) text += " w 'x' `q` 12";
    text += ";";
    EXPECT_EQ(ovql_query(h.get(), text.c_str()), 0);
    // Swaps the six letters of COMMIT for an unknown word and keeps the long rest; the error must
    // still name only that word.
    std::string bad = "FROB" + text.substr(6);
    EXPECT_EQ(ovql_query(h.get(), bad.c_str()), 1000);
    EXPECT_EQ(Head(h->message), "Syntax error FROB");
}

}  // namespace

namespace {

TEST(Statement, RecorderStandsInForTheRunCalls) {
    Handle h;
    OVQL_QUERY* q = NewQuery(h.get(), QUERY_INSERT);
    // Empties the record so that Runs()[0] below is this test's own call.
    ClearRuns();
    EXPECT_EQ(_ovql_RunInsert(q), 0);
    ASSERT_EQ(Runs().size(), 1u);
    EXPECT_EQ(Runs()[0].name, "RunInsert");
    // A prefix check: only the statement kind is compared, not the rest of the recorded query.
    EXPECT_EQ(Runs()[0].query.rfind("query type=2 ", 0), 0u);
    // Makes the next run call fail, which must show on the handle as error and message just as an
    // engine failure would.
    FailRuns(1);
    EXPECT_FALSE(_ovql_RunSelect(q));
    EXPECT_EQ(h->error, 1005u);
    EXPECT_EQ(Head(h->message), "run refused by the test");
    // Other tests expect Runs() to be empty, so nothing may be left behind.
    ClearRuns();
}

}  // namespace
