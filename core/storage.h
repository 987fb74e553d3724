// The storage-driver interface. Every file organisation and device is served by one driver
// derived from CStorage; the file manager keeps one object of each, indexed by driver kind.
// The virtual operations keep a fixed order (drivers of other programs of a LINK chain rely on
// the channel's driver kind, not on addresses, but the order is part of the interface).
// An operation a driver does not support throws 1064.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <utime.h>

#include <cstddef>

#include "core/ovfile.h"
#include "platform/bstring/cbstring.h"

namespace ovrin {

class CStorage {
public:
    CStorage() = default;
    explicit CStorage(unsigned int channels) {}
    virtual ~CStorage();                                                              // 0, 1
    virtual CBString File(CBString const& name);                                      // 2
    virtual int Info(CFileInfo& info, CBString const& name);                          // 3
    virtual int Create(CBString const& name, int org, int recLen, int keyLen);        // 4
    virtual int Copy(CBString const& src, CBString const& dst, CBString const& firstKey,
                     CBString const& lastKey);                                        // 5
    virtual int Rename(CBString const& from, CBString const& to);                     // 6
    virtual int Truncate(CBString const& name);                                       // 7
    virtual int Erase(CBString const& name);                                          // 8
    virtual int SetLock(unsigned int seconds);                                        // 9
    virtual int SetUid(unsigned int uid);                                             // 10
    virtual int Open(OVFILE* f, CFileInfo const& info);                               // 11
    virtual bool Eof(OVFILE* f);                                                      // 12
    virtual int Error(OVFILE* f);                                                     // 13
    virtual void Clearerr(OVFILE* f);                                                 // 14
    virtual int Get(OVFILE* f);                                                       // 15
    virtual int Put(int c, OVFILE* f);                                                // 16
    virtual int Unget(unsigned int c, OVFILE* f);                                     // 17
    virtual int Input(OVFILE* f);                                                     // 18
    virtual size_t Read(void* buf, size_t size, size_t count, OVFILE* f);             // 19
    virtual size_t Write(void const* buf, size_t size, size_t count, OVFILE* f);      // 20
    virtual int ReadKey(OVFILE* f);                                                   // 21
    virtual int ReadNext(OVFILE* f);                                                  // 22
    virtual int ReadPrev(OVFILE* f);                                                  // 23
    virtual int ReadTop(OVFILE* f);                                                   // 24
    virtual int ReadEnd(OVFILE* f);                                                   // 25
    virtual int WriteKey(OVFILE* f);                                                  // 26
    virtual int Delete(OVFILE* f);                                                    // 27
    virtual bool Lock(OVFILE* f, off_t first, off_t last);                            // 28
    virtual int Unlock(OVFILE* f, off_t first, off_t last);                           // 29
    virtual int UnlockKey(OVFILE* f);                                                 // 30
    virtual int Close(OVFILE* f);                                                     // 31
    virtual int AllocBuffers(OVFILE* f);                                              // 32
    virtual int IncreaseBufferSize(OVFILE* f, int n);                                 // 33
    virtual CBString GetData(int ch);                                                 // 34
    virtual int SetData(int ch, void const* data, int size);                          // 35
    virtual int Query(OVFILE* f, char const* sql, int flag);                          // 36
    virtual int Create(CBString const& name, int org, CBString const& desc);          // 37
    virtual int Connect(char const* driver, char const* host, char const* password,
                        unsigned int port);                                           // 38
    virtual int Begin();                                                              // 39
    virtual int Commit();                                                             // 40
    virtual int Rollback();                                                           // 41
    virtual int Access(CBString const& path, int mode);                               // 42
    virtual int ChMod(CBString const& path, unsigned int mode);                       // 43
    virtual int ChOwn(CBString const& path, unsigned int uid);                        // 44
    virtual int Stat(CBString const& path, struct stat* st);                          // 45
    virtual int Utime(CBString const& path, struct utimbuf* times);                   // 46

    // The Linux path of a system-form name through File; 0, or the error of a name that has
    // none (19 for a drive that does not exist).
    int LinuxPath(CBString const& name, CBString& path);
};

// True while the effective user id differs from the real one: a privileged file operation runs
// (or a set-user-ID program has not lowered itself); likewise while the effective group id
// differs from the real one (a set-group-ID program); and while a program that the kernel started
// in secure-execution mode holds capabilities its caller does not have (from its program file).
// The drivers' path operations then refuse to follow a symbolic link at the end of a path, which
// a user could have put there after the file was checked, so that nothing is done with those
// rights to the file the link names.
bool t_NoFollow();
// truncate(2) of a path to length bytes, refusing a symbolic link at its end while t_NoFollow()
// holds. 0 or the errno.
int t_TruncatePath(CBString const& path, off_t length);

// Error code of an operation a driver does not support.
constexpr int E_NOTSUPPORTED = 1064;

}  // namespace ovrin
