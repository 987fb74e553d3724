// The debugger's commands that show and change the program's variables: print, set, vars and
// backtrace, with the pager that lets the user stop a long output.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "base/charset.h"
#include "basic/debugger.h"
#include "basic/files/channel.h"
#include "basic/format.h"
#include "basic/matrix.h"
#include "basic/numeric.h"
#include "basic/realmath.h"

namespace ovrin {

const char* const CDebug::acszScope[13] = {"UNDEFINED", "CONSTANT", "COMMON",        "PUBLIC",      "SHARED",
                                           "LOCAL",     "AUTO",     "STATIC",        "MAINLOCAL",   "PUBLIC",
                                           "LOCAL",     "PUBLIC STATIC", "LOCAL STATIC"};

namespace {

enum { SCOPE_COMMON = 2, SCOPE_PUBLIC = 3, SCOPE_SHARED = 4, SCOPE_LOCAL = 5, SCOPE_AUTO = 6, SCOPE_STATIC = 7 };

std::string lowered(const char* s) {
    std::string out = s ? s : "";
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

int lowerType(const CTypeMap* row) { return std::tolower(static_cast<unsigned char>(row->cType)); }
bool isArray(const CTypeMap* row) { return std::isupper(static_cast<unsigned char>(row->cType)) != 0; }
bool isRecord(const CTypeMap* row) { return row->cType == 't' || row->cType == 'c'; }
bool isMember(const CTypeMap* row) { return row->iScope >= 9 && row->iScope <= 12; }
bool endOfList(const CTypeMap* row) { return row->cType == 0 || row->szName == nullptr; }

const char* scopeName(int scope) { return scope >= 0 && scope < 13 ? CDebug::acszScope[scope] : CDebug::acszScope[0]; }

// The shape of an array: its number of dimensions and its element counts. An array of records
// may keep them in its own row or only in its descriptor row.
struct Shape {
    int dims = 0;
    int first = 0;
    int second = 1;
};

Shape shapeOf(const CTypeMap* row) {
    const CTypeMap* from = row;
    if (!from->piDims && (row->cType == 'T' || row->cType == 'C') && row->pNested) from = row->pNested;
    Shape s;
    s.dims = from->piDims ? *from->piDims : 0;
    s.first = from->piFirst ? *from->piFirst : 0;
    s.second = s.dims == 2 && from->piSecond ? *from->piSecond : 1;
    return s;
}

// The declared upper bound of a dimension of count elements (index 0 included under BASE 0).
int upperBound(int count) { return count - 1 + b_lArrayBase; }

// The decimal, 16-bit or 32-bit value at an address, as the debugger shows numbers.
CBString numberText(int type, const void* address) {
    CBString text;
    switch (type) {
        case 'd': return b_PrintDecimal("%Da", static_cast<const CDfp*>(address)->v);
        case 'i': return text.format("%d", int(static_cast<const CInt16*>(address)->v));
        default: return text.format("%d", int(static_cast<const CInt32*>(address)->v));
    }
}

// A string between double quotes with its bytes that cannot be shown written by the print
// format: as \code\ in decimal ('d') or hexadecimal ('x'), else as '.'.
CBString quoted(const CBString& s, char format) {
    CBString out = "\"";
    CBString code;
    for (int i = 0; i < s.length(); ++i) {
        unsigned char b = static_cast<unsigned char>(s.data()[i]);
        if (t_isprint(b))
            out += char(b);
        else if (format == 'd')
            out += code.format("\\%d\\", int(b));
        else if (format == 'x')
            out += code.format("\\%02x\\", int(b));
        else
            out += '.';
    }
    out += '"';
    return out;
}

// A string for the listings of vars and backtrace: up to limit characters whole, a longer one cut
// to keep characters and "...".
CBString shortString(const CBString& s, int limit, int keep) {
    if (s.length() <= limit) return "\"" + s + "\"";
    return "\"" + s.midstr(0, keep) + "...\"";
}

// The address of element (i, j) of an array of numbers or strings, or null when it has none.
void* cellOf(const CTypeMap* row, int i, int j) {
    switch (row->cType) {
        case 'D': return static_cast<CDfpMatrix*>(row->pAddress)->Cell(i, j);
        case 'I': return static_cast<CInt16Matrix*>(row->pAddress)->Cell(i, j);
        case 'L':
        case 'E': return static_cast<CInt32Matrix*>(row->pAddress)->Cell(i, j);
        case 'S': return static_cast<CBStringMatrix*>(row->pAddress)->Cell(i, j);
        default: return nullptr;
    }
}

}  // namespace

// Prints references, records and arrays line by line through the pager; once the user answers
// q the rest of the output is dropped.
class CDebugPrinter {
public:
    explicit CDebugPrinter(CDebug& debug) : d(debug) {}

