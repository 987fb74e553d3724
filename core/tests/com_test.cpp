// Serial ports as channels, with pseudo-terminals standing in for the port devices: the test
// keeps the pty's slave side open and reads its line settings while the channel has it.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/channel.h"
#include "core/drivers/com.h"
#include "core/filemngr.h"
#include "core/stdio.h"
#include "core/tests/channel_fixture.h"

using namespace ovrin;

namespace {

class Pty {
public:
    Pty() {
        char name[128];
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) std::abort();
        path = name;
    }
    ~Pty() {
        if (master >= 0) ::close(master);
        ::close(slave);
    }
    Pty(Pty const&) = delete;
    Pty& operator=(Pty const&) = delete;
    // A pty hands written bytes to its master in pieces as it pleases: read until n arrived
    // (or the line has been quiet for a second).
    ssize_t ReadMaster(char* buf, size_t n) const {
        size_t got = 0;
        while (got < n) {
            struct pollfd p {master, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) break;
            ssize_t r = ::read(master, buf + got, n - got);
            if (r <= 0) break;
            got += size_t(r);
        }
        return ssize_t(got);
    }
    struct termios Settings() const {
        struct termios t {};
        EXPECT_EQ(::tcgetattr(slave, &t), 0);
        return t;
    }
    void CloseMaster() {
        ::close(master);
        master = -1;
    }
    int master = -1, slave = -1;
    std::string path;
};

