// rowmend itself on real keyed, direct, random and text files of the sandbox's disk, with the
// build's dcheck first on the PATH and message files made by the tests: the walks that delete
// and repair, the numbered messages and the option words, files left alone, lists of files,
// names that must reach dcheck as one argument, and a record another process holds.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basic/tests/kit/source.h"
#include "utils/rowmend/tests/rowmend.h"

using namespace rowmend;

namespace {

constexpr auto failure = kit::Failure;

const std::string kDisk = kit::kDisk;
const std::string kMessages = "/home/system/disks/s/ovrin/os/message/";
const std::string kFallback = "/home/system/disks/s/gemlo/os/message/";
const char kMessage0[] = "system\\ovrin/os/message/message0:s";

// The line of rowmend's BASIC source that holds text.
int sourceLine(const std::string& text) {
    const int line = kit::SourceLine(std::string(OVRIN_SOURCE_DIR) + "/utils/rowmend/rowmend.b", text);
    EXPECT_GT(line, 0) << text;
    return line;
}

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

// A line of the test program's dump: the key, the bytes without the zero fill, the items.
std::string dumpLine(const std::string& key, const std::string& bytes, const std::string& items) {
    return key + " " + Hex(trimmed(bytes)) + " ok|" + items + "\n";
}

size_t count(const std::string& s, const std::string& part) {
    size_t n = 0;
    for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
    return n;
}

class Rowmend : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kit::FreshDisk());
        ovtest::RemoveTree("/home/system/disks/s/ovrin/os");
        ovtest::RemoveTree("/home/system/disks/s/gemlo");
        ovtest::MakeDirs(kMessages);
        ovtest::MakeDirs(kFallback);
    }

    const std::string a128 = std::string(128, 'a');
    const std::string b100 = std::string(100, 'b');
    // Records of 256 bytes: a sound one, one whose string runs past the record, and one whose
    // string length went from 128 to 231 (the decoding then meets the text of the next string).
    const std::string sound1 = Fill(Str4("first") + Int16(1) + kEnd, 256);
    const std::string past = Fill(Str5("abc", 1000) + kEnd, 256);
    const std::string sound3 = Fill(Str4("third") + Int16(0x0303) + kEnd, 256);
    const std::string damaged = Fill(Str4(a128, 231) + Int16(5) + Str4(b100) + kEnd, 256);
    const std::string mended = Fill(Str4(a128, 128) + Int16(5) + Str4(b100) + kEnd, 256);
    // An undefined tag the repair cannot mend: reported, left as it is.
    const std::string tag7 = Fill(Str4("x") + "\x07" + kEnd, 256);
};

}  // namespace

TEST_F(Rowmend, KeyedWalkDeletesAndRepairsAfterDcheck) {
    ASSERT_TRUE(Make(FileLines("keyed", "k", "256\t4",
                               {{"K1", sound1}, {"K2", past}, {"K3", sound3}, {"K4", damaged}, {"K5", tag7}})));
    const kit::Result r = RunRowmend({"K"});
    ASSERT_EQ(r.code(), 0) << failure(r);
    // dcheck -b, then dcheck -f, on the file's Linux path, before the walk.
    const std::string shown = kDisk + "k structure\n";
    const size_t first = r.out.find(shown), rebuilt = r.out.find("rebuilding the index file");
    const size_t second = r.out.find(shown, first + 1), nothing = r.out.find("nothing to repair\n");
    ASSERT_NE(first, std::string::npos) << r.out;
    EXPECT_LT(first, rebuilt) << r.out;
    EXPECT_LT(rebuilt, second) << r.out;
    EXPECT_LT(second, nothing) << r.out;
    EXPECT_EQ(r.out.substr(nothing),
              "nothing to repair\nRecord \"K2\" deleted\nRecord \"K4\" repaired\nCorrupted record K5\n");
    EXPECT_EQ(Dump("k"), dumpLine("K1", sound1, "first|1") + dumpLine("K3", sound3, "third|771") +
                             dumpLine("K4", mended, a128 + "|5|" + b100) + "K5 " + Hex(trimmed(tag7)) + " error 88\n");
    // A second walk finds nothing to mend.
    const kit::Result again = RunRowmend({"k"});
    EXPECT_EQ(again.code(), 0) << failure(again);
    EXPECT_FALSE(kit::Has(again.out, "Record \"")) << again.out;
    EXPECT_TRUE(kit::Has(again.out, "Corrupted record K5\n")) << again.out;
}

TEST_F(Rowmend, DirectWalkByRecordNumber) {
    ASSERT_TRUE(Make(FileLines("direct", "d", "256",
                               {{"1", sound1}, {"2", past}, {"3", sound3}, {"4", damaged}, {"15", tag7}})));
    const kit::Result r = RunRowmend({"d"});
    ASSERT_EQ(r.code(), 0) << failure(r);
    // No dcheck for a direct file; the numbers in PRINT's form, a blank each side, and as STR$
    // gives them in the repair's message.
    EXPECT_EQ(r.out, "Record  2  deleted\nRecord  4  repaired\nCorrupted record 15\n");
    EXPECT_EQ(Dump("d"), dumpLine("1", sound1, "first|1") + dumpLine("3", sound3, "third|771") +
                             dumpLine("4", mended, a128 + "|5|" + b100) + "15 " + Hex(trimmed(tag7)) + " error 88\n");
}

