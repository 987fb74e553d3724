// The ISAM statements of BASIC programs, in both builds, on described ISAM files made by the
// programs themselves: indexes, finds on text, decimal and descending parts, moves, reads, writes
// and whole records, every field type converted both ways, keys built from values and TYPE
// records, and a forked holder of a locked record.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basic/tests/kit/disk.h"
#include "basic/tests/kit/runner.h"

namespace {

constexpr auto failure = kit::Failure;
using kit::Has;

// The number after the n-th "text" of the output; -1 when there is none.
double after(const std::string& out, const std::string& text, int n = 1) {
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
        at = out.find(text, at);
        if (at == std::string::npos) return -1;
        at += text.size();
    }
    return std::atof(out.c_str() + at);
}

class IsamStatements : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { ASSERT_TRUE(kit::FreshDisk()); }

    kit::Result run(const std::string& scenario) { return kit::RunScenario("isam", GetParam(), scenario, 90); }
    // The whole output, line by line.
    void expectOutput(const std::string& scenario, std::vector<std::string> const& lines) {
        const kit::Result r = run(scenario);
        EXPECT_EQ(r.code(), 0) << failure(r);
        EXPECT_EQ(r.out, kit::Lines(lines)) << failure(r);
    }
};

INSTANTIATE_TEST_SUITE_P(Builds, IsamStatements, ::testing::ValuesIn(kit::kBuilds));

}  // namespace

TEST_P(IsamStatements, OtherOrganisationsRefused) {
    const char* const statements[] = {
        "index add", "index del", "index use", "find",    "read",     "read top", "read prev",
        "read next", "read end",  "insert",    "update",  "delete",   "raw read", "raw top",
        "raw prev",  "raw next",  "raw end",   "raw insert", "raw update",
    };
    std::vector<std::string> lines;
    for (const char* file : {"keyed", "direct"}) {
        lines.push_back(file);
        for (const char* s : statements) lines.push_back(std::string(" ") + s + " ERR=69");
        lines.push_back(" last error=1064");
    }
    lines.push_back("done");
    expectOutput("ORGS", lines);
}

TEST_P(IsamStatements, Indexes) {
    expectOutput("INDEXES", {
        "create again ERR=119",
        // Right after OPEN the moves follow index 1, the one the file was created with.
        "after open AA,ABC,B,C",
        "index 2 C,B,ABC,AA",
        "index 3 ABC,C,B,AA",
        // Index 2 deleted: reopened, the names' index is the second.
        "reopened index 2 ABC,C,B,AA",
        "done",
    });
}

