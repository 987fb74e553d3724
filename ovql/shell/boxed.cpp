// The boxed table of a SELECT or SHOW: widths fixed when a page's header is printed, one line
// per row written as it comes, and at a terminal a pause at the end of each page.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/scr.h"
#include "core/yesno.h"
#include "ovql/cells.h"
#include "ovql/catalog.h"
#include "ovql/dates.h"
#include "ovql/number.h"
#include "ovql/shell/shell.h"
#include "ovql/textutil.h"

namespace ovqlshell {

namespace {

// Lines of the current page: 0 while a header is printed, -1 once a footer closed the table.
long gLines = 0;
// Whether the listing pauses at page ends, settled with each header.
bool gPaging = false;
std::vector<uint64_t> gWidths;
std::string gLine;

// How a shown column's cells are printed, settled once a statement rather than for each cell.
enum class Kind : uint8_t {
    text,     // a text column: its bytes, cut to the width
    integer,  // an integer through a plain "%[0][W]d" format, right-aligned
    decimal,  // DECIMAL through its format, right-aligned
    date,     // DATE, left-aligned
    other,    // everything else, through _print_field
};
struct ShownColumn {
    uint32_t cell;  // from the first column cell
    enum_field_types type;
    uint64_t width;
    char const* format;
    uint32_t decimals;
    Kind kind;
    uint64_t digits;  // integer: the format's width
    bool zero;        // integer: its zero fill
    ovql::NumberFormat number;  // decimal: its format, read once
};
std::vector<ShownColumn> gShown;
OVQL_QUERY* gShownQuery = nullptr;
// The line of a row, built in place: room is made for each cell before it is written.
std::vector<char> gRow;

constexpr size_t kDashCount = 255;
char const* Dashes() {
    static std::string const dashes(kDashCount, '-');
    return dashes.c_str();
}

Field* FieldOf(OVQL_QUERY* q, Column const& c) {
    return c.type == COLUMN_FIELD && c.field < q->fields.count ? &q->fields[c.field] : nullptr;
}

PhysField* CatalogueColumn(OVQL_QUERY* q, Column const& c) {
    Field* f = FieldOf(q, c);
    return f ? f->pfield : nullptr;
}

// A column of a table is shown unless it is the hidden key column; COUNT(*) always is.
bool Shown(OVQL_QUERY* q, Column const& c) {
    PhysField* pf = CatalogueColumn(q, c);
    return !pf || pf->key != -1 || c.function == FN_COUNT_ALL;
}

bool IsDateForm(enum_field_types t) { return t >= OVQL_TYPE_DATE4 && t <= OVQL_TYPE_DATEDAYS; }

// The table name a column was reached through, when the statement wrote it.
char const* TableName(OVQL_QUERY* q, Column const& c) {
    Field* f = FieldOf(q, c);
    return f && f->named && f->alias && f->alias->name ? f->alias->name : "";
}

uint64_t Measured(OVQL_QUERY* q, uint32_t i) { return q->maxima ? q->maxima[i] : 0; }

void Raise(uint64_t& w, uint64_t v) {
    if (v > w) w = v;
}

// Appends n bytes of text, cut to width and filled to it on the right.
void Left(std::string& line, char const* text, size_t n, uint64_t width) {
    if (n > width) n = size_t(width);
    line.append(text, n);
    line.append(size_t(width - n), ' ');
}

void Left(std::string& line, char const* text, uint64_t width) { Left(line, text, strnlen(text, size_t(width)), width); }

// Right-aligned in width and never cut: a number keeps every digit.
void Right(std::string& line, char const* text, size_t n, uint64_t width) {
    if (n < width) line.append(size_t(width - n), ' ');
    line.append(text, n);
}

// The border: each shown column's width in dashes, plus one for the bar between columns. The
// dashes are cut from a line of 255, so a wider column shows blanks before its dashes.
void Border(OVQL_QUERY* q, std::string& line) {
    line = "+";
    uint32_t last = 0;
    bool any = false;
    for (uint32_t i = 0; i < q->visible; ++i)
        if (Shown(q, q->columns[i])) last = i, any = true;
    for (uint32_t i = 0; any && i < q->visible; ++i) {
        if (!Shown(q, q->columns[i])) continue;
        uint64_t n = gWidths[i] + (i == last ? 0 : 1);
        size_t dashes = n < kDashCount ? size_t(n) : kDashCount;
        line.append(size_t(n - dashes), ' ');
        line.append(Dashes(), dashes);
    }
    line += "+\n";
}

void Emit(std::string const& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    ++gLines;
}

// The value of a cell as a number, as an integer, and as text.
ovql_number AsNumber(Constant const& c) {
    if (c.type == CONST_INT || c.type == CONST_LONG) return ovql_number(c.l);
    if (c.type == CONST_DOUBLE) return c.d;
    return ovql::ReadNumber(c.s ? c.s : "");
}

int64_t AsInteger(Constant const& c) {
    if (c.type == CONST_INT || c.type == CONST_LONG) return c.l;
    if (c.type == CONST_DOUBLE) return _ovql_WholeNumber(c.d);
    return ovql::ReadInteger(c.s ? c.s : "");
}

// A number through a decimal format; the text grows past the local buffer when it must.
std::string Decimal(char const* format, ovql_number v) {
    char local[64];
    int n = ovql::FormatNumber(local, sizeof local, format, v);
    if (n < 0) return std::string();
    if (size_t(n) < sizeof local) return std::string(local, size_t(n));
    std::string big(size_t(n) + 1, '\0');
    ovql::FormatNumber(big.data(), big.size(), format, v);
    big.resize(size_t(n));
    return big;
}

// An integer through the column's integer format: "%6ld", "%04d" and the like without printf.
std::string Integer(char const* format, int64_t v) {
    uint64_t width;
    bool zero;
    if (ovql::PlainIntegerFormat(format, &width, &zero)) {
        std::string out(ovql::PrintInteger(nullptr, 0, v, width, zero), '\0');
        ovql::PrintInteger(out.data(), out.size(), v, width, zero);
        return out;
    }
    char local[64];
    int n = std::snprintf(local, sizeof local, format, long(v));
    if (n < 0) return std::string();
    if (size_t(n) < sizeof local) return std::string(local, size_t(n));
    std::string big(size_t(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), format, long(v));
    big.resize(size_t(n));
    return big;
}

std::string Timestamp(Constant const& c, uint32_t decimals) {
    ovql_number v = AsNumber(c);
    int64_t whole = _ovql_WholeNumber(v);
    time_t when = time_t(whole);
    tm lt{};
    char text[64];
    if (!localtime_r(&when, &lt) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &lt) == 0) return "";
    std::string out = text;
    if (decimals > 0) {
        ovql_number fraction = v - ovql_number(whole);
        for (uint32_t i = 0; i < decimals; ++i) fraction = fraction * ovql_number(10);
        int64_t digits = _ovql_WholeNumber(fraction);
        if (digits < 0) digits = -digits;
        std::snprintf(text, sizeof text, ".%0*ld", int(decimals), long(digits));
        out += text;
    }
    return out;
}

// The kind of a column, as _print_field would treat its non-NULL cells.
Kind KindOf(ShownColumn& s) {
    bool has_format = s.format && *s.format;
    if (_ovql_IsFieldText(s.type) || s.type == OVQL_TYPE_NULL) return Kind::text;
    switch (s.type) {
    case OVQL_TYPE_DECIMAL:
        s.number = ovql::ReadFormat(has_format ? s.format : OVQL_FMT_EXACT);
        return Kind::decimal;
    case OVQL_TYPE_DATE: return Kind::date;
    case OVQL_TYPE_LONG:
    case OVQL_TYPE_INT24:
        return has_format && ovql::PlainIntegerFormat(s.format, &s.digits, &s.zero) ? Kind::integer : Kind::other;
    case OVQL_TYPE_TINY:
    case OVQL_TYPE_SHORT:
    case OVQL_TYPE_LONGLONG:
    case OVQL_TYPE_YEAR:
        return ovql::PlainIntegerFormat(has_format ? s.format : "%d", &s.digits, &s.zero) ? Kind::integer : Kind::other;
    default: return Kind::other;
    }
}

// The shown columns of the statement, with the widths of the page.
void PlanRow(OVQL_QUERY* q) {
    gShown.clear();
    gShownQuery = q;
    for (uint32_t i = 0; i < q->visible && i < gWidths.size(); ++i) {
        Column const& c = q->columns[i];
        PhysField* pf = CatalogueColumn(q, c);
        ShownColumn s{};
        s.cell = i;
        s.width = gWidths[i];
        if (!pf) {
            s.type = c.result;
            s.decimals = c.decimals;
        } else if (Shown(q, c)) {
            s.type = pf->type;
            s.format = pf->format;
            s.decimals = pf->decimals;
        } else {
            continue;
        }
        s.kind = KindOf(s);
        gShown.push_back(s);
    }
}

char* Room(size_t used, size_t more) {
    if (gRow.size() - used < more) gRow.resize(used + more + gRow.size() + 256);
    return gRow.data() + used;
}

// A cell's text left-aligned in the width and cut to it, after its bar; the bytes written.
size_t PutLeft(size_t used, char const* text, size_t n, uint64_t width) {
    char* p = Room(used, size_t(width) + 1);
    if (n > width) n = size_t(width);
    *p = '|';
    std::memcpy(p + 1, text, n);
    std::memset(p + 1 + n, ' ', size_t(width) - n);
    return size_t(width) + 1;
}

// Right-aligned in the width and never cut.
size_t PutRight(size_t used, char const* text, size_t n, uint64_t width) {
    size_t pad = n < width ? size_t(width) - n : 0;
    char* p = Room(used, 1 + pad + n);
    *p = '|';
    std::memset(p + 1, ' ', pad);
    std::memcpy(p + 1 + pad, text, n);
    return 1 + pad + n;
}

// One cell as _print_field writes it; the bytes written.
size_t PutCell(size_t used, ShownColumn const& s, PhysValue const& c) {
    if (c.type == CONST_NULL) return PutLeft(used, "NULL", 4, s.width);
    if (c.type == CONST_BLOB) return PutLeft(used, "BLOB", 4, s.width);
    char text[64];
    switch (s.kind) {
    case Kind::text:
        if (c.type != CONST_STRING) break;
        return PutLeft(used, c.s ? c.s : "", c.s ? size_t(c.length) : 0, s.width);
    case Kind::integer: {
        int64_t v;
        char const* printed;
        uint64_t length;
        if (c.type == CONST_INT || c.type == CONST_LONG) {
            v = c.l;
        } else if (c.type == CONST_STRING) {
            // A key's text is mostly its number already printed; blanks before it, from the
            // format's width or the column's, are the same blanks either way.
            if (c.s && ovql::PrintedInteger(c.s, c.length, &printed, &length) &&
                (length >= s.digits || (!s.zero && s.width >= s.digits)))
                return PutRight(used, printed, size_t(length), s.width);
            v = ovql::ReadInteger(c.s ? c.s : "");
        } else {
            break;
        }
        size_t n = ovql::PrintInteger(text, sizeof text, v, s.digits, s.zero);
        if (n > sizeof text) break;
        return PutRight(used, text, n, s.width);
    }
    case Kind::decimal: {
        int n = ovql::FormatNumber(text, sizeof text, s.number, AsNumber(c));
        if (n < 0 || size_t(n) >= sizeof text) break;
        return PutRight(used, text, size_t(n), s.width);
    }
    case Kind::date: {
        size_t n = _ovql_str_display_sdate(text, sizeof text, AsNumber(c));
        return PutLeft(used, text, n, s.width);
    }
    case Kind::other: break;
    }
    std::string other;
    _print_field(other, &c, s.type, s.width, s.format, s.decimals);
    std::memcpy(Room(used, other.size()), other.data(), other.size());
    return other.size();
}

}  // namespace

