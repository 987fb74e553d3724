// SQL tables on a private MariaDB server through the channel API and the file-level calls:
// creating, probing, reading (one statement for a read-only pass, one locking statement per
// record for a writing one), row locks against other processes, the lock wait, exclusive opens,
// and copying, emptying, removing and renaming tables together with their descriptions.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/scr.h"
#include "base/session.h"
#include "core/channel.h"
#include "core/drivers/mysql.h"
#include "core/drivers/sql.h"
#include "core/fileops.h"
#include "core/filemngr.h"
#include "core/init.h"
#include "core/keyed.h"
#include "core/tests/holder.h"
#include "core/tests/mariadb_server.h"
#include "core/tests/thrown.h"
#include "tests/support/sandbox.h"

using namespace ovrin;

namespace {

const std::string kDisk = "/home/ovuser1/disks/s/";
const std::string kOtherDisk = "/home/ovuser3/disks/s/";
const std::string kKey = "0123456789abcdefghijklmnopqrstuvWXYZ0123456789abcdefghijklmnopqr";

ovtest::MariaDbServer* Server = nullptr;
std::string Stored;  // the b_sqlpass form of the test user's password
MYSQL* Admin = nullptr;

std::string str(CBString const& s) { return std::string(s.data(), s.size()); }

// Connects the current file manager's SQL driver as the session's master account.
int Connect() {
    return thrown([] { FileMngr->pSql->Connect("mariadb", "127.0.0.1", Stored.c_str(), Server->iPort); });
}

// A started system with its SQL connection: the accounts ovuser1 (the session's) and ovuser3
// with disks of its own, and a server that knows the user ovuser1 with rights on both schemas.
class System : public ::testing::Environment {
public:
    void SetUp() override {
        ovtest::WriteAccountFile("[system]\nb_uid = 1\n[ovuser1]\nb_uid = 101\n[ovuser3]\nb_uid = 103\n");
        ovtest::MakeDirs(kDisk);
        ovtest::MakeDirs(kOtherDisk);
        ::setenv("b_account", "ovuser1", 1);
        ::unsetenv("b_master");
        ::unsetenv("b_sqlbase");
        ::setenv("LANG", "C.UTF-8", 1);
        char a0[] = "sqltabletest";
        char* argv[] = {a0, nullptr};
        t_Init(1, argv, 1, false);
        ::chdir(kDisk.c_str());
        ::setenv("PWD", kDisk.c_str(), 1);
        Server = new ovtest::MariaDbServer;
        if (!Server->Start()) return;
        std::string e = Server->Run({
            "DELETE FROM mysql.global_priv WHERE User = ''",
            "FLUSH PRIVILEGES",
            "CREATE DATABASE ovuser1",
            "CREATE DATABASE ovuser3",
            "CREATE USER 'ovuser1'@'%' IDENTIFIED BY 'Pa55word'",
            "GRANT ALL ON ovuser1.* TO 'ovuser1'@'%'",
            "GRANT ALL ON ovuser3.* TO 'ovuser1'@'%'",
            "SET GLOBAL log_output = 'TABLE', general_log = 1",
        });
        if (!e.empty()) {
            Server->sError = e;
            return;
        }
        ovtest::WriteFile("/tmp/sqlkey", kKey + "\n", 0600);
        ::setenv("b_sqlkeyfile", "/tmp/sqlkey", 1);
        Stored = ovtest::StoredPassword("Pa55word", kKey);
        if (int r = Connect()) Server->sError = "connect: " + std::to_string(r) + " " + str(FileMngr->pSql->sLastError);
        Admin = Server->Admin();
    }
    void TearDown() override {
        if (Admin) mysql_close(Admin);
        t_Exit();
        Server->Stop();
    }
};

const auto* const kSystem = ::testing::AddGlobalTestEnvironment(new System);

// The first value of the first row of an administrator's statement ("<none>" without a row,
// "<error> ..." when it fails).
std::string Value(std::string const& sql) {
    if (mysql_query(Admin, sql.c_str()) != 0) return std::string("<error> ") + mysql_error(Admin);
    MYSQL_RES* r = mysql_store_result(Admin);
    if (!r) return "<none>";
    MYSQL_ROW row = mysql_fetch_row(r);
    std::string v = row ? (row[0] ? std::string(row[0], mysql_fetch_lengths(r)[0]) : "NULL") : "<none>";
    mysql_free_result(r);
    return v;
}

std::vector<std::string> Column(std::string const& sql) {
    std::vector<std::string> out;
    if (mysql_query(Admin, sql.c_str()) != 0) return {std::string("<error> ") + mysql_error(Admin)};
    MYSQL_RES* r = mysql_store_result(Admin);
    while (MYSQL_ROW row = r ? mysql_fetch_row(r) : nullptr) out.emplace_back(row[0] ? row[0] : "NULL");
    if (r) mysql_free_result(r);
    return out;
}

// True when another session can take the row's lock at once.
bool RowFree(std::string const& table, std::string const& key) {
    std::string sql = "SELECT 1 FROM ovuser1.`" + table + "` WHERE `Key` = '" + key + "' FOR UPDATE NOWAIT";
    bool ok = mysql_query(Admin, sql.c_str()) == 0;
    if (MYSQL_RES* r = ok ? mysql_store_result(Admin) : nullptr) mysql_free_result(r);
    mysql_query(Admin, "ROLLBACK");
    return ok;
}

// The statements this process's connection sent since the log was last cleared.
std::vector<std::string> Sent(std::string const& like = "%") {
    unsigned long id = mysql_thread_id(FileMngr->pSql->pMySql->pConnection);
    return Column("SELECT argument FROM mysql.general_log WHERE thread_id = " + std::to_string(id) +
                  " AND command_type = 'Query' AND argument LIKE '" + like + "' ORDER BY event_time");
}

void ClearLog() { Value("TRUNCATE mysql.general_log"); }

std::string Cad(std::string const& name) { return ovtest::ReadFile(kDisk + name + ".cad"); }

class SqlTables : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Server->sError.empty()) << Server->sError;
        FileMngr->iLockTimeout = 0;
        Ovrin->iCharSet = CS_OVRIN;
    }
    void TearDown() override {
        t_CloseAll();
        FileMngr->iLockTimeout = 0;
    }
    static OVFILE* Ch(int ch) { return &FileMngr->vFiles[size_t(ch)]; }
    // Opens channel ch on name: 0, or the code of the failure.
    static int Open(int ch, std::string const& name, t_FileAccess acc, int flags = 0, t_FileOrg org = ORG_KEYED) {
        return thrown([&] {
            if (t_Open(ch, name.c_str(), DEV_DISK, org, acc, flags) != 1) throw Ch(ch)->iLastError;
        });
    }
    // A binary keyed table with the given keys, each record "rec:<key>".
    static void MakeKeyed(std::string const& name, std::vector<std::string> const& keys, int keyLen = 10) {
        ASSERT_EQ(t_Create(name.c_str(), ORG_SQLKEYED, 20, keyLen), 0) << name;
        ASSERT_EQ(Open(9, name, ACC_READWRITE), 0);
        for (auto const& k : keys) {
            char rec[20] = {};
            std::snprintf(rec, sizeof rec, "rec:%s", k.c_str());
            ASSERT_EQ(writek(Ch(9), k.c_str(), rec), 20) << k;
        }
        t_Close(9);
    }
    // The key a read left in the channel, up to its first zero byte.
    static std::string KeyOf(int ch) { return reinterpret_cast<char const*>(Ch(ch)->pBuffer); }
};

