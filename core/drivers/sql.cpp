/*
 * Serves tables of a MySQL or MariaDB server as files by forwarding each file operation to the
 * back end object that Connect puts in place. Until Connect has succeeded, record operations throw
 * 1043, while operations on whole files mostly return it. Connect decodes the stored password from
 * Base64, fetches the key with SqlKey, decrypts, hands the plaintext to the back end and wipes the
 * secrets. What kind of table a name stands for comes from its ".cad" description, which
 * CCaddie::Open parses and Info copies out before the back end adds its part. Owner, rights and
 * times are those of that description file, so they need no connection.
 */
#include "core/drivers/sql.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/charset.h"
#include "base/scr.h"
#include "core/channel.h"
#include "core/drivers/mysql.h"
#include "core/drivers/openfiles.h"
#include "core/drivers/sqlclient.h"
#include "core/errors.h"
#include "core/names.h"

namespace ovrin {

namespace {

// These numbers leave the code in three ways: thrown as int, returned, or stored in errno. Callers
// have to handle each form.
constexpr int kNoMemory = 12;
constexpr int kNoSql = 1043;
constexpr int kBadDriver = 1044;
constexpr int kCorrupt = 1034;
constexpr int kRefused = 1045;
constexpr size_t kKeyChars = 64;
// Only this many bytes of a description are read, so its first line must fit within them.
constexpr size_t kLineMax = 4095;

int b64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Sets errno as well as the result, so a caller that looks at either one sees 1043.
int NoSql() {
    errno = kNoSql;
    return kNoSql;
}

// Wipes a decoded password or key once it has been used.
void Wipe(CBString& secret) {
    // explicit_bzero is used because a plain memset on a buffer about to be released may be
    // optimised away.
    if (!secret.empty()) explicit_bzero(const_cast<char*>(secret.data()), secret.size());
    secret = CBString();
}

}  // namespace

int t_SqlFlavour(CSql const& sql) { return sql.iFlavour; }
CBString t_SqlErrorText(CSql const& sql) { return sql.sLastError; }

// CMySql receives this while pMySql and bTransaction are still uninitialised, so its constructor
// must not read either. pBackEnd stays null until Connect sets it, although the object already
// exists.
CSql::CSql(unsigned int channels) : pMySql(new CMySql(channels, this)) {}

// pBackEnd is only a second pointer to the same object and must not be deleted too.
CSql::~CSql() { delete pMySql; }

// Used by the record operations below, which raise the error instead of returning it.
CStorage* CSql::Needed() const {
    if (!pBackEnd) throw kNoSql;
    return pBackEnd;
}

CBString CSql::File(CBString const& name) { return pBackEnd ? pBackEnd->File(name) : CBString(); }

int CSql::Info(CFileInfo& info, CBString const& name) {
    if (!pBackEnd) return NoSql();
    CCaddie caddie;
    // An error from the description returns before info has been changed.
    if (int r = caddie.Open(name, "r")) return r;
    bool keyed = caddie.cOrg == 'I' || caddie.cOrg == 'i';
    info.iOrg = keyed ? ORG_SQLKEYED : ORG_SQLDIRECT;
    // The case of the letter chooses the flag: 'I' and 'D', the binary form, give 2; 'i' and 'd',
    // the typed form, give 0x8000. So 'i' yields ORG_SQLKEYED with 0x8000.
    info.iFlags = caddie.cOrg == 'i' || caddie.cOrg == 'd' ? 0x8000 : 2;
    info.sName = caddie.sTable;
    info.sLinuxName = caddie.sPath;
    info.sSchema = caddie.sSchema;
    info.sTable = caddie.sTable;
    info.sKeyColumn = caddie.sKeyColumn;
    info.sFormat = caddie.sFormat;
    info.iKeyLen = int32_t(caddie.iKeyLen);
    info.iDataLen = int32_t(caddie.iRecLen);
    return pBackEnd->Info(info, name);
}

int CSql::Create(CBString const& name, int org, int recLen, int keyLen) {
    return pBackEnd ? pBackEnd->Create(name, org, recLen, keyLen) : NoSql();
}
int CSql::Copy(CBString const& src, CBString const& dst, CBString const& firstKey, CBString const& lastKey) {
    return pBackEnd ? pBackEnd->Copy(src, dst, firstKey, lastKey) : NoSql();
}
int CSql::Rename(CBString const& from, CBString const& to) { return pBackEnd ? pBackEnd->Rename(from, to) : NoSql(); }
int CSql::Truncate(CBString const& name) { return pBackEnd ? pBackEnd->Truncate(name) : NoSql(); }
int CSql::Erase(CBString const& name) { return pBackEnd ? pBackEnd->Erase(name) : NoSql(); }
int CSql::Create(CBString const& name, int org, CBString const& desc) {
    return pBackEnd ? pBackEnd->Create(name, org, desc) : NoSql();
}
bool CSql::Eof(OVFILE* f) {
    if (pBackEnd) return pBackEnd->Eof(f);
    // Called for errno alone; answering true lets a loop that reads until end of file stop when
    // there is no connection.
    NoSql();
    return true;
}
int CSql::Error(OVFILE* f) { return pBackEnd ? pBackEnd->Error(f) : NoSql(); }
void CSql::Clearerr(OVFILE* f) {
    if (pBackEnd) pBackEnd->Clearerr(f);
}
int CSql::Open(OVFILE* f, CFileInfo const& info) { return Needed()->Open(f, info); }
int CSql::ReadKey(OVFILE* f) { return Needed()->ReadKey(f); }
int CSql::ReadNext(OVFILE* f) { return Needed()->ReadNext(f); }
int CSql::ReadPrev(OVFILE* f) { return Needed()->ReadPrev(f); }
int CSql::ReadTop(OVFILE* f) { return Needed()->ReadTop(f); }
int CSql::ReadEnd(OVFILE* f) { return Needed()->ReadEnd(f); }
int CSql::WriteKey(OVFILE* f) { return Needed()->WriteKey(f); }
int CSql::Delete(OVFILE* f) { return Needed()->Delete(f); }
int CSql::UnlockKey(OVFILE* f) { return Needed()->UnlockKey(f); }
int CSql::Close(OVFILE* f) { return Needed()->Close(f); }
int CSql::Query(OVFILE* f, char const* sql, int flag) { return Needed()->Query(f, sql, flag); }
// Works before a connection too, through the base class. The CStorage:: qualifier is needed, as an
// unqualified call would come back to this override.
int CSql::AllocBuffers(OVFILE* f) { return pBackEnd ? pBackEnd->AllocBuffers(f) : CStorage::AllocBuffers(f); }
int CSql::IncreaseBufferSize(OVFILE* f, int n) {
    return pBackEnd ? pBackEnd->IncreaseBufferSize(f, n) : CStorage::IncreaseBufferSize(f, n);
}
CBString CSql::GetData(int) { return CBString(); }
int CSql::SetData(int, void const*, int) { return 1; }

int CSql::Begin() {
    if (!pBackEnd) return 1;
    pBackEnd->Query(nullptr, "START TRANSACTION;", 1);
    // Set after the statement here but cleared before it in Commit and Rollback, so a Query that
    // throws never leaves the flag newly set.
    bTransaction = true;
    return 1;
}
int CSql::Commit() {
    if (!pBackEnd) return 1;
    bTransaction = false;
    pBackEnd->Query(nullptr, "COMMIT;", 1);
    return 1;
}
int CSql::Rollback() {
    if (!pBackEnd) return 1;
    bTransaction = false;
    pBackEnd->Query(nullptr, "ROLLBACK;", 1);
    return 1;
}

// A table's owner, rights and times are those of its description file.
int CSql::Access(CBString const& path, int mode) { return CStorage::Access(path + ".cad", mode); }
int CSql::ChMod(CBString const& path, unsigned int mode) { return CStorage::ChMod(path + ".cad", mode); }
int CSql::ChOwn(CBString const& path, unsigned int uid) { return CStorage::ChOwn(path + ".cad", uid); }
int CSql::Stat(CBString const& path, struct stat* st) { return CStorage::Stat(path + ".cad", st); }
int CSql::Utime(CBString const& path, struct utimbuf* times) { return CStorage::Utime(path + ".cad", times); }

int CSql::Connect(char const* driver, char const* host, char const* password, unsigned int port) {
    size_t n = 0;
    unsigned char* sealed = b64_decode_ex(password ? password : "", password ? std::strlen(password) : 0, &n);
    // An empty or null password still yields an allocated buffer, so null here means memory ran
    // out.
    if (!sealed) throw kNoMemory;
    CBString key;
    // The crypto functions are checked first; without them the key file is not opened and the
    // result is 1045. Either step leaves its message in sLastError.
    int r = t_SqlCrypto(sLastError) ? SqlKey(key, sLastError) : kRefused;
    CBString plain;
    if (r == 0) plain = aes_decode(sealed, int(n), reinterpret_cast<unsigned char const*>(key.data()));
    Wipe(key);
    // The key and the decoded buffer are wiped before r is examined, so the throw below does not
    // leave them behind.
    explicit_bzero(sealed, n);
    std::free(sealed);
    if (r != 0) throw r;
    bool known = driver && (strcasecmp(driver, "mysql") == 0 || strcasecmp(driver, "mariadb") == 0);
    if (!known) {
        Wipe(plain);
        throw kBadDriver;
    }
    try {
        r = pMySql->Connect(driver, host, plain.c_str(), port);
    } catch (...) {
        // The plaintext must be wiped on this path as well. pBackEnd and iFlavour are assigned
        // only after the call returns, so a throw leaves them as they were.
        Wipe(plain);
        throw;
    }
    Wipe(plain);
    iFlavour = 1;
    pBackEnd = pMySql;
    return r;
}

// Works by length, not by terminator, so embedded zero bytes survive as \0. The three bytes a'b
// become the four bytes a\'b. The escapes rely on the server treating backslash as an escape
// character.
CBString CSql::Quote(char const* text, int length) {
    std::string out;
    if (!text || length <= 0) return CBString();
    out.reserve(size_t(length) + 8);
    for (int i = 0; i < length; ++i) {
        char c = text[i];
        switch (c) {
        case 0: out += "\\0"; break;
        case 8: out += "\\b"; break;
        case 9: out += "\\t"; break;
        case 10: out += "\\n"; break;
        case 13: out += "\\r"; break;
        case 26: out += "\\Z"; break;
        case '"': out += "\\\""; break;
        case '\'': out += "\\'"; break;
        case '\\': out += "\\\\"; break;
        default: out += c;
        }
    }
    return CBString(std::move(out));
}

unsigned char* b64_decode_ex(char const* text, size_t length, size_t* decoded) {
    if (decoded) *decoded = 0;
    // Three bytes per full group, plus room for a partial group of two and the terminator: 7
    // characters allocate 7 bytes and use at most 6.
    auto* out = static_cast<unsigned char*>(std::malloc(length / 4 * 3 + 4));
    if (!out) return nullptr;
    size_t n = 0;
    uint32_t bits = 0;
    int have = 0;
    for (size_t i = 0; text && i < length; ++i) {
        int v = b64Value(static_cast<unsigned char>(text[i]));
        if (v < 0) break;  // '=' or a character outside the alphabet ends the text
        // Each character adds six bits, and four make three bytes: "TWFu" gives 19, 22, 5, 46,
        // which come out as 77, 97, 110 ("Man").
        bits = (bits << 6) | uint32_t(v);
        if (++have == 4) {
            out[n++] = static_cast<unsigned char>(bits >> 16);
            out[n++] = static_cast<unsigned char>(bits >> 8);
            out[n++] = static_cast<unsigned char>(bits);
            bits = 0;
            have = 0;
        }
    }
    // An incomplete last group: two characters hold one byte, three hold two.
    if (have == 2) {
        // Two characters carry 12 bits, of which the low 4 are filler: "TQ" gives 1232, and 1232
        // >> 4 is 77. Three carry 18 bits with 2 of filler. A single leftover character holds less
        // than a byte and is dropped.
        out[n++] = static_cast<unsigned char>(bits >> 4);
    } else if (have == 3) {
        out[n++] = static_cast<unsigned char>(bits >> 10);
        out[n++] = static_cast<unsigned char>(bits >> 2);
    }
    out[n] = 0;
    if (decoded) *decoded = n;
    return out;
}

unsigned char* b64_decode(char const* text, size_t length) { return b64_decode_ex(text, length, nullptr); }

// With the usual padding, the update step holds back the last block until the final step has
// checked it. A 20-byte text in 32 bytes of data gives 16 and then 4. After a failure out may
// already hold some plaintext, so the caller must wipe it.
int aes_decrypt(EVP_CIPHER_CTX* ctx, unsigned char const* data, int length, unsigned char const* key,
                EVP_CIPHER const* cipher, unsigned char const* iv, unsigned char* out) {
    if (!ctx || !data || length <= 0 || !key || !cipher || !out) return 0;
    CBString message;
    CSqlCrypto const* evp = t_SqlCrypto(message);
    if (!evp) return 0;
    int n = 0, last = 0;
    if (evp->EVP_DecryptInit_ex(ctx, cipher, nullptr, key, iv) != 1) return 0;
    if (evp->EVP_DecryptUpdate(ctx, out, &n, data, length) != 1) return 0;
    if (evp->EVP_DecryptFinal_ex(ctx, out + n, &last) != 1) return 0;
    return n + last;
}

CBString CSql::aes_decode(unsigned char const* data, int length, unsigned char const* key) {
    if (!data || length <= 0 || !key) return CBString();
    CBString message;
    CSqlCrypto const* evp = t_SqlCrypto(message);
    if (!evp) return CBString();
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(evp->EVP_CIPHER_CTX_new(),
                                                                   evp->EVP_CIPHER_CTX_free);
    if (!ctx) return CBString();
    // The update step may write up to one block more than its input length.
    std::vector<unsigned char> out(size_t(length) + EVP_MAX_BLOCK_LENGTH);
    static unsigned char const iv[16] = {};
    int n = aes_decrypt(ctx.get(), data, length, key, evp->EVP_aes_256_cbc(), iv, out.data());
    CBString plain = n > 0 ? CBString(out.data(), n) : CBString();
    // Wipes the whole buffer, not just n bytes, because a failed decryption can leave decrypted
    // blocks there.
    explicit_bzero(out.data(), out.size());
    return plain;
}

int CSql::SqlKey(CBString& key, CBString& message) {
    key = CBString();
    char const* name = std::getenv("b_sqlkeyfile");
    if (!name || !*name) name = kSqlKeyFile;
    FILE* fp = std::fopen(name, "re");
    if (!fp) {
        // Saved at once, since formatting the message may change errno.
        int e = errno;
        message.format("The SQL password key file %s cannot be read: %s", name, std::strerror(e));
        errno = kRefused;
        return kRefused;
    }
    // Room for 64 characters, a line end and the terminator. A 70-character line is read as 65, of
    // which the first 64 are kept; a 63-character line is refused.
    char line[kKeyChars + 2] = {};
    bool got = std::fgets(line, sizeof line, fp) != nullptr;
    std::fclose(fp);
    size_t n = got ? std::strcspn(line, "\r\n") : 0;
    if (n < kKeyChars) {
        explicit_bzero(line, sizeof line);
        message.format("The SQL password key file %s does not hold a key of %zu characters", name, kKeyChars);
        errno = kRefused;
        return kRefused;
    }
    key = CBString(line, int(kKeyChars));
    explicit_bzero(line, sizeof line);
    return 0;
}

int CCaddie::Open(CBString const& path, char const* mode) {
    // Cleared so that, after an empty result, a nonzero errno can only come from the conversion;
    // otherwise ENOENT is reported.
    errno = 0;
    CBString name = t_linux_fn_2_ovrin_fn(path.c_str(), 1);
    if (name.empty()) {
        if (errno == 0) errno = ENOENT;
        return errno;
    }
    // The account precedes the first backslash: "ABC\T1" gives schema "ABC" and table "T1".
    int bs = name.find('\\');
    if (bs >= 0) {
        sSchema = CBString(name.data(), bs);
        sTable = CBString(name.data() + bs + 1, int(name.length()) - bs - 1);
    } else {
        sSchema = Ovrin->sMaster;
        sTable = name;
    }
    sPath = t_strovrin2utf8(path.udata(), path.size());
    // Other modes need only the names, so no description has to exist.
    if (!mode || *mode != 'r') return 0;

    std::string line;
    std::string cad = std::string(sPath.c_str()) + ".cad";
    struct stat st;
    if (::stat(cad.c_str(), &st) == 0) {
        // While a channel of this process holds the description locked, its own descriptor is
        // read: closing another one would drop that lock.
        int fd = COpenFiles::ReadDescriptor(st.st_dev, st.st_ino);
        bool own = fd < 0;
        if (own) fd = ::open(cad.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            char buf[kLineMax];
            // pread leaves the file position alone, which matters when the descriptor belongs to
            // an open channel.
            ssize_t n = ::pread(fd, buf, sizeof buf, 0);
            if (n > 0) line.assign(buf, size_t(n));
            line = line.substr(0, line.find('\n'));
            if (own) COpenFiles::Close(fd);
        }
    }
    // Fields are cut at commas and line feeds; a run of separators counts as one.
    std::vector<std::string> fields;
    // "I,8,120,K,CN" gives five fields. As separators merge, "I,8,,K,CN" gives four and ends as
    // 1034 below; an empty field cannot hold its place.
    for (size_t p = 0; p < line.size();) {
        p = line.find_first_not_of(",\n", p);
        if (p == std::string::npos) break;
        size_t q = line.find_first_of(",\n", p);
        fields.push_back(line.substr(p, q == std::string::npos ? std::string::npos : q - p));
        p = q == std::string::npos ? line.size() : q;
    }
    // A field has at least one character, so its first can be read. A missing or unreadable
    // description leaves no fields and is reported as no SQL table.
    char letter = fields.empty() ? 0 : fields[0][0];
    if (letter != 'I' && letter != 'i' && letter != 'D' && letter != 'd') {
        errno = ENOENT;
        return 2;
    }
    if (fields.size() < 5) {
        errno = kCorrupt;
        return kCorrupt;
    }
    // Reached only after both checks, so a refused description leaves these members unchanged,
    // though the names above are already set. Fields beyond the fifth are ignored.
    cOrg = letter;
    iKeyLen = uint32_t(std::strtoul(fields[1].c_str(), nullptr, 10));
    iRecLen = uint32_t(std::strtoul(fields[2].c_str(), nullptr, 10));
    sKeyColumn = fields[3].c_str();
    sFormat = fields[4].c_str();
    return 0;
}

}  // namespace ovrin
