/*
 * Raises errors with OVQL_ERROR on a Handle and reads them back through ovql_errno and ovql_error,
 * checking the code, the text and the tail that names where the error was detected. The handle is
 * the shared state: what an earlier error left in it decides what a later one changes, and
 * _ovql_Error0Msg empties it in between. Where the text alone matters, Head gives the part before
 * the tail and HasTail checks that the tail is there. The later tests cover texts too long for the
 * handle, setters that shorten their argument, and calls with a null handle.
 */
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "ovql/catalog.h"
#include "ovql/engine.h"
#include "ovql/tests/support/engine.h"

using ovqltest::Handle;
using ovqltest::HasTail;
using ovqltest::Head;

// Raises two errors in a row on one handle. Code and text are decided separately, so a message can
// carry the first error's text under the second one's code.
TEST(Errors, FirstMessageWinsForTheParsersErrors) {
    struct Case {
        char const* what;
        int (*first)(OVQL*);
        int (*second)(OVQL*);
        unsigned code;
        char const* head;
    };
    // After 1004 then 1010 the code is 1010 but the text is still "Unknown field f". A 1000 in
    // second place changes neither, so 1002 then 1000 stays 1002. Both 1011 and 1026 put their own
    // text over the earlier one, while 1001 changes the code and leaves the text.
    const Case cases[] = {
        {"1000 then 1000", [](OVQL* h) { return OVQL_ERROR(1000, h, "x"); },
         [](OVQL* h) { return OVQL_ERROR(1000, h, "y"); }, 1000, "Syntax error x"},
        {"1002 then 1001", [](OVQL* h) { return OVQL_ERROR(1002, h, "t"); },
         [](OVQL* h) { return OVQL_ERROR(1001, h); }, 1001, "Unknown table t"},
        {"1002 then 1000", [](OVQL* h) { return OVQL_ERROR(1002, h, "t"); },
         [](OVQL* h) { return OVQL_ERROR(1000, h, "y"); }, 1002, "Unknown table t"},
        {"1004 then 1010", [](OVQL* h) { return OVQL_ERROR(1004, h, "f"); },
         [](OVQL* h) { return OVQL_ERROR(1010, h, "i"); }, 1010, "Unknown field f"},
        {"1012 then 1034", [](OVQL* h) { return OVQL_ERROR(1012, h, "bad"); },
         [](OVQL* h) { return OVQL_ERROR(1034, h, "tr"); }, 1034, "bad"},
        {"1020 then 1011", [](OVQL* h) { return OVQL_ERROR(1020, h, "t", "c"); },
         [](OVQL* h) { return OVQL_ERROR(1011, h, "No such file or directory"); }, 1011,
         "No such file or directory"},
        {"1001 then 1026", [](OVQL* h) { return OVQL_ERROR(1001, h); },
         [](OVQL* h) { return OVQL_ERROR(1026, h); }, 1026, "too complex expression"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // A handle per case, since leftovers from the previous pair would count as the first
        // message.
        Handle h;
        c.first(h.get());
        c.second(h.get());
        EXPECT_EQ(ovql_errno(h.get()), c.code);
        EXPECT_EQ(Head(ovql_error(h.get())), c.head);
        EXPECT_TRUE(HasTail(ovql_error(h.get())));
    }
}

TEST(Errors, EveryMessageText) {
    // Error 1024 prints two names from a Validation: the parent table's, orders, and the
    // constraint's own, fk_o. Both structs must outlive the loop, because the lambda for 1024
    // holds v by reference.
    Validation v{};
    PhysTable parent{};
    parent.name = const_cast<char*>("orders");
    v.parent = &parent;
    v.name = const_cast<char*>("fk_o");
    struct Case {
        int code;
        // A std::function, because the 1024 lambda captures v and so cannot convert to a function
        // pointer.
        std::function<int(OVQL*)> set;
        char const* head;
    };
    // Two codes print less than they are given: 1030 turns "GRANT ALL" into the verb GRANT, and
    // 1033 turns "NOW() x" into NOW(). The line feed that ends the 1005 text belongs to the
    // argument and stays in front of the tail.
    const Case cases[] = {
        {1000, [](OVQL* h) { return OVQL_ERROR(1000, h, "near"); }, "Syntax error near"},
        {1001, [](OVQL* h) { return OVQL_ERROR(1001, h); }, "Out of memory"},
        {1002, [](OVQL* h) { return OVQL_ERROR(1002, h, "t"); }, "Unknown table t"},
        {1003, [](OVQL* h) { return OVQL_ERROR(1003, h, "a"); }, "Unknown alias a"},
        {1004, [](OVQL* h) { return OVQL_ERROR(1004, h, "f"); }, "Unknown field f"},
        {1005, [](OVQL* h) { return OVQL_ERROR(1005, h, "Left column x in LEFT JOIN must have a table or alias name\n"); },
         "Left column x in LEFT JOIN must have a table or alias name\n"},
        {1010, [](OVQL* h) { return OVQL_ERROR(1010, h, "i"); }, "Unknown index i"},
        {1011, [](OVQL* h) { return OVQL_ERROR(1011, h, "Permission denied"); }, "Permission denied"},
        {1012, [](OVQL* h) { return OVQL_ERROR(1012, h, "no active database"); }, "no active database"},
        {1013, [](OVQL* h) { return OVQL_ERROR(1013, h, "duplicate key |k|, stop inserting records into t"); },
         "duplicate key |k|, stop inserting records into t"},
        {1014, [](OVQL* h) { return OVQL_ERROR(1014, h, "k1", 300, 256); },
         "truncated record for key |k1|, needs 300 bytes, 256 allowed, no records inserted or updated"},
        {1015, [](OVQL* h) { return OVQL_ERROR(1015, h, "writek", "t.data", "k", -3); },
         "writek failed on table/index t.data with key |k|, result -3"},
        {1016, [](OVQL* h) { return OVQL_ERROR(1016, h, "2024-13-01"); }, "invalid date |2024-13-01|"},
        {1017, [](OVQL* h) { return OVQL_ERROR(1017, h, "id"); }, "auto incremented id id can't be manually modified"},
        {1018, [](OVQL* h) { return OVQL_ERROR(1018, h, "t", "c"); }, "duplicated column c in table t"},
        {1019, [](OVQL* h) { return OVQL_ERROR(1019, h, "database d already defined"); }, "database d already defined"},
        {1020, [](OVQL* h) { return OVQL_ERROR(1020, h, "t", "c"); }, "column t.c can't be null"},
        {1021, [](OVQL* h) { return OVQL_ERROR(1021, h, "fk", "k1", "t"); },
         "referential integrity check fk forbids deletion of 'k1' from table t"},
        {1022, [](OVQL* h) { return OVQL_ERROR(1022, h, "fk", "k1", "t"); },
         "referential integrity check fk forbids update of 'k1' from table t"},
        {1023, [](OVQL* h) { return OVQL_ERROR(1023, h, "t"); },
         "referential integrity check chain doesn't start from first table (t)"},
        {1024, [&v](OVQL* h) { return OVQL_ERROR(1024, h, "k9", &v); },
         "record 'k9' not found in table orders, foreign key constraint fk_o failed"},
        {1025, [](OVQL* h) { return OVQL_ERROR(1025, h, "k", "ix"); }, "key 'k' already exists in index ix"},
        {1026, [](OVQL* h) { return OVQL_ERROR(1026, h); }, "too complex expression"},
        {1027, [](OVQL* h) { return OVQL_ERROR(1027, h, 3, "LEFT", "FROM t;"); },
         "wrong number of arguments (3) for LEFT before FROM t;"},
        {1028, [](OVQL* h) { return OVQL_ERROR(1028, h); }, "too many close parenthesis"},
        {1029, [](OVQL* h) { return OVQL_ERROR(1029, h); }, "distinct aggregates needs GROUP BY expression"},
        {1030, [](OVQL* h) { return OVQL_ERROR(1030, h, "GRANT ALL"); }, "verb GRANT not supported in trigger"},
        {1031, [](OVQL* h) { return OVQL_ERROR(1031, h, "fk", "t"); },
         "referential integrity check fk forbids truncation of table t"},
        {1032, [](OVQL* h) { return OVQL_ERROR(1032, h, "qty"); }, "qty can't be less than zero"},
        {1033, [](OVQL* h) { return OVQL_ERROR(1033, h, "NOW() x"); }, "function NOW() not supported in trigger"},
        {1034, [](OVQL* h) { return OVQL_ERROR(1034, h, "tr"); }, "Unknown trigger tr"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.code);
        Handle h;
        // The setter returns the code it was given, so a caller can raise an error and return it
        // in one statement.
        EXPECT_EQ(c.set(h.get()), c.code);
        EXPECT_EQ(ovql_errno(h.get()), unsigned(c.code));
        EXPECT_EQ(Head(ovql_error(h.get())), c.head);
        EXPECT_TRUE(HasTail(ovql_error(h.get())));
    }
}

TEST(Errors, TailsAndLineFeeds) {
    Handle h;
    // Must stand directly above the OVQL_ERROR call: the tail carries that call's line number, and
    // anything put between the two would make the expected number wrong.
    int line = __LINE__ + 1;
    OVQL_ERROR(1000, h.get(), "x");
    std::string m = ovql_error(h.get());
    // The file is named from the project's root, whatever path the build reached it by.
    std::string tail = ", detected in ovql/tests/errors_test.cpp:" + std::to_string(line) + "\n";
    EXPECT_EQ(m, "Syntax error x" + tail);
    // When one ovql directory holds another, the name starts at the inner one, as in the second
    // path. A path already in that form comes back unchanged.
    for (auto [path, name] : {std::pair{"../../../ovql/select.cpp", "ovql/select.cpp"},
                              {"/home/b/work/ovql/ovql/shell/shell.cpp", "ovql/shell/shell.cpp"},
                              {"./ovql/x.cpp", "ovql/x.cpp"},
                              {"ovql/x.cpp", "ovql/x.cpp"}})
        EXPECT_STREQ(_ovql_SourceName(path), name);

    // Without this reset the 1001 below would change the code but keep the text "Syntax error x".
    _ovql_Error0Msg(h.get());
    EXPECT_EQ(ovql_errno(h.get()), 0u);
    EXPECT_STREQ(ovql_error(h.get()), "");
    OVQL_ERROR(1001, h.get());
    EXPECT_EQ(std::string(ovql_error(h.get())).rfind("Out of memory, detected in ", 0), 0u);
    EXPECT_NE(std::string(ovql_error(h.get())).back(), '\n');
    // The names a statement gets wrong: one line each, the place it was detected on it.
    for (int code : {1002, 1003, 1004, 1010, 1034}) {
        // Needed on every round, as an earlier text would otherwise stay: 1010 after 1004 still
        // reads "Unknown field f".
        _ovql_Error0Msg(h.get());
        switch (code) {
        case 1002: OVQL_ERROR(1002, h.get(), "t"); break;
        case 1003: OVQL_ERROR(1003, h.get(), "a"); break;
        case 1004: OVQL_ERROR(1004, h.get(), "f"); break;
        case 1010: OVQL_ERROR(1010, h.get(), "i"); break;
        default: OVQL_ERROR(1034, h.get(), "tr"); break;
        }
        // Searches the whole message, so neither text nor tail may hold a line feed, unlike 1000,
        // whose tail ends with one.
        EXPECT_EQ(std::string(ovql_error(h.get())).find('\n'), std::string::npos) << ovql_error(h.get());
    }
}

// The handle keeps a long text's first 255 characters, as its layout has room for; ovql_error
// gives the whole text, its tail included, until another message takes the handle's place.
TEST(Errors, LongTextsAreCutInTheHandleAndWholeThroughOvqlError) {
    Handle h;
    std::string big(1024, 'q');
    OVQL_ERROR(1012, h.get(), big.c_str());
    EXPECT_EQ(std::strlen(h->message), 255u);
    EXPECT_EQ(std::string(h->message), big.substr(0, 255));
    std::string whole = ovql_error(h.get());
    EXPECT_EQ(whole.substr(0, 1024), big);
    EXPECT_TRUE(HasTail(whole.c_str())) << whole;
    // The reset has to drop the long text as well as the handle's cut copy, or ovql_error would
    // still return it.
    _ovql_Error0Msg(h.get());
    EXPECT_STREQ(ovql_error(h.get()), "");
    OVQL_ERROR(1000, h.get(), big.c_str());
    EXPECT_EQ(std::strlen(h->message), 255u);
    EXPECT_GT(std::strlen(ovql_error(h.get())), 1024u);
    // A short message after a long one: ovql_error must give the new text and not the long one
    // kept before.
    OVQL_ERROR(1012, h.get(), "short");
    EXPECT_EQ(Head(ovql_error(h.get())), "short");
}

// Codes 1030 and 1033 print their argument up to the first space. The cut has to be made on a
// copy, since the caller may pass a literal or go on using its text.
TEST(Errors, TriggerSettersCutACopyNotTheCallersText) {
    Handle h;
    static char const kLiteral[] = "INSERT INTO x";  // read-only storage
    EXPECT_EQ(OVQL_ERROR(1030, h.get(), kLiteral), 1030);
    EXPECT_EQ(Head(ovql_error(h.get())), "verb INSERT not supported in trigger");
    EXPECT_STREQ(kLiteral, "INSERT INTO x");
    // A setter could change this writable array without a crash, so the comparison at the end is
    // what detects it. The first space follows the comma, hence "CONCAT(a," in the message.
    char text[] = "CONCAT(a, b)";
    OVQL_ERROR(1033, h.get(), text);
    EXPECT_EQ(Head(ovql_error(h.get())), "function CONCAT(a, not supported in trigger");
    EXPECT_STREQ(text, "CONCAT(a, b)");
}

// With a null handle there is nowhere to store an error, so the readers fall back on errno: its
// value as the code and strerror's text as the message. Raising still returns the code, and the
// reset returns 0.
TEST(Errors, WithoutAHandle) {
    errno = ENOENT;
    EXPECT_EQ(ovql_errno(nullptr), unsigned(ENOENT));
    EXPECT_STREQ(ovql_error(nullptr), std::strerror(ENOENT));
    EXPECT_EQ(OVQL_ERROR(1002, nullptr, "t"), 1002);
    EXPECT_EQ(_ovql_Error0Msg(nullptr), 0);
}
