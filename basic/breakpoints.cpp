// The debugger's data: variable references typed by the user, and the breakpoints and watchpoints
// that the check before each statement tests.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "basic/debugger.h"
#include "basic/format.h"
#include "basic/matrix.h"
#include "basic/realmath.h"
#include "basic/strings.h"

namespace ovrin {

// The index is a target's iCondition, so this order must match the numbers in SetWatchpoint's
// operator table and in CheckWatchpoint's switch.
const char* const szConditions[7] = {" changed", "=", "<>", "<=", ">=", "<", ">"};

namespace {

// Values compared with iScope in the variable tables; SCOPE_ANY switches that comparison off.
enum Scope { SCOPE_ANY = 0, SCOPE_COMMON = 2, SCOPE_PUBLIC = 3, SCOPE_LOCAL = 5 };

// A null pointer counts as an empty string, so a breakpoint without a file matches a statement
// without a source name.
bool sameIgnoringCase(const char* a, const char* b) { return ::strcasecmp(a ? a : "", b ? b : "") == 0; }

// Folding the case lets a scalar and an array of the same element type share one branch.
int lowerType(const CTypeMap* row) { return std::tolower(static_cast<unsigned char>(row->cType)); }

int dimsOf(const CTypeMap* row) { return row->piDims ? *row->piDims : 0; }

}  // namespace

// ---- references

CTarget::CTarget(const CTypeMap* variables, const CTypeMap* globals)
    : pLocals(variables), pGlobals(globals), pSystem(pSysVars) {}

// Skips blanks but not tabs, and stops at the terminating NUL.
const char* CTarget::SkipSpace(const char* p) {
    while (*p == ' ') ++p;
    return p;
}

// Reads an unsigned number and returns the text behind it and its trailing blanks. On failure it
// returns null, leaves value as it was and puts the reason in sMessage; a minus sign counts as not
// numeric.
const char* CTarget::Atoi(int& value, const char* text, const char* label) {
    const char* p = SkipSpace(text);
    if (!std::isdigit(static_cast<unsigned char>(*p))) {
        sMessage.format("%s must be numeric.\r", label);
        return nullptr;
    }
    long long n = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        // The limit is tested after each digit, so n stays below ten times INT_MAX plus ten and
        // cannot overflow a long long.
        n = n * 10 + (*p++ - '0');
        // An index that does not fit is refused, not wrapped into another element.
        if (n > INT_MAX) {
            sMessage = "Invalid numeric constant.\r";
            return nullptr;
        }
    }
    value = int(n);
    return SkipSpace(p);
}

void CTarget::InvalidCharacter(char c) {
    // At the end of the text there is no character to show: a NUL in the message would cut it.
    if (c == 0)
        sMessage = "Invalid character ''\r";
    else
        sMessage.format("Invalid character '%c'\r", c);
}

// The table ends at a row with type 0 or without a name. Names are compared with case, so the
// caller passes them in upper case.
const CTypeMap* CTarget::FindVar(const CTypeMap* list, const char* name, int scope) {
    if (!list) return nullptr;
    for (const CTypeMap* row = list; row->cType != 0 && row->szName; ++row)
        if ((scope == SCOPE_ANY || row->iScope == scope) && std::strcmp(row->szName, name) == 0) return row;
    return nullptr;
}

// The first hit wins: public system variables, then the local table in any scope, then the global
// table by common, public and local scope. A local variable thus hides a global one of the same
// name.
const CTypeMap* CTarget::FindVar(const char* name) const {
    const CTypeMap* row = FindVar(pSystem, name, SCOPE_PUBLIC);
    if (!row) row = FindVar(pLocals, name, SCOPE_ANY);
    for (int scope : {SCOPE_COMMON, SCOPE_PUBLIC, SCOPE_LOCAL})
        if (!row) row = FindVar(pGlobals, name, scope);
    return row;
}

