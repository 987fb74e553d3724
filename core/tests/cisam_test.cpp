/*
 * Exercises CCIsam on real ISAM files on disk and its field codecs in memory. Files come from
 * Create and makeCustomers, which give .dat, .idx and .dsc, or from buildFile, which calls the
 * ISAM library and writes no description. Records pass through the channel's buffer: the codecs
 * fill it, Insert and FindKey take their bytes from it, and reads deliver into it. Failures arrive
 * as returned codes or as exceptions that thrown() turns into an int, 0 meaning none. A Holder
 * supplies a second user of a file, and checks that depend on environment or process-wide state
 * run in a child process.
 */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/scr.h"
#include "base/session.h"
#include "core/drivers/cisam.h"
#include "core/errors.h"
#include "core/filemngr.h"
#include "core/tests/cisam_channel.h"
#include "core/tests/holder.h"
#include "core/tests/thrown.h"
#include "tests/support/sandbox.h"

using namespace ovrin;
using namespace ovrin::cisamtest;

namespace {

// Opens the fault guard to the tests.
class Driver : public CCIsam {
public:
    using CCIsam::CCIsam;
    using CCIsam::_GuardedIsopen;
    using CCIsam::_IndexKey;
};

// First line of a description, five tab-separated columns. Create must write exactly this text,
// while an open skips the first line whatever it holds, as DescriptionLines shows with another
// header.
const std::string kHeader = "DONNEES\tPOSITION\tTAILLE\tTYPE\tCONTENU\n";
// The sizes 6, 30, 8 and 2 put the fields at 0, 6, 36 and 44 and make a record of 46 bytes. Those
// numbers are written out in the tests below, so a change here has to be carried through all of
// them.
const char* const kCustomer = "code char 6, name char 30, bal decimal 8, n int16";

// Does no range check: the channel must be open, because a refused open leaves pBuffer null, and
// the offset must lie within the record.
char* Buf(OVFILE& f, int offset = 0) { return reinterpret_cast<char*>(f.pBuffer) + offset; }

// The code field of the customer record in the buffer, without its padding.
std::string Code(OVFILE& f) {
    // Two steps, because an unfilled code takes two forms: a cleared buffer has NUL bytes and is
    // cut at the first one, a stored code has blanks after it. "a" and five blanks give "a". For
    // blanks alone find_last_not_of returns npos, npos + 1 wraps to 0, and the result is empty.
    std::string s(Buf(f), 6);
    s = s.substr(0, s.find('\0'));
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

// A described customer file with one record per code (name "name of <code>").
void makeCustomers(CCIsam& d, const std::string& path, const char* index, std::vector<std::string> const& codes) {
    // A failed ASSERT leaves only this helper, not the test that called it, and it compiles only
    // because the helper returns void.
    ASSERT_EQ(d.Create(Name(path), kCustomer, index), 0) << path;
    OVFILE f;
    ASSERT_EQ(openChannel(d, f, path, ACC_READWRITE), 1);
    for (const std::string& c : codes) {
        // Clears what the previous record left. The bal field at 36 is not set below, so it stays
        // eight zero bytes, the null form that reads as 0.
        std::memset(f.pBuffer, 0, size_t(f.iRecLen));
        d.Stchar(c.c_str(), Buf(f), 6);
        d.Stchar(("name of " + c).c_str(), Buf(f, 6), 30);
        // n holds the length of the code. Codes of one letter therefore all get n = 1, which the
        // test of equal keys in FindKeyAndIndexes relies on.
        d.Stint(short(c.size()), Buf(f, 44));
        d.Insert(&f);
    }
    closeChannel(d, f);
}

// Zeroing the descriptor first makes k_nparts start at 0, so it can serve both as the position of
// the next part and as the final count. An empty list leaves 0 parts, which describes a file
// without a key. The number of parts is not checked against the size of k_part.
struct keydesc KeyOf(int flags, std::vector<struct keypart> const& parts) {
    struct keydesc k;
    std::memset(&k, 0, sizeof k);
    k.k_flags = short(flags);
    for (const auto& p : parts) k.k_part[k.k_nparts++] = p;
    return k;
}

// An ISAM file without description, built by the library with these indexes.
void buildFile(const std::string& path, int reclen, std::vector<struct keydesc> keys) {
    // keys[0] becomes the primary index, so the list must have at least one element. The file is
    // held exclusively because isaddindex below works only on a file opened that way.
    int fd = isbuild(path.c_str(), reclen, &keys[0], ISINOUT | ISEXCLLOCK);
    ASSERT_GE(fd, 0) << path << " " << iserrno;
    // Starts at 1 since isbuild has already made the first index. The order of the list becomes
    // the index numbering that the driver sees.
    for (size_t i = 1; i < keys.size(); ++i) ASSERT_EQ(isaddindex(fd, &keys[i]), 0) << iserrno;
    isclose(fd);
}

// Flattens a record description to one string so that a single comparison covers names, types,
// positions and sizes. Each field ends in a blank, the last one too: n at 44 gives "n:1:44:2 ". No
// fields give an empty string.
std::string Fields(std::vector<CRecPart> const& v) {
    std::string s;
    for (const CRecPart& p : v)
        s += std::string(p.sName.c_str()) + ":" + std::to_string(p.iType) + ":" + std::to_string(p.iPosition) + ":" +
             std::to_string(p.iSize) + " ";
    return s;
}

// True only when none of the three components is left, so a half-removed or half-made file counts
// as still there.
bool Gone(const std::string& path) {
    return !ovtest::Exists(path + ".dat") && !ovtest::Exists(path + ".idx") && !ovtest::Exists(path + ".dsc");
}

}  // namespace

// ---------------------------------------------------------------- creating and probing

TEST(CIsamCreate, DescribedCustomerFile) {
    // The same file is looked at in three ways: the text of its description, what Info reports
    // without opening a channel, and what an open channel holds. The record length has to come out
    // as 46 in both of the last two.
    Driver d(103);
    ovtest::MakeDirs("/tmp/c");
    ASSERT_EQ(d.Create(Name("/tmp/c/cust"), kCustomer, "unique code"), 0);
    // Each position is the sum of the sizes before it: 0, 6, 6 + 30 = 36, 36 + 8 = 44.
    EXPECT_EQ(ovtest::ReadFile("/tmp/c/cust.dsc"), kHeader +
                                                       "code\t0\t6\tchar\n"
                                                       "name\t6\t30\tchar\n"
                                                       "bal\t36\t8\tdecimal\n"
                                                       "n\t44\t2\tint16\n");
    CFileInfo info;
    ASSERT_EQ(d.Info(info, "/tmp/c/cust"), 0);
    EXPECT_TRUE(info.bExists);
    EXPECT_EQ(info.iOrg, ORG_ISAM);
    EXPECT_EQ(info.iDriver, DRV_CISAM);
    // A described file keeps its key among its fields, so no key is split off: the key length is 0
    // although the index covers six bytes, and the data length equals the record length.
    EXPECT_EQ(info.iKeyLen, 0);
    EXPECT_EQ(info.iRecLen, 46);
    EXPECT_EQ(info.iDataLen, 46);
    EXPECT_EQ(info.iRecords, 0);
    EXPECT_EQ(info.iDevice, DEV_DISK);
    struct stat a, b;
    ASSERT_EQ(::stat("/tmp/c/cust.dat", &a), 0);
    ASSERT_EQ(::stat("/tmp/c/cust.idx", &b), 0);
    // The size reported is that of data and index together. The description is not counted.
    EXPECT_EQ(info.iSize, int64_t(a.st_size + b.st_size));

    OVFILE f;
    ASSERT_EQ(openChannel(d, f, "/tmp/c/cust", ACC_READ), 1);
    EXPECT_TRUE(f.bOpen);
    EXPECT_EQ(f.iOrg, ORG_ISAM);
    EXPECT_EQ(f.iDriver, DRV_CISAM);
    EXPECT_EQ(f.iDevice, DEV_DISK);
    EXPECT_EQ(f.iRecLen, 46);
    EXPECT_EQ(f.iDataLen, 46);
    EXPECT_EQ(f.iKeyLen, 0);
    EXPECT_EQ(f.iItems, 4);
    // Status 2 is the state between an open and the first read. IndexUse later puts a number from
    // 1 up in iIndex, so 0 means that no index has been chosen yet.
    EXPECT_EQ(f.iStatus, 2);
    EXPECT_EQ(f.iIndex, 0);
    // With a key length of 0 the data begins where the buffer begins.
    EXPECT_EQ(f.pBuffer, f.pData);
    EXPECT_EQ(f.sName, Name("/tmp/c/cust"));
    EXPECT_EQ(Fields(*d.RecordDesc(&f)), "code:0:0:6 name:0:6:30 bal:8:36:8 n:1:44:2 ");
    short start, len, type;
    // Indexes count from 1, the parts of an index from 0. A bad part number gives 1037 and a bad
    // index number 1036, index 0 included.
    EXPECT_EQ(d.GetKeyPart(&f, 1, 0, start, len, type), 1);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(len, 6);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(thrown([&] { d.GetKeyPart(&f, 1, 1, start, len, type); }), 1037);
    EXPECT_EQ(thrown([&] { d.GetKeyPart(&f, 2, 0, start, len, type); }), 1036);
    EXPECT_EQ(thrown([&] { d.GetKeyPart(&f, 0, 0, start, len, type); }), 1036);
    // The channel keeps the code of the latest failure, here the 1036 of the call just above and
    // not the 1037 before it.
    EXPECT_EQ(f.iLastError, 1036);
    closeChannel(d, f);
}

TEST(CIsamCreate, FieldLists) {
    // 240 name bytes make a line of 254 characters with its line feed; 250 make one of 264.
    const std::string long240 = std::string(240, 'N') + " char 32767", long250 = std::string(250, 'n') + " char 1";
    struct Case {
        const char* fields;
        int code;           // 0, or the code thrown
        std::string lines;  // the description's lines after the header
    };
    // Names and types are accepted in any case and written in lower case. A list is taken as a
    // whole: one bad field gives 1035 for the entire definition, even when the fields before it
    // are good, as in "a char 1,".
    const Case cases[] = {
        {"a char 10, b decimal 8, c int16", 0, "a\t0\t10\tchar\nb\t10\t8\tdecimal\nc\t18\t2\tint16\n"},
        // A fixed-size type ignores the size it is given.
        {"n int16 4, m int16 x", 0, "n\t0\t2\tint16\nm\t2\t2\tint16\n"},
        {"CODE CHAR 6", 0, "code\t0\t6\tchar\n"},
        {"a char 1,b int16,c int32,d double,e float,f mint16,g mint32,h string 3,i decimal 5", 0,
         "a\t0\t1\tchar\nb\t1\t2\tint16\nc\t3\t4\tint32\nd\t7\t8\tdouble\ne\t15\t4\tfloat\n"
         "f\t19\t2\tmint16\ng\t21\t4\tmint32\nh\t25\t3\tstring\ni\t28\t5\tdecimal\n"},
        {"a  char   32767", 0, "a\t0\t32767\tchar\n"},
        {"a decimal 3", 0, "a\t0\t3\tdecimal\n"},
        {"a", 1035, ""},
        {"a blob 4", 1035, ""},
        {"a char", 1035, ""},
        {"a char 0", 1035, ""},
        {"a char 32768", 1035, ""},
        {"a char x", 1035, ""},
        {"a char -3", 1035, ""},
        {"a char 4 extra", 1035, ""},
        {"a string", 1035, ""},
        // An open would refuse a packed decimal of one or two bytes, so it is never written.
        {"a decimal 1", 1035, ""},
        {"a decimal 2", 1035, ""},
        {"a char 1,", 1035, ""},
        {",a char 1", 1035, ""},
        {"", 1035, ""},
        // What an open would pass over is not written: names that do not begin with a letter,
        // names the reader would cut, lines longer than the reader's 255 characters.
        {"a char 10, 1b char 10, c int32, _d int16", 1035, ""},
        {"a char 1, \xC9t char 2", 1035, ""},
        {"a\rb char 1", 1035, ""},
        {long240.c_str(), 0, std::string(240, 'n') + "\t0\t32767\tchar\n"},
        {long250.c_str(), 1035, ""},
    };
    Driver d(103);
    ovtest::MakeDirs("/tmp/fs");
    int n = 0;
    for (const Case& c : cases) {
        // The counter also advances for refused rows, so the file number equals the row number.
        // The check of f0 after the loop depends on the first row staying first.
        std::string path = "/tmp/fs/f" + std::to_string(n++);
        // Both outcomes are covered at once: the inner check wants Create to return 0 if it
        // returns, and thrown() yields the code if it does not.
        int got = thrown([&] { EXPECT_EQ(d.Create(Name(path), c.fields, ""), 0); });
        EXPECT_EQ(got, c.code) << c.fields;
        if (c.code) {
            EXPECT_TRUE(Gone(path)) << c.fields;
            continue;
        }
        EXPECT_EQ(ovtest::ReadFile(path + ".dsc"), kHeader + c.lines) << c.fields;
        CFileInfo info;
        EXPECT_EQ(d.Info(info, path.c_str()), 0);
        OVFILE f;
        ASSERT_EQ(openChannel(d, f, path, ACC_READ), 1) << c.fields;
        // Info and the open each report a record length, and the two must agree for every accepted
        // list.
        EXPECT_EQ(info.iRecLen, f.iRecLen);
        closeChannel(d, f);
    }
    CFileInfo info;
    ASSERT_EQ(d.Info(info, "/tmp/fs/f0"), 0);
    // Row 0 is a char of 10, a decimal of 8 and an int16 of 2, so 20 bytes.
    EXPECT_EQ(info.iRecLen, 20);
}

TEST(CIsamCreate, IndexDefinitions) {
    // In parts, a type of 0x80 or more marks a descending part: {36, 8, 0x80} is bal, descending.
    // keyLen is the sum of the part lengths, for example 6 + 8 = 14 for code and bal.
    struct Case {
        const char* index;
        int code;
        int flags;
        std::vector<std::vector<int>> parts;  // start, length, type
        int keyLen;
    };
    std::string many;
    // Names one valid field 21 times. Each name is good by itself, yet the definition as a whole
    // is refused, with 1037 and not with the 1035 used for syntax.
    for (int i = 0; i < 21; ++i) many += i ? ", code" : "code";
    // An empty definition is accepted and makes an index with no parts that allows duplicates. The
    // word unique holds for the whole index wherever it stands, so "code, unique n" is unique over
    // both fields. Text that does not parse gives 1035, while a name that cannot be keyed gives
    // 1037.
    const Case cases[] = {
        {"", 0, ISDUPS, {}, 0},
        {"code", 0, ISDUPS, {{0, 6, 0}}, 6},
        {"unique code, bal desc", 0, ISNODUPS, {{0, 6, 0}, {36, 8, 0x80}}, 14},
        {"UNIQUE Name DESC, n", 0, ISNODUPS, {{6, 30, 0x80}, {44, 2, 1}}, 32},
        {"code, unique n", 0, ISNODUPS, {{0, 6, 0}, {44, 2, 1}}, 8},
        {"unique", 1035, 0, {}, 0},
        {"code,", 1035, 0, {}, 0},
        {"code asc", 1035, 0, {}, 0},
        {"code desc more", 1035, 0, {}, 0},
        {"nosuch", 1037, 0, {}, 0},
        // A key part holds its start in 16 bits: a field further on cannot be keyed.
        {"far", 1037, 0, {}, 0},
        {"1code", 1037, 0, {}, 0},
        {many.c_str(), 1037, 0, {}, 0},
    };
    Driver d(103);
    ovtest::MakeDirs("/tmp/ix");
    // A customer record with a field at 65536 after it.
    const std::string fields = std::string(kCustomer) + ", p1 char 32767, p2 char 32723, far char 4";
    int n = 0;
    for (const Case& c : cases) {
        std::string path = "/tmp/ix/f" + std::to_string(n++);
        // Refused definitions must leave no file behind, although the field list itself is valid
        // here.
        int got = thrown([&] { EXPECT_EQ(d.Create(Name(path), fields.c_str(), c.index), 0); });
        EXPECT_EQ(got, c.code) << c.index;
        if (c.code) {
            EXPECT_TRUE(Gone(path)) << c.index;
            continue;
        }
        OVFILE f;
        ASSERT_EQ(openChannel(d, f, path, ACC_READ), 1);
        struct keydesc k;
        // Number 1 asks the library for the primary index, so flags and length are checked as
        // stored in the file and not as the driver remembers them.
        ASSERT_EQ(isindexinfo(f.iIsfd, &k, 1), 0);
        EXPECT_EQ(k.k_flags, c.flags) << c.index;
        // Has to stop the test on a mismatch, since the loop below asks the driver for as many
        // parts as the table lists.
        ASSERT_EQ(k.k_nparts, short(c.parts.size())) << c.index;
        for (size_t i = 0; i < c.parts.size(); ++i) {
            short start, len, type;
            d.GetKeyPart(&f, 1, unsigned(i), start, len, type);
            EXPECT_EQ((std::vector<int>{start, len, type}), c.parts[i]) << c.index << " part " << i;
        }
        EXPECT_EQ(k.k_len, c.keyLen) << c.index;
        // The key handed to the library is as long as its parts together.
        EXPECT_EQ(Driver::_IndexKey(c.index, *d.RecordDesc(&f)).k_len, c.keyLen) << c.index;
        closeChannel(d, f);
    }
}

TEST(CIsamCreate, ExistingFilesAreLeftAlone) {
    Driver d(103);
    ovtest::MakeDirs("/tmp/ex");
    makeCustomers(d, "/tmp/ex/cust", "unique code", {"a"});
    std::string dsc = ovtest::ReadFile("/tmp/ex/cust.dsc");
    // An existing file is reported by the return value, whereas the missing directory at the end
    // of this test is thrown. The new field list differs from the old one, so an overwritten
    // description would show in the comparison.
    EXPECT_EQ(d.Create(Name("/tmp/ex/cust"), "x int32", ""), EEXIST);
    EXPECT_EQ(ovtest::ReadFile("/tmp/ex/cust.dsc"), dsc);
    // A description without its data files is replaced by the new one.
    ovtest::WriteFile("/tmp/ex/lone.dsc", kHeader + "old\t0\t1\tchar\n");
    EXPECT_EQ(d.Create(Name("/tmp/ex/lone"), "x int32", ""), 0);
    EXPECT_EQ(ovtest::ReadFile("/tmp/ex/lone.dsc"), kHeader + "x\t0\t4\tint32\n");
    // A directory that does not exist: the description cannot be made.
    EXPECT_EQ(thrown([&] { d.Create(Name("/tmp/ex/none/cust"), "x int32", ""); }), ENOENT);
}

TEST(CIsamProbe, FilesWithoutDescription) {
    // For a failing row only code counts, with 0 expected for the organisation. The other columns
    // are read only when the file is recognised.
    struct Case {
        const char* name;
        int reclen;
        std::vector<struct keydesc> keys;
        int code, org, driver, keyLen, dataLen;
    };
    // Without a description a file is recognised only if it has one index that is unique,
    // ascending and made of a single part at position 0. A character key makes it keyed, a
    // LONGTYPE key of 4 makes it random. Each other row breaks one of these conditions and gets
    // 1060. One byte of the record belongs to neither key nor data: 27 - 6 - 1 = 20 and 25 - 4 - 1
    // = 20.
    const Case cases[] = {
        {"keyed", 27, {KeyOf(ISNODUPS, {{0, 6, CHARTYPE}})}, 0, ORG_KEYED, DRV_TISAM, 6, 20},
        {"random", 25, {KeyOf(ISNODUPS, {{0, 4, LONGTYPE}})}, 0, ORG_RANDOM, DRV_RANDOM, 4, 20},
        {"twoidx", 27, {KeyOf(ISNODUPS, {{0, 6, CHARTYPE}}), KeyOf(ISDUPS, {{7, 4, CHARTYPE}})}, 1060, 0, 0, 0, 0},
        {"dups", 27, {KeyOf(ISDUPS, {{0, 6, CHARTYPE}})}, 1060, 0, 0, 0, 0},
        {"offset", 27, {KeyOf(ISNODUPS, {{2, 6, CHARTYPE}})}, 1060, 0, 0, 0, 0},
        {"parts", 27, {KeyOf(ISNODUPS, {{0, 3, CHARTYPE}, {3, 3, CHARTYPE}})}, 1060, 0, 0, 0, 0},
        {"int16", 27, {KeyOf(ISNODUPS, {{0, 2, INTTYPE}})}, 1060, 0, 0, 0, 0},
        {"desc", 27, {KeyOf(ISNODUPS, {{0, 6, CHARTYPE | ISDESC}})}, 1060, 0, 0, 0, 0},
        {"nokey", 27, {KeyOf(ISDUPS, {})}, 1060, 0, 0, 0, 0},
    };
    Driver d(103);
    ovtest::MakeDirs("/tmp/pr");
    for (const Case& c : cases) {
        std::string path = std::string("/tmp/pr/") + c.name;
        buildFile(path, c.reclen, c.keys);
        CFileInfo info;
        // A value that no row expects, so that a failing Info is shown to reset the field to 0 and
        // not merely to leave it alone.
        info.iOrg = 99;
        // Cleared so that a match below can only come from this call.
        errno = 0;
        EXPECT_EQ(d.Info(info, path.c_str()), c.code) << c.name;
        if (c.code) {
            EXPECT_EQ(errno, c.code) << c.name;
        }
        EXPECT_EQ(info.iOrg, c.org) << c.name;
        EXPECT_EQ(info.bExists, c.code == 0) << c.name;
        if (c.code) continue;
        EXPECT_EQ(info.iDriver, c.driver) << c.name;
        EXPECT_EQ(info.iKeyLen, c.keyLen) << c.name;
        EXPECT_EQ(info.iDataLen, c.dataLen) << c.name;
        EXPECT_EQ(info.iRecLen, c.reclen) << c.name;
        // With a description the same file is a described one.
        ovtest::WriteFile(path + ".dsc", kHeader + "k\t0\t4\tchar\n");
        CFileInfo described;
        EXPECT_EQ(d.Info(described, path.c_str()), 0);
        EXPECT_EQ(described.iOrg, ORG_ISAM);
        EXPECT_EQ(described.iDriver, DRV_CISAM);
        EXPECT_EQ(described.iKeyLen, 0);
        // Now the whole record is data, for example 27 bytes where the same file without
        // description had 20.
        EXPECT_EQ(described.iDataLen, c.reclen);
    }
}

// Separates three failures: no file at all gives ENOENT, an index file that is missing or has the
// wrong first two bytes gives 1031, and one with the right first bytes but broken contents gives
// 1034. The file built by the library is the control that must pass.
TEST(CIsamProbe, NotIsamFiles) {
    Driver d(103);
    ovtest::MakeDirs("/tmp/np");
    buildFile("/tmp/np/good", 10, {KeyOf(ISNODUPS, {{0, 4, CHARTYPE}})});
    ovtest::WriteFile("/tmp/np/noidx.dat", "data");
    ovtest::WriteFile("/tmp/np/badidx.dat", "data");
    // Only the second byte is wrong here. The explicit length keeps the string at these six bytes.
    ovtest::WriteFile("/tmp/np/badidx.idx", std::string("\xFE\x54rest", 6));
    ovtest::WriteFile("/tmp/np/shortidx.dat", "data");
    // One correct byte is still too short to be recognised.
    ovtest::WriteFile("/tmp/np/shortidx.idx", "\xFE");
    // The right first bytes, but not a whole file: the library finds it damaged.
    ovtest::WriteFile("/tmp/np/damaged.dat", "data");
    // The zeros come from a counted string, because a plain literal would end at the first one.
    ovtest::WriteFile("/tmp/np/damaged.idx", std::string("\xFE\x53", 2) + std::string(100, '\0'));
    struct Case {
        const char* name;
        int code;
    };
    const Case cases[] = {
        {"/tmp/np/absent", ENOENT}, {"/tmp/np/noidx", 1031},    {"/tmp/np/badidx", 1031},
        {"/tmp/np/shortidx", 1031}, {"/tmp/np/damaged", 1034},
    };
    for (const Case& c : cases) {
        CFileInfo info;
        errno = 0;
        EXPECT_EQ(d.Info(info, c.name), c.code) << c.name;
        EXPECT_EQ(errno, c.code) << c.name;
        EXPECT_FALSE(info.bExists) << c.name;
    }
    CFileInfo info;
    EXPECT_EQ(d.Info(info, "/tmp/np/good"), 0);
}

TEST(CIsamProbe, CountsSizesAndLinks) {
    Driver d(103);
    ovtest::MakeDirs("/tmp/pl/real");
    makeCustomers(d, "/tmp/pl/real/cust", "unique code", {"a", "b", "c"});
    // Each component gets its own link. The targets are relative, so they resolve from the
    // directory that holds the links.
    for (const char* ext : {".dat", ".idx", ".dsc"})
        ASSERT_EQ(::symlink((std::string("real/cust") + ext).c_str(), (std::string("/tmp/pl/link") + ext).c_str()), 0);
    CFileInfo info;
    ASSERT_EQ(d.Info(info, "/tmp/pl/link"), 0);
    EXPECT_EQ(info.iRecords, 3);
    EXPECT_TRUE(info.bSymlink);
    // The real name is the absolute path of the data component, not the base name of the file.
    EXPECT_EQ(info.sRealLinuxName, "/tmp/pl/real/cust.dat");
    CFileInfo plain;
    ASSERT_EQ(d.Info(plain, "/tmp/pl/real/cust"), 0);
    EXPECT_FALSE(plain.bSymlink);
    // Equal sizes show that Info measures the files behind the links and not the links themselves.
    EXPECT_EQ(plain.iSize, info.iSize);
}

// ---------------------------------------------------------------- description files at open

TEST(CIsamOpen, DescriptionLines) {
    struct Case {
        const char* what;
        std::string body;  // the file after its first line
        std::string fields;  // or empty for a rejection
    };
    const std::string own = "code\t0\t6\tchar\nname\t6\t30\tchar\nbal\t36\t8\tdecimal\nn\t44\t2\tint16\n";
    const std::string ownFields = "code:0:0:6 name:0:6:30 bal:8:36:8 n:1:44:2 ";
    // Two rules meet here. A line that does not begin with a letter, or that lacks the type word,
    // is passed over. A line that does count as a field must be right in full, or the whole open
    // fails, even after good lines. A field has to end within the 46 bytes: 45 + 1 = 46 is
    // accepted, 46 + 1 and 40 + 10 are not. Blanks may stand for tabs between name, position and
    // size, but not before the type.
    const Case cases[] = {
        {"own", own, ownFields},
        {"content column", "code\t0\t6\tchar\tthe code\nname\t6\t30\tchar\tx\ty\nbal\t36\t8\tdecimal\t\nn\t44\t2\tint16\n",
         ownFields},
        {"capitals", "CODE\t0\t6\tCHAR\nName\t6\t30\tChar\n", "code:0:0:6 name:0:6:30 "},
        {"skipped lines", "\n1x\t0\t6\tchar\n code\t0\t6\tchar\n#c\t0\t1\tchar\n\t\ncode\t0\t6\tchar\n", "code:0:0:6 "},
        {"no type word", "code\t0\t6\nname\t6\t30\tchar\n", "name:0:6:30 "},
        {"blanks between", "code 0 6\tchar\nname  6  30\tstring\n", "code:0:0:6 name:7:6:30 "},
        {"carriage returns", "code\t0\t6\tchar\r\n", "code:0:0:6 "},
        {"every type", "a\t0\t1\tchar\nb\t1\t2\tint16\nc\t3\t4\tint32\nd\t7\t8\tdouble\ne\t15\t4\tfloat\nf\t19\t2\tmint16\n"
                       "g\t21\t4\tmint32\nh\t25\t3\tstring\ni\t28\t18\tdecimal\n",
         "a:0:0:1 b:1:1:2 c:2:3:4 d:3:7:8 e:4:15:4 f:5:19:2 g:6:21:4 h:7:25:3 i:8:28:18 "},
        {"last byte", "z\t45\t1\tchar\n", "z:0:45:1 "},
        {"empty", "", ""},
        {"int16 of 4", "n\t44\t4\tint16\n", "-"},
        {"decimal of 2", "bal\t36\t2\tdecimal\n", "-"},
        {"char of 0", "code\t0\t0\tchar\n", "-"},
        {"past the end", "name\t40\t10\tchar\n", "-"},
        {"at the end", "name\t46\t1\tchar\n", "-"},
        {"negative", "name\t-1\t1\tchar\n", "-"},
        // Sizes near and past the limit of the number type must not wrap round the end.
        {"size at the limit", "name\t1\t9223372036854775807\tchar\n", "-"},
        {"size past the limit", "name\t8\t99999999999999999999999\tstring\n", "-"},
        {"position past the limit", "name\t99999999999999999999999\t1\tchar\n", "-"},
        {"unknown type", "code\t0\t6\tblob\n", "-"},
        {"type with blank", "code\t0\t6\tchar x\n", "-"},
        {"rejected after good lines", own + "x\t0\t6\tint16\n", "-"},
    };
    Driver d(103);
    ovtest::MakeDirs("/tmp/dl");
    // Built once, since each round changes only the description. The file has two indexes, a
    // layout that is not recognised without a description, so each successful open below rests on
    // the .dsc text.
    buildFile("/tmp/dl/f", 46, {KeyOf(ISNODUPS, {{0, 6, CHARTYPE}}), KeyOf(ISDUPS, {{6, 30, CHARTYPE}})});
    for (const Case& c : cases) {
        // The header is free text on purpose: the first line is skipped without being compared to
        // anything.
        ovtest::WriteFile("/tmp/dl/f.dsc", "any header at all\tsixth\n" + c.body);
        OVFILE f;
        // A dash marks a body that must be refused with 1061. An empty string in the same column
        // means a successful open that finds no fields.
        if (c.fields == "-") {
            EXPECT_EQ(thrown([&] { openChannel(d, f, "/tmp/dl/f", ACC_READWRITE); }), 1061) << c.what;
            // A refused open records its code on the channel and leaves it closed and without a
            // buffer, so the same OVFILE can be handed to the next open.
            EXPECT_EQ(f.iLastError, 1061);
            EXPECT_FALSE(f.bOpen) << c.what;
            EXPECT_EQ(f.pBuffer, nullptr);
            // The descriptor went back: nothing keeps an exclusive open out.
            int fd = isopen("/tmp/dl/f", ISINOUT | ISEXCLLOCK);
            EXPECT_GE(fd, 0) << c.what << " " << iserrno;
            isclose(fd);
            continue;
        }
        ASSERT_EQ(openChannel(d, f, "/tmp/dl/f", ACC_READWRITE), 1) << c.what;
        EXPECT_EQ(Fields(*d.RecordDesc(&f)), c.fields) << c.what;
        EXPECT_EQ(f.iItems, int(d.RecordDesc(&f)->size()));
        closeChannel(d, f);
    }
}

TEST(CIsamOpen, RefusalsAndAccess) {
    Driver d(103);
    ovtest::MakeDirs("/tmp/op");
    makeCustomers(d, "/tmp/op/cust", "unique code", {"a"});
    OVFILE f;
    // Append modes and an access of 0 are refused before a channel exists. The loop reuses one
    // OVFILE, so a refusal must leave nothing in it that disturbs the next open.
    for (int access : {int(ACC_APPEND), int(ACC_APPENDREAD), 0}) {
        EXPECT_EQ(thrown([&] { openChannel(d, f, "/tmp/op/cust", access); }), 1014) << access;
        EXPECT_EQ(f.iLastError, 1014);
        EXPECT_FALSE(f.bOpen);
    }
    EXPECT_EQ(thrown([&] { openChannel(d, f, "/tmp/op/absent", ACC_READ); }), ENOENT);

    // Without its description a file that is not keyed or random does not open.
    CFileInfo info;
    // Taken while the description still exists, so the info says ORG_ISAM. The description is
    // moved away after that, and Open has to notice its absence and fail with 1060.
    ASSERT_EQ(d.Info(info, "/tmp/op/cust"), 0);
    // Open is called here without openChannel, so both names and, further down, the access mode
    // are filled in by hand.
    info.sName = Name("/tmp/op/cust");
    info.sLinuxName = "/tmp/op/cust";
    ::rename("/tmp/op/cust.dsc", "/tmp/op/cust.off");
    f.Reset();
    f.iAccess = ACC_READ;
    EXPECT_EQ(thrown([&] { d.Open(&f, info); }), 1060);
    EXPECT_FALSE(f.bOpen);
    ::rename("/tmp/op/cust.off", "/tmp/op/cust.dsc");

    // A read-only channel writes nothing.
    ASSERT_EQ(openChannel(d, f, "/tmp/op/cust", ACC_READ), 1);
    EXPECT_EQ(thrown([&] { d.Insert(&f); }), EBADF);
    closeChannel(d, f);
    // On a closed channel writes and reads fail with the same EBADF as a write on a read-only one.
    EXPECT_EQ(thrown([&] { d.Insert(&f); }), EBADF);
    EXPECT_EQ(thrown([&] { d.ReadTop(&f); }), EBADF);
}

TEST(CIsamOpen, LockedFileAndRecord) {
    ASSERT_TRUE(t_PidInit());
    Driver d(103);
    ovtest::MakeDirs("/tmp/lk");
    makeCustomers(d, "/tmp/lk/cust", "unique code", {"a", "b"});
    // The holder learns its slot number in its own process, where an assignment to childSlot does
    // not reach this one. The pipe carries it over and must exist before the holder starts, so
    // that both sides have it.
    int slotPipe[2];
    ASSERT_EQ(::pipe(slotPipe), 0);
    {
        // The first holder keeps the file exclusively. The inner block ends its life before the
        // second holder starts, which could not open the file otherwise.
        Holder holder([&] {
            OVFILE h;
            // Failure in the child is told by an exit code, because a failed expectation there
            // would count only in the child's copy of the test state.
            if (openChannel(d, h, "/tmp/lk/cust", ACC_READWRITE, FL_EXCLUSIVE) != 1) ::_exit(5);
        });
        ASSERT_TRUE(holder.Ready());
        // The probe meets the lock; the caller waits on it.
        CFileInfo info;
        errno = 0;
        EXPECT_EQ(d.Info(info, "/tmp/lk/cust"), 1023);
        EXPECT_EQ(errno, 1023);
        EXPECT_FALSE(info.bExists);
        // Nor can the file be emptied while it is in use.
        EXPECT_EQ(d.Truncate(Name("/tmp/lk/cust")), 1023);
    }
    int childSlot = 0;
    // The second holder shares the file but keeps one record: its ReadTop on a read-write channel
    // locks "a" and leaves "b" free.
    Holder holder([&] {
        childSlot = t_SetHighPid("ovuser1", "holder");
        if (::write(slotPipe[1], &childSlot, sizeof childSlot) != sizeof childSlot) ::_exit(4);
        OVFILE h;
        if (openChannel(d, h, "/tmp/lk/cust", ACC_READWRITE) != 1 || d.ReadTop(&h) != 1 || Code(h) != "a") ::_exit(5);
    });
    ASSERT_TRUE(holder.Ready());
    ASSERT_EQ(::read(slotPipe[0], &childSlot, sizeof childSlot), ssize_t(sizeof childSlot));
    ASSERT_GT(childSlot, 0);

    // An exclusive open while another process uses the file: false, not thrown.
    OVFILE x;
    // The caller is expected to wait and try again, so a busy file is the result 0, with 1023 kept
    // on the channel.
    EXPECT_EQ(openChannel(d, x, "/tmp/lk/cust", ACC_READWRITE, FL_EXCLUSIVE), 0);
    EXPECT_EQ(x.iLastError, 1023);
    EXPECT_FALSE(x.bOpen);

    OVFILE f;
    ASSERT_EQ(openChannel(d, f, "/tmp/lk/cust", ACC_READWRITE), 1);
    // Set to 0 first, so the slot number found afterwards must come from the locked read.
    Ovrin->iLockPid = 0;
    // A locked record returns 0 with status 0 and bEor set, which sets it apart from the end of
    // the file: that returns 1 with status 5.
    EXPECT_EQ(d.ReadTop(&f), 0);
    EXPECT_EQ(f.iStatus, 0);
    EXPECT_TRUE(f.bEor);
    EXPECT_EQ(Ovrin->iLockPid, childSlot);
    // The lock covers one record only, so the last one is read as usual, and a read that succeeds
    // sets iLockPid back to 0.
    EXPECT_EQ(d.ReadEnd(&f), 1);
    EXPECT_EQ(Code(f), "b");
    EXPECT_EQ(Ovrin->iLockPid, 0);
    // The file is in use elsewhere: emptying it is refused, not half done.
    EXPECT_EQ(d.Truncate(Name("/tmp/lk/cust")), 1023);
    closeChannel(d, f);

    // A reading channel takes no lock and reads the held record.
    ASSERT_EQ(openChannel(d, f, "/tmp/lk/cust", ACC_READ), 1);
    EXPECT_EQ(d.ReadTop(&f), 1);
    EXPECT_EQ(Code(f), "a");
    EXPECT_FALSE(f.bEor);
    closeChannel(d, f);
}

// ---------------------------------------------------------------- reads and the read status

TEST(CIsamRead, StatusTable) {
    // One call and the state it must leave. The status tells where the channel stands: 2 just
    // opened, 0 on a delivered record, 5 after the last record, 3 before the first.
    struct Step {
        char op;  // N next, P previous, T top, E end, O open again
        int result;
        std::string code;
        int status;
        bool eor;
    };
    // A read backward straight after an open delivers nothing and keeps status 2, so the next read
    // forward still starts at "a". Reading past an end repeats the same status, and turning round
    // there delivers the outermost record: after status 5 P gives "c", after status 3 N gives "a".
    const std::vector<Step> walk = {
        {'O', 1, "", 2, false},  {'P', 1, "", 2, false}, {'N', 1, "a", 0, false}, {'N', 1, "b", 0, false},
        {'N', 1, "c", 0, false}, {'N', 1, "", 5, true},  {'N', 1, "", 5, true},   {'P', 1, "c", 0, false},
        {'P', 1, "b", 0, false}, {'P', 1, "a", 0, false}, {'P', 1, "", 3, true},  {'P', 1, "", 3, true},
        {'N', 1, "a", 0, false}, {'E', 1, "c", 0, false}, {'N', 1, "", 5, true},  {'T', 1, "a", 0, false},
        {'N', 1, "b", 0, false}, {'O', 1, "", 2, false}, {'N', 1, "a", 0, false}, {'O', 1, "", 2, false},
        {'E', 1, "c", 0, false}, {'P', 1, "b", 0, false},
    };
    // In an empty file top and end both give status 5. A read backward gives status 3, except
    // straight after an open, where it keeps 2.
    const std::vector<Step> empty = {
        {'O', 1, "", 2, false}, {'P', 1, "", 2, false}, {'N', 1, "", 5, true}, {'P', 1, "", 3, true},
        {'N', 1, "", 5, true},  {'T', 1, "", 5, true},  {'E', 1, "", 5, true}, {'O', 1, "", 2, false},
        {'E', 1, "", 5, true},  {'P', 1, "", 3, true},
    };
    Driver d(103);
    ovtest::MakeDirs("/tmp/rs");
    // Written out of order so that a walk in the order a, b, c proves the index is followed and
    // not the order of insertion.
    makeCustomers(d, "/tmp/rs/abc", "unique code", {"c", "a", "b"});
    makeCustomers(d, "/tmp/rs/none", "unique code", {});
    for (auto [path, steps] : {std::pair{"/tmp/rs/abc", walk}, std::pair{"/tmp/rs/none", empty}}) {
        // A read-write channel also locks what it reads, which must not change any result or
        // status in the tables.
        for (int access : {int(ACC_READ), int(ACC_READWRITE)}) {
            OVFILE f;
            int i = 0;
            for (const Step& s : steps) {
                int r = 0;
                switch (s.op) {
                case 'O':
                    // The walks reopen in the middle, and the channel in use has to be closed
                    // before it is opened again. On the first step it is not open yet.
                    if (f.bOpen) closeChannel(d, f);
                    r = openChannel(d, f, path, access);
                    break;
                case 'N': r = d.ReadNext(&f); break;
                case 'P': r = d.ReadPrev(&f); break;
                case 'T': r = d.ReadTop(&f); break;
                case 'E': r = d.ReadEnd(&f); break;
                }
                std::string where = std::string(path) + " step " + std::to_string(i++) + " " + s.op;
                EXPECT_EQ(r, s.result) << where;
                EXPECT_EQ(Code(f), s.code) << where;
                EXPECT_EQ(f.iStatus, s.status) << where;
                EXPECT_EQ(f.bEor, s.eor) << where;
                // Eof is true for every status but 0, so it already holds after an open, where
                // bEor is still false.
                EXPECT_EQ(d.Eof(&f), s.status != 0) << where;
                EXPECT_EQ(f.iBytesRead, s.status == 0 && s.op != 'O' ? 46 : 0) << where;
                if (s.status == 0 && s.op != 'O') {
                    // "name of a" has nine characters and the field is filled with blanks, so the
                    // first 14 bytes end in five of them.
                    EXPECT_EQ(std::string(Buf(f, 6), 14), "name of " + s.code + "     ") << where;
                }
            }
            closeChannel(d, f);
        }
    }
}

TEST(CIsamRead, ErrorStatus) {
    Driver d(103);
    ovtest::MakeDirs("/tmp/re");
    makeCustomers(d, "/tmp/re/abc", "unique code", {"a", "b"});
    OVFILE f, g;
    // f only reads and so holds no lock on "a" that could keep g from deleting it.
    ASSERT_EQ(openChannel(d, f, "/tmp/re/abc", ACC_READ), 1);
    ASSERT_EQ(d.ReadTop(&f), 1);
    ASSERT_EQ(openChannel(d, g, "/tmp/re/abc", ACC_READWRITE), 1);
    ASSERT_EQ(d.ReadTop(&g), 1);
    ASSERT_EQ(d.Delete(&g), 1);
    closeChannel(d, g);
    // Positioned on a record without having delivered it, and the record is gone.
    f.iStatus = 1;
    int code = thrown([&] { d.ReadNext(&f); });
    EXPECT_EQ(code, 2511);
    EXPECT_EQ(f.iLastError, code);
    EXPECT_EQ(d.Error(&f), code);
    // A failed read clears the buffer, so no bytes of an earlier record can be taken for the
    // result.
    EXPECT_EQ(f.iStatus, 7);
    EXPECT_TRUE(f.bEor);
    EXPECT_EQ(std::string(Buf(f), 46), std::string(46, '\0'));
    // Clears the error code only. Status 7 stays, which is why the two reads after it return 1
    // without delivering, until ReadTop places the channel anew.
    d.Clearerr(&f);
    EXPECT_EQ(d.Error(&f), 0);
    // Status 7 stands after the last record and before the first: neither direction reads.
    EXPECT_EQ(d.ReadNext(&f), 1);
    EXPECT_EQ(d.ReadPrev(&f), 1);
    EXPECT_EQ(f.iStatus, 7);
    EXPECT_EQ(d.ReadTop(&f), 1);
    EXPECT_EQ(Code(f), "b");
    closeChannel(d, f);
}

TEST(CIsamRead, FindKeyAndIndexes) {
    Driver d(103);
    ovtest::MakeDirs("/tmp/fk");
    makeCustomers(d, "/tmp/fk/cust", "unique code", {"b", "d", "a", "c"});
    OVFILE f;
    ASSERT_EQ(openChannel(d, f, "/tmp/fk/cust", ACC_READWRITE), 1);
    // FindKey takes the key from the buffer, so the key is written where the field lies in the
    // record. Stchar adds the same blanks as stored codes have, and 6 is the length of the whole
    // key.
    auto find = [&](const char* code) {
        std::memset(f.pBuffer, 0, 46);
        d.Stchar(code, Buf(f), 6);
        return d.FindKey(&f, 6);
    };
    EXPECT_EQ(find("c"), 1);
    EXPECT_EQ(Code(f), "c");
    EXPECT_EQ(f.iStatus, 0);
    EXPECT_FALSE(f.bEor);
    EXPECT_EQ(d.ReadNext(&f), 1);
    EXPECT_EQ(Code(f), "d");
    // A key that is not there: nothing delivered, buffer cleared, and the index placed before
    // the first key not below it (status 1): the next read forward gives that key's record, the
    // read backward the one before it.
    EXPECT_EQ(find("bb"), 1);
    EXPECT_EQ(f.iStatus, 1);
    EXPECT_TRUE(d.Eof(&f));
    EXPECT_TRUE(f.bEor);
    EXPECT_EQ(Code(f), "");
    EXPECT_EQ(d.ReadNext(&f), 1);
    EXPECT_EQ(Code(f), "c");
    EXPECT_EQ(d.ReadNext(&f), 1);
    EXPECT_EQ(Code(f), "d");
    // Searched again because the reads above have moved the position on.
    EXPECT_EQ(find("bb"), 1);
    EXPECT_EQ(d.ReadPrev(&f), 1);
    EXPECT_EQ(Code(f), "b");
    // Beyond the last key: after the last record; the next read forward reports the end again
    // and the read backward takes the last record.
    EXPECT_EQ(find("zz"), 1);
    EXPECT_EQ(f.iStatus, 5);
    EXPECT_TRUE(f.bEor);
    EXPECT_EQ(d.ReadNext(&f), 1);
    EXPECT_EQ(f.iStatus, 5);
    EXPECT_EQ(d.ReadPrev(&f), 1);
    EXPECT_EQ(Code(f), "d");

    // A second index: names, descending.
    EXPECT_EQ(d.IndexAdd(&f, "name desc"), 1);
    short start, len, type;
    EXPECT_EQ(d.GetKeyPart(&f, 2, 0, start, len, type), 1);
    // The last number is the character type 0 with the descending bit 0x80 set.
    EXPECT_EQ((std::vector<int>{start, len, type}), (std::vector<int>{6, 30, 0x80}));
    EXPECT_EQ(thrown([&] { d.IndexUse(&f, 0); }), 1036);
    EXPECT_EQ(thrown([&] { d.IndexUse(&f, 3); }), 1036);
    EXPECT_EQ(f.iLastError, 1036);
    EXPECT_EQ(d.IndexUse(&f, 2), 1);
    EXPECT_EQ(f.iIndex, 2);
    EXPECT_EQ(d.ReadTop(&f), 1);
    // The index runs downward over the names, so its top is "name of d".
    EXPECT_EQ(Code(f), "d");
    EXPECT_EQ(d.ReadNext(&f), 1);
    EXPECT_EQ(Code(f), "c");
    std::memset(f.pBuffer, 0, 46);
    // For this index the key field lies at 6 and is 30 bytes long, so the search value and the
    // length passed follow it.
    d.Stchar("name of a", Buf(f, 6), 30);
    EXPECT_EQ(d.FindKey(&f, 30), 1);
    EXPECT_EQ(Code(f), "a");
    EXPECT_EQ(d.IndexUse(&f, 1), 1);
    EXPECT_EQ(d.ReadTop(&f), 1);
    EXPECT_EQ(Code(f), "a");

    // Index definitions that do not name a field of the description.
    EXPECT_EQ(thrown([&] { d.IndexAdd(&f, "nosuch"); }), 1037);
    EXPECT_EQ(f.iLastError, 1037);
    EXPECT_EQ(thrown([&] { d.IndexAdd(&f, "name asc"); }), 1035);
    // The same parts as an index that exists.
    EXPECT_GE(thrown([&] { d.IndexAdd(&f, "name desc"); }), 2000);

    // Deleting an index leaves the numbering as it was loaded.
    EXPECT_EQ(d.IndexAdd(&f, "n, bal"), 1);
    // Part 1 is the second one named, bal, at 36. The order is that of the definition, not of the
    // record.
    EXPECT_EQ(d.GetKeyPart(&f, 3, 1, start, len, type), 1);
    EXPECT_EQ(start, 36);
    EXPECT_EQ(d.IndexDel(&f, 2), 1);
    EXPECT_EQ(d.GetKeyPart(&f, 3, 1, start, len, type), 1);
    EXPECT_EQ(start, 36);
    EXPECT_EQ(d.GetKeyPart(&f, 2, 0, start, len, type), 1);
    EXPECT_EQ(start, 6);
    // Three indexes were known to this channel and the numbers stay put after the deletion, so 4
    // is the first one out of range.
    EXPECT_EQ(thrown([&] { d.IndexDel(&f, 4); }), 1036);
    // Equal keys come in the order the records were written.
    EXPECT_EQ(d.IndexUse(&f, 3), 1);
    EXPECT_EQ(d.ReadTop(&f), 1);
    // All four codes have one letter, so n is 1 and bal is zero bytes in each record. The keys are
    // equal, and "b" was inserted first.
    EXPECT_EQ(Code(f), "b");
    closeChannel(d, f);

    // A fresh open numbers the indexes left.
    ASSERT_EQ(openChannel(d, f, "/tmp/fk/cust", ACC_READ), 1);
    // With the index on names gone, the one on n and bal has moved from number 3 to 2, and 3 no
    // longer exists.
    EXPECT_EQ(d.GetKeyPart(&f, 2, 1, start, len, type), 1);
    EXPECT_EQ(start, 36);
    EXPECT_EQ(thrown([&] { d.GetKeyPart(&f, 3, 0, start, len, type); }), 1036);
    closeChannel(d, f);
}

TEST(CIsamRead, IndexChangesWaitForOtherUsers) {
    Driver d(103);
    ovtest::MakeDirs("/tmp/iw");
    makeCustomers(d, "/tmp/iw/cust", "unique code", {"a"});
    OVFILE f;
    ASSERT_EQ(openChannel(d, f, "/tmp/iw/cust", ACC_READWRITE), 1);
    // Made before the holder arrives, so that there is an index 2 whose deletion can be tried
    // while the file is shared.
    ASSERT_EQ(d.IndexAdd(&f, "name"), 1);
    Holder holder([&] {
        OVFILE h;
        if (openChannel(d, h, "/tmp/iw/cust", ACC_READ) != 1) ::_exit(5);
    });
    ASSERT_TRUE(holder.Ready());
    // While another process has the file open both changes return 0 instead of throwing, and the
    // channel stays usable: the same calls succeed once the holder has let go.
    EXPECT_EQ(d.IndexAdd(&f, "n"), 0);
    EXPECT_EQ(d.IndexDel(&f, 2), 0);
    holder.Release();
    EXPECT_EQ(d.IndexAdd(&f, "n"), 1);
    EXPECT_EQ(d.IndexDel(&f, 2), 1);
    closeChannel(d, f);
}

TEST(CIsamIndexes, FieldsBeyondTheKeyRangeCannotBeKeyed) {
    Driver d(103);
    ovtest::MakeDirs("/tmp/far");
    // The field far starts at 65536, beyond what a key part can name.
    const char* fields = "code char 6, p1 char 32767, p2 char 32763, far char 4";
    ASSERT_EQ(d.Create(Name("/tmp/far/f"), fields, "unique code"), 0);
    OVFILE f;
    ASSERT_EQ(openChannel(d, f, "/tmp/far/f", ACC_READWRITE), 1);
    // The positions add up as 6, 6 + 32767 = 32773 and 32773 + 32763 = 65536. A description can
    // hold such a position even though a key part cannot.
    EXPECT_EQ(Fields(*d.RecordDesc(&f)), "code:0:0:6 p1:0:6:32767 p2:0:32773:32763 far:0:65536:4 ");
    EXPECT_EQ(thrown([&] { d.IndexAdd(&f, "far"); }), 1037);
    EXPECT_EQ(thrown([&] { d.IndexAdd(&f, "code, far desc"); }), 1037);
    dictinfo di;
    // Index number 0 makes the library fill in facts about the file instead of a key. One key
    // means that neither refused IndexAdd left anything behind.
    ASSERT_EQ(isindexinfo(f.iIsfd, &di, 0), 0);
    EXPECT_EQ(di.di_nkeys, 1);
    // Records that differ only there are still two records.
    for (const char* code : {"a", "b"}) {
        std::memset(f.pBuffer, 0, size_t(f.iRecLen));
        d.Stchar(code, Buf(f), 6);
        // Writes through the full position 65536. The buffer spans the whole record, so this is
        // within it.
        d.Stchar(code, Buf(f, 65536), 4);
        EXPECT_EQ(d.Insert(&f), 1) << code;
    }
    closeChannel(d, f);
}

// ---------------------------------------------------------------- writes

TEST(CIsamWrite, InsertUpdateDelete) {
    Driver d(103);
    ovtest::MakeDirs("/tmp/wr");
    makeCustomers(d, "/tmp/wr/cust", "unique code", {"a", "b"});
    OVFILE f;
    ASSERT_EQ(openChannel(d, f, "/tmp/wr/cust", ACC_READWRITE), 1);
    std::memset(f.pBuffer, 0, 46);
    d.Stchar("a", Buf(f), 6);
    // The code "a" is already in the unique index, and the refusal is also kept on the channel.
    EXPECT_EQ(thrown([&] { d.Insert(&f); }), 1058);
    EXPECT_EQ(f.iLastError, 1058);

    // Update and Delete work on the record last read, so each of them is preceded by a read that
    // makes the intended record current.
    ASSERT_EQ(d.ReadTop(&f), 1);
    d.Stchar("renamed", Buf(f, 6), 30);
    // Stores -12.34, computed in decimal so that the comparison after reading it back can be
    // exact.
    d.StdecimalDFP(decimal64(-1234) / decimal64(100), Buf(f, 36), 8);
    EXPECT_EQ(d.Update(&f), 1);
    ASSERT_EQ(d.ReadNext(&f), 1);
    EXPECT_EQ(Code(f), "b");
    d.Stchar("z", Buf(f), 6);
    EXPECT_EQ(thrown([&] { d.Update(&f); }), 1059);  // the unique key of the record changed
    ASSERT_EQ(d.ReadTop(&f), 1);
    EXPECT_EQ(std::string(Buf(f, 6), 7), "renamed");
    EXPECT_TRUE(d.LddecimalDFP(Buf(f, 36), 8) == decimal64(-1234) / decimal64(100));
    EXPECT_EQ(d.Delete(&f), 1);
    EXPECT_EQ(d.UnlockKey(&f), 1);
    ASSERT_EQ(d.ReadTop(&f), 1);
    // Still "b" and not "z", so the refused update wrote nothing.
    EXPECT_EQ(Code(f), "b");
    closeChannel(d, f);
    CFileInfo info;
    ASSERT_EQ(d.Info(info, "/tmp/wr/cust"), 0);
    // Two records less the deleted one. The refused insert does not show in the count.
    EXPECT_EQ(info.iRecords, 1);
}

// ---------------------------------------------------------------- file-level operations

TEST(CIsamFiles, CopyRenameEraseTruncate) {
    Driver d(103);
    ovtest::MakeDirs("/tmp/fo");
    makeCustomers(d, "/tmp/fo/cust", "unique code", {"a", "b", "c"});
    // An old time, far from the present, so that its appearance on the copy can only mean it was
    // carried over.
    struct utimbuf old {1000000, 1000000};
    ASSERT_EQ(::utime("/tmp/fo/cust.dat", &old), 0);

    EXPECT_EQ(d.Copy(Name("/tmp/fo/cust"), Name("/tmp/fo/copy"), "", ""), 0);
    for (const char* ext : {".dat", ".idx", ".dsc"})
        EXPECT_EQ(ovtest::ReadFile(std::string("/tmp/fo/copy") + ext), ovtest::ReadFile(std::string("/tmp/fo/cust") + ext));
    struct stat st;
    ASSERT_EQ(::stat("/tmp/fo/copy.dat", &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000);
    CFileInfo info;
    ASSERT_EQ(d.Info(info, "/tmp/fo/copy"), 0);
    EXPECT_EQ(info.iRecords, 3);

    // A copy that fails part way leaves nothing of itself.
    ovtest::MakeDirs("/tmp/fo/bad.dsc");
    // The directory of that name blocks one component of the copy. It is tried with the
    // description and then with the index, since the parts already copied have to be removed in
    // either case.
    EXPECT_EQ(d.Copy(Name("/tmp/fo/cust"), Name("/tmp/fo/bad"), "", ""), EISDIR);
    EXPECT_FALSE(ovtest::Exists("/tmp/fo/bad.dat"));
    EXPECT_FALSE(ovtest::Exists("/tmp/fo/bad.idx"));
    ovtest::MakeDirs("/tmp/fo/bad2.idx");
    EXPECT_EQ(d.Copy(Name("/tmp/fo/cust"), Name("/tmp/fo/bad2"), "", ""), EISDIR);
    EXPECT_FALSE(ovtest::Exists("/tmp/fo/bad2.dat"));
    EXPECT_EQ(d.Copy(Name("/tmp/fo/absent"), Name("/tmp/fo/bad3"), "", ""), ENOENT);

    EXPECT_EQ(d.Rename(Name("/tmp/fo/copy"), Name("/tmp/fo/moved")), 0);
    EXPECT_TRUE(Gone("/tmp/fo/copy"));
    ASSERT_EQ(d.Info(info, "/tmp/fo/moved"), 0);
    EXPECT_EQ(info.iOrg, ORG_ISAM);
    // Onto a file that exists: refused, and both keep their descriptions.
    std::string custDsc = ovtest::ReadFile("/tmp/fo/cust.dsc");
    // A description unlike that of cust, so that the checks can tell which of the two ended up
    // where.
    ovtest::WriteFile("/tmp/fo/moved.dsc", kHeader + "other\t0\t46\tchar\n");
    EXPECT_EQ(d.Rename(Name("/tmp/fo/moved"), Name("/tmp/fo/cust")), EEXIST);
    EXPECT_EQ(ovtest::ReadFile("/tmp/fo/cust.dsc"), custDsc);
    EXPECT_EQ(ovtest::ReadFile("/tmp/fo/moved.dsc"), kHeader + "other\t0\t46\tchar\n");
    ::unlink("/tmp/fo/cust.dsc");
    // The target now has data files but no description. The refusal must still hold, and the
    // source's description must not be left lying beside the other file's data.
    EXPECT_EQ(d.Rename(Name("/tmp/fo/moved"), Name("/tmp/fo/cust")), EEXIST);
    EXPECT_TRUE(ovtest::Exists("/tmp/fo/moved.dsc"));
    EXPECT_FALSE(ovtest::Exists("/tmp/fo/cust.dsc"));
    ovtest::WriteFile("/tmp/fo/cust.dsc", custDsc);
    EXPECT_EQ(d.Rename(Name("/tmp/fo/absent"), Name("/tmp/fo/other")), ENOENT);

    EXPECT_EQ(d.Truncate(Name("/tmp/fo/moved")), 0);
    ASSERT_EQ(d.Info(info, "/tmp/fo/moved"), 0);
    EXPECT_EQ(info.iRecords, 0);
    OVFILE f;
    ASSERT_EQ(openChannel(d, f, "/tmp/fo/moved", ACC_READWRITE), 1);
    EXPECT_EQ(d.ReadTop(&f), 1);
    // An emptied file still opens, and its top is the end at once.
    EXPECT_EQ(f.iStatus, 5);
    // Open here: the exclusive open of the truncation is refused.
    EXPECT_EQ(d.Truncate(Name("/tmp/fo/moved")), 1023);
    closeChannel(d, f);
    EXPECT_EQ(d.Truncate(Name("/tmp/fo/absent")), ENOENT);

    EXPECT_EQ(d.Erase(Name("/tmp/fo/moved")), 0);
    EXPECT_TRUE(Gone("/tmp/fo/moved"));
    EXPECT_EQ(d.Erase(Name("/tmp/fo/moved")), ENOENT);
}

TEST(CIsamFiles, PosixCallsOnEveryComponent) {
    Driver d(103);
    ovtest::MakeDirs("/tmp/px");
    makeCustomers(d, "/tmp/px/cust", "", {"a"});
    // This file has no description, so the calls below must work with two components as well as
    // with three.
    buildFile("/tmp/px/keyed", 10, {KeyOf(ISNODUPS, {{0, 4, CHARTYPE}})});
    EXPECT_EQ(d.ChMod("/tmp/px/cust", 0640), 0);
    EXPECT_EQ(d.ChMod("/tmp/px/keyed", 0600), 0);
    struct stat st;
    for (const char* ext : {".dat", ".idx", ".dsc"}) {
        ASSERT_EQ(::stat((std::string("/tmp/px/cust") + ext).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u) << ext;
    }
    ASSERT_EQ(::stat("/tmp/px/keyed.idx", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(d.Access("/tmp/px/cust", R_OK), 0);
    EXPECT_EQ(d.Access("/tmp/px/keyed", F_OK), 0);
    // The first value is the access time, the second the modification time, so the description
    // must show 3000000.
    struct utimbuf t {2000000, 3000000};
    EXPECT_EQ(d.Utime("/tmp/px/cust", &t), 0);
    ASSERT_EQ(::stat("/tmp/px/cust.dsc", &st), 0);
    EXPECT_EQ(st.st_mtime, 3000000);
    // Giving a file to another user needs privilege on a POSIX system, so this test has to run
    // with it.
    EXPECT_EQ(d.ChOwn("/tmp/px/cust", 1001), 0);
    ASSERT_EQ(::stat("/tmp/px/cust.idx", &st), 0);
    EXPECT_EQ(st.st_uid, 1001u);
    struct stat data, own;
    ASSERT_EQ(::stat("/tmp/px/cust.dat", &data), 0);
    EXPECT_EQ(d.Stat("/tmp/px/cust", &own), 0);
    // Equal inode numbers show that Stat describes the data component.
    EXPECT_EQ(own.st_ino, data.st_ino);
    ::unlink("/tmp/px/keyed.idx");
    // The POSIX-like operations give the error code itself, as every driver does.
    EXPECT_EQ(d.Access("/tmp/px/keyed", F_OK), ENOENT);
    // The data file is still there. One missing component is enough to make the file count as
    // absent.
    EXPECT_EQ(d.ChMod("/tmp/px/keyed", 0644), ENOENT);
    EXPECT_EQ(d.Stat("/tmp/px/absent", &own), ENOENT);
}

TEST(CIsamFiles, SystemNamesOnTheDisks) {
    // Account and PWD together decide where short names lead: PWD lies on disk s in directory
    // work, so a bare name ends up there.
    scr.sAccount = "main";
    scr.sMaster = "main";
    ::setenv("PWD", "/home/main/disks/s/work", 1);
    ovtest::MakeDirs("/home/main/disks/s/work");
    ovtest::MakeDirs("/home/main/disks/a");
    Driver d(103);
    // The name is lowered before the extensions are added, so the files are called cust.isam.dat
    // and so on.
    ASSERT_EQ(d.Create("Cust.Isam", "code char 4", "unique code"), 0);
    EXPECT_TRUE(ovtest::Exists("/home/main/disks/s/work/cust.isam.dsc"));
    // The letter after the colon chooses the disk and the leading slash its top directory, so this
    // is /home/main/disks/a/cust.isam, the path Info is given below.
    EXPECT_EQ(d.Copy("cust.isam", "/cust.isam:a", "", ""), 0);
    EXPECT_EQ(d.Rename("/cust.isam:a", "/old.isam:a"), 0);
    CFileInfo info;
    EXPECT_EQ(d.Info(info, "/home/main/disks/a/old.isam"), 0);
    EXPECT_EQ(info.iOrg, ORG_ISAM);
    EXPECT_EQ(d.Erase("/old.isam:a"), 0);
    EXPECT_TRUE(Gone("/home/main/disks/a/old.isam"));
    // A drive that does not exist: nothing is made.
    EXPECT_EQ(thrown([&] { d.Create("x.isam:q", "code char 4", ""); }), ENODEV);
    EXPECT_EQ(d.Erase("cust.isam:q"), ENODEV);
}

// ---------------------------------------------------------------- transactions and the log

TEST(CIsamTransactions, LogAndTransactions) {
    ovtest::MakeDirs("/tmp/home");
    ovtest::MakeDirs("/tmp/tx");
    // The log is set up when the driver is constructed, from b_isamlog and HOME, so the
    // environment must be in place before. A child process gets it and reports in one printed line
    // that is compared as a whole.
    auto r = ovtest::RunChild(
        [] {
            ::umask(022);
            Driver d(103);
            struct stat st;
            // The printed 660 is not what the umask of 022 alone would allow, as that takes away
            // group write. The log must come out writable for the group all the same.
            std::printf("log=%o ", ::stat("/tmp/home/isam.log", &st) == 0 ? unsigned(st.st_mode & 0777) : 0u);
            makeCustomers(d, "/tmp/tx/cust", "unique code", {"a"});
            OVFILE f;
            openChannel(d, f, "/tmp/tx/cust", ACC_READWRITE);
            std::printf("begin=%d ", d.Begin());
            std::memset(f.pBuffer, 0, 46);
            d.Stchar("x", Buf(f), 6);
            d.Insert(&f);
            // While a transaction is open a channel can be neither closed nor opened, both failing
            // with 1032. The refused close leaves f open, and the read after it still finds "x".
            std::printf("close=%d ", thrown([&] { d.Close(&f); }));
            std::printf("open=%d last=%d ", f.bOpen, f.iLastError);
            d.ReadEnd(&f);
            std::printf("read=%s ", Code(f).c_str());
            OVFILE g;
            std::printf("open2=%d ", thrown([&] { openChannel(d, g, "/tmp/tx/cust", ACC_READ); }));
            std::printf("again=%d ", thrown([&] { d.Begin(); }));
            std::printf("fatal=%d ", t_iFatalIsamError);
            std::printf("rollback=%d ", d.Rollback());
            // The rollback has removed "x", so "a" is the last record again and now fills the
            // buffer. Writing only the code afterwards turns it into the record "y".
            d.ReadEnd(&f);
            std::printf("after=%s ", Code(f).c_str());
            d.Begin();
            d.Stchar("y", Buf(f), 6);
            d.Insert(&f);
            std::printf("commit=%d ", d.Commit());
            d.ReadEnd(&f);
            std::printf("kept=%s ", Code(f).c_str());
            // With the transaction committed the same close that failed before goes through.
            std::printf("close=%d", thrown([&] { closeChannel(d, f); }));
            return 0;
        },
        {{"b_isamlog", "1"}, {"HOME", "/tmp/home"}});
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(r.out,
              "log=660 begin=1 close=1032 open=1 last=1032 read=x open2=1032 again=1033 fatal=520 rollback=1 "
              "after=a commit=1 kept=y close=0");
    EXPECT_TRUE(ovtest::Exists("/tmp/home/isam.log"));

    // Without the log transactions do nothing, and a channel closes as ever.
    r = ovtest::RunChild(
        [] {
            Driver d(103);
            makeCustomers(d, "/tmp/tx/plain", "unique code", {"a"});
            OVFILE f;
            openChannel(d, f, "/tmp/tx/plain", ACC_READWRITE);
            // Without a log a second Begin is no error either, unlike the 1033 above.
            std::printf("%d %d ", d.Begin(), d.Begin());
            std::memset(f.pBuffer, 0, 46);
            d.Stchar("x", Buf(f), 6);
            d.Insert(&f);
            // The order in which these two arguments are evaluated is not fixed. It does not
            // matter here because Rollback has nothing to undo: "x" is still there after the
            // reopen.
            std::printf("%d %d ", d.Rollback(), thrown([&] { closeChannel(d, f); }));
            openChannel(d, f, "/tmp/tx/plain", ACC_READ);
            d.ReadEnd(&f);
            std::printf("%s", Code(f).c_str());
            return 0;
        },
        {{"HOME", "/tmp/home2"}, {"b_isamlog", "0"}});
    EXPECT_EQ(r.out, "1 1 1 0 x");
    EXPECT_FALSE(ovtest::Exists("/tmp/home2/isam.log"));

    // A log that cannot be made stops the driver's construction.
    r = ovtest::RunChild([] { return thrown([] { Driver d(103); }); },
                         {{"b_isamlog", "1"}, {"HOME", "/tmp/nowhere"}});
    // The thrown code travels as the exit status of the child, which keeps only eight bits. ENOENT
    // fits, the driver's codes above 1000 would not.
    EXPECT_EQ(r.code(), ENOENT);
}

// ---------------------------------------------------------------- the fault guard

namespace {
// Its body is empty because only its address counts: finding it installed shows that the handler
// of the program was put back.
void Sentinel(int) {}
}  // namespace

TEST(CIsamGuard, FaultInsideTheLibrary) {
    // Signal handlers and the static flag m_bFatal belong to the whole process, so this runs in a
    // child and the other tests keep their own state.
    auto r = ovtest::RunChild([] {
        struct sigaction mine {};
        mine.sa_handler = Sentinel;
        sigemptyset(&mine.sa_mask);
        ::sigaction(SIGSEGV, &mine, nullptr);
        // Made after the handler is installed, so the guard has a foreign handler to save and
        // restore.
        Driver d;
        // Passing no new action only reads the current one, so asking does not disturb it.
        auto handler = [] {
            struct sigaction now {};
            ::sigaction(SIGSEGV, nullptr, &now);
            return now.sa_handler == Sentinel ? 1 : 0;
        };
        // A call that succeeds and one that fails leave the handler as it was.
        int fd = d._GuardedIsopen("/tmp/absent", ISINPUT);
        std::printf("%d %d %d ", fd, iserrno, handler());
        std::printf("%d ", CCIsam::m_bFatal);
        // A path the library cannot read: the fault comes back as 1034.
        int code = thrown([&] { d._GuardedIsopen(reinterpret_cast<char const*>(16), ISINPUT); });
        std::printf("%d %d %d %d", code, errno, CCIsam::m_bFatal, handler());
        return 0;
    });
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(r.out, "-1 2 1 0 1034 1034 1 1");
}

// ---------------------------------------------------------------- field codecs

TEST(CIsamCodecs, CharactersAndIntegers) {
    CCIsam d;
    char f[5];
    // Ststring fills up with NUL bytes, Stchar with blanks. Both cut a long value at the field
    // size and write no terminator, hence the counted strings in the comparisons.
    d.Ststring("ab", f, 5);
    EXPECT_EQ(std::string(f, 5), std::string("ab\0\0\0", 5));
    d.Stchar("ab", f, 5);
    EXPECT_EQ(std::string(f, 5), "ab   ");
    d.Ststring("abcdefg", f, 5);
    EXPECT_EQ(std::string(f, 5), "abcde");
    d.Stchar("abcdefg", f, 5);
    EXPECT_EQ(std::string(f, 5), "abcde");
    d.Ststring("", f, 5);
    EXPECT_EQ(std::string(f, 5), std::string(5, '\0'));
    // Zero, both signs, both limits, and a value whose two bytes differ, so that a swap would be
    // seen.
    for (short v : {short(0), short(1), short(-1), short(32767), short(-32768), short(0x1234)}) {
        d.Stint(v, f);
        EXPECT_EQ(d.Ldint(f), v);
    }
    d.Stint(0x1234, f);
    // The high byte comes first, whatever the byte order of the machine.
    EXPECT_EQ(std::string(f, 2), "\x12\x34");
    // The lowest int is written as a subtraction because 2147483648 alone does not fit an int.
    for (int v : {0, 1, -1, 2147483647, -2147483647 - 1, 0x12345678}) {
        d.Stlong(v, f);
        EXPECT_EQ(d.Ldlong(f), v);
    }
    d.Stlong(0x12345678, f);
    EXPECT_EQ(std::string(f, 4), "\x12\x34\x56\x78");
}

TEST(CIsamCodecs, Decimals) {
    CCIsam d;
    // Builds units divided by 10 to the power of scale in decimal arithmetic: 12345 and 2 give
    // exactly 123.45.
    auto dec = [](long long units, int scale) {
        decimal64 v = decimal64(units);
        for (int i = 0; i < scale; ++i) v /= decimal64(10);
        return v;
    };
    struct Case {
        long long units;
        int scale;
        int size;
    };
    // A field of n bytes holds n - 1 base-100 digits. Fifteen nines need eight of them and fill
    // nine bytes exactly, the tightest row. The 32-byte row is the longest and must fit in field.
    const Case cases[] = {
        {0, 0, 8},           {12345, 2, 8},         {-12345, 2, 8},       {5, 1, 3},
        {-5, 1, 3},          {1, 0, 3},             {99, 0, 3},           {123456789012345LL, 4, 10},
        {-999999999999999LL, 0, 9}, {1, 30, 8},     {7, 0, 32},
    };
    char field[40];
    for (const Case& c : cases) {
        decimal64 v = dec(c.units, c.scale);
        d.StdecimalDFP(v, field, c.size);
        EXPECT_TRUE(d.LddecimalDFP(field, c.size) == v) << c.units << "e-" << c.scale << " in " << c.size;
        // Parsing the text gives the double nearest to the value, so the result can be compared
        // exactly. Repeated division in binary would add rounding errors of its own.
        double x = std::stod(std::to_string(c.units) + "e-" + std::to_string(c.scale));
        d.StdecimalIEEE(x, field, c.size);
        EXPECT_EQ(d.LddecimalIEEE(field, c.size), x) << c.units << "e-" << c.scale << " in " << c.size;
    }
    // Amounts keep every digit the field holds.
    d.StdecimalIEEE(12345.67, field, 8);
    EXPECT_EQ(d.LddecimalIEEE(field, 8), 12345.67);
    d.StdecimalIEEE(0.1, field, 8);
    EXPECT_EQ(d.LddecimalIEEE(field, 8), 0.1);
    // A field too short for the digits rounds them (two base-100 digits in three bytes).
    d.StdecimalDFP(dec(12345, 2), field, 3);
    EXPECT_TRUE(d.LddecimalDFP(field, 3) == decimal64(123));
    // 123.55 splits into the base-100 digits 1, 23 and 55. The dropped 55 is more than half and
    // rounds up to 124, while the 45 of the case before rounds down to 123.
    d.StdecimalDFP(dec(12355, 2), field, 3);
    EXPECT_TRUE(d.LddecimalDFP(field, 3) == decimal64(124));
    // The packed form orders like the values.
    char lo[8], hi[8];
    d.StdecimalDFP(dec(-2, 0), lo, 8);
    d.StdecimalDFP(dec(1, 0), hi, 8);
    // A plain byte comparison must put -2 before 1.
    EXPECT_LT(std::memcmp(lo, hi, 8), 0);

    // Bytes the library cannot decode read as 0.0.
    const char bad[4] = {char(0xC1), char(0xFF), 0, 0};
    decimal64 z = d.LddecimalDFP(const_cast<char*>(bad), 4);
    EXPECT_TRUE(z == decimal64(0));
    uint64_t bits;
    // Decimal zeros compare equal whatever their exponent, so the exact form is checked on the raw
    // bits.
    std::memcpy(&bits, &z, 8);
    EXPECT_EQ(bits, 0x31A0000000000000ULL);  // zero with exponent -1
    EXPECT_EQ(d.LddecimalIEEE(const_cast<char*>(bad), 4), 0.0);
    // A value no field can hold is stored as the null form, which reads as 0.
    d.StdecimalIEEE(1e300, field, 8);
    EXPECT_EQ(std::string(field, 8), std::string(8, '\0'));
    EXPECT_EQ(d.LddecimalIEEE(field, 8), 0.0);
    EXPECT_TRUE(d.LddecimalDFP(field, 8) == decimal64(0));

    // A one-byte field holds no digit: values that would round up to one stay within it too.
    for (double x : {0.6, 99.7, -0.5, 1e-5, 123.0}) {
        // Filled with a pattern that is not the expected byte, so 0x80 must have been written. A
        // buffer of exactly one byte on the heap also lets a memory checker report a write past
        // the field.
        std::vector<char> one(1, char(0x55));
        d.StdecimalIEEE(x, one.data(), 1);
        EXPECT_EQ(uint8_t(one[0]), 0x80) << x;
        d.StdecimalDFP(decimal64(x), one.data(), 1);
        EXPECT_EQ(uint8_t(one[0]), 0x80) << x;
    }
}

// ---------------------------------------------------------------- the file manager

TEST(CIsamDriver, HeldByTheFileManager) {
    auto r = ovtest::RunChild([] {
        CFileManager fm(false);
        // The manager must own a driver and hand out that same object for DRV_CISAM, not another
        // instance.
        bool ok = fm.pCIsam != nullptr && fm.Driver(DRV_CISAM) == fm.pCIsam;
        return ok ? 0 : 1;
    });
    EXPECT_EQ(r.code(), 0);
}
