// DROP DATABASE, DROP TABLE and DROP TRIGGER, and the rewrite of a schema file that they and
// CREATE TRIGGER share.
//
// Every change of a schema file is a rewrite. It holds the writers' lock of the schema from
// before it reads the file until the new one is in place, so another change waits for it. That
// lock lies in a file beside the schema that only the schema's owner (and root) may open: anyone
// who may read the schema may lock any part of the schema file itself, and no change of the
// owner's waits for those. The new text is written to the work copy and synced, the old text to
// the backup, and the work copy is renamed over the schema file: a reader or a crash sees the old
// file or the new one, never half of one, without a lock.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/byname.h"
#include "core/beside.h"
#include "core/channel.h"
#include "core/filemngr.h"
#include "core/fileops.h"
#include "core/names.h"
#include "ovql/catalog.h"
#include "ovql/ddl.h"
#include "ovql/engine.h"
#include "ovql/reader.h"
#include "ovql/textutil.h"

void (*_ovql_RewriteHook)(int step) = nullptr;

namespace {

int Syntax(OVQL_QUERY* q) { return OVQL_ERROR(1000, q->ovql, szSyntax ? szSyntax : ""); }
bool IsName(TokenType k) { return k == TOKEN_NAME || k == TOKEN_QUOTED_NAME; }

void Hook(int step) {
    if (_ovql_RewriteHook) _ovql_RewriteHook(step);
}

// The Linux path of a file of the system's naming; empty, with errno saying why, when the name
// maps to none.
std::string LinuxPath(std::string const& name) {
    // A plain file where the name converts to is what the probe finds first: one lstat tells,
    // where the probe would also open and read it. Anything else (no file there, a link, a
    // folder) goes through the probe.
    ovrin::CFileManager* fm = ovrin::FileMngr;
    std::string converted;
    try {
        if (fm && fm->pStorage && ovrin::t_Device(name.c_str()) == ovrin::DEV_DISK) {
            errno = 0;
            CBString path = fm->pStorage->File(name.c_str());
            struct stat st {};
            if (errno == 0 && !path.empty()) converted = path.c_str();
            if (!converted.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return converted;
        }
    } catch (int) {
    }
    ovrin::CFileInfo info;
    try {
        errno = 0;
        int code = ovrin::t_Locate(info, name.c_str());
        // Nothing there: the name is where a new file of it is made, not where a search for it
        // looked last.
        if (!info.bExists && !converted.empty()) return converted;
        if (code != 0 && info.sLinuxName.length() == 0) {
            errno = errno ? errno : code;
            return std::string();
        }
    } catch (int code) {
        errno = code;
        return std::string();
    }
    return std::string(info.sLinuxName.c_str());
}

// Waits for the write lock on the whole file, as long as the lock time-out allows.
int LockWrite(int fd) {
    SchemaLockDelay bounded;
    int const timeout = bounded.Seconds();
    for (int waited = 0;; waited += 50) {
        // Taken as t_FLock takes it, which keeps the holder it meets for the message.
        if (ovrin::t_FLock(fd, 2 | 4) == 0) return 0;
        if (errno != 1023) return errno;
        if (waited >= timeout * 1000) return 1023;  // "File is locked", as an opening says it
        ::usleep(50000);
    }
}

bool ReadAll(int fd, std::string& text) {
    // Sized by the file, which the lock keeps as it is; read on to the end all the same.
    struct stat st {};
    size_t got = 0;
    text.resize(::fstat(fd, &st) == 0 && st.st_size > 0 ? size_t(st.st_size) + 1 : 65536);
    for (;;) {
        if (got == text.size()) text.resize(got + 65536);
        ssize_t n = ::pread(fd, text.data() + got, text.size() - got, off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += size_t(n);
    }
    text.resize(got);
    return true;
}

bool WriteAll(int fd, std::string const& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// A whole file written and synced, in place of the schema file whose status is like: made anew
// (whatever a crash left under the name goes first, and a link there is not followed), with the
// schema file's group and permission bits, whatever the umask of the statement's user, but for
// the others' write bits: the schema steers every statement run on the database, so only its
// owner writes it (one that others could write is not rewritten at all). The schema file
// is the database's, shared by all who use it, and the work copy becomes it. 0 or the error code.
int WriteFile(std::string const& path, std::string const& text, struct stat const& like) {
    // Whatever holds the name goes, a FIFO or a link included (neither is opened); a folder, or
    // another user's file in a sticky folder, stays and is the failure.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errno;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    // Root keeps the file its owner's; a group the user cannot give leaves the group's bits out.
    bool grouped = ::fchown(fd, ::geteuid() == 0 ? like.st_uid : uid_t(-1), like.st_gid) == 0;
    ::fchmod(fd, like.st_mode & (grouped ? 07755 : 07705));
    int code = WriteAll(fd, text) && ::fsync(fd) == 0 ? 0 : (errno ? errno : EIO);
    ::close(fd);
    return code;
}

// The file being replaced becomes the backup: a second name for it, put in place by a rename
// so a crash leaves the old backup or the new one. Where no link can be made, a copy.
// failed gets the name that the failure is about.
int KeepBackup(std::string const& schema, std::string const& backup, std::string const& text, struct stat const& like,
               std::string& failed) {
    std::string next = backup + ".new";
    failed = next;
    // The name is free but after a crash between the link and the rename: unlinked only then.
    int linked = ::link(schema.c_str(), next.c_str());
    if (linked != 0 && errno == EEXIST) {
        if (::unlink(next.c_str()) != 0) return errno;
        linked = ::link(schema.c_str(), next.c_str());
    }
    failed = backup;
    if (linked == 0) {
        if (::rename(next.c_str(), backup.c_str()) == 0) return 0;
        int code = errno;
        ::unlink(next.c_str());
        return code;
    }
    return WriteFile(backup, text, like);
}

// The error of a rewrite's file, named, with its owner and mode when it is there.
bool FileError(OVQL* ovql, std::string const& path, int code, char const* reason = nullptr) {
    struct stat st {};
    std::string text = "file " + path;
    if (::lstat(path.c_str(), &st) == 0) text += " (" + ovrin::t_OwnerText(st) + ")";
    if (!reason && code == ELOOP) reason = "a symbolic link, not followed";
    text += ": " + (reason ? std::string(reason) : _ovql_FileErrorText(code));
    OVQL_ERROR(1011, ovql, text.c_str());
    return false;
}

// The first bytes of the writers' lock file of a schema, and where the record of the bits it was
// made with follows them.
constexpr char kLockMark[] = "OVSCHLK1";
constexpr off_t kLockMadeAt = 8;

// The writers' lock file of the schema file at schema, named by the rule of its backup.
std::string LockPath(std::string const& schema) {
    size_t dot = schema.rfind(".schema");
    return (dot == std::string::npos ? schema : schema.substr(0, dot)) + ".lock";
}

// The writers' lock file beside the schema file of status schema_st, opened for writing (a lock
// for writing needs it), made when missing: the owner's (given him when root makes it), with the
// schema's group and no bits for anyone else. The folder is the group's: what is found under the
// name is used only when it is such a file as made (one name, the bits it was made with, none
// beyond the owner's); anything else is replaced, never changed, for anyone its bits once let in
// may still hold it open. -1 with errno.
int OpenWritersLock(std::string const& path, struct stat const& schema_st) {
    struct stat data = schema_st;
    data.st_mode &= ~mode_t(S_IRWXG | S_IRWXO);
    std::string const mark(kLockMark, size_t(kLockMadeAt));
    for (int tries = 0; tries < 3; ++tries) {
        struct stat st {};
        bool made = false;
        int fd = ovrin::t_OpenBeside(path.c_str(), data, O_RDWR, true, &made, &st, mark, kLockMadeAt);
        if (fd >= 0 && made) return fd;
        if (fd >= 0) {
            char seen[kLockMadeAt + ovrin::kBesideMadeSize];
            mode_t bits = 0;
            gid_t group = 0;
            bool const usable = ::pread(fd, seen, sizeof seen, 0) == ssize_t(sizeof seen) &&
                                std::memcmp(seen, kLockMark, size_t(kLockMadeAt)) == 0 &&
                                ovrin::t_BesideMadeWith(seen, sizeof seen, kLockMadeAt, &bits, &group) &&
                                bits == (st.st_mode & 07777) && group == st.st_gid &&
                                !ovrin::t_BesideWider(st.st_mode & 07777, st.st_gid, data);
            if (usable) return fd;
            ::close(fd);
        } else if (errno != EEXIST && errno != EACCES) {
            return -1;
        }
        // Something else under the name (a file of the owner's another user put there, one
        // given other bits, one of root's the owner may not open): a new file takes its place.
        // A file this process cannot replace (another user's in a sticky folder) is the failure.
        fd = ovrin::t_ReplaceBeside(path.c_str(), data, mark, kLockMadeAt);
        if (fd >= 0 || errno != ENOENT) return fd;
    }
    return -1;
}

// Processes of an earlier build change the schema under a write lock on the schema file itself:
// one that holds it is waited for (as long as the lock time-out allows), and the lock is taken
// when it is free, so that they wait for this change. A read lock, which anyone who may read the
// file can hold, keeps nothing waiting; where one is held, no writer of an earlier build can
// hold the lock for writing either. 0 or the error code.
int WaitEarlierWriters(int fd) {
    SchemaLockDelay bounded;
    int const timeout = bounded.Seconds();
    for (int waited = 0;; waited += 50) {
        if (ovrin::t_FLock(fd, 2 | 4) == 0 || errno != 1023) return 0;
        struct flock held {};
        held.l_type = F_WRLCK;
        held.l_whence = SEEK_SET;
        if (::fcntl(fd, F_GETLK, &held) != 0 || held.l_type == F_RDLCK) {
            ovrin::t_TakeLockHolder();
            return 0;
        }
        if (held.l_type == F_WRLCK && waited >= timeout * 1000) return 1023;
        if (held.l_type == F_WRLCK) ::usleep(50000);
    }
}

// The writers' lock of a schema, held until it goes.
struct WritersLock {
    int fd = -1;
    WritersLock() = default;
    WritersLock(WritersLock const&) = delete;
    WritersLock& operator=(WritersLock const&) = delete;
    ~WritersLock() {
        if (fd >= 0) ::close(fd);
    }
};

// The schema file at path, opened without following a link or blocking, under the writers' lock
// of the schema (taken in lock, waited for as long as the lock time-out allows): the very file
// that has the name once the lock is held, its status in held. -1 with the error stored.
int OpenLocked(OVQL* ovql, std::string const& schema, struct stat& held, WritersLock& lock) {
    std::string const lockpath = LockPath(schema);
    for (int attempt = 0;; ++attempt) {
        if (lock.fd < 0) {
            // Only the owner of what is under the name (or root) may take its lock: anyone else
            // is told so, not the system's refusal.
            if (::lstat(schema.c_str(), &held) != 0) return FileError(ovql, schema, errno), -1;
            if (S_ISLNK(held.st_mode)) return FileError(ovql, schema, ELOOP), -1;
            if (!S_ISREG(held.st_mode)) return FileError(ovql, schema, EINVAL, "not a regular file"), -1;
            if (!_ovql_SchemaOwnerOrRoot(ovql, schema, held)) return -1;
            lock.fd = OpenWritersLock(lockpath, held);
            if (lock.fd < 0) return FileError(ovql, lockpath, errno), -1;
            if (int code = LockWrite(lock.fd)) return FileError(ovql, schema, code), -1;
            // Removed (DROP DATABASE) or replaced while this one waited: the lock is the new file's.
            struct stat mine {};
            if (!_ovql_SameFile(lock.fd, lockpath.c_str(), &mine)) {
                ::close(lock.fd);
                lock.fd = -1;
                if (attempt > 100) return FileError(ovql, lockpath, ESTALE), -1;
                continue;
            }
        }
        // The folder is the group's: what lies under the name may be anyone's, a link or a FIFO.
        int fd = ::open(schema.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) {
            int code = errno;
            if (code == EACCES && ::lstat(schema.c_str(), &held) == 0 && !_ovql_SchemaOwnerOrRoot(ovql, schema, held))
                return -1;
            return FileError(ovql, schema, code), -1;
        }
        bool regular = ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode);
        if (!regular) {
            ::close(fd);
            return FileError(ovql, schema, EINVAL, "not a regular file"), -1;
        }
        if (int code = WaitEarlierWriters(fd)) {
            ::close(fd);
            return FileError(ovql, schema, code), -1;
        }
        if (_ovql_SameFile(fd, schema.c_str(), &held)) return fd;
        // Replaced by a writer of an earlier build that held the file's lock: the file to change
        // is the new one.
        ::close(fd);
        if (attempt > 100) return FileError(ovql, schema, ESTALE), -1;
    }
}

// Lets go, however the removal ends, of the files its checks held.
struct LetGo {
    ~LetGo() { ovrin::t_RemoveLetGo(); }
};

// The removal of files named in the system's form, whole or not at all: every file is checked
// first, and an ISAM file found free is held against every opener from its check on, so that
// what the checks found still holds when the files go. checked, when given, is asked last,
// before anything is removed. False with the error stored: "<what> not dropped: " and the first
// file refused, why, and how many more were.
bool RemoveAll(OVQL* ovql, std::string const& what, std::vector<std::string> const& files,
               std::function<bool()> const& checked = nullptr) {
    LetGo letgo;
    std::string why;
    int refused = 0;
    // Each name is probed once: its removal takes what the check found.
    std::vector<ovrin::CFileInfo> found(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        std::string reason;
        int code = 0;
        try {
            code = files[i].empty() ? 0 : ovrin::t_RemoveCheck(files[i].c_str(), &reason, &found[i], true);
        } catch (int c) {
            code = c;
            reason = files[i] + ": " + _ovql_FileErrorText(c);
        }
        if (code && refused++ == 0) why = reason;
    }
    if (refused) {
        std::string text = what + " not dropped: " + why;
        if (refused > 1) text += " (and " + std::to_string(refused - 1) + " more)";
        return OVQL_ERROR(1011, ovql, text.c_str()), false;
    }
    if (checked && !checked()) return false;
    for (size_t i = 0; i < files.size(); ++i) {
        // A file already gone is no failure: the table is gone all the same.
        if (files[i].empty() || !found[i].bExists) continue;
        int code = 0;
        try {
            code = ovrin::t_RemoveFound(found[i], files[i].c_str());
        } catch (int c) {
            code = c;
        }
        if (code) {
            // Met only when a file that cannot be held changed since the check: the schema keeps
            // the table, and says which of its files are gone already.
            std::string text = what + " not dropped: " + files[i] + ": " + _ovql_FileErrorText(code);
            for (size_t j = 0; j < i; ++j)
                if (found[j].bExists) text += "; " + files[j] + " removed";
            return OVQL_ERROR(1011, ovql, text.c_str()), false;
        }
    }
    return true;
}

std::vector<std::string> Fields(std::string const& line) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= line.size()) {
        size_t tab = line.find('\t', at);
        if (tab == std::string::npos) tab = line.size();
        if (tab > at) out.push_back(line.substr(at, tab - at));
        at = tab + 1;
    }
    return out;
}

bool Same(std::string const& a, std::string const& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Field n of a line split at runs of TABs, as Fields splits it; false when it has no such field.
bool FieldAt(std::string_view line, size_t n, size_t* start, size_t* length) {
    size_t at = 0, size = line.size();
    for (;;) {
        while (at < size && line[at] == '\t') ++at;
        if (at >= size) return false;
        size_t end = line.find('\t', at);
        if (end == std::string_view::npos) end = size;
        if (n-- == 0) {
            *start = at;
            *length = end - at;
            return true;
        }
        at = end;
    }
}

// Whether field n of a line is word (written in lower case), without case.
bool FieldIs(std::string_view line, size_t n, char const* word) {
    if (n == 0 && !line.empty() && line[0] != '\t') {
        // The first field starts the line: most lines are told apart by it.
        // A letter's two cases differ in bit 5 alone: most lines fail on their first byte.
        if ((line[0] | 0x20) != word[0]) return false;
        size_t size = std::strlen(word);
        return line.size() >= size && (line.size() == size || line[size] == '\t') &&
               strncasecmp(line.data(), word, size) == 0;
    }
    size_t at = 0, length = 0;
    return FieldAt(line, n, &at, &length) && length == std::strlen(word) &&
           strncasecmp(line.data() + at, word, length) == 0;
}

bool HasField(std::string_view line, size_t n) {
    size_t at = 0, length = 0;
    return FieldAt(line, n, &at, &length);
}

// Whether a byte is trailing white space: NUL too, as a search of the white-space characters'
// string finds its end.
constexpr bool Blank(char c) {
    return c <= ' ' && (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == '\0');
}

// The length of a line without its trailing white space.
size_t Trimmed(char const* line, size_t length) {
    while (length > 0 && Blank(line[length - 1])) --length;
    return length;
}

// The lines of a file, trailing white space removed, in place in its text.
void Lines(std::string const& text, std::vector<std::string_view>& out) {
    out.clear();
    // Room for a line or two that a change adds, in place.
    out.reserve(text.size() / 32 + 3);
    _ovql_EachLine(text.data(), text.size(),
                   [&](char const* line, size_t length) { out.emplace_back(line, Trimmed(line, length)); });
}

// The lines of a file as Lines gives them, except that lines following one another that no
// change looks at and the join copies as they are come as one piece, up to the last one's end:
// most of a schema file is column and index lines, and they need not be gone through one by one.
// A line stands alone when it is empty (it ends a block, and a run of them becomes one), has
// trailing white space, or starts with a TAB or the first letter of "table", "trigger" or
// "foreign".
// What the first and the last byte of a line tell Pieces.
constexpr uint8_t kStarts = 1;  // a line starting with the byte stands alone
constexpr uint8_t kEnds = 2;    // a line ending with it does
struct Edges {
    uint8_t bits[256] = {};
    constexpr Edges() {
        for (char c : {'t', 'T', 'f', 'F', '\t'}) bits[uint8_t(c)] |= kStarts;
        for (int c = 0; c < 256; ++c)
            if (Blank(char(c))) bits[c] |= kEnds;
    }
    constexpr uint8_t operator[](uint8_t c) const { return bits[c]; }
};
constexpr Edges kEdge;

class Pieces {
public:
    // Not inlined, for the reason JoinLines is not.
    __attribute__((noinline)) static void Of(std::string const& text, std::vector<std::string_view>& out) {
        out.clear();
        out.reserve(text.size() / 256 + 3);
        Pieces p{out, text.data()};
        // Only a line's first and last bytes are looked at, through one table: the lines in a
        // run need nothing else, as the next line that stands alone tells where the run ends.
        _ovql_EachLine(text.data(), text.size(), [&p](char const* line, size_t length) __attribute__((always_inline)) {
            if (length && !((kEdge[uint8_t(line[0])] & kStarts) | (kEdge[uint8_t(line[length - 1])] & kEnds))) return;
            p.Alone(line, length);
        });
        p.Close(text.data() + text.size());
    }

private:
    Pieces(std::vector<std::string_view>& out, char const* text) : out_(out), run_(text) {}
    // The run before the line, its line end left out, then the line.
    __attribute__((noinline)) void Alone(char const* line, size_t length) {
        if (run_ < line) out_.emplace_back(run_, size_t(line - 1 - run_));
        out_.emplace_back(line, Trimmed(line, length));
        run_ = line + length + 1;
    }
    void Close(char const* end) {
        if (run_ >= end) return;
        if (end[-1] == '\n') --end;
        out_.emplace_back(run_, size_t(end - run_));
    }

    std::vector<std::string_view>& out_;
    char const* run_;  // where the lines not yet stored start
};

// The lines joined as a file: one empty line for a run of them, no trailing white space. Lines
// that follow one another in text as they were read, each up to its line end, are copied as one
// piece: most of a rewrite is the file as it was. Not inlined: the buffers are the thread's, and
// inlined their addresses were looked up again for every line.
// tagged gets the lines that start with 't' or 'T', as they are written: the table and trigger
// lines, which a catalogue patch reads again. False when a line a change added holds a line end,
// which makes more than one line of the file: tagged is not all of them then.
__attribute__((noinline, noclone)) bool JoinLines(std::string const& text, std::vector<std::string_view> const& lines,
                                                  std::string& out, std::vector<std::string_view>& tagged) {
    tagged.clear();
    bool whole = true;
    size_t size = 0;
    for (std::string_view line : lines) size += line.size() + 1;
    out.clear();
    out.reserve(size);
    auto const first = reinterpret_cast<uintptr_t>(text.data());
    auto const last = first + text.size();
    char const* piece = nullptr;  // the lines of text not yet copied, up to piece_end
    char const* piece_end = nullptr;
    bool previous_empty = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        char const* start = lines[i].data();
        size_t length = Trimmed(start, lines[i].size());
        if (length == 0 && i > 0 && previous_empty) continue;
        previous_empty = length == 0;
        auto const at = reinterpret_cast<uintptr_t>(start);
        if (length && (start[0] | 0x20) == 't') {
            // Such a line of the text read is a line of its own; a line a change added may not be.
            if ((at < first || at >= last) && std::memchr(start, '\n', length)) whole = false;
            tagged.emplace_back(start, length);
        }
        if (at >= first && at + length < last && start[length] == '\n') {
            if (start != piece_end) {
                if (piece) out.append(piece, size_t(piece_end - piece));
                piece = start;
            }
            piece_end = start + length + 1;
            continue;
        }
        if (piece) out.append(piece, size_t(piece_end - piece));
        piece = piece_end = nullptr;
        if (length) out.append(start, length);
        out += '\n';
    }
    if (piece) out.append(piece, size_t(piece_end - piece));
    return whole;
}

// The buffers of a rewrite, kept from one to the next: a schema file's text, lines and new text
// are each larger than what the allocator keeps at hand, and asking for them anew each time
// costs the pages' first touch every time.
struct Scratch {
    std::string text;
    std::vector<std::string_view> lines;
    std::string joined;
    std::vector<std::string_view> tagged;
};
thread_local Scratch scratch;

}  // namespace

