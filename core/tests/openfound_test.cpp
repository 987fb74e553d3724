// Opening a file that a probe has already found: the channel gets the very file the probe
// described, and a failure leaves no channel open.
#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/channel.h"
#include "core/stdio.h"
#include "core/tests/channel_fixture.h"

using namespace ovrin;
using chtest::ChannelTest;

namespace {

void MakeKeyed(const char* name) {
    OVFILE* f = fcreate(name, "i+", 20, 10, 0);
    ASSERT_NE(f, nullptr) << name << ": " << std::strerror(errno);
    fclose(f);
}

bool IsSystems(OVFILE* f) { return std::string(f->sLinuxName.c_str()).rfind(chtest::kSystemDisk, 0) == 0; }

int OpenChannels() {
    int n = 0;
    for (int ch = 1; ch < FileMngr->iChannels; ++ch) n += FileMngr->vFiles[size_t(ch)].bOpen ? 1 : 0;
    return n;
}

}  // namespace

TEST_F(ChannelTest, OpenFoundTakesTheFileItsProbeDescribed) {
    MakeKeyed("system\\probed");
    CFileInfo found;
    ASSERT_EQ(t_Locate(found, "probed"), 0);
    ASSERT_TRUE(found.bExists);
    // A file of that name made after the probe is not the one the probe described.
    MakeKeyed("probed");

    OVFILE* f = c_fopenFound(found, "ir");
    ASSERT_NE(f, nullptr) << std::strerror(errno);
    EXPECT_EQ(f->iOrg, ORG_KEYED);
    EXPECT_EQ(f->iKeyLen, 10);
    EXPECT_EQ(f->iAccess, ACC_READ);
    EXPECT_TRUE(IsSystems(f)) << f->sLinuxName.c_str();
    fclose(f);

    OVFILE* g = c_fopen("probed", "ir");
    ASSERT_NE(g, nullptr);
    EXPECT_FALSE(IsSystems(g)) << g->sLinuxName.c_str();
    fclose(g);
}

TEST_F(ChannelTest, OpenFoundFailuresLeaveNoChannel) {
    MakeKeyed("refused");
    CFileInfo keyed;
    ASSERT_EQ(t_Locate(keyed, "refused"), 0);
    CFileInfo missing;
    EXPECT_NE(t_Locate(missing, "nosuchfile"), 0);

    struct Case {
        CFileInfo const* found;
        const char* mode;
        int error;
    } const cases[] = {
        {&missing, "ir", ENOENT},  // the probe found nothing
        {&keyed, "dr", 1064},      // another organisation than the one asked for
    };
    int before = OpenChannels();
    for (auto const& c : cases) {
        errno = 0;
        EXPECT_EQ(c_fopenFound(*c.found, c.mode), nullptr) << c.mode;
        EXPECT_EQ(errno, c.error) << c.mode;
        EXPECT_EQ(OpenChannels(), before) << c.mode;
    }
}
