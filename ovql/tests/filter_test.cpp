// The WHERE filter of the scan and the words MATCH ... AGAINST counts in a full-text index's
// text columns.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovql/catalog.h"
#include "ovql/engine.h"
#include "ovql/scan.h"
#include "ovql/tests/support/engine.h"

using namespace ovqltest;

namespace {

// A table with a full-text index over two text columns, and a statement over it.
struct Text {
    Handle h;
    PhysTable* t = nullptr;
    PhysField* key = nullptr;
    PhysField* title = nullptr;
    PhysField* body = nullptr;
    PhysIndex* ft = nullptr;
    OVQL_QUERY* q = nullptr;
    Text() {
        EXPECT_TRUE(_ovql_CreateCatalog(h.get(), "words", 2));
        t = _ovql_AddPhysTable(h.get(), "doc", "doc.data", nullptr, 4, 1, 0);
        PhysField* hidden = _ovql_AddKeyField(h.get(), t);
        key = AddColumnLine(h.get(), t, "k", "CHAR(4)", "NOT NULL", "NULL", 0);
        title = AddColumnLine(h.get(), t, "title", "VARCHAR(100)", "NULL", "NULL", 1);
        body = AddColumnLine(h.get(), t, "body", "VARCHAR(200)", "NULL", "NULL", 2);
        ft = _ovql_AddPhysIndex(h.get(), t, "doc_ft", "doc.ft", INDEX_FULLTEXT, 5);
        _ovql_AddPhysFieldToIndex(h.get(), ft, t, hidden, "key", OVQL_TYPE_STRING, -1);
        _ovql_AddPhysFieldToIndex(h.get(), ft, t, nullptr, "word", OVQL_TYPE_STRING, 0);
        _ovql_AddPhysFieldToIndex(h.get(), ft, t, key, "k", OVQL_TYPE_STRING, 0);
        _ovql_AddPhysFieldToIndex(h.get(), ft, t, title, "title", OVQL_TYPE_VAR_STRING, 1);
        _ovql_AddPhysFieldToIndex(h.get(), ft, t, body, "body", OVQL_TYPE_VAR_STRING, 2);
        q = NewQuery(h.get(), QUERY_SELECT);
    }
    ~Text() {
        for (PhysField* f : {key, title, body}) _ovql_FreeValue(&f->value);
    }
    void Row(char const* k, char const* a, char const* b) {
        for (auto [f, v] : {std::pair{key, k}, std::pair{title, a}, std::pair{body, b}}) {
            _ovql_FreeValue(&f->value);
            if (v) SetText(f->value, v);
        }
    }
    // One MATCH element, its search text owned by the statement.
    bool Passes(ComparType mode, char const* against) {
        Cond* c = q->conds.count ? &q->conds[0] : q->conds.Add();
        _ovql_FreeValue(&c->right.constant);
        c->type = COND_COMPARISON;
        c->left.kind = VALUE_CONSTANT;
        c->compar = mode;
        c->right.kind = VALUE_CONSTANT;
        SetText(c->right.constant, against);
        c->index = ft;
        return IsInFilter(q, true);
    }
};

// A row of title and body, a MATCH over it and whether the row passes.
struct MatchCase {
    char const* title;
    char const* body;
    ComparType mode;
    char const* against;
    bool passes;
};

std::vector<std::string> Words(char const* text) {
    std::string copy = text;
    std::vector<std::string> out;
    char* rest = copy.data();
    while (char* w = GetNextWord(rest, &rest)) out.emplace_back(w);
    return out;
}

}  // namespace

TEST(Words, LengthsStopWordsAndJoiners) {
    struct Case {
        char const* text;
        std::vector<std::string> words;
    } const cases[] = {
        {"the cat sat", {}},
        {"paris est belle", {"paris", "belle"}},
        {"abcdefghijklmnopqrstuvwx abcdefghijklmnopqrstuvwxy", {"abcdefghijklmnopqrstuvwx"}},
        {"about would avec comme", {}},
        {"porte-monnaie perdu", {"porte-monnaie", "perdu"}},
        {"aujourd'hui", {}},
        {"version 10.25.3 sortie", {"version", "10.25.3", "sortie"}},
        // The last entries of the lists and their duplicates are words of their own.
        {"zero etant vous-memesvotre votres", {}},
        {"", {}},
    };
    for (auto const& c : cases) EXPECT_EQ(Words(c.text), c.words) << c.text;
}

