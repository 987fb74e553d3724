/*
 * Drives the C-style file calls over numbered channels and checks them from the outside. A channel
 * is opened by c_fopen, which reads a mode string and picks the number, or by t_Open, which is
 * given number, organisation, access and flags. The tests then judge return values, errno, the
 * channel's iLastError and the bytes left on disk. Written files are closed before they are
 * compared, since buffered text may not have arrived earlier. Cases that end the process, lower
 * its limits or capture standard output run in a child.
 */
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/charset.h"
#include "base/scr.h"
#include "core/channel.h"
#include "core/convert.h"
#include "core/drivers/stream.h"
#include "core/errors.h"
#include "core/filemngr.h"
#include "core/stdio.h"
#include "core/tests/channel_fixture.h"
#include "tests/support/sandbox.h"

using namespace ovrin;
using chtest::ChannelTest;
using chtest::kDisk;
using chtest::LockHolder;

namespace {

// Reads the file past the channel layer, so the bytes are seen without any character conversion.
std::string readAll(const std::string& name) { return ovtest::ReadFile(kDisk + name); }

// A serial port whose line is a pseudo-terminal.
class PtyPortInstalled {
public:
    // Publishes the slave's path in b_com1, where the port com1 finds its line. A failure aborts,
    // as the tests could not go on without the terminal.
    PtyPortInstalled() {
        char name[64];
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) std::abort();
        ::setenv("b_com1", name, 1);
    }
    ~PtyPortInstalled() {
        ::unsetenv("b_com1");
        ::close(master_);
        ::close(slave_);
    }
    // Takes what was sent to the port up to a newline, which is dropped. It blocks while nothing
    // arrives, so the sender must have flushed a whole line first.
    std::string ReadLine() {
        std::string s;
        char c;
        while (::read(master_, &c, 1) == 1 && c != '\n') s += c;
        return s;
    }

private:
    // The test reads from the master. The slave is held open as well, so that the line does not
    // hang up when the channel closes its own descriptor.
    int master_ = -1, slave_ = -1;
};

}  // namespace

TEST(ChannelModes, ModeStrings) {
    struct Case {
        const char* mode;
        int acc;
        int org;
        int flags;
    };
    // Letters act from left to right. For access, r, w and a set 1, 2 and 6, and + adds the bits
    // of 3, so a+ is 7 while r+w goes 1, 3, 2. N and O replace each other instead of adding up. A
    // letter right after l is taken as the lock mode, so in lRR the first R gives 0x10000 and the
    // second the organisation 512.
    const Case cases[] = {
        {"", 0, 16, 0},
        {"r", 1, 16, 0},
        {"r+", 3, 16, 0},
        {"rw", 3, 16, 0},
        {"w", 2, 16, 0},
        {"w+", 3, 16, 0},
        {"a", 6, 16, 0},
        {"a+", 7, 16, 0},
        {"+", 3, 16, 0},
        {"+r", 1, 16, 0},  // the later r wins
        {"r+w", 2, 16, 0},
        {"wr", 1, 16, 0},
        {"rb", 1, 16, 0},
        {"rt", 1, 16, 0},
        {"rd", 1, 8, 0},
        {"ri", 1, 2, 0},
        {"rk", 1, 2, 0},
        {"rR", 1, 512, 0},
        {"rI", 1, 2048, 0},
        {"rD", 1, 4096, 0},
        {"dt", 0, 16, 0},  // the later organisation wins
        {"N", 0, 16, 0x40},
        {"O", 0, 16, 0x80},
        {"NO", 0, 16, 0x80},
        {"ON", 0, 16, 0x40},
        {"Q", 0, 16, 0x10},
        {"T", 0, 16, 0x100},
        {"m", 0, 16, 0x8},
        {"l", 0, 16, 0x4},
        {"lA", 0, 16, 0x4},
        {"lR", 0, 16, 0x10000},  // the R is the lock mode's, not the random organisation
        {"lW", 0, 16, 0x20000},
        {"lRR", 0, 512, 0x10000},
        {"A", 0, 16, 0},
        {"wlAQNm", 2, 16, 0x4 | 0x10 | 0x40 | 0x8},
        {"rzx?9 ", 1, 16, 0},  // unknown letters are ignored
        {"W", 0, 16, 0},
    };
    for (const auto& c : cases) {
        CFopenMode m = t_FopenMode(c.mode);
        EXPECT_EQ(m.iAccess, c.acc) << '"' << c.mode << '"';
        EXPECT_EQ(m.iOrg, c.org) << '"' << c.mode << '"';
        EXPECT_EQ(m.iFlags, c.flags) << '"' << c.mode << '"';
    }
    // A null mode string counts as an empty one.
    CFopenMode none = t_FopenMode(nullptr);
    EXPECT_EQ(none.iAccess, 0);
    EXPECT_EQ(none.iOrg, 16);
}