bool sameSettings(struct termios const& a, struct termios const& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class ComTest : public chtest::ChannelTest {
protected:
    void TearDown() override {
        ChannelTest::TearDown();
        ::unsetenv("b_com1");
        ::unsetenv("b_com2");
    }
    static CCom& com() { return *FileMngr->pCom; }
    static struct termios applied(OVFILE* f) { return com().Settings(fileno(f))->stApplied; }
};

TEST_F(ComTest, OptionsOfThePortsVariable) {
    struct Case {
        const char* value;
        const char* path;
        int32_t speed;
        int16_t bits, parity, handshake;
    };
    const Case cases[] = {
        {"/dev/ttyS1,B19200,W8,PE", "/dev/ttyS1", 14, 8, 1, 0},
        {"/dev/ttyS0", "/dev/ttyS0", 13, 7, 0, 0},
        {"/dev/ttyS0,B14400", "/dev/ttyS0", 13, 7, 0, 0},
        {"/dev/ttyS0,XON/XOFF", "/dev/ttyS0", 13, 7, 0, 2},
        {"/dev/ttyS0,CTS", "/dev/ttyS0", 13, 7, 0, 4},
        // The first option may follow a blank; later ones follow commas only.
        {"/dev/ttyS0 B38400,W8", "/dev/ttyS0", 15, 8, 0, 0},
        {"/dev/ttyS0,B57600, W8,PO", "/dev/ttyS0", 4097, 7, 2, 0},
        {"/dev/ttyS0,,b115200,w8,pz,e3", "/dev/ttyS0", 4098, 8, 3, 3},
        {"/dev/ttyS0,B921600,E9", "/dev/ttyS0", 4103, 7, 0, 0},
        {"/dev/ttyS0,E5,PE,NP", "/dev/ttyS0", 13, 7, 0, 5},
        {"/dev/ttyS0,B300,BIDIR,PN,W7", "/dev/ttyS0", 7, 7, 0, 0},
        {"/dev/ttyS0,B,Q1,E", "/dev/ttyS0", 13, 7, 0, 0},
        {"/dev/ttyS0,B99999999999999999999999", "/dev/ttyS0", 13, 7, 0, 0},
        {"/dev/ttyS0,B600,B1200,B2400,B4800,B230400,B460800", "/dev/ttyS0", 4100, 7, 0, 0},
    };
    for (Case const& c : cases) {
        ::setenv("b_com1", c.value, 1);
        CFileInfo info;
        ASSERT_EQ(t_FInfo(info, "COM1"), 0) << c.value;
        EXPECT_EQ(info.iOrg, ORG_STREAM);
        EXPECT_EQ(info.iDevice, DEV_SERIAL);
        EXPECT_EQ(info.iDriver, DRV_COM);
        EXPECT_STREQ(info.sName.c_str(), "COM1");
        EXPECT_STREQ(info.sLinuxName.c_str(), c.path) << c.value;
        EXPECT_EQ(info.iSpeed, c.speed) << c.value;
        EXPECT_EQ(info.iDataBits, c.bits) << c.value;
        EXPECT_EQ(info.iParity, c.parity) << c.value;
        EXPECT_EQ(info.iHandshake, c.handshake) << c.value;
        EXPECT_EQ(info.bOutXon, 0);
    }
    // The variable is named by the part of the name after its last colon, in lower case.
    ::setenv("b_com2", "/dev/ttyS2,B2400", 1);
    EXPECT_STREQ(com().linuxdev("X:Y:Com2"), "/dev/ttyS2,B2400");
    errno = 0;
    EXPECT_EQ(com().linuxdev("com3"), nullptr);
    EXPECT_EQ(errno, 1005);
    // At most 255 characters of the value are kept.
    ::setenv("b_com2", std::string(300, 'v').c_str(), 1);
    EXPECT_EQ(std::strlen(com().linuxdev("com2")), 255u);
}

TEST_F(ComTest, OpenAppliesTheLineSettingsAndCloseRestoresThem) {
    Pty pty;
    struct termios before = pty.Settings();
    ::setenv("b_com1", (pty.path + ",B19200,W8,PE").c_str(), 1);
    OVFILE* f = c_fopen("com1", "r+");
    ASSERT_NE(f, nullptr) << errno;
    EXPECT_EQ(f->iDriver, DRV_COM);
    EXPECT_EQ(f->iDevice, DEV_SERIAL);
    EXPECT_EQ(f->iOrg, ORG_STREAM);
    EXPECT_EQ(f->iAccess, ACC_READWRITE);
    EXPECT_STREQ(f->sLinuxName.c_str(), pty.path.c_str());
    EXPECT_EQ(f->iRecLen, 2049);
    // Back to blocking once open.
    EXPECT_EQ(::fcntl(::fileno(f->pFile), F_GETFL) & O_NONBLOCK, 0);

    struct termios t = applied(f);
    EXPECT_EQ(cfgetospeed(&t), speed_t(14));
    EXPECT_EQ(cfgetispeed(&t), speed_t(14));
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_NE(t.c_cflag & PARENB, 0u);
    EXPECT_EQ(t.c_cflag & (CREAD | HUPCL | CLOCAL), tcflag_t(CREAD | HUPCL | CLOCAL));
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_iflag, tcflag_t(IGNBRK | INPCK));
    EXPECT_EQ(t.c_oflag, 0u);
    EXPECT_EQ(t.c_lflag, before.c_lflag);
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    EXPECT_TRUE(sameSettings(com().Settings(fileno(f))->stSaved, before));
    // What the device took (a pty keeps 8 bits and no parity whatever it is told).
    struct termios dev = pty.Settings();
    EXPECT_EQ(cfgetospeed(&dev), speed_t(14));
    EXPECT_EQ(dev.c_iflag, tcflag_t(IGNBRK | INPCK));
    EXPECT_EQ(dev.c_oflag, 0u);
    EXPECT_EQ(dev.c_cflag & (CRTSCTS | CLOCAL), tcflag_t(CLOCAL));

    // Bytes both ways.
    EXPECT_EQ(fputs("AT\r", f), 0);
    char buf[8] = {};
    ASSERT_EQ(pty.ReadMaster(buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "AT\r");
    EXPECT_EQ(com().Write("OK", 1, 2, f), 2u);
    ASSERT_EQ(pty.ReadMaster(buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "OK");
    ASSERT_EQ(::write(pty.master, "hi\n", 3), 3);  // the line discipline is left as it was: canonical
    EXPECT_EQ(fgetc(f), 'h');
    EXPECT_EQ(com().Unget('H', f), 'H');
    EXPECT_EQ(fgetc(f), 'H');
    EXPECT_EQ(fgetc(f), 'i');

    fclose(f);
    EXPECT_TRUE(sameSettings(pty.Settings(), before));
}

TEST_F(ComTest, PathOnlyAndFlowControl) {
    struct Case {
        const char* options;
        tcflag_t iflag, cflagFlow;
        speed_t speed;
    };
    const Case cases[] = {
        {"", IGNBRK | IGNPAR, 0, 13},
        {",B14400", IGNBRK | IGNPAR, 0, 13},
        {",XON/XOFF", IGNBRK | IGNPAR | IXOFF, 0, 13},
        {",E2,PO", IGNBRK | INPCK | IXOFF, 0, 13},
        {",E3", IGNBRK | IGNPAR, CRTSCTS, 13},
        {",CTS,B115200", IGNBRK | IGNPAR, CRTSCTS, 4098},
        {",E1", IGNBRK | IGNPAR, 0, 13},
    };
    for (Case const& c : cases) {
        Pty pty;
        struct termios before = pty.Settings();
        ::setenv("b_com1", (pty.path + c.options).c_str(), 1);
        OVFILE* f = c_fopen("com1", "w");
        ASSERT_NE(f, nullptr) << c.options << " " << errno;
        struct termios t = applied(f);
        bool sevenBits = std::string(c.options).find("W8") == std::string::npos;
        EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(sevenBits ? CS7 : CS8)) << c.options;
        EXPECT_EQ(t.c_iflag, c.iflag) << c.options;
        EXPECT_EQ(t.c_cflag & CRTSCTS, c.cflagFlow) << c.options;
        struct termios dev = pty.Settings();
        EXPECT_EQ(dev.c_iflag, c.iflag) << c.options;
        EXPECT_EQ(dev.c_cflag & CRTSCTS, c.cflagFlow) << c.options;
        EXPECT_EQ(cfgetospeed(&dev), c.speed) << c.options;
        fclose(f);
        EXPECT_TRUE(sameSettings(pty.Settings(), before)) << c.options;
    }
}

TEST_F(ComTest, GetDataAndSetDataCarryBothRecords) {
    Pty pty;
    struct termios before = pty.Settings();
    ::setenv("b_com1", (pty.path + ",B4800,W8").c_str(), 1);
    OVFILE* f = c_fopen("com1", "r");
    ASSERT_NE(f, nullptr) << errno;
    int ch = fileno(f);
    CBString data = com().GetData(ch);
    ASSERT_EQ(data.length(), 120);
    EXPECT_EQ(std::memcmp(data.data(), &before, 60), 0);
    struct termios t = applied(f);
    EXPECT_EQ(std::memcmp(data.data() + 60, &t, 60), 0);

    EXPECT_EQ(com().SetData(ch, data.data(), data.length()), 1);
    EXPECT_TRUE(com().GetData(ch) == data);
    // Anything but the whole block is refused and changes nothing.
    EXPECT_EQ(com().SetData(ch, data.data(), 60), 0);
    EXPECT_EQ(com().SetData(ch, nullptr, 120), 0);
    EXPECT_EQ(com().SetData(FileMngr->iChannels, data.data(), 120), 0);
    EXPECT_TRUE(com().GetData(ch) == data);
    EXPECT_TRUE(com().GetData(-1).empty());

    // The records taken over are what close puts back; the device keeps what it has until then.
    CBString other = data;
    struct termios saved = before;
    cfsetospeed(&saved, B1200);
    cfsetispeed(&saved, B1200);
    std::memcpy(other.data(), &saved, 60);
    EXPECT_EQ(com().SetData(ch, other.data(), other.length()), 1);
    struct termios dev = pty.Settings();
    EXPECT_EQ(cfgetospeed(&dev), speed_t(B4800));
    fclose(f);
    dev = pty.Settings();
    EXPECT_EQ(cfgetospeed(&dev), speed_t(B1200));
}

TEST_F(ComTest, BadPortsAndDevices) {
    errno = 0;
    EXPECT_EQ(c_fopen("com1", "r"), nullptr);
    EXPECT_EQ(errno, 1005);
    CFileInfo info;
    EXPECT_EQ(t_FInfo(info, "com1"), 1005);

    ::setenv("b_com1", "/dev/ovrin-no-such-port,B9600", 1);
    errno = 0;
    EXPECT_EQ(c_fopen("com1", "r+"), nullptr);
    EXPECT_EQ(errno, ENOENT);

    // A device of a port opens only as a stream.
    Pty pty;
    ::setenv("b_com1", pty.path.c_str(), 1);
    int ch = t_NextFile();
    EXPECT_EQ(thrown([&] { t_Open(ch, "com1", DEV_SERIAL, ORG_DIRECT, ACC_READWRITE, 0); }), 1064);
    EXPECT_FALSE(t_GetFileChecked(ch)->bOpen);
}

TEST_F(ComTest, PortWhoseOtherSideHasGone) {
    Pty pty;
    ::setenv("b_com1", (pty.path + ",B9600").c_str(), 1);
    OVFILE* f = c_fopen("com1", "r+");
    ASSERT_NE(f, nullptr) << errno;
    pty.CloseMaster();
    ::alarm(20);  // a close that hangs ends the test program instead of the whole run
    EXPECT_EQ(com().Put('x', f), -1);
    EXPECT_EQ(com().Write("abc", 1, 3, f), 0u);
    EXPECT_EQ(fgetc(f), -1);
    fclose(f);
    ::alarm(0);
    EXPECT_FALSE(f->bOpen);
}

TEST_F(ComTest, FileStandingInForAPort) {
    // No line settings to apply or restore: the bytes go through all the same.
    ::setenv("b_com1", "/tmp/port.out,B19200", 1);
    ovtest::WriteFile("/tmp/port.out", "");
    OVFILE* f = c_fopen("com1", "w");
    ASSERT_NE(f, nullptr) << errno;
    EXPECT_EQ(fputs("line\n", f), 0);
    fclose(f);
    EXPECT_EQ(ovtest::ReadFile("/tmp/port.out"), "line\n");
}

TEST_F(ComTest, Utf8PortWritesAndReadsUtf8Bytes) {
    Pty pty;
    ::setenv("b_com1", pty.path.c_str(), 1);
    int ch = t_NextFile();
    ASSERT_EQ(t_Open(ch, "com1", DEV_SERIAL, ORG_STREAM, ACC_READWRITE, CS_UTF8), 1);
    OVFILE* f = t_GetFile(ch);
    // A block's bytes are code points; the port gets their UTF-8 in one go.
    EXPECT_EQ(com().Write("\xE9" "a\xFF", 1, 3, f), 3u);
    EXPECT_EQ(com().Put(0x20AC, f), 0x20AC);
    char buf[16] = {};
    ASSERT_EQ(pty.ReadMaster(buf, 8), 8);
    EXPECT_EQ(std::string(buf, 8), "\xC3\xA9" "a\xC3\xBF\xE2\x82\xAC");
    // Reading on the same stream decodes them back.
    ASSERT_EQ(::write(pty.master, "\xC3\xA9z\n", 4), 4);
    EXPECT_EQ(com().Get(f), 0xE9);
    EXPECT_EQ(com().Unget(0x20AC, f), 0x20AC);
    EXPECT_EQ(com().Get(f), 0x20AC);
    EXPECT_EQ(com().Get(f), 'z');
    t_Close(ch);
}

}  // namespace
