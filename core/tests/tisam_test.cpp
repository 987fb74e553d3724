// Keyed and random files through the opening layer, the channel API and the drivers: real
// files on ovuser1's drive s, record locks between channels of this process and between
// forked processes.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/drivers/tisam.h"
#include "core/fileops.h"
#include "core/keyed.h"
#include "core/tests/channel_fixture.h"
#include "platform/isam/isam_int.h"
#include "tests/support/sigterm.h"

using namespace ovrin;
using chtest::ChannelTest;
using chtest::kDisk;

namespace {

constexpr int kKeyLen = 6;
constexpr int kDataLen = 20;

std::string Key(const std::string& s, size_t k = kKeyLen) {
    std::string r = s;
    r.resize(k, '\0');
    return r;
}

std::string Data(const std::string& s) {
    std::string r = s;
    r.resize(kDataLen, '\0');
    return r;
}

std::string Path(const char* name) { return FileMngr->pTIsam->File(name).c_str(); }

off_t Size(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

int OpenOn(int ch, const char* name, t_FileAccess acc, int flags = 0, t_FileOrg org = ORG_KEYED) {
    return t_Open(ch, name, DEV_DISK, org, acc, flags);
}

OVFILE* F(int ch) { return t_GetFile(ch); }

// writek of a text key and text data; the result of the call.
int Put(int ch, const std::string& key, const std::string& data) {
    std::string d = Data(data);
    return writek(F(ch), key.c_str(), d.data());
}

// readk of a key: the data read, or "-" when nothing was delivered.
std::string Get(int ch, const std::string& key) {
    std::string k = Key(key, size_t(F(ch)->iKeyLen));
    char buf[kDataLen + 1] = {};
    if (readk(F(ch), k.data(), buf) != kDataLen) return "-";
    return buf;
}

// readn/readp/...: "key=data" or "-".
std::string Seq(int (*call)(OVFILE*, char*, void*), int ch) {
    char key[kKeyLen + 1] = {};
    char buf[kDataLen + 1] = {};
    if (call(F(ch), key, buf) != kDataLen) return "-";
    return std::string(key) + "=" + buf;
}

// A keyed file with the given records (key, data).
void MakeKeyed(const char* name, std::vector<std::pair<std::string, std::string>> const& records) {
    FileMngr->pTIsam->Erase(name);
    ASSERT_EQ(FileMngr->pTIsam->Create(name, ORG_KEYED, kDataLen, kKeyLen), 0);
    ASSERT_EQ(OpenOn(9, name, ACC_READWRITE), 1);
    for (auto const& [k, d] : records) ASSERT_EQ(Put(9, k, d), kDataLen) << k;
    t_Close(9);
}

// A second process that opens the file and writes one record with the given lock time-out:
// its exit code is 0 when written, 24 when refused with 1024, else something else.
int WriteFromChild(const char* name, const std::string& key, int timeout) {
    return ovtest::RunChild([&] {
               FileMngr->iLockTimeout = timeout;
               if (OpenOn(20, name, ACC_READWRITE) != 1) return 90;
               int n = Put(20, key, "child");
               if (n == kDataLen) return 0;
               return errno == 1024 && F(20)->iLastError == 1024 ? 24 : 91;
           })
        .code();
}

// A second process holding the lock of one record until released.
class RecordHolder : public Holder {
public:
    RecordHolder(const char* name, const std::string& key)
        : Holder([name, key] {
              if (OpenOn(21, name, ACC_READWRITE) != 1 || Get(21, key) == "-") ::_exit(3);
          }) {}
};

}  // namespace

// ---------------------------------------------------------------- layout

TEST_F(ChannelTest, KeyedRecordLayoutAndProbe) {
    MakeKeyed("layout", {{"KEY1", "first"}, {"KEY2", "second"}});
    std::string data = ovtest::ReadFile(Path("layout") + ".dat");
    // Slots of 27 bytes plus the library's closing byte, one per record.
    ASSERT_EQ(data.size(), 2u * 28u);
    EXPECT_EQ(data.substr(0, 6), Key("KEY1"));
    EXPECT_EQ(data.substr(7, 20), Data("first"));
    EXPECT_EQ(data.substr(28, 6), Key("KEY2"));
    EXPECT_EQ(data.substr(35, 20), Data("second"));

    CFileInfo info;
    ASSERT_EQ(t_FInfo(info, "layout"), 0);
    EXPECT_EQ(info.iOrg, ORG_KEYED);
    EXPECT_EQ(info.iDriver, DRV_TISAM);
    EXPECT_EQ(info.iKeyLen, 6);
    EXPECT_EQ(info.iDataLen, 20);
    EXPECT_EQ(info.iRecLen, 27);
    EXPECT_EQ(info.iRecords, 2);

    ASSERT_EQ(OpenOn(1, "layout", ACC_READ), 1);
    OVFILE* f = F(1);
    EXPECT_EQ(f->iDriver, DRV_TISAM);
    EXPECT_EQ(f->iRecLen, 27);
    EXPECT_EQ(f->iDataLen, 20);
    EXPECT_EQ(f->pData, f->pBuffer + 7);
    EXPECT_EQ(f->iStatus, 2);

    // The data file grows one slot at a time.
    t_Close(1);
    ASSERT_EQ(OpenOn(1, "layout", ACC_READWRITE), 1);
    ASSERT_EQ(Put(1, "KEY3", "third"), kDataLen);
    EXPECT_EQ(Size(Path("layout") + ".dat"), 3 * 28);
}

TEST_F(ChannelTest, RandomRecordNumberIsBigEndianInTheKey) {
    FileMngr->pRandom->Erase("rnd");
    ASSERT_EQ(FileMngr->pRandom->Create("rnd", ORG_RANDOM, kDataLen, 4), 0);
    CFileInfo info;
    ASSERT_EQ(t_FInfo(info, "rnd"), 0);
    EXPECT_EQ(info.iOrg, ORG_RANDOM);
    EXPECT_EQ(info.iDriver, DRV_RANDOM);
    EXPECT_EQ(info.iKeyLen, 4);
    EXPECT_EQ(info.iDataLen, kDataLen);

    ASSERT_EQ(OpenOn(1, "rnd", ACC_READWRITE, 0, ORG_RANDOM), 1);
    std::string d = Data("three hundred");
    int n = 300;
    ASSERT_EQ(lwritek(F(1), &n, d.data()), kDataLen);
    n = 7;
    d = Data("seven");
    ASSERT_EQ(lwritek(F(1), &n, d.data()), kDataLen);
    std::string raw = ovtest::ReadFile(Path("rnd") + ".dat");
    ASSERT_EQ(raw.size(), 2u * 26u);
    EXPECT_EQ(raw.substr(0, 4), std::string("\x00\x00\x01\x2C", 4));
    EXPECT_EQ(raw.substr(5, 13), "three hundred");

    char buf[kDataLen + 1] = {};
    // Record number 0 stands before the first record, 0xFFFFFFFF after the last.
    n = 0;
    EXPECT_EQ(lreadk(F(1), &n, buf), 0);
    EXPECT_EQ(F(1)->iStatus, 3);
    EXPECT_EQ(lreadn(F(1), &n, buf), kDataLen);
    EXPECT_EQ(n, 7);
    EXPECT_STREQ(buf, "seven");
    n = -1;
    EXPECT_EQ(lreadk(F(1), &n, buf), 0);
    EXPECT_EQ(F(1)->iStatus, 5);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(lreadp(F(1), &n, buf), kDataLen);
    EXPECT_EQ(n, 300);
    // An exact read leaves *recno alone and delivers the record.
    n = 7;
    EXPECT_EQ(lreadk(F(1), &n, buf), kDataLen);
    EXPECT_STREQ(buf, "seven");
    EXPECT_EQ(n, 7);
    // A write after reading rewrites; a missing number in between positions on the next one.
    d = Data("SEVEN");
    EXPECT_EQ(lwritek(F(1), &n, d.data()), kDataLen);
    n = 8;
    EXPECT_EQ(lreadk(F(1), &n, buf), 0);
    EXPECT_EQ(F(1)->iStatus, 1);
    EXPECT_EQ(lreadn(F(1), &n, buf), kDataLen);
    EXPECT_EQ(n, 300);
    n = 7;
    EXPECT_EQ(lreadk(F(1), &n, buf), kDataLen);
    EXPECT_STREQ(buf, "SEVEN");
    EXPECT_EQ(ldeletek(F(1), &n), kDataLen);
    EXPECT_EQ(lreadk(F(1), &n, buf), 0);
    // Record number 0 and 0xFFFFFFFF written as records are kept and read back exactly.
    for (int edge : {0, -1}) {
        n = edge;
        d = Data("edge");
        ASSERT_EQ(lwritek(F(1), &n, d.data()), kDataLen);
        std::memset(buf, 0, sizeof buf);
        EXPECT_EQ(lreadk(F(1), &n, buf), kDataLen) << edge;
        EXPECT_STREQ(buf, "edge");
    }
}

// A random file's key is its record number whatever key length it was made with: 0 makes it as
// well as 4, and its record reads back 4 bytes shorter, the record number taking them.
TEST_F(ChannelTest, RandomFileOfKeyLengthZero) {
    FileMngr->pRandom->Erase("rz");
    ASSERT_EQ(t_Create("rz", ORG_RANDOM, kDataLen + 4, 0), 0);
    CFileInfo info;
    ASSERT_EQ(t_FInfo(info, "rz"), 0);
    EXPECT_EQ(info.iOrg, ORG_RANDOM);
    EXPECT_EQ(info.iKeyLen, 4);
    EXPECT_EQ(info.iDataLen, kDataLen);

    ASSERT_EQ(OpenOn(1, "rz", ACC_READWRITE, 0, ORG_RANDOM), 1);
    for (int n : {12, 3, 70000}) {
        std::string d = Data("record " + std::to_string(n));
        ASSERT_EQ(lwritek(F(1), &n, d.data()), kDataLen) << n;
    }
    EXPECT_EQ(Size(Path("rz") + ".dat"), 3 * (kDataLen + 4 + 1 + 1));
    char buf[kDataLen + 1] = {};
    int n = 12;
    EXPECT_EQ(lreadk(F(1), &n, buf), kDataLen);
    EXPECT_STREQ(buf, "record 12");
    n = 0;
    EXPECT_EQ(lreadk(F(1), &n, buf), 0);
    std::vector<int> order;
    while (lreadn(F(1), &n, buf) == kDataLen) order.push_back(n);
    EXPECT_EQ(order, (std::vector<int>{3, 12, 70000}));
    t_Close(1);

    // Lengths no file can have keep their own code, whatever the organisation.
    EXPECT_EQ(t_Create("rz2", ORG_RANDOM, 0, 0), 502);
    EXPECT_EQ(t_Create("rz2", ORG_KEYED, 20, 0), 502);
    EXPECT_EQ(t_Create("rz2", ORG_RANDOM, 2, 0), 502);
    EXPECT_EQ(t_Create("rz2", ORG_RANDOM, 4, 0), 502);
    EXPECT_EQ(t_Create("rz2", ORG_RANDOM, -5, 4), 502);
    EXPECT_EQ(t_Create("rz2", ORG_RANDOM, 20, -1), 502);
    EXPECT_EQ(t_Create("rz2", ORG_KEYED, 20, -1), 502);
    EXPECT_EQ(t_Create("rz2", ORG_DIRECT, -20, 0), 502);
    EXPECT_FALSE(ovtest::Exists(Path("rz2") + ".dat") || ovtest::Exists(Path("rz2") + ".dir"));
}

// ---------------------------------------------------------------- exact reads and writes

TEST_F(ChannelTest, ExactReadsPositionAsTheStatusSays) {
    MakeKeyed("exact", {{"B", "bee"}, {"D", "dee"}, {"F", "eff"}});
    ASSERT_EQ(OpenOn(1, "exact", ACC_READ), 1);
    OVFILE* f = F(1);
    struct Case {
        std::string key;
        std::string read;  // what readk delivers
        int status;
        int (*then)(OVFILE*, char*, void*);
        std::string next;  // what the following read delivers
    } cases[] = {
        {"D", "dee", 0, readn, "F=eff"},
        {"", "-", 3, readn, "B=bee"},
        {std::string(6, '\xFF'), "-", 5, readp, "F=eff"},
        {std::string(1, '\xFF'), "-", 5, readn, "-"},
        {"C", "-", 1, readn, "D=dee"},
        {"CZZZZZ", "-", 1, readn, "D=dee"},
        {"G", "-", 5, readn, "-"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(Get(1, c.key), c.read);
        EXPECT_EQ(f->iStatus, c.status);
        EXPECT_EQ(f->bEor, c.status != 0);
        EXPECT_EQ(Seq(c.then, 1), c.next);
    }
    // The same through a channel that may write, whose reads lock what they find.
    ASSERT_EQ(OpenOn(2, "exact", ACC_READWRITE), 1);
    for (auto const& c : cases) {
        SCOPED_TRACE("read-write " + c.key);
        EXPECT_EQ(Get(2, c.key), c.read);
        EXPECT_EQ(F(2)->iStatus, c.status);
        EXPECT_EQ(F(2)->bEor, c.status != 0);
        EXPECT_EQ(Seq(c.then, 2), c.next);
    }
    // After the end the channel keeps reporting it; a previous read gives the last record.
    EXPECT_EQ(Get(1, "G"), "-");
    EXPECT_EQ(Seq(readn, 1), "-");
    EXPECT_EQ(Seq(readn, 1), "-");
    EXPECT_EQ(Seq(readp, 1), "F=eff");
    EXPECT_EQ(Seq(readt, 1), "B=bee");
    EXPECT_EQ(Seq(reade, 1), "F=eff");
    // A read that finds nothing leaves the caller's buffers alone.
    char key[kKeyLen] = {'k', 'e', 'p', 't', 0, 0};
    char buf[kDataLen] = {'u', 'n', 't', 'o', 'u', 'c', 'h', 'e', 'd', 0};
    EXPECT_EQ(readn(f, key, buf), 0);
    EXPECT_STREQ(key, "kept");
    EXPECT_STREQ(buf, "untouched");
}

TEST_F(ChannelTest, WritesRewriteReplaceOrAdd) {
    MakeKeyed("writes", {{"B", "bee"}, {"D", "dee"}});
    std::string dat = Path("writes") + ".dat";
    ASSERT_EQ(OpenOn(1, "writes", ACC_READWRITE), 1);
    // Rewrite of the record just read: same slot.
    ASSERT_EQ(Get(1, "D"), "dee");
    ASSERT_EQ(Put(1, "D", "DEE"), kDataLen);
    // An existing key that was not read is replaced by key.
    ASSERT_EQ(Put(1, "B", "BEE"), kDataLen);
    EXPECT_EQ(Size(dat), 2 * 28);
    // A new key adds a record.
    ASSERT_EQ(Put(1, "C", "cee"), kDataLen);
    EXPECT_EQ(Size(dat), 3 * 28);
    EXPECT_EQ(Seq(readt, 1), "B=BEE");
    EXPECT_EQ(Seq(readn, 1), "C=cee");
    EXPECT_EQ(Seq(readn, 1), "D=DEE");
    // Deleting an absent key succeeds and changes nothing; an existing one goes.
    EXPECT_EQ(deletek(F(1), "X"), kDataLen);
    EXPECT_EQ(deletek(F(1), "C"), kDataLen);
    EXPECT_EQ(Get(1, "C"), "-");
    EXPECT_EQ(F(1)->iStatus, 1);
    // Deleting the record just read, then writing its key again, adds it anew.
    ASSERT_EQ(Get(1, "D"), "DEE");
    EXPECT_EQ(deletek(F(1), "D"), kDataLen);
    EXPECT_EQ(Get(1, "D"), "-");
    ASSERT_EQ(Put(1, "D", "again"), kDataLen);
    EXPECT_EQ(Get(1, "D"), "again");
}

TEST_F(ChannelTest, KeysAreCutOrPaddedToTheKeyLength) {
    MakeKeyed("keys", {});
    ASSERT_EQ(OpenOn(1, "keys", ACC_READWRITE), 1);
    OVFILE* f = F(1);
    ASSERT_EQ(Put(1, "AB", "short"), kDataLen);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(f->pBuffer), 6), Key("AB"));
    ASSERT_EQ(Put(1, "ABCDEFGH", "long"), kDataLen);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(f->pBuffer), 6), "ABCDEF");
    EXPECT_EQ(Get(1, "ABCDEF"), "long");
    EXPECT_EQ(Get(1, "AB"), "short");
    EXPECT_EQ(deletek(f, "ABCDEFXYZ"), kDataLen);
    EXPECT_EQ(Get(1, "ABCDEF"), "-");
}

