// Index maintenance on real table and index files: the table-key items, the keys of unique and
// plain indexes, the unique test, full-text word entries, rewrites under a changed key and
// deletes, read back by dumping the index files.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/session.h"
#include "core/keyed.h"
#include "core/stdio.h"
#include "core/tagged.h"
#include "core/tests/holder.h"
#include "ovql/catalog.h"
#include "ovql/cells.h"
#include "ovql/engine.h"
#include "ovql/indexes.h"
#include "ovql/number.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/schema.h"
#include "ovql/tests/support/system.h"
#include "ovql/tests/support/tablefile.h"

using namespace ovqltest;

namespace {

// Tab-separated lines: a table or index line gives its name and then its file. Table t is keyed
// and has a unique index, a plain one and a full-text one over two columns; d is a direct table
// whose key is a record number; l has key columns of 255 and 1 bytes, so its table key of 256 is
// too long for a one-byte length.
constexpr char kSchema[] =
    "base ix\n"
    "\n"
    "table\tt\tttab\n"
    "key\tid\tCHAR(4)\tNOT NULL\tNULL\tid\n"
    "data\tcode\tCHAR(1)\tNOT NULL\tNULL\tcode\n"
    "data\tname\tVARCHAR(20)\tNULL\tNULL\tname\n"
    "data\tbody\tTEXT\tNULL\tNULL\tbody\n"
    "data\tnote\tVARCHAR(60)\tNULL\tNULL\tnote\n"
    "indexu\ti1\tti1\tcode\n"
    "index\ti2\tti2\tname\n"
    "indext\tft\ttft\tbody\tnote\n"
    "\n"
    "table\td\tdtab\n"
    "key\tn\tINTEGER(6)\tNOT NULL\tNULL\tn\n"
    "data\tnum\tINTEGER(6)\tNOT NULL\tNULL\tnum\n"
    "indexu\tdn\ttdn\tnum\n"
    "indext\tdf\ttdf\tnum\n"
    "\n"
    "table\tl\tltab\n"
    "key\ta\tCHAR(255)\tNOT NULL\tNULL\ta\n"
    "key\tb\tCHAR(1)\tNOT NULL\tNULL\tb\n"
    "data\tcode\tCHAR(2)\tNOT NULL\tNULL\tcode\n"
    "indexu\tli\ttli\tcode\n";

// An item as the dump shows it: its tag, then its value.
std::string ShowItem(unsigned char const* p, size_t n) {
    if (n == 0) return "none";
    switch (p[0]) {
    // A short string has its length in the byte after the tag and its text from byte 2; the long
    // form below has a four-byte length and its text from byte 5.
    case ovrin::TAG_STRING: return "t4:" + std::string(reinterpret_cast<char const*>(p + 2), p[1]);
    case ovrin::TAG_LSTRING: {
        int32_t len;
        // Copied out with memcpy because a value that follows the one-byte tag need not be aligned
        // for its type.
        std::memcpy(&len, p + 1, 4);
        return "t5:" + std::to_string(len) + ":" + std::string(reinterpret_cast<char const*>(p + 5), size_t(len));
    }
    case ovrin::TAG_INT16: {
        int16_t v;
        std::memcpy(&v, p + 1, 2);
        return "t1:" + std::to_string(v);
    }
    case ovrin::TAG_INT32: {
        int32_t v;
        std::memcpy(&v, p + 1, 4);
        return "t9:" + std::to_string(v);
    }
    case ovrin::TAG_DFP: {
        ovql_number v;
        std::memcpy(&v, p + 1, 8);
        char text[64];
        ovql::FormatNumber(text, sizeof text, OVQL_FMT_G14, v);
        return std::string("t3:") + text;
    }
    case ovrin::TAG_IEEE: {
        double v;
        std::memcpy(&v, p + 1, 8);
        // The fraction is dropped for display, which loses nothing for the record numbers these
        // items hold.
        return "t6:" + std::to_string(long(v));
    }
    default: return "tag" + std::to_string(p[0]);
    }
}

// An index file's entries in key order: "key=item".
std::vector<std::string> Entries(char const* name, bool direct = false) {
    std::vector<std::string> out;
    // Works on the raw record bytes, since an item is binary and its tag decides how the rest is
    // read.
    for (auto const& [key, rec] : Records(name, direct))
        out.push_back(key + "=" + ShowItem(reinterpret_cast<unsigned char const*>(rec.data()), rec.size()));
    return out;
}

// The keys of a keyed table file.
std::vector<std::string> Keys(char const* name) {
    std::vector<std::string> out;
    // Cuts each dumped line at its first '=', so it suits only keys that contain none.
    for (std::string const& e : Dump(name, false)) out.push_back(e.substr(0, e.find('=')));
    return out;
}

// The key of a full-text entry: the word padded to 24 characters, then the table key, 28 bytes in
// all for table t. A word longer than 24 would make the unsigned subtraction wrap round, so
// callers pass at most 24 characters.
std::string Word(std::string const& w, std::string const& key) { return w + std::string(24 - w.size(), ' ') + key; }

// Gives each test fresh files and a handle h that lasts for the whole test, while q is the
// statement now open and is replaced by each call of Statement. Tests put a row's cells in place,
// call the index functions directly, and then Close before they dump the files.
class Indexes : public ::testing::Test {
protected:
    void SetUp() override {
        WriteSchema("ix", kSchema);
        ASSERT_EQ(ovql_select_db(h.get(), "ix"), 0) << h->message;
        // The numbers are the key length and the record length. An index on t has records of 4 + 3
        // = 7 bytes, enough for the 6-byte item that names a record: tag, length and the four key
        // bytes.
        ASSERT_TRUE(MakeKeyed("ttab", 4, 300, {}));
        ASSERT_TRUE(MakeKeyed("ti1", 1, 7, {}));
        ASSERT_TRUE(MakeKeyed("ti2", 20, 7, {}));
        ASSERT_TRUE(MakeKeyed("tft", 28, 7, {}));
        ASSERT_TRUE(MakeDirect("dtab", 20, 0));
        // Room for a 32-bit record number item.
        ASSERT_TRUE(MakeDirect("tdn", 5, 0));
        ASSERT_TRUE(MakeDirect("tdf", 5, 0));
        // A 256-byte key makes an SQL table of the file; a keyed file of the longest ISAM key
        // stands in for it, and only the index entries of its records are written.
        ASSERT_TRUE(MakeKeyed("ltab", 250, 20, {}));
        // An item for the 256-byte key takes 1 + 4 + 256 = 261 bytes, so 270 leaves room where the
        // key length + 3 = 259 would not.
        ASSERT_TRUE(MakeKeyed("tli", 2, 270, {}));
        // The counter is global and would otherwise carry over the reads of earlier tests.
        _ovql_nIndexReads = 0;
    }
    void TearDown() override { Close(); }

