// Command pipes as channels: /bin/sh runs the commands, records come back through the pipe
// driver's text reader, and what a channel writes reaches the command's standard input.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/channel.h"
#include "core/drivers/pipe.h"
#include "core/filemngr.h"
#include "core/keyed.h"
#include "core/stdio.h"
#include "core/tests/channel_fixture.h"
#include "tests/support/pty.h"

using namespace ovrin;

namespace {

class PipeTest : public chtest::ChannelTest {
protected:
    void SetUp() override {
        ChannelTest::SetUp();
        FileMngr->iNewLine = FL_NL_LF;
    }
    void TearDown() override {
        ChannelTest::TearDown();
        FileMngr->iNewLine = FL_NL_CR;
    }

    // Opens a pipe channel with the given access and flags; the channel number.
    static int open(std::string const& command, t_FileAccess acc, int flags = 0) {
        int ch = t_NextFile();
        t_Open(ch, command.c_str(), DEV_DISK, ORG_PIPE, acc, flags);
        return ch;
    }

    // The records Input gives up to the end (the last one with iStatus 1 is not included).
    static std::vector<std::string> records(OVFILE* f, int limit = 100) {
        std::vector<std::string> out;
        for (int i = 0; i < limit; ++i) {
            EXPECT_EQ(FileMngr->pPipe->Input(f), 1);
            if (f->iStatus == 1) {
                EXPECT_EQ(f->iBytesRead, 0);
                break;
            }
            out.emplace_back(reinterpret_cast<char const*>(f->pData), size_t(f->iBytesRead));
        }
        return out;
    }

    static std::vector<uint32_t> wideRecord(OVFILE* f) {
        EXPECT_EQ(FileMngr->pPipe->Input(f), 1);
        std::vector<uint32_t> out(size_t(f->iBytesRead / 4));
        std::memcpy(out.data(), f->pData, out.size() * 4);
        return out;
    }

    static struct sigaction pipeAction() {
        struct sigaction sa {};
        ::sigaction(SIGPIPE, nullptr, &sa);
        return sa;
    }
};

TEST_F(PipeTest, CommandOutputArrivesAsRecords) {
    OVFILE* f = c_popen("printf 'a\\nb\\n'", "r");
    ASSERT_NE(f, nullptr) << errno;
    EXPECT_EQ(f->iDriver, DRV_PIPE);
    EXPECT_EQ(f->iOrg, ORG_PIPE);
    EXPECT_EQ(f->iDevice, DEV_DISK);
    EXPECT_EQ(f->iAccess, ACC_READ);
    EXPECT_STREQ(f->sName.c_str(), "printf 'a\\nb\\n'");
    EXPECT_STREQ(f->sLinuxName.c_str(), "printf 'a\\nb\\n'");
    EXPECT_EQ(f->iRecLen, 2049);
    EXPECT_FALSE(FileMngr->pPipe->Eof(f));
    EXPECT_EQ(records(f), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(f->iStatus, 1);
    EXPECT_TRUE(FileMngr->pPipe->Eof(f));
    EXPECT_EQ(t_Eof(fileno(f)), 1);
    EXPECT_EQ(c_pclose(f), 0);
    EXPECT_FALSE(f->bOpen);
}

TEST_F(PipeTest, LineEndModes) {
    struct Case {
        int mode;
        std::vector<std::string> expect;
    };
    // The command's bytes: A LF B CR LF C CR D NUL E, no final line end.
    const std::string cmd = "printf 'A\\nB\\r\\nC\\rD\\000E'";
    const Case cases[] = {
        {FL_NL_LF, {"A", "B", "C\rD", "E"}},
        {FL_NL_CR, {"A\nB", "\nC", "D", "E"}},
        {FL_NL_CRLF, {"A\nB", "C\rD", "E"}},
    };
    for (Case const& c : cases) {
        int ch = open(cmd, ACC_READ, c.mode);
        EXPECT_EQ(records(t_GetFile(ch)), c.expect) << "mode " << c.mode;
        t_Close(ch);
    }
}

TEST_F(PipeTest, LongRecordsGrowBy256Bytes) {
    // Longer than the channel's buffer and than the stream's own, with a carriage return kept as
    // data in the middle (CR LF mode) and at a read boundary of the command's output.
    std::string first(3000, 'x');
    first[1500] = '\r';
    std::string second(70000, 'y');
    int ch = open("head -c 1500 /dev/zero | tr '\\0' x; printf '\\r'; head -c 1499 /dev/zero | tr '\\0' x; "
                  "printf '\\r\\n'; head -c 70000 /dev/zero | tr '\\0' y; printf '\\r\\n'",
                  ACC_READ, FL_NL_CRLF);
    OVFILE* f = t_GetFile(ch);
    auto got = records(f);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], first);
    EXPECT_EQ(got[1], second);
    // Grown 256 bytes at a time: the smallest such size that holds the record and its end mark.
    EXPECT_EQ(f->iRecLen, 2049 + 266 * 256);
    EXPECT_EQ(f->iDataLen, f->iRecLen);
    t_Close(ch);
}

