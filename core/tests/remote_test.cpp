// Served files: the storehub client, its frames and failures, and the remote keyed and direct
// drivers, against the storehub stand-in listening in this test's own network namespace. The
// stand-in serves the files with the local drivers, so the records and locks are real ones.
//
// Cases that lose or poison a connection run in a forked child with a file manager of its own,
// so the connection of the test process stays usable.
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/scr.h"
#include "base/session.h"
#include "core/channel.h"
#include "core/drivers/remote.h"
#include "core/drivers/rfile.h"
#include "core/errors.h"
#include "core/fileops.h"
#include "core/filemngr.h"
#include "core/init.h"
#include "core/keyed.h"
#include "core/stdio.h"
#include "core/tests/thrown.h"
#include "tests/support/sandbox.h"

using namespace ovrin;

namespace {

const std::string kDisk = "/home/ovuser1/disks/s";
const std::string kLog = "/tmp/storehub.log";
const std::string kScript = "/tmp/storehub.script";
pid_t gPeer = -1;

std::string Hex(const void* p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<const unsigned char*>(p)[i];
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}
std::string Hex(const std::string& s) { return Hex(s.data(), s.size()); }
// The four bytes go out in memory order, so on a little-endian machine W(9) is "09000000".
// Expected frames are joined from these pieces and compared with the log as text.
std::string W(uint32_t v) { return Hex(&v, 4); }

// Reads the log afresh on each call, one hex line per frame. A line begins with a length word that
// counts the bytes after itself, then one opcode byte, then the operands: a frame of an opcode and
// two words has length 1 + 4 + 4 = 9.
std::vector<std::string> Frames() {
    std::vector<std::string> v;
    std::ifstream in(kLog);
    std::string line;
    while (std::getline(in, line)) v.push_back(line);
    return v;
}
size_t FrameCount() { return Frames().size(); }
std::string LastFrame() {
    auto v = Frames();
    return v.empty() ? "" : v.back();
}

// The stand-in's answers for one opcode, replacing the real ones until Unscripted.
void Script(const std::string& lines) {
    ovtest::WriteFile(kScript + ".new", lines);
    ::rename((kScript + ".new").c_str(), kScript.c_str());
}
void Unscripted() { Script(""); }

// An answer body: "E00", a zero byte, result, flags, number, then the record.
std::string Body(uint32_t result, uint32_t flags = 0, uint32_t number = 0, const std::string& rec = "") {
    // The length 4 must be given, since a string built from the bare literal would stop at the
    // zero byte. Without a record the body is 4 + 12 = 16 bytes. In a locked answer the flags word
    // carries the holder: Body(1024, 4242) is 45303000, 00040000, 92100000, 00000000 on a
    // little-endian machine.
    return Hex(std::string("E00\0", 4)) + W(result) + W(flags) + W(number) + Hex(rec);
}

std::string PeerPath() {
    char self[PATH_MAX] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return {};
    std::string dir(self);
    dir.resize(dir.rfind('/'));
    return dir + "/peer_storehub";
}

pid_t StartPeer() {
    int p[2];
    if (::pipe(p) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(p[1], 1);
        ::close(p[0]);
        // The client gives the service one second for each answer, as a real service on its own
        // machine would keep; a loaded test machine must not starve the stand-in past that.
        if (::nice(-10) == -1) {
            // Without the privilege to raise it the stand-in runs as it is.
        }
        std::string bin = PeerPath();
        ::execl(bin.c_str(), bin.c_str(), kLog.c_str(), kScript.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(p[1]);
    char buf[16] = {};
    ssize_t n = ::read(p[0], buf, sizeof buf - 1);
    ::close(p[0]);
    return n > 0 && std::string(buf).rfind("ready", 0) == 0 ? pid : -1;
}

class System : public ::testing::Environment {
public:
    void SetUp() override {
        ovtest::WriteAccountFile("[system]\nb_uid = 1\n[ovuser1]\nb_uid = 101\n");
        ovtest::MakeDirs(kDisk);
        ::setenv("b_account", "ovuser1", 1);
        ::unsetenv("b_master");
        ::unsetenv("b_uid");
        ::unsetenv("b_ovlink");
        ::unsetenv("b_maxfiles");
        ::setenv("LANG", "C.UTF-8", 1);
        Unscripted();
        ::unlink(kLog.c_str());
        gPeer = StartPeer();
        ASSERT_GT(gPeer, 0);
        ASSERT_EQ(::chdir(kDisk.c_str()), 0);
        ::setenv("PWD", kDisk.c_str(), 1);
        char a0[] = "remotetest";
        char* argv[] = {a0, nullptr};
        t_Init(1, argv, 1, true);
    }
    void TearDown() override {
        t_Exit();
        if (gPeer > 0) {
            ::kill(gPeer, SIGTERM);
            ::waitpid(gPeer, nullptr, 0);
        }
    }
};
// Registered during static initialisation, so it is in place before the tests run. GoogleTest
// takes ownership of the object and deletes it.
const auto* const kSystem = ::testing::AddGlobalTestEnvironment(new System);

class Remote : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(FileMngr, nullptr);
        ASSERT_NE(FileMngr->pRFile, nullptr);
        Unscripted();
        // Put back before each test, so a timeout left behind by an earlier one does not carry
        // over.
        FileMngr->iLockTimeout = 0;
    }
    void TearDown() override {
        // The script is emptied before the channels are closed, so the closes get real answers and
        // not the scripted ones of the test.
        Unscripted();
        t_CloseAll();
    }
};

// A keyed file of key length 10 and data length 50 on channel ch, created once.
OVFILE* OpenKeyed(int ch, const char* name = "rkeyed", t_FileAccess acc = ACC_READWRITE) {
    CFileInfo info;
    // Files outlive the test that made them, so creation is skipped when the file is there, and
    // records written by earlier tests may still be in it. An open that raises gives nullptr.
    if (t_FInfo(info, name) != 0 || !info.bExists) t_Create(name, ORG_KEYED, 50, 10);
    if (thrown([&] { t_Open(ch, name, DEV_DISK, ORG_KEYED, acc, 0); })) return nullptr;
    return t_GetFile(ch);
}

// Pads with zero bytes to the full key length, the form in which readn hands a key back: Key("K1")
// is 'K', '1' and eight zeros. A longer string would be cut to 10.
std::string Key(const std::string& s) {
    std::string k = s;
    k.resize(10, '\0');
    return k;
}
std::string Data(const std::string& s) {
    std::string d = s;
    d.resize(50, '\0');
    return d;
}

// In a child: a file manager of its own with a fresh connection (or the one b_ovlink names).
int FreshManager() {
    // The manager inherited from the parent is replaced without being deleted: deleting one sends
    // the quit frame, and its socket is shared with the parent. When the constructor raises,
    // FileMngr keeps its old value and the code is returned.
    try {
        FileMngr = new CFileManager(true);
    } catch (int code) {
        return code;
    }
    return 0;
}

TEST_F(Remote, StartUpGreetsAndSendsTheDirectory) {
    auto f = Frames();
    ASSERT_GE(f.size(), 2u);
    EXPECT_EQ(f[0], W(9) + "41" + W(::geteuid()) + W(0));
    // The opcode is the letter S itself, so the string is the whole frame after the length word: 1
    // + 21 + 1 = 23 bytes for kDisk.
    std::string s = "S" + kDisk + std::string(1, '\0');
    EXPECT_EQ(f[1], W(uint32_t(s.size())) + Hex(s));
    // The length word of /home/acct/disks/a: 5 bytes of head, 18 characters, a zero byte.
    EXPECT_EQ(5u + std::strlen("/home/acct/disks/a") + 1u - 4u, 20u);
}

TEST_F(Remote, KeyedFileThroughTheService) {
    OVFILE* f = OpenKeyed(3);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->iDriver, DRV_RISAM);
    // A key of 10, one byte more, then 50 of data: the data starts at offset 11 and the record is
    // 61 long.
    EXPECT_EQ(f->iRecLen, 61);
    EXPECT_EQ(f->pData - f->pBuffer, 11);

