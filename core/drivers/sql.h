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

class CSql : public CStorage {
public:
    // text (exactly length bytes) escaped for use between single quotes in a statement.
    static CBString Quote(char const* text, int length);
    // The plaintext of AES-256-CBC data under the first 32 bytes of key, with a zero IV; empty
    // when the decryption fails.
    static CBString aes_decode(unsigned char const* data, int length, unsigned char const* key);
    // The installation's password key: the first line of the file named by b_sqlkeyfile, at
    // least 64 characters, read with the process's own ids. 0, or 1045 with a message that names
    // the file (never any of its content).
    static int SqlKey(CBString& key, CBString& message);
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
