/* libdataclient: the client library through which outside programs reach the remote data
 * server "recordhub" over TCP.
 *
 * Everything of one connection lives in one DataClient, made by DCLNewClient and passed first
 * to every other call. Calls are synchronous; none throws or sets errno as part of its result.
 * A call that fails leaves "E" and two digits with a text in the client (DCLErrorNumber,
 * DCLErrorMessage). Inside an event handler only DCLCancel and the calls that do not talk to the
 * server may be used.
 *
 * Texts returned by the library point into storage of the client or of the library and stay
 * valid until the next call of the same client.
 *
 * Channel and field numbers are 16-bit; a length of -1 means up to the terminating NUL.
 *
 * The growable typed arrays below are plain records with free functions; the library keeps a
 * channel's current record in them and programs may use them too. Each grows in steps of 16
 * elements; reads outside the elements in use give 0 or the empty text. */
#ifndef DATACLIENT_H
#define DATACLIENT_H

#include <stdio.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(__GNUC__)
#define DCL_API __attribute__((visibility("default")))
#else
#define DCL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DataClient DataClient;

/* Growable typed arrays. */
typedef struct CByteArray {
    int capacity;
    int size;
    char* data;
} CByteArray;

typedef struct CWordArray {
    int capacity;
    int size;
    short* data;
} CWordArray;

typedef struct CLongArray {
    int capacity;
    int size;
    int* data;
} CLongArray;

typedef struct CDoubleArray {
    int capacity;
    int size;
    double* data;
} CDoubleArray;

/* Each text is its own allocation of its length plus a NUL; a text may hold NUL bytes inside
 * its counted length. */
typedef struct CStringArray {
    int capacity;
    int size;
    int* lengths;
    char** texts;
} CStringArray;

DCL_API CByteArray* NewByteArray(void);
DCL_API CWordArray* NewWordArray(void);
DCL_API CLongArray* NewLongArray(void);
DCL_API CDoubleArray* NewDoubleArray(void);
DCL_API CStringArray* NewStringArray(void);

/* Free the array with its storage; the result is null, for the caller to store. */
DCL_API CByteArray* DeleteByteArray(CByteArray* a);
DCL_API CWordArray* DeleteWordArray(CWordArray* a);
DCL_API CLongArray* DeleteLongArray(CLongArray* a);
DCL_API CDoubleArray* DeleteDoubleArray(CDoubleArray* a);
DCL_API CStringArray* DeleteStringArray(CStringArray* a);

/* Store at an index, growing; false for a negative index or when memory runs out, and the array
 * stays as it was. Elements skipped over become 0 or empty texts. */
DCL_API bool SetAtGrowB(CByteArray* a, int index, char value);
DCL_API bool SetAtGrowW(CWordArray* a, int index, short value);
DCL_API bool SetAtGrowL(CLongArray* a, int index, int value);
DCL_API bool SetAtGrowD(CDoubleArray* a, int index, double value);
DCL_API bool SetAtGrowS(CStringArray* a, int index, const char* text, long length);

DCL_API char GetAtB(const CByteArray* a, int index);
DCL_API short GetAtW(const CWordArray* a, int index);
DCL_API int GetAtL(const CLongArray* a, int index);
DCL_API double GetAtD(const CDoubleArray* a, int index);
DCL_API const char* GetAtS(const CStringArray* a, int index);
DCL_API int GetLengthS(const CStringArray* a, int index);
DCL_API int GetSizeS(const CStringArray* a);

/* Empty the array and release its storage. */
DCL_API void RemoveAllB(CByteArray* a);
DCL_API void RemoveAllW(CWordArray* a);
DCL_API void RemoveAllL(CLongArray* a);
DCL_API void RemoveAllD(CDoubleArray* a);
DCL_API void RemoveAllS(CStringArray* a);

/* Event handlers. */
typedef void (*DCLEventHandler)(DataClient* client);
typedef void (*DCLTextEventHandler)(DataClient* client, char* text);
typedef void (*DCLSizeEventHandler)(DataClient* client, int bytes);
typedef void (*DCLEndEventHandler)(DataClient* client, bool success);

/* maximum files 0 means 100; null above 999, below 0, or when memory runs out. */
DCL_API DataClient* DCLNewClient(short maximumFiles);
DCL_API void DCLDeleteClient(DataClient* client);

/* Connects to the data server at host (a dotted IPv4 address or a name) and port (below 1: the
 * service "recordhub", else 3300). Returns the host's non-zero connection number, 0 on failure. */
DCL_API int DCLConnect(DataClient* client, const char* host, const char* account, const char* password,
                       short port, const char* extra);
DCL_API bool DCLLogOn(DataClient* client, const char* account, const char* password);
DCL_API bool DCLDisconnect(DataClient* client);
/* The connection's own IPv4 address, dotted; the empty text when there is none. */
DCL_API const char* DCLClientAddress(DataClient* client);
/* Inside an event handler: stops the call in progress. */
DCL_API bool DCLCancel(DataClient* client);