// ---------------------------------------------------------------- creating and probing

TEST_F(SqlTables, CreateFormsAndTheirDescriptions) {
    ASSERT_EQ(t_Create("CUST.TAB", ORG_SQLKEYED, "code char 8;name varchar 30;qty smallint;price decimal 10,2"), 0)
        << str(FileMngr->pSql->sLastError);
    EXPECT_EQ(Cad("cust.tab"), "i,10,44,code,ssid\n");
    CFileInfo info;
    ASSERT_EQ(t_FInfo(info, "CUST.TAB"), 0);
    std::string table = str(info.sTable);
    mysql_query(Admin, ("SHOW CREATE TABLE ovuser1.`" + table + "`").c_str());
    MYSQL_RES* r = mysql_store_result(Admin);
    ASSERT_NE(r, nullptr) << mysql_error(Admin);
    std::string create = mysql_fetch_row(r)[1];
    mysql_free_result(r);
    EXPECT_EQ(table, "/cust.tab:s");
    for (char const* part : {"`code` varchar(8) NOT NULL DEFAULT ''", "`name` varchar(30) NOT NULL DEFAULT ''",
                             "`qty` smallint(6) NOT NULL DEFAULT 0", "`price` decimal(10,2) NOT NULL DEFAULT 0",
                             "PRIMARY KEY (`code`)", "ENGINE=InnoDB", "CHARSET=latin1", "COLLATE=latin1_bin"})
        EXPECT_NE(create.find(part), std::string::npos) << part << " in " << create;

    struct Case {
        char const* name;
        int org, rec, key;
        char const* line;
    } cases[] = {
        {"BIN.TAB", ORG_SQLKEYED, 200, 10, "I,10,200,Key,ss\n"},
        {"DIR.TAB", ORG_SQLDIRECT, 64, 0, "D,0,64,Key,ls\n"},
        // Too large for a keyed file: the same kind of file as an SQL table.
        {"BIG.TAB", ORG_KEYED, 100, 300, "I,300,100,Key,ss\n"},
        {"HUGE.DIR", ORG_DIRECT, 40000, 0, "D,0,40000,Key,ls\n"},
    };
    for (auto const& c : cases) {
        ASSERT_EQ(t_Create(c.name, t_FileOrg(c.org), c.rec, c.key), 0) << c.name << str(FileMngr->pSql->sLastError);
        std::string lower = c.name;
        for (char& ch : lower) ch = char(std::tolower(ch));
        EXPECT_EQ(Cad(lower), c.line);
        CFileInfo i;
        EXPECT_EQ(t_FInfo(i, c.name), 0);
        EXPECT_EQ(i.iDriver, DRV_SQL);
        EXPECT_EQ(i.iOrg, c.org == ORG_KEYED ? ORG_SQLKEYED : c.org == ORG_DIRECT ? ORG_SQLDIRECT : c.org);
        EXPECT_EQ(t_Create(c.name, t_FileOrg(c.org), c.rec, c.key), EEXIST);
    }
    ASSERT_EQ(t_Create("LONG.TAB", ORG_SQLKEYED, "k char 4;t char 300;n int"), 0);
    EXPECT_EQ(Cad("long.tab"), "i,6,311,k,ssl\n");
    ASSERT_EQ(t_Create("NUM.DIR", ORG_SQLDIRECT, "n int;a smallint;b char 3"), 0);
    EXPECT_EQ(Cad("num.dir"), "d,0,8,n,lis\n");
}

