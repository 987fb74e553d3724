// A look at a table's dictionary without opening it. Asking what a file is (its record length,
// its first key, how many records it holds) is what every statement does for each of its files
// before it opens them, and an opening takes locks, may write to the control page and is closed
// again at once. The header and control pages are read as an opener reads them, with no lock
// and nothing written; only a change under way, which an opener would wait for or repair, sends
// the look through a real opening.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <vector>

#include "platform/isam/isam_int.h"

namespace ovrin::isam {

std::string DataPath(const std::string& path);
std::string IndexPath(const std::string& path);

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(Descriptor const&) = delete;
    Descriptor& operator=(Descriptor const&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

void Report(Table const& t, struct dictinfo* info, struct keydesc* first) {
    if (info) {
        info->di_nkeys = short(t.dict.keys.size());
        info->di_recsize = int(t.dict.reclen);
        info->di_idxsize = short(PAGE);
        info->di_nrecords = long(t.dict.nrecords);
    }
    if (first) {
        std::memset(first, 0, sizeof *first);
        if (!t.dict.keys.empty()) ToKeydesc(t.dict.keys[0], *first);
    }
}

// Whether either file has grown past the sizes taken, which then become the files' sizes now. A
// writer that adds records grows both files and commits its dictionary before its change number
// says so no more: sizes taken before the pages were read may be short of a dictionary that no
// change made meanwhile excuses.
bool Grown(int ifd, std::string const& dpath, off_t& indexSize, off_t& dataSize) {
    struct stat is {}, ds {};
    if (::fstat(ifd, &is) != 0 || ::stat(dpath.c_str(), &ds) != 0) return false;
    bool grown = is.st_size > indexSize || ds.st_size > dataSize;
    if (is.st_size > indexSize) indexSize = is.st_size;
    if (ds.st_size > dataSize) dataSize = ds.st_size;
    return grown;
}

// The change number in the control page now; all ones when it cannot be read.
uint64_t SeqNow(int ifd) {
    uint64_t seq = 0;
    return ::pread(ifd, &seq, 8, PAGE + PHEAD) == 8 ? seq : ~uint64_t(0);
}

// The committed dictionary from the two pages (read once already), or false when a change is
// under way (or one was cut short), or changes keep coming, and only an opener may settle it.
// The pages are copied one after the other: a header copied while a change rewrote it (a root
// moved) beside a control page copied once that change had ended shows no change under way and
// no change made since. So what does not parse is read again whatever the change number says,
// and a copy read again counts only when it holds the change number read just before it.
bool ParsePages(Table& t, int ifd, std::string const& dpath, std::vector<uint8_t>& pages, off_t indexSize,
                off_t dataSize) {
    // Rounds of reading before an opener, which reads under the change lock, takes over.
    constexpr int kRounds = 10;
    for (int tries = 0;; ++tries) {
        uint64_t before = 0;
        if (tries > 0) {
            before = SeqNow(ifd);
            if (::pread(ifd, pages.data(), 2 * PAGE, 0) != ssize_t(2 * PAGE)) throw int(EBADFILE);
        }
        Control ctl;
        std::memcpy(&ctl, pages.data() + PAGE + PHEAD, sizeof ctl);
        uint16_t tag;
        std::memcpy(&tag, pages.data() + PAGE, sizeof tag);
        if (tag != TAG_CONTROL || ctl.jstate > 1) throw int(tag == TAG_ERASED ? ENOENT : EBADFILE);
        if (ctl.jstate != 0 || (ctl.seq & 1)) return false;
        if (tries > 0 && ctl.seq != before) {
            if (tries < kRounds) continue;
            return false;
        }
        try {
            t.ParseCounters(ctl.cur);
            t.dictSerial = ~uint64_t(0);
            t.ParseHeader(pages.data());
            if (uint64_t(t.dict.npages) * PAGE > uint64_t(indexSize)) throw int(EBADFILE);
            if (uint64_t(dataSize) < uint64_t(t.dict.nslots) * t.dict.slot) throw int(EBADFILE);
            if (ctl.jhead < PG_JOURNAL0 || ctl.jhead >= t.dict.npages) throw int(EBADFILE);
        } catch (int) {
            // Only a change made meanwhile excuses what was read, or files grown since their
            // sizes were taken.
            if (tries == 0 || SeqNow(ifd) != ctl.seq) {
                if (tries < kRounds) continue;
                return false;
            }
            if (tries < 100 && Grown(ifd, dpath, indexSize, dataSize)) continue;
            throw;
        }
        if (SeqNow(ifd) == ctl.seq) return true;
        if (tries >= kRounds) return false;
    }
}

}  // namespace

}  // namespace ovrin::isam

using namespace ovrin::isam;

extern "C" int ispeek(const char* path, long long indexSize, long long dataSize, struct dictinfo* info,
                      struct keydesc* first) {
    iserrno = 0;
    try {
        if (!path || !*path) throw int(EBADARG);
        std::string ipath = IndexPath(path), dpath = DataPath(path);
        Descriptor ifd(OpenFile(ipath, O_RDONLY));
        if (ifd.get() < 0) throw int(errno);
        // The checks an opener makes, in its order: the tag, the data file, the size, the locks.
        std::vector<uint8_t> pages(2 * PAGE);
        ssize_t got = ::pread(ifd.get(), pages.data(), 2 * PAGE, 0);
        if (got < 2 || pages[0] != 0xFE || pages[1] != 0x53) throw int(EBADARG);
        if (::faccessat(AT_FDCWD, dpath.c_str(), R_OK, AT_EACCESS) != 0) throw int(errno);
        if (indexSize < off_t(PG_FIRSTFREE) * PAGE || got != ssize_t(2 * PAGE)) throw int(EBADFILE);
        if (Holder(ifd.get(), F_RDLCK, LK_OPEN, 1) != 0) throw int(EFLOCKED);
        Table t;
        if (ParsePages(t, ifd.get(), dpath, pages, off_t(indexSize), off_t(dataSize))) {
            Report(t, info, first);
            return 0;
        }
        t.OpenFiles(path, ISINPUT);
        Report(t, info, first);
        return 0;
    } catch (int e) {
        iserrno = e;
    } catch (Fatal const& e) {
        iserrno = e.code;
    } catch (std::bad_alloc const&) {
        iserrno = ENOMEM;
    }
    return -1;
}
