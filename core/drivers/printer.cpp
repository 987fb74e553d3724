#include "core/drivers/printer.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/charset.h"
#include "base/scr.h"
#include "core/channel.h"
#include "core/cmdgroup.h"
#include "core/errors.h"
#include "core/filemngr.h"
#include "core/keyed.h"
#include "core/sysquery.h"
#include "core/tagged.h"
#include "core/textutil.h"

extern char** environ;

namespace ovrin {

namespace {

constexpr int kFormFeed = 12;
constexpr useconds_t kRetry = 500000;  // while a queue record is locked
constexpr int kQueueFull = 1052;
constexpr int kRecordLocked = 1024;  // a queue record held past the lock time-out
constexpr int kQueueWait = 10;       // seconds, the wait for a queue record without a time-out
constexpr int kMaxString = 255;        // strings of the queue records
constexpr char const* kPrintCommand = "ovlp";
constexpr mode_t kWaitingReport = 0644;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

std::string Lower(char const* s) {
    std::string r = s ? s : "";
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return r;
}

bool StartsWith(std::string const& s, char const* prefix) { return s.rfind(prefix, 0) == 0; }

// The base-10 number at the start of a text (sign and leading blanks allowed), held to the int
// range; 0 without digits.
int Number(char const* s) {
    long v = std::strtol(s, nullptr, 10);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v);
}

CBString Utf8(CBString const& s) { return t_strovrin2utf8(s.udata(), s.size()); }

CBString Cut(CBString const& s) { return s.size() > size_t(kMaxString) ? CBString(s.data(), kMaxString) : s; }

// The print command's standard error, through a pipe that this process reads while it waits for
// the command. Only the start of what the command says is kept (its message, and what is passed
// on when it printed); the rest is read and dropped, and the pipe holds one page, so a command
// that writes without end costs no more than that. The reads never wait: the command is waited
// for, not the end of its standard error, which a process it left running may hold open. Without
// a pipe the command writes where the program's standard error goes.
class ErrorText {
public:
    int fd = -1;     // the end this process reads
    int into = -1;   // the command's end, its descriptor 2

    ErrorText() {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) return;
        // A descriptor 0 to 2 would be taken by the command's own set-up before it is moved.
        for (int& d : p) {
            if (d > 2) continue;
            int moved = ::fcntl(d, F_DUPFD_CLOEXEC, 3);
            ::close(d);
            d = moved;
        }
        if (p[0] < 0 || p[1] < 0) {
            for (int d : p)
                if (d >= 0) ::close(d);
            return;
        }
        (void)::fcntl(p[0], F_SETPIPE_SZ, 4096);  // the page the kernel gives at least
        (void)::fcntl(p[0], F_SETFL, O_NONBLOCK);
        fd = p[0];
        into = p[1];
    }
    ~ErrorText() {
        Started();
        if (fd >= 0) ::close(fd);
    }
    ErrorText(ErrorText const&) = delete;
    ErrorText& operator=(ErrorText const&) = delete;

    // Once the command has its copy, this process must not hold the writing end: the pipe ends
    // when the command (and what it left running) has closed it.
    void Started() {
        if (into >= 0) ::close(into);
        into = -1;
    }

    // Reads what is waiting, at most reads times, keeping the start. False once the pipe has
    // ended (or failed): nothing more can come.
    bool Take(int reads) {
        char buf[16384];
        while (fd >= 0 && reads-- > 0) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return true;
            if (n <= 0) {
                ::close(fd);
                fd = -1;
                return false;
            }
            size_t keep = std::min(size_t(n), kKept - std::min(kKept, text.size()));
            text.append(buf, keep);
        }
        return fd >= 0;
    }

    // What a command that printed said goes where it would have gone without the pipe.
    void PassOn() const {
        for (size_t done = 0; done < text.size();) {
            ssize_t n = ::write(2, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += size_t(n);
        }
    }

    // The start of what the command said, as one line of the program's character set: line
    // ends and other control characters become blanks (a message is written through the
    // terminal, where they would act as control codes), runs of blanks become one.
    CBString Line() const {
        std::string line;
        for (size_t i = 0; i < text.size() && i < kMessage; ++i) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            if (c < 32 || c == 127) c = ' ';
            if (c == ' ' && (line.empty() || line.back() == ' ')) continue;
            line += char(c);
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        return Cut(t_strutf82ovrin(reinterpret_cast<unsigned char const*>(line.data()), line.size()));
    }

private:
    static constexpr size_t kKept = 4096;     // passed on when the command printed
    static constexpr size_t kMessage = 1024;  // looked at for the message of a failure
    std::string text;
};