TEST_F(ChannelTest, CreateProbeAndReadATextFile) {
    ::unlink((kDisk + "letter.txt").c_str());
    OVFILE* w = c_fopen("letter.txt", "wN");
    ASSERT_NE(w, nullptr) << errno;
    file_err(w);  // a new file is no error
    EXPECT_EQ(fileno(w), 1);
    EXPECT_EQ(w->iOrg, ORG_STREAM);
    EXPECT_EQ(w->iDriver, DRV_STREAM);
    EXPECT_EQ(w->iAccess, ACC_WRITE);
    EXPECT_EQ(w->iFlags & FL_NL_MASK, uint32_t(FL_NL_LF));
    EXPECT_EQ(fputs("Dear reader,\n", w), 0);
    // The result is the number of characters written: "42 lines" and the newline make 9.
    EXPECT_EQ(fprintf(w, "%d %s\n", 42, "lines"), 9);
    EXPECT_EQ(fputc('!', w), '!');
    EXPECT_EQ(putc('\n', w), '\n');
    EXPECT_EQ(fwrite("end\n", 1, 4, w), 4u);
    EXPECT_EQ(fflush(w), 0);
    // The console's channel 0 writes through standard output too.
    EXPECT_EQ(c_fflushall(), 2);
    EXPECT_EQ(fclose(w), 0);
    EXPECT_FALSE(FileMngr->vFiles[1].bOpen);
    EXPECT_EQ(readAll("letter.txt"), "Dear reader,\n42 lines\n!\nend\n");

    CFileInfo info;
    EXPECT_EQ(t_FInfo(info, "letter.txt"), 0);
    EXPECT_EQ(info.iOrg, ORG_STREAM);
    EXPECT_EQ(info.iDriver, DRV_STREAM);
    // The lines are 13, 9, 2 and 4 bytes long, 28 in all, with a single byte for each line end.
    EXPECT_EQ(info.iSize, 28);
    EXPECT_EQ(t_Locate(info, "letter.txt"), 0);

    OVFILE* r = c_fopen("letter.txt", "r");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(t_GetFileNum(r), 1);
    char line[64];
    ASSERT_NE(fgets(line, sizeof line, r), nullptr);
    EXPECT_STREQ(line, "Dear reader,\n");
    int n = 0;
    char word[16];
    EXPECT_EQ(fscanf(r, "%d %15s", &n, word), 2);
    EXPECT_EQ(n, 42);
    EXPECT_STREQ(word, "lines");
    // The scan stops in front of the newline: 13 bytes of the first line and 8 of the second. The
    // next line therefore starts at 22.
    EXPECT_EQ(ftell(r), 21);
    EXPECT_EQ(fseek(r, 22, SEEK_SET), 0);
    EXPECT_EQ(fgetc(r), '!');
    EXPECT_EQ(ungetc('?', r), '?');
    EXPECT_EQ(fgetc(r), '?');
    fpos_t pos;
    // The position is taken after the pushed-back character has been read, so it is 23, just
    // behind the exclamation mark.
    EXPECT_EQ(fgetpos(r, &pos), 0);
    char rest[8] = {};
    // Eight bytes are asked for and five are left; the short read is what sets the end-of-file
    // mark.
    EXPECT_EQ(fread(rest, 1, sizeof rest, r), 5u);
    EXPECT_EQ(std::string(rest, 5), "\nend\n");
    EXPECT_EQ(feof(r), 1);
    EXPECT_EQ(fgetc(r), -1);
    EXPECT_EQ(fsetpos(r, &pos), 0);
    // Moving the position clears the end-of-file mark, so reading can go on.
    EXPECT_EQ(feof(r), 0);
    rewind(r);
    EXPECT_EQ(fgetc(r), 'D');
    EXPECT_EQ(ferror(r), 0);
    EXPECT_EQ(fflush(r), 0);  // read only: nothing to do
    // The read-only channel is not counted, which leaves the console.
    EXPECT_EQ(c_fflushall(), 1);
    EXPECT_EQ(fcntl(r, 1, 0), 1);
    EXPECT_EQ(fcntl(r, 19, 0), 2049);
    EXPECT_EQ(fcntl(r, 5, 0), -1);
    EXPECT_EQ(fgrow(r, 10), 0);

    // Another channel reopens on the same number once this one is given up.
    OVFILE* again = freopen("letter.txt", "a", r);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(t_GetFileNum(again), 1);
    EXPECT_EQ(again->iAccess, ACC_APPEND);
    EXPECT_EQ(fputs("PS\n", again), 0);
    fclose(again);
    EXPECT_EQ(readAll("letter.txt"), "Dear reader,\n42 lines\n!\nend\nPS\n");
}