TEST_F(ChannelTest, ChecksOfTheRecordCalls) {
    MakeKeyed("checks", {{"A", "a"}});
    FileMngr->pRandom->Erase("chkrnd");
    ASSERT_EQ(FileMngr->pRandom->Create("chkrnd", ORG_RANDOM, kDataLen, 4), 0);
    ASSERT_EQ(OpenOn(1, "checks", ACC_READ), 1);
    ASSERT_EQ(OpenOn(2, "chkrnd", ACC_READWRITE, 0, ORG_RANDOM), 1);
    char buf[kDataLen] = {};
    int n = 1;
    errno = 0;
    EXPECT_EQ(Put(1, "A", "x"), 0);
    EXPECT_EQ(errno, 1014);
    EXPECT_EQ(F(1)->iLastError, 1014);
    EXPECT_EQ(deletek(F(1), "A"), 0);
    EXPECT_EQ(errno, 1014);
    EXPECT_EQ(lreadk(F(1), &n, buf), 0);
    EXPECT_EQ(errno, 1064);
    EXPECT_EQ(readk(F(2), "A", buf), 0);
    EXPECT_EQ(errno, 1064);
    EXPECT_EQ(readk(nullptr, "A", buf), 0);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(unlock(nullptr), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(unlock(F(1)), 1);
    EXPECT_EQ(recunlock(nullptr, 10), EBADF);
    EXPECT_EQ(reclock(nullptr, 10), 0);
    EXPECT_EQ(reclock(F(1), 10), 1064);
    EXPECT_EQ(filelock(F(1), 1, 0, 10), 1064);
    for (bool next : {true, false}) {
        errno = 0;
        EXPECT_EQ(lreadstep(F(1), &n, buf, next), 0);
        EXPECT_EQ(errno, 1064);
        EXPECT_EQ(lreadstep(nullptr, &n, buf, next), 0);
        EXPECT_EQ(errno, EBADF);
    }
}

// On a file of another direct kind the scan step is that driver's own next and previous read.
TEST_F(ChannelTest, ScanStepOfARandomFileIsItsNextAndPrev) {
    FileMngr->pRandom->Erase("steprnd");
    ASSERT_EQ(FileMngr->pRandom->Create("steprnd", ORG_RANDOM, kDataLen, 4), 0);
    ASSERT_EQ(OpenOn(1, "steprnd", ACC_READWRITE, 0, ORG_RANDOM), 1);
    for (int k : {300, 7, 12}) {
        std::string d = Data("rec" + std::to_string(k));
        ASSERT_EQ(lwritek(F(1), &k, d.data()), kDataLen);
    }
    t_Close(1);
    ASSERT_EQ(OpenOn(1, "steprnd", ACC_READ, 0, ORG_RANDOM), 1);
    ASSERT_EQ(OpenOn(2, "steprnd", ACC_READ, 0, ORG_RANDOM), 1);
    auto read = [](int ch, bool next, bool step) {
        char buf[kDataLen + 1] = {};
        int n = -1;
        int r = step ? lreadstep(F(ch), &n, buf, next) : next ? lreadn(F(ch), &n, buf) : lreadp(F(ch), &n, buf);
        return std::to_string(r) + " " + std::to_string(n) + " " + buf + " " + std::to_string(F(ch)->iStatus);
    };
    std::vector<bool> const moves = {true, true, false, true, true, true, true, false, false, false, false, true};
    std::vector<std::string> got;
    for (bool next : moves) {
        got.push_back(read(1, next, false));
        EXPECT_EQ(read(2, next, true), got.back()) << got.size();
    }
    EXPECT_EQ(got[1], "20 12 rec12 0");
    EXPECT_EQ(got[4], "20 300 rec300 0");
}

TEST_F(ChannelTest, BadOpens) {
    MakeKeyed("opens", {{"A", "a"}});
    EXPECT_EQ(thrown([] { OpenOn(1, "opens", ACC_APPEND); }), 1014);
    EXPECT_FALSE(F(1));
    EXPECT_EQ(thrown([] { OpenOn(1, "opens", ACC_APPENDREAD); }), 1014);
    // A file another process holds to itself.
    Holder other([] {
        if (OpenOn(21, "opens", ACC_READWRITE, FL_EXCLUSIVE) != 1) ::_exit(3);
    });
    ASSERT_TRUE(other.Ready());
    EXPECT_EQ(OpenOn(1, "opens", ACC_READWRITE), 0);
    EXPECT_EQ(t_GetFileChecked(1)->iLastError, 1023);
    EXPECT_FALSE(F(1));
    other.Release();
    EXPECT_EQ(OpenOn(1, "opens", ACC_READWRITE), 1);
}

namespace {

// Whether the process sleeps in a timed pause (the retries of a wait), as the kernel tells.
bool Pausing(pid_t pid) {
    std::string call = ovtest::ReadFile("/proc/" + std::to_string(pid) + "/syscall");
    long n = std::strtol(call.c_str(), nullptr, 10);
    return !call.empty() && (n == SYS_nanosleep || n == SYS_clock_nanosleep);
}


}  // namespace

// An opener of a keyed file stopped in the middle of its opening holds the lock that lets one
// opener at a time settle the file: another opener waits for it no longer than the lock time-out
// (10 s at least: the open then reports the file locked, as for any holder), and not at all once
// the program is asked to stop (EINTR).
TEST_F(ChannelTest, OpenWaitsForAStoppedOpenerNoLongerThanTheLockTimeOut) {
    MakeKeyed("settle", {{"A", "a"}});
    std::string index = Path("settle") + ".idx";
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop" : "time-out");
        Holder holder([index] {
            int fd = ::open(index.c_str(), O_RDWR);
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = ovrin::isam::LK_INIT;
            fl.l_len = 1;
            if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &fl) != 0) ::_exit(3);
        });
        ASSERT_TRUE(holder.Ready());
        ASSERT_EQ(::kill(holder.Pid(), SIGSTOP), 0);
        int started[2];
        ASSERT_EQ(::pipe(started), 0);
        std::fflush(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(started[0]);
            ovtest::NoteSigterm();
            g_stopLockWaits = ovtest::TermSeen;
            FileMngr->iLockTimeout = stop ? 3600 : 1;
            char c = 1;
            if (::write(started[1], &c, 1) != 1) ::_exit(3);
            int r = -1;
            int e = thrown([&] { r = OpenOn(1, "settle", ACC_READWRITE); });
            if (stop) ::_exit(e == EINTR ? 0 : 4);
            ::_exit(e == 0 && r == 0 && t_GetFileChecked(1)->iLastError == 1023 ? 0 : 5);
        }
        ::close(started[1]);
        char c;
        ASSERT_EQ(::read(started[0], &c, 1), 1);
        ::close(started[0]);
        if (stop) {
            bool waiting = false;
            for (int i = 0; i < 120 * 100 && !(waiting = Pausing(pid)); ++i) ::usleep(10000);
            EXPECT_TRUE(waiting);
            ASSERT_EQ(::kill(pid, SIGTERM), 0);
        }
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 120 * 100 && !(ended = ::waitpid(pid, &status, WNOHANG) == pid); ++i) ::usleep(10000);
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        ::kill(holder.Pid(), SIGCONT);
        holder.Release();
    }
    EXPECT_EQ(OpenOn(1, "settle", ACC_READWRITE), 1);
    EXPECT_EQ(Get(1, "A"), "a");
    t_Close(1);
}

