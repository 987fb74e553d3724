#include "wman/stack.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/account.h"
#include "base/session.h"
#include "base/shmobj.h"
#include "wman/term.h"

namespace ovrin {

bool t_bStackShow = true;

namespace {

const char* const szModule = "stack.cpp";

// The stack is read from the front: taken bytes are only counted, and the text is moved down
// once the taken part outweighs the rest, so reading n lines costs linear time.
std::string sStack;
size_t iHead = 0;

size_t pending() { return sStack.size() - iHead; }

void consume(size_t n) {
    iHead += n;
    if (iHead == sStack.size()) {
        sStack.clear();
        iHead = 0;
    } else if (iHead > 4096 && iHead * 2 > sStack.size()) {
        sStack.erase(0, iHead);
        iHead = 0;
    }
}

std::string objectName() { return t_SessionObjectName("stack"); }

// Reports the failed step, lets go of the object and removes it; errno survives.
int fail(const std::string& name, const char* what, int line, int fd, void* map, size_t size) {
    int e = errno;
    TermPrintf("Shared memory %s %s failed at %s:%d, errno %d:%s\r", name.c_str(), what, szModule, line, e,
               std::strerror(e));
    if (map != MAP_FAILED) ::munmap(map, size);
    if (fd >= 0) ::close(fd);
    t_ShmUnlink(name.c_str());
    errno = e;
    return -1;
}

// A stack that is not this session's own is passed over as if there were none: it would type
// into the program whatever its maker chose.
int refuse(const std::string& name, const char* why, int line, int fd) {
    TermPrintf("Shared memory %s refused at %s:%d: %s\r", name.c_str(), szModule, line, why);
    if (fd >= 0) ::close(fd);
    return 0;
}

// Whether the object is a stack as t_StackSave writes it: the flag, then the text whose NUL
// stands just before the spare last byte. The text is looked at only up to its first NUL, so an
// object with a hole (zeros that were never written) is told at once, whatever its size.
bool written(const char* b, size_t size) {
    if (size < 3 || (b[0] != '0' && b[0] != '1')) return false;
    return ::strnlen(b + 1, size - 2) == size - 3;
}

}  // namespace

bool t_StackHidesOutput() { return !t_bStackShow && pending() > 0; }

// A NUL cannot be a key of the stack: every reader stops at it, and the stack's saved form ends
// there. It is refused when pushed.
void t_StackWrite(CBString& text) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const char* nul = static_cast<const char*>(std::memchr(p, '\0', size_t(end - p)));
        const char* stop = nul ? nul : end;
        sStack.append(p, size_t(stop - p));
        p = nul ? nul + 1 : end;
    }
}

void t_StackWrite(const char* text) {
    if (text) sStack.append(text);
}

void t_StackClear() {
    sStack.clear();
    iHead = 0;
}

bool t_StackReady(bool resetShow) {
    if (pending() > 0) return true;
    if (resetShow) t_bStackShow = true;
    return false;
}

char t_StackGet() {
    if (pending() == 0) {
        t_bStackShow = true;
        return 0;
    }
    char c = sStack[iHead];
    consume(1);
    return c;
}

char t_StackPeek() { return pending() > 0 ? sStack[iHead] : 0; }

void t_StackUnget(char c) {
    if (c == '\0') return;
    if (iHead > 0)
        sStack[--iHead] = c;
    else
        sStack.insert(sStack.begin(), c);
}

CBString t_StackRead(int max, bool* eol, bool skipRest) {
    bool lineEnd = false;
    CBString out;
    if (pending() == 0) {
        t_bStackShow = true;
        if (eol) *eol = false;
        return out;
    }
    const char* p = sStack.data() + iHead;
    size_t n = pending();
    size_t limit = max > 0 ? size_t(max) : n;
    size_t i = 0;
    while (i < n && i < limit && p[i] != '\n' && p[i] != '\0') ++i;
    out = CBString(std::string(p, i));
    size_t used = i;
    if (used < n && p[used] == '\n') {
        lineEnd = true;
        ++used;
    } else if (max > 0 && i == limit && skipRest) {
        const void* lf = std::memchr(p + used, '\n', n - used);
        used = lf ? size_t(static_cast<const char*>(lf) - p) + 1 : n;
    }
    consume(used);
    if (eol) *eol = lineEnd;
    return out;
}

