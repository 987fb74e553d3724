// Keyed files (one unique character key at the start of each record) and random files (records
// addressed by a 32-bit record number held in the key), both plain ISAM files without a
// description. A record is the key, one byte that belongs to neither part, then the data.
//
// Record locks of these files are locks of the process, not of the channel: channels of one
// process on one file read, rewrite and delete records locked by one another through the
// channel that holds the lock, and a lock passes to another channel of the process that read
// the record when its holder gives it up.
#pragma once

#include <cstdint>
#include <vector>

#include "core/drivers/cisam.h"

namespace ovrin {

class CTIsam : public CCIsam {
public:
    CTIsam();
    explicit CTIsam(unsigned int channels);
    ~CTIsam() override;
    CTIsam(CTIsam const&) = delete;
    CTIsam& operator=(CTIsam const&) = delete;

    using CCIsam::Create;

    // Builds an empty file whose records hold keyLen + 1 + recLen bytes.
    int Create(CBString const& name, int org, int recLen, int keyLen) override;
    int Copy(CBString const& src, CBString const& dst, CBString const& firstKey, CBString const& lastKey) override;
    int Rename(CBString const& from, CBString const& to) override;
    int Truncate(CBString const& name) override;
    int Erase(CBString const& name) override;
    // 1; 0 with last error 1023 when another holder has the file to itself.
    int Open(OVFILE* f, CFileInfo const& info) override;
    // Exact read of the key in the buffer; a miss positions the channel (see the read status).
    // 1 done, 0 the record is locked by another holder.
    int ReadKey(OVFILE* f) override;
    // Replaces the record of the buffer's key or adds it; 1, or 0 when the record is locked
    // (last error 1024 when the holder is another session).
    int WriteKey(OVFILE* f) override;
    // Adds the buffer's record only when no record holds its key, the look and the write one
    // step of the library for every other writer; 1, or throws 1058 when the key is taken.
    int Insert(OVFILE* f);
    // Deletes the record of the buffer's key (the current one after a read of it); 1, or 0
    // with last error 1024 when the record is locked.
    int Delete(OVFILE* f) override;
    int UnlockKey(OVFILE* f) override;
    int Close(OVFILE* f) override;
    int AllocBuffers(OVFILE* f) override;
    // ReadNext (next) or ReadPrev of a channel that takes no record locks, without the calls
    // through the table of operations: a scan runs it once a record. Same answer and channel
    // state as those.
    int ReadStep(OVFILE* f, bool next);
    // Several ReadSteps in one call, for a reader that takes them one by one and tells how many
    // it did not take: the records, iRecLen bytes each, at *records, the channel as the last
    // step leaves it. The count, or 0 when the next step must be a ReadStep (a channel that may
    // write or stands at an end, the end of a leaf, a change in the file).
    int ReadRun(OVFILE* f, bool next, char const** records);
    // The channel back on the record back places before the last of the run, as the steps up to
    // it would have left it; false, with nothing changed, when the channel has moved since.
    bool RunBack(OVFILE* f, int back);

protected:
    int _ReadIsam(OVFILE* f, int mode, int lock) override;
    int _ReadLocked(OVFILE* f) override;
    bool _ReadsOnAfterGone() const override { return true; }
    int _ReadOk(OVFILE* f) override;
    int _ReadPrepare(OVFILE* f) override;

    // The lock bookkeeping between the channels of the process; rec is a descriptor's record.
    virtual CLock* _LockFind(CCIsamFile& rec, uint64_t n);
    virtual int _AccessLock(CCIsamFile& rec);
    virtual bool _IsBegin(OVFILE* f);
    virtual bool _IsEnd(OVFILE* f);
    virtual bool _IsSameFile(CCIsamFile& rec, int d);
    virtual bool _IsSameFileWithLocks(CCIsamFile& rec, int d);
    virtual bool _IsSameRecord(CCIsamFile& rec);
    virtual bool _IsSelfLock();
    virtual void _RemoveLockOnWrite(CCIsamFile& rec, uint64_t n);
    virtual bool _RestoreCursor(CCIsamFile& rec);
    virtual int _UpdateRecordThroughLockingFile(CCIsamFile& rec, uint64_t n);
    virtual int _Create(struct keydesc& key, CBString const& name, int org, int recLen, int keyLen);
    virtual int _Isreadrec(int fd, uint64_t n, char* buffer, int mode);
    virtual int _AccessUnlock(CCIsamFile& rec);
    virtual int _DeleteThroughLockingFile(CCIsamFile& rec, uint64_t n);
    virtual int _LockAdd(CCIsamFile& rec, uint64_t n, bool held);
    virtual void _LockTransfer(CCIsamFile& rec, CLock& entry);
    virtual void _LockTransfer(CCIsamFile& rec, uint64_t n);
    virtual void _RemoveLockOfAllFiles(CCIsamFile& rec, uint64_t n);
    virtual void _RemoveLockOnDeleted(CCIsamFile& rec, CLock& entry);
    virtual void _RemoveLockOnDeleted(CCIsamFile& rec, uint64_t n);
    virtual void _SeekAfterRecord(CCIsamFile& rec);
    virtual bool _RecNotFound();

    // Not in the table of operations: helpers of the ones above.
    int _Fd(CCIsamFile const& rec) const;
    OVFILE* _Channel(CCIsamFile const& rec) const;
    void _Release(CCIsamFile& rec);
    void _SaveKey(OVFILE* f, CCIsamFile& rec);
    void _JoinSharing(int fd);
    void _LeaveSharing(int fd);
    int _WriteThroughHolder(OVFILE* f, CCIsamFile& rec);
    int _DeleteThroughHolder(OVFILE* f, CCIsamFile& rec, bool current);
};

class CRandom : public CTIsam {
public:
    CRandom();
    explicit CRandom(unsigned int channels);

    using CTIsam::Create;

    // The index covers the record number in bytes 0-3 whatever keyLen is.
    int Create(CBString const& name, int org, int recLen, int keyLen) override;
    // These address the record by iRecNum of the channel.
    int ReadKey(OVFILE* f) override;
    int WriteKey(OVFILE* f) override;
    int Insert(OVFILE* f);
    int Delete(OVFILE* f) override;

protected:
    int _ReadOk(OVFILE* f) override;
    bool _IsBegin(OVFILE* f) override;
    bool _IsEnd(OVFILE* f) override;
    bool _IsSameRecord(CCIsamFile& rec) override;
};

}  // namespace ovrin
