// Loading a database's schema file into the handle's catalogue.
//
// The file is read whole first, under a shared lock that keeps out a writer appending to it,
// so both passes and the look-ahead of a table line see the same complete lines whatever their
// length; the look-ahead's counts only size the first arrays, which grow past them. A schema
// is loaded at every USE and after every CREATE or DROP: lines stay where they are in the
// file's buffer and a line's fields are split only when it is handled, into buffers kept from
// line to line.
#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/channel.h"
#include "base/scr.h"
#include "core/beside.h"
#include "core/errors.h"
#include "core/fileops.h"
#include "core/ovfile.h"
#include "core/stdio.h"
#include "ovql/catalog.h"
#include "ovql/ddl.h"
#include "ovql/engine.h"
#include "ovql/names.h"
#include "ovql/textutil.h"

namespace {

constexpr size_t kMessage = 300;

// The first character of a name that is not a letter, a digit or '_'; NUL when there is none.
char BadChar(char const* name) {
    for (; *name; ++name)
        if (!_ovql_IsNameChar(*name)) return *name;
    return '\0';
}

bool Is(char const* a, char const* b) { return a && strcasecmp(a, b) == 0; }

enum class Tag { Comment, Base, Table, Key, KeyAuto, Data, Index, IndexU, IndexT, Foreign, Trigger, Unknown };

Tag Classify(char const* tag, size_t n) {
    if (n == 0 || tag[0] == '#') return Tag::Comment;
    static const std::pair<char const*, Tag> kTags[] = {
        {"data", Tag::Data},       {"key", Tag::Key},         {"index", Tag::Index},     {"indexu", Tag::IndexU},
        {"indext", Tag::IndexT},   {"foreign", Tag::Foreign}, {"keyauto", Tag::KeyAuto}, {"table", Tag::Table},
        {"trigger", Tag::Trigger}, {"base", Tag::Base},
    };
    if (n > 7) return Tag::Unknown;  // longer than every tag word
    // Most lines are told apart by their first letter and length alone.
    char first = char(std::tolower(static_cast<unsigned char>(tag[0])));
    for (auto const& [word, kind] : kTags)
        if (word[0] == first && std::char_traits<char>::length(word) == n && strncasecmp(tag, word, n) == 0)
            return kind;
    return Tag::Unknown;
}

// One line of the file, in place in the file's buffer.
struct Line {
    char const* text;
    uint32_t length;   // without its trailing white space
    uint32_t taglen;   // the first word, up to a blank or TAB
    uint32_t tabs;     // TAB characters, of index, foreign and trigger lines
    int number;
    Tag kind;
    std::string Word() const { return std::string(text, taglen); }
};

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

Line Split(int number, char const* text, size_t length) {
    while (length > 0 && Blank(text[length - 1])) --length;
    Line l{text, uint32_t(length), 0, 0, number, Tag::Comment};
    while (l.taglen < length && text[l.taglen] != ' ' && text[l.taglen] != '\t') ++l.taglen;
    l.kind = Classify(text, l.taglen);
    // Only the lines whose fields are counted before they are split need their TABs counted.
    if (l.kind == Tag::Index || l.kind == Tag::IndexU || l.kind == Tag::IndexT || l.kind == Tag::Foreign ||
        l.kind == Tag::Trigger)
        for (size_t i = 0; i < length; ++i) l.tabs += text[i] == '\t';
    return l;
}

ReferentialAction Action(char const* word) {
    if (Is(word, "RESTRICT")) return ACTION_RESTRICT;
    if (Is(word, "CASCADE")) return ACTION_CASCADE;
    if (Is(word, "NO ACTION")) return ACTION_NO_ACTION;
    if (Is(word, "SET NULL")) return ACTION_SET_NULL;
    return ACTION_NONE;
}

void SplitLines(char const* p, size_t size, std::vector<Line>& lines, bool tables_and_triggers);

class Loader {
public:
    explicit Loader(OVQL* ovql) : ovql_(ovql) {}

    // 1012 with a message; always false.
    __attribute__((format(printf, 2, 3))) bool Fail(char const* format, ...) {
        char text[kMessage];
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(text, sizeof text, format, ap);
        va_end(ap);
        OVQL_ERROR(1012, ovql_, text);
        return false;
    }

    bool Load(std::vector<Line> const& lines) {
        uint32_t tables = 0;
        if (!Check(lines, tables)) return false;
        // Room for a few tables more, so the CREATE TABLEs that follow can be added in place.
        if (!_ovql_CreateCatalog(ovql_, database_.c_str(), tables + 3 + tables / 4)) return false;
        return Build(lines);
    }

    // Lines appended to the file the catalogue was read from, added to it as a load of the whole
    // file would add them; false when they do not fit in its room.
    bool Extend(std::vector<Line> const& lines) {
        uint32_t tables = 0;
        if (!Check(lines, tables)) return false;
        PhysCatalog* c = ovql_->catalog;
        if (c->count + tables > c->capacity) return false;
        // The catalogue's own tables and indexes are looked for in it only when a line names
        // one: a block names few, and indexing them all would cost more than the block.
        known_ = c->count;
        return Build(lines);
    }