// Reads a name, then optional subscripts, a field and a character range, and returns the text
// where the condition begins, or null with the reason in sMessage. For a string array,
// A$(2,3){1}[1:4]="x" gives row 2, column 3, field 1 and range 1 to 4, and returns at the equals
// sign.
const char* CTarget::Parse(const char* text, bool string) {
    // Everything a former reference left behind is cleared, because later code reads these members
    // to learn which parts were given. The condition and its value are not touched here;
    // SetWatchpoint resets those.
    pRow = nullptr;
    iIndices = 0;
    // Not given is -1, since 0 is a number the user can type.
    iRow = iCol = iField = iSub = -1;
    iStart = iEnd = 0;
    const char* p = SkipSpace(text);
    if (!std::isalpha(static_cast<unsigned char>(*p))) {
        sMessage = "Invalid variable name\r";
        return nullptr;
    }
    std::string name;
    while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '.' || *p == '_') name += *p++;
    // A suffix belongs to the name in the tables and overrules the caller's idea of whether this
    // is a string.
    if (*p == '%' || *p == '@') {
        name += *p++;
        string = false;
    } else if (*p == '$') {
        name += *p++;
        string = true;
    }
    // The lookup uses the upper-case copy, while the message repeats the name as it was typed.
    std::string upper = name;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    pRow = FindVar(upper.c_str());
    if (!pRow) {
        sMessage.format("Variable '%s' not found.\r", name.c_str());
        return nullptr;
    }
    // Fields and parts are parts of a string: on a number they would be shown and kept but
    // never applied, so a name without a suffix takes them only when it names a string.
    if (lowerType(pRow) != 's') string = false;
    p = SkipSpace(p);
    // A blank followed by a small "a" is taken as the start of an "after" clause; ParseAfter
    // checks the word itself.
    if (*p == 'a') return p;
    if (*p == '(') {
        p = Atoi(iRow, p + 1, "Row number");
        if (!p) return nullptr;
        iIndices = 1;
        if (*p == ',') {
            p = Atoi(iCol, p + 1, "Column number");
            if (!p) return nullptr;
            iIndices = 2;
        }
        if (*p != ')') {
            InvalidCharacter(*p);
            return nullptr;
        }
        ++p;
    }
    // A brace or bracket is accepted only for strings; for other types just a condition or the end
    // of the text may follow.
    if (*p && !std::strchr(string ? "{[=<>" : "=<>", *p)) {
        InvalidCharacter(*p);
        return nullptr;
    }
    if (!string) return p;
    p = SkipSpace(p);
    if (*p == '{') {
        p = Atoi(iField, p + 1, "Field number");
        if (!p) return nullptr;
        if (*p == ',') {
            p = Atoi(iSub, p + 1, "Subfield number");
            if (!p) return nullptr;
        }
        if (*p != '}') {
            InvalidCharacter(*p);
            return nullptr;
        }
        ++p;
    }
    // Behind a field, a second brace is no longer allowed, but a range still is.
    if (*p && !std::strchr("[=<>", *p)) {
        InvalidCharacter(*p);
        return nullptr;
    }
    if (*p != '[') return p;
    p = Atoi(iStart, p + 1, "Start position");
    if (!p) return nullptr;
    if (*p != ':') {
        InvalidCharacter(*p);
        return nullptr;
    }
    p = Atoi(iEnd, p + 1, "End position");
    if (!p) return nullptr;
    // Zero in both positions means that no range was given, as Info and Extract read it, so a
    // typed zero has to be refused.
    if (iStart <= 0 || iEnd <= 0) {
        sMessage = "Start and end positions must be > 0\r";
        return nullptr;
    }
    if (*p != ']') {
        InvalidCharacter(*p);
        return nullptr;
    }
    return p + 1;
}

// Rebuilds the reference from its parsed parts, with the name as the table spells it rather than
// as the user typed it.
CBString CTarget::Info() const {
    CBString text = pRow && pRow->szName ? pRow->szName : "";
    CBString part;
    if (iIndices == 1) text += part.format("(%d)", iRow);
    if (iIndices == 2) text += part.format("(%d,%d)", iRow, iCol);
    if (iField >= 0) text += part.format("{%d,%d}", iField, iSub);
    if (iStart > 0 || iEnd > 0) text += part.format("[%d:%d]", iStart, iEnd);
    return text;
}

