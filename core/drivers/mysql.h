// The MariaDB (or MySQL) back end of the SQL tables: the process's one connection, each record
// operation of a channel as one statement over it (row locks with FOR UPDATE inside the back
// end's own transaction), the table management, and the conversions between a row of a result
// set and a channel's buffers, in the binary form (a key column and one column holding the whole
// record) and the typed form (one column per field, the record a sequence of tagged items).
#pragma once

#include <mysql.h>

#include <cstdio>
#include <deque>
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
    FILE* pHeld = nullptr;         // the description kept open, and locked, by an exclusive open
    MYSQL_RES* pResult = nullptr;  // rows of the last read statement not yet taken
    CSqlRow oRow;                  // the row being taken, with the column types of pResult
    bool bForward = false;         // the stored rows came from a forward read
    CBString sCurKey;              // where the next forward or backward read goes on from
    CBString sSchema;
    CBString sTable;
    CBString sKeyColumn;
    CBString sFormat;  // one letter per column, the key column first
    bool bBeforeFirst = false;
    bool bAfterLast = false;
    bool bRowLocked = false;

    CMySqlFile() = default;
    ~CMySqlFile();
    CMySqlFile(CMySqlFile const&) = delete;
    CMySqlFile& operator=(CMySqlFile const&) = delete;
    CMySqlFile(CMySqlFile&& o) noexcept;
    CMySqlFile& operator=(CMySqlFile&&) = delete;
    void FreeResult();
    void CloseHeld();
};

class CSql;

class CMySql : public CStorage {
public:
    // One per channel of the file manager, made when the channel is first used (a deque: the
    // states already handed out stay where they are as it grows).
    std::deque<CMySqlFile> vFiles;
    unsigned int iChannels = 0;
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

    int Info(CFileInfo& info, CBString const& name) override;
    int Open(OVFILE* f, CFileInfo const& info) override;
    int AllocBuffers(OVFILE* f) override;
    int IncreaseBufferSize(OVFILE* f, int n) override;
    int Close(OVFILE* f) override;
    bool Eof(OVFILE* f) override;
    int Error(OVFILE* f) override;
    void Clearerr(OVFILE* f) override;
    int ReadKey(OVFILE* f) override;
    int ReadNext(OVFILE* f) override;
    int ReadPrev(OVFILE* f) override;
    int ReadTop(OVFILE* f) override;
    int ReadEnd(OVFILE* f) override;
    int WriteKey(OVFILE* f) override;
    int Delete(OVFILE* f) override;
    int UnlockKey(OVFILE* f) override;

    // Table management: 0 or an error code (statement failures are returned, not raised).
    int Create(CBString const& name, int org, int recLen, int keyLen) override;
    // A typed table from "name type [size];..."; raises 1050 naming the bad field.
    int Create(CBString const& name, int org, CBString const& desc) override;
    int Copy(CBString const& src, CBString const& dst, CBString const& firstKey,
             CBString const& lastKey) override;
    int Truncate(CBString const& name) override;
    int Erase(CBString const& name) override;
    int Rename(CBString const& from, CBString const& to) override;

    // The back end's own transaction around its reads and writes. EndImplicit commits it unless
    // the program runs an explicit one: 0, or 1046 when the commit fails.
    void BeginImplicit();
    int EndImplicit();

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
    // An identifier between back-quotes, back-quotes inside doubled.
    static CBString Ident(CBString const& name);
    // A key escaped for a LIKE pattern that matches only itself, then quoted for a statement.
    static CBString LikeKey(CBString const& key);

private:
    CMySqlFile& State(OVFILE* f);
    void SetLockWait();
    void PrepareRead(OVFILE* f, CMySqlFile& s);
    // Runs a read statement and keeps its rows in the channel state; 1046 raised on failure.
    void Select(OVFILE* f, CMySqlFile& s, std::string const& sql);
    // The next stored row into the channel: false when none is left.
    bool TakeRow(OVFILE* f, CMySqlFile& s);
    void NoRow(OVFILE* f, bool beforeFirst, bool afterLast);
    std::string From(CMySqlFile const& s) const;
    // A statement of the table management: through Query without a channel, never raised.
    int Run(std::string const& sql);
    // Statements of the table management in the back end's transaction, up to the first that
    // fails: 0 or its code.
    int RunAll(std::vector<std::string> const& statements);
};

}  // namespace ovrin
