// String arrays built from a text and run back into one: words between delimiters, words and
// delimiter runs, a run of elements joined, and a file name taken apart into its components.
//
// Each operation first gathers its pieces and then shapes the array once, so the array is
// re-dimensioned to its final bound instead of one element at a time; the result is the same
// elements under the same bounds.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/charset.h"
#include "basic/matrix.h"
#include "basic/runtime.h"

namespace ovrin {

namespace {

int Base() { return b_lArrayBase ? 1 : 0; }

// The second bound that keeps a two-dimensional array two-dimensional: its first column holds
// the pieces.
int Columns(const CBStringMatrix& a) { return a.ndims == 2 ? 1 : 0; }

// The text before its first zero byte.
std::string_view Text(const CBString& s) { return std::string_view(s.c_str()); }

// Bound 1 and every element empty: where Split, Parse and Path start.
void Clear(CBStringMatrix& a, int bound) {
    a.Redim(bound, Columns(a));
    for (int p = 0; p < a.Count(); ++p) a.data[p].clear();
}

// pieces[k] into index k + 1 (row k + 1, column 1), after one re-dimension to hold them all.
void Fill(CBStringMatrix& a, const std::vector<std::string_view>& pieces) {
    if (pieces.empty()) return;
    a.Redim(int(pieces.size()), Columns(a));
    for (size_t k = 0; k < pieces.size(); ++k) {
        CBString* cell = a.Cell(int(k) + 1, 1);
        if (!cell) return;  // the re-dimension gave up
        *cell = CBString(pieces[k]);
    }
}

// Split (words only) or Parse (words and delimiter runs).
CBStringMatrix& Pieces(CBStringMatrix& a, const CBString& source, const CBString& delimiters, bool runs) {
    Clear(a, 1);
    if (source.empty()) return a;
    if (delimiters.empty()) {
        if (CBString* cell = a.Cell(1, 1)) *cell = source;
        return a;
    }
    std::string_view text = Text(source);
    std::string_view set = delimiters.view();
    std::vector<std::string_view> pieces;
    size_t at = 0;
    while (at < text.size()) {
        bool delimiter = set.find(text[at]) != std::string_view::npos;
        size_t end = delimiter ? text.find_first_not_of(set, at) : text.find_first_of(set, at);
        if (end == std::string_view::npos) end = text.size();
        if (runs || !delimiter) pieces.push_back(text.substr(at, end - at));
        at = end;
    }
    Fill(a, pieces);
    return a;
}

using Convert = char* (*)(char*);

std::string Converted(std::string_view s, Convert convert) {
    std::string r(s);
    if (convert) convert(r.data());
    return r;
}

// The first run of '=' reduced to one: a destination pattern's '=' stands for the whole source
// name, and a run of them means no more than one.
void ReduceEquals(std::string& component) {
    size_t at = component.find('=');
    if (at == std::string::npos) return;
    size_t end = component.find_first_not_of('=', at);
    if (end == std::string::npos) end = component.size();
    component.erase(at + 1, end - at - 1);
}

}  // namespace

CBStringMatrix& CBStringMatrix::Split(const CBString& source, const CBString& delimiters) {
    return Pieces(*this, source, delimiters, false);
}
CBStringMatrix& CBStringMatrix::Split(const char* source, const CBString& delimiters) {
    return Split(CBString(source), delimiters);
}
CBStringMatrix& CBStringMatrix::Split(const CBString& source, const char* delimiters) {
    return Split(source, CBString(delimiters));
}
CBStringMatrix& CBStringMatrix::Split(const char* source, const char* delimiters) {
    return Split(CBString(source), CBString(delimiters));
}

CBStringMatrix& CBStringMatrix::Parse(const CBString& source, const CBString& delimiters) {
    return Pieces(*this, source, delimiters, true);
}
CBStringMatrix& CBStringMatrix::Parse(const char* source, const CBString& delimiters) {
    return Parse(CBString(source), delimiters);
}
CBStringMatrix& CBStringMatrix::Parse(const CBString& source, const char* delimiters) {
    return Parse(source, CBString(delimiters));
}
CBStringMatrix& CBStringMatrix::Parse(const char* source, const char* delimiters) {
    return Parse(CBString(source), CBString(delimiters));
}

CBString CBStringMatrix::Join(int from, int to) const {
    int base = Base();
    int count = data ? Count() : 0;
    long first = from < base ? base : from;
    long last = to == -1 || long(to) > long(count) - 1 + base ? long(count) - 1 + base : to;
    CBString r;
    for (long i = first; i <= last; ++i) r += data[i - base];
    return r;
}

CBStringMatrix& CBStringMatrix::Path(const CBString& name, int mode) {
    b_Guarded([&] {
        Clear(*this, 5);
        std::string_view text = Text(name);

        // The drive after the last ':'.
        char drive = '*';
        size_t colon = text.rfind(':');
        if (colon != std::string_view::npos) {
            std::string_view after = text.substr(colon + 1);
            text = text.substr(0, colon);
            unsigned char c = after.empty() ? 0 : static_cast<unsigned char>(after[0]);
            bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            if (after.size() == 1 && letter) drive = char(c | 0x20);
            else if (!after.empty() && after != "*") drive = '@';
        }

        std::vector<std::string> parts(4);
        std::string rest;
        if (drive == '@') {
            // A Linux path: nothing of it converted.
            size_t slash = text.rfind('/');
            if (slash != std::string_view::npos) {
                parts[2] = std::string(text.substr(0, slash));
                parts[3] = "/";
                text = text.substr(slash + 1);
            }
            rest = std::string(text);
        } else {
            size_t backslash = text.find('\\');
            if (backslash != std::string_view::npos) {
                parts[0] = Converted(text.substr(0, backslash), t_strfnsym);
                parts[1] = "\\";
                text = text.substr(backslash + 1);
            }
            size_t slash = text.rfind('/');
            if (slash != std::string_view::npos) {
                parts[2] = Converted(text.substr(0, slash), t_strfnsym);
                parts[3] = "/";
                text = text.substr(slash + 1);
            }
            // Another mode is not one of the name kinds: the name keeps its characters.
            Convert convert = mode == 0 ? t_strfnsym : mode == 1 ? t_strsrcfnsym : mode == 2 ? t_strdstfnsym : nullptr;
            rest = Converted(text, convert);
        }

        // Components and the points between them, each in an element of its own; a point at the
        // end, or two together, leave no empty component.
        size_t at = 0;
        while (at < rest.size()) {
            size_t point = rest.find('.', at);
            if (point == std::string::npos) point = rest.size();
            if (point > at) {
                std::string component = rest.substr(at, point - at);
                if (mode == 2) ReduceEquals(component);
                parts.push_back(std::move(component));
            }
            if (point < rest.size()) parts.push_back(".");
            at = point + 1;
        }
        parts.push_back(":");
        parts.push_back(std::string(1, drive));

        Redim(int(parts.size()), Columns(*this));
        for (size_t k = 0; k < parts.size(); ++k) {
            if (parts[k].empty()) continue;
            CBString* cell = Cell(int(k) + 1, 1);
            if (!cell) return;
            *cell = CBString(parts[k]);
        }
    });
    return *this;
}

bool CBStringMatrix::IsMemberPath() const { return Ubound(1) == 11; }

}  // namespace ovrin