// A library failure during an exact read is reported as such, never taken for a missing key.
TEST_F(ChannelTest, DamagedIndexIsReportedByExactRead) {
    std::vector<std::pair<std::string, std::string>> records;
    for (int i = 0; i < 50; ++i) records.push_back({"K" + std::to_string(100 + i), "data"});
    MakeKeyed("damaged", records);
    std::string idx = Path("damaged") + ".idx";
    std::string pages = ovtest::ReadFile(idx);
    ASSERT_GT(pages.size(), 5u * 4096u);
    for (size_t i = 5 * 4096; i < pages.size(); ++i) pages[i] = char(0x55);
    ovtest::WriteFile(idx, pages);
    ASSERT_EQ(OpenOn(1, "damaged", ACC_READ), 1);
    errno = 0;
    EXPECT_EQ(Get(1, "K120"), "-");
    EXPECT_EQ(errno, 1034);
    EXPECT_EQ(F(1)->iLastError, 1034);
    EXPECT_EQ(F(1)->iStatus, 7);
}

// ---------------------------------------------------------------- locks of other processes

TEST_F(ChannelTest, RecordLockedByAnotherProcess) {
    // Written out of key order, so that record-number order would show.
    MakeKeyed("other", {{"R", "r"}, {"Z", "z"}, {"A", "a"}});
    RecordHolder holder("other", "R");
    ASSERT_TRUE(holder.Ready());
    ASSERT_EQ(OpenOn(1, "other", ACC_READWRITE), 1);
    OVFILE* f = F(1);
    CTIsam* d = FileMngr->pTIsam;
    std::string k = Key("R");
    std::memcpy(f->pBuffer, k.data(), k.size());
    EXPECT_EQ(d->ReadKey(f), 0);
    EXPECT_EQ(f->iStatus, 0);
    EXPECT_TRUE(f->bEor);
    f->iLastError = 0;
    std::memcpy(f->pBuffer, k.data(), k.size());
    EXPECT_EQ(d->WriteKey(f), 0);
    EXPECT_EQ(f->iLastError, 1024);
    f->iLastError = 0;
    EXPECT_EQ(d->Delete(f), 0);
    EXPECT_EQ(f->iLastError, 1024);
    // Through the channel API the calls wait up to the lock time-out, then give 1024.
    FileMngr->iLockTimeout = 1;
    auto start = std::chrono::steady_clock::now();
    errno = 0;
    EXPECT_EQ(Put(1, "R", "mine"), 0);
    EXPECT_EQ(errno, 1024);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_EQ(Get(1, "R"), "-");
    EXPECT_EQ(errno, 1024);
    EXPECT_EQ(deletek(F(1), "R"), 0);
    EXPECT_EQ(errno, 1024);
    // A sequential read stopped by the lock reads the same record once it is free.
    EXPECT_EQ(Get(1, "A"), "a");
    EXPECT_EQ(Seq(readn, 1), "-");
    holder.Release();
    EXPECT_EQ(Seq(readn, 1), "R=r");
    EXPECT_EQ(Seq(readn, 1), "Z=z");
    EXPECT_EQ(Put(1, "R", "mine"), kDataLen);
}

