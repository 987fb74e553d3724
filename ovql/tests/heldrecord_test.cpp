// Statements that meet a record another process holds: by key, and in a scan, on direct and
// keyed tables, with a holder that has a session slot and one that has none. The statement waits
// for the record and then reads it, or ends with the lock error once the lock time-out passes, or
// with the interruption when a SIGTERM comes while it waits; a held record is never taken for a
// missing one, nor the end of a table for the place where a scan met it.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/session.h"
#include "core/channel.h"
#include "core/keyed.h"
#include "core/stdio.h"
#include "ovql/catalog.h"
#include "ovql/engine.h"
#include "ovql/tests/support/database.h"
#include "ovql/tests/support/engine.h"
#include "tests/support/sandbox.h"

using namespace ovqltest;

namespace {

using Rows = std::vector<std::string>;

// Another process holding the n-th record (in the file's order) of a table's data file, until
// it is released or the test is gone. With a slot, it takes a session slot of its own first.
class HeldBy {
public:
    ~HeldBy() { Release(); }
    ::testing::AssertionResult Hold(PhysTable const* pt, int n, bool slot) {
        if (slot && !ovrin::t_PidInit()) return ::testing::AssertionFailure() << "no session table";
        int ready[2], done[2];
        if (::pipe(ready) != 0 || ::pipe(done) != 0) return ::testing::AssertionFailure() << "no pipe";
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(done[1]);
            char got = 'y';
            if (slot) {
                ::setsid();
                if (ovrin::t_SetHighPid("ovuser1", "holder") <= 0) got = 's';
            }
            bool direct = pt->org == 'd';
            ovrin::OVFILE* c = ovrin::c_fopen(pt->file, direct ? "d+" : "i+");
            if (!c) got = 'o';
            std::vector<char> key(c ? size_t(c->iKeyLen) + 1 : 1), record(c ? size_t(c->iRecLen) + 1 : 1);
            // Each read takes its record's lock and lets the one before go.
            for (int i = 0; got == 'y' && i < n; ++i) {
                int recnum = 0;
                if ((direct ? ovrin::lreadn(c, &recnum, record.data()) : ovrin::readn(c, key.data(), record.data())) <= 0)
                    got = 'r';
            }
            if (::write(ready[1], &got, 1) != 1) ::_exit(91);
            while (::read(done[0], &got, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(done[0]);
        done_ = done[1];
        char got = 0;
        bool read = ::read(ready[0], &got, 1) == 1;
        ::close(ready[0]);
        if (pid_ < 0 || !read || got != 'y') return ::testing::AssertionFailure() << "nothing held: " << got;
        return ::testing::AssertionSuccess();
    }
    pid_t Pid() const { return pid_; }
    // Told by a byte, not by the pipe's end alone: processes started meanwhile share that end.
    void Release() {
        char go = 'g';
        if (done_ >= 0 && ::write(done_, &go, 1) != 1) {
        }
        if (done_ >= 0) ::close(done_);
        done_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int done_ = -1;
};

// A statement run by a process of its own, its standard output (the lock lines) in a file.
class Waiter {
public:
    explicit Waiter(std::string const& db, std::string const& text) {
        ::unlink(kOut);
        ::unlink(kResult);
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ != 0) return;
        if (!std::freopen(kOut, "w", stdout)) ::_exit(90);
        OVQL w{};
        ovql_init(&w);
        std::string said;
        if (ovql_select_db(&w, db.c_str()) != 0) {
            said = "select_db " + Head(w.message);
        } else {
            int code = ovql_query(&w, text.c_str());
            said = std::to_string(code) + (code ? " " + Head(w.message) : std::string());
        }
        ovql_close(&w);
        ovtest::WriteFile(kResult, said + "\n", 0600);
        ::_exit(0);
    }
    ~Waiter() { Result(); }
    pid_t Pid() const { return pid_; }
    // Whether the statement has said that it waits, asked for up to two minutes.
    bool Waiting() {
        for (int i = 0; i < 120000 / 20; ++i) {
            if (Lines().find(" locked by ") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    std::string Lines() const { return ovtest::Exists(kOut) ? ovtest::ReadFile(kOut) : std::string(); }
    // The statement's code and message head once it has ended.
    std::string Result() {
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "ended with status " + std::to_string(status);
        }
        return ovtest::Exists(kResult) ? ovtest::ReadFile(kResult) : std::string("no result");
    }

private:
    static constexpr char const* kOut = "/tmp/waiter.out";
    static constexpr char const* kResult = "/tmp/waiter.result";
    pid_t pid_ = -1;
};

std::string FirstLine(std::string const& text) { return text.substr(0, text.find('\n')); }

// The rows of a SELECT with the blanks of the column formats taken out.
Rows Select(OVQL* h, char const* text) {
    Rows rows = SelectRows(h, text);
    for (std::string& r : rows) std::erase(r, ' ');
    return rows;
}

class HeldRecord : public DatabaseTest {
protected:
    HeldRecord() : DatabaseTest("held") {}
    void SetUp() override {
        DatabaseTest::SetUp();
        if (HasFatalFailure()) return;
        // mv is a direct table (its key a record number), kv a keyed one.
        ASSERT_EQ(Q("CREATE TABLE mv (id INT NOT NULL, code CHAR(8) NOT NULL, PRIMARY KEY (id));"), 0) << message_;
        ASSERT_EQ(Q("CREATE TABLE kv (a INT NOT NULL, b INT NOT NULL, code CHAR(8) NOT NULL, PRIMARY KEY (a, b));"), 0)
            << message_;
        ASSERT_EQ(Q("INSERT INTO mv VALUES (1, 'a'), (2, 'b'), (3, 'c');"), 0) << message_;
        ASSERT_EQ(Q("INSERT INTO kv VALUES (1, 1, 'a'), (2, 1, 'b'), (3, 1, 'c');"), 0) << message_;
    }
    PhysTable* Table(char const* name) { return _ovql_FindPhysTable(h.get(), name); }
    std::string Holder(HeldBy const& held, bool slot) {
        return slot ? "pid " + std::to_string(ovrin::t_FindPid(held.Pid())) : std::string("another process");
    }
};

// Record 2 of the direct table is held; the statement waits for it, naming it and its holder,
// and once the holder lets go it reads it and goes on: by key, and in a scan that goes on after
// the held row to the rows behind it.
TEST_F(HeldRecord, ADirectRecordIsWaitedForAndThenWritten) {
    PhysTable* pt = Table("mv");
    ASSERT_NE(pt, nullptr);
    ASSERT_EQ(pt->org, 'd');
    struct Case {
        char const* text;
        bool slot;
        Rows after;
    } const cases[] = {
        {"UPDATE mv SET code = 'u' WHERE id = 2;", false, {"1|a", "2|u", "3|c"}},
        {"UPDATE mv SET code = 'u' WHERE id = 2;", true, {"1|a", "2|u", "3|c"}},
        {"DELETE FROM mv WHERE id = 2;", false, {"1|a", "3|c"}},
        {"DELETE FROM mv WHERE id = 2;", true, {"1|a", "3|c"}},
        {"UPDATE mv SET code = 'u' WHERE code <> 'zz';", false, {"1|u", "2|u", "3|u"}},
        {"UPDATE mv SET code = 'u' WHERE code <> 'zz';", true, {"1|u", "2|u", "3|u"}},
        {"DELETE FROM mv WHERE code <> 'zz';", false, {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.slot ? " (holder with a slot)" : " (holder without a slot)"));
        ASSERT_EQ(Q("DELETE FROM mv;"), 0) << message_;
        ASSERT_EQ(Q("INSERT INTO mv VALUES (1, 'a'), (2, 'b'), (3, 'c');"), 0) << message_;
        HeldBy held;
        ASSERT_TRUE(held.Hold(pt, 2, c.slot));
        std::string holder = Holder(held, c.slot);
        Waiter waiter(name_, c.text);
        EXPECT_TRUE(waiter.Waiting()) << waiter.Result();
        held.Release();
        EXPECT_EQ(waiter.Result(), "0\n");
        EXPECT_EQ(FirstLine(waiter.Lines()), "record |2| from table or index mv locked by " + holder);
        EXPECT_EQ(Select(h.get(), "SELECT id, code FROM mv;"), c.after);
    }
}

// A keyed table's record held past the lock time-out: the statement ends with the lock error,
// naming the record and its holder, and writes nothing, whether it reads by key or scans.
TEST_F(HeldRecord, AKeyedRecordHeldPastTheLockTimeOutEndsTheStatementWithTheLockError) {
    PhysTable* pt = Table("kv");
    ASSERT_NE(pt, nullptr);
    ASSERT_NE(pt->org, 'd');
    struct Case {
        char const* text;
        bool slot;
        char const* call;
    } const cases[] = {
        {"UPDATE kv SET code = 'u' WHERE a = 2 AND b = 1;", false, "readk"},
        {"DELETE FROM kv WHERE a = 2 AND b = 1;", true, "readk"},
        {"UPDATE kv SET code = 'u' WHERE code <> 'zz';", false, "readn"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        HeldBy held;
        ASSERT_TRUE(held.Hold(pt, 2, c.slot));
        std::string holder = Holder(held, c.slot);
        ::testing::internal::CaptureStdout();
        int code = Q(c.text);
        std::string lines = ::testing::internal::GetCapturedStdout();
        held.Release();
        EXPECT_EQ(code, 1015);
        std::string const prefix = std::string(c.call) + " failed on table/index kv with key |";
        EXPECT_EQ(message_.rfind(prefix, 0), 0u) << message_;
        EXPECT_NE(message_.find("|: record locked by " + holder + " for more than the lock time-out (10 s)"),
                  std::string::npos)
            << message_;
        EXPECT_NE(lines.find("from table or index kv locked by " + holder), std::string::npos) << lines;
        EXPECT_EQ(Select(h.get(), "SELECT a, b, code FROM kv;"), (Rows{"1|1|a", "2|1|b", "3|1|c"}));
    }
}

// An INSERT that generates its key looks at the table's last record; held by another process
// past the lock time-out, that look is given up, and the statement ends with the lock error
// instead of taking its key from the catalogue's counter alone, which may lag behind the file.
TEST_F(HeldRecord, AnInsertWhoseLookAtTheLastRecordIsGivenUpEndsWithTheLockError) {
    ASSERT_EQ(Q("CREATE TABLE av (id INT NOT NULL AUTO_INCREMENT, code CHAR(8) NOT NULL, PRIMARY KEY (id));"), 0)
        << message_;
    ASSERT_EQ(Q("INSERT INTO av (code) VALUES ('a'), ('b'), ('c');"), 0) << message_;
    PhysTable* pt = Table("av");
    ASSERT_NE(pt, nullptr);
    for (bool slot : {false, true}) {
        SCOPED_TRACE(slot ? "holder with a slot" : "holder without a slot");
        HeldBy held;
        ASSERT_TRUE(held.Hold(pt, 3, slot));
        std::string holder = Holder(held, slot);
        ::testing::internal::CaptureStdout();
        int code = Q("INSERT INTO av (code) VALUES ('d');");
        std::string lines = ::testing::internal::GetCapturedStdout();
        held.Release();
        EXPECT_EQ(code, 1015) << message_;
        EXPECT_NE(message_.find("failed on table/index av with key |3|: record locked by " + holder), std::string::npos)
            << message_;
        EXPECT_NE(lines.find("record |3| from table or index av locked by " + holder), std::string::npos) << lines;
        EXPECT_EQ(Select(h.get(), "SELECT id, code FROM av;"), (Rows{"1|a", "2|b", "3|c"}));
    }
}

// Whether a process sleeps in a system call, as one waiting between two tries for a lock does.
bool Sleeping(pid_t pid) {
    std::string text = ovtest::Exists("/proc/" + std::to_string(pid) + "/syscall")
                           ? ovtest::ReadFile("/proc/" + std::to_string(pid) + "/syscall")
                           : std::string();
    long call = std::atol(text.c_str());
    return !text.empty() && (call == SYS_nanosleep || call == SYS_clock_nanosleep);
}

// A SIGTERM while a statement waits for a held record ends the statement at once with the
// interruption (1011), and the row stays as it was: on a direct table, whose tries the engine
// makes, and on a keyed one, whose channel waits between its own tries.
TEST_F(HeldRecord, ASigtermDuringARecordWaitEndsTheStatementAndWritesNothing) {
    struct Case {
        char const* table;
        char const* text;
        char const* select;
        Rows rows;
    } const cases[] = {
        {"mv", "UPDATE mv SET code = 'u' WHERE id = 2;", "SELECT id, code FROM mv;", {"1|a", "2|b", "3|c"}},
        {"mv", "UPDATE mv SET code = 'u' WHERE code <> 'zz';", "SELECT id, code FROM mv;", {"1|a", "2|b", "3|c"}},
        {"kv", "DELETE FROM kv WHERE a = 2 AND b = 1;", "SELECT a, b, code FROM kv;", {"1|1|a", "2|1|b", "3|1|c"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        PhysTable* pt = Table(c.table);
        ASSERT_NE(pt, nullptr);
        HeldBy held;
        ASSERT_TRUE(held.Hold(pt, 2, false));
        Waiter waiter(name_, c.text);
        // A direct table's wait tells itself at once; a keyed channel waits before the engine
        // says anything, asleep between its tries.
        bool waiting = false;
        if (pt->org == 'd') {
            waiting = waiter.Waiting();
        } else {
            for (int i = 0; i < 120000 / 20 && !waiting; ++i) {
                waiting = Sleeping(waiter.Pid());
                if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        EXPECT_TRUE(waiting);
        ASSERT_EQ(::kill(waiter.Pid(), SIGTERM), 0);
        std::string result = waiter.Result();
        held.Release();
        EXPECT_EQ(result, "1011 Interrupted system call\n");
        EXPECT_EQ(Select(h.get(), c.select), c.rows);
    }
}

}  // namespace
