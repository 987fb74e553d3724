// Described ISAM files reached through the channel layer: probing and locating names on the
// disks, opening and closing channels on the file manager's driver.
#include <cerrno>
#include <cstring>
#include <string>

#include "core/drivers/cisam.h"
#include "core/tests/channel_fixture.h"

using namespace ovrin;
using chtest::kDisk;

namespace {

class CIsamChannel : public chtest::ChannelTest {};

struct keydesc OnePart(int flags, int start, int len, int type) {
    struct keydesc k;
    std::memset(&k, 0, sizeof k);
    k.k_flags = short(flags);
    k.k_nparts = 1;
    k.k_part[0] = {short(start), short(len), short(type)};
    return k;
}

void build(const std::string& path, int reclen, struct keydesc key, struct keydesc* second = nullptr) {
    int fd = isbuild(path.c_str(), reclen, &key, ISINOUT);
    ASSERT_GE(fd, 0) << iserrno;
    if (second) {
        ASSERT_EQ(isaddindex(fd, second), 0) << iserrno;
    }
    isclose(fd);
}

}  // namespace

TEST_F(CIsamChannel, LocateFindsEveryKindOfIsamFile) {
    CCIsam& d = *FileMngr->pCIsam;
    ASSERT_EQ(d.Create("cust.isam", "code char 6, name char 30, bal decimal 8, n int16", "unique code"), 0);
    build(kDisk + "keyed.dat", 27, OnePart(ISNODUPS, 0, 6, CHARTYPE));
    build(kDisk + "random.dat", 25, OnePart(ISNODUPS, 0, 4, LONGTYPE));
    struct keydesc second = OnePart(ISDUPS, 7, 4, CHARTYPE);
    build(kDisk + "twoidx.dat", 27, OnePart(ISNODUPS, 0, 6, CHARTYPE), &second);
    ovtest::WriteFile(kDisk + "halfisam.dat.dat", "data without its index");
    // The owner is told as the stream driver tells that of a file made alike.
    ovtest::WriteFile(kDisk + "plain.txt", "text");
    CFileInfo plain;
    ASSERT_EQ(t_Locate(plain, "plain.txt"), 0);

    struct Case {
        const char* name;
        int code, org, driver, keyLen, dataLen;
    };
    const Case cases[] = {
        {"cust.isam", 0, ORG_ISAM, DRV_CISAM, 0, 46},
        {"CUST.ISAM", 0, ORG_ISAM, DRV_CISAM, 0, 46},
        {"keyed.dat", 0, ORG_KEYED, DRV_TISAM, 6, 20},
        {"random.dat", 0, ORG_RANDOM, DRV_RANDOM, 4, 20},
        {"twoidx.dat", 1060, 0, 0, 0, 0},
        // No index file: the ISAM driver passes the name on, and nothing else owns it.
        {"halfisam.dat", ENOENT, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        CFileInfo info;
        EXPECT_EQ(t_Locate(info, c.name), c.code) << c.name;
        EXPECT_EQ(info.iOrg, c.org) << c.name;
        if (c.code) continue;
        EXPECT_TRUE(info.bExists) << c.name;
        EXPECT_EQ(info.iDriver, c.driver) << c.name;
        EXPECT_EQ(info.iKeyLen, c.keyLen) << c.name;
        EXPECT_EQ(info.iDataLen, c.dataLen) << c.name;
        EXPECT_EQ(info.iOwner, plain.iOwner) << c.name;
    }
    CFileInfo info;
    ASSERT_EQ(t_Locate(info, "cust.isam"), 0);
    EXPECT_EQ(info.sLinuxName, (kDisk + "cust.isam").c_str());
    EXPECT_EQ(t_Engine("cust.isam"), "disam");
}

TEST_F(CIsamChannel, ChannelsOpenAndClose) {
    CCIsam& d = *FileMngr->pCIsam;
    ASSERT_EQ(d.Create("orders.isam", "num int32, item char 10", "unique num"), 0);

    ASSERT_EQ(t_Open(3, "orders.isam", DEV_DISK, ORG_ISAM, ACC_READWRITE, 0), 1);
    OVFILE* f = t_GetFile(3);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->iDriver, DRV_CISAM);
    EXPECT_EQ(f->iOrg, ORG_ISAM);
    EXPECT_EQ(f->iStatus, 2);
    EXPECT_EQ(f->iRecLen, 14);
    EXPECT_EQ(f->sName, "orders.isam");
    for (int n : {3, 1, 2}) {
        std::memset(f->pBuffer, 0, 14);
        d.Stlong(n, reinterpret_cast<char*>(f->pBuffer));
        d.Stchar("item", reinterpret_cast<char*>(f->pBuffer) + 4, 10);
        d.Insert(f);
    }
    // A second channel on the file reads what the first wrote, in key order.
    ASSERT_EQ(t_Open(4, "orders.isam", DEV_DISK, ORG_ISAM, ACC_READ, 0), 1);
    OVFILE* g = t_GetFile(4);
    std::string order;
    while (d.ReadNext(g) == 1 && g->iStatus == 0) order += std::to_string(d.Ldlong(reinterpret_cast<char*>(g->pBuffer)));
    EXPECT_EQ(order, "123");
    EXPECT_EQ(t_Eof(4), 1);
    t_Close(4);
    t_Close(3);
    EXPECT_EQ(t_GetFile(3), nullptr);

    // Closing gave the descriptors back: the file can be had for oneself.
    ASSERT_EQ(t_Open(5, "orders.isam", DEV_DISK, ORG_ISAM, ACC_READWRITE, FL_EXCLUSIVE), 1);
    EXPECT_EQ(t_Open(6, "orders.isam", DEV_DISK, ORG_ISAM, ACC_READ, 0), 0);
    EXPECT_EQ(t_GetFileChecked(6)->iLastError, 1023);
    t_Close(5);

    // Another organisation asked for, and an access the driver does not offer.
    EXPECT_EQ(thrown([] { t_Open(7, "orders.isam", DEV_DISK, ORG_KEYED, ACC_READ, 0); }), 1064);
    EXPECT_EQ(thrown([] { t_Open(7, "orders.isam", DEV_DISK, ORG_ISAM, ACC_APPEND, 0); }), 1014);
    EXPECT_EQ(t_GetFile(7), nullptr);
    EXPECT_EQ(thrown([] { t_Open(7, "absent.isam", DEV_DISK, ORG_ISAM, ACC_READ, 0); }), ENOENT);
}
