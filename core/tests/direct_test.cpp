// Direct files through the driver's own operations: real files in the sandbox's /tmp, real
// record locks between forked processes, session slots in the real session table.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/scr.h"
#include "base/session.h"
#include "core/drivers/direct.h"
#include "core/filemngr.h"
#include "core/keyed.h"
#include "core/ovfile.h"
#include "tests/support/sandbox.h"

using namespace ovrin;

namespace {

constexpr char kDir[] = "/tmp/direct";

std::string Name(const std::string& base) { return std::string(kDir) + "/" + base + ":@"; }

// The Linux path the driver makes of a name (without the ".dir").
std::string PathOf(const std::string& name) { return FileMngr->pDirect->File(name.c_str()).c_str(); }

std::string DataFile(const std::string& name) { return PathOf(name) + ".dir"; }

std::string Header(uint32_t magic, uint32_t len) {
    std::string h(16, '\0');
    for (int b = 0; b < 4; ++b) {
        h[size_t(b)] = char(magic >> (8 * b));
        h[size_t(4 + b)] = char(len >> (8 * b));
    }
    return h;
}

std::string Record(const std::string& text, size_t len) {
    std::string r = text;
    r.resize(len, '\0');
    return r;
}

// Writes a direct file with record length len whose record i holds records[i - 1] ("" = empty).
void MakeFile(const std::string& name, size_t len, const std::vector<std::string>& records) {
    std::string data = Header(CDirect::kMagic, uint32_t(len));
    for (auto const& r : records) data += Record(r, len);
    ovtest::WriteFile(DataFile(name), data);
}

off_t FileSize(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Opens channel ch of the file manager's table on a name as the opening layer does: probe, then
// the driver's Open with access and flags already in the record. Returns the thrown code, or 0.
int OpenChannel(int ch, const std::string& name, int access, uint32_t flags = 0) {
    CDirect* d = FileMngr->pDirect;
    CFileInfo info;
    info.sName = name.c_str();
    info.sLinuxName = d->File(name.c_str());
    int r = d->Info(info, info.sLinuxName);
    if (r != 0) return r;
    OVFILE& f = FileMngr->vFiles[size_t(ch)];
    f.Reset();
    f.iAccess = access;
    f.iFlags = flags;
    f.iDriver = info.iDriver;
    try {
        d->Open(&f, info);
    } catch (int code) {
        return code;
    }
    return 0;
}

void CloseChannel(int ch) {
    OVFILE& f = FileMngr->vFiles[size_t(ch)];
    if (!f.bOpen) return;
    FileMngr->pDirect->Close(&f);
    std::free(f.pBuffer);
    f.Reset();
}

// The outcome of a read as one line: status, record number, end-of-record flag, lock holder's
// slot and the record's text up to its first zero byte.
std::string Outcome(OVFILE const& f) {
    std::ostringstream o;
    o << f.iStatus << ' ' << f.iRecNum << ' ' << (f.bEor ? 1 : 0) << ' ' << Ovrin->iLockPid;
    if (f.iStatus == 0) o << ' ' << std::string(reinterpret_cast<char const*>(f.pBuffer), strnlen(reinterpret_cast<char const*>(f.pBuffer), size_t(f.iRecLen)));
    return o.str();
}

// Process id of the holder of a conflicting lock on record n (0 = free), asked of the kernel
// without taking anything.
int Holder(int ch, int n) {
    OVFILE& f = FileMngr->vFiles[size_t(ch)];
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 16 + off_t(n - 1) * f.iRecLen;
    fl.l_len = f.iRecLen;
    if (::fcntl(::fileno(f.pFile), F_GETLK, &fl) != 0) return -1;
    return fl.l_type == F_UNLCK ? 0 : int(fl.l_pid);
}

// A peer's commands in and replies out.
FILE* g_peerIn = nullptr;
int g_peerOut = -1;

// Holds the peer's next record write with half the record written: it says "half" and goes on
// once told "go".
void HoldHalfway(int) {
    g_directWriteHook = nullptr;
    if (::write(g_peerOut, "half\n", 5) != 5) ::_exit(3);
    char buf[16];
    if (!std::fgets(buf, sizeof buf, g_peerIn)) ::_exit(3);
}

// One command on a channel, as text in and text out, so that the same script runs here and in a
// peer process:
//   open CH NAME ACCESS FLAGS | close CH | key CH N | next CH | prev CH | top CH | end CH
//   step CH | back CH (the scan step forward and backward)
//   write CH N TEXT | delete CH N | unlock CH | holder CH N | timeout SECONDS | slot
//   halfway CH (the next write holds halfway: HoldHalfway)
std::string Do(const std::string& line) {
    std::istringstream in(line);
    std::string op;
    int ch = 0;
    in >> op;
    if (op == "timeout") {
        in >> FileMngr->iLockTimeout;
        return "ok";
    }
    if (op == "slot") return std::to_string(t_GetPid());
    in >> ch;
    OVFILE& f = FileMngr->vFiles[size_t(ch)];
    CDirect* d = FileMngr->pDirect;
    try {
        if (op == "open") {
            std::string name;
            int access = 0;
            unsigned flags = 0;
            in >> name >> access >> flags;
            int r = OpenChannel(ch, name, access, flags);
            return r ? "err " + std::to_string(r) : "ok";
        }
        if (op == "close") {
            CloseChannel(ch);
            return "ok";
        }
        if (op == "holder") {
            int n = 0;
            in >> n;
            return std::to_string(Holder(ch, n));
        }
        if (op == "key") {
            in >> f.iRecNum;
            d->ReadKey(&f);
        } else if (op == "next") {
            d->ReadNext(&f);
        } else if (op == "prev") {
            d->ReadPrev(&f);
        } else if (op == "step") {
            d->ReadStep(&f, true);
        } else if (op == "back") {
            d->ReadStep(&f, false);
        } else if (op == "top") {
            d->ReadTop(&f);
        } else if (op == "end") {
            d->ReadEnd(&f);
        } else if (op == "write") {
            std::string text;
            in >> f.iRecNum >> text;
            std::memset(f.pBuffer, 0, size_t(f.iRecLen));
            std::memcpy(f.pBuffer, text.data(), std::min(text.size(), size_t(f.iRecLen)));
            d->WriteKey(&f);
            return "ok";
        } else if (op == "delete") {
            in >> f.iRecNum;
            d->Delete(&f);
            return "ok";
        } else if (op == "unlock") {
            d->UnlockKey(&f);
            return "ok";
        } else if (op == "halfway") {
            g_directWriteHook = HoldHalfway;
            return "ok";
        } else {
            return "bad command";
        }
    } catch (int code) {
        return "err " + std::to_string(code);
    }
    return Outcome(f);
}

// Another process that leads a session of its own, holds a session slot and runs commands.
class Peer {
public:
    Peer() {
        int down[2], up[2];
        if (::pipe(down) != 0 || ::pipe(up) != 0) std::abort();
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(down[1]);
            ::close(up[0]);
            ::setsid();
            t_SetHighPid("ovuser1", "peer");
            FILE* in = ::fdopen(down[0], "r");
            g_peerIn = in;
            g_peerOut = up[1];
            char buf[512];
            while (std::fgets(buf, sizeof buf, in)) {
                std::string line(buf);
                if (!line.empty() && line.back() == '\n') line.pop_back();
                if (line == "exit") break;
                std::string reply = Do(line) + "\n";
                if (::write(up[1], reply.data(), reply.size()) < 0) break;
            }
            ::_exit(0);
        }
        ::close(down[0]);
        ::close(up[1]);
        to_ = down[1];
        from_ = ::fdopen(up[0], "r");
    }
    ~Peer() {
        if (pid_ > 0) {
            Send("exit");
            ::close(to_);
            ::waitpid(pid_, nullptr, 0);
        }
        if (from_) std::fclose(from_);
    }
    Peer(Peer const&) = delete;
    Peer& operator=(Peer const&) = delete;

    void Send(const std::string& line) {
        std::string l = line + "\n";
        if (::write(to_, l.data(), l.size()) < 0) {
        }
    }
    std::string Reply() {
        char buf[512];
        if (!std::fgets(buf, sizeof buf, from_)) return "<gone>";
        std::string r(buf);
        if (!r.empty() && r.back() == '\n') r.pop_back();
        return r;
    }
    std::string Ask(const std::string& line) {
        Send(line);
        return Reply();
    }
    void Kill() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(to_);
        pid_ = -1;
    }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    FILE* from_ = nullptr;
};

// True once the kernel shows a process waiting for a lock on the file.
bool SomeoneWaits(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    std::ifstream locks("/proc/locks");
    std::string suffix = ":" + std::to_string(st.st_ino) + " ";
    for (std::string l; std::getline(locks, l);)
        if (l.find("->") != std::string::npos && l.find(suffix) != std::string::npos) return true;
    return false;
}

class DirectFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::RemoveTree(kDir);
        ovtest::MakeDirs(kDir);
        ::shm_unlink("/ovrin-nucleus");
        ::unsetenv("b_maxpid");
        ASSERT_TRUE(t_PidInit());
        fm_ = new CFileManager(false);
        FileMngr = fm_;
        FileMngr->iLockTimeout = 5;
        Ovrin->iLockPid = 0;
    }
    void TearDown() override {
        peers_.clear();
        for (int ch = 1; ch < FileMngr->iChannels; ++ch) CloseChannel(ch);
        delete fm_;
        FileMngr = nullptr;
        ::shm_unlink("/ovrin-nucleus");
        ovtest::RemoveTree(kDir);
    }
    // Peers are started before this process opens anything, so they inherit no descriptors.
    Peer& NewPeer() {
        peers_.push_back(std::make_unique<Peer>());
        return *peers_.back();
    }
    OVFILE& Ch(int ch) { return FileMngr->vFiles[size_t(ch)]; }
    CDirect& D() { return *FileMngr->pDirect; }
    // Records r1 .. r3 of 5000 bytes (a cut leaves whole pages of the mapping past the end of
    // the file), open for writing in a new peer (its channel 40) and for reading here (channel 1).
    Peer& SharedWithPeer(const std::string& name) {
        Peer& p = NewPeer();
        MakeFile(name, 5000, {"r1", "r2", "r3"});
        EXPECT_EQ(p.Ask("open 40 " + name + " 3 0"), "ok");
        EXPECT_EQ(OpenChannel(1, name, ACC_READ), 0);
        return p;
    }

    // Records r1 .. r5 of 10 bytes, record 3 locked by the peer through its channel 40; the
    // peer's session slot.
    std::string HoldThirdOfFive(Peer& p, const std::string& name) {
        MakeFile(name, 10, {"r1", "r2", "r3", "r4", "r5"});
        std::string slot = p.Ask("slot");
        EXPECT_EQ(p.Ask("open 40 " + name + " 3 0"), "ok");
        EXPECT_EQ(p.Ask("key 40 3"), "0 3 0 0 r3");
        return slot;
    }

    CFileManager* fm_ = nullptr;
    std::vector<std::unique_ptr<Peer>> peers_;
};

TEST_F(DirectFiles, DriverIsRegisteredAsKindFour) {
    ASSERT_NE(FileMngr->pDirect, nullptr);
    EXPECT_EQ(FileMngr->Driver(DRV_DIRECT), static_cast<CStorage*>(FileMngr->pDirect));
}

TEST_F(DirectFiles, CreateWritesTheHeaderOnly) {
    std::string name = Name("new");
    ASSERT_EQ(D().Create(name.c_str(), ORG_DIRECT, 100, 7), 0);
    std::string bytes = ovtest::ReadFile(DataFile(name));
    const unsigned char want[16] = {0xDB, 0xE5, 0x10, 0x00, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(bytes.size(), 16u);
    EXPECT_EQ(std::memcmp(bytes.data(), want, 16), 0);
    EXPECT_FALSE(ovtest::Exists(PathOf(name) + ".lck"));

    CFileInfo info;
    ASSERT_EQ(D().Info(info, PathOf(name).c_str()), 0);
    EXPECT_TRUE(info.bExists);
    EXPECT_EQ(info.iOrg, ORG_DIRECT);
    EXPECT_EQ(info.iDriver, DRV_DIRECT);
    EXPECT_EQ(info.iDevice, DEV_DISK);
    EXPECT_EQ(info.iRecLen, 100);
    EXPECT_EQ(info.iDataLen, 100);
    EXPECT_EQ(info.iRecords, 0);
    EXPECT_EQ(info.iSize, 16);
    EXPECT_FALSE(info.bSymlink);

    ASSERT_EQ(OpenChannel(1, name, ACC_READ), 0);
    EXPECT_EQ(Ch(1).iStatus, 2);
    EXPECT_EQ(Ch(1).iDriver, DRV_DIRECT);
    EXPECT_EQ(Ch(1).iRecLen, 100);
    EXPECT_EQ(Do("top 1"), "4 0 1 0");
    EXPECT_TRUE(D().Eof(&Ch(1)));

    // Creating again empties the file.
    MakeFile(name, 100, {"A", "B"});
    ASSERT_EQ(D().Create(name.c_str(), ORG_DIRECT, 20, 0), 0);
    EXPECT_EQ(ovtest::ReadFile(DataFile(name)), Header(CDirect::kMagic, 20));
}

TEST_F(DirectFiles, CreateRefusesARecordLengthOfZero) {
    std::string name = Name("zero");
    EXPECT_EQ(D().Create(name.c_str(), ORG_DIRECT, 0, 0), EINVAL);
    EXPECT_EQ(D().Create(name.c_str(), ORG_DIRECT, -5, 0), EINVAL);
    EXPECT_EQ(D().Create(name.c_str(), ORG_DIRECT, CDirect::kMaxRecLen + 1, 0), EINVAL);
    EXPECT_FALSE(ovtest::Exists(DataFile(name)));
    EXPECT_EQ(D().Create(Name("no/such/dir/x").c_str(), ORG_DIRECT, 10, 0), ENOENT);
}

TEST_F(DirectFiles, WritingRecordFiveExtendsTheFileAndReadsSkipEmptyRecords) {
    std::string name = Name("five");
    ASSERT_EQ(D().Create(name.c_str(), ORG_DIRECT, 100, 0), 0);
    ASSERT_EQ(OpenChannel(1, name, ACC_READWRITE), 0);
    EXPECT_EQ(Do("write 1 5 fifth"), "ok");
    EXPECT_EQ(FileSize(DataFile(name)), 16 + 5 * 100);
    EXPECT_EQ(Ch(1).iStatus, 0);
    EXPECT_EQ(Do("top 1"), "0 5 0 0 fifth");
    EXPECT_EQ(Ch(1).iBytesRead, 100);
    EXPECT_EQ(Ch(1).iReadPos, 0);
    EXPECT_EQ(Ch(1).pData, Ch(1).pBuffer);
    EXPECT_EQ(Do("next 1"), "4 0 1 0");
    EXPECT_EQ(Ch(1).iBytesRead, 0);

    // A channel opened afterwards sees the same through the probe's record count.
    ASSERT_EQ(OpenChannel(2, name, ACC_READ), 0);
    EXPECT_EQ(Do("end 2"), "0 5 0 0 fifth");
    EXPECT_EQ(Do("prev 2"), "2 0 1 0");
}

// The record number of a read's Outcome, 0 when it found none.
int Found(std::string const& outcome) {
    std::istringstream in(outcome);
    int status = -1, n = 0;
    in >> status >> n;
    return status == 0 ? n : 0;
}

// The record numbers a scan of the file on channel 2, opened afresh with access, finds: the
// command first ("top", "end"), then the command then ("step", "next", ...) until it finds none
// (ten at the most).
std::vector<int> Scanned(std::string const& name, int access, std::string const& first, std::string const& then) {
    CloseChannel(2);
    if (OpenChannel(2, name, access) != 0) return {-1};
    std::vector<int> got;
    for (int n = Found(Do(first + " 2")); n > 0 && got.size() < 10; n = Found(Do(then + " 2"))) got.push_back(n);
    return got;
}

// Records far apart leave the file sparse: scans either way, with and without record locks,
// find every record without reading through the holes, which a file system that fills what it
// is read through would otherwise fill.
TEST_F(DirectFiles, ScansPassOverTheHolesOfASparseFile) {
    std::string name = Name("sparse");
    ASSERT_EQ(D().Create(name.c_str(), ORG_DIRECT, 100, 0), 0);
    ASSERT_EQ(OpenChannel(1, name, ACC_READWRITE), 0);
    for (int n : {1, 3, 4000, 4001, 4100, 200000, 50000000}) ASSERT_EQ(Do("write 1 " + std::to_string(n) + " r"), "ok");
    // An emptied record stays as data: the scan reads past it.
    ASSERT_EQ(Do("delete 1 4001"), "ok");
    std::vector<int> const forward = {1, 3, 4000, 4100, 200000, 50000000};
    std::vector<int> const backward(forward.rbegin(), forward.rend());
    struct Case {
        int access;
        char const* first;
        char const* then;
        std::vector<int> const* want;
    } const cases[] = {
        {ACC_READ, "top", "step", &forward},    {ACC_READ, "end", "back", &backward},
        {ACC_READWRITE, "top", "next", &forward}, {ACC_READWRITE, "end", "prev", &backward},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " " + c.then);
        EXPECT_EQ(Scanned(name, c.access, c.first, c.then), *c.want);
    }
    struct stat st {};
    ASSERT_EQ(::stat(DataFile(name).c_str(), &st), 0);
    EXPECT_GT(st.st_size, off_t(5000000000));
    EXPECT_LT(st.st_blocks * 512, 1 << 20);
}