TEST(Words, FindWordCountsOverTheTextColumnsOnly) {
    Text x;
    x.Row("lyon", "Paris et Lyon", "PARIS, encore paris");
    EXPECT_EQ(FindWord(x.q, x.ft, "paris"), 3);
    EXPECT_EQ(FindWord(x.q, x.ft, "Paris"), 0);
    // The key column is not one of the searched columns.
    EXPECT_EQ(FindWord(x.q, x.ft, "lyon"), 1);
    x.Row("k", "avec about", "comme would avec");
    for (char const* stop : {"avec", "about", "comme", "would"}) EXPECT_EQ(FindWord(x.q, x.ft, stop), 0) << stop;
    x.Row("k", nullptr, nullptr);
    EXPECT_EQ(FindWord(x.q, x.ft, "paris"), 0);
    // The row's text is left as it was.
    x.Row("k", "Paris", nullptr);
    FindWord(x.q, x.ft, "paris");
    EXPECT_STREQ(x.title->value.s, "Paris");
}

TEST(Match, BooleanAndNaturalModes) {
    Text x;
    MatchCase const cases[] = {
        {"Paris est belle", nullptr, COMPAR_MATCH_BOOLEAN, "+paris -lyon", true},
        {"Paris est belle", "et Lyon aussi", COMPAR_MATCH_BOOLEAN, "+paris -lyon", false},
        {"Paris est belle", nullptr, COMPAR_MATCH_BOOLEAN, "-lyon", false},
        {"Paris est belle", nullptr, COMPAR_MATCH_BOOLEAN, "+lyon belle", false},
        {"Paris est belle", nullptr, COMPAR_MATCH_BOOLEAN, "lyon belle", true},
        {"Paris est belle", nullptr, COMPAR_MATCH_BOOLEAN, "", false},
        {"Paris est belle", nullptr, COMPAR_MATCH_BOOLEAN, "  belle  ", true},
        {"Paris est belle", nullptr, COMPAR_MATCH_NATURAL, "Paris", false},
        {"Paris est belle", nullptr, COMPAR_MATCH_NATURAL, "paris", true},
        {"Paris est belle", nullptr, COMPAR_MATCH_NATURAL, "lyon,belle", true},
        {"Paris est belle", nullptr, COMPAR_MATCH_NATURAL, "", false},
        {"the cat sat about", nullptr, COMPAR_MATCH_NATURAL, "cat about", false},
        // A stop word in the row is never counted, whichever mode asks for it.
        {"the cat sat about", nullptr, COMPAR_MATCH_BOOLEAN, "+about", false},
        {"would rather walk", "avec comme", COMPAR_MATCH_BOOLEAN, "+would walk", false},
        {"would rather walk", "avec comme", COMPAR_MATCH_BOOLEAN, "would avec walk", true},
        {"would rather walk", "avec comme", COMPAR_MATCH_NATURAL, "avec,comme,would", false},
        {"un porte-monnaie", nullptr, COMPAR_MATCH_NATURAL, "porte", false},
        {"un porte-monnaie", nullptr, COMPAR_MATCH_NATURAL, "porte-monnaie", true},
        {"aujourd'hui", nullptr, COMPAR_MATCH_NATURAL, "aujourd hui aujourd'hui", false},
    };
    for (auto const& c : cases) {
        x.Row("k", c.title, c.body);
        EXPECT_EQ(x.Passes(c.mode, c.against), c.passes) << c.title << " / " << c.against;
    }
}

TEST(Match, LongAgainstTextsTakeLinearTime) {
    Text x;
    x.Row("k", "nothing here matters", "zzzz");
    std::string against;
    for (int i = 0; i < 10000; ++i) against += "+word" + std::to_string(i % 97) + " ";
    EXPECT_FALSE(x.Passes(COMPAR_MATCH_BOOLEAN, against.c_str()));
    against.clear();
    for (int i = 0; i < 10000; ++i) against += "word" + std::to_string(i % 97) + " zzzz ";
    EXPECT_TRUE(x.Passes(COMPAR_MATCH_BOOLEAN, against.c_str()));
}