std::string _ovql_SchemaPath(char const* database) {
    std::string path = LinuxPath(_ovql_SchemaFile(database));
    return path.empty() ? _ovql_SchemaFolder() + "/" + database + ".schema" : path;
}

bool _ovql_SchemaOwnerOrRoot(OVQL* ovql, std::string const& schema, struct stat const& held) {
    uid_t const me = ::geteuid();
    if (me == 0 || me == held.st_uid) return true;
    std::string owner = ovrin::t_UserName(held.st_uid);
    std::string text = "schema file " + schema + " belongs to " + owner + ": only " + owner +
                       " or root may change it, not " + ovrin::t_UserName(me);
    OVQL_ERROR(1011, ovql, text.c_str());
    return false;
}

namespace {

// The schema file of database replaced under its writers' lock by the text make makes of its
// text into joined (whole: whether the lines it tagged are all of them); false from make leaves
// the file alone. As _ovql_RewriteSchema says.
bool Rewrite(OVQL* ovql, char const* database,
             std::function<bool(std::string const& text, std::string& joined, bool& whole)> const& make,
             std::string const** written, std::vector<std::string_view> const** tagged,
             std::function<bool()> const& ready) {
    if (written) *written = nullptr;
    if (tagged) *tagged = nullptr;
    std::string schema = LinuxPath(_ovql_SchemaFile(database));
    // The backup and the work copy lie beside the schema file, named by the same rule.
    size_t dot = schema.rfind(".schema");
    if (schema.empty() || dot == std::string::npos || dot + 7 != schema.size())
        return OVQL_ERROR(1011, ovql, _ovql_FileErrorText(ENOENT).c_str()), false;
    std::string backup = schema.substr(0, dot) + ".backup";
    std::string work = schema.substr(0, dot) + ".tmp";
    struct stat held {};
    std::string& text = scratch.text;
    WritersLock lock;
    int fd = OpenLocked(ovql, schema, held, lock);
    if (fd < 0) return false;
    // The new file is its maker's: only the schema's owner (or root, who gives it to him) keeps
    // the database its owner's.
    if (!_ovql_SchemaOwnerOrRoot(ovql, schema, held)) {
        ::close(fd);
        return false;
    }
    // Made writable by others since the catalogue was read: what it holds now is not carried into
    // a file of his.
    if (std::string const others = _ovql_SchemaOthersWrite(schema, held); !others.empty()) {
        ::close(fd);
        return OVQL_ERROR(1011, ovql, others.c_str()), false;
    }
    int code = 0;
    if (!ReadAll(fd, text)) code = errno ? errno : EIO;
    std::string& joined = scratch.joined;
    joined.clear();
    bool whole = false;
    if (!code && !make(text, joined, whole)) {
        ::close(fd);
        return false;
    }
    Hook(1);
    std::string failed = schema;
    if (!code && (code = WriteFile(work, joined, held)) != 0) failed = work;
    Hook(2);
    if (!code) code = KeepBackup(schema, backup, text, held, failed);
    Hook(3);
    // The last word before the new file takes the name: false keeps the old one, the error
    // stored by ready.
    if (!code && ready && !ready()) {
        ::unlink(work.c_str());
        ::close(fd);
        return false;
    }
    if (!code && ::rename(work.c_str(), schema.c_str()) != 0) {
        code = errno;
        failed = schema;
    }
    if (!code) {
        std::string dir = schema.substr(0, schema.rfind('/') + 1);
        int d = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (d >= 0) {
            ::fsync(d);
            ::close(d);
        }
    }
    Hook(4);
    if (code) ::unlink(work.c_str());
    ::close(fd);
    if (code) return FileError(ovql, failed, code);
    if (written && ovql->catalog && strcasecmp(ovql->catalog->name, database) == 0 &&
        _ovql_CatalogReadFrom(ovql, text.data(), text.size())) {
        *written = &joined;
        if (tagged && whole) *tagged = &scratch.tagged;
    }
    return true;
}

}  // namespace

