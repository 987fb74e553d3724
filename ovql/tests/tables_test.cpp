// Table files of a statement and the positioned reads, on real direct and keyed files.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/session.h"
#include "core/filemngr.h"
#include "core/keyed.h"
#include "core/stdio.h"
#include "core/tagged.h"
#include "core/tests/holder.h"
#include "ovql/catalog.h"
#include "ovql/engine.h"
#include "ovql/number.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/system.h"
#include "ovql/tests/support/tablefile.h"
#include "platform/ovc/locate/locate.h"
#include "tests/support/sandbox.h"

using namespace ovqltest;

// Exit hooks reach the C library through __cxa_atexit (atexit is a stub beside every object that
// calls it); counting here the ones that name the engine's hook shows how often it registered.
namespace {
std::atomic<int> g_exit_hooks {0};
}

extern "C" int __cxa_atexit(void (*fn)(void*), void* arg, void* dso) {
    using Real = int (*)(void (*)(void*), void*, void*);
    static Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "__cxa_atexit"));
    if (fn == reinterpret_cast<void (*)(void*)>(&_atexit_)) ++g_exit_hooks;
    return real(fn, arg, dso);
}

namespace {

std::string Item16(int16_t v) {
    std::string s(1, char(ovrin::TAG_INT16));
    s.append(reinterpret_cast<char const*>(&v), 2);
    return s;
}
std::string Item32(int32_t v) {
    std::string s(1, char(ovrin::TAG_INT32));
    s.append(reinterpret_cast<char const*>(&v), 4);
    return s;
}
std::string ItemNumber(int v) {
    ovql_number n = v;
    std::string s(1, char(ovrin::TAG_DFP));
    s.append(reinterpret_cast<char const*>(&n), 8);
    return s;
}
std::string ItemDouble(double v) {
    std::string s(1, char(ovrin::TAG_IEEE));
    s.append(reinterpret_cast<char const*>(&v), 8);
    return s;
}
std::string ItemText(std::string const& t) { return std::string(1, char(ovrin::TAG_STRING)) + char(t.size()) + t; }

// A statement over one table with up to one index, the catalogue entries owned here.
struct Statement {
    Handle h;
    PhysTable ptable {};
    PhysIndex pindex {};
    OVQL_QUERY* q;
    Table* t;
    std::string file, ifile;

