// The clauses that SELECT, UPDATE and DELETE share from the table list on. Each handler reads
// the query's current token and returns the next state: kOvqlDone ends the statement, a number
// above it is an error already stored in the handle.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ovql/catalog.h"
#include "ovql/engine.h"
#include "ovql/number.h"
#include "ovql/textutil.h"
#include "ovql/tokentext.h"

namespace {

// Quotes the text from szSyntax, which the main loop sets to the start of each token it reads.
// When the statement ends too early no new start is set, so the message shows the last token that
// was read.
int Syntax(OVQL_QUERY* q) { return OVQL_ERROR(1000, q->ovql, szSyntax ? szSyntax : q->token); }

int NoMemory(OVQL_QUERY* q) { return OVQL_ERROR(1001, q->ovql); }

// The words are keywords: a first byte that differs in more than case rules most tokens out
// without the call.
bool Is(OVQL_QUERY* q, char const* word) {
    // OR-ing 0x20 folds ASCII letters to lower case: 'K' (0x4B) and 'k' (0x6B) both give 0x6B.
    // Other bytes may collide too, so strcasecmp still decides. A null token matches no word.
    return q->token && (q->token[0] | 0x20) == (word[0] | 0x20) && strcasecmp(q->token, word) == 0;
}

bool IsName(TokenType kind) { return kind == TOKEN_NAME || kind == TOKEN_QUOTED_NAME; }

std::string Bare(char const* token) { return _ovql_Bare(token); }

template <class T>
T* Append(OVQL_QUERY* q, OvqlList<T>& list) {
    // A failed Add stores error 1001 here, so callers that get null return 1001 without storing
    // anything themselves.
    T* entry = list.Add();
    if (!entry) NoMemory(q);
    return entry;
}

// A message of the 1005 and 1011 kind, whose format takes one or two names.
std::string Say(char const* format, char const* a, char const* b = "") {
    // The first snprintf only measures, the second writes. The size + 1 lets it put its NUL on the
    // terminator the string already holds. A format with a single %s ignores b, and a failed
    // measurement gives an empty text.
    int n = std::snprintf(nullptr, 0, format, a, b);
    std::string text(size_t(n > 0 ? n : 0), '\0');
    std::snprintf(text.data(), text.size() + 1, format, a, b);
    return text;
}

// The table list of a table, holding the one index given; room as the statement needs it
// (SELECT reads through the hinted index only, the others complete the list later).
bool SetIndexList(OVQL_QUERY* q, Table* t, PhysIndex* index, uint32_t room) {
    // The name is copied before the table is touched, so running out of memory here or in the
    // realloc below leaves the old list and its count as they were. A table whose capacity is
    // still 0 needs a room of at least 1, because entry 0 is written without a further check.
    char* name = _ovql_KeepName(q, index->name);
    if (!name) return false;
    if (t->index_capacity < room) {
        auto* grown = static_cast<TableIndex*>(OvqlRealloc(t->indexes, room * sizeof(TableIndex)));
        if (!grown) {
            _ovql_FreeName(q, name);
            return false;
        }
        // Only the part that was added is cleared; the entries before it still hold names that the
        // loop below has to free.
        std::memset(grown + t->index_capacity, 0, (room - t->index_capacity) * sizeof(TableIndex));
        t->indexes = grown;
        t->index_capacity = room;
    }
    for (uint32_t i = 0; i < t->index_count; ++i) {
        _ovql_FreeName(q, t->indexes[i].name);
        t->indexes[i].name = nullptr;
        t->indexes[i].index = nullptr;
    }
    t->indexes[0].name = name;
    t->indexes[0].index = index;
    t->index_count = 1;
    return true;
}

// Position of a key column of a table (1 to the key column count), or 0.
uint32_t KeyPosition(PhysTable* pt, PhysField const* f) {
    // Columns are compared by address, so f must point into this table's own field array. Counting
    // starts at 1 because field 0 is the hidden column the loader puts first. With two key
    // columns, fields[1] gives 1, fields[2] gives 2 and fields[3] gives 0.
    if (!pt || !f || f->key != 0) return 0;
    for (uint32_t i = 1; i <= pt->key_count && i < pt->fields.count; ++i)
        if (&pt->fields[i] == f) return i;
    return 0;
}

// A mark per key column of a table, zeroed; on the stack for the usual keys of a few columns.
// marked is null when memory runs out.
struct KeyMarks {
    bool few[16] = {};
    bool* marked;
    // A count of 0 also uses the built-in array, so a null marked can only mean that the
    // allocation failed. Copying is deleted because a copy's marked would point into the other
    // object's array, or free the same block twice.
    explicit KeyMarks(uint32_t n)
        : marked(n <= sizeof few ? few : static_cast<bool*>(OvqlCalloc(n, sizeof(bool)))) {}
    KeyMarks(KeyMarks const&) = delete;
    KeyMarks& operator=(KeyMarks const&) = delete;
    ~KeyMarks() {
        if (marked != few) std::free(marked);
    }
};

// Chooses how the joined table is reached from the key columns that have a partner. For three key
// columns, marks 1,1,1 give JOIN_EXACT, 1,0,1 give JOIN_PREFIX, and 0,1,1 give JOIN_SCAN, since
// without the first column the key has no usable beginning.
JoinMethod MethodOf(bool const* marked, uint32_t n) {
    if (n == 0 || !marked[0]) return JOIN_SCAN;
    for (uint32_t i = 1; i < n; ++i)
        if (!marked[i]) return JOIN_PREFIX;
    return JOIN_EXACT;
}

// Also makes the new entry the current join, which is the one that the ON columns read next are
// stored in.
Join* NewJoin(OVQL_QUERY* q, JoinType type, Table* left, Table* right) {
    Join* j = Append(q, q->joins);
    if (!j) return nullptr;
    j->type = type;
    j->left_table = left;
    j->right_table = right;
    q->join = j;
    return j;
}

// Brackets and conjunctions are entries of the same list as comparisons, so q->cond is not set
// here. The callers that add a comparison set it themselves, for the operator and the right side
// that follow.
Cond* NewCond(OVQL_QUERY* q, CondType type, int32_t level) {
    Cond* c = Append(q, q->conds);
    if (!c) return nullptr;
    c->type = type;
    c->level = level;
    return c;
}

// A column reference "table.column" or "column" resolved to an alias of the statement and the
// column of its table. Without a table part a select-list column of that heading is asked
// first: an expression column comes back in the column and nothing else is set.
struct Ref {
    Alias* alias = nullptr;
    PhysField* field = nullptr;
    Column* column = nullptr;
    std::string text;            // the token, taken apart in place
    // Both names may point into text, so they are good only as long as this Ref lives, and a
    // copied Ref would still point into the first one's text.
    char const* table = "";      // the table or alias part, after Resolve
    char const* name = "";       // the column part
};

// "table.column", for the messages.
std::string Dotted(Ref const& ref) { return std::string(ref.table) + "." + ref.name; }

// Success is kOvqlDone and not 0, so callers must compare with it. The alias found also becomes
// the statement's current alias.
int Resolve(OVQL_QUERY* q, Ref* ref) {
    ref->text = q->token ? q->token : "";
    char* tpart;
    char* cpart;
    ParseFieldName(q, ref->text.data(), &tpart, &cpart);
    char const* table = tpart;
    char const* col = cpart;
    if (!*table) {
        for (uint32_t i = 0; i < q->columns.count; ++i) {
            Column& c = q->columns[i];
            if (!c.name || strcasecmp(c.name, col) != 0) continue;
            if (c.type == COLUMN_EXPRESSION) {
                ref->column = &c;
                return kOvqlDone;
            }
            // A heading that stands for a plain column is translated back to its source: after
            // SELECT a.x AS y, a bare y is looked up as a.x. The first such column wins.
            if (c.type == COLUMN_FIELD && c.field < q->fields.count) {
                Field& f = q->fields[c.field];
                if (f.alias && f.alias->name) table = f.alias->name;
                if (f.name) col = f.name;
                break;
            }
        }
        // A bare name that is no heading is looked for in the first table alone. A column of a
        // joined table therefore needs its table or alias in front, or error 1004 follows.
        if (!*table && q->tables.count > 0) table = q->tables[0].name;
    }
    ref->table = table;
    ref->name = col;
    Alias* a = _ovql_FindAlias(q, table);
    if (!a || !a->table) return OVQL_ERROR(1002, q->ovql, Dotted(*ref).c_str());
    q->alias = a;
    PhysField* pf = a->table->ptable ? _ovql_FindPhysField(q->ovql, a->table->ptable, col) : nullptr;
    if (!pf) return OVQL_ERROR(1004, q->ovql, Dotted(*ref).c_str());
    ref->alias = a;
    ref->field = pf;
    return kOvqlDone;
}

// A key bound: the string's bytes in the key form of the key column, cut or padded to its
// width. The width is held to the buffer, whatever the catalogue says.
int KeyBound(OVQL_QUERY* q, char* buffer) {
    std::string text = q->token ? q->token : "";
    uint64_t length = _ovql_Unescape(text.data(), text.size() >= 2 ? text.size() - 2 : 0);
    std::memset(buffer, 0, kOvqlKeyText);
    PhysTable* pt = q->tables.count > 0 ? q->tables[0].ptable : nullptr;
    if (!pt || q->key_column >= pt->fields.count) return kOvqlDone;
    PhysField& kf = pt->fields[q->key_column];
    uint64_t offset = kf.KeyOffset();
    // A column without a key width of its own takes the length of the whole key.
    uint64_t width = kf.keywidth ? kf.keywidth : pt->keylen;
    // This test must come before the next line: the numbers are unsigned, and a larger offset
    // would make the subtraction wrap to a huge width. One byte is held back so that the zeroed
    // buffer still ends in NUL; a column at offset 10 gets at most kOvqlKeyText - 11 bytes.
    if (offset >= kOvqlKeyText - 1) return kOvqlDone;
    if (width > kOvqlKeyText - 1 - offset) width = kOvqlKeyText - 1 - offset;
    _ovql_CopyStringToBuffer(buffer, offset, width, text.data(), length);
    return kOvqlDone;
}

// The states that belong to the table list and its joins. A pass that only wants the tables stops
// as soon as the state falls outside this range, so a new FROM state must lie inside it.
bool InFrom(int state) { return state >= 632 && state <= 653; }

// Handles one token in one state. The caller's plug is asked first, and a negative answer from it
// means the common grammar below decides. Setting reread hands the same token to the returned
// state instead of reading the next one.
int Step(OVQL_QUERY* q, TokenType kind, int state, OvqlClausePlug const* plug, bool* reread) {
    bool build = !plug || plug->build;
    if (plug && plug->own) {
        int next = plug->own(q, kind, state, reread);
        if (next >= 0) return next;
    }
    // For t LEFT JOIN u ON (t.a = u.k) the states run 632 for t, 633 for LEFT, 641 for JOIN, 643
    // for u, 645 for ON, 649 for the bracket, 650 for t.a, 651 for the equals sign, 652 for u.k
    // and 653 for the closing bracket, which leads to 634.
    switch (state) {
    case 632:
        if (!parse_from_tables(q, kind)) return q->ovql->error ? int(q->ovql->error) : Syntax(q);
        return 633;
    case 633:
        if (kind == TOKEN_DELIMITER) return kOvqlDone;
        // In the common grammar a comma is taken only straight after a table name; state 634,
        // reached after a hint, an alias or a join, does not accept one.
        if (kind == TOKEN_COMMA) return 632;
        return Select634(q, kind);
    case 634: return Select634(q, kind);
    case 635: return Is(q, "KEY") || Is(q, "INDEX") ? 636 : Syntax(q);
    case 636: return IsName(kind) ? Select636(q, kind) : Syntax(q);
    case 639: return IsName(kind) ? Select639(q, kind) : Syntax(q);
    case 641:
    case 642:
        if (!Is(q, "JOIN")) return Syntax(q);
        q->join_type = state == 641 ? JOIN_LEFT : JOIN_NATURAL;
        return 643;
    case 643: return IsName(kind) ? Select643(q, kind, build) : Syntax(q);
    case 644:
    case 645:
        if (Is(q, "USE")) return 646;
        if (Is(q, "AS")) return 648;
        // ON belongs to LEFT JOIN alone. A clause word in state 645 goes to Select656, which knows
        // no JOIN, so another join can follow only once the ON pairs are closed.
        if (state == 645 && Is(q, "ON")) return 649;
        if (kind != TOKEN_SELECT_WORD) return Syntax(q);
        return state == 644 ? Select634(q, kind) : Select656(q, kind);
    case 646: return Is(q, "KEY") || Is(q, "INDEX") ? 647 : Syntax(q);
    case 647: return IsName(kind) ? Select647(q, kind) : Syntax(q);
    case 648: return IsName(kind) ? Select648(q, kind) : Syntax(q);
    case 649:
        if (kind != TOKEN_OPEN) return Syntax(q);
        // Remembers the entry Select643 has just added. Each AND appends another one behind it,
        // and Select653 walks the chain from here.
        q->join_first = q->joins.count ? q->joins.count - 1 : 0;
        return 650;
    case 650: return IsName(kind) ? Select650(q, kind) : Syntax(q);
    case 651: return kind == TOKEN_COMPARATOR && std::strcmp(q->token, "=") == 0 ? 652 : Syntax(q);
    case 652: return IsName(kind) ? Select652(q, kind) : Syntax(q);
    case 653:
        if (kind == TOKEN_CONJUNCTION && std::strcmp(q->token, "AND") == 0) {
            if (build && q->join) {
                // Taken before NewJoin, which replaces q->join. The new pair joins the same table;
                // its left table is a placeholder until Select650 stores the real one.
                Table* joined = q->join->right_table;
                q->join->and_follows = 1;
                if (!NewJoin(q, q->join_type, &q->tables[0], joined)) return 1001;
            }
            return 650;
        }
        if (kind == TOKEN_CLOSE) return Select653(q, kind, build);
        return 634;

    case 656:
        if (kind == TOKEN_DELIMITER) return kOvqlDone;
        return kind == TOKEN_SELECT_WORD ? Select656(q, kind) : Syntax(q);
    case 657:
    case 661:
        if (kind != TOKEN_SHORT && kind != TOKEN_INTEGER) return Syntax(q);
        (state == 657 ? q->offset : q->limit) = uint64_t(ovql::ReadInteger(q->token));
        // Going back to 656 lets OFFSET and LIMIT come in either order, and a repeated one
        // replaces the earlier value.
        return 656;
    case 662: {
        // Select662 answers 656 or 704 without having used the word: ORDER, GROUP or the
        // conjunction must be seen again by that state. Without the second look ORDER would be
        // lost and 656 would meet BY.
        int next = Select662(q, kind);
        *reread = next == 656 || next == 704;
        return next;
    }
    case 666:
        if (kind != TOKEN_STRING && kind != TOKEN_BINARY) return Syntax(q);
        return Select666(q, kind);
    case 671:
    case 676:
        if (kind != TOKEN_STRING && kind != TOKEN_BINARY) return Syntax(q);
        // FROMKEY and TOKEY each fill their own bound and leave the other alone. Both bounds are
        // inclusive.
        KeyBound(q, state == 671 ? q->from_key : q->to_key);
        (state == 671 ? q->from_compar : q->to_compar) = state == 671 ? COMPAR_GE : COMPAR_LE;
        return state + 1;
    case 667:
    case 672:
    case 677:
        if (kind == TOKEN_DELIMITER) return kOvqlDone;
        if (kind == TOKEN_COMMA) return state - 1;
        return kind == TOKEN_SELECT_WORD ? Select656(q, kind) : Syntax(q);

    case 681:
    case 691:
        if (!Is(q, "BY")) return Syntax(q);
        if (state == 691) q->group = 1;
        return state + 1;
    case 682:
    case 692:
        return IsName(kind) ? Select682(q, kind, state == 692) : Syntax(q);
    case 683:
    case 685:
    case 693:
    case 695: {
        // The GROUP BY states are the ORDER BY states plus 10. For ORDER BY a DESC, b the states
        // run 682 for a, 683 for DESC, 685 for the comma and 682 again for b. State 685 takes no
        // second DESC or ASC.
        int list = state < 690 ? 682 : 692;
        if (kind == TOKEN_DELIMITER) return kOvqlDone;
        if (kind == TOKEN_COMMA) return list;
        if ((state == 683 || state == 693) && (Is(q, "DESC") || Is(q, "ASC"))) {
            if (q->order) q->order->desc = Is(q, "DESC");
            return list + 3;
        }
        return kind == TOKEN_SELECT_WORD ? Select656(q, kind) : Syntax(q);
    }

    case 701:
        if (Is(q, "MATCH")) return 710;
        return Select701(q, kind);
    case 702:
        if (kind == TOKEN_COMPARATOR)
            for (int i = 1; i < kOvqlComparators && _ovql_aComparators[i].text; ++i)
                if (_ovql_aComparators[i].token == 1 && strcasecmp(_ovql_aComparators[i].text, q->token) == 0) {
                    q->cond->compar = _ovql_aComparators[i].compar;
                    return 703;
                }
        return Syntax(q);
    case 703:
        // This range test, like the one in Select701, relies on the value tokens standing together
        // in the enum. A kind put between them would pass here and be turned down by the default
        // case of SetCondValue.
        if (kind < TOKEN_SHORT || kind > TOKEN_QUOTED_NAME) return Syntax(q);
        return SetCondValue(q, kind, &q->cond->right, 704);
    case 704: {
        // Select704 returns 656 for a clause word it has only looked at, so the word is read again
        // there. Its answers 662, 701 and 704 have used up their token.
        int next = Select704(q, kind);
        *reread = next == 656;
        return next;
    }
    case 710: {
        if (kind != TOKEN_OPEN) return Syntax(q);
        // MATCH (a,b) AGAINST ('x' IN BOOLEAN MODE) becomes a single comparison: the column names
        // are gathered on its left, the search text goes on its right. Natural mode is preset, so
        // the IN part may be left out. These brackets do not change cond_level.
        Cond* c = NewCond(q, COND_COMPARISON, q->cond_level);
        if (!c) return 1001;
        c->compar = COMPAR_MATCH_NATURAL;
        q->cond = c;
        return 711;
    }
    case 711: return IsName(kind) ? Select711(q, kind) : Syntax(q);
    case 712:
        if (kind == TOKEN_COMMA) return 711;
        return kind == TOKEN_CLOSE ? Select712(q, kind) : Syntax(q);
    case 713: return Is(q, "AGAINST") ? 714 : Syntax(q);
    case 714: return kind == TOKEN_OPEN ? 715 : Syntax(q);
    case 715: return kind == TOKEN_STRING ? SetCondValue(q, kind, &q->cond->right, 716) : Syntax(q);
    case 716:
        if (Is(q, "IN")) return 717;
        return kind == TOKEN_CLOSE ? 704 : Syntax(q);
    case 717:
        if (Is(q, "BOOLEAN") || Is(q, "NATURAL")) {
            q->cond->compar = Is(q, "BOOLEAN") ? COMPAR_MATCH_BOOLEAN : COMPAR_MATCH_NATURAL;
            return 718;
        }
        return Syntax(q);
    case 718: return Is(q, "MODE") ? 719 : Syntax(q);
    case 719: return kind == TOKEN_CLOSE ? 704 : Syntax(q);
    default: break;
    }
    // States from 720 on belong to the caller's plug; INTO in a SELECT leads there through 721.
    // Without a plug that serves them they are a syntax error.
    if (state >= 720 && plug && plug->state) return plug->state(q, kind, state, reread);
    return Syntax(q);
}

}  // namespace

