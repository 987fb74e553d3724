/*
 * Runs the directory drivers CFolder and CLibrary against real directories: probing, reading
 * entries as records, creating, renaming and erasing. A test that reads takes a channel through
 * openDir, then through listing or direct Read calls, then closeDir; the order counts, because
 * reading uses the buffer that the open leaves in the channel and closeDir frees it. Entries are
 * compared as a set of "name type" strings built by decode, so the order in which the system
 * returns them doesn't matter. The last test works in a child process, which keeps the global
 * FileMngr it sets out of the other tests.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/scr.h"
#include "core/channel.h"
#include "core/drivers/folder.h"
#include "core/drivers/library.h"
#include "core/filemngr.h"
#include "core/tests/thrown.h"
#include "tests/support/sandbox.h"

using namespace ovrin;

namespace {

// Probes a directory by Linux path, and opens it through the driver that claims it.
void openDir(CStorage& d, OVFILE& f, const std::string& path, const std::string& name) {
    // The probe has to come before the open: it fills in the driver number that is copied to the
    // channel below, and Open gets the same info back.
    CFileInfo info;
    info.sName = name.c_str();
    info.sLinuxName = path.c_str();
    ASSERT_EQ(d.Info(info, path.c_str()), 0) << path;
    // Reset comes before the access mode and driver are set, so a channel used for several opens
    // in one test starts afresh each time.
    f.Reset();
    f.iAccess = ACC_READ;
    f.iDriver = info.iDriver;
    ASSERT_EQ(d.Open(&f, info), 1);
}

// Close gives up the directory handle but not the record buffer, which is freed here while the
// channel still holds its pointer. pBuffer and pData are the same block, so one free covers both.
void closeDir(CStorage& d, OVFILE& f) {
    EXPECT_EQ(d.Close(&f), 1);
    EXPECT_EQ(f.pDir, nullptr);
    std::free(f.pBuffer);
    f.Reset();
}

// One entry record decoded: the name and its type letter, or a failure text.
std::string decode(const unsigned char* r, size_t len) {
    size_t n, at;
    // A first byte of 4 means a one-byte length with the name at offset 2; 5 means a four-byte
    // length, lowest byte first, with the name at offset 5.
    if (r[0] == 4) {
        n = r[1];
        at = 2;
    } else if (r[0] == 5) {
        n = size_t(r[1]) | size_t(r[2]) << 8 | size_t(r[3]) << 16 | size_t(r[4]) << 24;
        at = 5;
    } else {
        return "bad header";
    }
    // Three bytes follow the name: 4, 1 and the type letter. A record is thus 5 bytes longer than
    // its name with the short header and 8 longer with the long one.
    if (len != at + n + 3) return "bad length";
    if (r[at + n] != 4 || r[at + n + 1] != 1) return "bad type item";
    return std::string(reinterpret_cast<const char*>(r + at), n) + " " + char(r[at + n + 2]);
}

// Every entry until the end, read into the channel's own buffer as the record reader does.
std::set<std::string> listing(CStorage& d, OVFILE& f) {
    std::set<std::string> out;
    for (;;) {
        // One call fetches one record. The size passed is the room in the buffer, while the result
        // is the real length of the record in bytes, or 0 at the end.
        size_t n = d.Read(f.pBuffer, size_t(f.iRecLen), 1, &f);
        if (n == 0) break;
        EXPECT_EQ(f.iBytesRead, int(n));
        // Eof stays false even after the last entry has been delivered; it takes one more read,
        // which finds nothing, to turn it true.
        EXPECT_FALSE(d.Eof(&f));
        out.insert(decode(f.pBuffer, n));
    }
    // The read that finds nothing leaves three traces: status 1, Eof, and a zero in the first
    // buffer byte, so no old record is left looking valid.
    EXPECT_EQ(f.iStatus, 1);
    EXPECT_TRUE(d.Eof(&f));
    EXPECT_EQ(f.pBuffer[0], 0);
    return out;
}

}  // namespace

TEST(Folder, ListingHidesCompanionFilesAndCutsExtensions) {
    CFileManager fm(false);
    CFolder folder;
    for (const char* name : {"sales.cus.dat", "sales.cus.idx", "stock.lst.dir", "stock.lst.lck", "notes.doc", "a.b",
                             "x.dat", "shop.inv.dsc", "prices.tab.cad", "abc"})
        ovtest::WriteFile(std::string("/tmp/shop/") + name, "");
    ovtest::MakeDirs("/tmp/shop/sub.dir");
    // The link is listed with its own letter l, not with the r of the file it points to.
    ASSERT_EQ(::symlink("notes.doc", "/tmp/shop/link"), 0);
    ASSERT_EQ(::mkfifo("/tmp/shop/queue", 0600), 0);

    OVFILE f;
    openDir(folder, f, "/tmp/shop", "/tmp/shop:@");
    EXPECT_TRUE(f.bOpen);
    EXPECT_EQ(f.iOrg, ORG_FOLDER);
    EXPECT_EQ(f.iDriver, DRV_FOLDER);
    EXPECT_EQ(f.iDevice, DEV_DISK);
    EXPECT_EQ(f.pFile, nullptr);
    EXPECT_EQ(f.iRecLen, 4101);
    EXPECT_EQ(f.iDataLen, 4101);
    EXPECT_EQ(f.pBuffer, f.pData);
    EXPECT_EQ(folder.Error(&f), 0);
    folder.Clearerr(&f);
    // Thirteen entries were made and ten are listed: the .idx, .lck and .dsc files are hidden. An
    // ending such as .dat is cut when a dotted name remains, so sales.cus.dat becomes sales.cus,
    // but x.dat stays whole. The directory sub.dir keeps its ending too.
    const std::set<std::string> expect = {"sales.cus r", "stock.lst r", "notes.doc r", "a.b r",     "x.dat r",
                                          "prices.tab r", "abc r",     "sub.dir d",       "link l",    "queue f"};
    EXPECT_EQ(listing(folder, f), expect);
    // Past the end it stays at the end.
    EXPECT_EQ(folder.Read(f.pBuffer, size_t(f.iRecLen), 1, &f), 0u);
    // ReadKey and Get are refused by a thrown 1064, the same code that Truncate gives in a later
    // test.
    EXPECT_EQ(thrown([&] { folder.ReadKey(&f); }), 1064);
    EXPECT_EQ(thrown([&] { folder.Get(&f); }), 1064);
    closeDir(folder, f);
}

TEST(Folder, EmptyFolderAndSmallBuffers) {
    CFolder folder;
    ovtest::MakeDirs("/tmp/empty");
    OVFILE f;
    openDir(folder, f, "/tmp/empty", "/tmp/empty:@");
    // The marker makes the zero checked below meaningful: it can only have come from the read.
    f.pBuffer[0] = 'x';
    EXPECT_EQ(folder.Read(f.pBuffer, size_t(f.iRecLen), 1, &f), 0u);
    EXPECT_EQ(f.iStatus, 1);
    EXPECT_EQ(f.pBuffer[0], 0);
    closeDir(folder, f);

    // A record never runs past the caller's buffer: the entry is refused and the next read
    // goes on behind it.
    std::string longName(255, 'n');
    ovtest::MakeDirs("/tmp/names");
    ovtest::WriteFile("/tmp/names/" + longName, "");
    openDir(folder, f, "/tmp/names", "/tmp/names:@");
    unsigned char small[100];
    // This entry needs 260 bytes (2 of header, 255 of name, 3 of type) and the buffer has 100. It
    // is the sole entry, so the read after the refusal reports the end.
    EXPECT_EQ(thrown([&] { folder.Read(small, sizeof small, 1, &f); }), ENAMETOOLONG);
    EXPECT_EQ(folder.Read(small, sizeof small, 1, &f), 0u);
    closeDir(folder, f);

    openDir(folder, f, "/tmp/names", "/tmp/names:@");
    size_t n = folder.Read(f.pBuffer, size_t(f.iRecLen), 1, &f);
    // 255 is the largest length one byte can hold, so this name still gets the short header.
    EXPECT_EQ(n, 255u + 5);
    EXPECT_EQ(decode(f.pBuffer, n), longName + " r");
    closeDir(folder, f);
}

TEST(Folder, ProbeCreateRenameErase) {
    CFolder folder;
    CLibrary library;
    ovtest::MakeDirs("/tmp/work/forms.bas");
    ovtest::WriteFile("/tmp/work/forms.bas/entry", "");
    ovtest::WriteFile("/tmp/work/file.txt", "");
    struct Case {
        std::string path;
        int folderResult, libraryResult;
    };
    // Info gives 0 when the path belongs to the driver, 2 when it exists but does not, and an
    // errno value when the lookup fails. A directory with an extension, like forms.bas, goes to
    // the library driver, one without to the folder driver, and a plain file to neither.
    const Case cases[] = {
        {"/tmp/work", 0, 2},
        {"/tmp/work/forms.bas", 2, 0},
        {"/tmp/work/file.txt", 2, 2},
        {"/tmp/work/missing", ENOENT, ENOENT},
        {"/tmp/work/" + std::string(300, 'n'), ENAMETOOLONG, ENAMETOOLONG},
    };
    for (const auto& c : cases) {
        CFileInfo fi, li;
        EXPECT_EQ(folder.Info(fi, c.path.c_str()), c.folderResult) << c.path;
        EXPECT_EQ(library.Info(li, c.path.c_str()), c.libraryResult) << c.path;
        // bExists tells whether the driver claims the path, not whether something is there: for
        // /tmp/work it is true from the folder and false from the library.
        EXPECT_EQ(fi.bExists, c.folderResult == 0);
        EXPECT_EQ(li.bExists, c.libraryResult == 0);
        if (c.folderResult == 0) {
            EXPECT_EQ(fi.iOrg, ORG_FOLDER);
            EXPECT_EQ(fi.iDriver, DRV_FOLDER);
        }
        if (c.libraryResult == 0) {
            EXPECT_EQ(li.iOrg, ORG_LIBRARY);
            EXPECT_EQ(li.iDriver, DRV_LIBRARY);
        }
    }

    // With the ending :@ the rest of the name is taken as a Linux path, as the stat below
    // confirms.
    EXPECT_EQ(folder.Create("/tmp/work/new:@", ORG_FOLDER, 0, 0), 0);
    struct stat st;
    ASSERT_EQ(::stat("/tmp/work/new", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(folder.Create("/tmp/work/new:@", ORG_FOLDER, 0, 0), EEXIST);
    EXPECT_EQ(folder.Rename("/tmp/work/new:@", "/tmp/work/old:@"), 0);
    ovtest::WriteFile("/tmp/work/old/inside", "");
    // Erase does not empty a directory first: it fails and leaves the content alone, and succeeds
    // once the last file is gone.
    EXPECT_EQ(folder.Erase("/tmp/work/old:@"), ENOTEMPTY);
    EXPECT_TRUE(ovtest::Exists("/tmp/work/old/inside"));
    ASSERT_EQ(::unlink("/tmp/work/old/inside"), 0);
    EXPECT_EQ(folder.Erase("/tmp/work/old:@"), 0);
    EXPECT_FALSE(ovtest::Exists("/tmp/work/old"));
    EXPECT_EQ(folder.Erase("/tmp/work/old:@"), ENOENT);
    EXPECT_EQ(thrown([&] { folder.Truncate("/tmp/work:@"); }), 1064);
}

TEST(Library, NamesAreCheckedBeforeAnythingIsMade) {
    CLibrary library;
    ovtest::MakeDirs("/tmp/libs");
    struct Case {
        const char* name;
        int result, reason;
    };
    // Result 50 is common to all refusals and errno tells the reason: 1055 for an absent or empty
    // extension, 1054 for a second dot, 1056 for an empty name or for a name or extension of nine
    // characters.
    const Case cases[] = {
        {"/tmp/libs/plain:@", 50, 1055},         {"/tmp/libs/lib.:@", 50, 1055},
        {"/tmp/libs/lib.type.x:@", 50, 1054},    {"/tmp/libs/library99.typ:@", 50, 1056},
        {"/tmp/libs/.typ:@", 50, 1056},          {"/tmp/libs/lib.toolongty:@", 50, 1056},
        {"/tmp/libs/sales.lib:@", 0, 0},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so a reason left by the previous one cannot pass for this one's.
        errno = 0;
        EXPECT_EQ(library.Create(c.name, ORG_LIBRARY, 0, 0), c.result) << c.name;
        if (c.result) {
            EXPECT_EQ(errno, c.reason) << c.name;
        }
    }
    std::set<std::string> made;
    for (const char* p : {"plain", "lib.", "lib.type.x", "library99.typ", ".typ", "lib.toolongty", "sales.lib"})
        if (ovtest::Exists(std::string("/tmp/libs/") + p)) made.insert(p);
    EXPECT_EQ(made, std::set<std::string>{"sales.lib"});

    // Rename puts the new name through the same check, and a refusal leaves the old library in
    // place.
    errno = 0;
    EXPECT_EQ(library.Rename("/tmp/libs/sales.lib:@", "/tmp/libs/badname:@"), 50);
    EXPECT_EQ(errno, 1055);
    EXPECT_TRUE(ovtest::Exists("/tmp/libs/sales.lib"));
    EXPECT_EQ(library.Rename("/tmp/libs/sales.lib:@", "/tmp/libs/stock.lib:@"), 0);
    EXPECT_EQ(library.Erase("/tmp/libs/stock.lib:@"), 0);
    EXPECT_FALSE(ovtest::Exists("/tmp/libs/stock.lib"));
}

TEST(Library, MembersListedWithAndWithoutExtensions) {
    CFileManager fm(false);
    CLibrary library;
    ovtest::MakeDirs("/tmp/lib/forms.bas");
    for (const char* name : {"entry", "x.dat", "menu.idx", "menu.dat", "keys.lck", "sheet.dir", "t.cad", "doc.txt"})
        ovtest::WriteFile(std::string("/tmp/lib/forms.bas/") + name, "");
    OVFILE f;
    // Outside the disks tree a library shows its entries exactly as the directory holds them,
    // but still hides the companion files.
    openDir(library, f, "/tmp/lib/forms.bas", "/tmp/lib/forms.bas:@");
    EXPECT_EQ(f.iOrg, ORG_LIBRARY);
    EXPECT_EQ(f.iDriver, DRV_LIBRARY);
    // Eight files give six entries: menu.idx and keys.lck are hidden, while .dat, .dir and .cad
    // endings stay.
    EXPECT_EQ(listing(library, f),
              (std::set<std::string>{"entry r", "x.dat r", "menu.dat r", "sheet.dir r", "t.cad r", "doc.txt r"}));
    closeDir(library, f);
}

// On the disks, entries are listed by their system-form names: a folder's with its directory,
// a library's as members after a '.'.
TEST(Folder, EntriesOnTheDisksCarrySystemNames) {
    CFileManager fm(false);
    CFolder folder;
    CLibrary library;
    scr.sAccount = "main";
    scr.sMaster = "main";
    ::setenv("PWD", "/home/main/disks/s", 1);
    for (const char* name : {"shop/sales.cus.dat", "shop/sales.cus.idx", "shop/notes.doc", "forms.bas/entry",
                             "forms.bas/x.dat", "forms.bas/x.idx"})
        ovtest::WriteFile(std::string("/home/main/disks/s/") + name, "");
    ovtest::MakeDirs("/home/main/disks/a");

    OVFILE f;
    openDir(folder, f, "/home/main/disks/s/shop", "shop");
    // The shown name is directory, entry and drive, with .dat cut: shop/sales.cus.dat on disk s
    // becomes /shop/sales.cus:s.
    EXPECT_EQ(listing(folder, f), (std::set<std::string>{"/shop/sales.cus:s r", "/shop/notes.doc:s r"}));
    closeDir(folder, f);
    // A "./" in the path must not show up in the names.
    openDir(folder, f, "/home/main/disks/s/./shop", "./shop");
    EXPECT_EQ(listing(folder, f), (std::set<std::string>{"/shop/sales.cus:s r", "/shop/notes.doc:s r"}));
    closeDir(folder, f);
    openDir(library, f, "/home/main/disks/s/forms.bas", "forms.bas");
    // Here the ending is cut from x.dat as well, unlike in the library outside the disks.
    EXPECT_EQ(listing(library, f), (std::set<std::string>{"/forms.bas.entry:s r", "/forms.bas.x:s r"}));
    closeDir(library, f);

    // A name longer than 255 bytes takes the four-byte length.
    std::string deep = "/home/main/disks/s/" + std::string(200, 'd') + "/" + std::string(100, 'e');
    ovtest::WriteFile(deep + "/f", "");
    openDir(folder, f, deep, "deep");
    // Each directory name fits the system's limit of 255, but the shown name adds them up: 1 + 200
    // + 1 + 100 + 4 = 306 bytes, so the record has 5 + 306 + 3 = 314.
    std::string shown = "/" + std::string(200, 'd') + "/" + std::string(100, 'e') + "/f:s";
    size_t n = folder.Read(f.pBuffer, size_t(f.iRecLen), 1, &f);
    EXPECT_EQ(n, shown.size() + 8);
    EXPECT_EQ(f.pBuffer[0], 5);
    EXPECT_EQ(decode(f.pBuffer, n), shown + " r");
    closeDir(folder, f);

    // Creating on the disks goes through the name conversion; a drive that does not exist has
    // no path, and nothing is made.
    EXPECT_EQ(folder.Create("/new:a", ORG_FOLDER, 0, 0), 0);
    EXPECT_TRUE(ovtest::Exists("/home/main/disks/a/new"));
    // Without a drive in the name, the library lands on disk s, where PWD points; the Erase below
    // names that drive outright.
    EXPECT_EQ(library.Create("stock.lst", ORG_LIBRARY, 0, 0), 0);
    EXPECT_TRUE(ovtest::Exists("/home/main/disks/s/stock.lst"));
    EXPECT_EQ(folder.Create("/new:q", ORG_FOLDER, 0, 0), ENODEV);
    EXPECT_EQ(library.Erase("stock.lst:s"), 0);
    EXPECT_FALSE(ovtest::Exists("/home/main/disks/s/stock.lst"));
}

TEST(FolderDrivers, PluggedIntoTheFileManager) {
    auto r = ovtest::RunChild([] {
        FileMngr = new CFileManager(false);
        bool ok = FileMngr->pFolder && FileMngr->Driver(DRV_FOLDER) == FileMngr->pFolder && FileMngr->pLibrary &&
                  FileMngr->Driver(DRV_LIBRARY) == FileMngr->pLibrary;
        ovtest::MakeDirs("/tmp/fmdir");
        // The channel is one of the manager's own, so that t_CloseAll can reach it.
        OVFILE& f = FileMngr->vFiles[2];
        openDir(*FileMngr->pFolder, f, "/tmp/fmdir", "/tmp/fmdir:@");
        // Evaluation runs left to right, so bOpen is seen true before t_CloseAll and false after
        // it.
        ok = ok && f.bOpen && t_CloseAll() == 1 && !f.bOpen && f.pDir == nullptr;
        delete FileMngr;
        FileMngr = nullptr;
        return ok ? 0 : 1;
    });
    EXPECT_EQ(r.code(), 0);
}