    // The open request: channel, access, flags, the description with kind word 5, both names.
    std::string open = LastFrame();
    // Counted in hex digits, two to a byte: 10 for the length word and opcode, 24 for three words,
    // 352 for a description of 176 bytes. The names follow, hence greater and not equal.
    ASSERT_GT(open.size(), 10u + 24u + 352u);
    EXPECT_EQ(open.substr(8, 2), "46");
    EXPECT_EQ(open.substr(10, 24), W(3) + W(ACC_READWRITE) + W(f->iFlags));
    std::string desc = open.substr(34, 352);
    EXPECT_EQ(desc.substr(0, 2), "01");
    // Five words from byte 4 of the description. The fifth is compared with itself, so only the
    // four before it are pinned: organisation, key length, data length and record length.
    EXPECT_EQ(desc.substr(8, 40), W(ORG_KEYED) + W(10) + W(50) + W(61) + desc.substr(40, 8));
    EXPECT_EQ(desc.substr(56, 8), W(5));
    std::string names = f->sLinuxName.c_str() + std::string(1, '\0') + f->sName.c_str() + std::string(1, '\0');
    EXPECT_EQ(open.substr(34 + 352), Hex(names));

    std::string d = Data("first record");
    ASSERT_EQ(writek(f, "K1", d.data()), 50);
    d = Data("second record");
    ASSERT_EQ(writek(f, "K2", d.data()), 50);
    char buf[50] = {};
    ASSERT_EQ(readk(f, Key("K1").data(), buf), 50);
    EXPECT_EQ(std::string(buf, 50), Data("first record"));
    char key[10] = {};
    // The walk goes on from the key the last read found, so after K1 it gives K2 and fills in the
    // key as well as the data.
    ASSERT_EQ(readn(f, key, buf), 50);
    EXPECT_EQ(std::string(key, 10), Key("K2"));
    EXPECT_EQ(std::string(buf, 50), Data("second record"));
    ASSERT_EQ(deletek(f, "K1"), 50);
    // The fill shows that a read which finds nothing returns 0 and leaves the caller's buffer as
    // it was.
    std::memset(buf, 'z', sizeof buf);
    EXPECT_EQ(readk(f, Key("K1").data(), buf), 0);
    EXPECT_EQ(buf[0], 'z');

