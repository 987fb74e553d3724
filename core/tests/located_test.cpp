// Probes kept from one call to the next: a kept answer is given only while the directories it
// depends on are unchanged, and the opened file shows when its header no longer matches.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core/byname.h"
#include "core/channel.h"
#include "core/keyed.h"
#include "core/located.h"
#include "core/names.h"
#include "core/stdio.h"
#include "core/tests/channel_fixture.h"

using namespace ovrin;
using chtest::ChannelTest;
using chtest::kDisk;

namespace {

void MakeKeyed(std::string const& name, int keylen = 10) {
    OVFILE* f = fcreate(name.c_str(), "i+", 20, keylen, 0);
    ASSERT_NE(f, nullptr) << name << ": " << std::strerror(errno);
    fclose(f);
}

// Past the time a change can share a clock tick with the one before it.
void Settle() { ::usleep(250000); }

struct Probe {
    int rc = -1;
    bool kept = false;
    CFileInfo info;
};

Probe Locate(std::string const& name, CLocatePass* pass = nullptr) {
    Probe p;
    p.rc = t_LocateKept(p.info, name.c_str(), p.kept, pass);
    return p;
}

// Probes name until its answer is kept (the first probe learns the directories, the second keeps
// the answer).
void Keep(std::string const& name) {
    Settle();
    EXPECT_FALSE(Locate(name).kept);
    EXPECT_FALSE(Locate(name).kept);
    Probe p = Locate(name);
    ASSERT_EQ(p.rc, 0);
    ASSERT_TRUE(p.kept) << name;
}

// Written in place (the same inode): the directory does not change.
void CopyFile(std::string const& from, std::string const& to) { ovtest::WriteFile(to, ovtest::ReadFile(from)); }

}  // namespace

TEST_F(ChannelTest, KeptProbeAnswersWhileNothingChanges) {
    MakeKeyed("kept1");
    Keep("kept1");
    Probe p = Locate("kept1");
    EXPECT_TRUE(p.kept);
    EXPECT_EQ(p.info.iOrg, ORG_KEYED);
    EXPECT_EQ(p.info.iKeyLen, 10);
    EXPECT_EQ(std::string(p.info.sLinuxName.c_str()), kDisk + "kept1");
    EXPECT_EQ(std::string(t_sLinuxFname.c_str()), kDisk + "kept1");

    // Records written meanwhile change no directory: the kept answer opens, and the opened file
    // reads what was written.
    OVFILE* w = c_fopen("kept1", "i+");
    ASSERT_NE(w, nullptr);
    char data[20] = "one";
    ASSERT_GE(writek(w, "k1", data), 0);
    fclose(w);
    p = Locate("kept1");
    EXPECT_TRUE(p.kept);
    OVFILE* f = c_fopenFound(p.info, "ir");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(t_OpenedAsFound(f, p.info));
    char key[11] = "k1", got[20] = {};
    EXPECT_GE(readk(f, key, got), 0);
    EXPECT_STREQ(got, "one");
    fclose(f);
}

TEST_F(ChannelTest, KeptProbeSeesEveryChangeOfTheDirectory) {
    struct Case {
        char const* what;
        std::function<void(std::string const&)> change;
        int driver;  // what the probe finds afterwards; 0 for nothing
        int keylen;
    } const cases[] = {
        {"files removed",
         [](std::string const& n) {
             ::unlink((kDisk + n + ".idx").c_str());
             ::unlink((kDisk + n + ".dat").c_str());
         },
         0, 0},
        {"files renamed away",
         [](std::string const& n) {
             ::rename((kDisk + n + ".idx").c_str(), (kDisk + n + "x.idx").c_str());
             ::rename((kDisk + n + ".dat").c_str(), (kDisk + n + "x.dat").c_str());
         },
         0, 0},
        {"a stream file of the bare name made", [](std::string const& n) { ovtest::WriteFile(kDisk + n, "text\n"); },
         DRV_STREAM, 0},
        {"table made again with another key",
         [](std::string const& n) {
             ASSERT_EQ(c_remove(n.c_str()), 0);
             MakeKeyed(n, 6);
         },
         DRV_TISAM, 6},
        {"a file made and removed beside it",
         [](std::string const& n) {
             ovtest::WriteFile(kDisk + n + ".tmp", "x");
             ::unlink((kDisk + n + ".tmp").c_str());
         },
         DRV_TISAM, 10},
    };
    int i = 0;
    for (auto const& c : cases) {
        std::string name = "kept2" + std::to_string(i++);
        MakeKeyed(name);
        Keep(name);
        c.change(name);
        Probe p = Locate(name);
        EXPECT_FALSE(p.kept) << c.what;
        if (c.driver == 0) {
            EXPECT_TRUE(p.rc != 0 || !p.info.bExists) << c.what;
        } else {
            ASSERT_EQ(p.rc, 0) << c.what;
            EXPECT_EQ(p.info.iDriver, c.driver) << c.what;
            EXPECT_EQ(p.info.iKeyLen, c.keylen) << c.what;
        }
    }
}