TEST_F(ChannelTest, FirstReadStoppedByALockIsReadAgain) {
    MakeKeyed("first", {{"B", "b"}, {"A", "a"}});
    RecordHolder holder("first", "A");
    ASSERT_TRUE(holder.Ready());
    ASSERT_EQ(OpenOn(1, "first", ACC_READWRITE), 1);
    FileMngr->iLockTimeout = 1;
    EXPECT_EQ(Seq(readn, 1), "-");
    EXPECT_EQ(errno, 1024);
    holder.Release();
    EXPECT_EQ(Seq(readn, 1), "A=a");
    EXPECT_EQ(Seq(readn, 1), "B=b");
}

// A search for a key that is not there places the channel before the next record; the step that
// follows, stopped by that record's lock, reads that record once it is free, wherever the record
// read last lies.
TEST_F(ChannelTest, StepAfterASearchStoppedByALockReadsTheSameRecord) {
    MakeKeyed("placed", {{"M", "m"}, {"A", "a"}, {"P", "p"}, {"Z", "z"}});
    RecordHolder holder("placed", "P");
    ASSERT_TRUE(holder.Ready());
    ASSERT_EQ(OpenOn(1, "placed", ACC_READWRITE), 1);
    FileMngr->iLockTimeout = 1;
    EXPECT_EQ(Get(1, "Z"), "z");
    EXPECT_EQ(Get(1, "N"), "-");
    EXPECT_EQ(Seq(readn, 1), "-");
    EXPECT_EQ(errno, 1024);
    EXPECT_EQ(Seq(readn, 1), "-");
    holder.Release();
    EXPECT_EQ(Seq(readn, 1), "P=p");
    EXPECT_EQ(Seq(readn, 1), "Z=z");
    EXPECT_EQ(Seq(readn, 1), "-");
}