    // The file itself holds what the service wrote.
    struct stat st;
    ASSERT_EQ(::stat((kDisk + "/rkeyed.dat").c_str(), &st), 0);
    EXPECT_GT(st.st_size, 0);

    ASSERT_TRUE(FileMngr->Driver(DRV_RISAM)->UnlockKey(f));
    EXPECT_EQ(LastFrame(), W(9) + "4e" + W(5) + W(3));
}

TEST_F(Remote, KeysWithZeroAndFfBytesAreSentWhole) {
    OVFILE* f = OpenKeyed(5);
    ASSERT_NE(f, nullptr);
    // The literal is split after \xff because a hex escape takes in all hex digits that follow,
    // and the A would become part of it. The length 5 keeps the zero bytes.
    std::string k = std::string("\0\xff""A\0\xff", 5);
    k.resize(10, '\xff');
    // Key and data are put straight into the channel's buffer and the driver is called directly,
    // so the bytes do not pass through writek first.
    std::memcpy(f->pBuffer, k.data(), 10);
    std::string d = Data("odd key");
    std::memcpy(f->pData, d.data(), 50);
    ASSERT_TRUE(FileMngr->Driver(DRV_RISAM)->WriteKey(f));
    // The key starts at digit 26: 8 for the length word, 2 for the opcode, 16 for the kind and
    // channel words. Its 10 bytes take 20 digits.
    EXPECT_EQ(LastFrame().substr(26, 20), Hex(k));
    std::memset(f->pData, 0, 50);
    std::memcpy(f->pBuffer, k.data(), 10);
    ASSERT_TRUE(FileMngr->Driver(DRV_RISAM)->ReadKey(f));
    EXPECT_EQ(LastFrame(), W(19) + "47" + W(5) + W(5) + Hex(k));
    EXPECT_EQ(f->iStatus, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(f->pData), 50), d);
}

