// The variable table: slots in blocks of 128 that never move, so a slot that an assignment or
// a loop holds stays valid while the table grows.
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "exec/exec.h"

namespace ovexec {

namespace {

const char* const szModule = "vars.cpp";
enum { VAR_BLOCK = 128, VAR_LIMIT = 65535 };
// A chain of indirections longer than this is taken for one that never ends.
enum { INDIRECTION_LIMIT = 4096 };

std::vector<std::unique_ptr<Var[]>> aVars;

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

// Names are compared without regard to ASCII case; the index holds them in lower case and is
// searched with the name as written, folded while it is hashed and compared.
struct CaselessHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept {
        size_t h = 14695981039346656037ull;
        for (char c : s) h = (h ^ static_cast<unsigned char>(lowerAscii(c))) * 1099511628211ull;
        return h;
    }
};
struct CaselessEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
        return true;
    }
};
std::unordered_map<std::string, uint16_t, CaselessHash, CaselessEqual> mIndex;

std::string key(const char* name) {
    std::string k(name);
    for (char& c : k) c = lowerAscii(c);
    return k;
}

}  // namespace

uint16_t uiVars = 0;
uint16_t uiMaxVars = 0;

void InitVars() {
    aVars.clear();
    mIndex.clear();
    aVars.emplace_back(new Var[VAR_BLOCK]);
    uiVars = 0;
    uiMaxVars = VAR_BLOCK;
}

Var* VarAt(unsigned index) { return &aVars[index / VAR_BLOCK][index % VAR_BLOCK]; }

namespace {

Var* findVar(std::string_view name) {
    auto it = mIndex.find(name);
    return it == mIndex.end() ? nullptr : VarAt(it->second);
}

// AddVar for a name whose length is known already.
Var* addVar(Parser* p, std::string_view name) {
    if (Var* v = findVar(name)) return v;
    return AddVar(p, std::string(name).c_str());
}

}  // namespace

Var* FindVar(char const* name) { return findVar(name); }

Var* AddVar(Parser* p, char const* name) {
    if (Var* v = findVar(name)) return v;
    if (uiVars >= VAR_LIMIT) {
        errno = ENOMEM;
        MEMORY_ERROR(p, szModule, __LINE__);
    }
    if (uiVars == uiMaxVars) {
        Var* block = new (std::nothrow) Var[VAR_BLOCK];
        if (!block) {
            errno = ENOMEM;
            MEMORY_ERROR(p, szModule, __LINE__);
        }
        aVars.emplace_back(block);
        uiMaxVars = uint16_t(unsigned(uiMaxVars) + VAR_BLOCK > VAR_LIMIT ? VAR_LIMIT : uiMaxVars + VAR_BLOCK);
    }
    Var* v = VarAt(uiVars);
    v->sName = name;
    v->value.type = ConstNone;
    mIndex.emplace(key(name), uiVars);
    ++uiVars;
    return v;
}

void SetIntegerVar(Parser* p, char const* name, int value) {
    Var* v = AddVar(p, name);
    v->value.type = ConstInteger;
    v->value.iValue = int16_t(value);
}

void SetDoubleVar(Parser* p, char const* name, double value) {
    Var* v = AddVar(p, name);
    v->value.type = ConstDouble;
    v->value.dValue = value;
}

void SetStringVar(Parser* p, char const* name, char const* value) {
    Var* v = AddVar(p, name);
    v->value.type = ConstString;
    v->value.sValue = value;
}

Var* GetVar(Parser* p, CBString const& written) {
    // Most names hold no indirection: only an '&' after the first character starts one.
    if (written.size() < 2 || !std::memchr(written.c_str() + 1, '&', written.size() - 1))
        return addVar(p, std::string_view(written.c_str(), written.size()));
    CBString name = written;
    // A name whose indirection comes back to itself would be resolved for ever.
    std::unordered_set<std::string> seen;
    for (int steps = 0;; ++steps) {
        int last = name.reversefind('&', name.length() - 1);
        if (last <= 0) break;
        if (steps >= INDIRECTION_LIMIT || !seen.insert(name.str()).second) SYNTAX_ERROR(p, szModule, __LINE__);
        name = SubstVarValue(name, last);
    }
    return AddVar(p, name.c_str());
}

Var* GetVar(Parser* p, char const* name) { return GetVar(p, CBString(name)); }

CBString SubstVarValue(CBString text, int pos) {
    Var* v = FindVar(text.c_str() + pos);
    // What stands before the reference, the reference itself cut off.
    if (pos >= 0 && size_t(pos) < text.size()) text.str().resize(size_t(pos));
    if (!v) return text;
    switch (v->value.type) {
        case ConstInteger: {
            char digits[8];
            const auto r = std::to_chars(digits, digits + sizeof digits, int(v->value.iValue));
            text.str().append(digits, r.ptr);
            break;
        }
        case ConstDouble:
            text.formata("%.14g", v->value.dValue);
            break;
        case ConstString:
            text += v->value.sValue;
            break;
        default:
            return CBString();
    }
    return text;
}

CBString GetVarValue(CBString text) {
    int at = text.length() - 1;
    while (at >= 0) {
        int amp = text.reversefind('&', at);
        if (amp < 0) break;
        text = SubstVarValue(std::move(text), amp);
        at = amp - 1;
    }
    return text;
}

CBString GetVarValue(char const* text) { return GetVarValue(CBString(text)); }

}  // namespace ovexec
