// Column values and table records. A statement's value goes into the column's current cell by the
// column's type (_ovql_UpdField); the key columns' cells make the record's key (each printed at
// its place in the key), the data columns' cells its tagged items; then the record is written.
#include "ovql/cells.h"

#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/keyed.h"
#include "core/tagged.h"
#include "ovql/catalog.h"
#include "ovql/dates.h"
#include "ovql/engine.h"
#include "ovql/indexes.h"
#include "ovql/number.h"

namespace {

bool IsText(ConstantType t) { return t == CONST_STRING || t == CONST_BLOB; }
bool IsDateForm(enum_field_types t) { return t >= OVQL_TYPE_DATE4 && t <= OVQL_TYPE_DATEDAYS; }
bool IsTime(enum_field_types t) {
    return t == OVQL_TYPE_TIMESTAMP || t == OVQL_TYPE_DATE || t == OVQL_TYPE_TIME || t == OVQL_TYPE_DATETIME;
}

char const* TextOf(Constant const& c) { return c.s ? c.s : ""; }
char const* TableName(PhysField const* f) { return f && f->table && f->table->name ? f->table->name : ""; }

// A cell that holds nothing yet: NULL, a zero, or an empty text.
bool Unset(Constant const& c) {
    switch (c.type) {
    case CONST_NULL: return true;
    case CONST_INT:
    case CONST_LONG: return c.l == 0;
    case CONST_DOUBLE: return c.d == 0;
    default: return c.length == 0;
    }
}

void SetNumber(Constant& cell, ovql_number d) {
    cell.type = CONST_DOUBLE;
    cell.d = d;
    cell.length = cell.capacity = 0;
}

void SetInteger(Constant& cell, ConstantType kind, int64_t v) {
    cell.type = kind;
    cell.l = v;
    cell.length = cell.capacity = 0;
}

// The default of a column, given where a NULL arrives while a record is inserted into a cell that
// holds nothing. A default that is itself NULL would only come back here.
bool TakesDefault(PhysField const* column, bool inserting, bool unset) {
    return inserting && column->has_default && unset && column->def.type != CONST_NULL;
}

// A number column's format pads with zeros ("%0...").
bool ZeroFilled(PhysField const* f) { return f->format && f->format[0] == '%' && f->format[1] == '0'; }

// Puts n bytes at the place, padded with spaces; a longer text is cut to the width.
void Place(char* at, uint64_t width, char const* text, uint64_t n) {
    if (n > width) n = width;
    if (n) std::memcpy(at, text, n);
    if (n < width) std::memset(at + n, ' ', width - n);
}

// A printed number must fit its place whole: cut, it would name another key.
bool PlaceNumber(OVQL_QUERY* q, char* at, uint64_t width, char const* text, uint64_t n) {
    if (n > width) {
        std::string shown(text, n);
        OVQL_ERROR(1014, q ? q->ovql : nullptr, shown.c_str(), long(n), long(width));
        return false;
    }
    Place(at, width, text, n);
    return true;
}

// printf's "%*.*f" and "%0*.*f" of the build's number; the length it needs, written when it fits.
size_t PrintDecimal(char* out, size_t room, ovql_number v, uint64_t width, unsigned decimals, bool zero) {
    int w = width > 100000 ? 100000 : int(width);
#ifdef OVQL_IEEE
    int n = std::snprintf(out, room, zero ? "%0*.*f" : "%*.*f", w, int(decimals), v);
#else
    int n = std::snprintf(out, room, zero ? "%0*.*Df" : "%*.*Df", w, int(decimals), v);
#endif
    return n < 0 ? 0 : size_t(n);
}

// A number printed into a buffer that grows to what the number needs: DECIMAL widths have no
// upper bound, and a decimal64 printed with "%f" may take some 400 characters.
template <class Print>
bool PlacePrinted(OVQL_QUERY* q, char* at, uint64_t width, Print print) {
    char local[512];
    size_t n = print(local, sizeof local);
    if (n < sizeof local) return PlaceNumber(q, at, width, local, n);
    std::string big(n + 1, '\0');
    print(big.data(), big.size());
    return PlaceNumber(q, at, width, big.c_str(), n);
}

ovql_number AsNumber(Constant const& c) {
    switch (c.type) {
    case CONST_INT:
    case CONST_LONG: return ovql_number(c.l);
    case CONST_DOUBLE: return c.d;
    case CONST_STRING:
    case CONST_BLOB: return ovql::ReadNumber(TextOf(c));
    default: return ovql_number(0);
    }
}

int64_t AsInteger(Constant const& c) {
    switch (c.type) {
    case CONST_INT:
    case CONST_LONG: return c.l;
    case CONST_DOUBLE: return _ovql_WholeNumber(c.d);
    case CONST_STRING:
    case CONST_BLOB: return ovql::ReadInteger(TextOf(c));
    default: return 0;
    }
}

}  // namespace

