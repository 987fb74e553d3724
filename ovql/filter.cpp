// The WHERE filter of the scan and MATCH ... AGAINST over the words of a full-text index's text
// columns.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/charset.h"
#include "base/scr.h"
#include "ovql/catalog.h"
#include "ovql/engine.h"
#include "ovql/scan.h"
#include "ovql/textutil.h"

namespace {

// The words no full-text search finds, French then English. Their order is almost but not quite
// alphabetical, so they are looked up through a hash set; the duplicates are kept as they were.
// French, in the order the system has always listed it.
constexpr char const* kFrench[] = {
    "abord", "afin", "ainsi", "allaient", "allo", "allons", "allo", "apres", "assez", "attendu", "aucun",
    "aucune", "aujourd", "aujourd'hui", "auquel", "aura", "auront", "aussi", "autre", "autres", "auxquelles",
    "auxquels", "avaient", "avais", "avait", "avant", "avec", "avoir", "ayant", "beaucoup", "bien", "bigre",
    "boum", "bravo", "brrr", "ceci", "cela", "celle", "celle-ci", "celle-la", "celles", "celles-ci",
    "celles-la", "celui", "celui-ci", "celui-la", "cent", "cependant", "certain", "certaine", "certaines",
    "certains", "certes", "cette", "ceux", "ceux-ci", "ceux-la", "chacun", "chaque", "cher", "chers", "chez",
    "chiche", "chut", "chere", "cheres", "cinq", "cinquantaine", "cinquante", "cinquantieme", "cinquieme",
    "clac", "clic", "combien", "comme", "comment", "compris", "concernant", "contre", "couic", "crac", "dans",
    "debout", "dedans", "dehors", "dela", "depuis", "derriere", "desquelles", "desquels", "dessous", "dessus",
    "deux", "deuxieme", "deuxiemement", "devant", "devers", "devra", "different", "differente", "differentes",
    "differents", "dire", "divers", "diverse", "diverses", "dix-huit", "dix-neuf", "dix-sept", "dixieme",
    "doit", "doivent", "donc", "dont", "douze", "douzieme", "dring", "duquel", "durant", "desormais", "effet",
    "elle", "elle-meme", "elles", "elles-memes", "encore", "entre", "envers", "environ", "etant", "etre",
    "eux-memes", "excepte", "fais", "faisaient", "faisant", "fait", "facon", "feront", "flac", "floc", "font",
    "gens", "hein", "hola", "hormis", "hors", "houp", "hourrah", "huit", "huitieme", "helas", "importe",
    "jusqu", "jusque", "laquelle", "lequel", "lesquelles", "lesquels", "leur", "leurs", "longtemps",
    "lorsque", "lui-meme", "maint", "mais", "malgre", "merci", "mien", "mienne", "miennes", "miens", "mille",
    "mince", "moi-meme", "moins", "moyennant", "meme", "memes", "neuf", "neuvieme", "nombreuses", "nombreux",
    "notre", "nous", "nous-memes", "neanmoins", "notre", "notres", "olle", "onze", "onzieme", "ouais", "oust",
    "ouste", "outre", "parmi", "partant", "particulier", "particuliere", "particulierement", "passe",
    "pendant", "personne", "peut", "peuvent", "peux", "pfft", "pfut", "plein", "plouf", "plus", "plusieurs",
    "plutot", "pouah", "pour", "pourquoi", "premier", "premiere", "premierement", "proche", "pres", "psitt",
    "puisque", "quand", "quant", "quant-a-soi", "quanta", "quarante", "quatorze", "quatre", "quatre-vingt",
    "quatrieme", "quatriemement", "quel", "quelconque", "quelle", "quelles", "quelqu'un", "quelque",
    "quelques", "quels", "quiconque", "quinze", "quoi", "quoique", "revoici", "revoila", "rien", "sacrebleu",
    "sans", "sapristi", "sauf", "seize", "selon", "sept", "septieme", "sera", "seront", "sien", "sienne",
    "siennes", "siens", "sinon", "sixieme", "soi-meme", "soit", "soixante", "sont", "sous", "stop", "suis",
    "suivant", "surtout", "tant", "telle", "tellement", "telles", "tels", "tenant", "tien", "tienne",
    "tiennes", "tiens", "toi-meme", "touchant", "toujours", "tous", "tout", "toute", "toutes", "treize",
    "trente", "trois", "troisieme", "troisiemement", "trop", "tres", "tsoin", "tsouin", "unes", "uns", "vais",
    "vers", "vifs", "vingt", "vivat", "vive", "vives", "vlan", "voici", "voila", "vont", "votre", "vous",
    "vous-memesvotre", "votres", "etre", "etaient", "etais", "etait", "etant",
};

constexpr char const* kEnglish[] = {
    "able", "about", "above", "according", "accordingly", "across", "actually", "after", "afterwards",
    "again", "against", "ain't", "allow", "allows", "almost", "alone", "along", "already", "also", "although",
    "always", "among", "amongst", "another", "anybody", "anyhow", "anyone", "anything", "anyway", "anyways",
    "anywhere", "apart", "appear", "appreciate", "appropriate", "aren't", "around", "aside", "asking",
    "associated", "available", "away", "awfully", "became", "because", "become", "becomes", "becoming",
    "been", "before", "beforehand", "behind", "being", "believe", "below", "beside", "besides", "best",
    "better", "between", "beyond", "both", "brief", "c'mon", "came", "can't", "cannot", "cant", "cause",
    "causes", "certain", "certainly", "changes", "clearly", "come", "comes", "concerning", "consequently",
    "consider", "considering", "contain", "containing", "contains", "corresponding", "could", "couldn't",
    "course", "currently", "definitely", "described", "despite", "didn't", "different", "does", "doesn't",
    "doing", "don't", "done", "down", "downwards", "during", "each", "eight", "either", "else", "elsewhere",
    "enough", "entirely", "especially", "even", "ever", "every", "everybody", "everyone", "everything",
    "everywhere", "exactly", "example", "except", "fifth", "first", "five", "followed", "following",
    "follows", "former", "formerly", "forth", "four", "from", "further", "furthermore", "gets", "getting",
    "given", "gives", "goes", "going", "gone", "got", "gotten", "greetings", "hadn't", "happens", "hardly",
    "has", "hasn't", "have", "haven't", "having", "he's", "hello", "help", "hence", "here", "here's",
    "hereafter", "hereby", "herein", "hereupon", "hers", "herself", "himself", "hither", "hopefully", "how",
    "howbeit", "however", "i'll", "i've", "ignored", "immediate", "inasmuch", "indeed", "indicate",
    "indicated", "indicates", "inner", "insofar", "instead", "into", "inward", "isn't", "it'd", "it'll",
    "it's", "its", "itself", "just", "keep", "keeps", "kept", "know", "knows", "known", "last", "lately",
    "later", "latter", "latterly", "least", "less", "lest", "let's", "like", "liked", "likely", "little",
    "look", "looking", "looks", "mainly", "many", "maybe", "mean", "meanwhile", "merely", "might", "more",
    "moreover", "most", "mostly", "much", "must", "myself", "name", "namely", "near", "nearly", "necessary",
    "need", "needs", "neither", "never", "nevertheless", "next", "nine", "nobody", "none", "noone",
    "normally", "nothing", "novel", "nowhere", "obviously", "often", "okay", "once", "ones", "only", "onto",
    "other", "others", "otherwise", "ought", "ours", "ourselves", "outside", "over", "overall", "particular",
    "particularly", "perhaps", "placed", "please", "plus", "possible", "presumably", "probably", "provides",
    "quite", "rather", "really", "reasonably", "regarding", "regardless", "regards", "relatively",
    "respectively", "right", "said", "same", "saying", "says", "second", "secondly", "seeing", "seem",
    "seemed", "seeming", "seems", "seen", "self", "selves", "sensible", "sent", "serious", "seriously",
    "seven", "several", "shall", "should", "shouldn't", "since", "some", "somebody", "somehow", "someone",
    "something", "sometime", "sometimes", "somewhat", "somewhere", "soon", "sorry", "specified", "specify",
    "specifying", "still", "such", "sure", "take", "taken", "tell", "tends", "than", "thank", "thanks",
    "thanx", "that", "that's", "thats", "their", "theirs", "them", "themselves", "then", "thence", "there",
    "there's", "thereafter", "thereby", "therefore", "therein", "theres", "thereupon", "these", "they",
    "they'd", "they'll", "they're", "they've", "think", "third", "this", "thorough", "thoroughly", "those",
    "though", "three", "through", "throughout", "thru", "thus", "together", "took", "toward", "towards",
    "tried", "tries", "truly", "trying", "twice", "under", "unfortunately", "unless", "unlikely", "until",
    "unto", "upon", "used", "useful", "uses", "using", "usually", "uucp", "value", "various", "very", "want",
    "wants", "wasn't", "we'd", "we'll", "we're", "we've", "welcome", "well", "went", "were", "weren't",
    "what", "what's", "whatever", "when", "whence", "whenever", "where", "where's", "whereafter", "whereas",
    "whereby", "wherein", "whereupon", "wherever", "whether", "which", "while", "whither", "who's", "whoever",
    "whole", "whom", "whose", "will", "willing", "wish", "with", "within", "without", "won't", "wonder",
    "would", "would", "wouldn't", "you'd", "you'll", "you're", "you've", "your", "yours", "yourself",
    "yourselves", "zero",
};

std::unordered_set<std::string_view> const& StopWords() {
    static std::unordered_set<std::string_view> const words = [] {
        std::unordered_set<std::string_view> s;
        for (char const* w : kFrench) s.insert(w);
        for (char const* w : kEnglish) s.insert(w);
        return s;
    }();
    return words;
}

bool IsTextKind(ConstantType t) { return t == CONST_STRING || t == CONST_BLOB; }

// What a row's byte is to the word cutter once lower-cased, for the character set in use: the
// end of the text, part of a word, a joiner ('-' or '.') and its fold to ASCII. The row's text is
// cut as GetNextWord cuts it for the index writers (lower-cased first), one table look-up a byte
// instead of a call.
enum : uint8_t { kEnd = 1, kWord = 2, kJoiner = 4 };

struct WordBytes {
    int32_t charset = -1;
    uint8_t kind[256];
    unsigned char ascii[256];
    bool foldsNul = false;  // some byte of a word folds to NUL, which ends the word there
};

WordBytes const& Bytes() {
    static WordBytes sets[2];
    int32_t charset = ovrin::scr.iCharSet;
    WordBytes& b = sets[charset == ovrin::CS_GEMLO ? 1 : 0];
    if (b.charset != charset) {
        b.foldsNul = false;
        for (int c = 0; c < 256; ++c) {
            unsigned char l = ovrin::t_tolower(c);
            uint8_t k = 0;
            // A byte that lower-cases to NUL ends the text as a NUL does.
            if (c == 0 || l == 0) k |= kEnd;
            else if (ovrin::t_isalnum(l)) k |= kWord;
            if (l == '-' || l == '.') k |= kJoiner;
            b.kind[c] = k;
            b.ascii[c] = ovrin::t_toascii(l);
            if ((k & (kWord | kJoiner)) && b.ascii[c] == 0) b.foldsNul = true;
        }
        b.charset = charset;
    }
    return b;
}

// Calls take(bytes, length, fold) for the words of the n bytes at text as GetNextWord gives them:
// alphanumeric runs, joined across a '-' or '.' that an alphanumeric follows, of 4 to 24 bytes
// once folded to ASCII (stop words included). The word is fold[bytes[0]] .. fold[bytes[length -
// 1]]: the text is only read, and a word no search word can be is never folded whole. A take
// that returns true stops the walk (true then).
template <class Take>
bool EachWord(char const* text, size_t n, Take take) {
    WordBytes const& b = Bytes();
    uint8_t const* kind = b.kind;
    auto const* s = reinterpret_cast<unsigned char const*>(text);
    auto const* end = s + n;
    auto const* p = s;
    for (;;) {
        while (p < end && !(kind[*p] & (kWord | kEnd))) ++p;
        if (p >= end || (kind[*p] & kEnd)) return false;
        auto const* start = p;
        for (;;) {
            while (p < end && (kind[*p] & kWord)) ++p;
            if (end - p > 1 && (kind[p[0]] & kJoiner) && (kind[p[1]] & kWord)) {
                ++p;
                continue;
            }
            break;
        }
        size_t len = size_t(p - start);
        if (b.foldsNul) {
            size_t m = 0;
            while (m < len && b.ascii[start[m]] != 0) ++m;
            len = m;
        }
        if (len >= 4 && len <= 24 && take(start, len, b.ascii)) return true;
    }
}

// Whether the folded bytes are the word.
bool FoldsTo(unsigned char const* bytes, size_t n, unsigned char const* fold, std::string_view word) {
    if (word.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (char(fold[bytes[i]]) != word[i]) return false;
    return true;
}

// Calls cut(text, length) for each text column of the index in the current row, up to the
// column's first NUL; a cut that returns true stops there.
template <class Cut>
void EachColumn(PhysIndex* index, Cut cut) {
    if (!index) return;
    for (uint32_t i = 0; i < index->count; ++i) {
        PhysField* c = index->columns ? index->columns[i] : nullptr;
        if (!c || c->key <= 0 || !IsTextKind(c->value.type) || !c->value.s) continue;
        if (cut(c->value.s, c->value.length)) return;
    }
}

bool Countable(std::string_view word) {
    return word.size() >= 4 && word.size() <= 24 && !StopWords().count(word);
}

// A MATCH's AGAINST text taken apart once: its pieces in order, each with its sign and the slot
// of its word among the distinct words a row's words are looked for (none for a word that never
// counts: too short, too long or a stop word). A row is then read once whatever the number of
// pieces. Kept from row to row and statement to statement, found again by the text.
//
// Only whether a row holds a word decides, never how often, so a row is read only until nothing
// further in it can change the answer: every search word met, a word whose presence settles the
// row (a '-' word in boolean mode, any word in natural mode) met.
struct Search {
    ComparType mode = COMPAR_NONE;
    std::string text;
    struct Piece {
        char sign;
        int slot;  // -1: never counts
    };
    std::vector<Piece> pieces;
    // The distinct words, in text; past a few of them a row's word finds its slot by hashing
    // instead of a walk of the list.
    std::vector<std::string_view> words;
    std::unordered_map<std::string_view, int> slots;
    uint32_t lengths = 0;  // bit n: a word of n bytes
    std::vector<uint8_t> seen;     // per slot: met in the row
    std::vector<uint8_t> settles;  // per slot: met, it decides the row alone

    bool Same(ComparType m, std::string_view t) const { return mode == m && text == t; }

    void Compile(ComparType m, std::string_view t) {
        mode = m;
        text.assign(t);
        pieces.clear();
        words.clear();
        slots.clear();
        lengths = 0;
        std::string_view all(text);
        char const* separators = m == COMPAR_MATCH_BOOLEAN ? " " : " ,";
        size_t at = 0;
        while (at <= all.size()) {
            size_t end = all.find_first_of(separators, at);
            if (end == std::string_view::npos) end = all.size();
            std::string_view piece = all.substr(at, end - at);
            at = end + 1;
            char sign = '\0';
            if (m == COMPAR_MATCH_BOOLEAN) {
                if (!piece.empty() && (piece[0] == '+' || piece[0] == '-')) {
                    sign = piece[0];
                    piece.remove_prefix(1);
                }
            } else if (piece.empty()) {
                continue;
            }
            pieces.push_back({sign, Countable(piece) ? Slot(piece) : -1});
        }
        seen.assign(words.size(), 0);
        settles.assign(words.size(), m == COMPAR_MATCH_BOOLEAN ? 0 : 1);
        for (Piece const& p : pieces)
            if (p.sign == '-' && p.slot >= 0) settles[size_t(p.slot)] = 1;
    }

    // Marks the search words the row's text columns hold.
    void ReadRow(PhysIndex* index) {
        std::fill(seen.begin(), seen.end(), 0);
        if (words.empty()) return;
        size_t missing = words.size();
        // A row word met: true once the rest of the row can no longer matter.
        auto met = [&](size_t slot) {
            if (seen[slot]) return false;
            seen[slot] = 1;
            return --missing == 0 || settles[slot];
        };
        EachColumn(index, [&](char const* s, size_t n) {
            return EachWord(s, n, [&](unsigned char const* w, size_t len, unsigned char const* fold) {
                if (!(lengths >> len & 1)) return false;
                if (words.size() > kWalk) {
                    char folded[24];
                    for (size_t i = 0; i < len; ++i) folded[i] = char(fold[w[i]]);
                    auto it = slots.find(std::string_view(folded, len));
                    return it != slots.end() && met(size_t(it->second));
                }
                for (size_t i = 0; i < words.size(); ++i)
                    if (FoldsTo(w, len, fold, words[i])) return met(i);
                return false;
            });
        });
    }

    bool Passes() const {
        if (mode == COMPAR_MATCH_BOOLEAN) {
            bool any = false;
            for (Piece const& p : pieces) {
                bool has = p.slot >= 0 && seen[size_t(p.slot)];
                if (p.sign == '+') {
                    if (!has) return false;
                    any = true;
                } else if (p.sign == '-') {
                    if (has) return false;
                } else {
                    any = any || has;
                }
            }
            return any;
        }
        for (Piece const& p : pieces)
            if (p.slot >= 0 && seen[size_t(p.slot)]) return true;
        return false;
    }

private:
    static constexpr size_t kWalk = 8;

    int Slot(std::string_view word) {
        auto [it, added] = slots.emplace(word, int(words.size()));
        if (added) {
            words.push_back(word);
            lengths |= uint32_t(1) << word.size();
        }
        return it->second;
    }
};

bool Match(OVQL_QUERY* q, Cond* c) {
    // A few texts are kept, so that two MATCHes of one statement do not take turns compiling.
    // Each stays where it is: its words point into its own copy of the text. The one used last
    // is tried first, as a scan asks for the same one row after row.
    static Search kept[4];
    static size_t next = 0, last = 0;
    Constant const& against = c->right.constant;
    std::string_view text(against.s ? against.s : "", against.s ? against.length : 0);
    Search* s = nullptr;
    if (kept[last].Same(c->compar, text)) {
        s = &kept[last];
    } else {
        for (size_t k = 0; k < 4; ++k)
            if (kept[k].Same(c->compar, text)) s = &kept[last = k];
    }
    try {
        if (!s) {
            last = next++ % 4;
            s = &kept[last];
            s->Compile(c->compar, text);
        }
    } catch (std::bad_alloc const&) {
        if (s) s->mode = COMPAR_NONE;
        OVQL_ERROR(1001, q ? q->ovql : nullptr);
        return false;
    }
    s->ReadRow(c->index);
    return s->Passes();
}

}  // namespace

char* GetNextWord(char* text, char** rest) {
    auto const& stop = StopWords();
    char* at = text;
    while (char* word = _ovql_Strword(at, &at)) {
        size_t n = std::strlen(word);
        if (n >= 4 && n <= 24 && !stop.count(std::string_view(word, n))) {
            if (rest) *rest = at;
            return word;
        }
    }
    if (rest) *rest = at;
    return nullptr;
}

int FindWord(OVQL_QUERY*, PhysIndex* index, char const* word) {
    std::string_view want(word ? word : "");
    if (!Countable(want)) return 0;
    int n = 0;
    EachColumn(index, [&](char const* s, size_t len) {
        return EachWord(s, len, [&](unsigned char const* w, size_t wlen, unsigned char const* fold) {
            n += FoldsTo(w, wlen, fold, want);
            return false;
        });
    });
    return n;
}

// A column against a whole number, both whole numbers: decided as the general comparison decides
// two integers, without its copies and conversions. False when the general one must decide.
bool WholeNumbers(Cond const& c, bool* result) {
    if (c.left.kind != VALUE_FIELD || !c.left.field || c.right.kind != VALUE_CONSTANT) return false;
    Constant const& l = c.left.field->value;
    Constant const& r = c.right.constant;
    bool lw = l.type == CONST_INT || l.type == CONST_LONG, rw = r.type == CONST_INT || r.type == CONST_LONG;
    if (!lw || !rw) return false;
    switch (c.compar) {
    case COMPAR_EQ: *result = l.l == r.l; return true;
    case COMPAR_NE: *result = l.l != r.l; return true;
    case COMPAR_GT: *result = l.l > r.l; return true;
    case COMPAR_LT: *result = l.l < r.l; return true;
    case COMPAR_GE: *result = l.l >= r.l; return true;
    case COMPAR_LE: *result = l.l <= r.l; return true;
    default: return false;
    }
}

bool IsInFilter(OVQL_QUERY* q, bool all) {
    for (uint32_t i = 0; i < q->conds.count; ++i) {
        Cond* c = &q->conds[i];
        if (c->type == COND_NONE) {
            c->result = 1;
        } else if (c->type == COND_COMPARISON) {
            bool whole;
            if (!all && (c->left.kind == VALUE_COLUMN || c->right.kind == VALUE_COLUMN)) c->result = 1;
            else if (c->compar == COMPAR_MATCH_BOOLEAN || c->compar == COMPAR_MATCH_NATURAL) c->result = Match(q, c);
            else if (WholeNumbers(*c, &whole)) c->result = whole;
            else c->result = _ovql_ValuesCompare(q, c);
        }
    }
    // A list of one element is that element.
    if (q->conds.count == 1) {
        Cond const& c = q->conds[0];
        if (c.type == COND_COMPARISON || c.type == COND_NONE) return c.result != 0;
    }
    return _ovql_Evaluate(q, 0);
}