// A search places the channel before the next record; when that record goes before the step
// that follows, the step reads on from the key searched for.
TEST_F(ChannelTest, StepAfterASearchOutlivesTheNextRecord) {
    MakeKeyed("gone", {{"M", "m"}, {"A", "a"}, {"P", "p"}, {"Z", "z"}, {"Q", "q"}});
    ASSERT_EQ(OpenOn(1, "gone", ACC_READWRITE), 1);
    ASSERT_EQ(OpenOn(2, "gone", ACC_READWRITE), 1);
    EXPECT_EQ(Get(1, "N"), "-");
    std::string p = Key("P");
    ASSERT_GT(deletek(F(2), p.c_str()), 0);
    EXPECT_EQ(Seq(readn, 1), "Q=q");
    EXPECT_EQ(Seq(readn, 1), "Z=z");
    EXPECT_EQ(Seq(readn, 1), "-");
}

// Adding a record moves the descriptor off the record it holds; the lock of that record is
// still given up by the write.
TEST_F(ChannelTest, LockGivenUpByAWriteOfAnotherRecord) {
    MakeKeyed("moved", {{"A", "a"}, {"R", "r"}, {"S", "s"}});
    ASSERT_EQ(OpenOn(1, "moved", ACC_READWRITE), 1);
    ASSERT_EQ(Get(1, "R"), "r");
    ASSERT_EQ(Put(1, "X", "x"), kDataLen);
    EXPECT_EQ(WriteFromChild("moved", "R", 1), 0);
    // The same after an exact read that found nothing.
    ASSERT_EQ(Get(1, "A"), "a");
    EXPECT_EQ(Get(1, "RZ"), "-");
    EXPECT_EQ(F(1)->iStatus, 1);
    ASSERT_EQ(Get(1, "S"), "s");
    EXPECT_EQ(WriteFromChild("moved", "A", 1), 0);
    EXPECT_EQ(WriteFromChild("moved", "S", 1), 24);
}

