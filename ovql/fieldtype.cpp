// A column's type text and what it gives the column: its type, widths, value class and the
// formats of its key text and its display.
#include <strings.h>

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ovql/catalog.h"

namespace {

constexpr size_t kMessage = 300;
constexpr long kLongText = 32500;

// Messages are cut at the buffer's 300 bytes.
__attribute__((format(printf, 2, 3))) void Say(char* message, char const* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(message, kMessage, format, ap);
    va_end(ap);
}

enum class Rule {
    Clamp,     // a width outside lo..hi becomes lo
    MustZero,  // the width must not be given
    Year,      // 0 or 4
    AtMost,    // 0 gives lo; refused above hi or below 0
    Given,     // must be given; refused above hi
    Seconds,   // the width is the fractional digits, cut to 6
    Fixed,     // the width is lo whatever was written
};

struct TypeWord {
    char const* word;
    enum_field_types type;
    Rule rule;
    long lo, hi;
    bool suffix;  // takes "U", "0" or "U0"
    uint8_t blob, on_insert, on_update, unsign;
};

// Longer words before the words they begin with.
constexpr TypeWord kTypes[] = {
    {"DECIMAL", OVQL_TYPE_DECIMAL, Rule::AtMost, 1, -1, true, 0, 0, 0, 0},
    {"BOOLEAN", OVQL_TYPE_TINY, Rule::Fixed, 1, 1, false, 0, 0, 0, 0},
    {"TINYINT", OVQL_TYPE_TINY, Rule::Clamp, 1, 4, true, 0, 0, 0, 1},
    {"SMALLINT", OVQL_TYPE_SHORT, Rule::Clamp, 1, 6, true, 0, 0, 0, 0},
    {"MEDIUMINT", OVQL_TYPE_INT24, Rule::Clamp, 1, 8, true, 0, 0, 0, 0},
    {"INTEGER", OVQL_TYPE_LONG, Rule::Clamp, 1, 11, true, 0, 0, 0, 0},
    {"INT", OVQL_TYPE_LONG, Rule::Clamp, 1, 11, true, 0, 0, 0, 0},
    {"ITIMESTAMP", OVQL_TYPE_TIMESTAMP, Rule::Seconds, 0, 6, false, 0, 1, 0, 0},
    {"UTIMESTAMP", OVQL_TYPE_TIMESTAMP, Rule::Seconds, 0, 6, false, 0, 1, 1, 0},
    {"TIMESTAMP", OVQL_TYPE_TIMESTAMP, Rule::Seconds, 0, 6, false, 0, 0, 0, 0},
    {"DATETIME", OVQL_TYPE_DATETIME, Rule::Seconds, 0, 6, false, 0, 0, 0, 0},
    {"DATELOCAL", OVQL_TYPE_DATELOCAL, Rule::MustZero, 0, 0, false, 0, 0, 0, 0},
    {"DATEDAYS", OVQL_TYPE_DATEDAYS, Rule::MustZero, 0, 0, false, 0, 0, 0, 0},
    {"DATEI4", OVQL_TYPE_DATEI4, Rule::MustZero, 0, 0, false, 0, 0, 0, 0},
    {"DATEI2", OVQL_TYPE_DATEI2, Rule::MustZero, 0, 0, false, 0, 0, 0, 0},
    {"DATE4", OVQL_TYPE_DATE4, Rule::MustZero, 0, 0, false, 0, 0, 0, 0},
    {"DATE2", OVQL_TYPE_DATE2, Rule::MustZero, 0, 0, false, 0, 0, 0, 0},
    {"DATE", OVQL_TYPE_DATE, Rule::MustZero, 0, 0, false, 0, 0, 0, 0},
    {"TIME", OVQL_TYPE_TIME, Rule::Seconds, 0, 6, false, 0, 0, 0, 0},
    {"YEAR", OVQL_TYPE_YEAR, Rule::Year, 0, 4, false, 0, 0, 0, 0},
    {"TINYBLOB", OVQL_TYPE_TINY_BLOB, Rule::Fixed, 255, 255, false, 1, 0, 0, 0},
    {"TINYTEXT", OVQL_TYPE_TINY_BLOB, Rule::Fixed, 255, 255, false, 0, 0, 0, 0},
    {"BLOB", OVQL_TYPE_BLOB, Rule::AtMost, kLongText, kLongText, false, 1, 0, 0, 0},
    {"TEXT", OVQL_TYPE_BLOB, Rule::AtMost, kLongText, kLongText, false, 0, 0, 0, 0},
    {"VARBINARY", OVQL_TYPE_VAR_STRING, Rule::Given, 0, kLongText, false, 1, 0, 0, 0},
    {"VARCHAR", OVQL_TYPE_VAR_STRING, Rule::Given, 0, kLongText, false, 0, 0, 0, 0},
    {"BINARY", OVQL_TYPE_STRING, Rule::AtMost, 1, 255, false, 1, 0, 0, 0},
    {"CHAR", OVQL_TYPE_STRING, Rule::AtMost, 1, 255, false, 0, 0, 0, 0},
};

// The word a type text is: exactly, or for the integer and decimal words followed by a suffix.
TypeWord const* Recognise(char const* text, char const** suffix) {
    char first = (*text >= 'a' && *text <= 'z') ? char(*text - 32) : *text;
    for (TypeWord const& t : kTypes) {
        if (t.word[0] != first) continue;  // every schema column asks: the cheap test first
        size_t n = std::strlen(t.word);
        if (strncasecmp(text, t.word, n) != 0) continue;
        if (text[n] == '\0' || t.suffix) {
            *suffix = text + n;
            return &t;
        }
    }
    return nullptr;
}

}  // namespace

