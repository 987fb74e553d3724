/*
 * Keeps record files as tables of a MySQL server, over one connection that all channels share.
 * Connect must come first; Open then notes the table's names in the channel's CMySqlFile, found by
 * channel number. A read builds a SELECT and unpacks one row into the key and data buffers, and a
 * write packs those buffers into a REPLACE. Row locks live as long as the transaction: reads and
 * writes begin an implicit one, and EndImplicit commits it unless the program began its own.
 */
#include "core/drivers/mysql.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/scr.h"
#include "core/channel.h"
#include "core/drivers/openfiles.h"
#include "core/drivers/sql.h"
#include "core/drivers/sqlclient.h"
#include "core/filemngr.h"
#include "core/init.h"
#include "core/tagged.h"


namespace ovrin {

namespace {

// Callers meet these codes thrown, returned, or left in errno and the channel's iLastError,
// depending on the method.
constexpr int kNoMemory = 12;
constexpr int kNoRight = 13;
constexpr int kRefused = 1045;
constexpr int kStatementFailed = 1046;
constexpr int kTruncated = 1028;
constexpr int kTooManyFields = 1049;
constexpr int kBadItem = 1088;
constexpr int kBadAccess = 1014;
constexpr int kBadChannel = 9;
// innodb_lock_wait_timeout's "for ever", and the largest lock_wait_timeout the server takes.
constexpr int kForever = 1073741824;
constexpr int kLongestMetadataWait = 31536000;

// The client's calls; loaded by the first connection, before any other call is made.
CSqlClient const& Db() { return t_SqlClientLoaded(); }

// The code is noted on the channel before the throw, so Error still reports it once the exception
// has been caught. Setting errno is left to the caller.
[[noreturn]] void Fail(OVFILE* f, int code) {
    f->iLastError = code;
    throw code;
}

// Items start at any byte of a record, so a value is copied out rather than read through a cast
// pointer, which might be misaligned.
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
    // A longer value is cut to iKeyLen, and the rest is zeroed together with the extra byte
    // AllocBuffers leaves behind the key. With iKeyLen 10 and a value of 4 bytes, 7 zero bytes
    // follow it. No trace of the previous key may stay, because KeyValue takes the key up to its
    // first zero byte.
    size_t keyLen = size_t(f->iKeyLen);
    size_t n = value ? std::min<size_t>(length, keyLen) : 0;
    if (n) std::memcpy(f->pBuffer, value, n);
    std::memset(f->pBuffer + n, 0, keyLen + 1 - n);
}

}  // namespace

CMySqlFile::~CMySqlFile() {
    FreeResult();
    CloseHeld();
}

// Growing vFiles moves the states. The source must lose both pointers, or its destructor would
// free the result and release the held file that now belong to the new state. The pointers in oRow
// lead into the result's own memory, so they stay as good as before the move.
CMySqlFile::CMySqlFile(CMySqlFile&& o) noexcept
    : pHeld(o.pHeld), pResult(o.pResult), oRow(o.oRow), bForward(o.bForward), sCurKey(o.sCurKey), sSchema(o.sSchema),
      sTable(o.sTable), sKeyColumn(o.sKeyColumn), sFormat(o.sFormat), bBeforeFirst(o.bBeforeFirst),
      bAfterLast(o.bAfterLast), bRowLocked(o.bRowLocked) {
    o.pHeld = nullptr;
    o.pResult = nullptr;
}

// May be called again at any time, as the pointer is cleared. The client is touched only when
// there is a result, so a state that never ran a query needs no loaded client to be destroyed.
void CMySqlFile::FreeResult() {
    if (pResult) Db().mysql_free_result(pResult);
    pResult = nullptr;
}

void CMySqlFile::CloseHeld() {
    // Through the table of open files: closing a descriptor of the description would drop the
    // exclusive lock another channel of this process holds on it.
    if (pHeld) COpenFiles::Release(pHeld);
    pHeld = nullptr;
}

CMySql::CMySql(unsigned int channels, CSql* sql) : iChannels(channels), pSql(sql) {}

// The results go first, while the client library is still up. The states' own destructors run
// after this body and then find nothing left to free.
CMySql::~CMySql() {
    for (auto& s : vFiles) {
        s.FreeResult();
        s.CloseHeld();
    }
    if (pConnection) {
        Db().mysql_close(pConnection);
        Db().mysql_server_end();
    }
}