// Only the first hundred items are decoded: damage after them stays.
TEST_F(Rowmend, DamageAfterTheHundredthItemIsLeft) {
    std::string hundred, ninetyNine;
    for (int i = 1; i <= 100; ++i) hundred += Int16(i);
    for (int i = 1; i <= 99; ++i) ninetyNine += Int16(i);
    const std::string late = Fill(hundred + Str5("abc", 1000) + kEnd, 320);
    const std::string early = Fill(ninetyNine + Str5("abc", 1000) + kEnd, 320);
    ASSERT_TRUE(Make(FileLines("keyed", "h", "320\t4", {{"H1", late}, {"H2", early}})));
    const kit::Result r = RunRowmend({"h"});
    ASSERT_EQ(r.code(), 0) << failure(r);
    EXPECT_FALSE(kit::Has(r.out, "\"H1\"")) << r.out;
    EXPECT_TRUE(kit::Has(r.out, "Record \"H2\" deleted\n")) << r.out;
    const std::string dump = Dump("h");
    EXPECT_EQ(dump.substr(0, 3 + 2 * trimmed(late).size()), "H1 " + Hex(trimmed(late))) << dump;
    EXPECT_FALSE(kit::Has(dump, "H2 ")) << dump;
}

TEST_F(Rowmend, MessagesAndOptionWords) {
    ASSERT_TRUE(MessageFile(kMessage0, {{25, "Usage: rowmend file ( files )"},
                                        {27, "Invalid option {1} in {9}: {2}end{ {x"}}));
    ASSERT_TRUE(Make("keyed\tk\t40\t4\n"));
    ovtest::WriteFile(kDisk + "list", "missing");
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;
    };
    const std::string usage = "Usage: rowmend file ( files )";
    const std::vector<Case> cases = {
        {{}, 25, usage},
        {{"("}, 25, usage},
        {{"(", "k"}, 25, usage},
        // The argument in the place of {1}, "..." for {9}, an empty fourth argument for {2}, and
        // a "{" with no "}" after it as it stands.
        {{"k", "x"}, 27, "Invalid option x in \"...\": end{ {x"},
        {{"k", "(abc)"}, 27, "Invalid option abc in \"...\": end{ {x"},
        {{"k", "files", "filesx"}, 27, "Invalid option filesx in \"...\": end{ {x"},
        {{"list", "fi"}, 0, "File missing ignored not indexed nor direct\n"},
        {{"list", "(", "F", ")"}, 0, "File missing ignored not indexed nor direct\n"},
        {{"list", "(FILES)"}, 0, "File missing ignored not indexed nor direct\n"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += "[" + a + "]";
        const kit::Result r = RunRowmend(c.args);
        EXPECT_EQ(r.code(), c.code) << line << "\n" << failure(r);
        EXPECT_EQ(r.out, c.out) << line;
    }
}

TEST_F(Rowmend, MessageFileOfTheLanguageOrTheFallback) {
    ASSERT_TRUE(MessageFile(kMessage0, {{25, "usage zero"}}));
    ASSERT_TRUE(MessageFile("system\\gemlo/os/message/message0:s", {{25, "usage fallback"}}));
    // Language 2 without its own file: the fallback; a language that is no number is 0.
    for (const auto& [lang, text] : std::vector<std::pair<std::string, std::string>>{
             {"2", "usage fallback"}, {"0", "usage zero"}, {"abc", "usage zero"}}) {
        const kit::Result r = RunRowmend({}, {{"b_lang", lang}});
        EXPECT_EQ(r.code(), 25) << lang << "\n" << failure(r);
        EXPECT_EQ(r.out, text) << lang;
    }
    ASSERT_TRUE(MessageFile("system\\ovrin/os/message/message2:s", {{25, "usage deux"}}));
    const kit::Result r = RunRowmend({}, {{"b_lang", "2"}});
    EXPECT_EQ(r.code(), 25) << failure(r);
    EXPECT_EQ(r.out, "usage deux");
}

TEST_F(Rowmend, MissingMessageIsTheRunTimesError) {
    // No message file for language 0.
    kit::Result r = RunRowmend({});
    EXPECT_EQ(r.code(), 253) << failure(r);
    EXPECT_TRUE(kit::Has(r.out, "Error 30 File " + std::string(kMessage0))) << failure(r);
    EXPECT_TRUE(kit::Has(r.out, " in rowmend:MESSAGE%, line 0:" + std::to_string(sourceLine("OPEN #CH%"))))
        << failure(r);
    // The file without record 26, and with record 26 holding nothing in a file that goes on.
    ASSERT_TRUE(MessageFile(kMessage0, {{27, "bad option"}}));
    r = RunRowmend({});
    EXPECT_EQ(r.code(), 253) << failure(r);
    EXPECT_TRUE(kit::Has(r.out, "Error 30 ")) << failure(r);
    EXPECT_TRUE(kit::Has(r.out, " in rowmend:MESSAGE%, line 0:" + std::to_string(sourceLine("LINPUT KEY #CH%"))))
        << failure(r);
    ASSERT_TRUE(MessageFile(kMessage0, {{24, "other"}, {27, "bad option"}}));
    r = RunRowmend({});
    EXPECT_EQ(r.code(), 253) << failure(r);
    EXPECT_FALSE(kit::Has(r.out, "other")) << failure(r);
}