TEST_F(PipeTest, WideChannelDecodesUtf8ByHand) {
    // C3 A9 in two writes of the command, then invalid and cut sequences.
    int ch = open("printf '\\303'; sleep 0.2; printf '\\251x\\n'; printf '\\303A\\251\\n'; printf '\\342\\202'", ACC_READ,
                  FL_NL_LF | 0x400);
    OVFILE* f = t_GetFile(ch);
    // The C library's command streams take no wide orientation.
    EXPECT_FALSE(FileMngr->pPipe->WideStream());
    EXPECT_EQ(f->iRecLen, 8196);
    EXPECT_EQ(wideRecord(f), (std::vector<uint32_t>{0xE9, 'x'}));
    // A lead byte followed by no continuation is a character of its own, and so is a lone
    // continuation byte.
    EXPECT_EQ(wideRecord(f), (std::vector<uint32_t>{0xC3, 'A', 0xA9}));
    // The end in the middle of a sequence is the end.
    EXPECT_EQ(FileMngr->pPipe->Get(f), -1);
    EXPECT_EQ(f->iStatus, 1);
    t_Close(ch);

    ch = open("printf '\\342\\202\\254z'", ACC_READ, FL_NL_LF | 0x400);
    f = t_GetFile(ch);
    EXPECT_EQ(FileMngr->pPipe->Get(f), 0x20AC);
    EXPECT_EQ(FileMngr->pPipe->Unget(0xE9, f), 0xE9);
    EXPECT_EQ(FileMngr->pPipe->Unget(0x20AC, f), 0x20AC);
    EXPECT_EQ(FileMngr->pPipe->Get(f), 0x20AC);
    EXPECT_EQ(FileMngr->pPipe->Get(f), 0xE9);
    EXPECT_EQ(FileMngr->pPipe->Get(f), 'z');
    EXPECT_EQ(FileMngr->pPipe->Get(f), -1);
    t_Close(ch);

    // Written characters go out as UTF-8.
    ch = open("cat > /tmp/wide.txt", ACC_WRITE, 0x400);
    f = t_GetFile(ch);
    EXPECT_EQ(FileMngr->pPipe->Put(0xE9, f), 0xE9);
    EXPECT_EQ(FileMngr->pPipe->Put(0x20AC, f), 0x20AC);
    EXPECT_EQ(FileMngr->pPipe->Put('!', f), '!');
    t_Close(ch);
    EXPECT_EQ(ovtest::ReadFile("/tmp/wide.txt"), "\xC3\xA9\xE2\x82\xAC!");
}

TEST_F(PipeTest, ByteChannelCharactersAndBlocks) {
    int ch = open("printf 'ab\\303\\251'", ACC_READ);
    OVFILE* f = t_GetFile(ch);
    EXPECT_EQ(FileMngr->pPipe->Get(f), 'a');
    EXPECT_EQ(FileMngr->pPipe->Unget('Z', f), 'Z');
    char buf[8] = {};
    EXPECT_EQ(fread(buf, 1, sizeof buf, f), 4u);
    EXPECT_STREQ(buf, "Zb\xC3\xA9");
    EXPECT_EQ(FileMngr->pPipe->Get(f), -1);
    EXPECT_TRUE(FileMngr->pPipe->Eof(f));
    t_Close(ch);

    ch = open("printf 'abcdef'", ACC_READ);
    f = t_GetFile(ch);
    EXPECT_EQ(FileMngr->pPipe->Read(buf, 2, 3, f), 3u);
    EXPECT_EQ(std::string(buf, 6), "abcdef");
    t_Close(ch);
}