    // Every table's triggers set again from the lines of a file that differs from the one the
    // catalogue was read from in trigger lines only.
    bool Retrigger(std::vector<Line> const& lines) {
        uint32_t tables = 0;
        if (!Check(lines, tables)) return false;
        PhysCatalog* c = ovql_->catalog;
        for (uint32_t i = 0; i < c->count; ++i)
            for (PhysTrigger& t : c->tables[i].triggers) {
                if ((!t.name || !*t.name) && (!t.statement || !*t.statement)) continue;
                char* n = OvqlStrdup("");
                char* st = n ? OvqlStrdup("") : nullptr;
                if (!st) {
                    std::free(n);
                    OVQL_ERROR(1001, ovql_);
                    return false;
                }
                std::free(t.name);
                std::free(t.statement);
                t.name = n;
                t.statement = st;
            }
        table_ = nullptr;
        // The tables come in the order the catalogue has them; only another order needs the
        // names indexed.
        uint32_t next = 0;
        bool adopted = false;
        for (Line const& l : lines) {
            if (l.kind == Tag::Table) {
                SplitFields(l);
                char const* name = Field(1);
                if (name && next < c->count && strcasecmp(c->tables[next].name, name) == 0) {
                    table_ = &c->tables[next++];
                    continue;
                }
                if (!adopted) Adopt();
                adopted = true;
                table_ = name ? FindTable(name) : nullptr;
                if (!table_) return false;
            } else if (l.kind == Tag::Trigger) {
                SplitFields(l);
                if (!Trigger(l)) return false;
            }
        }
        return true;
    }

    // The catalogue without the table name, from the lines of a file that differs from the one
    // it was read from by that table's block and the foreign keys naming it as parent: the
    // tables before it stay, those after it are read again from their lines.
    // lines are the text's table and trigger lines; the kept tables' other lines are those the
    // catalogue was read from.
    bool Drop(std::vector<Line> const& lines, char const* end, char const* name) {
        uint32_t tables = 0;
        if (!Check(lines, tables)) return false;
        PhysCatalog* c = ovql_->catalog;
        uint32_t at = 0;
        while (at < c->count && strcasecmp(c->tables[at].name, name) != 0) ++at;
        if (at == c->count || tables + 1 != c->count) return false;
        // The table lines must name the catalogue's other tables in its order.
        size_t from = lines.size();
        uint32_t seen = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].kind != Tag::Table) continue;
            if (seen == at && from == lines.size()) from = i;
            SplitFields(lines[i]);
            PhysTable const& t = c->tables[seen < at ? seen : seen + 1];
            if (!Field(1) || strcasecmp(Field(1), t.name) != 0) return false;
            ++seen;
        }
        // An index line naming an index met before adds its columns to that one: an index of
        // the tables kept holding another table's column can only be taken apart by a load.
        for (uint32_t i = 0; i < at; ++i) {
            PhysTable const& t = c->tables[i];
            for (uint32_t j = 0; j < t.indexes.count; ++j) {
                PhysIndex const& x = t.indexes[j];
                for (uint32_t k = 0; k < x.count; ++k)
                    if (x.columns && x.columns[k] && !OwnField(t, x.columns[k])) return false;
            }
        }
        // The tables read again name few of the kept indexes, if any: their names' hashes tell
        // which index lines need the kept ones searched.
        for (uint32_t i = 0; i < at; ++i)
            for (uint32_t j = 0; j < c->tables[i].indexes.count; ++j) kept_.push_back(Folded(c->tables[i].indexes[j].name));
        std::sort(kept_.begin(), kept_.end());
        _ovql_CutCatalog(c, at);
        known_ = at;
        dropping_ = true;
        std::vector<Line> rest;
        if (from < lines.size()) SplitLines(lines[from].text, size_t(end - lines[from].text), rest, false);
        return Check(rest, tables) && Build(rest);
    }

    std::string database_;

