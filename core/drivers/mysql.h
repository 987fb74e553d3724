// The MariaDB (or MySQL) back end of the SQL tables: here the conversions between a row of a
// result set and a channel's buffers, in the binary form (a key column and one column holding the
// whole record) and the typed form (one column per field, the record a sequence of tagged items).
#pragma once

#include <mysql.h>

#include <vector>

#include "core/bcd.h"
#include "core/storage.h"
#include "platform/bstring/cbstring.h"

namespace ovrin {

// One row as the conversions read it: the column values (null for SQL NULL), their byte counts
// and the column types the client library reports.
struct CSqlRow {
    MYSQL_ROW pValues = nullptr;
    unsigned long const* pLengths = nullptr;
    std::vector<enum_field_types> vTypes;

    // The current row of a stored result (mysql_fetch_row's row).
    static CSqlRow From(MYSQL_RES* result, MYSQL_ROW row);
    unsigned Columns() const { return unsigned(vTypes.size()); }
};

// One channel's state in the back end.
struct CMySqlFile {
    CBString sSchema;
    CBString sTable;
    CBString sKeyColumn;
    CBString sFormat;  // one letter per column, the key column first
};

class CSql;

class CMySql : public CStorage {
public:
    std::vector<CMySqlFile> vFiles;  // one per channel of the file manager
    MYSQL* pConnection = nullptr;
    int32_t iLockWait = -1;          // the lock wait last sent to the server
    bool bExplicit = false;          // a "START TRANSACTION;" went through Query
    bool bImplicit = false;          // the back end's own transaction for its reads and writes
    CSql* pSql = nullptr;            // the facade, whose last error number and text are set here

    CMySql(unsigned int channels, CSql* sql);
    ~CMySql() override;
    CMySql(CMySql const&) = delete;
    CMySql& operator=(CMySql const&) = delete;

    // Connects as the session's master account (user and database) with the plain password.
    // Raises 12 without a client handle, 1045 with the client's message kept in the facade.
    int Connect(char const* driver, char const* host, char const* password, unsigned int port) override;
    // Runs one statement: 0, or 13 (no right), 1028 (value too long) or 1046 with the server's
    // message kept; raised when flag is set.
    int Query(OVFILE* f, char const* sql, int flag) override;

    // A binary row (Key, Record) into the channel's key and record buffers.
    static void BinRow2BinRecord(OVFILE* f, CMySqlFile& state, CSqlRow const& row);
    // A typed row into the key and a tagged record; raises 1028 when the items do not fit.
    static void Row2BinRecord(OVFILE* f, CMySqlFile& state, CSqlRow const& row);
    // The value list of a binary row: 'key','record'.
    static CBString BinRecord2BinQuery(OVFILE* f);
    // The value list of a typed row; raises 1088 for a damaged item, 1049 for too many items.
    static CBString BinRecord2Query(OVFILE* f, CMySqlFile& state);
    // A decimal64 through a printf format of the decimal conversions, with a decimal point
    // whatever the locale says, since the server reads numbers only that way.
    static CBString t_PrintDecimal(char const* format, decimal64 value);
    // The text that stands for the channel's record in statements: the key buffer up to its
    // first zero byte, or the record number of a direct table.
    static CBString KeyValue(OVFILE const* f);
};

}  // namespace ovrin