bool StopAsked() { return g_stopLockWaits && g_stopLockWaits(); }

// Counts a run of bytes as put counts each of them.
void Count(CPrintFile& p, unsigned char const* b, size_t n) {
    unsigned char const* end = b + n;
    while (b < end) {
        auto const* ff = static_cast<unsigned char const*>(std::memchr(b, kFormFeed, size_t(end - b)));
        if (!ff) {
            p.iChars += end - b;
            p.iColumn += end - b;
            return;
        }
        p.iChars += ff - b;
        ++p.iPages;
        p.iColumn = 0;
        b = ff + 1;
    }
}

decimal64 Now() { return decimal64(static_cast<long long>(std::time(nullptr))); }

// A channel on the spooler's queue file, closed when it goes out of scope.
class QueueChannel {
public:
    QueueChannel() = default;
    QueueChannel(QueueChannel const&) = delete;
    QueueChannel& operator=(QueueChannel const&) = delete;
    ~QueueChannel() { Close(); }

    // On the highest free channel; false when the queue file cannot be opened.
    bool Open(CBString const& name, t_FileAccess access = ACC_READWRITE) {
        try {
            int c = t_LastFile();
            if (t_Open(c, name, DEV_DISK, ORG_KEYED, access, CS_GEMLO) != 1) return false;
            ch_ = c;
            return true;
        } catch (int) {
            return false;
        }
    }
    OVFILE* File() const { return t_GetFileChecked(ch_); }
    void Close() {
        if (ch_ >= 0) t_Close(ch_);
        ch_ = -1;
    }

private:
    int ch_ = -1;
};

CStorage* DriverOf(OVFILE* f) {
    CStorage* d = FileMngr ? FileMngr->Driver(f->iDriver) : nullptr;
    if (!d) throw E_NOTSUPPORTED;
    return d;
}

[[noreturn]] void Truncated(OVFILE* f) {
    f->iLastError = E_TAGTRUNCATED;
    throw E_TAGTRUNCATED;
}

}  // namespace

// ---------------------------------------------------------------- the state of a channel

char CPrintFile::ValidQueue(char c, int printer) { return c >= 'A' && c <= 'Z' ? c : char(printer + 64); }

void CPrintFile::ParseReportName(CBString name) {
    cQueue = Printer.cQueue;
    iCopies = Printer.iCopies;
    bHold = Printer.bHold;
    iPrinter = Printer.iPrinter;
    std::string s(name.data(), name.size());
    size_t colon = s.rfind(':');
    if (colon == std::string::npos) {
        sDevice = name;
        return;
    }
    sDevice = CBString(s.substr(colon + 1));
    std::string rest = s.substr(0, colon);
    std::string suffix;
    size_t dot = rest.rfind('.');
    if (dot != std::string::npos) {
        suffix = rest.substr(dot + 1);
        rest.resize(dot);
    }
    size_t at = rest.rfind('@');
    if (at != std::string::npos) {
        sTitle = CBString(rest.substr(0, at));
        sOwner = CBString(rest.substr(at + 1));
    } else {
        sTitle = CBString(rest);
    }
    if (suffix.empty()) return;
    cQueue = ValidQueue(Upper(suffix[0]), iPrinter);
    size_t i = 1;
    long copies = 0;
    for (; i < suffix.size() && IsDigit(suffix[i]); ++i)
        if (copies <= INT32_MAX) copies = copies * 10 + (suffix[i] - '0');
    if (copies != 0) iCopies = copies > INT32_MAX ? INT32_MAX : int32_t(copies);
    if (i < suffix.size()) {
        char h = suffix[i];
        if (h == 'h' || h == 'H') bHold = true;
        else if (h == 'n' || h == 'N') bHold = false;
    }
}

