// Tables whose only columns are their key: every row is stored, found, moved and deleted like
// the rows of tables with data columns, and children can name it, whether the table lives in a
// direct file (a whole-number key) or a keyed one (a text key).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovql/engine.h"
#include "ovql/tests/support/database.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/tablefile.h"

using namespace ovqltest;

namespace {

using Rows = std::vector<std::string>;

class KeyOnly : public DatabaseTest {
protected:
    KeyOnly() : DatabaseTest("keyonly") {}
    Rows Select(std::string const& text) { return StoredRows(h.get(), text); }
};

struct KeyType {
    char const* type;
    char const* one;  // key values as the statements write them
    char const* two;
    char const* moved;
    bool direct;  // kept in a direct file
};

KeyType const kTypes[] = {
    {"INT", "1", "2", "7", true},
    {"SMALLINT", "1", "2", "7", true},
    {"TINYINT", "1", "2", "7", true},
    {"CHAR(4)", "'1'", "'2'", "'7'", false},
};

TEST_F(KeyOnly, RowsOfAKeyOnlyTableAreKeptFoundMovedAndDeleted) {
    for (KeyType const& k : kTypes) {
        SCOPED_TRACE(k.type);
        std::string const T = k.type;
        ASSERT_EQ(Q("CREATE TABLE pb (idb " + T + " NOT NULL, PRIMARY KEY (idb));"), 0) << message_;
        ASSERT_EQ(Q("CREATE TABLE ch (n INT NOT NULL, b " + T + " NOT NULL, PRIMARY KEY (n),"
                    " CONSTRAINT fk_b FOREIGN KEY (b) REFERENCES pb (idb) ON DELETE CASCADE ON UPDATE CASCADE);"),
                  0)
            << message_;
        ASSERT_EQ(Q(std::string("INSERT INTO pb (idb) VALUES (") + k.one + ");"), 0) << message_;
        ASSERT_EQ(Q(std::string("INSERT INTO pb (idb) VALUES (") + k.two + ");"), 0) << message_;
        EXPECT_EQ(Select("SELECT idb FROM pb;"), (Rows{"1", "2"}));
        // A direct file's row holds one empty text item: a record that begins with byte 0 is
        // an empty slot there.
        if (k.direct) {
            auto records = Records("pb.data", true);
            ASSERT_EQ(records.size(), 2u);
            for (auto const& [key, record] : records) EXPECT_EQ(record, std::string("\x04\x00\x00", 3)) << key;
        }
        EXPECT_EQ(Select(std::string("SELECT idb FROM pb WHERE idb = ") + k.two + ";"), Rows{"2"});
        EXPECT_EQ(Select("SELECT COUNT(*) FROM pb;"), Rows{"2"});
        // The row is there for the primary key and for a child that names it.
        EXPECT_EQ(Q(std::string("INSERT INTO pb (idb) VALUES (") + k.one + ");"), 1013);
        EXPECT_EQ(Q(std::string("INSERT INTO ch (n, b) VALUES (1, ") + k.one + ");"), 0) << message_;
        EXPECT_EQ(Q(std::string("INSERT INTO ch (n, b) VALUES (2, ") + k.two + ");"), 0) << message_;
        EXPECT_EQ(Q("INSERT INTO ch (n, b) VALUES (3, 9);"), 1024);
        // A key change moves the row, and the child with it.
        ASSERT_EQ(Q(std::string("UPDATE pb SET idb = ") + k.moved + " WHERE idb = " + k.one + ";"), 0) << message_;
        EXPECT_EQ(Select("SELECT idb FROM pb;"), (Rows{"2", "7"}));
        EXPECT_EQ(Select("SELECT n, b FROM ch;"), (Rows{"1|7", "2|2"}));
        EXPECT_EQ(Q(std::string("INSERT INTO ch (n, b) VALUES (4, ") + k.one + ");"), 1024);
        // A deleted row is gone, with its child.
        ASSERT_EQ(Q(std::string("DELETE FROM pb WHERE idb = ") + k.two + ";"), 0) << message_;
        EXPECT_EQ(Select("SELECT idb FROM pb;"), Rows{"7"});
        EXPECT_EQ(Select("SELECT n, b FROM ch;"), Rows{"1|7"});
        EXPECT_EQ(Q(std::string("INSERT INTO ch (n, b) VALUES (5, ") + k.two + ");"), 1024);
        // Its key is free again.
        ASSERT_EQ(Q(std::string("INSERT INTO pb (idb) VALUES (") + k.two + ");"), 0) << message_;
        EXPECT_EQ(Select("SELECT idb FROM pb;"), (Rows{"2", "7"}));
        ASSERT_EQ(Q("DELETE FROM pb;"), 0) << message_;
        EXPECT_EQ(Select("SELECT idb FROM pb;"), Rows{});
        EXPECT_EQ(Select("SELECT n FROM ch;"), Rows{});
        ASSERT_EQ(Q("DROP TABLE ch;"), 0) << message_;
        ASSERT_EQ(Q("DROP TABLE pb;"), 0) << message_;
    }
}

}  // namespace