    void Reference(const CTarget& t) {
        const CTypeMap* row = t.pRow;
        std::string name = lowered(row->szName);
        switch (row->cType) {
            case 'd':
            case 'i':
            case 'l':
            case 'e':
            case 's':
                Indent();
                d.Printf("%s = %s\r", name.c_str(), Value(row->cType, row->pAddress, &t).c_str());
                Line();
                break;
            case 't':
            case 'c':
                Record(row, name);
                break;
            case 'D':
            case 'E':
            case 'L':
            case 'I':
            case 'S':
                if (t.iIndices > 0)
                    Element(row, name, t);
                else
                    Array(row, name, &t);
                break;
            case 'T':
            case 'C':
                if (t.iIndices > 0)
                    RecordElement(row, name, t.iRow, t.iIndices == 2 ? t.iCol : -1, false);
                else
                    Records(row, name);
                break;
            default:
                Undisplayable(name);
                break;
        }
    }

private:
    void Indent() {
        for (int i = 0; i < d.iIndent; ++i) d.Put('\t');
    }
    // One line has been printed.
    void Line() {
        if (!bStopped && !d.ContinueOrQuit()) bStopped = true;
    }
    void Undisplayable(const std::string& name) {
        d.Printf("Variable '%s' can't be displayed.\r", name.c_str());
        Line();
    }

    // A simple value: a number, or a string after the reference's field and part.
    CBString Value(char type, const void* address, const CTarget* t) {
        if (type != 's') return numberText(type, address);
        const CBString& s = *static_cast<const CBString*>(address);
        return quoted(t ? t->Extract(s) : s, d.cFormat);
    }

    // The member rows from first on: rows of the member scopes, and with a prefix only those
    // whose names begin with it (the members of a record nested in another). Returns the row
    // after the last member.
    const CTypeMap* Members(const CTypeMap* first, const std::string& prefix) {
        const CTypeMap* m = first;
        while (!endOfList(m) && isMember(m) &&
               (prefix.empty() || std::strncmp(m->szName, prefix.c_str(), prefix.size()) == 0)) {
            if (bStopped) {
                ++m;
                continue;
            }
            if (isRecord(m)) {
                m = Record(m, lowered(m->szName));
            } else {
                // A member is shown whole, as a variable named without indices.
                CTarget whole;
                whole.pRow = m;
                Reference(whole);
                ++m;
            }
        }
        return m;
    }

    // A single record: its members are the rows that follow its row. Returns the row after them.
    const CTypeMap* Record(const CTypeMap* row, const std::string& name) {
        Indent();
        d.Printf("%s = {\r", name.c_str());
        Line();
        ++d.iIndent;
        // A record whose row leads to a list of its own has its members there. Otherwise the
        // outermost record's members are the member rows up to a row of another scope, and a
        // nested record's members are those named after it.
        const CTypeMap* after = row + 1;
        if (row->pNested)
            Members(row->pNested, std::string());
        else
            after = Members(row + 1, isMember(row) ? std::string(row->szName) + "." : std::string());
        --d.iIndent;
        if (!bStopped) {
            Indent();
            d.Write("}\r");
            Line();
        }
        return after;
    }