DCL_API bool DCLIsConnected(DataClient* client);
DCL_API short DCLReturnCode(DataClient* client);
DCL_API bool DCLCanceled(DataClient* client);
DCL_API const char* DCLErrorMessage(DataClient* client);
DCL_API int DCLErrorNumber(DataClient* client);

/* Time-out in seconds, kept within 5..60. */
DCL_API void DCLOptionDelay(DataClient* client, short seconds);
/* Extra wait for locked records, kept within 0..255, told to the host. */
DCL_API bool DCLOptionLock(DataClient* client, short seconds);
/* true: ';' separates the fields of text records and ',' is the decimal character; false: ','. */
DCL_API void DCLOptionComma(DataClient* client, bool semicolon);
/* "BCD" or "IEEE", in any case: how reals pass between the program and the library. */
DCL_API bool DCLOptionMath(DataClient* client, const char* name);
/* "ANSI", "ISO", "GEMLO", "OVRIN", "OEM" or "DOS", in any case: the program's character set. */
DCL_API bool DCLOptionCharSet(DataClient* client, const char* name);

DCL_API void DCLOnTimeoutEvent(DataClient* client, DCLEventHandler handler);
DCL_API void DCLOnStdoutEvent(DataClient* client, DCLTextEventHandler handler);
DCL_API void DCLOnStderrEvent(DataClient* client, DCLTextEventHandler handler);
DCL_API void DCLOnYieldEvent(DataClient* client, DCLEventHandler handler);
DCL_API void DCLOnBeginTransferEvent(DataClient* client, DCLSizeEventHandler handler);
DCL_API void DCLOnProgressTransferEvent(DataClient* client, DCLSizeEventHandler handler);
DCL_API void DCLOnEndTransferEvent(DataClient* client, DCLEndEventHandler handler);

/* Remote files. DCLOpen returns the channel the host gives (1 or more), 0 on failure, -1 when
 * memory runs out. Options, separated by ',' and in any case: a character set name (the file's
 * set on the host), QUOTE (QUO) puts text fields of text records in double quotes, VAR_GEMLO
 * (VAR_G), VAR_CET (VAR_CE), VAR_COMMON (VAR_CO) and VAR_BOTH (VAR_B) choose which tagged item
 * kinds the file takes; other words go to the host. Channel 0 is the work record. */
DCL_API short DCLOpen(DataClient* client, const char* fileName, const char* options);
DCL_API bool DCLClose(DataClient* client, short channel);
DCL_API bool DCLCloseAll(DataClient* client);
DCL_API bool DCLIsSequential(DataClient* client, short channel);
/* Exempt one field of a channel from character-set translation, or not. */
DCL_API bool DCLBinary(DataClient* client, short channel, short field, bool flag);

/* The fields of a channel's current record; field 0 is the key. */
DCL_API short DCLGetSize(DataClient* client, short channel);      /* number of the last field; -1: none */
DCL_API char DCLGetType(DataClient* client, short channel, short field);  /* 'I', 'L', 'F', 'S' or 0 */
DCL_API const char* DCLGetStr(DataClient* client, short channel, short field, int* length);
DCL_API const char* DCLGetField(DataClient* client, short channel, short field);
DCL_API short DCLGetInt(DataClient* client, short channel, short field);
DCL_API int DCLGetLong(DataClient* client, short channel, short field);
/* A real in the client's numeric type: an IEEE double, or the 8 bytes of a BCD real. */
DCL_API double DCLGetFloat(DataClient* client, short channel, short field);
DCL_API bool DCLSetStr(DataClient* client, short channel, short field, const char* text, int length);
DCL_API bool DCLSetField(DataClient* client, short channel, short field, const char* text);
DCL_API bool DCLSetInt(DataClient* client, short channel, short field, short value);
DCL_API bool DCLSetLong(DataClient* client, short channel, short field, int value);
DCL_API bool DCLSetFloat(DataClient* client, short channel, short field, double value);
DCL_API bool DCLClearRecord(DataClient* client, short channel);

/* Records. Reads fill the channel's current record from the host's answer and empty it on any
 * failure; writes send it and empty it afterwards. Keys longer than the file's key fail with E54;
 * a key length of -1 means up to the NUL. Sequential calls on keyed files, and keyed calls on
 * files without key, fail with E53. */