// A search text is taken apart once and kept: what is kept must follow the text the statement
// holds now, whether it was written over in place or a second MATCH asks for another one.
TEST(Match, KeptSearchTextsFollowTheStatement) {
    Text x;
    x.Row("k", "Paris est belle", "lyonx");
    EXPECT_TRUE(x.Passes(COMPAR_MATCH_BOOLEAN, "+paris"));
    Cond* c = &x.q->conds[0];
    std::memcpy(c->right.constant.s, "-paris", 6);
    EXPECT_FALSE(IsInFilter(x.q, true));
    std::memcpy(c->right.constant.s, "+lyonx", 6);
    EXPECT_TRUE(IsInFilter(x.q, true));
    c->compar = COMPAR_MATCH_NATURAL;
    std::memcpy(c->right.constant.s, "+lyonx", 6);
    EXPECT_FALSE(IsInFilter(x.q, true));  // natural mode: "+lyonx" is a word of its own

    // Two MATCHes of one statement, ANDed, over rows that pass one, the other or both.
    Cond* a = x.q->conds.Add();
    a->type = COND_CONJUNCTION;
    a->conjunction = CONJ_AND;
    Cond* d = x.q->conds.Add();
    d->type = COND_COMPARISON;
    d->left.kind = VALUE_CONSTANT;
    d->compar = COMPAR_MATCH_BOOLEAN;
    d->right.kind = VALUE_CONSTANT;
    SetText(d->right.constant, "+belle -nantes");
    d->index = x.ft;
    c = &x.q->conds[0];
    c->compar = COMPAR_MATCH_NATURAL;
    std::memcpy(c->right.constant.s, "paris,", 6);
    struct Row {
        char const* title;
        bool passes;
    } const rows[] = {
        {"paris belle", true}, {"paris nantes belle", false}, {"lyon belle", false}, {"belle PARIS", true},
    };
    for (int round = 0; round < 2; ++round) {
        for (auto const& r : rows) {
            x.Row("k", r.title, nullptr);
            EXPECT_EQ(IsInFilter(x.q, true), r.passes) << r.title;
        }
    }
}

// Past a few search words a row's word is looked up instead of compared with each; both ways
// count the same.
TEST(Match, ManySearchWordsCountAsFew) {
    Text x;
    x.Row("k", "amber bronze copper denim ebony fuchsia", "garnet hazel indigo jade khaki lemon mauve");
    std::string all = "+amber +bronze +copper +denim +ebony +fuchsia +garnet +hazel +indigo +jade +khaki +lemon +mauve";
    EXPECT_TRUE(x.Passes(COMPAR_MATCH_BOOLEAN, all.c_str()));
    EXPECT_FALSE(x.Passes(COMPAR_MATCH_BOOLEAN, (all + " +navy").c_str()));
    EXPECT_FALSE(x.Passes(COMPAR_MATCH_BOOLEAN, (all + " -mauve").c_str()));
    EXPECT_TRUE(x.Passes(COMPAR_MATCH_NATURAL, "olive,pink,rust,sand,teal,umber,violet,wine,yellow,zinc,mauve"));
    EXPECT_FALSE(x.Passes(COMPAR_MATCH_NATURAL, "olive,pink,rust,sand,teal,umber,violet,wine,yellow,zinc,MAUVE"));
    // Repeated words count once a piece, as each piece counts the row's words.
    x.Row("k", "mauve mauve", nullptr);
    EXPECT_TRUE(x.Passes(COMPAR_MATCH_BOOLEAN, "+mauve +mauve -amber"));
    for (char const* w : {"amber", "bronze", "copper", "denim", "ebony", "fuchsia", "garnet", "hazel", "indigo"})
        EXPECT_EQ(FindWord(x.q, x.ft, w), 0) << w;
    EXPECT_EQ(FindWord(x.q, x.ft, "mauve"), 2);
}

