#include "dclient.h"
#include "peer.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using dcltest::Connected;

// What the transfer handlers heard.
struct Heard {
    int begins = 0;
    int ends = 0;
    bool success = false;
    long size = -1;
    std::vector<int> progress;
    int cancelAt = 0;  // cancel at this progress call (from 1); 0: never
} heard;

void OnBegin(DataClient*, int size) {
    ++heard.begins;
    heard.size = size;
}
void OnProgress(DataClient* dc, int bytes) {
    heard.progress.push_back(bytes);
    if (int(heard.progress.size()) == heard.cancelAt) DCLCancel(dc);
}
void OnEnd(DataClient*, bool ok) {
    ++heard.ends;
    heard.success = ok;
}

// A directory of the test's own, on the sandbox's private /tmp.
std::string Dir() {
    static int n = 0;
    std::string d = "/tmp/dcltransfer" + std::to_string(getpid()) + "_" + std::to_string(n++);
    ovtest::MakeDirs(d);
    return d;
}

std::vector<std::string> Entries(std::string const& dir) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = d ? readdir(d) : nullptr)
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) out.push_back(e->d_name);
    if (d) closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

std::string Text(size_t size, unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < size) {
        s += "line " + std::to_string(rng() % 100000) + ";customer " + std::to_string(rng() % 977) + ";";
        if (rng() % 3 == 0) s += "\xC1\xD0 ";  // letters above 127 in the Gemlo set
        s += "\n";
    }
    s.resize(size);
    return s;
}

std::string Translated(cset to, cset from, std::string s) {
    Translate(to, from, s.data(), int(s.size()));
    return s;
}

std::string Binary(size_t size, unsigned seed = 2) {
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (auto& c : s) c = char(rng());
    return s;
}

// A connected client with the transfer handlers set, to a peer whose uploads land in dir.
struct Transfer : Connected {
    std::string dir;
    Transfer(std::string const& d, std::string const& script)
        : Connected("set upload " + d + "/uploaded\n" + script), dir(d) {
        heard = Heard{};
        DCLOnBeginTransferEvent(dc, OnBegin);
        DCLOnProgressTransferEvent(dc, OnProgress);
        DCLOnEndTransferEvent(dc, OnEnd);
    }
    std::string Uploaded() const { return ovtest::ReadFile(dir + "/uploaded"); }
};

std::vector<std::string> Without(std::vector<std::string> v, std::string const& prefix) {
    v.erase(std::remove_if(v.begin(), v.end(), [&](std::string const& s) { return s.rfind(prefix, 0) == 0; }),
            v.end());
    return v;
}

// ---- uploads ----

TEST(PutFile, NewlineToAGemloHostGoesWithCarriageReturnsInSmallBlocks) {
    std::string d = Dir();
    std::string text = Text(20000);
    ovtest::WriteFile(d + "/notes.txt", text);
    Transfer c(d, "set sys 102 T\nset sys 2001 2\n");
    ASSERT_TRUE(DCLPutFile(c.dc, (d + "/notes.txt").c_str(), "NOTES:S", "newline")) << c.dc->message;
    std::string want = text;
    std::replace(want.begin(), want.end(), '\n', '\r');
    EXPECT_EQ(c.Uploaded(), want);
    // The host letter T: never compressed, blocks of 8 192.
    EXPECT_EQ(c.After(), (std::vector<std::string>{"\\x5CNOTES:S\\x00", "E00+8192", "E00+8192", "E00+3616",
                                                   "E01\\x00"}));
    EXPECT_STREQ(c.dc->message, "E00");
    EXPECT_EQ(heard.begins, 1);
    EXPECT_EQ(heard.ends, 1);
    EXPECT_TRUE(heard.success);
    EXPECT_EQ(heard.size, 20000);
    EXPECT_EQ(heard.progress, (std::vector<int>{8192, 16384, 20000}));
}

