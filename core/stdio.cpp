/*
 * Carries stdio-shaped calls over to the channel records of the file manager. A typical call
 * checks its record first, then works either on the C library stream in pFile or through the
 * driver the record names; failWith leaves the code of a failure in errno and iLastError. Opening
 * parses a mode string, takes a free channel and turns int codes thrown below it into errno.
 * Characters and strings are converted on output by putOne or putConverted and single characters
 * on input by fgetc, while fgets, fread, fwrite, fprintf and fscanf do no conversion here.
 */
#include "core/stdio.h"

#include <unistd.h>


#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "base/scr.h"
#include "core/channel.h"
#include "core/convert.h"
#include "core/drivers/utf8stream.h"
#include "core/textout.h"
#include "core/errors.h"
#include "core/filemngr.h"
#include "core/fileops.h"
#include "core/init.h"
#include "wman/term.h"

namespace ovrin {

namespace {

// Both codes lie above 999, so perror takes their text from t_strerror and not from the C library.
constexpr int kWrongOrg = 1064;
constexpr int kNoAccess = 1014;

// Returns the code itself, not -1; callers that must give -1 add it with the comma operator.
int failWith(OVFILE* f, int code) {
    errno = code;
    if (f) f->iLastError = code;
    return code;
}

bool isOpen(OVFILE* f) {
    if (f && f->bOpen) return true;
    errno = EBADF;
    return false;
}

// The common checks: an open record, one of the organisations allowed, the access bit needed
// (0: any access).
bool checked(OVFILE* f, int org, int access, int otherOrg = -1) {
    if (!isOpen(f)) return false;
    // The default -1 of otherOrg equals no t_FileOrg value, so a single organisation is accepted
    // unless the caller names a second one.
    if (f->iOrg != org && f->iOrg != otherOrg) {
        failWith(f, kWrongOrg);
        return false;
    }
    // Tests one bit, not the whole value: ACC_APPEND (6) contains ACC_WRITE (2) and passes a write
    // check but fails a read check, while ACC_APPENDREAD (7) passes both.
    if (access && !(f->iAccess & access)) {
        failWith(f, kNoAccess);
        return false;
    }
    return true;
}

// The checks of a call that works on the channel's stdio stream. A stream channel that has no
// stream (the console on a terminal) is not one these calls can serve.
FILE* checkedStream(OVFILE* f, int access, int otherOrg = -1) {
    if (!checked(f, ORG_STREAM, access, otherOrg)) return nullptr;
    if (!f->pFile) {
        failWith(f, kWrongOrg);
        return nullptr;
    }
    return f->pFile;
}

CStorage* driverOf(OVFILE* f, int kind) {
    CStorage* d = FileMngr ? FileMngr->Driver(kind) : nullptr;
    if (!d) failWith(f, kWrongOrg);
    return d;
}

// A UTF-8 channel holds code points; its driver writes them as UTF-8 onto a byte stream, or as
// wide characters onto a stream that is wide-oriented already.
bool utf8Channel(OVFILE const* f) { return (f->iFlags & CS_UTF8) != 0; }

// The output set selects a byte conversion (Windows-1252, Latin-9, code page 850).
bool convertsBytes(OVFILE const* f) {
    // The set is a field compared as a whole, so a value that combines two of these bits does not
    // count as a byte conversion.
    uint32_t set = f->iFlags & FL_OUTCS_MASK;
    return set == 0x800 || set == 0x1000 || set == 0x2000;
}

// One program character onto a checked channel's stream.
int putOne(OVFILE* f, FILE* fp, int c) {
    wchar_t out = t_chrconvout(f, wchar_t(c));
    int r;
    if (!utf8Channel(f)) r = ::fputc(int(out), fp);
    else if (t_WideOriented(fp)) r = ::fputwc(out, fp) == WEOF ? -1 : int(out);
    else r = t_PutUtf8(fp, out, '?');
    // EIO stands in when the failing call left errno at 0, so that a failure is never recorded as
    // code 0, which means no error.
    if (r == EOF) failWith(f, errno ? errno : EIO);
    return r == EOF ? -1 : r;
}

// Where the stream's buffer takes the next bytes, and how many it takes before it must be
// written: the area putc_unlocked fills. Empty for a stream that is not byte-oriented or whose
// bytes must go through the C library (line-buffered, unbuffered, or not writing yet).
inline unsigned char* putArea(FILE* fp, size_t& room) {
#if defined(__GLIBC__)
    // glibc keeps _mode at 0 until the first operation fixes the orientation. The first piece on a
    // fresh stream therefore goes through fwrite, which makes it byte-oriented and sets up its
    // buffer; later pieces can then land here.
    if (fp->_mode < 0 && fp->_IO_write_ptr < fp->_IO_write_end) {
        room = size_t(fp->_IO_write_end - fp->_IO_write_ptr);
        return reinterpret_cast<unsigned char*>(fp->_IO_write_ptr);
    }
#else
    (void)fp;
#endif
    room = 0;
    return nullptr;
}

inline void putDone(FILE* fp, size_t n) {
#if defined(__GLIBC__)
    // n must not exceed the room putArea has just reported, and nothing may write to the stream
    // between the two calls.
    fp->_IO_write_ptr += n;
#else
    (void)fp;
    (void)n;
#endif
}

// A string onto a converting channel's stream: converted a piece at a time straight into the
// stream's buffer where it has room, else into a buffer that goes out in one stdio call, instead
// of one locked call per character.
int putConverted(OVFILE* f, FILE* fp, const unsigned char* s) {
    const CTextTable& conv = t_TextTable(f);
    constexpr size_t kPiece = 4096;
    if (!utf8Channel(f) || !t_WideOriented(fp)) {
        // 12296 bytes: three for each of the 4096 characters of a piece, and 8 to spare.
        unsigned char buf[kPiece * 3 + 8];
        size_t n = std::strlen(reinterpret_cast<const char*>(s));
        while (n) {
            // A string of 10000 characters goes out as pieces of 4096, 4096 and 1808.
            size_t k = n < kPiece ? n : kPiece, room;
            // The room is compared with what conv.Room asks for the whole piece before converting,
            // because t_ConvertText is given no limit for its target.
            if (unsigned char* at = putArea(fp, room); at && room >= conv.Room(k)) {
                putDone(fp, t_ConvertText(conv, s, k, at));
            } else {
                size_t len = t_ConvertText(conv, s, k, buf);
                if (::fwrite(buf, 1, len, fp) != len) return failWith(f, errno ? errno : EIO), -1;
            }
            s += k;
            n -= k;
        }
        return 0;
    }
    // A wide-oriented stream takes the text a piece at a time too; a character that converts to
    // L'\0' (which would end the piece) goes on its own.
    const wchar_t* table = conv.out;
    wchar_t wbuf[kPiece + 1];
    while (*s) {
        size_t k = 0;
        // Stops at the end of the string, at a full piece, or at a character whose table entry is
        // L'\0'. If x is such a character, "abxcd" goes out as "ab" through fputws, L'\0' through
        // fputwc, then "cd" on the next round.
        for (; *s && k < kPiece && table[*s] != 0; ++s) wbuf[k++] = table[*s];
        wbuf[k] = 0;
        if (k && ::fputws(wbuf, fp) == -1) return failWith(f, errno ? errno : EIO), -1;
        if (*s && table[*s] == 0) {
            if (::fputwc(0, fp) == WEOF) return failWith(f, errno ? errno : EIO), -1;
            ++s;
        }
    }
    return 0;
}

// Packs organisation, access and mode into one word: a stream open for append and exclusive gives
// 0x10 | 0x102 | 4 = 0x116. The organisation has to be compared as a whole field, since the 0xE0
// of ORG_RANDOM contains the bits of ORG_DIRECT and ORG_KEYED. An organisation without a case adds
// 0.
int statusWord(OVFILE const* f) {
    int org;
    switch (f->iOrg) {
    case ORG_STREAM: org = 0x10; break;
    case ORG_DIRECT: org = 0x20; break;
    case ORG_RANDOM: org = 0xE0; break;
    case ORG_KEYED: org = 0x40; break;
    case ORG_SQLKEYED: org = 0x2000; break;
    case ORG_SQLDIRECT: org = 0x4000; break;
    default: org = 0;
    }
    int acc;
    switch (f->iAccess) {
    case ACC_READ: acc = 1; break;
    case ACC_WRITE: acc = 2; break;
    case ACC_READWRITE: acc = 3; break;
    case ACC_APPEND: acc = 0x102; break;
    case ACC_APPENDREAD: acc = 0x103; break;
    default: acc = 0;
    }
    int mode = ((f->iFlags & FL_EXCLUSIVE) ? 4 : 0) + ((f->iFlags & FL_KEEPLOCKS) ? 8 : 0);
    return org | acc | mode;
}

// A file that stayed locked, or a driver that declined to open it: null, with the channel's
// last error as the reason.
OVFILE* openedChannel(int ch) {
    OVFILE* f = t_GetFile(ch);
    if (!f) {
        int e = t_GetFileChecked(ch)->iLastError;
        errno = e ? e : EBADF;
    }
    return f;
}

// t_Open the stdio way: the open record, or null with the reason in errno.
OVFILE* openChannel(int ch, const char* name, t_DevType dev, t_FileOrg org, t_FileAccess acc, int flags) {
    try {
        // Only thrown ints are turned into errno; an exception of another type passes through to
        // the caller.
        t_Open(ch, name, dev, org, acc, flags);
    } catch (int e) {
        errno = e;
        return nullptr;
    }
    return openedChannel(ch);
}

}  // namespace

// One pass in which later characters override earlier ones. "rwklA" gives ACC_READWRITE, ORG_KEYED
// and FL_EXCLUSIVE; in "rb+" the lone + raises ACC_READ to ACC_READWRITE. A null mode gives a
// stream with ACC_NONE.
CFopenMode t_FopenMode(const char* mode) {
    CFopenMode m;
    if (!mode) return m;
    for (const char* p = mode; *p; ++p) {
        switch (*p) {
        case 'r':
            m.iAccess = ACC_READ;
            // At the last character p[1] is the terminating null, so looking ahead stays inside
            // the string. The second character must be skipped: otherwise the w of "rw" would be
            // read on its own and leave ACC_WRITE.
            if (p[1] == '+' || p[1] == 'w') {
                m.iAccess = ACC_READWRITE;
                ++p;
            }
            break;
        case 'w':
            m.iAccess = ACC_WRITE;
            if (p[1] == '+') {
                m.iAccess = ACC_READWRITE;
                ++p;
            }
            break;
        case 'a':
            m.iAccess = ACC_APPEND;
            if (p[1] == '+') {
                m.iAccess = ACC_APPENDREAD;
                ++p;
            }
            break;
        case '+': m.iAccess = ACC_READWRITE; break;
        case 'b':
        case 't': m.iOrg = ORG_STREAM; break;
        case 'd': m.iOrg = ORG_DIRECT; break;
        case 'i':
        case 'k': m.iOrg = ORG_KEYED; break;
        case 'R': m.iOrg = ORG_RANDOM; break;
        case 'I': m.iOrg = ORG_SQLKEYED; break;
        case 'D': m.iOrg = ORG_SQLDIRECT; break;
        // The line end is a two-bit field, so it is cleared before it is set. Without that, "NO"
        // would combine 0x40 and 0x80 into FL_NL_CRLF instead of ending as FL_NL_CR.
        case 'N': m.iFlags = (m.iFlags & ~int(FL_NL_MASK)) | FL_NL_LF; break;
        case 'O': m.iFlags = (m.iFlags & ~int(FL_NL_MASK)) | FL_NL_CR; break;
        case 'Q': m.iFlags |= FL_QUOTE; break;
        case 'T': m.iFlags |= CS_GEMLO; break;
        case 'm': m.iFlags |= FL_KEEPLOCKS; break;
        case 'l':
            // The R has to be consumed here, or the next round would take it for ORG_RANDOM.
            if (p[1] == 'R') {
                m.iFlags |= FL_LREAD;
                ++p;
            } else if (p[1] == 'W') {
                m.iFlags |= FL_LWRITE;
                ++p;
            } else {
                m.iFlags |= FL_EXCLUSIVE;
                if (p[1] == 'A') ++p;
            }
            break;
        default: break;
        }
    }
    return m;
}

// ---------------------------------------------------------------- opening and closing

OVFILE* c_fopen(const char* name, const char* mode) {
    CFopenMode m = t_FopenMode(mode);
    // Stands outside any try, so the throw for a full channel table reaches the caller. fcreate
    // wraps its call of c_fopen in a try and gives null instead.
    int ch = t_NextFile();
    if (!name) name = "";
    return openChannel(ch, name, t_Device(name), m.iOrg, m.iAccess, m.iFlags);
}

OVFILE* c_fopenFound(CFileInfo const& found, const char* mode) {
    CFopenMode m = t_FopenMode(mode);
    int ch = t_NextFile();
    try {
        t_OpenFound(ch, found, m.iOrg, m.iAccess, m.iFlags);
    } catch (int e) {
        errno = e;
        return nullptr;
    }
    return openedChannel(ch);
}

// mode is read twice: its first character chooses what t_Create makes, then c_fopen parses the
// whole string. "kr+" creates a keyed file and opens it keyed with ACC_READWRITE; "k" alone would
// open it with ACC_NONE.
OVFILE* fcreate(const char* name, const char* mode, int reclen, int keylen, long) {
    t_FileOrg org;
    switch (mode ? mode[0] : '\0') {
        case 'D': org = ORG_SQLDIRECT; break;
        case 'I': org = ORG_SQLKEYED; break;
        case 'R': org = ORG_RANDOM; break;
        case 'd': org = ORG_DIRECT; break;
        case 'i':
        case 'k': org = ORG_KEYED; break;
        default: errno = E_NOTSUPPORTED; return nullptr;
    }
    try {
        if (t_Create(name ? name : "", org, reclen, keylen) != 0) return nullptr;
        return c_fopen(name, mode);
    } catch (int e) {
        errno = e;
        return nullptr;
    }
}

OVFILE* freopen(const char* name, const char* mode, OVFILE* f) {
    if (!isOpen(f)) return nullptr;
    // Closing comes first so that the channel is free again when c_fopen looks for one, even if
    // all were in use. The result is ignored, as the C library's freopen ignores a failed close.
    fclose(f);
    return c_fopen(name, mode);
}

// Hands out the channel's existing record, not a new one, so fclose on the result closes the
// channel for other holders of the record too. A number outside 0 to iChannels - 1 never reaches
// t_GetFile.
OVFILE* c_fdopen(int ch, const char* mode) {
    OVFILE* f = nullptr;
    if (FileMngr && ch >= 0 && ch < FileMngr->iChannels) f = t_GetFile(ch);
    if (!f) errno = EBADF;
    return f;
}

OVFILE* c_popen(const char* command, const char* mode) {
    // Only the first character counts and t_FopenMode is not involved, so "rw" means reading here.
    t_FileAccess acc = mode && *mode == 'r' ? ACC_READ : mode && *mode == 'w' ? ACC_WRITE : ACC_NONE;
    int ch;
    try {
        ch = t_NextFile();
    } catch (int e) {
        errno = e;
        return nullptr;
    }
    return openChannel(ch, command ? command : "", DEV_DISK, ORG_PIPE, acc, 0);
}

int fclose(OVFILE* f) {
    if (!f || !f->bOpen) return 0;
    try {
        t_Close(t_GetFileNum(f));
    } catch (int e) {
        errno = e;
        return EOF;
    }
    return 0;
}

// Gives the 0 or EOF of fclose, not the command's exit status as the POSIX pclose does.
int c_pclose(OVFILE* f) { return fclose(f); }

// ---------------------------------------------------------------- status and control

int feof(OVFILE* f) {
    // A null or closed record gives 0, just like a stream with data left; only the EBADF in errno
    // tells them apart.
    if (!isOpen(f)) return 0;
    if (f->iOrg == ORG_STREAM) return f->pFile ? ::feof(f->pFile) : 0;
    CStorage* d = FileMngr ? FileMngr->Driver(f->iDriver) : nullptr;
    if (!d) throw kWrongOrg;
    return d->Eof(f) ? 1 : 0;
}

int ferror(OVFILE* f) {
    if (!isOpen(f)) return 0;
    // This is stdio's own indicator: a call that checked refused on a stream channel shows in
    // iLastError and errno, not here.
    if (f->iOrg == ORG_STREAM) return f->pFile ? ::ferror(f->pFile) : 0;
    return f->iLastError;
}

void clearerr(OVFILE* f) {
    if (!f || !f->bOpen) return;
    // Streams go through their driver here too, unlike in feof and ferror, which ask stdio
    // directly.
    CStorage* d = FileMngr ? FileMngr->Driver(f->iDriver) : nullptr;
    if (!d) throw kWrongOrg;
    d->Clearerr(f);
}

int fileno(OVFILE* f) {
    if (!isOpen(f)) return -1;
    return t_GetFileNum(f);
}

int isatty(OVFILE* f) {
    // Tests the fields itself instead of calling checked, so that asking about an unsuitable
    // channel leaves iLastError as it was.
    if (!f || !f->bOpen || f->iOrg != ORG_STREAM || !f->pFile) return 0;
    return ::isatty(::fileno(f->pFile)) == 1;
}

long fcntl(OVFILE* f, int cmd, unsigned long) {
    if (!isOpen(f)) return -1;
    switch (cmd) {
    case 19: return f->iDataLen;
    case 27: return f->iKeyLen;
    case 1: return 1;
    default: return -1;
    }
}

// Does not look at bOpen, so a closed record answers from whatever its fields hold; after
// OVFILE::Reset, commands 11, 19 and 27 give 0.
int _fcntl(OVFILE* f, int cmd, unsigned long) {
    if (!f) {
        errno = EBADF;
        return -1;
    }
    switch (cmd) {
    case 19: return f->iDataLen;
    case 27: return f->IsDirect() ? 11 : f->iKeyLen;
    case 1: return 1;
    case 11: return statusWord(f);
    default: return 0;
    }
}

void perror(const char* s) {
    // Saved at once because building and printing the message may change errno; the branch for
    // system codes puts it back before returning.
    int e = errno;
    if (e > 999) {
        CBString text = t_strerror(e);
        std::printf("%s: %s\n", s ? s : "", text.c_str());
        errno = e;
        return;
    }
    ::perror(s);
}

void file_err(OVFILE* f) {
    if (!f || f->iLastError == 0) return;
    TermWrite(t_strerror(f->iLastError).c_str());
    t_Terminate(1);
}

// ---------------------------------------------------------------- characters

int fgetc(OVFILE* f) {
    // Uses checked, not checkedStream: the driver does the reading, so a channel without a stdio
    // stream, such as the console on a terminal, is served as well.
    if (!checked(f, ORG_STREAM, ACC_READ)) return -1;
    CStorage* d = driverOf(f, f->iDriver);
    if (!d) return -1;
    int c;
    try {
        c = d->Get(f);
    } catch (int e) {
        failWith(f, e);
        return -1;
    }
    // The -1 for no character bypasses the conversion, which could otherwise turn it into a
    // character.
    return c == -1 ? -1 : t_chrconvin(f, c);
}

int fgetw(OVFILE* f) {
    int lo = fgetc(f);
    if (lo == -1) return -1;
    int hi = fgetc(f);
    if (hi == -1) return -1;
    // Bytes 0x34 and 0x12 give 0x1234.
    return int((unsigned(hi) << 8) | unsigned(lo));
}

int fgetl(OVFILE* f) {
    // Two statements fix the reading order, which a single expression would leave open. Bytes 78
    // 56 34 12 (hex) give lo 0x5678 and hi 0x1234, together 0x12345678; the mask keeps the upper
    // bits of lo out of hi.
    int lo = fgetw(f);
    int hi = fgetw(f);
    return int((unsigned(hi) << 16) | (unsigned(lo) & 0xFFFFu));
}

// Without a file manager or channels the null makes fgetc fail with EBADF.
int c_getchar() { return fgetc(FileMngr && !FileMngr->vFiles.empty() ? &FileMngr->vFiles[0] : nullptr); }

int getw(OVFILE*) {
    int lo = c_getchar();
    if (lo == -1) return -1;
    int hi = c_getchar();
    if (hi == -1) return -1;
    return int((unsigned(hi) << 8) | unsigned(lo));
}

int ungetc(int c, OVFILE* f) {
    if (!checked(f, ORG_STREAM, ACC_READ)) return -1;
    // Pushing back EOF fails without changing the stream, as in stdio, and records no error.
    if (c == EOF) return -1;
    CStorage* d = driverOf(f, f->iDriver);
    if (!d) return -1;
    // Pushed back in the channel's own form, so that the next read converts it back to c.
    try {
        if (d->Unget(unsigned(_chrconvback(f, c)), f) == EOF) return -1;
    } catch (int e) {
        failWith(f, e);
        return -1;
    }
    return c;
}

char* fgets(char* buf, unsigned long n, OVFILE* f) {
    FILE* fp = checkedStream(f, ACC_READ);
    if (!fp) return nullptr;
    // The C library takes the size as an int, so a larger n is cut to INT_MAX instead of wrapping.
    // The bytes arrive as they are in the file, without the t_chrconvin step of fgetc.
    return ::fgets(buf, n > INT_MAX ? INT_MAX : int(n), fp);
}

char* fgetsn(void* buf, unsigned long n, OVFILE* f) { return fgets(static_cast<char*>(buf), n, f); }

int fputc(int c, OVFILE* f) {
    FILE* fp = checkedStream(f, ACC_WRITE);
    if (!fp) return -1;
    return putOne(f, fp, c);
}

// 0x1234 goes out as 0x34, then 0x12. Each half passes through the character conversion of fputc,
// so binary data on a converting channel belongs in fwrite.
int fputw(unsigned short w, OVFILE* f) {
    int r = fputc(w & 0xFF, f);
    if (r == -1) return -1;
    return fputc(w >> 8, f);
}

int fputl(unsigned int v, OVFILE* f) {
    fputw(static_cast<unsigned short>(v & 0xFFFFu), f);
    return fputw(static_cast<unsigned short>(v >> 16), f);
}

int putc(char c, OVFILE* f) { return fputc(static_cast<signed char>(c), f); }

int fputs(const char* s, OVFILE* f) {
    FILE* fp = checkedStream(f, ACC_WRITE);
    if (!fp) return -1;
    // A null string writes nothing and counts as success, but only after the channel has passed
    // its checks.
    if (!s) return 0;
    if (!utf8Channel(f) && !convertsBytes(f)) {
        // Nothing to convert: the characters go out as they are, in one piece.
        size_t n = std::strlen(s);
        if (::fwrite(s, 1, n, fp) != n) {
            failWith(f, errno ? errno : EIO);
            return -1;
        }
        return 0;
    }
    return putConverted(f, fp, reinterpret_cast<const unsigned char*>(s));
}

// ---------------------------------------------------------------- blocks and formats

unsigned long fread(void* buf, unsigned long size, unsigned long n, OVFILE* f) {
    FILE* fp = checkedStream(f, ACC_READ, ORG_PIPE);
    if (!fp) return 0;
    return ::fread(buf, size, n, fp);
}

unsigned long fwrite(const void* buf, unsigned long size, unsigned long n, OVFILE* f) {
    if (!checked(f, ORG_STREAM, ACC_WRITE)) return 0;
    // An iOutDriver of 0, as in a cleared record, means that output uses the same driver as input.
    CStorage* d = driverOf(f, f->iOutDriver != 0 ? f->iOutDriver : f->iDriver);
    if (!d) return 0;
    try {
        return d->Write(buf, size, n, f);
    } catch (int e) {
        failWith(f, e);
        return 0;
    }
}

int fprintf(OVFILE* f, const char* format, ...) {
    if (!isOpen(f)) return -1;
    // A stdio stream is all that is needed: organisation and access are not tested. Writing to a
    // stream opened only for reading fails in the C library, and that result is returned without
    // setting iLastError.
    if (!f->pFile) return failWith(f, kWrongOrg), -1;
    va_list ap;
    va_start(ap, format);
    int r = ::vfprintf(f->pFile, format, ap);
    va_end(ap);
    return r;
}

int fscanf(OVFILE* f, const char* format, ...) {
    if (!isOpen(f)) return -1;
    if (!f->pFile) return failWith(f, kWrongOrg), -1;
    va_list ap;
    va_start(ap, format);
    int r = ::vfscanf(f->pFile, format, ap);
    va_end(ap);
    return r;
}

int printf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    CBString text;
    text.vformat(format, ap);
    va_end(ap);
    // The finished text is passed as an argument, not as the format, so its percent signs are not
    // interpreted again: "%d%%" with 50 yields "50%", which must be printed literally.
    return TermPrintf("%s", text.c_str());
}