    Statement(std::string const& data, char const* index = nullptr, uint64_t keylen = 0) : file(data) {
        q = NewQuery(h.get(), QUERY_SELECT);
        ptable.file = file.data();
        ptable.keylen = keylen;
        t = q->tables.Add();
        t->name = strdup("tab");
        t->ptable = &ptable;
        if (index) {
            ifile = index;
            pindex.file = ifile.data();
            t->index_capacity = 1;
            t->index_count = 1;
            t->indexes = static_cast<TableIndex*>(std::calloc(1, sizeof(TableIndex)));
            t->indexes[0].name = strdup("ix");
            t->indexes[0].index = &pindex;
            t->by_index = 1;
        }
    }
    ~Statement() { _ovql_CloseDatabase(q); }
    std::string Key() const { return t->file->key; }
    std::string Rec() const { return t->file->record; }
};

class TableFiles : public ::testing::Test {
protected:
    // A test that sent itself SIGTERM has ended what it asked to end; the next one starts afresh.
    void TearDown() override { _ovql_ForgetTermination(); }
    void SetUp() override {
        ASSERT_TRUE(MakeDirect("dtab", 4, 3));
        ASSERT_TRUE(MakeKeyed("ktab", 6, 8, {"aaa", "ccc", "eee"}));
    }
};

TEST_F(TableFiles, LocateReportsOrganisationAndLengths) {
    ::mkdir("fold", 0755);
    OvLocation w {};
    int16_t status = -1;
    EXPECT_EQ(_locate("", &w, &status), nullptr);
    EXPECT_EQ(_locate("nosuch", &w, &status), nullptr);
    EXPECT_EQ(status, 2);
    ASSERT_NE(_locate("dtab", &w, &status), nullptr);
    EXPECT_EQ(w.org, 8);
    EXPECT_EQ(w.reclen, 4);
    ASSERT_NE(_locate("ktab", &w, &status), nullptr);
    EXPECT_EQ(w.org, 2);
    EXPECT_EQ(w.reclen, 8);
    EXPECT_EQ(w.keylen, 6);
    ASSERT_NE(_locate("fold", &w, &status), nullptr);
    EXPECT_EQ(w.org, 64);
}

TEST_F(TableFiles, OpeningGivesModesAndLengthsAndClosingTwiceDoesNothing) {
    int before = OpenDescriptors();
    {
        Statement s("dtab", "ktab", 20);
        ASSERT_TRUE(_ovql_OpenDatabase(s.q));
        EXPECT_EQ(pQuery, s.q);
        EXPECT_EQ(s.ptable.org, 'd');
        EXPECT_EQ(s.pindex.org, 'i');
        EXPECT_EQ(s.t->file->keylen, 11u);
        EXPECT_EQ(s.t->file->keyroom, 20u);  // the catalogue's DECIMAL(20) key fits
        EXPECT_EQ(s.t->file->reclen, 4u);
        EXPECT_EQ(s.t->file->access, 1);
        EXPECT_EQ(s.t->indexes[0].file->keylen, 6u);
        EXPECT_EQ(ovrin::FileMngr->iLockTimeout, 10);
        EXPECT_GT(OpenDescriptors(), before);
        _ovql_CloseDatabase(s.q);
        _ovql_CloseDatabase(s.q);
        EXPECT_EQ(s.t->file, nullptr);
        EXPECT_EQ(pQuery, nullptr);
        EXPECT_EQ(OpenDescriptors(), before);
    }
    Statement w("dtab", "ktab");
    w.t->write = 1;
    ASSERT_TRUE(_ovql_OpenDatabase(w.q));
    EXPECT_EQ(w.t->file->access, 3);
    EXPECT_EQ(w.t->indexes[0].file->access, 3);
}

TEST_F(TableFiles, OpeningFailuresLeaveNothingOpen) {
    ovtest::WriteFile(kDisk + "plain.txt", "text\n");
    struct Case {
        char const* data;
        char const* index;
        char const* message;
    } cases[] = {
        {"nosuch", nullptr, "file nosuch not found"},
        {"dtab", "noindex", "file noindex not found"},
        {"plain.txt", nullptr, "unsupported file organization for plain.txt"},
    };
    int before = OpenDescriptors();
    for (Case const& c : cases) {
        SCOPED_TRACE(c.data);
        Statement s(c.data, c.index);
        EXPECT_FALSE(_ovql_OpenDatabase(s.q));
        EXPECT_EQ(ovql_errno(s.h.get()), 1011u);
        EXPECT_EQ(Head(ovql_error(s.h.get())), c.message);
        EXPECT_EQ(s.t->file, nullptr);
        EXPECT_EQ(pQuery, nullptr);
        EXPECT_EQ(OpenDescriptors(), before);
    }
    EXPECT_FALSE(_ovql_OpenDatabase(nullptr));
}

// A statement of more files than its probes keep on the stack: each file opens with its own
// lengths, and closing leaves nothing open, statement after statement (the later ones open from
// probes kept from the first).
TEST_F(TableFiles, AStatementOfManyFilesOpensEachWithItsLengths) {
    ASSERT_TRUE(MakeKeyed("k2", 4, 5, {"bb"}));
    ASSERT_TRUE(MakeKeyed("k3", 7, 9, {"ddd"}));
    struct Pair {
        char const* data;
        char const* index;
        uint64_t keylen, reclen;    // of the data file
        uint64_t ikeylen, ireclen;  // of the index file
    } const pairs[] = {
        {"dtab", "ktab", 11, 4, 6, 8},
        {"ktab", "k2", 6, 8, 4, 5},
        {"k2", "k3", 4, 5, 7, 9},
    };
    constexpr size_t n = sizeof pairs / sizeof pairs[0];
    Handle h;
    PhysTable ptables[n] {};
    PhysIndex pindexes[n] {};
    std::vector<std::string> names;
    for (Pair const& p : pairs) names.insert(names.end(), {p.data, p.index});
    OVQL_QUERY* q = NewQuery(h.get(), QUERY_SELECT);
    for (size_t i = 0; i < n; ++i) {
        ptables[i].file = names[2 * i].data();
        pindexes[i].file = names[2 * i + 1].data();
        Table* t = q->tables.Add();
        t->name = strdup(("t" + std::to_string(i)).c_str());
        t->ptable = &ptables[i];
        t->index_capacity = 1;
        t->index_count = 1;
        t->indexes = static_cast<TableIndex*>(std::calloc(1, sizeof(TableIndex)));
        t->indexes[0].name = strdup("ix");
        t->indexes[0].index = &pindexes[i];
    }
    int before = OpenDescriptors();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(_ovql_OpenDatabase(q)) << ovql_error(h.get());
        for (size_t i = 0; i < n; ++i) {
            SCOPED_TRACE(pairs[i].data);
            Table& t = q->tables[uint32_t(i)];
            ASSERT_NE(t.file, nullptr);
            ASSERT_NE(t.indexes[0].file, nullptr);
            EXPECT_NE(t.file->channel, nullptr);
            EXPECT_NE(t.indexes[0].file->channel, nullptr);
            EXPECT_EQ(t.file->keylen, pairs[i].keylen);
            EXPECT_EQ(t.file->reclen, pairs[i].reclen);
            EXPECT_EQ(t.indexes[0].file->keylen, pairs[i].ikeylen);
            EXPECT_EQ(t.indexes[0].file->reclen, pairs[i].ireclen);
        }
        _ovql_CloseDatabase(q);
        EXPECT_EQ(OpenDescriptors(), before);
    }
}

