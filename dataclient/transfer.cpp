// Remote commands and file transfers: the only calls in which one request is followed by a
// stream of messages in both directions. All of them use the work record: its receive buffer
// takes the host's messages, its transfer buffer the blocks read from a file.
#include "dclient.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace {

// A data message is the 4 bytes of length, "E00" and at most this many bytes, so that it fits
// the work record's 65 792-byte buffers.
constexpr int kBlock = 65785;
// Gemlo hosts take smaller blocks.
constexpr int kBlockGemlo = 8192;
constexpr int kHead = 7;
constexpr size_t kRemoteNameMax = 4095;

OPENFILE* Work(DataClient* dc) { return &dc->channels[0]; }

void TrimEnd(std::string& s) {
    size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ') --n;
    s.resize(n);
}

// word is full, or a beginning of it at least least characters long.
bool Abbrev(std::string const& word, char const* full, size_t least) {
    return word.size() >= least && word.size() <= std::strlen(full) &&
           std::strncmp(word.c_str(), full, word.size()) == 0;
}

std::vector<std::string> Words(std::string const& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        if (comma > at) out.push_back(text.substr(at, comma - at));
        at = comma + 1;
    }
    return out;
}

void Event(DataClient* dc, DCLSizeEventHandler h, long bytes) {
    if (!h) return;
    dc->inEvent = true;
    h(dc, int(bytes > INT_MAX ? INT_MAX : bytes));
    dc->inEvent = false;
}

void Ended(DataClient* dc, bool success) {
    if (!dc->onEndTransfer) return;
    dc->inEvent = true;
    dc->onEndTransfer(dc, success);
    dc->inEvent = false;
}

// The progress handler hears of a transfer once per whole percent of its size; of a transfer of
// unknown (zero) size after every block.
struct Progress {
    long size;
    long done = 0;
    long percent = 0;
    void Add(DataClient* dc, long n) {
        done += n;
        if (size <= 0) {
            Event(dc, dc->onProgressTransfer, done);
            return;
        }
        long now = long((unsigned long long)done * 100 / (unsigned long long)size);
        if (now > percent) {
            percent = now;
            Event(dc, dc->onProgressTransfer, done);
        }
    }
};

// A short text of a stream (an answer, the stop answer, a closing message), sent with its NUL.
bool SendText(DataClient* dc, char const* text) {
    char* r = Request(dc, text[0], "%s", text + 1);
    return r && Send(dc, r, int(std::strlen(r) + 1 - 4));
}

// The next message of a stream, into the work record. A failed receive leaves the transport's
// text; a message that is not "E" and two digits is the host's fault.
bool Next(DataClient* dc, short wait) {
    OPENFILE* w = Work(dc);
    dc->currentWait = wait;
    int got = Receive(dc, w);
    if (got < 0) {
        if (dc->cancel) dc->canceled = true;
        dc->cancel = false;
        return false;
    }
    char const* b = w->buffer;
    if (w->dataLength < 3 || !IsAnswerCode(b)) {
        SetMessage(dc, "E91Invalid answer from the host.");
        return false;
    }
    return true;
}

int Code(OPENFILE const* w) { return (w->buffer[1] - '0') * 10 + (w->buffer[2] - '0'); }

// Copies the arguments the call changes; an absent text is the empty one.
bool Copy(DataClient* dc, std::initializer_list<std::pair<char const*, std::string*>> texts) {
    try {
        for (auto const& [text, out] : texts) out->assign(text ? text : "");
    } catch (...) {
        SetNoMemory(dc);
        return false;
    }
    return true;
}

// The command of DCLSystem and DCLStart, copied, trailing spaces gone, in the host's set; false
// with the message set when the call cannot go on, true with an empty command when nothing is
// to be sent.
bool Command(DataClient* dc, char const* command, std::string& out) {
    if (!Copy(dc, {{command, &out}})) return false;
    ClearMessage(dc);
    if (!Check(dc)) return false;
    TrimEnd(out);
    Translate(dc->hostSet, dc->localSet, out.data(), int(out.size()));
    return true;
}

void TextEvent(DataClient* dc, DCLTextEventHandler h, char* text) {
    if (!h) return;
    dc->inEvent = true;
    h(dc, text);
    dc->inEvent = false;
}

// A transfer sets the work record's set to the file's set on the host; afterwards the work
// record again reads the host's own answers (user-defined records) in the host's set.
struct TransferSet {
    DataClient* dc;
    ~TransferSet() { Work(dc)->charSet = dc->hostSet; }
};

