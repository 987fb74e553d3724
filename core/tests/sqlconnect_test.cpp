// The SQL connection against a private MariaDB server: connecting from the file manager's start
// with the stored password, the refusals, statements and their error map, and the driver's
// answers before any connection.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/drivers/mysql.h"
#include "core/drivers/sql.h"
#include "core/filemngr.h"
#include "core/tests/channel_fixture.h"
#include "core/tests/mariadb_server.h"
#include "core/tests/thrown.h"

using namespace ovrin;

namespace {

// Copies by pointer and size, so zero bytes inside the text survive the conversion.
std::string str(CBString const& s) { return std::string(s.data(), s.size()); }

// SetUpTestSuite writes this key to the key file, and storedPassword encrypts with it. The two
// must agree, or the password decrypted at start is not the one the server knows.
const std::string kKey = "0123456789abcdefghijklmnopqrstuvWXYZ0123456789abcdefghijklmnopqr";
// Must match the password in the CREATE USER statement below. Its space and quote check that such
// characters survive storing and connecting.
const std::string kPassword = "Pa55 w'rd";

std::string storedPassword(std::string const& password) { return ovtest::StoredPassword(password, kKey); }

// Owned by the suite: made in SetUpTestSuite, deleted in TearDownTestSuite, and shared by every
// test between. What one test leaves on the server is seen by the next, so tests drop their
// tables.
ovtest::MariaDbServer* Server = nullptr;

class SqlConnect : public chtest::ChannelTest {
protected:
    static void SetUpTestSuite() {
        Server = new ovtest::MariaDbServer;
        if (!Server->Start()) return;
        // The anonymous accounts go first because one with a more specific host would be matched
        // before 'ovuser1'@'%'. They are deleted straight from the grant table, so the server
        // needs FLUSH PRIVILEGES to notice. ovuser1 gets only SELECT on other, which the denied
        // INSERT below relies on.
        std::string e = Server->Run({
            "DELETE FROM mysql.global_priv WHERE User = ''",
            "FLUSH PRIVILEGES",
            "CREATE DATABASE ovuser1",
            "CREATE DATABASE other",
            "CREATE TABLE other.t (k INT)",
            "CREATE USER 'ovuser1'@'%' IDENTIFIED BY 'Pa55 w\\'rd'",
            "GRANT ALL ON ovuser1.* TO 'ovuser1'@'%'",
            "GRANT SELECT ON other.* TO 'ovuser1'@'%'",
        });
        // Kept here because SetUp checks sError before each test, so a half-prepared server stops
        // them all with the reason.
        if (!e.empty()) Server->sError = e;
        ovtest::WriteFile("/tmp/sqlkey", kKey + "\n", 0640);
        ::setenv("b_sqlkeyfile", "/tmp/sqlkey", 1);
    }
    static void TearDownTestSuite() {
        Server->Stop();
        delete Server;
        Server = nullptr;
        ::unsetenv("b_sqlkeyfile");
        ::unsetenv("b_sqlbase");
        ::unsetenv("b_sqlpass");
    }
    void SetUp() override {
        chtest::ChannelTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running.
        ASSERT_TRUE(Server->sError.empty()) << Server->sError;
    }
    // The form is driver:host:port. The port is known only once the server has started.
    std::string Base() const { return "MariaDB:127.0.0.1:" + std::to_string(Server->iPort); }
};

// A file manager started as t_Init starts it, with the given settings.
int StartWith(CFileManager& fm, char const* base, std::string const& pass) {
    // The settings are process-wide and last until the next call, so each start must set both. An
    // empty pass still leaves b_sqlpass set, but empty.
    if (base) ::setenv("b_sqlbase", base, 1);
    else ::unsetenv("b_sqlbase");
    ::setenv("b_sqlpass", pass.c_str(), 1);
    // Gives 0 when Init returns normally, otherwise the code it threw.
    return thrown([&] { fm.Init(false); });
}

TEST_F(SqlConnect, StartConnectsWithTheStoredPassword) {
    CFileManager fm(false);
    // The driver object exists before any connection; Init only connects it.
    ASSERT_NE(fm.pSql, nullptr);
    EXPECT_EQ(fm.Driver(DRV_SQL), fm.pSql);
    EXPECT_EQ(StartWith(fm, Base().c_str(), storedPassword(kPassword)), 0) << str(fm.pSql->sLastError);
    EXPECT_EQ(fm.pSql->iFlavour, 1);
    EXPECT_EQ(t_SqlFlavour(*fm.pSql), 1);
    // The connection takes backslash escapes and latin1 bytes whatever the server's defaults.
    EXPECT_EQ(fm.pSql->Query(nullptr, "SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES,STRICT_ALL_TABLES'", 1), 0);
    EXPECT_EQ(fm.pSql->Query(nullptr, "CREATE TABLE v (s VARCHAR(3) CHARACTER SET latin1)", 1), 0);
    // The user may only read other, so the server answers 1142. The driver maps that to 13 and
    // keeps the server's own number in iSqlError.
    EXPECT_EQ(fm.pSql->Query(nullptr, "INSERT INTO other.t VALUES (1)", 0), 13);
    EXPECT_EQ(fm.pSql->iSqlError, 1142);
    // Four characters do not fit VARCHAR(3). The strict mode set above makes this an error, mapped
    // to 1028, where the server would otherwise cut the text with a warning.
    EXPECT_EQ(fm.pSql->Query(nullptr, "INSERT INTO v VALUES ('abcd')", 0), 1028);
    // With 1 as the last argument a failure is thrown; with 0, as in the calls around it, the code
    // is returned.
    EXPECT_EQ(thrown([&] { fm.pSql->Query(nullptr, "SELEKT 1", 1); }), 1046);
    EXPECT_EQ(errno, 1046);
    EXPECT_NE(std::string(fm.pSql->sLastError.c_str()).find("SELEKT"), std::string::npos);
    OVFILE f;
    // Given a channel, the failure is also recorded in its iLastError.
    EXPECT_EQ(fm.pSql->Query(&f, "DROP TABLE nowhere", 0), 1046);
    EXPECT_EQ(f.iLastError, 1046);
    EXPECT_EQ(fm.pSql->Begin(), 1);
    EXPECT_TRUE(fm.pSql->pMySql->bExplicit);
    EXPECT_EQ(fm.pSql->Commit(), 1);
    EXPECT_FALSE(fm.pSql->pMySql->bExplicit);
    EXPECT_EQ(fm.pSql->Query(nullptr, "DROP TABLE v", 1), 0);
}

// One row of a SELECT on the back end's connection, kept with its result.
struct Selected {
    // The pointers from mysql_fetch_row are valid only until the result is freed, so the result
    // lives as long as the row.
    MYSQL_RES* result = nullptr;
    CSqlRow row;
    Selected(CMySql* m, char const* sql) {
        // After a failed statement row stays as constructed and result null, which the destructor
        // allows for.
        if (mysql_query(m->pConnection, sql) != 0) return;
        // Storing the whole result at once leaves the connection free for other statements while
        // this object lives.
        result = mysql_store_result(m->pConnection);
        if (MYSQL_ROW r = result ? mysql_fetch_row(result) : nullptr) row = CSqlRow::From(result, r);
    }
    ~Selected() {
        if (result) mysql_free_result(result);
    }
};

// A channel on a keyed table with a key of 8 bytes, its buffers in buffer.
void Attach(OVFILE& f, std::vector<unsigned char>& buffer, int dataLen) {
    // 8 key bytes, a separator, the data and an end byte: 410 bytes for a data length of 400. The
    // channel points into this vector, so it must outlive the channel's use and not be resized.
    buffer.assign(size_t(9 + dataLen + 1), 0);
    f.iOrg = ORG_SQLKEYED;
    f.iKeyLen = 8;
    f.iDataLen = dataLen;
    f.pBuffer = buffer.data();
    f.pData = buffer.data() + 9;
}

TEST_F(SqlConnect, RowsOfTheServer) {
    CFileManager fm(false);
    ASSERT_EQ(StartWith(fm, Base().c_str(), storedPassword(kPassword)), 0) << str(fm.pSql->sLastError);
    CMySql* m = fm.pSql->pMySql;
    ASSERT_EQ(m->Query(nullptr,
                       "CREATE TABLE typed (k VARCHAR(8), i INT, t TINYINT, v VARCHAR(300), d DECIMAL(10,2),"
                       " n INT NULL, s VARCHAR(4) NULL) CHARACTER SET latin1",
                       0),
              0)
        << str(fm.pSql->sLastError);
    // Longer than 255 bytes, so the text needs the form with a four-byte length: 1 + 4 + 300 =
    // 305.
    std::string v300(300, 'x');
    ASSERT_EQ(m->Query(nullptr, ("INSERT INTO typed VALUES ('k1', -70000, -5, '" + v300 + "', 12.50, NULL, NULL)").c_str(), 0), 0);
    std::vector<unsigned char> buffer;
    OVFILE f;
    Attach(f, buffer, 400);
    CMySqlFile state;
    {
        Selected sel(m, "SELECT * FROM typed");
        ASSERT_EQ(sel.row.Columns(), 7u);
        CMySql::Row2BinRecord(&f, state, sel.row);
    }
    // INT 5 bytes, TINYINT 3, the 300-byte VARCHAR 305, DECIMAL 9, the NULLs 5 and 2.
    EXPECT_EQ(f.iBytesRead, 5 + 3 + 305 + 9 + 5 + 2);
    // Each tag stands where the items before it end: INT at 0, TINYINT at 5, the long text at 5 +
    // 3 = 8, DECIMAL at 8 + 305 = 313.
    EXPECT_EQ(f.pData[0], 9);
    EXPECT_EQ(f.pData[5], 1);
    EXPECT_EQ(f.pData[8], 5);
    EXPECT_EQ(f.pData[313], 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(f.pBuffer), 3), std::string("k1\0", 3));
    // The two integers take 8 bytes, and the 305 of the text then pass 100. Only the limit
    // shrinks; the buffer keeps its size.
    f.iDataLen = 100;
    {
        Selected sel(m, "SELECT * FROM typed");
        EXPECT_EQ(thrown([&] { CMySql::Row2BinRecord(&f, state, sel.row); }), 1028);
    }

