/*
 * Creates the storage drivers and the channel table, reads the file settings from the environment
 * and passes process-wide requests on to the drivers. Each driver is reached in two ways, by its
 * kind through apDrivers and by a typed pointer; the destructor deletes through the typed ones. In
 * served mode a connection and two remote drivers that use it are added, and transactions then go
 * to the remote ISAM driver instead of the local one. Init is a separate step after construction
 * that may connect the SQL driver.
 */
#include "core/filemngr.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <strings.h>
#include <unistd.h>

#include "core/drivers/cisam.h"
#include "core/drivers/com.h"
#include "core/drivers/console.h"
#include "core/drivers/direct.h"
#include "core/drivers/folder.h"
#include "core/drivers/library.h"
#include "core/drivers/pipe.h"
#include "core/drivers/printer.h"
#include "core/drivers/remote.h"
#include "core/drivers/rfile.h"
#include "core/drivers/sql.h"
#include "core/drivers/stream.h"
#include "core/drivers/tisam.h"
#include "core/located.h"
#include "core/sysquery.h"

namespace ovrin {

CFileManager* FileMngr = nullptr;

CFileManager::CFileManager(bool served) {
    long nl = getintenv("b_opennl");
    iNewLine = nl == 1 ? FL_NL_LF : nl == 2 ? FL_NL_CRLF : FL_NL_CR;

    if (getintenv("b_bkisam") != 0) {
        sDataExt = ".bkd";
        sIndexExt = ".bki";
    } else {
        sDataExt = ".dat";
        sIndexExt = ".idx";
    }

    // The variable is a negative, so its sense is turned round: "on" or "1" switches compatibility
    // off, "off" or "0" leaves it on. Other text without a leading number parses as 0 and so
    // counts as compatible.
    if (const char* v = std::getenv("b_notlibcompatible")) {
        if (strcasecmp(v, "off") == 0 || strcasecmp(v, "no") == 0) bLibCompatible = true;
        else if (strcasecmp(v, "on") == 0 || strcasecmp(v, "yes") == 0) bLibCompatible = false;
        else bLibCompatible = std::strtol(v, nullptr, 10) == 0;
    }

    long n = getintenv("b_maxfiles");
    // Three channels are added to the number asked for: 20 gives 23, anything above 1000 gives
    // 1003, and zero or less gives 103.
    iChannels = n <= 0 ? 103 : n > 1000 ? 1003 : int32_t(n + 3);
    // Must come before the drivers, as the console driver is handed the address of the first
    // record.
    vFiles.resize(size_t(iChannels));

    // The connection is made before any driver exists, so that a service that cannot be reached
    // leaves nothing behind when the failure leaves this constructor; it is held here until every
    // driver is built, so that a later constructor that throws still closes it.
    std::unique_ptr<CRFile> rfile(served ? new CRFile() : nullptr);

    // Drivers are created in a fixed order; each later driver kind plugs in here as it exists.
    apDrivers[DRV_STORAGE] = pStorage = new CStorage(unsigned(iChannels));
    apDrivers[DRV_STREAM] = pStream = new CStream(unsigned(iChannels));
    apDrivers[DRV_CONSOLE] = pConsole = new CConsole(&vFiles[0]);
    apDrivers[DRV_PRINTER] = pPrinter = new CPrinter(unsigned(iChannels));
    apDrivers[DRV_DIRECT] = pDirect = new CDirect(unsigned(iChannels));
    apDrivers[DRV_CISAM] = pCIsam = new CCIsam(unsigned(iChannels));
    apDrivers[DRV_TISAM] = pTIsam = new CTIsam(unsigned(iChannels));
    apDrivers[DRV_RANDOM] = pRandom = new CRandom(unsigned(iChannels));
    apDrivers[DRV_FOLDER] = pFolder = new CFolder();
    apDrivers[DRV_LIBRARY] = pLibrary = new CLibrary();
    apDrivers[DRV_COM] = pCom = new CCom(unsigned(iChannels));
    apDrivers[DRV_PIPE] = pPipe = new CPipe();
    // Both remote drivers borrow the connection; the unique_ptr keeps it until the last
    // constructor has returned.
    if (served) {
        apDrivers[DRV_RISAM] = pRIsam = new CRIsam(rfile.get(), unsigned(iChannels));
        apDrivers[DRV_RDIRECT] = pRDirect = new CRDirect(rfile.get());
    }
    apDrivers[DRV_SQL] = pSql = new CSql(unsigned(iChannels));
    pRFile = rfile.release();
}

CFileManager::~CFileManager() {
    // Kept probes name this manager's drivers; a manager made later at the same address has others.
    t_ForgetLocated();
    if (!vFiles.empty() && vFiles[0].bOpen) {
        OVFILE& con = vFiles[0];
        // Channel 0 is closed while its driver still exists. A code thrown by Close is swallowed,
        // since an exception leaving a destructor ends the process.
        if (CStorage* d = Driver(con.iDriver)) {
            try {
                d->Close(&con);
            } catch (int) {
            }
        }
        // Freed before Reset, while the record still holds the pointer.
        std::free(con.pBuffer);
        con.Reset();
    }
    if (pStorage) {
        delete pStorage;
        delete pStream;
        delete pConsole;
        delete pPrinter;
        delete pDirect;
        delete pRandom;
        delete pTIsam;
        delete pCIsam;
        delete pFolder;
        delete pLibrary;
        delete pCom;
        delete pPipe;
        delete pSql;
    }
    // The remote drivers were built on the connection, so it is deleted after them.
    if (pRFile) {
        delete pRIsam;
        delete pRDirect;
        delete pRFile;
    }
    pRIsam = nullptr;
    pRDirect = nullptr;
    pRFile = nullptr;
    pStorage = nullptr;
    pStream = nullptr;
    pConsole = nullptr;
    pPrinter = nullptr;
    pDirect = nullptr;
    pRandom = nullptr;
    pTIsam = nullptr;
    pCIsam = nullptr;
    pFolder = nullptr;
    pLibrary = nullptr;
    pCom = nullptr;
    pPipe = nullptr;
    pSql = nullptr;
    for (auto& p : apDrivers) p = nullptr;
}

// Connects the SQL driver from b_sqlbase, in the form driver:host or driver:host:port, and
// b_sqlpass. Nothing is tried in served mode, or when either variable is unset or empty.
void CFileManager::Init(bool served) {
    if (served) return;
    const char* base = std::getenv("b_sqlbase");
    const char* pass = std::getenv("b_sqlpass");
    if (!base || !*base || !pass || !*pass) return;
    std::string b;
    try {
        b = base;
    } catch (std::bad_alloc&) {
        // Errors travel as plain int codes; 12 is ENOMEM on Linux.
        throw 12;
    }
    size_t p = b.find(':');
    std::string driver = b.substr(0, p);
    std::string host, port;
    if (p != std::string::npos) {
        // The host ends at a colon or a line end, and only a colon brings a port: "drv:db1:5000"
        // gives drv, db1 and 5000. Without a first colon the host stays empty and no connection is
        // made.
        size_t q = b.find_first_of(":\r\n", p + 1);
        host = b.substr(p + 1, q == std::string::npos ? std::string::npos : q - p - 1);
        if (q != std::string::npos && b[q] == ':') {
            size_t r = b.find_first_of(": \t\r\n", q + 1);
            port = b.substr(q + 1, r == std::string::npos ? std::string::npos : r - q - 1);
        }
    }
    if (driver.empty() || host.empty()) return;
    // A missing port becomes 0.
    unsigned iport = unsigned(std::strtoul(port.c_str(), nullptr, 10));
    if (CStorage* sql = Driver(DRV_SQL)) sql->Connect(driver.c_str(), host.c_str(), pass, iport);
}

// One driver handles a transaction: the remote ISAM driver if it exists, else the local one. With
// neither, Begin, Commit and Rollback answer 0.
CStorage* CFileManager::TransactionDriver() const {
    if (CStorage* r = Driver(DRV_RISAM)) return r;
    return Driver(DRV_TISAM);
}

int CFileManager::Begin() {
    CStorage* d = TransactionDriver();
    return d ? d->Begin() : 0;
}
int CFileManager::Commit() {
    CStorage* d = TransactionDriver();
    return d ? d->Commit() : 0;
}
int CFileManager::Rollback() {
    CStorage* d = TransactionDriver();
    return d ? d->Rollback() : 0;
}

// The value is kept here in both modes and also sent to the remote ISAM driver when there is one.
void CFileManager::SetLock(int seconds) {
    iLockTimeout = seconds;
    if (CStorage* r = Driver(DRV_RISAM)) r->SetLock(unsigned(seconds));
}

// Sends the effective user id as it is at this moment, so a later change of it needs another call;
// without a connection nothing happens.
void CFileManager::SetUid() {
    if (pRFile) pRFile->SetUid(unsigned(::geteuid()));
}

}  // namespace ovrin