TEST_F(SqlTables, ProbeCountsRowsAndNeedsTheTable) {
    MakeKeyed("PROBE.TAB", {"a", "b", "c"});
    CFileInfo info;
    ASSERT_EQ(t_FInfo(info, "PROBE.TAB"), 0);
    EXPECT_TRUE(info.bExists);
    EXPECT_EQ(info.iOrg, ORG_SQLKEYED);
    EXPECT_EQ(info.iDriver, DRV_SQL);
    EXPECT_EQ(info.iRecords, 3);
    EXPECT_EQ(info.iSql, 1);
    EXPECT_GT(info.iSize, 0);
    EXPECT_EQ(str(t_Engine("PROBE.TAB")), "mysql");
    // The table's name is compared exactly: '_' stands for itself.
    std::string table = str(info.sTable);
    ASSERT_EQ(Value("DROP TABLE ovuser1.`" + table + "`"), "<none>");
    ASSERT_EQ(Value("CREATE TABLE ovuser1.`" + std::string(table).replace(0, 1, "_") + "` (k INT)"), "<none>");
    EXPECT_EQ(t_FInfo(info, "PROBE.TAB"), 2);
    EXPECT_FALSE(info.bExists);
    EXPECT_EQ(Open(1, "PROBE.TAB", ACC_READ), ENOENT);
}

TEST_F(SqlTables, BadDescriptions) {
    struct Case {
        char const* desc;
        char const* field;  // the field the message names, or null when it is left alone
    } cases[] = {
        {"code char 8", nullptr},
        {"k smallint;n char 3", "k smallint"},
        {"code char 8;price decimal 10.2", "price decimal 10.2"},
        {"code char 8;price decimal", "price decimal"},
        {"code char 8;n smallint 4", "n smallint 4"},
        {"code;n int", "code"},
    };
    for (auto const& c : cases) {
        FileMngr->pSql->sLastError = "before";
        EXPECT_EQ(thrown([&] { t_Create("BAD.TAB", ORG_SQLKEYED, c.desc); }), 1050) << c.desc;
        EXPECT_EQ(str(FileMngr->pSql->sLastError), c.field ? c.field : "before") << c.desc;
        EXPECT_FALSE(ovtest::Exists(kDisk + "bad.tab.cad"));
    }
    EXPECT_EQ(thrown([&] { t_Create("BAD.DIR", ORG_SQLDIRECT, "k char 4;n int"); }), 1050);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM information_schema.tables WHERE table_name LIKE 'bad%'"), "0");
    // The server refuses an unknown type; nothing is left behind.
    EXPECT_EQ(t_Create("BAD.TAB", ORG_SQLKEYED, "k char 4;n blob"), 1046);
    EXPECT_FALSE(ovtest::Exists(kDisk + "bad.tab.cad"));
}