private:
    // The first pass: tags known, lines long enough, tables counted.
    bool Check(std::vector<Line> const& lines, uint32_t& tables) {
        for (Line const& l : lines) {
            switch (l.kind) {
            case Tag::Table: tables++; break;
            case Tag::Index:
            case Tag::IndexU:
            case Tag::IndexT:
                if (l.tabs <= 2) return Fail("missing data in %s, line %d", File().c_str(), l.number);
                break;
            case Tag::Foreign:
                if (l.tabs <= 4) return Fail("missing data in %s, line %d", File().c_str(), l.number);
                break;
            case Tag::Trigger:
                if (l.tabs < 4) return Fail("missing data in %s, line %d", File().c_str(), l.number);
                break;
            case Tag::Unknown: return Fail("unknown tag %s in %s, line %d", l.Word().c_str(), File().c_str(), l.number);
            default: break;
            }
        }
        return true;
    }

    bool Build(std::vector<Line> const& lines) {
        for (size_t i = 0; i < lines.size(); ++i) {
            Line const& l = lines[i];
            if (l.kind == Tag::Comment || l.kind == Tag::Base) continue;
            SplitFields(l);
            bool ok = true;
            switch (l.kind) {
            case Tag::Table: ok = Table(lines, i); break;
            case Tag::Key:
            case Tag::KeyAuto:
            case Tag::Data: ok = Column(l); break;
            case Tag::Index:
            case Tag::IndexU:
            case Tag::IndexT: ok = Index(l); break;
            case Tag::Foreign: ok = Foreign(l); break;
            case Tag::Trigger: ok = Trigger(l); break;
            default: break;
            }
            if (!ok) return false;
        }
        return true;
    }

    // The names the catalogue's tables were met under when it was loaded.
    void Adopt() {
        PhysCatalog* c = ovql_->catalog;
        for (uint32_t i = 0; i < c->count; ++i) tables_.emplace(Lower(c->tables[i].name), &c->tables[i]);
    }

    // The line's fields, split at runs of TABs into the kept buffers; field 0 holds the tag.
    void SplitFields(Line const& l) {
        scratch_.assign(l.text, l.length);
        fields_.clear();
        char* p = scratch_.data();
        char* end = p + scratch_.size();
        while (p < end) {
            char* stop = static_cast<char*>(std::memchr(p, '\t', size_t(end - p)));
            if (!stop) stop = end;
            if (stop > p) fields_.push_back(p);
            *stop = '\0';  // end is the string's own NUL
            p = stop + 1;
        }
    }
    char const* Field(size_t i) const { return i < fields_.size() ? fields_[i] : nullptr; }

    bool Table(std::vector<Line> const& lines, size_t at) {
        Line const& l = lines[at];
        char const* name = Field(1);
        char const* file = Field(2);
        if (!name || !file) return Fail("table name or file name missing, line %d", l.number);
        if (char c = BadChar(name))
            return Fail("invalid character '%c' in table, index or column name '%s', line %d", c, name, l.number);
        if (FindTable(name)) return Fail("table %s already defined, line %d\n", name, l.number);
        uint32_t columns = 1, indexes = 0, foreigns = 0;
        for (size_t i = at + 1; i < lines.size(); ++i) {
            Tag k = lines[i].kind;
            if (k == Tag::Key || k == Tag::KeyAuto || k == Tag::Data) columns++;
            else if (k == Tag::Index || k == Tag::IndexU || k == Tag::IndexT) indexes++;
            else if (k == Tag::Foreign) foreigns++;
            else break;
        }
        table_ = _ovql_AddNewPhysTable(ovql_, name, file, Field(3), columns, indexes, foreigns);
        if (!table_) return false;
        tables_[Lower(name)] = table_;
        data_ = 0;
        columns_.clear();
        columns_.emplace_back(Folded(kOvqlKeyName), kOvqlKeyName);
        return _ovql_AddKeyField(ovql_, table_) != nullptr;
    }

    bool Column(Line const& l) {
        if (!table_) return Fail("%s without table, line %d", l.Word().c_str(), l.number);
        bool data = l.kind == Tag::Data;
        bool autoinc = l.kind == Tag::KeyAuto;
        char const* name = Field(1) ? Field(1) : "";
        char const* type = Field(2) ? Field(2) : "";
        if (autoinc && table_->fields.count > 1)
            return Fail("column %s must be the unique key column of table %s, line %d\n", name, table_->name,
                        l.number);
        char message[kMessage];
        FieldParams p;
        if (!ControlFormat(message, l.number, name, type, Field(3), &p)) return Fail("%s", message);
        if (!data && _ovql_IsFieldBlob(p.type))
            return Fail("sql type '%s' not allowed in key or index, column '%s', line %d", type, name, l.number);
        uint64_t hash = Folded(name);
        if (KnownColumn(name, hash))
            return Fail("column '%s' already defined in schema for table '%s', line %d", name, table_->name,
                        l.number);
        PhysField* f = _ovql_AddPhysField(ovql_, table_, name, p.type, Field(3), Field(4), Field(5),
                                          data ? ++data_ : 0);
        if (!f || !SetFieldParams(ovql_, f, &p)) return false;
        columns_.emplace_back(hash, f->name);
        if (data) return true;
        PhysField& key = table_->fields[0];
        f->SetKeyPosition(table_->key_count, uint32_t(table_->keylen));
        key.keywidth += f->keywidth;
        key.display += f->display;
        table_->keylen += f->keywidth;
        table_->key_count++;
        if (autoinc) key.autoinc = f->autoinc = table_->autoinc = 1;
        return true;
    }

    bool Index(Line const& l) {
        if (!table_) return Fail("%s without table, line %d", l.Word().c_str(), l.number);
        char const* name = Field(1);
        if (!name || !Field(2)) return Fail("missing data in %s, line %d", File().c_str(), l.number);
        if (char c = BadChar(name))
            return Fail("invalid character '%c' in table, index or column name '%s', line %d", c, name, l.number);
        bool fulltext = l.kind == Tag::IndexT;
        enumIndexType type = fulltext ? INDEX_FULLTEXT : l.kind == Tag::IndexU ? INDEX_UNIQUE : INDEX_PLAIN;
        // Index names are the catalogue's, not the table's: a name met before is that index.
        PhysIndex*& known = indexes_[Lower(name)];
        if (!known) known = KnownIndex(name);
        // Read again after a drop, the line has added to a kept index already.
        if (known && dropping_ && known->table && known->table->number < known_) return false;
        PhysIndex* x = known ? known
                             : _ovql_AddNewPhysIndex(ovql_, table_, name, Field(2), type,
                                                     uint32_t(l.tabs + (fulltext ? 4 : 0)));
        if (!x) return false;
        known = x;
        PhysField* hidden = _ovql_AddPhysFieldToIndex(ovql_, x, table_, nullptr, kOvqlKeyName, OVQL_TYPE_STRING, -1);
        if (!hidden) return false;
        if (fulltext) {
            // The word leads the key; the table's key follows it from offset 24.
            PhysField* word = _ovql_AddPhysFieldToIndex(ovql_, x, table_, nullptr, "word", OVQL_TYPE_STRING, 1);
            if (!word) return false;
            word->keywidth = 24;
            word->SetKeyPosition(1, 0);
            x->keylen = 24;
            for (uint32_t i = 1; i < table_->fields.count; ++i) {
                PhysField& k = table_->fields[i];
                if (k.key != 0) continue;
                if (_ovql_IsFieldBlob(k.type))
                    return Fail("sql type '%u' not allowed in key or index, column '%s', line %d", unsigned(k.type),
                                k.name, l.number);
                PhysField* c = _ovql_AddPhysFieldToIndex(ovql_, x, table_, &k, k.name, k.type, 0);
                if (!c) return false;
                c->keywidth = k.keywidth;
                c->SetKeyPosition(x->count - 1, uint32_t(x->keylen));
                x->keylen += k.keywidth;
                x->fields[0].keywidth += k.keywidth;
            }
        }
        uint32_t numbered = 0;
        for (size_t i = 3; i < fields_.size(); ++i) {
            char const* column = fields_[i];
            if (char c = BadChar(column))
                return Fail("invalid character '%c' in table, index or column name '%s', line %d", c, column,
                            l.number);
            PhysField* tf = _ovql_FindPhysField(ovql_, table_, column);
            if (!tf || tf->key == -1) return Fail("unknown column %s in index %s, line %d", column, name, l.number);
            if ((!fulltext && _ovql_IsFieldBlob(tf->type)) || (fulltext && tf->blob))
                return Fail("sql type '%u' not allowed in key or index, column '%s', line %d", unsigned(tf->type),
                            column, l.number);
            bool twice = false;
            for (uint32_t j = fulltext ? 2 : 1; j < x->count; ++j)
                twice = twice || (x->columns[j] == tf && (!fulltext || x->fields[j].KeyOffset() == 0));
            if (twice) return Fail("column %s already defined in index %s, line %d", column, name, l.number);
            PhysField* c = _ovql_AddPhysFieldToIndex(ovql_, x, table_, tf, tf->name, tf->type, tf->key);
            if (!c) return false;
            c->keywidth = tf->keywidth;
            if (fulltext) {
                c->SetKeyPosition(++numbered, 0);
                tf->fulltext = 1;
            } else {
                c->SetKeyPosition(x->count - 1, uint32_t(x->keylen));
                x->keylen += tf->keywidth;
                x->fields[0].keywidth += tf->keywidth;
            }
        }
        return true;
    }

    bool Foreign(Line const& l) {
        if (!table_) return Fail("%s without table, line %d", l.Word().c_str(), l.number);
        char const* name = Field(1);
        char const* parentName = Field(2);
        if (!name || !parentName || !Field(3) || !Field(4))
            return Fail("missing parameter(s) in foreign constraint %s on table %s", name ? name : "", table_->name);
        PhysTable* parent = FindTable(parentName);
        if (!parent)
            return Fail("unknown parent table %s in foreign constraint %s on table %s", parentName, name, table_->name);
        uint32_t pairs = fields_.size() > 5 ? uint32_t(fields_.size() - 5) : 0;
        PhysIndex* index = nullptr;
        for (uint32_t i = 0; i < table_->indexes.count; ++i)
            if (strcasecmp(table_->indexes[i].name, name) == 0) index = &table_->indexes[i];
        PhysConstraint* k = _ovql_AddPhysConstraint(ovql_, parent, table_, name, pairs);
        if (!k) return false;
        k->index = index;
        k->on_delete = Action(fields_[3]);
        k->on_update = Action(fields_[4]);
        Validation* v = _ovql_AddValidation(ovql_, table_, parent, name, pairs);
        if (!v) return false;
        for (uint32_t i = 0; i < pairs; ++i) {
            std::string pair = fields_[5 + i];
            size_t arrow = pair.find("->");
            std::string child = arrow == std::string::npos ? pair : pair.substr(0, arrow);
            std::string target = arrow == std::string::npos ? pair : pair.substr(arrow + 2);
            PhysField* cf = _ovql_FindPhysField(ovql_, table_, child.c_str());
            if (!cf)
                return Fail("unknown source column %s in foreign constraint %s on table %s", child.c_str(), name,
                            table_->name);
            PhysField* pf = _ovql_FindPhysField(ovql_, parent, target.c_str());
            if (!pf)
                return Fail("unknown target column %s.%s in foreign constraint %s on table %s", parent->name,
                            target.c_str(), name, table_->name);
            if (pf->key != 0)
                return Fail("column %s.%s in foreign constraint %s on table %s is not a key column of %s", parent->name,
                            target.c_str(), name, table_->name, parent->name);
            k->child_columns[i] = v->child_columns[i] = cf;
            k->parent_columns[i] = v->parent_columns[i] = pf;
        }
        return true;
    }

    bool Trigger(Line const& l) {
        if (!table_) return Fail("%s without table, line %d", l.Word().c_str(), l.number);
        char const* name = Field(1) ? Field(1) : "";
        char const* time = Field(2) ? Field(2) : "";
        char const* event = Field(3) ? Field(3) : "";
        if (!Is(time, "before") && !Is(time, "after"))
            return Fail("trigger %s time %s should be before or after, line %d", name, time, l.number);
        int slot = Is(event, "insert") ? 0 : Is(event, "update") ? 1 : Is(event, "delete") ? 2 : -1;
        if (slot < 0)
            return Fail("trigger %s event %s should be insert, update or delete, line %d", name, event, l.number);
        if (Is(time, "after")) slot += 3;
        // The statement is the rest of the line after the fourth run of TABs, TABs included.
        size_t at = 0;
        for (int run = 0; run < 4; ++run) {
            while (at < l.length && l.text[at] != '\t') ++at;
            while (at < l.length && l.text[at] == '\t') ++at;
        }
        char* n = OvqlStrdup(name);
        char* s = n ? OvqlStrndup(l.text + at, l.length - at) : nullptr;
        if (!s) {
            std::free(n);
            OVQL_ERROR(1001, ovql_);
            return false;
        }
        PhysTrigger& t = table_->triggers[slot];
        std::free(t.name);
        std::free(t.statement);
        t.name = n;
        t.statement = s;
        return true;
    }

    // Column names are compared without case. The current table's names are kept as hashes of
    // their case-folded text; only a hash met before costs a comparison of the names.
    static uint64_t Folded(char const* name) {
        uint64_t h = 1469598103934665603ull;
        for (; *name; ++name) h = (h ^ uint8_t(std::tolower(static_cast<unsigned char>(*name)))) * 1099511628211ull;
        return h;
    }
    bool KnownColumn(char const* name, uint64_t h) const {
        for (auto const& [hash, known] : columns_)
            if (hash == h && strcasecmp(known, name) == 0) return true;
        return false;
    }

    // Table names are compared without case.
    static std::string Lower(char const* name) {
        std::string s(name);
        for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }
    PhysTable* FindTable(char const* name) const {
        auto it = tables_.find(Lower(name));
        if (it != tables_.end()) return it->second;
        for (uint32_t i = 0; i < known_; ++i)
            if (_ovql_SameName(ovql_->catalog->tables[i].name, name)) return &ovql_->catalog->tables[i];
        return nullptr;
    }
    static bool OwnField(PhysTable const& t, PhysField const* f) {
        for (uint32_t b = 0; b * OvqlList<PhysField>::kBlock < t.fields.count; ++b)
            if (f >= t.fields.blocks[b] && f < t.fields.blocks[b] + OvqlList<PhysField>::kBlock) return true;
        return false;
    }
    // The index of that name among those the catalogue held before the lines being added.
    PhysIndex* KnownIndex(char const* name) const {
        if (dropping_ && !std::binary_search(kept_.begin(), kept_.end(), Folded(name))) return nullptr;
        for (uint32_t i = 0; i < known_; ++i) {
            PhysTable& t = ovql_->catalog->tables[i];
            for (uint32_t j = 0; j < t.indexes.count; ++j)
                if (_ovql_SameName(t.indexes[j].name, name)) return &t.indexes[j];
        }
        return nullptr;
    }

    // The schema file as messages name it; made only for a message.
    std::string File() const { return _ovql_SchemaPath(database_.c_str()); }

    OVQL* ovql_;
    std::string scratch_;
    std::vector<char*> fields_;
    std::unordered_map<std::string, PhysTable*> tables_;
    std::unordered_map<std::string, PhysIndex*> indexes_;
    std::vector<std::pair<uint64_t, char const*>> columns_;  // of the current table
    PhysTable* table_ = nullptr;
    int32_t data_ = 0;
    uint32_t known_ = 0;  // the catalogue's tables not in tables_ and indexes_
    bool dropping_ = false;
    std::vector<uint64_t> kept_;  // hashes of the kept indexes' names, in order, after a drop
};