    void Close() {
        // Clearing q makes a repeated call do nothing, which matters because tests close by hand,
        // Statement closes again and so does TearDown.
        if (q) _ovql_CloseDatabase(q);
        q = nullptr;
    }
    // A writing statement over the named tables with their indexes and the saved-key buffers
    // the writing statements prepare, opened.
    void Statement(QueryType type, std::vector<char const*> const& names, bool del = false) {
        Close();
        q = NewQuery(h.get(), type);
        q->unique_checks = 1;
        for (char const* name : names) {
            Table* t = q->tables.Add();
            t->name = strdup(name);
            t->number = q->tables.count - 1;
            // The catalogue entry has to be in place before AddIndexes runs, as that is where the
            // table's indexes are described.
            t->ptable = _ovql_FindPhysTable(h.get(), name);
            t->write = 1;
            t->del = del;
        }
        // Fills in each table's indexes; the loop below relies on their count and key lengths, so
        // it cannot come earlier.
        ASSERT_EQ(AddIndexes(q), kOvqlDone);
        for (uint32_t i = 0; i < q->tables.count; ++i) {
            Table& t = q->tables[i];
            // One zeroed slot for each place in the table's index array, and in each used one a
            // buffer of the key length plus a closing zero. BuildOldIndexesKeys later saves the
            // stored row's keys there.
            t.old_keys = static_cast<char**>(std::calloc(t.index_capacity, sizeof(char*)));
            for (uint32_t j = 0; j < t.index_count; ++j)
                t.old_keys[j] = static_cast<char*>(std::calloc(t.indexes[j].index->keylen + 1, 1));
        }
        ASSERT_TRUE(_ovql_OpenDatabase(q)) << h->message;
    }
    PhysField* Col(uint32_t table, char const* name) {
        // The field belongs to the catalogue, so a value put into it is the one the index
        // functions read for that table.
        return _ovql_FindPhysField(h.get(), q->tables[table].ptable, name);
    }
    // The cells of a row, column after column ("-" gives NULL), and the key they make.
    bool Cells(uint32_t table, std::vector<std::string> const& values) {
        Table* t = &q->tables[table];
        PhysTable* pt = t->ptable;
        // Columns start at 1 in the field array, so column i takes values[i - 1]; columns past the
        // end of the list become NULL just as "-" does.
        for (uint32_t i = 1; i < pt->fields.count; ++i) {
            Constant v = i > values.size() || values[i - 1] == "-" ? Constant{} : Borrowed(values[i - 1].c_str());
            if (!_ovql_UpdField(q, &v, &pt->fields[i], QUERY_INSERT)) return false;
        }
        // The key buffer starts out blank so that a short value comes out padded: "a1" in CHAR(4)
        // gives "a1  ". Only the fields whose key member is 0 are then copied into it.
        std::memset(t->file->key, ' ', pt->keylen);
        t->file->key[pt->keylen] = '\0';
        for (uint32_t i = 1; i < pt->fields.count; ++i)
            if (pt->fields[i].key == 0 && !CopyPhysFieldToKeyBuffer(q, t->file->key, &pt->fields[i], &pt->fields[i]))
                return false;
        return true;
    }
    // A new record as INSERT writes it.
    bool Insert(uint32_t table, std::vector<std::string> const& values, bool record = true) {
        Table* t = &q->tables[table];
        // The chain stops at the first step that fails, and the order is what the tests depend on:
        // cells, record image and index keys are made, and the unique test passed, before the
        // record or an entry is written. With record false only the table's own file is skipped.
        return Cells(table, values) && MapPhysFieldsToRecord(q, t->ptable, t->file) &&
               BuildIndexesKeysWithPhysFields(q, t) && CheckUniqueKeys(q, t, t->file->key) &&
               (!record || WriteRecord(q, t, t->file, t->file->key)) && WriteIndexesEntries(q, t);
    }
    // A stored row loaded as a rewrite finds it: cells, previous values, old index keys.
    std::string Load(uint32_t table, std::vector<std::string> const& values) {
        // The row is not read from the file, so the caller must pass the same values it stored;
        // otherwise the old index keys would name entries that do not exist.
        EXPECT_TRUE(Cells(table, values)) << h->message;
        PhysTable* pt = q->tables[table].ptable;
        for (uint32_t i = 1; i < pt->fields.count; ++i) {
            PhysField& f = pt->fields[i];
            _ovql_FreeValue(&f.previous);
            f.previous = f.value;
            // The plain copy above shares the text pointer. The previous value gets a copy of its
            // own, so that changing or freeing the current value leaves it intact.
            if ((f.value.type == CONST_STRING || f.value.type == CONST_BLOB) && f.value.s) {
                f.previous.s = strndup(f.value.s, f.value.length);
                f.previous.capacity = f.value.length + 1;
            }
            // Every column starts unmarked, so that the marks found by the rewrite come from later
            // calls of Set.
            f.changed = 0;
        }
        // Must run while the cells still hold the stored row; once Set has changed one, the old
        // key could no longer be made from them.
        EXPECT_TRUE(BuildOldIndexesKeys(q)) << h->message;
        // Returned as a string, hence a copy: the buffer itself is overwritten when the row gets a
        // new key.
        return q->tables[table].file->key;
    }
    bool Set(uint32_t table, char const* column, char const* value) {
        // A null pointer sets the column to NULL.
        Constant v = value ? Borrowed(value) : Constant{};
        return _ovql_UpdField(q, &v, Col(table, column), QUERY_UPDATE);
    }
    std::string Message() { return Head(ovql_error(h.get())); }

