// The remote keyed (kind 12) and direct (kind 13) drivers of served-files mode: every open,
// read, write, delete, unlock and close of such a channel is one request to storehub, which
// does the work and holds the record locks. Both share the file manager's one connection.
#pragma once

#include "core/storage.h"

namespace ovrin {

class CRFile;

// What the two drivers share: the channel operations over the connection.
class CRStorage : public CStorage {
public:
    explicit CRStorage(CRFile* rfile) : pRFile(rfile) {}

    int Open(OVFILE* f, CFileInfo const& info) override;
    bool Eof(OVFILE* f) override;
    int Error(OVFILE* f) override;
    void Clearerr(OVFILE* f) override;
    int ReadKey(OVFILE* f) override;
    int ReadNext(OVFILE* f) override;
    int ReadPrev(OVFILE* f) override;
    int ReadTop(OVFILE* f) override;
    int ReadEnd(OVFILE* f) override;
    int WriteKey(OVFILE* f) override;
    int Delete(OVFILE* f) override;
    int UnlockKey(OVFILE* f) override;
    int Close(OVFILE* f) override;
    int AllocBuffers(OVFILE* f) override;
    int IncreaseBufferSize(OVFILE* f, int n) override;
    int SetLock(unsigned int seconds) override;

protected:
    CRFile* pRFile;  // not owned: the file manager creates it before the drivers, deletes it after

    virtual int Kind() const = 0;
    int Read(OVFILE* f, int (CRFile::*request)(OVFILE*));
};

class CRIsam : public CRStorage {
public:
    CRIsam(CRFile* rfile, unsigned int channels) : CRStorage(rfile) { (void)channels; }

    int Begin() override;
    int Commit() override;
    int Rollback() override;
    // The data file and the index file, as the local keyed driver keeps them.
    int Access(CBString const& path, int mode) override;
    int ChMod(CBString const& path, unsigned int mode) override;
    int ChOwn(CBString const& path, unsigned int uid) override;
    int Stat(CBString const& path, struct stat* st) override;
    int Utime(CBString const& path, struct utimbuf* times) override;

protected:
    int Kind() const override { return DRV_RISAM; }

private:
    int Transaction(int result);
};

class CRDirect : public CRStorage {
public:
    explicit CRDirect(CRFile* rfile) : CRStorage(rfile) {}

    // The ".dir" file, as the local direct driver acts on it.
    int Access(CBString const& path, int mode) override;
    int ChMod(CBString const& path, unsigned int mode) override;
    int ChOwn(CBString const& path, unsigned int uid) override;
    int Stat(CBString const& path, struct stat* st) override;
    int Utime(CBString const& path, struct utimbuf* times) override;

protected:
    int Kind() const override { return DRV_RDIRECT; }
};

}  // namespace ovrin