// The lines of a text, pointing into it; with tables_and_triggers, only the lines that may be
// table or trigger lines (those starting with a 't'), numbered 0.
void SplitLines(char const* p, size_t size, std::vector<Line>& lines, bool tables_and_triggers) {
    lines.reserve(lines.size() + size / (tables_and_triggers ? 256 : 32) + 1);
    if (!tables_and_triggers) {
        int number = 0;
        _ovql_EachLine(p, size, [&](char const* line, size_t length) { lines.push_back(Split(++number, line, length)); });
        return;
    }
    // Most lines start otherwise: the line ends followed by a 't' are looked for 16 at a time.
    // Those lines go unnumbered: only a patch asks for them, and it throws its messages away.
    char const* end = p + size;
    auto take = [&](char const* line) {
        auto const* stop = static_cast<char const*>(std::memchr(line, '\n', size_t(end - line)));
        lines.push_back(Split(0, line, size_t((stop ? stop : end) - line)));
    };
    if (size == 0) return;
    if (*p == 't' || *p == 'T') take(p);
    size_t at = 0;
#ifdef __SSE2__
    __m128i const line_end = _mm_set1_epi8('\n');
    __m128i const lower = _mm_set1_epi8(0x20);
    __m128i const t = _mm_set1_epi8('t');
    // A line end at byte i of the 16 compared, and a 't' or 'T' at byte i + 1.
    auto starts = [&](size_t from) {
        __m128i ends = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<__m128i const*>(p + from)), line_end);
        __m128i next = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p + from + 1));
        return _mm_and_si128(ends, _mm_cmpeq_epi8(_mm_or_si128(next, lower), t));
    };
    auto take_all = [&](size_t from, __m128i found) {
        for (auto bits = unsigned(_mm_movemask_epi8(found)); bits; bits &= bits - 1)
            take(p + from + unsigned(__builtin_ctz(bits)) + 1);
    };
    // Four runs of 16 at a time: most hold no such line.
    for (; at + 65 <= size; at += 64) {
        __m128i a = starts(at), b = starts(at + 16), c = starts(at + 32), d = starts(at + 48);
        if (!_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)))) continue;
        take_all(at, a);
        take_all(at + 16, b);
        take_all(at + 32, c);
        take_all(at + 48, d);
    }
    for (; at + 17 <= size; at += 16) take_all(at, starts(at));