DCL_API bool DCLGet(DataClient* client, short channel);
DCL_API bool DCLInput(DataClient* client, short channel);
DCL_API bool DCLLinput(DataClient* client, short channel);
DCL_API bool DCLRead(DataClient* client, short channel);
DCL_API bool DCLInputKey(DataClient* client, short channel, const char* key, int keyLength);
DCL_API bool DCLLinputKey(DataClient* client, short channel, const char* key, int keyLength);
DCL_API bool DCLReadKey(DataClient* client, short channel, const char* key, int keyLength);
DCL_API bool DCLReadPrev(DataClient* client, short channel);
DCL_API bool DCLReadNext(DataClient* client, short channel);
DCL_API bool DCLReadTop(DataClient* client, short channel);
DCL_API bool DCLReadEnd(DataClient* client, short channel);
DCL_API bool DCLPut(DataClient* client, short channel);
DCL_API bool DCLPrint(DataClient* client, short channel);
DCL_API bool DCLPrintLine(DataClient* client, short channel);
DCL_API bool DCLPrintKey(DataClient* client, short channel, const char* key, int keyLength);
DCL_API bool DCLWrite(DataClient* client, short channel);
DCL_API bool DCLWriteKey(DataClient* client, short channel, const char* key, int keyLength);
DCL_API bool DCLDelete(DataClient* client, short channel, const char* key, int keyLength);
DCL_API bool DCLUnlock(DataClient* client, short channel);
/* Whether the last read on the channel met the end of the file. */
DCL_API bool DCLEof(DataClient* client, short channel);
/* The user holding the record the last read on the channel was refused; 0 when none. */
DCL_API short DCLLockedBy(DataClient* client, short channel);

/* Remote commands. DCLSystem runs a command on the host and waits for its end; DCLReturnCode
 * then gives its exit code. It is true once the command reached the host (a command of only
 * spaces: at once, nothing sent); the message tells the host's answer. DCLStart starts a command
 * and passes its standard output and error, piece by piece, to the handlers of DCLOnStdoutEvent
 * and DCLOnStderrEvent, and calls the yield handler while it is idle; DCLCancel in a handler
 * stops the command. The host is asked to report an idle command every period seconds (kept
 * within 5..300). True when the command ended with an exit code. */
DCL_API bool DCLSystem(DataClient* client, const char* command);
DCL_API bool DCLStart(DataClient* client, const char* command, short period);

/* File transfers, with the begin, progress (at most once per whole percent) and end handlers;
 * DCLCancel in a handler stops the transfer. Options, separated by ',': a character set name
 * (the file's set on the host; the bytes are translated), NEWLINE (line ends converted for the
 * host), BINARY (BIN: no translation, the default) and, for uploads, COMPRESS (COM: deflate the
 * blocks when the host allows it; files named .csv, .txt, .doc or .pcl are compressed anyway).
 * Upload options may be in any case; download options in capitals, BINARY in any case. A
 * download replaces the local file only once the whole file has arrived; a failed one leaves
 * the local file as it was. True when the whole file arrived. */
DCL_API bool DCLPutFile(DataClient* client, const char* localFile, const char* remoteFile, const char* options);
DCL_API bool DCLGetFile(DataClient* client, const char* remoteFile, const char* localFile, const char* options);

/* Requests about the host's file system and system values. Names are sent with trailing spaces
 * removed, in the host's character set; an empty name fails with E64. */
DCL_API bool DCLChDir(DataClient* client, const char* name);
DCL_API bool DCLMkDir(DataClient* client, const char* name);
DCL_API bool DCLRmDir(DataClient* client, const char* name);
DCL_API bool DCLClear(DataClient* client, const char* name);
DCL_API bool DCLErase(DataClient* client, const char* name);
DCL_API bool DCLExist(DataClient* client, const char* name);
DCL_API bool DCLSetFtime(DataClient* client, const char* name, long time);
/* kind: DIRECT, KEYED, INDEXED or LIBRARY, or any beginning of one, in any case. */
DCL_API bool DCLCreate(DataClient* client, const char* name, const char* kind, int first, int second, int third);
DCL_API bool DCLRename(DataClient* client, const char* oldName, const char* newName);
DCL_API bool DCLAttach(DataClient* client, const char* first, const char* second, const char* third);
/* -1 on any failure. */
DCL_API long DCLGetFtime(DataClient* client, const char* name);
/* The host's answer, in its character set; the empty text on failure. Valid until the next request. */
DCL_API const char* DCLSysEnv(DataClient* client, short number, const char* text);
/* -1 on any failure. */
DCL_API int DCLFcntl(DataClient* client, short channel, short command, int argument);
/* form: the date part by the first letter (S yyyymmdd, D day number, C by the host's separator),
 * then with a second letter T hh:mm:ss, else the seconds since midnight. The empty text on
 * failure; a static text, valid until the next call in the process. */
DCL_API const char* DCLDateTime(DataClient* client, const char* form);
/* The answer's record is read on channel 0. */
DCL_API bool DCLUserDef(DataClient* client, const char* text);
DCL_API const char* DCLListTree(DataClient* client, const char* path);

/* The 8-byte BCD real of the older system and IEEE doubles, converted in place. */
DCL_API void ieee2bcd(void* value);
DCL_API void bcd2ieee(void* value);
/* Size in bytes of an open file; -1 when it cannot be read. */
DCL_API long filelength(FILE* stream);

#ifdef __cplusplus
}
#endif

#endif