    // The text of element (i, j) of an array of numbers or strings, or false when it has none.
    bool ElementText(const CTypeMap* row, int i, int j, const CTarget* t, CBString& text) {
        void* cell = cellOf(row, i, j);
        if (!cell) return false;
        text = Value(char(lowerType(row)), cell, t);
        return true;
    }

    void Element(const CTypeMap* row, const std::string& name, const CTarget& t) {
        CBString text;
        int j = t.iIndices == 2 ? t.iCol : 0;
        if (!ElementText(row, t.iRow, j, &t, text)) {
            d.Write("Subscript out of range.\r");
            return;
        }
        Indent();
        if (t.iIndices == 2)
            d.Printf("%s(%d,%d) = %s\r", name.c_str(), t.iRow, t.iCol, text.c_str());
        else
            d.Printf("%s(%d) = %s\r", name.c_str(), t.iRow, text.c_str());
        Line();
    }

    void Array(const CTypeMap* row, const std::string& name, const CTarget* t) {
        Shape s = shapeOf(row);
        int base = b_lArrayBase;
        int last1 = upperBound(s.first), last2 = upperBound(s.second);
        Indent();
        if (s.dims == 2)
            d.Printf("%s(%d,%d) = {\r", name.c_str(), last1, last2);
        else
            d.Printf("%s(%d) = {\r", name.c_str(), last1);
        Line();
        ++d.iIndent;
        CBString text;
        for (int i = base; i <= last1 && !bStopped; ++i) {
            if (s.dims == 2) {
                if (i > base) {
                    d.Write("\r");
                    Line();
                }
                for (int j = base; j <= last2 && !bStopped; ++j) {
                    if (!ElementText(row, i, j, t, text)) throw 3029;
                    Indent();
                    d.Printf("(%d,%d) = %s\r", i, j, text.c_str());
                    Line();
                }
            } else {
                if (!ElementText(row, i, 0, t, text)) throw 3029;
                Indent();
                d.Printf("(%d) = %s\r", i, text.c_str());
                Line();
            }
        }
        --d.iIndent;
        if (!bStopped) {
            Indent();
            d.Write("}\r");
            Line();
        }
    }

    // The member rows of element (i, j) (j -1 for a one-dimensional array), or null when the
    // array has no such element or no element table.
    static const CTypeMap* ElementRows(const CTypeMap* row, int i, int j) {
        const CTypeMap* descriptor = row->pNested;
        if (!descriptor || !descriptor->pNested) return nullptr;
        Shape s = shapeOf(row);
        long r = long(i) - b_lArrayBase, c = j < 0 ? 0 : long(j) - b_lArrayBase;
        if (r < 0 || r >= s.first || c < 0 || c >= s.second) return nullptr;
        long k = s.dims == 2 ? r * s.second + c : r;
        return reinterpret_cast<const CTypeMap*>(reinterpret_cast<const char*>(descriptor->pNested) +
                                                 size_t(k) * descriptor->nElementSize);
    }

    void RecordElement(const CTypeMap* row, const std::string& name, int i, int j, bool whole) {
        const CTypeMap* members = ElementRows(row, i, j);
        if (!members) throw 3029;
        Indent();
        if (j >= 0)
            d.Printf("%s(%d,%d) = {", name.c_str(), i, j);
        else
            d.Printf("%s(%d) = {", name.c_str(), i);
        if (whole) {
            d.Write("\r");
            Line();
        }
        ++d.iIndent;
        Members(members, std::string());
        --d.iIndent;
        if (!bStopped) {
            Indent();
            d.Write("}\r");
            Line();
        }
    }

    void Records(const CTypeMap* row, const std::string& name) {
        if (!row->pNested || !row->pNested->pNested) {
            Undisplayable(name);
            return;
        }
        Shape s = shapeOf(row);
        int base = b_lArrayBase;
        for (int i = base; i <= upperBound(s.first) && !bStopped; ++i) {
            if (s.dims == 2) {
                for (int j = base; j <= upperBound(s.second) && !bStopped; ++j) RecordElement(row, name, i, j, true);
            } else {
                RecordElement(row, name, i, -1, true);
            }
        }
    }