TEST_F(Rowmend, FilesNeitherKeyedNorDirectAreIgnored) {
    ASSERT_TRUE(Make("random\tr\t40\nrec\t1\t" + Hex(Fill(past, 40)) + "\n"));
    ovtest::WriteFile(kDisk + "t.txt", "some text\r");
    for (const char* name : {"r", "t.txt", "missing"}) {
        const kit::Result r = RunRowmend({name});
        EXPECT_EQ(r.code(), 0) << name << "\n" << failure(r);
        EXPECT_EQ(r.out, std::string("File ") + name + " ignored not indexed nor direct\n");
    }
}

TEST_F(Rowmend, ListWalksEveryFile) {
    ASSERT_TRUE(Make(FileLines("keyed", "k", "256\t4", {{"K1", sound1}, {"K2", past}})));
    ASSERT_TRUE(Make(FileLines("direct", "d", "256", {{"1", past}, {"2", sound3}})));
    ASSERT_TRUE(Make("random\tr\t40\n"));
    // Lines end with CR; the last name has no line end and is walked all the same.
    ovtest::WriteFile(kDisk + "list", "k\rd\rr");
    kit::Result r = RunRowmend({"list", "files"});
    ASSERT_EQ(r.code(), 0) << failure(r);
    const size_t keyed = r.out.find("Record \"K2\" deleted\n"), direct = r.out.find("Record  1  deleted\n"),
                 random = r.out.find("File r ignored not indexed nor direct\n");
    EXPECT_NE(keyed, std::string::npos) << r.out;
    EXPECT_LT(keyed, direct) << r.out;
    EXPECT_LT(direct, random) << r.out;
    EXPECT_EQ(count(r.out, kDisk + "k structure\n"), 2u) << r.out;
    // With a line end after the last name nothing more is walked.
    ovtest::WriteFile(kDisk + "list", "missing\r");
    r = RunRowmend({"list", "files"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_EQ(r.out, "File missing ignored not indexed nor direct\n");
}

// A name reaches dcheck as one argument the shell does not interpret.
TEST_F(Rowmend, NamesReachDcheckAsTheyAre) {
    const std::vector<std::string> paths = {kDisk + "a b", kDisk + "$(touch x)", kDisk + "it's; touch y"};
    std::string list;
    for (const auto& p : paths) {
        ASSERT_TRUE(Make(FileLines("keyed", p + ":@", "40\t4", {{"K1", Fill(Str4("one") + kEnd, 40)}})));
        list += p + ":@\r";
    }
    ovtest::WriteFile(kDisk + "list", list);
    const kit::Result r = RunRowmend({"list", "files"});
    ASSERT_EQ(r.code(), 0) << failure(r);
    for (const auto& p : paths) {
        EXPECT_EQ(count(r.out, p + " structure\n"), 2u) << p << "\n" << r.out;
    }
    EXPECT_EQ(count(r.out, "nothing to repair\n"), 3u) << r.out;
    for (const char* made : {"x", "y"}) {
        EXPECT_FALSE(ovtest::Exists(kDisk + made)) << made;
        EXPECT_FALSE(ovtest::Exists(std::string("/tmp/") + made)) << made;
    }
}

// The walk waits for a record another process holds, then mends it.
TEST_F(Rowmend, WalkWaitsForAHeldRecord) {
    const std::string small1 = Fill(Str4("one") + kEnd, 60), small3 = Fill(Str4("three") + kEnd, 60);
    ASSERT_TRUE(Make(FileLines("keyed", "kl", "60\t4",
                               {{"K1", small1}, {"K2", Fill(Str5("abc", 1000) + kEnd, 60)}, {"K3", small3}})));
    const kit::Result r = kit::RunOnDisk(
        "rowkit", "bcd", {"LOCKRUN", "kl", "K2", "3000", ovtest::ProgramDir() + "rowmend", "kl"}, {{"PATH", BinPath()}});
    ASSERT_EQ(r.code(), 0) << failure(r);
    EXPECT_TRUE(kit::Has(r.out, "holder ready\n")) << r.out;
    EXPECT_TRUE(kit::Has(r.out, "Record \"K2\" deleted\nexit 0\n")) << r.out;
    EXPECT_EQ(Dump("kl"), dumpLine("K1", small1, "one") + dumpLine("K3", small3, "three"));
}

TEST_F(Rowmend, VersionBanner) {
    const kit::Result r = RunRowmend({"--version", "k"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_EQ(r.out, "rowmend 26.03.31 - Ovrin utility programs\n");
}