bool ControlFormat(char* message, int line, char const* name, char const* type, char const* null_option,
                   FieldParams* params) {
    if (!name) name = "";
    for (char const* p = name; *p; ++p) {
        if (!_ovql_IsNameChar(*p)) {
            Say(message, "invalid character '%c' in table, index or column name '%s', line %d",
                          *p, name, line);
            return false;
        }
    }
    std::memset(params, 0, sizeof *params);
    char text[256];
    size_t n = type ? strnlen(type, sizeof text - 1) : 0;
    if (n) std::memcpy(text, type, n);
    text[n] = '\0';
    long width = 0, second = 0, third = 0;
    bool given = false, keyed = false;
    if (char* open = std::strchr(text, '(')) {
        *open = '\0';
        char* end = nullptr;
        width = std::strtol(open + 1, &end, 10);
        given = true;
        if (char* comma = std::strchr(end, ',')) {
            second = std::strtol(comma + 1, &end, 10);
            // A DECIMAL written since keys make room for sign and point: "(5,2,7)", the last
            // number being the width of its key text.
            if (char* next = std::strchr(end, ',')) {
                third = std::strtol(next + 1, nullptr, 10);
                keyed = true;
            }
        }
    }
    char const* suffix = "";
    TypeWord const* t = Recognise(text, &suffix);
    if (!t) {
        Say(message, "invalid sql type '%s' in schema for column '%s', line %d", text, name, line);
        return false;
    }
    if (*suffix) {
        if (strcasecmp(suffix, "U") == 0) {
            params->unsign = 1;
        } else if (strcasecmp(suffix, "0") == 0) {
            params->zerofill = 1;
        } else if (strcasecmp(suffix, "U0") == 0) {
            params->unsign = params->zerofill = 1;
        } else {
            Say(message, "invalid sql type '%s' in schema for column '%s', line %d", suffix, name,
                          line);
            return false;
        }
    }
    params->type = t->type;
    params->blob = t->blob;
    params->on_insert = t->on_insert;
    params->on_update = t->on_update;
    if (t->unsign) params->unsign = 1;
    bool bad = false;
    switch (t->rule) {
    case Rule::Clamp:
        if (width < t->lo || width > t->hi) width = t->lo;
        break;
    case Rule::MustZero:
        bad = width != 0;
        break;
    case Rule::Year:
        bad = width != 0 && width != 4;
        break;
    case Rule::AtMost:
        if (width == 0) width = t->lo;
        bad = width < 0 || (t->hi >= 0 && width > t->hi);
        break;
    case Rule::Given:
        if (!given || width == 0) {
            Say(message, "missing width in schema for column '%s', line %d", name, line);
            return false;
        }
        bad = width < 0 || width > t->hi;
        break;
    case Rule::Seconds:
        params->decimals = uint32_t(width < 0 ? 0 : width > 6 ? 6 : width);
        break;
    case Rule::Fixed:
        width = t->lo;
        break;
    }
    if (bad) {
        Say(message, "invalid width %ld in schema for column '%s', line %d", width, name, line);
        return false;
    }
    if (t->type == OVQL_TYPE_DECIMAL) {
        params->decimals = uint32_t(second < 0 ? 0 : second);
        params->precision = uint64_t(width);
        // Without the key width, a file written before it: its keys are the declared digits wide.
        if (keyed) {
            if (third < 1) {
                Say(message, "invalid width %ld in schema for column '%s', line %d", third, name, line);
                return false;
            }
            width = third;
        }
    }
    // A long text of fewer than 256 characters is kept as the short kind.
    if (t->type == OVQL_TYPE_BLOB && width < 256) params->type = OVQL_TYPE_TINY_BLOB;
    if (null_option && *null_option && strcasecmp(null_option, "NULL") != 0 &&
        strcasecmp(null_option, "NOT NULL") != 0) {
        Say(message, "invalid option %s, line %d", null_option, line);
        return false;
    }
    params->width = uint64_t(width);
    return true;
}