TEST_F(ChannelTest, SecondProcessWriteWaitsForTheLock) {
    MakeKeyed("second", {{"R", "r"}});
    ASSERT_EQ(OpenOn(1, "second", ACC_READWRITE), 1);
    ASSERT_EQ(Get(1, "R"), "r");
    EXPECT_EQ(WriteFromChild("second", "R", 1), 24);
    // The driver itself answers 0 at once with 1024.
    int code = ovtest::RunChild([] {
                   if (OpenOn(20, "second", ACC_READWRITE) != 1) return 90;
                   OVFILE* f = F(20);
                   std::string k = Key("R");
                   std::memcpy(f->pBuffer, k.data(), k.size());
                   return FileMngr->pTIsam->WriteKey(f) == 0 && f->iLastError == 1024 ? 24 : 91;
               }).code();
    EXPECT_EQ(code, 24);
    // Reading another record gives the lock up.
    ASSERT_EQ(Put(1, "S", "s"), kDataLen);
    ASSERT_EQ(Get(1, "S"), "s");
    EXPECT_EQ(WriteFromChild("second", "R", 1), 0);
    EXPECT_EQ(Get(1, "R"), "child");
}

// ---------------------------------------------------------------- locks between channels

TEST_F(ChannelTest, SiblingChannelsShareTheLocksOfTheProcess) {
    MakeKeyed("share", {{"A", "a"}, {"R", "r"}, {"S", "s"}, {"T", "t"}});
    ASSERT_EQ(OpenOn(1, "share", ACC_READWRITE), 1);  // A
    ASSERT_EQ(OpenOn(2, "share", ACC_READWRITE), 1);  // B
    ASSERT_EQ(OpenOn(3, "share", ACC_READ), 1);
    ASSERT_EQ(Get(1, "R"), "r");
    // B's read of the record A holds is a borrowed read, not a locked one.
    ASSERT_EQ(Get(2, "R"), "r");
    EXPECT_EQ(F(2)->iStatus, 0);
    EXPECT_FALSE(F(2)->bEor);
    // B's rewrite reaches the file through A, which still holds the lock.
    ASSERT_EQ(Put(2, "R", "from B"), kDataLen);
    EXPECT_EQ(Get(3, "R"), "from B");
    EXPECT_EQ(WriteFromChild("share", "R", 1), 24);
    // A goes on to another record: the lock passes to B, which stays on its own record.
    ASSERT_EQ(Get(1, "A"), "a");
    ASSERT_EQ(Get(2, "R"), "from B");
    EXPECT_EQ(WriteFromChild("share", "R", 1), 24);
    EXPECT_EQ(Seq(readn, 2), "S=s");
    // B gave R up by reading on; now the other process gets it.
    EXPECT_EQ(WriteFromChild("share", "R", 1), 0);
}