namespace ovql {

size_t PrintInteger(char* out, size_t room, int64_t v, uint64_t width, bool zero) {
    // The digits are counted first and written two at a time from the end, straight into out:
    // every integer cell shown or stored comes through here.
    uint64_t u = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
    size_t digits = size_t(DigitCount(u));
    size_t n = digits + (v < 0 ? 1 : 0);
    size_t total = n < width ? size_t(width) : n;
    if (total > room) return total;
    size_t pad = total - n;
    char* w = out;
    if (v < 0 && zero) *w++ = '-';
    for (size_t i = 0; i < pad; ++i) *w++ = zero ? '0' : ' ';
    if (v < 0 && !zero) *w++ = '-';
    PutDigitsBefore(w + digits, u);
    return total;
}

bool PlainIntegerFormat(char const* f, uint64_t* width, bool* zero) {
    if (!f || *f++ != '%') return false;
    *zero = *f == '0';
    if (*zero) ++f;
    uint64_t w = 0;
    while (*f >= '0' && *f <= '9') w = w * 10 + uint64_t(*f++ - '0');
    while (*f == 'l') ++f;
    if (*f != 'd' || f[1] != '\0') return false;
    *width = w;
    return true;
}

}  // namespace ovql

bool _ovql_RecordNumber(char const* key, int* recnum) {
    char const* p = key;
    while (*p == ' ') ++p;
    long long n = 0;
    char const* digits = p;
    for (; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + (*p - '0');
        if (n > INT_MAX) return false;
    }
    if (p == digits) return false;
    while (*p == ' ') ++p;
    if (*p) return false;
    *recnum = int(n);
    return true;
}

// ---------------------------------------------------------------- cells

bool UpdString(OVQL_QUERY* q, PhysField* column, char const* text, uint64_t length) {
    OVQL* ovql = q ? q->ovql : nullptr;
    Constant& cell = column->value;
    if (!text) length = 0;
    bool key = column->key <= 0;
    uint64_t limit = key ? column->keywidth : column->size;
    if (!column->blob && length > limit) length = limit;
    bool text_key = column->TextKey();
    if (text_key) length = _ovql_TrimmedLength(text, length);
    if (column->fulltext) {
        uint64_t had = IsText(cell.type) ? cell.length : 0;
        if (had != length || (length && std::memcmp(TextOf(cell), text, length) != 0)) column->changed = 1;
    }
    uint64_t room = key && !text_key && length < column->keywidth ? column->keywidth : length;
    // The text may be the cell's own bytes, which growing the cell would move.
    std::string copy;
    if (text && IsText(cell.type) && cell.s && text >= cell.s && text < cell.s + cell.capacity) {
        copy.assign(text, length);
        text = copy.data();
    }
    if (!_ovql_AllocPhysString(ovql, column, &cell, room)) return false;
    if (length) std::memmove(cell.s, text, length);
    if (room > length) std::memset(cell.s + length, ' ', room - length);
    cell.s[room] = '\0';
    cell.length = room;
    cell.type = column->blob ? CONST_BLOB : CONST_STRING;
    return true;
}