// Whatever the record length, no read fills a hole of a sparse file, which a file system that
// gives a page to every hole read through a mapping (tmpfs) would otherwise do: the file's
// allocated size stays as the writes left it through scans either way, with and without record
// locks, and reads by number of records never written. Records whose length divides the page
// never start on a page's first byte, so a read that met a hole at the end of one stretch of
// data would make the next page data, and so on to the highest record; with a record near the
// last record number that scan would not end.
TEST_F(DirectFiles, ReadsFillNoHoleOfASparseFile) {
    auto blocks = [](std::string const& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_blocks : blkcnt_t(-1);
    };
    struct Scan {
        int access;
        char const* first;
        char const* then;
        bool forward;
    } const scans[] = {
        {ACC_READ, "top", "step", true},     {ACC_READ, "end", "back", false},
        {ACC_READWRITE, "top", "next", true}, {ACC_READWRITE, "end", "prev", false},
    };
    for (int len : {31, 32, 64}) {
        SCOPED_TRACE("record length " + std::to_string(len));
        std::string name = Name("holes" + std::to_string(len));
        std::string path = DataFile(name);
        ASSERT_EQ(D().Create(name.c_str(), ORG_DIRECT, len, 0), 0);
        ASSERT_EQ(OpenChannel(1, name, ACC_READWRITE), 0);
        std::vector<int> held;
        // The far record comes only once the near ones are read without filling a hole: a read
        // that fills them would fill 2^31 records' worth.
        for (int far : {2000000, INT_MAX - 1}) {
            SCOPED_TRACE("records up to " + std::to_string(far));
            ASSERT_EQ(Do("write 1 " + std::to_string(far) + " r"), "ok");
            if (held.empty()) {
                ASSERT_EQ(Do("write 1 1 r"), "ok");
            }
            held = far == INT_MAX - 1 ? std::vector<int>{1, 2000000, far} : std::vector<int>{1, far};
            blkcnt_t const written = blocks(path);
            for (Scan const& c : scans) {
                SCOPED_TRACE(std::string(c.first) + " " + c.then);
                std::vector<int> got = Scanned(name, c.access, c.first, c.then);
                if (!c.forward) std::reverse(got.begin(), got.end());
                EXPECT_EQ(got, held);
                ASSERT_EQ(blocks(path), written);
            }
            for (int n : {2, 1000, 1999999, 2000001}) {
                SCOPED_TRACE("record " + std::to_string(n));
                for (int access : {ACC_READ, ACC_READWRITE}) {
                    CloseChannel(2);
                    ASSERT_EQ(OpenChannel(2, name, access), 0);
                    EXPECT_EQ(Found(Do("key 2 " + std::to_string(n))), 0);
                    ASSERT_EQ(blocks(path), written);
                }
            }
        }
        CloseChannel(2);
        CloseChannel(1);
    }
}

TEST_F(DirectFiles, ReadStatusesFollowTheRecordPosition) {
    std::string name = Name("walk");
    MakeFile(name, 10, {"one", "two", "", "four", "five"});
    ASSERT_EQ(OpenChannel(1, name, ACC_READ), 0);
    // Each row runs from a fresh open.
    struct Case {
        std::vector<std::string> ops;
        std::string last;
    } const cases[] = {
        {{"key 1 0"}, "3 0 1 0"},
        {{"key 1 6"}, "5 6 1 0"},
        {{"key 1 6", "prev 1"}, "0 5 0 0 five"},
        {{"key 1 6", "next 1"}, "5 6 1 0"},
        {{"key 1 3"}, "1 3 1 0"},
        {{"key 1 3", "next 1"}, "0 4 0 0 four"},
        {{"key 1 3", "prev 1"}, "0 2 0 0 two"},
        {{"key 1 -2"}, "1 -2 1 0"},
        {{"key 1 0", "prev 1"}, "3 0 1 0"},
        {{"key 1 0", "next 1"}, "0 1 0 0 one"},
        {{"prev 1"}, "2 0 0 0"},
        {{"next 1"}, "0 1 0 0 one"},
        {{"top 1", "next 1", "next 1"}, "0 4 0 0 four"},
        {{"end 1", "prev 1", "prev 1"}, "0 2 0 0 two"},
        {{"top 1", "prev 1"}, "2 0 1 0"},
        {{"end 1", "next 1"}, "4 0 1 0"},
        {{"end 1", "next 1", "next 1"}, "4 0 1 0"},
        {{"end 1", "next 1", "prev 1"}, "0 5 0 0 five"},
        {{"key 1 5", "next 1", "top 1"}, "0 1 0 0 one"},
    };
    for (auto const& c : cases) {
        CloseChannel(1);
        ASSERT_EQ(OpenChannel(1, name, ACC_READ), 0);
        std::string got;
        for (auto const& op : c.ops) got = Do(op);
        EXPECT_EQ(got, c.last) << ::testing::PrintToString(c.ops);
    }
}

// The scan step of the record calls answers as lreadn and lreadp do from every position a
// channel can stand on: the result, the record number handed back, the record, the channel's
// state, and where the read after it lands.
TEST_F(DirectFiles, ScanStepsAnswerAsNextAndPrevDo) {
    std::vector<std::vector<std::string>> const files = {
        {"", "two", "", "four", "five", "", ""},
        {},
        {"", ""},
        {"one"},
    };
    std::vector<std::string> const ops = {"fresh", "top", "end", "key 0", "key 2", "key 3", "key 6", "key 99",
                                          "next", "prev"};
    // One read on a channel; step: the scan step in place of next and prev.
    auto read = [](OVFILE* f, std::string const& op, bool step) {
        char buf[11] = {};
        int n = -7;
        int r = 0;
        errno = 0;
        if (op == "top") r = lreadt(f, &n, buf);
        else if (op == "end") r = lreade(f, &n, buf);
        else if (op.rfind("key ", 0) == 0) n = std::stoi(op.substr(4)), r = lreadk(f, &n, buf);
        else if (op == "next") r = step ? lreadstep(f, &n, buf, true) : lreadn(f, &n, buf);
        else if (op == "prev") r = step ? lreadstep(f, &n, buf, false) : lreadp(f, &n, buf);
        std::ostringstream o;
        o << r << ' ' << n << ' ' << buf << " | " << Outcome(*f) << ' ' << f->iBytesRead << ' ' << f->iReadPos
          << ' ' << errno << ' ' << f->iLastError;
        return o.str();
    };
    for (size_t k = 0; k < files.size(); ++k) {
        std::string name = Name("steps" + std::to_string(k));
        MakeFile(name, 10, files[k]);
        for (auto const& a : ops) {
            for (auto const& b : ops) {
                for (std::string const last : {"next", "prev"}) {
                    std::vector<std::string> seq = {a, b, "next", last, last};
                    CloseChannel(1);
                    CloseChannel(2);
                    ASSERT_EQ(OpenChannel(1, name, ACC_READ), 0);
                    ASSERT_EQ(OpenChannel(2, name, ACC_READ), 0);
                    for (size_t i = 0; i < seq.size(); ++i) {
                        if (seq[i] == "fresh") continue;
                        EXPECT_EQ(read(&Ch(2), seq[i], true), read(&Ch(1), seq[i], false))
                            << "file " << k << ": " << ::testing::PrintToString(seq) << " at " << i;
                    }
                }
            }
        }
    }
}

// A channel that may write takes the record lock as it steps, as ReadNext and ReadPrev do, and
// stops at a record another process holds; one that only reads steps past it.
TEST_F(DirectFiles, ScanStepsLockAsNextAndPrevDo) {
    Peer& p = NewPeer();
    std::string name = Name("steplocks");
    std::string slot = HoldThirdOfFive(p, name);

    ASSERT_EQ(OpenChannel(1, name, ACC_READWRITE), 0);
    EXPECT_EQ(Do("key 1 2"), "0 2 0 0 r2");
    EXPECT_EQ(Do("step 1"), "4 0 1 " + slot);
    EXPECT_EQ(Do("key 1 4"), "0 4 0 0 r4");
    EXPECT_EQ(Do("back 1"), "2 0 1 " + slot);
    EXPECT_EQ(Do("key 1 4"), "0 4 0 0 r4");
    EXPECT_EQ(Do("step 1"), "0 5 0 0 r5");
    // The step let record 4 go and holds record 5.
    EXPECT_EQ(p.Ask("holder 40 5"), std::to_string(::getpid()));
    EXPECT_EQ(p.Ask("holder 40 4"), "0");

    ASSERT_EQ(OpenChannel(2, name, ACC_READ), 0);
    EXPECT_EQ(Do("key 2 2"), "0 2 0 0 r2");
    EXPECT_EQ(Do("step 2"), "0 3 0 0 r3");
    EXPECT_EQ(Do("back 2"), "0 2 0 0 r2");
    EXPECT_EQ(p.Ask("holder 40 2"), "0");
}

