// Sorting, vectors and string-array operations in a running program. Two programs include this
// body, one under OPTION BASE 0 (vectors0) and one under OPTION BASE 1 (vectors1), so each case
// runs under both bases and in both number builds. The first argument picks a group of cases;
// each case prints one line "name: result", and the test holds what each line must say.
//
// Arrays show their elements from index 1 to the upper bound; under BASE 0 each case first puts a
// mark into element 0 and the line says "e0 kept" when it is still there ("e0 kept" is also
// printed under BASE 1, where there is no element 0), so one expected line serves both bases
// where the bases agree.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "basic/matrix.h"
#include "basic/tests/kit/kit.h"

using namespace ovrin;
using kit::Arg;
using kit::Say;

namespace vectors {

const bool kBase0 = KIT_OPTION_BASE == 0;

// Bytes outside printable ASCII as \xHH, so the terminal's conversions leave the line alone.
inline std::string Esc(const CBString& s) {
    std::string r;
    char hex[8];
    for (int i = 0; i < s.length(); ++i) {
        unsigned char c = static_cast<unsigned char>(s.character(i));
        if (c < 0x20 || c >= 0x7f) std::snprintf(hex, sizeof hex, "\\x%02X", c), r += hex;
        else r += char(c);
    }
    return r;
}

inline void Line(const char* name, const std::string& value) { Say("%s: %s\r", name, value.c_str()); }

// Elements 1 .. upper bound (column 1 of a two-dimensional array).
inline std::string Show(const CBStringMatrix& a) {
    std::string r = "ub=" + std::to_string(a.Ubound(1)) + " [";
    for (int i = 1; i <= a.Ubound(1); ++i) {
        if (i > 1) r += "|";
        r += Esc(a(i, 1));
    }
    return r + "]";
}

template <class M>
int Int(const M& a, int i) {
    if constexpr (std::is_same_v<M, CDfpMatrix>) return b_L(a(i).v);
    else return a(i).v;
}

template <class M>
std::string Indices(const M& a, int from, int to) {
    std::string r;
    for (int i = from; i <= to; ++i) r += (i > from ? " " : "") + std::to_string(Int(a, i));
    return r;
}

// Marks element 0 under BASE 0; Kept says whether it is still there.
inline void Mark(CBStringMatrix& a) {
    if (kBase0) a(0) = "mark";
}
inline std::string Kept(const CBStringMatrix& a) {
    if (!kBase0 || a(0) == "mark") return " e0 kept";
    return a(0).empty() ? " e0 empty" : " e0 CHANGED";
}
template <class M>
void Mark(M& a) {
    if (kBase0) a(0) = 99;
}
template <class M>
std::string Kept(const M& a) {
    return !kBase0 || Int(a, 0) == 99 ? " e0 kept" : " e0 CHANGED";
}

inline b_real Real(const char* text) { return b_TextToReal(text); }

inline CDfpMatrix Decimals(const std::vector<const char*>& values) {
    CDfpMatrix a(int(values.size()));
    for (size_t k = 0; k < values.size(); ++k) a(int(k) + 1) = CDfp(Real(values[k]));
    return a;
}

// The keys in the order the index array gives them: nan, inf, -inf or the integer part.
inline std::string KeysInOrder(const CDfpMatrix& keys, const CInt32Matrix& index, int n) {
    std::string r;
    for (int i = 1; i <= n; ++i) {
        double v = double(keys(index(i).v).v);
        std::string t = std::isnan(v) ? "nan" : std::isinf(v) ? (v < 0 ? "-inf" : "inf") : std::to_string(long(v));
        r += (i > 1 ? " " : "") + t;
    }
    return r;
}

// Every index 1 .. n once.
template <class M>
bool Permutation(const M& index, int n) {
    std::vector<bool> seen(size_t(n) + 1);
    for (int i = 1; i <= n; ++i) {
        int k = Int(index, i);
        if (k < 1 || k > n || seen[size_t(k)]) return false;
        seen[size_t(k)] = true;
    }
    return true;
}

inline void Sorts() {
    CDfpMatrix dkeys = Decimals({"1.7", "1.2", "3", "-4", "1.5"});
    {
        CInt32Matrix l(5);
        Mark(l);
        l.Sort(dkeys, 0, 0);
        Line("decimal keys, long index", Indices(l, 1, 5) + Kept(l));
        CInt16Matrix i(5);
        Mark(i);
        i.Sort(dkeys, 0, 0);
        Line("decimal keys, integer index", Indices(i, 1, 5) + Kept(i));
        CDfpMatrix d(5);
        Mark(d);
        d.Sort(dkeys, 0, 0);
        Line("decimal keys, decimal index", Indices(d, 1, 5) + Kept(d));
        bool exact = true;
        for (int k = 1; k <= 5; ++k) exact = exact && d(k).v == b_real(Int(d, k));
        Line("decimal index holds integers", exact ? "yes" : "no");
        Line("keys untouched", b_L(dkeys(4).v) == -4 && dkeys(1).v == Real("1.7") ? "yes" : "no");
    }
    {
        CInt16Matrix keys(2);
        keys(1) = 30000;
        keys(2) = -30000;
        CInt32Matrix l(2);
        l.Sort(keys);
        Line("integer keys", Indices(l, 1, 2));
        CInt32Matrix lkeys(3);
        lkeys(1) = 2000000000;
        lkeys(2) = -2000000000;
        lkeys(3) = 0;
        l.Redim(3);
        l.Sort(lkeys);
        Line("long keys", Indices(l, 1, 3));
    }
    {
        CInt32Matrix keys(10);
        for (int k = 1; k <= 10; ++k) keys(k) = 100 - k;
        CInt32Matrix small(3);
        small.Sort(keys);
        Line("index shorter than keys", Indices(small, 1, 3));
        CInt32Matrix big(10);
        big = 77;
        CInt32Matrix three(3);
        for (int k = 1; k <= 3; ++k) three(k) = 10 - k;
        big.Sort(three);
        Line("index longer than keys", Indices(big, 1, 10));
        CInt32Matrix one(1);
        one(1) = 5;
        CInt16Matrix index(4);
        index = short(7);
        index.Sort(one);
        Line("one key", Indices(index, 1, 4));
    }
    {
        // e acute is 0xC9 in the system's set: above every ASCII letter as an unsigned byte.
        CBStringMatrix keys(6);
        keys(1) = "z";
        keys(2) = "\xC9";
        keys(3) = "a";
        keys(4) = "";
        keys(5) = CBString("ab\0z", 4);  // compared up to its zero byte: "ab"
        keys(6) = "aba";
        CInt32Matrix l(6);
        CInt16Matrix i(6);
        CDfpMatrix d(6);
        l.Sort(keys);
        i.Sort(keys);
        d.Sort(keys);
        Line("string keys", Indices(l, 1, 6));
        Line("string keys, integer and decimal index",
             Indices(i, 1, 6) == Indices(l, 1, 6) && Indices(d, 1, 6) == Indices(l, 1, 6) ? "same" : "different");
    }
    {
        const double inf = std::numeric_limits<double>::infinity();
        const double nan = std::numeric_limits<double>::quiet_NaN();
        CDfpMatrix keys(8);
        const double values[] = {nan, 1, -inf, inf, -0.0, -nan, 0, -5};
        for (int k = 0; k < 8; ++k) keys(k + 1) = CDfp(b_real(values[k]));
        CInt32Matrix l(8);
        l.Sort(keys);
        Line("nan, infinities and -0", KeysInOrder(keys, l, 8) + (Permutation(l, 8) ? " perm" : " NOT A PERMUTATION"));

        // Enough keys for the library's sort to go through its longer paths, a third of them NaN.
        const int n = 5000;
        CDfpMatrix many(n);
        unsigned seed = 12345;
        for (int k = 1; k <= n; ++k) {
            seed = seed * 1103515245u + 12345u;
            many(k) = CDfp(seed % 3 == 0 ? b_real(nan) : b_real(int(seed >> 8) % 1000 - 500));
        }
        CInt32Matrix index(n);
        index.Sort(many);
        bool ordered = Permutation(index, n);
        for (int k = 2; k <= n && ordered; ++k) {
            double a = double(many(index(k - 1).v).v), b = double(many(index(k).v).v);
            ordered = std::isnan(b) || (!std::isnan(a) && a <= b);
        }
        Line("many keys with nan", ordered ? "ordered" : "NOT ORDERED");
    }
    {
        // Storage order: a 2 x 2 key array (BASE 1 bounds 2, 2: 4 elements; BASE 0 bounds 1, 1:
        // 4 elements) sorted into a one-dimensional index array.
        CInt32Matrix keys(2 - (kBase0 ? 1 : 0), 2 - (kBase0 ? 1 : 0));
        const int values[] = {40, 10, 30, 20};
        for (int p = 0; p < 4; ++p) keys.data[p] = values[p];
        CInt32Matrix l(4);
        l.Sort(keys);
        Line("two-dimensional keys", Indices(l, 1, kBase0 ? 3 : 4));
        CInt32Matrix two(2, 2);
        CInt32Matrix flat(9);
        for (int k = 1; k <= 9; ++k) flat(k) = 10 - k;
        two.Sort(flat);
        std::string r;
        for (int p = 0; p < two.Count(); ++p) r += (p ? " " : "") + std::to_string(two.data[p].v);
        Line("two-dimensional index", r);
    }
    {
        // An array sorted by itself: the numbers written first are its keys.
        CInt32Matrix self(4);
        self(1) = 9;
        self(2) = 3;
        self.Sort(self);
        Line("sorted by itself", Indices(self, 1, 4));
        // A 16-bit index array holds no index above 32767: the sort stops there.
        const int n = 40000;
        CInt32Matrix keys(n);
        for (int k = 1; k <= n; ++k) keys(k) = n - k;
        CInt16Matrix index(n);
        index = short(-7);
        index.Sort(keys);
        Line("integer index beyond 32767", std::to_string(index(1).v) + " " + std::to_string(index(32767).v) + " " +
                                               std::to_string(index(32768).v) + " " + std::to_string(index(n).v) +
                                               (Permutation(index, 32767) ? " perm" : " NOT A PERMUTATION"));
        CInt32Matrix index32(n);
        index32.Sort(keys);
        Line("long index of 40000", std::to_string(index32(1).v) + " " + std::to_string(index32(n).v));
    }
    {
        // SortInit and SortExit on their own: the numbers, then the indices.
        CInt32Matrix l(5);
        Mark(l);
        int n = l.SortInit(3 + (kBase0 ? 1 : 0), 1);
        Line("SortInit", std::to_string(n) + " numbers: " + std::to_string(l.data[kBase0 ? 1 : 0].v) + ".." +
                             std::to_string(l.data[(kBase0 ? 1 : 0) + n - 1].v));
        l.SortExit(n);
        Line("SortExit", Indices(l, 1, 3) + Kept(l));
    }
}

template <class V>
std::string Items(const V& list, size_t from) {
    std::string r = "n=" + std::to_string(list.size() - from) + " [";
    for (size_t k = from; k < list.size(); ++k) {
        if (k > from) r += "|";
        if constexpr (std::is_same_v<typename V::value_type, CBString>) r += Esc(list[k]);
        else r += std::to_string(list[k]);
    }
    return r + "]";
}

inline void Vectors() {
    const size_t extra = kBase0 ? 1 : 0;
    CBStringMatrix s(3);
    s(1) = "a";
    s(2) = "b";
    s(3) = "c";
    Mark(s);
    auto sv = s.ToVector();
    Line("strings to vector", Items(sv, extra) + (kBase0 && sv[0] == "mark" ? " first is e0" : ""));
    CInt16Matrix i(3);
    i(1) = -5;
    i(2) = 32767;
    i(3) = -32768;
    Line("integers to vector", Items(i.ToVector(), extra));
    Line("integers to int32 vector", Items(i.ToInt32Vector(), extra));
    CInt32Matrix l(2);
    l(1) = -2000000000;
    l(2) = 7;
    Line("longs to vector", Items(l.ToVector(), extra));
    CDfpMatrix d = Decimals({"1.9", "-40000.5", "3E10", "-0.5"});
    Line("decimals to int32 vector", Items(d.ToInt32Vector(), extra));
    CInt32Matrix two(2, 2);
    for (int p = 0; p < two.Count(); ++p) two.data[p] = p;
    Line("two-dimensional to vector", Items(two.ToVector(), 0));

    CBStringMatrix t(5);
    t = "old";
    Mark(t);
    t = std::vector<CBString>{"x", "y", "z"};
    Line("list of three", Show(t) + Kept(t));
    t = sv;  // the array's own vector: element 0 comes back into element 1 under BASE 0
    Line("list back", Show(t) + Kept(t));
    t = std::vector<CBString>{};
    Line("empty list", Show(t) + Kept(t));
    CBStringMatrix m(2, 2);
    m = "old";
    m = std::vector<CBString>{"p", "q", "r"};
    std::string stored;
    for (int p = 0; p < m.Count(); ++p) stored += (p ? "|" : "") + Esc(m.data[p]);
    Line("list into two dimensions", "ub=" + std::to_string(m.Ubound(1)) + "," + std::to_string(m.Ubound(2)) + " " + stored);
}

inline void Splits() {
    CBStringMatrix a(7);
    a = "old";
    Mark(a);
    a.Split("  a,b,,c  ", " ,");
    Line("split", Show(a) + Kept(a));
    Line("split empty text", Show(a.Split("", ",")));
    Line("split without delimiters", Show(a.Split("a, b", "")));
    Line("split only delimiters", Show(a.Split(" ,, ,", " ,")));
    Line("split char text with zero", Show(a.Split("x,y\0,z", ",")));
    Line("split string with zero", Show(a.Split(CBString("x,y\0,z", 6), CBString(","))));
    Line("split mixed forms",
         Show(a.Split(CBString("p q"), " ")) + " " + Show(a.Split("p q", CBString(" "))));
    Line("split returns the array", &a.Split("k", ",") == &a ? "yes" : "no");
    Line("split high bytes", Show(a.Split("\xC9t\xE9\xA0x", "\xA0")));
    CBStringMatrix two(3, 3);
    two = "old";
    two.Split("u v", " ");
    Line("split two-dimensional",
         "ub=" + std::to_string(two.Ubound(1)) + "," + std::to_string(two.Ubound(2)) + " " + Show(two));

    Line("parse", Show(a.Parse("a, b", ", ")));
    Line("parse leading delimiter", Show(a.Parse(" a ", " ")));
    Line("parse empty text", Show(a.Parse(CBString(), CBString(","))));
    Line("parse without delimiters", Show(a.Parse(CBString("a b"), "")));
    Line("parse char forms", Show(a.Parse("1+2", CBString("+"))) + " " + Show(a.Parse(CBString("1+2"), "+")));
}

inline void Joins() {
    CBStringMatrix a(4);
    a(1) = "a";
    a(2) = "b";
    a(3) = "c";
    a(4) = "d";
    struct Case {
        int from, to;
    };
    const Case cases[] = {{2, 3}, {0, -1}, {1, 1}, {5, 2}, {-3, 99}, {4, -1}, {3, -2}, {4, 4}, {5, -1}};
    for (const auto& c : cases) {
        std::string name = "join " + std::to_string(c.from) + "," + std::to_string(c.to);
        Line(name.c_str(), "\"" + Esc(a.Join(c.from, c.to)) + "\"");
    }
}

inline void Paths() {
    struct Case {
        const char* name;
        int mode;
    };
    const Case cases[] = {
        {"ACC\\DIR/NAME.TYP:S", 0},
        {"NAME.TYP", 0},
        {"x:ab", 0},
        {"/tmp/a.b:xy", 0},
        {"a:1", 0},
        {"Name:Q", 0},
        {"a==b:s", 2},
        {"A**B.C", 2},
        {"A*B?.#:s", 1},
        {"A*B?.#:s", 0},
        {"A*B.C:s", 7},
        {"ACC\\A*B:s", 7},
        {"name.", 0},
        {"a..b", 0},
        {".profile", 0},
        {"", 0},
        {":", 0},
        {"a:*", 0},
        {"\\\\", 0},
        {"A\\B\\C/D/E.F", 0},
        {"dir/", 0},
        {"name.typ.mem:s", 0},
    };
    for (const auto& c : cases) {
        CBStringMatrix a(2);
        a = "old";
        Mark(a);
        a.Path(c.name, c.mode);
        std::string name = std::string("path \"") + c.name + "\" " + std::to_string(c.mode);
        Line(name.c_str(), Show(a) + Kept(a));
    }
    CBStringMatrix a(1);
    a.Path("name.typ.mem:s", 0);
    Line("member", a.IsMemberPath() ? "yes" : "no");
    a.Path("name.typ:s", 0);
    Line("not member", a.IsMemberPath() ? "yes" : "no");
    std::string big(4996, 'A');
    big += ".B:s";
    a.Path(CBString(big), 0);
    Line("path of 5000", "ub=" + std::to_string(a.Ubound(1)) + " " + std::to_string(a(5).length()) + " " +
                             Esc(a(5).midstr(0, 3)) + " " + Esc(a(7)) + " " + Esc(a(9)));
    CBStringMatrix two(2, 2);
    two.Path("d/n.t:b", 0);
    Line("path two-dimensional", "ub=" + std::to_string(two.Ubound(1)) + "," + std::to_string(two.Ubound(2)) + " " +
                                     Esc(two(3, 1)) + Esc(two(5, 1)) + Esc(two(7, 1)) + Esc(two(9, 1)));
}

inline void vMAIN() {
    KIT_PROC("main");
    std::string what = Arg(1);
    STEP(10, nullptr, 2);
    if (what == "SORT") Sorts();
    else if (what == "VECTORS") Vectors();
    else if (what == "SPLIT") Splits();
    else if (what == "JOIN") Joins();
    else if (what == "PATH") Paths();
    KIT_RETURN();
}

}  // namespace vectors

KIT_MAIN(.source = "vectors.b", .mainProc = vectors::vMAIN)