namespace {

// Both formats of a column; the IEEE build drops the 'D' of decimal conversions.
bool SetFormats(OVQL* ovql, PhysField* f, char const* display, char const* parse) {
    char* d = OvqlStrdup(display);
    char* p = d ? OvqlStrdup(parse) : nullptr;
    if (!p) {
        std::free(d);
        OVQL_ERROR(1001, ovql);
        return false;
    }
#ifdef OVQL_IEEE
    ovql::IeeeFormat(d);
    ovql::IeeeFormat(p);
#endif
    std::free(f->format);
    std::free(f->parse);
    f->format = d;
    f->parse = p;
    return true;
}

// A conversion built by hand: '%', the flag, the width, the precision when given and the
// letters. snprintf would do, but once the decimal conversions are registered every snprintf
// of the process takes a slower road, and the loader builds two formats a column.
void Pattern(char (&out)[64], char const* flag, unsigned long width, long precision, char const* letters) {
    char* w = out;
    *w++ = '%';
    for (; *flag; ++flag) *w++ = *flag;
    w = std::to_chars(w, out + 40, width).ptr;
    if (precision >= 0) {
        *w++ = '.';
        w = std::to_chars(w, out + 50, precision).ptr;
    }
    for (; *letters; ++letters) *w++ = *letters;
    *w = '\0';
}

}  // namespace