// A step scan sees what another process appends, rewrites or cuts away as ReadNext and
// ReadPrev do: the same script, run once each way on a file made afresh, reads the same.
TEST_F(DirectFiles, ScanStepsFollowAnotherProcessesGrowthAndCuts) {
    std::vector<std::string> const script = {
        "key 2", "peer write 40 6 r6", "next", "next", "next", "peer write 40 400 far", "prev", "prev",
        "key 3", "peer write 40 9 r9", "next", "next", "prev", "peer delete 40 9", "end", "prev", "next",
        "cut", "next", "prev", "prev", "peer write 40 2 back", "next", "next", "end", "prev"};
    std::vector<std::string> runs[2];
    for (int way = 0; way < 2; ++way) {
        std::string name = Name("stepshared" + std::to_string(way));
        Peer& p = SharedWithPeer(name);
        for (auto const& line : script) {
            if (line.rfind("peer ", 0) == 0) {
                EXPECT_EQ(p.Ask(line.substr(5)), "ok") << line;
            } else if (line == "cut") {
                ASSERT_EQ(::truncate(DataFile(name).c_str(), 16 + 5000), 0);
            } else {
                std::string op = line;
                if (way == 1 && op == "next") op = "step";
                if (way == 1 && op == "prev") op = "back";
                op = op.rfind("key ", 0) == 0 ? "key 1 " + op.substr(4) : op + " 1";
                runs[way].push_back(line + ": " + Do(op));
            }
        }
        CloseChannel(1);
    }
    EXPECT_EQ(runs[1], runs[0]);
    // Spot checks: the appended record is met by the scan, the cut ends it.
    ASSERT_GT(runs[0].size(), 4u);
    EXPECT_EQ(runs[0][2], "next: 0 6 0 0 r6");
}

// A writer held in the middle of a record, half of it written: no read hands on that record,
// part new and part old, whichever way it comes to it (by number, a step, a locking read); each
// waits for the writer, up to the lock time-out, and tells the record held by it. Once the
// writer goes on, each reads the whole new record.
TEST_F(DirectFiles, NoReadHandsOnARecordAWriterIsInTheMiddleOf) {
    std::string const name = Name("halfway");
    std::string const before(100, 'o'), after(100, 'n');
    Peer& p = NewPeer();
    std::string const slot = p.Ask("slot");
    MakeFile(name, 100, {"r1", before, "r3"});
    ASSERT_EQ(p.Ask("open 40 " + name + " 3 0"), "ok");
    ASSERT_EQ(OpenChannel(1, name, ACC_READ), 0);
    ASSERT_EQ(OpenChannel(2, name, ACC_READWRITE), 0);
    // The reader has a copy of the record from before the writer started: the bytes it meets
    // later, half one record and half the other, are not that copy, and are not handed on.
    EXPECT_EQ(Do("key 1 2"), "0 2 0 0 " + before);
    ASSERT_EQ(p.Ask("halfway 40"), "ok");
    p.Send("write 40 2 " + after);
    ASSERT_EQ(p.Reply(), "half");
    FileMngr->iLockTimeout = 1;
    // Each read after the command that puts its channel where it starts, and what it gives
    // while the writer is held: nothing, the writer named.
    struct Read {
        std::string first, read, held;
    } const reads[] = {
        {"", "key 1 2", "1 2 1 " + slot},   {"key 1 1", "step 1", "4 0 1 " + slot},
        {"key 1 3", "back 1", "2 0 1 " + slot}, {"key 1 1", "next 1", "4 0 1 " + slot},
        {"", "key 2 2", "1 2 1 " + slot},
    };
    for (Read const& r : reads) {
        if (!r.first.empty()) Do(r.first);
        OVFILE& f = Ch(std::stoi(r.read.substr(r.read.find(' ') + 1)));
        f.iLastError = 0;
        EXPECT_EQ(Do(r.read), r.held) << r.first << ", " << r.read;
        EXPECT_EQ(f.iLastError, 1024) << r.read;
    }
    p.Send("go");
    ASSERT_EQ(p.Reply(), "ok");
    for (Read const& r : reads) {
        if (!r.first.empty()) Do(r.first);
        EXPECT_EQ(Do(r.read), "0 2 0 0 " + after) << r.first << ", " << r.read;
    }
}

TEST_F(DirectFiles, DeleteEmptiesTheRecordInPlace) {
    std::string name = Name("del");
    MakeFile(name, 8, {"a", "b", "c"});
    ASSERT_EQ(OpenChannel(1, name, ACC_READWRITE), 0);
    EXPECT_EQ(Do("key 1 2"), "0 2 0 0 b");
    EXPECT_EQ(Do("delete 1 2"), "ok");
    EXPECT_EQ(FileSize(DataFile(name)), 16 + 3 * 8);
    EXPECT_EQ(Do("key 1 2"), "1 2 1 0");
    EXPECT_EQ(Do("top 1"), "0 1 0 0 a");
    EXPECT_EQ(Do("next 1"), "0 3 0 0 c");
    EXPECT_EQ(ovtest::ReadFile(DataFile(name)).substr(24, 8), std::string(8, '\0'));
}

TEST_F(DirectFiles, PartialLastRecordIsNotCounted) {
    std::string name = Name("partial");
    MakeFile(name, 100, {"r1", "r2"});
    std::string data = ovtest::ReadFile(DataFile(name)) + Record("r3", 50);
    ovtest::WriteFile(DataFile(name), data);
    CFileInfo info;
    ASSERT_EQ(D().Info(info, PathOf(name).c_str()), 0);
    EXPECT_EQ(info.iRecords, 2);
    EXPECT_EQ(info.iSize, 16 + 250);
    ASSERT_EQ(OpenChannel(1, name, ACC_READ), 0);
    EXPECT_EQ(Do("key 1 3"), "5 3 1 0");
    EXPECT_EQ(Do("end 1"), "0 2 0 0 r2");
    EXPECT_EQ(Do("next 1"), "4 0 1 0");
}

TEST_F(DirectFiles, ProbeRefusesFilesThatAreNotDirectFiles) {
    struct Case {
        const char* what;
        std::string bytes;
    } const cases[] = {
        {"wrong magic", Header(0x10E5DC, 100) + Record("x", 100)},
        {"record length 0", Header(CDirect::kMagic, 0) + Record("x", 100)},
        {"five bytes", Header(CDirect::kMagic, 100).substr(0, 5)},
        {"header cut short", Header(CDirect::kMagic, 100).substr(0, 15)},
        {"empty", ""},
        {"record length beyond 31 bits", Header(CDirect::kMagic, 0x80000000u)},
    };
    for (auto const& c : cases) {
        std::string name = Name("bad");
        ovtest::WriteFile(DataFile(name), c.bytes);
        CFileInfo info;
        errno = 0;
        EXPECT_EQ(D().Info(info, PathOf(name).c_str()), 1034) << c.what;
        EXPECT_EQ(errno, 1034) << c.what;
        EXPECT_FALSE(info.bExists) << c.what;
        EXPECT_EQ(OpenChannel(1, name, ACC_READ), 1034) << c.what;
        // Truncate leaves a file it does not recognise as it was.
        EXPECT_EQ(D().Truncate(name.c_str()), 1034) << c.what;
        EXPECT_EQ(ovtest::ReadFile(DataFile(name)), c.bytes) << c.what;
    }
}

// What a member who may write the file can set in its header: records no direct file has. The
// probe tells the length; no channel is opened on the file, which stays as it was.
TEST_F(DirectFiles, OpenRefusesARecordLengthPastAnyDirectFiles) {
    for (uint32_t len : {65536u, 0x01000011u, 0x7fffffffu}) {
        SCOPED_TRACE(len);
        std::string name = Name("long");
        std::string bytes = Header(CDirect::kMagic, len) + Record("x", 8);
        ovtest::WriteFile(DataFile(name), bytes);
        CFileInfo info;
        ASSERT_EQ(D().Info(info, PathOf(name).c_str()), 0);
        EXPECT_EQ(uint32_t(info.iRecLen), len);
        for (t_FileAccess access : {ACC_READ, ACC_READWRITE}) EXPECT_EQ(OpenChannel(1, name, access), 1034);
        EXPECT_EQ(ovtest::ReadFile(DataFile(name)), bytes);
    }
    std::string name = Name("longest");
    MakeFile(name, CDirect::kMaxRecLen, {"abc"});
    EXPECT_EQ(OpenChannel(1, name, ACC_READ), 0);
    EXPECT_EQ(Ch(1).iRecLen, CDirect::kMaxRecLen);
}

TEST_F(DirectFiles, ProbeOfOtherNamesPassesOn) {
    CFileInfo info;
    EXPECT_EQ(D().Info(info, PathOf(Name("absent")).c_str()), ENOENT);
    EXPECT_FALSE(info.bExists);
    // A folder or a FIFO with the extension is not a direct file, and the probe does not hang.
    ovtest::MakeDirs(DataFile(Name("folder")));
    EXPECT_EQ(D().Info(info, PathOf(Name("folder")).c_str()), 2);
    ASSERT_EQ(::mkfifo(DataFile(Name("fifo")).c_str(), 0600), 0);
    EXPECT_EQ(D().Info(info, PathOf(Name("fifo")).c_str()), 2);
    EXPECT_FALSE(info.bExists);
}