    Handle h;
    OVQL_QUERY* q = nullptr;
};

// ---------------------------------------------------------------- items and keys

TEST(TableKeyItems, TagByOrganisationAndWidth) {
    // The sizes follow from the item's layout: a four-character key takes 1 + 1 + 4 = 6 bytes, a
    // 16-bit number 1 + 2 = 3, a 32-bit one 1 + 4 = 5, an eight-byte number 9. For a direct table
    // the key must be a whole number; "1.5" and an empty key name no record and give size 0.
    struct Case {
        char org;
        uint64_t keylen;
        char const* key;
        std::string shown;
        size_t size;
    } cases[] = {
        {'i', 4, "k1", "t4:k1  ", 6},
        {'k', 4, "abcd", "t4:abcd", 6},
        {'d', 6, "    12", "t1:12", 3},
        {'d', 6, "40000", "t9:40000", 5},  // cut to 16 bits it would name record -25536
#ifdef OVQL_IEEE
        {'d', 11, "12", "t6:12", 9},
#else
        {'d', 11, "12", "t3:12", 9},
#endif
        {'i', 256, "x", "t5:256:x" + std::string(255, ' '), 261},
        {'d', 6, "1.5", "none", 0},
        {'d', 6, "", "none", 0},
    };
    for (Case const& c : cases) {
        PhysTable pt {};
        pt.org = c.org;
        pt.keylen = c.keylen;
        unsigned char item[kOvqlItemRoom];
        size_t n = _ovql_TableKeyItem(&pt, c.key, item, sizeof item);
        EXPECT_EQ(n, c.size) << c.org << c.keylen << c.key;
        EXPECT_EQ(ShowItem(item, n), c.shown) << c.org << c.keylen << c.key;
    }
}

TEST_F(Indexes, ANewRecordWritesEveryEntryWithTheTableKey) {
    Statement(QUERY_INSERT, {"t"});
    // Of the four words in the body, alpha and beta get entries, with alpha in lower case; "the"
    // and "cat" get none, and neither does the NULL note.
    ASSERT_TRUE(Insert(0, {"a1", "X", "ann", "Alpha beta the cat", "-"})) << h->message;
    Close();
    EXPECT_EQ(Keys("ttab"), (std::vector<std::string>{"a1  "}));
    EXPECT_EQ(Entries("ti1"), (std::vector<std::string>{"X=t4:a1  "}));
    EXPECT_EQ(Entries("ti2"), (std::vector<std::string>{"ann" + std::string(17, ' ') + "=t4:a1  "}));
    EXPECT_EQ(Entries("tft"), (std::vector<std::string>{Word("alpha", "a1  ") + "=t4:a1  ",
                                                        Word("beta", "a1  ") + "=t4:a1  "}));
}

TEST_F(Indexes, WordEntriesFollowTheWordRules) {
    // A word of 24 characters just fills its place in the entry's key. One of 25 gets no entry at
    // all instead of a shortened one.
    std::string w24(24, 'q'), w25(25, 'r');
    struct Case {
        std::string body, note;
        std::vector<std::string> words;
    } cases[] = {
        {w24 + " " + w25, "", {w24}},
        {"About WOULD avec comme", "", {}},
        {"porte-monnaie Zebra", "zebra again", {"porte-monnaie", "zebra"}},
        {"", "solo", {"solo"}},
    };
    int n = 0;
    for (Case const& c : cases) {
        Statement(QUERY_INSERT, {"t"});
        // Each case writes a row of its own (c0 with code A, c1 with code B and so on), and the id
        // also serves as name, so that the unique test on i1 and i2 never refuses it.
        std::string id = "c" + std::to_string(n);
        std::string code(1, char('A' + n++));
        ASSERT_TRUE(Insert(0, {id, code, id, c.body, c.note})) << h->message;
        Close();
        std::vector<std::string> want;
        for (std::string const& w : c.words) want.push_back(Word(w, id + "  ") + "=t4:" + id + "  ");
        // Entries of the earlier cases are still in the file, so only those ending in this row's
        // key are compared.
        std::vector<std::string> got;
        for (std::string const& e : Entries("tft"))
            if (e.find(id + "  =") != std::string::npos) got.push_back(e);
        // The dump comes in key order, so the expected entries are sorted to match. A word found
        // in both columns, such as zebra, is expected once.
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.body;
    }
}

TEST_F(Indexes, ALongTextGivesOneEntryPerKeptWord) {
    Statement(QUERY_INSERT, {"t"});
    ASSERT_TRUE(Cells(0, {"big", "B", "-", "-", "-"}));
    std::string text;
    // The two letters run through 26 * 20 = 520 different words, all reached within the first 520
    // rounds; the remaining rounds repeat them and must add no entries.
    for (int i = 0; i < 10000; ++i) text += "word" + std::string(1, char('a' + i % 26)) + char('a' + i / 26 % 20) + " ";
    PhysField* body = Col(0, "body");
    // The text is put straight into the cell, so the value it replaces has to be freed by hand.
    _ovql_FreeValue(&body->value);
    SetText(body->value, text.c_str());
    ASSERT_TRUE(WriteIndexesEntries(q, &q->tables[0])) << h->message;
    Close();
    EXPECT_EQ(Entries("tft").size(), 26u * 20u);
}

TEST_F(Indexes, NullInAnIndexColumnThatTakesNoneLeavesItsPlaceZero) {
    Statement(QUERY_INSERT, {"t"});
    ASSERT_TRUE(Cells(0, {"n1", "C", "x", "-", "-"}));
    PhysField* code = Col(0, "code");
    _ovql_FreeValue(&code->value);  // a cell never given a value
    // The failure on i1 does not end the building: the key of i2 is still made from the name, as
    // the check on the second index shows.
    EXPECT_FALSE(BuildIndexesKeysWithPhysFields(q, &q->tables[0]));
    EXPECT_EQ(ovql_errno(h.get()), 1020u);
    EXPECT_EQ(Message(), "column t.code can't be null");
    EXPECT_EQ(q->tables[0].indexes[0].file->key[0], '\0');
    // The nullable column of the other index is blank.
    EXPECT_EQ(std::string(q->tables[0].indexes[1].file->key), "x" + std::string(19, ' '));
    // Clears the 1020 left by the first half before the second build is tried.
    _ovql_Error0Msg(h.get());
    ASSERT_TRUE(Cells(0, {"n1", "C", "-", "-", "-"}));
    // The same missing value in a column that takes NULL is no error: the whole 20-byte key comes
    // out blank.
    _ovql_FreeValue(&Col(0, "name")->value);
    EXPECT_TRUE(BuildIndexesKeysWithPhysFields(q, &q->tables[0])) << h->message;
    EXPECT_EQ(std::string(q->tables[0].indexes[1].file->key), std::string(20, ' '));
}

TEST_F(Indexes, NoMemoryForTheWordsStopsTheWrite) {
    Statement(QUERY_INSERT, {"t"});
    ASSERT_TRUE(Cells(0, {"m1", "M", "m1", "alpha", "-"}));
    // The first allocation made while the entries are written fails; the write must then report it
    // and leave the full-text file empty.
    _ovql_FailAllocAfter(1);
    EXPECT_FALSE(WriteIndexesEntries(q, &q->tables[0]));
    _ovql_FailAllocAfter(0);
    EXPECT_EQ(ovql_errno(h.get()), 1001u);
    Close();
    EXPECT_TRUE(Entries("tft").empty());
}

// ---------------------------------------------------------------- unique keys

TEST_F(Indexes, ATakenKeyIsRefusedBeforeAnythingIsWritten) {
    Statement(QUERY_INSERT, {"t"});
    ASSERT_TRUE(Insert(0, {"a1", "X", "ann", "alpha", "-"})) << h->message;
    struct Case {
        std::vector<std::string> row;
        std::string message;
    } cases[] = {
        {{"a2", "X", "bob", "gamma", "-"}, "key 'X' already exists in index i1"},
        // A plain index is tested like a unique one.
        {{"a2", "Y", "ann", "gamma", "-"}, "key 'ann" + std::string(17, ' ') + "' already exists in index i2"},
    };
    for (Case const& c : cases) {
        EXPECT_FALSE(Insert(0, c.row));
        EXPECT_EQ(ovql_errno(h.get()), 1025u);
        EXPECT_EQ(Message(), c.message);
    }
    Close();
    // Nothing of the refused rows may remain: gamma, which both carried, has no entry, and the
    // code Y of the second row was not written although only its name clashed.
    EXPECT_EQ(Keys("ttab"), (std::vector<std::string>{"a1  "}));
    EXPECT_EQ(Entries("ti1").size(), 1u);
    EXPECT_EQ(Entries("ti2").size(), 1u);
    EXPECT_EQ(Entries("tft"), (std::vector<std::string>{Word("alpha", "a1  ") + "=t4:a1  "}));
}

TEST_F(Indexes, WithoutUniqueChecksNoIndexIsReadAndTheEntryIsWritten) {
    Statement(QUERY_INSERT, {"t"});
    ASSERT_TRUE(Insert(0, {"a1", "X", "ann", "-", "-"})) << h->message;
    // One read each for i1 and i2; the full-text index is not tested for taken keys.
    EXPECT_EQ(_ovql_nIndexReads, 2u);
    _ovql_nIndexReads = 0;
    q->unique_checks = 0;
    ASSERT_TRUE(Insert(0, {"a2", "X", "ann", "-", "-"})) << h->message;
    EXPECT_EQ(_ovql_nIndexReads, 0u);
    Close();
    EXPECT_EQ(Keys("ttab"), (std::vector<std::string>{"a1  ", "a2  "}));
    // With the test off, the new row's entry takes the place of the old one under the same key: X
    // now leads to a2, and a1 can no longer be found through i1 although its record remains.
    EXPECT_EQ(Entries("ti1"), (std::vector<std::string>{"X=t4:a2  "}));
}

TEST_F(Indexes, AWholeLongKeyNamesTheRecord) {
    // Together with the one-byte column b this makes a table key of 256 bytes.
    std::string a(255, 'a');
    Statement(QUERY_INSERT, {"l"});
    // No record is written, because ltab holds keys of 250 bytes and could not take this one.
    ASSERT_TRUE(Insert(0, {a, "1", "c1"}, false)) << h->message;
    // The keys differ in their last byte only.
    EXPECT_FALSE(Insert(0, {a, "2", "c1"}, false));
    EXPECT_EQ(ovql_errno(h.get()), 1025u);
    // The record's own entry passes.
    ASSERT_TRUE(Cells(0, {a, "1", "c1"}));
    EXPECT_TRUE(BuildIndexesKeysWithPhysFields(q, &q->tables[0]));
    EXPECT_TRUE(CheckUniqueKeys(q, &q->tables[0], q->tables[0].file->key)) << h->message;
    Close();
    EXPECT_EQ(Entries("tli"), (std::vector<std::string>{"c1=t5:256:" + a + "1"}));
}

TEST_F(Indexes, AnIndexRecordTooShortForTheItemIsRefusedFirst) {
    // Replaces the file made in SetUp by one with records two bytes shorter than the 261-byte
    // item.
    ASSERT_TRUE(MakeKeyed("tli", 2, 259, {}));  // the key length + 3 of a created index
    Statement(QUERY_INSERT, {"l"});
    // The check on the entry's room comes before any writing, so both files must be empty
    // afterwards.
    EXPECT_FALSE(Insert(0, {std::string(255, 'a'), "1", "c1"}, false));
    EXPECT_EQ(ovql_errno(h.get()), 1014u);
    // The message names the whole key before the lengths, cut to the message's room.
    EXPECT_EQ(Message().substr(0, 26), "truncated record for key |");
    Close();
    EXPECT_TRUE(Keys("ltab").empty());
    EXPECT_TRUE(Entries("tli").empty());
}

TEST_F(Indexes, DirectTablesAndDirectIndexFiles) {
    Statement(QUERY_INSERT, {"d"});
    ASSERT_TRUE(Insert(0, {"12", "7"})) << h->message;
    ASSERT_TRUE(Insert(0, {"40000", "8"})) << h->message;
    EXPECT_FALSE(Insert(0, {"13", "7"}));
    EXPECT_EQ(ovql_errno(h.get()), 1025u);
    // The key is shown as the column formats it, right-aligned to six places, and not as the bare
    // number.
    EXPECT_EQ(Message(), "key '     7' already exists in index dn");
    Close();
    // In a direct index file the indexed value is itself the record number: record 7 holds an item
    // naming record 12 of dtab. 40000 is beyond 32767 and so needs the 32-bit item.
    EXPECT_EQ(Entries("tdn", true), (std::vector<std::string>{"7=t1:12", "8=t9:40000"}));
    EXPECT_EQ(Dump("dtab", true).size(), 2u);
}

// ---------------------------------------------------------------- rewrites

TEST_F(Indexes, KeepingTheUniqueValuePassesAndChangedEntriesMove) {
    Statement(QUERY_INSERT, {"t"});
    ASSERT_TRUE(Insert(0, {"a1", "X", "ann", "-", "-"})) << h->message;
    ASSERT_TRUE(Insert(0, {"a2", "Y", "bob", "-", "-"})) << h->message;
    Statement(QUERY_UPDATE, {"t"});
    std::string old = Load(0, {"a1", "X", "ann", "-", "-"});
    ASSERT_TRUE(Set(0, "name", "cat"));
    // The unique test finds X in i1, but under the row's own key, so it passes. The entry for ann
    // is removed and one for cat written.
    ASSERT_TRUE(UpdateRecordAndIndexes(q, &q->tables[0], old.c_str())) << h->message;
    EXPECT_EQ(q->affected, 1u);
    Close();
    EXPECT_EQ(Entries("ti1"), (std::vector<std::string>{"X=t4:a1  ", "Y=t4:a2  "}));
    EXPECT_EQ(Entries("ti2"), (std::vector<std::string>{"bob" + std::string(17, ' ') + "=t4:a2  ",
                                                        "cat" + std::string(17, ' ') + "=t4:a1  "}));
}

TEST_F(Indexes, ANewTableKeyMovesTheRecordAndEveryEntry) {
    Statement(QUERY_INSERT, {"t"});
    ASSERT_TRUE(Insert(0, {"a1", "X", "ann", "alpha words", "fixed note"})) << h->message;
    ASSERT_TRUE(Insert(0, {"a2", "Y", "bob", "-", "-"})) << h->message;
    Statement(QUERY_UPDATE, {"t"});
    std::string old = Load(0, {"a1", "X", "ann", "alpha words", "fixed note"});
    ASSERT_TRUE(Set(0, "id", "a9"));
    ASSERT_TRUE(Set(0, "name", "zed"));
    ASSERT_TRUE(Set(0, "body", "alpha gamma"));
    // The code was not changed, yet its entry must be rewritten as well, since the item in it
    // holds the table key. Each full-text entry has that key in its own key too, so it has to move
    // and cannot merely be updated.
    ASSERT_TRUE(UpdateRecordAndIndexes(q, &q->tables[0], old.c_str())) << h->message;
    Close();
    EXPECT_EQ(Keys("ttab"), (std::vector<std::string>{"a2  ", "a9  "}));
    EXPECT_EQ(Entries("ti1"), (std::vector<std::string>{"X=t4:a9  ", "Y=t4:a2  "}));
    EXPECT_EQ(Entries("ti2"), (std::vector<std::string>{"bob" + std::string(17, ' ') + "=t4:a2  ",
                                                        "zed" + std::string(17, ' ') + "=t4:a9  "}));
    // The unchanged note's words follow the key too.
    EXPECT_EQ(Entries("tft"),
              (std::vector<std::string>{Word("alpha", "a9  ") + "=t4:a9  ", Word("fixed", "a9  ") + "=t4:a9  ",
                                        Word("gamma", "a9  ") + "=t4:a9  ", Word("note", "a9  ") + "=t4:a9  "}));
}

TEST_F(Indexes, MovingOntoATakenKeyKeepsBothRecords) {
    Statement(QUERY_INSERT, {"t"});
    ASSERT_TRUE(Insert(0, {"a3", "X", "ann", "-", "-"})) << h->message;
    ASSERT_TRUE(Insert(0, {"a5", "Y", "bob", "-", "-"})) << h->message;
    // The table's own key is protected in both rounds: turning unique checks off spares the index
    // reads but does not let one record overwrite another.
    for (bool unique : {true, false}) {
        Statement(QUERY_UPDATE, {"t"});
        q->unique_checks = unique;
        std::string old = Load(0, {"a3", "X", "ann", "-", "-"});
        ASSERT_TRUE(Set(0, "id", "a5"));
        EXPECT_FALSE(UpdateRecordAndIndexes(q, &q->tables[0], old.c_str()));
        EXPECT_EQ(ovql_errno(h.get()), 1025u);
        EXPECT_EQ(Message(), "key 'a5  ' already exists in index t");
        EXPECT_EQ(q->affected, 0u);
        Close();
        // Each column is stored as tag 4, a length byte and the text. The literals are split after
        // \x03 because the letters a and b are hex digits and would otherwise be read as part of
        // the escape.
        EXPECT_EQ(Dump("ttab", false), (std::vector<std::string>{"a3  =\x04\x01X\x04\x03" "ann\x04", "a5  =\x04\x01Y\x04\x03" "bob\x04"}));
        EXPECT_EQ(Entries("ti1"), (std::vector<std::string>{"X=t4:a3  ", "Y=t4:a5  "}));
    }
}

TEST_F(Indexes, AChangedTextKeepsTheWordsItStillHolds) {
    Statement(QUERY_INSERT, {"t"});
    ASSERT_TRUE(Insert(0, {"a1", "X", "-", "alpha beta", "delta"})) << h->message;
    Statement(QUERY_UPDATE, {"t"});
    std::string old = Load(0, {"a1", "X", "-", "alpha beta", "delta"});
    // delta leaves the note but comes into the body: its entry stays.
    ASSERT_TRUE(Set(0, "body", "beta gamma delta"));
    ASSERT_TRUE(Set(0, "note", "omega"));
    ASSERT_TRUE(UpdateRecordAndIndexes(q, &q->tables[0], old.c_str())) << h->message;
    // A completed rewrite also clears the marks of the columns it has taken in.
    EXPECT_FALSE(Col(0, "body")->changed);
    Close();
    EXPECT_EQ(Entries("tft"),
              (std::vector<std::string>{Word("beta", "a1  ") + "=t4:a1  ", Word("delta", "a1  ") + "=t4:a1  ",
                                        Word("gamma", "a1  ") + "=t4:a1  ", Word("omega", "a1  ") + "=t4:a1  "}));
}

TEST_F(Indexes, ADirectTableMovesByRecordNumber) {
    Statement(QUERY_INSERT, {"d"});
    ASSERT_TRUE(Insert(0, {"12", "7"})) << h->message;
    Statement(QUERY_UPDATE, {"d"});
    // The scan gives the record number without the key column's padding: the same record.
    Cells(0, {"12", "7"});
    BuildOldIndexesKeys(q);
    ASSERT_TRUE(Set(0, "num", "9"));
    // "12" and the buffer's "    12" must be taken for the same record number; the change is then
    // a rewrite in place and not a move.
    ASSERT_TRUE(UpdateRecordAndIndexes(q, &q->tables[0], "12")) << h->message;
    ASSERT_TRUE(Set(0, "n", "14"));
    // The buffer still holds the index key of the row as first loaded, while the file now has the
    // entry under 9. Setting it by hand lets the second rewrite remove the right entry; six
    // characters and the closing zero fill the buffer.
    std::strcpy(q->tables[0].old_keys[0], "     9");
    ASSERT_TRUE(UpdateRecordAndIndexes(q, &q->tables[0], "12")) << h->message;
    Close();
    std::vector<std::string> records = Dump("dtab", true);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].substr(0, 3), "14=");
    EXPECT_EQ(Entries("tdn", true), (std::vector<std::string>{"9=t1:14"}));
}