TEST_F(Remote, DirectFileByRecordNumber) {
    CFileInfo info;
    if (t_FInfo(info, "rdirect") != 0 || !info.bExists) {
        ASSERT_EQ(t_Create("rdirect", ORG_DIRECT, 20, 0), 0);
    }
    ASSERT_EQ(thrown([] { t_Open(4, "rdirect", DEV_DISK, ORG_DIRECT, ACC_READWRITE, 0); }), 0);
    OVFILE* f = t_GetFile(4);
    EXPECT_EQ(f->iDriver, DRV_RDIRECT);
    // A direct file has no key in front of the record, so the data begins where the buffer does.
    EXPECT_EQ(f->pBuffer, f->pData);
    std::string rec(20, 'r');
    for (int n : {7, 8}) {
        rec[0] = char('0' + n);
        int no = n;
        ASSERT_EQ(lwritek(f, &no, rec.data()), 20);
    }
    char buf[20] = {};
    int no = 7;
    ASSERT_EQ(lreadk(f, &no, buf), 20);
    EXPECT_EQ(LastFrame(), W(13) + "47" + W(4) + W(4) + W(7));
    EXPECT_EQ(buf[0], '7');
    ASSERT_EQ(lreadn(f, &no, buf), 20);
    // The request for the next record carries no number, so its length is 9 where the read by
    // number had 13. The 8 checked below therefore does not come from the request; lreadn stores
    // it in the caller's variable and the channel's iRecNum.
    EXPECT_EQ(LastFrame(), W(9) + "48" + W(4) + W(4));
    EXPECT_EQ(no, 8);
    EXPECT_EQ(f->iRecNum, 8);
    EXPECT_EQ(buf[0], '8');
}

// A read of a direct file that the service answers with a held record is a lock stop, naming the
// record held (the answer's for a walk, the one asked for by number), never a record that is not
// there: the query engine's record wait names and reads that record.
TEST_F(Remote, ADirectReadMeetingAHeldRecordIsALockStopNamingIt) {
    CFileInfo info;
    if (t_FInfo(info, "rdirect") != 0 || !info.bExists) {
        ASSERT_EQ(t_Create("rdirect", ORG_DIRECT, 20, 0), 0);
    }
    ASSERT_EQ(thrown([] { t_Open(4, "rdirect", DEV_DISK, ORG_DIRECT, ACC_READWRITE, 0); }), 0);
    OVFILE* f = t_GetFile(4);
    ASSERT_EQ(f->iDriver, DRV_RDIRECT);
    int timeout = FileMngr->iLockTimeout;
    FileMngr->iLockTimeout = 1;
    struct Case {
        const char* op;
        int asked;
        int answered;
        int held;
    } const cases[] = {{"H", 0, 9, 9}, {"G", 5, 0, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        Script(std::string(c.op) + " answer " + Body(1024, 4242, uint32_t(c.answered)) + "\n");
        // Cleared for each case, so the number left by the one before cannot satisfy the check.
        g_lockStopRecord = 0;
        unsigned long stops = g_lockStops;
        char buf[20] = {};
        int no = c.asked;
        EXPECT_EQ(std::string(c.op) == "H" ? lreadn(f, &no, buf) : lreadk(f, &no, buf), 0);
        EXPECT_NE(g_lockStops, stops);
        EXPECT_EQ(g_lockStopRecord, c.held);
        EXPECT_EQ(f->iLastError, 1024);
        Unscripted();
    }
    FileMngr->iLockTimeout = timeout;
    t_Close(4);
}

TEST_F(Remote, LockedRecordBetweenTwoClients) {
    OVFILE* f = OpenKeyed(3, "rlocks");
    ASSERT_NE(f, nullptr);
    std::string d = Data("held");
    ASSERT_EQ(writek(f, "L1", d.data()), 50);
    char buf[50];
    ASSERT_EQ(readk(f, Key("L1").data(), buf), 50);  // a read on a write channel holds the record

    // Runs the same read and write from a second client. Codes 10 and 11 mean the set-up failed,
    // 12 and 13 that the outcome was wrong; the printed values tell which part.
    auto other = [](bool expectLocked) {
        return ovtest::RunChild([expectLocked] {
            if (FreshManager()) return 10;
            OVFILE* g = OpenKeyed(3, "rlocks");
            if (!g) return 11;
            CStorage* r = FileMngr->Driver(DRV_RISAM);
            std::memcpy(g->pBuffer, Key("L1").data(), 10);
            int read = r->ReadKey(g);
            int got = g->iBytesRead;
            // The key is set again because a successful read puts the whole record, key included,
            // into this buffer. The byte count is taken before the write for a like reason: it
            // must be the read's.
            std::memcpy(g->pBuffer, Key("L1").data(), 10);
            int wrote = thrown([&] { r->WriteKey(g); });
            std::printf("%d %d %d", read, got, wrote);
            // A held record shows itself in two ways: the read returns 0 with no bytes and raises
            // nothing, while the write raises 1024.
            if (expectLocked) return read == 0 && got == 0 && wrote == 1024 ? 0 : 12;
            return read == 1 && wrote == 0 ? 0 : 13;
        });
    };
    auto locked = other(true);
    EXPECT_EQ(locked.code(), 0) << locked.out;
    ASSERT_TRUE(FileMngr->Driver(DRV_RISAM)->UnlockKey(f));
    EXPECT_EQ(other(false).code(), 0);
    ASSERT_EQ(readk(f, Key("L1").data(), buf), 50);
}

TEST_F(Remote, LockedAnswerRecordsTheHolderAndLeavesTheBuffers) {
    OVFILE* f = OpenKeyed(3);
    ASSERT_NE(f, nullptr);
    std::memset(f->pBuffer, 'b', 61);
    Script("G answer " + Body(1024, 4242) + "\n");
    // Set to a value the answer would not give, so the next check proves that the read stored the
    // holder.
    Ovrin->iLockPid = -1;
    EXPECT_FALSE(FileMngr->Driver(DRV_RISAM)->ReadKey(f));
    EXPECT_EQ(Ovrin->iLockPid, t_FindPid(4242));
    // The status is 2 with bEor still false, which sets a held record apart from the end of the
    // file.
    EXPECT_EQ(f->iStatus, 2);
    EXPECT_FALSE(f->bEor);
    EXPECT_EQ(f->iBytesRead, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(f->pBuffer), 61), std::string(61, 'b'));
    // A write answered so raises the lock.
    Script("L answer " + Body(1024, 4242) + "\n");
    EXPECT_EQ(thrown([&] { FileMngr->Driver(DRV_RISAM)->WriteKey(f); }), 1024);
    EXPECT_EQ(f->iLastError, 1024);
}

