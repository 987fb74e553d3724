// SQL tables: tables of a MariaDB or MySQL server used as keyed (2048) or direct (4096) files.
// Here: escaping of statement values, the decoding of the stored connection password (Base64
// text of its AES-256-CBC encryption under the installation's key), and the description file
// "<name>.cad" that tells what kind of table a name stands for.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>

#include "core/storage.h"
#include "platform/bstring/cbstring.h"

namespace ovrin {

class CMySql;

class CSql : public CStorage {
public:
    int32_t iSqlError = 0;         // the server's number of the last failed statement
    CBString sLastError;           // the server's message of the last failure
    int32_t iFlavour = 0;          // 1 once connected to MySQL or MariaDB
    CStorage* pBackEnd = nullptr;  // the connected back end; null before the connection
    CMySql* pMySql = nullptr;      // owned
    bool bTransaction = false;

    explicit CSql(unsigned int channels = 0);
    ~CSql() override;
    CSql(CSql const&) = delete;
    CSql& operator=(CSql const&) = delete;

    CBString File(CBString const& name) override;
    int Info(CFileInfo& info, CBString const& name) override;
    int Create(CBString const& name, int org, int recLen, int keyLen) override;
    int Copy(CBString const& src, CBString const& dst, CBString const& firstKey,
             CBString const& lastKey) override;
    int Rename(CBString const& from, CBString const& to) override;
    int Truncate(CBString const& name) override;
    int Erase(CBString const& name) override;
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
    CBString GetData(int ch) override;
    int SetData(int ch, void const* data, int size) override;
    int Query(OVFILE* f, char const* sql, int flag) override;
    int Create(CBString const& name, int org, CBString const& desc) override;
    // Decodes the stored password (Base64 of its AES-256-CBC encryption) and connects the back
    // end named by driver ("mysql" or "mariadb", any case). Raises 1044 for another driver, or
    // the back end's 1045 or 12.
    int Connect(char const* driver, char const* host, char const* password, unsigned int port) override;
    int Begin() override;
    int Commit() override;
    int Rollback() override;
    int Access(CBString const& path, int mode) override;
    int ChMod(CBString const& path, unsigned int mode) override;
    int ChOwn(CBString const& path, unsigned int uid) override;
    int Stat(CBString const& path, struct stat* st) override;
    int Utime(CBString const& path, struct utimbuf* times) override;

    // text (exactly length bytes) escaped for use between single quotes in a statement.
    static CBString Quote(char const* text, int length);
    // The plaintext of AES-256-CBC data under the first 32 bytes of key, with a zero IV; empty
    // when the decryption fails.
    static CBString aes_decode(unsigned char const* data, int length, unsigned char const* key);
    // The installation's password key: the first line of the file named by b_sqlkeyfile, at
    // least 64 characters, read with the process's own ids. 0, or 1045 with a message that names
    // the file (never any of its content).
    static int SqlKey(CBString& key, CBString& message);

private:
    CStorage* Needed() const;  // the back end, or raises 1043
};

// The default place of the password key file.
inline constexpr char kSqlKeyFile[] = "/home/system/disks/s/ovrin/config/sqlkey";

// Base64 (standard alphabet) of text's first length bytes, decoded up to the first '=' or the
// first character outside the alphabet; an incomplete last group gives the bytes it holds. A new
// zero-terminated buffer (free it), or null when memory runs out; *decoded gets the byte count.
unsigned char* b64_decode_ex(char const* text, size_t length, size_t* decoded);
unsigned char* b64_decode(char const* text, size_t length);

// Decrypts length bytes of data into out (room for length + one block): the number of plaintext
// bytes, 0 on any failure.
int aes_decrypt(EVP_CIPHER_CTX* ctx, unsigned char const* data, int length, unsigned char const* key,
                EVP_CIPHER const* cipher, unsigned char const* iv, unsigned char* out);

// The description of one SQL table, read from "<path>.cad" beside where a disk file of that
// name would be: one line "letter,key length,record length,key column,column formats".
struct CCaddie {
    char cOrg = 0;          // 'I' keyed, 'D' direct (binary form); 'i', 'd' (typed form)
    CBString sSchema;       // the account named in the name, else the session's master account
    CBString sTable;        // the rest of the name, type and drive included
    CBString sPath;         // the table's Linux path in UTF-8, without ".cad"
    CBString sKeyColumn;
    CBString sFormat;       // one letter per column, the key column first
    uint32_t iKeyLen = 0;
    uint32_t iRecLen = 0;

    // Works out the names for the Linux path (in the program's set); a mode beginning with 'r'
    // also reads the description. 0; 2 with ENOENT when the name is no SQL table; 1034 for a
    // description of fewer than five fields; or the error of the name's conversion. errno is set.
    int Open(CBString const& path, char const* mode);
};

}  // namespace ovrin