// ---------------------------------------------------------------- deletes

TEST_F(Indexes, ADeleteRemovesTheRecordAndItsEntries) {
    Statement(QUERY_INSERT, {"t"});
    ASSERT_TRUE(Insert(0, {"a1", "X", "ann", "alpha beta", "-"})) << h->message;
    ASSERT_TRUE(Insert(0, {"a2", "Y", "bob", "beta", "-"})) << h->message;
    Statement(QUERY_DELETE, {"t"}, true);
    // The delete takes the table key and the words and values of the entries from the cells, so
    // they must hold the stored row.
    Cells(0, {"a1", "X", "ann", "alpha beta", "-"});
    ASSERT_TRUE(DeleteRecordAndIndexes(q, 0)) << h->message;
    EXPECT_EQ(q->affected, 1u);
    // Entries already gone are passed over.
    ASSERT_TRUE(DeleteRecordAndIndexes(q, 0)) << h->message;
    // The channel is placed where the deleted record stood.
    char key[8] = {};
    char rec[301];
    // Reading on from the channel's place gives the record after a1, which is how a scan can go on
    // after deleting its current row.
    EXPECT_GT(ovrin::readn(q->tables[0].file->channel, key, rec), 0);
    EXPECT_STREQ(key, "a2  ");
    // A table without the delete flag is left alone.
    q->tables[0].del = 0;
    Cells(0, {"a2", "Y", "bob", "beta", "-"});
    EXPECT_TRUE(DeleteRecordAndIndexes(q, 0));
    // The two deletes of a1 each counted one, the repeat included; the call with the flag cleared
    // added nothing.
    EXPECT_EQ(q->affected, 2u);
    Close();
    EXPECT_EQ(Keys("ttab"), (std::vector<std::string>{"a2  "}));
    EXPECT_EQ(Entries("ti1"), (std::vector<std::string>{"Y=t4:a2  "}));
    EXPECT_EQ(Entries("ti2"), (std::vector<std::string>{"bob" + std::string(17, ' ') + "=t4:a2  "}));
    EXPECT_EQ(Entries("tft"), (std::vector<std::string>{Word("beta", "a2  ") + "=t4:a2  "}));
}