TEST_F(DirectFiles, ProbeOfALinkNamesItsTarget) {
    std::string target = Name("target"), link = Name("link");
    MakeFile(target, 4, {"abc"});
    ASSERT_EQ(::symlink(DataFile(target).c_str(), DataFile(link).c_str()), 0);
    CFileInfo info;
    ASSERT_EQ(D().Info(info, PathOf(link).c_str()), 0);
    EXPECT_TRUE(info.bSymlink);
    EXPECT_EQ(info.iRecords, 1);
    EXPECT_EQ(std::string(info.sRealLinuxName.c_str()), DataFile(target));
    EXPECT_FALSE(info.sRealName.empty());
}

TEST_F(DirectFiles, ServedFilesProbeAsRemoteDirectFiles) {
    std::string name = Name("served");
    MakeFile(name, 4, {"abc"});
    CStorage remote;
    FileMngr->apDrivers[DRV_RDIRECT] = &remote;
    CFileInfo info;
    int r = D().Info(info, PathOf(name).c_str());
    FileMngr->apDrivers[DRV_RDIRECT] = nullptr;
    ASSERT_EQ(r, 0);
    EXPECT_EQ(info.iDriver, DRV_RDIRECT);
}

TEST_F(DirectFiles, OpenRefusals) {
    std::string name = Name("open");
    MakeFile(name, 4, {"abc"});
    CFileInfo info;
    info.sLinuxName = PathOf(name).c_str();
    ASSERT_EQ(D().Info(info, info.sLinuxName), 0);
    struct Case {
        bool exists;
        int org;
        int access;
        int code;
    } const cases[] = {
        {false, ORG_DIRECT, ACC_READ, 2},
        {true, ORG_RANDOM, ACC_READ, 1064},
        {true, ORG_DIRECT, ACC_APPEND, 1014},
        {true, ORG_DIRECT, ACC_APPENDREAD, 1014},
        {true, ORG_DIRECT, ACC_NONE, 1014},
    };
    for (auto const& c : cases) {
        CFileInfo i = info;
        i.bExists = c.exists;
        i.iOrg = c.org;
        OVFILE& f = Ch(1);
        f.Reset();
        f.iAccess = c.access;
        int got = 0;
        try {
            D().Open(&f, i);
        } catch (int code) {
            got = code;
        }
        EXPECT_EQ(got, c.code);
        EXPECT_FALSE(f.bOpen);
        EXPECT_EQ(f.pFile, nullptr);
    }
    // The file vanished between probe and open.
    ASSERT_EQ(::unlink(DataFile(name).c_str()), 0);
    Ch(1).Reset();
    Ch(1).iAccess = ACC_READ;
    int got = 0;
    try {
        D().Open(&Ch(1), info);
    } catch (int code) {
        got = code;
    }
    EXPECT_EQ(got, ENOENT);
}

TEST_F(DirectFiles, RecordZeroAndBelowAreNeverWritten) {
    // With a record length of 16, record 0 would lie exactly on the header.
    for (int len : {16, 4, 100}) {
        std::string name = Name("zero" + std::to_string(len));
        MakeFile(name, size_t(len), {"one"});
        std::string before = ovtest::ReadFile(DataFile(name));
        ASSERT_EQ(OpenChannel(1, name, ACC_READWRITE), 0);
        EXPECT_EQ(Do("write 1 0 bad"), "err 1004") << len;
        EXPECT_EQ(Do("write 1 -1 bad"), "err 1004") << len;
        EXPECT_EQ(Do("delete 1 0"), "err 1004") << len;
        EXPECT_EQ(ovtest::ReadFile(DataFile(name)), before) << len;
        CloseChannel(1);
    }
}

TEST_F(DirectFiles, AFailedWriteIsAnError) {
    std::string name = Name("ro");
    MakeFile(name, 8, {"one"});
    ASSERT_EQ(OpenChannel(1, name, ACC_READ), 0);
    EXPECT_EQ(Do("write 1 1 new"), "err " + std::to_string(EBADF));
    EXPECT_EQ(Do("key 1 1"), "0 1 0 0 one");
}

TEST_F(DirectFiles, BuffersAndStreamState) {
    std::string name = Name("buf");
    MakeFile(name, 37, {"x"});
    ASSERT_EQ(OpenChannel(1, name, ACC_READ), 0);
    OVFILE& f = Ch(1);
    EXPECT_EQ(f.iRecLen, 37);
    EXPECT_EQ(f.iDataLen, 37);
    EXPECT_EQ(f.pBuffer, f.pData);
    unsigned char* before = f.pBuffer;
    EXPECT_EQ(D().IncreaseBufferSize(&f, 100), 1);
    EXPECT_EQ(f.pBuffer, before);
    EXPECT_EQ(f.iRecLen, 37);
    EXPECT_EQ(D().Error(&f), 0);
    D().Clearerr(&f);
    EXPECT_TRUE(D().Eof(&f));
    Do("key 1 1");
    EXPECT_FALSE(D().Eof(&f));
    EXPECT_THROW(D().Get(&f), int);
}