TEST_F(PipeTest, WritePipeFillsTheCommandsInput) {
    OVFILE* f = c_popen("cat > /tmp/out.txt", "w");
    ASSERT_NE(f, nullptr) << errno;
    EXPECT_EQ(f->iAccess, ACC_WRITE);
    EXPECT_EQ(FileMngr->pPipe->Put('x', f), 'x');
    EXPECT_EQ(FileMngr->pPipe->Write("yz\n", 1, 3, f), 3u);
    EXPECT_GT(fprintf(f, "%d lines\n", 2), 0);
    c_pclose(f);
    // Close waits for the command, so the file is complete now.
    EXPECT_EQ(ovtest::ReadFile("/tmp/out.txt"), "xyz\n2 lines\n");
}

TEST_F(PipeTest, RefusedAccessModes) {
    struct Case {
        t_FileAccess acc;
        int code;
    };
    const Case cases[] = {{ACC_READWRITE, 1014}, {ACC_APPENDREAD, 1014}, {ACC_NONE, 1014}, {ACC_APPEND, EINVAL}};
    for (Case const& c : cases) {
        int ch = t_NextFile();
        EXPECT_EQ(thrown([&] { t_Open(ch, "true", DEV_DISK, ORG_PIPE, c.acc, 0); }), c.code) << c.acc;
        OVFILE* f = t_GetFileChecked(ch);
        EXPECT_FALSE(f->bOpen);
        EXPECT_EQ(f->iLastError, c.code);
    }
    errno = 0;
    EXPECT_EQ(c_popen("true", "x"), nullptr);
    EXPECT_EQ(errno, 1014);
    EXPECT_EQ(c_popen("   ", "r"), nullptr);
    EXPECT_EQ(errno, 1009);
}

