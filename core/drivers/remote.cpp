#include "core/drivers/remote.h"

#include <cerrno>
#include <cstdlib>

#include "core/drivers/rfile.h"
#include "core/filemngr.h"
#include "core/keyed.h"

namespace ovrin {

namespace {
// The file of a direct file, where the local direct driver keeps it.
constexpr char kDirExt[] = ".dir";
}  // namespace

int CRStorage::Open(OVFILE* f, CFileInfo const& info) {
    if (!info.bExists) {
        errno = ENOENT;
        f->iLastError = 2;
        throw 2;
    }
    f->iDriver = Kind();  // the kind word of the request follows the channel's driver
    int r = pRFile->Open(f, info);
    if (r == 1023) {
        // The caller waits for the holder or reports the refusal, from the channel's last error
        // as for a local file.
        errno = 1023;
        f->iLastError = 1023;
        f->iDriver = 0;
        return false;
    }
    if (r != 0) {
        errno = r;
        f->iDriver = 0;
        throw r;
    }
    f->bOpen = true;
    f->iDevice = DEV_DISK;
    f->iOrg = info.iOrg;
    f->iKeyLen = info.iKeyLen;
    f->iDataLen = info.iDataLen;
    f->iRecLen = info.iRecLen;
    f->iIsfd = 0;
    f->sName = info.sName;
    f->sLinuxName = info.sLinuxName;
    AllocBuffers(f);
    return true;
}

bool CRStorage::Eof(OVFILE* f) { return f->iStatus != 0; }
int CRStorage::Error(OVFILE* f) { return f->iLastError; }
void CRStorage::Clearerr(OVFILE* f) { f->iLastError = 0; }

int CRStorage::Read(OVFILE* f, int (CRFile::*request)(OVFILE*)) {
    f->iReadPos = 0;
    f->iBytesRead = f->iDataLen;
    int r = (pRFile->*request)(f);
    if (r == 0) return true;
    f->iBytesRead = 0;
    if (r == 1024) {
        // Told apart from a record that is not there, as the local drivers tell it; a walk of a
        // numbered file names the held record in the answer, a read by number asked for it.
        ++g_lockStops;
        if (f->iOrg == ORG_DIRECT || f->iOrg == ORG_RANDOM) g_lockStopRecord = f->iRecNum;
        return false;  // the caller waits and tries again
    }
    f->iLastError = r;
    throw r;
}

int CRStorage::ReadKey(OVFILE* f) { return Read(f, &CRFile::ReadKey); }
int CRStorage::ReadNext(OVFILE* f) { return Read(f, &CRFile::ReadNext); }
int CRStorage::ReadPrev(OVFILE* f) { return Read(f, &CRFile::ReadPrev); }
int CRStorage::ReadTop(OVFILE* f) { return Read(f, &CRFile::ReadTop); }
int CRStorage::ReadEnd(OVFILE* f) { return Read(f, &CRFile::ReadEnd); }

int CRStorage::WriteKey(OVFILE* f) {
    if (int r = pRFile->WriteKey(f)) {
        f->iLastError = r;
        throw r;
    }
    f->iReadPos = 0;
    return true;
}

int CRStorage::Delete(OVFILE* f) {
    if (int r = pRFile->Delete(f)) {
        f->iLastError = r;
        throw r;
    }
    return true;
}

int CRStorage::UnlockKey(OVFILE* f) {
    if (!(f->iAccess & ACC_WRITE)) return true;
    int r = pRFile->Unlock(f);
    errno = r;
    return r == 0;
}

int CRStorage::Close(OVFILE* f) {
    if (f->bOpen) pRFile->Close(f);
    return true;
}

int CRStorage::AllocBuffers(OVFILE* f) {
    if (f->iRecLen <= 0) throw EINVAL;
    auto* buf = static_cast<unsigned char*>(std::calloc(size_t(f->iRecLen) + 1, 1));
    if (!buf) throw 12;
    std::free(f->pBuffer);
    f->pBuffer = buf;
    // A keyed record comes as key, one byte, data: one copy fills both buffers.
    f->pData = f->iDriver == DRV_RISAM && f->iKeyLen + 1 <= f->iRecLen ? buf + f->iKeyLen + 1 : buf;
    return 1;
}

int CRStorage::IncreaseBufferSize(OVFILE*, int) { return 1; }

int CRStorage::SetLock(unsigned int seconds) {
    int r = pRFile->SetLock(seconds);
    errno = r;
    return r == 0;
}

int CRIsam::Transaction(int result) {
    errno = result;
    if (result) throw result;
    return true;
}

int CRIsam::Begin() { return Transaction(pRFile->Begin()); }
int CRIsam::Commit() { return Transaction(pRFile->Commit()); }
int CRIsam::Rollback() {
    if (pRFile->iSocket < 0) return false;
    return Transaction(pRFile->Rollback());
}

namespace {
CBString dataName(CBString const& p) { return p + (FileMngr ? FileMngr->sDataExt : CBString(".dat")); }
CBString indexName(CBString const& p) { return p + (FileMngr ? FileMngr->sIndexExt : CBString(".idx")); }
}  // namespace

int CRIsam::Access(CBString const& path, int mode) {
    if (int r = CStorage::Access(dataName(path), mode)) return r;
    return CStorage::Access(indexName(path), mode);
}
int CRIsam::ChMod(CBString const& path, unsigned int mode) {
    if (int r = CStorage::ChMod(dataName(path), mode)) return r;
    return CStorage::ChMod(indexName(path), mode);
}
int CRIsam::ChOwn(CBString const& path, unsigned int uid) {
    if (int r = CStorage::ChOwn(dataName(path), uid)) return r;
    return CStorage::ChOwn(indexName(path), uid);
}
int CRIsam::Stat(CBString const& path, struct stat* st) {
    if (int r = CStorage::Stat(dataName(path), st)) return r;
    return CStorage::Stat(indexName(path), st);
}
int CRIsam::Utime(CBString const& path, struct utimbuf* times) {
    if (int r = CStorage::Utime(dataName(path), times)) return r;
    return CStorage::Utime(indexName(path), times);
}

int CRDirect::Access(CBString const& path, int mode) { return CStorage::Access(path + kDirExt, mode); }
int CRDirect::ChMod(CBString const& path, unsigned int mode) { return CStorage::ChMod(path + kDirExt, mode); }
int CRDirect::ChOwn(CBString const& path, unsigned int uid) { return CStorage::ChOwn(path + kDirExt, uid); }
int CRDirect::Stat(CBString const& path, struct stat* st) { return CStorage::Stat(path + kDirExt, st); }
int CRDirect::Utime(CBString const& path, struct utimbuf* times) {
    return CStorage::Utime(path + kDirExt, times);
}

}  // namespace ovrin