TEST_F(SqlTables, QuotesInNamesStayInsideTheirQuoting) {
    ClearLog();
    ASSERT_EQ(t_Create("Q.TAB", ORG_SQLKEYED, "we`ird char 4;o'k int;x\"y smallint"), 0)
        << str(FileMngr->pSql->sLastError);
    EXPECT_EQ(Sent("CREATE%").size(), 1u);
    CFileInfo info;
    ASSERT_EQ(t_FInfo(info, "Q.TAB"), 0);
    std::vector<std::string> cols = Column("SELECT column_name FROM information_schema.columns WHERE table_name = '" +
                                           str(info.sTable) + "' ORDER BY ordinal_position");
    EXPECT_EQ(cols, (std::vector<std::string>{"we`ird", "o'k", "x\"y"}));
    ASSERT_EQ(Open(1, "Q.TAB", ACC_READWRITE), 0);
    unsigned char item[8] = {9, 7, 0, 0, 0, 1, 3, 0};
    ASSERT_EQ(writek(Ch(1), "k1", item), 8) << str(FileMngr->pSql->sLastError);
    EXPECT_EQ(Value("SELECT CONCAT(`we``ird`, `o'k`, `x\"y`) FROM ovuser1.`" + str(info.sTable) + "`"), "k173");
    t_Close(1);

    // Table names with quotes and back-quotes, through the driver with Linux paths.
    for (std::string base : {"t`a", "t'b", "t`;DROP TABLE x`"}) {
        std::string path = kDisk + base;
        ClearLog();
        ASSERT_EQ(FileMngr->pSql->Create(path.c_str(), ORG_SQLKEYED, 20, 5), 0) << base << str(FileMngr->pSql->sLastError);
        EXPECT_EQ(Sent("%").size(), 1u) << base;
        CFileInfo i;
        i.sLinuxName = path.c_str();
        ASSERT_EQ(FileMngr->pSql->Info(i, path.c_str()), 0) << base;
        EXPECT_EQ(FileMngr->pSql->Truncate(path.c_str()), 0) << base;
        EXPECT_EQ(FileMngr->pSql->Erase(path.c_str()), 0) << base;
        EXPECT_FALSE(ovtest::Exists(path + ".cad"));
    }
    EXPECT_EQ(str(CMySql::Ident("a`b'c")), "`a``b'c`");
    EXPECT_EQ(str(CMySql::LikeKey("a\\%_'")), "a" + std::string(6, '\\') + "%" + std::string(2, '\\') + "_\\'");
}

// ---------------------------------------------------------------- reading and writing

TEST_F(SqlTables, ReadOnlyPassSendsOneStatement) {
    MakeKeyed("SCAN.TAB", {"k3", "k1", "k2", "k5", "k4"});
    ASSERT_EQ(Open(1, "SCAN.TAB", ACC_READ), 0);
    EXPECT_TRUE(Ch(1)->iFlags & FL_SQLBINARY);
    ClearLog();
    char key[11] = {}, rec[21] = {};
    std::vector<std::string> seen;
    while (readn(Ch(1), key, rec) == 20) {
        seen.push_back(key);
        EXPECT_EQ(std::string(rec), "rec:" + std::string(key));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"k1", "k2", "k3", "k4", "k5"}));
    EXPECT_EQ(Sent("SELECT%").size(), 1u);
    EXPECT_TRUE(t_Eof(1));
    EXPECT_EQ(Ch(1)->iStatus, 1);
    // After the end the next read returns at once, still at the end.
    std::strcpy(key, "same");
    EXPECT_EQ(readn(Ch(1), key, rec), 0);
    EXPECT_EQ(std::string(key), "same");
    EXPECT_EQ(Sent("SELECT%").size(), 1u);
    EXPECT_TRUE(t_Eof(1));
    EXPECT_EQ(Ch(1)->iLastError, 0);

    // Backward from the end of a stored forward pass: a new statement, then the stored rows.
    ASSERT_EQ(reade(Ch(1), key, rec), 20);
    EXPECT_EQ(std::string(key), "k5");
    std::vector<std::string> back;
    while (readp(Ch(1), key, rec) == 20) back.push_back(key);
    EXPECT_EQ(back, (std::vector<std::string>{"k4", "k3", "k2", "k1"}));
    EXPECT_TRUE(t_Eof(1));
    ASSERT_EQ(readt(Ch(1), key, rec), 20);
    EXPECT_EQ(std::string(key), "k1");
    EXPECT_FALSE(t_Eof(1));
}

TEST_F(SqlTables, WritingPassLocksEachRow) {
    MakeKeyed("WSCAN.TAB", {"w1", "w2", "w3"});
    CFileInfo info;
    ASSERT_EQ(t_FInfo(info, "WSCAN.TAB"), 0);
    std::string table = str(info.sTable);
    ASSERT_EQ(Open(1, "WSCAN.TAB", ACC_READWRITE), 0);
    ClearLog();
    char key[11] = {}, rec[21] = {};
    for (std::string k : {"w1", "w2", "w3"}) {
        ASSERT_EQ(readn(Ch(1), key, rec), 20);
        EXPECT_EQ(std::string(key), k);
        EXPECT_FALSE(RowFree(table, k)) << k;
        // Moving on gives the row before up.
        if (k != "w1") {
            EXPECT_TRUE(RowFree(table, k == "w2" ? "w1" : "w2"));
        }
    }
    EXPECT_EQ(readn(Ch(1), key, rec), 0);
    EXPECT_TRUE(t_Eof(1));
    std::vector<std::string> selects = Sent("SELECT%");
    ASSERT_EQ(selects.size(), 4u);
    for (auto const& s : selects) EXPECT_NE(s.find("LIMIT 1 FOR UPDATE"), std::string::npos) << s;
    EXPECT_EQ(readn(Ch(1), key, rec), 0);
    EXPECT_EQ(Sent("SELECT%").size(), 4u);
    EXPECT_TRUE(RowFree(table, "w3"));
}