// Reads tokens from the cursor and feeds them to Step until the state reaches kOvqlDone or an
// error. The cursor moves past each token before it is handled, so on return it stands behind the
// last one read.
int _ovql_ParseClauses(OVQL_QUERY* q, char** cursor, int state, OvqlClausePlug const* plug) {
    bool build = !plug || plug->build;
    // The token a caller's grammar read last is its own copy.
    std::free(q->token);
    // The caller's copy was allocated and is freed once, here. From now on q->token points at
    // storage lent by the holder below, which must not be freed through q.
    q->token = nullptr;
    OvqlTokenText text(q);
    while (state < kOvqlDone) {
        char const* start = nullptr;
        uint64_t length = 0;
        char const* at = *cursor;
        TokenType kind = _ovql_NextToken(q->ovql, &at, &start, &length);
        *cursor = const_cast<char*>(at);
        q->token_length = length;
        if (!start) {
            // The text ended inside a clause: the statement is incomplete.
            state = Syntax(q);
            break;
        }
        szSyntax = start;
        char* token = text.Hold(start, length);
        if (!token) {
            state = NoMemory(q);
            break;
        }
        q->token = token;
        q->token_type = kind;
        bool reread;
        do {
            reread = false;
            state = Step(q, kind, state, plug, &reread);
        } while (reread && state < kOvqlDone);
        // The first pass of SELECT wants the tables only.
        if (!build && state < kOvqlDone && !InFrom(state)) state = kOvqlDone;
    }
    // The holder's storage ends with this function, so the query must not keep a pointer into it.
    // The breaks out of the loop pass through here too.
    q->token = nullptr;
    return state;
}