TEST(PutFile, TranslationAndLineEndsByHostAndOptions) {
    std::string text = "a\xC1\nb\n";  // the Gemlo program's text
    auto iso = [](std::string s) { return Translated(CS_ISO, CS_GEMLO, s); };
    struct Case {
        char const* host;
        char const* options;
        std::string want;
    };
    Case const cases[] = {
        {"L", "", text},
        {"L", "ISO", iso(text)},
        {"L", "iso,bin", text},
        {"L", "NEWLINE", text},
        {"W", "NEWLINE,ANSI", iso(text)},
        {"T", "NEWLINE,BINARY", "a\xC1\rb\r"},
        {"T", "BINARY,NEWLINE", "a\xC1\rb\r"},
    };
    for (auto const& k : cases) {
        std::string d = Dir();
        ovtest::WriteFile(d + "/f", text);
        Transfer c(d, std::string("set sys 102 ") + k.host + "\n");
        EXPECT_TRUE(DCLPutFile(c.dc, (d + "/f").c_str(), "r", k.options)) << k.options << c.dc->message;
        EXPECT_EQ(c.Uploaded(), k.want) << k.host << " " << k.options;
        EXPECT_EQ(c.dc->channels[0].charSet, c.dc->hostSet);
    }
}

TEST(PutFile, CompressedByExtensionToALinuxHostOnly) {
    std::string d = Dir();
    std::string text = Text(300000);
    ovtest::WriteFile(d + "/DATA.CSV", text);
    {
        Transfer c(d, "set sys 2001 2\nset source " + d + "/DATA.CSV\n");
        ASSERT_TRUE(DCLPutFile(c.dc, (d + "/DATA.CSV").c_str(), "data.csv", "")) << c.dc->message;
        auto after = c.After();
        EXPECT_EQ(after.front(), "\\x5Cdata.csv,COMPRESS\\x00");
        auto tail = Without(after, "E00+");
        EXPECT_EQ(tail, (std::vector<std::string>{"\\x5Cdata.csv,COMPRESS\\x00", "E01\\x00", "<inflate ok>",
                                                  "<upload same>"}));
        long sent = 0;
        for (auto const& l : after)
            if (l.rfind("E00+", 0) == 0) sent += std::stol(l.substr(4));
        EXPECT_LT(sent, 300000 / 2);
        EXPECT_EQ(heard.progress.back(), 300000);
    }
    {
        // The same to a host with the letter T, even when asked for.
        Transfer c(d, "set sys 102 T\nset sys 2001 2\nset source " + d + "/DATA.CSV\n");
        ASSERT_TRUE(DCLPutFile(c.dc, (d + "/DATA.CSV").c_str(), "data.csv", "COMPRESS")) << c.dc->message;
        EXPECT_EQ(c.After().front(), "\\x5Cdata.csv\\x00");
        EXPECT_EQ(c.After().back(), "<upload same>");
    }
    {
        // A host that does not allow compression gets it plain, COMPRESS or not.
        Transfer c(d, "set source " + d + "/DATA.CSV\n");
        ASSERT_TRUE(DCLPutFile(c.dc, (d + "/DATA.CSV").c_str(), "data.csv", "com")) << c.dc->message;
        EXPECT_EQ(c.After().front(), "\\x5Cdata.csv\\x00");
        EXPECT_EQ(c.After().back(), "<upload same>");
    }
    {
        // Any file, by the option. Bytes that do not compress fill the whole space of a message,
        // and deflate is called again for the rest.
        ovtest::WriteFile(d + "/x.bin", Binary(200000));
        Transfer c(d, "set sys 2001 2\nset source " + d + "/x.bin\n");
        ASSERT_TRUE(DCLPutFile(c.dc, (d + "/x.bin").c_str(), "x", "Compress")) << c.dc->message;
        auto after = c.After();
        EXPECT_EQ(after.front(), "\\x5Cx,COMPRESS\\x00");
        EXPECT_NE(std::find(after.begin(), after.end(), "E00+65785"), after.end());
        EXPECT_EQ(after.back(), "<upload same>");
    }
}

