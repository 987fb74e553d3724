// Described ISAM files: a pair of ISAM data and index files plus a text description (".dsc")
// that names the fields of the fixed-length record. CCIsam is also the base of the keyed-file
// and random-file drivers: it owns the table of open ISAM descriptors, the probe that tells a
// described file from a keyed or random one, the sequential reads with their read status, index
// maintenance, the transaction log and the mapping of the library's error numbers.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/bcd.h"
#include "core/storage.h"
#include "platform/isam/isam.h"

namespace ovrin {

// One field of a described record.
struct CRecPart {
    uint32_t iType;      // field type code, below
    uint32_t iPosition;  // offset in the record, from 0
    uint32_t iSize;      // length in bytes
    CBString sName;      // lower case

    CRecPart(CBString const& name, uint32_t type, uint32_t position, uint32_t size)
        : iType(type), iPosition(position), iSize(size), sName(name) {}
};

// Field type codes of the description file.
enum t_FieldType : uint32_t {
    FT_CHAR = 0,
    FT_INT16 = 1,
    FT_INT32 = 2,
    FT_DOUBLE = 3,
    FT_FLOAT = 4,
    FT_MINT16 = 5,
    FT_MINT32 = 6,
    FT_STRING = 7,
    FT_DECIMAL = 8,
};

// The state kept per open ISAM descriptor. The keyed drivers use the saved buffers, the record
// numbers, the file identity and the two lock lists; the described driver only the dictionary,
// the indexes and the fields.
struct CCIsamFile {
    int32_t iChannel = -1;             // channel that opened the descriptor; -1 when free
    struct dictinfo Dict {};            // the library's dictionary record (isindexinfo 0)
    std::vector<struct keydesc> vIndexes;  // element i describes index i + 1
    std::vector<char> vSavedRecord;     // record-length buffer for reads that must not disturb
    std::vector<char> vSavedKey;        // key of the last record read through a writable channel
    uint32_t iRecNum = 0;               // record number of the last record read; 0 when none
    uint32_t iRandomKey = 0;            // record-number key of the current record (random files)
    uint64_t iDev = 0;                  // identity of the data file
    uint64_t iIno = 0;
    std::vector<CLock> vLocks;          // record locks, in order of addition
    std::vector<int>* pShared = nullptr;  // descriptors of the process's writable channels on the file
    std::vector<CRecPart> vFields;      // from the description file
    uint8_t bSaved = 0;                 // vSavedKey holds the key of the last record read
    std::vector<char> vRun;             // the records of the last run of steps, one after another
    int iRun = 0;                       // how many of them the channel still stands past
    std::vector<char> vPlaced;          // the record a search left the channel before (bPlaced)
    uint8_t bPlaced = 0;                // the next step forward reads vPlaced's record by its number

    // Back to the free state: every field empty, channel -1. The sharing list is not freed here;
    // its owners leave it first.
    void Reset();
};

class CCIsam : public CStorage {
public:
    CCIsam();
    explicit CCIsam(unsigned int channels);
    ~CCIsam() override;
    CCIsam(CCIsam const&) = delete;
    CCIsam& operator=(CCIsam const&) = delete;

    using CStorage::Create;

    int Info(CFileInfo& info, CBString const& path) override;
    // The organisation a file without a description is taken as from its dictionary and first
    // key: ORG_KEYED or ORG_RANDOM with *keylen set, else ORG_NONE.
    static int KeyedShape(struct dictinfo const& d, struct keydesc const& k, int* keylen);
    // The dictionary and first index of an open channel as its opening read them; false for a
    // channel of no index or none this driver opened.
    bool OpenedShape(OVFILE const* f, struct dictinfo& d, struct keydesc& k) const;
    int Copy(CBString const& src, CBString const& dst, CBString const& firstKey, CBString const& lastKey) override;
    int Rename(CBString const& from, CBString const& to) override;
    int Truncate(CBString const& name) override;
    int Erase(CBString const& name) override;
    int Open(OVFILE* f, CFileInfo const& info) override;
    bool Eof(OVFILE* f) override;
    int Error(OVFILE* f) override;
    void Clearerr(OVFILE* f) override;
    int ReadNext(OVFILE* f) override;
    int ReadPrev(OVFILE* f) override;
    int ReadTop(OVFILE* f) override;
    int ReadEnd(OVFILE* f) override;
    int Delete(OVFILE* f) override;
    int UnlockKey(OVFILE* f) override;
    int Close(OVFILE* f) override;
    int AllocBuffers(OVFILE* f) override;
    int IncreaseBufferSize(OVFILE* f, int n) override;
    CBString GetData(int ch) override;
    int SetData(int ch, void const* data, int size) override;
    int Begin() override;
    int Commit() override;
    int Rollback() override;
    // These take the Linux path without extension.
    int Access(CBString const& path, int mode) override;
    int ChMod(CBString const& path, unsigned int mode) override;
    int ChOwn(CBString const& path, unsigned int uid) override;
    int Stat(CBString const& path, struct stat* st) override;
    int Utime(CBString const& path, struct utimbuf* times) override;

