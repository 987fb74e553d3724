/*
 * Writes small schema files, loads them through the calls that select a database, and compares the
 * catalogue or the error left on the handle with what is expected. WriteSchema puts the text on
 * disk, the call parses it into h->catalog, and Dump turns that back into text or the test reads
 * the tables directly, so a schema has to be written before a handle asks for it. A load that
 * fails on a fresh handle leaves the catalogue null. The last tests fork: one child gives up its
 * rights, others hold a write lock while the parent loads under FileMngr's shared lock time-out.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "ovql/catalog.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/schema.h"
#include "ovql/tests/support/system.h"
#include "core/stdio.h"
#include "tests/support/sandbox.h"

using namespace ovqltest;

namespace {

// Every column type, keyauto, a full-text index over a two-column key, foreign keys of each
// action, triggers, comments and a blank line.
const std::string kShop =
    "base shop the shop\n"
    "\n"
    "# customers first, orders point at them\n"
    "table\tcustomer\tcustomer.data\tthe customers\n"
    "keyauto\tid\t\t\t\tINTEGER(8)\tNOT NULL\tNULL\tnumber\n"
    "data\tname\t\t\t\tVARCHAR(30)\tNOT NULL\t'it''s'\tname\n"
    "data\tnote\t\t\t\tTEXT\tNULL\tNULL\tnotes\n"
    "data\tpic\t\t\t\tBLOB(1000)\tNULL\tNULL\tpicture\n"
    "data\tborn\t\t\t\tDATE\tNULL\tDATE\tbirthday\n"
    "indexu\tcust_name\tcust_name.index\tname\n"
    "trigger\tt1\tbefore\tinsert\tSET @a = 1;\n"
    "trigger\tt2\tBEFORE\tINSERT\tSET @b =\t2;\n"
    "trigger\tt3\tafter\tdelete\tDELETE FROM orders WHERE cust = 1;\n"
    "\n"
    "table\titem\titem.data\n"
    "key\tsku\t\t\t\tCHAR(6)\tNOT NULL\tNULL\tarticle\n"
    "key\tvariant\t\t\t\tSMALLINT(3)\tNOT NULL\t0\tvariant\n"
    "data\tdescr\t\t\t\tTINYTEXT\tNULL\tNULL\ttext\n"
    "data\tprice\t\t\t\tDECIMAL(10,2)\tNULL\t9.5\tprice\n"
    "data\tqty\t\t\t\tINTEGERU0(5)\tNULL\t15\tstock\n"
    "data\tflag\t\t\t\tBOOLEAN\tNULL\tyes\tactive\n"
    "data\ttiny\t\t\t\tTINYINT(3)\tNULL\tNULL\t\n"
    "data\tmed\t\t\t\tMEDIUMINT(8)\tNULL\tNULL\t\n"
    "data\tyr\t\t\t\tYEAR\tNULL\tNULL\t\n"
    "data\tat\t\t\t\tTIME(2)\tNULL\tNULL\t\n"
    "data\tseen\t\t\t\tDATETIME\tNULL\tNULL\t\n"
    "data\tvb\t\t\t\tVARBINARY(8)\tNULL\tNULL\t\n"
    "data\tbn\t\t\t\tBINARY(4)\tNULL\tNULL\t\n"
    "data\td4\t\t\t\tDATE4\tNULL\tNULL\t\n"
    "data\td2\t\t\t\tDATE2\tNULL\tNULL\t\n"
    "data\tdi4\t\t\t\tDATEI4\tNULL\tNULL\t\n"
    "data\tdi2\t\t\t\tDATEI2\tNULL\tNULL\t\n"
    "data\tdl\t\t\t\tDATELOCAL\tNULL\tNULL\t\n"
    "data\tdd\t\t\t\tDATEDAYS\tNULL\tNULL\t\n"
    "data\ttb\t\t\t\tTINYBLOB\tNULL\tNULL\t\n"
    "indext\titem_text\titem_text.index\tdescr\n"
    "index\titem_price\titem_price.index\tprice\tqty\n"
    "\n"
    "table\torders\torders.data\n"
    "key\tono\t\t\t\tINTEGER(6)\tNOT NULL\tNULL\torder\n"
    "key\twhen\t\t\t\tTIMESTAMP(3)\tNOT NULL\tNULL\ttime\n"
    "data\tcust\t\t\t\tINTEGER(8)\tNULL\tNULL\tcustomer\n"
    "data\tsku\t\t\t\tCHAR(6)\tNULL\tNULL\tarticle\n"
    "data\tvariant\t\t\t\tSMALLINT(3)\tNULL\tNULL\tvariant\n"
    "index\tfk_cust\tfk_cust.index\tcust\n"
    "foreign\tfk_cust\tcustomer\tcascade\tset null\tcust->id\n"
    "foreign\tfk_item\titem\tRESTRICT\tNO ACTION\tsku\tvariant\n"
    "foreign\tfk_self\torders\tweird\tSeT NuLl\tono\n";

// What the shop loads as, in the decimal build (the IEEE build drops the D of its formats).
const std::string kShopDump = R"(database shop, 3 tables, room 6
table customer file=customer.data desc=the customers number=0 keys=1 keylen=8 auto=1 defaults=1
  column key type=254 class=3 key=-1 pos=0@0 kw=8 size=0 disp=8 dec=0 flags=-------a- fmt=%s parse=%s def=-
  column id type=3 class=5 key=0 pos=0@0 kw=8 size=8 disp=8 dec=0 flags=-------a- fmt=%8ld parse=%ld def=-
  column name type=253 class=3 key=1 pos=0@0 kw=30 size=30 disp=30 dec=0 flags=------d-- fmt=%-30.30s parse=%s def='it's'
  column note type=252 class=3 key=2 pos=0@0 kw=32500 size=32500 disp=32500 dec=0 flags=-----n--- fmt=%-32500.32500s parse=%s def=-
  column pic type=252 class=4 key=3 pos=0@0 kw=1000 size=1000 disp=1000 dec=0 flags=--b--n--- fmt=%-1000.1000s parse=%s def=-
  column born type=10 class=2 key=4 pos=0@0 kw=7 size=8 disp=10 dec=0 flags=-----nd-- fmt=%7.0f parse=%04d-%02d-%02d def=-
  index cust_name file=cust_name.index type=2 fromkey=0 keylen=30
    copy key type=254 class=0 key=-1 pos=0@0 kw=30 size=0 disp=0 dec=0 flags=--------- fmt= parse= def=-
      of -
    copy name type=253 class=0 key=1 pos=1@0 kw=30 size=0 disp=0 dec=0 flags=--------- fmt= parse= def=-
      of name
  parent of orders by fk_cust index=fk_cust delete=1 update=2: cust->id
  trigger 0 t2: SET @b =	2;
  trigger 5 t3: DELETE FROM orders WHERE cust = 1;
table item file=item.data desc= number=1 keys=2 keylen=9 auto=0 defaults=0
  column key type=254 class=3 key=-1 pos=0@0 kw=9 size=0 disp=9 dec=0 flags=--------- fmt=%s parse=%s def=-
  column sku type=254 class=3 key=0 pos=0@0 kw=6 size=6 disp=6 dec=0 flags=--------- fmt=%-6.6s parse=%s def=-
  column variant type=2 class=1 key=0 pos=1@6 kw=3 size=2 disp=3 dec=0 flags=------d-- fmt=%3d parse=%d def=0
  column descr type=249 class=3 key=1 pos=0@0 kw=255 size=255 disp=255 dec=0 flags=-----n--t fmt=%-255.255s parse=%s def=-
  column price type=0 class=2 key=2 pos=0@0 kw=10 size=8 disp=10 dec=2 flags=-----nd-- fmt=%10.2Df parse=%.14DG def=9.5
  column qty type=3 class=5 key=3 pos=0@0 kw=5 size=8 disp=5 dec=0 flags=zu---nd-- fmt=%05ld parse=%05ld def=15
  column flag type=1 class=1 key=4 pos=0@0 kw=1 size=2 disp=1 dec=0 flags=-----nd-- fmt=%1d parse=%d def=1
  column tiny type=1 class=1 key=5 pos=0@0 kw=3 size=2 disp=3 dec=0 flags=-u---n--- fmt=%3d parse=%d def=-
  column med type=9 class=5 key=6 pos=0@0 kw=8 size=8 disp=8 dec=0 flags=-----n--- fmt=%8ld parse=%ld def=-
  column yr type=13 class=1 key=7 pos=0@0 kw=4 size=2 disp=4 dec=0 flags=-----n--- fmt=%04d parse=%04d def=-
  column at type=11 class=2 key=8 pos=0@0 kw=11 size=8 disp=13 dec=2 flags=-----n--- fmt=%11.2f parse=%02d:%02d:%02d def=-
  column seen type=12 class=2 key=9 pos=0@0 kw=12 size=8 disp=19 dec=0 flags=-----n--- fmt=%12.0f parse=%Y-%m-%d %H-%M-%S def=-
  column vb type=253 class=4 key=10 pos=0@0 kw=8 size=8 disp=8 dec=0 flags=--b--n--- fmt=%-8.8s parse=%s def=-
  column bn type=254 class=4 key=11 pos=0@0 kw=4 size=4 disp=4 dec=0 flags=--b--n--- fmt=%-4.4s parse=%s def=-
  column d4 type=300 class=3 key=12 pos=0@0 kw=10 size=10 disp=10 dec=0 flags=-----n--- fmt=%Y%m%d parse=%Y%m%d def=-
  column d2 type=301 class=3 key=13 pos=0@0 kw=8 size=8 disp=8 dec=0 flags=-----n--- fmt=%y%m%d parse=%y%m%d def=-
  column di4 type=302 class=3 key=14 pos=0@0 kw=12 size=12 disp=12 dec=0 flags=-----n--- fmt=%Y.%m.%d parse=%Y.%m.%d def=-
  column di2 type=303 class=3 key=15 pos=0@0 kw=10 size=10 disp=10 dec=0 flags=-----n--- fmt=%y.%m.%d parse=%y.%m.%d def=-
  column dl type=304 class=3 key=16 pos=0@0 kw=10 size=10 disp=10 dec=0 flags=-----n--- fmt= parse= def=-
  column dd type=305 class=2 key=17 pos=0@0 kw=8 size=8 disp=10 dec=0 flags=-----n--- fmt=%Da parse=%Da def=-
  column tb type=249 class=4 key=18 pos=0@0 kw=255 size=255 disp=255 dec=0 flags=--b--n--- fmt=%-255.255s parse=%s def=-
  index item_text file=item_text.index type=4 fromkey=2 keylen=33
    copy key type=254 class=0 key=-1 pos=0@0 kw=9 size=0 disp=0 dec=0 flags=--------- fmt= parse= def=-
      of -
    copy word type=254 class=0 key=1 pos=1@0 kw=24 size=0 disp=0 dec=0 flags=--------- fmt= parse= def=-
      of -
    copy sku type=254 class=0 key=0 pos=2@24 kw=6 size=0 disp=0 dec=0 flags=--------- fmt= parse= def=-
      of sku
    copy variant type=2 class=0 key=0 pos=3@30 kw=3 size=0 disp=0 dec=0 flags=--------- fmt= parse= def=-
      of variant
    copy descr type=249 class=0 key=1 pos=1@0 kw=255 size=0 disp=0 dec=0 flags=--------- fmt= parse= def=-
      of descr
  index item_price file=item_price.index type=3 fromkey=0 keylen=15
    copy key type=254 class=0 key=-1 pos=0@0 kw=15 size=0 disp=0 dec=0 flags=--------- fmt= parse= def=-
      of -
    copy price type=0 class=0 key=2 pos=1@0 kw=10 size=0 disp=0 dec=0 flags=--------- fmt= parse= def=-
      of price
    copy qty type=3 class=0 key=3 pos=2@10 kw=5 size=0 disp=0 dec=0 flags=--------- fmt= parse= def=-
      of qty
  parent of orders by fk_item index=- delete=5 update=4: sku->sku variant->variant
table orders file=orders.data desc= number=2 keys=2 keylen=19 auto=0 defaults=0
  column key type=254 class=3 key=-1 pos=0@0 kw=19 size=0 disp=29 dec=0 flags=--------- fmt=%s parse=%s def=-
  column ono type=3 class=5 key=0 pos=0@0 kw=6 size=8 disp=6 dec=0 flags=--------- fmt=%6ld parse=%ld def=-
  column when type=7 class=2 key=0 pos=1@6 kw=13 size=8 disp=23 dec=3 flags=--------- fmt=%13.3f parse=%Y-%m-%d %H-%M-%S def=-
  column cust type=3 class=5 key=1 pos=0@0 kw=8 size=8 disp=8 dec=0 flags=-----n--- fmt=%8ld parse=%ld def=-
  column sku type=254 class=3 key=2 pos=0@0 kw=6 size=6 disp=6 dec=0 flags=-----n--- fmt=%-6.6s parse=%s def=-
  column variant type=2 class=1 key=3 pos=0@0 kw=3 size=2 disp=3 dec=0 flags=-----n--- fmt=%3d parse=%d def=-
  index fk_cust file=fk_cust.index type=3 fromkey=0 keylen=8
    copy key type=254 class=0 key=-1 pos=0@0 kw=8 size=0 disp=0 dec=0 flags=--------- fmt= parse= def=-
      of -
    copy cust type=3 class=0 key=1 pos=1@0 kw=8 size=0 disp=0 dec=0 flags=--------- fmt= parse= def=-
      of cust
  parent of orders by fk_self index=- delete=0 update=2: ono->ono
  child of customer by fk_cust: cust->id
  child of item by fk_item: sku->sku variant->variant
  child of orders by fk_self: ono->ono
)";

// Fits a dump written for the decimal build to the build under test. Without OVQL_IEEE the text
// comes back as it went in, so one golden text serves both builds.
std::string Expected(std::string text) {
#ifdef OVQL_IEEE
    // The price column shows the first pair at work: its fmt=%10.2Df becomes %10.2f, while its
    // parse=%.14DG needs the second pair. A new decimal format in the golden text needs a pair
    // here, or the IEEE build compares unequal.
    for (auto [from, to] : {std::pair{"Df", "f"}, {"%.14DG", "%.14G"}, {"%Da", "%g"}}) {
        // The search goes on from the place just replaced. That ends because no replacement
        // contains the text it stands for.
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) text.replace(at, std::strlen(from), to);
    }
#endif
    return text;
}

// The handle's error as "code head".
std::string Error(OVQL* h) { return std::to_string(h->error) + " " + Head(h->message); }

}  // namespace

// The dump covers tables, columns, indexes, triggers and both ends of each foreign key, so a
// change in how a tag is read shows up as a text difference. The same text is expected after each
// successful load.
TEST(LoadSchema, TheShop) {
    // Some results to know when changing the schema: t1 and t2 are both BEFORE INSERT, and only
    // t2, the later one, is in the dump. The TAB inside t2's statement stays part of it. A foreign
    // line that gives sku without an arrow maps sku->sku, and the unknown action "weird" loads as
    // 0.
    WriteSchema("shop", kShop);
    Handle h;
    ASSERT_EQ(ovql_select_db(h.get(), "shop"), 0) << h->message;
    // Key lengths are sums of the column widths. The key of item is CHAR(6) and SMALLINT(3), so
    // keylen is 9 and variant stands at 1@6; index item_price is 10 + 5 = 15. The full-text index
    // puts a word of 24 before the table's key, so it has 24 + 6 + 3 = 33.
    EXPECT_EQ(Dump(h->catalog), Expected(kShopDump));
    // Loading again replaces the catalogue; the leak check sees the first one go.
    EXPECT_EQ(ovql_change_user(h.get(), "u", "p", "shop"), 1);
    // Success looks different in each call: ovql_select_db gives 0, ovql_change_user 1 and
    // ovql_real_connect the handle it was given. The dump after it must equal the first one, so
    // nothing of the earlier catalogues is added to.
    EXPECT_EQ(ovql_real_connect(h.get(), "host", "u", "p", "shop", 0, nullptr, 0), h.get());
    EXPECT_EQ(Dump(h->catalog), Expected(kShopDump));
}

// Takes the whole shop through CR LF line ends. A CR left on a line would end up in its last
// field, such as a description, a trigger statement or a column name of an index, and the dump
// would differ.
TEST(LoadSchema, CrLfLinesLoadAsLf) {
    std::string crlf;
    for (char c : kShop) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    WriteSchema("shopcr", crlf);
    Handle h;
    ASSERT_EQ(ovql_select_db(h.get(), "shopcr"), 0) << h->message;
    std::string expect = Expected(kShopDump);
    // The 14 characters replaced are "database shop,". The file still begins with "base shop", yet
    // the catalogue is called shopcr: its name is the one asked for, not the one on the base line.
    expect.replace(expect.find("database shop,"), 14, "database shopcr,");
    EXPECT_EQ(Dump(h->catalog), expect);
}

// A database without tables is a valid one. The first text has a comment, a line of blanks only
// and a table line that is commented out without a space after the #; the second has no bytes at
// all.
TEST(LoadSchema, CommentsOnlyAndEmptyFiles) {
    for (auto [name, text] : {std::pair{"base1", "base base1\n\n# nothing yet\n   \n#table\tx\n"}, {"empty", ""}}) {
        SCOPED_TRACE(name);
        WriteSchema(name, text);
        Handle h;
        ASSERT_EQ(ovql_select_db(h.get(), name), 0) << h->message;
        // The catalogue is there with a count of 0, which tells an empty database from a failed
        // load, where the pointer is null.
        ASSERT_NE(h->catalog, nullptr);
        EXPECT_EQ(h->catalog->count, 0u);
        // The empty file has no base line to take a name from, so this too has to be the name
        // given to ovql_select_db.
        EXPECT_STREQ(h->catalog->name, name);
    }
}

// Each text breaks one rule and has to be refused with the message for that rule. The comparison
// is exact, down to the newline at the end of some messages.
TEST(LoadSchema, BrokenFilesGiveOneMessageEach) {
    const std::string t = "table\tt\tt.data\n";
    // One TAB stands between the name and the type here and four in the shop's schema. Both forms
    // load, so the failures below come from the broken line alone.
    const std::string id = "key\tid\tINTEGER(6)\tNOT NULL\tNULL\tid\n";
    struct Case {
        char const* what;
        std::string text;
        char const* error;
    };
    // An empty error marks the one case whose message is too long to write out. The foreign cases
    // that fail on a name give the constraint and table in their message in place of a line.
    const Case cases[] = {
        {"data first", "base b\n\ndata\tx\tCHAR(2)\n", "1012 data without table, line 3"},
        {"keyauto after key", "base b\n# c\n" + t + id + "keyauto\tn\tINTEGER(6)\n",
         "1012 column n must be the unique key column of table t, line 5\n"},
        {"unknown tag", t + "colum\tx\tCHAR(2)\n",
         "1012 unknown tag colum in /home/ovuser1/disks/s/ovql/bad.schema, line 2"},
        {"foreign of four TABs", "foreign\tfk\tp\tcascade\tcascade\n" + t,
         "1012 missing data in /home/ovuser1/disks/s/ovql/bad.schema, line 1"},
        {"short index", t + id + "index\tix\tix.index\n",
         "1012 missing data in /home/ovuser1/disks/s/ovql/bad.schema, line 3"},
        {"unknown parent", t + id + "foreign\tfk\tnone\tcascade\tcascade\tid\n",
         "1012 unknown parent table none in foreign constraint fk on table t"},
        {"unknown source column", t + id + "foreign\tfk\tt\tcascade\tcascade\tx->id\n",
         "1012 unknown source column x in foreign constraint fk on table t"},
        {"unknown target column", t + id + "foreign\tfk\tt\tcascade\tcascade\tid->y\n",
         "1012 unknown target column t.y in foreign constraint fk on table t"},
        {"parent column outside the key",
         t + id + "data\tv\tCHAR(2)\n" + "foreign\tfk\tt\tcascade\tcascade\tid->v\n",
         "1012 column t.v in foreign constraint fk on table t is not a key column of t"},
        {"trigger during", t + id + "trigger\ttr\tduring\tinsert\tSET @a = 1;\n",
         "1012 trigger tr time during should be before or after, line 3"},
        {"trigger on select", t + id + "trigger\ttr\tafter\tselect\tSET @a = 1;\n",
         "1012 trigger tr event select should be insert, update or delete, line 3"},
        {"index on an unknown column", t + id + "index\tix\tix.index\tnope\n",
         "1012 unknown column nope in index ix, line 3"},
        {"TEXT in a plain index", t + id + "data\tn\tTEXT\n" + "index\tix\tix.index\tn\n",
         "1012 sql type '252' not allowed in key or index, column 'n', line 4"},
        {"BLOB in a full-text index", t + id + "data\tn\tBLOB\n" + "indext\tix\tix.index\tn\n",
         "1012 sql type '252' not allowed in key or index, column 'n', line 4"},
        {"a column twice in an index", t + id + "index\tix\tix.index\tid\tid\n",
         "1012 column id already defined in index ix, line 3"},
        {"a blob key", t + "key\tb\tBLOB\n", "1012 sql type 'BLOB' not allowed in key or index, column 'b', line 2"},
        {"a column twice", t + id + "data\tid\tCHAR(2)\n",
         "1012 column 'id' already defined in schema for table 't', line 3"},
        {"a table twice", "base b\n\n" + t + id + "\n# again\n" + t, "1012 table t already defined, line 7\n"},
        {"a bad table name", "table\ta-b\tx.data\n", "1012 invalid character '-' in table, index or column name 'a-b', line 1"},
        {"a table without file", "table\tt\n", "1012 table name or file name missing, line 1"},
        {"a bad type", t + "key\tid\tFLOAT\n", "1012 invalid sql type 'FLOAT' in schema for column 'id', line 2"},
        {"a line of 1 MiB", std::string(1 << 20, 'x') + "\n", ""},
    };
    // Every case overwrites the same file and takes a new handle, so neither text nor error is
    // carried over from the case before.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        WriteSchema("bad", c.text);
        Handle h;
        EXPECT_NE(ovql_select_db(h.get(), "bad"), 0);
        if (*c.error) {
            EXPECT_EQ(Error(h.get()), c.error);
        } else {
            // With start position 0, rfind can match only at the beginning, so this is a test for
            // a prefix. The tag is 1 MiB of x, and it is enough that it is reported as an unknown
            // tag and not run past a buffer.
            EXPECT_EQ(Error(h.get()).rfind("1012 unknown tag xxxx", 0), 0u);
        }
        // The tables read before the broken line are not kept. In most cases table t was already
        // complete or begun when the error came.
        EXPECT_EQ(h->catalog, nullptr);
    }
}

// Covers the spelling of actions, lists that grow well past a few entries, and a line of more than
// 3000 characters. The file has a parent p and a child c, and all foreign lines belong to c, the
// table begun last.
TEST(LoadSchema, ActionsTriggersAndLongLines) {
    std::string text = "table\tp\tp.data\nkey\tid\tINTEGER(6)\n\ntable\tc\tc.data\nkey\tid\tINTEGER(6)\n";
    char const* actions[] = {"SET NULL", "set null", "cascade", "CASCADE", "restrict", "no action", "whatever"};
    // Each constraint gets the same word for delete and update, so one expected value serves for
    // both. The constraint's number is also its place in actions and expect.
    for (int i = 0; i < 7; ++i) text += "foreign\tfk" + std::to_string(i) + "\tp\t" + actions[i] + "\t" + actions[i] + "\tid\n";
    text += "# forty more behind a comment\n";
    // Forty more after the seven make 47, counted below from both ends.
    for (int i = 0; i < 40; ++i) text += "foreign\tmore" + std::to_string(i) + "\tp\tcascade\tcascade\tid\n";
    std::string body(3000, 'x');
    text += "trigger\tlong\tafter\tupdate\tSET @x = '" + body + "';\n";
    WriteSchema("acts", text);
    Handle h;
    ASSERT_EQ(ovql_select_db(h.get(), "acts"), 0) << h->message;
    PhysTable* p = _ovql_FindPhysTable(h.get(), "p");
    PhysTable* c = _ovql_FindPhysTable(h.get(), "c");
    // One foreign line is entered twice: as a constraint of the parent p and as a validation of
    // the child c. The two counts have to agree, 7 + 40 = 47 each.
    ASSERT_EQ(p->constraint_count, 47u);
    ASSERT_EQ(c->validation_count, 47u);
    // Case does not matter for the known words. Anything else, here "whatever", is no error and
    // gives ACTION_NONE, which is a different value from ACTION_NO_ACTION.
    ReferentialAction expect[] = {ACTION_SET_NULL, ACTION_SET_NULL, ACTION_CASCADE, ACTION_CASCADE,
                                  ACTION_RESTRICT, ACTION_NO_ACTION, ACTION_NONE};
    // The constraints are read by index, so this also holds the parent's list to the order of the
    // lines in the file.
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(p->constraints[i].on_delete, expect[i]) << actions[i];
        EXPECT_EQ(p->constraints[i].on_update, expect[i]) << actions[i];
    }
    // The statement is 3012 characters: 10 before the body, 3000 of x and the closing quote and
    // semicolon. It sits in the slot for its time and event, and the comparison shows that no part
    // was cut off.
    EXPECT_EQ(std::string(c->triggers[TRIGGER_AFTER_UPDATE].statement), "SET @x = '" + body + "';");
}

// Two kinds of refusal: 1011 when the schema file cannot be opened, and 1012 when the name itself
// is not allowed. A null handle has nowhere to keep an error, so there the return value is all the
// caller gets.
TEST(LoadSchema, MissingFilesAndNames) {
    Handle h;
    EXPECT_EQ(ovql_select_db(h.get(), "nosuch"), 1011);
    EXPECT_EQ(Head(h->message),
              "schema file /home/ovuser1/disks/s/ovql/nosuch.schema of database nosuch: No such file or directory");
    // The two connecting calls report the same failure in their own way, a null pointer and 0, and
    // leave no catalogue behind.
    EXPECT_EQ(ovql_real_connect(h.get(), nullptr, nullptr, nullptr, "nosuch", 0, nullptr, 0), nullptr);
    EXPECT_EQ(ovql_change_user(h.get(), nullptr, nullptr, "nosuch"), 0);
    EXPECT_EQ(h->catalog, nullptr);
    EXPECT_EQ(ovql_select_db(nullptr, "shop"), 1040);
    EXPECT_EQ(ovql_change_user(nullptr, nullptr, nullptr, "shop"), 0);
    EXPECT_EQ(ovql_real_connect(nullptr, nullptr, nullptr, nullptr, "shop", 0, nullptr, 0), nullptr);

    // Names that would reach another folder, drive, account or library member.
    WriteSchema("x", "base x\n");
    struct Case {
        char const* name;
        char const* error;
    };
    const Case cases[] = {
        {"../x", "1012 invalid character '.' in database name '../x'"},
        {"a/b", "1012 invalid character '/' in database name 'a/b'"},
        {"s:", "1012 invalid character ':' in database name 's:'"},
        {"db.x", "1012 invalid character '.' in database name 'db.x'"},
        {"ovuser1\\x", "1012 invalid character '\\' in database name 'ovuser1\\x'"},
        {"", "1012 missing database name"},
    };
    // The handle is the same for all names, so each call has to replace the message of the one
    // before. The code 1012 in place of 1011 shows that the name was refused as a name, not looked
    // for as a file.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ovql_select_db(h.get(), c.name), 1012);
        EXPECT_EQ(Error(h.get()), c.error);
    }
    // A good name after the refusals works, and it clears the error they left on the handle.
    ASSERT_EQ(ovql_select_db(h.get(), "x"), 0);
    EXPECT_EQ(h->error, 0u);
}

// Ten thousand tables of two lines each, to take the table list and the search by name through
// many steps of growth.
TEST(LoadSchema, TenThousandTables) {
    std::string text;
    for (int i = 0; i < 10000; ++i)
        text += "table\tt" + std::to_string(i) + "\tt" + std::to_string(i) + ".data\nkey\tid\tINTEGER(6)\n";
    WriteSchema("big", text);
    Handle h;
    ASSERT_EQ(ovql_select_db(h.get(), "big"), 0) << h->message;
    EXPECT_EQ(h->catalog->count, 10000u);
    // The table was declared as t9999 and is found as T9999, so case does not count. Numbers start
    // at 0 in the order of the file, which makes the last one 9999.
    EXPECT_EQ(_ovql_FindPhysTable(h.get(), "T9999")->number, 9999u);
}

// This has to start as root: the child changes its user, and root itself could read a file of mode
// 0.
TEST(LoadSchema, UnreadableFileAsATestUser) {
    WriteSchema("open", "base open\n\ntable\tt\tt.data\nkey\tid\tINTEGER(6)\n");
    WriteSchema("closed", "base closed\n\ntable\tt\tt.data\nkey\tid\tINTEGER(6)\n");
    ASSERT_EQ(::chmod(SchemaPath("closed").c_str(), 0), 0);
    // The folders lie open to the user, so only the file's own mode keeps it out.
    for (std::string const& dir : {std::string("/home/ovuser1"), std::string("/home/ovuser1/disks"), kDisk, kDisk + "ovql"})
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0) << dir;
    // The change of user cannot be taken back, so it is made in a child. The child's exit code
    // names the step that failed: 9 the change of user, 1 the readable file, 2 the code for the
    // closed one, 3 its message, 4 the catalogue afterwards.
    auto r = ovtest::RunChild([] {
        if (::setuid(1001) != 0) return 9;
        Handle h;
        if (ovql_select_db(h.get(), "open") != 0) return 1;
        // The order matters: "open" is loaded first, so that there is a database in use when this
        // call fails.
        if (ovql_select_db(h.get(), "closed") != 1011) return 2;
        // The file is named by its path, and with whose it is.
        if (Head(h->message) != "schema file /home/ovuser1/disks/s/ovql/closed.schema of database closed: Permission "
                                 "denied: user ovuser1 may not read the file /home/ovuser1/disks/s/ovql/closed.schema "
                                 "(owner root, group root, mode 0000)")
            return std::printf("%s\n", h->message), 3;
        // The database in use stays so.
        return h->catalog && std::strcmp(h->catalog->name, "open") == 0 ? 0 : 4;
    });
    EXPECT_EQ(r.code(), 0) << r.out;
}

namespace {

// A process that appends a table to a schema file in two writes under a write lock, holding
// the lock holdMs between them; Ready once the first half is written.
class Appender {
public:
    // The pipe is the signal from child to parent. The constructor returns only once the child has
    // the lock and the first half is in the file, or once the child has gone.
    Appender(std::string const& database, int holdMs) {
        int up[2];
        if (::pipe(up) != 0) std::abort();
        // Output still waiting in the stdio buffers would be copied into the child by the fork, so
        // it is written out first.
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(up[0]);
            // The library's own form of the name, with s after the colon. It is opened through the
            // library and not with plain stdio because the lock that the loader meets is the
            // library's.
            std::string name = "/ovql/" + database + ".schema:s";
            ovrin::OVFILE* f = ovrin::c_fopen(name.c_str(), "alW");
            if (!f) ::_exit(3);
            ovrin::fputs("\ntable\tadded\tadded.data\n", f);
            // The half table has to be in the file before the parent is told to go on. Left in the
            // buffer, it would not be there for a loader that ignores the lock, and the test would
            // prove nothing.
            ovrin::fflush(f);
            char c = 1;
            if (::write(up[1], &c, 1) != 1) ::_exit(4);
            ::usleep(useconds_t(holdMs) * 1000);
            ovrin::fputs("key\tid\tINTEGER(6)\tNOT NULL\tNULL\tid\n", f);
            // Closing writes the key line and gives up the lock, so a loader that waited finds
            // both lines.
            ovrin::fclose(f);
            ::_exit(0);
        }
        ::close(up[1]);
        char c;
        // A byte means ready. If the child ends early its end of the pipe closes and the read
        // returns 0, so ready_ is false and the test stops; for this the parent must have closed
        // its own writing end first.
        ready_ = ::read(up[0], &c, 1) == 1;
        ::close(up[0]);
    }
    // Waits for the child, so that at the end of a block the append is complete and the next
    // WriteSchema does not meet a writer still at work. A signal only restarts the wait.
    ~Appender() {
        int st;
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
    }
    bool Ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace

TEST(LoadSchema, AFileBeingAppendedLoadsWhole) {
    std::string const base = "base grow\n\ntable\tfirst\tfirst.data\nkey\tid\tINTEGER(6)\tNOT NULL\tNULL\tid\n";
    {
        // The loader waits for the writer and then sees the whole new table.
        WriteSchema("grow", base);
        // With 0 the loader outlasts the 700 ms for which the lock is held. Below, a limit of 1
        // runs out within the 2500 ms.
        ovrin::FileMngr->iLockTimeout = 0;
        Appender writer("grow", 700);
        ASSERT_TRUE(writer.Ready());
        Handle h;
        ASSERT_EQ(ovql_select_db(h.get(), "grow"), 0) << h->message;
        ASSERT_EQ(h->catalog->count, 2u);
        // The key comes from the second half of the append. A count of 2 tables alone would also
        // fit a load that saw only the first half.
        EXPECT_EQ(h->catalog->tables[1].key_count, 1u);
    }
    {
        // Refused at the lock time-out, it loads nothing rather than half a table.
        WriteSchema("grow", base);
        ovrin::FileMngr->iLockTimeout = 1;
        Appender writer("grow", 2500);
        ASSERT_TRUE(writer.Ready());
        Handle h;
        EXPECT_EQ(ovql_select_db(h.get(), "grow"), 1011);
        EXPECT_EQ(h->catalog, nullptr);
    }
    // The time-out belongs to the whole process, so it is put back for the tests that follow. The
    // second writer has been waited for by now, so the file that was refused a moment ago loads
    // with both tables.
    ovrin::FileMngr->iLockTimeout = 0;
    Handle h;
    ASSERT_EQ(ovql_select_db(h.get(), "grow"), 0) << h->message;
    EXPECT_EQ(h->catalog->count, 2u);
}