TEST_F(SqlTables, EmptyKeyNotFoundStandsBeforeTheFirst) {
    MakeKeyed("FIRST.TAB", {"b", "a"});
    for (auto acc : {ACC_READ, ACC_READWRITE}) {
        ASSERT_EQ(Open(1, "FIRST.TAB", acc), 0);
        char key[10] = {}, rec[21] = {};
        EXPECT_EQ(readk(Ch(1), key, rec), 0);
        EXPECT_EQ(Ch(1)->iLastError, 0);
        EXPECT_TRUE(t_Eof(1));
        ASSERT_EQ(readn(Ch(1), key, rec), 20);
        EXPECT_EQ(std::string(key), "a");
        // A key that is not there leaves the channel where it was; ReadNext goes on after it.
        char missing[10] = {'a', 'a'};
        EXPECT_EQ(readk(Ch(1), missing, rec), 0);
        ASSERT_EQ(readn(Ch(1), key, rec), 20);
        EXPECT_EQ(std::string(key), "b");
        t_Close(1);
    }
}

TEST_F(SqlTables, KeysAreFoundExactly) {
    std::vector<std::string> keys = {"50%", "500", "5_0", "5x0", "a\\b", "ab", "o'k", "sp  ", "q\"t"};
    MakeKeyed("KEYS.TAB", keys);
    ASSERT_EQ(Open(1, "KEYS.TAB", ACC_READWRITE), 0);
    ClearLog();
    for (auto const& k : keys) {
        char key[10] = {}, rec[21] = {};
        std::memcpy(key, k.data(), k.size());
        ASSERT_EQ(readk(Ch(1), key, rec), 20) << k;
        EXPECT_EQ(std::string(rec), "rec:" + k);
        EXPECT_EQ(KeyOf(1), k);
    }
    for (std::string k : {"sp", "sp ", "5%0", "a%", "a_"}) {
        char key[10] = {}, rec[21] = {};
        std::memcpy(key, k.data(), k.size());
        EXPECT_EQ(readk(Ch(1), key, rec), 0) << k;
    }
    // The zero bytes that pad the key buffer never reach a statement.
    for (auto const& s : Sent("SELECT%")) EXPECT_EQ(s.find("\\0"), std::string::npos) << s;
    // Delete takes the exact key too.
    EXPECT_EQ(deletek(Ch(1), "a\\b"), 20);
    char key[10] = "ab", rec[21] = {};
    EXPECT_EQ(readk(Ch(1), key, rec), 20);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ovuser1.`/keys.tab:s`"), std::to_string(keys.size() - 1));
}

TEST_F(SqlTables, DirectAndTypedTables) {
    ASSERT_EQ(t_Create("NUMS.DIR", ORG_SQLDIRECT, 16, 0), 0);
    ASSERT_EQ(Open(1, "NUMS.DIR", ACC_READWRITE, 0, ORG_DIRECT), 0);
    EXPECT_EQ(Ch(1)->iOrg, ORG_SQLDIRECT);
    for (int n : {12, 3, 7}) {
        char rec[16] = {};
        std::snprintf(rec, sizeof rec, "number %d", n);
        ASSERT_EQ(lwritek(Ch(1), &n, rec), 16);
    }
    int n = 7;
    char rec[17] = {};
    EXPECT_EQ(lreadk(Ch(1), &n, rec), 16);
    EXPECT_EQ(std::string(rec), "number 7");
    std::vector<int> order;
    while (lreadn(Ch(1), &n, rec) > 0) order.push_back(n);
    EXPECT_EQ(order, (std::vector<int>{12}));
    ASSERT_GT(lreadt(Ch(1), &n, rec), 0);
    EXPECT_EQ(n, 3);
    n = 3;
    EXPECT_EQ(ldeletek(Ch(1), &n), 16);
    n = 3;
    EXPECT_EQ(lreadk(Ch(1), &n, rec), 0);
    t_Close(1);

    // A typed keyed table: items written, read back as tagged items.
    ASSERT_EQ(t_Create("ITEMS.TAB", ORG_SQLKEYED, "code char 6;qty smallint;name char 10"), 0);
    ASSERT_EQ(Open(2, "ITEMS.TAB", ACC_READWRITE), 0);
    EXPECT_TRUE(Ch(2)->iFlags & FL_SQLTYPED);
    // qty 3 bytes and name 12: a data length of 15.
    unsigned char item[15] = {1, 42, 0, 4, 5, 'b', 'o', 'l', 't', 's'};
    ASSERT_EQ(writek(Ch(2), "A1", item), 15) << str(FileMngr->pSql->sLastError);
    EXPECT_EQ(Value("SELECT CONCAT(code, '/', qty, '/', name) FROM ovuser1.`/items.tab:s`"), "A1/42/bolts");
    unsigned char back[15] = {};
    char key[9] = "A1";
    ASSERT_EQ(readk(Ch(2), key, back), 15);
    EXPECT_EQ(Ch(2)->iBytesRead, 10);
    EXPECT_EQ(std::memcmp(back, item, 10), 0);
    // Too many items for the columns: 1049, nothing written.
    unsigned char more[15] = {1, 1, 0, 4, 1, 'x', 1, 2, 0};
    EXPECT_EQ(writek(Ch(2), "A2", more), 0);
    EXPECT_EQ(Ch(2)->iLastError, 1049);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ovuser1.`/items.tab:s`"), "1");
}