bool CPrintFile::Recount(int fd) {
    // Through the channel's own descriptor: the name may lie in the spooler's folder, where a
    // member may have put another file, a link or a FIFO under it meanwhile.
    if (fd < 0) return false;
    // A descriptor opened for writing only (a channel handed on by an earlier program) is read
    // through the same file opened again from the process's own table, not through its name.
    int own = -1;
    if ((::fcntl(fd, F_GETFL) & O_ACCMODE) == O_WRONLY) {
        own = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (own < 0) return false;
        fd = own;
    }
    iPages = 0;
    iChars = 0;
    iColumn = 0;
    unsigned char buf[65536];
    ssize_t n;
    for (off_t at = 0;; at += n) {
        n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) {
            n = 0;
            continue;
        }
        if (n <= 0) break;
        Count(*this, buf, size_t(n));
    }
    if (own >= 0) ::close(own);
    return n == 0;
}

// ---------------------------------------------------------------- the spooler

CSpooler::CSpooler() {
    if (getintenv("b_spool") != 0) Ovrin->bSpool = true;
}

CBString CSpooler::ReportKey(int n) { return CBString().format("%07d", n); }
CBString CSpooler::PrinterKey(int printer) { return CBString().format("%7d", printer); }

CBString CSpooler::ReportPath(int n) {
    CBString name = CBString().format("system\\ovrin/spooler/system.spooler.f%07d:s", n);
    try {
        return FileMngr->pStorage->File(name);
    } catch (int) {
        return CBString();
    }
}

unsigned char* CSpooler::Prepare(OVFILE* f, char const* key) {
    size_t n = size_t(f->iKeyLen) + size_t(f->iDataLen) + 1;
    if (n > size_t(f->iRecLen)) n = size_t(f->iRecLen);
    std::memset(f->pBuffer, 0, n);
    size_t k = std::strlen(key);
    if (k > size_t(f->iKeyLen)) k = size_t(f->iKeyLen);
    std::memcpy(f->pBuffer, key, k);
    return f->pData;
}

namespace {

double Seconds() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Runs op on a queue record until it gets through: a record another process holds locked is
// tried again every 500 ms up to the lock time-out, then 1024 is thrown. A program without one
// (0) still gives up after kQueueWait: every spooling member may write the queue, and one of them
// holding a record must not hold every other member's printing for ever. A program asked to stop
// is not kept waiting past the first try again (EINTR), which gives another printing program the
// moment it holds a record for, and lets a report closed at the end of a stopped program be
// completed.
template <class Op>
void QueueRetry(Op op) {
    double start = -1;
    while (!op()) {
        int timeout = FileMngr && FileMngr->iLockTimeout > 0 ? FileMngr->iLockTimeout : kQueueWait;
        bool again = start >= 0;
        if (!again) start = Seconds();
        for (useconds_t slept = 0; slept < kRetry && !(again && StopAsked()); slept += kRetry / 10)
            ::usleep(kRetry / 10);
        if (again && StopAsked()) throw int(EINTR);
        if (Seconds() - start >= timeout) throw int(kRecordLocked);
    }
}

}  // namespace

void CSpooler::WriteRecord(OVFILE* f) {
    CStorage* d = DriverOf(f);
    QueueRetry([&] { return d->WriteKey(f) != 0; });
}

bool CSpooler::ReadRecord(OVFILE* f, char const* key) {
    CStorage* d = DriverOf(f);
    Prepare(f, key);
    QueueRetry([&] { return d->ReadKey(f) != 0; });
    return f->iStatus == 0 && !f->bEor;
}

void CSpooler::DeleteRecord(OVFILE* f, char const* key) {
    CStorage* d = DriverOf(f);
    Prepare(f, key);
    QueueRetry([&] { return d->Delete(f) != 0; });
}