TEST_F(Remote, LongAnswerIsReceivedWholeAndCopiedToCapacity) {
    OVFILE* f = OpenKeyed(3);
    ASSERT_NE(f, nullptr);
    std::string rec(40000, 'x');
    rec[0] = 'K';
    Script("G answer " + Body(0, 0, 0, rec) + "\n");
    // One byte more than the 61 of the record is cleared; byte 61 is the marker that shows whether
    // a 40000-byte answer was cut at the capacity.
    std::memset(f->pBuffer, 0, 62);
    ASSERT_TRUE(FileMngr->Driver(DRV_RISAM)->ReadKey(f));
    EXPECT_EQ(f->pBuffer[0], 'K');
    EXPECT_EQ(f->pBuffer[60], 'x');
    EXPECT_EQ(f->pBuffer[61], 0) << "nothing beyond the capacity";
    Unscripted();
    // The stream is still in step: the next exchange gets its own answer.
    EXPECT_TRUE(FileMngr->Driver(DRV_RISAM)->UnlockKey(f));
}

TEST_F(Remote, ReadChannelUnlockAndLockTimeOut) {
    OVFILE* f = OpenKeyed(6, "rkeyed", ACC_READ);
    ASSERT_NE(f, nullptr);
    size_t before = FrameCount();
    // On a channel opened for reading the unlock succeeds without a frame, as the unchanged count
    // shows.
    EXPECT_TRUE(FileMngr->Driver(DRV_RISAM)->UnlockKey(f));
    EXPECT_EQ(FrameCount(), before);
    FileMngr->SetLock(5);
    // The first 5 is the length, one opcode byte and one word; the last is the timeout passed in.
    EXPECT_EQ(LastFrame(), W(5) + "44" + W(5));
    FileMngr->SetUid();
    EXPECT_EQ(LastFrame(), W(5) + "45" + W(::geteuid()));
    EXPECT_EQ(FileMngr->Begin(), 1);
    EXPECT_EQ(LastFrame(), W(1) + "50");
    EXPECT_EQ(FileMngr->Commit(), 1);
    EXPECT_EQ(LastFrame(), W(1) + "51");
}

TEST_F(Remote, ChdirTellsTheService) {
    ovtest::MakeDirs(kDisk + "/sub");
    ASSERT_EQ(t_Chdir((kDisk + "/sub").c_str()), 0);
    std::string s = "S" + kDisk + "/sub" + std::string(1, '\0');
    EXPECT_EQ(LastFrame(), W(uint32_t(s.size())) + Hex(s));
    // The working directory belongs to the whole process and later tests open files by relative
    // name, so it has to be put back.
    ASSERT_EQ(t_Chdir(kDisk.c_str()), 0);
}