TEST_F(ChannelTest, ASystemFileOpensForAUser) {
    ovtest::WriteFile(chtest::kSystemDisk + "motd.txt", "welcome\n");
    OVFILE* f = c_fopen("motd.txt", "r");
    ASSERT_NE(f, nullptr) << errno;
    // The file is not on the account's own disk, so it is found in the system account and the
    // channel's name says so.
    EXPECT_EQ(std::string(f->sName.c_str()), "system\\motd.txt");
    char line[32];
    EXPECT_STREQ(fgets(line, sizeof line, f), "welcome\n");
    fclose(f);
    // Under user id 0 the system account is not searched, and the same name is simply absent.
    Ovrin->iUid = 0;
    errno = 0;
    EXPECT_EQ(c_fopen("motd.txt", "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(ChannelTest, BadInputs) {
    ovtest::WriteFile(kDisk + "plain.txt", "text\n");
    // Valid channel numbers run from 0 to count - 1, so count itself is the first one out of
    // range.
    int count = FileMngr->iChannels;
    struct Case {
        const char* name;
        const char* mode;
        int code;
    };
    // The codes separate the reasons: 1009 for an empty or blank name, 1064 for the wrong
    // organisation, 1014 for an access the driver does not offer, and ENODEV for a device that is
    // not there.
    const Case cases[] = {
        {"", "r", 1009},
        {"   ", "w", 1009},
        {"x.txt:q", "w", ENODEV},
        {"plain.txt", "ir", 1064},  // a text file is not a keyed file
        {"plain.txt", "rd", 1064},
        {"plain.txt", "r+", 1014},  // the stream driver reads or writes, not both
        {"absent.txt", "r", ENOENT},
        {"prt1", "w", ENODEV},
        {"tape1", "r", ENODEV},
    };
    for (const auto& c : cases) {
        errno = 0;
        EXPECT_EQ(c_fopen(c.name, c.mode), nullptr) << c.name << " " << c.mode;
        EXPECT_EQ(errno, c.code) << c.name << " " << c.mode;
        // A failed open must give its channel back; otherwise the next row would land on channel
        // 2.
        EXPECT_FALSE(FileMngr->vFiles[1].bOpen);
    }
    errno = 0;
    EXPECT_EQ(c_fdopen(-1, "r"), nullptr);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(c_fdopen(count, "r"), nullptr);
    EXPECT_EQ(c_fdopen(5, "r"), nullptr);  // closed
    EXPECT_EQ(c_popen("ls", "+"), nullptr);  // a pipe is read or written, not both
    EXPECT_EQ(errno, 1014);
    EXPECT_EQ(freopen("plain.txt", "r", static_cast<OVFILE*>(nullptr)), nullptr);
    EXPECT_EQ(errno, EBADF);

    OVFILE* f = c_fopen("plain.txt", "r");
    ASSERT_NE(f, nullptr);
    // For an open channel the same OVFILE comes back, whatever the mode string says.
    EXPECT_EQ(c_fdopen(1, "anything"), f);
    // Opening a channel that is in use throws and leaves the open file as it was.
    EXPECT_EQ(thrown([] { t_Open(1, "plain.txt", DEV_DISK, ORG_STREAM, ACC_READ, 0); }), 1019);
    EXPECT_TRUE(f->bOpen);

    // Every channel in use: the 1053 of the channel search reaches the caller.
    for (int ch = 2; ch < count; ++ch) ASSERT_NE(c_fopen("plain.txt", "r"), nullptr) << ch;
    EXPECT_EQ(thrown([] { c_fopen("plain.txt", "r"); }), 1053);
    // c_popen meets the same full table but answers with null and errno instead of an exception.
    EXPECT_EQ(c_popen("ls", "r"), nullptr);
    EXPECT_EQ(errno, 1053);
}

TEST_F(ChannelTest, RunningOutOfDescriptors) {
    ovtest::WriteFile(kDisk + "fd.txt", "x\n");
    // The child keeps the lowered limit away from the tests that follow.
    auto r = ovtest::RunChild([] {
        // Opening and closing finds the lowest free descriptor. With the limit set to that number,
        // say 3, only 0 to 2 are allowed, so the next open has to fail.
        int lowest = ::open("/dev/null", O_RDONLY);
        ::close(lowest);
        struct rlimit rl {rlim_t(lowest), rlim_t(lowest)};
        // A separate exit code tells a failed setup from a failed test.
        if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) return 9;
        errno = 0;
        OVFILE* f = c_fopen("fd.txt", "r");
        std::printf("%d %d %d %d", f != nullptr, errno, FileMngr->vFiles[1].bOpen, FileMngr->vFiles[1].iLastError);
        return 0;
    });
    EXPECT_EQ(r.code(), 0);
    // No channel, errno 24 (EMFILE on Linux), channel 1 closed, and the same 24 kept as its last
    // error.
    EXPECT_EQ(r.out, "0 24 0 24");
}

TEST_F(ChannelTest, LockedFileStaysClosed) {
    ovtest::WriteFile(kDisk + "busy.txt", "busy\n");
    LockHolder holder(kDisk + "busy.txt", F_WRLCK);
    ASSERT_TRUE(holder.Ready());
    for (const char* mode : {"wl", "rl", "wlA", "al"}) {
        errno = 0;
        EXPECT_EQ(c_fopen("busy.txt", mode), nullptr) << mode;
        EXPECT_EQ(errno, 1023) << mode;
        EXPECT_FALSE(FileMngr->vFiles[1].bOpen);
        EXPECT_EQ(FileMngr->vFiles[1].iLastError, 1023);
    }
    // t_Open reports the lock by throwing, where c_fopen returned null; the state of the channel
    // afterwards is the same.
    EXPECT_EQ(thrown([] { t_Open(2, "busy.txt", DEV_DISK, ORG_STREAM, ACC_WRITE, FL_EXCLUSIVE); }), 1023);
    EXPECT_FALSE(FileMngr->vFiles[2].bOpen);
    EXPECT_EQ(FileMngr->vFiles[2].iLastError, 1023);
    // Two of the modes above start with w, so this shows that the file is not emptied before the
    // lock is won.
    EXPECT_EQ(readAll("busy.txt"), "busy\n");
    // The lock-mode letters R and W do not ask for the exclusive lock: they wait for theirs up
    // to the lock time-out.
    FileMngr->iLockTimeout = 1;
    errno = 0;
    EXPECT_EQ(c_fopen("busy.txt", "rlR"), nullptr);
    EXPECT_EQ(errno, 1023);
    holder.Release();
    OVFILE* f = c_fopen("busy.txt", "rlR");
    ASSERT_NE(f, nullptr);
    // Both bits are masked so that the test also proves the exclusive flag is absent.
    EXPECT_EQ(f->iFlags & (FL_EXCLUSIVE | FL_LREAD), uint32_t(FL_LREAD));
    fclose(f);
    f = c_fopen("busy.txt", "wl");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->iFlags & FL_EXCLUSIVE, uint32_t(FL_EXCLUSIVE));
}