    CDebug& d;
    bool bStopped = false;
};

bool CDebug::ContinueOrQuit() {
    int page = Page(0);
    // Not a terminal (0): nothing to page.
    if (page - 1 < 1) return true;
    if (++iPagerLines < page - 1) return true;
    iPagerLines = 0;
    for (;;) {
        Write("continue or quit [C,q] ? ");
        CBString answer;
        Read(answer, false, 1, 1);
        if (LocalInputEnded()) return false;
        Write("\r");
        answer.trim(" ");
        int c = answer.empty() ? 0 : std::tolower(static_cast<unsigned char>(answer.data()[0]));
        if (c == 0 || c == 'c') return true;
        if (c == 'q') return false;
    }
}

// ---- print

void CDebug::CmdPrint(const std::string& rest) {
    cFormat = 0;
    const char* p = CTarget::SkipSpace(rest.c_str());
    if (*p == '/') {
        if (p[1] == 'd' || p[1] == 'x') {
            cFormat = p[1];
        } else {
            Write("Unknown print format\r");
        }
        // The format letter goes, known or not; what follows it names the variable.
        p += p[1] ? 2 : 1;
        p = CTarget::SkipSpace(p);
    }
    if (!*p) {
        if (sLastPrinted.empty()) {
            Write("No previously displayed variable.\r");
            return;
        }
        PrintVariable(CBString(sLastPrinted).c_str());
        return;
    }
    PrintVariable(p);
}

void CDebug::PrintVariable(const char* text) {
    CTarget t(pLocals, pGlobals);
    const char* end = t.Parse(text, false);
    if (!end) {
        Write(t.sMessage);
        return;
    }
    end = CTarget::SkipSpace(end);
    if (*end) {
        // A comparison or an after clause belongs to watch, not here.
        t.InvalidCharacter(*end);
        Write(t.sMessage);
        return;
    }
    iIndent = 0;
    iPagerLines = 0;
    CBString part;
    sLastPrinted = t.pRow->szName;
    if (t.iIndices == 1) sLastPrinted += part.format("(%d)", t.iRow);
    if (t.iIndices == 2) sLastPrinted += part.format("(%d,%d)", t.iRow, t.iCol);
    if (t.iIndices > 0) {
        if (!CheckDims(t)) return;
        if (!CheckRowCol(t)) {
            Write("Subscript out of range.\r");
            return;
        }
    }
    CDebugPrinter printer(*this);
    try {
        printer.Reference(t);
    } catch (int code) {
        iIndent = 0;
        if (code != 3029) throw;
        Write("Subscript out of range.\r");
    }
    iIndent = 0;
}

// ---- set

void CDebug::CmdSet(const std::string& rest) {
    // The reference is the first word, or the text up to an '=' inside it; the value is what
    // follows after blanks and one optional '='.
    size_t b = rest.find_first_not_of(' ');
    if (b == std::string::npos) {
        Write("Invalid variable name\r");
        return;
    }
    size_t e = rest.find_first_of(" =", b);
    std::string reference = rest.substr(b, e == std::string::npos ? std::string::npos : e - b);
    const char* v = e == std::string::npos ? "" : rest.c_str() + e;
    v = CTarget::SkipSpace(v);
    if (*v == '=') v = CTarget::SkipSpace(v + 1);
    std::string value = v;
    while (!value.empty() && value.back() == ' ') value.pop_back();

    CTarget t(pLocals, pGlobals);
    const char* end = t.Parse(reference.c_str(), false);
    if (!end) {
        Write(t.sMessage);
        return;
    }
    if (*end) {
        t.InvalidCharacter(*end);
        Write(t.sMessage);
        return;
    }
    if (!CheckDims(t) || !CheckSimpleType(t)) return;
    if (!CheckRowCol(t)) {
        Write("Subscript out of range.\r");
        return;
    }
    if (value.empty()) {
        Write("Value missing.\r");
        return;
    }
    // Only a whole single variable is changed: an element, a field or a part of a string would
    // take the value somewhere the user did not name.
    if (t.iIndices > 0 || t.iField >= 0 || t.iStart > 0 || t.iEnd > 0 || isArray(t.pRow)) {
        Write("Set can change simple variable value only.\r");
        return;
    }
    const CTypeMap* row = t.pRow;
    switch (row->cType) {
        case 's': {
            if (value[0] != '"') {
                Write("String constant must be enclosed between double quotes.\r");
                return;
            }
            if (value.size() < 2 || value.back() != '"') {
                Write("Ending quote missing.\r");
                return;
            }
            *static_cast<CBString*>(row->pAddress) = CBString(value.substr(1, value.size() - 2).c_str());
            return;
        }
        case 'd': {
            const char* stop = nullptr;
            b_real x = b_TextToReal(value.c_str(), &stop);
            // A number beyond the type's range reads as an infinity: refused as an integer
            // out of range is, not stored.
            if (!stop || stop == value.c_str() || *CTarget::SkipSpace(stop) || !rmath::Finite(x)) {
                Write("Invalid numeric constant.\r");
                return;
            }
            static_cast<CDfp*>(row->pAddress)->v = x;
            return;
        }
        case 'i':
        case 'l':
        case 'e': {
            char* stop = nullptr;
            errno = 0;
            long n = std::strtol(value.c_str(), &stop, 10);
            long low = row->cType == 'i' ? INT16_MIN : INT32_MIN;
            long high = row->cType == 'i' ? INT16_MAX : INT32_MAX;
            // A value that does not fit is refused rather than stored cut to the variable's width.
            if (stop == value.c_str() || *CTarget::SkipSpace(stop) || errno == ERANGE || n < low || n > high) {
                Write("Invalid numeric constant.\r");
                return;
            }
            if (row->cType == 'i')
                static_cast<CInt16*>(row->pAddress)->v = int16_t(n);
            else
                static_cast<CInt32*>(row->pAddress)->v = int32_t(n);
            return;
        }
        default:
            Write("Set can change simple variable value only.\r");
            return;
    }
}

// ---- vars

namespace {

// The type words of vars and backtrace: ENUM, STRUCTURE or CLASS with the type name.
const char* typeWord(const CTypeMap* row) {
    switch (lowerType(row)) {
        case 'e': return "ENUM";
        case 't': return "STRUCTURE";
        case 'c': return "CLASS";
        default: return nullptr;
    }
}

CBString boundsText(const CTypeMap* row) {
    CBString text;
    Shape s = shapeOf(row);
    if (s.dims == 2) return text.format("(%d,%d)", upperBound(s.first), upperBound(s.second));
    return text.format("(%d)", upperBound(s.first));
}

}  // namespace

void CDebug::CmdVars(const std::string& rest) {
    size_t b = rest.find_first_not_of(' ');
    std::string mask;
    if (b != std::string::npos) {
        size_t e = rest.find(' ', b);
        mask = lowered(rest.substr(b, e == std::string::npos ? std::string::npos : e - b).c_str());
        if (e != std::string::npos && rest.find_first_not_of(' ', e) != std::string::npos) {
            Write("Unexpected argument.\r");
            return;
        }
    }
    iPagerLines = 0;
    iIndent = 1;
    bool stopped = false;
    // One line through the pager.
    auto line = [&] {
        if (!stopped && !ContinueOrQuit()) stopped = true;
    };
    auto tabs = [&] {
        for (int i = 0; i < iIndent; ++i) Put('\t');
    };
    // The line of one variable: scope, type, name, bounds and value.
    auto show = [&](const CTypeMap* row) {
        std::string name = lowered(row->szName);
        tabs();
        const char* word = typeWord(row);
        std::string type = word ? std::string(" ") + word + " " + lowered(row->szTypeName) : std::string();
        Printf("%s%s %s", scopeName(row->iScope), type.c_str(), name.c_str());
        if (isArray(row)) {
            Printf("%s=<array>", boundsText(row).c_str());
        } else {
            switch (row->cType) {
                case 't':
                case 'c': break;
                case 'd':
                case 'i':
                case 'l':
                case 'e': Printf("=%s", numberText(row->cType, row->pAddress).c_str()); break;
                case 's':
                    Printf("=%s", shortString(*static_cast<const CBString*>(row->pAddress), 50, 50).c_str());
                    break;
                default: Printf("Variable '%s' can't be displayed.\r", name.c_str()); break;
            }
        }
        Write("\r");
        line();
    };
    auto showList = [&](const CTypeMap* list, std::initializer_list<int> scopes) {
        for (int scope : scopes) {
            for (const CTypeMap* row = list; !endOfList(row) && !stopped; ++row) {
                if (row->iScope != scope || row->szName[0] == '_') continue;
                std::string name = lowered(row->szName);
                if (!mask.empty() && !Match(name.c_str(), mask.c_str())) continue;
                show(row);
                if (!isRecord(row)) continue;
                // Its members, one level deeper, by member scope.
                std::string members = name + ".*";
                ++iIndent;
                for (int m = 9; m <= 12; ++m)
                    for (const CTypeMap* r = row + 1; !endOfList(r) && !stopped; ++r)
                        if (r->iScope == m && Match(lowered(r->szName).c_str(), members.c_str())) show(r);
                --iIndent;
            }
        }
    };
    if (pGlobals) {
        Write("Global variables\r");
        line();
        bool main = Error.szProcedure && lowered(Error.szProcedure) == "main";
        if (main)
            showList(pGlobals, {SCOPE_COMMON, SCOPE_PUBLIC, SCOPE_LOCAL});
        else
            showList(pGlobals, {SCOPE_COMMON, SCOPE_PUBLIC});
    }
    if (pLocals && !stopped) {
        Write("Function variables\r");
        line();
        showList(pLocals, {SCOPE_AUTO, SCOPE_SHARED, SCOPE_LOCAL, SCOPE_STATIC});
    }
    iIndent = 0;
}

// ---- backtrace

void CDebug::CmdBacktrace() {
    // The parameters of a CALL or function frame: its AUTO rows.
    auto parameters = [&](const CTypeMap* list) {
        if (!list) return;
        Write("(");
        bool first = true;
        for (const CTypeMap* row = list; !endOfList(row); ++row) {
            if (row->iScope != SCOPE_AUTO || row->szName[0] == '_') continue;
            if (!first) Write(",");
            first = false;
            const char* word = typeWord(row);
            std::string type = word ? std::string(" ") + word + " " + (row->szTypeName ? row->szTypeName : "") + " "
                                    : std::string();
            Printf("%s%s", type.c_str(), lowered(row->szName).c_str());
            if (isArray(row)) {
                Printf("%s=<array>", boundsText(row).c_str());
                continue;
            }
            switch (row->cType) {
                case 'c': Write("=<class>"); break;
                case 't': Write("=<structure>"); break;
                case 'd':
                case 'i':
                case 'l':
                case 'e': Printf("=%s", numberText(row->cType, row->pAddress).c_str()); break;
                case 's':
                    Printf("=%s", shortString(*static_cast<const CBString*>(row->pAddress), 16, 13).c_str());
                    break;
                default: break;
            }
        }
        Write(")");
    };
    for (size_t k = vStack.size(); k-- > 0;) {
        const CDebugStack& f = vStack[k];
        const char* name = f.szName ? f.szName : "";
        const char* file = f.szFile ? f.szFile : "";
        int n = int(k);
        switch (f.cKind) {
            case 'g': Printf("#%d: GOSUB %s from %s:%d\r", n, name, file, f.iLine); break;
            case 'f':
            case 'c':
                Printf("#%d: %s %s", n, f.cKind == 'f' ? "FUNCTION" : "CALL", name);
                parameters(f.pLocals);
                Printf(" from %s:%d\r", file, f.iLine);
                break;
            case 'e': Printf("#%d: ON ERROR GOTO %s from %s:%d\r", n, name, file, f.iLine); break;
            default: Printf("#%d: %c %s from %s:%d\r", n, f.cKind, name, file, f.iLine); break;
        }
    }
}

}  // namespace ovrin