void _print_field(std::string& line, PhysValue const* cell, enum_field_types type, uint64_t width, char const* format,
                  uint32_t decimals) {
    line += '|';
    Constant const& c = *cell;
    if (c.type == CONST_NULL) return Left(line, "NULL", 4, width);
    if (c.type == CONST_BLOB) return Left(line, "BLOB", 4, width);
    bool has_format = format && *format;
    if (_ovql_IsFieldText(type) || type == OVQL_TYPE_NULL) {
        if (c.type == CONST_STRING) return Left(line, c.s ? c.s : "", c.s ? size_t(c.length) : 0, width);
        std::string text = c.type == CONST_DOUBLE ? Decimal(OVQL_FMT_EXACT, c.d) : Integer("%ld", c.l);
        return Left(line, text.data(), text.size(), width);
    }
    std::string text;
    char display[32];
    switch (type) {
    case OVQL_TYPE_DECIMAL: text = Decimal(has_format ? format : OVQL_FMT_EXACT, AsNumber(c)); break;
    case OVQL_TYPE_LONG:
    case OVQL_TYPE_INT24:
        text = has_format ? Integer(format, AsInteger(c)) : Decimal(OVQL_FMT_EXACT, AsNumber(c));
        break;
    case OVQL_TYPE_TINY:
    case OVQL_TYPE_SHORT:
    case OVQL_TYPE_LONGLONG:
    case OVQL_TYPE_YEAR: text = Integer(has_format ? format : "%d", AsInteger(c)); break;
    case OVQL_TYPE_DATE: {
        size_t n = _ovql_str_display_sdate(display, sizeof display, AsNumber(c));
        return Left(line, display, n, width);
    }
    case OVQL_TYPE_TIME: {
        size_t n = _ovql_str_display_time(display, sizeof display, AsNumber(c), decimals);
        return Right(line, display, n, width);
    }
    case OVQL_TYPE_TIMESTAMP:
    case OVQL_TYPE_DATETIME: {
        // Filled to the width, so a title longer than the stamp keeps the lines even.
        std::string stamp = Timestamp(c, decimals);
        return Left(line, stamp.data(), stamp.size(), stamp.size() > width ? stamp.size() : width);
    }
    default:
        if (IsDateForm(type)) {
            std::string stored = c.type == CONST_STRING ? std::string(c.s ? c.s : "") : Integer("%ld", AsInteger(c));
            char date[11];
            size_t n = _ovql_str_display_date(date, sizeof date, stored.c_str(), type);
            return Left(line, date, n, width);
        }
        // A type the catalogue never gives: an empty cell keeps the box whole.
        return Left(line, "", 0, width);
    }
    Right(line, text.data(), text.size(), width);
}