// Takes one table per call; the comma in state 633 brings Step back for the next. False means the
// statement failed, and Step then returns the stored error.
bool parse_from_tables(OVQL_QUERY* q, TokenType kind) {
    if (!IsName(kind)) {
        Syntax(q);
        return false;
    }
    std::string name = Bare(q->token);
    PhysTable* pt = _ovql_FindPhysTable(q->ovql, name.c_str());
    if (!pt) {
        OVQL_ERROR(1002, q->ovql, name.c_str());
        return false;
    }
    return _ovql_UseTable(q, name.c_str(), pt) != nullptr;
}

int Select634(OVQL_QUERY* q, TokenType kind) {
    if (kind == TOKEN_DELIMITER) return kOvqlDone;
    // Tested before the token kind, so LEFT is recognised whatever kind the tokenizer gave it; the
    // other words must come as TOKEN_SELECT_WORD.
    if (Is(q, "LEFT")) return 641;
    if (kind != TOKEN_SELECT_WORD) return Syntax(q);
    if (Is(q, "USE")) return 635;
    if (Is(q, "AS")) return 639;
    if (Is(q, "NATURAL")) return 642;
    return Select656(q, kind);
}

// Sends each clause word to its first state. Nothing here remembers which clauses have been read,
// so their order is not enforced at this point.
int Select656(OVQL_QUERY* q, TokenType) {
    if (Is(q, "WHERE")) return 701;
    if (Is(q, "OFFSET")) return 657;
    if (Is(q, "LIMIT")) return 661;
    if (Is(q, "ORDER")) return 681;
    if (Is(q, "GROUP")) return 691;
    if (Is(q, "INTO") && q->type == QUERY_SELECT) return 721;
    int bound = Is(q, "WITHKEY") ? 666 : Is(q, "FROMKEY") ? 671 : Is(q, "TOKEY") ? 676 : 0;
    if (!bound) return Syntax(q);
    // The key bounds apply to field 0, the hidden column the loader puts in front of the declared
    // ones; KeyBound takes its offset and width from there.
    q->key_column = 0;
    return bound;
}