bool _ovql_RewriteSchema(OVQL* ovql, char const* database,
                         std::function<bool(std::vector<std::string_view>& lines)> const& change,
                         std::string const** written, std::vector<std::string_view> const** tagged,
                         std::function<bool()> const& ready) {
    return Rewrite(
        ovql, database,
        [&](std::string const& text, std::string& joined, bool& whole) {
            std::vector<std::string_view>& lines = scratch.lines;
            lines.clear();
            Pieces::Of(text, lines);
            if (!change(lines)) return false;
            whole = JoinLines(text, lines, joined, scratch.tagged);
            return true;
        },
        written, tagged, ready);
}

bool _ovql_AppendSchema(OVQL* ovql, char const* database, std::string const& block, std::string const** written) {
    return Rewrite(
        ovql, database,
        [&](std::string const& text, std::string& joined, bool&) {
            joined.reserve(text.size() + block.size());
            joined.append(text).append(block);
            return true;
        },
        written, nullptr, nullptr);
}

bool RemoveOldTable(OVQL_QUERY* q, char const* table, std::string const** written, std::function<bool()> const& ready) {
    OVQL* ovql = q->ovql;
    return _ovql_RewriteSchema(ovql, ovql->catalog->name, [&](std::vector<std::string_view>& lines) {
        size_t kept = 0;
        bool skipping = false;
        for (std::string_view line : lines) {
            if (skipping) {
                if (!line.empty()) continue;
                skipping = false;
            }
            if (FieldIs(line, 0, "table") && FieldIs(line, 1, table) && HasField(line, 2)) {
                skipping = true;
                continue;
            }
            if (FieldIs(line, 0, "foreign") && FieldIs(line, 2, table)) continue;
            lines[kept++] = line;
        }
        lines.resize(kept);
        return true;
    }, written, nullptr, ready);
}