TEST_F(TableFiles, DirectReadsByKeyAndInOrder) {
    Statement s("dtab");
    ASSERT_TRUE(_ovql_OpenDatabase(s.q));
    EXPECT_EQ(_ovql_Read(s.t, "2"), 4u);
    EXPECT_EQ(s.Rec(), "r2");
    EXPECT_EQ(_ovql_Read(s.t, "12"), 0u);
    EXPECT_EQ(s.t->file->recnum, 12);
    EXPECT_EQ(s.Rec(), "");
    _ovql_Read(s.t, "abc");
    EXPECT_EQ(s.t->file->recnum, 0);
    // Past a record number's range: no record, the key buffer is not overrun.
    EXPECT_EQ(_ovql_Read(s.t, "99999999999999999999"), 0u);

    char key[kOvqlKeyText];
    std::vector<std::string> keys;
    _ovql_ReadTop(s.t);
    EXPECT_EQ(s.Rec(), "");
    while (_ovql_ReadNext(s.t, key)) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> {"1", "2", "3"}));
    EXPECT_STREQ(key, "");
    _ovql_ReadEnd(s.t);
    EXPECT_EQ(_ovql_ReadPrev(s.t, key), 4u);
    EXPECT_STREQ(key, "3");
}

TEST_F(TableFiles, TopAndEndForShortAndLongRecords) {
    for (int reclen : {4, 1000}) {
        SCOPED_TRACE(reclen);
        std::string name = "len" + std::to_string(reclen);
        ASSERT_TRUE(MakeDirect(name.c_str(), reclen, 5));
        std::string kname = "klen" + std::to_string(reclen);
        ASSERT_TRUE(MakeKeyed(kname.c_str(), 4, reclen, {"b", "a", "c"}));
        for (bool direct : {true, false}) {
            Statement s(direct ? name : kname);
            ASSERT_TRUE(_ovql_OpenDatabase(s.q));
            char key[kOvqlKeyText];
            _ovql_ReadTop(s.t);
            EXPECT_EQ(_ovql_ReadNext(s.t, key), uint64_t(reclen));
            EXPECT_STREQ(key, direct ? "1" : "a");
            _ovql_ReadEnd(s.t);
            EXPECT_EQ(_ovql_ReadPrev(s.t, key), uint64_t(reclen));
            EXPECT_STREQ(key, direct ? "5" : "c");
            EXPECT_EQ(s.Rec(), direct ? "r5" : "vc");
        }
    }
}

TEST_F(TableFiles, KeyedReadsAndAMissingKeyPositions) {
    Statement s("ktab");
    ASSERT_TRUE(_ovql_OpenDatabase(s.q));
    EXPECT_EQ(_ovql_Read(s.t, "ccc"), 8u);
    EXPECT_EQ(s.Rec(), "vccc");
    char key[kOvqlKeyText];
    EXPECT_EQ(_ovql_Read(s.t, "bbb"), 0u);
    EXPECT_EQ(s.Rec(), "");
    EXPECT_EQ(_ovql_ReadNext(s.t, key), 8u);
    EXPECT_STREQ(key, "ccc");
    EXPECT_EQ(_ovql_ReadNext(s.t, key), 8u);
    EXPECT_STREQ(key, "eee");
    EXPECT_EQ(_ovql_ReadNext(s.t, key), 0u);
    EXPECT_STREQ(key, "");
}