    // A binary record of every byte goes through REPLACE and comes back unchanged.
    ASSERT_EQ(m->Query(nullptr, "CREATE TABLE bin (`Key` VARCHAR(8) COLLATE latin1_bin PRIMARY KEY,"
                                " Record VARBINARY(256)) CHARACTER SET latin1", 0), 0);
    std::vector<unsigned char> b2;
    OVFILE g;
    Attach(g, b2, 256);
    // A quote and a backslash in the key check its escaping. Attach zeroed the other key bytes,
    // which serve as padding.
    std::memcpy(g.pBuffer, "a'\\b", 4);
    for (int i = 0; i < 256; ++i) g.pData[i] = static_cast<unsigned char>(i);
    // The value list takes its record length from iWritePos, so all 256 bytes are written.
    g.iWritePos = 256;
    std::string sql = "REPLACE INTO bin VALUES (" + str(CMySql::BinRecord2BinQuery(&g)) + ")";
    ASSERT_EQ(m->Query(&g, sql.c_str(), 0), 0) << str(fm.pSql->sLastError);
    // Overwrites what was just sent, so the checks below can pass only on bytes read back from the
    // server.
    std::memset(b2.data(), 0xEE, b2.size());
    {
        // The columns are named in this order because the conversion takes the first as the key
        // and the second as the record.
        Selected sel(m, "SELECT `Key`, Record FROM bin");
        CMySql::BinRow2BinRecord(&g, state, sel.row);
    }
    EXPECT_EQ(std::string(reinterpret_cast<char*>(g.pBuffer), 5), std::string("a'\\b\0", 5));
    EXPECT_EQ(g.iBytesRead, 256);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(g.pData[i], i);
    EXPECT_EQ(m->Query(nullptr, "DROP TABLE typed, bin", 0), 0);
}

