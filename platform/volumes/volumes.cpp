#include "platform/volumes/volumes.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <new>
#include <string>
#include <vector>

#include "basic/files/calls.h"
#include "basic/runtime.h"
#include "core/channel.h"
#include "core/names.h"

namespace ovrin {

namespace {

constexpr int kNotDisk = 1064;

// The result of an operation, also left in CALL_RETURN_VALUE; a thrown code becomes the result.
template <class F>
int result(F work) {
    int code;
    try {
        code = work();
    } catch (int c) {
        code = c;
    } catch (const std::bad_alloc&) {
        code = ENOMEM;
    }
    CALL_RETURN_VALUE = code;
    return code;
}

// The Linux path of a disk name.
std::string pathOf(const CBString& name) {
    if (name.empty()) throw int(ENOENT);
    if (t_Device(name.c_str()) != DEV_DISK) throw int(kNotDisk);
    errno = 0;
    const CBString path = t_ovrin_fn_2_linux_fn(name.c_str());
    if (path.empty()) throw int(errno ? errno : ENOENT);
    return path.str();
}

bool present(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The files a name stands for, as endings of its path: the path itself, a keyed file's data,
// index and description, or a direct file.
std::vector<std::string> partsOf(const std::string& path) {
    if (present(path)) return {""};
    if (present(path + ".dat")) {
        std::vector<std::string> parts{".dat"};
        for (const char* s : {".idx", ".dsc"})
            if (present(path + s)) parts.emplace_back(s);
        return parts;
    }
    if (present(path + ".dir")) return {".dir"};
    throw int(ENOENT);
}

// rename without replacing: an existing target gives EEXIST.
int moveNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (present(to)) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int copyBytes(int in, int out) {
    // The kernel copies inside one file system; elsewhere, or where it refuses, plain reads.
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
        if (n == 0) return 0;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
        break;
    }
    std::vector<char> buffer(size_t(1) << 20);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            done += w;
        }
    }
}

// A copy of one file under a temporary name beside target, with the source's permission bits and
// times, on disk before it is named: its path, or the code that stopped it (nothing left behind).
int copyToTemporary(const std::string& source, const std::string& target, std::string& temporary) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    struct stat st;
    int e = ::fstat(in, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : !S_ISREG(st.st_mode) ? EINVAL : 0;
    if (e != 0) {
        ::close(in);
        return e;
    }
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // The temporary name must fit where the target's own name just fits: a long base is cut.
    constexpr size_t kMarks = std::char_traits<char>::length("..copy-XXXXXX");
    const size_t room = NAME_MAX > kMarks ? NAME_MAX - kMarks : 0;
    std::string name = dir + "." + base.substr(0, room) + ".copy-XXXXXX";
    const int out = ::mkostemp(name.data(), O_CLOEXEC);
    if (out < 0) {
        e = errno;
        ::close(in);
        return e;
    }
    e = copyBytes(in, out);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (e == 0 && ::fchmod(out, st.st_mode & 07777) != 0) e = errno;
    if (e == 0 && ::futimens(out, times) != 0) e = errno;
    if (e == 0 && ::fsync(out) != 0) e = errno;
    if (::close(out) != 0 && e == 0) e = errno;
    ::close(in);
    if (e != 0) {
        ::unlink(name.c_str());
        return e;
    }
    temporary = name;
    return 0;
}

// A copy of one file placed under the target name, which must not exist.
int copyNoReplace(const std::string& source, const std::string& target) {
    std::string temporary;
    if (int e = copyToTemporary(source, target, temporary)) return e;
    if (int e = moveNoReplace(temporary, target)) {
        ::unlink(temporary.c_str());
        return e;
    }
    return 0;
}

void removeAll(const std::vector<std::string>& paths) {
    for (const std::string& p : paths) ::unlink(p.c_str());
}

