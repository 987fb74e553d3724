#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <utility>

#include <gtest/gtest.h>

#include "ovql/shell/shell.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/system.h"

using namespace ovqlshell;
using ovqltest::Handle;

namespace {

using Texts = std::vector<std::string>;

// A temporary file holding content, to be read from its start.
FILE* FileOf(std::string const& content) {
    FILE* f = std::tmpfile();
    std::fwrite(content.data(), 1, content.size(), f);
    std::rewind(f);
    return f;
}

void UseDelimiter(OVQL* h, char const* delimiter) {
    std::free(h->delimiter);
    h->delimiter = strdup(delimiter);
}

// A handle under delimiter, and an input reading content from a temporary file.
struct Reading {
    Handle h;
    Input in;
    Reading(std::string const& content, char const* delimiter) {
        UseDelimiter(h.get(), delimiter);
        in.file = FileOf(content);
    }
    ~Reading() { std::fclose(in.file); }
};

// The statements a file hands on, one after the other, each run on the engine as the shell runs
// it (so DELIMITER changes what ends the next one); stops where the shell would.
Texts Handed(std::string const& content) {
    Handle h;
    FILE* f = FileOf(content);
    Input in;
    in.file = f;
    Texts out;
    for (bool going = true; going;) {
        std::string text = ReadFromFile(h.get(), in);
        if (text.empty()) break;
        if (text[0] == '-') continue;
        size_t at = 0;
        for (std::string s; going && !(s = NextStatement(text, at, h->delimiter)).empty();) {
            if (strcasecmp(s.c_str(), "quit;") == 0) going = false;
            else {
                out.push_back(s);
                ovql_query(h.get(), s.c_str());
            }
        }
        if (in.at_end) break;
    }
    std::fclose(f);
    return out;
}

TEST(Readers, FileStatementsAsHandedOn) {
    struct Case {
        char const* content;
        Texts statements;
    } const cases[] = {
        {"SELECT\n a FROM t;\n", {"SELECT a FROM t;"}},
        {"COMMIT 1; COMMIT 2;\n", {"COMMIT 1;", "COMMIT 2;"}},
        {"  COMMIT 1;  COMMIT 2;  \n", {"COMMIT 1;", "COMMIT 2;"}},
        {"SELECT ';', \"a;b\", '\"';\n", {"SELECT ';', \"a;b\", '\"';"}},
        {"SELECT 'it\\';', 1; COMMIT;\n", {"SELECT 'it\\';', 1;", "COMMIT;"}},
        {"SELECT \"x\\\";\", 1;\n", {"SELECT \"x\\\";\", 1;"}},
        {"-- note\nCOMMIT;\n", {"COMMIT;"}},
        {"COMMIT\n-- a comment between\n 1;\n", {"COMMIT 1;"}},
        {"COMMIT\t1;\t\n", {"COMMIT 1;"}},
        {"\n\n  \t \nCOMMIT;   \r\n", {"COMMIT;"}},
        {"COMMIT 1;\nquit;\nCOMMIT 2;\n", {"COMMIT 1;"}},
        {"COMMIT 1;\nQUIT;\n", {"COMMIT 1;"}},
        {"COMMIT 1", {"COMMIT 1"}},
        {"COMMIT 1;\nCOMMIT 'open\n", {"COMMIT 1;", "COMMIT 'open"}},
        {"DELIMITER //\nCOMMIT a; b//\nCOMMIT 1//COMMIT 2//\nCOMMIT;\n",
         {"DELIMITER //", "COMMIT a; b//", "COMMIT 1//", "COMMIT 2//", "COMMIT;"}},
        {"delimiter $$\nCOMMIT $$\n", {"delimiter $$", "COMMIT $$"}},
        {"-x;\nCOMMIT;\n", {"COMMIT;"}},
        {"", {}},
    };
    for (auto const& c : cases) EXPECT_EQ(Handed(c.content), c.statements) << c.content;
}

TEST(Readers, LongLineWithoutLineEnd) {
    std::string line = "COMMIT '" + std::string(10u << 20, 'x') + "';";
    Texts got = Handed(line);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), line.size());
}

