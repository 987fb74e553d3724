// Sorting, vectors and string-array operations in translated programs of both builds, under
// OPTION BASE 0 (vectors0) and OPTION BASE 1 (vectors1). Each program prints one line per case;
// the table below says what each line must read under each base.
#include <map>
#include <set>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "basic/tests/kit/runner.h"
#include "tests/support/sandbox.h"

namespace {

// Checks the text that translated programs print against a table of expected lines, for two builds
// and two array bases. For each combination the test runs the matching program once per group
// named in the table, splits its output into a map from case name to value, and compares that map
// with the group's rows. Each row must find its line, and the line count must equal the row count,
// so a row without a line and a line without a row both fail. Text that does not have the form of
// a case line is collected separately and must be empty.
struct Case {
    const char* group;  // the program's first argument
    // Must equal the text the program prints before the first ": " of the line. A name may hold a
    // colon, as in path "x:ab" 0, but not a colon followed by a blank, because Lines would cut it
    // there.
    const char* name;
    // Also the expected text under base 1 when base1 is null, so it must not be null itself.
    const char* base0;
    const char* base1;  // null: as under BASE 0
};

// Rows are picked by group and looked up by name, so their order does not affect the result. A
// name must be unique within its group: two rows with one name would count twice against a single
// map entry and fail the final count. The text is matched literally after C++ escapes: "\\xC9"
// expects a backslash, an x, a C and a 9, not one high byte.
const Case kCases[] = {
    // Sorting.
    {"sort", "decimal keys, long index", "4 2 5 1 3 e0 kept", nullptr},
    {"sort", "decimal keys, integer index", "4 2 5 1 3 e0 kept", nullptr},
    {"sort", "decimal keys, decimal index", "4 2 5 1 3 e0 kept", nullptr},
    {"sort", "decimal index holds integers", "yes", nullptr},
    {"sort", "keys untouched", "yes", nullptr},
    {"sort", "integer keys", "2 1", nullptr},
    {"sort", "long keys", "2 3 1", nullptr},
    {"sort", "index shorter than keys", "3 2 1", nullptr},
    {"sort", "index longer than keys", "3 2 1 77 77 77 77 77 77 77", nullptr},
    {"sort", "one key", "1 7 7 7", nullptr},
    // "" < "a" < "ab" (up to its zero byte) < "aba" < "z" < 0xC9.
    {"sort", "string keys", "4 3 5 6 1 2", nullptr},
    {"sort", "string keys, integer and decimal index", "same", nullptr},
    {"sort", "nan, infinities and -0", "-inf -5 0 0 1 inf nan nan perm", nullptr},
    {"sort", "many keys with nan", "ordered", nullptr},
    // Under BASE 0 storage position 0 is element 0 of the index array and key array alike: it
    // takes no part.
    {"sort", "two-dimensional keys", "1 3 2", "2 4 3 1"},
    {"sort", "two-dimensional index", "0 8 7 6 5 4 3 2 1", "4 3 2 1"},
    {"sort", "sorted by itself", "1 2 3 4", nullptr},
    {"sort", "integer index beyond 32767", "32767 1 -7 -7 perm", nullptr},
    {"sort", "long index of 40000", "40000 1", nullptr},
    {"sort", "SortInit", "3 numbers: 1..3", "3 numbers: 0..2"},
    {"sort", "SortExit", "1 2 3 e0 kept", nullptr},

    // Vectors.
    {"vectors", "strings to vector", "n=3 [a|b|c] first is e0", "n=3 [a|b|c]"},
    {"vectors", "integers to vector", "n=3 [-5|32767|-32768]", nullptr},
    {"vectors", "integers to int32 vector", "n=3 [-5|32767|-32768]", nullptr},
    {"vectors", "longs to vector", "n=2 [-2000000000|7]", nullptr},
    {"vectors", "decimals to int32 vector", "n=4 [1|-40000|-2147483648|0]", nullptr},
    {"vectors", "two-dimensional to vector", "n=9 [0|1|2|3|4|5|6|7|8]", "n=4 [0|1|2|3]"},
    {"vectors", "list of three", "ub=3 [x|y|z] e0 kept", nullptr},
    {"vectors", "list back", "ub=4 [mark|a|b|c] e0 kept", "ub=3 [a|b|c] e0 kept"},
    {"vectors", "empty list", "ub=1 [] e0 kept", nullptr},
    {"vectors", "list into two dimensions", "ub=3,1 old|p|q|r|old|old|old|old", "ub=3,1 p|q|r"},

    // Split and Parse.
    {"split", "split", "ub=3 [a|b|c] e0 empty", "ub=3 [a|b|c] e0 kept"},
    {"split", "split empty text", "ub=1 []", nullptr},
    {"split", "split without delimiters", "ub=1 [a, b]", nullptr},
    {"split", "split only delimiters", "ub=1 []", nullptr},
    {"split", "split char text with zero", "ub=2 [x|y]", nullptr},
    {"split", "split string with zero", "ub=2 [x|y]", nullptr},
    {"split", "split mixed forms", "ub=2 [p|q] ub=2 [p|q]", nullptr},
    {"split", "split returns the array", "yes", nullptr},
    {"split", "split high bytes", "ub=2 [\\xC9t\\xE9|x]", nullptr},
    {"split", "split two-dimensional", "ub=2,1 ub=2 [u|v]", nullptr},
    {"split", "parse", "ub=3 [a|, |b]", nullptr},
    {"split", "parse leading delimiter", "ub=3 [ |a| ]", nullptr},
    {"split", "parse empty text", "ub=1 []", nullptr},
    {"split", "parse without delimiters", "ub=1 [a b]", nullptr},
    {"split", "parse char forms", "ub=3 [1|+|2] ub=3 [1|+|2]", nullptr},

    // Join of a, b, c, d at indices 1 to 4 (element 0 empty under BASE 0).
    {"join", "join 2,3", "\"bc\"", nullptr},
    {"join", "join 0,-1", "\"abcd\"", nullptr},
    {"join", "join 1,1", "\"a\"", nullptr},
    {"join", "join 5,2", "\"\"", nullptr},
    {"join", "join -3,99", "\"abcd\"", nullptr},
    {"join", "join 4,-1", "\"d\"", nullptr},
    {"join", "join 3,-2", "\"\"", nullptr},
    {"join", "join 4,4", "\"d\"", nullptr},
    {"join", "join 5,-1", "\"\"", nullptr},

    // Path: elements 1 to the upper bound; every element starts empty, element 0 too.
    {"path", "path \"ACC\\DIR/NAME.TYP:S\" 0", "ub=9 [acc|\\|dir|/|name|.|typ|:|s] e0 empty",
     "ub=9 [acc|\\|dir|/|name|.|typ|:|s] e0 kept"},
    {"path", "path \"NAME.TYP\" 0", "ub=9 [||||name|.|typ|:|*] e0 empty", "ub=9 [||||name|.|typ|:|*] e0 kept"},
    {"path", "path \"x:ab\" 0", "ub=7 [||||x|:|@] e0 empty", "ub=7 [||||x|:|@] e0 kept"},
    {"path", "path \"/tmp/a.b:xy\" 0", "ub=9 [||/tmp|/|a|.|b|:|@] e0 empty", "ub=9 [||/tmp|/|a|.|b|:|@] e0 kept"},
    {"path", "path \"a:1\" 0", "ub=7 [||||a|:|@] e0 empty", "ub=7 [||||a|:|@] e0 kept"},
    {"path", "path \"Name:Q\" 0", "ub=7 [||||name|:|q] e0 empty", "ub=7 [||||name|:|q] e0 kept"},
    {"path", "path \"a==b:s\" 2", "ub=7 [||||a=b|:|s] e0 empty", "ub=7 [||||a=b|:|s] e0 kept"},
    {"path", "path \"A**B.C\" 2", "ub=9 [||||a=b|.|c|:|*] e0 empty", "ub=9 [||||a=b|.|c|:|*] e0 kept"},
    {"path", "path \"A*B?.#:s\" 1", "ub=9 [||||a*b?|.|#|:|s] e0 empty", "ub=9 [||||a*b?|.|#|:|s] e0 kept"},
    {"path", "path \"A*B?.#:s\" 0", "ub=9 [||||a_b_|.|_|:|s] e0 empty", "ub=9 [||||a_b_|.|_|:|s] e0 kept"},
    {"path", "path \"A*B.C:s\" 7", "ub=9 [||||A*B|.|C|:|s] e0 empty", "ub=9 [||||A*B|.|C|:|s] e0 kept"},
    {"path", "path \"ACC\\A*B:s\" 7", "ub=7 [acc|\\|||A*B|:|s] e0 empty", "ub=7 [acc|\\|||A*B|:|s] e0 kept"},
    {"path", "path \"name.\" 0", "ub=8 [||||name|.|:|*] e0 empty", "ub=8 [||||name|.|:|*] e0 kept"},
    {"path", "path \"a..b\" 0", "ub=10 [||||a|.|.|b|:|*] e0 empty", "ub=10 [||||a|.|.|b|:|*] e0 kept"},
    {"path", "path \".profile\" 0", "ub=8 [||||.|profile|:|*] e0 empty", "ub=8 [||||.|profile|:|*] e0 kept"},
    {"path", "path \"\" 0", "ub=6 [||||:|*] e0 empty", "ub=6 [||||:|*] e0 kept"},
    {"path", "path \":\" 0", "ub=6 [||||:|*] e0 empty", "ub=6 [||||:|*] e0 kept"},
    {"path", "path \"a:*\" 0", "ub=7 [||||a|:|*] e0 empty", "ub=7 [||||a|:|*] e0 kept"},
    {"path", "path \"\\\\\" 0", "ub=7 [|\\|||\\|:|*] e0 empty", "ub=7 [|\\|||\\|:|*] e0 kept"},
    {"path", "path \"A\\B\\C/D/E.F\" 0", "ub=9 [a|\\|b\\c/d|/|e|.|f|:|*] e0 empty",
     "ub=9 [a|\\|b\\c/d|/|e|.|f|:|*] e0 kept"},
    {"path", "path \"dir/\" 0", "ub=6 [||dir|/|:|*] e0 empty", "ub=6 [||dir|/|:|*] e0 kept"},
    {"path", "path \"name.typ.mem:s\" 0", "ub=11 [||||name|.|typ|.|mem|:|s] e0 empty",
     "ub=11 [||||name|.|typ|.|mem|:|s] e0 kept"},
    {"path", "member", "yes", nullptr},
    {"path", "not member", "no", nullptr},
    {"path", "path of 5000", "ub=9 4996 aaa b s", nullptr},
    {"path", "path two-dimensional", "ub=9,1 dntb", nullptr},
};

// "name: value" lines of a program's output.
std::map<std::string, std::string> Lines(const std::string& out, std::string* stray) {
    // Keyed by case name, so if a program prints a name twice the later value replaces the earlier
    // one and the map holds one entry for both.
    std::map<std::string, std::string> lines;
    size_t at = 0;
    while (at < out.size()) {
        // Only CR LF ends a line here; a line feed alone stays inside the value and makes the
        // comparison fail.
        size_t end = out.find("\r\n", at);
        // A last line without CR LF is still taken, up to the end of the output.
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(at, end - at);
        // Moved on before the line is examined, so the continue below cannot loop on the same
        // line. After an unterminated last line this lies two past the size, which ends the loop.
        at = end + 2;
        // The first ": " divides the line, so a value may contain another one: "SortInit: 3
        // numbers: 1..3" gives the name "SortInit" and the value "3 numbers: 1..3".
        size_t colon = line.find(": ");
        if (colon == std::string::npos) {
            // Blank lines are dropped; other text without a separator is appended for the caller
            // to report. The string is not cleared first, so the caller passes an empty one.
            if (!line.empty()) *stray += line + "\n";
            continue;
        }
        // The separator was found, so colon + 2 is at most the line's length and substr cannot
        // throw; a line that ends right after it yields an empty value.
        lines[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return lines;
}

// Works on its own copy, so the caller's group name keeps its lower case for matching the table.
std::string Upper(std::string s) {
    // toupper is undefined for negative values other than EOF, which a plain char above 127 can
    // be; hence the cast to unsigned char.
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The parameter is the build name followed by the array base, and the test body and the instance
// namer both rely on that order.
class VectorPrograms : public ::testing::TestWithParam<std::tuple<std::string, int>> {
protected:
    void SetUp() override { ovtest::RequireSandbox(); }
};

}  // namespace

TEST_P(VectorPrograms, EveryCaseReadsAsItMust) {
    const auto& [build, base] = GetParam();
    // A set, so that each group is run once however many rows it has; a group added to the table
    // is picked up without a change here.
    std::set<std::string> groups;
    for (const auto& c : kCases) groups.insert(c.group);
    for (const auto& group : groups) {
        kit::Options o;
        // The programs get the group in upper case, "SORT" for the rows marked "sort".
        o.args = {Upper(group)};
        // Set anew for each group's run, so it is not a limit on the whole test.
        o.timeoutSeconds = 120;
        auto r = kit::RunProgram("vectors" + std::to_string(base), build, o);
        // A failed exit code ends the test for this build and base, and the groups after it are
        // not run. The mismatches checked below only record a failure, so one run can show several
        // of them.
        ASSERT_EQ(r.code(), 0) << group << "\nout: " << r.out << "\nerr: " << r.err;
        std::string stray;
        auto lines = Lines(r.out, &stray);
        EXPECT_EQ(stray, "") << group;
        size_t expected = 0;
        for (const auto& c : kCases) {
            // group is a std::string, so this compares characters and not the pointers held in the
            // table.
            if (group != c.group) continue;
            ++expected;
            // Under base 1 "two-dimensional keys" expects "2 4 3 1" from base1, while "one key"
            // has a null there and falls back to "1 7 7 7". Under base 0 the first column is taken
            // whatever the second holds.
            const char* want = base == 1 && c.base1 ? c.base1 : c.base0;
            auto it = lines.find(c.name);
            if (it == lines.end()) {
                ADD_FAILURE() << group << ": no line for " << c.name;
                // Without this the end iterator would be dereferenced below. The row has already
                // been counted, so the line count falls short as well.
                continue;
            }
            EXPECT_EQ(it->second, want) << group << ": " << c.name;
        }
        // Finds printed cases that have no row, which the loop over the table cannot see. A case
        // renamed only in the program leaves the count equal, but then the lookup above fails for
        // the old name.
        EXPECT_EQ(lines.size(), expected) << group << ": a line the table does not know\n" << r.out;
    }
}

// Two builds times two bases give four instances of the test.
INSTANTIATE_TEST_SUITE_P(BuildsAndBases, VectorPrograms,
                         ::testing::Combine(::testing::Values(std::string("bcd"), std::string("ieee")),
                                            ::testing::Values(0, 1)),
                         [](const auto& info) {
                             // Yields names such as bcd_base1. GoogleTest accepts only letters,
                             // digits and underscores in them and requires them to be unique, so a
                             // build name with a dash would need converting here.
                             return std::get<0>(info.param) + "_base" + std::to_string(std::get<1>(info.param));
                         });