    // Writes the description file and builds the data and index files of a new described file.
    // fields: "name type [size], ..."; index: "[unique] field [desc], ..." (may be empty).
    // 0 or the mapped library error; errors of the description file, 1035 and 1037 are thrown.
    virtual int Create(CBString const& name, CBString const& fields, CBString const& index);
    virtual int Insert(OVFILE* f);
    virtual int Update(OVFILE* f);
    // Opens the transaction log when b_isamlog is set.
    virtual void Init(unsigned int channels);
    virtual int IndexAdd(OVFILE* f, CBString const& definition);
    virtual int IndexDel(OVFILE* f, int n);
    virtual int IndexUse(OVFILE* f, int n);
    virtual int FindKey(OVFILE* f, int keyLen);

    // Part p (from 0) of index n (from 1): start offset, length and key type. 1036 for an index
    // outside 1..number of indexes, 1037 for a part not below its part count (both thrown).
    int GetKeyPart(OVFILE* f, int n, unsigned part, short& start, short& length, short& type);
    // The fields of the channel's description.
    std::vector<CRecPart>* RecordDesc(OVFILE* f);

    // Field codecs; each takes the field's address inside the channel's record buffer.
    int Ldint(char* field);
    int Ldlong(char* field);
    decimal64 LddecimalDFP(char* field, int size);
    double LddecimalIEEE(char* field, int size);
    void Stchar(CBString const& value, char* field, int size);
    void Ststring(CBString const& value, char* field, int size);
    void Stint(short value, char* field);
    void Stlong(int value, char* field);
    void StdecimalDFP(decimal64 value, char* field, int size);
    void StdecimalIEEE(double value, char* field, int size);

    // Set once the library reported a fatal error or faulted while a file was opened; the
    // library is not called again at destruction.
    static bool m_bFatal;

protected:
    // Read outcome handlers and the read frame.
    virtual int _ReadError(OVFILE* f);
    virtual int _ReadIsam(OVFILE* f, int mode, int lock);
    virtual int _ReadLocked(OVFILE* f);
    // Whether a step whose placed record has gone reads on from its key (else it fails).
    virtual bool _ReadsOnAfterGone() const { return false; }
    // A search that found no equal key left the channel before the next record, which is in the
    // buffer: kept, for the step that reads it by its number.
    void _Place(OVFILE* f, CCIsamFile& rec);
    // After the step that read the placed record by its number (placed: the channel was placed):
    // true, with the placed record back in the buffer, when another process gave that record
    // another key meanwhile, or its place to another record. The step then reads on from the
    // placed key: the record by its number may stand anywhere in the file now, before the key
    // searched for as well.
    bool _PlacedMoved(OVFILE* f, CCIsamFile& rec, bool placed);
    virtual int _ReadNotFound(OVFILE* f);
    virtual int _ReadOk(OVFILE* f);
    virtual int _ReadTopEnd(OVFILE* f, int last);
    virtual int _CheckFiles(CFileInfo& info, CBString const& path, struct stat& indexStat);
    virtual int _Iserrno2OvErrno(int e);
    virtual int _ReadPrepare(OVFILE* f);
    virtual int _LoadIndexesList(OVFILE* f);
    // _LoadIndexesList for a caller that has just read the dictionary into the record itself.
    int _LoadIndexes(OVFILE* f, bool dictRead);

    // isopen with a SIGSEGV guard: the descriptor, or -1 with iserrno set. A fault inside the
    // library sets m_bFatal and throws 1034.
    int _GuardedIsopen(char const* path, int mode);
    int _OpenMode(OVFILE* f, CFileInfo const& info);
    // The descriptor's record, after checking that the channel has one (9 thrown otherwise).
    CCIsamFile& _Rec(OVFILE* f);
    // Stores the code as the channel's last error and throws it.
    [[noreturn]] static void _Fail(OVFILE* f, int code);
    // The library's current error, mapped, as the channel's last error; thrown.
    [[noreturn]] void _FailIsam(OVFILE* f);

    // The description file: reading (0, or 1061 for a rejected line), writing from a field
    // list (throws 1035, or the errno of a failed write), and an index definition
    // against a field list (throws 1035 or 1037).
    static int _ReadDescription(FILE* fp, int dataLen, std::vector<CRecPart>& fields);
    static void _WriteDescription(FILE* fp, CBString const& definition, std::vector<CRecPart>& fields);
    static struct keydesc _IndexKey(CBString const& definition, std::vector<CRecPart> const& fields);

    // Extensions of the data and index files (the file manager's when it exists).
    static CBString _DataExt();
    static CBString _IndexExt();

    std::vector<CCIsamFile> m_vFiles;  // indexed by ISAM descriptor
    // One past the highest descriptor a channel has ever had: the library hands out the lowest
    // free descriptor, so a search for the open ones ends here rather than at the table's end.
    size_t m_iFdEnd = 0;
    uint8_t m_bLogging = 0;            // the transaction log is open
    uint8_t m_bTransaction = 0;        // Begin succeeded, no Commit or Rollback since
};

}  // namespace ovrin
