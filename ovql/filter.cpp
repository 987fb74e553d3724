// The WHERE filter of the scan and MATCH ... AGAINST over the words of a full-text index's text
// columns.
#include <cstring>
#include <string>
#include <string_view>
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

// The character classes and foldings a row's words need, by byte, for the character set in use:
// the row's text is lower-cased, cut into words and each word folded to ASCII as GetNextWord
// does it for the index writers, one table look-up a byte instead of a call.
struct WordBytes {
    int32_t charset = -1;
    bool alnum[256];
    unsigned char lower[256];
    unsigned char ascii[256];
};

WordBytes const& Bytes() {
    static WordBytes sets[2];
    int32_t charset = ovrin::scr.iCharSet;
    WordBytes& b = sets[charset == ovrin::CS_GEMLO ? 1 : 0];
    if (b.charset != charset) {
        for (int c = 0; c < 256; ++c) {
            b.alnum[c] = c != 0 && ovrin::t_isalnum(c);
            b.lower[c] = ovrin::t_tolower(c);
            b.ascii[c] = ovrin::t_toascii(c);
        }
        b.charset = charset;
    }
    return b;
}

// The words of text as GetNextWord gives them (lower-cased first): alphanumeric runs, joined
// across a '-' or '.' that an alphanumeric follows, each cut off with a NUL and folded to
// ASCII; those of 4 to 24 bytes go to take with their length, stop words included.
template <class Take>
void EachWord(char* text, Take take) {
    WordBytes const& b = Bytes();
    auto u = [](char* p) { return reinterpret_cast<unsigned char*>(p); };
    for (char* p = text; *p; ++p) *u(p) = b.lower[*u(p)];
    char* p = text;
    for (;;) {
        while (*p && !b.alnum[*u(p)]) ++p;
        if (!*p) return;
        char* word = p;
        for (;;) {
            while (b.alnum[*u(p)]) ++p;
            if ((*p == '-' || *p == '.') && b.alnum[*u(p + 1)]) {
                ++p;
                continue;
            }
            break;
        }
        size_t n = size_t(p - word);
        if (*p) *p++ = '\0';
        for (char* c = word; c < word + n; ++c) *u(c) = b.ascii[*u(c)];
        // A byte folded to NUL ends the word there, as it would for the length that follows.
        n = strnlen(word, n);
        if (n >= 4 && n <= 24) take(word, n);
    }
}

// The counted words of the index's text columns in the current row, lower-cased and folded, in
// one buffer. Built once per MATCH so that a long AGAINST text costs one pass over the row per
// search word, not a fresh copy of the row. One is kept for every row of a scan (Rows()), so
// that its buffers are not allocated again for each. The stop words stay in the list: a row word
// equal to a search word is a stop word only when the search word is one, so Count() asks the
// stop list once a search word instead of once a row word.
struct RowWords {
    std::string text;
    std::vector<std::string_view> words;
    std::vector<std::pair<size_t, size_t>> spans;

    bool Load(OVQL_QUERY* q, PhysIndex* index) {
        text.clear();
        words.clear();
        spans.clear();
        if (!index) return true;
        // Offsets first: the buffer grows while columns are added.
        try {
            for (uint32_t i = 0; i < index->count; ++i) {
                PhysField* c = index->columns ? index->columns[i] : nullptr;
                if (!c || c->key <= 0 || !IsTextKind(c->value.type) || !c->value.s) continue;
                size_t at = text.size();
                text.append(c->value.s, c->value.length);
                text.push_back('\0');
                spans.emplace_back(at, c->value.length);
            }
        } catch (std::bad_alloc const&) {
            OVQL_ERROR(1001, q ? q->ovql : nullptr);
            return false;
        }
        for (auto [at, n] : spans) {
            // Bytes after an embedded NUL are not part of the column's text.
            EachWord(text.data() + at, [&](char* w, size_t length) { words.emplace_back(w, length); });
        }
        return true;
    }
    int Count(std::string_view word) const {
        if (word.size() < 4 || word.size() > 24 || StopWords().count(word)) return 0;
        int n = 0;
        for (auto w : words)
            if (w == word) ++n;
        return n;
    }
};

RowWords& Rows() {
    static RowWords row;
    return row;
}

// Calls take(piece) for each piece of the AGAINST text between the separators, empty pieces
// included; stops at the first take that gives false and gives false then.
template <class Take>
bool EachPiece(Constant const& against, char const* separators, Take take) {
    std::string_view text(against.s ? against.s : "", against.s ? against.length : 0);
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find_first_of(separators, at);
        if (end == std::string_view::npos) end = text.size();
        if (!take(text.substr(at, end - at))) return false;
        at = end + 1;
    }
    return true;
}

bool MatchBoolean(OVQL_QUERY* q, Cond* c) {
    RowWords& row = Rows();
    if (!row.Load(q, c->index)) return false;
    long total = 0;
    bool possible = EachPiece(c->right.constant, " ", [&](std::string_view piece) {
        char sign = piece.empty() ? '\0' : piece[0];
        if (sign == '+') {
            int n = row.Count(piece.substr(1));
            total += n;
            return n > 0;
        }
        if (sign == '-') return row.Count(piece.substr(1)) == 0;
        total += row.Count(piece);
        return true;
    });
    return possible && total > 0;
}

bool MatchNatural(OVQL_QUERY* q, Cond* c) {
    RowWords& row = Rows();
    if (!row.Load(q, c->index)) return false;
    long found = 0;
    EachPiece(c->right.constant, " ,", [&](std::string_view piece) {
        if (!piece.empty() && row.Count(piece) > 0) ++found;
        return true;
    });
    return found > 0;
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

int FindWord(OVQL_QUERY* q, PhysIndex* index, char const* word) {
    RowWords& row = Rows();
    if (!row.Load(q, index)) return 0;
    return row.Count(word ? word : "");
}

bool IsInFilter(OVQL_QUERY* q, bool all) {
    for (uint32_t i = 0; i < q->conds.count; ++i) {
        Cond* c = &q->conds[i];
        if (c->type == COND_NONE) {
            c->result = 1;
        } else if (c->type == COND_COMPARISON) {
            if (!all && (c->left.kind == VALUE_COLUMN || c->right.kind == VALUE_COLUMN)) c->result = 1;
            else if (c->compar == COMPAR_MATCH_BOOLEAN) c->result = MatchBoolean(q, c);
            else if (c->compar == COMPAR_MATCH_NATURAL) c->result = MatchNatural(q, c);
            else c->result = _ovql_ValuesCompare(q, c);
        }
    }
    return _ovql_Evaluate(q, 0);
}