TEST_F(ChannelTest, LockHandedOverStaysWithTheReceiver) {
    MakeKeyed("handover", {{"A", "a"}, {"R", "r"}, {"S", "s"}});
    ASSERT_EQ(OpenOn(1, "handover", ACC_READWRITE), 1);
    ASSERT_EQ(OpenOn(2, "handover", ACC_READWRITE), 1);
    ASSERT_EQ(Get(1, "R"), "r");
    ASSERT_EQ(Get(2, "R"), "r");
    // A gives R up; B now holds it and can rewrite it directly.
    ASSERT_EQ(Get(1, "A"), "a");
    EXPECT_EQ(WriteFromChild("handover", "R", 1), 24);
    ASSERT_EQ(Put(2, "R", "B holds"), kDataLen);
    EXPECT_EQ(Get(1, "R"), "B holds");
    // Closing B releases everything it held.
    ASSERT_EQ(Get(1, "A"), "a");
    t_Close(2);
    EXPECT_EQ(WriteFromChild("handover", "R", 1), 0);
}

TEST_F(ChannelTest, DeleteThroughTheHolder) {
    MakeKeyed("delhold", {{"A", "a"}, {"R", "r"}, {"S", "s"}});
    ASSERT_EQ(OpenOn(1, "delhold", ACC_READWRITE), 1);
    ASSERT_EQ(OpenOn(2, "delhold", ACC_READWRITE), 1);
    ASSERT_EQ(Get(1, "R"), "r");
    // By key, without B having read it.
    EXPECT_EQ(deletek(F(2), "R"), kDataLen);
    EXPECT_EQ(Get(2, "R"), "-");
    // A's lock went with the record: another process may add the key again.
    EXPECT_EQ(WriteFromChild("delhold", "R", 1), 0);
    // The current record, after a borrowed read.
    ASSERT_EQ(Get(1, "S"), "s");
    ASSERT_EQ(Get(2, "S"), "s");
    EXPECT_EQ(deletek(F(2), "S"), kDataLen);
    EXPECT_EQ(Get(1, "S"), "-");
    EXPECT_EQ(Seq(readt, 1), "A=a");
    EXPECT_EQ(Seq(readn, 1), "R=child");
    EXPECT_EQ(Seq(readn, 1), "-");
}

TEST_F(ChannelTest, KeepLocksCollectsUntilUnlock) {
    MakeKeyed("keep", {{"A", "a"}, {"B", "b"}, {"C", "c"}});
    ASSERT_EQ(OpenOn(1, "keep", ACC_READWRITE, FL_KEEPLOCKS), 1);
    EXPECT_EQ(Seq(readn, 1), "A=a");
    EXPECT_EQ(Seq(readn, 1), "B=b");
    EXPECT_EQ(Seq(readn, 1), "C=c");
    for (const char* k : {"A", "B", "C"}) EXPECT_EQ(WriteFromChild("keep", k, 1), 24) << k;
    EXPECT_EQ(unlock(F(1)), 1);
    for (const char* k : {"A", "B", "C"}) EXPECT_EQ(WriteFromChild("keep", k, 1), 0) << k;
    // Close gives them up as well.
    EXPECT_EQ(Seq(readt, 1), "A=child");
    t_Close(1);
    EXPECT_EQ(WriteFromChild("keep", "A", 1), 0);
}

TEST_F(ChannelTest, ReadOnlyChannelsTakeNoLocks) {
    MakeKeyed("ronly", {{"R", "r"}});
    ASSERT_EQ(OpenOn(1, "ronly", ACC_READ), 1);
    ASSERT_EQ(Get(1, "R"), "r");
    EXPECT_EQ(WriteFromChild("ronly", "R", 1), 0);
    // A writer's lock does not stop a reader.
    ASSERT_EQ(OpenOn(2, "ronly", ACC_READWRITE), 1);
    ASSERT_EQ(Get(2, "R"), "child");
    EXPECT_EQ(Get(1, "R"), "child");
    EXPECT_EQ(F(1)->iStatus, 0);
    // And a reader does not take part in the hand-over: A's lock simply goes when A moves on.
    ASSERT_EQ(Put(2, "S", "s"), kDataLen);
    ASSERT_EQ(Get(2, "S"), "s");
    EXPECT_EQ(WriteFromChild("ronly", "R", 1), 0);
}

// ---------------------------------------------------------------- file-level operations

TEST_F(ChannelTest, KeyedFileOperations) {
    MakeKeyed("ops", {{"A", "a"}, {"B", "b"}});
    CTIsam* d = FileMngr->pTIsam;
    d->Erase("ops2");
    EXPECT_EQ(d->Copy("ops", "ops2", "", ""), 0);
    EXPECT_EQ(ovtest::ReadFile(Path("ops2") + ".dat"), ovtest::ReadFile(Path("ops") + ".dat"));
    d->Erase("ops3");
    EXPECT_EQ(d->Rename("ops2", "ops3"), 0);
    EXPECT_FALSE(ovtest::Exists(Path("ops2") + ".idx"));
    EXPECT_EQ(d->Truncate("ops3"), 0);
    ASSERT_EQ(OpenOn(1, "ops3", ACC_READ), 1);
    EXPECT_EQ(Seq(readt, 1), "-");
    t_Close(1);
    EXPECT_EQ(d->Erase("ops3"), 0);
    EXPECT_FALSE(ovtest::Exists(Path("ops3") + ".dat"));
    EXPECT_NE(d->Erase("ops3"), 0);
}