// Index numbers outside the file's and key parts beyond the index's have no BASIC error number:
// the program ends with the message and exit code 253.
TEST_P(IsamStatements, IndexNumbersAndPartsOutOfRange) {
    struct Case {
        const char* scenario;
        const char* message;
    } const cases[] = {
        // After OPEN the channel's index number is 0, whatever the moves follow.
        {"FINDFIRST", "Ovrin error 1036: Index number out of range"},
        {"USE0", "Ovrin error 1036: Index number out of range"},
        {"USEMAX", "Ovrin error 1036: Index number out of range"},
        {"DELMAX", "Ovrin error 1036: Index number out of range"},
        // More values than the index has parts.
        {"KEYPARTS", "Ovrin error 1037: Invalid index definition"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(kit::FreshDisk());
        const kit::Result r = run(c.scenario);
        EXPECT_EQ(r.code(), 253) << c.scenario << "\n" << failure(r);
        EXPECT_TRUE(Has(r.out, std::string("start\r\n\r\n") + c.message + "  in isam.b:main"))
            << c.scenario << "\n" << failure(r);
        EXPECT_FALSE(Has(r.out, "not reached")) << c.scenario << "\n" << failure(r);
    }
}

TEST_P(IsamStatements, FindsReadsAndWrites) {
    expectOutput("FINDS", {
        "find B eof=0 B 38 charlie",
        // No key equals AB: nothing is read, and the index stands on the first key not below
        // it, which the next move reads; the move back reads the key before it.
        "find AB eof=-1",
        "next ABC",
        "next B",
        "prev AA",
        // Nothing at or beyond ZZ: after the last record.
        "find ZZ eof=-1",
        "next eof=-1",
        // A decimal part: the value is written packed, as the record holds it, whatever its
        // number of decimals.
        "amount 12.5 eof=0 ABC",
        "amount -7.00 eof=0 B",
        "by amount B,AA,ABC,C",
        // A descending part.
        "rank 7 eof=0 B",
        "next AA",
        "by rank ABC,B,AA,C",
        // IsamRead reads nothing from the file: twice, the same record.
        "read B 38 charlie -7 7",
        "read B 38 charlie -7 7",
        "updated B 77 renamed 0.5 2",
        "insert duplicate ERR=41",
        "after delete AA,ABC,C",
        "insert read-only ERR=35",
        "done",
    });
}

TEST_P(IsamStatements, WholeRecords) {
    expectOutput("RAW", {
        // Record-length bytes, zero bytes and all.
        "after open len=100 [00 00 00 00 00 00]",
        "raw insert 101 ERR=47",
        "records=0",
        // A char const* ends at its zero byte, a CBString keeps them.
        "top len=100 [4B 30 30 31 66 69 72 73 74 00] tail [00 00 00 00]",
        "next len=100 [4B 30 30 32 00 00 74 77 6F 00]",
        "again len=100 [4B 30 30 32 00 00 74 77 6F 00]",
        "end len=100 [5A 5A 5A 5A]",
        "prev len=100 [4B 30 30 32]",
        "updated K002 changed",
        "raw update 101 ERR=47",
        "past end eof=-1 len=100 [00 00 00 00]",
        "records=3",
        "done",
    });
}

TEST_P(IsamStatements, ValuesAndFields) {
    // -12 in char 8, int16, int32, double, float, mint16, mint32, string 8 and decimal 8, read back
    // as strings, decimals, longs and integers.
    const std::vector<std::string> minus12 = {
        "all [2D 31 32 20 20 20 20 20 FF F4 FF FF FF F4 00 00 00 00 00 00 28 C0 00 00 40 C1 F4 FF F4 FF FF FF 2D 31 "
        "32 00 00 00 00 00 3E F3 FF FF FF FF FF FF]",
        " s -12|-12|-12|-12|-12.|-12|-12|-12|-12",
        " d -12|-12|-12|-12|-12|-12|-12|-12|-12",
        " l -12|-12|-12|-12|-12|-12|-12|-12|-12",
        " i -12|-12|-12|-12|-12|-12|-12|-12|-12",
    };
    std::vector<std::string> lines = {
        // char 10, int16, decimal: an i value beyond 16 bits is refused, nothing is written.
        "i 40000 into int16 ERR=45",
        "i -5 ERR=0",
        "int16 [FF FB] decimal [C1 0C 32 00 00 00 00 00] records=1",
        // Four variables from three fields: the fourth keeps its value.
        "read [abcde] -5 12.5 [untouched]",
        "four into three ERR=47",
        "records=1",
        "eleven into char 10 ERR=45",
        // A 32-bit array of bound 3 from field 2 on: elements 1 to 3 (element 0 never), then the
        // next letter in field 5.
        "array [00 00 00 01 00 00 00 0B 00 00 00 0C 00 00 00 0D 00 00 00 05 00 00 00 00]",
        "array back 1 11 12 13 5 element0=0",
        // The elements beyond the last field are cleared.
        "array past 13 5 0 0",
        // Letters of no known kind: writing, one field each left zero; reading, none.
        "x and X [00 00 00 01 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 05]",
        "read x X z 1 0",
        // A list letter other than d, i, l, s is passed over with its pointer.
        "list with q 1 55 0",
        // Blanks end a char field, zero bytes a string field.
        "char [ab] string [ab]",
        "written [61 62 20 20 20 20 61 62 00 00 00 00]",
        "float 0 ERR=0",
        "float -1.5 ERR=0",
        "float 3.0E38 ERR=0",
        "float 3.5E38 ERR=45",
        "float -3.5E38 ERR=45",
        "floats 00 00 00 00 | 00 00 C0 BF | E6 B1 61 7F",
        // A double keeps its exponent; a float loses the zeros after its point.
        "double [1.5e+10] float [2.]",
        "double [0.25] float [2.25]",
        "list -3 [list] 2.75 9",
        // Parts (char 8, int32): AB and six blanks, 7 high byte first; 2 + 4 bytes given.
        "key [41 42 20 20 20 20 20 20 00 00 00 07 00 00 00 00] bytes=6",
        "key text too long ERR=1062",
        "key i 40000 ERR=1062",
    };
    // From a long.
    lines.insert(lines.end(), minus12.begin(), minus12.end());
    lines.insert(lines.end(), {
        // -12.75 from a decimal: the integer fields take it truncated.
        "all [2D 31 32 2E 37 35 20 20 FF F4 FF FF FF F4 00 00 00 00 00 80 29 C0 00 00 4C C1 F4 FF F4 FF FF FF 2D 31 "
        "32 2E 37 35 00 00 3E F3 B4 FF FF FF FF FF]",
        " s -12.75|-12|-12|-12.75|-12.75|-12|-12|-12.75|-12.75",
        " d -12.75|-12|-12|-12.75|-12.75|-12|-12|-12.75|-12.75",
        " l -12|-12|-12|-12|-12|-12|-12|-12|-12",
        " i -12|-12|-12|-12|-12|-12|-12|-12|-12",
    });
    // From the string "-12": the same.
    lines.insert(lines.end(), minus12.begin(), minus12.end());
    lines.insert(lines.end(), {
        // Ranges: truncated toward zero first, then checked; a text that is no number gives 0.
        "3E9 into int32 ERR=45",
        "-2147483648.9 into int32 ERR=0",
        "40000 into mint16 ERR=45",
        "-32768.5 into int16 ERR=0",
        "32767.5 into int16 ERR=0",
        "abc into int16 ERR=0",
        "99999999999 into int32 ERR=45",
        "1234 into char 3 ERR=45",
        "123 into char 3 ERR=0",
        "0.25 into char 3 ERR=45",
        "'  42xyz' into int32 ERR=0",
        "rows 80 00 00 00 00 00 00 00 00 00 00 | 00 00 00 00 00 00 80 00 00 00 00 | 00 00 00 00 00 00 7F FF 00 00 00 | "
        "00 00 00 00 00 00 00 00 00 00 00 | 00 00 00 01 00 00 00 00 31 32 33 | 00 00 00 2A 00 00 00 00 00 00 00",
        "done",
    });
    expectOutput("CONVERT", lines);
}

TEST_P(IsamStatements, TypeRecords) {
    expectOutput("TYPES", {
        // A 32-bit member of 100000; the row of another scope takes no field.
        "type big 100000",
        "type key eof=0 big 100000",
        // The kit's record: string, long, nested decimal and integer, three array elements, the
        // two records of its array (element 0 never), then the next letter's field.
        "record rec 3 2.5 4 1 2 3 8 9 5 element0=77",
        "done",
    });
}

TEST_P(IsamStatements, NumbersInTextKeepThePointUnderOptionComma) {
    expectOutput("COMMA", {
        "point [,]",
        "comma [1.25] 1.25 2.5 1.75 0.5",
        "done",
    });
}

TEST_P(IsamStatements, RecordLockedByAnotherProcess) {
    const kit::Result r = run("LOCKS");
    EXPECT_EQ(r.code(), 0) << failure(r);
    const char* const lines[] = {
        "holder=1\r\nread top locked ERR=48\r\nwaited=",
        " last=1024\r\n",
        // Insert and update are one call: a duplicate and a locked record fail at once.
        "insert locked key ERR=41\r\nupdate locked ERR=48\r\n",
        "find locked ERR=48\r\n",
        "raw top locked ERR=48\r\n",
        "read top waits ERR=0\r\n",
        " code=AA\r\n",
        "find waits ERR=0\r\n",
        " code=AA n=40\r\ndone\r\n",
    };
    for (const char* l : lines) EXPECT_TRUE(Has(r.out, l)) << l << "\n" << failure(r);
    // OPTION LOCK 3: whole seconds of the clock, at least two, well before anything else.
    EXPECT_GE(after(r.out, "waited="), 2.0) << failure(r);
    EXPECT_LE(after(r.out, "waited="), 8.0) << failure(r);
    EXPECT_LT(after(r.out, "writes waited="), 3.0) << failure(r);
    EXPECT_GE(after(r.out, "find waited="), 0.5) << failure(r);
    // OPTION LOCK 0 (the fourth and fifth waits): until the holder lets go by itself after two
    // seconds.
    EXPECT_GE(after(r.out, "waited=", 4), 1.0) << failure(r);
    EXPECT_GE(after(r.out, "waited=", 5), 1.0) << failure(r);
}