std::string _ovql_DatabaseUsing(std::string const& path, char const* except) {
    CBString dir = ovrin::t_ovrin_fn_2_linux_fn_utf8("/ovql:s");
    if (dir.length() == 0) return std::string();
    dirent** list = nullptr;
    int n = ::scandir(
        dir.c_str(), &list,
        [](dirent const* e) {
            char const* at = std::strstr(e->d_name, ".schema");
            return int(at && at[7] == '\0');
        },
        alphasort);
    if (n < 0) return std::string();
    std::string found;
    for (int i = 0; i < n; ++i) {
        std::string name = list[i]->d_name;
        std::free(list[i]);
        std::string database = name.substr(0, name.size() - 7);
        if (!found.empty() || (except && Same(database, except))) continue;
        int fd = ::open((std::string(dir.c_str()) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        std::string text;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) ReadAll(fd, text);
        ::close(fd);
        std::vector<std::string_view> lines;
        Lines(text, lines);
        for (std::string_view line : lines) {
            std::vector<std::string> f = Fields(std::string(line));
            if (f.size() < 3 || f[2] != path) continue;
            if (Same(f[0], "table") || Same(f[0], "index") || Same(f[0], "indext") || Same(f[0], "indexu")) {
                found = database;
                break;
            }
        }
    }
    std::free(list);
    return found;
}

bool _ovql_RunDropTable(OVQL_QUERY* q, char const* name, bool* patched) {
    OVQL* ovql = q->ovql;
    if (patched) *patched = false;
    PhysTable* t = _ovql_FindPhysTable(ovql, name);
    if (!t) return OVQL_ERROR(1002, ovql, name), false;
    std::vector<std::string> files;
    for (uint32_t i = 0; i < t->indexes.count; ++i)
        if (t->indexes[i].file && *t->indexes[i].file) files.push_back(t->indexes[i].file);
    files.push_back(t->file ? t->file : "");
    std::string table = t->name;
    std::string const* written = nullptr;
    // Under the schema's lock, with the new text ready: the files go only when every one of them
    // can, and the schema names the table until they are gone, so that a refusal leaves the
    // table as it was.
    auto remove = [&]() { return RemoveAll(ovql, "table " + table, files); };
    if (!RemoveOldTable(q, table.c_str(), patched ? &written : nullptr, remove)) return false;
    // Only the table's block and the foreign keys naming it went: the table is taken out of the
    // catalogue in place.
    if (patched && written && !written->empty()) *patched = _ovql_PatchDropped(ovql, *written, table.c_str());
    return true;
}

bool _ovql_RunDropTrigger(OVQL_QUERY* q, char const* name, bool* patched) {
    OVQL* ovql = q->ovql;
    if (patched) *patched = false;
    std::string const* written = nullptr;
    std::vector<std::string_view> const* tagged = nullptr;
    bool done = _ovql_RewriteSchema(
        ovql, ovql->catalog->name,
        [&](std::vector<std::string_view>& lines) {
            std::erase_if(lines, [&](std::string_view line) {
                return FieldIs(line, 0, "trigger") && FieldIs(line, 1, name);
            });
            return true;
        },
        &written, &tagged);
    // Only trigger lines went: the catalogue's triggers are set again from the new text.
    if (done && patched && written && !written->empty()) *patched = _ovql_PatchTriggers(ovql, *written, tagged);
    return done;
}

namespace {

// The rewrite's files beside a dropped database's schema go with it: the backup of its last text,
// and a work copy or a backup's new name that a crash left. Only the schema's owner's: another's
// file there is not the database's.
void RemoveRewriteFiles(std::string const& schema, struct stat const& held) {
    size_t dot = schema.rfind(".schema");
    if (dot == std::string::npos || dot + 7 != schema.size()) return;
    std::string const base = schema.substr(0, dot);
    for (char const* side : {".backup", ".backup.new", ".tmp"}) {
        std::string const path = base + side;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && st.st_uid == held.st_uid && !S_ISDIR(st.st_mode)) ::unlink(path.c_str());
    }
}

}  // namespace