// The file is read in large blocks: lines that straddle a block's end, and a statement whose
// lines lie in two blocks, arrive whole; a NUL still ends its line.
TEST(Readers, LinesAcrossBlocks) {
    std::string content;
    Texts expected;
    for (int i = 0; i < 30000; ++i) {
        std::string n = std::to_string(i);
        if (i % 3 == 0) {
            content += "COMMIT " + n + "\n  'x" + n + "';\r\n";
            expected.push_back("COMMIT " + n + " 'x" + n + "';");
        } else {
            content += "COMMIT " + n + ";\n";
            expected.push_back("COMMIT " + n + ";");
        }
    }
    content += std::string("COMMIT 'a';\0FROB;\nCOMMIT 'b';", 29);
    expected.push_back("COMMIT 'a';");
    expected.push_back("COMMIT 'b';");
    EXPECT_EQ(Handed(content), expected);
}

TEST(Readers, Splitter) {
    struct Case {
        char const* text;
        char const* delimiter;
        Texts statements;
    } const cases[] = {
        {"a; b;", ";", {"a;", "b;"}},
        {"a;b", ";", {"a;", "b"}},
        {"a 'x;y' \"p;'q\";", ";", {"a 'x;y' \"p;'q\";"}},
        {"a 'x\\';y';", ";", {"a 'x\\';y';"}},
        {"a 'open;", ";", {"a 'open;"}},
        {"a ; ", ";", {"a ;"}},
        {"   ", ";", {}},
        {"a; b // c //", "//", {"a; b //", "c //"}},
        {"DELIMITER // x; y", ";", {"DELIMITER // x; y"}},
        {"DELIMITERS; x;", ";", {"DELIMITERS;", "x;"}},
    };
    for (auto const& c : cases) {
        Texts got;
        std::string text = c.text;
        size_t at = 0;
        for (std::string s; !(s = NextStatement(text, at, c.delimiter)).empty();) got.push_back(s);
        EXPECT_EQ(got, c.statements) << c.text;
    }
}

// The file reader marks a text that is one whole statement, which the shell then runs without
// splitting: only where the splitter would hand the whole text on as one statement.
TEST(Readers, OneStatementTexts) {
    struct Case {
        std::string content;
        char const* delimiter;
        bool single;
    } const cases[] = {
        {"COMMIT;\n", ";", true},
        {"SELECT a\n  FROM t;\n", ";", true},
        {"a; b;\n", ";", false},
        {"a 'x;y';\n", ";", false},
        {"a \"p\";\n", ";", false},
        {"-- note; more\nCOMMIT;\n", ";", false},
        {std::string("COMMIT;\0;\n", 10), ";", true},
        {"a //\n", "//", true},
        {"a/b //\n", "//", false},
        {"a; b //\n", "//", true},
        {"DELIMITER ;\n", ";", false},
        {"COMMIT\n", ";", false},
    };
    for (auto const& c : cases) {
        Reading r(c.content, c.delimiter);
        OVQL* h = r.h.get();
        Input& in = r.in;
        std::string text;
        ReadFromFile(h, in, text);
        EXPECT_EQ(in.single, c.single) << c.content;
        if (in.single) {
            size_t at = 0;
            EXPECT_EQ(NextStatement(text, at, h->delimiter), text) << c.content;
            EXPECT_EQ(NextStatement(text, at, h->delimiter), "") << c.content;
        }
    }
}