void CSpooler::WriteQueues(OVFILE* f, char const* key, int* counters) {
    CTagWriter out(Prepare(f, key), size_t(f->iDataLen));
    for (int i = 0; i < kCounters; ++i)
        if (!out.Int32(counters[i])) Truncated(f);
    out.End();
    WriteRecord(f);
}

void CSpooler::WriteReport(OVFILE* f, CBString const& key, ReportRecord const& r) {
    CTagWriter out(Prepare(f, key.c_str()), size_t(f->iDataLen));
    bool ok = out.String(Cut(r.sAccount)) && out.String(Cut(r.sOwner)) && out.String(Cut(r.sTitle)) &&
              out.Dfp(r.dTime) && out.String(Cut(r.sQueue)) && out.Int16(r.iPages) && out.Int16(r.iCopies) &&
              out.Int16(r.iStatus) && out.Int16(r.iSpare1) && out.Int16(r.iSpare2) && out.String(Cut(r.sSpare1)) &&
              out.String(Cut(r.sSpare2));
    if (!ok) Truncated(f);
    out.End();
    WriteRecord(f);
}

bool CSpooler::ReadQueues(OVFILE* f, char const* key, int* counters) {
    bool found = ReadRecord(f, key);
    CTagReader in(f->pData, found ? size_t(f->iDataLen) : 0);
    for (int i = 0; i < kCounters; ++i) counters[i] = in.Int32();
    return found;
}

bool CSpooler::ReadPrinter(OVFILE* f, CBString& key, PrinterRecord& r) {
    if (!ReadRecord(f, key.c_str())) return false;
    CTagReader in(f->pData, size_t(f->iDataLen));
    r.iItem1 = in.Int16();
    r.iItem2 = in.Int16();
    r.sItem3 = in.String();
    r.iItem4 = in.Int16();
    r.iItem5 = in.Int16();
    r.iItem6 = in.Int32();
    r.iItem7 = in.Int32();
    return true;
}

bool CSpooler::ReadReport(OVFILE* f, CBString& key, ReportRecord& r) {
    if (!ReadRecord(f, key.c_str())) return false;
    CTagReader in(f->pData, size_t(f->iDataLen));
    r.sAccount = in.String();
    r.sOwner = in.String();
    r.sTitle = in.String();
    r.dTime = in.Dfp();
    r.sQueue = in.String();
    r.iPages = in.Int16();
    r.iCopies = in.Int16();
    r.iStatus = in.Int16();
    r.iSpare1 = in.Int16();
    r.iSpare2 = in.Int16();
    r.sSpare1 = in.String();
    r.sSpare2 = in.String();
    return true;
}