TEST_F(SqlConnect, DescriptionsTellTheTable) {
    CFileManager fm(false);
    ASSERT_EQ(StartWith(fm, Base().c_str(), storedPassword(kPassword)), 0) << str(fm.pSql->sLastError);
    struct Case {
        char const* line;
        int org, flags, key, data;
    } cases[] = {{"I,10,200,Key,ss\n", 2048, 2, 10, 200}, {"d,0,24,num,lsid\n", 4096, 0x8000, 0, 24}};
    std::string path = chtest::kDisk + "tab";
    // The probe also wants the table on the server.
    ASSERT_EQ(fm.pSql->Query(nullptr, "CREATE TABLE `/tab:s` (k INT PRIMARY KEY)", 0), 0) << str(fm.pSql->sLastError);
    for (auto const& c : cases) {
        // Both descriptions are accepted over the same one-column table, so the probe needs the
        // table to exist but does not compare its columns.
        ovtest::WriteFile(path + ".cad", c.line, 0640);
        CFileInfo info;
        EXPECT_EQ(fm.pSql->Info(info, path.c_str()), 0) << c.line;
        EXPECT_EQ(info.iOrg, c.org);
        EXPECT_EQ(info.iFlags, c.flags);
        EXPECT_EQ(info.iKeyLen, c.key);
        EXPECT_EQ(info.iDataLen, c.data);
        EXPECT_EQ(str(info.sSchema), "ovuser1");
    }
    // The table's times and rights are its description file's.
    struct stat st {};
    EXPECT_EQ(fm.pSql->Stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(fm.pSql->ChMod(path.c_str(), 0600), 0);
    struct stat cad {};
    // Looks at the file directly, so the check does not depend on the driver's own Stat.
    ASSERT_EQ(::stat((path + ".cad").c_str(), &cad), 0);
    EXPECT_EQ(cad.st_mode & 0777, 0600u);
    // The table still exists here, so the 2 comes from the unknown letter alone.
    ovtest::WriteFile(path + ".cad", "X,1,2,k,s\n", 0640);
    CFileInfo info;
    EXPECT_EQ(fm.pSql->Info(info, path.c_str()), 2);
    // A description whose table is gone is no table either.
    ovtest::WriteFile(path + ".cad", "I,10,200,Key,ss\n", 0640);
    EXPECT_EQ(fm.pSql->Query(nullptr, "DROP TABLE `/tab:s`", 0), 0);
    EXPECT_EQ(fm.pSql->Info(info, path.c_str()), 2);
    EXPECT_EQ(errno, ENOENT);
    ::unlink((path + ".cad").c_str());
}

TEST_F(SqlConnect, Refusals) {
    {
        CFileManager fm(false);
        // The password is right, so 1044 is about the driver name only.
        EXPECT_EQ(StartWith(fm, "pgsql:h:5432", storedPassword(kPassword)), 1044);
        EXPECT_EQ(fm.pSql->iFlavour, 0);
    }
    {
        CFileManager fm(false);
        EXPECT_EQ(StartWith(fm, Base().c_str(), storedPassword("wrong")), 1045);
        std::string text = fm.pSql->sLastError.c_str();
        EXPECT_NE(text.find("Access denied"), std::string::npos) << text;
        // The message passes on the server's text but must not show the password that was tried.
        EXPECT_EQ(text.find("wrong"), std::string::npos) << text;
        EXPECT_EQ(fm.pSql->iFlavour, 0);
        EXPECT_EQ(fm.pSql->pBackEnd, nullptr);
    }
    {
        // Bad padding decrypts to an empty password, which the server refuses.
        CFileManager fm(false);
        EXPECT_EQ(StartWith(fm, Base().c_str(), "AAAAAAAAAAAAAAAAAAAAAA=="), 1045);
    }
    {
        // A driver name alone, or an empty b_sqlpass, connects nothing.
        CFileManager fm(false);
        // The start succeeds without connecting, which iFlavour still at 0 shows after both calls.
        EXPECT_EQ(StartWith(fm, "MariaDB", storedPassword(kPassword)), 0);
        EXPECT_EQ(StartWith(fm, Base().c_str(), ""), 0);
        EXPECT_EQ(fm.pSql->iFlavour, 0);
    }
    {
        CFileManager fm(false);
        ::setenv("b_sqlkeyfile", "/tmp/nokey", 1);
        // An unreadable key file gives the same 1045 as a refused password; only the message,
        // which names the file, tells them apart.
        EXPECT_EQ(StartWith(fm, Base().c_str(), storedPassword(kPassword)), 1045);
        EXPECT_NE(std::string(fm.pSql->sLastError.c_str()).find("/tmp/nokey"), std::string::npos);
        ::setenv("b_sqlkeyfile", "/tmp/sqlkey", 1);
    }
}

TEST_F(SqlConnect, NothingBeforeTheConnection) {
    // Built directly, without a file manager, so nothing has given it a connection.
    CSql sql(8);
    OVFILE f;
    CFileInfo info;
    // Cleared first so that the 1043 found below was set by Info.
    errno = 0;
    EXPECT_EQ(sql.Info(info, "/home/ovuser1/disks/s/t"), 1043);
    EXPECT_EQ(errno, 1043);
    EXPECT_EQ(sql.Create("t", ORG_SQLKEYED, 10, 2), 1043);
    EXPECT_EQ(sql.Erase("t"), 1043);
    EXPECT_EQ(sql.Error(&f), 1043);
    // Reporting the end lets a loop that reads until Eof stop.
    EXPECT_TRUE(sql.Eof(&f));
    EXPECT_TRUE(sql.File("t").empty());
    EXPECT_TRUE(sql.GetData(1).empty());
    // Begin and Commit answer 1 here too, just as they do on a live connection.
    EXPECT_EQ(sql.Begin(), 1);
    EXPECT_EQ(sql.Commit(), 1);
    // These channel calls throw 1043, while the file-level calls above return it. Open and Query
    // take further arguments, so they are checked on their own below.
    for (auto op : {&CSql::ReadKey, &CSql::ReadNext, &CSql::ReadPrev, &CSql::ReadTop, &CSql::ReadEnd,
                    &CSql::WriteKey, &CSql::Delete, &CSql::UnlockKey, &CSql::Close})
        EXPECT_EQ(thrown([&] { (sql.*op)(&f); }), 1043);
    EXPECT_EQ(thrown([&] { sql.Open(&f, info); }), 1043);
    EXPECT_EQ(thrown([&] { sql.Query(&f, "SELECT 1", 1); }), 1043);
}

}  // namespace