namespace {

// The index a USE KEY or USE INDEX names, which must be one of the current table's; 0, or the
// error stored (foreign is the message for an index of another table).
int NamedIndex(OVQL_QUERY* q, char const* foreign, std::string* name, PhysIndex** index) {
    *name = Bare(q->token);
    *index = _ovql_FindPhysIndex(q->ovql, name->c_str());
    if (!*index) return OVQL_ERROR(1010, q->ovql, name->c_str());
    // The index was looked up by name alone, without a table, so its owner still has to be
    // compared with the current table.
    Table* t = q->table;
    if (!t || (*index)->table != t->ptable)
        return OVQL_ERROR(1011, q->ovql, Say(foreign, name->c_str(), t ? t->name : "").c_str());
    return 0;
}

}  // namespace

int Select636(OVQL_QUERY* q, TokenType) {
    std::string name;
    PhysIndex* index = nullptr;
    if (int rc = NamedIndex(q, "Index %s is not an index of table %s\n", &name, &index)) return rc;
    Table* t = q->table;
    if (index->type == INDEX_FULLTEXT)
        return OVQL_ERROR(1011, q->ovql,
                          Say("Full text index %s can't be oused outside of MATCH ... AGAINST\n", name.c_str()).c_str());
    // The first hint stays: a later one is checked for validity but changes nothing.
    if (t->index_count > 0) return 634;
    // For an UPDATE of a table with three indexes this gives room for three entries, of which
    // SetIndexList fills one. A table without indexes still gets room for one.
    uint32_t room = q->type == QUERY_SELECT || !t->ptable || t->ptable->indexes.count == 0 ? 1 : t->ptable->indexes.count;
    if (!SetIndexList(q, t, index, room)) return NoMemory(q);
    t->hint = 1;
    return 634;
}