// ---------------------------------------------------------------- locks

// Another process with a connection of its own, holding what take leaves behind.
class SqlPeer : public Holder {
public:
    explicit SqlPeer(std::function<void()> const& take)
        : Holder([take] {
              t_SetHighPid("ovuser1", "peer");
              // The parent's connection is never used here: a file manager of its own.
              FileMngr = new CFileManager(false);
              FileMngr->iLockTimeout = 0;
              if (Connect() != 0) ::_exit(3);
              take();
          }) {}
};

TEST_F(SqlTables, RowHeldByAnotherProcess) {
    MakeKeyed("HELD.TAB", {"h1", "h2"});
    SqlPeer peer([] {
        if (t_Open(1, "HELD.TAB", DEV_DISK, ORG_KEYED, ACC_READWRITE, 0) != 1) ::_exit(4);
        char key[10] = "h1", rec[20];
        if (readk(&FileMngr->vFiles[1], key, rec) != 20) ::_exit(5);
    });
    ASSERT_TRUE(peer.Ready());
    FileMngr->iLockTimeout = 2;
    ASSERT_EQ(Open(1, "HELD.TAB", ACC_READWRITE), 0);
    char key[10] = "h1", rec[21] = {};
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(readk(Ch(1), key, rec), 0);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(Ch(1)->iLastError, 1046);
    EXPECT_EQ(errno, 1046);
    EXPECT_NE(str(FileMngr->pSql->sLastError).find("Lock wait timeout"), std::string::npos);
    EXPECT_GE(waited, 1.5);
    // Another row, and the held row on a channel that only reads, are there at once.
    char other[10] = "h2";
    EXPECT_EQ(readk(Ch(1), other, rec), 20);
    ASSERT_EQ(Open(2, "HELD.TAB", ACC_READ), 0);
    EXPECT_EQ(readk(Ch(2), key, rec), 20);
    peer.Release();
    EXPECT_EQ(readk(Ch(1), key, rec), 20);
}

TEST_F(SqlTables, LockWaitIsSentOnlyWhenItChanges) {
    MakeKeyed("WAIT.TAB", {"a"});
    ASSERT_EQ(Open(1, "WAIT.TAB", ACC_READ), 0);
    char key[10] = "a", rec[21];
    FileMngr->iLockTimeout = 9;
    ASSERT_EQ(readk(Ch(1), key, rec), 20);
    ClearLog();
    FileMngr->iLockTimeout = 0;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(readk(Ch(1), key, rec), 20);
    std::vector<std::string> sent = Sent("SET %");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].find("SET innodb_lock_wait_timeout = 1073741824"), 0u) << sent[0];
    FileMngr->iLockTimeout = 2;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(readk(Ch(1), key, rec), 20);
    sent = Sent("SET %");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].find("SET innodb_lock_wait_timeout = 2, lock_wait_timeout = 2"), 0u) << sent[1];
    // Writes do not send it.
    FileMngr->iLockTimeout = 3;
    ASSERT_EQ(Open(2, "WAIT.TAB", ACC_READWRITE), 0);
    ASSERT_EQ(writek(Ch(2), "b", rec), 20);
    EXPECT_EQ(Sent("SET %").size(), 2u);
}

TEST_F(SqlTables, AWriteReleasesAnotherChannelsRowLock) {
    MakeKeyed("TWO.TAB", {"x", "y"});
    CFileInfo info;
    ASSERT_EQ(t_FInfo(info, "TWO.TAB"), 0);
    ASSERT_EQ(Open(1, "TWO.TAB", ACC_READWRITE), 0);
    ASSERT_EQ(Open(2, "TWO.TAB", ACC_READWRITE), 0);
    char key[10] = "x", rec[21] = {};
    ASSERT_EQ(readk(Ch(1), key, rec), 20);
    EXPECT_FALSE(RowFree(str(info.sTable), "x"));
    ASSERT_EQ(writek(Ch(2), "z", rec), 20);
    EXPECT_TRUE(RowFree(str(info.sTable), "x"));
    // UnlockKey gives a row up too.
    ASSERT_EQ(readk(Ch(1), key, rec), 20);
    EXPECT_FALSE(RowFree(str(info.sTable), "x"));
    unlock(Ch(1));
    EXPECT_TRUE(RowFree(str(info.sTable), "x"));
}