int CMySql::Connect(char const*, char const* host, char const* password, unsigned int port) {
    if (!t_SqlClient(pSql->sLastError)) throw kRefused;
    MYSQL* handle = Db().mysql_init(nullptr);
    if (!handle) throw kNoMemory;
    // The message belongs to the handle, so it is copied out before the handle is closed.
    auto refuse = [&] {
        pSql->sLastError = Db().mysql_error(handle);
        Db().mysql_close(handle);
        throw kRefused;
    };
    // The tables are latin1 and records carry bytes 128-255 as they are: a connection in
    // another character set would convert them on the way.
    Db().mysql_options(handle, MYSQL_SET_CHARSET_NAME, "latin1");
    // One name serves as both the user and the database of the connection; without Ovrin it is
    // empty.
    char const* master = Ovrin ? Ovrin->sMaster.c_str() : "";
    if (!Db().mysql_real_connect(handle, host, master, password, master, port, nullptr, 0)) refuse();
    // A channel that only reads does not commit between its reads. At this level each statement
    // still sees what others have committed by then, where a repeatable read would stay at the
    // first snapshot.
    if (Db().mysql_query(handle, "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED;") != 0) refuse();
    // Values are escaped with backslashes, which this mode would take as plain characters.
    if (Db().mysql_query(handle,
                    "SET SESSION sql_mode = TRIM(BOTH ',' FROM REPLACE(CONCAT(',', @@SESSION.sql_mode, ','), "
                    "',NO_BACKSLASH_ESCAPES,', ','));") != 0)
        refuse();
    // With autocommit on, the lock of a SELECT ... FOR UPDATE would be gone as soon as the
    // statement ended.
    Db().mysql_autocommit(handle, 0);
    // Kept only now that every step went through, so pConnection never names a half prepared
    // connection.
    pConnection = handle;
    return 1;
}

// Runs a statement whose rows, if it gives some, are not wanted. The text ends at its first zero
// byte. A failure is thrown when flag is set and otherwise returned, and either way errno and the
// SQL error fields are filled.
int CMySql::Query(OVFILE* f, char const* sql, int flag) {
    if (Db().mysql_query(pConnection, sql) == 0) {
        // A statement that gives rows is not read here; its result must still be taken.
        if (MYSQL_RES* rows = Db().mysql_store_result(pConnection)) Db().mysql_free_result(rows);
        // The transaction flags follow the exact text, semicolon included; a statement spelt
        // otherwise leaves them as they were. COMMIT and ROLLBACK clear both flags, since the
        // connection has a single transaction, whoever began it.
        if (std::strcmp(sql, "START TRANSACTION;") == 0) {
            bExplicit = true;
        } else if (std::strcmp(sql, "COMMIT;") == 0 || std::strcmp(sql, "ROLLBACK;") == 0) {
            bExplicit = false;
            bImplicit = false;
        }
        return 0;
    }
    pSql->sLastError = Db().mysql_error(pConnection);
    pSql->iSqlError = int32_t(Db().mysql_errno(pConnection));
    // Server error 1142 becomes 13 and 1406 becomes 1028; other errors become 1046, with the
    // server's own number still in iSqlError.
    int code = pSql->iSqlError == 1142 ? kNoRight : pSql->iSqlError == 1406 ? kTruncated : kStatementFailed;
    errno = code;
    if (f) f->iLastError = code;
    if (flag) throw code;
    return code;
}

// Must follow the fetch of this row directly, because the client's lengths are those of the row
// fetched last. The values and lengths are borrowed from the result and end with it.
CSqlRow CSqlRow::From(MYSQL_RES* result, MYSQL_ROW row) {
    CSqlRow r;
    r.pValues = row;
    r.pLengths = Db().mysql_fetch_lengths(result);
    unsigned n = Db().mysql_num_fields(result);
    r.vTypes.reserve(n);
    for (unsigned i = 0; i < n; ++i) r.vTypes.push_back(Db().mysql_fetch_field_direct(result, i)->type);
    return r;
}

// The key as text for a statement: record number 17 of a direct table gives "17", and a key buffer
// of AB followed by zero bytes gives "AB". A key that fills all iKeyLen bytes needs no zero byte
// to end it.
CBString CMySql::KeyValue(OVFILE const* f) {
    if (f->iOrg == ORG_SQLDIRECT) return CBString(std::to_string(f->iRecNum).c_str());
    size_t n = f->iKeyLen > 0 ? strnlen(reinterpret_cast<char const*>(f->pBuffer), size_t(f->iKeyLen)) : 0;
    return CBString(f->pBuffer, int(n));
}