// A move from one file system to another: every part copied, then every original removed. A
// copy that fails removes the copies made; a removal that fails copies back what was removed
// and removes the copies, so the file stays whole under its old name.
int moveAcross(const std::string& a, const std::string& b, const std::vector<std::string>& parts) {
    std::vector<std::string> copies;
    for (const std::string& s : parts) {
        if (int e = copyNoReplace(a + s, b + s)) {
            removeAll(copies);
            return e;
        }
        copies.push_back(b + s);
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        if (::unlink((a + parts[i]).c_str()) == 0) continue;
        const int e = errno;
        for (size_t j = 0; j < i; ++j) copyNoReplace(b + parts[j], a + parts[j]);
        removeAll(copies);
        return e;
    }
    return 0;
}

}  // namespace

int FILE_COPY(CBString from, CBString to, CInt16 flag) {
    return result([&] {
        const std::string a = pathOf(from), b = pathOf(to);
        const std::vector<std::string> parts = partsOf(a);
        const bool replace = flag.v == -1;
        if (!replace)
            for (const std::string& s : parts)
                if (present(b + s)) return int(EEXIST);
        std::vector<std::string> temporaries;
        for (const std::string& s : parts) {
            std::string t;
            if (int e = copyToTemporary(a + s, b + s, t)) {
                removeAll(temporaries);
                return e;
            }
            temporaries.push_back(t);
        }
        for (size_t i = 0; i < parts.size(); ++i) {
            const std::string target = b + parts[i];
            const int e = replace ? (::rename(temporaries[i].c_str(), target.c_str()) == 0 ? 0 : errno)
                                  : moveNoReplace(temporaries[i], target);
            if (e != 0) {
                removeAll(std::vector<std::string>(temporaries.begin() + long(i), temporaries.end()));
                return e;
            }
        }
        return 0;
    });
}

int FILE_RENAME(CBString from, CBString to) {
    return result([&] {
        const std::string a = pathOf(from), b = pathOf(to);
        const std::vector<std::string> parts = partsOf(a);
        for (const std::string& s : parts)
            if (present(b + s)) return int(EEXIST);
        for (size_t i = 0; i < parts.size(); ++i) {
            const int e = moveNoReplace(a + parts[i], b + parts[i]);
            if (e == 0) continue;
            // The parts share a directory: only the first can find the target on another file
            // system.
            if (e == EXDEV && i == 0) return moveAcross(a, b, parts);
            for (size_t j = 0; j < i; ++j) moveNoReplace(b + parts[j], a + parts[j]);
            return e;
        }
        return 0;
    });
}

int FILE_ERASE(CBString name) {
    return result([&] {
        const std::string path = pathOf(name);
        std::vector<std::string> parts = partsOf(path);
        if (parts.front() == ".dir" && present(path + ".lck")) parts.emplace_back(".lck");
        struct stat st;
        if (parts.front().empty() && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return int(EISDIR);
        // The index before the data: a keyed file is never left with an index and no data.
        for (auto it = parts.rbegin(); it != parts.rend(); ++it)
            if (::unlink((path + *it).c_str()) != 0 && errno != ENOENT) return errno;
        return 0;
    });
}

int FIND_FILE(CBString name, CDfp& size, CDfp& days, CDfp& seconds, CInt16& type, CInt16& protection, CInt16& owner,
              CInt16& reclen, CInt16& keylen, CInt16& symlink) {
    size.v = days.v = seconds.v = b_real(0);
    type.v = protection.v = owner.v = reclen.v = keylen.v = symlink.v = 0;
    return result([&] {
        if (name.empty()) return int(ENOENT);
        CFileInfo info;
        const int found = b_LocateDiskFile(info, name);
        if (found != 0) return found > 0 ? found : errno ? errno : ENOENT;
        b_FileNumbers(info, size, days, seconds, type, protection, owner, keylen, symlink);
        reclen.v = b_I(info.iRecLen);
        return 0;
    });
}

}  // namespace ovrin