TEST(PutFile, EmptyFiles) {
    std::string d = Dir();
    ovtest::WriteFile(d + "/empty.txt", "");
    {
        Transfer c(d, "");
        ASSERT_TRUE(DCLPutFile(c.dc, (d + "/empty.txt").c_str(), "e", "")) << c.dc->message;
        EXPECT_EQ(c.After(), (std::vector<std::string>{"\\x5Ce\\x00", "E01\\x00"}));
        EXPECT_TRUE(heard.progress.empty());
        EXPECT_EQ(heard.size, 0);
    }
    {
        // Compressed: only the messages of the finished stream.
        Transfer c(d, "set sys 2001 2\nset source " + d + "/empty.txt\n");
        ASSERT_TRUE(DCLPutFile(c.dc, (d + "/empty.txt").c_str(), "e", "")) << c.dc->message;
        EXPECT_EQ(Without(c.After(), "E00+"), (std::vector<std::string>{"\\x5Ce,COMPRESS\\x00", "E01\\x00",
                                                                         "<inflate ok>", "<upload same>"}));
    }
}

TEST(PutFile, BlocksOfExactlyTheLargestSize) {
    std::string d = Dir();
    for (size_t size : {size_t(65785), size_t(65786)}) {
        std::string data = Binary(size);
        ovtest::WriteFile(d + "/b", data);
        Transfer c(d, "");
        ASSERT_TRUE(DCLPutFile(c.dc, (d + "/b").c_str(), "b", "")) << c.dc->message;
        std::vector<std::string> want = {"\\x5Cb\\x00", "E00+65785"};
        if (size > 65785) want.push_back("E00+1");
        want.push_back("E01\\x00");
        EXPECT_EQ(c.After(), want);
        EXPECT_EQ(c.Uploaded(), data);
    }
}

TEST(PutFile, OptionsAndLocalFailuresSendNothing) {
    std::string d = Dir();
    ovtest::WriteFile(d + "/f", "x");
    Transfer c(d, "");
    size_t before = c.Count();
    struct Case {
        std::string local;
        char const* options;
        std::string message;
    };
    Case const cases[] = {
        {d + "/f", "LOCK", "E65Unexpected parameter \"LOCK\"."},
        {d + "/f", "newline,bi", "E65Unexpected parameter \"BI\"."},
        {d + "/f", "compression", "E65Unexpected parameter \"COMPRESSION\"."},
        {d + "/missing", "", std::string("E59") + std::strerror(ENOENT)},
        {"", "", "E64Missing parameter(s)."},
    };
    for (auto const& k : cases) {
        EXPECT_FALSE(DCLPutFile(c.dc, k.local.c_str(), "r", k.options)) << k.options;
        EXPECT_EQ(c.dc->message, k.message);
    }
    EXPECT_EQ(c.Count(), before);
    EXPECT_EQ(heard.ends, 0);
}

TEST(PutFile, CancelDuringAnUnansweredUpload) {
    std::string d = Dir();
    std::string data = Binary(5 * 65785);
    ovtest::WriteFile(d + "/big", data);
    Transfer c(d, "set sys 2000 2\n");
    ASSERT_TRUE(c.dc->unansweredUpload);
    heard.cancelAt = 1;
    EXPECT_FALSE(DCLPutFile(c.dc, (d + "/big").c_str(), "big", ""));
    // Without answers the cancel is seen only at the end: every block went, then the stop.
    auto after = c.After();
    ASSERT_EQ(after.size(), 7u);
    EXPECT_EQ(after[5], "E00+65785");
    EXPECT_EQ(after[6], "E01^\\x00");
    EXPECT_TRUE(DCLCanceled(c.dc));
    EXPECT_EQ(heard.ends, 1);
    EXPECT_FALSE(heard.success);
    // The connection is in step afterwards.
    EXPECT_TRUE(DCLSystem(c.dc, "ls"));
    EXPECT_EQ(c.Last(), "Yls\\x00");
}

TEST(PutFile, CancelDuringAnAnsweredUploadStopsAfterTheBlock) {
    std::string d = Dir();
    ovtest::WriteFile(d + "/big", Binary(5 * 65785));
    Transfer c(d, "");
    heard.cancelAt = 2;
    EXPECT_FALSE(DCLPutFile(c.dc, (d + "/big").c_str(), "big", ""));
    EXPECT_EQ(c.After(), (std::vector<std::string>{"\\x5Cbig\\x00", "E00+65785", "E00+65785", "E01^\\x00"}));
    EXPECT_EQ(heard.progress.size(), 2u);
    EXPECT_FALSE(heard.success);
}

