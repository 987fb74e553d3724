// keyaudit's verify data with the real rowmend after the check: a record whose string length was
// damaged is mended through the name keyaudit hands over, and reads again afterwards.
#include <filesystem>

#include "utils/keyaudit/tests/audit.h"
#include "utils/rowmend/tests/rowmend.h"

namespace {

struct VerifyCase {
    const char* label;
    std::string name;  // the file's Linux path, without extension
    bool listed;       // given through a list of files, whose names keep their case
};

}  // namespace

TEST_F(Keyaudit, VerifyRunsRowmendThatMendsTheRecord) {
    using rowmend::Fill, rowmend::Str4, rowmend::Int16, rowmend::kEnd, rowmend::Hex;
    ASSERT_EQ(::unlink((kTools + "rowmend").c_str()), 0);
    const std::string a128(128, 'a'), b100(100, 'b');
    const std::string sound = Fill(Str4("first") + Int16(1) + kEnd, 256);
    // A string length gone from 128 to 231: the decoding meets the text of the next string.
    const std::string damaged = Fill(Str4(a128, 231) + Int16(5) + Str4(b100) + kEnd, 256);
    const std::string mended = Fill(Str4(a128, 128) + Int16(5) + Str4(b100) + kEnd, 256);
    auto trimmed = [](std::string s) {
        while (!s.empty() && s.back() == '\0') s.pop_back();
        return s;
    };

    const std::vector<VerifyCase> cases = {
        {"named", kFiles + "stock", false},
        {"listed, capitals and a quote", kFiles + "It's Stock", true},
        // rowmend's start-up cannot take a double quote inside an argument: it gets a list.
        {"listed, double quotes", kFiles + "say \"hi\" (now)", true},
    };
    for (const VerifyCase& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(rowmend::Make(rowmend::FileLines("keyed", c.name + ":@", "256\t4", {{"K1", sound}, {"K2", damaged}})));
        Audit a;
        if (c.listed) {
            ovtest::WriteFile(kit::kDisk + "list", c.name + "\n");
            a = RunAudit({"list", "files", "verify", "data"}, {{"b_opennl", "1"}});
        } else {
            a = RunAudit({c.name, "verify", "data"});
        }
        EXPECT_EQ(a.code, 0) << a.out;
        ASSERT_FALSE(a.lines.empty()) << a.out;
        EXPECT_EQ(a.lines[0], "0:" + c.name + " is not damaged") << a.out;
        EXPECT_TRUE(kit::Has(a.out, "Record \"K2\" repaired\n")) << a.out;
        EXPECT_FALSE(kit::Has(a.out, "ignored")) << a.out;
        // The dumping program takes the name as an argument too: a name with a double quote is
        // read back under another.
        std::string dumped = c.name;
        if (c.name.find('"') != std::string::npos) {
            dumped = kFiles + "renamed";
            for (const char* ext : {".dat", ".idx"})
                ASSERT_EQ(::rename((c.name + ext).c_str(), (dumped + ext).c_str()), 0);
        }
        EXPECT_EQ(rowmend::Dump(dumped + ":@"), "K1 " + Hex(trimmed(sound)) + " ok|first|1\nK2 " + Hex(trimmed(mended)) +
                                                     " ok|" + a128 + "|5|" + b100 + "\n");
    }
    // The list that carried a name to rowmend is gone again.
    for (const auto& entry : std::filesystem::directory_iterator(kit::kDisk))
        EXPECT_NE(entry.path().filename().string().rfind("keyaudit.", 0), 0u) << entry.path();
}