TEST_F(Indexes, AFullTextIndexInADirectFileIsAnInvalidKeyOnDelete) {
    Statement(QUERY_INSERT, {"d"});
    ASSERT_TRUE(Insert(0, {"12", "7"})) << h->message;  // no words in a number
    Statement(QUERY_DELETE, {"d"}, true);
    Cells(0, {"12", "7"});
    // A full-text key is a word followed by the table key and cannot serve as a record number. The
    // insert got by because a number has no words to write; the delete is refused, and the record
    // stays.
    EXPECT_FALSE(DeleteRecordAndIndexes(q, 0));
    EXPECT_EQ(ovql_errno(h.get()), 1011u);
    EXPECT_EQ(Message(), "invalid key");
    Close();
    EXPECT_EQ(Dump("dtab", true).size(), 1u);
}

// Another process with a session slot of its own, holding record a1 of ttab until released.
std::unique_ptr<Holder> HoldRecord() {
    // A null result means there was no session table, so the test checks the pointer before asking
    // whether the holder is ready.
    if (!ovrin::t_PidInit()) return nullptr;
    return std::make_unique<Holder>([] {
        ::setsid();
        // The exit codes tell the steps apart: 2 when no session slot could be taken, 3 when the
        // file could not be opened or the record not read.
        if (ovrin::t_SetHighPid("ovuser1", "holder") <= 0) ::_exit(2);
        ovrin::OVFILE* f = ovrin::c_fopen("ttab", "i+");
        char rec[301];
        // The read with key takes the record's lock, and the channel is left open so that the lock
        // lasts until the process is released.
        if (!f || ovrin::readk(f, "a1  ", rec) <= 0) ::_exit(3);
    });
}