#endif
    for (; at + 1 < size; ++at)
        if (p[at] == '\n' && (p[at + 1] == 't' || p[at + 1] == 'T')) take(p + at + 1);
}

// The schema file at path opened for reading, never blocking on what is there: a symbolic link
// is followed only where the folder's rules let this user follow it (core/beside.h). -1 with
// errno, and *why when a link was not followed.
int OpenSchema(std::string const& path, std::string* why) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 || errno != ELOOP) return fd;
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0) return -1;
    if (!ovrin::t_LinkFollowed(path.c_str(), link, why)) {
        errno = ELOOP;
        return -1;
    }
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// The users whose schema files a statement of this user acts on: his own, root's, and those of
// the owner of the folder they lie in or of the account whose disks these are. A file of anyone
// else there was put by someone who may write the folder.
bool TrustedOwner(std::string const& path, uid_t owner, uid_t* keeper) {
    uid_t const me = ::geteuid();
    struct stat folder {};
    std::string const dir = path.substr(0, path.rfind('/') + 1);
    *keeper = ::stat(dir.empty() ? "." : dir.c_str(), &folder) == 0 ? folder.st_uid : me;
    if (owner == me || owner == 0 || owner == *keeper) return true;
    char const* master = ovrin::scr.sMaster.c_str();
    struct passwd const* pw = master && *master ? ::getpwnam(master) : nullptr;
    return pw && pw->pw_uid == owner;
}

