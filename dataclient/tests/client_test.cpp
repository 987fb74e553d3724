/*
 * Tests the client handle without a host, the conversion of doubles to and from packed decimal,
 * and the built shared library. The handle tests set options and read back the fields and the
 * message buffer; where a connection is needed, the connected field is simply set by hand and
 * cleared again before the client is deleted. The library tests run readelf, ldd and a probe
 * program through a shell and search their output, so they depend on those tools and on a lib
 * directory next to the one that holds the test program.
 */
#include "dclient.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <sstream>
#include <string>

namespace {

// Owns the client and deletes it at the end of the scope, also when an ASSERT leaves the test
// early. Do not copy it, as both copies would delete the same client. The pointer is null when the
// file count is refused, and the conversion lets the object be passed straight to the DCL
// functions.
struct Client {
    DataClient* dc;
    explicit Client(short files = 0) : dc(DCLNewClient(files)) {}
    ~Client() { DCLDeleteClient(dc); }
    DataClient* operator->() { return dc; }
    operator DataClient*() { return dc; }
};

TEST(Client, CreationLimits) {
    struct Case {
        short files;
        int channels;  // 0: no client
    };
    // A count of 0 asks for the default of 100 channels, 1 to 999 are taken as given, and anything
    // negative or from 1000 up yields no client.
    Case const cases[] = {{0, 100}, {1, 1}, {999, 999}, {1000, 0}, {-1, 0}, {-32768, 0}, {32767, 0}};
    for (auto const& c : cases) {
        DataClient* dc = DCLNewClient(c.files);
        if (!c.channels) {
            EXPECT_EQ(dc, nullptr) << c.files;
            continue;
        }
        ASSERT_NE(dc, nullptr) << c.files;
        EXPECT_EQ(dc->maxFiles, c.channels);
        EXPECT_EQ(dc->channels[0].fieldCount, -1);
        // Channels are numbered from 0 to maxFiles inclusive, so the array holds one entry more
        // than the count: with 999 files, index 999 is still valid.
        EXPECT_EQ(dc->channels[c.channels].buffer, nullptr);
        DCLDeleteClient(dc);
    }
}

TEST(Client, Defaults) {
    Client c;
    EXPECT_EQ(c->separator, ',');
    EXPECT_EQ(c->timeout, 15);
    EXPECT_EQ(c->numType, 2);
    EXPECT_EQ(c->localSet, CS_GEMLO);
    EXPECT_EQ(c->lockWait, 0);
    EXPECT_FALSE(DCLIsConnected(c));
    EXPECT_FALSE(DCLCanceled(c));
    EXPECT_EQ(DCLReturnCode(c), 0);
    EXPECT_STREQ(DCLErrorMessage(c), "");
    // An empty message has no number, which reads as -1 and so differs from the 0 of an "E00"
    // message.
    EXPECT_EQ(DCLErrorNumber(c), -1);
    ASSERT_EQ(GetSizeS(c->compressExt), 4);
    char const* const ext[] = {"csv", "txt", "doc", "pcl"};
    for (int i = 0; i < 4; ++i) EXPECT_STREQ(GetAtS(c->compressExt, i), ext[i]);
    EXPECT_EQ(c->onTimeout, nullptr);
    EXPECT_EQ(c->onEndTransfer, nullptr);
    // Deleting null must be accepted, which also lets the Client wrapper hold a refused client.
    DCLDeleteClient(nullptr);
}

// The delay is kept between 5 and 60 instead of being refused: 4 and -7 become 5, 90 becomes 60.
TEST(Client, Delay) {
    std::pair<short, short> const cases[] = {{0, 5}, {4, 5}, {5, 5}, {30, 30}, {60, 60}, {90, 60}, {600, 60}, {-7, 5}};
    Client c;
    for (auto [in, out] : cases) {
        DCLOptionDelay(c, in);
        EXPECT_EQ(c->timeout, out) << in;
    }
}

// Names are taken in any case here, and a refused name leaves the former set in place: "latin9"
// after "iso" still shows CS_ISO.
TEST(Client, CharSetOption) {
    struct Case {
        char const* name;
        bool ok;
        cset after;
    };
    // Each row runs after the one before it.
    Case const cases[] = {{"iso", true, CS_ISO},     {"latin9", false, CS_ISO}, {"Oem", true, CS_OEM},
                          {"dos", true, CS_OEM},     {"OVRIN", true, CS_OVRIN}, {"ansi", true, CS_ISO},
                          {"gemlo", true, CS_GEMLO}, {"", false, CS_GEMLO},     {nullptr, false, CS_GEMLO},
                          {"a very long name indeed", false, CS_GEMLO}};
    Client c;
    for (auto const& k : cases) {
        // Without the clearing, an E58 left by an earlier row could pass for the message of this
        // one.
        ClearMessage(c);
        EXPECT_EQ(DCLOptionCharSet(c, k.name), k.ok) << (k.name ? k.name : "(null)");
        EXPECT_EQ(c->localSet, k.after);
        if (!k.ok) {
            EXPECT_STREQ(c->message, "E58GEMLO, ISO or OEM parameter required.");
            EXPECT_EQ(DCLErrorNumber(c), 58);
        }
    }
}

TEST(Client, Comma) {
    Client c;
    DCLOptionComma(c, true);
    EXPECT_EQ(c->separator, ';');
    DCLOptionComma(c, false);
    EXPECT_EQ(c->separator, ',');
}

TEST(Client, MessageParts) {
    struct Case {
        char const* message;
        int number;
        char const* text;
    };
    // A number is read only from a capital E followed by two digits, and the text starts after
    // those three characters. Otherwise the number is -1 and the whole message is the text: "E9"
    // is too short and "E1A" has one digit only.
    Case const cases[] = {
        {"E02", 2, ""},
        {"E9", -1, "E9"},
        {"E50Not connected.", 50, "Not connected."},
        {"E00Welcome", 0, "Welcome"},
        {"", -1, ""},
        {"X00abc", -1, "X00abc"},
        {"EA1x", -1, "EA1x"},
        {"E1A", -1, "E1A"},
        {"e01", -1, "e01"},
        {"E99recv: Resource temporarily unavailable", 99, "recv: Resource temporarily unavailable"},
    };
    Client c;
    for (auto const& k : cases) {
        std::snprintf(c->message, kMessageSize, "%s", k.message);
        EXPECT_EQ(DCLErrorNumber(c), k.number) << k.message;
        EXPECT_STREQ(DCLErrorMessage(c), k.text) << k.message;
    }
}

TEST(Client, MessagesAreCut) {
    Client c;
    // With the three characters of "E47" the message would be 403 long. The name must stay long
    // enough to overflow kMessageSize, or the test no longer shows a cut.
    std::string host(400, 'h');
    SetMessage(c, "E47%s", host.c_str());
    EXPECT_EQ(std::strlen(c->message), kMessageSize - 1);
    EXPECT_EQ(DCLErrorNumber(c), 47);
}

// The connection is checked before any argument, so a bad parameter or channel number also ends in
// E50 here. GuardOrder shows the messages that follow once the client counts as connected.
TEST(Client, ServerCallsOfAnUnconnectedClientStopAtE50) {
    Client c;
    EXPECT_FALSE(DCLOptionLock(c, 300));
    EXPECT_STREQ(c->message, "E50Not connected.");
    EXPECT_EQ(c->lockWait, 0) << "the argument is not looked at";
    ClearMessage(c);
    EXPECT_FALSE(DCLOptionMath(c, "nonsense"));
    EXPECT_STREQ(c->message, "E50Not connected.");
    EXPECT_FALSE(DCLOptionMath(c, "IEEE"));
    EXPECT_EQ(c->numType, 2);
    for (short channel : {short(0), short(1), short(-1), short(101), short(32767)}) {
        // The buffer is overwritten each time, so that the E50 must come from this very call.
        std::strcpy(c->message, "E00");
        EXPECT_FALSE(DCLBinary(c, channel, 3, true)) << channel;
        EXPECT_STREQ(c->message, "E50Not connected.") << channel;
    }
}

// A connected client's guards, in their order, with a stand-in for the connection.
TEST(Client, GuardOrder) {
    // Three channels make 4 the first number out of range. Channel 0 gets its arrays only, channel
    // 2 a buffer and arrays as if a file were open, and channels 1 and 3 stay untouched for the
    // E52 rows.
    Client c(3);
    ASSERT_TRUE(MakeArrays(&c->channels[0]));
    c->channels[2].buffer = static_cast<char*>(std::malloc(16));
    ASSERT_TRUE(MakeArrays(&c->channels[2]));
    // A nonzero value is enough to get past the E50 guard.
    c->connected = 7;
    struct Case {
        bool inEvent;
        short channel;
        char const* message;  // null: passes
    };
    // The rows fix the order of the checks: channel -1 inside an event gives E61 and not E51, so
    // the event check comes first. Range comes next, then whether the file is open.
    Case const cases[] = {
        {true, 0, "E61Cannot be called from an event."}, {true, -1, "E61Cannot be called from an event."},
        {false, -1, "E51Invalid file channel."},        {false, 4, "E51Invalid file channel."},
        {false, 1, "E52File is not open."},              {false, 3, "E52File is not open."},
        {false, 0, nullptr},                             {false, 2, nullptr},
    };
    for (auto const& k : cases) {
        c->inEvent = k.inEvent;
        ClearMessage(c);
        EXPECT_EQ(CheckFile(c, k.channel), k.message == nullptr) << k.channel;
        EXPECT_EQ(DCLBinary(c, k.channel, 2, true), k.message == nullptr) << k.channel;
        EXPECT_STREQ(c->message, k.message ? k.message : "") << k.channel;
    }
    c->inEvent = false;
    // Setting flag 10000 makes the array grow, and an index in the gap, such as 9999, must read as
    // 0.
    EXPECT_TRUE(DCLBinary(c, 2, 10000, true)) << "the flags grow";
    EXPECT_EQ(GetAtB(c->channels[2].binary, 10000), 1);
    EXPECT_EQ(GetAtB(c->channels[2].binary, 9999), 0);
    EXPECT_TRUE(DCLBinary(c, 2, 10000, false));
    EXPECT_EQ(GetAtB(c->channels[2].binary, 10000), 0);
    EXPECT_FALSE(DCLBinary(c, 2, -1, true));
    ClearMessage(c);
    // The client counts as connected now, so the parameter itself is judged and the answer is E57,
    // where the unconnected client gave E50.
    ASSERT_TRUE(DCLOptionMath(c, "x") == false);
    EXPECT_STREQ(c->message, "E57BCD or IEEE parameter required.");
    c->connected = 0;  // nothing to say good-bye to
}

TEST(Client, EventSetters) {
    Client c;
    // The lambdas capture nothing, so they convert to plain function pointers, and the casts below
    // give the same pointers again for the comparison.
    auto t = [](DataClient*) {};
    auto text = [](DataClient*, char*) {};
    auto size = [](DataClient*, int) {};
    auto end = [](DataClient*, bool) {};
    DCLOnTimeoutEvent(c, t);
    DCLOnStdoutEvent(c, text);
    DCLOnStderrEvent(c, text);
    DCLOnYieldEvent(c, t);
    DCLOnBeginTransferEvent(c, size);
    DCLOnProgressTransferEvent(c, size);
    DCLOnEndTransferEvent(c, end);
    EXPECT_EQ(c->onTimeout, static_cast<DCLEventHandler>(t));
    EXPECT_EQ(c->onStdout, static_cast<DCLTextEventHandler>(text));
    EXPECT_EQ(c->onStderr, static_cast<DCLTextEventHandler>(text));
    EXPECT_EQ(c->onYield, static_cast<DCLEventHandler>(t));
    EXPECT_EQ(c->onBeginTransfer, static_cast<DCLSizeEventHandler>(size));
    EXPECT_EQ(c->onProgressTransfer, static_cast<DCLSizeEventHandler>(size));
    EXPECT_EQ(c->onEndTransfer, static_cast<DCLEndEventHandler>(end));
    // Setting null takes a handler away again.
    DCLOnTimeoutEvent(c, nullptr);
    EXPECT_EQ(c->onTimeout, nullptr);
}

using Bcd = std::array<unsigned char, 8>;

// The conversion works in place on eight bytes, and memcpy moves the double in and out without
// breaking the aliasing rules.
Bcd ToBcd(double d) {
    Bcd b;
    std::memcpy(b.data(), &d, 8);
    ieee2bcd(b.data());
    return b;
}

TEST(Bcd, FromDoubles) {
    // NaN and plus infinity share one result, 0x80 and then zeros, and minus infinity adds the
    // sign bit. Finite values out of range go to the nearest limit instead: 1e200 becomes exponent
    // byte 0xFF with thirteen nines, 1e-200 exponent byte 1 with the digit 1.
    double const nan = std::numeric_limits<double>::quiet_NaN();
    double const inf = std::numeric_limits<double>::infinity();
    // The first byte is the exponent plus 129, the high bit of the second is the sign, and
    // thirteen digits follow, the first of them before the decimal point. For 1234.5678 the byte
    // is 0x84, or 132, so the digits 1.2345678 are scaled by 10 to the 3. For -40000 it is 0x85,
    // and the second byte is 0x84: sign and digit 4.
    std::pair<double, Bcd> const cases[] = {
        {1234.5678, {0x84, 0x01, 0x23, 0x45, 0x67, 0x80, 0, 0}},
        {0.5, {0x81, 0x00, 0x50, 0, 0, 0, 0, 0}},
        {1e200, {0xFF, 0x09, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99}},
        {1e-200, {0x01, 0x01, 0, 0, 0, 0, 0, 0}},
        {nan, {0x80, 0, 0, 0, 0, 0, 0, 0}},
        {inf, {0x80, 0, 0, 0, 0, 0, 0, 0}},
        {-inf, {0x80, 0x80, 0, 0, 0, 0, 0, 0}},
        {0.0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {-0.0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {-40000, {0x85, 0x84, 0x00, 0, 0, 0, 0, 0}},
        {1.5e-5, {0x7C, 0x01, 0x50, 0, 0, 0, 0, 0}},
        // 15 significant digits, the last two dropped without rounding.
        {0.123456789012399, {0x81, 0x00, 0x12, 0x34, 0x56, 0x78, 0x90, 0x12}},
        {99999999999999.9, {0x8E, 0x09, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99}},
        {-1e200, {0xFF, 0x89, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99}},
        {-1e-200, {0x01, 0x81, 0, 0, 0, 0, 0, 0}},
    };
    for (auto const& [d, bytes] : cases) EXPECT_EQ(ToBcd(d), bytes) << d;
}

TEST(Bcd, ToDoubles) {
    // The comparison below is exact, which works because no value has more than 13 significant
    // digits; 123456789012.3 uses them all.
    for (double d : {1234.5678, 0.5, -40000.0, 1.5e-5, 0.0, 1e100, -3.25, 123456789012.3}) {
        Bcd b = ToBcd(d);
        bcd2ieee(b.data());
        double back;
        std::memcpy(&back, b.data(), 8);
        EXPECT_EQ(back, d);
    }
    // Exponent byte 0xFF is 255, and 255 less 129 gives the 126 expected below.
    Bcd largest = {0xFF, 0x09, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99};
    bcd2ieee(largest.data());
    double v;
    std::memcpy(&v, largest.data(), 8);
    EXPECT_EQ(v, 9.999999999999e126);
    Bcd zero = {0, 0x85, 0x12, 0, 0, 0, 0, 0};  // exponent byte 0 is zero whatever follows
    bcd2ieee(zero.data());
    std::memcpy(&v, zero.data(), 8);
    EXPECT_EQ(v, 0.0);
}

TEST(Bcd, FileLength) {
    // mkstemp writes the final name into this buffer, so it must be a writable array.
    char path[] = "/tmp/dcl_lengthXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "12345", 5), 5);
    // The stream takes over the descriptor, so fclose closes both and no separate close is needed.
    FILE* f = fdopen(fd, "rb");
    EXPECT_EQ(filelength(f), 5);
    std::fclose(f);
    unlink(path);
    EXPECT_EQ(filelength(nullptr), -1);
}

// The shared library as outside programs see it.

std::string Shell(std::string const& cmd) {
    // Returns standard output only, so commands that need error output redirect it themselves. A
    // pipe that cannot be opened gives an empty string, and the exit status is dropped.
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

std::string BinDir() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink adds no NUL, so the length comes from its result. On failure the string is empty,
    // and so is the directory returned.
    std::string s(buf, n > 0 ? size_t(n) : 0);
    return s.substr(0, s.rfind('/'));
}

TEST(SharedLibrary, APlainCProgramLinksItAlone) {
    std::string probe = BinDir() + "/dcl_cprobe";
    // Shell drops the exit status, so the command prints it as text to be searched for.
    std::string out = Shell(probe + " 2>&1; echo rc=$?");
    EXPECT_NE(out.find("probe passed"), std::string::npos) << out;
    EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
    std::string libs = Shell("ldd " + probe);
    EXPECT_NE(libs.find("libdataclient.so"), std::string::npos) << libs;
    std::istringstream lines(libs);
    std::string line;
    std::string libDir = BinDir() + "/../lib/";
    while (std::getline(lines, line)) {
        // The library's own line is skipped because its path may well contain the "/build/" that
        // the other lines must not show.
        if (line.find("libdataclient.so") != std::string::npos) continue;
        EXPECT_EQ(line.find("libov"), std::string::npos) << line;
        EXPECT_EQ(line.find("/build/"), std::string::npos) << line;
    }
    std::string own = Shell("ldd " + BinDir() + "/../lib/libdataclient.so");
    EXPECT_EQ(own.find("libov"), std::string::npos) << own;
}

std::set<std::string> Exported() {
    std::set<std::string> names;
    std::istringstream in(Shell("readelf --dyn-syms -W " + BinDir() + "/../lib/libdataclient.so"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string num, value, size, type, bind, vis, ndx, name;
        // Rows with fewer than eight columns, such as blank lines and the nameless first symbol,
        // are passed over here.
        if (!(f >> num >> value >> size >> type >> bind >> vis >> ndx >> name)) continue;
        // Undefined symbols are imports, local ones cannot be seen from outside, and "Ndx" is the
        // heading row, which has eight columns as well.
        if (ndx == "UND" || bind == "LOCAL" || ndx == "Ndx") continue;
        // A version suffix such as "@@VER" is cut off; a name without one stays whole.
        names.insert(name.substr(0, name.find('@')));
    }
    return names;
}

TEST(SharedLibrary, ExportsExactlyItsInterface) {
    std::set<std::string> const expected = {
        "NewByteArray", "NewWordArray", "NewLongArray", "NewDoubleArray", "NewStringArray",
        "DeleteByteArray", "DeleteWordArray", "DeleteLongArray", "DeleteDoubleArray", "DeleteStringArray",
        "SetAtGrowB", "SetAtGrowW", "SetAtGrowL", "SetAtGrowD", "SetAtGrowS",
        "GetAtB", "GetAtW", "GetAtL", "GetAtD", "GetAtS", "GetLengthS", "GetSizeS",
        "RemoveAllB", "RemoveAllW", "RemoveAllL", "RemoveAllD", "RemoveAllS",
        "DCLNewClient", "DCLDeleteClient", "DCLConnect", "DCLLogOn", "DCLDisconnect", "DCLClientAddress",
        "DCLCancel", "DCLIsConnected", "DCLReturnCode", "DCLCanceled",
        "DCLErrorMessage", "DCLErrorNumber", "DCLOptionDelay", "DCLOptionLock", "DCLOptionComma",
        "DCLOptionMath", "DCLOptionCharSet", "DCLOnTimeoutEvent", "DCLOnStdoutEvent",
        "DCLOnStderrEvent", "DCLOnYieldEvent", "DCLOnBeginTransferEvent",
        "DCLOnProgressTransferEvent", "DCLOnEndTransferEvent", "DCLBinary",
        "DCLOpen", "DCLClose", "DCLCloseAll", "DCLIsSequential", "DCLGetSize", "DCLGetType", "DCLGetStr",
        "DCLGetField", "DCLGetInt", "DCLGetLong", "DCLGetFloat", "DCLSetStr", "DCLSetField", "DCLSetInt",
        "DCLSetLong", "DCLSetFloat", "DCLClearRecord",
        "DCLGet", "DCLInput", "DCLLinput", "DCLRead", "DCLInputKey", "DCLLinputKey", "DCLReadKey",
        "DCLReadPrev", "DCLReadNext", "DCLReadTop", "DCLReadEnd", "DCLPut", "DCLPrint", "DCLPrintLine",
        "DCLPrintKey", "DCLWrite", "DCLWriteKey", "DCLDelete", "DCLUnlock", "DCLEof", "DCLLockedBy",
        "DCLChDir", "DCLMkDir", "DCLRmDir", "DCLClear", "DCLErase", "DCLExist", "DCLSetFtime", "DCLCreate",
        "DCLRename", "DCLAttach", "DCLGetFtime", "DCLSysEnv", "DCLFcntl", "DCLDateTime", "DCLUserDef",
        "DCLListTree", "DCLSystem", "DCLStart", "DCLPutFile", "DCLGetFile",
        "ieee2bcd", "bcd2ieee", "filelength",
    };
    // The sets must be equal, so an extra export fails as much as a lost one, and a new public
    // function has to be added to the list. Internal helpers that the tests call directly, such as
    // Translate and CheckFile, must stay out of it.
    EXPECT_EQ(Exported(), expected);
}

// libovrin exports ieee2bcd, bcd2ieee and filelength with other rules; a program linking both
// must not change what this library does, so none of its own calls goes through the dynamic
// symbol table.
TEST(SharedLibrary, OwnCallsBindInside) {
    std::string relocs = Shell("readelf -r -W " + BinDir() + "/../lib/libdataclient.so");
    // Empty output, as from a failed command, would pass every search below.
    ASSERT_FALSE(relocs.empty());
    // The leading space ties each entry to the start of a symbol name, and a prefix such as " DCL"
    // covers the whole family.
    for (char const* name : {" ieee2bcd", " bcd2ieee", " filelength", " DCL", " SetAtGrow", " RemoveAll"})
        EXPECT_EQ(relocs.find(name), std::string::npos) << name;
}

}  // namespace