FILE* CSpooler::Open(CPrintFile* file, CBString const& name) {
    ReportRecord report;
    report.sOwner = file->sOwner;
    report.sTitle = file->sTitle;
    report.sQueue = CBString(file->cQueue);
    report.iCopies = int16_t(file->iCopies);
    report.iStatus = int16_t(file->bHold ? 128 : 0);
    report.iPages = 0;

    // The printer's record is only looked at, on a channel that takes no lock: a member who
    // holds it (or the report printer serving the printer) holds no other member's spooling.
    {
        QueueChannel printers;
        if (!printers.Open(sQueueName, ACC_READ)) return nullptr;
        PrinterRecord printer;
        CBString printerKey = PrinterKey(file->iPrinter);
        if (!ReadPrinter(printers.File(), printerKey, printer)) return nullptr;
    }
    QueueChannel counter;
    if (!counter.Open(sQueueName)) return nullptr;
    OVFILE* q1 = counter.File();
    // The counter record stays locked from here until it is written back: processes that
    // open reports at the same time take their numbers one after the other.
    int counters[kCounters];
    ReadQueues(q1, sCounterKey.c_str(), counters);
    int start = counters[2];

    QueueChannel reports;
    if (!reports.Open(sQueueName)) return nullptr;
    OVFILE* q2 = reports.File();

    long n = start;
    CBString key, path;
    FILE* fp = nullptr;
    for (long tried = 0;;) {
        if (++n < 1 || n > kLastReport) n = 1;
        if (n == start || ++tried > kLastReport) throw kQueueFull;
        key = ReportKey(int(n));
        if (ReadRecord(q2, key.c_str())) continue;
        path = ReportPath(int(n));
        if (path.empty()) return nullptr;
        if (::access(path.c_str(), R_OK) == 0) continue;
        // A new file only: a name that appeared meanwhile, or a link left in its place, is no
        // free report. Private while it is written: the folder is open to every spooling member,
        // and a report someone else could write would be printed as this user's.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            throw errno;
        }
        fp = ::fdopen(fd, "w");
        if (!fp) {
            int e = errno;
            ::close(fd);
            ::unlink(path.c_str());
            throw e;
        }
        break;
    }

    bool written = false;
    try {
        report.sAccount = Ovrin->sAccount;
        report.dTime = Now();
        WriteReport(q2, key, report);
        written = true;
        counters[2] = int(n);
        if (counters[3] == 0) counters[3] = int(n);
        WriteQueues(q1, sCounterKey.c_str(), counters);
    } catch (int) {
        std::fclose(fp);
        ::unlink(path.c_str());
        if (written) {
            try {
                DeleteRecord(q2, key.c_str());
            } catch (int) {
            }
        }
        throw;
    }
    file->sPrintFile = path;
    file->iReport = int32_t(n);
    return fp;
}

void CSpooler::Close(CPrintFile* file) {
    QueueChannel queue;
    if (!queue.Open(sQueueName)) return;
    try {
        OVFILE* f = queue.File();
        CBString key = ReportKey(file->iReport);
        ReportRecord r;
        bool found = ReadReport(f, key, r);
        if (file->iPages != 0) {
            // A report taken out of the queue meanwhile is not written back half empty.
            if (found) {
                r.iPages = int16_t(file->iPages);
                r.iStatus = int16_t(r.iStatus | 1);
                r.dTime = Now();
                WriteReport(f, key, r);
            }
        } else if (found) {
            DeleteRecord(f, key.c_str());
        }
    } catch (int) {
        // The report file is kept; the report printer shows what its record says.
    }
    queue.Close();
}

// ---------------------------------------------------------------- the driver

CPrinter::CPrinter(unsigned int channels) : CStream(channels), iChannels(channels) {}

CPrinter::~CPrinter() = default;

CPrintFile* CPrinter::PrintFile(int ch) {
    if (ch < 0 || unsigned(ch) >= iChannels) return nullptr;
    if (size_t(ch) >= vFiles.size()) vFiles.resize(size_t(ch) + 1);
    return &vFiles[size_t(ch)];
}

CPrintFile& CPrinter::PrintFile(OVFILE* f) {
    CPrintFile* p = PrintFile(t_GetFileNum(f));
    if (!p) throw EBADF;
    return *p;
}

CBString CPrinter::GetFilter(CFileInfo& info, char const* word) {
    FILE* fp = std::fopen(kFilters, "r");
    if (!fp) return CBString();
    bool byNumber = IsDigit(word[0]);
    bool byName = IsLetter(word[0]);
    int want = byNumber ? Number(word) : 0;
    size_t wordLen = std::strlen(word);
    CBString result;
    char line[80];
    while (std::fgets(line, sizeof line, fp)) {
        std::vector<CBString> parts = split(line, " \t\r\n");
        if (parts.size() < 2) continue;
        int number = Number(parts[1].c_str());
        bool match = byNumber ? number == want : byName && std::strncmp(parts[0].c_str(), word, wordLen) == 0;
        if (!match) continue;
        info.iClass = number;
        result = parts[0];
        break;
    }
    std::fclose(fp);
    return result;
}