TEST_F(TableFiles, ThroughAnIndexTheTableKeyComesBack) {
    ASSERT_TRUE(MakeIndex("dix", 8, 16,
                          {{"k1", Item16(3)}, {"k2", Item32(1)}, {"k3", ItemNumber(2)}, {"k4", ItemDouble(3.7)},
                           {"k5", Item32(9)}, {"k6", Item16(2)}}));
    Statement s("dtab", "dix");
    ASSERT_TRUE(_ovql_OpenDatabase(s.q));
    EXPECT_EQ(_ovql_Read(s.t, "k3"), 4u);
    EXPECT_EQ(s.Rec(), "r2");
    char key[kOvqlKeyText];
    std::vector<std::string> got;
    _ovql_ReadTop(s.t);
    while (_ovql_ReadNext(s.t, key)) got.push_back(std::to_string(std::atoi(key)) + ":" + s.Rec());
    // k5 names record 9, which is missing (deleted since, as a reader beside a writer finds it):
    // the scan passes over it.
    EXPECT_EQ(got, (std::vector<std::string> {"3:r3", "1:r1", "2:r2", "3:r3", "2:r2"}));
    EXPECT_STREQ(key, "");

    // The writers keep a text key blank-padded to the key length.
    ASSERT_TRUE(MakeKeyed("kpad", 6, 8, {"aaa   ", "ccc   "}));
    ASSERT_TRUE(MakeIndex("kix", 8, 16, {{"x", ItemText("ccc")}}));
    Statement k("kpad", "kix");
    ASSERT_TRUE(_ovql_OpenDatabase(k.q));
    EXPECT_EQ(_ovql_Read(k.t, "x"), 8u);
    EXPECT_EQ(k.Key(), "ccc   ");
    EXPECT_EQ(k.Rec(), "vccc   ");
}

TEST_F(TableFiles, DamagedIndexItemsGiveNoRecord) {
    std::string huge(1, char(ovrin::TAG_LSTRING));
    int32_t len = 0x7FFFFFFF;
    huge.append(reinterpret_cast<char const*>(&len), 4);
    std::string unknown(1, char(7));
    std::string cut(1, char(ovrin::TAG_STRING));
    cut += char(200);
    ASSERT_TRUE(MakeIndex("bad", 4, 6, {{"a", huge}, {"b", unknown}, {"c", cut}, {"d", ""}}));
    Statement s("ktab", "bad");
    ASSERT_TRUE(_ovql_OpenDatabase(s.q));
    for (char const* k : {"a", "b", "c", "d"}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(_ovql_Read(s.t, k), 0u);
        EXPECT_EQ(s.Rec(), "");
    }
}

TEST_F(TableFiles, StatementsNestAndTheHandlerStaysWithTheOuter) {
    struct sigaction mine {};
    mine.sa_handler = [](int) {};
    struct sigaction old {};
    sigaction(SIGTERM, &mine, &old);
    Statement outer("dtab");
    ASSERT_TRUE(_ovql_OpenDatabase(outer.q));
    struct sigaction during {};
    sigaction(SIGTERM, nullptr, &during);
    EXPECT_EQ(during.sa_handler, _ovql_close_database);
    {
        Statement inner("ktab");
        ASSERT_TRUE(_ovql_OpenDatabase(inner.q));
        EXPECT_EQ(pQuery, inner.q);
        _ovql_CloseDatabase(inner.q);
    }
    EXPECT_EQ(pQuery, outer.q);
    sigaction(SIGTERM, nullptr, &during);
    EXPECT_EQ(during.sa_handler, _ovql_close_database);
    EXPECT_NE(outer.t->file, nullptr);
    _ovql_CloseDatabase(outer.q);
    sigaction(SIGTERM, nullptr, &during);
    EXPECT_EQ(during.sa_handler, mine.sa_handler);  // the caller's handler, not SIG_DFL
    sigaction(SIGTERM, &old, nullptr);
}