TEST_F(Indexes, ADeleteOfAHeldRecordFailsAndIsNotCounted) {
    Statement(QUERY_INSERT, {"t"});
    ASSERT_TRUE(Insert(0, {"a1", "X", "ann", "-", "-"})) << h->message;
    // The inserting statement gives up its files before the other process opens ttab and takes the
    // record.
    Close();
    auto holder = HoldRecord();
    ASSERT_TRUE(holder && holder->Ready());
    Statement(QUERY_DELETE, {"t"}, true);
    // Keeps the wait for the held record short.
    _ovql_Setlockdelay(1);
    Cells(0, {"a1", "X", "ann", "-", "-"});
    EXPECT_FALSE(DeleteRecordAndIndexes(q, 0));
    EXPECT_EQ(ovql_errno(h.get()), 1015u);
    EXPECT_EQ(Message(), "deletek failed on table/index t with key |a1  |, result 0");
    EXPECT_EQ(q->affected, 0u);
    Close();
    // Released before the dump, so that reading ttab back does not meet the held record.
    holder->Release();
    EXPECT_EQ(Keys("ttab"), (std::vector<std::string>{"a1  "}));
    // When the record cannot be deleted its entry must stay, so that the index still leads to it.
    EXPECT_EQ(Entries("ti1").size(), 1u);
}

}  // namespace