TEST(PutFile, RefusedBlockStopsTheUpload) {
    std::string d = Dir();
    ovtest::WriteFile(d + "/big", Binary(4 * 65785));
    Transfer c(d, "set refuse 2 E58No space left on device\n");
    EXPECT_FALSE(DCLPutFile(c.dc, (d + "/big").c_str(), "big", ""));
    EXPECT_STREQ(c.dc->message, "E58No space left on device");
    // The host is told to drop what it holds: it is not the whole file.
    EXPECT_EQ(c.After(), (std::vector<std::string>{"\\x5Cbig\\x00", "E00+65785", "E00+65785", "E01^\\x00"}));
    EXPECT_EQ(heard.ends, 1);
    EXPECT_FALSE(heard.success);
}

TEST(PutFile, OversizedAnswerToABlockKeepsItsError) {
    std::string d = Dir();
    ovtest::WriteFile(d + "/big", Binary(4 * 65785));
    Transfer c(d, "set refuseraw 2 FFFFFFFF\n");
    EXPECT_FALSE(DCLPutFile(c.dc, (d + "/big").c_str(), "big", ""));
    // The stream is out of step, so the connection is gone; the stop message cannot go out and
    // must not replace the reason.
    EXPECT_STREQ(c.dc->message, "E91Invalid answer from the host.");
    EXPECT_FALSE(DCLIsConnected(c.dc));
    EXPECT_EQ(heard.ends, 1);
    EXPECT_FALSE(heard.success);
}

TEST(PutFile, ClosingAnswerDecides) {
    std::string d = Dir();
    ovtest::WriteFile(d + "/f", "abc");
    {
        Transfer c(d, "set closing E33Cannot store the file\n");
        EXPECT_FALSE(DCLPutFile(c.dc, (d + "/f").c_str(), "f", ""));
        EXPECT_STREQ(c.dc->message, "E33Cannot store the file");
        EXPECT_FALSE(heard.success);
    }
    {
        Transfer c(d, "answer \\ E35Remote file in use\n");
        EXPECT_FALSE(DCLPutFile(c.dc, (d + "/f").c_str(), "f", ""));
        EXPECT_STREQ(c.dc->message, "E35Remote file in use");
        EXPECT_EQ(heard.begins, 0);
        EXPECT_EQ(heard.ends, 1);
    }
}

TEST(PutFile, ReadErrorClosesWithItsText) {
    std::string d = Dir();
    // A directory opens for reading, and its first read fails.
    ovtest::MakeDirs(d + "/folder.csv");
    std::string text = std::string("E59") + std::strerror(EISDIR);
    {
        Transfer c(d, "");
        EXPECT_FALSE(DCLPutFile(c.dc, (d + "/folder.csv").c_str(), "f", ""));
        EXPECT_EQ(c.dc->message, text);
        EXPECT_EQ(c.After(), (std::vector<std::string>{"\\x5Cf\\x00", text + "\\x00"}));
        EXPECT_FALSE(heard.success);
    }
    {
        Transfer c(d, "set sys 2001 2\n");
        EXPECT_FALSE(DCLPutFile(c.dc, (d + "/folder.csv").c_str(), "f", ""));
        EXPECT_EQ(c.dc->message, "E60File read error " + std::to_string(EISDIR));
        // The host hears of it too, and the connection stays in step.
        EXPECT_EQ(c.After(), (std::vector<std::string>{"\\x5Cf,COMPRESS\\x00", text + "\\x00", "<inflate error>"}));
        EXPECT_TRUE(DCLSystem(c.dc, "ls"));
        EXPECT_EQ(c.Last(), "Yls\\x00");
    }
}