int ovTermPutar(int c) { return ::fputc(c, stdout); }

// ---------------------------------------------------------------- positioning and buffering

int fseek(OVFILE* f, long off, int whence) {
    // Access 0 admits a channel open in either direction; pipes are still refused, since only
    // ORG_STREAM passes.
    FILE* fp = checkedStream(f, 0);
    return fp ? ::fseek(fp, off, whence) : -1;
}

long ftell(OVFILE* f) {
    FILE* fp = checkedStream(f, 0);
    return fp ? ::ftell(fp) : -1;
}

void rewind(OVFILE* f) {
    if (FILE* fp = checkedStream(f, 0)) ::rewind(fp);
}

int fgetpos(OVFILE* f, fpos_t* pos) {
    FILE* fp = checkedStream(f, 0);
    return fp ? ::fgetpos(fp, pos) : -1;
}

int fsetpos(OVFILE* f, fpos_t* pos) {
    FILE* fp = checkedStream(f, 0);
    return fp ? ::fsetpos(fp, pos) : -1;
}

void setbuf(OVFILE* f, char* buf) {
    // As with the C library's setbuf, buf must stay valid until the stream is closed or given
    // another buffer, and the call belongs before other operations on the stream.
    if (FILE* fp = checkedStream(f, ACC_WRITE)) ::setbuf(fp, buf);
}