void PrintRowHeader(OVQL_QUERY* q) {
    gLines = 0;
    // The pause reads a key from the terminal; with statements coming from a file on standard
    // input it would eat their bytes, so it waits only when both ends are the terminal.
    gPaging = ::isatty(STDOUT_FILENO) && ::isatty(STDIN_FILENO);
    gWidths.assign(q->visible, 0);
    int date_out = ovrin::Ovrin ? ovrin::Ovrin->iDateOut : 0;
    for (uint32_t i = 0; i < q->visible; ++i) {
        Column const& c = q->columns[i];
        uint64_t& w = gWidths[i];
        PhysField* pf = CatalogueColumn(q, c);
        if (!pf) {
            w = c.name ? std::strlen(c.name) : 0;
            Raise(w, Measured(q, i));
            continue;
        }
        w = std::strlen(TableName(q, c));
        Raise(w, c.name ? std::strlen(c.name) : 0);
        if (pf->type == OVQL_TYPE_DATE || IsDateForm(pf->type)) {
            Raise(w, date_out == 4 ? 10 : 8);
        } else if (uint64_t m = Measured(q, i)) {
            Raise(w, m);
        } else {
            switch (pf->value.type) {
            case CONST_NULL: Raise(w, 4); break;
            case CONST_INT:
            case CONST_LONG: Raise(w, 6); break;
            case CONST_DOUBLE: Raise(w, 23); break;
            default: Raise(w, 15); break;
            }
        }
        Raise(w, pf->display);
    }

    std::string& line = gLine;
    Border(q, line);
    Emit(line);
    if (q->fields.count > 0 && q->fields[0].named) {
        line = "|";
        for (uint32_t i = 0; i < q->visible; ++i) {
            Column const& c = q->columns[i];
            if (!Shown(q, c)) continue;
            Left(line, TableName(q, c), gWidths[i]);
            line += '|';
        }
        line += '\n';
        Emit(line);
    }
    line = "|";
    for (uint32_t i = 0; i < q->visible; ++i) {
        Column const& c = q->columns[i];
        if (!Shown(q, c)) continue;
        if (c.type != COLUMN_FIELD && (!c.name || !*c.name)) {
            // An expression without a text of its own is known by its number.
            std::string number = std::to_string(i);
            Left(line, number.data(), number.size(), number.size() > gWidths[i] ? number.size() : gWidths[i]);
        } else {
            Left(line, c.name ? c.name : "", gWidths[i]);
        }
        line += '|';
    }
    line += '\n';
    Emit(line);
    Border(q, line);
    Emit(line);
    PlanRow(q);
}

