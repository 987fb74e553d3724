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
};

// Few: an erased file's space is given back only when its mapping goes.
constexpr size_t kKept = 8;
std::vector<Parked> g_parked;  // oldest first

void Unmap(Parked const& p) { ::munmap(p.map, p.reserved); }

}  // namespace

void ParkMapping(dev_t dev, ino_t ino, bool index, bool writable, uint8_t* map, size_t reserved, size_t mapped) {
    if (!map) return;
    for (size_t i = 0; i < g_parked.size(); ++i)
        if (g_parked[i].dev == dev && g_parked[i].ino == ino && g_parked[i].index == index) {
            Unmap(g_parked[i]);
            g_parked.erase(g_parked.begin() + long(i));
            break;
        }
    try {
        g_parked.push_back({dev, ino, index, writable, map, reserved, mapped});
    } catch (...) {
        ::munmap(map, reserved);
        return;
    }
    if (g_parked.size() > kKept) {
        Unmap(g_parked.front());
        g_parked.erase(g_parked.begin());
    }
}

bool TakeMapping(dev_t dev, ino_t ino, bool index, bool writable, uint8_t** map, size_t* reserved, size_t* mapped) {
    for (size_t i = 0; i < g_parked.size(); ++i) {
        Parked p = g_parked[i];
        if (p.dev != dev || p.ino != ino || p.index != index) continue;
        g_parked.erase(g_parked.begin() + long(i));
        // A mapping made with other rights than the descriptor's now is not taken over.
        if (p.writable != writable) {
            Unmap(p);
            return false;
        }
        *map = p.map;
        *reserved = p.reserved;
        *mapped = p.mapped;
        return true;
    }
    return false;
}

void DropMappings() {
    for (Parked const& p : g_parked) Unmap(p);
    g_parked.clear();
}

}  // namespace ovrin::isam