namespace {

// AS: an alias of that name now means the current table.
int AliasCurrent(OVQL_QUERY* q) {
    std::string name = Bare(q->token);
    Alias* a = _ovql_FindAlias(q, name.c_str());
    // A name already known is pointed at the current table instead of being added twice. A nonzero
    // result means the error is stored in the handle, where the callers pick it up.
    if (!a && !(a = AddTableAlias(q, name.c_str()))) return 1001;
    a->table = q->table;
    q->alias = a;
    return 0;
}

}  // namespace

int Select639(OVQL_QUERY* q, TokenType) { return AliasCurrent(q) ? int(q->ovql->error) : 634; }

int Select648(OVQL_QUERY* q, TokenType) {
    if (AliasCurrent(q)) return int(q->ovql->error);
    return q->join_type == JOIN_NATURAL ? 644 : 645;
}

int Select647(OVQL_QUERY* q, TokenType) {
    std::string name;
    PhysIndex* index = nullptr;
    if (int rc = NamedIndex(q, "Index %s used in JOIN is not an index of table %s\n", &name, &index)) return rc;
    Table* t = q->table;
    // Replaces whatever list the joined table had, where Select636 keeps an existing one.
    if (!SetIndexList(q, t, index, 1)) return NoMemory(q);
    return q->join_type == JOIN_NATURAL ? 644 : 645;
}

