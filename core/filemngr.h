// The file manager: one per process, owner of the storage drivers, the channel table and the
// process-wide file settings.
#pragma once

#include <vector>

#include "core/ovfile.h"
#include "core/storage.h"
#include "platform/bstring/cbstring.h"

namespace ovrin {

class CStream;
class CConsole;
class CPrinter;
class CDirect;
class CTIsam;
class CCIsam;
class CRandom;
class CFolder;
class CLibrary;
class CCom;
class CPipe;
class CRFile;
class CRDirect;
class CRIsam;
class CSql;

class CFileManager {
public:
    CBString sDataExt;
    CBString sIndexExt;
    bool bLibCompatible = true;
    int32_t iNewLine = FL_NL_CR;
    int32_t iChannels = 0;
    int32_t iLockTimeout = 0;
    CStorage* apDrivers[DRV_COUNT] = {};
    // Sized once at construction and never resized: drivers and callers keep record pointers.
    std::vector<OVFILE> vFiles;
    CStorage* pStorage = nullptr;
    CStream* pStream = nullptr;
    CConsole* pConsole = nullptr;
    CPrinter* pPrinter = nullptr;
    CDirect* pDirect = nullptr;
    CTIsam* pTIsam = nullptr;
    CCIsam* pCIsam = nullptr;
    CRandom* pRandom = nullptr;
    CFolder* pFolder = nullptr;
    CLibrary* pLibrary = nullptr;
    CCom* pCom = nullptr;
    CPipe* pPipe = nullptr;
    CRFile* pRFile = nullptr;
    CRDirect* pRDirect = nullptr;
    CRIsam* pRIsam = nullptr;
    CSql* pSql = nullptr;

    explicit CFileManager(bool served);
    ~CFileManager();
    CFileManager(CFileManager const&) = delete;
    CFileManager& operator=(CFileManager const&) = delete;

    void Init(bool served);
    int Begin();
    int Commit();
    int Rollback();
    void SetLock(int seconds);
    void SetUid();

    // The driver of a kind, or null when that driver does not exist in this process.
    CStorage* Driver(int kind) const { return kind >= 0 && kind < DRV_COUNT ? apDrivers[kind] : nullptr; }

private:
    CStorage* TransactionDriver() const;
};

extern CFileManager* FileMngr;

}  // namespace ovrin