bool SetFieldParams(OVQL* ovql, PhysField* f, FieldParams const* fp) {
    long w = long(fp->width);
    unsigned d = fp->decimals;
    bool zf = fp->zerofill;
    char display[64];
    char const* parse = "";
    ConstantType vclass;
    uint64_t key, size, shown;
    // A date kept as text is as wide in the key, the record and the display, and one format
    // both writes and reads it.
    auto TextDate = [&](uint64_t width, char const* format) {
        vclass = CONST_STRING, key = size = shown = width;
        std::strcpy(display, format);
        parse = display;
    };
    switch (fp->type) {
    case OVQL_TYPE_DECIMAL:
        if (d > kOvqlDecimalDigits) d = kOvqlDecimalDigits;
        vclass = CONST_DOUBLE, key = w, size = 8, shown = w;
        Pattern(display, zf ? "0" : "", w, d, "Df");
        parse = zf ? display : "%.14DG";
        break;
    case OVQL_TYPE_TINY:
    case OVQL_TYPE_SHORT:
        vclass = CONST_INT, key = w, size = 2, shown = w;
        Pattern(display, zf ? "0" : "", w, -1, "d");
        parse = zf ? display : "%d";
        break;
    case OVQL_TYPE_LONG:
    case OVQL_TYPE_INT24:
        vclass = CONST_LONG, key = w, size = 8, shown = w;
        Pattern(display, zf ? "0" : "", w, -1, "ld");
        parse = zf ? display : "%ld";
        break;
    case OVQL_TYPE_TIMESTAMP:
    case OVQL_TYPE_DATETIME:
        if (d > 6) d = 6;
        vclass = CONST_DOUBLE, size = 8;
        key = d == 0 ? 12 : 13;
        shown = d == 0 ? 19 : 20 + d;
        Pattern(display, "", key, d, "f");
        parse = "%Y-%m-%d %H-%M-%S";
        break;
    case OVQL_TYPE_DATE:
        vclass = CONST_DOUBLE, key = 7, size = 8, shown = 10;
        Pattern(display, "", 7, 0, "f");
        parse = "%04d-%02d-%02d";
        break;
    case OVQL_TYPE_TIME:
        if (d > 6) d = 6;
        vclass = CONST_DOUBLE, size = 8;
        key = d == 0 ? 8 : d + 9;
        shown = d == 0 ? 10 : d + 11;
        Pattern(display, "", key, d, "f");
        parse = "%02d:%02d:%02d";
        break;
    case OVQL_TYPE_YEAR:
        vclass = CONST_INT, key = 4, size = 2, shown = 4;
        std::strcpy(display, "%04d");
        parse = "%04d";
        break;
    case OVQL_TYPE_TINY_BLOB:
    case OVQL_TYPE_BLOB:
    case OVQL_TYPE_VAR_STRING:
    case OVQL_TYPE_STRING:
        vclass = fp->blob ? CONST_BLOB : CONST_STRING, key = w, size = w, shown = w;
        Pattern(display, "-", w, w, "s");
        parse = "%s";
        break;
    case OVQL_TYPE_DATE4: TextDate(10, "%Y%m%d"); break;
    case OVQL_TYPE_DATE2: TextDate(8, "%y%m%d"); break;
    case OVQL_TYPE_DATEI4: TextDate(12, "%Y.%m.%d"); break;
    case OVQL_TYPE_DATEI2: TextDate(10, "%y.%m.%d"); break;
    case OVQL_TYPE_DATELOCAL: TextDate(10, ""); break;
    case OVQL_TYPE_DATEDAYS:
        // The day number's exact form in either build.
        vclass = CONST_DOUBLE, key = 8, size = 8, shown = 10;
        std::strcpy(display, OVQL_FMT_EXACT);
        parse = display;
        break;
    default:
        OVQL_ERROR(1012, ovql, "unknown field type in SetFieldParams");
        return false;
    }
    if (!SetFormats(ovql, f, display, parse)) return false;
    f->type = fp->type;
    f->vclass = vclass;
    f->keywidth = key;
    f->size = size;
    f->display = shown;
    f->decimals = d;
    f->precision = fp->type == OVQL_TYPE_DECIMAL ? (fp->precision ? fp->precision : uint64_t(w)) : 0;
    f->zerofill = fp->zerofill;
    f->unsign = fp->unsign;
    f->blob = fp->blob;
    f->on_insert = fp->on_insert;
    f->on_update = fp->on_update;
    if (fp->on_insert || fp->on_update) f->has_default = 1;
    return true;
}