// A line that is one whole statement by itself is handed on where it lies in the reader's
// buffer, ended by a NUL; any other text comes gathered in the caller's string. Either way the
// texts are those the copying reader gives.
TEST(Readers, StatementsInPlace) {
    struct Case {
        std::string content;
        char const* delimiter;
        Texts texts;      // each text handed on, in order
        std::vector<bool> in_place;
    } const cases[] = {
        {"COMMIT;\nCOMMIT;\n", ";", {"COMMIT;", "COMMIT;"}, {true, true}},
        {"  SELECT 1;  \r\nSELECT 2;", ";", {"SELECT 1;", "SELECT 2;"}, {true, true}},
        {"-- note\nCOMMIT;\n", ";", {"COMMIT;"}, {true}},
        {"SELECT\n 1;\nCOMMIT;\n", ";", {"SELECT 1;", "COMMIT;"}, {false, true}},
        {"a; b;\n", ";", {"a; b;"}, {false}},
        {"SELECT 'x';\n", ";", {"SELECT 'x';"}, {false}},
        {"SELECT\t1;\n", ";", {"SELECT 1;"}, {false}},
        {std::string("COMMIT;\0 more\n", 14), ";", {"COMMIT;"}, {true}},
        {std::string("COMMIT;\0'x;\tmore\nCOMMIT;\n", 25), ";", {"COMMIT;", "COMMIT;"}, {true, true}},
        {std::string("SELECT\0;\nFROB;\n", 15), ";", {"SELECT FROB;"}, {false}},
        {"DELIMITER //\nFROB//\n", ";", {"DELIMITER //", "FROB//"}, {false, true}},
        {"COMMIT;\nquit;\nCOMMIT;\n", ";", {"COMMIT;"}, {true}},
        {"QUIT;\n", ";", {}, {}},
    };
    for (auto const& c : cases) {
        Reading r(c.content, c.delimiter);
        OVQL* h = r.h.get();
        Input& in = r.in;
        std::string text;
        Texts got;
        std::vector<bool> in_place;
        for (;;) {
            std::string_view s = ReadViewFromFile(h, in, text);
            if (s.empty()) break;
            bool inside = s.data() >= in.line && s.data() < in.line + in.room;
            in_place.push_back(inside);
            // Only a whole statement is handed on in place; a gathered one may be whole too.
            EXPECT_TRUE(!inside || in.single) << c.content;
            EXPECT_EQ(s.data()[s.size()], '\0') << c.content;
            got.emplace_back(s);
            // DELIMITER changes what ends the next text.
            ovql_query(h, std::string(s).c_str());
            if (in.at_end) break;
        }
        EXPECT_EQ(got, c.texts) << c.content;
        EXPECT_EQ(in_place, c.in_place) << c.content;
    }
}

// A file of exactly one block whose last line has no line feed: the last statement still comes
// whole, wherever it ends up in the buffer.
TEST(Readers, LastLineAtTheBlockEdge) {
    std::string last = "FROB 2;";
    std::string content;
    while (content.size() + 8 + last.size() <= 65536) content += "FROB 1;\n";
    content += std::string(65536 - content.size() - last.size(), ' ') + last;
    ASSERT_EQ(content.size(), 65536u);
    Handle h;
    FILE* f = FileOf(content);
    Input in;
    in.file = f;
    std::string text, final;
    size_t count = 0;
    for (std::string_view s; !(s = ReadViewFromFile(h.get(), in, text)).empty();) {
        ++count;
        final = s;
    }
    EXPECT_EQ(count, (65536 - last.size()) / 8 + 1);
    EXPECT_EQ(final, last);
    std::fclose(f);
}

// What the file reader must hand on, worked out line by line the plain way: each line cut at a
// NUL, trimmed, "--" lines dropped, lines joined with one blank until the text ends with the
// delimiter; a text is one whole statement when it holds no quote and no more of the delimiter's
// first byte than the delimiter does.
std::vector<std::pair<std::string, bool>> ReadPlainly(std::string const& content, std::string const& delimiter) {
    std::vector<std::pair<std::string, bool>> out;
    std::string text;
    size_t firsts = 0, own = 0;
    for (char c : delimiter) own += c == delimiter[0];
    bool quotes = false;
    auto trimmed = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; };
    for (size_t at = 0; at < content.size();) {
        size_t lf = content.find('\n', at);
        if (lf == std::string::npos) lf = content.size();
        std::string line = content.substr(at, lf - at);
        at = lf + 1;
        line = line.substr(0, line.find('\0'));
        for (char c : line) {
            firsts += c == delimiter[0];
            quotes |= c == '\'' || c == '"';
        }
        while (!line.empty() && trimmed(line.back())) line.pop_back();
        while (!line.empty() && trimmed(line.front())) line.erase(0, 1);
        if (line.empty() || line.rfind("--", 0) == 0) continue;
        text += (text.empty() ? "" : " ") + line;
        if (text.size() >= delimiter.size() && text.compare(text.size() - delimiter.size(), delimiter.size(), delimiter) == 0) {
            for (char& c : text) c = c == '\t' ? ' ' : c;
            out.emplace_back(text, !quotes && firsts == own);
            text.clear();
            firsts = 0;
            quotes = false;
        }
    }
    if (!text.empty()) out.emplace_back(text, false);
    return out;
}

