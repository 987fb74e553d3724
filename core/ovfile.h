// Channel records, probe results and the codes they carry.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/bstring/cbstring.h"

namespace ovrin {

enum t_FileOrg : int32_t {
    ORG_NONE = 0,
    ORG_PROGRAM = 1,
    ORG_KEYED = 2,
    ORG_INDEXED = 4,
    ORG_DIRECT = 8,
    ORG_STREAM = 16,
    ORG_FOLDER = 64,
    ORG_LIBRARY = 128,
    ORG_PIPE = 256,
    ORG_RANDOM = 512,
    ORG_ISAM = 1024,
    ORG_SQLKEYED = 2048,
    ORG_SQLDIRECT = 4096,
};

enum t_FileAccess : int32_t {
    ACC_NONE = 0,
    ACC_READ = 1,
    ACC_WRITE = 2,
    ACC_READWRITE = 3,
    ACC_APPEND = 6,
    ACC_APPENDREAD = 7,
};

enum t_DevType : int32_t {
    DEV_NONE = 0,
    DEV_CONSOLE = 1,
    DEV_DISK = 2,
    DEV_PRINTER = 3,
    DEV_SERIAL = 4,
    DEV_TAPE = 5,
};

// Index into the file manager's driver table.
enum t_DriverKind : int32_t {
    DRV_STORAGE = 0,
    DRV_STREAM = 1,
    DRV_CONSOLE = 2,
    DRV_PRINTER = 3,
    DRV_DIRECT = 4,
    DRV_TISAM = 5,
    DRV_CISAM = 6,
    DRV_RANDOM = 7,
    DRV_FOLDER = 8,
    DRV_LIBRARY = 9,
    DRV_COM = 10,
    DRV_PIPE = 11,
    DRV_RISAM = 12,
    DRV_RDIRECT = 13,
    DRV_SQL = 14,
    DRV_COUNT = 15,
};

// Mode flags of a channel (OVFILE::iFlags).
enum : uint32_t {
    FL_SQLBINARY = 0x2,
    FL_EXCLUSIVE = 0x4,
    FL_KEEPLOCKS = 0x8,
    FL_QUOTE = 0x10,
    FL_ASA = 0x20,
    FL_NL_LF = 0x40,
    FL_NL_CR = 0x80,
    FL_NL_CRLF = 0xC0,
    FL_NL_MASK = 0xC0,
    FL_OUTCS_MASK = 0x3F00,
    FL_SQLTYPED = 0x8000,
    FL_LREAD = 0x10000,
    FL_LWRITE = 0x20000,
    // Reads of a writable keyed or direct channel wait for a record another holder has locked,
    // as locking reads do, but take no lock themselves: a writer's scan whose rows are locked
    // again when they are written.
    FL_TESTLOCKS = 0x40000,
    FL_INCS_MASK = 0x3F000000,
};

// The plain part of a channel. Its bytes travel through shared memory to the next program of a
// LINK, so the layout is fixed: little-endian, 136 bytes, offsets checked below.
struct _OVFILE {
    bool bOpen;
    uint8_t pad1[3];
    int32_t iOrg;
    int32_t iAccess;
    uint32_t iFlags;
    int32_t iDevice;
    int32_t iInDevice;
    int32_t iDriver;
    int32_t iOutDriver;
    FILE* pFile;
    int32_t iIsfd;
    uint8_t pad2[4];
    void* pDir;
    unsigned char* pBuffer;
    unsigned char* pData;
    bool bEor;
    uint8_t pad3;
    uint16_t iStatus;
    int32_t iLastError;
    int32_t iItems;
    int32_t iRecNum;
    int32_t iRecLen;
    int32_t iCurKeyLen;
    int32_t iKeyLen;
    int32_t iBytesRead;
    int32_t iDataLen;
    int32_t iReadPos;
    int32_t iWritePos;
    int32_t iClass;
    int32_t iLineLen;
    int32_t iPageLen;
    int32_t iReport;
    int32_t iIndex;

    _OVFILE();
};

static_assert(sizeof(_OVFILE) == 136);
static_assert(offsetof(_OVFILE, iOrg) == 4);
static_assert(offsetof(_OVFILE, iOutDriver) == 28);
static_assert(offsetof(_OVFILE, pFile) == 32);
static_assert(offsetof(_OVFILE, iIsfd) == 40);
static_assert(offsetof(_OVFILE, pDir) == 48);
static_assert(offsetof(_OVFILE, pData) == 64);
static_assert(offsetof(_OVFILE, bEor) == 72);
static_assert(offsetof(_OVFILE, iStatus) == 74);
static_assert(offsetof(_OVFILE, iLastError) == 76);
static_assert(offsetof(_OVFILE, iRecLen) == 88);
static_assert(offsetof(_OVFILE, iWritePos) == 112);
static_assert(offsetof(_OVFILE, iIndex) == 132);

struct OVFILE : _OVFILE {
    CBString sName;       // the name in the system's form, as opened
    CBString sLinuxName;  // its Linux path

    OVFILE() = default;
    OVFILE& operator=(_OVFILE const& plain);
    bool IsDirect() const { return iOrg == ORG_DIRECT || iOrg == ORG_RANDOM || iOrg == ORG_SQLDIRECT; }
    bool IsIndexed() const { return iOrg == ORG_KEYED || iOrg == ORG_INDEXED || iOrg == ORG_SQLKEYED; }
    uint32_t ClearQuoteMode();
    void SetCharSet(int out, int in);
    // Back to the fresh state of a closed channel (all zero, names empty).
    void Reset();
};

struct CLock {
    uint64_t iRecord = 0;  // record number, or the file position for streams
    bool bHeld = false;    // held for this channel itself, not only recorded for a sibling
    CLock() = default;
    CLock(unsigned long record, bool held) : iRecord(record), bHeld(held) {}
};

struct CFileInfo {
    bool bExists = false;
    bool bSymlink = false;
    int32_t iOrg = 0;
    int32_t iKeyLen = 0;
    int32_t iDataLen = 0;
    int32_t iRecLen = 0;
    int32_t iRecords = 0;
    int64_t iSize = 0;
    CBString sName;
    CBString sLinuxName;
    CBString sRealName;
    CBString sRealLinuxName;
    CBString sSchema;
    CBString sTable;
    CBString sKeyColumn;
    CBString sFormat;
    int32_t iDriver = 0;
    int32_t iSql = 0;
    int32_t iFlags = 0;
    struct stat stStat {};
    int32_t iDevice = 0;
    CBString sDest;
    CBString sFilter;
    CBString sTray;
    CBString sSides;
    int32_t iPrinter = 0;
    int32_t iLineLen = 0;
    int32_t iPageLen = 0;
    int32_t iClass = 0;
    char cQueue = 0;
    int16_t iCopies = 0;
    bool bHold = false;
    int32_t iSpeed = 13;
    int16_t iDataBits = 7;
    int16_t iParity = 0;
    int16_t iHandshake = 0;
    uint8_t bOutXon = 0;
    int32_t iOwner = 0;

    bool IsLisam() const {
        return iKeyLen > 250 || uint32_t(iKeyLen) + uint32_t(iDataLen) + 1u > 32767u;
    }
    bool IsLdirect() const { return uint32_t(iKeyLen) + uint32_t(iDataLen) + 1u > 32767u; }
};

}  // namespace ovrin