// Words cut from the row as the index writers cut them: each word GetNextWord gives for a text is
// found in the row as often as it is given, joiners, digits and overlong runs included.
TEST(Words, RowWordsAreTheIndexWords) {
    Text x;
    char const* texts[] = {
        "porte-monnaie. 10.25.3 -lead trail- a-b-c-d x.y.z.w",
        "abcdefghijklmnopqrstuvwxy abcdefghijklmnopqrstuvwx end",
        "mots, ponctues; (entre) [crochets] 'quotes' tab\tnewline\nfin",
        "UPPER Case MiXeD",
    };
    for (char const* t : texts) {
        std::string lower = t;
        for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        std::vector<std::string> words = Words(lower.c_str());
        x.Row("k", t, nullptr);
        for (std::string const& w : words) {
            int want = 0;
            for (std::string const& v : words) want += v == w;
            EXPECT_EQ(FindWord(x.q, x.ft, w.c_str()), want) << t << " / " << w;
        }
    }
}

TEST(Filter, ComputedColumnsWaitForTheFinalPass) {
    Text x;
    x.Row("k", "abc", nullptr);
    Column* col = _ovql_AddColumn(x.q, COLUMN_EXPRESSION, 0, FN_NONE);
    ASSERT_NE(col, nullptr);
    PhysValue cell{};
    SetText(cell, "xyz");
    col->last = &cell;
    Cond* c = x.q->conds.Add();
    c->type = COND_COMPARISON;
    c->left.kind = VALUE_COLUMN;
    c->left.column = col;
    c->compar = COMPAR_EQ;
    c->right.kind = VALUE_CONSTANT;
    SetText(c->right.constant, "other");
    // A pass during the scan, decided once the column is computed.
    EXPECT_TRUE(IsInFilter(x.q, false));
    EXPECT_FALSE(IsInFilter(x.q, true));
    _ovql_FreeValue(&c->right.constant);
    SetText(c->right.constant, "xyz");
    EXPECT_TRUE(IsInFilter(x.q, true));

    // An element of kind 0 passes; AND with a column comparison decides.
    c->type = COND_NONE;
    c->result = 0;
    Cond* none = c;
    none->type = COND_NONE;
    Cond* a = x.q->conds.Add();
    a->type = COND_CONJUNCTION;
    a->conjunction = CONJ_AND;
    Cond* d = x.q->conds.Add();
    d->type = COND_COMPARISON;
    d->left.kind = VALUE_FIELD;
    d->left.field = x.title;
    d->compar = COMPAR_EQ;
    d->right.kind = VALUE_CONSTANT;
    SetText(d->right.constant, "abc");
    EXPECT_TRUE(IsInFilter(x.q, false));
    EXPECT_EQ(none->result, 1);
    x.Row("k", "abd", nullptr);
    EXPECT_FALSE(IsInFilter(x.q, false));
    _ovql_FreeValue(&cell);
}

// A row is read only until nothing further in it can change the answer; whatever the place of
// the deciding word (first, last, in the other column, repeated), the answer is the same.
TEST(Match, TheDecidingWordAnywhereInTheRow) {
    Text x;
    MatchCase const cases[] = {
        {"paris lyon nantes", nullptr, COMPAR_MATCH_BOOLEAN, "+paris -nantes", false},
        {"nantes lyon paris", nullptr, COMPAR_MATCH_BOOLEAN, "+paris -nantes", false},
        {"paris lyon", "encore nantes", COMPAR_MATCH_BOOLEAN, "+paris -nantes", false},
        {"paris paris paris", "lyon", COMPAR_MATCH_BOOLEAN, "+paris -nantes", true},
        {"lyon", "paris", COMPAR_MATCH_BOOLEAN, "+paris +lyon", true},
        {"lyon lyon", "lyon", COMPAR_MATCH_BOOLEAN, "+paris +lyon", false},
        {"paris", "lyon nantes", COMPAR_MATCH_BOOLEAN, "+paris +lyon -nantes", false},
        {"paris", "lyon", COMPAR_MATCH_BOOLEAN, "paris -lyon", false},
        {"paris", "nice", COMPAR_MATCH_BOOLEAN, "nantes lyon", false},
        {"paris", "nice lyon", COMPAR_MATCH_BOOLEAN, "nantes lyon", true},
        // The same word signed both ways: present, the row is out.
        {"paris", nullptr, COMPAR_MATCH_BOOLEAN, "+paris -paris", false},
        {"lyon", nullptr, COMPAR_MATCH_BOOLEAN, "+paris -paris", false},
        {"paris belle", "lyon", COMPAR_MATCH_NATURAL, "lyon,nantes", true},
        {"lyon belle", "paris", COMPAR_MATCH_NATURAL, "nantes,lyon", true},
        {"belle", "paris", COMPAR_MATCH_NATURAL, "nantes,lyon", false},
        // More words than are walked: looked up, stopped the same way.
        {"w0001 w0002 w0003 w0004 w0005", "w0006 w0007 w0008 w0009", COMPAR_MATCH_BOOLEAN,
         "+w0001 +w0002 +w0003 +w0004 +w0005 +w0006 +w0007 +w0008 +w0009", true},
        {"w0001 w0002 w0003 w0004 w0005", "w0006 w0007 w0008 w0009", COMPAR_MATCH_BOOLEAN,
         "+w0009 +w0002 +w0003 +w0004 +w0005 +w0006 +w0007 +w0008 -w0001", false},
        {"w0001 w0002 w0003 w0004 w0005", "w0006 w0007 w0008 w0009", COMPAR_MATCH_BOOLEAN,
         "w0010 w0011 w0012 w0013 w0014 w0015 w0016 w0017 -w0018", false},
        {"w0001 w0002 w0003 w0004 w0005", "w0006 w0007 w0008 w0009", COMPAR_MATCH_NATURAL,
         "w0010,w0011,w0012,w0013,w0014,w0015,w0016,w0017,w0009", true},
    };
    // Twice, so that the second pass meets every search text kept.
    for (int round = 0; round < 2; ++round) {
        for (auto const& c : cases) {
            x.Row("k", c.title, c.body);
            EXPECT_EQ(x.Passes(c.mode, c.against), c.passes) << c.title << " / " << c.against;
        }
    }
}