// What a regular schema file of status st, open under its read lock, is to this user: used as
// it is, or refused, the text saying why. One that others than its owner may write (a file of an
// earlier build, or after a chmod) is refused to every user, its owner and root included: its
// text may be anyone's who could write it, and a trigger in it would run with the rights of the
// user whose statement fires it. Its owner is told to look it over and make it his alone; nothing
// of it is read, nor written into a file of his, until then.
std::string Refused(std::string const& path, struct stat const& st) {
    std::string const file = "schema file " + path + " (" + ovrin::t_OwnerText(st) + ")";
    uid_t const me = ::geteuid();
    if (st.st_uid != me) {
        uid_t keeper = me;
        if (st.st_uid != 0 && !TrustedOwner(path, st.st_uid, &keeper)) {
            std::string who = ovrin::t_WhoRemoves(path.c_str(), st);
            return file + " not used: it is not " + ovrin::t_UserName(keeper) + "'s, whose folder it lies in (" +
                   (who.empty() ? std::string("it may be removed") : who) + ")";
        }
    }
    // Its number of names is not looked at: a second name gives no one a way to write it, and the
    // backup is one until the next rewrite.
    return _ovql_SchemaOthersWrite(path, st);
}

}  // namespace

std::string _ovql_SchemaOthersWrite(std::string const& path, struct stat const& st) {
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return std::string();
    std::string const owner = ovrin::t_UserName(st.st_uid);
    return "schema file " + path + " (" + ovrin::t_OwnerText(st) + ") not used: others than " + owner +
           " may write it, so its text may be theirs; " + owner + " looks it over, then makes it his alone (chmod go-w)";
}

namespace {
// The schema file the last load read, as it was then.
struct SchemaRead {
    std::string path;
    struct stat st;
};
SchemaRead& ReadFrom() {
    static SchemaRead read;
    return read;
}

int64_t Nanoseconds(struct timespec const& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

bool Unchanged(PhysCatalog const* c, struct stat const& st) {
    return uint64_t(st.st_dev) == c->dev && uint64_t(st.st_ino) == c->ino && uint64_t(st.st_size) == c->size &&
           Nanoseconds(st.st_mtim) == c->mtime_ns && Nanoseconds(st.st_ctim) == c->ctime_ns;
}

// The whole file, read under a shared lock (waiting for a writer up to the lock time-out),
// and its lines, which point into it; false with errno set when it cannot be read. A file
// refused (Refused) is not read: *refused is then set, the error stored.
bool ReadLines(OVQL* ovql, char const* database, std::string& text, std::vector<Line>& lines, bool* refused) {
    SchemaLockDelay bounded;
    *refused = false;
    std::string const path = _ovql_SchemaPath(database);
    std::string why;
    int fd = OpenSchema(path, &why);
    if (fd < 0 && !why.empty()) {
        *refused = true;
        return OVQL_ERROR(1011, ovql, why.c_str()), false;
    }
    if (fd < 0) return false;
    // Nothing but a regular file is locked or read: a FIFO or a device there was planted.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
        ::close(fd);
        *refused = true;
        std::string const no = "schema file " + path + " (" + ovrin::t_OwnerText(st) + ") is not a regular file";
        return OVQL_ERROR(1011, ovql, no.c_str()), false;
    }
    if (ovrin::t_FLockWait(fd, 1) != 0 || ::fstat(fd, &st) != 0) {
        int code = errno ? errno : EIO;
        ::close(fd);
        errno = code;
        return false;
    }
    std::string no = Refused(path, st);
    if (!no.empty()) {
        ::close(fd);
        *refused = true;
        return OVQL_ERROR(1011, ovql, no.c_str()), false;
    }
    // Sized by the file, which the lock keeps from growing; read on to the end all the same.
    size_t got = 0;
    size_t step = st.st_size > 0 ? size_t(st.st_size) + 1 : 65536;
    int code = 0;
    for (;;) {
        if (text.size() < got + step) text.resize(got + step);
        ssize_t n = ::pread(fd, text.data() + got, step, off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            code = errno ? errno : EIO;
            break;
        }
        got += size_t(n);
        if (size_t(n) < step) break;
        step = 65536;
    }
    ::close(fd);
    if (code) {
        errno = code;
        return false;
    }
    text.resize(got);
    ReadFrom() = {path, st};
    SplitLines(text.data(), got, lines, false);
    return true;
}

// Keeps the text the catalogue now stands for. A text holding a NUL is not kept: the rewrite
// trims lines where the loader does not, so a patch could differ from a load.
void KeepSource(PhysCatalog* c, char const* text, size_t size) {
    std::free(c->source);
    c->source = nullptr;
    c->source_size = 0;
    if (std::memchr(text, '\0', size)) return;
    c->source = static_cast<char*>(std::malloc(size + 1));
    if (!c->source) return;
    std::memcpy(c->source, text, size);
    c->source[size] = '\0';
    c->source_size = size;
}

// Adds text appended to the file to the text the catalogue stands for (PatchCatalog has refused
// a block holding a NUL).
void AppendSource(PhysCatalog* c, std::string const& block) {
    char* grown = static_cast<char*>(std::realloc(c->source, c->source_size + block.size() + 1));
    if (!grown) {
        std::free(c->source);
        c->source = nullptr;
        c->source_size = 0;
        return;
    }
    std::memcpy(grown + c->source_size, block.data(), block.size());
    c->source = grown;
    c->source_size += block.size();
    c->source[c->source_size] = '\0';
}

// The statement's error and message as they were before a patch; a patch that fails leaves
// them so, for the reload that follows it to store its own.
class ErrorKept {
public:
    explicit ErrorKept(OVQL* ovql) : ovql_(ovql), error_(ovql->error) { std::memcpy(message_, ovql->message, sizeof message_); }
    ~ErrorKept() {
        if (kept_) return;
        ovql_->error = error_;
        std::memcpy(ovql_->message, message_, sizeof message_);
    }
    bool Keep() { return kept_ = true; }

private:
    OVQL* ovql_;
    uint32_t error_;
    char message_[sizeof(OVQL::message)];
    bool kept_ = false;
};

}  // namespace

