#include "core/drivers/mysql.h"

#include <langinfo.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "base/scr.h"
#include "core/drivers/sql.h"
#include "core/tagged.h"

// libdfp's printf hooks, which give printf its %D conversions of decimal64.
extern "C" int register_printf_dfp(void);

namespace ovrin {

namespace {

constexpr int kNoMemory = 12;
constexpr int kNoRight = 13;
constexpr int kRefused = 1045;
constexpr int kStatementFailed = 1046;
constexpr int kTruncated = 1028;
constexpr int kTooManyFields = 1049;
constexpr int kBadItem = 1088;

[[noreturn]] void Fail(OVFILE* f, int code) {
    f->iLastError = code;
    throw code;
}

template <class T>
T Load(unsigned char const* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The key column into the key buffer, or the record number of a direct table.
void KeyFromColumn(OVFILE* f, char const* value, unsigned long length) {
    if (f->iOrg == ORG_SQLDIRECT) {
        f->iRecNum = value ? int32_t(std::strtol(value, nullptr, 10)) : 0;
        return;
    }
    size_t keyLen = size_t(f->iKeyLen);
    size_t n = value ? std::min<size_t>(length, keyLen) : 0;
    if (n) std::memcpy(f->pBuffer, value, n);
    std::memset(f->pBuffer + n, 0, keyLen + 1 - n);
}

}  // namespace

CMySql::CMySql(unsigned int channels, CSql* sql) : vFiles(channels), pSql(sql) {}

CMySql::~CMySql() {
    if (pConnection) {
        mysql_close(pConnection);
        mysql_server_end();
    }
}

int CMySql::Connect(char const*, char const* host, char const* password, unsigned int port) {
    MYSQL* handle = mysql_init(nullptr);
    if (!handle) throw kNoMemory;
    auto refuse = [&] {
        pSql->sLastError = mysql_error(handle);
        mysql_close(handle);
        throw kRefused;
    };
    // The tables are latin1 and records carry bytes 128-255 as they are: a connection in
    // another character set would convert them on the way.
    mysql_options(handle, MYSQL_SET_CHARSET_NAME, "latin1");
    char const* master = Ovrin ? Ovrin->sMaster.c_str() : "";
    if (!mysql_real_connect(handle, host, master, password, master, port, nullptr, 0)) refuse();
    if (mysql_query(handle, "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED;") != 0) refuse();
    // Values are escaped with backslashes, which this mode would take as plain characters.
    if (mysql_query(handle,
                    "SET SESSION sql_mode = TRIM(BOTH ',' FROM REPLACE(CONCAT(',', @@SESSION.sql_mode, ','), "
                    "',NO_BACKSLASH_ESCAPES,', ','));") != 0)
        refuse();
    mysql_autocommit(handle, 0);
    pConnection = handle;
    return 1;
}

int CMySql::Query(OVFILE* f, char const* sql, int flag) {
    if (mysql_query(pConnection, sql) == 0) {
        // A statement that gives rows is not read here; its result must still be taken.
        if (MYSQL_RES* rows = mysql_store_result(pConnection)) mysql_free_result(rows);
        if (std::strcmp(sql, "START TRANSACTION;") == 0) {
            bExplicit = true;
        } else if (std::strcmp(sql, "COMMIT;") == 0 || std::strcmp(sql, "ROLLBACK;") == 0) {
            bExplicit = false;
            bImplicit = false;
        }
        return 0;
    }
    pSql->sLastError = mysql_error(pConnection);
    pSql->iSqlError = int32_t(mysql_errno(pConnection));
    int code = pSql->iSqlError == 1142 ? kNoRight : pSql->iSqlError == 1406 ? kTruncated : kStatementFailed;
    errno = code;
    if (f) f->iLastError = code;
    if (flag) throw code;
    return code;
}

CSqlRow CSqlRow::From(MYSQL_RES* result, MYSQL_ROW row) {
    CSqlRow r;
    r.pValues = row;
    r.pLengths = mysql_fetch_lengths(result);
    unsigned n = mysql_num_fields(result);
    r.vTypes.reserve(n);
    for (unsigned i = 0; i < n; ++i) r.vTypes.push_back(mysql_fetch_field_direct(result, i)->type);
    return r;
}

CBString CMySql::KeyValue(OVFILE const* f) {
    if (f->iOrg == ORG_SQLDIRECT) return CBString(std::to_string(f->iRecNum).c_str());
    size_t n = f->iKeyLen > 0 ? strnlen(reinterpret_cast<char const*>(f->pBuffer), size_t(f->iKeyLen)) : 0;
    return CBString(f->pBuffer, int(n));
}

void CMySql::BinRow2BinRecord(OVFILE* f, CMySqlFile&, CSqlRow const& row) {
    f->iBytesRead = 0;
    f->iReadPos = 0;
    if (row.Columns() < 1) return;
    KeyFromColumn(f, row.pValues[0], row.pLengths[0]);
    size_t dataLen = size_t(f->iDataLen);
    char const* record = row.Columns() > 1 ? row.pValues[1] : nullptr;
    size_t n = record ? row.pLengths[1] : 0;
    if (n > dataLen) {
        std::memcpy(f->pData, record, dataLen);
        f->pData[dataLen] = 0;
        f->iBytesRead = int32_t(dataLen);
    } else {
        if (n) std::memcpy(f->pData, record, n);
        std::memset(f->pData + n, 0, dataLen + 1 - n);
        f->iBytesRead = int32_t(n);
    }
}

void CMySql::Row2BinRecord(OVFILE* f, CMySqlFile&, CSqlRow const& row) {
    f->iBytesRead = 0;
    f->iReadPos = 0;
    if (row.Columns() < 1) return;
    KeyFromColumn(f, row.pValues[0], row.pLengths[0]);
    size_t dataLen = size_t(f->iDataLen);
    size_t pos = 0;
    auto room = [&](size_t size) {
        if (size > dataLen - pos) Fail(f, kTruncated);
    };
    // One fixed-size item: its tag and its value in the machine's byte order.
    auto put = [&](unsigned char tag, void const* v, size_t size) {
        room(1 + size);
        f->pData[pos] = tag;
        std::memcpy(f->pData + pos + 1, v, size);
        pos += 1 + size;
    };
    for (unsigned i = 1; i < row.Columns(); ++i) {
        char const* value = row.pValues[i];
        unsigned long length = value ? row.pLengths[i] : 0;
        unsigned char* out = f->pData + pos;
        switch (row.vTypes[i]) {
        case MYSQL_TYPE_DECIMAL:
        case MYSQL_TYPE_FLOAT:
        case MYSQL_TYPE_DOUBLE:
        case MYSQL_TYPE_LONGLONG:
        case MYSQL_TYPE_NEWDECIMAL: {
            decimal64 d = 0;
            if (!value || !DfpFromText(std::string(value, length).c_str(), d)) d = 0;
            put(TAG_DFP, &d, 8);
            break;
        }
        case MYSQL_TYPE_TINY:
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_BIT:
        case MYSQL_TYPE_ENUM: {
            auto v = int16_t(value ? std::strtol(value, nullptr, 10) : 0);
            put(TAG_INT16, &v, 2);
            break;
        }
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_INT24: {
            auto v = int32_t(value ? std::strtol(value, nullptr, 10) : 0);
            put(TAG_INT32, &v, 4);
            break;
        }
        default:
            if (length <= 255) {
                room(2 + length);
                out[0] = TAG_STRING;
                out[1] = static_cast<unsigned char>(length);
                if (length) std::memcpy(out + 2, value, length);
                pos += 2 + length;
            } else {
                if (length > dataLen) Fail(f, kTruncated);
                room(5 + length);
                auto n = uint32_t(length);
                out[0] = TAG_LSTRING;
                std::memcpy(out + 1, &n, 4);
                std::memcpy(out + 5, value, length);
                pos += 5 + length;
            }
            break;
        }
    }
    f->iBytesRead = int32_t(pos);
}

CBString CMySql::BinRecord2BinQuery(OVFILE* f) {
    CBString key = KeyValue(f);
    int n = std::max(0, std::min(f->iWritePos, f->iDataLen));
    std::string out = "'";
    out += std::string(CSql::Quote(key.c_str(), int(key.size())).c_str());
    out += "','";
    CBString record = CSql::Quote(reinterpret_cast<char const*>(f->pData), n);
    out.append(record.c_str(), record.size());
    out += "'";
    return CBString(out.data(), int(out.size()));
}

CBString CMySql::BinRecord2Query(OVFILE* f, CMySqlFile& state) {
    CBString key = KeyValue(f);
    CBString quotedKey = CSql::Quote(key.c_str(), int(key.size()));
    std::string out = "'";
    out.append(quotedKey.c_str(), quotedKey.size());
    out += "'";
    size_t columns = 1;
    size_t dataLen = f->iDataLen > 0 ? size_t(f->iDataLen) : 0;
    unsigned char const* p = f->pData;
    // Every item is checked against the data length before it is read: a damaged length must
    // neither read past the buffer nor send a part of it.
    auto need = [&](size_t pos, size_t size) {
        if (size > dataLen || pos > dataLen - size) Fail(f, kBadItem);
    };
    auto text = [&](unsigned char const* bytes, size_t n) {
        CBString q = CSql::Quote(reinterpret_cast<char const*>(bytes), int(n));
        out += ",'";
        out.append(q.c_str(), q.size());
        out += "'";
    };
    for (size_t pos = 0; pos < dataLen && p[pos] != TAG_END;) {
        unsigned char tag = p[pos];
        unsigned char const* v = p + pos + 1;
        switch (tag) {
        case TAG_INT16:
            need(pos, 3);
            out += "," + std::to_string(Load<int16_t>(v));
            pos += 3;
            break;
        case TAG_INT32:
            need(pos, 5);
            out += "," + std::to_string(Load<int32_t>(v));
            pos += 5;
            break;
        case TAG_BCD:
        case TAG_DFP:
        case TAG_IEEE: {
            need(pos, 9);
            unsigned char bytes[8];
            std::memcpy(bytes, v, 8);
            decimal64 d;
            if (tag == TAG_DFP) {
                std::memcpy(&d, bytes, 8);
            } else {
                if (tag == TAG_BCD) bcd2ieee(bytes);
                d = Ieee2Dfp(Load<double>(bytes));
            }
            CBString number = t_PrintDecimal("%Da", d);
            out += ",";
            out.append(number.c_str(), number.size());
            pos += 9;
            break;
        }
        case TAG_STRING:
            need(pos, 2);
            need(pos + 2, v[0]);
            text(v + 1, v[0]);
            pos += 2 + v[0];
            break;
        case TAG_WSTRING: {
            need(pos, 3);
            size_t n = Load<uint16_t>(v);
            need(pos + 3, n);
            text(v + 2, n);
            pos += 3 + n;
            break;
        }
        case TAG_LSTRING: {
            need(pos, 5);
            size_t n = Load<uint32_t>(v);
            need(pos + 5, n);
            text(v + 4, n);
            pos += 5 + n;
            break;
        }
        default:
            Fail(f, kBadItem);
        }
        ++columns;
    }
    size_t formats = state.sFormat.size();
    if (columns > formats) Fail(f, kTooManyFields);
    for (size_t i = columns; i < formats; ++i) out += state.sFormat[int(i)] == 's' ? ",''" : ",0";
    return CBString(out.data(), int(out.size()));
}

CBString CMySql::t_PrintDecimal(char const* format, decimal64 value) {
    static std::once_flag hooks;
    std::call_once(hooks, [] { register_printf_dfp(); });
    char text[128];
    int n = std::snprintf(text, sizeof text, format, value);
    if (n < 0) return CBString();
    std::string out(text, std::min<size_t>(size_t(n), sizeof text - 1));
    char const* radix = nl_langinfo(RADIXCHAR);
    if (radix && *radix && std::strcmp(radix, ".") != 0) {
        size_t at = out.find(radix);
        if (at != std::string::npos) out.replace(at, std::strlen(radix), ".");
    }
    return CBString(out.data(), int(out.size()));
}

}  // namespace ovrin