bool PrintRow(OVQL_QUERY* q, PhysValue* cells) {
    if (gLines <= 0 || gWidths.size() != q->visible)
        PrintRowHeader(q);
    else if (q != gShownQuery || q->fetch <= 1)
        // A statement's first row: its columns may differ from those of the page's header.
        PlanRow(q);
    PhysValue const* columns = cells + q->fields.count + q->aggregates.count;
    size_t used = 0;
    for (ShownColumn const& s : gShown) used += PutCell(used, s, columns[s.cell]);
    char* end = Room(used, 2);
    end[0] = '|';
    end[1] = '\n';
    used += 2;
    std::fwrite(gRow.data(), 1, used, stdout);
    ++gLines;

    if (!gPaging) return true;
    int page = ovrin::getpl(27);
    if (page <= 2 || gLines < page - 2) return true;
    PrintRowFooter(q);
    std::fputs("^\b", stdout);
    std::fflush(stdout);
    termios saved{};
    bool raw = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (raw) {
        termios t = saved;
        t.c_lflag &= ~tcflag_t(ICANON | ECHO);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &t);
    }
    char key = 0;
    ssize_t got;
    while ((got = ::read(STDIN_FILENO, &key, 1)) < 0 && errno == EINTR) {
    }
    if (raw) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // An ended input stops the listing as ESC does.
    return got == 1 && key != 27;
}

void PrintRowFooter(OVQL_QUERY* q) {
    if (gLines <= 0) return;
    Border(q, gLine);
    Emit(gLine);
    gLines = -1;
}

}  // namespace ovqlshell
