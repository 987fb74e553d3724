#include "core/drivers/openfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace ovrin {

namespace {

struct Entry {
    std::vector<FILE*> users;   // channels' streams
    std::vector<FILE*> parked;  // streams of channels already closed
    std::vector<int> fds;       // descriptors of probes and copies
};

using Key = std::pair<dev_t, ino_t>;

// Never destroyed: channels are still closed by t_Exit, which atexit may run after the
// destructors of function-local statics.
std::map<Key, Entry>& table() {
    static auto* t = new std::map<Key, Entry>;
    return *t;
}

bool keyOf(int fd, Key& k) {
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) return false;
    k = {st.st_dev, st.st_ino};
    return true;
}

bool readable(int fd) {
    int fl = ::fcntl(fd, F_GETFL);
    return fl != -1 && (fl & O_ACCMODE) != O_WRONLY;
}

}  // namespace

void COpenFiles::Use(FILE* fp) {
    Key k;
    if (fp && keyOf(::fileno(fp), k)) table()[k].users.push_back(fp);
}

int COpenFiles::Release(FILE* fp) {
    if (!fp) return 0;
    Key k;
    auto& t = table();
    auto it = keyOf(::fileno(fp), k) ? t.find(k) : t.end();
    if (it == t.end()) return std::fclose(fp);
    Entry& e = it->second;
    e.users.erase(std::remove(e.users.begin(), e.users.end(), fp), e.users.end());
    if (!e.users.empty()) {
        e.parked.push_back(fp);
        return std::fflush(fp);
    }
    int r = std::fclose(fp);
    for (FILE* p : e.parked) std::fclose(p);
    for (int fd : e.fds) ::close(fd);
    t.erase(it);
    return r;
}

int COpenFiles::Close(int fd) {
    Key k;
    auto& t = table();
    auto it = keyOf(fd, k) ? t.find(k) : t.end();
    if (it == t.end() || it->second.users.empty()) return ::close(fd);
    it->second.fds.push_back(fd);
    return 0;
}

int COpenFiles::ReadDescriptor(dev_t dev, ino_t ino) {
    auto& t = table();
    auto it = t.find({dev, ino});
    if (it == t.end()) return -1;
    for (int fd : it->second.fds)
        if (readable(fd)) return fd;
    for (FILE* fp : it->second.users)
        if (readable(::fileno(fp))) return ::fileno(fp);
    return -1;
}

}  // namespace ovrin
