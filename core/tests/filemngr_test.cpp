/*
 * Tests the file manager's settings, the channel record, the defaults of the storage interface,
 * file copying and the splitting of command lines. The settings come from environment variables,
 * so each of those cases runs in a child process with its own environment and reports through its
 * exit code, and in the first test also through its output. The other tests call the code directly
 * and must release what they get: channel buffers with free, split commands with nargv_free.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/drivers/sql.h"
#include "core/filemngr.h"
#include "core/nargv.h"
#include "core/ovfile.h"
#include "core/storage.h"
#include "tests/support/sandbox.h"

using namespace ovrin;
using ovtest::RunChild;

TEST(FileManager, SettingsFromEnvironment) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string expect;  // channels newline lib ext
    };
    // The channel count is the setting plus 3, with the setting held to 1000 at most: 10 gives 13
    // and 2000 gives 1003. Zero, negative or unreadable values fall back to 100, hence 103. For
    // b_opennl, 1 gives 64, 2 gives 192 and other values 128. A yes, on or nonzero number in
    // b_notlibcompatible turns the library flag off, while an unknown word leaves it on.
    const Case cases[] = {
        {{}, "103 128 1 .dat.idx"},
        {{{"b_maxfiles", "2000"}}, "1003 128 1 .dat.idx"},
        {{{"b_maxfiles", "10"}}, "13 128 1 .dat.idx"},
        {{{"b_maxfiles", "-5"}}, "103 128 1 .dat.idx"},
        {{{"b_maxfiles", "abc"}}, "103 128 1 .dat.idx"},
        {{{"b_maxfiles", "0"}}, "103 128 1 .dat.idx"},
        {{{"b_maxfiles", "1000"}}, "1003 128 1 .dat.idx"},
        {{{"b_opennl", "1"}}, "103 64 1 .dat.idx"},
        {{{"b_opennl", "2"}}, "103 192 1 .dat.idx"},
        {{{"b_opennl", "7"}}, "103 128 1 .dat.idx"},
        {{{"b_bkisam", "1"}}, "103 128 1 .bkd.bki"},
        {{{"b_bkisam", "0"}}, "103 128 1 .dat.idx"},
        {{{"b_notlibcompatible", "yes"}}, "103 128 0 .dat.idx"},
        {{{"b_notlibcompatible", "ON"}}, "103 128 0 .dat.idx"},
        {{{"b_notlibcompatible", "1"}}, "103 128 0 .dat.idx"},
        {{{"b_notlibcompatible", "5"}}, "103 128 0 .dat.idx"},
        {{{"b_notlibcompatible", "no"}}, "103 128 1 .dat.idx"},
        {{{"b_notlibcompatible", "off"}}, "103 128 1 .dat.idx"},
        {{{"b_notlibcompatible", "0"}}, "103 128 1 .dat.idx"},
        {{{"b_notlibcompatible", "maybe"}}, "103 128 1 .dat.idx"},
    };
    for (const auto& c : cases) {
        auto r = RunChild(
            [] {
                CFileManager fm(false);
                fm.Init(false);
                std::printf("%d %d %d %s%s", fm.iChannels, fm.iNewLine, fm.bLibCompatible, fm.sDataExt.c_str(),
                            fm.sIndexExt.c_str());
                // The exit code carries what the printed line does not: the file table has one
                // entry per channel, and the storage driver looked up by number is the manager's
                // own object.
                return int(fm.vFiles.size()) == fm.iChannels && fm.Driver(DRV_STORAGE) == fm.pStorage ? 0 : 1;
            },
            c.env);
        EXPECT_EQ(r.code(), 0);
        EXPECT_EQ(r.out, c.expect);
    }
}

TEST(FileManager, SqlSettingsWithoutHostMakeNoConnection) {
    // A half-given setting never tries to connect; a whole one tries, and its refusal (here: no
    // password key file) reaches start-up's caller.
    struct Case {
        const char* base;
        int code;
    } cases[] = {{"mariadb", 0}, {"mariadb:", 0}, {":host", 0}, {"mariadb:host:3307", 1}, {"mariadb:host", 1}};
    // Both the part before the colon and the host are needed for a try, while the port may be left
    // out. The expected code is the child's: 0 for no attempt, 1 for a refusal.
    for (auto const& c : cases) {
        auto r = RunChild(
            [] {
                CFileManager fm(false);
                try {
                    fm.Init(false);
                } catch (int e) {
                    // A refusal must arrive as 1045 and leave the driver object in place with
                    // flavour 0. Exit code 2 keeps other errors apart from it.
                    return e == 1045 && fm.pSql->iFlavour == 0 ? 1 : 2;
                }
                return 0;
            },
            {{"b_sqlbase", c.base}, {"b_sqlpass", "x"}, {"b_sqlkeyfile", "/tmp/none"}});
        EXPECT_EQ(r.code(), c.code) << c.base;
    }
}

TEST(ChannelRecord, PlainPartAndFlags) {
    OVFILE f;
    EXPECT_FALSE(f.bOpen);
    EXPECT_EQ(f.pBuffer, nullptr);
    f.iFlags = 0xC0;
    // The first value goes in as it is and the second is shifted up by 16 bits: 0xC0 | 0x400 |
    // 0x2000000 is 0x020004C0.
    f.SetCharSet(0x400, 0x200);
    EXPECT_EQ(f.iFlags, 0x020004C0u);
    f.iFlags |= FL_QUOTE;
    // The return value is the flags before clearing, still with the quote bit 0x10, so a caller
    // can put them back later.
    EXPECT_EQ(f.ClearQuoteMode(), 0x020004D0u);
    EXPECT_EQ(f.iFlags, 0x020004C0u);
    for (int org : {8, 512, 4096}) {
        f.iOrg = org;
        EXPECT_TRUE(f.IsDirect());
    }
    // The added bit 16 turns the answer round, although bit 8 is still set.
    f.iOrg = 8 | 16;
    EXPECT_FALSE(f.IsDirect());
    for (int org : {2, 4, 2048}) {
        f.iOrg = org;
        EXPECT_TRUE(f.IsIndexed());
    }

    // Loading a plain part copies every field and leaves the names alone.
    _OVFILE plain;
    plain.bOpen = true;
    plain.iOrg = 2;
    plain.iRecLen = 27;
    plain.iIndex = 3;
    OVFILE g;
    g.sName = "a.b:c";
    g = plain;
    EXPECT_TRUE(g.bOpen);
    EXPECT_EQ(g.iRecLen, 27);
    EXPECT_EQ(g.iIndex, 3);
    EXPECT_EQ(g.sName, "a.b:c");
    // Pins the byte layout of the plain part: these fields must stay at offsets 0, 4, 88 and 132.
    // Reading one byte is enough because the values are below 256 and the low byte comes first on
    // a little-endian machine.
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&plain);
    EXPECT_EQ(raw[0], 1);
    EXPECT_EQ(raw[4], 2);
    EXPECT_EQ(raw[88], 27);
    EXPECT_EQ(raw[132], 3);

    CFileInfo info;
    EXPECT_EQ(info.iSpeed, 13);
    EXPECT_EQ(info.iDataBits, 7);
    // A long key is enough by itself. The key then goes back to 10 so that the data length alone
    // decides, with the limit between 32756 and 32757.
    info.iKeyLen = 251;
    EXPECT_TRUE(info.IsLisam());
    info.iKeyLen = 10;
    info.iDataLen = 32756;
    EXPECT_FALSE(info.IsLisam());
    info.iDataLen = 32757;
    EXPECT_TRUE(info.IsLisam());
    EXPECT_TRUE(info.IsLdirect());
}

TEST(StorageBase, DefaultsOfTheInterface) {
    CStorage s(103);
    OVFILE f;
    CFileInfo info;
    EXPECT_EQ(s.Info(info, "x"), 0);
    // True only for a thrown 1064, "Invalid access method"; a call that returns normally counts as
    // a failure.
    auto throwsNotSupported = [](auto&& fn) {
        try {
            fn();
        } catch (int e) {
            return e == 1064;
        }
        return false;
    };
    EXPECT_TRUE(throwsNotSupported([&] { s.ReadKey(&f); }));
    EXPECT_TRUE(throwsNotSupported([&] { s.Get(&f); }));
    EXPECT_TRUE(throwsNotSupported([&] { s.Open(&f, info); }));
    EXPECT_TRUE(throwsNotSupported([&] { s.Create("x", 2, 10, 2); }));
    EXPECT_TRUE(throwsNotSupported([&] { s.Begin(); }));
    // Locking, closing and setting data report success in the base class, where reading, opening
    // and creating throw.
    EXPECT_TRUE(s.Lock(&f, 0, 10));
    EXPECT_EQ(s.Unlock(&f, 0, 10), 1);
    EXPECT_EQ(s.UnlockKey(&f), 1);
    EXPECT_EQ(s.Close(&f), 1);
    EXPECT_EQ(s.SetLock(5), 1);
    EXPECT_EQ(s.GetData(3), "");
    EXPECT_EQ(s.SetData(3, "abc", 3), 1);

    EXPECT_EQ(s.AllocBuffers(&f), 1);
    EXPECT_EQ(f.iRecLen, 2049);
    EXPECT_EQ(f.iDataLen, 2049);
    // Both pointers name one block, so it is freed once, through pBuffer.
    EXPECT_EQ(f.pBuffer, f.pData);
    std::memcpy(f.pBuffer, "keep", 4);
    // The second argument is the amount to add, not the new size: 2049 + 16384 gives 18433 bytes,
    // with the old content kept.
    EXPECT_EQ(s.IncreaseBufferSize(&f, 16384), 1);
    EXPECT_EQ(f.iRecLen, 2049 + 16384);
    EXPECT_EQ(std::memcmp(f.pBuffer, "keep", 4), 0);
    f.pBuffer[f.iRecLen - 1] = 1;  // the new end is ours to write
    std::free(f.pBuffer);

    OVFILE w;
    // With this flag the buffer is four times as long, 4 * 2049 = 8196.
    w.iFlags = 0x4000000;
    s.AllocBuffers(&w);
    EXPECT_EQ(w.iRecLen, 8196);
    std::free(w.pBuffer);
}

TEST(StorageBase, CopyKeepsTimesAndFailsCleanly) {
    CStorage s;
    // The explicit length 3 keeps the zero byte in the string, so a copy that took the data for C
    // text would come out short of the 200003 bytes.
    ovtest::WriteFile("/tmp/src.txt", std::string("a\0b", 3) + std::string(200000, 'x'));
    struct utimbuf t{1000000, 2000000};
    ASSERT_EQ(utime("/tmp/src.txt", &t), 0);
    EXPECT_EQ(s.Copy("/tmp/src.txt", "/tmp/dst.txt", "", ""), 0);
    EXPECT_EQ(errno, 0);
    struct stat st, sst;
    ASSERT_EQ(stat("/tmp/dst.txt", &st), 0);
    ASSERT_EQ(stat("/tmp/src.txt", &sst), 0);
    EXPECT_EQ(st.st_mtime, 2000000);
    EXPECT_EQ(st.st_atime, sst.st_atime);  // the source's, as the copy's own read left it
    EXPECT_EQ(ovtest::ReadFile("/tmp/dst.txt"), ovtest::ReadFile("/tmp/src.txt"));

    errno = 0;
    EXPECT_EQ(s.Copy("/tmp/missing.txt", "/tmp/never.txt", "", ""), -1);
    EXPECT_EQ(errno, ENOENT);
    // A missing source must be noticed before the target is created.
    EXPECT_FALSE(ovtest::Exists("/tmp/never.txt"));

    EXPECT_EQ(s.Copy("/tmp/src.txt", "/tmp/nodir/x.txt", "", ""), -1);
    EXPECT_EQ(errno, ENOENT);

    // Stat returns the error number itself, where Copy returns -1 and leaves the number in errno.
    EXPECT_EQ(s.Stat("/tmp/missing.txt", &st), ENOENT);
    EXPECT_EQ(s.Access("/tmp/src.txt", R_OK), 0);
    EXPECT_EQ(s.ChMod("/tmp/src.txt", 0600), 0);
    ASSERT_EQ(stat("/tmp/src.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SplitCommand, Arguments) {
    struct Case {
        const char* text;
        std::vector<std::string> args;
    };
    // Only the first word is put in lower case. Quotes stay in the argument and keep blanks
    // together, even in the middle of a word, and a quote left open is closed at the end: "ab
    // becomes "ab" with both marks.
    const Case cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"COPY x", {"copy", "x"}},
        {"abc\"d e\"f", {"abc\"d e\"f"}},
        {"\"ab", {"\"ab\""}},
        {"  One   TWO\tthree\n", {"one", "TWO", "three"}},
        {"run \"a b\" c", {"run", "\"a b\"", "c"}},
    };
    for (const auto& c : cases) {
        NARGV* n = nargv_parse(c.text);
        ASSERT_NE(n, nullptr);
        ASSERT_EQ(n->argc, int(c.args.size())) << c.text;
        for (size_t i = 0; i < c.args.size(); ++i) EXPECT_EQ(n->argv[i], c.args[i]) << c.text;
        // As with main, a null pointer follows the last argument. Without arguments there is no
        // array at all, so argc has to be checked before argv is read.
        if (n->argc) EXPECT_EQ(n->argv[n->argc], nullptr);
        else EXPECT_EQ(n->argv, nullptr);
        nargv_free(n);
    }
    // A null text gives an empty result, not a null one, and that must be freed as well.
    NARGV* n = nargv_parse(nullptr);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->argc, 0);
    nargv_free(n);
}