namespace {

// Notes in the catalogue the schema file its text was read from, as it was then.
void NoteReadFrom(PhysCatalog* c) {
    SchemaRead const& from = ReadFrom();
    std::free(c->path);
    c->path = OvqlStrdup(from.path.c_str());
    c->dev = uint64_t(from.st.st_dev);
    c->ino = uint64_t(from.st.st_ino);
    c->size = uint64_t(from.st.st_size);
    c->mtime_ns = Nanoseconds(from.st.st_mtim);
    c->ctime_ns = Nanoseconds(from.st.st_ctim);
}

// same: a catalogue of the database that is taken again, without parsing, when the file holds
// the very text it stands for (this handle's own schema change patched it so).
bool LoadCatalog(OVQL* ovql, char const* database, PhysCatalog* same = nullptr) {
    // The name becomes part of a file name: only letters, digits and '_' keep it inside the
    // folder of the schema files.
    if (!database || !*database) {
        OVQL_ERROR(1012, ovql, "missing database name");
        return false;
    }
    if (char c = BadChar(database)) {
        char text[kMessage];
        std::snprintf(text, sizeof text, "invalid character '%c' in database name '%.200s'", c, database);
        OVQL_ERROR(1012, ovql, text);
        return false;
    }
    std::string file = _ovql_SchemaFile(database);
    // The file's text and lines are kept for the next load, which is mostly of the same file:
    // their memory is reused rather than asked for again each time.
    static std::string text;
    static std::vector<Line> lines;
    lines.clear();
    bool read;
    bool refused = false;
    try {
        errno = 0;
        read = ReadLines(ovql, database, text, lines, &refused);
    } catch (int code) {
        errno = code;
        read = false;
    }
    if (refused) return false;
    if (!read) {
        int code = errno ? errno : ENOENT;
        // The system's text alone does not tell a mistyped name from a missing file, nor a
        // folder the user may not enter from a missing drive.
        std::string path = _ovql_SchemaPath(database);
        std::string text = "schema file " + path + " of database " + database + ": " +
                           _ovql_SchemaErrorText(code, path, R_OK);
        OVQL_ERROR(1011, ovql, text.c_str());
        return false;
    }
    if (same && same->source && same->source_size == text.size() &&
        std::memcmp(same->source, text.data(), text.size()) == 0) {
        ovql->catalog = same;
        NoteReadFrom(same);
        return true;
    }
    Loader loader(ovql);
    loader.database_ = database;
    if (!loader.Load(lines)) {
        _ovql_UnloadSchema(ovql);
        return false;
    }
    KeepSource(ovql->catalog, text.data(), text.size());
    NoteReadFrom(ovql->catalog);
    return true;
}

// Frees a catalogue that is not the handle's.
void FreeCatalog(OVQL* ovql, PhysCatalog* c) {
    if (!c) return;
    PhysCatalog* own = ovql->catalog;
    ovql->catalog = c;
    _ovql_UnloadSchema(ovql);
    ovql->catalog = own;
}

// The database in use stays in use until another is loaded: a mistyped name leaves it. With
// reuse, a catalogue whose text the file still holds is kept rather than read anew.
bool Load(OVQL* ovql, char const* database, bool reuse) {
    _ovql_Error0Msg(ovql);
    PhysCatalog* kept = ovql->catalog;
    ovql->catalog = nullptr;
    if (!LoadCatalog(ovql, database, reuse ? kept : nullptr)) {
        _ovql_UnloadSchema(ovql);
        ovql->catalog = kept;
        return false;
    }
    if (ovql->catalog != kept) FreeCatalog(ovql, kept);
    return true;
}

}  // namespace

bool _ovql_LoadSchema(OVQL* ovql, char const* database) { return ovql && Load(ovql, database, false); }

bool _ovql_SchemaCurrent(OVQL* ovql) {
    PhysCatalog* c = ovql ? ovql->catalog : nullptr;
    if (!c) return true;
    struct stat st {};
    bool gone = false;
    if (c->path) {
        if (::stat(c->path, &st) == 0) {
            if (Unchanged(c, st)) return true;
        } else {
            // A file this user cannot even look at may have changed or not: the catalogue stays
            // as it was read, and what the statement meets tells the rest.
            if (errno != ENOENT && errno != ENOTDIR) return true;
            gone = true;
        }
    }
    // The last statement's objects point into the catalogue about to go.
    _ovql_FreeQuery(ovql->query);
    ovql->query = nullptr;
    if (gone) {
        // Dropped by another: no database is in use any more.
        _ovql_UnloadSchema(ovql);
        return true;
    }
    std::string name = c->name;
    return Load(ovql, name.c_str(), true);
}