TEST_F(TableFiles, SigtermIsNotedAndTheStatementEndsItself) {
    Statement s("dtab");
    ASSERT_TRUE(_ovql_OpenDatabase(s.q));
    ASSERT_EQ(::raise(SIGTERM), 0);  // lives: the handler only notes it
    EXPECT_TRUE(_ovql_Terminating());
    EXPECT_TRUE(_ovql_Interrupted(s.h.get()));
    EXPECT_EQ(ovql_errno(s.h.get()), 1011u);
    EXPECT_EQ(Head(ovql_error(s.h.get())), "Interrupted system call");
    struct sigaction now {};
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);  // a second SIGTERM ends the process
    _ovql_CloseDatabase(s.q);
    EXPECT_EQ(pQuery, nullptr);
    // The note outlives the statement: the program was asked to end, so no statement runs after
    // it, and nothing takes the signal from the default action again.
    EXPECT_TRUE(_ovql_Terminating());
    EXPECT_EQ(_ovql_TerminatingSignal(), SIGTERM);
    Handle other;
    EXPECT_EQ(ovql_query(other.get(), "SELECT 1;"), 1011);
    EXPECT_EQ(Head(ovql_error(other.get())), "Interrupted system call");
    Statement next("dtab");
    ASSERT_TRUE(_ovql_OpenDatabase(next.q));
    EXPECT_TRUE(_ovql_Terminating());
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    _ovql_CloseDatabase(next.q);
}