int t_StackSave() {
    std::string name = objectName();
    if (t_GetPid() != 0 && !t_SessionHoldsSlot()) {
        // The slot has gone to another session: the name is not this program's to write.
        errno = EPERM;
        TermPrintf("Shared memory %s write failed at %s:%d, errno %d:%s\r", name.c_str(), szModule, __LINE__, errno,
                   std::strerror(errno));
        return -1;
    }
    const char* held = nullptr;
    int fd = t_SessionObjectCreate("stack", name, &held);
    if (fd < 0 && held) {
        // Another user's object holds the name and no folder of the user's could take the stack:
        // the child simply finds none.
        refuse(name, held, __LINE__, fd);
        errno = EEXIST;
        return -1;
    }
    if (fd < 0) return fail(name, "write", __LINE__, fd, MAP_FAILED, 0);
    size_t len = pending();
    size_t size = len + 3;
    if (::ftruncate(fd, off_t(size)) != 0) return fail(name, "write", __LINE__, fd, MAP_FAILED, 0);
    void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return fail(name, "write", __LINE__, fd, MAP_FAILED, 0);
    char* b = static_cast<char*>(map);
    b[0] = t_bStackShow ? '1' : '0';
    if (len) std::memcpy(b + 1, sStack.data() + iHead, len);
    b[len + 1] = '\0';
    b[len + 2] = '\0';
    ::munmap(map, size);
    // Through the descriptor, so no other object can be put in its place by name meanwhile.
    if (!t_ShmHandOver(fd, 0660)) return fail(name, "write", __LINE__, fd, MAP_FAILED, 0);
    ::close(fd);
    return 0;
}

int t_StackLoad() {
    std::string name = objectName();
    const char* why = nullptr;
    struct stat st;
    int fd = t_ShmOpenTrusted(name.c_str(), O_RDONLY, &why, &st);
    if (fd < 0) {
        if (errno == ENOENT) return 0;
        if (why) return refuse(name, why, __LINE__, fd);
        return fail(name, "read", __LINE__, fd, MAP_FAILED, 0);
    }
    if (t_GetPid() != 0 && !t_SessionHoldsSlot()) return refuse(name, "not of this session", __LINE__, fd);
    if (st.st_size <= 0) {
        ::close(fd);
        return 0;
    }
    size_t size = size_t(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) return fail(name, "read", __LINE__, fd, MAP_FAILED, 0);
    const char* b = static_cast<const char*>(map);
    if (!written(b, size)) {
        // What a writer killed half-way leaves (or any other damage): taken as it is, its first
        // byte could turn the output off and its bytes be read as keys, and the program would
        // seem to end at once without a word. It goes, and the program starts as without one.
        std::fprintf(stderr, "Shared memory %s not taken: damaged, %zu bytes not in the form of a keyboard stack; "
                     "the keyboard stack starts empty\n", name.c_str(), size);
        ::munmap(map, size);
        ::close(fd);
        t_ShmUnlink(name.c_str());
        return 0;
    }
    t_bStackShow = b[0] == '1';
    sStack.assign(b + 1, size - 3);
    iHead = 0;
    ::munmap(map, size);
    ::close(fd);
    t_ShmUnlink(name.c_str());
    return 0;
}

void t_StackDump() {
    TermPrintf("<<<<<<<<<<< STACK DUMP >>>>>>>>>>>\r");
    for (size_t i = iHead; i < sStack.size(); ++i) {
        if (sStack[i] == '\n') TermPut(13);
        TermPut(static_cast<unsigned char>(sStack[i]));
    }
    TermPrintf("<<<<<<<<<<< STACK END  >>>>>>>>>>>\r");
}

}  // namespace ovrin