namespace {

// A value its column cannot hold whole is refused: written, it would be read back as another
// number (the low bits of an integer, a DECIMAL with digits the column has no room for).
bool InRange(OVQL_QUERY* q, PhysField const* column, Constant const& cell) {
    bool ok = true;
    char shown[64] = "";
    if (cell.type == CONST_INT || cell.type == CONST_LONG) {
        int64_t lo, hi;
        bool u = column->unsign != 0;
        switch (column->type) {
        case OVQL_TYPE_TINY: lo = u ? 0 : -128, hi = u ? 255 : 127; break;
        // The record keeps 16 and 32 bits with their sign.
        case OVQL_TYPE_SHORT: lo = u ? 0 : -32768, hi = 32767; break;
        case OVQL_TYPE_INT24: lo = u ? 0 : -8388608, hi = u ? 16777215 : 8388607; break;
        case OVQL_TYPE_LONG: lo = u ? 0 : INT32_MIN, hi = INT32_MAX; break;
        default: return true;
        }
        ok = cell.l >= lo && cell.l <= hi;
        if (!ok) std::snprintf(shown, sizeof shown, "%lld", static_cast<long long>(cell.l));
    } else if (uint64_t p = column->precision ? column->precision : column->keywidth;
               cell.type == CONST_DOUBLE && column->type == OVQL_TYPE_DECIMAL && p >= column->decimals &&
               p - column->decimals < 17) {
        // DECIMAL(p,s) holds fewer than 10^(p-s) before its point: below 1 when p = s.
        std::string limit = "1" + std::string(p - column->decimals, '0');
        ovql_number top = ovql::ReadNumber(limit.c_str());
        ok = cell.d < top && cell.d > -top;
        if (!ok && column->format) ovql::FormatNumber(shown, sizeof shown, column->format, cell.d);
    }
    if (ok) return true;
    char const* number = shown;
    while (*number == ' ') ++number;
    std::string text = std::string("value ") + number + " out of range for column " +
                       (column->table && column->table->name ? column->table->name : "") + "." +
                       (column->name ? column->name : "");
    OVQL_ERROR(1012, q ? q->ovql : nullptr, text.c_str());
    return false;
}

}  // namespace

bool _ovql_UpdField(OVQL_QUERY* q, Constant* value, PhysField* column, QueryType type) {
    OVQL* ovql = q ? q->ovql : nullptr;
    Constant none {};
    Constant const& v = value ? *value : none;
    Constant& cell = column->value;
    bool inserting = type == QUERY_INSERT || type == QUERY_REPLACE;
    bool unset = Unset(cell);

    if (IsTime(column->type)) {
        _ovql_FreePhysString(&cell);
        switch (v.type) {
        case CONST_INT:
        case CONST_LONG: SetNumber(cell, ovql_number(v.l)); return true;
        case CONST_DOUBLE: SetNumber(cell, v.d); return true;
        case CONST_STRING: {
            char const* t = TextOf(v);
            ovql_number d = column->type == OVQL_TYPE_DATE   ? _ovql_dbl_storage_sdate(t)
                            : column->type == OVQL_TYPE_TIME ? _ovql_dbl_storage_time(t)
                                                             : _ovql_dbl_storage_timestamp(t);
            SetNumber(cell, d);
            return true;
        }
        default: break;  // NULL and blobs
        }
        bool now = column->type == OVQL_TYPE_TIMESTAMP && (column->on_update || (column->on_insert && inserting));
        if (now && column->def.type == CONST_DOUBLE) {
            SetNumber(cell, column->def.d);
            return true;
        }
        return UpdString(q, column, nullptr, 0);
    }

    if (IsDateForm(column->type)) {
        Constant const* from = &v;
        if (v.type == CONST_NULL) {
            if (!inserting) return UpdString(q, column, nullptr, 0);
            if (!TakesDefault(column, inserting, unset)) return true;
            from = &column->def;
        }
        char stored[64];
        if (!_ovql_str_storage_date(stored, sizeof stored, from, column)) {
            OVQL_ERROR(1016, ovql, stored);
            return false;
        }
        return UpdString(q, column, stored, std::strlen(stored));
    }

    switch (column->vclass) {
    case CONST_INT:
    case CONST_LONG:
    case CONST_DOUBLE: {
        _ovql_FreePhysString(&cell);
        if (v.type == CONST_NULL) {
            if (TakesDefault(column, inserting, unset)) return _ovql_UpdField(q, &column->def, column, type);
            return UpdString(q, column, nullptr, 0);
        }
        bool negative;
        if (column->vclass == CONST_DOUBLE) {
            ovql_number d = AsNumber(v);
            SetNumber(cell, d);
            negative = d < 0;
        } else {
            int64_t n = AsInteger(v);
            SetInteger(cell, column->vclass, n);
            negative = n < 0;
        }
        if (column->unsign && negative) {
            OVQL_ERROR(1032, ovql, column->name);
            return false;
        }
        return InRange(q, column, cell);
    }
    default: break;
    }

    // Text and blob columns.
    switch (v.type) {
    case CONST_NULL:
        // A rewrite stores what a new record given NULL stores: the empty text, as a NULL is
        // kept in a text column.
        if (inserting && TakesDefault(column, inserting, unset)) return _ovql_UpdField(q, &column->def, column, type);
        return UpdString(q, column, nullptr, 0);
    case CONST_STRING:
    case CONST_BLOB: return UpdString(q, column, v.s, v.s ? v.length : 0);
    default: {
        // The statement's constant stays a number: a row may be converted twice.
        Constant text = v;
        if (!_ovql_ToString(q, &text)) return false;
        bool ok = UpdString(q, column, text.s, text.length);
        _ovql_FreeValue(&text);
        return ok;
    }
    }
}

