// Mappings of closed tables, kept for the next opening of the same file by this process. A
// statement opens and closes its files every time; unmapping a file costs a flush of the
// translation caches of every CPU the process has run on, which is most of what an opening
// costs on a busy machine. A parked mapping holds its file's inode, so the device and inode
// numbers cannot name another file while it is kept.
#include <sys/mman.h>

#include <vector>

#include "platform/isam/isam_int.h"

namespace ovrin::isam {

namespace {

struct Parked {
    dev_t dev;
    ino_t ino;
    bool index;
    bool writable;
    uint8_t* map;
    size_t reserved;  // the length to unmap
    size_t mapped;
    std::vector<uint64_t> verified;
    struct timespec mtime, ctime;  // the index file's times when the pages were first checked
};

bool SameTime(struct timespec const& a, struct timespec const& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Few: an erased file's space is given back only when its mapping goes.
constexpr size_t kKept = 8;
std::vector<Parked> g_parked;  // oldest first

void Unmap(Parked const& p) { ::munmap(p.map, p.reserved); }

}  // namespace

void ParkMapping(dev_t dev, ino_t ino, bool index, bool writable, uint8_t* map, size_t reserved, size_t mapped,
                 ParkedChecks const* checks) {
    if (!map) return;
    for (size_t i = 0; i < g_parked.size(); ++i)
        if (g_parked[i].dev == dev && g_parked[i].ino == ino && g_parked[i].index == index) {
            Unmap(g_parked[i]);
            g_parked.erase(g_parked.begin() + long(i));
            break;
        }
    try {
        g_parked.push_back({dev, ino, index, writable, map, reserved, mapped, {}, {}, {}});
        if (checks && checks->settled) {
            g_parked.back().verified.swap(*checks->verified);
            g_parked.back().mtime = checks->mtime;
            g_parked.back().ctime = checks->ctime;
        }
    } catch (...) {
        ::munmap(map, reserved);
        return;
    }
    if (g_parked.size() > kKept) {
        Unmap(g_parked.front());
        g_parked.erase(g_parked.begin());
    }
}

bool TakeMapping(dev_t dev, ino_t ino, bool index, bool writable, uint8_t** map, size_t* reserved, size_t* mapped,
                 ParkedChecks const* checks) {
    for (size_t i = 0; i < g_parked.size(); ++i) {
        if (g_parked[i].dev != dev || g_parked[i].ino != ino || g_parked[i].index != index) continue;
        Parked p = std::move(g_parked[i]);
        g_parked.erase(g_parked.begin() + long(i));
        // A mapping made with other rights than the descriptor's now is not taken over.
        if (p.writable != writable) {
            Unmap(p);
            return false;
        }
        *map = p.map;
        *reserved = p.reserved;
        *mapped = p.mapped;
        // What this opening has checked itself stays; the rest comes from the openings before,
        // unless the file was written since other than through the library (its times moved).
        if (checks && !p.verified.empty() && SameTime(p.mtime, checks->mtime) && SameTime(p.ctime, checks->ctime)) {
            std::vector<uint64_t>* verified = checks->verified;
            if (p.verified.size() < verified->size()) p.verified.resize(verified->size(), 0);
            for (size_t n = 0; n < verified->size(); ++n)
                if ((*verified)[n] != 0) p.verified[n] = (*verified)[n];
            verified->swap(p.verified);
        }
        return true;
    }
    return false;
}

void DropMappings() {
    for (Parked const& p : g_parked) Unmap(p);
    g_parked.clear();
}

}  // namespace ovrin::isam