// With the transaction log open, a transaction forbids opening and closing keyed channels.
TEST_F(ChannelTest, NoOpenOrCloseDuringATransaction) {
    MakeKeyed("txn", {{"A", "a"}});
    int code = ovtest::RunChild(
                   [] {
                       CTIsam drv(10);
                       CFileInfo info;
                       CBString path = drv.File("txn");
                       if (drv.Info(info, path) != 0) return 90;
                       info.sLinuxName = path;
                       OVFILE& f = FileMngr->vFiles[5];
                       f.Reset();
                       f.iAccess = ACC_READWRITE;
                       if (drv.Open(&f, info) != 1) return 91;
                       if (drv.Begin() != 1) return 92;
                       OVFILE& g = FileMngr->vFiles[6];
                       g.Reset();
                       g.iAccess = ACC_READ;
                       if (thrown([&] { drv.Open(&g, info); }) != 1032 || g.iLastError != 1032) return 93;
                       if (thrown([&] { drv.Close(&f); }) != 1032 || f.iIsfd < 0) return 94;
                       if (drv.Commit() != 1) return 95;
                       return drv.Close(&f) == 1 && f.iIsfd == -1 ? 0 : 96;
                   },
                   {{"b_isamlog", "1"}, {"HOME", "/tmp"}})
                   .code();
    EXPECT_EQ(code, 0);
}

// A reader that takes runs of steps, stops part way and gives the rest back, leaves the channel
// as the same number of readn or readp calls do: same records, same state, same next step.
TEST_F(ChannelTest, RunsOfStepsLeaveTheChannelAsStepsDo) {
    std::vector<std::pair<std::string, std::string>> records;
    for (int i = 0; i < 30; ++i) records.push_back({"K" + std::to_string(100 + i), "d" + std::to_string(i)});
    MakeKeyed("runs", records);
    struct Case {
        bool next;
        int take;  // of each run; the rest is given back
    };
    std::vector<Case> const cases = {{true, 1}, {true, 2}, {true, 5}, {true, 100}, {false, 3}, {false, 100}};
    for (Case const& c : cases) {
        std::string what = std::string(c.next ? "next" : "prev") + " take " + std::to_string(c.take);
        ASSERT_EQ(OpenOn(1, "runs", ACC_READ), 1);
        ASSERT_EQ(OpenOn(2, "runs", ACC_READ), 1);
        auto plain = c.next ? readn : readp;
        // Both start on a record: the first, or the last through reade.
        int taken = 0, runs = 0;
        std::string a = Seq(c.next ? plain : reade, 1);
        EXPECT_EQ(a, Seq(c.next ? plain : reade, 2)) << what;
        EXPECT_NE(a, "-") << what;
        taken += a != "-";
        for (;;) {
            char const* run = nullptr;
            int n = readrun(F(1), c.next, &run);
            if (n == 0) {
                std::string a = Seq(plain, 1), b = Seq(plain, 2);
                EXPECT_EQ(a, b) << what;
                if (a == "-") break;
                ++taken;
                continue;
            }
            ++runs;
            int take = std::min(n, c.take);
            size_t reclen = size_t(F(1)->iRecLen), at = size_t(F(1)->pData - F(1)->pBuffer);
            for (int i = 0; i < take; ++i) {
                char const* r = run + size_t(i) * reclen;
                std::string mine = std::string(r, strnlen(r, kKeyLen)) + "=" + std::string(r + at, strnlen(r + at, kDataLen));
                EXPECT_EQ(mine, Seq(plain, 2)) << what << " record " << taken + i;
            }
            taken += take;
            ASSERT_TRUE(readrunback(F(1), n - take)) << what;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(F(1)->pBuffer), reclen),
                      std::string(reinterpret_cast<char*>(F(2)->pBuffer), reclen))
                << what;
            EXPECT_EQ(F(1)->iStatus, F(2)->iStatus) << what;
            EXPECT_EQ(F(1)->iBytesRead, F(2)->iBytesRead) << what;
            EXPECT_EQ(F(1)->bEor, F(2)->bEor) << what;
        }
        EXPECT_EQ(taken, 30) << what;
        EXPECT_GT(runs, 0) << what;
        EXPECT_EQ(F(1)->iStatus, F(2)->iStatus) << what;
        t_Close(1);
        t_Close(2);
    }
    // A channel that may write, and one of another organisation, take plain steps.
    char const* run = nullptr;
    ASSERT_EQ(OpenOn(1, "runs", ACC_READWRITE), 1);
    EXPECT_EQ(Seq(readn, 1), "K100=d0");
    EXPECT_EQ(readrun(F(1), true, &run), 0);
    EXPECT_EQ(Seq(readn, 1), "K101=d1");
    t_Close(1);
    // Nothing is given back once a plain step has moved on from the run.
    ASSERT_EQ(OpenOn(1, "runs", ACC_READ), 1);
    EXPECT_EQ(Seq(readn, 1), "K100=d0");
    ASSERT_GT(readrun(F(1), true, &run), 2);
    EXPECT_EQ(Seq(readp, 1).substr(0, 2), "K1");
    EXPECT_FALSE(readrunback(F(1), 1));
    t_Close(1);
    FileMngr->pRandom->Erase("runrnd");
    ASSERT_EQ(FileMngr->pRandom->Create("runrnd", ORG_RANDOM, kDataLen, 4), 0);
    ASSERT_EQ(OpenOn(1, "runrnd", ACC_READ, 0, ORG_RANDOM), 1);
    EXPECT_EQ(readrun(F(1), true, &run), 0);
    EXPECT_FALSE(readrunback(F(1), 1));
    t_Close(1);
    EXPECT_EQ(readrun(nullptr, true, &run), 0);
    EXPECT_EQ(errno, EBADF);
}