int CPrinter::Info(CFileInfo& info, CBString const& name) {
    std::string low = Lower(name.c_str());
    size_t colon = low.rfind(':');
    std::string device = colon == std::string::npos ? low : low.substr(colon + 1);
    char const* value = std::getenv(("b_" + device).c_str());
    if (!value) {
        errno = ENODEV;
        return ENODEV;
    }
    int printer = device.size() > 3 ? Number(device.c_str() + 3) : 0;
    info.sFilter = "null";
    info.sTray = "";
    info.sSides = "";
    info.iPrinter = printer;
    info.iLineLen = 80;
    info.iPageLen = 58;
    info.iClass = 0;
    info.cQueue = char(printer + 64);
    info.iCopies = 1;
    info.bHold = false;

    std::string setting(value);
    if (setting.size() > size_t(kMaxString)) setting.resize(size_t(kMaxString));
    std::vector<CBString> words = split(setting.c_str(), ',');
    for (CBString const& w : words) {
        std::string word = Lower(w.c_str());
        char const* s = word.c_str();
        if (s[0] == 'l' && IsDigit(s[1])) {
            info.iLineLen = Number(s + 1);
        } else if (s[0] == 'p' && IsDigit(s[1])) {
            info.iPageLen = Number(s + 1);
        } else if (s[0] == 'c' && IsDigit(s[1])) {
            info.iClass = Number(s + 1);
            info.sFilter = GetFilter(info, s + 1);
        } else if (StartsWith(word, "queue=")) {
            info.cQueue = CPrintFile::ValidQueue(Upper(s[6]), printer);
        } else if (StartsWith(word, "copies=")) {
            info.iCopies = int16_t(Number(s + 7));
        } else if (word == "hold") {
            info.bHold = true;
        } else if (strmatch(s, "noh*?")) {
            info.bHold = false;
        } else if (word == "tray1" || word == "tray2") {
            info.sTray = word == "tray1" ? " --tray1" : " --tray2";
        } else if (word == "1side") {
            info.sSides = " --1side";
        } else if (strmatch(s, "long")) {
            info.sSides = " --long";
        } else if (strmatch(s, "short")) {
            info.sSides = " --short";
        } else {
            info.sFilter = GetFilter(info, s);
        }
    }
    info.sDest = words.empty() ? CBString() : CBString(Lower(words[0].c_str()));
    info.iDevice = DEV_PRINTER;
    info.iOrg = ORG_STREAM;
    info.iDriver = DRV_PRINTER;
    info.sName = name;
    info.sLinuxName = name;
    return 0;
}

int CPrinter::Open(OVFILE* f, CFileInfo const& info) {
    CPrintFile& p = PrintFile(f);
    p.Reset();
    p.iWriter = ::getpid();
    p.Printer = info;
    p.ParseReportName(info.sName);

    FILE* fp = Ovrin->bSpool ? Spooler.Open(&p, info.sName) : nullptr;
    if (fp) {
        p.bSpooled = true;
        f->iReport = p.iReport;
    } else {
        p.bSpooled = false;
        p.iReport = 0;
        f->iReport = 0;
        // The device part is the printer's name; a '/' in it must not lead the file elsewhere.
        std::string device = Utf8(p.sDevice).c_str();
        for (char& c : device)
            if (c == '/') c = '_';
        std::string path = "/tmp/" + device + "_" + std::to_string(c_getuid()) + "_XXXXXX";
        int fd = ::mkstemp(path.data());
        if (fd < 0) throw errno;
        fp = ::fdopen(fd, "w");
        if (!fp) {
            int e = errno;
            ::close(fd);
            ::unlink(path.c_str());
            throw e;
        }
        p.sPrintFile = CBString(path);
    }

    f->pFile = fp;
    f->bOpen = true;
    f->iDevice = DEV_PRINTER;
    f->iOrg = info.iOrg;
    f->iDriver = DRV_PRINTER;
    f->iClass = p.Printer.iClass;
    f->iLineLen = p.Printer.iLineLen;
    f->iPageLen = p.Printer.iPageLen;
    f->bEor = true;
    f->sName = info.sName;
    f->sLinuxName = info.sLinuxName;
    try {
        AllocBuffers(f);
    } catch (...) {
        // Nothing was written: the report leaves the queue, the temporary file goes.
        p.iChars = p.iColumn = 0;
        p.iPages = 0;
        Close(f);
        f->bOpen = false;
        throw;
    }
    return 1;
}