bool _ovql_RunDropDatabase(OVQL_QUERY* q, char const* name) {
    OVQL* ovql = q->ovql;
    // The name becomes part of a file name, and the files the schema names are removed.
    if (!_ovql_IsDatabaseName(name)) return OVQL_ERROR(1019, ovql, "invalid database name"), false;
    std::string schema = LinuxPath(_ovql_SchemaFile(name));
    if (schema.empty()) return OVQL_ERROR(1011, ovql, _ovql_FileErrorText(ENOENT).c_str()), false;
    // Held locked from before it is read until it is gone: no table is added or dropped meanwhile.
    struct stat held {};
    WritersLock lock;
    int fd = OpenLocked(ovql, schema, held, lock);
    if (fd < 0) return false;
    std::string text;
    if (!_ovql_SchemaOwnerOrRoot(ovql, schema, held) || (!ReadAll(fd, text) && FileError(ovql, schema, errno ? errno : EIO))) {
        ::close(fd);
        return false;
    }
    std::vector<std::string_view> lines;
    Lines(text, lines);
    std::vector<std::string> files;
    for (std::string_view line : lines) {
        std::vector<std::string> f = Fields(std::string(line));
        if (f.size() < 3) continue;
        if (!Same(f[0], "table") && !Same(f[0], "index") && !Same(f[0], "indext") && !Same(f[0], "indexu")) continue;
        // A file named twice is checked and removed once.
        if (std::find(files.begin(), files.end(), f[2]) == files.end()) files.push_back(f[2]);
    }
    std::string const what = std::string("database ") + name;
    // The schema goes last, under its lock, by the same rights as the files.
    std::string why;
    if (ovrin::t_UnlinkRule(schema, held, why) != 0) {
        ::close(fd);
        std::string text = what + " not dropped: " + schema + " (" + ovrin::t_OwnerText(held) + "): " + why;
        return OVQL_ERROR(1011, ovql, text.c_str()), false;
    }
    bool done = RemoveAll(ovql, what, files);
    if (done && ::unlink(schema.c_str()) != 0) done = FileError(ovql, schema, errno);
    if (done) RemoveRewriteFiles(schema, held);
    // Its writers' lock goes with it, still held: a change that waited for it finds the schema
    // gone once it holds the lock.
    if (done) {
        std::string const lockpath = LockPath(schema);
        struct stat mine {}, named {};
        if (::fstat(lock.fd, &mine) == 0 && ::lstat(lockpath.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
            mine.st_ino == named.st_ino)
            ::unlink(lockpath.c_str());
    }
    if (done) {
        std::string dir = schema.substr(0, schema.rfind('/') + 1);
        int d = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (d >= 0) {
            ::fsync(d);
            ::close(d);
        }
    }
    ::close(fd);
    return done;
}

namespace {

// [IF EXISTS] name, and the token after it read.
int IfExistsName(OVQL_QUERY* q, OvqlReader& r, bool* if_exists, std::string* name) {
    r.Next();
    if (r.Is("IF")) {
        r.Next();
        if (!r.Is("EXISTS")) return Syntax(q);
        *if_exists = true;
        r.Next();
    }
    if (!IsName(r.kind)) return Syntax(q);
    *name = r.Bare();
    r.Next();
    return 0;
}

// DROP DATABASE [IF EXISTS] name.
int ParseDropDatabase(OVQL_QUERY* q, OvqlReader& r) {
    OVQL* ovql = q->ovql;
    bool if_exists = false;
    std::string name;
    if (int rc = IfExistsName(q, r, &if_exists, &name)) return rc;
    if (r.kind != TOKEN_DELIMITER || r.Next() != TOKEN_NONE) return Syntax(q);
    // The same check as CREATE DATABASE: the name becomes part of a file name.
    char bad = name.empty() ? '`' : '\0';
    for (char c : name)
        if (!bad && !_ovql_IsNameChar(c)) bad = c;
    if (bad) {
        char text[320];
        std::snprintf(text, sizeof text, "invalid character '%c' in database name '%.200s'", bad, name.c_str());
        return OVQL_ERROR(1019, ovql, text);
    }
    if (!FindDatabase(name.c_str())) {
        if (if_exists) return 0;
        char text[320];
        std::snprintf(text, sizeof text, "database %s does not exist", name.c_str());
        return OVQL_ERROR(1019, ovql, text);
    }
    if (ovql->catalog && strcasecmp(ovql->catalog->name, name.c_str()) == 0) _ovql_UnloadSchema(ovql);
    _ovql_RunDropDatabase(q, name.c_str());
    return int(ovql->error);
}

// DROP TABLE and DROP TRIGGER [IF EXISTS] name.
int ParseDropObject(OVQL_QUERY* q, OvqlReader& r, bool table) {
    OVQL* ovql = q->ovql;
    if (!ovql->catalog) return OVQL_ERROR(1012, ovql, "no active database");
    bool if_exists = false;
    std::string name;
    if (int rc = IfExistsName(q, r, &if_exists, &name)) return rc;
    bool exists = table ? _ovql_FindPhysTable(ovql, name.c_str()) != nullptr : FindTrigger(ovql->catalog, name.c_str()) != nullptr;
    if (r.kind != TOKEN_DELIMITER || r.Next() != TOKEN_NONE) return Syntax(q);
    if (!exists) {
        if (if_exists) return 0;
        return table ? OVQL_ERROR(1002, ovql, name.c_str()) : OVQL_ERROR(1034, ovql, name.c_str());
    }
    bool patched = false;
    if (table) _ovql_RunDropTable(q, name.c_str(), &patched);
    else _ovql_RunDropTrigger(q, name.c_str(), &patched);
    if (!patched) _ovql_ReloadSchema(ovql);
    return int(ovql->error);
}

}  // namespace

int ParseDrop(OVQL_QUERY* q, char* text) {
    OVQL* ovql = q->ovql;
    _ovql_Error0Msg(ovql);
    OvqlReader r{q, text};
    r.Next();
    if (r.Is("DATABASE") || r.Is("SCHEMA")) return ParseDropDatabase(q, r);
    if (r.Is("TABLE")) return ParseDropObject(q, r, true);
    if (r.Is("TRIGGER")) return ParseDropObject(q, r, false);
    return Syntax(q);
}