TEST(PutFile, ReadErrorInTheMiddleOfAFile) {
    // The block reader on a stream that fails after its first bytes.
    struct Failing {
        static ssize_t Read(void* cookie, char* buf, size_t size) {
            int& calls = *static_cast<int*>(cookie);
            if (calls++ == 0) {
                std::memset(buf, 'a', size < 100 ? size : 100);
                return size < 100 ? ssize_t(size) : 100;
            }
            errno = EIO;
            return -1;
        }
    };
    int calls = 0;
    cookie_io_functions_t io{Failing::Read, nullptr, nullptr, nullptr};
    FILE* f = fopencookie(&calls, "r", io);
    ASSERT_NE(f, nullptr);
    DataClient* dc = DCLNewClient(1);
    OPENFILE w{};
    w.noTranslate = true;
    char block[200];
    EXPECT_EQ(PutFileRead(dc, &w, f, block, 50), 50u);
    EXPECT_EQ(PutFileRead(dc, &w, f, block, 200), 0u);
    EXPECT_TRUE(std::ferror(f));
    char buffer[600];
    w.buffer = buffer;
    errno = EIO;
    EXPECT_FALSE(PutFileEnd(dc, &w, f));
    EXPECT_EQ(std::string(buffer + 4), std::string("E59") + std::strerror(EIO));
    EXPECT_EQ(std::string(dc->message), std::string("E59") + std::strerror(EIO));
    std::fclose(f);
    DCLDeleteClient(dc);
}

TEST(PutFile, ProgressOncePerWholePercent) {
    std::string d = Dir();
    std::string data = Binary(150 * 8192 + 5);
    ovtest::WriteFile(d + "/p", data);
    Transfer c(d, "set sys 102 T\n");
    ASSERT_TRUE(DCLPutFile(c.dc, (d + "/p").c_str(), "p", ""));
    long last = 0;
    for (int bytes : heard.progress) {
        long percent = long(bytes) * 100 / long(data.size());
        EXPECT_GT(percent, last) << bytes;
        last = percent;
    }
    EXPECT_EQ(last, 100);
    EXPECT_EQ(heard.progress.size(), 100u);
}

TEST(PutFile, LongRemoteNamesGoWhole) {
    std::string d = Dir();
    ovtest::WriteFile(d + "/f", "abc");
    std::string name(4095, 'n');
    Transfer c(d, "");
    ASSERT_TRUE(DCLPutFile(c.dc, (d + "/f").c_str(), name.c_str(), "")) << c.dc->message;
    EXPECT_EQ(c.After().front(), "\\x5C" + name + "\\x00");
}

// ---- downloads ----

using Download = Transfer;

TEST(GetFile, TranslationAndLineEnds) {
    std::string host = "a\xE4\r\nb\rc\n";  // ISO text as the host keeps it
    auto local = [](std::string s) { return Translated(CS_GEMLO, CS_ISO, s); };
    struct Case {
        char const* letter;
        char const* options;
        std::string want;
    };
    Case const cases[] = {
        {"L", "", host},
        {"L", "BINARY", host},
        {"L", "ISO,bin", host},
        {"L", "ANSI", local(host)},
        {"L", "ISO,NEWLINE", local(host)},
        {"T", "NEWLINE", "a\xE4\n\nb\nc\n"},
        {"T", "ANSI,NEWLINE", local("a\xE4\n\nb\nc\n")},
        {"W", "NEWLINE,binary", "a\xE4\nbc\n"},
    };
    for (auto const& k : cases) {
        std::string d = Dir();
        ovtest::WriteFile(d + "/source", host);
        Download c(d, std::string("set sys 102 ") + k.letter + "\ndownload [ " + d + "/source 3\n");
        ASSERT_TRUE(DCLGetFile(c.dc, "REMOTE", (d + "/got").c_str(), k.options)) << k.options << c.dc->message;
        EXPECT_EQ(ovtest::ReadFile(d + "/got"), k.want) << k.letter << " " << k.options;
        EXPECT_STREQ(c.dc->message, "E00");
        // Every block answered, each with its NUL.
        std::vector<std::string> want = {"[REMOTE\\x00", "E00\\x00", "E00\\x00", "E00\\x00"};
        EXPECT_EQ(c.After(), want);
        EXPECT_EQ(Entries(d), (std::vector<std::string>{"got", "source"}));
        EXPECT_EQ(c.dc->channels[0].charSet, c.dc->hostSet);
    }
}

