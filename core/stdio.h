// The channel API in the shape of stdio: the same names and argument orders, with a channel
// record (OVFILE*) where stdio takes a FILE*, and files opened by their Gemlo names on a channel
// of the file manager's table.
//
// Failures are reported the stdio way: a failure result (-1, 0 or null) with the code in errno,
// and for an open channel also in its iLastError. A null or closed channel gives EBADF (9), a
// channel of the wrong organisation 1064, one without the needed access 1014.
//
// These names hide the C library's inside the namespace ovrin: code of the namespace reaches
// the C library's functions as ::fopen, ::isatty and so on.
#pragma once

#include <cstdio>

#include "core/ovfile.h"

namespace ovrin {

// What a mode string of c_fopen asks for. The characters are read left to right, later ones
// overriding earlier ones of the same group; unknown characters are ignored.
//   r w a (each optionally followed by +; r also by w)   access 1, 2, 6 (3, 3, 7 with +; rw 3)
//   + on its own                                         access 3
//   b t stream, d direct, i k keyed, R random, I SQL keyed, D SQL direct (default: stream)
//   N line ends LF, O line ends CR, Q quote mode, T text in the Gemlo set, m keep record locks,
//   l exclusive (also lA); lR and lW set 0x10000 and 0x20000 in its place
struct CFopenMode {
    t_FileOrg iOrg = ORG_STREAM;
    t_FileAccess iAccess = ACC_NONE;
    int iFlags = 0;
};
CFopenMode t_FopenMode(const char* mode);

// ---- Opening and closing ----

// Opens name on the lowest free channel. When every channel is in use, the 1053 of t_NextFile
// is thrown to the caller; every other failure gives null with the code in errno.
OVFILE* c_fopen(const char* name, const char* mode);
// c_fopen of a file that t_Locate has just described in found: opened as found, not probed again.
OVFILE* c_fopenFound(CFileInfo const& found, const char* mode);
// Creates name with the organisation named by the first mode character ('D' SQL direct, 'I' SQL
// keyed, 'R' random, 'd' direct, 'i' or 'k' keyed; anything else: null with 1064) and opens it
// with c_fopen. size is not used. Every failure gives null with the code in errno.
OVFILE* fcreate(const char* name, const char* mode, int reclen, int keylen, long size);
// Closes f and opens name, maybe on another channel. Null with EBADF for a null or closed f.
OVFILE* freopen(const char* name, const char* mode, OVFILE* f);
// The open record of channel ch, or null with EBADF. mode is not used.
OVFILE* c_fdopen(int ch, const char* mode);
// A pipe to ("w") or from ("r") a command. The command line goes to the shell as it is, with
// every shell meaning of its characters: never build it from untrusted text.
OVFILE* c_popen(const char* command, const char* mode);
// Closes an open channel; null and closed records are ignored. 0, or EOF with errno
// E_PRINTFAILED when the channel was closed but its print command could not be started, failed
// or was not waited for (the program was asked to end).
int fclose(OVFILE* f);
int c_pclose(OVFILE* f);

// ---- Status and control ----

// Streams: stdio's indicators. Other organisations: the driver's end-of-data test and the
// channel's last error. A driver without an end-of-data test throws 1064 to the caller.
int feof(OVFILE* f);
int ferror(OVFILE* f);
void clearerr(OVFILE* f);
// The channel number.
int fileno(OVFILE* f);
// An open stream channel on a terminal.
int isatty(OVFILE* f);
// cmd 19 the data length, 27 the key length, 1 gives 1, anything else -1.
long fcntl(OVFILE* f, int cmd, unsigned long arg);
// As fcntl without checking f (null gives -1): cmd 27 gives 11 on direct organisations, cmd 11
// the channel's status word (organisation, access and mode bits); unknown commands give 0.
int _fcntl(OVFILE* f, int cmd, unsigned long arg);
// Codes of the system (above 999) as "s: message" on standard output; others through the C
// library's perror.
void perror(const char* s);
// When the channel has a last error: shows its message on the terminal and ends the process
// with exit status 1.
void file_err(OVFILE* f);

// ---- Characters (stream channels) ----

int fgetc(OVFILE* f);
// Two characters, the first in the low byte; -1 when either is missing.
int fgetw(OVFILE* f);
// Two fgetw, the first in the low half.
int fgetl(OVFILE* f);
int c_getchar();
// As fgetw, reading channel 0 (f is not used).
int getw(OVFILE* f);
int ungetc(int c, OVFILE* f);
char* fgets(char* buf, unsigned long n, OVFILE* f);
char* fgetsn(void* buf, unsigned long n, OVFILE* f);
int fputc(int c, OVFILE* f);
// The low byte, then the high byte.
int fputw(unsigned short w, OVFILE* f);
// The low half, then the high half; the result of the second.
int fputl(unsigned int v, OVFILE* f);
int putc(char c, OVFILE* f);
// 0 when every character was written, -1 at the first that was not.
int fputs(const char* s, OVFILE* f);

// ---- Blocks and formats ----

// Streams and pipes.
unsigned long fread(void* buf, unsigned long size, unsigned long n, OVFILE* f);
// Streams, through the channel's output driver; the bytes are not converted.
unsigned long fwrite(const void* buf, unsigned long size, unsigned long n, OVFILE* f);
// stdio's formatting on the channel's stream, unconverted; -1 with 1064 on a channel that has no
// stream.
int fprintf(OVFILE* f, const char* format, ...) __attribute__((format(printf, 2, 3)));
int fscanf(OVFILE* f, const char* format, ...) __attribute__((format(scanf, 2, 3)));
// Formatted output to the terminal.
int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One byte to the process's standard output.
int ovTermPutar(int c);

// ---- Positioning and buffering (stream channels) ----

int fseek(OVFILE* f, long off, int whence);
long ftell(OVFILE* f);
void rewind(OVFILE* f);
int fgetpos(OVFILE* f, fpos_t* pos);
int fsetpos(OVFILE* f, fpos_t* pos);
void setbuf(OVFILE* f, char* buf);
int setvbuf(OVFILE* f, char* buf, int mode, unsigned long size);
// Full buffering in buf.
int fbuf(OVFILE* f, char* buf, unsigned long size);
// Flushes a channel open for writing; 0 with EBADF for a null or closed record.
int fflush(OVFILE* f);
// Flushes every channel with a stream and write access; returns how many.
int c_fflushall();
int fgrow(OVFILE* f, int n);

// Kept for the programs that name them; they do nothing and return 0.
int fputsn(const char* s, unsigned long n, OVFILE* f);
int fputsln(const char* s, OVFILE* f);
int putw(unsigned short w, OVFILE* f);
int fdup(OVFILE* f);
int c_fperror();

}  // namespace ovrin
