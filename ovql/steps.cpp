// The step files of the tables a process writes, one slot each, kept for the process's life.
#include "ovql/steps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "core/ovfile.h"
#include "ovql/catalog.h"

namespace {

constexpr uint32_t kSlots = 64;
constexpr off_t kSlotSize = 1 << 16;
constexpr uint32_t kMagic = 0x50545352;  // "RSTP"

}  // namespace

struct _ovql_StepSlot {
    std::string path;
    int fd = -1;
    uint32_t slot = 0;
    pid_t pid = 0;
};

namespace {

std::map<std::string, std::unique_ptr<_ovql_StepSlot>> slots;

off_t SlotAt(uint32_t i) { return off_t(kSlots) + off_t(i) * kSlotSize; }

// An open-file-description lock of the slot's header byte: try (F_OFD_SETLK), or F_OFD_GETLK.
bool Lock(int fd, uint32_t i, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(i);
    fl.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

bool Free(int fd, uint32_t i) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(i);
    fl.l_len = 1;
    return ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type == F_UNLCK;
}

bool PutByte(int fd, off_t at, char c) {
    for (;;) {
        ssize_t w = ::pwrite(fd, &c, 1, at);
        if (w == 1) return true;
        if (w < 0 && errno == EINTR) continue;
        return false;
    }
}

// Opens (making it) the step file and takes a free slot; false when neither can be had.
bool Take(_ovql_StepSlot& s) {
    mode_t mask = ::umask(0);
    ::umask(mask);
    s.fd = ::open(s.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0660);
    if (s.fd < 0) return false;
    // Every user who writes the table writes its step file.
    ::fchmod(s.fd, 0660 & ~mask);
    for (uint32_t i = 0; i < kSlots; ++i) {
        if (!Lock(s.fd, i, F_WRLCK)) continue;
        char c = 0;
        // A slot its last owner left with a note stays to be finished by a writer of the table.
        if (::pread(s.fd, &c, 1, off_t(i)) == 1 && c != 0) {
            uint32_t magic = 0;
            if (::pread(s.fd, &magic, sizeof magic, SlotAt(i)) == ssize_t(sizeof magic) && magic == kMagic) {
                Lock(s.fd, i, F_UNLCK);
                continue;
            }
        }
        if (!PutByte(s.fd, off_t(i), 1)) {
            Lock(s.fd, i, F_UNLCK);
            continue;
        }
        s.slot = i;
        s.pid = ::getpid();
        return true;
    }
    ::close(s.fd);
    s.fd = -1;
    return false;
}

}  // namespace

_ovql_StepSlot* _ovql_StepSlotOf(Table* t) {
    ovrin::OVFILE const* c = t && t->file ? t->file->channel : nullptr;
    if (!c || !t->ptable || c->sLinuxName.empty()) return nullptr;
    char org = t->ptable->org;
    if (org != 'i' && org != 'k' && org != 'd') return nullptr;
    std::string path = std::string(c->sLinuxName.c_str()) + ".stp";
    std::unique_ptr<_ovql_StepSlot>& s = slots[path];
    if (!s) {
        s = std::make_unique<_ovql_StepSlot>();
        s->path = path;
    }
    // A forked child shares its parent's slot lock: it takes a slot of its own.
    if (s->fd >= 0 && s->pid != ::getpid()) {
        ::close(s->fd);
        s->fd = -1;
    }
    // A file removed since (its table dropped, and perhaps made again) is no longer the table's.
    if (s->fd >= 0) {
        struct stat b;
        if (::fstat(s->fd, &b) != 0 || b.st_nlink == 0) {
            ::close(s->fd);
            s->fd = -1;
        }
    }
    if (s->fd < 0 && !Take(*s)) return nullptr;
    return s.get();
}

bool _ovql_NoteStep(_ovql_StepSlot* s, std::string const& note) {
    if (!s || s->fd < 0 || note.size() + 8 > size_t(kSlotSize)) return false;
    thread_local std::string bytes;
    bytes.assign(8, '\0');
    uint32_t magic = kMagic, size = uint32_t(note.size());
    std::memcpy(bytes.data(), &magic, 4);
    std::memcpy(bytes.data() + 4, &size, 4);
    bytes += note;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = ::pwrite(s->fd, bytes.data() + done, bytes.size() - done, SlotAt(s->slot) + off_t(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += size_t(w);
    }
    return true;
}

void _ovql_LeftSteps(_ovql_StepSlot* s, std::function<bool(std::string const&)> const& finish) {
    if (!s || s->fd < 0) return;
    char used[kSlots];
    if (::pread(s->fd, used, kSlots, 0) != ssize_t(kSlots)) return;
    for (uint32_t i = 0; i < kSlots; ++i) {
        if (i == s->slot || used[i] == 0 || !Free(s->fd, i) || !Lock(s->fd, i, F_WRLCK)) continue;
        uint32_t head[2] = {0, 0};
        bool done = true;
        if (::pread(s->fd, head, sizeof head, SlotAt(i)) == ssize_t(sizeof head) && head[0] == kMagic &&
            head[1] + 8 <= uint32_t(kSlotSize)) {
            std::string note(head[1], '\0');
            done = ::pread(s->fd, note.data(), note.size(), SlotAt(i) + 8) == ssize_t(note.size()) && finish(note);
            if (done) {
                uint32_t none = 0;
                done = ::pwrite(s->fd, &none, sizeof none, SlotAt(i)) == ssize_t(sizeof none);
            }
        }
        if (done) PutByte(s->fd, off_t(i), 0);
        Lock(s->fd, i, F_UNLCK);
    }
}