int setvbuf(OVFILE* f, char* buf, int mode, unsigned long size) {
    FILE* fp = checkedStream(f, ACC_WRITE);
    return fp ? ::setvbuf(fp, buf, mode, size) : -1;
}

int fbuf(OVFILE* f, char* buf, unsigned long size) {
    FILE* fp = checkedStream(f, ACC_WRITE);
    return fp ? ::setvbuf(fp, buf, _IOFBF, size) : -1;
}

int fflush(OVFILE* f) {
    // Null does not mean all streams, as it does in stdio; c_fflushall is the call for that.
    if (!isOpen(f)) return 0;
    if (f->pFile && (f->iAccess & ACC_WRITE)) return ::fflush(f->pFile);
    return 0;
}

int c_fflushall() {
    if (!FileMngr) return 0;
    int n = 0;
    for (OVFILE& f : FileMngr->vFiles) {
        if (!f.bOpen || !f.pFile || !(f.iAccess & ACC_WRITE)) continue;
        ::fflush(f.pFile);
        ++n;
    }
    return n;
}

// Changes nothing in the file: the result only tells whether the record is open.
int fgrow(OVFILE* f, int) { return isOpen(f) ? 0 : -1; }

int fputsn(const char*, unsigned long, OVFILE*) { return 0; }
int fputsln(const char*, OVFILE*) { return 0; }
int putw(unsigned short, OVFILE*) { return 0; }
int fdup(OVFILE*) { return 0; }
int c_fperror() { return 0; }

}  // namespace ovrin