TEST_F(SqlTables, ExclusiveOpens) {
    MakeKeyed("EXCL.TAB", {"e"});
    EXPECT_EQ(Open(1, "EXCL.TAB", ACC_READWRITE, FL_KEEPLOCKS), 1014);
    EXPECT_FALSE(Ch(1)->bOpen);
    // A read-only channel can be opened exclusively too.
    ASSERT_EQ(Open(1, "EXCL.TAB", ACC_READ, FL_EXCLUSIVE), 0);
    // Probing the table again keeps the lock (a probe's descriptor is not closed under it).
    ASSERT_EQ(Open(2, "EXCL.TAB", ACC_READ), 0);
    t_Close(2);
    t_Close(1);
    ASSERT_TRUE(t_PidInit());
    int slotPipe[2];
    ASSERT_EQ(::pipe(slotPipe), 0);
    SqlPeer peer([&] {
        int slot = t_FindPid(::getpid());
        if (::write(slotPipe[1], &slot, sizeof slot) != sizeof slot) ::_exit(6);
        if (t_Open(1, "EXCL.TAB", DEV_DISK, ORG_KEYED, ACC_READWRITE, FL_EXCLUSIVE) != 1) ::_exit(4);
        // The peer's probes and other channels leave its lock in place.
        CFileInfo i;
        if (t_FInfo(i, "EXCL.TAB") != 0) ::_exit(5);
    });
    ASSERT_TRUE(peer.Ready());
    int slot = 0;
    ASSERT_EQ(::read(slotPipe[0], &slot, sizeof slot), ssize_t(sizeof slot));
    ASSERT_GT(slot, 0);
    FileMngr->iLockTimeout = 1;
    for (auto acc : {ACC_READWRITE, ACC_READ}) {
        Ovrin->iLockPid = 0;
        EXPECT_EQ(Open(1, "EXCL.TAB", acc, FL_EXCLUSIVE), 1023) << acc;
        EXPECT_FALSE(Ch(1)->bOpen);
        EXPECT_EQ(Ovrin->iLockPid, slot);
    }
    // Without the exclusive flag the table opens; the holder only keeps out exclusive opens.
    EXPECT_EQ(Open(1, "EXCL.TAB", ACC_READWRITE), 0);
    t_Close(1);
    peer.Release();
    EXPECT_EQ(Open(1, "EXCL.TAB", ACC_READWRITE, FL_EXCLUSIVE), 0);
    ::close(slotPipe[0]);
    ::close(slotPipe[1]);
}

// ---------------------------------------------------------------- table management

TEST_F(SqlTables, CopyWithAKeyRange) {
    MakeKeyed("SRC.TAB", {"A", "B", "C"});
    ASSERT_EQ(t_Copy("SRC.TAB", "DST.TAB", false, false, "B", ""), 0) << str(FileMngr->pSql->sLastError);
    EXPECT_EQ(Cad("dst.tab"), Cad("src.tab"));
    EXPECT_EQ(Column("SELECT `Key` FROM ovuser1.`/dst.tab:s` ORDER BY `Key`"), (std::vector<std::string>{"B", "C"}));
    ASSERT_EQ(t_Copy("SRC.TAB", "MID.TAB", false, false, "B", "B"), 0);
    EXPECT_EQ(Column("SELECT `Key` FROM ovuser1.`/mid.tab:s`"), (std::vector<std::string>{"B"}));
    // A typed table's description goes with it, all five fields.
    ASSERT_EQ(t_Create("TSRC.TAB", ORG_SQLKEYED, "code char 6;qty smallint"), 0);
    ASSERT_EQ(t_Copy("TSRC.TAB", "TDST.TAB", false, false, "", ""), 0);
    EXPECT_EQ(Cad("tdst.tab"), "i,8,3,code,si\n");

    // Onto an existing table: 1046, the target and its description as they were.
    std::string before = Cad("dst.tab");
    ovtest::WriteFile(kDisk + "dst.tab.cad", "I,10,20,Key,ss\n");
    EXPECT_EQ(t_Copy("SRC.TAB", "DST.TAB", false, true, "", ""), 1046);
    EXPECT_EQ(Cad("dst.tab"), "I,10,20,Key,ss\n");
    EXPECT_EQ(Column("SELECT `Key` FROM ovuser1.`/dst.tab:s` ORDER BY `Key`"), (std::vector<std::string>{"B", "C"}));
    // A target name with a table but no description: nothing is left behind.
    ASSERT_EQ(Value("CREATE TABLE ovuser1.`/orphan.tab:s` (k INT)"), "<none>");
    EXPECT_EQ(t_Copy("SRC.TAB", "ORPHAN.TAB", false, false, "", ""), 1046);
    EXPECT_FALSE(ovtest::Exists(kDisk + "orphan.tab.cad"));
}