int CPrinter::put(int c, OVFILE* f, CPrintFile* file) {
    int r = CStream::Put(c, f);
    if (r == -1) return r;
    if (c == kFormFeed) {
        ++file->iPages;
        file->iColumn = 0;
    } else {
        ++file->iChars;
        ++file->iColumn;
    }
    return r;
}

int CPrinter::Put(int c, OVFILE* f) { return put(c, f, &PrintFile(f)); }

size_t CPrinter::Write(void const* buf, size_t size, size_t count, OVFILE* f) {
    CPrintFile& p = PrintFile(f);
    auto const* b = static_cast<unsigned char const*>(buf);
    size_t n = size * count;
    if (Wide(f)) {
        size_t i = 0;
        while (i < n && put(b[i], f, &p) != -1) ++i;
        return i;
    }
    // One stdio write for the whole block; the counts are those of the bytes that went out.
    size_t done = std::fwrite(b, 1, n, OutStream(f));
    Count(p, b, done);
    return done;
}

bool CPrinter::Print(CPrintFile const& p) {
    std::vector<std::string> args;
    args.emplace_back(kPrintCommand);
    args.emplace_back(std::string("--class=") + Utf8(p.Printer.sFilter).c_str());
    args.emplace_back(std::string("--in=") + p.sPrintFile.c_str());
    if (!p.Printer.sTray.empty()) args.emplace_back(CBString(p.Printer.sTray).trim().c_str());
    if (!p.Printer.sSides.empty()) args.emplace_back(CBString(p.Printer.sSides).trim().c_str());
    args.emplace_back("-d");
    args.emplace_back(Utf8(p.Printer.sDest).c_str());
    if (!p.sTitle.empty()) {
        args.emplace_back("-t");
        args.emplace_back(std::string("\"") + Utf8(p.sTitle).c_str() + "\"");
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    t_iPrintError = 0;
    t_iPrintStatus = 0;
    t_iPrintStopped = 0;
    t_sPrintMessage = CBString();
    // A program asked to end starts no print it could not wait for (the print of the channels
    // it leaves open, at its end): the output stays in the print file.
    if (StopAsked()) {
        t_iPrintStopped = kPrintNotStarted;
        return false;
    }
    // The command reads its print file, never the keys the user types for the program; what it
    // says on its standard error is kept aside, to go with the error when it fails.
    ErrorText said;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (said.into >= 0) posix_spawn_file_actions_adddup2(&actions, said.into, 2);
    // The spawn's result tells a command that could not be started (missing, not executable, no
    // process for it) before anything runs; the command's own exit status could not tell that
    // from a command that ran and failed.
    // In a group of its own: a stop ends whatever the command started too, which would
    // otherwise print after the program has ended.
    CommandGroup command;
    int e = command.Start(kPrintCommand, argv.data(), environ, true, &actions, nullptr, CommandGroup::Terminal::None);
    posix_spawn_file_actions_destroy(&actions);
    said.Started();
    t_iPrintError = e;
    if (e) return false;
    while (!command.Ended()) {
        said.Take(4);
        if (StopAsked()) {
            // The program is to end now, not when the command does: the command goes with it
            // rather than print after it, or hold the terminal the program gives back. Its
            // standard error is still read, so that a command blocked writing there can end.
            command.Stop([&said] { said.Take(4); });
            t_iPrintStopped = kPrintEnded;
            t_iPrintStatus = command.status;
            return false;
        }
        command.Wait(said.fd, 1000, g_stopLockWaits);
    }
    // What it wrote before it ended is still in the pipe.
    said.Take(64);
    if (WIFEXITED(command.status) && WEXITSTATUS(command.status) == 0) {
        said.PassOn();
        return true;
    }
    t_iPrintStatus = command.status;
    t_sPrintMessage = said.Line();
    return false;
}

int CPrinter::Close(OVFILE* f) {
    CPrintFile& p = PrintFile(f);
    FILE* fp = f->pFile;
    if (!fp) return 1;
    if (p.iWriter != ::getpid()) {
        // A forked child's copy (a child task lets its parent's printers go): the print file and
        // the report stay the parent's, which goes on writing them and prints them at its close.
        // The output still buffered here is the parent's as well and would be written twice.
        __fpurge(fp);
        f->pFile = nullptr;
        std::fclose(fp);
        p.Reset();
        return 1;
    }
    if (p.iChars == 0 && p.iPages == 0) {
        // Output written past the driver (the channel API's text calls write to the stream
        // itself) would otherwise count as none, and be thrown away.
        struct stat st;
        if (std::fflush(fp) == 0 && ::fstat(::fileno(fp), &st) == 0 && st.st_size > 0) p.Recount(::fileno(fp));
    }
    if (p.iChars != 0 && p.iColumn != 0) {
        ++p.iPages;
        if (!(f->iFlags & FL_EXCLUSIVE)) CStream::Put(kFormFeed, f);
    }
    // The waiting report is opened to the report printer through the descriptor written, never
    // by its name, which any member of the spooler's folder may have moved or replaced by a link
    // meanwhile; the other members may read it, as the report printer does, but not change it.
    if (p.bSpooled) (void)::fchmod(::fileno(fp), kWaitingReport);
    f->pFile = nullptr;
    std::fclose(fp);
    bool printed = true;
    if (p.bSpooled) Spooler.Close(&p);
    else if (p.iChars != 0) printed = Print(p);
    else ::unlink(p.sPrintFile.c_str());
    CBString kept = p.sPrintFile;
    p.Reset();
    if (!printed) {
        // The channel is closed all the same; the output stays in the print file, and the
        // program learns where it is, instead of a report that seems printed.
        t_sPrintCommand = kPrintCommand;
        t_sPrintFile = kept;
        if (t_iPrintStopped) t_sPrintsStopped += t_strerror(E_PRINTFAILED) + "\n";
        throw E_PRINTFAILED;
    }
    return 1;
}

CBString CPrinter::GetData(int ch) {
    CPrintFile* p = PrintFile(ch);
    if (!p) return CBString();
    std::string block(size_t(kDataSize), '\0');
    std::memcpy(&block[0], &p->iPrinter, 4);
    std::memcpy(&block[4], &p->iReport, 4);
    std::memcpy(&block[8], p->sPrintFile.data(), std::min<size_t>(p->sPrintFile.size(), 4095));
    std::memcpy(&block[4104], p->sSpare.data(), std::min<size_t>(p->sSpare.size(), 4095));
    return CBString(std::move(block));
}

int CPrinter::SetData(int ch, void const* data, int size) {
    CPrintFile* p = PrintFile(ch);
    if (!p || !data || size < kDataSize) return 0;
    auto const* b = static_cast<char const*>(data);
    // The printer's description and the report's name come back from the channel's name, as
    // the open took them, so that the close prints where the first program would have.
    OVFILE* f = FileMngr && ch < FileMngr->iChannels ? &FileMngr->vFiles[size_t(ch)] : nullptr;
    if (f && !f->sName.empty()) {
        CFileInfo info;
        if (Info(info, f->sName) == 0) {
            p->Reset();
            p->Printer = info;
            p->ParseReportName(f->sName);
        }
    }
    std::memcpy(&p->iPrinter, b, 4);
    std::memcpy(&p->iReport, b + 4, 4);
    p->sPrintFile = CBString(b + 8, int(strnlen(b + 8, 4095)));
    p->sSpare = CBString(b + 4104, int(strnlen(b + 4104, 4095)));
    p->bSpooled = p->iReport != 0;
    p->iWriter = ::getpid();
    // What the first program wrote counts as written here: without it a close with no further
    // output would throw the handed-on output away.
    p->Recount(f && f->pFile ? ::fileno(f->pFile) : -1);
    return 1;
}

}  // namespace ovrin