int Select643(OVQL_QUERY* q, TokenType, bool build) {
    std::string name = Bare(q->token);
    PhysTable* pt = _ovql_FindPhysTable(q->ovql, name.c_str());
    if (!pt) return OVQL_ERROR(1002, q->ovql, name.c_str());
    Table* joined = _ovql_UseTable(q, name.c_str(), pt);
    if (!joined) return 1001;
    bool natural = q->join_type == JOIN_NATURAL;
    // When only the tables are wanted no join entry is made, but LEFT JOIN still goes to 645 so
    // that its ON part is read through.
    if (!build) return natural ? 634 : 645;
    if (!natural) return NewJoin(q, JOIN_LEFT, &q->tables[0], joined) ? 645 : 1001;

    // Every key column of the joined table takes its partner from the first earlier table
    // with a column of its name.
    uint32_t n = pt->key_count;
    KeyMarks marks(n);
    bool* found = marks.marked;
    if (!found) return NoMemory(q);
    // Joins of earlier tables may already be in the list; the method found below must reach only
    // the entries added from here on.
    uint32_t first = q->joins.count;
    Join* last = nullptr;
    // For a joined table with key columns a, b and c, where earlier tables have a and c, this adds
    // two entries and marks 1,0,1, so both get JOIN_PREFIX. When no name matches, no entry is
    // added.
    for (uint32_t k = 1; k <= n && k < pt->fields.count; ++k) {
        PhysField* right = &pt->fields[k];
        for (uint32_t t = 0; t < q->tables.count; ++t) {
            Table* earlier = &q->tables[t];
            if (earlier->number >= joined->number || !earlier->ptable) continue;
            PhysField* left = _ovql_FindPhysField(q->ovql, earlier->ptable, right->name);
            if (!left) continue;
            if (!(last = NewJoin(q, JOIN_NATURAL, earlier, joined))) return 1001;
            last->left_field = left;
            last->right_field = right;
            last->and_follows = 1;
            found[k - 1] = true;
            break;
        }
    }
    // Every entry was marked as followed by another; clearing the last one ends the chain.
    if (last) last->and_follows = 0;
    JoinMethod method = MethodOf(found, n);
    for (uint32_t i = first; i < q->joins.count; ++i) q->joins[i].method = method;
    return 634;
}

namespace {

// A column of an ON pair, "table.column": the alias it names and its column part; 0, or the
// error stored.
int OnColumn(OVQL_QUERY* q, char const* side, std::string* token, Alias** alias, std::string* column) {
    if (!std::strchr(q->token, '.')) return Syntax(q);
    *token = q->token;
    // ParseFieldName cuts the text apart in place, so it works on a copy and the whole token stays
    // available for the messages.
    std::string copy = *token;
    char* tpart;
    char* cpart;
    ParseFieldName(q, copy.data(), &tpart, &cpart);
    if (!*tpart)
        return OVQL_ERROR(1005, q->ovql,
                          Say("%s column %s in LEFT JOIN must have a table or alias name\n", side, token->c_str()).c_str());
    *alias = _ovql_FindAlias(q, tpart);
    if (!*alias || !(*alias)->table) return OVQL_ERROR(1002, q->ovql, token->c_str());
    *column = cpart;
    return 0;
}

}  // namespace

int Select650(OVQL_QUERY* q, TokenType) {
    std::string token, column;
    Alias* a = nullptr;
    if (int rc = OnColumn(q, "Left", &token, &a, &column)) return rc;
    // In a pass that makes no join entries q->join may be null, and the table joined last stands
    // in for it. The column is then checked all the same, but not stored.
    Table* joined = q->join ? q->join->right_table : q->table;
    if (a->table == joined)
        return OVQL_ERROR(1005, q->ovql,
                          Say("Left column %s in LEFT JOIN must not belong to joint table\n", token.c_str()).c_str());
    // A pair without its left column could never be run: refused here rather than later.
    PhysField* pf = a->table->ptable ? _ovql_FindPhysField(q->ovql, a->table->ptable, column.c_str()) : nullptr;
    if (!pf) return OVQL_ERROR(1004, q->ovql, token.c_str());
    if (q->join) {
        q->join->left_table = a->table;
        q->join->left_field = pf;
    }
    return 651;
}