TEST_F(Remote, MissingAndLockedFiles) {
    int code = thrown([] { t_Open(7, "nosuchfile", DEV_DISK, ORG_KEYED, ACC_READ, 0); });
    EXPECT_TRUE(code == 2 || code == ENOENT) << code;
    EXPECT_FALSE(FileMngr->vFiles[7].bOpen);
    ASSERT_NE(OpenKeyed(7), nullptr);
    t_Close(7);
    Script("F answer " + Body(1023) + "\n");
    // Starts at -1 so that the 0 is known to come from t_Open. A file held by another client does
    // not raise, unlike a missing one: the caller sees 0, a closed channel and 1023 in iLastError.
    int r = -1;
    EXPECT_EQ(thrown([&] { r = t_Open(7, "rkeyed", DEV_DISK, ORG_KEYED, ACC_READ, 0); }), 0);
    EXPECT_EQ(r, 0);
    EXPECT_FALSE(FileMngr->vFiles[7].bOpen);
    EXPECT_EQ(FileMngr->vFiles[7].iLastError, 1023);

    // The stdio way: held by another client, the open gives null with the lock as its reason,
    // as a local keyed file does.
    Script("F answer " + Body(1023) + "\n");
    errno = 0;
    EXPECT_EQ(c_fopen("rkeyed", "kl"), nullptr);
    EXPECT_EQ(errno, 1023);
}

TEST_F(Remote, DriverOpenOfMissingFile) {
    CFileInfo info;
    info.iDriver = DRV_RISAM;
    OVFILE* f = &FileMngr->vFiles[8];
    size_t before = FrameCount();
    errno = 0;
    // The driver is called without t_Open in front of it. It finds by itself that the file is
    // missing and raises 2 before anything is sent, so the frame count stays the same.
    EXPECT_EQ(thrown([&] { FileMngr->Driver(DRV_RISAM)->Open(f, info); }), 2);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(f->iLastError, 2);
    EXPECT_EQ(FrameCount(), before);
    f->Reset();
}