TEST(GetFile, LargeBinaryFileWithItsHandlers) {
    std::string d = Dir();
    std::string data = Binary(40 * 65785 + 17);
    ovtest::WriteFile(d + "/source", data);
    Download c(d, "download [ " + d + "/source 65785\n");
    ASSERT_TRUE(DCLGetFile(c.dc, "big", (d + "/got").c_str(), "")) << c.dc->message;
    EXPECT_EQ(ovtest::ReadFile(d + "/got"), data);
    EXPECT_EQ(heard.begins, 1);
    EXPECT_EQ(heard.ends, 1);
    EXPECT_TRUE(heard.success);
    EXPECT_EQ(heard.size, long(data.size()));
    // 41 blocks, each more than 2 percent: a call after each, the last at the whole size.
    EXPECT_EQ(heard.progress.size(), 41u);
    EXPECT_EQ(heard.progress.back(), int(data.size()));
    struct stat st;
    ASSERT_EQ(stat((d + "/got").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~0022u);
}

TEST(GetFile, ProgressAtMostOncePerWholePercent) {
    std::string d = Dir();
    std::string data = Binary(300 * 1000);
    ovtest::WriteFile(d + "/source", data);
    Download c(d, "download [ " + d + "/source 1000\n");
    ASSERT_TRUE(DCLGetFile(c.dc, "p", (d + "/got").c_str(), "")) << c.dc->message;
    EXPECT_EQ(heard.progress.size(), 100u);
    EXPECT_EQ(heard.progress.front(), 3000);
}

TEST(GetFile, ReplacesTheLocalFileKeepingItsMode) {
    std::string d = Dir();
    ovtest::WriteFile(d + "/source", "new contents");
    ovtest::WriteFile(d + "/got", "old contents, longer than the new", 0600);
    Download c(d, "download [ " + d + "/source 5\n");
    ASSERT_TRUE(DCLGetFile(c.dc, "r", (d + "/got").c_str(), "")) << c.dc->message;
    EXPECT_EQ(ovtest::ReadFile(d + "/got"), "new contents");
    struct stat st;
    ASSERT_EQ(stat((d + "/got").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Entries(d), (std::vector<std::string>{"got", "source"}));
}

TEST(GetFile, FailedDownloadsLeaveTheLocalFile) {
    std::string old = "the user's own file\n";
    struct Case {
        char const* name;
        std::string steps;  // after "download [ SOURCE 1000"
        int cancelAt;
        char const* message;
    };
    Case const cases[] = {
        {"host error", " after 2 E55Read error on the host", 0, "E55Read error on the host"},
        {"broken off", " after 2 close", 0, "E99recv: "},
        {"cancelled", "", 2, "E47Transfer stopped."},
    };
    for (auto const& k : cases) {
        std::string d = Dir();
        ovtest::WriteFile(d + "/source", Binary(5000));
        ovtest::WriteFile(d + "/got", old);
        Download c(d, "download [ " + d + "/source 1000" + k.steps + "\n");
        heard.cancelAt = k.cancelAt;
        EXPECT_FALSE(DCLGetFile(c.dc, "r", (d + "/got").c_str(), "")) << k.name;
        EXPECT_EQ(std::string(c.dc->message).rfind(k.message, 0), 0u) << k.name << ": " << c.dc->message;
        EXPECT_EQ(ovtest::ReadFile(d + "/got"), old) << k.name;
        EXPECT_EQ(Entries(d), (std::vector<std::string>{"got", "source"})) << k.name;
        EXPECT_EQ(heard.begins, 1) << k.name;
        EXPECT_EQ(heard.ends, 1) << k.name;
        EXPECT_FALSE(heard.success) << k.name;
        if (k.cancelAt) {
            // The block after which the handler cancelled is answered with the stop answer.
            auto after = c.After();
            ASSERT_EQ(after.size(), 3u);
            EXPECT_EQ(after[1], "E00\\x00");
            EXPECT_EQ(after[2], "E01^\\x00");
            EXPECT_TRUE(DCLCanceled(c.dc));
        }
    }
}

TEST(GetFile, EndAfterTheStopAnswerIsNoWholeFile) {
    std::string d = Dir();
    ovtest::WriteFile(d + "/got", "old");
    Download c(d, "answer [ E00200\npush E00first\nawait E\npush E01\n");
    heard.cancelAt = 1;
    EXPECT_FALSE(DCLGetFile(c.dc, "r", (d + "/got").c_str(), ""));
    EXPECT_EQ(ovtest::ReadFile(d + "/got"), "old");
    EXPECT_EQ(Entries(d), (std::vector<std::string>{"got"}));
}

TEST(GetFile, EmptyAndFullBlocks) {
    std::string d = Dir();
    std::string full = Binary(65785, 9);
    // Bytes the script cannot carry raw are escaped.
    std::string escaped;
    for (unsigned char ch : full) {
        char part[8];
        std::snprintf(part, sizeof part, "\\x%02X", ch);
        escaped += part;
    }
    Download c(d, "answer [ E0065785\npush E00\nawait E\npush E00" + escaped + "\nawait E\npush E01\n");
    ASSERT_TRUE(DCLGetFile(c.dc, "r", (d + "/got").c_str(), "")) << c.dc->message;
    EXPECT_EQ(ovtest::ReadFile(d + "/got"), full);
    EXPECT_EQ(c.After(), (std::vector<std::string>{"[r\\x00", "E00\\x00", "E00\\x00"}));
}

TEST(GetFile, EmptyRemoteFile) {
    std::string d = Dir();
    ovtest::WriteFile(d + "/source", "");
    ovtest::WriteFile(d + "/got", "old");
    Download c(d, "download [ " + d + "/source 10\n");
    ASSERT_TRUE(DCLGetFile(c.dc, "r", (d + "/got").c_str(), "")) << c.dc->message;
    EXPECT_EQ(ovtest::ReadFile(d + "/got"), "");
    EXPECT_TRUE(heard.progress.empty());
}

TEST(GetFile, OptionsAndLocalFailuresSendNothing) {
    std::string d = Dir();
    Download c(d, "");
    size_t before = c.Count();
    struct Case {
        std::string local;
        char const* options;
        std::string message;
    };
    Case const cases[] = {
        {d + "/a", "newline", "E65Unexpected parameter \"newline\"."},
        {d + "/a", "iso", "E65Unexpected parameter \"iso\"."},
        {d + "/a", "OVRIN", "E65Unexpected parameter \"OVRIN\"."},
        {d + "/a", "BI", "E65Unexpected parameter \"BI\"."},
        {d + "/missing/a", "", std::string("E58") + std::strerror(ENOENT)},
        {d, "", std::string("E58") + std::strerror(EISDIR)},
    };
    for (auto const& k : cases) {
        EXPECT_FALSE(DCLGetFile(c.dc, "r", k.local.c_str(), k.options)) << k.options;
        EXPECT_EQ(c.dc->message, k.message);
    }
    EXPECT_EQ(c.Count(), before);
    EXPECT_EQ(heard.ends, 0);
    EXPECT_EQ(Entries(d), (std::vector<std::string>{}));
}

TEST(GetFile, RemoteNames) {
    std::string d = Dir();
    ovtest::WriteFile(d + "/source", "abc");
    std::string name(4095, 'n');
    Download c(d, "download [ " + d + "/source 10\n");
    ASSERT_TRUE(DCLGetFile(c.dc, name.c_str(), (d + "/got").c_str(), "")) << c.dc->message;
    EXPECT_EQ(c.After().front(), "[" + name + "\\x00");
    size_t before = c.Count();
    EXPECT_FALSE(DCLGetFile(c.dc, (name + "n").c_str(), (d + "/got").c_str(), ""));
    EXPECT_EQ(c.dc->message, std::string("E58") + std::strerror(ENAMETOOLONG));
    EXPECT_EQ(c.Count(), before);
}

TEST(GetFile, RequestRefused) {
    std::string d = Dir();
    ovtest::WriteFile(d + "/got", "old");
    Download c(d, "answer [ E33No such file\n");
    EXPECT_FALSE(DCLGetFile(c.dc, "r", (d + "/got").c_str(), ""));
    EXPECT_STREQ(c.dc->message, "E33No such file");
    EXPECT_EQ(ovtest::ReadFile(d + "/got"), "old");
    EXPECT_EQ(Entries(d), (std::vector<std::string>{"got"}));
    EXPECT_EQ(heard.begins, 0);
    EXPECT_EQ(heard.ends, 1);
}

}  // namespace