void UpdDefaultTimestamps(OVQL* ovql) {
    if (!ovql || !ovql->catalog) return;
    // The clock and the local date are read once, and only when a column's default follows
    // them: most statements meet none, and the local date costs a time-zone conversion.
    bool read = false;
    ovql_number now {};
    int64_t today = 0;
    auto clock = [&] {
        if (read) return;
        read = true;
        timeval tv {};
        gettimeofday(&tv, nullptr);
        now = ovql::FromBinary(double(tv.tv_sec) + double(tv.tv_usec) / 1000000.0);
        time_t secs = tv.tv_sec;
        tm lt {};
        localtime_r(&secs, &lt);
        today = _ovql_DayNumber(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
    };
    PhysCatalog* c = ovql->catalog;
    for (uint32_t i = 0; i < c->count; ++i) {
        PhysTable& t = c->tables[i];
        for (uint32_t j = 0; j < t.fields.count; ++j) {
            PhysField& f = t.fields[j];
            if (!f.has_default) continue;
            if (f.type == OVQL_TYPE_TIMESTAMP || f.type == OVQL_TYPE_DATETIME) {
                clock();
                _ovql_FreePhysString(&f.def);
                SetNumber(f.def, now);
            } else if (IsDateForm(f.type)) {
                clock();
                _ovql_FreePhysString(&f.def);
                SetInteger(f.def, CONST_LONG, today);
            }
        }
    }
}

// ---------------------------------------------------------------- keys

bool _ovql_KeyText(OVQL_QUERY* q, char* key, PhysField const* place, PhysField const* column, Constant const* value) {
    OVQL* ovql = q ? q->ovql : nullptr;
    char* at = key + place->KeyOffset();
    uint64_t width = place->keywidth;
    Constant const& c = *value;
    if (c.type == CONST_NULL) {
        if (!place->nullable) {
            OVQL_ERROR(1020, ovql, TableName(place), place->name);
            return false;
        }
        std::memset(at, ' ', width);
        return true;
    }
    if (IsDateForm(column->type)) {
        // A text is the stored text already; a number is a day number.
        if (IsText(c.type)) {
            Place(at, width, TextOf(c), c.length);
            return true;
        }
        char stored[64];
        _ovql_str_storage_date(stored, sizeof stored, &c, column);
        Place(at, width, stored, std::strlen(stored));
        return true;
    }
    bool zero = ZeroFilled(column);
    if (column->vclass == CONST_DOUBLE) {
        ovql_number d = AsNumber(c);
        uint64_t w = column->keywidth;
        unsigned decimals = column->decimals;
        return PlacePrinted(q, at, width,
                            [&](char* out, size_t room) { return PrintDecimal(out, room, d, w, decimals, zero); });
    }
    bool integer = column->vclass == CONST_INT || column->vclass == CONST_LONG;
    switch (c.type) {
    case CONST_INT:
    case CONST_LONG:
    case CONST_DOUBLE:
        if (integer) {
            int64_t n = c.type == CONST_DOUBLE ? _ovql_WholeNumber(c.d) : c.l;
            uint64_t w = column->keywidth;
            return PlacePrinted(q, at, width,
                                [&](char* out, size_t room) { return ovql::PrintInteger(out, room, n, w, zero); });
        } else {
            // A number in a text column is placed as its text.
            Constant text = c;
            if (!_ovql_ToString(q, &text)) return false;
            Place(at, width, TextOf(text), text.length);
            _ovql_FreeValue(&text);
            return true;
        }
    default:
        Place(at, width, TextOf(c), c.length);
        return true;
    }
}

bool CopyPhysFieldToKeyBuffer(OVQL_QUERY* q, char* key, PhysField* place, PhysField* value) {
    return _ovql_KeyText(q, key, place, value, &value->value);
}

// ---------------------------------------------------------------- records

bool MapPhysFieldsToRecord(OVQL_QUERY* q, PhysTable* table, OvqlFile* file) {
    OVQL* ovql = q ? q->ovql : nullptr;
    auto* rec = reinterpret_cast<unsigned char*>(file->record);
    ovrin::CTagWriter w(rec, file->reclen);
    for (uint32_t i = 0; i < table->fields.count; ++i) {
        PhysField& f = table->fields[i];
        if (f.key <= 0) continue;
        Constant const& c = f.value;
        uint64_t need;
        bool ok;
        switch (c.type) {
        case CONST_NULL:
            if (!f.nullable) {
                OVQL_ERROR(1020, ovql, table->name, f.name);
                return false;
            }
            need = 2;
            ok = w.String("", 0);
            break;
        case CONST_INT:
            // The item holds the low 16 bits, as the system has always stored them.
            need = 3;
            ok = w.Int16(int16_t(uint16_t(uint64_t(c.l))));
            break;
        case CONST_LONG:
            need = 5;
            ok = w.Int32(int32_t(uint32_t(uint64_t(c.l))));
            break;
        case CONST_DOUBLE:
            need = 9;
#ifdef OVQL_IEEE
            ok = w.Ieee(c.d);
#else
            ok = w.Dfp(c.d);
#endif
            break;
        case CONST_STRING:
        case CONST_BLOB: {
            uint64_t n = c.s ? c.length : 0;
            need = n + (n <= 255 ? 2 : 5);
            ok = w.String(TextOf(c), n);
            break;
        }
        default: continue;
        }
        if (!ok) {
            OVQL_ERROR(1014, ovql, file->key ? file->key : "", long(w.Pos() + need), long(file->reclen));
            return false;
        }
    }
    // A direct file takes a record whose first byte is 0 for an empty slot, so a row of a table
    // with no data columns would be lost as soon as it is written: such a row holds one empty
    // text item instead, which no column reads (or its tag alone, in a one-byte record).
    bool const marked = w.Pos() == 0 && table->org == 'd' && file->reclen > 0;
    if (marked) w.String("", 0);
    // The end byte when it fits, and zeros for the rest: nothing of an earlier record stays.
    w.End();
    if (marked && w.Pos() == 0) {
        rec[0] = ovrin::TAG_STRING;
        file->used = 1;
        return true;
    }
    file->used = w.Pos() < file->reclen ? w.Pos() + 1 : w.Pos();
    return true;
}

namespace {

char const* DirectKeyType(PhysTable const* pt) {
    for (uint32_t j = 1; j < pt->fields.count; ++j) {
        if (pt->fields[j].key != 0) continue;
        switch (pt->fields[j].type) {
        case OVQL_TYPE_TINY: return "TINYINT";
        case OVQL_TYPE_SHORT: return "SMALLINT";
        case OVQL_TYPE_YEAR: return "YEAR";
        default: return "INT";
        }
    }
    return "INT";
}

}  // namespace

std::string _ovql_KeyValues(PhysTable const* pt, char const* key) {
    std::string text = key ? std::string(key, strnlen(key, pt ? pt->keylen : 0)) : std::string();
    std::vector<std::pair<uint64_t, uint64_t>> parts;
    for (uint32_t j = 1; pt && j < pt->fields.count; ++j)
        if (pt->fields[j].key == 0) parts.push_back({pt->fields[j].KeyOffset(), pt->fields[j].keywidth});
    std::sort(parts.begin(), parts.end());
    if (parts.empty()) parts.push_back({0, text.size()});
    std::string shown;
    for (size_t i = 0; i < parts.size(); ++i) {
        uint64_t at = parts[i].first < text.size() ? parts[i].first : text.size();
        std::string part = text.substr(at, parts[i].second);
        size_t a = part.find_first_not_of(' ');
        size_t b = part.find_last_not_of(' ');
        shown += (i ? ", " : "") + (a == std::string::npos ? std::string() : part.substr(a, b - a + 1));
    }
    return shown;
}

bool _ovql_DirectKeyFits(OVQL_QUERY* q, Table* table, char const* key) {
    PhysTable const* pt = table ? table->ptable : nullptr;
    if (!pt || pt->org != 'd' || !key) return true;
    char const* p = key;
    while (*p == ' ') ++p;
    char const* number = p;
    if (*p == '-' || *p == '+') ++p;
    char const* digits = p;
    while (*p >= '0' && *p <= '9') ++p;
    char const* end = p;
    while (*p == ' ') ++p;
    if (end == digits || *p) return true;
    // Compared as digits, so that no key is too long to be told apart.
    while (*digits == '0' && digits + 1 < end) ++digits;
    bool negative = *number == '-' && !(end - digits == 1 && *digits == '0');
    size_t n = size_t(end - digits);
    std::string const last = std::to_string(kOvqlLastRecord);
    bool low = negative || (n == 1 && *digits == '0');
    bool high = !negative && (n > last.size() || (n == last.size() && std::memcmp(digits, last.data(), n) > 0));
    if (!low && !high) return true;
    std::string shown = std::string(negative ? "-" : "") + std::string(digits, n);
    std::string rule = "key " + shown + " out of range: " + DirectKeyType(pt) + " keys of this table are record numbers " +
                       (low ? std::string("from 1") : "up to " + last);
    OVQL_ERROR(1015, q ? q->ovql : nullptr, rule.c_str());
    return false;
}

namespace {

// WriteRecord and AddRecord: adding writes only a record whose key no record holds, and says
// so through taken.
bool PutRecord(OVQL_QUERY* q, Table* table, OvqlFile* file, char const* key, bool adding, bool* taken) {
    OVQL* ovql = q ? q->ovql : nullptr;
    char letter = table && table->ptable ? table->ptable->org : '\0';
    char const* name = table && table->name ? table->name : "";
    if (!key) key = "";
    if (key != file->key) {
        size_t n = strnlen(key, file->keyroom);
        std::memmove(file->key, key, n);
        file->key[n] = '\0';
    }
    // A channel that fails throws nothing past here: every failure is the 1015 of its call.
    auto written = [&](char const* call, auto write) {
        int n = 0;
        if (_ovql_WriteHook) _ovql_WriteHook();
        if (file->channel) file->channel->iLastError = 0;
        try {
            n = write();
        } catch (int) {
            n = 0;
        }
        if (n > 0) return true;
        if (adding && file->channel && file->channel->iLastError == kOvqlKeyTaken) {
            *taken = true;
            return false;
        }
        OVQL_ERROR(1015, ovql, call, name, file->key, n, file->channel ? file->channel->iLastError : 0);
        return false;
    };
    if (letter == 'i' || letter == 'k') {
        if (adding) return written("insertk", [&] { return ovrin::insertk(file->channel, file->key, file->record); });
        return written("writek", [&] { return ovrin::writek(file->channel, file->key, file->record); });
    }
    if (letter == 'd') {
        char const* call = adding ? "linsertk" : "lwritek";
        if (!_ovql_DirectKeyFits(q, table, file->key)) return false;
        // A key that is no record number would write some other record: "12.25" is not 12.
        int recnum = 0;
        if (!_ovql_RecordNumber(file->key, &recnum)) return written(call, [] { return 0; });
        file->recnum = recnum;
        if (adding) return written(call, [&] { return ovrin::linsertk(file->channel, &file->recnum, file->record); });
        return written(call, [&] { return ovrin::lwritek(file->channel, &file->recnum, file->record); });
    }
    return true;
}

}  // namespace

bool WriteRecord(OVQL_QUERY* q, Table* table, OvqlFile* file, char const* key) {
    return PutRecord(q, table, file, key, false, nullptr);
}

bool AddRecord(OVQL_QUERY* q, Table* table, OvqlFile* file, char const* key, bool* taken) {
    *taken = false;
    return PutRecord(q, table, file, key, true, taken);
}