TEST_F(ChannelTest, ProbesOfOnePassLookAtTheirDirectoryOnce) {
    MakeKeyed("kept6a");
    MakeKeyed("kept6b");
    Keep("kept6a");
    Keep("kept6b");
    CLocatePass pass;
    EXPECT_TRUE(Locate("kept6a", &pass).kept);
    EXPECT_EQ(pass.count, 1);
    // The pass stands for the moment of its first look; the next pass sees the change.
    ovtest::WriteFile(kDisk + "kept6b", "text\n");
    EXPECT_TRUE(Locate("kept6b", &pass).kept);
    EXPECT_EQ(pass.count, 1);
    CLocatePass next;
    Probe p = Locate("kept6b", &next);
    EXPECT_FALSE(p.kept);
    EXPECT_EQ(p.info.iDriver, DRV_STREAM);
}

TEST_F(ChannelTest, KeptProbeFollowsTheWorkingDirectory) {
    ASSERT_EQ(::mkdir((kDisk + "keptsub").c_str(), 0755), 0);
    MakeKeyed("kept3");
    MakeKeyed("keptsub/kept3", 6);
    Keep("kept3");
    chtest::ChangeDir(kDisk + "keptsub/");
    Probe p = Locate("kept3");
    EXPECT_FALSE(p.kept);
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.info.iKeyLen, 6);
    EXPECT_EQ(std::string(p.info.sLinuxName.c_str()), kDisk + "keptsub/kept3");
}

TEST_F(ChannelTest, FileRewrittenInPlaceDoesNotOpenAsKept) {
    MakeKeyed("kept4");
    MakeKeyed("kept4b", 6);
    Keep("kept4");
    // Its bytes replaced without touching the directory: only the opened header shows it.
    CopyFile(kDisk + "kept4b.idx", kDisk + "kept4.idx");
    CopyFile(kDisk + "kept4b.dat", kDisk + "kept4.dat");
    Probe p = Locate("kept4");
    ASSERT_TRUE(p.kept);
    EXPECT_EQ(p.info.iKeyLen, 10);
    // Its record length is no longer the probe's: the opening refuses it (the key length the
    // probe gave would size copies in a record buffer of another length), or opens it as not
    // what was found.
    errno = 0;
    OVFILE* f = c_fopenFound(p.info, "ir");
    if (f) {
        EXPECT_FALSE(t_OpenedAsFound(f, p.info));
        fclose(f);
    } else {
        EXPECT_EQ(errno, ESTALE);
    }
    CFileInfo fresh;
    ASSERT_EQ(t_Locate(fresh, "kept4"), 0);
    EXPECT_EQ(fresh.iKeyLen, 6);
}

TEST_F(ChannelTest, NamesOutsideTheKeptKindAreProbedEveryTime) {
    MakeKeyed("system\\kept5");
    OVFILE* d = fcreate("kept5d", "d+", 20, 0, 0);
    ASSERT_NE(d, nullptr);
    fclose(d);
    Settle();
    for (char const* name : {"system\\kept5", "kept5d", " kept5d"}) {
        for (int i = 0; i < 3; ++i) {
            Probe p = Locate(name);
            EXPECT_FALSE(p.kept) << name;
            EXPECT_EQ(p.rc, 0) << name;
        }
    }
}

namespace {

// What a probe answers, but for the file times (a probe may read the file meanwhile).
void ExpectSameAnswer(CFileInfo const& a, CFileInfo const& b, std::string const& name) {
    EXPECT_EQ(a.bExists, b.bExists) << name;
    EXPECT_EQ(a.bSymlink, b.bSymlink) << name;
    EXPECT_EQ(a.iOrg, b.iOrg) << name;
    EXPECT_EQ(a.iKeyLen, b.iKeyLen) << name;
    EXPECT_EQ(a.iDataLen, b.iDataLen) << name;
    EXPECT_EQ(a.iRecLen, b.iRecLen) << name;
    EXPECT_EQ(a.iRecords, b.iRecords) << name;
    EXPECT_EQ(a.iSize, b.iSize) << name;
    EXPECT_EQ(a.iDriver, b.iDriver) << name;
    EXPECT_EQ(a.iSql, b.iSql) << name;
    EXPECT_EQ(a.iFlags, b.iFlags) << name;
    for (auto field : {&CFileInfo::sName, &CFileInfo::sLinuxName, &CFileInfo::sRealName, &CFileInfo::sRealLinuxName,
                       &CFileInfo::sSchema, &CFileInfo::sTable, &CFileInfo::sKeyColumn, &CFileInfo::sFormat})
        EXPECT_EQ((a.*field).str(), (b.*field).str()) << name;
}

}  // namespace

// One answer probed into again and again, as a statement's opening does: whatever name comes
// next (kept or not, there or not), nothing of the answer before shows through.
TEST_F(ChannelTest, AnAnswerProbedIntoAgainShowsNothingOfTheOneBefore) {
    MakeKeyed("kept6", 12);
    OVFILE* d = fcreate("kept6d", "d+", 30, 0, 0);
    ASSERT_NE(d, nullptr);
    fclose(d);
    Keep("kept6");
    struct Case {
        char const* name;
        bool kept;
    };
    Case const cases[] = {
        {"kept6d", false}, {"kept6", true}, {"nosuch6", false}, {"kept6", true}, {" kept6d", false},
    };
    CFileInfo reused;
    for (Case const& c : cases) {
        bool kept = false;
        int rc = t_LocateKept(reused, c.name, kept);
        EXPECT_EQ(kept, c.kept) << c.name;
        CFileInfo fresh;
        bool freshKept = false;
        int freshRc = c.kept ? t_LocateKept(fresh, c.name, freshKept) : t_Locate(fresh, c.name);
        EXPECT_EQ(rc, freshRc) << c.name;
        ExpectSameAnswer(reused, fresh, c.name);
    }
}