int Select652(OVQL_QUERY* q, TokenType) {
    std::string token, column;
    Alias* a = nullptr;
    if (int rc = OnColumn(q, "Right", &token, &a, &column)) return rc;
    Table* joined = q->join ? q->join->right_table : q->table;
    if (a->table != joined)
        return OVQL_ERROR(1005, q->ovql,
                          Say("Right column %s in LEFT JOIN must belong to joint table\n", token.c_str()).c_str());
    PhysTable* pt = a->table->ptable;
    PhysField* pf = pt ? _ovql_FindPhysField(q->ovql, pt, column.c_str()) : nullptr;
    // KeyPosition also gives 0 for a column that was not found, so an unknown column gets this
    // same message.
    if (!KeyPosition(pt, pf))
        return OVQL_ERROR(1005, q->ovql,
                          Say("Right column %s in LEFT JOIN must be in key part. Use WHERE clause to filter on data "
                              "columns\n",
                              token.c_str())
                              .c_str());
    if (q->join) q->join->right_field = pf;
    return 653;
}

// Run at the bracket that closes ON: marks the key columns that the pairs cover and gives all
// pairs of the chain the same method. With a key of three columns, pairs on the first and third
// give JOIN_PREFIX.
int Select653(OVQL_QUERY* q, TokenType, bool build) {
    if (!build || q->join_first >= q->joins.count) return 634;
    Join& head = q->joins[q->join_first];
    PhysTable* pt = head.right_table ? head.right_table->ptable : nullptr;
    uint32_t n = pt ? pt->key_count : 0;
    KeyMarks marks(n);
    bool* marked = marks.marked;
    if (!marked) return NoMemory(q);
    uint32_t end = q->join_first;
    for (; end < q->joins.count; ++end) {
        Join& j = q->joins[end];
        uint32_t k = KeyPosition(pt, j.right_field);
        if (k) marked[k - 1] = true;
        else
            for (uint32_t i = 0; i < n; ++i) marked[i] = true;
        if (!j.and_follows) {
            // Moves end past the last pair of the chain, so that the loop below includes it.
            ++end;
            break;
        }
    }
    JoinMethod method = MethodOf(marked, n);
    for (uint32_t i = q->join_first; i < end && i < q->joins.count; ++i) q->joins[i].method = method;
    return 634;
}

// Fills one side of a comparison and returns next on success, so the caller names the state that
// follows. Any other result is an error already stored.
int SetCondValue(OVQL_QUERY* q, TokenType kind, Value* v, int next) {
    Constant& c = v->constant;
    switch (kind) {
    case TOKEN_NULL: v->kind = VALUE_NULL; return next;
    case TOKEN_SHORT:
        v->kind = VALUE_CONSTANT;
        c.type = CONST_INT;
        c.l = int32_t(ovql::ReadInteger(q->token));
        return next;
    case TOKEN_INTEGER:
        v->kind = VALUE_CONSTANT;
        c.type = CONST_LONG;
        c.l = ovql::ReadInteger(q->token);
        return next;
    case TOKEN_DECIMAL:
        v->kind = VALUE_CONSTANT;
        c.type = CONST_DOUBLE;
        c.d = ovql::ReadNumber(q->token);
        return next;
    case TOKEN_STRING:
    case TOKEN_BINARY: {
        size_t n = std::strlen(q->token);
        // The token's storage does not outlast the parse, so the value needs its own copy. The old
        // constant is freed only once the copy exists. For 'abc' n is 5, _ovql_Unescape is told 3,
        // and the capacity is 6 with the NUL.
        char* text = OvqlStrndup(q->token, n);
        if (!text) return NoMemory(q);
        unsigned long length = _ovql_Unescape(text, n >= 2 ? n - 2 : 0);
        _ovql_FreeValue(&c);
        v->kind = VALUE_CONSTANT;
        c.type = kind == TOKEN_STRING ? CONST_STRING : CONST_BLOB;
        c.s = text;
        c.length = length;
        c.capacity = n + 1;
        return next;
    }
    case TOKEN_NAME:
    case TOKEN_QUOTED_NAME: {
        Ref ref;
        if (int rc = Resolve(q, &ref); rc != kOvqlDone) return rc;
        if (ref.column) {
            v->kind = VALUE_COLUMN;
            v->column = ref.column;
            return next;
        }
        v->kind = VALUE_FIELD;
        v->table = ref.alias->table;
        v->field = ref.field;
        return next;
    }
    default: return Syntax(q);
    }
}

int Select701(OVQL_QUERY* q, TokenType kind) {
    if (kind == TOKEN_OPEN) {
        // cond_level is -1 outside all brackets. For (a = 1) the opening entry gets level 0, the
        // comparison 0 and the closing entry 0, and then the level drops back to -1. An opening
        // bracket thus has the level of what it encloses.
        if (!NewCond(q, COND_OPEN, q->cond_level + 1)) return 1001;
        ++q->cond_level;
        return 701;
    }
    if (kind < TOKEN_SHORT || kind > TOKEN_QUOTED_NAME) return Syntax(q);
    Cond* c = NewCond(q, COND_COMPARISON, q->cond_level);
    if (!c) return 1001;
    q->cond = c;
    return SetCondValue(q, kind, &c->left, 702);
}

