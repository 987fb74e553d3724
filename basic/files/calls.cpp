/*
 * Carries out the file CALLs by running their work inside callResult, which turns a thrown error
 * number into the subroutine's result. Calls on an open channel first pass the handle through
 * checked, then use the channel record's buffer, driver or stream. Calls on a name go to the
 * core's file functions; FILE_RECORDS and FIND_FILE_EX first probe with b_LocateDiskFile, and
 * notFound must follow a failed probe at once because it reads errno. Record counting takes the
 * probe's figure, walks a direct file through a spare channel, or scans the bytes with FileBytes.
 */
#include "basic/files/calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "basic/datetime.h"
#include "basic/files/channel.h"
#include "basic/files/raw.h"
#include "basic/runtime.h"
#include "core/bcd.h"
#include "core/channel.h"
#include "core/fileops.h"
#include "core/init.h"
#include "core/names.h"
#include "core/stdio.h"
#include "core/storage.h"
#include "core/tagged.h"

namespace ovrin {

namespace {

// The one int code that callResult throws on instead of returning.
constexpr int kNoMemory = 12;
constexpr int kCorrupted = 1034;
// Result of FILE_CREATE_EX for a type letter it does not know.
constexpr int kUnknownType = 35;
// Result of OVRIN_TO_LINUX_FILENAME when a disk name maps to an empty path.
constexpr int kEmptyPath = 46;

// The subroutine's result, also left in CALL_RETURN_VALUE. A thrown code becomes the result;
// memory that cannot be had goes on to the caller.
template <class F>
int callResult(F work) {
    int code;
    try {
        code = work();
    } catch (int c) {
        // Thrown on before the assignment below, so CALL_RETURN_VALUE keeps its earlier value.
        // Exceptions that are not ints, such as std::bad_alloc, pass through in the same way.
        if (c == kNoMemory) throw;
        code = c;
    }
    CALL_RETURN_VALUE = code;
    return code;
}

// The handle is reduced to its channel number and looked up again, so the organisation and access
// are checked before the record is used.
OVFILE* checked(OVFILE* ch, int orgs, t_FileAccess access) { return b_CheckOpen(t_GetFileNum(ch), orgs, access); }

// The first bytes of data up to the record's length, the rest of the record zero.
void setRecord(OVFILE* f, CBString const& data) {
    // The data part may start some way into the buffer, and those leading bytes count towards
    // iRecLen. With iRecLen 100 and pData 11 bytes in, room is 89, so 120 bytes of data are cut to
    // 89.
    const long used = f->pData && f->pBuffer ? long(f->pData - f->pBuffer) : 0;
    const long room = f->iRecLen > used ? f->iRecLen - used : 0;
    const long n = std::min(long(data.length()), room);
    _SetRawRecord(f, data.data(), unsigned(n));
}

// A name that is no disk name, or one the probe does not find: the BASIC error number from
// errno. A corrupted file is reported through the handler first.
int notFound(int probe) {
    if (probe == kCorrupted) b_ErrorHandler(kCorrupted, 0);
    b_OvErrno2Berror(errno);
    return -1;
}


// The bytes of a file read in large pieces, for the record counts.
class FileBytes {
public:
    // The descriptor is only borrowed: whoever opened it closes it, after the last use of this
    // object. Reads go through a buffer of 1 MiB.
    explicit FileBytes(int fd) : fd_(fd), buf_(1 << 20) {}
    // The next byte, or -1 at the end (or on a read error).
    int Next() {
        if (pos_ == len_ && !fill()) return -1;
        // The cast keeps a byte of 0xFF as 255, distinct from the -1 that marks the end.
        return static_cast<unsigned char>(buf_[pos_++]);
    }
    // Steps over n bytes; false when the file ends before.
    bool Skip(uint64_t n) {
        // The descriptor already stands at the end of the buffered bytes, so only the part beyond
        // them needs a seek. With 6 bytes left in the buffer and n = 10, the buffer is dropped and
        // the seek goes 4 further.
        const uint64_t here = len_ - pos_;
        if (n <= here) {
            pos_ += size_t(n);
            return true;
        }
        n -= here;
        pos_ = len_ = 0;
        // lseek would go past the end of a file without complaint, so the size is compared first;
        // a length that overruns the file is thereby noticed.
        struct stat st {};
        const off_t at = ::lseek(fd_, 0, SEEK_CUR);
        if (at < 0 || ::fstat(fd_, &st) != 0 || uint64_t(st.st_size - at) < n) return false;
        return ::lseek(fd_, off_t(n), SEEK_CUR) >= 0;
    }
    // A little-endian length of n bytes; false at the end.
    bool Length(int n, uint64_t& value) {
        value = 0;
        for (int i = 0; i < n; ++i) {
            const int c = Next();
            if (c < 0) return false;
            // The lowest byte comes first: 0x2C then 0x01 gives 0x2C + 0x100 = 300.
            value |= uint64_t(c) << (8 * i);
        }
        return true;
    }
    // Counts the bytes equal to c from here to the end.
    long long Count(unsigned char c) {
        long long n = 0;
        // The bytes already in the buffer are searched before the first refill, so nothing that
        // Fill loaded is missed.
        do {
            char const* p = buf_.data() + pos_;
            char const* end = buf_.data() + len_;
            while ((p = static_cast<char const*>(std::memchr(p, c, size_t(end - p)))) != nullptr) {
                ++n;
                ++p;
            }
            pos_ = len_;
        } while (fill());
        return n;
    }
    // Valid for Available() bytes, and only until the next call that refills the buffer.
    char const* Data() const { return buf_.data() + pos_; }
    size_t Available() const { return len_ - pos_; }
    // Makes sure at least one byte is waiting without consuming it; false at the end of the file.
    // Callers use it to look ahead and then count from the same place.
    bool Fill() { return pos_ < len_ || fill(); }

private:
    bool fill() {
        ssize_t n;
        // A read interrupted by a signal is repeated; other errors leave the buffer empty and look
        // like the end of the file.
        do n = ::read(fd_, buf_.data(), buf_.size());
        while (n < 0 && errno == EINTR);
        pos_ = 0;
        len_ = n > 0 ? size_t(n) : 0;
        return len_ > 0;
    }
    int fd_;
    std::vector<char> buf_;
    size_t pos_ = 0;
    size_t len_ = 0;
};

// A sequential tagged file, record by record: a zero byte ends each. A length that is negative
// or runs past the end of the file ends the walk with the records seen.
long long taggedRecords(FileBytes& in) {
    long long count = 0;
    for (int tag; (tag = in.Next()) >= 0;) {
        uint64_t skip = 0;
        // The tag settles how many bytes follow: a fixed size, or a length field that is read
        // first. Stepping over the contents matters, since a zero byte inside a number or a string
        // must not count as a record end. For example 1, 0, 5, 0 is one tag with two data bytes
        // and then one record end.
        switch (tag) {
        case 0: ++count; continue;
        case 1: skip = 2; break;
        case 2:
        case 3:
        case 6: skip = 8; break;
        case 9: skip = 4; break;
        case 4:
            if (!in.Length(1, skip)) return count;
            break;
        case 5:
            // The four-byte length is signed in meaning, so a set top bit is a negative length.
            if (!in.Length(4, skip) || skip >= 0x80000000u) return count;
            break;
        case 12:
            if (!in.Length(2, skip)) return count;
            break;
        // An unknown tag is passed over as a single byte, and the walk goes on with the next one.
        default: continue;
        }
        if (!in.Skip(skip)) return count;
    }
    return count;
}

// Counts line ends, not lines: "a\nb" gives 1. Choosing one end character keeps CR LF from
// counting twice: in "a\r\nb\r\n" the CR comes first, so the result is 2.
long long textLines(FileBytes& in) {
    // The line end is the first LF or CR among the first 32767 bytes, CR when there is none.
    unsigned char end = '\r';
    if (in.Fill()) {
        const size_t n = std::min(in.Available(), size_t(32767));
        for (size_t i = 0; i < n; ++i) {
            const char c = in.Data()[i];
            if (c == '\n' || c == '\r') {
                end = static_cast<unsigned char>(c);
                break;
            }
        }
    }
    return in.Count(end);
}

// Reads the next record into out and checks its items, rewriting some of them there. The result is
// 0 when the walk gets through the record, -1 when the read leaves a status, and 1 at an item it
// cannot accept; in that last case out still holds the record, with the items before that point
// already converted.
int seqRead(OVFILE* ch, CBString& out, bool high) {
    out = CBString();
    return callResult([&] {
        OVFILE* f = checked(ch, ORGS_STREAM, ACC_READ);
        _Read(f);
        if (f->iStatus != 0) return -1;
        const size_t n = f->pData && f->iDataLen > 0 ? size_t(f->iDataLen) : 0;
        out = n ? CBString(f->pData, int(n)) : CBString();
        // Taken only after out has its final contents, because assigning to a string can move its
        // bytes.
        unsigned char* p = reinterpret_cast<unsigned char*>(out.data());
        size_t pos = 0;
        // An item that would reach past the record ends the walk as an unknown tag does.
        while (pos < n) {
            const unsigned char tag = p[pos];
            size_t text = 0, length = 0;
            if (tag == TAG_INT16) {
                pos += 3;
                continue;
            }
            if (tag == TAG_BCD) {
                if (n - pos < 9) return 1;
                // Both forms take 8 bytes after the tag, so the value is replaced in place, the
                // tag is changed to match, and later items keep their positions. memcpy is used
                // because the value may lie at an unaligned address.
                const decimal64 v = bcd2dfp(p + pos + 1);
                p[pos] = TAG_DFP;
                std::memcpy(p + pos + 1, &v, 8);
                pos += 9;
                continue;
            }
            if (tag == TAG_STRING) {
                if (n - pos < 2) return 1;
                text = pos + 2;
                length = p[pos + 1];
            } else if (tag == TAG_LSTRING) {
                if (n - pos < 5) return 1;
                uint32_t len;
                std::memcpy(&len, p + pos + 1, 4);
                text = pos + 5;
                length = len;
            } else {
                return 1;
            }
            // Written as a subtraction so that a huge length cannot wrap round; the checks above
            // ensure text is at most n. With n = 10 and text = 2, a length of 9 is refused because
            // only 8 bytes remain.
            if (length > n - text) return 1;
            // Limited to the string's own bytes, since a 128 inside a number or a length is part
            // of its value.
            if (high)
                for (size_t i = text; i < text + length; ++i)
                    if (p[i] == 128) p[i] = 231;
            pos = text + length;
        }
        return 0;
    });
}

}  // namespace

// Leaves the reason for a failure in errno, which callers must use before anything else can change
// it.
int b_LocateDiskFile(CFileInfo& info, CBString const& name) {
    if (t_Device(name.c_str()) != DEV_DISK) {
        errno = ENOENT;
        return -1;
    }
    errno = 0;
    const int r = t_Locate(info, name.c_str());
    if (r == 0 && info.bExists) return 0;
    // Code 2 and a clean probe of a file that does not exist both end as ENOENT with -1. Another
    // positive code, such as 13, goes into errno and is also returned; for a negative one errno
    // stays as the probe left it.
    if (r == 2 || r == 0) errno = ENOENT;
    else if (r > 0) errno = r;
    return r == 0 || r == 2 ? -1 : r;
}

// A count of -1 is handed to the caller in n and also becomes the result.
int RECORD_FIELDS(OVFILE* ch, CInt16& n) {
    return callResult([&] {
        n.v = b_I(t_Fields(ch));
        return n.v == -1 ? -1 : 0;
    });
}

int SPOOLER_REPORT(OVFILE* ch, CInt32& n) {
    return callResult([&] {
        OVFILE* f = checked(ch, ORGS_STREAM, ACC_WRITE);
        n.v = t_SpoolerReport(f);
        return 0;
    });
}

int SPOOLER_REPORT(OVFILE* ch, CDfp& n) {
    CInt32 r;
    const int code = SPOOLER_REPORT(ch, r);
    // n is changed only on success; the inner call has already set CALL_RETURN_VALUE.
    if (code == 0) n.v = b_real(r.v);
    return code;
}

// The number found is itself the result, so it shares the result with any error code thrown on the
// way.
int USERID(CBString user) {
    return callResult([&] { return t_LinuxUid(user.c_str()); });
}

int OUSERID(CBString user) {
    return callResult([&] { return t_OvrinUid(user.c_str()); });
}

int SEQ_FWRITE(OVFILE* ch, CBString& data) {
    return callResult([&] {
        OVFILE* f = checked(ch, ORGS_STREAM, ACC_WRITE);
        if (data.length() > 0) fwrite(data.data(), 1, (unsigned long)data.length(), f);
        // The stream's error state decides the result, not the number of bytes written.
        return ferror(f) ? -1 : 0;
    });
}

int SEQ_WRITE(OVFILE* ch, CBString data) {
    return callResult([&] {
        OVFILE* f = checked(ch, ORGS_STREAM, ACC_WRITE);
        // A separate output driver, where the channel has one, takes precedence over the channel's
        // own.
        CStorage* out = f->iOutDriver && FileMngr ? FileMngr->Driver(f->iOutDriver) : nullptr;
        if (!out) out = b_Driver(f);
        if (data.length() > 0) out->Write(data.data(), 1, size_t(data.length()), f);
        FILE* fp = f->pFile;
        if (!fp) throw E_NOTSUPPORTED;
        // Cleared so that an old errno is not reported; if the failing call sets none, EIO stands
        // in.
        errno = 0;
        // The zero byte ends the record, as taggedRecords expects. The flush brings a write error
        // out in this call instead of a later one.
        if (std::fputc(0, fp) == EOF || std::fflush(fp) != 0) throw errno ? errno : EIO;
        return 0;
    });
}

int IND_WRITE(OVFILE* ch, CBString key, CBString data) {
    return callResult([&] {
        OVFILE* f = checked(ch, ORGS_KEYED, ACC_WRITE);
        // Strict: a key longer than the file's key length fails with 1029 and nothing is written,
        // where Delete would cut the key short. The key goes in before the data because it is
        // copied to the start of the same buffer.
        _SetStringKey(f, key.c_str(), true);
        setRecord(f, data);
        _WriteKeyWait(f);
        return 0;
    });
}

int DIR_WRITE(OVFILE* ch, CDfp rec, CBString data) {
    return callResult([&] {
        OVFILE* f = checked(ch, ORGS_NUMBERED, ACC_WRITE);
        // A negative record number fails here with 1029, before the record is touched.
        _SetIntegerKey(f, b_L(rec.v));
        setRecord(f, data);
        _WriteKeyWait(f);
        return 0;
    });
}

int FILE_COPY_EX(CBString from, CBString to, CInt16 replace, CInt16 keep, CBString fromKey, CBString toKey) {
    return callResult([&] {
        return t_Copy(from.c_str(), to.c_str(), replace.v != 0, keep.v != 0, fromKey.c_str(), toKey.c_str());
    });
}

int FILE_CREATE_EX(CBString name, CBString type, CDfp reclen, CInt16 keylen, CDfp) {
    return callResult([&] {
        // Setting bit 0x20 makes a capital letter small, so "I" (0x49) becomes "i" (0x69). An
        // empty type gives 0, which matches no letter and ends in kUnknownType.
        const char letter = type.length() > 0 ? char(type.data()[0] | 0x20) : 0;
        t_FileOrg org;
        if (letter == 'i' || letter == 'k' || letter == 'l') org = ORG_KEYED;
        else if (letter == 'd') org = ORG_DIRECT;
        else return kUnknownType;
        return t_Create(name.c_str(), org, b_L(reclen.v), keylen.v);
    });
}

int OVRIN_TO_LINUX_FILENAME(CBString& out, CBString name) {
    return callResult([&] {
        if (t_Device(name.c_str()) != DEV_DISK) {
            out = CBString();
            return -1;
        }
        out = t_ovrin_fn_2_linux_fn(name.c_str());
        return out.length() == 0 ? kEmptyPath : 0;
    });
}

int LINUX_TO_OVRIN_FILENAME(CBString& out, CBString path) {
    return callResult([&] {
        out = t_linux_fn_2_ovrin_fn(path.c_str(), 0);
        return 0;
    });
}

int FILE_ENGINE(CBString& out, CBString name) {
    return callResult([&] {
        out = t_Engine(name.c_str());
        return 0;
    });
}

int CURRENT_DIRECTORY(CBString& out) {
    return callResult([&] {
        out = t_Getcwd();
        if (out.length() == 0) out = "/:s";
        return 0;
    });
}

int SEQ_FREAD(OVFILE* ch, CBString& out, CDfp n) {
    out = CBString();
    const int32_t wanted = b_L(n.v);
    return callResult([&] {
        OVFILE* f = checked(ch, ORGS_STREAM, ACC_READ);
        // Read in pieces, so that a count far beyond the file asks for no memory it will not use.
        std::string& s = out.str();
        // A zero or negative count reads nothing, but the end and error states below are still
        // looked at.
        long left = wanted > 0 ? wanted : 0;
        while (left > 0) {
            const size_t piece = size_t(std::min(left, 1L << 20));
            const size_t at = s.size();
            s.resize(at + piece);
            const size_t got = fread(s.data() + at, 1, piece, f);
            // Cuts the string back to what arrived, so no filler bytes are left after a short
            // read.
            s.resize(at + got);
            left -= long(got);
            if (got < piece) break;
        }
        const bool end = feof(f) != 0;
        if (end) f->iStatus = 1;
        if (ferror(f)) return -1;
        // Reaching the end gives -1 even when data came: asked for 10 bytes with 4 left, out holds
        // the 4 and the result is -1.
        return end ? -1 : 0;
    });
}

int SEQ_READ(OVFILE* ch, CBString& out) { return seqRead(ch, out, false); }
int SEQ_READ_128TO231(OVFILE* ch, CBString& out) { return seqRead(ch, out, true); }

// The count is zero until a method succeeds, so a failed call leaves 0 in it.
int FILE_RECORDS(CBString name, CDfp& count) {
    count.v = b_real(0);
    CFileInfo info;
    const int found = b_LocateDiskFile(info, name);
    if (found != 0) {
        const int r = notFound(found);
        CALL_RETURN_VALUE = r;
        return r;
    }
    return callResult([&] {
        // For these organisations the probe has already filled in the number of records, so the
        // file is not opened.
        if (info.iOrg == ORG_KEYED || info.iOrg == ORG_RANDOM || info.iOrg == ORG_ISAM) {
            count.v = b_real(info.iRecords);
            return 0;
        }
        if (info.iOrg == ORG_DIRECT) {
            const int ch = NextFile();
            Open(ch, name.c_str(), ORG_DIRECT, ACC_READ, 0);
            OVFILE* f = GetFile(ch);
            if (!f) return -1;
            long long n = 0;
            try {
                for (;;) {
                    _ReadNext(f);
                    // The end shows only after a read has met it, so that last read is not
                    // counted: three records take four reads and give 3.
                    if (Eof(ch)) break;
                    ++n;
                }
            } catch (...) {
                // The borrowed channel is closed before the error goes on to callResult; otherwise
                // it would stay in use after the CALL.
                Close(ch);
                throw;
            }
            Close(ch);
            count.v = b_real(n);
            return 0;
        }
        const int fd = ::open(info.sLinuxName.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return notFound(errno);
        FileBytes in(fd);
        long long n;
        if (in.Fill()) {
            // The first byte is looked at without being consumed, so the counter chosen still
            // starts at the beginning of the file.
            const unsigned char first = static_cast<unsigned char>(in.Data()[0]);
            const bool tagged = first == 1 || first == 2 || first == 3 || first == 4 || first == 5 || first == 6 ||
                                first == 9 || first == 12;
            n = tagged ? taggedRecords(in) : textLines(in);
        } else {
            n = 0;
        }
        ::close(fd);
        count.v = b_real(n);
        return 0;
    });
}

// Bits are cleared for rights given, and write permission clears two bits at once. Mode 0644 goes
// 255, 254 (owner read), 244 (owner write), 228 (group read). The bits for others and for group
// execute play no part.
int16_t b_ProtectionWord(mode_t m) {
    int word = 255;
    if (m & S_IRUSR) word &= ~0x01;
    if (m & S_IWUSR) word &= ~(0x02 | 0x08);
    if (m & S_IXUSR) word &= ~0x04;
    if (m & S_IRGRP) word &= ~0x10;
    if (m & S_IWGRP) word &= ~(0x20 | 0x80);
    return int16_t(word);
}

void b_FileNumbers(CFileInfo const& info, CDfp& size, CDfp& days, CDfp& seconds, CInt16& type, CInt16& protection,
                   CInt16& owner, CInt16& keylen, CInt16& symlink) {
    size.v = b_real(static_cast<long long>(info.iSize));
    int d = 0, s = 0;
    // The modification time is split into a day number and the seconds within that day, each
    // returned separately.
    b_time2DaysSeconds(info.stStat.st_mtime, d, s);
    days.v = b_real(d);
    seconds.v = b_real(s);
    type.v = b_I(info.iOrg);
    protection.v = b_ProtectionWord(info.stStat.st_mode);
    owner.v = b_I(t_OvrinUid(unsigned(info.stStat.st_uid)));
    keylen.v = b_I(info.iKeyLen);
    symlink.v = info.bSymlink ? 1 : 0;
}

int FIND_FILE_EX(CBString name, CDfp& size, CDfp& days, CDfp& seconds, CInt16& type, CInt16& protection,
                 CInt16& owner, CDfp& reclen, CInt16& keylen, CInt16& symlink, CBString& linuxName,
                 CBString& realLinux, CBString& realName) {
    // The numbers are set to zero before the probe, so a file that is not found does not leave
    // values from an earlier call.
    size.v = days.v = seconds.v = reclen.v = b_real(0);
    type.v = protection.v = owner.v = keylen.v = symlink.v = 0;
    realLinux = CBString();
    realName = CBString();
    CFileInfo info;
    const int found = b_LocateDiskFile(info, name);
    if (found != 0) {
        const int r = notFound(found);
        CALL_RETURN_VALUE = r;
        return r;
    }
    return callResult([&] {
        b_FileNumbers(info, size, days, seconds, type, protection, owner, keylen, symlink);
        // Added here because b_FileNumbers leaves the record length to its caller.
        reclen.v = b_real(info.iRecLen);
        linuxName = info.sLinuxName;
        realLinux = info.sRealLinuxName;
        realName = info.sRealName;
        return 0;
    });
}

}  // namespace ovrin