TEST_F(ChannelTest, SharedAndWriteLocksWaitForTheirHolder) {
    ovtest::WriteFile(kDisk + "shared.txt", "old\n");
    OVFILE* r = c_fopen("shared.txt", "rlR");
    ASSERT_NE(r, nullptr);
    {
        // Readers share the file; a writer is kept out while the channel is open.
        LockHolder reader(kDisk + "shared.txt", F_RDLCK);
        EXPECT_TRUE(reader.Ready());
        LockHolder writer(kDisk + "shared.txt", F_WRLCK);
        EXPECT_FALSE(writer.Ready());
    }
    // Closing the channel gives up its shared lock, which the next writer needs.
    fclose(r);
    LockHolder writer(kDisk + "shared.txt", F_WRLCK);
    EXPECT_TRUE(writer.Ready());
    // This lock has to go before the next block, whose reader could not get its own otherwise.
    writer.Release();

    // A writer under lW waits for a reader to let go, then empties the file; with no time-out
    // it waits as long as it takes.
    {
        LockHolder reader(kDisk + "shared.txt", F_RDLCK, 800);
        ASSERT_TRUE(reader.Ready());
        // The clock starts when the reader already has its lock, so the bound is half a second and
        // not the whole holding time.
        auto t0 = std::chrono::steady_clock::now();
        OVFILE* w = c_fopen("shared.txt", "wlW");
        ASSERT_NE(w, nullptr);
        EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0.5);
        EXPECT_EQ(fputs("new\n", w), 0);
        fclose(w);
    }
    EXPECT_EQ(readAll("shared.txt"), "new\n");
    {
        // Refused at the time-out, the writer leaves the holder's text as it was.
        LockHolder reader(kDisk + "shared.txt", F_RDLCK);
        ASSERT_TRUE(reader.Ready());
        FileMngr->iLockTimeout = 1;
        errno = 0;
        EXPECT_EQ(c_fopen("shared.txt", "wlW"), nullptr);
        EXPECT_EQ(errno, 1023);
        // Appending needs the same write lock and is refused in the same way.
        EXPECT_EQ(c_fopen("shared.txt", "alW"), nullptr);
    }
    EXPECT_EQ(readAll("shared.txt"), "new\n");
}

TEST_F(ChannelTest, Utf8ChannelConvertsEveryCharacter) {
    // Ovrin 0xC1 is a-umlaut, U+00E4.
    EXPECT_EQ(t_Open(2, "utf.txt", DEV_DISK, ORG_STREAM, ACC_WRITE, CS_UTF8 | int(FL_NL_LF)), 1);
    OVFILE* w = t_GetFile(2);
    // The character set given in the open flags is kept 16 bits higher in iFlags.
    EXPECT_EQ(w->iFlags & FL_INCS_MASK, uint32_t(CS_UTF8) << 16);
    // The result is the converted character, U+00E4, not the code that was passed in.
    EXPECT_EQ(fputc(0xC1, w), 0xE4);
    EXPECT_EQ(fputs("x\xC1y", w), 0);
    // Here 0xC1 is the Unicode number of A-acute, not the Ovrin code of a-umlaut used above.
    EXPECT_EQ(fputc(0x88, w), 0xC1);  // A-acute
    fclose(w);
    EXPECT_EQ(readAll("utf.txt"), "\xC3\xA4x\xC3\xA4y\xC3\x81");

    EXPECT_EQ(t_Open(2, "utf.txt", DEV_DISK, ORG_STREAM, ACC_READ, CS_UTF8 | int(FL_NL_LF)), 1);
    OVFILE* r = t_GetFile(2);
    EXPECT_EQ(fgetc(r), 0xC1);
    EXPECT_EQ(fgetc(r), 'x');
    EXPECT_EQ(fgetc(r), 0xC1);
    // Pushing back takes the program's own code, and the following read returns it without a
    // second conversion.
    EXPECT_EQ(ungetc(0xC1, r), 0xC1);
    EXPECT_EQ(fgetc(r), 0xC1);
    EXPECT_EQ(fgetc(r), 'y');
    EXPECT_EQ(fgetc(r), 0x88);
    EXPECT_EQ(fgetc(r), -1);

    // With the program in the Gemlo set, A-acute has no counterpart.
    Ovrin->iCharSet = CS_GEMLO;
    rewind(r);
    EXPECT_EQ(fgetc(r), 0xC1);
    // Offsets count bytes of the file: a-umlaut takes two each time and x and y one, so A-acute
    // starts at 6.
    fseek(r, 6, SEEK_SET);
    // A character missing from the program's set is read as a question mark.
    EXPECT_EQ(fgetc(r), '?');
}

TEST_F(ChannelTest, FputsWritesWhatFputcWritesForEverySetAndByte) {
    // Every byte value, over more than one piece of the converting fputs.
    std::string text;
    // Byte 0 is left out because fputs ends there. Whole rounds of 255 are added until the size is
    // reached, so 40 rounds give 10200 bytes.
    while (text.size() < 10000)
        for (int b = 1; b < 256; ++b) text += char(b);
    // The program's set and the file's set are varied separately, as a conversion depends on both;
    // 0 names no set for the file.
    for (int program : {int(CS_OVRIN), int(CS_GEMLO)}) {
        Ovrin->iCharSet = program;
        for (int set : {int(CS_LT9), int(CS_WIN), int(CS_CP850), int(CS_UTF8), 0}) {
            EXPECT_EQ(t_Open(2, "whole.txt", DEV_DISK, ORG_STREAM, ACC_WRITE, set), 1);
            EXPECT_EQ(fputs(text.c_str(), t_GetFile(2)), 0);
            fclose(t_GetFile(2));
            EXPECT_EQ(t_Open(2, "each.txt", DEV_DISK, ORG_STREAM, ACC_WRITE, set), 1);
            // Without the cast, bytes above 127 would arrive as negative numbers where char is
            // signed, and 255 would look like the end-of-file value.
            for (char c : text) fputc(static_cast<unsigned char>(c), t_GetFile(2));
            fclose(t_GetFile(2));
            EXPECT_EQ(readAll("whole.txt"), readAll("each.txt")) << std::hex << program << " " << set;
        }
    }
}