int Select704(OVQL_QUERY* q, TokenType kind) {
    if (kind == TOKEN_DELIMITER) return q->cond_level == -1 ? kOvqlDone : Syntax(q);
    if (kind == TOKEN_CLOSE) {
        if (!NewCond(q, COND_CLOSE, q->cond_level)) return 1001;
        --q->cond_level;
        // Closing the outermost bracket leads to 662, which looks for the next clause or a
        // conjunction; inside other brackets 704 goes on with the condition.
        return q->cond_level == -1 ? 662 : 704;
    }
    if (kind == TOKEN_SELECT_WORD) return 656;
    if (kind == TOKEN_CONJUNCTION) {
        Cond* c = NewCond(q, COND_CONJUNCTION, q->cond_level);
        if (!c) return 1001;
        c->conjunction = Is(q, "OR") ? CONJ_OR : CONJ_AND;
        return 701;
    }
    return Syntax(q);
}

int Select662(OVQL_QUERY* q, TokenType kind) {
    if (kind == TOKEN_DELIMITER) return kOvqlDone;
    if (kind == TOKEN_CONJUNCTION) return 704;
    if (Is(q, "OFFSET")) return 657;
    if (Is(q, "LIMIT")) return 661;
    // ORDER and GROUP are read again where an unparenthesised WHERE would have led.
    if (Is(q, "ORDER") || Is(q, "GROUP")) return 656;
    if (Is(q, "INTO") && q->type == QUERY_SELECT) return 721;
    return Syntax(q);
}

int Select666(OVQL_QUERY* q, TokenType) {
    KeyBound(q, q->from_key);
    // WITHKEY asks for one key, so the finished lower bound is copied whole, padding included, and
    // serves as the upper bound too.
    std::memcpy(q->to_key, q->from_key, kOvqlKeyText);
    q->from_compar = q->to_compar = COMPAR_EQ;
    return 667;
}

int Select711(OVQL_QUERY* q, TokenType) {
    std::string name = Bare(q->token);
    Value& left = q->cond->left;
    Constant& c = left.constant;
    // Zero for the first name, which then gets no comma. Adding b to a: old is 1 and add is 2, so
    // 4 bytes are allocated for a,b and its NUL, with length 3 and capacity 4.
    uint64_t old = c.type == CONST_STRING && c.s ? c.length : 0;
    uint64_t add = name.size() + (old ? 1 : 0);
    char* grown = static_cast<char*>(OvqlRealloc(old ? c.s : nullptr, old + add + 1));
    if (!grown) return NoMemory(q);
    if (old) grown[old] = ',';
    std::memcpy(grown + old + (old ? 1 : 0), name.data(), name.size());
    grown[old + add] = '\0';
    left.kind = VALUE_CONSTANT;
    c.type = CONST_STRING;
    c.s = grown;
    c.length = old + add;
    c.capacity = old + add + 1;
    return 712;
}

int Select712(OVQL_QUERY* q, TokenType) {
    // The condition searches the first full-text index of the first table, which also becomes
    // the table's hint unless one was given.
    Table* t = q->tables.count ? &q->tables[0] : nullptr;
    PhysTable* pt = t ? t->ptable : nullptr;
    for (uint32_t i = 0; pt && i < pt->indexes.count; ++i) {
        PhysIndex* index = &pt->indexes[i];
        if (index->type != INDEX_FULLTEXT) continue;
        q->cond->index = index;
        if (t->index_count == 0) {
            if (!SetIndexList(q, t, index, 1)) return NoMemory(q);
            t->hint = 1;
        }
        break;
    }
    return 713;
}

int Select682(OVQL_QUERY* q, TokenType, bool group) {
    // Under DISTINCT the columns of ORDER BY count as grouping columns as well.
    bool grouping = group || q->distinct;
    Ref ref;
    if (int rc = Resolve(q, &ref); rc != kOvqlDone) return rc;
    int next = group ? 693 : 683;
    // An expression belongs to no single table, hence the table number -1.
    if (ref.column) return AddOrder(q, -1, ref.column, grouping) ? next : 1001;
    Alias* a = ref.alias;
    PhysField* pf = ref.field;
    Table* table = a->table;
    std::string col = ref.name;
    int32_t matched = -1;
    // Looks for a field the statement already reads. If a select-list column shows it, that column
    // is used for the order; if not, a further column is added for it below.
    for (uint32_t i = 0; i < q->fields.count && matched < 0; ++i) {
        Field& f = q->fields[i];
        if (f.alias && f.alias->table && strcasecmp(f.alias->table->name, table->name) == 0 && f.name &&
            strcasecmp(f.name, col.c_str()) == 0)
            matched = int32_t(i);
    }
    if (matched >= 0) {
        for (uint32_t i = 0; i < q->columns.count; ++i) {
            Column& c = q->columns[i];
            if (c.type != COLUMN_FIELD || c.field >= q->fields.count) continue;
            Field& f = q->fields[c.field];
            if (f.alias && f.alias->table && strcasecmp(f.alias->table->name, table->name) == 0 && f.name &&
                strcasecmp(f.name, col.c_str()) == 0)
                return AddOrder(q, int32_t(table->number), &c, grouping) ? next : 1001;
        }
    } else {
        if (!AddField(q, col.c_str(), a, pf)) return 1001;
        // The field just added is the last of the list, and the new column refers to it by that
        // position.
        matched = int32_t(q->fields.count - 1);
    }
    Column* hidden = _ovql_AddColumn(q, COLUMN_FIELD, uint32_t(matched), FN_NONE);
    if (!hidden) return 1001;
    return AddOrder(q, int32_t(table->number), hidden, grouping) ? next : 1001;
}