// The field is cut out first and the range is applied to the result, so positions count from the
// start of the field. A subfield that was not given is passed to Ext as 0.
CBString CTarget::Extract(const CBString& s) const {
    CBString text = iField >= 0 ? Ext(s, iField, iSub < 0 ? 0 : iSub) : s;
    if (iStart > 0 || iEnd > 0) text = text.extstr(iStart, iEnd);
    return text;
}

// The condition and all four comparison values take part, so watches on X>5 and X>6 differ. Rows
// are compared by address, which keeps apart variables of one name in different tables. sMessage
// is left out, since it says nothing about what is watched.
bool CTarget::operator==(const CTarget& o) const {
    return pLocals == o.pLocals && pGlobals == o.pGlobals && pSystem == o.pSystem && pRow == o.pRow &&
           iCondition == o.iCondition && iIndices == o.iIndices && iRow == o.iRow && iCol == o.iCol &&
           iField == o.iField && iSub == o.iSub && iStart == o.iStart && iEnd == o.iEnd && i16 == o.i16 &&
           i32 == o.i32 && dValue == o.dValue && sValue == o.sValue;
}

// ---- breakpoints

CBreakpoint::CBreakpoint(const char* file, int line, const char* label, int position, const char* entry,
                         const char* exit, int count)
    : iIgnore(count),
      sFile(file ? file : ""),
      iLine(line),
      iPosition(position),
      sLabel(label ? label : ""),
      sEntry(entry ? entry : ""),
      sExit(exit ? exit : "") {}

// Needs a target whose pRow is set. For a scalar the pointer to its value is taken here once; for
// an array, SetPointer finds the element at each use.
CBreakpoint::CBreakpoint(const CTarget& t, int count) : iIgnore(count), target(t) {
    target.sMessage = "";
    i16 = t.i16;
    i32 = t.i32;
    dValue = t.dValue;
    sValue = t.sValue;
    if (!t.pRow->piDims) {
        switch (lowerType(t.pRow)) {
            case 'i': p16 = &static_cast<CInt16*>(t.pRow->pAddress)->v; break;
            case 'l':
            case 'e': p32 = &static_cast<CInt32*>(t.pRow->pAddress)->v; break;
            case 'd': pDecimal = &static_cast<CDfp*>(t.pRow->pAddress)->v; break;
            case 's': pString = static_cast<CBString*>(t.pRow->pAddress); break;
        }
    }
    // With a comparison, i16 to sValue hold the constant the user typed and must stay. With
    // "changed" they hold the baseline instead. An element that does not exist yet leaves the
    // values copied from the target.
    if (target.iCondition == 0 && SetPointer()) {
        // "Changed" means changed from what the variable holds now: a watch set on a variable
        // that already holds a value must not stop at once as though it had changed.
        Remember();
        i16 = i16Last;
        i32 = i32Last;
        dValue = dLast;
        sValue = sLast;
    }
}

// Tests position, then line, then label, where 0 or an empty label means not set. Once a position
// or line matches, the file name alone decides and the later tests are not reached. The ignore
// count plays no part here.
bool CBreakpoint::CheckBreakpoint() const {
    if (IsWatch() || !bEnabled || bDeleted) return false;
    const char* file = Error.szSource ? Error.szSource : "";
    if (iPosition != 0 && iPosition == Error.iSourceLine) return sameIgnoringCase(sFile.c_str(), file);
    if (iLine != 0 && iLine == Error.iLine) return sameIgnoringCase(sFile.c_str(), file);
    if (Error.szLabel && !sLabel.empty() && sameIgnoringCase(sLabel.c_str(), Error.szLabel))
        return sameIgnoringCase(sFile.c_str(), file);
    return false;
}