// For tables that hold the whole record in their second column. The bytes are copied untouched,
// and a null or missing record reads as an empty one.
void CMySql::BinRow2BinRecord(OVFILE* f, CMySqlFile&, CSqlRow const& row) {
    f->iBytesRead = 0;
    f->iReadPos = 0;
    if (row.Columns() < 1) return;
    KeyFromColumn(f, row.pValues[0], row.pLengths[0]);
    size_t dataLen = size_t(f->iDataLen);
    char const* record = row.Columns() > 1 ? row.pValues[1] : nullptr;
    size_t n = record ? row.pLengths[1] : 0;
    // A record longer than the channel's data length is shortened without an error: with iDataLen
    // 100, a record of 120 bytes gives its first 100, a zero byte at pData[100] and iBytesRead
    // 100. That last byte is the spare one from AllocBuffers.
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

// Builds a record of tagged items from the columns after the key, one item per column, with the
// type of the column choosing the tag. Unlike BinRow2BinRecord it raises 1028 when the items do
// not fit.
void CMySql::Row2BinRecord(OVFILE* f, CMySqlFile&, CSqlRow const& row) {
    f->iBytesRead = 0;
    f->iReadPos = 0;
    if (row.Columns() < 1) return;
    KeyFromColumn(f, row.pValues[0], row.pLengths[0]);
    size_t dataLen = size_t(f->iDataLen);
    size_t pos = 0;
    auto room = [&](size_t size) {
        // pos moves on only after this check, so it stays within dataLen and the subtraction
        // cannot wrap.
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
        // Numbers that may be too large or too fine for a 32-bit item arrive as text and become
        // decimals. A null, or text that does not convert, is stored as 0, so the item still takes
        // its 9 bytes and later columns keep their place.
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
        // Other types, dates among them, travel as the server's text. Up to 255 bytes the length
        // fits one byte, so 200 bytes take 202 in the record; beyond that a 4-byte length is used,
        // and 300 bytes take 305. A null becomes an empty string.
        default:
            if (length <= 255) {
                room(2 + length);
                out[0] = TAG_STRING;
                out[1] = static_cast<unsigned char>(length);
                if (length) std::memcpy(out + 2, value, length);
                pos += 2 + length;
            } else {
                // Tested before 5 is added, so that the sum given to room cannot wrap.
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
    // Only the part of the record written so far is sent. The write position is held between 0 and
    // iDataLen: 120 with an iDataLen of 100 sends 100 bytes, and a negative one sends an empty
    // record.
    int n = std::max(0, std::min(f->iWritePos, f->iDataLen));
    std::string out = "'";
    out += std::string(CSql::Quote(key.c_str(), int(key.size())).c_str());
    out += "','";
    CBString record = CSql::Quote(reinterpret_cast<char const*>(f->pData), n);
    out.append(record.c_str(), record.size());
    out += "'";
    return CBString(out.data(), int(out.size()));
}

// The way back from Row2BinRecord: walks the tagged items up to TAG_END or the end of the data and
// gives the list for VALUES, the key first and then one value per item.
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
        // Compares by subtraction so that no sum can wrap. With dataLen 100, an item of 3 bytes at
        // 98 fails, as 98 is more than 97.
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
        // The three 8-byte number forms meet in decimal64. BCD is first turned into a double
        // within the local copy, which leaves the record itself unchanged.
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
            // Two steps, since the length byte must itself lie within the data before it can be
            // trusted to size the text. A string of 3 bytes takes 5 in the record: tag, length and
            // text. The two longer forms work the same way with lengths of 2 and 4 bytes.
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
    // VALUES names no columns, so the list must match the table's column for column. sFormat holds
    // one letter per column, the key's included. With 5 letters and a record of 2 items, columns
    // is 3 and the last two are filled, '' for an 's' and 0 for another letter. More items than
    // columns is an error.
    if (columns > formats) Fail(f, kTooManyFields);
    for (size_t i = columns; i < formats; ++i) out += state.sFormat[int(i)] == 's' ? ",''" : ",0";
    return CBString(out.data(), int(out.size()));
}

namespace {

// libdfp's printf hooks give printf its %D conversions of decimal64. Only a decimal sent to the
// server needs them, so the library is loaded then rather than by every program at its start
// (a program that links it already has it, and gets the same copy).
bool DecimalPrintf() {
    // Runs once per process, and a failure is remembered as well, so later calls do not try again.
    // The library is never closed, as printf goes on calling the hooks registered from it.
    static bool const loaded = [] {
        void* lib = dlopen("libdfp.so.1", RTLD_NOW | RTLD_GLOBAL);
        auto hooks = lib ? reinterpret_cast<int (*)()>(dlsym(lib, "register_printf_dfp")) : nullptr;
        if (!hooks) return false;
        hooks();
        return true;
    }();
    return loaded;
}

}  // namespace

CBString CMySql::t_PrintDecimal(char const* format, decimal64 value) {
    if (!DecimalPrintf()) throw int(ELIBACC);
    char text[128];
    int n = std::snprintf(text, sizeof text, format, value);
    if (n < 0) return CBString();
    // snprintf returns the length the full text would have had, so it is held to the 127
    // characters that text can carry.
    std::string out(text, std::min<size_t>(size_t(n), sizeof text - 1));
    // The number goes into a statement where a comma separates values. Under a locale with a
    // decimal comma, 3,14 would count as two columns, so it is turned back into 3.14.
    char const* radix = nl_langinfo(RADIXCHAR);
    if (radix && *radix && std::strcmp(radix, ".") != 0) {
        size_t at = out.find(radix);
        if (at != std::string::npos) out.replace(at, std::strlen(radix), ".");
    }
    return CBString(out.data(), int(out.size()));
}

// ---------------------------------------------------------------- names in statements

namespace {

// Goes by size rather than by a closing zero, so zero bytes within the string survive.
std::string Str(CBString const& s) { return std::string(s.data(), s.size()); }

// Escapes only; the enclosing quotes are written by the caller.
std::string Quoted(CBString const& s) { return Str(CSql::Quote(s.data(), int(s.size()))); }

bool Writing(OVFILE const* f) { return (f->iAccess & ACC_WRITE) != 0; }

}  // namespace

// A backquote within the name is doubled, so that it does not end the name early: a`b becomes
// `a``b`.
CBString CMySql::Ident(CBString const& name) {
    std::string out = "`";
    for (int i = 0; i < int(name.size()); ++i) {
        char c = name.data()[i];
        if (c == '`') out += '`';
        out += c;
    }
    out += '`';
    return CBString(out.data(), int(out.size()));
}

// For the key A_1 the pattern is A\_1 and the statement carries A\\_1, so the underscore matches
// only itself.
CBString CMySql::LikeKey(CBString const& key) {
    // The pattern is escaped first, so that the escaping of the statement doubles the
    // backslashes it adds: the server then reads \\, \% and \_ as the characters themselves.
    std::string pattern;
    for (int i = 0; i < int(key.size()); ++i) {
        char c = key.data()[i];
        if (c == '\\' || c == '%' || c == '_') pattern += '\\';
        pattern += c;
    }
    return CSql::Quote(pattern.data(), int(pattern.size()));
}

std::string CMySql::From(CMySqlFile const& s) const { return Str(Ident(s.sSchema)) + "." + Str(Ident(s.sTable)); }

// The state of a channel, made on first use. Growing vFiles moves all states, so a reference from
// here holds only until a higher channel asks for its own; methods fetch it afresh instead of
// keeping it.
CMySqlFile& CMySql::State(OVFILE* f) {
    int ch = t_GetFileNum(f);
    if (ch < 0 || unsigned(ch) >= iChannels) {
        errno = kBadChannel;
        throw kBadChannel;
    }
    if (size_t(ch) >= vFiles.size()) vFiles.resize(size_t(ch) + 1);
    return vFiles[size_t(ch)];
}

// ---------------------------------------------------------------- transactions and lock wait

void CMySql::BeginImplicit() {
    if (bExplicit || bImplicit) return;
    // The connection runs without autocommit: the server begins the transaction with the next
    // statement, so a START TRANSACTION would only cost a round trip per locked record.
    bImplicit = true;
}

// Commits for the whole connection, so the work and locks of other channels in the same implicit
// transaction end with it. Within a transaction the program began, nothing happens and locks stay
// until its own COMMIT or ROLLBACK. The flag falls before the commit, so a failed one is reported
// once and not repeated.
int CMySql::EndImplicit() {
    if (!bImplicit || bExplicit) return 0;
    bImplicit = false;
    if (Db().mysql_commit(pConnection) == 0) return 0;
    pSql->sLastError = Db().mysql_error(pConnection);
    pSql->iSqlError = int32_t(Db().mysql_errno(pConnection));
    errno = kStatementFailed;
    return kStatementFailed;
}

void CMySql::SetLockWait() {
    // A timeout of 10 sets both waits to 10 seconds; 0, or a negative one, sets 1073741824 for
    // rows and 31536000 for metadata. The wanted value is remembered rather than the one sent, and
    // only after the statement succeeded, so an unchanged setting costs nothing and a failed one
    // is tried again.
    int want = FileMngr ? FileMngr->iLockTimeout : 0;
    if (want < 0) want = 0;
    if (want == iLockWait) return;
    int wait = want > 0 ? want : kForever;
    // The metadata locks of DDL statements wait as long as row locks do, not the server's year.
    char sql[128];
    std::snprintf(sql, sizeof sql, "SET innodb_lock_wait_timeout = %d, lock_wait_timeout = %d;", wait,
                  std::min(wait, kLongestMetadataWait));
    Query(nullptr, sql, 1);
    iLockWait = want;
}

// ---------------------------------------------------------------- probing, opening, closing

int CMySql::Info(CFileInfo& info, CBString const&) {
    // A table counts as a file only with its .cad file beside it, which supplies the owner and the
    // times that the server is not asked for.
    std::string cad = Str(info.sLinuxName) + ".cad";
    if (::stat(cad.c_str(), &info.stStat) != 0) {
        errno = ENOENT;
        return 2;
    }
    // One number from a statement; false without a row. A failing statement raises 1046.
    auto number = [&](std::string const& sql, int64_t& value) {
        MYSQL_RES* r = nullptr;
        if (Db().mysql_real_query(pConnection, sql.data(), sql.size()) == 0) r = Db().mysql_store_result(pConnection);
        if (!r) {
            pSql->sLastError = Db().mysql_error(pConnection);
            pSql->iSqlError = int32_t(Db().mysql_errno(pConnection));
            errno = kStatementFailed;
            throw kStatementFailed;
        }
        MYSQL_ROW row = Db().mysql_fetch_row(r);
        bool got = row != nullptr;
        // A null still counts as a row, with the value 0; got is false only when no row came.
        value = got && row[0] ? int64_t(std::strtoll(row[0], nullptr, 10)) : 0;
        Db().mysql_free_result(r);
        return got;
    };
    // The count runs only when the first query found the table. Counting in a missing table would
    // raise 1046, where the caller should get the plain answer 2 for a file that is not there.
    int64_t size = 0, count = 0;
    // table_name is compared with '=': as a LIKE pattern a '_' of the name would match another
    // table's character.
    bool found = number("SELECT ROUND(DATA_LENGTH + INDEX_LENGTH) FROM information_schema.tables WHERE "
                        "table_schema = '" + Quoted(info.sSchema) + "' AND table_name = '" +
                            Quoted(info.sTable) + "'",
                        size) &&
                 number("SELECT COUNT(*) FROM " + Str(Ident(info.sSchema)) + "." + Str(Ident(info.sTable)),
                        count);
    // Outside the back end's transactions the probe ends its own at once: it would hold the
    // table's metadata lock against other processes until some later commit.
    if (!bImplicit && !bExplicit) Db().mysql_commit(pConnection);
    if (!found) {
        errno = ENOENT;
        return 2;
    }
    info.iSize = size;
    info.iRecords = int32_t(count);
    info.bExists = true;
    info.iDevice = DEV_DISK;
    info.iDriver = DRV_SQL;
    info.iSql = 1;
    info.iOwner = t_OvrinUid(unsigned(info.stStat.st_uid));
    return 0;
}

int CMySql::Open(OVFILE* f, CFileInfo const& info) {
    if (f->iFlags & FL_KEEPLOCKS) Fail(f, kBadAccess);
    CMySqlFile& s = State(f);
    s.FreeResult();
    s.CloseHeld();
    FILE* held = nullptr;
    if (f->iFlags & FL_EXCLUSIVE) {
        // A descriptor open only for reading can carry a read lock only; it still keeps out
        // every exclusive writer of another process.
        bool w = Writing(f);
        std::string cad = Str(info.sLinuxName) + ".cad";
        held = COpenFiles::Open(cad.c_str(), (w ? O_RDWR : O_RDONLY) | O_NOCTTY | O_CLOEXEC, w ? "r+" : "r");
        if (!held) Fail(f, errno);
        int fd = ::fileno(held);
        if (t_FLock(fd, w ? 6 : 5) != 0) {
            // Saved first, since the release may itself change errno.
            int e = errno;
            COpenFiles::Release(held);
            Fail(f, e);
        }
    }
    f->bOpen = true;
    f->iDevice = DEV_DISK;
    f->iOrg = info.iOrg;
    f->iDataLen = info.iDataLen;
    f->iCurKeyLen = f->iKeyLen = info.iKeyLen;
    f->sName = info.sName;
    f->sLinuxName = info.sLinuxName;
    f->iFlags |= uint32_t(info.iFlags);
    // From here the state owns the held file, and CloseHeld is the way to give it back.
    s.pHeld = held;
    s.bForward = false;
    // With an empty position, a first ReadNext asks for keys above '' and so begins at the lowest
    // one.
    s.sCurKey = CBString();
    s.sSchema = info.sSchema;
    s.sTable = info.sTable;
    s.sKeyColumn = info.sKeyColumn;
    s.sFormat = info.sFormat;
    s.bBeforeFirst = s.bAfterLast = s.bRowLocked = false;
    // The lengths are already on the channel, as AllocBuffers works from them. If it fails, the
    // lock on the .cad file must not outlive the failed opening.
    try {
        AllocBuffers(f);
    } catch (...) {
        s.CloseHeld();
        f->bOpen = false;
        throw;
    }
    return 1;
}

// One zeroed block holds the key, a zero byte, the data and another zero byte. For a key of 10 and
// data of 100 that makes 112 bytes, with pData at offset 11 and iRecLen 111. The row readers count
// on both spare bytes.
int CMySql::AllocBuffers(OVFILE* f) {
    size_t key = f->iKeyLen > 0 ? size_t(f->iKeyLen) : 0;
    size_t data = f->iDataLen > 0 ? size_t(f->iDataLen) : 0;
    auto* buf = static_cast<unsigned char*>(std::calloc(key + data + 2, 1));
    if (!buf) throw kNoMemory;
    f->pBuffer = buf;
    f->pData = buf + key + 1;
    f->iRecLen = int32_t(key + data + 1);
    return 1;
}

// The buffer keeps the size AllocBuffers gave it, and the caller is told of success.
int CMySql::IncreaseBufferSize(OVFILE*, int) { return 1; }

int CMySql::Close(OVFILE* f) {
    CMySqlFile& s = State(f);
    s.FreeResult();
    int r = EndImplicit();
    s.bRowLocked = false;
    // Rows change on the server without touching the .cad file, so a writing channel stamps it
    // here; Info takes the file's times from it.
    if (Writing(f)) ::utime((Str(f->sLinuxName) + ".cad").c_str(), nullptr);
    s.CloseHeld();
    // A failed commit is raised last, after the result and the held file have been let go.
    if (r) Fail(f, r);
    return 1;
}

bool CMySql::Eof(OVFILE* f) {
    CMySqlFile& s = State(f);
    if (s.bBeforeFirst) return true;
    if (f->iStatus != 0) return true;
    return s.bAfterLast;
}

int CMySql::Error(OVFILE* f) { return f->iLastError; }

void CMySql::Clearerr(OVFILE* f) { f->iLastError = 0; }

// ---------------------------------------------------------------- reading

void CMySql::PrepareRead(OVFILE* f, CMySqlFile& s) {
    // Moving on to another record gives up the lock on the previous one, by committing, before a
    // new one is taken. With FL_KEEPLOCKS the locks gather instead.
    if (Writing(f) && s.bRowLocked && !(f->iFlags & FL_KEEPLOCKS)) {
        s.bRowLocked = false;
        if (int r = EndImplicit()) Fail(f, r);
    }
    BeginImplicit();
    try {
        SetLockWait();
    } catch (int e) {
        // SetLockWait runs its statement without a channel, so the code is put on this one here.
        Fail(f, e);
    }
}

// Fetches the whole result into the client at once. That leaves the shared connection free, so
// other channels can run statements while this one still has rows to hand out.
void CMySql::Select(OVFILE* f, CMySqlFile& s, std::string const& sql) {
    s.FreeResult();
    if (Db().mysql_real_query(pConnection, sql.data(), sql.size()) == 0) s.pResult = Db().mysql_store_result(pConnection);
    if (s.pResult) {
        // The column types once per result, not once per row taken.
        s.oRow.vTypes.clear();
        unsigned n = Db().mysql_num_fields(s.pResult);
        for (unsigned i = 0; i < n; ++i) s.oRow.vTypes.push_back(Db().mysql_fetch_field_direct(s.pResult, i)->type);
        return;
    }
    pSql->sLastError = Db().mysql_error(pConnection);
    pSql->iSqlError = int32_t(Db().mysql_errno(pConnection));
    errno = kStatementFailed;
    Fail(f, kStatementFailed);
}

// Moves the channel onto the next stored row. Without one it returns false and leaves the buffers
// as they were; the caller then records through NoRow which end was met.
bool CMySql::TakeRow(OVFILE* f, CMySqlFile& s) {
    MYSQL_ROW row = s.pResult ? Db().mysql_fetch_row(s.pResult) : nullptr;
    if (!row) return false;
    s.oRow.pValues = row;
    s.oRow.pLengths = Db().mysql_fetch_lengths(s.pResult);
    if (f->iFlags & FL_SQLBINARY) BinRow2BinRecord(f, s, s.oRow);
    else Row2BinRecord(f, s, s.oRow);
    s.bBeforeFirst = s.bAfterLast = false;
    f->iStatus = 0;
    f->bEor = false;
    // Read back from the buffer, this is the position from which a new SELECT of ReadNext or
    // ReadPrev goes on.
    s.sCurKey = KeyValue(f);
    // The SELECT of a writing channel ends in FOR UPDATE, so the row just taken is locked until
    // the transaction ends.
    if (Writing(f)) s.bRowLocked = true;
    return true;
}

void CMySql::NoRow(OVFILE* f, bool beforeFirst, bool afterLast) {
    CMySqlFile& s = State(f);
    s.bBeforeFirst = beforeFirst;
    s.bAfterLast = afterLast;
    f->iStatus = 1;
    f->bEor = true;
}

namespace {

// The rows of a read: the channel's row locked when it writes, the stored rows freed once taken.
struct Reading {
    CMySqlFile& s;
    bool bKeep;
    // Runs also when unpacking the row throws, so a record that does not fit leaves no stored rows
    // behind on a writing channel.
    ~Reading() {
        if (!bKeep) s.FreeResult();
    }
};

}  // namespace

int CMySql::ReadKey(OVFILE* f) {
    CMySqlFile& s = State(f);
    PrepareRead(f, s);
    s.FreeResult();
    // Set before the search, so that a key not found still marks a place: ReadNext then gives the
    // first key above it, and ReadPrev the first below.
    s.sCurKey = KeyValue(f);
    // A direct table's record number goes through its primary key; a text key is matched with
    // LIKE, which, unlike '=', tells trailing blanks apart.
    // The equality, which LIKE's exact match implies, lets the server find the row through the
    // primary key at once instead of scanning a range.
    std::string column = Str(Ident(s.sKeyColumn));
    std::string where = column + " = '" + Quoted(s.sCurKey) + "'";
    if (f->iOrg != ORG_SQLDIRECT) where += " AND " + column + " LIKE '" + Str(LikeKey(s.sCurKey)) + "'";
    Select(f, s, "SELECT * FROM " + From(s) + " WHERE " + where + " LIMIT 1" + (Writing(f) ? " FOR UPDATE" : ""));
    Reading done{s, false};
    // Missing an empty key puts the channel before the first record, so ReadPrev stops at once
    // while ReadNext starts from the lowest key.
    if (!TakeRow(f, s)) NoRow(f, s.sCurKey.empty(), false);
    return 1;
}

int CMySql::ReadNext(OVFILE* f) {
    CMySqlFile& s = State(f);
    PrepareRead(f, s);
    // Already past the end: the server is not asked, and the status stays as it is.
    if (s.bAfterLast) return 1;
    // A reading channel selects all keys above its position once and is then served from the
    // stored rows, so it does not see later changes until the next SELECT. A writing channel asks
    // for one row at a time, because FOR UPDATE would otherwise lock the rest of the table.
    if (!s.pResult || !s.bForward) {
        Select(f, s,
               "SELECT * FROM " + From(s) + " WHERE " + Str(Ident(s.sKeyColumn)) + " > '" + Quoted(s.sCurKey) +
                   "' ORDER BY " + Str(Ident(s.sKeyColumn)) + (Writing(f) ? " LIMIT 1 FOR UPDATE" : ""));
        s.bForward = true;
    }
    // A channel that reads only keeps the rows for the calls that follow.
    Reading done{s, !Writing(f)};
    if (!TakeRow(f, s)) NoRow(f, false, true);
    return 1;
}

int CMySql::ReadPrev(OVFILE* f) {
    CMySqlFile& s = State(f);
    PrepareRead(f, s);
    if (s.bBeforeFirst) return 1;
    // Rows stored by ReadNext run the wrong way and are dropped. After A and B were read forward,
    // the new SELECT takes keys below B in descending order and gives A.
    if (!s.pResult || s.bForward) {
        Select(f, s,
               "SELECT * FROM " + From(s) + " WHERE " + Str(Ident(s.sKeyColumn)) + " < '" + Quoted(s.sCurKey) +
                   "' ORDER BY " + Str(Ident(s.sKeyColumn)) + " DESC" + (Writing(f) ? " LIMIT 1 FOR UPDATE" : ""));
        s.bForward = false;
    }
    Reading done{s, !Writing(f)};
    if (!TakeRow(f, s)) NoRow(f, true, false);
    return 1;
}

int CMySql::ReadTop(OVFILE* f) {
    CMySqlFile& s = State(f);
    PrepareRead(f, s);
    // Stored rows belong to the old position. The single row selected here is freed too, so a
    // following ReadNext selects anew from the key found.
    s.FreeResult();
    Select(f, s,
           "SELECT * FROM " + From(s) + " WHERE " + Str(Ident(s.sKeyColumn)) + " > '' ORDER BY " +
               Str(Ident(s.sKeyColumn)) + " LIMIT 1" + (Writing(f) ? " FOR UPDATE" : ""));
    Reading done{s, false};
    // No row means no key above '', so both ends are marked and neither ReadNext nor ReadPrev will
    // ask the server.
    if (!TakeRow(f, s)) NoRow(f, true, true);
    return 1;
}

int CMySql::ReadEnd(OVFILE* f) {
    CMySqlFile& s = State(f);
    PrepareRead(f, s);
    // As in ReadTop, with the order reversed so that the highest key comes first.
    s.FreeResult();
    Select(f, s,
           "SELECT * FROM " + From(s) + " WHERE " + Str(Ident(s.sKeyColumn)) + " > '' ORDER BY " +
               Str(Ident(s.sKeyColumn)) + " DESC LIMIT 1" + (Writing(f) ? " FOR UPDATE" : ""));
    Reading done{s, false};
    if (!TakeRow(f, s)) NoRow(f, true, true);
    return 1;
}

// ---------------------------------------------------------------- writing

int CMySql::WriteKey(OVFILE* f) {
    CMySqlFile& s = State(f);
    BeginImplicit();
    // The packing may raise an error of its own, and then no statement has been sent.
    CBString values = (f->iFlags & FL_SQLBINARY) ? BinRecord2BinQuery(f) : BinRecord2Query(f, s);
    // REPLACE puts a new row in place of one with the same key, or adds it. Nothing of the old row
    // is carried over, which is why the list covers all columns. The channel's position is not
    // moved.
    Query(f, ("REPLACE INTO " + From(s) + " VALUES (" + Str(values) + ")").c_str(), 1);
    if (!(f->iFlags & FL_KEEPLOCKS)) {
        s.bRowLocked = false;
        // The write is only made once its commit went through.
        if (int r = EndImplicit()) Fail(f, r);
    }
    return 1;
}

int CMySql::Delete(OVFILE* f) {
    CMySqlFile& s = State(f);
    BeginImplicit();
    // The deleted key becomes the position, so a new SELECT by ReadNext goes on with the key after
    // it. Deleting a key that is not there succeeds, as a DELETE without a match is no error to
    // the server.
    s.sCurKey = KeyValue(f);
    Query(f,
          ("DELETE FROM " + From(s) + " WHERE " + Str(Ident(s.sKeyColumn)) + " = '" + Quoted(s.sCurKey) +
           "' LIMIT 1")
              .c_str(),
          1);
    if (!(f->iFlags & FL_KEEPLOCKS)) {
        s.bRowLocked = false;
        if (int r = EndImplicit()) Fail(f, r);
    }
    return 1;
}

int CMySql::UnlockKey(OVFILE* f) {
    CMySqlFile& s = State(f);
    // The server frees a row lock only with its transaction, so unlocking is a commit. Within the
    // program's own transaction the lock stays until that one ends.
    s.bRowLocked = false;
    if (int r = EndImplicit()) Fail(f, r);
    return 1;
}

}  // namespace ovrin