// Lines of every length up to a few times the reader's stride, each with one byte that matters
// (a TAB, a quote, a NUL, a delimiter byte, a blank) at every place, at the end of the file or
// followed by more lines: the texts and their marks are those of the plain reading.
TEST(Readers, EveryByteAtEveryPlace) {
    char const specials[] = {'\t', '\'', '"', '\0', ';', '/', ' '};
    for (std::string delimiter : {";", "//"}) {
        Handle h;
        UseDelimiter(h.get(), delimiter.c_str());
        for (size_t length = 1; length <= 40; ++length)
            for (char special : specials)
                for (size_t place = 0; place < length; ++place)
                    for (int after : {0, 3}) {
                        std::string body(length, 'x');
                        body[place] = special;
                        std::string content = "SELECT " + body + delimiter + "\n";
                        // The next line holds every byte that matters, within reach of one stride.
                        for (int i = 0; i < after; ++i)
                            content += (i % 2 ? "COMMIT" : "SET '\t;/\"'") + delimiter + "\n";
                        Input in;
                        in.file = FileOf(content);
                        std::vector<std::pair<std::string, bool>> got;
                        std::string text;
                        for (std::string_view s; !(s = ReadViewFromFile(h.get(), in, text)).empty();) {
                            got.emplace_back(std::string(s), in.single);
                            if (in.at_end) break;
                        }
                        std::fclose(in.file);
                        ASSERT_EQ(got, ReadPlainly(content, delimiter))
                            << "delimiter " << delimiter << ", length " << length << ", byte " << int(special)
                            << " at " << place << ", " << after << " lines after";
                    }
    }
}

TEST(Readers, Summaries) {
    Handle h;
    struct Case {
        QueryType type;
        uint64_t affected;
        char const* statement;
        char const* summary;
    } const cases[] = {
        {QUERY_OTHER, 0, "DROP TABLE IF EXISTS t", "TABLE t dropped\n"},
        {QUERY_OTHER, 0, "drop table t;", "table t dropped\n"},
        {QUERY_OTHER, 0, "DROP DATABASE IF NOT EXISTS shop;", "DATABASE shop dropped\n"},
        {QUERY_TRUNCATE, 0, "TRUNCATE t", "TABLE t truncated\n"},
        {QUERY_TRUNCATE, 0, "TRUNCATE TABLE t;", "TABLE t truncated\n"},
        {QUERY_OTHER, 0, "USE shop", "DATABASE shop used\n"},
        {QUERY_OTHER, 0, "use\tshop;", "DATABASE shop used\n"},
        {QUERY_OTHER, 0, "CREATE TABLE t (a INT);", "TABLE t created\n"},
        {QUERY_OTHER, 0, "CREATE DATABASE IF NOT EXISTS shop;", "DATABASE shop created\n"},
        {QUERY_DELETE, 1, "DELETE FROM t WHERE a = 1;", "1 row deleted\n"},
        {QUERY_DELETE, 2, "delete from t;", "2 rows deleted\n"},
        {QUERY_DELETE, 0, "DELETE FROM t;", "0 row deleted\n"},
        {QUERY_INSERT, 1, "INSERT INTO t VALUES (1);", "Records: 1 Duplicates: 0 Warnings: 0\n"},
        {QUERY_REPLACE, 1, "REPLACE INTO t VALUES (1);", ""},
        {QUERY_OTHER, 0, "SET @a = 1;", ""},
        {QUERY_OTHER, 0, "COMMIT;", ""},
    };
    for (auto const& c : cases) {
        OVQL_QUERY* q = ovqltest::NewQuery(h.get(), c.type);
        q->affected = c.affected;
        EXPECT_EQ(Summary(h.get(), c.statement), c.summary) << c.statement;
    }
}

}  // namespace