// Makes the pointers ready for Compare, Remember and PrintValue. A scalar keeps those from the
// constructor; an array element is looked up anew, and false means that there is no such element.
bool CBreakpoint::SetPointer() {
    const CTypeMap* row = target.pRow;
    if (!row->piDims) return true;
    // A one-dimensional array has no column, and Cell is then asked for column 0.
    int i = target.iRow, j = target.iCol < 0 ? 0 : target.iCol;
    // Cleared before the lookup, so that after a failure no pointer to a former element is left.
    p16 = nullptr;
    p32 = nullptr;
    pDecimal = nullptr;
    pString = nullptr;
    switch (lowerType(row)) {
        case 'i':
            if (CInt16* c = static_cast<CInt16Matrix*>(row->pAddress)->Cell(i, j)) p16 = &c->v;
            return p16 != nullptr;
        case 'l':
        case 'e':
            if (CInt32* c = static_cast<CInt32Matrix*>(row->pAddress)->Cell(i, j)) p32 = &c->v;
            return p32 != nullptr;
        case 'd':
            if (CDfp* c = static_cast<CDfpMatrix*>(row->pAddress)->Cell(i, j)) pDecimal = &c->v;
            return pDecimal != nullptr;
        case 's':
            pString = static_cast<CBStringMatrix*>(row->pAddress)->Cell(i, j);
            return pString != nullptr;
        default:
            return false;
    }
}

// Gives -1, 0 or 1 for the variable's present value against the stored one. The pointer that is
// set tells the type, so SetPointer has to succeed first.
int CBreakpoint::Compare() {
    if (p16) return *p16 < i16 ? -1 : *p16 > i16 ? 1 : 0;
    if (p32) return *p32 < i32 ? -1 : *p32 > i32 ? 1 : 0;
    if (pDecimal) return *pDecimal < dValue ? -1 : *pDecimal > dValue ? 1 : 0;
    if (pString) {
        // Only the watched field and range take part. The bytes are compared over the common
        // length, and if they agree the shorter string is the smaller: "AB" comes before "ABC".
        CBString now = target.Extract(*pString);
        size_t n = size_t(now.length() < sValue.length() ? now.length() : sValue.length());
        int c = std::memcmp(now.c_str(), sValue.c_str(), n);
        if (c != 0) return c < 0 ? -1 : 1;
        return now.length() < sValue.length() ? -1 : now.length() > sValue.length() ? 1 : 0;
    }
    return 0;
}

// Stores the present value in the "last" members, apart from i16 to sValue, because a comparison
// still needs its constant there. For a string it keeps the watched part, so changes elsewhere in
// the string do not count.
void CBreakpoint::Remember() {
    if (p16) i16Last = *p16;
    if (p32) i32Last = *p32;
    if (pDecimal) dLast = *pDecimal;
    if (pString) sLast = target.Extract(*pString);
}

// Moves the baseline along with the variable, so each change is reported once. From 5 to 7 is a
// change, a second check at 7 is not, and going back to 5 is one again.
bool CBreakpoint::IsChanged() {
    if (Compare() == 0) return false;
    Remember();
    i16 = i16Last;
    i32 = i32Last;
    dValue = dLast;
    sValue = sLast;
    return true;
}

// These six read the sign of Compare and leave the stored values alone; CheckWatchpoint decides
// afterwards what to remember.
bool CBreakpoint::IsEqual() { return Compare() == 0; }
bool CBreakpoint::IsNotequal() { return Compare() != 0; }
bool CBreakpoint::IsLtequal() { return Compare() <= 0; }
bool CBreakpoint::IsGtequal() { return Compare() >= 0; }
bool CBreakpoint::IsLt() { return Compare() < 0; }
bool CBreakpoint::IsGt() { return Compare() > 0; }

// A comparison fires when it becomes true, and again when the value changes while it stays true.
// With X>5 not yet held, the values 6, 6, 8, 3, 8 give stop, nothing, stop, nothing, stop.
bool CBreakpoint::CheckWatchpoint() {
    if (!bEnabled || bDeleted) return false;
    // A missing element does not fire, and bHeld and the stored values stay as they are.
    if (!SetPointer()) return false;
    bool holds = false;
    switch (target.iCondition) {
        case 0: return IsChanged();
        case 1: holds = IsEqual(); break;
        case 2: holds = IsNotequal(); break;
        case 3: holds = IsLtequal(); break;
        case 4: holds = IsGtequal(); break;
        case 5: holds = IsLt(); break;
        case 6: holds = IsGt(); break;
    }
    if (!holds) {
        // Forgetting the hold is what lets the next true result fire, even if the value is the
        // same as at the last stop.
        bHeld = false;
        return false;
    }
    // The comparison is with the value at the last stop, not with the constant in the condition.
    bool differs = false;
    if (p16) differs = *p16 != i16Last;
    if (p32) differs = *p32 != i32Last;
    if (pDecimal) differs = *pDecimal != dLast;
    if (pString) differs = target.Extract(*pString) != sLast;
    bool fire = !bHeld || differs;
    bHeld = true;
    if (fire) Remember();
    return fire;
}