namespace {

// The lines of table name's block in a schema text: its table line and the column, index and
// foreign-key lines up to the next table line; none when the text has no such table.
std::vector<std::string_view> TableBlock(char const* text, size_t size, char const* name) {
    std::vector<Line> lines;
    SplitLines(text, size, lines, false);
    std::vector<std::string_view> block;
    for (Line const& l : lines) {
        if (l.kind == Tag::Table) {
            if (!block.empty()) break;
            // table<TAB>name<TAB>file
            std::string_view rest(l.text, l.length);
            size_t from = rest.find('\t');
            if (from == std::string_view::npos) continue;
            std::string_view word = rest.substr(from + 1);
            word = word.substr(0, word.find('\t'));
            if (word.size() == std::strlen(name) && strncasecmp(word.data(), name, word.size()) == 0)
                block.emplace_back(l.text, l.length);
            continue;
        }
        if (block.empty()) continue;
        switch (l.kind) {
        case Tag::Key:
        case Tag::KeyAuto:
        case Tag::Data:
        case Tag::Index:
        case Tag::IndexU:
        case Tag::IndexT:
        case Tag::Foreign: block.emplace_back(l.text, l.length); break;
        default: break;
        }
    }
    return block;
}

}  // namespace

bool _ovql_TablesAsCatalogued(OVQL* ovql, char const* const* tables, size_t count) {
    PhysCatalog* c = ovql ? ovql->catalog : nullptr;
    if (!c || !c->path || count == 0) return true;
    struct stat st {};
    if (::stat(c->path, &st) == 0) {
        if (Unchanged(c, st)) return true;
    } else if (errno != ENOENT && errno != ENOTDIR) {
        // One this user cannot look at: as at the statement's start.
        return true;
    }
    // Changed since the catalogue was read: each table's definition is looked for in its text.
    // One that another schema change left as it was is read under it still.
    bool same = c->source != nullptr;
    if (same) {
        std::string text;
        std::vector<Line> lines;
        bool refused = false;
        bool read = false;
        try {
            read = ReadLines(ovql, c->name, text, lines, &refused);
        } catch (int) {
            read = false;
        }
        if (refused) return false;
        same = read;
        for (size_t i = 0; same && i < count; ++i) {
            if (!tables[i]) continue;
            std::vector<std::string_view> was = TableBlock(c->source, c->source_size, tables[i]);
            same = !was.empty() && was == TableBlock(text.data(), text.size(), tables[i]);
        }
    }
    if (same) return true;
    OVQL_ERROR(1011, ovql, "table changed while the statement started; nothing read");
    return false;
}

bool _ovql_CatalogReadFrom(OVQL* ovql, char const* text, size_t size) {
    PhysCatalog* c = ovql ? ovql->catalog : nullptr;
    return c && c->source && c->source_size == size && std::memcmp(c->source, text, size) == 0;
}

namespace {

// Runs step with a loader of the kept catalogue over text's lines; the statement's error stays as
// it was whatever the patch does. False when the catalogue cannot be patched and must be read again.
// With tables_and_triggers, step gets only the lines that may be table or trigger lines.
// tagged, when given with tables_and_triggers, holds those lines already.
template <class Step>
bool PatchCatalog(OVQL* ovql, std::string const& text, bool tables_and_triggers, Step step,
                  std::vector<std::string_view> const* tagged = nullptr) {
    PhysCatalog* c = ovql ? ovql->catalog : nullptr;
    if (!c || !c->source || std::memchr(text.data(), '\0', text.size())) return false;
    ErrorKept kept(ovql);
    std::vector<Line> lines;
    if (tables_and_triggers && tagged) {
        lines.reserve(tagged->size());
        for (std::string_view line : *tagged) lines.push_back(Split(0, line.data(), line.size()));
    } else {
        SplitLines(text.data(), text.size(), lines, tables_and_triggers);
    }
    Loader loader(ovql);
    loader.database_ = c->name;
    if (!step(loader, lines, c)) return false;
    return kept.Keep();
}

}  // namespace

bool _ovql_PatchAppended(OVQL* ovql, std::string const& block) {
    return PatchCatalog(ovql, block, false, [&](Loader& loader, std::vector<Line> const& lines, PhysCatalog* c) {
        if (!loader.Extend(lines)) return false;
        AppendSource(c, block);
        return true;
    });
}

bool _ovql_PatchTriggers(OVQL* ovql, std::string const& text, std::vector<std::string_view> const* tagged) {
    // Only table and trigger lines bear on the triggers; the others are those read before.
    return PatchCatalog(
        ovql, text, true,
        [&](Loader& loader, std::vector<Line> const& lines, PhysCatalog* c) {
            if (!loader.Retrigger(lines)) return false;
            KeepSource(c, text.data(), text.size());
            return true;
        },
        tagged);
}

bool _ovql_PatchDropped(OVQL* ovql, std::string const& text, char const* table) {
    return PatchCatalog(ovql, text, true, [&](Loader& loader, std::vector<Line> const& lines, PhysCatalog* c) {
        if (!loader.Drop(lines, text.data() + text.size(), table)) return false;
        KeepSource(c, text.data(), text.size());
        return true;
    });
}

OVQL* ovql_real_connect(OVQL* ovql, char const* host, char const* user, char const* password, char const* database,
                        unsigned int port, char const* socket, unsigned long flags) {
    if (!ovql) return nullptr;
    return _ovql_LoadSchema(ovql, database) ? ovql : nullptr;
}

int ovql_select_db(OVQL* ovql, char const* database) {
    if (!ovql) return OVQL_ERROR_NO_HANDLE;
    return _ovql_LoadSchema(ovql, database) ? 0 : int(ovql->error);
}

int ovql_change_user(OVQL* ovql, char const* user, char const* password, char const* database) {
    if (!ovql) return 0;
    return _ovql_LoadSchema(ovql, database) ? 1 : 0;
}