TEST_F(DirectFiles, FileOperationsWorkOnTheDataFile) {
    std::string a = Name("a"), b = Name("b"), c = Name("c");
    MakeFile(a, 10, {"one", "two"});
    ovtest::WriteFile(PathOf(a) + ".lck", "");
    ASSERT_EQ(D().Copy(a.c_str(), b.c_str(), "", ""), 0);
    EXPECT_EQ(ovtest::ReadFile(DataFile(b)), ovtest::ReadFile(DataFile(a)));
    ASSERT_EQ(D().Rename(b.c_str(), c.c_str()), 0);
    EXPECT_FALSE(ovtest::Exists(DataFile(b)));
    EXPECT_TRUE(ovtest::Exists(DataFile(c)));
    ASSERT_EQ(D().Truncate(c.c_str()), 0);
    EXPECT_EQ(ovtest::ReadFile(DataFile(c)), Header(CDirect::kMagic, 10));
    ASSERT_EQ(D().Rename(a.c_str(), b.c_str()), 0);
    EXPECT_TRUE(ovtest::Exists(PathOf(a) + ".lck"));
    ASSERT_EQ(D().Erase(b.c_str()), 0);
    EXPECT_FALSE(ovtest::Exists(DataFile(b)));

    EXPECT_EQ(D().Erase(b.c_str()), ENOENT);
    EXPECT_EQ(D().Truncate(b.c_str()), ENOENT);
    EXPECT_EQ(D().Rename(b.c_str(), a.c_str()), ENOENT);
    EXPECT_EQ(D().Copy(b.c_str(), a.c_str(), "", ""), ENOENT);
    EXPECT_FALSE(ovtest::Exists(DataFile(a)));

    CBString pc = PathOf(c).c_str();
    struct stat st;
    EXPECT_EQ(D().Stat(pc, &st), 0);
    EXPECT_EQ(st.st_size, 16);
    EXPECT_EQ(D().ChMod(pc, 0600), 0);
    EXPECT_EQ(FileSize(DataFile(c)), 16);
    ASSERT_EQ(::stat(DataFile(c).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    struct utimbuf t{1000000000, 1000000000};
    EXPECT_EQ(D().Utime(pc, &t), 0);
    ASSERT_EQ(::stat(DataFile(c).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_EQ(D().ChOwn(pc, 1001), 0);
    ASSERT_EQ(::stat(DataFile(c).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1001u);
    EXPECT_EQ(D().Access(pc, F_OK), 0);
    EXPECT_EQ(D().Access(PathOf(b).c_str(), F_OK), ENOENT);
}

// ---------------------------------------------------------------------------------------------
// Record locks between processes

TEST_F(DirectFiles, AnotherProcessIsRefusedALockedRecordAndLearnsTheHoldersSlot) {
    Peer& p = NewPeer();
    std::string name = Name("shared");
    MakeFile(name, 10, {"r1", "r2", "r3", "r4", "r5"});
    int slot = std::stoi(p.Ask("slot"));
    ASSERT_GT(slot, 0);
    ASSERT_EQ(p.Ask("open 40 " + name + " 3 0"), "ok");
    EXPECT_EQ(p.Ask("key 40 3"), "0 3 0 0 r3");

    ASSERT_EQ(OpenChannel(1, name, ACC_READWRITE), 0);
    EXPECT_EQ(Do("key 1 3"), "1 3 1 " + std::to_string(slot));
    // The scans stop at the locked record instead of skipping it.
    EXPECT_EQ(Do("key 1 2"), "0 2 0 0 r2");
    EXPECT_EQ(Do("next 1"), "4 0 1 " + std::to_string(slot));
    EXPECT_EQ(Do("key 1 4"), "0 4 0 0 r4");
    EXPECT_EQ(Do("prev 1"), "2 0 1 " + std::to_string(slot));
    // A channel that only reads takes no lock and meets none.
    ASSERT_EQ(OpenChannel(2, name, ACC_READ), 0);
    EXPECT_EQ(Do("key 2 3"), "0 3 0 0 r3");

    // Reading another record lets record 3 go.
    EXPECT_EQ(p.Ask("key 40 5"), "0 5 0 0 r5");
    EXPECT_EQ(Do("key 1 3"), "0 3 0 0 r3");
    EXPECT_EQ(p.Ask("holder 40 3"), std::to_string(::getpid()));
    EXPECT_EQ(p.Ask("holder 40 4"), "0");
}

// A channel whose reads test the locks (a writer's scan) stops where a locking read stops and
// learns the holder, but locks nothing itself: the records it read stay free for others.
TEST_F(DirectFiles, TestingReadsStopAtHeldRecordsAndHoldNone) {
    Peer& p = NewPeer();
    std::string name = Name("testing");
    std::string slot = HoldThirdOfFive(p, name);

    ASSERT_EQ(OpenChannel(1, name, ACC_READWRITE, FL_TESTLOCKS), 0);
    EXPECT_EQ(Do("key 1 3"), "1 3 1 " + slot);
    EXPECT_EQ(Do("key 1 2"), "0 2 0 0 r2");
    EXPECT_EQ(Do("next 1"), "4 0 1 " + slot);
    EXPECT_EQ(Do("key 1 4"), "0 4 0 0 r4");
    EXPECT_EQ(Do("step 1"), "0 5 0 0 r5");
    EXPECT_EQ(Do("key 1 4"), "0 4 0 0 r4");
    EXPECT_EQ(Do("prev 1"), "2 0 1 " + slot);
    for (int n : {2, 4, 5}) EXPECT_EQ(p.Ask("holder 40 " + std::to_string(n)), "0") << n;

    EXPECT_EQ(p.Ask("key 40 5"), "0 5 0 0 r5");
    EXPECT_EQ(Do("key 1 3"), "0 3 0 0 r3");
    EXPECT_EQ(p.Ask("holder 40 3"), "0");
    // The same channel without the mark locks again.
    Ch(1).iFlags &= ~uint32_t(FL_TESTLOCKS);
    EXPECT_EQ(Do("key 1 3"), "0 3 0 0 r3");
    EXPECT_EQ(p.Ask("holder 40 3"), std::to_string(::getpid()));
}

TEST_F(DirectFiles, AKilledHoldersRecordsAreFree) {
    Peer& p = NewPeer();
    std::string name = Name("killed");
    MakeFile(name, 10, {"r1", "r2"});
    ASSERT_EQ(p.Ask("open 40 " + name + " 3 8"), "ok");
    EXPECT_EQ(p.Ask("key 40 1"), "0 1 0 0 r1");
    EXPECT_EQ(p.Ask("key 40 2"), "0 2 0 0 r2");
    ASSERT_EQ(OpenChannel(1, name, ACC_READWRITE), 0);
    EXPECT_EQ(Do("key 1 2").substr(0, 4), "1 2 ");
    p.Kill();
    EXPECT_EQ(Do("key 1 2"), "0 2 0 0 r2");
    EXPECT_EQ(Do("key 1 1"), "0 1 0 0 r1");
}

// With a lock time-out of 0 a reader waits for the record; it gets what the holder left there.
// A testing read (FL_TESTLOCKS) waits the same way and keeps no lock afterwards.
TEST_F(DirectFiles, AReaderThatWaitedGetsWhatTheHolderLeft) {
    struct Case {
        std::vector<std::string> holderOps;  // while the reader waits
        std::string read;                    // the waiting reader's outcome; SLOT: the holder's
        bool readerHolds;                    // the reader holds record 3 afterwards
        uint32_t flags = 0;                  // of the reader's channel
    } const cases[] = {
        {{"write 40 3 new"}, "0 3 0 SLOT new", true},
        // A record deleted meanwhile is not delivered, and its lock is not kept.
        {{"delete 40 3", "key 40 1"}, "1 3 1 SLOT", false},
        {{"write 40 3 new"}, "0 3 0 SLOT new", false, FL_TESTLOCKS},
    };
    for (auto const& c : cases) {
        Peer holder, waiter;
        std::string name = Name("wait");
        MakeFile(name, 10, {"r1", "r2", "old"});
        ASSERT_EQ(holder.Ask("open 40 " + name + " 3 0"), "ok");
        ASSERT_EQ(waiter.Ask("open 41 " + name + " 3 " + std::to_string(c.flags)), "ok");
        ASSERT_EQ(waiter.Ask("timeout 0"), "ok");
        EXPECT_EQ(holder.Ask("key 40 3"), "0 3 0 0 old");
        waiter.Send("key 41 3");
        for (int i = 0; i < 1000 && !SomeoneWaits(DataFile(name)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(SomeoneWaits(DataFile(name)));
        for (auto const& op : c.holderOps) EXPECT_EQ(holder.Ask(op).rfind("err", 0), std::string::npos) << op;
        std::string want = c.read;
        want.replace(want.find("SLOT"), 4, holder.Ask("slot"));
        EXPECT_EQ(waiter.Reply(), want);
        EXPECT_EQ(holder.Ask("holder 40 3"), c.readerHolds ? std::to_string(waiter.Pid()) : "0");
    }
}

TEST_F(DirectFiles, KeptLocksStayUntilUnlockKey) {
    Peer& p = NewPeer();
    std::string name = Name("keep");
    MakeFile(name, 10, {"r1", "r2", "r3", "r4"});
    ASSERT_EQ(p.Ask("open 40 " + name + " 3 0"), "ok");
    ASSERT_EQ(OpenChannel(1, name, ACC_READWRITE, FL_KEEPLOCKS), 0);
    EXPECT_EQ(Do("top 1"), "0 1 0 0 r1");
    EXPECT_EQ(Do("next 1"), "0 2 0 0 r2");
    EXPECT_EQ(Do("next 1"), "0 3 0 0 r3");
    EXPECT_EQ(Do("write 1 2 R2"), "ok");
    std::string me = std::to_string(::getpid());
    for (int n : {1, 2, 3}) EXPECT_EQ(p.Ask("holder 40 " + std::to_string(n)), me) << n;
    EXPECT_EQ(p.Ask("holder 40 4"), "0");
    EXPECT_EQ(Do("unlock 1"), "ok");
    for (int n : {1, 2, 3}) EXPECT_EQ(p.Ask("holder 40 " + std::to_string(n)), "0") << n;
    // The access-lock file now exists, for those who may write the data file (0644: its owner).
    struct stat st;
    ASSERT_EQ(::stat((PathOf(name) + ".lck").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 0);
}

// The access-lock file is made by whichever process hands a lock over first, for every writer of
// the data file after it: it takes the data file's group and gives read and write to each class
// that may write the data file (and to no other), whatever the umask of its maker. A file found
// there is only locked, never changed: it keeps its group and bits, for it may be any file of the
// owner's that someone who may write the folder moved under the name.
TEST_F(DirectFiles, TheAccessLockFileTakesTheDataFilesGroupAndTheBitsOfItsWriters) {
    struct Case {
        mode_t data, mask;
        char const* before;  // an access-lock file there already, its bits
        mode_t want;
    } const cases[] = {
        {0644, 022, nullptr, 0600}, {0664, 077, nullptr, 0660}, {0660, 0, nullptr, 0660},
        {0666, 077, nullptr, 0666}, {0640, 002, nullptr, 0600}, {0660, 077, "0600", 0600},
        {0640, 077, "0666", 0666},
    };
    int n = 0;
    for (Case const& c : cases) {
        std::string const name = Name("grp" + std::to_string(n++));
        SCOPED_TRACE(name);
        MakeFile(name, 10, {"r1", "r2"});
        std::string const lck = PathOf(name) + ".lck";
        ASSERT_EQ(::chown(DataFile(name).c_str(), 0, 1001), 0);
        ASSERT_EQ(::chmod(DataFile(name).c_str(), c.data), 0);
        if (c.before) {
            ovtest::WriteFile(lck, "");
            ASSERT_EQ(::chmod(lck.c_str(), mode_t(std::strtol(c.before, nullptr, 8))), 0);
        }
        mode_t const old = ::umask(c.mask);
        ASSERT_EQ(OpenChannel(1, name, ACC_READWRITE, FL_KEEPLOCKS), 0);
        EXPECT_EQ(Do("top 1"), "0 1 0 0 r1");
        EXPECT_EQ(Do("unlock 1"), "ok");
        CloseChannel(1);
        ::umask(old);
        struct stat st;
        ASSERT_EQ(::stat(lck.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.want);
        EXPECT_EQ(st.st_gid, c.before ? 0u : 1001u);
        EXPECT_EQ(st.st_uid, 0u);
    }
}

// An access-lock file replaced under its name (the owner's statement puts one of the data file's
// writers' bits in the place of one left narrower) is let go at the next hand-over for the one
// now under the name: a process that kept the old one open would keep nobody out.
TEST_F(DirectFiles, AReplacedAccessLockFileIsLetGoForTheOneUnderItsName) {
    std::string const name = Name("moved");
    MakeFile(name, 10, {"r1", "r2"});
    std::string const lck = PathOf(name) + ".lck";
    // How many of this process's descriptors are open on the file of status of.
    auto opened = [](struct stat const& of) {
        int n = 0;
        for (int fd = 0; fd < 1024; ++fd) {
            struct stat st {};
            if (::fstat(fd, &st) == 0 && st.st_dev == of.st_dev && st.st_ino == of.st_ino) ++n;
        }
        return n;
    };
    ASSERT_EQ(OpenChannel(1, name, ACC_READWRITE, FL_KEEPLOCKS), 0);
    EXPECT_EQ(Do("top 1"), "0 1 0 0 r1");
    EXPECT_EQ(Do("unlock 1"), "ok");
    struct stat old {}, now {};
    ASSERT_EQ(::stat(lck.c_str(), &old), 0);
    ASSERT_EQ(opened(old), 1);
    std::string const next = lck + ".new";
    ovtest::WriteFile(next, "");
    ASSERT_EQ(::chmod(next.c_str(), 0600), 0);
    ASSERT_EQ(::rename(next.c_str(), lck.c_str()), 0);
    ASSERT_EQ(::stat(lck.c_str(), &now), 0);
    EXPECT_EQ(Do("top 1"), "0 1 0 0 r1");
    EXPECT_EQ(Do("unlock 1"), "ok");
    EXPECT_EQ(opened(old), 0);
    EXPECT_EQ(opened(now), 1);
    CloseChannel(1);
}

// A link planted under the access-lock file's name (the data file's folder is one others may
// write) is not followed: the file it names is neither made nor opened, and the locks are handed
// over all the same.
TEST_F(DirectFiles, ALinkUnderTheAccessLockFilesNameIsNotFollowed) {
    std::string const name = Name("link");
    MakeFile(name, 10, {"r1", "r2"});
    std::string const target = std::string(kDir) + "/elsewhere";
    ASSERT_EQ(::symlink(target.c_str(), (PathOf(name) + ".lck").c_str()), 0);
    Peer& p = NewPeer();
    ASSERT_EQ(p.Ask("open 40 " + name + " 1 0"), "ok");
    ASSERT_EQ(OpenChannel(1, name, ACC_READWRITE, FL_KEEPLOCKS), 0);
    EXPECT_EQ(Do("top 1"), "0 1 0 0 r1");
    EXPECT_EQ(p.Ask("holder 40 1"), std::to_string(::getpid()));
    EXPECT_EQ(Do("unlock 1"), "ok");
    EXPECT_EQ(p.Ask("holder 40 1"), "0");
    EXPECT_FALSE(ovtest::Exists(target));
}

// Two write channels of this process on one file, and a peer that asks the kernel who holds
// which record. Each row is a script for the channels 1 and 2 and the records that must be
// locked by this process afterwards.
TEST_F(DirectFiles, ChannelsOfOneProcessShareTheirLocks) {
    Peer& p = NewPeer();
    std::string name = Name("two");
    MakeFile(name, 10, {"r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9"});
    ASSERT_EQ(p.Ask("open 40 " + name + " 1 0"), "ok");
    struct Case {
        unsigned flags1;
        std::vector<std::string> ops;
        std::set<int> locked;
    } const cases[] = {
        // Both read record 7; it stays locked until both have moved on.
        {0, {"key 1 7", "key 2 7"}, {7}},
        {0, {"key 1 7", "key 2 7", "key 1 8"}, {7, 8}},
        {0, {"key 1 7", "key 2 7", "key 1 8", "key 2 9"}, {8, 9}},
        {0, {"key 1 7", "key 2 7", "key 2 9", "key 1 8"}, {8, 9}},
        // A hand-over while the releasing channel already stands on another channel's record.
        {0, {"key 2 5", "key 1 7", "key 2 7", "key 1 5"}, {5, 7}},
        {0, {"key 2 5", "key 1 7", "key 2 7", "key 1 5", "key 2 1", "key 1 2"}, {1, 2}},
        // Writing and deleting let the current record go, or pass it on.
        {0, {"key 1 3", "key 2 3", "write 1 3 x"}, {3}},
        {0, {"key 1 3", "key 2 3", "write 1 3 x", "write 2 3 y"}, {}},
        {0, {"key 1 3", "key 2 4", "delete 1 3"}, {4}},
        // Releasing one channel's locks leaves the other's in force.
        {FL_KEEPLOCKS, {"key 1 1", "key 1 2", "key 1 3", "key 2 5", "unlock 1"}, {5}},
        {FL_KEEPLOCKS, {"key 1 1", "key 1 5", "key 2 5", "unlock 1"}, {5}},
        {FL_KEEPLOCKS, {"key 1 1", "key 1 5", "key 2 5", "unlock 1", "key 2 6"}, {6}},
        // Closing one channel leaves the other's locks, even on the same record.
        {0, {"key 1 4", "key 2 6", "close 1"}, {6}},
        {0, {"key 1 6", "key 2 6", "close 1"}, {6}},
        {FL_KEEPLOCKS, {"key 1 1", "key 1 2", "key 2 2", "close 2"}, {1, 2}},
        // Reading an empty record takes nothing and leaves nothing.
        {0, {"delete 1 4", "key 2 3", "key 1 4", "key 2 4"}, {}},
    };
    for (auto const& c : cases) {
        // A fresh copy of the records for every row.
        MakeFile(name, 10, {"r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9"});
        ASSERT_EQ(OpenChannel(1, name, ACC_READWRITE, c.flags1), 0);
        ASSERT_EQ(OpenChannel(2, name, ACC_READWRITE), 0);
        for (auto const& op : c.ops) {
            std::string r = Do(op);
            EXPECT_EQ(r.rfind("err", 0), std::string::npos) << op << " -> " << r;
        }
        std::set<int> locked;
        for (int n = 1; n <= 9; ++n) {
            std::string h = p.Ask("holder 40 " + std::to_string(n));
            if (h == std::to_string(::getpid())) locked.insert(n);
            else EXPECT_EQ(h, "0") << n;
        }
        EXPECT_EQ(locked, c.locked) << ::testing::PrintToString(c.ops);
        CloseChannel(1);
        CloseChannel(2);
        for (int n = 1; n <= 9; ++n) EXPECT_EQ(p.Ask("holder 40 " + std::to_string(n)), "0") << "after close";
    }
}

TEST_F(DirectFiles, ProbingAndCopyingAFileInUseKeepItsLocks) {
    Peer& p = NewPeer();
    std::string name = Name("probe");
    MakeFile(name, 10, {"r1", "r2"});
    ASSERT_EQ(p.Ask("open 40 " + name + " 1 0"), "ok");
    ASSERT_EQ(OpenChannel(1, name, ACC_READWRITE), 0);
    EXPECT_EQ(Do("key 1 2"), "0 2 0 0 r2");
    CFileInfo info;
    ASSERT_EQ(D().Info(info, PathOf(name).c_str()), 0);
    ASSERT_EQ(D().Copy(name.c_str(), Name("copy").c_str(), "", ""), 0);
    ASSERT_EQ(OpenChannel(2, name, ACC_READ), 0);
    CloseChannel(2);
    EXPECT_EQ(p.Ask("holder 40 2"), std::to_string(::getpid()));
}

// Descriptors this process has open.
int OpenDescriptors() {
    int n = 0;
    for (auto const& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

// A program that keeps a file open while it opens, closes, copies and probes it over and over (a
// statement run on a table it holds a record of) takes its parked descriptors again: their number
// stays as it was after the first round, and the program's lock stays.
TEST_F(DirectFiles, AFileInUseOpenedOverAndOverTakesItsKeptDescriptorsAgain) {
    Peer& p = NewPeer();
    std::string name = Name("again");
    std::string copy = Name("again2");
    MakeFile(name, 10, {"r1", "r2", "r3"});
    ASSERT_EQ(p.Ask("open 40 " + name + " 1 0"), "ok");
    ASSERT_EQ(OpenChannel(1, name, ACC_READWRITE), 0);
    EXPECT_EQ(Do("key 1 2"), "0 2 0 0 r2");
    auto round = [&](int i) {
        ASSERT_EQ(OpenChannel(2, name, ACC_READ), 0);
        EXPECT_EQ(Do("key 2 1"), "0 1 0 0 r1");
        CloseChannel(2);
        ASSERT_EQ(OpenChannel(3, name, ACC_READWRITE), 0);
        EXPECT_EQ(Do("key 3 3"), "0 3 0 0 r3");
        CloseChannel(3);
        CFileInfo info;
        ASSERT_EQ(D().Info(info, PathOf(name).c_str()), 0);
        // Out and back: the same bytes, through a descriptor for writing of the file in use.
        ASSERT_EQ(D().Copy(name.c_str(), copy.c_str(), "", ""), 0);
        ASSERT_EQ(D().Copy(copy.c_str(), name.c_str(), "", ""), 0);
        EXPECT_EQ(p.Ask("holder 40 2"), std::to_string(::getpid())) << "round " << i;
    };
    round(0);
    int const kept = OpenDescriptors();
    for (int i = 1; i <= 200 && !HasFatalFailure(); ++i) {
        round(i);
        ASSERT_EQ(OpenDescriptors(), kept) << "round " << i;
    }
    EXPECT_EQ(Do("key 1 3"), "0 3 0 0 r3");
    CloseChannel(1);
    EXPECT_EQ(p.Ask("holder 40 2"), "0");
    EXPECT_EQ(p.Ask("holder 40 3"), "0");
}

// A forked child shares the offsets of its parent's descriptors: an opening in the child makes a
// descriptor of its own rather than take one its parent parked, which both could then seek and
// write through at once.
TEST_F(DirectFiles, AForkedChildTakesNoDescriptorItsParentParked) {
    std::string name = Name("forked");
    MakeFile(name, 10, {"r1", "r2"});
    ASSERT_EQ(OpenChannel(1, name, ACC_READWRITE), 0);
    EXPECT_EQ(Do("key 1 1"), "0 1 0 0 r1");
    ASSERT_EQ(OpenChannel(2, name, ACC_READWRITE), 0);
    int const parked = ::fileno(Ch(2).pFile);
    CloseChannel(2);
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
        if (OpenChannel(2, name, ACC_READWRITE) != 0) ::_exit(2);
        ::_exit(::fileno(Ch(2).pFile) == parked ? 3 : 0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(OpenChannel(2, name, ACC_READWRITE), 0);
    EXPECT_EQ(::fileno(Ch(2).pFile), parked);
    CloseChannel(2);
}

TEST_F(DirectFiles, ExclusiveOpenHoldsTheWholeFile) {
    Peer& p = NewPeer();
    std::string name = Name("excl");
    MakeFile(name, 10, {"r1", "r2", "r3"});
    std::string slot = p.Ask("slot");
    ASSERT_EQ(p.Ask("open 40 " + name + " 3 4"), "ok");
    EXPECT_EQ(p.Ask("key 40 1"), "0 1 0 0 r1");
    EXPECT_EQ(p.Ask("key 40 2"), "0 2 0 0 r2");
    // Moving on inside an exclusive channel leaves no hole in its whole-file lock.
    EXPECT_EQ(OpenChannel(1, name, ACC_READWRITE, FL_EXCLUSIVE), 1023);
    EXPECT_EQ(Ch(1).iLastError, 1023);
    EXPECT_FALSE(Ch(1).bOpen);
    EXPECT_EQ(Ovrin->iLockPid, std::stoi(slot));
    EXPECT_EQ(OpenChannel(1, name, ACC_READ, FL_EXCLUSIVE), 1023);
    ASSERT_EQ(OpenChannel(1, name, ACC_READWRITE), 0);
    for (int n : {1, 2, 3}) EXPECT_EQ(Do("key 1 " + std::to_string(n)), "1 " + std::to_string(n) + " 1 " + slot) << n;

    // A second channel of the holder keeps its records when the exclusive one closes.
    ASSERT_EQ(p.Ask("open 41 " + name + " 3 0"), "ok");
    EXPECT_EQ(p.Ask("key 41 3"), "0 3 0 0 r3");
    EXPECT_EQ(p.Ask("close 40"), "ok");
    EXPECT_EQ(Do("key 1 1"), "0 1 0 0 r1");
    EXPECT_EQ(Do("key 1 2"), "0 2 0 0 r2");
    EXPECT_EQ(Do("key 1 3"), "1 3 1 " + slot);
    EXPECT_EQ(p.Ask("close 41"), "ok");
    EXPECT_EQ(Do("key 1 3"), "0 3 0 0 r3");
}

TEST_F(DirectFiles, ReadOnlyExclusiveOpenKeepsOutWriters) {
    Peer& p = NewPeer();
    std::string name = Name("exclro");
    MakeFile(name, 10, {"r1"});
    ASSERT_EQ(p.Ask("open 40 " + name + " 1 4"), "ok");
    EXPECT_EQ(p.Ask("key 40 1"), "0 1 0 0 r1");
    ASSERT_EQ(OpenChannel(1, name, ACC_READWRITE), 0);
    EXPECT_EQ(Do("key 1 1"), "1 1 1 " + p.Ask("slot"));
    EXPECT_EQ(OpenChannel(2, name, ACC_READWRITE, FL_EXCLUSIVE), 1023);
}

// Records are copied out of a mapping of the file: what another process writes, appends or cuts
// away must show at the next read as it would through pread.
TEST_F(DirectFiles, ReadsFollowAnotherProcessesWritesGrowthAndCuts) {
    std::string name = Name("shared");
    Peer& p = SharedWithPeer(name);
    EXPECT_EQ(Do("top 1"), "0 1 0 0 r1");
    EXPECT_EQ(p.Ask("write 40 2 changed"), "ok");
    EXPECT_EQ(Do("next 1"), "0 2 0 0 changed");
    EXPECT_EQ(p.Ask("write 40 3 again"), "ok");
    EXPECT_EQ(Do("key 1 3"), "0 3 0 0 again");
    // Far past the room mapped at first.
    EXPECT_EQ(p.Ask("write 40 400 far"), "ok");
    EXPECT_EQ(Do("key 1 400"), "0 400 0 0 far");
    EXPECT_EQ(p.Ask("delete 40 400"), "ok");
    EXPECT_EQ(Do("key 1 400"), "1 400 1 0");

    // Cut back to the header while this channel stands on record 1 of a scan that still
    // counts 400 records: the scan ends, and nothing faults.
    EXPECT_EQ(Do("top 1"), "0 1 0 0 r1");
    ASSERT_EQ(::truncate(DataFile(name).c_str(), 16), 0);
    EXPECT_EQ(Do("next 1"), "4 0 1 0");
    EXPECT_EQ(Do("key 1 2"), "5 2 1 0");
    // Written anew, the file is read again.
    EXPECT_EQ(p.Ask("write 40 2 reborn"), "ok");
    EXPECT_EQ(Do("key 1 2"), "0 2 0 0 reborn");
    EXPECT_EQ(Do("top 1"), "0 2 0 0 reborn");
}

// A read by number inside the count the channel knows does not ask the file its size: a scan
// that follows still finds what another process added meanwhile, and a record cut off since
// reads as past the end.
TEST_F(DirectFiles, ReadsByNumberKeepUpWithAnotherProcessesGrowthAndCuts) {
    std::string name = Name("counted");
    Peer& p = SharedWithPeer(name);
    EXPECT_EQ(Do("key 1 2"), "0 2 0 0 r2");
    EXPECT_EQ(p.Ask("write 40 5 r5"), "ok");
    EXPECT_EQ(Do("key 1 3"), "0 3 0 0 r3");
    EXPECT_EQ(Do("next 1"), "0 5 0 0 r5");
    EXPECT_EQ(Do("key 1 1"), "0 1 0 0 r1");
    EXPECT_EQ(p.Ask("write 40 7 r7"), "ok");
    EXPECT_EQ(Do("end 1"), "0 7 0 0 r7");
    EXPECT_EQ(Do("key 1 2"), "0 2 0 0 r2");
    EXPECT_EQ(p.Ask("write 40 9 r9"), "ok");
    EXPECT_EQ(Do("key 1 8"), "1 8 1 0");
    EXPECT_EQ(Do("key 1 9"), "0 9 0 0 r9");

    // Cut to one record: the records the channel still counts are past the end, the one left
    // is read, and a scan from it ends there.
    ASSERT_EQ(::truncate(DataFile(name).c_str(), 16 + 5000), 0);
    EXPECT_EQ(Do("key 1 3"), "5 3 1 0");
    EXPECT_EQ(Do("key 1 1"), "0 1 0 0 r1");
    EXPECT_EQ(Do("next 1"), "4 0 1 0");
    EXPECT_EQ(Do("key 1 1"), "0 1 0 0 r1");
    EXPECT_EQ(Do("prev 1"), "2 0 1 0");
}

// A bus error that is not the driver's own goes where it went before: here to the program's
// handler, installed before the first direct file was read.
TEST_F(DirectFiles, OtherBusErrorsReachTheProgramsHandler) {
    std::string name = Name("bus");
    MakeFile(name, 100, {"r1"});
    std::string other = std::string(kDir) + "/other";
    ovtest::WriteFile(other, std::string(8192, 'x'));
    std::fflush(nullptr);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        struct sigaction sa {};
        sa.sa_handler = [](int) { ::_exit(42); };
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGBUS, &sa, nullptr);
        if (OpenChannel(1, name, ACC_READ) != 0 || Do("top 1") != "0 1 0 0 r1") ::_exit(1);
        int fd = ::open(other.c_str(), O_RDWR);
        auto* m = static_cast<volatile char*>(::mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0));
        if (m == MAP_FAILED || ::ftruncate(fd, 0) != 0) ::_exit(2);
        char c = m[5000];
        ::_exit(c == 'x' ? 3 : 4);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 42);
}

}  // namespace
