#include "core/drivers/filemap.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace ovrin {

namespace {

constexpr size_t kSlack = size_t(1) << 20;  // room mapped past the end, for a growing file

// The copy under way on this thread, for the bus error handler. One object, so that a copy
// finds this thread's copy of it once.
struct Copying {
    sigjmp_buf* jump = nullptr;
    unsigned char const* from = nullptr;
    unsigned char const* to = nullptr;
};
thread_local Copying tCopy;

// Mappings of closed files, the oldest first.
struct Parked {
    dev_t device;
    ino_t inode;
    unsigned char* map;
    size_t room;
    CFileMap::Data data;
};
constexpr size_t kParked = 8;
std::mutex gParking;
std::vector<Parked>& gParked = *new std::vector<Parked>;

struct sigaction gPrevious {};
std::mutex gInstall;

void OnBus(int sig, siginfo_t* info, void* context) {
    auto const* at = static_cast<unsigned char const*>(info->si_addr);
    Copying const& c = tCopy;
    if (c.jump && at >= c.from && at < c.to) siglongjmp(*c.jump, 1);
    // Not a copy of ours: the signal goes where it went before this handler came.
    if (gPrevious.sa_flags & SA_SIGINFO) {
        if (gPrevious.sa_sigaction) {
            gPrevious.sa_sigaction(sig, info, context);
            return;
        }
    } else if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != SIG_IGN) {
        gPrevious.sa_handler(sig);
        return;
    }
    // The default action: the faulting access runs again without this handler.
    ::sigaction(SIGBUS, &gPrevious, nullptr);
}

// Installs the handler unless it is in place (a program may have set its own since).
// SA_NODEFER: the jump out of the handler leaves the signal mask as it was, without the
// system call a saved mask would cost on every copy.
void Install() {
    std::lock_guard<std::mutex> hold(gInstall);
    struct sigaction now {};
    if (::sigaction(SIGBUS, nullptr, &now) != 0) return;
    if ((now.sa_flags & SA_SIGINFO) && now.sa_sigaction == OnBus) return;
    struct sigaction sa {};
    sa.sa_sigaction = OnBus;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    struct sigaction before {};
    if (::sigaction(SIGBUS, &sa, &before) == 0) gPrevious = before;
}

// Copies from a mapping; false when the file was cut short under it.
bool Copy(void* out, unsigned char const* from, size_t len) {
    Copying& c = tCopy;
    sigjmp_buf jump;
    if (sigsetjmp(jump, 0) != 0) {
        c.jump = nullptr;
        return false;
    }
    c.from = from;
    c.to = from + len;
    c.jump = &jump;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(out, from, len);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    c.jump = nullptr;
    return true;
}

}  // namespace

CFileMap::CFileMap(CFileMap&& o) noexcept
    : pMap(std::exchange(o.pMap, nullptr)), iRoom(std::exchange(o.iRoom, 0)), iSize(std::exchange(o.iSize, 0)),
      bRefused(std::exchange(o.bRefused, false)), oData(std::exchange(o.oData, Data())) {}

CFileMap& CFileMap::operator=(CFileMap&& o) noexcept {
    if (this != &o) {
        Reset();
        pMap = std::exchange(o.pMap, nullptr);
        iRoom = std::exchange(o.iRoom, 0);
        iSize = std::exchange(o.iSize, 0);
        bRefused = std::exchange(o.bRefused, false);
        oData = std::exchange(o.oData, Data());
    }
    return *this;
}

CFileMap::~CFileMap() { Reset(); }

void CFileMap::Reset() {
    ++iGeneration;
    if (pMap) ::munmap(pMap, iRoom);
    pMap = nullptr;
    iRoom = iSize = 0;
    oData = Data();
}

void CFileMap::Park(dev_t device, ino_t inode) {
    if (!pMap) return;
    Parked drop {};
    {
        std::lock_guard<std::mutex> hold(gParking);
        if (gParked.size() == kParked) {
            drop = gParked.front();
            gParked.erase(gParked.begin());
        }
        gParked.push_back(Parked {device, inode, pMap, iRoom, oData});
    }
    if (drop.map) ::munmap(drop.map, drop.room);
    ++iGeneration;
    pMap = nullptr;
    iRoom = iSize = 0;
    oData = Data();
}

void CFileMap::Forget(dev_t device, ino_t inode) {
    std::vector<Parked> drop;
    {
        std::lock_guard<std::mutex> hold(gParking);
        for (auto it = gParked.begin(); it != gParked.end();) {
            if (it->device == device && it->inode == inode) {
                drop.push_back(*it);
                it = gParked.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto const& p : drop) ::munmap(p.map, p.room);
}

namespace {

// A kept mapping of the file; it keeps the file itself alive, so its inode number names no
// other file meanwhile.
bool Unpark(dev_t device, ino_t inode, unsigned char** map, size_t* room, CFileMap::Data* data) {
    std::lock_guard<std::mutex> hold(gParking);
    for (auto it = gParked.rbegin(); it != gParked.rend(); ++it) {
        if (it->device != device || it->inode != inode) continue;
        *map = it->map;
        *room = it->room;
        *data = it->data;
        gParked.erase(std::next(it).base());
        return true;
    }
    return false;
}

}  // namespace

int CFileMap::Read(int fd, off_t off, size_t len, void* out) {
    if (bRefused || off < 0) return kUnmapped;
    size_t end = size_t(off) + len;
    if (end > iSize || !pMap) {
        struct stat st;
        if (::fstat(fd, &st) != 0) return kUnmapped;
        iSize = size_t(st.st_size);
        if (end > iSize) return kPastEnd;
        if (!pMap && Unpark(st.st_dev, st.st_ino, &pMap, &iRoom, &oData)) Install();
        if (iSize > iRoom || !pMap) {
            Reset();
            Install();
            long page = ::sysconf(_SC_PAGESIZE);
            size_t want = size_t(st.st_size) + std::max(size_t(st.st_size) / 4, kSlack);
            want = (want + size_t(page) - 1) / size_t(page) * size_t(page);
            void* m = ::mmap(nullptr, want, PROT_READ, MAP_SHARED, fd, 0);
            if (m == MAP_FAILED) {
                // A file system without shared mappings: this file is read with pread.
                bRefused = true;
                return kUnmapped;
            }
            pMap = static_cast<unsigned char*>(m);
            iRoom = want;
            iSize = size_t(st.st_size);
        }
    }
    if (!oData.Holds(off, off_t(len)) && !AllData(fd, off, len)) return kUnmapped;
    if (Copy(out, pMap + off, len)) return kCopied;
    // Cut short by someone: look at the file afresh next time.
    Reset();
    return kUnmapped;
}

bool CFileMap::AllData(int fd, off_t off, size_t len) {
    off_t data = ::lseek(fd, off, SEEK_DATA);
    off_t hole = data == off ? ::lseek(fd, off, SEEK_HOLE) : data;
    if (data < 0 && errno == ENXIO) return false;  // nothing but hole from off on
    if (data < 0 || hole < 0) {
        // A file system that cannot tell holds data throughout, as far as it lets anyone know.
        oData = Data {0, std::numeric_limits<off_t>::max()};
        return true;
    }
    if (data != off) return false;
    // Joined to what was known when the two meet: reads by number, in any order, of a file
    // without holes soon know it whole.
    if (off <= oData.to && hole >= oData.from) oData = Data {std::min(oData.from, off), std::max(oData.to, hole)};
    else oData = Data {off, hole};
    return off + off_t(len) <= hole;
}

}  // namespace ovrin