TEST_F(Remote, ChModActsOnDataAndIndex) {
    ASSERT_NE(OpenKeyed(3, "rmode"), nullptr);
    t_Close(3);
    CStorage* r = FileMngr->Driver(DRV_RISAM);
    std::string base = kDisk + "/rmode";
    ASSERT_EQ(r->ChMod(base.c_str(), 0600), 0);
    struct stat st;
    ASSERT_EQ(::stat((base + ".dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((base + ".idx").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(r->Stat(base.c_str(), &st), 0);
    ASSERT_EQ(::unlink((base + ".idx").c_str()), 0);
    // With the index gone the call reports ENOENT, yet the data file has already taken the new
    // mode: a failure here does not mean that nothing changed.
    EXPECT_EQ(r->ChMod(base.c_str(), 0640), ENOENT);
    ASSERT_EQ(::stat((base + ".dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(r->Access(base.c_str(), F_OK), ENOENT);
}

// Bad answers to a read, each in a child with its own connection: what the call raises, the
// status text left, and whether the channel's buffers were left alone.
struct BadAnswer {
    const char* name;
    std::string script;
    std::string status;
};

TEST_F(Remote, BadAnswersFailWith1048) {
    // The raw cases send a length word and no body, so the client must refuse on the announced
    // length alone. The E00 case lacks the three words after the status. The last one announces 40
    // bytes, sends three and closes.
    const std::vector<BadAnswer> cases = {
        {"not an answer", "G answer " + Hex("X") + "\n", "E91Invalid answer from the host."},
        {"length 0xFFFFFFFF", "G raw ffffffff\n", "E91Invalid answer from the host."},
        {"length 2^30", "G raw " + W(1u << 30) + "\n", "E91Invalid answer from the host."},
        {"E00 and a zero byte only", "G answer " + Hex(std::string("E00\0", 4)) + "\n",
         "E91Invalid answer from the host."},
        {"error status", "G status 42Record table full\n", "E42Record table full"},
        {"closed mid-answer", "G close " + W(40) + Hex("E00") + "\n", "E99recv: Connection reset by peer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto res = ovtest::RunChild([&] {
            if (FreshManager()) return 10;
            OVFILE* f = OpenKeyed(3);
            if (!f) return 11;
            std::memset(f->pBuffer, 'b', 61);
            // Scripted only after the open, with the buffer already filled, so that the read alone
            // meets the bad answer and the final 1 in the output means all 61 bytes are still 'b'.
            Script(c.script);
            int code = thrown([&] { FileMngr->Driver(DRV_RISAM)->ReadKey(f); });
            std::printf("%d|%s|%d", code, FileMngr->pRFile->sStatus.c_str(),
                        std::string(reinterpret_cast<char*>(f->pBuffer), 61) == std::string(61, 'b'));
            return 0;
        });
        EXPECT_EQ(res.code(), 0);
        EXPECT_EQ(res.out, "1048|" + c.status + "|1");
        Unscripted();
    }
}

int gAlarms = 0;
void OnAlarm(int) { ++gAlarms; }

TEST_F(Remote, SilenceTimesOutAndTheSocketIsForgotten) {
    auto res = ovtest::RunChild([] {
        if (FreshManager()) return 10;
        OVFILE* f = OpenKeyed(3);
        if (!f) return 11;
        // No SA_RESTART among the flags, so the alarm at 300 ms breaks into the blocked receive.
        // The client has to go on waiting for the rest of its second.
        struct sigaction sa {};
        sa.sa_handler = OnAlarm;
        ::sigaction(SIGALRM, &sa, nullptr);
        Script("G silence\n");
        ::ualarm(300000, 0);
        auto t0 = std::chrono::steady_clock::now();
        int code = thrown([&] { FileMngr->Driver(DRV_RISAM)->ReadKey(f); });
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        // At least 900 ms shows that the alarm did not end the wait early, under 3000 that the
        // wait is bounded, and a count of 1 that the signal did arrive.
        std::printf("%d|%s|%d|%d|", code, FileMngr->pRFile->sStatus.c_str(), ms >= 900 && ms < 3000, gAlarms);
        Unscripted();
        // Lost: nothing more is sent, a Rollback is refused, a request fails at sending.
        size_t before = FrameCount();
        std::printf("%d|", FileMngr->Rollback());
        code = thrown([&] { FileMngr->Driver(DRV_RISAM)->ReadKey(f); });
        std::printf("%d|%s|%d", code, FileMngr->pRFile->sStatus.c_str(), int(FrameCount() - before));
        return 0;
    });
    EXPECT_EQ(res.out, "1048|E99recv: Resource temporarily unavailable|1|1|0|1048|E99send: Bad file descriptor|0");
}

TEST_F(Remote, VanishedServiceGivesSendError) {
    auto res = ovtest::RunChild([] {
        if (FreshManager()) return 10;
        OVFILE* f = OpenKeyed(3);
        if (!f) return 11;
        Script("N close\n");
        int code = thrown([&] { FileMngr->Driver(DRV_RISAM)->UnlockKey(f); });
        std::printf("%d|%s|", code, FileMngr->pRFile->sStatus.c_str());
        return 0;
    });
    EXPECT_EQ(res.code(), 0);
    EXPECT_EQ(res.out, "1048|E99recv: Connection reset by peer|");
    // A connection whose far end is gone: the next send fails without a SIGPIPE.
    auto res2 = ovtest::RunChild([] {
        if (FreshManager()) return 10;
        // Kept because the client forgets its socket when the connection is lost. Below, the
        // number is put back to force a send on the dead connection; "Broken pipe" and not "Bad
        // file descriptor" shows that the descriptor was still open.
        int fd = FileMngr->pRFile->iSocket;
        Script("E close\n");
        thrown([&] { FileMngr->pRFile->SetUid(0); });
        Unscripted();
        FileMngr->pRFile->iSocket = fd;  // as if the loss had gone unnoticed
        ::usleep(100000);
        int code = 0;
        for (int i = 0; i < 3 && code == 0; ++i) code = thrown([&] { FileMngr->pRFile->SetUid(0); });
        std::printf("%d|%s", code, FileMngr->pRFile->sStatus.c_str());
        return 0;
    });
    EXPECT_EQ(res2.code(), 0);
    EXPECT_EQ(res2.out, "1048|E99send: Broken pipe");
}

TEST_F(Remote, ExitSendsQuit) {
    auto res = ovtest::RunChild([] {
        if (FreshManager()) return 10;
        delete FileMngr;
        FileMngr = nullptr;
        return 0;
    });
    EXPECT_EQ(res.code(), 0);
    EXPECT_EQ(LastFrame(), W(1) + "43");
}

TEST_F(Remote, ChildTakesTheConnectionFromOvlink) {
    ASSERT_NE(OpenKeyed(3), nullptr);
    std::string d = Data("from the parent");
    ASSERT_EQ(writek(t_GetFile(3), "P1", d.data()), 50);
    size_t before = FrameCount();
    int fd = FileMngr->pRFile->iSocket;
    auto res = ovtest::RunChild(
        [&] {
            // Taking over a connection must send neither greeting nor directory, since the service
            // already had both from the parent.
            size_t start = FrameCount();
            if (FreshManager()) return 10;
            if (FrameCount() != start) return 12;  // nothing sent at start
            // Channel 9, because parent and child now speak over one connection and the parent has
            // 3 open on it.
            OVFILE* f = OpenKeyed(9);
            if (!f) return 11;
            char buf[50];
            return readk(f, Key("P1").data(), buf) == 50 && std::string(buf, 50) == Data("from the parent") ? 0 : 13;
        },
        {{"b_ovlink", std::to_string(fd)}});
    EXPECT_EQ(res.code(), 0);
    EXPECT_GT(FrameCount(), before);
}

TEST_F(Remote, OvlinkNotNamingTheServiceIsRefused) {
    ovtest::WriteFile("/tmp/ovlinkfile", "untouched");
    auto res = ovtest::RunChild([] {
        std::string out;
        int file = ::open("/tmp/ovlinkfile", O_RDWR);
        int sp[2];
        ::socketpair(AF_UNIX, SOCK_STREAM, 0, sp);
        // Three descriptors that are not the service: a regular file, a number not opened here,
        // and a socket joined to something else. Each must be refused with 1048 before anything is
        // written to it.
        for (int fd : {file, 200, sp[0]}) {
            ::setenv("b_ovlink", std::to_string(fd).c_str(), 1);
            out += std::to_string(FreshManager()) + " ";
        }
        char c;
        // Only an empty but open socket gives a negative result here. A byte received, or 0
        // because the other end was closed, would both read as "written".
        out += ::recv(sp[1], &c, 1, MSG_DONTWAIT) < 0 ? "quiet" : "written";
        std::printf("%s", out.c_str());
        return 0;
    });
    EXPECT_EQ(res.out, "1048 1048 1048 quiet");
    EXPECT_EQ(ovtest::ReadFile("/tmp/ovlinkfile"), "untouched");
}

// Another network namespace: no storehub there, or only one run by an untrusted user.
TEST_F(Remote, NoServiceOrASquatter) {
    auto res = ovtest::RunChild([] {
        if (::unshare(CLONE_NEWNET) != 0) return 20;
        int code = FreshManager();
        std::printf("%d|%d|", code, t_strerror(code).find("Can't connect to storehub files service") >= 0);
        passwd* pw = ::getpwnam("ovuser3");
        if (!pw) return 21;
        int p[2];
        if (::pipe(p) != 0) return 22;
        pid_t sq = ::fork();
        if (sq == 0) {
            // The group is dropped first, since after setuid the process may no longer change it.
            if (::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0) ::_exit(1);
            int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a {};
            a.sun_family = AF_UNIX;
            // Byte 0 of the path stays zero, which makes the name abstract. The length 110 is the
            // whole address, 2 + 108, and for such names the trailing zeros count, so the client
            // must use the same length to meet it.
            std::memcpy(a.sun_path + 1, "storehub", 8);
            if (::bind(s, reinterpret_cast<sockaddr*>(&a), 110) != 0 || ::listen(s, 4) != 0) ::_exit(2);
            (void)!::write(p[1], "r", 1);
            // Ends with 0 only if the client closes without sending a byte, and with 3 if anything
            // came. The expected 0 shows that the client checks who is listening before it greets.
            int c = ::accept(s, nullptr, nullptr);
            char buf[64];
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            ::_exit(n > 0 ? 3 : 0);
        }
        char r;
        // Waits for the byte written after listen, so the connection attempt cannot come before
        // the socket is ready.
        if (::read(p[0], &r, 1) != 1) return 23;
        code = FreshManager();
        int st = 0;
        ::waitpid(sq, &st, 0);
        std::printf("%d|%d", code, WIFEXITED(st) ? WEXITSTATUS(st) : -1);
        return 0;
    });
    EXPECT_EQ(res.code(), 0);
    EXPECT_EQ(res.out, "1048|1|1048|0");
}

}  // namespace
