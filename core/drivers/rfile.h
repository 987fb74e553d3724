// The client of storehub, the service that opens, reads, writes and locks the keyed and direct
// files of a process in served-files mode. One connection per process, shared by the remote
// keyed and direct drivers and handed to child programs through b_ovlink.
//
// Frames: a 4-byte length (little-endian) of what follows, then an upper-case opcode and its
// arguments. Answers: a 4-byte length, then 'E', two status digits, one byte, the result word,
// the flags word, the record number word and the record.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "core/ovfile.h"
#include "platform/bstring/cbstring.h"

namespace ovrin {

// The file description sent with an open request: 176 bytes, the status record being that of
// Linux on x86-64.
struct CRFileInfo {
    uint8_t bExists;
    uint8_t pad1;
    uint8_t bSymlink;
    uint8_t pad2;
    int32_t iOrg;
    int32_t iKeyLen;
    int32_t iDataLen;
    int32_t iRecLen;
    uint32_t iSize;
    int32_t iRecords;
    int32_t iKind;
    struct stat stStat;

    CRFileInfo& operator=(CFileInfo const& info);
};
static_assert(sizeof(struct stat) == 144);
static_assert(sizeof(CRFileInfo) == 176);

class CRFile {
public:
    int iSocket = -1;
    CBString sStatus;
    bool bConnected = false;
    int16_t iCurTimeout = 1;
    int16_t iTimeout = 1;

    // Connects (or takes over the connection named by b_ovlink), greets and sends the current
    // directory. Throws 1048 when storehub cannot be reached, or the error of the greeting.
    CRFile();
    ~CRFile();
    CRFile(CRFile const&) = delete;
    CRFile& operator=(CRFile const&) = delete;

    bool Connect();
    int SetLock(unsigned int seconds);
    int SetUid(unsigned int uid);
    int Open(OVFILE* f, CFileInfo const& info);
    int ReadKey(OVFILE* f);
    int ReadNext(OVFILE* f);
    int ReadPrev(OVFILE* f);
    int ReadTop(OVFILE* f);
    int ReadEnd(OVFILE* f);
    int WriteKey(OVFILE* f);
    int Delete(OVFILE* f);
    int Unlock(OVFILE* f);
    int Close(OVFILE* f);
    int Begin();
    int Commit();
    int Rollback();
    int Chdir(char const* path);

    // Storehub's abstract address, the full 108-byte path field; its length for connect.
    static constexpr char kName[] = "storehub";
    static constexpr unsigned kAddrLen = 110;
    // Largest answer accepted: a record of the system is far smaller.
    static constexpr uint32_t kMaxAnswer = 64u << 20;

private:
    unsigned char* pAnswer = nullptr;
    size_t iAnswerSize = 0;
    uint32_t iAnswerLen = 0;
    unsigned char* pRequest = nullptr;
    size_t iRequestSize = 0;
    size_t iRequestLen = 0;

    // Starts a request of opcode with room for n argument bytes; the place of the arguments.
    unsigned char* ReallocCommand(char opcode, size_t n);
    static void Put32(unsigned char*& p, uint32_t v);
    // Sends the request and waits for its answer; false with the status text set on failure.
    // Receive failures throw 1048.
    bool Exchange(int timeout);
    bool Send();
    void Receive();
    void ReceiveBuffer(unsigned char* buffer, size_t n);
    void StoreErrorMessage();
    void Fail(char const* call, int err);
    // The result word of a successful exchange; throws 1048 after a failed one.
    int Result();
    int Simple(char opcode);
    int ChannelRequest(char opcode, OVFILE* f);
    int ReadAnswer(OVFILE* f, bool withNumber);
    // A request of kind, channel, then the record number or the key.
    void KeyRequest(char opcode, OVFILE* f);
    // A read of the next, previous, first or last record: kind and channel only.
    int Sequential(char opcode, OVFILE* f);
    uint32_t Word(size_t offset) const;
    // A connected Unix stream socket whose other end is storehub run by a user we trust.
    static bool Trusted(int fd);
};

// The kind word of a channel's requests: the local driver with which storehub serves the file.
int t_RKind(OVFILE const* f);

}  // namespace ovrin