TEST_F(ChannelTest, ConvertingFputsGivesTheSetsConversionWhateverTheBuffering) {
    // Lines of every length up to 300 bytes with every byte value among them, so pieces meet the
    // end of the stream's buffer at every offset; the file must hold the set's own conversion of
    // the whole text, whatever the locale and however the stream is buffered.
    std::vector<std::string> lines;
    std::string all;
    for (int len = 1; len <= 300; ++len) {
        std::string l;
        // The remainder keeps each value between 1 and 255, so no zero byte cuts a line short for
        // fputs. As 13 and 255 share no factor, a line of 255 or more holds every value.
        for (int i = 0; i < len; ++i) l += char(1 + (len * 7 + i * 13) % 255);
        lines.push_back(l);
        all += l;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(all.data());
    // Characters go to UTF-8 through the set's table, byte 127 and the controls included.
    CBString wide = t_strovrin2wchar(p, all.size());
    std::vector<wchar_t> codes(all.size());
    // The wide text comes back as raw bytes in a CBString. Copying it into a wchar_t vector gives
    // properly aligned elements, one for each source byte.
    std::memcpy(codes.data(), wide.data(), codes.size() * sizeof(wchar_t));
    struct Case {
        int set;
        std::string expected;
    };
    const Case cases[] = {
        {CS_UTF8, t_strwchar2utf8(codes.data(), codes.size()).str()},
        {CS_LT9, t_strovrin2lt9(p, all.size()).str()},
        {CS_WIN, t_strovrin2win(p, all.size()).str()},
        {CS_CP850, t_strovrin2cp850(p, all.size()).str()},
    };
    const char* locales[] = {"C", "C.UTF-8"};
    // With -1 setvbuf is not called and the stream keeps its own buffering. The other modes ask
    // for 100 bytes, which the longer lines cross several times.
    const int buffering[] = {-1, _IOFBF, _IOLBF, _IONBF};
    for (const char* locale : locales) {
        // The locale must really be in force, or the comparison would prove nothing about it.
        ASSERT_NE(std::setlocale(LC_CTYPE, locale), nullptr);
        for (const auto& c : cases)
            for (int mode : buffering) {
                EXPECT_EQ(t_Open(2, "lines.txt", DEV_DISK, ORG_STREAM, ACC_WRITE, c.set), 1);
                OVFILE* w = t_GetFile(2);
                if (mode != -1) {
                    // Buffering has to be chosen before the first write to the stream.
                    EXPECT_EQ(setvbuf(w, nullptr, mode, 100), 0);
                }
                for (const auto& l : lines) EXPECT_EQ(fputs(l.c_str(), w), 0);
                fclose(w);
                // Comparing inside EXPECT_TRUE keeps a failure from printing both texts of 45150
                // bytes; locale, set and mode name the case.
                EXPECT_TRUE(readAll("lines.txt") == c.expected) << locale << " " << std::hex << c.set << " " << mode;
            }
    }
    // Goes back to the environment's locale, so the last one of the loop does not stay in force.
    std::setlocale(LC_CTYPE, "");
}

TEST_F(ChannelTest, Utf8ChannelMixesCharactersStringsBlocksAndFormats) {
    // Every call writes onto the same byte stream, in the order made.
    EXPECT_EQ(t_Open(2, "mixed.txt", DEV_DISK, ORG_STREAM, ACC_WRITE, CS_UTF8), 1);
    OVFILE* w = t_GetFile(2);
    EXPECT_EQ(fputc(0xC1, w), 0xE4);
    EXPECT_EQ(fputs("\xD8-", w), 0);
    EXPECT_EQ(fwrite("\xC3\xA9", 1, 2, w), 2u);  // blocks go out as the caller gave them
    EXPECT_EQ(fprintf(w, "%d", 42), 2);
    // Byte 127 is a printable character in the Ovrin set, U+2302, which takes three bytes in
    // UTF-8.
    EXPECT_EQ(fputc(0x7F, w), 0x2302);
    fclose(w);
    // The literal is split after A9 because a hex escape would otherwise take in the digits 42.
    EXPECT_EQ(readAll("mixed.txt"), "\xC3\xA4\xC3\x87-\xC3\xA9" "42\xE2\x8C\x82");

    // Read back, a byte that starts no sequence is a character of its own and the rest follows.
    ovtest::WriteFile(kDisk + "mixed.txt", "\xC3\xA4\xFFx\xC3");
    EXPECT_EQ(t_Open(2, "mixed.txt", DEV_DISK, ORG_STREAM, ACC_READ, CS_UTF8), 1);
    OVFILE* r = t_GetFile(2);
    EXPECT_EQ(fgetc(r), 0xC1);
    // 0xFF can start no UTF-8 sequence, so it is taken as character U+00FF and mapped to the
    // program's set.
    EXPECT_EQ(fgetc(r), t_wchar2ovrin(0xFF));
    EXPECT_EQ(fgetc(r), 'x');
    EXPECT_EQ(fgetc(r), -1);  // the end in the middle of a sequence
    fclose(r);
}

TEST_F(ChannelTest, ByteSetChannelsConvertCharactersButNotBlocks) {
    struct Case {
        int set;
        const char* written;  // the file bytes of fputs("\xC1\xD8") (a-umlaut, C-cedilla)
    };
    // The same two characters in each set; with 0 or CS_OVRIN the codes go out unchanged.
    const Case cases[] = {
        {CS_LT9, "\xE4\xC7"},
        {CS_WIN, "\xE4\xC7"},
        {CS_CP850, "\x84\x80"},
        {0, "\xC1\xD8"},
        {CS_OVRIN, "\xC1\xD8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(t_Open(2, "bytes.txt", DEV_DISK, ORG_STREAM, ACC_WRITE, c.set), 1);
        OVFILE* w = t_GetFile(2);
        EXPECT_EQ(fputs("\xC1\xD8", w), 0);
        EXPECT_EQ(fwrite("\xC1", 1, 1, w), 1u);  // blocks go out as the caller gave them
        fclose(w);
        // The last byte is 0xC1 in every row, because fwrite bypasses the conversion.
        EXPECT_EQ(readAll("bytes.txt"), std::string(c.written) + "\xC1") << std::hex << c.set;

        EXPECT_EQ(t_Open(2, "bytes.txt", DEV_DISK, ORG_STREAM, ACC_READ, c.set), 1);
        OVFILE* r = t_GetFile(2);
        EXPECT_EQ(fgetc(r), 0xC1) << std::hex << c.set;
        // A pushed-back character reads back as itself.
        EXPECT_EQ(ungetc(0xC1, r), 0xC1);
        EXPECT_EQ(fgetc(r), 0xC1) << std::hex << c.set;
        // The block byte behind this one is not read: it was never converted, so reading it would
        // give a different character from set to set.
        EXPECT_EQ(fgetc(r), 0xD8) << std::hex << c.set;
        fclose(r);
    }
}

TEST_F(ChannelTest, RecordLongerThanItsRoom) {
    EXPECT_EQ(t_Open(2, "rec.txt", DEV_DISK, ORG_STREAM, ACC_WRITE, CS_UTF8), 1);
    OVFILE* f = t_GetFile(2);
    char dst[4] = {'.', '.', '.', '.'};
    const unsigned char src[] = {'a', 0xC1, 'b', 'c'};
    // The a-umlaut grows to two bytes, so four source bytes need five in a room of four.
    EXPECT_EQ(thrown([&] { t_memcpyout(dst, src, 4, f); }), 1028);
    EXPECT_EQ(f->iLastError, 1028);
    // The length is checked before anything is stored, so a refused record leaves the target
    // untouched.
    EXPECT_EQ(std::string(dst, 4), "....");
    // Plain ASCII keeps its length in UTF-8 and fits exactly.
    EXPECT_EQ(t_memcpyout(dst, reinterpret_cast<const unsigned char*>("abcd"), 4, f), dst);
    EXPECT_EQ(std::string(dst, 4), "abcd");
}

TEST_F(ChannelTest, BinaryCharacterCalls) {
    OVFILE* w = c_fopen("bin.dat", "w");
    ASSERT_NE(w, nullptr);
    // 66051 is 0x00010203. The low word 0x0203 goes out first and each word starts with its low
    // byte, giving 03 02 01 00.
    EXPECT_EQ(fputl(66051, w), 0);  // the result of the last fputw: the high byte 0
    EXPECT_EQ(fputw(0x1234, w), 0x12);
    EXPECT_EQ(fputw(0x5678, w), 0x56);
    fclose(w);
    // The length is given because the text contains a zero byte, where a plain literal would end.
    EXPECT_EQ(readAll("bin.dat"), std::string("\x03\x02\x01\x00\x34\x12\x78\x56", 8));

    OVFILE* r = c_fopen("bin.dat", "r");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(fgetl(r), 66051);
    EXPECT_EQ(fgetw(r), 0x1234);
    // Taking a single byte leaves only 0x56, so the next fgetw finds half a word.
    EXPECT_EQ(fgetc(r), 0x78);
    EXPECT_EQ(fgetw(r), -1);  // one byte left
    EXPECT_EQ(fgetl(r), -1);
}

TEST_F(ChannelTest, CommonChecks) {
    ovtest::WriteFile(kDisk + "rd.txt", "r\n");
    ovtest::MakeDirs(kDisk + "dir");
    OVFILE* w = c_fopen("wr.txt", "w");
    OVFILE* r = c_fopen("rd.txt", "r");
    ASSERT_NE(w, nullptr);
    ASSERT_NE(r, nullptr);
    // The two opens above took channels 1 and 2. A folder is the example of a channel that is not
    // a stream.
    ASSERT_EQ(t_Open(3, "dir", DEV_DISK, ORG_FOLDER, ACC_READ, 0), 1);
    OVFILE* d = t_GetFile(3);
    OVFILE* closed = t_GetFileChecked(9);
    char buf[16];

    struct Probe {
        const char* what;
        OVFILE* f;
        int expect;
        int code;  // errno, also iLastError unless EBADF
        // One signature for calls with different result types; pointers are turned into 1 or 0 so
        // that they fit the same table.
        std::function<long(OVFILE*)> call;
    };
    auto fgetsCall = [&](OVFILE* f) { return fgets(buf, sizeof buf, f) ? 1L : 0L; };
    // The table also fixes the order of the checks. Null and closed channels give EBADF first,
    // then the organisation gives 1064, then the access 1014: fputs on the folder, which is open
    // for reading only, reports 1064. fflush, feof and ferror return 0 for a null channel and
    // report it through errno alone.
    const Probe probes[] = {
        {"fgetc write-only", w, -1, 1014, [](OVFILE* f) { return long(fgetc(f)); }},
        {"fgetc folder", d, -1, 1064, [](OVFILE* f) { return long(fgetc(f)); }},
        {"fgetc null", nullptr, -1, EBADF, [](OVFILE* f) { return long(fgetc(f)); }},
        {"fgetc closed", closed, -1, EBADF, [](OVFILE* f) { return long(fgetc(f)); }},
        {"fputc read-only", r, -1, 1014, [](OVFILE* f) { return long(fputc('x', f)); }},
        {"fputs folder", d, -1, 1064, [](OVFILE* f) { return long(fputs("x", f)); }},
        {"fgets write-only", w, 0, 1014, fgetsCall},
        {"fread folder", d, 0, 1064, [&](OVFILE* f) { return long(fread(buf, 1, 4, f)); }},
        {"fwrite read-only", r, 0, 1014, [&](OVFILE* f) { return long(fwrite(buf, 1, 4, f)); }},
        {"fprintf null", nullptr, -1, EBADF, [](OVFILE* f) { return long(fprintf(f, "x")); }},
        {"fprintf folder", d, -1, 1064, [](OVFILE* f) { return long(fprintf(f, "x")); }},
        {"fscanf folder", d, -1, 1064, [&](OVFILE* f) { return long(fscanf(f, "%s", buf)); }},
        {"fseek folder", d, -1, 1064, [](OVFILE* f) { return long(fseek(f, 0, SEEK_SET)); }},
        {"ftell closed", closed, -1, EBADF, [](OVFILE* f) { return ftell(f); }},
        {"setvbuf read-only", r, -1, 1014, [](OVFILE* f) { return long(setvbuf(f, nullptr, _IONBF, 0)); }},
        {"fbuf read-only", r, -1, 1014, [&](OVFILE* f) { return long(fbuf(f, buf, sizeof buf)); }},
        {"fileno null", nullptr, -1, EBADF, [](OVFILE* f) { return long(fileno(f)); }},
        {"fcntl null", nullptr, -1, EBADF, [](OVFILE* f) { return fcntl(f, 1, 0); }},
        {"fgrow closed", closed, -1, EBADF, [](OVFILE* f) { return long(fgrow(f, 1)); }},
        {"fflush null", nullptr, 0, EBADF, [](OVFILE* f) { return long(fflush(f)); }},
        {"feof null", nullptr, 0, EBADF, [](OVFILE* f) { return long(feof(f)); }},
        {"ferror null", nullptr, 0, EBADF, [](OVFILE* f) { return long(ferror(f)); }},
    };
    for (const auto& p : probes) {
        // Both error places are cleared, so a code left by an earlier probe cannot pass for this
        // one's.
        if (p.f) p.f->iLastError = 0;
        errno = 0;
        EXPECT_EQ(p.call(p.f), p.expect) << p.what;
        EXPECT_EQ(errno, p.code) << p.what;
        if (p.f && p.code != EBADF) {
            EXPECT_EQ(p.f->iLastError, p.code) << p.what;
        }
    }

    // Other organisations answer through their driver and their last error.
    d->iLastError = 1058;
    EXPECT_EQ(ferror(d), 1058);
    EXPECT_EQ(feof(d), 0);
    clearerr(d);
    // The null pointer is cast to pick the overload for OVFILE.
    clearerr(static_cast<OVFILE*>(nullptr));
    EXPECT_EQ(isatty(nullptr), 0);
    EXPECT_EQ(isatty(r), 0);
    EXPECT_EQ(isatty(d), 0);
    // fileno gives the channel number, not a descriptor of the system.
    EXPECT_EQ(fileno(d), 3);
}

TEST_F(ChannelTest, StatusWord) {
    struct Case {
        const char* mode;
        int word;
    };
    // The word is a sum of bits: 0x10 for a stream, 1 for reading, 2 for writing, 4 for the
    // exclusive lock, 8 for m and 0x100 for appending. So wlm is 0x10 + 2 + 4 + 8 = 0x1E.
    const Case cases[] = {
        {"w", 0x12}, {"a", 0x112}, {"wl", 0x16}, {"wm", 0x1A}, {"wlm", 0x1E}, {"rm", 0x19},
    };
    ovtest::WriteFile(kDisk + "st.txt", "s\n");
    for (const auto& c : cases) {
        OVFILE* f = c_fopen("st.txt", c.mode);
        ASSERT_NE(f, nullptr) << c.mode;
        EXPECT_EQ(_fcntl(f, 11, 0), c.word) << c.mode;
        EXPECT_EQ(_fcntl(f, 27, 0), 0);
        EXPECT_EQ(_fcntl(f, 19, 0), f->iDataLen);
        EXPECT_EQ(_fcntl(f, 1, 0), 1);
        EXPECT_EQ(_fcntl(f, 99, 0), 0);
        fclose(f);
    }
    // An OVFILE that was never opened is enough, as the word is worked out from its fields.
    OVFILE direct;
    direct.iOrg = ORG_RANDOM;
    direct.iAccess = ACC_READWRITE;
    direct.iKeyLen = 30;
    EXPECT_EQ(_fcntl(&direct, 11, 0), 0xE3);
    // A random file answers 11 although iKeyLen is 30; the SQL keyed file below gives its real key
    // length.
    EXPECT_EQ(_fcntl(&direct, 27, 0), 11);
    direct.iOrg = ORG_SQLKEYED;
    direct.iAccess = ACC_APPENDREAD;
    // Append and read together show as 0x100 and 3; the remaining 0x2000 stands for the
    // organisation.
    EXPECT_EQ(_fcntl(&direct, 11, 0), 0x2103);
    EXPECT_EQ(_fcntl(&direct, 27, 0), 30);
}

TEST_F(ChannelTest, DevicesOpenOnlyAsStreams) {
    PtyPortInstalled port;
    errno = 0;
    // The letter d asks for a direct file, which a serial port cannot be.
    EXPECT_EQ(c_fopen("com1", "wd"), nullptr);
    EXPECT_EQ(errno, 1064);
    OVFILE* f = c_fopen("com1", "w");
    ASSERT_NE(f, nullptr) << errno;
    EXPECT_EQ(f->iDriver, DRV_COM);
    EXPECT_EQ(isatty(f), 1);
    EXPECT_EQ(fputs("hello\n", f), 0);
    // Flushing must come before ReadLine, which would otherwise wait for text still in the buffer.
    EXPECT_EQ(fflush(f), 0);
    // A carriage return put in front of the newline would show up here, since ReadLine drops only
    // the newline.
    EXPECT_EQ(port.ReadLine(), "hello");  // the port sends the bytes as they are
    fclose(f);
}

TEST_F(ChannelTest, MessagesAndOutput) {
    auto known = ovtest::RunChild([] {
        errno = 1014;
        ovrin::perror("open");
        return 0;
    });
    // Code 1014 belongs to the program's own messages and is printed on standard output, which the
    // child's captured text shows.
    EXPECT_EQ(known.out, std::string("open: ") + t_strerror(1014).c_str() + "\n");
    auto plain = ovtest::RunChild([] {
        errno = ENOENT;
        ovrin::perror("open");
        return 0;
    });
    EXPECT_EQ(plain.out, "");  // the C library's perror writes to standard error

    auto formatted = ovtest::RunChild([] {
        // The qualified name picks this library's printf over the one from the C library.
        ovrin::printf("%d-%s|", 7, "x");
        ovTermPutar('z');
        return 0;
    });
    EXPECT_EQ(formatted.out, "7-x|z");

    ovtest::WriteFile(kDisk + "err.txt", "e\n");
    auto fatal = ovtest::RunChild([] {
        OVFILE* f = c_fopen("err.txt", "r");
        file_err(f);  // no last error: nothing
        file_err(nullptr);
        std::printf("alive|");
        // The text has to be out before the next file_err, which ends the process.
        std::fflush(stdout);
        f->iLastError = 1023;
        file_err(f);
        return 0;
    });
    // The lambda itself would return 0, so exit code 1 shows that file_err did not come back.
    EXPECT_EQ(fatal.code(), 1);
    EXPECT_EQ(fatal.out.substr(0, 6), "alive|");
    EXPECT_NE(fatal.out.find(t_strerror(1023).c_str()), std::string::npos);
}

TEST_F(ChannelTest, CallsThatDoNothing) {
    OVFILE* f = c_fopen("idle.txt", "w");
    ASSERT_NE(f, nullptr);
    // These calls report 0 and write nothing; the empty file at the end of the test confirms it.
    EXPECT_EQ(fputsn("abc", 3, f), 0);
    EXPECT_EQ(fputsln("abc", f), 0);
    EXPECT_EQ(putw(1, f), 0);
    EXPECT_EQ(fdup(f), 0);
    EXPECT_EQ(c_fperror(), 0);
    // The buffer stays in use until the stream is closed, so it must live at least that long.
    static char buf[BUFSIZ];
    setbuf(f, buf);
    EXPECT_EQ(setvbuf(f, nullptr, _IOLBF, 0), 0);
    fclose(f);
    EXPECT_EQ(readAll("idle.txt"), "");
    EXPECT_EQ(fclose(static_cast<OVFILE*>(nullptr)), 0);
    // The channel is already closed here, and closing it once more as a pipe still gives 0.
    EXPECT_EQ(c_pclose(f), 0);
}

TEST_F(ChannelTest, DirectFilesOpenOnlyAsDirectFiles) {
    // The file is made through the driver itself, with records of 32 bytes, so that opening can be
    // tested apart from fcreate.
    ASSERT_EQ(FileMngr->Driver(DRV_DIRECT)->Create("ledger", ORG_DIRECT, 32, 0), 0);
    CFileInfo info;
    EXPECT_EQ(t_FInfo(info, "ledger"), 0);
    EXPECT_EQ(info.iOrg, ORG_DIRECT);
    EXPECT_EQ(info.iDriver, DRV_DIRECT);
    EXPECT_EQ(t_Engine("ledger"), CBString("direct"));

    errno = 0;
    EXPECT_EQ(c_fopen("ledger", "r"), nullptr);  // a stream is asked for by default
    EXPECT_EQ(errno, 1064);
    EXPECT_EQ(c_fopen("ledger", "rk"), nullptr);
    EXPECT_EQ(errno, 1064);

    OVFILE* f = c_fopen("ledger", "rd");
    ASSERT_NE(f, nullptr) << errno;
    EXPECT_EQ(f->iOrg, ORG_DIRECT);
    EXPECT_EQ(f->iDriver, DRV_DIRECT);
    errno = 0;
    EXPECT_EQ(fgetc(f), -1);
    EXPECT_EQ(errno, 1064);
    EXPECT_EQ(f->iLastError, 1064);
    EXPECT_EQ(ferror(f), 1064);  // the last error, not a stream's flag
    // The organisation is checked before the buffer is used, so the null pointer is never written
    // to.
    EXPECT_EQ(fgets(nullptr, 10, f), nullptr);
    EXPECT_EQ(feof(f), 1);        // the driver's test: positioned before the first record
    EXPECT_EQ(_fcntl(f, 27, 0), 11);
    EXPECT_EQ(_fcntl(f, 19, 0), 32);
    // 0x20 for a direct file and 1 for reading.
    EXPECT_EQ(_fcntl(f, 11, 0), 0x21);
    EXPECT_EQ(fcntl(f, 19, 0), 32);
    EXPECT_EQ(fflush(f), 0);
}

TEST_F(ChannelTest, CreateAndOpenInOneCall) {
    ::unlink((kDisk + "stock.dir").c_str());
    // The mode string chooses both what is created and how it is opened: d for a direct file, +
    // for reading and writing.
    OVFILE* f = ovrin::fcreate("stock", "d+", 50, 0, 0);
    ASSERT_NE(f, nullptr) << errno;
    EXPECT_EQ(f->iOrg, ORG_DIRECT);
    EXPECT_EQ(f->iAccess, ACC_READWRITE);
    EXPECT_EQ(ovrin::fclose(f), 0);
    // A direct file without records already has 16 bytes, and its name on disk gets the ending
    // .dir.
    EXPECT_EQ(ovtest::ReadFile(kDisk + "stock.dir").size(), 16u);

    errno = 0;
    // An unknown letter is ignored, so the organisation stays a stream, which fcreate refuses. The
    // checks below prove that nothing was left on disk.
    EXPECT_EQ(ovrin::fcreate("other", "x", 50, 0, 0), nullptr);
    EXPECT_EQ(errno, 1064);
    EXPECT_FALSE(ovtest::Exists(kDisk + "other.dir"));
    EXPECT_FALSE(ovtest::Exists(kDisk + "other"));

    // A name that exists already is not created again: the code t_Create leaves stays.
    EXPECT_EQ(ovrin::fcreate("stock", "d+", 50, 0, 0), nullptr);
    EXPECT_NE(errno, 0);
}