TEST_F(TableFiles, ASecondSigtermEndsTheProcess) {
    EXPECT_EXIT(
        {
            Statement s("dtab");
            if (!_ovql_OpenDatabase(s.q)) ::_exit(3);
            ::raise(SIGTERM);
            if (!_ovql_Terminating()) ::_exit(4);
            ::raise(SIGTERM);
            ::_exit(5);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

// Another process with a session slot of its own, holding direct record 2 of dtab for holdMs
// (0: until released). The session table is made first, as the start-up programs would.
std::unique_ptr<Holder> HoldRecord(int holdMs) {
    if (!ovrin::t_PidInit()) return nullptr;
    return std::make_unique<Holder>(
        [] {
            ::setsid();
            if (ovrin::t_SetHighPid("ovuser1", "holder") <= 0) ::_exit(2);
            ovrin::OVFILE* f = ovrin::c_fopen("dtab", "d+");
            char rec[8];
            int n = 2;
            if (!f || ovrin::lreadk(f, &n, rec) <= 0) ::_exit(3);
        },
        holdMs);
}

double CpuSeconds() {
    rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::vector<std::string> Lines(std::string const& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

TEST_F(TableFiles, AHeldRecordIsToldOnceAndReadOnceFree) {
    auto holder = HoldRecord(2600);
    ASSERT_TRUE(holder && holder->Ready());
    int slot = ovrin::t_FindPid(holder->Pid());
    ASSERT_GT(slot, 0);
    Statement s("dtab");
    s.t->write = 1;
    ASSERT_TRUE(_ovql_OpenDatabase(s.q));
    _ovql_Setlockdelay(60);  // the holder lets go well within the lock time-out
    double cpu = CpuSeconds();
    auto start = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStdout();
    uint64_t n = _ovql_Read(s.t, "2");
    std::string out = ::testing::internal::GetCapturedStdout();
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu = CpuSeconds() - cpu;
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(s.Rec(), "r2");
    // Said once while the same holder keeps it, however many attempts the wait makes.
    std::vector<std::string> lines = Lines(out);
    EXPECT_EQ(lines.size(), 1u) << out;
    for (std::string const& l : lines)
        EXPECT_EQ(l, "record |2| from table or index tab locked by pid " + std::to_string(slot));
    EXPECT_GT(wall, 2.0);
    EXPECT_LT(cpu, 0.25 * wall) << "the wait spins";
}

TEST_F(TableFiles, ALockWaitAcrossAnIndexNamesTheTableAndItsKey) {
    ASSERT_TRUE(MakeIndex("dix", 8, 16, {{"k2", Item32(2)}}));
    auto holder = HoldRecord(1800);
    ASSERT_TRUE(holder && holder->Ready());
    int slot = ovrin::t_FindPid(holder->Pid());
    Statement s("dtab", "dix");
    s.t->write = 1;
    ASSERT_TRUE(_ovql_OpenDatabase(s.q));
    _ovql_Setlockdelay(60);
    ::testing::internal::CaptureStdout();
    uint64_t n = _ovql_Read(s.t, "k2");
    std::vector<std::string> lines = Lines(::testing::internal::GetCapturedStdout());
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(s.Rec(), "r2");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "record |2| from table or index tab locked by pid " + std::to_string(slot));
}

TEST_F(TableFiles, SigtermDuringALockWaitEndsTheStatement) {
    auto holder = HoldRecord(0);
    ASSERT_TRUE(holder && holder->Ready());
    int before = OpenDescriptors();
    {
        Statement s("dtab");
        s.t->write = 1;
        ASSERT_TRUE(_ovql_OpenDatabase(s.q));
        // The SIGTERM, not the lock time-out, ends the wait.
        _ovql_Setlockdelay(60);
        pthread_t reader = ::pthread_self();
        std::thread term([reader] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            ::pthread_kill(reader, SIGTERM);
        });
        ::testing::internal::CaptureStdout();
        uint64_t n = _ovql_Read(s.t, "2");
        std::string out = ::testing::internal::GetCapturedStdout();
        term.join();
        EXPECT_EQ(n, 0u);
        EXPECT_FALSE(Lines(out).empty());
        EXPECT_TRUE(_ovql_Interrupted(s.h.get()));
        EXPECT_EQ(ovql_errno(s.h.get()), 1011u);
        EXPECT_EQ(Head(ovql_error(s.h.get())), "Interrupted system call");
        _ovql_CloseDatabase(s.q);
        EXPECT_EQ(pQuery, nullptr);
        EXPECT_EQ(OpenDescriptors(), before);
    }
    holder->Release();
    // The process lives on, and a second SIGTERM, with no statement open, ends it.
    EXPECT_EXIT(::raise(SIGTERM), ::testing::KilledBySignal(SIGTERM), "");
}

TEST_F(TableFiles, AnIndexFileTheUserMayNotReadIsRefused) {
    ASSERT_TRUE(MakeIndex("dix", 8, 16, {{"k2", Item32(2)}}));
    for (char const* name : {"dix", "dix.dat", "dix.idx"}) ::chmod(name, 0);
    for (std::string const& dir : {std::string("/home/ovuser1"), std::string("/home/ovuser1/disks"), kDisk})
        ASSERT_EQ(::chmod(dir.c_str(), 0777), 0) << dir;
    auto r = ovtest::RunChild([] {
        if (::setuid(1001) != 0) return 9;
        int before = OpenDescriptors();
        Statement s("dtab", "dix");
        if (_ovql_OpenDatabase(s.q)) return 1;
        if (ovql_errno(s.h.get()) != 1011) return 2;
        if (Head(ovql_error(s.h.get())) != "file " + kDisk + "dix (owner root, group root, mode 0000): Permission denied")
            return std::printf("%s\n", ovql_error(s.h.get())), 3;
        if (s.t->file || pQuery) return 4;
        return OpenDescriptors() == before ? 0 : 5;
    });
    EXPECT_EQ(r.code(), 0) << r.out;
}

TEST_F(TableFiles, ManyStatementsLeaveOneExitHook) {
    for (int i = 0; i < 1000; ++i) {
        Statement s("dtab");
        ASSERT_TRUE(_ovql_OpenDatabase(s.q));
        _ovql_CloseDatabase(s.q);
    }
    EXPECT_EQ(g_exit_hooks.load(), 1);
}

}  // namespace

namespace {

// The key of every record a statement over name reads from the top.
std::vector<std::string> Keys(char const* name) {
    std::vector<std::string> keys;
    Statement s(name);
    if (!_ovql_OpenDatabase(s.q)) return {"error " + Head(ovql_error(s.h.get()))};
    char key[kOvqlKeyText];
    _ovql_ReadTop(s.t);
    while (_ovql_ReadNext(s.t, key) != 0) keys.push_back(key);
    return keys;
}

// Written in place (the same inode): the directory does not change.
void CopyInPlace(std::string const& from, std::string const& to) { ovtest::WriteFile(to, ovtest::ReadFile(from)); }

// Statements one after another take what the last one's probe found while the table's directory
// is unchanged: whatever happens to the table in between is still seen.
TEST_F(TableFiles, LaterStatementsSeeWhatHappenedToTheirTables) {
    ASSERT_TRUE(MakeKeyed("ktab4", 4, 8, {"x1", "x2"}));
    ::usleep(250000);  // older than a clock tick: the probes are kept from here on
    std::vector<std::string> const first {"aaa", "ccc", "eee"};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Keys("ktab"), first);

    // Another process's write.
    auto r = ovtest::RunChild([] {
        ovrin::OVFILE* f = ovrin::c_fopen("ktab", "i+");
        char rec[8] = "vbbb";
        return f && ovrin::writek(f, "bbb", rec) >= 0 && ovrin::fclose(f) == 0 ? 0 : 1;
    });
    ASSERT_EQ(r.code(), 0) << r.out;
    EXPECT_EQ(Keys("ktab"), (std::vector<std::string> {"aaa", "bbb", "ccc", "eee"}));

    // The files rewritten in place as another table (the directory does not change).
    CopyInPlace(kDisk + "ktab4.idx", kDisk + "ktab.idx");
    CopyInPlace(kDisk + "ktab4.dat", kDisk + "ktab.dat");
    {
        Statement s("ktab");
        ASSERT_TRUE(_ovql_OpenDatabase(s.q));
        EXPECT_EQ(s.t->file->keylen, 4u);
    }
    EXPECT_EQ(Keys("ktab"), (std::vector<std::string> {"x1", "x2"}));

    // Dropped, then made again.
    ASSERT_EQ(::unlink((kDisk + "ktab.idx").c_str()), 0);
    ASSERT_EQ(::unlink((kDisk + "ktab.dat").c_str()), 0);
    int before = OpenDescriptors();
    EXPECT_EQ(Keys("ktab"), (std::vector<std::string> {"error file ktab not found"}));
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(pQuery, nullptr);
    ASSERT_TRUE(MakeKeyed("ktab", 3, 8, {"zz"}));
    EXPECT_EQ(Keys("ktab"), (std::vector<std::string> {"zz"}));
}

}  // namespace

namespace {

// Each op of a script: N next, P previous, T top, E end, R read "k0100", O runs on, F runs off.
// What every read gave, as "n key record".
std::vector<std::string> Script(Statement& s, std::string const& ops, bool runs) {
    std::vector<std::string> out;
    char key[kOvqlKeyText];
    for (char op : ops) {
        uint64_t n = 0;
        key[0] = '\0';
        switch (op) {
        case 'N': n = _ovql_ReadNext(s.t, key); break;
        case 'P': n = _ovql_ReadPrev(s.t, key); break;
        case 'T': _ovql_ReadTop(s.t); continue;
        case 'E': _ovql_ReadEnd(s.t); continue;
        case 'R': n = _ovql_Read(s.t, "k0100"); break;
        case 'O': _ovql_ReadInRuns(s.t, runs); continue;
        case 'F': _ovql_ReadInRuns(s.t, false); continue;
        }
        out.push_back(std::to_string(n) + " " + key + " " + s.Key() + " " + s.Rec());
    }
    return out;
}

}  // namespace

// A table read in runs answers every step as one read step by step, whatever comes between:
// a turn, a read by key, a new start, the end of the runs part way through one.
TEST_F(TableFiles, StepsInRunsAnswerAsStepsDo) {
    std::vector<std::string> keys;
    for (int i = 0; i < 600; ++i) {
        char k[8];
        std::snprintf(k, sizeof k, "k%04d", i);
        keys.push_back(k);
    }
    ASSERT_TRUE(MakeKeyed("krun", 6, 8, keys));
    std::string all(601, 'N');
    std::vector<std::string> const scripts = {
        "OTNNNNNNNNNNFNN", "OTNNNNNPPN", "OE" + std::string(40, 'P') + "FPN", "OTNNNRNNFN",
        "OT" + all,        "OT" + std::string(35, 'N') + "TNN",             "OTNFONNNFN",
        "OE" + std::string(601, 'P'),
    };
    for (std::string const& script : scripts) {
        Statement plain("krun"), runs("krun");
        ASSERT_TRUE(_ovql_OpenDatabase(plain.q));
        ASSERT_TRUE(_ovql_OpenDatabase(runs.q));
        std::vector<std::string> want = Script(plain, script, false);
        EXPECT_EQ(Script(runs, script, true), want) << script;
        EXPECT_EQ(want.back().substr(0, 2), script.size() > 600 ? "0 " : "8 ") << script;
    }
}