TEST_F(SqlTables, ClearRemoveAndRename) {
    MakeKeyed("CLR.TAB", {"1", "2"});
    ASSERT_EQ(t_ClearFile("CLR.TAB"), 0);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ovuser1.`/clr.tab:s`"), "0");
    EXPECT_TRUE(ovtest::Exists(kDisk + "clr.tab.cad"));

    ASSERT_EQ(t_Rename("CLR.TAB", "NEW.TAB"), 0);
    EXPECT_FALSE(ovtest::Exists(kDisk + "clr.tab.cad"));
    EXPECT_EQ(Cad("new.tab"), "I,10,20,Key,ss\n");
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ovuser1.`/new.tab:s`"), "0");
    // A failing rename (the server has a table of the new name) puts the description back.
    ASSERT_EQ(Value("CREATE TABLE ovuser1.`/taken.tab:s` (k INT)"), "<none>");
    EXPECT_EQ(t_Rename("NEW.TAB", "TAKEN.TAB"), 1046);
    EXPECT_TRUE(ovtest::Exists(kDisk + "new.tab.cad"));
    EXPECT_FALSE(ovtest::Exists(kDisk + "taken.tab.cad"));

    // A read-only description keeps a user from removing the table.
    ::chmod((kDisk + "new.tab.cad").c_str(), 0444);
    ASSERT_EQ(::setegid(1001), 0);
    ASSERT_EQ(::seteuid(1001), 0);
    int r = t_Remove("NEW.TAB");
    ASSERT_EQ(::seteuid(0), 0);
    ASSERT_EQ(::setegid(0), 0);
    EXPECT_EQ(r, 13);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ovuser1.`/new.tab:s`"), "0");
    EXPECT_TRUE(ovtest::Exists(kDisk + "new.tab.cad"));
    ASSERT_EQ(t_Remove("NEW.TAB"), 0);
    EXPECT_FALSE(ovtest::Exists(kDisk + "new.tab.cad"));
    EXPECT_NE(Value("SELECT COUNT(*) FROM ovuser1.`/new.tab:s`").find("<error>"), std::string::npos);
}

TEST_F(SqlTables, AnotherAccountsTablesLiveInItsSchema) {
    ASSERT_EQ(t_Create("ovuser3\\ACC.TAB", ORG_SQLKEYED, 20, 5), 0) << str(FileMngr->pSql->sLastError);
    EXPECT_TRUE(ovtest::Exists(kOtherDisk + "acc.tab.cad"));
    EXPECT_EQ(Value("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = 'ovuser3'"), "1");
    ASSERT_EQ(Open(1, "ovuser3\\ACC.TAB", ACC_READWRITE), 0);
    char rec[20] = "there";
    ASSERT_EQ(writek(Ch(1), "k", rec), 20);
    t_Close(1);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ovuser3.`acc.tab:s`"), "1");
    ASSERT_EQ(t_ClearFile("ovuser3\\ACC.TAB"), 0);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ovuser3.`acc.tab:s`"), "0");
    ASSERT_EQ(t_Rename("ovuser3\\ACC.TAB", "ovuser3\\ACC2.TAB"), 0);
    EXPECT_TRUE(ovtest::Exists(kOtherDisk + "acc2.tab.cad"));
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ovuser3.`acc2.tab:s`"), "0");
    ASSERT_EQ(t_Remove("ovuser3\\ACC2.TAB"), 0);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = 'ovuser3'"), "0");
}

// Last: the server goes away under an open channel.
TEST_F(SqlTables, ZServerKilledMidRun) {
    MakeKeyed("GONE.TAB", {"g1", "g2"});
    ASSERT_EQ(Open(1, "GONE.TAB", ACC_READWRITE), 0);
    char key[10] = {}, rec[21] = {};
    ASSERT_EQ(readn(Ch(1), key, rec), 20);
    ::kill(Server->iPid, SIGKILL);
    Server->Stop();
    EXPECT_EQ(readn(Ch(1), key, rec), 0);
    EXPECT_EQ(Ch(1)->iLastError, 1046);
    EXPECT_EQ(writek(Ch(1), "g3", rec), 0);
    EXPECT_EQ(Ch(1)->iLastError, 1046);
    CFileInfo info;
    EXPECT_EQ(t_FInfo(info, "GONE.TAB"), 1046);
    EXPECT_EQ(t_Create("NEW2.TAB", ORG_SQLKEYED, 20, 5), 1046);
    EXPECT_FALSE(ovtest::Exists(kDisk + "new2.tab.cad"));
    t_Close(1);
}

}  // namespace
