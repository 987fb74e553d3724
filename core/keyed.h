// Record calls of the channel API: whole records by key on keyed, indexed and SQL keyed
// channels, by record number on direct, random and SQL direct channels, and the byte-range and
// record lock calls. A record locked by another holder is tried again every 500 ms up to the
// file manager's lock time-out (for ever when it is 0), then the call fails with 1024.
//
// Failures follow the channel API: a 0 result (see each call) with the code in errno and in the
// channel's iLastError; a null or closed channel gives EBADF, one of the wrong organisation
// 1064, one without the needed access 1014. A read that finds no record returns 0 and stores no
// code, leaving the caller's buffers alone.
#pragma once

#include "core/ovfile.h"

namespace ovrin {

// The lock waits of the record calls in this process so far: a caller tells a call that waited
// for a lock from one that came back at once without reading the clock around every call.
extern unsigned long g_lockWaits;
// The record calls of this process so far that another holder's record lock stopped, whatever
// the holder (one without a session slot too), and the record number the last of them met on a
// direct file (the sequential reads lose it from the channel, which they leave at the end): a
// caller tells a record that is held from one that is not there.
extern unsigned long g_lockStops;
extern int g_lockStopRecord;
// Asked between the pauses of a wait for a file's access lock: true once the program has been
// asked to stop (the query engine only notes its SIGTERM, and ends its statement at the next
// record), which ends the wait. Null: nothing asks.
extern bool (*g_stopLockWaits)();

// Keyed group. readk takes exactly iKeyLen bytes of key; writek and deletek take key up to its
// NUL, padded with zero bytes or cut to iKeyLen. buf holds iDataLen bytes; the reads that hand
// the key back need iKeyLen bytes at key. Results: iDataLen, or 0.
int readk(OVFILE* f, const char* key, void* buf);
int readn(OVFILE* f, char* key, void* buf);
int readp(OVFILE* f, char* key, void* buf);
// For a reader that steps through a file without locking: several readn (next) or readp steps
// in one call. The records, each iRecLen bytes laid out as the channel buffer (key at 0, data at
// pData's offset), at *records; the channel as the last step leaves it. The count, or 0 when
// the next step must be a readn or readp, which then gives the answer and any error. Once the
// reader stops short of the last record, readrunback(back) puts the channel back on the record
// back places before the last, as the steps up to it would have left it; false when it cannot.
int readrun(OVFILE* f, bool next, char const** records);
bool readrunback(OVFILE* f, int back);
int readt(OVFILE* f, char* key, void* buf);
int reade(OVFILE* f, char* key, void* buf);
int writek(OVFILE* f, const char* key, void* buf);
// writek that only adds: the record is written when no record holds the key, and the look and
// the write are one step for every other writer of the file. iDataLen; 0 with 1058 when a
// record holds the key. Keyed files; other drivers give 1064.
int insertk(OVFILE* f, const char* key, void* buf);
int deletek(OVFILE* f, const char* key);

// Direct group, by record number. The reads return the bytes read; the sequential ones store the
// number of the record read in *recno. Writes and deletes return iDataLen.
int lreadk(OVFILE* f, int* recno, void* buf);
int lreadn(OVFILE* f, int* recno, void* buf);
int lreadp(OVFILE* f, int* recno, void* buf);
int lreadt(OVFILE* f, int* recno, void* buf);
int lreade(OVFILE* f, int* recno, void* buf);
// lreadn (next) or lreadp, the same answers, codes and channel state, for a caller that steps
// through a whole file: the plain direct driver is asked in one call.
int lreadstep(OVFILE* f, int* recno, void* buf, bool next);
int lwritek(OVFILE* f, int* recno, void* buf);
// lwritek that only adds, as insertk: 0 with 1058 when the record is not empty. Direct and
// random files; other drivers give 1064.
int linsertk(OVFILE* f, int* recno, void* buf);
int ldeletek(OVFILE* f, int* recno);

// Byte ranges of stream channels from the current position to `to`: 35 when another process
// holds part of the range, else 0 (also left in iLastError and errno).
int reclock(OVFILE* f, unsigned long to);
int recunlock(OVFILE* f, unsigned long to);
// mode 0 test (and leave unlocked), 1 lock (35 when held elsewhere), 2 unlock the range,
// 3 unlock the whole stream; other modes do nothing.
int filelock(OVFILE* f, int mode, unsigned long from, unsigned long to);
// Keyed and direct channels: every record lock of the channel; others: the whole stream.
// -1 with errno EBADF for a null or closed channel.
int unlock(OVFILE* f);
// lockf on the stream of channel ch: 0, or -1 with the errno in iLastError.
int c_lockf(int ch, int cmd, long len);

}  // namespace ovrin