bool Compressible(DataClient* dc, char const* local) {
    char const* dot = std::strrchr(local, '.');
    if (!dot) return false;
    for (int i = 0; i < GetSizeS(dc->compressExt); ++i)
        if (strcasecmp(dot + 1, GetAtS(dc->compressExt, i)) == 0) return true;
    return false;
}

// The downloaded file: a new file beside the target that replaces the target only once the
// whole file has arrived, so that a failed download leaves the user's file as it was. A target
// that exists and is no regular file (a device, a pipe) is written directly, as it cannot be
// replaced.
class LocalFile {
public:
    // false with errno set.
    bool Open(char const* target) {
        target_ = target;
        struct stat st;
        if (::lstat(target, &st) == 0 && S_ISLNK(st.st_mode)) {
            // The link stays; the file it leads to gets the new contents.
            char* real = ::realpath(target, nullptr);
            if (real) {
                target_ = real;
                std::free(real);
            }
        }
        bool exists = ::stat(target_.c_str(), &st) == 0;
        if (exists && !S_ISREG(st.st_mode)) {
            fd_ = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            return fd_ >= 0;
        }
        size_t slash = target_.rfind('/');
        std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target_.substr(0, slash);
        std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
        unsigned long long seed = (unsigned long long)::getpid() << 32 ^
                                  (unsigned long long)std::chrono::steady_clock::now().time_since_epoch().count();
        for (int attempt = 0; attempt < 100; ++attempt) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            char suffix[24];
            std::snprintf(suffix, sizeof suffix, ".%08llx", (seed >> 32) & 0xFFFFFFFFull);
            temp_ = dir + "/." + base + suffix;
            // 0666: a new file gets the program's umask, as the target would have.
            fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) break;
            if (errno != EEXIST) {
                temp_.clear();
                return false;
            }
        }
        if (fd_ < 0) {
            temp_.clear();
            return false;
        }
        if (exists) {
            // As root, the file goes on belonging to whom it belonged; otherwise this fails and
            // the new file is the caller's, as a rewritten one would stay.
            if (::fchown(fd_, st.st_uid, st.st_gid) != 0) errno = 0;
            ::fchmod(fd_, st.st_mode & 07777);
        }
        return true;
    }

    bool Write(char const* p, size_t n) {
        while (n) {
            ssize_t r = ::write(fd_, p, n);
            if (r < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            p += r;
            n -= size_t(r);
        }
        return true;
    }

    // false with errno set; the new file is then gone.
    bool Commit() {
        if (temp_.empty()) {
            int r = ::close(fd_);
            fd_ = -1;
            return r == 0;
        }
        if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
            int e = errno;
            fd_ = -1;
            Drop();
            errno = e;
            return false;
        }
        fd_ = -1;
        if (::rename(temp_.c_str(), target_.c_str()) != 0) {
            int e = errno;
            Drop();
            errno = e;
            return false;
        }
        temp_.clear();
        // The rename itself survives a crash only once the directory is on disk.
        size_t slash = target_.rfind('/');
        std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target_.substr(0, slash);
        int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (d >= 0) {
            ::fsync(d);
            ::close(d);
        }
        return true;
    }

    void Drop() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (!temp_.empty()) ::unlink(temp_.c_str());
        temp_.clear();
    }

    ~LocalFile() { Drop(); }

private:
    std::string target_;
    std::string temp_;
    int fd_ = -1;
};

}  // namespace

unsigned long PutFileRead(DataClient* dc, OPENFILE* w, FILE* file, char* block, unsigned long size) {
    unsigned long n = 0;
    if (w->lineEnd && dc->hostSystem != 'L') {
        bool toCr = dc->hostSystem == 'T';
        int c;
        while (n < size && (c = getc_unlocked(file)) != EOF) block[n++] = char(toCr && c == '\n' ? '\r' : c);
    } else {
        n = std::fread(block, 1, size, file);
    }
    if (std::ferror(file)) return 0;
    if (!w->noTranslate) Translate(w->charSet, dc->localSet, block, int(n));
    return n;
}

bool PutFileEnd(DataClient* dc, OPENFILE* w, FILE* file) {
    char* body = w->buffer + 4;
    if (dc->cancel) {
        std::strcpy(body, "E01^");
        return false;
    }
    if (std::ferror(file)) {
        SetMessage(dc, "E59%s", std::strerror(errno));
        std::strcpy(body, dc->message);
        Translate(dc->hostSet, dc->localSet, body + 3, -1);
        return false;
    }
    std::strcpy(body, "E01");
    SetMessage(dc, "E00");
    return true;
}