// Comparisons of a column with a whole number are decided as the general comparison decides
// them, for every kind the column can hold and every operator.
TEST(Filter, WholeNumberComparisonsAsTheGeneralOne) {
    Text x;
    struct Held {
        ConstantType type;
        int64_t l;
        char const* s;
    } const held[] = {
        {CONST_INT, 5, nullptr},  {CONST_LONG, -7, nullptr},       {CONST_LONG, INT64_MAX, nullptr},
        {CONST_NULL, 0, nullptr}, {CONST_STRING, 0, "5"},          {CONST_STRING, 0, "abc"},
        {CONST_INT, 0, nullptr},  {CONST_LONG, INT64_MIN, nullptr},
    };
    struct Given {
        ConstantType type;
        int64_t l;
        char const* s;
    } const given[] = {
        {CONST_INT, 5, nullptr}, {CONST_LONG, 5, nullptr}, {CONST_LONG, -7, nullptr},
        {CONST_INT, 0, nullptr}, {CONST_STRING, 0, "5"},   {CONST_NULL, 0, nullptr},
    };
    ComparType const ops[] = {COMPAR_EQ, COMPAR_NE, COMPAR_GT, COMPAR_LT, COMPAR_GE, COMPAR_LE, COMPAR_LIKE};
    auto put = [](Constant& c, ConstantType type, int64_t l, char const* s) {
        _ovql_FreeValue(&c);
        if (type == CONST_STRING) {
            SetText(c, s);
        } else {
            c.type = type;
            c.l = l;
        }
    };
    Cond* c = x.q->conds.Add();
    c->type = COND_COMPARISON;
    c->left.kind = VALUE_FIELD;
    c->left.field = x.title;
    c->right.kind = VALUE_CONSTANT;
    Cond general{};
    general.type = COND_COMPARISON;
    general.left = c->left;
    general.right.kind = VALUE_CONSTANT;
    for (Held const& h : held) {
        for (Given const& g : given) {
            for (ComparType op : ops) {
                put(x.title->value, h.type, h.l, h.s);
                put(c->right.constant, g.type, g.l, g.s);
                put(general.right.constant, g.type, g.l, g.s);
                c->compar = general.compar = op;
                bool want = _ovql_ValuesCompare(x.q, &general);
                EXPECT_EQ(IsInFilter(x.q, true), want) << h.type << " " << h.l << " " << (h.s ? h.s : "") << " op "
                                                       << op << " " << g.type << " " << g.l << " " << (g.s ? g.s : "");
            }
        }
    }
    _ovql_FreeValue(&general.right.constant);
}