TEST_F(PipeTest, MissingCommandIsAnEmptyInput) {
    OVFILE* f = c_popen("ovrin_no_such_command 2>/dev/null", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(FileMngr->pPipe->Input(f), 1);
    EXPECT_EQ(f->iStatus, 1);
    EXPECT_EQ(f->iBytesRead, 0);
    c_pclose(f);
}

TEST_F(PipeTest, InputOnlyOnPipes) {
    ovtest::WriteFile("/tmp/plain.txt", "text\n");
    OVFILE* f = c_fopen("/tmp/plain.txt:@", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(thrown([&] { FileMngr->pPipe->Input(f); }), 1064);
    fclose(f);
}

TEST_F(PipeTest, EndedCommandMakesWritesFailWithoutEndingTheProgram) {
    ASSERT_EQ(pipeAction().sa_handler, SIG_DFL);
    OVFILE* f = c_popen("exec 0<&-; exec true", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_NE(pipeAction().sa_handler, SIG_DFL);
    // Far more than a pipe holds: the writes fail once the command is gone.
    std::string block(65536, 'q');
    size_t written = 0;
    int failure = 0;
    for (int i = 0; i < 64 && !failure; ++i) {
        errno = 0;
        size_t n = FileMngr->pPipe->Write(block.data(), 1, block.size(), f);
        written += n;
        if (n != block.size()) failure = errno;
    }
    EXPECT_EQ(failure, EPIPE);
    EXPECT_LT(written, 64 * block.size());
    // What is still buffered fails the same way when the channel closes.
    FileMngr->pPipe->Put('x', f);
    c_pclose(f);
    // Nothing of it stays once no channel writes to a command.
    EXPECT_EQ(pipeAction().sa_handler, SIG_DFL);
}

TEST_F(PipeTest, CommandsKeepTheDefaultBrokenPipeAction) {
    OVFILE* w = c_popen("cat > /dev/null", "w");
    ASSERT_NE(w, nullptr);
    // SIGPIPE (13) is bit 12 of the masks the kernel shows for the command.
    OVFILE* r = c_popen("grep -E '^Sig(Ign|Cgt)' /proc/self/status", "r");
    ASSERT_NE(r, nullptr);
    auto got = records(r);
    ASSERT_EQ(got.size(), 2u);
    for (auto const& line : got) {
        unsigned long long mask = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
        EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << line;
    }
    c_pclose(r);
    // A command that writes into a pipe closed early ends by the signal, so closing the channel
    // does not wait for ever.
    r = c_popen("yes", "r");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(records(r, 3).size(), 3u);
    c_pclose(r);
    c_pclose(w);
}

// A channel's command that does not end when its input does (one that ignores SIGTERM and leaves
// a child of its own): the close does not wait for it for ever. Asked to stop, the program ends
// the command and its child at once; otherwise, with no user at a terminal who could end it,
// the command is ended after the lock time-out. Either way nothing of it is left.
TEST_F(PipeTest, AClosedChannelEndsACommandThatDoesNotEnd) {
    struct Case {
        const char* name;
        bool stop;
    };
    const Case cases[] = {{"asked to stop", true}, {"not asked", false}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pids = "/tmp/channel.pids";
        ::unlink(pids.c_str());
        auto r = ovtest::RunChild([&] {
            static bool stop = false;
            stop = false;
            g_stopLockWaits = [] { return stop; };
            OVFILE* f = c_popen(("trap '' TERM; sleep 600 & echo $$ $! > " + pids + "; exec 0<&-; wait").c_str(), "w");
            if (!f) return 90;
            for (int i = 0; i < 60 * 100 && !ovtest::Exists(pids); ++i) ::usleep(10000);
            std::vector<pid_t> started;
            std::ifstream in(pids);
            for (long p; in >> p;) started.push_back(pid_t(p));
            if (started.size() != 2) return 91;
            // Ends what the close left, should it wait for ever.
            pid_t watchdog = ::fork();
            if (watchdog == 0) {
                ::sleep(60);
                for (pid_t p : started) ::kill(p, SIGKILL);
                ::_exit(0);
            }
            stop = c.stop;
            c_pclose(f);
            size_t alive = 0;
            for (pid_t p : started) alive += ovtest::ProcessAlive(p) ? 1 : 0;
            bool waited = ::waitpid(watchdog, nullptr, WNOHANG) == watchdog;
            ::kill(watchdog, SIGKILL);
            ::waitpid(watchdog, nullptr, 0);
            std::printf("|alive=%zu %s", alive, waited ? "late" : "closed");
            std::fflush(stdout);
            return 0;
        });
        EXPECT_EQ(r.out, "|alive=0 closed");
    }
}

// A pager behind a channel the program writes reads the user's keys from the terminal, and the
// close waits for it while the user is there to answer it.
TEST_F(PipeTest, ACommandBehindAChannelReadsTheKeys) {
    const std::string said = "/tmp/pager.out";
    ::unlink(said.c_str());
    ovtest::PtyChild child;
    ASSERT_TRUE(child.Start([&] {
        const std::string pager = "cat > /dev/null; printf 'more?' > /dev/tty; read x < /dev/tty; echo got=$x > ";
        OVFILE* f = c_popen((pager + said).c_str(), "w");
        if (!f) return 90;
        FileMngr->pPipe->Write("page\n", 1, 5, f);
        c_pclose(f);
        return 0;
    }));
    ASSERT_TRUE(child.WaitFor("more?")) << child.Output();
    ASSERT_TRUE(child.Write("q\n"));
    int status = child.Finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << child.Output();
    EXPECT_EQ(ovtest::ReadFile(said), "got=q\n");
}

TEST_F(PipeTest, SignalsAroundTheStart) {
    // SIGCHLD and SIGTTIN are ignored only while the command starts.
    struct sigaction mine {}, was {};
    mine.sa_handler = [](int) {};
    sigemptyset(&mine.sa_mask);
    ASSERT_EQ(::sigaction(SIGCHLD, &mine, &was), 0);
    OVFILE* f = c_popen("echo x", "r");
    ASSERT_NE(f, nullptr);
    struct sigaction now {};
    ::sigaction(SIGCHLD, nullptr, &now);
    EXPECT_EQ(now.sa_handler, mine.sa_handler);
    ::sigaction(SIGTTIN, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    EXPECT_EQ(records(f), (std::vector<std::string>{"x"}));
    c_pclose(f);
    ::sigaction(SIGCHLD, &was, nullptr);
}

}  // namespace