extern "C" {

bool DCLSystem(DataClient* dc, const char* command) {
    std::string cmd;
    if (!Command(dc, command, cmd)) return false;
    if (cmd.empty()) return true;
    dc->returnCode = 0;
    char* req = Request(dc, 'Y', "%s", cmd.c_str());
    if (!req) return false;
    if (ExchangeText(dc, WaitTL(dc), req)) {
        dc->returnCode = short(std::atoi(Work(dc)->buffer + 3));
        return true;
    }
    // Once the command went out the host's answer, whatever it is, is in the message; only a
    // command that never reached the host fails the call.
    return std::strncmp(dc->message, "E99send", 7) != 0;
}

bool DCLStart(DataClient* dc, const char* command, short period) {
    std::string cmd;
    if (!Command(dc, command, cmd)) return false;
    if (cmd.empty()) return true;
    dc->cancel = false;
    dc->returnCode = 0;
    int seconds = period < 5 ? 5 : period > 300 ? 300 : period;
    if (!ExchangeText(dc, WaitT(dc), Request(dc, 'Z', "%d,%s", seconds, cmd.c_str()))) return false;
    OPENFILE* w = Work(dc);
    for (;;) {
        if (!Next(dc, short(dc->timeout + seconds))) return false;
        if (Code(w) != 0) {
            // The host's own text: "E00" left here would read as success.
            AnswerToMessage(dc, w->buffer, w->dataLength);
            return false;
        }
        Translate(dc->localSet, dc->hostSet, w->buffer, w->dataLength);
        char* text = w->buffer + 4;
        switch (w->dataLength > 3 ? w->buffer[3] : 0) {
            case 'O': TextEvent(dc, dc->onStdout, text); break;
            case 'E': TextEvent(dc, dc->onStderr, text); break;
            case 'I':
                if (dc->onYield) {
                    dc->inEvent = true;
                    dc->onYield(dc);
                    dc->inEvent = false;
                }
                break;
            case 'R': dc->returnCode = short(std::atoi(text)); return true;
            default: break;
        }
        if (dc->cancel) {
            dc->cancel = false;
            // The host ends the command and still reports its end.
            if (!SendText(dc, "E01^")) return false;
        }
    }
}

bool DCLPutFile(DataClient* dc, const char* local, const char* remote, const char* options) {
    ClearMessage(dc);
    if (!Check(dc)) return false;
    std::string opts, name;
    if (!Copy(dc, {{options, &opts}, {remote, &name}})) return false;
    if (!local || !*local || name.empty()) {
        SetMessage(dc, "E64Missing parameter(s).");
        return false;
    }
    OPENFILE* w = Work(dc);
    TransferSet restore{dc};
    w->charSet = CS_GEMLO;
    w->lineEnd = false;
    w->noTranslate = true;
    w->compress = false;
    bool compressGiven = false;
    for (auto& c : opts) c = char(std::toupper(static_cast<unsigned char>(c)));
    for (auto const& word : Words(opts)) {
        cset set;
        if (CharSet(word.c_str(), set)) {
            w->charSet = set;
            w->noTranslate = false;
        } else if (word == "NEWLINE") {
            w->lineEnd = true;
            w->noTranslate = false;
        } else if (Abbrev(word, "BINARY", 3)) {
            w->noTranslate = true;
        } else if (Abbrev(word, "COMPRESS", 3)) {
            w->compress = dc->compressAllowed;
            compressGiven = true;
        } else {
            SetMessage(dc, "E65Unexpected parameter \"%s\".", word.c_str());
            return false;
        }
    }
    if (dc->hostSystem == 'T') w->compress = false;
    else if (dc->compressAllowed && !compressGiven && Compressible(dc, local)) w->compress = true;

    FILE* file = std::fopen(local, "rb");
    if (!file) {
        SetMessage(dc, "E59%s", std::strerror(errno));
        return false;
    }
    struct Closer {
        FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{file};

    Translate(dc->hostSet, dc->localSet, name.data(), int(name.size()));
    char* req = Request(dc, '\\', "%s%s", name.c_str(), w->compress ? ",COMPRESS" : "");
    if (!ExchangeText(dc, WaitTL(dc), req)) {
        Ended(dc, false);
        return false;
    }
    unsigned long const block = dc->hostSystem == 'T' ? kBlockGemlo : kBlock;
    Progress progress{DclFileLength(file)};
    dc->cancel = false;
    Event(dc, dc->onBeginTransfer, progress.size);

    auto fail = [&] {
        Ended(dc, false);
        return false;
    };
    // Set when the host refused a block or its answer did not come: the host is then told to
    // drop the file, as the file it holds is not the whole one.
    bool broken = false;
    int readErrno = 0;
    char* data = w->transfer + kHead;
    if (w->compress) {
        z_stream z{};
        int rc = deflateInit(&z, Z_DEFAULT_COMPRESSION);
        if (rc != Z_OK) {
            SetMessage(dc, "E60deflateInit error %d", rc);
            return fail();
        }
        for (;;) {
            unsigned long n = PutFileRead(dc, w, file, w->transfer, kBlock);
            if (n == 0 && std::ferror(file)) {
                readErrno = errno;
                deflateEnd(&z);
                SetMessage(dc, "E60File read error %d", readErrno);
                // The host still waits for the rest of the file: it hears that the file cannot
                // be read, so that the connection stays in step.
                char keep[kMessageSize];
                std::memcpy(keep, dc->message, kMessageSize);
                errno = readErrno;
                PutFileEnd(dc, w, file);
                if (Send(dc, w->buffer, int(std::strlen(w->buffer + 4) + 1))) Next(dc, WaitTL(dc));
                std::memcpy(dc->message, keep, kMessageSize);
                return fail();
            }
            if (n) progress.Add(dc, long(n));
            z.next_in = reinterpret_cast<Bytef*>(w->transfer);
            z.avail_in = uInt(n);
            int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
            do {
                z.next_out = reinterpret_cast<Bytef*>(w->buffer + kHead);
                z.avail_out = kBlock;
                deflate(&z, flush);
                int have = kBlock - int(z.avail_out);
                std::memcpy(w->buffer + 4, "E00", 3);
                if (!Send(dc, w->buffer, 3 + have)) {
                    deflateEnd(&z);
                    return fail();
                }
            } while (z.avail_out == 0);
            if (n == 0) break;
        }
        deflateEnd(&z);
    } else if (dc->unansweredUpload) {
        for (;;) {
            unsigned long n = PutFileRead(dc, w, file, data, block);
            if (n == 0) {
                readErrno = errno;
                break;
            }
            progress.Add(dc, long(n));
            std::memcpy(w->transfer + 4, "E00", 3);
            if (!Send(dc, w->transfer, int(3 + n))) return fail();
        }
    } else {
        // Each block is read and sealed while the host still works on the one before; the wire
        // and the handlers see the same order as block by block.
        unsigned long n = PutFileRead(dc, w, file, data, block);
        readErrno = errno;
        if (n) {
            progress.Add(dc, long(n));
            std::memcpy(w->transfer + 4, "E00", 3);
            Seal(w->transfer, int(3 + n));
        }
        while (n) {
            if (!SendSealed(dc, w->transfer, int(3 + n))) return fail();
            bool stop = dc->cancel;
            unsigned long next = 0;
            int nextErrno = 0;
            if (!stop) {
                next = PutFileRead(dc, w, file, data, block);
                nextErrno = errno;
            }
            if (!Next(dc, WaitTL(dc))) {
                broken = true;
                break;
            }
            if (Code(w) != 0) {
                AnswerToMessage(dc, w->buffer, w->dataLength);
                broken = true;
                break;
            }
            if (stop) break;
            n = next;
            readErrno = nextErrno;
            if (n) {
                progress.Add(dc, long(n));
                std::memcpy(w->transfer + 4, "E00", 3);
                Seal(w->transfer, int(3 + n));
            }
        }
    }

    bool endOfFile;
    if (broken) {
        std::strcpy(w->buffer + 4, "E01^");
        endOfFile = false;
    } else {
        errno = readErrno;
        endOfFile = PutFileEnd(dc, w, file);
        if (dc->cancel) dc->canceled = true;
    }
    char keep[kMessageSize];
    std::memcpy(keep, dc->message, kMessageSize);
    if (!Send(dc, w->buffer, int(std::strlen(w->buffer + 4) + 1))) return fail();
    if (!Next(dc, WaitTL(dc))) {
        if (broken) std::memcpy(dc->message, keep, kMessageSize);
        return fail();
    }
    bool ok = endOfFile && Code(w) == 0;
    if (Code(w) != 0 && !broken) AnswerToMessage(dc, w->buffer, w->dataLength);
    dc->cancel = false;
    Ended(dc, ok);
    return ok;
}

bool DCLGetFile(DataClient* dc, const char* remote, const char* local, const char* options) {
    std::string opts, name;
    if (!Copy(dc, {{options, &opts}, {remote, &name}})) return false;
    ClearMessage(dc);
    if (!Check(dc)) return false;
    OPENFILE* w = Work(dc);
    TransferSet restore{dc};
    w->noTranslate = true;
    w->charSet = CS_GEMLO;
    w->lineEnd = false;
    for (auto const& word : Words(opts)) {
        std::string upper = word;
        for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (word == "ANSI" || word == "ISO") {
            w->charSet = CS_ISO;
            w->noTranslate = false;
        } else if (word == "OEM" || word == "DOS") {
            w->charSet = CS_OEM;
            w->noTranslate = false;
        } else if (word == "GEMLO") {
            w->charSet = CS_GEMLO;
            w->noTranslate = false;
        } else if (word == "NEWLINE") {
            w->lineEnd = true;
            w->noTranslate = false;
        } else if (Abbrev(upper, "BINARY", 3)) {
            w->noTranslate = true;
        } else {
            SetMessage(dc, "E65Unexpected parameter \"%s\".", word.c_str());
            return false;
        }
    }
    if (!local || !*local || name.empty()) {
        SetMessage(dc, "E64Missing parameter(s).");
        return false;
    }
    // A longer name was cut to this length once; cutting it would fetch another file.
    if (name.size() > kRemoteNameMax) {
        SetMessage(dc, "E58%s", std::strerror(ENAMETOOLONG));
        return false;
    }
    Translate(dc->hostSet, dc->localSet, name.data(), int(name.size()));
    LocalFile out;
    if (!out.Open(local)) {
        SetMessage(dc, "E58%s", std::strerror(errno));
        return false;
    }
    if (!ExchangeText(dc, WaitTL(dc), Request(dc, '[', "%s", name.c_str()))) {
        out.Drop();
        Ended(dc, false);
        return false;
    }
    Progress progress{std::atol(w->buffer + 3)};
    dc->cancel = false;
    Event(dc, dc->onBeginTransfer, progress.size);
    auto fail = [&] {
        out.Drop();
        Ended(dc, false);
        return false;
    };
    bool const crToLf = dc->hostSystem == 'T';
    bool const lineEnds = w->lineEnd && dc->hostSystem != 'L';
    int writeErrno = 0;
    bool stopped = false;
    for (;;) {
        if (!Next(dc, WaitTL(dc))) return fail();
        int code = Code(w);
        if (code == 1) {
            if (writeErrno) {
                SetMessage(dc, "E58%s", std::strerror(writeErrno));
                return fail();
            }
            if (stopped) {
                // Stopped by the program: what arrived is not the whole file.
                SetMessage(dc, "E01");
                dc->canceled = true;
                return fail();
            }
            if (!out.Commit()) {
                SetMessage(dc, "E58%s", std::strerror(errno));
                return fail();
            }
            SetMessage(dc, "E00");
            Ended(dc, true);
            return true;
        }
        if (code != 0) {
            AnswerToMessage(dc, w->buffer, w->dataLength);
            if (stopped) dc->canceled = true;
            return fail();
        }
        char* data = w->buffer + 3;
        int n = w->dataLength - 3;
        if (!writeErrno && !stopped) {
            if (!w->noTranslate) Translate(dc->localSet, w->charSet, data, n);
            if (lineEnds) {
                // In place: the bytes only keep their length or get fewer.
                int m = 0;
                for (int i = 0; i < n; ++i) {
                    char c = data[i];
                    if (c == '\r') {
                        if (!crToLf) continue;
                        c = '\n';
                    }
                    data[m++] = c;
                }
                n = m;
            }
            if (!out.Write(data, size_t(n))) writeErrno = errno ? errno : EIO;
        }
        char answer[kMessageSize];
        if (writeErrno) {
            std::snprintf(answer, sizeof answer, "E58%s", std::strerror(writeErrno));
        } else {
            if (!stopped) progress.Add(dc, w->dataLength - 3);
            if (dc->cancel) stopped = true;
            std::strcpy(answer, stopped ? "E01^" : "E00");
        }
        if (!SendText(dc, answer)) return fail();
    }
}

}  // extern "C"