// A comparison shows the constant it tests against, and needs no existing element for that. A
// "changed" watch shows the variable's present value, or nothing when the element does not exist.
CBString CBreakpoint::PrintValue() {
    bool comparison = target.iCondition != 0;
    if (!comparison && !SetPointer()) return CBString();
    CBString text;
    switch (lowerType(target.pRow)) {
        case 'i': return text.format("%d", int(comparison ? i16 : *p16));
        case 'l':
        case 'e': return text.format("%d", int(comparison ? i32 : *p32));
        case 'd': return b_PrintDecimal("%Da", comparison ? dValue : *pDecimal);
        case 's': return "\"" + (comparison ? sValue : target.Extract(*pString)) + "\"";
        default: return text;
    }
}

}  // namespace ovrin

namespace ovrin {

// ---- the debugger's list

int CDebug::Append(const CBreakpoint& b) {
    // Running out of memory leaves here as a thrown int, not as a C++ exception object. The result
    // is an index from 0, while EnableBreakpoint and DeleteBreakpoint take numbers from 1.
    try {
        vBreakpoints.push_back(b);
    } catch (const std::bad_alloc&) {
        throw 12;
    }
    return int(vBreakpoints.size()) - 1;
}

// The first argument given, in the order position, line, label, entry, exit, decides the search
// and the later ones are ignored. Entry and exit names are compared without the file. With none
// given the result is -1.
int CDebug::FindBreakpoint(const char* file, int line, const char* label, int position, const char* entry,
                           const char* exit) const {
    for (size_t i = 0; i < vBreakpoints.size(); ++i) {
        const CBreakpoint& b = vBreakpoints[i];
        // Deleted entries are passed over, so setting such a breakpoint again makes a new entry.
        if (b.IsWatch() || b.bDeleted) continue;
        bool match;
        if (position)
            match = b.iPosition == position && sameIgnoringCase(b.sFile.c_str(), file);
        else if (line)
            match = b.iLine == line && sameIgnoringCase(b.sFile.c_str(), file);
        else if (label && *label)
            match = sameIgnoringCase(b.sLabel.c_str(), label) && sameIgnoringCase(b.sFile.c_str(), file);
        else if (entry && *entry)
            match = sameIgnoringCase(b.sEntry.c_str(), entry);
        else if (exit && *exit)
            match = sameIgnoringCase(b.sExit.c_str(), exit);
        else
            match = false;
        if (match) return int(i);
    }
    return -1;
}

// Compares the whole target, with condition and constant. A "changed" watch is found again
// although its variable has moved on, because the baseline lives in the breakpoint while the
// target keeps the cleared values.
int CDebug::FindWatchpoint(const CTarget& target) const {
    for (size_t i = 0; i < vBreakpoints.size(); ++i) {
        const CBreakpoint& b = vBreakpoints[i];
        if (b.IsWatch() && !b.bDeleted && b.target == target) return int(i);
    }
    return -1;
}

namespace {

// A label as breakpoints keep it: upper case followed by ':'.
std::string labelForm(const char* label) {
    // "loop" and "loop:" both become "LOOP:", and a null pointer becomes ":".
    std::string s = label ? label : "";
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (s.empty() || s.back() != ':') s += ':';
    return s;
}

}  // namespace

// Setting a breakpoint that exists replaces its ignore count and nothing else, so a disabled one
// stays disabled. The index of the old or new entry is returned; the other setters that take a
// count do the same.
int CDebug::SetBreakAtLineNumber(const char* file, int line, int count) {
    int i = FindBreakpoint(file, line, nullptr, 0, nullptr, nullptr);
    if (i >= 0) {
        vBreakpoints[size_t(i)].iIgnore = count;
        return i;
    }
    return Append(CBreakpoint(file, line, nullptr, 0, nullptr, nullptr, count));
}

int CDebug::SetBreakAtLinePos(const char* file, int position, int count) {
    int i = FindBreakpoint(file, 0, nullptr, position, nullptr, nullptr);
    if (i >= 0) {
        vBreakpoints[size_t(i)].iIgnore = count;
        return i;
    }
    return Append(CBreakpoint(file, 0, nullptr, position, nullptr, nullptr, count));
}

int CDebug::SetBreakAtLineLabel(const char* file, const char* label, int count) {
    // Brought into the stored form before both the search and the append, so the two spellings of
    // a label lead to one entry.
    std::string l = labelForm(label);
    int i = FindBreakpoint(file, 0, l.c_str(), 0, nullptr, nullptr);
    if (i >= 0) {
        vBreakpoints[size_t(i)].iIgnore = count;
        return i;
    }
    return Append(CBreakpoint(file, 0, l.c_str(), 0, nullptr, nullptr, count));
}

int CDebug::SetBreakAtProcInit(const char* name, int count) {
    int i = FindBreakpoint(nullptr, 0, nullptr, 0, name, nullptr);
    if (i >= 0) {
        vBreakpoints[size_t(i)].iIgnore = count;
        return i;
    }
    return Append(CBreakpoint(nullptr, 0, nullptr, 0, name, nullptr, count));
}

// Takes no ignore count, and an existing entry is left untouched.
void CDebug::SetBreakAtProcExit(const char* name) {
    if (FindBreakpoint(nullptr, 0, nullptr, 0, nullptr, name) < 0)
        Append(CBreakpoint(nullptr, 0, nullptr, 0, nullptr, name, 0));
}

// The entry is marked and stays in the list, so the numbers of the others do not shift. Returns
// its index, or -1 if there was none.
int CDebug::ClearBreakAtLineNumber(const char* file, int line) {
    int i = FindBreakpoint(file, line, nullptr, 0, nullptr, nullptr);
    if (i >= 0) vBreakpoints[size_t(i)].bDeleted = true;
    return i;
}

int CDebug::ClearBreakAtLinePos(const char* file, int position) {
    int i = FindBreakpoint(file, 0, nullptr, position, nullptr, nullptr);
    // Here the entry leaves the list, so those behind it move down by one; the returned index is
    // the place it had.
    if (i >= 0) vBreakpoints.erase(vBreakpoints.begin() + i);
    return i;
}

int CDebug::ClearBreakAtLineLabel(const char* file, const char* label) {
    std::string l = labelForm(label);
    int i = FindBreakpoint(file, 0, l.c_str(), 0, nullptr, nullptr);
    if (i >= 0) vBreakpoints[size_t(i)].bDeleted = true;
    return i;
}

int CDebug::ClearBreakAtProcInit(const char* name) {
    int i = FindBreakpoint(nullptr, 0, nullptr, 0, name, nullptr);
    if (i >= 0) vBreakpoints[size_t(i)].bDeleted = true;
    return i;
}

// Number 0 stands for the whole list, watches included. Enabling does not bring back a deleted
// entry, since both checks also test bDeleted.
bool CDebug::EnableBreakpoint(long number, bool on) {
    if (number == 0) {
        for (CBreakpoint& b : vBreakpoints) b.bEnabled = on;
        return true;
    }
    // Numbers start at 1: with three entries 1 to 3 are accepted, 4 and -1 are not.
    if (number < 0 || size_t(number) > vBreakpoints.size()) return false;
    vBreakpoints[size_t(number - 1)].bEnabled = on;
    return true;
}

// Number 0 empties the list, so numbering starts afresh. A single entry is only marked, which
// keeps the numbers of the others.
bool CDebug::DeleteBreakpoint(long number) {
    if (number == 0) {
        vBreakpoints.clear();
        return true;
    }
    if (number < 0 || size_t(number) > vBreakpoints.size()) return false;
    vBreakpoints[size_t(number - 1)].bDeleted = true;
    return true;
}

// ---- checks and the pieces of a watch

bool CDebug::CheckDims(const CTarget& t) {
    // The number of subscripts must equal the number of dimensions, so a whole array or a matrix
    // with a row alone is refused with a message.
    int dims = dimsOf(t.pRow);
    if (t.iIndices == dims) return true;
    const char* name = t.pRow->szName;
    if (dims == 0)
        Printf("%s is a scalar.\r", name);
    else if (dims == 1)
        Printf("%s is a one dimension array.\r", name);
    else if (dims == 2)
        Printf("%s is a two dimensions array.\r", name);
    return false;
}

// Looks at the element type only: arrays of these types pass too, because lowerType folds the
// case.
bool CDebug::CheckSimpleType(const CTarget& t) {
    if (std::strchr("ield", lowerType(t.pRow)) || lowerType(t.pRow) == 's') return true;
    Printf("%s is not a simple variable.\r", t.pRow->szName);
    return false;
}

// Tells whether the element exists and prints nothing. A reference without subscripts passes at
// once.
bool CDebug::CheckRowCol(const CTarget& t) {
    if (t.iIndices == 0) return true;
    const CTypeMap* row = t.pRow;
    if (!row->piDims) return false;
    int j = t.iCol < 0 ? 0 : t.iCol;
    switch (row->cType) {
        case 'T':
        case 'C': {
            int first = row->piFirst ? *row->piFirst : 0;
            int second = row->piSecond ? *row->piSecond : 0;
            // For these two types the bounds are checked by hand. With an array base of 1 and a
            // first dimension of 10, rows 1 to 10 pass; a null piFirst counts as 0 and refuses
            // every row.
            int i = t.iRow - b_lArrayBase;
            if (i < 0 || i >= first) return false;
            if (t.iIndices == 2 && (j - b_lArrayBase < 0 || j - b_lArrayBase >= second)) return false;
            return true;
        }
        // For the other types the matrix itself decides, since Cell returns null for an element it
        // does not have.
        case 'I': return static_cast<CInt16Matrix*>(row->pAddress)->Cell(t.iRow, j) != nullptr;
        case 'L':
        case 'E': return static_cast<CInt32Matrix*>(row->pAddress)->Cell(t.iRow, j) != nullptr;
        case 'D': return static_cast<CDfpMatrix*>(row->pAddress)->Cell(t.iRow, j) != nullptr;
        case 'S': return static_cast<CBStringMatrix*>(row->pAddress)->Cell(t.iRow, j) != nullptr;
        default: return false;
    }
}

// Reads the optional clause at the end of a command: nothing gives 0, "after 3" gives 3, and an
// error gives -1 once its message is out. The word must be in lower case.
int CDebug::ParseAfter(const char* text) {
    const char* p = CTarget::SkipSpace(text);
    if (!*p) return 0;
    const char* word = p;
    while (*p && *p != ' ') ++p;
    // The length is tested as well, because comparing five characters alone would accept
    // "afterwards".
    if (size_t(p - word) != 5 || std::strncmp(word, "after", 5) != 0) {
        Printf("Unknown option '%s'.\r", word);
        return -1;
    }
    // The clause as written, for the message.
    std::string clause = word;
    while (!clause.empty() && clause.back() == ' ') clause.pop_back();
    // The word ended at the end of the text, so the count is missing.
    if (*p != ' ') {
        Write("Syntax error.\r");
        return -1;
    }
    const char* number = CTarget::SkipSpace(p + 1);
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would be
    // taken for an error below.
    errno = 0;
    long n = std::strtol(number, &end, 10);
    if (end == number) {
        Write("Syntax error.\r");
        return -1;
    }
    // Blanks may follow the number but nothing else: "after 3x" is a syntax error.
    if (*CTarget::SkipSpace(end)) {
        Write("Syntax error.\r");
        return -1;
    }
    // A long can be wider than an int, so a count may pass strtol and still not fit the result.
    // Negative counts are refused here too, which keeps -1 free as the error result.
    if (errno == ERANGE || n < 0 || n > INT_MAX) {
        Printf("Invalid count '%s'.\r", clause.c_str());
        return -1;
    }
    return int(n);
}

// Reads a quoted string in which a doubled quote stands for one, so "a""b" gives a"b. Failure is
// told through errno, because an empty result is also a valid string; *end is set only on success.
CBString CDebug::ParseString(const char* text, const char** end) {
    errno = 0;
    if (*text != '"') {
        Write("Initial quote missing.\r");
        errno = EINVAL;
        return CBString();
    }
    CBString value;
    const char* p = text + 1;
    for (;;) {
        if (!*p) {
            Write("Ending quote missing.\r");
            errno = EINVAL;
            return CBString();
        }
        if (*p == '"') {
            if (p[1] == '"') {
                value += '"';
                p += 2;
                continue;
            }
            ++p;
            break;
        }
        value += *p++;
    }
    // A blank or the end of the text must follow, so an "after" glued to the quote is refused.
    if (*p && *p != ' ') {
        Printf("Unexpected character '%c' after ending quote.\r", *p);
        errno = EINVAL;
        return CBString();
    }
    if (end) *end = p;
    return value;
}

// Takes a target that Parse has filled and the text Parse returned. It adds the condition and
// constant, reads the "after" clause, then updates an equal watch or appends a new one. Returns
// the index, or -1 after printing a message.
int CDebug::SetWatchpoint(CTarget& t, const char* rest) {
    const char* p = CTarget::SkipSpace(rest);
    // The two-character operators come first: with "<" ahead of them, "<=5" would match it and
    // leave "=5" as the constant.
    static const struct {
        const char* text;
        int condition;
    } kOperators[] = {{"<>", 2}, {"<=", 3}, {">=", 4}, {"=", 1}, {"<", 5}, {">", 6}};
    t.iCondition = 0;
    for (const auto& o : kOperators) {
        size_t n = std::strlen(o.text);
        if (std::strncmp(p, o.text, n) == 0) {
            t.iCondition = o.condition;
            p += n;
            break;
        }
    }
    // All four are cleared, not just the one in use, because FindWatchpoint compares them all and
    // a leftover would hide an equal watch.
    t.i16 = 0;
    t.i32 = 0;
    t.dValue = 0;
    t.sValue = "";
    if (t.iCondition != 0) {
        p = CTarget::SkipSpace(p);
        int type = lowerType(t.pRow);
        if (type == 's') {
            const char* end = nullptr;
            t.sValue = ParseString(p, &end);
            // The message is out; a watch on a string that was not given would compare with
            // something the user never typed.
            if (errno == EINVAL) return -1;
            p = end;
        } else if (type == 'd') {
            const char* end = nullptr;
            t.dValue = b_TextToReal(p, &end);
            // An end that has not moved means that no number was read; a value that is not finite
            // is refused as well.
            if (end == p || !rmath::Finite(t.dValue)) {
                Write("Invalid numeric constant.\r");
                return -1;
            }
            p = end;
        } else {
            char* end = nullptr;
            errno = 0;
            long n = std::strtol(p, &end, 10);
            // The limits are those of the variable's own type, so 32768 is refused for a 16-bit
            // variable instead of wrapping to -32768.
            long low = type == 'i' ? INT16_MIN : INT32_MIN;
            long high = type == 'i' ? INT16_MAX : INT32_MAX;
            if (end == p || errno == ERANGE || n < low || n > high) {
                Write("Invalid numeric constant.\r");
                return -1;
            }
            if (type == 'i')
                t.i16 = int16_t(n);
            else
                t.i32 = int32_t(n);
            p = end;
        }
    }
    // Without an operator p still stands at the first word, so "after 2" directly behind the
    // variable sets a "changed" watch with a count.
    int count = ParseAfter(p);
    if (count < 0) return -1;
    // The search has to wait until condition and constant are in place, as both belong to the
    // comparison. On a hit only the ignore count is replaced.
    int i = FindWatchpoint(t);
    if (i >= 0) {
        vBreakpoints[size_t(i)].iIgnore = count;
        return i;
    }
    return Append(CBreakpoint(t, count));
}

}  // namespace ovrin
